// JSON trees as BSON documents.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/formats/q3d/json.h"

// Writes objects as embedded documents, arrays as BSON arrays, numbers as doubles (an integer beyond 2^53, which a
// double cannot hold exactly, as a 64-bit integer), keys in order with duplicates kept.
class TQuillonBSONWriter {
public:
    // AObject as one BSON document. Raises EJSONError for what BSON cannot hold: a string that is not UTF-8 or a key
    // holding NUL (the message names the key), nesting past MaxJSONDepth, a document past 2 GiB. Never answers a
    // truncated document.
    static std::vector<uint8_t> WriteDocument(const TJSONValue& AObject);
};
