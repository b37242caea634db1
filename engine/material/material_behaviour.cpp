/*
 * Bookkeeping that ties behaviours to a default material. A behaviour gets a random GUID-shaped
 * unique identifier when it is made, replaced by its definition's id when it is loaded. Each
 * collection item holds one behaviour. Setting it runs the old behaviour's removal hooks and the
 * new one's creation hooks on the material's vertex and pixel node builders, then rebuilds the
 * program. The item owns the uniform block its behaviour hands over and registers it with the
 * program. It frees the block when it is replaced, when the item is destroyed or when it leaves
 * the collection, and the collection passes removal notices to its items.
 */
#include "engine/material/material_behaviour.h"

#include <cstdio>
#include <random>

#include "engine/context/context_shader.h"
#include "engine/material/material_default.h"
#include "lib/formats/material_def.h"

namespace {

// Builds text such as {XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX} from two random 64-bit values, with Y
// between 8 and B.
std::string NewGuidText() {
    // Seeded once from random_device and shared by every later call, so each behaviour draws fresh
    // values from the same sequence.
    static std::mt19937_64 generator{std::random_device{}()};
    const uint64_t a = generator();
    const uint64_t b = generator();
    // 38 characters (braces, 32 hex digits, four dashes) plus the terminator.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", unsigned(a >> 32), unsigned((a >> 16) & 0xFFFF),
                  unsigned(0x4000 | (a & 0x0FFF)), unsigned(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

}  // namespace

// ---- TQuillonMaterialBehaviour -----------------------------------------------------------------------------------

TQuillonMaterialBehaviour::TQuillonMaterialBehaviour(TComponent* AOwner)
    : TFmxObject(AOwner), FUniqueID(NewGuidText()) {}

TQuillonMaterialBehaviour::~TQuillonMaterialBehaviour() {
    // The definition is not owned, so it is only forgotten, never freed.
    FDef = nullptr;
}

void TQuillonMaterialBehaviour::LoadFromDefinition(TCustomDef* ADef) {
    // A definition of any other type leaves both the stored definition and the generated
    // identifier unchanged.
    auto* def = dynamic_cast<TBehaviourDef*>(ADef);
    if (def == nullptr) return;
    FDef = def;
    FUniqueID = def->GetId();
}

void TQuillonMaterialBehaviour::StoreToDefinition(TCustomDef* ADef) {
    if (auto* def = dynamic_cast<TBehaviourDef*>(ADef)) def->SetId(FUniqueID);
}

void TQuillonMaterialBehaviour::DoOnInitializeUniformBuffer(TQuillonDefaultMaterial*, bool& AInitialized) {
    // The default initialisation only marks the block as ready; Item::Apply calls this until the
    // flag is set.
    AInitialized = true;
}

// ---- TQuillonMaterialBehaviourItem -------------------------------------------------------------------------------

TQuillonMaterialBehaviourItem::~TQuillonMaterialBehaviourItem() {
    // Goes through SetUBO so the block leaves the material's program before its memory is freed.
    SetUBO(nullptr, 0);
}

void TQuillonMaterialBehaviourItem::Assign(const TCollectionItem& ASource) {
    const auto* source = dynamic_cast<const TQuillonMaterialBehaviourItem*>(&ASource);
    if (source == nullptr) {
        // Items of other classes fall back to the base copy.
        TCollectionItem::Assign(ASource);
        return;
    }
    FName = source->FName;
    // The pointer is copied without hooks, so no nodes are added; the block is not copied either.
    FBehaviour = source->FBehaviour;
}

TQuillonDefaultMaterial* TQuillonMaterialBehaviourItem::Material() const {
    // The material is reached through the owning collection; outside a behaviour collection it is
    // null and SetBehaviour does nothing.
    auto* collection = dynamic_cast<TQuillonMaterialBehaviourCollection*>(GetCollection());
    return collection != nullptr ? collection->GetMaterial() : nullptr;
}

void TQuillonMaterialBehaviourItem::SetBehaviour(TQuillonMaterialBehaviour* AValue) {
    TQuillonDefaultMaterial* material = Material();
    // The same behaviour again would add its nodes a second time.
    if (material == nullptr || AValue == FBehaviour) return;
    if (FBehaviour != nullptr) {
        // The old behaviour's nodes come out of both trees before OnDetached runs and before the
        // pointer is replaced.
        FBehaviour->DoOnRemoveShader(material->GetVSNode(), TContextShaderKind::VertexShader);
        FBehaviour->DoOnRemoveShader(material->GetFSNode(), TContextShaderKind::PixelShader);
        if (FBehaviour->OnDetached) FBehaviour->OnDetached(material);
    }
    FBehaviour = AValue;
    if (AValue != nullptr) {
        AValue->DoOnCreateShader(material->GetVSNode(), TContextShaderKind::VertexShader);
        AValue->DoOnCreateShader(material->GetFSNode(), TContextShaderKind::PixelShader);
        if (AValue->OnAttached) AValue->OnAttached(material);
        // The material's source asks to be told when the new behaviour is destroyed.
        if (TQuillonDefaultMaterialSource* source = material->GetSource()) source->FreeNotification(AValue);
    }
    // Runs after the trees change, whether the behaviour was added, replaced or removed.
    material->UpdateShaderProgram();
}

void TQuillonMaterialBehaviourItem::UnregisterBlock() {
    // An empty name means the block was never registered, so there is nothing to take out.
    if (FUBOName.empty()) return;
    if (TQuillonDefaultMaterial* material = Material()) material->UnregisterUniformBuffer(FUBOName);
}

void TQuillonMaterialBehaviourItem::SetUBO(void* AUBO, int AUBOSize) {
    // A behaviour may hand over the same block again: it is still the one in use, so it stays.
    if (FUBO != nullptr && FUBO != AUBO) {
        UnregisterBlock();
        // Memory comes from operator new[] as the behaviour promises; a size of 0 leaves it
        // unfreed. Example: block p of 16 bytes, then q of 32: p's name is unregistered, p freed,
        // q kept.
        if (FUBOSize > 0) delete[] static_cast<uint8_t*>(FUBO);
    }
    FUBO = AUBO;
    FUBOSize = AUBO != nullptr ? AUBOSize : 0;
    // A null block also drops the name, so a later UnregisterBlock does nothing.
    if (AUBO == nullptr) FUBOName.clear();
}

void TQuillonMaterialBehaviourItem::OnRegisterUniformBuffer(TQuillonDefaultMaterial*, TContext3D&,
                                                            TShaderProgram* AProgram) {
    if (FBehaviour == nullptr || AProgram == nullptr) return;
    std::string name;
    void* block = nullptr;
    int size = 0;
    // A behaviour without a block leaves the item's previous block and name as they are.
    if (!FBehaviour->DoOnRegisterUniformBuffer(name, block, size)) return;
    SetUBO(block, size);
    // The name is stored only after SetUBO, whose UnregisterBlock still needs the old name for the
    // block it replaces.
    FUBOName = name;
    // The program keeps the pointer: a block registered earlier under the name is replaced, never left dangling.
    if (const TUniformBufferStruct* existing = AProgram->GetUniformBufferByName(name);
        existing != nullptr && existing->Data != block)
        AProgram->UnregisterUniformBufferByName(name);
    AProgram->RegisterUniformBuffer(name, block, size);
}

void TQuillonMaterialBehaviourItem::OnUpdateShader(TQuillonNodeBuilder* ABuilder, TContextShaderKind AKind) {
    if (FBehaviour != nullptr) FBehaviour->DoOnUpdateShader(ABuilder, AKind);
}

void TQuillonMaterialBehaviourItem::Apply(TQuillonDefaultMaterial* AMaterial, TContext3D& AContext) {
    if (FBehaviour == nullptr) return;
    // FInitialized is passed by reference, so the behaviour's hook sets it itself; until it does,
    // the hook runs on every Apply.
    if (!FBehaviour->FInitialized) FBehaviour->DoOnInitializeUniformBuffer(AMaterial, FBehaviour->FInitialized);
    FBehaviour->Apply(AMaterial, AContext, this);
}

void TQuillonMaterialBehaviourItem::Notification(TComponent* AComponent, TOperation AOperation) {
    // Only the pointer is dropped; no removal hooks run for a behaviour that is being destroyed.
    if (AOperation == opRemove && AComponent == FBehaviour) FBehaviour = nullptr;
}

// ---- TQuillonMaterialBehaviourCollection -------------------------------------------------------------------------

void TQuillonMaterialBehaviourCollection::Notification(TComponent* AComponent, TOperation AOperation) {
    for (int i = 0; i < Count(); ++i) GetItem(i)->Notification(AComponent, AOperation);
}

void TQuillonMaterialBehaviourCollection::Notify(TCollectionItem* AItem, bool AAdded) {
    // Only removals matter: the block is freed and unregistered while the item can still reach the
    // material.
    if (!AAdded) static_cast<TQuillonMaterialBehaviourItem*>(AItem)->SetUBO(nullptr, 0);
}

int TQuillonMaterialBehaviourCollection::IndexOfBehaviour(const TQuillonMaterialBehaviour* ABehaviour) const {
    // Null and unknown behaviours both give -1; otherwise the index of the first item holding it.
    if (ABehaviour == nullptr) return -1;
    for (int i = 0; i < Count(); ++i)
        if (GetItem(i)->GetBehaviour() == ABehaviour) return i;
    return -1;
}
