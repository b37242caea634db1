// 2D controls: bounds, alignment, anchors, visibility, opacity, painting and the update bracket.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/fmx_object.h"
#include "framework/types.h"

class TCanvas;
class TForm;

enum class TAlignLayout {
    None,
    Top,
    Bottom,
    Left,
    Right,
    MostTop,
    MostBottom,
    MostLeft,
    MostRight,
    Client,      // fills what the edge-aligned siblings leave
    Contents,    // fills the parent's whole local rectangle, padding and siblings ignored
    Center,      // keeps its size, centred in what is left
    Horizontal,  // spans what is left horizontally; keeps its height and top
    Vertical,    // spans what is left vertically; keeps its width and left
};

// Margins (space around a control) and padding (space inside a parent).
struct TBounds {
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;
    bool operator==(const TBounds&) const = default;
};

enum TAnchorKind : uint32_t {
    akLeft = 1u << 0,
    akTop = 1u << 1,
    akRight = 1u << 2,
    akBottom = 1u << 3,
};
using TAnchors = uint32_t;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Keys and buttons held during a mouse event.
enum TShiftStateFlag : uint32_t {
    ssShift = 1u << 0,
    ssAlt = 1u << 1,
    ssCtrl = 1u << 2,
    ssLeft = 1u << 3,
    ssRight = 1u << 4,
    ssMiddle = 1u << 5,
};
using TShiftState = uint32_t;

// The shift-state flag that marks AButton as held.
constexpr TShiftState ButtonShiftState(TMouseButton AButton) {
    switch (AButton) {
        case TMouseButton::mbLeft:
            return ssLeft;
        case TMouseButton::mbRight:
            return ssRight;
        case TMouseButton::mbMiddle:
            return ssMiddle;
    }
    return 0;
}

// Mouse positions are in the control's local coordinates.
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, float X, float Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, float X, float Y)>;
using TMouseWheelEvent = std::function<void(TObject* Sender, TShiftState Shift, int WheelDelta, bool& Handled)>;

// A 2D control. Position is relative to the parent control; painting happens in local coordinates.
//
// Layout is live: aligned children are laid out whenever the parent's size, padding or a child's alignment, margins,
// size or visibility change, except while the parent is inside BeginUpdate/EndUpdate (the last EndUpdate realigns).
// Unaligned children follow a parent resize by their anchors: with akRight (without akLeft) they keep their distance
// to the right edge, with both they stretch; the same vertically.
class TControl : public TFmxObject {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    TPointF GetPosition() const { return FPosition; }
    void SetPosition(TPointF AValue);
    float GetWidth() const { return FWidth; }
    float GetHeight() const { return FHeight; }
    void SetWidth(float AValue);
    void SetHeight(float AValue);
    void SetSize(float AWidth, float AHeight);
    // Position and size in one step; sizes below 0 become 0.
    virtual void SetBounds(float AX, float AY, float AWidth, float AHeight);

    // In the parent's coordinates.
    TRectF GetBoundsRect() const;
    void SetBoundsRect(const TRectF& ARect);
    // (0, 0, Width, Height).
    TRectF GetLocalRect() const;
    // In the root's (the form's) coordinates.
    TRectF GetAbsoluteRect() const;
    TPointF LocalToAbsolute(TPointF APoint) const;
    TPointF AbsoluteToLocal(TPointF APoint) const;

    TAlignLayout GetAlign() const { return FAlign; }
    void SetAlign(TAlignLayout AValue);
    const TBounds& GetMargins() const { return FMargins; }
    void SetMargins(const TBounds& AValue);
    const TBounds& GetPadding() const { return FPadding; }
    void SetPadding(const TBounds& AValue);
    TAnchors GetAnchors() const { return FAnchors; }
    void SetAnchors(TAnchors AValue);

    bool GetVisible() const { return FVisible; }
    void SetVisible(bool AValue);
    // Visible, and every parent control visible.
    bool GetParentedVisible() const;
    float GetOpacity() const { return FOpacity; }
    void SetOpacity(float AValue);  // clamped to 0..1
    // Own opacity times the parents' opacities.
    float GetAbsoluteOpacity() const;
    bool GetHitTest() const { return FHitTest; }
    void SetHitTest(bool AValue) { FHitTest = AValue; }

    // The first form up the parent chain, and its canvas (either may be null).
    TForm* GetForm() const;
    TCanvas* GetCanvas() const;

    // Paints this control on ACanvas, whose offset is at the control's absolute position.
    virtual void Paint(TCanvas& ACanvas);
    // Paints every visible child control (then its children), parents before children.
    void PaintChildren(TCanvas& ACanvas);

    // Asks the form to repaint this control's update rectangle.
    void Repaint();
    // Asks the form to repaint ARect, given in local coordinates.
    void InvalidateRect(const TRectF& ARect);
    // The absolute rectangle a repaint of this control covers.
    virtual TRectF GetUpdateRect() const;

    virtual void BeginUpdate();
    virtual void EndUpdate();  // without a matching BeginUpdate: nothing
    bool IsUpdating() const { return FUpdating > 0; }
    int GetUpdateCount() const { return FUpdating; }

    // Lays out the aligned children now (unless updating).
    void Realign();

    // The topmost visible hit-testable object under an absolute point, children before their parent; null if none.
    virtual TFmxObject* ObjectAtPoint(TPointF AAbsolutePoint);
    // The drop-target lookup: the object under an absolute point that a dragged object would be dropped on; by
    // default the same walk as ObjectAtPoint, each child asked for its drop target.
    virtual TFmxObject* FindDropTarget(TPointF AAbsolutePoint);

    // Mouse input, in local coordinates; each raises its event. With AutoCapture the control that took a button
    // press keeps the mouse until the button is released.
    virtual void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    virtual void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    virtual void MouseMove(TShiftState AShift, float AX, float AY);
    virtual void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled);
    bool GetAutoCapture() const { return FAutoCapture; }
    void SetAutoCapture(bool AValue) { FAutoCapture = AValue; }

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TMouseWheelEvent OnMouseWheel;

protected:
    // Size changed (after the new size is stored and the children are laid out).
    virtual void Resize() {}
    void Loaded() override;
    void DoAddObject(TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;
    void ChildrenOrderChanged() override;

private:
    // Children (the last first) answering ALookup, then the control itself.
    TFmxObject* LookupAt(TPointF AAbsolutePoint, TFmxObject* (TControl::*ALookup)(TPointF));
    void ChangeBounds(float AX, float AY, float AWidth, float AHeight);
    void ParentLayoutChanged();
    void AnchorChildren(float ADeltaWidth, float ADeltaHeight);
    void AlignChildren();

    TPointF FPosition{0, 0};
    float FWidth = 0;
    float FHeight = 0;
    TAlignLayout FAlign = TAlignLayout::None;
    TBounds FMargins;
    TBounds FPadding;
    TAnchors FAnchors = akLeft | akTop;
    bool FVisible = true;
    float FOpacity = 1;
    bool FHitTest = true;
    bool FAutoCapture = false;
    int FUpdating = 0;
    bool FAligning = false;
};
