#include "engine/material/material_lambert.h"

void TQuillonLambertMaterial::DoInitialize() {
    TQuillonDefaultMaterial::DoInitialize();
    // The model reaches the programs with the recomposition the switches below make.
    FShaderData.ShadingModel = int32_t(TQuillonShadingModel::smLambert);
    BeginChange();
    SetUseLighting(true);
    SetUseSpecular(false);
    SetUseTexturing(true);
    SetUseTexture0(true);
    EndChange();
}

std::unique_ptr<TMaterial> TQuillonLambertMaterialSource::CreateMaterial() {
    return std::make_unique<TQuillonLambertMaterial>(this);
}
