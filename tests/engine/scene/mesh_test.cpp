#include "engine/scene/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "engine/context/context_rendering.h"
#include "engine/material/material_default.h"
#include "engine/scene/camera.h"
#include "framework/thread.h"
#include "lib/formats/model_def.h"
#include "lib/formats/vertex_format.h"
#include "scene_gl.h"
#include "support/error_text.h"
#include "support/material_link_targets.h"

namespace {

void ExpectNear(const TPoint3D& AActual, const TPoint3D& AExpected, const char* AWhat = "") {
    EXPECT_NEAR(AActual.X, AExpected.X, 1E-4) << AWhat;
    EXPECT_NEAR(AActual.Y, AExpected.Y, 1E-4) << AWhat;
    EXPECT_NEAR(AActual.Z, AExpected.Z, 1E-4) << AWhat;
}

// A definition holding the given points as one triangle list (a fan over them).
TMeshDef* MakeDef(const std::vector<TPoint3D>& APoints, TCustomDef* AOwner = nullptr) {
    auto* def = new TMeshDef(AOwner);
    TVertexBuffer vertices(StandardVertexFormat, static_cast<int>(APoints.size()));
    for (size_t i = 0; i < APoints.size(); ++i) vertices.SetVertices(static_cast<int>(i), APoints[i]);
    TIndexBuffer indices(static_cast<int>(APoints.size() - 2) * 3);
    for (int t = 0; t + 2 < static_cast<int>(APoints.size()); ++t) {
        indices.SetIndices(t * 3, 0);
        indices.SetIndices(t * 3 + 1, static_cast<uint32_t>(t + 1));
        indices.SetIndices(t * 3 + 2, static_cast<uint32_t>(t + 2));
    }
    def->SetVertices(&vertices);
    def->SetIndices(&indices);
    return def;
}

// A definition that reports its destruction.
class TWatchedDef : public TMeshDef {
public:
    explicit TWatchedDef(int* ACounter) : FCounter(ACounter) {}
    ~TWatchedDef() override { ++*FCounter; }

private:
    int* FCounter;
};

TMatrix3D Translation(float AX, float AY, float AZ) {
    return TMatrix3D::CreateTranslation({AX, AY, AZ});
}

}  // namespace

// --- mesh matrix -------------------------------------------------------------------------------------------------

TEST(MeshMatrix, EachWrapModePlacesTheGeometryBox) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* Name;
        TMeshWrapMode Mode;
        std::vector<TPoint3D> Points;  // the geometry; its first two points are the box corners checked
        TPoint3D Size;
        TPoint3D MinLandsAt, MaxLandsAt;
    };
    const Case cases[] = {
        {"original scales by the size",
         TMeshWrapMode::Original,
         {{-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}},
         {100, 100, 1},
         {-50, -50, 0},
         {50, 50, 0}},
        {"resize leaves the geometry",
         TMeshWrapMode::Resize,
         {{1, 2, 3}, {4, 5, 6}, {4, 2, 3}},
         {9, 9, 9},
         {1, 2, 3},
         {4, 5, 6}},
        {"fit keeps proportions and centres",
         TMeshWrapMode::Fit,
         {{0, 0, 0}, {2, 1, 1}, {2, 0, 0}},
         {10, 10, 10},
         {-5, -2.5f, -2.5f},
         {5, 2.5f, 2.5f}},
        {"stretch with a flat box keeps Z",
         TMeshWrapMode::Stretch,
         {{1, 1, 5}, {3, 2, 5}, {3, 1, 5}},
         {4, 6, 2},
         {-2, -3, -1},
         {2, 3, -1}},
        {"fit of a box without extent keeps scale 1",
         TMeshWrapMode::Fit,
         {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
         {10, 10, 10},
         {0, 0, 0},
         {0, 0, 0}},
        {"stretch of a box without extent keeps scale 1",
         TMeshWrapMode::Stretch,
         {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
         {10, 10, 10},
         {-5, -5, -5},
         {-5, -5, -5}},
        {"a not-a-number box gives the identity",
         TMeshWrapMode::Fit,
         {{nan, 0, 0}, {1, 1, 1}, {0, 1, 0}},
         {10, 10, 10},
         {nan, 0, 0},
         {1, 1, 1}},
    };
    for (const Case& c : cases) {
        TQuillonMesh mesh(nullptr);
        mesh.LoadFromDefinition(MakeDef(c.Points));
        mesh.SetWidth(c.Size.X);
        mesh.SetHeight(c.Size.Y);
        mesh.SetDepth(c.Size.Z);
        mesh.SetWrapMode(c.Mode);
        const TMatrix3D m = mesh.GetMeshMatrix();
        for (int i = 0; i < 16; ++i) ASSERT_TRUE(std::isfinite(m.M[i / 4][i % 4]) || c.MinLandsAt.X != c.MinLandsAt.X);
        if (c.MinLandsAt.X != c.MinLandsAt.X) {
            EXPECT_EQ(m, TMatrix3D::Identity) << c.Name;
            continue;
        }
        ExpectNear(c.Points[0] * m, c.MinLandsAt, c.Name);
        ExpectNear(c.Points[1] * m, c.MaxLandsAt, c.Name);
    }
}

TEST(MeshMatrix, AnInvertedMeshDataBoxGivesTheIdentity) {
    // Without a definition the mesh data's box is used; a NaN position makes it invalid.
    TQuillonMesh mesh(nullptr);
    TVertexBuffer& vertices = mesh.GetMeshData()->GetVertexBuffer();
    vertices.SetLength(2);
    vertices.SetVertices(0, {std::nanf(""), 0, 0});
    mesh.GetMeshData()->BoundingBoxNeedsUpdate();
    mesh.SetWidth(5);
    EXPECT_EQ(mesh.GetMeshMatrix(), TMatrix3D::Identity);
}

// --- boxes -------------------------------------------------------------------------------------------------------

TEST(MeshBoxes, ALoadedSubMeshIsPlacedOnceAndChildBoxesFollowTheirLocalMatrix) {
    TMeshDef* root = MakeDef({{0, 0, 0}, {1, 1, 1}, {1, 0, 0}});
    TMeshDef* part = MakeDef({{0, 0, 0}, {1, 1, 1}, {1, 0, 0}}, root);
    part->SetTransform(Translation(5, 0, 0));
    root->AddChild(std::unique_ptr<TTransformDef>(part));

    TQuillonMesh mesh(nullptr);
    mesh.LoadFromDefinition(root);
    ASSERT_EQ(mesh.GetMeshes().size(), 1u);
    TQuillonMesh* child = mesh.GetMeshes()[0];
    EXPECT_EQ(child->GetPosition().GetPoint(), (TPoint3D{5, 0, 0}));
    // The child's own box stays in its own space; the parent's box holds it at x 5..6, not 10..11.
    EXPECT_EQ(child->GetBoundingBox(), (TBoundingBox{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(mesh.GetBoundingBox(), (TBoundingBox{0, 0, 0, 6, 1, 1}));
    EXPECT_EQ(mesh.GetUnwrappedBoundingBox(), (TBoundingBox{0, 0, 0, 6, 1, 1}));
    EXPECT_EQ(child->GetAbsoluteBoundingBox(), (TBoundingBox{5, 0, 0, 6, 1, 1}));

    // Fit under a parent mesh fits the parent's whole unwrapped box (0..6 wide) into the child's 6 x 6 x 6.
    child->SetWidth(6);
    child->SetHeight(6);
    child->SetDepth(6);
    child->SetWrapMode(TMeshWrapMode::Fit);
    ExpectNear(TPoint3D{0, 0, 0} * child->GetMeshMatrix(), {-3, -0.5f, -0.5f});
    ExpectNear(TPoint3D{6, 1, 1} * child->GetMeshMatrix(), {3, 0.5f, 0.5f});
}

// --- instances ---------------------------------------------------------------------------------------------------

TEST(MeshInstances, CacheEntriesAndTheirIndexes) {
    TQuillonMesh mesh(nullptr);
    const TMatrix3D m = Translation(1, 2, 3), n = Translation(4, 5, 6);
    EXPECT_EQ(mesh.GetInstances().GetCacheCount(), 1);
    mesh.SetInstance(0, m);  // a mesh never drawn has its own entry already

    EXPECT_EQ(mesh.AddInstance(n), 1);
    EXPECT_EQ(mesh.GetInstances().GetCacheCount(), 2);
    // An item added later, and a rebuild, leave the matrix at the index AddInstance answered.
    EXPECT_EQ(mesh.AddInstanceItem("second", m), 0);
    mesh.GetInstances().Changed();
    EXPECT_EQ(mesh.GetInstance(1), n);
    EXPECT_EQ(mesh.GetInstance(2), m);
    EXPECT_EQ(mesh.GetInstance(0), TMatrix3D::Identity);

    EXPECT_EQ(ErrorOf<std::exception>([&] { mesh.GetInstance(-1); }),
              "failed to get instance transformation - invalid instance index");
    EXPECT_EQ(ErrorOf<std::exception>([&] { mesh.GetInstance(3); }),
              "failed to get instance transformation - invalid instance index");
    EXPECT_EQ(ErrorOf<std::exception>([&] { mesh.SetInstance(3, m); }),
              "failed to set instance transformation - invalid instance index");

    EXPECT_FALSE(mesh.DeleteInstance(1));  // one item only
    EXPECT_EQ(mesh.GetInstances().GetCacheCount(), 3);
    EXPECT_TRUE(mesh.DeleteInstance(0));
    EXPECT_EQ(mesh.GetInstances().GetCacheCount(), 2);
    mesh.ClearInstances();
    EXPECT_EQ(mesh.GetInstances().ToArray(), std::vector<TMatrix3D>{TMatrix3D::Identity});
}

TEST(MeshInstances, ItemMatricesFollowTheirPartsAndReachChildMeshes) {
    TQuillonMesh mesh(nullptr);
    auto* child = new TQuillonMesh(nullptr);
    child->SetParent(&mesh);
    TQuillonMeshInstance* item = mesh.AddInstanceItem("a");
    item->GetPosition().SetPoint({0, 0, 7});
    item->GetRotationAngle().SetPoint({0, 0, 90});
    const TPoint3D p = TPoint3D{1, 0, 0} * mesh.GetInstance(1);
    ExpectNear(p, {0, 1, 7});
    ASSERT_EQ(child->GetInstances().ToArray().size(), 2u);
    EXPECT_EQ(child->GetInstances().ToArray()[1], mesh.GetInstance(1));
}

// --- settings ----------------------------------------------------------------------------------------------------

TEST(MeshSettings, OpacityRulesAndPropagation) {
    TQuillonMesh mesh(nullptr);
    auto* child = new TQuillonMesh(nullptr);
    child->SetParent(&mesh);
    struct Case {
        float Value;
        bool Opaque;
        float Opacity;
    };
    for (const Case c : {Case{1, false, 1}, Case{1.5f, true, 1}, Case{0.25f, false, 0.25f}, Case{NAN, true, 1}}) {
        mesh.SetOpacityValue(c.Value);
        for (TQuillonMesh* m : {&mesh, child}) {
            EXPECT_EQ(m->GetOpaque(), c.Opaque) << c.Value;
            EXPECT_FLOAT_EQ(m->GetOpacity(), c.Opacity) << c.Value;
        }
    }
    mesh.SetWrapMode(TMeshWrapMode::Fit);
    mesh.SetFrustumCullingCheck(false);
    mesh.SetHitTestValue(true);
    mesh.SetFlatShading(true);
    EXPECT_TRUE(child->GetFlatShading());
    EXPECT_EQ(child->GetWrapMode(), TMeshWrapMode::Fit);
    EXPECT_FALSE(child->GetFrustumCullingCheck());
    EXPECT_TRUE(child->GetHitTest());
    // A child that leaves stops receiving settings.
    child->SetParent(nullptr);
    EXPECT_TRUE(mesh.GetMeshes().empty());
    delete child;
}

TEST(MeshSettings, VerticesAndCoordinates) {
    TQuillonMesh mesh(nullptr);
    mesh.LoadFromDefinition(MakeDef({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(mesh.GetCoordinates().size(), 3u);
    mesh.SetCoordinates({{2, 2, 2}});
    EXPECT_EQ(mesh.GetCoordinates()[0], (TPoint3D{2, 2, 2}));
    TVertexData vertex{};
    vertex.Position = {9, 9, 9};
    EXPECT_EQ(ErrorOf<std::exception>([&] {
                  mesh.SetVertices({{1, vertex}, {3, vertex}});
              }),
              "failed to set vertices in mesh - invalid index");
    EXPECT_EQ(mesh.GetCoordinates()[1], (TPoint3D{9, 9, 9}));  // pairs before the bad one stay applied
}

// --- ray casts ---------------------------------------------------------------------------------------------------

TEST(MeshRayCast, HitsAreComparedInTheMeshsOwnSpace) {
    // Parent at z 10 in the world with a square at local z 0 facing -z; behind it a child square, scaled by 2, at
    // local z 4 that faces both ways.
    TQuillonMesh parent(nullptr);
    parent.SetWrapMode(TMeshWrapMode::Resize);
    parent.LoadFromDefinition(MakeDef({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}));
    parent.SetPosition({0, 0, 10});
    auto* child = new TQuillonMesh(nullptr);
    child->SetParent(&parent);
    child->SetWrapMode(TMeshWrapMode::Resize);
    child->SetHitTest(true);
    TVertexBuffer& v = child->GetMeshData()->GetVertexBuffer();
    v.SetLength(4);
    const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    for (int i = 0; i < 4; ++i) v.SetVertices(i, corners[i]);
    TIndexBuffer& ix = child->GetMeshData()->GetIndexBuffer();
    ix.SetLength(12);
    const uint32_t order[12] = {0, 1, 2, 0, 2, 3, 2, 1, 0, 3, 2, 0};
    for (int i = 0; i < 12; ++i) ix.SetIndices(i, order[i]);
    child->SetPosition({0, 0, 4});
    child->SetScale({2, 2, 2});

    TPoint3D hit, normal;
    // The parent's own square is nearer than the child's; its hit comes back in local space (z 0, not the
    // world's z 10, which would have lost against the child).
    ASSERT_TRUE(parent.RayCastIntersect({0.5f, 0.5f, -10}, {0, 0, 1}, hit, normal));
    ExpectNear(hit, {0.5f, 0.5f, 0});
    ExpectNear(normal, {0, 0, -1});
    // Beside the parent's square but inside the scaled child: the child's hit in the parent's space.
    ASSERT_TRUE(parent.RayCastIntersect({1.5f, 0, -10}, {0, 0, 1}, hit, normal));
    ExpectNear(hit, {1.5f, 0, 4});
    EXPECT_NEAR(std::fabs(normal.Z), 1, 1E-5);

    EXPECT_FALSE(parent.RayCastIntersect({50, 50, -10}, {0, 0, 1}, hit, normal));
    EXPECT_EQ(hit, (TPoint3D{0, 0, 0}));
    EXPECT_EQ(normal, (TPoint3D{0, -1, 0}));
}

// --- definitions -------------------------------------------------------------------------------------------------

TEST(MeshDefinitions, TheLastMeshOfASharedDefinitionFreesIt) {
    int freed = 0;
    auto* shared = new TWatchedDef(&freed);
    auto* a = new TQuillonMesh(nullptr);
    auto* b = new TQuillonMesh(nullptr);
    auto* c = new TQuillonMesh(nullptr);
    for (TQuillonMesh* m : {a, b, c}) m->LoadFromDefinition(shared);
    EXPECT_EQ(shared->GetCopyCount(), 3);
    delete a;
    delete c;
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(b->GetDef(), shared);
    delete b;
    EXPECT_EQ(freed, 1);
}

TEST(MeshDefinitions, ChildMeshesNeverFreeTheirParentsDefinitions) {
    int freed = 0;
    auto* root = new TWatchedDef(&freed);
    root->AddChild(std::make_unique<TWatchedDef>(&freed));
    root->GetChild(0)->SetId("part");
    auto* mesh = new TQuillonMesh(nullptr);
    mesh->LoadFromDefinition(root);
    ASSERT_EQ(mesh->GetMeshes().size(), 1u);
    EXPECT_EQ(mesh->GetMeshes()[0]->GetName(), "part");
    delete mesh->GetMeshes()[0];
    EXPECT_EQ(freed, 0);
    EXPECT_TRUE(mesh->GetMeshes().empty());
    delete mesh;
    EXPECT_EQ(freed, 2);  // the root and the child it owns, once each
}

TEST(MeshDefinitions, ModelDefinitionsStayWithTheirModel) {
    int freed = 0;
    TModelDef model;
    auto* root = new TModelDef();
    {
        TQuillonMesh mesh(nullptr);
        mesh.LoadFromDefinition(root);
    }
    EXPECT_EQ(freed, 0);
    delete root;
}

namespace {

// What the installed material step was asked, and the source it made.
struct TFactoryCall {
    std::thread::id Thread;
    TQuillonMesh* Mesh = nullptr;
    TModelDef* Model = nullptr;
    TMaterialRefDef* Reference = nullptr;
};
std::vector<TFactoryCall> GFactoryCalls;

class TNoMaterialSource : public TMaterialSource {
public:
    using TMaterialSource::TMaterialSource;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override { return nullptr; }
};

TMaterialSource* RecordingFactory(TQuillonMesh* AMesh, TModelDef* AModel, TMaterialRefDef* AReference) {
    GFactoryCalls.push_back({std::this_thread::get_id(), AMesh, AModel, AReference});
    return new TNoMaterialSource(AMesh);
}

class TLoaderThread : public TThread {
public:
    explicit TLoaderThread(std::function<void()> ABody) : TThread(true), FBody(std::move(ABody)) {}
    ~TLoaderThread() override { TerminateAndWait(); }

protected:
    void Execute() override { FBody(); }

private:
    std::function<void()> FBody;
};

}  // namespace

TEST(MeshDefinitions, TheMaterialStepRunsOnTheUIThreadAndTakesTheMaterialsFaceSettings) {
    struct TRestore {
        TQuillonMesh::TMaterialFactory Previous = TQuillonMesh::GetMaterialFactory();
        ~TRestore() { TQuillonMesh::SetMaterialFactory(Previous); }
    } restore;
    TModelDef model;
    auto glass = std::make_unique<TMaterialDef>();
    glass->SetId("glass");
    glass->FUseOpacity = true;
    glass->FOpacity = 0.25f;
    glass->FDoubleSided = true;
    TMaterialDef* material = model.AddMaterial(std::move(glass));
    auto* part = MakeDef({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, &model);
    part->SetId("part");
    part->SetMaterial(material);
    model.AddChild(std::unique_ptr<TTransformDef>(part));

    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "none installed");
        TQuillonMesh::SetMaterialFactory(installed ? &RecordingFactory : nullptr);
        GFactoryCalls.clear();
        part->SetFaceOrientation(TFaceOrientation::FrontFace);
        TQuillonMesh root(nullptr);
        // Loaded on a loader thread; the UI thread serves the hand-over while it waits.
        TLoaderThread loader([&] { root.LoadFromDefinition(&model); });
        loader.Start();
        loader.WaitFor();
        ASSERT_EQ(loader.GetFatalException(), nullptr);
        ASSERT_EQ(root.GetMeshes().size(), 1u);
        TQuillonMesh* mesh = root.GetMeshes()[0];
        EXPECT_FALSE(mesh->GetStored());  // made again from the definition: never written into a form
        if (installed) {
            ASSERT_EQ(GFactoryCalls.size(), 1u);
            EXPECT_EQ(GFactoryCalls[0].Thread, std::this_thread::get_id());
            EXPECT_EQ(GFactoryCalls[0].Mesh, mesh);
            EXPECT_EQ(GFactoryCalls[0].Model, &model);
            EXPECT_EQ(GFactoryCalls[0].Reference, part->GetMaterial());
            ASSERT_NE(mesh->GetMaterialSource(), nullptr);
            EXPECT_EQ(mesh->GetMaterialSource()->GetOwner(), mesh);
        } else {
            EXPECT_EQ(mesh->GetMaterialSource(), nullptr);
        }
        // The material's face settings apply with or without a source.
        EXPECT_FALSE(mesh->GetOpaque());
        EXPECT_FLOAT_EQ(mesh->GetOpacity(), 0.25f);
        EXPECT_TRUE(mesh->GetTwoSide());
        EXPECT_EQ(part->GetFaceOrientation(), TFaceOrientation::TwoFace);
        EXPECT_FALSE(root.GetTwoSide());
    }
}

TEST(MeshDefinitions, SettingsRoundTripAndBadValues) {
    TQuillonMesh source(nullptr);
    source.SetWrapMode(TMeshWrapMode::Stretch);
    source.SetShowNormals(true);
    source.SetNormalsColor(0xFF00FF00);
    TQuillonMeshInstance* item = source.AddInstanceItem("i1");
    item->GetPosition().SetPoint({1, 2, 3});
    item->GetScale().SetPoint({2, 2, 2});
    auto* def = MakeDef({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    source.StoreToDefinition(def);

    TQuillonMesh loaded(nullptr);
    loaded.LoadFromDefinition(def);
    EXPECT_EQ(loaded.GetWrapMode(), TMeshWrapMode::Stretch);
    EXPECT_TRUE(loaded.GetShowNormals());
    EXPECT_EQ(loaded.GetNormalsColor(), 0xFF00FF00);
    ASSERT_EQ(loaded.GetInstances().Count(), 1);
    EXPECT_EQ(loaded.GetInstances().GetItem(0)->GetDisplayName(), "i1");
    EXPECT_EQ(loaded.GetInstance(1), source.GetInstance(1));

    TQuillonMesh bad(nullptr);
    auto* badDef = MakeDef({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    badDef->GetProperties()["WrapMode"] = int64_t{7};
    EXPECT_EQ(ErrorOf<std::exception>([&] { bad.LoadFromDefinition(badDef); }),
              "TQuillonMesh.LoadFromDefinition(): invalid wrap mode value");
    TTransformDef notAMesh;
    EXPECT_EQ(ErrorOf<std::exception>([&] { bad.LoadFromDefinition(&notAMesh); }),
              "TQuillonMesh.LoadFromDefinition(): Invalid class typecast");
    // The refused definition left no link behind; the mesh still uses (and will free) the one it had.
    EXPECT_EQ(bad.GetDef(), badDef);
}

// --- vertex groups -----------------------------------------------------------------------------------------------

namespace {

// The middle half of the picture as a quad's four corners; two vertex groups hold one triangle each, as indices
// only (the way a model file gives them).
TMeshDef* MakeGroupedQuad() {
    TMeshDef* def = MakeDef({{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}});
    for (const std::vector<uint32_t>& triangle : {std::vector<uint32_t>{0, 2, 1}, std::vector<uint32_t>{0, 3, 2}}) {
        auto group = std::make_unique<TVertexGroupDef>();
        TIndexBuffer indices(3);
        for (int i = 0; i < 3; ++i) indices.SetIndices(i, triangle[static_cast<size_t>(i)]);
        group->SetIndices(&indices);
        def->AddMesh(std::move(group));
    }
    return def;
}

}  // namespace

using VertexGroupTest = SceneGLTest;

TEST_F(VertexGroupTest, GroupsDrawTheParentsOwnVerticesThroughTheirIndices) {
    TFlatMaterialSource material(nullptr);
    TQuillonMesh mesh(nullptr);
    mesh.LoadFromDefinition(MakeGroupedQuad());
    mesh.ApplyMaterialToAll(&material);
    ASSERT_EQ(mesh.GetMeshes().size(), 2u);
    TQuillonMesh* group = mesh.GetMeshes()[1];
    ASSERT_NE(dynamic_cast<TQuillonVertexGroup*>(group), nullptr);
    // The very buffer of the parent, not a copy: a change of the parent's vertices is the group's at once.
    EXPECT_EQ(&group->GetMeshData()->GetVertexBuffer(), &mesh.GetMeshData()->GetVertexBuffer());
    EXPECT_EQ(group->GetMeshData()->GetIndexBuffer().ToVector(), (std::vector<uint32_t>{0, 3, 2}));
    mesh.SetCoordinates({{-0.5f, -0.5f, 1}});
    EXPECT_EQ(group->GetCoordinates()[0], (TPoint3D{-0.5f, -0.5f, 1}));
    mesh.SetCoordinates({{-0.5f, -0.5f, 0}});

    // The parent keeps its vertices on the GPU too, but its groups still have them to draw from.
    mesh.SetIsStatic(true);
    EXPECT_TRUE(mesh.GetIsStatic());
    EXPECT_EQ(group->GetCoordinates().size(), 4u);
    BeginAndClear();
    mesh.RenderInternal(*Context);
    for (TQuillonMesh* part : mesh.GetMeshes()) part->RenderInternal(*Context);
    const std::vector<TAlphaColor> picture = Picture();
    Context->EndSceneRendering();
    EXPECT_EQ(std::count(picture.begin(), picture.end(), kGreen), 8 * 8);

    // A copy into the group's mesh data fills the group's own buffer and leaves the parent's alone.
    TMeshData other;
    group->GetMeshData()->Assign(other);
    EXPECT_EQ(mesh.GetMeshData()->GetVertexBuffer().GetLength(), 4);
    EXPECT_EQ(group->GetMeshData()->GetVertexBuffer().GetLength(), 0);
}

// --- material views and settings ---------------------------------------------------------------------------------

namespace {

// A component the meshes take for a render pass controller.
class TPassController : public TComponent, public IRenderPassController {
public:
    using TComponent::TComponent;
    bool GetEnabled() const override { return true; }
    bool IsPrimitivesKindSupported(TQuillonPrimitivesKind) const override { return true; }
    int GetIterations() const override { return 1; }
    TMaterial* GetPassMaterial() const override { return nullptr; }
    TRenderPassRenderingProc GetRenderProc() const override { return TRenderPassRenderingProc::DefaultRendering; }
    TRenderPassMethod GetMethod() const override { return TRenderPassMethod::RenderListToFBO; }
    TTexture* GetOutputTexture() const override { return nullptr; }
    void RenderToContext(TContext3D&, TTexture*, const TPointF&, const TRectF&) override {}
    void IncFrameCount() override {}
    bool GetRenderingSkipped() const override { return false; }
    void ResetSkippedRendering() override {}
    void BeginRenderPassRendering() override {}
    void EndRenderPassRendering() override {}
    bool ComputeRenderingSize(TContext3D*, int&, int&) override { return false; }
};

// A mesh with two child meshes and one grandchild; the parent and the second child share source A, the first child
// and the grandchild use B.
class MeshMaterials : public SceneGLTest {
protected:
    void SetUp() override {
        SceneGLTest::SetUp();
        A = CreateComponent<TQuillonDefaultMaterialSource>(nullptr);
        A->SetName("A");
        B = CreateComponent<TQuillonDefaultMaterialSource>(nullptr);
        B->SetName("B");
        Root = std::make_unique<TQuillonMesh>(nullptr);
        First = new TQuillonMesh(Root.get());
        First->SetName("First");
        First->SetParent(Root.get());
        Second = new TQuillonMesh(Root.get());
        Second->SetQualifiedName("second");
        Second->SetParent(Root.get());
        Grandchild = new TQuillonMesh(Root.get());
        Grandchild->SetParent(First);
        Root->SetMaterialSource(A);
        First->SetMaterialSource(B);
        Second->SetMaterialSource(A);
        Grandchild->SetMaterialSource(B);
    }
    void TearDown() override {
        Root.reset();
        delete A;
        delete B;
        SceneGLTest::TearDown();
    }

    TQuillonDefaultMaterialSource* A = nullptr;
    TQuillonDefaultMaterialSource* B = nullptr;
    std::unique_ptr<TQuillonMesh> Root;
    TQuillonMesh* First = nullptr;
    TQuillonMesh* Second = nullptr;
    TQuillonMesh* Grandchild = nullptr;
};

template <typename TCollectionType>
std::vector<std::string> NamesOf(TCollectionType& AList) {
    std::vector<std::string> names;
    for (int i = 0; i < AList.Count(); ++i) names.push_back(AList.GetItem(i)->GetDisplayName());
    return names;
}

}  // namespace

TEST_F(MeshMaterials, ViewsListDistinctSourcesBehavioursAndDirectChildren) {
    EXPECT_EQ(NamesOf(*Root->GetMaterials()), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(Root->GetMaterials()->MaterialExists(B));
    EXPECT_EQ(NamesOf(*Root->GetMeshCollection()), (std::vector<std::string>{"First", "second"}));
    EXPECT_FALSE(Root->GetMeshCollection()->MeshExists(Grandchild));

    // A behaviour attached through the root reaches both sources once each and is listed once.
    TIdleBehaviour behaviour(nullptr);
    Root->AttachMaterialBehaviour(&behaviour);
    EXPECT_TRUE(A->MaterialBehaviourAttached(&behaviour));
    EXPECT_EQ(A->GetBehaviours()->Count(), 1);
    EXPECT_TRUE(B->MaterialBehaviourAttached(&behaviour));
    EXPECT_TRUE(Second->MaterialBehaviourAttached(&behaviour));
    ASSERT_EQ(Root->GetBehaviours()->Count(), 1);
    // Without a component name the list shows the behaviour's identifier.
    EXPECT_EQ(Root->GetBehaviours()->GetItem(0)->GetDisplayName(), behaviour.GetUniqueID());

    // Replacing an item's behaviour detaches the old one everywhere below the mesh first.
    TIdleBehaviour other(nullptr);
    other.SetName("Other");
    Root->GetBehaviours()->GetItem(0)->SetBehaviour(&other);
    EXPECT_FALSE(Root->MaterialBehaviourAttached(&behaviour));
    EXPECT_TRUE(B->MaterialBehaviourAttached(&other));
    EXPECT_EQ(NamesOf(*Root->GetBehaviours()), (std::vector<std::string>{"Other"}));
    Root->DetachMaterialBehaviour(&other);
    EXPECT_EQ(Root->GetBehaviours()->Count(), 0);
}

TEST_F(MeshMaterials, AHeldViewLosesTheReferenceOfAFreedComponent) {
    TQuillonMeshMaterialCollection* materials = Root->GetMaterials();
    TQuillonMeshCollection* meshes = Root->GetMeshCollection();
    // Held open, the views are not refilled; the references still go with the components.
    EXPECT_TRUE(materials->BeginUpdate());
    EXPECT_FALSE(materials->BeginUpdate());
    meshes->BeginUpdate();
    delete B;
    B = nullptr;
    delete First;
    EXPECT_EQ(NamesOf(*Root->GetMaterials()), (std::vector<std::string>{"A", ""}));
    EXPECT_EQ(Root->GetMeshCollection()->GetItem(0)->GetMesh(), nullptr);
    materials->EndUpdate();
    materials->EndUpdate();
    meshes->EndUpdate();
    EXPECT_EQ(NamesOf(*Root->GetMaterials()), (std::vector<std::string>{"A"}));
    EXPECT_EQ(NamesOf(*Root->GetMeshCollection()), (std::vector<std::string>{"second"}));
}

TEST_F(MeshMaterials, EnvironmentAndPBRSettingsReachEveryDefaultSourceBelow) {
    TPassController pass(nullptr), otherPass(nullptr);
    TComponent notAController(nullptr);
    Root->SetEnvironmentMapping(&notAController, 0.5f, 0.25f);
    EXPECT_EQ(B->GetEnvironmentPass(), nullptr);

    A->SetReflections(true);
    Root->SetEnvironmentMapping(&pass, 0.5f, 0.25f);
    for (TQuillonDefaultMaterialSource* source : {A, B}) {
        EXPECT_EQ(source->GetEnvironmentPass(), &pass);
        EXPECT_TRUE(source->GetEnvironment());
        EXPECT_FALSE(source->GetReflections());
        EXPECT_FLOAT_EQ(source->GetReflectionPower(), 0.5f);
        EXPECT_FLOAT_EQ(source->GetRefractionPower(), 0.25f);
    }
    // Only the mapping that names the pass is reset.
    First->SetEnvironmentMapping(&otherPass, 1, 1);
    Root->UnsetEnvironmentMapping(&pass);
    EXPECT_EQ(A->GetEnvironmentPass(), nullptr);
    EXPECT_FALSE(A->GetEnvironment());
    EXPECT_FLOAT_EQ(A->GetReflectionPower(), 0);
    EXPECT_EQ(B->GetEnvironmentPass(), &otherPass);
    Root->UnsetAllEnvironmentMappings();
    EXPECT_EQ(B->GetEnvironmentPass(), nullptr);
    EXPECT_FALSE(B->GetEnvironment());

    // PBR settings leave the environment mapping on.
    Root->SetEnvironmentMapping(&pass, 0.5f, 0.25f);
    Root->SetPBRProperties(0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
    for (TQuillonDefaultMaterialSource* source : {A, B}) {
        EXPECT_TRUE(source->GetEnvironment());
        EXPECT_FLOAT_EQ(source->GetReflectionPower(), 0.1f);
        EXPECT_FLOAT_EQ(source->GetRefractionPower(), 0.2f);
        EXPECT_FLOAT_EQ(source->GetAOBias(), 0.3f);
        EXPECT_FLOAT_EQ(source->GetRoughnessBias(), 0.4f);
        EXPECT_FLOAT_EQ(source->GetMetallicBias(), 0.5f);
    }
}

// --- debug drawing -----------------------------------------------------------------------------------------------

namespace {

class MeshDebugDrawing : public SceneGLTest {
protected:
    void SetUp() override {
        SceneGLTest::SetUp();
        // Clip space is the mesh's space: the picture spans -1 .. 1.
        Context->SetCameraMatrix(TMatrix3D::Identity);
        Context->SetProjectionMatrix(TMatrix3D::Identity);
    }
    // Pixels of each colour after drawing AControl through the framework's sequence.
    std::vector<long> CountsOf(TControl3D& AControl, std::initializer_list<TAlphaColor> AColors) {
        BeginAndClear();
        AControl.RenderInternal(*Context);
        const std::vector<TAlphaColor> picture = Picture();
        Context->EndSceneRendering();
        std::vector<long> counts;
        for (TAlphaColor color : AColors) counts.push_back(std::count(picture.begin(), picture.end(), color));
        return counts;
    }
    std::pair<long, long> RedAndBlue(TQuillonMesh& AMesh) {
        const std::vector<long> counts = CountsOf(AMesh, {0xFFFF0000, 0xFF0000FF});
        return {counts[0], counts[1]};
    }
};

}  // namespace

TEST_F(MeshDebugDrawing, NormalsAndTangentsAreDrawnAsLinesFromEachVertex) {
    TQuillonMesh mesh(nullptr);
    // Three vertices whose normals point along +x and tangents along +y, each line a quarter of the picture's half.
    auto* def = MakeDef({{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}});
    for (int i = 0; i < 3; ++i) {
        def->GetVertexSource()->SetNormals(i, {1, 0, 0});
        def->GetVertexSource()->SetTangents(i, {0, 1, 0});
    }
    mesh.LoadFromDefinition(def);
    EXPECT_EQ(RedAndBlue(mesh), (std::pair<long, long>{0, 0}));

    mesh.SetShowNormals(true);
    const auto [red, blue] = RedAndBlue(mesh);
    // Each line covers 0.25 of the picture's width of 2 across 16 pixels: two pixels, three lines of each colour.
    EXPECT_GE(red, 3 * 1);
    EXPECT_LE(red, 3 * 3);
    EXPECT_GE(blue, 3 * 1);
    EXPECT_LE(blue, 3 * 3);

    // A static mesh keeps its vertices on the GPU only: nothing to draw lines from.
    mesh.SetIsStatic(true);
    EXPECT_EQ(RedAndBlue(mesh).first, 0);
}

TEST_F(MeshDebugDrawing, DesignTimeOutlinesAndTheCameraGizmo) {
    TQuillonMesh mesh(nullptr);
    mesh.LoadFromDefinition(MakeDef({{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}}));
    const TAlphaColor kOutline = 0xFF6495ED, kFocused = 0xFFFFFF00;
    EXPECT_EQ(CountsOf(mesh, {kOutline}), (std::vector<long>{0}));
    mesh.SetDesigning(true);
    EXPECT_GT(CountsOf(mesh, {kOutline})[0], 0);
    mesh.SetFocused(true);
    EXPECT_EQ(CountsOf(mesh, {kOutline})[0], 0);
    EXPECT_GT(CountsOf(mesh, {kFocused})[0], 0);

    TQuillonCamera camera(nullptr);
    camera.AfterConstruction();
    camera.SetScale({0.25f, 0.25f, 0.25f});
    const TAlphaColor kBody = 0xFF60A799;
    EXPECT_EQ(CountsOf(camera, {kBody}), (std::vector<long>{0}));
    camera.SetDesigning(true);
    EXPECT_GT(CountsOf(camera, {kBody})[0], 0);
    // The viewport's own design camera never shows one.
    camera.SetTag(0xFFFE);
    EXPECT_EQ(CountsOf(camera, {kBody}), (std::vector<long>{0}));
}

// --- meshes of a model -------------------------------------------------------------------------------------------

namespace {

// The least of a model that a mesh relies on: it draws nothing itself and offers a wireframe switch and material.
class TStandInModel : public TQuillonMesh {
public:
    using TQuillonMesh::TQuillonMesh;
    bool IsModel() const override { return true; }
    bool GetWireframe() const override { return Wireframe; }
    TMaterialSource* GetWireframeMaterial() const override { return WireframeMaterial; }

    bool Wireframe = false;
    TMaterialSource* WireframeMaterial = nullptr;
};

}  // namespace

TEST_F(MeshDebugDrawing, AModelsStaticBufferNeverServesTheNextDraw) {
    // The model's geometry fills the whole picture; the mesh drawn after it covers only one corner (both wound to
    // face the viewer).
    TStandInModel model(nullptr);
    model.LoadFromDefinition(MakeDef({{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}}));
    model.SetIsStatic(true);
    ASSERT_NE(model.GetMeshDef()->GetBufferObject(), nullptr);
    TFlatMaterialSource material(nullptr);
    TQuillonMesh mesh(nullptr);
    mesh.LoadFromDefinition(MakeDef({{-1, -1, 0}, {-1, -0.5f, 0}, {-0.5f, -0.5f, 0}, {-0.5f, -1, 0}}));
    mesh.SetMaterialSource(&material);

    BeginAndClear();
    model.RenderInternal(*Context);
    EXPECT_EQ(Context->GetCurrentCache(), nullptr);
    mesh.RenderInternal(*Context);
    const std::vector<TAlphaColor> picture = Picture();
    Context->EndSceneRendering();
    EXPECT_EQ(std::count(picture.begin(), picture.end(), kGreen), 4 * 4);
    EXPECT_EQ(At(picture, kSize - 1, 0), kClear);
}

TEST_F(MeshDebugDrawing, AModelsSwitchesDriveTheDebugLinesOfItsMeshes) {
    TFlatMaterialSource wireframe(nullptr);
    TStandInModel model(nullptr);
    model.WireframeMaterial = &wireframe;
    auto* mesh = new TQuillonMesh(&model);
    mesh->SetParent(&model);
    // One triangle over most of the picture; its normals point along +x.
    auto* def = MakeDef({{-0.75f, -0.75f, 0}, {0.75f, -0.75f, 0}, {0.75f, 0.75f, 0}});
    for (int i = 0; i < 3; ++i) def->GetVertexSource()->SetNormals(i, {1, 0, 0});
    mesh->LoadFromDefinition(def);
    ASSERT_EQ(mesh->GetModel(), &model);

    struct Case {
        const char* Name;
        bool Wireframe, ShowNormals;
        bool Edges, Normals;
    };
    const Case cases[] = {
        {"all off", false, false, false, false},
        {"wireframe", true, false, true, false},
        {"normals", false, true, false, true},
        {"both", true, true, true, true},
    };
    const auto greenAndRed = [&] {
        BeginAndClear();
        mesh->RenderNormals(mesh, *Context);
        const std::vector<TAlphaColor> picture = Picture();
        Context->EndSceneRendering();
        EXPECT_EQ(At(picture, 10, 9), kClear) << "inside the triangle";
        return std::pair<long, long>{std::count(picture.begin(), picture.end(), kGreen),
                                     std::count(picture.begin(), picture.end(), TAlphaColor(0xFFFF0000))};
    };
    for (const Case& c : cases) {
        model.Wireframe = c.Wireframe;
        model.SetShowNormals(c.ShowNormals);
        const auto [green, red] = greenAndRed();
        // Three edges of 12 pixels each, never the filled triangle (about 72 pixels).
        if (c.Edges) {
            EXPECT_GE(green, 24) << c.Name;
            EXPECT_LE(green, 40) << c.Name;
        } else {
            EXPECT_EQ(green, 0) << c.Name;
        }
        EXPECT_EQ(red > 0, c.Normals) << c.Name;
    }

    // Under a model the mesh's own switch does not count.
    model.Wireframe = false;
    model.SetShowNormals(false);
    mesh->SetShowNormals(true);
    EXPECT_EQ(greenAndRed(), (std::pair<long, long>{0, 0}));
    // A static mesh has no edges left to draw.
    model.Wireframe = true;
    mesh->SetIsStatic(true);
    EXPECT_EQ(greenAndRed().first, 0);
}

// --- vertex joints -----------------------------------------------------------------------------------------------

TEST(MeshVertexJoints, GeneratedOnceKeptUntilClearedAndNeverHalfMade) {
    TQuillonMesh mesh(nullptr);
    TControllerDef controller;
    const TMatrix3D bindShape = Translation(0, 1, 0);
    // Nothing to generate from: no skin, then no definition.
    mesh.GenerateVertexJoints(&controller, bindShape);
    controller.FSkin = std::make_unique<TSkinDef>();
    TJointRefDef* joint = controller.FSkin->AddLinkedJoint();
    joint->FIndices = {2};
    joint->FWeights = {0.5f};
    mesh.GenerateVertexJoints(&controller, bindShape);
    EXPECT_FALSE(mesh.VertexJointsExist());

    mesh.LoadFromDefinition(MakeDef({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
    mesh.GenerateVertexJoints(&controller, bindShape);
    ASSERT_TRUE(mesh.VertexJointsExist());
    const TVertexJointsList* list = mesh.GetVertexJoints();
    EXPECT_EQ(list->BindShapeMatrix, bindShape);
    ASSERT_EQ(list->Vertices.size(), 3u);
    EXPECT_EQ(list->Vertices[2].Count, 1);
    EXPECT_EQ(list->Vertices[2].Influences[0], (TVertexJoint{0, 1}));

    // Existing joints stay as they are.
    joint->FIndices = {0};
    mesh.GenerateVertexJoints(&controller, TMatrix3D::Identity);
    EXPECT_EQ(mesh.GetVertexJoints(), list);
    EXPECT_EQ(list->Vertices[2].Count, 1);

    // After clearing, bad joint data raise and leave none behind.
    mesh.ClearVertexJoints();
    EXPECT_FALSE(mesh.VertexJointsExist());
    joint->FIndices = {0, 9};
    joint->FWeights = {1, 1};
    EXPECT_EQ(ErrorOf<std::exception>([&] { mesh.GenerateVertexJoints(&controller, bindShape); }),
              "failed to generate vertex joints - joint 0 names vertex 9 of 3");
    EXPECT_FALSE(mesh.VertexJointsExist());
}
