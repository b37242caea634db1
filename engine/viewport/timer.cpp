#include "engine/viewport/timer.h"

#include <algorithm>
#include <chrono>
#include <thread>

TQuillonTimer::TQuillonTimer() : TThread(true) {
    SetPriority(tpHigher);
}

TQuillonTimer::~TQuillonTimer() {
    TerminateAndWait();
}

void TQuillonTimer::SetMode(TQuillonTimerMode AValue) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FMode = AValue;
}

void TQuillonTimer::SetInterval(int AValue) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FInterval = AValue < 0 ? 0 : AValue;
}

TOnTimerEvent TQuillonTimer::GetOnTimer() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FOnTimer ? *FOnTimer : TOnTimerEvent();
}

void TQuillonTimer::SetOnTimer(TOnTimerEvent AValue) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FHasOnTimer = static_cast<bool>(AValue);
    FOnTimer = AValue ? std::make_shared<const TOnTimerEvent>(std::move(AValue)) : nullptr;
}

bool TQuillonTimer::GetActive() const {
    return GetStarted() && !GetSuspended();
}

void TQuillonTimer::SetActive(bool AValue) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    SetSuspended(!AValue);
}

void TQuillonTimer::HandOver() {
    std::shared_ptr<const TOnTimerEvent> handler;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        handler = FOnTimer;
    }
    if (!handler) return;
    // A failing frame is reported like any other UI-thread failure; the frame loop goes on.
    try {
        (*handler)(this);
    } catch (...) {
        Application().HandleException(std::current_exception());
    }
}

void TQuillonTimer::Execute() {
    const TThreadProcedure handOver = [this] { HandOver(); };
    using TClock = std::chrono::steady_clock;

    FFrameCount = 0;
    FCadencer.Reset();
    FCadencer.Start();
    TClock::time_point windowStart = TClock::now();
    while (!Terminated()) {
        if (FCadencer.ElapsedMilliseconds() >= FInterval.load(std::memory_order_relaxed)) {
            ++FFrameCount;
            // Restarted before the hand-over: the UI thread's frame time counts toward the next interval.
            FCadencer.Reset();
            FCadencer.Start();
            if (FHasOnTimer.load()) {
                if (FMode.load() == TQuillonTimerMode::Synchronized)
                    Synchronize(handOver);
                else
                    Queue(handOver);
            }
        }
        const auto now = TClock::now();
        const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart).count();
        if (elapsed >= 1000) {
            if (FFrameCount > 0) FLastFPS.store(float(double(FFrameCount) / (double(elapsed) / 1000.0)));
            FFrameCount = 0;
            windowStart = now;
        }
        // While the next tick is more than a few milliseconds away the thread sleeps in short steps, leaving the
        // core to the frame's rendering (on two cores a thread that only polls takes a third of the processor from
        // a software rasterizer); the last stretch is polled, as precise as polling all along. Short steps keep
        // suspension and termination as prompt as before.
        const int64_t remaining = FInterval.load(std::memory_order_relaxed) - FCadencer.ElapsedMilliseconds();
        if (remaining > 3) std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(remaining - 3, 4)));
        Yield();
    }
}
