// Fog that meets the sky through whole frames: a procedural sky box around a long floor below the eye, the floor
// fogged whole beyond a few units, so that its far pixels show the fog's colour alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "engine/material/material_default.h"
#include "engine/scene/skybox.h"
#include "support/pass_scene.h"

namespace {

struct FogSkyFrame : PassSceneTest {
    void SetUp() override {
        PassSceneTest::SetUp();
        sky = new TQuillonSkyBox(form.get());
        sky->SetParent(viewport);
        sky->SetMode(TQuillonSkyBoxMode::ProceduralSkyBox);
        sky->SetAllowFog(false);  // the sky shows itself, unfogged, whatever the fog
        // The floor two units below the eye (Y points down), reaching far every way.
        floor = AddBox({0, 2, 0}, {4000, 0.1f, 4000}, 0xFFFFFFFF);
        floor->SetMaterialSource(new TQuillonDefaultMaterialSource(form.get()));
        viewport->SetFog(true);
        viewport->SetFogMode(FOG_MODE_EXP);
        viewport->SetFogDensity(1);
        viewport->SetFogColor(0xFF000000);
    }

    // The first frame after a change sets up programs and targets; the second is looked at.
    void Frames() {
        Frame();
        Frame();
    }

    static int Distance(TAlphaColor A, TAlphaColor B) {
        int sum = 0;
        for (int shift : {0, 8, 16}) sum += std::abs(int((A >> shift) & 0xFF) - int((B >> shift) & 0xFF));
        return sum;
    }

    TQuillonSkyBox* sky = nullptr;
    TQuillonMesh* floor = nullptr;
};

TEST_F(FogSkyFrame, AFarFloorPixelNearsTheSkyJustAboveTheHorizonInItsColumn) {
    // Rows a little below and above the horizon (the picture's middle row) in a few columns.
    const int below = kHeight / 2 + 3, above = kHeight / 2 - 3;
    const int columns[] = {8, kWidth / 2, kWidth - 8};
    Frames();
    for (int x : columns) {
        EXPECT_EQ(Pixel(x, below) & 0xFFFFFF, 0u) << "flat black fog at " << x;
        EXPECT_GT(Distance(Pixel(x, above), 0xFF000000), 60) << "the sky above the horizon is not dark at " << x;
    }
    EXPECT_EQ(sky->GetFogSkyMapDraws(), 0) << "without the setting the sky's map is not drawn";

    viewport->SetFogFromSky(true);
    Frames();
    for (int x : columns) {
        const TAlphaColor ground = Pixel(x, below), horizon = Pixel(x, above);
        EXPECT_LT(Distance(ground, horizon), Distance(0xFF000000, horizon) / 3)
            << std::hex << ground << " against " << horizon << " at " << std::dec << x;
    }
    EXPECT_EQ(sky->GetFogSkyMapDraws(), 1) << "an unchanged sky is not drawn again";

    // A hidden sky leaves no map behind: the flat colour again.
    sky->SetVisible(false);
    Frames();
    for (int x : columns) EXPECT_EQ(Pixel(x, below) & 0xFFFFFF, 0u) << x;
}

TEST_F(FogSkyFrame, TheFogTurnsTowardsTheSunColourLookingTowardsTheSkysSun) {
    viewport->SetFogSunColor({1, 1, 1, 1});
    viewport->SetFogSunExponent(1);
    const TPoint3D eye{0, 0, -10};
    TPoint3D sun;
    ASSERT_TRUE(sky->FogSunDirection(eye, float(kWidth), float(kHeight), sun));
    const TPoint3D level = TPoint3D{sun.X, 0, sun.Z}.Normalize();
    ASSERT_GT(level.Length(), 0.5f) << "the sky's sun stands straight up or down";
    // The far floor just below the horizon, looking level towards the sun and away from it.
    const auto farFloor = [&](const TPoint3D& ALook) {
        target->SetPosition(eye + ALook * 10);
        Frames();
        return Pixel(kWidth / 2, kHeight / 2 + 3);
    };
    const TAlphaColor towards = farFloor(level), away = farFloor(level * -1);
    EXPECT_GT(Distance(towards, 0xFF000000), Distance(away, 0xFF000000) + 60)
        << std::hex << towards << " against " << away;
    EXPECT_EQ(away & 0xFFFFFF, 0u) << "no sun behind the eye";
    EXPECT_EQ(sky->GetFogSkyMapDraws(), 0) << "the sun alone needs no map";
}

}  // namespace
