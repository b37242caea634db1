// Pictures of the real program, headless: what the fog does to the floor, read above the panel (rows 0 to 271).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/demo_run.h"
#include "app/form2.h"
#include "engine/context/context.h"
#include "framework/bitmap.h"
#include "framework/context_shader.h"
#include "framework/platform/headless_host.h"
#include "lib/utils/matrices.h"
#include "support/gl_build_counter.h"

namespace {

// The pivot held at 0 degrees: the camera looks along +Z at the plane's centre from 5 above and 15 back. The far edge
// of the floor crosses the picture near row 96; below it the floor runs to the panel at row 272.
constexpr int FarRow = 110;   // floor about 60 units from the eye
constexpr int NearRow = 262;  // floor about 17 units from the eye
constexpr int SkyRow = 40;    // above the far edge: the background

struct TMean {
    float R = 0, G = 0, B = 0;
};

class DemoPictures : public ::testing::Test {
protected:
    // A picture after a few frames with the given command-line settings.
    std::unique_ptr<TBitmap> Render(std::vector<std::string> AArgs) {
        AArgs.insert(AArgs.begin(), {"--angle", "0"});
        Demo.reset();
        Demo = std::make_unique<THeadlessDemo>(ParseDemoOptions(AArgs));
        for (int i = 0; i < 3; ++i) Demo->Frame();
        return Capture();
    }
    std::unique_ptr<TBitmap> Capture() {
        auto picture = std::make_unique<TBitmap>();
        Demo->Host().CaptureToBitmap(*picture);
        return picture;
    }

    // Mean colour of a block of 16 × 8 pixels centred at (AX, AY); the planks' grain averages out.
    static TMean Mean(TBitmap& APicture, int AX, int AY) {
        TBitmapData data;
        EXPECT_TRUE(APicture.Map(TMapAccess::Read, data));
        TMean m;
        for (int y = AY - 4; y < AY + 4; ++y)
            for (int x = AX - 8; x < AX + 8; ++x) {
                const TAlphaColor c = data.GetPixel(x, y);
                m.R += (c >> 16 & 0xFF) / 128.0f;
                m.G += (c >> 8 & 0xFF) / 128.0f;
                m.B += (c & 0xFF) / 128.0f;
            }
        APicture.Unmap(data);
        return m;
    }

    std::unique_ptr<THeadlessDemo> Demo;
};

// Wood is red over blue; the test's fog colour C0D0E0 is blue over red. The light at the eye falls on the floor at a
// grazing angle, so the far floor is dim.
bool LooksLikeWood(const TMean& AColor) {
    return AColor.R > 1.25f * AColor.B && AColor.R > 8;
}
bool LooksLikeFog(const TMean& AColor) {
    return std::abs(AColor.R - 0xC0) < 12 && std::abs(AColor.G - 0xD0) < 12 && std::abs(AColor.B - 0xE0) < 12;
}

}  // namespace

TEST_F(DemoPictures, WithoutFogTheLitPlanksMeetTheBackground) {
    auto picture = Render({"--fog", "off"});
    const TMean sky = Mean(*picture, 320, SkyRow);
    EXPECT_LT(sky.R + sky.G + sky.B, 3) << "the background is black";
    EXPECT_TRUE(LooksLikeWood(Mean(*picture, 320, NearRow)));
    EXPECT_TRUE(LooksLikeWood(Mean(*picture, 320, FarRow + 20)));
    // Lit by the point light at the eye: the near floor is brighter than the far floor.
    EXPECT_GT(Mean(*picture, 320, NearRow).R, Mean(*picture, 320, FarRow).R);
}

TEST_F(DemoPictures, StrongLinearFogCoversTheFarFloorAndSparesTheNear) {
    auto picture = Render({"--fog", "linear", "--fog-start", "5", "--fog-end", "50", "--fog-color", "C0D0E0"});
    EXPECT_TRUE(LooksLikeFog(Mean(*picture, 320, FarRow)));
    EXPECT_TRUE(LooksLikeWood(Mean(*picture, 320, NearRow)));
    const TMean sky = Mean(*picture, 320, SkyRow);
    EXPECT_LT(sky.R + sky.G + sky.B, 3) << "fog colours surfaces, not the empty background";
}

TEST_F(DemoPictures, ExponentialAndSquaredExponentialDifferAsTheirFormulas) {
    // Density 0.04: at 25 units both fog 1 - e^-1. Nearer, the squared form fogs less; farther, it fogs more.
    const std::vector<std::string> common = {"--fog-density", "0.04", "--fog-color", "C0D0E0"};
    auto with = [&](const char* AMode) {
        std::vector<std::string> args = {"--fog", AMode};
        args.insert(args.end(), common.begin(), common.end());
        return Render(args);
    };
    auto exp = with("exp");
    const TMean expNear = Mean(*exp, 320, NearRow), expFar = Mean(*exp, 320, FarRow);
    auto exp2 = with("exp2");
    const TMean exp2Near = Mean(*exp2, 320, NearRow), exp2Far = Mean(*exp2, 320, FarRow);
    EXPECT_LT(exp2Near.B, expNear.B) << "about 17 units: less fog with the square";
    EXPECT_GT(exp2Far.B, expFar.B) << "about 60 units: more fog with the square";
    EXPECT_TRUE(LooksLikeFog(exp2Far));
}

TEST_F(DemoPictures, FogFollowsTheDistanceFromTheEyeNotTheDepth) {
    // One screen row of the floor lies at one depth; its ends are farther from the eye than its middle.
    auto picture = Render({"--fog", "linear", "--fog-start", "10", "--fog-end", "40", "--fog-color", "C0D0E0"});
    const int row = 200;
    const TMean middle = Mean(*picture, 320, row), edge = Mean(*picture, 16, row), otherEdge = Mean(*picture, 623, row);
    EXPECT_GT(edge.B, middle.B + 4);
    EXPECT_GT(otherEdge.B, middle.B + 4);
}

TEST_F(DemoPictures, AFogChangeShowsInTheNextFrameWithoutANewProgram) {
    auto before = Render({"--fog", "linear", "--fog-end", "50", "--fog-color", "C0D0E0"});
    const TMean farBefore = Mean(*before, 320, FarRow);
    const int programs = TQuillonContext::ProgramCacheCount();
    const int shaders = TShaderManager::ShaderCount();
    TGLBuildCounter builds;
    Demo->Form().ColorPicker1->SetColor(0xFF20E020);
    Demo->Frame();
    const TMean farAfter = Mean(*Capture(), 320, FarRow);
    EXPECT_EQ(builds.Compiles, 0);
    EXPECT_EQ(builds.Links, 0);
    EXPECT_EQ(TQuillonContext::ProgramCacheCount(), programs) << "no program linked for the change";
    EXPECT_EQ(TShaderManager::ShaderCount(), shaders) << "no shader composed for the change";
    EXPECT_GT(farAfter.G, farBefore.G + 10);
    EXPECT_LT(farAfter.R, farBefore.R - 60);
}

namespace {

std::string FileBytes(const std::string& APath) {
    std::ifstream file(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> PixelsOf(TBitmap& APicture) {
    TBitmapData data;
    EXPECT_TRUE(APicture.Map(TMapAccess::Read, data));
    std::vector<std::string> rows;
    for (int y = 0; y < APicture.GetHeight(); ++y)
        rows.emplace_back(reinterpret_cast<const char*>(data.Data) + size_t(y) * data.Pitch, APicture.GetWidth() * 4);
    APicture.Unmap(data);
    return rows;
}

}  // namespace

TEST(DemoRun, AShortRunWritesEveryScriptedPictureAsALongRunDoes) {
    // One frame a step is enough: each picture equals the one a run with room to settle takes of the same step.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quillon-short-run-" + std::to_string(getpid()));
    auto run = [&](const char* AFrames, const char* ASub) {
        return RunHeadless(ParseDemoOptions({"--frames", AFrames, "--angle", "0", "--out", (dir / ASub).string()}));
    };
    const TDemoReport shortRun = run("6", "short");
    const TDemoReport longRun = run("18", "long");
    ASSERT_EQ(shortRun.Pictures.size(), DemoScript().size());
    ASSERT_EQ(longRun.Pictures.size(), DemoScript().size());
    for (size_t i = 0; i < DemoScript().size(); ++i) {
        EXPECT_EQ(DescribeFog(shortRun.Pictures[i].Fog), DescribeFog(longRun.Pictures[i].Fog));
        const std::string bytes = FileBytes(shortRun.Pictures[i].Path);
        EXPECT_FALSE(bytes.empty()) << shortRun.Pictures[i].Path;
        EXPECT_TRUE(bytes == FileBytes(longRun.Pictures[i].Path)) << shortRun.Pictures[i].Path;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(DemoPictures, TheOverlayOnTheSimulatedClockRepeatsAndCountsTheDraws) {
    auto first = Render({"--diagnostics"});
    const std::string text = Demo->Form().QuillonViewport1->DiagnosticsText();
    EXPECT_NE(text.find("DrawCalls: " + std::to_string(TQuillonContext::DrawCalls) + "\r\n"), std::string::npos)
        << text;
    EXPECT_GT(TQuillonContext::DrawCalls, 0);
    EXPECT_EQ(text.find("DrawInstances: 0\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("TotalVertexCount: 0\r\n"), std::string::npos) << text;
    // Each frame's rendering takes the simulated frame step.
    EXPECT_NE(text.find("TotalFrames: 3\r\nTotalFrameTimeInMS: 48\r\nTotalFrameTimeInTicks: 480000\r\n"),
              std::string::npos)
        << text;
    auto second = Render({"--diagnostics"});
    EXPECT_TRUE(PixelsOf(*first) == PixelsOf(*second)) << "two runs draw the same overlay";
}

TEST_F(DemoPictures, AModelStandsOnTheFloorsCentreUnderTheSameFog) {
    const std::string hut = QUILLON_SOURCE_DIR "/assets/hut.gltf";
    // The hut's brick walls stand in the middle of the picture, where the bare floor is otherwise.
    const int row = 228;
    auto floor = Render({"--fog", "off"});
    const TMean bare = Mean(*floor, 320, row);
    auto withModel = Render({"--fog", "off", "--model", hut});
    ASSERT_NE(Demo->Form().Model1, nullptr);
    const TMean walls = Mean(*withModel, 320, row);
    EXPECT_GT(std::abs(walls.R - bare.R) + std::abs(walls.G - bare.G) + std::abs(walls.B - bare.B), 30)
        << "floor " << bare.R << " " << bare.G << " " << bare.B << ", model " << walls.R << " " << walls.G << " "
        << walls.B;
    // Far off to the side the floor is untouched.
    const TMean side = Mean(*withModel, 100, NearRow), bareSide = Mean(*floor, 100, NearRow);
    EXPECT_NEAR(side.R, bareSide.R, 2);
    // The model stands on the floor: its lowest point is at the floor's level, its largest side is --model-size.
    const TBoundingBox box =
        TransformBoundingBox(Demo->Form().Model1->GetBoundingBox(), Demo->Form().Model1->GetLocalMatrix());
    EXPECT_NEAR(box.Bottom, 0, 1e-3);
    EXPECT_NEAR(std::max({box.Width(), box.Height(), box.Depth()}), 4, 1e-3);
    EXPECT_NEAR(box.CenterPoint().X, 0, 1e-3);
    EXPECT_NEAR(box.CenterPoint().Z, 0, 1e-3);

    // Fog ending well before the model's distance hides it in the fog colour.
    auto fogged =
        Render({"--fog", "linear", "--fog-start", "1", "--fog-end", "10", "--fog-color", "C0D0E0", "--model", hut});
    EXPECT_TRUE(LooksLikeFog(Mean(*fogged, 320, row)));
}
