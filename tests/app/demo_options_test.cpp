#include <gtest/gtest.h>

#include <cmath>

#include "app/demo_run.h"
#include "app/floor_texture.h"
#include "app/form2.h"
#include "framework/application.h"
#include "framework/bitmap.h"
#include "support/form2_fixture.h"

namespace {

TDemoOptions Parse(std::vector<std::string> AArgs) {
    return ParseDemoOptions(AArgs);
}

std::string ErrorOf(std::vector<std::string> AArgs) {
    try {
        Parse(AArgs);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(DemoOptions, PanelSettingsParse) {
    const TDemoOptions o = Parse({"--fog", "exp2", "--fog-start", "1", "--fog-end", "500", "--fog-density", "0.04",
                                  "--fog-color", "c0D0e0", "--angle", "-12.5", "--diagnostics"});
    EXPECT_EQ(o.Panel.FogMode, 2);
    EXPECT_EQ(o.Panel.FogStart, 1.0f);
    EXPECT_EQ(o.Panel.FogEnd, 500.0f);
    EXPECT_EQ(o.Panel.FogDensity, 0.04f);
    EXPECT_EQ(o.Panel.FogColor, 0xFFC0D0E0u);
    EXPECT_EQ(o.Angle, -12.5f);
    EXPECT_TRUE(o.Diagnostics);
    EXPECT_TRUE(o.Panel.Any());
    EXPECT_FALSE(Parse({"--frames", "5"}).Panel.Any());
}

TEST(DemoOptions, BadValuesNameTheOptionAndItsRange) {
    const struct {
        std::vector<std::string> Args;
        const char* Message;
    } cases[] = {
        {{"--fog-start", "0.5"}, "--fog-start needs a number from 1 to 100, not '0.5'"},
        {{"--fog-start", "101"}, "--fog-start needs a number from 1 to 100, not '101'"},
        {{"--fog-end", "9"}, "--fog-end needs a number from 10 to 500, not '9'"},
        {{"--fog-end", "50m"}, "--fog-end needs a number from 10 to 500, not '50m'"},
        {{"--fog-density", "nan"}, "--fog-density needs a number from 0 to 0.5, not 'nan'"},
        {{"--fog-density", "-0.1"}, "--fog-density needs a number from 0 to 0.5, not '-0.1'"},
        {{"--fog", "on"}, "--fog needs one of off, linear, exp, exp2, not 'on'"},
        {{"--fog-color", "FFF"}, "--fog-color needs a colour as six hex digits RRGGBB, not 'FFF'"},
        {{"--fog-color", "GG0000"}, "--fog-color needs a colour as six hex digits RRGGBB, not 'GG0000'"},
        {{"--angle", "inf"}, "--angle needs an angle in degrees, not 'inf'"},
        {{"--angle"}, "--angle needs a value"},
        {{"--seconds", "inf"}, "--seconds needs a number above 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.Args), c.Message);
}

using DemoPanelFixture = Form2Test;

TEST_F(DemoPanelFixture, OptionsSetThePanelAndTheViewport) {
    TDemoOptions options = Parse({"--fog", "exp", "--fog-start", "20", "--fog-end", "50", "--fog-density", "0.04",
                                  "--fog-color", "C0D0E0", "--angle", "30"});
    PrepareForm(*form, options);
    EXPECT_TRUE(form->CheckBox1->GetIsChecked());
    EXPECT_EQ(form->ComboBox1->GetItemIndex(), 1);
    EXPECT_EQ(form->ColorBox1->GetColor(), 0xFFC0D0E0u) << "the swatch holds exactly the given colour";
    EXPECT_FALSE(form->Timer1->GetEnabled()) << "a held pivot does not turn";
    EXPECT_EQ(form->Dummy1->GetRotationAngle().GetY(), 30);

    const TQuillonFogSettings& fog = form->QuillonViewport1->GetFogSettings();
    EXPECT_TRUE(fog.Enabled);
    EXPECT_EQ(fog.Mode, FOG_MODE_EXP);
    EXPECT_EQ(fog.FogStart, 20);
    EXPECT_EQ(fog.FogEnd, 50);
    EXPECT_EQ(fog.Density, 0.04f);
    EXPECT_EQ(fog.Color.ToAlphaColor(), 0xFFC0D0E0u);
    EXPECT_EQ(DescribeFog(fog), "fog exp start 20 end 50 density 0.04 colour C0D0E0");
    EXPECT_EQ(form->FogPlot1->GetFog().Mode, FOG_MODE_EXP) << "the plot follows the panel";

    PrepareForm(*form, Parse({"--fog", "off"}));
    EXPECT_FALSE(form->QuillonViewport1->GetFog());
    EXPECT_EQ(DescribeFog(form->QuillonViewport1->GetFogSettings()), "fog off");
}

TEST_F(DemoPanelFixture, EveryOpaqueColourReachesTheSwatchExactly) {
    // The colour chain goes through hue, saturation and lightness; a sample of the cube must come back unchanged.
    for (uint32_t r = 0; r < 256; r += 15)
        for (uint32_t g = 0; g < 256; g += 17)
            for (uint32_t b = 0; b < 256; b += 51) {
                const uint32_t color = 0xFF000000u | r << 16 | g << 8 | b;
                form->ColorPicker1->SetColor(color);
                ASSERT_EQ(form->ColorBox1->GetColor(), color);
            }
}

TEST(FogPlot, AmountFollowsTheFragmentProgramsFormulas) {
    auto fog = [](bool AEnabled, uint8_t AMode, float AStart, float AEnd, float ADensity) {
        TQuillonFogSettings f;
        f.Enabled = AEnabled;
        f.Mode = AMode;
        f.FogStart = AStart;
        f.FogEnd = AEnd;
        f.Density = ADensity;
        return f;
    };
    const struct {
        TQuillonFogSettings Fog;
        float Distance;
        float Amount;
    } cases[] = {
        {fog(false, FOG_MODE_LINEAR, 5, 50, 0), 100, 0},
        {fog(true, FOG_MODE_LINEAR, 5, 50, 0), 0, 0},
        {fog(true, FOG_MODE_LINEAR, 5, 50, 0), 27.5f, 0.5f},
        {fog(true, FOG_MODE_LINEAR, 5, 50, 0), 80, 1},
        {fog(true, FOG_MODE_EXP, 0, 0, 0.04f), 25, 1 - std::exp(-1.0f)},
        {fog(true, FOG_MODE_EXP2, 0, 0, 0.04f), 25, 1 - std::exp(-1.0f)},
        {fog(true, FOG_MODE_EXP2, 0, 0, 0.04f), 12.5f, 1 - std::exp(-0.25f)},
        // An inverted or empty linear range: no division by zero, clear before the start, fogged after it.
        {fog(true, FOG_MODE_LINEAR, 50, 50, 0), 10, 0},
        {fog(true, FOG_MODE_LINEAR, 50, 50, 0), 60, 1},
        {fog(true, FOG_MODE_LINEAR, 100, 10, 0), 200, 1},
    };
    for (const auto& c : cases) EXPECT_NEAR(FogAmount(c.Fog, c.Distance), c.Amount, 1e-5f) << c.Distance;
}

TEST_F(DemoPanelFixture, PlotSitsInTheFreeRoomAndSpansThePlane) {
    const TRectF plot = form->FogPlot1->GetBoundsRect();
    EXPECT_GE(plot.Top, 16) << "below the panel's caption";
    EXPECT_LE(plot.Bottom, form->Label1->GetBoundsRect().Top) << "above the labels";
    EXPECT_LE(plot.Right, form->CheckBox1->GetBoundsRect().Left) << "left of the controls";
    // The camera circles at 15 units, 5 up; the far corner is 15 + 50 * sqrt(2) away across the plane.
    EXPECT_NEAR(form->FogPlot1->GetMaxDistance(), std::hypot(15 + 50 * std::sqrt(2.0f), 5.0f), 1e-3f);

    form->CheckBox1->SetIsChecked(true);
    form->TrackBar2->SetValue(50);
    const TFogPlot::TCurve points = form->FogPlot1->CurvePoints();
    const TRectF area = form->FogPlot1->PlotArea();
    ASSERT_EQ(points.size(), TFogPlot::SampleCount + 1u);
    EXPECT_EQ(points.front().Y, area.Bottom) << "no fog at the eye";
    EXPECT_EQ(points.back().Y, area.Top) << "fog only past the end at 50";
}

TEST(FloorTexture, IsAnOpaque512SquarePicture) {
    TBitmap bitmap;
    bitmap.LoadFromStream(FloorTexturePNG());
    ASSERT_EQ(bitmap.GetWidth(), 512);
    ASSERT_EQ(bitmap.GetHeight(), 512);
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    bool opaque = true;
    for (int y = 0; y < 512 && opaque; ++y)
        for (int x = 0; x < 512; ++x) opaque &= (data.GetPixel(x, y) >> 24) == 0xFF;
    bitmap.Unmap(data);
    EXPECT_TRUE(opaque);
}

TEST(SimulatedClock, TimerTicksFollowSimulatedTime) {
    // 16 ms frames against a 33 ms timer: ticks fall due at 48, 80 and 112 ms, then every 33 ms on average.
    TSimulatedClock clock(16, 33);
    std::vector<int> ticks;
    for (int i = 0; i < 7; ++i) ticks.push_back(clock.Advance());
    EXPECT_EQ(ticks, (std::vector<int>{0, 0, 1, 0, 1, 0, 1}));
    for (int i = 7; i < 3300; ++i) clock.Advance();
    EXPECT_EQ(clock.NowMs(), 3300 * 16);

    // A frame longer than the interval owes several ticks at once.
    TSimulatedClock slow(100, 33);
    EXPECT_EQ(slow.Advance(), 3);
    EXPECT_EQ(slow.Advance(), 3);
    EXPECT_EQ(slow.Advance(), 3);
    EXPECT_EQ(slow.Advance(), 3) << "400 ms hold 12 ticks";
}
