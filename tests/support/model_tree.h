// Definition trees for the model file tests: builders of JSON values, and a model holding every record kind.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "lib/formats/animation_def.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/json.h"
#include "lib/formats/texture_asset.h"

// --- building JSON values ---

inline TJSONValue S(std::string AText) {
    // Moves the text into the value, so a literal or temporary argument needs no further copy.
    return TJSONValue::String(std::move(AText));
}
inline TJSONValue I(int64_t AValue) {
    return TJSONValue::Integer(AValue);
}
inline TJSONValue D(double AValue) {
    return TJSONValue::Number(AValue);
}

// Ends the recursion once no pairs remain. An odd count of arguments leaves a key without a value,
// which no overload matches, so it fails to compile.
inline void AddPairs(TJSONValue&) {}
template <typename... A>
void AddPairs(TJSONValue& AObject, const char* AKey, TJSONValue AValue, A&&... ARest) {
    // Takes one key and value per call, left to right. Add appends, so a repeated key gives a
    // second pair rather than replacing the first.
    AObject.Add(AKey, std::move(AValue));
    AddPairs(AObject, std::forward<A>(ARest)...);
}
// Obj("Key", value, "Key", value ...): pairs in that order, duplicates kept.
template <typename... A>
TJSONValue Obj(A&&... APairs) {
    // Obj() with no arguments yields an empty object. Obj("a", I(1), "a", I(2)) yields two pairs,
    // both keyed "a".
    TJSONValue object = TJSONValue::Object();
    AddPairs(object, std::forward<A>(APairs)...);
    return object;
}
template <typename... A>
TJSONValue Arr(A&&... AItems) {
    TJSONValue array = TJSONValue::Array();
    (array.Append(std::forward<A>(AItems)), ...);
    return array;
}
inline TJSONValue Numbers(std::initializer_list<double> AValues) {
    TJSONValue array = TJSONValue::Array();
    // Every entry goes through D, so Numbers({1, 2}) holds two Doubles, not Integers.
    for (const double value : AValues) array.Append(D(value));
    return array;
}

// --- definition trees ---

// A mesh of three vertices in AFormat with distinct values in every element and one triangle.
inline void FillTriangle(TMeshDef& AMesh, TVertexFormats AFormat) {
    TVertexBuffer vertices(AFormat, 3);
    for (int v = 0; v < 3; ++v) {
        const float f = static_cast<float>(v);
        // Positions use fractions with no short decimal form. For v = 1 this gives (1.1, 1.6667,
        // 2e-7), and the z of each vertex stays near 1e-7.
        vertices.SetVertices(v, {f + 0.1f, f * 2 - 1.0f / 3.0f, 1e-7f * (f + 1)});
        // Each optional element is written only when AFormat contains it. For v = 2 the normal is
        // (0, 2/7, 1).
        if (AFormat.Contains(TVertexFormat::Normal)) vertices.SetNormals(v, {0, f / 7.0f, 1});
        if (AFormat.Contains(TVertexFormat::BiNormal)) vertices.SetBiNormals(v, {1, 0, f / 3.0f});
        if (AFormat.Contains(TVertexFormat::Tangent)) vertices.SetTangents(v, {0, 1, -f / 9.0f});
        for (int c = 0; c < 4; ++c) {
            // Relies on TexCoord0..3 and Color0..3 being consecutive in the enum; c is the offset
            // from the first of each.
            const auto texCoord = static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + c);
            // For v = 1 and c = 3 this gives (1/11 + 3, 1 - 1/13), about (3.0909, 0.9231).
            if (AFormat.Contains(texCoord)) vertices.SetTexCoord(c, v, {f / 11.0f + c, 1 - f / 13.0f});
            const auto color = static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::Color0) + c);
            // Adds v + c to every byte of the unsigned base. v = 0, c = 0 gives 0xFF102030, and v
            // = 1, c = 0 gives 0x00112131 after the top byte passes 0xFF.
            if (AFormat.Contains(color)) vertices.SetColor(c, v, 0xFF102030u + 0x01010101u * (v + c));
        }
    }
    AMesh.SetVertices(&vertices);
    const uint32_t indices[] = {0, 1, 2};
    AMesh.AddIndices(indices, 0, 3, 0);
}

// A tree holding every record kind this unit writes.
inline std::unique_ptr<TModelDef> EveryKindModel() {
    auto model = std::make_unique<TModelDef>();
    model->SetId("Model");
    // The file name holds a space, non-ASCII UTF-8 bytes and a percent sign.
    model->FFileName = "models/my model \xC3\xA9t\xC3\xA9%.q3d";
    // The model keeps ownership; the pointer is reused below by the mesh and the vertex group
    // through SetMaterial.
    TMaterialDef* material = model->AddMaterial(std::make_unique<TMaterialDef>(model.get()));
    material->SetId("Red");
    model->RegisterMaterial(material);
    auto behaviour = std::make_unique<TBehaviourDef>();
    behaviour->SetId("Spin");
    model->AddBehaviour(std::move(behaviour));

    TTransformDef* pivot = model->AddNewChild<TTransformDef>();
    pivot->SetId("Pivot");
    // Diagonal 1, 0.5, 2 and last row 3, -4, 5.25 are all distinct, so a transposed or reordered
    // matrix reads back differently.
    pivot->SetTransform(TMatrix3D(1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 2, 0, 3, -4, 5.25f, 1));
    TProperties& properties = pivot->GetProperties();
    // One property of each plain kind: empty, boolean, integer, double and string.
    properties["Empty"] = std::monostate();
    properties["Visible"] = true;
    properties["Cursor"] = int64_t{-21};
    // 1 << 40 is 1099511627776, beyond any 32-bit integer.
    properties["Big"] = int64_t{1} << 40;
    properties["Opacity"] = 0.25;
    // The quote, backslash, carriage return and line feed all need escaping in text form.
    properties["Name"] = std::string("quote \" and \\ and\r\n");
    // Each record takes a type name, then numbers, then named fields. These records fill only the
    // numbers.
    properties["Offset"] = TPropertyRecord{"TPoint", {-3, 4}, {}};
    properties["Centre"] = TPropertyRecord{"TPointF", {0.5, -1.5}, {}};
    properties["Position"] = TPropertyRecord{"TPoint3D", {1, 2, 3}, {}};
    properties["Plane"] = TPropertyRecord{"TVector3D", {0, 1, 0, -2.5}, {}};
    properties["Skew"] = TPropertyRecord{"TMatrix", {1, 0, 0, 0.5, 1, 0, 0, 0, 1}, {}};
    properties["Local"] = TPropertyRecord{"TMatrix3D", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1}, {}};
    properties["Tint"] = TPropertyRecord{"TAlphaColor", {255, 128, 0, 64}, {}};
    properties["TintF"] = TPropertyRecord{"TAlphaColorF", {1, 0.5, 0, 0.25}, {}};
    // Unlike the records above, this one has no numbers and carries its data as named fields of
    // string and integer kinds.
    properties["Uniform"] = TPropertyRecord{"TUBOUniformDef",
                                            {},
                                            {{"Name", std::string("u_Time")},
                                             {"DataType", std::string("Float")},
                                             {"Layout", int64_t{0}},
                                             {"ArrayLength", int64_t{1}},
                                             {"ValueAsString", std::string("0.5")}}};

    TMeshDef* mesh = pivot->AddNewChild<TMeshDef>();
    mesh->SetId("Body");
    TVertexFormats format = StandardVertexFormat;
    // Adds Color0, Color2 and TexCoord3 to the standard format, so FillTriangle writes colour and
    // texture channels with gaps between them.
    format.Include(TVertexFormat::Color0);
    format.Include(TVertexFormat::Color2);
    format.Include(TVertexFormat::TexCoord3);
    FillTriangle(*mesh, format);
    mesh->SetFaceOrientation(TFaceOrientation::TwoFace);
    mesh->SetMaterial(material);
    // One entry maps to a single index and one to two.
    mesh->AddVertexIndexMap({{0, {0}}, {7, {1, 2}}}, 0);
    auto instance = std::make_unique<TMeshInstanceDef>();
    instance->SetId("Copy");
    // The instance points at the mesh that owns it, through its instance list.
    instance->FMeshRef = mesh;
    instance->FPosition = {1, 2, 3};
    instance->FScale = {2, 2, 0.5f};
    instance->FRotationAngle = {0, 90, 0};
    instance->FRotationCenter = {0.5f, 0, 0};
    mesh->GetInstances().push_back(std::move(instance));

    TVertexGroupDef* group = mesh->AddNewChild<TVertexGroupDef>();
    group->SetId("Lid");
    // The index format and the index source are both UInt16, not the mesh's default.
    group->SetIndexFormat(TIndexFormat::UInt16);
    group->CreateIndexSource(TIndexFormat::UInt16);
    // The group's triangle reverses the mesh's order 0, 1, 2.
    const uint32_t groupIndices[] = {2, 1, 0};
    group->AddIndices(groupIndices, 0, 3, 0);
    group->SetMaterial(material);

    TSegmentDef* segment = model->AddNewChild<TSegmentDef>();
    segment->SetId("Seg");
    segment->FReference = "parts/wheel";

    // A camera placed as a child of Pivot, besides the model-level camera below, so both
    // placements are covered.
    TCameraDef* childCamera = pivot->AddNewChild<TCameraDef>();
    childCamera->SetId("ChildCam");
    childCamera->FProjection = TCameraProjection::Orthographic;

    TLightDef* light = model->AddLight(std::make_unique<TLightDef>());
    light->SetId("Sun");
    // The light belongs to the model's light list but names the mesh as its owner.
    light->AssignOwner(mesh);
    light->FLightType = 2;
    light->FDiffuse = {1, 0.5f, 0, 1};
    light->FIntensity = 2.5f;
    light->FScattering = {0.2f, 0.01f, 0.9f, 0.5f};
    light->FSpotCutOff = 30;
    light->FSpotExponent = 4;
    light->FDirection = {0, -1, 0};

    TCameraDef* camera = model->AddCamera(std::make_unique<TCameraDef>());
    camera->SetId("Top");
    camera->FProjection = TCameraProjection::Orthographic;
    // Targets are named by id string, here the mesh "Body".
    camera->FTargetId = "Body";
    camera->FFieldOfView = 60;
    camera->FAspectRatio = 1.5f;
    camera->FNearPlane = 0.5f;
    camera->FFarPlane = 500;

    TArmatureDef* armature = model->AddArmature(std::make_unique<TArmatureDef>());
    armature->SetId("Rig");
    TJointDef* root = armature->SetRoot(std::make_unique<TJointDef>());
    root->SetId("Hip");
    TJointDef* knee = root->AddJoint(std::make_unique<TJointDef>());
    knee->SetId("Knee");
    knee->SetTransform(TMatrix3D(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1));
    // Links to the controller by its id "Skinning", set further down.
    armature->AddControllerId("Skinning");

    TControllerDef* controller = model->AddController(std::make_unique<TControllerDef>());
    controller->SetId("Skinning");
    controller->FTargetId = "Body";
    controller->FSkin = std::make_unique<TSkinDef>();
    controller->FSkin->SetId("Skin");
    controller->FSkin->FControllerId = "Skinning";
    TJointRefDef* link = controller->FSkin->AddLinkedJoint();
    link->SetId("HipLink");
    link->FJointId = "Hip";
    link->FControllerId = "Skinning";
    // Two weights paired with two indices.
    link->FWeights = {0.5f, 0.25f};
    link->FIndices = {0, 2};
    link->FLowerLimit = {-1.5f};
    link->FUpperLimit = {1.5f};
    link->FInvBindMatrix = TMatrix3D(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2, 1);
    link->FInvBindMatAvail = true;
    controller->FSkin->FSkeletons = {"Hip", "Knee"};
    controller->FSkin->FBindShapeMatrix = TMatrix3D(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1);
    // Two bind poses, one for each skeleton name above.
    controller->FSkin->FBindPoses = {TMatrix3D::Identity, knee->GetTransform()};

    TAnimationDef* animation = model->AddAnimation(std::make_unique<TAnimationDef>());
    animation->SetId("Walk");
    TAnimationStageDef* stage = animation->AddStage(std::make_unique<TAnimationStageDef>());
    stage->SetId("KneeStage");
    // The stage names its animation and the joint "Knee" by id.
    stage->FAnimationId = "Walk";
    stage->FReferenceId = "Knee";
    // Interpolators are stored as raw JSON. This one has a prefixed type name, one key and a null
    // custom pair; the next has a bare type name and no keys.
    stage->FInterpolators.push_back(Obj("Type", S("Quillon.DefTypes.TPoint3DInterpolatorDef"), "Keys",
                                        Arr(Obj("Time", D(0.5), "Value", S("1 2 3"))), "Custom", TJSONValue::Null()));
    stage->FInterpolators.push_back(Obj("Type", S("TQuaternion3DInterpolatorDef"), "Keys", Arr()));

    TModelMetaDef* meta = model->CreateMetaData();
    meta->SetId("Meta");
    meta->SetTag("Author", std::string("Ann"));
    // A tag keyed "Id", separate from the meta record's own id set above.
    meta->SetTag("Id", std::string("tag, not the record's id"));
    // Tags cover string, integer, double and boolean values.
    meta->SetTag("Revision", int64_t{12});
    meta->SetTag("Scale", 0.125);
    meta->SetTag("Draft", false);
    return model;
}

// EveryKindModel with one more material of every kind, each with a diffuse texture; the PBR one has all its maps.
inline std::unique_ptr<TModelDef> EveryKindModelWithEveryMaterial() {
    auto model = EveryKindModel();
    // Relies on material kinds running from 0 to MaterialDefKindCount - 1. Ids become "Kind0",
    // "Kind1" and so on, apart from "Red".
    for (int kind = 0; kind < MaterialDefKindCount; ++kind) {
        auto material = std::make_unique<TMaterialDef>(model.get());
        material->SetId("Kind" + std::to_string(kind));
        material->FKind = static_cast<TMaterialDefKind>(kind);
        material->FShadingModel = TQuillonShadingModel::smBlinnPhong;
        material->FDiffuse = {0.25f, 0.5f, 0.75f, 1};
        // Different for each kind: kind 3 gets 15.5.
        material->FSpecPow = 12.5f + static_cast<float>(kind);
        material->AddTexture(TColorChannelDef::Diffuse, new TQuillonTextureAsset("diffuse" + std::to_string(kind)),
                             true);
        // Only the PBR material gets four more maps, named "map" plus the channel's numeric value.
        if (material->FKind == TMaterialDefKind::mkPBR)
            for (TColorChannelDef channel : {TColorChannelDef::Normal, TColorChannelDef::Metalness,
                                             TColorChannelDef::Roughness, TColorChannelDef::AO})
                material->AddTexture(channel, new TQuillonTextureAsset("map" + std::to_string(int(channel))), true);
        // Only the layered material gets a nested Lambert layer, with FHasMaterials set to match.
        if (material->FKind == TMaterialDefKind::mkLayered) {
            material->FHasMaterials = true;
            auto layer = std::make_unique<TMaterialDef>(model.get());
            layer->SetId("Layer");
            layer->FKind = TMaterialDefKind::mkLambert;
            material->FMaterials.push_back(std::move(layer));
        }
        // Each material also carries one extension holding a single double property.
        material->AddExtension("Shading")->FProperties["ShadingIntensity"] = 0.5;
        model->AddMaterial(std::move(material));
    }
    return model;
}
