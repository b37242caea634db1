#include "framework/platform/headless_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/form.h"
#include "framework/standard_controls.h"
#include "platform_test_support.h"

namespace {

constexpr TAlphaColor Background = 0xFF203040;
constexpr TAlphaColor Red = 0xFFFF0000;

// A form with a filled block at the top left and a fog-panel-like group box with a check box below it.
class THeadlessHostTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetClientSize(160, 120);
        Form->SetFill(Background);
        Block = new TFillControl(Form.get(), Red);
        auto* block = Block;
        block->SetParent(Form.get());
        block->SetBounds(10, 5, 30, 20);
        Group = new TGroupBox(Form.get());
        Group->SetParent(Form.get());
        Group->SetBounds(20, 40, 130, 70);
        Group->SetText("Fog-Settings");
        Group->SetFontColor(0xFFFFFFFF);
        auto* check = Check = new TCheckBox(Form.get());
        check->SetParent(Group);
        check->SetBounds(10, 30, 110, 20);
        check->SetText("Fog enabled");
        check->SetFontColor(0xFFFFFFFF);
    }

    std::unique_ptr<TForm> Form;
    TFillControl* Block = nullptr;
    TGroupBox* Group = nullptr;
    TCheckBox* Check = nullptr;
};

TEST_F(THeadlessHostTest, ComposedPictureShowsFormControlsAndPanelTopDown) {
    THeadlessHost host(*Form);
    EXPECT_EQ(host.GetWidth(), 160);
    EXPECT_EQ(host.GetHeight(), 120);
    EXPECT_EQ(Form->GetFormCanvas(), &host.GetCanvas());
    host.PaintFrame();
    EXPECT_FALSE(Form->NeedsRepaint());

    TBitmap picture;
    host.CaptureToBitmap(picture);
    ASSERT_EQ(picture.GetWidth(), 160);
    ASSERT_EQ(picture.GetHeight(), 120);
    // The block sits at the top: a picture left bottom-up or with swapped channels fails here.
    for (auto [x, y] : {std::pair{10, 5}, {39, 5}, {10, 24}, {39, 24}, {25, 15}})
        EXPECT_EQ(PixelAt(picture, x, y), Red) << x << "," << y;
    for (auto [x, y] : {std::pair{9, 5}, {40, 5}, {10, 4}, {10, 25}, {10, 115}, {155, 2}})
        EXPECT_EQ(PixelAt(picture, x, y), Background) << x << "," << y;
    // The panel: its frame, shade, caption and check box all differ from the background; around it nothing does.
    const TRectF panel = Group->GetAbsoluteRect();
    const int panelPixels = static_cast<int>(panel.Width() * panel.Height());
    EXPECT_GT(CountPixelsOtherThan(picture, panel, Background), panelPixels / 2);
    EXPECT_EQ(CountPixelsOtherThan(picture, {0, 30, 20, 120}, Background), 0);
    EXPECT_EQ(CountPixelsOtherThan(picture, {151, 30, 160, 120}, Background), 0);
    // The caption is drawn in white-ish text somewhere along the panel's top edge.
    int bright = 0;
    for (int y = 40; y < 52; ++y)
        for (int x = 28; x < 110; ++x) bright += (PixelAt(picture, x, y) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_GT(bright, 20);

    // The PNG holds the same picture.
    const std::string file = ::testing::TempDir() + "/headless_host_frame.png";
    host.SaveFrame(file);
    TBitmap loaded;
    loaded.LoadFromFile(file);
    std::filesystem::remove(file);
    ASSERT_EQ(loaded.GetWidth(), 160);
    ASSERT_EQ(loaded.GetHeight(), 120);
    EXPECT_TRUE(std::equal(loaded.GetPixels().begin(), loaded.GetPixels().end(), picture.GetPixels().begin()));
}

TEST_F(THeadlessHostTest, PointerInputTheWidgetsWantStaysWithThem) {
    THeadlessHost host(*Form);
    std::vector<std::string> seen;
    auto record = [&seen](const char* AName) {
        return [&seen, AName](TObject*, TMouseButton, TShiftState, float, float) { seen.push_back(AName); };
    };
    Block->OnMouseDown = record("block down");
    Block->OnMouseUp = record("block up");
    Block->OnMouseMove = [&seen](TObject*, TShiftState, float, float) { seen.push_back("block move"); };
    Block->SetAutoCapture(true);
    Check->OnMouseDown = record("check down");
    Form->OnMouseDown = record("form down");
    Form->OnMouseWheel = [&seen](TObject*, TShiftState, int, bool&) { seen.push_back("form wheel"); };
    // The widgets judge the pointer where the last frame saw it.
    auto pointAt = [&host](TPointF APoint) {
        host.SetMouse(APoint, false);
        host.PaintFrame();
        host.PaintFrame();
    };
    const TPointF overCheck = Check->LocalToAbsolute({20, 10});

    pointAt({25, 15});
    EXPECT_FALSE(host.GetCanvas().WidgetsWantMouse());
    host.PointerButton(TMouseButton::mbLeft, true, {25, 15}, ssLeft);
    // The block holds the capture: its drag and release over the check box are still its own.
    pointAt(overCheck);
    EXPECT_TRUE(host.GetCanvas().WidgetsWantMouse());
    host.PointerMove(overCheck, ssLeft);
    host.PointerButton(TMouseButton::mbLeft, false, overCheck, 0);
    // Free again, a press and a wheel over the check box stay with the widgets.
    host.PointerButton(TMouseButton::mbLeft, true, overCheck, ssLeft);
    host.PointerWheel(120, overCheck, 0);
    host.PointerButton(TMouseButton::mbLeft, false, overCheck, 0);
    // The form's bare background is no widget.
    pointAt({5, 100});
    EXPECT_FALSE(host.GetCanvas().WidgetsWantMouse());
    host.PointerButton(TMouseButton::mbLeft, true, {5, 100}, ssLeft);
    host.PointerWheel(120, {5, 100}, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"block down", "block move", "block up", "form down", "form wheel"}));
}

TEST_F(THeadlessHostTest, CaptureBeforeAnyFramePaintsOne) {
    THeadlessHost host(*Form);
    TBitmap picture;
    host.CaptureToBitmap(picture);
    EXPECT_EQ(host.GetFrameCount(), 1);
    EXPECT_EQ(PixelAt(picture, 20, 10), Red);
}

TEST_F(THeadlessHostTest, LoopPaintsOnlyWhatTheFormAsksFor) {
    THeadlessHost host(*Form);
    std::vector<int> frames;
    host.OnFrame = [&](int AFrame) { frames.push_back(AFrame); };
    // Nothing invalidates after the first paint: the loop waits out its time instead of painting.
    EXPECT_EQ(host.RunFrames(5, 0.2), 1);

    // An application timer that invalidates drives the frames; the hook sees each one, numbered.
    const TTimerId timer = Application().AddTimer(2, [&] { Form->Invalidate(); });
    EXPECT_EQ(host.RunFrames(3), 3);
    Application().RemoveTimer(timer);
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(host.GetFrameCount(), 4);

    // Scripted changes made from the hook reach the next frame.
    host.OnFrame = [&](int) { Group->SetVisible(false); };
    Form->Invalidate();
    EXPECT_EQ(host.RunFrames(1), 1);
    EXPECT_TRUE(Form->NeedsRepaint());
    TBitmap picture;
    host.PaintFrame();
    host.CaptureToBitmap(picture);
    EXPECT_EQ(CountPixelsOtherThan(picture, Group->GetAbsoluteRect(), Background), 0);
}

TEST_F(THeadlessHostTest, ClosedOrDestroyedFormEndsTheLoop) {
    THeadlessHost host(*Form);
    Form->Close();
    EXPECT_TRUE(host.ShouldStop());
    EXPECT_EQ(host.RunFrames(3, 1), 0);

    Form->ResetClosed();
    EXPECT_FALSE(host.ShouldStop());
    Form.reset();
    EXPECT_EQ(host.GetForm(), nullptr);
    EXPECT_TRUE(host.ShouldStop());
    EXPECT_EQ(host.RunFrames(3, 1), 0);
    host.PaintFrame();  // nothing to paint, nothing reached
    EXPECT_EQ(host.GetFrameCount(), 0);
}

TEST_F(THeadlessHostTest, DetachingGivesTheFormItsCanvasBackAndAnotherHostCanServeIt) {
    {
        THeadlessHost first(*Form);
        first.PaintFrame();
        first.Detach();
        EXPECT_EQ(Form->GetFormCanvas(), nullptr);
    }
    THeadlessHost second(64, 48);
    second.Attach(*Form);
    EXPECT_EQ(Form->GetClientWidth(), 64);
    EXPECT_EQ(Form->GetClientHeight(), 48);
    TBitmap picture;
    second.CaptureToBitmap(picture);
    EXPECT_EQ(picture.GetWidth(), 64);
    EXPECT_EQ(PixelAt(picture, 20, 10), Red);
}

TEST_F(GLTest, HeadlessHostRefusesUnusableSizes) {
    const std::pair<int, int> sizes[] = {{0, 10}, {10, 0}, {-5, 5}, {TBitmap::MaxSize + 1, 1}};
    for (auto [w, h] : sizes) EXPECT_THROW(THeadlessHost(w, h), EArgumentOutOfRangeException) << w << "x" << h;
    TForm form(nullptr);
    for (float bad : {0.4f, TBitmap::MaxSize + 1.0f}) {
        form.SetBounds(0, 0, bad, 10);
        EXPECT_THROW(THeadlessHost{form}, EArgumentOutOfRangeException) << bad;
    }
    EXPECT_NE(TGLSharedContext::Get(), nullptr);
    THeadlessHost fine(8, 8);
    fine.Attach(form);
    EXPECT_NO_THROW(fine.PaintFrame());
}

}  // namespace
