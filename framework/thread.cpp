/*
 * Implements TThread on std::thread, with its state guarded by one mutex and changes announced on
 * one condition variable. Start launches Run, which records the calling thread's slot and native
 * id, applies the priority, runs Execute unless already terminated, keeps any escaping exception,
 * then marks the thread finished and wakes waiters, the UI loop included. Suspension is only a
 * flag read at CheckSuspended and Yield; resuming and terminating notify the condition variable so
 * a blocked thread re-checks. WaitFor waits for the finished flag, serving the UI loop on the main
 * thread, and then joins under a separate lock.
 */
#include "framework/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "framework/exceptions.h"
#include "framework/log.h"

namespace {

// Set by Run on each worker, so CurrentThread and Yield find the calling thread's TThread; null on
// threads TThread did not start.
thread_local TThread* CurrentThreadSlot = nullptr;

// Per-thread nice values, lower meaning more processor time: tpIdle maps to 19 and tpTimeCritical
// to -20.
int NiceValue(TThreadPriority APriority) {
    switch (APriority) {
        case tpIdle:
            return 19;
        case tpLowest:
            return 10;
        case tpLower:
            return 5;
        case tpNormal:
            return 0;
        case tpHigher:
            return -5;
        case tpHighest:
            return -10;
        case tpTimeCritical:
            return -20;
    }
    return 0;
}

}  // namespace

TThread::TThread(bool ACreateSuspended) : FCreateSuspended(ACreateSuspended) {
    Application();  // the UI thread is the one that creates threads, never a worker
}

TThread::~TThread() {
    TerminateAndWait();
}

void TThread::AfterConstruction() {
    // Starts only threads not created suspended, and not again when Start has already been called.
    if (!FCreateSuspended && !GetStarted()) Start();
}

void TThread::Start() {
    std::lock_guard<std::mutex> guard(FStateLock);
    // Start works once per object; a finished thread cannot be restarted either.
    if (FStarted) throw EThreadException("Cannot call Start on a running or suspended thread");
    // Cleared before launch so Execute does not block at its first suspension point; set back when
    // the launch fails, leaving the object suspended as before.
    FSuspendRequested = false;
    try {
        FHandle = std::thread(&TThread::Run, this);
    } catch (const std::system_error& e) {
        FSuspendRequested = true;
        throw EThreadException(std::string("Thread creation error: ") + e.what());
    }
    FStarted = true;
}

void TThread::Run() {
    CurrentThreadSlot = this;
    // The native id lets ApplyPriority address this thread; until it is set, SetPriority only
    // stores the value.
    FTid = ::gettid();
    ApplyPriority();
    try {
        // A thread terminated before it got going skips Execute but is still marked finished.
        if (!Terminated()) Execute();
    } catch (...) {
        // Kept for GetFatalException; it is rethrown here only to log its message.
        std::exception_ptr error = std::current_exception();
        {
            std::lock_guard<std::mutex> guard(FStateLock);
            FFatalException = error;
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            DebugLogF("<ERROR> Thread ended by an exception: %s", e.what());
        } catch (...) {
            DebugLog("<ERROR> Thread ended by an exception of an unknown type");
        }
    }
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        // Set under the lock before notifying, so a waiter cannot miss it between its check and
        // its wait.
        FFinished = true;
    }
    FStateChanged.notify_all();
    Application().WakeUp();  // a UI thread waiting in WaitFor re-checks now
}

void TThread::Terminate() {
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        // Stored under the lock so a thread in CheckSuspended cannot test Terminated and then
        // sleep through the notification.
        FTerminated.store(true, std::memory_order_release);
    }
    FStateChanged.notify_all();
}

int TThread::WaitFor() {
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        if (!FStarted) throw EThreadException("Cannot wait for a thread that was never started");
        // Joining its own std::thread would never return, so this is refused.
        if (FHandle.get_id() == std::this_thread::get_id()) throw EThreadException("A thread cannot wait for itself");
    }
    if (Application().IsMainThread()) {
        Application().WaitUntil([this] { return GetFinished(); });
    } else {
        std::unique_lock<std::mutex> lock(FStateLock);
        FStateChanged.wait(lock, [this] { return FFinished.load(); });
    }
    // A separate lock, because two waiters may both get here and only one may join.
    std::lock_guard<std::mutex> guard(FJoinLock);
    if (FHandle.joinable()) FHandle.join();
    return FReturnValue;
}

void TThread::TerminateAndWait() noexcept {
    bool started;
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        started = FStarted;
    }
    if (started) {
        Terminate();
        // Ticks still queued for this thread do not run for an object that is going away. Synchronised entries stay:
        // the thread waits for them, and WaitFor serves them.
        Application().RemoveQueuedEvents(this);
        SetSuspended(false);
        if (FHandle.get_id() == std::this_thread::get_id()) {
            // Misuse: destroyed from its own Execute. Joining itself would never return, so let it go.
            std::lock_guard<std::mutex> guard(FJoinLock);
            if (FHandle.joinable()) FHandle.detach();
        } else {
            try {
                // WaitFor can throw, but this path is noexcept, so failures are only logged.
                WaitFor();
            } catch (const std::exception& e) {
                DebugLogF("<ERROR> Waiting for a thread failed: %s", e.what());
            }
        }
    }
    // Also runs for threads never started, dropping entries queued with this object as owner.
    Application().RemoveQueuedEvents(this);  // anything posted before the thread ended
}

bool TThread::GetSuspended() const {
    std::lock_guard<std::mutex> guard(FStateLock);
    return !FStarted || FSuspendRequested;
}

void TThread::SetSuspended(bool AValue) {
    if (!AValue) {
        bool started;
        {
            std::lock_guard<std::mutex> guard(FStateLock);
            started = FStarted;
            if (started) FSuspendRequested = false;
        }
        // Start runs after the lock is released because it takes FStateLock itself, and that mutex
        // is not recursive.
        if (started)
            FStateChanged.notify_all();
        else
            Start();
        return;
    }
    std::lock_guard<std::mutex> guard(FStateLock);
    FSuspendRequested = true;
}

bool TThread::GetStarted() const {
    std::lock_guard<std::mutex> guard(FStateLock);
    return FStarted;
}

TThreadPriority TThread::GetPriority() const {
    std::lock_guard<std::mutex> guard(FStateLock);
    return FPriority;
}

void TThread::SetPriority(TThreadPriority AValue) {
    {
        std::lock_guard<std::mutex> guard(FStateLock);
        FPriority = AValue;
    }
    ApplyPriority();
}

void TThread::ApplyPriority() {
    std::lock_guard<std::mutex> guard(FStateLock);
    const pid_t tid = FTid;
    // Run applies the stored value once it has set the id; after finishing there is no thread left
    // to change.
    if (tid == 0 || FFinished) return;  // applied by the thread itself when it starts
    // Permission refusals, such as a negative nice value without privilege, pass silently; other
    // errors are logged.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceValue(FPriority)) != 0 && errno != EPERM &&
        errno != EACCES)
        DebugLogF("<WARNING> Thread priority not applied (errno %d)", errno);
}

std::thread::id TThread::GetThreadID() const {
    std::lock_guard<std::mutex> guard(FStateLock);
    return FHandle.get_id();
}

std::exception_ptr TThread::GetFatalException() const {
    std::lock_guard<std::mutex> guard(FStateLock);
    return FFatalException;
}

void TThread::Synchronize(TThreadProcedure AProc) {
    Synchronize(this, std::move(AProc));
}

void TThread::Synchronize(TThread*, TThreadProcedure AProc) {
    Application().Synchronize(std::move(AProc));
}

void TThread::Queue(TThreadProcedure AProc) {
    Queue(this, std::move(AProc));
}

void TThread::Queue(TThread* AThread, TThreadProcedure AProc) {
    // The owner is passed on so TerminateAndWait can drop entries still queued for this thread.
    Application().Queue(std::move(AProc), AThread);
}

void TThread::CheckSuspended() {
    // Lock-free fast path; the flag is read again under the lock in the wait predicate.
    if (!FSuspendRequested.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(FStateLock);
    FStateChanged.wait(lock, [this] { return !FSuspendRequested || Terminated(); });
}

void TThread::Yield() {
    if (TThread* current = CurrentThreadSlot) current->CheckSuspended();
    std::this_thread::yield();
}

TThread* TThread::CurrentThread() {
    return CurrentThreadSlot;
}
