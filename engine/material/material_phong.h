// The Phong shading model: lit, textured with "Texture0", with a specular term.
#pragma once

#include <memory>

#include "engine/material/material_default.h"

// Overrides only initialization: Phong shading with shininess 50 and four switches on. Builders
// and defines stay the default material's.
class TQuillonPhongMaterial : public TQuillonDefaultMaterial {
public:
    using TQuillonDefaultMaterial::TQuillonDefaultMaterial;

protected:
    void DoInitialize() override;
};

class TQuillonPhongMaterialSource : public TQuillonDefaultMaterialSource {
public:
    using TQuillonDefaultMaterialSource::TQuillonDefaultMaterialSource;
    const char* ClassName() const override { return "TQuillonPhongMaterialSource"; }
    const char* UnitName() const override { return "Quillon.Material.Phong"; }

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    // Streams the default properties plus the six switches shared by the lit, textured models.
    void DefineMaterialProperties(TFiler& AFiler) override;
};
