// The Lambert shading model: lit, textured with "Texture0", no specular term.
#pragma once

#include <memory>

#include "engine/material/material_default.h"

// A default material whose DoInitialize sets the Lambert shading model and turns on lighting,
// texturing and Texture0, with specular off.
class TQuillonLambertMaterial : public TQuillonDefaultMaterial {
public:
    using TQuillonDefaultMaterial::TQuillonDefaultMaterial;

protected:
    void DoInitialize() override;
};

// A source that creates a TQuillonLambertMaterial and reports its own class and unit names.
class TQuillonLambertMaterialSource : public TQuillonDefaultMaterialSource {
public:
    using TQuillonDefaultMaterialSource::TQuillonDefaultMaterialSource;
    const char* ClassName() const override { return "TQuillonLambertMaterialSource"; }
    const char* UnitName() const override { return "Quillon.Material.Lambert"; }

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    // Overrides how the material's properties are defined for the filer.
    void DefineMaterialProperties(TFiler& AFiler) override;
};
