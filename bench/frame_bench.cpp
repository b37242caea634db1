// One frame of the demonstration, headless at 640 x 480 with read-back: the viewport's frame (forward renderer: the
// five-target G-buffer, the translucent stage, the composition, one FXAA pass, the copy into the frame bitmap) against
// two hand-written frames of the same pipeline measured in the same run: the same targets and clears, a composition
// reading its inputs with texelFetch, one FXAA pass with linear reads and a read-back into one reused buffer. They
// differ in the floor only. The same-programs reference draws the floor's geometry with the programs the generator
// wrote for the floor's material, fed with the block the engine filled for that draw and the same texture, so that
// "ratio_to_reference" measures the engine's own overhead. The small reference draws the least this pipeline needs:
// a textured Lambert program with one fixed light and no fog over as many pixels; "ratio_to_small_reference" is the
// engine's time over it. Each iteration times an engine frame, both references and a legacy renderer's frame back to
// back; after every iteration both references' pictures must hold the floor. The legacy renderer's frame is
// reported beside them as "legacy_ratio_to_reference".
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/form2.h"
#include "bench/bench_support.h"
#include "bench/engine_attributes.h"
#include "engine/context/context.h"
#include "engine/context/opengl_registration.h"
#include "engine/material/material_lambert.h"
#include "engine/rendering/controller_passes_fxaa.h"
#include "engine/scene/plane.h"
#include "engine/viewport/viewport.h"
#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/gl/gl_context.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

GLuint Link(const std::string& AVertex, const std::string& APixel, bool AEngineAttributes = false) {
    const GLuint program = glCreateProgram();
    const GLuint vs = BenchCompileShader(GL_VERTEX_SHADER, AVertex),
                 ps = BenchCompileShader(GL_FRAGMENT_SHADER, APixel);
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    if (AEngineAttributes)
        for (GLuint location = 0; location < std::size(kAttributeNames); ++location)
            glBindAttribLocation(program, location, kAttributeNames[location]);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(ps);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) throw std::runtime_error("a reference program does not link");
    return program;
}

GLuint Texture(GLenum AInternal, GLenum AFormat, GLenum AType, GLenum AFilter) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(AInternal), kWidth, kHeight, 0, AFormat, AType, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(AFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(AFilter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

const char* kFullScreenVertex = R"(#version 430
out vec2 uv;
void main() {
  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  uv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
})";

const char* kGeometryVertex = R"(#version 430
layout(location = 0) in vec3 a_Position;
out vec3 v_World;
out vec2 v_UV;
void main() {
  v_World = vec3(a_Position.x * 50.0, 0.0, a_Position.y * 50.0);
  v_UV = a_Position.xy * 0.5 + 0.5;
  gl_Position = vec4(a_Position, 1.0);
})";

const char* kGeometryPixel = R"(#version 430
uniform sampler2D u_Texture;
uniform vec3 u_Light;
uniform vec3 u_Eye;
uniform vec4 u_Fog;  // start, end, enabled
in vec3 v_World;
in vec2 v_UV;
layout(location = 0) out vec4 o_Albedo;
layout(location = 1) out vec4 o_Alpha;
layout(location = 2) out vec4 o_Position;
layout(location = 3) out vec4 o_Normal;
layout(location = 4) out vec4 o_Emissive;
void main() {
  vec3 n = vec3(0.0, -1.0, 0.0);
  vec3 l = normalize(u_Light - v_World);
  vec4 base = texture(u_Texture, v_UV * 8.0);
  vec3 color = base.rgb * max(dot(n, l), 0.0) + base.rgb * 0.2;
  float d = distance(v_World, u_Eye);
  float f = u_Fog.z > 0.5 ? clamp((u_Fog.y - d) / (u_Fog.y - u_Fog.x), 0.0, 1.0) : 1.0;
  o_Albedo = vec4(mix(vec3(0.0), color, f), 1.0);
  o_Alpha = vec4(1.0);
  o_Position = vec4(v_World, 1.0);
  o_Normal = vec4(n, 0.0);
  o_Emissive = vec4(0.0);
})";

const char* kCompositePixel = R"(#version 430
layout(binding = 0) uniform sampler2D u_Albedo;
layout(binding = 1) uniform sampler2D u_Translucent;
layout(binding = 2) uniform sampler2D u_Alpha;
layout(location = 0) out vec4 o_Color;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 accum = texelFetch(u_Translucent, p, 0);
  vec3 color = texelFetch(u_Albedo, p, 0).rgb;
  if (accum.a > 0.00000001) {
    float a = texelFetch(u_Alpha, p, 0).r;
    vec3 t = accum.rgb / accum.a;
    vec3 i = vec3(dot(t, vec3(0.2125, 0.7154, 0.0721)));
    color = color * (1.0 - a) + mix(i, t, 1.5) * a;
  }
  o_Color = vec4(color, 1.0);
})";

// The floor as the engine draws it: the generated programs of its material, its geometry and model matrix, its
// texture, and the block the engine filled for its draw.
struct TFloorSource {
    std::string Vertex, Pixel;
    // The floor's GPU buffers (the static plane keeps no copy in memory), their layout and index type.
    GLuint Vertices = 0, Indices = 0;
    TVertexFormats Format;
    TIndexFormat IndexFormat = TIndexFormat::UInt32;
    TFaceOrientation Faces = TFaceOrientation::TwoFace;
    TMatrix3D Model = TMatrix3D::Identity;
    GLuint Texture = 0;
    const TQuillonShaderData* Block = nullptr;
};

// The hand-written pipeline, on the same shared GL context as the engine.
struct TReference {
    GLuint Albedo, Alpha, Position, Normals, Emissive, Translucent, Output, Smoothed, Floor;
    GLuint Depth = 0, GBuffer = 0, TranslucentBuffer = 0, CompositeBuffer = 0, FXAABuffer = 0, Empty = 0, Quad = 0;
    GLuint Geometry, Composite, FXAA;
    std::vector<uint8_t> Pixels = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
    float Coverage = 1;  // share of the rows the floor covers, from the bottom
    // The same-programs floor; without a source the small program draws a quad over Coverage.
    const TFloorSource* Source = nullptr;
    GLuint FloorVertices = 0, FloorIndices = 0, FloorArray = 0, FloorBlock = 0;
    GLsizei FloorIndexCount = 0;
    GLenum FloorIndexType = GL_UNSIGNED_INT;
    GLint SmallTexture = -1, SmallLight = -1, SmallEye = -1, SmallFog = -1;

    explicit TReference(const TFloorSource* ASource = nullptr) : Source(ASource) {
        Albedo = Texture(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_NEAREST);
        Alpha = Texture(GL_R16F, GL_RED, GL_HALF_FLOAT, GL_NEAREST);
        Position = Texture(GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT, GL_NEAREST);
        Normals = Texture(GL_RGB16F, GL_BGR, GL_HALF_FLOAT, GL_NEAREST);
        Emissive = Texture(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, GL_NEAREST);
        Translucent = Texture(GL_RGBA16F, GL_BGRA, GL_HALF_FLOAT, GL_NEAREST);
        Output = Texture(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_LINEAR);
        Smoothed = Texture(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, GL_LINEAR);
        glGenTextures(1, &Floor);
        glBindTexture(GL_TEXTURE_2D, Floor);
        std::vector<uint32_t> planks(256 * 256);
        for (size_t i = 0; i < planks.size(); ++i) planks[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_BGRA, GL_UNSIGNED_BYTE, planks.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

        glGenRenderbuffers(1, &Depth);
        glBindRenderbuffer(GL_RENDERBUFFER, Depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
        auto buffer = [&](std::initializer_list<GLuint> ATextures, bool ADepth) {
            GLuint fbo = 0;
            glGenFramebuffers(1, &fbo);
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            GLenum attachment = GL_COLOR_ATTACHMENT0;
            std::vector<GLenum> draw;
            for (GLuint texture : ATextures) {
                glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, 0);
                draw.push_back(attachment++);
            }
            if (ADepth) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, Depth);
            glDrawBuffers(GLsizei(draw.size()), draw.data());
            return fbo;
        };
        GBuffer = buffer({Albedo, Alpha, Position, Normals, Emissive}, true);
        TranslucentBuffer = buffer({Translucent, Alpha, Position, Normals, Emissive}, true);
        CompositeBuffer = buffer({Output}, false);
        FXAABuffer = buffer({Smoothed}, false);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);

        Composite = Link(kFullScreenVertex, kCompositePixel);
        // The engine's FXAA fragment program, fed by the full-screen triangle's coordinates.
        std::string fxaa = TFXAAMaterial::FragmentProgram();
        fxaa.replace(fxaa.find("in vec4 TEX0;"), 13, "in vec2 uv; vec4 TEX0 = vec4(0.0);");
        fxaa.replace(fxaa.find("fxaa(_Input, TEX0.xy)"), 21, "fxaa(_Input, uv)");
        FXAA = Link(kFullScreenVertex, fxaa);
        glProgramUniform1i(FXAA, glGetUniformLocation(FXAA, "_Input"), 0);
        glGenVertexArrays(1, &Empty);
        glGenBuffers(1, &Quad);
        if (Source != nullptr)
            PrepareGeneratedFloor();
        else
            PrepareSmallFloor();
    }

    // Programs, buffers and the sampler unit are set once, as a hand-written program does.
    void PrepareGeneratedFloor() {
        Geometry = Link(Source->Vertex, Source->Pixel, true);
        glProgramUniform1i(Geometry, glGetUniformLocation(Geometry, "_Texture0"), 0);
        // Copies of the floor's buffers, so that nothing of the engine's is drawn from.
        auto copy = [](GLuint ASource, GLenum ATarget, GLuint& ACopy) {
            GLint64 size = 0;
            glGetNamedBufferParameteri64v(ASource, GL_BUFFER_SIZE, &size);
            glGenBuffers(1, &ACopy);
            glBindBuffer(ATarget, ACopy);
            glBufferData(ATarget, GLsizeiptr(size), nullptr, GL_STATIC_DRAW);
            glCopyNamedBufferSubData(ASource, ACopy, 0, 0, GLsizeiptr(size));
            return size;
        };
        glGenVertexArrays(1, &FloorArray);
        glBindVertexArray(FloorArray);
        copy(Source->Vertices, GL_ARRAY_BUFFER, FloorVertices);
        const TVertexBuffer layout(Source->Format, 1);
        for (const TVertexDeclaration& element : layout.GetDeclarations()) {
            const TAttribute attribute = AttributeOf(element.Element);
            glVertexAttribPointer(attribute.Location, attribute.Components, attribute.Type, attribute.Normalized,
                                  layout.GetVertexSize(), reinterpret_cast<const void*>(intptr_t(element.Offset)));
            glEnableVertexAttribArray(attribute.Location);
        }
        const bool shorts = Source->IndexFormat == TIndexFormat::UInt16;
        FloorIndexCount = GLsizei(copy(Source->Indices, GL_ELEMENT_ARRAY_BUFFER, FloorIndices) / (shorts ? 2 : 4));
        FloorIndexType = shorts ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glGenBuffers(1, &FloorBlock);
        glBindBuffer(GL_UNIFORM_BUFFER, FloorBlock);
        glBufferData(GL_UNIFORM_BUFFER, sizeof(TQuillonShaderData), nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
    }

    void PrepareSmallFloor() {
        Geometry = Link(kGeometryVertex, kGeometryPixel);
        SmallTexture = glGetUniformLocation(Geometry, "u_Texture");
        SmallLight = glGetUniformLocation(Geometry, "u_Light");
        SmallEye = glGetUniformLocation(Geometry, "u_Eye");
        SmallFog = glGetUniformLocation(Geometry, "u_Fog");
        glProgramUniform1i(Geometry, SmallTexture, 0);
    }

    void SetCoverage(float ACoverage) {
        Coverage = ACoverage;
        const float top = -1 + 2 * Coverage;
        const float quad[] = {-1, top, 0.5f, 1, top, 0.5f, -1, -1, 0.5f, 1, -1, 0.5f};
        glBindBuffer(GL_ARRAY_BUFFER, Quad);
        glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    // Share of the read-back rows, from the bottom, that hold anything but the cleared background.
    float DrawnCoverage() const {
        int rows = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; x += 4) {
                const uint8_t* p = &Pixels[(size_t(y) * kWidth + size_t(x)) * 4];
                if (p[0] != 0 || p[1] != 0 || p[2] != 0) {
                    rows = y + 1;
                    break;
                }
            }
        return float(rows) / float(kHeight);
    }

    void DrawGeneratedFloor() {
        // The plane holds a face each way; the culling picks the one the engine shows.
        if (Source->Faces != TFaceOrientation::TwoFace) {
            glFrontFace(GL_CW);
            glCullFace(Source->Faces == TFaceOrientation::FrontFace ? GL_BACK : GL_FRONT);
            glEnable(GL_CULL_FACE);
        }
        glUseProgram(Geometry);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, Source->Texture);
        // The block as the engine filled it for the floor's draw, uploaded once a frame.
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, FloorBlock);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(TQuillonShaderData), Source->Block);
        // One copy of the floor: its model matrix is the attribute's current value, not an instance array.
        for (GLuint row = 0; row < 4; ++row)
            glVertexAttrib4fv(kModelMatrixLocation + row, &Source->Model.m11 + 4 * row);
        glBindVertexArray(FloorArray);
        glDrawElements(GL_TRIANGLES, FloorIndexCount, FloorIndexType, nullptr);
        glDisable(GL_CULL_FACE);
    }

    void DrawSmallFloor() {
        glUseProgram(Geometry);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, Floor);
        glUniform3f(SmallLight, 0, -20, -40);
        glUniform3f(SmallEye, 0, -30, -60);
        glUniform4f(SmallFog, 5, 200, 0, 0);
        glBindVertexArray(Empty);
        glBindBuffer(GL_ARRAY_BUFFER, Quad);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glEnableVertexAttribArray(0);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    void Frame() {
        const GLfloat black[4] = {0, 0, 0, 1}, zero[4] = {0, 0, 0, 0};
        const GLfloat depth = 1;
        glViewport(0, 0, kWidth, kHeight);
        // The engine shares the context: whatever of its state this frame relies on is set here, before the clears
        // (the depth clear honours the depth write mask the engine's last draw left behind).
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glBindFramebuffer(GL_FRAMEBUFFER, GBuffer);
        glClearBufferfv(GL_COLOR, 0, black);
        glClearBufferfv(GL_COLOR, 1, black);
        for (int i = 2; i < 5; ++i) glClearBufferfv(GL_COLOR, i, zero);
        glClearBufferfv(GL_DEPTH, 0, &depth);
        if (Source != nullptr)
            DrawGeneratedFloor();
        else
            DrawSmallFloor();

        // The translucent stage: its targets cleared, nothing translucent in the scene.
        glBindFramebuffer(GL_FRAMEBUFFER, TranslucentBuffer);
        glClearBufferfv(GL_COLOR, 0, zero);
        glClearBufferfv(GL_COLOR, 1, zero);

        glDisable(GL_DEPTH_TEST);
        glBindVertexArray(Empty);
        glBindFramebuffer(GL_FRAMEBUFFER, CompositeBuffer);
        glUseProgram(Composite);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, Albedo);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, Translucent);
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, Alpha);
        glDrawArrays(GL_TRIANGLES, 0, 3);

        glBindFramebuffer(GL_FRAMEBUFFER, FXAABuffer);
        glUseProgram(FXAA);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, Output);
        glDrawArrays(GL_TRIANGLES, 0, 3);

        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, Pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindVertexArray(0);
        glUseProgram(0);
    }
};

// The demonstration's form, its frames driven one at a time.
struct TDemo {
    TForm2* Form = nullptr;

    explicit TDemo(TRendererType AType) {
        Application();
        Form = CreateComponent<TForm2>(nullptr);
        TQuillonViewport& viewport = *Form->QuillonViewport1;
        viewport.SetUseFixedFrameRate(false);
        viewport.SetRendererType(AType);
        viewport.ForceUpdateEffects();
    }
    ~TDemo() { delete Form; }
    void Frame() { Form->QuillonViewport1->FixedFrameTick(nullptr); }

    // Share of the picture's rows, from the bottom, that hold anything but the background.
    float Coverage() const {
        TBitmap& bitmap = *Form->QuillonViewport1->GetBitmap();
        TBitmapData data;
        bitmap.Map(TMapAccess::Read, data);
        const TAlphaColor background = data.GetPixel(0, 0);
        int top = bitmap.GetHeight();
        for (int y = 0; y < bitmap.GetHeight() && top == bitmap.GetHeight(); ++y)
            for (int x = 0; x < bitmap.GetWidth(); x += 4)
                if (data.GetPixel(x, y) != background) {
                    top = y;
                    break;
                }
        bitmap.Unmap(data);
        return 1.0f - float(top) / float(bitmap.GetHeight());
    }
};

// The floor of the forward demonstration as its last frame drew it.
TFloorSource FloorOf(TForm2& AForm) {
    auto* material = dynamic_cast<TQuillonDefaultMaterial*>(AForm.QuillonLambertMaterialSource1->Material());
    TQuillonPlane& plane = *AForm.QuillonPlane1;
    TMeshDef* def = plane.GetMeshDef();
    TMeshBufferObject* buffers = def != nullptr ? def->GetBufferObject() : nullptr;
    if (material == nullptr || buffers == nullptr || buffers->FindBuffer(TMeshBufferComponent::All) == nullptr ||
        buffers->FindBuffer(TMeshBufferComponent::Indices) == nullptr)
        throw std::runtime_error("the floor has no material or no buffers on the GPU");
    TFloorSource floor;
    floor.Vertex = material->GetVSShaderSource().CodeAsText();
    floor.Pixel = material->GetFSShaderSource().CodeAsText();
    floor.Vertices = buffers->FindBuffer(TMeshBufferComponent::All)->GetHandle();
    floor.Indices = buffers->FindBuffer(TMeshBufferComponent::Indices)->GetHandle();
    floor.Format = def->GetVertexFormat();
    floor.IndexFormat = def->GetIndexFormat();
    floor.Faces = def->GetFaceOrientation();
    floor.Model = plane.GetMeshMatrix() * plane.GetAbsoluteMatrix();
    floor.Texture = material->FindTexturePoolEntryByName("Texture0")->GetTexture()->GetHandle();
    floor.Block = &material->GetShaderData();
    return floor;
}

void MeasureFrames(benchmark::State& AState) {
    TDemo forward(TRendererType::ForwardRenderer);
    TDemo legacy(TRendererType::LegacyRenderer);
    for (int i = 0; i < 3; ++i) {
        forward.Frame();
        legacy.Frame();
    }
    const TFloorSource floor = FloorOf(*forward.Form);
    TReference same(&floor), small;
    const float coverage = forward.Coverage();
    small.SetCoverage(coverage);
    // A reference that draws less than the engine would make any ratio meaningless. The engine's frame in between
    // leaves its own state behind, so this is checked after every frame, not only the first; the same-programs
    // reference draws from the block of the engine frame just before it, so it must show what that frame showed.
    auto showsFloor = [&](const TReference& AReference, float AExpected) {
        if (std::abs(AReference.DrawnCoverage() - AExpected) <= 0.01f) return true;
        AState.SkipWithError("a hand-written frame does not show the floor");
        return false;
    };
    double engine = 0, manual = 0, least = 0, old = 0;
    for (auto _ : AState) {
        engine += SecondsOf([&] { forward.Frame(); });
        manual += SecondsOf([&] { same.Frame(); });
        least += SecondsOf([&] { small.Frame(); });
        // The references changed GL state behind the engine's record of it.
        TGLSharedContext::ForeignStateChanged();
        const float shown = forward.Coverage();
        old += SecondsOf([&] { legacy.Frame(); });
        if (!showsFloor(same, shown) || !showsFloor(small, small.Coverage)) return;
    }
    const double n = double(AState.iterations());
    AState.counters["engine_ms"] = engine / n * 1000;
    AState.counters["reference_ms"] = manual / n * 1000;
    AState.counters["small_reference_ms"] = least / n * 1000;
    AState.counters["legacy_ms"] = old / n * 1000;
    AState.counters["ratio_to_reference"] = engine / manual;
    AState.counters["ratio_to_small_reference"] = engine / least;
    AState.counters["legacy_ratio_to_reference"] = old / manual;
    AState.counters["floor_coverage"] = coverage;
}

void BM_DemonstrationFrame(benchmark::State& AState) {
    TGLSharedContext::InitHeadless().MakeCurrent();
    RegisterAllOpenGLClasses();
    MeasureFrames(AState);
    TQuillonContext::ClearProgramCache();
    UnregisterAllOpenGLClasses();
}
BENCHMARK(BM_DemonstrationFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
