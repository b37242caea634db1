// A model's skeleton as a control: placed by its definition's transform, with the switch and colour of the joint
// drawing that a model hands down to it.
#pragma once

#include "engine/scene/transform.h"

class TArmatureDef;

class TQuillonArmature : public TQuillonTransform {
public:
    explicit TQuillonArmature(TComponent* AOwner);
    ~TQuillonArmature() override;

    const char* ClassName() const override { return "TQuillonArmature"; }
    const char* UnitName() const override { return "Quillon.Armature"; }

    TArmatureDef* GetArmatureDef() const;
    bool GetShowJoints() const { return FShowJoints; }
    void SetShowJoints(bool AValue) { FShowJoints = AValue; }
    TAlphaColor GetJointsColor() const { return FJointsColor; }
    void SetJointsColor(TAlphaColor AValue) { FJointsColor = AValue; }

    // Name (when none is set) and transform from the definition; the definition stays its model's.
    void LoadFromDefinition(TCustomDef* ADef) override;
    // The joints are the definition's; the armature makes no child controls.
    void LoadChildrenFromDefinition(TCustomDef*) override {}

private:
    bool FShowJoints = false;
    TAlphaColor FJointsColor = 0xFF00FF00;
};
