#include "engine/viewport/viewport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/context/opengl_registration.h"
#include "framework/bitmap.h"
#include "framework/canvas.h"
#include "framework/exceptions.h"
#include "framework/form.h"
#include "framework/log.h"
#include "lib/utils/math.h"

namespace {

// Components the viewport makes for itself carry this tag, so that they are never taken for the scene's own.
constexpr intptr_t DesignTag = 0xFFFE;

TComponent* RequireOwner(TComponent* AOwner) {
    if (AOwner == nullptr) throw Exception("owner component not set");
    return AOwner;
}

// A number with thousands separators and two decimals.
std::string FormatNumber(double AValue) {
    char digits[64];
    std::snprintf(digits, sizeof(digits), "%.2f", AValue);
    const std::string_view text(digits);
    const size_t sign = (text[0] == '-') ? 1 : 0;
    const size_t point = std::min(text.find('.'), text.size());
    std::string result(text.substr(0, sign));
    for (size_t i = sign; i < point; ++i) {
        if (i > sign && (point - i) % 3 == 0) result += ',';
        result += text[i];
    }
    result += text.substr(point);
    return result;
}

TRefreshRateQuery GRefreshRateQuery = nullptr;

}  // namespace

TRenderingDiagnostics TRenderingDiagnostics::Create(bool AEnabled) {
    TRenderingDiagnostics Result;
    Result.Enabled = AEnabled;
    Result.AverageFrameTimeClip = 30;
    Result.AverageDrawCycleClip = 1000;
    return Result;
}

void SetDisplayRefreshRateQuery(TRefreshRateQuery AQuery) {
    GRefreshRateQuery = AQuery;
}

int QueryDisplayRefreshRate() {
    if (GRefreshRateQuery == nullptr) return 0;
    const int rate = GRefreshRateQuery();
    return rate > 0 ? rate : 0;
}

TQuillonViewport::TQuillonViewport(TComponent* AOwner) : TControl(RequireOwner(AOwner)) {
    // Every 3D context the framework makes from now on is the engine's OpenGL context (logged, never raised).
    RegisterDefaultOpenGLContextClass();
    FTimerService = GetTimerService();
    if (FTimerService == nullptr) throw EUnsupportedPlatformService("TTimerService");

    FDiagnostics = TRenderingDiagnostics::Create(false);
    FMultisample = TMultisample::TwoSamples;
    FFill = 0xFF000000;
    FFog = TQuillonFogSettings::Create(false, FOG_MODE_LINEAR, 0.001f, 100, 500);
    FSaturation = TPoint3D{0, 1.5f, 0};
    FEmissiveBlur = 0;
    FSceneBounds = TBoundingBox{0, 0, 0, 128, 128, 128};
    FUsingDesignCamera = true;
    FFrustumCulling = true;
    FUpdateFrustum = true;
    FGlobalIllumDetail = 0;
    FGlobalIllumSoftness = 1.0f;
    FShadowStrength = 0.4f;
    FReflectionStrength = 0;
    FXAASteps = 1;
    FNearPlane = 0.1f;
    FFarPlane = 10000.0f;
    SetSize(100, 100);

    // The design camera rig: the pose objects drive the rig, the camera rides on it looking at its centre.
    FDesignPosition = std::make_unique<TPosition3D>();
    FDesignRotationAngle = std::make_unique<TPosition3D>();
    FDesignCameraX = new TDummy(this);
    FDesignCameraX->SetName("DesignCameraTarget");
    FDesignCameraX->SetTag(DesignTag);
    FDesignCameraX->SetLocked(true);
    FDesignCameraX->SetParent(this);
    FDesignCamera = new TCamera(this);
    FDesignCamera->SetName("DesignCamera");
    FDesignCamera->SetTag(DesignTag);
    FDesignCamera->SetLocked(true);
    FDesignCamera->SetParent(FDesignCameraX);
    FDesignCamera->SetPosition(TPoint3D{0, -5, -20});
    FDesignCamera->SetTarget(FDesignCameraX);
    FDesignPosition->OnChange = [this](TObject*) {
        if (FDesignCameraX != nullptr) FDesignCameraX->SetPosition(FDesignPosition->GetPoint());
    };
    FDesignRotationAngle->OnChange = [this](TObject*) {
        if (FDesignCameraX != nullptr) FDesignCameraX->SetRotationAngle(FDesignRotationAngle->GetPoint());
    };

    FScaleChangedId = TMessageManager::DefaultManager().SubscribeToMessage<TScaleChangedMessage>(
        [this](TObject*, const TMessageBase& AMessage) {
            const auto& message = static_cast<const TScaleChangedMessage&>(AMessage);
            if (message.GetValue() == GetForm()) HandleScaleChanged();
        });

    SetAlign(TAlignLayout::Client);
    if (auto* parent = dynamic_cast<TFmxObject*>(AOwner)) SetParent(parent);

    SetColor(0xFF000000);
    FUseFixedFrameRate = true;
    SetFixedFrameRate(60);

    FFixedInterval = std::make_unique<TQuillonTimer>();
    FFixedInterval->SetInterval(FFrameRateStep);
    FFixedInterval->SetOnTimer([this](TObject* ASender) { FixedFrameTick(ASender); });

    FDiagnostics.DisplayRefreshRate = QueryDisplayRefreshRate();
    Invalidate();
}

void TQuillonViewport::BeforeDestruction() {
    // The timer goes first, before the children: a tick waiting to be handed over must not reach a viewport that is
    // half gone.
    FFixedInterval.reset();
    TControl::BeforeDestruction();
}

TQuillonViewport::~TQuillonViewport() {
    FFixedInterval.reset();
    TMessageManager::DefaultManager().Unsubscribe<TScaleChangedMessage>(FScaleChangedId);
    delete FDesignCamera;
    delete FDesignCameraX;
    DeleteChildren();
    FBitmap.reset();
    FLights.clear();
}

// --- stored properties -------------------------------------------------------------------------------------------

void TQuillonViewport::SetRendererType(TRendererType AValue) {
    FRendererType = AValue;
    CreateRenderer();
}

void TQuillonViewport::CreateRenderer() {
    switch (FRendererType) {
        case TRendererType::ForwardRenderer:
        case TRendererType::LegacyRenderer:
            // The renderers arrive with the rendering layer; the settings they will receive are already stored.
            break;
        default:
            throw Exception("unsupported renderer type set");
    }
}

void TQuillonViewport::SetUseFixedFrameRate(bool AValue) {
    FUseFixedFrameRate = AValue;
    if (FFixedInterval && !IsDesigning()) FFixedInterval->SetActive(AValue);
}

void TQuillonViewport::SetFixedFrameRate(int AValue) {
    // A rate below 1 would make the step 1000 div 0.
    FFixedFrameRate = std::max(AValue, 1);
    UpdateFrameRateStep();
}

void TQuillonViewport::SetVSync(bool AValue) {
    FVSync = AValue;
    UpdateFrameRateStep();
}

void TQuillonViewport::UpdateFrameRateStep() {
    int rate = FFixedFrameRate;
    if (!IsDesigning() && FVSync) rate = std::min(rate, FDiagnostics.DisplayRefreshRate);
    FFrameRateStep = rate > 0 ? 1000 / rate : 1000 / FFixedFrameRate;
    if (FFixedInterval) FFixedInterval->SetInterval(FFrameRateStep);
}

void TQuillonViewport::SetHighRes(bool AValue) {
    FHighRes = AValue;
    ForceUpdateEffects();
}

void TQuillonViewport::SetNearPlane(float AValue) {
    FNearPlane = AValue;
    UpdateRenderSettings();
}

void TQuillonViewport::SetFarPlane(float AValue) {
    FFarPlane = AValue;
    UpdateRenderSettings();
}

// --- fog ---------------------------------------------------------------------------------------------------------

bool TQuillonViewport::GetFog() const {
    return FFog.Enabled;
}

void TQuillonViewport::SetFog(bool AValue) {
    FFog.Enabled = AValue;
    UpdateRenderSettings();
}

uint8_t TQuillonViewport::GetFogMode() const {
    return FFog.Mode;
}

void TQuillonViewport::SetFogMode(uint8_t AValue) {
    FFog.Mode = AValue;
    UpdateRenderSettings();
}

float TQuillonViewport::GetFogDensity() const {
    return FFog.Density;
}

void TQuillonViewport::SetFogDensity(float AValue) {
    FFog.Density = AValue;
    UpdateRenderSettings();
}

float TQuillonViewport::GetFogStart() const {
    return FFog.FogStart;
}

void TQuillonViewport::SetFogStart(float AValue) {
    FFog.FogStart = AValue;
    UpdateRenderSettings();
}

float TQuillonViewport::GetFogEnd() const {
    return FFog.FogEnd;
}

void TQuillonViewport::SetFogEnd(float AValue) {
    FFog.FogEnd = AValue;
    UpdateRenderSettings();
}

TAlphaColor TQuillonViewport::GetFogColor() const {
    return FFog.Color.ToAlphaColor();
}

void TQuillonViewport::SetFogColor(TAlphaColor AValue) {
    FFog.Color = TAlphaColorF::Create(AValue);
    UpdateRenderSettings();
}

TAlphaColorF TQuillonViewport::GetFogColorF() const {
    return FFog.Color;
}

void TQuillonViewport::SetFogColorF(const TAlphaColorF& AValue) {
    FFog.Color = AValue;
    UpdateRenderSettings();
}

void TQuillonViewport::UpdateRenderSettings() {
    // Contexts receive the clip planes and the fog record here once the rendering layer provides them.
}

// --- composite settings ------------------------------------------------------------------------------------------

void TQuillonViewport::SetSaturation(const TPoint3D& AValue) {
    FSaturation = AValue;
}

float TQuillonViewport::GetSaturation(int AIndex) const {
    if (AIndex < 0 || AIndex > 2) throw EArgumentOutOfRangeException("saturation index out of range");
    return FSaturation[AIndex];
}

void TQuillonViewport::SetSaturation(int AIndex, float AValue) {
    if (AIndex < 0 || AIndex > 2) throw EArgumentOutOfRangeException("saturation index out of range");
    TPoint3D value = FSaturation;
    value[AIndex] = AValue;
    SetSaturation(value);
}

void TQuillonViewport::SetEmissiveBlur(int AValue) {
    FEmissiveBlur = ClampValue(AValue, 0, 15);
}

void TQuillonViewport::SetGlobalIllumDetail(int AValue) {
    FGlobalIllumDetail = AValue;
}

void TQuillonViewport::SetGlobalIllumSoftness(float AValue) {
    FGlobalIllumSoftness = ClampValue(AValue, 0.0f, 5.0f);
}

void TQuillonViewport::SetShadowStrength(float AValue) {
    FShadowStrength = ClampValue(AValue, 0.0f, 10.0f);
}

void TQuillonViewport::SetReflectionStrength(float AValue) {
    FReflectionStrength = ClampValue(AValue, 0.0f, 10.0f);
}

void TQuillonViewport::SetFXAA(int AValue) {
    FXAASteps = ClampValue(AValue, 0, 8);
}

void TQuillonViewport::SetColor(TAlphaColor AValue) {
    FFill = AValue;
    Repaint();
}

void TQuillonViewport::SetUsingDesignCamera(bool AValue) {
    if (FUsingDesignCamera == AValue) return;
    FUsingDesignCamera = AValue;
    RequestRender();
}

// --- the 3D viewport interface -----------------------------------------------------------------------------------

double TQuillonViewport::GetFPS() const {
    if (FUseFixedFrameRate && FFixedInterval) return FFixedInterval->GetFPS();
    return FFPS;
}

float TQuillonViewport::GetViewportScale() {
    TForm* form = GetForm();
    return (FHighRes && form != nullptr) ? form->GetScale() : 1.0f;
}

int TQuillonViewport::GetLightCount() {
    return static_cast<int>(FLights.size());
}

TLight* TQuillonViewport::GetLight(int AIndex) {
    if (AIndex < 0 || AIndex >= GetLightCount()) throw EArgumentOutOfRangeException("light index out of range");
    return FLights[AIndex];
}

TCamera* TQuillonViewport::GetCurrentCamera() {
    if (FCamera == nullptr || FUsingDesignCamera || IsDesigning()) return FDesignCamera;
    return FCamera;
}

void TQuillonViewport::SetCamera(TCamera* ACamera) {
    if (ACamera == FCamera) return;
    if (FCamera != nullptr) FCamera->RemoveFreeNotification(this);
    FCamera = (ACamera == FDesignCamera) ? nullptr : ACamera;
    if (FCamera != nullptr) FCamera->FreeNotification(this);
    FUpdateFrustum = true;
    if (!FUsingDesignCamera && !IsDesigning()) RequestRender();
}

void TQuillonViewport::AddLight(TLight* ALight) {
    if (ALight != nullptr && std::find(FLights.begin(), FLights.end(), ALight) == FLights.end())
        FLights.push_back(ALight);
}

void TQuillonViewport::RemoveLight(TLight* ALight) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    std::erase(FLights, ALight);
}

void TQuillonViewport::RequestRender() {
    ResizeEffects();
    // While the frame timer runs, its next tick renders and repaints anyway; a paint now would only show the old
    // frame again.
    if (FUseFixedFrameRate && FFixedInterval && FFixedInterval->GetActive()) return;
    Repaint();
}

// --- update bracket, lock, repaint -------------------------------------------------------------------------------

void TQuillonViewport::BeginUpdate() {
    TControl::BeginUpdate();
}

void TQuillonViewport::EndUpdate() {
    TControl::EndUpdate();
    Invalidate();
}

void TQuillonViewport::EndUpdateWithoutInvalidate() {
    TControl::EndUpdate();
}

void TQuillonViewport::Lock() {
    FLock.lock();
}

void TQuillonViewport::Unlock() {
    FLock.unlock();
}

void TQuillonViewport::Invalidate() {
    if (!IsDestroying()) Repaint();
}

TRectF TQuillonViewport::GetUpdateRect() const {
    // A frame always covers the whole picture.
    if (FUseFixedFrameRate) return GetAbsoluteRect();
    return TControl::GetUpdateRect();
}

void TQuillonViewport::UpdateDisplayRefreshRate() {
    FDiagnostics.DisplayRefreshRate = QueryDisplayRefreshRate();
}

void TQuillonViewport::ForceUpdateEffects() {
    Resize();
}

void TQuillonViewport::HandleScaleChanged() {
    Resize();
}

void TQuillonViewport::ResizeEffects() {}

void TQuillonViewport::RebuildRenderingList() {
    // The flat rendering list is built by the rendering layer; nothing is cached here yet.
}

void TQuillonViewport::Resize() {
    TControl::Resize();
    const float scale = GetViewportScale();
    const int width = static_cast<int>(std::lround(GetWidth() * scale));
    const int height = static_cast<int>(std::lround(GetHeight() * scale));
    if (width < 1 || height < 1) {
        DebugLogF("ERROR: Illegal viewport resize(%d, %d)", width, height);
        return;
    }
    ResizeEffects();
    Invalidate();
}

// --- the object tree ---------------------------------------------------------------------------------------------

void TQuillonViewport::Notification(TComponent* AComponent, TOperation AOperation) {
    TControl::Notification(AComponent, AOperation);
    if (AOperation != opRemove) return;
    if (AComponent == FCamera) FCamera = nullptr;
    // The design rig and camera are children too: they may go with the other children first.
    if (AComponent == FDesignCamera) FDesignCamera = nullptr;
    if (AComponent == FDesignCameraX) FDesignCameraX = nullptr;
}

void TQuillonViewport::DoAddObject(TFmxObject* AObject) {
    TControl::DoAddObject(AObject);
    if (auto* control = dynamic_cast<TControl3D*>(AObject)) {
        control->SetNewViewport(this);
        RebuildRenderingList();
        if (IsDesigning()) {
            auto* camera = dynamic_cast<TCamera*>(control);
            if (camera != nullptr && camera->GetTag() != DesignTag) SetCamera(camera);
        }
    }
}

void TQuillonViewport::DoRemoveObject(TFmxObject* AObject) {
    TControl::DoRemoveObject(AObject);
    if (auto* control = dynamic_cast<TControl3D*>(AObject)) {
        control->SetNewViewport(nullptr);
        RebuildRenderingList();
        if (!IsDestroying()) Repaint();
    }
}

// --- frames ------------------------------------------------------------------------------------------------------

void TQuillonViewport::FixedFrameTick(TObject*) {
    if (IsDestroying() || !GetParentedVisible() || FFixedRendering.load() >= 1) return;
    if (FDiagnostics.Enabled) {
        FDiagnostics.FrameTimeWatch.Reset();
        FDiagnostics.FrameTimeWatch.Start();
    }
    Application().ProcessMessages();
    if (IsDestroying()) return;

    ++FFixedRendering;
    struct TFrameEnd {
        TQuillonViewport& Viewport;
        ~TFrameEnd() {
            --Viewport.FFixedRendering;
            Viewport.FrameStatistics();
        }
    } frameEnd{*this};

    if (FDrawing) return;
    FDrawing = true;
    try {
        RenderFrame();
    } catch (...) {
        FDrawing = false;
        throw;
    }
    FDrawing = false;
    // The finished frame reaches the screen with the form's next paint.
    Repaint();
}

void TQuillonViewport::RenderFrame() {
    if (FLockRendering) return;
    std::lock_guard<std::recursive_mutex> guard(FLock);
    const double t0 = FTimerService->GetTick();
    // Until a renderer exists a frame is the background colour, drawn when the viewport paints.
    ++FRenderedFrames;
    SampleThroughput(FTimerService->GetTick() - t0);
}

void TQuillonViewport::SampleThroughput(double ARenderSeconds) {
    FRenderTime += ARenderSeconds;
    FRenderCycles += 1;
    if (FRenderTime < 0.05) return;
    FFPS = FRenderCycles / FRenderTime;
    if (FDiagnostics.Enabled) {
        FDiagnostics.PaintingTime = FRenderTime;
        FDiagnostics.PaintingCycles = FRenderCycles;
        FDiagnostics.PaintingFPS = FFPS;
    }
    FRenderCycles = 0;
    FRenderTime = 0;
}

void TQuillonViewport::FrameStatistics() {
    if (!FDiagnostics.Enabled) return;
    TRenderingDiagnostics& d = FDiagnostics;
    d.TotalFrames += 1;
    d.MeasureFrameCount += 1;
    const int64_t ms = d.FrameTimeWatch.ElapsedMilliseconds();
    const int64_t ticks = d.FrameTimeWatch.ElapsedTicks();
    d.TotalFrameTimeInMS += ms;
    d.TotalFrameTimeInTicks += ticks;
    d.MeasureFrameTimeInMS += ms;
    d.MeasureFrameTicks += ticks;
    if (d.TotalFrames % d.AverageFrameTimeClip != 0) return;
    d.AverageFrameTime = static_cast<float>(d.MeasureFrameTimeInMS) / d.MeasureFrameCount;
    d.AverageFrameTicks = static_cast<float>(d.MeasureFrameTicks) / d.MeasureFrameCount;
    d.AverageFramesPerSecond = d.AverageFrameTime > 0 ? 1000.0f / d.AverageFrameTime : 0.0f;
    d.RenderPasses = 0;
    d.RenderListSize = 0;
    d.MeasureFrameCount = 0;
    d.MeasureFrameTimeInMS = 0;
    d.MeasureFrameTicks = 0;
}

void TQuillonViewport::Paint(TCanvas& ACanvas) {
    if (!GetParentedVisible()) return;
    if (FDrawing) return;
    if (FDiagnostics.Enabled) {
        FDiagnostics.DrawCycleWatch.Reset();
        FDiagnostics.DrawCycleWatch.Start();
    }
    if (FUseFixedFrameRate && !IsDesigning()) {
        // The first paint starts the frame loop.
        if (FFixedInterval && !FFixedInterval->GetActive()) FFixedInterval->SetActive(true);
        if (FFixedRendering.load() > 0) return;
        if (FFixedInterval && FFixedInterval->GetActive()) {
            DrawFrame(ACanvas);
            return;
        }
    }
    if (IsDesigning()) {
        TRectF rect = GetLocalRect();
        ACanvas.DrawDashRect(TRectF{rect.Left + 0.5f, rect.Top + 0.5f, rect.Right - 0.5f, rect.Bottom - 0.5f}, 1,
                             0xA0909090);
    } else if (FManualRendering && !FDoManualRender) {
        return;
    }
    if (FDrawing || FLockRendering) return;
    FDrawing = true;
    try {
        RenderFrame();
    } catch (...) {
        FDrawing = false;
        throw;
    }
    FDrawing = false;
    DrawFrame(ACanvas);
}

void TQuillonViewport::RenderManual() {
    FDoManualRender = true;
    try {
        Invalidate();
        if (TCanvas* canvas = GetCanvas(); canvas != nullptr && canvas->BeginScene()) {
            try {
                const TPointF saved = canvas->GetOffset();
                const TRectF rect = GetAbsoluteRect();
                canvas->SetOffset(TPointF{rect.Left, rect.Top});
                Paint(*canvas);
                canvas->SetOffset(saved);
            } catch (...) {
                canvas->EndScene();
                throw;
            }
            canvas->EndScene();
        }
    } catch (...) {
        FDoManualRender = false;
        throw;
    }
    FDoManualRender = false;
}

void TQuillonViewport::DrawFrame(TCanvas& ACanvas) {
    if (FBitmap && !FBitmap->IsEmpty()) {
        const TRectF source{0, 0, static_cast<float>(FBitmap->GetWidth()), static_cast<float>(FBitmap->GetHeight())};
        ACanvas.DrawBitmap(*FBitmap, source, GetLocalRect(), GetAbsoluteOpacity(), true);
    } else {
        ACanvas.FillRect(GetLocalRect(), GetAbsoluteOpacity(), FFill);
    }
    DrawDiagnostics(ACanvas);
}

void TQuillonViewport::DrawDiagnostics(TCanvas& ACanvas) {
    if (!FDiagnostics.Enabled) return;
    TRenderingDiagnostics& d = FDiagnostics;
    d.DrawCycles += 1;
    d.MeasureDrawCycles += 1;
    const int64_t ms = d.DrawCycleWatch.ElapsedMilliseconds();
    const int64_t ticks = d.DrawCycleWatch.ElapsedTicks();
    d.DrawCycleTimeInMS += ms;
    d.DrawCycleTimeInTicks += ticks;
    d.MeasureDrawCycleTimeInMS += ms;
    d.MeasureDrawCycleTicks += ticks;
    if (d.DrawCycles % d.AverageDrawCycleClip == 0) {
        d.AverageDrawCycleTime = static_cast<float>(d.MeasureDrawCycleTimeInMS) / d.MeasureDrawCycles;
        d.AverageDrawCycleTicks = static_cast<float>(d.MeasureDrawCycleTicks) / d.MeasureDrawCycles;
        d.MeasureDrawCycles = 0;
        d.MeasureDrawCycleTimeInMS = 0;
        d.MeasureDrawCycleTicks = 0;
    }

    const std::string rule(39, '-');
    auto i = [](int64_t AValue) { return std::to_string(AValue); };
    const std::string lines[] = {
        "TotalFrames: " + i(d.TotalFrames),
        "TotalFrameTimeInMS: " + i(d.TotalFrameTimeInMS),
        "TotalFrameTimeInTicks: " + i(d.TotalFrameTimeInTicks),
        rule,
        "MeasureFrameCount: " + i(d.MeasureFrameCount),
        "AverageFrameTime: " + FormatNumber(d.AverageFrameTime),
        "AverageFrameTicks: " + FormatNumber(d.AverageFrameTicks),
        "AverageFramesPerSecond: " + FormatNumber(d.AverageFramesPerSecond),
        rule,
        "MeasureDrawCycles: " + i(d.MeasureDrawCycles),
        "AverageDrawCycleTime: " + FormatNumber(d.AverageDrawCycleTime),
        "AverageDrawCycleTicks: " + FormatNumber(d.AverageDrawCycleTicks),
        rule,
        "DrawCalls: " + i(d.DrawCalls),
        "DrawInstances: " + i(d.DrawInstances),
        "TotalVertexCount: " + i(d.TotalVertexCount),
        "TotalIndexCount: " + i(d.TotalIndexCount),
        rule,
        "RenderPasses: " + i(d.RenderPasses),
        "RenderListSize: " + i(d.RenderListSize),
        "RenderedObjects: " + i(d.RenderedObjects),
        rule,
        "PaintingTime: " + FormatNumber(d.PaintingTime),
        "PaintingCycles: " + i(d.PaintingCycles),
        "PaintingFPS: " + FormatNumber(d.PaintingFPS),
        "DisplayRefreshRate: " + i(d.DisplayRefreshRate),
    };
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    ACanvas.FillText(TRectF{16, 16, 240, 432}, text, 0xFFFFFF00, TTextAlign::Leading, TTextAlign::Leading);
}
