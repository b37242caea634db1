/*
 * Tests the sky box scene object in its three modes (blank, cube map and procedural) by drawing
 * frames through the shared scene fixture and reading back pixels or texture faces. The six sides
 * are set one by one or loaded from files and checked for size. They become a cube-map texture
 * once the sky is drawn, and UpdateFogSkyMap renders a small per-face fog sky map from the current
 * mode. Settings are clamped and round-trip through JSON, streams, files and stored forms. The
 * GLSL program texts and the std140 uniform block are checked against the driver, and GL shader
 * and program objects are counted after sky boxes are freed.
 */
#include "engine/scene/skybox.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/context/context_glsl.h"
#include "engine/material/material_default.h"
#include "engine/scene/duplicator.h"
#include "support/block_offsets.h"
#include "support/error_text.h"
#include "support/pass_scene.h"
#include "support/stored_form.h"

namespace {

// Builds an AWidth x AHeight bitmap filled with AColor. A 0 x 0 bitmap is empty and skips Clear,
// which lets the size checks below pass a truly empty side.
[[maybe_unused]] std::unique_ptr<TBitmap> Solid(int AWidth, int AHeight, TAlphaColor AColor) {
    auto bitmap = std::make_unique<TBitmap>(AWidth, AHeight);
    if (!bitmap->IsEmpty()) bitmap->Clear(AColor);
    return bitmap;
}

// Sums the red, green and blue bytes of an ARGB colour and ignores alpha, giving 0 to 765. For
// example, 0xFF808080 gives 128 * 3 = 384.
[[maybe_unused]] int Brightness(TAlphaColor AColor) {
    return int((AColor >> 16) & 0xFF) + int((AColor >> 8) & 0xFF) + int(AColor & 0xFF);
}

}  // namespace

struct SkyBoxSceneTest : PassSceneTest {
    // Creates a sky with the fixture's form as owner, places it under the viewport so Frame draws
    // it, and sets its mode before the first frame.
    TQuillonSkyBox* AddSky(TQuillonSkyBoxMode AMode) {
        auto* sky = new TQuillonSkyBox(form.get());
        sky->SetParent(viewport);
        sky->SetMode(AMode);
        return sky;
    }
};

TEST_F(SkyBoxSceneTest, BlankSkyIsDiffuseAndLiesUnderEverything) {
    TQuillonSkyBox* sky = AddSky(TQuillonSkyBoxMode::Blank);
    sky->SetDiffuse(0xFFFF0000);
    Frame();
    // A blank sky fills the whole view with its diffuse colour, both at the centre and in the
    // corner.
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), 0xFFFF0000u);
    EXPECT_EQ(Pixel(2, 2), 0xFFFF0000u);
    // A box in front covers the sky although the sky is drawn first and is far larger.
    AddBox({0, 0, 0}, {4, 4, 4}, 0xFF00FF00);
    Frame();
    // The centre shows the box and the corner still shows the sky, so the sky does not hide what
    // lies inside it.
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), 0xFF00FF00u);
    EXPECT_EQ(Pixel(2, 2), 0xFFFF0000u);
}

TEST_F(SkyBoxSceneTest, CubeMapShowsItsSidesTimesDiffuse) {
    TQuillonSkyBox* sky = AddSky(TQuillonSkyBoxMode::CubeMapSkyBox);
    const TAlphaColor colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    // Each side gets a distinct solid colour so a sampled pixel identifies which side it came
    // from.
    for (int i = 0; i < 6; ++i) sky->SetTexture(i, *Solid(4, 4, colours[i]));
    sky->SetDiffuse(0xFF808080);
    Frame();
    // Ahead (+Z) is the back side, halved by the diffuse colour.
    const TAlphaColor ahead = Pixel(kWidth / 2, kHeight / 2);
    // The back side is cyan (colours[4]), so green and blue come out near 0xFF * 0x80 / 0xFF =
    // 0x80 and red stays near 0. The tolerance of 2 allows for rounding in the blend.
    EXPECT_NEAR((ahead >> 8) & 0xFF, 0x80, 2);
    EXPECT_NEAR(ahead & 0xFF, 0x80, 2);
    EXPECT_LE((ahead >> 16) & 0xFF, 2u);

    // Up (Y points down) is the top side.
    sky->SetDiffuse(0xFFFFFFFF);
    // Moving the target far along negative Y turns the view upward, since Y points down, and the
    // centre pixel then comes from side 2, the top.
    target->SetPosition({0, -100, -9});
    Frame();
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), colours[2]);
}

TEST_F(SkyBoxSceneTest, ProceduralSkyIsBrighterTowardsItsSun) {
    TQuillonSkyBox* sky = AddSky(TQuillonSkyBoxMode::ProceduralSkyBox);
    const TPoint3D eye{0, 0, -10};
    TPoint3D sun;
    // FogSunDirection yields the sun's direction for this eye and view size and reports whether
    // one exists. The test stops here if it does not.
    ASSERT_TRUE(sky->FogSunDirection(eye, float(kWidth), float(kHeight), sun));
    // Placing the target along the sun direction from the eye points the camera at the sun; the
    // opposite offset on the next step points it away.
    target->SetPosition(eye + sun * 10);
    Frame();
    const TAlphaColor towards = Pixel(kWidth / 2, kHeight / 2);
    target->SetPosition(eye - sun * 10);
    Frame();
    const TAlphaColor away = Pixel(kWidth / 2, kHeight / 2);
    // The margin of 60 is in the 0..765 brightness sum. Both colours are printed in hex when the
    // check fails.
    EXPECT_GT(Brightness(towards), Brightness(away) + 60) << std::hex << towards << " " << away;
}

TEST_F(SkyBoxSceneTest, AllowFogOffLeavesTheSkyUnfoggedWhileTheFloorIsFogged) {
    TQuillonSkyBox* sky = AddSky(TQuillonSkyBoxMode::Blank);
    sky->SetDiffuse(0xFFFF0000);
    // A box in the engine's own material, which applies the scene fog.
    TQuillonMesh* box = AddBox({0, 0, 0}, {4, 4, 4}, 0xFF00FF00);
    // The engine's default material source replaces the box's own colour handling so that the
    // scene fog reaches it.
    box->SetMaterialSource(CreateComponent<TQuillonDefaultMaterialSource>(form.get()));
    viewport->SetFog(true);
    // With fog starting at 1 and ending at 2, anything farther than 2 units from the eye is fully
    // covered by the fog colour, blue here.
    viewport->SetFogStart(1);
    viewport->SetFogEnd(2);
    viewport->SetFogColor(0xFF0000FF);
    Frame();
    // While AllowFog is on, even the red sky in the corner turns fully blue.
    EXPECT_EQ(Pixel(2, 2), 0xFF0000FFu) << "fogged like every opaque material";
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), 0xFF0000FFu);
    sky->SetAllowFog(false);
    Frame();
    // With AllowFog off, the corner shows the sky's own red again.
    EXPECT_EQ(Pixel(2, 2), 0xFFFF0000u);
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), 0xFF0000FFu) << "the box is still fogged";
}

TEST_F(SkyBoxSceneTest, PropertiesAreClampedToTheirRanges) {
    // A sky with no owner is enough here, since only setters and getters run.
    TQuillonSkyBox sky(nullptr);
    sky.SetAzimuth(2);
    // Azimuth is held to -1..1, so 2 becomes 1.
    EXPECT_EQ(sky.GetAzimuth(), 1);
    sky.SetCloudIterations(20);
    // CloudIterations is held to at most 16.
    EXPECT_EQ(sky.GetCloudIterations(), 16);
    sky.SetPrimaries({0, 0, 0});
    // Each primary is kept at or above 1e-9, so a zero vector becomes {1e-9, 1e-9, 1e-9}.
    EXPECT_EQ(sky.GetPrimaries(), (TPoint3D{1e-9f, 1e-9f, 1e-9f}));
    sky.SetLuminance(NAN);
    // A NaN luminance falls back to the initial configuration's value.
    EXPECT_FLOAT_EQ(sky.GetLuminance(), TSkyBoxShaderData::Initial().Luminance);

    // Crescent is the sign of CrescentMoon; its magnitude stays.
    EXPECT_TRUE(sky.GetCrescent());
    sky.SetCrescent(false);
    // Turning Crescent off flips CrescentMoon from 0.03 to -0.03, and turning it on flips it back.
    EXPECT_FLOAT_EQ(sky.GetCrescentMoon(), -0.03f);
    sky.SetCrescent(true);
    EXPECT_FLOAT_EQ(sky.GetCrescentMoon(), 0.03f);

    // A whole configuration is clamped the same way.
    TSkyBoxShaderData d = TSkyBoxShaderData::Initial();
    d.Azimuth = -7;
    d.CloudIterations = 1000000000;
    d.NumMolecules = 0;
    // SetConfiguration applies the same clamps as the single setters: -7 becomes -1, a billion
    // iterations becomes 16, and zero molecules comes back as 100000.
    sky.SetConfiguration(d);
    EXPECT_EQ(sky.GetAzimuth(), -1);
    EXPECT_EQ(sky.GetCloudIterations(), 16);
    EXPECT_EQ(sky.GetNumMolecules(), 100000);

    sky.SetSize({10, 20, 30});
    // Size takes any vector unchanged.
    EXPECT_EQ(sky.GetSize(), (TPoint3D{10, 20, 30}));
}

TEST_F(SkyBoxSceneTest, SidesMustBeSquarePowersOfTwo) {
    TQuillonSkyBox sky(nullptr);
    // Side 2 starts as a valid 8 x 8 bitmap so each failed call below can be shown to leave it
    // alone.
    sky.SetTexture(2, *Solid(8, 8, 0xFF112233));
    // The three bad sizes are empty, not square, and square but not a power of two.
    for (auto [w, h] : {std::pair{0, 0}, std::pair{256, 128}, std::pair{12, 12}}) {
        EXPECT_EQ(ErrorOf([&] { sky.SetTexture(2, *Solid(w, h, 0xFFFFFFFF)); }),
                  "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 "
                  "(2^x).")
            << w << " x " << h;
        // Side 2 is the one GetTopSide returns, and a rejected bitmap never replaces it.
        EXPECT_EQ(sky.GetTopSide().GetWidth(), 8) << "the side is unchanged";
    }
}

TEST_F(SkyBoxSceneTest, LoadingFacesChecksEveryFileFirst) {
    // Each face file is named dir + face name + extension, so the prefix here becomes part of
    // every file name.
    const std::string dir = testing::TempDir() + "skybox_faces_";
    const char* names[6] = {"negz", "posz", "posy", "negy", "negx", "posx"};
    // The first five faces get colours 0xFF000001 to 0xFF000005 so each can be traced later. posx
    // is written next at 4 x 2, which is not square.
    for (int i = 0; i < 5; ++i) Solid(4, 4, 0xFF000000u | uint32_t(i + 1))->SaveToFile(dir + names[i] + ".png");
    Solid(4, 2, 0xFFFFFFFF)->SaveToFile(dir + "posx.png");
    TQuillonSkyBox sky(nullptr);
    // The load fails on the bad posx file. The loop below checks that none of the six sides was
    // filled, not even from the five valid files.
    EXPECT_NE(ErrorOf([&] { sky.LoadCubeMapFacesFromPath(dir, ".png"); }), "");
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(sky.GetTexture(i).IsEmpty()) << i;

    // Replacing posx with a valid 4 x 4 file in colour 6 lets the whole set load.
    Solid(4, 4, 0xFF000006)->SaveToFile(dir + "posx.png");
    sky.LoadCubeMapFacesFromPath(dir, ".png");
    // negz -> front (5), posz -> back (4), posy -> top (2), negy -> bottom (3), negx -> left (1), posx -> right (0).
    const int sides[6] = {5, 4, 2, 3, 1, 0};
    for (int i = 0; i < 6; ++i) {
        TBitmapData data;
        // GetTexture returns a const reference, but Map needs a mutable bitmap. The const is
        // removed only to read the pixel, and each Map is paired with an Unmap.
        TBitmap& side = const_cast<TBitmap&>(sky.GetTexture(sides[i]));
        ASSERT_TRUE(side.Map(TMapAccess::Read, data));
        EXPECT_EQ(data.GetPixel(0, 0), 0xFF000000u | uint32_t(i + 1)) << names[i];
        side.Unmap(data);
    }
}

TEST_F(SkyBoxSceneTest, UnequalSidesUploadNothingAndKeepTheLastCompleteMap) {
    TQuillonSkyBox* sky = AddSky(TQuillonSkyBoxMode::CubeMapSkyBox);
    for (int i = 0; i < 6; ++i) sky->SetTexture(i, *Solid(4, 4, 0xFF00FF00));
    Frame();
    // The cube-map texture exists only after a frame has drawn the sky, which is why the check
    // above comes first.
    TTexture* cube = sky->GetMaterial()->GetCubeMap()->GetTexture();
    ASSERT_NE(cube, nullptr);
    const std::vector<float> before = ReadTexture(cube, 4);
    // Face 4 of a 4 x 4 cube holds 16 texels with 4 floats each, 64 values. Index 1 is the green
    // channel of the first texel.
    ASSERT_EQ(before.size(), 4u * 4 * 4);
    EXPECT_FLOAT_EQ(before[1], 1.0f);

    // Side 0 becomes 8 x 8 while the others stay 4 x 4, so the set no longer has equal dimensions.
    // Side 4 turns blue so any upload of the new set would show in face 4.
    sky->SetTexture(0, *Solid(8, 8, 0xFFFF0000));
    sky->SetTexture(4, *Solid(4, 4, 0xFF0000FF));
    EXPECT_EQ(ErrorOf([&] { sky->UpdateCubeMap(); }),
              "All cubemap textures must have equal dimensions! (width 8 <> 4 or height 8 <> 4)");
    // A second UpdateCubeMap with the same unequal set raises nothing.
    EXPECT_EQ(ErrorOf([&] { sky->UpdateCubeMap(); }), "") << "raised once";
    EXPECT_EQ(cube->GetWidth(), 4);
    // Face 4 still reads green, so the blue side 4 was not uploaded even though its own size was
    // valid.
    EXPECT_EQ(ReadTexture(cube, 4), before) << "no face of the new set was uploaded";
}

// The quoted lines of each program, in order.
TEST(SkyBoxProgramTest, ProgramsHoldTheirLinesInOrder) {
    // The five outputs at locations 0 to 4 that every pixel program declares, expected in this
    // order.
    const std::vector<std::string> outputs = {
        "layout (location = 0) out vec4 o_Albedo;", "layout (location = 1) out float o_Alpha;",
        "layout (location = 2) out vec4 o_Position;", "layout (location = 3) out vec3 o_Normals;",
        "layout (location = 4) out vec3 o_Emissive;"};
    // Blends the albedo toward the fog colour by one minus the fog factor returned by computeFog.
    const std::string fogMix =
        "  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, "
        "v_EyeVertPos.xyz, _EyePos.xyz));";
    // The lines each pixel program ends with, after the shared outputs and its own body.
    const std::vector<std::string> tail = {fogMix, "  o_Alpha = 0.0;",
                                           "  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);"};
    // Lines of the shared uniform block and the cloud and star parameter structs, expected at the
    // start of every program.
    const std::vector<std::string> block = {"layout (binding=0, std140) uniform SkyBoxShaderData{",
                                            "  vec2 _CrescentOfs;", "  vec3 _Primaries;", "struct TCloudParams{",
                                            "struct TStarsParams{"};
    // Takes A by value and appends B, so nested calls build each expected sequence without
    // touching the shared vectors.
    auto join = [](std::vector<std::string> A, const std::vector<std::string>& B) {
        A.insert(A.end(), B.begin(), B.end());
        return A;
    };
    struct TCase {
        const char* Name;
        std::string Text;
        std::vector<std::string> Lines;
    } cases[] = {
        {"cube-map vertex", TQuillonSkyBoxMaterial::CubeMapVertexProgram(),
         join(block, {"  v_TexCoord0 = a_Position;", "  v_Position  = _ModelViewProjMatrix * l_Position;",
                      "  v_EyeVertPos = _ModelMatrix * l_Position;",
                      "  v_Normal = (_ModelMatrix * vec4(a_Normal, 0.0)).xyz;"})},
        {"procedural vertex", TQuillonSkyBoxMaterial::ProceduralVertexProgram(),
         join(block,
              {"  v_Normal = normalize(vec3(_ModelMatrix * vec4(a_Normal, 0.0)));",
               "  v_TexCoord0 = vec3(a_TexCoord0.xy, 1.0);", "  v_Position  = _ModelViewProjMatrix * l_Position;",
               "  v_EyeVertPos = _ModelMatrix * l_Position;"})},
        {"cube-map pixel", TQuillonSkyBoxMaterial::CubeMapPixelProgram(),
         join(join(join(block, outputs),
                   {"uniform samplerCube _CubeMap;", "  vec4 l_Albedo = texCube(_CubeMap, v_TexCoord0) * _Diffuse;"}),
              join(tail, {"  o_Emissive = l_Albedo.rgb * (_Emissive.rgb * _Emissive.a);"}))},
        {"procedural pixel", TQuillonSkyBoxMaterial::ProceduralPixelProgram(),
         join(join(join(block, outputs),
                   {"const float SB_PI = 3.141592653589793238462643383279502884197169;",
                    "const vec3 UP = vec3(0.0, -1.0, 0.0);",
                    "  const mat2 t = mat2(.12121212, .13131313, -.13131313, .12121212);",
                    "  return ((W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F)) - E / F;",
                    "const float SunCoeff = 450000.0;",
                    "  o_Albedo = vec4(ProceduralSky(l_Emissive), 1.0) * _Diffuse;"}),
              tail)},
        {"blank pixel", TQuillonSkyBoxMaterial::BlankPixelProgram(),
         join(join(join(block, outputs), {"  o_Albedo = _Diffuse;"}),
              join(tail, {"  o_Emissive = vec3(0.0, 0.0, 0.0);"}))},
    };
    for (const TCase& c : cases) {
        // rfind with start 0 matches only at the beginning, so each program must start with the
        // version line followed by CR LF.
        EXPECT_EQ(c.Text.rfind("#version 430\r\n", 0), 0u) << c.Name;
        // The first LF must come right after the first CR, so the version line ends in CR LF
        // rather than in a lone LF.
        EXPECT_EQ(c.Text.find('\n'), c.Text.find("\r\n") + 1) << c.Name;
        // Starting each search at at + 1 finds every later LF, and each one must be preceded by
        // CR.
        for (size_t at = 0; (at = c.Text.find('\n', at + 1)) != std::string::npos;)
            ASSERT_EQ(c.Text[at - 1], '\r') << c.Name << " at " << at;
        size_t at = 0;
        for (const std::string& line : c.Lines) {
            // Each expected line must appear as a whole line between CR LF pairs, later than the
            // previous match.
            const size_t found = c.Text.find("\r\n" + line + "\r\n", at);
            ASSERT_NE(found, std::string::npos) << c.Name << ": " << line;
            // Moving only one past the match lets the next line reuse this line's trailing CR LF.
            // In "\r\nA\r\nB\r\n", B is found at the CR LF that ends A.
            at = found + 1;
        }
    }
    // The pixel programs share the fog function with every other program.
    EXPECT_NE(TQuillonSkyBoxMaterial::BlankPixelProgram().find(GlslFogFunction()), std::string::npos);
    EXPECT_NE(TQuillonSkyBoxMaterial::CubeMapPixelProgram().find(GlslTextureFunctions()), std::string::npos);
}

TEST_F(SkyBoxSceneTest, FogSkyMapIsBrighterTowardsTheSunAndDrawnOnlyWhenSomethingChanged) {
    TQuillonSkyBox* sky = AddSky(TQuillonSkyBoxMode::ProceduralSkyBox);
    // A frame runs first so the sky's material exists before the fog map is asked for.
    Frame();
    const TPoint3D eye{0, 0, -10};
    TTexture* map = sky->UpdateFogSkyMap(*Context(), eye, float(kWidth), float(kHeight));
    ASSERT_NE(map, nullptr);
    // Each face of the fog sky map is 32 texels wide.
    EXPECT_EQ(map->GetWidth(), 32);
    TPoint3D sun;
    ASSERT_TRUE(sky->FogSunDirection(eye, float(kWidth), float(kHeight), sun));
    // The face the sun lies in (its largest component) against the opposite face.
    const float components[3] = {sun.X, sun.Y, sun.Z};
    int axis = 0;
    for (int i = 1; i < 3; ++i)
        if (std::fabs(components[i]) > std::fabs(components[axis])) axis = i;
    // Faces are ordered +X, -X, +Y, -Y, +Z, -Z, so the face is the axis times 2 plus 1 when the
    // sign is negative, and XOR 1 gives the opposite face. For example, a sun of (0.2, -0.9, 0.1)
    // has axis 1 and is negative, so towards is 3 and away is 2.
    const int towards = axis * 2 + (components[axis] > 0 ? 0 : 1), away = towards ^ 1;
    auto mean = [&](int AFace) {
        const std::vector<float> texels = ReadTexture(map, AFace);
        double sum = 0;
        // Texels are RGBA floats, so each step of 4 covers one texel. Each texel must be finite
        // and adds its R + G + B to the sum.
        for (size_t i = 0; i < texels.size(); i += 4) {
            EXPECT_TRUE(std::isfinite(texels[i]) && std::isfinite(texels[i + 1]) && std::isfinite(texels[i + 2]));
            sum += texels[i] + texels[i + 1] + texels[i + 2];
        }
        // Dividing by the texel count gives the mean R + G + B per texel of the face.
        return sum / double(texels.size() / 4);
    };
    EXPECT_GT(mean(towards), mean(away) * 1.2) << "face " << towards;
    EXPECT_EQ(sky->GetFogSkyMapDraws(), 1);

    // Nothing changed: no redraw. Eye, view size, settings, mode and sides each draw once more.
    EXPECT_EQ(sky->UpdateFogSkyMap(*Context(), eye, float(kWidth), float(kHeight)), map);
    EXPECT_EQ(sky->GetFogSkyMapDraws(), 1);
    sky->UpdateFogSkyMap(*Context(), {1, 0, -10}, float(kWidth), float(kHeight));
    EXPECT_EQ(sky->GetFogSkyMapDraws(), 2);
    // Only the view width changes, from kWidth to 32.
    sky->UpdateFogSkyMap(*Context(), {1, 0, -10}, 32, float(kHeight));
    EXPECT_EQ(sky->GetFogSkyMapDraws(), 3);
    sky->SetAzimuth(0.5f);
    sky->UpdateFogSkyMap(*Context(), {1, 0, -10}, 32, float(kHeight));
    EXPECT_EQ(sky->GetFogSkyMapDraws(), 4);
    sky->SetMode(TQuillonSkyBoxMode::Blank);
    sky->UpdateFogSkyMap(*Context(), {1, 0, -10}, 32, float(kHeight));
    EXPECT_EQ(sky->GetFogSkyMapDraws(), 5);
    // A side change counts as a change even in blank mode, where the sides are not shown.
    sky->SetTexture(0, *Solid(2, 2, 0xFFFFFFFF));
    sky->UpdateFogSkyMap(*Context(), {1, 0, -10}, 32, float(kHeight));
    EXPECT_EQ(sky->GetFogSkyMapDraws(), 6);
    // The blank sky's map is its diffuse colour.
    sky->SetDiffuse(0xFF00FF00);
    // The eye and view size both differ from the last call, so the map is drawn again with the new
    // green diffuse. Face 3 is read and its red and green channels are checked.
    const std::vector<float> blank = ReadTexture(sky->UpdateFogSkyMap(*Context(), eye, 32, 32), 3);
    EXPECT_NEAR(blank[0], 0, 1e-3);
    EXPECT_NEAR(blank[1], 1, 1e-3);
    // The picture of the frame is untouched by the map's drawing.
    Frame();
    // The next frame still shows the green sky at the centre, so drawing the map between frames
    // does not alter what the frame draws.
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), 0xFF00FF00u);
}

TEST_F(SkyBoxSceneTest, BlockOffsetsAgreeWithTheDriver) {
    const std::string vs = TQuillonSkyBoxMaterial::ProceduralVertexProgram();
    const std::string fs = TQuillonSkyBoxMaterial::ProceduralPixelProgram();
    // Compiles one stage straight through GL and records a failed compile as a test failure. It
    // still returns the shader, so cleanup can delete it.
    auto compile = [](GLenum AKind, const std::string& AText) {
        const GLuint shader = glCreateShader(AKind);
        const char* text = AText.c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        EXPECT_EQ(ok, GL_TRUE);
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, GL_TRUE);
    GLint size = 0;
    glGetActiveUniformBlockiv(program, glGetUniformBlockIndex(program, "SkyBoxShaderData"), GL_UNIFORM_BLOCK_DATA_SIZE,
                              &size);
    // The driver's std140 size for SkyBoxShaderData must be 576 bytes.
    EXPECT_EQ(size, 576);
// Pairs the GLSL member name, which is the C++ field name with a leading underscore, with that
// field's byte offset in TSkyBoxShaderData.
#define QUILLON_MEMBER(NAME) \
    { "_" #NAME, offsetof(TSkyBoxShaderData, NAME) }
    const std::pair<const char*, size_t> members[] = {QUILLON_MEMBER(ModelViewProjMatrix),
                                                      QUILLON_MEMBER(ModelMatrix),
                                                      QUILLON_MEMBER(ViewMatrix),
                                                      QUILLON_MEMBER(ProjMatrix),
                                                      QUILLON_MEMBER(TimeInfo),
                                                      QUILLON_MEMBER(EyePos),
                                                      QUILLON_MEMBER(Diffuse),
                                                      QUILLON_MEMBER(Emissive),
                                                      QUILLON_MEMBER(Resolution),
                                                      QUILLON_MEMBER(CrescentOfs),
                                                      QUILLON_MEMBER(CrescentMoon),
                                                      QUILLON_MEMBER(MoonSurface),
                                                      QUILLON_MEMBER(DepolarizationFactor),
                                                      QUILLON_MEMBER(Luminance),
                                                      QUILLON_MEMBER(MieCoefficient),
                                                      QUILLON_MEMBER(MieDirectionalG),
                                                      QUILLON_MEMBER(MieV),
                                                      QUILLON_MEMBER(MieZenithLength),
                                                      QUILLON_MEMBER(MieKCoefficient),
                                                      QUILLON_MEMBER(Primaries),
                                                      QUILLON_MEMBER(NumMolecules),
                                                      QUILLON_MEMBER(Rayleigh),
                                                      QUILLON_MEMBER(RayleighZenithLength),
                                                      QUILLON_MEMBER(RefractiveIndex),
                                                      QUILLON_MEMBER(SunAngularDiameterDegrees),
                                                      QUILLON_MEMBER(SunIntensityFactor),
                                                      QUILLON_MEMBER(SunIntensityFalloffSteepness),
                                                      QUILLON_MEMBER(TonemapWeighting),
                                                      QUILLON_MEMBER(Turbidity),
                                                      QUILLON_MEMBER(Inclination),
                                                      QUILLON_MEMBER(Azimuth),
                                                      QUILLON_MEMBER(StarDensity),
                                                      QUILLON_MEMBER(StarProbe),
                                                      QUILLON_MEMBER(StarSize),
                                                      QUILLON_MEMBER(StarSpark),
                                                      QUILLON_MEMBER(StarBrightness),
                                                      QUILLON_MEMBER(StarColor),
                                                      QUILLON_MEMBER(CloudColor),
                                                      QUILLON_MEMBER(CloudIterations),
                                                      QUILLON_MEMBER(CloudFrequency),
                                                      QUILLON_MEMBER(CloudAmplitude),
                                                      QUILLON_MEMBER(FogMode),
                                                      QUILLON_MEMBER(FogDensity),
                                                      QUILLON_MEMBER(FogStart),
                                                      QUILLON_MEMBER(FogEnd),
                                                      QUILLON_MEMBER(FogColor),
                                                      QUILLON_MEMBER(Settings)};
#undef QUILLON_MEMBER
    // Passes each name and offset pair to the shared helper that checks it against the linked
    // program.
    ExpectBlockOffsets(program, members);
    glDeleteProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
}

TEST_F(SkyBoxSceneTest, SkyBoxesMadeAndFreedLeaveNoShaderOrProgram) {
    // Counts GL names 1 to 4095 that are live shaders or live programs. The test compares these
    // totals before and after each sky's life.
    auto count = [] {
        int shaders = 0, programs = 0;
        for (GLuint name = 1; name < 4096; ++name) {
            shaders += glIsShader(name) ? 1 : 0;
            programs += glIsProgram(name) ? 1 : 0;
        }
        return std::pair{shaders, programs};
    };
    Frame();
    const auto before = count();
    // The shader manager's registered count is taken after the first frame, so any shaders the
    // fixture creates are already included.
    const int registered = TShaderManager::ShaderCount();
    for (TQuillonSkyBoxMode mode :
         {TQuillonSkyBoxMode::ProceduralSkyBox, TQuillonSkyBoxMode::Blank, TQuillonSkyBoxMode::CubeMapSkyBox}) {
        TQuillonSkyBox* sky = AddSky(mode);
        // A side is set in every mode so cube-map upload and side handling also run before the sky
        // is freed.
        sky->SetTexture(0, *Solid(2, 2, 0xFFFFFFFF));
        Frame();
        sky->UpdateFogSkyMap(*Context(), {0, 0, -10}, float(kWidth), float(kHeight));
        // The sky must have added GL objects, or the later equality check would prove nothing.
        EXPECT_NE(count(), before);
        delete sky;
        // A frame runs after the delete before counting, both for the manager's registry and for
        // the GL names.
        Frame();
        EXPECT_EQ(TShaderManager::ShaderCount(), registered);
        EXPECT_EQ(count(), before) << int(mode);
    }
}

TEST_F(SkyBoxSceneTest, SettingsGoThroughJSONStreamsAndFiles) {
    TQuillonSkyBox sky(nullptr);
    sky.SetAzimuth(-0.25f);
    sky.SetCloudIterations(9);
    sky.SetStarColor(0xFF102030);
    // The JSON text is the reference for both the stream round trip and the later reset check.
    const std::string text = sky.ToJSON();

    TQuillonSkyBox other(nullptr);
    TMemoryStream stream;
    sky.SaveToStream(stream);
    // The stream is rewound after saving so loading reads from the start.
    stream.SetPosition(0);
    other.LoadFromStream(stream);
    EXPECT_EQ(other.ToJSON(), text);
    EXPECT_EQ(other.GetAzimuth(), -0.25f);
    EXPECT_EQ(other.GetStarColor(), 0xFF102030u);

    const std::string file = testing::TempDir() + "skybox_settings.json";
    sky.SetAzimuth(0.75f);
    sky.SaveToFile(file);
    other.LoadFromFile(file);
    EXPECT_EQ(other.GetAzimuth(), 0.75f);

    // A text that does not read leaves everything as it was.
    for (const char* bad : {"[1, 2]", "{\"Azimuth\": 0.1", "nonsense"}) {
        EXPECT_NE(ErrorOf<std::exception>([&] { other.FromJSON(bad); }), "") << bad;
        // A failed parse changes no setting: azimuth and cloud iterations keep the values loaded
        // from the file.
        EXPECT_EQ(other.GetAzimuth(), 0.75f) << bad;
        EXPECT_EQ(other.GetCloudIterations(), 9) << bad;
    }
    other.FromJSON("{}");
    // An empty object resets every setting to a new sky's values, not only the keys it names.
    EXPECT_EQ(other.ToJSON(), TQuillonSkyBox(nullptr).ToJSON()) << "an empty object gives the initial values";
    std::remove(file.c_str());
}

TEST_F(SkyBoxSceneTest, StoredFormsKeepEverySettingAndTheSides) {
    // Registers the scene classes so Load can create a sky box from its class name.
    RegisterSceneClasses();
    TQuillonSkyBox stored(nullptr);
    stored.SetMode(TQuillonSkyBoxMode::Blank);
    stored.SetAllowFog(false);
    stored.SetStarsEnabled(false);
    stored.SetAzimuth(0.3f);
    stored.SetCloudIterations(7);
    stored.SetDiffuse(0xFF112233);
    stored.SetCrescentOfsX(0.4f);
    stored.SetPrimaries({1e-7f, 2e-7f, 3e-7f});
    // Subdivisions and a single side are set alongside the settings so the test shows they are
    // stored too.
    stored.SetSubdivisionsWidth(2);
    stored.SetTopSide(*Solid(4, 4, 0xFF445566));
    const std::vector<uint8_t> form = Store(stored);

    TComponent owner(nullptr);
    // Load builds the object from the stored bytes under owner, and the cast checks that a sky box
    // came back.
    auto* sky = dynamic_cast<TQuillonSkyBox*>(Load(form, &owner));
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->GetMode(), TQuillonSkyBoxMode::Blank);
    EXPECT_FALSE(sky->GetAllowFog());
    EXPECT_FALSE(sky->GetStarsEnabled());
    // Clouds were never changed, so they keep their enabled default through the store and load.
    EXPECT_TRUE(sky->GetCloudsEnabled());
    EXPECT_EQ(sky->GetSubdivisionsWidth(), 2);
    EXPECT_EQ(sky->ToJSON(), stored.ToJSON());
    EXPECT_EQ(sky->GetMaterialSource(), sky->GetMaterial()) << "its own material source, never stored";
    ASSERT_EQ(sky->GetTopSide().GetWidth(), 4);
    // Only the side that was set comes back; an unset side stays empty.
    EXPECT_TRUE(sky->GetBackSide().IsEmpty());
    TBitmapData data;
    TBitmap& top = const_cast<TBitmap&>(sky->GetTopSide());
    ASSERT_TRUE(top.Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(1, 1), 0xFF445566u);
    top.Unmap(data);
    // The loaded sky is flagged to rebuild its cube map from the sides it read.
    EXPECT_TRUE(sky->GetDoUpdateCubeMap());
}

TEST_F(SkyBoxSceneTest, FogSkyMapOfACubeMapSkyLooksUpItsSidesByWorldDirection) {
    TQuillonSkyBox* sky = AddSky(TQuillonSkyBoxMode::CubeMapSkyBox);
    const TAlphaColor colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    for (int i = 0; i < 6; ++i) sky->SetTexture(i, *Solid(4, 4, colours[i]));
    Frame();
    // World directions +X, -X, +Y, -Y, +Z, -Z; Y points down, so world +Y is the bottom side.
    const int sides[6] = {0, 1, 3, 2, 4, 5};
    auto centre = [&](int AFace) {
        TTexture* map = sky->UpdateFogSkyMap(*Context(), {0, 0, -10}, float(kWidth), float(kHeight));
        const std::vector<float> texels = ReadTexture(map, AFace);
        // Texel 16, 16 is the centre of a 32 x 32 face, away from the face edges.
        const float* t = Texel(texels, map, 16, 16);
        // Converts the float RGB at that texel back to a packed colour with full alpha so it can
        // be compared with the side colours exactly.
        return TAlphaColorF{t[0], t[1], t[2], 1}.ToAlphaColor();
    };
    for (int face = 0; face < 6; ++face) EXPECT_EQ(centre(face), colours[sides[face]]) << "face " << face;

    // A new side reaches the map once the sky has drawn itself with it.
    sky->SetTexture(4, *Solid(4, 4, 0xFFFFFFFF));
    // The new white side is checked only after a frame, so the map reflects what the frame drew.
    Frame();
    EXPECT_EQ(centre(4), 0xFFFFFFFFu);
}
