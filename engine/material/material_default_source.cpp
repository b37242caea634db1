// The default material's source: its settings over the material, the bitmap pool kept in step with the material's
// defines, the render-pass inputs, the user snippets and the behaviours.
#include <algorithm>
#include <cmath>

#include "engine/context/context.h"
#include "engine/context/context_shader.h"
#include "engine/material/material_default.h"
#include "engine/material/material_stored.h"
#include "framework/downcast.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "framework/messages.h"

namespace {

using SK = TContextShaderKind;

}  // namespace

// Drives a default material from a component: it keeps a pool of named bitmap entries that follows
// the textures the material allows, mirrors that pool into the material's texture pool, and tracks
// render passes bound as named inputs. UpdateBitmapPool adds or removes the standard entries
// inside a BeginChange/EndChange bracket, then AssignBitmapsToMaterial clears and refills the
// material's textures and calls Changed. The pool's OnUpdate callback and the context-reset
// subscription both lead back to that same reassignment. Shader snippets and behaviours are read
// and written through the material's node builders and behaviour collection. Destruction
// unsubscribes, detaches the source from the material and clears the pool's callback before the
// pool is freed.
TQuillonDefaultMaterialSource::TQuillonDefaultMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {
    RegisterMaterialClasses();
}

// OnUpdate captures this, so it is cleared before the pool is freed. An id of 0 means
// AfterConstruction never subscribed, and the unsubscribe is skipped.
TQuillonDefaultMaterialSource::~TQuillonDefaultMaterialSource() {
    if (FContextResetOvrId != 0)
        TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
    if (auto* material = dynamic_cast<TQuillonDefaultMaterial*>(GetMaterial())) material->DetachSource();
    if (FBitmaps) FBitmaps->OnUpdate = nullptr;
    FBitmaps.reset();
    FInputs.clear();
}

void TQuillonDefaultMaterialSource::AfterConstruction() {
    TMaterialSource::AfterConstruction();
    // The material is made valid before the pool is filled, since UpdateBitmapPool works only on a
    // material. While loading, filling waits for Loaded, once the stored settings are in.
    ValidMaterial();
    CreateBitmapPool();
    if (!IsLoading()) UpdateBitmapPool();
    // After a context reset, DoOnContextReset rebuilds the material's textures from the pool.
    FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
        [this](TObject*, const TMessageBase&) { DoOnContextReset(); });
}

void TQuillonDefaultMaterialSource::BeforeDestruction() {
    TMaterialSource::BeforeDestruction();
}

std::unique_ptr<TMaterial> TQuillonDefaultMaterialSource::CreateMaterial() {
    return std::make_unique<TQuillonDefaultMaterial>(this);
}

TQuillonDefaultMaterial* TQuillonDefaultMaterialSource::Material() {
    // A static downcast: CreateMaterial here, and in the Lambert subclass, makes a
    // TQuillonDefaultMaterial or a type derived from it.
    return static_cast<TQuillonDefaultMaterial*>(ValidMaterial());
}

void TQuillonDefaultMaterialSource::Loaded() {
    TMaterialSource::Loaded();
    UpdateBitmapPool();
}

void TQuillonDefaultMaterialSource::DoOnContextReset() {
    AssignBitmapsToMaterial();
}

void TQuillonDefaultMaterialSource::CreateBitmapPool() {
    if (!FBitmaps) FBitmaps = std::make_unique<TQuillonBitmapPool>();
    FBitmaps->OnUpdate = [this](TObject*) { AssignBitmapsToMaterial(); };
}

void TQuillonDefaultMaterialSource::SetShadows(bool AValue) {
    Material()->SetShadows(AValue);
    // Shadow settings are followed by UpdateDefaultBitmaps, so the pool can follow the new shadow
    // settings.
    UpdateDefaultBitmaps();
}

void TQuillonDefaultMaterialSource::SetShadowMethod(TQuillonShadowMethod AValue) {
    Material()->SetShadowMethod(AValue);
    UpdateDefaultBitmaps();
}

// --- bitmap pool ---

void TQuillonDefaultMaterialSource::UpdateBitmapPool() {
    if (auto* material = dynamic_cast<TQuillonDefaultMaterial*>(ValidMaterial())) {
        // Runs first so the Allow flags that UpdateStandardEntries reads reflect the current
        // material settings.
        material->UpdateAllowedTextures();
        // Every entry added or removed reassigns the textures; the programs are composed once, at the end.
        material->BeginChange();
        // EndChange runs on both paths, so an entry update that throws never leaves the material
        // inside an open change bracket.
        try {
            UpdateBitmapEntries();
        } catch (...) {
            material->EndChange();
            throw;
        }
        material->EndChange();
    }
}

void TQuillonDefaultMaterialSource::UpdateBitmapEntries() {
    // Without a material there is nothing to sync. Otherwise the standard entries are synced
    // first, then the pool is pushed to the material's textures.
    if (GetMaterial() == nullptr) return;
    UpdateStandardEntries();
    AssignBitmapsToMaterial();
}

void TQuillonDefaultMaterialSource::UpdateStandardEntries() {
    using PF = TPixelFormatEx;
    using TK = TQuillonTextureKind;
    TQuillonDefaultMaterial* material = Material();
    // Each row holds the entry name, whether the material allows it, the stage that samples it,
    // the texture kind, the outer pixel format, and the dynamic, ignore-in-array and
    // protect-format flags passed to AddStandardEntry.
    struct TStandard {
        const char* Name;
        bool Allowed;
        SK Stage;
        TK Kind;
        PF Format;
        bool Dynamic, IgnoreInArray, Protect;
    };
    const TStandard standards[] = {
        {"Texture0", material->GetAllowTexture0(), SK::PixelShader, TK::Texture2D, PF::BGRA, false, true, false},
        {"NormalMapTexture", material->GetAllowNormalMapTexture(), SK::PixelShader, TK::Texture2D, PF::RGBA, false,
         true, true},
        {"DisplacementMapTexture", material->GetAllowDisplacementMapTexture(), SK::VertexShader, TK::Texture2D,
         PF::RGBA, false, true, true},
        {"DepthTexture", material->GetAllowDepthTexture(), SK::PixelShader, TK::Texture2D, PF::BGRA, true, false, true},
        {"ReflectionTexture", material->GetAllowReflectionTexture(), SK::PixelShader, TK::Texture2D, PF::RGBA, true,
         false, true},
        {"RefractionTexture", material->GetAllowRefractionTexture(), SK::PixelShader, TK::Texture2D, PF::RGBA, true,
         false, true},
        {"EnvironmentTexture", material->GetAllowEnvironmentTexture(), SK::PixelShader, TK::CubeMap, PF::RGBA, true,
         false, true},
    };
    // Allowed entries are added or updated in place and disallowed ones removed, so the pool
    // follows the material's flags in both directions.
    for (const TStandard& s : standards) {
        if (s.Allowed)
            AddStandardEntry(s.Name, s.Format, s.Dynamic, s.IgnoreInArray, s.Protect, s.Stage, s.Kind);
        else
            RemoveBitmapEntry(s.Name);
    }
    // There are eight shadow-map slots, ShadowMapTexture0 to ShadowMapTexture7, and the single
    // GetAllowShadowMapTexture flag switches all of them.
    for (int i = 0; i < 8; ++i) {
        const std::string name = "ShadowMapTexture" + std::to_string(i);
        if (material->GetAllowShadowMapTexture())
            AddStandardEntry(name, PF::RGBA, true, false, true, SK::PixelShader, TK::Texture2D);
        else
            RemoveBitmapEntry(name);
    }
}

// Reuses the entry with this name or adds a new one, then rewrites its dynamic, array, stage and
// format settings. It throws on an empty name, and when a new entry would go past MaxPoolEntries.
TQuillonBitmapPoolEntry* TQuillonDefaultMaterialSource::AddBitmapEntry(
    const std::string& AName, TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat, TQuillonTextureDataType ADataType,
    bool AIsDynamic, bool AIgnoreInArray, bool AProtectFormatSettings, TContextShaderKind AShaderKind,
    TQuillonTextureKind ATextureKind) {
    if (!FBitmaps) CreateBitmapPool();
    if (AName.empty()) throw Exception("failed to add bitmap to pool - no entry name supplied!");
    TQuillonBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
    // An entry with the same name but another texture kind, say a 2D entry now wanted as a cube
    // map, is removed and made anew rather than reshaped.
    if (entry != nullptr && entry->GetTextureKind() != ATextureKind) {
        RemoveBitmapEntry(AName);
        entry = nullptr;
    }
    if (entry == nullptr) {
        // Only a new entry counts against the cap: a full pool still updates the entries it holds.
        if (FBitmaps->Count() >= MaxPoolEntries)
            throw Exception(FormatMessage(
                "failed to add bitmap to pool - maximum number of textures in pool reached = %d", MaxPoolEntries));
        entry = FBitmaps->Add();
        entry->SetDisplayName(AName);
    }
    entry->SetIsDynamic(AIsDynamic);
    entry->SetIgnoreInArray(AIgnoreInArray);
    entry->SetShaderKind(AShaderKind);
    entry->SetPixelFormat(ATextureKind, AInternalFormat, AFormat, ADataType, AProtectFormatSettings);
    return entry;
}

// Standard entries always get an RGBA8 internal format with unsigned-byte data; AFormat sets only
// the outer format. When the pool is full and the entry is new, it returns null instead of
// throwing.
TQuillonBitmapPoolEntry* TQuillonDefaultMaterialSource::AddStandardEntry(
    const std::string& AName, TPixelFormatEx AFormat, bool AIsDynamic, bool AIgnoreInArray, bool AProtectFormatSettings,
    TContextShaderKind AShaderKind, TQuillonTextureKind ATextureKind) {
    const bool exists = FindBitmapEntryByName(AName) != nullptr;
    if (!exists && FBitmaps && FBitmaps->Count() >= MaxPoolEntries) {
        // One entry that does not fit must not stop the others: it is left out and reported once.
        if (std::find(FReportedOverflow.begin(), FReportedOverflow.end(), AName) == FReportedOverflow.end()) {
            FReportedOverflow.push_back(AName);
            DebugLogF(
                "<WARNING> failed to add bitmap to pool - maximum number of textures in pool reached = %d: "
                "\"%s\" left out",
                MaxPoolEntries, AName.c_str());
        }
        return nullptr;
    }
    // Once the entry fits or already exists, its name leaves the reported list, so a later
    // overflow of the same name is logged again.
    std::erase(FReportedOverflow, AName);
    return AddBitmapEntry(AName, TPixelFormatEx::RGBA8, AFormat, TQuillonTextureDataType::dtUnsignedByte, AIsDynamic,
                          AIgnoreInArray, AProtectFormatSettings, AShaderKind, ATextureKind);
}

void TQuillonDefaultMaterialSource::RemoveBitmapEntry(const std::string& AName) {
    // An entry no longer wanted is no longer left out: wanted again with the pool still full, it is reported again.
    std::erase(FReportedOverflow, AName);
    TQuillonBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
    // Removing a name that is not in the pool does nothing.
    if (entry == nullptr) return;
    // The entry's texture is also deleted from the material's texture pool, found by the texture
    // its bitmap holds. A bitmap without a texture has nothing there to remove.
    if (auto* material = dynamic_cast<TQuillonDefaultMaterial*>(GetMaterial()); material && material->GetTextures()) {
        const TTexture* texture = entry->GetBitmap() != nullptr ? entry->GetBitmap()->PeekTexture() : nullptr;
        const int index = texture != nullptr ? material->GetTextures()->IndexOfTexture(texture) : -1;
        if (index >= 0) material->GetTextures()->Delete(index);
    }
    FBitmaps->Remove(entry);
}

// Rebuilds the material's texture pool from scratch in bitmap-pool order, so texture index i
// matches pool entry i. Changed is called even when the material has no texture pool.
void TQuillonDefaultMaterialSource::AssignBitmapsToMaterial() {
    auto* material = dynamic_cast<TQuillonDefaultMaterial*>(GetMaterial());
    if (material == nullptr) return;
    if (TQuillonTexturePool* textures = material->GetTextures()) {
        textures->Clear();
        if (FBitmaps)
            for (int i = 0; i < FBitmaps->Count(); ++i) {
                TQuillonBitmapPoolEntry* entry = FBitmaps->GetItem(i);
                // Each bitmap drops its texture reference before its entry is copied into a fresh
                // texture slot.
                entry->GetBitmap()->UnsetTextureReference();
                textures->Add()->Assign(*entry);
            }
    }
    material->Changed();
}

// Copies AValue into the owned pool. A null AValue leaves the pool as it is, but the pool is still
// created and its OnUpdate wired.
void TQuillonDefaultMaterialSource::SetBitmaps(const TQuillonBitmapPool* AValue) {
    if (!FBitmaps) CreateBitmapPool();
    if (AValue != nullptr) FBitmaps->Assign(*AValue);
}

TQuillonBitmapPoolEntry* TQuillonDefaultMaterialSource::FindBitmapEntryByName(const std::string& AName) const {
    return FBitmaps ? FBitmaps->FindByName(AName) : nullptr;
}

TQuillonTextureBitmap* TQuillonDefaultMaterialSource::FindBitmapByName(const std::string& AName) const {
    TQuillonBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
    return entry != nullptr ? entry->GetBitmap() : nullptr;
}

// --- images ---

TQuillonTextureBitmap* TQuillonDefaultMaterialSource::ImageOf(const char* AEntry, const char* AMissing) {
    // A missing entry yields null while designing and throws otherwise. The message is AMissing,
    // or "<name> not activated in material" when AMissing is null.
    if (TQuillonTextureBitmap* image = FindBitmapByName(AEntry)) return image;
    if (IsDesigning()) return nullptr;
    throw Exception(AMissing != nullptr ? std::string(AMissing) : std::string(AEntry) + " not activated in material");
}

void TQuillonDefaultMaterialSource::SetImageOf(const char* AEntry, const char* AMissing, TBitmap* AValue) {
    // Assign is skipped when ImageOf returns null, which happens only while designing.
    if (TQuillonTextureBitmap* image = ImageOf(AEntry, AMissing)) image->Assign(AValue);
}

TQuillonTextureBitmap* TQuillonDefaultMaterialSource::GetTexture() {
    return ImageOf("Texture0", "Texture0 not activated in material");
}

void TQuillonDefaultMaterialSource::SetTexture(TBitmap* AValue) {
    // While designing, setting a non-null image when there is no Texture0 entry first refreshes
    // the allowed textures and entries, so the entry exists if the material now allows it.
    if (FindBitmapEntryByName("Texture0") == nullptr && IsDesigning() && AValue != nullptr) {
        Material()->UpdateAllowedTextures();
        UpdateBitmapEntries();
    }
    SetImageOf("Texture0", "Texture0 not activated in material", AValue);
}

TPointF TQuillonDefaultMaterialSource::GetTextureTiling(int AIndex) const {
    if (!FBitmaps) return {0, 0};
    // The index counts pool entries, which are in the same order as the material's textures.
    // Without a pool the result is (0,0). An out-of-range index gives (0,0) while designing and
    // throws otherwise.
    if (AIndex < 0 || AIndex >= FBitmaps->Count()) {
        if (IsDesigning()) return {0, 0};
        throw Exception("TQuillonDefaultMaterialSource.GetTextureTiling - invalid texture index");
    }
    return FBitmaps->GetItem(AIndex)->GetTiling();
}

void TQuillonDefaultMaterialSource::SetTextureTiling(int AIndex, const TPointF& AValue) {
    if (!FBitmaps || AIndex < 0 || AIndex >= FBitmaps->Count()) {
        if (IsDesigning()) return;
        throw Exception("TQuillonDefaultMaterialSource.GetTextureTiling - invalid texture index");
    }
    FBitmaps->GetItem(AIndex)->SetTiling(AValue);
    // The new tiling reaches the material only through a full reassignment of the textures.
    AssignBitmapsToMaterial();
}

void TQuillonDefaultMaterialSource::SetDisplacementComponent(int AIndex, float AValue) {
    // The whole displacement is read, one component is changed, and the vector is written back
    // through the setter.
    TVector3D displacement = GetDisplacement();
    displacement[std::clamp(AIndex, 0, 3)] = AValue;
    SetDisplacement(displacement);
}

// --- render-pass inputs ---

TComponent* TQuillonDefaultMaterialSource::GetInput(std::string_view AName) const {
    // FInputs is a list of name-pass pairs searched linearly; an unknown name returns null.
    for (const auto& [name, pass] : FInputs)
        if (name == AName) return pass;
    return nullptr;
}

void TQuillonDefaultMaterialSource::SetInput(const std::string& AName, TComponent* APass) {
    // FreeNotification makes the pass report its removal to Notification, which then clears it
    // here. An existing name gets its pass replaced in place; a new name is appended, and null is
    // stored like any other pass.
    if (APass != nullptr) FreeNotification(APass);
    for (auto& [name, pass] : FInputs)
        if (name == AName) {
            pass = APass;
            return;
        }
    FInputs.emplace_back(AName, APass);
}

void TQuillonDefaultMaterialSource::SetDepthPass(TComponent* APass) {
    SetInput("DepthTexture", APass);
    // Depth mapping follows whether a depth pass is bound.
    Material()->SetDepthMapping(APass != nullptr);
}

TComponent* TQuillonDefaultMaterialSource::GetShadowMapPass(int AIndex) const {
    // Shadow-map passes use the same names as the pool entries; for example, index 2 is
    // "ShadowMapTexture2".
    return GetInput("ShadowMapTexture" + std::to_string(AIndex));
}

void TQuillonDefaultMaterialSource::SetShadowMapPass(int AIndex, TComponent* APass) {
    SetInput("ShadowMapTexture" + std::to_string(AIndex), APass);
}

void TQuillonDefaultMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == opRemove && AComponent != nullptr) {
        // The removal is forwarded to the material's behaviours before the inputs holding the
        // component are cleared.
        if (auto* material = dynamic_cast<TQuillonDefaultMaterial*>(GetMaterial()))
            if (material->GetBehaviours()) material->GetBehaviours()->Notification(AComponent, AOperation);
        // Every input that names the pass lets go of it, not only the ones with a property of their own.
        bool depthCleared = false;
        for (auto& [name, pass] : FInputs)
            if (pass == AComponent) {
                pass = nullptr;
                depthCleared = depthCleared || name == "DepthTexture";
            }
        // Depth mapping is switched off only when a depth input was actually cleared, and never
        // while this source is being destroyed.
        if (depthCleared && !IsDestroying())
            if (auto* material = dynamic_cast<TQuillonDefaultMaterial*>(GetMaterial()))
                material->SetDepthMapping(false);
    }
    TMaterialSource::Notification(AComponent, AOperation);
}

// --- user snippets ---

namespace {

// Returns the source lines of the first TNode function node in the builder's globals, for editing
// in place. It returns null when the builder, its globals or its functions are missing, or when no
// such node exists.
template <typename TNode>
std::vector<std::string>* SnippetOf(TQuillonNodeBuilder* ABuilder) {
    if (ABuilder == nullptr || ABuilder->GetGlobals() == nullptr || ABuilder->GetGlobals()->GetFunctions() == nullptr)
        return nullptr;
    TNode* node = ABuilder->GetGlobals()->GetFunctions()->template FindNode<TNode>("", false);
    return node != nullptr ? &node->GetSourceCode() : nullptr;
}

}  // namespace

std::vector<std::string>* TQuillonDefaultMaterialSource::GetVertexShader() {
    return SnippetOf<TQuillonVertexShaderFuncNode>(Material()->GetVSNode());
}

void TQuillonDefaultMaterialSource::SetVertexShader(const std::vector<std::string>& AValue) {
    // The lines are replaced only when the snippet node exists, but Changed runs either way; the
    // surface setter below works the same way.
    if (std::vector<std::string>* lines = GetVertexShader()) *lines = AValue;
    Material()->Changed();
}

std::vector<std::string>* TQuillonDefaultMaterialSource::GetSurfaceShader() {
    return SnippetOf<TQuillonSurfaceShaderFuncNode>(Material()->GetFSNode());
}

void TQuillonDefaultMaterialSource::SetSurfaceShader(const std::vector<std::string>& AValue) {
    if (std::vector<std::string>* lines = GetSurfaceShader()) *lines = AValue;
    Material()->Changed();
}

// --- behaviours ---

TQuillonMaterialBehaviourCollection* TQuillonDefaultMaterialSource::GetBehaviours() {
    // Returns null during destruction, so every behaviour method below becomes a no-op then.
    if (IsDestroying()) return nullptr;
    return Material()->GetBehaviours();
}

void TQuillonDefaultMaterialSource::SetBehaviours(const TQuillonMaterialBehaviourCollection* AValue) {
    TQuillonMaterialBehaviourCollection* behaviours = GetBehaviours();
    if (behaviours == nullptr || AValue == nullptr) return;
    behaviours->Assign(*AValue);
    // After the copy, each referenced behaviour gets a free notification, so its later removal
    // reaches Notification.
    for (int i = 0; i < behaviours->Count(); ++i)
        if (TQuillonMaterialBehaviour* behaviour = behaviours->GetItem(i)->GetBehaviour()) FreeNotification(behaviour);
}

int TQuillonDefaultMaterialSource::IndexOfMaterialBehaviour(TQuillonMaterialBehaviour* ABehaviour) {
    TQuillonMaterialBehaviourCollection* behaviours = GetBehaviours();
    return behaviours != nullptr ? behaviours->IndexOfBehaviour(ABehaviour) : -1;
}

bool TQuillonDefaultMaterialSource::MaterialBehaviourAttached(TQuillonMaterialBehaviour* ABehaviour) {
    return IndexOfMaterialBehaviour(ABehaviour) >= 0;
}

void TQuillonDefaultMaterialSource::AttachMaterialBehaviour(TQuillonMaterialBehaviour* ABehaviour) {
    TQuillonMaterialBehaviourCollection* behaviours = GetBehaviours();
    // A behaviour is attached at most once. Its item is named "<source name>_<behaviour name>".
    if (behaviours == nullptr || ABehaviour == nullptr || MaterialBehaviourAttached(ABehaviour)) return;
    FreeNotification(ABehaviour);
    TQuillonMaterialBehaviourItem* item = behaviours->Add();
    item->SetDisplayName(GetName() + "_" + ABehaviour->GetName());
    item->SetBehaviour(ABehaviour);
}

void TQuillonDefaultMaterialSource::DetachMaterialBehaviour(TQuillonMaterialBehaviour* ABehaviour) {
    const int index = IndexOfMaterialBehaviour(ABehaviour);
    if (index < 0) return;
    // The behaviour takes its nodes out of the programs before the item goes.
    GetBehaviours()->GetItem(index)->SetBehaviour(nullptr);
    GetBehaviours()->Delete(index);
}

void TQuillonDefaultMaterialSource::ClearMaterialsBehaviours() {
    // Clear removes the items without the per-item SetBehaviour(nullptr) that
    // DetachMaterialBehaviour performs.
    if (TQuillonMaterialBehaviourCollection* behaviours = GetBehaviours()) behaviours->Clear();
}

std::vector<TComponent*> TQuillonDefaultMaterialSource::GetMeshBehaviours() {
    std::vector<TComponent*> result;
    // Items without a behaviour are skipped, so the result can be shorter than the collection.
    if (TQuillonMaterialBehaviourCollection* behaviours = GetBehaviours())
        for (int i = 0; i < behaviours->Count(); ++i)
            if (TQuillonMaterialBehaviour* behaviour = behaviours->GetItem(i)->GetBehaviour())
                result.push_back(behaviour);
    return result;
}

std::string TQuillonDefaultMaterialSource::GetMeshBehaviourID(TComponent* ABehaviour) {
    const auto* behaviour = dynamic_cast<TQuillonMaterialBehaviour*>(ABehaviour);
    // Returns an empty string for any component that is not a TQuillonMaterialBehaviour.
    return behaviour != nullptr ? behaviour->GetUniqueID() : std::string();
}

bool TQuillonDefaultMaterialSource::MeshBehaviourAttached(TComponent* ABehaviour) {
    auto* behaviour = dynamic_cast<TQuillonMaterialBehaviour*>(ABehaviour);
    return behaviour != nullptr && MaterialBehaviourAttached(behaviour);
}

void TQuillonDefaultMaterialSource::AttachMeshBehaviour(TComponent* ABehaviour) {
    // Mesh-level calls accept any component but act only on material behaviours; other components
    // are ignored.
    if (auto* behaviour = dynamic_cast<TQuillonMaterialBehaviour*>(ABehaviour)) AttachMaterialBehaviour(behaviour);
}

void TQuillonDefaultMaterialSource::DetachMeshBehaviour(TComponent* ABehaviour) {
    if (auto* behaviour = dynamic_cast<TQuillonMaterialBehaviour*>(ABehaviour)) DetachMaterialBehaviour(behaviour);
}

void TQuillonDefaultMaterialSource::SetMeshEnvironmentMapping(TComponent* APass, bool AEnvironment,
                                                              float AReflectionPower, float ARefractionPower) {
    // The powers are set before the switches go off, and the environment setting comes last.
    SetEnvironmentPass(APass);
    SetReflectionPower(AReflectionPower);
    SetRefractionPower(ARefractionPower);
    SwitchOffReflectionsAndRefractions();
    // Last: switching reflections or refractions off switches the environment off too.
    SetEnvironment(AEnvironment);
}

void TQuillonDefaultMaterialSource::SwitchOffReflectionsAndRefractions() {
    // Only where on: each switch also turns the environment off, which a mesh's PBR settings leave alone.
    if (GetReflections()) SetReflections(false);
    if (GetRefractions()) SetRefractions(false);
}

void TQuillonDefaultMaterialSource::SetMeshPBRProperties(float AReflectionPower, float ARefractionPower, float AAOBias,
                                                         float ARoughnessBias, float AMetallicBias) {
    // Sets the powers and biases and leaves the environment switch alone, while reflections and
    // refractions end up off.
    SetReflectionPower(AReflectionPower);
    SetRefractionPower(ARefractionPower);
    SwitchOffReflectionsAndRefractions();
    SetAOBias(AAOBias);
    SetRoughnessBias(ARoughnessBias);
    SetMetallicBias(AMetallicBias);
}
