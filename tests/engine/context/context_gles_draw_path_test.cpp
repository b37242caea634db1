// The draw path through the state cache: a draw gives GL only what differs from the draw before, and every
// difference (layout, program, texture) still reaches GL.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/context/context_buffers.h"
#include "engine/context/context_gles.h"
#include "engine/context/context_shader.h"
#include "engine/context/context_texturing.h"
#include "framework/context_shader.h"
#include "support/gl_call_count.h"
#include "support/gles_context_fixture.h"

namespace {

constexpr const char* kTexturePixel = R"(#version 430
uniform sampler2D _Image;
out vec4 o;
void main() { o = texture(_Image, vec2(0.5)); }
)";

const std::vector<uint32_t> kIndices32{0, 1, 2, 0, 2, 3};

// Every call a draw may make besides the draw and the uploads themselves: queries, program, bindings, attributes.
struct TSetupCalls {
    TGLCallCount<epoxy_glGetError> GetError;
    TGLCallCount<epoxy_glIsProgram> IsProgram;
    TGLCallCount<epoxy_glUseProgram> UseProgram;
    TGLCallCount<epoxy_glBindBuffer> BindBuffer;
    TGLCallCount<epoxy_glBindBufferBase> BindBufferBase;
    TGLCallCount<epoxy_glBindVertexArray> BindVertexArray;
    TGLCallCount<epoxy_glVertexAttribPointer> Pointer;
    TGLCallCount<epoxy_glEnableVertexAttribArray> Enable;
    TGLCallCount<epoxy_glDisableVertexAttribArray> Disable;
    TGLCallCount<epoxy_glVertexAttribDivisor> Divisor;
    TGLCallCount<epoxy_glActiveTexture> ActiveTexture;
    TGLCallCount<epoxy_glBindTexture> BindTexture;

    int Total() const {
        return GetError.Calls() + IsProgram.Calls() + UseProgram.Calls() + BindBuffer.Calls() + BindBufferBase.Calls() +
               BindVertexArray.Calls() + Pointer.Calls() + Enable.Calls() + Disable.Calls() + Divisor.Calls() +
               ActiveTexture.Calls() + BindTexture.Calls();
    }
};

// A mesh of its own GPU buffers: the interleaved vertices and 32-bit indices of one quad.
template <class TVertex>
std::unique_ptr<TMeshBufferObject> MakeMesh(const std::vector<TVertex>& AVertices) {
    auto mesh = std::make_unique<TMeshBufferObject>();
    mesh->SetStaticBuffer(mesh.get());
    mesh->PushData(TMeshBufferComponent::All, AVertices.data(), AVertices.size() * sizeof(TVertex));
    mesh->PushData(TMeshBufferComponent::Indices, kIndices32.data(), kIndices32.size() * 4);
    return mesh;
}

struct TColorVertex {
    float X, Y, Z;
    uint8_t Color[4];
};

std::vector<TColorVertex> ColorQuad(uint8_t AR, uint8_t AG, uint8_t AB) {
    std::vector<TColorVertex> vertices;
    const std::vector<float> positions = Quad(-1, -1, 1, 1);
    for (size_t i = 0; i < positions.size(); i += 3)
        vertices.push_back({positions[i], positions[i + 1], positions[i + 2], {AR, AG, AB, 255}});
    return vertices;
}

std::unique_ptr<TQuillonTexture> SolidTexture(uint32_t ABGRA) {
    std::unique_ptr<TQuillonTexture> texture = TQuillonTexture::Create();
    texture->SetSize(1, 1);
    texture->InitializeTexture();
    texture->UpdateTexture(&ABGRA, 4);
    return texture;
}

}  // namespace

// Once the first draw has set GL up, drawing the same mesh with the same program again gives GL the draw and, for an
// instanced draw, the instance matrix upload, and nothing else: no query, no bind, no attribute call. The scene's end
// still leaves no program in use and no attribute enabled.
TEST_F(GLESContext, ARepeatedDrawOfOneMeshGivesGLTheDrawAlone) {
    struct TCase {
        const char* Name;
        bool Instanced;
    };
    for (const TCase& c : {TCase{"single", false}, TCase{"instanced", true}}) {
        SCOPED_TRACE(c.Name);
        BeginAndClear();
        if (c.Instanced)
            UseProgram(kInstancedVertex, kPlainPixel,
                       {TContextShaderVariable::Create("Color", TContextShaderVariableKind::Vector, 0, 1)});
        else
            UsePlainProgram(0xFF00FF00);
        Context->SetShaderVariable("Color", TAlphaColor(0xFF00FF00));
        const std::vector<float> positions = Quad(-1, -1, 1, 1);
        const std::unique_ptr<TMeshBufferObject> mesh = MakeMesh(positions);
        const auto draw = [&](int AIndex) {
            Reselect();
            if (c.Instanced) {
                TMatrix3D matrix = TMatrix3D::Identity;
                matrix.m43 = 0.01f * static_cast<float>(AIndex);  // a matrix of its own, as every mesh has
                Context->SetInstances(1, &matrix);
            }
            Context->SetCurrentCache(mesh.get());
            Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, nullptr, nullptr, kPositionOnly, 12, 4, 4,
                                          0);
        };
        draw(0);
        {
            TSetupCalls setup;
            TGLCallCount<epoxy_glBufferData> uploads;
            TGLCallCount<epoxy_glDrawElements> draws;
            TGLCallCount<epoxy_glDrawElementsInstanced> instancedDraws;
            for (int i = 1; i <= 3; ++i) draw(i);
            EXPECT_EQ(setup.Total(), 0);
            EXPECT_EQ(uploads.Calls(), c.Instanced ? 3 : 0);
            EXPECT_EQ(draws.Calls() + instancedDraws.Calls(), 3);
        }
        EXPECT_EQ(At(Picture(), 4, 4), 0xFF00FF00u);

        Context->EndSceneRendering();
        GLint program = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(program, 0);
        EXPECT_FALSE(AnyAttributeEnabled());
    }
}

// Each draw differs from the one before in one thing, and the picture shows that the difference reached GL.
TEST_F(GLESContext, EachChangeBetweenDrawsReachesGL) {
    BeginAndClear();
    UseProgram(kColorVertex, kColorPixel);
    TContextShader* const colorVertex = Vertex;
    TContextShader* const colorPixel = Pixel;
    UsePlainProgram(0xFFFF0000);
    TContextShader* const plainVertex = Vertex;
    TContextShader* const plainPixel = Pixel;
    UseProgram(kPlainVertex, kTexturePixel,
               {TContextShaderVariable::Create("Image", TContextShaderVariableKind::Texture, 0, 0)});
    TContextShader* const textureVertex = Vertex;
    TContextShader* const texturePixel = Pixel;

    const std::unique_ptr<TMeshBufferObject> green = MakeMesh(ColorQuad(0, 255, 0));
    const std::unique_ptr<TMeshBufferObject> positions = MakeMesh(Quad(-1, -1, 1, 1));
    const std::unique_ptr<TQuillonTexture> redTexture = SolidTexture(0xFFFF0000);
    const std::unique_ptr<TQuillonTexture> blueTexture = SolidTexture(0xFF0000FF);

    const auto colored = [&](TMeshBufferObject& AMesh) {
        Context->SetShaders(colorVertex, nullptr, nullptr, nullptr, colorPixel);
        Context->SetCurrentCache(&AMesh);
        Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, nullptr, nullptr, kPositionAndColor,
                                      sizeof(TColorVertex), 4, 4, 0);
    };
    const auto plain = [&] {
        Context->SetShaders(plainVertex, nullptr, nullptr, nullptr, plainPixel);
        Context->SetCurrentCache(positions.get());
        Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, nullptr, nullptr, kPositionOnly, 12, 4, 4, 0);
    };
    const auto textured = [&](TQuillonTexture& ATexture) {
        Context->SetShaders(textureVertex, nullptr, nullptr, nullptr, texturePixel);
        Context->SetShaderVariable("Image", &ATexture);
        Context->SetCurrentCache(positions.get());
        Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, nullptr, nullptr, kPositionOnly, 12, 4, 4, 0);
    };
    struct TStep {
        const char* Name;
        std::function<void()> Draw;
        TAlphaColor Expected;
    };
    const TStep steps[] = {
        {"position and colour", [&] { colored(*green); }, 0xFF00FF00},
        {"another program, another layout", plain, 0xFFFF0000},
        {"the first program and layout again", [&] { colored(*green); }, 0xFF00FF00},
        {"a texture", [&] { textured(*redTexture); }, 0xFFFF0000},
        {"another texture", [&] { textured(*blueTexture); }, 0xFF0000FF},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        Context->Clear({TClearTarget::Color}, kClearColor, 1.0f, 0);
        step.Draw();
        EXPECT_EQ(At(Picture(), 4, 4), step.Expected);
    }
}

// The API errors of the draws are asked for once, at the scene's end, which reports them rather than letting them
// pass for success.
TEST_F(GLESContext, AnAPIErrorDuringTheScenesDrawsRaisesAtItsEnd) {
    BeginAndClear();
    UsePlainProgram(0xFF00FF00);
    DrawQuad16(Quad(-1, -1, 1, 1));
    glEnable(0xFFFF);  // GL_INVALID_ENUM, as a failed draw would leave it
    DrawQuad16(Quad(-1, -1, 1, 1));
    try {
        Context->EndSceneRendering();
        ADD_FAILURE() << "no error raised";
    } catch (const EContext3DException& e) {
        EXPECT_NE(std::string(e.what()).find("cannot end rendering scene for TContextOpenGLLinux: 1280"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(Context->GetBeginSceneCount(), 0);
}
