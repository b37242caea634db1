// The refraction pass on a real viewport: what its clip plane keeps, the position target its renderer writes, a
// surface that shows it, its settings and its failures.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/material/material_default.h"
#include "engine/rendering/controller_passes_refraction.h"
#include "framework/filer.h"
#include "framework/log.h"
#include "framework/stream.h"
#include "support/pass_scene.h"

namespace {

constexpr TAlphaColor kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

struct RefractionPassTest : PassSceneTest {
    // A box drawn with an unlit default material (which honours the clip plane) in one colour. The fixture's boxes show
    // their inside faces; the tests use thin ones, whose two faces lie together.
    TQuillonMesh* AddShadedBox(const TPoint3D& ACentre, const TPoint3D& ASize, TAlphaColor AColor) {
        TQuillonMesh* box = AddBox(ACentre, ASize, AColor);
        auto* source = CreateComponent<TQuillonDefaultMaterialSource>(form.get());
        source->SetUseLighting(false);
        source->SetColor(AColor);
        source->SetEmissive(AColor);
        box->SetMaterialSource(source);
        return box;
    }
    TQuillonRenderPassRefraction* AddRefractionPass() {
        auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassRefraction>(form.get(), "Refraction");
        pass->SetViewport(viewport);
        return pass;
    }
    // The pass picture's colour at the pixel where AWorld shows in the main picture.
    TAlphaColorF At(const TQuillonRenderPassRefraction& APass, const TPoint3D& AWorld) {
        const TTexture* texture = APass.GetOutputTexture();
        const std::vector<float> texels = ReadTexture(texture);
        const TPointF p = viewport->WorldToScreen(AWorld);
        const int x = int(p.X), y = texture->GetHeight() - 1 - int(p.Y);
        EXPECT_TRUE(x >= 0 && y >= 0 && x < texture->GetWidth() && y < texture->GetHeight()) << x << ", " << y;
        const float* t = Texel(texels, texture, x, y);
        return TAlphaColorF{t[0], t[1], t[2], t[3]};
    }
    static bool Shows(const TAlphaColorF& AColor, TAlphaColor AExpected) {
        const TAlphaColorF e = TAlphaColorF::Create(AExpected);
        return std::abs(AColor.R - e.R) < 0.1f && std::abs(AColor.G - e.G) < 0.1f && std::abs(AColor.B - e.B) < 0.1f;
    }
};

// Below the surface (+Y, Y pointing down) is kept, above is cut; the cut-off moves the cut against the normal.
TEST_F(RefractionPassTest, TheClipPlaneKeepsWhatLiesBelowTheSurface) {
    AddShadedBox({-2, 2, 0}, {1.5f, 1.5f, 0.01f}, kRed);    // below
    AddShadedBox({2, -2, 0}, {1.5f, 1.5f, 0.01f}, kGreen);  // above, from y -2.75 to -1.25
    TQuillonRenderPassRefraction* pass = AddRefractionPass();
    const TPoint3D below{-2, 2, 0}, aboveLow{2, -1.5f, 0}, aboveHigh{2, -2.5f, 0};

    struct TCase {
        const char* Name;
        bool Clipping;
        float CutOff;
        bool Below, AboveLow, AboveHigh;
    };
    const TCase cases[] = {
        {"clipped at the surface", true, 0, true, false, false},
        {"no clipping", false, 0, true, true, true},
        {"cut-off 2 keeps down to y = -2", true, 2, true, true, false},
        {"cut-off -3 cuts the box below too", true, -3, false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        pass->SetClippingEnabled(c.Clipping);
        pass->SetSurfaceCutOff(c.CutOff);
        Frame();
        EXPECT_EQ(Shows(At(*pass, below), kRed), c.Below);
        EXPECT_EQ(Shows(At(*pass, aboveLow), kGreen), c.AboveLow);
        EXPECT_EQ(Shows(At(*pass, aboveHigh), kGreen), c.AboveHigh);
    }
    // The main picture shows both boxes whatever the pass cut: the plane is the pass's alone.
    const TPointF p = viewport->WorldToScreen(aboveHigh);
    EXPECT_EQ(Pixel(int(p.X), int(p.Y)), kGreen);
}

TEST_F(RefractionPassTest, ItsRendererWritesThePositionTargetMaterialsReadAsDepth) {
    AddShadedBox({-2, 2, 0}, {1.5f, 1.5f, 0.01f}, kRed);
    TQuillonRenderPassRefraction* pass = AddRefractionPass();
    auto* renderer = dynamic_cast<TCompositeRenderer*>(pass->GetRenderer());
    ASSERT_NE(renderer, nullptr);
    EXPECT_TRUE(renderer->GetReadTargets().Contains(TRenderTarget::Color_2));
    TTexture* depth = static_cast<IQuillonMaterialPassInput*>(pass)->GetPassDepthTexture();
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth, renderer->GetPositionTexture());

    // The frame that needs it writes it: the box's world position, nothing elsewhere.
    Frame();
    const std::vector<float> texels = ReadTexture(depth);
    const TPointF p = viewport->WorldToScreen({-2, 2, 0});
    const float* face = Texel(texels, depth, int(p.X), depth->GetHeight() - 1 - int(p.Y));
    EXPECT_NEAR(face[0], -2, 0.1f);
    EXPECT_NEAR(face[1], 2, 0.1f);
    EXPECT_NEAR(face[2], 0, 0.01f);
    const float* empty = Texel(texels, depth, depth->GetWidth() - 2, 1);
    EXPECT_EQ(empty[2], 0.0f);
    // Still so after the renderer is made anew.
    viewport->SetSize(50, 40);
    ASSERT_NE(pass->GetRenderer(), nullptr);
    EXPECT_TRUE(
        dynamic_cast<TCompositeRenderer*>(pass->GetRenderer())->GetReadTargets().Contains(TRenderTarget::Color_2));
}

// A surface whose default material names the pass with refraction power 1 shows what lies behind it.
TEST_F(RefractionPassTest, ASurfaceOfRefractionPowerOneShowsTheBoxBehindIt) {
    // A red wall behind the surface fills the pass's whole picture; the blue surface hides it in the main picture.
    AddShadedBox({0, 0, 6}, {80, 80, 0.01f}, kRed);
    TQuillonMesh* surface = AddShadedBox({0, 0, 0}, {4, 4, 0.01f}, kBlue);
    TQuillonRenderPassRefraction* pass = AddRefractionPass();
    pass->SetSurfaceNormal({0, 0, 1});
    pass->SetSurfacePosition({0, 0, 0.5f});
    pass->IgnoreControl(surface);
    auto* material = dynamic_cast<TQuillonDefaultMaterialSource*>(surface->GetMaterialSource());
    ASSERT_NE(material, nullptr);
    Frame();
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), kBlue);

    material->SetRefractionPass(pass);
    material->SetRefractions(true);
    material->SetRefractionPower(1);
    Frame();
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), kRed);
    EXPECT_TRUE(Shows(At(*pass, {0, 0, 6}), kRed));
    // The matrix the material reads is the bias alone.
    const TMatrix3D matrix = static_cast<IQuillonMaterialPassInput*>(pass)->GetPassMatrix();
    const TMatrix3D bias = TQuillonRenderPassController::BiasMatrix();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(matrix.M[r][c], bias.M[r][c]);
    EXPECT_EQ(pass->GetTextureMatrix(Context(), false).M[0][0], 0.5f);

    // A pass that goes clears the material's link; the frames go on.
    delete pass;
    EXPECT_EQ(material->GetRefractionPass(), nullptr);
    Frame();
}

TEST_F(RefractionPassTest, SurfaceSettingsKeepToSoundValues) {
    TQuillonRenderPassRefraction* pass = AddRefractionPass();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct TCase {
        TPoint3D Written, Stored;
    };
    const TCase normals[] = {
        {{0, 2, 0}, {0, 1, 0}},         {{3, 0, 4}, {0.6f, 0, 0.8f}},   {{0, 0, 0}, {0.6f, 0, 0.8f}},
        {{nan, 1, 0}, {0.6f, 0, 0.8f}}, {{inf, 0, 0}, {0.6f, 0, 0.8f}}, {{0, 0, -1e-30f}, {0.6f, 0, 0.8f}},
    };
    for (const TCase& c : normals) {
        pass->SetSurfaceNormal(c.Written);
        const TPoint3D n = pass->GetSurfaceNormal();
        EXPECT_NEAR(n.X, c.Stored.X, 1e-6f);
        EXPECT_NEAR(n.Y, c.Stored.Y, 1e-6f);
        EXPECT_NEAR(n.Z, c.Stored.Z, 1e-6f);
    }
    pass->SetSurfacePosition({1, 2, 3});
    pass->SetSurfacePosition({nan, 0, 0});
    EXPECT_EQ(pass->GetSurfacePosition().Z, 3);
    pass->SetSurfaceCutOff(0.5f);
    pass->SetSurfaceCutOff(nan);
    EXPECT_EQ(pass->GetSurfaceCutOff(), 0.5f);
    // Frames with the settings kept raise no GL error.
    Frame();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The stored properties, and the older point forms that are only read.
TEST_F(RefractionPassTest, StoredPropertiesAndOlderFormsAreRead) {
    TQuillonRenderPassRefraction* pass = AddRefractionPass();
    TFiler filer;
    pass->DefineProperties(filer);
    for (const char* name : {"SurfacePosition", "SurfaceNormal", "SurfaceCutOff", "ClippingEnabled"}) {
        const TFiler::TProperty* property = filer.Find(name);
        ASSERT_NE(property, nullptr) << name;
    }
    const auto read = [&](const char* AName, TValueType AType, std::vector<float> AValues) {
        const TFiler::TProperty* property = filer.Find(AName);
        ASSERT_NE(property, nullptr) << AName;
        EXPECT_FALSE(property->HasData) << AName;
        std::vector<uint8_t> data{uint8_t(AType)};
        for (float v : AValues)
            data.insert(data.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
        TMemoryStream stream(data);
        TReader reader(stream);
        property->ReadData(reader);
    };
    read("SurfacePositionPoint", TValueType::vaPoint, {1, 2, 3});
    read("SurfaceNormalVector", TValueType::vaPoint, {0, 0, -5});
    EXPECT_EQ(pass->GetSurfacePosition().Y, 2);
    EXPECT_EQ(pass->GetSurfaceNormal().Z, -1);
    // The current forms are written once they differ from their defaults.
    TFiler after;
    pass->DefineProperties(after);
    EXPECT_TRUE(after.Find("SurfacePosition")->HasData);
    EXPECT_TRUE(after.Find("SurfaceNormal")->HasData);
    EXPECT_FALSE(after.Find("SurfaceCutOff")->HasData);
}

// A failing set-up is logged once until one succeeds again; the frames go on.
TEST_F(RefractionPassTest, AFailingSetUpIsLoggedOnceAndTheFrameGoesOn) {
    AddShadedBox({-2, 2, 0}, {1.5f, 1.5f, 0.01f}, kRed);
    TQuillonRenderPassRefraction* pass = AddRefractionPass();
    std::vector<std::string> lines;
    const TLogSink previous = SetLogSink([&](std::string_view ALine) { lines.emplace_back(ALine); });
    bool fail = true;
    pass->OnBeginSetup = [&](TObject*, TContext3D*, int, TRenderPass*) {
        if (fail) throw std::runtime_error("no surface");
    };
    const auto errors = [&] {
        return std::count(lines.begin(), lines.end(),
                          std::string("<ERROR> TQuillonRenderPassRefraction.DoOnRenderPass: no surface"));
    };
    const int64_t frames = viewport->GetRenderedFrames();
    EXPECT_NO_THROW(Frame());
    EXPECT_NO_THROW(Frame());
    EXPECT_EQ(errors(), 1);
    fail = false;
    Frame();
    fail = true;
    Frame();
    SetLogSink(previous);
    EXPECT_EQ(errors(), 2);
    EXPECT_EQ(viewport->GetRenderedFrames(), frames + 4);
    const TPointF box = viewport->WorldToScreen({-2, 2, 0});
    EXPECT_EQ(Pixel(int(box.X), int(box.Y)), kRed);
}

}  // namespace
