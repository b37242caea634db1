/*
 * Captures the scene around a point into a cube map. The pass runs six iterations, one per face.
 * For each face it turns and places its own camera at the capture centre plus that face's offset,
 * attaches the face and sets matrices. Capture begins by saving the camera position and adding the
 * embedded point light. Capture ends by restoring the camera, removing the light and building
 * mip-maps. A pass that is not dynamic switches itself off after the sixth face, and
 * InvalidateEnvironment switches it back on when its position or map changes. The map edge is a
 * power of two within the device's cube-map limit.
 */
#include "engine/rendering/controller_passes_environment.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/context/context.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "framework/control3d.h"
#include "framework/filer.h"

namespace {

// Every GL 4 device offers cube faces of this edge; the device's own limit counts once a context is there.
constexpr int64_t GuaranteedCubeMapSize = 16384;

// Used for a new camera and whenever no camera or a useless angle is at hand.
constexpr float DefaultAngleOfView = 90;

// Lets SetPosition reject NaN or infinite coordinates.
bool Finite(const TPoint3D& APoint) {
    return std::isfinite(APoint.X) && std::isfinite(APoint.Y) && std::isfinite(APoint.Z);
}

// Forgets AControl and what it owns, as IgnoreControl added them.
void Unignore(TQuillonManagedControls& AIgnored, TControl3D* AControl) {
    // Recurses through owned components, so nested controls leave the list as well.
    if (AControl == nullptr) return;
    AIgnored.Remove(AControl);
    for (TComponent* owned : AControl->GetComponents())
        if (auto* control = dynamic_cast<TControl3D*>(owned)) Unignore(AIgnored, control);
}

}  // namespace

// Looking along +Z unrotated, each face's camera looks along the face's axis with the ceiling GL's cube-map
// sampling expects there; the offset moves the camera along the same axis.
const std::array<TQuillonRenderPassEnvironment::TFace, 6> TQuillonRenderPassEnvironment::Faces = {{
    {{0, 180, 0}, TQuillonCubeMapFace::NegativeZ, {0, 0, -1}},
    {{0, 0, 0}, TQuillonCubeMapFace::PositiveZ, {0, 0, 1}},
    {{0, -90, 0}, TQuillonCubeMapFace::NegativeX, {-1, 0, 0}},
    {{0, 90, 0}, TQuillonCubeMapFace::PositiveX, {1, 0, 0}},
    {{90, 0, 0}, TQuillonCubeMapFace::NegativeY, {0, -1, 0}},
    {{-90, 0, 0}, TQuillonCubeMapFace::PositiveY, {0, 1, 0}},
}};

TQuillonRenderPassEnvironment::TQuillonRenderPassEnvironment(TComponent* AOwner, const std::string& AId)
    : TQuillonRenderPassController(AOwner, AId) {}

TQuillonRenderPassEnvironment::~TQuillonRenderPassEnvironment() {
    // The light is the camera's child and goes with it.
    FLight = nullptr;
    FCamera.reset();
}

void TQuillonRenderPassEnvironment::SetDefaults() {
    TQuillonRenderPassController::SetDefaults();
    FMapSize = 128;
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::DefaultRendering;
    // Faces are captured without emissive blur or global illumination.
    FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    // One iteration per entry of Faces, in the table's order.
    FIterations = 6;
    // Faces are MapSize pixels whatever the viewport's size and scale.
    FOverwriteViewportSize = true;
    FViewportSize = {FMapSize, FMapSize};
    FViewportScale = 1;
    InvalidateMatrices();
    // Camera and light are made once, so a later SetDefaults keeps them; the light stays off
    // outside a capture.
    if (!FCamera) {
        FCamera.reset(CreateComponent<TQuillonCamera>(nullptr));
        FCamera->SetAngleOfView(DefaultAngleOfView);
        FLight = CreateComponent<TQuillonLight>(nullptr);
        FLight->SetParent(FCamera.get());
        FLight->SetLightType(TLightType::Point);
        FLight->SetEnabled(false);
    }
}

void TQuillonRenderPassEnvironment::CreatePassRenderer() {
    // Repeated here so the renderer is built square at the current MapSize even if these were
    // changed after SetDefaults.
    FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    FOverwriteViewportSize = true;
    FViewportSize = {FMapSize, FMapSize};
    FViewportScale = 1;
    TQuillonRenderPassController::CreatePassRenderer();
}

void TQuillonRenderPassEnvironment::RecreatePassRenderer() {
    const TQuillonTextureBitmap* before = GetCubeMap();
    FViewportSize = {FMapSize, FMapSize};
    FViewportScale = 1;
    TQuillonRenderPassController::RecreatePassRenderer();
    // A new map holds nothing yet: a static pass captures it again.
    if (GetCubeMap() != before) {
        FCaptured = false;
        if (!FIsDynamic) InvalidateEnvironment();
    }
}

void TQuillonRenderPassEnvironment::UpdateOnResize() {
    InvalidateMatrices();
    // A viewport resize keeps the map at MapSize; only the matrices are invalidated and, with a
    // viewport, the renderer reset.
    if (FViewport == nullptr) return;
    ResetPassRenderer();
}

void TQuillonRenderPassEnvironment::DoCreateCompositeTexture(TObject*, TSize ASize, float AScale,
                                                             std::unique_ptr<TQuillonTextureBitmap>& ATexture) {
    // Square edge from the larger side, at least 1: 300x100 gives 300, 0x0 gives 1.
    const int edge = std::max({ASize.Width, ASize.Height, 1});
    std::unique_ptr<TQuillonTextureBitmap> bitmap = TQuillonTextureBitmap::Create(edge, edge);
    bitmap->BeginSetup();
    bitmap->SetKind(TQuillonTextureKind::CubeMap);
    bitmap->SetStyle({TTextureStyle::MipMaps, TTextureStyle::RenderTarget});
    bitmap->SetComponents(TPixelFormatEx::RGBA8);
    bitmap->SetFormat(TPixelFormatEx::BGRA);
    bitmap->SetDataType(TQuillonTextureDataType::dtUnsignedByte);
    bitmap->SetMipMapLevels(9);
    bitmap->SetMinFilter(TTextureFilter::Linear);
    bitmap->EndSetup();
    bitmap->SetBitmapScale(AScale);
    // The renderer gives the texture the render-target style alone; the extra styles keep the mip-maps.
    if (TQuillonTexture* texture = bitmap->GetQuillonTexture()) {
        texture->SetStyleEx({TTextureStyle::MipMaps, TTextureStyle::RenderTarget});
        texture->SetTextureScale(AScale);
    }
    ATexture = std::move(bitmap);
}

// --- properties ----------------------------------------------------------------------------------------------------

TQuillonTextureBitmap* TQuillonRenderPassEnvironment::GetCubeMap() const {
    TQuillonTextureBitmap* bitmap = FRenderer != nullptr ? FRenderer->GetCompositeTexture() : nullptr;
    // Null unless the renderer's composite texture is a cube map, so face attachment, output and
    // mip-maps are skipped otherwise.
    return bitmap != nullptr && bitmap->GetKind() == TQuillonTextureKind::CubeMap ? bitmap : nullptr;
}

TTexture* TQuillonRenderPassEnvironment::GetOutputTexture() const {
    TQuillonTextureBitmap* cube = GetCubeMap();
    return cube != nullptr ? cube->GetTexture() : nullptr;
}

TPoint3D TQuillonRenderPassEnvironment::GetPosition() const {
    return FCamera ? FCamera->GetAbsolutePosition() : TPoint3D{0, 0, 0};
}

void TQuillonRenderPassEnvironment::SetPosition(const TPoint3D& AValue) {
    // Ignored without a camera or for non-finite values; an accepted position re-enables a capture
    // that had stopped.
    if (!FCamera || !Finite(AValue)) return;
    FCamera->SetPosition(AValue);
    InvalidateEnvironment();
}

void TQuillonRenderPassEnvironment::SetTarget(TControl3D* AValue) {
    if (AValue == FTarget) return;
    // The old target and its owned controls leave the ignored list before the new target is added
    // with its own.
    Unignore(FIgnoredControls, FTarget);
    FTarget = AValue;
    IgnoreControl(FTarget);
}

float TQuillonRenderPassEnvironment::GetCenterOffset(int AIndex) const {
    // Out-of-range indices read as 0.
    return AIndex >= 0 && AIndex < 6 ? FCenterOffset[size_t(AIndex)] : 0.0f;
}

void TQuillonRenderPassEnvironment::SetCenterOffset(int AIndex, float AValue) {
    // Out-of-range indices and non-finite values are dropped without a change.
    if (AIndex < 0 || AIndex >= 6 || !std::isfinite(AValue)) return;
    FCenterOffset[size_t(AIndex)] = AValue;
}

void TQuillonRenderPassEnvironment::SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop,
                                                     float ABottom) {
    // Same order as Faces: front is NegativeZ at index 0, bottom is PositiveY at index 5.
    const float offsets[6] = {AFront, ABack, ALeft, ARight, ATop, ABottom};
    for (int i = 0; i < 6; ++i) SetCenterOffset(i, offsets[i]);
}

int TQuillonRenderPassEnvironment::ClampMapSize(int64_t AValue) {
    // Without a context the limit reads below 1 and the guaranteed edge is used.
    int64_t limit = TQuillonContext::MaxCubeMapTextureSize();
    if (limit < 1) limit = GuaranteedCubeMapSize;
    // The largest power of two within the limit: rounding up must not leave it.
    int64_t largest = 1;
    while (largest * 2 <= limit) largest *= 2;
    // Clamped before rounding up, so the result never passes the limit. Limit 10000 gives a
    // largest of 8192; a request of 9000 becomes 8192, 100 becomes 128, and 0 or less becomes 1.
    const int64_t value = std::clamp<int64_t>(AValue, 1, largest);
    int64_t size = 1;
    while (size < value) size *= 2;
    return static_cast<int>(size);
}

void TQuillonRenderPassEnvironment::SetMapSize(int AValue) {
    SetViewportSize({AValue, AValue});
}

void TQuillonRenderPassEnvironment::SetViewportSize(TSize AValue) {
    // The larger side decides: 300x100 becomes 512x512, with scale 1 and the projection made
    // again.
    FMapSize = ClampMapSize(std::max<int64_t>(AValue.Width, AValue.Height));
    FViewportScale = 1;
    TQuillonRenderPassController::SetViewportSize({FMapSize, FMapSize});
    FRecalcProjMatrix = true;
}

void TQuillonRenderPassEnvironment::InvalidateEnvironment() {
    // Only a pass attached to a renderer and a viewport is switched back on.
    if (FRenderer != nullptr && FViewport != nullptr && !FEnabled) SetEnabled(true);
}

void TQuillonRenderPassEnvironment::Notification(TComponent* AComponent, TOperation AOperation) {
    TQuillonRenderPassController::Notification(AComponent, AOperation);
    if (AOperation == opRemove && AComponent == FTarget) FTarget = nullptr;
}

// --- matrices ------------------------------------------------------------------------------------------------------

TMatrix3D TQuillonRenderPassEnvironment::GetViewMatrix(TContext3D*) {
    // Always rebuilt from the camera, which BeginSetup turns and moves for each face.
    FViewMatrix = FCamera ? FCamera->GetCameraMatrix() : TMatrix3D::Identity;
    FRecalcViewMatrix = false;
    return FViewMatrix;
}

TMatrix3D TQuillonRenderPassEnvironment::GetProjectionMatrix(TContext3D* AContext) {
    if (!FRecalcProjMatrix) return FProjMatrix;
    // Without an overwritten size the base class decides the projection.
    if (!FOverwriteViewportSize) return TQuillonRenderPassController::GetProjectionMatrix(AContext);
    float angle = FCamera ? FCamera->GetAngleOfView() : DefaultAngleOfView;
    // A camera turned to a useless angle still gives a finite projection.
    if (!std::isfinite(angle) || angle < 1 || angle > 179) angle = DefaultAngleOfView;
    // Aspect 1 because faces are square; at 90 degrees each face's frustum covers exactly its side
    // of the cube.
    FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(angle * std::numbers::pi_v<float> / 180.0f, 1.0f, 0.1f, 1000.0f);
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

void TQuillonRenderPassEnvironment::SetupMatrices(TQuillonContext* AContext) {
    const TMatrix3D view = GetViewMatrix(AContext);
    const TMatrix3D projection = GetProjectionMatrix(AContext);
    if (AContext != nullptr) {
        AContext->SetCameraMatrix(view);
        AContext->SetCameraAngleOfView(FCamera ? FCamera->GetAngleOfView() : DefaultAngleOfView);
        // After the angle, which would otherwise ask for a projection of the context's own.
        AContext->SetProjectionMatrix(projection);
    }
    // Kept as the pass's texture matrix for this face.
    FTextureMatrix = view * projection;
}

// --- capture -------------------------------------------------------------------------------------------------------

void TQuillonRenderPassEnvironment::BeginRenderPassRendering() {
    TQuillonContext* context = RendererContext();
    // Nothing is saved or changed without a renderer context, and EndRenderPassRendering checks
    // the same flag.
    FCapturing = context != nullptr;
    if (FCapturing) {
        FStoredCameraPos = FCamera ? FCamera->GetPosition().GetPoint() : TPoint3D{0, 0, 0};
        // Capture centre is the camera's own position plus the target's absolute position, e.g.
        // camera (0,1,0) and target at (5,0,0) give (5,1,0).
        FStoredTargetPos = FStoredCameraPos;
        if (FTarget != nullptr) FStoredTargetPos = FStoredTargetPos + FTarget->GetAbsolutePosition();
    }
    TQuillonRenderPassController::BeginRenderPassRendering();
    // After the base step, which rebuilds the context's lights from the scene and would drop a light added before.
    if (FCapturing && FUseEmbeddedLight && FLight != nullptr) {
        // The light rides on the camera: it shines from the capture centre.
        FCamera->SetPosition(FStoredTargetPos);
        FLight->SetEnabled(true);
        // The index is kept so EndRenderPassRendering can remove exactly this light.
        FLightIndex = context->AddLight(FLight->GetLightDescriptionEx());
    }
}

void TQuillonRenderPassEnvironment::BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    TQuillonRenderPassController::BeginSetup(AContext, ACount, APass);
    if (!FCamera) return;
    // Iteration counts past 5 reuse the last face.
    const int index = std::clamp(ACount, 0, 5);
    const TFace& face = Faces[size_t(index)];
    FCamera->SetRotationAngle({0, 0, 0});
    FCamera->SetRotationAngle(face.Rotation);
    // The offset moves along the face's axis: offset 2 on the PositiveX face (index 3) puts the
    // camera at centre + (2,0,0).
    FCamera->SetPosition(FStoredTargetPos + face.Axis * FCenterOffset[size_t(index)]);
    if (TQuillonTextureBitmap* cube = GetCubeMap()) {
        cube->SetAttachedCubeMapFace(face.Face);
        // A frame buffer knows the texture it holds, not its face: the next attachment must reach the new face.
        TFrameBufferObject* buffer = GetFBO();
        if (buffer != nullptr && buffer->GetTextureByRenderTarget(TRenderTarget::Color_0) == cube->GetTexture())
            buffer->DetachTexture(cube->GetTexture());
    }
    if (TQuillonContext* context = RendererContext()) SetupMatrices(context);
}

void TQuillonRenderPassEnvironment::EndSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    TQuillonRenderPassController::EndSetup(AContext, ACount, APass);
    // Only the sixth face (count 5) completes a capture.
    if (ACount < 5) return;
    FCaptured = true;
    // TRenderPass::EndScene still ends the run this pass began.
    if (!FIsDynamic) SetEnabled(false);
}

void TQuillonRenderPassEnvironment::EndRenderPassRendering() {
    TQuillonRenderPassController::EndRenderPassRendering();
    if (!FCapturing) return;
    FCapturing = false;
    if (FCamera) FCamera->SetPosition(FStoredCameraPos);
    TQuillonContext* context = RendererContext();
    if (FLightIndex >= 0) {
        // Removed only while the index is still inside the context's light list.
        if (context != nullptr && FLightIndex < static_cast<int>(context->GetShaderLights().size()))
            context->RemoveLight(FLightIndex);
        FLightIndex = -1;
    }
    if (FLight != nullptr) FLight->SetEnabled(false);
    // Barrier set before mip-maps are built from the faces just drawn.
    if (context != nullptr) context->SetMemoryBarrierBits(AllMemoryBarriers);
    if (TQuillonTextureBitmap* cube = GetCubeMap())
        if (TQuillonTexture* texture = cube->GetQuillonTexture(); texture != nullptr && texture->GetHandle() != 0)
            texture->GenerateMipMap();
}

// --- stored properties ---------------------------------------------------------------------------------------------

void TQuillonRenderPassEnvironment::DefineProperties(TFiler& AFiler) {
    TQuillonRenderPassController::DefineProperties(AFiler);
    // Stored as a point with a zero default; the setter's checks apply on load too.
    AFiler.DefinePoint(
        "PositionPoint", GetPosition(), [this](const TPoint3D& AValue) { SetPosition(AValue); }, TPoint3D{0, 0, 0});
    // "Position" is read only, never written, so stored values under that name are still accepted.
    AFiler.DefineProperty(
        "Position", [this](TReader& AReader) { SetPosition(AReader.ReadPoint()); }, nullptr, false);
    AFiler.DefineBoolean(
        "IsDynamic", FIsDynamic, [this](bool AValue) { SetIsDynamic(AValue); }, true);
    AFiler.DefineBoolean(
        "UseEmbeddedLight", FUseEmbeddedLight, [this](bool AValue) { SetUseEmbeddedLight(AValue); }, true);
    AFiler.DefineReference("Target", FTarget,
                           [this](TComponent* AValue) { SetTarget(dynamic_cast<TControl3D*>(AValue)); });
    const char* const names[6] = {"CenterOffsetFront", "CenterOffsetBack", "CenterOffsetLeft",
                                  "CenterOffsetRight", "CenterOffsetTop",  "CenterOffsetBottom"};
    // One stored value per face, defaulting to 0, each loaded through SetCenterOffset so
    // non-finite values are dropped.
    for (int i = 0; i < 6; ++i)
        AFiler.DefineSingle(
            names[i], FCenterOffset[size_t(i)], [this, i](float AValue) { SetCenterOffset(i, AValue); }, 0.0f);
}
