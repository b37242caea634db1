/*
 * Turns a form's canvas calls into Dear ImGui draw-list commands and widgets inside one window
 * that covers the viewport for each frame. BeginFrame opens that window. EndFrame closes it,
 * records whether widgets held the pointer and expires unused textures. RenderDrawData then clears
 * the bound frame buffer and draws, and ApplyEdits runs the control setters that were queued while
 * painting. Every drawing call outside the BeginFrame/EndFrame bracket is ignored. Bitmaps are
 * uploaded to GL textures cached by bitmap address and reused until their pixels, size or change
 * count differ.
 */
#include "framework/platform/imgui_canvas.h"

#include <epoxy/gl.h>

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <string>

#include "framework/bitmap.h"
#include "framework/gl/gl_context.h"
#include "framework/standard_controls.h"

namespace {

// The form's window paints no background, takes no focus or navigation, and does not scroll or
// move, so it stays a fixed, transparent layer behind everything drawn into it.
constexpr ImGuiWindowFlags FormWindowFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollWithMouse;

// NaN would pass through std::clamp unchanged, so it is mapped to 0 explicitly; 1.5 gives 1 and
// -0.2 gives 0.
float Clamp01(float AValue) {
    return std::isnan(AValue) ? 0.0f : std::clamp(AValue, 0.0f, 1.0f);
}

// ARGB with straight alpha into ImGui's packed ABGR; the opacity scales alpha.
ImU32 ToImColor(TAlphaColor AColor, float AOpacity) {
    // Alpha is rounded after scaling, so alpha 0xFF at opacity 0.5 gives lround(127.5) = 128; the
    // red, green and blue channels are not scaled.
    const unsigned a = static_cast<unsigned>(std::lround(((AColor >> 24) & 0xFF) * Clamp01(AOpacity)));
    return IM_COL32((AColor >> 16) & 0xFF, (AColor >> 8) & 0xFF, AColor & 0xFF, a);
}

// Colours of control parts follow the control's opacity, which rides on the style's alpha.
ImU32 StyledColor(TAlphaColor AColor) {
    return ToImColor(AColor, ImGui::GetStyle().Alpha);
}

ImVec2 TopLeft(const TRectF& R) {
    return {R.Left, R.Top};
}
ImVec2 BottomRight(const TRectF& R) {
    return {R.Right, R.Bottom};
}

// Draws 3-pixel dashes with 3-pixel gaps, starting at AFrom, and cuts the last dash at ATo; a
// 10-pixel line gets dashes over 0 to 3 and 6 to 9. A zero or NaN length draws nothing, which also
// avoids a division by zero.
void DashLine(ImDrawList* AList, ImVec2 AFrom, ImVec2 ATo, ImU32 AColor, float AThickness) {
    constexpr float dash = 3, gap = 3;
    const float dx = ATo.x - AFrom.x, dy = ATo.y - AFrom.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0)) return;
    const float ux = dx / length, uy = dy / length;
    for (float t = 0; t < length; t += dash + gap) {
        const float e = std::min(t + dash, length);
        AList->AddLine({AFrom.x + ux * t, AFrom.y + uy * t}, {AFrom.x + ux * e, AFrom.y + uy * e}, AColor, AThickness);
    }
}

// Vertical padding that makes a framed widget as tall as its control.
float FramePaddingFor(float AHeight) {
    // A 24-pixel control with a 13-pixel font gives 5.5. A control shorter than the font gets 0
    // rather than a negative padding, and very tall controls stop at 64.
    const float padding = (AHeight - ImGui::GetFontSize()) / 2;
    return std::clamp(padding, 0.0f, 64.0f);
}

}  // namespace

// The ImGui context is made current before anything else, because both the ImGui calls and the
// OpenGL 3 back-end setup act on whichever context is current.
TImGuiCanvas::TImGuiCanvas() {
    FContext = ImGui::CreateContext();
    ImGui::SetCurrentContext(FContext);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no settings files next to the program
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.FrameRounding = 2;
    style.GrabRounding = 2;
    // A constructor that throws runs no destructor, so the ImGui context is destroyed here by hand
    // before the error leaves.
    if (!ImGui_ImplOpenGL3_Init("#version 430")) {
        ImGui::DestroyContext(FContext);
        throw EGLContextError("Could not set up the user interface renderer on the OpenGL context");
    }
}

// Closes an open frame first so ImGui's window stack is balanced, then deletes the cached textures
// and shuts down the renderer while this ImGui context is current; the GL calls also need the GL
// context to be current.
TImGuiCanvas::~TImGuiCanvas() {
    MakeImGuiCurrent();
    if (FInFrame) EndFrame();
    for (const TTextureEntry& entry : FTextures) glDeleteTextures(1, &entry.Texture);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(FContext);
}

void TImGuiCanvas::MakeImGuiCurrent() const {
    ImGui::SetCurrentContext(FContext);
}

// Calling this while a frame is open closes that frame first, so frames never nest. Each frame
// resets the clear colour to 0, so a paint that never calls Clear clears to transparent black.
// FFrame is the clock that texture expiry measures against.
void TImGuiCanvas::BeginFrame() {
    if (FInFrame) EndFrame();
    MakeImGuiCurrent();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ++FFrame;
    FInFrame = true;
    FClearColor = 0;
    // The form's window is placed over the whole main viewport, so form surface coordinates and
    // ImGui screen coordinates line up.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    // Padding, border size and rounding are read when the window begins, so they are popped right
    // after Begin and do not affect the widgets inside.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##form", nullptr, FormWindowFlags);
    ImGui::PopStyleVar(3);
}

void TImGuiCanvas::EndFrame() {
    // Does nothing when no frame is open, so the destructor and BeginFrame can call it without
    // checking.
    if (!FInFrame) return;
    MakeImGuiCurrent();
    // A press on the form's own background makes its move handle active; that is not a widget.
    const ImGuiID active = ImGui::GetActiveID();
    // Besides hovering and an active widget, any open popup counts, because a drop-down list is a
    // separate window that can reach beyond its control's rectangle.
    FWidgetsWantMouse = ImGui::IsAnyItemHovered() || (active != 0 && active != ImGui::GetCurrentWindow()->MoveId) ||
                        ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    ImGui::End();
    // Render must follow End so the draw data is complete before RenderDrawData uses it. Textures
    // expire only after the frame, when every bitmap drawn in it has just had its LastUsedFrame
    // set to the current frame.
    ImGui::Render();
    FInFrame = false;
    ExpireTextures();
}

void TImGuiCanvas::ApplyEdits() {
    // The queue is moved out before any edit runs, so FPendingEdits is already empty while the
    // handlers execute. Edits run in the order they were queued. Only the first exception is kept,
    // and any later ones are dropped.
    if (FPendingEdits.empty()) return;
    std::vector<std::function<void()>> edits;
    edits.swap(FPendingEdits);
    std::exception_ptr failure;
    for (auto& edit : edits) {
        try {
            edit();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void TImGuiCanvas::RenderDrawData(int AWidth, int AHeight) {
    MakeImGuiCurrent();
    // Viewport, scissor and write masks are reset because other GL drawing may have changed them,
    // and glClear obeys both scissor and masks. The ARGB clear colour is unpacked channel by
    // channel: 0xFF204060 gives (32, 64, 96, 255) / 255.
    glViewport(0, 0, AWidth, AHeight);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(((FClearColor >> 16) & 0xFF) / 255.0f, ((FClearColor >> 8) & 0xFF) / 255.0f,
                 (FClearColor & 0xFF) / 255.0f, ((FClearColor >> 24) & 0xFF) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Drawing is skipped when ImGui has no draw data to hand over.
    if (ImDrawData* data = ImGui::GetDrawData()) ImGui_ImplOpenGL3_RenderDrawData(data);
    // The UI drawing sets blending, scissor, bound buffers and textures of its own.
    TGLSharedContext::ForeignStateChanged();
}

// The form clears first thing in a paint, before anything is drawn, so the colour is the frame buffer's clear.
void TImGuiCanvas::Clear(TAlphaColor AColor) {
    // Outside a frame the colour is dropped, like every other drawing call.
    if (FInFrame) FClearColor = AColor;
}

void TImGuiCanvas::FillRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor) {
    if (!FInFrame) return;
    const TRectF r = ToSurface(ARect);
    ImGui::GetWindowDrawList()->AddRectFilled(TopLeft(r), BottomRight(r), ToImColor(AColor, AOpacity));
}

void TImGuiCanvas::DrawRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor, float AThickness) {
    if (!FInFrame) return;
    const TRectF r = ToSurface(ARect);
    // Rounding 0 and no draw flags give square corners; the thickness goes to ImGui unchanged.
    ImGui::GetWindowDrawList()->AddRect(TopLeft(r), BottomRight(r), ToImColor(AColor, AOpacity), 0, 0, AThickness);
}

void TImGuiCanvas::DrawPolyline(std::span<const TPointF> APoints, float AOpacity, TAlphaColor AColor,
                                float AThickness) {
    // Fewer than two points draw nothing. The points are offset into the FPolyline buffer, which
    // is reused across calls, so it only allocates when a longer polyline arrives.
    if (!FInFrame || APoints.size() < 2) return;
    const TPointF offset = GetOffset();
    std::vector<ImVec2>& points = FPolyline;
    points.clear();
    for (const TPointF& p : APoints) points.emplace_back(p.X + offset.X, p.Y + offset.Y);
    ImGui::GetWindowDrawList()->AddPolyline(points.data(), static_cast<int>(points.size()), ToImColor(AColor, AOpacity),
                                            ImDrawFlags_None, AThickness);
}

void TImGuiCanvas::DrawDashRect(const TRectF& ARect, float AOpacity, TAlphaColor AColor, float AThickness) {
    if (!FInFrame) return;
    const TRectF r = ToSurface(ARect);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 color = ToImColor(AColor, AOpacity);
    // The four sides are dashed one by one, clockwise from the top left, and each side starts its
    // dash pattern at its own corner.
    DashLine(list, {r.Left, r.Top}, {r.Right, r.Top}, color, AThickness);
    DashLine(list, {r.Right, r.Top}, {r.Right, r.Bottom}, color, AThickness);
    DashLine(list, {r.Right, r.Bottom}, {r.Left, r.Bottom}, color, AThickness);
    DashLine(list, {r.Left, r.Bottom}, {r.Left, r.Top}, color, AThickness);
}

void TImGuiCanvas::FillText(const TRectF& ARect, std::string_view AText, TAlphaColor AColor, TTextAlign AHorzAlign,
                            TTextAlign AVertAlign, float AOpacity) {
    // Empty text draws nothing.
    if (!FInFrame || AText.empty()) return;
    const TRectF r = ToSurface(ARect);
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    const char* begin = AText.data();
    const char* end = begin + AText.size();
    // The text is measured without wrapping at the current font size, then placed inside the
    // rectangle according to the alignment and clipped to it.
    const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, begin, end);
    // Center floors to a whole pixel, so a 100-pixel span with 41-pixel text starts at ALow + 29.
    // Trailing can start left of ALow when the text is wider than the span. Any other value falls
    // back to the Leading position.
    auto place = [](TTextAlign AAlign, float ALow, float AHigh, float AExtent) {
        switch (AAlign) {
            case TTextAlign::Center:
                return std::floor(ALow + (AHigh - ALow - AExtent) / 2);
            case TTextAlign::Trailing:
                return AHigh - AExtent;
            case TTextAlign::Leading:
                break;
        }
        return ALow;
    };
    const ImVec2 at(place(AHorzAlign, r.Left, r.Right, extent.x), place(AVertAlign, r.Top, r.Bottom, extent.y));
    const ImVec4 clip(r.Left, r.Top, r.Right, r.Bottom);
    ImGui::GetWindowDrawList()->AddText(font, size, at, ToImColor(AColor, AOpacity), begin, end, 0, &clip);
}

void TImGuiCanvas::DrawBitmap(const TBitmap& ABitmap, const TRectF& ASource, const TRectF& ADest, float AOpacity,
                              bool AHighSpeed) {
    // An empty bitmap draws nothing. So does a mapped bitmap that has no cached texture yet,
    // because TextureFor returns 0 for it.
    if (!FInFrame || ABitmap.IsEmpty()) return;
    const uint32_t texture = TextureFor(ABitmap, AHighSpeed);
    if (texture == 0) return;
    // Uploaded rows are top-down, so texture rows and bitmap rows agree.
    DrawTexture(texture, ABitmap.GetWidth(), ABitmap.GetHeight(), ASource, ADest, AOpacity, false);
}

void TImGuiCanvas::DrawTexture(uint32_t ATexture, int ATextureWidth, int ATextureHeight, const TRectF& ASource,
                               const TRectF& ADest, float AOpacity, bool ABottomUp) {
    if (!FInFrame || ATexture == 0 || ATextureWidth < 1 || ATextureHeight < 1) return;
    const TRectF d = ToSurface(ADest);
    const float w = static_cast<float>(ATextureWidth), h = static_cast<float>(ATextureHeight);
    // The source rectangle is in texels and becomes UVs by dividing by the texture size, so source
    // 0 to 64 of a 128-wide texture gives u from 0 to 0.5. For a bottom-up texture v is flipped,
    // so source top 0 maps to v = 1.
    ImVec2 uv0(ASource.Left / w, ASource.Top / h), uv1(ASource.Right / w, ASource.Bottom / h);
    if (ABottomUp) {
        uv0.y = 1 - uv0.y;
        uv1.y = 1 - uv1.y;
    }
    // The GL texture name is passed as the ImGui texture ID through an integer cast, which is the
    // form the OpenGL 3 back end binds. The tint is white with scaled alpha, so it only applies
    // the opacity.
    ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(ATexture)), TopLeft(d),
                                         BottomRight(d), uv0, uv1, ToImColor(0xFFFFFFFF, AOpacity));
}

// The cache is searched by bitmap address, one entry at a time.
uint32_t TImGuiCanvas::TextureFor(const TBitmap& ABitmap, bool ANearest) {
    auto it =
        std::find_if(FTextures.begin(), FTextures.end(), [&](const TTextureEntry& e) { return e.Bitmap == &ABitmap; });
    const void* pixels = ABitmap.GetPixels().data();
    const int width = ABitmap.GetWidth(), height = ABitmap.GetHeight();
    const bool known = it != FTextures.end();
    // A bitmap being written may hold half a picture: show the last upload (or nothing) until it is unmapped.
    if (ABitmap.IsMapped()) {
        if (!known) return 0;
        it->LastUsedFrame = FFrame;
        return it->Texture;
    }
    if (!known) {
        // A new texture clamps at its edges and has only its base level. MAX_LEVEL 0 keeps that
        // single level complete whatever the filter is.
        it = FTextures.insert(FTextures.end(), TTextureEntry{});
        it->Bitmap = &ABitmap;
        glGenTextures(1, &it->Texture);
        glBindTexture(GL_TEXTURE_2D, it->Texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        it->Nearest = !ANearest;  // forces the filter below
    }
    it->LastUsedFrame = FFrame;
    glBindTexture(GL_TEXTURE_2D, it->Texture);
    // Bound on whatever unit the engine left active: its state cache must not trust that unit's binding any more.
    TGLSharedContext::ForeignStateChanged();
    // The filter parameters are changed only when the requested filter differs from the cached
    // one, so switching AHighSpeed between draws costs two parameter calls.
    if (it->Nearest != ANearest) {
        const GLint filter = ANearest ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        it->Nearest = ANearest;
    }
    // A first upload, a different pixel pointer or a new size reallocates storage with
    // glTexImage2D. A different change count alone overwrites the existing storage with
    // glTexSubImage2D.
    const bool reshaped = !known || it->Pixels != pixels || it->Width != width || it->Height != height;
    if (reshaped || it->ChangeCount != ABitmap.GetChangeCount()) {
        // Unpack state is reset because other GL code may leave a pixel unpack buffer bound or a
        // row length set, and either would make GL read the pixels from the wrong place. Rows are
        // read tightly packed at 4-byte alignment. GL_BGRA with GL_UNSIGNED_INT_8_8_8_8_REV reads
        // each pixel as a single 32-bit value, with alpha in the top byte and blue in the lowest.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (reshaped)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
        else
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
        it->Pixels = pixels;
        it->Width = width;
        it->Height = height;
        it->ChangeCount = ABitmap.GetChangeCount();
        // Counts full uploads and partial updates alike.
        ++FUploads;
    }
    return it->Texture;
}

void TImGuiCanvas::ForgetBitmap(const TBitmap& ABitmap) {
    auto it =
        std::find_if(FTextures.begin(), FTextures.end(), [&](const TTextureEntry& e) { return e.Bitmap == &ABitmap; });
    // A bitmap with no cached texture is ignored.
    if (it == FTextures.end()) return;
    glDeleteTextures(1, &it->Texture);
    FTextures.erase(it);
}

void TImGuiCanvas::ExpireTextures() {
    // Runs at the end of every frame. With the limit at 120, an entry last drawn in frame 10
    // survives through frame 130 and is deleted at the end of frame 131. LastUsedFrame is only
    // ever set to FFrame, which only grows, so the unsigned difference cannot wrap.
    std::erase_if(FTextures, [this](const TTextureEntry& e) {
        if (FFrame - e.LastUsedFrame <= TextureExpiryFrames) return false;
        glDeleteTextures(1, &e.Texture);
        return true;
    });
}

void TImGuiCanvas::PaintStyledControl(TStyledControl& AControl) {
    if (!FInFrame) return;
    const TRectF r = ToSurface(AControl.GetLocalRect());
    // Each control gets its own ID scope keyed by its address, so the fixed labels such as
    // "##combo" and "##hue" stay distinct between controls. The absolute opacity is pushed as the
    // style alpha, which both the ImGui widgets and StyledColor read. A control of any other type
    // draws nothing, but the pushes are still popped.
    ImGui::PushID(&AControl);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, Clamp01(AControl.GetAbsoluteOpacity()));
    if (auto* label = dynamic_cast<TLabel*>(&AControl))
        PaintLabel(*label, r);
    else if (auto* group = dynamic_cast<TGroupBox*>(&AControl))
        PaintGroupBox(*group, r);
    else if (auto* check = dynamic_cast<TCheckBox*>(&AControl))
        PaintCheckBox(*check, r);
    else if (auto* combo = dynamic_cast<TComboBox*>(&AControl))
        PaintComboBox(*combo, r);
    else if (auto* track = dynamic_cast<TTrackBar*>(&AControl))
        PaintTrackBar(*track, r);
    else if (auto* picker = dynamic_cast<TColorPicker*>(&AControl))
        PaintColorPicker(*picker, r);
    else if (auto* quad = dynamic_cast<TColorQuad*>(&AControl))
        PaintColorQuad(*quad, r);
    else if (auto* box = dynamic_cast<TColorBox*>(&AControl))
        PaintColorBox(*box, r);
    ImGui::PopStyleVar();
    ImGui::PopID();
}

void TImGuiCanvas::PaintLabel(TLabel& AControl, const TRectF& ARect) {
    const std::string& text = AControl.GetText();
    if (text.empty()) return;
    const float size = ImGui::GetFontSize();
    // A label is only drawn, not made a widget, so it takes no input. Its text is centred
    // vertically, floored to a whole pixel and clipped to the control.
    const float y = std::floor(ARect.Top + (ARect.Height() - size) / 2);
    const ImVec4 clip(ARect.Left, ARect.Top, ARect.Right, ARect.Bottom);
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), size, {ARect.Left, y}, StyledColor(AControl.GetFontColor()),
                                        text.data(), text.data() + text.size(), 0, &clip);
}

// A frame with the caption set into its top edge, over a faint shade that keeps the panel readable on any picture.
void TImGuiCanvas::PaintGroupBox(TGroupBox& AControl, const TRectF& ARect) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const std::string& text = AControl.GetText();
    const float size = ImGui::GetFontSize();
    // The top edge runs through the middle of the caption's line; with a 13-pixel font it sits 6
    // pixels below the control's top.
    const float top = ARect.Top + std::floor(size / 2);
    const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);
    list->AddRectFilled({ARect.Left, top}, BottomRight(ARect), StyledColor(0x40000000), 3);
    const float captionLeft = ARect.Left + 8;
    // The gap left for the caption starts 8 pixels in and is the text width plus 8. The text is
    // drawn 4 pixels into the gap, which leaves 4 pixels of space on each side.
    const float captionWidth = text.empty() ? 0 : ImGui::CalcTextSize(text.c_str()).x + 8;
    // The edges lie on half-pixel centres, so each one-pixel line covers whole pixels.
    list->AddLine({ARect.Left + 0.5f, top + 0.5f}, {captionLeft, top + 0.5f}, border);
    // The right part of the top edge starts at the end of the gap but never past the right border,
    // so a caption wider than the box leaves that part zero-length.
    list->AddLine({std::min(captionLeft + captionWidth, ARect.Right - 0.5f), top + 0.5f},
                  {ARect.Right - 0.5f, top + 0.5f}, border);
    list->AddLine({ARect.Right - 0.5f, top + 0.5f}, {ARect.Right - 0.5f, ARect.Bottom - 0.5f}, border);
    list->AddLine({ARect.Right - 0.5f, ARect.Bottom - 0.5f}, {ARect.Left + 0.5f, ARect.Bottom - 0.5f}, border);
    list->AddLine({ARect.Left + 0.5f, ARect.Bottom - 0.5f}, {ARect.Left + 0.5f, top + 0.5f}, border);
    if (!text.empty()) {
        const ImVec4 clip(ARect.Left, ARect.Top, ARect.Right, ARect.Bottom);
        list->AddText(ImGui::GetFont(), size, {captionLeft + 4, ARect.Top}, StyledColor(AControl.GetFontColor()),
                      text.data(), text.data() + text.size(), 0, &clip);
    }
}

void TImGuiCanvas::PaintCheckBox(TCheckBox& AControl, const TRectF& ARect) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The padding is the style's padding or less, so the check square fits the control's height.
    // With style padding 3, a 13-pixel font and a 16-pixel control, the padding is 1.5 and the
    // square is 16.
    const float padding = std::min(style.FramePadding.y, FramePaddingFor(ARect.Height()));
    const float square = ImGui::GetFontSize() + 2 * padding;
    ImGui::SetCursorScreenPos({ARect.Left, std::floor(ARect.Top + (ARect.Height() - square) / 2)});
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, padding));
    // The text colour is the font colour at full alpha; the control's opacity still applies
    // through the pushed style alpha.
    ImGui::PushStyleColor(ImGuiCol_Text, ToImColor(AControl.GetFontColor(), 1));
    bool checked = AControl.GetIsChecked();
    // Checkbox changes only the local copy. The control itself is set later through the queue, so
    // its change handlers never run while widgets are being painted.
    if (ImGui::Checkbox(AControl.GetText().c_str(), &checked)) {
        TCheckBox* control = &AControl;
        FPendingEdits.emplace_back([control, checked] { control->SetIsChecked(checked); });
    }
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

void TImGuiCanvas::PaintComboBox(TComboBox& AControl, const TRectF& ARect) {
    if (ARect.Width() < 1) return;
    const std::vector<std::string>& items = AControl.GetItems();
    const int index = AControl.GetItemIndex();
    // An index outside the items, such as -1, shows an empty preview.
    const char* preview = index >= 0 && index < static_cast<int>(items.size()) ? items[index].c_str() : "";
    ImGui::SetCursorScreenPos(TopLeft(ARect));
    ImGui::SetNextItemWidth(ARect.Width());
    // The frame padding makes the closed combo as tall as the control, and the item width makes it
    // as wide.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, FramePaddingFor(ARect.Height())));
    const bool open = ImGui::BeginCombo("##combo", preview);
    ImGui::PopStyleVar();
    // The item list is built only while the drop-down is open.
    if (!open) return;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        ImGui::PushID(i);
        const bool selected = i == index;
        // Picking the item that is already selected queues nothing.
        if (ImGui::Selectable(items[i].c_str(), selected) && !selected) {
            TComboBox* control = &AControl;
            FPendingEdits.emplace_back([control, i] { control->SetItemIndex(i); });
        }
        if (selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void TImGuiCanvas::PaintTrackBar(TTrackBar& AControl, const TRectF& ARect) {
    if (ARect.Width() < 1 || ARect.Height() < 1) return;
    const float low = AControl.GetMin(), high = AControl.GetMax();
    float value = AControl.GetValue();
    ImGui::SetCursorScreenPos(TopLeft(ARect));
    bool changed;
    if (AControl.GetOrientation() == TOrientation::Horizontal) {
        ImGui::SetNextItemWidth(ARect.Width());
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(ImGui::GetStyle().FramePadding.x, FramePaddingFor(ARect.Height())));
        // The format %.4g shows at most four significant digits of the value.
        changed = ImGui::SliderFloat("##track", &value, low, high, "%.4g");
        ImGui::PopStyleVar();
    } else {
        // The vertical slider takes the control's whole rectangle, so it needs no padding.
        changed = ImGui::VSliderFloat("##track", {ARect.Width(), ARect.Height()}, &value, low, high, "%.4g");
    }
    if (!changed) return;
    // With a positive frequency the value snaps to the nearest step counted from Min and is then
    // clamped. With Min 0, Max 1 and step 0.25, a drag to 0.6 gives round(2.4) × 0.25 = 0.5.
    if (const float step = AControl.GetFrequency(); step > 0)
        value = std::clamp(low + std::round((value - low) / step) * step, low, high);
    // When snapping returns the current value, nothing is queued, so dragging within one step
    // raises no change.
    if (value == AControl.GetValue()) return;
    TTrackBar* control = &AControl;
    FPendingEdits.emplace_back([control, value] { control->SetValue(value); });
}

// The hue strip runs along its longer side, red to red.
void TImGuiCanvas::PaintColorPicker(TColorPicker& AControl, const TRectF& ARect) {
    if (ARect.Width() < 1 || ARect.Height() < 1) return;
    ImDrawList* list = ImGui::GetWindowDrawList();
    // A square control counts as vertical.
    const bool vertical = ARect.Height() >= ARect.Width();
    const float length = vertical ? ARect.Height() : ARect.Width();
    constexpr int segments = 6;
    // Each of the six segments blends between two hues one sixth apart, and hue 0 and hue 1 are
    // the ends of the strip. The corner colours run top to bottom for a vertical strip and left to
    // right for a horizontal one.
    for (int i = 0; i < segments; ++i) {
        const ImU32 from = StyledColor(HSLtoRGB(static_cast<float>(i) / segments, 1, 0.5f));
        const ImU32 to = StyledColor(HSLtoRGB(static_cast<float>(i + 1) / segments, 1, 0.5f));
        const float a = length * i / segments, b = length * (i + 1) / segments;
        if (vertical)
            list->AddRectFilledMultiColor({ARect.Left, ARect.Top + a}, {ARect.Right, ARect.Top + b}, from, from, to,
                                          to);
        else
            list->AddRectFilledMultiColor({ARect.Left + a, ARect.Top}, {ARect.Left + b, ARect.Bottom}, from, to, to,
                                          from);
    }
    // The marker is a 4-pixel dark box at the hue's position, floored to a whole pixel, with a
    // light centre line.
    const float at = std::floor(length * Clamp01(AControl.GetHue()));
    const ImU32 dark = StyledColor(0xFF000000), light = StyledColor(0xFFFFFFFF);
    if (vertical) {
        list->AddRect({ARect.Left, ARect.Top + at - 2}, {ARect.Right, ARect.Top + at + 2}, dark);
        list->AddLine({ARect.Left + 1, ARect.Top + at}, {ARect.Right - 1, ARect.Top + at}, light);
    } else {
        list->AddRect({ARect.Left + at - 2, ARect.Top}, {ARect.Left + at + 2, ARect.Bottom}, dark);
        list->AddLine({ARect.Left + at, ARect.Top + 1}, {ARect.Left + at, ARect.Bottom - 1}, light);
    }

    ImGui::SetCursorScreenPos(TopLeft(ARect));
    // An invisible button over the strip takes the press. While it is active, the hue follows the
    // pointer along the strip, clamped so that dragging past either end gives 0 or 1.
    ImGui::InvisibleButton("##hue", {ARect.Width(), ARect.Height()});
    if (!ImGui::IsItemActive()) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const float hue = Clamp01(vertical ? (mouse.y - ARect.Top) / length : (mouse.x - ARect.Left) / length);
    if (hue == AControl.GetHue()) return;
    TColorPicker* control = &AControl;
    FPendingEdits.emplace_back([control, hue] { control->SetHue(hue); });
}

// Saturation grows to the right, lightness upwards, for the quad's hue.
void TImGuiCanvas::PaintColorQuad(TColorQuad& AControl, const TRectF& ARect) {
    if (ARect.Width() < 1 || ARect.Height() < 1) return;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float hue = AControl.GetHue();
    constexpr int cells = 8;
    // The quad is an 8 by 8 grid of cells whose four corners get exact HSL colours, and ImGui's
    // linear blend fills in between. The top edge of row 0 has lightness 1 and the bottom edge of
    // the last row has lightness 0.
    const float cw = ARect.Width() / cells, ch = ARect.Height() / cells;
    for (int row = 0; row < cells; ++row) {
        const float lumTop = 1 - static_cast<float>(row) / cells, lumBottom = 1 - static_cast<float>(row + 1) / cells;
        for (int col = 0; col < cells; ++col) {
            const float satLeft = static_cast<float>(col) / cells, satRight = static_cast<float>(col + 1) / cells;
            list->AddRectFilledMultiColor(
                {ARect.Left + col * cw, ARect.Top + row * ch},
                {ARect.Left + (col + 1) * cw, ARect.Top + (row + 1) * ch}, StyledColor(HSLtoRGB(hue, satLeft, lumTop)),
                StyledColor(HSLtoRGB(hue, satRight, lumTop)), StyledColor(HSLtoRGB(hue, satRight, lumBottom)),
                StyledColor(HSLtoRGB(hue, satLeft, lumBottom)));
        }
    }
    // Saturation maps along x and lightness along y, inverted; lightness 0.25 in a 100-pixel-high
    // quad puts the marker 75 pixels below the top.
    const ImVec2 marker(ARect.Left + Clamp01(AControl.GetSat()) * ARect.Width(),
                        ARect.Top + (1 - Clamp01(AControl.GetLum())) * ARect.Height());
    list->AddCircle(marker, 4, StyledColor(0xFF000000));
    list->AddCircle(marker, 3, StyledColor(0xFFFFFFFF));

    ImGui::SetCursorScreenPos(TopLeft(ARect));
    ImGui::InvisibleButton("##shade", {ARect.Width(), ARect.Height()});
    if (!ImGui::IsItemActive()) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // This is the inverse of the marker mapping, clamped so that dragging outside the quad stops
    // at its edges.
    const float sat = Clamp01((mouse.x - ARect.Left) / ARect.Width());
    const float lum = Clamp01(1 - (mouse.y - ARect.Top) / ARect.Height());
    if (sat == AControl.GetSat() && lum == AControl.GetLum()) return;
    TColorQuad* control = &AControl;
    // One call, so the quad raises one change.
    FPendingEdits.emplace_back(
        [control, sat, lum] { control->SetHSLA(control->GetHue(), sat, lum, control->GetAlpha()); });
}

// The swatch: a checker board shows through a translucent colour.
void TImGuiCanvas::PaintColorBox(TColorBox& AControl, const TRectF& ARect) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const TAlphaColor color = AControl.GetColor();
    // The checker board is drawn only for a colour that is not fully opaque. It is a white base
    // with grey 4-pixel cells on alternate squares, each row shifted by one cell and cut at the
    // right and bottom edges.
    if ((color >> 24) != 0xFF) {
        constexpr float cell = 4;
        list->AddRectFilled(TopLeft(ARect), BottomRight(ARect), StyledColor(0xFFFFFFFF));
        for (float y = ARect.Top, row = 0; y < ARect.Bottom; y += cell, ++row)
            for (float x = ARect.Left + (static_cast<int>(row) % 2) * cell; x < ARect.Right; x += 2 * cell)
                list->AddRectFilled({x, y}, {std::min(x + cell, ARect.Right), std::min(y + cell, ARect.Bottom)},
                                    StyledColor(0xFFCCCCCC));
    }
    // The colour is painted over the whole swatch, and the border is drawn last on top.
    list->AddRectFilled(TopLeft(ARect), BottomRight(ARect), StyledColor(color));
    list->AddRect(TopLeft(ARect), BottomRight(ARect), StyledColor(0xFF808080));
}
