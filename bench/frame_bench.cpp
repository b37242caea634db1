// One frame of the demonstration, headless at 640 x 480 with read-back: the viewport's frame (forward renderer: the
// five-target G-buffer, the translucent stage, the composition, one FXAA pass, the copy into the frame bitmap) against
// a hand-written program of the same pipeline measured in the same run: the same targets and clears, a textured
// Lambert draw with fog covering as many pixels as the demonstration's plane does, a composition reading its inputs
// with texelFetch, one FXAA pass with linear reads and a read-back into one reused buffer. Each iteration times one
// engine frame and one hand-written frame back to back; "ratio_to_reference" divides the engine's time by the
// reference's. The legacy renderer's frame is reported beside it as "legacy_ratio_to_reference".
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/form2.h"
#include "bench/bench_support.h"
#include "engine/context/context.h"
#include "engine/context/opengl_registration.h"
#include "engine/rendering/controller_passes_fxaa.h"
#include "engine/viewport/viewport.h"
#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/gl/gl_context.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

GLuint Compile(GLenum AStage, const std::string& ASource) {
    const GLuint shader = glCreateShader(AStage);
    const char* text = ASource.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

GLuint Link(const std::string& AVertex, const std::string& APixel) {
    const GLuint program = glCreateProgram();
    const GLuint vs = Compile(GL_VERTEX_SHADER, AVertex), ps = Compile(GL_FRAGMENT_SHADER, APixel);
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(ps);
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

// The hand-written pipeline, on the same shared GL context as the engine.
struct TReference {
    GLuint Albedo, Alpha, Position, Normals, Emissive, Translucent, Output, Smoothed, Floor;
    GLuint Depth = 0, GBuffer = 0, TranslucentBuffer = 0, CompositeBuffer = 0, FXAABuffer = 0, Empty = 0, Quad = 0;
    GLuint Geometry, Composite, FXAA;
    std::vector<uint8_t> Pixels = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
    float Coverage = 1;  // share of the rows the floor covers, from the bottom

    TReference() {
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

        Geometry = Link(kGeometryVertex, kGeometryPixel);
        Composite = Link(kFullScreenVertex, kCompositePixel);
        // The engine's FXAA fragment program, fed by the full-screen triangle's coordinates.
        std::string fxaa = TFXAAMaterial::FragmentProgram();
        fxaa.replace(fxaa.find("in vec4 TEX0;"), 13, "in vec2 uv; vec4 TEX0 = vec4(0.0);");
        fxaa.replace(fxaa.find("fxaa(_Input, TEX0.xy)"), 21, "fxaa(_Input, uv)");
        FXAA = Link(kFullScreenVertex, fxaa);
        glGenVertexArrays(1, &Empty);
        glGenBuffers(1, &Quad);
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

    void Frame() {
        const GLfloat black[4] = {0, 0, 0, 1}, zero[4] = {0, 0, 0, 0};
        const GLfloat depth = 1;
        glViewport(0, 0, kWidth, kHeight);
        // The engine shares the context: whatever of its state this frame relies on is set here.
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glBindFramebuffer(GL_FRAMEBUFFER, GBuffer);
        glClearBufferfv(GL_COLOR, 0, black);
        glClearBufferfv(GL_COLOR, 1, black);
        for (int i = 2; i < 5; ++i) glClearBufferfv(GL_COLOR, i, zero);
        glClearBufferfv(GL_DEPTH, 0, &depth);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glUseProgram(Geometry);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, Floor);
        glUniform1i(glGetUniformLocation(Geometry, "u_Texture"), 0);
        glUniform3f(glGetUniformLocation(Geometry, "u_Light"), 0, -20, -40);
        glUniform3f(glGetUniformLocation(Geometry, "u_Eye"), 0, -30, -60);
        glUniform4f(glGetUniformLocation(Geometry, "u_Fog"), 5, 200, 0, 0);
        glBindVertexArray(Empty);
        glBindBuffer(GL_ARRAY_BUFFER, Quad);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glEnableVertexAttribArray(0);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisableVertexAttribArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);

        // The translucent stage: its targets cleared, nothing translucent in the scene.
        glBindFramebuffer(GL_FRAMEBUFFER, TranslucentBuffer);
        glClearBufferfv(GL_COLOR, 0, zero);
        glClearBufferfv(GL_COLOR, 1, zero);

        glDisable(GL_DEPTH_TEST);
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
        glUniform1i(glGetUniformLocation(FXAA, "_Input"), 0);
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

void MeasureFrames(benchmark::State& AState) {
    TDemo forward(TRendererType::ForwardRenderer);
    TDemo legacy(TRendererType::LegacyRenderer);
    TReference reference;
    for (int i = 0; i < 3; ++i) {
        forward.Frame();
        legacy.Frame();
    }
    reference.SetCoverage(forward.Coverage());
    reference.Frame();
    // A reference that draws less than the engine would make any ratio meaningless.
    if (std::abs(reference.DrawnCoverage() - reference.Coverage) > 0.01f) {
        AState.SkipWithError("the hand-written frame does not show the floor");
        return;
    }
    double engine = 0, manual = 0, old = 0;
    for (auto _ : AState) {
        engine += SecondsOf([&] { forward.Frame(); });
        manual += SecondsOf([&] { reference.Frame(); });
        old += SecondsOf([&] { legacy.Frame(); });
    }
    const double n = double(AState.iterations());
    AState.counters["engine_ms"] = engine / n * 1000;
    AState.counters["reference_ms"] = manual / n * 1000;
    AState.counters["legacy_ms"] = old / n * 1000;
    AState.counters["ratio_to_reference"] = engine / manual;
    AState.counters["legacy_ratio_to_reference"] = old / manual;
    AState.counters["floor_coverage"] = reference.Coverage;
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
