// The format-information table, pixel access, conversion between formats, colour reduction, resampling and the
// block encodings (S3TC DXT1/3/5, 3Dc ATI1N/ATI2N and block truncation coding).
#pragma once

#include <cstdint>
#include <vector>

#include "lib/imaging/imaging_types.h"

// The table entry of AFormat, or nullptr for an identifier without one (ifDefault included).
const TImageFormatInfo* FindImageFormatInfo(TImageFormat AFormat);
// Every identifier of the table, in ascending order.
const std::vector<TImageFormat>& GetImageFormatIdentifiers();
// ifDefault becomes ifA8R8G8B8; every other identifier stays.
inline TImageFormat ResolveDefaultFormat(TImageFormat AFormat) {
    return AFormat == ifDefault ? ifA8R8G8B8 : AFormat;
}

// Bytes of pixel data of an image, computed in 64 bits (block formats round the size up first); -1 for an unknown
// format or a negative size.
int64_t GetImageDataSize(TImageFormat AFormat, int64_t AWidth, int64_t AHeight);

// Pixel access through the four-channel 16-bit intermediate (every plain format, Index8 through its palette).
TColor64Rec GetPixel64(const uint8_t* ABits, const TImageFormatInfo& AInfo, const TColor32Rec* APalette);
// Colour formats take the channels, grey formats the grey of them, floating-point formats channel / 65535.
void SetPixel64(uint8_t* ABits, const TImageFormatInfo& AInfo, TColor64Rec AColor);

// Index in 0 .. ACount - 1 of the entry nearest to AColor (an exactly equal one first); -1 when ACount < 1.
int FindNearestPaletteColor(const TColor32Rec* APalette, int ACount, TColor32Rec AColor);

// Converts ACount pixels between two plain formats, neither indexed on the target side nor block-compressed.
void ConvertPixels(const TImageFormatInfo& ASrcInfo, const uint8_t* ASrc, const TColor32Rec* ASrcPalette,
                   const TImageFormatInfo& ADstInfo, uint8_t* ADst, int64_t ACount);

// Median-cut colour reduction of ACount pixels into at most AEntries palette entries, every channel masked with
// AChannelMask while counting; writes one index byte per pixel into AIndices and AEntries entries into APalette.
void ReduceColors(const TImageFormatInfo& ASrcInfo, const uint8_t* ASrc, const TColor32Rec* ASrcPalette, int64_t ACount,
                  uint8_t* AIndices, TColor32Rec* APalette, int AEntries, uint8_t AChannelMask);

// Block codecs between a block-compressed format and its nearest plain format (A8R8G8B8 or Gray8). AWidth and
// AHeight are the rounded image size (multiples of 4); the plain side holds AWidth x AHeight pixels.
void DecodeBlocks(TImageFormat AFormat, const uint8_t* ABlocks, int AWidth, int AHeight, uint8_t* APixels);
void EncodeBlocks(TImageFormat AFormat, const uint8_t* APixels, int AWidth, int AHeight, uint8_t* ABlocks);

// One region of an image's pixel memory.
struct TPixelRegion {
    uint8_t* Bits;
    int ImageWidth;  // pixels per row of the whole image
    int X, Y, Width, Height;
};

// Stretches the source region onto the target region; both in the same plain format AInfo. Filter rfNearest copies
// the nearest pixel; rfBilinear and rfBicubic resample with a triangle or a Catmull-Rom kernel.
void StretchPixels(const TImageFormatInfo& AInfo, const TPixelRegion& ASource, const TPixelRegion& ATarget,
                   TResizeFilter AFilter);
