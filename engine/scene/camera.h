// The engine's scene camera (the framework camera with a FOV alias, a definition link and an update flag) and the
// smooth orbit rig that carries the viewport's design camera.
#pragma once

#include <chrono>
#include <memory>

#include "framework/control.h"
#include "framework/control3d.h"
#include "framework/timer.h"
#include "lib/formats/model_def.h"

class TQuillonCamera : public TCamera {
public:
    explicit TQuillonCamera(TComponent* AOwner);
    ~TQuillonCamera() override;
    // Creates the camera's own definition (owned by the owner mesh's definition when there is one) unless one is
    // set.
    void AfterConstruction() override;

    float GetFOV() const { return GetAngleOfView(); }
    void SetFOV(float AValue) { SetAngleOfView(AValue); }
    TCameraDef* GetDef() const { return FDef; }
    bool GetUpdateNeeded() const { return FUpdateNeeded; }
    // Reading it raises an exception with an empty message.
    TMatrix3D GetPerspectiveMatrix() const;

    // From any framework camera: absolute position, rotation angle (from a reset rotation), target and angle of
    // view; from an engine camera the update flag as well.
    void AssignFrom(TCamera* ASource);
    virtual void LoadFromDefinition(TCameraDef* ADef);
    // A hook for descendants; UpdateIfNeeded calls it.
    virtual void Update() {}
    // Update when a change asked for one, taking the request back first (an update that moves the camera asks
    // again). The viewport calls it as its update bracket closes.
    void UpdateIfNeeded();

protected:
    // FOV, and "NearPlane" and "FarPlane" of older stored forms: read and dropped (the viewport owns the clip
    // planes), never written.
    void DefineProperties(TFiler& AFiler) override;
    void MatrixChanged() override;
    // At design time (never for the design camera, tagged 0xFFFE) a small gizmo: two boxes and a line along the
    // viewing direction.
    void Render(TContext3D& AContext) override;

private:
    TCameraDef* FDef = nullptr;
    TCameraDef* FSelfDef = nullptr;
    bool FDefIsStandalone = false;
    bool FUpdateNeeded = false;
};

enum TSmoothCameraControllerType { scctRotateY, scctMoveY, scctZoom, scctShiftX, scctShiftY, scctShiftZ };

// An orbit rig: decaying impulses turn it about Y, move its camera up and down and in and out, and shift it, each
// tick of its timer.
class TQuillonSmoothCameraController : public TDummy {
public:
    explicit TQuillonSmoothCameraController(TComponent* AOwner);
    ~TQuillonSmoothCameraController() override;
    // Lets go of the camera while it still exists: a camera among the rig's children goes before the destructor.
    void BeforeDestruction() override;

    TCamera* GetCamera() const { return FCamera; }
    // Parents the camera to the rig and targets the rig; a camera at the rig's centre moves to (0, -10, -25).
    void SetCamera(TCamera* ACamera);
    bool GetEnabled() const;
    void SetEnabled(bool AValue);
    int GetInterval() const;
    void SetInterval(int AValue);
    bool HasType(TSmoothCameraControllerType AType) const { return (FTypes & (1u << AType)) != 0; }
    void SetTypes(unsigned ATypes) { FTypes = ATypes; }

    // The viewport whose mouse drives the rig: only a control that hosts a 3D scene is taken, anything else counts as
    // none. While attached the rig handles the viewport's mouse events first and then calls the handlers it found;
    // detaching (or either side going away) gives those back. Left drag turns and lifts, right drag shifts, the wheel
    // zooms (twice as fast with Shift).
    TControl* GetInputViewport() const { return FInputViewport; }
    void SetInputViewport(TControl* AViewport);

    void AddImpulse(const TPoint3D& AImpulse);
    void AddXImpulse(float AValue) { FImpulse.X += AValue; }
    void AddYImpulse(float AValue) { FImpulse.Y += AValue; }
    void Zoom(float AValue) { FImpulse.Z += AValue; }
    void Shift(const TPoint3D& AImpulse) { FShiftImpulse = FShiftImpulse + AImpulse; }
    const TPoint3D& GetImpulse() const { return FImpulse; }
    const TPoint3D& GetShiftImpulse() const { return FShiftImpulse; }
    // One step of ADeltaSeconds (what each timer tick runs).
    void Step(float ADeltaSeconds);

    float ImpulseLimitRotate = 75, ImpulseLimitUpAndDown = 50, ImpulseLimitZoom = 50;
    float IntensityRotate = 15, IntensityUpAndDown = 1, IntensityZoom = 1;
    float DampingRotate = 1.5f, DampingUpAndDown = 1.5f, DampingZoom = 1;
    float LimitRotationMin = 0, LimitRotationMax = 360;
    float LimitUpAndDownMin = -10, LimitUpAndDownMax = 10;
    float LimitZoomMin = -100, LimitZoomMax = -1;
    float ShiftImpulseLimit = 65, ShiftDamping = 1.5f, ShiftIntensity = 0.5f;
    // When set, or at design time, the rig shows itself as two wire boxes: one of its own size at the orbit centre
    // and a smaller one where the carried camera sits (only with a camera, and not while the view looks through it).
    bool ShowController = false;
    TNotifyEvent OnBeforeModify;
    TNotifyEvent OnAfterModify;

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    void Render(TContext3D& AContext) override;

private:
    void Tick();
    void HandleMouseDown(TMouseButton AButton, float AX, float AY);
    void HandleMouseMove(TShiftState AShift, float AX, float AY);
    void HandleMouseUp(TMouseButton AButton);
    void RestoreViewportHandlers();

    TCamera* FCamera = nullptr;
    TControl* FInputViewport = nullptr;
    TMouseEvent FSavedMouseDown;
    TMouseEvent FSavedMouseUp;
    TMouseMoveEvent FSavedMouseMove;
    TMouseWheelEvent FSavedMouseWheel;
    TPointF FMousePoint{0, 0};
    bool FLeftDown = false;
    bool FRightDown = false;
    std::unique_ptr<TTimer> FTimer;
    std::chrono::steady_clock::time_point FLastTick;
    unsigned FTypes = 0x3F;
    TPoint3D FImpulse{0, 0, 0};
    TPoint3D FShiftImpulse{0, 0, 0};
};
