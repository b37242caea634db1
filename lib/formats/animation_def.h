// Skeleton and animation records of the model layer: armatures holding a tree of joints, and animations whose
// stages drive a joint or transform through interpolators. The interpolators belong to the animation system; the
// records keep each one as the JSON object it was read from and write it back unchanged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/formats/q3d/json.h"
#include "lib/formats/skin_def.h"

// A joint of a skeleton; its child joints are owned and have it as owner.
class TJointDef : public TTransformDef {
public:
    using TTransformDef::TTransformDef;
    const char* ClassName() const override { return "TJointDef"; }

    // Takes ownership; the joint's owner and parent become this joint.
    TJointDef* AddJoint(std::unique_ptr<TJointDef> AJoint);
    const std::vector<std::unique_ptr<TJointDef>>& GetJoints() const { return FJoints; }
    TJointDef* GetParent() const { return FParent; }
    // The parent's id when resolved, else the id it waits for.
    std::string GetParentId() const;

    // Children first, then the joints below.
    TTransformDef* FindChildById(const std::string& AId, bool ARaise = false) const override;

    // The transform keys, "Parent" (id or null), "Joints".
    TJSONValue ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    // Resolves the parents of this joint and the joints below.
    bool LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

private:
    bool ResolveParent(TModelDef* AModel);

    std::string FParentId;
    TJointDef* FParent = nullptr;  // not owned
    std::vector<std::unique_ptr<TJointDef>> FJoints;
};

// A skeleton: its root joint (owned) and the controllers that skin meshes with it.
class TArmatureDef : public TTransformDef {
public:
    using TTransformDef::TTransformDef;
    const char* ClassName() const override { return "TArmatureDef"; }

    TJointDef* SetRoot(std::unique_ptr<TJointDef> ARoot);
    TJointDef* GetRoot() const { return FRoot.get(); }
    // A controller by id; resolved against the model's controllers once they are read.
    void AddControllerId(const std::string& AId) { FControllerIds.push_back(AId); }
    const std::vector<std::string>& GetControllerIds() const { return FControllerIds; }
    // The controllers resolved so far, one entry per id (null while unresolved).
    const std::vector<TControllerDef*>& GetControllers() const { return FControllers; }

    // Children first, then the root joint and the joints below it.
    TTransformDef* FindChildById(const std::string& AId, bool ARaise = false) const override;

    // The transform keys, "Root" (joint object or null), "Controllers" (ids).
    TJSONValue ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    // Controllers and joint parents by id.
    bool LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

private:
    std::unique_ptr<TJointDef> FRoot;
    std::vector<std::string> FControllerIds;
    std::vector<TControllerDef*> FControllers;
};

// The interpolator classes a stage may hold.
inline constexpr const char* InterpolatorClassNames[] = {
    "TTransformationInterpolatorDef", "TPoint3DInterpolatorDef", "TVector3DInterpolatorDef",
    "TQuaternion3DInterpolatorDef",   "TMeshInterpolatorDef",
};

// One animated joint or transform of an animation.
class TAnimationStageDef : public TCustomDef {
public:
    const char* ClassName() const override { return "TAnimationStageDef"; }

    // "Type", "Id", "Animation", "Reference" (id or null), "Interpolators".
    TJSONValue ToJSON() const override;
    // "Reference" must name a joint or transform of AModel ("referenced joint or transform #%s not found"), each
    // interpolator be of an interpolator class ("invalid interpolator type found: %s"); either failure is raised
    // again as "failed to load animation stage %s - %s".
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

    std::string FAnimationId;
    std::string FReferenceId;
    TTransformDef* FReference = nullptr;  // not owned
    std::vector<TJSONValue> FInterpolators;
};

class TAnimationDef : public TCustomDef {
public:
    const char* ClassName() const override { return "TAnimationDef"; }

    TAnimationStageDef* AddStage(std::unique_ptr<TAnimationStageDef> AStage);
    const std::vector<std::unique_ptr<TAnimationStageDef>>& GetStages() const { return FStages; }

    // "Type", "Id", "Stages".
    TJSONValue ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

private:
    std::vector<std::unique_ptr<TAnimationStageDef>> FStages;
};
