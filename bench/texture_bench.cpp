// Creating and uploading a 512 x 512 BGRA texture through the engine's texture layer, against the GL calls that do
// the same work made directly. Both run interleaved in one loop, so machine load hits them alike; "ratio_to_raw_gl"
// is the engine's time divided by the raw calls' time. Every round ends in a fence wait: llvmpipe defers work.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/context/context_gles_linux.h"
#include "engine/context/context_texturing.h"
#include "engine/context/context_texturing_opengl.h"
#include "framework/gl/gl_context.h"

namespace {

constexpr int kEdge = 512;

void EnsureTextureClasses() {
    static const bool ready = [] {
        TGLSharedContext::InitHeadless().MakeCurrent();
        RegisterContextOpenGLClasses();
        RegisterTextureOpenGLClasses();
        return true;
    }();
    (void)ready;
}

void WaitForGL() {
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 10'000'000'000ull);
    glDeleteSync(fence);
}

const std::vector<uint8_t>& Pixels() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> bytes(size_t(kEdge) * kEdge * 4);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
        return bytes;
    }();
    return pixels;
}

// The demonstration's material texture: RGBA8 storage of BGRA bytes, clamped, linear.
void EngineRound() {
    auto texture = TQuillonTexture::Create();
    texture->SetSize(kEdge, kEdge);
    texture->SetWrapS(TQuillonTextureWrap::Clamp);
    texture->SetWrapT(TQuillonTextureWrap::Clamp);
    texture->UpdateTexture(Pixels().data(), kEdge * 4);
    texture.reset();
    WaitForGL();
}

// The same GL work without the engine: creation with parameters and storage, one upload, deletion.
void RawRound() {
    GLint previous = 0;
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    const GLfloat border[4] = {0, 0, 0, 0};
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kEdge, kEdge, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kEdge, kEdge, GL_BGRA, GL_UNSIGNED_BYTE, Pixels().data());
    glPopClientAttrib();
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    glDeleteTextures(1, &name);
    WaitForGL();
}

double SecondsOf(void (*ARound)()) {
    const auto start = std::chrono::steady_clock::now();
    ARound();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Texture512Upload_Engine(benchmark::State& AState) {
    EnsureTextureClasses();
    for (int i = 0; i < 3; ++i) {
        EngineRound();
        RawRound();
    }
    double engine = 0, raw = 0;
    for (auto _ : AState) {
        const double seconds = SecondsOf(EngineRound);
        engine += seconds;
        raw += SecondsOf(RawRound);
        AState.SetIterationTime(seconds);
    }
    const double n = static_cast<double>(AState.iterations());
    AState.counters["engine_us"] = engine / n * 1e6;
    AState.counters["raw_gl_us"] = raw / n * 1e6;
    AState.counters["ratio_to_raw_gl"] = engine / raw;
    AState.SetBytesProcessed(AState.iterations() * int64_t(kEdge) * kEdge * 4);
}
BENCHMARK(BM_Texture512Upload_Engine)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_Texture512Upload_RawGL(benchmark::State& AState) {
    EnsureTextureClasses();
    for (auto _ : AState) AState.SetIterationTime(SecondsOf(RawRound));
    AState.SetBytesProcessed(AState.iterations() * int64_t(kEdge) * kEdge * 4);
}
BENCHMARK(BM_Texture512Upload_RawGL)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
