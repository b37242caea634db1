/*
 * Other threads hand work to the main thread: Queue posts a procedure without waiting, and
 * Synchronize blocks until the procedure has run and rethrows its exception on the caller. The
 * main thread runs posted work in RunPosted, fires periodic timers in RunDueTimers, and sleeps in
 * WaitForWork or WaitUntil until Signal wakes it. FLock guards the queue, the timers, the wake and
 * terminate flags and the exception handler, while FWakeUpLock guards only the wake-up handler.
 * Procedures, timer handlers and the exception handler all run outside FLock, so they may post
 * work or add and remove timers. The main-thread checks compare against the thread recorded at
 * construction, and Initialize records it again.
 */
#include "framework/application.h"

#include <algorithm>
#include <cmath>

#include "framework/exceptions.h"
#include "framework/log.h"

TApplication::TApplication() : FMainThreadID(std::this_thread::get_id()) {}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
    // FMainThreadID is read with load(), so it can be set without FLock.
    FMainThreadID = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(FLock);
    FTerminated = false;
    FWakeRequested = false;
}

std::thread::id TApplication::GetMainThreadID() const {
    return FMainThreadID;
}

bool TApplication::IsMainThread() const {
    return std::this_thread::get_id() == FMainThreadID.load();
}

void TApplication::RequireMainThread(const char* AOperation) const {
    if (!IsMainThread())
        throw EThreadException(std::string(AOperation) + " called from a thread that is not the UI thread");
}

void TApplication::Signal() {
    {
        // The flag is set under the lock before notifying, so a WaitForWork that is checking its
        // predicate cannot miss the wake; the handler then wakes any outside loop, under its own
        // lock so SetWakeUpHandler cannot swap it mid-call.
        std::lock_guard<std::mutex> guard(FLock);
        FWakeRequested = true;
    }
    FWorkPosted.notify_all();
    std::lock_guard<std::mutex> guard(FWakeUpLock);
    if (FWakeUpHandler) FWakeUpHandler();
}

void TApplication::Synchronize(TThreadProcedure AProc) {
    if (!AProc) return;
    // On the main thread the procedure runs at once; queuing it and waiting would block the only
    // thread that drains the queue.
    if (IsMainThread()) {
        AProc();
        return;
    }
    auto entry = std::make_shared<TEntry>();
    entry->Proc = std::move(AProc);
    entry->Synchronous = true;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FQueue.push_back(entry);
    }
    Signal();
    std::exception_ptr error;  // taken out under the lock: the exception then lives on this thread only
    {
        std::unique_lock<std::mutex> lock(FLock);
        // RunPosted sets Done under FLock before notifying, so the predicate catches a notify sent
        // before this wait began as well as spurious wakeups.
        FEntryDone.wait(lock, [&] { return entry->Done; });
        error = std::move(entry->Error);
    }
    if (error) std::rethrow_exception(error);
}

void TApplication::Queue(TThreadProcedure AProc, const void* AOwner) {
    if (!AProc) return;
    auto entry = std::make_shared<TEntry>();
    entry->Proc = std::move(AProc);
    entry->Owner = AOwner;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FQueue.push_back(std::move(entry));
    }
    Signal();
}

void TApplication::RemoveQueuedEvents(const void* AOwner) {
    // Because it is declared before the guard, this deque is destroyed after the unlock.
    std::deque<std::shared_ptr<TEntry>> dropped;  // destroyed outside the lock: captures may log or post
    std::lock_guard<std::mutex> guard(FLock);
    // Only asynchronous entries of this owner are dropped; synchronous ones stay even with a
    // matching owner because a thread is blocked on them, and stable_partition keeps the order of
    // the rest.
    auto keep = std::stable_partition(FQueue.begin(), FQueue.end(), [&](const std::shared_ptr<TEntry>& e) {
        return e->Synchronous || e->Owner != AOwner;
    });
    dropped.assign(std::make_move_iterator(keep), std::make_move_iterator(FQueue.end()));
    FQueue.erase(keep, FQueue.end());
}

bool TApplication::RunPosted() {
    size_t budget;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // The budget is the queue length on entry, so work posted by the procedures waits for the
        // next call; e.g. 3 entries that each queue one more run 3 procedures and leave 3.
        budget = FQueue.size();
    }
    bool ran = false;
    while (budget-- > 0) {
        std::shared_ptr<TEntry> entry;
        {
            std::lock_guard<std::mutex> guard(FLock);
            // The queue may have shrunk since the budget was taken, for instance through
            // RemoveQueuedEvents called from a procedure.
            if (FQueue.empty()) break;
            entry = std::move(FQueue.front());
            FQueue.pop_front();
        }
        ran = true;
        std::exception_ptr error;
        try {
            entry->Proc();
        } catch (...) {
            error = std::current_exception();
        }
        // A synchronous entry's exception goes back to the waiting thread instead of the exception
        // handler.
        if (entry->Synchronous) {
            {
                std::lock_guard<std::mutex> guard(FLock);
                entry->Error = std::move(error);
                entry->Done = true;
            }
            FEntryDone.notify_all();
        } else {
            // The procedure and its captures are released before the exception handler runs.
            entry->Proc = nullptr;
            if (error) HandleException(error);
        }
    }
    return ran;
}

bool TApplication::RunDueTimers() {
    // The list is kept from call to call; a handler that runs the timers again gets a list of its own.
    std::vector<TTimerId> due = std::move(FDueTimers);
    // A moved-from vector is only valid but unspecified, so it is cleared before reuse.
    due.clear();
    const auto now = TClock::now();
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Due IDs are collected under the lock, and each one is looked up again before it runs,
        // because a handler may remove or add timers.
        for (const auto& [id, timer] : FTimers)
            if (timer.Due <= now) due.push_back(id);
    }
    bool ran = false;
    for (TTimerId id : due) {
        std::shared_ptr<std::function<void()>> handler;
        {
            std::lock_guard<std::mutex> guard(FLock);
            auto it = FTimers.find(id);
            if (it == FTimers.end()) continue;  // removed by an earlier handler
            TTimerEntry& timer = it->second;
            const auto period = std::chrono::milliseconds(timer.IntervalMs);
            timer.Due += period;
            // E.g. interval 100 ms, Due 1000, now 1350: Due becomes 1100, still not after now, so
            // it is reset to 1450 and the handler runs once instead of four times.
            if (timer.Due <= now) timer.Due = now + period;  // skip missed periods instead of bursting
            // The handler is copied through its shared_ptr, so RemoveTimer from inside it cannot
            // destroy the function while it runs.
            handler = timer.Handler;
        }
        ran = true;
        try {
            (*handler)();
        } catch (...) {
            HandleException(std::current_exception());
        }
    }
    FDueTimers = std::move(due);
    return ran;
}

bool TApplication::ProcessMessages() {
    RequireMainThread("ProcessMessages");
    // Both results are taken before combining, so timers run even when posted work ran.
    const bool posted = RunPosted();
    const bool timers = RunDueTimers();
    return posted || timers;
}

bool TApplication::CheckSynchronize() {
    RequireMainThread("CheckSynchronize");
    return RunPosted();
}

bool TApplication::WaitForWork(double ATimeout) {
    RequireMainThread("WaitForWork");
    // NaN and negatives give 0 and +infinity gives 3600; e.g. 5000 becomes 3600, and NaN becomes 0
    // because NaN > 0 is false.
    double timeout = std::isfinite(ATimeout) ? std::clamp(ATimeout, 0.0, 3600.0) : (ATimeout > 0 ? 3600.0 : 0.0);
    // A pending timer shortens the wait to its due time, which is 0 when it is overdue.
    if (auto due = NextTimerDue()) timeout = std::min(timeout, *due);
    const auto deadline =
        TClock::now() + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(timeout));
    std::unique_lock<std::mutex> lock(FLock);
    // The result is the predicate's value: true means work or a wake arrived, and false means the
    // deadline passed; the flag is then reset so one Signal wakes one wait.
    const bool woken = FWorkPosted.wait_until(lock, deadline, [&] { return !FQueue.empty() || FWakeRequested; });
    FWakeRequested = false;
    return woken;
}

void TApplication::WaitUntil(const std::function<bool()>& ADone) {
    RequireMainThread("WaitUntil");
    for (;;) {
        // Posted work runs before each check, so ADone may depend on work that other threads
        // queue.
        RunPosted();
        std::unique_lock<std::mutex> lock(FLock);
        // ADone is called with FLock held, so it must not take FLock itself, as Terminated()
        // would.
        if (ADone()) return;
        // The time-out only guards against a done signal sent without notifying; WakeUp normally ends the wait.
        FWorkPosted.wait_for(lock, std::chrono::milliseconds(50), [&] { return !FQueue.empty() || ADone(); });
        // The method returns only when ADone holds and the queue is empty; otherwise the loop
        // drains the queue again.
        if (ADone() && FQueue.empty()) return;
    }
}

void TApplication::WakeUp() {
    Signal();
}

void TApplication::SetWakeUpHandler(std::function<void()> AHandler) {
    std::lock_guard<std::mutex> guard(FWakeUpLock);
    FWakeUpHandler = std::move(AHandler);
}

TTimerId TApplication::AddTimer(int AIntervalMs, std::function<void()> AHandler) {
    if (AIntervalMs < 1) throw EArgumentOutOfRangeException("Timer interval must be at least 1 ms");
    if (!AHandler) throw EArgumentException("Timer handler is not assigned");
    TTimerId id;
    {
        std::lock_guard<std::mutex> guard(FLock);
        id = FNextTimerId++;
        // The first run comes one interval after adding, not at once.
        FTimers[id] = TTimerEntry{AIntervalMs, TClock::now() + std::chrono::milliseconds(AIntervalMs),
                                  std::make_shared<std::function<void()>>(std::move(AHandler))};
    }
    Signal();  // a waiting loop must shorten its wait to the new timer
    return id;
}

bool TApplication::RemoveTimer(TTimerId AId) {
    std::shared_ptr<std::function<void()>> handler;  // released outside the lock
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FTimers.find(AId);
    if (it == FTimers.end()) return false;
    // The handler is moved into a local declared before the guard, so it is destroyed after the
    // unlock.
    handler = std::move(it->second.Handler);
    FTimers.erase(it);
    return true;
}

std::optional<double> TApplication::NextTimerDue() const {
    std::lock_guard<std::mutex> guard(FLock);
    if (FTimers.empty()) return std::nullopt;
    auto earliest = TClock::time_point::max();
    for (const auto& [id, timer] : FTimers) earliest = std::min(earliest, timer.Due);
    const double seconds = std::chrono::duration<double>(earliest - TClock::now()).count();
    // The result is the seconds until the earliest timer, floored at 0; e.g. a timer due in 250 ms
    // gives 0.25.
    return std::max(seconds, 0.0);
}

double TApplication::GetTick() const {
    return std::chrono::duration<double>(TClock::now().time_since_epoch()).count();
}

void TApplication::Terminate() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        // The flag is set under the lock and then signalled, so a waiting loop wakes up and sees
        // it.
        FTerminated = true;
    }
    Signal();
}

bool TApplication::Terminated() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FTerminated;
}

void TApplication::SetOnException(std::function<void(std::exception_ptr)> AHandler) {
    std::lock_guard<std::mutex> guard(FLock);
    FOnException = std::move(AHandler);
}

void TApplication::HandleException(std::exception_ptr AError) {
    if (!AError) return;
    std::function<void(std::exception_ptr)> handler;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // The handler is copied under the lock and called outside it, so it may call
        // SetOnException; without a handler the exception is only logged.
        handler = FOnException;
    }
    if (handler) {
        handler(AError);
        return;
    }
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        DebugLogF("<ERROR> Unhandled exception: %s", e.what());
    } catch (...) {
        DebugLog("<ERROR> Unhandled exception of an unknown type");
    }
}

TApplication& Application() {
    // The local static is built once on first call, and its constructor records that calling
    // thread as the main thread until Initialize runs.
    static TApplication application;
    return application;
}
