/*
 * Extends the normal-map material with the SPECULARMAP define, and makes its source create that
 * material and, once a material exists, add a pixel-shader specular map entry before the inherited
 * entries.
 */
#include "engine/material/material_bumpmap.h"

void TQuillonBumpMapMaterial::AddModelDefines(TQuillonNodeBuilder& ABuilder) {
    TQuillonNormalMapMaterial::AddModelDefines(ABuilder);
    ABuilder.AddDefine("SPECULARMAP");
}

std::unique_ptr<TMaterial> TQuillonBumpMapMaterialSource::CreateMaterial() {
    return std::make_unique<TQuillonBumpMapMaterial>(this);
}

void TQuillonBumpMapMaterialSource::UpdateBitmapEntries() {
    if (GetMaterial() == nullptr) return;
    AddStandardEntry("SpecularMapTexture", TPixelFormatEx::BGRA, false, true, true, TContextShaderKind::PixelShader,
                     TQuillonTextureKind::Texture2D);
    TQuillonNormalMapMaterialSource::UpdateBitmapEntries();
}
