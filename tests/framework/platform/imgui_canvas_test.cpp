/*
 * Tests the ImGui-backed canvas through a headless host. Clicks on check boxes, combo boxes, track
 * bars and colour controls must reach those controls through their setters, and change handlers
 * must run only after the frame has been painted. Bitmaps must be uploaded as textures only when
 * they change, and their textures must expire once they are no longer drawn. GL textures must be
 * shown the right way up, and drawing outside a host frame must be dropped. Each test builds a
 * fresh form and host on the GL test fixture and drives every interaction one frame at a time.
 */
#include "framework/platform/imgui_canvas.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "framework/bitmap.h"
#include "framework/form.h"
#include "framework/platform/headless_host.h"
#include "framework/standard_controls.h"
#include "platform_test_support.h"

namespace {

constexpr TAlphaColor Background = 0xFF101010;

// Each test gets a 240×200 form filled with a dark background, so any drawn pixel can be told
// apart from it.
class TCanvasTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetClientSize(240, 200);
        Form->SetFill(Background);
        Host = std::make_unique<THeadlessHost>(*Form);
        Host->PaintFrame();  // ImGui knows the windows from the first frame on
    }
    void TearDown() override {
        // The host goes before the form it was built on.
        Host.reset();
        Form.reset();
    }

    template <typename T>
    T* Add(float AX, float AY, float AWidth, float AHeight) {
        // The form is passed in as the owner, and SetParent makes it the visual parent.
        auto* control = new T(Form.get());
        control->SetParent(Form.get());
        control->SetBounds(AX, AY, AWidth, AHeight);
        return control;
    }

    // Moves there, presses and releases the left button, one frame each.
    void Click(TPointF AAt) {
        // A hover frame comes before the press, so the widget under the pointer is known when the
        // button goes down.
        for (bool down : {false, true, false}) {
            Host->SetMouse(AAt, down);
            Host->PaintFrame();
        }
    }

    std::unique_ptr<TBitmap> Capture() {
        auto picture = std::make_unique<TBitmap>();
        Host->CaptureToBitmap(*picture);
        return picture;
    }

    std::unique_ptr<TForm> Form;
    std::unique_ptr<THeadlessHost> Host;
};

TEST_F(TCanvasTest, WidgetEditsReachTheControlsThroughTheirSetters) {
    auto* check = Add<TCheckBox>(10, 10, 150, 20);
    check->SetText("Fog enabled");
    int checkChanges = 0;
    check->OnChange = [&](TObject*) { ++checkChanges; };
    // (18,20) lies inside the check box's rectangle from 10,10 to 160,30, near its left edge.
    Click({18, 20});
    EXPECT_TRUE(check->GetIsChecked());
    EXPECT_EQ(checkChanges, 1);
    // A second click toggles the box back and counts as a second change.
    Click({18, 20});
    EXPECT_FALSE(check->GetIsChecked());
    EXPECT_EQ(checkChanges, 2);

    auto* combo = Add<TComboBox>(10, 70, 120, 24);
    combo->SetItems({"Linear", "Exponential", "Exponential-2"});
    combo->SetItemIndex(0);
    int comboChanges = 0;
    combo->OnChange = [&](TObject*) { ++comboChanges; };
    Click({60, 82});   // opens the list under the box
    Click({30, 125});  // the second entry
    EXPECT_EQ(combo->GetItemIndex(), 1);
    // Picking entry 1 fires OnChange once. SetItemIndex(0) ran before a handler was attached, so
    // it is not counted.
    EXPECT_EQ(comboChanges, 1);
}

TEST_F(TCanvasTest, SliderSetsTheTrackBarValueAndHonoursItsStep) {
    auto* track = Add<TTrackBar>(10, 40, 200, 20);
    track->SetMax(0.5f);
    std::vector<float> seen;
    track->OnChange = [&](TObject*) { seen.push_back(track->GetValue()); };
    // x 160 on a 200-wide bar that starts at 10 is three quarters along, and 0.75 × 0.5 = 0.375,
    // close to 0.38.
    Click({160, 50});  // three quarters along
    ASSERT_FALSE(seen.empty());
    EXPECT_NEAR(track->GetValue(), 0.38f, 0.02f);
    // The handler saw the final value, so it ran after the value was set.
    EXPECT_EQ(seen.back(), track->GetValue());

    // With frequency 0.1, x 120 is 0.55 of the track. That gives 0.275, which snaps to the nearest
    // step, 0.3.
    track->SetFrequency(0.1f);
    Click({120, 50});
    EXPECT_NEAR(track->GetValue(), 0.3f, 1e-6f);
}

TEST_F(TCanvasTest, ColourControlsPickHueAndShadeAlongTheChain) {
    auto* picker = Add<TColorPicker>(200, 90, 20, 80);
    auto* quad = Add<TColorQuad>(100, 90, 80, 40);
    auto* box = Add<TColorBox>(100, 140, 40, 20);
    picker->SetColorQuad(quad);
    quad->SetColorBox(box);
    int quadChanges = 0;
    quad->OnChange = [&](TObject*) { ++quadChanges; };

    // On the quad at 100,90, 80 wide and 40 high, the point is 20 across and 10 down, which gives
    // saturation 0.25 and lightness 1 − 0.25 = 0.75.
    Click({120, 100});  // a quarter across, a quarter down
    EXPECT_NEAR(quad->GetSat(), 0.25f, 0.02f);
    EXPECT_NEAR(quad->GetLum(), 0.75f, 0.03f);
    EXPECT_EQ(quadChanges, 1);  // saturation and lightness arrive as one change
    // The quad passes its colour on to the box it was linked to.
    EXPECT_EQ(box->GetColor(), quad->GetColor());

    // On the strip at 200,90 the point is 40 of 80 down, which gives hue 0.5. The picker hands it
    // to the quad, and the quad hands its colour on to the box.
    Click({210, 130});  // half way down the strip
    EXPECT_NEAR(picker->GetHue(), 0.5f, 0.02f);
    EXPECT_NEAR(quad->GetHue(), 0.5f, 0.02f);
    EXPECT_EQ(box->GetColor(), quad->GetColor());

    // The swatch shows the box's colour.
    box->SetColor(0xFF00FF00);
    Host->PaintFrame();
    // (120,150) lies inside the box at 100,140, which is 40×20.
    EXPECT_EQ(PixelAt(*Capture(), 120, 150), 0xFF00FF00u);
}

// Change handlers run after the paint, so one may free a control that is still to be painted in the same frame.
TEST_F(TCanvasTest, HandlersRunAfterPaintingAndTheirFailuresSurface) {
    auto* check = Add<TCheckBox>(10, 10, 150, 20);
    auto* track = Add<TTrackBar>(10, 40, 200, 20);
    // The track bar is still painted in the frame of the click, so freeing it here works only
    // because handlers run after painting. The form is then left with only the check box.
    check->OnChange = [&](TObject*) { delete track; };
    Click({18, 20});
    EXPECT_TRUE(check->GetIsChecked());
    EXPECT_EQ(Form->GetChildrenCount(), 1);
    EXPECT_NO_THROW(Host->PaintFrame());

    // The button is pressed in one frame and released in the next, and the handler throws in the
    // release frame.
    check->OnChange = [](TObject*) { throw std::runtime_error("handler failed"); };
    Host->SetMouse({18, 20}, true);
    Host->PaintFrame();
    Host->SetMouse({18, 20}, false);
    const int frames = Host->GetFrameCount();
    EXPECT_THROW(Host->PaintFrame(), std::runtime_error);
    EXPECT_EQ(Host->GetFrameCount(), frames + 1);  // the frame was still drawn and shown
    // The box was checked before this click, so the toggle had already happened when the handler
    // threw.
    EXPECT_FALSE(check->GetIsChecked());
    // The failure leaves no frame half open, so the next frame paints normally.
    EXPECT_NO_THROW(Host->PaintFrame());
}

// Draws one bitmap over its whole rectangle with nearest sampling.
class TBitmapControl : public TControl {
public:
    TBitmapControl(TComponent* AOwner, TBitmap& ABitmap) : TControl(AOwner), FBitmap(ABitmap) {}
    void Paint(TCanvas& ACanvas) override {
        // The source rectangle spans the whole bitmap, so a 2×2 bitmap stretched to 40×40 shows
        // sharp halves of 20 pixels.
        ACanvas.DrawBitmap(FBitmap, {0, 0, float(FBitmap.GetWidth()), float(FBitmap.GetHeight())}, GetLocalRect(), 1,
                           true);
    }

private:
    TBitmap& FBitmap;
};

// Writes the top half in one colour and the bottom half in another through a write mapping, which
// Unmap ends.
void Paint(TBitmap& ABitmap, TAlphaColor ATop, TAlphaColor ABottom) {
    TBitmapData data;
    ASSERT_TRUE(ABitmap.Map(TMapAccess::Write, data));
    for (int y = 0; y < data.Height; ++y)
        for (int x = 0; x < data.Width; ++x) data.SetPixel(x, y, y < data.Height / 2 ? ATop : ABottom);
    ABitmap.Unmap(data);
}

TEST_F(TCanvasTest, BitmapsAreUploadedOnlyWhenTheyChange) {
    TBitmap bitmap(2, 2);
    Paint(bitmap, 0xFFFF0000, 0xFF00FF00);
    auto* control = new TBitmapControl(Form.get(), bitmap);
    control->SetParent(Form.get());
    control->SetBounds(0, 0, 40, 40);
    TImGuiCanvas& canvas = Host->GetCanvas();
    // Upload counts are compared against this starting value.
    const uint64_t before = canvas.GetUploadCount();

    Host->PaintFrame();
    const auto picture = Capture();
    // The top row in red at y 5 shows that the bitmap is not drawn flipped.
    EXPECT_EQ(PixelAt(*picture, 10, 5), 0xFFFF0000u);  // the bitmap's top row at the top
    EXPECT_EQ(PixelAt(*picture, 10, 30), 0xFF00FF00u);
    Host->PaintFrame();
    Host->PaintFrame();
    // Two more frames with an unchanged bitmap reuse the cached texture, so there is still only
    // one upload.
    EXPECT_EQ(canvas.GetUploadCount(), before + 1);
    EXPECT_EQ(canvas.GetCachedTextureCount(), 1);

    Paint(bitmap, 0xFF0000FF, 0xFFFFFF00);
    Host->PaintFrame();
    // New pixel content makes the next frame upload again.
    EXPECT_EQ(canvas.GetUploadCount(), before + 2);
    EXPECT_EQ(PixelAt(*Capture(), 10, 5), 0xFF0000FFu);

    // While mapped for writing the last upload stays on screen.
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Write, data));
    data.SetPixel(0, 0, 0xFFFFFFFF);
    Host->PaintFrame();
    EXPECT_EQ(canvas.GetUploadCount(), before + 2);
    EXPECT_EQ(PixelAt(*Capture(), 5, 5), 0xFF0000FFu);
    bitmap.Unmap(data);

    bitmap.SetSize(4, 4);
    Paint(bitmap, 0xFFFFFFFF, 0xFF000000);
    Host->PaintFrame();
    // The resize to 4×4 causes a new upload but keeps a single cache entry.
    EXPECT_EQ(canvas.GetUploadCount(), before + 3);
    EXPECT_EQ(PixelAt(*Capture(), 10, 5), 0xFFFFFFFFu);
    EXPECT_EQ(canvas.GetCachedTextureCount(), 1);

    // A bitmap nobody draws any more gives its texture back.
    control->SetVisible(false);
    // TextureExpiryFrames + 1 frames without the bitmap being drawn drop its cached texture.
    for (uint64_t i = 0; i <= TImGuiCanvas::TextureExpiryFrames; ++i) Host->PaintFrame();
    EXPECT_EQ(canvas.GetCachedTextureCount(), 0);
    control->SetVisible(true);
    Host->PaintFrame();
    EXPECT_EQ(canvas.GetCachedTextureCount(), 1);
    // ForgetBitmap drops the texture at once, without waiting for it to expire.
    canvas.ForgetBitmap(bitmap);
    EXPECT_EQ(canvas.GetCachedTextureCount(), 0);
}

// Draws a GL texture without going through a bitmap.
class TTextureControl : public TControl {
public:
    TTextureControl(TComponent* AOwner, GLuint ATexture, bool ABottomUp)
        : TControl(AOwner), FTexture(ATexture), FBottomUp(ABottomUp) {}
    void Paint(TCanvas& ACanvas) override {
        // The source rectangle spans the whole 1×2 texture, and FBottomUp tells the canvas whether
        // row 0 is the bottom row.
        static_cast<TImGuiCanvas&>(ACanvas).DrawTexture(FTexture, 1, 2, {0, 0, 1, 2}, GetLocalRect(), 1, FBottomUp);
    }

private:
    GLuint FTexture;
    bool FBottomUp;
};

TEST_F(TCanvasTest, TexturesAreDrawnTheRightWayUp) {
    // GL's first row is the bottom one, as in a frame buffer's colour texture.
    const uint32_t rows[2] = {0xFF0000FF, 0xFFFFFF00};  // bottom blue, top yellow
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL_BGRA with GL_UNSIGNED_INT_8_8_8_8_REV reads each uint32 as 0xAARRGGBB, the layout of the
    // colours used here, so rows[0] is blue and rows[1] is yellow.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 2, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows);

    struct TCase {
        bool BottomUp;
        TAlphaColor Top, Bottom;
    };
    // When marked bottom-up, row 0 (blue) shows at the bottom; when not marked, it shows at the
    // top.
    for (const TCase& c : {TCase{true, 0xFFFFFF00, 0xFF0000FF}, TCase{false, 0xFF0000FF, 0xFFFFFF00}}) {
        auto* control = new TTextureControl(Form.get(), texture, c.BottomUp);
        control->SetParent(Form.get());
        control->SetBounds(0, 0, 20, 40);
        Host->PaintFrame();
        const auto picture = Capture();
        EXPECT_EQ(PixelAt(*picture, 10, 5), c.Top) << c.BottomUp;
        EXPECT_EQ(PixelAt(*picture, 10, 35), c.Bottom) << c.BottomUp;
        // Each case removes its control, so the next case draws on a clear form.
        delete control;
    }
    glDeleteTextures(1, &texture);
}

// A frame timer paints into the canvas outside the host's frame: nothing may reach ImGui then.
TEST_F(TCanvasTest, DrawingOutsideAFrameIsDropped) {
    auto* check = Add<TCheckBox>(10, 10, 150, 20);
    TBitmap bitmap(2, 2);
    TImGuiCanvas& canvas = Host->GetCanvas();
    // BeginScene still succeeds here, and every draw that follows must be dropped rather than
    // handed to ImGui.
    ASSERT_TRUE(canvas.BeginScene());
    canvas.Clear(0xFFFF0000);
    canvas.FillRect({0, 0, 240, 200}, 1, 0xFFFF0000);
    canvas.FillText({0, 0, 100, 20}, "text", 0xFFFF0000);
    canvas.DrawBitmap(bitmap, {0, 0, 2, 2}, {0, 0, 20, 20}, 1);
    canvas.PaintStyledControl(*check);
    canvas.EndScene();
    // The dropped bitmap draw uploaded nothing.
    EXPECT_EQ(canvas.GetCachedTextureCount(), 0);
    Host->PaintFrame();
    // The host's next frame shows the background where the red fill would have been.
    EXPECT_EQ(PixelAt(*Capture(), 200, 150), Background);
}

}  // namespace
