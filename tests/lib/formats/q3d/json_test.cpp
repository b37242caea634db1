/*
 * Tests for the JSON text reader and writer: ParseJSONText, JSONToText and the streaming
 * WriteJSONText with a TJSONSink. They cover round trips in compact and indented layout, the exact
 * text of integers, doubles and singles, how read numbers are kinded, and bit-exact float round
 * trips over random bit patterns. Hostile input is checked for the fault text and the byte offset
 * at its end, the nesting cap is checked from both the reading and the writing side, and the
 * writer must refuse what text cannot carry.
 */
#include "lib/formats/q3d/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/json_tree.h"

namespace {

// Returns the parse error, or "(parsed)" when the text is accepted, so an input that should have
// failed gives a readable mismatch.
std::string ParseError(std::string_view AText) {
    try {
        ParseJSONText(AText);
    } catch (const EJSONError& e) {
        return e.what();
    }
    return "(parsed)";
}

// Like ParseError but for the compact writer; "(written)" marks a value that was not refused.
std::string WriteError(const TJSONValue& AValue) {
    try {
        JSONToText(AValue, false);
    } catch (const EJSONError& e) {
        return e.what();
    }
    return "(written)";
}

TEST(JSONText, SampleRoundTripsInBothLayouts) {
    const TJSONValue sample = json_tree::Sample();
    // Both layouts must round-trip, and rewriting parsed text must give the same bytes again.
    for (bool beautified : {false, true}) {
        const std::string text = JSONToText(sample, beautified);
        EXPECT_TRUE(json_tree::Same(sample, ParseJSONText(text))) << text;
        // A second pass gives the same bytes: nothing drifts.
        EXPECT_EQ(JSONToText(ParseJSONText(text), beautified), text);
    }
}

TEST(JSONText, CompactAndIndentedLayout) {
    TJSONValue root = TJSONValue::Object();
    root.Add("a", TJSONValue::Integer(1));
    root.Add("a", TJSONValue::String("x\r\n\"\\\x07/\xC3\xA9"));
    TJSONValue& list = root.Add("list", TJSONValue::Array());
    list.Append(TJSONValue::Number(2.5));
    list.Append(TJSONValue::Object());
    list.Append(TJSONValue::Array());
    // Add returns the new child, so the chained Add puts "b" inside "o".
    root.Add("o", TJSONValue::Object()).Add("b", TJSONValue::Null());
    EXPECT_EQ(JSONToText(root, false),
              "{\"a\":1,\"a\":\"x\\r\\n\\\"\\\\\\u0007/\xC3\xA9\",\"list\":[2.5,{},[]],\"o\":{\"b\":null}}");
    EXPECT_EQ(JSONToText(root, true),
              "{\n"
              "  \"a\": 1,\n"
              "  \"a\": \"x\\r\\n\\\"\\\\\\u0007/\xC3\xA9\",\n"
              "  \"list\": [\n"
              "    2.5,\n"
              "    {},\n"
              "    []\n"
              "  ],\n"
              "  \"o\": {\n"
              "    \"b\": null\n"
              "  }\n"
              "}");
    // An empty container prints as "{}" in indented layout too, with no line break inside.
    EXPECT_EQ(JSONToText(TJSONValue::Object(), true), "{}");
}

TEST(JSONText, NumberTexts) {
    struct Case {
        TJSONValue Value;
        const char* Text;
    };
    // Doubles keep a ".0" when whole so they read back as doubles; singles print their shortest
    // float text, so 0.1f gives "0.1" rather than the digits of its widened double.
    Case cases[] = {
        {TJSONValue::Integer(3), "3"},
        {TJSONValue::Integer(INT64_MIN), "-9223372036854775808"},
        {TJSONValue::Integer((int64_t(1) << 53) + 1), "9007199254740993"},
        {TJSONValue::Number(3.0), "3.0"},  // stays a float when read
        {TJSONValue::Number(-0.0), "-0.0"},
        {TJSONValue::Number(0.1), "0.1"},
        {TJSONValue::Number(1e300), "1e+300"},
        {TJSONValue::Number(5e-324), "5e-324"},
        {TJSONValue::Number(0.30000000000000004), "0.30000000000000004"},
        {TJSONValue::Single(0.1f), "0.1"},  // not 0.10000000149011612
        {TJSONValue::Single(100.0f), "100.0"},
        {TJSONValue::Single(3.4028235e38f), "3.4028235e+38"},
        {TJSONValue::Single(1e-45f), "1e-45"},
    };
    for (const Case& c : cases) EXPECT_EQ(JSONToText(c.Value, false), c.Text);
}

TEST(JSONText, NumberKindsRead) {
    struct Case {
        const char* Text;
        TJSONNumberKind Kind;
        double Value;
    };
    // A number with a fraction or an exponent reads as Double, otherwise as Integer; "-0" is an
    // integer 0, and both int64 limits must still read as integers.
    const Case cases[] = {
        {"3", TJSONNumberKind::Integer, 3},
        {"-0", TJSONNumberKind::Integer, 0},
        {"9223372036854775807", TJSONNumberKind::Integer, 9223372036854775807.0},
        {"-9223372036854775808", TJSONNumberKind::Integer, -9223372036854775808.0},
        {"3.0", TJSONNumberKind::Double, 3},
        {"1e3", TJSONNumberKind::Double, 1000},
        {"1E-2", TJSONNumberKind::Double, 0.01},
        {"1e-400", TJSONNumberKind::Double, 0},  // underflow to zero loses nothing a reader could use
    };
    for (const Case& c : cases) {
        const TJSONValue value = ParseJSONText(c.Text);
        ASSERT_TRUE(value.IsNumber()) << c.Text;
        EXPECT_EQ(value.NumberKind(), c.Kind) << c.Text;
        EXPECT_EQ(value.AsNumber(), c.Value) << c.Text;
    }
    EXPECT_EQ(ParseJSONText("9223372036854775807").AsInteger(), INT64_MAX);
    EXPECT_EQ(ParseJSONText("-9223372036854775808").AsInteger(), INT64_MIN);
}

// Every float read back through a double is the same float, including those whose shortest text rounds twice.
TEST(JSONText, SinglesReadBackBitExact) {
    // A fixed seed keeps the run repeatable; random 32-bit patterns reach subnormals and every
    // exponent.
    std::mt19937 random(20);
    TJSONValue list = TJSONValue::Array();
    std::vector<float> values;
    while (values.size() < 200000) {
        const float value = std::bit_cast<float>(static_cast<uint32_t>(random()));
        // NaN and infinity are skipped because the writer refuses non-finite numbers.
        if (!std::isfinite(value)) continue;
        values.push_back(value);
        list.Append(TJSONValue::Single(value));
    }
    const TJSONValue back = ParseJSONText(JSONToText(list, false));
    ASSERT_EQ(back.Items().size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        // Bit patterns are compared, so -0.0f and 0.0f count as different and any rounding slip is
        // caught.
        const float read = static_cast<float>(back.Items()[i].AsNumber());
        ASSERT_EQ(std::bit_cast<uint32_t>(read), std::bit_cast<uint32_t>(values[i])) << values[i];
    }
}

TEST(JSONText, HostileTextGivesItsFaultAndPosition) {
    struct Case {
        std::string Text;
        const char* Fault;
        int Byte;
    };
    // Byte is the zero-based offset of the fault; for trailing content it points at the first byte
    // after the value, and for numbers at the first byte of the number.
    const Case cases[] = {
        {"", "unexpected end of input", 0},
        {"{\"a\": 1} x", "expected end of input", 9},  // trailing content
        {"{\"a\": 1} {}", "expected end of input", 9},
        {"[1, 2", "unexpected end of input", 5},
        {"{\"a\": 1,}", "unexpected '}'", 8},
        {"[\"a\xFF\"]", "ill-formed UTF-8", 3},
        {"[\"\xC0\xAF\"]", "ill-formed UTF-8", 2},          // overlong '/'
        {"[\"\xED\xA0\x80\"]", "ill-formed UTF-8", 3},      // a surrogate in UTF-8
        {"[\"\xF4\x90\x80\x80\"]", "ill-formed UTF-8", 3},  // beyond U+10FFFF
        {"{\"\xE2\x82\": 1}", "ill-formed UTF-8", 4},       // in a key
        {"[\"\\ud800\"]", "surrogate U+D800..U+DBFF", 8},   // a lone surrogate escape
        {"[\"a\nb\"]", "control character U+000A", 3},      // a raw control character
        {"\xEF\xBB{}", "invalid BOM", 2},
        {"[1e400]", "number out of range (1e400)", 1},
        {"[0, -1.5e309 ]", "number out of range (-1.5e309)", 4},
        {"[18446744073709551616]", "integer out of range (18446744073709551616)", 1},
        {"9223372036854775808", "integer out of range (9223372036854775808)", 0},
        {"[-9223372036854775809]", "integer out of range (-9223372036854775809)", 1},
    };
    for (const Case& c : cases) {
        const std::string message = ParseError(c.Text);
        // rfind from 0 checks that the message starts with the reader prefix; the fault text is
        // then searched anywhere and the offset must end the message.
        EXPECT_EQ(message.rfind("failed to read json data - ", 0), 0u) << c.Text << ": " << message;
        EXPECT_NE(message.find(c.Fault), std::string::npos) << c.Text << ": " << message;
        const std::string at = " at byte " + std::to_string(c.Byte);
        EXPECT_TRUE(message.ends_with(at)) << c.Text << ": " << message;
    }
}

TEST(JSONText, ByteOrderMarkIsSkipped) {
    // The three-byte UTF-8 BOM is skipped; its first two bytes alone fail as an invalid BOM at
    // byte 2.
    const TJSONValue value = ParseJSONText("\xEF\xBB\xBF{\"a\": [true]}");
    ASSERT_TRUE(value.IsObject());
    EXPECT_TRUE(value.Find("a")->Items()[0].AsBoolean());
}

TEST(JSONText, NestingCapOnBothSides) {
    // Nested(MaxJSONDepth) sits exactly at the cap and must write, read back equal and also write
    // indented.
    const TJSONValue deepest = json_tree::Nested(MaxJSONDepth);
    ASSERT_EQ(deepest.Depth(), MaxJSONDepth);
    const std::string text = JSONToText(deepest, false);
    EXPECT_EQ(text, json_tree::NestedText(MaxJSONDepth));
    EXPECT_TRUE(json_tree::Same(deepest, ParseJSONText(text)));
    EXPECT_NO_THROW(JSONToText(deepest, true));

    // The message names the opening bracket one level too deep; far deeper input fails there too, not on the stack.
    const std::string tooDeep = "failed to read json data - nesting deeper than 256 levels at byte ";
    for (int depth : {MaxJSONDepth + 1, 100000}) {
        const std::string deeper = json_tree::NestedText(depth);
        size_t at = 0;
        // The loop stops one byte after the bracket that brings the count to MaxJSONDepth + 1, so
        // at - 1 is that bracket's offset.
        for (int opened = 0; opened <= MaxJSONDepth; ++at) opened += deeper[at] == '[' || deeper[at] == '{';
        EXPECT_EQ(ParseError(deeper), tooDeep + std::to_string(at - 1));
    }
    // In a run of 100000 '[' the 257th bracket has offset 256.
    EXPECT_EQ(ParseError(std::string(100000, '[')), tooDeep + "256");
    // The writer names key "k", the key of the nested objects, where the tree passes the cap.
    EXPECT_EQ(WriteError(json_tree::Nested(MaxJSONDepth + 1)), "nesting of key \"k\" deeper than 256 levels");
}

TEST(JSONText, WriterRefusesWhatTextCannotCarry) {
    struct Case {
        const char* Key;
        TJSONValue Value;
        const char* Message;
    };
    // The valid "ok" before the bad item checks that a later bad item in an array is still
    // reported with the key "List".
    TJSONValue badItem = TJSONValue::Array();
    badItem.Append(TJSONValue::String("ok"));
    badItem.Append(TJSONValue::String("\xC3"));
    Case cases[] = {
        {"Name", TJSONValue::String("ab\xFF"), "string of key \"Name\" is not valid UTF-8"},
        {"Name", TJSONValue::String("\xED\xA0\x80"), "string of key \"Name\" is not valid UTF-8"},
        {"List", std::move(badItem), "string of key \"List\" is not valid UTF-8"},
        {"X", TJSONValue::Number(std::numeric_limits<double>::quiet_NaN()), "number of key \"X\" is not finite"},
        {"X", TJSONValue::Single(-std::numeric_limits<float>::infinity()), "number of key \"X\" is not finite"},
    };
    for (Case& c : cases) {
        TJSONValue root = TJSONValue::Object();
        root.Add(c.Key, std::move(c.Value));
        EXPECT_EQ(WriteError(root), c.Message);
    }
    // Invalid key bytes appear as lowercase \xNN escapes, while valid UTF-8 in the same key, such
    // as the full euro sign, is kept as raw bytes.
    const std::pair<std::string, const char*> keys[] = {
        {std::string("a\0b", 3), "key \"a\\x00b\" holds a NUL character"},
        {"Na\xFFme", "key \"Na\\xffme\" is not valid UTF-8"},
        {"\xE2\x82\xAC\xE2\x82", "key \"\xE2\x82\xAC\\xe2\\x82\" is not valid UTF-8"},
    };
    for (const auto& [key, message] : keys) {
        TJSONValue root = TJSONValue::Object();
        root.Add(key, TJSONValue::Null());
        EXPECT_EQ(WriteError(root), message);
    }
    // A non-object root has no key to name, so the message says "at the document root".
    EXPECT_EQ(WriteError(TJSONValue::String("\x80")), "string at the document root is not valid UTF-8");
}

// A large document reaches the sink in large pieces, in order.
TEST(JSONText, SinkReceivesLargePieces) {
    // Records every piece passed to Write, keeping both the joined text and the number of calls.
    struct TPieces : TJSONSink {
        void Write(std::string_view AText) override {
            Text.append(AText);
            ++Count;
        }
        std::string Text;
        int Count = 0;
    } sink;
    TJSONValue list = TJSONValue::Array();
    // 100000 singles give text many times larger than 32768 bytes, so the bound on Count below
    // really limits how many pieces arrive.
    for (int i = 0; i < 100000; ++i) list.Append(TJSONValue::Single(i * 0.37f));
    WriteJSONText(list, sink, true);
    EXPECT_EQ(sink.Text, JSONToText(list, true));
    // The sink may receive at most one piece per 32768 bytes of output, plus one.
    EXPECT_LE(sink.Count, static_cast<int>(sink.Text.size() / 32768 + 1));
}

}  // namespace
