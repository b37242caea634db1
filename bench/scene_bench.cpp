// 10,000 meshes sharing one static definition, each drawn through its own Render (mesh matrix, states, instance
// cache, material, one instanced draw), against the context benchmark's hand-written loop of the same GL calls per
// mesh. Each iteration times one frame of each back to back; every frame ends in a fence wait, because llvmpipe
// defers drawing until something waits for it. "ratio_to_raw_gl" divides the meshes' time by the raw loop's; the GL
// calls per draw of each side are reported beside it.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "engine/context/context_buffers.h"
#include "engine/context/context_gles.h"
#include "engine/context/context_shader.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "engine/scene/mesh.h"
#include "framework/context_shader.h"
#include "framework/gl/gl_context.h"
#include "framework/material.h"

namespace {

constexpr int kMeshCount = 10000;
constexpr int kTargetSize = 64;

// The meshes' vertex stage takes its matrix from the per-instance attribute a_ModelMatrix, a mat4
// that fills locations 12 to 15, so the instance cache's matrix places each quad.
constexpr const char* kVertexCode = R"(#version 430
layout(std140, binding = 0) uniform ShaderData { mat4 Model; vec4 Color; } data;
layout(location = 0) in vec3 a_Position;
layout(location = 12) in mat4 a_ModelMatrix;
void main() { gl_Position = a_ModelMatrix * vec4(a_Position, 1.0); }
)";
// The raw loop sets no instance attribute, so its vertex stage reads the matrix from the block's
// Model member, which RawFrame rewrites before every draw.
constexpr const char* kRawVertexCode = R"(#version 430
layout(std140, binding = 0) uniform ShaderData { mat4 Model; vec4 Color; } data;
in vec3 a_Position;
void main() { gl_Position = data.Model * vec4(a_Position, 1.0); }
)";
// Both sides share this pixel stage, which paints every fragment with the block's Color.
constexpr const char* kPixelCode = R"(#version 430
layout(std140, binding = 0) uniform ShaderData { mat4 Model; vec4 Color; } data;
out vec4 o;
void main() { o = data.Color; }
)";

// Copied byte for byte into the std140 block { mat4 Model; vec4 Color; }, so the member order and
// sizes have to stay matched with the GLSL declaration.
struct TBlock {
    TMatrix3D Model;
    float Color[4];
};

// Wraps one GLSL source as a context shader of the given kind.
std::unique_ptr<TContextShader> MakeShader(const char* AName, TContextShaderKind AKind, const char* ACode) {
    return std::make_unique<TContextShader>(AName, AKind,
                                            std::vector{TContextShaderSource::Create(TContextShaderArch::GLSL, ACode)});
}

// What a material does for every draw: select its program and push its uniform block.
class TBlockMaterial : public TCustomMaterial {
public:
    // The unique_ptrs own the shaders for the material's lifetime; the base class only receives
    // raw pointers to them.
    TBlockMaterial() {
        FVertex = MakeShader("scene-bench.fvs", TContextShaderKind::VertexShader, kVertexCode);
        FPixel = MakeShader("scene-bench.fps", TContextShaderKind::PixelShader, kPixelCode);
        FVertexShader = FVertex.get();
        FPixelShader = FPixel.get();
    }
    TBlock Block{TMatrix3D::Identity, {0, 0.5f, 1, 1}};

protected:
    // Runs for every mesh draw. SetShaders selects the program, the block is registered only when
    // the current program differs from the one last seen, and then the block is pushed.
    void DoApply(TContext3D& AContext) override {
        auto& context = static_cast<TQuillonContext&>(AContext);
        context.SetShaders(FVertexShader, nullptr, nullptr, nullptr, FPixelShader);
        TShaderProgram* program = TQuillonContext::GetCurrentProgram();
        // Keying registration on the program pointer means the block is registered once per
        // program, not once per draw.
        if (program != FProgram) {
            FProgram = program;
            FProgram->RegisterUniformBuffer("ShaderData", &Block, sizeof(Block));
        }
        // Written before the push so the block sent for this draw carries the matrix the context
        // currently holds for the mesh.
        Block.Model = context.GetCurrentMatrix();
        FProgram->PushUniformBuffers();
    }

private:
    std::unique_ptr<TContextShader> FVertex, FPixel;
    TShaderProgram* FProgram = nullptr;
};

// Every mesh shares the single source built in TScene, so they all get materials of this kind.
class TBlockMaterialSource : public TMaterialSource {
public:
    using TMaterialSource::TMaterialSource;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TBlockMaterial>(); }
};

// Both sides of the comparison on one headless context: the engine's meshes, and the raw loop's
// own program, block and buffers.
struct TScene {
    std::unique_ptr<TQuillonTexture> Texture;
    std::unique_ptr<TQuillonContextOpenGLES> Context;
    std::unique_ptr<TBlockMaterialSource> Material;
    std::unique_ptr<TDummy> Root;
    std::vector<TQuillonMesh*> Meshes;
    // The raw loop's own program and buffers, as the context benchmark has them.
    std::unique_ptr<TContextShader> RawVertex, RawPixel;
    TShaderProgram* RawProgram = nullptr;
    TUniformBufferStruct* RawBlock = nullptr;
    TBlock Block{TMatrix3D::Identity, {0, 0.5f, 1, 1}};
    std::vector<std::unique_ptr<TMeshBufferObject>> RawMeshes;

    // The shared context is made current before the classes are registered and before the
    // render-target texture and the context built on it are created.
    TScene() {
        TGLSharedContext::InitHeadless().MakeCurrent();
        RegisterAllOpenGLClasses();
        Texture = TQuillonTexture::Create();
        Texture->SetSize(kTargetSize, kTargetSize);
        Texture->SetStyle({TTextureStyle::RenderTarget});
        Texture->InitializeTexture();
        std::unique_ptr<TContext3D> made = TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, true);
        // Taken over as the GLES context class, whose members MeshFrame and the raw-loop setup
        // call.
        Context.reset(dynamic_cast<TQuillonContextOpenGLES*>(made.release()));

        // One quad definition in the standard vertex format, static on the GPU, shared by every mesh.
        auto* def = new TMeshDef();
        // Four vertices, three floats each from kQuad; six indices from kIndices make the two
        // triangles.
        TVertexBuffer vertices(StandardVertexFormat, 4);
        for (int i = 0; i < 4; ++i) vertices.SetVertices(i, {kQuad[3 * i], kQuad[3 * i + 1], kQuad[3 * i + 2]});
        TIndexBuffer indices(6);
        for (int i = 0; i < 6; ++i) indices.SetIndices(i, kIndices[i]);
        def->SetVertices(&vertices);
        def->SetIndices(&indices);
        // Two-faced, so culling never drops a quad; static, so the vertex data is uploaded once
        // and shared.
        def->SetFaceOrientation(TFaceOrientation::TwoFace);
        def->SetIsStatic(true);
        Material = std::make_unique<TBlockMaterialSource>(nullptr);
        Root = std::make_unique<TDummy>(nullptr);
        // Each mesh is parented to Root, so Root's reset frees them all. Its position is the
        // translation of ModelOf(i), the matrix the raw loop uses for the same index.
        for (int i = 0; i < kMeshCount; ++i) {
            auto* mesh = new TQuillonMesh(nullptr);
            mesh->SetParent(Root.get());
            mesh->LoadFromDefinition(def);
            mesh->SetWrapMode(TMeshWrapMode::Resize);
            mesh->SetPosition(MatrixTranslationOf(i));
            mesh->SetMaterialSource(Material.get());
            Meshes.push_back(mesh);
        }

        // The raw program goes through the context's SetShaders, and its block is registered on
        // TScene's Block, the memory RawFrame fills.
        RawVertex = MakeShader("raw-bench.fvs", TContextShaderKind::VertexShader, kRawVertexCode);
        RawPixel = MakeShader("raw-bench.fps", TContextShaderKind::PixelShader, kPixelCode);
        Context->SetShaders(RawVertex.get(), nullptr, nullptr, nullptr, RawPixel.get());
        RawProgram = TQuillonContext::GetCurrentProgram();
        RawBlock = RawProgram->RegisterUniformBuffer("ShaderData", &Block, sizeof(Block));
        // One buffer pair per raw draw, kMeshCount in all, so each raw draw binds its own vertex
        // and index buffers.
        for (int i = 0; i < kMeshCount; ++i) {
            auto mesh = std::make_unique<TMeshBufferObject>();
            mesh->SetStaticBuffer(mesh.get());
            mesh->PushData(TMeshBufferComponent::All, kQuad, sizeof(kQuad));
            mesh->PushData(TMeshBufferComponent::Indices, kIndices, sizeof(kIndices));
            RawMeshes.push_back(std::move(mesh));
        }
        // A single scene spans every frame and is closed in the destructor.
        Context->BeginSceneRendering();
    }
    // The meshes go before the material source they point at, the context before its texture, and
    // the program cache and class registrations last.
    ~TScene() {
        Context->EndSceneRendering();
        Root.reset();  // the meshes, and with the last of them the shared definition
        Material.reset();
        RawMeshes.clear();
        Context.reset();
        Texture.reset();
        TQuillonContext::ClearProgramCache();
        UnregisterAllOpenGLClasses();
    }

    // Reads the translation row (m41, m42, m43) of ModelOf's matrix.
    static TPoint3D MatrixTranslationOf(int AIndex) {
        const TMatrix3D m = ModelOf(AIndex);
        return {m.m41, m.m42, m.m43};
    }

    // Clears to opaque black at depth 1 through the context, then draws every mesh through its own
    // render path.
    void MeshFrame() {
        Context->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        for (TQuillonMesh* mesh : Meshes) mesh->RenderInternal(*Context);
        WaitForGPU();
    }

    // The context benchmark's raw loop.
    void RawFrame() {
        // The handles are read from the engine's objects, so the raw loop draws with the same
        // program and uniform buffer the engine built.
        const GLuint program = static_cast<GLuint>(RawProgram->GetProg());
        const GLuint ubo = RawBlock->Buffer->GetHandle();
        const GLuint blockIndex = glGetUniformBlockIndex(program, "ShaderData");
        glClearColor(0, 0, 0, 1);
        glClearDepthf(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Every draw re-sets all states and bindings and undoes them afterwards, the per-draw work
        // the engine's path also does.
        for (int i = 0; i < kMeshCount; ++i) {
            glDepthMask(GL_TRUE);
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
            glDisable(GL_BLEND);
            glDisable(GL_CULL_FACE);
            // Written before glBufferData copies the whole 80-byte block for this draw.
            Block.Model = ModelOf(i);
            glUseProgram(program);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
            glUniformBlockBinding(program, blockIndex, 0);
            glBindBuffer(GL_UNIFORM_BUFFER, ubo);
            glBufferData(GL_UNIFORM_BUFFER, sizeof(Block), &Block, GL_DYNAMIC_DRAW);
            glBindBuffer(GL_UNIFORM_BUFFER, 0);
            TMeshBufferObject& mesh = *RawMeshes[static_cast<size_t>(i)];
            glBindBuffer(GL_ARRAY_BUFFER, mesh.GetComponent(TMeshBufferComponent::All)->GetHandle());
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            glEnableVertexAttribArray(0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.GetComponent(TMeshBufferComponent::Indices)->GetHandle());
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            glDisableVertexAttribArray(0);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glUseProgram(0);
        }
        // The loop above went round the engine's record of the GL state.
        TGLSharedContext::ForeignStateChanged();
        WaitForGPU();
    }
};

void BM_Scene_10000MeshesRender(benchmark::State& AState) {
    TScene scene;
    // Reset before a single warm-up frame, so the check below sees exactly one frame: 10,000 draws
    // of one instance each.
    TQuillonContext::ResetDrawCallDiagnostics();
    scene.MeshFrame();  // warm up both paths
    if (TQuillonContext::DrawCalls != kMeshCount || TQuillonContext::DrawInstances != kMeshCount)
        AState.SkipWithError("the meshes did not draw one instanced draw each");
    scene.RawFrame();
    // GL calls per draw are counted outside the timed loop, so counting adds nothing to the
    // timings.
    const double meshCalls = CallsPer([&] { scene.MeshFrame(); }, kMeshCount);
    const double rawCalls = CallsPer([&] { scene.RawFrame(); }, kMeshCount);
    double meshes = 0, raw = 0;
    // Each iteration runs a mesh frame and then a raw frame. Only the mesh frame's time is
    // reported, and the raw time is summed for the ratio.
    for (auto _ : AState) {
        const double seconds = SecondsOf([&] { scene.MeshFrame(); });
        meshes += seconds;
        raw += SecondsOf([&] { scene.RawFrame(); });
        AState.SetIterationTime(seconds);
    }
    // For example, 40 iterations give 400,000 draws, and 8 seconds of mesh frames give us_per_mesh
    // = 8 / 400,000 * 1E6 = 20.
    const double draws = static_cast<double>(AState.iterations()) * kMeshCount;
    AState.counters["us_per_mesh"] = meshes / draws * 1E6;
    AState.counters["raw_gl_us_per_draw"] = raw / draws * 1E6;
    // Reports 0 rather than dividing when no raw time was summed.
    AState.counters["ratio_to_raw_gl"] = raw > 0 ? meshes / raw : 0;
    AState.counters["gl_calls_per_mesh"] = meshCalls;
    AState.counters["raw_gl_calls_per_draw"] = rawCalls;
}
// Manual time keeps setup, warm-up and the raw frames out of the reported time; runs last at least
// 2 seconds.
BENCHMARK(BM_Scene_10000MeshesRender)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
