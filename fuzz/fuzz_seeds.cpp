// Writes seed files for the fuzz targets: files the library's own writers produce, in every layout they support.
#include <cstdio>
#include <string>

#include "engine/scene/camera.h"
#include "engine/scene/duplicator.h"
#include "engine/scene/light.h"
#include "engine/scene/plane.h"
#include "framework/application.h"
#include "framework/stream.h"
#include "fuzz/scene_forms.h"
#include "lib/imaging/imaging.h"
#include "tests/support/memory_buffer.h"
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

    for (auto [name, component] : {std::pair<const char*, TComponent*>{"plane", plane}, {"camera", camera},
                                   {"light", light}})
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

TImageData Pattern(int AWidth, int AHeight, TImageFormat AFormat) {
    TImageData image;
    CreateImageData(AWidth, AHeight, ifA8R8G8B8, image);
    for (size_t i = 0; i < image.Bits.size(); ++i) image.Bits[i] = uint8_t((i * 37) ^ (i >> 5));
    ChangeFormat(image, AFormat);
    return image;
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

}  // namespace

// Usage: fuzz_seeds DDS_DIR TGA_DIR CONVERT_DIR FILER_DIR SCENE_FILER_DIR
int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const std::string dds = argv[1], tga = argv[2], convert = argv[3];
    Write(std::string(argv[4]) + "/tree.bin", StoredPartSeed(), 0, false);
    WriteSceneSeeds(argv[5]);
    int n = 0;
    for (TImageFormat format : FindImageFileFormatByExt("dds")->GetSupportedFormats()) {
        const auto bytes = Save("dds", {Pattern(6, 5, format), Pattern(3, 2, format), Pattern(1, 1, format)});
        Write(dds + "/seed" + std::to_string(n) + ".dds", bytes, 0, false);
        Write(convert + "/dds" + std::to_string(n) + ".bin", bytes, uint8_t(n * 7), true);
        ++n;
    }
    for (int layout : {18, 19}) {  // a cube map and a volume
        PushOptions();
        SetOption(layout, 1);
        SetOption(ImagingDDSSaveDepth, layout == 18 ? 6 : 4);
        SetOption(ImagingDDSSaveMipMapCount, 2);
        TDynImageDataArray images;
        for (int i = 0; i < 12; ++i) images.push_back(Pattern(4, 4, ifR5G6B5));
        Write(dds + "/layout" + std::to_string(layout) + ".dds", Save("dds", images), 0, false);
        PopOptions();
    }
    for (int rle : {0, 1}) {
        SetOption(ImagingTargaRLE, rle);
        for (TImageFormat format : FindImageFileFormatByExt("tga")->GetSupportedFormats()) {
            TImageData image = Pattern(7, 3, format);
            if (format != ifIndex8) std::fill(image.Bits.begin(), image.Bits.begin() + image.Size / 2, 0x55);
            const auto bytes = Save("tga", {image});
            Write(tga + "/seed" + std::to_string(n) + ".tga", bytes, 0, false);
            Write(convert + "/tga" + std::to_string(n) + ".bin", bytes, uint8_t(n * 5), true);
            ++n;
        }
    }
    return 0;
}
