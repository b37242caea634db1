#include "framework/log.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Recursive so that a sink which itself logs cannot deadlock the process.
std::recursive_mutex& LogLock() {
    static std::recursive_mutex lock;
    return lock;
}

TLogSink& CurrentSink() {
    static TLogSink sink;
    return sink;
}

TLogWindowHandler& CurrentLogWindow() {
    static TLogWindowHandler handler;
    return handler;
}

void WriteToStderr(std::string_view ALine) {
    std::fwrite(ALine.data(), 1, ALine.size(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace

void DebugLog(std::string_view ALine) {
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (CurrentSink())
        CurrentSink()(ALine);
    else
        WriteToStderr(ALine);
}

void DebugLogF(const char* AFormat, ...) {
    char small[512];
    va_list args;
    va_start(args, AFormat);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof small, AFormat, args);
    va_end(args);
    if (length < 0) {
        va_end(copy);
        DebugLog(AFormat);  // a broken format still leaves a trace
        return;
    }
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(copy);
        DebugLog(std::string_view(small, static_cast<size_t>(length)));
        return;
    }
    std::string line(static_cast<size_t>(length), '\0');
    std::vsnprintf(line.data(), line.size() + 1, AFormat, copy);
    va_end(copy);
    DebugLog(line);
}

void ShowLogWindow(const std::string& ATitle, const std::string& AMessage) {
    TLogWindowHandler handler;
    {
        std::lock_guard<std::recursive_mutex> guard(LogLock());
        handler = CurrentLogWindow();
    }
    // Outside the lock: a window may wait for the user.
    if (handler) {
        handler(ATitle, AMessage);
        return;
    }
    DebugLog(ATitle);
    DebugLog(AMessage);
}

TLogWindowHandler SetLogWindowHandler(TLogWindowHandler AHandler) {
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    TLogWindowHandler previous = std::move(CurrentLogWindow());
    CurrentLogWindow() = std::move(AHandler);
    return previous;
}

TLogSink SetLogSink(TLogSink ASink) {
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    TLogSink previous = std::move(CurrentSink());
    CurrentSink() = std::move(ASink);
    return previous;
}

TLogCapture::TLogCapture() {
    FPrevious = SetLogSink([this](std::string_view ALine) {
        std::lock_guard<std::mutex> guard(FLock);
        FLines.emplace_back(ALine);
    });
}

TLogCapture::~TLogCapture() {
    SetLogSink(std::move(FPrevious));
}

std::vector<std::string> TLogCapture::Lines() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FLines;
}

bool TLogCapture::Contains(std::string_view AText) const {
    std::lock_guard<std::mutex> guard(FLock);
    for (const std::string& line : FLines)
        if (line.find(AText) != std::string::npos) return true;
    return false;
}

void TLogCapture::Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    FLines.clear();
}
