// The demonstration's frame, pixel for pixel, against pictures kept from a renderer that wrote and cleared every
// target of every stage: what the frame leaves out must not show. QUILLON_UPDATE_GOLDEN=1 rewrites the pictures
// (compare them with the old ones before keeping them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/form2.h"
#include "engine/material/material_lambert.h"
#include "engine/scene/plane.h"
#include "framework/bitmap.h"
#include "support/form2_fixture.h"

namespace {

std::filesystem::path GoldenPath(const std::string& AName) {
    return std::filesystem::path(QUILLON_TESTS_DIR) / "app/golden" / (AName + ".png");
}

std::vector<TAlphaColor> PixelsOf(TBitmap& ABitmap) {
    std::vector<TAlphaColor> pixels;
    TBitmapData data;
    if (!ABitmap.Map(TMapAccess::Read, data)) return pixels;
    for (int y = 0; y < ABitmap.GetHeight(); ++y)
        for (int x = 0; x < ABitmap.GetWidth(); ++x) pixels.push_back(data.GetPixel(x, y));
    ABitmap.Unmap(data);
    return pixels;
}

struct FramePictures : Form2Test {
    void SetUp() override {
        Form2Test::SetUp();
        // A small picture keeps the kept files small; the pipeline is the same at any size.
        form->SetClientSize(200, 150);
        viewport().SetUseFixedFrameRate(false);
        // The orbit would turn the scene with real time.
        form->Timer1->SetEnabled(false);
    }
    TQuillonViewport& viewport() const { return *form->QuillonViewport1; }
    void Frame() const { viewport().FixedFrameTick(nullptr); }

    // An upright pane at the pivot, in front of the camera, that lets the floor show through.
    TQuillonPlane* AddTranslucentPane() {
        auto* pane = new TQuillonPlane(form);
        pane->SetParent(form->QuillonViewport1);
        pane->SetOpaque(false);
        pane->SetWidth(6);
        pane->SetHeight(4);
        pane->SetPosition(TPoint3D{0, -2, 0});
        pane->SetMaterialSource(form->QuillonLambertMaterialSource1);
        return pane;
    }

    // Frames until the picture holds still, then the picture against the kept one.
    void ExpectGolden(const std::string& AName) {
        for (int i = 0; i < 3; ++i) Frame();
        TBitmap& picture = *viewport().GetBitmap();
        const std::filesystem::path path = GoldenPath(AName);
        if (std::getenv("QUILLON_UPDATE_GOLDEN") != nullptr) {
            std::filesystem::create_directories(path.parent_path());
            picture.SaveToFile(path.string());
            return;
        }
        TBitmap golden;
        golden.LoadFromFile(path.string());
        ASSERT_EQ(golden.GetWidth(), picture.GetWidth()) << AName;
        ASSERT_EQ(golden.GetHeight(), picture.GetHeight()) << AName;
        const std::vector<TAlphaColor> expected = PixelsOf(golden), actual = PixelsOf(picture);
        int different = 0;
        for (size_t i = 0; i < expected.size(); ++i) different += expected[i] != actual[i] ? 1 : 0;
        if (different != 0) picture.SaveToFile((std::filesystem::temp_directory_path() / (AName + ".png")).string());
        EXPECT_EQ(different, 0) << AName << ": the picture differs from the kept one (written to the temp folder)";
    }
};

struct TPictureCase {
    const char* Name;
    bool Fog;
    uint8_t Mode;
    bool Translucent;
    int EmissiveBlur;
};

const TPictureCase kCases[] = {
    {"fog_off", false, FOG_MODE_LINEAR, false, 0},
    {"fog_linear", true, FOG_MODE_LINEAR, false, 0},
    {"fog_exp", true, FOG_MODE_EXP, false, 0},
    {"fog_exp2", true, FOG_MODE_EXP2, false, 0},
    {"fog_off_translucent", false, FOG_MODE_LINEAR, true, 0},
    {"fog_exp_translucent", true, FOG_MODE_EXP, true, 0},
    {"fog_linear_emissive_blur", true, FOG_MODE_LINEAR, false, 2},
    {"fog_exp2_translucent_emissive_blur", true, FOG_MODE_EXP2, true, 3},
};

}  // namespace

TEST_F(FramePictures, EveryFogModeWithAndWithoutTranslucentObjectsAndEmissiveBlur) {
    for (const TPictureCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        viewport().SetFog(c.Fog);
        viewport().SetFogMode(c.Mode);
        viewport().SetFogDensity(0.02f);
        viewport().SetFogEnd(60);
        viewport().SetFogColor(0xFF8090A0);
        viewport().SetEmissiveBlur(c.EmissiveBlur);
        // Emissive light shows only through the blur's input: the floor glows a little.
        if (c.EmissiveBlur > 0) form->QuillonLambertMaterialSource1->SetEmissive(0xFF302010);
        if (c.Translucent) AddTranslucentPane();
        ExpectGolden(c.Name);
    }
}

// A translucent object that leaves the list leaves nothing behind, in the next frame and the ones after.
TEST_F(FramePictures, TheTranslucentStageForgetsAnObjectThatLeft) {
    viewport().SetFog(true);
    viewport().SetFogMode(FOG_MODE_EXP);
    viewport().SetFogDensity(0.02f);
    viewport().SetFogEnd(60);
    viewport().SetFogColor(0xFF8090A0);
    ExpectGolden("fog_exp");
    TQuillonPlane* pane = AddTranslucentPane();
    ExpectGolden("fog_exp_translucent");
    delete pane;
    Frame();
    const std::vector<TAlphaColor> first = PixelsOf(*viewport().GetBitmap());
    ExpectGolden("fog_exp");
    EXPECT_TRUE(first == PixelsOf(*viewport().GetBitmap())) << "the first frame without the pane";
}
