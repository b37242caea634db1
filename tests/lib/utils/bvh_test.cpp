/*
 * Checks TBVHGeometry, which turns vertex and index lists into transformed triangles, and the tree
 * that BuildBVH hangs under Accelerator. Raycasts through the tree are compared with a brute-force
 * search over every triangle. Inner nodes have eight children and hold no triangles, and in the
 * shown cases the leaves sit at depth 3 even for a single triangle. After FreeBVH, Raycast still
 * answers from the triangle list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "lib/utils/expect_near.h"
#include "lib/utils/geometry.h"

namespace {

// Every test ray is built with the same third argument, 1000.
TRaycastData Ray(const TPoint3D& AStart, const TPoint3D& ADir) {
    TRaycastData R;
    R.Set(AStart, ADir, 1000);
    return R;
}

// Reference answer: every triangle, nearest hit point by distance.
bool BruteForce(const std::vector<TTriangle>& ATriangles, const TRaycastData& ARay, TRaycastResult& AResult) {
    AResult = {};
    float Best = 0;
    for (const TTriangle& T : ATriangles) {
        TRaycastResult R;
        if (!T.Raycast(ARay, &R)) continue;
        const float D = R.Point.Distance(ARay.Start);
        if (!AResult.Hit || D < Best) {
            AResult = R;
            Best = D;
        }
    }
    return AResult.Hit;
}

// Visits nodes depth-first, each node before its children, with the root at depth 0.
void ForEachNode(const TBVHNode& ANode, int ADepth, const std::function<void(const TBVHNode&, int)>& AVisit) {
    AVisit(ANode, ADepth);
    for (const TBVHNode& C : ANode.Children) ForEachNode(C, ADepth + 1, AVisit);
}

// The indices 0, 1, 2 are stored in reverse order (A = v2, B = v1, C = v0) and then moved by +10
// in x. The second triangle, 3, 2, 1, therefore gets A = (11, 0, 0) and C = (15, 5, 5).
TEST(BVHGeometryTest, CornersAreReversedAndTransformed) {
    const std::vector<TPoint3D> Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    const std::vector<uint32_t> Indices = {0, 1, 2, 3, 2, 1};
    const TBVHGeometry G(Vertices, Indices, TMatrix3D::CreateTranslation({10, 0, 0}));
    ASSERT_EQ(G.NumTriangles, 2);
    EXPECT_EQ(G.Triangles[0].A, (TPoint3D{10, 1, 0}));
    EXPECT_EQ(G.Triangles[0].B, (TPoint3D{11, 0, 0}));
    EXPECT_EQ(G.Triangles[0].C, (TPoint3D{10, 0, 0}));
    EXPECT_EQ(G.Triangles[1].A, (TPoint3D{11, 0, 0}));
    EXPECT_EQ(G.Triangles[1].C, (TPoint3D{15, 5, 5}));
}

TEST(BVHGeometryTest, MissingOrBadInputGivesFewerTriangles) {
    const std::vector<TPoint3D> Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    struct Case {
        const char* Name;
        std::vector<TPoint3D> Vertices;
        std::vector<uint32_t> Indices;
        int Triangles;
    };
    // Indices beyond a multiple of three are dropped. A triangle is skipped if any of its indices
    // reaches the vertex count: in the last case, {0, 1, 3} and {0, 4000000000, 1} are skipped and
    // only {2, 1, 0} stays. With no triangles, BuildBVH leaves Accelerator null.
    const Case Cases[] = {
        {"no vertices", {}, {0, 1, 2}, 0},
        {"no indices", Vertices, {}, 0},
        {"two indices", Vertices, {0, 1}, 0},
        {"trailing indices ignored", Vertices, {0, 1, 2, 0, 1}, 1},
        {"index past the vertices skipped", Vertices, {0, 1, 3, 2, 1, 0, 0, 4000000000u, 1}, 1},
    };
    for (const Case& C : Cases) {
        TBVHGeometry G(C.Vertices, C.Indices, TMatrix3D::Identity);
        EXPECT_EQ(G.NumTriangles, C.Triangles) << C.Name;
        EXPECT_EQ(static_cast<int>(G.Triangles.size()), C.Triangles) << C.Name;
        BuildBVH(G);
        EXPECT_EQ(G.Accelerator != nullptr, C.Triangles > 0) << C.Name;
    }
}

TEST(BVHTest, SingleTriangleStillSplitsThreeLevels) {
    const std::vector<TPoint3D> Vertices = {{0, 0, 0}, {4, 0, 1}, {1, 3, 2}};
    const std::vector<uint32_t> Indices = {0, 1, 2};
    TBVHGeometry G(Vertices, Indices, TMatrix3D::Identity);
    BuildBVH(G);
    ASSERT_NE(G.Accelerator, nullptr);
    const TBVHNode& Root = *G.Accelerator;
    // The root box is the componentwise minimum and maximum of the three vertices, (0, 0, 0) to
    // (4, 3, 2).
    EXPECT_EQ(Root.Bounds.Min, (TPoint3D{0, 0, 0}));
    EXPECT_EQ(Root.Bounds.Max, (TPoint3D{4, 3, 2}));
    EXPECT_TRUE(Root.Triangles.empty());
    int MaxDepth = 0, Leaves = 0;
    ForEachNode(Root, 0, [&](const TBVHNode& N, int Depth) {
        MaxDepth = std::max(MaxDepth, Depth);
        EXPECT_TRUE(N.Children.empty() || N.Children.size() == 8u);
        EXPECT_TRUE(N.Children.empty() || N.Triangles.empty()) << "inner nodes keep no triangles";
        EXPECT_EQ(N.NumTriangles, static_cast<int>(N.Triangles.size()));
        EXPECT_EQ(N.Geometry, &G);
        if (!N.Triangles.empty()) {
            EXPECT_EQ(Depth, 3);
            ++Leaves;
        }
    });
    EXPECT_EQ(MaxDepth, 3);
    EXPECT_GT(Leaves, 0);
    // Three levels of eight children allow at most 8^3 = 512 leaves.
    EXPECT_LE(Leaves, 512);

    // Stored as (v2, v1, v0), the triangle faces -Z, so the ray comes from -Z.
    const TRaycastData R = Ray({1.2f, 1, -10}, {0, 0, 1});
    TRaycastResult Direct, ThroughTree;
    ASSERT_TRUE(G.Triangles[0].Raycast(R, &Direct));
    ASSERT_TRUE(G.Raycast(R, ThroughTree));
    EXPECT_EQ(ThroughTree.T, Direct.T);
    EXPECT_EQ(ThroughTree.Point, Direct.Point);
    EXPECT_EQ(ThroughTree.Normal, Direct.Normal);
}

// A second BuildBVH must keep the existing tree (same pointer). FreeBVH clears the tree but keeps
// the triangles.
TEST(BVHTest, BuildOnceAndFree) {
    const std::vector<TPoint3D> Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<uint32_t> Indices = {0, 1, 2};
    TBVHGeometry G(Vertices, Indices, TMatrix3D::Identity);
    BuildBVH(G);
    const TBVHNode* First = G.Accelerator.get();
    BuildBVH(G);
    EXPECT_EQ(G.Accelerator.get(), First);
    FreeBVH(G);
    EXPECT_EQ(G.Accelerator, nullptr);
    EXPECT_EQ(G.NumTriangles, 1);
    // Without a tree the geometry answers from its triangle list.
    TRaycastResult R;
    EXPECT_TRUE(G.Raycast(Ray({0.2f, 0.2f, -5}, {0, 0, 1}), R));
}

TEST(BVHTest, MatchesBruteForceOnRandomTriangles) {
    std::mt19937 Rng(1234);
    std::uniform_real_distribution<float> Pos(-10, 10), Offset(-1.5f, 1.5f), Dir(-1, 1);
    std::vector<TPoint3D> Vertices;
    std::vector<uint32_t> Indices;
    // Each of the 300 triangles gets three fresh vertices within 1.5 of a random centre, so no
    // vertices are shared. The fixed seed makes the rays and triangles the same on every run.
    for (uint32_t I = 0; I < 300; ++I) {
        const TPoint3D C{Pos(Rng), Pos(Rng), Pos(Rng)};
        for (int K = 0; K < 3; ++K) {
            Indices.push_back(static_cast<uint32_t>(Vertices.size()));
            Vertices.push_back(C + TPoint3D{Offset(Rng), Offset(Rng), Offset(Rng)});
        }
    }
    TBVHGeometry G(Vertices, Indices, TMatrix3D::CreateScaling({1, 2, 1}));
    BuildBVH(G);
    int Hits = 0;
    for (int I = 0; I < 2000; ++I) {
        // Half the rays aim at a triangle's centroid so that plenty of them hit something.
        const TPoint3D Start{Pos(Rng) * 2, Pos(Rng) * 2, Pos(Rng) * 2};
        // The target triangle is picked round-robin from I, and only odd rays aim at it.
        const TTriangle& Target = G.Triangles[static_cast<size_t>(I) % G.Triangles.size()];
        const TPoint3D Direction =
            (I % 2) ? (Target.A + Target.B + Target.C) / 3 - Start : TPoint3D{Dir(Rng), Dir(Rng), Dir(Rng)};
        const TRaycastData R = Ray(Start, Direction);
        TRaycastResult Expected, Actual;
        const bool Hit = BruteForce(G.Triangles, R, Expected);
        ASSERT_EQ(G.Raycast(R, Actual), Hit) << "ray " << I;
        if (Hit) {
            ++Hits;
            EXPECT_TRUE(PointNear(Actual.Point, Expected.Point, 1E-4f)) << "ray " << I;
            // Points are compared within 1E-4 and T within 1E-5, because the tree and the
            // brute-force search can reach the same hit through different float operations.
            EXPECT_NEAR(Actual.T, Expected.T, 1E-5f) << "ray " << I;
        }
    }
    EXPECT_GT(Hits, 500);
}

TEST(BVHTest, FlatGroundPlaneReachesLeavesAndIsHit) {
    // A 10 x 10 grid in y = 0, wound so that it faces -Y ("up"); its root box has zero height.
    const int N = 10;
    std::vector<TPoint3D> Vertices;
    std::vector<uint32_t> Indices;
    // The grid has 11 x 11 vertices in y = 0, so N * N quads give 200 triangles. Each quad is
    // split by its diagonal from I + 1 to I + N + 1.
    for (int Z = 0; Z <= N; ++Z)
        for (int X = 0; X <= N; ++X) Vertices.push_back({X - N / 2.0f, 0, Z - N / 2.0f});
    for (int Z = 0; Z < N; ++Z) {
        for (int X = 0; X < N; ++X) {
            const uint32_t I = static_cast<uint32_t>(Z * (N + 1) + X);
            for (uint32_t K : {I, I + N + 1, I + 1, I + 1, I + N + 1, I + N + 2}) Indices.push_back(K);
        }
    }
    TBVHGeometry G(Vertices, Indices, TMatrix3D::Identity);
    ASSERT_EQ(G.NumTriangles, 2 * N * N);
    // Before any tree exists, checks that the first triangle is hit by a ray travelling +Y, which
    // confirms the winding.
    ASSERT_TRUE(G.Triangles[0].Raycast(Ray({-4.9f, -5, -4.8f}, {0, 1, 0}), nullptr));
    BuildBVH(G);
    int LeafTriangles = 0;
    // Inner nodes keep no triangles, so the sum counts leaf triangles. It may exceed 200 when a
    // triangle crosses an octant boundary and lands in several leaves.
    ForEachNode(*G.Accelerator, 0, [&](const TBVHNode& Node, int) { LeafTriangles += Node.NumTriangles; });
    EXPECT_GE(LeafTriangles, G.NumTriangles) << "every triangle must reach at least one leaf";

    std::mt19937 Rng(9);
    std::uniform_real_distribution<float> Coord(-4.99f, 4.99f);
    for (int I = 0; I < 300; ++I) {
        const TPoint3D Target{Coord(Rng), 0, Coord(Rng)};
        // Include points on the octant boundaries x = 0 and z = 0.
        const TPoint3D Aim = (I < 20) ? TPoint3D{0, 0, Target.Z} : (I < 40 ? TPoint3D{Target.X, 0, 0} : Target);
        // The start is offset by (0.5, -8, 0.25) and the direction is its exact opposite, so the
        // ray must meet the plane at Aim. Coord stays inside ±4.99, so Aim always lies on the
        // grid.
        const TRaycastData R = Ray(Aim + TPoint3D{0.5f, -8, 0.25f}, TPoint3D{-0.5f, 8, -0.25f});
        TRaycastResult Result;
        ASSERT_TRUE(G.Raycast(R, Result)) << Aim;
        EXPECT_TRUE(PointNear(Result.Point, Aim, 1E-4f));
        EXPECT_EQ(Result.Normal, (TPoint3D{0, -1, 0}));
    }
    // From below, the plane faces away and is missed.
    TRaycastResult Result;
    EXPECT_FALSE(G.Raycast(Ray({1, 5, 1}, {0, -1, 0}), Result));
}

}  // namespace
