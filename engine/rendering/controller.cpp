/*
 * Runs one render pass for a rendering viewport. The controller finds the viewport among its
 * parents or owners, makes or borrows a renderer sized from it, and registers a pass under its Id
 * in the context's pass list. Each rendering of that pass is wrapped in events that save and
 * restore the camera around the user's handlers. Rect passes draw one quad with the pass material,
 * and repeated iterations alternate between the output texture and a second render target of the
 * same size. Changing the viewport, size, Id or renderer type removes the context pass and
 * registers it again, so no pass is left bound to a replaced renderer context.
 */
#include "engine/rendering/controller.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

#include "engine/context/context.h"
#include "engine/context/context_texturing.h"
#include "framework/context_shader.h"
#include "framework/control3d.h"
#include "framework/exceptions.h"
#include "framework/filer.h"
#include "framework/log.h"

namespace {

// A rect vertex holds three position floats at byte 0 and two texture coordinates at byte 12. That
// matches the five floats per vertex written into FRectVertices.
constexpr TVertexDeclaration RectDeclaration[] = {
    {TVertexFormat::Vertex, 0, 12},
    {TVertexFormat::TexCoord0, 12, 8},
};
// Stride in bytes: five floats of four bytes.
constexpr int RectVertexSize = 20;

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3, where a plain cast would
// truncate both.
int RoundToInt(float AValue) {
    return static_cast<int>(std::lround(AValue));
}

}  // namespace

// The parent chain is searched first, and only for TFmxObject instances, then the owner chain. The
// first object implementing IRenderingViewport is returned; a null object or no match gives null.
IRenderingViewport* FindRenderingViewport(TComponent* AObject) {
    if (auto* object = dynamic_cast<TFmxObject*>(AObject)) {
        for (TFmxObject* parent = object->GetParent(); parent != nullptr; parent = parent->GetParent())
            if (auto* viewport = dynamic_cast<IRenderingViewport*>(parent)) return viewport;
    }
    for (TComponent* owner = AObject != nullptr ? AObject->GetOwner() : nullptr; owner != nullptr;
         owner = owner->GetOwner())
        if (auto* viewport = dynamic_cast<IRenderingViewport*>(owner)) return viewport;
    return nullptr;
}

// --- managed controls ------------------------------------------------------------------------------------------

int TQuillonManagedControls::IndexOf(const TControl3D* AControl) const {
    // Linear search by pointer. Entries nulled by Notification hold null, so a null query finds
    // the first of them.
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].FControl == AControl) return static_cast<int>(i);
    return -1;
}

void TQuillonManagedControls::Add(TControl3D* AControl) {
    // Null and duplicates are ignored. The control's name is captured when it is added.
    if (AControl == nullptr || Contains(AControl)) return;
    FItems.push_back({AControl->GetName(), AControl});
}

void TQuillonManagedControls::Remove(const TControl3D* AControl) {
    // Removes every entry holding that pointer.
    std::erase_if(FItems, [&](const TQuillonManagedControl& AItem) { return AItem.FControl == AControl; });
}

// Entries of freed controls are kept with a null pointer rather than erased, so their stored names
// survive.
void TQuillonManagedControls::Notification(TComponent* AComponent) {
    for (TQuillonManagedControl& item : FItems)
        if (item.FControl == AComponent) item.FControl = nullptr;
}

// --- pass material source and material ------------------------------------------------------------------------

TQuillonRenderPassMaterialSource::TQuillonRenderPassMaterialSource(TQuillonRenderPassController* AOwnerPass)
    : TMaterialSource(nullptr), FOwnerPass(AOwnerPass) {}

void TQuillonRenderPassMaterialSource::SetInputPass(TQuillonRenderPassController* AValue) {
    // The free notification moves from the old input pass to the new one, so destroying the input
    // clears FInputPass in Notification. UpdateInput runs only on a real change.
    if (FInputPass == AValue) return;
    if (FInputPass != nullptr) FInputPass->RemoveFreeNotification(this);
    FInputPass = AValue;
    if (FInputPass != nullptr) FInputPass->FreeNotification(this);
    UpdateInput();
}

void TQuillonRenderPassMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
    // The pointer is cleared before the base class handles the removal.
    if (AOperation == opRemove && AComponent == FInputPass) FInputPass = nullptr;
    TMaterialSource::Notification(AComponent, AOperation);
}

// The counter is shared by all instances and incremented atomically, so the first call returns 1
// and no two calls return the same value.
int TQuillonRenderPassMaterial::NextIdentity() {
    static std::atomic<int> counter{0};
    return ++counter;
}

namespace {}  // namespace

// Enabled lights are copied in context order until ALights is full, and the number written is
// returned. For example, lights enabled 1, 0, 1 with room for eight give 2. Disabled lights take
// no slot, and lights past capacity are dropped.
int TQuillonRenderPassMaterial::CopyEnabledLights(const TQuillonContext& AContext,
                                                  std::span<TQuillonShaderLight> ALights) {
    size_t count = 0;
    for (const TQuillonShaderLight& light : AContext.GetShaderLights()) {
        if (count >= ALights.size()) break;
        if (light.Enabled != 0) ALights[count++] = light;
    }
    return int(count);
}

TContextShader* TQuillonRenderPassMaterial::RegisterShader(const std::string& AName, TContextShaderKind AKind,
                                                           const std::string& ACode,
                                                           std::vector<TContextShaderVariable> AVariables) {
    // Hands the variable list on to FShaderNames by move.
    return FShaderNames.Register(AName, AKind, ACode, std::move(AVariables));
}

TQuillonRenderPassMaterial::~TQuillonRenderPassMaterial() = default;

// Without a viewport, the previous picture is the engine context's current texture, or the plain
// context's texture for other contexts. With one, it is the output of the previous renderer, else
// of the main pass renderer. A renderer attached there is followed once, because
// EndRenderPassRendering attaches a post pass's renderer to the renderer before it.
TTexture* TQuillonRenderPassMaterial::GetPreviousRenderTexture(TContext3D& AContext) const {
    TQuillonRenderPassController* pass = FSource != nullptr ? FSource->GetOwnerPass() : nullptr;
    IRenderingViewport* viewport = pass != nullptr ? pass->GetViewport() : nullptr;
    if (viewport == nullptr) {
        auto* engine = dynamic_cast<TQuillonContext*>(&AContext);
        return engine != nullptr ? engine->GetCurrentTexture() : AContext.GetTexture();
    }
    TRenderer* previous = pass->GetPreviousRenderer();
    if (previous == nullptr) previous = viewport->GetMainPassRenderer();
    if (previous == nullptr) return nullptr;
    if (previous->GetAttachedRenderer() != nullptr) previous = previous->GetAttachedRenderer();
    return previous->GetOutputTexture();
}

// --- controller ------------------------------------------------------------------------------------------------

TQuillonRenderPassController::TQuillonRenderPassController(TComponent* AOwner, const std::string& AId)
    : TQuillonController(AOwner), FId(AId) {}

// Order matters. SetDefaults finds the viewport and its size, which CreatePassRenderer needs;
// ResetPassRenderer then sizes and applies the renderer; the shader is made last.
void TQuillonRenderPassController::AfterConstruction() {
    TQuillonController::AfterConstruction();
    SetDefaults();
    InvalidateMatrices();
    FTextureMatrix = TMatrix3D::Identity;
    FBiasMatrix = BiasMatrix();
    CreatePassRenderer();
    ResetPassRenderer();
    FShader = CreateShader();
}

// When the viewport's component is already being destroyed, the pointer is only dropped. Otherwise
// SetViewport(nullptr) removes the pass from both the viewport and the context. The shader and the
// ping texture are released before the renderer.
TQuillonRenderPassController::~TQuillonRenderPassController() {
    FEnabled = false;
    if (FViewport != nullptr) {
        if (TComponent* component = FViewport->GetViewportComponent(); component->IsDestroying()) {
            FViewport = nullptr;
        } else {
            SetViewport(nullptr);
        }
    }
    FShader.reset();
    FPingTexture.reset();
    FreeRenderer();
}

// Maps -1..1 onto 0..1 on each axis as x' = 0.5x + 0.5, so -1 gives 0 and 1 gives 1. The
// translation sits in the fourth row.
TMatrix3D TQuillonRenderPassController::BiasMatrix() {
    TMatrix3D bias{};
    bias.m11 = bias.m22 = bias.m33 = 0.5f;
    bias.m41 = bias.m42 = bias.m43 = 0.5f;
    bias.m44 = 1.0f;
    return bias;
}

void TQuillonRenderPassController::SetDefaults() {
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FBlendings = {};
    FRendererType = TRendererType::ForwardRenderer;
    FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    FIterations = 1;
    // Registering for the viewport component's free notification lets Notification drop FViewport.
    // The size is rounded, so 800.4 x 600.5 gives 800 x 601.
    FViewport = FindRenderingViewport(this);
    if (FViewport != nullptr) {
        FViewport->GetViewportComponent()->FreeNotification(this);
        const TPointF size = FViewport->GetViewportSize();
        FViewportSize = {RoundToInt(size.X), RoundToInt(size.Y)};
        FViewportScale = FViewport->GetViewportScale();
    }
}

void TQuillonRenderPassController::SetRectPassDefaults() {
    FType = TRenderPassType::Post;
    FMethod = TRenderPassMethod::RectToFBO;
    // No G-buffer and no internal passes: the pass renderer draws straight into its output texture.
    FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                      TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    // Only blend slot 0 is set here; the other slots keep their values.
    FBlendings[0] = TBlendSetting{false,
                                  TBlendEquationFunc::befAdd,
                                  TBlendEquationFunc::befAdd,
                                  TBlendFactor::bfOne,
                                  TBlendFactor::bfOne,
                                  TBlendFactor::bfOne,
                                  TBlendFactor::bfOne};
}

void TQuillonRenderPassController::FreeRenderer() {
    // A borrowed renderer (the composite controller draws in the main renderer) is never ours to free.
    if (FOwnsRenderer) delete FRenderer;
    FRenderer = nullptr;
    // The flag is cleared together with the pointer, so a later SetRenderer or CreatePassRenderer
    // starts from a consistent pair.
    FOwnsRenderer = false;
}

void TQuillonRenderPassController::CreatePassRenderer() {
    // A renderer's internal pass gets its size from that renderer, with or without a viewport.
    if (FViewport == nullptr && !IsInternalRenderPass()) return;
    // Any earlier renderer is released before a new one is made.
    FreeRenderer();
    // The callback forwards composite-texture creation to the virtual DoCreateCompositeTexture.
    // That method does nothing here, so a subclass can supply the texture.
    auto event = [this](TObject* ASender, TSize ASize, float AScale, std::unique_ptr<TQuillonTextureBitmap>& ATexture) {
        DoCreateCompositeTexture(ASender, ASize, AScale, ATexture);
    };
    switch (FRendererType) {
        case TRendererType::ForwardRenderer:
            FRenderer = new TForwardRenderer(FId, this, FRendererFlags, event);
            break;
        case TRendererType::LegacyRenderer:
            FRenderer = new TLegacyRenderer(FId, this, FRendererFlags, event);
            break;
        default:
            // For any other type this throws with FId in the message; the FreeRenderer call above
            // has already left FRenderer null and unowned.
            throw Exception("renderer type not supported in render-pass " + FId);
    }
    FOwnsRenderer = true;
}

// Takes a borrowed renderer that this controller never deletes. An owned predecessor is freed
// first. Passing the current renderer does nothing, and passing null only frees.
void TQuillonRenderPassController::SetRenderer(TRenderer* AValue) {
    if (AValue == FRenderer) return;
    FreeRenderer();
    FRenderer = AValue;
    FOwnsRenderer = false;
}

void TQuillonRenderPassController::DoCreateCompositeTexture(TObject*, TSize, float,
                                                            std::unique_ptr<TQuillonTextureBitmap>&) {}

void TQuillonRenderPassController::SetRendererType(TRendererType AValue) {
    FRendererType = AValue;
    // The type chooses only a renderer the controller makes itself: a borrowed one (a renderer's internal pass
    // draws in that renderer) stays, or the pass would have nothing to draw in.
    if (FRenderer != nullptr && !FOwnsRenderer) return;
    // CreatePassRenderer may return without making one (no viewport and not an internal pass),
    // which leaves FRenderer null.
    FreeRenderer();
    CreatePassRenderer();
}

// The renderer is applied before its clear colour is set.
void TQuillonRenderPassController::ApplyPassRenderer() {
    if (FRenderer == nullptr) return;
    FRenderer->Apply();
    ApplyBackgroundColor();
}

void TQuillonRenderPassController::RecreatePassRenderer() {
    // Creation can still make nothing, hence the second check.
    if (FRenderer == nullptr) CreatePassRenderer();
    if (FRenderer == nullptr) return;
    // Same size and scale keep the renderer and its targets; anything else rebuilds them.
    if (FOwnsRenderer)
        FRenderer->Resize(
            {RoundToInt(FViewportSize.Width * FViewportScale), RoundToInt(FViewportSize.Height * FViewportScale)},
            FViewportScale);
    ApplyPassRenderer();
}

// Same as RecreatePassRenderer, except the caller passes a size that is already scaled.
void TQuillonRenderPassController::ResizePassRenderer(TSize ADeviceSize, float AScale) {
    if (FRenderer == nullptr) CreatePassRenderer();
    if (FRenderer == nullptr) return;
    if (FOwnsRenderer) FRenderer->Resize(ADeviceSize, AScale);
    ApplyPassRenderer();
}

// Only an owned renderer is reset. A borrowed one is left to its owner and only applied again in
// RecreatePassRenderer.
void TQuillonRenderPassController::ResetPassRenderer() {
    if (FViewport == nullptr) return;
    if (FRenderer != nullptr && FOwnsRenderer) FRenderer->Reset();
    RecreatePassRenderer();
}

// Re-reads size and scale from the viewport, then resets and resizes the renderer.
void TQuillonRenderPassController::UpdateOnResize() {
    InvalidateMatrices();
    if (FViewport == nullptr) return;
    const TPointF size = FViewport->GetViewportSize();
    FViewportSize = {RoundToInt(size.X), RoundToInt(size.Y)};
    FViewportScale = FViewport->GetViewportScale();
    ResetPassRenderer();
}

// Unlike SetViewportSize, the renderer is left untouched. A new viewport only takes over the free
// notification: the pass is neither added to it nor removed from the old one.
void TQuillonRenderPassController::SetViewportSizeAndScaleWithoutResize(IRenderingViewport* AViewport, TSize ASize,
                                                                        float AScale) {
    FViewportSize = ASize;
    FViewportScale = AScale;
    InvalidateMatrices();
    if (AViewport != nullptr && AViewport != FViewport) {
        if (FViewport != nullptr) FViewport->GetViewportComponent()->RemoveFreeNotification(this);
        FViewport = AViewport;
        FViewport->GetViewportComponent()->FreeNotification(this);
    }
}

void TQuillonRenderPassController::SetViewportSize(TSize AValue) {
    FViewportSize = AValue;
    InvalidateMatrices();
    if (FRenderer == nullptr || !FOwnsRenderer) return;
    // Keeping the context from before the resize shows whether Resize replaced it.
    const TContext3D* before = FRenderer->GetSharedContext();
    FRenderer->Resize({RoundToInt(AValue.Width * FViewportScale), RoundToInt(AValue.Height * FViewportScale)},
                      FViewportScale);
    // A new size gives the renderer a new context: the registered pass must not keep rendering in the freed one.
    if (FRenderer->GetSharedContext() != before && FViewport != nullptr) {
        // Removing first makes UpdateRenderPass add a fresh pass bound to the new renderer
        // context, instead of finding and reusing the old entry.
        RemoveContextPasses(FId);
        UpdateRenderPass();
    }
}

// Only stores the value. The renderer keeps its size until a later resize or reset, unlike
// SetViewportSize.
void TQuillonRenderPassController::SetViewportWidth(int AValue) {
    FViewportSize.Width = AValue;
    InvalidateMatrices();
}

void TQuillonRenderPassController::SetViewportHeight(int AValue) {
    FViewportSize.Height = AValue;
    InvalidateMatrices();
}

void TQuillonRenderPassController::SetViewport(IRenderingViewport* AValue) {
    // The context pass for FId is dropped in both branches, so setting the same viewport again
    // rebuilds the registration.
    if (FViewport != nullptr && FViewport != AValue) {
        FViewport->RemoveRenderPass(this);
        RemoveContextPasses(FId);
        FViewport->GetViewportComponent()->RemoveFreeNotification(this);
    } else {
        RemoveContextPasses(FId);
    }
    FViewport = AValue;
    if (FViewport == nullptr) return;
    FViewport->GetViewportComponent()->FreeNotification(this);
    // Size and scale come from the viewport only when one of them is zero, so a stored or loaded
    // size survives.
    if (FViewportSize.Width == 0 || FViewportSize.Height == 0 || FViewportScale == 0) {
        const TPointF size = FViewport->GetViewportSize();
        FViewportSize = {RoundToInt(size.X), RoundToInt(size.Y)};
        FViewportScale = FViewport->GetViewportScale();
    }
    if (FRenderer == nullptr) CreatePassRenderer();
    ResetPassRenderer();
    // The pass joins the viewport last, after its renderer exists and has been reset.
    FViewport->AddRenderPass(this);
}

// Does nothing without a viewport or with a context that is not an engine context. AId may differ
// from FId, as SetId makes use of.
void TQuillonRenderPassController::RemoveContextPasses(const std::string& AId) {
    if (FViewport == nullptr) return;
    auto* context = dynamic_cast<TQuillonContext*>(FViewport->GetContext());
    if (context != nullptr && context->GetPasses() != nullptr) context->GetPasses()->Remove(AId);
}

void TQuillonRenderPassController::SetId(const std::string& AValue) {
    if (AValue == FId) return;
    // Both the old and the new Id are removed before the viewport rebuilds its passes, so no stale
    // pass under either name remains. An empty Id is stored but not registered.
    RemoveContextPasses(FId);
    RemoveContextPasses(AValue);
    FId = AValue;
    if (!FId.empty() && FViewport != nullptr) FViewport->UpdateRenderPasses();
}

void TQuillonRenderPassController::Set_Type(TRenderPassType AValue) {
    FType = AValue;
    if (!FId.empty() && FViewport != nullptr) FViewport->UpdateRenderPasses();
}

void TQuillonRenderPassController::SetOverwriteColor(bool AValue) {
    FOverwriteColor = AValue;
    ApplyBackgroundColor();
}

void TQuillonRenderPassController::SetBackgroundColor(TAlphaColor AValue) {
    FBackgroundColor = AValue;
    ApplyBackgroundColor();
}

void TQuillonRenderPassController::ApplyBackgroundColor() {
    // A borrowed renderer's colour is left to its owner. A fixed default is used when the colour
    // is not overwritten and there is no viewport.
    if (FRenderer == nullptr || !FOwnsRenderer) return;
    TAlphaColor color = 0xFF000000;
    if (FOverwriteColor)
        color = FBackgroundColor;
    else if (FViewport != nullptr)
        color = FViewport->GetBackgroundColor();
    FRenderer->SetColor(TAlphaColorF::Create(color));
}

TFrameBufferObject* TQuillonRenderPassController::GetFBO() const {
    return FRenderer != nullptr ? FRenderer->GetDefaultFrameBuf() : nullptr;
}

TQuillonTextureBitmap* TQuillonRenderPassController::GetFBOTexture() const {
    return FRenderer != nullptr ? FRenderer->GetCompositeTexture() : nullptr;
}

TTexture* TQuillonRenderPassController::GetOutputTexture() const {
    TTexture* texture = FRenderer != nullptr ? FRenderer->GetOutputTexture() : nullptr;
    // Logs only when a viewport is linked; the null is still returned.
    if (texture == nullptr && FViewport != nullptr)
        DebugLogF("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", ClassName());
    return texture;
}

TMaterial* TQuillonRenderPassController::GetPassMaterial() const {
    return FShader ? FShader->ValidMaterial() : nullptr;
}

void TQuillonRenderPassController::SetInputPass(TQuillonRenderPassController* AValue) {
    if (FShader) FShader->SetInputPass(AValue);
}

TQuillonRenderPassController* TQuillonRenderPassController::GetInputPass() const {
    return FShader ? FShader->GetInputPass() : nullptr;
}

// Null while there is no renderer; most drawing steps below return early on that.
TQuillonContext* TQuillonRenderPassController::RendererContext() const {
    return FRenderer != nullptr ? FRenderer->GetEngineContext() : nullptr;
}

TMatrix3D TQuillonRenderPassController::GetCurrentModelViewProjectionMatrix() {
    // While RenderToContext draws its quad, the pixel-to-clip matrix replaces the context's, so
    // the pass material places the rect in pixels.
    if (FDrawingRect) return FRectMVP;
    TQuillonContext* context = RendererContext();
    return context != nullptr ? context->GetCurrentModelViewProjectionMatrix() : TMatrix3D::Identity;
}

// Recurses into owned 3D controls, so the whole owned subtree is allowed. Each newly added control
// gets a free notification, so its entry is nulled when it is destroyed.
void TQuillonRenderPassController::AllowControl(TControl3D* AControl) {
    if (AControl == nullptr) return;
    if (!FAllowedControls.Contains(AControl)) {
        FAllowedControls.Add(AControl);
        AControl->FreeNotification(this);
    }
    for (TComponent* owned : AControl->GetComponents())
        if (auto* control = dynamic_cast<TControl3D*>(owned)) AllowControl(control);
}

// Same recursion and notification as AllowControl, for the ignore list.
void TQuillonRenderPassController::IgnoreControl(TControl3D* AControl) {
    if (AControl == nullptr) return;
    if (!FIgnoredControls.Contains(AControl)) {
        FIgnoredControls.Add(AControl);
        AControl->FreeNotification(this);
    }
    for (TComponent* owned : AControl->GetComponents())
        if (auto* control = dynamic_cast<TControl3D*>(owned)) IgnoreControl(control);
}

// Null controls count as ignored. With an allow list, a control is drawn only if it is on that
// list and not on the ignore list; without one, only the ignore list decides. For example, with
// allowed {A} and ignored {A}, both A and B are ignored.
bool TQuillonRenderPassController::IsControlIgnored(TControl3D* AControl) const {
    if (AControl == nullptr) return true;
    if (FAllowedControls.Count() > 0) {
        if (!FAllowedControls.Contains(AControl)) return true;
        return FIgnoredControls.Contains(AControl);
    }
    return FIgnoredControls.Contains(AControl);
}

void TQuillonRenderPassController::Notification(TComponent* AComponent, TOperation AOperation) {
    TQuillonController::Notification(AComponent, AOperation);
    // Only removals matter here, and the base class has handled them first.
    if (AOperation != opRemove) return;
    if (FViewport != nullptr && AComponent == FViewport->GetViewportComponent()) {
        // Nothing is left to unregister from; the pass renderer stays until its owner frees this controller.
        FViewport = nullptr;
    }
    // A freed input pass is detached through the shader, so the material stops reading its output.
    if (FShader && AComponent == FShader->GetInputPass()) FShader->SetInputPass(nullptr);
    FAllowedControls.Notification(AComponent);
    FIgnoredControls.Notification(AComponent);
}

// --- registration and execution ----------------------------------------------------------------------------------

void TQuillonRenderPassController::UpdateRenderPass() {
    // A renderer's internal pass runs from that renderer alone, never also from the viewport's lists.
    if (IsInternalRenderPass()) return;
    // The viewport is found on demand if none is set yet.
    if (FViewport == nullptr) FViewport = FindRenderingViewport(this);
    if (FViewport == nullptr) return;
    auto* context = dynamic_cast<TQuillonContext*>(FViewport->GetContext());
    // Registration waits until the viewport has an engine context with a pass list and this
    // controller has a renderer context.
    if (context == nullptr || context->GetPasses() == nullptr || RendererContext() == nullptr) return;
    // An existing pass under FId is reused and only updated, so it is added to the intermediate
    // list only once, when it is created.
    TRenderPass* pass = context->GetPasses()->Find(FId);
    if (pass == nullptr) {
        pass = context->GetPasses()->Add(FId, std::make_unique<TRenderPass>(RendererContext(), this));
        if (FType == TRenderPassType::Intermediate) context->AddIntermediatePass(pass);
    }
    pass->SetId(FId);
    pass->SetType(FType);
    pass->SetMethod(FMethod);
    // The handlers hold this pointer, which is why changing the viewport, the Id or the renderer
    // context removes the context pass first.
    pass->OnBeginRendering = [this](TContext3D* AContext, int ACount, TRenderPass* APass) {
        DoBeginRendering(AContext, ACount, APass);
    };
    pass->OnEndRendering = [this](TContext3D* AContext, int ACount, TRenderPass* APass) {
        DoEndRendering(AContext, ACount, APass);
    };
    RenderPassUpdated();
}

// Configured the same way as in UpdateRenderPass, but returned to the caller without registration.
// The result is null without a renderer context, and the context argument is not used.
std::unique_ptr<TRenderPass> TQuillonRenderPassController::CreateRenderPassInstance(TContext3D*) {
    if (RendererContext() == nullptr) return nullptr;
    auto pass = std::make_unique<TRenderPass>(RendererContext(), this);
    pass->SetId(FId);
    pass->SetType(FType);
    pass->SetMethod(FMethod);
    pass->OnBeginRendering = [this](TContext3D* AContext, int ACount, TRenderPass* APass) {
        DoBeginRendering(AContext, ACount, APass);
    };
    pass->OnEndRendering = [this](TContext3D* AContext, int ACount, TRenderPass* APass) {
        DoEndRendering(AContext, ACount, APass);
    };
    return pass;
}

// The width and height come from the overwritten viewport size if set; else from the given values
// if both are positive; else from the given context, or the renderer context when none is given.
// The optional viewport scale applies next, then the renderer context's scale. For example, 800 x
// 600 with viewport scale 0.5 and context scale 1.5 gives 600 x 450.
bool TQuillonRenderPassController::ComputeRenderingSize(TContext3D* AContext, int& AWidth, int& AHeight) {
    TQuillonContext* context = RendererContext();
    if (context == nullptr) return false;
    int width = AWidth, height = AHeight;
    if (FOverwriteViewportSize) {
        width = FViewportSize.Width;
        height = FViewportSize.Height;
    } else if (width < 1 || height < 1) {
        TContext3D* source = AContext != nullptr ? AContext : context;
        width = source->GetWidth();
        height = source->GetHeight();
    }
    if (FScaleViewportSize) {
        width = RoundToInt(width * FViewportScale);
        height = RoundToInt(height * FViewportScale);
    }
    AWidth = RoundToInt(width * context->GetScale());
    AHeight = RoundToInt(height * context->GetScale());
    return true;
}

void TQuillonRenderPassController::BindRenderer() {
    TQuillonContext* context = RendererContext();
    if (context == nullptr) return;
    // The buffer actually bound is remembered, so UnbindRenderer undoes the same one. Whether the
    // scene began is kept for the matching end.
    FBoundBuffer = PassFrameBuffer();
    if (FBoundBuffer != nullptr)
        FBoundBuffer->Bind(context);
    else
        context->BindDefaultBuffer();
    FSceneBegun = context->BeginSceneRendering();
}

void TQuillonRenderPassController::UnbindRenderer() {
    TQuillonContext* context = RendererContext();
    if (context == nullptr) return;
    // Only a scene that began is ended: an unmatched end would close the caller's scene.
    if (FSceneBegun) context->EndSceneRendering();
    // The scene is ended before the buffer is unbound, the reverse of BindRenderer.
    FSceneBegun = false;
    if (FBoundBuffer != nullptr)
        FBoundBuffer->Unbind(context);
    else
        context->UnbindDefaultBuffer();
    FBoundBuffer = nullptr;
}

void TQuillonRenderPassController::BeginRenderPassRendering() {
    if (FViewport != nullptr && RendererContext() != nullptr) {
        // The viewport's current renderer is swapped for this pass's, and the old one is kept for
        // EndRenderPassRendering. Binding happens even without a viewport.
        FPreviousRenderer = FViewport->GetCurrentRenderer();
        FViewport->SetCurrentRenderer(FRenderer);
        // Lights matter only to what a pass draws of the scene, not to a rectangle over a picture.
        if (FOwnsRenderer && FMethod == TRenderPassMethod::RenderListToFBO)
            FViewport->ApplyLightSettings(FRenderer->GetSharedContext());
    }
    BindRenderer();
}

void TQuillonRenderPassController::EndRenderPassRendering() {
    UnbindRenderer();
    if (FViewport == nullptr) return;
    // Restores in reverse order of BeginRenderPassRendering: unbind, then hand back the previous
    // renderer.
    FViewport->SetCurrentRenderer(FPreviousRenderer);
    // A post pass's picture is what the viewport shows for this frame.
    if (FType == TRenderPassType::Post && FPreviousRenderer != nullptr)
        FPreviousRenderer->SetAttachedRenderer(FRenderer);
}

void TQuillonRenderPassController::BeginSetup(TContext3D*, int ACount, TRenderPass* APass) {
    // The view matrix is flagged for recomputation at both ends of setup, because user handlers
    // may move the camera. EndSetup restores the camera saved here.
    FRecalcViewMatrix = true;
    TQuillonContext* context = RendererContext();
    if (context != nullptr) {
        FPrevViewMatrix = context->GetCurrentCameraMatrix();
        FPrevProjMatrix = context->GetCurrentProjectionMatrix();
    }
    ApplyBackgroundColor();
    if (OnBeginSetup) OnBeginSetup(this, context, ACount, APass);
}

void TQuillonRenderPassController::EndSetup(TContext3D*, int ACount, TRenderPass* APass) {
    TQuillonContext* context = RendererContext();
    if (OnEndSetup) OnEndSetup(this, context, ACount, APass);
    FRecalcViewMatrix = true;
    if (context != nullptr) context->SetCameraMatrix(FPrevViewMatrix);
}

void TQuillonRenderPassController::DoBeginRendering(TContext3D* AContext, int ACount, TRenderPass* APass) {
    // The user's begin-render event fires before setup. DoEndRendering mirrors this, ending setup
    // before the user's end-render event.
    if (OnBeginRender) OnBeginRender(this, AContext, ACount, APass);
    BeginSetup(AContext, ACount, APass);
}

void TQuillonRenderPassController::DoEndRendering(TContext3D* AContext, int ACount, TRenderPass* APass) {
    EndSetup(AContext, ACount, APass);
    if (OnEndRender) OnEndRender(this, AContext, ACount, APass);
}

void TQuillonRenderPassController::RenderToContext(TContext3D&, TTexture* ATexture, const TPointF&,
                                                   const TRectF& ARect) {
    const bool designing = IsDesigning();
    // Only rectangle methods can draw here.
    if (FMethod == TRenderPassMethod::RenderListToFBO)
        throw Exception("TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch");
    TQuillonContext* context = RendererContext();
    if (ATexture == nullptr) {
        // A missing texture or material is skipped silently in the designer but throws at run
        // time.
        if (designing) return;
        throw Exception("RenderToContext failed - invalid destination texture");
    }
    if (context == nullptr || !context->BeginSceneRendering()) return;
    // The guard's destructor ends the scene on every exit from here on, including when drawing
    // throws.
    struct TEnd {
        TQuillonContext* Context;
        ~TEnd() { Context->EndSceneRendering(); }
    } end{context};

    const TSize size{RoundToInt(ARect.Right - ARect.Left), RoundToInt(ARect.Bottom - ARect.Top)};
    // Vertices and matrix are rebuilt on first use and whenever the rounded size changes; 799.6
    // wide rounds to 800.
    if (FRectVertices.empty() || !(size == FRectLastSize)) {
        const float l = ARect.Left, t = ARect.Top, r = ARect.Right, b = ARect.Bottom;
        // Four strip vertices: top-left, top-right, bottom-left, bottom-right. Each is x, y, z,
        // then u, v, with v equal to 1 on the top edge.
        FRectVertices = {l, t, 0, 0, 1, r, t, 0, 1, 1, l, b, 0, 0, 0, r, b, 0, 1, 0};
        FRectLastSize = size;
        // Pixels of the rectangle onto clip space, y downwards.
        const float w = std::max(r - l, 1.0f), h = std::max(b - t, 1.0f);
        FRectMVP = TMatrix3D::Identity;
        // With l = 0, t = 0, w = 800 and h = 600, the corner (0, 0) maps to (-1, 1) and (800, 600)
        // maps to (1, -1).
        FRectMVP.m11 = 2.0f / w;
        FRectMVP.m22 = -2.0f / h;
        FRectMVP.m41 = -1.0f - 2.0f * l / w;
        FRectMVP.m42 = 1.0f + 2.0f * t / h;
    }

    TMaterial* material = GetPassMaterial();
    if (material == nullptr) {
        if (designing) return;
        throw Exception("pass-controller: failed to render to context - missing material shader");
    }
    context->SetMatrix(TMatrix3D::Identity);
    context->SetContextStates({TContextState::cs2DScene, TContextState::csZTestOff, TContextState::csZWriteOff,
                               TContextState::csScissorOff, TContextState::csFrontFace});
    // Blendings are restored on both the normal and the exceptional path, so the caller's blend
    // state survives the pass.
    const TBlendSettings saved = context->GetBlendings();
    context->SetBlendings(FBlendings);
    // GetCurrentModelViewProjectionMatrix returns FRectMVP only while this flag is set.
    FDrawingRect = true;
    try {
        // Four vertices, two triangles, no index buffer.
        context->DirectDrawPrimitives(TQuillonPrimitivesKind::TriangleStrip, FRectVertices.data(), nullptr,
                                      RectDeclaration, RectVertexSize, 4, 2, 0);
    } catch (...) {
        FDrawingRect = false;
        context->SetBlendings(saved);
        throw;
    }
    FDrawingRect = false;
    context->SetBlendings(saved);
}

// --- matrices ----------------------------------------------------------------------------------------------------

TMatrix3D TQuillonRenderPassController::GetViewMatrix(TContext3D* AContext) {
    // Cached until BeginSetup or EndSetup flags it. The sources, in order of preference, are the
    // viewport camera, the renderer context, the given context, then identity.
    if (!FRecalcViewMatrix) return FViewMatrix;
    TCamera* camera = FViewport != nullptr ? FViewport->GetCurrentCamera() : nullptr;
    if (camera != nullptr)
        FViewMatrix = camera->GetCameraMatrix();
    else if (TQuillonContext* context = RendererContext())
        FViewMatrix = context->GetCurrentCameraMatrix();
    else if (AContext != nullptr)
        FViewMatrix = AContext->GetCurrentCameraMatrix();
    else
        FViewMatrix = TMatrix3D::Identity;
    FRecalcViewMatrix = false;
    return FViewMatrix;
}

TMatrix3D TQuillonRenderPassController::GetProjectionMatrix(TContext3D*) {
    // With an overwritten size, the projection is a perspective built from the camera's angle (45
    // degrees without a camera) and the stored size's aspect. For example, 1024 x 512 gives 2.0,
    // and a zero height gives 1.
    if (!FRecalcProjMatrix) return FProjMatrix;
    TQuillonContext* context = RendererContext();
    if (FOverwriteViewportSize) {
        TCamera* camera = FViewport != nullptr ? FViewport->GetCurrentCamera() : nullptr;
        const float angle = camera != nullptr ? camera->GetAngleOfView() : 45.0f;
        const float aspect =
            FViewportSize.Height == 0 ? 1.0f : float(FViewportSize.Width) / float(FViewportSize.Height);
        const float nearPlane = context != nullptr ? context->GetNearPlane() : TQuillonContext::DefaultNearPlane;
        const float farPlane = context != nullptr ? context->GetFarPlane() : TQuillonContext::DefaultFarPlane;
        // Degrees to radians: 45 becomes about 0.785.
        FProjMatrix =
            TMatrix3D::CreatePerspectiveFovRH(angle * std::numbers::pi_v<float> / 180.0f, aspect, nearPlane, farPlane);
    } else if (context != nullptr) {
        FProjMatrix = context->GetCurrentProjectionMatrix();
    } else {
        // Nothing to take it from yet: ask again once there is a context.
        return TMatrix3D::Identity;
    }
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

TMatrix3D TQuillonRenderPassController::GetTextureMatrix(TContext3D*, bool AUseBias) {
    // With bias, the texture matrix is applied first and then remapped into 0..1 texture space.
    return AUseBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

// --- alternation ---------------------------------------------------------------------------------------------------

TTexture* TQuillonRenderPassController::PingPongTarget(int ACount, int AIterations) {
    TTexture* output = GetOutputTexture();
    // The alternation makes the last iteration write the output texture. With three iterations,
    // counts 0 and 2 get the output and count 1 the ping texture; with two, count 0 gets the ping
    // texture. Zero iterations count as one.
    if ((std::max(1, AIterations) - 1 - ACount) % 2 == 0 || output == nullptr) return output;
    auto* engineOutput = dynamic_cast<TQuillonTexture*>(output);
    // The ping texture is recreated only when it is missing or its size differs. It copies the
    // output's formats when the output is an engine texture, and otherwise uses a fixed 8-bit RGBA
    // layout.
    if (!FPingTexture || FPingTexture->GetWidth() != output->GetWidth() ||
        FPingTexture->GetHeight() != output->GetHeight()) {
        std::unique_ptr<TQuillonTexture> texture = TQuillonTexture::Create();
        texture->SetSize(output->GetWidth(), output->GetHeight());
        texture->SetStyle({TTextureStyle::RenderTarget});
        if (engineOutput != nullptr) {
            texture->SetComponents(engineOutput->GetComponents());
            texture->SetFormat(engineOutput->GetFormat());
            texture->SetDataType(engineOutput->GetDataType());
        } else {
            texture->SetComponents(TPixelFormatEx::RGBA8);
            texture->SetFormat(TPixelFormatEx::BGRA);
            texture->SetDataType(TQuillonTextureDataType::dtUnsignedByte);
        }
        FPingTexture = std::move(texture);
    }
    return FPingTexture.get();
}

void TQuillonRenderPassController::AttachPassTarget(TTexture* ATexture) {
    TQuillonContext* context = RendererContext();
    if (context == nullptr || ATexture == nullptr || context->GetDefaultFrameBuf() == nullptr) return;
    // The texture is attached only when colour target 0 holds a different one, so repeated
    // iterations do not attach it again.
    if (context->GetDefaultFrameBuf()->GetTextureByRenderTarget(TRenderTarget::Color_0) != ATexture)
        context->AttachTextureToDefaultBuffer(ATexture, TRenderTarget::Color_0);
}

// --- stored properties ---------------------------------------------------------------------------------------------

void TQuillonRenderPassController::DefineProperties(TFiler& AFiler) {
    // Each reader checks loaded values. Out-of-range enums are ignored, iterations are clamped to
    // 0..64, negative sizes become 0, and non-finite or non-positive scales are dropped.
    TQuillonController::DefineProperties(AFiler);
    AFiler.DefineString(
        "Id", FId, [this](const std::string& AValue) { SetId(AValue); }, "");
    AFiler.DefineInteger(
        "_Type", int32_t(FType),
        [this](int32_t AValue) {
            // The type goes through Set_Type, so the viewport rebuilds its passes; Method and
            // RenderProc are stored directly.
            if (AValue >= 0 && AValue <= int32_t(TRenderPassType::Post)) Set_Type(TRenderPassType(AValue));
        },
        int32_t(TRenderPassType::Pre));
    AFiler.DefineInteger(
        "Method", int32_t(FMethod),
        [this](int32_t AValue) {
            if (AValue >= 0 && AValue <= int32_t(TRenderPassMethod::RectToFBO)) FMethod = TRenderPassMethod(AValue);
        },
        int32_t(TRenderPassMethod::RenderListToFBO));
    AFiler.DefineInteger(
        "RenderProc", int32_t(FRenderProc),
        [this](int32_t AValue) {
            if (AValue >= 0 && AValue <= int32_t(TRenderPassRenderingProc::ListRendering))
                FRenderProc = TRenderPassRenderingProc(AValue);
        },
        int32_t(TRenderPassRenderingProc::DefaultRendering));
    AFiler.DefineInteger(
        "Iterations", FIterations, [this](int32_t AValue) { SetIterations(std::clamp(AValue, 0, 64)); }, 1);
    // Width and height only store and invalidate; nothing is resized on load.
    AFiler.DefineInteger(
        "ViewportWidth", FViewportSize.Width, [this](int32_t AValue) { SetViewportWidth(std::max(AValue, 0)); }, 0);
    AFiler.DefineInteger(
        "ViewportHeight", FViewportSize.Height, [this](int32_t AValue) { SetViewportHeight(std::max(AValue, 0)); }, 0);
    AFiler.DefineBoolean(
        "OverwriteViewportSize", FOverwriteViewportSize, [this](bool AValue) { SetOverwriteViewportSize(AValue); },
        false);
    AFiler.DefineBoolean(
        "ScaleViewportSize", FScaleViewportSize, [this](bool AValue) { SetScaleViewportSize(AValue); }, false);
    AFiler.DefineSingle(
        "ViewportScale", FViewportScale,
        [this](float AValue) {
            if (std::isfinite(AValue) && AValue > 0) FViewportScale = AValue;
        },
        0.0f);
    AFiler.DefineBoolean(
        "OverwriteColor", FOverwriteColor, [this](bool AValue) { SetOverwriteColor(AValue); }, false);
    // The colour is written as a signed 32-bit integer and read back as unsigned, so its bit
    // pattern round-trips.
    AFiler.DefineInteger(
        "BackgroundColor", int32_t(FBackgroundColor),
        [this](int32_t AValue) { SetBackgroundColor(TAlphaColor(uint32_t(AValue))); }, 0);
}
