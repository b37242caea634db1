// Unit Quillon.Controller.Passes.GlobalIllumBlur: softens the global-illumination pass's result; its amount is the
// viewport's GlobalIllumSoftness.
#pragma once

#include <memory>
#include <string>

#include "engine/rendering/controller_passes_customblur.h"

class TGlobalIllumBlurMaterial : public TBlurMaterial {
public:
    explicit TGlobalIllumBlurMaterial(TQuillonRenderPassMaterialSource* ASource);

    // The global-illumination output as given.
    TTexture* ResolveInputTexture(TContext3D& AContext) override;
};

class TGlobalIllumBlurMaterialSource : public TBlurMaterialSource {
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
};

class TQuillonRenderPassGlobalIllumBlur : public TQuillonRenderPassBlur {
public:
    using TQuillonRenderPassBlur::TQuillonRenderPassBlur;

    const char* ClassName() const override { return "TQuillonRenderPassGlobalIllumBlur"; }
    bool IsInternalRenderPass() const override { return true; }

    TQuillonRenderPassController* GetGlobalIllumPass() const { return FGlobalIllumPass; }
    // Blurs that pass's output from now on; cleared when that pass goes.
    void SetGlobalIllumPass(TQuillonRenderPassController* AValue);
    // The next iteration start reads the pass's output texture afresh (after the pass rebuilt its targets).
    void UpdateTexture() { FDoUpdateTexture = true; }

protected:
    std::unique_ptr<TQuillonRenderPassMaterialSource> CreateShader() override;
    void BeforeIteration(int ACount) override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    TQuillonRenderPassController* FGlobalIllumPass = nullptr;
    bool FDoUpdateTexture = false;
};
