// Threads with suspended start, cooperative suspension, termination and hand-over to the UI thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/application.h"
#include "framework/component.h"

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A thread object running Execute on a std::thread.
//
// Start-up: a C++ base constructor cannot start a thread that calls the derived Execute, so a thread created with
// ACreateSuspended = false starts in AfterConstruction(), which NewThread<T>() calls; until then (or Start()) it is
// suspended like one created suspended.
//
// Suspension is cooperative: SetSuspended(true) takes effect when the running thread next reaches a suspension point,
// CheckSuspended() or Yield(); there it blocks until it is resumed or terminated. Execute loops call Yield.
//
// Destruction terminates, resumes and waits for Execute to end. A subclass whose Execute uses the subclass's own
// members must call TerminateAndWait() first thing in its destructor: by the time ~TThread runs they are gone.
class TThread : public TObject {
public:
    explicit TThread(bool ACreateSuspended);
    ~TThread() override;

    // Starts a thread created with ACreateSuspended = false.
    virtual void AfterConstruction();
    // Runs Execute on a new thread. Raises EThreadException when the thread was started before.
    void Start();
    // Sets Terminated; a thread blocked at a suspension point wakes and returns from it.
    void Terminate();
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    // Blocks until Execute has ended and returns ReturnValue. On the UI thread it keeps serving posted procedures
    // meanwhile, so a thread blocked in Synchronize still finishes. Raises EThreadException when the thread was never
    // started or when called on the thread itself.
    int WaitFor();

    // True before the first start and while a suspension is requested.
    bool GetSuspended() const;
    // false: starts the thread on first use, else resumes it. true: suspends it at its next suspension point.
    void SetSuspended(bool AValue);
    bool GetStarted() const;
    bool GetFinished() const { return FFinished.load(std::memory_order_acquire); }

    TThreadPriority GetPriority() const;
    // Best effort through the thread's nice value; refused changes (no permission) are ignored.
    void SetPriority(TThreadPriority AValue);

    std::thread::id GetThreadID() const;
    int GetReturnValue() const { return FReturnValue.load(); }
    // The exception that ended Execute, if any.
    std::exception_ptr GetFatalException() const;

    // Hand-over to the UI thread (see TApplication::Synchronize and Queue). Queued entries carry the thread as owner
    // and are dropped when the thread object is destroyed.
    void Synchronize(TThreadProcedure AProc);
    static void Synchronize(TThread* AThread, TThreadProcedure AProc);
    void Queue(TThreadProcedure AProc);
    static void Queue(TThread* AThread, TThreadProcedure AProc);

    // Blocks while a suspension of this thread is requested. Call only on the thread itself.
    void CheckSuspended();
    // Gives up the processor; on a TThread it is also a suspension point.
    static void Yield();
    // The TThread running on the calling thread, or null.
    static TThread* CurrentThread();

protected:
    virtual void Execute() = 0;
    void SetReturnValue(int AValue) { FReturnValue = AValue; }
    // Terminate, resume, wait for Execute to end and drop this thread's queued procedures. Idempotent; no-throw.
    void TerminateAndWait() noexcept;

private:
    void Run();
    void ApplyPriority();

    mutable std::mutex FStateLock;
    std::condition_variable FStateChanged;
    std::mutex FJoinLock;
    std::thread FHandle;
    bool FCreateSuspended;
    bool FStarted = false;
    std::atomic<bool> FSuspendRequested{true};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<int> FReturnValue{0};
    std::atomic<pid_t> FTid{0};
    TThreadPriority FPriority = tpNormal;
    std::exception_ptr FFatalException;
};

// Constructs a thread object and runs its AfterConstruction (which starts it unless created suspended).
template <typename T, typename... TArgs>
std::unique_ptr<T> NewThread(TArgs&&... AArgs) {
    auto thread = std::make_unique<T>(static_cast<TArgs&&>(AArgs)...);
    thread->AfterConstruction();
    return thread;
}
