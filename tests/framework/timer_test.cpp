/*
 * Checks TStopwatch and TTimer. The stopwatch adds up ticks only between Start and Stop. A timer
 * runs only when it is enabled, has an interval above zero and a handler, and its owner is not
 * loading. It fires only when the application loop is pumped. SetUp drains pending messages so
 * nothing left from earlier tests fires here.
 */
#include "framework/timer.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/exceptions.h"
#include "framework/ui_loop.h"

namespace {

class TimerTest : public testing::Test {
protected:
    void SetUp() override {
        Application().Initialize();
        // Repeats for as long as ProcessMessages returns true.
        while (Application().ProcessMessages()) {
        }
    }
};

TEST_F(TimerTest, StopwatchAccumulatesOnlyWhileRunning) {
    TStopwatch watch = TStopwatch::Create();
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(watch.ElapsedTicks(), 0);
    watch.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    watch.Stop();
    const int64_t first = watch.ElapsedMilliseconds();
    // Allows 19 rather than 20 for the truncation of ticks to whole milliseconds.
    EXPECT_GE(first, 19);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(watch.ElapsedMilliseconds(), first);  // stopped: no growth
    watch.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(watch.ElapsedMilliseconds(), first + 19);
    // Milliseconds are the ticks divided by ticks per millisecond, with integer division
    // truncating.
    EXPECT_EQ(watch.ElapsedMilliseconds(), watch.ElapsedTicks() / (TStopwatch::Frequency / 1000));
    watch.Reset();
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(watch.ElapsedTicks(), 0);
    EXPECT_TRUE(TStopwatch::StartNew().IsRunning());
}

// By default the interval is 1000 and the timer is enabled, yet it is not running without a
// handler. Sleeping without pumping fires nothing.
TEST_F(TimerTest, TimerFiresThroughTheUILoopWithItselfAsSender) {
    TTimer timer(nullptr);
    EXPECT_EQ(timer.GetInterval(), 1000);
    EXPECT_TRUE(timer.GetEnabled());
    EXPECT_FALSE(timer.IsRunning());  // no handler yet
    int ticks = 0;
    TObject* sender = nullptr;
    timer.SetInterval(10);
    timer.SetOnTimer([&](TObject* s) {
        sender = s;
        ++ticks;
    });
    EXPECT_TRUE(timer.IsRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ticks, 0);  // only the loop fires timers
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }, 5));
    EXPECT_EQ(sender, &timer);
}

TEST_F(TimerTest, TimerRunsOnlyWhenEnabledWithIntervalAndHandler) {
    TTimer timer(nullptr);
    int ticks = 0;
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    timer.SetInterval(5);
    struct TCase {
        bool Enabled;
        int Interval;
        bool Running;
    };
    // The cases run in order on one timer: disabled, zero interval and negative interval all stop
    // it. The interval read back is never negative.
    for (const TCase& c :
         {TCase{false, 5, false}, TCase{true, 0, false}, TCase{true, -3, false}, TCase{true, 5, true}}) {
        timer.SetEnabled(c.Enabled);
        timer.SetInterval(c.Interval);
        EXPECT_EQ(timer.IsRunning(), c.Running) << c.Enabled << " " << c.Interval;
        EXPECT_GE(timer.GetInterval(), 0);
    }
    timer.SetEnabled(false);
    ticks = 0;
    PumpFor(0.05);
    EXPECT_EQ(ticks, 0);
}

// A timer created while its owner is loading waits until EndLoading to start.
TEST_F(TimerTest, LoadingOwnerDefersTheTimerToLoaded) {
    TComponent owner(nullptr);
    owner.BeginLoading();
    auto* timer = new TTimer(&owner);
    timer->SetInterval(5);
    timer->SetOnTimer([](TObject*) {});
    EXPECT_FALSE(timer->IsRunning());
    owner.EndLoading();
    EXPECT_TRUE(timer->IsRunning());
}

// The handler deletes its own timer during the first tick. No second tick follows, the owner no
// longer lists it, and no timer is left due.
TEST_F(TimerTest, HandlerMayFreeItsOwnTimer) {
    TComponent owner(nullptr);
    auto* timer = new TTimer(&owner);
    int ticks = 0;
    timer->SetInterval(5);
    timer->SetOnTimer([&](TObject* sender) {
        ++ticks;
        delete static_cast<TTimer*>(sender);
    });
    EXPECT_TRUE(PumpUntil([&] { return ticks > 0; }, 5));
    PumpFor(0.05);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(owner.GetComponentCount(), 0);
    EXPECT_FALSE(Application().NextTimerDue().has_value());
}

// With the service set to null, SetOnTimer (which would start the timer) throws an error naming
// the service. Restoring the returned previous value brings back the default service.
TEST_F(TimerTest, MissingTimerServiceIsReportedByName) {
    TTimerService* previous = SetTimerService(nullptr);
    TTimer timer(nullptr);
    timer.SetInterval(5);
    try {
        timer.SetOnTimer([](TObject*) {});
        ADD_FAILURE() << "no exception";
    } catch (const EUnsupportedPlatformService& e) {
        EXPECT_STREQ(e.what(), "Unsupported platform service: TTimerService");
    }
    SetTimerService(previous);
    EXPECT_EQ(GetTimerService(), &DefaultTimerService());
    EXPECT_GT(GetTimerService()->GetTick(), 0);
}

}  // namespace
