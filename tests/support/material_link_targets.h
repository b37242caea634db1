// A render pass and a material behaviour that do nothing: what the material sources' stored links may name in tests
// and in the fuzz target.
#pragma once

#include <string>

#include "engine/material/material_behaviour.h"
#include "engine/material/material_default.h"

class TIdlePass : public TComponent, public IQuillonMaterialPassInput {
public:
    using TComponent::TComponent;
    bool GetPassEnabled() const override { return false; }
    TTexture* GetPassOutputTexture() const override { return nullptr; }
};

class TIdleBehaviour : public TQuillonMaterialBehaviour {
public:
    using TQuillonMaterialBehaviour::TQuillonMaterialBehaviour;
    bool DoOnRegisterUniformBuffer(std::string&, void*&, int&) override { return false; }
    void DoOnCreateShader(TQuillonNodeBuilder*, TContextShaderKind) override {}
    void DoOnUpdateShader(TQuillonNodeBuilder*, TContextShaderKind) override {}
    void DoOnRemoveShader(TQuillonNodeBuilder*, TContextShaderKind) override {}
    void Apply(TQuillonDefaultMaterial*, TContext3D&, TQuillonMaterialBehaviourItem*) override {}
};
