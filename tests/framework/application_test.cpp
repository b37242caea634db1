/*
 * Tests the application object's message loop from the UI thread: Synchronize and Queue from
 * worker threads, ProcessMessages draining the queue, exception routing, and owner-based removal.
 * It also covers refusals on other threads, WaitForWork wake-ups and time-outs, timers, Terminate
 * and GetTick. SetUp initializes the application and drains leftover entries so each test starts
 * with an empty queue, and TearDown clears the wake-up and exception handlers so none leak into
 * the next test. Worker threads block while PumpUntil serves the queue on the test thread.
 */
#include "framework/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/exceptions.h"
#include "framework/log.h"
#include "framework/ui_loop.h"

namespace {

class ApplicationTest : public testing::Test {
protected:
    void SetUp() override {
        Application().Initialize();
        // ProcessMessages returns true while it ran something, so this loop drains whatever
        // earlier tests left queued.
        while (Application().ProcessMessages()) {
        }
    }
    void TearDown() override {
        Application().SetWakeUpHandler(nullptr);
        Application().SetOnException(nullptr);
    }
};

TEST_F(ApplicationTest, SynchronizeFromWorkerRunsOnUIThreadAndBlocksUntilDone) {
    const auto uiThread = std::this_thread::get_id();
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    bool ranBeforeReturn = false;
    std::thread worker([&] {
        Application().Synchronize([&] {
            // The sleep delays writing ranOn, so ranBeforeReturn being true shows Synchronize
            // waited for the procedure to finish.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ranOn = std::this_thread::get_id();
        });
        // ranOn was written on the UI thread; the worker reads it only after Synchronize returns,
        // and the test reads it after join.
        ranBeforeReturn = ranOn == uiThread;
        returned = true;
    });
    // Nothing runs the procedure until the UI thread serves the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // After 50 ms with nobody serving the queue, the worker must still be blocked in Synchronize.
    EXPECT_FALSE(returned);
    EXPECT_TRUE(PumpUntil([&] { return returned.load(); }, 5));
    worker.join();
    EXPECT_EQ(ranOn, uiThread);
    EXPECT_TRUE(ranBeforeReturn);
}

TEST_F(ApplicationTest, SynchronizeRaisesTheProceduresExceptionInTheCaller) {
    std::atomic<bool> done{false};
    std::string caught;
    std::thread worker([&] {
        try {
            Application().Synchronize([] { throw EInvalidOperation("frame failed"); });
        } catch (const EInvalidOperation& e) {
            caught = e.what();
        }
        done = true;
    });
    // The exception thrown on the UI thread reaches the worker's catch with its message intact.
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 5));
    worker.join();
    EXPECT_EQ(caught, "frame failed");
}

TEST_F(ApplicationTest, SynchronizeOnUIThreadRunsInline) {
    bool ran = false;
    // On the UI thread the procedure runs at once, and its exception propagates straight to the
    // caller.
    Application().Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(Application().Synchronize([] { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST_F(ApplicationTest, QueueReturnsAtOnceAndRunsInOrderOnNextProcessMessages) {
    std::vector<int> order;
    std::thread worker([&] {
        Application().Queue([&] { order.push_back(1); });
        Application().Queue([&] { order.push_back(2); });
    });
    // Joining shows Queue returned without the UI thread serving anything.
    worker.join();  // returned without the UI thread's help
    Application().Queue([&] { order.push_back(3); });
    EXPECT_TRUE(order.empty());
    // One call runs the worker's entries and the UI thread's entry in posting order; the next
    // finds nothing and returns false.
    EXPECT_TRUE(Application().ProcessMessages());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(Application().ProcessMessages());
}

TEST_F(ApplicationTest, ProceduresPostedWhileDrainingWaitForTheNextRound) {
    int inner = 0;
    // A procedure that keeps posting itself must not trap ProcessMessages in an endless loop.
    std::function<void()> repost = [&] {
        ++inner;
        // Each call runs only the entries queued before it began, so inner rises by one per
        // ProcessMessages.
        Application().Queue(repost);
    };
    Application().Queue(repost);
    Application().ProcessMessages();
    EXPECT_EQ(inner, 1);
    Application().ProcessMessages();
    EXPECT_EQ(inner, 2);
    // Drops the pending self-posted entry, which has no owner, so the last call finds an empty
    // queue.
    Application().RemoveQueuedEvents(nullptr);
    EXPECT_FALSE(Application().ProcessMessages());
}

TEST_F(ApplicationTest, ReentrantProcessMessagesRunsEachEntryOnce) {
    std::vector<int> order;
    Application().Queue([&] {
        order.push_back(1);
        // The nested call must not rerun entry 1 or run entry 2 twice; the expected order is 1
        // then 2.
        Application().ProcessMessages();  // as a frame handler letting the framework process messages
    });
    Application().Queue([&] { order.push_back(2); });
    Application().ProcessMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(ApplicationTest, QueuedExceptionGoesToHandlerAndLaterEntriesStillRun) {
    std::vector<std::string> errors;
    Application().SetOnException([&](std::exception_ptr e) {
        try {
            // The handler receives an exception_ptr; rethrowing it is how the message is read.
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            errors.push_back(x.what());
        }
    });
    bool laterRan = false;
    Application().Queue([] { throw EArgumentException("bad"); });
    Application().Queue([&] { laterRan = true; });
    Application().ProcessMessages();
    EXPECT_EQ(errors, (std::vector<std::string>{"bad"}));
    EXPECT_TRUE(laterRan);

    // Without a handler, the exception is logged instead of escaping ProcessMessages.
    Application().SetOnException(nullptr);
    TLogCapture log;
    Application().Queue([] { throw EArgumentException("unhandled"); });
    Application().ProcessMessages();
    EXPECT_TRUE(log.Contains("<ERROR> Unhandled exception: unhandled"));
}

TEST_F(ApplicationTest, RemoveQueuedEventsDropsOnlyThatOwnersQueuedEntries) {
    int owner = 0, other = 0;
    std::vector<int> ran;
    // Owners are matched by address, so only entries 1 and 3 are dropped.
    Application().Queue([&] { ran.push_back(1); }, &owner);
    Application().Queue([&] { ran.push_back(2); }, &other);
    Application().Queue([&] { ran.push_back(3); }, &owner);
    Application().RemoveQueuedEvents(&owner);
    Application().ProcessMessages();
    EXPECT_EQ(ran, (std::vector<int>{2}));
}

TEST_F(ApplicationTest, UIOnlyOperationsRefuseOtherThreads) {
    std::atomic<int> refused{0};
    std::thread worker([&] {
        // Unary + turns each captureless lambda into a function pointer, giving the list one
        // element type; each of the three calls must throw on the worker.
        for (auto op : {+[] { Application().ProcessMessages(); }, +[] { Application().CheckSynchronize(); },
                        +[] { Application().WaitForWork(0); }}) {
            try {
                op();
            } catch (const EThreadException&) {
                ++refused;
            }
        }
    });
    worker.join();
    EXPECT_EQ(refused, 3);
}

TEST_F(ApplicationTest, WaitForWorkWakesOnPostWakeUpAndTimesOut) {
    const auto elapsed = [](auto f) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool r = f();
        return std::make_pair(r, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    };
    // A 50 ms wait with no work returns false; the 0.04 bound leaves room for clock granularity.
    auto [timedOut, waited] = elapsed([] { return Application().WaitForWork(0.05); });
    EXPECT_FALSE(timedOut);
    EXPECT_GE(waited, 0.04);

    std::thread poster([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // A post from another thread wakes the 10-second wait long before it expires.
        Application().Queue([] {});
    });
    auto [woken, waited2] = elapsed([] { return Application().WaitForWork(10); });
    poster.join();
    EXPECT_TRUE(woken);
    EXPECT_LT(waited2, 5);
    // Drains the empty entry so it does not wake the next wait.
    Application().ProcessMessages();

    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Application().WakeUp();
    });
    auto [woken2, waited3] = elapsed([] { return Application().WaitForWork(10); });
    waker.join();
    EXPECT_TRUE(woken2);
    EXPECT_LT(waited3, 5);

    // Nonsense time-outs do not block or throw.
    EXPECT_FALSE(Application().WaitForWork(-1));
    EXPECT_FALSE(Application().WaitForWork(std::nan("")));
}

TEST_F(ApplicationTest, WakeUpHandlerHearsEveryPost) {
    std::atomic<int> wakes{0};
    Application().SetWakeUpHandler([&] { ++wakes; });
    std::thread worker([] { Application().Queue([] {}); });
    worker.join();
    Application().WakeUp();
    // One call for the worker's post and one for WakeUp make 2.
    EXPECT_EQ(wakes, 2);
    Application().ProcessMessages();
}

TEST_F(ApplicationTest, TimersFireFromProcessMessagesAndCanRemoveThemselves) {
    int fastTicks = 0, selfRemovingTicks = 0;
    // Intervals are in milliseconds while NextTimerDue is in seconds: 10 ms gives at most 0.011.
    const TTimerId fast = Application().AddTimer(10, [&] { ++fastTicks; });
    TTimerId once = 0;
    // once is captured by reference, so the callback sees the id assigned after AddTimer returns
    // and removes its own timer on the first tick.
    once = Application().AddTimer(10, [&] {
        ++selfRemovingTicks;
        EXPECT_TRUE(Application().RemoveTimer(once));
    });
    ASSERT_TRUE(Application().NextTimerDue().has_value());
    EXPECT_LE(*Application().NextTimerDue(), 0.011);
    EXPECT_EQ(fastTicks, 0);  // nothing fires without the loop
    EXPECT_TRUE(PumpUntil([&] { return fastTicks >= 3; }, 5));
    EXPECT_EQ(selfRemovingTicks, 1);
    EXPECT_TRUE(Application().RemoveTimer(fast));
    // A second removal of the same id returns false.
    EXPECT_FALSE(Application().RemoveTimer(fast));
    EXPECT_FALSE(Application().NextTimerDue().has_value());
}

TEST_F(ApplicationTest, WaitForWorkReturnsWhenATimerIsDue) {
    int ticks = 0;
    const TTimerId id = Application().AddTimer(30, [&] { ++ticks; });
    // Without this, the pending wake-up would end the next wait at once and prove nothing about
    // the timer.
    Application().WaitForWork(0);  // consumes the wake-up that AddTimer sends
    const auto t0 = std::chrono::steady_clock::now();
    Application().WaitForWork(10);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5);
    // The wait returned because the 30 ms timer was due; processing then fires it exactly once.
    Application().ProcessMessages();
    EXPECT_EQ(ticks, 1);
    Application().RemoveTimer(id);
}

TEST_F(ApplicationTest, TimerArgumentsAreChecked) {
    // A zero interval is out of range and a null callback is an argument error.
    EXPECT_THROW(Application().AddTimer(0, [] {}), EArgumentOutOfRangeException);
    EXPECT_THROW(Application().AddTimer(10, nullptr), EArgumentException);
}

TEST_F(ApplicationTest, TerminateIsSeenAndInitializeClearsIt) {
    EXPECT_FALSE(Application().Terminated());
    Application().Terminate();
    EXPECT_TRUE(Application().Terminated());
    // With the terminate flag set, WaitForWork returns true at once.
    EXPECT_TRUE(Application().WaitForWork(10));  // Terminate wakes the loop
    Application().Initialize();
    EXPECT_FALSE(Application().Terminated());
    EXPECT_TRUE(Application().IsMainThread());
}

TEST_F(ApplicationTest, GetTickIsMonotonicSeconds) {
    const double t0 = Application().GetTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double t1 = Application().GetTick();
    // 20 ms of sleep must show at least 0.015 seconds, allowing for clock granularity.
    EXPECT_GE(t1 - t0, 0.015);
    EXPECT_LT(t1 - t0, 5);
}

}  // namespace
