/*
 * Sets up the normal-map model. Initialization keeps the default material's setup, then selects
 * Blinn-Phong shading and turns on lighting, specular, texturing and the first texture in one
 * change batch. Each new vertex or fragment builder gets the same six defines.
 */
#include "engine/material/material_normalmap.h"

void TQuillonNormalMapMaterial::DoInitialize() {
    TQuillonDefaultMaterial::DoInitialize();
    BeginChange();
    SetShadingModel(TQuillonShadingModel::smBlinnPhong);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
    EndChange();
}

void TQuillonNormalMapMaterial::AddModelDefines(TQuillonNodeBuilder& ABuilder) {
    for (const char* define : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP"})
        ABuilder.AddDefine(define);
}

void TQuillonNormalMapMaterial::CreateVertexBuilder() {
    TQuillonDefaultMaterial::CreateVertexBuilder();
    AddModelDefines(*FVSNode);
}

void TQuillonNormalMapMaterial::CreateFragmentBuilder() {
    TQuillonDefaultMaterial::CreateFragmentBuilder();
    AddModelDefines(*FFSNode);
}

std::unique_ptr<TMaterial> TQuillonNormalMapMaterialSource::CreateMaterial() {
    return std::make_unique<TQuillonNormalMapMaterial>(this);
}
