// The emissive blur in the demonstration's frame: the frame with EmissiveBlur 3 against the same frame with 0, and a
// hand-written radial blur of the same size — an RGB8 input like the emissive target, an RGBA8 output, the pass's own
// program texts and one rectangle draw.
#include "bench/pass_bench_support.h"
#include "engine/rendering/controller_passes_customblur.h"

namespace {

// The size of the demonstration's form, so the hand-written output has as many texels as the
// engine's emissive target.
constexpr int kWidth = 640, kHeight = 480;

// Owns every GL object the hand-written blur needs; the constructor creates them all and the
// destructor deletes them, so both must run with the headless context current.
struct THandWrittenRadialBlur {
    GLuint Program = 0, Input = 0, Output = 0, Buffer = 0, Rect = 0, Array = 0;

    THandWrittenRadialBlur() {
        // Links the blur material's own vertex and radial texts, so both sides run the same shader
        // code.
        Program = LinkEngineProgram(TBlurMaterial::VertexProgram(), TBlurMaterial::RadialProgram());
        glGenTextures(1, &Input);
        glBindTexture(GL_TEXTURE_2D, Input);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGB8, kWidth, kHeight);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glGenTextures(1, &Output);
        glBindTexture(GL_TEXTURE_2D, Output);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kWidth, kHeight);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &Buffer);
        glBindFramebuffer(GL_FRAMEBUFFER, Buffer);
        // The output is colour attachment 0 of the frame buffer that Run draws into.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Output, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Position and first texture coordinate of the four corners, as the pass's rectangle has them.
        const float corners[] = {-1, 1, 0, 0, 1, 1, 1, 0, 1, 1, -1, -1, 0, 0, 0, 1, -1, 0, 1, 0};
        glGenBuffers(1, &Rect);
        glBindBuffer(GL_ARRAY_BUFFER, Rect);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
        glGenVertexArrays(1, &Array);
        glBindVertexArray(Array);
        // Each corner is five floats (20 bytes): position in attribute 0 at offset 0 and texture
        // coordinate in attribute 6 at byte 12, after three 4-byte floats.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
        glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(6);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // The rectangle is already in clip space, so the matrix leaves it unchanged.
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glProgramUniformMatrix4fv(Program, glGetUniformLocation(Program, "_ModelViewProjMatrix"), 1, GL_FALSE,
                                  identity);
        // The shader samples unit 0, the unit where Run binds Input.
        glProgramUniform1i(Program, glGetUniformLocation(Program, "_Input"), 0);
        // EmissiveBlur 3: a radius of 12 texels.
        glProgramUniform2f(Program, glGetUniformLocation(Program, "_Radius"), 12.0f / kWidth, 12.0f / kHeight);
        glProgramUniform1f(Program, glGetUniformLocation(Program, "_Exposure"), 1.0f);
    }
    ~THandWrittenRadialBlur() {
        glDeleteVertexArrays(1, &Array);
        glDeleteBuffers(1, &Rect);
        glDeleteFramebuffers(1, &Buffer);
        glDeleteTextures(1, &Output);
        glDeleteTextures(1, &Input);
        glDeleteProgram(Program);
    }

    // Sets every state the draw depends on, since the engine shares the context; it does not wait
    // for the GPU, which the measuring loop does through EndRawLoop.
    void Run() const {
        glBindFramebuffer(GL_FRAMEBUFFER, Buffer);
        glViewport(0, 0, kWidth, kHeight);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glUseProgram(Program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, Input);
        glBindVertexArray(Array);
        // Four corners drawn as a strip make two triangles that cover the whole viewport.
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
};

void BM_EmissiveBlurPass(benchmark::State& AState) {
    RunPassBenchmark(AState, [](benchmark::State& AMeasured) {
        // The two forms differ only in EmissiveBlur, so subtracting one frame time from the other
        // leaves the pass's cost.
        TPassBenchDemo with, without;
        with.Viewport().SetEmissiveBlur(3);
        without.Viewport().SetEmissiveBlur(0);
        const THandWrittenRadialBlur hand;
        MeasurePassFrames(AMeasured, with, without, [&] { hand.Run(); });
    });
}

}  // namespace

// Iterations repeat until at least three seconds have run.
BENCHMARK(BM_EmissiveBlurPass)->Unit(benchmark::kMillisecond)->MinTime(3.0);
