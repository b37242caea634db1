#include "lib/formats/def_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "lib/formats/mesh_def.h"

namespace {

constexpr const char* ElementNames[VertexFormatCount] = {
    "Vertex",  "Normal",  "Color0",    "Color1",    "Color2",    "Color3",    "ColorF0",  "ColorF1",
    "ColorF2", "ColorF3", "TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3", "BiNormal", "Tangent",
};

std::string Quoted(std::string_view AKey) {
    return "\"" + std::string(AKey) + "\"";
}

template <typename F>
void ForEachPiece(std::string_view AText, char ASeparator, F&& AVisit) {
    size_t start = 0;
    while (start <= AText.size()) {
        size_t end = AText.find(ASeparator, start);
        if (end == std::string_view::npos) end = AText.size();
        if (end > start) AVisit(AText.substr(start, end - start));
        start = end + 1;
    }
}

// The whole piece as a double; 0 when it does not parse.
double ParsePiece(std::string_view APiece) {
    double value = 0;
    const char* first = APiece.data();
    const char* last = first + APiece.size();
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return 0;
    return value;
}

std::string JoinFixed(const float* AValues, size_t ACount, int ADecimals) {
    std::string text;
    text.reserve(ACount * (ADecimals + 4));
    for (size_t i = 0; i < ACount; ++i) {
        if (i > 0) text += ' ';
        text += FormatFixed(AValues[i], ADecimals);
    }
    return text;
}

// The numbers of a value string, or none when the key is missing or not a string.
bool ReadNumbers(const TJSONValue& AObject, std::string_view AKey, size_t ACount, std::vector<float>& ANumbers) {
    const TJSONValue* value = AObject.Find(AKey);
    if (value == nullptr || !value->IsString()) return false;
    ANumbers = ParseFloats(value->AsString(), ACount, AKey);
    if (ANumbers.empty()) return false;
    ANumbers.resize(ACount, 0.0f);
    return true;
}

}  // namespace

std::string FormatFixed(double AValue, int ADecimals) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, AValue, std::chars_format::fixed, ADecimals);
    if (error != std::errc()) return std::isnan(AValue) ? "NaN" : (AValue < 0 ? "-INF" : "INF");
    return std::string(buffer, end);
}

std::string MatrixToText(const TMatrix3D& AValue) {
    return JoinFixed(AValue.V, 16, 7);
}

std::string PointToText(const TPoint3D& AValue) {
    const float v[3] = {AValue.X, AValue.Y, AValue.Z};
    return JoinFixed(v, 3, 7);
}

std::string Point2DToText(const TPointF& AValue) {
    const float v[2] = {AValue.X, AValue.Y};
    return JoinFixed(v, 2, 7);
}

std::string ColorToText(const TAlphaColorF& AValue) {
    const float v[4] = {AValue.R, AValue.G, AValue.B, AValue.A};
    return JoinFixed(v, 4, 4);
}

std::string FloatListToText(const std::vector<float>& AValues) {
    return JoinFixed(AValues.data(), AValues.size(), 7);
}

std::string IntListToText(const std::vector<int32_t>& AValues) {
    std::string text;
    for (size_t i = 0; i < AValues.size(); ++i) {
        if (i > 0) text += ' ';
        text += std::to_string(AValues[i]);
    }
    return text;
}

const char* VertexFormatName(TVertexFormat AElement) {
    return ElementNames[static_cast<int>(AElement)];
}

std::string VertexFormatToText(TVertexFormats AValue) {
    std::string text;
    for (int i = 0; i < VertexFormatCount; ++i) {
        if (!AValue.Contains(static_cast<TVertexFormat>(i))) continue;
        if (!text.empty()) text += ',';
        text += ElementNames[i];
    }
    return text;
}

std::vector<float> ParseFloats(std::string_view AText, size_t AMaxCount, std::string_view AKey) {
    std::vector<float> numbers;
    ForEachPiece(AText, ' ', [&](std::string_view APiece) {
        if (numbers.size() == AMaxCount)
            throw EDefinitionError("too many numbers in " + Quoted(AKey) + " - at most " + std::to_string(AMaxCount) +
                                   " expected");
        numbers.push_back(static_cast<float>(ParsePiece(APiece)));
    });
    return numbers;
}

TVertexFormats TextToVertexFormat(std::string_view AText) {
    TVertexFormats format;
    ForEachPiece(AText, ',', [&](std::string_view APiece) {
        for (int i = 0; i < VertexFormatCount; ++i)
            if (APiece == ElementNames[i]) format.Include(static_cast<TVertexFormat>(i));
    });
    return format;
}

bool ReadBoolean(const TJSONValue& AObject, std::string_view AKey, bool ADefault) {
    const TJSONValue* value = AObject.Find(AKey);
    return value != nullptr && value->IsBoolean() ? value->AsBoolean() : ADefault;
}

float ReadFloat(const TJSONValue& AObject, std::string_view AKey, float ADefault) {
    const TJSONValue* value = AObject.Find(AKey);
    return value != nullptr && value->IsNumber() ? static_cast<float>(value->AsNumber()) : ADefault;
}

std::string ReadString(const TJSONValue& AObject, std::string_view AKey, const std::string& ADefault) {
    const TJSONValue* value = AObject.Find(AKey);
    return value != nullptr && value->IsString() ? value->AsString() : ADefault;
}

int64_t NumberToInteger(const TJSONValue& AValue, int64_t AMin, int64_t AMax, std::string_view AWhat) {
    int64_t result = 0;
    if (AValue.NumberKind() == TJSONNumberKind::Integer) {
        result = AValue.AsInteger();
    } else {
        // Rounded to nearest, ties to even (the default rounding mode); the range test happens in double, where
        // every bound up to 2^53 is exact and larger ones compare safely below.
        const double rounded = std::nearbyint(AValue.AsNumber());
        if (!std::isfinite(rounded) || rounded < static_cast<double>(AMin) || rounded > static_cast<double>(AMax))
            throw EDefinitionError("invalid number in " + std::string(AWhat) + " - an integer from " +
                                   std::to_string(AMin) + " to " + std::to_string(AMax) + " expected");
        result = static_cast<int64_t>(rounded);
    }
    if (result < AMin || result > AMax)
        throw EDefinitionError("invalid number in " + std::string(AWhat) + " - an integer from " +
                               std::to_string(AMin) + " to " + std::to_string(AMax) + " expected");
    return result;
}

int64_t ReadInteger(const TJSONValue& AObject, std::string_view AKey, int64_t ADefault, int64_t AMin, int64_t AMax) {
    const TJSONValue* value = AObject.Find(AKey);
    if (value == nullptr || !value->IsNumber()) return ADefault;
    return NumberToInteger(*value, AMin, AMax, Quoted(AKey));
}

void ReadMatrix(const TJSONValue& AObject, std::string_view AKey, TMatrix3D& AValue) {
    std::vector<float> numbers;
    if (!ReadNumbers(AObject, AKey, 16, numbers)) return;
    for (int i = 0; i < 16; ++i) AValue.V[i] = numbers[i];
}

void ReadPoint(const TJSONValue& AObject, std::string_view AKey, TPoint3D& AValue) {
    std::vector<float> numbers;
    if (!ReadNumbers(AObject, AKey, 3, numbers)) return;
    AValue = {numbers[0], numbers[1], numbers[2]};
}

void ReadPoint2D(const TJSONValue& AObject, std::string_view AKey, TPointF& AValue) {
    std::vector<float> numbers;
    if (!ReadNumbers(AObject, AKey, 2, numbers)) return;
    AValue = {numbers[0], numbers[1]};
}

void ReadColor(const TJSONValue& AObject, std::string_view AKey, TAlphaColorF& AValue) {
    std::vector<float> numbers;
    if (!ReadNumbers(AObject, AKey, 4, numbers)) return;
    AValue = {numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::vector<float> ReadFloatList(const TJSONValue& AObject, std::string_view AKey) {
    const TJSONValue* value = AObject.Find(AKey);
    if (value == nullptr || !value->IsString()) return {};
    // A list can hold no more numbers than its text has pieces: the bound only guards the message.
    return ParseFloats(value->AsString(), value->AsString().size(), AKey);
}

std::vector<int32_t> ReadIntList(const TJSONValue& AObject, std::string_view AKey) {
    std::vector<int32_t> numbers;
    const TJSONValue* value = AObject.Find(AKey);
    if (value == nullptr || !value->IsString()) return numbers;
    ForEachPiece(value->AsString(), ' ', [&](std::string_view APiece) {
        const double number = ParsePiece(APiece);
        const double rounded = std::nearbyint(number);
        if (!std::isfinite(rounded) || rounded < INT32_MIN || rounded > INT32_MAX)
            throw EDefinitionError("invalid number in " + Quoted(AKey) + " - 32-bit integers expected");
        numbers.push_back(static_cast<int32_t>(rounded));
    });
    return numbers;
}

const TJSONValue* FindArray(const TJSONValue& AObject, std::string_view AKey) {
    const TJSONValue* value = AObject.Find(AKey);
    return value != nullptr && value->IsArray() ? value : nullptr;
}

const TJSONValue* FindObject(const TJSONValue& AObject, std::string_view AKey) {
    const TJSONValue* value = AObject.Find(AKey);
    return value != nullptr && value->IsObject() ? value : nullptr;
}

// ---- typed values ----

namespace {

std::string Trimmed(const std::string& AText) {
    const auto space = [](unsigned char C) { return C <= ' '; };
    auto first = std::find_if_not(AText.begin(), AText.end(), space);
    auto last = std::find_if_not(AText.rbegin(), AText.rend(), space).base();
    return first < last ? std::string(first, last) : std::string();
}

// Compact JSON text of an array value, which settings keep as text.
void AppendText(const TJSONValue& AValue, std::string& AText) {
    switch (AValue.Kind()) {
        case TJSONKind::Null:
            AText += "null";
            break;
        case TJSONKind::Boolean:
            AText += AValue.AsBoolean() ? "true" : "false";
            break;
        case TJSONKind::Number: {
            char buffer[32];
            std::to_chars_result result;
            if (AValue.NumberKind() == TJSONNumberKind::Integer)
                result = std::to_chars(buffer, buffer + sizeof buffer, AValue.AsInteger());
            else if (AValue.NumberKind() == TJSONNumberKind::Single)
                result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(AValue.AsNumber()));
            else
                result = std::to_chars(buffer, buffer + sizeof buffer, AValue.AsNumber());
            AText.append(buffer, result.ptr);
            break;
        }
        case TJSONKind::String:
            AText += '"';
            for (const char C : AValue.AsString()) {
                if (C == '"' || C == '\\') {
                    AText += '\\';
                    AText += C;
                } else if (static_cast<unsigned char>(C) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(C));
                    AText += escape;
                } else {
                    AText += C;
                }
            }
            AText += '"';
            break;
        case TJSONKind::Array: {
            AText += '[';
            bool first = true;
            for (const TJSONValue& item : AValue.Items()) {
                if (!first) AText += ',';
                first = false;
                AppendText(item, AText);
            }
            AText += ']';
            break;
        }
        case TJSONKind::Object: {
            AText += '{';
            bool first = true;
            for (const TJSONPair& pair : AValue.Pairs()) {
                if (!first) AText += ',';
                first = false;
                AppendText(TJSONValue::String(pair.Key), AText);
                AText += ':';
                AppendText(pair.Value, AText);
            }
            AText += '}';
            break;
        }
    }
}

TJSONValue ScalarToJSON(const TPropertyScalar& AValue) {
    if (const bool* b = std::get_if<bool>(&AValue)) return TJSONValue::Boolean(*b);
    if (const int64_t* i = std::get_if<int64_t>(&AValue)) return TJSONValue::Integer(*i);
    if (const double* d = std::get_if<double>(&AValue)) return TJSONValue::Number(*d);
    if (const std::string* s = std::get_if<std::string>(&AValue)) return TJSONValue::String(*s);
    return TJSONValue::Null();
}

// A scalar JSON value; false for arrays and objects.
bool JSONToScalar(const TJSONValue& AValue, TPropertyScalar& AResult) {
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
    return ARecordType == "TPoint" || ARecordType == "TAlphaColor";
}

// The number count of the known records; 0 for others (any count).
size_t RecordLength(const std::string& ARecordType) {
    static const std::pair<const char*, size_t> Lengths[] = {
        {"TPoint", 2},  {"TPointF", 2},    {"TPoint3D", 3},    {"TVector3D", 4},
        {"TMatrix", 9}, {"TMatrix3D", 16}, {"TAlphaColor", 4}, {"TAlphaColorF", 4},
    };
    for (const auto& [name, length] : Lengths)
        if (ARecordType == name) return length;
    return 0;
}

constexpr const char* FieldRecordType = "TUBOUniformDef";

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

TPropertyRecord RecordFromJSON(const TJSONValue& AObject, const std::string& AName) {
    TPropertyRecord record;
    record.RecordType = ReadString(AObject, "RecordType");
    const std::string where = Quoted(record.RecordType) + " found in JSONToRttiValue of " + AName;
    const auto unexpected = [&]() { return EDefinitionError("Unexpected value type in RecordType " + where); };
    if (record.RecordType == FieldRecordType) {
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
    if (value == nullptr)
        throw EDefinitionError("Missing value in RecordType " + Quoted(record.RecordType) + " in JSONToRttiValue of " +
                               AName);
    if (!value->IsArray()) throw unexpected();
    const size_t length = RecordLength(record.RecordType);
    if (length != 0 && value->Items().size() != length) throw unexpected();
    const bool integers = IntegerRecord(record.RecordType);
    record.Values.reserve(value->Items().size());
    for (const TJSONValue& item : value->Items()) {
        if (!item.IsNumber()) throw unexpected();
        const double number = item.AsNumber();
        if (!std::isfinite(number)) throw unexpected();
        if (integers) {
            // Points are 32-bit integers, colour channels bytes.
            const double rounded = std::nearbyint(number);
            const bool isByte = record.RecordType == "TAlphaColor";
            if (rounded < (isByte ? 0.0 : INT32_MIN) || rounded > (isByte ? 255.0 : INT32_MAX)) throw unexpected();
            record.Values.push_back(rounded);
        } else {
            record.Values.push_back(number);
        }
    }
    return record;
}

TJSONValue PropertyToJSON(const TPropertyValue& AValue) {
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
    if (const TJSONValue* type = AValue.Find("RecordType"); type != nullptr && type->IsString())
        return RecordFromJSON(AValue, AName);
    if (AValue.IsArray() || AValue.IsObject()) {
        std::string text;
        AppendText(AValue, text);
        return text;
    }
    TPropertyScalar scalar;
    JSONToScalar(AValue, scalar);
    return std::visit([](auto&& AScalar) -> TPropertyValue { return std::move(AScalar); }, std::move(scalar));
}

}  // namespace

TPropertyScalar NumberToScalar(const TJSONValue& ANumber) {
    if (ANumber.NumberKind() == TJSONNumberKind::Integer) return ANumber.AsInteger();
    const double value = ANumber.AsNumber();
    constexpr double Exact = 9007199254740992.0;  // 2^53
    if (std::nearbyint(value) == value && std::fabs(value) <= Exact && !(value == 0 && std::signbit(value)))
        return static_cast<int64_t>(value);
    return value;
}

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
    TProperties properties;
    for (const TJSONValue& entry : AArray.Items()) {
        const TJSONValue* name = entry.Find("Name");
        if (name == nullptr || !name->IsString()) continue;
        const std::string trimmed = Trimmed(name->AsString());
        const TJSONValue* value = entry.Find("Value");
        properties[trimmed] = value != nullptr ? PropertyFromJSON(*value, trimmed) : TPropertyValue(std::monostate());
    }
    AProperties = std::move(properties);
}
