// The hosts' canvas: drawing calls become Dear ImGui draw-list commands and standard controls become ImGui widgets,
// all inside one undecorated, transparent window that covers the form, so paint order is kept. The host brackets each
// painted frame with BeginFrame / EndFrame / RenderDrawData / ApplyEdits; drawing outside that bracket is dropped
// (the form asks for a repaint, and the next frame paints everything again).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "framework/canvas.h"

struct ImGuiContext;
struct ImVec2;
class TBitmap;
class TCheckBox;
class TColorBox;
class TColorPicker;
class TColorQuad;
class TComboBox;
class TGroupBox;
class TLabel;
class TTrackBar;

class TImGuiCanvas : public TCanvas {
public:
    // Needs the shared GL context current: creates its own ImGui context and the OpenGL 3 renderer ("#version 430").
    TImGuiCanvas();
    ~TImGuiCanvas() override;

    ImGuiContext* GetImGuiContext() const { return FContext; }
    // Makes this canvas's ImGui context the current one (each canvas has its own).
    void MakeImGuiCurrent() const;

    // The platform back end has set the display size, time step and input of the frame before this call.
    void BeginFrame();
    bool IsInFrame() const { return FInFrame; }
    void EndFrame();
    // Clears the bound frame buffer to the colour of the last Clear and draws the closed frame into it.
    void RenderDrawData(int AWidth, int AHeight);
    // Hands the user's edits of the last frame to the controls through their setters. Their OnChange events fire
    // here, after painting, so a handler may change the control tree safely. Every edit is applied; the first
    // exception a handler raises is raised again afterwards.
    void ApplyEdits();
    // At the end of the last frame the widgets had the pointer: it was over a widget or an open drop-down, or a
    // widget was being dragged. ImGui's own WantCaptureMouse cannot tell this: the form's window spans the whole
    // client area, so it claims every pointer over the form.
    bool WidgetsWantMouse() const { return FWidgetsWantMouse; }

    void Clear(TAlphaColor AColor) override;
    void FillRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor) override;
    void DrawRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor, float AThickness = 1) override;
    void DrawDashRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor, float AThickness = 1) override;
    void DrawPolyline(std::span<const TPointF> APoints, float AOpacity, TAlphaColor AColor,
                      float AThickness = 1) override;
    void FillText(const TRectF& ARect, std::string_view AText, TAlphaColor AColor,
                  TTextAlign AHorzAlign = TTextAlign::Leading, TTextAlign AVertAlign = TTextAlign::Center,
                  float AOpacity = 1) override;
    // Uploads the bitmap to a cached texture, again only when its content changed.
    void DrawBitmap(const TBitmap& ABitmap, const TRectF& ASource, const TRectF& ADest, float AOpacity,
                    bool AHighSpeed = false) override;
    void PaintStyledControl(TStyledControl& AControl) override;

    bool CanDrawTextures() const override { return true; }
    void DrawTexture(uint32_t ATexture, int ATextureWidth, int ATextureHeight, const TRectF& ASource,
                     const TRectF& ADest, float AOpacity, bool ABottomUp = true) override;

    // Drops the cached texture of a bitmap (its owner may call this before freeing it; unused textures also expire).
    void ForgetBitmap(const TBitmap& ABitmap);
    int GetCachedTextureCount() const { return static_cast<int>(FTextures.size()); }
    // Bitmap uploads since creation.
    uint64_t GetUploadCount() const { return FUploads; }
    // Frames after which a bitmap texture that was not drawn is deleted.
    static constexpr uint64_t TextureExpiryFrames = 120;

private:
    struct TTextureEntry {
        const TBitmap* Bitmap = nullptr;
        const void* Pixels = nullptr;  // guards against a new bitmap that reuses a freed one's address
        int Width = 0;
        int Height = 0;
        uint64_t ChangeCount = 0;
        bool Nearest = false;
        uint32_t Texture = 0;
        uint64_t LastUsedFrame = 0;
    };

    uint32_t TextureFor(const TBitmap& ABitmap, bool ANearest);
    void ExpireTextures();

    void PaintGroupBox(TGroupBox& AControl, const TRectF& ARect);
    void PaintLabel(TLabel& AControl, const TRectF& ARect);
    void PaintCheckBox(TCheckBox& AControl, const TRectF& ARect);
    void PaintComboBox(TComboBox& AControl, const TRectF& ARect);
    void PaintTrackBar(TTrackBar& AControl, const TRectF& ARect);
    void PaintColorPicker(TColorPicker& AControl, const TRectF& ARect);
    void PaintColorQuad(TColorQuad& AControl, const TRectF& ARect);
    void PaintColorBox(TColorBox& AControl, const TRectF& ARect);

    ImGuiContext* FContext = nullptr;
    bool FInFrame = false;
    bool FWidgetsWantMouse = false;
    // Kept between draws: a polyline in surface coordinates.
    std::vector<ImVec2> FPolyline;
    uint64_t FFrame = 0;
    TAlphaColor FClearColor = 0;
    std::vector<TTextureEntry> FTextures;
    uint64_t FUploads = 0;
    // User edits gathered while painting, applied by EndFrame.
    std::vector<std::function<void()>> FPendingEdits;
};
