/*
 * Text forms and JSON key readers for definition records. Writers format each number with
 * FormatFixed and join them with spaces. Readers split a string on a separator with ForEachPiece
 * and parse each piece with from_chars. Key readers look a key up with Find, keep the caller's
 * default when it is missing or of another JSON kind, and throw EDefinitionError naming the key
 * for numbers a definition cannot hold. ElementNames serves both the writing and the reading of
 * vertex formats, so both follow one ordinal order.
 */
#include "lib/formats/def_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Indexed by TVertexFormat ordinal: VertexFormatName, VertexFormatToText and TextToVertexFormat
// all depend on this order matching the enum.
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
    // The test is <= so that the piece after the last separator is visited. For "1  2 " the pieces
    // visited are "1" and "2": the empty piece between the two spaces is skipped, and the final
    // pass starts at 5, finds no separator and visits nothing.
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
    // from_chars does not take a leading '+', so it is stepped over here and "+1.5" reads as 1.5.
    // A lone "+" leaves an empty range, which fails and gives 0.
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    // A piece that parses only in part, such as "1.5x", gives 0 rather than 1.5.
    if (error != std::errc() || end != last) return 0;
    return value;
}

std::string JoinFixed(const float* AValues, size_t ACount, int ADecimals) {
    std::string text;
    // Only a capacity hint: about four characters per number besides the decimals.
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
    // Missing components are padded with zeros, so "1 2" read for a point gives 1 2 0. Too many
    // numbers have already thrown in ParseFloats, and a string with no pieces returns false above,
    // so the caller's value stays.
    ANumbers.resize(ACount, 0.0f);
    return true;
}

}  // namespace

std::string FormatFixed(double AValue, int ADecimals) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, AValue, std::chars_format::fixed, ADecimals);
    // to_chars fails only when the fixed text does not fit in 64 characters, as for 1e60 at 7
    // decimals, which needs over 60 digits before the point. Such a value is written as a word
    // chosen by NaN and sign.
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

// The table is indexed directly, so AElement must be an ordinal below VertexFormatCount.
const char* VertexFormatName(TVertexFormat AElement) {
    return ElementNames[static_cast<int>(AElement)];
}

std::string VertexFormatToText(TVertexFormats AValue) {
    std::string text;
    // Output follows ordinal order, whatever order the flags were set in.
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
        // The count is tested before each push, so exactly AMaxCount numbers pass. With AMaxCount
        // 3, "1 2 3 4" throws at "4". Pieces that do not parse still count, as 0.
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
    if (value == nullptr || !value->IsNumber()) return ADefault;
    // A number past the single range would become an infinity that no writer can store again.
    const float result = static_cast<float>(value->AsNumber());
    if (!std::isfinite(result))
        throw EDefinitionError("invalid number in " + Quoted(AKey) + " - a finite single-precision number expected");
    return result;
}

std::string ReadString(const TJSONValue& AObject, std::string_view AKey, const std::string& ADefault) {
    const TJSONValue* value = AObject.Find(AKey);
    return value != nullptr && value->IsString() ? value->AsString() : ADefault;
}

int64_t NumberToInteger(const TJSONValue& AValue, int64_t AMin, int64_t AMax, std::string_view AWhat) {
    int64_t result = 0;
    // Values stored as integers skip rounding. Doubles are rounded first: 2.5 gives 2 and 3.5
    // gives 4. With the range 0 to 255, 255.4 passes and 255.6 (256) is refused.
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
    // This is the only range test on the integer path. On the double path it repeats the bound on
    // the converted value.
    if (result < AMin || result > AMax)
        throw EDefinitionError("invalid number in " + std::string(AWhat) + " - an integer from " +
                               std::to_string(AMin) + " to " + std::to_string(AMax) + " expected");
    return result;
}

int64_t ReadInteger(const TJSONValue& AObject, std::string_view AKey, int64_t ADefault, int64_t AMin, int64_t AMax) {
    const TJSONValue* value = AObject.Find(AKey);
    // A number stored as a string ("12") is another kind and gives ADefault, not an error.
    if (value == nullptr || !value->IsNumber()) return ADefault;
    return NumberToInteger(*value, AMin, AMax, Quoted(AKey));
}

void ReadMatrix(const TJSONValue& AObject, std::string_view AKey, TMatrix3D& AValue) {
    std::vector<float> numbers;
    // On false AValue is untouched, so a missing key keeps whatever the caller set before.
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
    // Each piece follows the integer rules: "1.5 2.5 -3" gives 2 2 -3. A piece that does not parse
    // gives 0. INT32_MIN and INT32_MAX are exact in double, so the bounds compare exactly.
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
    // The kind is checked here so that callers can iterate or look up members without testing it
    // again.
    return value != nullptr && value->IsArray() ? value : nullptr;
}

const TJSONValue* FindObject(const TJSONValue& AObject, std::string_view AKey) {
    const TJSONValue* value = AObject.Find(AKey);
    return value != nullptr && value->IsObject() ? value : nullptr;
}
