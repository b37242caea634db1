/*
 * Renders the scene as seen in a plane mirror into the pass's target. Each iteration BeginSetup
 * follows a source camera, which is the Camera property or else the viewport's current camera. It
 * copies that camera into a private pass camera, lends it to the viewport, clips at the mirror
 * plane and builds the view and projection. GiveBack undoes the loan and the clip plane; it is
 * reached from EndSetup, EndRenderPassRendering or the destructor, and FLent makes it act once per
 * loan. The view comes from ComputeMirror, which puts the pass camera at the eye's mirror image,
 * or else from the frame's camera flipped in Y. Camera, Target and the pass camera are all watched
 * through free notifications.
 */
#include "engine/rendering/controller_passes_reflection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/context/context.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh.h"
#include "framework/exceptions.h"
#include "framework/filer.h"

namespace {

// The threshold below which a vector counts as zero length, or a view counts as running along the
// mirror plane.
constexpr float kEpsilon = 1E-5f;
constexpr float kDefaultAngle = 45.0f;

bool IsFinite(const TPoint3D& APoint) {
    return std::isfinite(APoint.X) && std::isfinite(APoint.Y) && std::isfinite(APoint.Z);
}

// Every one of the matrix's values has to be finite.
bool IsFinite(const TMatrix3D& AMatrix) {
    return std::all_of(std::begin(AMatrix.V), std::end(AMatrix.V), [](float AValue) { return std::isfinite(AValue); });
}

// An angle of view a projection can be built from: 1..179 degrees, 45 for one that is not finite.
float SaneAngle(float ADegrees) {
    // For example, 200 becomes 179, 0.5 becomes 1, and NaN becomes 45.
    return std::isfinite(ADegrees) ? std::clamp(ADegrees, 1.0f, 179.0f) : kDefaultAngle;
}

// A right-handed look-at whose ceiling is (0, 1, 0) unless the view runs along it.
TMatrix3D LookAt(const TPoint3D& AEye, const TPoint3D& ATarget) {
    // When the view runs nearly along (0, 1, 0), for example straight down, the cross product with
    // it is close to zero and the look-at has no defined roll, so (0, 0, 1) is used as the ceiling
    // instead.
    const TPoint3D z = (AEye - ATarget).Normalize();
    TPoint3D ceiling{0, 1, 0};
    if (ceiling.CrossProduct(z).Length() < 1E-3f) ceiling = {0, 0, 1};
    return TMatrix3D::CreateLookAtRH(AEye, ATarget, ceiling);
}

}  // namespace

TQuillonRenderPassReflection::TQuillonRenderPassReflection(TComponent* AOwner, const std::string& AId)
    : TQuillonRenderPassController(AOwner, AId),
      FMirrorPosition(std::make_unique<TPosition3D>(TPoint3D{0, 0, 0})),
      FMirrorNormal(std::make_unique<TPosition3D>(TPoint3D{0, -1, 0})) {}

// GiveBack runs first so the viewport drops the pass camera before that camera is deleted. The
// null setters unregister from Camera and Target. The pass camera's notification is removed and
// the pointer cleared before the delete.
TQuillonRenderPassReflection::~TQuillonRenderPassReflection() {
    GiveBack();
    SetCamera(nullptr);
    SetTarget(nullptr);
    if (FPassCamera != nullptr) {
        TQuillonCamera* camera = FPassCamera;
        camera->RemoveFreeNotification(this);
        FPassCamera = nullptr;
        delete camera;
    }
}

void TQuillonRenderPassReflection::SetDefaults() {
    TQuillonRenderPassController::SetDefaults();
    // The camera is made only once, so calling SetDefaults again does not create a second one.
    if (FPassCamera == nullptr) {
        // Not stored and in no tree: only the pass knows it.
        FPassCamera = CreateComponent<TQuillonCamera>(nullptr);
        FPassCamera->FreeNotification(this);
    }
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FMirrorPosition->SetPoint({0, 0, 0});
    FMirrorNormal->SetPoint({0, -1, 0});
    FMirrorSize = 10;
    FAngleOfView = kDefaultAngle;
}

void TQuillonRenderPassReflection::ApplyPassRenderer() {
    // FXAA is turned off only on a composite renderer the pass owns. A renderer it does not own is
    // left as it is.
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer); composite != nullptr && FOwnsRenderer)
        composite->SetFXAA(0);
    TQuillonRenderPassController::ApplyPassRenderer();
}

// --- properties ------------------------------------------------------------------------------------------------------

void TQuillonRenderPassReflection::SetCamera(TCamera* AValue) {
    // The same camera returns early. The free notification moves to the new camera so Notification
    // can clear the pointer.
    if (AValue == FOrigCamera) return;
    if (FOrigCamera != nullptr) FOrigCamera->RemoveFreeNotification(this);
    FOrigCamera = AValue;
    if (FOrigCamera != nullptr) FOrigCamera->FreeNotification(this);
}

void TQuillonRenderPassReflection::SetTarget(TControl3D* AValue) {
    if (AValue == FTarget) return;
    if (FTarget != nullptr) FTarget->RemoveFreeNotification(this);
    FTarget = AValue;
    if (FTarget != nullptr) FTarget->FreeNotification(this);
}

void TQuillonRenderPassReflection::SetMirrorPosition(const TPoint3D& AValue) {
    if (IsFinite(AValue)) FMirrorPosition->SetPoint(AValue);
}

void TQuillonRenderPassReflection::SetMirrorNormal(const TPoint3D& AValue) {
    // A zero-length or non-finite normal keeps the old one. A valid normal is stored at unit
    // length, for example (0, -2, 0) becomes (0, -1, 0).
    if (!IsFinite(AValue) || AValue.Length() < kEpsilon) return;
    FMirrorNormal->SetPoint(AValue.Normalize());
}

void TQuillonRenderPassReflection::SetMirrorSize(float AValue) {
    // A negative size becomes 0. At 0, ComputeMirror uses the source camera's angle of view.
    if (std::isfinite(AValue)) FMirrorSize = std::max(AValue, 0.0f);
}

// The base runs first. Each matching pointer is then cleared, and a single component can clear
// several of them.
void TQuillonRenderPassReflection::Notification(TComponent* AComponent, TOperation AOperation) {
    TQuillonRenderPassController::Notification(AComponent, AOperation);
    if (AOperation != opRemove) return;
    if (AComponent == FOrigCamera) FOrigCamera = nullptr;
    if (AComponent == FFrameSource) FFrameSource = nullptr;
    if (AComponent == FTarget) FTarget = nullptr;
    if (AComponent == FPassCamera) {
        // Freed by someone else: the viewport must not look through it any more.
        if (FLent && FViewport != nullptr) FViewport->SetPassCamera(nullptr);
        FPassCamera = nullptr;
    }
}

TCamera* TQuillonRenderPassReflection::SourceCamera() const {
    // While the pass runs the viewport looks through the pass camera: the camera copied is the one found before.
    if (FFrameSource != nullptr) return FFrameSource;
    if (FOrigCamera != nullptr) return FOrigCamera;
    return FViewport != nullptr ? FViewport->GetCurrentCamera() : nullptr;
}

// --- iterations ------------------------------------------------------------------------------------------------------

void TQuillonRenderPassReflection::BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    TQuillonRenderPassController::BeginSetup(AContext, ACount, APass);
    TQuillonContext* context = RendererContext();
    if (context == nullptr) return;
    // A target, when set, moves the mirror to its absolute position on every iteration.
    if (FTarget != nullptr) SetMirrorPosition(FTarget->GetAbsolutePosition());
    if (FViewport != nullptr && FPassCamera != nullptr) {
        // The camera is followed, not kept: an unset Camera stays unset and takes whichever the viewport uses.
        FFrameSource = nullptr;
        FFrameSource = SourceCamera();
        if (FFrameSource == FPassCamera) FFrameSource = nullptr;
        if (FFrameSource != nullptr) FPassCamera->AssignFrom(FFrameSource);
        FViewport->SetPassCamera(FPassCamera);
    }
    // The loan is marked even without a viewport, so GiveBack still removes the clip plane.
    FLent = true;
    // The renderer sets depth and culling for its stages itself; the mirrored camera is a rigid one, so the faces it
    // sees keep their winding.
    const TPoint3D n = FMirrorNormal->GetPoint();
    // The plane is n·p + d = 0 with d = -mirror·n. For example, position (0, 2, 0) and normal (0,
    // -1, 0) give d = 2, which is the plane y = 2.
    context->ActivateClipPlane(0, TPlaneF{n.X, n.Y, n.Z, -FMirrorPosition->GetPoint().DotProduct(n)});
    SetupMatrices(AContext);
}

void TQuillonRenderPassReflection::EndSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    GiveBack();
    TQuillonRenderPassController::EndSetup(AContext, ACount, APass);
}

void TQuillonRenderPassReflection::EndRenderPassRendering() {
    // An iteration that threw never reached EndSetup.
    GiveBack();
    TQuillonRenderPassController::EndRenderPassRendering();
}

// FLent makes repeated calls harmless: only the first call after a loan clears the plane, resets
// the front-face state and takes the camera back from the viewport.
void TQuillonRenderPassReflection::GiveBack() {
    if (!FLent) return;
    FLent = false;
    FFrameSource = nullptr;
    if (TQuillonContext* context = RendererContext()) {
        context->DeactivateClipPlane(0);
        context->SetContextStates({TContextState::csFrontFace});
    }
    if (FViewport != nullptr) FViewport->SetPassCamera(nullptr);
}

// The view is set first and the angle after it, so the projection read back from the context is
// the one the picture uses. The texture matrix is view·projection.
void TQuillonRenderPassReflection::SetupMatrices(TContext3D* AContext) {
    TQuillonContext* context = RendererContext();
    if (context == nullptr) return;
    const TMatrix3D view = GetViewMatrix(AContext);
    context->SetCameraMatrix(view);
    // The picture and the texture matrix share one projection: the context's, at the reflection's angle.
    context->SetCameraAngleOfView(FAngleOfView);
    FProjMatrix = context->GetCurrentProjectionMatrix();
    FRecalcProjMatrix = false;
    FTextureMatrix = view * FProjMatrix;
}

// --- matrices --------------------------------------------------------------------------------------------------------

TMatrix3D TQuillonRenderPassReflection::GetViewMatrix(TContext3D* AContext) {
    // The cached view is returned until FRecalcViewMatrix is set again.
    if (!FRecalcViewMatrix) return FViewMatrix;
    TMatrix3D view;
    // The frame's flipped camera is used when there is no pass camera or when ComputeMirror finds
    // no usable mirror.
    if (FPassCamera == nullptr || !ComputeMirror(view)) {
        // The frame's camera, upside down.
        TMatrix3D original = TMatrix3D::Identity;
        if (auto* engine = dynamic_cast<TQuillonContext*>(AContext))
            original = engine->GetOriginalCameraMatrix();
        else if (TCamera* camera = SourceCamera())
            original = camera->GetCameraMatrix();
        // A non-finite camera matrix falls back to the identity so the view stays usable.
        if (!IsFinite(original)) original = TMatrix3D::Identity;
        const TMatrix3D flip = TMatrix3D::CreateScaling({1, -1, 1});
        // With a pass camera the flip is multiplied on the right of the original, and without one
        // on the left.
        view = FPassCamera != nullptr ? original * flip : flip * original;
        TCamera* camera = SourceCamera();
        FAngleOfView = SaneAngle(camera != nullptr ? camera->GetAngleOfView() : kDefaultAngle);
    }
    FViewMatrix = view;
    FRecalcViewMatrix = false;
    return FViewMatrix;
}

// For example, with the mirror at the origin with normal (0, -1, 0) and the eye at (0, -5, 0)
// looking along +Y, t is 5 and hit is the origin. v is (0, 1, 0) with dist 5, reflected is (0, -1,
// 0), and centre is (0, 5, 0). The camera at (0, 5, 0) then looks at the origin.
bool TQuillonRenderPassReflection::ComputeMirror(TMatrix3D& AView) {
    const TPoint3D eye = FPassCamera->GetAbsolutePosition();
    TPoint3D direction;
    // A camera target gives the direction first. Otherwise the source camera gives it, and the
    // pass camera is used last.
    if (TControl3D* target = FPassCamera->GetTarget())
        direction = target->GetAbsolutePosition() - eye;
    else if (TCamera* source = SourceCamera(); source != nullptr && source != FPassCamera)
        // The copy takes the source's local rotation only: under a turned parent the source knows where it looks.
        direction = source->GetAbsoluteDirection();
    else
        direction = FPassCamera->GetAbsoluteDirection();
    const TPoint3D mirror = FMirrorPosition->GetPoint();
    TPoint3D normal = FMirrorNormal->GetPoint();
    if (!IsFinite(eye) || !IsFinite(direction) || !IsFinite(mirror) || !IsFinite(normal)) return false;
    if (normal.Length() < kEpsilon || direction.Length() < kEpsilon) return false;
    normal = normal.Normalize();
    direction = direction.Normalize();

    // Where the view meets the plane; looking along it there is no mirror to see, looking away the mirror's centre.
    const float facing = direction.DotProduct(normal);
    // A view running almost along the plane never meets it, so there is no mirror view.
    if (std::fabs(facing) < kEpsilon) return false;
    const float t = (mirror - eye).DotProduct(normal) / facing;
    // A negative t means the plane lies behind the view, so the camera aims at the mirror's centre
    // instead.
    const TPoint3D hit = t >= 0 ? eye + direction * t : mirror;

    TPoint3D v = hit - eye;
    const float dist = v.Length();
    if (!(dist > kEpsilon) || !std::isfinite(dist)) return false;  // on the plane
    v = v / dist;
    const TPoint3D m = -normal;
    if (m.DotProduct(v) <= 0) return false;  // behind the mirror
    // This reflects v across the plane: v - 2(v·m)m.
    const TPoint3D reflected = v - m * (2 * v.DotProduct(m));
    const TPoint3D centre = hit - reflected * dist;
    if (!IsFinite(centre)) return false;

    TCamera* source = SourceCamera();
    const float cameraAngle = source != nullptr ? source->GetAngleOfView() : kDefaultAngle;
    // The mirror's size at distance dist sets the angle. For example, size 10 at distance 5 gives
    // 2·atan(1) = 90 degrees.
    const float angle =
        FMirrorSize > 0 ? 2 * std::atan((FMirrorSize / 2) / dist) * 180.0f / std::numbers::pi_v<float> : cameraAngle;
    const TMatrix3D view = LookAt(centre, hit);
    if (!IsFinite(view)) return false;
    FAngleOfView = SaneAngle(angle);
    AView = view;
    // The pass camera is moved to the mirrored eye and given the clamped angle of view.
    FPassCamera->SetAbsolutePosition(centre);
    FPassCamera->SetAngleOfView(FAngleOfView);
    return true;
}

// Returns what the last SetupMatrices read from the context.
TMatrix3D TQuillonRenderPassReflection::GetProjectionMatrix(TContext3D*) {
    return FProjMatrix;
}

// A mesh whose default material source takes this pass as an input is left out, so the surface
// showing the reflection is not drawn into it.
bool TQuillonRenderPassReflection::IsControlIgnored(TControl3D* AControl) const {
    if (TQuillonRenderPassController::IsControlIgnored(AControl)) return true;
    auto* mesh = dynamic_cast<TQuillonMesh*>(AControl);
    auto* source = mesh != nullptr ? dynamic_cast<TQuillonDefaultMaterialSource*>(mesh->GetMaterialSource()) : nullptr;
    if (source == nullptr) return false;
    const TComponent* self = this;
    return std::any_of(source->GetInputs().begin(), source->GetInputs().end(),
                       [self](const auto& AInput) { return AInput.second == self; });
}

// --- stored properties
// -------------------------------------------------------------------------------------------------

void TQuillonRenderPassReflection::DefineProperties(TFiler& AFiler) {
    TQuillonRenderPassController::DefineProperties(AFiler);
    // A component of the wrong type makes loading fail with EConvertError naming that component.
    AFiler.DefineReference("Camera", FOrigCamera, [this](TComponent* AValue) {
        auto* camera = dynamic_cast<TCamera*>(AValue);
        if (camera == nullptr) throw EConvertError("\"" + AValue->GetName() + "\" is not a camera");
        SetCamera(camera);
    });
    AFiler.DefineReference("Target", FTarget, [this](TComponent* AValue) {
        auto* target = dynamic_cast<TControl3D*>(AValue);
        if (target == nullptr) throw EConvertError("\"" + AValue->GetName() + "\" is not a 3D control");
        SetTarget(target);
    });
    AFiler.DefinePoint(
        "MirrorPosition", FMirrorPosition->GetPoint(), [this](const TPoint3D& AValue) { SetMirrorPosition(AValue); },
        TPoint3D{0, 0, 0});
    AFiler.DefinePoint(
        "MirrorNormal", FMirrorNormal->GetPoint(), [this](const TPoint3D& AValue) { SetMirrorNormal(AValue); },
        TPoint3D{0, -1, 0});
    AFiler.DefineSingle(
        "MirrorSize", FMirrorSize, [this](float AValue) { SetMirrorSize(AValue); }, 10.0f);
    // Older forms: read into the same positions, never written.
    AFiler.DefineProperty(
        "MirrorPositionPoint", [this](TReader& AReader) { SetMirrorPosition(AReader.ReadPoint()); }, nullptr, false);
    AFiler.DefineProperty(
        "MirrorNormalVector", [this](TReader& AReader) { SetMirrorNormal(AReader.ReadPoint()); }, nullptr, false);
}
