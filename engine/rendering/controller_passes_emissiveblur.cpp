/*
 * Blur pass over a forward renderer's emissive target: its material blurs the current iteration's
 * input when there is one and the emissive texture otherwise, and the controller reads and writes
 * that texture through the blur material.
 */
#include "engine/rendering/controller_passes_emissiveblur.h"

TTexture* TEmissiveBlurMaterial::ResolveInputTexture(TContext3D&) {
    return FIterationInput != nullptr ? FIterationInput : FInputTexture;
}

std::unique_ptr<TMaterial> TEmissiveBlurMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return std::make_unique<TEmissiveBlurMaterial>(this);
}

std::unique_ptr<TQuillonRenderPassMaterialSource> TQuillonRenderPassEmissiveBlur::CreateShader() {
    return std::make_unique<TEmissiveBlurMaterialSource>(this);
}

TTexture* TQuillonRenderPassEmissiveBlur::GetEmissiveTexture() const {
    // Null while the pass has no blur material.
    return Material() != nullptr ? Material()->GetInputTexture() : nullptr;
}

void TQuillonRenderPassEmissiveBlur::SetEmissiveTexture(TTexture* AValue) {
    if (TBlurMaterial* material = Material()) material->SetInputTexture(AValue);
}
