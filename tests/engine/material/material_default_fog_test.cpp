// Fog that meets the sky in the default material: the values as uploaded, the programs recomposed only when a
// setting is switched, and the pictures of height fog, the opacity cap, the sun's in-scattering and the sky's colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/context/context_shader.h"
#include "engine/material/material_default.h"
#include "engine/material/material_lambert.h"
#include "material_context_fixture.h"
#include "support/gl_build_counter.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------------------------------------------
// Values as uploaded

struct TFogSkyUploadCase {
    const char* Name;
    TQuillonFogSettings Fog;
    uint8_t Defines;
    float SunAlpha, SunExponent, Level, Density, Falloff, MinFactor;
};

TQuillonFogSettings Fog(void (*AChange)(TQuillonFogSettings&)) {
    TQuillonFogSettings fog;
    AChange(fog);
    return fog;
}

TEST(FogSkyUpload, ClampsWhereUploadedAndSwitchesDefinesOnlyForSettingsInUse) {
    const TFogSkyUploadCase kCases[] = {
        {"all off", Fog([](TQuillonFogSettings&) {}), 0, 0, 8, 0, 0.05f, 0.1f, 0},
        {"sky", Fog([](TQuillonFogSettings& f) { f.FogFromSky = true; }), QuillonFogSkyBit, 0, 8, 0, 0.05f, 0.1f, 0},
        {"sun", Fog([](TQuillonFogSettings& f) {
             f.FogSunColor = {1, 0.5f, 0, 0.5f};
         }),
         QuillonFogSunBit, 0.5f, 8, 0, 0.05f, 0.1f, 0},
        {"sun alpha above 1", Fog([](TQuillonFogSettings& f) {
             f.FogSunColor = {1, 1, 1, 7};
         }),
         QuillonFogSunBit, 1, 8, 0, 0.05f, 0.1f, 0},
        {"sun alpha NaN: off", Fog([](TQuillonFogSettings& f) {
             f.FogSunColor = {1, 1, 1, kNaN};
         }),
         0, 0, 8, 0, 0.05f, 0.1f, 0},
        {"sun exponent 0", Fog([](TQuillonFogSettings& f) { f.FogSunExponent = 0; }), 0, 0, 0.01f, 0, 0.05f, 0.1f, 0},
        {"sun exponent negative", Fog([](TQuillonFogSettings& f) { f.FogSunExponent = -3; }), 0, 0, 0.01f, 0, 0.05f,
         0.1f, 0},
        {"sun exponent infinite", Fog([](TQuillonFogSettings& f) { f.FogSunExponent = kInf; }), 0, 0, 8, 0, 0.05f, 0.1f,
         0},
        {"height", Fog([](TQuillonFogSettings& f) { f.FogHeight = true; }), QuillonFogHeightBit, 0, 8, 0, 0.05f, 0.1f,
         0},
        {"height values", Fog([](TQuillonFogSettings& f) {
             f.FogHeightLevel = -12;
             f.FogHeightDensity = 0.5f;
             f.FogHeightFalloff = 2;
         }),
         0, 0, 8, -12, 0.5f, 2, 0},
        {"negative density and falloff", Fog([](TQuillonFogSettings& f) {
             f.FogHeightDensity = -1;
             f.FogHeightFalloff = -1;
         }),
         0, 0, 8, 0, 0, 0, 0},
        {"huge density and falloff", Fog([](TQuillonFogSettings& f) {
             f.FogHeightDensity = 1e30f;
             f.FogHeightFalloff = 3e38f;
         }),
         0, 0, 8, 0, 1e6f, 1e6f, 0},
        {"non-finite height values", Fog([](TQuillonFogSettings& f) {
             f.FogHeightLevel = kInf;
             f.FogHeightDensity = kNaN;
             f.FogHeightFalloff = -kInf;
         }),
         0, 0, 8, 0, 0.05f, 0.1f, 0},
        {"opacity 0.25", Fog([](TQuillonFogSettings& f) { f.FogMaxOpacity = 0.25f; }), QuillonFogMaxOpacityBit, 0, 8, 0,
         0.05f, 0.1f, 0.75f},
        {"opacity 0", Fog([](TQuillonFogSettings& f) { f.FogMaxOpacity = 0; }), QuillonFogMaxOpacityBit, 0, 8, 0, 0.05f,
         0.1f, 1},
        {"opacity negative", Fog([](TQuillonFogSettings& f) { f.FogMaxOpacity = -2; }), QuillonFogMaxOpacityBit, 0, 8,
         0, 0.05f, 0.1f, 1},
        {"opacity above 1: no cap", Fog([](TQuillonFogSettings& f) { f.FogMaxOpacity = 3; }), 0, 0, 8, 0, 0.05f, 0.1f,
         0},
        {"opacity NaN: no cap", Fog([](TQuillonFogSettings& f) { f.FogMaxOpacity = kNaN; }), 0, 0, 8, 0, 0.05f, 0.1f,
         0},
    };
    for (const TFogSkyUploadCase& c : kCases) {
        const TQuillonFogSkyUniforms u = QuillonFogSkyUniforms(c.Fog);
        EXPECT_EQ(u.Defines, c.Defines) << c.Name;
        EXPECT_FLOAT_EQ(u.Data.SunColor.A, c.SunAlpha) << c.Name;
        EXPECT_FLOAT_EQ(u.Data.SunExponent, c.SunExponent) << c.Name;
        EXPECT_FLOAT_EQ(u.Data.HeightLevel, c.Level) << c.Name;
        EXPECT_FLOAT_EQ(u.Data.HeightDensity, c.Density) << c.Name;
        EXPECT_FLOAT_EQ(u.Data.HeightFalloff, c.Falloff) << c.Name;
        EXPECT_FLOAT_EQ(u.Data.MinFactor, c.MinFactor) << c.Name;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// On the driver: the 8 x 8 quad at z = 0, in world units from -1 to 1 (the top row at y = +0.875, below the
// bottom row since Y points down), lit white; the fog colour is black, so a channel is 255 x the fog factor.

class FogSkyMaterial : public MaterialContextTest {
protected:
    void SetUp() override {
        MaterialContextTest::SetUp();
        Source = MakeSource<TQuillonLambertMaterialSource>();
        UseWhiteTexel(Source);
        Context->AddLight(FrontLight());
        Context->SetProjectionMatrix(TMatrix3D::CreateScaling({1, 1, 0.01f}));
        SetEye(10);
    }

    // The eye on the axis through the quad's centre, ADistance in front of it (at z = -ADistance).
    void SetEye(float ADistance) { Context->SetCameraMatrix(TMatrix3D::CreateTranslation({0, 0, ADistance})); }

    // Fog on, exponential: density 0 leaves every colour, 100 covers it whole.
    static TQuillonFogSettings FogOn(float ADensity) {
        TQuillonFogSettings fog = TQuillonFogSettings::Create(true, FOG_MODE_EXP, ADensity, 100, 500);
        fog.Color = {0, 0, 0, 1};
        return fog;
    }

    static TPoint3D PixelPosition(int AX, int AY) {
        return {-1.0f + (float(AX) + 0.5f) / 4.0f, 1.0f - (float(AY) + 0.5f) / 4.0f, 0.0f};
    }

    std::vector<TAlphaColor> Draw() { return Frame(Source->Material()); }

    static int Red(TAlphaColor AColor) { return int((AColor >> 16) & 0xFF); }
    static int Green(TAlphaColor AColor) { return int((AColor >> 8) & 0xFF); }
    static int Blue(TAlphaColor AColor) { return int(AColor & 0xFF); }

    TQuillonLambertMaterialSource* Source = nullptr;
};

// The optical depth of the height fog by the formula the program follows, in double precision.
double HeightDepth(const TPoint3D& AEye, const TPoint3D& APoint, double ALevel, double ADensity, double AFalloff) {
    const double length =
        std::sqrt(double(APoint.X - AEye.X) * (APoint.X - AEye.X) + double(APoint.Y - AEye.Y) * (APoint.Y - AEye.Y) +
                  double(APoint.Z - AEye.Z) * (APoint.Z - AEye.Z));
    const double h0 = ALevel - AEye.Y, h1 = ALevel - APoint.Y;
    const double x = AFalloff * std::abs(h1 - h0);
    const double q = std::exp(-std::max(AFalloff * std::min(h0, h1), -80.0));
    const double shape = x >= 0.01 ? (1 - std::exp(-x)) / x : std::exp(-x / 2);
    return ADensity * length * q * shape;
}

struct THeightCase {
    const char* Name;
    float Level, Density, Falloff;
};

TEST_F(FogSkyMaterial, HeightFogFollowsTheOpticalDepthAndStaysFiniteAboveOnAndBelowThePlane) {
    const THeightCase kCases[] = {
        {"plane just below the picture", 1.0f, 0.1f, 2.0f},
        {"eye on the plane", 0.0f, 0.1f, 2.0f},
        {"eye far below the plane", -1000.0f, 0.1f, 2.0f},
        {"eye far above the plane", 1000.0f, 0.1f, 2.0f},
        {"no falloff", 1.0f, 0.05f, 0.0f},
        {"gentle falloff: rays nearly parallel", 1.0f, 0.1f, 0.001f},
    };
    const TPoint3D eye{0, 0, -10};
    std::vector<int> centreLevels;
    for (const THeightCase& c : kCases) {
        TQuillonFogSettings fog = FogOn(0);
        fog.FogHeight = true;
        fog.FogHeightLevel = c.Level;
        fog.FogHeightDensity = c.Density;
        fog.FogHeightFalloff = c.Falloff;
        Context->SetFog(fog);
        const std::vector<TAlphaColor> picture = Draw();
        for (int y : {0, 3, 7}) {
            for (int x : {0, 4}) {
                const double f = std::exp(-HeightDepth(eye, PixelPosition(x, y), c.Level, c.Density, c.Falloff));
                EXPECT_NEAR(Red(At(picture, x, y)), 255.0 * f, 3.0) << c.Name << " at " << x << ", " << y;
            }
        }
        centreLevels.push_back(Red(At(picture, 4, 4)));
    }
    // At equal distance from the eye the low row (top, nearer the plane) is foggier than the high one.
    Context->SetFog([&] {
        TQuillonFogSettings fog = FogOn(0);
        fog.FogHeight = true;
        fog.FogHeightLevel = 1.0f;
        fog.FogHeightDensity = 0.1f;
        fog.FogHeightFalloff = 2.0f;
        return fog;
    }());
    const std::vector<TAlphaColor> picture = Draw();
    EXPECT_LT(Red(At(picture, 3, 0)) + 20, Red(At(picture, 3, 7)));
    // Far below the plane the fog is at least as thick as with the eye on it; far above there is next to none.
    EXPECT_LE(centreLevels[2], centreLevels[1]);
    EXPECT_EQ(centreLevels[2], 0);
    EXPECT_GE(centreLevels[3], 253);
}

TEST_F(FogSkyMaterial, HeightFogAndTheOpacityCapApplyOnlyWhileFogIsOn) {
    TQuillonFogSettings fog = FogOn(100);
    fog.Enabled = false;
    fog.FogHeight = true;
    fog.FogHeightLevel = -1000;
    fog.FogMaxOpacity = 0.25f;
    Context->SetFog(fog);
    EXPECT_EQ(At(Draw(), 4, 4), 0xFFFFFFFFu);
}

struct TOpacityCase {
    const char* Name;
    float Density;  // distance fog: 0 none, 100 whole
    bool Height;    // thick height fog on top
    float Opacity;
    float Expected;  // fog factor left
};

TEST_F(FogSkyMaterial, MaxOpacityCapsDistanceFogAloneAndWithHeightFog) {
    const TOpacityCase kCases[] = {
        {"distance fog, no cap", 100, false, 1, 0},     {"distance fog, cap 0.25", 100, false, 0.25f, 0.75f},
        {"distance fog, cap 0", 100, false, 0, 1},      {"distance fog, cap above 1", 100, false, 2, 0},
        {"distance fog, cap NaN", 100, false, kNaN, 0}, {"height fog alone, cap 0.5", 0, true, 0.5f, 0.5f},
        {"both, cap 0.6", 100, true, 0.6f, 0.4f},       {"no fog at all, cap 0.5", 0, false, 0.5f, 1},
    };
    for (const TOpacityCase& c : kCases) {
        TQuillonFogSettings fog = FogOn(c.Density);
        fog.FogHeight = c.Height;
        fog.FogHeightLevel = -1000;
        fog.FogMaxOpacity = c.Opacity;
        Context->SetFog(fog);
        const std::vector<TAlphaColor> picture = Draw();
        for (int y : {0, 7}) EXPECT_NEAR(Red(At(picture, 2, y)), 255.0f * c.Expected, 2.0f) << c.Name;
    }
}

TEST_F(FogSkyMaterial, FogTakesTheSunsColourTowardsTheSun) {
    SetEye(1);  // a wide view: directions from about 40 degrees left to 40 degrees right
    const TPoint3D eye{0, 0, -1};
    TQuillonShaderLight sun = FrontLight();
    sun.LightType = 0;
    sun.Direction = {-1, 0, -1, 0};  // shining towards -x: the sun stands to the right (+x)
    Context->AddLight(sun);
    TQuillonFogSettings fog = FogOn(100);
    fog.FogSunColor = {1, 0, 0, 1};
    fog.FogSunExponent = 4;
    Context->SetFog(fog);

    const auto expected = [&](int AX, int AY, const TPoint3D& ASun, float AWeight) {
        const TPoint3D view = (PixelPosition(AX, AY) - eye).Normalize();
        const float along = std::max(0.0f, view.X * ASun.X + view.Y * ASun.Y + view.Z * ASun.Z);
        return 255.0f * AWeight * std::pow(along, 4.0f);
    };
    const TPoint3D right = TPoint3D{1, 0, 1}.Normalize();
    std::vector<TAlphaColor> picture = Draw();
    for (int x = 0; x < kSize; ++x) EXPECT_NEAR(Red(At(picture, x, 4)), expected(x, 4, right, 1), 3.0f) << x;
    EXPECT_GT(Red(At(picture, 7, 4)), Red(At(picture, 0, 4)) + 100);
    EXPECT_EQ(Green(At(picture, 7, 4)), 0);

    // The sky's sun comes before the light; half the weight gives half the colour.
    const TPoint3D left = TPoint3D{-1, 0, 1}.Normalize();
    Context->SetFogSunDirection(left);
    fog.FogSunColor.A = 0.5f;
    Context->SetFog(fog);
    picture = Draw();
    for (int x = 0; x < kSize; ++x) EXPECT_NEAR(Red(At(picture, x, 4)), expected(x, 4, left, 0.5f), 3.0f) << x;
    EXPECT_GT(Red(At(picture, 0, 4)), Red(At(picture, 7, 4)));

    // With neither a sky nor a directional light, the flat colour.
    Context->ClearFogSky();
    Context->ClearLights();
    Context->AddLight(FrontLight());
    picture = Draw();
    for (TAlphaColor pixel : picture) EXPECT_EQ(pixel, 0xFF000000u);
}

// A 32-pixel cube map by the sampling convention (world directions; Y down, so GL's +Y face is below): the side
// faces hold the ground's colour below the horizon, two rows of the horizon's colour just above it, the sky's above.
constexpr TAlphaColor kGround = 0xFF282828, kHorizon = 0xFFFF00FF, kSky = 0xFF00FF00;

std::unique_ptr<TQuillonTextureBitmap> MakeSkyMap() {
    constexpr int kFace = 32;
    auto cube = TQuillonTextureBitmap::Create(kFace, kFace);
    cube->SetKind(TQuillonTextureKind::CubeMap);
    // The face texture only points at the pixels: they stay alive until the upload is done.
    const auto upload = [&](TQuillonCubeMapFace AFace, TAlphaColor (*AColorOfRow)(int)) {
        std::vector<TAlphaColor> pixels(kFace * kFace);
        for (int row = 0; row < kFace; ++row)
            for (int x = 0; x < kFace; ++x) pixels[row * kFace + x] = AColorOfRow(row);
        auto texture = TQuillonTexture::Create();
        texture->SetSize(kFace, kFace);
        texture->SetBuffer(reinterpret_cast<const uint8_t*>(pixels.data()), int64_t(pixels.size() * 4));
        cube->UpdateCubeMapFace(AFace, texture.get(), nullptr, 0);
    };
    // Rows from t = 0: on every side face t > 0.5 points above the horizon (-y).
    for (TQuillonCubeMapFace f : {TQuillonCubeMapFace::PositiveX, TQuillonCubeMapFace::NegativeX,
                                  TQuillonCubeMapFace::PositiveZ, TQuillonCubeMapFace::NegativeZ})
        upload(f, [](int ARow) { return ARow < 16 ? kGround : ARow < 18 ? kHorizon : kSky; });
    upload(TQuillonCubeMapFace::PositiveY, [](int) { return kGround; });
    upload(TQuillonCubeMapFace::NegativeY, [](int) { return kSky; });
    return cube;
}

TEST_F(FogSkyMaterial, FogFromTheSkyTakesTheHorizonsColourBelowItAndTheFlatColourWithoutAMap) {
    const std::unique_ptr<TQuillonTextureBitmap> sky = MakeSkyMap();
    ASSERT_NE(sky->GetQuillonTexture(), nullptr);
    TQuillonFogSettings fog = FogOn(100);
    fog.Color = {0, 0, 1, 1};
    fog.FogFromSky = true;
    Context->SetFog(fog);

    // No map yet: the flat colour.
    EXPECT_EQ(At(Draw(), 4, 1), 0xFF0000FFu);

    // The top rows look below the horizon, like far ground: they take the colour just above it.
    Context->SetFogSkyMap(sky->GetQuillonTexture());
    std::vector<TAlphaColor> picture = Draw();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < kSize; ++x) {
            const TAlphaColor pixel = At(picture, x, y);
            EXPECT_NEAR(Red(pixel), 255, 3) << x << ", " << y;
            EXPECT_NEAR(Green(pixel), 0, 3) << x << ", " << y;
            EXPECT_NEAR(Blue(pixel), 255, 3) << x << ", " << y;
        }

    // Far above the horizon the sky's own colour; the fog's alpha stays the flat colour's.
    SetEye(0.5f);
    picture = Draw();
    EXPECT_EQ(At(picture, 4, 7) & 0x00FFFFFF, kSky & 0x00FFFFFF);

    // The map gone (no visible sky): the flat colour again, not the last map.
    Context->ClearFogSky();
    SetEye(10);
    EXPECT_EQ(At(Draw(), 4, 1), 0xFF0000FFu);
}

// ---------------------------------------------------------------------------------------------------------------
// Recomposition

TEST_F(FogSkyMaterial, SwitchingASettingRecomposesOnceAndChangingAValueCompilesNothing) {
    TQuillonDefaultMaterial* material = Source->Material();
    Context->SetFog(FogOn(0.01f));
    Draw();
    const std::vector<uint8_t> plain = material->GetFSShaderSource().Code;
    const std::vector<uint8_t> vertex = material->GetVSShaderSource().Code;
    TShaderProgram* plainProgram = TQuillonContext::GetProgram(material->GetVertexShader(), material->GetPixelShader());
    ASSERT_NE(plainProgram, nullptr);
    EXPECT_EQ(plainProgram->GetUniformBufferByName("FogData"), nullptr);

    TQuillonFogSettings fog = FogOn(0.01f);
    fog.FogHeight = true;
    fog.FogSunColor = {1, 1, 1, 0.5f};
    {
        TGLBuildCounter builds;
        Context->SetFog(fog);
        Draw();
        Draw();
        EXPECT_EQ(builds.Compiles, 1);  // the fragment stage; the vertex stage keeps its text
        EXPECT_EQ(builds.Links, 1);
    }
    EXPECT_EQ(material->GetFogDefines(), QuillonFogSunBit | QuillonFogHeightBit);
    EXPECT_NE(material->GetFSShaderSource().Code, plain);
    EXPECT_EQ(material->GetVSShaderSource().Code, vertex);
    TShaderProgram* program = TQuillonContext::GetProgram(material->GetVertexShader(), material->GetPixelShader());
    ASSERT_NE(program, nullptr);
    const TUniformBufferStruct* block = program->GetUniformBufferByName("FogData");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Data, &material->GetFogShaderData());

    {
        TGLBuildCounter builds;
        for (float value : {0.5f, 2.0f, kNaN}) {
            fog.FogHeightLevel = value;
            fog.FogHeightDensity = value;
            fog.FogSunExponent = value;
            fog.FogSunColor = {value, 0.25f, 0.5f, 0.75f};
            fog.FogMaxOpacity = 1.0f;
            Context->SetFog(fog);
            Draw();
        }
        EXPECT_EQ(builds.Compiles, 0);
        EXPECT_EQ(builds.Links, 0);
    }
    EXPECT_FLOAT_EQ(material->GetFogShaderData().SunExponent, 8.0f);  // the NaN took the default

    // Every setting off again: the very text of before.
    Context->SetFog(FogOn(0.01f));
    Draw();
    EXPECT_EQ(material->GetFogDefines(), 0);
    EXPECT_EQ(material->GetFSShaderSource().Code, plain);
}

}  // namespace
