// Unit Quillon.Renderer: a renderer owns one engine context rendering into its output texture and frames one scene
// rendering in it: the main pass, an opaque and a translucent stage and, for the composite family, the composition
// of its targets through internal render passes.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/context/context_buffers.h"
#include "engine/context/context_types.h"
#include "framework/component.h"
#include "framework/context3d.h"
#include "framework/types.h"

class TCamera;
class TQuillonContext;
class TQuillonTextureBitmap;
class TQuillonRenderPassController;
class TQuillonRenderPassDeferredComposite;
class TQuillonRenderPassEmissiveBlur;
class TQuillonRenderPassFXAA;
class TQuillonRenderPassEmbeddedGlobalIllum;
class TQuillonRenderPassEmbeddedVoxelize;
class TQuillonRenderPassGlobalIllumBlur;
class TRenderPass;
class TRenderer;
struct TRenderContext;

enum class TRendererType { ForwardRenderer = 0, LegacyRenderer = 1 };

enum class TRendererFlag : uint8_t { IgnoreRenderTargets, IgnoreCompositeCtrl, IgnoreEmissiveBlur, IgnoreGlobalIllum };

class TRendererFlags {
public:
    constexpr TRendererFlags() = default;
    constexpr TRendererFlags(std::initializer_list<TRendererFlag> AFlags) {
        for (TRendererFlag F : AFlags) FBits |= Bit(F);
    }
    constexpr bool Contains(TRendererFlag F) const { return (FBits & Bit(F)) != 0; }
    constexpr bool operator==(const TRendererFlags&) const = default;

private:
    static constexpr uint8_t Bit(TRendererFlag F) { return uint8_t(1u << static_cast<unsigned>(F)); }
    uint8_t FBits = 0;
};

// The viewport as renderers and pass controllers see it (the viewport layer implements it).
class IRenderingViewport {
public:
    virtual ~IRenderingViewport();
    virtual TComponent* GetViewportComponent() = 0;
    virtual TContext3D* GetContext() = 0;
    virtual float GetViewportScale() = 0;
    // Logical width and height of the control.
    virtual TPointF GetViewportSize() = 0;
    virtual TAlphaColor GetBackgroundColor() = 0;
    virtual TCamera* GetCurrentCamera() = 0;
    // The camera a pass looks through while it runs: the current camera until given back with null. Nothing else
    // follows (no repaint, no new frustum): the frame is under way.
    virtual void SetPassCamera(TCamera* ACamera) = 0;
    virtual TRenderer* GetCurrentRenderer() = 0;
    virtual void SetCurrentRenderer(TRenderer* ARenderer) = 0;
    virtual TRenderer* GetMainPassRenderer() = 0;
    virtual void ApplyLightSettings(TContext3D* AContext) = 0;
    virtual void AddRenderPass(TComponent* AController) = 0;
    virtual void RemoveRenderPass(TComponent* AController) = 0;
    virtual void UpdateRenderPasses() = 0;
};

// Lets the owner supply the output texture.
using TOnRendererCreateCompositeTexture =
    std::function<void(TObject* ASender, TSize ASize, float AScale, std::unique_ptr<TQuillonTextureBitmap>& ATexture)>;

class TRenderer : public TObject {
public:
    // A viewport or controller owner gets a context at once; any other owner on the first size change.
    TRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
              TOnRendererCreateCompositeTexture ACompositeTextureEvent);
    ~TRenderer() override;

    virtual const char* ClassName() const { return "TRenderer"; }

    const std::string& GetId() const { return FId; }
    TRendererFlags GetFlags() const { return FFlags; }
    TContext3D* GetSharedContext() const { return FSharedContext.get(); }
    // The shared context when it is an engine context.
    TQuillonContext* GetEngineContext() const;
    TQuillonTextureBitmap* GetCompositeTexture() const { return FCompositeTexture.get(); }
    // The texture the context renders into.
    TTexture* GetOutputTexture() const;
    TRenderTargets GetRenderTargets() const { return FRenderTargets; }
    void SetRenderTargets(TRenderTargets AValue) { FRenderTargets = AValue; }
    TComponent* GetOwner() const { return FOwner; }
    void SetOwner(TComponent* AValue) { FOwner = AValue; }
    TRenderer* GetAttachedRenderer() const { return FAttachedRenderer; }
    void SetAttachedRenderer(TRenderer* AValue) { FAttachedRenderer = AValue; }
    TOnRendererCreateCompositeTexture OnCreateCompositeTexture;
    // Device pixels.
    TSize GetSize() const { return FSize; }
    virtual void SetSize(TSize AValue);
    float GetScale() const { return FScale; }
    virtual void SetScale(float AValue);
    TAlphaColorF GetColor() const { return FColor; }
    virtual void SetColor(const TAlphaColorF& AValue) { FColor = AValue; }
    TFrameBufferObject* GetDefaultFrameBuf() const;
    TFrameBufferObject* GetTranslucentBuf() const;
    // The viewport the owner belongs to (the owner itself, or a controller's viewport); null without one.
    IRenderingViewport* GetOwnerViewport() const;

    // Size in device pixels and scale; nothing happens when both equal the current ones and a context exists.
    void Resize(TSize ASize, float AScale) { ChangeSize(ASize, AScale); }
    virtual void Apply();
    virtual void Reset();

    virtual void BeginMainRenderPass(const TMatrix3D& ACamera, float AAngleOfView);
    virtual void EndMainRenderPass();
    virtual bool BeginOpaqueRendering();
    virtual void EndOpaqueRendering();
    virtual bool BeginTranslucentRendering();
    virtual void EndTranslucentRendering();
    // Instead of the translucent stage, in a frame that draws nothing translucent: the translucent targets are
    // cleared when the last frame drew into them, and otherwise left alone (they are clear already).
    virtual void SkipTranslucentRendering();

    // A process-wide serial number; names the renderer's controllers.
    int GetIdentity() const { return FIdentity; }

protected:
    virtual void ChangeSize(TSize ASize, float AScale);
    virtual void CreateContext();
    virtual TTexture* CreateCompositeTexture();
    virtual void CreateTargets();
    virtual void ReleaseTargets(bool ADestroying);
    virtual void PrepareTargets() {}
    // The targets each stage draws into in this frame: what is read afterwards, never more.
    virtual TRenderTargets OpaqueTargets() const { return FRenderTargets; }
    virtual TRenderTargets TranslucentTargets() const { return FRenderTargets; }
    // Whether the context gets a depth buffer; read when the context is made.
    virtual bool NeedsDepthBuffer() const { return true; }
    // The translucent stage's own targets, which it clears (not the output, where it draws straight into it).
    bool HasTranslucentTargets() const { return !FFlags.Contains(TRendererFlag::IgnoreRenderTargets); }
    // Frees targets, controllers, output texture and context; derived destructors call it while their overrides
    // still run.
    void DestroyRenderer();
    // The context of a viewport or controller owner, made at construction when the owner has a size.
    void InitialContext();

    std::string FId;
    TRendererFlags FFlags;
    TMultisample FMultisample = TMultisample::TwoSamples;
    std::unique_ptr<TContext3D> FSharedContext;
    TRenderTargets FRenderTargets{TRenderTarget::Color_0};
    std::unique_ptr<TQuillonTextureBitmap> FCompositeTexture;
    TComponent* FOwner;
    TSize FSize{64, 64};
    float FScale = 1;
    TAlphaColorF FColor{0, 0, 0, 0};
    TRenderer* FAttachedRenderer = nullptr;
    int FIdentity;
    bool FTargetsCreated = false;
    bool FDestroyed = false;
    // The translucent targets may hold something: new ones are undefined, and a drawn stage leaves its objects.
    bool FTranslucentDrawn = true;
};

class TCompositeRenderer : public TRenderer {
public:
    TCompositeRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                       TOnRendererCreateCompositeTexture ACompositeTextureEvent);
    ~TCompositeRenderer() override;

    const char* ClassName() const override { return "TCompositeRenderer"; }

    TTexture* GetAlbedoTexture() const { return FAlbedoTexture.get(); }
    TTexture* GetTranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture.get(); }
    TTexture* GetAlphaTexture() const { return FAlphaTexture.get(); }
    TTexture* GetPositionTexture() const { return FPositionTexture.get(); }
    TTexture* GetNormalsTexture() const { return FNormalsTexture.get(); }
    TTexture* GetEmissiveTexture() const { return FEmissiveTexture.get(); }
    TQuillonRenderPassEmissiveBlur* GetEmissiveBlurCtrl() const { return FEmissiveBlurCtrl; }
    TQuillonRenderPassEmbeddedGlobalIllum* GetGlobalIllumCtrl() const { return FGlobalIllumCtrl; }
    TQuillonRenderPassEmbeddedVoxelize* GetVoxelizeCtrl() const { return FVoxelizeCtrl; }
    TQuillonRenderPassGlobalIllumBlur* GetGlobalIllumBlurCtrl() const { return FGlobalIllumBlurCtrl; }
    TQuillonRenderPassDeferredComposite* GetDeferredCompositeCtrl() const { return FDeferredCompositeCtrl; }
    TQuillonRenderPassFXAA* GetFXAACtrl() const { return FFXAACtrl; }

    float GetTranslucentDistance() const { return FTranslucentDistance; }
    void SetTranslucentDistance(float AValue);
    TPoint3D GetSaturation() const { return FSaturation; }
    void SetSaturation(const TPoint3D& AValue);
    int GetEmissiveBlur() const { return FEmissiveBlur; }
    void SetEmissiveBlur(int AValue);
    int GetGlobalIllumDetail() const { return FGlobalIllumDetail; }
    // Clamped to 0..7, then lowered while the device cannot hold the voxel texture of that detail.
    void SetGlobalIllumDetail(int AValue);
    float GetGlobalIllumSoftness() const { return FGlobalIllumSoftness; }
    void SetGlobalIllumSoftness(float AValue);
    float GetShadowStrength() const { return FShadowStrength; }
    void SetShadowStrength(float AValue);
    float GetReflectionStrength() const { return FReflectionStrength; }
    void SetReflectionStrength(float AValue);
    int GetFXAA() const { return FXAASteps; }
    void SetFXAA(int AValue);
    // G-buffer targets that something besides the composition samples (a pass, a material, a tool): they are
    // written in every frame while named here. The renderer's own settings add what they read (emissive blur the
    // emissive target, global illumination position and normals); the rest are neither written nor cleared.
    TRenderTargets GetSampledTargets() const { return FSampledTargets; }
    void SetSampledTargets(TRenderTargets AValue) { FSampledTargets = AValue; }
    // The G-buffer targets after albedo that this frame writes.
    TRenderTargets GetReadTargets() const;
    // The frame buffer the composition draws into when FXAA follows: the output texture alone, so that the
    // G-buffer's stays as it is. Null when the composition is the frame's last step: the context's picture is read
    // from its default frame buffer, which then gets the output for the composition (see Composite).
    TFrameBufferObject* GetCompositionBuf() const;

    bool BeginOpaqueRendering() override;
    bool BeginTranslucentRendering() override;
    void EndTranslucentRendering() override;
    // After both stages: the composition into the output texture, then FXAA.
    virtual void Composite(TRenderContext* ARenderContext);

protected:
    void ChangeSize(TSize ASize, float AScale) override;
    void CreateContext() override;
    void CreateTargets() override;
    void ReleaseTargets(bool ADestroying) override;
    TRenderTargets OpaqueTargets() const override;
    TRenderTargets TranslucentTargets() const override;
    void PrepareCompositionBuf();
    bool FXAAFollows() const;

    virtual void CreateCompositePass();
    virtual void CreateEmissiveBlurPass();
    virtual void CreateGlobalIllumPasses();
    virtual void CreateFXAAPass();
    virtual void ReleaseCompositePass(bool ADestroying);
    virtual void ReleaseEmissiveBlurPass(bool ADestroying);
    virtual void ReleaseGlobalIllumPasses(bool ADestroying);
    virtual void ReleaseFXAAPass(bool ADestroying);
    // The emissive target as the composition reads it: blurred by the emissive-blur pass (its final output) when
    // EmissiveBlur is above 0, else as drawn.
    virtual TTexture* RenderEmissiveBlur(TRenderContext* ARenderContext);
    // Voxelize, trace and (with softness) blur, before the composition; answers the controller whose result the
    // composition applies, null when global illumination is off.
    virtual TQuillonRenderPassController* RenderGlobalIllum(TRenderContext* ARenderContext);
    virtual void RenderFXAA(TRenderContext* ARenderContext);

    // Attaches the five opaque targets (albedo at Color_0) to the default frame buffer and the translucent set to
    // the translucent one.
    void AttachGBuffer();
    // Takes the pass off its context's stacks and frees it.
    void ForgetPass(std::unique_ptr<TRenderPass>& APass);
    // The controller's pass object, made on first use and again when the controller's renderer got a new context
    // (a new voxel size, a renderer type change); null while the controller has no context.
    TRenderPass* PassOf(TQuillonRenderPassController* AController, std::unique_ptr<TRenderPass>& APass);
    // Gives the voxelize, GI and GI-blur controllers the detail: its voxel size, lowering the detail where the
    // device cannot hold it, and whether they run.
    void ApplyGlobalIllumDetail();

    std::unique_ptr<TComponent> FWatch;
    std::unique_ptr<TTexture> FAlbedoTexture;
    std::unique_ptr<TTexture> FTranslucentAlbedoTexture;
    std::unique_ptr<TTexture> FAlphaTexture;
    std::unique_ptr<TTexture> FPositionTexture;
    std::unique_ptr<TTexture> FNormalsTexture;
    std::unique_ptr<TTexture> FEmissiveTexture;
    std::unique_ptr<TFrameBufferObject> FCompositionBuf;
    TRenderTargets FSampledTargets;
    // Controllers are components of the renderer's owner, but this renderer made them and frees them.
    TQuillonRenderPassDeferredComposite* FDeferredCompositeCtrl = nullptr;
    std::unique_ptr<TRenderPass> FDeferredCompositePass;
    TQuillonRenderPassEmissiveBlur* FEmissiveBlurCtrl = nullptr;
    std::unique_ptr<TRenderPass> FEmissiveBlurPass;
    TQuillonRenderPassEmbeddedVoxelize* FVoxelizeCtrl = nullptr;
    std::unique_ptr<TRenderPass> FVoxelizePass;
    TQuillonRenderPassEmbeddedGlobalIllum* FGlobalIllumCtrl = nullptr;
    std::unique_ptr<TRenderPass> FGlobalIllumPass;
    TQuillonRenderPassGlobalIllumBlur* FGlobalIllumBlurCtrl = nullptr;
    std::unique_ptr<TRenderPass> FGlobalIllumBlurPass;
    TQuillonRenderPassFXAA* FFXAACtrl = nullptr;
    std::unique_ptr<TRenderPass> FFXAAPass;
    float FTranslucentDistance = 10;
    TPoint3D FSaturation{0, 0, 0};
    int FEmissiveBlur = 0;
    int FGlobalIllumDetail = 0;
    float FGlobalIllumSoftness = 1.0f;
    float FShadowStrength = 0.4f;
    float FReflectionStrength = 0;
    int FXAASteps = 1;
};

class TForwardRenderer : public TCompositeRenderer {
public:
    TForwardRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags = {},
                     TOnRendererCreateCompositeTexture ACompositeTextureEvent = nullptr);
    ~TForwardRenderer() override;

    const char* ClassName() const override { return "TForwardRenderer"; }

protected:
    void PrepareTargets() override;
    bool NeedsDepthBuffer() const override;
};

class TLegacyRenderer : public TRenderer {
public:
    TLegacyRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags = {},
                    TOnRendererCreateCompositeTexture ACompositeTextureEvent = nullptr);
    ~TLegacyRenderer() override;

    const char* ClassName() const override { return "TLegacyRenderer"; }

    bool BeginOpaqueRendering() override;
    void EndOpaqueRendering() override;
    bool BeginTranslucentRendering() override;
    void EndTranslucentRendering() override;
    // Translucent objects draw straight into the output: there is nothing of their own to clear.
    void SkipTranslucentRendering() override {}
};
