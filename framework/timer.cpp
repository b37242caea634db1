/*
 * Provides the timer service indirection, a stopwatch and the TTimer component. The service slot
 * is process-wide and atomic; it starts at a service backed by the application's timers and can be
 * swapped or set to null. TStopwatch counts Frequency ticks per second, taken from the steady
 * clock or from an attached clock's tick read as seconds. TTimer rebuilds its registration on each
 * change of interval, enabled state or handler: UpdateTimer first kills the old timer and creates
 * a new one only when all conditions allow, remembering the service that made it.
 */
#include "framework/timer.h"

#include <atomic>
#include <chrono>
#include <cmath>

#include "framework/exceptions.h"

namespace {

class TApplicationTimerService final : public TTimerService {
public:
    double GetTick() const override { return Application().GetTick(); }
    TTimerId CreateTimer(int AIntervalMs, std::function<void()> AHandler) override {
        return Application().AddTimer(AIntervalMs, std::move(AHandler));
    }
    bool DestroyTimer(TTimerId AId) override { return Application().RemoveTimer(AId); }
};

std::atomic<TTimerService*>& ServiceSlot() {
    // A function-local static, so the slot is initialised on first use whatever the order of
    // static initialisation across files.
    static std::atomic<TTimerService*> slot{&DefaultTimerService()};
    return slot;
}

}  // namespace

TTimerService::~TTimerService() = default;

TTimerService& DefaultTimerService() {
    static TApplicationTimerService service;
    return service;
}

TTimerService* GetTimerService() {
    return ServiceSlot().load();
}

TTimerService* SetTimerService(TTimerService* AService) {
    // Returns the previous service; existing timers keep the service that created them, because
    // TTimer stores it.
    return ServiceSlot().exchange(AService);
}

// ---- TStopwatch

TStopwatch TStopwatch::StartNew() {
    TStopwatch watch;
    watch.Start();
    return watch;
}

int64_t TStopwatch::GetTimeStamp() {
    using TTicks = std::chrono::duration<int64_t, std::ratio<1, Frequency>>;
    return std::chrono::duration_cast<TTicks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t TStopwatch::Now() const {
    // The clock's tick is scaled to Frequency ticks and rounded: if Frequency were 1000, a tick of
    // 1.5 would give 1500.
    return FClock != nullptr ? std::llround(FClock->GetTick() * Frequency) : GetTimeStamp();
}

void TStopwatch::Start() {
    if (FRunning) return;
    FStartTimeStamp = Now();
    FRunning = true;
}

void TStopwatch::Stop() {
    if (!FRunning) return;
    // Elapsed time adds up over Start and Stop pairs; only Reset brings it back to zero.
    FElapsed += Now() - FStartTimeStamp;
    FRunning = false;
}

void TStopwatch::Reset() {
    FElapsed = 0;
    // Reset also stops the watch, so Start must be called again to measure.
    FRunning = false;
}

int64_t TStopwatch::ElapsedTicks() const {
    return FRunning ? FElapsed + (Now() - FStartTimeStamp) : FElapsed;
}

// ---- TTimer

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() {
    KillTimer();
}

void TTimer::SetInterval(int AValue) {
    // A negative interval is stored as 0, which keeps UpdateTimer from creating a timer.
    if (AValue < 0) AValue = 0;
    if (AValue == FInterval) return;
    FInterval = AValue;
    UpdateTimer();
}

void TTimer::SetEnabled(bool AValue) {
    if (AValue == FEnabled) return;
    FEnabled = AValue;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent AValue) {
    FOnTimer = std::move(AValue);
    UpdateTimer();
}

void TTimer::Loaded() {
    TComponent::Loaded();
    UpdateTimer();
}

void TTimer::BeforeDestruction() {
    // Unregistered before the component teardown so no tick reaches a timer being destroyed.
    KillTimer();
    TComponent::BeforeDestruction();
}

void TTimer::DoOnTimer() {
    // A copy: the handler may replace OnTimer or free this timer while it runs.
    TNotifyEvent handler = FOnTimer;
    if (handler) handler(this);
}

void TTimer::KillTimer() {
    if (FTimerId == 0) return;
    // Destroyed through the service that created it, which may no longer be the current one after
    // SetTimerService.
    FService->DestroyTimer(FTimerId);
    FTimerId = 0;
    FService = nullptr;
}

void TTimer::UpdateTimer() {
    KillTimer();
    // No timer while loading or destroying; Loaded calls UpdateTimer again once loading has ended.
    if (!FEnabled || FInterval <= 0 || !FOnTimer || IsLoading() || IsDestroying()) return;
    TTimerService* service = GetTimerService();
    // Reached when the service slot has been set to null.
    if (!service) throw EUnsupportedPlatformService("TTimerService");
    // The handler captures this; KillTimer in BeforeDestruction and the destructor unregisters it
    // before the object goes away.
    FTimerId = service->CreateTimer(FInterval, [this] { DoOnTimer(); });
    FService = service;
}
