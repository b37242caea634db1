// Small helpers of the image library: half floats, checked sizes, the grey formula and message formatting.
#pragma once

#include <cstdint>
#include <string>

#include "lib/imaging/imaging_types.h"

uint16_t FloatToHalf(float AValue);
float HalfToFloat(uint16_t AHalf);

// 0.299 R + 0.587 G + 0.114 B in integers, rounded to the nearest integer with ties to even.
inline uint32_t GrayFromRGB(uint32_t R, uint32_t G, uint32_t B) {
    const uint64_t sum = uint64_t(299) * R + uint64_t(587) * G + uint64_t(114) * B;
    uint64_t q = sum / 1000;
    const uint64_t r = sum % 1000;
    if (r > 500 || (r == 500 && (q & 1))) ++q;
    return uint32_t(q);
}

// The same formula on channels in 0 .. 1.
float GrayFromRGBFloat(float R, float G, float B);

inline float ClampUnit(float AValue) {
    return AValue < 0.0f ? 0.0f : (AValue > 1.0f ? 1.0f : AValue);
}
// A channel in 0 .. 1 to 0 .. 65535 (NaN becomes 0).
inline uint16_t UnitToWord(float AValue) {
    if (!(AValue > 0.0f)) return 0;
    if (AValue >= 1.0f) return 65535;
    return uint16_t(AValue * 65535.0f + 0.5f);
}

// printf-style formatting into a string.
std::string FormatString(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
// An integer with thousands separators ("1,234,567").
std::string FormatThousands(int64_t AValue);
