// The default material and its source on a real engine context: construction values, the fog upload, lights, eye
// position, recomposition, the Lambert source's texture road to the picture, fog between frames, the GL calls of a
// repeated apply and draw, a program that fails to build in the designer and the lifetime of the compiled programs.
#include "engine/material/material_default.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/context/context_buffers.h"
#include "engine/context/context_shader.h"
#include "engine/material/material_lambert.h"
#include "framework/exceptions.h"
#include "framework/messages.h"
#include "material_context_fixture.h"
#include "support/gl_build_counter.h"
#include "support/gl_call_count.h"

namespace {

// Quiet NaN fed in as a fog start or end; the expected values show the upload turns it into a
// finite bound instead of passing it to the shader.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------------------------------------------
// Fog upload

struct TFogUploadCase {
    // Name is streamed after each failed expectation, so the failing case can be told apart in the
    // loop.
    const char* Name;
    bool Enabled;
    uint8_t Mode;
    float Start, End;
    // In the table an enabled mode reads back one higher (2 gives 3, 4 gives 5), while a disabled
    // mode passes through unchanged (8 stays 8).
    int32_t ExpectedMode;
    float ExpectedStart, ExpectedEnd;
};

// The cases trace the clamping: a start of 0 is raised to 0.1, an end of 5000 or NaN is lowered to
// 1000, a NaN start becomes 999.99, and an end not above the start becomes start plus 0.01 (50 and
// 50 give 50 and 50.01; 100 and 10 give 100 and 100.01). Both bounds at or above 1000 end as
// 999.99 and 1000.
TEST(FogUpload, ClampsToTheShaderRangeAndKeepsLinearFogFinite) {
    const TFogUploadCase kCases[] = {
        {"in range", true, 2, 5, 200, 3, 5, 200},
        {"start 0", true, 2, 0, 200, 3, 0.1f, 200},
        {"end 5000", true, 2, 5, 5000, 3, 5, 1000},
        {"enabled exponential", true, 4, 5, 200, 5, 5, 200},
        {"disabled squared exponential", false, 8, 5, 200, 8, 5, 200},
        {"end NaN", true, 2, 100, kNaN, 3, 100, 1000},
        {"start NaN", true, 2, kNaN, 500, 3, 999.99f, 1000},
        {"start equals end", true, 2, 50, 50, 3, 50, 50.01f},
        {"start beyond end", true, 2, 100, 10, 3, 100, 100.01f},
        {"both at the top", true, 2, 1000, 1000, 3, 999.99f, 1000},
        {"both above the top", true, 2, 3000, 2000, 3, 999.99f, 1000},
    };
    for (const TFogUploadCase& c : kCases) {
        // Density stays fixed at 0.25 in every case, and the check below shows the upload leaves
        // it untouched.
        TQuillonFogSettings fog = TQuillonFogSettings::Create(c.Enabled, c.Mode, 0.25f, c.Start, c.End);
        // The colour is set after Create, and only its blue channel is checked, to show the colour
        // passes through the upload as given.
        fog.Color = {0.1f, 0.2f, 0.3f, 0.4f};
        const TQuillonFogUniforms u = QuillonFogUniforms(fog);
        EXPECT_EQ(u.Mode, c.ExpectedMode) << c.Name;
        EXPECT_FLOAT_EQ(u.Density, 0.25f) << c.Name;
        EXPECT_NEAR(u.Start, c.ExpectedStart, 1e-3f) << c.Name;
        EXPECT_NEAR(u.End, c.ExpectedEnd, 1e-3f) << c.Name;
        EXPECT_EQ(u.Color.B, 0.3f) << c.Name;
        // The shader's linear factor (end - d) / (end - start): finite, and falling with distance.
        const float nearFactor = (u.End - u.Start) / (u.End - u.Start);
        // The 0.005 step is half the smallest gap the upload leaves. For 50 and 50.01 this gives
        // (0.01 - 0.005) / 0.01 = 0.5, below the near factor of 1.
        const float farFactor = (u.End - (u.Start + 0.005f)) / (u.End - u.Start);
        EXPECT_TRUE(std::isfinite(nearFactor) && std::isfinite(farFactor)) << c.Name;
        // Falling with distance also needs a positive denominator, so a case where end ended up
        // below start would fail here.
        EXPECT_LT(farFactor, nearFactor) << c.Name;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Construction

using DefaultMaterial = MaterialContextTest;

TEST_F(DefaultMaterial, ANewSourceReadsBackTheMaterialsConstructionValues) {
    auto* source = MakeSource<TQuillonDefaultMaterialSource>();
    EXPECT_EQ(source->GetShadingModel(), TQuillonShadingModel::smBlinnPhong);
    EXPECT_EQ(source->GetDiffuse(), 0xFFFFFFFFu);
    EXPECT_EQ(source->GetAmbient(), 0xFF808080u);
    EXPECT_EQ(source->GetSpecular(), 0xFFBFBFBFu);
    EXPECT_EQ(source->GetEmissive(), 0xFF000000u);
    EXPECT_EQ(source->GetClippingColor(), 0x00000000u);
    EXPECT_EQ(source->GetShininess(), 32.0f);
    EXPECT_EQ(source->GetShadingIntensity(), 1.0f);
    EXPECT_EQ(source->GetBrightness(), 1.0f);
    EXPECT_EQ(source->GetNormalIntensity(), 1.0f);
    EXPECT_EQ(source->GetParallaxLevels(), 16);
    EXPECT_EQ(source->GetMetallicBias(), 0.25f);
    EXPECT_EQ(source->GetRoughnessBias(), 0.75f);
    EXPECT_EQ(source->GetAOBias(), 1.0f);
    EXPECT_EQ(source->GetNearLimit(), 1.0f);
    EXPECT_EQ(source->GetFarLimit(), 1000.0f);
    EXPECT_EQ(source->GetShadowMethod(), TQuillonShadowMethod::ShadowMapping);
    // Every listed switch starts off, so a new default source composes none of these features.
    for (bool value : {source->GetMeasureTime(), source->GetUseLighting(), source->GetUseSpecular(),
                       source->GetUseTexturing(), source->GetUseTexture0(), source->GetShadows(),
                       source->GetReflections(), source->GetRefractions(), source->GetEnvironment()})
        EXPECT_FALSE(value);
    // No standard texture is in use, so the pool is empty.
    EXPECT_EQ(source->GetBitmaps()->Count(), 0);
    // Read before any frame is drawn, so these are the values the material sets up itself.
    const TQuillonShaderData& data = source->Material()->GetShaderData();
    // The same value the fog cases above expect for an enabled mode 2.
    EXPECT_EQ(data.FogMode, 3);
    EXPECT_EQ(data.TimeInfo.X, data.TimeInfo.Y);
    EXPECT_EQ(data.TimeInfo.W, 0.0f);
    EXPECT_EQ(data.Material.Features.X, 1.0f);
}

TEST_F(DefaultMaterial, TheLambertSourceKeepsOneTexture0EntryWhoseImageBecomesTheBoundTexture) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    ASSERT_EQ(source->GetBitmaps()->Count(), 1);
    const TQuillonBitmapPoolEntry& entry = *source->GetBitmaps()->GetItem(0);
    EXPECT_EQ(entry.GetDisplayName(), "Texture0");
    EXPECT_EQ(entry.GetShaderKind(), TContextShaderKind::PixelShader);
    EXPECT_EQ(entry.GetTextureKind(), TQuillonTextureKind::Texture2D);
    EXPECT_EQ(entry.GetInternalFormat(), TPixelFormatEx::RGBA8);
    EXPECT_EQ(entry.GetFormat(), TPixelFormatEx::BGRA);
    EXPECT_EQ(entry.GetDataType(), TQuillonTextureDataType::dtUnsignedByte);
    // This flag is what keeps Texture0 out of the sampler array in the array test further down.
    EXPECT_TRUE(entry.GetIgnoreInArray());
    EXPECT_FALSE(entry.GetIsDynamic());
    // The entry exists before any image is given, but its bitmap starts empty.
    EXPECT_TRUE(entry.GetBitmap()->IsEmpty());

    TQuillonDefaultMaterial* material = source->Material();
    EXPECT_EQ(material->GetShadingModel(), TQuillonShadingModel::smLambert);
    EXPECT_TRUE(source->GetUseLighting() && source->GetUseTexturing() && source->GetUseTexture0());
    EXPECT_FALSE(source->GetUseSpecular());
    // The Lambert composition defines none of the other shading model names in either stage.
    for (const char* model : {"PHONG", "BLINNPHONG", "PBR"}) {
        EXPECT_FALSE(material->GetVSNode()->Defined(model)) << model;
        EXPECT_FALSE(material->GetFSNode()->Defined(model)) << model;
    }

    // The image, filled, reaches the material's pool as its own GPU texture under the entry's name.
    TBitmap image(2, 2);
    image.Clear(0xFF3366CC);
    // Giving a filled image is what puts an entry into the material's texture pool, which holds
    // exactly one afterwards.
    source->SetTexture(&image);
    ASSERT_EQ(material->GetTextures()->Count(), 1);
    const TQuillonTexturePoolEntry* texture = material->FindTexturePoolEntryByName("Texture0");
    ASSERT_NE(texture, nullptr);
    // The pool entry holds the same texture object as the source's bitmap entry, not a second
    // upload.
    EXPECT_EQ(texture->GetTexture(), source->GetTexture()->PeekTexture());
    ASSERT_NE(texture->GetTexture(), nullptr);
    // A nonzero handle and the width of 2 show a real GL texture was made from the 2x2 image.
    EXPECT_NE(texture->GetTexture()->GetHandle(), 0u);
    EXPECT_EQ(texture->GetTexture()->GetWidth(), 2);

    // The fragment program declares the sampler and carries its variable; the vertex program has none.
    EXPECT_NE(material->GetFSShaderSource().CodeAsText().find("uniform sampler2D _Texture0;\r\n"), std::string::npos);
    ASSERT_EQ(material->GetFSShaderSource().Variables.size(), 1u);
    EXPECT_EQ(material->GetFSShaderSource().Variables[0].Name, "Texture0");
    // Index 0 is the first sampler slot, the only one this program has.
    EXPECT_EQ(material->GetFSShaderSource().Variables[0].Index, 0);
    EXPECT_TRUE(material->GetVSShaderSource().Variables.empty());
}

// ErrorOf yields the message of the failure thrown by the lambda, so each check pins the exact
// text.
TEST_F(DefaultMaterial, ImagePropertiesOfMissingEntriesFailOutsideDesignMode) {
    auto* source = MakeSource<TQuillonDefaultMaterialSource>();
    EXPECT_EQ(ErrorOf([&] { source->GetTexture(); }), "Texture0 not activated in material");
    EXPECT_EQ(ErrorOf([&] { source->GetNormalMap(); }), "NormalMapTexture not activated in material");
    // The default source keeps no standard texture entry, so index 0 is already out of range.
    EXPECT_EQ(ErrorOf([&] { source->GetTextureTiling(0); }),
              "TQuillonDefaultMaterialSource.GetTextureTiling - invalid texture index");
    // In design mode the same getter returns null instead of failing.
    source->SetDesigning(true);
    EXPECT_EQ(source->GetTexture(), nullptr);
    // Writing an image in the designer creates the entry first.
    source->SetUseTexture0(true);
    TBitmap image(1, 1);
    source->SetTexture(&image);
    ASSERT_NE(source->GetTexture(), nullptr);
    EXPECT_EQ(source->GetTexture()->GetWidth(), 1);
}

TEST_F(DefaultMaterial, ASourceReadFromAFormKeepsItsStoredEntriesAndAContextResetRemakesTheTextures) {
    // The stored entry arrives while the source loads; the standard entries are reconciled once, in Loaded.
    TComponent form(nullptr);
    // While the form loads, the source creates no standard entries of its own; the count of 0
    // below shows this.
    form.BeginLoading();
    auto* source = CreateComponent<TQuillonLambertMaterialSource>(&form);
    EXPECT_EQ(source->GetBitmaps()->Count(), 0);
    TQuillonBitmapPool stored;
    TQuillonBitmapPoolEntry* entry = stored.Add();
    entry->SetDisplayName("Texture0");
    TBitmap image(3, 1);
    entry->SetBitmap(&image);
    // The stored pool stands in for entries read from the form, named Texture0 and carrying a 3x1
    // image.
    source->SetBitmaps(&stored);
    // Ending the load runs the reconciliation. The stored Texture0 is kept rather than joined by a
    // second one, so the count is 1 and the width is 3.
    form.EndLoading();
    ASSERT_EQ(source->GetBitmaps()->Count(), 1);
    EXPECT_EQ(source->GetTexture()->GetWidth(), 3);
    TQuillonTexturePoolEntry* texture = source->Material()->FindTexturePoolEntryByName("Texture0");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetTexture()->GetWidth(), 3);

    // A context reset makes every texture anew from its image.
    TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage());
    texture = source->Material()->FindTexturePoolEntryByName("Texture0");
    ASSERT_NE(texture->GetTexture(), nullptr);
    // After the reset the pool entry and the source entry still share one texture object, now with
    // a fresh nonzero handle.
    EXPECT_EQ(texture->GetTexture(), source->GetTexture()->PeekTexture());
    EXPECT_NE(texture->GetTexture()->GetHandle(), 0u);
    EXPECT_EQ(source->GetTexture()->GetTexture()->GetWidth(), 3);
}

TEST_F(DefaultMaterial, APoolDeclaredAsAnArrayDeclaresOneSamplerArrayBesideTheIgnoredEntries) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    // Two extra pixel shader entries are added; unlike Texture0, these take part in the array.
    for (const char* name : {"Detail", "Mask"})
        source->AddBitmapEntry(name, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                               TQuillonTextureDataType::dtUnsignedByte, false, false, false,
                               TContextShaderKind::PixelShader, TQuillonTextureKind::Texture2D);
    TQuillonDefaultMaterial* material = source->Material();
    // Changing the array flag alone does not recompose; Changed() is called so the fragment source
    // is rebuilt with the array.
    material->GetTextures()->SetDeclareAsArray(true);
    material->Changed();

    std::vector<std::string> names;
    for (const TContextShaderVariable& v : material->GetFSShaderSource().Variables) names.push_back(v.Name);
    // Texture0 is ignored in the array and keeps its own sampler.
    EXPECT_EQ(names, (std::vector<std::string>{"Texture0", "PoolTexture[0]", "PoolTexture[1]"}));
    const std::string text = material->GetFSShaderSource().CodeAsText();
    EXPECT_NE(text.find("uniform sampler2D _PoolTexture[2];"), std::string::npos);
    EXPECT_NE(text.find("uniform sampler2D _Texture0;"), std::string::npos);
    // Only the two array members are counted, not the ignored Texture0.
    EXPECT_EQ(material->GetShaderData().Material.PoolTextures, 2);
    // Mask was added second, so it binds to index 1 of the array.
    EXPECT_EQ(material->FindTexturePoolEntryByName("Mask")->GetBindName(), "PoolTexture[1]");
}

// ---------------------------------------------------------------------------------------------------------------
// What every draw uploads

TEST_F(DefaultMaterial, LightsAreTheFirst32EnabledOnesWithoutGaps) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    // Forty-one lights, more than the 32 slots the shader data takes.
    for (int i = 0; i < 41; ++i) {
        TQuillonShaderLight light = FrontLight();
        light.Intensity = float(i);
        light.Enabled = i == 1 ? 0 : 1;  // the second one is off
        Context->AddLight(light);
    }
    Frame(source->Material());
    const TQuillonShaderData& data = source->Material()->GetShaderData();
    ASSERT_EQ(data.LightsCount, 32);
    // Light 1 is off and is skipped without leaving a gap. Slot 0 holds light 0, and each later
    // slot n holds light n + 1, so slot 31 holds intensity 32 and lights 33 to 40 are dropped.
    EXPECT_EQ(data.Lights[0].Intensity, 0.0f);
    for (int slot = 1; slot < 32; ++slot) EXPECT_EQ(data.Lights[slot].Intensity, float(slot + 1)) << slot;

    // data is a reference into the material, so after the next frame it shows the new upload, with
    // no lights at all.
    Context->ClearLights();
    Frame(source->Material());
    EXPECT_EQ(data.LightsCount, 0);
}

TEST_F(DefaultMaterial, EyePositionAndViewDirectionComeFromTheViewMatrix) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    const TPoint3D eye{3, -4, 12};
    // The look-at matrix is built from the eye at (3, -4, 12), and the checks below recover that
    // point from the view matrix alone.
    Context->SetCameraMatrix(TMatrix3D::CreateLookAtRH(eye, {0, 0, 0}, {0, -1, 0}));
    Context->SetNearPlane(2);
    Frame(source->Material());
    const TQuillonShaderData& data = source->Material()->GetShaderData();
    EXPECT_NEAR(data.EyePos.X, eye.X, 1e-4f);
    EXPECT_NEAR(data.EyePos.Y, eye.Y, 1e-4f);
    EXPECT_NEAR(data.EyePos.Z, eye.Z, 1e-4f);
    EXPECT_EQ(data.EyePos.W, 1.0f);
    // Only the length of the view direction is checked: it is normalized to 1.
    EXPECT_NEAR(
        std::sqrt(data.ViewDir.X * data.ViewDir.X + data.ViewDir.Y * data.ViewDir.Y + data.ViewDir.Z * data.ViewDir.Z),
        1.0f, 1e-5f);
    // Clipping plane 0 is off: nothing is discarded.
    EXPECT_EQ(data.Options & 1, 0);
    EXPECT_EQ(data.ClippingPlane, TVector3D{});
    // The near limit follows the context on every draw.
    EXPECT_EQ(source->GetNearLimit(), 2.0f);
    // kSize is the fixture's view size, copied into the upload.
    EXPECT_EQ(data.ViewSize.X, float(kSize));
}

// ---------------------------------------------------------------------------------------------------------------
// Recomposition

TEST_F(DefaultMaterial, ASwitchRecomposesAndReregistersWhileAColourOnlyChangesTheUpload) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    TQuillonDefaultMaterial* material = source->Material();
    Frame(material);
    // After the first frame no rebuild is pending, so every later build counted below comes from
    // the change made inside each block.
    ASSERT_FALSE(material->GetUpdateShaderProgram());
    TContextShader* vertex = material->GetVertexShader();
    // The old pixel handle is kept as a number so it can still be checked in GL after its shader
    // object is replaced.
    const uintptr_t pixelHandle = material->GetPixelShader()->GetHandle();
    const std::string fragment = material->GetFSShaderSource().CodeAsText();

    {
        // The counter records compiles and links only while its block is open.
        TGLBuildCounter builds;
        // Only a colour changes here: no rebuild is flagged, the fragment text stays the same, and
        // the next frame uploads green as G = 1 and R = 0.
        source->SetDiffuse(0xFF00FF00);
        EXPECT_FALSE(material->GetUpdateShaderProgram());
        EXPECT_EQ(material->GetFSShaderSource().CodeAsText(), fragment);
        Frame(material);
        EXPECT_EQ(material->GetShaderData().Material.Diffuse.G, 1.0f);
        EXPECT_EQ(material->GetShaderData().Material.Diffuse.R, 0.0f);
        EXPECT_EQ(builds.Compiles + builds.Links, 0);
    }
    {
        TGLBuildCounter builds;
        // A feature switch flags a rebuild and changes the fragment text at once, before any
        // frame.
        source->SetUseSpecular(true);
        EXPECT_TRUE(material->GetUpdateShaderProgram());
        EXPECT_NE(material->GetFSShaderSource().CodeAsText(), fragment);
        Frame(material);
        // The vertex text did not change, so only the fragment stage is compiled and the pair is
        // linked once.
        EXPECT_EQ(builds.Compiles, 1) << "only the changed fragment text is compiled";
        EXPECT_EQ(builds.Links, 1);
    }
    // The unchanged vertex text keeps its shader; the new fragment text replaced the old one, whose compiled stage
    // was given back.
    EXPECT_EQ(material->GetVertexShader(), vertex);
    EXPECT_NE(material->GetPixelShader()->GetHandle(), 0u);
    // The replaced fragment stage no longer names a GL shader, so it was deleted, not leaked.
    EXPECT_EQ(glIsShader(GLuint(pixelHandle)), GL_FALSE);
    EXPECT_EQ(TQuillonContext::ProgramCacheCount(), 1);

    // A program linked anew for the same shaders, without any recomposition, gets the block on its first draw.
    Context->AddLight(FrontLight());
    UseWhiteTexel(source);
    Frame(material);
    // Clearing the cache makes the next frame link the same shader pair again, with nothing
    // recomposed.
    TQuillonContext::ClearProgramCache();
    const std::vector<TAlphaColor> picture = Frame(material);
    TShaderProgram* relinked = TQuillonContext::GetProgram(material->GetVertexShader(), material->GetPixelShader());
    ASSERT_NE(relinked, nullptr);
    // The relinked program finds the ShaderData uniform block, which is what the green pixel below
    // depends on.
    EXPECT_NE(relinked->GetUniformBufferByName("ShaderData"), nullptr);
    EXPECT_EQ(At(picture, 4, 4), 0xFF00FF00u);  // the green diffuse colour set above reached the new program
}

// ---------------------------------------------------------------------------------------------------------------
// Pictures

TEST_F(DefaultMaterial, ATexturedLambertQuadShowsItsTexelsLitByAFrontLight) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    TBitmap image(2, 2);
    TBitmapData map;
    // The image is written through a write mapping and must be unmapped before it is handed to the
    // source.
    ASSERT_TRUE(image.Map(TMapAccess::Write, map));
    // Indexed [row][column]: red and green on the top row, blue and white on the bottom.
    const TAlphaColor kTexels[2][2] = {{0xFFFF0000, 0xFF00FF00}, {0xFF0000FF, 0xFFFFFFFF}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) map.SetPixel(x, y, kTexels[y][x]);
    image.Unmap(map);
    source->SetTexture(&image);
    // Nearest filtering makes each texel fill its quarter of the view exactly;
    // AssignBitmapsToMaterial then passes the changed filter on to the material.
    source->GetBitmaps()->GetItem(0)->SetTextureMinMagFilter(TTextureFilter::Nearest, TTextureFilter::Nearest);
    source->AssignBitmapsToMaterial();
    Context->AddLight(FrontLight());

    const std::vector<TAlphaColor> picture = Frame(source->Material());
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            EXPECT_EQ(At(picture, x, y), kTexels[y * 2 / kSize][x * 2 / kSize]) << x << ", " << y;

    // Unlit, only the (black) emissive colour remains.
    source->SetUseLighting(false);
    Context->ClearLights();
    source->SetUseLighting(true);
    // Lighting is on again but the context has no lights, so the pixel shows only the black
    // emissive colour.
    EXPECT_EQ(At(Frame(source->Material()), 0, 0), 0xFF000000u);
}

TEST_F(DefaultMaterial, FogChangedBetweenTwoFramesChangesThePixelsAndBuildsNoProgram) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    UseWhiteTexel(source);
    Context->AddLight(FrontLight());
    // The eye sits 10 units in front of the quad; the projection keeps the moved quad inside the clip volume.
    Context->SetCameraMatrix(TMatrix3D::CreateTranslation({0, 0, 10}));
    Context->SetProjectionMatrix(TMatrix3D::CreateScaling({1, 1, 0.01f}));
    // Fog is disabled for the first frame, so the white texel is seen unchanged.
    Context->SetFog(TQuillonFogSettings::Create(false, FOG_MODE_LINEAR, 0.001f, 5, 200));
    const TAlphaColor clear = At(Frame(source->Material()), 4, 4);
    EXPECT_EQ(clear, 0xFFFFFFFFu);

    const TShaderProgram* program =
        TQuillonContext::GetProgram(source->Material()->GetVertexShader(), source->Material()->GetPixelShader());
    ASSERT_NE(program, nullptr);
    const uintptr_t vertex = source->Material()->GetVertexShader()->GetHandle();
    const uintptr_t pixel = source->Material()->GetPixelShader()->GetHandle();
    const int programs = TQuillonContext::ProgramCacheCount();

    // Enabled linear fog from 0 to 20 in black. The upload raises the start to 0.1, as in the fog
    // table.
    TQuillonFogSettings fog = TQuillonFogSettings::Create(true, FOG_MODE_LINEAR, 0.001f, 0, 20);
    fog.Color = TAlphaColorF::Create(0xFF000000);
    TGLBuildCounter builds;
    // The fog is changed inside the counter's scope, so any rebuild it caused would be counted.
    Context->SetFog(fog);
    const TAlphaColor fogged = At(Frame(source->Material()), 4, 4);
    EXPECT_EQ(builds.Compiles, 0);
    EXPECT_EQ(builds.Links, 0);
    // Half way between start (0.1) and end (20): about half grey.
    EXPECT_NEAR(int(fogged & 0xFF), 128, 4);
    EXPECT_FALSE(source->Material()->GetUpdateShaderProgram());
    EXPECT_EQ(source->Material()->GetVertexShader()->GetHandle(), vertex);
    EXPECT_EQ(source->Material()->GetPixelShader()->GetHandle(), pixel);
    // The cache keeps the same program object; fog reaches the shader only through the uniform
    // upload.
    EXPECT_EQ(TQuillonContext::ProgramCacheCount(), programs);
    EXPECT_EQ(TQuillonContext::GetProgram(source->Material()->GetVertexShader(), source->Material()->GetPixelShader()),
              program);
}

// An object drawn again with the material already applied before: each apply and draw gives GL the uniform block,
// the object's model matrix and the draw, with no program switch, texture bind, attribute call or error query.
TEST_F(DefaultMaterial, ARepeatedApplyAndDrawOfOneMeshGivesGLItsTwoUploadsAndTheDraw) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    UseWhiteTexel(source);
    Context->AddLight(FrontLight());
    TMeshBufferObject mesh;
    mesh.SetStaticBuffer(&mesh);
    // The mesh gets its vertices and its indices in two separate pushes.
    mesh.PushData(TMeshBufferComponent::All, kQuad, sizeof(kQuad));
    mesh.PushData(TMeshBufferComponent::Indices, kIndices, sizeof(kIndices));
    ASSERT_TRUE(Context->BeginSceneRendering());
    Context->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
    // With depth testing off, each of the repeated draws reaches the picture whatever its depth.
    Context->SetContextState(TContextState::csZTestOff);
    TQuillonDefaultMaterial* material = source->Material();
    const auto draw = [&](int AIndex) {
        TMatrix3D matrix = TMatrix3D::Identity;
        // m43 moves each object along z by 0.01 per index, giving every draw a model matrix of its
        // own that has to be uploaded.
        matrix.m43 = 0.01f * static_cast<float>(AIndex);  // each object has a matrix of its own
        Context->SetMatrix(matrix);
        Context->ApplyMaterial(material);
        Context->SetCurrentCache(&mesh);
        Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, nullptr, nullptr, kLayout, sizeof(TTestVertex),
                                      4, 4, 0);
        Context->ResetMaterial(material);
    };
    // The first draw binds the program, the texture and the attributes. It runs before the
    // counters exist, so they see only the repeats.
    draw(0);
    {
        // Each counter counts calls to its GL entry point while it is alive.
        TGLCallCount<epoxy_glGetError> errorQueries;
        TGLCallCount<epoxy_glIsProgram> programQueries;
        TGLCallCount<epoxy_glUseProgram> programs;
        TGLCallCount<epoxy_glBindTexture> textureBinds;
        TGLCallCount<epoxy_glBindBuffer> bufferBinds;
        TGLCallCount<epoxy_glBindBufferBase> blockBinds;
        TGLCallCount<epoxy_glEnableVertexAttribArray> enables;
        TGLCallCount<epoxy_glVertexAttribPointer> pointers;
        TGLCallCount<epoxy_glBufferData> uploads;
        TGLCallCount<epoxy_glDrawElementsInstanced> draws;
        for (int i = 1; i <= 3; ++i) draw(i);
        EXPECT_EQ(errorQueries.Calls() + programQueries.Calls() + programs.Calls() + textureBinds.Calls() +
                      bufferBinds.Calls() + blockBinds.Calls() + enables.Calls() + pointers.Calls(),
                  0);
        // Two uploads per draw, the uniform block and the model matrix, over three draws.
        EXPECT_EQ(uploads.Calls(), 2 * 3);
        EXPECT_EQ(draws.Calls(), 3);
    }
    std::vector<TAlphaColor> pixels(kSize * kSize, 0);
    // The row stride is kSize * 4 bytes, one 32-bit colour per pixel.
    Context->CopyToBits(pixels.data(), kSize * 4, TRect{0, 0, kSize, kSize});
    EXPECT_EQ(At(pixels, 4, 4), 0xFFFFFFFFu);
    Context->EndSceneRendering();
}

TEST_F(DefaultMaterial, AProgramThatFailsToBuildInTheDesignerIsShownOnceAndSuspendsTheMaterialUntilAChange) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    UseWhiteTexel(source);
    Context->AddLight(FrontLight());
    TQuillonDefaultMaterial* material = source->Material();
    // The working snippet is copied so it can be put back at the end.
    const std::vector<std::string> snippet = *source->GetSurfaceShader();
    source->SetSurfaceShader({"void SurfaceShader(inout TLocals DATA){", "  not GLSL at all;", "}"});
    auto apply = [&] {
        ASSERT_TRUE(Context->BeginSceneRendering());
        // The destructor ends the scene even when ApplyMaterial throws, so every apply leaves
        // rendering closed.
        struct TEnd {
            TQuillonContextOpenGLES& Context;
            ~TEnd() { Context.EndSceneRendering(); }
        } end{*Context};
        Context->ApplyMaterial(material);
    };

    // At run time the failure reaches the caller, every time.
    EXPECT_ANY_THROW(apply());
    EXPECT_ANY_THROW(apply());
    // Outside design mode each failure is thrown again and the material is never marked as failed.
    EXPECT_FALSE(material->GetErrorOnBuildingShader());

    std::vector<std::pair<std::string, std::string>> windows;
    // SetLogWindowHandler returns the handler it replaces, and TRestore puts that one back when
    // the test ends.
    struct TRestore {
        TLogWindowHandler Previous;
        ~TRestore() { SetLogWindowHandler(std::move(Previous)); }
    } restore{SetLogWindowHandler(
        [&](const std::string& ATitle, const std::string& AMessage) { windows.emplace_back(ATitle, AMessage); })};
    source->SetDesigning(true);
    EXPECT_NO_THROW(apply());
    // The second apply neither rebuilds nor opens another window, so exactly one window is
    // recorded.
    EXPECT_NO_THROW(apply());  // suspended: not built again, not shown again
    ASSERT_EQ(windows.size(), 1u);
    // The title starts with "?" followed by the source's class name in parentheses.
    EXPECT_EQ(windows[0].first, "? (TQuillonLambertMaterialSource) - failed to compile shader ...");
    EXPECT_NE(windows[0].second.find("cannot create shader program"), std::string::npos) << windows[0].second;
    EXPECT_TRUE(material->GetErrorOnBuildingShader());

    // Mending the snippet is a change: the material builds and draws its white texel again.
    source->SetSurfaceShader(snippet);
    // The frame is cleared in red, so a white pixel shows the material really drew after the mend.
    EXPECT_EQ(At(Frame(material, 0xFFFF0000), 4, 4), 0xFFFFFFFFu);
    EXPECT_FALSE(material->GetErrorOnBuildingShader());
    EXPECT_EQ(windows.size(), 1u);
}

// ---------------------------------------------------------------------------------------------------------------
// Lifetime

TEST_F(DefaultMaterial, MaterialsCreatedAndDestroyedLeaveNoShadersNorProgramsBehind) {
    // Baselines taken before the loop; the test passes only if the loop leaves both counts back at
    // them.
    const int shaders = TShaderManager::ShaderCount();
    const int programs = TQuillonContext::ProgramCacheCount();
    std::vector<GLuint> compiled;
    for (int i = 0; i < 1000; ++i) {
        // With a null owner nothing else frees the source, so it is deleted at the end of each
        // pass.
        auto* source = CreateComponent<TQuillonLambertMaterialSource>(nullptr);
        // Every tenth one is drawn, so that it compiles and links a program pair of its own.
        if (i % 10 == 0) {
            Frame(source->Material());
            ASSERT_NE(source->Material()->GetPixelShader(), nullptr);
            compiled.push_back(GLuint(source->Material()->GetVertexShader()->GetHandle()));
            compiled.push_back(GLuint(source->Material()->GetPixelShader()->GetHandle()));
            // The cache is one above the baseline while this source lives. The program of every
            // earlier drawn source must therefore have left the cache when that source was
            // deleted.
            EXPECT_EQ(TQuillonContext::ProgramCacheCount(), programs + 1);
        }
        delete source;
    }
    EXPECT_EQ(TShaderManager::ShaderCount(), shaders);
    EXPECT_EQ(TQuillonContext::ProgramCacheCount(), programs);
    // Every recorded handle must no longer name a GL shader once its material is gone.
    for (GLuint handle : compiled) EXPECT_EQ(glIsShader(handle), GL_FALSE) << handle;
}

}  // namespace
