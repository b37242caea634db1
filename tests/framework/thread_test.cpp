/*
 * Checks TThread: suspended creation and Start, starting through SetSuspended, the refusals of
 * WaitFor, suspension at Yield, destruction of running, suspended and never-started threads,
 * Synchronize and Queue against the application loop, exception capture, priority and
 * CurrentThread. One helper runs a lambda as its Execute. The other counts rounds until terminated
 * and calls Yield each round, which is where suspension takes hold. Both helper destructors
 * terminate and wait, so a test may leave a thread running when it ends. Every test initialises
 * the application first, because several of them pump its messages.
 */
#include "framework/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

#include "framework/exceptions.h"
#include "framework/log.h"
#include "framework/ui_loop.h"

namespace {

// Runs the given body as its Execute.
class TLambdaThread : public TThread {
public:
    TLambdaThread(bool ACreateSuspended, std::function<void(TLambdaThread&)> ABody)
        : TThread(ACreateSuspended), FBody(std::move(ABody)) {}
    // Waits before the members are destroyed, so a still-running body never calls an FBody that no
    // longer exists.
    ~TLambdaThread() override { TerminateAndWait(); }
    using TThread::SetReturnValue;

protected:
    // Passes the thread itself so the body can call SetReturnValue, Synchronize, Queue and WaitFor
    // on it.
    void Execute() override { FBody(*this); }

private:
    std::function<void(TLambdaThread&)> FBody;
};

// Counts rounds until terminated, yielding (and so honouring suspension) every round.
class TCountingThread : public TThread {
public:
    explicit TCountingThread(bool ACreateSuspended) : TThread(ACreateSuspended) {}
    ~TCountingThread() override { TerminateAndWait(); }
    // Atomic because the worker writes it while the test thread reads it.
    std::atomic<long> Rounds{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            ++Rounds;
            Yield();
        }
    }
};

class ThreadTest : public testing::Test {
protected:
    void SetUp() override { Application().Initialize(); }
};

// The 30 ms sleep would let an unsuspended thread run. WaitFor returns the value given to
// SetReturnValue, and a finished thread cannot be started again.
TEST_F(ThreadTest, CreatedSuspendedRunsOnlyAfterStart) {
    std::atomic<bool> ran{false};
    TLambdaThread thread(true, [&](TLambdaThread& self) {
        ran = true;
        self.SetReturnValue(7);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(thread.GetSuspended());
    EXPECT_FALSE(thread.GetStarted());
    thread.Start();
    EXPECT_TRUE(thread.GetStarted());
    EXPECT_EQ(thread.WaitFor(), 7);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(thread.GetFinished());
    EXPECT_THROW(thread.Start(), EThreadException);
}

TEST_F(ThreadTest, ResumingASuspendedThreadStartsIt) {
    TCountingThread thread(true);
    thread.SetSuspended(false);
    EXPECT_TRUE(thread.GetStarted());
    EXPECT_FALSE(thread.GetSuspended());
    thread.Terminate();
    thread.WaitFor();
}

TEST_F(ThreadTest, NotSuspendedCreationStartsAfterConstruction) {
    auto thread = NewThread<TCountingThread>(false);
    EXPECT_TRUE(thread->GetStarted());
    EXPECT_TRUE(PumpUntil([&] { return thread->Rounds > 0; }, 5));
}

// Constructed directly with false, the thread is not running yet: Start here succeeds, whereas it
// throws on a started thread. WaitFor called from inside the thread's own body throws with the
// message checked below.
TEST_F(ThreadTest, WaitForRefusesANeverStartedThreadAndItself) {
    TCountingThread idle(true);
    EXPECT_THROW(idle.WaitFor(), EThreadException);

    std::string error;
    TLambdaThread self(false, [&](TLambdaThread& me) {
        try {
            me.WaitFor();
        } catch (const EThreadException& e) {
            error = e.what();
        }
    });
    self.Start();
    self.WaitFor();
    EXPECT_EQ(error, "A thread cannot wait for itself");
}

TEST_F(ThreadTest, SuspensionTakesEffectAtTheNextYieldAndResumes) {
    TCountingThread thread(true);
    thread.Start();
    ASSERT_TRUE(PumpUntil([&] { return thread.Rounds > 100; }, 5));
    thread.SetSuspended(true);
    EXPECT_TRUE(thread.GetSuspended());
    // The sleep gives the worker time to reach its next Yield and park there. The counter must
    // then stay unchanged for the following 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // reaches its suspension point
    const long parked = thread.Rounds;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(thread.Rounds, parked);
    thread.SetSuspended(false);
    EXPECT_TRUE(PumpUntil([&] { return thread.Rounds > parked + 100; }, 5));
}

// TaskCount tracks the process's threads. Each round starts one thread, sees one more task, then
// destroys it, suspended or not, and expects the count to return.
TEST_F(ThreadTest, DestroyingRunningOrSuspendedThreadsWaitsForThemToEnd) {
    const int before = TaskCount();
    for (bool suspendFirst : {false, true}) {
        auto thread = std::make_unique<TCountingThread>(true);
        thread->Start();
        ASSERT_TRUE(PumpUntil([&] { return thread->Rounds > 0; }, 5));
        EXPECT_EQ(TaskCount(), before + 1);
        if (suspendFirst) thread->SetSuspended(true);
        thread.reset();
        // A joined thread's task can stay listed in /proc a moment longer while the kernel reaps it.
        EXPECT_TRUE(PumpUntil([&] { return TaskCount() == before; }, 1)) << "suspended first: " << suspendFirst;
    }
    // A never-started thread is destroyed without running Execute.
    std::atomic<bool> ran{false};
    {
        TLambdaThread idle(true, [&](TLambdaThread&) { ran = true; });
    }
    EXPECT_FALSE(ran);
}

// The worker blocks inside Synchronize waiting for this thread, which is the UI thread. Destroying
// the worker must run that pending procedure while it waits, or the two would wait on each other.
// The application is initialised again for later tests.
TEST_F(ThreadTest, DestroyingOnUIThreadServesASynchronizeInProgress) {
    std::atomic<bool> blocked{false};
    bool procedureRan = false;
    auto thread = std::make_unique<TLambdaThread>(true, [&](TLambdaThread& self) {
        blocked = true;
        self.Synchronize([&] { procedureRan = true; });
    });
    thread->Start();
    while (!blocked) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // now waiting for the UI thread
    Application().Terminate();  // even a terminated application serves a thread that is being waited for
    thread.reset();             // must not deadlock
    EXPECT_TRUE(procedureRan);
    Application().Initialize();
}

// A procedure the thread queued is dropped when the thread is destroyed. The application's own
// queued procedure still runs, so the total is 10, not 11.
TEST_F(ThreadTest, QueuedProceduresOfADestroyedThreadAreDropped) {
    int ran = 0;
    auto thread = std::make_unique<TLambdaThread>(true, [&](TLambdaThread& self) { self.Queue([&] { ++ran; }); });
    thread->Start();
    while (!thread->GetFinished()) std::this_thread::yield();  // not WaitFor: that would serve the queue
    Application().Queue([&] { ran += 10; });                   // not the thread's: kept
    thread.reset();
    Application().ProcessMessages();
    EXPECT_EQ(ran, 10);
}

// An exception leaving Execute is stored as an exception_ptr and written to the log. WaitFor
// itself does not rethrow it.
TEST_F(ThreadTest, ExceptionEndingExecuteIsKeptAndLogged) {
    TLogCapture log;
    TLambdaThread thread(true, [](TLambdaThread&) { throw std::runtime_error("boom"); });
    thread.Start();
    thread.WaitFor();
    ASSERT_TRUE(thread.GetFatalException());
    EXPECT_THROW(std::rethrow_exception(thread.GetFatalException()), std::runtime_error);
    EXPECT_TRUE(log.Contains("boom"));
}

// GetPriority reports the last value asked for, set before or after Start, even when the system
// refuses it.
TEST_F(ThreadTest, PriorityIsRecordedWhetherOrNotTheSystemAllowsIt) {
    TCountingThread thread(true);
    thread.SetPriority(tpHigher);
    thread.Start();
    EXPECT_EQ(thread.GetPriority(), tpHigher);
    thread.SetPriority(tpTimeCritical);  // may be refused without privileges: no failure
    thread.SetPriority(tpIdle);
    EXPECT_EQ(thread.GetPriority(), tpIdle);
}

// Inside Execute, CurrentThread is the running object. On the test thread, which no TThread runs,
// it is null.
TEST_F(ThreadTest, CurrentThreadIsTheRunningThreadObject) {
    TThread* seen = nullptr;
    TLambdaThread thread(true, [&](TLambdaThread&) { seen = TThread::CurrentThread(); });
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(seen, &thread);
    EXPECT_EQ(TThread::CurrentThread(), nullptr);
}

}  // namespace
