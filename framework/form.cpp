#include "framework/form.h"

#include <algorithm>
#include <cmath>

#include "framework/canvas.h"

TForm::TForm(TComponent* AOwner) : TControl(AOwner) {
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
    if (!(AValue > 0) || !std::isfinite(AValue)) return;
    FScale = AValue;
}

void TForm::DoCreate() {
    if (OnCreate) OnCreate(this);
}

void TForm::InvalidateAbsolute(const TRectF& ARect) {
    if (!FNeedsRepaint) {
        FRepaintRect = ARect;
        FNeedsRepaint = true;
        return;
    }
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
    if (action != TCloseAction::caNone) FClosed = true;
}
