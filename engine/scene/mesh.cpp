/*
 * Implements the engine mesh control and its helpers. A mesh draws either its CPU mesh data or,
 * for a static definition, the definition's GPU buffer, placed by a mesh matrix that fits the
 * geometry to the control's size according to the wrap mode. Child meshes are tracked in FMeshes,
 * through which most setters, material settings and instance transforms travel down the tree.
 * Instances are collection items plus bare matrices, flattened into a cache whose slot 0 is the
 * mesh's own draw. A definition is either owned or shared with a copy count, and a standalone one
 * is deleted by its last user.
 */
#include "engine/scene/mesh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>

#include "engine/context/context.h"
#include "engine/context/context_rendering.h"
#include "engine/scene/segment.h"
#include "framework/filer.h"
#include "framework/thread.h"
#include "lib/formats/model_def.h"
#include "lib/formats/vertex_format.h"
#include "lib/utils/geometry.h"
#include "lib/utils/matrices.h"
#include "lib/utils/quaternions.h"

namespace {

constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;

// Installed once by the material library, read by loaders on any thread.
std::atomic<TQuillonMesh::TMaterialFactory> GMaterialFactory{nullptr};

// True when any component's magnitude exceeds AEpsilon; with an epsilon of 0, any non-zero
// component counts.
bool AnyAbove(const TPoint3D& AValue, float AEpsilon) {
    return std::fabs(AValue.X) > AEpsilon || std::fabs(AValue.Y) > AEpsilon || std::fabs(AValue.Z) > AEpsilon;
}

// Maps any angle into [0, 360): fmod keeps the sign, so negatives are lifted by 360. Example: -30
// gives 330 and 725 gives 5; a double just below 360 that rounds up to 360.0f comes out as 0.
float WrapAngle(float AValue) {
    double v = std::fmod(static_cast<double>(AValue), 360.0);
    if (v < 0) v += 360.0;
    const auto result = static_cast<float>(v);
    return result >= 360.0f ? 0.0f : result;
}

// Invalid: a minimum above its maximum, or any comparison with a NaN.
bool IsValidBox(const TBoundingBox& ABox) {
    return ABox.Left <= ABox.Right && ABox.Top <= ABox.Bottom && ABox.Near <= ABox.Far;
}

// While the running box is empty (flat counts as empty) the next box replaces it, else they are united.
TBoundingBox MergeBox(const TBoundingBox& ARunning, const TBoundingBox& ANext) {
    return ARunning.IsEmpty(1E-4f) ? ANext : ARunning.Union(ANext);
}

// Standalone means a plain mesh definition, not a whole model, with no model and no owner; only
// such a definition is deleted by ReleaseDef once its copy count reaches 0.
bool IsStandAlone(const TMeshDef* ADef) {
    return ADef != nullptr && dynamic_cast<const TModelDef*>(ADef) == nullptr && ADef->GetModel() == nullptr &&
           ADef->GetOwner() == nullptr;
}

// Clears AControl's link to ADef in it and every engine control below it, children first.
void ForgetDef(TFmxObject* AObject, const TCustomDef* ADef);

}  // namespace

// Kept outside the anonymous namespace's declaration to reach the protected field through a derived accessor. The
// field is reached through a member pointer: a control is no TDefLinkAccess, so casting it to one is undefined.
class TDefLinkAccess : public TQuillonControl {
public:
    // Clears the link when it names ADef or a definition that ADef owns (which goes with it).
    static void Clear(TQuillonControl& AControl, const TCustomDef* ADef) {
        TCustomDef*& link = AControl.*(&TDefLinkAccess::FDef);
        // Walks up from the linked definition through each transform definition's owner; a match
        // anywhere on that chain clears the link, since the linked definition dies with ADef.
        for (const TCustomDef* def = link; def != nullptr;) {
            if (def == ADef) {
                link = nullptr;
                return;
            }
            const auto* transform = dynamic_cast<const TTransformDef*>(def);
            // A definition that is no transform definition has no owner chain to follow, so the
            // walk ends.
            def = transform != nullptr ? transform->GetOwner() : nullptr;
        }
    }
};

namespace {

void ForgetDef(TFmxObject* AObject, const TCustomDef* ADef) {
    // Children are handled before the object itself; every engine control in the subtree is
    // checked.
    for (TFmxObject* child : AObject->GetChildren()) ForgetDef(child, ADef);
    if (auto* control = dynamic_cast<TQuillonControl*>(AObject)) TDefLinkAccess::Clear(*control, ADef);
}

}  // namespace

// ================================ TQuillonMeshInstance ================================

TQuillonMeshInstance::TQuillonMeshInstance() : FScale(TPoint3D{1, 1, 1}) {
    // Position, scale and centre changes rebuild the matrix directly; a rotation-angle change goes
    // through RotationChanged first, which folds the angle change into the quaternion.
    FPosition.OnChange = [this](TObject* S) { MatrixChanged(S); };
    FScale.OnChange = [this](TObject* S) { MatrixChanged(S); };
    FRotationCenter.OnChange = [this](TObject* S) { MatrixChanged(S); };
    FRotationAngle.OnChange = [this](TObject*) { RotationChanged(); };
}

TQuillonMeshInstance::~TQuillonMeshInstance() = default;

void TQuillonMeshInstance::Assign(const TCollectionItem& ASource) {
    const auto* source = dynamic_cast<const TQuillonMeshInstance*>(&ASource);
    if (source == nullptr) {
        TCollectionItem::Assign(ASource);
        return;
    }
    // FUpdating blocks the change handlers while the parts are copied one by one, so the matrix is
    // rebuilt once, at the end.
    ++FUpdating;
    FName = source->FName;
    FTransform = source->FTransform;
    FPosition.SetPointNoChange(source->FPosition.GetPoint());
    FQuaternion = source->FQuaternion;
    FRotationAngle.SetPointNoChange(source->FRotationAngle.GetPoint());
    FSavedRotationAngle = source->FSavedRotationAngle;
    FScale.SetPointNoChange(source->FScale.GetPoint());
    FRotationCenter.SetPointNoChange(source->FRotationCenter.GetPoint());
    --FUpdating;
    // FTransform is rebuilt from the copied parts and the owning collection is told.
    MatrixChanged(this);
}

// Splits the matrix into translation, scale and rotation; the rotation centre and saved angles are
// reset because the quaternion now carries the whole rotation, while FTransform keeps the given
// matrix exactly.
void TQuillonMeshInstance::SetTransform(const TMatrix3D& AMatrix) {
    FTransform = AMatrix;
    FPosition.SetPointNoChange(MatrixTranslation(AMatrix));
    FScale.SetPointNoChange(MatrixScale(AMatrix));
    FQuaternion = MatrixRotation(AMatrix);
    FRotationAngle.SetPointNoChange(QuaternionToEuler(FQuaternion, 0));
    FRotationCenter.SetPointNoChange({0, 0, 0});
    FSavedRotationAngle = {0, 0, 0};
    ChangedInstances();
}

void TQuillonMeshInstance::ResetRotationAngle() {
    // Ignored while an Assign is copying fields.
    if (FUpdating > 0) return;
    FQuaternion = TQuaternion3D::Identity;
    FRotationAngle.SetPointNoChange({0, 0, 0});
    FSavedRotationAngle = {0, 0, 0};
    MatrixChanged(this);
}

void TQuillonMeshInstance::RotationChanged() {
    if (FUpdating > 0) return;
    static const TPoint3D kAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const TPoint3D angles = FRotationAngle.GetPoint();
    // Only the per-axis change since the last call is applied, each as a turn about that world
    // axis multiplied onto the quaternion in X, Y, Z order. Example: X going from 30 to 10 turns
    // by the wrapped 340 degrees, the same rotation as -20.
    for (int axis = 0; axis < 3; ++axis) {
        if (angles[axis] == FSavedRotationAngle[axis]) continue;
        const float difference = WrapAngle(angles[axis] - FSavedRotationAngle[axis]);
        FQuaternion = FQuaternion * TQuaternion3D::Create(kAxes[axis], difference * kDegToRad);
    }
    // The visible angles are wrapped into 0..360 without firing a change; the saved angles keep
    // the values as they were set.
    FRotationAngle.SetPointNoChange({WrapAngle(angles.X), WrapAngle(angles.Y), WrapAngle(angles.Z)});
    FSavedRotationAngle = angles;
    MatrixChanged(this);
}

// Builds scale, then rotation about the centre, then translation, each step left out when it is
// within its epsilon of neutral.
void TQuillonMeshInstance::MatrixChanged(TObject*) {
    if (FUpdating > 0) return;
    TMatrix3D matrix = TMatrix3D::Identity;
    const TPoint3D scale = FScale.GetPoint();
    // A scale within 1E-4 of 1 on every axis counts as none.
    if (AnyAbove(scale - TPoint3D{1, 1, 1}, 1E-4f)) matrix = TMatrix3D::CreateScaling(scale);
    // Angles all near zero reset the rotation state, so a quaternion built up by earlier turns is
    // dropped when the angles come back to zero.
    if (!AnyAbove(FRotationAngle.GetPoint(), 1E-4f)) {
        FSavedRotationAngle = {0, 0, 0};
        FQuaternion = TQuaternion3D::Identity;
    } else {
        TMatrix3D rotation = FQuaternion.ToMatrix3D();
        const TPoint3D center = FRotationCenter.GetPoint();
        if (AnyAbove(center, 0.001f))
            rotation = TMatrix3D::CreateTranslation(-center) * rotation * TMatrix3D::CreateTranslation(center);
        matrix = matrix * rotation;
    }
    const TPoint3D position = FPosition.GetPoint();
    if (AnyAbove(position, 0.001f)) matrix = matrix * TMatrix3D::CreateTranslation(position);
    FTransform = matrix;
    ChangedInstances();
}

void TQuillonMeshInstance::ChangedInstances() {
    if (auto* instances = dynamic_cast<TQuillonMeshInstances*>(GetCollection())) instances->Changed();
}

// ================================ TQuillonMeshInstances ================================

void TQuillonMeshInstances::Notify(TCollectionItem* AItem, bool AAdded) {
    // Items are appended to FSlots as they are added, interleaved with any bare matrices in the
    // order both were added.
    auto* item = static_cast<TQuillonMeshInstance*>(AItem);
    if (AAdded) {
        FSlots.emplace_back(item);
    } else {
        // Only the removed item's slot goes; bare matrices stay.
        std::erase_if(FSlots, [&](const auto& ASlot) {
            return std::holds_alternative<TQuillonMeshInstance*>(ASlot) &&
                   std::get<TQuillonMeshInstance*>(ASlot) == item;
        });
    }
    Changed();
}

void TQuillonMeshInstances::Changed() {
    // Forces a rebuild, which also pushes the new cache down to the child meshes.
    FCacheUpdated = false;
    UpdateInstanceCache();
}

void TQuillonMeshInstances::UpdateInstanceCache() {
    if (FCacheUpdated) return;
    // Slot k lands at cache index k + 1; index 0 is reset to identity here and filled by Render
    // with the mesh's current matrix. Example: two slots give a cache of three matrices.
    FCachedInstances.resize(FSlots.size() + 1);
    FCachedInstances[0] = TMatrix3D::Identity;
    for (size_t i = 0; i < FSlots.size(); ++i) {
        const auto& slot = FSlots[i];
        FCachedInstances[i + 1] = std::holds_alternative<TMatrix3D>(slot)
                                      ? std::get<TMatrix3D>(slot)
                                      : std::get<TQuillonMeshInstance*>(slot)->GetTransform();
    }
    FCacheUpdated = true;
    // Child meshes take this cache so their copies are drawn at the same placements.
    if (FOwner != nullptr) FOwner->PropagateInstances(TMatrix3D::Identity, FCachedInstances);
}

// Used for child meshes: each given matrix is multiplied by ABase and the cache marked up to date,
// so the parameterless overload does not rebuild it from the child's own slots.
void TQuillonMeshInstances::UpdateInstanceCache(const TMatrix3D& ABase, const std::vector<TMatrix3D>& AInstances) {
    FCachedInstances.resize(AInstances.size());
    for (size_t i = 0; i < AInstances.size(); ++i) FCachedInstances[i] = AInstances[i] * ABase;
    FCacheUpdated = true;
}

const std::vector<TMatrix3D>& TQuillonMeshInstances::ToArray() {
    UpdateInstanceCache();
    return FCachedInstances;
}

// Guarantees entry 0 exists even before any rebuild, so pointer and count never describe an empty
// array.
void TQuillonMeshInstances::EnsureCache() {
    if (FCachedInstances.empty()) FCachedInstances.push_back(TMatrix3D::Identity);
}

// Index 0 is the mesh's own placement, 1..n the instances; anything else throws.
TMatrix3D TQuillonMeshInstances::GetInstance(int AIndex) {
    UpdateInstanceCache();
    EnsureCache();
    if (AIndex < 0 || AIndex >= static_cast<int>(FCachedInstances.size()))
        throw Exception("failed to get instance transformation - invalid instance index");
    return FCachedInstances[static_cast<size_t>(AIndex)];
}

// Writes the cache directly, without rebuilding it first.
void TQuillonMeshInstances::SetInstance(int AIndex, const TMatrix3D& AMatrix) {
    EnsureCache();
    if (AIndex < 0 || AIndex >= static_cast<int>(FCachedInstances.size()))
        throw Exception("failed to set instance transformation - invalid instance index");
    FCachedInstances[static_cast<size_t>(AIndex)] = AMatrix;
    // A matrix without an item lives in its slot, so that it survives the next rebuild.
    if (AIndex > 0 && static_cast<size_t>(AIndex) <= FSlots.size()) {
        auto& slot = FSlots[static_cast<size_t>(AIndex) - 1];
        if (std::holds_alternative<TMatrix3D>(slot)) slot = AMatrix;
    }
}

// With ACreateItem the matrix becomes a collection item, whose Notify adds the slot, and the
// item's index is answered; otherwise it becomes a bare slot and its cache index, equal to the
// slot count, is answered. Example: with no slots, a bare matrix gets index 1.
int TQuillonMeshInstances::AddInstance(const TMatrix3D& AMatrix, bool ACreateItem, const std::string& AName) {
    if (ACreateItem) {
        TQuillonMeshInstance* item = Add();
        item->SetTransform(AMatrix);
        item->SetDisplayName(AName);
        return item->GetIndex();
    }
    // An up-to-date cache just grows by one entry; a stale one is rebuilt with the new slot
    // included.
    const bool upToDate = FCacheUpdated && FCachedInstances.size() == FSlots.size() + 1;
    FSlots.emplace_back(AMatrix);
    if (upToDate)
        FCachedInstances.push_back(AMatrix);
    else
        Changed();
    FCacheUpdated = true;
    return static_cast<int>(FSlots.size());
}

// With items present the index is an item index and Notify updates the slots; without items it is
// a cache index.
bool TQuillonMeshInstances::DeleteInstance(int AIndex) {
    if (Count() > 0) {
        if (AIndex < 0 || AIndex >= Count()) return false;
        Delete(AIndex);
        return true;
    }
    UpdateInstanceCache();
    EnsureCache();
    if (AIndex < 0 || AIndex >= static_cast<int>(FCachedInstances.size())) return false;
    // Index 0 belongs to the mesh itself, so it is only reset to identity.
    if (AIndex == 0) {
        FCachedInstances[0] = TMatrix3D::Identity;
        return true;
    }
    // Cache index k maps to slot k - 1; both are erased so they stay aligned without a rebuild.
    FSlots.erase(FSlots.begin() + (AIndex - 1));
    FCachedInstances.erase(FCachedInstances.begin() + AIndex);
    return true;
}

void TQuillonMeshInstances::ClearInstances() {
    BeginUpdate();
    Clear();
    EndUpdate();
    // After the items, the bare matrices go too, leaving only the identity in entry 0.
    FSlots.clear();
    FCachedInstances.assign(1, TMatrix3D::Identity);
    FCacheUpdated = true;
}

const TMatrix3D* TQuillonMeshInstances::GetCachePointer() {
    EnsureCache();
    return FCachedInstances.data();
}

int TQuillonMeshInstances::GetCacheCount() {
    EnsureCache();
    return static_cast<int>(FCachedInstances.size());
}

// ================================ read-only collections ================================

bool TQuillonReadOnlyCollection::BeginUpdate() {
    // True only for the outermost BeginUpdate, so a nested call does not refill a list already
    // being filled.
    const bool outermost = GetUpdateCount() == 0;
    TCollection::BeginUpdate();
    return outermost;
}

bool TQuillonReadOnlyCollection::Exists(const TComponent* AReference) const {
    if (AReference == nullptr) return false;
    // Compared by pointer; a null reference never matches.
    return std::any_of(Items().begin(), Items().end(), [&](const auto& AItem) {
        return static_cast<const TQuillonReadOnlyItem&>(*AItem).GetReference() == AReference;
    });
}

void TQuillonReadOnlyCollection::Notification(TComponent* AComponent, TOperation AOperation) {
    // Only removals matter: a removed component's entries stay in the list with a null reference
    // rather than being deleted.
    if (AOperation != opRemove || AComponent == nullptr) return;
    for (const auto& item : Items()) {
        auto& entry = static_cast<TQuillonReadOnlyItem&>(*item);
        if (entry.FReference == AComponent) entry.FReference = nullptr;
    }
}

void TQuillonReadOnlyCollection::Fill(const std::vector<TComponent*>& AReferences) {
    Clear();
    for (TComponent* reference : AReferences) {
        static_cast<TQuillonReadOnlyItem*>(Add())->FReference = reference;
        // The owner forwards the removal of the referenced component to this list.
        if (FOwner != nullptr) reference->FreeNotification(FOwner);
    }
}

void TQuillonReadOnlyItem::Assign(const TCollectionItem& ASource) {
    const auto* source = dynamic_cast<const TQuillonReadOnlyItem*>(&ASource);
    if (source == nullptr) {
        TCollectionItem::Assign(ASource);
        return;
    }
    FReference = source->FReference;
}

// Pointing the item at another behaviour detaches the old one from the mesh tree and attaches the
// new one; a null on either side skips that step.
void TQuillonMeshBehaviourItem::SetBehaviour(TComponent* ABehaviour) {
    auto* collection = dynamic_cast<TQuillonReadOnlyCollection*>(GetCollection());
    TQuillonMesh* mesh = collection != nullptr ? collection->GetOwner() : nullptr;
    if (mesh != nullptr && FReference != nullptr) mesh->DetachMaterialBehaviour(FReference);
    FReference = ABehaviour;
    if (mesh != nullptr && ABehaviour != nullptr) mesh->AttachMaterialBehaviour(ABehaviour);
}

std::string TQuillonMeshBehaviourItem::GetDisplayName() const {
    if (FReference == nullptr) return {};
    // A named behaviour shows its name; an unnamed one is looked up through the mesh tree.
    if (!FReference->GetName().empty()) return FReference->GetName();
    // The identifier is kept by the material source that lists the behaviour.
    auto* collection = dynamic_cast<TQuillonReadOnlyCollection*>(GetCollection());
    TQuillonMesh* mesh = collection != nullptr ? collection->GetOwner() : nullptr;
    if (mesh == nullptr) return {};
    std::string id;
    // Depth-first through the mesh and its children; the first material source with the behaviour
    // attached gives the identifier, later matches are ignored.
    std::function<void(TQuillonMesh&)> find = [&](TQuillonMesh& AMesh) {
        auto* source = dynamic_cast<IQuillonMeshMaterialSource*>(AMesh.GetMaterialSource());
        if (id.empty() && source != nullptr && source->MeshBehaviourAttached(FReference))
            id = source->GetMeshBehaviourID(FReference);
        for (TQuillonMesh* child : AMesh.GetMeshes()) find(*child);
    };
    find(*mesh);
    return id;
}

TQuillonMesh* TQuillonMeshCollectionItem::GetMesh() const {
    return static_cast<TQuillonMesh*>(FReference);
}

std::string TQuillonMeshCollectionItem::GetDisplayName() const {
    const TQuillonMesh* mesh = GetMesh();
    if (mesh == nullptr) return {};
    // Falls back to the qualified name, which loading fills from the definition's id.
    return !mesh->GetName().empty() ? mesh->GetName() : mesh->GetQualifiedName();
}

bool TQuillonMeshCollection::MeshExists(const TQuillonMesh* AMesh) const {
    return Exists(AMesh);
}

// ================================ TQuillonMesh ================================

TQuillonMesh::TQuillonMesh(TComponent* AOwner) : TQuillonTransform(AOwner) {
    FData = std::make_unique<TMeshData>();
    FInstances = std::make_unique<TQuillonMeshInstances>(this);
    try {
        // An empty vertex buffer in the standard format gives the mesh data its format from the
        // start; any failure is rethrown with the constructor's name in front.
        const TVertexBuffer buffer(StandardVertexFormat, 0);
        DirtyHackApplyMeshDataBuffers(*FData, &buffer, nullptr);
    } catch (const std::exception& e) {
        throw Exception(std::string("TQuillonMesh.Create(): ") + e.what());
    }
    // OnRender draws the normals and wireframe overlays through RenderNormals.
    OnRender = [this](TObject* ASender, TContext3D& AContext) { RenderNormals(ASender, AContext); };
}

TQuillonMesh::~TQuillonMesh() {
    ReleaseDef();
}

void TQuillonMesh::BeforeDestruction() {
    // Leaves the parent's list first, then clears this mesh as the model of each child so no child
    // keeps a pointer to it.
    UnregisterFromParentMesh();
    for (TQuillonMesh* child : FMeshes) child->FModel = child->FModel == this ? nullptr : child->FModel;
    TQuillonTransform::BeforeDestruction();
    // The children are gone now; the definition goes before the members that describe it.
    ReleaseDef();
    FMeshes.clear();
}

void TQuillonMesh::DefineProperties(TFiler& AFiler) {
    TQuillonTransform::DefineProperties(AFiler);
    AFiler.DefineBoolean(
        "FrustumCullingCheck", FFrustumCullingCheck, [this](bool AValue) { SetFrustumCullingCheck(AValue); },
        std::nullopt);
    AFiler.DefineInteger(
        "WrapMode", static_cast<int32_t>(FWrapMode),
        [this](int32_t AValue) {
            // Stored values outside the enum's range, up to Resize, are refused with an exception
            // instead of being cast.
            if (AValue < 0 || AValue > static_cast<int32_t>(TMeshWrapMode::Resize))
                throw EArgumentOutOfRangeException("invalid wrap mode " + std::to_string(AValue));
            SetWrapMode(static_cast<TMeshWrapMode>(AValue));
        },
        std::nullopt);
    AFiler.DefineReference("MaterialSource", FMaterialSource, [this](TComponent* AValue) {
        auto* source = dynamic_cast<TMaterialSource*>(AValue);
        // A reference that is no material source fails the read.
        if (source == nullptr) throw EConvertError("\"" + AValue->GetName() + "\" is not a material source");
        SetMaterialSource(source);
    });
    // Each item as its name, position, rotation angles, scale and rotation centre.
    AFiler.DefineProperty(
        "Instances",
        [this](TReader& AReader) {
            // Items replace the existing ones; each record is read in the order the writer below
            // writes it: display name, then position, rotation angles, scale and rotation centre.
            FInstances->Clear();
            AReader.ReadListBegin();
            while (!AReader.EndOfList()) {
                TQuillonMeshInstance* item = AddInstanceItem(AReader.ReadString());
                item->GetPosition().SetPoint(AReader.ReadPoint());
                item->GetRotationAngle().SetPoint(AReader.ReadPoint());
                item->GetScale().SetPoint(AReader.ReadPoint());
                item->GetRotationCenter().SetPoint(AReader.ReadPoint());
            }
            AReader.ReadListEnd();
        },
        [this](TWriter& AWriter) {
            AWriter.WriteListBegin();
            for (int i = 0; i < FInstances->Count(); ++i) {
                TQuillonMeshInstance* item = FInstances->GetItem(i);
                AWriter.WriteString(item->GetDisplayName());
                AWriter.WritePoint(item->GetPosition().GetPoint());
                AWriter.WritePoint(item->GetRotationAngle().GetPoint());
                AWriter.WritePoint(item->GetScale().GetPoint());
                AWriter.WritePoint(item->GetRotationCenter().GetPoint());
            }
            AWriter.WriteListEnd();
        },
        FInstances->Count() > 0);
}

// Re-assigning the same definition only adds a copy count when it was neither owned nor counted,
// so one mesh never counts twice. A different definition first releases the old one, then is
// either owned or counted among the definition's users.
void TQuillonMesh::AssignDef(TMeshDef* ADef, bool AOwned) {
    if (ADef == FDef) {
        if (!FDefOwned && !FDefCounted && ADef != nullptr && !AOwned) {
            ADef->IncCopyCount();
            FDefCounted = true;
        }
        return;
    }
    ReleaseDef();
    FDef = ADef;
    FDefOwned = AOwned && ADef != nullptr;
    FDefCounted = !AOwned && ADef != nullptr;
    if (FDefCounted) ADef->IncCopyCount();
    GeometryChanged();
}

void TQuillonMesh::ReleaseDef() {
    // Only mesh definitions take part in the ownership rules; any other definition link is simply
    // dropped.
    auto* def = dynamic_cast<TMeshDef*>(FDef);
    bool free = false;
    if (def != nullptr) {
        if (FDefOwned) {
            free = true;
        } else if (FDefCounted) {
            def->DecCopyCount();
            // A counted definition is freed only by its last user and only when standalone; one
            // inside a model is left to the model.
            free = IsStandAlone(def) && def->GetCopyCount() == 0;
        }
    }
    FDefOwned = FDefCounted = false;
    if (FDef != nullptr) {
        const TCustomDef* gone = FDef;
        // FDef is cleared before the delete, so nothing reached from here still sees the old link.
        FDef = nullptr;
        if (free) {
            // Every engine control in this subtree that links to the definition, or to one it
            // owns, loses that link before the delete.
            ForgetDef(this, gone);
            delete gone;
        }
    }
    GeometryChanged();
}

// --- properties ---

void TQuillonMesh::SetWrapMode(TMeshWrapMode AValue) {
    FWrapMode = AValue;
    // Passed on to every child mesh, so a model's wrap mode applies throughout its tree.
    ForEachChildMesh([&](TQuillonMesh& M) { M.SetWrapMode(AValue); });
    Repaint();
}

bool TQuillonMesh::GetIsStatic() const {
    const TMeshDef* def = GetMeshDef();
    return def != nullptr && def->GetIsStatic();
}

void TQuillonMesh::SetIsStatic(bool AValue) {
    TMeshDef* def = GetMeshDef();
    if (def == nullptr) return;
    // The previous state decides whether the CPU data must be restored when static is switched
    // off.
    const bool was = def->GetIsStatic();
    def->SetIsStatic(AValue);
    // The CPU copies go only once the definition really holds the geometry (one without vertices, such as a vertex
    // group's, stays non-static); vertices that vertex groups draw from stay, and a shared buffer is not ours.
    if (AValue && def->GetIsStatic()) {
        // The box is computed while the vertices are still on the CPU, so it survives their
        // release; the parent is told the size may have changed.
        FData->BoundingBoxNeedsUpdate();
        FData->GetBoundingBox();
        ParentNotify(GetParent());
        if (!def->GetRenderByVertexGroups() && !FData->SharesVertexBuffer()) FData->GetVertexBuffer().SetLength(0);
        FData->GetIndexBuffer().SetLength(0);
    } else if (was) {
        // Leaving static: the CPU buffers are refilled from the definition.
        ApplyDefinitionToMeshData(def, FData.get());
    }
    ForEachChildMesh([&](TQuillonMesh& M) { M.SetIsStatic(AValue); });
}

void TQuillonMesh::SetFlatShading(bool AValue) {
    FFlatShading = AValue;
    if (TMeshDef* def = GetMeshDef()) {
        // Definition and CPU data both get new normals, and tangents follow because they depend on
        // the normals.
        if (AValue)
            def->CalcFaceNormals(true, true);
        else
            def->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, true);
    }
    if (AValue)
        FData->CalcFaceNormals();
    else
        FData->CalcSmoothNormals();
    ComputeTangentsAndBinormals();
    ForEachChildMesh([&](TQuillonMesh& M) { M.SetFlatShading(AValue); });
}

TQuillonControl* TQuillonMesh::GetModel() {
    // Cached; ParentChanged and the removal of the model clear it.
    if (FModel != nullptr) return FModel;
    auto* parentMesh = dynamic_cast<TQuillonMesh*>(GetParent());
    if (parentMesh == nullptr) return nullptr;
    // The nearest ancestor mesh that is a model; the cache at each level shortens later lookups.
    FModel = parentMesh->IsModel() ? parentMesh : parentMesh->GetModel();
    return FModel;
}

void TQuillonMesh::SetModel(TQuillonControl* AModel) {
    FModel = AModel;
}

void TQuillonMesh::SetMaterialSource(TMaterialSource* ASource) {
    // Same source: no notifier changes and no repaint.
    if (ASource == FMaterialSource) return;
    if (FMaterialSource != nullptr) {
        // Both the change and free notifications move to the new source, so this mesh repaints on
        // its changes and forgets it when it is freed.
        FMaterialSource->RemoveChangeNotifier(this);
        FMaterialSource->RemoveFreeNotification(this);
    }
    FMaterialSource = ASource;
    if (FMaterialSource != nullptr) {
        FMaterialSource->FreeNotification(this);
        FMaterialSource->AddChangeNotifier(this);
    }
    Repaint();
}

void TQuillonMesh::ApplyMaterialSource(TMaterialSource* ASource) {
    // A field store, but the link is still cleared when the source goes.
    if (FMaterialSource != nullptr && FMaterialSource != ASource) FMaterialSource->RemoveFreeNotification(this);
    FMaterialSource = ASource;
    if (ASource != nullptr) ASource->FreeNotification(this);
    // Unlike SetMaterialSource, no change notifier is registered and no repaint requested; the
    // whole subtree gets the source.
    ForEachChildMesh([&](TQuillonMesh& M) { M.ApplyMaterialSource(ASource); });
}

void TQuillonMesh::ApplyMaterialToAll(TMaterialSource* ASource) {
    // The full setter runs at every level, so each mesh also follows the source's changes.
    SetMaterialSource(ASource);
    ForEachChildMesh([&](TQuillonMesh& M) { M.ApplyMaterialToAll(ASource); });
}

void TQuillonMesh::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == opRemove && AComponent != nullptr) {
        // A freed model, material source or child copy is unlinked; the read-only lists then null
        // their entries for it.
        if (AComponent == FModel) FModel = nullptr;
        if (AComponent == FMaterialSource) FMaterialSource = nullptr;
        // A copy duplicated into this mesh joins its list without being its child; it must not stay there once gone.
        std::erase(FMeshes, AComponent);
        const std::initializer_list<TQuillonReadOnlyCollection*> lists = {FMaterials.get(), FBehaviours.get(),
                                                                          FMeshCollection.get()};
        for (TQuillonReadOnlyCollection* list : lists)
            if (list != nullptr) list->Notification(AComponent, AOperation);
    }
    TQuillonTransform::Notification(AComponent, AOperation);
}

// --- read-only views ---

void TQuillonMesh::CollectMaterials(std::vector<TComponent*>& AResult) {
    // Distinct sources in depth-first order, this mesh first.
    if (FMaterialSource != nullptr && std::find(AResult.begin(), AResult.end(), FMaterialSource) == AResult.end())
        AResult.push_back(FMaterialSource);
    ForEachChildMesh([&](TQuillonMesh& M) { M.CollectMaterials(AResult); });
}

void TQuillonMesh::CollectBehaviours(std::vector<TComponent*>& AResult) {
    if (IQuillonMeshMaterialSource* source = MeshMaterial())
        for (TComponent* behaviour : source->GetMeshBehaviours())
            if (std::find(AResult.begin(), AResult.end(), behaviour) == AResult.end()) AResult.push_back(behaviour);
    ForEachChildMesh([&](TQuillonMesh& M) { M.CollectBehaviours(AResult); });
}

TQuillonMeshMaterialCollection* TQuillonMesh::GetMaterials() {
    if (!FMaterials) FMaterials = std::make_unique<TQuillonMeshMaterialCollection>(this);
    // Refilled on every call except inside an update already running, which keeps a refill from
    // starting within a refill; EndUpdate always balances the BeginUpdate.
    if (FMaterials->BeginUpdate()) {
        std::vector<TComponent*> sources;
        CollectMaterials(sources);
        FMaterials->Fill(sources);
    }
    FMaterials->EndUpdate();
    return FMaterials.get();
}

TQuillonMeshBehaviourCollection* TQuillonMesh::GetBehaviours() {
    if (!FBehaviours) FBehaviours = std::make_unique<TQuillonMeshBehaviourCollection>(this);
    if (FBehaviours->BeginUpdate()) {
        std::vector<TComponent*> behaviours;
        CollectBehaviours(behaviours);
        FBehaviours->Fill(behaviours);
    }
    FBehaviours->EndUpdate();
    return FBehaviours.get();
}

TQuillonMeshCollection* TQuillonMesh::GetMeshCollection() {
    if (!FMeshCollection) FMeshCollection = std::make_unique<TQuillonMeshCollection>(this);
    // Lists the direct child meshes only, not deeper descendants.
    if (FMeshCollection->BeginUpdate()) FMeshCollection->Fill({FMeshes.begin(), FMeshes.end()});
    FMeshCollection->EndUpdate();
    return FMeshCollection.get();
}

void TQuillonMesh::RebuildCollections() {
    GetMaterials();
    GetBehaviours();
    GetMeshCollection();
}

// --- material settings ---

void TQuillonMesh::SetEnvironmentMapping(TComponent* APass, float AReflections, float ARefractions) {
    // Only components that act as a render pass controller are accepted; any other leaves the
    // whole subtree unchanged.
    if (dynamic_cast<IRenderPassController*>(APass) == nullptr) return;
    if (IQuillonMeshMaterialSource* source = MeshMaterial())
        source->SetMeshEnvironmentMapping(APass, true, AReflections, ARefractions);
    ForEachChildMesh([&](TQuillonMesh& M) { M.SetEnvironmentMapping(APass, AReflections, ARefractions); });
}

void TQuillonMesh::UnsetEnvironmentMapping(TComponent* APass) {
    if (dynamic_cast<IRenderPassController*>(APass) == nullptr) return;
    // A source mapped for a different pass keeps its mapping.
    if (IQuillonMeshMaterialSource* source = MeshMaterial();
        source != nullptr && source->GetMeshEnvironmentPass() == APass)
        source->SetMeshEnvironmentMapping(nullptr, false, 0, 0);
    ForEachChildMesh([&](TQuillonMesh& M) { M.UnsetEnvironmentMapping(APass); });
}

void TQuillonMesh::UnsetAllEnvironmentMappings() {
    if (IQuillonMeshMaterialSource* source = MeshMaterial()) source->SetMeshEnvironmentMapping(nullptr, false, 0, 0);
    ForEachChildMesh([](TQuillonMesh& M) { M.UnsetAllEnvironmentMappings(); });
}

void TQuillonMesh::SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness,
                                    float AMetalness) {
    if (IQuillonMeshMaterialSource* source = MeshMaterial())
        source->SetMeshPBRProperties(AReflections, ARefractions, AAOBias, ARoughness, AMetalness);
    ForEachChildMesh(
        [&](TQuillonMesh& M) { M.SetPBRProperties(AReflections, ARefractions, AAOBias, ARoughness, AMetalness); });
}

void TQuillonMesh::AttachMaterialBehaviour(TComponent* ABehaviour) {
    if (IQuillonMeshMaterialSource* source = MeshMaterial()) source->AttachMeshBehaviour(ABehaviour);
    ForEachChildMesh([&](TQuillonMesh& M) { M.AttachMaterialBehaviour(ABehaviour); });
}

void TQuillonMesh::DetachMaterialBehaviour(TComponent* ABehaviour) {
    if (IQuillonMeshMaterialSource* source = MeshMaterial()) source->DetachMeshBehaviour(ABehaviour);
    ForEachChildMesh([&](TQuillonMesh& M) { M.DetachMaterialBehaviour(ABehaviour); });
}

bool TQuillonMesh::MaterialBehaviourAttached(TComponent* ABehaviour) {
    if (IQuillonMeshMaterialSource* source = MeshMaterial();
        source != nullptr && source->MeshBehaviourAttached(ABehaviour))
        return true;
    // True when this mesh's material or any descendant's has the behaviour attached.
    return std::any_of(FMeshes.begin(), FMeshes.end(),
                       [&](TQuillonMesh* AMesh) { return AMesh->MaterialBehaviourAttached(ABehaviour); });
}

std::vector<TPoint3D> TQuillonMesh::GetCoordinates() const {
    const TVertexBuffer& vertices = FData->GetVertexBuffer();
    // One point per vertex of the CPU buffer; after SetIsStatic has released the CPU vertices this
    // answers an empty array.
    std::vector<TPoint3D> result(static_cast<size_t>(vertices.GetLength()));
    for (int i = 0; i < vertices.GetLength(); ++i) result[static_cast<size_t>(i)] = vertices.GetVertices(i);
    return result;
}

void TQuillonMesh::SetCoordinates(const std::vector<TPoint3D>& APoints) {
    if (APoints.empty()) return;
    TVertexBuffer& vertices = FData->GetVertexBuffer();
    const TMeshDef* def = GetMeshDef();
    // The map sends each index of the caller's array to the vertices it stands for, so a point
    // shared by several split vertices moves them all. Example: if index 3 maps to vertices 3, 10
    // and 17, APoints[3] is written to all three.
    const TVertexIndexMap* map = def != nullptr ? def->GetVertexIndexMap() : nullptr;
    // Points past the vertices are ignored: the array is not checked against the vertex count.
    auto place = [&](uint32_t AVertex, const TPoint3D& APoint) {
        if (AVertex < static_cast<uint32_t>(vertices.GetLength()))
            vertices.SetVertices(static_cast<int>(AVertex), APoint);
    };
    for (size_t k = 0; k < APoints.size(); ++k) {
        // An index missing from the map, or no map at all, is taken as a vertex index directly.
        const auto it = map != nullptr ? map->find(static_cast<uint32_t>(k)) : TVertexIndexMap::const_iterator{};
        if (map != nullptr && it != map->end())
            for (uint32_t vertex : it->second) place(vertex, APoints[k]);
        else
            place(static_cast<uint32_t>(k), APoints[k]);
    }
    // The bounding box is marked stale and recomputed when next asked for.
    FData->BoundingBoxNeedsUpdate();
    GeometryChanged();
    Repaint();
}

void TQuillonMesh::SetVertices(const std::vector<std::pair<uint32_t, TVertexData>>& AVertices) {
    TVertexBuffer& vertices = FData->GetVertexBuffer();
    for (const auto& [index, vertex] : AVertices) {
        // An out-of-range index throws, leaving the earlier entries of the list already written.
        if (index >= static_cast<uint32_t>(vertices.GetLength()))
            throw Exception("failed to set vertices in mesh - invalid index");
        vertices.SetVertices(static_cast<int>(index), vertex.Position);
        FData->BoundingBoxNeedsUpdate();
        GeometryChanged();
    }
    Repaint();
}

// --- instances ---

TQuillonMeshInstance* TQuillonMesh::AddInstanceItem(const std::string& AName) {
    TQuillonMeshInstance* item = FInstances->Add();
    item->SetDisplayName(AName);
    return item;
}

bool TQuillonMesh::DeleteInstance(int AIndex) {
    // Item indexes only; bare matrices are reached through the instances object.
    if (AIndex < 0 || AIndex >= FInstances->Count()) return false;
    FInstances->Delete(AIndex);
    return true;
}

void TQuillonMesh::PropagateInstances(const TMatrix3D& ABase, const std::vector<TMatrix3D>& AInstances) {
    // Each descendant takes the list times ABase as its own cache and passes it further down.
    ForEachChildMesh([&](TQuillonMesh& M) {
        M.FInstances->UpdateInstanceCache(ABase, AInstances);
        M.PropagateInstances(ABase, AInstances);
    });
}

// --- propagating setters ---

void TQuillonMesh::SetFrustumCullingCheck(bool AValue) {
    TQuillonTransform::SetFrustumCullingCheck(AValue);
    ForEachChildMesh([&](TQuillonMesh& M) { M.SetFrustumCullingCheck(AValue); });
}

void TQuillonMesh::SetTwoSideValue(bool AValue) {
    SetTwoSide(AValue);
    ForEachChildMesh([&](TQuillonMesh& M) { M.SetTwoSideValue(AValue); });
}

void TQuillonMesh::SetOpacityValue(float AValue) {
    // Any value above 1, and NaN, which fails the comparison, makes the mesh opaque at full
    // opacity.
    if (!(AValue <= 1)) {
        SetOpaque(true);
        SetOpacity(1);
    } else {
        SetOpaque(false);
        SetOpacity(AValue);
    }
    ForEachChildMesh([&](TQuillonMesh& M) { M.SetOpacityValue(AValue); });
}

void TQuillonMesh::SetVisibility(bool AValue) {
    SetVisible(AValue);
    ForEachChildMesh([&](TQuillonMesh& M) { M.SetVisibility(AValue); });
}

void TQuillonMesh::SetHitTestValue(bool AValue) {
    SetHitTest(AValue);
    ForEachChildMesh([&](TQuillonMesh& M) { M.SetHitTestValue(AValue); });
}

void TQuillonMesh::SetWidth(float AValue) {
    // Reported to the parent, whose bounding box merges this mesh's.
    TQuillonTransform::SetWidth(AValue);
    ParentNotify(GetParent());
}

void TQuillonMesh::SetHeight(float AValue) {
    TQuillonTransform::SetHeight(AValue);
    ParentNotify(GetParent());
}

void TQuillonMesh::SetDepth(float AValue) {
    TQuillonTransform::SetDepth(AValue);
    ParentNotify(GetParent());
}

void TQuillonMesh::SolveTangents(TMeshData& AData) {
    // A scratch definition performs the tangent calculation on the given mesh data.
    TMeshDef solver;
    solver.CalcTangentBinormals(AData);
}

void TQuillonMesh::ApplyGeneratedGeometry() {
    // Precondition: the mesh has a definition.
    TMeshDef& def = *GetMeshDef();
    SolveTangents(*FData);

    // Non-static while the generated data are copied in, then static again through the guard
    // below, whatever happens.
    def.SetIsStatic(false);
    // The definition turns static again even when applying fails, so it never keeps a half-owned copy.
    struct TMakeStatic {
        TMeshDef& Def;
        ~TMakeStatic() noexcept(false) {
            // During unwinding an exception from SetIsStatic is swallowed, since a destructor
            // throwing then would terminate the program; otherwise it propagates.
            if (std::uncaught_exceptions() > 0) {
                try {
                    Def.SetIsStatic(true);
                } catch (...) {
                }
            } else {
                Def.SetIsStatic(true);
            }
        }
    } makeStatic{def};
    // The box is taken before the CPU buffers are emptied, and the parent is told.
    FData->BoundingBoxNeedsUpdate();
    FData->GetBoundingBox();
    ParentNotify(GetParent());
    def.ApplyFromMeshData(*FData);
    // The definition holds the geometry now, so the CPU copies are dropped.
    FData->GetVertexBuffer().SetLength(0);
    FData->GetIndexBuffer().SetLength(0);
    GeometryChanged();
}

void TQuillonMesh::ComputeTangentsAndBinormals() {
    if (TMeshDef* def = GetMeshDef()) def->CalcTangentBinormals(false);
    // Skipped when the vertices live only on the GPU.
    if (FData->GetVertexBuffer().GetLength() > 0) SolveTangents(*FData);
    ForEachChildMesh([](TQuillonMesh& M) { M.ComputeTangentsAndBinormals(); });
}

void TQuillonMesh::ComputeAllNormalsAndTangents() {
    if (TMeshDef* def = GetMeshDef()) {
        def->CalcFaceNormals(true, true);
        def->CalcTangentBinormals(false);
    }
    FData->CalcFaceNormals();
    ComputeTangentsAndBinormals();
    ForEachChildMesh([](TQuillonMesh& M) { M.ComputeAllNormalsAndTangents(); });
}

// --- geometry ---

TBoundingBox TQuillonMesh::GetGeometryBox() {
    TMeshDef* def = GetMeshDef();
    // No definition: the box of the CPU mesh data.
    if (def == nullptr) return FData->GetBoundingBox().Normalize();
    // An identity transform lets the definition's own box be used as it is.
    if (def->GetTransform() == TMatrix3D::Identity) return def->GetBoundingBox();
    // The definition's own box holds its transform, which is this control's local matrix already.
    if (!FGeometryBoxValid) {
        const std::vector<TPoint3D> positions = def->GetVertexPositions();
        FGeometryBox = TBoundingBox::Create(positions);
        FGeometryBoxValid = true;
    }
    return FGeometryBox;
}

TMatrix3D TQuillonMesh::GetMeshMatrix() {
    try {
        // Resize draws the geometry as it is, with no fitting.
        if (FWrapMode == TMeshWrapMode::Resize) return TMatrix3D::Identity;
        TBoundingBox box = GetGeometryBox();
        if (!IsValidBox(box)) return TMatrix3D::Identity;
        const float w = FWidth, h = FHeight, d = FDepth;
        TPoint3D s{1, 1, 1}, t1{0, 0, 0}, t2{0, 0, 0};
        switch (FWrapMode) {
            case TMeshWrapMode::Original:
                // Original scales the geometry by the control's size, with no translation: a unit
                // geometry becomes Width by Height by Depth.
                s = {w, h, d};
                break;
            case TMeshWrapMode::Fit: {
                // A child in Fit mode fits the parent mesh's unwrapped box, so the children share
                // one scale and keep their placement relative to each other.
                if (auto* parent = dynamic_cast<TQuillonMesh*>(GetParent())) box = parent->GetUnwrappedBoundingBox();
                if (!IsValidBox(box)) return TMatrix3D::Identity;
                float ratio = 1;
                TBoundingBox fitted = box;
                if (w > 0 && h > 0 && d > 0) {
                    // The largest extent ratio wins so the whole box fits inside the control with
                    // its proportions kept. Example: a 4 x 2 x 2 box in a 2 x 2 x 2 control gives
                    // ratio 2, so scale 0.5 and a 2 x 1 x 1 result centred on the origin.
                    ratio = std::max({box.Width() / w, box.Height() / h, box.Depth() / d});
                    // A box without extent has nothing to fit: it keeps its size.
                    if (!(ratio > 0) || !std::isfinite(ratio)) ratio = 1;
                    const TPoint3D half{box.Width() / ratio / 2, box.Height() / ratio / 2, box.Depth() / ratio / 2};
                    fitted = TBoundingBox::Create(-half, half);
                }
                s = {1 / ratio, 1 / ratio, 1 / ratio};
                // t1 moves the box's minimum to the origin before scaling, and t2 moves it to the
                // fitted box's minimum afterwards, which centres it.
                t1 = -box.MinPoint();
                t2 = fitted.MinPoint();
                break;
            }
            case TMeshWrapMode::Stretch: {
                // Each axis is scaled to fill its size; an axis thinner than 1E-4 keeps scale 1.
                // Example: width 3 over an extent of 1.5 gives 2.
                auto factor = [](float ATarget, float AExtent) { return AExtent > 1E-4f ? ATarget / AExtent : 1.0f; };
                s = {factor(w, box.Width()), factor(h, box.Height()), factor(d, box.Depth())};
                t1 = -box.MinPoint();
                // After scaling the box spans 0..size on each stretched axis, so shifting by half
                // the size centres it on the origin.
                t2 = {-w / 2, -h / 2, -d / 2};
                break;
            }
            case TMeshWrapMode::Resize:
                break;
        }
        TMatrix3D matrix = TMatrix3D::CreateScaling(s);
        // Translate, then scale, then translate; a translation of exactly zero is left out.
        if (AnyAbove(t1, 0)) matrix = TMatrix3D::CreateTranslation(t1) * matrix;
        if (AnyAbove(t2, 0)) matrix = matrix * TMatrix3D::CreateTranslation(t2);
        return matrix;
    } catch (...) {
        // Any failure while measuring falls back to drawing unfitted.
        return TMatrix3D::Identity;
    }
}

TBoundingBox TQuillonMesh::GetBoundingBox() {
    // This mesh's fitted geometry, merged with each child's box placed by the child's local
    // matrix.
    TBoundingBox box = TransformBoundingBox(GetGeometryBox(), GetMeshMatrix());
    ForEachChildMesh(
        [&](TQuillonMesh& M) { box = MergeBox(box, TransformBoundingBox(M.GetBoundingBox(), M.GetLocalMatrix())); });
    return box;
}

TBoundingBox TQuillonMesh::GetUnwrappedBoundingBox() {
    // The same merge without the mesh matrix, giving the raw extent that Fit mode measures
    // against.
    TBoundingBox box = GetGeometryBox();
    ForEachChildMesh([&](TQuillonMesh& M) {
        box = MergeBox(box, TransformBoundingBox(M.GetUnwrappedBoundingBox(), M.GetLocalMatrix()));
    });
    return box;
}

bool TQuillonMesh::RayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir, TVector3D& AIntersection) {
    TPoint3D hit, normal;
    if (!RayCastIntersect(ARayPos.ToPoint3D(), ARayDir.ToPoint3D(), hit, normal)) return false;
    // The vector form answers the point with w = 1.
    AIntersection = TVector3D::Create(hit, 1);
    return true;
}

bool TQuillonMesh::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                                    TPoint3D& ANormal) {
    // Answers when nothing is hit: the origin and a downward normal.
    AIntersection = {0, 0, 0};
    ANormal = {0, -1, 0};
    // Only hits nearer than this distance from the ray origin count.
    float best = 1000000;
    bool result = false;
    auto take = [&](const TPoint3D& AHit, const TPoint3D& ANormalHit) {
        const float distance = (AHit - ARayPos).Length();
        // An equal distance keeps the earlier hit; NaN never wins.
        if (!(distance < best)) return;
        best = distance;
        AIntersection = AHit;
        ANormal = ANormalHit;
        result = true;
    };

    // Iterates a copy of the list, so a child that changes FMeshes during its hit test does not
    // disturb the loop.
    for (TQuillonMesh* child : std::vector<TQuillonMesh*>(FMeshes)) {
        if (!child->GetHitTest()) continue;
        // The child answers in its own space: the ray goes in, the hit comes back out through its local matrix.
        const TMatrix3D& local = child->GetLocalMatrix();
        const TMatrix3D inverse = local.Inverse();
        const TPoint3D pos = (TVector3D::Create(ARayPos, 1) * inverse).ToPoint3D();
        // The direction is taken with w = 0 so the translation does not apply to it.
        const TPoint3D dir = (TVector3D::Create(ARayDir, 0) * inverse).ToPoint3D();
        TPoint3D hit, normal;
        // The normal goes back through the direction part of the local matrix and is renormalized,
        // since scaling changes its length.
        if (child->RayCastIntersect(pos, dir, hit, normal))
            take(hit * local, TransformDirection(normal, DirectionMatrix(local)).Normalize());
    }

    const TMatrix3D meshMatrix = GetMeshMatrix();
    if (TMeshDef* def = GetMeshDef()) {
        // The definition answers in world space; bring the hit back into this control's space.
        const TMatrix3D& absolute = GetAbsoluteMatrix();
        TPoint3D hit, normal;
        if (def->RayCastIntersect(ARayPos, ARayDir, meshMatrix, absolute, hit, normal)) {
            const TMatrix3D& inverse = GetInvAbsoluteMatrix();
            take(hit * inverse, TransformDirection(normal, DirectionMatrix(inverse)).Normalize());
        }
        // With a definition, the CPU buffers are not tested.
        return result;
    }

    // Mesh data: the geometry's own space is under the mesh matrix.
    const TVertexBuffer& vertices = FData->GetVertexBuffer();
    const TIndexBuffer& indices = FData->GetIndexBuffer();
    // Fewer than three indices leave no triangle to hit.
    if (vertices.GetLength() == 0 || indices.GetLength() < 3) return result;
    const TMatrix3D inverse = meshMatrix.Inverse();
    TRaycastData ray;
    // The ray is moved into the geometry's own space; the direction is renormalized because the
    // inverse may scale it, so T is measured in that space and only picks the nearest triangle.
    ray.Set((TVector3D::Create(ARayPos, 1) * inverse).ToPoint3D(),
            (TVector3D::Create(ARayDir, 0) * inverse).ToPoint3D().Normalize(), 1000000.0f);
    TRaycastResult closest;
    closest.T = std::numeric_limits<float>::max();
    bool found = false;
    const int count = vertices.GetLength();
    for (int i = 0; i + 2 < indices.GetLength(); i += 3) {
        const uint32_t i0 = indices.GetIndices(i), i1 = indices.GetIndices(i + 1), i2 = indices.GetIndices(i + 2);
        // Triangles naming a vertex past the buffer are skipped.
        if (i0 >= uint32_t(count) || i1 >= uint32_t(count) || i2 >= uint32_t(count)) continue;
        const TTriangle triangle = TTriangle::Create(vertices.GetVertices(int(i2)), vertices.GetVertices(int(i1)),
                                                     vertices.GetVertices(int(i0)));
        TRaycastResult hit;
        if (triangle.Raycast(ray, &hit) && hit.T < closest.T) {
            closest = hit;
            found = true;
        }
    }
    // Only the nearest triangle's hit is brought back through the mesh matrix and offered against
    // the children's hits.
    if (found)
        take(closest.Point * meshMatrix, TransformDirection(closest.Normal, DirectionMatrix(meshMatrix)).Normalize());
    return result;
}

// --- definitions ---

void TQuillonMesh::ApplyDefinitionToMeshData(TMeshDef* ADef, TMeshData* AData) {
    // Vertex groups have their own version below, which shares the parent's vertices.
    if (ADef != nullptr && AData != nullptr) ADef->ApplyToMeshData(*AData);
}

void TQuillonMesh::SetMaterialFactory(TMaterialFactory AFactory) {
    // Release and acquire pair up, so a loader thread that sees the factory also sees what was set
    // up before it was installed.
    GMaterialFactory.store(AFactory, std::memory_order_release);
}

TQuillonMesh::TMaterialFactory TQuillonMesh::GetMaterialFactory() {
    return GMaterialFactory.load(std::memory_order_acquire);
}

void TQuillonMesh::LoadMaterialFromDefinition(TMeshDef* ADef) {
    // Precondition: ADef is not null.
    TMaterialRefDef* reference = ADef->GetMaterial();
    if (reference == nullptr) return;
    TModelDef* model = ADef->GetModel();
    if (const TMaterialFactory factory = GetMaterialFactory()) {
        TMaterialSource* source = nullptr;
        // Components are made on the UI thread; a loader thread waits here for it.
        TThread::Synchronize(nullptr, [&] { source = factory(this, model, reference); });
        // A null answer keeps the current source.
        if (source != nullptr) SetMaterialSource(source);
    }
    // The material named by id when the reference was left unresolved counts as well: it is the one drawn with.
    TMaterialDef* material = reference->GetMaterial();
    if (material == nullptr && model != nullptr) material = model->GetMaterial(reference->GetId());
    if (material == nullptr) return;
    // An opacity from the material makes the mesh translucent; without one a translucent mesh
    // becomes opaque again but keeps its opacity value.
    if (material->FUseOpacity) {
        SetOpaque(false);
        SetOpacity(material->FOpacity);
    } else if (!GetOpaque()) {
        SetOpaque(true);
    }
    // Both the definition's face orientation and this control draw both faces.
    if (material->FDoubleSided) {
        ADef->SetFaceOrientation(TFaceOrientation::TwoFace);
        // This mesh only: its child meshes have materials of their own.
        SetTwoSide(true);
    }
}

void TQuillonMesh::LoadFromDefinition(TCustomDef* ADef) {
    if (ADef == nullptr) return;
    try {
        auto* def = dynamic_cast<TMeshDef*>(ADef);
        // Refused before anything changes: the mesh keeps the definition it has.
        if (def == nullptr) {
            // A transform definition that is no mesh definition and any other kind give different
            // messages; both are wrapped below with this method's name.
            if (dynamic_cast<TTransformDef*>(ADef) == nullptr)
                throw Exception("unexpected definition - no transformdef submitted");
            throw Exception("Invalid class typecast");
        }
        const std::string name = def->GetQualifiedComponentName();
        // Counted among the definition's users at once, so that the previous definition is let go of properly.
        AssignDef(def, false);
        TQuillonTransform::LoadFromDefinition(def);
        // The qualified name is set only once; a later definition keeps the first id.
        if (FQualifiedName.empty()) FQualifiedName = def->GetId();
        SetName(name);
        // Vertex groups draw from this mesh's vertices, also when the definition keeps them on the GPU.
        if (!def->GetIsStatic() || def->GetRenderByVertexGroups()) ApplyDefinitionToMeshData(def, FData.get());
        // The definition's transform becomes this control's local matrix, and the absolute matrix
        // is recomputed before the children are loaded.
        AssignLocalTransformMatrix(def->GetTransform());
        RecalcAbsolute();
        LoadChildrenFromDefinition(def);
        LoadMaterialFromDefinition(def);
        GeometryChanged();
        // Rebuilt last so the lists include the children and material just loaded.
        RebuildCollections();
    } catch (const std::exception& e) {
        // Every failure comes out with this method's name in front, so nested loads show the chain
        // of calls.
        throw Exception(std::string("TQuillonMesh.LoadFromDefinition(): ") + e.what());
    }
}

void TQuillonMesh::LoadChildrenFromDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TTransformDef*>(ADef);
    if (def == nullptr) return;
    // Segments and mesh definitions become child controls owned and parented by this mesh; any
    // other child kind throws and stops the load, leaving the children made so far in place.
    for (int i = 0; i < def->GetChildCount(); ++i) {
        TTransformDef* childDef = def->GetChild(i);
        if (auto* segmentDef = dynamic_cast<TSegmentDef*>(childDef)) {
            auto* segment = new TQuillonSegment(this);
            segment->SetStored(false);
            segment->SetParent(this);
            segment->LoadFromDefinition(segmentDef);
            continue;
        }
        auto* meshDef = dynamic_cast<TMeshDef*>(childDef);
        if (meshDef == nullptr) {
            // typeid on the dereferenced polymorphic definition gives its dynamic type; the text
            // of name() depends on the compiler.
            const char* kind = typeid(*childDef).name();
            throw Exception(std::string("todo: ") + kind + " type not supported yet in hierarchy");
        }
        // A vertex group definition gets a vertex group control, which shares this mesh's
        // vertices.
        TQuillonMesh* child = dynamic_cast<TVertexGroupDef*>(meshDef) != nullptr
                                  ? static_cast<TQuillonMesh*>(new TQuillonVertexGroup(this))
                                  : new TQuillonMesh(this);
        // Made again from the definition whenever this mesh is: never written into a form.
        child->SetStored(false);
        child->SetParent(this);
        // Guarded against a duplicate because SetParent may already have registered the child
        // through DoAddObject.
        if (std::find(FMeshes.begin(), FMeshes.end(), child) == FMeshes.end()) FMeshes.push_back(child);
        child->LoadFromDefinition(meshDef);
    }
}

void TQuillonMesh::ApplyDefinitionProperties(TTransformDef* ADef) {
    TQuillonTransform::ApplyDefinitionProperties(ADef);
    if (ADef == nullptr) return;
    const TProperties& props = ADef->GetProperties();
    // WrapMode must hold an integer in 0..3; anything else, including another type, throws.
    if (const auto it = props.find("WrapMode"); it != props.end()) {
        if (const int64_t* mode = std::get_if<int64_t>(&it->second); mode != nullptr && *mode >= 0 && *mode <= 3)
            SetWrapMode(static_cast<TMeshWrapMode>(*mode));
        else
            throw Exception("invalid wrap mode value");
    }
    // The other keys apply only when they hold the expected type; a wrong type is ignored.
    if (const auto it = props.find("FlatShading"); it != props.end())
        if (const bool* b = std::get_if<bool>(&it->second)) SetFlatShading(*b);
    if (const auto it = props.find("ShowNormals"); it != props.end())
        if (const bool* b = std::get_if<bool>(&it->second)) FShowNormals = *b;
    if (const auto it = props.find("NormalsColor"); it != props.end())
        if (const int64_t* c = std::get_if<int64_t>(&it->second)) FNormalsColor = static_cast<TAlphaColor>(*c);
    // Instances in the definition replace the mesh's; an empty list leaves the existing ones.
    if (auto* meshDef = dynamic_cast<TMeshDef*>(ADef); meshDef != nullptr && !meshDef->GetInstances().empty()) {
        ClearInstances();
        for (const auto& instance : meshDef->GetInstances()) {
            TQuillonMeshInstance* item = AddInstanceItem(instance->GetId());
            item->GetPosition().SetPoint(instance->FPosition);
            item->GetScale().SetPoint(instance->FScale);
            item->GetRotationCenter().SetPoint(instance->FRotationCenter);
            item->GetRotationAngle().SetPoint(instance->FRotationAngle);
        }
    }
}

void TQuillonMesh::StoreToDefinition(TCustomDef* ADef) {
    TQuillonTransform::StoreToDefinition(ADef);
    auto* def = dynamic_cast<TMeshDef*>(ADef);
    if (def == nullptr) return;
    // Rebuilt from the collection items; bare matrices are not stored.
    def->GetInstances().clear();
    for (int i = 0; i < FInstances->Count(); ++i) {
        TQuillonMeshInstance* item = FInstances->GetItem(i);
        auto instance = std::make_unique<TMeshInstanceDef>();
        instance->SetId(item->GetDisplayName());
        instance->FMeshRef = def;
        instance->FPosition = item->GetPosition().GetPoint();
        instance->FScale = item->GetScale().GetPoint();
        instance->FRotationAngle = item->GetRotationAngle().GetPoint();
        instance->FRotationCenter = item->GetRotationCenter().GetPoint();
        def->GetInstances().push_back(std::move(instance));
    }
    TProperties& props = def->GetProperties();
    // The same keys and types that ApplyDefinitionProperties reads back.
    props["WrapMode"] = static_cast<int64_t>(FWrapMode);
    props["FlatShading"] = FFlatShading;
    props["ShowNormals"] = FShowNormals;
    props["NormalsColor"] = static_cast<int64_t>(FNormalsColor);
}

// --- tree ---

void TQuillonMesh::RegisterWithParentMesh() {
    // Only a mesh parent keeps a list of child meshes.
    auto* parent = dynamic_cast<TQuillonMesh*>(GetParent());
    if (parent == nullptr) return;
    if (std::find(parent->FMeshes.begin(), parent->FMeshes.end(), this) == parent->FMeshes.end())
        parent->FMeshes.push_back(this);
}

void TQuillonMesh::UnregisterFromParentMesh() {
    if (auto* parent = dynamic_cast<TQuillonMesh*>(GetParent())) parent->UnregisterChild(this);
}

void TQuillonMesh::UnregisterChild(TQuillonMesh* AChild) {
    std::erase(FMeshes, AChild);
}

void TQuillonMesh::ParentChanged() {
    TQuillonTransform::ParentChanged();
    // The cached model may differ under the new parent; GetModel looks it up again.
    FModel = nullptr;
}

void TQuillonMesh::DoAddObject(TFmxObject* AObject) {
    try {
        TQuillonTransform::DoAddObject(AObject);
        // A child mesh attached at run time takes part in the settings that travel down.
        if (auto* mesh = dynamic_cast<TQuillonMesh*>(AObject)) mesh->RegisterWithParentMesh();
        Repaint();
    } catch (const std::exception& e) {
        throw Exception(std::string("TQuillonMesh.DoAddObject(): ") + e.what());
    }
}

void TQuillonMesh::DoRemoveObject(TFmxObject* AObject) {
    try {
        TQuillonTransform::DoRemoveObject(AObject);
        if (auto* mesh = dynamic_cast<TQuillonMesh*>(AObject)) UnregisterChild(mesh);
        Repaint();
    } catch (const std::exception& e) {
        throw Exception(std::string("TQuillonMesh.DoRemoveObject(): ") + e.what());
    }
}

void TQuillonMesh::Loaded() {
    TQuillonTransform::Loaded();
    // A mesh read from a stream joins its parent's list and rebuilds its instance cache and
    // read-only lists from what was read.
    RegisterWithParentMesh();
    FInstances->Changed();
    RebuildCollections();
}

void TQuillonMesh::DoDuplicate(const TQuillonControl* ASource, const TDuplicationMap& AMap) {
    TQuillonTransform::DoDuplicate(ASource, AMap);
    // The copy's parent mesh, or its owner when it has no parent as the duplicated root does,
    // lists it among its meshes.
    auto* owner =
        dynamic_cast<TQuillonMesh*>(GetParent() != nullptr ? static_cast<TComponent*>(GetParent()) : GetOwner());
    if (owner != nullptr && std::find(owner->FMeshes.begin(), owner->FMeshes.end(), this) == owner->FMeshes.end())
        owner->FMeshes.push_back(this);
    const auto* source = dynamic_cast<const TQuillonMesh*>(ASource);
    if (source == nullptr) return;
    // Copies the source's CPU mesh data.
    FData->Assign(*source->FData);
    // A loaded definition is shared and counted like any other user's; one the source made itself (a plane's grid)
    // stays the source's, and the copy keeps what its own construction made.
    if (source->FDefCounted) AssignDef(source->GetMeshDef(), false);
    GeometryChanged();
}

// --- skinning ---

void TQuillonMesh::GenerateVertexJoints(const TControllerDef* AController, const TMatrix3D& ABindShapeMatrix) {
    // Generated once: existing joints, a missing controller or skin, or no definition leave it
    // unchanged.
    if (FVertexJoints != nullptr || AController == nullptr || AController->FSkin == nullptr) return;
    if (const TMeshDef* def = GetMeshDef())
        FVertexJoints = AController->FSkin->GenerateVertexJoints(*def, ABindShapeMatrix);
}

// --- drawing ---

void TQuillonMesh::Render(TContext3D& AContext) {
    auto* context = dynamic_cast<TQuillonContext*>(&AContext);
    // Only a valid engine context draws anything.
    if (context == nullptr || !context->Valid()) return;
    // At design time the mesh's box is outlined (only the model's for the meshes of a model).
    if (IsDesigning() && (IsModel() || FModel == nullptr)) {
        // The box is in the mesh's own space, so the absolute matrix is set before outlining it;
        // the focus state picks the outline colour.
        const TBoundingBox box = GetBoundingBox();
        context->SetMatrix(GetAbsoluteMatrix());
        context->DrawCube(box.CenterPoint(), {box.Width(), box.Height(), box.Depth()}, 1,
                          IsFocused() ? 0xFFFFFF00 : 0xFF6495ED);
    }
    TMeshDef* def = GetMeshDef();
    // A definition drawn by its vertex groups leaves the drawing to the group children; without a
    // definition nothing is drawn.
    if (def == nullptr || def->GetRenderByVertexGroups()) return;
    bool flat = false;
    try {
        TQuillonTransform::Render(AContext);
        // A model's own control draws no triangles; only its child meshes do.
        if (IsModel()) return;
        // Assigned only for this mesh's own draw: a model draws nothing, and the buffer would serve the next draw.
        if (def->GetIsStatic()) context->SetCurrentCache(def->GetBufferObject());
        switch (def->GetFaceOrientation()) {
            case TFaceOrientation::FrontFace:
                context->SetContextState(TContextState::csFrontFace);
                break;
            case TFaceOrientation::BackFace:
                context->SetContextState(TContextState::csBackFace);
                break;
            case TFaceOrientation::TwoFace:
                context->SetContextState(TContextState::csAllFace);
                break;
        }
        if (FFlatShading) {
            context->SetFlatShading();
            flat = true;
        }
        // The fitting matrix applies first, then the control's absolute matrix.
        context->SetMatrix(GetMeshMatrix() * GetAbsoluteMatrix());
        try {
            TMaterial* material = TMaterialSource::ValidMaterial(FMaterialSource);
            // Slot 0 becomes the matrix just set, and the context is handed every cached instance
            // matrix.
            FInstances->SetInstance(0, context->GetCurrentMatrix());
            context->SetInstances(FInstances->GetCacheCount(), FInstances->GetCachePointer());
            // The material is applied before the draw call that carries the opacity.
            context->SetCurrentOpacity(GetAbsoluteOpacity());
            context->ApplyMaterial(material);
            struct TReset {
                TQuillonContext* Context;
                TMaterial* Material;
                ~TReset() { Context->ResetMaterial(Material); }
            } reset{context, material};
            context->DrawTriangles(FData->GetVertexBuffer(), FData->GetIndexBuffer(), GetAbsoluteOpacity());
        } catch (const std::exception& e) {
            throw Exception("failed to render object \"" + GetName() + "\" : " + e.what());
        }
    } catch (const std::exception& e) {
        // On failure the context state this method changed is undone before rethrowing.
        context->SetCurrentCache(nullptr);
        context->UnsetInstances();
        if (flat) context->SetSmoothShading();
        throw Exception(std::string("TQuillonMesh.Render(): ") + e.what());
    }
    // Smooth shading is restored on success as well, so the next mesh does not inherit flat
    // shading.
    if (flat) context->SetSmoothShading();
}

namespace {

// The edges of the triangles whose corners all name a vertex, as pairs of line ends.
TIndexBuffer TriangleEdges(const TIndexBuffer& ATriangles, int AVertexCount) {
    std::vector<uint32_t> edges;
    // Rounded down to whole triangles: a trailing one or two indices are ignored.
    const int corners = ATriangles.GetLength() / 3 * 3;
    edges.reserve(static_cast<size_t>(corners) * 2);
    for (int t = 0; t < corners; t += 3) {
        const uint32_t a = ATriangles.GetIndices(t), b = ATriangles.GetIndices(t + 1), c = ATriangles.GetIndices(t + 2);
        // Triangles naming a vertex past the buffer are left out.
        if (std::max({a, b, c}) >= static_cast<uint32_t>(AVertexCount)) continue;
        // Three segments per triangle as index pairs a-b, b-c, c-a; an edge shared by two
        // triangles is drawn twice.
        edges.insert(edges.end(), {a, b, b, c, c, a});
    }
    TIndexBuffer result(static_cast<int>(edges.size()));
    for (size_t i = 0; i < edges.size(); ++i) result.SetIndices(static_cast<int>(i), edges[i]);
    return result;
}

}  // namespace

void TQuillonMesh::RenderNormals(TObject*, TContext3D& AContext) {
    if (!AContext.Valid()) return;
    bool show = FShowNormals;
    TAlphaColor color = FNormalsColor;
    TMaterialSource* wireframe = nullptr;
    // A mesh inside a model follows the model's normals and wireframe settings instead of its own.
    if (auto* model = dynamic_cast<TQuillonMesh*>(GetModel()); model != nullptr && model != this) {
        show = model->GetShowNormals();
        color = model->GetNormalsColor();
        if (model->GetWireframe()) wireframe = model->GetWireframeMaterial();
    }
    const TVertexBuffer& vertices = FData->GetVertexBuffer();
    // A static mesh keeps its vertices on the GPU only and draws no lines.
    if ((!show && wireframe == nullptr) || vertices.GetLength() == 0 || FData->GetIndexBuffer().GetLength() == 0)
        return;
    // In the geometry's own space, as the mesh is drawn (Render may have returned before setting it).
    AContext.SetMatrix(GetMeshMatrix() * GetAbsoluteMatrix());
    if (wireframe != nullptr) RenderWireframe(AContext, *wireframe);
    if (!show) return;
    const TVertexFormats format = vertices.GetFormat();
    constexpr float kLength = 0.25f;
    // One line per vertex, from its position along the given attribute scaled to kLength; an
    // attribute missing from the format gives no lines.
    auto linesAlong = [&](TVertexFormat AElement, TPoint3D (TVertexBuffer::*AGet)(int) const) {
        std::vector<TPoint3D> points;
        if (!format.Contains(AElement)) return points;
        points.reserve(static_cast<size_t>(vertices.GetLength()) * 2);
        for (int i = 0; i < vertices.GetLength(); ++i) {
            const TPoint3D position = vertices.GetVertices(i);
            points.push_back(position);
            points.push_back(position + (vertices.*AGet)(i)*kLength);
        }
        return points;
    };
    AContext.DrawLines(linesAlong(TVertexFormat::Normal, &TVertexBuffer::GetNormals), 1, color);
    // The tangent colour is the normals colour with its lowest and third bytes exchanged. Example:
    // 0x11223344 becomes 0x11443322.
    const TAlphaColor swapped =
        (FNormalsColor & 0xFF00FF00) | ((FNormalsColor >> 16) & 0xFF) | ((FNormalsColor & 0xFF) << 16);
    AContext.DrawLines(linesAlong(TVertexFormat::Tangent, &TVertexBuffer::GetTangents), 1, swapped);
}

void TQuillonMesh::RenderWireframe(TContext3D& AContext, TMaterialSource& AMaterial) {
    const TVertexBuffer& vertices = FData->GetVertexBuffer();
    const TIndexBuffer edges = TriangleEdges(FData->GetIndexBuffer(), vertices.GetLength());
    TMaterial* material = TMaterialSource::ValidMaterial(&AMaterial);
    auto* context = dynamic_cast<TQuillonContext*>(&AContext);
    // A plain context draws the edges once, with no instances.
    if (context == nullptr) {
        if (material != nullptr) material->Apply(AContext);
        AContext.DrawLines(vertices, edges, 1);
        if (material != nullptr) material->Reset(AContext);
        return;
    }
    // Every copy the mesh draws gets its edges, the mesh's own copy placed where it was just drawn.
    FInstances->SetInstance(0, context->GetCurrentMatrix());
    context->SetInstances(FInstances->GetCacheCount(), FInstances->GetCachePointer());
    context->ApplyMaterial(material);
    struct TReset {
        TQuillonContext* Context;
        TMaterial* Material;
        ~TReset() {
            Context->ResetMaterial(Material);
            Context->UnsetInstances();
        }
    } reset{context, material};
    context->DrawLines(vertices, edges, 1);
}

// ================================ TQuillonVertexGroup ================================

TQuillonVertexGroup::TQuillonVertexGroup(TComponent* AOwner) : TQuillonMesh(AOwner) {}

TQuillonVertexGroup::~TQuillonVertexGroup() = default;

// The buffer is unshared before filling, so the definition's data cannot overwrite the parent's
// vertices.
void TQuillonVertexGroup::ApplyDefinitionToMeshData(TMeshDef* ADef, TMeshData* AData) {
    if (AData == nullptr) return;
    // The definition's data go into the group's own buffers, never into the parent's.
    AData->ShareVertexBuffer(nullptr);
    TQuillonMesh::ApplyDefinitionToMeshData(ADef, AData);
    // The group draws its parent's vertices through its own indices.
    if (auto* parent = dynamic_cast<TQuillonMesh*>(GetParent()))
        AData->ShareVertexBuffer(&parent->GetMeshData()->GetVertexBuffer());
    GeometryChanged();
}

void TQuillonVertexGroup::ParentChanged() {
    TQuillonMesh::ParentChanged();
    // The shared vertices are those of the current parent mesh; without one the group has only its own.
    if (!FData->SharesVertexBuffer()) return;
    auto* parent = dynamic_cast<TQuillonMesh*>(GetParent());
    FData->ShareVertexBuffer(parent != nullptr ? &parent->GetMeshData()->GetVertexBuffer() : nullptr);
    GeometryChanged();
}
