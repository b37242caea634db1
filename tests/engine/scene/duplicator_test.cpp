/*
 * Checks copying a scene subtree, through TQuillonDuplicator or a control's Duplicate: the copied
 * tree, names, registries and stored values. It also checks that materials and loaded definitions
 * are shared or copied as asked, that a shared definition is freed once, and that names stay
 * unique within one owner. Further cases cover a failed copy rolling back, proxy copies, and a
 * copy drawing from a static definition after its source is gone. SceneTree builds the subtree
 * under one owning component inside a GL fixture.
 */
#include "engine/scene/duplicator.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh.h"
#include "engine/scene/plane.h"
#include "framework/filer.h"
#include "framework/log.h"
#include "framework/proxy_object.h"
#include "lib/formats/vertex_format.h"
#include "scene_gl.h"
#include "support/error_text.h"

namespace {

// A square from -0.5 to 0.5 (the middle half of the picture) that counts its destruction.
class TCountedDef : public TMeshDef {
public:
    // Two triangles, 0-2-1 and 0-3-2, cover the square and share the diagonal from corner 0 to
    // corner 2.
    explicit TCountedDef(int* ACounter) : FCounter(ACounter) {
        TVertexBuffer vertices(StandardVertexFormat, 4);
        const TPoint3D corners[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
        for (int i = 0; i < 4; ++i) vertices.SetVertices(i, corners[i]);
        TIndexBuffer indices(6);
        const uint32_t corner[6] = {0, 2, 1, 0, 3, 2};
        for (int i = 0; i < 6; ++i) indices.SetIndices(i, corner[i]);
        SetVertices(&vertices);
        SetIndices(&indices);
    }
    // The counter lets tests see that a shared definition is freed once, and only when its last
    // user goes.
    ~TCountedDef() override { ++*FCounter; }

private:
    int* FCounter;
};

// A mesh class nobody registered.
class TUnlistedMesh : public TQuillonMesh {
public:
    using TQuillonMesh::TQuillonMesh;
};

// A null parent leaves the component unparented. if constexpr keeps the SetQualifiedName call out
// of the code built for types that are not controls, such as the material source.
template <class T>
T* Make(TComponent* AOwner, TFmxObject* AParent, const std::string& AName, const std::string& AQualifiedName = {}) {
    T* control = CreateComponent<T>(AOwner);
    control->SetName(AName);
    if (AParent != nullptr) control->SetParent(AParent);
    if constexpr (std::is_base_of_v<TQuillonControl, T>)
        if (!AQualifiedName.empty()) control->SetQualifiedName(AQualifiedName);
    return control;
}

// Body (a mesh on a loaded definition) holding an arm sharing that definition, a floor plane, a camera, a lamp and a
// pivot with a hand that Body's registry names too; every mesh uses one material; everything owned by Scene. Planes
// keep their grid in a GPU buffer, hence the GL fixture.
struct SceneTree : SceneGLTest {
    int DefsFreed = 0;
    TComponent* Scene = nullptr;
    TFlatMaterialSource* Material = nullptr;
    TCountedDef* Def = nullptr;
    TQuillonMesh *Body = nullptr, *Arm = nullptr, *Hand = nullptr;
    TQuillonPlane* Floor = nullptr;
    TQuillonCamera* Eye = nullptr;
    TQuillonLight* Lamp = nullptr;
    TQuillonTransform* Pivot = nullptr;

    // Loading renames a mesh after its definition, hence the SetName after each load. Hand's
    // parent is Pivot, yet "hand" also goes into Body's registry, so two registries name Hand.
    void SetUp() override {
        SceneGLTest::SetUp();
        Scene = new TComponent(nullptr);
        Material = Make<TFlatMaterialSource>(Scene, nullptr, "Paint");
        Def = new TCountedDef(&DefsFreed);
        Body = Make<TQuillonMesh>(Scene, nullptr, "Body", "body");
        Arm = Make<TQuillonMesh>(Scene, Body, "Arm", "arm");
        Floor = Make<TQuillonPlane>(Scene, Body, "Floor", "floor");
        Eye = Make<TQuillonCamera>(Scene, Body, "Eye");
        Lamp = Make<TQuillonLight>(Scene, Eye, "Lamp");
        Pivot = Make<TQuillonTransform>(Scene, Body, "Pivot", "pivot");
        Hand = Make<TQuillonMesh>(Scene, Pivot, "Hand", "hand");
        // Loading names a mesh after its definition.
        Body->LoadFromDefinition(Def);
        Body->SetName("Body");
        Arm->LoadFromDefinition(Def);
        Arm->SetName("Arm");
        Arm->SetPosition({0, 2, 0});
        Arm->SetWrapMode(TMeshWrapMode::Fit);
        Arm->AddInstanceItem("twin")->GetPosition().SetPoint({3, 0, 0});
        Body->AddControl("hand", Hand);
        for (TQuillonMesh* mesh : {Body, Arm, static_cast<TQuillonMesh*>(Floor), Hand})
            mesh->SetMaterialSource(Material);
        Floor->SetSubdivisionsWidth(2);
        Floor->SetSubdivisionsHeight(3);
        Floor->SetHitTest(true);
        Floor->SetWidth(100);
        Floor->SetOpacity(0.5f);
        Eye->SetFOV(60);
        Eye->SetTarget(Pivot);
        Lamp->SetLightType(ltPoint);
        Lamp->SetIntensity(3);
        Lamp->SetAmbient({0.25f, 0.5f, 0.75f, 1});
        Lamp->SetScattering(1, 0.5f);
    }
    // Scene owns every component made in SetUp, so one delete frees the tree before the GL fixture
    // tears down.
    void TearDown() override {
        delete Scene;
        SceneGLTest::TearDown();
    }
};

}  // namespace

// With dfIgnoreMaterials the map holds the seven controls of Body's subtree and not the material.
// Each copy keeps its source's type and name and is owned by the new owner. It is parented to the
// copy of its source's parent, while the copied root has no parent.
TEST_F(SceneTree, ACopyHasTheSameTreeNamesRegistriesAndStoredValues) {
    TComponent other(nullptr);
    TQuillonDuplicator duplicator(dfIgnoreMaterials);
    auto* body = dynamic_cast<TQuillonMesh*>(duplicator.Duplicate(*Body, &other));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->GetParent(), nullptr);
    EXPECT_EQ(duplicator.GetMap().size(), 7u);
    const auto copyOf = [&](const TComponent* ASource) { return duplicator.GetMap().at(ASource); };
    for (const auto& [source, copy] : duplicator.GetMap()) {
        EXPECT_EQ(typeid(*copy), typeid(*source));
        EXPECT_EQ(copy->GetName(), source->GetName());
        EXPECT_EQ(copy->GetOwner(), &other);
        const auto* sourceObject = dynamic_cast<const TFmxObject*>(source);
        if (source != Body) {
            EXPECT_EQ(static_cast<TFmxObject*>(copy)->GetParent(), copyOf(sourceObject->GetParent()));
        }
    }
    // The registries name the copies, deeper descendants included.
    EXPECT_EQ(body->GetQualifiedName(), "body");
    // Body's registry names arm, floor, pivot and hand; Eye has no qualified name, so the count is
    // 4.
    EXPECT_EQ(body->GetControls().size(), 4u);
    EXPECT_EQ(body->FindControlByDeepSearch("hand"), copyOf(Hand));
    EXPECT_EQ(body->FindControlByDeepSearch("arm"), copyOf(Arm));
    EXPECT_EQ(static_cast<TQuillonControl*>(copyOf(Pivot))->GetControls().at("hand"), copyOf(Hand));

    auto* arm = static_cast<TQuillonMesh*>(copyOf(Arm));
    EXPECT_EQ(arm->GetPosition().GetPoint(), (TPoint3D{0, 2, 0}));
    EXPECT_EQ(arm->GetWrapMode(), TMeshWrapMode::Fit);
    ASSERT_EQ(arm->GetInstances().Count(), 1);
    EXPECT_EQ(arm->GetInstance(1), TMatrix3D::CreateTranslation({3, 0, 0}));
    EXPECT_EQ(arm->GetMeshData()->GetVertexBuffer().GetLength(), 4);
    std::vector<TQuillonMesh*> meshes;
    // The copy's mesh list holds the copies in the same order as the source's list.
    for (TQuillonMesh* mesh : Body->GetMeshes()) meshes.push_back(static_cast<TQuillonMesh*>(copyOf(mesh)));
    EXPECT_EQ(body->GetMeshes(), meshes);
    // Materials and the loaded definition are shared, not copied.
    EXPECT_EQ(arm->GetMaterialSource(), Material);
    EXPECT_EQ(arm->GetDef(), Def);
    // Body, Arm and their two copies all hold Def, for a count of 4, against 2 when nothing has
    // been copied (see AFailedCopyLeavesNothingBehind).
    EXPECT_EQ(Def->GetCopyCount(), 4);

    auto* floor = static_cast<TQuillonPlane*>(copyOf(Floor));
    EXPECT_EQ(floor->GetSubdivisionsWidth(), 2);
    EXPECT_EQ(floor->GetSubdivisionsHeight(), 3);
    EXPECT_TRUE(floor->GetHitTest());
    EXPECT_EQ(floor->GetWidth(), 100);
    EXPECT_EQ(floor->GetOpacity(), 0.5f);
    EXPECT_NE(floor->GetDef(), Floor->GetDef());  // its own grid

    auto* eye = static_cast<TQuillonCamera*>(copyOf(Eye));
    EXPECT_EQ(eye->GetFOV(), 60);
    // A target inside the copied tree is pointed at its copy, not at the original Pivot.
    EXPECT_EQ(eye->GetTarget(), copyOf(Pivot));
    auto* lamp = static_cast<TQuillonLight*>(copyOf(Lamp));
    EXPECT_EQ(lamp->GetLightType(), ltPoint);
    EXPECT_EQ(lamp->GetIntensity(), 3);
    EXPECT_EQ(lamp->GetAmbient().B, 0.75f);
    EXPECT_EQ(lamp->GetScatteringExposure(), 0.5f);
    // SetScattering(1, ...) set the exposure; the decay keeps its default of 1.
    EXPECT_EQ(lamp->GetScatteringDecay(), 1.0f);
}

// The target has no name, so this shows the link is followed through the map rather than by name.
TEST_F(SceneTree, AnUnnamedTargetInTheTreeLeadsToItsCopy) {
    auto* spot = Make<TDummy>(Scene, Pivot, "");
    Eye->SetTarget(spot);
    TComponent other(nullptr);
    TQuillonDuplicator duplicator(dfIgnoreMaterials);
    duplicator.Duplicate(*Body, &other);
    EXPECT_EQ(static_cast<TQuillonCamera*>(duplicator.GetMap().at(Eye))->GetTarget(), duplicator.GetMap().at(spot));
}

// Each pass loads one definition into a mesh and its child, then copies the mesh for a count of 4.
// It frees the two trees in one order or the other. The definition survives the first deletion and
// is freed once, by whichever tree goes last.
TEST_F(SceneTree, CopiesAndSourcesGoInEitherOrderAndTheDefinitionIsFreedOnce) {
    for (const bool sourcesFirst : {true, false}) {
        SCOPED_TRACE(sourcesFirst ? "sources first" : "copies first");
        int freed = 0;
        auto* def = new TCountedDef(&freed);
        auto* source = Make<TQuillonMesh>(Scene, nullptr, "");
        source->LoadFromDefinition(def);
        Make<TQuillonMesh>(Scene, source, "")->LoadFromDefinition(def);
        auto* owner = new TComponent(nullptr);
        // false asks for a real copy rather than a proxy (see
        // AsAProxyTheCopyDrawsTheControlItself).
        source->Duplicate(owner, false);
        EXPECT_EQ(def->GetCopyCount(), 4);
        if (sourcesFirst) {
            delete source;
            EXPECT_EQ(freed, 0);
            delete owner;
        } else {
            delete owner;
            EXPECT_EQ(freed, 0);
            delete source;
        }
        EXPECT_EQ(freed, 1);
    }
}

TEST_F(SceneTree, IntoTheSameOwnerNamesStayUnique) {
    // Copying into Scene, where "Body" is taken, renames the copy to the class name without its T,
    // an underscore and 32 more characters.
    auto* copy = static_cast<TQuillonMesh*>(Body->Duplicate(Scene, false));
    EXPECT_EQ(copy->GetName().rfind("QuillonMesh_", 0), 0u) << copy->GetName();
    EXPECT_EQ(copy->GetName().size(), std::string("QuillonMesh_").size() + 32);
    // A framework component keeps no name that its owner already uses.
    const TFmxObject* eye = copy->GetChild(2);
    EXPECT_NE(dynamic_cast<const TQuillonCamera*>(eye), nullptr);
    EXPECT_TRUE(eye->GetName().empty());
    EXPECT_EQ(Scene->FindComponent("Eye"), Eye);
}

// Outside is named by Body's registry but lies outside Body's subtree, so the map has no copy of
// it. The copy's registry leaves it out with a warning and keeps the entries that do map.
TEST_F(SceneTree, AControlNamedOutsideTheTreeIsLoggedAndLeftOut) {
    auto* outside = Make<TQuillonTransform>(Scene, nullptr, "Outside");
    Body->AddControl("outside", outside);
    TComponent other(nullptr);
    TLogCapture log;
    auto* copy = static_cast<TQuillonMesh*>(Body->Duplicate(&other, false));
    EXPECT_TRUE(log.Contains("<WARNING> TQuillonControl.DoDuplicate - cannot find duplicated control outside"));
    EXPECT_FALSE(copy->GetControls().contains("outside"));
    EXPECT_TRUE(copy->GetControls().contains("hand"));
}

// With no flags, materials are copied too, and the filer must know the class to create one, hence
// the registration. All four meshes share one material, so a single copy serves every mesh copy,
// Hand's included.
TEST_F(SceneTree, WithoutIgnoringMaterialsEachMaterialIsCopiedOnce) {
    RegisterComponentClass<TFlatMaterialSource>("TFlatMaterialSource");
    TComponent other(nullptr);
    TQuillonDuplicator duplicator(0);
    auto* copy = static_cast<TQuillonMesh*>(duplicator.Duplicate(*Body, &other));
    TMaterialSource* material = copy->GetMaterialSource();
    EXPECT_NE(material, Material);
    EXPECT_EQ(material->GetOwner(), &other);
    EXPECT_EQ(material->GetName(), "Paint");
    EXPECT_EQ(static_cast<TQuillonMesh*>(duplicator.GetMap().at(Hand))->GetMaterialSource(), material);
}

// Finger's class was never registered, so duplication throws partway through. The new owner ends
// empty and Def's count returns to the two originals, so the copies made before the failure were
// freed.
TEST_F(SceneTree, AFailedCopyLeavesNothingBehind) {
    Make<TUnlistedMesh>(Scene, Hand, "Finger");
    TComponent other(nullptr);
    EXPECT_NE(ErrorOf<EFilerError>([&] { Body->Duplicate(&other, false); }).find("is not registered"),
              std::string::npos);
    EXPECT_EQ(other.GetComponentCount(), 0);
    EXPECT_EQ(Def->GetCopyCount(), 2);
}

TEST_F(SceneTree, ACopyInsideAMeshOwnerLeavesItsListWhenFreed) {
    // Holder has no owner, so the test deletes it itself; a mesh copied into a mesh owner joins
    // that owner's mesh list.
    auto* holder = Make<TQuillonMesh>(nullptr, nullptr, "Holder");
    auto* copy = static_cast<TQuillonMesh*>(Arm->Duplicate(holder, false));
    EXPECT_EQ(holder->GetMeshes(), std::vector<TQuillonMesh*>{copy});
    delete copy;
    EXPECT_TRUE(holder->GetMeshes().empty());
    holder->SetWrapMode(TMeshWrapMode::Stretch);  // walks the list: nothing freed is left in it
    delete holder;
}

TEST_F(SceneTree, AsAProxyTheCopyDrawsTheControlItself) {
    TComponent other(nullptr);
    // true asks for a proxy: a TProxyObject in the new owner that refers back to Floor and reports
    // its width.
    auto* proxy = dynamic_cast<TProxyObject*>(Floor->Duplicate(&other, true));
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->GetOwner(), &other);
    EXPECT_EQ(proxy->GetSourceObject(), Floor);
    EXPECT_EQ(proxy->GetWidth(), 100);
}

// The copy shares the static definition, so it still draws the same 8 x 8 green pixels after its
// source is deleted, and the definition is freed only with the copy.
TEST_F(SceneTree, ACopyDrawsFromTheSharedStaticDefinitionAfterItsSourceIsGone) {
    int freed = 0;
    auto* def = new TCountedDef(&freed);
    auto* source = Make<TQuillonMesh>(Scene, nullptr, "");
    source->LoadFromDefinition(def);
    source->SetIsStatic(true);  // the geometry lives only in the definition's GPU buffer now
    source->SetMaterialSource(Material);
    BeginAndClear();
    source->RenderInternal(*Context);
    const std::vector<TAlphaColor> first = Picture();
    Context->EndSceneRendering();
    EXPECT_EQ(std::count(first.begin(), first.end(), kGreen), 8 * 8) << "source";
    std::unique_ptr<TComponent> copy(source->Duplicate(nullptr, false));
    delete source;
    BeginAndClear();
    static_cast<TQuillonMesh*>(copy.get())->RenderInternal(*Context);
    const std::vector<TAlphaColor> picture = Picture();
    Context->EndSceneRendering();
    EXPECT_EQ(std::count(picture.begin(), picture.end(), kGreen), 8 * 8);
    EXPECT_EQ(freed, 0);
    copy.reset();
    EXPECT_EQ(freed, 1);
}
