// The reflection pass on the demonstration: the floor mirrored in a ceiling over the camera and drawn from the mirrored
// camera, clipped at the ceiling, through the pass's forward renderer (the five-target G-buffer and the composition)
// into the pass texture. The hand-written pass does the same on the same GL context: the same targets and formats and
// clears, the floor drawn with the programs the generator wrote for its material and the block the engine filled for
// that draw inside the pass (mirrored view, clip plane 0), and the engine's composition program.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/hand_floor.h"
#include "bench/pass_bench_support.h"
#include "engine/material/material_default.h"
#include "engine/rendering/controller_passes_deferred_composite.h"
#include "engine/rendering/controller_passes_reflection.h"
#include "engine/scene/plane.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

GLuint Target(GLenum AInternal, GLenum AFormat, GLenum AType) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(AInternal), kWidth, kHeight, 0, AFormat, AType, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// A 640 x 480 colour texture's bytes.
std::vector<uint8_t> Pixels(GLuint ATexture) {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    glFinish();
    glGetTextureImage(ATexture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()), pixels.data());
    return pixels;
}

// A screen-filling triangle feeding the composition's texture coordinate.
const char* kFullScreenVertex = R"(#version 430
out vec2 uv;
void main() {
  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  uv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})";

// The composition's block: no global illumination, no emissive blur, no saturation.
constexpr GLsizeiptr kCompositeBlockSize = 48 + 8 * 144;

// The hand-written pass, on the engine's shared GL context.
struct THandWrittenReflection {
    GLuint Albedo, Alpha, Position, Normals, Emissive, Translucent, Output;
    GLuint Depth = 0, GBuffer = 0, TranslucentBuffer = 0, CompositeBuffer = 0, Empty = 0;
    GLuint Floor = 0, Composite = 0, CompositeBlock = 0;
    GLuint FloorBlock = 0, FloorTexture = 0;
    std::unique_ptr<THandFloor> Geometry;
    const TQuillonShaderData* Block = nullptr;

    THandWrittenReflection(TQuillonPlane& APlane, TQuillonDefaultMaterial& AMaterial, const TQuillonShaderData& ABlock)
        : Block(&ABlock) {
        Albedo = Target(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
        Alpha = Target(GL_R16F, GL_RED, GL_HALF_FLOAT);
        Position = Target(GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT);
        Normals = Target(GL_RGB16F, GL_BGR, GL_HALF_FLOAT);
        Emissive = Target(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE);
        Translucent = Target(GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT);
        Output = Target(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
        glGenRenderbuffers(1, &Depth);
        glBindRenderbuffer(GL_RENDERBUFFER, Depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
        auto buffer = [&](std::initializer_list<GLuint> ATextures, bool ADepth) {
            GLuint fbo = 0;
            glGenFramebuffers(1, &fbo);
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            GLenum attachment = GL_COLOR_ATTACHMENT0;
            std::vector<GLenum> draw;
            for (GLuint texture : ATextures) {
                glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, 0);
                draw.push_back(attachment++);
            }
            if (ADepth) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, Depth);
            glDrawBuffers(GLsizei(draw.size()), draw.data());
            return fbo;
        };
        GBuffer = buffer({Albedo, Alpha, Position, Normals, Emissive}, true);
        TranslucentBuffer = buffer({Translucent, Alpha, Position, Normals, Emissive}, true);
        CompositeBuffer = buffer({Output}, false);
        // Nothing translucent is drawn: its targets stay as cleared once, as the engine leaves them.
        const GLfloat zero[4] = {0, 0, 0, 0};
        glBindFramebuffer(GL_FRAMEBUFFER, TranslucentBuffer);
        glClearBufferfv(GL_COLOR, 0, zero);
        glClearBufferfv(GL_COLOR, 1, zero);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);

        // The engine's composition program, fed by the screen-filling triangle's coordinates.
        std::string composite = TDeferredCompositeMaterial::FragmentProgram();
        composite.replace(composite.find("in vec4 TEX0;"), 13, "in vec2 uv; vec4 TEX0 = vec4(0.0);");
        composite.replace(composite.find("mergeRenderingChannels(TEX0.xy)"), 31, "mergeRenderingChannels(uv)");
        Composite = LinkEngineProgram(kFullScreenVertex, composite);
        const char* samplers[] = {"_AlbedoTexture",     "_TranslucentAlbedoTexture", "_AlphaTexture",
                                  "_PositionTexture",   "_NormalsTexture",           "_EmissiveTexture",
                                  "_GlobalIllumination"};
        for (int i = 0; i < 7; ++i) glProgramUniform1i(Composite, glGetUniformLocation(Composite, samplers[i]), i);
        const std::vector<uint8_t> block(kCompositeBlockSize, 0);
        glGenBuffers(1, &CompositeBlock);
        glBindBuffer(GL_UNIFORM_BUFFER, CompositeBlock);
        glBufferData(GL_UNIFORM_BUFFER, kCompositeBlockSize, block.data(), GL_STATIC_DRAW);
        glGenVertexArrays(1, &Empty);

        // The floor: its generated programs, copies of its buffers, its texture.
        Floor =
            LinkEngineProgram(AMaterial.GetVSShaderSource().CodeAsText(), AMaterial.GetFSShaderSource().CodeAsText());
        glProgramUniform1i(Floor, glGetUniformLocation(Floor, "_Texture0"), 0);
        Geometry = std::make_unique<THandFloor>(APlane);
        glGenBuffers(1, &FloorBlock);
        glBindBuffer(GL_UNIFORM_BUFFER, FloorBlock);
        glBufferData(GL_UNIFORM_BUFFER, sizeof(TQuillonShaderData), nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        FloorTexture = AMaterial.FindTexturePoolEntryByName("Texture0")->GetTexture()->GetHandle();
    }

    void Run() {
        const GLfloat background[4] = {0, 0, 0, 1}, zero[4] = {0, 0, 0, 0};
        const GLfloat depth = 1;
        glViewport(0, 0, kWidth, kHeight);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glBindFramebuffer(GL_FRAMEBUFFER, GBuffer);
        glClearBufferfv(GL_COLOR, 0, background);
        glClearBufferfv(GL_COLOR, 1, background);
        for (int i = 2; i < 5; ++i) glClearBufferfv(GL_COLOR, i, zero);
        glClearBufferfv(GL_DEPTH, 0, &depth);

        // The floor from the mirrored camera, clipped at the plane (the block carries view, projection and plane).
        glUseProgram(Floor);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, FloorTexture);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, FloorBlock);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(TQuillonShaderData), Block);
        Geometry->Draw();

        // The composition into the pass texture.
        glDisable(GL_DEPTH_TEST);
        glBindVertexArray(Empty);
        glBindFramebuffer(GL_FRAMEBUFFER, CompositeBuffer);
        glUseProgram(Composite);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, CompositeBlock);
        for (GLuint unit = 0; GLuint texture : {Albedo, Translucent, Alpha, Position, Normals, Emissive}) {
            glActiveTexture(GL_TEXTURE0 + unit++);
            glBindTexture(GL_TEXTURE_2D, texture);
        }
        glActiveTexture(GL_TEXTURE0);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindVertexArray(0);
        glUseProgram(0);
    }

    ~THandWrittenReflection() {
        for (GLuint texture : {Albedo, Alpha, Position, Normals, Emissive, Translucent, Output})
            glDeleteTextures(1, &texture);
        for (GLuint fbo : {GBuffer, TranslucentBuffer, CompositeBuffer}) glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(1, &Depth);
        for (GLuint buffer : {FloorBlock, CompositeBlock}) glDeleteBuffers(1, &buffer);
        glDeleteVertexArrays(1, &Empty);
        glDeleteProgram(Floor);
        glDeleteProgram(Composite);
    }
};

void BM_ReflectionPass(benchmark::State& AState) {
    RunPassBenchmark(AState, [](benchmark::State& AState) {
        TPassBenchDemo with, without;
        // A mirror ceiling over the camera, facing down: the reflection shows the floor from above.
        auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassReflection>(with.Form, "Reflection");
        pass->SetViewport(&with.Viewport());
        pass->SetMirrorPosition({0, -10, 0});
        pass->SetMirrorNormal({0, 1, 0});
        pass->SetMirrorSize(0);
        TQuillonPlane& floor = *with.Form->QuillonPlane1;
        auto* material = dynamic_cast<TQuillonDefaultMaterial*>(with.Form->QuillonLambertMaterialSource1->Material());
        if (material == nullptr) throw std::runtime_error("the floor has no default material");
        // The block of the floor's draw inside the pass: the main scene's draw fills it again afterwards.
        TQuillonShaderData block{};
        pass->OnEndRender = [&](TObject*, TContext3D*, int, TRenderPass*) {
            std::memcpy(&block, &material->GetShaderData(), sizeof(block));
        };
        with.Frame();
        if (block.ClippingPlane.Y == 0) throw std::runtime_error("the floor was not drawn in the pass");
        pass->OnEndRender = nullptr;
        THandWrittenReflection hand(floor, *material, block);
        hand.Run();
        // A hand-written pass that draws other than the engine's would make the ratio meaningless.
        const std::vector<uint8_t> mine = Pixels(hand.Output), engine = Pixels(pass->GetOutputTexture()->GetHandle());
        double difference = 0, lit = 0;
        for (size_t i = 0; i < mine.size(); ++i) {
            difference += std::abs(int(mine[i]) - int(engine[i]));
            lit += i % 4 != 3 && engine[i] > 8 ? 1 : 0;
        }
        TGLSharedContext::ForeignStateChanged();
        if (difference / double(mine.size()) > 2.0 || lit < double(mine.size()) / 20) {
            AState.SkipWithError("the hand-written reflection does not show what the pass shows");
            return;
        }
        AState.counters["mean_difference"] = difference / double(mine.size());
        AState.counters["lit_share"] = lit / double(mine.size()) * 4 / 3;
        MeasurePassFrames(AState, with, without, [&] { hand.Run(); });
    });
}

}  // namespace

BENCHMARK(BM_ReflectionPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
