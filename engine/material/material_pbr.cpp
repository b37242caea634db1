/*
 * Derives the physically based model from the parallax-occlusion one. Initialization runs the POM
 * setup, then lowers the ambient, halves the displacement and turns on the four PBR texture
 * switches. Program builders get POM's defines plus PBR ones, with the texture defines in the
 * fragment program only. The source adds five pixel-shader pool entries after POM's height map and
 * maps the PBRMapSwitches table to and from the "PBR" extension of a definition.
 */
#include "engine/material/material_pbr.h"

#include "engine/material/material_default_definition.h"

void TQuillonPBRMaterial::DoInitialize() {
    TQuillonPOMMaterial::DoInitialize();
    // A dim grey ambient, 0.03 in each color channel, fully opaque.
    FShaderData.Material.Ambient = {0.03f, 0.03f, 0.03f, 1.0f};
    // Halves whatever displacement the earlier setup left, so 0.2 becomes 0.1.
    FShaderData.Material.Displacement = FShaderData.Material.Displacement * 0.5f;
    // The model reaches the programs with the recomposition the switches below make.
    FShaderData.ShadingModel = int32_t(TQuillonShadingModel::smPBR);
    SetNormalIntensity(0.1f);
    BeginChange();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
    SetUsePBRAlbedoTexture(true);
    SetUsePBRMetallicTexture(true);
    SetUsePBRRoughnessTexture(true);
    SetUsePBRAOTexture(true);
    EndChange();
}

void TQuillonPBRMaterial::AddModelDefines(TQuillonNodeBuilder& ABuilder, TContextShaderKind AKind) {
    TQuillonPOMMaterial::AddModelDefines(ABuilder, AKind);
    for (const char* define : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "PBR"})
        ABuilder.AddDefine(define);
    // The vertex program gets only the shared list; the five texture defines go to the fragment
    // program.
    if (AKind == TContextShaderKind::PixelShader)
        for (const char* define : {"PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"})
            ABuilder.AddDefine(define);
}

std::unique_ptr<TMaterial> TQuillonPBRMaterialSource::CreateMaterial() {
    return std::make_unique<TQuillonPBRMaterial>(this);
}

void TQuillonPBRMaterialSource::AddModelEntries() {
    TQuillonPOMMaterialSource::AddModelEntries();
    for (const char* name :
         {"MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture", "SpecularMapTexture"})
        AddStandardEntry(name, TPixelFormatEx::BGRA, false, true, false, TContextShaderKind::PixelShader,
                         TQuillonTextureKind::Texture2D);
}

void TQuillonPBRMaterialSource::LoadFromDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (def == nullptr) return;
    TQuillonDefaultMaterial& material = *Material();
    // The batch closes on both paths, with the exception rethrown after EndChange, so a failing
    // load never leaves the material mid-change.
    material.BeginChange();
    try {
        TQuillonPOMMaterialSource::LoadFromDefinition(def);
        const TExtensionDef* extension = def->GetExtension("PBR");
        // Only switches whose key yields a boolean are set; the rest keep what the POM load left.
        for (const TMapSwitch& entry : PBRMapSwitches)
            if (const auto value = ExtensionBoolean(extension, entry.Key)) (this->*entry.Set)(*value);
    } catch (...) {
        material.EndChange();
        throw;
    }
    material.EndChange();
}

void TQuillonPBRMaterialSource::StoreToDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (def == nullptr) return;
    TQuillonPOMMaterialSource::StoreToDefinition(def);
    TExtensionDef& extension = StoreExtension(*def, "PBR");
    // Every switch is stored, whether set or not.
    for (const TMapSwitch& entry : PBRMapSwitches) extension.FProperties[entry.Key] = (this->*entry.Get)();
    // Whether each image of the model holds pixels: key, entry.
    static constexpr const char* kImages[][2] = {{"NormalMap", "NormalMapTexture"},
                                                 {"SpecularMap", "SpecularMapTexture"},
                                                 {"MetalnessTexture", "MetalnessTexture"},
                                                 {"RoughnessTexture", "RoughnessTexture"},
                                                 {"AmbientOcclusionTexture", "AmbientOcclusionTexture"},
                                                 {"EmissiveTexture", "EmissiveTexture"}};
    // Only whether an image holds pixels is stored, never the pixels. The first two keys differ
    // from their entry names, so key "NormalMap" reports entry "NormalMapTexture".
    for (const auto& image : kImages) extension.FProperties[image[0]] = HasImage(image[1]);
}
