/*
 * Tests the scalar helpers for wrapping, angle normalisation, clamping and near-zero checks, plus
 * the component-wise MinPoint and MaxPoint. It uses example tables and a seeded random check that
 * wrapping stays inside its half-open range.
 */
#include "lib/utils/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "lib/utils/vectors.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(WrapToRangeTest, Examples) {
    struct Case {
        float Value, Min, Max, Expected;
    };
    // Results lie in [Min, Max), so 360 wraps to 0 and -180 stays -180, while 190 in -180..180
    // becomes -170. An empty range returns Min.
    const Case Cases[] = {
        {-30, 0, 360, 330},       {360, 0, 360, 0},       {725, 0, 360, 5},        {0, 0, 360, 0},
        {359.5f, 0, 360, 359.5f}, {190, -180, 180, -170}, {-180, -180, 180, -180}, {7, 5, 5, 5},  // empty range
    };
    for (const Case& C : Cases) {
        EXPECT_FLOAT_EQ(WrapToRange(C.Value, C.Min, C.Max), C.Expected) << C.Value << " in " << C.Min << ".." << C.Max;
    }
}

TEST(WrapToRangeTest, NeverReturnsTheMaximum) {
    // Tiny negative values wrap to just below the maximum, which single precision rounds up to it.
    for (float V : {-1E-8f, -1E-6f, -3E-5f, -1E-30f, 720.0f - 1E-5f, -720.0f - 1E-6f}) {
        const float R = WrapToRange(V, 0, 360);
        EXPECT_GE(R, 0.0f) << V;
        EXPECT_LT(R, 360.0f) << V;
    }
    // Seed 11 keeps the 20000 cases the same on every run. Widths down to 1E-3 against values up
    // to 1E5 stress the rounding.
    std::mt19937 Rng(11);
    std::uniform_real_distribution<float> Value(-1E5f, 1E5f), Bound(-500.0f, 500.0f), Width(1E-3f, 1000.0f);
    for (int I = 0; I < 20000; ++I) {
        const float Min = Bound(Rng), Max = Min + Width(Rng), V = Value(Rng);
        const float R = WrapToRange(V, Min, Max);
        ASSERT_TRUE(R >= Min && R < Max) << V << " -> " << R << " not in [" << Min << ", " << Max << ")";
    }
}

TEST(NormalizeAngleTest, Examples) {
    struct Case {
        float Angle, Expected;
    };
    // Both ends can come back: 180 and 540 give 180, -180 and -540 give -180, and 181 goes to
    // -179.
    const Case Cases[] = {{540, 180},   {-190, 170}, {180, 180},     {-180, -180}, {181, -179},
                          {-540, -180}, {0, 0},      {720.5f, 0.5f}, {-359, 1},    {45, 45}};
    for (const Case& C : Cases) EXPECT_FLOAT_EQ(NormalizeAngle(C.Angle), C.Expected) << C.Angle;
}

TEST(ClampValueTest, FloatAndInteger) {
    EXPECT_EQ(ClampValue(5.0f, 0.0f, 10.0f), 5.0f);
    EXPECT_EQ(ClampValue(-1.0f, 0.0f, 10.0f), 0.0f);
    EXPECT_EQ(ClampValue(11.0f, 0.0f, 10.0f), 10.0f);
    EXPECT_EQ(ClampValue(kNaN, 2.0f, 10.0f), 2.0f);  // not a number falls to the minimum
    EXPECT_EQ(ClampValue(12, 0, 8), 8);
    EXPECT_EQ(ClampValue(-3, 0, 8), 0);
    EXPECT_EQ(ClampValue(4, 0, 8), 4);
}

TEST(IsNearZeroTest, StrictBoundAndExactZero) {
    // The scalar form takes the tolerance first and passes a value whose magnitude is strictly
    // below it. An exact zero passes even with a zero tolerance.
    EXPECT_TRUE(IsNearZero(0.1f, 0.05f));
    EXPECT_TRUE(IsNearZero(0.1f, -0.05f));
    EXPECT_FALSE(IsNearZero(0.1f, 0.1f));
    EXPECT_TRUE(IsNearZero(0.0f, 0.0f));
    EXPECT_FALSE(IsNearZero(0.0f, 1E-30f));
    // The vector form takes the vector first; the second call fails on its 1E-6 component.
    EXPECT_TRUE(IsNearZeroVector({1E-8f, -1E-8f, 0}, 1E-7f));
    EXPECT_FALSE(IsNearZeroVector({1E-8f, -1E-8f, 1E-6f}, 1E-7f));
}

TEST(VectorsTest, MinAndMaxPoint) {
    // Min and max are taken per component, so the result can mix coordinates from both inputs.
    EXPECT_EQ(MinPoint({1, -2, 3}, {0, 5, 3}), (TPoint3D{0, -2, 3}));
    EXPECT_EQ(MaxPoint({1, -2, 3}, {0, 5, 3}), (TPoint3D{1, 5, 3}));
}

}  // namespace
