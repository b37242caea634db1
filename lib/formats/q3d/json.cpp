/*
 * Holds the JSON value tree and its text form. TJSONValue keeps a kind tag beside a union whose
 * string, item list or pair list lives on the heap, owned by the value and freed by Release on
 * destruction or move assignment; moves leave the source Null, and copies go through Clone. The
 * checks and message helpers here serve this file's text writer and the BSON writer alike.
 * TTextWriter streams a tree through a 64 KiB buffer into a TJSONSink, and ParseJSONText drives
 * nlohmann's SAX parser with TTreeBuilder, which builds the tree and raises each fault with a byte
 * offset tracked by TTrackedCursor.
 */
#include "lib/formats/q3d/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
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
    // The source becomes Null so its destructor frees nothing that this value now owns; its
    // leftover union bits are never read as a pointer again.
    AOther.FKind = TJSONKind::Null;
}

// A self-move changes nothing; otherwise this value's own heap part is freed first, then the
// source's bits are taken and the source left Null.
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

// Frees the heap part only for the three kinds that own one, then marks the value Null, so a
// second call frees nothing.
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
    // The float widens to a double exactly; only the kind tag remembers the single, which the text
    // writer uses to choose its shortest text.
    TJSONValue v = Number(AValue);
    v.FNumberKind = TJSONNumberKind::Single;
    return v;
}

TJSONValue TJSONValue::String(std::string AValue) {
    TJSONValue v;
    // Allocated before the kind is set, so if new throws, v is still Null and its destructor frees
    // nothing.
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
    // Strings, items and pairs are copied recursively, keeping order and duplicate keys.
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
            // Null, Boolean and Number copy their tags and the union bits, whichever member the
            // source holds.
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
    // Integers are converted, so a value beyond 2^53 rounds: 2^53 + 1 reads as 2^53.
    return FNumberKind == TJSONNumberKind::Integer ? static_cast<double>(FInteger) : FDouble;
}

int64_t TJSONValue::AsInteger() const {
    // Only the tag decides: a Double or Single holding a whole number still raises.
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
    // Items() raises for a non-array before anything is moved in; the answered reference lasts
    // only until this array grows again.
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
    // Pairs() raises for a non-object; an existing key is left in place and the new pair goes at
    // the end.
    return Pairs().emplace_back(TJSONPair{std::move(AKey), std::move(AValue)}).Value;
}

// A non-object answers null rather than raising.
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
    // Each container counts one above its deepest child: [[], 5] gives 1 for the inner empty array
    // plus 1, so 2.
    int deepest = 0;
    if (FKind == TJSONKind::Array)
        for (const TJSONValue& item : *FItems) deepest = std::max(deepest, item.Depth());
    else if (FKind == TJSONKind::Object)
        for (const TJSONPair& pair : *FPairs) deepest = std::max(deepest, pair.Value.Depth());
    else
        return 0;
    return deepest + 1;
}

// --- checks shared by the writers and readers ---

std::string QuoteJSONKey(std::string_view AKey) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text = "\"";
    // Walks by UTF-8 sequence: the lead byte gives the length, and a sequence is kept whole only
    // when IsUTF8 accepts it; substr clamps at the end, so a cut-off sequence fails.
    for (size_t i = 0; i < AKey.size();) {
        const auto c = static_cast<unsigned char>(AKey[i]);
        // A stray continuation byte such as 0x80 gets length 2, fails the check and is shown as
        // \x80, with only that one byte consumed.
        const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // Quote and backslash get a backslash so the quotes around the key stay unambiguous.
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if ((c >= 0x20 && c < 0x7F) || (c >= 0x80 && IsUTF8(AKey.substr(i, length)))) {
            text.append(AKey.substr(i, length));
            i += length;
            continue;
        } else {
            // Control bytes, DEL and bytes of invalid sequences each become \xNN: "a" followed by
            // byte 0x01 shows as "a\x01".
            text += "\\x";
            text += Hex[c >> 4];
            text += Hex[c & 15];
        }
        ++i;
    }
    return text + "\"";
}

std::string JSONKeyPlace(const std::string* AKey) {
    return AKey == nullptr ? std::string("at the document root") : "of key " + QuoteJSONKey(*AKey);
}

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUTF8(std::string_view AText) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(AText.data());
    const auto* end = p + AText.size();
    while (p < end) {
        // Eight ASCII bytes at a time: model strings are mostly ASCII.
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            // Any byte with its top bit set ends the fast path; the byte-by-byte code below then
            // takes it.
            if (word & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length;
        // The lead byte fixes the allowed range of the byte after it; the later bytes only need
        // the 10xxxxxx form.
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        // C0 and C1 are refused as leads, as they could only spell ASCII values in two bytes.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            // E0 needs A0 or more next, ruling out overlong three-byte forms; ED allows at most
            // 9F, ruling out the surrogates U+D800 to U+DFFF.
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            // F0 needs 90 or more next, ruling out overlong four-byte forms; F4 allows at most 8F,
            // staying within U+10FFFF; F5 and above fall to the refusal.
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here before any byte past the end is
        // read.
        if (end - p < length || p[1] < low || p[1] > high) return false;
        for (int i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += length;
    }
    return true;
}

void CheckJSONString(std::string_view AText, const std::string* AKey) {
    if (!IsUTF8(AText)) throw EJSONError("string " + JSONKeyPlace(AKey) + " is not valid UTF-8");
}

void CheckJSONKey(const std::string& AKey) {
    if (!IsUTF8(AKey)) throw EJSONError("key " + QuoteJSONKey(AKey) + " is not valid UTF-8");
    // NUL passes the UTF-8 check as an ASCII byte, so it needs its own test.
    if (AKey.find('\0') != std::string::npos) throw EJSONError("key " + QuoteJSONKey(AKey) + " holds a NUL character");
}

void RaiseJSONTooDeep(const std::string* AKey) {
    throw EJSONError("nesting " + JSONKeyPlace(AKey) + " deeper than " + std::to_string(MaxJSONDepth) + " levels");
}

void RaiseJSONNotFinite(const std::string* AKey) {
    throw EJSONError("number " + JSONKeyPlace(AKey) + " is not finite");
}

// --- writing text ---

namespace {

class TTextWriter {
public:
    TTextWriter(TJSONSink& ASink, bool ABeautified) : FSink(ASink), FBeautified(ABeautified) {}

    // AKey is the key the value sits under and ALevel its nesting; array items keep the array's
    // key and go one level deeper, so messages name the nearest key.
    void Value(const TJSONValue& AValue, const std::string* AKey, int ALevel) {
        switch (AValue.Kind()) {
            case TJSONKind::Null:
                Put("null");
                break;
            case TJSONKind::Boolean:
                Put(AValue.AsBoolean() ? std::string_view("true") : std::string_view("false"));
                break;
            case TJSONKind::Number:
                Number(AValue, AKey);
                break;
            case TJSONKind::String:
                CheckJSONString(AValue.AsString(), AKey);
                String(AValue.AsString());
                break;
            case TJSONKind::Array: {
                // Refused before the bracket is written: containers sit at levels 0 to 255, the
                // root at 0, so at most 256 nest; text already flushed stays in the sink.
                if (ALevel >= MaxJSONDepth) RaiseJSONTooDeep(AKey);
                const std::vector<TJSONValue>& items = AValue.Items();
                Put('[');
                for (size_t i = 0; i < items.size(); ++i) {
                    if (i > 0) Put(',');
                    // Each item starts on its own line one level in; the closing bracket returns
                    // to this level only after items, so empty containers print as [] and {}.
                    NewLine(ALevel + 1);
                    Value(items[i], AKey, ALevel + 1);
                }
                if (!items.empty()) NewLine(ALevel);
                Put(']');
                break;
            }
            case TJSONKind::Object: {
                if (ALevel >= MaxJSONDepth) RaiseJSONTooDeep(AKey);
                const std::vector<TJSONPair>& pairs = AValue.Pairs();
                Put('{');
                for (size_t i = 0; i < pairs.size(); ++i) {
                    if (i > 0) Put(',');
                    NewLine(ALevel + 1);
                    // Keys are checked as they are written, so a bad key fails after the pairs
                    // before it are already out.
                    CheckJSONKey(pairs[i].Key);
                    String(pairs[i].Key);
                    Put(FBeautified ? std::string_view(": ") : std::string_view(":"));
                    Value(pairs[i].Value, &pairs[i].Key, ALevel + 1);
                }
                if (!pairs.empty()) NewLine(ALevel);
                Put('}');
                break;
            }
        }
    }

    void Flush() {
        // An empty buffer is not passed on, so the sink never receives an empty write.
        if (FLength > 0) FSink.Write(std::string_view(FBuffer, FLength));
        FLength = 0;
    }

private:
    static constexpr size_t BufferSize = 1 << 16;

    void Reserve(size_t ASize) {
        // Flushes when the next ASize bytes would not fit; no caller asks for more than
        // BufferSize, so after a flush they always fit.
        if (BufferSize - FLength < ASize) Flush();
    }

    void Put(char AChar) {
        Reserve(1);
        FBuffer[FLength++] = AChar;
    }

    void Put(std::string_view AText) {
        // Flushing first keeps the output in order; texts over 32 KiB skip the copy into the
        // buffer.
        if (AText.size() > BufferSize / 2) {  // long strings go to the sink directly
            Flush();
            FSink.Write(AText);
            return;
        }
        Reserve(AText.size());
        std::memcpy(FBuffer + FLength, AText.data(), AText.size());
        FLength += AText.size();
    }

    void NewLine(int ALevel) {
        if (!FBeautified) return;
        // Level 2 gives a newline and 4 spaces, 5 bytes; the deepest level, 256, needs 513, well
        // within the buffer.
        const size_t width = 1 + 2 * static_cast<size_t>(ALevel);
        Reserve(width);
        FBuffer[FLength] = '\n';
        std::memset(FBuffer + FLength + 1, ' ', width - 1);
        FLength += width;
    }

    // A validated UTF-8 string: quote, backslash and control characters escaped, all else as it is.
    void String(std::string_view AText) {
        Put('"');
        size_t start = 0;
        for (size_t i = 0; i < AText.size(); ++i) {
            const auto c = static_cast<unsigned char>(AText[i]);
            // Runs of plain bytes go out in one Put, and escaping happens only at quote, backslash
            // or a byte below 0x20; bytes of 0x80 and above pass unchanged, as callers check UTF-8
            // first.
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            Put(AText.substr(start, i - start));
            start = i + 1;
            switch (c) {
                case '"':
                    Put("\\\"");
                    break;
                case '\\':
                    Put("\\\\");
                    break;
                case '\n':
                    Put("\\n");
                    break;
                case '\r':
                    Put("\\r");
                    break;
                case '\t':
                    Put("\\t");
                    break;
                case '\b':
                    Put("\\b");
                    break;
                case '\f':
                    Put("\\f");
                    break;
                default: {
                    static constexpr char Hex[] = "0123456789abcdef";
                    const char escaped[6] = {'\\', 'u', '0', '0', Hex[c >> 4], Hex[c & 15]};
                    Put(std::string_view(escaped, 6));
                }
            }
        }
        Put(AText.substr(start));
        Put('"');
    }

    void Number(const TJSONValue& AValue, const std::string* AKey) {
        Reserve(32);  // the longest shortest text of a double is 24 characters, then ".0"
        char* begin = FBuffer + FLength;
        char* end = FBuffer + BufferSize;
        std::to_chars_result written;
        if (AValue.NumberKind() == TJSONNumberKind::Integer) {
            // Integers need no finiteness check and no point: the longest, -9223372036854775808,
            // is 20 characters, within the reserved room.
            written = std::to_chars(begin, end, AValue.AsInteger());
            FLength = written.ptr - FBuffer;
            return;
        }
        const double value = AValue.AsNumber();
        // Infinity and NaN have no JSON text and are refused.
        if (!std::isfinite(value)) RaiseJSONNotFinite(AKey);
        if (AValue.NumberKind() == TJSONNumberKind::Single) {
            // Readers parse a double and narrow it: the float's shortest text can round twice to a neighbour.
            const auto single = static_cast<float>(value);
            written = std::to_chars(begin, end, single);
            double back = 0;
            std::from_chars(begin, written.ptr, back);
            // When the float's shortest text, read as a double and narrowed, gives a different
            // float, the widened double's shortest text is written instead; narrowing that double
            // gives back the float exactly.
            if (std::bit_cast<uint32_t>(static_cast<float>(back)) != std::bit_cast<uint32_t>(single))
                written = std::to_chars(begin, end, value);
        } else {
            // A double 2 prints as "2" here and gains ".0" below; 1e+20 already holds an 'e' and
            // keeps its text.
            written = std::to_chars(begin, end, value);
        }
        // A float keeps a point or exponent, so that it reads back as one.
        if (std::find_if(begin, written.ptr, [](char c) { return c == '.' || c == 'e'; }) == written.ptr) {
            *written.ptr++ = '.';
            *written.ptr++ = '0';
        }
        // FLength moves past the number only now, as the text was written straight into the
        // buffer's free room.
        FLength = written.ptr - FBuffer;
    }

    TJSONSink& FSink;
    const bool FBeautified;
    size_t FLength = 0;
    char FBuffer[BufferSize];
};

// Collects every written piece into one string for JSONToText.
class TStringSink : public TJSONSink {
public:
    void Write(std::string_view AText) override { Text.append(AText); }
    std::string Text;
};

}  // namespace

void WriteJSONText(const TJSONValue& AValue, TJSONSink& ASink, bool ABeautified) {
    // The writer carries its 64 KiB buffer inline, so it is allocated on the heap rather than on
    // the caller's stack.
    auto writer = std::make_unique<TTextWriter>(ASink, ABeautified);
    // The root has no key, so messages say "at the document root"; the final Flush sends what is
    // left, and is not reached when Value throws.
    writer->Value(AValue, nullptr, 0);
    writer->Flush();
}

std::string JSONToText(const TJSONValue& AValue, bool ABeautified) {
    TStringSink sink;
    WriteJSONText(AValue, sink, ABeautified);
    return std::move(sink.Text);
}

// --- reading text ---

namespace {

// Walks the text for the parser and keeps its place where the handler can see it, so that the handler's own
// refusals (too deep, a number out of range) name a byte position too.
struct TTrackedCursor {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    reference operator*() const { return *Position; }
    TTrackedCursor& operator++() {
        *Shared = ++Position;
        return *this;
    }
    TTrackedCursor operator++(int) {
        TTrackedCursor before = *this;
        ++*this;
        return before;
    }
    // Only positions are compared; the first and last cursors share the same Shared pointer
    // anyway.
    bool operator==(const TTrackedCursor& AOther) const { return Position == AOther.Position; }

    const char* Position;
    const char** Shared;
};

[[noreturn]] void RaiseParseError(std::string_view AFault, size_t AOffset) {
    throw EJSONError("failed to read json data - " + std::string(AFault) + " at byte " + std::to_string(AOffset));
}

// Fills a tree from the parser's events. Containers in construction sit on a stack; each pointer stays valid while
// its children are added, as the enclosing container gains no item meanwhile.
class TTreeBuilder {
public:
    using json = nlohmann::json;

    TTreeBuilder(std::string_view AText, const char** ACursor) : FText(AText), FCursor(ACursor) {
        // Reserving MaxJSONDepth slots up front keeps the stack from reallocating, as Open refuses
        // anything deeper.
        FStack.reserve(MaxJSONDepth);
    }

    TJSONValue Result;

    bool null() { return Put(TJSONValue()); }
    bool boolean(bool AValue) { return Put(TJSONValue::Boolean(AValue)); }
    bool number_integer(json::number_integer_t AValue) { return Put(TJSONValue::Integer(AValue)); }
    bool number_unsigned(json::number_unsigned_t AValue) {
        // Above int64 no tree number holds the integer exactly (a double would round it): refused, not altered.
        if (AValue > static_cast<uint64_t>(INT64_MAX)) NumberFault("integer out of range", std::to_string(AValue));
        return Put(TJSONValue::Integer(static_cast<int64_t>(AValue)));
    }
    bool number_float(json::number_float_t AValue, const json::string_t& AText) {
        // The parser turns an integer beyond 64 bits into a double, and a float beyond double range into infinity.
        if (AText.find_first_of(".eE") == std::string::npos) NumberFault("integer out of range", AText);
        if (!std::isfinite(AValue)) NumberFault("number out of range", AText);
        return Put(TJSONValue::Number(AValue));
    }
    bool string(json::string_t& AValue) { return Put(TJSONValue::String(std::move(AValue))); }
    // A false answer stops the parse, which ParseJSONText reports as "parse stopped".
    bool binary(json::binary_t&) { return false; }  // not produced by text
    bool key(json::string_t& AKey) {
        // The parser reports a key just before its value; Put or Open moves it into the pair when
        // that value arrives.
        FKey = std::move(AKey);
        return true;
    }
    bool start_object(std::size_t) { return Open(TJSONValue::Object()); }
    bool start_array(std::size_t) { return Open(TJSONValue::Array()); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t APosition, const std::string& AToken, const nlohmann::detail::exception& AError) {
        // A float beyond double range; the position is the number's end.
        if (AError.id == 406) RaiseParseError("number out of range (" + AToken + ")", APosition - AToken.size());
        // "[json.exception.parse_error.101] parse error at line 1, column 2: <fault>": the fault, and our offset.
        std::string_view fault = AError.what();
        // Keeps what follows the first ": " of the library message; without one, the whole message
        // is kept.
        if (const size_t colon = fault.find(": "); colon != std::string_view::npos) fault.remove_prefix(colon + 2);
        // The reported position less one, or 0 at the very start, is given as the byte offset.
        RaiseParseError(fault, APosition > 0 ? APosition - 1 : 0);
    }

private:
    bool Put(TJSONValue AValue) {
        // With no container open, the value is the whole document, as a bare scalar such as 42 is.
        if (FStack.empty()) {
            Result = std::move(AValue);
        } else if (TJSONValue& parent = *FStack.back(); parent.IsArray()) {
            parent.Append(std::move(AValue));
        } else {
            // Inside an object the pending key goes with the value; a repeated key becomes a
            // further pair.
            parent.Add(std::move(FKey), std::move(AValue));
        }
        return true;
    }

    bool Open(TJSONValue AContainer) {
        // A 257th open container is refused before it is built; the offset steps back one byte
        // from where the cursor stands.
        if (FStack.size() >= MaxJSONDepth)
            RaiseParseError("nesting deeper than " + std::to_string(MaxJSONDepth) + " levels", Offset() - 1);
        TJSONValue* opened;
        if (FStack.empty()) {
            Result = std::move(AContainer);
            opened = &Result;
        } else if (TJSONValue& parent = *FStack.back(); parent.IsArray()) {
            opened = &parent.Append(std::move(AContainer));
        } else {
            opened = &parent.Add(std::move(FKey), std::move(AContainer));
        }
        FStack.push_back(opened);
        return true;
    }

    bool Close() {
        FStack.pop_back();
        return true;
    }

    // The number of bytes the parser has consumed, read through the shared cursor.
    size_t Offset() const { return static_cast<size_t>(*FCursor - FText.data()); }

    // The parser has read the number and usually one character beyond it.
    [[noreturn]] void NumberFault(const char* AFault, const std::string& ANumber) {
        // For [99999999999999999999] with 20 nines at bytes 1 to 20, a cursor at 22 after reading
        // ']' gives start 2; bytes 2 to 21 end in ']' and do not match, so start becomes 1.
        size_t start = Offset() >= ANumber.size() ? Offset() - ANumber.size() : 0;
        if (FText.substr(start, ANumber.size()) != ANumber && start > 0) --start;
        RaiseParseError(std::string(AFault) + " (" + ANumber + ")", start);
    }

    std::string_view FText;
    const char** FCursor;
    std::vector<TJSONValue*> FStack;
    std::string FKey;
};

}  // namespace

TJSONValue ParseJSONText(std::string_view AText) {
    const char* cursor = AText.data();
    TTreeBuilder builder(AText, &cursor);
    // Both cursors share the local cursor that the builder reads through its own pointer.
    const TTrackedCursor first{AText.data(), &cursor};
    const TTrackedCursor last{AText.data() + AText.size(), &cursor};
    // Strict: one document, nothing after it but white space. The handler raises every fault itself.
    if (!nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false))
        RaiseParseError("parse stopped", static_cast<size_t>(cursor - AText.data()));
    // Result is moved out; for a bare scalar document it is that scalar.
    return std::move(builder.Result);
}
