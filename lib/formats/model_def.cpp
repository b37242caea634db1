#include "lib/formats/model_def.h"

#include <utility>

TModelDef::TModelDef(TCustomDef* AOwner) : TMeshDef(AOwner) {}

TModelDef::~TModelDef() {
    // Meshes refer to the materials: they go first.
    ClearChildren();
}

TMaterialDef* TModelDef::AddMaterial(std::unique_ptr<TMaterialDef> AMaterial) {
    FHasMaterials = true;
    TMaterialDef* material = FMaterials.emplace_back(std::move(AMaterial)).get();
    material->FModel = this;
    RegisterMaterial(material);
    return material;
}

void TModelDef::RegisterMaterial(TMaterialDef* AMaterial) {
    if (AMaterial != nullptr && !AMaterial->GetId().empty()) FMaterialsById[AMaterial->GetId()] = AMaterial;
}

TMaterialDef* TModelDef::GetMaterial(const std::string& AId) const {
    const auto it = FMaterialsById.find(AId);
    return it == FMaterialsById.end() ? nullptr : it->second;
}

TBehaviourDef* TModelDef::AddBehaviour(std::unique_ptr<TBehaviourDef> ABehaviour) {
    FHasBehaviours = true;
    return FBehaviours.emplace_back(std::move(ABehaviour)).get();
}

TBehaviourDef* TModelDef::FindBehaviour(const std::string& AId) const {
    for (const auto& behaviour : FBehaviours)
        if (behaviour->GetId() == AId) return behaviour.get();
    return nullptr;
}
