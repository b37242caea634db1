// JPEG images in memory, read and written for the bitmap codecs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class TBitmap;

// True when the bytes start like a JPEG image (the start-of-image marker).
bool IsJpegData(std::span<const uint8_t> ABytes);
// Decodes into ABitmap (8-bit BGRA, opaque). Bad data and sizes beyond TBitmap::MaxSize or MaxDecodedPixels raise
// EInvalidImage before any pixel memory is taken.
void DecodeJpeg(std::span<const uint8_t> ABytes, TBitmap& ABitmap);
// Encodes the colour of ABitmap (alpha is dropped) at AQuality 1..100. An empty bitmap raises EInvalidImage.
void EncodeJpeg(const TBitmap& ABitmap, std::vector<uint8_t>& ABytes, int AQuality = 90);
