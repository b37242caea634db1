// Unit Quillon.Controller.Passes.EmissiveBlur: the blur a forward renderer runs over its emissive target before the
// deferred composition, its amount the viewport's EmissiveBlur.
#pragma once

#include <memory>
#include <string>

#include "engine/rendering/controller_passes_customblur.h"

class TEmissiveBlurMaterial : public TBlurMaterial {
public:
    using TBlurMaterial::TBlurMaterial;

    // The emissive target as given: the picture before the pass is not what this pass blurs.
    TTexture* ResolveInputTexture(TContext3D& AContext) override;
};

class TEmissiveBlurMaterialSource : public TBlurMaterialSource {
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
};

class TQuillonRenderPassEmissiveBlur : public TQuillonRenderPassBlur {
public:
    using TQuillonRenderPassBlur::TQuillonRenderPassBlur;

    const char* ClassName() const override { return "TQuillonRenderPassEmissiveBlur"; }
    bool IsInternalRenderPass() const override { return true; }

    TTexture* GetEmissiveTexture() const;
    void SetEmissiveTexture(TTexture* AValue);

protected:
    std::unique_ptr<TQuillonRenderPassMaterialSource> CreateShader() override;
};
