// Skinning records of the model layer: a controller binds a skin to the mesh it deforms; the skin lists the joints
// that move the mesh, each with the vertices it pulls and how hard. From them a skin generates each vertex's joint
// influences for one mesh definition.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/formats/mesh_def.h"

// One joint's pull on one vertex; Joint is the joint's index in the skin's linked joints.
struct TVertexJoint {
    int32_t Joint = -1;
    float Weight = 0;
    bool operator==(const TVertexJoint&) const = default;
};

// The influences of one vertex: at most four, largest weight first, weights summing to 1; none for a vertex that no
// joint moves.
struct TVertexJoints {
    static constexpr int MaxInfluences = 4;
    int Count = 0;
    std::array<TVertexJoint, MaxInfluences> Influences{};
};

// One entry per vertex of the mesh definition it was generated for, with the bind-shape matrix it goes with.
struct TVertexJointsList {
    TMatrix3D BindShapeMatrix = TMatrix3D::Identity;
    std::vector<TVertexJoints> Vertices;
};

class TJointDef;

// A joint as a skin links it: the vertices it moves (source vertex indices) with one weight each.
class TJointRefDef : public TCustomDef {
public:
    const char* ClassName() const override { return "TJointRefDef"; }
    // "Type", "Id", "Joint", "Controller", "Weights", "Indices", "LowerLimit", "UpperLimit", "InvBindMatrix",
    // "InvBindMatAvail".
    TJSONValue ToJSON() const override;
    // "Joint" must name a joint of AModel: "invalid json value for \"Joint\"", "joint %s not found in model".
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

    TJointDef* FJoint = nullptr;  // the joint FJointId names, not owned
    std::string FJointId;
    std::string FControllerId;
    std::vector<float> FWeights;
    std::vector<int32_t> FIndices;
    std::vector<float> FLowerLimit;
    std::vector<float> FUpperLimit;
    TMatrix3D FInvBindMatrix = TMatrix3D::Identity;
    bool FInvBindMatAvail = false;
};

class TSkinDef : public TTransformDef {
public:
    using TTransformDef::TTransformDef;
    const char* ClassName() const override { return "TSkinDef"; }
    // The transform keys, "Controller", "LinkedJoints", "Skeletons", "BindShapeMatrix", "BindPoses".
    TJSONValue ToJSON() const override;
    // Needs the model its joints belong to; raises "invalid json value" for a joint reference or skeleton id of
    // the wrong kind, "model not assigned in controller-mesh" without model, and "skeleton joint %s not found in
    // model" for a skeleton id naming no joint.
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

    TJointRefDef* AddLinkedJoint() { return FLinkedJoints.emplace_back(std::make_unique<TJointRefDef>()).get(); }

    // The influences of every vertex of AMesh. A joint's indices name source vertices: through the definition's
    // vertex index map where it has an entry (each vertex made from that source vertex), else the vertex itself.
    // The weights a joint gives one vertex add up; zero weights count as none. Raises an exception, generating
    // nothing, when a joint's indices and weights differ in number, when an index names no vertex, or when a weight
    // is negative, infinite or not a number.
    std::unique_ptr<TVertexJointsList> GenerateVertexJoints(const TMeshDef& AMesh,
                                                            const TMatrix3D& ABindShapeMatrix) const;

    std::string FControllerId;
    std::vector<std::unique_ptr<TJointRefDef>> FLinkedJoints;
    std::vector<std::string> FSkeletons;
    TMatrix3D FBindShapeMatrix = TMatrix3D::Identity;
    std::vector<TMatrix3D> FBindPoses;
};

// Binds a skin (owned; none for a controller without one) to the mesh named by FTargetId.
class TControllerDef : public TCustomDef {
public:
    const char* ClassName() const override { return "TControllerDef"; }
    // "Type", "Id", "Target", "Skin" (object or null).
    TJSONValue ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    bool LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

    std::string FTargetId;
    std::unique_ptr<TSkinDef> FSkin;
};
