// Model file form of the transform and mesh records: settings, children, vertex and index data.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/formats/animation_def.h"
#include "lib/formats/def_json.h"
#include "lib/formats/model_def.h"

namespace {

constexpr std::string_view DefTypesPrefix = "Quillon.DefTypes.";

// Wraps text in double quotes for error messages and names; no escaping is done, so a quote inside
// the text appears as it is.
std::string Quoted(std::string_view AText) {
    return "\"" + std::string(AText) + "\"";
}

// Strips the prefix only when the name starts with it. A shorter or unrelated name comes back
// unchanged, because substr clips to the string's length.
std::string_view Unqualified(std::string_view ATypeName) {
    if (ATypeName.substr(0, DefTypesPrefix.size()) == DefTypesPrefix) ATypeName.remove_prefix(DefTypesPrefix.size());
    return ATypeName;
}

// Drops leading and trailing bytes at or below the space character, so tabs, newlines and other
// control bytes go too. For text made only of such bytes, first reaches the end while last stays
// at the start, so first < last fails and "" results; for example, " \t " gives "".
std::string Trimmed(const std::string& AText) {
    const auto space = [](unsigned char C) { return C <= ' '; };
    auto first = std::find_if_not(AText.begin(), AText.end(), space);
    auto last = std::find_if_not(AText.rbegin(), AText.rend(), space).base();
    return first < last ? std::string(first, last) : std::string();
}

// --- typed values ---

TJSONValue ScalarToJSON(const TPropertyScalar& AValue) {
    // Alternatives are tried in the order bool, integer, double, string. The monostate alternative
    // matches none of them and becomes JSON null, which JSONToScalar reads back as monostate.
    if (const bool* b = std::get_if<bool>(&AValue)) return TJSONValue::Boolean(*b);
    if (const int64_t* i = std::get_if<int64_t>(&AValue)) return TJSONValue::Integer(*i);
    if (const double* d = std::get_if<double>(&AValue)) return TJSONValue::Number(*d);
    if (const std::string* s = std::get_if<std::string>(&AValue)) return TJSONValue::String(*s);
    return TJSONValue::Null();
}

// A scalar JSON value; false for arrays and objects.
bool JSONToScalar(const TJSONValue& AValue, TPropertyScalar& AResult) {
    // A JSON number goes through NumberToScalar, so a whole-valued float comes back as int64_t.
    // For arrays and objects the default case leaves AResult untouched.
    switch (AValue.Kind()) {
        case TJSONKind::Null:
            AResult = std::monostate();
            return true;
        case TJSONKind::Boolean:
            AResult = AValue.AsBoolean();
            return true;
        case TJSONKind::Number:
            AResult = NumberToScalar(AValue);
            return true;
        case TJSONKind::String:
            AResult = AValue.AsString();
            return true;
        default:
            return false;
    }
}

// Records written with integer numbers.
bool IntegerRecord(const std::string& ARecordType) {
    // Only these two record types write their values as JSON integers. All others, including
    // TPointF and TAlphaColorF, keep fractional numbers.
    return ARecordType == "TPoint" || ARecordType == "TAlphaColor";
}

// The number count of the known records; 0 for others (any count).
size_t RecordLength(const std::string& ARecordType) {
    // Scanned linearly. For example, "TMatrix3D" yields 16, so RecordFromJSON rejects a value
    // array of 15 or 17 numbers, while an unlisted record type yields 0 and accepts any length.
    static const std::pair<const char*, size_t> Lengths[] = {
        {"TPoint", 2},  {"TPointF", 2},    {"TPoint3D", 3},    {"TVector3D", 4},
        {"TMatrix", 9}, {"TMatrix3D", 16}, {"TAlphaColor", 4}, {"TAlphaColorF", 4},
    };
    for (const auto& [name, length] : Lengths)
        if (ARecordType == name) return length;
    return 0;
}

// The one record type whose contents are written as named scalar fields beside "RecordType" rather
// than as a "Value" array of numbers.
constexpr const char* FieldRecordType = "TUBOUniformDef";

// For integer records each stored double is cast to int64_t, which drops any fraction. Values
// produced by RecordFromJSON are already rounded, so they write back unchanged.
TJSONValue RecordToJSON(const TPropertyRecord& ARecord) {
    TJSONValue object = TJSONValue::Object();
    object.Add("RecordType", TJSONValue::String(ARecord.RecordType));
    if (ARecord.RecordType == FieldRecordType) {
        for (const auto& [name, value] : ARecord.Fields) object.Add(name, ScalarToJSON(value));
        return object;
    }
    TJSONValue& values = object.Add("Value", TJSONValue::Array());
    values.Items().reserve(ARecord.Values.size());
    const bool integers = IntegerRecord(ARecord.RecordType);
    for (const double value : ARecord.Values)
        values.Append(integers ? TJSONValue::Integer(static_cast<int64_t>(value)) : TJSONValue::Number(value));
    return object;
}

// AName appears only in error messages. The object must carry a string "RecordType" for
// PropertyFromJSON to route it here.
TPropertyRecord RecordFromJSON(const TJSONValue& AObject, const std::string& AName) {
    TPropertyRecord record;
    record.RecordType = ReadString(AObject, "RecordType");
    const std::string where = Quoted(record.RecordType) + " found in JSONToRttiValue of " + AName;
    const auto unexpected = [&]() { return EDefinitionError("Unexpected value type in RecordType " + where); };
    if (record.RecordType == FieldRecordType) {
        // Only the first "RecordType" pair is skipped; a second pair with that key is kept as a
        // field. Every other pair must be a scalar, and fields keep the order of the JSON pairs.
        bool typeSkipped = false;
        for (const TJSONPair& pair : AObject.Pairs()) {
            if (pair.Key == "RecordType" && !typeSkipped) {
                typeSkipped = true;
                continue;
            }
            TPropertyScalar value;
            if (!JSONToScalar(pair.Value, value)) throw unexpected();
            record.Fields.emplace_back(pair.Key, std::move(value));
        }
        return record;
    }
    const TJSONValue* value = AObject.Find("Value");
    // A missing "Value" gets its own message; a present but non-array "Value" raises the general
    // unexpected-type error below.
    if (value == nullptr)
        throw EDefinitionError("Missing value in RecordType " + Quoted(record.RecordType) + " in JSONToRttiValue of " +
                               AName);
    if (!value->IsArray()) throw unexpected();
    const size_t length = RecordLength(record.RecordType);
    // The length check runs before reserve, so a known record with the wrong count allocates
    // nothing.
    if (length != 0 && value->Items().size() != length) throw unexpected();
    const bool integers = IntegerRecord(record.RecordType);
    record.Values.reserve(value->Items().size());
    for (const TJSONValue& item : value->Items()) {
        if (!item.IsNumber()) throw unexpected();
        const double number = item.AsNumber();
        // Infinities and NaN are rejected first, because NaN fails every comparison and would
        // otherwise pass the range test below.
        if (!std::isfinite(number)) throw unexpected();
        if (integers) {
            // Points are 32-bit integers, colour channels bytes.
            const double rounded = std::nearbyint(number);
            const bool isByte = record.RecordType == "TAlphaColor";
            // Rounding happens before the range test. For TAlphaColor, 255.4 rounds to 255 and
            // passes while 255.6 rounds to 256 and raises. For TPoint, -2147483648.4 rounds to
            // INT32_MIN and passes.
            if (rounded < (isByte ? 0.0 : INT32_MIN) || rounded > (isByte ? 255.0 : INT32_MAX)) throw unexpected();
            record.Values.push_back(rounded);
        } else {
            record.Values.push_back(number);
        }
    }
    return record;
}

TJSONValue PropertyToJSON(const TPropertyValue& AValue) {
    // Records go to RecordToJSON; each other alternative is rewrapped as a TPropertyScalar and
    // converted by ScalarToJSON.
    if (const TPropertyRecord* record = std::get_if<TPropertyRecord>(&AValue)) return RecordToJSON(*record);
    return std::visit(
        [](const auto& AScalar) -> TJSONValue {
            using T = std::decay_t<decltype(AScalar)>;
            if constexpr (std::is_same_v<T, TPropertyRecord>)
                return TJSONValue::Null();
            else
                return ScalarToJSON(TPropertyScalar(AScalar));
        },
        AValue);
}

TPropertyValue PropertyFromJSON(const TJSONValue& AValue, const std::string& AName) {
    // An object counts as a record only when "RecordType" is a string. Other arrays and objects
    // are kept as their JSON text.
    if (const TJSONValue* type = AValue.Find("RecordType"); type != nullptr && type->IsString())
        return RecordFromJSON(AValue, AName);
    if (AValue.IsArray() || AValue.IsObject()) return JSONToText(AValue, false);
    TPropertyScalar scalar;
    // The result is not checked, because arrays and objects were already handled above. The visit
    // then moves the held alternative into the wider TPropertyValue variant.
    JSONToScalar(AValue, scalar);
    return std::visit([](auto&& AScalar) -> TPropertyValue { return std::move(AScalar); }, std::move(scalar));
}

// --- vertex data ---

// The number arrays of "Vertices" and the element each fills.
struct TVertexArray {
    // Member name inside the "Vertices" object.
    const char* Key;
    TVertexFormat Element;
    // Colours use 1, because each vertex colour is one packed 32-bit integer rather than separate
    // channels.
    int Width;  // numbers per vertex
};

// Sets the order in which arrays are written by ToJSON and read by ReadVertexData. An entry is
// used only when the vertex format contains its element.
constexpr TVertexArray VertexArrays[] = {
    {"Positions", TVertexFormat::Vertex, 3},    {"Normals", TVertexFormat::Normal, 3},
    {"Binormals", TVertexFormat::BiNormal, 3},  {"Tangents", TVertexFormat::Tangent, 3},
    {"TexCoord0", TVertexFormat::TexCoord0, 2}, {"TexCoord1", TVertexFormat::TexCoord1, 2},
    {"TexCoord2", TVertexFormat::TexCoord2, 2}, {"TexCoord3", TVertexFormat::TexCoord3, 2},
    {"Color0", TVertexFormat::Color0, 1},       {"Color1", TVertexFormat::Color1, 1},
    {"Color2", TVertexFormat::Color2, 1},       {"Color3", TVertexFormat::Color3, 1},
};

bool IsPackedColor(TVertexFormat AElement) {
    // Relies on enum order: every element declared from Color0 through Color3 counts as a packed
    // colour.
    return AElement >= TVertexFormat::Color0 && AElement <= TVertexFormat::Color3;
}

// The decimal byte values of a byte string, checked to number exactly AExpected before anything is allocated. A
// piece that is not an integer counts as 0; one outside 0 .. 255 raises.
std::vector<uint8_t> ParseByteString(std::string_view AText, size_t AExpected, const char* AKey,
                                     const char* ACountKey) {
    // Counting pass. A piece begins at each non-space character that follows a space or the start,
    // so repeated, leading and trailing spaces add nothing; " 1  22 3 " counts 3. Only the space
    // character separates, so a tab stays inside a piece.
    size_t pieces = 0;
    bool inPiece = false;
    for (const char C : AText) {
        const bool space = C == ' ';
        if (!space && !inPiece) ++pieces;
        inPiece = !space;
    }
    // The count is checked before reserve, so a huge expected size paired with short text
    // allocates nothing.
    if (pieces != AExpected)
        throw EDefinitionError("invalid data in " + Quoted(AKey) + " - " + std::to_string(pieces) + " bytes found, " +
                               std::to_string(AExpected) + " expected by " + Quoted(ACountKey));
    std::vector<uint8_t> bytes;
    bytes.reserve(AExpected);
    size_t start = 0;
    // Second pass. It splits at each space, and empty slices between adjacent spaces are skipped
    // by the end > start test.
    while (start < AText.size()) {
        size_t end = AText.find(' ', start);
        if (end == std::string_view::npos) end = AText.size();
        if (end > start) {
            int64_t value = 0;
            const char* first = AText.data() + start;
            const char* last = AText.data() + end;
            // Worked cases: "300" and "-1" parse but fall outside 0..255 and raise. An over-long
            // digit run gives result_out_of_range and raises. "12x" stops early at x and stores 0.
            // "+5" fails to parse, since from_chars takes no plus sign, and stores 0.
            const auto [ptr, error] = std::from_chars(first, last, value);
            if (error == std::errc::result_out_of_range ||
                (error == std::errc() && ptr == last && (value < 0 || value > 255)))
                throw EDefinitionError("invalid data in " + Quoted(AKey) + " - byte values from 0 to 255 expected, " +
                                       Quoted(std::string_view(first, static_cast<size_t>(last - first))) + " found");
            bytes.push_back(error == std::errc() && ptr == last ? static_cast<uint8_t>(value) : 0);
        }
        // When end is the text size, start moves past it and the loop ends.
        start = end + 1;
    }
    return bytes;
}

// Always throws; [[noreturn]] lets callers use it without a following return.
[[noreturn]] void NamesNoVertex(const char* AKey, uint32_t AIndex, int AVertexCount) {
    throw EDefinitionError("invalid index in " + Quoted(AKey) + " - " + std::to_string(AIndex) +
                           " names no vertex of " + std::to_string(AVertexCount));
}

}  // namespace

// ---- typed values ----

TPropertyScalar NumberToScalar(const TJSONValue& ANumber) {
    // Integer-kind numbers pass straight through. A float becomes int64_t only when it is whole,
    // within plus or minus 2^53 and not negative zero. So 4.0 gives 4, 4.5 stays a double, -0.0
    // stays a double to keep its sign, and 1e300 stays a double.
    if (ANumber.NumberKind() == TJSONNumberKind::Integer) return ANumber.AsInteger();
    const double value = ANumber.AsNumber();
    constexpr double Exact = 9007199254740992.0;  // 2^53
    if (std::nearbyint(value) == value && std::fabs(value) <= Exact && !(value == 0 && std::signbit(value)))
        return static_cast<int64_t>(value);
    return value;
}

// Each property becomes a {"Name", "Value"} object, in the iteration order of TProperties.
TJSONValue PropertiesToJSON(const TProperties& AProperties) {
    TJSONValue array = TJSONValue::Array();
    array.Items().reserve(AProperties.size());
    for (const auto& [name, value] : AProperties) {
        TJSONValue& entry = array.Append(TJSONValue::Object());
        entry.Add("Name", TJSONValue::String(name));
        entry.Add("Value", PropertyToJSON(value));
    }
    return array;
}

void PropertiesFromJSON(const TJSONValue& AArray, TProperties& AProperties) {
    // Built in a local map and assigned only at the end, so a throw from PropertyFromJSON leaves
    // AProperties as it was. On success the whole set is replaced, and properties absent from the
    // array are dropped.
    TProperties properties;
    for (const TJSONValue& entry : AArray.Items()) {
        const TJSONValue* name = entry.Find("Name");
        // Entries without a string "Name" are skipped.
        if (name == nullptr || !name->IsString()) continue;
        const std::string trimmed = Trimmed(name->AsString());
        const TJSONValue* value = entry.Find("Value");
        // After trimming, " Size" and "Size" share a key, and the later entry wins. A missing
        // "Value" stores monostate.
        properties[trimmed] = value != nullptr ? PropertyFromJSON(*value, trimmed) : TPropertyValue(std::monostate());
    }
    AProperties = std::move(properties);
}

// ---- TMaterialRefDef ----

std::string TMaterialRefDef::GetReferenceId() const {
    // Prefers the resolved material's id and falls back to the stored id while the reference is
    // unresolved.
    return FMaterial != nullptr ? FMaterial->GetId() : FId;
}

TJSONValue TMaterialRefDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    // "Reference" is written only for a resolved material; an id still pending is not written
    // under that key here.
    if (FMaterial != nullptr) object.Add("Reference", TJSONValue::String(FMaterial->GetId()));
    return object;
}

void TMaterialRefDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    const std::string reference = ReadString(AObject, "Reference");
    // An empty or missing "Reference" keeps the current FId.
    if (!reference.empty()) FId = reference;
    // The result is ignored here; if the material is not found yet, a later resolve pass can call
    // this again.
    LateResolveFromJSON(AModel, AObject);
}

bool TMaterialRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONValue&) {
    // Looks up only while unresolved. Returns true once resolved or when there is no id to
    // resolve, and false while the id is still pending.
    if (FMaterial == nullptr && AModel != nullptr && !FId.empty()) FMaterial = AModel->GetMaterial(FId);
    return FMaterial != nullptr || FId.empty();
}

// ---- TTransformDef ----

std::unique_ptr<TTransformDef> CreateChildDef(const std::string& ATypeName, TCustomDef* AOwner) {
    // Any name not listed, including an empty one, creates a TMeshDef. The prefixed and bare forms
    // of a name pick the same class.
    const std::string_view name = Unqualified(ATypeName);
    std::unique_ptr<TTransformDef> child;
    if (name == "TTransformDef")
        child = std::make_unique<TTransformDef>();
    else if (name == "TSegmentDef")
        child = std::make_unique<TSegmentDef>();
    else if (name == "TArmatureDef")
        child = std::make_unique<TArmatureDef>();
    else if (name == "TJointDef")
        child = std::make_unique<TJointDef>();
    else if (name == "TSkinDef")
        child = std::make_unique<TSkinDef>();
    else if (name == "TVertexGroupDef")
        child = std::make_unique<TVertexGroupDef>();
    else if (name == "TLightDef")
        child = std::make_unique<TLightDef>();
    else if (name == "TCameraDef")
        child = std::make_unique<TCameraDef>();
    else
        child = std::make_unique<TMeshDef>();
    // The owner is assigned before the caller runs FromJSON on the child.
    child->AssignOwner(AOwner);
    return child;
}

TJSONValue TTransformDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    // The id written is the live owner's id, or else the stored pending id. It is null only when
    // there is no owner and no stored id.
    const std::string ownerId = FOwner != nullptr ? FOwner->GetId() : FOwnerId;
    object.Add("Owner", FOwner != nullptr || !ownerId.empty() ? TJSONValue::String(ownerId) : TJSONValue::Null());
    object.Add("Properties", PropertiesToJSON(FProperties));
    object.Add("Transform", TJSONValue::String(MatrixToText(FTransform)));
    // "Children" is left out entirely when there are none, and each child writes itself
    // recursively.
    if (!FChildren.empty()) {
        TJSONValue& children = object.Add("Children", TJSONValue::Array());
        children.Items().reserve(FChildren.size());
        for (const auto& child : FChildren) children.Append(child->ToJSON());
    }
    return object;
}

std::string TTransformDef::OwnerIdFromJSON(const TJSONValue& AObject) const {
    return ReadString(AObject, "Owner");
}

bool TTransformDef::ResolveOwner(TModelDef* AModel) {
    // True means nothing is pending. A stored id can fail to resolve for three reasons: no model,
    // no def with that id, or a cycle.
    if (FOwner != nullptr || FOwnerId.empty()) return true;
    if (AModel == nullptr) return false;
    TCustomDef* owner = AModel->FindDefById(FOwnerId);
    // An owner whose chain leads back here would make every walk up the chain endless.
    for (TCustomDef* step = owner; step != nullptr;) {
        if (step == this) return false;
        auto* transform = dynamic_cast<TTransformDef*>(step);
        step = transform != nullptr ? transform->GetOwner() : nullptr;
    }
    // A null owner skips the loop above and fails here.
    if (owner == nullptr) return false;
    AssignOwner(owner);
    return true;
}

void TTransformDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    // Base fields come first, then the owner. The owner is read only when none is already set, as
    // for children made by ReadChildren. Then come properties, the matrix and the children, read
    // recursively.
    TCustomDef::FromJSON(AModel, AObject);
    if (FOwner == nullptr) {
        FOwnerId = OwnerIdFromJSON(AObject);
        ResolveOwner(AModel);
    }
    if (const TJSONValue* properties = FindArray(AObject, "Properties")) PropertiesFromJSON(*properties, FProperties);
    ReadMatrix(AObject, "Transform", FTransform);
    if (const TJSONValue* children = FindArray(AObject, "Children")) ReadChildren(AModel, *children);
    // Vertex groups below a transform have no vertices to draw.
    if (dynamic_cast<const TCustomMeshDef*>(this) == nullptr) CheckVertexGroups(0);
}

bool TTransformDef::LateResolveFromJSON(TModelDef* AModel, const TJSONValue&) {
    // Called again from a later resolve pass; true once the owner is in place.
    return ResolveOwner(AModel);
}

void TTransformDef::ReadChildren(TModelDef* AModel, const TJSONValue& AArray) {
    for (const TJSONValue& item : AArray.Items()) {
        // Items that are not objects are skipped without error.
        if (!item.IsObject()) continue;
        std::unique_ptr<TTransformDef> created = CreateChildDef(ReadString(item, "Type"), this);
        TTransformDef* child = created.get();
        // The child joins this node's children before reading itself, so it stays attached even if
        // its FromJSON throws.
        AddChild(std::move(created));
        child->FromJSON(AModel, item);
    }
}

void TTransformDef::CheckVertexGroups(int AVertexCount) const {
    // Descends only through vertex-group children. Another kind of child ends that branch. Each
    // group's indices are checked against AVertexCount, the count of the mesh that holds them.
    for (const auto& child : FChildren) {
        if (auto* group = dynamic_cast<const TVertexGroupDef*>(child.get())) {
            group->CheckIndexData(AVertexCount);
            group->CheckVertexGroups(AVertexCount);
        }
    }
}

// ---- TMeshInstanceDef ----

TJSONValue TMeshInstanceDef::ToJSON() const {
    TJSONValue object = TCustomDef::ToJSON();
    // "MeshRef" is left out when the instance has no mesh.
    if (FMeshRef != nullptr) object.Add("MeshRef", TJSONValue::String(FMeshRef->GetId()));
    object.Add("Position", TJSONValue::String(PointToText(FPosition)));
    object.Add("Scale", TJSONValue::String(PointToText(FScale)));
    object.Add("RotationAngle", TJSONValue::String(PointToText(FRotationAngle)));
    object.Add("RotationCenter", TJSONValue::String(PointToText(FRotationCenter)));
    return object;
}

void TMeshInstanceDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TCustomDef::FromJSON(AModel, AObject);
    // Defaults are reset before reading, so a key missing from the JSON gives the default rather
    // than a value left over from an earlier load.
    FPosition = {0, 0, 0};
    FScale = {1, 1, 1};  // (0, 0, 0) would make the instance invisible and its matrix singular
    FRotationAngle = {0, 0, 0};
    FRotationCenter = {0, 0, 0};
    ReadPoint(AObject, "Position", FPosition);
    ReadPoint(AObject, "Scale", FScale);
    ReadPoint(AObject, "RotationAngle", FRotationAngle);
    ReadPoint(AObject, "RotationCenter", FRotationCenter);
}

// ---- TCustomMeshDef ----

TJSONValue TCustomMeshDef::ToJSON() const {
    TJSONValue object = TTransformDef::ToJSON();
    // A live buffer's format takes precedence over the stored FVertexFormat.
    const TVertexBuffer* vertices = FVertexSource;
    const int vertexCount = vertices != nullptr ? vertices->GetLength() : 0;
    const TVertexFormats format = vertices != nullptr ? vertices->GetFormat() : FVertexFormat;
    object.Add("IsStatic", TJSONValue::Boolean(FIsStatic));
    object.Add("VertexFormat", TJSONValue::String(VertexFormatToText(format)));
    object.Add("VertexCount", TJSONValue::Integer(vertexCount));
    object.Add("VerticesDataType", TJSONValue::String("Values"));
    TJSONValue& data = object.Add("Vertices", TJSONValue::Object());
    for (const TVertexArray& array : VertexArrays) {
        TJSONValue& numbers = data.Add(array.Key, TJSONValue::Array());
        // Every array key is written, empty when its element is absent or there are no vertices.
        // Past this test vertexCount > 0, which here means vertices is non-null.
        if (vertexCount == 0 || !format.Contains(array.Element)) continue;
        const uint8_t* bytes = vertices->GetBuffer() + vertices->GetElementOffset(array.Element);
        const size_t stride = static_cast<size_t>(vertices->GetVertexSize());
        std::vector<TJSONValue>& items = numbers.Items();
        items.reserve(static_cast<size_t>(vertexCount) * static_cast<size_t>(array.Width));
        // Walks one element across all vertices, stride bytes apart. For example, TexCoord0 copies
        // 8 bytes per vertex. Widths never exceed 3, so values[3] is large enough.
        for (int v = 0; v < vertexCount; ++v, bytes += stride) {
            if (IsPackedColor(array.Element)) {
                uint32_t color;
                std::memcpy(&color, bytes, sizeof color);
                items.push_back(TJSONValue::Integer(color));
                continue;
            }
            float values[3];
            std::memcpy(values, bytes, sizeof(float) * static_cast<size_t>(array.Width));
            for (int c = 0; c < array.Width; ++c) items.push_back(TJSONValue::Single(values[c]));
        }
    }
    const TIndexBuffer* indices = FIndexSource;
    const int indexCount = indices != nullptr ? indices->GetLength() : 0;
    object.Add("IndexFormat",
               TJSONValue::Integer(static_cast<int>(indices != nullptr ? indices->GetFormat() : FIndexFormat)));
    object.Add("IndexCount", TJSONValue::Integer(indexCount));
    object.Add("IndicesDataType", TJSONValue::String("Values"));
    TJSONValue& indexArray = object.Add("Indices", TJSONValue::Array());
    indexArray.Items().reserve(static_cast<size_t>(indexCount));
    // Indices are written as numbers, whatever the stored width of the index format.
    for (int i = 0; i < indexCount; ++i) indexArray.Items().push_back(TJSONValue::Integer(indices->GetIndices(i)));
    TJSONValue& map = object.Add("VertexIndexMap", TJSONValue::Object());
    if (FVertexIndexMap != nullptr) {
        // Keys are sorted so the map is written in ascending key order, whatever the map's own
        // iteration order.
        std::vector<uint32_t> keys;
        keys.reserve(FVertexIndexMap->size());
        for (const auto& entry : *FVertexIndexMap) keys.push_back(entry.first);
        std::sort(keys.begin(), keys.end());
        for (const uint32_t key : keys) {
            TJSONValue& targets = map.Add(std::to_string(key), TJSONValue::Array());
            for (const uint32_t vertex : FVertexIndexMap->at(key)) targets.Append(TJSONValue::Integer(vertex));
        }
    }
    object.Add("FaceOrientation", TJSONValue::Integer(static_cast<int>(FFaceOrientation)));
    const std::string material = FMaterial != nullptr ? FMaterial->GetReferenceId() : std::string();
    // A missing reference or an empty id writes null.
    object.Add("Material", material.empty() ? TJSONValue::Null() : TJSONValue::String(material));
    TJSONValue& instances = object.Add("Instances", TJSONValue::Array());
    for (const auto& instance : FInstances) instances.Append(instance->ToJSON());
    return object;
}

void TCustomMeshDef::ReadVertexData(const TJSONValue& AObject, int AVertexCount) {
    // Callers pass a positive count; FromJSON reads nothing when "VertexCount" is 0.
    const size_t count = static_cast<size_t>(AVertexCount);
    const TJSONValue* data = AObject.Find("Vertices");
    // A missing "VerticesDataType" means "Values"; any other string takes the raw byte path.
    if (ReadString(AObject, "VerticesDataType", "Values") != "Values") {
        // Raw vertex bytes in the buffer layout.
        if (data == nullptr || !data->IsString()) throw EDefinitionError("invalid json data type for \"Vertices\"");
        // A zero-length buffer of the same format gives the vertex size without allocating
        // vertices. For example, 10 vertices of a 32-byte layout need exactly 320 byte pieces.
        TVertexBuffer probe(FVertexFormat, 0);
        const std::vector<uint8_t> bytes = ParseByteString(
            data->AsString(), count * static_cast<size_t>(probe.GetVertexSize()), "Vertices", "VertexCount");
        auto buffer = std::make_unique<TVertexBuffer>(FVertexFormat, AVertexCount);
        // The buffer is installed only after the bytes have been parsed and counted.
        if (!bytes.empty()) std::memcpy(buffer->GetBuffer(), bytes.data(), bytes.size());
        FOwnVertexSource = std::move(buffer);
        FVertexSource = FOwnVertexSource.get();
        return;
    }
    if (data == nullptr || !data->IsObject()) throw EDefinitionError("invalid json data type for \"Vertices\"");
    // Every array of an element in the format must hold count x width numbers; the buffer is made only when one
    // does, so a count the data does not back allocates nothing.
    bool backed = false;
    // First pass: it only validates, so a mismatch raises before any buffer is created.
    for (const TVertexArray& array : VertexArrays) {
        if (!FVertexFormat.Contains(array.Element)) continue;
        const TJSONValue* numbers = FindArray(*data, array.Key);
        // An element may have no array. Its bytes stay as the new buffer made them.
        if (numbers == nullptr) continue;
        const size_t expected = count * static_cast<size_t>(array.Width);
        if (numbers->Items().size() != expected)
            throw EDefinitionError("invalid data in " + Quoted(array.Key) + " - " +
                                   std::to_string(numbers->Items().size()) + " numbers found, " +
                                   std::to_string(expected) + " expected by \"VertexCount\"");
        backed = true;
    }
    // For example, with Positions and Normals in the format and VertexCount 4, a Positions array
    // of 12 numbers is enough. With both arrays missing, this raises.
    if (!backed)
        throw EDefinitionError("invalid data in \"Vertices\" - no array of the vertex format holds the " +
                               std::to_string(AVertexCount) + " vertices of \"VertexCount\"");
    auto buffer = std::make_unique<TVertexBuffer>(FVertexFormat, AVertexCount);
    const size_t stride = static_cast<size_t>(buffer->GetVertexSize());
    // Second pass: every array used here passed the size check, so item never runs past its array.
    for (const TVertexArray& array : VertexArrays) {
        if (!FVertexFormat.Contains(array.Element)) continue;
        const TJSONValue* numbers = FindArray(*data, array.Key);
        if (numbers == nullptr) continue;
        uint8_t* bytes = buffer->GetBuffer() + buffer->GetElementOffset(array.Element);
        const TJSONValue* item = numbers->Items().data();
        const std::string what = Quoted(array.Key);
        for (size_t v = 0; v < count; ++v, bytes += stride) {
            if (IsPackedColor(array.Element)) {
                if (!item->IsNumber()) throw EDefinitionError("invalid data in " + what + " - numbers expected");
                // A packed colour must be a number within 0 .. UINT32_MAX, as bounded by the
                // NumberToInteger arguments.
                const uint32_t color = static_cast<uint32_t>(NumberToInteger(*item++, 0, UINT32_MAX, what));
                std::memcpy(bytes, &color, sizeof color);
                continue;
            }
            float values[3];
            for (int c = 0; c < array.Width; ++c, ++item) {
                if (!item->IsNumber()) throw EDefinitionError("invalid data in " + what + " - numbers expected");
                // Numbers are narrowed to float, the buffer's storage for these elements.
                values[c] = static_cast<float>(item->AsNumber());
            }
            std::memcpy(bytes, values, sizeof(float) * static_cast<size_t>(array.Width));
        }
    }
    // Installed only after every array has been copied.
    FOwnVertexSource = std::move(buffer);
    FVertexSource = FOwnVertexSource.get();
}

void TCustomMeshDef::ReadIndexData(const TJSONValue& AObject, int AVertexCount) {
    // "IndexFormat" is limited to 0 .. 1 and "IndexCount" to 0 .. INT32_MAX.
    const TIndexFormat format = static_cast<TIndexFormat>(ReadInteger(AObject, "IndexFormat", 0, 0, 1));
    const int64_t count = ReadInteger(AObject, "IndexCount", 0, 0, INT32_MAX);
    // Created before the zero-count return, so the format is applied even when "Indices" is never
    // read.
    CreateIndexSource(format);
    if (count == 0) return;
    const uint32_t largest = format == TIndexFormat::UInt16 ? 0xFFFFu : 0xFFFFFFFFu;
    // With UInt16, index 70000 raises the fit error. With 5 vertices, index 5 names no vertex. A
    // negative AVertexCount skips the vertex test, leaving it to the parent's CheckIndexData.
    const auto check = [&](uint32_t AIndex) {
        if (AIndex > largest)
            throw EDefinitionError("invalid index in \"Indices\" - " + std::to_string(AIndex) +
                                   " does not fit \"IndexFormat\" UInt16");
        if (AVertexCount >= 0 && AIndex >= static_cast<uint32_t>(AVertexCount))
            NamesNoVertex("Indices", AIndex, AVertexCount);
    };
    const TJSONValue* data = AObject.Find("Indices");
    std::unique_ptr<TIndexBuffer> buffer;
    if (ReadString(AObject, "IndicesDataType", "Values") != "Values") {
        if (data == nullptr || !data->IsString()) throw EDefinitionError("invalid json data type for \"Indices\"");
        // Bytes per index for the chosen format.
        const size_t size = format == TIndexFormat::UInt16 ? 2 : 4;
        const std::vector<uint8_t> bytes =
            ParseByteString(data->AsString(), static_cast<size_t>(count) * size, "Indices", "IndexCount");
        buffer = std::make_unique<TIndexBuffer>(static_cast<int>(count), format);
        // ParseByteString has already checked that bytes holds exactly count times size pieces,
        // which matches the buffer.
        std::memcpy(buffer->GetBuffer(), bytes.data(), bytes.size());
        // Raw indices are checked only after copying, since they are read back out of the buffer.
        for (int i = 0; i < count; ++i) check(buffer->GetIndices(i));
    } else {
        if (data == nullptr || !data->IsArray()) throw EDefinitionError("invalid json data type for \"Indices\"");
        const std::vector<TJSONValue>& items = data->Items();
        // The count is checked before allocation, so a large "IndexCount" with a short array
        // allocates nothing.
        if (items.size() != static_cast<size_t>(count))
            throw EDefinitionError("invalid data in \"Indices\" - " + std::to_string(items.size()) +
                                   " indices found, " + std::to_string(count) + " expected by \"IndexCount\"");
        buffer = std::make_unique<TIndexBuffer>(static_cast<int>(count), format);
        uint8_t* bytes = buffer->GetBuffer();
        for (const TJSONValue& item : items) {
            if (!item.IsNumber()) throw EDefinitionError("invalid data in \"Indices\" - numbers expected");
            const uint32_t index = static_cast<uint32_t>(NumberToInteger(item, 0, UINT32_MAX, "\"Indices\""));
            check(index);
            if (format == TIndexFormat::UInt16) {
                // Indices above 0xFFFF were rejected by check, so this narrowing keeps every bit.
                const uint16_t narrow = static_cast<uint16_t>(index);
                std::memcpy(bytes, &narrow, sizeof narrow);
                bytes += sizeof narrow;
            } else {
                std::memcpy(bytes, &index, sizeof index);
                bytes += sizeof index;
            }
        }
    }
    // Installed only after every index has passed its checks.
    FOwnIndexSource = std::move(buffer);
    FIndexSource = FOwnIndexSource.get();
}

void TCustomMeshDef::ReadVertexIndexMap(const TJSONValue& AObject, int AVertexCount) {
    // Without the key the current map stays as it is; FromJSON resets it beforehand.
    const TJSONValue* data = FindObject(AObject, "VertexIndexMap");
    if (data == nullptr) return;
    auto map = std::make_unique<TVertexIndexMap>();
    for (const TJSONPair& pair : data->Pairs()) {
        uint32_t source = 0;
        const char* first = pair.Key.data();
        const char* last = first + pair.Key.size();
        const auto [end, error] = std::from_chars(first, last, source);
        // Keys must be plain decimal digits. "", "+3", "-1" and "3a" raise. "3" and "03" both
        // parse to 3, so their vertex lists are joined under one key, which the reserve below
        // allows for.
        if (pair.Key.empty() || error != std::errc() || end != last || pair.Key[0] == '+' || pair.Key[0] == '-')
            throw EDefinitionError("unexpected value in VertexIndexMap - ordinal values expected, but " +
                                   Quoted(pair.Key) + " found");
        if (!pair.Value.IsArray())
            throw EDefinitionError("unexpected value in VertexIndexMap - an array of vertex indices expected for " +
                                   Quoted(pair.Key));
        std::vector<uint32_t>& targets = (*map)[source];
        targets.reserve(targets.size() + pair.Value.Items().size());
        for (const TJSONValue& item : pair.Value.Items()) {
            if (!item.IsNumber())
                throw EDefinitionError("unexpected value in VertexIndexMap - vertex indices expected for " +
                                       Quoted(pair.Key));
            const uint32_t vertex = static_cast<uint32_t>(NumberToInteger(item, 0, UINT32_MAX, "\"VertexIndexMap\""));
            // A negative AVertexCount skips this test, as in ReadIndexData.
            if (AVertexCount >= 0 && vertex >= static_cast<uint32_t>(AVertexCount))
                NamesNoVertex("VertexIndexMap", vertex, AVertexCount);
            targets.push_back(vertex);
        }
    }
    // Replaces any earlier map only after every entry has passed.
    FVertexIndexMap = std::move(map);
}

void TCustomMeshDef::CheckIndexData(int AVertexCount) const {
    // A negative count is treated as 0, so any index at all raises. Otherwise an index equal to
    // the count is the first to raise.
    const uint32_t count = static_cast<uint32_t>(std::max(AVertexCount, 0));
    if (FIndexSource != nullptr)
        for (int i = 0; i < FIndexSource->GetLength(); ++i)
            if (const uint32_t index = FIndexSource->GetIndices(i); index >= count)
                NamesNoVertex("Indices", index, AVertexCount);
    if (FVertexIndexMap != nullptr)
        for (const auto& entry : *FVertexIndexMap)
            for (const uint32_t vertex : entry.second)
                if (vertex >= count) NamesNoVertex("VertexIndexMap", vertex, AVertexCount);
}

void TCustomMeshDef::FromJSON(TModelDef* AModel, const TJSONValue& AObject) {
    TTransformDef::FromJSON(AModel, AObject);
    // The base class reads owner, properties, matrix and children before any geometry is read.
    UnlinkMeshBuffer();
    if (ReadsOwnVertices()) {
        if (const TJSONValue* format = AObject.Find("VertexFormat"); format != nullptr && format->IsString())
            FVertexFormat = TextToVertexFormat(format->AsString());
        // Limited to 0 .. INT32_MAX.
        const int vertexCount = static_cast<int>(ReadInteger(AObject, "VertexCount", 0, 0, INT32_MAX));
        // Both sources are recreated and the map cleared before reading. With a count of 0 the
        // mesh then holds empty buffers rather than data from an earlier load.
        CreateVertexSource(FVertexFormat);
        CreateIndexSource(static_cast<TIndexFormat>(ReadInteger(AObject, "IndexFormat", 0, 0, 1)));
        FVertexIndexMap.reset();
        // Without vertices there is nothing for indices to name: they are not read.
        if (vertexCount > 0) {
            ReadVertexData(AObject, vertexCount);
            ReadIndexData(AObject, vertexCount);
            ReadVertexIndexMap(AObject, vertexCount);
        }
    } else {
        // A vertex group's indices name its parent's vertices, which are read after it: the parent checks them.
        FVertexIndexMap.reset();
        // Passing -1 turns off the per-vertex checks.
        ReadIndexData(AObject, -1);
        ReadVertexIndexMap(AObject, -1);
    }
    if (dynamic_cast<TMeshDef*>(this) != nullptr)
        if (const TJSONValue* meshes = FindArray(AObject, "Meshes")) ReadChildren(AModel, *meshes);
    if (ReadsOwnVertices()) CheckVertexGroups(FVertexSource->GetLength());

    // "FaceOrientation" is limited to 0 .. 2.
    FFaceOrientation = static_cast<TFaceOrientation>(ReadInteger(AObject, "FaceOrientation", 0, 0, 2));
    // A missing key leaves the material unchanged, null clears it, and other JSON kinds are
    // ignored.
    if (const TJSONValue* material = AObject.Find("Material"); material != nullptr) {
        if (material->IsString()) {
            auto reference = std::make_unique<TMaterialRefDef>();
            reference->SetId(material->AsString());
            if (AModel != nullptr) reference->SetMaterial(AModel->GetMaterial(material->AsString()));
            // The raw pointer is taken before the move, because after SetMaterialReference the
            // unique_ptr no longer holds it.
            TMaterialRefDef* pending = reference->GetMaterial() == nullptr ? reference.get() : nullptr;
            SetMaterialReference(std::move(reference));
            // Without a model an unresolved reference keeps only its id.
            if (pending != nullptr && AModel != nullptr) AModel->AddLateResolve(pending, AObject);
        } else if (material->IsNull()) {
            SetMaterialReference(nullptr);
        }
    }
    // Instances are replaced only when the key is present. Each gets FMeshRef before reading, and
    // non-object items are skipped.
    if (const TJSONValue* instances = FindArray(AObject, "Instances")) {
        FInstances.clear();
        for (const TJSONValue& item : instances->Items()) {
            if (!item.IsObject()) continue;
            auto instance = std::make_unique<TMeshInstanceDef>();
            instance->FMeshRef = this;
            instance->FromJSON(AModel, item);
            FInstances.push_back(std::move(instance));
        }
    }
    // Runs last, after geometry and instances are in place.
    BoundingBoxChanged();
}
