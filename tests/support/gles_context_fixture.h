// An engine context of the OpenGL classes rendering into a small texture, with the helpers the context tests draw
// and read back with: each test starts registered with no GL error pending, and must leave none behind.
#pragma once

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_gles.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "framework/context_shader.h"
#include "framework/log.h"
#include "support/context_picture.h"
#include "support/gl_test.h"
#include "support/texture_context.h"

// The render target is kSize by kSize pixels; Picture reads back all 64 of them, and At finds
// pixel (3, 2) at index 2 * 8 + 3 = 19.
inline constexpr int kSize = 8;
// BeginAndClear fills the target with this colour, so any pixel still holding it was not drawn.
inline constexpr TAlphaColor kClearColor = 0xFF102030;

inline constexpr const char* kPlainVertex = R"(#version 430
in vec3 a_Position;
void main() { gl_Position = vec4(a_Position, 1.0); }
)";
inline constexpr const char* kPlainPixel = R"(#version 430
uniform vec4 _Color;
out vec4 o;
void main() { o = _Color; }
)";
inline constexpr const char* kColorVertex = R"(#version 430
in vec3 a_Position;
in vec4 a_Color;
out vec4 v_Color;
void main() { v_Color = a_Color; gl_Position = vec4(a_Position, 1.0); }
)";
inline constexpr const char* kColorPixel = R"(#version 430
in vec4 v_Color;
out vec4 o;
void main() { o = v_Color; }
)";
inline constexpr const char* kInstancedVertex = R"(#version 430
in vec3 a_Position;
in mat4 a_ModelMatrix;
void main() { gl_Position = a_ModelMatrix * vec4(a_Position, 1.0); }
)";
// Three floats of position at offset 0: a 12-byte vertex, the stride DrawQuad16 passes.
inline const std::array<TVertexDeclaration, 1> kPositionOnly{{{TVertexFormat::Vertex, 0, 12}}};
// Position first, then a four-byte colour right after it at offset 12, so each vertex of this
// layout takes 16 bytes.
inline const std::array<TVertexDeclaration, 2> kPositionAndColor{
    {{TVertexFormat::Vertex, 0, 12}, {TVertexFormat::Color0, 12, 4}}};

// A quad over x0..x1, y0..y1 in clip space (y up, as the frame buffer stores it).
inline std::vector<float> Quad(float x0, float y0, float x1, float y1) {
    // Corners run counter-clockwise from (x0, y0); kQuadIndices16 splits them into the triangles
    // 0-1-2 and 0-2-3.
    return {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0};
}
inline const std::vector<uint16_t> kQuadIndices16{0, 1, 2, 0, 2, 3};

// Whether GL has any of the first sixteen vertex attributes enabled.
inline bool AnyAttributeEnabled() {
    // Asks GL itself rather than the engine's state cache, so it sees what a draw really left
    // enabled.
    for (GLuint location = 0; location < 16; ++location) {
        GLint enabled = 0;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        if (enabled != 0) return true;
    }
    return false;
}
class GLESContext : public GLTest {
protected:
    // The context must be current and the state cache reset before the classes are registered; the
    // texture is made first because the context renders into it.
    void SetUp() override {
        GLTest::SetUp();
        Log = std::make_unique<TLogCapture>();
        RegisterAllOpenGLClasses();
        Texture = MakeTexture();
        Context = MakeContext(Texture.get());
        TQuillonContext::ResetDrawCallDiagnostics();
        // Its answer is dropped: only errors raised during the test should reach TearDown's check.
        TQuillonContext::HasAnyErrors();
    }
    void TearDown() override {
        // An open scene is ended before the error check, so errors from ending it are counted too.
        if (Context && Context->GetBeginSceneCount() > 0) Context->EndSceneRendering();
        EXPECT_FALSE(TQuillonContext::HasAnyErrors()) << "a GL error was left behind";
        // The context goes before the texture it renders into, and the programs go before the
        // program cache is emptied.
        Context.reset();
        Texture.reset();
        Shaders.clear();
        TQuillonContext::ClearProgramCache();
        // Depth writes, depth test and blending go back to GL's defaults so the next test starts
        // from them.
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        UnregisterAllOpenGLClasses();
        Log.reset();
    }

    static std::unique_ptr<TQuillonTexture> MakeTexture() { return MakeRenderTarget(kSize); }

    // The caller must keep ATexture alive for as long as the context.
    static std::unique_ptr<TQuillonContextOpenGLES> MakeContext(TTexture* ATexture) {
        return MakeTextureContext(ATexture);
    }

    // Compiles and activates a program; APixel declares "Color" (one vec4) when it uses it.
    void UseProgram(const char* AVertex, const char* APixel, std::vector<TContextShaderVariable> AVariables = {}) {
        // The shaders are kept in Shaders so they outlive this call; Vertex and Pixel remember
        // them for Reselect.
        auto vs = std::make_unique<TContextShader>(
            "vs", TContextShaderKind::VertexShader,
            std::vector{TContextShaderSource::Create(TContextShaderArch::GLSL, AVertex)});
        auto ps = std::make_unique<TContextShader>(
            "ps", TContextShaderKind::PixelShader,
            std::vector{TContextShaderSource::Create(TContextShaderArch::GLSL, APixel, std::move(AVariables))});
        Context->SetShaders(vs.get(), nullptr, nullptr, nullptr, ps.get());
        ASSERT_NE(TQuillonContext::GetCurrentProgram(), nullptr);
        Vertex = vs.get();
        Pixel = ps.get();
        Shaders.push_back(std::move(vs));
        Shaders.push_back(std::move(ps));
    }
    // Selects the test's program again, after another program or a scene's end left it.
    void Reselect() { Context->SetShaders(Vertex, nullptr, nullptr, nullptr, Pixel); }

    // Every fragment of this program takes AColor.
    void UsePlainProgram(TAlphaColor AColor) {
        UseProgram(kPlainVertex, kPlainPixel,
                   {TContextShaderVariable::Create("Color", TContextShaderVariableKind::Vector, 0, 1)});
        Context->SetShaderVariable("Color", AColor);
    }

    void BeginAndClear() {
        ASSERT_TRUE(Context->BeginSceneRendering());
        Context->Clear({TClearTarget::Color, TClearTarget::Depth}, kClearColor, 1.0f, 0);
    }

    // Four vertices of 12 bytes each, laid out as kPositionOnly describes.
    void DrawQuad16(const std::vector<float>& AVertices) {
        Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, AVertices.data(), kQuadIndices16.data(),
                                      kPositionOnly, 12, 4, 2, 6);
    }

    // The picture, top row first, one TAlphaColor per pixel.
    std::vector<TAlphaColor> Picture() { return PictureOf(*Context, kSize, kSize); }
    static TAlphaColor At(const std::vector<TAlphaColor>& APicture, int AX, int AY) {
        return PixelAt(APicture, kSize, AX, AY);
    }

    // Each test gets its own log capture, made before anything registers and dropped last.
    std::unique_ptr<TLogCapture> Log;
    std::unique_ptr<TQuillonTexture> Texture;
    std::unique_ptr<TQuillonContextOpenGLES> Context;
    // Owns every shader UseProgram made, so the raw pointers below stay valid until TearDown.
    std::vector<std::unique_ptr<TContextShader>> Shaders;
    TContextShader* Vertex = nullptr;
    TContextShader* Pixel = nullptr;
};
