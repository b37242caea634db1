// A scene for render-pass tests: a form with one viewport, rendering on request through the headless GL context,
// a camera at (0, 0, -10) looking at the origin along +Z (Y points down), and flat-coloured boxes. Pictures and
// pass textures are read back as floats.
#pragma once

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/opengl_registration.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh.h"
#include "engine/scene/model.h"
#include "engine/viewport/viewport.h"
#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/canvas.h"
#include "framework/control3d.h"
#include "framework/form.h"
#include "framework/gl/gl_context.h"
#include "lib/formats/mesh_def.h"

struct PassSceneTest : ::testing::Test {
    static constexpr int kWidth = 64, kHeight = 48;

    static void SetUpTestSuite() { TGLSharedContext::InitHeadless().MakeCurrent(); }
    void SetUp() override {
        RegisterAllOpenGLClasses();
        Application();
        form = std::make_unique<TForm>(nullptr);
        form->SetClientSize(kWidth, kHeight);
        viewport = new TQuillonViewport(form.get());
        viewport->SetUseFixedFrameRate(false);
        viewport->SetColor(0xFF000000);
        form->SetCanvas(&canvas);
        viewport->SetUsingDesignCamera(false);
        target = new TDummy(form.get());
        target->SetParent(viewport);
        camera = new TQuillonCamera(form.get());
        camera->SetParent(viewport);
        camera->SetPosition({0, 0, -10});
        camera->SetTarget(target);
        viewport->SetCamera(camera);
    }
    void TearDown() override {
        form.reset();
        UnregisterAllOpenGLClasses();
    }

    void Frame() { viewport->RenderManual(); }
    TQuillonContext* Context() const { return dynamic_cast<TQuillonContext*>(viewport->GetContext()); }

    // An axis-aligned box of ASize around ACentre in one flat colour (no lighting), a child of AParent (the
    // viewport by default).
    TQuillonMesh* AddBox(const TPoint3D& ACentre, const TPoint3D& ASize, TAlphaColor AColor,
                         TFmxObject* AParent = nullptr) {
        auto* box = new TQuillonMesh(form.get());
        box->SetParent(AParent != nullptr ? AParent : viewport);
        box->LoadFromDefinition(UnitBoxDef());
        box->SetPosition(ACentre);
        box->SetWidth(ASize.X);
        box->SetHeight(ASize.Y);
        box->SetDepth(ASize.Z);
        box->SetMaterialSource(new TQuillonColorMaterialSource(form.get(), AColor));
        return box;
    }

    // The main picture's pixel, 0xAARRGGBB.
    TAlphaColor Pixel(int AX, int AY) const {
        TBitmapData data;
        EXPECT_TRUE(viewport->GetBitmap()->Map(TMapAccess::Read, data));
        const TAlphaColor pixel = data.GetPixel(AX, AY);
        viewport->GetBitmap()->Unmap(data);
        return pixel;
    }

    // A texture's level 0 as RGBA floats, rows from the texture's first; AFace picks a cube-map face
    // (0..5: +X, -X, +Y, -Y, +Z, -Z in GL's order).
    static std::vector<float> ReadTexture(const TTexture* ATexture, int AFace = -1) {
        std::vector<float> texels;
        if (ATexture == nullptr || ATexture->GetHandle() == 0) return texels;
        const int w = ATexture->GetWidth(), h = ATexture->GetHeight();
        texels.resize(size_t(w) * size_t(h) * 4);
        const auto bytes = GLsizei(texels.size() * sizeof(float));
        glFinish();
        if (AFace < 0)
            glGetTextureImage(ATexture->GetHandle(), 0, GL_RGBA, GL_FLOAT, bytes, texels.data());
        else
            glGetTextureSubImage(ATexture->GetHandle(), 0, 0, 0, AFace, w, h, 1, GL_RGBA, GL_FLOAT, bytes,
                                 texels.data());
        return texels;
    }
    static const float* Texel(const std::vector<float>& ATexels, const TTexture* ATexture, int AX, int AY) {
        return &ATexels[(size_t(AY) * size_t(ATexture->GetWidth()) + size_t(AX)) * 4];
    }

    // A unit box around the origin: 24 corners (flat sides, normals outwards), 12 triangles.
    static TMeshDef* UnitBoxDef() {
        auto* def = new TMeshDef(nullptr);
        const float sides[6][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                                      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        TVertexBuffer vertices(StandardVertexFormat, 24);
        TIndexBuffer indices(36);
        int v = 0, i = 0;
        for (const auto& side : sides) {
            const int first = v;
            for (const auto& corner : corners) {
                TPoint3D p;
                float* c[3] = {&p.X, &p.Y, &p.Z};
                for (int k = 0; k < 3; ++k)
                    *c[k] = 0.5f * (side[0][k] + corner[0] * side[1][k] + corner[1] * side[2][k]);
                vertices.SetVertices(v, p);
                vertices.SetNormals(v, {side[0][0], side[0][1], side[0][2]});
                ++v;
            }
            // Clockwise seen from outside, the engine's front faces with Y pointing down.
            for (const int corner : {0, 2, 1, 0, 3, 2}) indices.SetIndices(i++, uint32_t(first + corner));
        }
        def->SetVertices(&vertices);
        def->SetIndices(&indices);
        return def;
    }

    TRecordingCanvas canvas;
    std::unique_ptr<TForm> form;
    TQuillonViewport* viewport = nullptr;
    TQuillonCamera* camera = nullptr;
    TDummy* target = nullptr;
};
