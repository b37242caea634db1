/*
 * Tests the demonstration program's command-line options and the helpers around them. This covers
 * parsed values, range limits and error messages, the script schedule and headless frame count,
 * and the output-folder check. It also covers how PrepareForm carries options onto the panel and
 * viewport, the fog plot's formula and layout, the floor texture and the simulated clock. Parse
 * failures come as std::invalid_argument or EDemoOption; small helpers catch them and return the
 * message, so the cases can be written as tables. Form tests use the Form2Test fixture, here under
 * the name DemoPanelFixture.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/demo_run.h"
#include "app/floor_texture.h"
#include "app/form2.h"
#include "framework/application.h"
#include "framework/bitmap.h"
#include "support/form2_fixture.h"

namespace {

// Takes the vector by value, so a brace list of string literals can be passed straight in.
TDemoOptions Parse(std::vector<std::string> AArgs) {
    return ParseDemoOptions(AArgs);
}

// Catches only std::invalid_argument. Any other exception leaves the helper and fails the test.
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
    // The colour was given in mixed case ("c0D0e0"), so hex digits are read in either case, and
    // the stored value gets an opaque alpha of 0xFF.
    EXPECT_EQ(o.Panel.FogColor, 0xFFC0D0E0u);
    EXPECT_EQ(o.Angle, -12.5f);
    EXPECT_TRUE(o.Diagnostics);
    EXPECT_TRUE(o.Panel.Any());
    // Options outside the panel, such as --frames, leave Panel.Any() false.
    EXPECT_FALSE(Parse({"--frames", "5"}).Panel.Any());
}

TEST(DemoOptions, BadValuesNameTheOptionAndItsRange) {
    // Each message names the option, its accepted range or form, and the rejected text quoted as
    // given. Non-finite values, trailing characters and numbers that overflow are all rejected
    // with the same range message.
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
        {{"--angle", "inf"}, "--angle needs a number from -360 to 360, not 'inf'"},
        {{"--angle", "1e30"}, "--angle needs a number from -360 to 360, not '1e30'"},
        {{"--angle"}, "--angle needs a value"},
        // Durations and counts that would overflow the frame count or the timer's milliseconds.
        {{"--seconds", "inf"}, "--seconds needs a number of seconds above 0 and up to 10000, not 'inf'"},
        {{"--seconds", "1e300"}, "--seconds needs a number of seconds above 0 and up to 10000, not '1e300'"},
        {{"--seconds", "40000000"}, "--seconds needs a number of seconds above 0 and up to 10000, not '40000000'"},
        {{"--seconds", "0"}, "--seconds needs a number of seconds above 0 and up to 10000, not '0'"},
        {{"--soak", "1e300"}, "--soak needs a number of seconds above 0 and up to 86400, not '1e300'"},
        {{"--frames", "0"}, "--frames needs a whole number from 1 to 1000000, not '0'"},
        {{"--frames", "1000001"}, "--frames needs a whole number from 1 to 1000000, not '1000001'"},
        {{"--frames", "99999999999999999999"},
         "--frames needs a whole number from 1 to 1000000, not '99999999999999999999'"},
        {{"--frames", "12x"}, "--frames needs a whole number from 1 to 1000000, not '12x'"},
        {{"--frames", ""}, "--frames needs a whole number from 1 to 1000000, not ''"},
        {{"--seed", "-1"}, "--seed needs a whole number from 0 to 4294967295, not '-1'"},
        {{"--seed", "4294967296"}, "--seed needs a whole number from 0 to 4294967295, not '4294967296'"},
        {{"--model-size", "0.05"}, "--model-size needs a number from 0.1 to 50, not '0.05'"},
        {{"--model-size", "nan"}, "--model-size needs a number from 0.1 to 50, not 'nan'"},
        {{"--model", ""}, "--model needs a file"},
        {{"--model"}, "--model needs a value"},
        {{"--fog-sky", "yes"}, "--fog-sky needs on or off, not 'yes'"},
        {{"--fog-sky"}, "--fog-sky needs a value"},
        {{"--fog-sun", "FFF"}, "--fog-sun needs a colour as hex digits RRGGBB or RRGGBBAA, not 'FFF'"},
        {{"--fog-sun", "FFCC00A"}, "--fog-sun needs a colour as hex digits RRGGBB or RRGGBBAA, not 'FFCC00A'"},
        {{"--fog-sun", "FFCC00GG"}, "--fog-sun needs a colour as hex digits RRGGBB or RRGGBBAA, not 'FFCC00GG'"},
        {{"--fog-sun-exponent", "0"}, "--fog-sun-exponent needs a number from 0.01 to 1000, not '0'"},
        {{"--fog-sun-exponent", "inf"}, "--fog-sun-exponent needs a number from 0.01 to 1000, not 'inf'"},
        {{"--fog-height", "-0.1"}, "--fog-height needs a number from 0 to 10, not '-0.1'"},
        {{"--fog-height", "nan"}, "--fog-height needs a number from 0 to 10, not 'nan'"},
        {{"--fog-height-level", "1001"}, "--fog-height-level needs a number from -1000 to 1000, not '1001'"},
        {{"--fog-height-falloff", "11"}, "--fog-height-falloff needs a number from 0 to 10, not '11'"},
        {{"--fog-max-opacity", "1.5"}, "--fog-max-opacity needs a number from 0 to 1, not '1.5'"},
        {{"--gi", "8"}, "--gi needs a whole number from 0 to 7, not '8'"},
        {{"--gi", "1.5"}, "--gi needs a whole number from 0 to 7, not '1.5'"},
        {{"--gi-softness", "-1"}, "--gi-softness needs a number from 0 to 5, not '-1'"},
        {{"--gi-shadow", "nan"}, "--gi-shadow needs a number from 0 to 10, not 'nan'"},
        {{"--gi-reflection", "11"}, "--gi-reflection needs a number from 0 to 10, not '11'"},
    };
    // EXPECT rather than ASSERT, so every case is checked and reported even after one fails.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.Args), c.Message);
}

TEST(DemoOptions, TheBoundsOfEachRangeAreAccepted) {
    // Both ends of every range are accepted. For --seconds only 0 itself is excluded: 0.001 passes
    // while 0 fails above.
    const TDemoOptions low = Parse({"--frames", "1", "--seconds", "0.001", "--soak", "0.5", "--seed", "0", "--angle",
                                    "-360", "--model-size", "0.1"});
    EXPECT_EQ(low.Frames, 1);
    EXPECT_EQ(low.Seconds, 0.001);
    EXPECT_EQ(low.Seed, 0u);
    EXPECT_EQ(low.ModelSize, 0.1f);
    // Giving --model without --model-size leaves the size at 4.
    EXPECT_EQ(Parse({"--model", "a.gltf"}).ModelSize, 4.0f);
    const TDemoOptions high = Parse({"--frames", "1000000", "--seconds", "10000", "--soak", "86400", "--seed",
                                     "4294967295", "--angle", "360", "--model-size", "50"});
    EXPECT_EQ(high.Frames, 1000000);
    EXPECT_EQ(high.Seconds, 10000);
    EXPECT_EQ(high.SoakSeconds, 86400);
    EXPECT_EQ(high.Seed, 4294967295u);
    EXPECT_EQ(high.Angle, 360.0f);
    EXPECT_EQ(high.ModelSize, 50.0f);
}

// Frames are split into equal shares, one per step, and the last share takes the remainder. Each
// picture comes two frames after its share starts, or at the share's last frame if that is sooner.
// With 7 frames and 6 steps the shares are single frames and the last one spans 5 to 6, so its
// picture is at min(5 + 2, 6) = 6. Fewer frames than steps give no schedule.
TEST(DemoScript, EveryStepGetsItsShareAndItsPicture) {
    const struct {
        int Frames, Steps;
        std::vector<TScriptShot> Shots;
    } cases[] = {
        // The default run: a change every 50 frames, its picture two frames later.
        {300, 6, {{0, 2}, {50, 52}, {100, 102}, {150, 152}, {200, 202}, {250, 252}}},
        // Shares of two frames take the picture at their last frame.
        {12, 6, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 11}}},
        {6, 6, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        {7, 6, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 6}}},
        {1, 1, {{0, 0}}},
        {5, 6, {}},
    };
    // The frame count is streamed into the failure message so a failing case is easy to spot.
    for (const auto& c : cases) EXPECT_EQ(ScheduleScript(c.Frames, c.Steps), c.Shots) << c.Frames << " frames";
}

TEST(DemoScript, TooFewFramesForTheStepsAreRefusedNamingTheOption) {
    auto framesOf = [](std::vector<std::string> AArgs, int ASteps) -> std::string {
        try {
            // 16 is the frame length in milliseconds. The 0.05 seconds are 3.125 frames, reported
            // as 4, and the minimum given is 6 × 16 ms = 0.096 s. With no options the count is
            // 300, and 10000 seconds give 10,000,000 / 16 = 625000.
            return std::to_string(HeadlessFrameCount(Parse(AArgs), 16, ASteps));
        } catch (const EDemoOption& e) {
            return e.what();
        }
    };
    const struct {
        std::vector<std::string> Args;
        int Steps;
        const char* Result;
    } cases[] = {
        {{}, 6, "300"},
        {{"--frames", "6"}, 6, "6"},
        {{"--frames", "5"}, 6, "--frames 5 is fewer than the 6 scripted steps; give at least 6"},
        {{"--frames", "1"}, 1, "1"},
        {{"--seconds", "0.05"},
         6,
         "--seconds 0.05 gives 4 frames of 16 ms, fewer than the 6 scripted steps; give at least 0.096"},
        {{"--seconds", "0.096"}, 6, "6"},
        {{"--seconds", "10000"}, 6, "625000"},
    };
    for (const auto& c : cases) EXPECT_EQ(framesOf(c.Args, c.Steps), c.Result);
}

TEST(DemoOutputFolder, AFolderThatCannotTakeThePicturesIsNamedWithTheOption) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quillon-out-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "file").string();
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    auto errorOf = [](const std::string& ADir) -> std::string {
        try {
            PrepareOutputFolder(ADir);
        } catch (const EDemoOption& e) {
            return e.what();
        }
        return "";
    };
    // A path below a plain file cannot be created, and the message ends with the system's error
    // text.
    EXPECT_EQ(errorOf(file + "/pictures"), "--out: the folder '" + file + "/pictures' cannot be made: Not a directory");
    // rfind(prefix, 0) == 0 checks only how the message begins; the rest of it is streamed out if
    // the check fails.
    EXPECT_EQ(errorOf(file).rfind("--out: the folder '" + file + "' ", 0), 0u) << errorOf(file);
    // /proc exists and takes no new file, not even from root.
    EXPECT_EQ(errorOf("/proc").rfind("--out: the folder '/proc' cannot be written to: ", 0), 0u) << errorOf("/proc");

    // A fresh nested path succeeds. The folders are made, and the check leaves no file behind.
    const std::string fresh = (dir / "a" / "b").string();
    EXPECT_EQ(errorOf(fresh), "");
    EXPECT_TRUE(std::filesystem::is_directory(fresh));
    EXPECT_TRUE(std::filesystem::is_empty(fresh)) << "the trial file is gone";
    // Removes the whole temporary tree, including the plain file used above.
    std::filesystem::remove_all(dir);
}

using DemoPanelFixture = Form2Test;

TEST_F(DemoPanelFixture, OptionsSetThePanelAndTheViewport) {
    TDemoOptions options = Parse({"--fog", "exp", "--fog-start", "20", "--fog-end", "50", "--fog-density", "0.04",
                                  "--fog-color", "C0D0E0", "--angle", "30"});
    // --fog exp checks the fog box and selects item 1 of the mode list.
    PrepareForm(*form, options);
    EXPECT_TRUE(form->CheckBox1->GetIsChecked());
    EXPECT_EQ(form->ComboBox1->GetItemIndex(), 1);
    EXPECT_EQ(form->ColorBox1->GetColor(), 0xFFC0D0E0u) << "the swatch holds exactly the given colour";
    // Giving --angle stops the timer and sets the pivot's Y rotation to that angle.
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

    // Applying a second set of options over the first turns the fog off again, and the description
    // shrinks to two words.
    PrepareForm(*form, Parse({"--fog", "off"}));
    EXPECT_FALSE(form->QuillonViewport1->GetFog());
    EXPECT_EQ(DescribeFog(form->QuillonViewport1->GetFogSettings()), "fog off");
}

TEST(DemoOptions, SkyFogSettingsParseAtTheBoundsOfTheirRanges) {
    const TDemoOptions low =
        Parse({"--fog-sky", "on", "--fog-sun", "FF8000", "--fog-sun-exponent", "0.01", "--fog-height", "0",
               "--fog-height-level", "-1000", "--fog-height-falloff", "0", "--fog-max-opacity", "0"});
    EXPECT_EQ(low.FogSky.FromSky, true);
    ASSERT_TRUE(low.FogSky.SunColor);
    EXPECT_EQ(low.FogSky.SunColor->ToAlphaColor(), 0xFFFF8000u);  // RRGGBB alone is opaque
    EXPECT_EQ(low.FogSky.SunExponent, 0.01f);
    EXPECT_EQ(low.FogSky.HeightDensity, 0.0f);
    EXPECT_EQ(low.FogSky.HeightLevel, -1000.0f);
    EXPECT_EQ(low.FogSky.HeightFalloff, 0.0f);
    EXPECT_EQ(low.FogSky.MaxOpacity, 0.0f);
    // The sky fog options do not count as panel options.
    EXPECT_FALSE(low.Panel.Any()) << "the scripted changes stay";
    const TDemoOptions high =
        Parse({"--fog-sky", "off", "--fog-sun", "ff800040", "--fog-sun-exponent", "1000", "--fog-height", "10",
               "--fog-height-level", "1000", "--fog-height-falloff", "10", "--fog-max-opacity", "1"});
    EXPECT_EQ(high.FogSky.FromSky, false);
    // In RRGGBBAA text the alpha comes last, but in the 32-bit value it is the top byte: ff800040
    // becomes 0x40FF8000.
    EXPECT_EQ(high.FogSky.SunColor->ToAlphaColor(), 0x40FF8000u);
    EXPECT_EQ(high.FogSky.SunExponent, 1000.0f);
    EXPECT_EQ(high.FogSky.HeightDensity, 10.0f);
    EXPECT_EQ(high.FogSky.HeightLevel, 1000.0f);
    EXPECT_EQ(high.FogSky.HeightFalloff, 10.0f);
    EXPECT_EQ(high.FogSky.MaxOpacity, 1.0f);
    const TDemoOptions none = Parse({"--frames", "5"});
    // When no sky option is given, every field tests false.
    EXPECT_FALSE(none.FogSky.FromSky || none.FogSky.SunColor || none.FogSky.SunExponent || none.FogSky.HeightDensity ||
                 none.FogSky.HeightLevel || none.FogSky.HeightFalloff || none.FogSky.MaxOpacity);
}

TEST_F(DemoPanelFixture, SkyFogOptionsReachTheViewportAndLeaveTheRestAlone) {
    PrepareForm(*form,
                Parse({"--fog-sun", "FFCC0080", "--fog-sun-exponent", "3", "--fog-height", "0.2", "--fog-height-level",
                       "2", "--fog-height-falloff", "0.5", "--fog-max-opacity", "0.9", "--fog-sky", "on"}));
    const TQuillonFogSettings& fog = form->QuillonViewport1->GetFogSettings();
    EXPECT_TRUE(fog.FogFromSky);
    // FFCC0080 becomes 0x80FFCC00, with alpha moved to the top byte as in the parse test.
    EXPECT_EQ(fog.FogSunColor.ToAlphaColor(), 0x80FFCC00u);
    EXPECT_EQ(fog.FogSunExponent, 3.0f);
    EXPECT_TRUE(fog.FogHeight) << "a height density switches height fog on";
    EXPECT_EQ(fog.FogHeightDensity, 0.2f);
    EXPECT_EQ(fog.FogHeightLevel, 2.0f);
    EXPECT_EQ(fog.FogHeightFalloff, 0.5f);
    EXPECT_EQ(fog.FogMaxOpacity, 0.9f);
    EXPECT_FALSE(fog.Enabled) << "the panel's fog switch is not touched";

    // Options not given keep the values already set.
    PrepareForm(*form, Parse({"--fog-sky", "off"}));
    EXPECT_FALSE(form->QuillonViewport1->GetFogFromSky());
    EXPECT_TRUE(form->QuillonViewport1->GetFogHeight());
    // The height fog switch and maximum opacity keep the values from the previous call.
    EXPECT_EQ(form->QuillonViewport1->GetFogMaxOpacity(), 0.9f);
}

// The steps 15, 17 and 51 each divide 255, so every channel includes both 0 and 255. That gives 18
// × 16 × 6 = 1728 colours.
TEST_F(DemoPanelFixture, EveryOpaqueColourReachesTheSwatchExactly) {
    // The colour chain goes through hue, saturation and lightness; a sample of the cube must come back unchanged.
    for (uint32_t r = 0; r < 256; r += 15)
        for (uint32_t g = 0; g < 256; g += 17)
            for (uint32_t b = 0; b < 256; b += 51) {
                // << binds tighter than |, so each channel is shifted into place before the bytes
                // are joined.
                const uint32_t color = 0xFF000000u | r << 16 | g << 8 | b;
                form->ColorPicker1->SetColor(color);
                // ASSERT stops at the first colour that comes back changed.
                ASSERT_EQ(form->ColorBox1->GetColor(), color);
            }
}

TEST(FogPlot, AmountFollowsTheFragmentProgramsFormulas) {
    // Builds settings with only the fields FogAmount reads. The rest keep their defaults.
    auto fog = [](bool AEnabled, uint8_t AMode, float AStart, float AEnd, float ADensity) {
        TQuillonFogSettings f;
        f.Enabled = AEnabled;
        f.Mode = AMode;
        f.FogStart = AStart;
        f.FogEnd = AEnd;
        f.Density = ADensity;
        return f;
    };
    // Linear is (d − start) / (end − start) clamped to 0..1: (27.5 − 5) / 45 = 0.5. Exp is 1 −
    // exp(−density·d): 0.04 × 25 = 1. Exp2 squares that product: 0.04 × 12.5 = 0.5, squared 0.25.
    // Fog switched off gives 0 at any distance.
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
    // Checks fog and sets the track bar to 50, which sets the fog end that the last check relies
    // on.
    form->TrackBar2->SetValue(50);
    const TFogPlot::TCurve points = form->FogPlot1->CurvePoints();
    const TRectF area = form->FogPlot1->PlotArea();
    // SampleCount + 1 points cover distance 0 through the maximum distance, ends included.
    ASSERT_EQ(points.size(), TFogPlot::SampleCount + 1u);
    EXPECT_EQ(points.front().Y, area.Bottom) << "no fog at the eye";
    // The maximum distance, about 85.9, lies past the end at 50, so the last sample is fully
    // fogged and sits at the top.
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
    // The top byte of each pixel is its alpha. The outer loop stops after the first row that has a
    // pixel that is not opaque.
    for (int y = 0; y < 512 && opaque; ++y)
        for (int x = 0; x < 512; ++x) opaque &= (data.GetPixel(x, y) >> 24) == 0xFF;
    // Unmapped before the expectation, so the bitmap is released whether or not the check passes.
    bitmap.Unmap(data);
    EXPECT_TRUE(opaque);
}

TEST(SimulatedClock, TimerTicksFollowSimulatedTime) {
    // 16 ms frames against a 33 ms timer: ticks fall due at 48, 80 and 112 ms, then every 33 ms on average.
    TSimulatedClock clock(16, 33);
    std::vector<int> ticks;
    // The results match the number of whole 33 ms intervals reached so far, less those already
    // returned. At 16, 32, 48, 64, 80, 96 and 112 ms the intervals reached are 0, 0, 1, 1, 2, 2
    // and 3.
    for (int i = 0; i < 7; ++i) ticks.push_back(clock.Advance());
    EXPECT_EQ(ticks, (std::vector<int>{0, 0, 1, 0, 1, 0, 1}));
    for (int i = 7; i < 3300; ++i) clock.Advance();
    // 3300 frames of 16 ms give exactly 52800 ms, so the clock keeps no drift.
    EXPECT_EQ(clock.NowMs(), 3300 * 16);

    // A frame longer than the interval owes several ticks at once.
    TSimulatedClock slow(100, 33);
    // The totals reached are 3, 6, 9 and 12 intervals at 100, 200, 300 and 400 ms, so each call
    // returns 3.
    EXPECT_EQ(slow.Advance(), 3);
    EXPECT_EQ(slow.Advance(), 3);
    EXPECT_EQ(slow.Advance(), 3);
    EXPECT_EQ(slow.Advance(), 3) << "400 ms hold 12 ticks";
}

TEST_F(DemoPanelFixture, GlobalIllumOptionsReachTheViewport) {
    TQuillonViewport& viewport = *form->QuillonViewport1;
    // Options without --gi leave the detail at 0.
    PrepareForm(*form, Parse({"--frames", "5"}));
    EXPECT_EQ(viewport.GetGlobalIllumDetail(), 0) << "off unless asked for";
    // Softness 0 and shadow 10 are the two ends of their ranges; reflection 2.5 is a value inside
    // its range.
    PrepareForm(*form, Parse({"--gi", "1", "--gi-softness", "0", "--gi-shadow", "10", "--gi-reflection", "2.5"}));
    EXPECT_EQ(viewport.GetGlobalIllumDetail(), 1);
    EXPECT_EQ(viewport.GetGlobalIllumSoftness(), 0.0f);
    EXPECT_EQ(viewport.GetShadowStrength(), 10.0f);
    EXPECT_EQ(viewport.GetReflectionStrength(), 2.5f);
}
