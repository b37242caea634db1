#include "engine/material/material_phong.h"

void TQuillonPhongMaterial::DoInitialize() {
    TQuillonDefaultMaterial::DoInitialize();
    // The model reaches the programs with the recomposition the switches below make.
    FShaderData.ShadingModel = int32_t(TQuillonShadingModel::smPhong);
    SetShininess(50);
    BeginChange();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
    EndChange();
}

std::unique_ptr<TMaterial> TQuillonPhongMaterialSource::CreateMaterial() {
    return std::make_unique<TQuillonPhongMaterial>(this);
}
