// Model file form of the model root and the records only a model holds: lights, cameras, segments, metadata.
#include <algorithm>
#include <cctype>
#include <utility>

#include "framework/log.h"
#include "lib/formats/def_json.h"
#include "lib/formats/model_def.h"

namespace {

// This adds no escaping. It only frames the class name in the behaviour error message.
std::string Quoted(std::string_view AText) {
    return "\"" + std::string(AText) + "\"";
}

// This compares ASCII case-insensitively, so "orthographic" equals "Orthographic". The unsigned
// char cast keeps std::tolower away from negative values.
bool SameText(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return std::tolower(static_cast<unsigned char>(X)) == std::tolower(static_cast<unsigned char>(Y));
           });
}

// The prefix is removed only when it is present: "Quillon.DefTypes.TBehaviourDef" becomes
// "TBehaviourDef", and "TBehaviourDef" stays as it is.
std::string_view Unqualified(std::string_view ATypeName) {
    constexpr std::string_view Prefix = "Quillon.DefTypes.";
    if (ATypeName.substr(0, Prefix.size()) == Prefix) ATypeName.remove_prefix(Prefix.size());
    return ATypeName;
}

// The owner's id as the second "Owner" holds it: "" for none.
std::string OwnerText(const TCustomDef* AOwner, const std::string& AOwnerId) {
    // A live owner pointer takes priority over the stored id.
    return AOwner != nullptr ? AOwner->GetId() : AOwnerId;
}

// Each object item of AObject[AKey].
template <typename F>
void ForEachObject(const TJSONValue& AObject, std::string_view AKey, F&& AVisit) {
    // A missing array visits nothing, and items that are not objects are skipped without an error.
    if (const TJSONValue* array = FindArray(AObject, AKey))
        for (const TJSONValue& item : array->Items())
            if (item.IsObject()) AVisit(item);
}

template <typename T>
void AddList(TJSONValue& AObject, const char* AKey, const std::vector<std::unique_ptr<T>>& AList) {
    // The key is added even for an empty list. Callers decide whether the list exists through the
    // FHas flags.
    TJSONValue& array = AObject.Add(AKey, TJSONValue::Array());
    array.Items().reserve(AList.size());
    for (const auto& def : AList) array.Append(def->ToJSON());
}

// The index is FLightType: 0 is directional, 1 point, 2 spot.
constexpr const char* LightTypeNames[] = {"Directional", "Point", "Spot"};

}  // namespace

// RFC 3986: unreserved characters stay, every other byte becomes %XX.
std::string PercentEncode(std::string_view AText) {
    // Each other byte becomes two hex digits, high nibble first. For example, "a b.png" encodes as
    // "a%20b.png", and a two-byte UTF-8 character gives two %XX groups.
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(AText.size());
    for (const char C : AText) {
        const unsigned char byte = static_cast<unsigned char>(C);
        if (std::isalnum(byte) || C == '-' || C == '.' || C == '_' || C == '~') {
            result += C;
        } else {
            result += '%';
            result += Hex[byte >> 4];
            result += Hex[byte & 15];
        }
    }
    return result;
}

// %XX sequences become their byte; a "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view AText) {
    // This returns -1 for any character that is not a hex digit. It accepts both cases, so "%2f"
    // and "%2F" decode alike.
    const auto digit = [](char C) -> int {
        if (C >= '0' && C <= '9') return C - '0';
        if (C >= 'a' && C <= 'f') return C - 'a' + 10;
        if (C >= 'A' && C <= 'F') return C - 'A' + 10;
        return -1;
    };
    std::string result;
    result.reserve(AText.size());
    for (size_t i = 0; i < AText.size(); ++i) {
        // The check i + 2 < size needs two characters after the "%". So "%41" decodes to "A",
        // while "%4" at the end, or "%zz", is copied unchanged.
        if (AText[i] == '%' && i + 2 < AText.size() && digit(AText[i + 1]) >= 0 && digit(AText[i + 2]) >= 0) {
            result += static_cast<char>(digit(AText[i + 1]) * 16 + digit(AText[i + 2]));
            // Together with the loop's ++i, this skips the "%" and both digits.
            i += 2;
        } else {
            result += AText[i];
        }
    }
    return result;
}

// ---- TLightDef ----

TJSONValue TLightDef::ToJSON() const {
    TJSONValue object = TTransformDef::ToJSON();
    // Add appends, so this "Owner" follows any the transform keys wrote, and OwnerIdFromJSON reads
    // it with FindLast.
    object.Add("Owner", TJSONValue::String(OwnerText(FOwner, FOwnerId)));
    // An out-of-range type is written as "Point": FLightType 5 writes "Point", so it reads back as
    // 1.
    const int type = FLightType >= 0 && FLightType <= 2 ? FLightType : 1;
    object.Add("LightType", TJSONValue::String(LightTypeNames[type]));
    object.Add("Direction", TJSONValue::String(PointToText(FDirection)));
    object.Add("Diffuse", TJSONValue::String(ColorToText(FDiffuse)));
    object.Add("Ambient", TJSONValue::String(ColorToText(FAmbient)));
    object.Add("Specular", TJSONValue::String(ColorToText(FSpecular)));
    const std::pair<const char*, float> numbers[] = {
        {"Intensity", FIntensity},
        {"ConstantAttenuation", FConstantAttenuation},
        {"LinearAttenuation", FLinearAttenuation},
        {"QuadraticAttenuation", FQuadraticAttenuation},
        {"ScatteringIntensity", FScattering.X},
        {"ScatteringExposure", FScattering.Y},
        {"ScatteringDecay", FScattering.Z},
        {"ScatteringDensity", FScattering.W},
        {"SpotCutOff", FSpotCutOff},
        {"SpotExponent", FSpotExponent},
    };
    // All ten numbers are written as single-precision values, in the fixed order of the table
    // above.
    for (const auto& [key, value] : numbers) object.Add(key, TJSONValue::Single(value));
    return object;
}

std::string TLightDef::OwnerIdFromJSON(const TJSONValue& AObject) const {
    // A non-string or missing last "Owner" gives "", meaning no owner.
    const TJSONValue* owner = AObject.FindLast("Owner");
    return owner != nullptr && owner->IsString() ? owner->AsString() : std::string();
}

void TLightDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TTransformDef::FromJSON(AModel, AObject);
    // The match is exact and case-sensitive. Unknown text such as "Area" becomes 1 (point), and a
    // missing or non-string key keeps the current type.
    if (const TJSONValue* type = AObject.Find("LightType"); type != nullptr && type->IsString()) {
        FLightType = 1;
        for (int i = 0; i < 3; ++i)
            if (type->AsString() == LightTypeNames[i]) FLightType = i;
    }
    // Each reader gets the field's current value as its fallback, in the same key order ToJSON
    // writes.
    ReadPoint(AObject, "Direction", FDirection);
    ReadColor(AObject, "Diffuse", FDiffuse);
    ReadColor(AObject, "Ambient", FAmbient);
    ReadColor(AObject, "Specular", FSpecular);
    FIntensity = ReadFloat(AObject, "Intensity", FIntensity);
    FConstantAttenuation = ReadFloat(AObject, "ConstantAttenuation", FConstantAttenuation);
    FLinearAttenuation = ReadFloat(AObject, "LinearAttenuation", FLinearAttenuation);
    FQuadraticAttenuation = ReadFloat(AObject, "QuadraticAttenuation", FQuadraticAttenuation);
    FScattering.X = ReadFloat(AObject, "ScatteringIntensity", FScattering.X);
    FScattering.Y = ReadFloat(AObject, "ScatteringExposure", FScattering.Y);
    FScattering.Z = ReadFloat(AObject, "ScatteringDecay", FScattering.Z);
    FScattering.W = ReadFloat(AObject, "ScatteringDensity", FScattering.W);
    FSpotCutOff = ReadFloat(AObject, "SpotCutOff", FSpotCutOff);
    FSpotExponent = ReadFloat(AObject, "SpotExponent", FSpotExponent);
}

// ---- TCameraDef ----

TJSONValue TCameraDef::ToJSON() const {
    TJSONValue object = TTransformDef::ToJSON();
    object.Add("Owner", TJSONValue::String(OwnerText(FOwner, FOwnerId)));
    // This is the second "Type" key; the first, from the transform keys, names the class.
    object.Add("Type",
               TJSONValue::String(FProjection == TCameraProjection::Orthographic ? "Orthographic" : "Perspective"));
    object.Add("Target", TJSONValue::String(FTargetId));
    object.Add("FOV", TJSONValue::Single(FFieldOfView));
    object.Add("AspectRatio", TJSONValue::Single(FAspectRatio));
    object.Add("NearPlane", TJSONValue::Single(FNearPlane));
    object.Add("FarPlane", TJSONValue::Single(FFarPlane));
    return object;
}

std::string TCameraDef::OwnerIdFromJSON(const TJSONValue& AObject) const {
    const TJSONValue* owner = AObject.FindLast("Owner");
    return owner != nullptr && owner->IsString() ? owner->AsString() : std::string();
}

void TCameraDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TTransformDef::FromJSON(AModel, AObject);
    // The first "Type" is the class; the projection is the second.
    const TJSONValue* projection = AObject.FindLast("Type");
    // Unlike the light type, anything other than a case-insensitive "Orthographic", including a
    // missing key, resets the projection to Perspective.
    FProjection = projection != nullptr && projection->IsString() && SameText(projection->AsString(), "Orthographic")
                      ? TCameraProjection::Orthographic
                      : TCameraProjection::Perspective;
    FTargetId = ReadString(AObject, "Target", FTargetId);
    FFieldOfView = ReadFloat(AObject, "FOV", FFieldOfView);
    FAspectRatio = ReadFloat(AObject, "AspectRatio", FAspectRatio);
    FNearPlane = ReadFloat(AObject, "NearPlane", FNearPlane);
    FFarPlane = ReadFloat(AObject, "FarPlane", FFarPlane);
}

// ---- TSegmentDef ----

TJSONValue TSegmentDef::ToJSON() const {
    TJSONValue object = TTransformDef::ToJSON();
    object.Add("Reference", TJSONValue::String(FReference));
    return object;
}

void TSegmentDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TTransformDef::FromJSON(AModel, AObject);
    FReference = ReadString(AObject, "Reference", FReference);
}

// ---- TModelMetaDef ----

TJSONValue TModelMetaDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    // Tags are written in FTags order. A string is the only variant alternative left, so the final
    // branch can call std::get without a check.
    for (const auto& [name, value] : FTags) {
        if (const bool* b = std::get_if<bool>(&value))
            object.Add(name, TJSONValue::Boolean(*b));
        else if (const int64_t* i = std::get_if<int64_t>(&value))
            object.Add(name, TJSONValue::Integer(*i));
        else if (const double* d = std::get_if<double>(&value))
            object.Add(name, TJSONValue::Number(*d));
        else
            object.Add(name, TJSONValue::String(std::get<std::string>(value)));
    }
    return object;
}

void TModelMetaDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    // Only the first "Type" and first "Id" belong to the definition itself. Later pairs with those
    // names become tags.
    bool typeSeen = false;
    bool idSeen = false;
    for (const TJSONPair& pair : AObject.Pairs()) {
        if (pair.Key == "Type" && !typeSeen) {
            typeSeen = true;
            continue;
        }
        if (pair.Key == "Id" && !idSeen) {
            idSeen = true;
            continue;
        }
        const TJSONValue& value = pair.Value;
        // Duplicate keys go through SetTag, so two "Color" pairs leave one tag with the last
        // value, placed where the first one was.
        if (value.IsBoolean()) {
            SetTag(pair.Key, value.AsBoolean());
        } else if (value.IsString()) {
            SetTag(pair.Key, value.AsString());
        } else if (value.IsNumber()) {
            // A number becomes an int64_t tag or a double tag, whichever NumberToScalar yields, so
            // integers keep their exact value.
            const TPropertyScalar number = NumberToScalar(value);
            if (const int64_t* i = std::get_if<int64_t>(&number))
                SetTag(pair.Key, *i);
            else
                SetTag(pair.Key, std::get<double>(number));
        }
    }
}

// ---- TModelDef ----

TJSONValue TModelDef::ToJSON() const {
    TJSONValue object = TMeshDef::ToJSON();
    // For example, FFileName "my model.q" is written as "my%20model.q", and FromJSON decodes it
    // back.
    object.Add("Filename", TJSONValue::String(PercentEncode(FFileName)));
    if (FHasBehaviours) AddList(object, "Behaviours", FBehaviours);
    if (FHasMaterials) AddList(object, "Materials", FMaterials);
    if (FHasLights) AddList(object, "Lights", FLights);
    if (FHasCameras) AddList(object, "Cameras", FCameras);
    if (FHasArmatures) AddList(object, "Armatures", FArmatures);
    if (FHasControllers) AddList(object, "Controllers", FControllers);
    if (FHasAnimations) AddList(object, "Animations", FAnimations);
    if (FMetaData != nullptr) object.Add("MetaData", FMetaData->ToJSON());
    return object;
}

void TModelDef::AddLateResolve(TCustomDef* ADef, const TJSONValue& AObject) {
    // Only the address of AObject is kept, so the document must outlive the FromJSON call that
    // uses this record.
    FLateResolve.emplace_back(ADef, &AObject);
}

void TModelDef::FromJSON(TModelDef*, const TJSONValue& AObject) {
    // The record points into AObject and at definitions a failed read may free: it never outlives this call.
    struct TClearOnExit {
        std::vector<std::pair<TCustomDef*, const TJSONValue*>>& List;
        ~TClearOnExit() { List.clear(); }
    } clearOnExit{FLateResolve};
    // This drops any entries left from earlier use before reading starts.
    FLateResolve.clear();

    if (const TJSONValue* name = AObject.Find("Filename"); name != nullptr && name->IsString())
        FFileName = PercentDecode(name->AsString());

    ForEachObject(AObject, "Behaviours", [&](const TJSONValue& AItem) {
        // The first "Type" is the definition's class, the second the behaviour's.
        const TJSONValue* type = AItem.FindLast("Type");
        const std::string typeName = type != nullptr && type->IsString() ? type->AsString() : std::string();
        const std::string_view name = Unqualified(typeName);
        // An empty or missing class name is accepted. Both accepted names build a plain
        // TBehaviourDef; any other name, such as "TFooDef", aborts the whole read.
        if (!name.empty() && name != "TMaterialBehaviourDef" && name != "TBehaviourDef")
            throw EDefinitionError("reading model data failed - unsupported behaviour class " + Quoted(typeName) +
                                   " found");
        TBehaviourDef* behaviour = AddBehaviour(std::make_unique<TBehaviourDef>());
        behaviour->FromJSON(this, AItem);
        AddLateResolve(behaviour, AItem);
    });
    ForEachObject(AObject, "Materials", [&](const TJSONValue& AItem) {
        // AddMaterial registers the material before its id has been read. Registering again after
        // FromJSON indexes it under the id just read.
        TMaterialDef* material = AddMaterial(std::make_unique<TMaterialDef>(this));
        material->FromJSON(this, AItem);
        RegisterMaterial(material);
        AddLateResolve(material, AItem);
    });

    // Behaviours and materials are read and indexed before the mesh tree. The mesh tree must come
    // before ReadLists, because controllers look up their target with FindChildById.
    TMeshDef::FromJSON(this, AObject);
    ReadLists(AObject);

    // Metadata is created only when the document has a "MetaData" object, so a model without it
    // keeps GetMetaData null.
    if (const TJSONValue* meta = FindObject(AObject, "MetaData")) CreateMetaData()->FromJSON(this, *meta);
    // This runs last, so references may name any definition in the document regardless of the
    // order it appears in.
    LateResolve();
}

void TModelDef::ReadLists(const TJSONValue& AObject) {
    ForEachObject(AObject, "Lights", [&](const TJSONValue& AItem) {
        TLightDef* light = AddLight(std::make_unique<TLightDef>());
        light->FromJSON(this, AItem);
        AddLateResolve(light, AItem);
    });
    ForEachObject(AObject, "Cameras", [&](const TJSONValue& AItem) {
        TCameraDef* camera = AddCamera(std::make_unique<TCameraDef>());
        camera->FromJSON(this, AItem);
        AddLateResolve(camera, AItem);
    });
    // "Humanoids" is read only when there is no "Armatures" array, and never both.
    ForEachObject(AObject, FindArray(AObject, "Armatures") != nullptr ? "Armatures" : "Humanoids",
                  [&](const TJSONValue& AItem) {
                      TArmatureDef* armature = AddArmature(std::make_unique<TArmatureDef>());
                      armature->FromJSON(this, AItem);
                      AddLateResolve(armature, AItem);
                  });
    ForEachObject(AObject, "Controllers", [&](const TJSONValue& AItem) {
        const std::string id = ReadString(AItem, "Id");
        // The target comes from "Target", else from "Mesh". For example, {"Mesh":"Body"} targets
        // "Body", and a missing or unknown target aborts the read.
        std::string target = ReadString(AItem, "Target");
        if (target.empty()) target = ReadString(AItem, "Mesh");
        if (target.empty()) throw EDefinitionError("failed to load controller " + id + " - mesh id not set");
        if (FindChildById(target) == nullptr)
            throw EDefinitionError("failed to load controller " + id + " - mesh " + target + " not found");
        TControllerDef* controller = AddController(std::make_unique<TControllerDef>());
        controller->FromJSON(this, AItem);
        // This is set after FromJSON, so the target checked above is the one kept, whatever
        // FromJSON read.
        controller->FTargetId = target;
        AddLateResolve(controller, AItem);
    });
    ForEachObject(AObject, "Animations", [&](const TJSONValue& AItem) {
        TAnimationDef* animation = AddAnimation(std::make_unique<TAnimationDef>());
        animation->FromJSON(this, AItem);
        AddLateResolve(animation, AItem);
    });
}

void TModelDef::LateResolve() {
    // There is one pass, in read order. A definition whose LateResolveFromJSON returns false is
    // kept only to be logged, and the read does not fail.
    std::vector<std::pair<TCustomDef*, const TJSONValue*>> pending;
    for (const auto& [def, object] : FLateResolve)
        if (!def->LateResolveFromJSON(this, *object)) pending.emplace_back(def, object);
    FLateResolve = std::move(pending);
    for (const auto& entry : FLateResolve)
        DebugLogF("<WARNING> reading model data - unresolved reference in %s \"%s\"", entry.first->ClassName(),
                  entry.first->GetId().c_str());
}
