// Point helpers used by mesh definitions and the camera.
#pragma once

#include <algorithm>

#include "framework/types.h"
#include "lib/utils/math.h"

// All three components near zero in the sense of IsNearZero.
inline bool IsNearZeroVector(const TPoint3D& APoint, float AEpsilon) {
    return IsNearZero(AEpsilon, APoint.X) && IsNearZero(AEpsilon, APoint.Y) && IsNearZero(AEpsilon, APoint.Z);
}

inline TPoint3D MinPoint(const TPoint3D& A, const TPoint3D& B) {
    return {std::min(A.X, B.X), std::min(A.Y, B.Y), std::min(A.Z, B.Z)};
}

inline TPoint3D MaxPoint(const TPoint3D& A, const TPoint3D& B) {
    return {std::max(A.X, B.X), std::max(A.Y, B.Y), std::max(A.Z, B.Z)};
}
