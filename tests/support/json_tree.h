// JSON trees for the text and BSON tests: a sample holding every kind of value and string a model file carries, and
// a comparison that names the first difference by its path.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "lib/formats/q3d/json.h"

namespace json_tree {

// Duplicate keys, nesting, empty containers, every number kind and strings that need escaping.
inline TJSONValue Sample() {
    TJSONValue root = TJSONValue::Object();
    root.Add("Type", TJSONValue::String("Quillon.DefTypes.TMaterialDef"));
    root.Add("Id", TJSONValue::String("Material1"));
    root.Add("Type", TJSONValue::String("Pbr"));  // the duplicate a material carries
    root.Add("SourceCode", TJSONValue::String("line 1\r\nsay \"hi\" \\ tab\there\x01\x1f\b\f end"));
    root.Add("Name", TJSONValue::String("Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9D\x84\x9E"));  // 2-, 3-, 4-byte forms
    root.Add("Empty", TJSONValue::String(""));
    root.Add("Zero", TJSONValue::String(std::string("a\0b", 3)));  // NUL inside a value, as JSON and BSON allow
    root.Add("Nothing", TJSONValue::Null());
    root.Add("Yes", TJSONValue::Boolean(true));
    root.Add("No", TJSONValue::Boolean(false));
    TJSONValue& numbers = root.Add("Numbers", TJSONValue::Array());
    numbers.Append(TJSONValue::Integer(0));
    numbers.Append(TJSONValue::Integer(-42));
    numbers.Append(TJSONValue::Integer((int64_t(1) << 53) + 1));  // beyond what a double holds
    numbers.Append(TJSONValue::Integer(INT64_MIN));
    numbers.Append(TJSONValue::Integer(INT64_MAX));
    numbers.Append(TJSONValue::Number(3.0));
    numbers.Append(TJSONValue::Number(0.1));
    numbers.Append(TJSONValue::Number(-1.5e300));
    numbers.Append(TJSONValue::Number(5e-324));
    numbers.Append(TJSONValue::Single(0.1f));
    numbers.Append(TJSONValue::Single(16777216.0f));
    root.Add("EmptyArray", TJSONValue::Array());
    root.Add("EmptyObject", TJSONValue::Object());
    TJSONValue& children = root.Add("Children", TJSONValue::Array());
    TJSONValue& child = children.Append(TJSONValue::Object());
    child.Add("Owner", TJSONValue::Null());
    child.Add("Owner", TJSONValue::String("Camera1"));
    child.Add("Nested", TJSONValue::Array())
        .Append(TJSONValue::Array())
        .Append(TJSONValue::Object())
        .Add("Deep", TJSONValue::Boolean(true));
    children.Append(TJSONValue::String("second item"));
    return root;
}

// A tree of ADepth levels: arrays in arrays, every third level an object under key "k".
inline TJSONValue Nested(int ADepth) {
    TJSONValue root = TJSONValue::Array();
    TJSONValue* level = &root;
    for (int i = 1; i < ADepth; ++i) {
        TJSONValue next = i % 3 == 0 ? TJSONValue::Object() : TJSONValue::Array();
        level = level->IsArray() ? &level->Append(std::move(next)) : &level->Add("k", std::move(next));
    }
    return root;
}

// Text form of the same nesting.
inline std::string NestedText(int ADepth) {
    std::string open, close;
    for (int i = 0; i < ADepth; ++i) {
        const bool object = i % 3 == 0 && i > 0;
        open += object ? (i + 1 < ADepth ? "{\"k\":" : "{") : "[";
        close += object ? '}' : ']';
    }
    return open + std::string(close.rbegin(), close.rend());
}

// Equal in kind, value and pair order. A Single written and read back comes as a Double of the same float; an
// Integer read from BSON may come back as a Double of the same value when AIntegersAsDoubles.
inline testing::AssertionResult Same(const TJSONValue& AExpected, const TJSONValue& AActual,
                                     bool AIntegersAsDoubles = false, const std::string& APath = "$") {
    auto differ = [&](const std::string& AWhat) { return testing::AssertionFailure() << APath << ": " << AWhat; };
    if (AExpected.Kind() != AActual.Kind()) return differ("kind differs");
    switch (AExpected.Kind()) {
        case TJSONKind::Null:
            return testing::AssertionSuccess();
        case TJSONKind::Boolean:
            if (AExpected.AsBoolean() != AActual.AsBoolean()) return differ("boolean differs");
            return testing::AssertionSuccess();
        case TJSONKind::String:
            if (AExpected.AsString() != AActual.AsString())
                return differ("\"" + AActual.AsString() + "\" instead of \"" + AExpected.AsString() + "\"");
            return testing::AssertionSuccess();
        case TJSONKind::Number:
            switch (AExpected.NumberKind()) {
                case TJSONNumberKind::Integer:
                    if (AActual.NumberKind() == TJSONNumberKind::Integer) {
                        if (AActual.AsInteger() != AExpected.AsInteger()) return differ("integer differs");
                    } else if (!AIntegersAsDoubles || AActual.AsNumber() != AExpected.AsNumber()) {
                        return differ("integer came back as " + std::to_string(AActual.AsNumber()));
                    }
                    return testing::AssertionSuccess();
                case TJSONNumberKind::Double:
                    if (AActual.NumberKind() != TJSONNumberKind::Double) return differ("no longer a double");
                    if (std::bit_cast<uint64_t>(AActual.AsNumber()) != std::bit_cast<uint64_t>(AExpected.AsNumber()))
                        return differ("double differs");
                    return testing::AssertionSuccess();
                case TJSONNumberKind::Single:
                    if (AActual.NumberKind() == TJSONNumberKind::Integer) return differ("single became an integer");
                    if (std::bit_cast<uint32_t>(static_cast<float>(AActual.AsNumber())) !=
                        std::bit_cast<uint32_t>(static_cast<float>(AExpected.AsNumber())))
                        return differ("single differs");
                    return testing::AssertionSuccess();
            }
            return differ("unknown number kind");
        case TJSONKind::Array: {
            const auto& expected = AExpected.Items();
            const auto& actual = AActual.Items();
            if (expected.size() != actual.size()) return differ("array length differs");
            for (size_t i = 0; i < expected.size(); ++i)
                if (auto result =
                        Same(expected[i], actual[i], AIntegersAsDoubles, APath + "[" + std::to_string(i) + "]");
                    !result)
                    return result;
            return testing::AssertionSuccess();
        }
        case TJSONKind::Object: {
            const auto& expected = AExpected.Pairs();
            const auto& actual = AActual.Pairs();
            if (expected.size() != actual.size()) return differ("pair count differs");
            for (size_t i = 0; i < expected.size(); ++i) {
                if (expected[i].Key != actual[i].Key) return differ("key " + std::to_string(i) + " differs");
                if (auto result =
                        Same(expected[i].Value, actual[i].Value, AIntegersAsDoubles, APath + "." + expected[i].Key);
                    !result)
                    return result;
            }
            return testing::AssertionSuccess();
        }
    }
    return differ("unknown kind");
}

}  // namespace json_tree
