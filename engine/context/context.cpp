#include "engine/context/context.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "framework/exceptions.h"
#include "framework/log.h"

namespace {

TQuillonContextPlatform GDefaultPlatform;
TQuillonContextPlatform* GPlatform = &GDefaultPlatform;

void Report(TObject* ASender, TContextErrorCategory ACategory, const char* APrefix, const std::string& AMessage) {
    DebugLog(std::string(APrefix) + AMessage);
    if (TQuillonContext::ContextErrorHook)
        TQuillonContext::ContextErrorHook(ASender, static_cast<int>(ACategory), AMessage);
}

std::vector<std::string> SplitLines(const std::string& AText) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream stream(AText);
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TQuillonContextPlatform::~TQuillonContextPlatform() = default;

bool TQuillonContextPlatform::PlatformHasAnyErrors(int& AErrorCode) const {
    AErrorCode = 0;
    return false;
}

void TQuillonContextPlatform::PlatformSetPixelState(int, int, int, int, int) const {}

TContextErrorHook TQuillonContext::ContextErrorHook;
bool TQuillonContext::ContextDesignMode = false;
uint8_t TQuillonContext::ShaderCompileRaiseMask = 1;
int64_t TQuillonContext::DrawCalls = 0;
int64_t TQuillonContext::DrawInstances = 0;
int64_t TQuillonContext::TotalVertexCount = 0;
int64_t TQuillonContext::TotalIndexCount = 0;
int TQuillonContext::BlendBufferCount = 1;

TQuillonContextPlatform& TQuillonContext::PlatformClass() {
    return *GPlatform;
}

TQuillonContextPlatform* TQuillonContext::SetPlatformClass(TQuillonContextPlatform* APlatform) {
    TQuillonContextPlatform* previous = GPlatform == &GDefaultPlatform ? nullptr : GPlatform;
    GPlatform = APlatform != nullptr ? APlatform : &GDefaultPlatform;
    return previous;
}

bool TQuillonContext::HasAnyErrors() {
    int code = 0;
    return HasAnyErrors(code);
}

void TQuillonContext::RaiseContextError(TObject* ASender, const std::string& AMessage) {
    Report(ASender, TContextErrorCategory::Context, "[Context Exception]: ", AMessage);
    throw EContext3DException(AMessage);
}

void TQuillonContext::RaiseInitializationError(TObject* ASender, const std::string& AMessage) {
    Report(ASender, TContextErrorCategory::Initialization, "[Initialization Exception]: ", AMessage);
    throw Exception(AMessage);
}

void TQuillonContext::ReportShaderCompileError(TObject* ASender, uint8_t AMode, const char* AFormat,
                                               const std::string& AClassName, const std::string& ACompileLog,
                                               const std::string& ASource) {
    const std::string listing = BuildShaderCompileListing(ACompileLog, ASource);
    const std::string message = FormatMessage(AFormat, AClassName.c_str(), listing.c_str());
    Report(ASender, TContextErrorCategory::ShaderCompile, "[Shader Compile Exception]: ", message);
    if ((AMode & ShaderCompileRaiseMask) != 0) throw EContext3DException(message);
}

std::string TQuillonContext::BuildShaderCompileListing(const std::string& ACompileLog, const std::string& ASource) {
    const std::vector<std::string> source = SplitLines(ASource);
    std::string listing;
    for (const std::string& line : SplitLines(ACompileLog)) {
        if (line.empty()) continue;
        listing += "\r\n" + line + "\r\n";
        // Drivers name the line in the third ':'-separated part ("ERROR: 0:12: ..."); Mesa writes "0:12(3): ...",
        // where the second part carries it.
        std::vector<std::string> parts;
        std::istringstream fields(line);
        for (std::string part; std::getline(fields, part, ':');) parts.push_back(part);
        if (parts.size() < 3) continue;
        long n = -1;
        for (const std::string* field : {&parts[2], &parts[1]}) {
            char* end = nullptr;
            const long value = std::strtol(field->c_str(), &end, 10);
            if (end != field->c_str()) {
                n = value;
                break;
            }
        }
        // Line numbers count from 1, so the last line (n equal to the line count) has a listing too.
        if (n >= 0 && n <= static_cast<long>(source.size()) && !source.empty())
            listing += "\t" + source[n > 0 ? n - 1 : 0];
    }
    return listing;
}

void TQuillonContext::ResetDrawCallDiagnostics() {
    DrawCalls = 0;
    DrawInstances = 0;
    TotalVertexCount = 0;
    TotalIndexCount = 0;
}

std::string FormatMessage(const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, AFormat, copy);
    va_end(copy);
    std::string result(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(result.data(), result.size() + 1, AFormat, args);
    va_end(args);
    return result;
}
