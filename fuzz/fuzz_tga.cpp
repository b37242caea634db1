// Fuzz target: the TGA reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "lib/imaging/imaging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static TImageFileFormat* format = FindImageFileFormatByExt("tga");
    TDynImageDataArray images;
    try {
        format->LoadFromMemory(AData, int64_t(ASize), images);
    } catch (const EImagingError&) {
    }
    return 0;
}
