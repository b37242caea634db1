// The debug log: one line per call, written to a single replaceable sink (stderr by default). Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How much a line matters, most important first. The default sink writes the lines up to the level in force.
enum class TLogLevel { Error, Warn, Info, Debug };

using TLogSink = std::function<void(std::string_view ALine)>;

// A line's level follows its prefix: "<ERROR> ", "ERROR: " and the context's "[... Exception]: " routes are errors;
// every other line is a warning unless its caller gives a level.
void DebugLog(std::string_view ALine);
void DebugLog(TLogLevel ALevel, std::string_view ALine);
// printf-style formatting; the result is one log line of any length.
void DebugLogF(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
void DebugLogF(TLogLevel ALevel, const char* AFormat, ...) __attribute__((format(printf, 2, 3)));

TLogLevel LogLevelOfLine(std::string_view ALine);
// "error", "warn", "info" or "debug"; nothing for any other text.
std::optional<TLogLevel> ParseLogLevel(std::string_view AText);
// The level in force for the default sink: QUILLON_LOG when the process started with it, else warn. An unknown value
// is reported once on stderr and warn holds.
TLogLevel GetLogLevel();
void SetLogLevel(TLogLevel ALevel);

// Installs ASink (an empty sink restores stderr) and returns the previous one. Lines are delivered one at a time
// under the log's lock, so a sink never sees two lines interleaved and needs no locking of its own. An installed
// sink receives every line whatever the level in force.
TLogSink SetLogSink(TLogSink ASink);

// The log window: a titled report that a designer puts in front of the user (a shader that failed to build, for
// instance). The handler decides how it looks; without one the title and the message go to the debug log, the
// title on a line of its own.
using TLogWindowHandler = std::function<void(const std::string& ATitle, const std::string& AMessage)>;
void ShowLogWindow(const std::string& ATitle, const std::string& AMessage);
// Installs AHandler (an empty handler restores the debug log) and returns the previous one.
TLogWindowHandler SetLogWindowHandler(TLogWindowHandler AHandler);

// Collects every line logged during its lifetime (instead of writing them to the previous sink), then puts the
// previous sink back. Captures nest like a stack.
class TLogCapture {
public:
    TLogCapture();
    ~TLogCapture();
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    std::vector<std::string> Lines() const;
    // True when some captured line contains AText.
    bool Contains(std::string_view AText) const;
    void Clear();

private:
    mutable std::mutex FLock;
    std::vector<std::string> FLines;
    TLogSink FPrevious;
};
