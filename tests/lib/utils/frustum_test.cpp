/*
 * Checks TQuillonFrustum, which is built from a projection and a view matrix, or from lens values
 * and camera vectors. It then holds the camera's direction vectors, lens values, eight corners and
 * six planes. The fixture's camera gives exact numbers that can be checked by hand, and the point,
 * box, sphere and cube tests read the planes derived from it. Other tests build from the context's
 * look-at and perspective matrices, including a randomised check that box rejection never drops a
 * box holding a visible point. Geometry export, plane normalisation, a straight-down view and a
 * zero near distance come last.
 */
#include "lib/utils/frustum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "framework/exceptions.h"
#include "framework/mesh_data.h"
#include "lib/utils/expect_near.h"

namespace {

// Converts the degree values in the lens tests into the radians the perspective builder takes.
constexpr float kPi = std::numbers::pi_v<float>;

// Camera at the origin looking along +Z, 90 degrees, aspect 1, near 1, far 10. The projection is written so that
// the lens rules recover exactly those distances (the context's own projection would give about half the near).
class ExampleFrustum : public ::testing::Test {
protected:
    // The frustum takes its direction as the negated third column of the view matrix, as the
    // straight-down test below also shows, so setting m33 to -1 aims the camera along +Z.
    static TMatrix3D View() {
        TMatrix3D V = TMatrix3D::Identity;
        V.m33 = -1;
        return V;
    }
    // With n = 1 and f = 10, -11/9 is (f + n) / (n - f) and -20/9 is 2fn / (n - f). Setting m11 =
    // m22 = 1 gives a half-angle cotangent of 1, which means a 90 degree field of view at aspect
    // 1.
    static TMatrix3D Projection() {
        TMatrix3D P;
        P.m11 = 1;
        P.m22 = 1;
        P.m33 = -11.0f / 9;
        P.m34 = -1;
        P.m43 = -20.0f / 9;
        return P;
    }
    TQuillonFrustum F = TQuillonFrustum::Create(Projection(), View(), TPoint3D::Zero);
};

TEST_F(ExampleFrustum, CameraLensCornersAndPlanes) {
    EXPECT_TRUE(PointNear(F.FDir, {0, 0, 1}));
    EXPECT_TRUE(PointNear(F.FRight, {1, 0, 0}));
    EXPECT_TRUE(PointNear(F.FUp, {0, -1, 0}));
    EXPECT_NEAR(F.FFOV, 90, 1E-4f);
    EXPECT_NEAR(F.FRatio, 1, 1E-6f);
    EXPECT_NEAR(F.FNearD, 1, 1E-5f);
    EXPECT_NEAR(F.FFarD, 10, 1E-4f);
    // The extent at distance d is 2 * d * tan(45 degrees), so it is 2 at the near plane and 20 at
    // the far one.
    EXPECT_NEAR(F.FNearH, 2, 1E-4f);
    EXPECT_NEAR(F.FNearW, 2, 1E-4f);
    EXPECT_NEAR(F.FFarH, 20, 1E-3f);
    EXPECT_NEAR(F.FFarW, 20, 1E-3f);
    // Corners 4 to 7 lie on the near plane and corners 0 to 3 on the far one; index 4 is the
    // low-X, low-Y corner and index 7 the high one.
    EXPECT_TRUE(PointNear(F.FCorners[4], {-1, -1, 1}, 1E-4f));
    EXPECT_TRUE(PointNear(F.FCorners[7], {1, 1, 1}, 1E-4f));
    EXPECT_TRUE(PointNear(F.FCorners[0], {-10, -10, 10}, 1E-3f));
    EXPECT_TRUE(PointNear(F.FCorners[3], {10, 10, 10}, 1E-3f));
    // Each plane is (normal, w) with the normal facing into the volume. The four side planes pass
    // through the eye at the origin, so their w is 0 and their normals carry two components of H.
    // The near plane (0, 0, 1, -1) gives z - 1 for a point, which is zero at z = 1.
    const float H = std::numbers::sqrt2_v<float> / 2;
    const TVector3D Expected[6] = {{0, H, H, 0},  {0, -H, H, 0}, {H, 0, H, 0},
                                   {-H, 0, H, 0}, {0, 0, 1, -1}, {0, 0, -1, 10}};
    // Planes 0 and 1 bound Y, planes 2 and 3 bound X, plane 4 is near and plane 5 is far.
    for (int I = 0; I < 6; ++I) EXPECT_TRUE(VectorNear(F.FPlanes[I], Expected[I], 1E-4f)) << "plane " << I;
    // The box around the corners spans the far rectangle in X and Y, and runs from near to far in
    // Z.
    const TBoundingBox B = F.ToBoundingBox();
    EXPECT_NEAR(B.Left, -10, 1E-3f);
    EXPECT_NEAR(B.Top, -10, 1E-3f);
    EXPECT_NEAR(B.Near, 1, 1E-5f);
    EXPECT_NEAR(B.Right, 10, 1E-3f);
    EXPECT_NEAR(B.Bottom, 10, 1E-3f);
    EXPECT_NEAR(B.Far, 10, 1E-3f);
}

TEST_F(ExampleFrustum, PointTests) {
    struct Case {
        TPoint3D Point;
        bool Inside;
        TVector3D Rejecting;
    };
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    // A plane rejects a point whose value is zero or below, so a point lying on the near plane is
    // outside. A NaN value makes that comparison false, so it rejects nothing. For (0, -6, 5),
    // plane 0 gives 5H - 6H < 0; for (6, 0, 5), plane 3 gives the same.
    const Case Cases[] = {
        {{0, 0, 5}, true, {}},
        {{0, 0, 1}, false, F.FPlanes[4]},  // on the near plane is outside
        {{0, 0, 11}, false, F.FPlanes[5]},
        {{0, -6, 5}, false, F.FPlanes[0]},
        {{6, 0, 5}, false, F.FPlanes[3]},
        {{NaN, 0, 5}, true, {}},  // a NaN distance counts as inside
    };
    for (const Case& C : Cases) {
        // Seeded with 9s so the test can see that an accepted point also overwrites the
        // out-parameter, with the zero vector.
        TVector3D Plane{9, 9, 9, 9};
        EXPECT_EQ(F.IsPointInFrustum(C.Point), C.Inside) << C.Point;
        EXPECT_EQ(F.IsPointInFrustum(C.Point, Plane), C.Inside) << C.Point;
        EXPECT_EQ(Plane, C.Rejecting) << C.Point;
    }
}

TEST_F(ExampleFrustum, BoxTests) {
    struct Case {
        const char* Name;
        TBoundingBox Box;
        bool Visible;
    };
    // Each box lists its minimum corner and then its maximum corner. The flat box has zero height
    // in Y, and the straddling box runs from z = 0 to z = 2, across the near plane at z = 1.
    const Case Cases[] = {
        {"inside", {-0.5f, -0.5f, 4, 0.5f, 0.5f, 6}, true},
        {"off to the side", {100, 100, 4, 101, 101, 6}, false},
        {"behind the camera", {-1, -1, -5, 1, 1, -3}, false},
        {"beyond the far plane", {-1, -1, 20, 1, 1, 30}, false},
        {"enclosing the whole volume", {-50, -50, -50, 50, 50, 50}, true},
        {"straddling the near plane", {-0.1f, -0.1f, 0, 0.1f, 0.1f, 2}, true},
        // Cut by plane 0, which is examined first, so accepted although wholly beyond the far plane.
        {"cut by the up plane beyond far", {-1, -50, 20, 1, 50, 30}, true},
        {"flat box inside", {-1, 0, 3, 1, 0, 4}, true},
    };
    for (const Case& C : Cases) EXPECT_EQ(F.IsAABBInFrustum(C.Box), C.Visible) << C.Name;
}

TEST(FrustumTest, NeverRejectsABoxThatReachesInside) {
    const TMatrix3D View = TMatrix3D::CreateLookAtRH({2, -5, -15}, {0, 0, 0}, {0, 1, 0});
    const TMatrix3D Proj = TMatrix3D::CreatePerspectiveFovRH(0.8f, 4.0f / 3, 1, 60);
    const TQuillonFrustum F = TQuillonFrustum::Create(Proj, View, View.EyePosition());
    // The fixed seed keeps the 3000 boxes the same on every run: each starts in [-40, 40] with
    // sides of 0.1 to 10. For each rejected box, 50 random points inside it must all fail the
    // point test, which makes sure rejection never drops a visible box.
    std::mt19937 Rng(21);
    std::uniform_real_distribution<float> Pos(-40, 40), Size(0.1f, 10), Unit(0, 1);
    int Rejected = 0;
    for (int I = 0; I < 3000; ++I) {
        const TPoint3D Lo{Pos(Rng), Pos(Rng), Pos(Rng)};
        const TPoint3D Hi = Lo + TPoint3D{Size(Rng), Size(Rng), Size(Rng)};
        const TBoundingBox Box = TBoundingBox::Create(Lo, Hi);
        if (F.IsAABBInFrustum(Box)) continue;
        ++Rejected;
        for (int K = 0; K < 50; ++K) {
            const TPoint3D P{Lo.X + (Hi.X - Lo.X) * Unit(Rng), Lo.Y + (Hi.Y - Lo.Y) * Unit(Rng),
                             Lo.Z + (Hi.Z - Lo.Z) * Unit(Rng)};
            ASSERT_FALSE(F.IsPointInFrustum(P)) << "box " << Lo << " - " << Hi << " rejected but holds " << P;
        }
    }
    // At least a third of the boxes must be rejected, so the inner check runs often enough to mean
    // something.
    EXPECT_GT(Rejected, 1000);
}

TEST_F(ExampleFrustum, SphereAndCubeTests) {
    struct Case {
        TPoint3D Center;
        float Radius;
        bool Visible;
    };
    // A sphere survives a plane while its centre's value stays above minus the radius. Centre (0,
    // 0, -2) gives -3 for the near plane, so radius 3 is rejected and radius 3.5 is kept. Centre
    // (0, 0, 12) gives -2 for the far plane, so radius 1.9 fails and radius 2.5 passes.
    const Case Spheres[] = {
        {{0, 0, -2}, 1, false},  // plane 0 at about -1.414
        {{0, 0, -2}, 3, false},  // near plane at exactly -3 is not above -3
        {{0, 0, -2}, 3.5f, true}, {{0, 0, 5}, 0, true}, {{0, 0, 12}, 1.9f, false},  // far plane at -2
        {{0, 0, 12}, 2.5f, true},
    };
    for (const Case& C : Spheres) {
        EXPECT_EQ(F.IsSphereInFrustum(C.Center, C.Radius), C.Visible) << C.Center << " r " << C.Radius;
    }
    // The cube's second value is half its edge. Centre (0, 0, 10.5) with 1 spans z 9.5 to 11.5,
    // across the far plane; centre (0, 0, -1) with 2.5 reaches z = 1.5, past the near plane.
    const Case Cubes[] = {
        {{0, 0, 5}, 1, true},     {{0, 0, 20}, 1, false},
        {{0, 0, 10.5f}, 1, true}, {{0, 0, -1}, 1, false},  // z from -2 to 0: all behind the near plane
        {{0, 0, -1}, 2.5f, true},
    };
    for (const Case& C : Cubes) EXPECT_EQ(F.IsCubeInFrustum(C.Center, C.Radius), C.Visible) << C.Center;
}

TEST_F(ExampleFrustum, GeometryIntoNewBuffers) {
    std::unique_ptr<TVertexBuffer> Vertices;
    std::unique_ptr<TIndexBuffer> Indices;
    F.ToGeometry(Vertices, Indices);
    ASSERT_NE(Vertices, nullptr);
    ASSERT_NE(Indices, nullptr);
    EXPECT_EQ(Vertices->GetFormat(), TVertexFormats{TVertexFormat::Vertex});
    EXPECT_EQ(Vertices->GetLength(), 8);
    EXPECT_EQ(Indices->GetFormat(), TIndexFormat::UInt16);
    EXPECT_EQ(Indices->GetLength(), 48);
    const int Corner[8] = {4, 5, 7, 6, 0, 1, 3, 2};
    for (int I = 0; I < 8; ++I) EXPECT_EQ(Vertices->GetVertices(I), F.FCorners[Corner[I]]) << I;
    // The 48 indices form 24 pairs, four for each face: the near face on vertices 0 to 3, the far
    // face on 4 to 7, then the four sides. Each edge therefore appears twice.
    const uint32_t Expected[48] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 1, 2, 2, 6, 6, 5, 5, 1,
                                   0, 3, 3, 7, 7, 4, 4, 0, 0, 1, 1, 5, 5, 4, 4, 0, 2, 3, 3, 7, 7, 6, 6, 2};
    for (int I = 0; I < 48; ++I) EXPECT_EQ(Indices->GetIndices(I), Expected[I]) << I;
}

TEST_F(ExampleFrustum, GeometryIntoGivenBuffers) {
    // Larger buffers are written at the front and keep the rest.
    auto Vertices = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 9);
    auto Indices = std::make_unique<TIndexBuffer>(50);
    // Sentinels placed past the 8 vertices and 48 indices that the frustum writes; the checks
    // below confirm they stay untouched.
    Vertices->SetVertices(8, {7, 7, 7});
    Indices->SetIndices(49, 123456);
    const TVertexBuffer* SameVertices = Vertices.get();
    F.ToGeometry(Vertices, Indices);
    // The given buffer is kept rather than replaced, even though it also carries a normal element.
    EXPECT_EQ(Vertices.get(), SameVertices);
    EXPECT_EQ(Vertices->GetVertices(0), F.FCorners[4]);
    EXPECT_EQ(Vertices->GetVertices(8), (TPoint3D{7, 7, 7}));
    EXPECT_EQ(Indices->GetIndices(47), 2u);
    EXPECT_EQ(Indices->GetIndices(49), 123456u);
}

TEST_F(ExampleFrustum, GeometryRefusesTooSmallBuffersWithoutWriting) {
    struct Case {
        const char* Name;
        std::unique_ptr<TVertexBuffer> Vertices;
        std::unique_ptr<TIndexBuffer> Indices;
    };
    // There are three ways to be refused: a vertex buffer one vertex short, a vertex buffer with
    // no position element, and an index buffer one index short of 48 paired with a valid vertex
    // buffer.
    Case Cases[3];
    Cases[0] = {"seven vertices", std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, 7), nullptr};
    Cases[1] = {"no position element", std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Normal}, 8),
                nullptr};
    Cases[2] = {"47 indices", std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, 8),
                std::make_unique<TIndexBuffer>(47)};
    for (Case& C : Cases) {
        EXPECT_THROW(F.ToGeometry(C.Vertices, C.Indices), EArgumentException) << C.Name;
        // A new buffer's first position reads zero, so any other value means the buffer was
        // written before the exception. The normal-only buffer has no position to read, so it is
        // skipped.
        if (C.Vertices && C.Vertices->GetFormat().Contains(TVertexFormat::Vertex)) {
            EXPECT_EQ(C.Vertices->GetVertices(0), TPoint3D::Zero) << C.Name << ": written before the refusal";
        }
    }
    EXPECT_EQ(Cases[0].Indices, nullptr) << "no index buffer is made when the vertex buffer is refused";
}

TEST_F(ExampleFrustum, NormalizePlane) {
    // Works on a copy, so the fixture's planes stay as built until F.Normalize below.
    TQuillonFrustumType Planes = F.FPlanes;
    Planes[2] = {0, 3, 4, 10};
    Planes[3] = {};
    TQuillonFrustum::NormalizePlane(Planes, 2);
    // The whole vector, W included, is divided by the normal's length 5, so (0, 3, 4, 10) becomes
    // (0, 0.6, 0.8, 2).
    EXPECT_TRUE(VectorNear(Planes[2], {0, 0.6f, 0.8f, 2}));
    TQuillonFrustum::NormalizePlane(Planes, 3);
    // A zero plane stays zero.
    EXPECT_EQ(Planes[3], TVector3D{});
    // Valid sides are 0 to 5, and both the static and the member form throw outside that range.
    for (int Side : {-1, 6, 1000}) {
        EXPECT_THROW(TQuillonFrustum::NormalizePlane(Planes, Side), EArgumentOutOfRangeException) << Side;
        EXPECT_THROW(F.Normalize(Side), EArgumentOutOfRangeException) << Side;
    }
    const TVector3D Before = F.FPlanes[4];
    // The near plane already has a unit normal, so normalising it changes nothing.
    F.Normalize(4);
    EXPECT_TRUE(VectorNear(F.FPlanes[4], Before));
}

TEST(FrustumTest, LensFromTheContextsPerspective) {
    struct Case {
        float FovDegrees, Aspect, Near, Far;
    };
    const Case Cases[] = {{45, 1.5f, 1, 100}, {90, 1, 1, 10}, {60, 4.0f / 3, 0.5f, 1000}};
    for (const Case& C : Cases) {
        const TMatrix3D P = TMatrix3D::CreatePerspectiveFovRH(C.FovDegrees * kPi / 180, C.Aspect, C.Near, C.Far);
        // These camera vectors match the fixture's: direction along +Z, up along -Y and right
        // along +X.
        const TQuillonFrustum F = TQuillonFrustum::Create(P, TPoint3D::Zero, {0, 0, 1}, {0, -1, 0}, {1, 0, 0});
        EXPECT_NEAR(F.FFOV, C.FovDegrees, 1E-4f);
        EXPECT_NEAR(F.FRatio, C.Aspect, 1E-5f);
        // The far distance comes back; the near one is about half the projection's.
        EXPECT_NEAR(F.FFarD, C.Far, C.Far * 1E-3f);
        // For n = 1 and f = 100, the recovered near distance is 100 / 199, about 0.5025, which is
        // under the 0.55 bound checked next.
        EXPECT_NEAR(F.FNearD, C.Near * C.Far / (2 * C.Far - C.Near), 1E-4f);
        EXPECT_LT(F.FNearD, C.Near * 0.55f);
    }
    const TQuillonFrustum F45 = TQuillonFrustum::Create(TMatrix3D::CreatePerspectiveFovRH(kPi / 4, 1, 1, 100),
                                                        TPoint3D::Zero, {0, 0, 1}, {0, -1, 0}, {1, 0, 0});
    // Near height divided by twice the near distance is the tangent of half the field of view, and
    // tan(22.5 degrees) is about 0.41421.
    EXPECT_NEAR(F45.FNearH / (2 * F45.FNearD), 0.41421f, 1E-5f);
}

TEST(FrustumTest, CameraVectorsFromLookAtAndEyePosition) {
    const TPoint3D Eye{3, -4, -10};
    const TMatrix3D View = TMatrix3D::CreateLookAtRH(Eye, TPoint3D::Zero, {0, 1, 0});
    const TMatrix3D Proj = TMatrix3D::CreatePerspectiveFovRH(kPi / 3, 1.25f, 0.1f, 50);
    TQuillonFrustum F;
    // With no eye argument, the position is taken from the view matrix, and the test expects it to
    // match the look-at eye.
    F.Calculate(Proj, View);
    EXPECT_TRUE(PointNear(F.FPos, Eye, 1E-4f));
    // The look-at target is the origin, so the direction is the normalised vector from the eye to
    // the origin.
    EXPECT_TRUE(PointNear(F.FDir, (-Eye).Normalize()));
    EXPECT_NEAR(F.FRight.DotProduct(F.FDir), 0, 1E-6f);
    EXPECT_NEAR(F.FUp.DotProduct(F.FDir), 0, 1E-6f);
    EXPECT_LT(F.FUp.Y, 0) << "up leans towards -Y";
    // All six planes face inwards: the middle of the volume is inside, a point behind the camera is not.
    EXPECT_TRUE(F.IsPointInFrustum(TPoint3D::Zero));
    EXPECT_TRUE(F.IsPointInFrustum(Eye + F.FDir * 25));
    EXPECT_FALSE(F.IsPointInFrustum(Eye - F.FDir));
    // The viewport's form gives the same volume when handed the same eye.
    const TQuillonFrustum G = TQuillonFrustum::Create(Proj, View, Eye);
    for (int I = 0; I < 8; ++I) EXPECT_TRUE(PointNear(G.FCorners[I], F.FCorners[I], 1E-3f)) << I;
}

TEST(FrustumTest, LookingStraightUpFallsBackToTheXAxis) {
    TMatrix3D View = TMatrix3D::Identity;  // third column (0, 1, 0): direction (0, -1, 0)
    View.m23 = 1;
    View.m33 = 0;
    const TQuillonFrustum F = TQuillonFrustum::Create(TMatrix3D::CreatePerspectiveFovRH(1, 1, 1, 10), View, {});
    EXPECT_TRUE(PointNear(F.FDir, {0, -1, 0}));
    // With the direction along -Y, the test expects up to be the X axis and right to be +Z.
    EXPECT_TRUE(PointNear(F.FRight, {0, 0, 1}));
    EXPECT_TRUE(PointNear(F.FUp, {1, 0, 0}));
    // The point (0, -3, 0) lies three units along the direction, between the near and far planes.
    EXPECT_TRUE(F.IsPointInFrustum({0, -3, 0}));
}

TEST(FrustumTest, ZeroNearDistanceRejectsEverything) {
    const TQuillonFrustum F = TQuillonFrustum::Create(90, 1, 0, 10, {}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0});
    // With a zero near distance, planes 0 to 4 all come out as zero vectors. A zero plane gives
    // every point the value 0, and a plane rejects at 0, so nothing is ever inside.
    for (int I = 0; I < 5; ++I) EXPECT_EQ(F.FPlanes[I], TVector3D{}) << I;
    EXPECT_FALSE(F.IsPointInFrustum({0, 0, 5}));
    EXPECT_FALSE(F.IsAABBInFrustum({-1, -1, 4, 1, 1, 6}));
    EXPECT_FALSE(F.IsCubeInFrustum({0, 0, 5}, 1));
}

}  // namespace
