// The JSON document tree of model files, and its text form.
//
// Objects keep their pairs in order, duplicate keys included: model files carry "Type" and "Owner" twice. A value is
// 16 bytes, so that the number arrays of a large mesh stay compact in memory; numbers remember whether they came in
// as integers, doubles or single-precision floats, which decides their shortest exact text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/exceptions.h"

// A document that cannot be read or written (bad syntax, bad UTF-8, too deep, a number out of range).
class EJSONError : public Exception {
public:
    using Exception::Exception;
};

// Nesting of objects and arrays, both forms alike: readers refuse deeper documents before they descend, writers
// refuse deeper trees. Far above what a model tree needs, far below what a thread's stack holds.
inline constexpr int MaxJSONDepth = 256;

enum class TJSONKind : uint8_t { Null, Boolean, Number, String, Array, Object };
// How a number came in; a single is written in the shortest text that reads back as the same float.
enum class TJSONNumberKind : uint8_t { Integer, Double, Single };

struct TJSONPair;

class TJSONValue {
public:
    TJSONValue() noexcept {}
    TJSONValue(TJSONValue&& AOther) noexcept;
    TJSONValue& operator=(TJSONValue&& AOther) noexcept;
    TJSONValue(const TJSONValue&) = delete;
    TJSONValue& operator=(const TJSONValue&) = delete;
    ~TJSONValue();

    static TJSONValue Null() { return TJSONValue(); }
    static TJSONValue Boolean(bool AValue);
    static TJSONValue Integer(int64_t AValue);
    static TJSONValue Number(double AValue);
    static TJSONValue Single(float AValue);
    static TJSONValue String(std::string AValue);
    static TJSONValue Array();
    static TJSONValue Object();
    // A deep copy (documents kept and written back unchanged).
    TJSONValue Clone() const;

    TJSONKind Kind() const { return FKind; }
    TJSONNumberKind NumberKind() const { return FNumberKind; }
    bool IsNull() const { return FKind == TJSONKind::Null; }
    bool IsBoolean() const { return FKind == TJSONKind::Boolean; }
    bool IsNumber() const { return FKind == TJSONKind::Number; }
    bool IsString() const { return FKind == TJSONKind::String; }
    bool IsArray() const { return FKind == TJSONKind::Array; }
    bool IsObject() const { return FKind == TJSONKind::Object; }

    // The value of its own kind; asking for another kind raises EJSONError.
    bool AsBoolean() const;
    // Any number as a double (an integer beyond 2^53 rounds).
    double AsNumber() const;
    // The integer of an Integer number; raises for the other kinds.
    int64_t AsInteger() const;
    const std::string& AsString() const;

    // Array items; raises for other kinds.
    const std::vector<TJSONValue>& Items() const;
    std::vector<TJSONValue>& Items();
    TJSONValue& Append(TJSONValue AValue);

    // Object pairs in document order; raises for other kinds.
    const std::vector<TJSONPair>& Pairs() const;
    std::vector<TJSONPair>& Pairs();
    // Appends a pair (an existing key is not replaced) and answers its value.
    TJSONValue& Add(std::string AKey, TJSONValue AValue);
    // The value of the first pair of that key (AOccurrence 0), the second (1) ...; null when there is none or this
    // is not an object.
    const TJSONValue* Find(std::string_view AKey, int AOccurrence = 0) const;
    // The value of the last pair of that key: the second "Type" of a material, or the only one.
    const TJSONValue* FindLast(std::string_view AKey) const;

    // Number of nested levels: 0 for a scalar, 1 for an empty array or object.
    int Depth() const;

private:
    void Release() noexcept;

    TJSONKind FKind = TJSONKind::Null;
    TJSONNumberKind FNumberKind = TJSONNumberKind::Integer;
    union {
        bool FBoolean;
        int64_t FInteger;
        double FDouble;
        std::string* FString;
        std::vector<TJSONValue>* FItems;
        std::vector<TJSONPair>* FPairs;
    };
};

struct TJSONPair {
    std::string Key;
    TJSONValue Value;
};

// Receives written text piece by piece (a string, a file, a compressor).
class TJSONSink {
public:
    virtual ~TJSONSink() = default;
    virtual void Write(std::string_view AText) = 0;
};

// Writes AValue as UTF-8 JSON text: compact, or indented by two spaces a level with ABeautified. Strings are escaped;
// a string or key that is not UTF-8, or a key holding NUL, raises EJSONError naming the key; so does a tree deeper
// than MaxJSONDepth and a non-finite number.
void WriteJSONText(const TJSONValue& AValue, TJSONSink& ASink, bool ABeautified);
std::string JSONToText(const TJSONValue& AValue, bool ABeautified);

// The writers' refusals, shared by the text and BSON forms so that both answer alike. AKey is the key the value
// sits under (for array items the key of the enclosing array); null at the document's root.
bool IsUTF8(std::string_view AText) noexcept;
// A key as messages show it: quoted, bytes that are not printable UTF-8 as \xNN.
std::string QuoteJSONKey(std::string_view AKey);
// "of key \"Name\"", or "at the document root" for null.
std::string JSONKeyPlace(const std::string* AKey);
// Raises EJSONError when AText is not UTF-8.
void CheckJSONString(std::string_view AText, const std::string* AKey);
// Raises EJSONError when AKey is not UTF-8 or holds NUL.
void CheckJSONKey(const std::string& AKey);
[[noreturn]] void RaiseJSONTooDeep(const std::string* AKey);
[[noreturn]] void RaiseJSONNotFinite(const std::string* AKey);

// Parses one JSON document (UTF-8, a leading byte-order mark allowed). Raises EJSONError for bad syntax, bad UTF-8,
// trailing content, numbers out of range and nesting past MaxJSONDepth. Keys keep their order and duplicates.
TJSONValue ParseJSONText(std::string_view AText);
