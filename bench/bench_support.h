// What the benchmarks share: the wall time of a piece of work, a wait for the GPU to finish, a count of the GL calls
// a piece of work makes, and the grid of 10,000 small quads that the draw benchmarks' engine and raw loops both draw.
#pragma once

#include <epoxy/gl.h>

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "framework/gl/gl_context.h"
#include "framework/types.h"

inline double SecondsOf(const std::function<void()>& AWork) {
    const auto start = std::chrono::steady_clock::now();
    AWork();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of the calling thread.
inline double CpuNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// CPU nanoseconds per call of AKernel over at least a second.
inline double MeasureNs(const std::function<void()>& AKernel) {
    AKernel();
    long calls = 0;
    const double start = CpuNs();
    double elapsed = 0;
    while ((elapsed = CpuNs() - start) < 1e9) {
        AKernel();
        ++calls;
    }
    return elapsed / double(calls);
}

// The engine's work and its baseline alternately, each once per iteration after one warm-up call; the reported time
// is the engine's, ARatioName divides it by the baseline's.
inline void RunAgainst(benchmark::State& AState, const char* ARatioName, const std::function<void()>& AEngine,
                       const std::function<void()>& ABaseline) {
    AEngine();
    ABaseline();
    double engine = 0, baseline = 0;
    for (auto _ : AState) {
        const double seconds = SecondsOf(AEngine);
        engine += seconds;
        baseline += SecondsOf(ABaseline);
        AState.SetIterationTime(seconds);
    }
    const double iterations = static_cast<double>(AState.iterations());
    AState.counters["ms_engine"] = engine / iterations * 1E3;
    AState.counters["ms_baseline"] = baseline / iterations * 1E3;
    AState.counters[ARatioName] = baseline > 0 ? engine / baseline : 0;
}

inline void WaitForGPU() {
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 10'000'000'000);
    glDeleteSync(fence);
}

// The end of a hand-written loop: what it left bound goes back to 0, the engine's record of the GL state learns that
// the loop went round it, and the GPU finishes.
inline void EndRawLoop() {
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glUseProgram(0);
    TGLSharedContext::ForeignStateChanged();
    WaitForGPU();
}

// One quad of the grid and its two triangles.
inline constexpr float kQuad[] = {0, 0, 0, 0.02f, 0, 0, 0.02f, 0.02f, 0, 0, 0.02f, 0};
inline constexpr uint32_t kIndices[] = {0, 1, 2, 0, 2, 3};

// Quad AIndex of a 100 × 100 grid over clip space.
inline TMatrix3D ModelOf(int AIndex) {
    TMatrix3D matrix = TMatrix3D::Identity;
    matrix.m41 = -0.98f + 0.0196f * static_cast<float>(AIndex % 100);
    matrix.m42 = -0.98f + 0.0196f * static_cast<float>(AIndex / 100);
    return matrix;
}

// Every GL entry point the engine, the framework, the demonstration and the benchmarks' own loops call.
// clang-format off
#define QUILLON_BENCH_GL_ENTRIES(X) \
    X(glActiveTexture) X(glAttachShader) X(glBegin) X(glBindAttribLocation) X(glBindBuffer) X(glBindBufferBase) \
    X(glBindFramebuffer) X(glBindImageTexture) X(glBindRenderbuffer) X(glBindSampler) X(glBindTexture) \
    X(glBindVertexArray) X(glBlendEquationSeparate) X(glBlendEquationSeparatei) X(glBlendFuncSeparate) \
    X(glBlendFuncSeparatei) X(glBufferData) X(glBufferSubData) X(glCheckFramebufferStatus) X(glClear) \
    X(glClearBufferfv) X(glClearBufferiv) X(glClearColor) X(glClearDepthf) X(glClearStencil) X(glClearTexImage) \
    X(glClientWaitSync) X(glColor4f) X(glColorMask) X(glCompileShader) X(glCopyNamedBufferSubData) \
    X(glCopyTexSubImage2D) X(glCreateProgram) X(glCreateShader) X(glCullFace) X(glDeleteBuffers) \
    X(glDeleteFramebuffers) X(glDeleteProgram) X(glDeleteRenderbuffers) X(glDeleteSamplers) X(glDeleteShader) \
    X(glDeleteSync) X(glDeleteTextures) X(glDepthFunc) X(glDepthMask) X(glDisable) X(glDisableVertexAttribArray) \
    X(glDisablei) X(glDrawArrays) X(glDrawBuffer) X(glDrawBuffers) X(glDrawElements) X(glDrawElementsInstanced) \
    X(glEnable) X(glEnableVertexAttribArray) X(glEnablei) X(glEnd) X(glFenceSync) X(glFlush) \
    X(glFramebufferRenderbuffer) X(glFramebufferTexture) X(glFramebufferTexture2D) X(glFrontFace) X(glGenBuffers) \
    X(glGenFramebuffers) X(glGenRenderbuffers) X(glGenSamplers) X(glGenTextures) X(glGenVertexArrays) \
    X(glGenerateMipmap) X(glGetActiveUniform) X(glGetBooleanv) X(glGetError) X(glGetIntegerv) \
    X(glGetNamedBufferParameteri64v) X(glGetProgramInfoLog) X(glGetProgramiv) X(glGetShaderInfoLog) \
    X(glGetShaderiv) X(glGetString) X(glGetStringi) X(glGetTexImage) X(glGetTexLevelParameteriv) \
    X(glGetUniformBlockIndex) X(glGetUniformLocation) X(glInvalidateBufferData) X(glIsEnabled) X(glIsProgram) \
    X(glLineWidth) X(glLinkProgram) X(glLoadIdentity) X(glMapBuffer) X(glMatrixMode) X(glMemoryBarrier) X(glOrtho) \
    X(glPixelStorei) X(glPointParameterf) X(glPointParameteri) X(glPolygonOffset) X(glPopClientAttrib) \
    X(glPopMatrix) X(glProgramUniform1f) X(glProgramUniform1i) X(glProgramUniform1iv) X(glProgramUniform2f) \
    X(glProgramUniform3f) X(glProgramUniform4fv) X(glProgramUniformMatrix4fv) X(glPushClientAttrib) \
    X(glPushClientAttribDefaultEXT) X(glPushMatrix) X(glReadBuffer) X(glReadPixels) X(glRenderbufferStorage) \
    X(glRenderbufferStorageMultisample) X(glSamplerParameteri) X(glShadeModel) X(glShaderSource) X(glStencilFunc) \
    X(glStencilMaskSeparate) X(glStencilOp) X(glStencilOpSeparate) X(glTexEnvf) X(glTexEnvi) X(glTexImage2D) \
    X(glTexImage3D) X(glTexParameterfv) X(glTexParameteri) X(glTexStorage2D) X(glTexSubImage2D) X(glTexSubImage3D) \
    X(glUniform3f) X(glUniform4f) X(glUniformBlockBinding) X(glUnmapBuffer) X(glUseProgram) X(glVertex2f) \
    X(glVertexAttrib4fv) X(glVertexAttribDivisor) X(glVertexAttribPointer) X(glViewport)
// clang-format on

// Counts the calls of the entry points above while alive, by swapping the loader's pointers for counting ones. A
// pointer that still leads to the loader's first-call stub is rewritten by it; the wrapper takes the resolved
// function over and puts itself back.
class TGLCallCount {
public:
    TGLCallCount() {
        Calls = 0;
#define QUILLON_HOOK(AName) TCounted<epoxy_##AName, decltype(epoxy_##AName)>::Hook();
        QUILLON_BENCH_GL_ENTRIES(QUILLON_HOOK)
#undef QUILLON_HOOK
    }
    ~TGLCallCount() {
#define QUILLON_UNHOOK(AName) TCounted<epoxy_##AName, decltype(epoxy_##AName)>::Unhook();
        QUILLON_BENCH_GL_ENTRIES(QUILLON_UNHOOK)
#undef QUILLON_UNHOOK
    }
    TGLCallCount(const TGLCallCount&) = delete;
    TGLCallCount& operator=(const TGLCallCount&) = delete;

    static inline int64_t Calls = 0;

private:
    template <auto& ASlot, class F>
    struct TCounted;
    template <auto& ASlot, class R, class... A>
    struct TCounted<ASlot, R (*)(A...)> {
        static inline R (*Saved)(A...) = nullptr;
        static R Call(A... AArgs) {
            ++Calls;
            struct TRestore {
                ~TRestore() {
                    if (ASlot != &Call) {
                        Saved = ASlot;
                        ASlot = &Call;
                    }
                }
            } restore;
            return Saved(AArgs...);
        }
        static void Hook() {
            Saved = ASlot;
            ASlot = &Call;
        }
        static void Unhook() { ASlot = Saved; }
    };
};

// GL calls per unit of one run of AWork that does AUnits units.
inline double CallsPer(const std::function<void()>& AWork, double AUnits) {
    TGLCallCount count;
    AWork();
    return double(TGLCallCount::Calls) / AUnits;
}
