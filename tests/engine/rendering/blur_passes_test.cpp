// The blur passes on the headless GL context: their pictures against the kernels evaluated here, their alternation
// between two textures, their settings, and the emissive blur inside the forward renderer's composition.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_rendering.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "engine/rendering/controller_passes_customblur.h"
#include "engine/rendering/controller_passes_deferred_composite.h"
#include "engine/rendering/controller_passes_emissiveblur.h"
#include "engine/rendering/controller_passes_globalillumblur.h"
#include "engine/rendering/renderer.h"
#include "framework/context_shader.h"
#include "support/gl_test.h"
#include "support/pass_scene.h"

namespace {

constexpr int kSize = 64;

// The fast kernel as the pass documents it: offsets -8 .. +10 and their weights.
const float kFastWeights[19] = {3.88725400E-002f, 4.31734808E-002f, 4.73619401E-002f, 5.13192490E-002f,
                                5.49249202E-002f, 5.80626540E-002f, 6.06265292E-002f, 6.25268966E-002f,
                                6.36955872E-002f, 3.88725400E-002f, 6.36955872E-002f, 6.25268966E-002f,
                                6.06265292E-002f, 5.80626540E-002f, 5.49249202E-002f, 5.13192490E-002f,
                                4.73619401E-002f, 4.31734808E-002f, 3.88725400E-002f};

// Weight of the tap at offset k (in steps) of the fast kernel, or of the Gaussian one: g(k) + g(k + 1) over the
// sum of all 35, sigma 7.
double FastWeight(int k) {
    return k >= -8 && k <= 10 ? kFastWeights[k + 8] : 0.0;
}
double GaussWeight(int k) {
    auto g = [](double x) { return std::exp(-x * x / 98.0); };
    double total = 0;
    for (int s = -17; s <= 17; ++s) total += g(s) + g(s + 1);
    return k >= -17 && k <= 17 ? (g(k) + g(k + 1)) / total : 0.0;
}

// The radial program's tone map: exposure 1, the fitted curve, then gamma.
double ToneMap(double c) {
    c = std::clamp((c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14), 0.0, 1.0);
    return std::pow(c, 1.0 / 2.2);
}

// An owner that is no viewport, an executing renderer of kSize x kSize, and a float texture as a pass's input.
class BlurPassTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        RegisterAllOpenGLClasses();
        Owner = std::make_unique<TComponent>(nullptr);
        Executing = std::make_unique<TForwardRenderer>("R", Owner.get());
        Executing->Resize({kSize, kSize}, 1);
        Executing->Apply();
    }
    void TearDown() override {
        Input.reset();
        Executing.reset();
        Owner.reset();
        TQuillonContext::ClearProgramCache();
        UnregisterAllOpenGLClasses();
    }

    // A blur controller sized like the executing renderer, its pass object made.
    template <typename T>
    T* MakeBlur() {
        auto* blur = TQuillonRenderPassController::Create<T>(Owner.get(), "B");
        blur->SetViewportSizeAndScaleWithoutResize(nullptr, {kSize, kSize}, 1);
        blur->ResizePassRenderer({kSize, kSize}, 1);
        Pass = blur->CreateRenderPassInstance(Executing->GetSharedContext());
        return blur;
    }
    void Run() {
        TRenderContext frame;
        Executing->GetEngineContext()->ExecuteRenderPass(Pass.get(), &frame);
    }

    // kSize x kSize RGBA 32-bit floats, black but for one texel of AValue (alpha 0).
    TTexture* Impulse(int AX, int AY, float AValue) {
        Input = TQuillonTexture::Create();
        Input->SetSize(kSize, kSize);
        Input->SetComponents(TPixelFormatEx::RGBA32F);
        Input->SetFormat(TPixelFormatEx::RGBA);
        Input->SetDataType(TQuillonTextureDataType::dtFloat);
        std::vector<float> texels(size_t(kSize) * kSize * 4, 0.0f);
        float* texel = &texels[(size_t(AY) * kSize + size_t(AX)) * 4];
        texel[0] = texel[1] = texel[2] = AValue;
        Input->UpdateTexture(texels.data(), kSize * 4 * int(sizeof(float)));
        return Input.get();
    }

    std::unique_ptr<TComponent> Owner;
    std::unique_ptr<TForwardRenderer> Executing;
    std::unique_ptr<TRenderPass> Pass;
    std::unique_ptr<TQuillonTexture> Input;
};

}  // namespace

TEST_F(BlurPassTest, SettingsClampAndTheTypeChoosesTheIterations) {
    auto* blur = MakeBlur<TQuillonRenderPassEmissiveBlur>();
    EXPECT_FLOAT_EQ(blur->GetBlurAmount(), 3.0f);
    EXPECT_EQ(blur->GetIterations(), 1);
    EXPECT_TRUE(blur->GetPingPongMode());

    const struct { float Value, Stored; } amounts[] = {{20, 15}, {-1, 0}, {7.5f, 7.5f}, {NAN, 0}};
    for (const auto& a : amounts) {
        blur->SetBlurAmount(a.Value);
        EXPECT_FLOAT_EQ(blur->GetBlurAmount(), a.Stored) << a.Value;
    }

    const struct {
        TPassBlurType Type;
        int Asked, Iterations;
    } types[] = {{TPassBlurType::GaussianBlur, -1, 2},
                 {TPassBlurType::FastBlur, -1, 2},
                 {TPassBlurType::FastBlur, 4, 4},
                 {TPassBlurType::RadialBlur, -1, 1},
                 {TPassBlurType::RadialBlur, 4, 1}};
    for (const auto& t : types) {
        blur->SetBlurType(t.Type);
        if (t.Asked >= 0) blur->SetIterations(t.Asked);
        EXPECT_EQ(blur->GetIterations(), t.Iterations) << int(t.Type) << " asked " << t.Asked;
    }

    auto* gi = TQuillonRenderPassController::Create<TQuillonRenderPassGlobalIllumBlur>(Owner.get(), "G");
    EXPECT_FLOAT_EQ(gi->GetBlurAmount(), 1.0f);
}

// The radial program sums the centre and 32 directions x 8 distances of linearly filtered samples, divides by 241
// and tone-maps. Evaluated here texel by texel, with the program's own float loop.
TEST_F(BlurPassTest, TheRadialBlurOfOneBrightTexelFollowsItsFormula) {
    auto* blur = MakeBlur<TQuillonRenderPassEmissiveBlur>();
    const int cx = 30, cy = 33;
    const float value = 24.0f, amount = 3.0f;
    blur->SetEmissiveTexture(Impulse(cx, cy, value));
    blur->SetBlurAmount(amount);
    Run();
    const std::vector<float> out = PassSceneTest::ReadTexture(blur->GetFinalOutputTexture());
    ASSERT_EQ(out.size(), size_t(kSize) * kSize * 4);

    // Bilinear filtering with repetition, texel centres at half steps.
    auto sample = [&](double u, double v) {
        const double tx = u * kSize - 0.5, ty = v * kSize - 0.5;
        const double x0 = std::floor(tx), y0 = std::floor(ty);
        const double fx = tx - x0, fy = ty - y0;
        double sum = 0;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const int x = ((int(x0) + i) % kSize + kSize) % kSize, y = ((int(y0) + j) % kSize + kSize) % kSize;
                if (x == cx && y == cy) sum += value * (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
            }
        return sum;
    };
    const float pi = 6.28318530718f, radius = amount * 4.0f / kSize;
    int lit = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double u = (x + 0.5) / kSize, v = (y + 0.5) / kSize;
            double sum = sample(u, v);
            for (float d = 0.0f; d < pi; d += pi / 32.0f)
                for (float i = 1.0f / 8.0f; i <= 1.0f; i += 1.0f / 8.0f)
                    sum += sample(u + std::cos(d) * radius * i, v + std::sin(d) * radius * i);
            const double expected = ToneMap(sum / 241.0);
            lit += expected > 0.1;
            ASSERT_NEAR(out[(size_t(y) * kSize + x) * 4] * 255, expected * 255, 2.0) << "at " << x << "," << y;
        }
    EXPECT_GT(lit, 100) << "the texel spreads over the radius";
}

// One direction at a time (no alternation, one iteration): the texel at c shows at c - k x BlurAmount with the
// weight of tap k, nowhere else. Two alternating iterations give the product of both directions.
TEST_F(BlurPassTest, TheSeparableBlursSpreadOneTexelByTheirWeights) {
    struct Case {
        const char* What;
        TPassBlurType Type;
        double (*Weight)(int);
        bool Vertical;
        bool Both;  // horizontal, then vertical
    };
    const Case cases[] = {
        {"fast, horizontal", TPassBlurType::FastBlur, &FastWeight, false, false},
        {"fast, vertical", TPassBlurType::FastBlur, &FastWeight, true, false},
        {"Gaussian, horizontal", TPassBlurType::GaussianBlur, &GaussWeight, false, false},
        {"Gaussian, vertical", TPassBlurType::GaussianBlur, &GaussWeight, true, false},
        {"fast, both", TPassBlurType::FastBlur, &FastWeight, false, true},
        {"Gaussian, both", TPassBlurType::GaussianBlur, &GaussWeight, false, true},
    };
    const int c = 32, step = 2;
    const float value = 12.0f;
    TQuillonRenderPassEmissiveBlur* blur = nullptr;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.What);
        Pass.reset();
        delete blur;
        blur = MakeBlur<TQuillonRenderPassEmissiveBlur>();
        blur->SetEmissiveTexture(Impulse(c, c, value));
        blur->SetBlurType(tc.Type);
        blur->SetBlurAmount(float(step));
        if (!tc.Both) {
            blur->SetPingPongMode(false);
            blur->SetIterations(1);
            blur->SetBlurMode(tc.Vertical ? TPassBlurMode::Vertical : TPassBlurMode::Horizontal);
        }
        Run();
        const std::vector<float> out = PassSceneTest::ReadTexture(blur->GetFinalOutputTexture());
        ASSERT_EQ(out.size(), size_t(kSize) * kSize * 4);
        // Tap k of a direction reads APos + k x step. The fast kernel clamps its coordinates, the Gaussian one
        // reads on around the repeating texture.
        const bool wraps = tc.Type == TPassBlurType::GaussianBlur;
        auto along = [&](int APos) {
            double weight = 0;
            for (int k = -17; k <= 17; ++k) {
                const int at = APos + k * step;
                if ((wraps ? (at % kSize + kSize) % kSize : at) == c) weight += tc.Weight(k);
            }
            return weight;
        };
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                double expected;
                if (tc.Both) {
                    // The first direction is stored as bytes before the second reads it.
                    expected = std::round(std::min(1.0, value * along(x)) * 255) / 255 * along(y);
                } else if (tc.Vertical) {
                    expected = x == c ? value * along(y) : 0.0;
                } else {
                    expected = y == c ? value * along(x) : 0.0;
                }
                ASSERT_NEAR(out[(size_t(y) * kSize + x) * 4] * 255, std::min(1.0, expected) * 255, 1.5)
                    << "at " << x << "," << y;
            }
        // The asymmetry: +1 carries the outermost weight.
        if (tc.Type == TPassBlurType::FastBlur && !tc.Both) {
            const int o = tc.Vertical ? (c - step) * kSize + c : c * kSize + c - step;
            EXPECT_NEAR(out[size_t(o) * 4], value * 3.88725400E-002, 1.5 / 255);
        }
    }
}

TEST_F(BlurPassTest, IterationsNeverSampleTheirTargetAndEndInTheOutput) {
    auto* blur = MakeBlur<TQuillonRenderPassEmissiveBlur>();
    TTexture* input = Impulse(10, 10, 1.0f);
    blur->SetEmissiveTexture(input);
    blur->SetBlurType(TPassBlurType::GaussianBlur);
    TBlurMaterial* material = blur->Material();
    TQuillonContext& executing = *Executing->GetEngineContext();
    std::vector<TTexture*> reads;
    blur->OnEndRender = [&](TObject*, TContext3D*, int ACount, TRenderPass*) {
        TTexture* target = blur->GetFBO()->GetTextureByRenderTarget(TRenderTarget::Color_0);
        TTexture* read = material->ResolveInputTexture(executing);
        EXPECT_NE(read, target) << "iteration " << ACount << " samples its own target";
        if (ACount == 0) {
            EXPECT_EQ(read, input);
        } else {
            EXPECT_EQ(read, reads.back()) << "iteration " << ACount << " reads what the one before drew";
        }
        reads.push_back(target);
    };
    for (int iterations : {1, 2, 3, 4}) {
        for (int frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(testing::Message() << iterations << " iterations, frame " << frame);
            reads.clear();
            blur->SetIterations(iterations);
            Run();
            EXPECT_EQ(int(reads.size()), iterations);
            EXPECT_EQ(blur->GetFBO()->GetTextureByRenderTarget(TRenderTarget::Color_0), blur->GetFinalOutputTexture());
        }
    }
}

TEST_F(BlurPassTest, WithoutAnInputTheEmissiveBlurRaisesAndTheOthersLetGoOfAFreedInputPass) {
    MakeBlur<TQuillonRenderPassEmissiveBlur>();
    try {
        Run();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& AError) {
        EXPECT_STREQ(AError.what(), "blur pass - input texture empty");
    }

    // The GI blur reads the output of the pass it is given, and lets go of it with that pass.
    auto* source = MakeBlur<TQuillonRenderPassEmissiveBlur>();
    auto* gi = TQuillonRenderPassController::Create<TQuillonRenderPassGlobalIllumBlur>(Owner.get(), "G");
    gi->SetGlobalIllumPass(source);
    EXPECT_EQ(gi->Material()->GetInputTexture(), source->GetOutputTexture());
    // A general blur reads its input pass's output, likewise.
    auto* general = TQuillonRenderPassController::Create<TQuillonRenderPassBlur>(Owner.get(), "General");
    general->SetInputPass(source);
    EXPECT_EQ(general->Material()->GetInputTexture(), source->GetOutputTexture());
    delete source;
    EXPECT_EQ(gi->GetGlobalIllumPass(), nullptr);
    EXPECT_EQ(gi->Material()->GetInputTexture(), nullptr);
    EXPECT_EQ(general->GetInputPass(), nullptr);
    EXPECT_EQ(general->Material()->GetInputTexture(), nullptr);
}

// A picture whose middle holds a lit square: the GI blur given it as its pass's output spreads it.
TEST_F(BlurPassTest, TheGIBlurBlursItsPassOutput) {
    auto* source = MakeBlur<TQuillonRenderPassEmissiveBlur>();
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4, 0);
    for (int y = 28; y < 36; ++y)
        for (int x = 28; x < 36; ++x)
            for (int k = 0; k < 4; ++k) pixels[(size_t(y) * kSize + x) * 4 + k] = 255;
    glTextureSubImage2D(source->GetOutputTexture()->GetHandle(), 0, 0, 0, kSize, kSize, GL_BGRA, GL_UNSIGNED_BYTE,
                        pixels.data());
    Pass.reset();
    auto* gi = TQuillonRenderPassController::Create<TQuillonRenderPassGlobalIllumBlur>(Owner.get(), "G");
    gi->SetViewportSizeAndScaleWithoutResize(nullptr, {kSize, kSize}, 1);
    gi->ResizePassRenderer({kSize, kSize}, 1);
    Pass = gi->CreateRenderPassInstance(Executing->GetSharedContext());
    gi->SetGlobalIllumPass(source);
    gi->SetBlurAmount(2);  // a radius of 8 texels
    Run();
    const std::vector<float> out = PassSceneTest::ReadTexture(gi->GetFinalOutputTexture());
    ASSERT_EQ(out.size(), size_t(kSize) * kSize * 4);
    auto red = [&](int x, int y) { return out[(size_t(y) * kSize + x) * 4]; };
    EXPECT_GT(red(31, 31), 0.5f) << "the square's middle stays bright";
    EXPECT_GT(red(36 + 5, 31), 0.05f) << "within the radius";
    EXPECT_EQ(red(36 + 10, 31), 0.0f) << "beyond the radius";
    EXPECT_EQ(red(5, 5), 0.0f);
}

// --- through the forward renderer ------------------------------------------------------------------------------

namespace {

constexpr const char* kVertex = R"(#version 430
in vec3 a_Position;
void main() { gl_Position = vec4(a_Position, 1.0); }
)";
// Albedo and emissive of a draw.
constexpr const char* kPixel = R"(#version 430
uniform vec4 _Albedo;
uniform vec4 _Emissive;
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
layout(location = 2) out vec4 o2;
layout(location = 3) out vec4 o3;
layout(location = 4) out vec4 o4;
void main() { o0 = _Albedo; o1 = vec4(0.0); o2 = vec4(0.0); o3 = vec4(0.0); o4 = _Emissive; }
)";
const TVertexDeclaration kPosition[] = {{TVertexFormat::Vertex, 0, 12}};

}  // namespace

// A black picture with an emissive square of 16 texels in its middle: the composition adds the blurred emissive
// target, which reaches 4 x EmissiveBlur texels beyond the square; with 0 the composition gets the target as drawn.
TEST_F(BlurPassTest, TheRendererBlursItsEmissiveTargetByItsSetting) {
    TContextShader vertex("vs", TContextShaderKind::VertexShader,
                          {TContextShaderSource::Create(TContextShaderArch::GLSL, kVertex)});
    TContextShader pixel("ps", TContextShaderKind::PixelShader,
                         {TContextShaderSource::Create(
                             TContextShaderArch::GLSL, kPixel,
                             {TContextShaderVariable::Create("Albedo", TContextShaderVariableKind::Vector, 0, 1),
                              TContextShaderVariable::Create("Emissive", TContextShaderVariableKind::Vector, 0, 1)})});
    TForwardRenderer& renderer = *Executing;
    renderer.SetFXAA(0);
    renderer.SetColor({0, 0, 0, 1});
    auto frame = [&] {
        TRenderContext context;
        TQuillonContext& gl = *renderer.GetEngineContext();
        renderer.BeginMainRenderPass(TMatrix3D::Identity, 45);
        ASSERT_TRUE(renderer.BeginOpaqueRendering());
        gl.SetShaders(&vertex, nullptr, nullptr, nullptr, &pixel);
        const TVector3D albedo{0, 0, 0, 1}, emissive{1, 1, 1, 1};
        gl.SetShaderVariable("Albedo", std::span<const TVector3D>(&albedo, 1));
        gl.SetShaderVariable("Emissive", std::span<const TVector3D>(&emissive, 1));
        const float q = 0.25f;  // texels 24 .. 39
        const float vertices[] = {-q, q, 0, q, q, 0, -q, -q, 0, q, -q, 0};
        gl.DirectDrawPrimitives(TQuillonPrimitivesKind::TriangleStrip, vertices, nullptr, kPosition, 12, 4, 2, 0);
        renderer.EndOpaqueRendering();
        ASSERT_TRUE(renderer.BeginTranslucentRendering());
        renderer.EndTranslucentRendering();
        renderer.Composite(&context);
        renderer.EndMainRenderPass();
    };
    auto red = [&](const std::vector<float>& APicture, int x) { return APicture[(size_t(32) * kSize + x) * 4]; };

    renderer.SetEmissiveBlur(3);
    TQuillonRenderPassEmissiveBlur* blur = renderer.GetEmissiveBlurCtrl();
    ASSERT_NE(blur, nullptr);
    EXPECT_FLOAT_EQ(blur->GetBlurAmount(), 3.0f) << "the setting is the blur's amount";
    int runs = 0;
    blur->OnEndRender = [&](TObject*, TContext3D*, int, TRenderPass*) { ++runs; };
    frame();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(renderer.GetDeferredCompositeCtrl()->GetEmissive(), blur->GetFinalOutputTexture());
    const std::vector<float> blurred = PassSceneTest::ReadTexture(renderer.GetOutputTexture());
    ASSERT_EQ(blurred.size(), size_t(kSize) * kSize * 4);
    EXPECT_GT(red(blurred, 32), 0.5f) << "the square";
    for (int d : {1, 6, 11}) {
        EXPECT_GT(red(blurred, 39 + d), 0.02f) << d << " texels beyond the square";
        EXPECT_GT(red(blurred, 24 - d), 0.02f) << d << " texels before the square";
    }
    for (int d : {14, 20}) {
        EXPECT_EQ(red(blurred, 39 + d), 0.0f) << d << " texels beyond the square";
        EXPECT_EQ(red(blurred, 24 - d), 0.0f) << d << " texels before the square";
    }

    renderer.SetEmissiveBlur(0);
    frame();
    EXPECT_EQ(runs, 1) << "no blur with 0";
    EXPECT_EQ(renderer.GetDeferredCompositeCtrl()->GetEmissive(), renderer.GetEmissiveTexture());
    const std::vector<float> plain = PassSceneTest::ReadTexture(renderer.GetOutputTexture());
    EXPECT_EQ(red(plain, 39 + 6), 0.0f);
}

// --- through the viewport --------------------------------------------------------------------------------------

// A general blur placed on the viewport without an input blurs the picture rendered before it, with every type
// (the separable ones in two alternating iterations).
TEST_F(PassSceneTest, AGeneralBlurWithoutInputBlursThePictureBeforeIt) {
    AddBox({0, 0, 0}, {2, 2, 2}, 0xFFFFFFFF);
    Frame();
    // The box's right edge on the middle row, found in the sharp picture.
    int edge = kWidth / 2;
    while (edge < kWidth && (Pixel(edge, kHeight / 2) & 0xFF) > 0x80) ++edge;
    ASSERT_LT(edge, kWidth - 8);
    ASSERT_EQ(Pixel(edge + 3, kHeight / 2), 0xFF000000u);

    const TPassBlurType types[] = {TPassBlurType::RadialBlur, TPassBlurType::FastBlur, TPassBlurType::GaussianBlur};
    for (TPassBlurType type : types) {
        SCOPED_TRACE(int(type));
        auto* blur = TQuillonRenderPassController::Create<TQuillonRenderPassBlur>(form.get(), "Blur");
        blur->SetBlurType(type);
        blur->SetBlurAmount(1);
        blur->SetViewport(viewport);
        Frame();
        EXPECT_GT(Pixel(edge + 2, kHeight / 2) & 0xFF, 0x08u) << "the edge spreads";
        EXPECT_GT(Pixel(kWidth / 2, kHeight / 2) & 0xFF, 0x40u) << "the box stays";
        delete blur;
        Frame();
        EXPECT_EQ(Pixel(edge + 3, kHeight / 2), 0xFF000000u) << "sharp again without the pass";
    }
}

// Renderer type changes and resizes rebuild the emissive blur with its renderer: afterwards the registry holds as
// many shaders and the cache as many programs as before, and the old pass's textures are gone.
TEST_F(PassSceneTest, TheEmissiveBlurLeavesNothingBehindThroughTypeChangesAndResizes) {
    AddBox({0, 0, 0}, {2, 2, 2}, 0xFFFFFFFF);
    viewport->SetAlign(TAlignLayout::None);
    viewport->SetEmissiveBlur(3);
    Frame();
    Frame();
    const int shaders = TShaderManager::ShaderCount();
    const int programs = TQuillonContext::ProgramCacheCount();
    auto* composite = dynamic_cast<TCompositeRenderer*>(viewport->GetMainPassRenderer());
    ASSERT_NE(composite, nullptr);
    ASSERT_NE(composite->GetEmissiveBlurCtrl(), nullptr);
    const GLuint firstOutput = composite->GetEmissiveBlurCtrl()->GetFinalOutputTexture()->GetHandle();
    ASSERT_TRUE(glIsTexture(firstOutput));

    for (TRendererType type : {TRendererType::LegacyRenderer, TRendererType::ForwardRenderer}) {
        viewport->SetRendererType(type);
        Frame();
    }
    composite = dynamic_cast<TCompositeRenderer*>(viewport->GetMainPassRenderer());
    ASSERT_NE(composite, nullptr);
    for (int i = 0; i < 50; ++i) {
        viewport->SetSize(float(kWidth + (i % 2) * 8), float(kHeight + (i % 3) * 4));
        Frame();
    }
    EXPECT_EQ(composite->GetSize().Width, kWidth + 8) << "the resizes reached the renderer";
    EXPECT_EQ(TShaderManager::ShaderCount(), shaders);
    EXPECT_EQ(TQuillonContext::ProgramCacheCount(), programs);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    const GLuint lastOutput = composite->GetEmissiveBlurCtrl()->GetFinalOutputTexture()->GetHandle();
    form.reset();
    EXPECT_FALSE(glIsTexture(firstOutput));
    EXPECT_FALSE(glIsTexture(lastOutput));
}
