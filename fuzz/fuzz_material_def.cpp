// Fuzz target: material definitions as model files carry them (JSON text), read into a definition, turned into a
// material source by the factory and loaded into a default source, which then stores itself back into a definition.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/material/material.h"
#include "engine/material/material_default.h"
#include "engine/material/material_stored.h"
#include "framework/application.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/json.h"
#include "tests/support/memory_buffer.h"
#include "tests/support/memory_texture_bitmap.h"

namespace {

struct TSetup {
    TSetup() {
        Application().Initialize();
        RegisterMaterialClasses();
    }
    TMemoryBufferClassScope Buffers;
    // The sources' images upload nothing.
    TMemoryTextureBitmapClassScope Images;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static TSetup setup;
    TModelDef model;
    TMaterialDef* material = nullptr;
    try {
        const TJSONValue document = ParseJSONText(std::string_view(reinterpret_cast<const char*>(AData), ASize));
        auto read = std::make_unique<TMaterialDef>(&model);
        read->FromJSON(&model, document);
        material = model.AddMaterial(std::move(read));
    } catch (const Exception&) {
        return 0;
    }
    TComponent owner(nullptr);
    try {
        TQuillonMaterial::CreateMaterial(&owner, material);
        auto* source = new TQuillonDefaultMaterialSource(&owner);
        source->LoadFromDefinition(material);
        TMaterialDef stored(&model);
        source->StoreToDefinition(&stored);
        JSONToText(stored.ToJSON(), false);
    } catch (const Exception&) {
    }
    return 0;
}
