/*
 * Implements TControl's geometry, layout, visibility, opacity, painting, invalidation and hit
 * lookup. Every bounds setter ends in SetBounds, which checks and clamps the values and then calls
 * ChangeBounds. ChangeBounds stores the new bounds, moves unaligned children by their anchors,
 * lays out aligned children, calls the Resize hook and, for an aligned control, asks the parent to
 * lay out again. Realign does nothing while an update bracket is open or while AlignChildren is
 * running, so a child moved during alignment does not start the parent's layout again. Repaint and
 * InvalidateRect turn local areas into absolute ones and pass them to the form.
 */
#include "framework/control.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "framework/canvas.h"
#include "framework/exceptions.h"
#include "framework/form.h"

namespace {

// NaN fails the comparison and so becomes 0; for example -0.5 gives 0, 1.7 gives 1 and 0.3 stays
// 0.3.
float ClampUnit(float AValue) {
    if (!(AValue >= 0)) return 0;  // also NaN
    return AValue > 1 ? 1 : AValue;
}

TControl* AsControl(TFmxObject* AObject) {
    return dynamic_cast<TControl*>(AObject);
}

// Depth first: each child is painted before its own children, at the sum of the positions along
// the path. A child at (10, 5) under an origin of (100, 50) is painted with offset (110, 55). A
// hidden child, or one with opacity 0 or less, skips its whole subtree.
void PaintTree(TControl& AControl, TCanvas& ACanvas, TPointF AOrigin) {
    for (TFmxObject* object : AControl.GetChildren()) {
        TControl* child = AsControl(object);
        if (child == nullptr || !child->GetVisible() || child->GetOpacity() <= 0) continue;
        const TPointF origin = AOrigin + child->GetPosition();
        ACanvas.SetOffset(origin);
        child->Paint(ACanvas);
        PaintTree(*child, ACanvas, origin);
    }
}

}  // namespace

TControl::TControl(TComponent* AOwner) : TFmxObject(AOwner) {}

TControl::~TControl() = default;

// Position and size setters all go through SetBounds, so checking and change handling happen in
// one place.
void TControl::SetPosition(TPointF AValue) {
    SetBounds(AValue.X, AValue.Y, FWidth, FHeight);
}

void TControl::SetWidth(float AValue) {
    SetBounds(FPosition.X, FPosition.Y, AValue, FHeight);
}

void TControl::SetHeight(float AValue) {
    SetBounds(FPosition.X, FPosition.Y, FWidth, AValue);
}

void TControl::SetSize(float AWidth, float AHeight) {
    SetBounds(FPosition.X, FPosition.Y, AWidth, AHeight);
}

void TControl::SetBounds(float AX, float AY, float AWidth, float AHeight) {
    // Position must be finite, and sizes must be neither NaN nor infinite, or nothing changes and
    // EArgumentException is thrown. Negative sizes become 0, so SetBounds(0, 0, -5, 20) stores a
    // width of 0.
    if (!std::isfinite(AX) || !std::isfinite(AY) || std::isnan(AWidth) || std::isnan(AHeight) || std::isinf(AWidth) ||
        std::isinf(AHeight))
        throw EArgumentException("Invalid control bounds");
    ChangeBounds(AX, AY, AWidth < 0 ? 0 : AWidth, AHeight < 0 ? 0 : AHeight);
}

void TControl::ChangeBounds(float AX, float AY, float AWidth, float AHeight) {
    // Identical bounds return early, with no repaint and no layout.
    const bool moved = AX != FPosition.X || AY != FPosition.Y;
    const bool resized = AWidth != FWidth || AHeight != FHeight;
    if (!moved && !resized) return;
    // This call invalidates the old area and the final Repaint invalidates the new one, so the
    // area the control leaves is redrawn too.
    Repaint();
    // The deltas are taken before the new size is stored; AnchorChildren needs the change, not the
    // new size.
    const float deltaWidth = AWidth - FWidth;
    const float deltaHeight = AHeight - FHeight;
    FPosition = {AX, AY};
    FWidth = AWidth;
    FHeight = AHeight;
    // Anchored children move first, then aligned children are laid out, and Resize runs last so
    // that it sees the finished layout.
    if (resized) {
        AnchorChildren(deltaWidth, deltaHeight);
        Realign();
        Resize();
    }
    // An aligned control that changes its own bounds changes its siblings' room.
    if (FAlign != TAlignLayout::None) ParentLayoutChanged();
    Repaint();
}

TRectF TControl::GetBoundsRect() const {
    return TRectF::Create(FPosition, FWidth, FHeight);
}

void TControl::SetBoundsRect(const TRectF& ARect) {
    SetBounds(ARect.Left, ARect.Top, ARect.Width(), ARect.Height());
}

TRectF TControl::GetLocalRect() const {
    return {0, 0, FWidth, FHeight};
}

TRectF TControl::GetAbsoluteRect() const {
    return TRectF::Create(LocalToAbsolute({0, 0}), FWidth, FHeight);
}

// Adds each control's position up the chain and stops at the first ancestor whose parent is not a
// TControl; that ancestor's own position is not added. Under root R, with P at (10, 20) and its
// child B at (3, 4), B maps (1, 1) to (14, 25).
TPointF TControl::LocalToAbsolute(TPointF APoint) const {
    // The root's own position is where its window stands, not part of the drawing surface.
    const TControl* control = this;
    for (TControl* parent = AsControl(GetParent()); parent != nullptr; parent = AsControl(parent->GetParent())) {
        APoint = APoint + control->FPosition;
        control = parent;
    }
    return APoint;
}

// The 2D chain only translates, so subtracting the absolute origin is the exact inverse of
// LocalToAbsolute.
TPointF TControl::AbsoluteToLocal(TPointF APoint) const {
    return APoint - LocalToAbsolute({0, 0});
}

void TControl::SetAlign(TAlignLayout AValue) {
    if (AValue == FAlign) return;
    FAlign = AValue;
    // Called even when the new value is None, so the siblings get back the room this control held.
    ParentLayoutChanged();
}

void TControl::SetMargins(const TBounds& AValue) {
    if (AValue == FMargins) return;
    FMargins = AValue;
    // Margins only matter to the parent's layout of aligned children.
    if (FAlign != TAlignLayout::None) ParentLayoutChanged();
}

void TControl::SetPadding(const TBounds& AValue) {
    if (AValue == FPadding) return;
    FPadding = AValue;
    // Padding shapes the room this control gives its own aligned children, so this control lays
    // out again, not its parent.
    Realign();
}

void TControl::SetAnchors(TAnchors AValue) {
    // Bits other than the four anchor flags are dropped.
    FAnchors = AValue & (akLeft | akTop | akRight | akBottom);
}

void TControl::SetVisible(bool AValue) {
    if (AValue == FVisible) return;
    // Hiding invalidates before the flag changes and showing invalidates after it. An aligned
    // control also makes the parent lay out again, because AlignChildren skips invisible children.
    if (!AValue) Repaint();
    FVisible = AValue;
    if (FAlign != TAlignLayout::None) ParentLayoutChanged();
    if (AValue) Repaint();
}

// Only TControl ancestors are checked; the walk stops at the first parent that is not a control.
bool TControl::GetParentedVisible() const {
    for (const TControl* control = this; control != nullptr; control = AsControl(control->GetParent()))
        if (!control->FVisible) return false;
    return true;
}

void TControl::SetOpacity(float AValue) {
    AValue = ClampUnit(AValue);
    if (AValue == FOpacity) return;
    FOpacity = AValue;
    Repaint();
}

float TControl::GetAbsoluteOpacity() const {
    // Multiplies along the chain of control parents; for example 0.5 under 0.5 gives 0.25.
    float result = FOpacity;
    for (const TControl* parent = AsControl(GetParent()); parent != nullptr; parent = AsControl(parent->GetParent()))
        result *= parent->FOpacity;
    return result;
}

TForm* TControl::GetForm() const {
    // Walks every TFmxObject parent, not only controls, and tests this object first.
    for (const TFmxObject* object = this; object != nullptr; object = object->GetParent())
        if (auto* form = dynamic_cast<const TForm*>(object)) return const_cast<TForm*>(form);
    return nullptr;
}

TCanvas* TControl::GetCanvas() const {
    TForm* form = GetForm();
    return form != nullptr ? form->GetFormCanvas() : nullptr;
}

void TControl::Paint(TCanvas&) {}

// Does not paint this control itself. The canvas offset is restored afterwards, so the caller's
// drawing state is kept.
void TControl::PaintChildren(TCanvas& ACanvas) {
    const TPointF saved = ACanvas.GetOffset();
    PaintTree(*this, ACanvas, LocalToAbsolute({0, 0}));
    ACanvas.SetOffset(saved);
}

void TControl::Repaint() {
    // Nothing happens during destruction or when no form is found up the chain.
    if (IsDestroying()) return;
    if (TForm* form = GetForm()) form->InvalidateAbsolute(GetUpdateRect());
}

void TControl::InvalidateRect(const TRectF& ARect) {
    if (IsDestroying()) return;
    if (TForm* form = GetForm()) {
        TRectF rect = ARect;
        // Shifts the local rectangle to absolute; for example (0, 0, 10, 10) on a control at
        // absolute (50, 40) becomes (50, 40, 60, 50).
        const TPointF origin = LocalToAbsolute({0, 0});
        rect.Offset(origin.X, origin.Y);
        form->InvalidateAbsolute(rect);
    }
}

TRectF TControl::GetUpdateRect() const {
    return GetAbsoluteRect();
}

void TControl::BeginUpdate() {
    ++FUpdating;
}

// An unmatched EndUpdate is ignored. Layout runs only when the count drops back to 0: after Begin,
// Begin, End the count is 1 and nothing happens, and the next End lays out.
void TControl::EndUpdate() {
    if (FUpdating == 0) return;
    if (--FUpdating == 0) Realign();
}

void TControl::Realign() {
    // FAligning blocks re-entry when a child's SetBounds calls ParentLayoutChanged during our own
    // layout.
    if (FUpdating > 0 || FAligning || IsDestroying()) return;
    AlignChildren();
}

void TControl::ParentLayoutChanged() {
    if (TControl* parent = AsControl(GetParent())) parent->Realign();
}

// Aligned children are left to AlignChildren. Each axis is handled separately: both anchors
// stretch, only right or bottom moves, and neither moves by half the change. When a parent grows
// 40 wider, an akRight child moves 40, an unanchored child moves 20, and an akLeft|akRight child
// grows 40.
void TControl::AnchorChildren(float ADeltaWidth, float ADeltaHeight) {
    for (TFmxObject* object : GetChildren()) {
        TControl* child = AsControl(object);
        if (child == nullptr || child->FAlign != TAlignLayout::None) continue;
        float x = child->FPosition.X, y = child->FPosition.Y, w = child->FWidth, h = child->FHeight;
        const TAnchors a = child->FAnchors;
        if ((a & akLeft) && (a & akRight))
            w += ADeltaWidth;
        else if (a & akRight)
            x += ADeltaWidth;
        else if (!(a & akLeft))
            x += ADeltaWidth / 2;
        if ((a & akTop) && (a & akBottom))
            h += ADeltaHeight;
        else if (a & akBottom)
            y += ADeltaHeight;
        else if (!(a & akTop))
            y += ADeltaHeight / 2;
        child->SetBounds(x, y, w, h);
    }
}

void TControl::AlignChildren() {
    using A = TAlignLayout;
    // The passes run in this order, so Most* edges claim room before plain edges, and the fill
    // kinds come last and get whatever is left.
    static constexpr A kPasses[][5] = {
        {A::MostTop, A::MostBottom, A::None, A::None, A::None},
        {A::MostLeft, A::MostRight, A::None, A::None, A::None},
        {A::Top, A::Bottom, A::None, A::None, A::None},
        {A::Left, A::Right, A::None, A::None, A::None},
        {A::Client, A::Contents, A::Center, A::Horizontal, A::Vertical},
    };
    // The guard's destructor clears the flag even if a child's SetBounds throws, so later Realign
    // calls still work.
    FAligning = true;
    struct TGuard {
        bool& Flag;
        ~TGuard() { Flag = false; }
    } guard{FAligning};

    // Room starts as the local rectangle inside the padding; its edges shrink as edge-aligned
    // children take space.
    TRectF room{FPadding.Left, FPadding.Top, FWidth - FPadding.Right, FHeight - FPadding.Bottom};
    for (const auto& pass : kPasses) {
        // Children may be freed or re-parented by their resize hooks: index the list afresh each step.
        for (size_t i = 0; i < GetChildren().size(); ++i) {
            TControl* child = AsControl(GetChildren()[i]);
            if (child == nullptr || !child->FVisible || child->FAlign == A::None) continue;
            const A align = child->FAlign;
            // A child is placed only in the pass that lists its alignment; within a pass children
            // go in list order.
            if (std::find(std::begin(pass), std::end(pass), align) == std::end(pass)) continue;
            const TBounds& m = child->FMargins;
            // When room runs out these can go negative; SetBounds then clamps the size to 0.
            const float roomWidth = room.Width() - m.Left - m.Right;
            const float roomHeight = room.Height() - m.Top - m.Bottom;
            switch (align) {
                case A::Top:
                case A::MostTop:
                    child->SetBounds(room.Left + m.Left, room.Top + m.Top, roomWidth, child->FHeight);
                    room.Top += child->FHeight + m.Top + m.Bottom;
                    break;
                case A::Bottom:
                case A::MostBottom:
                    child->SetBounds(room.Left + m.Left, room.Bottom - m.Bottom - child->FHeight, roomWidth,
                                     child->FHeight);
                    room.Bottom -= child->FHeight + m.Top + m.Bottom;
                    break;
                case A::Left:
                case A::MostLeft:
                    child->SetBounds(room.Left + m.Left, room.Top + m.Top, child->FWidth, roomHeight);
                    room.Left += child->FWidth + m.Left + m.Right;
                    break;
                case A::Right:
                case A::MostRight:
                    child->SetBounds(room.Right - m.Right - child->FWidth, room.Top + m.Top, child->FWidth, roomHeight);
                    room.Right -= child->FWidth + m.Left + m.Right;
                    break;
                case A::Client:
                    child->SetBounds(room.Left + m.Left, room.Top + m.Top, roomWidth, roomHeight);
                    break;
                case A::Contents:
                    // Contents ignores padding and the room used by siblings and fills the whole
                    // local rectangle minus its own margins.
                    child->SetBounds(m.Left, m.Top, FWidth - m.Left - m.Right, FHeight - m.Top - m.Bottom);
                    break;
                case A::Center:
                    child->SetBounds(room.Left + m.Left + (roomWidth - child->FWidth) / 2,
                                     room.Top + m.Top + (roomHeight - child->FHeight) / 2, child->FWidth,
                                     child->FHeight);
                    break;
                case A::Horizontal:
                    // Horizontal keeps the child's current top; Vertical below keeps its current
                    // left.
                    child->SetBounds(room.Left + m.Left, child->FPosition.Y, roomWidth, child->FHeight);
                    break;
                case A::Vertical:
                    child->SetBounds(child->FPosition.X, room.Top + m.Top, child->FWidth, roomHeight);
                    break;
                case A::None:
                    break;
            }
        }
    }
}

TFmxObject* TControl::ObjectAtPoint(TPointF AAbsolutePoint) {
    // Both lookups pass their own member pointer, so each child is asked through the same virtual
    // method and overrides take effect at every level.
    return LookupAt(AAbsolutePoint, &TControl::ObjectAtPoint);
}

TFmxObject* TControl::FindDropTarget(TPointF AAbsolutePoint) {
    return LookupAt(AAbsolutePoint, &TControl::FindDropTarget);
}

TFmxObject* TControl::LookupAt(TPointF AAbsolutePoint, TFmxObject* (TControl::*ALookup)(TPointF)) {
    // An invisible control hides its whole subtree from the lookup.
    if (!FVisible) return nullptr;
    const auto& children = GetChildren();
    // Children are asked last to first, the reverse of paint order, so the one painted on top
    // wins. A child's hit counts even outside this control's rectangle.
    for (size_t i = children.size(); i-- > 0;) {
        if (TControl* child = AsControl(children[i]))
            if (TFmxObject* hit = (child->*ALookup)(AAbsolutePoint)) return hit;
    }
    if (FHitTest && GetAbsoluteRect().Contains(AAbsolutePoint)) return this;
    return nullptr;
}

void TControl::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    // Each mouse method only raises its event when one is assigned; overrides add their behaviour
    // around this.
    if (OnMouseDown) OnMouseDown(this, AButton, AShift, AX, AY);
}

void TControl::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    if (OnMouseUp) OnMouseUp(this, AButton, AShift, AX, AY);
}

void TControl::MouseMove(TShiftState AShift, float AX, float AY) {
    if (OnMouseMove) OnMouseMove(this, AShift, AX, AY);
}

void TControl::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    if (OnMouseWheel) OnMouseWheel(this, AShift, AWheelDelta, AHandled);
}

void TControl::Loaded() {
    // Lays out once after loading, when every child and property is in place.
    Realign();
}

void TControl::DoAddObject(TFmxObject* AObject) {
    if (TControl* child = AsControl(AObject)) {
        // Only an aligned child changes the layout. The child then invalidates its own area.
        if (child->FAlign != TAlignLayout::None) Realign();
        child->Repaint();
    }
}

void TControl::DoRemoveObject(TFmxObject* AObject) {
    if (TControl* child = AsControl(AObject)) {
        if (child->FAlign != TAlignLayout::None) Realign();
        // Repaints this whole control, which covers the area the removed child held.
        Repaint();
    }
}

void TControl::ChildrenOrderChanged() {
    // The child order decides placement within an alignment pass and which child paints on top, so
    // both layout and painting are redone.
    Realign();
    Repaint();
}
