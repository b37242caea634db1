// 10,000 small meshes per frame through the engine context against a careful hand-written loop drawing the same
// picture. Each mesh: the depth and blend states, its model matrix, one uniform block push and one indexed draw from
// its own vertex and index buffers. The GL calls per draw of each side are reported beside the times. Two scenes: every
// mesh with the same states, and consecutive meshes differing in blending, depth and culling. Every frame of both loops
// starts at the state cache's invalidation point. Each iteration times one engine frame and one raw frame back to back,
// so both see the same machine load; "ratio_to_raw_gl" divides the engine's time by the raw time. llvmpipe defers
// drawing until something waits for it, so every frame ends in a fence wait.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "engine/context/context_buffers.h"
#include "engine/context/context_gles.h"
#include "engine/context/context_shader.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "framework/context_shader.h"
#include "framework/gl/gl_context.h"

namespace {

constexpr int kMeshCount = 10000;
constexpr int kTargetSize = 64;

constexpr const char* kVertexCode = R"(#version 430
layout(std140, binding = 0) uniform ShaderData { mat4 Model; vec4 Color; } data;
in vec3 a_Position;
void main() { gl_Position = data.Model * vec4(a_Position, 1.0); }
)";
constexpr const char* kPixelCode = R"(#version 430
layout(std140, binding = 0) uniform ShaderData { mat4 Model; vec4 Color; } data;
out vec4 o;
void main() { o = data.Color; }
)";

// The uniform block's host record.
struct TBlock {
    TMatrix3D Model;
    float Color[4];
};

const std::array<TVertexDeclaration, 1> kDeclaration{{{TVertexFormat::Vertex, 0, 12}}};
using TStatesOf = TContextStates (*)(int AMesh);

TContextStates SharedStates(int) {
    return {TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csAlphaBlendOff,
            TContextState::csAllFace};
}

// Blending, the depth test and culling each switch at their own pace, so consecutive meshes share some states
// and differ in others.
TContextStates MixedStates(int AMesh) {
    using S = TContextState;
    return {S::csZWriteOn, (AMesh / 2) % 2 ? S::csAlphaBlendOn : S::csAlphaBlendOff,
            (AMesh / 3) % 2 ? S::csZTestOn : S::csZTestOff, (AMesh / 5) % 2 ? S::csBackFace : S::csAllFace};
}

// What a careful hand-written loop sends for the states of MixedStates and SharedStates: the depth mask, depth
// function and culled face once a frame (no mesh changes them), and each switch only when it differs from the
// mesh before.
class TStatesByHand {
public:
    void BeginFrame() {
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LEQUAL);
        glFrontFace(GL_CW);
        glCullFace(GL_FRONT);
        FDepthTest = FBlend = FCull = -1;
    }
    void Set(TContextStates AStates) {
        using S = TContextState;
        Switch(GL_DEPTH_TEST, AStates.Contains(S::csZTestOn), FDepthTest);
        Switch(GL_BLEND, AStates.Contains(S::csAlphaBlendOn), FBlend);
        Switch(GL_CULL_FACE, AStates.Contains(S::csBackFace), FCull);
    }

private:
    static void Switch(GLenum ACap, bool AOn, int& AKnown) {
        if (AKnown == int(AOn)) return;
        AKnown = int(AOn);
        if (AOn)
            glEnable(ACap);
        else
            glDisable(ACap);
    }
    int FDepthTest = -1, FBlend = -1, FCull = -1;
};

// Everything both loops draw with: a context rendering into a texture, one program with its block, 10,000 meshes.
struct TScene {
    std::unique_ptr<TQuillonTexture> Texture;
    std::unique_ptr<TQuillonContextOpenGLES> Context;
    std::unique_ptr<TContextShader> Vertex, Pixel;
    TShaderProgram* Program = nullptr;
    TUniformBufferStruct* BlockEntry = nullptr;
    TBlock Block{TMatrix3D::Identity, {0, 0.5f, 1, 1}};
    std::vector<std::unique_ptr<TMeshBufferObject>> Meshes;

    TScene() {
        TGLSharedContext::InitHeadless().MakeCurrent();
        RegisterAllOpenGLClasses();
        Texture = TQuillonTexture::Create();
        Texture->SetSize(kTargetSize, kTargetSize);
        Texture->SetStyle({TTextureStyle::RenderTarget});
        Texture->InitializeTexture();
        std::unique_ptr<TContext3D> made = TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, true);
        Context.reset(dynamic_cast<TQuillonContextOpenGLES*>(made.release()));
        Vertex = std::make_unique<TContextShader>(
            "bench.fvs", TContextShaderKind::VertexShader,
            std::vector{TContextShaderSource::Create(TContextShaderArch::GLSL, kVertexCode)});
        Pixel = std::make_unique<TContextShader>(
            "bench.fps", TContextShaderKind::PixelShader,
            std::vector{TContextShaderSource::Create(TContextShaderArch::GLSL, kPixelCode)});
        Context->SetShaders(Vertex.get(), nullptr, nullptr, nullptr, Pixel.get());
        Program = TQuillonContext::GetCurrentProgram();
        BlockEntry = Program->RegisterUniformBuffer("ShaderData", &Block, sizeof(Block));
        for (int i = 0; i < kMeshCount; ++i) {
            auto mesh = std::make_unique<TMeshBufferObject>();
            mesh->SetStaticBuffer(mesh.get());
            mesh->PushData(TMeshBufferComponent::All, kQuad, sizeof(kQuad));
            mesh->PushData(TMeshBufferComponent::Indices, kIndices, sizeof(kIndices));
            Meshes.push_back(std::move(mesh));
        }
        Context->BeginSceneRendering();
    }
    ~TScene() {
        Context->EndSceneRendering();
        Meshes.clear();
        Context.reset();
        Texture.reset();
        TQuillonContext::ClearProgramCache();
        UnregisterAllOpenGLClasses();
    }

    // The engine's road for one mesh: states, model matrix, the material selecting its program and pushing its
    // block, one draw from the mesh's buffers.
    void EngineFrame(TStatesOf AStates) {
        TGLSharedContext::ForeignStateChanged();
        Context->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        for (int i = 0; i < kMeshCount; ++i) {
            Context->SetContextStates(AStates(i));
            Context->SetMatrix(ModelOf(i));
            Context->SetShaders(Vertex.get(), nullptr, nullptr, nullptr, Pixel.get());
            Block.Model = Context->GetCurrentMatrix();
            TQuillonContext::GetCurrentProgram()->PushUniformBuffers();
            Context->SetCurrentCache(Meshes[static_cast<size_t>(i)].get());
            Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, nullptr, nullptr, kDeclaration, 12, 4, 4,
                                          0);
        }
        WaitForGPU();
    }

    // The same picture written by hand with care: the program, its block's binding and the position attribute once
    // a frame (the program's block has its binding in its text), and per mesh the changed states, the block upload
    // (orphaning, as the engine's push does), the mesh's buffers and the draw.
    void RawFrame(TStatesOf AStates) {
        TGLSharedContext::ForeignStateChanged();
        const GLuint program = static_cast<GLuint>(Program->GetProg());
        const GLuint ubo = BlockEntry->Buffer->GetHandle();
        glClearColor(0, 0, 0, 1);
        glClearDepthf(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(program);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);  // also the buffer the uploads below go to
        glEnableVertexAttribArray(0);
        States.BeginFrame();
        for (int i = 0; i < kMeshCount; ++i) {
            States.Set(AStates(i));
            Block.Model = ModelOf(i);
            glBufferData(GL_UNIFORM_BUFFER, sizeof(Block), &Block, GL_DYNAMIC_DRAW);
            TMeshBufferObject& mesh = *Meshes[static_cast<size_t>(i)];
            glBindBuffer(GL_ARRAY_BUFFER, mesh.GetComponent(TMeshBufferComponent::All)->GetHandle());
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.GetComponent(TMeshBufferComponent::Indices)->GetHandle());
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
        }
        EndRawLoop();
    }
    TStatesByHand States;
};

void RunScene(benchmark::State& AState, TStatesOf AStates) {
    TScene scene;
    scene.EngineFrame(AStates);  // warm up both paths
    scene.RawFrame(AStates);
    const double engineCalls = CallsPer([&] { scene.EngineFrame(AStates); }, kMeshCount);
    const double rawCalls = CallsPer([&] { scene.RawFrame(AStates); }, kMeshCount);
    double engine = 0, raw = 0;
    for (auto _ : AState) {
        const double seconds = SecondsOf([&] { scene.EngineFrame(AStates); });
        engine += seconds;
        raw += SecondsOf([&] { scene.RawFrame(AStates); });
        AState.SetIterationTime(seconds);
    }
    const double draws = static_cast<double>(AState.iterations()) * kMeshCount;
    AState.counters["us_per_draw"] = engine / draws * 1E6;
    AState.counters["raw_gl_us_per_draw"] = raw / draws * 1E6;
    AState.counters["ratio_to_raw_gl"] = raw > 0 ? engine / raw : 0;
    AState.counters["gl_calls_per_draw"] = engineCalls;
    AState.counters["raw_gl_calls_per_draw"] = rawCalls;
}

void BM_Context_10000Meshes(benchmark::State& AState) {
    RunScene(AState, &SharedStates);
}
BENCHMARK(BM_Context_10000Meshes)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Context_10000MeshesMixedStates(benchmark::State& AState) {
    RunScene(AState, &MixedStates);
}
BENCHMARK(BM_Context_10000MeshesMixedStates)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
