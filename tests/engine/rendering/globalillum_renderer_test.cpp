// Global illumination in the forward renderer: its voxelize, GI and GI-blur controllers made, fed and freed with the
// renderer, the passes they run in a frame, and what the composition makes of their result.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_rendering.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "engine/material/material_lambert.h"
#include "engine/rendering/controller_passes_deferred_composite.h"
#include "engine/rendering/controller_passes_globalillumblur.h"
#include "engine/rendering/controller_passes_globalillumination.h"
#include "engine/rendering/controller_passes_voxelize.h"
#include "engine/rendering/renderer.h"
#include "engine/scene/light.h"
#include "framework/context_shader.h"
#include "framework/exceptions.h"
#include "support/gl_test.h"
#include "support/hook_recorder.h"
#include "support/pass_scene.h"

namespace {

// A forward renderer of an owner that is no viewport, driven stage by stage through frames that draw nothing.
class GlobalIllumRendererTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        RegisterAllOpenGLClasses();
        Owner = std::make_unique<TComponent>(nullptr);
    }
    void TearDown() override {
        Renderer.reset();
        Owner.reset();
        TQuillonContext::ClearProgramCache();
        UnregisterAllOpenGLClasses();
    }

    TForwardRenderer& Make(TRendererFlags AFlags = {}) {
        Renderer = std::make_unique<TForwardRenderer>("R", Owner.get(), AFlags);
        return *Renderer;
    }
    void Frame() {
        TRenderContext frame;
        Renderer->BeginMainRenderPass(TMatrix3D::Identity, 45);
        ASSERT_TRUE(Renderer->BeginOpaqueRendering());
        Renderer->EndOpaqueRendering();
        Renderer->SkipTranslucentRendering();
        Renderer->Composite(&frame);
        Renderer->EndMainRenderPass();
    }

    std::unique_ptr<TComponent> Owner;
    std::unique_ptr<TForwardRenderer> Renderer;
};

TEST_F(GlobalIllumRendererTest, ItsControllersAreNamedLinkedAndFedByTheRenderer) {
    TForwardRenderer& renderer = Make();
    // Values given before the controllers exist reach them when they come.
    renderer.SetGlobalIllumSoftness(2);
    renderer.SetShadowStrength(3);
    renderer.SetReflectionStrength(4);
    EXPECT_EQ(renderer.GetVoxelizeCtrl(), nullptr);
    renderer.Resize({16, 16}, 1);
    const std::string identity = std::to_string(renderer.GetIdentity());

    TQuillonRenderPassEmbeddedVoxelize* voxelize = renderer.GetVoxelizeCtrl();
    TQuillonRenderPassEmbeddedGlobalIllum* illum = renderer.GetGlobalIllumCtrl();
    TQuillonRenderPassGlobalIllumBlur* blur = renderer.GetGlobalIllumBlurCtrl();
    ASSERT_NE(voxelize, nullptr);
    ASSERT_NE(illum, nullptr);
    ASSERT_NE(blur, nullptr);
    const struct {
        TQuillonRenderPassController* Controller;
        std::string Id;
        const char* Class;
    } made[] = {{voxelize, "R_Voxelize_" + identity, "TQuillonRenderPassEmbeddedVoxelize"},
                {illum, "R_GlobalIllum_" + identity, "TQuillonRenderPassEmbeddedGlobalIllum"},
                {blur, "R_GlobalIllumBlur_" + identity, "TQuillonRenderPassGlobalIllumBlur"}};
    for (const auto& m : made) {
        EXPECT_EQ(m.Controller->GetId(), m.Id);
        EXPECT_STREQ(m.Controller->ClassName(), m.Class);
        EXPECT_EQ(m.Controller->GetOwner(), Owner.get()) << m.Id;
        EXPECT_TRUE(m.Controller->IsInternalRenderPass()) << m.Id;
        EXPECT_FALSE(m.Controller->GetEnabled()) << m.Id << ": detail 0 runs none of them";
    }
    EXPECT_EQ(illum->GetVoxelGeometry(), voxelize);
    EXPECT_EQ(voxelize->GetVoxelSize(), 32) << "idle, the smallest voxel texture";
    EXPECT_EQ(blur->GetGlobalIllumPass(), illum);
    EXPECT_EQ(blur->GetBlurType(), TPassBlurType::RadialBlur);
    EXPECT_FLOAT_EQ(blur->GetBlurAmount(), 2);
    EXPECT_FLOAT_EQ(illum->GetShadowStrength(), 3);
    EXPECT_FLOAT_EQ(illum->GetReflectionStrength(), 4);
    EXPECT_EQ(illum->GetRenderer()->GetSize(), renderer.GetSize()) << "the GI pass traces at the renderer's size";
    EXPECT_EQ(blur->GetRenderer()->GetSize(), renderer.GetSize());

    // The setters hand their values on, clamped.
    renderer.SetGlobalIllumSoftness(7);
    EXPECT_FLOAT_EQ(blur->GetBlurAmount(), 5);
    renderer.SetShadowStrength(20);
    EXPECT_FLOAT_EQ(illum->GetShadowStrength(), 10);
    renderer.SetReflectionStrength(-1);
    EXPECT_FLOAT_EQ(illum->GetReflectionStrength(), 0);
    for (const int detail : {1, 2, 1}) {
        renderer.SetGlobalIllumDetail(detail);
        EXPECT_EQ(voxelize->GetVoxelSize(), 16 << detail) << "detail " << detail;
        for (const auto& m : made) EXPECT_TRUE(m.Controller->GetEnabled()) << m.Id;
    }
    renderer.SetGlobalIllumDetail(-4);
    EXPECT_EQ(renderer.GetGlobalIllumDetail(), 0);
    for (const auto& m : made) EXPECT_FALSE(m.Controller->GetEnabled()) << m.Id;

    // With IgnoreGlobalIllum there is nothing to feed, and nothing runs at any detail.
    TForwardRenderer& ignoring = Make({TRendererFlag::IgnoreGlobalIllum});
    ignoring.Resize({16, 16}, 1);
    ignoring.SetGlobalIllumDetail(1);
    EXPECT_EQ(ignoring.GetVoxelizeCtrl(), nullptr);
    EXPECT_EQ(ignoring.GetGlobalIllumCtrl(), nullptr);
    EXPECT_EQ(ignoring.GetGlobalIllumBlurCtrl(), nullptr);
    Frame();
    EXPECT_EQ(ignoring.GetDeferredCompositeCtrl()->GetGlobalIllumPass(), nullptr);
}

TEST_F(GlobalIllumRendererTest, ADetailTheDeviceCannotHoldIsLoweredAndWrittenBack) {
    // No size yet, so no voxel texture is made: only the detail is at stake.
    TForwardRenderer& renderer = Make();
    int expected = 7;
    const int size = TQuillonRenderPassVoxelize::GetVoxelSizeFromDetail(TQuillonContext::MaxTexture3DSize(), expected);
    renderer.SetGlobalIllumDetail(12);
    EXPECT_EQ(renderer.GetGlobalIllumDetail(), expected) << "voxel size " << size;
    if (TQuillonContext::MaxTexture3DSize() == 2048) {
        EXPECT_EQ(expected, 5) << "the software driver's 2048 slices";
    }
}

TEST_F(GlobalIllumRendererTest, AControllerFreedElsewhereIsForgottenAndAFrameThatNeedsItNamesIt) {
    struct Case {
        int Freed;  // 0 voxelize, 1 GI, 2 GI blur
        const char* Message;
    };
    const Case cases[] = {{0, "renderer do not contain global illumination voxelize render-pass"},
                          {1, "renderer do not contain global illumination render-pass"},
                          {2, "renderer do not contain global illumination blurring render-pass"}};
    for (const Case& c : cases) {
        TForwardRenderer& renderer = Make();
        renderer.Resize({16, 16}, 1);
        TQuillonRenderPassController* controllers[] = {renderer.GetVoxelizeCtrl(), renderer.GetGlobalIllumCtrl(),
                                                       renderer.GetGlobalIllumBlurCtrl()};
        delete controllers[c.Freed];
        EXPECT_EQ(renderer.GetVoxelizeCtrl() == nullptr, c.Freed == 0) << c.Message;
        EXPECT_EQ(renderer.GetGlobalIllumCtrl() == nullptr, c.Freed == 1) << c.Message;
        EXPECT_EQ(renderer.GetGlobalIllumBlurCtrl() == nullptr, c.Freed == 2) << c.Message;
        Frame();  // detail 0 needs none of them
        renderer.SetGlobalIllumDetail(1);
        try {
            Frame();
            ADD_FAILURE() << "no exception: " << c.Message;
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
        renderer.EndMainRenderPass();
        Renderer.reset();
        EXPECT_EQ(Owner->GetComponentCount(), 0) << c.Message << ": the rest went with the renderer";
    }
}

// --- frames of a viewport --------------------------------------------------------------------------------------

// A white floor under a camera that looks down at it from the front, with FXAA off so that the composition's output
// is the picture.
struct GlobalIllumSceneTest : PassSceneTest {
    static constexpr float kFloorTop = 1.0f;  // Y points down: the floor's upper side

    void SetUp() override {
        PassSceneTest::SetUp();
        viewport->SetFXAA(0);
    }

    TCompositeRenderer& Composite() const {
        return dynamic_cast<TCompositeRenderer&>(*viewport->GetMainPassRenderer());
    }

    // A box drawn in one colour that still writes position and normals, as every G-buffer material does.
    TQuillonMesh* AddSolid(const TPoint3D& ACentre, const TPoint3D& ASize, TAlphaColor AColor) {
        TQuillonMesh* box = AddBox(ACentre, ASize, AColor);
        auto* flat = new TQuillonLambertMaterialSource(form.get());
        flat->SetColor(AColor);
        flat->SetUseTexturing(false);
        flat->SetUseTexture0(false);
        flat->SetUseLighting(false);
        box->SetMaterialSource(flat);
        return box;
    }
    TQuillonLight* AddPointLight(const TPoint3D& APosition) {
        auto* light = new TQuillonLight(form.get());
        light->SetParent(viewport);
        light->SetLightType(TLightType::Point);
        light->SetPosition(APosition);
        // Only cone tracing shows: no screen-space scattering.
        light->SetScatteringIntensity(0);
        return light;
    }

    // A frame that writes the position target without global illumination too, which alone needs it otherwise.
    void FrameWithPositions() {
        Frame();
        Composite().SetSampledTargets({TRenderTarget::Color_2});
        Frame();
    }

    struct Region {
        double Sum = 0;
        int Count = 0;
        double Mean() const { return Count > 0 ? Sum / Count : 0; }
    };
    // Mean brightness (0..1) of the visible floor within horizontal distance [ANear, AFar) of the floor's centre,
    // found through the position target.
    Region Floor(float ANear, float AFar) const {
        TCompositeRenderer& renderer = Composite();
        const std::vector<float> positions = ReadTexture(renderer.GetPositionTexture());
        const std::vector<float> picture = ReadTexture(renderer.GetOutputTexture());
        Region region;
        for (size_t i = 0; i + 3 < positions.size() && i + 3 < picture.size(); i += 4) {
            if (std::fabs(positions[i + 1] - kFloorTop) > 0.02f) continue;
            const float r = std::hypot(positions[i], positions[i + 2]);
            if (r < ANear || r >= AFar) continue;
            region.Sum += (picture[i] + picture[i + 1] + picture[i + 2]) / 3;
            ++region.Count;
        }
        return region;
    }
};

TEST_F(GlobalIllumSceneTest, OffRunsNoGlobalIlluminationPassAndOnRunsEachOncePerFrameFromTheRenderer) {
    AddSolid({0, kFloorTop + 0.05f, 0}, {8, 0.1f, 8}, 0xFFFFFFFF);
    AddSolid({0, 0, 0}, {1, 1, 1}, 0xFF8080FF);
    camera->SetPosition({0, -5, -6});
    THookRecorder hooks;
    Frame();
    TCompositeRenderer& renderer = Composite();
    TQuillonRenderPassController* controllers[] = {renderer.GetVoxelizeCtrl(), renderer.GetGlobalIllumCtrl(),
                                                   renderer.GetGlobalIllumBlurCtrl()};
    int setups[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(controllers[i], nullptr);
        controllers[i]->OnBeginSetup = [&setups, i](TObject*, TContext3D*, int, TRenderPass*) { ++setups[i]; };
    }
    const std::vector<float> off = ReadTexture(renderer.GetOutputTexture());
    for (int f = 0; f < 2; ++f) Frame();
    EXPECT_EQ(setups[0] + setups[1] + setups[2], 0) << "detail 0 runs none of the three";

    // Voxelize with its eight cascades, GI and the blur, each once per frame from the renderer alone: the
    // viewport's context never lists them among its own passes.
    viewport->SetGlobalIllumDetail(1);
    for (int f = 0; f < 2; ++f) Frame();
    EXPECT_EQ(setups[0], 2 * 8);
    EXPECT_EQ(setups[1], 2);
    EXPECT_EQ(setups[2], 2);
    for (TQuillonRenderPassController* controller : controllers) {
        EXPECT_EQ(controller->GetFrameCount(), 2u) << controller->GetId();
        EXPECT_FALSE(Context()->GetPasses()->Contains(controller->GetId())) << controller->GetId();
    }
    EXPECT_EQ(renderer.GetDeferredCompositeCtrl()->GetGlobalIllumPass(), renderer.GetGlobalIllumBlurCtrl());
    viewport->SetGlobalIllumSoftness(0);
    Frame();
    EXPECT_EQ(setups[2], 2) << "softness 0 skips the blur";
    EXPECT_EQ(renderer.GetDeferredCompositeCtrl()->GetGlobalIllumPass(), renderer.GetGlobalIllumCtrl());

    // Off again: the picture as before, nothing of the last GI frame left in it.
    viewport->SetGlobalIllumDetail(0);
    Frame();
    EXPECT_EQ(renderer.GetDeferredCompositeCtrl()->GetGlobalIllumPass(), nullptr);
    EXPECT_EQ(ReadTexture(renderer.GetOutputTexture()), off);

    // The same frame from a renderer without the controllers at all.
    for (TQuillonRenderPassController* controller : controllers) delete controller;
    Frame();
    EXPECT_EQ(ReadTexture(renderer.GetOutputTexture()), off);
    EXPECT_TRUE(hooks.Records.empty());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlobalIllumSceneTest, TheFloorInABoxsVoxelShadowLosesMoreThanTheOpenFloor) {
    AddSolid({0, kFloorTop + 0.05f, 0}, {8, 0.1f, 8}, 0xFFFFFFFF);
    AddSolid({0, -0.5f, 0}, {1.2f, 1.2f, 1.2f}, 0xFFFFFFFF);
    AddPointLight({0, -3, 0});
    camera->SetPosition({0, -5, -6});
    viewport->SetShadowStrength(2);
    FrameWithPositions();
    const Region shadowOff = Floor(0, 0.5f), openOff = Floor(2.5f, 3.5f);
    ASSERT_GE(shadowOff.Count, 4);
    ASSERT_GE(openOff.Count, 4);
    viewport->SetGlobalIllumDetail(1);
    Frame();
    const Region shadowOn = Floor(0, 0.5f), openOn = Floor(2.5f, 3.5f);
    const double shadowLoss = 1 - shadowOn.Mean() / shadowOff.Mean(), openLoss = 1 - openOn.Mean() / openOff.Mean();
    EXPECT_GT(shadowLoss, 0.1) << "under the box";
    EXPECT_GT(shadowLoss, 2 * openLoss + 0.05) << "open floor " << openLoss;
}

TEST_F(GlobalIllumSceneTest, TheFloorUnderALitUndersideGainsMoreThanTheOpenFloor) {
    // The reflection cone weighs what it meets by the square root of its distance: the box hangs well above the
    // floor, lit from below by a light between them.
    AddSolid({0, kFloorTop + 0.05f, 0}, {8, 0.1f, 8}, 0xFF404040);
    AddSolid({0, -7, 0}, {4, 1, 4}, 0xFF404040);
    AddPointLight({0, -3, 0});
    // Level with the light and far enough back to see the box: only what the frame shows is voxelised.
    target->SetPosition({0, -3, 0});
    camera->SetPosition({0, -3, -14});
    viewport->SetShadowStrength(0);
    viewport->SetReflectionStrength(10);
    viewport->SetGlobalIllumSoftness(0);
    FrameWithPositions();
    const Region underOff = Floor(0, 1), openOff = Floor(3, 4);
    ASSERT_GE(underOff.Count, 4);
    ASSERT_GE(openOff.Count, 4);
    viewport->SetGlobalIllumDetail(1);
    Frame();
    const double underGain = Floor(0, 1).Mean() - underOff.Mean(), openGain = Floor(3, 4).Mean() - openOff.Mean();
    EXPECT_GT(underGain, 0.1) << "under the box";
    EXPECT_GT(underGain, 2 * openGain + 0.05) << "open floor " << openGain;
}

// Detail changes, resizes and renderer type switches with GI on give back every shader, program and voxel texture
// they replace.
TEST_F(GlobalIllumSceneTest, DetailResizeAndTypeChangesLeaveNothingBehind) {
    AddSolid({0, kFloorTop + 0.05f, 0}, {8, 0.1f, 8}, 0xFFFFFFFF);
    AddSolid({0, 0, 0}, {1, 1, 1}, 0xFFFF0000);
    AddPointLight({0, -3, 0});
    viewport->SetAlign(TAlignLayout::None);
    viewport->SetGlobalIllumDetail(1);
    THookRecorder hooks;
    std::set<GLuint> voxels;
    const auto voxelTexture = [&]() -> GLuint {
        auto* renderer = dynamic_cast<TCompositeRenderer*>(viewport->GetMainPassRenderer());
        if (renderer == nullptr || renderer->GetVoxelizeCtrl() == nullptr) return 0;
        TTexture* texture = renderer->GetVoxelizeCtrl()->GetOutputTexture();
        return texture != nullptr ? texture->GetHandle() : 0;
    };
    const auto frame = [&] {
        Frame();
        if (const GLuint name = voxelTexture(); name != 0) voxels.insert(name);
    };
    // The legacy renderer's programs are built once too before counting.
    frame();
    for (const TRendererType type : {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer}) {
        viewport->SetRendererType(type);
        frame();
    }
    frame();
    const int shaders = TShaderManager::ShaderCount();
    const int programs = TQuillonContext::ProgramCacheCount();
    const GLuint first = voxelTexture();
    ASSERT_NE(first, 0u);

    for (const int detail : {2, 0, 1, 2, 1}) {
        viewport->SetGlobalIllumDetail(detail);
        frame();
    }
    for (int i = 0; i < 4; ++i) {
        viewport->SetSize(float(kWidth + (i % 2) * 8), float(kHeight));
        frame();
    }
    for (const TRendererType type : {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer}) {
        viewport->SetRendererType(type);
        frame();
    }
    viewport->SetGlobalIllumDetail(1);
    frame();

    EXPECT_EQ(TShaderManager::ShaderCount(), shaders);
    EXPECT_EQ(TQuillonContext::ProgramCacheCount(), programs);
    const GLuint live = voxelTexture();
    EXPECT_GE(voxels.size(), 3u) << "new detail and a new renderer each make a voxel texture";
    for (const GLuint name : voxels) {
        if (name != live) {
            EXPECT_FALSE(glIsTexture(name)) << "voxel texture " << name << " replaced but not deleted";
        }
    }
    EXPECT_TRUE(hooks.Records.empty()) << hooks.Records.front().Message;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
