// Fuzz target: the common-format reader on OBJ text from memory, with no other file opened (a material library it
// names is missing). The importer library is not instrumented: guidance comes from our code only.
#include "fuzz/assimp_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    return FuzzCommonFormat(AData, ASize, "fuzz.obj");
}
