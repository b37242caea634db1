// The 2D canvas that forms paint into, and a recording canvas for tests.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/types.h"

class TBitmap;
class TStyledControl;

enum class TTextAlign { Center, Leading, Trailing };

// Abstract drawing surface. Controls paint in local coordinates: the painter sets the offset to the control's
// absolute position and every drawing operation adds it. Colours are ARGB; `AOpacity` multiplies their alpha.
class TCanvas {
public:
    TCanvas() = default;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;
    virtual ~TCanvas();

    // Scenes nest: only the outermost BeginScene reaches DoBeginScene and only the matching last EndScene reaches
    // DoEndScene. BeginScene returns false (and opens nothing) when the surface cannot be drawn on.
    bool BeginScene();
    void EndScene();  // without an open scene: nothing
    bool IsInScene() const { return FSceneCount > 0; }
    int GetSceneCount() const { return FSceneCount; }

    // Hands queued drawing to the surface.
    virtual void Flush() {}

    void SetOffset(TPointF AOffset) { FOffset = AOffset; }
    TPointF GetOffset() const { return FOffset; }

    virtual void Clear(TAlphaColor AColor) = 0;
    virtual void FillRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor) = 0;
    virtual void DrawRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor, float AThickness = 1) = 0;
    virtual void DrawDashRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor, float AThickness = 1) = 0;
    // Joins the points with straight segments (an open line, for curves and plots).
    virtual void DrawPolyline(std::span<const TPointF> APoints, float AOpacity, TAlphaColor AColor,
                              float AThickness = 1) = 0;
    virtual void FillText(const TRectF& ARect, std::string_view AText, TAlphaColor AColor,
                          TTextAlign AHorzAlign = TTextAlign::Leading, TTextAlign AVertAlign = TTextAlign::Center,
                          float AOpacity = 1) = 0;
    // Draws ASource (bitmap pixels) of ABitmap into ADest; AHighSpeed asks for nearest-pixel sampling.
    virtual void DrawBitmap(const TBitmap& ABitmap, const TRectF& ASource, const TRectF& ADest, float AOpacity,
                            bool AHighSpeed = false) = 0;
    // A canvas that draws GL textures of the shared context takes a picture without a read-back to the CPU.
    virtual bool CanDrawTextures() const { return false; }
    // Draws a GL texture. ASource is in texels, top row first; ABottomUp says the texture holds its rows bottom-up,
    // as a frame buffer's colour texture does. A canvas that cannot draw textures ignores it.
    virtual void DrawTexture(uint32_t /*ATexture*/, int /*ATextureWidth*/, int /*ATextureHeight*/,
                             const TRectF& /*ASource*/, const TRectF& /*ADest*/, float /*AOpacity*/,
                             bool /*ABottomUp*/ = true) {}
    // Standard controls are drawn by the host's UI toolkit; a canvas without one draws nothing for them.
    virtual void PaintStyledControl(TStyledControl& AControl);

protected:
    virtual bool DoBeginScene() { return true; }
    virtual void DoEndScene() {}
    // ARect moved by the current offset.
    TRectF ToSurface(const TRectF& ARect) const;

private:
    TPointF FOffset{0, 0};
    int FSceneCount = 0;
};

// One recorded drawing call; rectangles are in surface coordinates (offset applied).
struct TCanvasCommand {
    enum class TKind { Clear, FillRect, DrawRect, DrawDashRect, DrawPolyline, FillText, DrawBitmap, PaintStyled };
    TKind Kind = TKind::Clear;
    TRectF Rect{0, 0, 0, 0};
    TRectF Source{0, 0, 0, 0};
    TAlphaColor Color = 0;
    float Opacity = 1;
    float Thickness = 0;
    std::string Text;
    std::vector<TPointF> Points;
    TTextAlign HorzAlign = TTextAlign::Leading;
    TTextAlign VertAlign = TTextAlign::Center;
    bool HighSpeed = false;
    const TBitmap* Bitmap = nullptr;
    const TStyledControl* Control = nullptr;
};

// Records every call instead of drawing; FailBeginScene makes BeginScene fail.
class TRecordingCanvas : public TCanvas {
public:
    std::vector<TCanvasCommand> Commands;
    int Flushes = 0;
    int SceneBegins = 0;
    int SceneEnds = 0;
    bool FailBeginScene = false;

    void Flush() override { ++Flushes; }
    void Clear(TAlphaColor AColor) override;
    void FillRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor) override;
    void DrawRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor, float AThickness = 1) override;
    void DrawDashRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor, float AThickness = 1) override;
    void DrawPolyline(std::span<const TPointF> APoints, float AOpacity, TAlphaColor AColor,
                      float AThickness = 1) override;
    void FillText(const TRectF& ARect, std::string_view AText, TAlphaColor AColor,
                  TTextAlign AHorzAlign = TTextAlign::Leading, TTextAlign AVertAlign = TTextAlign::Center,
                  float AOpacity = 1) override;
    void DrawBitmap(const TBitmap& ABitmap, const TRectF& ASource, const TRectF& ADest, float AOpacity,
                    bool AHighSpeed = false) override;
    void PaintStyledControl(TStyledControl& AControl) override;

protected:
    bool DoBeginScene() override;
    void DoEndScene() override { ++SceneEnds; }

private:
    TCanvasCommand& Add(TCanvasCommand::TKind AKind, const TRectF& ARect, float AOpacity, TAlphaColor AColor);
};
