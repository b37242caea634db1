// Global illumination over the demonstration's frame: the frame with GlobalIllumDetail 1 and GlobalIllumSoftness 1
// against the same frame with detail 0, interleaved, and a hand-written GL version of the three passes' work:
//  - voxelisation: the S x S x 8S RGBA8 voxel texture cleared, the floor drawn once per cascade with the voxelize
//    program texts (vertex, geometry, fragment) and the block the engine filled, into an S x S target with colour
//    writes off, the texture bound as a write-only image; then the image-access barrier;
//  - the cone tracing: one rectangle with the global-illumination program texts and block over the position and
//    normals targets (in their formats) and the voxel texture, into an output of the frame's size;
//  - the blur: one rectangle with the radial blur's texts over that output.
// Every target takes the storage format of the engine's. Each hand-written step must leave what the engine's left, or
// the benchmark stops with an error.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "bench/hand_floor.h"
#include "bench/pass_bench_support.h"
#include "engine/context/context_texturing.h"
#include "engine/rendering/controller_passes_customblur.h"
#include "engine/rendering/controller_passes_globalillumblur.h"
#include "engine/rendering/controller_passes_globalillumination.h"
#include "engine/rendering/controller_passes_voxelize.h"
#include "engine/rendering/renderer.h"

namespace {

// The frame's size. The copies and hand-written targets assume the engine's position, normals and
// outputs are 640 x 480.
constexpr int kWidth = 640, kHeight = 480;

// A program of three stages with the engine's attribute locations.
GLuint LinkVoxelizeProgram() {
    const GLuint program = glCreateProgram();
    const GLuint stages[] = {BenchCompileShader(GL_VERTEX_SHADER, TVoxelizeMaterial::VertexProgram()),
                             BenchCompileShader(GL_GEOMETRY_SHADER, TVoxelizeMaterial::GeometryProgram()),
                             BenchCompileShader(GL_FRAGMENT_SHADER, TVoxelizeMaterial::FragmentProgram())};
    for (GLuint stage : stages) glAttachShader(program, stage);
    // Attribute locations must be bound before linking to take effect, so the program sees the
    // engine's names at the engine's locations.
    for (GLuint location = 0; location < std::size(kAttributeNames); ++location)
        glBindAttribLocation(program, location, kAttributeNames[location]);
    glLinkProgram(program);
    // The shader objects are only flagged for deletion here and freed once the program lets them
    // go.
    for (GLuint stage : stages) glDeleteShader(stage);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) throw std::runtime_error("the hand-written voxelize program does not link");
    return program;
}

// Immutable single-level storage with linear filtering and clamped edges, for the frame-size
// targets and the voxel rasteriser's target.
GLuint Texture2D(GLenum AInternal, int AWidth, int AHeight) {
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, AInternal, AWidth, AHeight);
    glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// Completeness is checked at creation, so a format the engine chose that cannot be rendered to
// fails here with an exception.
GLuint ColorBuffer(GLuint ATexture) {
    GLuint buffer = 0;
    glCreateFramebuffers(1, &buffer);
    glNamedFramebufferTexture(buffer, GL_COLOR_ATTACHMENT0, ATexture, 0);
    if (glCheckNamedFramebufferStatus(buffer, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw std::runtime_error("a hand-written frame buffer is incomplete");
    return buffer;
}

// A rectangle over the whole target: position and first texture coordinate, as the passes draw it.
struct TRectangle {
    GLuint Array = 0, Vertices = 0;

    TRectangle() {
        // Five floats per corner: (-1,-1) takes (0,0), (1,-1) takes (1,0), (-1,1) takes (0,1), and
        // (1,1) takes (1,1), so a four-vertex strip covers the square as two triangles.
        const GLfloat corners[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
        glCreateBuffers(1, &Vertices);
        // Flags 0 make the storage immutable; the corners are never rewritten.
        glNamedBufferStorage(Vertices, sizeof corners, corners, 0);
        glCreateVertexArrays(1, &Array);
        // One binding with a 20-byte stride feeds both attributes: position at 0 and the texture
        // coordinate at attribute 6, from byte 12.
        glVertexArrayVertexBuffer(Array, 0, Vertices, 0, 5 * sizeof(GLfloat));
        glVertexArrayAttribFormat(Array, 0, 3, GL_FLOAT, GL_FALSE, 0);
        glVertexArrayAttribFormat(Array, 6, 2, GL_FLOAT, GL_FALSE, 3 * sizeof(GLfloat));
        glVertexArrayAttribBinding(Array, 0, 0);
        glVertexArrayAttribBinding(Array, 6, 0);
        glEnableVertexArrayAttrib(Array, 0);
        glEnableVertexArrayAttrib(Array, 6);
    }
    ~TRectangle() {
        glDeleteVertexArrays(1, &Array);
        glDeleteBuffers(1, &Vertices);
    }
    TRectangle(const TRectangle&) = delete;
    TRectangle& operator=(const TRectangle&) = delete;

    void Draw() const {
        glBindVertexArray(Array);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glBindVertexArray(0);
    }
};

// The storage format of an engine texture: the hand-written targets take the engine's.
GLenum InternalFormatOf(TTexture* ATexture) {
    // A null texture or handle 0 means the pass allocated no output, and the benchmark stops with
    // an exception instead of reading format 0.
    if (ATexture == nullptr || ATexture->GetHandle() == 0) throw std::runtime_error("an engine pass has no output");
    GLint format = 0;
    glGetTextureLevelParameteriv(GLuint(ATexture->GetHandle()), 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    return GLenum(format);
}

template <typename T>
T& MaterialOf(TQuillonRenderPassController& AController) {
    // Either a missing shader or a material of another class gives the same exception.
    auto* material =
        AController.GetShader() != nullptr ? dynamic_cast<T*>(AController.GetShader()->GetMaterial()) : nullptr;
    if (material == nullptr) throw std::runtime_error("a pass has no material of the expected class");
    return *material;
}

// Built once against the engine's passes after their frames have run. Run then replays
// voxelisation, tracing and blur, each reading the previous step's output: Voxels feeds Trace, and
// Traced feeds Blur. Floor is a reference, so the THandFloor must outlive this object.
struct THandWrittenGlobalIllum {
    const THandFloor& Floor;
    int VoxelSize;
    GLuint Voxels = 0, VoxelTarget = 0, VoxelBuffer = 0, VoxelProgram = 0, VoxelBlock = 0;
    GLint SceneScale = -1;
    GLuint Position = 0, Normals = 0, Traced = 0, TracedBuffer = 0, TraceProgram = 0, TraceBlock = 0;
    GLuint Blurred = 0, BlurBuffer = 0, BlurProgram = 0;
    TRectangle Rect;
    // A copy of the engine's voxelize block; Voxelize changes only TextureOffset, once per
    // cascade.
    TVoxelizeShaderData VoxelData;
    TGlobalIllumShaderData TraceData;
    TPoint3D VoxelCenter;

    THandWrittenGlobalIllum(const THandFloor& AFloor, TQuillonRenderPassVoxelize& AVoxelize,
                            TQuillonRenderPassGlobalIllum& ATrace, TQuillonRenderPassGlobalIllumBlur& ABlur)
        : Floor(AFloor), VoxelSize(AVoxelize.GetVoxelSize()) {
        const int s = VoxelSize;
        glCreateTextures(GL_TEXTURE_3D, 1, &Voxels);
        // The depth is eight times the side: a voxel size of 64 gives 64 x 64 x 512 texels.
        glTextureStorage3D(Voxels, 1, GL_RGBA8, s, s, 8 * s);
        glTextureParameteri(Voxels, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTextureParameteri(Voxels, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            glTextureParameteri(Voxels, wrap, GL_CLAMP_TO_BORDER);
        // This target only gives the rasteriser an S x S area; colour writes are off in Voxelize,
        // so it is never written.
        VoxelTarget = Texture2D(GL_RGBA8, s, s);
        VoxelBuffer = ColorBuffer(VoxelTarget);
        VoxelProgram = LinkVoxelizeProgram();
        // The scale location is kept because the scale changes per cascade and is set on the
        // program in use.
        SceneScale = glGetUniformLocation(VoxelProgram, "_SceneScale");
        VoxelData = MaterialOf<TVoxelizeMaterial>(AVoxelize).GetVoxelizeParams();
        VoxelCenter = AVoxelize.GetVoxelCenter();
        // The centre and the identity matrix are set once because they are the same for every
        // cascade.
        glProgramUniform3f(VoxelProgram, glGetUniformLocation(VoxelProgram, "_VoxelCenter"), VoxelCenter.X,
                           VoxelCenter.Y, VoxelCenter.Z);
        glProgramUniformMatrix4fv(VoxelProgram, glGetUniformLocation(VoxelProgram, "_ModelViewProjectionMatrix"), 1,
                                  GL_FALSE, &TMatrix3D::Identity.m11);
        glCreateBuffers(1, &VoxelBlock);
        glNamedBufferData(VoxelBlock, sizeof VoxelData, nullptr, GL_DYNAMIC_DRAW);

        // The targets take the engine's formats, so glCopyImageSubData finds compatible formats
        // and the comparisons read like data.
        Position = Texture2D(InternalFormatOf(ATrace.GetPosition()), kWidth, kHeight);
        Normals = Texture2D(InternalFormatOf(ATrace.GetNormals()), kWidth, kHeight);
        Traced = Texture2D(InternalFormatOf(ATrace.GetOutputTexture()), kWidth, kHeight);
        TracedBuffer = ColorBuffer(Traced);
        TraceProgram =
            LinkEngineProgram(TGlobalIllumMaterial::VertexProgram(), TGlobalIllumMaterial::FragmentProgram());
        glProgramUniformMatrix4fv(TraceProgram, glGetUniformLocation(TraceProgram, "_ModelViewProjMatrix"), 1, GL_FALSE,
                                  &TMatrix3D::Identity.m11);
        // The tracer's samplers use units 1 to 3, matching glBindTextures(1, 3, ...) in Trace.
        glProgramUniform1i(TraceProgram, glGetUniformLocation(TraceProgram, "_PositionTexture"), 1);
        glProgramUniform1i(TraceProgram, glGetUniformLocation(TraceProgram, "_NormalsTexture"), 2);
        glProgramUniform1i(TraceProgram, glGetUniformLocation(TraceProgram, "_VoxelGeometry"), 3);
        TraceData = MaterialOf<TGlobalIllumMaterial>(ATrace).GetShaderData();
        glCreateBuffers(1, &TraceBlock);
        glNamedBufferData(TraceBlock, sizeof TraceData, nullptr, GL_DYNAMIC_DRAW);
        // The engine's targets as this frame left them, sampled as the engine samples them: the tracing reads the
        // same surfaces.
        CopyTexture(ATrace.GetPosition(), Position, kWidth, kHeight);
        CopyTexture(ATrace.GetNormals(), Normals, kWidth, kHeight);
        CopySampling(ATrace.GetPosition(), Position);
        CopySampling(ATrace.GetNormals(), Normals);

        Blurred = Texture2D(InternalFormatOf(ABlur.GetOutputTexture()), kWidth, kHeight);
        BlurBuffer = ColorBuffer(Blurred);
        BlurProgram = LinkEngineProgram(TBlurMaterial::VertexProgram(), TBlurMaterial::RadialProgram());
        glProgramUniformMatrix4fv(BlurProgram, glGetUniformLocation(BlurProgram, "_ModelViewProjMatrix"), 1, GL_FALSE,
                                  &TMatrix3D::Identity.m11);
        glProgramUniform1i(BlurProgram, glGetUniformLocation(BlurProgram, "_Input"), 0);
        // Four pixels per unit of blur amount, turned into texture coordinates per axis: an amount
        // of 1 gives 4/640 = 0.00625 across and 4/480 ≈ 0.0083 down.
        const float radius = ABlur.GetBlurAmount() * 4.0f;
        glProgramUniform2f(BlurProgram, glGetUniformLocation(BlurProgram, "_Radius"), radius / kWidth,
                           radius / kHeight);
        glProgramUniform1f(BlurProgram, glGetUniformLocation(BlurProgram, "_Exposure"), 1.0f);
    }
    ~THandWrittenGlobalIllum() {
        const GLuint textures[] = {Voxels, VoxelTarget, Position, Normals, Traced, Blurred};
        glDeleteTextures(GLsizei(std::size(textures)), textures);
        const GLuint buffers[] = {VoxelBuffer, TracedBuffer, BlurBuffer};
        glDeleteFramebuffers(GLsizei(std::size(buffers)), buffers);
        const GLuint blocks[] = {VoxelBlock, TraceBlock};
        glDeleteBuffers(2, blocks);
        for (GLuint program : {VoxelProgram, TraceProgram, BlurProgram}) glDeleteProgram(program);
    }
    THandWrittenGlobalIllum(const THandWrittenGlobalIllum&) = delete;
    THandWrittenGlobalIllum& operator=(const THandWrittenGlobalIllum&) = delete;

    // Copies level 0 from the origin; the source must be at least AWidth x AHeight and
    // format-compatible with the destination, or GL reports an error.
    static void CopyTexture(TTexture* ASource, GLuint ADestination, int AWidth, int AHeight) {
        if (ASource == nullptr || ASource->GetHandle() == 0)
            throw std::runtime_error("the engine's global illumination has no input target");
        glCopyImageSubData(GLuint(ASource->GetHandle()), GL_TEXTURE_2D, 0, 0, 0, 0, ADestination, GL_TEXTURE_2D, 0, 0,
                           0, 0, AWidth, AHeight, 1);
    }

    // The voxelisation keeps every face: the geometry stage's swizzle turns some over.
    void DrawBothFaces() const {
        // The floor's model matrix is set as the current value of four consecutive attributes from
        // kModelMatrixLocation, one row of four floats each.
        for (GLuint row = 0; row < 4; ++row) glVertexAttrib4fv(kModelMatrixLocation + row, &Floor.Model.m11 + 4 * row);
        glBindVertexArray(Floor.Array);
        glDrawElements(GL_TRIANGLES, Floor.Count, Floor.IndexType, nullptr);
        glBindVertexArray(0);
    }

    // Min and mag filters and both wraps are read from the engine's texture and set on the copy.
    static void CopySampling(TTexture* ASource, GLuint ADestination) {
        for (GLenum parameter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T}) {
            GLint value = 0;
            glGetTextureParameteriv(GLuint(ASource->GetHandle()), parameter, &value);
            glTextureParameteri(ADestination, parameter, value);
        }
    }

    void Voxelize() {
        const GLubyte zero[4] = {0, 0, 0, 0};
        // All 8S layers are zeroed first, because the image stores write only where the floor
        // lands, and stale voxels from the previous Run would otherwise remain.
        glClearTexImage(Voxels, 0, GL_RGBA, GL_UNSIGNED_BYTE, zero);
        glBindFramebuffer(GL_FRAMEBUFFER, VoxelBuffer);
        glViewport(0, 0, VoxelSize, VoxelSize);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        // Colour writes are off, so the fragments' only output is the image stores into Voxels.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glUseProgram(VoxelProgram);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, VoxelBlock);
        // Layered binding exposes every layer of level 0 to image unit 0, write-only, in the RGBA8
        // format of its storage.
        glBindImageTexture(0, Voxels, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
        for (int cascade = 0; cascade < VoxelCascadeCount; ++cascade) {
            VoxelData.TextureOffset = VoxelCascadeTextureOffset(cascade, VoxelSize);
            glNamedBufferSubData(VoxelBlock, 0, sizeof VoxelData, &VoxelData);
            // glUniform1f sets the uniform on the program in use, which is VoxelProgram from the
            // line above.
            glUniform1f(SceneScale, VoxelCascadeSceneScale(cascade));
            DrawBothFaces();
        }
        // Colour writes are turned back on; otherwise Trace and Blur would write nothing.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // The barrier makes the image stores visible to the tracing's texture fetches from Voxels.
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    }

    void Trace() {
        glBindFramebuffer(GL_FRAMEBUFFER, TracedBuffer);
        // This viewport also serves Blur, which sets none of its own.
        glViewport(0, 0, kWidth, kHeight);
        const GLfloat black[4] = {0, 0, 0, 1};
        glClearBufferfv(GL_COLOR, 0, black);
        glUseProgram(TraceProgram);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, TraceBlock);
        // The block is uploaded on every Run, through the binding made on the line above.
        glNamedBufferSubData(TraceBlock, 0, sizeof TraceData, &TraceData);
        const GLuint inputs[] = {Position, Normals, Voxels};
        glBindTextures(1, 3, inputs);
        Rect.Draw();
    }

    void Blur() {
        glBindFramebuffer(GL_FRAMEBUFFER, BlurBuffer);
        glUseProgram(BlurProgram);
        // Blur samples the traced output on unit 0, matching _Input, and writes Blurred at the
        // viewport Trace left.
        glBindTextureUnit(0, Traced);
        Rect.Draw();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    void Run() {
        // The order is required: Trace samples Voxels after the barrier, and Blur samples Traced.
        Voxelize();
        Trace();
        Blur();
    }
};

// The largest difference of any channel between two RGBA8 pictures of one size.
int LargestDifference(GLuint AFirst, GLuint ASecond, int AWidth, int AHeight, int ADepth = 1) {
    // Both pictures are read whole at level 0 as RGBA bytes, sized by the caller; ADepth covers
    // the 3D voxel texture. Channels of 200 and 198 give a difference of 2.
    std::vector<uint8_t> first(size_t(AWidth) * size_t(AHeight) * size_t(ADepth) * 4), second(first.size());
    glGetTextureImage(AFirst, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(first.size()), first.data());
    glGetTextureImage(ASecond, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(second.size()), second.data());
    int largest = 0;
    for (size_t i = 0; i < first.size(); ++i) largest = std::max(largest, std::abs(int(first[i]) - int(second[i])));
    return largest;
}

// Nothing traced: no light reached the pass, and the comparison above would prove nothing.
bool IsBlank(GLuint ATexture, int AWidth, int AHeight) {
    std::vector<uint8_t> texels(size_t(AWidth) * size_t(AHeight) * 4);
    glGetTextureImage(ATexture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(texels.size()), texels.data());
    // True only when every byte, alpha included, is zero.
    return std::all_of(texels.begin(), texels.end(), [](uint8_t AValue) { return AValue == 0; });
}

void BM_GlobalIllumination(benchmark::State& AState) {
    RunPassBenchmark(AState, [](benchmark::State& AMeasured) {
        TPassBenchDemo with, without;
        // Only with gets detail 1 and softness 1; without keeps its own settings.
        with.Viewport().SetGlobalIllumDetail(1);
        with.Viewport().SetGlobalIllumSoftness(1);
        for (int i = 0; i < 3; ++i) with.Frame();
        // Each lookup yields null when its class does not match, and any null ends in the skip
        // below.
        auto* renderer = dynamic_cast<TCompositeRenderer*>(with.Viewport().GetMainPassRenderer());
        auto* trace = renderer != nullptr ? dynamic_cast<TQuillonRenderPassGlobalIllum*>(renderer->GetGlobalIllumCtrl())
                                          : nullptr;
        TQuillonRenderPassVoxelize* voxelize = trace != nullptr ? trace->GetVoxelGeometry() : nullptr;
        // The renderer's controllers are components of its owner, the viewport.
        TQuillonRenderPassGlobalIllumBlur* blur = nullptr;
        // The search stops at the first blur controller found.
        for (int i = 0; i < with.Viewport().GetComponentCount() && blur == nullptr; ++i)
            blur = dynamic_cast<TQuillonRenderPassGlobalIllumBlur*>(with.Viewport().GetComponent(i));
        if (voxelize == nullptr || blur == nullptr || voxelize->GetTexture3D() == nullptr) {
            AMeasured.SkipWithError("the renderer runs no global illumination");
            return;
        }
        // The floor is declared before hand, so it outlives the reference hand keeps.
        const THandFloor floor(*with.Form->QuillonPlane1);
        THandWrittenGlobalIllum hand(floor, *voxelize, *trace, *blur);
        hand.Run();
        const int s = voxelize->GetVoxelSize();
        // Voxels may differ by at most 1 per channel and the traced output by at most 2; a traced
        // output that is all zero also counts as a failure.
        if (LargestDifference(voxelize->GetOutputTexture()->GetHandle(), hand.Voxels, s, s, 8 * s) > 1 ||
            LargestDifference(trace->GetOutputTexture()->GetHandle(), hand.Traced, kWidth, kHeight) > 2 ||
            IsBlank(hand.Traced, kWidth, kHeight)) {
            AMeasured.SkipWithError("the hand-written passes do not leave what the engine's leave");
            return;
        }
        // The two demos' frames are compared and hand.Run is timed against them.
        MeasurePassFrames(AMeasured, with, without, [&] { hand.Run(); });
    });
}

}  // namespace

// Reported in milliseconds, with each run lasting at least 3 seconds.
BENCHMARK(BM_GlobalIllumination)->Unit(benchmark::kMillisecond)->MinTime(3.0);
