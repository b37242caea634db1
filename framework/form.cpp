/*
 * Implements the form as the root control that a host paints and feeds pointer input through.
 * Repaint requests build up as one bounding rectangle, and PaintTo clears it before painting. A
 * mouse event goes to the capture holder while that object is still in the tree; otherwise it goes
 * to whatever Receiver picks for the object under the point, and Deliver converts the point and
 * calls the 2D or 3D handler. SetCaptured registers a free notification, so Notification drops a
 * capture whose holder is destroyed, and CaptureTarget drops one whose holder has left the tree.
 */
#include "framework/form.h"

#include <algorithm>
#include <cmath>

#include "framework/canvas.h"
#include "framework/control3d.h"

namespace {

enum class TMouseKind { Down, Move, Up };

// The nearest 2D control at or above AObject.
TControl* HostControl(TFmxObject* AObject) {
    // Starts at AObject itself, so a 2D control is its own host; a null start or a chain with no
    // TControl gives null.
    for (TFmxObject* object = AObject; object != nullptr; object = object->GetParent())
        if (auto* control = dynamic_cast<TControl*>(object)) return control;
    return nullptr;
}

bool HasHandler(const TControl3D& AControl, TMouseKind AKind) {
    switch (AKind) {
        case TMouseKind::Down:
            return static_cast<bool>(AControl.OnMouseDown);
        case TMouseKind::Move:
            return static_cast<bool>(AControl.OnMouseMove);
        case TMouseKind::Up:
            return static_cast<bool>(AControl.OnMouseUp);
    }
    return false;
}

// A 3D control without a handler for the event leaves it to its host, so that a scene full of hit-testable
// objects does not swallow the viewport's own mouse handling.
TFmxObject* Receiver(TFmxObject* AHit, TMouseKind AKind) {
    // A null hit fails the cast and HostControl returns null for it, so the event is dropped.
    if (auto* control3D = dynamic_cast<TControl3D*>(AHit); control3D != nullptr && HasHandler(*control3D, AKind))
        return control3D;
    return HostControl(AHit);
}

bool CapturesMouse(TFmxObject* AObject) {
    const TControl* host = HostControl(AObject);
    return host != nullptr && host->GetAutoCapture();
}

// A null receiver fails both casts and nothing is delivered. 3D handlers get the point in their
// host's coordinates (the form's when there is no host) and the pick ray for the absolute point; a
// failed pick gives zero vectors.
void Deliver(TFmxObject* AReceiver, TMouseKind AKind, TMouseButton AButton, TShiftState AShift, TPointF APoint) {
    if (auto* control3D = dynamic_cast<TControl3D*>(AReceiver)) {
        const TControl* host = HostControl(control3D);
        const TPointF local = host != nullptr ? host->AbsoluteToLocal(APoint) : APoint;
        TVector3D rayPos{}, rayDir{};
        if (!control3D->PickRay(APoint, rayPos, rayDir)) rayPos = rayDir = TVector3D{};
        switch (AKind) {
            case TMouseKind::Down:
                if (control3D->OnMouseDown)
                    control3D->OnMouseDown(control3D, AButton, AShift, local.X, local.Y, rayPos, rayDir);
                break;
            case TMouseKind::Move:
                if (control3D->OnMouseMove) control3D->OnMouseMove(control3D, AShift, local.X, local.Y, rayPos, rayDir);
                break;
            case TMouseKind::Up:
                if (control3D->OnMouseUp)
                    control3D->OnMouseUp(control3D, AButton, AShift, local.X, local.Y, rayPos, rayDir);
                break;
        }
        return;
    }
    auto* control = dynamic_cast<TControl*>(AReceiver);
    if (control == nullptr) return;
    const TPointF local = control->AbsoluteToLocal(APoint);
    switch (AKind) {
        case TMouseKind::Down:
            control->MouseDown(AButton, AShift, local.X, local.Y);
            break;
        case TMouseKind::Move:
            control->MouseMove(AShift, local.X, local.Y);
            break;
        case TMouseKind::Up:
            control->MouseUp(AButton, AShift, local.X, local.Y);
            break;
    }
}

}  // namespace

TForm::TForm(TComponent* AOwner) : TControl(AOwner) {
    // Default size until a host calls SetClientSize; the repaint rectangle starts as the whole
    // form, to match FNeedsRepaint starting true.
    SetSize(640, 480);
    FRepaintRect = GetLocalRect();
}

TForm::~TForm() = default;

void TForm::SetCaption(const std::string& AValue) {
    FCaption = AValue;
}

void TForm::SetFill(TAlphaColor AValue) {
    if (AValue == FFill) return;
    FFill = AValue;
    Invalidate();
}

void TForm::SetScale(float AValue) {
    // The negated test also rejects NaN and isfinite rejects infinity; a rejected value leaves
    // FScale unchanged.
    if (!(AValue > 0) || !std::isfinite(AValue)) return;
    FScale = AValue;
}

void TForm::DoCreate() {
    if (OnCreate) OnCreate(this);
}

void TForm::InvalidateAbsolute(const TRectF& ARect) {
    // The first request after ClearRepaint replaces the empty rectangle instead of joining it,
    // because joining would stretch it to the origin.
    if (!FNeedsRepaint) {
        FRepaintRect = ARect;
        FNeedsRepaint = true;
        return;
    }
    // Bounding box of both: pending {0,0,10,10} and new {5,5,20,8} give {0,0,20,10}.
    FRepaintRect = {std::min(FRepaintRect.Left, ARect.Left), std::min(FRepaintRect.Top, ARect.Top),
                    std::max(FRepaintRect.Right, ARect.Right), std::max(FRepaintRect.Bottom, ARect.Bottom)};
}

void TForm::ClearRepaint() {
    FNeedsRepaint = false;
    FRepaintRect = {};
}

void TForm::PaintTo(TCanvas& ACanvas) {
    // Cleared first: a control that asks for a repaint while painting gets another paint.
    ClearRepaint();
    const TPointF saved = ACanvas.GetOffset();
    // Painting starts at the form's origin whatever offset the caller left, and that offset comes
    // back afterwards; the fill is drawn even when the form is hidden.
    ACanvas.SetOffset({0, 0});
    ACanvas.Clear(FFill);
    if (GetVisible()) {
        Paint(ACanvas);
        PaintChildren(ACanvas);
    }
    ACanvas.SetOffset(saved);
}

void TForm::Close() {
    TCloseAction action = TCloseAction::caHide;
    if (OnClose) OnClose(this, action);
    // caHide, caFree and caMinimize all just mark the form closed here.
    if (action != TCloseAction::caNone) FClosed = true;
}

void TForm::SetCaptured(TFmxObject* AObject) {
    if (AObject == FCaptured) return;
    // Moving the free notification keeps Notification watching only the current holder; the set of
    // held buttons restarts with each new capture.
    if (FCaptured != nullptr) FCaptured->RemoveFreeNotification(this);
    FCaptured = AObject;
    FCaptureButtons = 0;
    if (FCaptured != nullptr) FCaptured->FreeNotification(this);
}

void TForm::ReleaseCapture() {
    SetCaptured(nullptr);
}

TFmxObject* TForm::CaptureTarget() {
    // An object taken out of the tree without being freed gets no more events through the capture.
    if (FCaptured != nullptr && !FCaptured->IsChildOf(this)) ReleaseCapture();
    return FCaptured;
}

void TForm::Notification(TComponent* AComponent, TOperation AOperation) {
    // The freed holder is dropped without RemoveFreeNotification, since it is already going away.
    if (AOperation == opRemove && AComponent == FCaptured) {
        FCaptured = nullptr;
        FCaptureButtons = 0;
    }
    TControl::Notification(AComponent, AOperation);
}

void TForm::MouseDownAt(TMouseButton AButton, TShiftState AShift, TPointF APoint) {
    TFmxObject* receiver = CaptureTarget();
    if (receiver == nullptr) {
        receiver = Receiver(ObjectAtPoint(APoint), TMouseKind::Down);
        if (receiver == nullptr) return;
        if (CapturesMouse(receiver)) SetCaptured(receiver);
    }
    // Buttons are counted only for the capture holder; after SetCaptured has emptied the set, this
    // adds the button being pressed.
    if (receiver == FCaptured) FCaptureButtons |= ButtonShiftState(AButton);
    Deliver(receiver, TMouseKind::Down, AButton, AShift, APoint);
}

void TForm::MouseMoveAt(TShiftState AShift, TPointF APoint) {
    TFmxObject* receiver = CaptureTarget();
    if (receiver == nullptr) receiver = Receiver(ObjectAtPoint(APoint), TMouseKind::Move);
    // Deliver ignores the button for moves, and a null receiver makes it do nothing.
    Deliver(receiver, TMouseKind::Move, TMouseButton::mbLeft, AShift, APoint);
}

void TForm::MouseUpAt(TMouseButton AButton, TShiftState AShift, TPointF APoint) {
    TFmxObject* receiver = CaptureTarget();
    if (receiver != nullptr) {
        // Released before the handler runs: it may free the receiver or start a new capture.
        FCaptureButtons &= ~ButtonShiftState(AButton);
        // With left and right both held, releasing left keeps the capture; releasing right then
        // empties the set and releases it.
        if (FCaptureButtons == 0) ReleaseCapture();
    } else {
        receiver = Receiver(ObjectAtPoint(APoint), TMouseKind::Up);
    }
    Deliver(receiver, TMouseKind::Up, AButton, AShift, APoint);
}

bool TForm::MouseWheelAt(TShiftState AShift, int AWheelDelta, TPointF APoint) {
    TFmxObject* start = CaptureTarget();
    if (start == nullptr) start = ObjectAtPoint(APoint);
    // Each step climbs to the next TControl above the current one; a null start ends the loop at
    // once and returns false.
    for (TControl* control = HostControl(start); control != nullptr; control = HostControl(control->GetParent())) {
        bool handled = false;
        control->MouseWheel(AShift, AWheelDelta, handled);
        if (handled) return true;
    }
    return false;
}
