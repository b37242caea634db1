// The form: root control of a window, owner of its components, the canvas's way into the controls.
#pragma once

#include <functional>
#include <string>

#include "framework/control.h"

class TControl3D;

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// A form is the root of its control tree (it has no parent) and usually the owner of all its components.
// Hosts size it from their window (SetClientSize), give it their canvas, paint it when NeedsRepaint() says so, and end
// their loop when IsClosed() turns true.
class TForm : public TControl {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    const std::string& GetCaption() const { return FCaption; }
    void SetCaption(const std::string& AValue);
    float GetClientWidth() const { return GetWidth(); }
    float GetClientHeight() const { return GetHeight(); }
    void SetClientWidth(float AValue) { SetWidth(AValue); }
    void SetClientHeight(float AValue) { SetHeight(AValue); }
    // Host hook: the window's client area changed.
    void SetClientSize(float AWidth, float AHeight) { SetSize(AWidth, AHeight); }
    TAlphaColor GetFill() const { return FFill; }
    void SetFill(TAlphaColor AValue);

    // Display scale of the window (device pixels per form unit); 1 without a host.
    float GetScale() const { return FScale; }
    void SetScale(float AValue);  // values that are not positive are ignored

    TCanvas* GetFormCanvas() const { return FCanvas; }
    void SetCanvas(TCanvas* ACanvas) { FCanvas = ACanvas; }

    // Runs OnCreate; the creator calls it once the components exist and their properties are assigned.
    void DoCreate();
    std::function<void(TObject* Sender)> OnCreate;

    // Repaint requests: the union of the invalidated absolute rectangles since the last ClearRepaint.
    void InvalidateAbsolute(const TRectF& ARect);
    void Invalidate() { InvalidateAbsolute(GetLocalRect()); }
    bool NeedsRepaint() const { return FNeedsRepaint; }
    TRectF GetRepaintRect() const { return FRepaintRect; }
    void ClearRepaint();

    // Clears the canvas to Fill, then paints every visible control in tree order, parents before children, each
    // with the canvas offset at its absolute position. Clears the repaint request.
    void PaintTo(TCanvas& ACanvas);

    // Asks to close: OnClose may change the action (caHide by default); anything but caNone closes the form.
    void Close();
    bool IsClosed() const { return FClosed; }
    std::function<void(TObject* Sender, TCloseAction& Action)> OnClose;
    // Host hook: the window was shown again (or a new loop starts).
    void ResetClosed() { FClosed = false; }

    // Host hooks: pointer input at a point in form coordinates. Each event goes to the object under the point
    // (ObjectAtPoint). A 3D control takes it with the pick ray when it has a handler for it; otherwise the 2D control
    // that hosts it does. The receiver of a button press keeps every move and release until the last button is up
    // when it has AutoCapture (a 3D control: when its host has).
    void MouseDownAt(TMouseButton AButton, TShiftState AShift, TPointF APoint);
    void MouseMoveAt(TShiftState AShift, TPointF APoint);
    void MouseUpAt(TMouseButton AButton, TShiftState AShift, TPointF APoint);
    // To the 2D control under the point and then up its parents until one sets Handled; returns Handled.
    bool MouseWheelAt(TShiftState AShift, int AWheelDelta, TPointF APoint);
    // The object holding the mouse, or null.
    TFmxObject* GetCaptured() const { return FCaptured; }
    void ReleaseCapture();

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    void SetCaptured(TFmxObject* AObject);
    // The captured object while it is still in this form's tree; a capture that left the tree is released.
    TFmxObject* CaptureTarget();

    std::string FCaption;
    TAlphaColor FFill = 0xFFFFFFFF;
    float FScale = 1;
    TCanvas* FCanvas = nullptr;
    bool FNeedsRepaint = true;
    TRectF FRepaintRect{0, 0, 0, 0};
    bool FClosed = false;
    TFmxObject* FCaptured = nullptr;
    // Buttons held since the capture began.
    TShiftState FCaptureButtons = 0;
};
