// Time: the platform timer service (monotonic clock and UI-thread timers), the stopwatch and the TTimer component.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/application.h"
#include "framework/component.h"

// The platform's timer service. The default one is the application's clock and timer list.
class TTimerService {
public:
    virtual ~TTimerService();
    // Monotonic clock in seconds.
    virtual double GetTick() const = 0;
    // A UI-thread timer calling AHandler every AIntervalMs (>= 1) milliseconds; returns its id.
    virtual TTimerId CreateTimer(int AIntervalMs, std::function<void()> AHandler) = 0;
    virtual bool DestroyTimer(TTimerId AId) = 0;
    // A frame loop's mark that a frame's rendering begins. A simulated clock lets the rendering take the frame's
    // step, so what a frame measures of itself is simulated time; a real clock has nothing to do.
    virtual void FrameRenderingBegins() {}
};

TTimerService& DefaultTimerService();
// The service in force: the default unless a host or a test replaced it; null when the platform offers none.
TTimerService* GetTimerService();
// Replaces the service in force (null removes it) and returns the previous one. The caller keeps ownership.
TTimerService* SetTimerService(TTimerService* AService);

// Measures elapsed time on the monotonic clock in ticks of 100 ns. A new stopwatch is stopped at zero.
class TStopwatch {
public:
    static constexpr int64_t Frequency = 10'000'000;
    static constexpr bool IsHighResolution = true;

    TStopwatch() = default;
    // Measures on AClock's tick instead, which may be a simulated clock; the service must outlive the stopwatch.
    explicit TStopwatch(const TTimerService* AClock) : FClock(AClock) {}

    static TStopwatch Create() { return TStopwatch(); }
    static TStopwatch StartNew();
    // The monotonic clock in ticks.
    static int64_t GetTimeStamp();

    void Start();
    void Stop();
    // Stops and clears the elapsed time.
    void Reset();
    bool IsRunning() const { return FRunning; }
    int64_t ElapsedTicks() const;
    int64_t ElapsedMilliseconds() const { return ElapsedTicks() / (Frequency / 1000); }

private:
    int64_t Now() const;

    const TTimerService* FClock = nullptr;
    int64_t FElapsed = 0;
    int64_t FStartTimeStamp = 0;
    bool FRunning = false;
};

// A component calling OnTimer on the UI thread every Interval milliseconds while Enabled. It runs only with an
// Interval above 0 and a handler, and not while its owner is loading (it starts in Loaded).
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;

    int GetInterval() const { return FInterval; }
    // Negative values are taken as 0 (stopped).
    void SetInterval(int AValue);
    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool AValue);
    const TNotifyEvent& GetOnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent AValue);
    // Whether a platform timer is currently running for this component.
    bool IsRunning() const { return FTimerId != 0; }

protected:
    void Loaded() override;
    void BeforeDestruction() override;
    // Called on each tick; calls OnTimer with this component as sender.
    virtual void DoOnTimer();

private:
    void UpdateTimer();
    void KillTimer();

    int FInterval = 1000;
    bool FEnabled = true;
    TNotifyEvent FOnTimer;
    TTimerId FTimerId = 0;
    TTimerService* FService = nullptr;  // the service that made FTimerId
};
