/*
 * Checks that model definitions turn into a JSON tree with ToJSON and back with FromJSON. The
 * tests build trees in one of two ways: from a model made in code, or by hand with the Obj and Arr
 * helpers. Each tree is read into fresh definitions and checked against the tree written again,
 * against field values, against captured log lines or against the error text raised. Trees are
 * compared through Dump, which records number kinds as well as values, so an integer that comes
 * back as a double is a difference. Damaged documents start from a valid tree, and Set and Get
 * edit single pairs in place, so each case changes only what it names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "framework/log.h"
#include "lib/formats/animation_def.h"
#include "lib/formats/def_json.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/bson_writer.h"
#include "lib/formats/q3d/json_bson.h"
#include "tests/support/error_text.h"

namespace {

// --- building and comparing trees ---

TJSONValue S(std::string AText) {
    return TJSONValue::String(std::move(AText));
}
TJSONValue I(int64_t AValue) {
    return TJSONValue::Integer(AValue);
}
TJSONValue D(double AValue) {
    return TJSONValue::Number(AValue);
}

// End of the pair recursion: with no arguments left there is nothing to add.
void AddPairs(TJSONValue&) {}
// Takes one key and value per call and adds them with Add. With an odd number of arguments, the
// last call finds no overload taking a key without a value, so a mistyped Obj fails to compile.
template <typename... A>
void AddPairs(TJSONValue& AObject, const char* AKey, TJSONValue AValue, A&&... ARest) {
    AObject.Add(AKey, std::move(AValue));
    AddPairs(AObject, std::forward<A>(ARest)...);
}
// Obj("Key", value, "Key", value ...): pairs in that order, duplicates kept.
template <typename... A>
TJSONValue Obj(A&&... APairs) {
    TJSONValue object = TJSONValue::Object();
    AddPairs(object, std::forward<A>(APairs)...);
    return object;
}
template <typename... A>
TJSONValue Arr(A&&... AItems) {
    // A fold expression appends the arguments in order; Arr() with none gives the empty array the
    // tests use for empty lists.
    TJSONValue array = TJSONValue::Array();
    (array.Append(std::forward<A>(AItems)), ...);
    return array;
}
// Each value becomes a double-kind number, even a whole one, so Numbers({1, 2}) and Arr(I(1),
// I(2)) dump differently.
TJSONValue Numbers(std::initializer_list<double> AValues) {
    TJSONValue array = TJSONValue::Array();
    for (const double value : AValues) array.Append(D(value));
    return array;
}

// Every kind, key and number kind of a tree, so that two trees compare equal exactly when they are.
void Dump(const TJSONValue& AValue, std::string& AText) {
    switch (AValue.Kind()) {
        case TJSONKind::Null:
            AText += "null";
            break;
        case TJSONKind::Boolean:
            AText += AValue.AsBoolean() ? "true" : "false";
            break;
        case TJSONKind::Number: {
            // The prefix comes from the number kind's ordinal, so an integer 7 and a double 7.0
            // never give the same text.
            const char* kinds[] = {"i:", "d:", "s:"};
            AText += kinds[static_cast<int>(AValue.NumberKind())];
            char buffer[64];
            // Integers print exactly in decimal. Other kinds print in %a, the hexadecimal float
            // form, which shows every bit of a double, so values that differ only in the last bit
            // still dump differently.
            if (AValue.NumberKind() == TJSONNumberKind::Integer)
                std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(AValue.AsInteger()));
            else
                std::snprintf(buffer, sizeof buffer, "%a", AValue.AsNumber());
            AText += buffer;
            break;
        }
        case TJSONKind::String:
            AText += "\"" + AValue.AsString() + "\"";
            break;
        case TJSONKind::Array:
            AText += "[";
            for (const TJSONValue& item : AValue.Items()) {
                Dump(item, AText);
                // Each item ends with a comma, the last one too, so the end of each nested array
                // is marked the same way.
                AText += ",";
            }
            AText += "]";
            break;
        case TJSONKind::Object:
            AText += "{";
            // Pairs are dumped in stored order with duplicates kept, so both key order and
            // repeated keys count in the comparison.
            for (const TJSONPair& pair : AValue.Pairs()) {
                AText += pair.Key + ":";
                Dump(pair.Value, AText);
                AText += ",";
            }
            AText += "}";
            break;
    }
}
std::string Dump(const TJSONValue& AValue) {
    std::string text;
    Dump(AValue, text);
    return text;
}

// Equal trees, number kinds included; a failure shows where they first part.
testing::AssertionResult SameTree(const TJSONValue& AExpected, const TJSONValue& AActual) {
    const std::string expected = Dump(AExpected), actual = Dump(AActual);
    if (expected == actual) return testing::AssertionSuccess();
    // The scan stops at the first differing character, or at the end of the shorter dump when one
    // is a prefix of the other.
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    // The window starts up to 80 characters before the split and is 160 long. For example, a split
    // at 300 shows characters 220 to 379 of each dump; substr clips the window at the end of a
    // shorter text.
    const size_t from = at > 80 ? at - 80 : 0;
    return testing::AssertionFailure() << "trees part at " << at << ":\n  expected ..." << expected.substr(from, 160)
                                       << "\n  actual   ..." << actual.substr(from, 160);
}

// Keys come back in stored order with duplicates included, which is what the key-order test
// compares.
std::vector<std::string> Keys(const TJSONValue& AObject) {
    std::vector<std::string> keys;
    for (const TJSONPair& pair : AObject.Pairs()) keys.push_back(pair.Key);
    return keys;
}

// Replaces the value of the first pair of AKey (appends the pair when there is none).
void Set(TJSONValue& AObject, const std::string& AKey, TJSONValue AValue) {
    // Later pairs with the same key are left untouched, so documents built with duplicate keys
    // keep their second pairs.
    for (TJSONPair& pair : AObject.Pairs()) {
        if (pair.Key == AKey) {
            pair.Value = std::move(AValue);
            return;
        }
    }
    // A new key goes last, after every key ToJSON wrote.
    AObject.Add(AKey, std::move(AValue));
}
// The result is a reference into the tree, so callers edit the document in place. A missing key
// throws, so a case whose path no longer exists fails with an exception instead of damaging
// nothing.
TJSONValue& Get(TJSONValue& AObject, const std::string& AKey) {
    for (TJSONPair& pair : AObject.Pairs())
        if (pair.Key == AKey) return pair.Value;
    throw std::runtime_error("no key " + AKey);
}

// The model being filled is also passed as the first argument of its own FromJSON. A TSkinDef read
// with nullptr there fails with "model not assigned", as the last check of
// ModelReadingFaultsNameTheirCause shows.
std::unique_ptr<TModelDef> Read(const TJSONValue& ADocument) {
    auto model = std::make_unique<TModelDef>();
    model->FromJSON(model.get(), ADocument);
    return model;
}

// --- fixtures ---

// A mesh of three vertices in AFormat with distinct values in every element and one triangle.
void FillTriangle(TMeshDef& AMesh, TVertexFormats AFormat) {
    // Worked values for vertex 1: position (1.1, 2 - 1/3, 2e-7), normal (0, 1/7, 1). Thirds,
    // sevenths and 1e-7 scales have no short decimal form, so a round trip that printed them with
    // few digits would change their bits.
    TVertexBuffer vertices(AFormat, 3);
    for (int v = 0; v < 3; ++v) {
        const float f = static_cast<float>(v);
        vertices.SetVertices(v, {f + 0.1f, f * 2 - 1.0f / 3.0f, 1e-7f * (f + 1)});
        if (AFormat.Contains(TVertexFormat::Normal)) vertices.SetNormals(v, {0, f / 7.0f, 1});
        if (AFormat.Contains(TVertexFormat::BiNormal)) vertices.SetBiNormals(v, {1, 0, f / 3.0f});
        if (AFormat.Contains(TVertexFormat::Tangent)) vertices.SetTangents(v, {0, 1, -f / 9.0f});
        for (int c = 0; c < 4; ++c) {
            // TexCoord0 to TexCoord3 and Color0 to Color3 are treated as consecutive enum values,
            // so c selects the c-th channel of each.
            const auto texCoord = static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + c);
            if (AFormat.Contains(texCoord)) vertices.SetTexCoord(c, v, {f / 11.0f + c, 1 - f / 13.0f});
            const auto color = static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::Color0) + c);
            // Each byte of the packed colour gains v + c. For v = 1, c = 2 that adds 0x03030303;
            // the top byte carries out of 32 bits and unsigned arithmetic wraps the result to
            // 0x02132333.
            if (AFormat.Contains(color)) vertices.SetColor(c, v, 0xFF102030u + 0x01010101u * (v + c));
        }
    }
    AMesh.SetVertices(&vertices);
    const uint32_t indices[] = {0, 1, 2};
    AMesh.AddIndices(indices, 0, 3, 0);
}

// A tree holding every record kind this unit writes.
std::unique_ptr<TModelDef> EveryKindModel() {
    auto model = std::make_unique<TModelDef>();
    model->SetId("Model");
    // The file name holds a slash, spaces, two non-ASCII byte pairs and a percent sign, so the
    // written "Filename" must percent-encode each of them, as the first test checks.
    model->FFileName = "models/my model \xC3\xA9t\xC3\xA9%.q3d";
    TMaterialDef* material = model->AddMaterial(std::make_unique<TMaterialDef>(model.get()));
    material->SetId("Red");
    model->RegisterMaterial(material);
    auto behaviour = std::make_unique<TBehaviourDef>();
    behaviour->SetId("Spin");
    model->AddBehaviour(std::move(behaviour));

    TTransformDef* pivot = model->AddNewChild<TTransformDef>();
    pivot->SetId("Pivot");
    // A transform with unequal scales and a translation, so a matrix read back transposed or
    // truncated would differ.
    pivot->SetTransform(TMatrix3D(1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 2, 0, 3, -4, 5.25f, 1));
    TProperties& properties = pivot->GetProperties();
    // One property of each value kind: empty, boolean, integer, double and string, followed by
    // each record type the reader accepts. Reading each back in its own kind is what the
    // properties comparison in the first test checks.
    properties["Empty"] = std::monostate();
    properties["Visible"] = true;
    properties["Cursor"] = int64_t{-21};
    // 2^40, too large for 32 bits, so an integer narrowed anywhere on the way would come back
    // wrong.
    properties["Big"] = int64_t{1} << 40;
    properties["Opacity"] = 0.25;
    // A quote, a backslash and a CR LF pair, so the string must be escaped in text and restored
    // exactly.
    properties["Name"] = std::string("quote \" and \\ and\r\n");
    properties["Offset"] = TPropertyRecord{"TPoint", {-3, 4}, {}};
    properties["Centre"] = TPropertyRecord{"TPointF", {0.5, -1.5}, {}};
    properties["Position"] = TPropertyRecord{"TPoint3D", {1, 2, 3}, {}};
    properties["Plane"] = TPropertyRecord{"TVector3D", {0, 1, 0, -2.5}, {}};
    properties["Skew"] = TPropertyRecord{"TMatrix", {1, 0, 0, 0.5, 1, 0, 0, 0, 1}, {}};
    properties["Local"] = TPropertyRecord{"TMatrix3D", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1}, {}};
    properties["Tint"] = TPropertyRecord{"TAlphaColor", {255, 128, 0, 64}, {}};
    properties["TintF"] = TPropertyRecord{"TAlphaColorF", {1, 0.5, 0, 0.25}, {}};
    // This record type carries named fields instead of a list of numbers.
    properties["Uniform"] = TPropertyRecord{"TUBOUniformDef",
                                            {},
                                            {{"Name", std::string("u_Time")},
                                             {"DataType", std::string("Float")},
                                             {"Layout", int64_t{0}},
                                             {"ArrayLength", int64_t{1}},
                                             {"ValueAsString", std::string("0.5")}}};

    TMeshDef* mesh = pivot->AddNewChild<TMeshDef>();
    mesh->SetId("Body");
    // Colour channels 0 and 2 and texture channel 3 are added to the standard format; the first
    // test compares channel 2 colours and channel 3 coordinates vertex by vertex.
    TVertexFormats format = StandardVertexFormat;
    format.Include(TVertexFormat::Color0);
    format.Include(TVertexFormat::Color2);
    format.Include(TVertexFormat::TexCoord3);
    FillTriangle(*mesh, format);
    mesh->SetFaceOrientation(TFaceOrientation::TwoFace);
    mesh->SetMaterial(material);
    // Map keys 0 and 7 point into the three vertices; key 7 is larger than the vertex count, so
    // keys are not vertex numbers themselves.
    mesh->AddVertexIndexMap({{0, {0}}, {7, {1, 2}}}, 0);
    auto instance = std::make_unique<TMeshInstanceDef>();
    instance->SetId("Copy");
    // The instance points back at its mesh; after reading, that reference must name the mesh that
    // was read, not this one.
    instance->FMeshRef = mesh;
    instance->FPosition = {1, 2, 3};
    instance->FScale = {2, 2, 0.5f};
    instance->FRotationAngle = {0, 90, 0};
    instance->FRotationCenter = {0.5f, 0, 0};
    mesh->GetInstances().push_back(std::move(instance));

    // A vertex group under the mesh, with 16-bit indices in the opposite order to the mesh's
    // triangle, using the same material.
    TVertexGroupDef* group = mesh->AddNewChild<TVertexGroupDef>();
    group->SetId("Lid");
    group->SetIndexFormat(TIndexFormat::UInt16);
    group->CreateIndexSource(TIndexFormat::UInt16);
    const uint32_t groupIndices[] = {2, 1, 0};
    group->AddIndices(groupIndices, 0, 3, 0);
    group->SetMaterial(material);

    TSegmentDef* segment = model->AddNewChild<TSegmentDef>();
    segment->SetId("Seg");
    segment->FReference = "parts/wheel";

    // A camera written among the children. Its class and its projection both use the key "Type",
    // so reading must create it from the first of the two.
    TCameraDef* childCamera = pivot->AddNewChild<TCameraDef>();
    childCamera->SetId("ChildCam");
    childCamera->FProjection = TCameraProjection::Orthographic;

    TLightDef* light = model->AddLight(std::make_unique<TLightDef>());
    light->SetId("Sun");
    // The light's owner is a child mesh, written by id and resolved again on reading.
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
    // The armature names its controller by id, and the "Controllers" list comes after "Armatures"
    // in the model's keys, so reading must resolve this id after the later list is read.
    armature->AddControllerId("Skinning");

    TControllerDef* controller = model->AddController(std::make_unique<TControllerDef>());
    controller->SetId("Skinning");
    controller->FTargetId = "Body";
    controller->FSkin = std::make_unique<TSkinDef>();
    controller->FSkin->SetId("Skin");
    controller->FSkin->FControllerId = "Skinning";
    // The link names its joint and controller by id; reading resolves "Hip" to the armature's root
    // joint.
    TJointRefDef* link = controller->FSkin->AddLinkedJoint();
    link->SetId("HipLink");
    link->FJointId = "Hip";
    link->FControllerId = "Skinning";
    link->FWeights = {0.5f, 0.25f};
    link->FIndices = {0, 2};
    link->FLowerLimit = {-1.5f};
    link->FUpperLimit = {1.5f};
    link->FInvBindMatrix = TMatrix3D(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2, 1);
    link->FInvBindMatAvail = true;
    controller->FSkin->FSkeletons = {"Hip", "Knee"};
    controller->FSkin->FBindShapeMatrix = TMatrix3D(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1);
    // The second bind pose is the knee transform, so two distinct matrices have to survive.
    controller->FSkin->FBindPoses = {TMatrix3D::Identity, knee->GetTransform()};

    TAnimationDef* animation = model->AddAnimation(std::make_unique<TAnimationDef>());
    animation->SetId("Walk");
    TAnimationStageDef* stage = animation->AddStage(std::make_unique<TAnimationStageDef>());
    stage->SetId("KneeStage");
    stage->FAnimationId = "Walk";
    stage->FReferenceId = "Knee";
    // Interpolators are kept as raw JSON objects: one with a full class name, one short, and a
    // null "Custom" pair that must be kept as written.
    stage->FInterpolators.push_back(Obj("Type", S("Quillon.DefTypes.TPoint3DInterpolatorDef"), "Keys",
                                        Arr(Obj("Time", D(0.5), "Value", S("1 2 3"))), "Custom", TJSONValue::Null()));
    stage->FInterpolators.push_back(Obj("Type", S("TQuaternion3DInterpolatorDef"), "Keys", Arr()));

    TModelMetaDef* meta = model->CreateMetaData();
    meta->SetId("Meta");
    meta->SetTag("Author", std::string("Ann"));
    // A tag whose key is also the record key "Id", which the reader must keep as a tag, apart from
    // the record id "Meta".
    meta->SetTag("Id", std::string("tag, not the record's id"));
    meta->SetTag("Revision", int64_t{12});
    meta->SetTag("Scale", 0.125);
    meta->SetTag("Draft", false);
    return model;
}

}  // namespace

TEST(ModelDefJSON, EveryRecordKindReadsBackAsWritten) {
    const auto original = EveryKindModel();
    const TJSONValue written = original->ToJSON();
    const auto model = Read(written);
    // The read model writes the same tree it was read from, number kinds included.
    EXPECT_TRUE(SameTree(written, model->ToJSON()));

    // What the trees alone do not show: references resolve to the objects read, the values land in their fields.
    EXPECT_EQ(model->FFileName, original->FFileName);
    // Worked encoding: '/' becomes %2F, a space %20, '%' %25, and each non-ASCII byte its own %XX.
    EXPECT_EQ(ReadString(written, "Filename"), "models%2Fmy%20model%20%C3%A9t%C3%A9%25.q3d");
    auto* body = dynamic_cast<TMeshDef*>(model->FindChildById("Body"));
    ASSERT_NE(body, nullptr);
    // Never set on the original mesh, yet true after reading a mesh that has a vertex group child.
    EXPECT_TRUE(body->GetRenderByVertexGroups());
    ASSERT_NE(body->GetMaterial(), nullptr);
    // The mesh holds a material reference whose target must be the model's own "Red" material.
    EXPECT_EQ(body->GetMaterial()->GetMaterial(), model->GetMaterial("Red"));
    ASSERT_EQ(body->GetInstances().size(), 1u);
    EXPECT_EQ(body->GetInstances()[0]->FMeshRef, body);
    const TVertexBuffer* sent = dynamic_cast<TMeshDef*>(original->FindChildById("Body"))->GetVertexSource();
    const TVertexBuffer* back = body->GetVertexSource();
    ASSERT_EQ(back->GetFormat(), sent->GetFormat());
    ASSERT_EQ(back->GetSize(), sent->GetSize());
    // Float colours are not carried by the format: everything else comes back bit for bit.
    for (int v = 0; v < 3; ++v) {
        const TPoint3D backPosition = back->GetVertices(v), sentPosition = sent->GetVertices(v);
        const TPointF backTexCoord = back->GetTexCoord(3, v), sentTexCoord = sent->GetTexCoord(3, v);
        // memcmp compares bits, so it also catches changes that == ignores, such as -0 read back
        // as 0.
        EXPECT_EQ(std::memcmp(&backPosition, &sentPosition, sizeof(TPoint3D)), 0) << v;
        EXPECT_EQ(std::memcmp(&backTexCoord, &sentTexCoord, sizeof(TPointF)), 0) << v;
        EXPECT_EQ(back->GetColor(2, v), sent->GetColor(2, v)) << v;
    }
    EXPECT_EQ(model->GetLights()[0]->GetOwner(), body);
    EXPECT_EQ(model->GetCameras()[0]->FProjection, TCameraProjection::Orthographic);
    auto* childCamera = dynamic_cast<TCameraDef*>(model->FindChildById("ChildCam"));
    ASSERT_NE(childCamera, nullptr);  // created by its first "Type", not by the projection after it
    EXPECT_EQ(childCamera->FProjection, TCameraProjection::Orthographic);
    EXPECT_NE(dynamic_cast<TSegmentDef*>(model->FindChildById("Seg")), nullptr);
    const TArmatureDef* armature = model->GetArmatures()[0].get();
    ASSERT_EQ(armature->GetControllers().size(), 1u);
    // The armature's controller is the very object in the model's controller list, not a copy.
    EXPECT_EQ(armature->GetControllers()[0], model->GetControllers()[0].get());
    const TJointDef* knee = armature->GetRoot()->GetJoints()[0].get();
    EXPECT_EQ(knee->GetParent(), armature->GetRoot());
    // The skin link's "Hip" id resolves to the armature's root joint.
    EXPECT_EQ(model->GetControllers()[0]->FSkin->FLinkedJoints[0]->FJoint, armature->GetRoot());
    // The animation stage's "Knee" reference resolves to the knee joint read here.
    EXPECT_EQ(model->GetAnimations()[0]->GetStages()[0]->FReference, knee);
    const TModelMetaValue* idTag = model->GetMetaData()->GetTag("Id");
    ASSERT_NE(idTag, nullptr);
    EXPECT_EQ(std::get<std::string>(*idTag), "tag, not the record's id");
    EXPECT_EQ(model->GetMetaData()->GetId(), "Meta");
    auto* pivot = model->FindChildById("Pivot");
    // The property maps compare equal, so each value kept both its kind and its value.
    EXPECT_EQ(pivot->GetProperties(), original->FindChildById("Pivot")->GetProperties());
}

TEST(ModelDefJSON, EveryRecordKindSurvivesBothDocumentForms) {
    // BSON keeps every number as a double and text keeps no number kinds: the records restore them from their
    // fields, so the tree written again is the one first written.
    const TJSONValue written = EveryKindModel()->ToJSON();
    // Each form rebuilds its tree from written on every call, so the three reads share nothing.
    const struct {
        const char* Form;
        std::function<TJSONValue()> Carry;
    } forms[] = {
        {"compact text", [&] { return ParseJSONText(JSONToText(written, false)); }},
        {"indented text", [&] { return ParseJSONText(JSONToText(written, true)); }},
        {"BSON", [&] { return ReadBSONDocument(TQuillonBSONWriter::WriteDocument(written)); }},
    };
    // The form's name is added to a failure message, which tells which carrier lost a number kind.
    for (const auto& f : forms) EXPECT_TRUE(SameTree(written, Read(f.Carry())->ToJSON())) << f.Form;
}

TEST(ModelDefJSON, EachKindWritesItsKeysInOrder) {
    using TKeys = std::vector<std::string>;
    // Every kind derived from the transform starts with these five keys; the lists below extend
    // them with the helper.
    const TKeys transform = {"Type", "Id", "Owner", "Properties", "Transform"};
    // AKeys is taken by value, so each call returns a new list and leaves transform and mesh
    // unchanged.
    const auto with = [](TKeys AKeys, const TKeys& AMore) {
        AKeys.insert(AKeys.end(), AMore.begin(), AMore.end());
        return AKeys;
    };
    const TKeys mesh = with(transform, {"IsStatic", "VertexFormat", "VertexCount", "VerticesDataType", "Vertices",
                                        "IndexFormat", "IndexCount", "IndicesDataType", "Indices", "VertexIndexMap",
                                        "FaceOrientation", "Material", "Instances"});
    const auto model = EveryKindModel();
    const auto keysOf = [](const TCustomDef& ADef) { return Keys(ADef.ToJSON()); };
    // The instance is given a mesh to refer to before it is written.
    TMeshInstanceDef instance;
    TMeshDef meshDef;
    instance.FMeshRef = &meshDef;
    TModelMetaDef meta;
    // Meta tags are written as plain pairs after "Type" and "Id", in the order they were set.
    meta.SetTag("A", true);
    meta.SetTag("B", std::string("b"));
    TJointRefDef jointRef;
    TControllerDef controller;
    TAnimationDef animation;
    TAnimationStageDef stage;
    TMaterialRefDef materialRef;

    // "Children" and the model's lists appear only when they hold entries: the default model and
    // the plain transform write none. A vertex group writes the same keys as a mesh. The model
    // case takes the mesh keys from the sixth on, skipping the five transform keys it already has.
    // The light and camera write "Owner", and the camera "Type", a second time.
    const struct {
        const char* Kind;
        TKeys Actual;
        TKeys Expected;
    } cases[] = {
        {"transform", keysOf(TTransformDef()), transform},
        {"transform with children", keysOf(*model->FindChildById("Pivot")), with(transform, {"Children"})},
        {"mesh", keysOf(TMeshDef()), mesh},
        {"vertex group", keysOf(TVertexGroupDef()), mesh},
        {"mesh instance",
         keysOf(instance),
         {"Type", "Id", "MeshRef", "Position", "Scale", "RotationAngle", "RotationCenter"}},
        {"segment", keysOf(TSegmentDef()), with(transform, {"Reference"})},
        {"model", keysOf(*model),
         with(with(transform, {"Children"}),
              with(TKeys(mesh.begin() + 5, mesh.end()), {"Filename", "Behaviours", "Materials", "Lights", "Cameras",
                                                         "Armatures", "Controllers", "Animations", "MetaData"}))},
        {"model without lists", keysOf(TModelDef()), with(mesh, {"Filename"})},
        {"light", keysOf(TLightDef()),
         with(transform, {"Owner", "LightType", "Direction", "Diffuse", "Ambient", "Specular", "Intensity",
                          "ConstantAttenuation", "LinearAttenuation", "QuadraticAttenuation", "ScatteringIntensity",
                          "ScatteringExposure", "ScatteringDecay", "ScatteringDensity", "SpotCutOff", "SpotExponent"})},
        {"camera", keysOf(TCameraDef()),
         with(transform, {"Owner", "Type", "Target", "FOV", "AspectRatio", "NearPlane", "FarPlane"})},
        {"metadata", keysOf(meta), {"Type", "Id", "A", "B"}},
        {"armature", keysOf(TArmatureDef()), with(transform, {"Root", "Controllers"})},
        {"joint", keysOf(TJointDef()), with(transform, {"Parent", "Joints"})},
        {"joint reference",
         keysOf(jointRef),
         {"Type", "Id", "Joint", "Controller", "Weights", "Indices", "LowerLimit", "UpperLimit", "InvBindMatrix",
          "InvBindMatAvail"}},
        {"skin", keysOf(TSkinDef()),
         with(transform, {"Controller", "LinkedJoints", "Skeletons", "BindShapeMatrix", "BindPoses"})},
        {"controller", keysOf(controller), {"Type", "Id", "Target", "Skin"}},
        {"animation", keysOf(animation), {"Type", "Id", "Stages"}},
        {"animation stage", keysOf(stage), {"Type", "Id", "Animation", "Reference", "Interpolators"}},
        {"material reference", keysOf(materialRef), {"Type", "Id"}},
    };
    // The case's kind is added to a failure message, since the lists alone do not show which case
    // failed.
    for (const auto& c : cases) EXPECT_EQ(c.Actual, c.Expected) << c.Kind;

    // A default mesh writes all twelve vertex arrays, including channels its format lacks.
    const TKeys vertexArrays = {"Positions", "Normals",   "Binormals", "Tangents", "TexCoord0", "TexCoord1",
                                "TexCoord2", "TexCoord3", "Color0",    "Color1",   "Color2",    "Color3"};
    EXPECT_EQ(Keys(*TMeshDef().ToJSON().Find("Vertices")), vertexArrays);
    // The index given to Find picks among duplicate keys. The first "Type" names the class and the
    // second the projection; the first "Owner" is null and the second an empty string.
    const TJSONValue camera = TCameraDef().ToJSON();
    EXPECT_EQ(camera.Find("Type", 0)->AsString(), "Quillon.DefTypes.TCameraDef");
    EXPECT_EQ(camera.Find("Type", 1)->AsString(), "Perspective");
    EXPECT_TRUE(camera.Find("Owner", 0)->IsNull());
    EXPECT_EQ(camera.Find("Owner", 1)->AsString(), "");
}

TEST(ModelDefJSON, ValueFormsReadAsWritten) {
    TTransformDef def;
    // A one-number matrix string sets m11 only; the other entries stay as a default-constructed
    // TMatrix3D holds them.
    def.FromJSON(nullptr, Obj("Transform", S("2")));
    TMatrix3D expected;
    expected.m11 = 2;
    EXPECT_EQ(std::memcmp(def.GetTransform().V, expected.V, sizeof expected.V), 0);
    def.SetTransform(TMatrix3D(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
    def.FromJSON(nullptr, Obj("Transform", S("")));
    EXPECT_EQ(def.GetTransform().m44, 16) << "an empty matrix keeps the one there";
    def.FromJSON(nullptr, Obj("Id", S("x")));
    EXPECT_EQ(def.GetTransform().m21, 5) << "so does a missing key";
    // The default writes the 16 entries of the identity, each with seven decimals.
    EXPECT_EQ(ReadString(TTransformDef().ToJSON(), "Transform"),
              "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
              "0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000");

    TLightDef light;
    light.FDiffuse = {1, 0.5f, 0, 1};
    // Colours are written with four decimals, one value per channel in order.
    EXPECT_EQ(ReadString(light.ToJSON(), "Diffuse"), "1.0000 0.5000 0.0000 1.0000");

    // The names of the default format are written in this fixed order, separated by commas.
    EXPECT_EQ(ReadString(TMeshDef().ToJSON(), "VertexFormat"), "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent");
    TMeshDef mesh;
    TJSONValue object = mesh.ToJSON();
    // Names are read in any order, and an unknown name such as "Bogus" is skipped instead of
    // refused.
    Set(object, "VertexFormat", S("Normal,Vertex,Bogus"));
    mesh.FromJSON(nullptr, object);
    EXPECT_EQ(mesh.GetVertexFormat(), TVertexFormats({TVertexFormat::Vertex, TVertexFormat::Normal}));

    // Integral keys stored as doubles round to the nearest integer, ties to even.
    const struct {
        double Stored;
        TFaceOrientation Read;
    } orientations[] = {{1.0, TFaceOrientation::BackFace},
                        {0.5, TFaceOrientation::FrontFace},
                        {1.5, TFaceOrientation::TwoFace},
                        {2.4, TFaceOrientation::TwoFace}};
    for (const auto& c : orientations) {
        Set(object, "FaceOrientation", D(c.Stored));
        mesh.FromJSON(nullptr, object);
        EXPECT_EQ(mesh.GetFaceOrientation(), c.Read) << c.Stored;
    }

    // Without vertices no index data is read, however wrong it is.
    Set(object, "VertexCount", I(0));
    Set(object, "IndexCount", I(3));
    Set(object, "Indices", Arr(I(7), I(8), I(9)));
    mesh.FromJSON(nullptr, object);
    // The three bad indices are never checked, so no error is raised and the index buffer stays
    // empty.
    EXPECT_EQ(mesh.GetIndexSource()->GetLength(), 0);

    // A missing instance scale is the instance's own default, not zero.
    TMeshInstanceDef instance;
    instance.FromJSON(nullptr, Obj("Id", S("i"), "Position", S("1 2 3")));
    // Neither scale nor rotation is in the object, so both keep the values a new instance starts
    // with.
    EXPECT_EQ(instance.FScale, TPoint3D(1, 1, 1));
    EXPECT_EQ(instance.FRotationAngle, TPoint3D(0, 0, 0));
}

TEST(ModelDefJSON, PercentEncodingKeepsOnlyUnreservedCharacters) {
    // Letters, digits and the four marks - _ . ~ pass through unchanged.
    EXPECT_EQ(PercentEncode("a-Z_0.9~"), "a-Z_0.9~");
    // Each other byte becomes % and two upper-case hex digits, the byte 0xFF included.
    EXPECT_EQ(PercentEncode("C:\\x y/%+\xFF"), "C%3A%5Cx%20y%2F%25%2B%FF");
    // Lower-case hex digits are accepted on decoding.
    EXPECT_EQ(PercentDecode("C%3a%5Cx%20y%2F%25%2B%FF"), "C:\\x y/%+\xFF");
    // A lone %, a short %4 and a non-hex %zz are left as written, and + is not turned into a
    // space.
    EXPECT_EQ(PercentDecode("100% %4 %zz+"), "100% %4 %zz+");
}

TEST(ModelDefJSON, PropertiesKeepTheirKinds) {
    TTransformDef def;
    // Five entries: a padded name, an entry with no name, a whole double, a fraction and an array
    // value.
    def.FromJSON(nullptr, Obj("Properties",
                              Arr(Obj("Name", S("  Padded "), "Value", I(3)), Obj("Value", I(4)),
                                  Obj("Name", S("Stored"), "Value", D(7.0)), Obj("Name", S("Half"), "Value", D(0.5)),
                                  Obj("Name", S("List"), "Value", Arr(I(1), S("a\"b"))))));
    const TProperties& properties = def.GetProperties();
    // Five entries give four properties: the one without "Name" is dropped, and "  Padded " is
    // stored trimmed as "Padded".
    ASSERT_EQ(properties.size(), 4u);
    EXPECT_EQ(std::get<int64_t>(properties.at("Padded")), 3);
    // BSON stores every number as a double: an integral one reads back as the integer the settings expect.
    EXPECT_EQ(std::get<int64_t>(properties.at("Stored")), 7);
    EXPECT_EQ(std::get<double>(properties.at("Half")), 0.5);
    // An array value is stored as compact JSON text, with its inner quote escaped.
    EXPECT_EQ(std::get<std::string>(properties.at("List")), "[1,\"a\\\"b\"]");

    // Each message names the record type and ends with the property name, "P".
    const struct {
        const char* Name;
        TJSONValue Value;
        const char* Error;
    } errors[] = {
        {"no value", Obj("RecordType", S("TPoint3D")),
         "Missing value in RecordType \"TPoint3D\" in JSONToRttiValue of P"},
        {"not an array", Obj("RecordType", S("TPoint3D"), "Value", S("1 2 3")),
         "Unexpected value type in RecordType \"TPoint3D\" found in JSONToRttiValue of P"},
        {"too few numbers", Obj("RecordType", S("TMatrix"), "Value", Numbers({1, 2})),
         "Unexpected value type in RecordType \"TMatrix\" found in JSONToRttiValue of P"},
        {"not numbers", Obj("RecordType", S("TPointF"), "Value", Arr(S("1"), S("2"))),
         "Unexpected value type in RecordType \"TPointF\" found in JSONToRttiValue of P"},
        {"channel past 255", Obj("RecordType", S("TAlphaColor"), "Value", Numbers({0, 0, 256, 0})),
         "Unexpected value type in RecordType \"TAlphaColor\" found in JSONToRttiValue of P"},
        {"field of a record kind", Obj("RecordType", S("TUBOUniformDef"), "Name", Arr()),
         "Unexpected value type in RecordType \"TUBOUniformDef\" found in JSONToRttiValue of P"},
    };
    for (const auto& c : errors) {
        TTransformDef target;
        // "Kept" is set before the read, so that the check after it can tell whether a failed read
        // cleared the settings.
        target.GetProperties()["Kept"] = true;
        EXPECT_EQ(ErrorOf([&] {
                      // Clone gives each read a fresh copy of the case's value, since the case
                      // table is const.
                      target.FromJSON(nullptr, Obj("Properties", Arr(Obj("Name", S("P"), "Value", c.Value.Clone()))));
                  }),
                  c.Error)
            << c.Name;
        EXPECT_EQ(target.GetProperties().count("Kept"), 1u) << c.Name << ": a failed read keeps the settings";
    }
}

TEST(ModelDefJSON, DuplicateKeysTakeTheirDocumentedPair) {
    TJSONValue document = TModelDef().ToJSON();
    // Set replaces the first "Id" pair, the record id.
    Set(document, "Id", S("M"));
    // The child has two "Type" pairs: the first makes it a mesh, and the second, naming a light,
    // does not change its class.
    Set(document, "Children",
        Arr(Obj("Type", S("Quillon.DefTypes.TMeshDef"), "Id", S("Box"), "Type", S("Quillon.DefTypes.TLightDef"))));
    // A second "Type" in a behaviour names a behaviour class; TMaterialBehaviourDef is accepted,
    // and only one behaviour results.
    Set(document, "Behaviours",
        Arr(Obj("Type", S("Quillon.DefTypes.TBehaviourDef"), "Id", S("B"), "Type", S("TMaterialBehaviourDef"))));
    // For "Owner", the later pair decides: L1 gets "Box" after a null, and L2 loses "Box" to an
    // empty string, which means no owner.
    Set(document, "Lights",
        Arr(Obj("Type", S("Quillon.DefTypes.TLightDef"), "Id", S("L1"), "Owner", TJSONValue::Null(), "Owner", S("Box")),
            Obj("Type", S("Quillon.DefTypes.TLightDef"), "Id", S("L2"), "Owner", S("Box"), "Owner", S(""))));
    // A camera's second "Type" is its projection. C2 has two and the last, Orthographic, wins; C3
    // has none and stays Perspective.
    Set(document, "Cameras",
        Arr(Obj("Type", S("Quillon.DefTypes.TCameraDef"), "Id", S("C1"), "Type", S("Orthographic")),
            Obj("Type", S("Quillon.DefTypes.TCameraDef"), "Id", S("C2"), "Type", S("Perspective"), "Type",
                S("Orthographic")),
            Obj("Type", S("Quillon.DefTypes.TCameraDef"), "Id", S("C3"))));
    // After the first "Id" and "Type", duplicates of those keys become tags; the null and the
    // empty array are not kept as tags.
    Set(document, "MetaData",
        Obj("Type", S("Quillon.DefTypes.TModelMetaDef"), "Id", S("Meta"), "Id", S("tag"), "Type", S("also a tag"),
            "Count", I(2), "Nothing", TJSONValue::Null(), "List", Arr()));

    const auto model = Read(document);
    EXPECT_EQ(dynamic_cast<TLightDef*>(model->FindChildById("Box")), nullptr);
    EXPECT_NE(dynamic_cast<TMeshDef*>(model->FindChildById("Box")), nullptr);
    EXPECT_EQ(model->GetBehaviours().size(), 1u);
    EXPECT_EQ(model->GetLights()[0]->GetOwner(), model->FindChildById("Box"));
    EXPECT_EQ(model->GetLights()[1]->GetOwner(), nullptr) << "an empty second owner means none";
    EXPECT_EQ(model->GetCameras()[0]->FProjection, TCameraProjection::Orthographic);
    EXPECT_EQ(model->GetCameras()[1]->FProjection, TCameraProjection::Orthographic);
    EXPECT_EQ(model->GetCameras()[2]->FProjection, TCameraProjection::Perspective);
    const TModelMetaDef* meta = model->GetMetaData();
    EXPECT_EQ(meta->GetId(), "Meta");
    const std::vector<std::pair<std::string, TModelMetaValue>> tags = {
        {"Id", std::string("tag")}, {"Type", std::string("also a tag")}, {"Count", int64_t{2}}};
    EXPECT_EQ(meta->GetTags(), tags);
}

namespace {

// The object of a mesh of three vertices in the standard format and one triangle, to be damaged by the cases.
TJSONValue TriangleObject() {
    // A valid three-vertex mesh; each case below damages one part of its object.
    TMeshDef mesh;
    mesh.SetId("Tri");
    FillTriangle(mesh, StandardVertexFormat);
    // One map entry, key 5 naming vertices 0 and 2, so map checks have a valid entry to replace.
    mesh.AddVertexIndexMap({{5, {0, 2}}}, 0);
    return mesh.ToJSON();
}

}  // namespace

// Worked numbers: 3 × 2147483647 = 6442450941 position numbers for a count of INT32_MAX, against 9
// present. 4294967296 is 2^32, one past 4294967295, the largest 32-bit value.
TEST(ModelDefJSON, HostileMeshDataIsRefusedWithoutAllocatingForIt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* Name;
        std::function<void(TJSONValue&)> Damage;
        const char* Error;
    } cases[] = {
        {"a count of 2^31 - 1 with three vertices", [](TJSONValue& O) { Set(O, "VertexCount", I(INT32_MAX)); },
         "invalid data in \"Positions\" - 9 numbers found, 6442450941 expected by \"VertexCount\""},
        {"a count past 32 bits", [](TJSONValue& O) { Set(O, "VertexCount", D(4294967296.0)); },
         "invalid number in \"VertexCount\" - an integer from 0 to 2147483647 expected"},
        {"a negative count", [](TJSONValue& O) { Set(O, "VertexCount", I(-1)); },
         "invalid number in \"VertexCount\" - an integer from 0 to 2147483647 expected"},
        {"a count that is not a number", [nan](TJSONValue& O) { Set(O, "VertexCount", D(nan)); },
         "invalid number in \"VertexCount\" - an integer from 0 to 2147483647 expected"},
        {"an infinite index count", [inf](TJSONValue& O) { Set(O, "IndexCount", D(inf)); },
         "invalid number in \"IndexCount\" - an integer from 0 to 2147483647 expected"},
        {"an index format past UInt32", [](TJSONValue& O) { Set(O, "IndexFormat", I(2)); },
         "invalid number in \"IndexFormat\" - an integer from 0 to 1 expected"},
        {"more positions than vertices", [](TJSONValue& O) { Get(Get(O, "Vertices"), "Positions").Append(D(1)); },
         "invalid data in \"Positions\" - 10 numbers found, 9 expected by \"VertexCount\""},
        {"fewer normals than vertices", [](TJSONValue& O) { Get(Get(O, "Vertices"), "Normals").Items().pop_back(); },
         "invalid data in \"Normals\" - 8 numbers found, 9 expected by \"VertexCount\""},
        {"a colour array of a colour in the format",
         [](TJSONValue& O) {
             // Colour channel 1 holds one packed integer per vertex, so two numbers for three
             // vertices fall short.
             Set(O, "VertexFormat", S("Vertex,Color1"));
             Set(Get(O, "Vertices"), "Color1", Arr(I(1), I(2)));
         },
         "invalid data in \"Color1\" - 2 numbers found, 3 expected by \"VertexCount\""},
        {"a packed colour past 32 bits",
         [](TJSONValue& O) {
             Set(O, "VertexFormat", S("Vertex,Color1"));
             // The third colour is 2^32, one past the largest packed colour.
             Set(Get(O, "Vertices"), "Color1", Arr(I(1), I(2), D(4294967296.0)));
         },
         "invalid number in \"Color1\" - an integer from 0 to 4294967295 expected"},
        {"a position that is not a number",
         [](TJSONValue& O) { Get(Get(O, "Vertices"), "Positions").Items()[4] = S("1"); },
         "invalid data in \"Positions\" - numbers expected"},
        {"no array backs the count",
         [](TJSONValue& O) {
             // ColorF0 has no array among the written vertex arrays, so once Positions is a string
             // no array of the format is left to hold the vertices.
             Set(O, "VertexFormat", S("Vertex,ColorF0"));
             Set(Get(O, "Vertices"), "Positions", S("not an array"));
         },
         "invalid data in \"Vertices\" - no array of the vertex format holds the 3 vertices of \"VertexCount\""},
        {"vertices that are not an object", [](TJSONValue& O) { Set(O, "Vertices", Arr()); },
         "invalid json data type for \"Vertices\""},
        {"a byte string one byte short",
         [](TJSONValue& O) {
             // In binary form the vertices are one string of byte values. The format holds
             // positions only, so three vertices of three 4-byte floats need 36 bytes.
             Set(O, "VertexFormat", S("Vertex"));
             Set(O, "VerticesDataType", S("Binary"));
             Set(O, "Vertices", S("0 0 128 63  0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"));
         },
         "invalid data in \"Vertices\" - 35 bytes found, 36 expected by \"VertexCount\""},
        {"a byte past 255",
         [](TJSONValue& O) {
             // 36 values this time, but one of them is outside a byte.
             Set(O, "VertexFormat", S("Vertex"));
             Set(O, "VerticesDataType", S("Binary"));
             Set(O, "Vertices", S("0 0 128 256 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"));
         },
         "invalid data in \"Vertices\" - byte values from 0 to 255 expected, \"256\" found"},
        {"indices that are not an array", [](TJSONValue& O) { Set(O, "Indices", S("0 1 2")); },
         "invalid json data type for \"Indices\""},
        {"more indices counted than present", [](TJSONValue& O) { Set(O, "IndexCount", I(1000000000)); },
         "invalid data in \"Indices\" - 3 indices found, 1000000000 expected by \"IndexCount\""},
        {"an index naming no vertex", [](TJSONValue& O) { Set(O, "Indices", Arr(I(0), I(1), I(3))); },
         "invalid index in \"Indices\" - 3 names no vertex of 3"},
        {"a 16-bit index past 65535",
         [](TJSONValue& O) {
             // IndexFormat 0 is UInt16, as the error text shows, and 65536 is 2^16, one past its
             // largest value.
             Set(O, "IndexFormat", I(0));
             Set(O, "Indices", Arr(I(0), I(1), I(65536)));
         },
         "invalid index in \"Indices\" - 65536 does not fit \"IndexFormat\" UInt16"},
        {"a negative index", [](TJSONValue& O) { Set(O, "Indices", Arr(I(0), I(1), I(-1))); },
         "invalid number in \"Indices\" - an integer from 0 to 4294967295 expected"},
        {"index bytes naming no vertex",
         [](TJSONValue& O) {
             Set(O, "IndicesDataType", S("Binary"));
             Set(O, "Indices", S("0 0 0 0 1 0 0 0 9 0 0 0"));
         },
         "invalid index in \"Indices\" - 9 names no vertex of 3"},
        {"a map key that is no ordinal", [](TJSONValue& O) { Set(O, "VertexIndexMap", Obj("1e3", Arr(I(0)))); },
         "unexpected value in VertexIndexMap - ordinal values expected, but \"1e3\" found"},
        {"a negative map key", [](TJSONValue& O) { Set(O, "VertexIndexMap", Obj("-1", Arr(I(0)))); },
         "unexpected value in VertexIndexMap - ordinal values expected, but \"-1\" found"},
        {"a map entry naming no vertex", [](TJSONValue& O) { Set(O, "VertexIndexMap", Obj("0", Arr(I(0), I(3)))); },
         "invalid index in \"VertexIndexMap\" - 3 names no vertex of 3"},
        {"a map entry that is not an array", [](TJSONValue& O) { Set(O, "VertexIndexMap", Obj("0", I(1))); },
         "unexpected value in VertexIndexMap - an array of vertex indices expected for \"0\""},
        {"a matrix of 17 numbers", [](TJSONValue& O) { Set(O, "Transform", S("1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 5")); },
         "too many numbers in \"Transform\" - at most 16 expected"},
        {"an instance position of four numbers",
         [](TJSONValue& O) { Set(O, "Instances", Arr(Obj("Position", S("1 2 3 4")))); },
         "too many numbers in \"Position\" - at most 3 expected"},
    };
    // Each case starts from a fresh object, so no damage carries over to the next case.
    for (const auto& c : cases) {
        TJSONValue object = TriangleObject();
        c.Damage(object);
        // A buffer sized from a count alone would fail to allocate (bad_alloc, or the sanitizer's abort) instead.
        TMeshDef mesh;
        EXPECT_EQ(ErrorOf([&] { mesh.FromJSON(nullptr, object); }), c.Error) << c.Name;
    }

    // Arrays of elements the format lacks are not the mesh's data, whatever their length.
    TJSONValue object = TriangleObject();
    // Texture channel 2 and colour channel 3 are not in the standard format, so neither their
    // wrong length nor the text item is checked.
    Set(Get(object, "Vertices"), "TexCoord2", Numbers({1, 2, 3}));
    Set(Get(object, "Vertices"), "Color3", Arr(S("x")));
    TMeshDef mesh;
    mesh.FromJSON(nullptr, object);
    EXPECT_EQ(mesh.GetVertexSource()->GetLength(), 3);
    // The indices are read as written even though the unused arrays were damaged.
    EXPECT_EQ(mesh.GetIndexSource()->ToVector(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(ModelDefJSON, VertexGroupIndicesNameTheirParentsVertices) {
    // The group has no vertices of its own and comes before its parent's vertices in the document.
    const auto documentWith = [](std::vector<int64_t> AGroupIndices, const char* AParentType,
                                 const char* AListKey = "Children") {
        // The group is built from a default vertex group: 32-bit indices, a count matching the
        // list, and map key 4 naming the last index.
        TJSONValue group = TVertexGroupDef().ToJSON();
        Set(group, "Id", S("Group"));
        Set(group, "IndexFormat", I(1));
        Set(group, "IndexCount", I(static_cast<int64_t>(AGroupIndices.size())));
        TJSONValue indices = TJSONValue::Array();
        for (const int64_t index : AGroupIndices) indices.Append(I(index));
        Set(group, "Indices", std::move(indices));
        Set(group, "VertexIndexMap", Obj("4", Arr(I(AGroupIndices.back()))));
        // The parent is the valid triangle mesh or a plain transform, which has no vertices for
        // the group to index.
        TJSONValue parent = std::string(AParentType) == "mesh" ? TriangleObject() : TTransformDef().ToJSON();
        // The group goes under AListKey, either "Children" or the legacy "Meshes".
        Set(parent, AListKey, Arr(std::move(group)));
        TJSONValue document = TModelDef().ToJSON();
        Set(document, "Children", Arr(std::move(parent)));
        return document;
    };
    const auto model = Read(documentWith({2, 1, 0}, "mesh"));
    auto* group = dynamic_cast<TVertexGroupDef*>(model->FindChildById("Group"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetIndexSource()->ToVector(), (std::vector<uint32_t>{2, 1, 0}));
    // The map entry holds the last index, 0 here, so key 4 reads back as {0}.
    EXPECT_EQ(group->GetVertexIndexMap()->at(4), std::vector<uint32_t>{0});
    // The legacy "Meshes" array holds further children, read by the same rule.
    const auto legacy = Read(documentWith({1, 2, 0}, "mesh", "Meshes"));
    auto* legacyGroup = dynamic_cast<TVertexGroupDef*>(legacy->FindChildById("Group"));
    ASSERT_NE(legacyGroup, nullptr);
    EXPECT_TRUE(dynamic_cast<TMeshDef*>(legacy->GetChild(0))->GetRenderByVertexGroups());

    // Index 3 is past the parent's three vertices under either list key.
    for (const char* list : {"Children", "Meshes"})
        EXPECT_EQ(ErrorOf([&] {
                      Read(documentWith({2, 1, 3}, "mesh", list));
                  }),
                  "invalid index in \"Indices\" - 3 names no vertex of 3")
            << list;
    // A transform parent has no vertices, so even index 0 names no vertex of 0.
    EXPECT_EQ(ErrorOf([&] {
                  Read(documentWith({0, 0, 0}, "transform"));
              }),
              "invalid index in \"Indices\" - 0 names no vertex of 0");
}

TEST(ModelDefJSON, ModelReadingFaultsNameTheirCause) {
    const auto model = EveryKindModel();
    const TJSONValue written = model->ToJSON();
    // Returns the first entry of the named list in place, so a case can damage it directly.
    const auto list = [](TJSONValue& ADocument, const char* AKey) -> TJSONValue& {
        return Get(ADocument, AKey).Items()[0];
    };
    const struct {
        const char* Name;
        std::function<void(TJSONValue&)> Damage;
        const char* Error;
    } cases[] = {
        {"a behaviour of another class",
         [&](TJSONValue& D) { list(D, "Behaviours").Add("Type", S("TSoundBehaviourDef")); },
         "reading model data failed - unsupported behaviour class \"TSoundBehaviourDef\" found"},
        {"a controller without mesh", [&](TJSONValue& D) { Set(list(D, "Controllers"), "Target", S("")); },
         "failed to load controller Skinning - mesh id not set"},
        {"a controller of a mesh not there", [&](TJSONValue& D) { Set(list(D, "Controllers"), "Target", S("Ghost")); },
         "failed to load controller Skinning - mesh Ghost not found"},
        {"a skin joint not there",
         [&](TJSONValue& D) {
             Set(Get(Get(list(D, "Controllers"), "Skin"), "LinkedJoints").Items()[0], "Joint", S("Elbow"));
         },
         "joint Elbow not found in model"},
        {"a skin joint that is no id",
         [&](TJSONValue& D) {
             // An integer where the joint id should be is a type error, not a lookup that fails.
             Set(Get(Get(list(D, "Controllers"), "Skin"), "LinkedJoints").Items()[0], "Joint", I(1));
         },
         "invalid json value for \"Joint\""},
        {"a skeleton joint not there",
         [&](TJSONValue& D) { Get(Get(list(D, "Controllers"), "Skin"), "Skeletons").Append(S("Toe")); },
         "skeleton joint Toe not found in model"},
        {"a linked joint that is no object",
         [&](TJSONValue& D) { Get(Get(list(D, "Controllers"), "Skin"), "LinkedJoints").Append(S("Hip")); },
         "invalid json value"},
        {"a stage of a joint not there",
         [&](TJSONValue& D) { Set(Get(list(D, "Animations"), "Stages").Items()[0], "Reference", S("Ankle")); },
         "failed to load animation stage KneeStage - referenced joint or transform #Ankle not found"},
        {"an interpolator of another class",
         [&](TJSONValue& D) {
             // A colour interpolator is refused while reading the stage that holds it.
             Get(Get(list(D, "Animations"), "Stages").Items()[0], "Interpolators")
                 .Append(Obj("Type", S("Quillon.DefTypes.TColorInterpolatorDef")));
         },
         "failed to load animation stage KneeStage - invalid interpolator type found: "
         "Quillon.DefTypes.TColorInterpolatorDef"},
    };
    for (const auto& c : cases) {
        // Each case damages its own clone, so written stays valid for the next case.
        TJSONValue document = written.Clone();
        c.Damage(document);
        EXPECT_EQ(ErrorOf([&] { Read(document); }), c.Error) << c.Name;
    }
    TJSONValue document = written.Clone();
    // With the target empty, the "Mesh" pair supplies the mesh id instead.
    Set(list(document, "Controllers"), "Target", S(""));
    Set(list(document, "Controllers"), "Mesh", S("Body"));
    EXPECT_EQ(Read(document)->GetControllers()[0]->FTargetId, "Body") << "\"Mesh\" stands in for an empty target";
    // A skin read with no model given fails, since it has no model in which to find the joints it
    // links.
    EXPECT_EQ(ErrorOf([] { TSkinDef().FromJSON(nullptr, TSkinDef().ToJSON()); }),
              "model not assigned in controller-mesh");
}

TEST(ModelDefJSON, ReferencesStillUnresolvedAreLoggedOnceEach) {
    TJSONValue document = EveryKindModel()->ToJSON();
    // Both "Owner" pairs of the light are changed, so neither the null nor the id names anything.
    for (TJSONPair& pair : Get(document, "Lights").Items()[0].Pairs())
        if (pair.Key == "Owner") pair.Value = S("Nowhere");
    // "Skinning" resolves but "Lost" does not, and the armature is still logged only once.
    Set(Get(document, "Armatures").Items()[0], "Controllers", Arr(S("Skinning"), S("Lost")));
    // The pivot is the model's first child, and the mesh is the pivot's first child.
    TJSONValue& body = Get(Get(document, "Children").Items()[0], "Children").Items()[0];
    Set(body, "Material", S("Missing"));

    // The capture must exist before the read to collect the warnings it logs.
    TLogCapture log;
    const auto model = Read(document);
    // One warning per record with an unresolved id, in the order shown: material reference, light,
    // armature.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "<WARNING> reading model data - unresolved reference in TMaterialRefDef \"Missing\"",
                               "<WARNING> reading model data - unresolved reference in TLightDef \"Sun\"",
                               "<WARNING> reading model data - unresolved reference in TArmatureDef \"Rig\"",
                           }));
    // The ids are kept, so that writing the model back loses nothing.
    EXPECT_EQ(model->GetLights()[0]->GetOwnerRef(), "Nowhere");
    EXPECT_EQ(ReadString(model->FindChildById("Body")->ToJSON(), "Material"), "Missing");
    EXPECT_EQ(model->GetArmatures()[0]->GetControllerIds(), (std::vector<std::string>{"Skinning", "Lost"}));
}

TEST(ModelDefJSON, AnOwnerLoopIsRefusedRatherThanFollowed) {
    TJSONValue document = TModelDef().ToJSON();
    Set(document, "Lights",
        Arr(Obj("Type", S("Quillon.DefTypes.TLightDef"), "Id", S("A"), "Owner", S("B")),
            Obj("Type", S("Quillon.DefTypes.TLightDef"), "Id", S("B"), "Owner", S("A"))));
    TLogCapture log;
    const auto model = Read(document);
    // B finds A at once; A, resolved last, would close the loop.
    EXPECT_EQ(model->GetLights()[1]->GetOwner(), model->GetLights()[0].get());
    EXPECT_EQ(model->GetLights()[0]->GetOwner(), nullptr);
    EXPECT_TRUE(log.Contains("unresolved reference in TLightDef \"A\""));
    // Owners followed from B stop at A, which has none, so the absolute transform is computed and,
    // with default transforms, its m11 is 1.
    EXPECT_EQ(model->GetLights()[1]->GetAbsoluteTransformation().m11, 1);
}
