// The parallax-occlusion shading model: the normal-map model with a height map ("POMTexture") that shifts the
// texture coordinates along the view ray, discarding fragments past the edges.
#pragma once

#include <memory>

#include "engine/material/material_default.h"

class TQuillonPOMMaterial : public TQuillonDefaultMaterial {
public:
    using TQuillonDefaultMaterial::TQuillonDefaultMaterial;

protected:
    void DoInitialize() override;
    void CreateVertexBuilder() override;
    void CreateFragmentBuilder() override;
    virtual void AddModelDefines(TQuillonNodeBuilder& ABuilder, TContextShaderKind AKind);
};

class TQuillonPOMMaterialSource : public TQuillonDefaultMaterialSource {
public:
    using TQuillonDefaultMaterialSource::TQuillonDefaultMaterialSource;
    const char* ClassName() const override { return "TQuillonPOMMaterialSource"; }
    const char* UnitName() const override { return "Quillon.Material.POM"; }

    TQuillonTextureBitmap* GetParallaxOcclusionMap() { return ImageOf("POMTexture", kPOMMissing); }
    void SetParallaxOcclusionMap(TBitmap* AValue) { SetImageOf("POMTexture", kPOMMissing, AValue); }
    // Whether the fragment program discards fragments whose shifted coordinates leave the texture.
    bool GetParallaxDiscardEdges();
    void SetParallaxDiscardEdges(bool AValue);

    // The base's mapping, then extension "ParallaxOcclusionMapping".
    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    void DefineMaterialProperties(TFiler& AFiler) override;
    void UpdateBitmapEntries() override;
    // The model's own entries, after the standard ones.
    virtual void AddModelEntries();

private:
    static constexpr const char* kPOMMissing =
        "TQuillonPOMMaterialSource.ParallaxOcclusionMap not activated in material";
};
