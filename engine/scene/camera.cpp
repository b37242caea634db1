/*
 * Implements an engine camera bound to a definition, and a rig that moves a camera smoothly from
 * decaying impulses. The camera borrows a definition created under its owning mesh's definition,
 * or creates a standalone one that it frees itself. LoadFromDefinition then copies target, field
 * of view and transform from a definition. The controller parents its camera and makes itself the
 * camera's target. It hooks a viewport's mouse handlers while chaining the previous ones. On each
 * timer tick it turns accumulated impulses into rotation, height, zoom and shift moves, bracketed
 * by viewport updates and modify callbacks.
 */
#include "engine/scene/camera.h"

#include <algorithm>
#include <cmath>

#include "engine/scene/mesh.h"
#include "framework/context3d.h"
#include "framework/filer.h"
#include "lib/utils/matrices.h"
#include "lib/utils/quaternions.h"

namespace {

// Null unless the owner is a mesh control, in which case that mesh's definition.
TMeshDef* OwnerMeshDef(TComponent* AOwner) {
    auto* mesh = dynamic_cast<TQuillonMesh*>(AOwner);
    return mesh != nullptr ? mesh->GetMeshDef() : nullptr;
}

// The component named AName, searched from AStart's owner upwards through each owner's components.
TComponent* FindNamedComponent(const TComponent* AStart, const std::string& AName) {
    // An empty name never matches, so a definition without a target id leaves the camera without a
    // target.
    if (AName.empty()) return nullptr;
    // The start component itself is skipped; the nearest owner holding a component of that name
    // wins.
    for (const TComponent* owner = AStart->GetOwner(); owner != nullptr; owner = owner->GetOwner())
        if (TComponent* found = owner->FindComponent(AName)) return found;
    return nullptr;
}

}  // namespace

// ================================ TQuillonCamera ================================

TQuillonCamera::TQuillonCamera(TComponent* AOwner) : TCamera(AOwner) {}

// Only a standalone definition is deleted; one created under a mesh definition belongs to that
// definition.
TQuillonCamera::~TQuillonCamera() {
    FDef = nullptr;
    if (FDefIsStandalone) delete FSelfDef;
    FSelfDef = nullptr;
}

void TQuillonCamera::AfterConstruction() {
    TCamera::AfterConstruction();
    // A definition assigned before construction finished is kept, and no default is created.
    if (FDef != nullptr) return;
    if (TMeshDef* owner = OwnerMeshDef(GetOwner())) {
        // Created as a child of the mesh's definition, so the mesh definition owns it and the
        // destructor must not free it.
        FSelfDef = owner->AddNewChild<TCameraDef>(owner);
        FDefIsStandalone = false;
    } else {
        FSelfDef = new TCameraDef();
        FDefIsStandalone = true;
    }
    FDef = FSelfDef;
}

TMatrix3D TQuillonCamera::GetPerspectiveMatrix() const {
    throw Exception("");
}

// FOV is stored with a default of 45, so that value is not written to the stream.
void TQuillonCamera::DefineProperties(TFiler& AFiler) {
    TCamera::DefineProperties(AFiler);
    AFiler.DefineSingle(
        "FOV", GetFOV(), [this](float AValue) { SetFOV(AValue); }, 45.0f);
    // NearPlane and FarPlane are read and discarded so older streams still load; no writer is
    // given, so they are never saved.
    const auto drop = [](TReader& AReader) { AReader.ReadSingle(); };
    AFiler.DefineProperty("NearPlane", drop, nullptr, false);
    AFiler.DefineProperty("FarPlane", drop, nullptr, false);
}

// Marks the camera for a later UpdateIfNeeded; moves alone do not call Update.
void TQuillonCamera::MatrixChanged() {
    FUpdateNeeded = true;
    TCamera::MatrixChanged();
}

void TQuillonCamera::UpdateIfNeeded() {
    if (!FUpdateNeeded) return;
    // Cleared before Update, so a matrix change raised by Update itself schedules a fresh pass.
    FUpdateNeeded = false;
    Update();
}

void TQuillonCamera::AssignFrom(TCamera* ASource) {
    if (ASource == nullptr || ASource == this) return;
    // Saved because the moves below go through MatrixChanged and set the flag themselves.
    const bool updateNeeded = FUpdateNeeded;
    SetAbsolutePosition(ASource->GetAbsolutePosition());
    // Rotation state is reset before SetRotationAngle, so the source's angles apply absolutely
    // instead of on top of this camera's current rotation.
    FQuaternion = TQuaternion3D::Identity;
    FSavedRotationAngle = {0, 0, 0};
    FRotationAngle.SetPointNoChange({0, 0, 0});
    SetRotationAngle(ASource->GetRotationAngle().GetPoint());
    SetTarget(ASource->GetTarget());
    SetAngleOfView(ASource->GetAngleOfView());
    // Only an engine camera's state asks the viewport for an update; the moves made here do not.
    FUpdateNeeded = updateNeeded || dynamic_cast<TQuillonCamera*>(ASource) != nullptr;
}

// A null definition is ignored and the previous one stays.
void TQuillonCamera::LoadFromDefinition(TCameraDef* ADef) {
    if (ADef == nullptr) return;
    FDef = ADef;
    if (GetName().empty()) SetName(ADef->GetQualifiedComponentName());
    // The target is looked up by FTargetId through the owners' components; a missing or non-3D
    // component clears the target.
    SetTarget(dynamic_cast<TControl3D*>(FindNamedComponent(this, ADef->FTargetId)));
    SetFOV(ADef->FFieldOfView);
    const TMatrix3D& m = ADef->GetTransform();
    SetPosition(MatrixTranslation(m));
    SetScale(MatrixScale(m));
    // Same reset as in AssignFrom, so the Euler angles taken from the matrix rotation replace the
    // current rotation.
    FQuaternion = TQuaternion3D::Identity;
    FSavedRotationAngle = {0, 0, 0};
    FRotationAngle.SetPointNoChange({0, 0, 0});
    SetRotationAngle(QuaternionToEuler(MatrixRotation(m), 0));
}

void TQuillonCamera::Render(TContext3D& AContext) {
    // Drawn only at design time and with a valid context; a tag of 0xFFFE suppresses the drawing.
    if (!IsDesigning() || GetTag() == 0xFFFE || !AContext.Valid()) return;
    AContext.SetMatrix(GetAbsoluteMatrix());
    // Body box, a smaller box in front of it along +Z, and a 1000-unit line showing the viewing
    // axis.
    AContext.FillCube({0, 0, 0}, {0.8f, 0.8f, 1.2f}, 1, 0xFF60A799);
    AContext.FillCube({0, 0, 0.8f}, {0.4f, 0.4f, 0.4f}, 1, 0xFF9C60A7);
    AContext.DrawLine({0, 0, 0}, {0, 0, 1000}, 1, 0xFF60A799);
}

// ================================ TQuillonSmoothCameraController ================================

TQuillonSmoothCameraController::TQuillonSmoothCameraController(TComponent* AOwner)
    : TDummy(AOwner), FTimer(std::make_unique<TTimer>(nullptr)) {
    // 33 ms between ticks. Step measures real elapsed time, so a late tick moves proportionally
    // more.
    FTimer->SetInterval(33);
    FTimer->SetOnTimer([this](TObject*) { Tick(); });
    // Starting point for the first tick's elapsed time.
    FLastTick = std::chrono::steady_clock::now();
}

TQuillonSmoothCameraController::~TQuillonSmoothCameraController() {
    // The timer is destroyed first, so no Tick runs while the rest of the controller is torn down.
    FTimer.reset();
    SetCamera(nullptr);
}

void TQuillonSmoothCameraController::BeforeDestruction() {
    // Done here while the viewport and camera are still alive, so handlers are restored and free
    // notifications removed.
    SetInputViewport(nullptr);
    SetCamera(nullptr);
    TDummy::BeforeDestruction();
}

bool TQuillonSmoothCameraController::GetEnabled() const {
    return FTimer->GetEnabled();
}

void TQuillonSmoothCameraController::SetEnabled(bool AValue) {
    FTimer->SetEnabled(AValue);
    // Resets the clock so the first tick after enabling does not count the time spent disabled.
    FLastTick = std::chrono::steady_clock::now();
}

int TQuillonSmoothCameraController::GetInterval() const {
    return FTimer->GetInterval();
}

void TQuillonSmoothCameraController::SetInterval(int AValue) {
    FTimer->SetInterval(AValue);
}

void TQuillonSmoothCameraController::SetCamera(TCamera* ACamera) {
    // Setting the same camera again is a no-op, so parent and target are not reapplied.
    if (ACamera == FCamera) return;
    if (FCamera != nullptr) FCamera->RemoveFreeNotification(this);
    FCamera = ACamera;
    if (FCamera == nullptr) return;
    FCamera->FreeNotification(this);
    // The camera becomes a child of the rig and looks at it. Rotating the rig orbits the camera,
    // and its local Y and Z act as height and distance.
    FCamera->SetParent(this);
    FCamera->SetTarget(this);
    // A camera at the rig's origin would sit on its own target, so it gets a default offset.
    if (FCamera->GetPosition().GetPoint().Length() < 1E-4f) FCamera->SetPosition({0, -10, -25});
}

void TQuillonSmoothCameraController::SetInputViewport(TControl* AViewport) {
    // Anything that is not a 3D viewport counts as null, which detaches the current one.
    if (dynamic_cast<IViewport3D*>(AViewport) == nullptr) AViewport = nullptr;
    if (AViewport == FInputViewport) return;
    if (FInputViewport != nullptr) {
        RestoreViewportHandlers();
        FInputViewport->RemoveFreeNotification(this);
    }
    FInputViewport = AViewport;
    // Button state belongs to the previous viewport and would otherwise keep dragging.
    FLeftDown = FRightDown = false;
    if (FInputViewport == nullptr) return;
    FInputViewport->FreeNotification(this);
    // The previous handlers are moved out and called after the controller's own handling, so
    // existing behaviour keeps working.
    FSavedMouseDown = std::move(FInputViewport->OnMouseDown);
    FSavedMouseUp = std::move(FInputViewport->OnMouseUp);
    FSavedMouseMove = std::move(FInputViewport->OnMouseMove);
    FSavedMouseWheel = std::move(FInputViewport->OnMouseWheel);
    FInputViewport->OnMouseDown = [this](TObject* ASender, TMouseButton AButton, TShiftState AShift, float AX,
                                         float AY) {
        HandleMouseDown(AButton, AX, AY);
        if (FSavedMouseDown) FSavedMouseDown(ASender, AButton, AShift, AX, AY);
    };
    FInputViewport->OnMouseUp = [this](TObject* ASender, TMouseButton AButton, TShiftState AShift, float AX, float AY) {
        HandleMouseUp(AButton);
        if (FSavedMouseUp) FSavedMouseUp(ASender, AButton, AShift, AX, AY);
    };
    FInputViewport->OnMouseMove = [this](TObject* ASender, TShiftState AShift, float AX, float AY) {
        HandleMouseMove(AShift, AX, AY);
        if (FSavedMouseMove) FSavedMouseMove(ASender, AShift, AX, AY);
    };
    FInputViewport->OnMouseWheel = [this](TObject* ASender, TShiftState AShift, int AWheelDelta, bool& AHandled) {
        // Wheel delta scaled by 0.15, twice that with Shift: a delta of 120 zooms 18, or 36 with
        // Shift.
        Zoom(AWheelDelta * 0.15f * ((AShift & ssShift) != 0 ? 2.0f : 1.0f));
        // Set before the chained handler runs, so that handler can still change it.
        AHandled = true;
        if (FSavedMouseWheel) FSavedMouseWheel(ASender, AShift, AWheelDelta, AHandled);
    };
}

// Requires a viewport; callers check FInputViewport first. Saved handlers are cleared so they are
// not restored twice.
void TQuillonSmoothCameraController::RestoreViewportHandlers() {
    FInputViewport->OnMouseDown = std::move(FSavedMouseDown);
    FInputViewport->OnMouseUp = std::move(FSavedMouseUp);
    FInputViewport->OnMouseMove = std::move(FSavedMouseMove);
    FInputViewport->OnMouseWheel = std::move(FSavedMouseWheel);
    FSavedMouseDown = nullptr;
    FSavedMouseUp = nullptr;
    FSavedMouseMove = nullptr;
    FSavedMouseWheel = nullptr;
}

void TQuillonSmoothCameraController::HandleMouseDown(TMouseButton AButton, float AX, float AY) {
    // Move deltas are measured from here, so a drag does not jump by the distance moved while no
    // button was down.
    FMousePoint = {AX, AY};
    if (AButton == TMouseButton::mbLeft) FLeftDown = true;
    if (AButton == TMouseButton::mbRight) FRightDown = true;
}

void TQuillonSmoothCameraController::HandleMouseMove(TShiftState, float AX, float AY) {
    const float dx = AX - FMousePoint.X, dy = AY - FMousePoint.Y;
    FMousePoint = {AX, AY};
    if (FLeftDown) {
        AddXImpulse(dx);
        AddYImpulse(dy);
    }
    // Right drag shifts the rig: horizontal motion along X, vertical motion along Z.
    if (FRightDown) Shift({dx, 0, dy});
}

void TQuillonSmoothCameraController::HandleMouseUp(TMouseButton AButton) {
    if (AButton == TMouseButton::mbLeft) FLeftDown = false;
    if (AButton == TMouseButton::mbRight) FRightDown = false;
}

void TQuillonSmoothCameraController::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == opRemove && AComponent == FCamera) FCamera = nullptr;
    if (AOperation == opRemove && AComponent == FInputViewport) {
        // At opRemove the viewport still exists, so its original handlers can be put back before
        // the pointer is dropped.
        RestoreViewportHandlers();
        FInputViewport = nullptr;
    }
    TDummy::Notification(AComponent, AOperation);
}

void TQuillonSmoothCameraController::Render(TContext3D& AContext) {
    // Drawn when ShowController is set or at design time.
    if (!(ShowController || IsDesigning()) || !AContext.Valid()) return;
    AContext.SetMatrix(GetAbsoluteMatrix());
    const TPoint3D size{FWidth, FHeight, FDepth};
    AContext.DrawCube({0, 0, 0}, size, 1, 0xFF00C0FF);
    // A box around the eye of the view would only clutter the picture.
    if (FCamera == nullptr || (FViewport != nullptr && FViewport->GetCurrentCamera() == FCamera)) return;
    // Where the camera sits in the rig's own space, whatever its parent.
    const TPoint3D camera = FCamera->GetAbsolutePosition() * GetInvAbsoluteMatrix();
    AContext.DrawCube(camera, size * 0.5f, 1, 0xFFFF8000);
}

void TQuillonSmoothCameraController::AddImpulse(const TPoint3D& AImpulse) {
    // Impulses accumulate between ticks; Step limits and decays them.
    FImpulse = FImpulse + AImpulse;
}

void TQuillonSmoothCameraController::Tick() {
    const auto now = std::chrono::steady_clock::now();
    // Real seconds since the previous tick, not the timer interval.
    const float dt = std::chrono::duration<float>(now - FLastTick).count();
    FLastTick = now;
    const bool moving = FImpulse.Length() > 0 || FShiftImpulse.Length() > 0;
    // With nothing moving, or no viewport to batch, Step still runs to zero out small leftover
    // impulses.
    if (!moving || FInputViewport == nullptr) {
        Step(dt);
        return;
    }
    // One repaint for the whole step.
    FInputViewport->BeginUpdate();
    try {
        Step(dt);
    } catch (...) {
        FInputViewport->EndUpdate();
        throw;
    }
    FInputViewport->EndUpdate();
}

void TQuillonSmoothCameraController::Step(float ADeltaSeconds) {
    // Written as a negation so a NaN elapsed time is skipped as well as zero or negative ones.
    if (!(ADeltaSeconds > 0)) return;
    // Capped at one second, so a long stall does not turn into one huge jump.
    const float dt = std::min(ADeltaSeconds, 1.0f);
    // Limits the impulse, moves by it and lets it decay in proportion to damping, intensity and time.
    const auto decay = [dt](float& AImpulse, float ALimit, float ADamping, float AIntensity) {
        AImpulse = std::clamp(AImpulse, -ALimit, ALimit);
        const float move = AImpulse * AIntensity * dt;
        // With impulse 10, damping 0.5, intensity 1 and dt 0.1: move is 1, and the impulse drops
        // by 0.5 to 9.5; the sign is kept and it never crosses zero.
        const float reduced = std::fabs(AImpulse) - ADamping * AIntensity * dt * std::fabs(AImpulse);
        AImpulse = std::copysign(std::max(0.0f, reduced), AImpulse);
        return move;
    };
    const auto modify = [this](const auto& AChange) {
        // Callers are told before and after each change so they can, for example, record or redraw
        // it.
        if (OnBeforeModify) OnBeforeModify(this);
        AChange();
        if (OnAfterModify) OnAfterModify(this);
    };
    // Impulses below the damping threshold are treated as rest and zeroed in the else branch.
    // Rotation uses twice the damping as its threshold.
    if (HasType(scctRotateY) && std::fabs(FImpulse.X) > 2 * DampingRotate + 0.01f) {
        const float move = decay(FImpulse.X, ImpulseLimitRotate, DampingRotate, IntensityRotate);
        modify([&] {
            TPoint3D angles = FRotationAngle.GetPoint();
            // Adding 360 before fmod wraps the angle into 0..360 for moves down to -360: 350 plus
            // 20 gives 10, then the result is clamped to the rotation limits.
            angles.Y = std::clamp(std::fmod(angles.Y + move + 360.0f, 360.0f), LimitRotationMin, LimitRotationMax);
            SetRotationAngle(angles);
        });
    } else {
        FImpulse.X = 0;
    }
    // Height moves the camera along its local Y inside the rig, not the rig itself.
    if (FCamera != nullptr && HasType(scctMoveY) && std::fabs(FImpulse.Y) > DampingUpAndDown + 0.01f) {
        const float move = decay(FImpulse.Y, ImpulseLimitUpAndDown, DampingUpAndDown, IntensityUpAndDown);
        modify([&] {
            FCamera->GetPosition().SetY(
                std::clamp(FCamera->GetPosition().GetY() + move, LimitUpAndDownMin, LimitUpAndDownMax));
        });
    } else {
        FImpulse.Y = 0;
    }
    // Zoom moves the camera along its local Z, its distance from the rig, within LimitZoomMin and
    // LimitZoomMax.
    if (FCamera != nullptr && HasType(scctZoom) && std::fabs(FImpulse.Z) > DampingZoom + 0.01f) {
        const float move = decay(FImpulse.Z, ImpulseLimitZoom, DampingZoom, IntensityZoom);
        modify([&] {
            FCamera->GetPosition().SetZ(std::clamp(FCamera->GetPosition().GetZ() + move, LimitZoomMin, LimitZoomMax));
        });
    } else {
        FImpulse.Z = 0;
    }
    // Shift is gated on the vector's length, and each component decays on its own.
    if (FCamera != nullptr && FShiftImpulse.Length() > ShiftDamping + 0.01f) {
        TPoint3D shift{0, 0, 0};
        float* components[3] = {&FShiftImpulse.X, &FShiftImpulse.Y, &FShiftImpulse.Z};
        for (int i = 0; i < 3; ++i) shift[i] = decay(*components[i], ShiftImpulseLimit, ShiftDamping, ShiftIntensity);
        // Axes are taken from the camera, so a shift follows the current view: X goes to the left,
        // Y forward and Z up.
        const TPoint3D left = FCamera->GetAbsoluteLeft().Normalize();
        const TPoint3D direction = FCamera->GetAbsoluteDirection().Normalize();
        const TPoint3D up = FCamera->GetAbsoluteUp().Normalize();
        TPoint3D move{0, 0, 0};
        if (HasType(scctShiftX)) move = move + left * shift.X;
        if (HasType(scctShiftY)) move = move + direction * shift.Y;
        if (HasType(scctShiftZ)) move = move + up * shift.Z;
        // Moves the rig itself, carrying the camera and its target along.
        modify([&] { SetPosition(GetPosition().GetPoint() + move); });
    } else {
        FShiftImpulse = {0, 0, 0};
    }
}
