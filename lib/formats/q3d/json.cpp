#include "lib/formats/q3d/json.h"

#include <algorithm>
#include <utility>

namespace {

[[noreturn]] void WrongKind(const char* AWanted) {
    throw EJSONError(std::string("json value is not ") + AWanted);
}

}  // namespace

// --- the tree ---

TJSONValue::TJSONValue(TJSONValue&& AOther) noexcept : FKind(AOther.FKind), FNumberKind(AOther.FNumberKind) {
    FInteger = AOther.FInteger;  // the widest member carries every other one
    static_assert(sizeof(FInteger) >= sizeof(void*) && sizeof(FInteger) >= sizeof(double));
    AOther.FKind = TJSONKind::Null;
}

TJSONValue& TJSONValue::operator=(TJSONValue&& AOther) noexcept {
    if (this != &AOther) {
        Release();
        FKind = AOther.FKind;
        FNumberKind = AOther.FNumberKind;
        FInteger = AOther.FInteger;
        AOther.FKind = TJSONKind::Null;
    }
    return *this;
}

TJSONValue::~TJSONValue() {
    Release();
}

void TJSONValue::Release() noexcept {
    switch (FKind) {
        case TJSONKind::String:
            delete FString;
            break;
        case TJSONKind::Array:
            delete FItems;
            break;
        case TJSONKind::Object:
            delete FPairs;
            break;
        default:
            break;
    }
    FKind = TJSONKind::Null;
}

TJSONValue TJSONValue::Boolean(bool AValue) {
    TJSONValue v;
    v.FKind = TJSONKind::Boolean;
    v.FBoolean = AValue;
    return v;
}

TJSONValue TJSONValue::Integer(int64_t AValue) {
    TJSONValue v;
    v.FKind = TJSONKind::Number;
    v.FNumberKind = TJSONNumberKind::Integer;
    v.FInteger = AValue;
    return v;
}

TJSONValue TJSONValue::Number(double AValue) {
    TJSONValue v;
    v.FKind = TJSONKind::Number;
    v.FNumberKind = TJSONNumberKind::Double;
    v.FDouble = AValue;
    return v;
}

TJSONValue TJSONValue::Single(float AValue) {
    TJSONValue v = Number(AValue);
    v.FNumberKind = TJSONNumberKind::Single;
    return v;
}

TJSONValue TJSONValue::String(std::string AValue) {
    TJSONValue v;
    v.FString = new std::string(std::move(AValue));
    v.FKind = TJSONKind::String;
    return v;
}

TJSONValue TJSONValue::Array() {
    TJSONValue v;
    v.FItems = new std::vector<TJSONValue>();
    v.FKind = TJSONKind::Array;
    return v;
}

TJSONValue TJSONValue::Object() {
    TJSONValue v;
    v.FPairs = new std::vector<TJSONPair>();
    v.FKind = TJSONKind::Object;
    return v;
}

TJSONValue TJSONValue::Clone() const {
    switch (FKind) {
        case TJSONKind::String:
            return String(*FString);
        case TJSONKind::Array: {
            TJSONValue v = Array();
            v.FItems->reserve(FItems->size());
            for (const TJSONValue& item : *FItems) v.FItems->push_back(item.Clone());
            return v;
        }
        case TJSONKind::Object: {
            TJSONValue v = Object();
            v.FPairs->reserve(FPairs->size());
            for (const TJSONPair& pair : *FPairs) v.FPairs->push_back({pair.Key, pair.Value.Clone()});
            return v;
        }
        default: {
            TJSONValue v;
            v.FKind = FKind;
            v.FNumberKind = FNumberKind;
            v.FInteger = FInteger;
            return v;
        }
    }
}

bool TJSONValue::AsBoolean() const {
    if (FKind != TJSONKind::Boolean) WrongKind("a boolean");
    return FBoolean;
}

double TJSONValue::AsNumber() const {
    if (FKind != TJSONKind::Number) WrongKind("a number");
    return FNumberKind == TJSONNumberKind::Integer ? static_cast<double>(FInteger) : FDouble;
}

int64_t TJSONValue::AsInteger() const {
    if (FKind != TJSONKind::Number || FNumberKind != TJSONNumberKind::Integer) WrongKind("an integer");
    return FInteger;
}

const std::string& TJSONValue::AsString() const {
    if (FKind != TJSONKind::String) WrongKind("a string");
    return *FString;
}

const std::vector<TJSONValue>& TJSONValue::Items() const {
    if (FKind != TJSONKind::Array) WrongKind("an array");
    return *FItems;
}

std::vector<TJSONValue>& TJSONValue::Items() {
    if (FKind != TJSONKind::Array) WrongKind("an array");
    return *FItems;
}

TJSONValue& TJSONValue::Append(TJSONValue AValue) {
    return Items().emplace_back(std::move(AValue));
}

const std::vector<TJSONPair>& TJSONValue::Pairs() const {
    if (FKind != TJSONKind::Object) WrongKind("an object");
    return *FPairs;
}

std::vector<TJSONPair>& TJSONValue::Pairs() {
    if (FKind != TJSONKind::Object) WrongKind("an object");
    return *FPairs;
}

TJSONValue& TJSONValue::Add(std::string AKey, TJSONValue AValue) {
    return Pairs().emplace_back(TJSONPair{std::move(AKey), std::move(AValue)}).Value;
}

const TJSONValue* TJSONValue::Find(std::string_view AKey, int AOccurrence) const {
    if (FKind != TJSONKind::Object) return nullptr;
    for (const TJSONPair& pair : *FPairs)
        if (pair.Key == AKey && AOccurrence-- == 0) return &pair.Value;
    return nullptr;
}

const TJSONValue* TJSONValue::FindLast(std::string_view AKey) const {
    if (FKind != TJSONKind::Object) return nullptr;
    for (auto it = FPairs->rbegin(); it != FPairs->rend(); ++it)
        if (it->Key == AKey) return &it->Value;
    return nullptr;
}

int TJSONValue::Depth() const {
    int deepest = 0;
    if (FKind == TJSONKind::Array)
        for (const TJSONValue& item : *FItems) deepest = std::max(deepest, item.Depth());
    else if (FKind == TJSONKind::Object)
        for (const TJSONPair& pair : *FPairs) deepest = std::max(deepest, pair.Value.Depth());
    else
        return 0;
    return deepest + 1;
}
