#include "engine/viewport/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "framework/log.h"
#include "framework/ui_loop.h"

// These tests run the frame timer against the real clock. Bounds are wide: they check behaviour (pacing, measuring,
// suspension, shutdown), not speed, on a loaded two-core machine.

namespace {

using TClock = std::chrono::steady_clock;

void Busy(int AMilliseconds) {
    const auto until = TClock::now() + std::chrono::milliseconds(AMilliseconds);
    while (TClock::now() < until) {
    }
}

class QuillonTimerTest : public testing::Test {
protected:
    void SetUp() override {
        Application().Initialize();
        while (Application().ProcessMessages()) {
        }
    }
};

TEST_F(QuillonTimerTest, NewTimerIsInactiveWithIntervalOneSecondAndNoFPS) {
    TQuillonTimer timer;
    EXPECT_EQ(timer.GetInterval(), 1000);
    EXPECT_FALSE(timer.GetActive());
    EXPECT_EQ(timer.GetFPS(), 0.0f);
    EXPECT_EQ(timer.GetMode(), TQuillonTimerMode::Synchronized);
    EXPECT_EQ(timer.GetPriority(), tpHigher);
    EXPECT_FALSE(timer.GetStarted());
    timer.SetInterval(-5);
    EXPECT_EQ(timer.GetInterval(), 0);
}

// Interval 16: a short handler leaves the interval in charge (62.5 per second at most); a handler longer than the
// interval makes ticks run back to back, one per handler run. A one-second window can hold one tick more than the
// rate (63 ticks 16 ms apart fit in 1000 ms), hence the upper bounds. The lower bounds only say that ticks keep
// coming: how close a busy machine lets the timer come to the rate is a matter of speed, not of this test.
struct TPacingCase {
    int HandlerMs;
    float MinFPS;
    float MaxFPS;
};

class QuillonTimerPacing : public QuillonTimerTest, public testing::WithParamInterface<TPacingCase> {};

TEST_P(QuillonTimerPacing, FPSSettlesAtTheExpectedRate) {
    const TPacingCase c = GetParam();
    // Declared before the timer: destroying it lets a tick already handed over finish.
    std::vector<TClock::time_point> ticks;
    bool overlapped = false, inHandler = false;
    TQuillonTimer timer;
    timer.SetInterval(16);
    timer.SetOnTimer([&](TObject* sender) {
        EXPECT_EQ(sender, &timer);
        overlapped |= inHandler;
        inHandler = true;
        ticks.push_back(TClock::now());
        Busy(c.HandlerMs);
        inHandler = false;
    });
    timer.SetActive(true);
    EXPECT_TRUE(timer.GetActive());
    PumpFor(3.5);  // three full measuring windows
    const float fps = timer.GetFPS();
    timer.SetActive(false);

    EXPECT_GE(fps, c.MinFPS);
    EXPECT_LE(fps, c.MaxFPS);
    EXPECT_FALSE(overlapped);
    // Never more than one tick per interval or per handler run, whichever is longer (gaps seen on the UI thread
    // jitter with its wake-up latency, their count does not).
    const double seconds = std::chrono::duration<double>(ticks.back() - ticks.front()).count();
    const double maxTicks = seconds * 1000.0 / std::max(16, c.HandlerMs) + 1;
    EXPECT_LE(double(ticks.size()), maxTicks + 0.5);
    EXPECT_GT(ticks.size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Handlers, QuillonTimerPacing,
                         testing::Values(TPacingCase{5, 10.0f, 63.1f}, TPacingCase{40, 5.0f, 26.1f}),
                         [](const auto& info) { return "Handler" + std::to_string(info.param.HandlerMs) + "ms"; });

TEST_F(QuillonTimerTest, WindowsWithoutTicksKeepTheLastFPS) {
    int ticks = 0;
    TQuillonTimer timer;
    timer.SetInterval(2000);
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    timer.SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return timer.GetFPS() > 0; }, 6));
    // From now on windows without a tick alternate with windows holding one; none may reset the value.
    float low = timer.GetFPS(), high = low;
    const auto until = TClock::now() + std::chrono::milliseconds(3500);
    while (TClock::now() < until) {
        PumpFor(0.01);
        low = std::min(low, timer.GetFPS());
        high = std::max(high, timer.GetFPS());
    }
    EXPECT_GE(ticks, 2);
    EXPECT_GE(low, 0.45f);  // one tick in a window of one to two seconds
    EXPECT_LE(high, 1.01f);
}

TEST_F(QuillonTimerTest, DeactivateAndReactivateKeepsHandlerAndInterval) {
    std::atomic<int> ticks{0};
    TQuillonTimer timer;
    timer.SetInterval(16);
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    timer.SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 5; }, 5));

    timer.SetActive(false);
    EXPECT_FALSE(timer.GetActive());
    PumpFor(0.1);  // a tick already handed over still finishes
    const int parked = ticks;
    PumpFor(0.3);
    EXPECT_EQ(ticks, parked);

    timer.SetActive(true);
    EXPECT_TRUE(timer.GetActive());
    EXPECT_EQ(timer.GetInterval(), 16);
    EXPECT_TRUE(PumpUntil([&] { return ticks >= parked + 5; }, 5));
}

TEST_F(QuillonTimerTest, DestroyingAnActiveTimerReturnsAfterItsThreadEnded) {
    const int before = TaskCount();
    for (auto mode : {TQuillonTimerMode::Synchronized, TQuillonTimerMode::Enqueued}) {
        auto timer = std::make_unique<TQuillonTimer>();
        timer->SetMode(mode);
        timer->SetInterval(1);
        int ticks = 0;
        timer->SetOnTimer([&](TObject*) { ++ticks; });
        timer->SetActive(true);
        ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }, 5));
        EXPECT_EQ(TaskCount(), before + 1);
        // Leave the UI thread busy so that a tick is pending (blocked in Synchronize, or queued).
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        timer.reset();
        EXPECT_EQ(TaskCount(), before);
        const int atDestruction = ticks;
        PumpFor(0.05);
        EXPECT_EQ(ticks, atDestruction) << "no tick after destruction, mode " << int(mode);
    }
}

TEST_F(QuillonTimerTest, AFailingTickIsReportedAndTheTimerGoesOn) {
    TLogCapture log;
    int ticks = 0;
    TQuillonTimer timer;
    timer.SetInterval(5);
    timer.SetOnTimer([&](TObject*) {
        if (++ticks == 1) throw std::runtime_error("frame failed");
    });
    timer.SetActive(true);
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }, 5));
    EXPECT_TRUE(log.Contains("frame failed"));
}

TEST_F(QuillonTimerTest, HandlerMayReplaceItselfWhileRunning) {
    int first = 0, second = 0;
    TQuillonTimer timer;
    timer.SetInterval(5);
    timer.SetOnTimer([&](TObject*) {
        ++first;
        timer.SetOnTimer([&](TObject*) { ++second; });
    });
    timer.SetActive(true);
    EXPECT_TRUE(PumpUntil([&] { return second >= 2; }, 5));
    EXPECT_EQ(first, 1);
}

}  // namespace
