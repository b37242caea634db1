/*
 * Tests the geometry helpers through their raycasts, closest points, containment and overlap
 * checks: ray data, axis-aligned boxes, planes, triangles, edges and lines, and oriented boxes. A
 * raycast reports a time in units of the ray's direction vector, or -1 on a miss, and the forms
 * that fill a result reset it on a miss. Most tests are tables of named cases built around the
 * unit box or a right triangle in z = 0. They include boundary cases, touching shapes and
 * degenerate input.
 */
#include "lib/utils/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "lib/utils/expect_near.h"

namespace {

// The third value, stored as T, is 1000 for every ray built here.
TRaycastData Ray(const TPoint3D& AStart, const TPoint3D& ADir) {
    TRaycastData R;
    R.Set(AStart, ADir, 1000);
    return R;
}

const TAABB kUnitBox{{0, 0, 0}, {1, 1, 1}};

TEST(RaycastDataTest, SetKeepsTheOtherFields) {
    TRaycastData R;
    R.Toi = 2;
    R.Normal = {0, 1, 0};
    // Set replaces start, direction and T but keeps Toi and Normal. The impact point is therefore
    // start + dir * Toi = (1, 1, 1) + (0, 0, 3) * 2 = (1, 1, 7).
    R.Set({1, 1, 1}, {0, 0, 3}, 50);
    EXPECT_EQ(R.T, 50);
    EXPECT_EQ(R.Normal, (TPoint3D{0, 1, 0}));
    EXPECT_EQ(R.GetImpactPoint(), (TPoint3D{1, 1, 7}));
}

TEST(AABBTest, SlabRaycast) {
    struct Case {
        const char* Name;
        TPoint3D Start, Dir;
        float Expected;
    };
    // Times are in units of Dir, so a start 2 units before the box with dir (0, 0, 4) hits at 0.5.
    // A start inside the box gets its exit time. For the diagonal hit, X enters at t = 1 and Y at
    // t = 0.5, and the later entry wins.
    const Case Cases[] = {
        {"entry from outside", {0.5f, 0.5f, -2}, {0, 0, 1}, 2},
        {"time in units of an unnormalised dir", {0.5f, 0.5f, -2}, {0, 0, 4}, 0.5f},
        {"start inside gets the exit time", {0.5f, 0.5f, 0.25f}, {0, 0, 1}, 0.75f},
        {"box behind the ray", {0.5f, 0.5f, 3}, {0, 0, 1}, -1},
        {"parallel to a slab and outside it", {2, 0.5f, -2}, {0, 0, 1}, -1},
        {"parallel to a slab and inside it", {0.2f, 0.5f, -2}, {0, 0, 1}, 2},
        {"diagonal miss", {-1, 2, 0.5f}, {1, 1, 0}, -1},
        {"diagonal hit", {-1, -0.5f, 0.5f}, {1, 1, 0}, 1},
    };
    for (const Case& C : Cases) EXPECT_NEAR(kUnitBox.Raycast(Ray(C.Start, C.Dir)), C.Expected, 1E-5f) << C.Name;
}

TEST(AABBTest, RaycastResultCarriesTheRayNormal) {
    // Dir (0, 2, 0) covers the one unit to the face y = 0 in t = 0.5. The normal in the result
    // comes from the ray, not from the face.
    TRaycastData R = Ray({0.5f, -1, 0.5f}, {0, 2, 0});
    R.Normal = {0, -1, 0};
    TRaycastResult Result;
    ASSERT_TRUE(kUnitBox.Raycast(R, Result));
    EXPECT_TRUE(Result.Hit);
    EXPECT_FLOAT_EQ(Result.T, 0.5f);
    EXPECT_EQ(Result.Point, (TPoint3D{0.5f, 0, 0.5f}));
    EXPECT_EQ(Result.Normal, (TPoint3D{0, -1, 0}));
    // A miss clears the result: Hit becomes false, T becomes -1, and the point and normal become
    // zero.
    R.Set({5, 5, 5}, {0, 1, 0}, 1000);
    EXPECT_FALSE(kUnitBox.Raycast(R, Result));
    EXPECT_FALSE(Result.Hit);
    EXPECT_EQ(Result.T, -1);
    EXPECT_EQ(Result.Point, TPoint3D::Zero);
    EXPECT_EQ(Result.Normal, TPoint3D::Zero);
}

TEST(AABBTest, BoxQueries) {
    // The six values are the minimum corner followed by the maximum corner.
    EXPECT_EQ(TAABB::FromBoundingBox({1, 2, 3, 4, 5, 6}).Max, (TPoint3D{4, 5, 6}));
    const TAABB B{{-1, 0, 2}, {3, 2, 3}};
    // The sizes are 4, 2 and 1, so the area is 2 * (8 + 2 + 4) = 28.
    EXPECT_FLOAT_EQ(B.SurfaceArea(), 2 * (4 * 2 + 2 * 1 + 1 * 4));
    // The bits of a corner index choose the maximum per axis: 4 for X, 2 for Y, 1 for Z. So C[1]
    // takes only Z from Max.
    const TCornerArray C = B.Corners();
    EXPECT_EQ(C[0], B.Min);
    EXPECT_EQ(C[1], (TPoint3D{-1, 0, 3}));
    EXPECT_EQ(C[2], (TPoint3D{-1, 2, 2}));
    EXPECT_EQ(C[4], (TPoint3D{3, 0, 2}));
    EXPECT_EQ(C[7], B.Max);
    // Each coordinate is clamped into the box, so (10, 1, -5) becomes (3, 1, 2).
    EXPECT_EQ(B.ClosestPoint({10, 1, -5}), (TPoint3D{3, 1, 2}));
    // Containment and box overlap both include the boundary.
    EXPECT_TRUE(B.Contains({3, 2, 3}));
    EXPECT_FALSE(B.Contains({3, 2, 3.01f}));
    EXPECT_TRUE(B.IntersectsWith(TAABB{{3, 2, 3}, {4, 4, 4}}));  // touching
    EXPECT_FALSE(B.IntersectsWith(TAABB{{3.1f, 0, 2}, {4, 1, 3}}));
    // The plane x = 3 touches the face at x = 3, while x = 3.5 misses. The plane through the
    // origin with normal (1, 1, 0) cuts the box, where x + y runs from -1 to 5.
    EXPECT_TRUE(B.IntersectsWith(TPlane::Create({1, 0, 0}, 3.0f)));
    EXPECT_FALSE(B.IntersectsWith(TPlane::Create({1, 0, 0}, 3.5f)));
    EXPECT_TRUE(B.IntersectsWith(TPlane::Create({1, 1, 0}, {0, 0, 0})));
}

TEST(PlaneTest, RaycastOnlyFromTheFacingSide) {
    const TPlane P = TPlane::Create({0, 0, 2}, 4.0f);  // z = 2 with an unnormalised normal
    struct Case {
        const char* Name;
        TPoint3D Start, Dir;
        float Expected;
    };
    // Only rays coming from the side the normal faces can hit. From (1, 1, 5) straight down, the
    // plane is 3 away, and a start on the plane hits at time 0.
    const Case Cases[] = {
        {"from the front", {1, 1, 5}, {0, 0, -1}, 3},     {"from behind", {1, 1, 0}, {0, 0, 1}, -1},
        {"along the plane", {1, 1, 5}, {1, 0, 0}, -1},    {"plane behind the start", {1, 1, 1}, {0, 0, -1}, -1},
        {"start on the plane", {1, 1, 2}, {0, 0, -1}, 0},
    };
    for (const Case& C : Cases) EXPECT_NEAR(P.Raycast(Ray(C.Start, C.Dir)), C.Expected, 1E-6f) << C.Name;

    // Hit and Point are set before the miss to show that the miss clears them.
    TRaycastResult Result;
    Result.Hit = true;
    Result.Point = {9, 9, 9};
    EXPECT_FALSE(P.Raycast(Ray({1, 1, 0}, {0, 0, 1}), &Result));
    EXPECT_FALSE(Result.Hit);
    EXPECT_EQ(Result.Point, TPoint3D::Zero);
    // Dir (0, 0, -2) reaches z = 2 from z = 5 at t = 1.5. The reported normal is the plane's unit
    // normal.
    ASSERT_TRUE(P.Raycast(Ray({1, 1, 5}, {0, 0, -2}), &Result));
    EXPECT_FLOAT_EQ(Result.T, 1.5f);
    EXPECT_EQ(Result.Point, (TPoint3D{1, 1, 2}));
    EXPECT_EQ(Result.Normal, (TPoint3D{0, 0, 1}));
    // The result pointer may be null.
    EXPECT_TRUE(P.Raycast(Ray({1, 1, 5}, {0, 0, -1}), nullptr));
}

TEST(PlaneTest, PointQueries) {
    // This form normalises (0, 2, 0) and sets the distance to the point's value along the normal,
    // which is 3.
    const TPlane P = TPlane::Create({0, 2, 0}, TPoint3D{5, 3, 5});
    EXPECT_EQ(P.Normal, (TPoint3D{0, 1, 0}));
    EXPECT_FLOAT_EQ(P.Distance, 3);
    // A signed distance is the point's value along the normal minus Distance: 1 - 3 = -2.
    EXPECT_FLOAT_EQ(P.SignedDistance({0, 1, 0}), -2);
    // The closest point drops the point straight onto y = 3.
    EXPECT_EQ(P.ClosestPoint({7, -1, 2}), (TPoint3D{7, 3, 2}));
}

// Right-angled triangle in z = 0 whose (B - A) x (C - A) points to +Z.
const TTriangle kTri = TTriangle::Create({0, 0, 0}, {1, 0, 0}, {0, 1, 0});

TEST(TriangleTest, PlaneAndAccessors) {
    // The plane normal follows (B - A) x (C - A), here +Z, and Distance is 3 for z = 3.
    const TPlane P = TTriangle::Create({0, 0, 3}, {2, 0, 3}, {0, 2, 3}).ToPlane();
    EXPECT_EQ(P.Normal, (TPoint3D{0, 0, 1}));
    EXPECT_FLOAT_EQ(P.Distance, 3);
    TTriangle T = kTri;
    T.Values(7) = 5;  // C.Y
    EXPECT_EQ(T.C, (TPoint3D{0, 5, 0}));
    EXPECT_EQ(T.Points(1), kTri.B);
    // Legs of 1 and 5 give an area of 5 / 2.
    EXPECT_FLOAT_EQ(T.Area(), 2.5f);
}

TEST(TriangleTest, BarycentricWeights) {
    const TTriangle T = TTriangle::Create({1, 2, 0}, {4, 2, 1}, {2, 5, -1});
    struct Case {
        TPoint3D Point, Weights;
    };
    const TPoint3D Centroid = (T.A + T.B + T.C) / 3;
    // Weights are (u, v, w) with point = uA + vB + wC. A point outside the triangle gets a
    // negative weight, as 2A - B gives (2, -1, 0).
    const Case Cases[] = {{T.A, {1, 0, 0}},
                          {T.B, {0, 1, 0}},
                          {T.C, {0, 0, 1}},
                          {Centroid, {1.0f / 3, 1.0f / 3, 1.0f / 3}},
                          {(T.A + T.B) * 0.5f, {0.5f, 0.5f, 0}},
                          {T.A * 0.2f + T.B * 0.3f + T.C * 0.5f, {0.2f, 0.3f, 0.5f}},
                          {T.A * 2 - T.B, {2, -1, 0}}};
    for (const Case& C : Cases) EXPECT_TRUE(PointNear(T.Barycentric(C.Point), C.Weights, 1E-5f)) << C.Point;
}

TEST(TriangleTest, RaycastHitsFromTheFrontOnly) {
    struct Case {
        const char* Name;
        TPoint3D Start, Dir;
        bool Hit;
        float T;
    };
    // Only rays coming from the +Z side, where the normal points, can hit. Edges and corners count
    // as hits, and T is in units of Dir, so dir (0, 0, -0.5) from z = 1 hits at 2. The oblique ray
    // reaches (0.25, 0.25, 0) at t = 1.
    const Case Cases[] = {
        {"inside from the front", {0.25f, 0.25f, 2}, {0, 0, -1}, true, 2},
        {"inside from behind", {0.25f, 0.25f, -2}, {0, 0, 1}, false, 0},
        {"through an edge", {0.5f, 0, 2}, {0, 0, -1}, true, 2},
        {"through the hypotenuse", {0.5f, 0.5f, 1}, {0, 0, -0.5f}, true, 2},
        {"through a corner", {1, 0, 1}, {0, 0, -1}, true, 1},
        {"beside the triangle", {0.75f, 0.75f, 2}, {0, 0, -1}, false, 0},
        {"oblique", {-1, 0.25f, 1}, {1.25f, 0, -1}, true, 1},
    };
    for (const Case& C : Cases) {
        TRaycastResult R;
        R.Hit = true;  // must be reset on a miss
        EXPECT_EQ(kTri.Raycast(Ray(C.Start, C.Dir), &R), C.Hit) << C.Name;
        EXPECT_EQ(R.Hit, C.Hit) << C.Name;
        if (C.Hit) {
            EXPECT_FLOAT_EQ(R.T, C.T) << C.Name;
            EXPECT_EQ(R.Normal, (TPoint3D{0, 0, 1})) << C.Name;
            EXPECT_TRUE(PointNear(R.Point, C.Start + C.Dir * C.T)) << C.Name;
        }
    }
    // A degenerate triangle has no normal and is never hit.
    const TTriangle Flat = TTriangle::Create({0, 0, 0}, {1, 1, 0}, {2, 2, 0});
    EXPECT_FALSE(Flat.Raycast(Ray({1, 1, 1}, {0, 0, -1}), nullptr));
}

TEST(TriangleTest, ClosestPointRegions) {
    struct Case {
        TPoint3D Point, Closest;
    };
    // Each point sits in a different region around the triangle, so the face, each corner and each
    // edge are all reached.
    const Case Cases[] = {
        {{0.2f, 0.2f, 3}, {0.2f, 0.2f, 0}},  // face
        {{-1, -1, 0}, {0, 0, 0}},            // corner A
        {{3, -1, 1}, {1, 0, 0}},             // corner B
        {{-0.5f, 4, 0}, {0, 1, 0}},          // corner C
        {{0.5f, -2, 0}, {0.5f, 0, 0}},       // edge AB
        {{-2, 0.5f, 0}, {0, 0.5f, 0}},       // edge AC
        {{1, 1, 0}, {0.5f, 0.5f, 0}},        // edge BC
    };
    for (const Case& C : Cases) EXPECT_TRUE(PointNear(kTri.ClosestPoint(C.Point), C.Closest)) << C.Point;
}

TEST(TriangleTest, BoxOverlapCountsTouching) {
    struct Case {
        const char* Name;
        TTriangle Tri;
        TAABB Box;
        bool Overlap;
    };
    const TAABB Flat{{0, 0, 0}, {2, 0, 2}};  // zero height, like the box around a ground plane
    // Triangle and box overlap unless some tested axis shows a gap between them. The cases below
    // separate on a box axis, on the triangle's normal (x + y + z = 3.2, beyond the box's largest
    // value of 3), or on a cross product of a box axis and an edge. Touching shapes and flat
    // shapes count as overlapping.
    const Case Cases[] = {
        {"inside", TTriangle::Create({0.2f, 0.2f, 0.2f}, {0.8f, 0.2f, 0.2f}, {0.2f, 0.8f, 0.5f}), kUnitBox, true},
        {"enclosing the box", TTriangle::Create({-10, -10, 0.5f}, {10, -10, 0.5f}, {0, 10, 0.5f}), kUnitBox, true},
        {"apart on a box axis", TTriangle::Create({2, 0, 0}, {3, 0, 0}, {2, 1, 0}), kUnitBox, false},
        // Large triangle in x + y + z = 3.2, just past the box's far corner.
        {"apart only along its normal", TTriangle::Create({13.2f, -5, -5}, {-5, 13.2f, -5}, {-5, -5, 13.2f}), kUnitBox,
         false},
        // Everything at x + y >= 2.2, beyond the box edge x = y = 1; only Z x (edge) separates.
        {"apart only on an edge axis", TTriangle::Create({0.6f, 1.6f, 0.5f}, {1.6f, 0.6f, 0.5f}, {1.5f, 1.5f, 0.5f}),
         kUnitBox, false},
        {"cutting the box corner", TTriangle::Create({12.8f, -5, -5}, {-5, 12.8f, -5}, {-5, -5, 12.8f}), kUnitBox,
         true},
        {"touching a face", TTriangle::Create({1, 0, 0}, {2, 0, 0}, {1, 1, 1}), kUnitBox, true},
        {"touching a corner", TTriangle::Create({1, 1, 1}, {2, 1, 1}, {2, 2, 2}), kUnitBox, true},
        {"flat triangle in a flat box", TTriangle::Create({0, 0, 0}, {2, 0, 0}, {0, 0, 2}), Flat, true},
        {"flat triangle touching a flat octant", TTriangle::Create({1, 0, 1}, {2, 0, 1}, {1, 0, 2}),
         TAABB{{0, 0, 0}, {1, 0, 1}}, true},
        {"flat triangle beside a flat box", TTriangle::Create({3, 0, 0}, {4, 0, 0}, {3, 0, 1}), Flat, false},
        {"flat triangle above a flat box", TTriangle::Create({0, 1E-3f, 0}, {2, 1E-3f, 0}, {0, 1E-3f, 2}), Flat, false},
    };
    for (const Case& C : Cases) EXPECT_EQ(C.Tri.IntersectsWith(C.Box), C.Overlap) << C.Name;
}

TEST(EdgeTest, ClosestPointIsClampedToTheSegment) {
    // Points past either end clamp to that end, while (1, 5, 0) projects inside the segment to (1,
    // 0, 0).
    const TEdge E{{0, 0, 0}, {2, 0, 0}};
    EXPECT_FLOAT_EQ(E.Length(), 2);
    EXPECT_EQ(E.ClosestPoint({1, 5, 0}), (TPoint3D{1, 0, 0}));
    EXPECT_EQ(E.ClosestPoint({-3, 1, 0}), (TPoint3D{0, 0, 0}));
    EXPECT_EQ(E.ClosestPoint({9, 1, 1}), (TPoint3D{2, 0, 0}));
    // A line whose two ends are equal returns that point.
    EXPECT_EQ((TLine{{1, 1, 1}, {1, 1, 1}}).ClosestPoint({5, 5, 5}), (TPoint3D{1, 1, 1}));
}

TEST(OBBTest, RotatedBoxQueries) {
    // A unit cube (half size 1) turned 45 degrees about Z.
    const float H = std::numbers::sqrt2_v<float> / 2;
    // The rows of Turn are the turned X and Y axes. A point times Turn combines those rows, so (1,
    // 0, 0) maps to (H, H, 0).
    const TMat3 Turn{{H, H, 0}, {-H, H, 0}, {0, 0, 1}};
    const TOBB Box = TOBB::Create({0, 0, 0}, {1, 1, 1}, Turn);
    // The turned cube reaches about 1.414 along X, so (1.4, 0, 0) is inside. The point (1, 1, 0)
    // lies 2H, about 1.414, along the cube's own first axis, which is past its half size of 1.
    EXPECT_TRUE(Box.Contains({1.4f, 0, 0}));
    EXPECT_FALSE(Box.Contains({1, 1, 0}));
    // The closest point to (5, 0, 0) is the tip of the diamond.
    EXPECT_TRUE(PointNear(Box.ClosestPoint({5, 0, 0}), {std::numbers::sqrt2_v<float>, 0, 0}));
    EXPECT_TRUE(PointNear(Box.Corners()[7], TPoint3D{1, 1, 1} * Turn));
    EXPECT_TRUE(PointNear(TPoint3D{1, 0, 0} * Turn, {H, H, 0}));
    // Turn times its transpose gives back the unit first axis, which checks that Turn is
    // orthonormal.
    EXPECT_TRUE(PointNear((Turn * Turn.Transpose()).ex, {1, 0, 0}));

    struct Case {
        const char* Name;
        TOBB Other;
        bool Overlap;
    };
    // The diamond tip is at 1.414. A cube with half size 1 centred at 2.3 starts at 1.3 and
    // overlaps; one at 2.5 starts at 1.5 and does not. The small cube at (1.5, 1.5, 0) sits 2.121
    // along the diamond's axis (H, H, 0), which is beyond 1 + 0.707, the two reaches on that axis.
    const Case Cases[] = {
        {"diamond tip in a cube", TOBB::Create({2.3f, 0, 0}, {1, 1, 1}, TMat3{}), true},
        {"cube beyond the diamond tip", TOBB::Create({2.5f, 0, 0}, {1, 1, 1}, TMat3{}), false},
        {"apart along the diamond's own axis", TOBB::Create({1.5f, 1.5f, 0}, {0.5f, 0.5f, 0.5f}, TMat3{}), false},
        {"touching faces", TOBB::Create({0, 0, 2}, {1, 1, 1}, Turn), true},
        {"stacked above", TOBB::Create({0, 0, 2.1f}, {1, 1, 1}, Turn), false},
    };
    // Each case is checked from both boxes.
    for (const Case& C : Cases) {
        EXPECT_EQ(Box.IntersectsWith(C.Other), C.Overlap) << C.Name;
        EXPECT_EQ(C.Other.IntersectsWith(Box), C.Overlap) << C.Name;
    }
    // This is the form against an axis-aligned box: the thin box starting at x = 1.3 reaches the
    // tip at 1.414.
    EXPECT_TRUE(Box.IntersectsWith(TAABB{{1.3f, -0.1f, -0.1f}, {3, 0.1f, 0.1f}}));
}

}  // namespace
