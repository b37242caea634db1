// Fuzz target: the stored-form reader on the engine's scene and material source classes. Links may name what sits
// beside the tree: a material source, a 3D control, a plain component, a render pass and a material behaviour. A tree
// that reads must store and read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "engine/material/material_stored.h"
#include "engine/scene/duplicator.h"
#include "framework/application.h"
#include "framework/filer.h"
#include "fuzz/scene_forms.h"
#include "tests/support/memory_buffer.h"
#include "tests/support/memory_texture_bitmap.h"

namespace {

// Built once: reading runs on the UI thread, where a plane hands its grid to its buffer at once.
struct TSetup {
    TSetup() {
        Application().Initialize();
        RegisterSceneClasses();
        RegisterMaterialClasses();
        AddLinkTargets(Scene);
    }
    TMemoryBufferClassScope Buffers;
    // The material sources' images upload nothing.
    TMemoryTextureBitmapClassScope Images;
    TComponent Scene{nullptr};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static TSetup setup;
    // Owned by the scene, so that links to the components beside the tree resolve through the owner chain.
    std::unique_ptr<TComponent> into(new TComponent(&setup.Scene));
    TMemoryStream stream(std::vector<uint8_t>(AData, AData + ASize));
    TComponent* root = nullptr;
    try {
        root = TReader(stream).ReadRootComponent(into.get());
    } catch (const EFilerError&) {
        return 0;
    }
    TMemoryStream again;
    std::unique_ptr<TComponent> copy(new TComponent(&setup.Scene));
    try {
        TWriter(again).WriteRootComponent(*root);
        again.SetPosition(0);
        TReader(again).ReadRootComponent(copy.get());
    } catch (const EFilerError& e) {
        std::fprintf(stderr, "a tree that was read does not read back: %s\n", e.what());
        __builtin_trap();
    }
    return 0;
}
