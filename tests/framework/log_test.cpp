#include "framework/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(DebugLog, FormatsLinesOfAnyLength) {
    TLogCapture log;
    DebugLogF("<WARNING> %s %d", "value", 42);
    const std::string longText(5000, 'x');
    DebugLogF("%s|", longText.c_str());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "<WARNING> value 42");
    EXPECT_EQ(lines[1], longText + "|");
}

TEST(DebugLog, CapturesNestAndRestoreThePreviousSink) {
    std::vector<std::string> outer;
    TLogSink previous = SetLogSink([&](std::string_view line) { outer.emplace_back(line); });
    {
        TLogCapture capture;
        DebugLog("inner");
        EXPECT_TRUE(capture.Contains("inner"));
        capture.Clear();
        EXPECT_TRUE(capture.Lines().empty());
    }
    DebugLog("outer");
    SetLogSink(std::move(previous));
    EXPECT_EQ(outer, (std::vector<std::string>{"outer"}));
}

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
        EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
    }
}
