// The debug log: one line per call, written to a single replaceable sink (stderr by default). Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using TLogSink = std::function<void(std::string_view ALine)>;

void DebugLog(std::string_view ALine);
// printf-style formatting; the result is one log line of any length.
void DebugLogF(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));

// Installs ASink (an empty sink restores stderr) and returns the previous one. Lines are delivered one at a time
// under the log's lock, so a sink never sees two lines interleaved and needs no locking of its own.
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
