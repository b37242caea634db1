/*
 * Turns the default material into the vertex-colour model. Initialisation switches lighting,
 * specular and vertex colours on and texturing off. Each composed vertex or fragment builder then
 * gets the same choice forced through its defines.
 */
#include "engine/material/material_vertexcolor.h"

void TQuillonVertexColorMaterial::DoInitialize() {
    TQuillonDefaultMaterial::DoInitialize();
    // The bracket groups the five setters into one change instead of five.
    BeginChange();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(false);
    SetUseTexture0(false);
    SetUseVertexColor(true);
    EndChange();
}

void TQuillonVertexColorMaterial::ForceDefines(TQuillonNodeBuilder& ABuilder) {
    ABuilder.AddDefine("USE_VERTEXCOLOR");
    ABuilder.AddDefine("LIGHTING");
    ABuilder.RemoveDefine("USE_TEXTURE");
    ABuilder.RemoveDefine("USE_TEXTURE0");
}

void TQuillonVertexColorMaterial::ComposeVertexSource() {
    TQuillonDefaultMaterial::ComposeVertexSource();
    if (FVSNode) ForceDefines(*FVSNode);
}

void TQuillonVertexColorMaterial::ComposeFragmentSource() {
    TQuillonDefaultMaterial::ComposeFragmentSource();
    if (FFSNode) ForceDefines(*FFSNode);
}

std::unique_ptr<TMaterial> TQuillonVertexColorMaterialSource::CreateMaterial() {
    return std::make_unique<TQuillonVertexColorMaterial>(this);
}
