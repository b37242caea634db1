/*
 * Implements the 3D control layer: change-reporting points, TControl3D, TDummy, TCamera and
 * TLight. Position, scale, rotation centre and rotation angle report changes into MatrixChanged,
 * which builds the local matrix. Rotation goes through a quaternion that builds up from each
 * change in angle. The absolute matrix and its inverse are cached and only computed when read;
 * RecalcAbsolute marks a whole subtree stale. Rendering walks the 3D children. Picking casts a ray
 * from the viewport's context and keeps the nearest hit in one shared pick state. The camera
 * builds a view matrix, and a light registers with its viewport and keeps a fixed size.
 */
#include "framework/control3d.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "framework/context3d.h"
#include "framework/filer.h"

namespace {

constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;

// Into [0, 360); computed in double so that a tiny negative angle does not round up to 360.
float WrapAngle(float AValue) {
    // For example -30 gives 330 and 725 gives 5. A value that still rounds up to 360 when narrowed
    // to float is returned as 0, so the result stays below 360.
    double v = std::fmod(static_cast<double>(AValue), 360.0);
    if (v < 0) v += 360.0;
    const auto result = static_cast<float>(v);
    return result >= 360.0f ? 0.0f : result;
}

// True when any component's magnitude is above AEpsilon; used to skip transforms that are close to
// identity.
bool AnyAbove(const TPoint3D& AValue, float AEpsilon) {
    return std::fabs(AValue.X) > AEpsilon || std::fabs(AValue.Y) > AEpsilon || std::fabs(AValue.Z) > AEpsilon;
}

TControl3D* As3D(TFmxObject* AObject) {
    return dynamic_cast<TControl3D*>(AObject);
}

}  // namespace

// --- TPosition3D ---

TPosition3D::TPosition3D(const TPoint3D& ADefault) : FPoint(ADefault), FDefault(ADefault) {}

void TPosition3D::SetX(float AValue) {
    // An unchanged value raises nothing.
    if (AValue == FPoint.X) return;
    FPoint.X = AValue;
    AxisChanged(OnChangeX);
}

void TPosition3D::SetY(float AValue) {
    if (AValue == FPoint.Y) return;
    FPoint.Y = AValue;
    AxisChanged(OnChangeY);
}

void TPosition3D::SetZ(float AValue) {
    if (AValue == FPoint.Z) return;
    FPoint.Z = AValue;
    AxisChanged(OnChangeZ);
}

void TPosition3D::SetPoint(const TPoint3D& AValue) {
    // Raises only OnChange, even when a single axis changes; the axis events are not called.
    if (AValue == FPoint) return;
    FPoint = AValue;
    if (OnChange) OnChange(this);
}

// Exactly one event is raised: an assigned axis event takes the place of OnChange rather than
// adding to it.
void TPosition3D::AxisChanged(const TNotifyEvent& AAxisEvent) {
    if (AAxisEvent)
        AAxisEvent(this);
    else if (OnChange)
        OnChange(this);
}

// --- TControl3D ---

TControl3D::TRenderStateHandler TControl3D::FRenderStateHandler = nullptr;

// Scale starts at (1, 1, 1). Rotation angles go through RotationChanged so that the quaternion is
// updated before the matrix is rebuilt; the other three points rebuild the matrix directly.
TControl3D::TControl3D(TComponent* AOwner) : TFmxObject(AOwner), FScale(TPoint3D{1, 1, 1}) {
    FPosition.OnChange = [this](TObject*) { MatrixChanged(); };
    FScale.OnChange = [this](TObject*) { MatrixChanged(); };
    FRotationCenter.OnChange = [this](TObject*) { MatrixChanged(); };
    FRotationAngle.OnChange = [this](TObject*) { RotationChanged(); };
}

TControl3D::~TControl3D() = default;

// Each axis whose angle changed multiplies the quaternion by a turn of the wrapped difference
// about that axis, in the order X, Y, Z. Going from 350 to 10 gives WrapAngle(-340), which is 20
// degrees. The stored angles are then wrapped without raising events, so this handler is not
// called again.
void TControl3D::RotationChanged() {
    static const std::array<TPoint3D, 3> kAxes = {TPoint3D{1, 0, 0}, TPoint3D{0, 1, 0}, TPoint3D{0, 0, 1}};
    const TPoint3D angles = FRotationAngle.GetPoint();
    for (int axis = 0; axis < 3; ++axis) {
        if (angles[axis] == FSavedRotationAngle[axis]) continue;
        const float difference = WrapAngle(angles[axis] - FSavedRotationAngle[axis]);
        FQuaternion = FQuaternion * TQuaternion3D::Create(kAxes[static_cast<size_t>(axis)], difference * kDegToRad);
    }
    FRotationAngle.SetPointNoChange({WrapAngle(angles.X), WrapAngle(angles.Y), WrapAngle(angles.Z)});
    FSavedRotationAngle = angles;
    MatrixChanged();
}

// Builds the local matrix as scale, then rotation, then translation. Near-unit scale, near-zero
// angles and a near-zero position are skipped. When all angles are close to zero, the quaternion
// and the saved angles go back to identity.
void TControl3D::MatrixChanged() {
    TMatrix3D matrix = TMatrix3D::Identity;
    const TPoint3D scale = FScale.GetPoint();
    if (AnyAbove(scale - TPoint3D{1, 1, 1}, 1E-4f)) matrix = TMatrix3D::CreateScaling(scale);
    if (!AnyAbove(FRotationAngle.GetPoint(), 1E-4f)) {
        FQuaternion = TQuaternion3D::Identity;
        FSavedRotationAngle = {0, 0, 0};
    } else {
        TMatrix3D rotation = FQuaternion.ToMatrix3D();
        const TPoint3D center = FRotationCenter.GetPoint();
        if (AnyAbove(center, 0.001f))
            rotation = TMatrix3D::CreateTranslation(-center) * rotation * TMatrix3D::CreateTranslation(center);
        matrix = matrix * rotation;
    }
    const TPoint3D position = FPosition.GetPoint();
    if (AnyAbove(position, 0.001f)) matrix = matrix * TMatrix3D::CreateTranslation(position);
    FLocalMatrix = matrix;
    // The whole subtree is marked stale, because every descendant's absolute matrix depends on
    // this local matrix.
    RecalcAbsolute();
    Repaint();
}

void TControl3D::SetQuaternion(const TQuaternion3D& AValue) {
    // The saved angles are set to the current ones, so the next angle change only adds its own
    // difference to the quaternion given here.
    FQuaternion = AValue;
    FSavedRotationAngle = FRotationAngle.GetPoint();
    MatrixChanged();
}

void TControl3D::DefineProperties(TFiler& AFiler) {
    TFmxObject::DefineProperties(AFiler);
    const auto point = [&](const char* AName, TPosition3D& AValue) {
        AFiler.DefinePoint(
            AName, AValue.GetPoint(), [&AValue](const TPoint3D& APoint) { AValue.SetPoint(APoint); },
            AValue.GetDefaultValue());
    };
    // Reading calls the point setters, which rebuild the matrix through the same events as a code
    // change.
    point("Position", FPosition);
    point("Scale", FScale);
    point("RotationAngle", FRotationAngle);
    point("RotationCenter", FRotationCenter);
    // The angles alone do not always give the quaternion back: it accumulates the changes in the order they came.
    AFiler.DefineVector(
        "Quanternion", FQuaternion.ToVector3D(),
        [this](const TVector3D& AValue) { SetQuaternion(TQuaternion3D::Create(AValue)); },
        TQuaternion3D::Identity.ToVector3D());
    AFiler.DefineSingle(
        "Width", FWidth, [this](float AValue) { SetWidth(AValue); }, 1.0f);
    AFiler.DefineSingle(
        "Height", FHeight, [this](float AValue) { SetHeight(AValue); }, 1.0f);
    AFiler.DefineSingle(
        "Depth", FDepth, [this](float AValue) { SetDepth(AValue); }, 1.0f);
    AFiler.DefineBoolean(
        "Visible", FVisible, [this](bool AValue) { SetVisible(AValue); }, true);
    AFiler.DefineSingle(
        "Opacity", FOpacity, [this](float AValue) { SetOpacity(AValue); }, 1.0f);
    AFiler.DefineBoolean(
        "Opaque", FOpaque, [this](bool AValue) { SetOpaque(AValue); }, false);
    AFiler.DefineBoolean(
        "ZWrite", FZWrite, [this](bool AValue) { SetZWrite(AValue); }, true);
    AFiler.DefineBoolean(
        "TwoSide", FTwoSide, [this](bool AValue) { SetTwoSide(AValue); }, false);
    AFiler.DefineBoolean(
        "HitTest", FHitTest, [this](bool AValue) { SetHitTest(AValue); }, true);
    AFiler.DefineBoolean(
        "Locked", FLocked, [this](bool AValue) { SetLocked(AValue); }, false);
    AFiler.DefineBoolean(
        "VisibleContextMenu", FVisibleContextMenu, [this](bool AValue) { SetVisibleContextMenu(AValue); }, true);
    AFiler.DefineInteger(
        "Projection", static_cast<int32_t>(FProjection),
        [this](int32_t AValue) {
            // Only Camera and Screen are accepted; any other integer throws
            // EArgumentOutOfRangeException.
            if (AValue != static_cast<int32_t>(TProjection::Camera) &&
                AValue != static_cast<int32_t>(TProjection::Screen))
                throw EArgumentOutOfRangeException("invalid projection " + std::to_string(AValue));
            SetProjection(static_cast<TProjection>(AValue));
        },
        static_cast<int32_t>(TProjection::Camera));
}

void TControl3D::RecalcAbsolute() {
    // A stale control never has a fresh descendant (reading a child's matrix refreshes its parents first).
    if (FRecalcAbsolute) return;
    // Marks stale downward only; the absolute matrix is computed again when it is read.
    FRecalcAbsolute = true;
    for (TFmxObject* object : GetChildren())
        if (TControl3D* child = As3D(object)) child->RecalcAbsolute();
}

void TControl3D::UpdateAbsolute() const {
    // Reading the parent's matrix refreshes the parent first, so a stale chain is computed from
    // the top down. The cached inverse is marked stale at the same time.
    FAbsoluteMatrix = FParent3D != nullptr ? FLocalMatrix * FParent3D->GetAbsoluteMatrix() : FLocalMatrix;
    FRecalcAbsolute = false;
    FRecalcInverse = true;
}

const TMatrix3D& TControl3D::GetAbsoluteMatrix() const {
    if (FRecalcAbsolute) UpdateAbsolute();
    return FAbsoluteMatrix;
}

const TMatrix3D& TControl3D::GetInvAbsoluteMatrix() const {
    if (FRecalcAbsolute) UpdateAbsolute();
    // The inverse is computed only when asked for and kept until the absolute matrix changes.
    if (FRecalcInverse) {
        FInvAbsoluteMatrix = FAbsoluteMatrix.Inverse();
        FRecalcInverse = false;
    }
    return FInvAbsoluteMatrix;
}

TPoint3D TControl3D::GetAbsolutePosition() const {
    const TMatrix3D& m = GetAbsoluteMatrix();
    // The translation row is where the local origin sits in world space.
    return {m.m41, m.m42, m.m43};
}

void TControl3D::SetAbsolutePosition(const TPoint3D& AValue) {
    // Maps the world point through the parent's inverse, so the resulting local position lands at
    // AValue. Without a 3D parent, absolute and local are the same.
    SetPosition(FParent3D != nullptr ? AValue * FParent3D->GetInvAbsoluteMatrix() : AValue);
}

TPoint3D TControl3D::GetAbsoluteLeft() const {
    // Rows 0, 1 and 2 are the local X, Y and Z axes in world space. They carry the scale, so they
    // are not unit length.
    return GetAbsoluteMatrix().M[0].ToPoint3D();
}

TPoint3D TControl3D::GetAbsoluteUp() const {
    return GetAbsoluteMatrix().M[1].ToPoint3D();
}

TPoint3D TControl3D::GetAbsoluteDirection() const {
    return GetAbsoluteMatrix().M[2].ToPoint3D();
}

TBoundingBox TControl3D::GetGlobalBounds() const {
    // The box is centred on the local origin; its eight corners are moved into world space and
    // enclosed in an axis-aligned box. A width of 2 spans x from -1 to 1.
    const float w = FWidth / 2, h = FHeight / 2, d = FDepth / 2;
    const TMatrix3D& m = GetAbsoluteMatrix();
    const std::array<TPoint3D, 8> corners = {
        TPoint3D{-w, -h, -d} * m, TPoint3D{w, -h, -d} * m, TPoint3D{-w, h, -d} * m, TPoint3D{w, h, -d} * m,
        TPoint3D{-w, -h, d} * m,  TPoint3D{w, -h, d} * m,  TPoint3D{-w, h, d} * m,  TPoint3D{w, h, d} * m,
    };
    return TBoundingBox::Create(corners);
}

void TControl3D::SetWidth(float AValue) {
    // NaN and unchanged values are ignored; otherwise the Resize3D hook runs and a render is
    // requested.
    if (AValue == FWidth || std::isnan(AValue)) return;
    FWidth = AValue;
    Resize3D();
    Repaint();
}

void TControl3D::SetHeight(float AValue) {
    if (AValue == FHeight || std::isnan(AValue)) return;
    FHeight = AValue;
    Resize3D();
    Repaint();
}

void TControl3D::SetDepth(float AValue) {
    if (AValue == FDepth || std::isnan(AValue)) return;
    FDepth = AValue;
    Resize3D();
    Repaint();
}

void TControl3D::SetVisible(bool AValue) {
    if (AValue == FVisible) return;
    FVisible = AValue;
    Repaint();
}

void TControl3D::SetOpacity(float AValue) {
    // Values above 1 become 1, for example 1.5 gives 1.
    if (!(AValue >= 0)) AValue = 0;  // also NaN
    if (AValue > 1) AValue = 1;
    if (AValue == FOpacity) return;
    FOpacity = AValue;
    Repaint();
}

float TControl3D::GetAbsoluteOpacity() const {
    // The product stops at the first parent that is not a 3D control.
    return FParent3D != nullptr ? FOpacity * FParent3D->GetAbsoluteOpacity() : FOpacity;
}

void TControl3D::SetOpaque(bool AValue) {
    if (AValue == FOpaque) return;
    FOpaque = AValue;
    Repaint();
}

void TControl3D::SetZWrite(bool AValue) {
    if (AValue == FZWrite) return;
    FZWrite = AValue;
    Repaint();
}

void TControl3D::SetTwoSide(bool AValue) {
    if (AValue == FTwoSide) return;
    FTwoSide = AValue;
    Repaint();
}

void TControl3D::SetProjection(TProjection AValue) {
    if (AValue == FProjection) return;
    FProjection = AValue;
    Repaint();
}

void TControl3D::SetNewViewport(IViewport3D* AViewport) {
    FViewport = AViewport;
    // Virtual and recursive, so an override in any descendant (TLight registers itself) runs for
    // that descendant.
    for (TFmxObject* object : GetChildren())
        if (TControl3D* child = As3D(object)) child->SetNewViewport(AViewport);
}

void TControl3D::Repaint() {
    // 3D repaints have no rectangle: the viewport renders the whole scene again.
    if (FViewport != nullptr && !IsDestroying()) FViewport->RequestRender();
}

void TControl3D::ParentChanged() {
    FParent3D = As3D(GetParent());
    // A new parent changes the absolute matrix, so the subtree is marked stale.
    RecalcAbsolute();
    // Under a 3D parent the viewport is inherited; a 2D parent (the viewport itself) hands it out in its add hook.
    if (FParent3D != nullptr)
        SetNewViewport(FParent3D->FViewport);
    else if (GetParent() == nullptr)
        SetNewViewport(nullptr);
}

void TControl3D::RenderInternal(TContext3D& AContext) {
    // The handler is static and shared by every 3D control. It runs before Render, then OnRender
    // and RenderExtras run, and the children come last.
    if (FRenderStateHandler != nullptr) FRenderStateHandler(*this, AContext);
    Render(AContext);
    if (OnRender) OnRender(this, AContext);
    RenderExtras(AContext);
    if (FRenderChildren) RenderChildren(AContext);
}

void TControl3D::RenderAt(TContext3D& AContext, const TMatrix3D& AAbsolute) {
    // Stale first, so that the children work from the stand-in; stale again afterwards, so that they forget it.
    RecalcAbsolute();
    // The supplied matrix is marked fresh, so children compute their matrices from it during this
    // render.
    FAbsoluteMatrix = AAbsolute;
    FRecalcAbsolute = false;
    FRecalcInverse = true;
    // The flag is cleared first because RecalcAbsolute returns at once on a control that is
    // already stale. Descendants may have cached matrices computed from the supplied one, so the
    // whole subtree must be marked again. The destructor also runs when rendering throws.
    struct TRestore {
        TControl3D& Control;
        ~TRestore() {
            Control.FRecalcAbsolute = false;
            Control.RecalcAbsolute();
        }
    } restore{*this};
    RenderInternal(AContext);
}

void TControl3D::SetRenderStateHandler(TRenderStateHandler AHandler) {
    FRenderStateHandler = AHandler;
}

void TControl3D::Render(TContext3D&) {}

void TControl3D::RenderExtras(TContext3D&) {}

void TControl3D::RenderChildren(TContext3D& AContext) {
    // The size is read again on each step, so the list can change while children render. Non-3D
    // and hidden children are skipped, along with their subtrees.
    for (size_t i = 0; i < GetChildren().size(); ++i) {
        TControl3D* child = As3D(GetChildren()[i]);
        if (child != nullptr && child->FVisible) child->RenderInternal(AContext);
    }
}

// --- picking ---

TPickState& GlobalPickState() {
    // One state shared by every pick. ObjectAtPoint compares against NearestDistance and lowers
    // it.
    static TPickState state;
    return state;
}

// The ray is in local coordinates and the box is centred on the origin. tmin starts at 0, so hits
// behind the ray origin are dropped; a ray starting inside returns its own origin. For a 2 by 2 by
// 2 box and a ray from (0, 0, -5) along +Z, Z gives t from 4 to 6, so the hit is (0, 0, -1).
bool TControl3D::RayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir, TVector3D& AIntersection) {
    // Slab test against the local box.
    const float origin[3] = {ARayPos.X, ARayPos.Y, ARayPos.Z};
    const float direction[3] = {ARayDir.X, ARayDir.Y, ARayDir.Z};
    const float half[3] = {FWidth / 2, FHeight / 2, FDepth / 2};
    float tmin = 0, tmax = std::numeric_limits<float>::max();
    for (int axis = 0; axis < 3; ++axis) {
        // A direction close to zero on an axis is treated as parallel: the ray misses unless its
        // origin lies within that slab.
        if (std::fabs(direction[axis]) < 1e-12f) {
            if (std::fabs(origin[axis]) > half[axis]) return false;
            continue;
        }
        float t1 = (-half[axis] - origin[axis]) / direction[axis];
        float t2 = (half[axis] - origin[axis]) / direction[axis];
        if (t1 > t2) std::swap(t1, t2);
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        if (tmin > tmax) return false;
    }
    AIntersection = TVector3D::Create(ARayPos.ToPoint3D() + ARayDir.ToPoint3D() * tmin, 1);
    return true;
}

bool TControl3D::PickRay(TPointF AAbsolutePoint, TVector3D& ARayPos, TVector3D& ARayDir) const {
    if (FViewport == nullptr) return false;
    TContext3D* context = FViewport->GetContext();
    auto* host = dynamic_cast<TControl*>(FViewport->GetObject());
    if (context == nullptr || host == nullptr) return false;
    // The context counts device pixels.
    const TPointF local = host->AbsoluteToLocal(AAbsolutePoint);
    const float scale = FViewport->GetViewportScale();
    context->Pick(local.X * scale, local.Y * scale, FProjection, ARayPos, ARayDir);
    return true;
}

TFmxObject* TControl3D::ObjectAtPoint(TPointF AAbsolutePoint) {
    TFmxObject* hit = nullptr;
    const std::vector<TFmxObject*>& children = GetChildren();
    // Every visible 3D child is tried. A child only reports a hit nearer than the shared nearest
    // distance, so the last hit kept is the nearest. Any hit among the children means this control
    // itself is not tested.
    for (size_t i = children.size(); i-- > 0;) {
        TControl3D* child = As3D(children[i]);
        if (child == nullptr || !child->FVisible) continue;
        if (TFmxObject* found = child->ObjectAtPoint(AAbsolutePoint)) hit = found;
    }
    if (hit != nullptr) return hit;
    TPickState& pick = GlobalPickState();
    // Only controls with the projection of the current pick take part.
    if (!FVisible || !FHitTest || FProjection != pick.Projection) return nullptr;
    TVector3D rayPos, rayDir;
    if (!PickRay(AAbsolutePoint, rayPos, rayDir)) return nullptr;
    const TMatrix3D& toLocal = GetInvAbsoluteMatrix();
    // The position is carried as a point (w = 1), and the direction as a vector with w = 0, so
    // translation is not applied to the direction.
    const TVector3D localPos = TVector3D::Create(rayPos.ToPoint3D() * toLocal, 1);
    const TVector3D localDir = TVector3D::Create(rayDir.ToPoint3D(), 0) * toLocal;
    TVector3D intersection;
    if (!RayCastIntersect(localPos, localDir, intersection)) return nullptr;
    const TPoint3D point = intersection.ToPoint3D() * GetAbsoluteMatrix();
    float distance;
    // Screen projection measures from the ray origin; camera projection measures from the current
    // camera, and without a camera nothing is hit.
    if (FProjection == TProjection::Screen) {
        distance = point.Distance(rayPos.ToPoint3D());
    } else {
        TCamera* camera = FViewport->GetCurrentCamera();
        if (camera == nullptr) return nullptr;
        distance = point.Distance(camera->GetAbsolutePosition());
    }
    // Written as a negated comparison so that a NaN distance is rejected; a hit at the same
    // distance as the nearest one is not taken.
    if (!(distance < pick.NearestDistance)) return nullptr;
    pick.NearestDistance = distance;
    return this;
}

// --- TDummy ---

TDummy::TDummy(TComponent* AOwner) : TControl3D(AOwner) {}

// --- TCamera ---

TCamera::TCamera(TComponent* AOwner) : TControl3D(AOwner) {}

TCamera::~TCamera() = default;

void TCamera::SetAngleOfView(float AValue) {
    // Unchanged and non-finite values are ignored.
    if (AValue == FAngleOfView || !std::isfinite(AValue)) return;
    FAngleOfView = AValue;
    Repaint();
}

void TCamera::SetTarget(TControl3D* AValue) {
    if (AValue == FTarget) return;
    // The free notification moves with the target, so the camera learns when the target is
    // destroyed and clears it in Notification.
    if (FTarget != nullptr) FTarget->RemoveFreeNotification(this);
    FTarget = AValue;
    if (FTarget != nullptr) FTarget->FreeNotification(this);
    Repaint();
}

void TCamera::Notification(TComponent* AComponent, TOperation AOperation) {
    // The target is cleared before the base class sees the removal.
    if (AOperation == opRemove && AComponent != nullptr && AComponent == FTarget) {
        FTarget = nullptr;
        Repaint();
    }
    TControl3D::Notification(AComponent, AOperation);
}

void TCamera::DefineProperties(TFiler& AFiler) {
    TControl3D::DefineProperties(AFiler);
    AFiler.DefineSingle(
        "AngleOfView", FAngleOfView, [this](float AValue) { SetAngleOfView(AValue); }, 45.0f);
    AFiler.DefineReference("Target", FTarget, [this](TComponent* AValue) {
        // A component that is not a 3D control throws EConvertError naming it.
        auto* target = dynamic_cast<TControl3D*>(AValue);
        if (target == nullptr) throw EConvertError("\"" + AValue->GetName() + "\" is not a 3D control");
        SetTarget(target);
    });
}

// Builds a view matrix from the eye position and an orthonormal basis. z points from the target
// towards the eye, x = ceiling × z, y = z × x, and the last row moves the eye to the origin. With
// the eye at (0, 0, -10), the target at the origin and no rotation, z = (0, 0, -1), x = (1, 0, 0),
// y = (0, -1, 0), and the last row is (0, 0, -10, 1).
TMatrix3D TCamera::GetCameraMatrix() const {
    constexpr float kEpsilon = 1E-6f;
    const TPoint3D eye = GetAbsolutePosition();
    // The axes are rows of the absolute matrix, scaled along with the control: only their directions count.
    TPoint3D ceiling = (-GetAbsoluteUp()).Normalize();
    if (ceiling.Length() < kEpsilon) ceiling = {0, -1, 0};
    TPoint3D d = FTarget != nullptr ? eye - FTarget->GetAbsolutePosition() : TPoint3D{0, 0, 0};
    // A target at the eye gives no direction: look along the camera's own axis instead.
    if (d.Length() < kEpsilon) d = -GetAbsoluteDirection();
    if (d.Length() < kEpsilon) d = {0, 0, -1};
    const TPoint3D z = d.Normalize();
    TPoint3D x = ceiling.CrossProduct(z);
    // Looking along the ceiling: fall back to another reference axis, so the matrix keeps full rank.
    if (x.Length() < kEpsilon) x = TPoint3D{0, 0, -1}.CrossProduct(z);
    if (x.Length() < kEpsilon) x = TPoint3D{1, 0, 0}.CrossProduct(z);
    x = x.Normalize();
    const TPoint3D y = z.CrossProduct(x);
    return TMatrix3D(x.X, y.X, z.X, 0,  //
                     x.Y, y.Y, z.Y, 0,  //
                     x.Z, y.Z, z.Z, 0,  //
                     -x.DotProduct(eye), -y.DotProduct(eye), -z.DotProduct(eye), 1);
}

// --- TLight ---

TLight::TLight(TComponent* AOwner) : TControl3D(AOwner) {
    // A new light ignores hit tests and gets its fixed size.
    FHitTest = false;
    FixSize();
}

TLight::~TLight() {
    // Lights destroyed without `delete` still unregister, while their own part is intact.
    if (FViewport != nullptr) FViewport->RemoveLight(this);
    FViewport = nullptr;
}

void TLight::BeforeDestruction() {
    // Moving to no viewport removes the light from its old viewport and clears the viewport on the
    // children.
    TControl3D::BeforeDestruction();
    SetNewViewport(nullptr);
}

// Removes from the old viewport, lets the base class hand the new one to the children, then adds
// to the new one. Setting the same viewport again neither removes nor adds.
void TLight::SetNewViewport(IViewport3D* AViewport) {
    IViewport3D* previous = FViewport;
    if (AViewport != previous && previous != nullptr) previous->RemoveLight(this);
    TControl3D::SetNewViewport(AViewport);
    if (AViewport != previous && AViewport != nullptr) AViewport->AddLight(this);
}

void TLight::SetEnabled(bool AValue) {
    if (AValue == FEnabled) return;
    FEnabled = AValue;
    Repaint();
}

void TLight::SetColor(TAlphaColor AValue) {
    if (AValue == FColor) return;
    FColor = AValue;
    Repaint();
}

// Point and Spot reset the cone values to their type's defaults; Directional leaves them as they
// are. A render is always requested, even when the type is unchanged.
void TLight::SetLightType(TLightType AValue) {
    FLightType = AValue;
    if (AValue == TLightType::Point) {
        FSpotCutOff = 180;
        FSpotExponent = 0;
    } else if (AValue == TLightType::Spot) {
        FSpotCutOff = 60;
        FSpotExponent = 4;
    }
    Repaint();
}

void TLight::SetSpotCutOff(float AValue) {
    if (AValue == FSpotCutOff || std::isnan(AValue)) return;
    FSpotCutOff = AValue;
    Repaint();
}

void TLight::SetSpotExponent(float AValue) {
    if (AValue == FSpotExponent || std::isnan(AValue)) return;
    FSpotExponent = AValue;
    Repaint();
}

void TLight::DefineProperties(TFiler& AFiler) {
    TControl3D::DefineProperties(AFiler);
    // HitTest is defined again with default false, which matches what the constructor sets.
    AFiler.DefineBoolean(
        "HitTest", FHitTest, [this](bool AValue) { SetHitTest(AValue); }, false);
    AFiler.DefineBoolean(
        "Enabled", FEnabled, [this](bool AValue) { SetEnabled(AValue); }, true);
    AFiler.DefineInteger(
        "Color", static_cast<int32_t>(FColor), [this](int32_t AValue) { SetColor(static_cast<TAlphaColor>(AValue)); },
        static_cast<int32_t>(0xFFFFFFFFu));
    AFiler.DefineInteger(
        "LightType", static_cast<int32_t>(FLightType),
        [this](int32_t AValue) {
            // Only integers from 0 up to Spot are accepted; others throw
            // EArgumentOutOfRangeException.
            if (AValue < 0 || AValue > static_cast<int32_t>(TLightType::Spot))
                throw EArgumentOutOfRangeException("invalid light type " + std::to_string(AValue));
            SetLightType(static_cast<TLightType>(AValue));
        },
        static_cast<int32_t>(TLightType::Directional));
    // The cone's defaults are what the light type gives a new light.
    const bool spot = FLightType == TLightType::Spot;
    AFiler.DefineSingle(
        "SpotCutOff", FSpotCutOff, [this](float AValue) { SetSpotCutOff(AValue); }, spot ? 60.0f : 180.0f);
    AFiler.DefineSingle(
        "SpotExponent", FSpotExponent, [this](float AValue) { SetSpotExponent(AValue); }, spot ? 4.0f : 0.0f);
}

TLightDescription TLight::GetLightDescription() const {
    // Position and direction come from the absolute matrix; the direction is its Z row and is
    // scaled with the control.
    return {FEnabled, FColor, FLightType, FSpotCutOff, FSpotExponent, GetAbsolutePosition(), GetAbsoluteDirection()};
}

void TLight::Render(TContext3D& AContext) {
    constexpr TAlphaColor kGizmo = 0xFFFFCC00;
    // Draws only in design mode: a cube of the control's size and, for non-point lights, a line
    // along local Z twice the depth long.
    if (!IsDesigning()) return;
    AContext.SetMatrix(GetAbsoluteMatrix());
    AContext.DrawCube({0, 0, 0}, {FWidth, FHeight, FDepth}, 1, kGizmo);
    if (FLightType != TLightType::Point) AContext.DrawLine({0, 0, 0}, {0, 0, 2 * FDepth}, 1, kGizmo);
}

void TLight::FixSize() {
    // 25 under Screen projection, 1 otherwise. The base setters are named directly so that the
    // overrides below, which call FixSize, are not called again.
    const float size = FProjection == TProjection::Screen ? 25.0f : 1.0f;
    TControl3D::SetWidth(size);
    TControl3D::SetHeight(size);
    TControl3D::SetDepth(size);
}

// The requested value is dropped: width, height and depth are always reset to the fixed size.
void TLight::SetWidth(float) {
    FixSize();
}

void TLight::SetHeight(float) {
    FixSize();
}

void TLight::SetDepth(float) {
    FixSize();
}

void TLight::SetProjection(TProjection AValue) {
    // The fixed size depends on the projection, so it is applied again after the projection
    // changes.
    TControl3D::SetProjection(AValue);
    FixSize();
}
