// The value forms of definition records in model files: matrices, points and colours as strings of fixed-decimal
// numbers, vertex formats as element names, and the rules by which keys are read back (defaults for missing keys,
// integral values written as doubles, hostile numbers refused with the key named).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/exceptions.h"
#include "framework/mesh_data.h"
#include "framework/types.h"
#include "lib/formats/q3d/json.h"

// A document whose values a definition cannot take (a count out of range, an index naming no vertex ...). The
// message names the key or definition.
class EDefinitionError : public Exception {
public:
    using Exception::Exception;
};

// "%.{ADecimals}f" with a point, whatever the locale.
std::string FormatFixed(double AValue, int ADecimals);

// --- text forms (written) ---
std::string MatrixToText(const TMatrix3D& AValue);               // 16 numbers row by row, 7 decimals
std::string PointToText(const TPoint3D& AValue);                 // x y z, 7 decimals
std::string Point2DToText(const TPointF& AValue);                // x y, 7 decimals
std::string ColorToText(const TAlphaColorF& AValue);             // r g b a, 4 decimals
std::string FloatListToText(const std::vector<float>& AValues);  // 7 decimals each
std::string IntListToText(const std::vector<int32_t>& AValues);  // decimal integers
// Element names in ordinal order joined by ",": "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent".
std::string VertexFormatToText(TVertexFormats AValue);
const char* VertexFormatName(TVertexFormat AElement);

// --- text forms (read) ---
// Splits on spaces (empty pieces skipped) and parses each piece as a float; a piece that does not parse gives 0.
// More than AMaxCount numbers raise EDefinitionError naming AKey.
std::vector<float> ParseFloats(std::string_view AText, size_t AMaxCount, std::string_view AKey);
// Unknown names are skipped.
TVertexFormats TextToVertexFormat(std::string_view AText);

// --- reading keys of an object ---
// Each keeps ADefault when the key is missing or holds another JSON kind. A float beyond the single range raises
// EDefinitionError naming the key.
bool ReadBoolean(const TJSONValue& AObject, std::string_view AKey, bool ADefault);
float ReadFloat(const TJSONValue& AObject, std::string_view AKey, float ADefault);
// A string's text; ADefault otherwise.
std::string ReadString(const TJSONValue& AObject, std::string_view AKey, const std::string& ADefault = {});
// Integral values: a double (as BSON stores every number) is rounded to the nearest integer, ties to even. NaN,
// infinities and values outside [AMin, AMax] raise EDefinitionError naming the key.
int64_t ReadInteger(const TJSONValue& AObject, std::string_view AKey, int64_t ADefault, int64_t AMin, int64_t AMax);
// The same rules for a number that is not a key's value (an array item); AWhat names it in the message.
int64_t NumberToInteger(const TJSONValue& AValue, int64_t AMin, int64_t AMax, std::string_view AWhat);

// Matrix, point, 2D point and colour strings. A missing key, another kind or a string without numbers keeps
// AValue; otherwise the numbers fill the value from its first component and the rest become 0. More numbers than
// the value holds raise EDefinitionError.
void ReadMatrix(const TJSONValue& AObject, std::string_view AKey, TMatrix3D& AValue);
void ReadPoint(const TJSONValue& AObject, std::string_view AKey, TPoint3D& AValue);
void ReadPoint2D(const TJSONValue& AObject, std::string_view AKey, TPointF& AValue);
void ReadColor(const TJSONValue& AObject, std::string_view AKey, TAlphaColorF& AValue);
// Float and integer lists (missing: empty). Integer pieces follow the integer rules above (range of int32).
std::vector<float> ReadFloatList(const TJSONValue& AObject, std::string_view AKey);
std::vector<int32_t> ReadIntList(const TJSONValue& AObject, std::string_view AKey);

// The array or object under AKey; null when missing or of another kind.
const TJSONValue* FindArray(const TJSONValue& AObject, std::string_view AKey);
const TJSONValue* FindObject(const TJSONValue& AObject, std::string_view AKey);
