#include "lib/utils/math.h"

#include <cmath>

float WrapToRange(float AValue, float AMin, float AMax) {
    const double Range = static_cast<double>(AMax) - AMin;
    if (Range == 0.0) return AMin;
    const double Offset = static_cast<double>(AValue) - AMin;
    float Result = static_cast<float>(AMin + (Offset - std::floor(Offset / Range) * Range));
    // Rounding can land a hair outside the half-open range: a tiny negative input wraps to just below AMax,
    // which single precision rounds to AMax itself; that value is the same point of the cycle as AMin.
    if (Range > 0.0) {
        if (Result < AMin) Result = static_cast<float>(Result + Range);
        if (Result >= AMax) Result = AMin;
    }
    return Result;
}

float NormalizeAngle(float AAngle) {
    float R = AAngle - std::trunc(AAngle / 360.0f) * 360.0f;
    if (R > 180.0f)
        R -= 360.0f;
    else if (R < -180.0f)
        R += 360.0f;
    return R;
}

float ClampValue(float AValue, float AMin, float AMax) {
    if (!(AMin <= AValue)) return AMin;
    if (AValue > AMax) return AMax;
    return AValue;
}

int ClampValue(int AValue, int AMin, int AMax) {
    if (AValue < AMin) return AMin;
    if (AValue > AMax) return AMax;
    return AValue;
}

bool IsNearZero(float AEpsilon, float AValue) {
    if (AEpsilon != 0.0f) return std::fabs(AValue) < AEpsilon;
    return AValue == 0.0f;
}
