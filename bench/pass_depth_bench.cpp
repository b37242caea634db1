// The depth and refraction passes over the demonstration's frame at 640 x 480: a frame with the pass and one without,
// interleaved, against a hand-written GL pass doing the pass's work on the same floor.
//
// Depth: an R16F map with a depth buffer, cleared to the default colour and depth 1, the floor drawn once with the
// engine's depth program texts (window depth) and the matrix the pass computed.
// Refraction: the same targets the pass renderer writes (albedo and position, RGBA8 and RGBA16F, with depth), cleared
// as it clears them; the floor drawn with the programs generated for its material and the block the engine filled,
// clip plane 0 switched on; then the renderer's composition (its program texts and block, its inputs in their
// formats) into an RGBA8 output.
// Both hand-written passes must leave what the engine's pass left, or the benchmark stops with an error.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/hand_floor.h"
#include "bench/pass_bench_support.h"
#include "engine/material/material_default.h"
#include "engine/rendering/controller_passes_customdepth.h"
#include "engine/rendering/controller_passes_deferred_composite.h"
#include "engine/rendering/controller_passes_refraction.h"
#include "engine/rendering/renderer.h"
#include "engine/scene/plane.h"
#include "lib/formats/mesh_def.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

GLuint Target(GLenum AInternal, GLenum AFormat, GLenum AType, GLenum AFilter, GLenum AWrap) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(AInternal), kWidth, kHeight, 0, AFormat, AType, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(AFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(AFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(AWrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(AWrap));
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// What both hand-written passes set before their clears: the engine shares the context.
void FreshState() {
    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
}

GLuint FrameBuffer(std::initializer_list<std::pair<GLenum, GLuint>> ATextures, GLuint ADepth) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    for (const auto& [attachment, texture] : ATextures)
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, 0);
    if (ADepth != 0) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ADepth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw std::runtime_error("a hand-written frame buffer is incomplete");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return fbo;
}

GLuint DepthBuffer() {
    GLuint depth = 0;
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return depth;
}

// The texel at the picture's centre row, a quarter in from the left: on the floor.
std::vector<float> Probe(GLuint ATexture, int AWidth, int AHeight) {
    std::vector<float> texels(size_t(AWidth) * size_t(AHeight) * 4);
    glGetTextureImage(ATexture, 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * sizeof(float)), texels.data());
    const size_t at = (size_t(AHeight / 4) * size_t(AWidth) + size_t(AWidth / 2)) * 4;
    return {texels[at], texels[at + 1], texels[at + 2], texels[at + 3]};
}

// The largest difference of any channel between two pictures of the benchmark's size.
float LargestDifference(GLuint AFirst, GLuint ASecond) {
    std::vector<float> first(size_t(kWidth) * size_t(kHeight) * 4), second(first.size());
    glGetTextureImage(AFirst, 0, GL_RGBA, GL_FLOAT, GLsizei(first.size() * sizeof(float)), first.data());
    glGetTextureImage(ASecond, 0, GL_RGBA, GL_FLOAT, GLsizei(second.size() * sizeof(float)), second.data());
    float largest = 0;
    for (size_t i = 0; i < first.size(); ++i) largest = std::max(largest, std::abs(first[i] - second[i]));
    return largest;
}

// --- depth -----------------------------------------------------------------------------------------------------------

struct THandWrittenDepth {
    GLuint Map = 0, Depth = 0, Buffer = 0, Program = 0;
    GLint Matrix = -1;
    const THandFloor& Floor;
    TQuillonRenderPassCustomDepth& Pass;

    THandWrittenDepth(const THandFloor& AFloor, TQuillonRenderPassCustomDepth& APass) : Floor(AFloor), Pass(APass) {
        Map = Target(GL_R16F, GL_RED, GL_HALF_FLOAT, GL_LINEAR, GL_CLAMP_TO_BORDER);
        const GLfloat border[4] = {1, 1, 1, 1};
        glTextureParameterfv(Map, GL_TEXTURE_BORDER_COLOR, border);
        Depth = DepthBuffer();
        Buffer = FrameBuffer({{GL_COLOR_ATTACHMENT0, Map}}, Depth);
        Program = LinkEngineProgram(TCustomDepthMaterial::VertexProgram(), TCustomDepthMaterial::PixelProgram());
        Matrix = glGetUniformLocation(Program, "_ModelViewProjMatrix");
    }
    ~THandWrittenDepth() {
        glDeleteFramebuffers(1, &Buffer);
        glDeleteRenderbuffers(1, &Depth);
        glDeleteTextures(1, &Map);
        glDeleteProgram(Program);
    }

    void Run() {
        FreshState();
        glBindFramebuffer(GL_FRAMEBUFFER, Buffer);
        const GLfloat color[4] = {0, 0, 0, 1}, depth = 1;
        glClearBufferfv(GL_COLOR, 0, color);
        glClearBufferfv(GL_DEPTH, 0, &depth);
        glUseProgram(Program);
        // The pass's view and projection as it computed them this frame.
        const TMatrix3D mvp = Floor.Model * Pass.GetTextureMatrix(nullptr, false);
        glUniformMatrix4fv(Matrix, 1, GL_FALSE, &mvp.m11);
        Floor.Draw();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

void BM_DepthPass(benchmark::State& AState) {
    RunPassBenchmark(AState, [](benchmark::State& AStateIn) {
        TPassBenchDemo with, without;
        auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassCustomDepth>(with.Form, "Depth");
        pass->SetViewport(&with.Viewport());
        for (int i = 0; i < 3; ++i) with.Frame();
        const THandFloor floor(*with.Form->QuillonPlane1);
        THandWrittenDepth hand(floor, *pass);
        hand.Run();
        const float engine = Probe(pass->GetOutputTexture()->GetHandle(), kWidth, kHeight)[0];
        const float written = Probe(hand.Map, kWidth, kHeight)[0];
        if (engine <= 0 || std::abs(engine - written) > 1e-3f) {
            AStateIn.SkipWithError("the hand-written depth pass does not draw what the engine's draws");
            return;
        }
        MeasurePassFrames(AStateIn, with, without, [&] { hand.Run(); });
    });
}
BENCHMARK(BM_DepthPass)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// --- refraction ------------------------------------------------------------------------------------------------------

// The pass renderer's composition as the engine runs it: its own program texts, its block, the six inputs on units 0
// to 5 read through a nearest sampler on units 0 to 6, and a rectangle over the whole output.
struct THandWrittenComposite {
    GLuint Program = 0, Block = 0, Sampler = 0, Array = 0, Vertices = 0;
    const TCompositeShaderData& Data;

    explicit THandWrittenComposite(const TCompositeShaderData& AData) : Data(AData) {
        Program = LinkEngineProgram(TDeferredCompositeMaterial::VertexProgram(),
                                   TDeferredCompositeMaterial::FragmentProgram());
        const char* samplers[] = {"_AlbedoTexture",   "_TranslucentAlbedoTexture", "_AlphaTexture",
                                  "_PositionTexture", "_NormalsTexture",           "_EmissiveTexture"};
        for (GLint unit = 0; unit < GLint(std::size(samplers)); ++unit)
            glProgramUniform1i(Program, glGetUniformLocation(Program, samplers[unit]), unit);
        // The rectangle is given in clip space, texture coordinates from the lower left.
        glProgramUniformMatrix4fv(Program, glGetUniformLocation(Program, "_ModelViewProjMatrix"), 1, GL_FALSE,
                                  &TMatrix3D::Identity.m11);
        glGenSamplers(1, &Sampler);
        glSamplerParameteri(Sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glSamplerParameteri(Sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glSamplerParameteri(Sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(Sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glGenBuffers(1, &Block);
        glBindBuffer(GL_UNIFORM_BUFFER, Block);
        glBufferData(GL_UNIFORM_BUFFER, sizeof(TCompositeShaderData), nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        const GLfloat rectangle[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
        glGenVertexArrays(1, &Array);
        glBindVertexArray(Array);
        glGenBuffers(1, &Vertices);
        glBindBuffer(GL_ARRAY_BUFFER, Vertices);
        glBufferData(GL_ARRAY_BUFFER, sizeof(rectangle), rectangle, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(GLfloat), nullptr);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(GLfloat),
                              reinterpret_cast<const void*>(3 * sizeof(GLfloat)));
        glEnableVertexAttribArray(6);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    ~THandWrittenComposite() {
        glDeleteProgram(Program);
        const GLuint buffers[] = {Block, Vertices};
        glDeleteBuffers(2, buffers);
        glDeleteSamplers(1, &Sampler);
        glDeleteVertexArrays(1, &Array);
    }
    THandWrittenComposite(const THandWrittenComposite&) = delete;
    THandWrittenComposite& operator=(const THandWrittenComposite&) = delete;

    void Run(const GLuint (&AInputs)[6]) {
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glUseProgram(Program);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, Block);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(TCompositeShaderData), &Data);
        glBindTextures(0, 6, AInputs);
        for (GLuint unit = 0; unit < 7; ++unit) glBindSampler(unit, Sampler);
        glBindVertexArray(Array);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        // The engine's own draws on these units sample with the textures' settings.
        for (GLuint unit = 0; unit < 7; ++unit) glBindSampler(unit, 0);
    }
};

struct THandWrittenRefraction {
    GLuint Albedo = 0, Translucent = 0, Alpha = 0, Position = 0, Normals = 0, Emissive = 0, Output = 0;
    GLuint Depth = 0, GBuffer = 0, OutputBuffer = 0, Geometry = 0, Block = 0;
    const THandFloor& Floor;
    TQuillonShaderData Data;
    TAlphaColorF Background;
    THandWrittenComposite Composite;

    THandWrittenRefraction(const THandFloor& AFloor, TQuillonDefaultMaterial& AMaterial, const TPlaneF& APlane,
                           TAlphaColorF ABackground, const TCompositeShaderData& ACompositeData)
        : Floor(AFloor), Data(AMaterial.GetShaderData()), Background(ABackground), Composite(ACompositeData) {
        // The renderer's targets in its formats; only albedo and position are drawn, the translucent albedo is read
        // and stays clear, the rest are bound for the composition.
        Albedo = Target(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_NEAREST, GL_CLAMP_TO_EDGE);
        Translucent = Target(GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT, GL_NEAREST, GL_CLAMP_TO_EDGE);
        Alpha = Target(GL_R16F, GL_RED, GL_HALF_FLOAT, GL_NEAREST, GL_CLAMP_TO_EDGE);
        Position = Target(GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT, GL_NEAREST, GL_CLAMP_TO_EDGE);
        Normals = Target(GL_RGB16F, GL_BGR, GL_HALF_FLOAT, GL_NEAREST, GL_CLAMP_TO_EDGE);
        Emissive = Target(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, GL_NEAREST, GL_CLAMP_TO_EDGE);
        Output = Target(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_LINEAR, GL_CLAMP_TO_EDGE);
        const GLfloat zero[4] = {0, 0, 0, 0};
        glClearTexImage(Translucent, 0, GL_RGBA, GL_FLOAT, zero);
        Depth = DepthBuffer();
        GBuffer = FrameBuffer({{GL_COLOR_ATTACHMENT0, Albedo}, {GL_COLOR_ATTACHMENT2, Position}}, Depth);
        OutputBuffer = FrameBuffer({{GL_COLOR_ATTACHMENT0, Output}}, 0);
        Geometry =
            LinkEngineProgram(AMaterial.GetVSShaderSource().CodeAsText(), AMaterial.GetFSShaderSource().CodeAsText());
        glProgramUniform1i(Geometry, glGetUniformLocation(Geometry, "_Texture0"), 0);
        // The block as the engine fills it for the floor, with the pass's clip plane on.
        Data.Options |= 1;
        Data.ClippingPlane = TVector3D{APlane.NX, APlane.NY, APlane.NZ, APlane.D};
        glGenBuffers(1, &Block);
        glBindBuffer(GL_UNIFORM_BUFFER, Block);
        glBufferData(GL_UNIFORM_BUFFER, sizeof(TQuillonShaderData), nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
    }
    ~THandWrittenRefraction() {
        const GLuint textures[] = {Albedo, Translucent, Alpha, Position, Normals, Emissive, Output};
        glDeleteTextures(GLsizei(std::size(textures)), textures);
        const GLuint buffers[] = {GBuffer, OutputBuffer};
        glDeleteFramebuffers(2, buffers);
        glDeleteRenderbuffers(1, &Depth);
        glDeleteProgram(Geometry);
        glDeleteBuffers(1, &Block);
    }

    void Run(GLuint AFloorTexture) {
        FreshState();
        glBindFramebuffer(GL_FRAMEBUFFER, GBuffer);
        const GLfloat background[4] = {Background.R, Background.G, Background.B, Background.A}, zero[4] = {0, 0, 0, 0};
        const GLfloat depth = 1;
        const GLenum draw[] = {GL_COLOR_ATTACHMENT0, GL_NONE, GL_COLOR_ATTACHMENT2};
        glDrawBuffers(3, draw);
        glClearBufferfv(GL_COLOR, 0, background);
        glClearBufferfv(GL_COLOR, 2, zero);
        glClearBufferfv(GL_DEPTH, 0, &depth);
        glUseProgram(Geometry);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, AFloorTexture);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, Block);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(TQuillonShaderData), &Data);
        Floor.Draw();

        glBindFramebuffer(GL_FRAMEBUFFER, OutputBuffer);
        Composite.Run({Albedo, Translucent, Alpha, Position, Normals, Emissive});
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

void BM_RefractionPass(benchmark::State& AState) {
    RunPassBenchmark(AState, [](benchmark::State& AStateIn) {
        TPassBenchDemo with, without;
        auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassRefraction>(with.Form, "Refraction");
        pass->SetViewport(&with.Viewport());
        for (int i = 0; i < 3; ++i) with.Frame();
        auto* material = dynamic_cast<TQuillonDefaultMaterial*>(with.Form->QuillonLambertMaterialSource1->Material());
        if (material == nullptr) {
            AStateIn.SkipWithError("the floor has no default material");
            return;
        }
        const THandFloor floor(*with.Form->QuillonPlane1);
        const TPoint3D n = pass->GetSurfaceNormal(), p = pass->GetSurfacePosition();
        const TPlaneF plane{n.X, n.Y, n.Z, -(p.X * n.X + p.Y * n.Y + p.Z * n.Z) + pass->GetSurfaceCutOff()};
        const GLuint floorTexture = material->FindTexturePoolEntryByName("Texture0")->GetTexture()->GetHandle();
        // The composition's block as the pass renderer's composite material keeps it, read at each run.
        auto* renderer = dynamic_cast<TCompositeRenderer*>(pass->GetRenderer());
        auto* composite =
            renderer != nullptr && renderer->GetDeferredCompositeCtrl() != nullptr
                ? dynamic_cast<TDeferredCompositeMaterial*>(renderer->GetDeferredCompositeCtrl()->GetPassMaterial())
                : nullptr;
        if (composite == nullptr) {
            AStateIn.SkipWithError("the refraction pass has no composition");
            return;
        }
        THandWrittenRefraction hand(floor, *material, plane, renderer->GetColor(), composite->FShaderData);
        hand.Run(floorTexture);
        // The pass's picture and the hand-written one hold the same floor, and so do their position targets.
        const std::vector<float> engine = Probe(pass->GetOutputTexture()->GetHandle(), kWidth, kHeight);
        const std::vector<float> written = Probe(hand.Output, kWidth, kHeight);
        for (int i = 0; i < 3; ++i)
            if (std::abs(engine[size_t(i)] - written[size_t(i)]) > 0.02f) {
                AStateIn.SkipWithError("the hand-written refraction pass does not draw what the engine's draws");
                return;
            }
        if (LargestDifference(pass->GetOutputTexture()->GetHandle(), hand.Output) > 0.02f ||
            LargestDifference(renderer->GetPositionTexture()->GetHandle(), hand.Position) > 1e-3f) {
            AStateIn.SkipWithError("the hand-written refraction pass does not draw what the engine's draws");
            return;
        }
        MeasurePassFrames(AStateIn, with, without, [&] { hand.Run(floorTexture); });
    });
}
BENCHMARK(BM_RefractionPass)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
