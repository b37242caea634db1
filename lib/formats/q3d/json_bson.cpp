/*
 * Turns one BSON document into a tree of TJSONValue objects, and raises EJSONError for BSON-only
 * kinds and for every fault it finds. ReadBSONDocument checks the length prefix and the final NUL
 * itself. It then walks the elements with libbson iterators kept on an explicit stack of TLevel
 * records, one for each open document or array. Each element becomes a value added to the top
 * level's container. A nested document or array is added empty and then pushed as a new level, so
 * it is filled in place.
 */
#include "lib/formats/q3d/json_bson.h"

#include <bson/bson.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Never returns, so the switch's default case can leave value unset.
[[noreturn]] void Fail(const std::string& AFault) {
    throw EJSONError("failed to read bson data - " + AFault);
}

// Names only reach here from the refusal case, so accepted kinds never need a name of their own.
const char* TypeName(bson_type_t AType) {
    switch (AType) {
        case BSON_TYPE_BINARY:
            return "binary";
        case BSON_TYPE_UNDEFINED:
            return "undefined";
        case BSON_TYPE_OID:
            return "object id";
        case BSON_TYPE_DATE_TIME:
            return "date";
        case BSON_TYPE_REGEX:
            return "regular expression";
        case BSON_TYPE_DBPOINTER:
            return "db pointer";
        case BSON_TYPE_CODE:
            return "code";
        case BSON_TYPE_SYMBOL:
            return "symbol";
        case BSON_TYPE_CODEWSCOPE:
            return "code with scope";
        case BSON_TYPE_TIMESTAMP:
            return "timestamp";
        case BSON_TYPE_DECIMAL128:
            return "decimal128";
        case BSON_TYPE_MAXKEY:
            return "max key";
        case BSON_TYPE_MINKEY:
            return "min key";
        default:
            return "unknown";
    }
}

// One open document or array: its iterator, the container it fills and the key it sits under.
struct TLevel {
    bson_iter_t Iter;
    TJSONValue* Container;
    // The name used in errors for items of an array level: the key of that array or of its nearest
    // keyed ancestor. It is null at the root.
    const std::string* Key;
    size_t Start;  // of the level's bytes in the document; the iterator's offsets count from there
};

}  // namespace

// Iterative: the depth of the input costs no stack, and the cap is checked before each descent.
TJSONValue ReadBSONDocument(std::span<const uint8_t> AData) {
    // Five bytes is the smallest possible document: the four-byte length and the closing NUL.
    if (AData.size() < 5) Fail("truncated document of " + std::to_string(AData.size()) + " bytes");
    uint32_t length;
    std::memcpy(&length, AData.data(), 4);
    // The length field is little-endian; the macro swaps it on big-endian hosts.
    length = BSON_UINT32_FROM_LE(length);
    // The check is for equality, not a minimum, so trailing bytes after the document are refused
    // as well.
    if (length != AData.size())
        Fail("length field of " + std::to_string(length) + " bytes, but " + std::to_string(AData.size()) +
             " bytes given");
    if (AData.back() != 0) Fail("document does not end with a NUL byte");
    bson_t document;
    // bson_init_static wraps the caller's bytes without copying, so AData must stay alive for the
    // whole walk.
    if (!bson_init_static(&document, AData.data(), AData.size())) Fail("malformed document");

    TJSONValue root = TJSONValue::Object();
    std::vector<TLevel> levels;
    // The depth check keeps the stack from ever exceeding MaxJSONDepth, so this single reservation
    // covers every push.
    levels.reserve(MaxJSONDepth);
    // The root level has no key and starts at offset 0 of AData.
    levels.push_back({{}, &root, nullptr, 0});
    if (!bson_iter_init(&levels.back().Iter, &document)) Fail("malformed document");
    while (!levels.empty()) {
        TLevel& level = levels.back();
        bson_iter_t& iter = level.Iter;
        if (!bson_iter_next(&iter)) {
            // The end of the level, or a damaged element: only the latter leaves an error offset.
            if (iter.err_off != 0) Fail("damaged data at offset " + std::to_string(level.Start + iter.err_off));
            // The popped child is already complete in the tree, and the parent's iterator resumes
            // after it.
            levels.pop_back();
            continue;
        }
        TJSONValue& container = *level.Container;
        const bool inArray = container.IsArray();
        // Array keys are "0", "1", ...: their order is the items' order.
        std::string key;
        if (!inArray) {
            const char* text = bson_iter_key(&iter);
            key.assign(text, std::strlen(text));
            // Keys are validated with NUL forbidden. String values are validated with NUL allowed,
            // because a BSON string carries its own length.
            if (!bson_utf8_validate(key.data(), key.size(), false))
                Fail("key " + QuoteJSONKey(key) + " is not valid UTF-8");
        }
        // Inside an array, errors name the array's key; elsewhere they name the element's own key.
        const std::string* name = inArray ? level.Key : &key;
        TJSONValue value;
        const bson_type_t type = bson_iter_type(&iter);
        switch (type) {
            case BSON_TYPE_DOUBLE: {
                const double number = bson_iter_double(&iter);
                // NaN and the infinities have no JSON form.
                if (!std::isfinite(number)) Fail("number " + JSONKeyPlace(name) + " is not finite");
                value = TJSONValue::Number(number);
                break;
            }
            case BSON_TYPE_INT32:
                value = TJSONValue::Integer(bson_iter_int32(&iter));
                break;
            case BSON_TYPE_INT64:
                value = TJSONValue::Integer(bson_iter_int64(&iter));
                break;
            case BSON_TYPE_BOOL:
                value = TJSONValue::Boolean(bson_iter_bool(&iter));
                break;
            case BSON_TYPE_NULL:
                break;
            case BSON_TYPE_UTF8: {
                uint32_t size = 0;
                const char* text = bson_iter_utf8(&iter, &size);
                if (!bson_utf8_validate(text, size, true)) Fail("string " + JSONKeyPlace(name) + " is not valid UTF-8");
                value = TJSONValue::String(std::string(text, size));
                break;
            }
            case BSON_TYPE_DOCUMENT:
            case BSON_TYPE_ARRAY:
                // levels holds every open level, root included. When it already holds
                // MaxJSONDepth, one more descent would pass the cap, so the check comes before
                // anything is added.
                if (levels.size() >= MaxJSONDepth)
                    Fail("nesting " + JSONKeyPlace(name) + " deeper than " + std::to_string(MaxJSONDepth) + " levels");
                value = type == BSON_TYPE_ARRAY ? TJSONValue::Array() : TJSONValue::Object();
                break;
            default:
                Fail(std::string("unsupported ") + TypeName(type) + " value " + JSONKeyPlace(name));
        }
        // Append and Add return the stored element, which becomes the container of the child
        // level.
        TJSONValue& added =
            inArray ? container.Append(std::move(value)) : container.Add(std::move(key), std::move(value));
        if (added.IsArray() || added.IsObject()) {
            // Keys of open levels live in their pairs; the pointer stays valid while the level is filled.
            const std::string* childKey = inArray ? level.Key : &container.Pairs().back().Key;
            bson_iter_t child;
            // Recursing fails on a child whose own length or terminator is damaged. The offset is
            // reported as the element's position in the whole document.
            if (!bson_iter_recurse(&iter, &child))
                Fail("damaged data at offset " + std::to_string(level.Start + iter.off));
            // child.raw points into AData, so Start becomes the child's byte position, and its
            // iterator's error offsets can be turned into whole-document ones.
            levels.push_back({child, &added, childKey, static_cast<size_t>(child.raw - AData.data())});
        }
    }
    return root;
}
