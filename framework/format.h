// printf-style formatting into a string, shared by the engine's message texts and the image library's reports.
#pragma once

#include <cstdarg>
#include <string>

// Formats with the caller's argument list, which it leaves untouched (the caller still owns and ends it).
std::string FormatStringV(const char* AFormat, va_list AArgs);
