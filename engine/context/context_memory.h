// GPU memory accounting: the graphics memory in total and still available, in kilobytes.
//
// The class object in the slot carries the class-level operations; the base one raises a "not registered" error
// until a graphics API class is installed.
#pragma once

#include <cstdint>

class TQuillonMemoryManager {
public:
    virtual ~TQuillonMemoryManager();
    virtual const char* ClassName() const { return "TQuillonMemoryManager"; }

    virtual int64_t GetPlatformTotalMemory() const;
    virtual int64_t GetPlatformCurrentMemory() const;

    // Ask the registered class.
    static int64_t GetTotalMemory() { return RegisteredClass().GetPlatformTotalMemory(); }
    static int64_t GetCurrentMemory() { return RegisteredClass().GetPlatformCurrentMemory(); }

    static const TQuillonMemoryManager& RegisteredClass();
    // Installs AClass (not owned; null puts the base back) and returns the previous API class, or null.
    static const TQuillonMemoryManager* SetRegisteredClass(const TQuillonMemoryManager* AClass);
};
