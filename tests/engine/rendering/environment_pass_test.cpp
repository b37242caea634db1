// The environment pass on a real viewport: the cube map it captures is sampled the way a material samples it, with
// world directions, by a small GL program of the test's own.
#include "engine/rendering/controller_passes_environment.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "engine/material/material_lambert.h"
#include "engine/scene/light.h"
#include "framework/context_shader.h"
#include "support/pass_scene.h"

namespace {

using TRGBA = std::array<float, 4>;

// Compiles one shader stage. A compile failure shows as a failed expectation, and the shader name
// is still returned, so the caller attaches and deletes it either way.
GLuint CompileStage(GLenum AKind, const char* ACode) {
    const GLuint shader = glCreateShader(AKind);
    glShaderSource(shader, 1, &ACode, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    EXPECT_EQ(ok, GL_TRUE);
    return shader;
}

// What the cube map holds towards each world direction, at mip level ALevel: one pixel a direction, drawn by a
// program that samples the map as materials do.
std::vector<TRGBA> SampleCube(const TTexture* ACube, const std::vector<TPoint3D>& ADirections, float ALevel = 0) {
    // kMax matches the length of the u_Directions[16] uniform array in the pixel shader. The
    // expectation flags a direction list longer than that array holds.
    constexpr int kMax = 16;
    const int count = static_cast<int>(ADirections.size());
    EXPECT_LE(count, kMax);
    // Draws one triangle that covers the whole viewport from gl_VertexID alone, with no vertex
    // buffer: ids 0, 1 and 2 give (-1,-1), (3,-1) and (-1,3).
    static const char* const vertex =
        "#version 430\n"
        "void main(){ vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));"
        " gl_Position = vec4(p, 0.0, 1.0); }\n";
    // gl_FragCoord.x is a pixel centre, i + 0.5, so int() gives i and pixel i samples direction i.
    // textureLod reads exactly the mip level asked for, not one chosen from derivatives.
    static const char* const pixel =
        "#version 430\n"
        "uniform samplerCube u_Cube; uniform vec3 u_Directions[16]; uniform float u_Level;\n"
        "out vec4 o_Color;\n"
        "void main(){ o_Color = textureLod(u_Cube, u_Directions[int(gl_FragCoord.x)], u_Level); }\n";
    const GLuint program = glCreateProgram();
    const GLuint vs = CompileStage(GL_VERTEX_SHADER, vertex), ps = CompileStage(GL_FRAGMENT_SHADER, pixel);
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(ps);

    // The target is count by 1 in GL_RGBA32F, so the read-back colours come back as floats.
    GLuint target = 0, buffer = 0, vao = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, count, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
    glGenFramebuffers(1, &buffer);
    glBindFramebuffer(GL_FRAMEBUFFER, buffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    // Depth test, culling, blending and scissor may be left on by the engine's last frame. Any of
    // them could drop or change a pixel of this draw, so all are turned off first.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, count, 1);
    glUseProgram(program);
    std::vector<float> directions;
    for (const TPoint3D& d : ADirections) directions.insert(directions.end(), {d.X, d.Y, d.Z});
    glUniform3fv(glGetUniformLocation(program, "u_Directions"), count, directions.data());
    glUniform1f(glGetUniformLocation(program, "u_Level"), ALevel);
    // The cube map goes on texture unit 0, and the sampler uniform is pointed at that unit.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_CUBE_MAP, ACube->GetHandle());
    glUniform1i(glGetUniformLocation(program, "u_Cube"), 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    std::vector<TRGBA> result(static_cast<size_t>(count));
    // Each pixel comes back as four floats, the layout of one TRGBA, so result is filled in
    // direction order.
    glReadPixels(0, 0, count, 1, GL_RGBA, GL_FLOAT, result.data());

    // Everything made here is unbound and deleted, so each call leaves no GL objects behind.
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &buffer);
    glDeleteTextures(1, &target);
    glDeleteProgram(program);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The raw calls above changed the program, framebuffer, viewport and enable flags outside the
    // engine. The shared context is told of this before the next Frame draws through it.
    TGLSharedContext::ForeignStateChanged();
    return result;
}

// Takes the three colour bytes below the alpha byte and sets alpha to 1. For example, 0xFFFF00FF
// gives (1, 0, 1, 1).
TRGBA Rgb(TAlphaColor AColor) {
    return {float((AColor >> 16) & 0xFF) / 255.0f, float((AColor >> 8) & 0xFF) / 255.0f, float(AColor & 0xFF) / 255.0f,
            1.0f};
}

// Compares only the three colour channels, each within ATolerance; alpha is never checked.
bool Near(const TRGBA& A, const TRGBA& B, float ATolerance = 0.1f) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(A[size_t(i)] - B[size_t(i)]) > ATolerance) return false;
    return true;
}

std::string Text(const TRGBA& A) {
    return "(" + std::to_string(A[0]) + ", " + std::to_string(A[1]) + ", " + std::to_string(A[2]) + ")";
}

TPoint3D Normalized(const TPoint3D& A) {
    const float length = std::sqrt(A.X * A.X + A.Y * A.Y + A.Z * A.Z);
    return {A.X / length, A.Y / length, A.Z / length};
}

struct EnvironmentPassTest : PassSceneTest {
    // The default map of 32 keeps each capture small; one test passes 64 to check that size
    // survives resizes.
    TQuillonRenderPassEnvironment* AddPass(int AMapSize = 32) {
        auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassEnvironment>(form.get(), "Environment");
        pass->SetMapSize(AMapSize);
        pass->SetViewport(viewport);
        return pass;
    }
    // Unlit boxes do not need the embedded light.
    static constexpr TAlphaColor kBlack = 0xFF000000;
};

// One box a face, each off the face's axis along both of the face's own directions: a face that is mirrored, turned
// or swapped with another puts the box where the sample does not look.
struct TBoxAround {
    TPoint3D Centre;
    TAlphaColor Color;
};
// Each centre is 5 along one axis and ±1.2 along the other two. A box of 1.5 then spans 0.45 to
// 1.95 off the axis, so it never covers the axis itself.
const TBoxAround kBoxesAround[] = {
    {{5, 1.2f, -1.2f}, 0xFFFF0000},  {{-5, -1.2f, 1.2f}, 0xFF00FF00}, {{1.2f, 5, 1.2f}, 0xFF0000FF},
    {{-1.2f, -5, 1.2f}, 0xFFFFFF00}, {{1.2f, -1.2f, 5}, 0xFFFF00FF},  {{-1.2f, 1.2f, -5}, 0xFF00FFFF},
};

TEST_F(EnvironmentPassTest, EachWorldDirectionFindsWhatLiesThatWay) {
    for (const TBoxAround& box : kBoxesAround) AddBox(box.Centre, {1.5f, 1.5f, 1.5f}, box.Color);
    auto* pass = AddPass();
    pass->SetUseEmbeddedLight(false);
    Frame();
    ASSERT_NE(pass->GetOutputTexture(), nullptr);
    // The map the pass shows materials is the same texture it renders into.
    EXPECT_EQ(pass->GetOutputTexture(), pass->GetPassOutputTexture());

    std::vector<TPoint3D> towards, mirrored;
    for (const TBoxAround& box : kBoxesAround) {
        towards.push_back(Normalized(box.Centre));
        // The same direction with the two off-axis components negated: where a flipped face would show the box.
        TPoint3D m = box.Centre;
        // Only the off-axis components, those under 2 in size, are negated. For example, {5, 1.2,
        // -1.2} becomes {5, -1.2, 1.2}, a direction where no box lies, so it must read the black
        // background.
        for (float* c : {&m.X, &m.Y, &m.Z})
            if (std::fabs(*c) < 2) *c = -*c;
        mirrored.push_back(Normalized(m));
    }
    const std::vector<TRGBA> found = SampleCube(pass->GetOutputTexture(), towards);
    const std::vector<TRGBA> elsewhere = SampleCube(pass->GetOutputTexture(), mirrored);
    for (size_t i = 0; i < std::size(kBoxesAround); ++i) {
        EXPECT_TRUE(Near(found[i], Rgb(kBoxesAround[i].Color))) << "box " << i << " found " << Text(found[i]);
        EXPECT_TRUE(Near(elsewhere[i], Rgb(kBlack))) << "box " << i << " mirrored " << Text(elsewhere[i]);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// From (0,0,-3) with no target, +Z first meets the red subject at the origin. With the box as
// target, the centre is the box's origin and the box is left out, so +Z reaches the green wall at
// z = 4. In both cases -Z finds the blue marker at z = -6.
TEST_F(EnvironmentPassTest, TheTargetIsLeftOutOfItsOwnMapWhoseCentreFollowsIt) {
    // The target sits between the capture centre and a wall; a marker lies behind the centre.
    auto* subject = AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFF0000);
    AddBox({0, 0, 4}, {6, 6, 0.5f}, 0xFF00FF00);
    AddBox({0, 0, -6}, {1, 1, 1}, 0xFF0000FF);
    auto* pass = AddPass();
    pass->SetUseEmbeddedLight(false);
    struct Case {
        const char* What;
        bool WithTarget;
        TAlphaColor Ahead;
    };
    const Case cases[] = {{"without a target", false, 0xFFFF0000}, {"with the box as target", true, 0xFF00FF00}};
    for (const Case& c : cases) {
        pass->SetTarget(c.WithTarget ? subject : nullptr);
        // With a target the position is taken from the target's.
        pass->SetPosition({0, 0, -3});
        Frame();
        const std::vector<TRGBA> found = SampleCube(pass->GetOutputTexture(), {{0, 0, 1}, {0, 0, -1}});
        EXPECT_TRUE(Near(found[0], Rgb(c.Ahead))) << c.What << ": ahead " << Text(found[0]);
        EXPECT_TRUE(Near(found[1], Rgb(0xFF0000FF))) << c.What << ": behind " << Text(found[1]);
    }
    // The centre moves with its target: the marker is now to one side.
    subject->SetPosition({3, 0, -3});
    Frame();
    // From the old centre at the origin, -X meets nothing. Finding the marker there now shows the
    // capture centre moved with the box.
    EXPECT_TRUE(Near(SampleCube(pass->GetOutputTexture(), {{-1, 0, 0}})[0], Rgb(0xFF0000FF)));

    // A target freed first is forgotten.
    delete subject;
    // Deleting the target clears the pass's link to it. The target had been added to the ignored
    // controls, and it is taken out of them as well.
    EXPECT_EQ(pass->GetTarget(), nullptr);
    EXPECT_FALSE(pass->GetIgnoredControls().Contains(subject));
    Frame();
}

TEST_F(EnvironmentPassTest, AStaticPassCapturesOnceAndAgainAfterItsPositionChanges) {
    AddBox({3, 0, 0}, {1, 1, 1}, 0xFFFF0000);
    auto* pass = AddPass();
    pass->SetUseEmbeddedLight(false);
    pass->SetIsDynamic(false);
    // OnBeginRender runs once per rendered face, so faces counts the cube faces drawn in one
    // frame: 6 for a capture, 0 when the old map is reused.
    int faces = 0;
    pass->OnBeginRender = [&](TObject*, TContext3D*, int, TRenderPass*) { ++faces; };
    struct Step {
        const char* What;
        std::function<void()> Change;
        int Faces;
        TAlphaColor TowardsPlusX;
    };
    const Step steps[] = {
        {"first frame", [] {}, 6, 0xFFFF0000},
        {"nothing changed", [] {}, 0, 0xFFFF0000},
        {"still nothing", [] {}, 0, 0xFFFF0000},
        {"moved past the box", [&] { pass->SetPosition({6, 0, 0}); }, 6, kBlack},
        {"rested again", [] {}, 0, kBlack},
    };
    for (const Step& s : steps) {
        s.Change();
        faces = 0;
        Frame();
        EXPECT_EQ(faces, s.Faces) << s.What;
        // A static pass turns itself off after every frame, captured or not. GetPassEnabled still
        // reports its map as available to materials.
        EXPECT_FALSE(pass->GetEnabled()) << s.What;
        EXPECT_TRUE(pass->GetPassEnabled()) << s.What << ": the captured map stays usable";
        EXPECT_TRUE(Near(SampleCube(pass->GetOutputTexture(), {{1, 0, 0}})[0], Rgb(s.TowardsPlusX))) << s.What;
    }
}

TEST_F(EnvironmentPassTest, AFrameWhoseStaticPassDisablesItselfEndsSettledAndTheMainSceneFollows) {
    AddBox({0, 0, 0}, {2, 2, 2}, 0xFFFF0000);
    AddBox({0, 0, 6}, {3, 3, 3}, 0xFF00FF00);
    auto* pass = AddPass();
    pass->SetPosition({0, 0, 3});
    struct Case {
        const char* What;
        bool Dynamic;
    };
    for (const Case& c : {Case{"dynamic", true}, Case{"static", false}}) {
        pass->SetIsDynamic(c.Dynamic);
        // Invalidating forces a capture in this frame, so each case checks the state left by a
        // frame that really rendered the six faces.
        pass->InvalidateEnvironment();
        Frame();
        EXPECT_EQ(pass->GetEnabled(), c.Dynamic) << c.What;
        // Both the main renderer and the pass renderer must end the frame with every begin-scene,
        // canvas lock, pass push and FBO push matched. A leftover in any of them would carry into
        // the next frame.
        for (TRenderer* renderer : {viewport->GetMainPassRenderer(), pass->GetRenderer()}) {
            TQuillonContext* context = renderer->GetEngineContext();
            EXPECT_EQ(context->GetBeginSceneCount(), 0) << c.What;
            EXPECT_EQ(context->GetCanvasLockCount(), 0) << c.What;
            EXPECT_EQ(context->RenderPassStackCount(), 0) << c.What;
            EXPECT_EQ(context->FBOStackCount(), 0) << c.What;
        }
        EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0) << c.What;
        EXPECT_EQ(viewport->GetCurrentRenderer(), viewport->GetMainPassRenderer()) << c.What;
        // The capture moves the pass's camera to each face. This checks it is set back to where it
        // was before.
        EXPECT_EQ(pass->GetPosition(), (TPoint3D{0, 0, 3})) << c.What << ": the camera is back";
        EXPECT_EQ(pass->GetLightIndex(), -1) << c.What;
        EXPECT_FALSE(pass->GetEmbeddedLight()->GetEnabled()) << c.What;
        EXPECT_TRUE(pass->GetRenderer()->GetEngineContext()->GetShaderLights().empty()) << c.What;
        // The mip-maps were made from the finished faces: a coarse level still shows both boxes.
        const std::vector<TRGBA> coarse = SampleCube(pass->GetOutputTexture(), {{0, 0, -1}, {0, 0, 1}}, 2);
        EXPECT_TRUE(Near(coarse[0], Rgb(0xFFFF0000), 0.25f)) << c.What << " " << Text(coarse[0]);
        EXPECT_TRUE(Near(coarse[1], Rgb(0xFF00FF00), 0.25f)) << c.What << " " << Text(coarse[1]);
        // The camera of the main picture sees the red box at the centre of the view, so this pixel
        // shows that the main scene still draws after the pass.
        EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), 0xFFFF0000u) << c.What << ": the main scene follows";
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.What;
    }
}

TEST_F(EnvironmentPassTest, TheEmbeddedLightReachesTheFacesAndLeavesTheLightListAsItWas) {
    // The scene's own light, disabled, must survive the capture: the pass rebuilds the list at its start and
    // removes the embedded light by index at its end.
    // A lit white box: only a light in the pass context shows it in the map.
    TQuillonMesh* box = AddBox({3, 0, 0}, {1, 1, 1}, 0xFFFF0000);
    auto* lit = CreateComponent<TQuillonLambertMaterialSource>(form.get());
    lit->SetColor(0xFFFFFFFF);
    lit->SetUseTexturing(false);
    lit->SetUseTexture0(false);
    lit->SetUseLighting(true);
    box->SetMaterialSource(lit);
    auto* sceneLight = CreateComponent<TQuillonLight>(form.get());
    sceneLight->SetParent(viewport);
    sceneLight->SetEnabled(false);
    auto* pass = AddPass();
    pass->SetPosition({0, 1, 0});
    std::vector<TQuillonShaderLight> during;
    pass->OnBeginRender = [&](TObject*, TContext3D*, int ACount, TRenderPass*) {
        // The list is copied while the first face is being drawn, which is when the embedded light
        // is in it.
        if (ACount == 0) during = pass->GetRenderer()->GetEngineContext()->GetShaderLights();
    };
    struct Case {
        const char* What;
        bool UseEmbeddedLight;
    };
    const Case cases[] = {{"embedded light", true}, {"no embedded light", false}, {"embedded light again", true}};
    for (const Case& c : cases) {
        pass->SetUseEmbeddedLight(c.UseEmbeddedLight);
        Frame();
        ASSERT_EQ(during.size(), c.UseEmbeddedLight ? 2u : 1u) << c.What;
        EXPECT_EQ(during[0].Enabled, 0) << c.What << ": the scene's light comes first";
        if (c.UseEmbeddedLight) {
            // What the faces' materials take: an enabled point light at the capture centre.
            EXPECT_NE(during[1].Enabled, 0) << c.What;
            EXPECT_EQ(during[1].LightType, 1) << c.What;
            EXPECT_EQ(during[1].Position.X, 0) << c.What;
            EXPECT_EQ(during[1].Position.Y, 1) << c.What;
            EXPECT_EQ(during[1].Position.Z, 0) << c.What;
        }
        // From (0,1,0), direction (1,-0.3,0) reaches x = 3 at y = 0.1. That is inside the box,
        // which spans y -0.5 to 0.5.
        const TRGBA seen = SampleCube(pass->GetOutputTexture(), {{1, -0.3f, 0}})[0];
        if (c.UseEmbeddedLight)
            EXPECT_GT(seen[0], 0.5f) << c.What << ": the box is lit, found " << Text(seen);
        else
            EXPECT_TRUE(Near(seen, Rgb(kBlack))) << c.What << ": nothing lights the box, found " << Text(seen);
        const auto& after = pass->GetRenderer()->GetEngineContext()->GetShaderLights();
        ASSERT_EQ(after.size(), 1u) << c.What << ": the scene's light stays, the embedded one goes";
        EXPECT_EQ(after[0].Enabled, 0) << c.What;
        // The main context's light list also still holds only the scene's light.
        EXPECT_EQ(Context()->GetShaderLights().size(), 1u) << c.What;
    }
}

TEST(EnvironmentPassMapSize, PowersOfTwoWithinTheDevicesCubeMapLimit) {
    // This test makes its own headless context and class registration, because it does not use the
    // fixture.
    TGLSharedContext::InitHeadless().MakeCurrent();
    RegisterAllOpenGLClasses();
    const int limit = TQuillonContext::MaxCubeMapTextureSize();
    ASSERT_GE(limit, 16384);
    // Without a viewport no renderer is made, so the large sizes allocate nothing.
    auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassEnvironment>(nullptr, "Environment");
    // The defaults are a 128 map and 6 iterations, one per cube face.
    EXPECT_EQ(pass->GetMapSize(), 128);
    EXPECT_EQ(pass->GetIterations(), 6);
    struct Case {
        int Width, Height;
        int Expected;
    };
    // The map size is the larger side rounded up to a power of two. For example, 300 x 200 gives
    // 512 and 20 x 600 gives 1024. Zero and negative sizes give 1, and anything over the device
    // limit gives the limit, INT_MAX included.
    const Case cases[] = {{100, 100, 128},     {256, 256, 256},      {1, 1, 1},       {0, 0, 1},
                          {-5, -5, 1},         {300, 200, 512},      {20, 600, 1024}, {limit + 1, limit + 1, limit},
                          {INT_MAX, 3, limit}, {INT_MIN, INT_MIN, 1}};
    for (const Case& c : cases) {
        pass->SetViewportSize({c.Width, c.Height});
        EXPECT_EQ(pass->GetMapSize(), c.Expected) << c.Width << " x " << c.Height;
        EXPECT_EQ(pass->GetViewportSize(), (TSize{c.Expected, c.Expected})) << c.Width << " x " << c.Height;
        if (c.Width == c.Height) {
            pass->SetMapSize(c.Width);
            EXPECT_EQ(pass->GetMapSize(), c.Expected) << c.Width;
        }
    }
    // Width 33 makes the map 64 by 64. Height 3 then gives 4 by 4, so each single-side setter
    // sizes the square from its own value alone.
    pass->SetViewportWidth(33);
    EXPECT_EQ(pass->GetViewportSize(), (TSize{64, 64}));
    pass->SetViewportHeight(3);
    EXPECT_EQ(pass->GetViewportSize(), (TSize{4, 4}));
    delete pass;
    UnregisterAllOpenGLClasses();
}

TEST_F(EnvironmentPassTest, TheMapKeepsItsSizeThroughViewportResizes) {
    AddBox({3, 0, 0}, {1, 1, 1}, 0xFFFF0000);
    // With no alignment, the viewport takes the sizes that SetSize gives it below.
    viewport->SetAlign(TAlignLayout::None);
    auto* pass = AddPass(64);
    Frame();
    // Wide, tall and then the original size: in each of them the map must stay 64 square.
    const float sizes[][2] = {{100, 30}, {20, 90}, {float(kWidth), float(kHeight)}};
    for (const auto& size : sizes) {
        viewport->SetSize(size[0], size[1]);
        Frame();
        EXPECT_EQ(pass->GetMapSize(), 64);
        EXPECT_EQ(pass->GetViewportSize(), (TSize{64, 64}));
        ASSERT_NE(pass->GetOutputTexture(), nullptr);
        EXPECT_EQ(pass->GetOutputTexture()->GetWidth(), 64);
        EXPECT_EQ(pass->GetOutputTexture()->GetHeight(), 64);
        EXPECT_TRUE(Near(SampleCube(pass->GetOutputTexture(), {{1, 0, 0}})[0], Rgb(0xFFFF0000)))
            << "the faces are still captured whole";
    }
}

TEST_F(EnvironmentPassTest, PassesComingAndGoingLeaveNothingBehind) {
    AddBox({0, 0, 0}, {2, 2, 2}, 0xFFFF0000);
    viewport->SetAlign(TAlignLayout::None);
    Frame();
    // The counts are taken after a frame without the pass. After the pass is gone they must return
    // to exactly these values.
    const int shaders = TShaderManager::ShaderCount();
    const int programs = TQuillonContext::ProgramCacheCount();

    auto* pass = AddPass();
    Frame();
    pass->SetEnabled(false);
    Frame();
    pass->SetEnabled(true);
    Frame();
    const GLuint first = pass->GetOutputTexture()->GetHandle();
    ASSERT_TRUE(glIsTexture(first));
    for (int i = 0; i < 50; ++i) {
        // The width alternates between kWidth and kWidth + 8 over 50 frames, and the map's texture
        // handle must survive all of them.
        viewport->SetSize(float(kWidth + (i % 2) * 8), float(kHeight));
        Frame();
    }
    EXPECT_EQ(pass->GetOutputTexture()->GetHandle(), first) << "a resize of the viewport keeps the map";
    // A new map size rebuilds the pass's renderer. The pass registered in the context must follow
    // it to the renderer's new shared context.
    pass->SetMapSize(16);
    ASSERT_NE(Context()->GetPasses()->Find("Environment"), nullptr);
    EXPECT_EQ(Context()->GetPasses()->Find("Environment")->GetContext(), pass->GetRenderer()->GetSharedContext())
        << "the registered pass renders in the renderer's new context";
    Frame();
    EXPECT_FALSE(glIsTexture(first)) << "a new map size replaces the map";

    const GLuint last = pass->GetOutputTexture()->GetHandle();
    const GLuint buffer = pass->GetFBO()->GetHandle();
    ASSERT_TRUE(glIsFramebuffer(buffer));
    // The pass is detached from the viewport and rendered once before it is deleted. After a
    // further frame, its texture and framebuffer are no longer GL objects.
    pass->SetViewport(nullptr);
    Frame();
    delete pass;
    Frame();
    EXPECT_FALSE(glIsTexture(last));
    EXPECT_FALSE(glIsFramebuffer(buffer));
    EXPECT_EQ(TShaderManager::ShaderCount(), shaders);
    EXPECT_EQ(TQuillonContext::ProgramCacheCount(), programs);
    // The red box still fills the centre of the main picture after the pass is gone.
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), 0xFFFF0000u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
