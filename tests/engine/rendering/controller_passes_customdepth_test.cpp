// The depth pass on a real viewport: what its map holds by method, its size through resizes, and its lifetime.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/rendering/controller_passes_customdepth.h"
#include "framework/context_shader.h"
#include "support/pass_scene.h"

namespace {

// A half-float step at AValue: 10 bits of mantissa.
float HalfStep(float AValue) {
    return AValue == 0 ? 1.0f / 16384.0f : std::ldexp(1.0f, std::ilogb(AValue) - 10);
}

struct DepthPassTest : PassSceneTest {
    TQuillonRenderPassCustomDepth* AddDepthPass(const std::string& AId = "Depth") {
        auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassCustomDepth>(form.get(), AId);
        pass->SetViewport(viewport);
        return pass;
    }
    // The map's red channel at a pixel of the picture (the map has the picture's size).
    static float Red(const TQuillonRenderPassCustomDepth& APass, int AX, int AY) {
        const TTexture* map = APass.GetOutputTexture();
        const std::vector<float> texels = ReadTexture(map);
        return texels.empty() ? NAN : Texel(texels, map, AX, AY)[0];
    }
};

TEST_F(DepthPassTest, TheMapHoldsWindowClipOrViewDepthByMethod) {
    // A thin wall square to the view, 12 in front of the camera, filling the picture: every pixel has the same
    // depth. (The fixture's boxes show their inside faces: a thin one has both at one depth.)
    AddBox({0, 0, 2}, {60, 60, 0.001f}, 0xFFFF0000);
    TQuillonRenderPassCustomDepth* pass = AddDepthPass();
    Frame();
    // The host's own answer from the frame's camera and projection.
    const TMatrix3D view = camera->GetCameraMatrix();
    const TMatrix3D projection = Context()->GetCurrentProjectionMatrix();
    const TVector3D eye = TVector3D{0, 0, 2, 1} * view;
    const TVector3D clip = eye * projection;
    ASSERT_GT(clip.W, 0);

    struct TCase {
        TDepthMethod Method;
        float Expected;
    };
    const TCase cases[] = {
        {TDepthMethod::dmDefault, clip.Z / clip.W * 0.5f + 0.5f},
        {TDepthMethod::dmMVPPosZ, clip.Z},
        {TDepthMethod::dmModelViewPosZ, eye.Z},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Method));
        pass->SetDepthMethod(c.Method);
        EXPECT_EQ(pass->GetDepthMethod(), c.Method);
        Frame();
        const TTexture* map = pass->GetOutputTexture();
        ASSERT_NE(map, nullptr);
        const std::vector<float> texels = ReadTexture(map);
        ASSERT_FALSE(texels.empty());
        for (const auto& [x, y] : {std::pair{32, 24}, {5, 5}, {58, 40}})
            EXPECT_NEAR(Texel(texels, map, x, y)[0], c.Expected, HalfStep(c.Expected)) << x << ", " << y;
    }
    // The three differ enough for the table to tell them apart.
    EXPECT_GT(std::abs(cases[0].Expected - cases[1].Expected), 0.1f);
    EXPECT_GT(std::abs(cases[1].Expected - cases[2].Expected), 0.1f);
}

TEST_F(DepthPassTest, NothingInViewLeavesTheDefaultColoursRed) {
    // Behind the camera: drawn, but nothing of it reaches the map.
    AddBox({0, 0, -20}, {4, 4, 4}, 0xFFFF0000);
    TQuillonRenderPassCustomDepth* pass = AddDepthPass();
    for (TDepthMethod method : {TDepthMethod::dmDefault, TDepthMethod::dmModelViewPosZ}) {
        pass->SetDepthMethod(method);
        Frame();
        const TTexture* map = pass->GetOutputTexture();
        const std::vector<float> texels = ReadTexture(map);
        ASSERT_EQ(texels.size(), size_t(map->GetWidth()) * size_t(map->GetHeight()) * 4);
        for (size_t i = 0; i < texels.size(); i += 4) ASSERT_EQ(texels[i], 0.0f) << i / 4;
    }
}

TEST_F(DepthPassTest, AGivenMapSizeSurvivesEveryViewportSize) {
    AddBox({0, 0, 2}, {60, 60, 0.001f}, 0xFFFF0000);
    TQuillonRenderPassCustomDepth* pass = AddDepthPass();
    // Without a size of its own the map follows the viewport.
    Frame();
    EXPECT_EQ(pass->GetOutputTexture()->GetWidth(), kWidth);
    EXPECT_EQ(pass->GetOutputTexture()->GetHeight(), kHeight);

    pass->SetMapSize({64, 64});
    for (const auto& [w, h] : {std::pair{64, 48}, {40, 90}, {100, 30}, {64, 48}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        viewport->SetSize(w, h);
        Frame();
        EXPECT_EQ(pass->GetMapSize().Width, 64);
        EXPECT_EQ(pass->GetMapSize().Height, 64);
        const TTexture* map = pass->GetOutputTexture();
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->GetWidth(), 64);
        EXPECT_EQ(map->GetHeight(), 64);
        // The whole map is drawn, not the corner of the viewport's size.
        const std::vector<float> texels = ReadTexture(map);
        EXPECT_GT(Texel(texels, map, 63, 63)[0], 0.5f);
        EXPECT_GT(Texel(texels, map, 0, 0)[0], 0.5f);
    }
    // Sizes below 1 and past the limit are held in range.
    pass->SetMapSize({0, -5});
    EXPECT_EQ(pass->GetMapSize().Width, 1);
    EXPECT_EQ(pass->GetMapSize().Height, 1);
    pass->SetMapSize({1 << 20, 16});
    EXPECT_EQ(pass->GetMapSize().Width, TQuillonRenderPassCustomDepth::MaxMapSize);
}

TEST_F(DepthPassTest, TheMapIsAHalfFloatRedTextureThatReadsFarOutsideItself) {
    TQuillonRenderPassCustomDepth* pass = AddDepthPass();
    Frame();
    const TTexture* map = pass->GetOutputTexture();
    ASSERT_NE(map, nullptr);
    ASSERT_NE(map->GetHandle(), 0u);
    GLint format = 0, wrap = 0;
    GLfloat border[4] = {};
    glGetTextureLevelParameteriv(map->GetHandle(), 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTextureParameteriv(map->GetHandle(), GL_TEXTURE_WRAP_S, &wrap);
    glGetTextureParameterfv(map->GetHandle(), GL_TEXTURE_BORDER_COLOR, border);
    EXPECT_EQ(format, GL_R16F);
    EXPECT_EQ(wrap, GL_CLAMP_TO_BORDER);
    EXPECT_EQ(border[0], 1.0f);
    // The matrix materials read is the texture matrix with the bias.
    const TMatrix3D expected = pass->GetTextureMatrix(Context(), true);
    const TMatrix3D actual = static_cast<IQuillonMaterialPassInput*>(pass)->GetPassMatrix();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(actual.M[r][c], expected.M[r][c]);
}

// Passes added, switched, disabled and removed between frames leave no shader, program, texture or frame buffer
// behind; the shared Z program lives while one depth material still uses it.
TEST_F(DepthPassTest, PassesComeAndGoWithoutLeavingAnythingBehind) {
    AddBox({0, 0, 2}, {60, 60, 0.001f}, 0xFFFF0000);
    Frame();
    const int shaders = TShaderManager::ShaderCount();
    const int programs = TQuillonContext::ProgramCacheCount();

    TQuillonRenderPassCustomDepth* first = AddDepthPass("First");
    TQuillonRenderPassCustomDepth* second = AddDepthPass("Second");
    first->SetDepthMethod(TDepthMethod::dmMVPPosZ);
    second->SetDepthMethod(TDepthMethod::dmModelViewPosZ);
    Frame();
    ASSERT_NE(TShaderManager::FindShader(TCustomDepthMaterial::SharedPixelShaderZName), nullptr);
    const GLuint texture = first->GetOutputTexture()->GetHandle();
    const GLuint buffer = first->GetFBO()->GetHandle();
    ASSERT_TRUE(glIsTexture(texture));
    ASSERT_TRUE(glIsFramebuffer(buffer));

    // Disabled: not run, its map keeps the last frame.
    first->SetEnabled(false);
    const uint64_t runs = first->GetFrameCount();
    Frame();
    EXPECT_EQ(first->GetFrameCount(), runs);
    first->SetEnabled(true);
    first->SetDepthMethod(TDepthMethod::dmDefault);
    Frame();

    delete first;
    Frame();
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsFramebuffer(buffer));
    // The second still draws with the shared program.
    ASSERT_NE(TShaderManager::FindShader(TCustomDepthMaterial::SharedPixelShaderZName), nullptr);
    const float z = Red(*second, 32, 24);
    EXPECT_NEAR(z, (TVector3D{0, 0, 2, 1} * camera->GetCameraMatrix()).Z, HalfStep(z));

    delete second;
    Frame();
    EXPECT_EQ(TShaderManager::FindShader(TCustomDepthMaterial::SharedPixelShaderZName), nullptr);
    EXPECT_EQ(TShaderManager::ShaderCount(), shaders);
    EXPECT_EQ(TQuillonContext::ProgramCacheCount(), programs);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
