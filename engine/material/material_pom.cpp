/*
 * Implements the parallax-occlusion model and its source. Each new vertex or fragment builder gets
 * the model's defines through the virtual AddModelDefines, which is given the builder's kind so
 * subclasses can vary them. "POM_DISCARD" is among those defines, so edge discarding starts on.
 * The source toggles that define on both builders, adds the "POMTexture" pool entry after the
 * standard ones, and maps the "ParallaxOcclusionMapping" extension of a definition.
 */
#include "engine/material/material_pom.h"

#include <cstdint>

#include "engine/material/material_default_definition.h"

void TQuillonPOMMaterial::DoInitialize() {
    TQuillonDefaultMaterial::DoInitialize();
    SetNormalIntensity(0.1f);
    BeginChange();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
    EndChange();
}

void TQuillonPOMMaterial::AddModelDefines(TQuillonNodeBuilder& ABuilder, TContextShaderKind) {
    for (const char* define :
         {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "POM", "POM_DISCARD"})
        ABuilder.AddDefine(define);
}

void TQuillonPOMMaterial::CreateVertexBuilder() {
    TQuillonDefaultMaterial::CreateVertexBuilder();
    AddModelDefines(*FVSNode, TContextShaderKind::VertexShader);
}

void TQuillonPOMMaterial::CreateFragmentBuilder() {
    TQuillonDefaultMaterial::CreateFragmentBuilder();
    AddModelDefines(*FFSNode, TContextShaderKind::PixelShader);
}

std::unique_ptr<TMaterial> TQuillonPOMMaterialSource::CreateMaterial() {
    return std::make_unique<TQuillonPOMMaterial>(this);
}

bool TQuillonPOMMaterialSource::GetParallaxDiscardEdges() {
    // Reads the fragment builder only; the setter keeps both builders in step.
    return Material()->GetFSNode()->Defined("POM_DISCARD");
}

void TQuillonPOMMaterialSource::SetParallaxDiscardEdges(bool AValue) {
    for (TQuillonNodeBuilder* builder : {static_cast<TQuillonNodeBuilder*>(Material()->GetVSNode()),
                                         static_cast<TQuillonNodeBuilder*>(Material()->GetFSNode())})
        AValue ? builder->AddDefine("POM_DISCARD") : builder->RemoveDefine("POM_DISCARD");
    // One Changed call after both builders are edited.
    Material()->Changed();
}

void TQuillonPOMMaterialSource::UpdateBitmapEntries() {
    // Without a material nothing is updated. The model's entries are added after the standard ones
    // and before the bitmaps are assigned to the material.
    if (GetMaterial() == nullptr) return;
    UpdateStandardEntries();
    AddModelEntries();
    AssignBitmapsToMaterial();
}

void TQuillonPOMMaterialSource::AddModelEntries() {
    AddStandardEntry("POMTexture", TPixelFormatEx::RGBA, false, true, true, TContextShaderKind::PixelShader,
                     TQuillonTextureKind::Texture2D);
}

void TQuillonPOMMaterialSource::LoadFromDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (def == nullptr) return;
    const TExtensionDef* extension = def->GetExtension("ParallaxOcclusionMapping");
    // Read before the change batch opens, so a failure here leaves no batch to close; any 32-bit
    // value is accepted.
    const auto levels = ExtensionInteger(extension, "ParallaxLevels", INT32_MIN, INT32_MAX);
    TQuillonDefaultMaterial& material = *Material();
    material.BeginChange();
    try {
        TQuillonDefaultMaterialSource::LoadFromDefinition(def);
        // Keys absent from the extension leave what the base load set.
        if (levels) SetParallaxLevels(int(*levels));
        if (const auto value = ExtensionBoolean(extension, "UseParallaxOcclusion")) SetUseParallaxOcclusion(*value);
    } catch (...) {
        material.EndChange();
        throw;
    }
    material.EndChange();
}

void TQuillonPOMMaterialSource::StoreToDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (def == nullptr) return;
    TQuillonDefaultMaterialSource::StoreToDefinition(def);
    TExtensionDef& extension = StoreExtension(*def, "ParallaxOcclusionMapping");
    extension.FProperties["UseParallaxOcclusion"] = GetUseParallaxOcclusion();
    extension.FProperties["ParallaxLevels"] = int64_t(GetParallaxLevels());
    // Stores only whether the height map holds pixels.
    extension.FProperties["ParallaxOcclusionMap"] = HasImage("POMTexture");
}
