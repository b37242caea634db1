/*
 * Checks splitting a matrix into translation, scale and rotation, IsZeroMatrix, and Euler-angle
 * conversions between angles, matrices and quaternions under six rotation orders. Order 0 is the
 * base, and orders 1 to 5 permute the three angles. Orders outside 0 to 5 raise an Exception in
 * each of the four conversion functions. TransformBoundingBox must return an ordered box even
 * under a mirroring scale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "framework/exceptions.h"
#include "lib/utils/expect_near.h"
#include "lib/utils/matrices.h"
#include "lib/utils/quaternions.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The product applies its factors left first. The bounding-box test bears this out: RotationZ
// followed by a translation turns first and moves after.
TMatrix3D Compose(const TPoint3D& AScale, const TQuaternion3D& ARotation, const TPoint3D& ATranslation) {
    return TMatrix3D::CreateScaling(AScale) * ARotation.ToMatrix3D() * TMatrix3D::CreateTranslation(ATranslation);
}

// q and -q give the same rotation, so the check accepts a quaternion dot product of either +1 or
// -1 within the tolerance.
bool SameRotation(const TQuaternion3D& A, const TQuaternion3D& B, float ATolerance) {
    const float Dot = A.ImagPart.DotProduct(B.ImagPart) + A.RealPart * B.RealPart;
    return std::fabs(std::fabs(Dot) - 1.0f) <= ATolerance;
}

TEST(MatrixDecompositionTest, RecoversScaleRotationAndTranslation) {
    struct Case {
        TPoint3D Scale;
        TQuaternion3D Rotation;
        TPoint3D Translation;
    };
    const Case Cases[] = {
        {{1, 1, 1}, TQuaternion3D::Identity, {0, 0, 0}},
        {{2, 3, 4}, TQuaternion3D::Create({1, 0, 0}, 270 * kPi / 180), {5, -6, 7}},
        {{0.5f, 0.5f, 8}, TQuaternion3D::Create({1, -2, 0.5f}, 2.5f), {-1, 0, 100}},
        {{1, 1, 1}, TQuaternion3D::Create({0, 1, 1}, kPi), {0, 0, 0}},
    };
    for (const Case& C : Cases) {
        const TMatrix3D M = Compose(C.Scale, C.Rotation, C.Translation);
        EXPECT_TRUE(PointNear(MatrixTranslation(M), C.Translation));
        EXPECT_TRUE(PointNear(MatrixScale(M), C.Scale, 1E-5f));
        EXPECT_TRUE(SameRotation(MatrixRotation(M), C.Rotation, 1E-5f));
    }
    // A projective column counts towards the scale, as the rows are taken with four components.
    TMatrix3D P = TMatrix3D::Identity;
    // The first row becomes (1, 0, 0, 1), whose length is sqrt(2), while the other rows keep
    // length 1.
    P.m14 = 1;
    EXPECT_TRUE(PointNear(MatrixScale(P), {std::sqrt(2.0f), 1, 1}));
}

// Even when one or all scale axes are zero, the recovered quaternion must have length 1.
TEST(MatrixDecompositionTest, ZeroScaleAxisStillGivesAUnitQuaternion) {
    for (const TPoint3D& Scale : {TPoint3D{0, 1, 1}, TPoint3D{0, 0, 0}, TPoint3D{2, 0, 3}}) {
        const TQuaternion3D Q = MatrixRotation(Compose(Scale, TQuaternion3D::Create({1, 1, 0}, 0.5f), {1, 2, 3}));
        EXPECT_NEAR(Q.Length(), 1.0f, 1E-5f);
    }
}

TEST(MatrixDecompositionTest, IsZeroMatrix) {
    // The test takes a default-constructed TMatrix3D to be all zeros. The threshold lies between
    // 0.9E-4 and 2E-4 and is applied to the magnitude, since -2E-4 already counts as nonzero.
    TMatrix3D M;
    EXPECT_TRUE(IsZeroMatrix(M));
    M.m34 = 0.9E-4f;
    EXPECT_TRUE(IsZeroMatrix(M));
    M.m34 = -2E-4f;
    EXPECT_FALSE(IsZeroMatrix(M));
    EXPECT_FALSE(IsZeroMatrix(TMatrix3D::Identity));
}

TEST(EulerTest, DirectionsAreNotInverses) {
    // Yaw turns about Z, but the Z angle comes back in the third component.
    EXPECT_TRUE(PointNear(QuaternionToEuler(EulerToQuaternion({30, 0, 0}, 0), 0), {0, 0, -30}, 1E-4f));
}

TEST(EulerTest, AnglesFeedYawPitchRoll) {
    // The wrapped angles go to CreateRotationYawPitchRoll in component order. The matrix form and
    // the quaternion form must describe the same rotation.
    const TPoint3D Angles{-30, 400, 75};  // wrapped to 330, 40, 75 first
    const TMatrix Expected =
        TMatrix3D::CreateRotationYawPitchRoll(330 * kPi / 180, 40 * kPi / 180, 75 * kPi / 180).ToMatrix();
    const TMatrix M = EulerToRotationMatrix(Angles, 0);
    EXPECT_TRUE(MatrixNear(TMatrix3D::Create(M), TMatrix3D::Create(Expected)));
    EXPECT_TRUE(SameRotation(EulerToQuaternion(Angles, 0), TQuaternion3D::Create(TMatrix3D::Create(M)), 1E-6f));
}

TEST(EulerTest, MatrixToEulerOfSingleAxisTurns) {
    // Worked by hand from the extraction: a turn about Y lands in the first angle, about X in the second.
    struct Case {
        TPoint3D Axis;
        float Degrees;
        TPoint3D Expected;
    };
    // Turning 200 degrees about Z comes back as -160, because the angles are wrapped into [-180,
    // 180]. The random loop checks that range on 500 rotations.
    const Case Cases[] = {
        {{1, 0, 0}, 40, {0, 40, 0}},     {{0, 1, 0}, 40, {40, 0, 0}},    {{0, 0, 1}, 40, {0, 0, 40}},
        {{1, 0, 0}, -150, {0, -150, 0}}, {{0, 0, 1}, 200, {0, 0, -160}}, {{0, 1, 0}, 0, {0, 0, 0}},
    };
    for (const Case& C : Cases) {
        const TQuaternion3D Q = TQuaternion3D::Create(C.Axis, C.Degrees * kPi / 180);
        EXPECT_TRUE(PointNear(QuaternionToEuler(Q, 0), C.Expected, 1E-3f)) << C.Axis << " " << C.Degrees;
    }
    std::mt19937 Rng(5);
    std::uniform_real_distribution<float> Coord(-1, 1), Angle(-kPi, kPi);
    for (int I = 0; I < 500; ++I) {
        const TPoint3D E =
            QuaternionToEuler(TQuaternion3D::Create({Coord(Rng), Coord(Rng), Coord(Rng)}, Angle(Rng)), 0);
        for (int K = 0; K < 3; ++K) ASSERT_TRUE(E[K] >= -180 && E[K] <= 180) << E;
    }
}

TEST(EulerTest, ElementPastOneGivesFiniteAngles) {
    // Rounding in a product of rotations can leave |m13| a hair above 1; asin of it must not turn into NaN.
    // Exactly +-1 takes the gimbal branch (the quarter turn in Y); anything else the general one (in X).
    struct Case {
        float M13;
        int Component;
    };
    // A value just past ±1 must still give a finite result, with about 90 degrees in component 0;
    // exactly ±1 puts it in component 1. Setting m11 = m33 = 0 with m31 = -m13 gives the matrix of
    // a quarter turn.
    const Case Cases[] = {{1.0000001f, 0}, {-1.0000001f, 0}, {1.0000005f, 0}, {1.0f, 1}, {-1.0f, 1}};
    for (const Case& C : Cases) {
        TMatrix M = TMatrix::Identity;
        M.m11 = 0;
        M.m33 = 0;
        M.m13 = C.M13;
        M.m31 = -C.M13;
        const TPoint3D E = RotationMatrixToEuler(M, 0);
        for (int K = 0; K < 3; ++K) EXPECT_TRUE(std::isfinite(E[K])) << C.M13 << " component " << K;
        EXPECT_NEAR(std::fabs(E[C.Component]), 90.0f, 1E-3f) << C.M13;
    }
}

TEST(EulerTest, RotationOrdersPermuteTheAngles) {
    const TPoint3D A{10, 20, 30};
    // Permuted[Order] lists the angles that order 0 must receive to build the same matrix that
    // Order builds from A.
    const TPoint3D Permuted[6] = {{10, 20, 30}, {10, 30, 20}, {20, 10, 30}, {20, 30, 10}, {30, 10, 20}, {30, 20, 10}};
    const TMatrix M = EulerToRotationMatrix({5, 15, 25}, 0);
    const TPoint3D Base = RotationMatrixToEuler(M, 0);
    for (int Order = 0; Order < 6; ++Order) {
        EXPECT_EQ(EulerToRotationMatrix(A, Order), EulerToRotationMatrix(Permuted[Order], 0)) << Order;
        // The inverse permutation puts each recovered angle back where its input came from.
        const TPoint3D Back = RotationMatrixToEuler(M, Order);
        TPoint3D Reordered;
        // Map[Order] reads the recovered angles back in base order, so each order's result can be
        // compared with Base.
        const int Map[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (int K = 0; K < 3; ++K) Reordered[K] = Back[Map[Order][K]];
        EXPECT_TRUE(PointNear(Reordered, Base)) << Order;
    }
}

TEST(EulerTest, UnknownRotationOrderRaises) {
    for (int Order : {6, 100, -1}) {
        // The unary + turns each captureless lambda into a plain function pointer, so all four
        // share one type in the initializer list.
        for (auto Call : {+[](int O) {
                              EulerToRotationMatrix({1, 2, 3}, O);
                          },
                          +[](int O) { RotationMatrixToEuler(TMatrix::Identity, O); },
                          +[](int O) {
                              EulerToQuaternion({1, 2, 3}, O);
                          },
                          +[](int O) { QuaternionToEuler(TQuaternion3D::Identity, O); }}) {
            try {
                Call(Order);
                ADD_FAILURE() << "order " << Order << " accepted";
            } catch (const Exception& E) {
                EXPECT_STREQ(E.what(), "unknown or spheric rotation is not supported");
            }
        }
    }
}

TEST(EulerTest, QuaternionAsVector) {
    const TQuaternion3D Q = TQuaternion3D::Create({0, 0, 1}, 0.6f);
    // The quaternion overload and the ToVector3D overload must return the same angles.
    EXPECT_EQ(QuaternionToEuler(Q.ToVector3D(), 0), QuaternionToEuler(Q, 0));
}

TEST(TransformBoundingBoxTest, RotatedAndTranslated) {
    // The constructor arguments run Left, Top, Near, Right, Bottom, Far, which the field checks
    // below confirm: x spans 0..2 and y spans 0..1.
    const TBoundingBox Box{0, 0, 0, 2, 1, 1};
    // A quarter turn about Z maps (x, y) to (-y, x), then the box moves by (10, 0, 5).
    const TMatrix3D M = TMatrix3D::CreateRotationZ(kPi / 2) * TMatrix3D::CreateTranslation({10, 0, 5});
    const TBoundingBox R = TransformBoundingBox(Box, M);
    EXPECT_NEAR(R.Left, 9, 1E-5f);
    EXPECT_NEAR(R.Right, 10, 1E-5f);
    EXPECT_NEAR(R.Top, 0, 1E-5f);
    EXPECT_NEAR(R.Bottom, 2, 1E-5f);
    EXPECT_NEAR(R.Near, 5, 1E-5f);
    EXPECT_NEAR(R.Far, 6, 1E-5f);
    // A mirroring scale still yields an ordered box.
    const TBoundingBox Mirrored = TransformBoundingBox(Box, TMatrix3D::CreateScaling({-1, -2, 1}));
    EXPECT_EQ(Mirrored, (TBoundingBox{-2, -2, 0, 0, 0, 1}));
}

}  // namespace
