/*
 * Tests the debug log: formatted lines of any length, nested captures that restore the sink in
 * force before them, and whole lines when many threads log at once. It also covers the default
 * stderr sink, which filters by the level in force, and an installed sink, which sees every line.
 * Finally it covers parsing of level names and classifying lines by their prefix. TLogCapture
 * collects lines for its scope, and each test that changes the level saves it first and restores
 * it afterwards.
 */
#include "framework/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(DebugLog, FormatsLinesOfAnyLength) {
    TLogCapture log;
    DebugLogF("<WARNING> %s %d", "value", 42);
    // The 5000-character argument checks that formatting is not cut short at a fixed length, and
    // the trailing bar shows that the end of the line arrived.
    const std::string longText(5000, 'x');
    DebugLogF("%s|", longText.c_str());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "<WARNING> value 42");
    EXPECT_EQ(lines[1], longText + "|");
}

TEST(DebugLog, CapturesNestAndRestoreThePreviousSink) {
    std::vector<std::string> outer;
    // SetLogSink answers the sink it replaces, which is put back at the end so later tests get the
    // sink that was in force before.
    TLogSink previous = SetLogSink([&](std::string_view line) { outer.emplace_back(line); });
    {
        TLogCapture capture;
        DebugLog("inner");
        EXPECT_TRUE(capture.Contains("inner"));
        capture.Clear();
        EXPECT_TRUE(capture.Lines().empty());
    }
    // This is logged after the capture's scope has ended, so it must reach the outer sink that the
    // capture restored.
    DebugLog("outer");
    SetLogSink(std::move(previous));
    EXPECT_EQ(outer, (std::vector<std::string>{"outer"}));
}

// Four threads of 200 lines give 800. Every line must start with "thread " and end with " end", so
// text from two lines mixed together would fail the prefix or suffix check.
TEST(DebugLog, LinesFromManyThreadsArriveWhole) {
    TLogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) DebugLogF("thread %d line %d end", t, i);
        });
    for (auto& thread : threads) thread.join();
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& line : lines) {
        // rfind with position 0 answers 0 only when the line starts with the text.
        EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
    }
}

namespace {

// Logs one line of each kind and answers what the default sink wrote to stderr at ALevel.
std::string StderrAt(TLogLevel ALevel) {
    // The caller's level is saved and restored, so each case leaves the level as it found it.
    const TLogLevel previous = GetLogLevel();
    SetLogLevel(ALevel);
    // The default sink writes to stderr, which the gtest helper collects until GetCapturedStderr.
    testing::internal::CaptureStderr();
    // The four lines without an explicit level are classified by their text, while the last two
    // carry Info and Debug explicitly.
    DebugLogF("<ERROR> e%d", 1);
    DebugLog("[Context Exception]: c");
    DebugLog("<WARNING> w");
    DebugLog("plain");
    DebugLog(TLogLevel::Info, "OpenGL vendor: v");
    DebugLogF(TLogLevel::Debug, "d%d", 2);
    const std::string written = testing::internal::GetCapturedStderr();
    SetLogLevel(previous);
    return written;
}

}  // namespace

TEST(DebugLog, TheDefaultSinkWritesTheLinesUpToTheLevelInForce) {
    const struct {
        TLogLevel Level;
        const char* Written;
    } cases[] = {
        {TLogLevel::Error, "<ERROR> e1\n[Context Exception]: c\n"},
        {TLogLevel::Warn, "<ERROR> e1\n[Context Exception]: c\n<WARNING> w\nplain\n"},
        {TLogLevel::Info, "<ERROR> e1\n[Context Exception]: c\n<WARNING> w\nplain\nOpenGL vendor: v\n"},
        {TLogLevel::Debug, "<ERROR> e1\n[Context Exception]: c\n<WARNING> w\nplain\nOpenGL vendor: v\nd2\n"},
    };
    // Each level writes its own lines and all more severe ones. At Warn, for example, the error,
    // exception, warning and plain lines appear, but the Info and Debug lines do not.
    for (const auto& c : cases) EXPECT_EQ(StderrAt(c.Level), c.Written) << int(c.Level);
}

TEST(DebugLog, AnInstalledSinkSeesEveryLineWhateverTheLevel) {
    const TLogLevel previous = GetLogLevel();
    // Error is the strictest level, yet the capture still receives the Info and Debug lines, so
    // filtering applies only to the default sink.
    SetLogLevel(TLogLevel::Error);
    TLogCapture log;
    DebugLog(TLogLevel::Info, "OpenGL extensions: GL_x");
    DebugLogF(TLogLevel::Debug, "binding %d", 3);
    DebugLog("<WARNING> w");
    SetLogLevel(previous);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"OpenGL extensions: GL_x", "binding 3", "<WARNING> w"}));
}

TEST(DebugLog, LevelsAreNamedAndLinesClassifiedByTheirPrefix) {
    const struct {
        const char* Text;
        std::optional<TLogLevel> Level;
    } names[] = {{"error", TLogLevel::Error}, {"warn", TLogLevel::Warn}, {"info", TLogLevel::Info},
                 {"debug", TLogLevel::Debug}, {"WARN", std::nullopt},    {"warning", std::nullopt},
                 {"", std::nullopt}};
    // Names match exactly and only in lower case, so "WARN", "warning" and the empty string yield
    // no level.
    for (const auto& c : names) EXPECT_EQ(ParseLogLevel(c.Text), c.Level) << c.Text;

    const struct {
        const char* Line;
        TLogLevel Level;
    } lines[] = {
        {"<ERROR> x", TLogLevel::Error},
        {"ERROR: Illegal viewport resize(0, 0)", TLogLevel::Error},
        {"[Initialization Exception]: x", TLogLevel::Error},
        {"[Shader Compile Exception]: x", TLogLevel::Error},
        {"<WARNING> x", TLogLevel::Warn},
        {"rendering aborted - context not assigned", TLogLevel::Warn},
        {"x <ERROR> y", TLogLevel::Warn},
    };
    // An error marker counts only at the start of the line: "<ERROR>" in the middle leaves the
    // line at Warn, the same level as plain text such as "rendering aborted".
    for (const auto& c : lines) EXPECT_EQ(LogLevelOfLine(c.Line), c.Level) << c.Line;
}
