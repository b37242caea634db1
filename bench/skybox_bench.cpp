// The sky box on the demonstration at 640 x 480 against a hand-written GL draw of the same program texts with the
// same block values into targets of the forward renderer's formats; and the fog's sky map against the same six
// faces drawn by hand. Every run ends in a fence.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cmath>
#include <vector>

#include "bench/pass_bench_support.h"
#include "engine/context/context_glsl.h"
#include "engine/scene/skybox.h"

namespace {

// The sky box's geometry: the unit cube's 24 corners with normals and texture coordinates, 36 indices.
struct TRawCube {
    // GL names are zero until the constructor fills them. The constructor and destructor both need
    // a current GL context.
    GLuint VertexArray = 0, Vertices = 0, Indices = 0;

    TRawCube() {
        std::vector<float> data;
        std::vector<uint32_t> indices;
        // Each face row holds the outward normal and then two axes that span the face. A corner's
        // position is 0.5 * normal + (u - 0.5) * axis1 + (v - 0.5) * axis2, so face 0's corner (0,
        // 0) lands at (0.5, -0.5, -0.5) and the cube spans -0.5 to 0.5.
        const float faces[6][3][3] = {{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                      {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                                      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}};
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& f : faces) {
            // Each vertex is 8 floats (position, normal, texture coordinates), so this is the
            // index of the face's first vertex. After two faces, data holds 64 floats and first is
            // 8.
            const auto first = uint32_t(data.size() / 8);
            for (const auto& c : corners) {
                for (int k = 0; k < 3; ++k)
                    data.push_back(0.5f * f[0][k] + (c[0] - 0.5f) * f[1][k] + (c[1] - 0.5f) * f[2][k]);
                for (int k = 0; k < 3; ++k) data.push_back(f[0][k]);
                data.push_back(c[0]);
                data.push_back(c[1]);
            }
            // Two triangles per face (0-1-2 and 0-2-3) make six indices, and six faces make the 36
            // that the draw below uses.
            for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(first + i);
        }
        glGenVertexArrays(1, &VertexArray);
        glBindVertexArray(VertexArray);
        glGenBuffers(1, &Vertices);
        glBindBuffer(GL_ARRAY_BUFFER, Vertices);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
        glGenBuffers(1, &Indices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Indices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                     GL_STATIC_DRAW);
        // Attribute 0 takes the position, attribute 1 the normal and attribute 6 the two texture
        // coordinates, at byte offsets 0, 12 and 24 of a 32-byte vertex.
        const GLsizei stride = 8 * sizeof(float);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(3 * sizeof(float)));
        glEnableVertexAttribArray(6);
        glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(6 * sizeof(float)));
        // The element buffer binding was recorded in the vertex array while it was bound.
        // Unbinding here keeps later element-buffer binds from overwriting that record.
        glBindVertexArray(0);
    }
    ~TRawCube() {
        glDeleteVertexArrays(1, &VertexArray);
        glDeleteBuffers(1, &Vertices);
        glDeleteBuffers(1, &Indices);
    }
};

// Five colour targets in the forward renderer's formats and a depth buffer.
struct TRawTargets {
    // The targets are sized like the demonstration's 640 x 480 picture, so both sides fill the
    // same number of pixels.
    static constexpr int kWidth = 640, kHeight = 480;
    GLuint Framebuffer = 0, Depth = 0;
    GLuint Colours[5] = {};

    TRawTargets() {
        // These formats go to attachments 0 to 4 in this order.
        const GLenum formats[5] = {GL_RGBA8, GL_R16F, GL_RGBA16F, GL_RGB16F, GL_RGB8};
        glGenFramebuffers(1, &Framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
        glGenTextures(5, Colours);
        for (int i = 0; i < 5; ++i) {
            glBindTexture(GL_TEXTURE_2D, Colours[i]);
            // Immutable storage with a single mip level, so the texture is complete without
            // setting filters.
            glTexStorage2D(GL_TEXTURE_2D, 1, formats[i], kWidth, kHeight);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + GLenum(i), GL_TEXTURE_2D, Colours[i], 0);
        }
        glGenRenderbuffers(1, &Depth);
        glBindRenderbuffer(GL_RENDERBUFFER, Depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kWidth, kHeight);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, Depth);
        // Construction leaves the default framebuffer bound.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~TRawTargets() {
        glDeleteFramebuffers(1, &Framebuffer);
        glDeleteTextures(5, Colours);
        glDeleteRenderbuffers(1, &Depth);
    }
    // All five attachments are enabled as draw buffers, so a program with five outputs writes each
    // one. The viewport is set to the targets' size.
    void Bind() const {
        glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
        const GLenum buffers[5] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                   GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4};
        glDrawBuffers(5, buffers);
        glViewport(0, 0, kWidth, kHeight);
    }
};

// The sky box is parented to the demonstration's viewport. In cube-map mode each of the six sides
// gets a 256 x 256 opaque solid colour: 0x203040 times (i + 1), e.g. 0x203040 for side 0 and
// 0x406080 for side 1, with alpha ORed in.
TQuillonSkyBox* AddSky(TPassBenchDemo& ADemo, TQuillonSkyBoxMode AMode) {
    auto* sky = new TQuillonSkyBox(ADemo.Form);
    sky->SetParent(ADemo.Form->QuillonViewport1);
    sky->SetMode(AMode);
    if (AMode == TQuillonSkyBoxMode::CubeMapSkyBox)
        for (int i = 0; i < 6; ++i) {
            TBitmap side(256, 256);
            side.Clear(0xFF000000u | uint32_t(0x203040 * (i + 1)));
            sky->SetTexture(i, side);
        }
    return sky;
}

void BM_SkyBox(benchmark::State& AState) {
    // The registered arguments 0, 1 and 2 are cast directly to the mode enum.
    const auto mode = static_cast<TQuillonSkyBoxMode>(AState.range(0));
    RunPassBenchmark(AState, [&](benchmark::State& AS) {
        // One demonstration has the sky added and the other does not. Both go to MeasurePassFrames
        // together with the hand-written draw.
        TPassBenchDemo with, without;
        TQuillonSkyBox* sky = AddSky(with, mode);
        // A frame is rendered first, so the material has been used and its block uploaded before
        // the hand-written draw copies it.
        with.Frame();
        TQuillonSkyBoxMaterial& material = *sky->GetMaterial()->GetSkyMaterial();
        // The cube-map mode uses the cube-map vertex program and every other mode the procedural
        // one. For the pixel program, cube map, blank and anything else pick the cube-map, blank
        // and procedural texts respectively.
        const std::string vs = mode == TQuillonSkyBoxMode::CubeMapSkyBox
                                   ? TQuillonSkyBoxMaterial::CubeMapVertexProgram()
                                   : TQuillonSkyBoxMaterial::ProceduralVertexProgram();
        const std::string ps = mode == TQuillonSkyBoxMode::CubeMapSkyBox ? TQuillonSkyBoxMaterial::CubeMapPixelProgram()
                               : mode == TQuillonSkyBoxMode::Blank       ? TQuillonSkyBoxMaterial::BlankPixelProgram()
                                                                   : TQuillonSkyBoxMaterial::ProceduralPixelProgram();
        const GLuint program = LinkEngineProgram(vs, ps);
        TRawCube cube;
        TRawTargets targets;
        GLuint block = 0;
        glGenBuffers(1, &block);
        TTexture* cubeMap = material.GetCubeMap();
        // The location is -1 when the linked program has no active _CubeMap uniform. In that case,
        // as with a null cube map, no texture is bound.
        const GLint sampler = glGetUniformLocation(program, "_CubeMap");
        const auto handWritten = [&] {
            // The block as the sky last uploaded it.
            const TSkyBoxShaderData& data = material.GetUploadedData();
            targets.Bind();
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
            glDisable(GL_BLEND);
            // From inside the box each pixel meets one face; the engine culls by its own winding.
            glDisable(GL_CULL_FACE);
            glDepthMask(GL_TRUE);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glClear(GL_DEPTH_BUFFER_BIT);
            glUseProgram(program);
            glBindBuffer(GL_UNIFORM_BUFFER, block);
            // The whole block is re-uploaded on every call, so the upload is part of the timed
            // hand-written work, just as it is for the sky.
            glBufferData(GL_UNIFORM_BUFFER, sizeof(data), &data, GL_STREAM_DRAW);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, block);
            if (cubeMap != nullptr && sampler >= 0) {
                glActiveTexture(GL_TEXTURE0);
                glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(cubeMap->GetHandle()));
                glUniform1i(sampler, 0);
            }
            glBindVertexArray(cube.VertexArray);
            // All 36 indices, i.e. all six faces. Culling is off, so whichever face covers a pixel
            // from inside is drawn.
            glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_INT, nullptr);
            glBindVertexArray(0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        };
        // The hand-written draw must cover the picture as the sky does, or the figures compare nothing.
        targets.Bind();
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        handWritten();
        uint8_t centre[4] = {};
        // Reads one RGBA8 pixel from the centre (320, 240) of attachment 0. An alpha of 0 there
        // means the draw covered nothing.
        glGetTextureSubImage(targets.Colours[0], 0, 320, 240, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4, centre);
        if (centre[3] == 0) throw std::runtime_error("the hand-written sky drew nothing");
        EndRawLoop();
        MeasurePassFrames(AS, with, without, handWritten);
        // The block and program are deleted after measuring. The cube and targets are freed when
        // the lambda's scope ends.
        glDeleteBuffers(1, &block);
        glDeleteProgram(program);
    });
}
// The three arguments run the benchmark once per sky mode.
BENCHMARK(BM_SkyBox)->Arg(0)->Arg(1)->Arg(2)->ArgName("mode")->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The fog's sky map redrawn (the eye moves every time) against six faces of 32 x 32 drawn by hand with the same
// pixel program.
void BM_FogSkyMapRefresh(benchmark::State& AState) {
    RunPassBenchmark(AState, [&](benchmark::State& AS) {
        TPassBenchDemo demo;
        TQuillonSkyBox* sky = AddSky(demo, TQuillonSkyBoxMode::ProceduralSkyBox);
        demo.Frame();
        TQuillonContext& context = demo.Context();
        // The vertex program builds one oversized triangle from gl_VertexID: vertices 0, 1 and 2
        // get c = (-1,-1), (3,-1) and (-1,3), which cover the whole square. Each direction d is
        // u_Face applied to (c, 1), and the eye-space vertex lies 251 units from the eye along d.
        const std::string vs =
            GlslLines({"#version 430", "", "", "uniform mat3 u_Face;", "out vec3 v_TexCoord0;", "out vec4 v_Position;",
                       "out vec4 v_EyeVertPos;", "out vec3 v_Normal;"}) +
            TQuillonSkyBoxMaterial::BlockText() +
            GlslLines({"void main(){",
                       "  vec2 c = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> "
                       "1) * 4 - 1));",
                       "  vec3 d = normalize(u_Face * vec3(c, 1.0));",
                       "  v_EyeVertPos = vec4(_EyePos.xyz + d * 251.0, 1.0);", "  v_TexCoord0 = d;",
                       "  v_Position = vec4(c, 0.0, 1.0);", "  v_Normal = -d;", "  gl_Position = v_Position;", "}"});
        const GLuint program = LinkEngineProgram(vs, TQuillonSkyBoxMaterial::ProceduralPixelProgram());
        GLuint texture = 0, framebuffer = 0, block = 0, vertexArray = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
        // One 32 x 32 half-float cube map with a single level. Each face is drawn in turn below.
        glTexStorage2D(GL_TEXTURE_CUBE_MAP, 1, GL_RGBA16F, 32, 32);
        glGenFramebuffers(1, &framebuffer);
        glGenBuffers(1, &block);
        glGenVertexArrays(1, &vertexArray);
        // Column-major 3x3 matrices in the order +X, -X, +Y, -Y, +Z, -Z. For +X, c.x maps to
        // (0,0,-1), c.y to (0,-1,0) and the third column (1,0,0) is the face centre, so c = (0,0)
        // looks along +X.
        static constexpr float kFaces[6][9] = {{0, 0, -1, 0, -1, 0, 1, 0, 0}, {0, 0, 1, 0, -1, 0, -1, 0, 0},
                                               {1, 0, 0, 0, 0, 1, 0, 1, 0},   {1, 0, 0, 0, 0, -1, 0, -1, 0},
                                               {1, 0, 0, 0, -1, 0, 0, 0, 1},  {-1, 0, 0, 0, -1, 0, 0, 0, -1}};
        // The block starts from the sky's configuration, then several fields are overwritten with
        // fixed values and the resolution is set to 640 x 480.
        TSkyBoxShaderData data = SkyBoxUploadValues(sky->GetConfiguration());
        data.Settings = {0, 0, 0, 0};
        data.SunAngularDiameterDegrees = 0;
        data.CrescentMoon = 0;
        data.FogMode = 0;
        data.Resolution = {640, 480, 0, 0};
        // The eye's x moves by one each iteration. Both sides redraw from a changed eye, so
        // neither can reuse an unchanged result.
        float x = 0;
        const auto handWritten = [&] {
            // This is the same eye position that refresh passes to the sky: (x, 0, -10).
            data.EyePos = {x, 0, -10, 1};
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
            glViewport(0, 0, 32, 32);
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_CULL_FACE);
            glUseProgram(program);
            glBindBuffer(GL_UNIFORM_BUFFER, block);
            glBufferData(GL_UNIFORM_BUFFER, sizeof(data), &data, GL_STREAM_DRAW);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, block);
            glBindVertexArray(vertexArray);
            // The uniform lookup happens on every call and is counted in the hand-written time.
            const GLint face = glGetUniformLocation(program, "u_Face");
            const GLenum buffer = GL_COLOR_ATTACHMENT0;
            for (int i = 0; i < 6; ++i) {
                // Each face is attached in turn as attachment 0 of one framebuffer. The target
                // order matches kFaces, so face i gets matrix i.
                glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                       GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(i), texture, 0);
                glDrawBuffers(1, &buffer);
                glUniformMatrix3fv(face, 1, GL_FALSE, kFaces[i]);
                // Three vertices with an empty vertex array: the positions come only from
                // gl_VertexID.
                glDrawArrays(GL_TRIANGLES, 0, 3);
            }
            glBindVertexArray(0);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            EndRawLoop();
        };
        // The engine's refresh followed by a GPU wait, so its time includes the GPU work.
        const auto refresh = [&] {
            sky->UpdateFogSkyMap(context, {x, 0, -10}, 640, 480);
            WaitForGPU();
        };
        // Both programs are linked before the timing starts.
        refresh();
        handWritten();
        double engine = 0, hand = 0;
        for (auto _ : AS) {
            x += 1;
            engine += SecondsOf(refresh);
            hand += SecondsOf(handWritten);
        }
        // Totals become per-iteration averages in milliseconds. The ratio is 0 when the
        // hand-written total is 0, to avoid a division by zero.
        const double n = double(AS.iterations());
        AS.counters["engine_ms"] = engine / n * 1000;
        AS.counters["hand_written_ms"] = hand / n * 1000;
        AS.counters["ratio_to_hand_written"] = hand > 0 ? engine / hand : 0;
        glDeleteTextures(1, &texture);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteBuffers(1, &block);
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteProgram(program);
    });
}
BENCHMARK(BM_FogSkyMapRefresh)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
