/*
 * Converts between 32-bit and 16-bit floats by bit manipulation with rounding half to even, and
 * formats messages and grouped integers as strings.
 */
#include "lib/imaging/imaging_utility.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "framework/format.h"

uint16_t FloatToHalf(float AValue) {
    uint32_t f;
    std::memcpy(&f, &AValue, 4);
    // The half exponent is rebiased from 127 to 15. Example: 1.0f has exponent 127, giving e 15
    // and the result 0x3C00.
    const uint32_t sign = (f >> 16) & 0x8000;
    const int32_t exponent = int32_t((f >> 23) & 0xFF);
    uint32_t mantissa = f & 0x7FFFFF;
    // A NaN keeps a set mantissa bit so that it does not turn into infinity.
    if (exponent == 0xFF) return uint16_t(sign | 0x7C00 | (mantissa ? 0x200 : 0));  // Inf or NaN
    const int32_t e = exponent - 127 + 15;
    if (e >= 0x1F) return uint16_t(sign | 0x7C00);
    // Too small for a normal half. The hidden bit is restored, then the mantissa is shifted right
    // by 14 - e and rounded half to even. e below -10 gives a signed zero.
    if (e <= 0) {
        if (e < -10) return uint16_t(sign);
        mantissa |= 0x800000;
        const int shift = 14 - e;
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1), halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1))) ++half;
        return uint16_t(sign | half);
    }
    // Drops the 13 low mantissa bits and rounds half to even on them.
    uint32_t half = (uint32_t(e) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // may carry into the exponent, which is right
    return uint16_t(sign | half);
}

float HalfToFloat(uint16_t AHalf) {
    const uint32_t sign = uint32_t(AHalf & 0x8000) << 16;
    const uint32_t exponent = (AHalf >> 10) & 0x1F;
    const uint32_t mantissa = AHalf & 0x3FF;
    uint32_t f;
    if (exponent == 0) {
        if (mantissa == 0) {
            f = sign;
        } else {
            // A subnormal half is its mantissa times 2^-24.
            const float value = std::ldexp(float(mantissa), -24);
            return sign ? -value : value;
        }
    } else if (exponent == 0x1F) {
        f = sign | 0x7F800000 | (mantissa << 13);
    } else {
        // Rebiases the exponent by 112 (127 - 15) and moves the mantissa up 13 bits.
        f = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    float result;
    std::memcpy(&result, &f, 4);
    return result;
}

float GrayFromRGBFloat(float R, float G, float B) {
    return 0.299f * R + 0.587f * G + 0.114f * B;
}

std::string FormatString(const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    std::string result = FormatStringV(AFormat, args);
    va_end(args);
    return result;
}

std::string FormatThousands(int64_t AValue) {
    std::string digits = std::to_string(AValue < 0 ? -AValue : AValue);
    std::string result;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose count of remaining digits, itself included, is a
        // multiple of 3: 1234567 gives 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) result += ',';
        result += digits[i];
    }
    return AValue < 0 ? "-" + result : result;
}
