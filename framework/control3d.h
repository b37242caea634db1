// 3D controls: positions with change events, the viewport interface, the 3D control with its matrix rules, the dummy,
// the camera and the light.
#pragma once

#include <functional>

#include "framework/control.h"
#include "framework/fmx_object.h"
#include "framework/types.h"

class TContext3D;
class TCamera;
class TLight;

// A 3-component value with change events. A per-axis setter raises its axis event when one is set, else OnChange.
class TPosition3D : public TObject {
public:
    explicit TPosition3D(const TPoint3D& ADefault = {0, 0, 0});

    float GetX() const { return FPoint.X; }
    float GetY() const { return FPoint.Y; }
    float GetZ() const { return FPoint.Z; }
    void SetX(float AValue);
    void SetY(float AValue);
    void SetZ(float AValue);
    TPoint3D GetPoint() const { return FPoint; }
    // Raises OnChange when the point differs.
    void SetPoint(const TPoint3D& AValue);
    // Stores the point without any event.
    void SetPointNoChange(const TPoint3D& AValue) { FPoint = AValue; }
    TVector3D GetVector() const { return TVector3D::Create(FPoint, 1); }
    const TPoint3D& GetDefaultValue() const { return FDefault; }

    TNotifyEvent OnChange;
    TNotifyEvent OnChangeX;
    TNotifyEvent OnChangeY;
    TNotifyEvent OnChangeZ;

private:
    void AxisChanged(const TNotifyEvent& AAxisEvent);

    TPoint3D FPoint;
    TPoint3D FDefault;
};

// What 3D controls reach of the viewport they live in.
class IViewport3D {
public:
    virtual ~IViewport3D() = default;
    virtual TFmxObject* GetObject() = 0;
    virtual TContext3D* GetContext() = 0;
    virtual TCamera* GetCamera() = 0;
    virtual bool GetUsingDesignCamera() = 0;
    virtual float GetViewportScale() = 0;
    virtual int GetLightCount() = 0;
    virtual TLight* GetLight(int AIndex) = 0;
    virtual TCamera* GetCurrentCamera() = 0;
    virtual void SetCamera(TCamera* ACamera) = 0;
    virtual void AddLight(TLight* ALight) = 0;
    virtual void RemoveLight(TLight* ALight) = 0;
    // Repaint plus an update of the viewport's effects.
    virtual void RequestRender() = 0;
};

enum class TProjection { Camera, Screen };

// Mouse events of 3D controls carry the screen point and the pick ray in world space.
using TMouseEvent3D = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, float X, float Y,
                                         const TVector3D& RayPos, const TVector3D& RayDir)>;
using TMouseMoveEvent3D = std::function<void(TObject* Sender, TShiftState Shift, float X, float Y,
                                             const TVector3D& RayPos, const TVector3D& RayDir)>;

// The state every 3D control shares while a viewport hit-tests its scene: only controls of the current projection
// answer, and only with a hit nearer than the nearest so far.
struct TPickState {
    TProjection Projection = TProjection::Camera;
    float NearestDistance = 65535;
};
TPickState& GlobalPickState();

// A control of the 3D tree. Its local matrix is Scale x Rotation x Translation; its absolute matrix is local x the
// parent's absolute (just local under a parent that is not 3D), computed on first read and cached with its inverse.
class TControl3D : public TFmxObject {
public:
    explicit TControl3D(TComponent* AOwner);
    ~TControl3D() override;

    TPosition3D& GetPosition() { return FPosition; }
    TPosition3D& GetScale() { return FScale; }
    TPosition3D& GetRotationAngle() { return FRotationAngle; }
    TPosition3D& GetRotationCenter() { return FRotationCenter; }
    void SetPosition(const TPoint3D& AValue) { FPosition.SetPoint(AValue); }
    void SetScale(const TPoint3D& AValue) { FScale.SetPoint(AValue); }
    void SetRotationAngle(const TPoint3D& AValue) { FRotationAngle.SetPoint(AValue); }
    void SetRotationCenter(const TPoint3D& AValue) { FRotationCenter.SetPoint(AValue); }
    const TQuaternion3D& GetQuaternion() const { return FQuaternion; }
    // Replaces the rotation built from the angles by AValue (the angles stay as they are) and rebuilds the matrix.
    void SetQuaternion(const TQuaternion3D& AValue);

    float GetWidth() const { return FWidth; }
    float GetHeight() const { return FHeight; }
    float GetDepth() const { return FDepth; }
    // Store the value, then call Resize3D.
    virtual void SetWidth(float AValue);
    virtual void SetHeight(float AValue);
    virtual void SetDepth(float AValue);

    const TMatrix3D& GetLocalMatrix() const { return FLocalMatrix; }
    const TMatrix3D& GetAbsoluteMatrix() const;
    const TMatrix3D& GetInvAbsoluteMatrix() const;
    // Marks the absolute matrix of this control and of all its 3D descendants out of date.
    void RecalcAbsolute();
    TPoint3D GetAbsolutePosition() const;
    // Sets Position so that the control lands at the absolute point.
    void SetAbsolutePosition(const TPoint3D& AValue);
    // Rows 1, 2 and 3 of the absolute matrix (scaled along with the control).
    TPoint3D GetAbsoluteLeft() const;
    TPoint3D GetAbsoluteUp() const;
    TPoint3D GetAbsoluteDirection() const;
    // The box of the eight corners (+-Width/2, +-Height/2, +-Depth/2) transformed by the absolute matrix.
    TBoundingBox GetGlobalBounds() const;

    bool GetVisible() const { return FVisible; }
    void SetVisible(bool AValue);
    float GetOpacity() const { return FOpacity; }
    void SetOpacity(float AValue);  // clamped to 0..1
    float GetAbsoluteOpacity() const;
    bool GetOpaque() const { return FOpaque; }
    void SetOpaque(bool AValue);
    bool GetZWrite() const { return FZWrite; }
    void SetZWrite(bool AValue);
    bool GetTwoSide() const { return FTwoSide; }
    void SetTwoSide(bool AValue);
    bool GetHitTest() const { return FHitTest; }
    void SetHitTest(bool AValue) { FHitTest = AValue; }
    bool GetLocked() const { return FLocked; }
    void SetLocked(bool AValue) { FLocked = AValue; }
    bool GetVisibleContextMenu() const { return FVisibleContextMenu; }
    // The control has the keyboard focus of its viewport (design-time outlines show it).
    bool IsFocused() const { return FIsFocused; }
    void SetFocused(bool AValue) { FIsFocused = AValue; }
    void SetVisibleContextMenu(bool AValue) { FVisibleContextMenu = AValue; }
    TProjection GetProjection() const { return FProjection; }
    virtual void SetProjection(TProjection AValue);

    IViewport3D* GetViewport() const { return FViewport; }
    // Gives this control and all its 3D descendants the viewport (null: none). The viewport calls it for its children.
    virtual void SetNewViewport(IViewport3D* AViewport);
    // Asks the viewport for a new frame (nothing without one, or while destroying).
    void Repaint();

    // The framework's point test at an absolute (form) point: the visible 3D children first, the last child first,
    // then the control itself when it is visible, hit-testable and of the current pick projection and its hit is the
    // nearest so far (GlobalPickState). Null when nothing answers.
    virtual TFmxObject* ObjectAtPoint(TPointF AAbsolutePoint);
    // The control's own ray intersection in local space; by default the local box (+-Width/2, +-Height/2,
    // +-Depth/2). AIntersection is the entry point (the ray's origin when it starts inside).
    virtual bool RayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir, TVector3D& AIntersection);
    // The pick ray through an absolute point in world space, from the viewport's context; false without one.
    bool PickRay(TPointF AAbsolutePoint, TVector3D& ARayPos, TVector3D& ARayDir) const;

    TMouseEvent3D OnMouseDown;
    TMouseEvent3D OnMouseUp;
    TMouseMoveEvent3D OnMouseMove;

    // Whether RenderInternal draws the children too; a viewport that draws every control from its own flat list
    // switches it off.
    bool GetRenderChildren() const { return FRenderChildren; }
    void SetRenderChildren(bool AValue) { FRenderChildren = AValue; }
    // Draws this control: the render state (see SetRenderStateHandler), then Render, OnRender, RenderExtras,
    // RenderChildren.
    void RenderInternal(TContext3D& AContext);
    // RenderInternal with AAbsolute standing in for the control's absolute matrix (its children follow it); the
    // control's own matrices are back as they were afterwards.
    void RenderAt(TContext3D& AContext, const TMatrix3D& AAbsolute);
    // Runs right after Render, with the control as sender.
    std::function<void(TObject* ASender, TContext3D& AContext)> OnRender;
    // The context layer installs the step that sets depth, projection, culling and blending from ZWrite, Projection,
    // TwoSide and Opaque before a control is drawn. Null: no state step.
    using TRenderStateHandler = void (*)(TControl3D& AControl, TContext3D& AContext);
    static void SetRenderStateHandler(TRenderStateHandler AHandler);

protected:
    // The transform changed: rebuilds the local matrix from its parts, marks the absolute matrices out of date and
    // repaints. Descendants that watch their transform override it and call the base.
    virtual void MatrixChanged();
    // RotationAngle changed: folds the angle differences into the quaternion, wraps the angles, rebuilds.
    virtual void RotationChanged();
    // Size changed (after the new value is stored).
    virtual void Resize3D() {}
    virtual void Render(TContext3D& AContext);
    virtual void RenderExtras(TContext3D& AContext);
    // Draws every visible 3D child.
    virtual void RenderChildren(TContext3D& AContext);
    void ParentChanged() override;
    // Position, scale, rotation (angles and the quaternion built from them), size, visibility, opacity and the
    // drawing switches, each written when it differs from a new control's value.
    void DefineProperties(TFiler& AFiler) override;

    TPosition3D FPosition;
    TPosition3D FScale;
    TPosition3D FRotationAngle;
    TPosition3D FRotationCenter;
    TQuaternion3D FQuaternion = TQuaternion3D::Identity;
    TPoint3D FSavedRotationAngle{0, 0, 0};
    TMatrix3D FLocalMatrix = TMatrix3D::Identity;
    mutable TMatrix3D FAbsoluteMatrix = TMatrix3D::Identity;
    mutable TMatrix3D FInvAbsoluteMatrix = TMatrix3D::Identity;
    mutable bool FRecalcAbsolute = true;
    mutable bool FRecalcInverse = true;  // the inverse is computed on its first read after a change
    float FWidth = 1;
    float FHeight = 1;
    float FDepth = 1;
    bool FOpaque = false;
    bool FZWrite = true;
    bool FTwoSide = false;
    bool FVisible = true;
    bool FVisibleContextMenu = true;
    bool FHitTest = true;
    bool FLocked = false;
    bool FRenderChildren = true;
    bool FIsFocused = false;
    TProjection FProjection = TProjection::Camera;
    float FOpacity = 1;
    IViewport3D* FViewport = nullptr;

private:
    void UpdateAbsolute() const;

    TControl3D* FParent3D = nullptr;

    static TRenderStateHandler FRenderStateHandler;
};

// An invisible pivot.
class TDummy : public TControl3D {
public:
    explicit TDummy(TComponent* AOwner);
};

// The camera. Its camera matrix is the view matrix for row vectors: right-handed, looking down its -Z axis, with the
// world's downward Y turned into an upward ceiling.
class TCamera : public TControl3D {
public:
    explicit TCamera(TComponent* AOwner);
    ~TCamera() override;

    float GetAngleOfView() const { return FAngleOfView; }
    void SetAngleOfView(float AValue);
    TControl3D* GetTarget() const { return FTarget; }
    // Not owned; cleared when the target is destroyed.
    void SetTarget(TControl3D* AValue);
    // With a target: looks from the absolute position at the target's. Without: along the absolute direction.
    TMatrix3D GetCameraMatrix() const;

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    // AngleOfView and Target.
    void DefineProperties(TFiler& AFiler) override;

private:
    float FAngleOfView = 45;
    TControl3D* FTarget = nullptr;
};

enum class TLightType { Directional = 0, Point = 1, Spot = 2 };
inline constexpr TLightType ltDirectional = TLightType::Directional;
inline constexpr TLightType ltPoint = TLightType::Point;
inline constexpr TLightType ltSpot = TLightType::Spot;

// What a light hands to a context.
struct TLightDescription {
    bool Enabled = true;
    TAlphaColor Color = 0xFFFFFFFF;
    TLightType LightType = TLightType::Directional;
    float SpotCutOff = 180;
    float SpotExponent = 0;
    TPoint3D Position{0, 0, 0};
    TPoint3D Direction{0, 0, 1};
};

// A light registers with its viewport (AddLight) when it gets one and unregisters (RemoveLight) when it loses it or
// is destroyed. Its size stays 1 (25 under screen projection) whatever is assigned.
class TLight : public TControl3D {
public:
    explicit TLight(TComponent* AOwner);
    ~TLight() override;

    bool GetEnabled() const { return FEnabled; }
    void SetEnabled(bool AValue);  // a change asks the viewport for a frame
    TAlphaColor GetColor() const { return FColor; }
    void SetColor(TAlphaColor AValue);
    TLightType GetLightType() const { return FLightType; }
    // Point: cut-off 180, exponent 0; Spot: 60, 4; Directional keeps them.
    void SetLightType(TLightType AValue);
    float GetSpotCutOff() const { return FSpotCutOff; }
    void SetSpotCutOff(float AValue);
    float GetSpotExponent() const { return FSpotExponent; }
    void SetSpotExponent(float AValue);
    TLightDescription GetLightDescription() const;

    void SetWidth(float AValue) override;
    void SetHeight(float AValue) override;
    void SetDepth(float AValue) override;
    void SetProjection(TProjection AValue) override;
    void SetNewViewport(IViewport3D* AViewport) override;
    void BeforeDestruction() override;

protected:
    // Enabled, Color, LightType, SpotCutOff and SpotExponent (the type first: setting it resets the cone).
    void DefineProperties(TFiler& AFiler) override;
    // At design time only: a wire box of the light's size and, for lights that shine one way, a line along its
    // direction.
    void Render(TContext3D& AContext) override;

private:
    void FixSize();

    bool FEnabled = true;
    TAlphaColor FColor = 0xFFFFFFFF;
    TLightType FLightType = TLightType::Directional;
    float FSpotCutOff = 180;
    float FSpotExponent = 0;
};
