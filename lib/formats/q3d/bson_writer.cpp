/*
 * Turns a JSON tree whose root is an object into the bytes of one BSON document with libbson.
 * WriteDocument opens a heap-owned root, and TBSONBuilder walks the tree recursively through
 * Members and Append, opening a child document or array for each container and closing it after
 * its contents. The bytes are copied out once the root is complete. Every refusal is an EJSONError
 * raised through the shared JSON checks, so the text and BSON writers word their faults alike.
 */
#include "lib/formats/q3d/bson_writer.h"

#include <bson/bson.h>

#include <charconv>
#include <cmath>
#include <string>

namespace {

// 2^53: the integers a double holds exactly.
constexpr int64_t ExactDoubleLimit = int64_t(1) << 53;

[[noreturn]] void RaiseTooLarge() {
    throw EJSONError("bson document larger than 2 GiB");
}

// Turns the false answer of a libbson append, which it gives when the document would outgrow its
// size limit, into an exception, so that no append is silently dropped.
void Check(bool AAppended) {
    if (!AAppended) RaiseTooLarge();
}

class TBSONBuilder {
public:
    // Appends AValue to ADocument under AKey (AKeyLength bytes, no NUL); AName is the tree key the messages name.
    void Append(bson_t* ADocument, const char* AKey, int AKeyLength, const TJSONValue& AValue, const std::string* AName,
                int ALevel) {
        switch (AValue.Kind()) {
            case TJSONKind::Null:
                Check(bson_append_null(ADocument, AKey, AKeyLength));
                break;
            case TJSONKind::Boolean:
                Check(bson_append_bool(ADocument, AKey, AKeyLength, AValue.AsBoolean()));
                break;
            case TJSONKind::Number:
                // Integers within ±2^53 fall through to the double path below: 2^53 itself becomes
                // an exact double, while 2^53 + 1 stays a 64-bit integer.
                if (AValue.NumberKind() == TJSONNumberKind::Integer) {
                    const int64_t value = AValue.AsInteger();
                    if (value > ExactDoubleLimit || value < -ExactDoubleLimit) {
                        Check(bson_append_int64(ADocument, AKey, AKeyLength, value));
                        break;
                    }
                }
                // Doubles, singles and small integers all arrive here as doubles; infinity and NaN
                // are refused with the key's name.
                if (!std::isfinite(AValue.AsNumber())) RaiseJSONNotFinite(AName);
                Check(bson_append_double(ADocument, AKey, AKeyLength, AValue.AsNumber()));
                break;
            case TJSONKind::String: {
                const std::string& text = AValue.AsString();
                CheckJSONString(text, AName);
                // Checked before the cast to int, so a length at or past the limit never wraps
                // into a negative count.
                if (text.size() >= BSON_MAX_SIZE) RaiseTooLarge();
                Check(bson_append_utf8(ADocument, AKey, AKeyLength, text.data(), static_cast<int>(text.size())));
                break;
            }
            case TJSONKind::Array: {
                if (ALevel >= MaxJSONDepth) RaiseJSONTooDeep(AName);
                bson_t child;
                Check(bson_append_array_begin(ADocument, AKey, AKeyLength, &child));
                const std::vector<TJSONValue>& items = AValue.Items();
                // Index keys by to_chars: the library's own conversion formats through printf above 999.
                char key[16];
                // Keys run "0", "1", and index 1000 becomes "1000"; each item keeps the array's
                // key for messages and nests one level deeper.
                for (size_t i = 0; i < items.size(); ++i) {
                    const char* end = std::to_chars(key, key + sizeof key, i).ptr;
                    Append(&child, key, static_cast<int>(end - key), items[i], AName, ALevel + 1);
                }
                Check(bson_append_array_end(ADocument, &child));
                break;
            }
            case TJSONKind::Object: {
                if (ALevel >= MaxJSONDepth) RaiseJSONTooDeep(AName);
                bson_t child;
                Check(bson_append_document_begin(ADocument, AKey, AKeyLength, &child));
                Members(&child, AValue, ALevel + 1);
                Check(bson_append_document_end(ADocument, &child));
                break;
            }
        }
    }

    // The pairs of AObject into ADocument, in order, duplicates included.
    void Members(bson_t* ADocument, const TJSONValue& AObject, int ALevel) {
        // Each key is checked for UTF-8 and NUL before use, as a BSON key ends at its first NUL;
        // its address then names the value in any message about it or its items.
        for (const TJSONPair& pair : AObject.Pairs()) {
            CheckJSONKey(pair.Key);
            if (pair.Key.size() >= BSON_MAX_SIZE) RaiseTooLarge();
            Append(ADocument, pair.Key.data(), static_cast<int>(pair.Key.size()), pair.Value, &pair.Key, ALevel);
        }
    }
};

// Owned on the heap: an exception may leave a child open, and destroying the root then still frees everything.
class TOwnedDocument {
public:
    TOwnedDocument() : FDocument(bson_new()) {}
    ~TOwnedDocument() { bson_destroy(FDocument); }
    TOwnedDocument(const TOwnedDocument&) = delete;
    TOwnedDocument& operator=(const TOwnedDocument&) = delete;
    bson_t* Get() const { return FDocument; }

private:
    bson_t* FDocument;
};

}  // namespace

std::vector<uint8_t> TQuillonBSONWriter::WriteDocument(const TJSONValue& AObject) {
    if (!AObject.IsObject()) throw EJSONError("a bson document is written from an object");
    TOwnedDocument document;
    // Members start at level 1 because the root object is itself a level, the same count the text
    // writer uses, so both refuse the same depth.
    TBSONBuilder().Members(document.Get(), AObject, 1);
    const uint8_t* data = bson_get_data(document.Get());
    // len is the size of the finished document; the bytes are copied out before document frees
    // them on return.
    return std::vector<uint8_t>(data, data + document.Get()->len);
}
