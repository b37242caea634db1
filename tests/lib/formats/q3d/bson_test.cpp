/*
 * Round-trip and fault tests for the BSON side of the q3d JSON tree, checking
 * TQuillonBSONWriter::WriteDocument and ReadBSONDocument against byte layouts built by hand or by
 * libbson. Built lets libbson produce inputs the writer never emits, such as int32, binary, date
 * and decimal128 elements. PutLength and NestedArrays hand-craft documents at and beyond the
 * nesting cap. Faults are compared as full message text, so the exact wording and offsets are part
 * of each check.
 */
#include <bson/bson.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lib/formats/q3d/bson_writer.h"
#include "lib/formats/q3d/json_bson.h"
#include "support/json_tree.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Returns the reader's error text, or "(read)" when the bytes parse, so a document that was
// accepted shows up as a plain string mismatch in EXPECT_EQ instead of an uncaught success.
std::string ReadError(const TBytes& ABytes) {
    try {
        ReadBSONDocument(ABytes);
    } catch (const EJSONError& e) {
        return e.what();
    }
    return "(read)";
}

// The bytes of a document that libbson builds, for inputs our writer would not produce.
template <typename TFill>
TBytes Built(TFill AFill) {
    // The bytes are copied out before bson_destroy because the pointer from bson_get_data belongs
    // to the document and is released with it.
    bson_t* document = bson_new();
    AFill(document);
    const uint8_t* data = bson_get_data(document);
    TBytes bytes(data, data + document->len);
    bson_destroy(document);
    return bytes;
}

// Writes ALength little-endian into the four bytes starting at AOffset, as BSON length fields
// require; the caller must already have sized ABytes past AOffset + 3.
void PutLength(TBytes& ABytes, size_t AOffset, uint32_t ALength) {
    for (int i = 0; i < 4; ++i) ABytes[AOffset + i] = static_cast<uint8_t>(ALength >> (8 * i));
}

// A document of ADepth levels: the root, then arrays each holding the next under key "0".
TBytes NestedArrays(int ADepth) {
    TBytes bytes;
    bytes.reserve(8 * static_cast<size_t>(ADepth));
    // Each outer level adds a 7-byte header (length, type 0x04, key "0", NUL) and later one
    // closing NUL, so 8 bytes per level; for ADepth 3 the lengths are 21 for the root and 13 for
    // its child, then a 5-byte empty array and 2 closing NULs, 21 bytes in all.
    for (int level = 0; level < ADepth - 1; ++level) {
        const size_t at = bytes.size();
        bytes.insert(bytes.end(), {0, 0, 0, 0, 0x04, '0', 0});
        PutLength(bytes, at, static_cast<uint32_t>(5 + 8 * (ADepth - 1 - level)));
    }
    // The innermost level is an empty array of 5 bytes; the ADepth - 1 zeros that follow close
    // every enclosing level, innermost first.
    bytes.insert(bytes.end(), {5, 0, 0, 0, 0});
    bytes.insert(bytes.end(), static_cast<size_t>(ADepth - 1), 0);
    return bytes;
}

TEST(BSON, SampleRoundTrips) {
    const TJSONValue sample = json_tree::Sample();
    const TJSONValue back = ReadBSONDocument(TQuillonBSONWriter::WriteDocument(sample));
    // Integers a double holds exactly come back as doubles of the same value.
    EXPECT_TRUE(json_tree::Same(sample, back, true));
    // Beyond 2^53 they stay integers, exact.
    const auto& numbers = back.Find("Numbers")->Items();
    EXPECT_EQ(numbers[2].AsInteger(), (int64_t(1) << 53) + 1);
    EXPECT_EQ(numbers[3].AsInteger(), INT64_MIN);
    EXPECT_EQ(numbers[1].NumberKind(), TJSONNumberKind::Double);
}

// Keys in order with duplicates, array keys counted from "0", numbers as doubles unless a double would round them.
TEST(BSON, WrittenBytes) {
    TJSONValue root = TJSONValue::Object();
    TJSONValue& list = root.Add("a", TJSONValue::Array());
    list.Append(TJSONValue::Boolean(true));
    list.Append(TJSONValue::Null());
    list.Append(TJSONValue::Integer(2));
    root.Add("a", TJSONValue::String("x"));
    // -(2^53) - 1 is one past the range a double holds exactly, so it must come out as an int64
    // element, while the 2 in the array becomes a double.
    root.Add("b", TJSONValue::Integer(-(int64_t(1) << 53) - 1));
    // clang-format off
    const TBytes expected = {
        0x33, 0, 0, 0,                                                  // document length 51
        0x04, 'a', 0, 0x17, 0, 0, 0,                                    // array "a" of 23 bytes
        0x08, '0', 0, 1,                                                //   "0": true
        0x0A, '1', 0,                                                   //   "1": null
        0x01, '2', 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0,                     //   "2": 2.0, end of array
        0x02, 'a', 0, 2, 0, 0, 0, 'x', 0,                               // "a": "x"
        0x12, 'b', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDF, 0xFF,   // "b": int64 -(2^53) - 1
        0};
    // clang-format on
    EXPECT_EQ(TQuillonBSONWriter::WriteDocument(root), expected);
}

TEST(BSON, IntegerKindsRead) {
    // int32 and int64 elements both read as integers, and a double stays a Double even when its
    // value is whole.
    const TJSONValue value = ReadBSONDocument(Built([](bson_t* d) {
        bson_append_int32(d, "i", -1, -7);
        bson_append_int64(d, "l", -1, INT64_MAX);
        bson_append_double(d, "d", -1, 3.0);
    }));
    EXPECT_EQ(value.Find("i")->AsInteger(), -7);
    EXPECT_EQ(value.Find("l")->AsInteger(), INT64_MAX);
    EXPECT_EQ(value.Find("d")->NumberKind(), TJSONNumberKind::Double);
}

TEST(BSON, HostileDocumentsGiveTheirFault) {
    // Layout of these 36 bytes: length at 0..3, string element type at 4, key "Name" at 5..9,
    // string length at 10..13, "abc" plus NUL at 14..17, child type at 18, key "Sub" at 19..22,
    // child length at 23..26 (12), int32 type at 27, key "n" at 28..29, value at 30..33, child NUL
    // at 34, final NUL at 35.
    const TBytes valid = Built([](bson_t* d) {
        bson_append_utf8(d, "Name", -1, "abc", -1);
        bson_t child;
        bson_append_document_begin(d, "Sub", -1, &child);
        bson_append_int32(&child, "n", -1, 1);
        bson_append_document_end(d, &child);
    });
    // Every offset passed to changed below depends on this exact size and layout.
    ASSERT_EQ(valid.size(), 36u);
    struct Case {
        const char* Name;
        TBytes Bytes;
        const char* Fault;
    };
    // Each case copies the valid bytes and alters one, so the cases stay independent.
    auto changed = [&](size_t AOffset, uint8_t AByte) {
        TBytes bytes = valid;
        bytes[AOffset] = AByte;
        return bytes;
    };
    TBytes truncated(valid.begin(), valid.end() - 3);
    TBytes trailing = valid;
    trailing.push_back(0);
    TBytes trailingCounted = trailing;
    // Counting the extra byte in the length field gets past the size check, so the fault moves to
    // the stray byte at offset 37.
    PutLength(trailingCounted, 0, static_cast<uint32_t>(trailingCounted.size()));
    // "length huge" sets the top length byte to 0x7F, giving 0x7F000000 + 36 = 2130706468; "child
    // length short" claims 10 bytes where 12 are used, so the fault lands at offset 30 inside the
    // child.
    const Case cases[] = {
        {"empty", {}, "truncated document of 0 bytes"},
        {"four bytes", {5, 0, 0, 0}, "truncated document of 4 bytes"},
        {"truncated", truncated, "length field of 36 bytes, but 33 bytes given"},
        {"length too small", changed(0, 35), "length field of 35 bytes, but 36 bytes given"},
        {"length huge", changed(3, 0x7F), "length field of 2130706468 bytes, but 36 bytes given"},
        {"no final NUL", changed(35, 1), "document does not end with a NUL byte"},
        {"trailing byte", trailing, "length field of 36 bytes, but 37 bytes given"},
        {"trailing byte counted", trailingCounted, "damaged data at offset 37"},
        {"string length beyond", changed(10, 0x40), "damaged data at offset 10"},
        {"string without NUL", changed(17, 'x'), "damaged data at offset 17"},
        {"child length beyond", changed(23, 0x30), "damaged data at offset 23"},
        {"child length short", changed(23, 10), "damaged data at offset 30"},
        {"unknown type", changed(27, 0x42), "damaged data at offset 30"},
        {"bad UTF-8 string", changed(15, 0xFF), "string of key \"Name\" is not valid UTF-8"},
        {"UTF-8 surrogate", Built([](bson_t* d) { bson_append_utf8(d, "S", -1, "\xED\xA0\x80", 3); }),
         "string of key \"S\" is not valid UTF-8"},
        {"bad UTF-8 key", changed(5, 0xC3), "key \"\\xc3ame\" is not valid UTF-8"},
        {"bad UTF-8 in an array", Built([](bson_t* d) {
             bson_t list;
             bson_append_array_begin(d, "List", -1, &list);
             bson_append_utf8(&list, "0", -1, "ok", -1);
             bson_append_utf8(&list, "1", -1, "\xC3(", -1);
             bson_append_array_end(d, &list);
         }),
         "string of key \"List\" is not valid UTF-8"},
        {"binary", Built([](bson_t* d) { bson_append_binary(d, "Blob", -1, BSON_SUBTYPE_BINARY, nullptr, 0); }),
         "unsupported binary value of key \"Blob\""},
        {"date", Built([](bson_t* d) { bson_append_date_time(d, "When", -1, 0); }),
         "unsupported date value of key \"When\""},
        {"decimal", Built([](bson_t* d) {
             bson_decimal128_t value{};
             bson_append_decimal128(d, "D", -1, &value);
         }),
         "unsupported decimal128 value of key \"D\""},
        {"NaN", Built([](bson_t* d) { bson_append_double(d, "X", -1, std::nan("")); }),
         "number of key \"X\" is not finite"},
    };
    // Every message must carry the common reader prefix followed by the case's own fault text.
    for (const Case& c : cases)
        EXPECT_EQ(ReadError(c.Bytes), std::string("failed to read bson data - ") + c.Fault) << c.Name;
}

TEST(BSON, NestingCapOnBothSides) {
    TJSONValue root = TJSONValue::Object();  // a document's root is an object: one level more
    // The root object counts as one level, so a tree of MaxJSONDepth - 1 under it reaches exactly
    // the cap and must still round-trip.
    root.Add("k", json_tree::Nested(MaxJSONDepth - 1));
    EXPECT_TRUE(json_tree::Same(root, ReadBSONDocument(TQuillonBSONWriter::WriteDocument(root)), true));
    // NestedArrays counts the root in ADepth, so this document sits exactly at the cap and must
    // read back with that depth.
    EXPECT_EQ(ReadBSONDocument(NestedArrays(MaxJSONDepth)).Depth(), MaxJSONDepth);

    const std::string tooDeep = "failed to read bson data - nesting of key \"0\" deeper than 256 levels";
    // One level past the cap is refused, and the message names key "0", the key every nested array
    // is stored under.
    EXPECT_EQ(ReadError(NestedArrays(MaxJSONDepth + 1)), tooDeep);
    // Far deeper input fails at the cap, not on the stack.
    EXPECT_EQ(ReadError(NestedArrays(100000)), tooDeep);
}

// Both writers refuse alike, with the same message.
TEST(BSON, WritersRefuseAlike) {
    struct Case {
        std::string Key;
        TJSONValue Value;
        const char* Message;
    };
    // The bad item sits inside an array, yet the message must name the object key "List" that
    // holds the array.
    TJSONValue badItem = TJSONValue::Array();
    badItem.Append(TJSONValue::String("\xC3"));
    // Root object plus this array plus MaxJSONDepth - 1 nested levels is one level past the cap;
    // the message names key "k" from inside the nested tree, not "Deep".
    TJSONValue tooDeep = TJSONValue::Array();
    tooDeep.Append(json_tree::Nested(MaxJSONDepth - 1));
    Case cases[] = {
        {"Name", TJSONValue::String("ab\xFF"), "string of key \"Name\" is not valid UTF-8"},
        {"List", std::move(badItem), "string of key \"List\" is not valid UTF-8"},
        {std::string("a\0b", 3), TJSONValue::Null(), "key \"a\\x00b\" holds a NUL character"},
        {"Na\xFFme", TJSONValue::Null(), "key \"Na\\xffme\" is not valid UTF-8"},
        {"X", TJSONValue::Number(std::numeric_limits<double>::infinity()), "number of key \"X\" is not finite"},
        {"Deep", std::move(tooDeep), "nesting of key \"k\" deeper than 256 levels"},
    };
    // Both writers run on the same root; a writer that does not throw leaves its string empty,
    // which then fails the comparison.
    for (Case& c : cases) {
        TJSONValue root = TJSONValue::Object();
        root.Add(c.Key, std::move(c.Value));
        std::string text, bson;
        try {
            JSONToText(root, false);
        } catch (const EJSONError& e) {
            text = e.what();
        }
        try {
            TQuillonBSONWriter::WriteDocument(root);
        } catch (const EJSONError& e) {
            bson = e.what();
        }
        EXPECT_EQ(text, c.Message);
        EXPECT_EQ(bson, c.Message);
    }
}

}  // namespace
