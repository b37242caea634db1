// What the benchmarks share: the wall time of a piece of work, a wait for the GPU to finish, and the grid of 10,000
// small quads that the draw benchmarks' engine and raw loops both draw.
#pragma once

#include <epoxy/gl.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "framework/types.h"

inline double SecondsOf(const std::function<void()>& AWork) {
    const auto start = std::chrono::steady_clock::now();
    AWork();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void WaitForGPU() {
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 10'000'000'000);
    glDeleteSync(fence);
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
