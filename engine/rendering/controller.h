// Unit Quillon.Controller: the component half of a render pass. A controller owns (or borrows) a renderer whose
// context renders into the pass's output texture, a shader that replaces the materials of everything drawn in the
// pass, the lists of controls the pass may draw and the hooks of each rendering. The context half is TRenderPass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/context/context_rendering.h"
#include "engine/context/context_shader.h"
#include "engine/context/context_types.h"
#include "engine/rendering/renderer.h"
#include "framework/context_shader.h"
#include "framework/fmx_object.h"
#include "framework/material.h"

class TControl3D;
class TFiler;
class TFrameBufferObject;
class TQuillonRenderPassController;

// A component with an enabled switch.
class TQuillonController : public TFmxObject {
public:
    explicit TQuillonController(TComponent* AOwner) : TFmxObject(AOwner) {}

    virtual bool GetEnabled() const { return FEnabled; }
    virtual void SetEnabled(bool AValue) { FEnabled = AValue; }

protected:
    bool FEnabled = true;
};

// Controls a pass may draw (or must skip), by control; a freed control is cleared from its items.
class TQuillonManagedControls {
public:
    struct TQuillonManagedControl {
        std::string FName;
        TControl3D* FControl = nullptr;
    };

    int Count() const { return static_cast<int>(FItems.size()); }
    const TQuillonManagedControl& GetManagedControl(int AIndex) const { return FItems.at(size_t(AIndex)); }
    int IndexOf(const TControl3D* AControl) const;
    bool Contains(const TControl3D* AControl) const { return IndexOf(AControl) >= 0; }
    void Add(TControl3D* AControl);
    void Remove(const TControl3D* AControl);
    void Notification(TComponent* AComponent);

private:
    std::vector<TQuillonManagedControl> FItems;
};

// The material source a pass draws with.
class TQuillonRenderPassMaterialSource : public TMaterialSource {
public:
    explicit TQuillonRenderPassMaterialSource(TQuillonRenderPassController* AOwnerPass);

    TQuillonRenderPassController* GetOwnerPass() const { return FOwnerPass; }
    TQuillonRenderPassController* GetInputPass() const { return FInputPass; }
    void SetInputPass(TQuillonRenderPassController* AValue);
    void PassesChanged(TObject* /*ASender*/) { UpdateInput(); }
    bool GetHasMaterial() const { return FHasMaterial; }

protected:
    virtual void UpdateInput() = 0;
    void Notification(TComponent* AComponent, TOperation AOperation) override;

    TQuillonRenderPassController* FOwnerPass;
    TQuillonRenderPassController* FInputPass = nullptr;
    bool FHasMaterial = false;
};

class TQuillonRenderPassMaterial : public TCustomMaterial {
public:
    explicit TQuillonRenderPassMaterial(TQuillonRenderPassMaterialSource* ASource) : FSource(ASource) {}
    // Unregisters the shaders this material registered (a shared name once its last user goes), and with them
    // their programs.
    ~TQuillonRenderPassMaterial() override;

    TQuillonRenderPassMaterialSource* GetSource() const { return FSource; }
    // The output of the renderer that rendered before this pass (its attached renderer's output when one is
    // attached); without a viewport the context's current texture.
    TTexture* GetPreviousRenderTexture(TContext3D& AContext) const;

protected:
    // The context's enabled shader lights, in list order and at most as many as ALights holds, copied into a block
    // record's light array; answers how many were copied.
    static int CopyEnabledLights(const TQuillonContext& AContext, std::span<TQuillonShaderLight> ALights);
    // A registered shader of the given program text and variables, compiled lazily by the context. The material
    // holds the name until it is destroyed; materials registering one name share its shader.
    TContextShader* RegisterShader(const std::string& AName, TContextShaderKind AKind, const std::string& ACode,
                                   std::vector<TContextShaderVariable> AVariables);
    // Shader names carry the material's identity.
    int FIdentity;
    TQuillonRenderPassMaterialSource* FSource;

public:
    static int NextIdentity();

private:
    TSharedShaderNames FShaderNames;
};

using TRenderPassEvent = std::function<void(TObject* ASender, TContext3D* AContext, int ACount, TRenderPass* APass)>;

class TQuillonRenderPassController : public TQuillonController, public IRenderPassController {
public:
    TQuillonRenderPassController(TComponent* AOwner, const std::string& AId);
    ~TQuillonRenderPassController() override;
    // Runs SetDefaults, CreatePassRenderer and ResetPassRenderer: C++ constructors cannot reach overrides, so
    // whoever constructs a controller calls this right after (Create does).
    void AfterConstruction() override;

    // Construction and AfterConstruction in one step.
    template <typename T, typename... TArgs>
    static T* Create(TArgs&&... AArgs) {
        T* controller = new T(std::forward<TArgs>(AArgs)...);
        controller->AfterConstruction();
        return controller;
    }

    virtual const char* ClassName() const { return "TQuillonRenderPassController"; }

    // --- IRenderPassController ---
    bool GetEnabled() const override { return FEnabled; }
    bool IsPrimitivesKindSupported(TQuillonPrimitivesKind) const override { return true; }
    int GetIterations() const override { return FIterations; }
    TMaterial* GetPassMaterial() const override;
    TRenderPassRenderingProc GetRenderProc() const override { return FRenderProc; }
    TRenderPassMethod GetMethod() const override { return FMethod; }
    TTexture* GetOutputTexture() const override;
    void RenderToContext(TContext3D& AContext, TTexture* ATexture, const TPointF& ADstPos,
                         const TRectF& ARect) override;
    void IncFrameCount() override { ++FFrameCount; }
    bool GetRenderingSkipped() const override { return FDoSkipRendering; }
    void ResetSkippedRendering() override { FDoSkipRendering = false; }
    void BeginRenderPassRendering() override;
    void EndRenderPassRendering() override;
    bool ComputeRenderingSize(TContext3D* AContext, int& AWidth, int& AHeight) override;

    // --- properties ---
    const std::string& GetId() const { return FId; }
    virtual void SetId(const std::string& AValue);
    TRenderPassType Get_Type() const { return FType; }
    virtual void Set_Type(TRenderPassType AValue);
    void SetMethod(TRenderPassMethod AValue) { FMethod = AValue; }
    void SetRenderProc(TRenderPassRenderingProc AValue) { FRenderProc = AValue; }
    IRenderingViewport* GetViewport() const { return FViewport; }
    virtual void SetViewport(IRenderingViewport* AValue);
    virtual void SetIterations(int AValue) { FIterations = AValue; }
    uint64_t GetFrameCount() const { return FFrameCount; }
    TRendererType GetRendererType() const { return FRendererType; }
    virtual void SetRendererType(TRendererType AValue);
    TRendererFlags GetRendererFlags() const { return FRendererFlags; }
    void SetRendererFlags(TRendererFlags AValue) { FRendererFlags = AValue; }
    TRenderer* GetRenderer() const { return FRenderer; }
    // A renderer the controller does not own (a renderer's internal pass draws in that renderer).
    void SetRenderer(TRenderer* AValue);
    bool GetOwnsRenderer() const { return FOwnsRenderer; }
    TRenderer* GetPreviousRenderer() const { return FPreviousRenderer; }
    TQuillonRenderPassMaterialSource* GetShader() const { return FShader.get(); }
    virtual void SetShader(std::unique_ptr<TQuillonRenderPassMaterialSource> AValue) { FShader = std::move(AValue); }
    bool GetOverwriteColor() const { return FOverwriteColor; }
    virtual void SetOverwriteColor(bool AValue);
    TAlphaColor GetBackgroundColor() const { return FBackgroundColor; }
    virtual void SetBackgroundColor(TAlphaColor AValue);
    TSize GetViewportSize() const { return FViewportSize; }
    virtual void SetViewportSize(TSize AValue);
    int GetViewportWidth() const { return FViewportSize.Width; }
    virtual void SetViewportWidth(int AValue);
    int GetViewportHeight() const { return FViewportSize.Height; }
    virtual void SetViewportHeight(int AValue);
    bool GetOverwriteViewportSize() const { return FOverwriteViewportSize; }
    void SetOverwriteViewportSize(bool AValue) { FOverwriteViewportSize = AValue; }
    bool GetScaleViewportSize() const { return FScaleViewportSize; }
    void SetScaleViewportSize(bool AValue) { FScaleViewportSize = AValue; }
    float GetViewportScale() const { return FViewportScale; }
    const TBlendSettings& GetBlendings() const { return FBlendings; }
    TBlendSettings& Blendings() { return FBlendings; }
    TFrameBufferObject* GetFBO() const;
    TQuillonTextureBitmap* GetFBOTexture() const;
    // The second texture of the alternation; null until an iteration needed it.
    TTexture* GetPingTexture() const { return FPingTexture.get(); }
    TQuillonManagedControls& GetAllowedControls() { return FAllowedControls; }
    TQuillonManagedControls& GetIgnoredControls() { return FIgnoredControls; }
    void SkipRendering() { FDoSkipRendering = true; }

    TRenderPassEvent OnBeginSetup;
    TRenderPassEvent OnEndSetup;
    TRenderPassEvent OnBeginRender;
    TRenderPassEvent OnEndRender;

    // --- operations ---
    virtual bool IsInternalRenderPass() const { return false; }
    virtual void UpdateOnResize();
    // Registers (or refreshes) the pass object in the viewport context's pass table.
    virtual void UpdateRenderPass();
    // A pass bound to the controller's renderer's context, registered nowhere; null without a renderer context.
    virtual std::unique_ptr<TRenderPass> CreateRenderPassInstance(TContext3D* AContext);
    virtual void SetInputPass(TQuillonRenderPassController* AValue);
    virtual TQuillonRenderPassController* GetInputPass() const;
    virtual TMatrix3D GetCurrentModelViewProjectionMatrix();
    virtual void AllowControl(TControl3D* AControl);
    virtual void IgnoreControl(TControl3D* AControl);
    virtual bool IsControlIgnored(TControl3D* AControl) const;
    void SetViewportSizeAndScaleWithoutResize(IRenderingViewport* AViewport, TSize ASize, float AScale);

    // --- matrices ---
    // The view matrix, cached until marked: the viewport's current camera, else the renderer context's camera
    // matrix, else AContext's, else identity.
    virtual TMatrix3D GetViewMatrix(TContext3D* AContext);
    // The projection, cached until marked: with OverwriteViewportSize a perspective of the pass's own aspect,
    // otherwise the renderer context's current projection.
    virtual TMatrix3D GetProjectionMatrix(TContext3D* AContext);
    // The texture matrix (view times projection after a pass's set-up), times the bias matrix when asked.
    virtual TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias);
    const TMatrix3D& GetBiasMatrix() const { return FBiasMatrix; }
    const TMatrix3D& GetProjMatrix() const { return FProjMatrix; }
    const TMatrix3D& GetPrevViewMatrix() const { return FPrevViewMatrix; }
    const TMatrix3D& GetPrevProjMatrix() const { return FPrevProjMatrix; }
    // Marks both cached matrices for recalculation.
    void InvalidateMatrices() { FRecalcViewMatrix = FRecalcProjMatrix = true; }

    // The stored properties common to every pass.
    void DefineProperties(TFiler& AFiler) override;
    // Sizes an owned renderer to ADeviceSize (device pixels) and prepares its targets.
    void ResizePassRenderer(TSize ADeviceSize, float AScale);

protected:
    // A drawn pass covers its whole target without blending: clearing its colour first would be wasted.
    bool OverwritesTarget() const { return FMethod != TRenderPassMethod::RenderListToFBO && !FBlendings[0].Enabled; }
    // The targets a pass clears before drawing: the colour unless the drawing overwrites it, and the depth where
    // depth is tested (a rectangle is drawn with the depth test off).
    TRenderTargets TargetsToClear() const {
        TRenderTargets targets;
        if (!OverwritesTarget()) targets.Include(TRenderTarget::Color_0);
        if (FMethod == TRenderPassMethod::RenderListToFBO) targets.Include(TRenderTarget::Depth);
        return targets;
    }
    // Alternation for iterated rectangle passes: iteration ACount of AIterations draws into the output texture
    // when an even number of iterations follow it, else into a second texture of the output's size and format, so
    // that no iteration samples the texture it draws into and the last one lands in the output.
    TTexture* PingPongTarget(int ACount, int AIterations);
    // What iteration ACount reads when it follows another: the texture the previous iteration drew into.
    TTexture* PingPongSource(int ACount, int AIterations) { return PingPongTarget(ACount - 1, AIterations); }
    // Attaches ATexture as colour target 0 of the renderer's default frame buffer when it is not already.
    void AttachPassTarget(TTexture* ATexture);
    // The frame buffer the pass draws into; null: its renderer's default one.
    virtual TFrameBufferObject* PassFrameBuffer() const { return nullptr; }
    virtual void SetDefaults();
    // A post pass that draws one rectangle over its input straight into its output, blending off.
    void SetRectPassDefaults();
    virtual void CreatePassRenderer();
    virtual void ApplyPassRenderer();
    virtual void RecreatePassRenderer();
    virtual void ResetPassRenderer();
    virtual void DoCreateCompositeTexture(TObject* ASender, TSize ASize, float AScale,
                                          std::unique_ptr<TQuillonTextureBitmap>& ATexture);
    virtual std::unique_ptr<TQuillonRenderPassMaterialSource> CreateShader() = 0;
    virtual void RenderPassUpdated() {}
    virtual void ApplyBackgroundColor();
    virtual void BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass);
    virtual void EndSetup(TContext3D* AContext, int ACount, TRenderPass* APass);
    virtual void DoBeginRendering(TContext3D* AContext, int ACount, TRenderPass* APass);
    virtual void DoEndRendering(TContext3D* AContext, int ACount, TRenderPass* APass);
    virtual void BindRenderer();
    virtual void UnbindRenderer();
    // Removes the pass entries under AId from the viewport's context.
    void RemoveContextPasses(const std::string& AId);
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    // The renderer's context as an engine context.
    TQuillonContext* RendererContext() const;
    void FreeRenderer();

    std::string FId;
    TRenderPassType FType = TRenderPassType::Pre;
    IRenderingViewport* FViewport = nullptr;
    TRenderPassRenderingProc FRenderProc = TRenderPassRenderingProc::DefaultRendering;
    bool FOwnsRenderer = false;
    TRendererType FRendererType = TRendererType::ForwardRenderer;
    TRendererFlags FRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    TRenderer* FRenderer = nullptr;
    TRenderer* FPreviousRenderer = nullptr;
    bool FOverwriteColor = false;
    TAlphaColor FBackgroundColor = 0;
    std::unique_ptr<TQuillonRenderPassMaterialSource> FShader;
    int FIterations = 1;
    uint64_t FFrameCount = 0;
    bool FDoSkipRendering = false;
    TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
    TBlendSettings FBlendings{};
    TMatrix3D FPrevViewMatrix = TMatrix3D::Identity;
    TMatrix3D FPrevProjMatrix = TMatrix3D::Identity;
    TSize FViewportSize{0, 0};
    bool FOverwriteViewportSize = false;
    bool FScaleViewportSize = false;
    float FViewportScale = 0;
    TQuillonManagedControls FAllowedControls;
    TQuillonManagedControls FIgnoredControls;
    // The rectangle of RectToFBO: four vertices (position, first texture coordinate) for a triangle strip.
    std::vector<float> FRectVertices;
    TSize FRectLastSize{-1, -1};
    TMatrix3D FRectMVP = TMatrix3D::Identity;
    bool FDrawingRect = false;
    bool FSceneBegun = false;
    TFrameBufferObject* FBoundBuffer = nullptr;  // bound by BindRenderer instead of the default one
    TMatrix3D FViewMatrix = TMatrix3D::Identity;
    bool FRecalcViewMatrix = true;
    TMatrix3D FProjMatrix = TMatrix3D::Identity;
    bool FRecalcProjMatrix = true;
    TMatrix3D FTextureMatrix = TMatrix3D::Identity;
    // Clip coordinates -1..1 onto texture coordinates 0..1 (row vectors).
    TMatrix3D FBiasMatrix = BiasMatrix();
    std::unique_ptr<TTexture> FPingTexture;

public:
    static TMatrix3D BiasMatrix();
};

// The first viewport up AObject's parent chain (else up its owner chain); null without one.
IRenderingViewport* FindRenderingViewport(TComponent* AObject);
