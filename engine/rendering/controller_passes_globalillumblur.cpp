#include "engine/rendering/controller_passes_globalillumblur.h"

TGlobalIllumBlurMaterial::TGlobalIllumBlurMaterial(TQuillonRenderPassMaterialSource* ASource) : TBlurMaterial(ASource) {
    FBlurAmount = 1.0f;
}

TTexture* TGlobalIllumBlurMaterial::ResolveInputTexture(TContext3D&) {
    return FIterationInput != nullptr ? FIterationInput : FInputTexture;
}

std::unique_ptr<TMaterial> TGlobalIllumBlurMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return std::make_unique<TGlobalIllumBlurMaterial>(this);
}

std::unique_ptr<TQuillonRenderPassMaterialSource> TQuillonRenderPassGlobalIllumBlur::CreateShader() {
    return std::make_unique<TGlobalIllumBlurMaterialSource>(this);
}

void TQuillonRenderPassGlobalIllumBlur::SetGlobalIllumPass(TQuillonRenderPassController* AValue) {
    if (FGlobalIllumPass != AValue) {
        if (FGlobalIllumPass != nullptr) FGlobalIllumPass->RemoveFreeNotification(this);
        FGlobalIllumPass = AValue;
        if (FGlobalIllumPass != nullptr) FGlobalIllumPass->FreeNotification(this);
    }
    if (TBlurMaterial* material = Material())
        material->SetInputTexture(FGlobalIllumPass != nullptr ? FGlobalIllumPass->GetOutputTexture() : nullptr);
}

void TQuillonRenderPassGlobalIllumBlur::BeforeIteration(int ACount) {
    // The pass's output is read afresh at every first iteration too: a resize rebuilds it, and the old one is freed.
    if (!FDoUpdateTexture && (ACount > 0 || FGlobalIllumPass == nullptr)) return;
    FDoUpdateTexture = false;
    if (TBlurMaterial* material = Material())
        material->SetInputTexture(FGlobalIllumPass != nullptr ? FGlobalIllumPass->GetOutputTexture() : nullptr);
}

void TQuillonRenderPassGlobalIllumBlur::Notification(TComponent* AComponent, TOperation AOperation) {
    // The pass's output goes with it: the material must not keep reading the freed texture.
    if (AOperation == opRemove && AComponent == FGlobalIllumPass) SetGlobalIllumPass(nullptr);
    TQuillonRenderPassBlur::Notification(AComponent, AOperation);
}
