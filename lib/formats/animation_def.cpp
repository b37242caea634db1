/*
 * Reads and writes skeleton and animation records as JSON and links the ids they hold to objects
 * of the model. Joints own their child joints and an armature owns its root joint; FromJSON
 * rebuilds these trees from "Joints" and "Root" and tries each parent lookup at once, and a failed
 * lookup leaves the pointer null. LateResolveFromJSON is a second pass that retries the lookups
 * still missing and reports whether every reference is now resolved. ToJSON writes a resolved
 * reference by its target's current id and an unresolved one by the id still waited for. Stage
 * references, joint refs and skin skeletons must resolve during FromJSON or it throws
 * EDefinitionError.
 */
#include "lib/formats/animation_def.h"

#include <utility>

#include "lib/formats/def_json.h"
#include "lib/formats/model_def.h"

namespace {

// Strips the namespace prefix, so "Quillon.DefTypes.TMeshInterpolatorDef" compares as
// "TMeshInterpolatorDef"; a name without the prefix, or shorter than it, comes back unchanged.
std::string_view Unqualified(std::string_view ATypeName) {
    constexpr std::string_view Prefix = "Quillon.DefTypes.";
    if (ATypeName.substr(0, Prefix.size()) == Prefix) ATypeName.remove_prefix(Prefix.size());
    return ATypeName;
}

// An empty id is written as null; FromJSON reads any non-string back as an empty id, so a missing
// reference round-trips.
TJSONValue IdOrNull(const std::string& AId) {
    return AId.empty() ? TJSONValue::Null() : TJSONValue::String(AId);
}

// An id matches with or without a leading "#": a def with id "Hip" matches both "Hip" and "#Hip".
bool Matches(const TCustomDef& ADef, const std::string& AId) {
    return ADef.GetId() == AId || "#" + ADef.GetId() == AId;
}

// Null when there is no model, the id is unknown, or the def found is not a joint.
TJointDef* FindJoint(TModelDef* AModel, const std::string& AId) {
    return AModel != nullptr ? dynamic_cast<TJointDef*>(AModel->FindDefById(AId)) : nullptr;
}

}  // namespace

// ---- TJointDef ----

TJointDef* TJointDef::AddJoint(std::unique_ptr<TJointDef> AJoint) {
    AJoint->AssignOwner(this);
    AJoint->FParent = this;
    // The parent id is this joint's id at this moment; GetParentId prefers the pointer, so a later
    // rename of this joint still shows.
    AJoint->FParentId = FId;
    return FJoints.emplace_back(std::move(AJoint)).get();
}

std::string TJointDef::GetParentId() const {
    return FParent != nullptr ? FParent->GetId() : FParentId;
}

// Searches the base children first, then each joint in turn: the joint itself, then everything
// below it, depth first.
TTransformDef* TJointDef::FindChildById(const std::string& AId, bool ARaise) const {
    if (TTransformDef* found = TTransformDef::FindChildById(AId, false)) return found;
    for (const auto& joint : FJoints) {
        if (Matches(*joint, AId)) return joint.get();
        if (TTransformDef* found = joint->FindChildById(AId, false)) return found;
    }
    // Only after every subtree missed is the base lookup repeated with ARaise set, so the miss is
    // reported the base's way.
    if (ARaise) return TTransformDef::FindChildById(AId, true);
    return nullptr;
}

TJSONValue TJointDef::ToJSON() const {
    TJSONValue object = TTransformDef::ToJSON();
    object.Add("Parent", IdOrNull(GetParentId()));
    TJSONValue& joints = object.Add("Joints", TJSONValue::Array());
    for (const auto& joint : FJoints) joints.Append(joint->ToJSON());
    return object;
}

// Returns whether FParent is set afterwards. An empty id means a top joint and always succeeds.
bool TJointDef::ResolveParent(TModelDef* AModel) {
    if (FParentId.empty()) {
        FParent = nullptr;
        return true;
    }
    // A parent already resolved to the same id is kept without a new lookup.
    if (FParent != nullptr && Matches(*FParent, FParentId)) return true;
    // The containing joint is tried before the model, which resolves nested joints even when
    // AModel is null.
    if (auto* owner = dynamic_cast<TJointDef*>(FOwner); owner != nullptr && Matches(*owner, FParentId))
        FParent = owner;
    else
        FParent = FindJoint(AModel, FParentId);
    return FParent != nullptr;
}

// Keys that are absent leave the current values. Failure to resolve the parent is not raised here;
// LateResolveFromJSON reports it.
void TJointDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TTransformDef::FromJSON(AModel, AObject);
    if (const TJSONValue* parent = AObject.Find("Parent"); parent != nullptr) {
        // A null or other non-string "Parent" clears the parent id, making this a top joint.
        FParentId = parent->IsString() ? parent->AsString() : std::string();
        FParent = nullptr;
        ResolveParent(AModel);
    }
    if (const TJSONValue* joints = FindArray(AObject, "Joints")) {
        // A "Joints" array replaces all child joints; items that are not objects are skipped.
        FJoints.clear();
        for (const TJSONValue& item : joints->Items()) {
            if (!item.IsObject()) continue;
            // The child is attached before it reads, so its owner is this joint when its
            // ResolveParent runs, and a child without a "Parent" key keeps this joint's id as its
            // parent id.
            AddJoint(std::make_unique<TJointDef>())->FromJSON(AModel, item);
        }
    }
}

bool TJointDef::LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    // ResolveParent runs only when the base step succeeded.
    bool resolved = TTransformDef::LateResolveFromJSON(AModel, AObject) && ResolveParent(AModel);
    // The recursion comes before "&& resolved", so every joint below is still resolved after an
    // earlier one fails.
    for (const auto& joint : FJoints) resolved = joint->LateResolveFromJSON(AModel, AObject) && resolved;
    return resolved;
}

// ---- TArmatureDef ----

TJointDef* TArmatureDef::SetRoot(std::unique_ptr<TJointDef> ARoot) {
    // Replaces and destroys any previous root; a null ARoot leaves no root and returns null.
    FRoot = std::move(ARoot);
    if (FRoot != nullptr) FRoot->AssignOwner(this);
    return FRoot.get();
}

// The root is checked before its own children, then the search goes down from it.
TTransformDef* TArmatureDef::FindChildById(const std::string& AId, bool ARaise) const {
    if (TTransformDef* found = TTransformDef::FindChildById(AId, false)) return found;
    if (FRoot != nullptr) {
        if (Matches(*FRoot, AId)) return FRoot.get();
        if (TTransformDef* found = FRoot->FindChildById(AId, false)) return found;
    }
    if (ARaise) return TTransformDef::FindChildById(AId, true);
    return nullptr;
}

TJSONValue TArmatureDef::ToJSON() const {
    TJSONValue object = TTransformDef::ToJSON();
    // The controllers are written by id whether or not they are resolved.
    object.Add("Root", FRoot != nullptr ? FRoot->ToJSON() : TJSONValue::Null());
    TJSONValue& controllers = object.Add("Controllers", TJSONValue::Array());
    for (const std::string& id : FControllerIds) controllers.Append(TJSONValue::String(id));
    return object;
}

void TArmatureDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TTransformDef::FromJSON(AModel, AObject);
    if (const TJSONValue* root = AObject.Find("Root"); root != nullptr) {
        // The new root gets its owner before it reads; a "Root" of another type, or none, leaves
        // the current root.
        if (root->IsObject())
            SetRoot(std::make_unique<TJointDef>())->FromJSON(AModel, *root);
        else if (root->IsNull())
            FRoot.reset();
    }
    if (const TJSONValue* controllers = FindArray(AObject, "Controllers")) {
        // A "Controllers" array resets both the ids and the resolved pointers; entries that are
        // not strings are dropped.
        FControllerIds.clear();
        FControllers.clear();
        for (const TJSONValue& item : controllers->Items())
            if (item.IsString()) FControllerIds.push_back(item.AsString());
    }
}

bool TArmatureDef::LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    bool resolved = TTransformDef::LateResolveFromJSON(AModel, AObject);
    // resize keeps the pointers found by earlier calls and pads new entries with null, so a
    // repeated call looks up only what is still missing.
    FControllers.resize(FControllerIds.size(), nullptr);
    for (size_t i = 0; i < FControllerIds.size(); ++i) {
        if (FControllers[i] == nullptr && AModel != nullptr)
            FControllers[i] = AModel->FindController(FControllerIds[i]);
        // One missing controller makes the result false, but the loop goes on to look up the rest;
        // with no model each entry stays null.
        resolved = resolved && FControllers[i] != nullptr;
    }
    if (FRoot != nullptr) {
        const TJSONValue* root = AObject.Find("Root");
        // The root resolves against the "Root" object when there is one, else against the whole
        // object.
        resolved = FRoot->LateResolveFromJSON(AModel, root != nullptr ? *root : AObject) && resolved;
    }
    return resolved;
}

// ---- TAnimationStageDef ----

TJSONValue TAnimationStageDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    object.Add("Animation", TJSONValue::String(FAnimationId));
    // The resolved reference's current id wins over the stored id; an empty id is written as null.
    object.Add("Reference", IdOrNull(FReference != nullptr ? FReference->GetId() : FReferenceId));
    TJSONValue& interpolators = object.Add("Interpolators", TJSONValue::Array());
    for (const TJSONValue& interpolator : FInterpolators) interpolators.Append(interpolator.Clone());
    return object;
}

void TAnimationStageDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    try {
        // "Animation" keeps its current value when absent.
        FAnimationId = ReadString(AObject, "Animation", FAnimationId);
        if (const TJSONValue* reference = AObject.Find("Reference"); reference != nullptr) {
            // A non-string "Reference" clears it; a non-empty one must already be in the model, as
            // there is no late pass for stages.
            FReferenceId = reference->IsString() ? reference->AsString() : std::string();
            FReference = nullptr;
            if (!FReferenceId.empty()) {
                FReference = AModel != nullptr ? AModel->FindDefById(FReferenceId) : nullptr;
                if (FReference == nullptr)
                    throw EDefinitionError("referenced joint or transform #" + FReferenceId + " not found");
            }
        }
        if (const TJSONValue* interpolators = FindArray(AObject, "Interpolators")) {
            // Entries go into a copy first, so a bad entry leaves FInterpolators as it was, though
            // fields read earlier may already have changed.
            std::vector<TJSONValue> read;
            read.reserve(interpolators->Items().size());
            for (const TJSONValue& item : interpolators->Items()) {
                const std::string type = ReadString(item, "Type");
                const std::string_view name = Unqualified(type);
                bool known = false;
                for (const char* className : InterpolatorClassNames) known = known || name == className;
                // A type counts with or without the namespace prefix, and the entry must be an
                // object; entries are kept as clones of their JSON.
                if (!known || !item.IsObject()) throw EDefinitionError("invalid interpolator type found: " + type);
                read.push_back(item.Clone());
            }
            FInterpolators = std::move(read);
        }
    } catch (const Exception& e) {
        // Any Exception from the body, including the two errors above, is rethrown with this
        // stage's id prefixed.
        throw EDefinitionError("failed to load animation stage " + FId + " - " + e.what());
    }
}

// ---- TAnimationDef ----

TAnimationStageDef* TAnimationDef::AddStage(std::unique_ptr<TAnimationStageDef> AStage) {
    // Takes ownership; unlike AddJoint, no owner is assigned.
    return FStages.emplace_back(std::move(AStage)).get();
}

TJSONValue TAnimationDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    TJSONValue& stages = object.Add("Stages", TJSONValue::Array());
    for (const auto& stage : FStages) stages.Append(stage->ToJSON());
    return object;
}

void TAnimationDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    if (const TJSONValue* stages = FindArray(AObject, "Stages")) {
        FStages.clear();
        for (const TJSONValue& item : stages->Items())
            if (item.IsObject()) AddStage(std::make_unique<TAnimationStageDef>())->FromJSON(AModel, item);
    }
}

// ---- TJointRefDef ----

TJSONValue TJointRefDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    object.Add("Joint", TJSONValue::String(FJoint != nullptr ? FJoint->GetId() : FJointId));
    object.Add("Controller", TJSONValue::String(FControllerId));
    // Lists and matrices are written as text fields, not JSON arrays.
    object.Add("Weights", TJSONValue::String(FloatListToText(FWeights)));
    object.Add("Indices", TJSONValue::String(IntListToText(FIndices)));
    object.Add("LowerLimit", TJSONValue::String(FloatListToText(FLowerLimit)));
    object.Add("UpperLimit", TJSONValue::String(FloatListToText(FUpperLimit)));
    object.Add("InvBindMatrix", TJSONValue::String(MatrixToText(FInvBindMatrix)));
    object.Add("InvBindMatAvail", TJSONValue::Boolean(FInvBindMatAvail));
    return object;
}

void TJointRefDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    const TJSONValue* joint = AObject.Find("Joint");
    // "Joint" is required and must name a joint already in the model, since there is no late pass
    // here.
    if (joint == nullptr || !joint->IsString()) throw EDefinitionError("invalid json value for \"Joint\"");
    FJointId = joint->AsString();
    FJoint = FindJoint(AModel, FJointId);
    if (FJoint == nullptr) throw EDefinitionError("joint " + FJointId + " not found in model");
    // "Controller" and "InvBindMatAvail" keep their current values when absent; the lists are
    // replaced by whatever the readers return.
    FControllerId = ReadString(AObject, "Controller", FControllerId);
    FWeights = ReadFloatList(AObject, "Weights");
    FIndices = ReadIntList(AObject, "Indices");
    FLowerLimit = ReadFloatList(AObject, "LowerLimit");
    FUpperLimit = ReadFloatList(AObject, "UpperLimit");
    ReadMatrix(AObject, "InvBindMatrix", FInvBindMatrix);
    FInvBindMatAvail = ReadBoolean(AObject, "InvBindMatAvail", FInvBindMatAvail);
}

// ---- TSkinDef ----

TJSONValue TSkinDef::ToJSON() const {
    TJSONValue object = TTransformDef::ToJSON();
    object.Add("Controller", TJSONValue::String(FControllerId));
    TJSONValue& joints = object.Add("LinkedJoints", TJSONValue::Array());
    for (const auto& joint : FLinkedJoints) joints.Append(joint->ToJSON());
    TJSONValue& skeletons = object.Add("Skeletons", TJSONValue::Array());
    for (const std::string& id : FSkeletons) skeletons.Append(TJSONValue::String(id));
    object.Add("BindShapeMatrix", TJSONValue::String(MatrixToText(FBindShapeMatrix)));
    TJSONValue& poses = object.Add("BindPoses", TJSONValue::Array());
    for (const TMatrix3D& pose : FBindPoses) poses.Append(TJSONValue::String(MatrixToText(pose)));
    return object;
}

void TSkinDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    // A skin needs its model up front: skeleton ids and linked joints are checked against it while
    // reading.
    if (AModel == nullptr) throw EDefinitionError("model not assigned in controller-mesh");
    TTransformDef::FromJSON(AModel, AObject);
    FControllerId = ReadString(AObject, "Controller", FControllerId);
    if (const TJSONValue* joints = FindArray(AObject, "LinkedJoints")) {
        FLinkedJoints.clear();
        for (const TJSONValue& item : joints->Items()) {
            // Unlike joints and stages, a single bad entry in any of these arrays throws rather
            // than being skipped.
            if (!item.IsObject()) throw EDefinitionError("invalid json value");
            AddLinkedJoint()->FromJSON(AModel, item);
        }
    }
    if (const TJSONValue* skeletons = FindArray(AObject, "Skeletons")) {
        FSkeletons.clear();
        for (const TJSONValue& item : skeletons->Items()) {
            if (!item.IsString()) throw EDefinitionError("invalid json value");
            // Each skeleton id must name a joint already read into the model; only the id is kept.
            if (FindJoint(AModel, item.AsString()) == nullptr)
                throw EDefinitionError("skeleton joint " + item.AsString() + " not found in model");
            FSkeletons.push_back(item.AsString());
        }
    }
    ReadMatrix(AObject, "BindShapeMatrix", FBindShapeMatrix);
    if (const TJSONValue* poses = FindArray(AObject, "BindPoses")) {
        FBindPoses.clear();
        for (const TJSONValue& item : poses->Items()) {
            if (!item.IsString()) throw EDefinitionError("invalid json value");
            const std::vector<float> numbers = ParseFloats(item.AsString(), 16, "BindPoses");
            TMatrix3D pose = TMatrix3D::Identity;
            // No numbers keeps the identity; otherwise only the first 16 are used and a short list
            // is padded with zeros, so 12 numbers leave V[12] to V[15] at 0.
            if (!numbers.empty())
                for (size_t i = 0; i < 16; ++i) pose.V[i] = i < numbers.size() ? numbers[i] : 0.0f;
            FBindPoses.push_back(pose);
        }
    }
}

// ---- TControllerDef ----

TJSONValue TControllerDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    object.Add("Target", TJSONValue::String(FTargetId));
    object.Add("Skin", FSkin != nullptr ? FSkin->ToJSON() : TJSONValue::Null());
    return object;
}

void TControllerDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    FTargetId = ReadString(AObject, "Target", FTargetId);
    if (const TJSONValue* skin = AObject.Find("Skin"); skin != nullptr) {
        if (skin->IsObject()) {
            // A "Skin" object replaces the skin with a new one; null removes it; anything else, or
            // no key, keeps it.
            FSkin = std::make_unique<TSkinDef>();
            FSkin->FromJSON(AModel, *skin);
        } else if (skin->IsNull()) {
            FSkin.reset();
        }
    }
}

bool TControllerDef::LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    const TJSONValue* skin = FindObject(AObject, "Skin");
    // No skin counts as resolved; the skin resolves against its own "Skin" object when present,
    // else the whole object.
    return FSkin == nullptr || FSkin->LateResolveFromJSON(AModel, skin != nullptr ? *skin : AObject);
}
