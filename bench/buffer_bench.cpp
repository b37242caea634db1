// Creating and filling a 1 MB vertex buffer through the engine's buffer layer against the same raw GL calls. Each
// iteration times one engine upload and one raw upload back to back, so both see the same machine load; the
// reported time is the engine's and "ratio_to_raw_gl" divides it by the raw time. llvmpipe defers work until
// something waits for it, so every upload ends in a fence wait.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "bench/bench_support.h"
#include "engine/context/context_buffers.h"
#include "engine/context/context_buffers_opengl.h"
#include "framework/gl/gl_context.h"

namespace {

constexpr size_t kBufferBytes = 1 << 20;

const std::vector<uint8_t>& VertexBytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> result(kBufferBytes);
        for (size_t i = 0; i < result.size(); ++i) result[i] = static_cast<uint8_t>(i * 31);
        return result;
    }();
    return bytes;
}

void PrepareGL() {
    TGLSharedContext::InitHeadless().MakeCurrent();
    RegisterBufferOpenGLClasses();
}

void RawUpload() {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, kBufferBytes, VertexBytes().data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    WaitForGPU();
    glDeleteBuffers(1, &buffer);
}

void RunAgainstRaw(benchmark::State& AState, const std::function<void()>& AEngineUpload) {
    PrepareGL();
    for (int i = 0; i < 5; ++i) {  // warm up both paths
        AEngineUpload();
        RawUpload();
    }
    double engine = 0, raw = 0;
    for (auto _ : AState) {
        const double seconds = SecondsOf(AEngineUpload);
        engine += seconds;
        raw += SecondsOf(RawUpload);
        AState.SetIterationTime(seconds);
    }
    AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * kBufferBytes));
    const double iterations = static_cast<double>(AState.iterations());
    AState.counters["us_per_upload"] = engine / iterations * 1E6;
    AState.counters["raw_gl_us_per_upload"] = raw / iterations * 1E6;
    AState.counters["ratio_to_raw_gl"] = raw > 0 ? engine / raw : 0;
}

// One GPU buffer: create, bind, push, unbind, free.
void BM_BufferObject_Upload1MB(benchmark::State& AState) {
    RunAgainstRaw(AState, [] {
        auto buffer = TBufferObject::Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
        buffer->Bind();
        buffer->Push(VertexBytes().data(), kBufferBytes);
        buffer->Unbind();
        WaitForGPU();
    });
}
BENCHMARK(BM_BufferObject_Upload1MB)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The way a mesh definition uploads its interleaved vertices: a new mesh buffer object and its All component.
void BM_MeshBufferObject_Upload1MB(benchmark::State& AState) {
    RunAgainstRaw(AState, [] {
        TMeshBufferObject mesh;
        mesh.SetStaticBuffer(&mesh);
        mesh.PushData(TMeshBufferComponent::All, VertexBytes().data(), kBufferBytes);
        WaitForGPU();
    });
}
BENCHMARK(BM_MeshBufferObject_Upload1MB)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
