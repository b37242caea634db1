// Helpers of the image library's tests: images with known pixels and the message of a raised EImagingError.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/imaging/imaging.h"
#include "tests/support/error_text.h"

inline TImageData MakeImage(int AWidth, int AHeight, TImageFormat AFormat) {
    TImageData image;
    CreateImageData(AWidth, AHeight, AFormat, image);
    return image;
}

// An A8R8G8B8 image whose pixels differ from each other in every channel, alpha included.
inline TImageData PatternImage(int AWidth, int AHeight, bool AOpaque = false) {
    TImageData image = MakeImage(AWidth, AHeight, ifA8R8G8B8);
    for (int i = 0; i < AWidth * AHeight; ++i) {
        uint8_t* p = image.Bits.data() + 4 * i;
        p[0] = uint8_t(i * 7 + 3), p[1] = uint8_t(i * 13 + 50), p[2] = uint8_t(i * 29 + 100);
        p[3] = AOpaque ? 255 : uint8_t(255 - i * 11);
    }
    return image;
}

inline uint32_t Pixel32(const TImageData& AImage, int AX, int AY) {
    const TImageFormatInfo* info = FindImageFormatInfo(AImage.Format);
    return info
        ->GetPixel32(AImage.Bits.data() + (size_t(AY) * AImage.Width + AX) * info->BytesPerPixel, *info,
                     AImage.Palette.data())
        .Color;
}

// The message of the EImagingError that AAction raises; "" when it raises none.
inline std::string ImagingErrorOf(const std::function<void()>& AAction) {
    return ErrorOf<EImagingError>(AAction);
}

inline std::vector<uint8_t> SaveToBytes(TImageFileFormat& AFormat, const TDynImageDataArray& AImages) {
    TMemoryStream stream;
    EXPECT_TRUE(AFormat.SaveToStream(stream, AImages));
    return stream.GetData();
}

inline TDynImageDataArray LoadFromBytes(TImageFileFormat& AFormat, const std::vector<uint8_t>& ABytes) {
    TDynImageDataArray images;
    EXPECT_TRUE(AFormat.LoadFromMemory(ABytes.data(), int64_t(ABytes.size()), images));
    return images;
}
