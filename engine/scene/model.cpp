/*
 * Builds a model's controls (meshes, segments, cameras, lights, armatures, animations) from a
 * TModelDef, and records where the model came from: an assets manager, a package name and a source
 * file. Setting the source, the package name or the manager clears the model and loads it again
 * through the model loader; a model read from a plain file is also embedded as zipped BSON plus a
 * PNG texture cache, so a stored form can rebuild it through DefineProperties and
 * LoadFromBinaryData. LoadDefinition clears or rebuilds the objects, then builds the children, and
 * applies the model's own settings only once armatures and animations exist (FLoadingDefinition
 * holds back ApplyDefinitionProperties until then). IsDefKeptElsewhere decides whether the model
 * may free its definition: ReleaseModelDef and BeforeDestruction delete it only when no package or
 * caller keeps it and its copy count is zero. Notification clears each linked component's pointer
 * when that component goes.
 */
#include "engine/scene/model.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>
#include <utility>

#include "engine/scene/animation.h"
#include "engine/scene/animation_manager.h"
#include "engine/scene/armature.h"
#include "engine/scene/assets_manager.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/model_loader.h"
#include "engine/scene/segment.h"
#include "framework/filer.h"
#include "framework/log.h"
#include "lib/formats/def_json.h"
#include "lib/formats/material_def.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/q3d_exporter.h"
#include "lib/formats/texture_asset.h"

namespace {

// Returns the named property only when its variant holds a T. A missing key and a value of another
// type both give null, so a "WireframeColor" stored as a string is ignored by Setting<int64_t> and
// treated as absent.
template <typename T>
const T* Setting(const TProperties& AProperties, const char* AName) {
    const auto it = AProperties.find(AName);
    return it == AProperties.end() ? nullptr : std::get_if<T>(&it->second);
}

// The class name the engine's controls give, else the registered one, else the compiler's.
std::string ComponentClassName(const TComponent& AComponent) {
    if (const auto* control = dynamic_cast<const TQuillonControl*>(&AComponent)) return control->ClassName();
    std::string name = FindComponentClassName(AComponent);
    if (!name.empty()) return name;
    const char* mangled = typeid(AComponent).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc. A non-zero status keeps the mangled name,
    // and std::free of a null pointer does nothing.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    return name;
}

// Recursive dump with ALevel * 4 spaces of indent, so a grandchild at level 2 gets 8 spaces.
// Children are numbered by their position under their parent, and 3D controls also print their
// absolute matrix.
void DebugOutObject(TFmxObject& AObject, int ALevel, int AIndex) {
    const std::string indent(static_cast<size_t>(ALevel) * 4, ' ');
    const std::string className = ComponentClassName(AObject);
    if (auto* control = dynamic_cast<TControl3D*>(&AObject))
        DebugLogF("%s[%d]%s (%s) [%s]", indent.c_str(), AIndex, control->GetName().c_str(), className.c_str(),
                  MatrixToText(control->GetAbsoluteMatrix()).c_str());
    else
        DebugLogF("%s[%d]%s (%s)", indent.c_str(), AIndex, AObject.GetName().c_str(), className.c_str());
    const std::vector<TFmxObject*> children = AObject.GetChildren();
    for (size_t i = 0; i < children.size(); ++i) DebugOutObject(*children[i], ALevel + 1, static_cast<int>(i));
}

// Every texture of the material and its layers.
template <typename F>
void ForEachTexture(const TMaterialDef& AMaterial, F&& AVisit) {
    for (const auto& texture : AMaterial.FTextures)
        if (texture != nullptr) AVisit(*texture);
    // Depth-first into the layer materials, skipping null entries. A texture reachable through
    // several layers is visited once per path, so callers check for duplicates themselves.
    for (const auto& layer : AMaterial.FMaterials)
        if (layer != nullptr) ForEachTexture(*layer, AVisit);
}

// Checks each child, then that child's subtree, then the next sibling, and returns the first match
// in that order. The object passed in is never matched itself.
TQuillonSegment* FindSegment(const TFmxObject& AObject, const std::string& AName) {
    for (TFmxObject* child : AObject.GetChildren()) {
        if (auto* segment = dynamic_cast<TQuillonSegment*>(child); segment != nullptr && segment->GetName() == AName)
            return segment;
        if (TQuillonSegment* found = FindSegment(*child, AName)) return found;
    }
    return nullptr;
}

// Matches by definition pointer, not by name, and tests AObject itself before its children.
TQuillonControl* FindControlOf(TFmxObject& AObject, const TCustomDef* ADef) {
    if (auto* control = dynamic_cast<TQuillonControl*>(&AObject); control != nullptr && control->GetDef() == ADef)
        return control;
    for (TFmxObject* child : AObject.GetChildren())
        if (TQuillonControl* found = FindControlOf(*child, ADef)) return found;
    return nullptr;
}

}  // namespace

// ================================ TQuillonColorMaterialSource ================================

TQuillonColorMaterialSource::TQuillonColorMaterialSource(TComponent* AOwner, TAlphaColor AColor)
    : TMaterialSource(AOwner), FColor(AColor) {}

// An unchanged colour returns early, so the cached material is not dropped for nothing.
void TQuillonColorMaterialSource::SetColor(TAlphaColor AValue) {
    if (AValue == FColor) return;
    FColor = AValue;
    // Made again in the new colour on next use.
    FreeMaterial();
}

// A new colour material in the colour current at the time of the call.
std::unique_ptr<TMaterial> TQuillonColorMaterialSource::CreateMaterial() {
    return std::make_unique<TColorMaterial>(FColor);
}

// ================================ TQuillonModel ================================

TQuillonModel::TQuillonModel(TComponent* AOwner) : TQuillonMesh(AOwner) {
    FWireframe = false;
    // The model starts with an animation manager and a wireframe material before any definition is
    // loaded.
    InitializeModelObjects();
    SetHitTest(false);
}

TQuillonModel::~TQuillonModel() {
    // Only a model destroyed without `delete` gets here with its definition: its children go first, as they hold
    // links into the definition.
    if (FDef != nullptr) {
        // Children go before the definition is released, because they still point into it.
        DeleteChildren();
        ReleaseModelDef();
    }
}

// Embedded data, cache, manager, interpolators and material go first; removing the free
// notification stops the manager from calling back into a model being torn down.
void TQuillonModel::BeforeDestruction() {
    FBinaryData.clear();
    FTextureCache.reset();
    FreeAnimationManager();
    FreeInterpolators();
    FreeWireframeMaterial();
    if (FAssetsManager != nullptr) FAssetsManager->RemoveFreeNotification(this);
    // Taken before the mesh's BeforeDestruction releases FDef, after which GetModelDef would give
    // null.
    TModelDef* def = GetModelDef();
    // Evaluated while FDefFromPackage and the manager links are still set, since
    // IsDefKeptElsewhere reads both.
    const bool keep = def != nullptr && IsDefKeptElsewhere(def);
    // The children go here, then the mesh lets go of the definition; the last user frees it.
    TQuillonMesh::BeforeDestruction();
    FDefFromPackage = false;
    // Freed only when nothing keeps it and no other copy counts it.
    if (def != nullptr && !keep && def->GetCopyCount() == 0) delete def;
}

TModelDef* TQuillonModel::GetModelDef() const {
    // Null when FDef is null or is a definition of another kind.
    return dynamic_cast<TModelDef*>(FDef);
}

TModelMetaDef* TQuillonModel::GetMetaData() const {
    const TModelDef* def = GetModelDef();
    return def != nullptr ? def->GetMetaData() : nullptr;
}

// --- model objects ---

void TQuillonModel::FreeAnimationManager() {
    if (FAnimationManager == nullptr) return;
    // The pointer is cleared before Clear and delete, so a removal notification raised while the
    // manager goes finds no manager to match.
    TQuillonAnimationManager* manager = FAnimationManager;
    FAnimationManager = nullptr;
    manager->Clear();
    delete manager;
}

void TQuillonModel::FreeInterpolators() {
    FInterpolators.clear();
}

void TQuillonModel::FreeWireframeMaterial() {
    // Same order as the manager: the field is cleared first, then the object is deleted.
    TQuillonColorMaterialSource* material = FWireframeMat;
    FWireframeMat = nullptr;
    delete material;
}

void TQuillonModel::CreateAnimationManager() {
    // An existing manager is kept and only emptied, which keeps its component name and owner.
    if (FAnimationManager != nullptr) {
        FAnimationManager->Clear();
        return;
    }
    FAnimationManager = new TQuillonAnimationManager(this);
    // The name is what StoreToDefinition writes under "AnimationManager"; not stored, because the
    // model builds it again.
    FAnimationManager->SetName("AnimationManager");
    FAnimationManager->SetStored(false);
}

void TQuillonModel::CreateInterpolators() {
    FInterpolators.clear();
}

void TQuillonModel::CreateWireframeMaterial() {
    if (FWireframeMat != nullptr) return;
    // Owned by the model as a component, in the default yellow-opaque wireframe colour.
    FWireframeMat = new TQuillonColorMaterialSource(this, DefaultWireframeColor);
    FWireframeMat->SetStored(false);
}

void TQuillonModel::InitializeModelObjects() {
    CreateInterpolators();
    CreateAnimationManager();
    CreateWireframeMaterial();
}

TQuillonPropertyAnimation* TQuillonModel::AddInterpolator(const std::string& AKey,
                                                          std::unique_ptr<TQuillonPropertyAnimation> AInterpolator) {
    // A key in use raises and never replaces an interpolator. The by-value unique_ptr is then
    // destroyed, freeing the interpolator passed in.
    if (FInterpolators.contains(AKey)) throw Exception("interpolator " + AKey + " already exists in " + FQualifiedName);
    // Taken before the move, which leaves AInterpolator null.
    TQuillonPropertyAnimation* result = AInterpolator.get();
    FInterpolators.emplace(AKey, std::move(AInterpolator));
    return result;
}

TQuillonPropertyAnimation* TQuillonModel::FindInterpolator(const std::string& AKey) const {
    const auto it = FInterpolators.find(AKey);
    return it == FInterpolators.end() ? nullptr : it->second.get();
}

TQuillonPropertyAnimation* TQuillonModel::FindInterpolatorByDef(const TCustomDef* ADef) const {
    // A null definition gives null, rather than matching interpolators that have no definition.
    if (ADef == nullptr) return nullptr;
    for (const auto& [key, interpolator] : FInterpolators)
        if (interpolator != nullptr && interpolator->GetDef() == ADef) return interpolator.get();
    return nullptr;
}

// --- clearing and the definition's ownership ---

bool TQuillonModel::IsDefKeptElsewhere(const TModelDef* ADef) const {
    // Null counts as kept, so no caller tries to delete it. Any one of the four conditions keeps
    // the definition: stand-alone, taken from a package, owned by the cached package, or held by
    // any package of the manager.
    if (ADef == nullptr) return true;
    return ADef->FIsStandalone || FDefFromPackage || (FPackage != nullptr && FPackage->OwnsModel(ADef)) ||
           (FAssetsManager != nullptr && FAssetsManager->FindPackageOf(ADef) != nullptr);
}

void TQuillonModel::ReleaseModelDef() {
    TModelDef* def = GetModelDef();
    // Computed before ReleaseDef and before FDefFromPackage is reset, because both feed
    // IsDefKeptElsewhere.
    const bool keep = def == nullptr || IsDefKeptElsewhere(def);
    ReleaseDef();
    FDefFromPackage = false;
    // A package handed in without a manager is not watched: it is not kept beyond its definition.
    if (FAssetsManager == nullptr) FPackage = nullptr;
    // keep is true for a null definition, so def is non-null whenever this dereference runs.
    if (!keep && def->GetCopyCount() == 0) delete def;
}

void TQuillonModel::ClearObjects() {
    if (FAnimationManager != nullptr) FAnimationManager->Clear();
    FInterpolators.clear();
    while (!GetControls().empty()) RemoveControl(GetControls().begin()->first);
    DeleteChildren();
    FMeshes.clear();
    // The animation manager survives, so InitializeModelObjects can just empty it and need not
    // make a new one.
    DestroyComponentsButIgnoreClass({IsClass<TQuillonAnimationManager>()});
    // Geometry of the model definition itself goes with it.
    FData->GetVertexBuffer().SetLength(0);
    FData->GetIndexBuffer().SetLength(0);
    FData->BoundingBoxNeedsUpdate();
    GeometryChanged();
}

// After the objects and the definition go, the manager, interpolators and material are made again,
// so a cleared model still works for SetWireframe and AddAnimation.
void TQuillonModel::Clear() {
    ClearObjects();
    ReleaseModelDef();
    InitializeModelObjects();
    RebuildCollections();
    Repaint();
}

// --- loading from a definition ---

void TQuillonModel::LoadFromDefinition(TCustomDef* ADef) {
    LoadDefinition(ADef, nullptr);
}

void TQuillonModel::LoadDefinition(TCustomDef* ADef, TQuillonAssetsPackage* APackage) {
    if (ADef == nullptr) return;
    auto* def = dynamic_cast<TModelDef*>(ADef);
    if (def == nullptr) throw Exception("TQuillonModel.LoadFromDefinition(): Invalid class typecast");
    // A new definition goes through the full Clear, releasing the old one. Reloading the same
    // definition rebuilds only the objects, because releasing it first could delete the definition
    // about to be read.
    if (def != FDef) {
        Clear();
    } else {
        ClearObjects();
        InitializeModelObjects();
    }
    if (APackage != nullptr) {
        // The package then keeps the definition, and IsDefKeptElsewhere stops the model from
        // freeing it.
        FPackage = APackage;
        FDefFromPackage = true;
    }
    // The mesh load may rename the control from the definition; the saved component name is put
    // back after it.
    const std::string name = GetName();
    // Makes ApplyDefinitionProperties skip the model settings while the tree is built, since
    // "ShowJoints" and "CurrentAnimation" need armatures and animations.
    FLoadingDefinition = true;
    try {
        // Definition link (counted), names, geometry, transform, the mesh, segment and group tree, material.
        TQuillonMesh::LoadFromDefinition(def);
        if (!name.empty() && GetName() != name) SetName(name);
        const auto place = [&](TControl3D* AControl) {
            // Made again from the definition whenever the model is: never written into a form.
            AControl->SetStored(false);
            AControl->SetParent(this);
        };
        // Only cameras and lights are recorded for moving under their owner; armatures always stay
        // under the model.
        std::vector<std::pair<TControl3D*, const TTransformDef*>> owned;
        for (const auto& cameraDef : def->GetCameras()) {
            auto* camera = new TQuillonCamera(this);
            place(camera);
            camera->LoadFromDefinition(cameraDef.get());
            owned.emplace_back(camera, cameraDef.get());
        }
        for (const auto& lightDef : def->GetLights()) {
            auto* light = new TQuillonLight(this);
            place(light);
            light->LoadFromDefinition(lightDef.get());
            owned.emplace_back(light, lightDef.get());
        }
        for (const auto& armatureDef : def->GetArmatures()) {
            auto* armature = new TQuillonArmature(this);
            place(armature);
            armature->LoadFromDefinition(armatureDef.get());
        }
        // Under the control this model built from the owner's definition: a lookup by name could find the
        // control of another copy of the same model.
        for (const auto& [control, ownedDef] : owned) {
            const TCustomDef* ownerDef = ownedDef->GetOwner();
            // No owner, or the model definition itself as owner, leaves the control directly under
            // the model; an owner with no built control does the same.
            if (ownerDef == nullptr || ownerDef == def) continue;
            if (auto* ownerControl = dynamic_cast<TControl3D*>(FindControlOfDef(ownerDef)))
                control->SetParent(ownerControl);
        }
        // The manager can be null here when a removal notification cleared it.
        if (FAnimationManager != nullptr) {
            for (const auto& animationDef : def->GetAnimations()) {
                // Duplicate ids keep the first animation and log a warning for each later one.
                if (FAnimationManager->FindAnimation(animationDef->GetId()) != nullptr) {
                    DebugLogF("<WARNING> animation %s is defined twice in %s, the second one is not loaded",
                              animationDef->GetId().c_str(), FQualifiedName.c_str());
                    continue;
                }
                auto* animation = new TQuillonAnimation(this);
                animation->LoadFromDefinition(animationDef.get());
                FAnimationManager->AddAnimation(animationDef->GetId(), animation);
            }
        }
        // Reset before the direct ApplyModelSettings call so later ApplyDefinitionProperties calls
        // apply the settings again.
        FLoadingDefinition = false;
        ApplyModelSettings(def);
        RebuildCollections();
    } catch (const std::exception& e) {
        // Also reset on failure; otherwise every later ApplyDefinitionProperties would skip the
        // model settings.
        FLoadingDefinition = false;
        // The definition goes with the model under the ownership rule; nothing half-built stays.
        Clear();
        throw Exception(std::string("TQuillonModel.LoadFromDefinition(): ") + e.what());
    }
}

TQuillonControl* TQuillonModel::FindControlOfDef(const TCustomDef* ADef) const {
    if (ADef == nullptr) return nullptr;
    // const_cast because the helper walks non-const children. The search includes the model
    // itself.
    return FindControlOf(const_cast<TQuillonModel&>(*this), ADef);
}

void TQuillonModel::ApplyDefinitionProperties(TTransformDef* ADef) {
    TQuillonMesh::ApplyDefinitionProperties(ADef);
    // While a definition loads, the model's own settings wait until its armatures and animations exist.
    if (!FLoadingDefinition)
        if (auto* def = dynamic_cast<TModelDef*>(ADef)) ApplyModelSettings(def);
}

void TQuillonModel::ApplyModelSettings(TModelDef* ADef) {
    const TProperties& props = ADef->GetProperties();
    if (const bool* wireframe = Setting<bool>(props, "Wireframe")) SetWireframe(*wireframe);
    // Checked after "Wireframe" is applied, so a definition that turns the wireframe on also gets
    // its material settings.
    if (FWireframe) {
        // A default material source lives above the scene library: both kinds draw in the colour given.
        const std::string* kind = Setting<std::string>(props, "WireframeMaterial");
        // Any other material kind, or none, leaves the current material and colour as they are.
        if (kind != nullptr && (*kind == "Color" || *kind == "Default")) {
            CreateWireframeMaterial();
            if (const int64_t* color = Setting<int64_t>(props, "WireframeColor"))
                FWireframeMat->SetColor(static_cast<TAlphaColor>(*color));
        }
    }
    if (const bool* show = Setting<bool>(props, "ShowJoints")) SetShowJoints(*show);
    if (const int64_t* color = Setting<int64_t>(props, "JointsColor")) SetJointsColor(static_cast<TAlphaColor>(*color));
    // Where the model came from is recorded, not followed: loading it again here would drop what is being loaded.
    if (const std::string* manager = Setting<std::string>(props, "AssetsManager");
        manager != nullptr && FAssetsManager == nullptr && GetOwner() != nullptr) {
        // First by name among the owner's components, then the first assets manager in component
        // order.
        TQuillonAssetsManager* found = dynamic_cast<TQuillonAssetsManager*>(GetOwner()->FindComponent(*manager));
        for (int i = 0; found == nullptr && i < GetOwner()->GetComponentCount(); ++i)
            found = dynamic_cast<TQuillonAssetsManager*>(GetOwner()->GetComponent(i));
        if (found != nullptr) {
            FAssetsManager = found;
            // FreeNotification makes Notification clear FAssetsManager when that manager goes.
            found->FreeNotification(this);
        }
    }
    if (const std::string* package = Setting<std::string>(props, "PackageName")) FPackageName = *package;
    if (const std::string* source = Setting<std::string>(props, "Source")) FSource = *source;
    // Applied only when animations exist, which is why model settings wait for the animations to
    // load.
    if (const std::string* current = Setting<std::string>(props, "CurrentAnimation");
        current != nullptr && FAnimationManager != nullptr && FAnimationManager->GetAnimationCount() > 0)
        FAnimationManager->SetCurrentAnimation(*current);
}

void TQuillonModel::StoreToDefinition(TCustomDef* ADef) {
    TQuillonMesh::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TTransformDef*>(ADef);
    if (def == nullptr) return;
    // Only a model definition with a texture cache gets the cached images.
    if (auto* model = dynamic_cast<TModelDef*>(ADef); model != nullptr && FTextureCache != nullptr)
        ApplyTextureCache(model);
    TProperties& props = def->GetProperties();
    props["Wireframe"] = FWireframe;
    if (FWireframeMat != nullptr) {
        // Always written as "Color", one of the two kinds ApplyModelSettings accepts.
        props["WireframeMaterial"] = std::string("Color");
        props["WireframeColor"] = static_cast<int64_t>(FWireframeMat->GetColor());
    }
    props["ShowJoints"] = GetShowJoints();
    props["JointsColor"] = static_cast<int64_t>(GetJointsColor());
    if (FAnimationManager != nullptr) {
        props["AnimationManager"] = FAnimationManager->GetName();
        props["CurrentAnimation"] = FAnimationManager->GetCurrentAnimationId();
    } else {
        // Without a manager, "CurrentAnimation" is written empty and "AnimationManager" is not
        // written.
        props["CurrentAnimation"] = std::string();
    }
    if (FAssetsManager != nullptr) props["AssetsManager"] = FAssetsManager->GetName();
    props["PackageName"] = FPackageName;
    props["Source"] = FSource;
}

// --- wireframe and joints ---

void TQuillonModel::SetWireframe(bool AValue) {
    FWireframe = AValue;
    // Turning the wireframe off keeps the material; turning it on makes one only when there is
    // none.
    if (AValue) CreateWireframeMaterial();
    Repaint();
}

std::vector<TQuillonArmature*> TQuillonModel::Armatures() const {
    std::vector<TQuillonArmature*> result;
    // Direct children only; an armature nested deeper is not found.
    for (TFmxObject* child : GetChildren())
        if (auto* armature = dynamic_cast<TQuillonArmature*>(child)) result.push_back(armature);
    return result;
}

bool TQuillonModel::GetShowJoints() const {
    const std::vector<TQuillonArmature*> armatures = Armatures();
    return !armatures.empty() && armatures.front()->GetShowJoints();
}

void TQuillonModel::SetShowJoints(bool AValue) {
    for (TQuillonArmature* armature : Armatures()) armature->SetShowJoints(AValue);
}

TAlphaColor TQuillonModel::GetJointsColor() const {
    const std::vector<TQuillonArmature*> armatures = Armatures();
    // A colour of 0 when the model has no armature.
    return armatures.empty() ? TAlphaColor{0} : armatures.front()->GetJointsColor();
}

void TQuillonModel::SetJointsColor(TAlphaColor AValue) {
    for (TQuillonArmature* armature : Armatures()) armature->SetJointsColor(AValue);
}

// --- segments and diagnostics ---

void TQuillonModel::ResolvingSegment(const std::string& AId, TQuillonControl* AControl) {
    if (AControl == nullptr) return;
    // The segment name is derived from the id: for id "Arm" the search looks for "Arm_Seg"
    // anywhere below the model.
    TQuillonSegment* segment = FindSegment(*this, AId + "_Seg");
    // When the segment is AControl itself, deleting it would delete the control handed the
    // children.
    if (segment == nullptr || segment == AControl) return;
    // The handover comes before the delete, so the segment's children and components survive it.
    segment->HandOverTo(AControl);
    delete segment;
}

void TQuillonModel::DebugOut() {
    // A negative index is printed as 0.
    DebugOutObject(*this, 0, std::max(GetIndex(), 0));
}

// --- asset manager, package, source ---

void TQuillonModel::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == opRemove && AComponent != nullptr) {
        // Both pointers are cleared so the model neither frees nor uses a component that is going.
        if (AComponent == FWireframeMat) FWireframeMat = nullptr;
        if (AComponent == FAnimationManager) FAnimationManager = nullptr;
        if (AComponent == FAssetsManager) {
            // The packages go with their manager: a definition of theirs must not outlive them here.
            const bool fromPackage = FDefFromPackage || FAssetsManager->FindPackageOf(GetModelDef()) != nullptr;
            FAssetsManager = nullptr;
            FPackage = nullptr;
            FPackageName.clear();
            if (fromPackage && !IsDestroying()) {
                // Set before Clear so ReleaseModelDef treats the definition as a package's and
                // does not delete it. The clear is skipped while the model itself is being
                // destroyed.
                FDefFromPackage = true;
                Clear();
            }
        }
    }
    TQuillonMesh::Notification(AComponent, AOperation);
}

void TQuillonModel::Loaded() {
    TQuillonMesh::Loaded();
    // A package's model is not embedded in the form: it is taken from the package once the links are set.
    if (!FPackageName.empty() && FAssetsManager != nullptr && !FSource.empty() && FDef == nullptr) ReloadSource();
}

void TQuillonModel::SetAssetsManager(TQuillonAssetsManager* AValue) {
    if (AValue == FAssetsManager) return;
    // The old manager's notification is removed before the link changes.
    if (FAssetsManager != nullptr) FAssetsManager->RemoveFreeNotification(this);
    const bool hadManager = FAssetsManager != nullptr;
    FAssetsManager = AValue;
    // The cached package came from the old manager, so it is dropped.
    FPackage = nullptr;
    if (AValue != nullptr) AValue->FreeNotification(this);
    // During form reading only the link is set; Loaded does the loading once all properties are
    // read.
    if (IsLoading()) return;
    if (AValue == nullptr) {
        // Setting null when there was no manager leaves the model untouched.
        if (hadManager) {
            FPackageName.clear();
            Clear();
        }
        return;
    }
    // GetPackage resolves the package through the new manager.
    if (GetPackage() != nullptr)
        ReloadSource();
    else
        Clear();
}

TQuillonAssetsPackage* TQuillonModel::GetPackage() const {
    if (FPackage != nullptr) return FPackage;
    if (FAssetsManager != nullptr) {
        // The package holding the definition wins but is not cached; a package found by name is
        // cached in the mutable FPackage.
        if (TQuillonAssetsPackage* holder = FAssetsManager->FindPackageOf(GetModelDef())) return holder;
        if (!FPackageName.empty()) FPackage = FAssetsManager->FindPackage(FPackageName);
    }
    return FPackage;
}

void TQuillonModel::SetPackageName(const std::string& AValue) {
    if (AValue == FPackageName) return;
    FPackageName = AValue;
    FPackage = nullptr;
    if (IsLoading()) return;
    // An empty name, or one the manager cannot resolve, empties the model while the source stays.
    if (!AValue.empty() && GetPackage() != nullptr)
        ReloadSource();
    else
        Clear();
}

void TQuillonModel::SetSource(const std::string& AValue) {
    FSource = AValue;
    if (IsLoading()) {
        // A stored form carries the embedded data after the source: they bring the model back.
        Clear();
        DropEmbeddedData();
        return;
    }
    ReloadSource();
}

void TQuillonModel::DropEmbeddedData() {
    FBinaryData.clear();
    FTextureCache.reset();
}

void TQuillonModel::ReloadSource() {
    Clear();
    DropEmbeddedData();
    // An empty source leaves the model empty.
    if (FSource.empty()) return;
    if (!FPackageName.empty()) {
        TQuillonAssetsPackage* package = GetPackage();
        // An unresolved package leaves the model empty without a log line.
        if (package == nullptr) return;
        try {
            TQuillonLoadOptions options = TQuillonLoadOptions::ForPath(FSource);
            // The package reader is picked as ".q3d" whatever extension the source name has.
            options.FileInfo.Ext = ".q3d";
            // Package models are not embedded: this branch returns before the texture cache and
            // binary data are made.
            TQuillonModelLoader::LoadUndefinedExistingModelFromFile(this, options, package);
        } catch (const std::exception& e) {
            DebugLog(std::string("<ERROR> Failed to load model data: ") + e.what());
            Clear();
        }
        return;
    }
    try {
        LoadFromFile(TQuillonLoadOptions::ForPath(FSource));
    } catch (const std::exception& e) {
        DebugLog(std::string("<ERROR> Failed to load model data: ") + e.what());
        Clear();
        return;
    }
    // An embedding failure keeps the loaded model but drops any cache or data already made.
    try {
        FillTextureCache();
        UpdateBinaryData();
    } catch (const std::exception& e) {
        DebugLog(std::string("<ERROR> Failed to store model data in binary storage: ") + e.what());
        DropEmbeddedData();
    }
}

void TQuillonModel::FillTextureCache() {
    // The cache is built apart and swapped in only on success, so an exception leaves
    // FTextureCache unchanged.
    auto cache = std::make_unique<TQuillonBitmapCache>();
    if (const TModelDef* def = GetModelDef()) {
        for (const auto& material : def->GetMaterials()) {
            if (material == nullptr) continue;
            ForEachTexture(*material, [&](const TTextureDef& ATexture) {
                const TQuillonTextureAsset* asset = ATexture.GetAsset();
                // Assets without an image are skipped, and for a repeated name only the first
                // asset's image is cached.
                if (asset == nullptr || !asset->HasImage() || cache->Contains(asset->GetName())) return;
                cache->Add(asset->GetName(), *asset->GetAssetBitmapInstance());
            });
        }
    }
    FTextureCache = std::move(cache);
}

void TQuillonModel::ApplyTextureCache(TModelDef* ADef) const {
    if (ADef == nullptr || FTextureCache == nullptr) return;
    for (const auto& material : ADef->GetMaterials()) {
        if (material == nullptr) continue;
        ForEachTexture(*material, [&](const TTextureDef& ATexture) {
            TQuillonTextureAsset* asset = ATexture.GetAsset();
            // Only textures with no image and a cached image of their asset's name are filled;
            // images already loaded are not replaced.
            if (asset == nullptr || asset->HasImage() || !FTextureCache->Contains(asset->GetName())) return;
            TBitmap image;
            try {
                FTextureCache->LoadImage(asset->GetName(), image);
            } catch (const std::exception& e) {
                // A failed read skips only that texture and logs a warning.
                DebugLog("<WARNING> cached image \"" + asset->GetName() + "\" not read - " + e.what());
                return;
            }
            asset->SetImage(&image);
        });
    }
}

void TQuillonModel::UpdateBinaryData() {
    const TModelDef* def = GetModelDef();
    // Without a model definition the embedded data are emptied.
    if (def == nullptr) {
        FBinaryData.clear();
        return;
    }
    TQuillonQ3DExporter exporter;
    exporter.SetFormat(TQuillonQ3DFormat::BSONFormat);
    exporter.SetOptions(Zipped);
    TMemoryStream stream;
    exporter.SaveToStream(*def, stream);
    // Assigned only after SaveToStream returns, so an exception keeps the old data.
    FBinaryData = std::move(stream.GetData());
}

void TQuillonModel::SetBinaryData(TStream& AStream) {
    // The caller's position is saved and restored around the read from the start of the stream.
    const int64_t position = AStream.GetPosition();
    const int64_t size = AStream.GetSize();
    // A negative size becomes an empty buffer.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
    AStream.SetPosition(0);
    const int64_t read = bytes.empty() ? 0 : AStream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    AStream.SetPosition(position);
    // Trimmed to the bytes actually read: a size of 100 with 60 bytes read keeps 60.
    bytes.resize(static_cast<size_t>(std::max<int64_t>(read, 0)));
    FBinaryData = std::move(bytes);
    // Loaded only with a source set, because the source gives the load options their path.
    if (!FSource.empty()) LoadFromBinaryData();
}

void TQuillonModel::LoadFromBinaryData() {
    // The control's own placement is the form's, not the embedded model's.
    const TMatrix3D placement = GetLocalMatrix();
    Clear();
    // With no data the model stays empty and the saved placement is not applied again.
    if (FBinaryData.empty()) return;
    TMemoryStream stream(FBinaryData);
    TQuillonLoadOptions options = TQuillonLoadOptions::ForPath(FSource);
    options.FileInfo.Ext = ".q3d";
    // Cached images are used while loading, so textures need not be in the embedded data.
    options.BitmapCache = FTextureCache.get();
    try {
        LoadFromStream(stream, options);
    } catch (const std::exception& e) {
        DebugLog(std::string("<ERROR> Failed to load model data: ") + e.what());
        Clear();
    }
    // The definition's link to the model's cache is cut, since DropEmbeddedData or a new read may
    // replace or free that cache.
    if (TModelDef* def = GetModelDef(); def != nullptr && def->GetBitmapCache() == FTextureCache.get())
        def->SetBitmapCache(nullptr);
    // Restored after a failed load as well.
    SetLocalTransformMatrix(placement);
}

void TQuillonModel::DefineProperties(TFiler& AFiler) {
    TQuillonMesh::DefineProperties(AFiler);
    AFiler.DefineReference("AssetsManager", FAssetsManager, [this](TComponent* AValue) {
        auto* manager = dynamic_cast<TQuillonAssetsManager*>(AValue);
        // A linked component that is not an assets manager raises EConvertError.
        if (manager == nullptr) throw EConvertError("\"" + AValue->GetName() + "\" is not an assets manager");
        SetAssetsManager(manager);
    });
    AFiler.DefineString(
        "PackageName", FPackageName, [this](const std::string& AValue) { SetPackageName(AValue); }, std::string());
    AFiler.DefineString(
        "Source", FSource, [this](const std::string& AValue) { SetSource(AValue); }, std::string());
    // Name and PNG bytes of each image.
    AFiler.DefineProperty(
        "TextureCache",
        [this](TReader& AReader) {
            auto cache = std::make_unique<TQuillonBitmapCache>();
            AReader.ReadListBegin();
            while (!AReader.EndOfList()) {
                std::string name = AReader.ReadString();
                std::string bytes = AReader.ReadString();
                // PNG bytes travel as the string's characters, one byte each.
                cache->AddPNG(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
            }
            AReader.ReadListEnd();
            FTextureCache = std::move(cache);
        },
        [this](TWriter& AWriter) {
            AWriter.WriteListBegin();
            for (const std::string& name : FTextureCache->GetNames()) {
                const std::vector<uint8_t>* bytes = FTextureCache->FindPNG(name);
                AWriter.WriteString(name);
                AWriter.WriteString(std::string(bytes->begin(), bytes->end()));
            }
            AWriter.WriteListEnd();
        },
        FTextureCache != nullptr);
    AFiler.DefineProperty(
        "BinaryData",
        [this](TReader& AReader) {
            // Loads at once, without checking whether a source is set.
            const std::string bytes = AReader.ReadString();
            FBinaryData.assign(bytes.begin(), bytes.end());
            LoadFromBinaryData();
        },
        [this](TWriter& AWriter) { AWriter.WriteString(std::string(FBinaryData.begin(), FBinaryData.end())); },
        !FBinaryData.empty());
}

// --- loading ---

void TQuillonModel::LoadFromFile(TQuillonAssetsPackage* APackage, const std::string& AFileName,
                                 TAnimationCachingFlags ACaching) {
    TQuillonModelLoader::LoadUndefinedExistingModelFromFile(this, APackage, AFileName, ACaching);
}

void TQuillonModel::LoadFromFile(const TQuillonLoadOptions& AOptions) {
    TQuillonModelLoader::LoadUndefinedExistingModelFromFile(this, AOptions);
}

void TQuillonModel::LoadFromStream(TQuillonAssetsPackage* APackage, TStream& AStream, TAnimationCachingFlags ACaching,
                                   const std::string& AFileName) {
    // The file name only builds the options; the caching flags are copied into them.
    TQuillonLoadOptions options = TQuillonLoadOptions::ForPath(AFileName);
    options.Caching = ACaching;
    TQuillonModelLoader::LoadUndefinedExistingModelFromStream(this, AStream, options, APackage);
}

void TQuillonModel::LoadFromStream(TStream& AStream, const TQuillonLoadOptions& AOptions) {
    TQuillonModelLoader::LoadUndefinedExistingModelFromStream(this, AStream, AOptions);
}

TQuillonModel* TQuillonModel::LoadNewModelFromFile(TComponent* AOwner, const TQuillonLoadOptions& AOptions) {
    return TQuillonModelLoader::LoadUndefinedModelFromFile(AOwner, AOptions);
}

TQuillonModel* TQuillonModel::LoadNewModelFromFile(TComponent* AOwner, TQuillonAssetsPackage* APackage,
                                                   const std::string& AFileName, TAnimationCachingFlags ACaching) {
    return TQuillonModelLoader::LoadUndefinedModelFromFile(AOwner, APackage, AFileName, ACaching);
}

TQuillonModel* TQuillonModel::LoadNewModelFromStream(TComponent* AOwner, TStream& AStream,
                                                     const TQuillonLoadOptions& AOptions) {
    return TQuillonModelLoader::LoadUndefinedModelFromStream(AOwner, AStream, AOptions);
}

TQuillonModel* TQuillonModel::LoadNewModelFromStream(TComponent* AOwner, TQuillonAssetsPackage* APackage,
                                                     TStream& AStream, TAnimationCachingFlags ACaching,
                                                     const std::string& AFileName) {
    TQuillonLoadOptions options = TQuillonLoadOptions::ForPath(AFileName);
    options.Caching = ACaching;
    return TQuillonModelLoader::LoadUndefinedModelFromStream(AOwner, AStream, options, APackage);
}

TQuillonModel* TQuillonModel::LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef,
                                                  TAnimationCachingFlags ACaching) {
    return TQuillonModelLoader::LoadModelFromDef(AOwner, ADef, ACaching);
}

TQuillonModel* TQuillonModel::LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef,
                                                  const TQuillonLoadOptions& AOptions) {
    return TQuillonModelLoader::LoadModelFromDef(AOwner, ADef, AOptions);
}

// --- animations ---

TQuillonAnimation* TQuillonModel::AddAnimationFromFile(const std::string& AFileName, TAnimationCachingFlags) {
    // The animation is read against this model's current definition, which may be null.
    return AddAnimation(TQuillonLoader::LoadUndefinedAnimationDefFromFile(GetModelDef(), AFileName));
}

TQuillonAnimation* TQuillonModel::AddAnimationFromStream(TStream& AStream, const std::string& AFileName,
                                                         TAnimationCachingFlags) {
    return AddAnimation(TQuillonLoader::LoadUndefinedAnimationDefFromStream(GetModelDef(), AStream, AFileName));
}

TQuillonAnimation* TQuillonModel::AddAnimation(std::unique_ptr<TAnimationDef> ADef) {
    // A null definition gives null and creates nothing.
    if (ADef == nullptr) return nullptr;
    // Made again when the manager was cleared by a removal notification.
    if (FAnimationManager == nullptr) CreateAnimationManager();
    const std::string id = ADef->GetId();
    // A duplicate id raises before any animation object is made.
    if (FAnimationManager->FindAnimation(id) != nullptr) throw Exception("animation " + id + " already exists");
    auto* animation = new TQuillonAnimation(this);
    // The animation takes the definition; id was copied out beforehand for registering it.
    animation->LoadFromDefinition(std::move(ADef));
    FAnimationManager->AddAnimation(id, animation);
    return animation;
}
