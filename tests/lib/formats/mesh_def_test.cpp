/*
 * Checks the behaviour of the mesh and transform definitions: bounding boxes under transforms,
 * applying matrices to positions and direction vectors, the owner/child tree, face, smooth and
 * tangent computation, polygon building with its 16-bit index limit, tolerance of indices past the
 * vertex buffer, ray casts with and without a bounding volume hierarchy, and static GPU buffer
 * upload. The helpers Fill and Normals build a definition from plain positions and indices and
 * read its vertex normals back. The randomized cases compare the library against brute-force
 * results computed right here. StaticBufferTest swaps in a buffer class that logs every pushed
 * byte into the global GLog, and restores the previous class after each case.
 */
#include "lib/formats/model_def.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "framework/application.h"
#include "framework/exceptions.h"

namespace {

using VF = TVertexFormat;

// Compares component by component with an absolute tolerance, 1e-4 unless given.
void ExpectNear(const TPoint3D& A, const TPoint3D& B, float AEps = 1e-4f) {
    EXPECT_NEAR(A.X, B.X, AEps);
    EXPECT_NEAR(A.Y, B.Y, AEps);
    EXPECT_NEAR(A.Z, B.Z, AEps);
}

// Builds a vertex buffer in the given format with one entry per position and an index buffer
// holding the indices in order, then hands both to the definition.
void Fill(TMeshDef& ADef, const std::vector<TPoint3D>& APositions, const std::vector<uint32_t>& AIndices,
          TVertexFormats AFormat = StandardVertexFormat) {
    TVertexBuffer V(AFormat, static_cast<int>(APositions.size()));
    for (size_t I = 0; I < APositions.size(); ++I) V.SetVertices(static_cast<int>(I), APositions[I]);
    TIndexBuffer Indices(static_cast<int>(AIndices.size()));
    for (size_t I = 0; I < AIndices.size(); ++I) Indices.SetIndices(static_cast<int>(I), AIndices[I]);
    ADef.SetVertices(&V);
    ADef.SetIndices(&Indices);
}

// Reads the normal of every vertex of the current vertex source, in vertex order.
std::vector<TPoint3D> Normals(const TMeshDef& ADef) {
    std::vector<TPoint3D> Result;
    for (int I = 0; I < ADef.GetVertexSource()->GetLength(); ++I)
        Result.push_back(ADef.GetVertexSource()->GetNormals(I));
    return Result;
}

// ---- Boxes and transforms ----

TEST(MeshDefBoxTest, BoxFollowsTheTransformForEveryVertex) {
    TMeshDef Def;
    // A new definition with no vertices reports exactly the shared empty box.
    EXPECT_EQ(Def.GetBoundingBox(), TBoundingBox::Empty);
    Fill(Def, {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}}, {0, 1, 2, 0, 2, 3});
    EXPECT_EQ(Def.GetBoundingBox(), (TBoundingBox{-0.5f, -0.5f, 0, 0.5f, 0.5f, 0}));
    // Translation by 10 along x shifts only the x extent: -0.5 becomes 9.5 and 0.5 becomes 10.5.
    Def.ApplyTransformation(TMatrix3D::CreateTranslation({10, 0, 0}));
    EXPECT_EQ(Def.GetBoundingBox(), (TBoundingBox{9.5f, -0.5f, 0, 10.5f, 0.5f, 0}));

    // Only the first vertex lies far out: it must count like the others.
    TMeshDef Lone;
    Fill(Lone, {{-7, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {0, 1, 2});
    // SetTransform alone does not recompute the box; BoundingBoxChanged does. The x values -7, 1
    // and 2 become 3, 11 and 12, so the box runs from 3 to 12.
    Lone.SetTransform(TMatrix3D::CreateTranslation({10, 0, 0}));
    Lone.BoundingBoxChanged();
    EXPECT_EQ(Lone.GetBoundingBox(), (TBoundingBox{3, 0, 0, 12, 2, 2}));
}

TEST(MeshDefBoxTest, CombinedBoxTakesChildMeshes) {
    TMeshDef Root;
    auto* Child = Root.AddNewChild<TMeshDef>();
    // The three corners give a minimum of (1, 2, 3) and a maximum of (4, 5, 6), taken per axis.
    Fill(*Child, {{1, 2, 3}, {4, 5, 6}, {2, 3, 4}}, {0, 1, 2});
    // The root's own box is empty, so it is replaced rather than united with the all-zero box.
    EXPECT_EQ(Root.GetCombinedBoundingBox(), (TBoundingBox{1, 2, 3, 4, 5, 6}));
}

TEST(MeshDefTransformTest, DirectionsKeepUnitLengthAndIgnoreTranslation) {
    TMeshDef Def;
    Fill(Def, {{1, 2, 3}, {2, 2, 3}, {1, 3, 3}}, {0, 1, 2});
    // Reference into the definition's own vertex source, so later checks see what the transform
    // calls wrote.
    TVertexBuffer& V = *Def.GetVertexSource();
    for (int I = 0; I < 3; ++I) {
        V.SetNormals(I, {0, 0, -1});
        V.SetTangents(I, {1, 0, 0});
        V.SetBiNormals(I, TPoint3D{1, 1, 0}.Normalize());
    }
    // Points multiply as row vectors, so the scaling comes first: (1, 2, 3) * 2 + (5, 7, 9) = (7,
    // 11, 15). Passing true bakes the matrix into the vertices and resets the transform to
    // identity. The direction vectors ignore both the translation and the uniform scale.
    Def.ApplyTransformationMatrixToVertices(
        TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({5, 7, 9}), true);
    EXPECT_EQ(V.GetVertices(0), (TPoint3D{7, 11, 15}));
    ExpectNear(V.GetNormals(0), {0, 0, -1});
    ExpectNear(V.GetTangents(1), {1, 0, 0});
    ExpectNear(V.GetBiNormals(2), TPoint3D{1, 1, 0}.Normalize());
    EXPECT_EQ(Def.GetTransform(), TMatrix3D::Identity);

    // A stretch along x: the normal of the surface x = y must stay perpendicular to it.
    V.SetNormals(0, TPoint3D{1, -1, 0}.Normalize());
    V.SetTangents(0, TPoint3D{1, 1, 0}.Normalize());
    // Only a non-uniform scale can break the right angle between normal and tangent. The checks
    // require that they stay perpendicular and that the normal comes back at unit length.
    Def.ApplyTransformationMatrixToVertices(TMatrix3D::CreateScaling({3, 1, 1}), true);
    EXPECT_NEAR(V.GetNormals(0).DotProduct(V.GetTangents(0)), 0.0f, 1e-6f);
    EXPECT_NEAR(V.GetNormals(0).Length(), 1.0f, 1e-6f);

    // Without modifying, only the transform changes.
    Def.ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation({1, 0, 0}), false);
    // x was 7, and the stretch by 3 made it 21. The call with false leaves vertices alone and puts
    // its translation in the transform's fourth row (m41).
    EXPECT_EQ(V.GetVertices(0), (TPoint3D{21, 11, 15}));
    EXPECT_EQ(Def.GetTransform().m41, 1.0f);
}

TEST(MeshDefTransformTest, MoveToPivotCentresTheBoxAndLeavesNormals) {
    TMeshDef Def;
    Fill(Def, {{10, 0, 0}, {12, 0, 0}, {10, 4, 0}}, {0, 1, 2});
    // The first argument true also writes each face normal into the corners' vertex normals, which
    // gives a non-zero value to compare afterwards.
    Def.CalcFaceNormals(true, false);
    const TPoint3D Before = Def.GetVertexSource()->GetNormals(0);
    Def.MoveVerticesToPivot();
    // The box was x 10..12, y 0..4, centred on (11, 2, 0). Subtracting that centre gives x -1..1
    // and y -2..2.
    EXPECT_EQ(Def.GetBoundingBox(), (TBoundingBox{-1, -2, 0, 1, 2, 0}));
    EXPECT_EQ(Def.GetVertexSource()->GetNormals(0), Before);
}

TEST(TransformDefTest, AbsoluteTransformationAppliesOwnTransformFirst) {
    TTransformDef Root;
    Root.SetTransform(TMatrix3D::CreateRotationZ(std::numbers::pi_v<float> / 2));
    auto* Child = Root.AddNewChild<TTransformDef>();
    Child->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    // The child's origin moves by (1, 0, 0) and then turns with its owner.
    const TPoint3D Origin = TPoint3D::Zero * Child->GetAbsoluteTransformation();
    ExpectNear(Origin, TPoint3D{1, 0, 0} * Root.GetTransform());
    ExpectNear(Origin, {0, 1, 0});
}

// ---- Tree ----

TEST(TransformDefTest, TreeOperations) {
    TModelDef Model;
    Model.SetId("model");
    auto* A = Model.AddNewChild<TMeshDef>();
    A->SetId("a");
    auto* B = A->AddNewChild<TVertexGroupDef>();
    B->SetId("b");
    auto* C = Model.AddNewChild<TTransformDef>();
    C->SetId("c d");
    // After one copy increment, the qualified name below replaces the space in "c d" with an
    // underscore and appends "_Copy1".
    C->IncCopyCount();

    EXPECT_EQ(B->GetOwner(), A);
    EXPECT_EQ(B->GetOwnerRef(), "a");
    EXPECT_EQ(B->GetModel(), &Model);
    // A mesh with a vertex-group child renders by vertex groups; the model, which has none as a
    // direct child, does not.
    EXPECT_TRUE(A->GetRenderByVertexGroups());
    EXPECT_FALSE(Model.GetRenderByVertexGroups());
    EXPECT_EQ(C->GetQualifiedComponentName(), "c_d_Copy1");
    // A leading '#' in the id is accepted. The lookup also reaches grandchildren such as b under
    // a.
    EXPECT_EQ(Model.FindChildById("#b"), B);
    EXPECT_EQ(Model.FindMeshById("b"), B);
    EXPECT_EQ(Model.FindChildById("zz"), nullptr);
    try {
        // With the second argument true, a missing id throws instead of returning null.
        Model.FindChildById("zz", true);
        FAIL() << "no error";
    } catch (const EArgumentException& E) {
        EXPECT_STREQ(E.what(), "transform with id \"zz\" not found");
    }

    // The visit order is depth first: a, then its child b, then a's sibling c d.
    std::vector<std::string> Visited;
    Model.Traverse(true, [&](TTransformDef*, int, TTransformDef* AChild) {
        Visited.push_back(AChild->GetId());
        return AChild->GetId() != "b";  // stops the level below a only
    });
    EXPECT_EQ(Visited, (std::vector<std::string>{"a", "b", "c d"}));

    // Extraction hands ownership to the caller and clears the owner link. a then stops rendering
    // by vertex groups because its only group child is gone.
    std::unique_ptr<TTransformDef> Taken = A->ExtractChild(B);
    EXPECT_EQ(Taken.get(), B);
    EXPECT_EQ(Taken->GetOwner(), nullptr);
    EXPECT_FALSE(A->GetRenderByVertexGroups());
    // Re-adding returns the new child's index, 0 since a has no other children. Removing a leaves
    // only c under the model.
    EXPECT_EQ(A->AddChild(std::move(Taken)), 0);
    EXPECT_TRUE(Model.RemoveChild(A));
    EXPECT_EQ(Model.GetChildCount(), 1);
}

// ---- Normals and tangents ----

TEST(MeshDefNormalTest, FaceNormalOfAKnownTriangleAndPolygonsAgree) {
    TMeshDef Def;
    Fill(Def, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    Def.CalcFaceNormals(true, false);
    ASSERT_EQ(Def.GetFaceNormals().size(), 1u);
    // For this winding, counter-clockwise in the x-y plane seen from +z, the rule yields -z. The
    // static helper on bare points agrees with the computed face normal.
    EXPECT_EQ(Def.GetFaceNormals()[0], (TPoint3D{0, 0, -1}));
    EXPECT_EQ(Def.GetVertexSource()->GetNormals(2), (TPoint3D{0, 0, -1}));
    EXPECT_EQ(TMeshDef::GetNormalVectorFromPoints({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), (TPoint3D{0, 0, -1}));

    // A polygon added without normals faces the way the face-normal rule says.
    TMeshDef Poly;
    const TPoint3D Quad[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    Poly.AddPolygon(Quad);
    // Normals that AddPolygon wrote itself must be unchanged when face normals are recomputed from
    // the same corners.
    const std::vector<TPoint3D> Given = Normals(Poly);
    Poly.CalcFaceNormals(true, false);
    EXPECT_EQ(Normals(Poly), Given);
}

class SmoothNormalTest : public ::testing::Test {
protected:
    // Two triangles sharing the edge (0,0,0)-(1,0,0), at 90 degrees: face normals (0,0,-1) and (0,-1,0).
    void SetUp() override { Fill(Def, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2, 0, 3, 1}); }
    // Rebuilt by SetUp before every case, so one case's refills never reach another.
    TMeshDef Def;
};

TEST_F(SmoothNormalTest, FastestAndSlowestOnTwoTrianglesAtRightAngles) {
    // Vertices 0 and 1 lie on both faces, so (0, 0, -1) + (0, -1, 0) normalised gives (0, -0.707,
    // -0.707). Vertex 2 is only on the first face and vertex 3 only on the second. The same result
    // is expected from every method.
    for (auto Method : {TMeshDefCalculateNormalMethod::cnmFastest, TMeshDefCalculateNormalMethod::cnmSlowest,
                        TMeshDefCalculateNormalMethod::cnmDefault}) {
        Def.CalcSmoothNormals(Method, 0.001f, false);
        ASSERT_EQ(Def.GetFaceNormals()[1], (TPoint3D{0, -1, 0}));
        const std::vector<TPoint3D> N = Normals(Def);
        ExpectNear(N[0], {0, -0.70710678f, -0.70710678f});
        ExpectNear(N[1], {0, -0.70710678f, -0.70710678f});
        ExpectNear(N[2], {0, 0, -1});
        ExpectNear(N[3], {0, -1, 0});
    }
}

TEST_F(SmoothNormalTest, SlowestCountsARepeatedFacingOnce) {
    // The triangle (0, 1, 2) is listed twice, so vertex 0 lies on two copies of the -z face and on
    // one -y face.
    Fill(Def, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2, 0, 1, 2, 0, 3, 1});
    Def.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, false);
    ExpectNear(Normals(Def)[0], {0, -0.70710678f, -0.70710678f});
    // Summing all three faces gives (0, -1, -2), normalised to z ≈ -0.894, which is above 0.8 in
    // magnitude. Counted once, z would be -0.707.
    Def.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, false);
    EXPECT_GT(std::fabs(Normals(Def)[0].Z), 0.8f);  // the doubled face weighs twice here
}

TEST(MeshDefNormalTest, DefaultMethodWeldsSeparateCornersWithinEpsilon) {
    // Two triangles without shared vertices; the corners of the common edge lie 1E-5 apart.
    TMeshDef Def;
    // Vertices 0 and 3 are 1e-5 apart, and 1 and 5 are identical. With epsilon 0.001 both pairs
    // weld, so all four share the averaged normal.
    Fill(Def, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.00001f, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {0, 1, 2, 3, 4, 5});
    Def.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmDefault, 0.001f, false);
    const std::vector<TPoint3D> N = Normals(Def);
    for (int I : {0, 1, 3, 5}) ExpectNear(N[static_cast<size_t>(I)], {0, -0.70710678f, -0.70710678f});
    // With epsilon zero only the identical pair 1 and 5 still merges, so vertex 0 keeps the flat
    // -z normal of its own face.
    Def.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmDefault, 0.0f, false);  // exact positions only
    ExpectNear(Normals(Def)[0], {0, 0, -1});
    ExpectNear(Normals(Def)[1], {0, -0.70710678f, -0.70710678f});
}

TEST(MeshDefNormalTest, DefaultMethodAgreesWithBruteForceOnRandomMeshes) {
    // Clusters of near copies straddling cell borders; a fine epsilon makes the cells too many to pack in one key.
    struct Case {
        float Epsilon;
        float Spread;  // of the copies around a cluster point
    };
    for (const Case& C : {Case{0.05f, 0.04f}, Case{0.3f, 0.5f}, Case{1E-6f, 2E-6f}}) {
        // A fixed seed makes each case reproducible; 60 clusters of 4 copies give 240 positions.
        std::mt19937 Random(11);
        std::uniform_real_distribution<float> Coordinate(-3, 3), Offset(-C.Spread, C.Spread);
        std::vector<TPoint3D> Positions;
        for (int Cluster = 0; Cluster < 60; ++Cluster) {
            const TPoint3D Centre{Coordinate(Random), Coordinate(Random), Coordinate(Random)};
            for (int Copy = 0; Copy < 4; ++Copy)
                Positions.push_back(Centre + TPoint3D{Offset(Random), Offset(Random), Offset(Random)});
        }
        std::uniform_int_distribution<uint32_t> Pick(0, static_cast<uint32_t>(Positions.size() - 1));
        // 900 random indices make 300 triangles, some degenerate or repeating a vertex.
        std::vector<uint32_t> Indices(900);
        for (uint32_t& I : Indices) I = Pick(Random);
        TMeshDef Def;
        Fill(Def, Positions, Indices);
        Def.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmDefault, C.Epsilon, false);
        const std::vector<TPoint3D> Got = Normals(Def);
        const std::vector<TPoint3D>& Faces = Def.GetFaceNormals();
        for (size_t V = 0; V < Positions.size(); ++V) {
            TPoint3D Sum;
            // Index slot K belongs to triangle K / 3, and a distance equal to epsilon still
            // counts. A triangle with two corners near V adds its normal twice, and the default
            // method must match that.
            for (size_t K = 0; K < Indices.size(); ++K)
                if (Positions[Indices[K]].Distance(Positions[V]) <= C.Epsilon) Sum += Faces[K / 3];
            ExpectNear(Got[V], Sum.Normalize(), 1E-4f);
        }
    }
}

TEST(MeshDefNormalTest, TangentsOfAPlaneQuad) {
    TMeshDef Def;
    Fill(Def, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
    const TPointF UV[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int I = 0; I < 4; ++I) Def.GetVertexSource()->SetTexCoord0(I, UV[I]);
    // The texture coordinates follow x and y exactly, so every vertex gets tangent +x and binormal
    // +y.
    Def.CalcTangentBinormals(false);
    for (int I = 0; I < 4; ++I) {
        EXPECT_EQ(Def.GetVertexSource()->GetTangents(I), (TPoint3D{1, 0, 0})) << I;
        EXPECT_EQ(Def.GetVertexSource()->GetBiNormals(I), (TPoint3D{0, 1, 0})) << I;
    }
    // Degenerate coordinates give zero tangents, not infinities.
    for (int I = 0; I < 4; ++I) Def.GetVertexSource()->SetTexCoord0(I, {0.5f, 0.5f});
    // All four corners share one coordinate, so the determinant is zero and the result must come
    // out as zero.
    Def.CalcTangentBinormals(false);
    EXPECT_EQ(Def.GetVertexSource()->GetTangents(0), TPoint3D::Zero);
}

TEST(MeshDefNormalTest, TangentsComeFromTheLastTriangleOfEachVertex) {
    // Two triangles share vertices 0 and 2 with other coordinate directions; vertex 4 is in no triangle and the
    // third triangle names a vertex past the buffer. Both index widths read alike.
    const std::vector<uint32_t> Indices = {0, 1, 2, 0, 2, 3, 0, 9, 1};
    const TPointF UV[] = {{0, 0}, {1, 0}, {1, 1}, {1, 2}, {5, 5}};
    for (TIndexFormat Format : {TIndexFormat::UInt32, TIndexFormat::UInt16}) {
        TMeshDef Def;
        Fill(Def, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {7, 7, 7}}, Indices);
        // Replaces Fill's 32-bit index buffer with one of the case's width. The largest index, 9,
        // fits both widths.
        TIndexBuffer Narrow(static_cast<int>(Indices.size()), Format);
        for (size_t I = 0; I < Indices.size(); ++I) Narrow.SetIndices(static_cast<int>(I), Indices[I]);
        Def.SetIndices(&Narrow);
        TVertexBuffer& V = *Def.GetVertexSource();
        for (int I = 0; I < 5; ++I) V.SetTexCoord0(I, UV[I]);
        // Vertex 4 is in no triangle, so this preset tangent must survive untouched and its
        // binormal stays zero.
        V.SetTangents(4, {3, 3, 3});
        Def.CalcTangentBinormals(false);

        // Second triangle (0, 2, 3): E1 = (1, 1, 0), E2 = (0, 1, 0), D1 = (1, 1), D2 = (1, 2), det 1.
        for (int I : {0, 2, 3}) {
            // T = E1 * D2.y - E2 * D1.y = (2, 2, 0) - (0, 1, 0) = (2, 1, 0), and B = E2 * D1.x -
            // E1 * D2.x = (-1, 0, 0). Neither is normalised. The third triangle holds index 9 and
            // is skipped, so it does not overwrite vertices 0 and 1.
            EXPECT_EQ(V.GetTangents(I), (TPoint3D{2, 1, 0})) << I;
            EXPECT_EQ(V.GetBiNormals(I), (TPoint3D{-1, 0, 0})) << I;
        }
        EXPECT_EQ(V.GetTangents(1), (TPoint3D{1, 0, 0}));  // only in the first triangle
        // First triangle (0, 1, 2): E1 = (1, 0, 0), E2 = (1, 1, 0), D1 = (1, 0), D2 = (1, 1), det
        // 1, giving T = (1, 0, 0) and B = (0, 1, 0).
        EXPECT_EQ(V.GetBiNormals(1), (TPoint3D{0, 1, 0}));
        EXPECT_EQ(V.GetTangents(4), (TPoint3D{3, 3, 3}));
        EXPECT_EQ(V.GetBiNormals(4), TPoint3D::Zero);
    }
}

// ---- Polygons ----

TEST(MeshDefPolygonTest, CountsAndMessages) {
    TMeshDef Def;
    const TPoint3D Quad[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    Def.AddPolygon(Quad);
    // The quad becomes a fan of two triangles with unshared corners: 6 vertices and 6 indices.
    EXPECT_EQ(Def.GetVertexSource()->GetLength(), 6);
    EXPECT_EQ(Def.GetIndexSource()->GetLength(), 6);
    const TPoint3D Pentagon[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}};
    const TPointF UV[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.5f}};
    Def.AddPolygon(Pentagon, UV);
    // The pentagon's three fan triangles add 9 more vertices, numbered 6..14.
    EXPECT_EQ(Def.GetVertexSource()->GetLength(), 15);
    EXPECT_EQ(Def.GetIndexSource()->GetIndices(14), 14u);
    EXPECT_EQ(Def.GetVertexSource()->GetTexCoord0(13), (TPointF{0, 1}));  // p3 in the fan (p0, p3, p4)
    // Without coordinates, the spherical mapping fills them.
    EXPECT_NE(Def.GetVertexSource()->GetTexCoord0(1), (TPointF{0, 0}));

    struct Case {
        size_t Points, TexCoords, Normals;
        const char* Message;
    };
    const Case Cases[] = {
        {2, 0, 0, "invalid polygon length - at least 3 vertices needed"},
        {4, 3, 0,
         "invalid polygon texture coordinates length - number of texture coordinates not equal to number of "
         "vertices"},
        {4, 0, 5, "invalid polygon normals length - number of normals not equal to number of vertices"},
    };
    // Zero-filled sources, cut to each case's lengths. An empty span of coordinates or normals is
    // accepted and means none are given.
    const std::vector<TPoint3D> Points(5), Directions(5);
    const std::vector<TPointF> Coordinates(5);
    for (const Case& C : Cases) {
        try {
            Def.AddPolygon(std::span(Points).first(C.Points), std::span(Coordinates).first(C.TexCoords),
                           std::span(Directions).first(C.Normals));
            ADD_FAILURE() << C.Message;
        } catch (const EArgumentException& E) {
            EXPECT_STREQ(E.what(), C.Message);
        }
    }
    // None of the rejected calls appended anything.
    EXPECT_EQ(Def.GetVertexSource()->GetLength(), 15);
}

TEST(MeshDefPolygonTest, SixteenBitIndicesRefuseWhatTheyCannotHold) {
    TMeshDef Def;
    Def.CreateIndexSource(TIndexFormat::UInt16);
    Def.CreateVertexSource({VF::Vertex});
    // 21,847 points make 21,845 fan triangles, and 21,845 * 3 = 65,535 vertices indexed 0..65,534.
    const std::vector<TPoint3D> Big(21847);  // 65,535 new vertices: the last index is 65,534
    Def.AddPolygon(Big);
    EXPECT_EQ(Def.GetIndexSource()->GetIndices(65534), 65534u);
    const std::vector<TPoint3D> Triangle(3);  // would need index 65,537
    EXPECT_THROW(Def.AddPolygon(Triangle), EArgumentOutOfRangeException);
    // The refused triangle leaves the vertex count where it was.
    EXPECT_EQ(Def.GetVertexSource()->GetLength(), 65535);
}

// ---- Data from files ----

TEST(MeshDefIndexTest, IndicesPastTheVerticesAreNeverFollowed) {
    TMeshDef Def;
    Fill(Def, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 99, 1});
    // Only the first triangle counts, because index 99 is past the 3 vertices.
    EXPECT_EQ(Def.ValidTriangleCount(), 1);
    Def.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, false);
    // The broken triangle adds nothing, so vertex 0 keeps the one real face normal.
    EXPECT_EQ(Normals(Def)[0], (TPoint3D{0, 0, -1}));
    Def.CalcTangentBinormals(false);

    TPoint3D Hit, Normal;
    EXPECT_TRUE(
        Def.RayCastIntersect({0.2f, 0.2f, -5}, {0, 0, 1}, TMatrix3D::Identity, TMatrix3D::Identity, Hit, Normal));
    // The ray is cast both before and after building the hierarchy, so both search paths must skip
    // the broken triangle.
    Def.AcquireBVH();
    EXPECT_TRUE(
        Def.RayCastIntersect({0.2f, 0.2f, -5}, {0, 0, 1}, TMatrix3D::Identity, TMatrix3D::Identity, Hit, Normal));
    ExpectNear(Hit, {0.2f, 0.2f, 0});
    ExpectNear(Normal, {0, 0, -1});

    // Upload checks the indices first, so the out-of-range index throws and the definition stays
    // non-static with no buffer object.
    EXPECT_THROW(Def.SetIsStatic(true), EArgumentOutOfRangeException);
    EXPECT_FALSE(Def.GetIsStatic());
    EXPECT_EQ(Def.GetBufferObject(), nullptr);
}

// ---- Ray casts ----

TEST(MeshDefRayTest, HierarchyAgreesWithBruteForceOnRandomMeshes) {
    for (unsigned Seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 Random(Seed);
        std::uniform_real_distribution<float> Coordinate(-10, 10);
        auto Point = [&] { return TPoint3D{Coordinate(Random), Coordinate(Random), Coordinate(Random)}; };
        std::vector<TPoint3D> Positions;
        std::vector<uint32_t> Indices;
        // 300 separate small triangles; each corner lies within ±2 per axis of a random centre in
        // the ±10 cube.
        for (int T = 0; T < 300; ++T) {
            const TPoint3D Centre = Point();
            for (int C = 0; C < 3; ++C) {
                Indices.push_back(static_cast<uint32_t>(Positions.size()));
                Positions.push_back(Centre + Point() * 0.2f);
            }
        }
        TMeshDef Brute, Tree;
        Fill(Brute, Positions, Indices);
        Fill(Tree, Positions, Indices);
        Tree.AcquireBVH();
        ASSERT_NE(Tree.GetBVH(), nullptr);
        // Both meshes get the same scale-and-translate and an absolute rotation, so the two paths
        // must transform rays alike.
        const TMatrix3D Mesh = TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({1, 2, 3});
        const TMatrix3D Absolute = TMatrix3D::CreateRotationY(0.3f);
        int Hits = 0;
        for (int R = 0; R < 200; ++R) {
            // Rays start anywhere in a ±30 cube and aim at a point in the ±10 cube.
            const TPoint3D From = Point() * 3.0f, Towards = Point();
            const TPoint3D Dir = (Towards - From).Normalize();
            TPoint3D BruteHit, BruteNormal, TreeHit, TreeNormal;
            const bool A = Brute.RayCastIntersect(From, Dir, Mesh, Absolute, BruteHit, BruteNormal);
            const bool B = Tree.RayCastIntersect(From, Dir, Mesh, Absolute, TreeHit, TreeNormal);
            ASSERT_EQ(A, B) << "seed " << Seed << " ray " << R;
            if (!A) continue;
            ++Hits;
            ExpectNear(BruteHit, TreeHit, 1e-3f);
            ExpectNear(BruteNormal, TreeNormal, 1e-4f);
        }
        // Guards against a run where almost every ray misses, which would make the agreement check
        // empty.
        EXPECT_GT(Hits, 10) << Seed;
    }
}

TEST(MeshDefRayTest, EmptyDefinitionMisses) {
    TMeshDef Def;
    TPoint3D Hit{1, 1, 1}, Normal{1, 1, 1};
    EXPECT_FALSE(Def.RayCastIntersect({}, {0, 0, 1}, TMatrix3D::Identity, TMatrix3D::Identity, Hit, Normal));
    // A miss resets the output hit point to zero rather than leaving the caller's value.
    EXPECT_EQ(Hit, TPoint3D::Zero);
}

// ---- Static GPU buffer ----

// Records the bytes pushed, without a GPU.
struct PushLog {
    // Target and bytes of each Push, in call order.
    std::vector<std::pair<TBufferBindingTarget, std::vector<uint8_t>>> Pushes;
    // Number of recording buffers alive; it returns to 0 once a definition drops its buffers.
    int Alive = 0;
};
// Shared by every recording buffer and reset in each SetUp.
PushLog GLog;

class RecordingBuffer : public TBufferObject {
public:
    RecordingBuffer(TBufferUsage AUsage, TBufferBindingTarget ATarget) : TBufferObject(AUsage, ATarget, nullptr) {
        ++GLog.Alive;
    }
    ~RecordingBuffer() override { --GLog.Alive; }
    // Reports the size of the last push; Clear sets it back to zero.
    int64_t Bind() override { return FSize; }
    void Unbind() override {}
    void Push(const void* AData, size_t ASize) override {
        const auto* Bytes = static_cast<const uint8_t*>(AData);
        GLog.Pushes.push_back({FTarget, std::vector<uint8_t>(Bytes, Bytes + ASize)});
        FSize = static_cast<int64_t>(ASize);
    }
    void* SynchronizedMap(TBufferAccessMode) override { return nullptr; }
    void SynchronizedUnmap() override {}
    void Clear() override { FSize = 0; }
    void LinkWithBindingPoint(uint32_t, bool) override {}
    void LinkWithShaderProgram(uint32_t, const char*, const void*, size_t, bool) override {}
};

// Factory installed through TBufferObject::SetClass, so the definitions create recording buffers
// instead of GPU ones.
class RecordingBufferClass : public TBufferObjectClass {
public:
    std::unique_ptr<TBufferObject> Create(TBufferUsage AUsage, TBufferBindingTarget ATarget, TObject*) const override {
        return std::make_unique<RecordingBuffer>(AUsage, ATarget);
    }
};

class StaticBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Uploads check for the UI thread, so the thread that runs the tests must be it.
        Application().Initialize();  // this thread is the UI thread
        GLog = {};
        FPrevious = TBufferObject::SetClass(&FClass);
    }
    void TearDown() override {
        // Runs queued uploads while the recording class is still installed, then restores the
        // previous class.
        Application().ProcessMessages();
        TBufferObject::SetClass(FPrevious);
    }
    // Heap-allocated so a case can free the definition while an upload for it is still queued.
    static std::unique_ptr<TMeshDef> Triangle() {
        auto Def = std::make_unique<TMeshDef>();
        Fill(*Def, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
        return Def;
    }

    RecordingBufferClass FClass;
    const TBufferObjectClass* FPrevious = nullptr;
};

TEST_F(StaticBufferTest, UploadOnTheUIThreadPushesBothBuffersUnchanged) {
    auto Def = Triangle();
    Def->SetIsStatic(true);
    ASSERT_TRUE(Def->GetIsStatic());
    TMeshBufferObject* Object = Def->GetBufferObject();
    ASSERT_NE(Object, nullptr);
    EXPECT_EQ(Object->GetStaticBuffer(), Object);
    // Exactly two pushes: vertices first, then indices.
    ASSERT_EQ(GLog.Pushes.size(), 2u);
    const TVertexBuffer& V = *Def->GetVertexSource();
    EXPECT_EQ(GLog.Pushes[0].first, TBufferBindingTarget::_Array);
    EXPECT_EQ(GLog.Pushes[0].second, std::vector<uint8_t>(V.GetBuffer(), V.GetBuffer() + V.GetSize()));
    EXPECT_EQ(GLog.Pushes[1].first, TBufferBindingTarget::ElementArray);
    // Fill made 32-bit indices, so 0, 1, 2 arrive as three 4-byte little-endian values.
    EXPECT_EQ(GLog.Pushes[1].second, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));

    // A refresh pushes both buffers again, giving four pushes in all.
    Def->RefreshMeshBuffer(false);
    EXPECT_EQ(GLog.Pushes.size(), 4u);
    Def->SetIsStatic(false);
    EXPECT_EQ(Def->GetBufferObject(), nullptr);
    EXPECT_EQ(GLog.Alive, 0);

    TMeshDef Empty;
    // A definition with no vertices refuses to become static, and no buffer is made.
    Empty.SetIsStatic(true);
    EXPECT_FALSE(Empty.GetIsStatic());
    EXPECT_EQ(Empty.GetBufferObject(), nullptr);
}

TEST_F(StaticBufferTest, ChildMeshesFollowAndLinkedMeshesShare) {
    auto Def = Triangle();
    TMeshDef* Child = Def->AddNewChild<TMeshDef>();
    Fill(*Child, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {2, 1, 0});
    // Static spreads to the child mesh, which gets its own buffer object.
    Def->SetIsStatic(true);
    EXPECT_TRUE(Child->GetIsStatic());
    ASSERT_NE(Child->GetBufferObject(), nullptr);

    TMeshDef Borrower;
    // The borrower shares the owner's buffer object and sources instead of holding its own.
    Borrower.LinkMeshBuffer(Def->GetBufferObject(), Def->GetVertexSource(), Def->GetIndexSource());
    EXPECT_TRUE(Borrower.GetBuffersLinked());
    EXPECT_EQ(Borrower.GetVertexSource(), Def->GetVertexSource());
    EXPECT_TRUE(Borrower.GetBufferObject()->ComponentAvailable(TMeshBufferComponent::All));
    Borrower.UnlinkMeshBuffer();
    // Unlinking gives the borrower its own source again and leaves the owner's buffers complete.
    EXPECT_NE(Borrower.GetVertexSource(), Def->GetVertexSource());
    EXPECT_TRUE(Def->GetBufferObject()->ComponentAvailable(TMeshBufferComponent::All));
}

TEST_F(StaticBufferTest, QueuedUploadRunsOnTheUIThreadOnlyWhileTheDefinitionLives) {
    auto Def = Triangle();
    // Called off the UI thread, the flag is set at once but the upload is queued.
    std::thread([&] { Def->SetIsStatic(true); }).join();
    EXPECT_TRUE(Def->GetIsStatic());
    EXPECT_EQ(Def->GetBufferObject(), nullptr);  // queued, not yet run
    Application().ProcessMessages();
    EXPECT_NE(Def->GetBufferObject(), nullptr);
    EXPECT_EQ(GLog.Pushes.size(), 2u);

    auto Gone = Triangle();
    // The queued upload for this definition must be dropped when the definition is freed before
    // the queue runs.
    std::thread([&] { Gone->SetIsStatic(true); }).join();
    Gone.reset();
    Application().ProcessMessages();
    EXPECT_EQ(GLog.Pushes.size(), 2u);  // nothing ran for the freed definition
}

TEST_F(StaticBufferTest, IndexCheckNamesTheFirstIndexPastTheVertices) {
    struct Case {
        std::vector<uint32_t> Indices;
        const char* Error;  // null: accepted
    };
    const Case Cases[] = {
        {{0, 1, 2, 2, 1, 0}, nullptr},
        {{0, 1, 2, 7, 3, 9}, "mesh index 7 at position 3 exceeds the vertex count 3"},
        {{0, 1, 2, 0, 1, 65535}, "mesh index 65535 at position 5 exceeds the vertex count 3"},
    };
    for (const Case& C : Cases)
        for (TIndexFormat Format : {TIndexFormat::UInt32, TIndexFormat::UInt16}) {
            TMeshDef Def;
            // Starts with empty indices, then installs each case's list in each index width.
            Fill(Def, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
            TIndexBuffer Indices(static_cast<int>(C.Indices.size()), Format);
            for (size_t I = 0; I < C.Indices.size(); ++I) Indices.SetIndices(static_cast<int>(I), C.Indices[I]);
            Def.SetIndices(&Indices);
            if (C.Error == nullptr) {
                EXPECT_NO_THROW(Def.SetIsStatic(true));
                continue;
            }
            try {
                Def.SetIsStatic(true);
                ADD_FAILURE() << C.Error;
            } catch (const EArgumentOutOfRangeException& E) {
                EXPECT_STREQ(E.what(), C.Error);
            }
        }
}

}  // namespace
