/*
 * Holds the model root's owned lists and lookups. Each Add method moves a definition into its
 * vector, sets the matching FHas flag so the list is written even when empty, and returns a raw
 * pointer that stays owned by the model. Materials are also indexed by id in FMaterialsById, a map
 * of non-owning pointers into FMaterials. FindDefById searches the model, its transform tree, then
 * armatures, lights and cameras in that order. Metadata is created on first request, and its tags
 * keep the order they were first set in.
 */
#include "lib/formats/model_def.h"

#include <utility>

TModelDef::TModelDef(TCustomDef* AOwner) : TMeshDef(AOwner) {}

TModelDef::~TModelDef() {
    // Meshes refer to the materials: they go first.
    ClearChildren();
}

TMaterialDef* TModelDef::AddMaterial(std::unique_ptr<TMaterialDef> AMaterial) {
    FHasMaterials = true;
    // The returned pointer stays valid as FMaterials grows, because reallocation moves only the
    // owning unique_ptrs and not the materials they point to.
    TMaterialDef* material = FMaterials.emplace_back(std::move(AMaterial)).get();
    material->FModel = this;
    // A material whose id is still empty is kept in FMaterials but cannot be found by GetMaterial
    // until it is registered again.
    RegisterMaterial(material);
    return material;
}

void TModelDef::RegisterMaterial(TMaterialDef* AMaterial) {
    // The map assignment overwrites, so a second material with the same id takes over the index
    // entry while both stay owned in FMaterials.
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
    // This is a linear scan, so with duplicate ids the earliest added behaviour wins.
    for (const auto& behaviour : FBehaviours)
        if (behaviour->GetId() == AId) return behaviour.get();
    return nullptr;
}

TLightDef* TModelDef::AddLight(std::unique_ptr<TLightDef> ALight) {
    FHasLights = true;
    return FLights.emplace_back(std::move(ALight)).get();
}

TCameraDef* TModelDef::AddCamera(std::unique_ptr<TCameraDef> ACamera) {
    FHasCameras = true;
    return FCameras.emplace_back(std::move(ACamera)).get();
}

TArmatureDef* TModelDef::AddArmature(std::unique_ptr<TArmatureDef> AArmature) {
    FHasArmatures = true;
    return FArmatures.emplace_back(std::move(AArmature)).get();
}

TControllerDef* TModelDef::AddController(std::unique_ptr<TControllerDef> AController) {
    FHasControllers = true;
    return FControllers.emplace_back(std::move(AController)).get();
}

TControllerDef* TModelDef::FindController(const std::string& AId) const {
    for (const auto& controller : FControllers)
        if (controller->GetId() == AId) return controller.get();
    return nullptr;
}

TAnimationDef* TModelDef::AddAnimation(std::unique_ptr<TAnimationDef> AAnimation) {
    FHasAnimations = true;
    return FAnimations.emplace_back(std::move(AAnimation)).get();
}

TModelMetaDef* TModelDef::CreateMetaData() {
    if (FMetaData == nullptr) FMetaData = std::make_unique<TModelMetaDef>();
    return FMetaData.get();
}

TTransformDef* TModelDef::FindDefById(const std::string& AId) const {
    // This accepts the bare id or the id with "#" in front, so a definition with id "Cube" matches
    // both "Cube" and "#Cube".
    const auto matches = [&](const TTransformDef& ADef) { return ADef.GetId() == AId || "#" + ADef.GetId() == AId; };
    // The method is const but hands out a mutable pointer, so the model itself needs the cast.
    if (matches(*this)) return const_cast<TModelDef*>(this);
    if (TTransformDef* found = FindChildById(AId)) return found;
    // For each definition in a list, this checks the definition first and then its child tree
    // before moving to the next one.
    const auto search = [&](const auto& AList) -> TTransformDef* {
        for (const auto& def : AList) {
            if (matches(*def)) return def.get();
            if (TTransformDef* found = def->FindChildById(AId)) return found;
        }
        return nullptr;
    };
    // The first hit wins, so when ids repeat, armatures shadow lights and lights shadow cameras.
    if (TTransformDef* found = search(FArmatures)) return found;
    if (TTransformDef* found = search(FLights)) return found;
    return search(FCameras);
}

void TModelMetaDef::SetTag(const std::string& AName, TModelMetaValue AValue) {
    // Tag names are compared exactly. Replacing a value in place keeps the tag's original position
    // in the write order.
    for (auto& tag : FTags) {
        if (tag.first == AName) {
            tag.second = std::move(AValue);
            return;
        }
    }
    FTags.emplace_back(AName, std::move(AValue));
}

const TModelMetaValue* TModelMetaDef::GetTag(const std::string& AName) const {
    for (const auto& tag : FTags)
        if (tag.first == AName) return &tag.second;
    return nullptr;
}
