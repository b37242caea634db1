// The 3D viewport control: owner of the frame timer and the scene-wide settings, host of the 3D scene.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/context/context_rendering.h"
#include "engine/context/context_types.h"
#include "engine/rendering/renderer.h"
#include "engine/viewport/frame_texture.h"
#include "engine/viewport/timer.h"
#include "framework/control.h"
#include "framework/control3d.h"
#include "framework/messages.h"
#include "framework/timer.h"
#include "lib/utils/frustum.h"

class TBitmap;
class TQuillonTextureBitmap;
class TQuillonSmoothCameraController;

// Frame and paint statistics; collected only while Enabled.
struct TRenderingDiagnostics {
    TStopwatch FrameTimeWatch;
    TStopwatch DrawCycleWatch;
    bool Enabled = false;
    int64_t TotalFrames = 0;
    int64_t TotalFrameTimeInMS = 0;
    int64_t TotalFrameTimeInTicks = 0;
    int64_t MeasureFrameCount = 0;
    int64_t MeasureFrameTimeInMS = 0;
    int64_t MeasureFrameTicks = 0;
    int64_t AverageFrameTimeClip = 0;
    float AverageFrameTime = 0;
    float AverageFrameTicks = 0;
    float AverageFramesPerSecond = 0;
    int64_t DrawCycles = 0;
    int64_t DrawCycleTimeInMS = 0;
    int64_t DrawCycleTimeInTicks = 0;
    int64_t MeasureDrawCycles = 0;
    int64_t MeasureDrawCycleTimeInMS = 0;
    int64_t MeasureDrawCycleTicks = 0;
    int64_t AverageDrawCycleClip = 0;
    float AverageDrawCycleTime = 0;
    float AverageDrawCycleTicks = 0;
    int64_t DrawCalls = 0;
    int64_t DrawInstances = 0;
    int64_t TotalVertexCount = 0;
    int64_t TotalIndexCount = 0;
    int RenderPasses = 0;
    int RenderListSize = 0;
    int RenderedObjects = 0;
    double PaintingTime = 0;
    int PaintingCycles = 0;
    double PaintingFPS = 0;
    int DisplayRefreshRate = 0;

    static TRenderingDiagnostics Create(bool AEnabled);
};

// The refresh rate of the default display in Hz, 0 when it cannot be told. A host with a display installs the query.
using TRefreshRateQuery = int (*)();
void SetDisplayRefreshRateQuery(TRefreshRateQuery AQuery);
int QueryDisplayRefreshRate();

// Decides whether a control of the rendering list is drawn.
class TQuillonRenderingHelper {
public:
    static bool Renderable(TControl3D* AControl, const TQuillonFrustum& AFrustum, bool ACheckVisibility,
                           bool AFrustumCulling, TComponentState AState);
};

// The 2D control in which a 3D scene lives. Its 3D children form the scene; its 2D children are drawn over the
// picture. Every frame runs on the UI thread, paced by the frame timer or by paints: the scene is flattened into the
// rendering list, drawn by the renderer into its context's texture and copied into the frame bitmap.
class TQuillonViewport : public TControl, public IViewport3D, public IRenderingViewport {
public:
    explicit TQuillonViewport(TComponent* AOwner);
    ~TQuillonViewport() override;
    void BeforeDestruction() override;

    // Stored properties.
    TRendererType GetRendererType() const { return FRendererType; }
    void SetRendererType(TRendererType AValue);
    bool GetManualRendering() const { return FManualRendering; }
    void SetManualRendering(bool AValue) { FManualRendering = AValue; }
    bool GetUseFixedFrameRate() const { return FUseFixedFrameRate; }
    virtual void SetUseFixedFrameRate(bool AValue);
    int GetFixedFrameRate() const { return FFixedFrameRate; }
    // Rates below 1 are taken as 1: the step is 1000 div the rate.
    void SetFixedFrameRate(int AValue);
    bool GetFrustumCulling() const { return FFrustumCulling; }
    void SetFrustumCulling(bool AValue) { FFrustumCulling = AValue; }
    bool GetHighRes() const { return FHighRes; }
    void SetHighRes(bool AValue);
    bool GetVSync() const { return FVSync; }
    void SetVSync(bool AValue);
    float GetNearPlane() const { return FNearPlane; }
    void SetNearPlane(float AValue);
    float GetFarPlane() const { return FFarPlane; }
    void SetFarPlane(float AValue);

    // Fog: every setter stores the value as given and hands the record on (UpdateRenderSettings).
    virtual bool GetFog() const;
    virtual void SetFog(bool AValue);
    virtual uint8_t GetFogMode() const;
    virtual void SetFogMode(uint8_t AValue);
    virtual float GetFogDensity() const;
    virtual void SetFogDensity(float AValue);
    virtual float GetFogStart() const;
    virtual void SetFogStart(float AValue);
    virtual float GetFogEnd() const;
    virtual void SetFogEnd(float AValue);
    virtual TAlphaColor GetFogColor() const;
    virtual void SetFogColor(TAlphaColor AValue);
    virtual TAlphaColorF GetFogColorF() const;
    virtual void SetFogColorF(const TAlphaColorF& AValue);
    // Fog that meets the sky, stored as given like the values above; the material clamps them where it uploads.
    virtual bool GetFogFromSky() const { return FFog.FogFromSky; }
    virtual void SetFogFromSky(bool AValue);
    virtual TAlphaColorF GetFogSunColor() const { return FFog.FogSunColor; }
    virtual void SetFogSunColor(const TAlphaColorF& AValue);
    virtual float GetFogSunExponent() const { return FFog.FogSunExponent; }
    virtual void SetFogSunExponent(float AValue);
    virtual bool GetFogHeight() const { return FFog.FogHeight; }
    virtual void SetFogHeight(bool AValue);
    virtual float GetFogHeightLevel() const { return FFog.FogHeightLevel; }
    virtual void SetFogHeightLevel(float AValue);
    virtual float GetFogHeightDensity() const { return FFog.FogHeightDensity; }
    virtual void SetFogHeightDensity(float AValue);
    virtual float GetFogHeightFalloff() const { return FFog.FogHeightFalloff; }
    virtual void SetFogHeightFalloff(float AValue);
    virtual float GetFogMaxOpacity() const { return FFog.FogMaxOpacity; }
    virtual void SetFogMaxOpacity(float AValue);
    const TQuillonFogSettings& GetFogSettings() const { return FFog; }

    // Composite settings, clamped as documented.
    virtual TPoint3D GetSaturation() const { return FSaturation; }
    virtual void SetSaturation(const TPoint3D& AValue);
    // Index 0 opaque, 1 translucent, 2 composite.
    virtual float GetSaturation(int AIndex) const;
    virtual void SetSaturation(int AIndex, float AValue);
    float GetOpaqueSaturation() const { return GetSaturation(0); }
    void SetOpaqueSaturation(float AValue) { SetSaturation(0, AValue); }
    float GetTranslucentSaturation() const { return GetSaturation(1); }
    void SetTranslucentSaturation(float AValue) { SetSaturation(1, AValue); }
    float GetCompositeSaturation() const { return GetSaturation(2); }
    void SetCompositeSaturation(float AValue) { SetSaturation(2, AValue); }
    virtual int GetEmissiveBlur() const { return FEmissiveBlur; }
    virtual void SetEmissiveBlur(int AValue);
    virtual int GetGlobalIllumDetail() const { return FGlobalIllumDetail; }
    virtual void SetGlobalIllumDetail(int AValue);
    virtual float GetGlobalIllumSoftness() const { return FGlobalIllumSoftness; }
    virtual void SetGlobalIllumSoftness(float AValue);
    virtual float GetShadowStrength() const { return FShadowStrength; }
    virtual void SetShadowStrength(float AValue);
    virtual float GetReflectionStrength() const { return FReflectionStrength; }
    virtual void SetReflectionStrength(float AValue);
    virtual int GetFXAA() const { return FXAASteps; }
    virtual void SetFXAA(int AValue);

    bool GetDiagnosticsActive() const { return FDiagnostics.Enabled; }
    void SetDiagnosticsActive(bool AValue) { FDiagnostics.Enabled = AValue; }
    const TRenderingDiagnostics& GetDiagnostics() const { return FDiagnostics; }
    TAlphaColor GetColor() const { return FFill; }
    void SetColor(TAlphaColor AValue);
    TMultisample GetMultisample() const { return FMultisample; }
    // Has no effect: the viewport always renders with two samples.
    void SetMultisample(TMultisample) {}
    void SetUsingDesignCamera(bool AValue);
    TPosition3D& GetDesignPosition() { return *FDesignPosition; }
    TPosition3D& GetDesignRotationAngle() { return *FDesignRotationAngle; }

    // Public, not stored.
    double GetFPS() const;
    TBoundingBox GetSceneBounds() const { return FSceneBounds; }
    void SetSceneBounds(const TBoundingBox& AValue) { FSceneBounds = AValue; }
    bool GetLockRendering() const { return FLockRendering; }
    void SetLockRendering(bool AValue) { FLockRendering = AValue; }
    bool GetEditMode() const { return FEditMode; }
    int GetFrameRateStep() const { return FFrameRateStep; }
    TQuillonTimer* GetFrameTimer() const { return FFixedInterval.get(); }
    // Frames rendered since construction.
    int64_t GetRenderedFrames() const { return FRenderedFrames; }
    // The last finished frame, or null before the first frame of a renderer. A frame a host canvas drew as a
    // texture is read back to the CPU here, once, when asked for.
    TBitmap* GetBitmap() const;

    // The 3D viewport interface.
    TFmxObject* GetObject() override { return this; }
    // The current renderer's context.
    TContext3D* GetContext() override;
    TCamera* GetCamera() override { return FCamera; }
    bool GetUsingDesignCamera() override { return FUsingDesignCamera; }
    float GetViewportScale() override;
    int GetLightCount() override;
    TLight* GetLight(int AIndex) override;
    TCamera* GetCurrentCamera() override;
    void SetCamera(TCamera* ACamera) override;
    void AddLight(TLight* ALight) override;
    void RemoveLight(TLight* ALight) override;
    void RequestRender() override;

    // The rendering viewport interface.
    TComponent* GetViewportComponent() override { return this; }
    TPointF GetViewportSize() override { return TPointF{GetWidth(), GetHeight()}; }
    TAlphaColor GetBackgroundColor() override { return FFill; }
    TRenderer* GetCurrentRenderer() override;
    void SetCurrentRenderer(TRenderer* ARenderer) override;
    TRenderer* GetMainPassRenderer() override { return FRenderer.get(); }
    void SetPassCamera(TCamera* ACamera) override { FPassCamera = ACamera; }
    void ApplyLightSettings(TContext3D* AContext) override;
    void AddRenderPass(TComponent* AController) override;
    void RemoveRenderPass(TComponent* AController) override;
    void UpdateRenderPasses() override;
    virtual void UpdateRenderPassesOnResize();
    virtual void CleanupRenderPasses(TComponent* AController);
    int GetRenderPassCount() const { return static_cast<int>(FRenderPasses.size()); }

    // Clip planes and fog into AContext when it is an engine context.
    virtual void ApplyRenderSettings(TContext3D* AContext);
    virtual void ApplyRenderSettingsToRenderer();
    virtual void ApplyLightSettingsToRenderer();
    bool GetSmooth() const;
    void SetSmooth(bool AValue);

    // The rendering list.
    virtual void CollectRenderingList();
    const std::vector<TControl3D*>& GetRenderingList() const { return FRenderingList; }
    void RenderRenderList(TRenderContext* ARenderContext);
    void RenderRenderListByMode(bool AOpaque);
    const TQuillonFrustum& GetCurrentFrustum() const { return FFrustum; }
    // Picking over the last frame's list and frustum.
    TPoint3D ScreenToWorld(const TPointF& APoint);
    TPointF WorldToScreen(const TPoint3D& APoint);
    TControl3D* RayCastIntersect(const TPointF& APoint);

    // A new bitmap (the caller's) of the control's size times the scene scale with the last frame drawn into it.
    std::unique_ptr<TBitmap> MakeScreenshot();
    // The text block of the diagnostics overlay.
    std::string DiagnosticsText() const;

    TCamera* GetDesignCamera() const { return FDesignCamera; }
    TControl3D* GetDesignCameraController() const { return FDesignCameraX; }
    // Edit mode looks through the design camera without culling and lets the rig and its camera be moved; leaving
    // it restores the camera choice and culling of before.
    virtual void ToggleEditMode();
    // In edit mode only: the rig back at the origin without rotation, its camera at (0, -5, -20).
    virtual void ResetDesignCamera();
    // The text of the edit overlay: the design camera's absolute position and the rig's rotation.
    std::string EditModeText() const;

    // Gives the design rig this viewport's mouse when the design camera is in use, and starts it.
    void AfterConstruction() override;
    // Over the viewport: a 2D child under the point (drawn over the picture), else the nearest screen-projected 3D
    // control, else the nearest camera-projected one, else the viewport. At design time a mesh of a model stands for
    // its model.
    TFmxObject* ObjectAtPoint(TPointF AAbsolutePoint) override;
    // The same picking over the scene, with the inherited drop-target lookup for the rest.
    TFmxObject* FindDropTarget(TPointF AAbsolutePoint) override;

    // The update bracket; EndUpdate gives an engine scene camera that changed its update, and asks for a new frame.
    void BeginUpdate() override;
    void EndUpdate() override;
    virtual void EndUpdateWithoutInvalidate();
    virtual void Lock();
    virtual void Unlock();
    virtual void Invalidate();
    virtual void UpdateDisplayRefreshRate();
    virtual void ForceUpdateEffects();
    // Renders and paints one frame now (manual mode).
    virtual void RenderManual();
    virtual void RebuildRenderingList();
    virtual void UpdateRenderSettings();

    // The frame timer's tick handler; runs on the UI thread.
    void FixedFrameTick(TObject* ASender);

    void Paint(TCanvas& ACanvas) override;
    TRectF GetUpdateRect() const override;

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    void DoAddObject(TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;
    void Resize() override;

    virtual void RenderFrame();
    virtual void RenderScene(TRenderContext* ARenderContext);
    virtual void HandleScaleChanged();
    virtual void ResizeEffects();
    virtual void CopyFrameToBitmap();

private:
    // Fog that meets the sky, for one frame: the first visible sky box's unfogged map and sun direction, found when
    // fog is on and wants them; handed to the contexts with the render settings and dropped after the frame.
    void UpdateFogSky(TQuillonContext& AContext);
    void ClearFogSky(TQuillonContext& AContext);
    void CreateRenderer();
    // The control's size in device pixels.
    TSize DeviceSize();
    // Sizes the main renderer, hands it lights and render settings and prepares its targets.
    void PrepareRenderer(TSize ASize);
    TCompositeRenderer* CompositeRenderer() const;
    // AOpaque: draw only the controls of that Opaque flag; null: all.
    void RenderList(const bool* AOpaque);
    static TPoint3D CameraPosition(const TMatrix3D& AView);
    // The camera of the screen and world conversions.
    TCamera* PickCamera();
    void UpdateFrameRateStep();
    void DrawFrame(TCanvas& ACanvas);
    void FrameStatistics();
    void DrawDiagnostics(TCanvas& ACanvas);
    void DrawEditOverlay(TCanvas& ACanvas);
    // One round of the point test over the 3D children for one projection.
    TFmxObject* ObjectAtPointFor(TProjection AProjection, TPointF AAbsolutePoint);
    // AInherited is the 2D lookup's answer at the point; the scene is picked only where it found the viewport.
    TFmxObject* PickOver(TFmxObject* AInherited, TPointF AAbsolutePoint);
    TQuillonSmoothCameraController* DesignRig() const;
    void SampleThroughput(double ARenderSeconds);

    std::unique_ptr<TBitmap> FBitmap;
    // The frame on the GPU, for a canvas that draws textures; FBitmap then waits for a read-back.
    std::unique_ptr<TFrameTexture> FFrameTexture;
    bool FCanvasDrawsTextures = false;
    mutable bool FBitmapBehind = false;
    bool FEditMode = false;
    bool FStoredUsingDesignCamera = true;
    bool FStoredFrustumCulling = true;
    TRendererType FRendererType = TRendererType::ForwardRenderer;
    int FIdentity = 0;
    std::unique_ptr<TRenderer> FRenderer;
    TRenderer* FCurrentRenderer = nullptr;
    TCamera* FCamera = nullptr;
    TCamera* FPassCamera = nullptr;        // lent by a running pass
    TCamera* FDesignCamera = nullptr;      // owned through the component tree
    TControl3D* FDesignCameraX = nullptr;  // the rig; owned through the component tree
    std::unique_ptr<TPosition3D> FDesignPosition;
    std::unique_ptr<TPosition3D> FDesignRotationAngle;
    TAlphaColor FFill = 0xFF000000;
    TMultisample FMultisample = TMultisample::TwoSamples;
    bool FUsingDesignCamera = true;
    bool FDrawing = false;
    std::vector<TControl3D*> FRenderingList;
    struct TVisit {
        TFmxObject* Node;
        size_t Next;
    };
    std::vector<TVisit> FCollectStack;
    std::vector<TLight*> FLights;
    std::vector<TComponent*> FRenderPasses;
    TTimerService* FTimerService = nullptr;
    double FRenderTime = 0;
    int FRenderCycles = 0;
    double FFPS = 0;
    int64_t FRenderedFrames = 0;
    bool FUseFixedFrameRate = false;
    int FFixedFrameRate = 60;
    std::unique_ptr<TQuillonTimer> FFixedInterval;
    int FFrameRateStep = 16;
    std::atomic<int> FFixedRendering{0};
    bool FManualRendering = false;
    bool FDoManualRender = false;
    bool FHighRes = false;
    bool FVSync = false;
    float FNearPlane = 0.1f;
    float FFarPlane = 10000.0f;
    bool FLockRendering = false;
    std::recursive_mutex FLock;
    TBoundingBox FSceneBounds;
    TQuillonFrustum FFrustum;
    bool FFrustumCulling = true;
    bool FUpdateFrustum = true;
    TQuillonFogSettings FFog;
    TPoint3D FSaturation{0, 1.5f, 0};
    int FEmissiveBlur = 0;
    int FGlobalIllumDetail = 0;
    float FGlobalIllumSoftness = 1.0f;
    float FShadowStrength = 0.4f;
    float FReflectionStrength = 0;
    int FXAASteps = 1;
    TRenderingDiagnostics FDiagnostics;
    int FScaleChangedId = 0;
    // The frame record, built once: its procedures are bound to this viewport.
    TRenderContext FRenderContext;
    TTexture* FFogSkyMap = nullptr;  // owned by its sky box; set only while a frame renders
    TPoint3D FFogSunDirection{};
    bool FFogHasSun = false;
};
