/*
 * Checks the mesh a cube builds for itself. With subdivisions, every face is a grid of separate
 * quads lying on its plane, facing out, wound to match its normal and spanning the full texture
 * range. Subdivision counts below one are stored as one, and very large ones are capped.
 */
#include "engine/scene/cube.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "scene_gl.h"

namespace {

// Min starts at 1 and Max at 0, so the first coordinate in 0..1 replaces both.
struct TFaceTally {
    int Vertices = 0, Indices = 0;
    float MinU = 1, MaxU = 0, MinV = 1, MaxV = 0;
};

// The face a vertex belongs to, by its normal, as "+X" ... "-Z".
std::string FaceOf(const TPoint3D& ANormal) {
    // Cube normals are axis-aligned with one non-zero component, so the first non-zero component
    // decides the face.
    if (ANormal.X != 0) return ANormal.X > 0 ? "+X" : "-X";
    if (ANormal.Y != 0) return ANormal.Y > 0 ? "+Y" : "-Y";
    return ANormal.Z > 0 ? "+Z" : "-Z";
}

}  // namespace

using CubeTest = SceneGLTest;

TEST_F(CubeTest, SubdividedFacesAreOutwardGridsWithFullTextureRange) {
    TQuillonCube cube(nullptr);
    cube.SetSubdivisionsWidth(2);
    cube.SetSubdivisionsHeight(3);
    cube.SetSubdivisionsDepth(4);
    const TMeshDef& def = *cube.GetMeshDef();
    const TVertexBuffer& v = *def.GetVertexSource();
    const TIndexBuffer& ix = *def.GetIndexSource();
    // Quads per face: width x depth normal to Y, depth x height normal to X, width x height normal to Z.
    const std::map<std::string, int> quads = {{"+X", 12}, {"-X", 12}, {"+Y", 8}, {"-Y", 8}, {"+Z", 6}, {"-Z", 6}};
    // The faces hold 2 x (12 + 8 + 6) = 52 quads, each with its own 4 vertices and 6 indices,
    // giving 208 and 312.
    ASSERT_EQ(v.GetLength(), 4 * 52);
    ASSERT_EQ(ix.GetLength(), 6 * 52);

    std::map<std::string, TFaceTally> tally;
    for (int i = 0; i < v.GetLength(); ++i) {
        const TPoint3D p = v.GetVertices(i), n = v.GetNormals(i);
        TFaceTally& t = tally[FaceOf(n)];
        ++t.Vertices;
        // On its face's plane, within the box.
        EXPECT_FLOAT_EQ(p.X * n.X + p.Y * n.Y + p.Z * n.Z, 0.5f) << i;
        for (float c : {p.X, p.Y, p.Z}) EXPECT_LE(std::fabs(c), 0.5f) << i;
        const TPointF uv = v.GetTexCoord0(i);
        t.MinU = std::min(t.MinU, uv.X), t.MaxU = std::max(t.MaxU, uv.X);
        t.MinV = std::min(t.MinV, uv.Y), t.MaxV = std::max(t.MaxV, uv.Y);
    }
    for (int k = 0; k < ix.GetLength(); k += 3) {
        // All three corners of a triangle share one normal, so no triangle spans two faces.
        const int a = int(ix.GetIndices(k)), b = int(ix.GetIndices(k + 1)), c = int(ix.GetIndices(k + 2));
        const TPoint3D n = v.GetNormals(a);
        EXPECT_EQ(v.GetNormals(b), n);
        EXPECT_EQ(v.GetNormals(c), n);
        tally[FaceOf(n)].Indices += 3;
        // Wound like every other front face of the engine (the plane's and the boxes' alike).
        EXPECT_EQ(TriangleFaceNormal(v.GetVertices(a), v.GetVertices(b), v.GetVertices(c)), n) << "triangle " << k / 3;
    }
    for (const auto& [face, count] : quads) {
        const TFaceTally& t = tally[face];
        EXPECT_EQ(t.Vertices, 4 * count) << face;
        EXPECT_EQ(t.Indices, 6 * count) << face;
        EXPECT_EQ(t.MinU, 0) << face;
        EXPECT_EQ(t.MaxU, 1) << face;
        EXPECT_EQ(t.MinV, 0) << face;
        EXPECT_EQ(t.MaxV, 1) << face;
    }
    EXPECT_EQ(cube.GetBoundingBox(), (TBoundingBox{-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f}));
}

// The default cube has one quad per face, 6 x 4 = 24 vertices. Width 3 gives 3 quads on each Y and
// Z face and 1 on each X face, so 4 x 14 = 56.
TEST_F(CubeTest, SubdivisionsOfZeroOrLessStoreOne) {
    TQuillonCube cube(nullptr);
    EXPECT_EQ(cube.GetMeshDef()->GetVertexSource()->GetLength(), 24);
    cube.SetSubdivisionsWidth(3);
    EXPECT_EQ(cube.GetMeshDef()->GetVertexSource()->GetLength(), 4 * (2 * 3 + 2 * 3 + 2 * 1));
    for (int value : {0, -5}) {
        // Setting 3 first makes the drop back to one visible in the vertex count.
        cube.SetSubdivisionsWidth(3);
        cube.SetSubdivisionsWidth(value);
        EXPECT_EQ(cube.GetSubdivisionsWidth(), 1) << value;
        EXPECT_EQ(cube.GetMeshDef()->GetVertexSource()->GetLength(), 24) << value;
    }
    cube.SetSubdivisionsDepth(1 << 30);
    EXPECT_EQ(cube.GetSubdivisionsDepth(), TQuillonCube::kMaxSubdivisions);
}
