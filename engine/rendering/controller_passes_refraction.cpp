/*
 * Renders the clipped scene as a pre-pass into an FBO, so that materials can read it as a pass
 * input. SetDefaults picks the pass kind, and the setters refuse input that is not finite or has
 * no direction. For each iteration, BeginSetup sets the context states, switches clip plane 0 from
 * the surface settings and builds the matrices, and EndSetup turns the plane off again. The
 * renderer made in CreatePassRenderer also keeps its Color_2 target sampled, and
 * GetOutputDepthTexture hands that renderer's position texture to materials. A set-up that throws
 * is logged, not rethrown.
 */
#include "engine/rendering/controller_passes_refraction.h"

#include <cmath>
#include <exception>

#include "engine/context/context.h"
#include "framework/control3d.h"
#include "framework/filer.h"
#include "framework/log.h"

namespace {

// True only when all three coordinates are finite; a single NaN or infinity makes the setters keep
// the old value.
bool IsFinite(const TPoint3D& APoint) {
    return std::isfinite(APoint.X) && std::isfinite(APoint.Y) && std::isfinite(APoint.Z);
}

}  // namespace

// Both positions exist from construction on, so the getters and ClipPlane never meet a null
// pointer; their starting values match SetDefaults.
TQuillonRenderPassRefraction::TQuillonRenderPassRefraction(TComponent* AOwner, const std::string& AId)
    : TQuillonRenderPassController(AOwner, AId),
      FSurfacePosition(std::make_unique<TPosition3D>(TPoint3D{0, 0, 0})),
      FSurfaceNormal(std::make_unique<TPosition3D>(TPoint3D{0, 1, 0})) {}

TQuillonRenderPassRefraction::~TQuillonRenderPassRefraction() = default;

void TQuillonRenderPassRefraction::SetDefaults() {
    TQuillonRenderPassController::SetDefaults();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FClippingEnabled = true;
    FSurfacePosition->SetPoint({0, 0, 0});
    FSurfaceNormal->SetPoint({0, 1, 0});
    FSurfaceCutOff = 0;
}

void TQuillonRenderPassRefraction::CreatePassRenderer() {
    TQuillonRenderPassController::CreatePassRenderer();
    if (auto* renderer = dynamic_cast<TCompositeRenderer*>(FRenderer)) {
        // Materials read the position target as this pass's depth: the renderer writes it in every frame.
        TRenderTargets sampled = renderer->GetSampledTargets();
        sampled.Include(TRenderTarget::Color_2);
        renderer->SetSampledTargets(sampled);
        // Materials sample the composed picture, not a smoothed copy of it: smoothing would be a pass nobody reads.
        renderer->SetFXAA(0);
    }
}

TPoint3D TQuillonRenderPassRefraction::GetSurfacePosition() const {
    return FSurfacePosition->GetPoint();
}

void TQuillonRenderPassRefraction::SetSurfacePosition(const TPoint3D& AValue) {
    if (IsFinite(AValue)) FSurfacePosition->SetPoint(AValue);
}

TPoint3D TQuillonRenderPassRefraction::GetSurfaceNormal() const {
    return FSurfaceNormal->GetPoint();
}

void TQuillonRenderPassRefraction::SetSurfaceNormal(const TPoint3D& AValue) {
    if (!IsFinite(AValue)) return;
    // Example: (0, 2, 0) has length 2 and is stored as (0, 1, 0).
    const float length = std::sqrt(AValue.X * AValue.X + AValue.Y * AValue.Y + AValue.Z * AValue.Z);
    // A normal too short to give a direction leaves the plane as it was.
    if (!(length > 1e-12f) || !std::isfinite(length)) return;
    FSurfaceNormal->SetPoint({AValue.X / length, AValue.Y / length, AValue.Z / length});
}

void TQuillonRenderPassRefraction::SetSurfaceCutOff(float AValue) {
    if (std::isfinite(AValue)) FSurfaceCutOff = AValue;
}

TTexture* TQuillonRenderPassRefraction::GetOutputDepthTexture() const {
    auto* renderer = dynamic_cast<TCompositeRenderer*>(FRenderer);
    return renderer != nullptr ? renderer->GetPositionTexture() : nullptr;
}

TMatrix3D TQuillonRenderPassRefraction::GetTextureMatrix(TContext3D*, bool) {
    return FBiasMatrix;
}

TPlaneF TQuillonRenderPassRefraction::ClipPlane() const {
    const TPoint3D n = FSurfaceNormal->GetPoint();
    const TPoint3D p = FSurfacePosition->GetPoint();
    // The fourth term is -(p·n) + cut-off. Example: p = (0, 2, 0), n = (0, 1, 0) and cut-off 0.5
    // give (0, 1, 0, -1.5), which is zero at y = 1.5, so a positive cut-off moves the plane along
    // the normal.
    return TPlaneF{n.X, n.Y, n.Z, -(p.X * n.X + p.Y * n.Y + p.Z * n.Z) + FSurfaceCutOff};
}

void TQuillonRenderPassRefraction::BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    // Inside a frame with the scene lock held: a failure (the set-up hook's included) is logged, once until a set-up
    // succeeds, and the frame goes on.
    try {
        TQuillonRenderPassController::BeginSetup(AContext, ACount, APass);
        TQuillonContext* context = RendererContext();
        // Without a renderer context nothing is set, and FSetupFailed keeps its value.
        if (context == nullptr) return;
        context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csColorWriteOn,
                                   TContextState::csScissorOff, TContextState::csFrontFace});
        // Plane 0 is switched off explicitly when clipping is disabled, so this pass never draws
        // with a plane left active in the context.
        if (FClippingEnabled)
            context->ActivateClipPlane(0, ClipPlane());
        else
            context->DeactivateClipPlane(0);
        SetupMatrices(AContext);
        FSetupFailed = false;
    } catch (const std::exception& e) {
        if (!FSetupFailed) DebugLogF("<ERROR> TQuillonRenderPassRefraction.DoOnRenderPass: %s", e.what());
        FSetupFailed = true;
    }
}

void TQuillonRenderPassRefraction::EndSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    TQuillonRenderPassController::EndSetup(AContext, ACount, APass);
    TQuillonContext* context = RendererContext();
    if (context == nullptr) return;
    // Deactivates only what BeginSetup activated; turning clipping off between the two calls
    // leaves plane 0 on.
    if (FClippingEnabled) context->DeactivateClipPlane(0);
    context->SetContextState(TContextState::csFrontFace);
}

// Projection first, then view; the texture matrix is view × projection, and the context's camera
// becomes the iteration's view.
void TQuillonRenderPassRefraction::SetupMatrices(TContext3D* AContext) {
    TQuillonContext* context = RendererContext();
    if (context == nullptr) return;
    TCamera* camera = FViewport != nullptr ? FViewport->GetCurrentCamera() : nullptr;
    if (camera != nullptr) context->SetCameraAngleOfView(camera->GetAngleOfView());
    // The pass draws with the context's own projection: the cached one must follow the camera's angle too.
    FRecalcProjMatrix = true;
    const TMatrix3D projection = GetProjectionMatrix(AContext);
    const TMatrix3D view = GetViewMatrix(AContext);
    context->SetCameraMatrix(view);
    FTextureMatrix = view * projection;
}

// Loading goes through the same setters, so a stored value that is not finite or a zero normal is
// refused just as a call would be. The two older names have a reader but no writer, and they are
// never saved again.
void TQuillonRenderPassRefraction::DefineProperties(TFiler& AFiler) {
    TQuillonRenderPassController::DefineProperties(AFiler);
    AFiler.DefinePoint(
        "SurfacePosition", GetSurfacePosition(), [this](const TPoint3D& AValue) { SetSurfacePosition(AValue); },
        TPoint3D{0, 0, 0});
    AFiler.DefinePoint(
        "SurfaceNormal", GetSurfaceNormal(), [this](const TPoint3D& AValue) { SetSurfaceNormal(AValue); },
        TPoint3D{0, 1, 0});
    AFiler.DefineSingle(
        "SurfaceCutOff", FSurfaceCutOff, [this](float AValue) { SetSurfaceCutOff(AValue); }, 0.0f);
    AFiler.DefineBoolean(
        "ClippingEnabled", FClippingEnabled, [this](bool AValue) { SetClippingEnabled(AValue); }, true);
    // Older stored forms; nothing writes them.
    AFiler.DefineProperty(
        "SurfacePositionPoint", [this](TReader& AReader) { SetSurfacePosition(AReader.ReadPoint()); }, nullptr, false);
    AFiler.DefineProperty(
        "SurfaceNormalVector", [this](TReader& AReader) { SetSurfaceNormal(AReader.ReadPoint()); }, nullptr, false);
}
