// Fuzz target: ChangeFormat (and the writers) on decoded images. The first byte picks the target format, the rest
// is a DDS or TGA file.
#include <cstddef>
#include <cstdint>

#include "framework/stream.h"
#include "lib/imaging/imaging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    if (ASize < 2) return 0;
    const std::vector<TImageFormat>& formats = GetImageFormatIdentifiers();
    const TImageFormat target = formats[AData[0] % formats.size()];
    TImageFileFormat* format = DetermineMemoryFormat(AData + 1, int64_t(ASize - 1));
    if (!format) return 0;
    TDynImageDataArray images;
    try {
        if (!format->LoadFromMemory(AData + 1, int64_t(ASize - 1), images)) return 0;
    } catch (const EImagingError&) {
        return 0;
    }
    // Conversion cost grows with the pixels, not with the paths taken: a budget keeps every input quick, and the
    // images past it are left out.
    int64_t budget = 64 << 10;
    size_t converted = 0;
    for (; converted < images.size() && images[converted].Size <= budget; ++converted) {
        budget -= images[converted].Size;
        ChangeFormat(images[converted], target);
        if (!TestImage(images[converted])) __builtin_trap();
    }
    images.resize(converted);
    if (images.empty()) return 0;
    // Write the converted list with both writers and read it back.
    for (const char* ext : {"dds", "tga"}) {
        TImageFileFormat* writer = FindImageFileFormatByExt(ext);
        TMemoryStream stream;
        if (!writer->SaveToStream(stream, images, true)) continue;
        TDynImageDataArray again;
        stream.SetPosition(0);
        if (!writer->LoadFromStream(stream, again) || again.empty()) __builtin_trap();
    }
    return 0;
}
