// The bump-map shading model: the normal-map model with a specular map, whose entry comes before the standard ones.
#pragma once

#include <memory>

#include "engine/material/material_normalmap.h"

// Adds SPECULARMAP to whatever defines the normal-map model adds when its builders are set up.
class TQuillonBumpMapMaterial : public TQuillonNormalMapMaterial {
public:
    using TQuillonNormalMapMaterial::TQuillonNormalMapMaterial;

protected:
    void AddModelDefines(TQuillonNodeBuilder& ABuilder) override;
};

class TQuillonBumpMapMaterialSource : public TQuillonNormalMapMaterialSource {
public:
    using TQuillonNormalMapMaterialSource::TQuillonNormalMapMaterialSource;
    const char* ClassName() const override { return "TQuillonBumpMapMaterialSource"; }
    const char* UnitName() const override { return "Quillon.Material.BumpMap"; }

    // Both accessors work on the SpecularMapTexture entry that UpdateBitmapEntries adds, with
    // kSpecularMapMissing as the text given to ImageOf and SetImageOf for it.
    TQuillonTextureBitmap* GetSpecularMap() { return ImageOf("SpecularMapTexture", kSpecularMapMissing); }
    void SetSpecularMap(TBitmap* AValue) { SetImageOf("SpecularMapTexture", kSpecularMapMissing, AValue); }

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    // Returns early without a material, so the specular entry is added only once a material
    // exists, and always ahead of the inherited entries.
    void UpdateBitmapEntries() override;

private:
    static constexpr const char* kSpecularMapMissing =
        "TQuillonBumpMapMaterialSource.GetSpecularMap not activated in material";
};
