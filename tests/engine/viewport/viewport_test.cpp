/*
 * Exercises the viewport component through a fixture that builds a 640x480 form holding one
 * viewport and painting into a recording canvas, so tests read what was drawn from the recorded
 * commands. A headless GL context is made current once for the suite, and OpenGL classes are
 * registered around each test. The tests cover constructor defaults, setter clamping and the frame
 * step derived from the rate and the display refresh rate. They also cover fog storage, camera and
 * light registration, painting, timer-driven, manual and locked rendering, the diagnostics
 * overlay, and camera updates in the update bracket.
 */
#include "engine/viewport/viewport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "engine/context/context.h"
#include "engine/context/opengl_registration.h"
#include "engine/scene/camera.h"
#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/canvas.h"
#include "framework/exceptions.h"
#include "framework/form.h"
#include "framework/gl/gl_context.h"
#include "framework/log.h"
#include "framework/ui_loop.h"

namespace {

// A form with one viewport filling it; the form owns the viewport, which renders through the headless GL context.
struct ViewportFixture : ::testing::Test {
    // Runs once per suite, so every test shares this context; it is current before any test builds
    // a viewport.
    static void SetUpTestSuite() { TGLSharedContext::InitHeadless().MakeCurrent(); }
    void SetUp() override {
        RegisterAllOpenGLClasses();
        // Touches the application object before any form exists; the returned reference is not
        // used.
        Application();
        form = std::make_unique<TForm>(nullptr);
        form->SetClientSize(640, 480);
        // The fixture never deletes this pointer; form.reset() in TearDown destroys it, so it must
        // not be used after that.
        viewport = new TQuillonViewport(form.get());
        // Routes the form's painting into the recording canvas that Count and the tests inspect.
        form->SetCanvas(&canvas);
    }
    void TearDown() override {
        // The form, and the viewport with it, is destroyed while the OpenGL classes are still
        // registered.
        form.reset();
        UnregisterAllOpenGLClasses();
    }

    size_t Count(TCanvasCommand::TKind AKind) const {
        size_t n = 0;
        // The comparison adds 0 or 1 per command, so n ends as the number of commands of that
        // kind.
        for (const auto& command : canvas.Commands) n += command.Kind == AKind;
        return n;
    }

    TRecordingCanvas canvas;
    std::unique_ptr<TForm> form;
    TQuillonViewport* viewport = nullptr;
};

// Counts the calls of its update hook.
class TCountingCamera : public TQuillonCamera {
public:
    using TQuillonCamera::TQuillonCamera;
    // Public so a test can reset it before each case and read it afterwards.
    int Updates = 0;
    void Update() override { ++Updates; }
};

// Value the installed query hands to the viewport; a test sets it before each
// UpdateDisplayRefreshRate call.
int FixedRefreshRate = 0;
int QueryFixedRefreshRate() {
    return FixedRefreshRate;
}

}  // namespace

// Reaching FAIL means the constructor returned; the catch checks the exact message.
TEST(ViewportCreate, WithoutOwnerRaises) {
    try {
        TQuillonViewport viewport(nullptr);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "owner component not set");
    }
}

TEST_F(ViewportFixture, ConstructorDefaults) {
    const TQuillonViewport& v = *viewport;
    EXPECT_EQ(v.GetRendererType(), TRendererType::ForwardRenderer);
    EXPECT_TRUE(v.GetUseFixedFrameRate());
    EXPECT_EQ(v.GetFixedFrameRate(), 60);
    EXPECT_EQ(v.GetFrameRateStep(), 16);
    EXPECT_FALSE(v.GetFrameTimer()->GetActive()) << "the frame timer waits for the first paint";
    // 16 is 1000/60 in integer milliseconds, the same value as the frame step.
    EXPECT_EQ(v.GetFrameTimer()->GetInterval(), 16);
    EXPECT_FLOAT_EQ(v.GetNearPlane(), 0.1f);
    EXPECT_FLOAT_EQ(v.GetFarPlane(), 10000.0f);
    EXPECT_EQ(v.GetFogSettings(), TQuillonFogSettings::Create(false, FOG_MODE_LINEAR, 0.001f, 100, 500));
    EXPECT_EQ(v.GetFogColor(), 0xFF000000u);
    EXPECT_FLOAT_EQ(v.GetTranslucentSaturation(), 1.5f);
    EXPECT_EQ(v.GetFXAA(), 1);
    EXPECT_FLOAT_EQ(v.GetShadowStrength(), 0.4f);
    EXPECT_EQ(v.GetColor(), 0xFF000000u);
    EXPECT_EQ(v.GetAlign(), TAlignLayout::Client);
    EXPECT_EQ(v.GetParent(), form.get());
    EXPECT_FLOAT_EQ(v.GetWidth(), 640);
}

// The expected values show the upper bounds 15 (emissive blur), 8 (FXAA), 10 (shadow strength) and
// 5 (illumination softness), and lower bounds of 0 for FXAA and reflection strength.
TEST_F(ViewportFixture, SettersClampToTheirRanges) {
    viewport->SetEmissiveBlur(20);
    EXPECT_EQ(viewport->GetEmissiveBlur(), 15);
    viewport->SetFXAA(-1);
    EXPECT_EQ(viewport->GetFXAA(), 0);
    viewport->SetFXAA(9);
    EXPECT_EQ(viewport->GetFXAA(), 8);
    viewport->SetShadowStrength(12);
    EXPECT_FLOAT_EQ(viewport->GetShadowStrength(), 10);
    viewport->SetReflectionStrength(-3);
    EXPECT_FLOAT_EQ(viewport->GetReflectionStrength(), 0);
    viewport->SetGlobalIllumSoftness(7);
    EXPECT_FLOAT_EQ(viewport->GetGlobalIllumSoftness(), 5);
    viewport->SetGlobalIllumDetail(42);
    EXPECT_EQ(viewport->GetGlobalIllumDetail(), 42) << "stored unclamped";
}

TEST_F(ViewportFixture, FrameStepFollowsRateAndVSync) {
    struct Case {
        int Rate;
        bool VSync;
        int RefreshRate;
        int Step;
    };
    // The steps are the longer of 1000/rate and 1000/refresh: at 50 Hz with VSync, 1000/50 = 20
    // beats 16, while at 75 Hz 1000/75 = 13 loses to 16. A refresh of 0 or VSync off leaves
    // 1000/rate, and 30 gives 33.
    const Case cases[] = {
        {60, false, 0, 16}, {30, false, 0, 33}, {60, true, 50, 20},
        {60, true, 0, 16},  {60, true, 75, 16}, {0, false, 0, 1000},  // a rate below 1 is taken as 1
    };
    // The query is global, so it is cleared after the loop to keep it from later tests.
    SetDisplayRefreshRateQuery(QueryFixedRefreshRate);
    for (const Case& c : cases) {
        FixedRefreshRate = c.RefreshRate;
        // Refresh rate and VSync are set before the rate, so the step computed by
        // SetFixedFrameRate sees both.
        viewport->UpdateDisplayRefreshRate();
        viewport->SetVSync(c.VSync);
        viewport->SetFixedFrameRate(c.Rate);
        EXPECT_EQ(viewport->GetFrameRateStep(), c.Step) << "rate " << c.Rate << " refresh " << c.RefreshRate;
        EXPECT_EQ(viewport->GetFrameTimer()->GetInterval(), c.Step);
    }
    SetDisplayRefreshRateQuery(nullptr);
}

TEST_F(ViewportFixture, FogValuesAreStoredAsGiven) {
    // Alpha sits in the top byte: 0x80 is 128/255 = 0.50196, and red 0xFF gives 1.
    viewport->SetFogColor(0x80FF0000);
    const TAlphaColorF color = viewport->GetFogColorF();
    EXPECT_FLOAT_EQ(color.R, 1);
    EXPECT_FLOAT_EQ(color.G, 0);
    EXPECT_FLOAT_EQ(color.B, 0);
    EXPECT_NEAR(color.A, 0.50196f, 1e-5);
    EXPECT_EQ(viewport->GetFogColor(), 0x80FF0000u);

    viewport->SetFogStart(0);
    viewport->SetFogEnd(5000);
    viewport->SetFogMode(0);
    viewport->SetFogDensity(-1);
    EXPECT_EQ(viewport->GetFogStart(), 0) << "no clamping in the viewport";
    EXPECT_EQ(viewport->GetFogEnd(), 5000);
    EXPECT_EQ(viewport->GetFogMode(), 0);
    EXPECT_EQ(viewport->GetFogDensity(), -1);
}

TEST_F(ViewportFixture, SkyFogValuesAreStoredAsGivenAndReachTheRecord) {
    EXPECT_EQ(viewport->GetFogSettings(), TQuillonFogSettings::Create(false, FOG_MODE_LINEAR, 0.001f, 100, 500))
        << "every sky-fog setting off by default";
    // NaN never equals itself, so its case checks with std::isnan.
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Each case pairs a setter with a read-back, several through GetFogSettings, to show the value
    // reaches the record unchanged.
    const struct {
        const char* Name;
        std::function<void()> Set;
        std::function<bool()> Stored;
    } kCases[] = {
        {"from sky", [&] { viewport->SetFogFromSky(true); }, [&] { return viewport->GetFogSettings().FogFromSky; }},
        {"sun colour",
         [&] {
             viewport->SetFogSunColor({2, -1, 0.5f, 0.25f});
         },
         [&] {
             return viewport->GetFogSunColor() == TAlphaColorF{2, -1, 0.5f, 0.25f};
         }},
        {"sun exponent", [&] { viewport->SetFogSunExponent(-4); }, [&] { return viewport->GetFogSunExponent() == -4; }},
        {"height", [&] { viewport->SetFogHeight(true); }, [&] { return viewport->GetFogSettings().FogHeight; }},
        {"level", [&] { viewport->SetFogHeightLevel(-7); },
         [&] { return viewport->GetFogSettings().FogHeightLevel == -7; }},
        {"density", [&] { viewport->SetFogHeightDensity(-0.5f); },
         [&] { return viewport->GetFogHeightDensity() == -0.5f; }},
        {"falloff", [&] { viewport->SetFogHeightFalloff(kNaN); },
         [&] { return std::isnan(viewport->GetFogSettings().FogHeightFalloff); }},
        {"max opacity", [&] { viewport->SetFogMaxOpacity(3); }, [&] { return viewport->GetFogMaxOpacity() == 3; }},
    };
    // The setters accumulate, so the checks after the loop see every value set in it.
    for (const auto& c : kCases) {
        c.Set();
        EXPECT_TRUE(c.Stored()) << c.Name << ": no clamping in the viewport";
    }
    // The individual getters agree with the record once all cases have run.
    EXPECT_TRUE(viewport->GetFogFromSky() && viewport->GetFogHeight());
    EXPECT_EQ(viewport->GetFogHeightLevel(), -7);
    EXPECT_TRUE(std::isnan(viewport->GetFogHeightFalloff()));
}

TEST_F(ViewportFixture, IllegalResizeIsLoggedAndIgnored) {
    TLogCapture log;
    // Alignment is cleared before the zero size is requested; the test expects the logged error,
    // and any exception would fail it.
    viewport->SetAlign(TAlignLayout::None);
    viewport->SetSize(0, 0);
    EXPECT_TRUE(log.Contains("ERROR: Illegal viewport resize(0, 0)"));
}

TEST_F(ViewportFixture, CurrentCameraFallsBackToTheDesignCamera) {
    auto* camera = new TCamera(form.get());
    camera->SetParent(viewport);
    viewport->SetCamera(camera);
    EXPECT_EQ(viewport->GetCurrentCamera(), viewport->GetDesignCamera())
        << "UsingDesignCamera defaults to true and wins over Camera";

    viewport->SetUsingDesignCamera(false);
    EXPECT_EQ(viewport->GetCurrentCamera(), camera);

    // Deleting the camera clears the viewport's reference to it, so the current camera falls back.
    delete camera;
    EXPECT_EQ(viewport->GetCamera(), nullptr);
    EXPECT_EQ(viewport->GetCurrentCamera(), viewport->GetDesignCamera());
}

TEST_F(ViewportFixture, LightsRegisterThroughTheViewportInterface) {
    auto* light = new TLight(form.get());
    // Parenting the light to the viewport registers it; deleting it unregisters it, after which
    // index 0 is out of range.
    light->SetParent(viewport);
    ASSERT_EQ(viewport->GetLightCount(), 1);
    EXPECT_EQ(viewport->GetLight(0), light);
    delete light;
    EXPECT_EQ(viewport->GetLightCount(), 0);
    EXPECT_THROW(viewport->GetLight(0), EArgumentOutOfRangeException);
}

TEST_F(ViewportFixture, FirstPaintStartsTheFrameTimer) {
    // The first paint only draws the frame bitmap and arms the timer; no frame is rendered yet.
    viewport->Paint(canvas);
    EXPECT_TRUE(viewport->GetFrameTimer()->GetActive());
    EXPECT_EQ(Count(TCanvasCommand::TKind::DrawBitmap), 1u) << "the frame bitmap, drawn without rendering";
    EXPECT_EQ(viewport->GetRenderedFrames(), 0);

    // Turning the fixed frame rate off stops the timer again.
    viewport->SetUseFixedFrameRate(false);
    EXPECT_FALSE(viewport->GetFrameTimer()->GetActive());
}

TEST_F(ViewportFixture, TimerTicksRenderFramesOnTheUIThread) {
    form->SetClientSize(64, 48);  // small frames: the pace is the timer's, not the renderer's
    viewport->SetUseFixedFrameRate(true);
    // Serves the UI loop for 1.3 seconds, so timer ticks render on this thread.
    PumpFor(1.3);
    EXPECT_GT(viewport->GetRenderedFrames(), 20);
    EXPECT_GT(viewport->GetFPS(), 20.0) << "the frame timer's measured rate";
    EXPECT_LE(viewport->GetFPS(), 63.0) << "a 16 ms step gives at most 62.5 frames per second";
    EXPECT_TRUE(form->NeedsRepaint()) << "a rendered frame asks for a repaint";
}

TEST_F(ViewportFixture, ManualRenderingDrawsOnlyOnRequest) {
    viewport->SetUseFixedFrameRate(false);
    viewport->SetManualRendering(true);
    // With manual rendering on, a paint records no command at all.
    viewport->Paint(canvas);
    EXPECT_TRUE(canvas.Commands.empty());
    EXPECT_EQ(viewport->GetRenderedFrames(), 0);

    // One manual render gives one frame and one bitmap draw, and leaves the canvas outside any
    // scene.
    viewport->RenderManual();
    EXPECT_EQ(viewport->GetRenderedFrames(), 1);
    EXPECT_EQ(Count(TCanvasCommand::TKind::DrawBitmap), 1u);
    EXPECT_FALSE(canvas.IsInScene());
}

TEST_F(ViewportFixture, LockRenderingSkipsFrames) {
    viewport->SetUseFixedFrameRate(false);
    viewport->SetLockRendering(true);
    // Unlike the first-paint case, a locked paint does not even draw the frame bitmap.
    viewport->Paint(canvas);
    EXPECT_EQ(viewport->GetRenderedFrames(), 0);
    EXPECT_TRUE(canvas.Commands.empty());
}

TEST_F(ViewportFixture, DiagnosticsDrawTheirTextBlock) {
    viewport->SetUseFixedFrameRate(false);
    viewport->SetDiagnosticsActive(true);
    viewport->Paint(canvas);
    ASSERT_EQ(Count(TCanvasCommand::TKind::FillText), 1u);
    const TCanvasCommand& text = canvas.Commands.back();
    // Yellow text, placed 16 from the left with its bottom at 432, which is 48 above the 480-pixel
    // form height.
    EXPECT_EQ(text.Color, 0xFFFFFF00u);
    EXPECT_EQ(text.Rect.Left, 16);
    EXPECT_EQ(text.Rect.Bottom, 432);
    size_t lines = 1;
    // Lines are counted by CRLF separators starting from 1, and each search resumes past the
    // two-character pair; 25 separators make 26 lines.
    for (size_t at = text.Text.find("\r\n"); at != std::string::npos; at = text.Text.find("\r\n", at + 2)) ++lines;
    EXPECT_EQ(lines, 26u);
    // The static draw counter read after the paint must match the number printed in the block.
    EXPECT_NE(text.Text.find("DrawCalls: " + std::to_string(TQuillonContext::DrawCalls) + "\r\n"), std::string::npos)
        << "the frame's draws";
    EXPECT_NE(text.Text.find(std::string(39, '-')), std::string::npos);
}

TEST_F(ViewportFixture, ClosingTheUpdateBracketUpdatesAMovedSceneCamera) {
    auto* camera = CreateComponent<TCountingCamera>(form.get());
    camera->SetParent(viewport);
    viewport->SetCamera(camera);
    // A first bracket gives any update that the parenting and SetCamera asked for, so the cases
    // start clean.
    viewport->BeginUpdate();
    viewport->EndUpdate();  // gives whatever its placement asked for

    struct TCase {
        const char* What;
        bool Move;
        bool Invalidating;
        int Updates;
    };
    // Each change asks for one update, given when the bracket closes with EndUpdate.
    const TCase cases[] = {{"nothing changed", false, true, 0},
                           {"moved", true, true, 1},
                           {"moved, closed without the invalidation", true, false, 0},
                           {"that move, on the next close", false, true, 1}};
    // z is lowered before each move, so each move is a real change of position: -1, then -2.
    float z = 0;
    for (const TCase& c : cases) {
        // Reset per case, so each case counts only the updates of its own bracket.
        camera->Updates = 0;
        viewport->BeginUpdate();
        if (c.Move) camera->SetPosition({0, 0, z -= 1});
        // A move closed by EndUpdateWithoutInvalidate gives no update; it stays pending until the
        // next EndUpdate, which delivers it.
        if (c.Invalidating)
            viewport->EndUpdate();
        else
            viewport->EndUpdateWithoutInvalidate();
        EXPECT_EQ(camera->Updates, c.Updates) << c.What;
    }

    // A plain framework camera has no update to give.
    viewport->SetCamera(CreateComponent<TCamera>(form.get()));
    viewport->BeginUpdate();
    EXPECT_NO_THROW(viewport->EndUpdate());
}
