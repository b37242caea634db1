// Renderers and their internal passes on the headless GL context, driven stage by stage the way a frame drives them.
#include "engine/rendering/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_gles_linux.h"
#include "engine/context/context_rendering.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "engine/rendering/controller_passes_deferred_composite.h"
#include "engine/rendering/controller_passes_emissiveblur.h"
#include "engine/rendering/controller_passes_fxaa.h"
#include "framework/context_shader.h"
#include "framework/log.h"
#include "support/context_picture.h"
#include "support/gl_test.h"

namespace {

// Every renderer below is resized to this 16 x 16 picture, and every pixel coordinate read below
// lies in it.
constexpr int kWidth = 16, kHeight = 16;

// The five G-buffer outputs of a material, each a uniform colour.
constexpr const char* kVertex = R"(#version 430
in vec3 a_Position;
void main() { gl_Position = vec4(a_Position, 1.0); }
)";
// Draw buffers 0 and 1 get the uniforms _Out0 and _Out1, and buffers 2 to 4 get zero, so a draw
// controls exactly two G-buffer targets.
constexpr const char* kPixel = R"(#version 430
uniform vec4 _Out0;
uniform vec4 _Out1;
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
layout(location = 2) out vec4 o2;
layout(location = 3) out vec4 o3;
layout(location = 4) out vec4 o4;
void main() { o0 = _Out0; o1 = _Out1; o2 = vec4(0.0); o3 = vec4(0.0); o4 = vec4(0.0); }
)";
// One position element of three floats: its 12 bytes match the stride handed to
// DirectDrawPrimitives.
const TVertexDeclaration kPosition[] = {{TVertexFormat::Vertex, 0, 12}};

// A renderer of a plain owner (no viewport), sized 16 x 16, with the engine's OpenGL classes registered.
class RendererTest : public GLTest {
protected:
    // The OpenGL classes are registered before any renderer exists; the shader variables are named
    // without the underscore the program's uniforms carry.
    void SetUp() override {
        GLTest::SetUp();
        RegisterAllOpenGLClasses();
        Owner = std::make_unique<TComponent>(nullptr);
        Vertex = std::make_unique<TContextShader>(
            "vs", TContextShaderKind::VertexShader,
            std::vector{TContextShaderSource::Create(TContextShaderArch::GLSL, kVertex)});
        Pixel = std::make_unique<TContextShader>(
            "ps", TContextShaderKind::PixelShader,
            std::vector{TContextShaderSource::Create(
                TContextShaderArch::GLSL, kPixel,
                {TContextShaderVariable::Create("Out0", TContextShaderVariableKind::Vector, 0, 1),
                 TContextShaderVariable::Create("Out1", TContextShaderVariableKind::Vector, 0, 1)})});
    }
    // The renderer goes before the owner it was created under, and the program cache is emptied
    // before the classes are unregistered.
    void TearDown() override {
        Renderer.reset();
        Owner.reset();
        Vertex.reset();
        Pixel.reset();
        TQuillonContext::ClearProgramCache();
        UnregisterAllOpenGLClasses();
    }

    // FXAA is set before Resize, so the controllers made by Resize get the iteration count; the
    // reference returned stays valid because moving the unique_ptr does not move the renderer.
    TForwardRenderer& MakeForward(int AFXAA) {
        auto renderer = std::make_unique<TForwardRenderer>("R", Owner.get());
        renderer->SetFXAA(AFXAA);
        renderer->Resize({kWidth, kHeight}, 1);
        renderer->Apply();
        TForwardRenderer& result = *renderer;
        Renderer = std::move(renderer);
        return result;
    }
    // Valid only once a renderer has been made.
    TQuillonContext& Context() const { return *Renderer->GetEngineContext(); }

    // A quad over x0..x1, y0..y1 in clip space writing AOut0 and AOut1.
    void Draw(float x0, float y0, float x1, float y1, const TAlphaColorF& AOut0, const TAlphaColorF& AOut1) {
        TQuillonContext& context = Context();
        context.SetShaders(Vertex.get(), nullptr, nullptr, nullptr, Pixel.get());
        const TVector3D out0{AOut0.R, AOut0.G, AOut0.B, AOut0.A}, out1{AOut1.R, AOut1.G, AOut1.B, AOut1.A};
        context.SetShaderVariable("Out0", std::span<const TVector3D>(&out0, 1));
        context.SetShaderVariable("Out1", std::span<const TVector3D>(&out1, 1));
        // Clockwise, the front face the stages draw.
        const float vertices[] = {x0, y1, 0, x1, y1, 0, x0, y0, 0, x1, y0, 0};
        // Stride 12 bytes and four vertices, matching kPosition and the array above.
        context.DirectDrawPrimitives(TQuillonPrimitivesKind::TriangleStrip, vertices, nullptr, kPosition, 12, 4, 2, 0);
    }
    // Sets only Out0, so only draw buffer 0 gets the given colour from this call.
    void DrawTriangle(const TAlphaColorF& AColor) {
        TQuillonContext& context = Context();
        context.SetShaders(Vertex.get(), nullptr, nullptr, nullptr, Pixel.get());
        const TVector3D out0{AColor.R, AColor.G, AColor.B, AColor.A};
        context.SetShaderVariable("Out0", std::span<const TVector3D>(&out0, 1));
        // The corners (-1, -1), (-1, 1) and (1, -1) cover the half of clip space where x + y <= 0,
        // bounded by the picture's diagonal.
        const float vertices[] = {-1, -1, 0, -1, 1, 0, 1, -1, 0};
        context.DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, vertices, nullptr, kPosition, 12, 3, 2, 0);
    }

    // One frame: an opaque and a translucent stage with the given drawing, then the composition.
    template <typename TOpaque, typename TTranslucent>
    void Frame(TOpaque AOpaque, TTranslucent ATranslucent) {
        // The stages run in the order a frame drives them: main pass, opaque, translucent,
        // composition, end of main pass.
        TRenderContext frame;
        Renderer->BeginMainRenderPass(TMatrix3D::Identity, 45);
        // ASSERT inside this helper leaves only Frame, not the test, so the test goes on with a
        // frame that was not drawn.
        ASSERT_TRUE(Renderer->BeginOpaqueRendering());
        AOpaque();
        Renderer->EndOpaqueRendering();
        ASSERT_TRUE(Renderer->BeginTranslucentRendering());
        ATranslucent();
        Renderer->EndTranslucentRendering();
        // Every caller of Frame has made a TForwardRenderer, which Composite is called on as a
        // TCompositeRenderer.
        static_cast<TCompositeRenderer&>(*Renderer).Composite(&frame);
        Renderer->EndMainRenderPass();
    }

    // The finished picture: the FXAA renderer's when FXAA runs, else the renderer's own.
    std::vector<TAlphaColor> Picture() {
        auto* composite = dynamic_cast<TCompositeRenderer*>(Renderer.get());
        TRenderer* source =
            composite != nullptr && composite->GetFXAA() > 0 ? composite->GetFXAACtrl()->GetRenderer() : Renderer.get();
        return PictureOf(*source->GetSharedContext(), kWidth, kHeight);
    }
    static TAlphaColor At(const std::vector<TAlphaColor>& APicture, int AX, int AY) {
        return PixelAt(APicture, kWidth, AX, AY);
    }
    // Shifts 16, 8 and 0 give red, green and blue, and 24 gives alpha.
    static int Channel(TAlphaColor AColor, int AShift) { return int((AColor >> AShift) & 0xFF); }

    std::unique_ptr<TComponent> Owner;
    std::unique_ptr<TRenderer> Renderer;
    std::unique_ptr<TContextShader> Vertex, Pixel;
    TLogCapture Log;
};

}  // namespace

// FXAA is off here, so Picture reads the renderer's own context.
TEST_F(RendererTest, CompositionKeepsOpaquePixelsAndMergesWeightedTranslucency) {
    MakeForward(0);
    // Only the middle component, 1.5, enters the expected values below, as the saturation factor.
    static_cast<TCompositeRenderer&>(*Renderer).SetSaturation({0, 1.5f, 0});  // the viewport's default
    const TAlphaColorF opaque{0x66 / 255.0f, 0x99 / 255.0f, 0xCC / 255.0f, 1};
    // Translucent stage of two layers over the left half: accumulated colour (premultiplied by weight) and weight
    // in draw buffer 0, coverage in draw buffer 1.
    Frame(
        [&] {
            // The opaque stage covers the whole picture.
            Draw(-1, -1, 1, 1, opaque, {0, 0, 0, 0});
        },
        [&] {
            // Both layers cover only x < 0, the left eight columns of the picture.
            Draw(-1, -1, 0, 1, {0.10f, 0.05f, 0.02f, 0.25f}, {0.2f, 0, 0, 0});
            // Summed, the two layers give colour (0.20, 0.10, 0.05), weight 0.5, and coverages 0.2
            // and 0.1.
            Draw(-1, -1, 0, 1, {0.10f, 0.05f, 0.03f, 0.25f}, {0.1f, 0, 0, 0});
        });
    const std::vector<TAlphaColor> picture = Picture();

    // Column 12 lies in the right half, which no translucent layer reaches.
    EXPECT_EQ(At(picture, 12, 8), 0xFF6699CCu) << "no translucent coverage: the opaque colour, exactly";

    // Expected by the formula: accumulated colour divided by the weight, saturated by 1.5 around its luminance, mixed
    // over the opaque colour by the coverage 1 - (1 - 0.2)(1 - 0.1).
    const float accum[3] = {0.20f / 0.5f, 0.10f / 0.5f, 0.05f / 0.5f};
    // With accum (0.4, 0.2, 0.1): 0.085 + 0.14308 + 0.00721, about 0.2353.
    const float luminance = accum[0] * 0.2125f + accum[1] * 0.7154f + accum[2] * 0.0721f;
    // 1 - 0.72 = 0.28.
    const float coverage = 1 - 0.8f * 0.9f;
    const float base[3] = {opaque.R, opaque.G, opaque.B};
    const int shifts[3] = {16, 8, 0};
    // Column 3 lies in the left half, under both layers.
    const TAlphaColor mixed = At(picture, 3, 8);
    for (int c = 0; c < 3; ++c) {
        // For red: 0.2353 + 1.5 x (0.4 - 0.2353), about 0.4824.
        const float saturated = luminance + 1.5f * (accum[c] - luminance);
        // For red: 0.4 x 0.72 + 0.4824 x 0.28, about 0.4231, which is 107.9 of 255.
        const float expected = base[c] * (1 - coverage) + saturated * coverage;
        // The tolerance of 1.5 leaves room for 8-bit rounding in each stage.
        EXPECT_NEAR(Channel(mixed, shifts[c]), expected * 255, 1.5) << "channel " << c;
    }
    EXPECT_EQ(mixed >> 24, 0xFFu) << "the composition writes opaque pixels";
}

// The same renderer draws the same scene twice, first without FXAA and then with one iteration, so
// the two pictures differ only by FXAA.
TEST_F(RendererTest, FXAALeavesFlatAreasAndSmoothsOnlyAtEdges) {
    MakeForward(0);
    const TAlphaColorF red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    auto scene = [&] {
        Frame(
            [&] {
                Draw(-1, -1, 1, 1, blue, {});
                DrawTriangle(red);
            },
            [] {});
    };
    scene();
    const std::vector<TAlphaColor> sharp = Picture();
    // Turned on after the first picture is read, on the renderer that drew it.
    static_cast<TCompositeRenderer&>(*Renderer).SetFXAA(1);
    scene();
    const std::vector<TAlphaColor> smooth = Picture();

    int changed = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The triangle's hypotenuse runs from the top-left to the bottom-right corner (rows top first).
            const int fromEdge = std::abs(x - y);
            if (At(smooth, x, y) != At(sharp, x, y)) {
                ++changed;
                EXPECT_LE(fromEdge, 2) << "changed away from the edge at " << x << "," << y;
            }
            if (fromEdge > 2) {
                // Pixels more than two columns from the diagonal must match the unsmoothed picture
                // exactly.
                EXPECT_EQ(At(smooth, x, y), At(sharp, x, y));
            }
        }
    // At least nine changed pixels, more than half of the 16 on the diagonal.
    EXPECT_GT(changed, kWidth / 2) << "the diagonal edge is smoothed";
}

// For 1 to 4 iterations, every iteration reads some texture other than the one it draws into, and
// the last one leaves the final output attached.
TEST_F(RendererTest, FXAAIterationsNeverSampleTheirTargetAndEndInTheOutput) {
    TForwardRenderer& renderer = MakeForward(1);
    TQuillonRenderPassFXAA* fxaa = renderer.GetFXAACtrl();
    ASSERT_NE(fxaa, nullptr);
    // The texture an iteration samples is read from this material.
    auto* material = dynamic_cast<TFXAAMaterial*>(fxaa->GetShader()->ValidMaterial());
    ASSERT_NE(material, nullptr);
    int hooks = 0;
    // Runs after each iteration while its frame buffer is still bound, so target is the texture
    // that iteration drew into.
    fxaa->OnEndRender = [&](TObject*, TContext3D*, int ACount, TRenderPass*) {
        ++hooks;
        TTexture* target = fxaa->GetFBO()->GetTextureByRenderTarget(TRenderTarget::Color_0);
        EXPECT_NE(material->GetInputTexture(), target) << "iteration " << ACount << " samples its own target";
    };
    for (int iterations : {1, 2, 3, 4}) {
        renderer.SetFXAA(iterations);
        hooks = 0;
        Frame([&] { Draw(-1, -1, 1, 1, {0.2f, 0.4f, 0.6f, 1}, {}); }, [] {});
        // One end hook for each iteration of the frame.
        EXPECT_EQ(hooks, iterations);
        // The last iteration must draw into the controller's final output texture.
        EXPECT_EQ(fxaa->GetFBO()->GetTextureByRenderTarget(TRenderTarget::Color_0), fxaa->GetFinalOutputTexture())
            << iterations << " iterations end elsewhere";
        // 0.2, 0.4 and 0.6 of 255 give 0x33, 0x66 and 0x99; a flat picture has no edge for FXAA to
        // change.
        EXPECT_EQ(At(Picture(), 5, 5), 0xFF336699u) << "a flat picture stays as it is after " << iterations;
    }
}

// The composition never draws into a frame buffer that holds a target it samples. Before FXAA it has a frame
// buffer of its own, so the G-buffer's keeps its targets; as the frame's last step it draws through the default
// one, from which the context's picture is read, and the next opaque stage brings the G-buffer back.
TEST_F(RendererTest, TheCompositionSamplesNoTargetAttachedToItsFrameBuffer) {
    // MakeForward replaces the previous renderer, so each run starts from a new one.
    for (const int fxaa : {0, 1}) {
        SCOPED_TRACE(fxaa);
        TForwardRenderer& renderer = MakeForward(fxaa);
        int hooks = 0;
        // Runs at the end of the composition, while its frame buffer is still bound.
        renderer.GetDeferredCompositeCtrl()->OnEndRender = [&](TObject*, TContext3D*, int, TRenderPass*) {
            ++hooks;
            TFrameBufferObject* buffer = renderer.GetEngineContext()->GetCurrentlyBoundBuffer();
            ASSERT_NE(buffer, nullptr);
            // With FXAA the composition draws into its own buffer; without it, into the renderer's
            // default one.
            EXPECT_EQ(buffer, fxaa > 0 ? renderer.GetCompositionBuf() : renderer.GetDefaultFrameBuf());
            EXPECT_EQ(buffer->GetTextureByRenderTarget(TRenderTarget::Color_0), renderer.GetOutputTexture());
            for (TRenderTarget target :
                 {TRenderTarget::Color_1, TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4})
                EXPECT_EQ(buffer->GetTextureByRenderTarget(target), nullptr) << "target " << int(target);
        };
        // Two frames, so the second opaque stage has to work after the first composition detached
        // the targets.
        for (int frame = 0; frame < 2; ++frame) Frame([&] { Draw(-1, -1, 1, 1, {1, 1, 1, 1}, {}); }, [] {});
        EXPECT_EQ(hooks, 2);
        EXPECT_EQ(At(Picture(), 5, 5), 0xFFFFFFFFu);
        TFrameBufferObject* gbuffer = renderer.GetDefaultFrameBuf();
        if (fxaa > 0) {
            // With FXAA the G-buffer was never drawn through, so its albedo and position targets
            // stay attached.
            EXPECT_EQ(gbuffer->GetTextureByRenderTarget(TRenderTarget::Color_0), renderer.GetAlbedoTexture());
            EXPECT_EQ(gbuffer->GetTextureByRenderTarget(TRenderTarget::Color_2), renderer.GetPositionTexture());
            continue;
        }
        // Without FXAA the composition left the position target detached from the G-buffer.
        EXPECT_EQ(gbuffer->GetTextureByRenderTarget(TRenderTarget::Color_2), nullptr);
        ASSERT_TRUE(renderer.BeginOpaqueRendering());
        // Beginning the next opaque stage attaches it again.
        EXPECT_EQ(gbuffer->GetTextureByRenderTarget(TRenderTarget::Color_2), renderer.GetPositionTexture());
        renderer.EndOpaqueRendering();
    }
}

// Three FXAA iterations per frame; a skip drops one run's drawing but not its count, and all
// begin/end counts return to zero.
TEST_F(RendererTest, PassHooksCountIterationsAndSkipsAndLeaveStacksAndLocksBalanced) {
    TForwardRenderer& renderer = MakeForward(3);
    TQuillonRenderPassFXAA* fxaa = renderer.GetFXAACtrl();
    int begins = 0, ends = 0;
    fxaa->OnBeginRender = [&](TObject*, TContext3D*, int, TRenderPass*) { ++begins; };
    fxaa->OnEndRender = [&](TObject*, TContext3D*, int, TRenderPass*) { ++ends; };
    auto frame = [&] { Frame([&] { Draw(-1, -1, 1, 1, {1, 0, 0, 1}, {}); }, [] {}); };

    frame();
    EXPECT_EQ(begins, 3);
    EXPECT_EQ(ends, 3);
    EXPECT_EQ(fxaa->GetFrameCount(), 1u);
    // Holds for the next frame only.
    fxaa->SkipRendering();
    frame();
    EXPECT_EQ(begins, 3) << "a skipped run draws nothing";
    EXPECT_EQ(fxaa->GetFrameCount(), 2u) << "and is still counted";
    frame();
    EXPECT_EQ(begins, 6) << "the skip holds for one run only";

    // Both the renderer's context and the context of the FXAA controller's own renderer must end
    // each frame with empty stacks and no open scene or lock.
    for (TRenderer* r : {static_cast<TRenderer*>(&renderer), fxaa->GetRenderer()}) {
        TQuillonContext* context = r->GetEngineContext();
        EXPECT_EQ(context->RenderPassStackCount(), 0);
        EXPECT_EQ(context->FBOStackCount(), 0);
        EXPECT_EQ(context->GetBeginSceneCount(), 0);
        EXPECT_EQ(context->GetCanvasLockCount(), 0);
    }
    EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
}

TEST_F(RendererTest, ControllersLiveAndDieWithTheirRenderer) {
    // The owner may already hold components, so counts are compared with this baseline.
    const int baseline = Owner->GetComponentCount();
    {
        // Values given before any controller exists are kept and handed over when the controllers come.
        TForwardRenderer renderer("R", Owner.get());
        // Set while no controller exists yet.
        renderer.SetSaturation({0.5f, 2, 0});
        renderer.SetEmissiveBlur(20);
        renderer.SetFXAA(3);
        renderer.SetGlobalIllumSoftness(9);
        EXPECT_EQ(renderer.GetDeferredCompositeCtrl(), nullptr);
        // Without a viewport owner nothing gives the renderer a size, so it has no context until
        // Resize.
        EXPECT_EQ(renderer.GetSharedContext(), nullptr) << "an owner that is no viewport gives no size";
        // Resize creates the controllers and hands them the values set above.
        renderer.Resize({kWidth, kHeight}, 1);
        ASSERT_NE(renderer.GetDeferredCompositeCtrl(), nullptr);
        EXPECT_EQ(renderer.GetDeferredCompositeCtrl()->GetSaturation(), (TPoint3D{0.5f, 2, 0}));
        // The 20 given arrives as 15, both here and in the blur controller's amount.
        EXPECT_EQ(renderer.GetDeferredCompositeCtrl()->GetEmissiveBlur(), 15);
        EXPECT_EQ(renderer.GetFXAACtrl()->GetIterations(), 3);
        EXPECT_FLOAT_EQ(renderer.GetEmissiveBlurCtrl()->GetBlurAmount(), 15);
        // The softness given as 9 reads back as 5.
        EXPECT_FLOAT_EQ(renderer.GetGlobalIllumSoftness(), 5);
        // Six new components under the owner, one per controller.
        EXPECT_EQ(Owner->GetComponentCount(), baseline + 6) << "composite, emissive blur, FXAA, voxelize, GI, GI blur";

        // Every size change rebuilds the controllers without leaving the old ones behind.
        renderer.Resize({kWidth * 2, kHeight}, 1);
        renderer.Resize({kWidth, kHeight}, 2);
        EXPECT_EQ(Owner->GetComponentCount(), baseline + 6) << "composite, emissive blur, FXAA, voxelize, GI, GI blur";
    }
    // Leaving the scope destroys the renderer, and its controllers go with it.
    EXPECT_EQ(Owner->GetComponentCount(), baseline) << "destroying the renderer frees its controllers";
}

TEST_F(RendererTest, TheCompositionStaysInItsRendererThroughARendererTypeChange) {
    TForwardRenderer& renderer = MakeForward(0);
    TQuillonRenderPassDeferredComposite* composite = renderer.GetDeferredCompositeCtrl();
    ASSERT_NE(composite, nullptr);
    renderer.SetColor(TAlphaColorF::Create(0xFF102030));
    // An empty frame, so the picture is the background colour alone.
    Frame([] {}, [] {});
    ASSERT_EQ(At(Picture(), 7, 7), 0xFF102030u);

    // The composite controller borrows the renderer that made it: a type change neither frees it nor leaves the
    // composition without it, so every next frame is composed.
    const TAlphaColor backgrounds[] = {0xFF405060, 0xFF708090};
    const TRendererType types[] = {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer};
    for (size_t i = 0; i < std::size(types); ++i) {
        // Switching the type must keep the controller's renderer; a new renderer would leave this
        // one's frames uncomposed.
        composite->SetRendererType(types[i]);
        EXPECT_EQ(composite->GetRenderer(), &renderer);
        renderer.SetColor(TAlphaColorF::Create(backgrounds[i]));
        Frame([] {}, [] {});
        EXPECT_EQ(At(Picture(), 7, 7), backgrounds[i]) << "after the change to type " << int(types[i]);
    }
    // The renderer keeps its context through both type changes.
    EXPECT_NE(renderer.GetSharedContext(), nullptr);
}

TEST_F(RendererTest, ARepeatedSizeKeepsEverythingAndAScaleChangeRebuilds) {
    int textures = 0;
    TForwardRenderer renderer("R", Owner.get(), {},
                              [&](TObject*, TSize, float, std::unique_ptr<TQuillonTextureBitmap>&) { ++textures; });
    struct Step {
        TSize Size;
        float Scale;
        int Textures;
    };
    // Device pixels throughout: with a scale of 2 the same device size is the same size.
    const Step steps[] = {{{40, 30}, 2, 1}, {{40, 30}, 2, 1}, {{40, 30}, 1, 2}, {{41, 30}, 1, 3}, {{41, 30}, 1, 3}};
    for (const Step& s : steps) {
        renderer.Resize(s.Size, s.Scale);
        EXPECT_EQ(textures, s.Textures) << s.Size.Width << " x " << s.Size.Height << " at " << s.Scale;
        // The context is as wide as the size given, whatever the scale.
        EXPECT_EQ(renderer.GetSharedContext()->GetWidth(), s.Size.Width);
    }
}

TEST_F(RendererTest, AnEmptyFrameReadsBackTheBackground) {
    struct Case {
        bool Forward;
        TAlphaColor Background;
        TAlphaColor Expected;
    };
    // The same background half transparent: the forward renderer writes it opaque, the legacy
    // renderer keeps its alpha.
    const Case cases[] = {{true, 0x40204080, 0xFF204080}, {false, 0x40204080, 0x40204080}};
    for (const Case& c : cases) {
        // The previous renderer is destroyed before the next one is made under the same owner.
        Renderer.reset();
        if (c.Forward) {
            Renderer = std::make_unique<TForwardRenderer>("R", Owner.get());
        } else {
            Renderer = std::make_unique<TLegacyRenderer>("R", Owner.get());
        }
        Renderer->Resize({kWidth, kHeight}, 1);
        Renderer->Apply();
        Renderer->SetColor(TAlphaColorF::Create(c.Background));
        TRenderContext frame;
        Renderer->BeginMainRenderPass(TMatrix3D::Identity, 45);
        ASSERT_TRUE(Renderer->BeginOpaqueRendering());
        Renderer->EndOpaqueRendering();
        // Only a composite renderer has a composition; the legacy renderer ends the main pass
        // straight after the opaque stage.
        if (auto* composite = dynamic_cast<TCompositeRenderer*>(Renderer.get())) composite->Composite(&frame);
        Renderer->EndMainRenderPass();
        EXPECT_EQ(At(Picture(), 7, 7), c.Expected) << (c.Forward ? "forward" : "legacy");
    }
}

TEST_F(RendererTest, ACubeMapOutputIsNotSmoothed) {
    struct Case {
        const char* What;
        TQuillonTextureKind Kind;
        int Runs;
    };
    // FXAA reads neighbours across the picture; a cube face has none across its edges.
    const Case cases[] = {{"a flat output", TQuillonTextureKind::Texture2D, 1},
                          {"a cube-map output", TQuillonTextureKind::CubeMap, 0}};
    for (const Case& c : cases) {
        Renderer.reset();
        // Builds the renderer's output texture of the case's kind, as a render target in BGRA
        // bytes.
        auto output = [&](TObject*, TSize ASize, float AScale, std::unique_ptr<TQuillonTextureBitmap>& ATexture) {
            ATexture = TQuillonTextureBitmap::Create(ASize.Width, ASize.Height);
            ATexture->BeginSetup();
            ATexture->SetKind(c.Kind);
            ATexture->SetStyle({TTextureStyle::RenderTarget});
            ATexture->SetComponents(TPixelFormatEx::RGBA8);
            ATexture->SetFormat(TPixelFormatEx::BGRA);
            ATexture->SetDataType(TQuillonTextureDataType::dtUnsignedByte);
            ATexture->EndSetup();
            // The scale is set after EndSetup, once the texture's setup is complete.
            ATexture->SetBitmapScale(AScale);
        };
        auto renderer = std::make_unique<TForwardRenderer>("R", Owner.get(), TRendererFlags{}, output);
        renderer->SetFXAA(2);
        renderer->Resize({kWidth, kHeight}, 1);
        renderer->Apply();
        int runs = 0;
        // ACount == 0 is the first of the two iterations, so runs counts frames FXAA ran in, not
        // iterations.
        renderer->GetFXAACtrl()->OnBeginRender = [&](TObject*, TContext3D*, int ACount, TRenderPass*) {
            runs += ACount == 0;
        };
        Renderer = std::move(renderer);
        Frame([&] { Draw(-1, -1, 1, 1, {1, 0, 0, 1}, {}); }, [] {});
        EXPECT_EQ(runs, c.Runs) << c.What;
        // Skipping FXAA must not leave a scene open.
        EXPECT_EQ(Renderer->GetEngineContext()->GetBeginSceneCount(), 0) << c.What;
    }
}
