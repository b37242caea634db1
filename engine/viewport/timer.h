// The frame timer: a thread that polls a stopwatch and hands one tick per interval to the UI thread, and measures
// the ticks per second it delivers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/thread.h"
#include "framework/timer.h"

enum class TQuillonTimerMode { Synchronized = 0, Enqueued = 1 };

using TOnTimerEvent = std::function<void(TObject* ASender)>;

class TQuillonTimer : public TThread {
public:
    // Interval 1000, suspended until activated, priority one step above normal.
    TQuillonTimer();
    // Terminates, resumes and waits for Execute to end; a tick in progress finishes first, which in Synchronized
    // mode needs the UI thread (the wait serves it when the timer is destroyed there).
    ~TQuillonTimer() override;

    TQuillonTimerMode GetMode() const { return FMode.load(); }
    void SetMode(TQuillonTimerMode AValue);
    int GetInterval() const { return FInterval.load(); }
    // Milliseconds; negative values are taken as 0 (a tick every round).
    void SetInterval(int AValue);
    TOnTimerEvent GetOnTimer() const;
    void SetOnTimer(TOnTimerEvent AValue);

    // Started and not suspended.
    bool GetActive() const;
    // The first activation starts the thread; deactivation suspends it between two rounds.
    void SetActive(bool AValue);
    // Ticks per second of the last one-second window that had a tick; 0 before the first.
    float GetFPS() const { return FLastFPS.load(std::memory_order_relaxed); }

protected:
    void Execute() override;

private:
    void HandOver();

    // The timer's monitor, re-entrant as a monitor is: a handler may set the timer's properties.
    mutable std::recursive_mutex FLock;
    std::atomic<TQuillonTimerMode> FMode{TQuillonTimerMode::Synchronized};
    std::atomic<int> FInterval{1000};
    TStopwatch FCadencer;
    int64_t FFrameCount = 0;
    std::atomic<float> FLastFPS{0.0f};
    // Immutable once made: the UI thread takes a reference under the lock and calls it outside, so replacing the
    // handler while it runs is safe. The timer thread only reads FHasOnTimer.
    std::shared_ptr<const TOnTimerEvent> FOnTimer;
    std::atomic<bool> FHasOnTimer{false};
};
