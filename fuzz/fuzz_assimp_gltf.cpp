// Fuzz target: the common-format reader on glTF from memory (text, or binary when the bytes start like a GLB), with
// no other file opened. The importer library is not instrumented: guidance comes from our code only.
#include <cstring>

#include "fuzz/assimp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const bool binary = ASize >= 4 && std::memcmp(AData, "glTF", 4) == 0;
    return FuzzCommonFormat(AData, ASize, binary ? "fuzz.glb" : "fuzz.gltf");
}
