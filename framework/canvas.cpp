/*
 * TCanvas counts nested BeginScene/EndScene pairs, so only the outermost pair reaches DoBeginScene
 * and DoEndScene, and ToSurface shifts rectangles by the canvas offset. Instead of drawing,
 * TRecordingCanvas appends each call to Commands as a TCanvasCommand whose coordinates are already
 * shifted by that offset.
 */
#include "framework/canvas.h"

#include "framework/standard_controls.h"

TCanvas::~TCanvas() = default;

bool TCanvas::BeginScene() {
    // If the outermost DoBeginScene fails, the count stays 0 and false is returned. Nested calls
    // succeed without calling it again.
    if (FSceneCount == 0 && !DoBeginScene()) return false;
    ++FSceneCount;
    return true;
}

void TCanvas::EndScene() {
    // An EndScene with no matching successful BeginScene is ignored.
    if (FSceneCount == 0) return;
    if (--FSceneCount == 0) DoEndScene();
}

void TCanvas::PaintStyledControl(TStyledControl&) {}

TRectF TCanvas::ToSurface(const TRectF& ARect) const {
    TRectF result = ARect;
    // With offset (10, 5), a rectangle at the origin moves to (10, 5).
    result.Offset(FOffset.X, FOffset.Y);
    return result;
}

bool TRecordingCanvas::DoBeginScene() {
    // A set FailBeginScene refuses the scene, so the base count stays 0. SceneBegins counts only
    // successful outermost begins.
    if (FailBeginScene) return false;
    ++SceneBegins;
    return true;
}

TCanvasCommand& TRecordingCanvas::Add(TCanvasCommand::TKind AKind, const TRectF& ARect, float AOpacity,
                                      TAlphaColor AColor) {
    // Callers fill in the kind-specific fields through the returned reference right away, before
    // another command is added.
    TCanvasCommand& command = Commands.emplace_back();
    command.Kind = AKind;
    command.Rect = ToSurface(ARect);
    command.Opacity = AOpacity;
    command.Color = AColor;
    return command;
}

void TRecordingCanvas::Clear(TAlphaColor AColor) {
    Add(TCanvasCommand::TKind::Clear, {}, 1, AColor);
}

void TRecordingCanvas::FillRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor) {
    Add(TCanvasCommand::TKind::FillRect, ARect, AOpacity, AColor);
}

void TRecordingCanvas::DrawRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor, float AThickness) {
    Add(TCanvasCommand::TKind::DrawRect, ARect, AOpacity, AColor).Thickness = AThickness;
}

void TRecordingCanvas::DrawDashRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor, float AThickness) {
    Add(TCanvasCommand::TKind::DrawDashRect, ARect, AOpacity, AColor).Thickness = AThickness;
}

void TRecordingCanvas::DrawPolyline(std::span<const TPointF> APoints, float AOpacity, TAlphaColor AColor,
                                    float AThickness) {
    // ToSurface only shifts rectangles, so each point is offset here one by one.
    TCanvasCommand& command = Add(TCanvasCommand::TKind::DrawPolyline, TRectF{0, 0, 0, 0}, AOpacity, AColor);
    command.Thickness = AThickness;
    const TPointF offset = GetOffset();
    for (const TPointF& p : APoints) command.Points.push_back(TPointF{p.X + offset.X, p.Y + offset.Y});
}

void TRecordingCanvas::FillText(const TRectF& ARect, std::string_view AText, TAlphaColor AColor, TTextAlign AHorzAlign,
                                TTextAlign AVertAlign, float AOpacity) {
    TCanvasCommand& command = Add(TCanvasCommand::TKind::FillText, ARect, AOpacity, AColor);
    command.Text = AText;
    command.HorzAlign = AHorzAlign;
    command.VertAlign = AVertAlign;
}

void TRecordingCanvas::DrawBitmap(const TBitmap& ABitmap, const TRectF& ASource, const TRectF& ADest, float AOpacity,
                                  bool AHighSpeed) {
    // Only the destination is shifted, since the source rectangle is in bitmap coordinates. The
    // bitmap is stored as a pointer, not copied.
    TCanvasCommand& command = Add(TCanvasCommand::TKind::DrawBitmap, ADest, AOpacity, 0);
    command.Source = ASource;
    command.Bitmap = &ABitmap;
    command.HighSpeed = AHighSpeed;
}

void TRecordingCanvas::PaintStyledControl(TStyledControl& AControl) {
    // Records the control's local rectangle, shifted to the surface, and its absolute opacity, and
    // keeps a pointer to the control.
    Add(TCanvasCommand::TKind::PaintStyled, AControl.GetLocalRect(), AControl.GetAbsoluteOpacity(), 0).Control =
        &AControl;
}
