/*
 * Loads an armature's placement and naming from an armature definition and reads that definition
 * back through a checked cast of the stored one.
 */
#include "engine/scene/armature.h"

#include "lib/formats/animation_def.h"

TQuillonArmature::TQuillonArmature(TComponent* AOwner) : TQuillonTransform(AOwner) {}

TQuillonArmature::~TQuillonArmature() = default;

TArmatureDef* TQuillonArmature::GetArmatureDef() const {
    return dynamic_cast<TArmatureDef*>(FDef);
}

void TQuillonArmature::LoadFromDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TArmatureDef*>(ADef);
    // A definition that is not an armature definition is ignored and leaves the armature
    // unchanged.
    if (def == nullptr) return;
    TQuillonTransform::LoadFromDefinition(def);
    // Name and qualified name already set are kept.
    if (FQualifiedName.empty()) FQualifiedName = def->GetId();
    if (GetName().empty()) SetName(def->GetQualifiedComponentName());
}
