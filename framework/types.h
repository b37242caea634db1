// Framework value types: colours, 2D points and rectangles, 3D points, vectors, matrices, quaternions and boxes.
//
// Conventions: points are row vectors multiplied on the left (p' = p x M), translation sits in row 4, A x B applies
// A first. The world's Y axis points down, so "up" is (0, -1, 0). Angles passed to these types are in radians.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

using TAlphaColor = uint32_t;  // 0xAARRGGBB

// Web colour names; Null is the fully transparent black that marks "no colour".
namespace TAlphaColors {
inline constexpr TAlphaColor Null = 0x00000000;
inline constexpr TAlphaColor Black = 0xFF000000;
inline constexpr TAlphaColor White = 0xFFFFFFFF;
inline constexpr TAlphaColor Red = 0xFFFF0000;
inline constexpr TAlphaColor Green = 0xFF008000;
inline constexpr TAlphaColor Lime = 0xFF00FF00;
inline constexpr TAlphaColor Blue = 0xFF0000FF;
inline constexpr TAlphaColor Yellow = 0xFFFFFF00;
inline constexpr TAlphaColor Cyan = 0xFF00FFFF;
inline constexpr TAlphaColor Aqua = Cyan;
inline constexpr TAlphaColor Magenta = 0xFFFF00FF;
inline constexpr TAlphaColor Fuchsia = Magenta;
inline constexpr TAlphaColor Gray = 0xFF808080;
inline constexpr TAlphaColor Silver = 0xFFC0C0C0;
inline constexpr TAlphaColor DarkGray = 0xFFA9A9A9;
inline constexpr TAlphaColor LightGray = 0xFFD3D3D3;
inline constexpr TAlphaColor Orange = 0xFFFFA500;
inline constexpr TAlphaColor Navy = 0xFF000080;
inline constexpr TAlphaColor Maroon = 0xFF800000;
inline constexpr TAlphaColor Purple = 0xFF800080;
inline constexpr TAlphaColor Teal = 0xFF008080;
inline constexpr TAlphaColor Olive = 0xFF808000;
inline constexpr TAlphaColor SkyBlue = 0xFF87CEEB;
inline constexpr TAlphaColor CornflowerBlue = 0xFF6495ED;
}  // namespace TAlphaColors

struct TAlphaColorF {
    float R = 0, G = 0, B = 0, A = 0;

    // Each byte / 255.
    static TAlphaColorF Create(TAlphaColor AColor);
    static TAlphaColorF Create(float AR, float AG, float AB, float AA = 1.0f) { return {AR, AG, AB, AA}; }
    // round(channel * 255), clamped to 0..255 (a NaN channel gives 0).
    TAlphaColor ToAlphaColor() const;

    bool operator==(const TAlphaColorF&) const = default;
};

struct TPoint {
    int X = 0, Y = 0;
    bool operator==(const TPoint&) const = default;
};

struct TPointF {
    float X = 0, Y = 0;

    TPointF operator+(const TPointF& b) const { return {X + b.X, Y + b.Y}; }
    TPointF operator-(const TPointF& b) const { return {X - b.X, Y - b.Y}; }
    TPointF operator*(float s) const { return {X * s, Y * s}; }
    bool operator==(const TPointF&) const = default;
};

struct TSizeF {
    float Width = 0, Height = 0;
    bool operator==(const TSizeF&) const = default;
};

struct TSize {
    int Width = 0, Height = 0;
    bool operator==(const TSize&) const = default;
};

struct TRectF {
    float Left = 0, Top = 0, Right = 0, Bottom = 0;

    static TRectF Create(const TPointF& ATopLeft, float AWidth, float AHeight) {
        return {ATopLeft.X, ATopLeft.Y, ATopLeft.X + AWidth, ATopLeft.Y + AHeight};
    }
    float Width() const { return Right - Left; }
    float Height() const { return Bottom - Top; }
    TSizeF Size() const { return {Width(), Height()}; }
    TPointF TopLeft() const { return {Left, Top}; }
    TPointF BottomRight() const { return {Right, Bottom}; }
    TPointF CenterPoint() const { return {(Left + Right) * 0.5f, (Top + Bottom) * 0.5f}; }
    bool IsEmpty() const { return !(Right > Left) || !(Bottom > Top); }
    // Half-open: the right and bottom edges belong to the neighbouring rectangle.
    bool Contains(const TPointF& P) const { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
    bool IntersectsWith(const TRectF& R) const {
        return Left < R.Right && R.Left < Right && Top < R.Bottom && R.Top < Bottom;
    }
    void Offset(float DX, float DY) {
        Left += DX;
        Right += DX;
        Top += DY;
        Bottom += DY;
    }
    void Inflate(float DX, float DY) {
        Left -= DX;
        Right += DX;
        Top -= DY;
        Bottom += DY;
    }
    bool operator==(const TRectF&) const = default;
};

struct TPoint3D {
    float X = 0, Y = 0, Z = 0;

    static const TPoint3D Zero;

    // V-style access: 0 = X, 1 = Y, 2 = Z (not range-checked, like an array).
    float& operator[](int I) { return this->*kComponents[I]; }
    float operator[](int I) const { return this->*kComponents[I]; }

    TPoint3D operator+(const TPoint3D& b) const { return {X + b.X, Y + b.Y, Z + b.Z}; }
    TPoint3D operator-(const TPoint3D& b) const { return {X - b.X, Y - b.Y, Z - b.Z}; }
    TPoint3D operator-() const { return {-X, -Y, -Z}; }
    TPoint3D operator*(float s) const { return {X * s, Y * s, Z * s}; }
    TPoint3D operator/(float s) const { return {X / s, Y / s, Z / s}; }
    TPoint3D& operator+=(const TPoint3D& b) { return *this = *this + b; }
    TPoint3D& operator-=(const TPoint3D& b) { return *this = *this - b; }
    TPoint3D& operator*=(float s) { return *this = *this * s; }
    bool operator==(const TPoint3D&) const = default;

    float DotProduct(const TPoint3D& b) const { return X * b.X + Y * b.Y + Z * b.Z; }
    TPoint3D CrossProduct(const TPoint3D& b) const { return {Y * b.Z - Z * b.Y, Z * b.X - X * b.Z, X * b.Y - Y * b.X}; }
    float Length() const { return std::sqrt(X * X + Y * Y + Z * Z); }
    float Distance(const TPoint3D& b) const { return (*this - b).Length(); }
    // A zero vector stays zero.
    TPoint3D Normalize() const {
        const float L = Length();
        return L == 0.0f ? *this : *this / L;
    }

private:
    static constexpr float TPoint3D::*kComponents[3] = {&TPoint3D::X, &TPoint3D::Y, &TPoint3D::Z};
};

inline constexpr TPoint3D TPoint3D::Zero{0, 0, 0};

inline TPoint3D operator*(float s, const TPoint3D& p) {
    return p * s;
}

// Homogeneous vector; quaternions also travel in this form as (x, y, z, w).
struct TVector3D {
    float X = 0, Y = 0, Z = 0, W = 0;

    static TVector3D Create(const TPoint3D& P, float AW = 1.0f) { return {P.X, P.Y, P.Z, AW}; }
    TPoint3D ToPoint3D() const { return {X, Y, Z}; }

    float& operator[](int I) { return this->*kComponents[I]; }
    float operator[](int I) const { return this->*kComponents[I]; }

    TVector3D operator+(const TVector3D& b) const { return {X + b.X, Y + b.Y, Z + b.Z, W + b.W}; }
    TVector3D operator-(const TVector3D& b) const { return {X - b.X, Y - b.Y, Z - b.Z, W - b.W}; }
    TVector3D operator-() const { return {-X, -Y, -Z, -W}; }
    TVector3D operator*(float s) const { return {X * s, Y * s, Z * s, W * s}; }
    bool operator==(const TVector3D&) const = default;

private:
    static constexpr float TVector3D::*kComponents[4] = {&TVector3D::X, &TVector3D::Y, &TVector3D::Z, &TVector3D::W};
};

// 3x3 matrix, row-major.
struct TMatrix {
    float m11 = 0, m12 = 0, m13 = 0;
    float m21 = 0, m22 = 0, m23 = 0;
    float m31 = 0, m32 = 0, m33 = 0;

    static const TMatrix Identity;

    TMatrix operator*(const TMatrix& b) const;
    bool operator==(const TMatrix&) const = default;
};

inline constexpr TMatrix TMatrix::Identity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// 4x4 matrix, row-major: m11..m14 is the first row, also reachable as M[0].
struct TMatrix3D {
    union {
        struct {
            float m11, m12, m13, m14;
            float m21, m22, m23, m24;
            float m31, m32, m33, m34;
            float m41, m42, m43, m44;
        };
        TVector3D M[4];
        float V[16];
    };

    constexpr TMatrix3D() : V{} {}
    constexpr TMatrix3D(float a11, float a12, float a13, float a14, float a21, float a22, float a23, float a24,
                        float a31, float a32, float a33, float a34, float a41, float a42, float a43, float a44)
        : V{a11, a12, a13, a14, a21, a22, a23, a24, a31, a32, a33, a34, a41, a42, a43, a44} {}

    static const TMatrix3D Identity;

    // Upper-left block from a 3x3 matrix, the rest identity.
    static TMatrix3D Create(const TMatrix& A);
    static TMatrix3D CreateScaling(const TPoint3D& AScale);
    static TMatrix3D CreateTranslation(const TPoint3D& ATranslation);
    static TMatrix3D CreateRotationX(float AAngle);
    static TMatrix3D CreateRotationY(float AAngle);
    static TMatrix3D CreateRotationZ(float AAngle);
    // Same rotation as TQuaternion3D::Create(AAxis, AAngle); a zero axis gives the identity.
    static TMatrix3D CreateRotation(const TPoint3D& AAxis, float AAngle);
    static TMatrix3D CreateRotationYawPitchRoll(float AYaw, float APitch, float ARoll);
    static TMatrix3D CreatePerspectiveFovRH(float AFOV, float AAspect, float ANear, float AFar,
                                            bool AHorizontalFOV = false);
    static TMatrix3D CreateOrthoRH(float AWidth, float AHeight, float ANear, float AFar);
    static TMatrix3D CreateOrthoOffCenterRH(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                                            float AFar);
    // View matrices for row vectors: x, y, z axes as the first three columns, -axis . eye in row 4.
    static TMatrix3D CreateLookAtRH(const TPoint3D& AEye, const TPoint3D& ATarget, const TPoint3D& ACeiling);
    static TMatrix3D CreateLookAtLH(const TPoint3D& AEye, const TPoint3D& ATarget, const TPoint3D& ACeiling);

    TMatrix3D operator*(const TMatrix3D& b) const {
        return {m11 * b.m11 + m12 * b.m21 + m13 * b.m31 + m14 * b.m41,
                m11 * b.m12 + m12 * b.m22 + m13 * b.m32 + m14 * b.m42,
                m11 * b.m13 + m12 * b.m23 + m13 * b.m33 + m14 * b.m43,
                m11 * b.m14 + m12 * b.m24 + m13 * b.m34 + m14 * b.m44,
                m21 * b.m11 + m22 * b.m21 + m23 * b.m31 + m24 * b.m41,
                m21 * b.m12 + m22 * b.m22 + m23 * b.m32 + m24 * b.m42,
                m21 * b.m13 + m22 * b.m23 + m23 * b.m33 + m24 * b.m43,
                m21 * b.m14 + m22 * b.m24 + m23 * b.m34 + m24 * b.m44,
                m31 * b.m11 + m32 * b.m21 + m33 * b.m31 + m34 * b.m41,
                m31 * b.m12 + m32 * b.m22 + m33 * b.m32 + m34 * b.m42,
                m31 * b.m13 + m32 * b.m23 + m33 * b.m33 + m34 * b.m43,
                m31 * b.m14 + m32 * b.m24 + m33 * b.m34 + m34 * b.m44,
                m41 * b.m11 + m42 * b.m21 + m43 * b.m31 + m44 * b.m41,
                m41 * b.m12 + m42 * b.m22 + m43 * b.m32 + m44 * b.m42,
                m41 * b.m13 + m42 * b.m23 + m43 * b.m33 + m44 * b.m43,
                m41 * b.m14 + m42 * b.m24 + m43 * b.m34 + m44 * b.m44};
    }
    bool operator==(const TMatrix3D& b) const;

    float Determinant() const;
    // A singular matrix (determinant 0 or not finite) has no inverse; the identity is returned instead.
    TMatrix3D Inverse() const;
    TMatrix3D Transpose() const;
    // Camera position encoded in a view matrix: -(3x3 block x translation row).
    TPoint3D EyePosition() const;
    TMatrix ToMatrix() const;
};

inline constexpr TMatrix3D TMatrix3D::Identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// p x M with the translation row; no division by w.
inline TPoint3D operator*(const TPoint3D& p, const TMatrix3D& m) {
    return {p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41, p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42,
            p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43};
}
// Full 4-component product; a direction (w = 0) drops the translation row.
inline TVector3D operator*(const TVector3D& v, const TMatrix3D& m) {
    return {
        v.X * m.m11 + v.Y * m.m21 + v.Z * m.m31 + v.W * m.m41, v.X * m.m12 + v.Y * m.m22 + v.Z * m.m32 + v.W * m.m42,
        v.X * m.m13 + v.Y * m.m23 + v.Z * m.m33 + v.W * m.m43, v.X * m.m14 + v.Y * m.m24 + v.Z * m.m34 + v.W * m.m44};
}

struct TQuaternion3D {
    TPoint3D ImagPart;
    float RealPart = 1;

    static const TQuaternion3D Identity;

    // h = angle / 2: (axis * sin h / |axis|, cos h); a zero axis gives the identity.
    static TQuaternion3D Create(const TPoint3D& AAxis, float AAngle);
    // Reads the upper-left 3x3 block only; the result is unit length.
    static TQuaternion3D Create(const TMatrix3D& AMatrix);
    static TQuaternion3D Create(const TVector3D& V) { return {{V.X, V.Y, V.Z}, V.W}; }
    TVector3D ToVector3D() const { return {ImagPart.X, ImagPart.Y, ImagPart.Z, RealPart}; }

    // Hamilton product. As rotation matrices: (a * b).ToMatrix3D() == b.ToMatrix3D() * a.ToMatrix3D().
    TQuaternion3D operator*(const TQuaternion3D& b) const {
        const float ax = ImagPart.X, ay = ImagPart.Y, az = ImagPart.Z, aw = RealPart;
        const float bx = b.ImagPart.X, by = b.ImagPart.Y, bz = b.ImagPart.Z, bw = b.RealPart;
        return {{aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
                 aw * bz + ax * by - ay * bx + az * bw},
                aw * bw - ax * bx - ay * by - az * bz};
    }
    bool operator==(const TQuaternion3D&) const = default;

    float Length() const;
    // A zero (or non-finite) quaternion normalises to the identity.
    TQuaternion3D Normalize() const;
    // Rotation matrix of the normalised quaternion.
    TMatrix3D ToMatrix3D() const;
};

inline constexpr TQuaternion3D TQuaternion3D::Identity{{0, 0, 0}, 1};

// Minimum corner (Left, Top, Near), maximum corner (Right, Bottom, Far).
struct TBoundingBox {
    float Left = 0, Top = 0, Near = 0, Right = 0, Bottom = 0, Far = 0;

    static const TBoundingBox Empty;

    static TBoundingBox Create(const TPoint3D& AMin, const TPoint3D& AMax) {
        return {AMin.X, AMin.Y, AMin.Z, AMax.X, AMax.Y, AMax.Z};
    }
    // Smallest box holding the points; no points give the all-zero box.
    static TBoundingBox Create(std::span<const TPoint3D> APoints);

    TPoint3D MinPoint() const { return {Left, Top, Near}; }
    TPoint3D MaxPoint() const { return {Right, Bottom, Far}; }
    float Width() const { return Right - Left; }
    float Height() const { return Bottom - Top; }
    float Depth() const { return Far - Near; }
    TPoint3D CenterPoint() const { return {(Left + Right) * 0.5f, (Top + Bottom) * 0.5f, (Near + Far) * 0.5f}; }

    TBoundingBox Union(const TBoundingBox& b) const;
    // Minimum and maximum corners put in order.
    TBoundingBox Normalize() const;
    // True when on some axis the maximum is not more than AEpsilon above the minimum (a flat box is empty).
    bool IsEmpty(float AEpsilon = 0.0f) const;
    TBoundingBox Offset(float DX, float DY, float DZ) const {
        return {Left + DX, Top + DY, Near + DZ, Right + DX, Bottom + DY, Far + DZ};
    }
    TBoundingBox Offset(const TPoint3D& D) const { return Offset(D.X, D.Y, D.Z); }
    bool Contains(const TPoint3D& P) const {
        return P.X >= Left && P.X <= Right && P.Y >= Top && P.Y <= Bottom && P.Z >= Near && P.Z <= Far;
    }
    bool operator==(const TBoundingBox&) const = default;
};

inline constexpr TBoundingBox TBoundingBox::Empty{0, 0, 0, 0, 0, 0};
