/*
 * Implements the out-of-line math of the framework value types: conversion between packed and
 * float colours, 3x3 and 4x4 matrix products, 4x4 factories, inversion, quaternion conversions and
 * bounding-box folding. Matrices follow the header's row-vector convention, so each factory puts
 * translation in row 4 (m41..m43) and lays out rotations so that p x M rotates p. Singular
 * matrices, zero axes and zero or non-finite quaternion lengths fall back to the identity instead
 * of spreading NaNs. Every function here is pure and they share no state.
 */
#include "framework/types.h"

#include <algorithm>
#include <cmath>

namespace {

uint32_t ChannelToByte(float AValue) {
    const float Scaled = std::round(AValue * 255.0f);
    // The negated test sends NaN, which fails every comparison, to 0. A plain Scaled <= 0 test
    // would let NaN reach the cast to an unsigned integer, which the language leaves undefined.
    if (!(Scaled > 0.0f)) return 0;  // also NaN
    if (Scaled >= 255.0f) return 255;
    return static_cast<uint32_t>(Scaled);
}

}  // namespace

// ---- TAlphaColorF ----

TAlphaColorF TAlphaColorF::Create(TAlphaColor AColor) {
    // Divided, not multiplied by 1/255: the quotient is the correctly rounded value callers compare against.
    return {static_cast<float>((AColor >> 16) & 0xFF) / 255.0f, static_cast<float>((AColor >> 8) & 0xFF) / 255.0f,
            static_cast<float>(AColor & 0xFF) / 255.0f, static_cast<float>((AColor >> 24) & 0xFF) / 255.0f};
}

// ChannelToByte returns uint32_t, so the shift by 24 never touches a signed int's sign bit. For
// example, {1, 0, 0, 1} packs to 0xFFFF0000.
TAlphaColor TAlphaColorF::ToAlphaColor() const {
    return (ChannelToByte(A) << 24) | (ChannelToByte(R) << 16) | (ChannelToByte(G) << 8) | ChannelToByte(B);
}

// ---- TMatrix ----

TMatrix TMatrix::operator*(const TMatrix& b) const {
    // Entry (i, j) is row i of this matrix dotted with column j of b. With row vectors, p x (A x
    // B) applies A first.
    return {m11 * b.m11 + m12 * b.m21 + m13 * b.m31, m11 * b.m12 + m12 * b.m22 + m13 * b.m32,
            m11 * b.m13 + m12 * b.m23 + m13 * b.m33, m21 * b.m11 + m22 * b.m21 + m23 * b.m31,
            m21 * b.m12 + m22 * b.m22 + m23 * b.m32, m21 * b.m13 + m22 * b.m23 + m23 * b.m33,
            m31 * b.m11 + m32 * b.m21 + m33 * b.m31, m31 * b.m12 + m32 * b.m22 + m33 * b.m32,
            m31 * b.m13 + m32 * b.m23 + m33 * b.m33};
}

// ---- TMatrix3D ----

TMatrix3D TMatrix3D::Create(const TMatrix& A) {
    // The zero fourth column and translation row with m44 = 1 keep the result affine.
    return {A.m11, A.m12, A.m13, 0, A.m21, A.m22, A.m23, 0, A.m31, A.m32, A.m33, 0, 0, 0, 0, 1};
}

TMatrix3D TMatrix3D::CreateScaling(const TPoint3D& S) {
    return {S.X, 0, 0, 0, 0, S.Y, 0, 0, 0, 0, S.Z, 0, 0, 0, 0, 1};
}

TMatrix3D TMatrix3D::CreateTranslation(const TPoint3D& T) {
    // Translation sits in row 4 because (x, y, z, 1) x M adds T.X, T.Y and T.Z through the fourth
    // row.
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, T.X, T.Y, T.Z, 1};
}

TMatrix3D TMatrix3D::CreateRotationX(float AAngle) {
    const float S = std::sin(AAngle), C = std::cos(AAngle);
    // At angle pi/2, (0, 1, 0) x M takes row 2, which is (0, C, S), giving (0, 0, 1).
    return {1, 0, 0, 0, 0, C, S, 0, 0, -S, C, 0, 0, 0, 0, 1};
}

TMatrix3D TMatrix3D::CreateRotationY(float AAngle) {
    const float S = std::sin(AAngle), C = std::cos(AAngle);
    // At angle pi/2, (1, 0, 0) maps to row 1, which is (C, 0, -S), giving (0, 0, -1).
    return {C, 0, -S, 0, 0, 1, 0, 0, S, 0, C, 0, 0, 0, 0, 1};
}

TMatrix3D TMatrix3D::CreateRotationZ(float AAngle) {
    const float S = std::sin(AAngle), C = std::cos(AAngle);
    // At angle pi/2, (1, 0, 0) maps to (C, S, 0), giving (0, 1, 0).
    return {C, S, 0, 0, -S, C, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

TMatrix3D TMatrix3D::CreateRotation(const TPoint3D& AAxis, float AAngle) {
    const TPoint3D N = AAxis.Normalize();
    // Normalize leaves a zero axis at zero. Without this check the formula would give a matrix
    // with C on its diagonal that scales by cos instead of rotating.
    if (N == TPoint3D::Zero) return Identity;
    // T = 1 - cos weights the axis outer product. Each entry is the transpose of the column-vector
    // layout because points are row vectors.
    const float S = std::sin(AAngle), C = std::cos(AAngle), T = 1.0f - C;
    const float X = N.X, Y = N.Y, Z = N.Z;
    return {T * X * X + C,
            T * X * Y + S * Z,
            T * X * Z - S * Y,
            0,  //
            T * X * Y - S * Z,
            T * Y * Y + C,
            T * Y * Z + S * X,
            0,  //
            T * X * Z + S * Y,
            T * Y * Z - S * X,
            T * Z * Z + C,
            0,  //
            0,
            0,
            0,
            1};
}

TMatrix3D TMatrix3D::CreateRotationYawPitchRoll(float AYaw, float APitch, float ARoll) {
    const float SY = std::sin(AYaw), CY = std::cos(AYaw);
    const float SP = std::sin(APitch), CP = std::cos(APitch);
    const float SR = std::sin(ARoll), CR = std::cos(ARoll);
    return {CR * CY + SP * SR * SY,
            CY * SP * SR - CR * SY,
            -CP * SR,
            0,  //
            CP * SY,
            CP * CY,
            SP,
            0,  //
            CY * SR - CR * SP * SY,
            -CR * CY * SP - SR * SY,
            CP * CR,
            0,  //
            0,
            0,
            0,
            1};
}

// The cotangent of the half angle goes on the axis the FOV measures, and the other axis gets it
// divided by AAspect. For example, a vertical FOV of pi/2 with aspect 2 gives Y = 1 and X = 0.5.
TMatrix3D TMatrix3D::CreatePerspectiveFovRH(float AFOV, float AAspect, float ANear, float AFar, bool AHorizontalFOV) {
    float X, Y;
    if (AHorizontalFOV) {
        X = 1.0f / std::tan(AFOV * 0.5f);
        Y = X / AAspect;
    } else {
        Y = 1.0f / std::tan(AFOV * 0.5f);
        X = Y / AAspect;
    }
    TMatrix3D R = Identity;
    R.m11 = X;
    R.m22 = Y;
    // After division by w = -z, view depth z = -ANear maps to 0 and z = -AFar maps to 1. With near
    // 1 and far 10, z = -10 gives (100 - 10) / 9 / 10 = 1.
    R.m33 = AFar / (ANear - AFar);
    R.m34 = -1;
    R.m43 = ANear * AFar / (ANear - AFar);
    // With m44 at 0, w comes only from -z through m34.
    R.m44 = 0;
    return R;
}

TMatrix3D TMatrix3D::CreateOrthoRH(float AWidth, float AHeight, float ANear, float AFar) {
    TMatrix3D R = Identity;
    R.m11 = 2.0f / AWidth;
    R.m22 = 2.0f / AHeight;
    // Maps z = -ANear to 0 and z = -AFar to 1 with no perspective divide.
    R.m33 = 1.0f / (ANear - AFar);
    R.m43 = ANear / (ANear - AFar);
    return R;
}

TMatrix3D TMatrix3D::CreateOrthoOffCenterRH(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                                            float AFar) {
    TMatrix3D R = Identity;
    R.m11 = 2.0f / (ARight - ALeft);
    R.m22 = 2.0f / (ATop - ABottom);
    R.m33 = 1.0f / (ANear - AFar);
    // Maps ALeft to -1 and ARight to +1.
    R.m41 = (ALeft + ARight) / (ALeft - ARight);
    // Maps ATop to +1 and ABottom to -1, flipping the downward world Y axis.
    R.m42 = (ATop + ABottom) / (ABottom - ATop);
    R.m43 = ANear / (ANear - AFar);
    return R;
}

namespace {

// Placing the axes as columns makes p x M give p's coordinates along each axis. Row 4 subtracts
// the eye's projections, so the eye maps to the origin.
TMatrix3D ViewFromAxes(const TPoint3D& X, const TPoint3D& Y, const TPoint3D& Z, const TPoint3D& Eye) {
    return {X.X,
            Y.X,
            Z.X,
            0,  //
            X.Y,
            Y.Y,
            Z.Y,
            0,  //
            X.Z,
            Y.Z,
            Z.Z,
            0,  //
            -X.DotProduct(Eye),
            -Y.DotProduct(Eye),
            -Z.DotProduct(Eye),
            1};
}

}  // namespace

TMatrix3D TMatrix3D::CreateLookAtRH(const TPoint3D& AEye, const TPoint3D& ATarget, const TPoint3D& ACeiling) {
    // Camera z points from the target back to the eye, so the target lies on -z.
    const TPoint3D Z = (AEye - ATarget).Normalize();
    const TPoint3D X = ACeiling.CrossProduct(Z).Normalize();
    // Z and X are orthonormal, so Y comes out unit length without normalising. If ACeiling is
    // parallel to Z, X stays zero and so does Y.
    const TPoint3D Y = Z.CrossProduct(X);
    return ViewFromAxes(X, Y, Z, AEye);
}

TMatrix3D TMatrix3D::CreateLookAtLH(const TPoint3D& AEye, const TPoint3D& ATarget, const TPoint3D& ACeiling) {
    // Camera z points from the eye toward the target.
    const TPoint3D Z = (ATarget - AEye).Normalize();
    const TPoint3D X = ACeiling.CrossProduct(Z).Normalize();
    const TPoint3D Y = Z.CrossProduct(X);
    return ViewFromAxes(X, Y, Z, AEye);
}

bool TMatrix3D::operator==(const TMatrix3D& b) const {
    // Exact element-wise float comparison: -0 equals 0, and a matrix holding NaN never equals
    // itself.
    return std::equal(V, V + 16, b.V);
}

float TMatrix3D::Determinant() const {
    // Laplace expansion along the first row using 2x2 minors of the lower two rows.
    const float s0 = m31 * m42 - m32 * m41, s1 = m31 * m43 - m33 * m41, s2 = m31 * m44 - m34 * m41;
    // Six minors, s0..s5, are reused across all four cofactor terms.
    const float s3 = m32 * m43 - m33 * m42, s4 = m32 * m44 - m34 * m42, s5 = m33 * m44 - m34 * m43;
    return m11 * (m22 * s5 - m23 * s4 + m24 * s3) - m12 * (m21 * s5 - m23 * s2 + m24 * s1) +
           m13 * (m21 * s4 - m22 * s2 + m24 * s0) - m14 * (m21 * s3 - m22 * s1 + m23 * s0);
}

TMatrix3D TMatrix3D::Inverse() const {
    // Cofactors from 2x2 minors of the upper and lower row pairs.
    const float a0 = m11 * m22 - m12 * m21, a1 = m11 * m23 - m13 * m21, a2 = m11 * m24 - m14 * m21;
    const float a3 = m12 * m23 - m13 * m22, a4 = m12 * m24 - m14 * m22, a5 = m13 * m24 - m14 * m23;
    const float b0 = m31 * m42 - m32 * m41, b1 = m31 * m43 - m33 * m41, b2 = m31 * m44 - m34 * m41;
    const float b3 = m32 * m43 - m33 * m42, b4 = m32 * m44 - m34 * m42, b5 = m33 * m44 - m34 * m43;
    // Determinant from the products of complementary upper and lower minors, reusing the same a
    // and b values the cofactors need.
    const float Det = a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0;
    if (Det == 0.0f || !std::isfinite(Det)) return Identity;
    // One division, then the sixteen cofactors are multiplied by it.
    const float k = 1.0f / Det;
    return {(m22 * b5 - m23 * b4 + m24 * b3) * k,  (-m12 * b5 + m13 * b4 - m14 * b3) * k,
            (m42 * a5 - m43 * a4 + m44 * a3) * k,  (-m32 * a5 + m33 * a4 - m34 * a3) * k,
            (-m21 * b5 + m23 * b2 - m24 * b1) * k, (m11 * b5 - m13 * b2 + m14 * b1) * k,
            (-m41 * a5 + m43 * a2 - m44 * a1) * k, (m31 * a5 - m33 * a2 + m34 * a1) * k,
            (m21 * b4 - m22 * b2 + m24 * b0) * k,  (-m11 * b4 + m12 * b2 - m14 * b0) * k,
            (m41 * a4 - m42 * a2 + m44 * a0) * k,  (-m31 * a4 + m32 * a2 - m34 * a0) * k,
            (-m21 * b3 + m22 * b1 - m23 * b0) * k, (m11 * b3 - m12 * b1 + m13 * b0) * k,
            (-m41 * a3 + m42 * a1 - m43 * a0) * k, (m31 * a3 - m32 * a1 + m33 * a0) * k};
}

TMatrix3D TMatrix3D::Transpose() const {
    return {m11, m21, m31, m41, m12, m22, m32, m42, m13, m23, m33, m43, m14, m24, m34, m44};
}

TPoint3D TMatrix3D::EyePosition() const {
    // For a view matrix built by ViewFromAxes, row 4 holds -(axis . eye). Multiplying it back
    // through an orthonormal 3x3 block recovers the eye; other blocks give no such meaning.
    return {-(m11 * m41 + m12 * m42 + m13 * m43), -(m21 * m41 + m22 * m42 + m23 * m43),
            -(m31 * m41 + m32 * m42 + m33 * m43)};
}

TMatrix TMatrix3D::ToMatrix() const {
    return {m11, m12, m13, m21, m22, m23, m31, m32, m33};
}

// ---- TQuaternion3D ----

TQuaternion3D TQuaternion3D::Create(const TPoint3D& AAxis, float AAngle) {
    const float L = AAxis.Length();
    if (L == 0.0f) return Identity;
    const float H = AAngle * 0.5f;
    // Dividing sin h by the length normalises the axis in one step. For example, axis (0, 0, 2) at
    // angle pi gives imaginary part (0, 0, 1) and real part 0.
    return {AAxis * (std::sin(H) / L), std::cos(H)};
}

TQuaternion3D TQuaternion3D::Create(const TMatrix3D& M) {
    // Worked in double: the eps floor below would otherwise let near-degenerate blocks overflow single precision.
    constexpr double Eps = 1E-40;
    const double m11 = M.m11, m12 = M.m12, m13 = M.m13;
    const double m21 = M.m21, m22 = M.m22, m23 = M.m23;
    const double m31 = M.m31, m32 = M.m32, m33 = M.m33;
    double X, Y, Z, W;
    const double Trace = m11 + m22 + m33;
    // For the identity, the trace is 3, so R = 2, W = 1 and X, Y, Z are 0. Otherwise the branches
    // pick the largest diagonal, so the square root's argument stays well away from 0.
    if (Trace > Eps) {
        const double R = std::sqrt(Trace + 1.0);
        W = R * 0.5;
        X = (m23 - m32) * 0.5 / R;
        Y = (m31 - m13) * 0.5 / R;
        Z = (m12 - m21) * 0.5 / R;
    } else if (m11 > m22 && m11 > m33) {
        // The Eps floor keeps S above zero for the divisions below.
        const double S = 2.0 * std::sqrt(std::max(Eps, 1.0 + m11 - m22 - m33));
        X = S / 4.0;
        Y = (m12 + m21) / S;
        Z = (m31 + m13) / S;
        W = (m23 - m32) / S;
    } else if (m22 <= m33) {
        const double S = 2.0 * std::sqrt(std::max(Eps, 1.0 + m33 - m11 - m22));
        X = (m31 + m13) / S;
        Y = (m23 + m32) / S;
        Z = S / 4.0;
        W = (m12 - m21) / S;
    } else {
        const double S = 2.0 * std::sqrt(std::max(Eps, 1.0 + m22 - m11 - m33));
        X = (m12 + m21) / S;
        Y = S / 4.0;
        Z = (m23 + m32) / S;
        W = (m31 - m13) / S;
    }
    const double L = std::sqrt(X * X + Y * Y + Z * Z + W * W);
    // Renormalising absorbs a block that is not exactly orthonormal. A zero or non-finite length
    // yields the identity.
    if (!(L > 0.0) || !std::isfinite(L)) return Identity;
    return {{static_cast<float>(X / L), static_cast<float>(Y / L), static_cast<float>(Z / L)},
            static_cast<float>(W / L)};
}

float TQuaternion3D::Length() const {
    return std::sqrt(ImagPart.X * ImagPart.X + ImagPart.Y * ImagPart.Y + ImagPart.Z * ImagPart.Z + RealPart * RealPart);
}

TQuaternion3D TQuaternion3D::Normalize() const {
    const float L = Length();
    if (!(L > 0.0f) || !std::isfinite(L)) return Identity;
    return {ImagPart / L, RealPart / L};
}

TMatrix3D TQuaternion3D::ToMatrix3D() const {
    // Normalising first makes a scaled quaternion give a pure rotation; a zero one gives the
    // identity.
    const TQuaternion3D Q = Normalize();
    const float x = Q.ImagPart.X, y = Q.ImagPart.Y, z = Q.ImagPart.Z, w = Q.RealPart;
    return {1 - 2 * (y * y + z * z),
            2 * (x * y + z * w),
            2 * (x * z - y * w),
            0,  //
            2 * (x * y - z * w),
            1 - 2 * (x * x + z * z),
            2 * (y * z + x * w),
            0,  //
            2 * (x * z + y * w),
            2 * (y * z - x * w),
            1 - 2 * (x * x + y * y),
            0,  //
            0,
            0,
            0,
            1};
}

// ---- TBoundingBox ----

TBoundingBox TBoundingBox::Create(std::span<const TPoint3D> APoints) {
    if (APoints.empty()) return Empty;
    // Seeding with the first point needs no infinite sentinel corners.
    TBoundingBox R = Create(APoints[0], APoints[0]);
    for (const TPoint3D& P : APoints.subspan(1)) {
        R.Left = std::min(R.Left, P.X);
        R.Top = std::min(R.Top, P.Y);
        R.Near = std::min(R.Near, P.Z);
        R.Right = std::max(R.Right, P.X);
        R.Bottom = std::max(R.Bottom, P.Y);
        R.Far = std::max(R.Far, P.Z);
    }
    return R;
}

TBoundingBox TBoundingBox::Union(const TBoundingBox& b) const {
    return {std::min(Left, b.Left),   std::min(Top, b.Top),       std::min(Near, b.Near),
            std::max(Right, b.Right), std::max(Bottom, b.Bottom), std::max(Far, b.Far)};
}

TBoundingBox TBoundingBox::Normalize() const {
    return {std::min(Left, Right), std::min(Top, Bottom), std::min(Near, Far),
            std::max(Left, Right), std::max(Top, Bottom), std::max(Near, Far)};
}

bool TBoundingBox::IsEmpty(float AEpsilon) const {
    // Negated comparisons also count NaN extents as empty. For example, Left 0 and Right 0.5 with
    // AEpsilon 1 is empty.
    return !(Right - Left > AEpsilon) || !(Bottom - Top > AEpsilon) || !(Far - Near > AEpsilon);
}
