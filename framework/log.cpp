/*
 * Implements the process-wide debug log. Every line passes through Deliver, which holds one
 * recursive lock while it hands the line either to an installed sink or, filtered by the level in
 * force, to stderr. The sink, the window handler and the level live in function-local statics, so
 * each is created on first use. The level is an atomic that is read without the lock and starts
 * from the QUILLON_LOG environment variable. TLogCapture swaps in a collecting sink in its
 * constructor and restores the previous one in its destructor.
 */
#include "framework/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Recursive so that a sink which itself logs cannot deadlock the process.
std::recursive_mutex& LogLock() {
    // Built on first call, so logging from another static's initialisation still finds a
    // constructed lock.
    static std::recursive_mutex lock;
    return lock;
}

TLogSink& CurrentSink() {
    // An empty std::function means no sink is installed, and Deliver then falls back to stderr.
    static TLogSink sink;
    return sink;
}

TLogWindowHandler& CurrentLogWindow() {
    static TLogWindowHandler handler;
    return handler;
}

// Example: QUILLON_LOG=info gives Info. QUILLON_LOG=verbose prints the notice and gives Warn.
// Unset or empty gives Warn silently. Matching is exact, so "INFO" counts as unknown.
TLogLevel LevelFromEnvironment() {
    const char* text = std::getenv("QUILLON_LOG");
    if (text == nullptr || *text == '\0') return TLogLevel::Warn;
    if (const std::optional<TLogLevel> level = ParseLogLevel(text)) return *level;
    std::fprintf(stderr, "QUILLON_LOG: unknown level '%s' (error, warn, info or debug); using warn\n", text);
    return TLogLevel::Warn;
}

std::atomic<TLogLevel>& LevelInForce() {
    // Initialised once, so the environment is read, and an unknown value reported, at most once
    // per process.
    static std::atomic<TLogLevel> level{LevelFromEnvironment()};
    return level;
}

void WriteToStderr(std::string_view ALine) {
    std::fwrite(ALine.data(), 1, ALine.size(), stderr);
    std::fputc('\n', stderr);
}

// Without a level given, the line's prefix tells it.
void Deliver(std::optional<TLogLevel> ALevel, std::string_view ALine) {
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    // An installed sink gets the line whatever its level; only the stderr path filters.
    if (CurrentSink())
        CurrentSink()(ALine);
    else if (ALevel.value_or(LogLevelOfLine(ALine)) <= GetLogLevel())
        WriteToStderr(ALine);
}

void DeliverFormatted(std::optional<TLogLevel> ALevel, const char* AFormat, va_list AArgs) {
    // Most lines fit this stack buffer; longer ones are formatted a second time into a string of
    // the exact length.
    char small[512];
    va_list copy;
    // The first vsnprintf may consume AArgs, so a copy is kept for the second pass.
    va_copy(copy, AArgs);
    const int length = std::vsnprintf(small, sizeof small, AFormat, AArgs);
    if (length < 0) {
        va_end(copy);
        Deliver(ALevel, AFormat);  // a broken format still leaves a trace
        return;
    }
    // length excludes the terminator, so a 511-character line fits; at 512 or more the stack
    // buffer holds only a truncated line.
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(copy);
        Deliver(ALevel, std::string_view(small, static_cast<size_t>(length)));
        return;
    }
    std::string line(static_cast<size_t>(length), '\0');
    // size() + 1 leaves room for the terminator that vsnprintf writes; std::string keeps that byte
    // past its data.
    std::vsnprintf(line.data(), line.size() + 1, AFormat, copy);
    va_end(copy);
    Deliver(ALevel, line);
}

}  // namespace

// Only a prefix at the very start counts; "ERROR: " in the middle of a line leaves it a warning.
TLogLevel LogLevelOfLine(std::string_view ALine) {
    static constexpr std::string_view errors[] = {
        "<ERROR> ", "ERROR: ", "[Context Exception]: ", "[Initialization Exception]: ", "[Shader Compile Exception]: "};
    for (std::string_view prefix : errors)
        if (ALine.starts_with(prefix)) return TLogLevel::Error;
    return TLogLevel::Warn;
}

std::optional<TLogLevel> ParseLogLevel(std::string_view AText) {
    static constexpr std::pair<std::string_view, TLogLevel> names[] = {
        {"error", TLogLevel::Error}, {"warn", TLogLevel::Warn}, {"info", TLogLevel::Info}, {"debug", TLogLevel::Debug}};
    for (auto [name, level] : names)
        if (AText == name) return level;
    return std::nullopt;
}

TLogLevel GetLogLevel() {
    return LevelInForce().load();
}

void SetLogLevel(TLogLevel ALevel) {
    LevelInForce().store(ALevel);
}

void DebugLog(std::string_view ALine) {
    Deliver(std::nullopt, ALine);
}

void DebugLog(TLogLevel ALevel, std::string_view ALine) {
    Deliver(ALevel, ALine);
}

void DebugLogF(const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    DeliverFormatted(std::nullopt, AFormat, args);
    va_end(args);
}

void DebugLogF(TLogLevel ALevel, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    DeliverFormatted(ALevel, AFormat, args);
    va_end(args);
}

void ShowLogWindow(const std::string& ATitle, const std::string& AMessage) {
    TLogWindowHandler handler;
    {
        std::lock_guard<std::recursive_mutex> guard(LogLock());
        // The handler is copied under the lock, so a concurrent SetLogWindowHandler cannot destroy
        // it while it runs.
        handler = CurrentLogWindow();
    }
    // Outside the lock: a window may wait for the user.
    if (handler) {
        handler(ATitle, AMessage);
        return;
    }
    // The title and the message become two separate lines, each given its level by its own prefix.
    DebugLog(ATitle);
    DebugLog(AMessage);
}

TLogWindowHandler SetLogWindowHandler(TLogWindowHandler AHandler) {
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    // Moving out of the static and then assigning installs the new handler and hands the old one
    // back to the caller.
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
    // The sink captures this, so the capture must stay alive while it is installed. FLock keeps
    // readers on other threads from seeing FLines change mid-read.
    FPrevious = SetLogSink([this](std::string_view ALine) {
        std::lock_guard<std::mutex> guard(FLock);
        FLines.emplace_back(ALine);
    });
}

TLogCapture::~TLogCapture() {
    // Puts back the sink in force at construction; nesting holds only when inner captures end
    // before outer ones.
    SetLogSink(std::move(FPrevious));
}

std::vector<std::string> TLogCapture::Lines() const {
    std::lock_guard<std::mutex> guard(FLock);
    // Returns a copy, so the caller can keep reading while more lines arrive.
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
