// The common-format reader: the definition tree, geometry, materials and textures it builds from files the tests
// write, and the choice of reader by extension.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "assimp_fixture.h"
#include "framework/log.h"
#include "framework/stream.h"
#include "lib/formats/model_def.h"
#include "lib/formats/texture_asset.h"
#include "support/box_scene_files.h"

namespace {

using namespace box_scene;

// Every mesh definition below ADef that holds geometry, by its material's id.
void CollectParts(const TTransformDef& ADef, std::map<std::string, const TMeshDef*>& AParts) {
    for (int i = 0; i < ADef.GetChildCount(); ++i) {
        const auto* mesh = dynamic_cast<const TMeshDef*>(ADef.GetChild(i));
        if (mesh == nullptr) continue;
        if (mesh->GetVertexSource() != nullptr && mesh->GetVertexSource()->GetLength() > 0) {
            EXPECT_NE(mesh->GetMaterial(), nullptr) << mesh->GetId();
            if (mesh->GetMaterial() != nullptr) AParts[mesh->GetMaterial()->GetReferenceId()] = mesh;
        }
        CollectParts(*mesh, AParts);
    }
}

// The vertices of a part where the model puts them, with their normals and texture coordinates.
struct TPlaced {
    TPoint3D Position, Normal;
    TPointF UV;
};
std::vector<TPlaced> Placed(const TMeshDef& APart) {
    const TMatrix3D absolute = APart.GetAbsoluteTransformation();
    const TVertexBuffer& vertices = *APart.GetVertexSource();
    std::vector<TPlaced> placed;
    for (int v = 0; v < vertices.GetLength(); ++v)
        placed.push_back({vertices.GetVertices(v) * absolute, vertices.GetNormals(v), vertices.GetTexCoord0(v)});
    return placed;
}

TPoint3D Centre(const std::vector<TPlaced>& AVertices) {
    TPoint3D sum{0, 0, 0};
    for (const TPlaced& v : AVertices) sum = sum + v.Position;
    return sum * (1.0f / static_cast<float>(AVertices.size()));
}

struct TFormatCase {
    const char* Name;
    std::function<std::filesystem::path(const std::filesystem::path&)> Write;
};
const TFormatCase kFormats[] = {
    {"glTF with a buffer file", WriteGLTF}, {"GLB with an embedded PNG", WriteGLB}, {"OBJ with MTL and PNG", WriteOBJ}};

class AssimpReader : public AssimpFiles {};

TEST_F(AssimpReader, TheBoxesComeBackTurnedIntoYDownWithTheirMaterialsAndTexture) {
    for (const TFormatCase& format : kFormats) {
        SCOPED_TRACE(format.Name);
        const std::filesystem::path path = format.Write(Dir);
        TLogCapture log;
        TQuillonLoaderAssimp reader;
        const std::unique_ptr<TModelDef> model =
            reader.LoadModelDefFromFile(TQuillonLoadOptions::ForPath(path.string()));
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->FFileName, path.string());
        EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();

        // One node under the model holds the scene; a part per box, each with its own material.
        ASSERT_EQ(model->GetChildCount(), 1);
        std::map<std::string, const TMeshDef*> parts;
        CollectParts(*model, parts);
        ASSERT_EQ(parts.size(), 4u);
        const TPoint3D expected[] = {{0, 0, 0}, {kOffset, 0, 0}, {0, -kOffset, 0}, {0, 0, -kOffset}};
        for (int b = 0; b < 4; ++b) {
            SCOPED_TRACE(kBoxes[b].Material);
            ASSERT_TRUE(parts.count(kBoxes[b].Material));
            const TMeshDef& part = *parts[kBoxes[b].Material];
            // Shared corners of a side are one vertex: 4 a side, 2 triangles a side.
            EXPECT_EQ(part.GetVertexSource()->GetLength(), int(kBoxVertices));
            EXPECT_EQ(part.GetIndexSource()->GetLength(), int(kBoxTriangles * 3));
            EXPECT_EQ(part.ValidTriangleCount(), int(kBoxTriangles));
            const std::vector<TPlaced> vertices = Placed(part);
            const TPoint3D centre = Centre(vertices);
            EXPECT_NEAR(centre.X, expected[b].X, 1e-4f);
            EXPECT_NEAR(centre.Y, expected[b].Y, 1e-4f);
            EXPECT_NEAR(centre.Z, expected[b].Z, 1e-4f);
            float extent = 0;
            for (const TPlaced& v : vertices) extent = std::max(extent, std::abs(v.Position.X - centre.X));
            EXPECT_NEAR(extent, 0.5f * kBoxes[b].Scale, 1e-4f);
            // Normals point out of the box, turned with it.
            for (const TPlaced& v : vertices) {
                const TPoint3D out = v.Position - centre;
                EXPECT_GT(out.X * v.Normal.X + out.Y * v.Normal.Y + out.Z * v.Normal.Z, 0);
            }

            const TMaterialDef* material = model->GetMaterial(kBoxes[b].Material);
            ASSERT_NE(material, nullptr);
            EXPECT_NEAR(material->FDiffuse.R, kBoxes[b].R, 1e-4f);
            EXPECT_NEAR(material->FDiffuse.G, kBoxes[b].G, 1e-4f);
            EXPECT_NEAR(material->FDiffuse.B, kBoxes[b].B, 1e-4f);
            EXPECT_EQ(material->GetTexture(TColorChannelDef::Diffuse) != nullptr, b == 3);
        }

        // The front side of the front box faces the viewer at the file's +Z, our -Z; the image's top left is
        // UV (0, 0): the file's corner (-0.5, -0.5) of that side, whose V ran up, has V 1 now.
        const std::vector<TPlaced> front = Placed(*parts["Textured"]);
        int seen = 0;
        for (const TPlaced& v : front) {
            if (v.Normal.Z > -0.99f) continue;
            EXPECT_NEAR(v.Position.Z, -kOffset - 0.5f, 1e-4f);
            const bool left = v.Position.X<0, low = v.Position.Y> 0;  // the file's -Y is our +Y
            EXPECT_EQ(v.UV.X, left ? 0.0f : 1.0f);
            EXPECT_EQ(v.UV.Y, low ? 1.0f : 0.0f);
            ++seen;
        }
        EXPECT_EQ(seen, 4);

        // The texture's pixels, under an asset name that can stand beside a converted model.
        const TTextureDef* texture = model->GetMaterial("Textured")->GetTexture(TColorChannelDef::Diffuse);
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(texture->GetAsset(), nullptr);
        EXPECT_TRUE(texture->GetAsset()->GetName().ends_with(".png")) << texture->GetAsset()->GetName();
        EXPECT_EQ(texture->GetAsset()->GetName().find('/'), std::string::npos);
        const TBitmap* image = texture->GetAsset()->GetAssetBitmapInstance();
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->GetWidth(), 4);
        ASSERT_EQ(image->GetHeight(), 4);
        TAlphaColor pixel;
        std::memcpy(&pixel, image->GetPixels().data(), sizeof pixel);
        EXPECT_EQ(pixel, kTexture);
    }
}

TEST_F(AssimpReader, AStreamReadsLikeTheFileItCameFrom) {
    const std::filesystem::path path = WriteGLTF(Dir);
    TFileStream file(path.string(), TFileMode::fmOpenRead);
    TQuillonLoaderAssimp reader;
    const std::unique_ptr<TModelDef> model = reader.LoadModelDefFromStream(file, TQuillonLoadOptions::ForPath(path));
    std::map<std::string, const TMeshDef*> parts;
    CollectParts(*model, parts);
    EXPECT_EQ(parts.size(), 4u);
    EXPECT_NE(model->GetMaterial("Textured")->GetTexture(TColorChannelDef::Diffuse), nullptr);
}

TEST_F(AssimpReader, AMissingTextureOrBufferIsALogLineOrAnErrorNamingTheFile) {
    // Without its image the model loads untextured, with a line naming the texture.
    std::filesystem::path path = WriteOBJ(Dir);
    std::filesystem::remove(Dir / "front.png");
    {
        TLogCapture log;
        TQuillonLoaderAssimp reader;
        const std::unique_ptr<TModelDef> model = reader.LoadModelDefFromFile(TQuillonLoadOptions::ForPath(path));
        EXPECT_EQ(model->GetMaterial("Textured")->GetTexture(TColorChannelDef::Diffuse), nullptr);
        EXPECT_TRUE(log.Contains("texture \"front.png\" not found")) << (log.Lines().empty() ? "" : log.Lines()[0]);
    }
    // Without its geometry buffer a glTF is refused, naming the file.
    path = WriteGLTF(Dir);
    std::filesystem::remove(Dir / "boxes.bin");
    TQuillonLoaderAssimp reader;
    try {
        reader.LoadModelDefFromFile(TQuillonLoadOptions::ForPath(path));
        FAIL() << "loaded";
    } catch (const EQuillonLoaderException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("failed to load model \"" + path.string() + "\" - ", 0), 0u) << e.what();
    }
}

TEST_F(AssimpReader, ReferencedFilesAreReadOnlyFromTheModelsFolder) {
    // A buffer outside the model's folder is not opened, however the reference is spelled.
    const std::filesystem::path inner = Dir / "inner";
    std::filesystem::create_directories(inner);
    const std::vector<uint8_t> buffer = GeometryBuffer();
    WriteBytes(Dir / "boxes.bin", buffer.data(), buffer.size());
    for (const std::string& uri : {std::string("../boxes.bin"), (Dir / "boxes.bin").string()}) {
        SCOPED_TRACE(uri);
        WriteText(inner / "boxes.gltf", GLTFJson(uri, buffer.size(), 0, "front.png"));
        TQuillonLoaderAssimp reader;
        try {
            reader.LoadModelDefFromFile(TQuillonLoadOptions::ForPath(inner / "boxes.gltf"));
            FAIL() << "loaded";
        } catch (const EQuillonLoaderException& e) {
            EXPECT_NE(std::string(e.what()).find("boxes.bin\" not opened"), std::string::npos) << e.what();
        }
    }
    // A read-only model and its files load.
    const std::filesystem::path path = WriteOBJ(inner);
    for (const char* name : {"boxes.obj", "boxes.mtl", "front.png"})
        std::filesystem::permissions(inner / name, std::filesystem::perms::owner_read);
    TQuillonLoaderAssimp reader;
    std::map<std::string, const TMeshDef*> parts;
    CollectParts(*reader.LoadModelDefFromFile(TQuillonLoadOptions::ForPath(path)), parts);
    EXPECT_EQ(parts.size(), 4u);
}

TEST_F(AssimpReader, TheRegistryHandsTheSharedReaderEveryExtensionButOurOwn) {
    TQuillonLoader* gltf = TQuillonLoader::GetLoaderByExtension(".GlTf");
    ASSERT_NE(dynamic_cast<TQuillonLoaderAssimp*>(gltf), nullptr);
    for (const char* ext : {".obj", ".glb", ".fbx", ".dae", ".ply", ".stl", ".3ds"})
        EXPECT_EQ(TQuillonLoader::GetLoaderByExtension(ext), gltf) << ext;
    EXPECT_EQ(dynamic_cast<TQuillonLoaderAssimp*>(TQuillonLoader::GetLoaderByExtension(".q3d")), nullptr);
    // Registering again changes nothing.
    RegisterAssimpModelLoader();
    EXPECT_EQ(TQuillonLoader::GetLoaderByExtension(".obj"), gltf);
}

}  // namespace
