// The demonstration's material applied 10,000 times through the engine context (program selection, the uniform
// record filled from the context with one light and fog, the texture bound, one block push each) against a
// hand-written loop of the same program selection, a raw glBufferSubData of the 6352-byte block and the same texture
// bind. Each iteration times one engine batch and one raw batch back to back, so both see the same machine load;
// "ratio_to_raw_gl" divides the engine's time by the raw time. Every batch ends in a fence wait.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <functional>
#include <memory>

#include "bench/bench_support.h"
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
        Context->ApplyMaterial(Material);
        Program = TQuillonContext::GetCurrentProgram();
    }
    ~TMaterialScene() {
        Context->EndSceneRendering();
        delete Source;
        Context.reset();
        Target.reset();
        TQuillonContext::ClearProgramCache();
        UnregisterAllOpenGLClasses();
    }

    void EngineBatch() {
        for (int i = 0; i < kApplies; ++i) {
            // Each draw ends the instancing it was given, so each apply hands over the model matrix again.
            Context->UnsetInstances();
            Context->ApplyMaterial(Material);
        }
        WaitForGPU();
    }

    void RawBatch() {
        const GLuint program = static_cast<GLuint>(Program->GetProg());
        const GLuint ubo = Program->GetUniformBufferByName("ShaderData")->Buffer->GetHandle();
        const GLuint texture = Material->FindTexturePoolEntryByName("Texture0")->GetTexture()->GetHandle();
        const GLint sampler = glGetUniformLocation(program, "_Texture0");
        // The unit the program gave the sampler, so that both loops leave the same state behind.
        const GLint unit = Program->FindVariable("Texture0")->TextureUnit;
        const TQuillonShaderData& data = Material->GetShaderData();
        for (int i = 0; i < kApplies; ++i) {
            glUseProgram(program);
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, texture);
            glProgramUniform1i(program, sampler, unit);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
            glBindBuffer(GL_UNIFORM_BUFFER, ubo);
            glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(TQuillonShaderData), &data);
            glBindBuffer(GL_UNIFORM_BUFFER, 0);
        }
        WaitForGPU();
    }
};

void BM_Material_ApplyDemoMaterial(benchmark::State& AState) {
    TMaterialScene scene;
    scene.EngineBatch();  // warm up both paths
    scene.RawBatch();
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
}
BENCHMARK(BM_Material_ApplyDemoMaterial)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
