/*
 * Drives the rendering of a frame into a texture through a shared context. TRenderer keeps that
 * context and its composite texture, sized in device pixels, and brackets the opaque and
 * translucent stages. TCompositeRenderer adds G-buffer targets and builds its internal pass
 * controllers along with them: composite, emissive blur, voxelize, global illumination, GI blur
 * and FXAA. A watch component clears the links to any of those controllers that is freed
 * elsewhere. Composite then runs global illumination, emissive blur, the composition and FXAA in
 * that order. TForwardRenderer attaches the targets to the default and translucent buffers, while
 * TLegacyRenderer draws straight into the output with a single target.
 */
#include "engine/rendering/renderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/context/context.h"
#include "engine/context/context_rendering.h"
#include "engine/context/context_texturing.h"
#include "engine/rendering/controller.h"
#include "engine/rendering/controller_passes_deferred_composite.h"
#include "engine/rendering/controller_passes_emissiveblur.h"
#include "engine/rendering/controller_passes_fxaa.h"
#include "engine/rendering/controller_passes_globalillumblur.h"
#include "engine/rendering/controller_passes_globalillumination.h"
#include "engine/rendering/controller_passes_voxelize.h"
#include "framework/exceptions.h"
#include "lib/utils/math.h"

namespace {

// Every renderer gets its own number from this process-wide counter, starting at 1. The number is
// appended to its controllers' identifiers, so two renderers sharing an id still give distinct
// controller names. Because the counter is atomic, renderers built on different threads never
// receive the same number.
int NextRendererIdentity() {
    static std::atomic<int> counter{0};
    return ++counter;
}

// std::lround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. It turns
// device-pixel sizes back into logical ones: 1920 / 1.5 gives 1280.
int RoundToInt(float AValue) {
    return static_cast<int>(std::lround(AValue));
}

// Builds a render-target texture of ASize device pixels. AComponents is its storage format,
// AFormat its pixel layout and ADataType its component type, and AScale is recorded on the
// texture.
std::unique_ptr<TTexture> MakeTarget(TSize ASize, float AScale, TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                     TQuillonTextureDataType ADataType) {
    std::unique_ptr<TQuillonTexture> texture = TQuillonTexture::Create();
    texture->SetSize(ASize.Width, ASize.Height);
    texture->SetStyle({TTextureStyle::RenderTarget});
    texture->SetComponents(AComponents);
    texture->SetFormat(AFormat);
    texture->SetDataType(ADataType);
    texture->SetTextureScale(AScale);
    return texture;
}

// Colour and alpha are both computed as source plus destination, with factor one on each side.
// Every fragment therefore accumulates into the target instead of replacing what is there.
const TBlendSetting AdditiveBlending{true,
                                     TBlendEquationFunc::befAdd,
                                     TBlendEquationFunc::befAdd,
                                     TBlendFactor::bfOne,
                                     TBlendFactor::bfOne,
                                     TBlendFactor::bfOne,
                                     TBlendFactor::bfOne};

}  // namespace

IRenderingViewport::~IRenderingViewport() = default;

// --- TRenderer -------------------------------------------------------------------------------------------------

TRenderer::TRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                     TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : OnCreateCompositeTexture(std::move(ACompositeTextureEvent)),
      FId(AId),
      FFlags(AFlags),
      FOwner(AOwner),
      FIdentity(NextRendererIdentity()) {}

// Here DestroyRenderer's virtual ReleaseTargets can only reach TRenderer's version. A derived
// renderer therefore calls DestroyRenderer in its own destructor first, which makes this call a
// no-op.
TRenderer::~TRenderer() {
    DestroyRenderer();
}

void TRenderer::DestroyRenderer() {
    // The flag lets a second call return at once; this happens when the base destructor runs after
    // the derived one.
    if (FDestroyed) return;
    FDestroyed = true;
    // Targets and passes go before the context, because a pass must be forgotten by a context that
    // still exists.
    ReleaseTargets(true);
    FAttachedRenderer = nullptr;
    // The context goes before the texture it renders into.
    FSharedContext.reset();
    FCompositeTexture.reset();
}

// The result is null without a context or with a context of another class, which is why every
// engine-specific call below checks it.
TQuillonContext* TRenderer::GetEngineContext() const {
    return dynamic_cast<TQuillonContext*>(FSharedContext.get());
}

// The output is the texture the shared context renders into: the composite texture that
// CreateContext handed to CreateFromTexture.
TTexture* TRenderer::GetOutputTexture() const {
    return FSharedContext ? FSharedContext->GetTexture() : nullptr;
}

TFrameBufferObject* TRenderer::GetDefaultFrameBuf() const {
    TQuillonContext* context = GetEngineContext();
    return context != nullptr ? context->GetDefaultFrameBuf() : nullptr;
}

TFrameBufferObject* TRenderer::GetTranslucentBuf() const {
    TQuillonContext* context = GetEngineContext();
    return context != nullptr ? context->GetTranslucentBuf() : nullptr;
}

// A renderer owned by a viewport reports that viewport; one owned by a pass controller reports the
// controller's viewport; any other owner gives null.
IRenderingViewport* TRenderer::GetOwnerViewport() const {
    if (auto* viewport = dynamic_cast<IRenderingViewport*>(FOwner)) return viewport;
    if (auto* controller = dynamic_cast<TQuillonRenderPassController*>(FOwner)) return controller->GetViewport();
    return nullptr;
}

void TRenderer::SetSize(TSize AValue) {
    if (!(AValue == FSize)) ChangeSize(AValue, FScale);
}

void TRenderer::SetScale(float AValue) {
    if (AValue != FScale) ChangeSize(FSize, AValue);
}

// There are three outcomes. If the same size and scale arrive and targets exist, nothing is done.
// If they match but the targets were released, only the targets are rebuilt. Any other change
// rebuilds the context, and with it the targets. For example, 1920x1080 at scale 2 arriving twice
// does no work the second time.
void TRenderer::ChangeSize(TSize ASize, float AScale) {
    // Sizes are device pixels throughout, so a repeated size (also with a scale above 1) keeps everything.
    const bool same = FSharedContext && FSize == ASize && FScale == AScale &&
                      FSharedContext->GetWidth() == ASize.Width && FSharedContext->GetHeight() == ASize.Height;
    if (same && FTargetsCreated) return;
    FSize = ASize;
    FScale = AScale;
    if (!same) CreateContext();
    // The targets are always rebuilt at this point: CreateContext released them, and a same-size
    // call reaches here only when they are missing.
    CreateTargets();
    FTargetsCreated = true;
}

// An OnCreateCompositeTexture handler may supply the bitmap, for example of another kind;
// otherwise an RGBA8 bitmap of FSize is made. The old texture is freed first. The render-target
// style and the renderer's scale are then forced onto whichever texture results, including one the
// handler made.
TTexture* TRenderer::CreateCompositeTexture() {
    FCompositeTexture.reset();
    std::unique_ptr<TQuillonTextureBitmap> bitmap;
    if (OnCreateCompositeTexture) OnCreateCompositeTexture(this, FSize, FScale, bitmap);
    if (!bitmap) {
        bitmap = TQuillonTextureBitmap::Create(FSize.Width, FSize.Height);
        bitmap->BeginSetup();
        bitmap->SetStyle({TTextureStyle::RenderTarget});
        bitmap->SetComponents(TPixelFormatEx::RGBA8);
        bitmap->SetFormat(TPixelFormatEx::BGRA);
        bitmap->SetDataType(TQuillonTextureDataType::dtUnsignedByte);
        bitmap->EndSetup();
        bitmap->SetBitmapScale(FScale);
    }
    FCompositeTexture = std::move(bitmap);
    TTexture* texture = FCompositeTexture->GetTexture();
    if (texture != nullptr) {
        texture->SetStyle({TTextureStyle::RenderTarget});
        texture->SetTextureScale(FScale);
    }
    return texture;
}

// Each of the three stages has its own handler, so the error names the stage that failed. A
// failure after the reset leaves the renderer with no context at all. The old context goes before
// its composite texture, matching DestroyRenderer.
void TRenderer::CreateContext() {
    try {
        // ReleaseTargets is virtual; in a composite renderer it also frees the internal
        // controllers and their passes.
        ReleaseTargets(false);
        FSharedContext.reset();
        FCompositeTexture.reset();
    } catch (const std::exception& e) {
        throw Exception(std::string("Failed to destroy renderer context, before creating a new one - ") + e.what());
    }
    TTexture* texture = nullptr;
    try {
        texture = CreateCompositeTexture();
    } catch (const std::exception& e) {
        throw Exception(std::string("Failed to create renderer composite texture - ") + e.what());
    }
    try {
        // NeedsDepthBuffer is virtual, so a forward renderer that only draws rectangles can ask
        // for a context without depth.
        FSharedContext = TContextManager::CreateFromTexture(texture, FMultisample, NeedsDepthBuffer());
    } catch (const std::exception& e) {
        throw Exception(std::string("Failed to create renderer context - ") + e.what());
    }
}

// The base renderer owns no targets: it only releases them. Subclasses call this first and then
// build their own.
void TRenderer::CreateTargets() {
    ReleaseTargets(false);
}

// Clearing the flag makes the next ChangeSize rebuild the targets even when the size is unchanged.
void TRenderer::ReleaseTargets(bool) {
    FTargetsCreated = false;
}

// Without an engine context this does nothing. The targets are attached by the virtual
// PrepareTargets before the depth buffer is linked to the translucent buffer.
void TRenderer::Apply() {
    TQuillonContext* context = GetEngineContext();
    if (context == nullptr) return;
    PrepareTargets();
    context->LinkDepthBufferToTranslucentBuffer();
}

// Resets whichever of the two frame buffers exists.
void TRenderer::Reset() {
    if (TFrameBufferObject* buffer = GetDefaultFrameBuf()) buffer->Reset();
    if (TFrameBufferObject* buffer = GetTranslucentBuf()) buffer->Reset();
}

// Opens scene rendering with scissoring off, and sets the frame's camera matrix and angle of view
// on the context. EndMainRenderPass closes it.
void TRenderer::BeginMainRenderPass(const TMatrix3D& ACamera, float AAngleOfView) {
    TQuillonContext* context = GetEngineContext();
    if (context == nullptr) return;
    context->BeginSceneRendering();
    context->SetContextState(TContextState::csScissorOff);
    context->SetCameraMatrix(ACamera);
    context->SetCameraAngleOfView(AAngleOfView);
}

void TRenderer::EndMainRenderPass() {
    if (TQuillonContext* context = GetEngineContext()) context->EndSceneRendering();
}

// Turns on depth test, depth write and front-face culling, then binds the default buffer. If scene
// rendering cannot begin, the buffer is unbound again and false is returned, so nothing stays
// bound.
bool TRenderer::BeginOpaqueRendering() {
    TQuillonContext* context = GetEngineContext();
    if (context == nullptr) return false;
    context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    context->BindDefaultBuffer();
    if (!context->BeginSceneRendering()) {
        context->UnbindDefaultBuffer();
        return false;
    }
    // Opaque draws replace pixels, so per-target blending is switched off for this stage.
    context->DisableBlendingBuffers();
    TFrameBufferObject* buffer = context->GetCurrentlyBoundBuffer();
    if (buffer != nullptr) {
        // Position, normals and emissive start at zero, the others at the background colour; each target is
        // cleared once.
        const TRenderTargets targets = OpaqueTargets();
        // For example, with opaque targets {Color_0, Color_2, Color_3}, the background set becomes
        // {Color_0, Depth} and is cleared to FColor with depth 1. The extra set {Color_2, Color_3}
        // is cleared to zero.
        TRenderTargets background = targets, extra;
        for (TRenderTarget target : {TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4})
            if (targets.Contains(target)) {
                extra.Include(target);
                background.Exclude(target);
            }
        background.Include(TRenderTarget::Depth);
        buffer->Clear(background, FColor, 1.0f, 0, false);
        if (!extra.IsEmpty()) buffer->Clear(extra, TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
        buffer->Prepare(targets);
    }
    return true;
}

// Unbinds before ending scene rendering, the reverse of the order BeginOpaqueRendering set up.
void TRenderer::EndOpaqueRendering() {
    TQuillonContext* context = GetEngineContext();
    if (context == nullptr) return;
    context->UnbindDefaultBuffer();
    context->EndSceneRendering();
}

// The stage needs a translucent buffer; without one, or without an engine context, it returns
// false.
bool TRenderer::BeginTranslucentRendering() {
    TQuillonContext* context = GetEngineContext();
    if (context == nullptr || context->GetTranslucentBuf() == nullptr) return false;
    context->SetTranslucentRendering(true);
    context->SetContextState(TContextState::csZTestOn);
    TFrameBufferObject* buffer = context->GetTranslucentBuf();
    buffer->Bind(context);
    if (!context->BeginSceneRendering()) {
        buffer->Unbind(context);
        context->SetTranslucentRendering(false);
        return false;
    }
    // Targets that nothing drew into since they were last cleared are clear.
    if (FTranslucentDrawn || !HasTranslucentTargets())
        buffer->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Color_1}, TAlphaColorF{0, 0, 0, 0}, 1.0f, 0,
                      false);
    // The stage is about to draw, so the targets now count as dirty. The next Begin, or
    // SkipTranslucentRendering, clears them because of this flag.
    FTranslucentDrawn = true;
    context->SetMemoryBarrierBit(TMemoryBarrierFlag::FrameBufferBarrierBit);
    TBlendSettings blendings{};
    blendings[0] = AdditiveBlending;
    // Target 1 blends colour as s + d(1 - s) and alpha as sa + da(1 - sa). For alpha, 0.5 on 0.5
    // gives 0.75; with inputs in 0..1 the result never exceeds 1.
    blendings[1] = TBlendSetting{true,
                                 TBlendEquationFunc::befAdd,
                                 TBlendEquationFunc::befAdd,
                                 TBlendFactor::bfOne,
                                 TBlendFactor::bfOneMinusSrcColor,
                                 TBlendFactor::bfOne,
                                 TBlendFactor::bfOneMinusSrcAlpha};
    // Targets 2 to 4 accumulate additively, like target 0.
    for (int i = 2; i <= 4; ++i) blendings[size_t(i)] = AdditiveBlending;
    // Each target its own blending; the draw buffers past the five stay off.
    context->EnableBlendingBuffers();
    context->SetBlendings(blendings);
    buffer->Prepare(TranslucentTargets());
    return true;
}

// Undoes BeginTranslucentRendering in reverse order, then turns per-target blending and alpha
// blending off so the next stage starts without them.
void TRenderer::EndTranslucentRendering() {
    TQuillonContext* context = GetEngineContext();
    if (context == nullptr || context->GetTranslucentBuf() == nullptr) return;
    context->EndSceneRendering();
    context->GetTranslucentBuf()->Unbind(context);
    context->SetTranslucentRendering(false);
    context->FetchMemoryBarrierBit();
    context->DisableBlendingBuffers();
    context->SetContextState(TContextState::csAlphaBlendOff);
}

// Runs on a frame without a translucent stage. It clears Color_0 and Color_1 only if something
// drew into them since their last clear, so the composition reads zero translucency without a
// clear on every frame.
void TRenderer::SkipTranslucentRendering() {
    TQuillonContext* context = GetEngineContext();
    if (!FTranslucentDrawn || !HasTranslucentTargets() || context == nullptr || context->GetTranslucentBuf() == nullptr)
        return;
    TFrameBufferObject* buffer = context->GetTranslucentBuf();
    buffer->Bind(context);
    // If scene rendering cannot begin, the flag stays set and a later call tries the clear again.
    if (context->BeginSceneRendering()) {
        buffer->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Color_1}, TAlphaColorF{0, 0, 0, 0}, 1.0f, 0,
                      false);
        FTranslucentDrawn = false;
        context->EndSceneRendering();
    }
    buffer->Unbind(context);
}

// --- TCompositeRenderer ----------------------------------------------------------------------------------------

// Clears the renderer's links to controllers that someone else frees.
class TCompositeRendererWatch : public TComponent {
public:
    // The watch has no owner; the renderer holds it and frees it.
    explicit TCompositeRendererWatch(std::function<void(TComponent*)> AOnRemove)
        : TComponent(nullptr), FOnRemove(std::move(AOnRemove)) {}

protected:
    // The callback is called on each removal notice, and compares the component against every
    // controller the renderer keeps.
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation == opRemove && FOnRemove) FOnRemove(AComponent);
    }

private:
    std::function<void(TComponent*)> FOnRemove;
};

TCompositeRenderer::TCompositeRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                                       TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : TRenderer(AId, AOwner, AFlags, std::move(ACompositeTextureEvent)) {
    // All five colour targets: albedo, alpha, position, normals and emissive, as AttachGBuffer
    // assigns them.
    FRenderTargets = {TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2, TRenderTarget::Color_3,
                      TRenderTarget::Color_4};
    // The lambda captures this. That is sound because the renderer owns the watch, so the callback
    // never outlives the renderer. A matching controller's link is nulled so that a later release
    // does not free it again.
    FWatch = std::make_unique<TCompositeRendererWatch>([this](TComponent* AComponent) {
        if (AComponent == FDeferredCompositeCtrl) {
            ForgetPass(FDeferredCompositePass);
            FDeferredCompositeCtrl = nullptr;
        }
        if (AComponent == FEmissiveBlurCtrl) {
            ForgetPass(FEmissiveBlurPass);
            FEmissiveBlurCtrl = nullptr;
        }
        if (AComponent == FFXAACtrl) {
            ForgetPass(FFXAAPass);
            FFXAACtrl = nullptr;
        }
        if (AComponent == FVoxelizeCtrl) {
            ForgetPass(FVoxelizePass);
            FVoxelizeCtrl = nullptr;
        }
        if (AComponent == FGlobalIllumCtrl) {
            ForgetPass(FGlobalIllumPass);
            FGlobalIllumCtrl = nullptr;
        }
        if (AComponent == FGlobalIllumBlurCtrl) {
            ForgetPass(FGlobalIllumBlurPass);
            FGlobalIllumBlurCtrl = nullptr;
        }
    });
}

// The call is needed here so that TCompositeRenderer's ReleaseTargets runs; the base destructor's
// call then finds FDestroyed set.
TCompositeRenderer::~TCompositeRenderer() {
    DestroyRenderer();
}

// A null pass is a no-op. Otherwise, when the pass's context is an engine context, it forgets the
// pass before the pass object is freed.
void TCompositeRenderer::ForgetPass(std::unique_ptr<TRenderPass>& APass) {
    if (!APass) return;
    // The pass lives in its controller's renderer's context, which is still there: controllers go after their
    // passes.
    if (auto* context = dynamic_cast<TQuillonContext*>(APass->GetContext())) context->ForgetRenderPass(APass.get());
    APass.reset();
}

// Values are clamped: 0 becomes 1 and 20000 becomes 10000. The value is pushed to the live
// context, and CreateContext pushes it again to each new one.
void TCompositeRenderer::SetTranslucentDistance(float AValue) {
    FTranslucentDistance = ClampValue(AValue, 1.0f, 10000.0f);
    if (TQuillonContext* context = GetEngineContext()) context->SetTranslucentDistance(FTranslucentDistance);
}

// The value is stored even without a composite controller; CreateCompositePass hands it over when
// it makes one.
void TCompositeRenderer::SetSaturation(const TPoint3D& AValue) {
    FSaturation = AValue;
    if (FDeferredCompositeCtrl != nullptr) FDeferredCompositeCtrl->SetSaturation(AValue);
}

// Clamped to 0..15, so 20 becomes 15. 0 makes RenderEmissiveBlur return the unblurred emissive
// texture and drops Color_4 from the read targets unless it is sampled elsewhere.
void TCompositeRenderer::SetEmissiveBlur(int AValue) {
    FEmissiveBlur = ClampValue(AValue, 0, 15);
    if (FDeferredCompositeCtrl != nullptr) FDeferredCompositeCtrl->SetEmissiveBlur(FEmissiveBlur);
    if (FEmissiveBlurCtrl != nullptr) FEmissiveBlurCtrl->SetBlurAmount(float(FEmissiveBlur));
}

// Clamped to 0..7 here; ApplyGlobalIllumDetail may lower it further to what the device holds.
void TCompositeRenderer::SetGlobalIllumDetail(int AValue) {
    FGlobalIllumDetail = ClampValue(AValue, 0, 7);
    ApplyGlobalIllumDetail();
}

void TCompositeRenderer::ApplyGlobalIllumDetail() {
    // The detail drops to what the device holds, controllers or not: the renderer reports what it runs. Detail 0
    // gives the smallest size, so an idle voxelize pass holds the smallest texture.
    const int size = TQuillonRenderPassVoxelize::GetVoxelSizeFromDetail(GetEngineContext(), FGlobalIllumDetail);
    // A new size rebuilds the voxel texture and the pass's context: the pass object goes first, while its context
    // is there to forget it, and comes back on the next run.
    if (FVoxelizeCtrl != nullptr && size != FVoxelizeCtrl->GetVoxelSize()) {
        ForgetPass(FVoxelizePass);
        FVoxelizeCtrl->SetVoxelSize(size);
    }
    // The three controllers are switched together on the detail as lowered, so a device that holds
    // no voxel size above the minimum can still run at the lowered detail.
    const bool enabled = FGlobalIllumDetail > 0;
    if (FVoxelizeCtrl != nullptr) FVoxelizeCtrl->SetEnabled(enabled);
    if (FGlobalIllumCtrl != nullptr) FGlobalIllumCtrl->SetEnabled(enabled);
    if (FGlobalIllumBlurCtrl != nullptr) FGlobalIllumBlurCtrl->SetEnabled(enabled);
}

// Clamped to 0..5. At 0, RenderGlobalIllum returns the unblurred illumination pass and never runs
// the blur.
void TCompositeRenderer::SetGlobalIllumSoftness(float AValue) {
    FGlobalIllumSoftness = ClampValue(AValue, 0.0f, 5.0f);
    if (FGlobalIllumBlurCtrl != nullptr) FGlobalIllumBlurCtrl->SetBlurAmount(FGlobalIllumSoftness);
}

// Clamped to 0..10 and passed to the illumination controller when there is one.
void TCompositeRenderer::SetShadowStrength(float AValue) {
    FShadowStrength = ClampValue(AValue, 0.0f, 10.0f);
    if (FGlobalIllumCtrl != nullptr) FGlobalIllumCtrl->SetShadowStrength(FShadowStrength);
}

// Clamped to 0..10 and passed to the illumination controller when there is one.
void TCompositeRenderer::SetReflectionStrength(float AValue) {
    FReflectionStrength = ClampValue(AValue, 0.0f, 10.0f);
    if (FGlobalIllumCtrl != nullptr) FGlobalIllumCtrl->SetReflectionStrength(FReflectionStrength);
}

// Clamped to 0..8; at 0, RenderFXAA returns at once and no composition buffer is used.
void TCompositeRenderer::SetFXAA(int AValue) {
    FXAASteps = ClampValue(AValue, 0, 8);
    if (FFXAACtrl != nullptr) FFXAACtrl->SetIterations(FXAASteps);
}

void TCompositeRenderer::ChangeSize(TSize ASize, float AScale) {
    TRenderer::ChangeSize(ASize, AScale);
}

// The translucent distance lives on the context, so each new context gets it again.
void TCompositeRenderer::CreateContext() {
    TRenderer::CreateContext();
    if (TQuillonContext* context = GetEngineContext()) context->SetTranslucentDistance(FTranslucentDistance);
}

// The base call releases everything, controllers included, through the virtual ReleaseTargets. The
// controllers are then made again according to the flags. FXAA is made only after a composite
// controller exists, because it reads that controller's output.
void TCompositeRenderer::CreateTargets() {
    TRenderer::CreateTargets();
    if (!FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) CreateCompositePass();
    if (!FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur)) CreateEmissiveBlurPass();
    if (!FFlags.Contains(TRendererFlag::IgnoreGlobalIllum)) CreateGlobalIllumPasses();
    if (FDeferredCompositeCtrl != nullptr) CreateFXAAPass();
    if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets)) return;
    // The new textures hold nothing defined yet, so the first translucent stage, or a skip, must
    // clear them.
    FTranslucentDrawn = true;
    FAlbedoTexture =
        MakeTarget(FSize, FScale, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TQuillonTextureDataType::dtUnsignedByte);
    FTranslucentAlbedoTexture =
        MakeTarget(FSize, FScale, TPixelFormatEx::RGBA16F, TPixelFormatEx::BGRA, TQuillonTextureDataType::dtHalfFloat);
    FAlphaTexture =
        MakeTarget(FSize, FScale, TPixelFormatEx::R16F, TPixelFormatEx::Alpha, TQuillonTextureDataType::dtHalfFloat);
    FPositionTexture =
        MakeTarget(FSize, FScale, TPixelFormatEx::RGBA16F, TPixelFormatEx::BGRA, TQuillonTextureDataType::dtHalfFloat);
    // Clamping keeps samples just outside the position target from wrapping to the opposite edge.
    static_cast<TQuillonTexture*>(FPositionTexture.get())->SetWrapS(TQuillonTextureWrap::ClampToEdge);
    static_cast<TQuillonTexture*>(FPositionTexture.get())->SetWrapT(TQuillonTextureWrap::ClampToEdge);
    FNormalsTexture =
        MakeTarget(FSize, FScale, TPixelFormatEx::RGB16F, TPixelFormatEx::BGR, TQuillonTextureDataType::dtHalfFloat);
    // Unlike the other targets, the emissive target records a fixed scale of 0.25, whatever the
    // renderer's scale.
    FEmissiveTexture =
        MakeTarget(FSize, 0.25f, TPixelFormatEx::RGB8, TPixelFormatEx::BGR, TQuillonTextureDataType::dtUnsignedByte);
}

// Each pass and controller goes before the textures and the composition buffer they read or draw
// into.
void TCompositeRenderer::ReleaseTargets(bool ADestroying) {
    TRenderer::ReleaseTargets(ADestroying);
    ReleaseFXAAPass(ADestroying);
    ReleaseEmissiveBlurPass(ADestroying);
    ReleaseGlobalIllumPasses(ADestroying);
    ReleaseCompositePass(ADestroying);
    FCompositionBuf.reset();
    FAlbedoTexture.reset();
    FTranslucentAlbedoTexture.reset();
    FAlphaTexture.reset();
    FPositionTexture.reset();
    FNormalsTexture.reset();
    FEmissiveTexture.reset();
}

namespace {

// Frees a controller the renderer made, after taking it off the viewport's pass list.
template <typename T>
void FreeController(T*& AController, TComponent* AWatch) {
    // The caller's pointer is nulled first, and the watch is unregistered before deleting. The
    // watch callback therefore never sees this controller and never runs ForgetPass for it a
    // second time. The viewport's pass list is left alone while that viewport is itself being
    // destroyed.
    if (AController == nullptr) return;
    T* controller = AController;
    AController = nullptr;
    controller->RemoveFreeNotification(AWatch);
    if (IRenderingViewport* viewport = controller->GetViewport();
        viewport != nullptr && !viewport->GetViewportComponent()->IsDestroying())
        viewport->RemoveRenderPass(controller);
    delete controller;
}

}  // namespace

void TCompositeRenderer::ReleaseCompositePass(bool) {
    // The pass is forgotten while the controller, and with it the pass's context, still exists.
    ForgetPass(FDeferredCompositePass);
    // Destroying too: a controller left behind would point at this freed renderer.
    FreeController(FDeferredCompositeCtrl, FWatch.get());
}

void TCompositeRenderer::ReleaseEmissiveBlurPass(bool) {
    ForgetPass(FEmissiveBlurPass);
    FreeController(FEmissiveBlurCtrl, FWatch.get());
}

void TCompositeRenderer::ReleaseGlobalIllumPasses(bool) {
    // Every pass object goes before any controller: a controller takes its pass's context with it.
    ForgetPass(FGlobalIllumBlurPass);
    ForgetPass(FGlobalIllumPass);
    ForgetPass(FVoxelizePass);
    FreeController(FGlobalIllumBlurCtrl, FWatch.get());
    FreeController(FGlobalIllumCtrl, FWatch.get());
    FreeController(FVoxelizeCtrl, FWatch.get());
}

void TCompositeRenderer::ReleaseFXAAPass(bool) {
    ForgetPass(FFXAAPass);
    FreeController(FFXAACtrl, FWatch.get());
}

void TCompositeRenderer::CreateCompositePass() {
    // The identifier is FId, a role name and the renderer's number, for example
    // "R_DeferredComposite_3".
    const std::string id = FId + "_DeferredComposite_" + std::to_string(FIdentity);
    auto* controller = TQuillonRenderPassController::Create<TQuillonRenderPassDeferredComposite>(FOwner, id);
    // Registers the watch, so a free by anyone else nulls FDeferredCompositeCtrl.
    controller->FreeNotification(FWatch.get());
    FDeferredCompositeCtrl = controller;
    // The viewport size is logical: device size divided by scale, so 1920x1080 at 1.5 becomes
    // 1280x720.
    controller->SetViewportSizeAndScaleWithoutResize(
        GetOwnerViewport(), {RoundToInt(FSize.Width / FScale), RoundToInt(FSize.Height / FScale)}, FScale);
    controller->SetRenderer(this);
    controller->SetSaturation(FSaturation);
    controller->SetEmissiveBlur(FEmissiveBlur);
}

// Besides its logical viewport size, the blur's pass renderer is resized to the device size.
void TCompositeRenderer::CreateEmissiveBlurPass() {
    const std::string id = FId + "_EmissiveBlur_" + std::to_string(FIdentity);
    auto* controller = TQuillonRenderPassController::Create<TQuillonRenderPassEmissiveBlur>(FOwner, id);
    controller->FreeNotification(FWatch.get());
    FEmissiveBlurCtrl = controller;
    controller->SetBlurAmount(float(FEmissiveBlur));
    controller->SetViewportSizeAndScaleWithoutResize(
        GetOwnerViewport(), {RoundToInt(FSize.Width / FScale), RoundToInt(FSize.Height / FScale)}, FScale);
    controller->ResizePassRenderer(FSize, FScale);
}

// The voxelize pass is made first so the illumination pass can link to it, and the blur links to
// the illumination. The detail is applied last, which sizes the voxel texture and enables or
// disables all three passes.
void TCompositeRenderer::CreateGlobalIllumPasses() {
    const std::string identity = std::to_string(FIdentity);
    IRenderingViewport* viewport = GetOwnerViewport();
    const TSize size{RoundToInt(FSize.Width / FScale), RoundToInt(FSize.Height / FScale)};

    // The voxelize pass gets only the viewport: its size is its voxel size.
    auto* voxelize =
        TQuillonRenderPassController::Create<TQuillonRenderPassEmbeddedVoxelize>(FOwner, FId + "_Voxelize_" + identity);
    voxelize->FreeNotification(FWatch.get());
    FVoxelizeCtrl = voxelize;
    // The voxelize pass passes back its own size and scale, so only its viewport changes.
    voxelize->SetViewportSizeAndScaleWithoutResize(viewport, voxelize->GetViewportSize(), voxelize->GetViewportScale());

    auto* illum = TQuillonRenderPassController::Create<TQuillonRenderPassEmbeddedGlobalIllum>(
        FOwner, FId + "_GlobalIllum_" + identity);
    illum->FreeNotification(FWatch.get());
    FGlobalIllumCtrl = illum;
    illum->SetViewportSizeAndScaleWithoutResize(viewport, size, FScale);
    illum->ResizePassRenderer(FSize, FScale);
    illum->SetVoxelGeometry(voxelize);
    illum->SetShadowStrength(FShadowStrength);
    illum->SetReflectionStrength(FReflectionStrength);

    auto* blur = TQuillonRenderPassController::Create<TQuillonRenderPassGlobalIllumBlur>(
        FOwner, FId + "_GlobalIllumBlur_" + identity);
    blur->FreeNotification(FWatch.get());
    FGlobalIllumBlurCtrl = blur;
    blur->SetBlurType(TPassBlurType::RadialBlur);
    blur->SetBlurAmount(FGlobalIllumSoftness);
    blur->SetViewportSizeAndScaleWithoutResize(viewport, size, FScale);
    blur->ResizePassRenderer(FSize, FScale);
    blur->SetGlobalIllumPass(illum);

    ApplyGlobalIllumDetail();
}

// FXAA reads the composite controller's output. CreateTargets calls this only once that controller
// exists.
void TCompositeRenderer::CreateFXAAPass() {
    const std::string id = FId + "_FXAA_" + std::to_string(FIdentity);
    auto* controller = TQuillonRenderPassController::Create<TQuillonRenderPassFXAA>(FOwner, id);
    controller->FreeNotification(FWatch.get());
    FFXAACtrl = controller;
    controller->SetIterations(FXAASteps);
    controller->SetInputPass(FDeferredCompositeCtrl);
    controller->SetViewportSizeAndScaleWithoutResize(
        GetOwnerViewport(), {RoundToInt(FSize.Width / FScale), RoundToInt(FSize.Height / FScale)}, FScale);
    controller->ResizePassRenderer(FSize, FScale);
}

// Gathers the targets some pass will sample. For example, with nothing explicitly sampled,
// emissive blur 3 and detail 0, the result is {Color_4}.
TRenderTargets TCompositeRenderer::GetReadTargets() const {
    TRenderTargets reads;
    for (TRenderTarget target : {TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4})
        if (FSampledTargets.Contains(target)) reads.Include(target);
    // The composition adds the emissive target only with a blur, and global illumination traces from position and
    // normals.
    if (FEmissiveBlur > 0) reads.Include(TRenderTarget::Color_4);
    if (FGlobalIllumDetail > 0 && !FFlags.Contains(TRendererFlag::IgnoreGlobalIllum)) {
        reads.Include(TRenderTarget::Color_2);
        reads.Include(TRenderTarget::Color_3);
    }
    return reads;
}

namespace {

// Returns the intersection of the two sets, checking each of the RenderTargetCount targets.
TRenderTargets Within(TRenderTargets ATargets, TRenderTargets ARange) {
    TRenderTargets result;
    for (int i = 0; i < RenderTargetCount; ++i)
        if (ATargets.Contains(TRenderTarget(i)) && ARange.Contains(TRenderTarget(i))) result.Include(TRenderTarget(i));
    return result;
}

}  // namespace

// The opaque stage leaves the alpha target alone: only the translucent stage's writes are ever read from it.
TRenderTargets TCompositeRenderer::OpaqueTargets() const {
    // Without translucent targets, all of FRenderTargets are drawn. With them, read targets
    // {Color_4} give {Color_0, Color_4} here and {Color_0, Color_1, Color_4} for the translucent
    // stage.
    if (!HasTranslucentTargets()) return FRenderTargets;
    TRenderTargets targets = GetReadTargets();
    targets.Include(TRenderTarget::Color_0);
    return Within(targets, FRenderTargets);
}

TRenderTargets TCompositeRenderer::TranslucentTargets() const {
    if (!HasTranslucentTargets()) return FRenderTargets;
    TRenderTargets targets = GetReadTargets();
    targets.Include(TRenderTarget::Color_0);
    targets.Include(TRenderTarget::Color_1);
    return Within(targets, FRenderTargets);
}

bool TCompositeRenderer::FXAAFollows() const {
    // FXAA smooths a flat picture; a cube map's faces have no neighbours across their edges.
    return FXAASteps > 0 && FFXAACtrl != nullptr &&
           !(FCompositeTexture && FCompositeTexture->GetKind() == TQuillonTextureKind::CubeMap);
}

// The composition gets a buffer of its own only when FXAA follows. Otherwise Composite draws it
// through the default buffer.
TFrameBufferObject* TCompositeRenderer::GetCompositionBuf() const {
    return FXAAFollows() ? FCompositionBuf.get() : nullptr;
}

// The buffer is made once and dropped with the targets. The output is attached on every call, so a
// new output after a rebuild is picked up.
void TCompositeRenderer::PrepareCompositionBuf() {
    TQuillonContext* context = GetEngineContext();
    TTexture* output = GetOutputTexture();
    if (context == nullptr || output == nullptr) return;
    if (!FCompositionBuf) FCompositionBuf = TFrameBufferObject::Create(context);
    FCompositionBuf->AttachTexture(context, output, TRenderTarget::Color_0);
}

void TCompositeRenderer::AttachGBuffer() {
    TQuillonContext* context = GetEngineContext();
    if (context == nullptr) return;
    // The default buffer's fixed layout is Color_0 albedo, Color_1 alpha, Color_2 position,
    // Color_3 normals and Color_4 emissive.
    context->AttachTextureToDefaultBuffer(FAlbedoTexture.get(), TRenderTarget::Color_0);
    context->AttachTextureToDefaultBuffer(FAlphaTexture.get(), TRenderTarget::Color_1);
    context->AttachTextureToDefaultBuffer(FPositionTexture.get(), TRenderTarget::Color_2);
    context->AttachTextureToDefaultBuffer(FNormalsTexture.get(), TRenderTarget::Color_3);
    context->AttachTextureToDefaultBuffer(FEmissiveTexture.get(), TRenderTarget::Color_4);
}

bool TCompositeRenderer::BeginOpaqueRendering() {
    if (GetEngineContext() == nullptr) return false;
    // The composition left only the output at Color_0; the opaque targets come back for this frame.
    if (!FFlags.Contains(TRendererFlag::IgnoreRenderTargets)) AttachGBuffer();
    return TRenderer::BeginOpaqueRendering();
}

bool TCompositeRenderer::BeginTranslucentRendering() {
    return TRenderer::BeginTranslucentRendering();
}

void TCompositeRenderer::EndTranslucentRendering() {
    TRenderer::EndTranslucentRendering();
}

// The unblurred emissive texture is returned when blurring is off or when the blur pass cannot be
// made. The pass is made lazily and kept. The amount and input are set again before each run,
// because either may have changed.
TTexture* TCompositeRenderer::RenderEmissiveBlur(TRenderContext* ARenderContext) {
    if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur) || FEmissiveBlur <= 0) return FEmissiveTexture.get();
    if (FEmissiveBlurCtrl == nullptr) throw Exception("renderer do not contain emissive blur render-pass");
    TQuillonContext* context = GetEngineContext();
    if (!FEmissiveBlurPass) {
        FEmissiveBlurPass = FEmissiveBlurCtrl->CreateRenderPassInstance(context);
        if (!FEmissiveBlurPass) return FEmissiveTexture.get();
    }
    FEmissiveBlurCtrl->SetBlurAmount(float(FEmissiveBlur));
    FEmissiveBlurCtrl->SetEmissiveTexture(FEmissiveTexture.get());
    context->ExecuteRenderPass(FEmissiveBlurPass.get(), ARenderContext);
    return FEmissiveBlurCtrl->GetFinalOutputTexture();
}

// Gives the controller's pass for the current frame. A pass whose context is no longer the
// controller's renderer's context is dropped and rebuilt, as after SetVoxelSize rebuilds the pass
// renderer. Without such a context the result is null and the caller skips the pass.
TRenderPass* TCompositeRenderer::PassOf(TQuillonRenderPassController* AController,
                                        std::unique_ptr<TRenderPass>& APass) {
    TRenderer* renderer = AController->GetRenderer();
    TContext3D* context = renderer != nullptr ? renderer->GetSharedContext() : nullptr;
    // A context the controller replaced is gone with its stacks: the pass is only dropped.
    if (APass && APass->GetContext() != context) APass.reset();
    if (!APass && context != nullptr) APass = AController->CreateRenderPassInstance(GetEngineContext());
    return APass.get();
}

namespace {

// The frame's lights into a pass's own context: a rectangle pass gets none from the viewport, but the GI pass traces
// a shadow cone towards each.
void HandLightsOn(const TQuillonContext& AFrom, TQuillonRenderPassController& APass) {
    // Nothing is done when the pass has no engine context of its own or shares the frame's
    // context, which already has the lights. Otherwise the pass's lights are replaced by copies of
    // the frame's.
    TRenderer* renderer = APass.GetRenderer();
    TQuillonContext* context = renderer != nullptr ? renderer->GetEngineContext() : nullptr;
    if (context == nullptr || context == &AFrom) return;
    context->ClearLights();
    for (const TQuillonShaderLight& light : AFrom.GetShaderLights()) context->AddLight(light);
}

}  // namespace

// Returns the controller whose output the composition reads. That is null when global illumination
// is off or the illumination pass cannot be made. It is the illumination pass when softness is 0
// or there is no blur pass, and the blur pass otherwise. The voxelize pass runs first to fill the
// voxel texture the illumination traces.
TQuillonRenderPassController* TCompositeRenderer::RenderGlobalIllum(TRenderContext* ARenderContext) {
    if (FFlags.Contains(TRendererFlag::IgnoreGlobalIllum) || FGlobalIllumDetail <= 0) return nullptr;
    TQuillonContext* context = GetEngineContext();
    if (FVoxelizeCtrl == nullptr) throw Exception("renderer do not contain global illumination voxelize render-pass");
    if (TRenderPass* pass = PassOf(FVoxelizeCtrl, FVoxelizePass)) {
        HandLightsOn(*context, *FVoxelizeCtrl);
        context->ExecuteRenderPass(pass, ARenderContext);
    }

    if (FGlobalIllumCtrl == nullptr) throw Exception("renderer do not contain global illumination render-pass");
    // Targets and controllers are rebuilt together, but the check is cheap and never leaves a freed target bound.
    if (FGlobalIllumCtrl->GetPosition() != FPositionTexture.get())
        FGlobalIllumCtrl->SetPosition(FPositionTexture.get());
    if (FGlobalIllumCtrl->GetNormals() != FNormalsTexture.get()) FGlobalIllumCtrl->SetNormals(FNormalsTexture.get());
    // With no illumination pass, the composition gets null and draws without global illumination.
    TRenderPass* illum = PassOf(FGlobalIllumCtrl, FGlobalIllumPass);
    if (illum == nullptr) return nullptr;
    HandLightsOn(*context, *FGlobalIllumCtrl);
    context->ExecuteRenderPass(illum, ARenderContext);
    if (FGlobalIllumSoftness <= 0) return FGlobalIllumCtrl;

    if (FGlobalIllumBlurCtrl == nullptr)
        throw Exception("renderer do not contain global illumination blurring render-pass");
    // The blur is linked to the illumination pass again each time its pass object is made anew.
    const bool firstUse = !FGlobalIllumBlurPass;
    TRenderPass* blur = PassOf(FGlobalIllumBlurCtrl, FGlobalIllumBlurPass);
    if (blur == nullptr) return FGlobalIllumCtrl;
    if (firstUse) FGlobalIllumBlurCtrl->SetGlobalIllumPass(FGlobalIllumCtrl);
    context->ExecuteRenderPass(blur, ARenderContext);
    return FGlobalIllumBlurCtrl;
}

void TCompositeRenderer::Composite(TRenderContext* ARenderContext) {
    TQuillonContext* context = GetEngineContext();
    if (context == nullptr) return;
    // All memory barriers are set before the passes, so earlier scene writes are visible to the
    // passes that read them.
    context->SetMemoryBarrierBits(AllMemoryBarriers);
    TQuillonRenderPassController* illumination = RenderGlobalIllum(ARenderContext);
    TTexture* emissive = RenderEmissiveBlur(ARenderContext);

    // The composite controller must exist here: CreateTargets makes it unless IgnoreCompositeCtrl
    // is set.
    if (FDeferredCompositeCtrl == nullptr) throw Exception("renderer do not contain composite render-pass");
    // The pass is made once and kept until the targets are released; if it cannot be made, nothing
    // is composed.
    if (!FDeferredCompositePass) FDeferredCompositePass = FDeferredCompositeCtrl->CreateRenderPassInstance(context);
    if (!FDeferredCompositePass) return;

    // Without a frame buffer of its own the composition draws through the default one, with the output as its only
    // attachment: the targets about to be sampled must not be attached to the frame buffer it draws into.
    if (GetCompositionBuf() == nullptr) {
        context->AttachTextureToDefaultBuffer(GetOutputTexture(), TRenderTarget::Color_0);
        if (TFrameBufferObject* buffer = context->GetDefaultFrameBuf()) {
            for (TRenderTarget target :
                 {TRenderTarget::Color_1, TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4})
                if (buffer->GetTextureByRenderTarget(target) != nullptr)
                    buffer->DetachTexture(buffer->GetTextureByRenderTarget(target));
        }
    }

    TQuillonRenderPassDeferredComposite& composite = *FDeferredCompositeCtrl;
    // The inputs are set again every frame because the targets and the passes feeding them may
    // have been rebuilt. The illumination may be null.
    composite.SetAlbedo(FAlbedoTexture.get());
    composite.SetTranslucentAlbedo(FTranslucentAlbedoTexture.get());
    composite.SetAlpha(FAlphaTexture.get());
    composite.SetPosition(FPositionTexture.get());
    composite.SetNormals(FNormalsTexture.get());
    composite.SetEmissive(emissive);
    composite.SetEmissiveBlur(FEmissiveBlur);
    composite.SetGlobalIllumPass(illumination);
    context->ExecuteRenderPass(FDeferredCompositePass.get(), ARenderContext);

    // FXAA makes its own checks; it runs only with steps above 0 and an output that is not a cube
    // map.
    RenderFXAA(ARenderContext);
}

// Skips under the same conditions FXAAFollows tests. When the pass is first made, it takes its
// iterations and its input: the composite's output, or the renderer's own output without a
// composite.
void TCompositeRenderer::RenderFXAA(TRenderContext* ARenderContext) {
    if (FXAASteps <= 0) return;
    if (FCompositeTexture && FCompositeTexture->GetKind() == TQuillonTextureKind::CubeMap) return;
    if (FFXAACtrl == nullptr) throw Exception("renderer do not contain fxaa render-pass");
    TQuillonContext* context = GetEngineContext();
    if (!FFXAAPass) {
        FFXAAPass = FFXAACtrl->CreateRenderPassInstance(context);
        if (!FFXAAPass) return;
        FFXAACtrl->SetIterations(FXAASteps);
        FFXAACtrl->SetCompositeInputTexture(
            FDeferredCompositeCtrl != nullptr ? FDeferredCompositeCtrl->GetOutputTexture() : GetOutputTexture());
    }
    context->ExecuteRenderPass(FFXAAPass.get(), ARenderContext);
}

// --- TForwardRenderer ------------------------------------------------------------------------------------------

TForwardRenderer::TForwardRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                                   TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : TCompositeRenderer(AId, AOwner, AFlags, std::move(ACompositeTextureEvent)) {
    // The call is made from this constructor's body so that virtual calls inside it, CreateContext
    // and NeedsDepthBuffer, reach this class's overrides. From a base constructor they would reach
    // only TRenderer's.
    InitialContext();
}

TForwardRenderer::~TForwardRenderer() = default;

void TForwardRenderer::PrepareTargets() {
    // Builds the context lazily when none exists, as after an owner with no size or with no owner
    // of either kind.
    if (!FSharedContext) CreateContext();
    TQuillonContext* context = GetEngineContext();
    if (context == nullptr) return;
    const bool direct =
        FFlags.Contains(TRendererFlag::IgnoreRenderTargets) && FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl);
    // In direct mode the output is the only attachment of both buffers, and no G-buffer textures
    // or controllers are involved.
    if (direct) {
        context->AttachTextureToDefaultBuffer(GetOutputTexture(), TRenderTarget::Color_0);
        context->AttachTextureToTranslucentBuffer(GetOutputTexture(), TRenderTarget::Color_0);
        return;
    }
    // Before the first resize, or after a release, these textures are absent; CreateTargets makes
    // all targets together with the controllers.
    if (!FAlphaTexture || !FAlbedoTexture || !FTranslucentAlbedoTexture) CreateTargets();
    AttachGBuffer();
    if (FDeferredCompositeCtrl != nullptr) PrepareCompositionBuf();
    // The translucent buffer takes its own albedo at Color_0 and the alpha target at Color_1, and
    // draws into the same position, normals and emissive targets as the default buffer.
    context->AttachTextureToTranslucentBuffer(FTranslucentAlbedoTexture.get(), TRenderTarget::Color_0);
    context->AttachTextureToTranslucentBuffer(FAlphaTexture.get(), TRenderTarget::Color_1);
    context->AttachTextureToTranslucentBuffer(FPositionTexture.get(), TRenderTarget::Color_2);
    context->AttachTextureToTranslucentBuffer(FNormalsTexture.get(), TRenderTarget::Color_3);
    context->AttachTextureToTranslucentBuffer(FEmissiveTexture.get(), TRenderTarget::Color_4);
}

// A pass renderer that only draws rectangles into its output, depth test off, has no use for a depth buffer.
bool TForwardRenderer::NeedsDepthBuffer() const {
    const bool direct =
        FFlags.Contains(TRendererFlag::IgnoreRenderTargets) && FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl);
    auto* controller = dynamic_cast<TQuillonRenderPassController*>(FOwner);
    // A viewport owner or no controller always gets depth. Only a controller owner in direct mode
    // whose method is not RenderListToFBO goes without.
    return !direct || controller == nullptr || controller->GetMethod() == TRenderPassMethod::RenderListToFBO;
}

// --- TLegacyRenderer -------------------------------------------------------------------------------------------

TLegacyRenderer::TLegacyRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                                 TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : TRenderer(AId, AOwner, AFlags, std::move(ACompositeTextureEvent)) {
    // A single output target, with no G-buffer, composition or internal passes; the context is
    // made in the constructor for the same reason as TForwardRenderer's.
    FRenderTargets = {TRenderTarget::Color_0};
    InitialContext();
}

TLegacyRenderer::~TLegacyRenderer() = default;

// Like TRenderer's opaque stage, except that the output is attached on every call and the output
// and depth are cleared to FColor and 1.
bool TLegacyRenderer::BeginOpaqueRendering() {
    TQuillonContext* context = GetEngineContext();
    if (context == nullptr) return false;
    context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    context->BindDefaultBuffer();
    if (!context->BeginSceneRendering()) {
        context->UnbindDefaultBuffer();
        return false;
    }
    context->DisableBlendingBuffers();
    context->AttachTextureToDefaultBuffer(GetOutputTexture(), TRenderTarget::Color_0);
    if (TFrameBufferObject* buffer = context->GetCurrentlyBoundBuffer()) {
        buffer->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Depth}, FColor, 1.0f, 0, false);
        buffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
    }
    return true;
}

void TLegacyRenderer::EndOpaqueRendering() {
    TRenderer::EndOpaqueRendering();
}

// Draws into the same default buffer as the opaque stage, with depth write still on. Colour blends
// as s + d(1 - src colour) and alpha as sa + da(1 - sa).
bool TLegacyRenderer::BeginTranslucentRendering() {
    TQuillonContext* context = GetEngineContext();
    if (context == nullptr) return false;
    context->SetTranslucentRendering(true);
    context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
    context->BindDefaultBuffer();
    if (!context->BeginSceneRendering()) {
        context->UnbindDefaultBuffer();
        context->SetTranslucentRendering(false);
        return false;
    }
    TBlendSettings blendings{};
    blendings[0] = TBlendSetting{true,
                                 TBlendEquationFunc::befAdd,
                                 TBlendEquationFunc::befAdd,
                                 TBlendFactor::bfOne,
                                 TBlendFactor::bfOneMinusSrcColor,
                                 TBlendFactor::bfOne,
                                 TBlendFactor::bfOneMinusSrcAlpha};
    context->EnableBlendingBuffers();
    context->SetBlendings(blendings);
    if (TFrameBufferObject* buffer = context->GetCurrentlyBoundBuffer())
        buffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
    return true;
}

void TLegacyRenderer::EndTranslucentRendering() {
    TQuillonContext* context = GetEngineContext();
    if (context == nullptr) return;
    // Unbinds before ending scene rendering, the same order as the opaque stage's end.
    context->UnbindDefaultBuffer();
    context->EndSceneRendering();
    context->SetTranslucentRendering(false);
    context->DisableBlendingBuffers();
}

// --- creation with an owner -----------------------------------------------------------------------------------

void TRenderer::InitialContext() {
    // The size comes from the owner in device pixels: an 800x600 viewport at scale 1.25 gives
    // 1000x750. A controller's scale of 0 or below counts as 1. Any other owner leaves the size
    // alone and makes no context.
    if (auto* viewport = dynamic_cast<IRenderingViewport*>(FOwner)) {
        const TPointF size = viewport->GetViewportSize();
        FScale = viewport->GetViewportScale();
        FSize = {RoundToInt(size.X * FScale), RoundToInt(size.Y * FScale)};
    } else if (auto* controller = dynamic_cast<TQuillonRenderPassController*>(FOwner)) {
        FScale = controller->GetViewportScale() > 0 ? controller->GetViewportScale() : 1.0f;
        FSize = {RoundToInt(controller->GetViewportSize().Width * FScale),
                 RoundToInt(controller->GetViewportSize().Height * FScale)};
    } else {
        return;
    }
    // A size is needed for a texture; an owner that has none yet gives one with its first resize.
    if (FSize.Width < 1 || FSize.Height < 1) {
        // No context is made at this placeholder size. A PrepareTargets that comes before the
        // owner's first resize would build the context at 64x64.
        FSize = {64, 64};
        return;
    }
    CreateContext();
}
