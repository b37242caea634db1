/*
 * Formats in two passes: one measures the output length, and the second writes into a string of
 * exactly that size.
 */
#include "framework/format.h"

#include <cstdio>

std::string FormatStringV(const char* AFormat, va_list AArgs) {
    va_list copy;
    va_copy(copy, AArgs);
    const int length = std::vsnprintf(nullptr, 0, AFormat, copy);
    va_end(copy);
    // A format error and an empty output both give an empty string.
    if (length <= 0) return {};
    std::string result(static_cast<size_t>(length), '\0');
    va_copy(copy, AArgs);
    std::vsnprintf(result.data(), result.size() + 1, AFormat, copy);
    va_end(copy);
    return result;
}
