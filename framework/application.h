// The application object: the UI thread's identity, the queue of procedures posted to the UI thread, the UI-thread
// timers and the monotonic clock. A host's loop calls WaitForWork (or its own event wait, woken through the wake-up
// handler) and then ProcessMessages.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using TThreadProcedure = std::function<void()>;
using TTimerId = uint64_t;

class TApplication {
public:
    // The constructing thread becomes the UI thread.
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Makes the calling thread the UI thread and clears Terminated.
    void Initialize();
    std::thread::id GetMainThreadID() const;
    bool IsMainThread() const;

    // Runs AProc on the UI thread and returns when it has run; an exception it throws is raised again here. On the
    // UI thread AProc runs at once. From another thread the call blocks until the UI thread drains the queue
    // (ProcessMessages, CheckSynchronize, or a TThread::WaitFor running on the UI thread).
    void Synchronize(TThreadProcedure AProc);
    // Posts AProc for the UI thread and returns at once, on any thread (the UI thread included). An exception it
    // throws goes to HandleException. AOwner tags the entry for RemoveQueuedEvents.
    void Queue(TThreadProcedure AProc, const void* AOwner = nullptr);
    // Drops the queued (not synchronised) entries tagged with AOwner, so nothing runs for an object that is gone.
    void RemoveQueuedEvents(const void* AOwner);

    // UI thread only. Runs the procedures posted before the call (not ones they post in turn) and then the timers
    // that are due. Re-entrant: a procedure may call it again. Returns whether anything ran.
    bool ProcessMessages();
    // UI thread only. Like ProcessMessages without the timers.
    bool CheckSynchronize();
    // UI thread only. Blocks until work is posted, WakeUp is called, the next timer is due or ATimeout seconds
    // passed. Returns false when it only timed out (a due timer counts as a time-out).
    bool WaitForWork(double ATimeout);
    // UI thread only. Serves posted procedures until ADone() is true. ADone runs under the queue's lock: it must be
    // cheap and must not call back into the application. TThread::WaitFor uses it, so a thread blocked in Synchronize
    // can always finish while the UI thread waits for it, also after Terminate.
    void WaitUntil(const std::function<bool()>& ADone);

    // Ends the current or next WaitForWork and calls the wake-up handler (a host's own event wait).
    void WakeUp();
    // Called on the posting thread whenever work is posted or WakeUp is called; must be thread-safe. Replacing it
    // waits for a call in flight, so a host may clear it and then tear its window system down.
    void SetWakeUpHandler(std::function<void()> AHandler);

    // UI-thread timers. AHandler runs from ProcessMessages about every AIntervalMs milliseconds (missed periods are
    // skipped, not caught up). AIntervalMs must be at least 1.
    TTimerId AddTimer(int AIntervalMs, std::function<void()> AHandler);
    // Returns false for an unknown id. Safe inside a timer handler, also for its own timer.
    bool RemoveTimer(TTimerId AId);
    // Seconds until the earliest timer is due (0 when overdue); nullopt without timers.
    std::optional<double> NextTimerDue() const;

    // Monotonic clock in seconds.
    double GetTick() const;

    void Terminate();
    bool Terminated() const;

    // Receives exceptions escaping queued procedures and timer handlers. Without a handler they are logged.
    void SetOnException(std::function<void(std::exception_ptr)> AHandler);
    void HandleException(std::exception_ptr AError);

private:
    using TClock = std::chrono::steady_clock;

    struct TEntry {
        TThreadProcedure Proc;
        const void* Owner = nullptr;
        bool Synchronous = false;
        bool Done = false;
        std::exception_ptr Error;
    };
    struct TTimerEntry {
        int IntervalMs = 0;
        TClock::time_point Due;
        std::shared_ptr<std::function<void()>> Handler;
    };

    void RequireMainThread(const char* AOperation) const;
    void Signal();
    bool RunPosted();
    bool RunDueTimers();

    mutable std::mutex FLock;
    std::condition_variable FWorkPosted;
    std::condition_variable FEntryDone;
    std::deque<std::shared_ptr<TEntry>> FQueue;
    std::map<TTimerId, TTimerEntry> FTimers;
    std::vector<TTimerId> FDueTimers;
    TTimerId FNextTimerId = 1;
    bool FWakeRequested = false;
    bool FTerminated = false;
    std::atomic<std::thread::id> FMainThreadID;
    std::function<void(std::exception_ptr)> FOnException;

    std::mutex FWakeUpLock;  // held while the wake-up handler runs
    std::function<void()> FWakeUpHandler;
};

// The process's application object, created by the first call (whose thread becomes the UI thread).
TApplication& Application();
