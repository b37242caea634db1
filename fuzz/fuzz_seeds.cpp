// Writes seed files for the fuzz targets: files the library's own writers produce, in every layout they support and
// at sizes up to a few hundred KB, and a few shapes only other programs write.
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/material/material_lambert.h"
#include "engine/material/material_layered.h"
#include "engine/material/material_pbr.h"
#include "engine/material/material_pom.h"
#include "engine/material/material_stored.h"
#include "engine/material/material_vertexcolor.h"
#include "engine/scene/camera.h"
#include "engine/scene/duplicator.h"
#include "engine/scene/light.h"
#include "engine/scene/plane.h"
#include "engine/scene/skybox_config.h"
#include "framework/application.h"
#include "framework/stream.h"
#include "fuzz/scene_forms.h"
#include "lib/formats/q3d/q3d_exporter.h"
#include "lib/imaging/imaging.h"
#include "tests/support/box_scene_files.h"
#include "tests/support/memory_buffer.h"
#include "tests/support/memory_texture_bitmap.h"
#include "tests/support/model_tree.h"
#include "tests/support/stored_part.h"

namespace {

// A stored tree of three parts with every value away from its default, the root linking to its second child.
std::vector<uint8_t> StoredPartSeed() {
    RegisterStoredPart();
    TComponent owner(nullptr);
    auto* root = new TStoredPart(&owner);
    root->SetName("Root");
    root->Flag = false;
    root->Count = 7;
    root->Weight = 0.5f;
    root->Label = "label";
    root->Point = {1, 2, 3};
    root->Items = {1, 2};
    for (const char* name : {"A", "B"}) {
        auto* child = new TStoredPart(&owner);
        child->SetName(name);
        child->SetParent(root);
        root->Link = child;
    }
    TMemoryStream stream;
    TWriter(stream).WriteRootComponent(*root);
    return stream.GetData();
}

TImageData Pattern(int AWidth, int AHeight, TImageFormat AFormat) {
    TImageData image;
    CreateImageData(AWidth, AHeight, ifA8R8G8B8, image);
    for (size_t i = 0; i < image.Bits.size(); ++i) image.Bits[i] = uint8_t((i * 37) ^ (i >> 5));
    ChangeFormat(image, AFormat);
    return image;
}

// A full chain from AWidth x AHeight down to 1 x 1.
TDynImageDataArray Chain(int AWidth, int AHeight, TImageFormat AFormat) {
    TDynImageDataArray images;
    for (int w = AWidth, h = AHeight;; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
        images.push_back(Pattern(w, h, AFormat));
        if (w == 1 && h == 1) break;
    }
    return images;
}

void Write(const std::string& APath, const std::vector<uint8_t>& ABytes, uint8_t APrefix, bool AWithPrefix) {
    if (std::FILE* f = std::fopen(APath.c_str(), "wb")) {
        if (AWithPrefix) std::fputc(APrefix, f);
        std::fwrite(ABytes.data(), 1, ABytes.size(), f);
        std::fclose(f);
    }
}

std::vector<uint8_t> Save(const char* AExt, const TDynImageDataArray& AImages) {
    TMemoryStream stream;
    FindImageFileFormatByExt(AExt)->SaveToStream(stream, AImages);
    return stream.GetData();
}

// A cube map (AOption 18) or a volume (19) of AFaces faces or slices, each level as the options lay the list out.
std::vector<uint8_t> SaveLayout(int AOption, int ADepth, int ASize, TImageFormat AFormat) {
    PushOptions();
    SetOption(AOption, 1);
    SetOption(ImagingDDSSaveDepth, ADepth);
    const TDynImageDataArray chain = Chain(ASize, ASize, AFormat);
    SetOption(ImagingDDSSaveMipMapCount, int(chain.size()));
    TDynImageDataArray images;
    if (AOption == ImagingDDSSaveCubeMap) {
        for (int face = 0; face < ADepth; ++face) images.insert(images.end(), chain.begin(), chain.end());
    } else {
        for (size_t level = 0; level < chain.size(); ++level)
            for (int slice = 0; slice < std::max(1, ADepth >> level); ++slice) images.push_back(chain[level]);
    }
    std::vector<uint8_t> bytes = Save("dds", images);
    PopOptions();
    return bytes;
}

void Put32(std::vector<uint8_t>& ABytes, size_t AOffset, uint32_t AValue) {
    for (int b = 0; b < 4; ++b) ABytes[AOffset + b] = uint8_t(AValue >> (8 * b));
}

// The same file with the extended header naming ADxgi, as other programs write it.
std::vector<uint8_t> WithExtendedHeader(std::vector<uint8_t> ABytes, uint32_t ADxgi) {
    Put32(ABytes, 80, 0x4);
    Put32(ABytes, 84, 0x30315844);  // "DX10"
    std::vector<uint8_t> extension(20, 0);
    Put32(extension, 0, ADxgi);
    Put32(extension, 4, 3);   // a 2D texture
    Put32(extension, 12, 1);  // not an array
    ABytes.insert(ABytes.begin() + 128, extension.begin(), extension.end());
    return ABytes;
}

// The same file with its first image's size given as a pitch.
std::vector<uint8_t> WithPitch(std::vector<uint8_t> ABytes, uint32_t APitch) {
    Put32(ABytes, 8, ((ABytes[8] | ABytes[9] << 8 | ABytes[10] << 16 | ABytes[11] << 24) & ~0x80000u) | 0x8);
    Put32(ABytes, 20, APitch);
    return ABytes;
}

// A colour-mapped TGA of AWidth x AHeight with indices of AIndexBits and a map of ALength entries of AEntryBits
// that starts at index AFirst; rows bottom-up and right to left.
std::vector<uint8_t> MappedTarga(int AWidth, int AHeight, int AEntryBits, int AFirst, int ALength, int AIndexBits) {
    std::vector<uint8_t> bytes(18, 0);
    bytes[1] = 1, bytes[2] = 1;
    bytes[3] = uint8_t(AFirst), bytes[4] = uint8_t(AFirst >> 8), bytes[5] = uint8_t(ALength);
    bytes[6] = uint8_t(ALength >> 8), bytes[7] = uint8_t(AEntryBits);
    bytes[12] = uint8_t(AWidth), bytes[13] = uint8_t(AWidth >> 8), bytes[14] = uint8_t(AHeight);
    bytes[15] = uint8_t(AHeight >> 8), bytes[16] = uint8_t(AIndexBits), bytes[17] = 0x10;
    for (int i = 0; i < ALength * ((AEntryBits + 7) / 8); ++i) bytes.push_back(uint8_t(i * 13));
    for (int i = 0; i < AWidth * AHeight; ++i) {
        const int index = AFirst + (i / 3) % ALength;
        bytes.push_back(uint8_t(index));
        if (AIndexBits == 16) bytes.push_back(uint8_t(index >> 8));
    }
    return bytes;
}

std::vector<uint8_t> Stored(TComponent& AComponent) {
    TMemoryStream stream;
    TWriter(stream).WriteRootComponent(AComponent);
    return stream.GetData();
}

// Stored forms of each scene class with values away from their defaults, alone and as one tree with links.
void WriteSceneSeeds(const std::string& ADir) {
    Application().Initialize();
    RegisterSceneClasses();
    const TMemoryBufferClassScope buffers;
    TComponent scene(nullptr);
    AddLinkTargets(scene);
    auto* material = static_cast<TMaterialSource*>(scene.FindComponent("Material"));
    auto* pivot = static_cast<TDummy*>(scene.FindComponent("Pivot"));

    auto* plane = new TQuillonPlane(&scene);
    plane->SetName("Floor");
    plane->SetSubdivisionsWidth(3);
    plane->SetSubdivisionsHeight(2);
    plane->SetHitTest(true);
    plane->SetWrapMode(TMeshWrapMode::Stretch);
    plane->SetMaterialSource(material);
    plane->SetWidth(100);
    plane->SetHeight(50);
    plane->SetRotationAngle({270, 0, 0});
    for (const char* name : {"left", "right"}) {
        TQuillonMeshInstance* item = plane->AddInstanceItem(name);
        item->GetPosition().SetPoint({name[0] == 'l' ? -5.0f : 5.0f, 0, 1});
        item->GetScale().SetPoint({2, 2, 2});
    }

    auto* camera = new TQuillonCamera(&scene);
    camera->SetName("Eye");
    camera->SetFOV(60);
    camera->SetTarget(pivot);
    camera->SetPosition({0, -10, -20});

    auto* light = new TQuillonLight(&scene);
    light->SetName("Lamp");
    light->SetLightType(ltSpot);
    light->SetSpotCutOff(30);
    light->SetColor(0xFF8090A0);
    light->SetAmbient({0.1f, 0.2f, 0.3f, 1});
    light->SetIntensity(3);
    light->SetLinearAttenuation(0.5f);
    light->SetScattering(2, 0.5f);

    for (auto [name, component] :
         {std::pair<const char*, TComponent*>{"plane", plane}, {"camera", camera}, {"light", light}})
        Write(ADir + "/" + name + ".bin", Stored(*component), 0, false);

    // One tree: a mesh holding a transform, the plane, the camera and the light; the camera targets the transform.
    auto* body = new TQuillonMesh(&scene);
    body->SetName("Body");
    body->SetQualifiedName("body");
    body->SetFrustumCullingCheck(false);
    body->SetMaterialSource(material);
    auto* hand = new TQuillonTransform(&scene);
    hand->SetName("Hand");
    hand->SetCursor(3);
    hand->SetParent(body);
    hand->SetQualifiedName("hand");
    for (TControl3D* child : std::initializer_list<TControl3D*>{plane, camera, light}) child->SetParent(body);
    camera->SetTarget(hand);
    Write(ADir + "/tree.bin", Stored(*body), 0, false);
}

// Stored forms of material sources: a Lambert source with a texture image and shadows, a PBR source with passes, a
// behaviour and snippets, a layered source over a source it holds and one beside it, and a mesh holding the source
// it links to.
void WriteMaterialSeeds(const std::string& ADir) {
    RegisterSceneClasses();
    RegisterMaterialClasses();
    const TMemoryBufferClassScope buffers;
    const TMemoryTextureBitmapClassScope images;
    TComponent scene(nullptr);
    AddLinkTargets(scene);
    TComponent* pass = scene.FindComponent("Pass");
    auto* glow = static_cast<TIdleBehaviour*>(scene.FindComponent("Glow"));

    auto* lambert = CreateComponent<TQuillonLambertMaterialSource>(&scene);
    lambert->SetName("Skin");
    TBitmap image(8, 4);
    TBitmapData data;
    if (image.Map(TMapAccess::Write, data)) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) data.SetPixel(x, y, 0xFF000000u | uint32_t(x * 30) << 8 | uint32_t(y * 60));
        image.Unmap(data);
    }
    lambert->SetTexture(&image);
    lambert->SetTextureTiling(0, {2, 3});
    lambert->SetDiffuse(0xFFC08040);
    lambert->SetShininess(10);
    lambert->SetShadows(true);
    lambert->SetMainShadowMapPass(pass);
    Write(ADir + "/lambert.bin", Stored(*lambert), 0, false);

    auto* pbr = CreateComponent<TQuillonPBRMaterialSource>(&scene);
    pbr->SetName("Metal");
    pbr->SetMetallicBias(0.9f);
    pbr->SetDepthPass(pass);
    pbr->SetEnvironmentPass(pass);
    pbr->SetEnvironment(true);
    pbr->SetUsePBREmissiveTexture(true);
    pbr->SetDisplacementComponent(1, 0.2f);
    pbr->SetVertexShader({"void VertexShader(inout TLocals DATA){", "  DATA.Position.y += 0.5;", "}"});
    pbr->AttachMaterialBehaviour(glow);
    pbr->GetBitmaps()->SetDeclareAsArray(true);
    Write(ADir + "/pbr.bin", Stored(*pbr), 0, false);

    auto* layered = CreateComponent<TQuillonLayeredMaterialSource>(&scene);
    layered->SetName("Layers");
    auto* inner = CreateComponent<TQuillonVertexColorMaterialSource>(&scene);
    inner->SetName("Inner");
    inner->SetParent(layered);
    inner->SetUseSpecular(false);
    layered->AddLayer("inner", inner);
    layered->AddLayer("outer", static_cast<TMaterialSource*>(scene.FindComponent("Material")));
    Write(ADir + "/layered.bin", Stored(*layered), 0, false);

    auto* body = new TQuillonMesh(&scene);
    body->SetName("Body");
    auto* coat = CreateComponent<TQuillonPOMMaterialSource>(&scene);
    coat->SetName("Coat");
    coat->SetParent(body);
    coat->SetParallaxDiscardEdges(false);
    body->SetMaterialSource(coat);
    Write(ADir + "/mesh_with_source.bin", Stored(*body), 0, false);
}

}  // namespace

// Usage: fuzz_seeds DDS_DIR TGA_DIR CONVERT_DIR FILER_DIR SCENE_FILER_DIR
// Model files of every record kind in every form the exporter writes, a larger mesh zipped, and the material
// definitions alone as JSON text.
void WriteModelSeeds(const std::string& AQ3DDir, const std::string& AMaterialDir) {
    const auto model = EveryKindModelWithEveryMaterial();
    int n = 0;
    auto save = [&](const TModelDef& AModel, TQuillonQ3DFormat AFormat, TQuillonQ3DOptions AOptions) {
        TQuillonQ3DExporter exporter;
        exporter.SetFormat(AFormat);
        exporter.SetOptions(AOptions);
        TMemoryStream stream;
        exporter.SaveToStream(AModel, stream);
        Write(AQ3DDir + "/model" + std::to_string(n++) + ".q3d", stream.GetData(), 0, false);
    };
    for (TQuillonQ3DFormat format : {TQuillonQ3DFormat::BSONFormat, TQuillonQ3DFormat::JSONFormat})
        for (TQuillonQ3DOptions options : {TQuillonQ3DOptions(0), TQuillonQ3DOptions(Beautified),
                                           TQuillonQ3DOptions(Zipped), TQuillonQ3DOptions(Zipped | Beautified)})
            save(*model, format, options);
    // 20,000 triangles with 16-bit indices, so that counts and indices near their limits are a few mutations away.
    TModelDef grid;
    grid.SetId("Grid");
    auto* mesh = grid.AddNewChild<TMeshDef>(&grid);
    mesh->SetId("Surface");
    mesh->SetIndexFormat(TIndexFormat::UInt16);
    constexpr int side = 101;
    TVertexBuffer vertices(StandardVertexFormat, side * side);
    for (int i = 0; i < side * side; ++i) vertices.SetVertices(i, {float(i % side), 0, float(i / side)});
    std::vector<uint32_t> indices;
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const uint32_t a = uint32_t(y * side + x), b = a + 1, c = a + side, d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
    mesh->SetVertices(&vertices);
    mesh->CreateIndexSource(TIndexFormat::UInt16);
    mesh->AddIndices(std::span<const uint32_t>(indices), 0, int(indices.size()), 0);
    save(grid, TQuillonQ3DFormat::BSONFormat, Zipped);
    save(grid, TQuillonQ3DFormat::JSONFormat, Zipped);
    for (const auto& material : model->GetMaterials()) {
        const std::string text = JSONToText(material->ToJSON(), false);
        Write(AMaterialDir + "/" + material->GetId() + ".json", std::vector<uint8_t>(text.begin(), text.end()), 0,
              false);
    }
}

// The box scene of the common-format tests, each file whole in itself: OBJ text, glTF with its buffer and image as
// data URIs, GLB with both embedded, and a mesh drawn by several nodes.
void WriteCommonFormatSeeds(const std::string& AObjDir, const std::string& AGltfDir) {
    using namespace box_scene;
    const std::string obj = OBJText("boxes.mtl");
    Write(AObjDir + "/boxes.obj", std::vector<uint8_t>(obj.begin(), obj.end()), 0, false);
    const std::string polygons =
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nvt 0 0\nvn 0 0 1\nl 1 2\np 3\n"
        "g quad\ns 1\nf 1/1/1 2/1/1 3/1/1 4/1/1\nf -1 -2 -3\no other\nf 1//1 3//1 5//1\n";
    Write(AObjDir + "/shapes.obj", std::vector<uint8_t>(polygons.begin(), polygons.end()), 0, false);
    const std::vector<uint8_t> buffer = GeometryBuffer();
    const std::vector<uint8_t> png = TexturePNG();
    const std::string gltf = GLTFJson(DataURI(buffer), buffer.size(), 0, DataURI(png, "image/png"));
    Write(AGltfDir + "/boxes.gltf", std::vector<uint8_t>(gltf.begin(), gltf.end()), 0, false);
    Write(AGltfDir + "/boxes.glb", GLBBytes(), 0, false);
}

// Sky box settings as the writer gives them: the initial record, one with every field changed, and the same in
// compact form with values out of range and of other kinds mixed in.
void WriteSkyBoxSeeds(const std::string& ADir) {
    TSkyBoxShaderData data = TSkyBoxShaderData::Initial();
    const auto put = [&](const std::string& AName, const std::string& AText) {
        Write(ADir + "/" + AName, std::vector<uint8_t>(AText.begin(), AText.end()), 0, false);
    };
    put("initial.json", SkyBoxToJSON(data));
    data.Diffuse = {0.1f, 0.2f, 0.3f, 0.4f};
    data.CrescentMoon = -0.25f;
    data.CrescentOfs = {3.5f, -1e-20f};
    data.Primaries = {1e-9f, 6.8e-7f, 1};
    data.NumMolecules = 3.4028235e38f;
    data.Inclination = -0.49f;
    data.CloudIterations = 16;
    data.CloudAmplitude = -10;
    put("changed.json", SkyBoxToJSON(data));
    std::string compact = JSONToText(ParseJSONText(SkyBoxToJSON(data)), false);
    put("changed-compact.json", compact);
    compact.pop_back();
    put("mixed.json",
        compact + R"(,"Azimuth":2,"CloudIterations":1e9,"Luminance":"1","MieKCoefficient":[null,2,0.5]})");
}

int main(int argc, char** argv) {
    if (argc != 8 && argc != 10 && argc != 11) return 2;
    if (argc >= 10) WriteCommonFormatSeeds(argv[8], argv[9]);
    if (argc == 11) WriteSkyBoxSeeds(argv[10]);
    WriteModelSeeds(argv[6], argv[7]);
    const std::string dds = argv[1], tga = argv[2], convert = argv[3];
    Write(std::string(argv[4]) + "/tree.bin", StoredPartSeed(), 0, false);
    WriteSceneSeeds(argv[5]);
    WriteMaterialSeeds(argv[5]);
    int n = 0;
    auto seed = [&](const std::string& ADir, const char* AExt, const std::vector<uint8_t>& ABytes) {
        Write(ADir + "/seed" + std::to_string(n) + "." + AExt, ABytes, 0, false);
        Write(convert + "/" + AExt + std::to_string(n) + ".bin", ABytes, uint8_t(n * 7), true);
        ++n;
    };
    // Small chains of every format the writer takes, then larger layouts: long chains, a cube map, volumes, the
    // extended header and pitches, so that the fuzzer starts from files of every shape and of some size.
    for (TImageFormat format : FindImageFileFormatByExt("dds")->GetSupportedFormats())
        seed(dds, "dds", Save("dds", {Pattern(6, 5, format), Pattern(3, 2, format), Pattern(1, 1, format)}));
    for (TImageFormat format : {ifA8R8G8B8, ifR8G8B8, ifDXT1, ifDXT5, ifATI2N, ifA16B16G16R16F, ifGray8})
        seed(dds, "dds", Save("dds", Chain(128, 64, format)));
    seed(dds, "dds", Save("dds", Chain(384, 256, ifA8R8G8B8)));
    seed(dds, "dds", SaveLayout(ImagingDDSSaveCubeMap, 6, 4, ifR5G6B5));
    seed(dds, "dds", SaveLayout(ImagingDDSSaveVolume, 4, 4, ifR5G6B5));
    seed(dds, "dds", SaveLayout(ImagingDDSSaveCubeMap, 6, 32, ifA8R8G8B8));
    seed(dds, "dds", SaveLayout(ImagingDDSSaveCubeMap, 6, 64, ifDXT5));
    seed(dds, "dds", SaveLayout(ImagingDDSSaveVolume, 16, 16, ifGray8));
    seed(dds, "dds", SaveLayout(ImagingDDSSaveVolume, 8, 32, ifR5G6B5));
    seed(dds, "dds", WithExtendedHeader(Save("dds", Chain(64, 32, ifDXT5)), 77));
    seed(dds, "dds", WithExtendedHeader(Save("dds", Chain(64, 32, ifA8R8G8B8)), 28));
    seed(dds, "dds", WithPitch(Save("dds", Chain(63, 31, ifR8G8B8)), 63 * 3));
    seed(dds, "dds", WithPitch(Save("dds", Chain(64, 64, ifDXT1)), 16 * 8));
    for (int rle : {0, 1}) {
        SetOption(ImagingTargaRLE, rle);
        for (TImageFormat format : FindImageFileFormatByExt("tga")->GetSupportedFormats()) {
            TImageData image = Pattern(7, 3, format);
            if (format != ifIndex8) std::fill(image.Bits.begin(), image.Bits.begin() + image.Size / 2, 0x55);
            seed(tga, "tga", Save("tga", {image}));
            // Larger, with every origin the descriptor can give.
            TImageData large = Pattern(256, 128, format);
            if (format != ifIndex8) std::fill(large.Bits.begin(), large.Bits.begin() + large.Size / 3, 0x55);
            std::vector<uint8_t> bytes = Save("tga", {large});
            bytes[17] = uint8_t((bytes[17] & 0x0F) | (format == ifIndex8 ? 0x10 : rle ? 0x00 : 0x30));
            seed(tga, "tga", bytes);
        }
    }
    SetOption(ImagingTargaRLE, 0);
    seed(tga, "tga", MappedTarga(64, 32, 24, 0, 300, 16));
    seed(tga, "tga", MappedTarga(64, 32, 15, 16, 100, 8));
    seed(tga, "tga", MappedTarga(32, 16, 16, 1000, 50, 16));
    return 0;
}
