/*
 * Checks the colour and geometry value types: float colour conversion, rectangles, 3D points, 4×4
 * matrices with their constructors, inverse and projections, quaternions, and bounding boxes.
 * Matrices follow the row-vector convention: a point is multiplied on the left, so in A * B the
 * transform A is applied first, and translation sits in the fourth row. Float results are compared
 * through near-equality helpers, and exact results with EXPECT_EQ. Random cases use fixed seeds,
 * so any failure repeats.
 */
#include "framework/types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "lib/utils/expect_near.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Used to check that colour conversion and box emptiness handle NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Scale factors between 0.5 and 3 keep the matrix invertible. The product applies scaling, then
// rotation, then translation.
TMatrix3D RandomAffine(std::mt19937& ARng) {
    std::uniform_real_distribution<float> Angle(-kPi, kPi), Scale(0.5f, 3.0f), Move(-10.0f, 10.0f);
    return TMatrix3D::CreateScaling({Scale(ARng), Scale(ARng), Scale(ARng)}) *
           TMatrix3D::CreateRotation({Move(ARng), Move(ARng), Move(ARng)}, Angle(ARng)) *
           TMatrix3D::CreateTranslation({Move(ARng), Move(ARng), Move(ARng)});
}

// 0x80FF4000 splits into alpha 0x80 = 128/255, red 0xFF = 1, green 0x40 = 64/255 and blue 0.
TEST(AlphaColorTest, ConvertsArgbBytesBothWays) {
    const TAlphaColorF C = TAlphaColorF::Create(0x80FF4000);
    EXPECT_FLOAT_EQ(C.A, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(C.R, 1.0f);
    EXPECT_FLOAT_EQ(C.G, 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(C.B, 0.0f);
    for (TAlphaColor Color : {TAlphaColors::Null, TAlphaColors::Black, TAlphaColors::White, TAlphaColors::Orange,
                              TAlphaColor{0x12345678}, TAlphaColor{0xFE01FE01}}) {
        EXPECT_EQ(TAlphaColorF::Create(Color).ToAlphaColor(), Color) << std::hex << Color;
    }
}

TEST(AlphaColorTest, ToAlphaColorRoundsAndClampsEachChannel) {
    struct Case {
        float Value;
        uint32_t Byte;
    };
    // Each channel is multiplied by 255 and rounded: 0.5 gives 127.5, which rounds to 128, and
    // 0.499 gives 127.2, which rounds to 127. Values below 0 clamp to 0, values above 1 clamp to
    // 255, and NaN gives 0.
    const Case Cases[] = {{0.5f, 128}, {0.499f, 127}, {-0.3f, 0}, {1.7f, 255}, {kNaN, 0}, {1.0f / 255.0f, 1}};
    for (const Case& C : Cases) {
        // Create takes red, green, blue, alpha, so the first argument lands in bits 16–23 and the
        // last in bits 24–31.
        EXPECT_EQ(TAlphaColorF::Create(C.Value, 0, 0, 0).ToAlphaColor(), C.Byte << 16) << C.Value;
        EXPECT_EQ(TAlphaColorF::Create(0, 0, 0, C.Value).ToAlphaColor(), C.Byte << 24) << C.Value;
    }
}

// The rectangle is left, top, right, bottom, so its size is 20 × 40. Contains includes the left
// and top edges but excludes the right and bottom ones. Zero width is empty.
TEST(RectFTest, ContainsIsHalfOpen) {
    const TRectF R{10, 20, 30, 60};
    EXPECT_FLOAT_EQ(R.Width(), 20);
    EXPECT_FLOAT_EQ(R.Height(), 40);
    EXPECT_TRUE(R.Contains({10, 20}));
    EXPECT_TRUE(R.Contains({29.9f, 59.9f}));
    EXPECT_FALSE(R.Contains({30, 40}));
    EXPECT_FALSE(R.Contains({15, 60}));
    EXPECT_FALSE(R.Contains({9.9f, 30}));
    EXPECT_TRUE((TRectF{0, 0, 0, 5}).IsEmpty());
}

TEST(Point3DTest, IndexingReachesTheNamedComponents) {
    TPoint3D P{1, 2, 3};
    P[1] = 7;
    EXPECT_EQ(P, (TPoint3D{1, 7, 3}));
    EXPECT_EQ(P[0] + P[2], 4);
}

TEST(Point3DTest, VectorOperations) {
    const TPoint3D A{1, 2, 3}, B{-4, 5, 0.5f};
    EXPECT_EQ(A.CrossProduct(B), (TPoint3D{2 * 0.5f - 3 * 5, 3 * -4 - 1 * 0.5f, 1 * 5 - 2 * -4}));
    EXPECT_EQ((TPoint3D{1, 0, 0}).CrossProduct({0, 1, 0}), (TPoint3D{0, 0, 1}));
    EXPECT_FLOAT_EQ(A.DotProduct(B), -4 + 10 + 1.5f);
    EXPECT_FLOAT_EQ((TPoint3D{3, 4, 12}).Length(), 13);
    EXPECT_FLOAT_EQ(A.Distance(A + TPoint3D{0, 3, 4}), 5);
    EXPECT_TRUE(PointNear((TPoint3D{0, -3, 4}).Normalize(), {0, -0.6f, 0.8f}));
    // Normalising the zero vector gives zero, not NaN.
    EXPECT_EQ(TPoint3D::Zero.Normalize(), TPoint3D::Zero);
    EXPECT_EQ(-A + A * 2 - A / 1, TPoint3D::Zero);
}

// Rows and named entries share storage. M[3] is m41..m44, and V is the sixteen entries row by row,
// so V[1] is m12.
TEST(Matrix3DTest, RowsAliasTheNamedEntries) {
    TMatrix3D M = TMatrix3D::Identity;
    M.M[3] = {5, 6, 7, 1};
    M.m12 = 9;
    EXPECT_EQ(M.m41, 5);
    EXPECT_EQ(M.m43, 7);
    EXPECT_EQ(M.M[0].Y, 9);
    EXPECT_EQ(M.V[1], 9);
}

// Traces (1,1,1): scaling by (2,3,4) then moving by (10,20,30) gives (12,23,34). Moving first
// gives (11,21,31), which scaled becomes (22,63,124).
TEST(Matrix3DTest, RowVectorConventionAndProductOrder) {
    const TMatrix3D S = TMatrix3D::CreateScaling({2, 3, 4});
    const TMatrix3D T = TMatrix3D::CreateTranslation({10, 20, 30});
    const TPoint3D P{1, 1, 1};
    // A x B applies A first.
    EXPECT_EQ(P * (S * T), (TPoint3D{12, 23, 34}));
    EXPECT_EQ(P * (T * S), (TPoint3D{22, 63, 124}));
    EXPECT_EQ(P * T, (TPoint3D{11, 21, 31}));
    // A direction (w = 0) ignores the translation row; a position (w = 1) gets it.
    EXPECT_EQ((TVector3D{1, 1, 1, 0}) * (S * T), (TVector3D{2, 3, 4, 0}));
    EXPECT_EQ((TVector3D{1, 1, 1, 1}) * (S * T), (TVector3D{12, 23, 34, 1}));
    EXPECT_EQ(TMatrix3D::Identity * T, T);
}

TEST(Matrix3DTest, InverseTransposeAndDeterminant) {
    std::mt19937 Rng(7);
    for (int I = 0; I < 50; ++I) {
        const TMatrix3D M = RandomAffine(Rng);
        EXPECT_TRUE(MatrixNear(M * M.Inverse(), TMatrix3D::Identity, 2E-4f));
        EXPECT_TRUE(MatrixNear(M.Inverse() * M, TMatrix3D::Identity, 2E-4f));
    }
    // A is lower triangular, so its determinant is the diagonal product 2 × 3 × 6 × 1 = 36. Its
    // transpose's m14 is its m41, which is 7.
    const TMatrix3D A{2, 0, 0, 0, 1, 3, 0, 0, 4, 5, 6, 0, 7, 8, 9, 1};
    EXPECT_FLOAT_EQ(A.Determinant(), 36);
    EXPECT_FLOAT_EQ(TMatrix3D::CreateScaling({2, 3, 4}).Determinant(), 24);
    // A rotation followed by a translation keeps volume, so the determinant is 1.
    EXPECT_FLOAT_EQ((TMatrix3D::CreateRotationX(0.4f) * TMatrix3D::CreateTranslation({1, 2, 3})).Determinant(), 1);
    EXPECT_EQ(A.Transpose().m14, 7);
    EXPECT_EQ(A.Transpose().Transpose(), A);
    // Singular matrices have no inverse; the identity stands in for one.
    EXPECT_EQ(TMatrix3D::CreateScaling({1, 0, 1}).Inverse(), TMatrix3D::Identity);
    EXPECT_EQ(TMatrix3D().Inverse(), TMatrix3D::Identity);
}

// Each axis rotation must match the general axis–angle form, with an axis of length 5 (so the axis
// is normalised), and must match the quaternion. A quarter turn carries From onto To: with row
// vectors, a turn about X takes Y to Z.
TEST(Matrix3DTest, RotationsAgreeWithAxisAngleAndQuaternion) {
    const float Angle = 0.7f;
    struct Case {
        TMatrix3D Matrix;
        TPoint3D Axis;
        TPoint3D From, To;  // a quarter turn of From
    };
    const Case Cases[] = {
        {TMatrix3D::CreateRotationX(Angle), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {TMatrix3D::CreateRotationY(Angle), {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {TMatrix3D::CreateRotationZ(Angle), {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& C : Cases) {
        EXPECT_TRUE(MatrixNear(C.Matrix, TMatrix3D::CreateRotation(C.Axis * 5.0f, Angle)));
        EXPECT_TRUE(MatrixNear(C.Matrix, TQuaternion3D::Create(C.Axis, Angle).ToMatrix3D()));
        EXPECT_TRUE(PointNear(C.From * TMatrix3D::CreateRotation(C.Axis, kPi / 2), C.To));
    }
    EXPECT_EQ(TMatrix3D::CreateRotation(TPoint3D::Zero, 1.0f), TMatrix3D::Identity);
}

// The expected matrix is written out entry by entry from the sines and cosines.
TEST(Matrix3DTest, YawPitchRollTable) {
    const float Yaw = 0.3f, Pitch = -0.5f, Roll = 1.1f;
    const float SY = std::sin(Yaw), CY = std::cos(Yaw), SP = std::sin(Pitch), CP = std::cos(Pitch);
    const float SR = std::sin(Roll), CR = std::cos(Roll);
    const TMatrix3D Expected{CR * CY + SP * SR * SY, CY * SP * SR - CR * SY,  -CP * SR, 0, CP * SY, CP * CY, SP, 0,
                             CY * SR - CR * SP * SY, -CR * CY * SP - SR * SY, CP * CR,  0, 0,       0,       0,  1};
    EXPECT_TRUE(MatrixNear(TMatrix3D::CreateRotationYawPitchRoll(Yaw, Pitch, Roll), Expected));
}

TEST(Matrix3DTest, PerspectiveFovRH) {
    const float Fov = kPi / 3, Aspect = 1.5f, Near = 0.5f, Far = 100.0f;
    const float Y = 1 / std::tan(Fov / 2);
    const TMatrix3D V = TMatrix3D::CreatePerspectiveFovRH(Fov, Aspect, Near, Far);
    // The focal factor is cot(fov/2). m11 gets it divided by the aspect, m22 gets it whole, and
    // m34 is -1. The extra true argument moves the aspect division onto m22 instead.
    EXPECT_TRUE(MatrixNear(
        V, {Y / Aspect, 0, 0, 0, 0, Y, 0, 0, 0, 0, Far / (Near - Far), -1, 0, 0, Near * Far / (Near - Far), 0}));
    const TMatrix3D H = TMatrix3D::CreatePerspectiveFovRH(Fov, Aspect, Near, Far, true);
    EXPECT_FLOAT_EQ(H.m11, Y);
    EXPECT_FLOAT_EQ(H.m22, Y / Aspect);
}

TEST(Matrix3DTest, OrthographicMapsTheBoxOntoClipSpace) {
    struct Case {
        TMatrix3D Matrix;
        TPoint3D From, To;
    };
    // The centred box is 8 × 4, so x = ±4 and y = ±2 map to ±1, and z from -1 to -11 maps to 0..1.
    // The off-centre cases show its arguments taken as left, top, right, bottom: x from -2 to 4
    // and y from 0 to 6 map to -1..1.
    const TMatrix3D Centred = TMatrix3D::CreateOrthoRH(8, 4, 1, 11);
    const TMatrix3D OffCentre = TMatrix3D::CreateOrthoOffCenterRH(-2, 6, 4, 0, 0.5f, 10.5f);
    const Case Cases[] = {
        {Centred, {4, 2, -1}, {1, 1, 0}},        {Centred, {-4, -2, -11}, {-1, -1, 1}},
        {Centred, {0, 0, -6}, {0, 0, 0.5f}},     {OffCentre, {-2, 6, -0.5f}, {-1, 1, 0}},
        {OffCentre, {4, 0, -10.5f}, {1, -1, 1}}, {OffCentre, {1, 3, -5.5f}, {0, 0, 0.5f}},
    };
    for (const Case& C : Cases) EXPECT_TRUE(PointNear(C.From * C.Matrix, C.To)) << C.From;
}

// The eye lies √250 ≈ 15.8 from the target. The right-handed view puts the normalised eye
// direction in the third column, sends the eye to the origin and puts the target on -z at that
// distance. The left-handed view puts the target on +z.
TEST(Matrix3DTest, LookAtEncodesTheEye) {
    // A camera 15 behind and 5 above its target (Y points down) with the ceiling turned upwards.
    const TPoint3D Eye{0, -5, -15};
    const TMatrix3D V = TMatrix3D::CreateLookAtRH(Eye, TPoint3D::Zero, {0, 1, 0});
    EXPECT_TRUE(PointNear({V.m13, V.m23, V.m33}, Eye.Normalize()));
    EXPECT_TRUE(PointNear(V.EyePosition(), Eye, 1E-4f));
    EXPECT_TRUE(PointNear(Eye * V, TPoint3D::Zero, 1E-4f));
    EXPECT_TRUE(PointNear(TPoint3D::Zero * V, {0, 0, -Eye.Length()}, 1E-4f));
    const TMatrix3D L = TMatrix3D::CreateLookAtLH(Eye, TPoint3D::Zero, {0, 1, 0});
    EXPECT_TRUE(PointNear(TPoint3D::Zero * L, {0, 0, Eye.Length()}, 1E-4f));
    EXPECT_EQ(TMatrix3D::Identity.ToMatrix(), TMatrix::Identity);
}

TEST(QuaternionTest, AxisAngleAndMatrixExamples) {
    // 270° about X gives an imaginary part of sin 135° ≈ 0.7071 on X and a real part of cos 135° ≈
    // -0.7071. ToVector3D lists X, Y, Z, then the real part. The point (2, 3, 0) is carried to (2,
    // 0, -3).
    const TQuaternion3D Q = TQuaternion3D::Create({1, 0, 0}, 270 * kPi / 180);
    EXPECT_TRUE(VectorNear(Q.ToVector3D(), {0.70710677f, 0, 0, -0.70710677f}));
    EXPECT_TRUE(MatrixNear(Q.ToMatrix3D(), {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(PointNear(TPoint3D{2, 3, 0} * Q.ToMatrix3D(), {2, 0, -3}));
    EXPECT_EQ(TQuaternion3D::Identity.ToMatrix3D(), TMatrix3D::Identity);
    EXPECT_EQ(TQuaternion3D::Create(TPoint3D::Zero, 1.0f), TQuaternion3D::Identity);
    // The axis need not be unit length, and the matrix conversion normalises first.
    EXPECT_TRUE(VectorNear(TQuaternion3D::Create({0, 4, 0}, kPi).ToVector3D(), {0, 1, 0, 0}));
    const TQuaternion3D Scaled{Q.ImagPart * 3, Q.RealPart * 3};
    EXPECT_TRUE(MatrixNear(Scaled.ToMatrix3D(), Q.ToMatrix3D()));
}

TEST(QuaternionTest, FromMatrixRoundTripsEveryBranch) {
    // Angles chosen so that each of the four branches of the conversion is taken.
    std::mt19937 Rng(3);
    std::uniform_real_distribution<float> Coord(-1, 1);
    std::vector<TQuaternion3D> Quats = {TQuaternion3D::Create({1, 0, 0}, 3.0f), TQuaternion3D::Create({0, 1, 0}, 3.0f),
                                        TQuaternion3D::Create({0, 0, 1}, 3.0f), TQuaternion3D::Create({1, 1, 0}, kPi),
                                        TQuaternion3D::Identity};
    for (int I = 0; I < 40; ++I)
        Quats.push_back(TQuaternion3D::Create({Coord(Rng), Coord(Rng), Coord(Rng)}, Coord(Rng) * kPi));
    for (const TQuaternion3D& Q : Quats) {
        const TQuaternion3D Back = TQuaternion3D::Create(Q.ToMatrix3D());
        EXPECT_NEAR(Back.Length(), 1.0f, 1E-6f);
        // q and -q are the same rotation.
        const float Sign = Back.ImagPart.X * Q.ImagPart.X + Back.ImagPart.Y * Q.ImagPart.Y +
                                       Back.ImagPart.Z * Q.ImagPart.Z + Back.RealPart * Q.RealPart <
                                   0
                               ? -1.0f
                               : 1.0f;
        EXPECT_TRUE(VectorNear(Back.ToVector3D() * Sign, Q.ToVector3D(), 1E-5f));
    }
}

// A zero matrix, a point reflection and extreme scaling must still give finite components and unit
// length. A zero quaternion normalises to the identity.
TEST(QuaternionTest, DegenerateInputStaysFinite) {
    for (const TMatrix3D& M :
         {TMatrix3D(), TMatrix3D::CreateScaling({-1, -1, -1}), TMatrix3D::CreateScaling({1E30f, -1E30f, 1E-30f})}) {
        const TVector3D Q = TQuaternion3D::Create(M).ToVector3D();
        for (int I = 0; I < 4; ++I) EXPECT_TRUE(std::isfinite(Q[I]));
        EXPECT_NEAR(TQuaternion3D::Create(M).Length(), 1.0f, 1E-6f);
    }
    EXPECT_EQ((TQuaternion3D{{0, 0, 0}, 0}).Normalize(), TQuaternion3D::Identity);
}

// The unit quaternions follow i·j = k, j·i = -k and i·i = -1.
TEST(QuaternionTest, HamiltonProductComposesRotations) {
    const TQuaternion3D A = TQuaternion3D::Create({1, 2, 3}, 0.8f), B = TQuaternion3D::Create({-2, 0, 1}, 1.9f);
    // As matrices the right-hand factor acts first.
    EXPECT_TRUE(MatrixNear((A * B).ToMatrix3D(), B.ToMatrix3D() * A.ToMatrix3D()));
    EXPECT_TRUE(VectorNear((A * TQuaternion3D::Identity).ToVector3D(), A.ToVector3D()));
    const TQuaternion3D I{{1, 0, 0}, 0}, J{{0, 1, 0}, 0}, K{{0, 0, 1}, 0};
    EXPECT_EQ(I * J, K);
    EXPECT_EQ(J * I, (TQuaternion3D{{0, 0, -1}, 0}));
    EXPECT_EQ(I * I, (TQuaternion3D{{0, 0, 0}, -1}));
}

// Create takes the per-axis minimum and maximum: x from -4 to 2, y from -2 to 5, z from 0 to 3.
// That gives sizes 6, 7 and 3 and the centre (-1, 1.5, 1.5). An empty point list gives Empty.
// Normalize swaps each inverted pair, and Offset adds to both ends.
TEST(BoundingBoxTest, CreateUnionNormalizeOffset) {
    const std::vector<TPoint3D> Points = {{1, -2, 3}, {-4, 5, 0}, {2, 2, 2}};
    const TBoundingBox B = TBoundingBox::Create(Points);
    EXPECT_EQ(B, (TBoundingBox{-4, -2, 0, 2, 5, 3}));
    EXPECT_EQ(TBoundingBox::Create(std::vector<TPoint3D>{}), TBoundingBox::Empty);
    EXPECT_FLOAT_EQ(B.Width(), 6);
    EXPECT_FLOAT_EQ(B.Height(), 7);
    EXPECT_FLOAT_EQ(B.Depth(), 3);
    EXPECT_EQ(B.CenterPoint(), (TPoint3D{-1, 1.5f, 1.5f}));
    EXPECT_EQ(B.Union({10, -10, 1, 11, 0, 2}), (TBoundingBox{-4, -10, 0, 11, 5, 3}));
    EXPECT_EQ((TBoundingBox{3, 2, 1, 0, 5, -1}).Normalize(), (TBoundingBox{0, 2, -1, 3, 5, 1}));
    EXPECT_EQ(B.Offset(1, 2, 3), (TBoundingBox{-3, 0, 3, 3, 7, 6}));
}

// A box is empty when any axis has a size no larger than the epsilon, or a NaN edge. Depth 0.01 is
// under 0.1, but depth 0.5 is not.
TEST(BoundingBoxTest, IsEmpty) {
    struct Case {
        TBoundingBox Box;
        float Eps;
        bool Empty;
    };
    const Case Cases[] = {
        {{0, 0, 0, 1, 1, 1}, 0, false},       {{0, 0, 0, 1, 0, 1}, 0, true},  // flat in Y
        {{0, 0, 0, 1, 1, -1}, 0, true},                                       // inverted in Z
        {{0, 0, 0, 1, 1, 0.01f}, 0.1f, true}, {{0, 0, 0, 1, 1, 0.5f}, 0.1f, false},
        {TBoundingBox::Empty, 0, true},       {{0, 0, 0, kNaN, 1, 1}, 0, true},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(C.Box.IsEmpty(C.Eps), C.Empty) << C.Box.Left << " " << C.Box.Right << " " << C.Box.Far;
    }
}

}  // namespace
