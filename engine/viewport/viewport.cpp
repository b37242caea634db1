/*
 * Hosts a 3D scene in a 2D control that owns a renderer, a design camera on a rig, a frame timer
 * and the frame bitmap. Resize creates the renderer, or prepares it and the bitmap, for the device
 * size. A frame is then produced either by the timer's tick in FixedFrameTick or by Paint itself,
 * both through RenderFrame. RenderFrame lights the scene, collects the rendering list, renders it
 * and copies the picture into the bitmap or a GPU frame texture. DrawFrame draws that copy with
 * the edit overlay and diagnostics on top. The recursive FLock guards the render-pass list and a
 * whole frame, and FDrawing and FFixedRendering keep frames from nesting.
 */
#include "engine/viewport/viewport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "engine/context/context.h"
#include "engine/context/context_rendering.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "engine/rendering/controller.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "framework/bitmap.h"
#include "framework/canvas.h"
#include "framework/exceptions.h"
#include "framework/form.h"
#include "framework/log.h"
#include "lib/utils/math.h"

namespace {

// Components the viewport makes for itself carry this tag, so that they are never taken for the scene's own.
constexpr intptr_t DesignTag = 0xFFFE;

// Runs inside the base-class initializer, so a null owner raises before TControl is constructed.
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
    // For example, -1234567.891 prints as "-1234567.89". With sign 1 and point 8, a comma goes
    // before the digits at i=2 and i=5, where 6 and 3 digits remain, giving "-1,234,567.89".
    for (size_t i = sign; i < point; ++i) {
        if (i > sign && (point - i) % 3 == 0) result += ',';
        result += text[i];
    }
    result += text.substr(point);
    // A value that rounds to zero shows no sign.
    if (sign == 1 && result.find_first_not_of("-0.,") == std::string::npos) result.erase(0, 1);
    return result;
}

TRefreshRateQuery GRefreshRateQuery = nullptr;

// The counter is atomic and counts from 1; CreateRenderer names the renderer with it, as in
// "Viewport@1".
int NextViewportIdentity() {
    static std::atomic<int> counter{0};
    return ++counter;
}

}  // namespace

// The clips are the averaging windows that FrameStatistics and DrawDiagnostics use as moduli:
// frame averages every 30 frames and paint averages every 1000 paints. They must not be 0.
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

// 0 stands for an unknown rate, and a callback's zero or negative answer is folded into it;
// UpdateFrameRateStep relies on that.
int QueryDisplayRefreshRate() {
    if (GRefreshRateQuery == nullptr) return 0;
    const int rate = GRefreshRateQuery();
    return rate > 0 ? rate : 0;
}

// The owner is required, and so is the timer service, which drives both diagnostic stopwatches and
// RenderFrame's timings. The rig and camera are owned by the viewport and tagged DesignTag, and
// the rig stays disabled until AfterConstruction.
TQuillonViewport::TQuillonViewport(TComponent* AOwner) : TControl(RequireOwner(AOwner)) {
    // Every 3D context the framework makes from now on is the engine's OpenGL context (logged, never raised).
    RegisterDefaultOpenGLContextClass();
    FTimerService = GetTimerService();
    if (FTimerService == nullptr) throw EUnsupportedPlatformService("TTimerService");

    FIdentity = NextViewportIdentity();
    FRenderContext.Viewport = this;
    FRenderContext.DefaultRenderingProc = [this](TRenderContext* AContext) { RenderScene(AContext); };
    FRenderContext.ListRenderingProc = [this](TRenderContext* AContext) { RenderRenderList(AContext); };
    FDiagnostics = TRenderingDiagnostics::Create(false);
    // Frame and paint times follow the viewport's clock: a host on a simulated clock gets figures that repeat.
    FDiagnostics.FrameTimeWatch = TStopwatch(FTimerService);
    FDiagnostics.DrawCycleWatch = TStopwatch(FTimerService);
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
    SetAutoCapture(true);
    SetSize(100, 100);

    // The design camera rig: the pose objects drive the rig, the camera rides on it looking at its centre.
    FDesignPosition = std::make_unique<TPosition3D>();
    FDesignRotationAngle = std::make_unique<TPosition3D>();
    auto* rig = new TQuillonSmoothCameraController(this);
    rig->SetEnabled(false);
    FDesignCameraX = rig;
    FDesignCameraX->SetName("DesignCameraTarget");
    FDesignCameraX->SetTag(DesignTag);
    FDesignCameraX->SetLocked(true);
    // The rig and its camera are tools of the viewport, never objects a click could pick.
    FDesignCameraX->SetHitTest(false);
    FDesignCameraX->SetParent(this);
    FDesignCamera = new TCamera(this);
    FDesignCamera->SetName("DesignCamera");
    FDesignCamera->SetTag(DesignTag);
    FDesignCamera->SetLocked(true);
    FDesignCamera->SetHitTest(false);
    FDesignCamera->SetParent(FDesignCameraX);
    FDesignCamera->SetPosition(TPoint3D{0, -5, -20});
    FDesignCamera->SetTarget(FDesignCameraX);
    rig->SetCamera(FDesignCamera);
    FDesignPosition->OnChange = [this](TObject*) {
        if (FDesignCameraX != nullptr) FDesignCameraX->SetPosition(FDesignPosition->GetPoint());
    };
    FDesignRotationAngle->OnChange = [this](TObject*) {
        if (FDesignCameraX != nullptr) FDesignCameraX->SetRotationAngle(FDesignRotationAngle->GetPoint());
    };

    // Only scale changes of this viewport's own form resize it. The destructor drops the
    // subscription because the handler captures this.
    FScaleChangedId = TMessageManager::DefaultManager().SubscribeToMessage<TScaleChangedMessage>(
        [this](TObject*, const TMessageBase& AMessage) {
            const auto& message = static_cast<const TScaleChangedMessage&>(AMessage);
            if (message.GetValue() == GetForm()) HandleScaleChanged();
        });

    SetAlign(TAlignLayout::Client);
    if (auto* parent = dynamic_cast<TFmxObject*>(AOwner)) SetParent(parent);

    SetColor(0xFF000000);
    FUseFixedFrameRate = true;
    // The timer does not exist yet at this point, so UpdateFrameRateStep only computes
    // FFrameRateStep (1000 / 60 = 16 ms). The interval is handed to the timer once it is made.
    SetFixedFrameRate(60);

    // The timer starts suspended; the first fixed-rate Paint activates it.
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

// The timer goes first so that no tick arrives mid-teardown, and the message subscription is
// dropped before the objects its handler reaches. The design camera, the rig's child, is deleted
// before the rig.
TQuillonViewport::~TQuillonViewport() {
    FFixedInterval.reset();
    FRenderPasses.clear();
    TMessageManager::DefaultManager().Unsubscribe<TScaleChangedMessage>(FScaleChangedId);
    delete FDesignCamera;
    delete FDesignCameraX;
    DeleteChildren();
    // The renderer frees the controllers it made, which are components of this viewport: before the component
    // base frees what is left.
    FCurrentRenderer = nullptr;
    FRenderer.reset();
    FBitmap.reset();
    FLights.clear();
    FRenderingList.clear();
}

// --- stored properties -------------------------------------------------------------------------------------------

void TQuillonViewport::SetRendererType(TRendererType AValue) {
    // The renderer is rebuilt at once; an unsupported type raises from CreateRenderer with the new
    // type already stored.
    FRendererType = AValue;
    CreateRenderer();
}

// The current-renderer pointer is cleared before the old renderer is freed, because it may point
// at that renderer. The new renderer gets the colour, render, light and composite settings from
// the viewport's own fields.
void TQuillonViewport::CreateRenderer() {
    if (FRendererType != TRendererType::ForwardRenderer && FRendererType != TRendererType::LegacyRenderer)
        throw Exception("unsupported renderer type set");
    FCurrentRenderer = nullptr;
    FRenderer.reset();
    // Without a graphics context (no GL platform registered) frames stay the background colour; the first resize
    // with one creates the renderer.
    if (!TQuillonContext::IsContextAvailable()) return;
    const std::string id = FormatMessage("Viewport@%d", FIdentity);
    if (FRendererType == TRendererType::ForwardRenderer)
        FRenderer = std::make_unique<TForwardRenderer>(id, this);
    else
        FRenderer = std::make_unique<TLegacyRenderer>(id, this);
    FRenderer->SetColor(TAlphaColorF::Create(FFill));
    ApplyRenderSettingsToRenderer();
    ApplyLightSettingsToRenderer();
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) {
        composite->SetSaturation(FSaturation);
        composite->SetEmissiveBlur(FEmissiveBlur);
        composite->SetGlobalIllumDetail(FGlobalIllumDetail);
        composite->SetGlobalIllumSoftness(FGlobalIllumSoftness);
        composite->SetShadowStrength(FShadowStrength);
        composite->SetReflectionStrength(FReflectionStrength);
        composite->SetFXAA(FXAASteps);
    }
    SetCurrentRenderer(FRenderer.get());
    // A renderer made at run time draws the next frame whole: its targets and internal passes come now, not with
    // the next resize.
    if (const TSize size = DeviceSize(); size.Width >= 1 && size.Height >= 1) PrepareRenderer(size);
}

// Rounds to whole device pixels: a 101 × 100 control at scale 1.5 gives 151.5 × 150, rounded to
// 152 × 150.
TSize TQuillonViewport::DeviceSize() {
    const float scale = GetViewportScale();
    return TSize{static_cast<int>(std::lround(GetWidth() * scale)), static_cast<int>(std::lround(GetHeight() * scale))};
}

// Needs FRenderer set. Resizing comes first, so the context has its new targets before lights and
// render settings are written to it and the renderer applies them.
void TQuillonViewport::PrepareRenderer(TSize ASize) {
    FRenderer->Resize(ASize, GetViewportScale());
    ApplyLightSettingsToRenderer();
    ApplyRenderSettings(FRenderer->GetSharedContext());
    FRenderer->Apply();
}

TCompositeRenderer* TQuillonViewport::CompositeRenderer() const {
    return dynamic_cast<TCompositeRenderer*>(FRenderer.get());
}

TContext3D* TQuillonViewport::GetContext() {
    TRenderer* renderer = GetCurrentRenderer();
    return renderer != nullptr ? renderer->GetSharedContext() : nullptr;
}

// Falls back to the main renderer whenever no other renderer is selected, as after Resize clears
// the selection. The result is null only when no renderer exists.
TRenderer* TQuillonViewport::GetCurrentRenderer() {
    if (FCurrentRenderer == nullptr) FCurrentRenderer = FRenderer.get();
    return FCurrentRenderer;
}

// A repeat selection returns early. Selecting the main renderer again reloads its lights.
// Selecting a pass renderer with a context of its own copies the main context's camera matrix and
// angle of view into it.
void TQuillonViewport::SetCurrentRenderer(TRenderer* ARenderer) {
    if (ARenderer == FCurrentRenderer) return;
    FCurrentRenderer = ARenderer;
    if (ARenderer == FRenderer.get()) {
        ApplyLightSettingsToRenderer();
    } else if (ARenderer != nullptr && FRenderer && ARenderer->GetSharedContext() != FRenderer->GetSharedContext()) {
        // The pass renders the same scene: it sees it through the main context's camera.
        TContext3D* main = FRenderer->GetSharedContext();
        TContext3D* other = ARenderer->GetSharedContext();
        if (main != nullptr && other != nullptr) {
            other->SetCameraMatrix(main->GetCurrentCameraMatrix());
            other->SetCameraAngleOfView(main->GetCurrentAngleOfView());
        }
    }
    UpdateRenderSettings();
}

// Only engine contexts take the settings. The fog sky is cleared before being set, so a removed
// map leaves nothing behind in the context.
void TQuillonViewport::ApplyRenderSettings(TContext3D* AContext) {
    auto* context = dynamic_cast<TQuillonContext*>(AContext);
    if (context == nullptr) return;
    context->SetNearPlane(FNearPlane);
    context->SetFarPlane(FFarPlane);
    context->SetFog(FFog);
    context->ClearFogSky();
    if (FFogSkyMap != nullptr) context->SetFogSkyMap(FFogSkyMap);
    if (FFogHasSun) context->SetFogSunDirection(FFogSunDirection);
}

void TQuillonViewport::ApplyRenderSettingsToRenderer() {
    if (FRenderer) ApplyRenderSettings(FRenderer->GetSharedContext());
}

// The context's lights are rebuilt from FLights on every call: engine lights pass their extended
// description, and other lights pass the base one.
void TQuillonViewport::ApplyLightSettings(TContext3D* AContext) {
    auto* context = dynamic_cast<TQuillonContext*>(AContext);
    if (context == nullptr) return;
    context->ClearLights();
    for (TLight* light : FLights) {
        if (auto* engine = dynamic_cast<TQuillonLight*>(light))
            context->AddLight(engine->GetLightDescriptionEx());
        else
            context->AddLight(light->GetLightDescription());
    }
}

void TQuillonViewport::ApplyLightSettingsToRenderer() {
    if (FRenderer) ApplyLightSettings(FRenderer->GetSharedContext());
}

bool TQuillonViewport::GetSmooth() const {
    auto* context = FRenderer ? dynamic_cast<TQuillonContext*>(FRenderer->GetSharedContext()) : nullptr;
    return context != nullptr && !context->GetSmoothTargets().IsEmpty();
}

// The setting lives only in the renderer's context and is not stored by the viewport: with no
// renderer the call does nothing, and CreateRenderer does not reapply it.
void TQuillonViewport::SetSmooth(bool AValue) {
    auto* context = FRenderer ? dynamic_cast<TQuillonContext*>(FRenderer->GetSharedContext()) : nullptr;
    if (context == nullptr) return;
    TSmoothSetting setting;
    if (AValue)
        setting.Targets = TSmoothTargets{TSmoothTarget::stPoints, TSmoothTarget::stLines, TSmoothTarget::stPolygons};
    context->SetSmoothMode(setting);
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

// With VSync on outside design time, the display's rate caps the rate. A fixed 60 on a 50 Hz
// display gives 1000 / 50 = 20 ms. With an unknown display rate, min gives 0 and the step falls
// back to 1000 / 60 = 16 ms.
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

void TQuillonViewport::SetColor(TAlphaColor AValue) {
    FFill = AValue;
    if (FRenderer) FRenderer->SetColor(TAlphaColorF::Create(AValue));
    Repaint();
}

// The rig takes input from this viewport only while the design camera is in use. A render is
// requested only once a context exists.
void TQuillonViewport::SetUsingDesignCamera(bool AValue) {
    if (FUsingDesignCamera == AValue) return;
    FUsingDesignCamera = AValue;
    if (TQuillonSmoothCameraController* rig = DesignRig()) {
        rig->SetInputViewport(AValue ? this : nullptr);
        rig->SetEnabled(AValue);
    }
    if (GetContext() != nullptr) RequestRender();
}

TQuillonSmoothCameraController* TQuillonViewport::DesignRig() const {
    return dynamic_cast<TQuillonSmoothCameraController*>(FDesignCameraX);
}

// The rig is enabled only now that construction has finished; it still takes input only when the
// design camera is in use.
void TQuillonViewport::AfterConstruction() {
    TControl::AfterConstruction();
    if (TQuillonSmoothCameraController* rig = DesignRig()) {
        rig->SetInputViewport(FUsingDesignCamera ? this : nullptr);
        rig->SetEnabled(true);
    }
}

// Entering edit mode saves the camera choice and the culling flag, forces the design camera and
// turns culling off; leaving restores both. The rig and camera are unlocked only while editing.
void TQuillonViewport::ToggleEditMode() {
    FEditMode = !FEditMode;
    if (FEditMode) {
        FStoredUsingDesignCamera = FUsingDesignCamera;
        FStoredFrustumCulling = FFrustumCulling;
        SetUsingDesignCamera(true);
        FFrustumCulling = false;
    } else {
        SetUsingDesignCamera(FStoredUsingDesignCamera);
        FFrustumCulling = FStoredFrustumCulling;
    }
    if (FDesignCameraX != nullptr) FDesignCameraX->SetLocked(!FEditMode);
    if (FDesignCamera != nullptr) FDesignCamera->SetLocked(!FEditMode);
    Invalidate();
}

// Works only in edit mode. The update bracket is closed on exceptions too, and EndUpdate
// invalidates so the reset pose gets drawn.
void TQuillonViewport::ResetDesignCamera() {
    if (!FEditMode || FDesignCameraX == nullptr) return;
    BeginUpdate();
    try {
        // The pose objects follow silently: they would only move the rig again.
        FDesignPosition->SetPointNoChange({0, 0, 0});
        FDesignRotationAngle->SetPointNoChange({0, 0, 0});
        FDesignCameraX->SetPosition({0, 0, 0});
        FDesignCameraX->SetRotationAngle({0, 0, 0});
        if (FDesignCamera != nullptr) {
            FDesignCamera->SetPosition({0, -5, -20});
            FDesignCamera->SetRotationAngle({0, 0, 0});
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// --- the 3D viewport interface -----------------------------------------------------------------------------------

double TQuillonViewport::GetFPS() const {
    // Returns 0 without a context. With the fixed frame rate on, the result is the timer's
    // delivered ticks per second; otherwise it is FFPS, renders per second of render time.
    if (FRenderer == nullptr || FRenderer->GetSharedContext() == nullptr) return 0;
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

// A render pass's camera wins. Otherwise the design camera is shown when there is no scene camera,
// when it is chosen, and always at design time.
TCamera* TQuillonViewport::GetCurrentCamera() {
    if (FPassCamera != nullptr) return FPassCamera;
    if (FCamera == nullptr || FUsingDesignCamera || IsDesigning()) return FDesignCamera;
    return FCamera;
}

// The design camera is never stored as FCamera. The free notification lets Notification clear
// FCamera when the camera is freed. A render is requested only when the scene camera is the one
// shown.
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

// The scene camera catches up on changes made inside the bracket before the viewport is
// invalidated; EndUpdateWithoutInvalidate skips both steps.
void TQuillonViewport::EndUpdate() {
    TControl::EndUpdate();
    if (auto* camera = dynamic_cast<TQuillonCamera*>(FCamera)) camera->UpdateIfNeeded();
    Invalidate();
}

void TQuillonViewport::EndUpdateWithoutInvalidate() {
    TControl::EndUpdate();
}

// Takes the recursive lock that RenderFrame holds for a whole frame, so a caller can keep frames
// out while changing the scene. Each Lock needs an Unlock on the same thread.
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

// The framework here has no 2D effects on controls and no filter context, so there is no effect bitmap to free and
// nothing to resize; descendants that add effects resize them here.
void TQuillonViewport::ResizeEffects() {}

// Sizes under one device pixel are logged and ignored. The selection is cleared so that a pass
// renderer is not left current. The bitmap is rebuilt on any change of width, height or scale:
// going from 100 × 100 to 200 × 100 at scale 1 makes a new 200 × 100 render-target bitmap.
void TQuillonViewport::Resize() {
    TControl::Resize();
    const float scale = GetViewportScale();
    const TSize size = DeviceSize();
    const int width = size.Width, height = size.Height;
    if (width < 1 || height < 1) {
        DebugLogF("ERROR: Illegal viewport resize(%d, %d)", width, height);
        return;
    }
    SetCurrentRenderer(nullptr);
    if (!FRenderer)
        CreateRenderer();  // prepared for this size already
    else
        PrepareRenderer(size);
    if (FRenderer) {
        // The frame bitmap follows the device size; an unchanged size keeps it.
        if (!FBitmap || FBitmap->GetWidth() != width || FBitmap->GetHeight() != height ||
            FBitmap->GetBitmapScale() != scale) {
            std::unique_ptr<TQuillonTextureBitmap> bitmap = TQuillonTextureBitmap::Create(width, height);
            bitmap->BeginSetup();
            bitmap->SetStyle({TTextureStyle::RenderTarget});
            bitmap->SetComponents(TPixelFormatEx::RGBA8);
            bitmap->SetFormat(TPixelFormatEx::BGRA);
            bitmap->SetDataType(TQuillonTextureDataType::dtUnsignedByte);
            bitmap->EndSetup();
            bitmap->SetBitmapScale(scale);
            FBitmap = std::move(bitmap);
        }
    }
    UpdateRenderPassesOnResize();
    ResizeEffects();
    Invalidate();
}

// --- render passes -------------------------------------------------------------------------------------------------

void TQuillonViewport::AddRenderPass(TComponent* AController) {
    // Null and duplicate controllers are ignored. The free notification routes a controller's
    // destruction to Notification, which drops it from the list. Every pass is then updated, not
    // only the new one.
    if (AController == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        if (std::find(FRenderPasses.begin(), FRenderPasses.end(), AController) == FRenderPasses.end()) {
            FRenderPasses.push_back(AController);
            AController->FreeNotification(this);
        }
    }
    UpdateRenderPasses();
}

void TQuillonViewport::RemoveRenderPass(TComponent* AController) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    std::erase(FRenderPasses, AController);
}

// Called from Notification; the lock is recursive, so RemoveRenderPass can take it again.
void TQuillonViewport::CleanupRenderPasses(TComponent* AController) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!FRenderPasses.empty()) RemoveRenderPass(AController);
}

void TQuillonViewport::UpdateRenderPasses() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (TComponent* component : FRenderPasses)
        if (auto* controller = dynamic_cast<TQuillonRenderPassController*>(component)) controller->UpdateRenderPass();
}

void TQuillonViewport::UpdateRenderPassesOnResize() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (TComponent* component : FRenderPasses)
        if (auto* controller = dynamic_cast<TQuillonRenderPassController*>(component)) controller->UpdateOnResize();
}

// --- the object tree ---------------------------------------------------------------------------------------------

void TQuillonViewport::Notification(TComponent* AComponent, TOperation AOperation) {
    // Only removals matter here. Losing the scene camera forces a frustum update, and a freed
    // render-pass controller is dropped from the list before any frame can reach it.
    TControl::Notification(AComponent, AOperation);
    if (AOperation != opRemove) return;
    if (AComponent == FCamera) {
        FCamera = nullptr;
        FUpdateFrustum = true;
    }
    if (std::find(FRenderPasses.begin(), FRenderPasses.end(), AComponent) != FRenderPasses.end())
        CleanupRenderPasses(AComponent);
    // The design rig and camera are children too: they may go with the other children first.
    if (AComponent == FDesignCamera) FDesignCamera = nullptr;
    if (AComponent == FDesignCameraX) FDesignCameraX = nullptr;
}

// Each 3D child learns its viewport, and the rendering list is rebuilt. At design time, a camera
// added to the scene becomes the viewport's camera; the DesignTag check keeps the design camera
// out.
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
    // A tick is dropped while destroying, while hidden, or while a frame is already in progress.
    // ProcessMessages below may free the viewport, hence the second destruction check.
    if (IsDestroying() || !GetParentedVisible() || FFixedRendering.load() >= 1) return;
    if (FDiagnostics.Enabled) {
        FDiagnostics.FrameTimeWatch.Reset();
        FDiagnostics.FrameTimeWatch.Start();
    }
    Application().ProcessMessages();
    if (IsDestroying()) return;

    // Raised for the whole frame, so a fixed-rate Paint during it returns at once instead of
    // starting another render.
    ++FFixedRendering;
    TCanvas* canvas = GetCanvas();
    const bool sceneOpen = canvas != nullptr && canvas->BeginScene();
    // Runs on every exit from here on, including the early FDrawing return and exceptions. It
    // closes the canvas scene, lowers the counter and records the frame's statistics.
    struct TFrameEnd {
        TQuillonViewport& Viewport;
        TCanvas* Canvas;
        bool SceneOpen;
        ~TFrameEnd() {
            if (SceneOpen) Canvas->EndScene();
            --Viewport.FFixedRendering;
            Viewport.FrameStatistics();
        }
    } frameEnd{*this, canvas, sceneOpen};

    // FDrawing is set while Paint renders a frame itself, so the tick does not render over it.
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

// Without a context nothing is rendered, and FLockRendering skips the frame silently. The lock is
// held throughout, and the canvas is flushed before the context is used. Passes are re-registered
// when the context has lost them. Lights, pass reset, counters, rendering list and fog sky are all
// set before the camera, and the main renderer is selected before its pass begins.
void TQuillonViewport::RenderFrame() {
    TContext3D* context = GetContext();
    if (context == nullptr) {
        DebugLog("rendering aborted - context not assigned");
        return;
    }
    if (FLockRendering) return;
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (TCanvas* canvas = GetCanvas()) canvas->Flush();
    auto* engine = dynamic_cast<TQuillonContext*>(context);
    if (engine != nullptr && (engine->GetPasses() == nullptr || engine->GetPasses()->Count() == 0) &&
        !FRenderPasses.empty())
        UpdateRenderPasses();
    if (engine == nullptr) return;

    const TBlendSetting blending = engine->GetGlobalBlending();
    // Restores the blending read before the frame and clears the fog sky on every exit, exceptions
    // included.
    struct TRestore {
        TQuillonViewport* Viewport;
        TQuillonContext* Context;
        TBlendSetting Blending;
        ~TRestore() {
            Context->SetGlobalBlending(Blending);
            Viewport->ClearFogSky(*Context);
        }
    } restore{this, engine, blending};

    const double t0 = FTimerService->GetTick();
    FTimerService->FrameRenderingBegins();
    ApplyLightSettings(engine);
    engine->ResetRenderPasses();
    TQuillonContext::ResetDrawCallDiagnostics();
    CollectRenderingList();
    UpdateFogSky(*engine);
    TCamera* camera = GetCurrentCamera();
    // Without any camera the frame uses the identity matrix and a 45-degree angle of view.
    const TMatrix3D cameraMatrix = camera != nullptr ? camera->GetCameraMatrix() : TMatrix3D::Identity;
    const float angle = camera != nullptr ? camera->GetAngleOfView() : 45.0f;
    engine->SetOriginalCameraMatrix(cameraMatrix);
    engine->PreProcessing(&FRenderContext);
    SetCurrentRenderer(FRenderer.get());
    FRenderer->BeginMainRenderPass(cameraMatrix, angle);
    try {
        RenderScene(&FRenderContext);
    } catch (...) {
        FRenderer->EndMainRenderPass();
        throw;
    }
    FRenderer->EndMainRenderPass();
    engine->PostProcessing(&FRenderContext);
    ++FRenderedFrames;
    if (FDiagnostics.Enabled) {
        // The counters start from 0 with each frame, so they are this frame's whenever they are read.
        FDiagnostics.DrawCalls = TQuillonContext::DrawCalls;
        FDiagnostics.DrawInstances = TQuillonContext::DrawInstances;
        FDiagnostics.TotalVertexCount = TQuillonContext::TotalVertexCount;
        FDiagnostics.TotalIndexCount = TQuillonContext::TotalIndexCount;
    }
    SampleThroughput(FTimerService->GetTick() - t0);
    CopyFrameToBitmap();
}

// Opaque objects are drawn first, then translucent ones; when every listed object is opaque, the
// translucent phase is skipped outright. Each phase is closed on exceptions too, and a composite
// renderer then combines its passes into the picture.
void TQuillonViewport::RenderScene(TRenderContext* ARenderContext) {
    TRenderer* renderer = GetCurrentRenderer();
    if (renderer == nullptr) return;
    if (renderer->BeginOpaqueRendering()) {
        try {
            RenderRenderListByMode(true);
        } catch (...) {
            renderer->EndOpaqueRendering();
            throw;
        }
        renderer->EndOpaqueRendering();
    }
    const bool translucent = std::any_of(FRenderingList.begin(), FRenderingList.end(),
                                         [](const TControl3D* AControl) { return !AControl->GetOpaque(); });
    if (!translucent) {
        renderer->SkipTranslucentRendering();
    } else if (renderer->BeginTranslucentRendering()) {
        try {
            RenderRenderListByMode(false);
        } catch (...) {
            renderer->EndTranslucentRendering();
            throw;
        }
        renderer->EndTranslucentRendering();
    }
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(renderer)) composite->Composite(ARenderContext);
}

// The source is an attached renderer's context when one exists, and the attachment is consumed, so
// it serves one frame. The GPU path needs a texture-drawing canvas and a source of the bitmap's
// size, and it marks the bitmap stale. Otherwise pixels go straight into the mapped bitmap, and
// CopyToBitmap covers differing sizes or a bitmap that cannot be mapped.
void TQuillonViewport::CopyFrameToBitmap() {
    TRenderer* renderer = GetCurrentRenderer();
    if (renderer == nullptr || !FBitmap) return;
    TContext3D* source = renderer->GetSharedContext();
    if (TRenderer* attached = renderer->GetAttachedRenderer()) {
        source = attached->GetSharedContext();
        renderer->SetAttachedRenderer(nullptr);
    }
    if (source == nullptr) return;
    const TRect rect{0, 0, FBitmap->GetWidth(), FBitmap->GetHeight()};
    FBitmapBehind = false;
    // A canvas that draws textures gets the frame copied on the GPU; the bitmap is read back only when asked for.
    if (auto* engine = dynamic_cast<TQuillonContext*>(source); FCanvasDrawsTextures && engine != nullptr &&
                                                               source->GetWidth() == rect.Right &&
                                                               source->GetHeight() == rect.Bottom) {
        if (!FFrameTexture) FFrameTexture = std::make_unique<TFrameTexture>();
        if (FFrameTexture->CopyFrom(*engine)) {
            FBitmapBehind = true;
            return;
        }
    }
    if (source->GetWidth() == rect.Right && source->GetHeight() == rect.Bottom) {
        // Straight into the bitmap's pixels through the context's reused read-back buffer.
        TBitmapData data;
        if (FBitmap->Map(TMapAccess::Write, data)) {
            source->CopyToBits(data.Data, data.Pitch, rect);
            FBitmap->Unmap(data);
            return;
        }
    }
    source->CopyToBitmap(*FBitmap, rect);
}

// The bitmap is brought up to date from the frame texture only when asked for, so frames shown as
// textures cost no read-back.
TBitmap* TQuillonViewport::GetBitmap() const {
    if (FBitmapBehind && FBitmap && FFrameTexture) FFrameTexture->CopyToBitmap(*FBitmap);
    FBitmapBehind = false;
    return FBitmap.get();
}

// The result is sized by the form scale and clamped between 1 and the largest texture size. It
// starts transparent and receives the overlap with the frame bitmap. For example, a 200 × 100
// control at form scale 2 gives 400 × 200; with high resolution off, the 200 × 100 frame fills
// only its top-left quarter.
std::unique_ptr<TBitmap> TQuillonViewport::MakeScreenshot() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    GetBitmap();
    TForm* form = GetForm();
    const float scale = form != nullptr ? form->GetScale() : 1.0f;
    const int limit = std::max(TQuillonContext::MaxTextureSize(), 1);
    const int width = std::clamp(static_cast<int>(std::lround(GetWidth() * scale)), 1, limit);
    const int height = std::clamp(static_cast<int>(std::lround(GetHeight() * scale)), 1, limit);
    auto result = std::make_unique<TBitmap>(width, height);
    result->Clear(0x00000000);
    if (FBitmap && !FBitmap->IsEmpty())
        result->CopyFromBitmap(*FBitmap, 0, 0, std::min(width, FBitmap->GetWidth()),
                               std::min(height, FBitmap->GetHeight()), 0, 0);
    return result;
}

// Render time is pooled until at least 0.05 s has gathered, then turned into renders per second
// and the pool emptied. At 8 ms per render, six renders make 0.048 s and wait; the seventh reaches
// 0.056 s, giving 7 / 0.056 = 125.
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

// Every AverageFrameTimeClip-th frame turns the window's sums into averages: 30 frames totalling
// 480 ms give 16 ms and 62.5 frames per second. The pass count adds the composite renderer's
// passes to the registered ones. For example, global illumination with softness, FXAA and one
// registered pass give 2 + 3 + 1 + 1 = 7.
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
    int passes = 0;
    if (TCompositeRenderer* composite = CompositeRenderer()) {
        passes = 2;
        // Voxelize and GI run at any detail above 0 (the renderer's, which a small device lowers), the GI blur only
        // with softness too.
        if (composite->GetGlobalIllumDetail() > 0) passes += composite->GetGlobalIllumSoftness() > 0 ? 3 : 2;
        if (FEmissiveBlur > 0) passes += 1;
        if (composite->GetFXAA() > 0) passes += 1;
    }
    d.RenderPasses = passes + static_cast<int>(FRenderPasses.size());
    d.RenderListSize = static_cast<int>(FRenderingList.size());
    d.MeasureFrameCount = 0;
    d.MeasureFrameTimeInMS = 0;
    d.MeasureFrameTicks = 0;
}

// Nothing is drawn while hidden, while a frame renders, or without an engine context. With the
// fixed rate outside design time, the first paint starts the timer, and later paints only show the
// last frame or return while a tick renders. Otherwise Paint renders the frame itself, but under
// manual rendering only when RenderManual asked; at design time a dashed outline comes first.
void TQuillonViewport::Paint(TCanvas& ACanvas) {
    if (!GetParentedVisible()) return;
    if (FDrawing || dynamic_cast<TQuillonContext*>(GetContext()) == nullptr) return;
    if (!FRenderer || FRenderer->GetSharedContext() == nullptr) return;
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

// Sets the flag that Paint checks, then paints at once with the canvas offset moved to the
// viewport's absolute position. The scene and the flag are closed on every path.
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

// The frame texture is drawn only when the last frame went there and the canvas still draws
// textures. Otherwise the bitmap is drawn, read back first if stale, or the fill colour when there
// is no bitmap yet.
void TQuillonViewport::DrawFrame(TCanvas& ACanvas) {
    // Learnt here, used from the next frame on.
    FCanvasDrawsTextures = ACanvas.CanDrawTextures();
    if (FBitmapBehind && FCanvasDrawsTextures) {
        const float w = static_cast<float>(FFrameTexture->GetWidth()),
                    h = static_cast<float>(FFrameTexture->GetHeight());
        ACanvas.DrawTexture(FFrameTexture->GetHandle(), FFrameTexture->GetWidth(), FFrameTexture->GetHeight(),
                            TRectF{0, 0, w, h}, GetLocalRect(), GetAbsoluteOpacity(), true);
    } else if (GetBitmap() != nullptr && !FBitmap->IsEmpty()) {
        const TRectF source{0, 0, static_cast<float>(FBitmap->GetWidth()), static_cast<float>(FBitmap->GetHeight())};
        ACanvas.DrawBitmap(*FBitmap, source, GetLocalRect(), GetAbsoluteOpacity(), true);
    } else {
        ACanvas.FillRect(GetLocalRect(), GetAbsoluteOpacity(), FFill);
    }
    if (FEditMode) DrawEditOverlay(ACanvas);
    DrawDiagnostics(ACanvas);
}

// Counts this paint in the totals and in the window, averaging every AverageDrawCycleClip-th
// paint, then writes the text in yellow at the top left.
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

    ACanvas.FillText(TRectF{16, 16, 240, 432}, DiagnosticsText(), 0xFFFFFF00, TTextAlign::Leading, TTextAlign::Leading);
}

void TQuillonViewport::DrawEditOverlay(TCanvas& ACanvas) {
    const TRectF rect = GetLocalRect();
    ACanvas.DrawRect(TRectF{rect.Left + 1.5f, rect.Top + 1.5f, rect.Right - 1.5f, rect.Bottom - 1.5f}, 1, 0xFFFFFF00,
                     3);
    ACanvas.FillText(TRectF{rect.Left + 8, rect.Top + 8, rect.Right - 8, rect.Top + 32}, EditModeText(), 0xFFFFFF00,
                     TTextAlign::Leading, TTextAlign::Leading);
}

// Shows the camera's absolute position and the rig's angles. With the rig at the origin,
// unrotated, and the camera at its reset pose, this reads "Pos=(0.00, -5.00, -20.00),
// Rotation=(0.00, 0.00, 0.00)".
std::string TQuillonViewport::EditModeText() const {
    const TPoint3D position = FDesignCamera != nullptr ? FDesignCamera->GetAbsolutePosition() : TPoint3D{0, 0, 0};
    const TPoint3D rotation =
        FDesignCameraX != nullptr ? FDesignCameraX->GetRotationAngle().GetPoint() : TPoint3D{0, 0, 0};
    return "Pos=(" + FormatNumber(position.X) + ", " + FormatNumber(position.Y) + ", " + FormatNumber(position.Z) +
           "), Rotation=(" + FormatNumber(rotation.X) + ", " + FormatNumber(rotation.Y) + ", " +
           FormatNumber(rotation.Z) + ")";
}

// One value per line, joined by CRLF with no trailing break; rules of 39 dashes separate the
// groups.
std::string TQuillonViewport::DiagnosticsText() const {
    const TRenderingDiagnostics& d = FDiagnostics;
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
    return text;
}
