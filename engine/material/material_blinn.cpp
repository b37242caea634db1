#include "engine/material/material_blinn.h"

void TQuillonBlinnMaterial::DoInitialize() {
    TQuillonDefaultMaterial::DoInitialize();
    // The model reaches the programs with the recomposition the switches below make.
    FShaderData.ShadingModel = int32_t(TQuillonShadingModel::smBlinnPhong);
    SetShininess(50);
    BeginChange();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
    EndChange();
}

std::unique_ptr<TMaterial> TQuillonBlinnMaterialSource::CreateMaterial() {
    return std::make_unique<TQuillonBlinnMaterial>(this);
}
