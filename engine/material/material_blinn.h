// The Blinn-Phong shading model: lit, textured with "Texture0", with a specular term.
#pragma once

#include <memory>

#include "engine/material/material_default.h"

// Initializes as the default material, then sets the Blinn-Phong model and shininess 50 and turns
// on lighting, specular, texturing and Texture0 inside one BeginChange and EndChange pair.
class TQuillonBlinnMaterial : public TQuillonDefaultMaterial {
public:
    using TQuillonDefaultMaterial::TQuillonDefaultMaterial;

protected:
    void DoInitialize() override;
};

class TQuillonBlinnMaterialSource : public TQuillonDefaultMaterialSource {
public:
    using TQuillonDefaultMaterialSource::TQuillonDefaultMaterialSource;
    const char* ClassName() const override { return "TQuillonBlinnMaterialSource"; }
    const char* UnitName() const override { return "Quillon.Material.Blinn"; }

protected:
    // Creates a TQuillonBlinnMaterial bound to this source.
    std::unique_ptr<TMaterial> CreateMaterial() override;
    void DefineMaterialProperties(TFiler& AFiler) override;
};
