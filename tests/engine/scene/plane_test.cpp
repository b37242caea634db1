/*
 * Tests for the plane object: its default and subdivided grid, how the subdivision setters clamp
 * and rebuild, how a loaded definition yields to the plane's own grid, static toggling under Fit
 * placement, instanced drawing, wrapped render errors and depth states for translucent controls.
 * The SceneGLTest fixture renders into a 16×16 target, and each drawing test runs BeginAndClear,
 * then RenderInternal, then EndSceneRendering.
 */
#include "engine/scene/plane.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "scene_gl.h"

namespace {

// A material whose apply step fails.
class TFailingMaterial : public TMaterial {
protected:
    // Throwing here lets the render-error test check that the exception is wrapped and that
    // shading, cache and instance state are restored.
    void DoApply(TContext3D&) override { throw Exception("boom"); }
};

class TFailingMaterialSource : public TMaterialSource {
public:
    using TMaterialSource::TMaterialSource;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TFailingMaterial>(); }
};

// Copies ACount consecutive indices starting at AFirst; for example (def, 3, 3) yields the second
// triangle.
std::vector<uint32_t> IndicesOf(const TMeshDef& ADef, int AFirst, int ACount) {
    std::vector<uint32_t> result;
    for (int i = AFirst; i < AFirst + ACount; ++i) result.push_back(ADef.GetIndexSource()->GetIndices(i));
    return result;
}

}  // namespace

using PlaneTest = SceneGLTest;

TEST_F(PlaneTest, DefaultGridIsTwoFacedUnitSquare) {
    TQuillonPlane plane(nullptr);
    const TMeshDef& def = *plane.GetMeshDef();
    const TVertexBuffer& v = *def.GetVertexSource();
    // There are 4 corners per face and two faces, so 8 vertices; 2 triangles per face times 3
    // indices gives 12 indices.
    ASSERT_EQ(v.GetLength(), 8);
    ASSERT_EQ(def.GetIndexSource()->GetLength(), 12);
    const TPoint3D positions[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}};
    const TPointF uvs[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // Vertices 4..7 reuse the corners of 0..3 via i % 4; only the normal differs, -z for the front
    // and +z for the back.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(v.GetVertices(i), positions[i % 4]) << i;
        EXPECT_EQ(v.GetTexCoord0(i), uvs[i % 4]) << i;
        EXPECT_EQ(v.GetNormals(i), (TPoint3D{0, 0, i < 4 ? -1.0f : 1.0f})) << i;
        EXPECT_EQ(v.GetTangents(i), (TPoint3D{1, 0, 0})) << i;
        EXPECT_EQ(v.GetBiNormals(i), (TPoint3D{0, 1, 0})) << i;
    }
    // The back triangles (4,6,5 and 6,7,5) reverse the front winding, so their face normals point
    // to +z.
    EXPECT_EQ(IndicesOf(def, 0, 12), (std::vector<uint32_t>{0, 1, 2, 2, 1, 3, 4, 6, 5, 6, 7, 5}));
    // Every triangle's face normal agrees with its stored normals.
    for (int t = 0; t < 4; ++t) {
        // Triangle t occupies indices 3t to 3t+2.
        const auto idx = IndicesOf(def, t * 3, 3);
        EXPECT_EQ(
            TriangleFaceNormal(v.GetVertices(int(idx[0])), v.GetVertices(int(idx[1])), v.GetVertices(int(idx[2]))),
            v.GetNormals(int(idx[0])));
    }

    // The geometry lives in the definition (static, on the GPU); the mesh data keeps only its box.
    EXPECT_TRUE(plane.GetIsStatic());
    EXPECT_NE(def.GetBufferObject(), nullptr);
    EXPECT_TRUE(plane.GetCoordinates().empty());
    EXPECT_EQ(plane.GetBoundingBox(), (TBoundingBox{-0.5f, -0.5f, 0, 0.5f, 0.5f, 0}));
}

TEST_F(PlaneTest, SubdividedGrid) {
    TQuillonPlane plane(nullptr);
    plane.SetSubdivisionsWidth(2);
    plane.SetSubdivisionsHeight(3);
    const TMeshDef& def = *plane.GetMeshDef();
    // Width 2 and height 3 give (2+1)·(3+1)=12 vertices per face, 24 in all; 2·3 cells times 6
    // indices times 2 faces gives 72.
    EXPECT_EQ(def.GetVertexSource()->GetLength(), 24);
    EXPECT_EQ(def.GetIndexSource()->GetLength(), 72);
    // Indices 30..35 are front cell 5, at row 2 and column 1; with 3 vertices per row, that cell
    // uses vertices 7, 8, 10 and 11.
    EXPECT_EQ(IndicesOf(def, 30, 6), (std::vector<uint32_t>{7, 8, 10, 10, 8, 11}));
    // Indices 66..71 are the last back cell, the same cell offset by 12 vertices (19, 20, 22, 23)
    // with its winding reversed.
    EXPECT_EQ(IndicesOf(def, 66, 6), (std::vector<uint32_t>{19, 22, 20, 22, 23, 20}));
    // Vertex 7 is column 1 and row 2, so x = 1/2 − 0.5 = 0 and y = 2/3 − 0.5.
    EXPECT_EQ(def.GetVertexSource()->GetVertices(7), (TPoint3D{0, 1.0f / 3 * 2 - 0.5f, 0}));

    // Values of 0 and below become 1; the current value again leaves the grid (and its GPU buffer) alone.
    TMeshBufferObject* buffer = def.GetBufferObject();
    plane.SetSubdivisionsHeight(3);
    EXPECT_EQ(plane.GetMeshDef()->GetBufferObject(), buffer);
    plane.SetSubdivisionsWidth(0);
    plane.SetSubdivisionsHeight(-5);
    EXPECT_EQ(plane.GetSubdivisionsWidth(), 1);
    EXPECT_EQ(plane.GetSubdivisionsHeight(), 1);
    // Both setters clamp to 1, which gives back the default 8-vertex grid.
    EXPECT_EQ(plane.GetMeshDef()->GetVertexSource()->GetLength(), 8);
}

TEST_F(PlaneTest, LoadedDefinitionReplacesTheOwnGridUntilTheSubdivisionsChange) {
    TQuillonPlane plane(nullptr);
    TQuillonPlane donor(nullptr);
    donor.SetSubdivisionsWidth(4);
    // The donor's width 4 and height 1 grid has 5·2·2 = 20 vertices, as checked below.
    auto* loaded = new TMeshDef();
    donor.GetMeshDef()->ApplyToMeshDef(*loaded, 0);
    auto* keeper = new TQuillonMesh(nullptr);  // a second user keeps the loaded definition alive
    keeper->LoadFromDefinition(loaded);

    plane.LoadFromDefinition(loaded);
    EXPECT_EQ(plane.GetDef(), loaded);
    plane.SetSubdivisionsHeight(2);
    // The plane went back to a grid of its own; the loaded definition is untouched.
    EXPECT_NE(plane.GetDef(), loaded);
    // Height 2 with width 1 gives 2·3·2 = 12 vertices.
    EXPECT_EQ(plane.GetMeshDef()->GetVertexSource()->GetLength(), 12);
    EXPECT_EQ(loaded->GetVertexSource()->GetLength(), 20);
    // Once the plane lets go, the count falls back to 1, the keeper's use.
    EXPECT_EQ(loaded->GetCopyCount(), 1);
    delete keeper;
}

// Fit scales the unit square uniformly by 4, the smaller of width and height, so the corner (0.5,
// 0.5) lands at (2, 2).
TEST_F(PlaneTest, TogglingStaticKeepsTheFitPlacement) {
    TQuillonPlane plane(nullptr);
    plane.SetWidth(10);
    plane.SetHeight(4);
    plane.SetDepth(10);
    plane.SetWrapMode(TMeshWrapMode::Fit);
    const TMatrix3D placed = plane.GetMeshMatrix();
    plane.SetIsStatic(false);
    // When not static, the mesh data holds the 8 coordinates itself.
    EXPECT_EQ(plane.GetCoordinates().size(), 8u);
    EXPECT_EQ(plane.GetMeshMatrix(), placed);
    plane.SetIsStatic(true);
    EXPECT_TRUE(plane.GetCoordinates().empty());
    EXPECT_EQ(plane.GetMeshMatrix(), placed);
    EXPECT_EQ(TPoint3D(0.5f, 0.5f, 0) * placed, (TPoint3D{2, 2, 0}));
}

TEST_F(PlaneTest, DrawnWithItsInstancesInOneDraw) {
    TFlatMaterialSource material(nullptr);
    TQuillonPlane plane(nullptr);
    plane.SetMaterialSource(&material);
    // The plane covers the middle half of the picture; one instance, a quarter of the plane's size, a corner.
    plane.AddInstance(TMatrix3D::CreateScaling({0.25f, 0.25f, 1}) * TMatrix3D::CreateTranslation({-0.75f, 0.75f, 0}));
    BeginAndClear();
    TQuillonContext::ResetDrawCallDiagnostics();
    plane.RenderInternal(*Context);
    // The plane's own placement and its added instance go out together in a single call.
    EXPECT_EQ(TQuillonContext::DrawCalls, 1);
    EXPECT_EQ(TQuillonContext::DrawInstances, 2);
    const std::vector<TAlphaColor> picture = Picture();
    Context->EndSceneRendering();
    EXPECT_EQ(std::count(picture.begin(), picture.end(), kGreen), 8 * 8 + 2 * 2);
    EXPECT_EQ(At(picture, 8, 8), kGreen);
    EXPECT_EQ(At(picture, 0, 8), kClear);
}

TEST_F(PlaneTest, RenderErrorsAreWrappedAndLeaveNoStateBehind) {
    TFailingMaterialSource material(nullptr);
    TQuillonPlane plane(nullptr);
    plane.SetName("Floor");
    plane.SetMaterialSource(&material);
    // Flat shading is turned on so that the test can see GL_SHADE_MODEL returned to smooth after
    // the failure.
    plane.SetFlatShading(true);
    BeginAndClear();
    std::string message;
    try {
        plane.RenderInternal(*Context);
    } catch (const std::exception& e) {
        message = e.what();
    }
    Context->EndSceneRendering();
    EXPECT_EQ(message, "TQuillonMesh.Render(): failed to render object \"Floor\" : boom");
    GLint shading = 0;
    glGetIntegerv(GL_SHADE_MODEL, &shading);
    EXPECT_EQ(shading, GL_SMOOTH);
    EXPECT_EQ(Context->GetCurrentCache(), nullptr);
    EXPECT_EQ(Context->GetInstanceCount(), 0);
}

TEST_F(PlaneTest, TranslucentControlsTestDepthWithoutWritingIt) {
    TQuillonTransform translucent(nullptr), opaque(nullptr);
    translucent.SetOpaque(false);
    BeginAndClear();
    // The opaque control leaves z-writing on, while the translucent one switches to testing depth
    // without writing it and to drawing both faces.
    Context->SetContextStates({TContextState::csZWriteOn, TContextState::csFrontFace});
    opaque.RenderInternal(*Context);
    EXPECT_TRUE(Context->GetCurrentStates().Contains(TContextState::csZWriteOn));
    translucent.RenderInternal(*Context);
    // The states are read before EndSceneRendering can change them.
    const TContextStates states = Context->GetCurrentStates();
    Context->EndSceneRendering();
    EXPECT_TRUE(states.Contains(TContextState::csZTestOn));
    EXPECT_TRUE(states.Contains(TContextState::csZWriteOff));
    EXPECT_TRUE(states.Contains(TContextState::csAllFace));
}
