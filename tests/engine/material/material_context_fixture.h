// Materials applied on a real engine context: all OpenGL classes registered, one 8 x 8 context rendering into its
// texture, and a quad drawn with the default vertex layout's position, normal and texture coordinate.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/context/context_gles.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "engine/material/material_default.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "support/context_picture.h"
#include "support/error_text.h"
#include "support/gl_test.h"
#include "support/texture_context.h"

struct TTestVertex {
    float X, Y, Z;
    float NX, NY, NZ;
    float U, V;
};

class MaterialContextTest : public GLTest {
protected:
    static constexpr int kSize = 8;

    void SetUp() override {
        GLTest::SetUp();
        Log = std::make_unique<TLogCapture>();
        RegisterAllOpenGLClasses();
        Target = MakeRenderTarget(kSize);
        Context = MakeTextureContext(Target.get());
        ASSERT_NE(Context, nullptr);
        // Clip space is world space: the quad below covers the whole target.
        Context->SetCameraMatrix(TMatrix3D::Identity);
        Context->SetProjectionMatrix(TMatrix3D::Identity);
        TQuillonContext::HasAnyErrors();
    }

    void TearDown() override {
        if (Context && Context->GetBeginSceneCount() > 0) Context->EndSceneRendering();
        EXPECT_FALSE(TQuillonContext::HasAnyErrors()) << "a GL error was left behind";
        Sources.clear();
        Context.reset();
        Target.reset();
        TQuillonContext::ClearProgramCache();
        UnregisterAllOpenGLClasses();
        Log.reset();
    }

    template <typename TSource>
    TSource* MakeSource() {
        TSource* source = CreateComponent<TSource>(nullptr);
        Sources.emplace_back(source);
        return source;
    }

    // Gives the source's "Texture0" one white texel, read with nearest filtering: linear filtering would blend the
    // clamped edge's border colour into a one-texel image.
    static void UseWhiteTexel(TQuillonDefaultMaterialSource* ASource) {
        TBitmap image(1, 1);
        image.Clear(0xFFFFFFFF);
        ASource->SetTexture(&image);
        ASource->GetBitmaps()->GetItem(0)->SetTextureMinMagFilter(TTextureFilter::Nearest, TTextureFilter::Nearest);
        ASource->AssignBitmapsToMaterial();
    }

    // A white point light far in front of the quad (towards -z), no ambient part, no falloff.
    static TQuillonShaderLight FrontLight() {
        TQuillonShaderLight light;
        light.LightType = 1;
        light.Position = {0, 0, -100000, 1};
        light.Diffuse = {1, 1, 1, 1};
        light.Ambient = {0, 0, 0, 1};
        light.ConstantAttenuation = 1;
        light.Intensity = 1;
        light.Enabled = 1;
        return light;
    }

    // A full-target quad facing -z; texture coordinate (0, 0) at the picture's top left.
    static constexpr TTestVertex kQuad[] = {
        {-1, 1, 0, 0, 0, -1, 0, 0}, {1, 1, 0, 0, 0, -1, 1, 0}, {1, -1, 0, 0, 0, -1, 1, 1}, {-1, -1, 0, 0, 0, -1, 0, 1}};
    static constexpr uint32_t kIndices[] = {0, 1, 2, 0, 2, 3};
    static constexpr TVertexDeclaration kLayout[] = {
        {TVertexFormat::Vertex, 0, 12}, {TVertexFormat::Normal, 12, 12}, {TVertexFormat::TexCoord0, 24, 8}};

    void DrawQuad(TMaterial* AMaterial) {
        Context->ApplyMaterial(AMaterial);
        Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, kQuad, kIndices, kLayout, sizeof(TTestVertex),
                                      4, 4, 6);
    }

    // One frame: clear, draw, read back (top row first).
    std::vector<TAlphaColor> Frame(TMaterial* AMaterial, TAlphaColor AClear = 0xFF000000) {
        std::vector<TAlphaColor> pixels(kSize * kSize, 0);
        if (!Context->BeginSceneRendering()) return pixels;
        Context->Clear({TClearTarget::Color, TClearTarget::Depth}, AClear, 1.0f, 0);
        Context->SetContextState(TContextState::csZTestOff);
        DrawQuad(AMaterial);
        Context->CopyToBits(pixels.data(), kSize * 4, TRect{0, 0, kSize, kSize});
        Context->EndSceneRendering();
        return pixels;
    }

    static TAlphaColor At(const std::vector<TAlphaColor>& APicture, int AX, int AY) {
        return PixelAt(APicture, kSize, AX, AY);
    }

    std::unique_ptr<TLogCapture> Log;
    std::unique_ptr<TQuillonTexture> Target;
    std::unique_ptr<TQuillonContextOpenGLES> Context;
    std::vector<std::unique_ptr<TQuillonDefaultMaterialSource>> Sources;
};
