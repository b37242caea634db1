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
    for (TImageData& image : images) {
        if (image.Size > (1 << 20)) return 0;  // conversion cost grows with the image, not with the input
        ChangeFormat(image, target);
        if (!TestImage(image)) __builtin_trap();
    }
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
