// Scene objects drawn through a real engine context: a small render-target texture, the OpenGL classes registered,
// and a material that paints every fragment one colour at the position its instance matrix gives.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/context/context_gles.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "framework/context_shader.h"
#include "framework/log.h"
#include "framework/material.h"
#include "support/context_picture.h"
#include "support/gl_test.h"
#include "support/texture_context.h"

// One colour; the vertex program places each instance by its per-instance model matrix (row vectors).
class TFlatMaterial : public TCustomMaterial {
public:
    TFlatMaterial() {
        FVertex = std::make_unique<TContextShader>(
            "flat.fvs", TContextShaderKind::VertexShader,
            std::vector{TContextShaderSource::Create(TContextShaderArch::GLSL, R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 12) in mat4 a_ModelMatrix;
void main() { gl_Position = a_ModelMatrix * vec4(a_Position, 1.0); }
)")});
        FPixel = std::make_unique<TContextShader>(
            "flat.fps", TContextShaderKind::PixelShader,
            std::vector{TContextShaderSource::Create(TContextShaderArch::GLSL, R"(#version 430
out vec4 o;
void main() { o = vec4(0.0, 1.0, 0.0, 1.0); }
)")});
        FVertexShader = FVertex.get();
        FPixelShader = FPixel.get();
    }

protected:
    // The engine context compiles the pair on first use.
    void DoApply(TContext3D& AContext) override {
        static_cast<TQuillonContext&>(AContext).SetShaders(FVertexShader, nullptr, nullptr, nullptr, FPixelShader);
    }

private:
    std::unique_ptr<TContextShader> FVertex, FPixel;
};

class TFlatMaterialSource : public TMaterialSource {
public:
    using TMaterialSource::TMaterialSource;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TFlatMaterial>(); }
};

class SceneGLTest : public GLTest {
protected:
    static constexpr int kSize = 16;
    static constexpr TAlphaColor kClear = 0xFF000000;
    static constexpr TAlphaColor kGreen = 0xFF00FF00;

    void SetUp() override {
        GLTest::SetUp();
        RegisterAllOpenGLClasses();
        Texture = MakeRenderTarget(kSize);
        Context = MakeTextureContext(Texture.get());
        ASSERT_NE(Context, nullptr);
    }
    void TearDown() override {
        Context.reset();
        Texture.reset();
        TQuillonContext::ClearProgramCache();
        UnregisterAllOpenGLClasses();
    }

    void BeginAndClear() {
        ASSERT_TRUE(Context->BeginSceneRendering());
        Context->Clear({TClearTarget::Color, TClearTarget::Depth}, kClear, 1.0f, 0);
    }
    // The picture, top row first.
    std::vector<TAlphaColor> Picture() { return PictureOf(*Context, kSize, kSize); }
    static TAlphaColor At(const std::vector<TAlphaColor>& APicture, int AX, int AY) {
        return PixelAt(APicture, kSize, AX, AY);
    }

    TLogCapture Log;
    std::unique_ptr<TQuillonTexture> Texture;
    std::unique_ptr<TQuillonContextOpenGLES> Context;
};
