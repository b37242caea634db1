// The environment capture in the demonstration's frame: the form with a dynamic capture of 128-pixel faces, five
// units above the floor, against the bare form, and a hand-written capture of the same six faces measured in the
// same run. The hand-written one keeps the engine's targets and formats (the five-target G-buffer with its depth, a
// cube map of RGBA8 faces with mip-maps), its programs (the floor's generated programs fed with the block the engine
// filled, turned to each face; the deferred composition's texts) and its draws (the floor in the five faces that see
// it, one composition a face), and ends with the mip-maps. "capture_draws" counts the draws the capture adds to the
// engine's frame.
#include <epoxy/gl.h>

#include <array>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "bench/hand_floor.h"
#include "bench/pass_bench_support.h"
#include "engine/material/material_lambert.h"
#include "engine/rendering/controller_passes_deferred_composite.h"
#include "engine/rendering/controller_passes_environment.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/plane.h"

namespace {

// Every hand-written target, frame buffer and cube face is kMapSize square, and MeasureEnvironment
// gives the pass the same size, so both captures write 128 x 128 faces.
constexpr int kMapSize = 128;
// The capture's centre is handed to the pass, to the face cameras and to each block's eye
// position, so both captures look out from one point.
constexpr TPoint3D kCentre{0, -5, 0};
// The face that looks up sees no floor; the engine culls the floor there.
constexpr int kUpFace = 4;

// Makes one square G-buffer target at level 0 only, with undefined contents until it is cleared,
// nearest filtering and clamped edges. It leaves the texture bound to GL_TEXTURE_2D on the active
// unit.
GLuint Target(GLenum AInternal, GLenum AFormat, GLenum AType) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(AInternal), kMapSize, kMapSize, 0, AFormat, AType, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// Owns every GL object of the hand-written capture. The constructor builds the targets, frame
// buffers, programs and blocks once, and Run replays all six faces each time it is measured.
// Copies are deleted because the destructor frees the handles, so a copy would free them twice.
struct THandWrittenCapture {
    GLuint Albedo = 0, Alpha = 0, Position = 0, Normals = 0, Emissive = 0, Translucent = 0, Cube = 0, Depth = 0;
    GLuint GBuffer = 0;
    std::array<GLuint, 6> FaceBuffers{};
    GLuint Floor = 0, Composite = 0, FloorBlock = 0;
    GLuint QuadArray = 0, QuadVertices = 0, CompositeBlock = 0;
    std::unique_ptr<THandFloor> Geometry;
    GLuint FloorTexture = 0;
    std::array<TQuillonShaderData, 6> Blocks{};

    // AEmbeddedLight goes into each face's block after the material's own lights, as the pass adds
    // it.
    explicit THandWrittenCapture(TForm2& AForm, const TQuillonShaderLight& AEmbeddedLight) {
        Albedo = Target(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
        Alpha = Target(GL_R16F, GL_RED, GL_HALF_FLOAT);
        Position = Target(GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT);
        Normals = Target(GL_RGB16F, GL_BGR, GL_HALF_FLOAT);
        Emissive = Target(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE);
        Translucent = Target(GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT);
        const GLfloat zero[4] = {0, 0, 0, 0};
        // Translucent is never attached to the G-buffer, so it is cleared to zeros once here, and
        // every face's composition samples it as empty.
        glClearTexImage(Translucent, 0, GL_RGBA, GL_FLOAT, zero);

        glGenTextures(1, &Cube);
        glBindTexture(GL_TEXTURE_CUBE_MAP, Cube);
        // The six faces are allocated at level 0 with undefined contents and the RGBA8 format the
        // engine's cube uses.
        for (GLenum face = 0; face < 6; ++face)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, kMapSize, kMapSize, 0, GL_BGRA,
                         GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
        // Levels up to 9 are allowed, but a 128-texel face halves down to 1 x 1 at level 7, so the
        // generated chain ends there.
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 9);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Generating the levels now makes the cube mip-complete for the mip-mapped minification
        // filter before any face is drawn; Run regenerates them after each capture.
        glGenerateMipmap(GL_TEXTURE_CUBE_MAP);

        glGenRenderbuffers(1, &Depth);
        glBindRenderbuffer(GL_RENDERBUFFER, Depth);
        // The depth-stencil buffer is the G-buffer's depth. Only its depth is cleared and tested
        // in Run.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kMapSize, kMapSize);
        glGenFramebuffers(1, &GBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, GBuffer);
        const GLuint targets[] = {Albedo, Alpha, Position, Normals, Emissive};
        GLenum draw[5];
        // Targets go to colour attachments 0 to 4 in the order of targets. Run's clears address
        // them by these indices, so reordering targets changes what each clear hits.
        for (GLenum i = 0; i < 5; ++i) {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, targets[i], 0);
            draw[i] = GL_COLOR_ATTACHMENT0 + i;
        }
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, Depth);
        // glDrawBuffers applies to the frame buffer currently bound, so it must run while GBuffer
        // is bound, before the face buffers are bound below.
        glDrawBuffers(5, draw);
        // One frame buffer per face, each writing level 0 of one cube face, so Run switches faces
        // by binding instead of re-attaching.
        glGenFramebuffers(6, FaceBuffers.data());
        for (GLenum face = 0; face < 6; ++face) {
            glBindFramebuffer(GL_FRAMEBUFFER, FaceBuffers[face]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, Cube,
                                   0);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);

        PrepareFloor(AForm, AEmbeddedLight);
        PrepareComposite();
    }

    // Frees every object the constructor made. Geometry frees itself through its unique_ptr.
    // FloorTexture is the material's own texture and is not deleted here.
    ~THandWrittenCapture() {
        const GLuint textures[] = {Albedo, Alpha, Position, Normals, Emissive, Translucent, Cube};
        glDeleteTextures(GLsizei(std::size(textures)), textures);
        glDeleteRenderbuffers(1, &Depth);
        glDeleteFramebuffers(1, &GBuffer);
        glDeleteFramebuffers(6, FaceBuffers.data());
        const GLuint buffers[] = {FloorBlock, QuadVertices, CompositeBlock};
        glDeleteBuffers(GLsizei(std::size(buffers)), buffers);
        glDeleteVertexArrays(1, &QuadArray);
        glDeleteProgram(Floor);
        glDeleteProgram(Composite);
    }
    THandWrittenCapture(const THandWrittenCapture&) = delete;
    THandWrittenCapture& operator=(const THandWrittenCapture&) = delete;

    // The floor's programs, copies of its buffers, and its block turned to each face with the embedded light added.
    void PrepareFloor(TForm2& AForm, const TQuillonShaderLight& AEmbeddedLight) {
        // A material source whose material is not a TQuillonDefaultMaterial stops the benchmark
        // with an exception before any program is linked.
        auto* material = dynamic_cast<TQuillonDefaultMaterial*>(AForm.QuillonLambertMaterialSource1->Material());
        TQuillonPlane& plane = *AForm.QuillonPlane1;
        if (material == nullptr) throw std::runtime_error("the floor has no material");
        Floor =
            LinkEngineProgram(material->GetVSShaderSource().CodeAsText(), material->GetFSShaderSource().CodeAsText());
        // The floor's sampler always reads unit 0, where DrawFloor binds FloorTexture.
        glProgramUniform1i(Floor, glGetUniformLocation(Floor, "_Texture0"), 0);
        Geometry = std::make_unique<THandFloor>(plane);
        glGenBuffers(1, &FloorBlock);
        glBindBuffer(GL_UNIFORM_BUFFER, FloorBlock);
        // Storage for one block is reserved without data. DrawFloor uploads the face's block into
        // it before each floor draw.
        glBufferData(GL_UNIFORM_BUFFER, sizeof(TQuillonShaderData), nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        // The engine's own texture is fetched by name from the material's pool and sampled in
        // place.
        FloorTexture = material->FindTexturePoolEntryByName("Texture0")->GetTexture()->GetHandle();

        // The face cameras, as the pass turns its own.
        std::unique_ptr<TQuillonCamera> camera(CreateComponent<TQuillonCamera>(nullptr));
        camera->SetAngleOfView(90);
        // A 90-degree field with aspect 1 makes each face's frustum a quarter turn wide and high,
        // so the six faces tile the whole view; the near plane is 0.1 and the far plane 1000.
        const TMatrix3D projection =
            TMatrix3D::CreatePerspectiveFovRH(90 * std::numbers::pi_v<float> / 180.0f, 1.0f, 0.1f, 1000.0f);
        for (size_t face = 0; face < 6; ++face) {
            camera->SetRotationAngle({0, 0, 0});
            camera->SetRotationAngle(TQuillonRenderPassEnvironment::Faces[face].Rotation);
            camera->SetPosition(kCentre);
            const TMatrix3D view = camera->GetCameraMatrix();
            TQuillonShaderData& block = Blocks[face];
            // Each face starts from a fresh copy of the material's block, so matrices and the
            // added light never carry over from one face to the next.
            block = material->GetShaderData();
            // The product runs model, view, projection from left to right, the order the face
            // camera's matrix is combined with here.
            block.ModelViewProjectionMatrix = Geometry->Model * view * projection;
            block.ViewMatrix = view;
            block.ProjectionMatrix = projection;
            block.EyePos = {kCentre.X, kCentre.Y, kCentre.Z, 1};
            // The view direction is the third column of the view matrix's upper 3 x 3, normalised.
            block.ViewDir = TPoint3D{view.m13, view.m23, view.m33}.Normalize();
            // The light is added only while the block holds fewer than 32. With 2 lights it goes
            // in slot 2 and the count becomes 3; with 32 it is dropped for that face.
            if (block.LightsCount < 32) block.Lights[block.LightsCount++] = AEmbeddedLight;
        }
    }

    void PrepareComposite() {
        Composite = LinkEngineProgram(TDeferredCompositeMaterial::VertexProgram(),
                                     TDeferredCompositeMaterial::FragmentProgram());
        const char* samplers[] = {"_AlbedoTexture",     "_TranslucentAlbedoTexture", "_AlphaTexture",
                                  "_PositionTexture",   "_NormalsTexture",           "_EmissiveTexture",
                                  "_GlobalIllumination"};
        // Samplers get units 0 to 6 in the order listed. Run binds Albedo, Translucent, Alpha,
        // Position, Normals and Emissive to units 0 to 5 in that same order.
        for (int unit = 0; unit < 7; ++unit)
            glProgramUniform1i(Composite, glGetUniformLocation(Composite, samplers[unit]), unit);
        const TMatrix3D identity = TMatrix3D::Identity;
        // The matrix is the identity because the rectangle's corners are already in clip space.
        glProgramUniformMatrix4fv(Composite, glGetUniformLocation(Composite, "_ModelViewProjMatrix"), 1, GL_FALSE,
                                  &identity.m11);
        // No blur, no global illumination, no saturation: the block is all zeros.
        const std::vector<uint8_t> zeros(2048, 0);
        glGenBuffers(1, &CompositeBlock);
        glBindBuffer(GL_UNIFORM_BUFFER, CompositeBlock);
        glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(zeros.size()), zeros.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        // The rectangle over the face, its texture coordinates keeping the picture's orientation.
        const float quad[] = {-1, 1, 0, 0, 1, 1, 1, 0, 1, 1, -1, -1, 0, 0, 0, 1, -1, 0, 1, 0};
        glGenVertexArrays(1, &QuadArray);
        glBindVertexArray(QuadArray);
        glGenBuffers(1, &QuadVertices);
        glBindBuffer(GL_ARRAY_BUFFER, QuadVertices);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        // The 20-byte stride is five floats. Position is attribute 0 at offset 0, and the texture
        // coordinate is attribute 6 at byte 12.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(intptr_t(12)));
        glEnableVertexAttribArray(6);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    // For each face, Run fills the G-buffer and then composes it into that face's level 0. The
    // state it needs is set here, because the engine's frame may have left any state behind.
    void Run() {
        const GLfloat black[4] = {0, 0, 0, 1}, zero[4] = {0, 0, 0, 0};
        const GLfloat depth = 1;
        // One viewport serves both steps, since the G-buffer and every face are kMapSize square.
        glViewport(0, 0, kMapSize, kMapSize);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        for (int face = 0; face < 6; ++face) {
            // Depth writes and testing are switched back on each face, because the composition
            // step below disables depth testing.
            glDepthMask(GL_TRUE);
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
            glBindFramebuffer(GL_FRAMEBUFFER, GBuffer);
            // Attachments 0 and 1 (albedo, alpha) are cleared to opaque black, and 2 to 4
            // (position, normals, emissive) to zero.
            for (int i = 0; i < 2; ++i) glClearBufferfv(GL_COLOR, i, black);
            for (int i = 2; i < 5; ++i) glClearBufferfv(GL_COLOR, i, zero);
            glClearBufferfv(GL_DEPTH, 0, &depth);
            // The up face keeps only cleared targets, so its composition shows the empty G-buffer.
            if (face != kUpFace) DrawFloor(face);

            glDisable(GL_DEPTH_TEST);
            // Culling is off so the rectangle is drawn whatever its winding.
            glDisable(GL_CULL_FACE);
            glBindFramebuffer(GL_FRAMEBUFFER, FaceBuffers[size_t(face)]);
            glUseProgram(Composite);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, CompositeBlock);
            const GLuint inputs[] = {Albedo, Translucent, Alpha, Position, Normals, Emissive};
            for (GLuint unit = 0; unit < 6; ++unit) {
                glActiveTexture(GL_TEXTURE0 + unit);
                glBindTexture(GL_TEXTURE_2D, inputs[unit]);
            }
            glBindVertexArray(QuadArray);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        // Once all six faces are written, the chain is rebuilt from level 0. Without this, the
        // lower levels would still hold the previous capture.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, Cube);
        glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        // The default frame buffer, vertex array and program are restored so nothing stays bound
        // to this capture's objects.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindVertexArray(0);
        glUseProgram(0);
    }

    // glBindBufferBase also binds FloorBlock to the generic GL_UNIFORM_BUFFER point, which is
    // where the next line's upload of this face's block lands.
    void DrawFloor(int AFace) {
        glUseProgram(Floor);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, FloorTexture);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, FloorBlock);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(TQuillonShaderData), &Blocks[size_t(AFace)]);
        Geometry->Draw();
    }

    // The texel at the middle of a face's level 0, 0xAARRGGBB.
    uint32_t Middle(GLuint ACube, int AFace) const {
        uint32_t texel = 0;
        glGetTextureSubImage(ACube, 0, kMapSize / 2, kMapSize / 2, AFace, 1, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE,
                             sizeof(texel), &texel);
        return texel;
    }
};

void MeasureEnvironment(benchmark::State& AState) {
    // Two demos: only with gets the pass, and without serves as the bare form.
    TPassBenchDemo with, without;
    auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassEnvironment>(with.Form, "EnvironmentBench");
    pass->SetMapSize(kMapSize);
    pass->SetIsDynamic(true);
    pass->SetPosition(kCentre);
    pass->SetViewport(&with.Viewport());
    // Three frames run before anything is read, so the pass and the floor's material have drawn
    // before their state is copied.
    for (int i = 0; i < 3; ++i) with.Frame();
    // The embedded light as the pass adds it: enabled, at the centre.
    pass->GetCamera()->SetPosition(kCentre);
    TQuillonShaderLight embedded = pass->GetEmbeddedLight()->GetLightDescriptionEx();
    // Enabled is forced to 1 whatever the description read back holds.
    embedded.Enabled = 1;
    THandWrittenCapture hand(*with.Form, embedded);
    hand.Run();
    // Run changed GL bindings and state outside the engine, so its shared context is told that its
    // cached state is stale.
    TGLSharedContext::ForeignStateChanged();
    // Both captures must show the floor below the centre, or the figures compare different work.
    const int down = int(TQuillonCubeMapFace::PositiveY);
    if (hand.Middle(hand.Cube, down) == 0 || hand.Middle(pass->GetOutputTexture()->GetHandle(), down) == 0) {
        AState.SkipWithError("a capture does not show the floor");
        return;
    }
    with.Frame();
    // The count is read right after with's frame and again after without's frame, so the
    // difference is the draws the capture adds.
    const int64_t withDraws = TQuillonContext::DrawCalls;
    without.Frame();
    AState.counters["capture_draws"] = double(withDraws - TQuillonContext::DrawCalls);
    // The two forms' frames are compared and hand.Run is timed against them.
    MeasurePassFrames(AState, with, without, [&] { hand.Run(); });
}

void BM_EnvironmentPass(benchmark::State& AState) {
    RunPassBenchmark(AState, MeasureEnvironment);
}
// Reported in milliseconds, with each run lasting at least 3 seconds.
BENCHMARK(BM_EnvironmentPass)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
