// The physically based shading model: the parallax-occlusion model with albedo, metalness, roughness, ambient
// occlusion, emissive and specular maps.
#pragma once

#include <memory>

#include "engine/material/material_pom.h"

// Changes only initialization and defines. The POM builders call AddModelDefines virtually, so
// this override serves both programs.
class TQuillonPBRMaterial : public TQuillonPOMMaterial {
public:
    using TQuillonPOMMaterial::TQuillonPOMMaterial;

protected:
    void DoInitialize() override;
    void AddModelDefines(TQuillonNodeBuilder& ABuilder, TContextShaderKind AKind) override;
};

// Adds five image accessors and the "PBR" extension to the POM source.
class TQuillonPBRMaterialSource : public TQuillonPOMMaterialSource {
public:
    using TQuillonPOMMaterialSource::TQuillonPOMMaterialSource;
    // The same name RegisterMaterialClasses registers this class under.
    const char* ClassName() const override { return "TQuillonPBRMaterialSource"; }
    const char* UnitName() const override { return "Quillon.Material.PBR"; }

    // Each accessor names the pool entry that AddModelEntries adds under the same string, along
    // with the message handed to ImageOf or SetImageOf.
    TQuillonTextureBitmap* GetMetalnessTexture() {
        return ImageOf("MetalnessTexture", "TQuillonPBRMaterialSource.MetalnessTexture not activated in material");
    }
    void SetMetalnessTexture(TBitmap* AValue) {
        SetImageOf("MetalnessTexture", "TQuillonPBRMaterialSource.MetalnessTexture not activated in material", AValue);
    }
    TQuillonTextureBitmap* GetRoughnessTexture() {
        return ImageOf("RoughnessTexture", "TQuillonPBRMaterialSource.RoughnessTexture not activated in material");
    }
    void SetRoughnessTexture(TBitmap* AValue) {
        SetImageOf("RoughnessTexture", "TQuillonPBRMaterialSource.RoughnessTexture not activated in material", AValue);
    }
    TQuillonTextureBitmap* GetAmbientOcclusionTexture() {
        return ImageOf("AmbientOcclusionTexture",
                       "TQuillonPBRMaterialSource.AmbientOcclusionTexture not activated in material");
    }
    void SetAmbientOcclusionTexture(TBitmap* AValue) {
        SetImageOf("AmbientOcclusionTexture",
                   "TQuillonPBRMaterialSource.AmbientOcclusionTexture not activated in material", AValue);
    }
    TQuillonTextureBitmap* GetEmissiveTexture() {
        return ImageOf("EmissiveTexture", "TQuillonPBRMaterialSource.EmissiveTexture not activated in material");
    }
    void SetEmissiveTexture(TBitmap* AValue) {
        SetImageOf("EmissiveTexture", "TQuillonPBRMaterialSource.EmissiveTexture not activated in material", AValue);
    }
    // The specular accessors use entry "SpecularMapTexture", which StoreToDefinition reports under
    // key "SpecularMap".
    TQuillonTextureBitmap* GetSpecularMap() {
        return ImageOf("SpecularMapTexture", "TQuillonPBRMaterialSource.GetSpecularMap not activated in material");
    }
    void SetSpecularMap(TBitmap* AValue) {
        SetImageOf("SpecularMapTexture", "TQuillonPBRMaterialSource.GetSpecularMap not activated in material", AValue);
    }

    // The parallax mapping, then extension "PBR".
    void LoadFromDefinition(TCustomDef* ADef) override;
    // Stores the POM mapping first, then extension "PBR" with every map switch and a has-pixels
    // flag for each model image.
    void StoreToDefinition(TCustomDef* ADef) override;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    // POM's properties, then seven more switches.
    void DefineMaterialProperties(TFiler& AFiler) override;
    // POM's height-map entry first, then the metalness, roughness, ambient occlusion, emissive and
    // specular-map entries, all for the pixel shader.
    void AddModelEntries() override;
};
