// Composing the demonstration's two programs from scratch: both builders created (defines set up, trees built), the
// material's switches and the sampler added, both texts composed. The baseline is composing the two texts again from
// builders that already exist, measured in the same process; "us_per_program" is the figure that must stay well
// under a millisecond so that composing is no noticeable part of a first frame.
#include <benchmark/benchmark.h>

#include <time.h>

#include <string>

#include "engine/material/material_default_glsl.h"

namespace {

double ThreadCpuNs() {
    timespec T;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) * 1E9 + static_cast<double>(T.tv_nsec);
}

// The Lambert material of the demonstration: lit, textured, clipping plane, Texture0 in the fragment stage.
void SetUpDemo(TQuillonNodeBuilder& AVertex, TQuillonNodeBuilder& AFragment) {
    for (const char* D : {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE"}) {
        AVertex.AddDefine(D);
        AFragment.AddDefine(D);
    }
    AFragment.AddDefine("USE_TEXTURE0");
    AFragment.GetGlobals()->GetUniforms()->GetTextures()->AddNew<TQuillonGLSLTextureUniformNode>("Texture0");
}

size_t ComposeFromScratch() {
    TQuillonGLSLVertexShader LVertex(nullptr);
    TQuillonGLSLFragmentShader LFragment(nullptr);
    SetUpDemo(LVertex, LFragment);
    return QuillonGLSLToASCII(LVertex.ToString()).size() + QuillonGLSLToASCII(LFragment.ToString()).size();
}

double RecomposeNs() {
    TQuillonGLSLVertexShader LVertex(nullptr);
    TQuillonGLSLFragmentShader LFragment(nullptr);
    SetUpDemo(LVertex, LFragment);
    long LCalls = 0;
    const double LStart = ThreadCpuNs();
    double LElapsed = 0;
    while ((LElapsed = ThreadCpuNs() - LStart) < 2E8) {
        for (int I = 0; I < 16; ++I) {
            std::string LVertexText = LVertex.ToString();
            std::string LFragmentText = LFragment.ToString();
            benchmark::DoNotOptimize(LVertexText.data());
            benchmark::DoNotOptimize(LFragmentText.data());
        }
        LCalls += 16;
    }
    return LElapsed / static_cast<double>(LCalls);
}

void BM_ComposeDemoProgramsFromScratch(benchmark::State& AState) {
    const double LBaseline = RecomposeNs();
    size_t LBytes = 0;
    const double LStart = ThreadCpuNs();
    for (auto _ : AState) {
        LBytes = ComposeFromScratch();
        benchmark::DoNotOptimize(LBytes);
    }
    const double LNs = (ThreadCpuNs() - LStart) / static_cast<double>(AState.iterations());
    AState.counters["us_per_program"] = LNs / 2 / 1000;
    AState.counters["ratio_to_recompose"] = LNs / LBaseline;
    AState.counters["text_bytes"] = static_cast<double>(LBytes);
}
BENCHMARK(BM_ComposeDemoProgramsFromScratch)->Unit(benchmark::kMicrosecond);

}  // namespace
