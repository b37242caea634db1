// A dynamic_cast for hot paths that ask the same question of objects of one class again and again (the context of
// every draw, the texture of every bind). Across the class hierarchy the library's cast compares type names as
// strings; here the last dynamic type that passed is remembered and matched by address first.
#pragma once

#include <typeinfo>

template <class TTo, class TFrom>
TTo* CachedDowncast(TFrom* AObject) {
    if (AObject == nullptr) return nullptr;
    // One remembered type per pair of classes and thread; a miss falls back to the full cast.
    thread_local const std::type_info* passed = nullptr;
    const std::type_info& type = typeid(*AObject);
    // The same dynamic type as an object that converted before: the conversion is known to be valid.
    if (&type == passed) return static_cast<TTo*>(AObject);
    TTo* result = dynamic_cast<TTo*>(AObject);
    if (result != nullptr) passed = &type;
    return result;
}
