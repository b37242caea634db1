// The normal-map shading model: Blinn-Phong with a normal map and a displacement map beside "Texture0".
#pragma once

#include <memory>

#include "engine/material/material_default.h"

class TQuillonNormalMapMaterial : public TQuillonDefaultMaterial {
public:
    using TQuillonDefaultMaterial::TQuillonDefaultMaterial;

protected:
    void DoInitialize() override;
    void CreateVertexBuilder() override;
    void CreateFragmentBuilder() override;
    // The defines every program of the model carries, added to a new builder.
    virtual void AddModelDefines(TQuillonNodeBuilder& ABuilder);
};

class TQuillonNormalMapMaterialSource : public TQuillonDefaultMaterialSource {
public:
    using TQuillonDefaultMaterialSource::TQuillonDefaultMaterialSource;
    const char* ClassName() const override { return "TQuillonNormalMapMaterialSource"; }
    const char* UnitName() const override { return "Quillon.Material.NormalMap"; }

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    void DefineMaterialProperties(TFiler& AFiler) override;
};
