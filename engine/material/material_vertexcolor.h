// The vertex-colour shading model: lit with a specular term, coloured by the vertices, untextured.
#pragma once

#include <memory>

#include "engine/material/material_default.h"

class TQuillonVertexColorMaterial : public TQuillonDefaultMaterial {
public:
    using TQuillonDefaultMaterial::TQuillonDefaultMaterial;

protected:
    void DoInitialize() override;
    // After each composition the stage's builder is forced back to vertex colours without textures, so the forced
    // defines act from the next composition on.
    void ComposeVertexSource() override;
    void ComposeFragmentSource() override;

private:
    static void ForceDefines(TQuillonNodeBuilder& ABuilder);
};

class TQuillonVertexColorMaterialSource : public TQuillonDefaultMaterialSource {
public:
    using TQuillonDefaultMaterialSource::TQuillonDefaultMaterialSource;
    const char* ClassName() const override { return "TQuillonVertexColorMaterialSource"; }
    const char* UnitName() const override { return "Quillon.Material.VertexColor"; }

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    void DefineMaterialProperties(TFiler& AFiler) override;
};
