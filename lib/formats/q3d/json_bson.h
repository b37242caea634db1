// BSON documents read into JSON trees.
#pragma once

#include <cstdint>
#include <span>

#include "lib/formats/q3d/json.h"

// Reads exactly one BSON document: its length must equal the bytes given. Doubles come back as Double numbers,
// 32- and 64-bit integers as Integer numbers; binary, dates and the other BSON-only kinds are refused. Raises
// EJSONError "failed to read bson data - <fault>" for a wrong length, a missing final NUL, trailing bytes, a damaged
// element (with its offset), a string that is not UTF-8, nesting past MaxJSONDepth.
TJSONValue ReadBSONDocument(std::span<const uint8_t> AData);
