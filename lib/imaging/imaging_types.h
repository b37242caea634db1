// Records of the image library: format identifiers, colour records, the image record and the format information.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/exceptions.h"

// Image format identifiers. A name lists the channels from the most significant bits down; multi-byte pixels are
// little-endian, so A8R8G8B8 is stored as the bytes B, G, R, A.
enum TImageFormat : int {
    ifUnknown = 0,
    ifDefault = 1,  // stands for A8R8G8B8 wherever an image is created or converted
    ifIndex8 = 10,
    ifGray8 = 40,
    ifA8Gray8 = 41,
    ifGray16 = 42,
    ifGray32 = 43,
    ifGray64 = 44,
    ifA16Gray16 = 45,
    ifX5R1G1B1 = 80,
    ifR3G3B2 = 81,
    ifR5G6B5 = 82,
    ifA1R5G5B5 = 83,
    ifA4R4G4B4 = 84,
    ifX1R5G5B5 = 85,
    ifX4R4G4B4 = 86,
    ifR8G8B8 = 87,
    ifA8R8G8B8 = 88,
    ifX8R8G8B8 = 89,
    ifR16G16B16 = 90,
    ifA16R16G16B16 = 91,
    ifB16G16R16 = 92,
    ifA16B16G16R16 = 93,
    ifR32F = 170,
    ifA32R32G32B32F = 171,
    ifA32B32G32R32F = 172,
    ifR16F = 173,
    ifA16R16G16B16F = 174,
    ifA16B16G16R16F = 175,
    ifDXT1 = 220,
    ifDXT3 = 221,
    ifDXT5 = 222,
    ifBTC = 223,
    ifATI1N = 224,
    ifATI2N = 225,
};

struct TColor24Rec {
    uint8_t B, G, R;
};

// Bytes B, G, R, A; as one 32-bit value 0xAARRGGBB.
union TColor32Rec {
    uint32_t Color;
    struct {
        uint8_t B, G, R, A;
    };
    TColor24Rec Color24Rec;
};
static_assert(sizeof(TColor32Rec) == 4);

// Four 16-bit channels: the intermediate colour of conversions.
struct TColor64Rec {
    uint16_t B, G, R, A;
};

struct TColorFPRec {
    float B, G, R, A;
};

using TPalette32 = std::vector<TColor32Rec>;

// One image. Bits holds Size bytes; Palette holds the entries of indexed formats and is empty otherwise.
struct TImageData {
    int Width = 0;
    int Height = 0;
    TImageFormat Format = ifUnknown;
    int Size = 0;
    std::vector<uint8_t> Bits;
    TPalette32 Palette;
};

// The images of a multi-image file: mip levels, cube faces, volume slices.
using TDynImageDataArray = std::vector<TImageData>;

// Filters of StretchRegion and ScaleImage.
enum TResizeFilter : int { rfNearest = 0, rfBilinear = 1, rfBicubic = 2 };

// Channel masks of packed formats.
struct TPixelFormatInfo {
    uint32_t ABitMask, RBitMask, GBitMask, BBitMask;
    uint8_t ABitCount, RBitCount, GBitCount, BBitCount;
    uint8_t AShift, RShift, GShift, BShift;
};

struct TImageFormatInfo;
using TFormatGetPixelsSizeFunc = int64_t (*)(TImageFormat AFormat, int64_t AWidth, int64_t AHeight);
using TFormatCheckDimensionsFunc = void (*)(TImageFormat AFormat, int& AWidth, int& AHeight);
using TGetPixel32Func = TColor32Rec (*)(const uint8_t* ABits, const TImageFormatInfo& AInfo,
                                        const TColor32Rec* APalette);
using TSetPixel32Func = void (*)(uint8_t* ABits, const TImageFormatInfo& AInfo, const TColor32Rec* APalette,
                                 TColor32Rec AColor);
using TGetPixelFPFunc = TColorFPRec (*)(const uint8_t* ABits, const TImageFormatInfo& AInfo,
                                        const TColor32Rec* APalette);
using TSetPixelFPFunc = void (*)(uint8_t* ABits, const TImageFormatInfo& AInfo, const TColor32Rec* APalette,
                                 const TColorFPRec& AColor);

// One entry of the format-information table.
struct TImageFormatInfo {
    TImageFormat Format = ifUnknown;
    const char* Name = "";
    int BytesPerPixel = 0;  // 0 for block-compressed formats
    int ChannelCount = 0;
    int PaletteEntries = 0;
    bool HasGrayChannel = false;
    bool HasAlphaChannel = false;
    bool IsFloatingPoint = false;
    bool UsePixelFormat = false;  // packed, see PixelFormat
    bool IsRBSwapped = false;
    TImageFormat RBSwapFormat = ifUnknown;
    bool IsIndexed = false;
    bool IsSpecial = false;  // block-compressed
    TPixelFormatInfo PixelFormat{};
    TFormatGetPixelsSizeFunc GetPixelsSize = nullptr;
    TFormatCheckDimensionsFunc CheckDimensions = nullptr;
    TGetPixel32Func GetPixel32 = nullptr;
    TSetPixel32Func SetPixel32 = nullptr;
    TGetPixelFPFunc GetPixelFP = nullptr;
    TSetPixelFPFunc SetPixelFP = nullptr;
    TImageFormat SpecialNearestFormat = ifUnknown;
};

class EImagingError : public Exception {
public:
    using Exception::Exception;
};

// Largest pixel data of one image the library creates; sizes from files are computed in 64 bits and checked
// against it (and against the bytes the file holds) before anything is allocated.
inline constexpr int64_t MaxImageBytes = int64_t(1) << 30;
// Largest width or height of an image.
inline constexpr int MaxImageDimension = 1 << 16;

// Option numbers.
inline constexpr int ImagingTargaRLE = 13;
inline constexpr int ImagingDDSLoadedCubeMap = 14;
inline constexpr int ImagingDDSLoadedVolume = 15;
inline constexpr int ImagingDDSLoadedMipMapCount = 16;
inline constexpr int ImagingDDSLoadedDepth = 17;
inline constexpr int ImagingDDSSaveCubeMap = 18;
inline constexpr int ImagingDDSSaveVolume = 19;
inline constexpr int ImagingDDSSaveMipMapCount = 20;
inline constexpr int ImagingDDSSaveDepth = 21;
inline constexpr int ImagingColorReductionMask = 128;
inline constexpr int ImagingLoadOverrideFormat = 129;
inline constexpr int ImagingSaveOverrideFormat = 130;
inline constexpr int ImagingMipMapFilter = 131;
// Answer of GetOption for a number nobody registered.
inline constexpr int InvalidOption = int(0x80000001u);
