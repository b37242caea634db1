// Models of the common formats drawn through the engine: the file's axes come out where a viewer at the file's +Z
// expects them, faces point the right way, and the texture shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "assimp_fixture.h"
#include "engine/context/context_gles.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "engine/material/material_stored.h"
#include "engine/scene/mesh.h"
#include "engine/scene/model.h"
#include "framework/control3d.h"
#include "framework/log.h"
#include "lib/formats/model_def.h"
#include "support/box_scene_files.h"
#include "support/context_picture.h"
#include "support/gl_test.h"
#include "support/texture_context.h"

namespace {

using namespace box_scene;

class AssimpDraw : public AssimpFiles {
protected:
    static constexpr int kSize = 64;
    static constexpr TAlphaColor kClear = 0xFF000000;

    static void SetUpTestSuite() { TGLSharedContext::InitHeadless().MakeCurrent(); }

    void SetUp() override {
        AssimpFiles::SetUp();
        TGLSharedContext::InitHeadless().MakeCurrent();
        TGLSharedContext::ForeignStateChanged();
        Log = std::make_unique<TLogCapture>();
        RegisterAllOpenGLClasses();
        RegisterMaterialClasses();
        Target = MakeRenderTarget(kSize);
        Context = MakeTextureContext(Target.get());
        ASSERT_NE(Context, nullptr);
    }
    void TearDown() override {
        if (Context && Context->GetBeginSceneCount() > 0) Context->EndSceneRendering();
        Context.reset();
        Target.reset();
        TQuillonContext::ClearProgramCache();
        UnregisterAllOpenGLClasses();
        Log.reset();
        AssimpFiles::TearDown();
    }

    // The model of AFile, loaded by the model control, seen by a camera 14 units along the file's +Z (the engine's -Z)
    // looking at the origin, lit from the camera.
    std::vector<TAlphaColor> Draw(const std::filesystem::path& AFile) {
        TComponent owner(nullptr);
        auto* model = new TQuillonModel(&owner);
        model->LoadFromFile(TQuillonLoadOptions::ForPath(AFile.string()));
        auto* target = new TDummy(&owner);
        auto* camera = new TCamera(&owner);
        camera->SetPosition({0, 0, -14});
        camera->SetTarget(target);
        Context->SetCameraMatrix(camera->GetCameraMatrix());
        Context->SetCameraAngleOfView(camera->GetAngleOfView());
        TQuillonShaderLight light;
        light.LightType = 1;
        light.Position = {0, 0, -14, 1};
        light.Diffuse = {1, 1, 1, 1};
        light.Ambient = {0, 0, 0, 1};
        light.ConstantAttenuation = 1;
        light.Intensity = 1;
        light.Enabled = 1;
        // The context keeps its lights from frame to frame, as a viewport does: each picture sets them afresh, or
        // every call would add one more light and draw brighter than the one before.
        Context->ClearLights();
        Context->AddLight(light);
        std::vector<TAlphaColor> picture(kSize * kSize, 0);
        if (!Context->BeginSceneRendering()) return picture;
        Context->Clear({TClearTarget::Color, TClearTarget::Depth}, kClear, 1.0f, 0);
        Context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
        // The engine's controls leave their children to the viewport's list: each mesh is drawn on its own.
        const std::function<void(TQuillonMesh*)> draw = [&](TQuillonMesh* AMesh) {
            AMesh->RenderInternal(*Context);
            for (TQuillonMesh* child : AMesh->GetMeshes()) draw(child);
        };
        draw(model);
        Context->CopyToBits(picture.data(), kSize * 4, TRect{0, 0, kSize, kSize});
        Context->EndSceneRendering();
        return picture;
    }

    std::unique_ptr<TLogCapture> Log;
    std::unique_ptr<TQuillonTexture> Target;
    std::unique_ptr<TQuillonContextOpenGLES> Context;
};

uint8_t Red(TAlphaColor AColor) {
    return (AColor >> 16) & 0xFF;
}
uint8_t Green(TAlphaColor AColor) {
    return (AColor >> 8) & 0xFF;
}
uint8_t Blue(TAlphaColor AColor) {
    return AColor & 0xFF;
}

TEST_F(AssimpDraw, SeenFromTheFilesPlusZTheAxesPointRightUpAndTowardsTheViewerAndTheTextureShows) {
    struct TCase {
        const char* Name;
        std::filesystem::path (*Write)(const std::filesystem::path&);
    };
    for (const TCase& format : {TCase{"glTF", WriteGLTF}, TCase{"GLB", WriteGLB}, TCase{"OBJ", WriteOBJ}}) {
        SCOPED_TRACE(format.Name);
        const std::filesystem::path path = format.Write(Dir);
        const std::vector<TAlphaColor> picture = Draw(path);
        const auto at = [&](int AX, int AY) { return PixelAt(picture, kSize, AX, AY); };
        // The boxes 3 units out lie 14 units from the camera, with a 45 degree view: 3 / (14 tan 22.5) of the
        // half picture, 16.5 pixels, from its centre.
        const int centre = kSize / 2, out = 16;
        // +X right: the red box; nothing on the left.
        EXPECT_GT(Red(at(centre + out, centre)), 100) << std::hex << at(centre + out, centre);
        EXPECT_LT(Green(at(centre + out, centre)), 40);
        EXPECT_LT(Blue(at(centre + out, centre)), 40);
        EXPECT_EQ(at(centre - out, centre), kClear);
        // +Y up: the green box; nothing below.
        EXPECT_GT(Green(at(centre, centre - out)), 100) << std::hex << at(centre, centre - out);
        EXPECT_LT(Red(at(centre, centre - out)), 40);
        EXPECT_EQ(at(centre, centre + out), kClear);
        // +Z towards the viewer: the front box hides the grey one at the origin, its lit outer side showing the
        // texture's magenta.
        const TAlphaColor middle = at(centre, centre);
        EXPECT_GT(Red(middle), 120) << std::hex << middle;
        EXPECT_GT(Blue(middle), 120) << std::hex << middle;
        EXPECT_LT(Green(middle), 40) << std::hex << middle;
        // Around it, the grey box at the origin.
        const TAlphaColor grey = at(centre + 5, centre + 5);
        EXPECT_GT(Green(grey), 40) << std::hex << grey;
        EXPECT_NEAR(Red(grey), Green(grey), 8);
        EXPECT_NEAR(Blue(grey), Green(grey), 8);
    }
}

// Triangles of every mesh in the tree, each index checked against its own mesh's vertices.
int CountTriangles(const TTransformDef& ADef) {
    int triangles = 0;
    if (const auto* mesh = dynamic_cast<const TCustomMeshDef*>(&ADef); mesh && mesh->GetIndexSource()) {
        const TIndexBuffer& indices = *mesh->GetIndexSource();
        const int vertices = mesh->GetVertexSource() ? mesh->GetVertexSource()->GetLength() : 0;
        for (int i = 0; i < indices.GetLength(); ++i)
            EXPECT_LT(indices.GetIndices(i), uint32_t(vertices)) << ADef.GetId() << " index " << i;
        triangles += indices.GetLength() / 3;
    }
    for (int i = 0; i < ADef.GetChildCount(); ++i) triangles += CountTriangles(*ADef.GetChild(i));
    return triangles;
}

// Meshes in the tree that hold triangles.
int CountMeshes(const TTransformDef& ADef) {
    const auto* mesh = dynamic_cast<const TCustomMeshDef*>(&ADef);
    int meshes = mesh && mesh->GetIndexSource() && mesh->GetIndexSource()->GetLength() > 0 ? 1 : 0;
    for (int i = 0; i < ADef.GetChildCount(); ++i) meshes += CountMeshes(*ADef.GetChild(i));
    return meshes;
}

TEST_F(AssimpDraw, ASplitMeshKeepsEveryTriangleAndDrawsTheSamePicture) {
    // 1000 triangles: a 25 x 20 grid of quads facing the viewer, normals and texture coordinates in the file so that
    // nothing is computed per part.
    const std::filesystem::path path = Dir / "grid.obj";
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        for (int y = 0; y <= 20; ++y)
            for (int x = 0; x <= 25; ++x)
                std::fprintf(file, "v %g %g 0\nvt %g %g\nvn 0 0 1\n", -5 + 0.4 * x, -4 + 0.4 * y, x / 25.0, y / 20.0);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 25; ++x) {
                const int a = y * 26 + x + 1, b = a + 1, c = a + 26, d = c + 1;
                std::fprintf(file, "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, d,
                             d, d, a, a, a, d, d, d, c, c, c);
            }
        std::fclose(file);
    }
    struct TSplitting {
        ~TSplitting() { TQuillonLoader::SetMeshSplitting(false, 0); }
    } restore;
    std::vector<TAlphaColor> whole;
    for (const int max : {0, 3, 100}) {
        SCOPED_TRACE(max);
        TQuillonLoader::SetMeshSplitting(max > 0, max);
        const std::unique_ptr<TModelDef> model = TQuillonLoader::LoadUndefinedModelDefFromFile(path.string());
        EXPECT_EQ(CountTriangles(*model), 1000);
        // Otherwise the pictures below would compare the whole mesh with itself.
        if (max == 0)
            EXPECT_EQ(CountMeshes(*model), 1);
        else
            EXPECT_GT(CountMeshes(*model), 1);
        const std::vector<TAlphaColor> picture = Draw(path);
        if (max == 0) {
            whole = picture;
            EXPECT_NE(PixelAt(picture, kSize, kSize / 2, kSize / 2), kClear) << "the grid covers the middle";
        } else {
            int differ = 0, first = -1;
            for (size_t i = 0; i < picture.size(); ++i)
                if (picture[i] != whole[i] && differ++ == 0) first = int(i);
            EXPECT_EQ(differ, 0) << "first at " << first % kSize << "," << first / kSize << ": " << std::hex
                                 << picture[size_t(std::max(first, 0))] << " against "
                                 << whole[size_t(std::max(first, 0))];
        }
    }
}

}  // namespace
