// The demonstration's material applied 10,000 times through the engine context as a frame does it, each apply for an
// object of its own followed by its draw (model matrix, program selection, the uniform record filled from the
// context with one light and fog, the texture bound, one block push, one instanced draw of a quad, the reset),
// against a careful hand-written loop drawing the same: the program, texture and block binding once a batch, and per
// draw the block with the object's matrix uploaded whole, the model matrix as the attribute's current value and the
// draw. Each iteration times one engine batch and one raw batch back to back, so both see the same machine load;
// "ratio_to_raw_gl" divides the engine's time by the raw time, and the GL calls per apply of each side are reported
// beside it. Every batch ends in a fence wait.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <functional>
#include <memory>

#include "bench/bench_support.h"
#include "engine/context/context_buffers.h"
#include "engine/context/context_gles.h"
#include "engine/context/context_shader.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "engine/material/material_lambert.h"
#include "framework/gl/gl_context.h"

namespace {

constexpr int kApplies = 10000;
constexpr int kTargetSize = 64;

struct TMaterialScene {
    std::unique_ptr<TQuillonTexture> Target;
    std::unique_ptr<TQuillonContextOpenGLES> Context;
    TQuillonLambertMaterialSource* Source = nullptr;
    TQuillonDefaultMaterial* Material = nullptr;
    TShaderProgram* Program = nullptr;
    std::unique_ptr<TMeshBufferObject> Quad;
    TQuillonShaderData Block;  // the raw loop's copy of the block

    static constexpr TVertexDeclaration kPosition[] = {{TVertexFormat::Vertex, 0, 12}};
    static constexpr GLuint kModelMatrixLocation = 12;

    TMaterialScene() {
        TGLSharedContext::InitHeadless().MakeCurrent();
        RegisterAllOpenGLClasses();
        Target = TQuillonTexture::Create();
        Target->SetSize(kTargetSize, kTargetSize);
        Target->SetStyle({TTextureStyle::RenderTarget});
        Target->InitializeTexture();
        std::unique_ptr<TContext3D> made = TContextManager::CreateFromTexture(Target.get(), TMultisample::None, true);
        Context.reset(dynamic_cast<TQuillonContextOpenGLES*>(made.release()));

        // The demonstration's set-up: a textured Lambert material, one point light, linear fog.
        Source = CreateComponent<TQuillonLambertMaterialSource>(nullptr);
        TBitmap image(256, 256);
        image.Clear(0xFF808080);
        Source->SetTexture(&image);
        Material = Source->Material();
        TQuillonShaderLight light;
        light.LightType = 1;
        light.Position = {0, -10, -10, 1};
        light.Diffuse = {1, 1, 1, 1};
        light.ConstantAttenuation = 1;
        light.Intensity = 1;
        light.Enabled = 1;
        Context->AddLight(light);
        Context->SetFog(TQuillonFogSettings::Create(true, FOG_MODE_LINEAR, 0.001f, 100, 500));
        Context->SetCameraMatrix(TMatrix3D::CreateLookAtRH({0, -20, -50}, {0, 0, 0}, {0, -1, 0}));
        Context->BeginSceneRendering();
        Quad = std::make_unique<TMeshBufferObject>();
        Quad->SetStaticBuffer(Quad.get());
        Quad->PushData(TMeshBufferComponent::All, kQuad, sizeof(kQuad));
        Quad->PushData(TMeshBufferComponent::Indices, kIndices, sizeof(kIndices));
        EngineBatch();
        Program = TQuillonContext::GetCurrentProgram();
        Block = Material->GetShaderData();
        // The sampler's unit is set once, when a hand-written program is linked.
        glProgramUniform1i(static_cast<GLuint>(Program->GetProg()),
                           glGetUniformLocation(static_cast<GLuint>(Program->GetProg()), "_Texture0"),
                           Program->FindVariable("Texture0")->TextureUnit);
    }
    ~TMaterialScene() {
        Context->EndSceneRendering();
        delete Source;
        Quad.reset();
        Context.reset();
        Target.reset();
        TQuillonContext::ClearProgramCache();
        UnregisterAllOpenGLClasses();
    }

    void EngineBatch() {
        for (int i = 0; i < kApplies; ++i) {
            Context->SetMatrix(ModelOf(i));
            Context->ApplyMaterial(Material);
            Context->SetCurrentCache(Quad.get());
            Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, nullptr, nullptr, kPosition, 12, 4, 4, 0);
            Context->ResetMaterial(Material);
        }
        WaitForGPU();
    }

    void RawBatch() {
        const GLuint program = static_cast<GLuint>(Program->GetProg());
        const GLuint ubo = Program->GetUniformBufferByName("ShaderData")->Buffer->GetHandle();
        const GLuint texture = Material->FindTexturePoolEntryByName("Texture0")->GetTexture()->GetHandle();
        const GLint unit = Program->FindVariable("Texture0")->TextureUnit;
        const TMatrix3D viewProjection = Block.ViewMatrix * Block.ProjectionMatrix;
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, texture);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);  // also the buffer the uploads below go to
        glBindBuffer(GL_ARRAY_BUFFER, Quad->GetComponent(TMeshBufferComponent::All)->GetHandle());
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glEnableVertexAttribArray(0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Quad->GetComponent(TMeshBufferComponent::Indices)->GetHandle());
        for (int i = 0; i < kApplies; ++i) {
            const TMatrix3D model = ModelOf(i);
            Block.ModelViewProjectionMatrix = model * viewProjection;
            glBufferData(GL_UNIFORM_BUFFER, sizeof(Block), &Block, GL_DYNAMIC_DRAW);
            for (GLuint row = 0; row < 4; ++row) glVertexAttrib4fv(kModelMatrixLocation + row, &model.m11 + 4 * row);
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
        }
        EndRawLoop();
    }
};

void BM_Material_ApplyDemoMaterial(benchmark::State& AState) {
    TMaterialScene scene;
    scene.EngineBatch();  // warm up both paths
    scene.RawBatch();
    const double engineCalls = CallsPer([&] { scene.EngineBatch(); }, kApplies);
    const double rawCalls = CallsPer([&] { scene.RawBatch(); }, kApplies);
    double engine = 0, raw = 0;
    for (auto _ : AState) {
        const double seconds = SecondsOf([&] { scene.EngineBatch(); });
        engine += seconds;
        raw += SecondsOf([&] { scene.RawBatch(); });
        AState.SetIterationTime(seconds);
    }
    const double applies = static_cast<double>(AState.iterations()) * kApplies;
    AState.counters["us_per_apply"] = engine / applies * 1E6;
    AState.counters["raw_gl_us_per_apply"] = raw / applies * 1E6;
    AState.counters["ratio_to_raw_gl"] = raw > 0 ? engine / raw : 0;
    AState.counters["gl_calls_per_apply"] = engineCalls;
    AState.counters["raw_gl_calls_per_apply"] = rawCalls;
}
BENCHMARK(BM_Material_ApplyDemoMaterial)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
