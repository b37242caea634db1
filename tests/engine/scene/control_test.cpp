/*
 * Exercises TQuillonTransform as a scene control: its defaults, the registry that maps names to
 * controls, name clashes, rebuilding a registry through a source-to-copy map, turning a matrix
 * into parts and back, its absolute box, and saving to and loading from a transform definition.
 * The Tree fixture gives most tests a root with three children that it both owns and parents.
 * Setting a qualified name on a child therefore registers it in the root's registry. Tests then
 * rename, remove, move or delete controls and check what lookups and registry sizes answer.
 */
#include "engine/scene/control.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/scene/transform.h"
#include "framework/log.h"
#include "lib/formats/material_def.h"
#include "support/error_text.h"

namespace {

// A root control owning and parenting three children, "a" registered under its qualified name.
struct Tree : ::testing::Test {
    // Fields initialise in declaration order, so Root must come first: each Make below reads it.
    TQuillonTransform* Root = new TQuillonTransform(nullptr);
    TQuillonTransform* A = Make();
    TQuillonTransform* B = Make();
    TQuillonTransform* C = Make();

    // Root is both owner and parent: as owner it frees the child with itself, and as parent it
    // holds the registry that SetQualifiedName writes into.
    TQuillonTransform* Make() {
        auto* control = new TQuillonTransform(Root);
        control->SetParent(Root);
        return control;
    }
    // Only Root is deleted; A, B and C go with it as components it owns.
    ~Tree() override { delete Root; }
};

}  // namespace

// A fresh control culls against the frustum, is opaque and takes no hits, and its qualified class
// name is dotted, ending in the class name.
TEST(QuillonControl, NewTransformDefaults) {
    TQuillonTransform control(nullptr);
    EXPECT_TRUE(control.GetFrustumCullingCheck());
    EXPECT_TRUE(control.GetOpaque());
    EXPECT_FALSE(control.GetHitTest());
    EXPECT_EQ(control.QualifiedClassName(), "Quillon.Transform.TQuillonTransform");
}

// The registry checked here is Root's: a qualified name lands in the parent's registry, and a
// clash throws with the parent's qualified name in the message.
TEST_F(Tree, RegistryNamesAndTheirErrors) {
    Root->SetQualifiedName("root");
    A->SetQualifiedName("a");
    EXPECT_EQ(Root->FindControlByDeepSearch("a"), A);
    // The failed rename of B changes nothing: the next check still finds A under "a".
    EXPECT_EQ(ErrorOf<std::exception>([&] { B->SetQualifiedName("a"); }), "control \"a\" already exists in root");
    EXPECT_EQ(Root->FindControlByDeepSearch("a"), A);

    // A rename keeps both names; removing the control removes both.
    A->SetQualifiedName("a2");
    // Root now holds "a" and "a2" for A, and GetControlName answers "a", the first name A got.
    EXPECT_EQ(Root->GetControls().size(), 2u);
    EXPECT_EQ(Root->GetControlName(A), "a");
    // RemoveControl drops every entry pointing to A, two here, and a control with no entry reads
    // back an empty name.
    Root->RemoveControl(A);
    EXPECT_TRUE(Root->GetControls().empty());
    EXPECT_EQ(Root->GetControlName(A), "");
}

// Deleting A must drop both its names from Root's registry, leaving "b" as the only entry.
TEST_F(Tree, DestroyingARenamedControlLeavesNoEntryBehind) {
    A->SetQualifiedName("a");
    A->SetQualifiedName("a2");
    B->SetQualifiedName("b");
    delete A;
    ASSERT_EQ(Root->GetControls().size(), 1u);
    EXPECT_EQ(Root->GetControls().begin()->second, B);
    EXPECT_EQ(Root->FindControlByDeepSearch("a2"), nullptr);
    // A control registered in a registry other than its parent's goes from there too.
    C->AddControl("b-alias", B);
    // C is neither B's owner nor its parent, so clearing C's entry shows that a control tracks
    // every registry that names it, not only its parent's.
    delete B;
    EXPECT_TRUE(Root->GetControls().empty());
    EXPECT_TRUE(C->GetControls().empty());
}

// B names C although Root is C's parent; B goes first, then SetQualifiedName puts C into Root's
// registry, so the last check shows C's deletion removed that entry.
TEST_F(Tree, ARegistryHolderThatGoesFirstLeavesNoBackLink) {
    B->AddControl("c", C);
    delete B;
    // C outlives the registry that named it; destroying it later must not reach that registry.
    C->SetQualifiedName("c");
    delete C;
    EXPECT_TRUE(Root->GetControls().empty());
}

// "x" names two controls: B directly in Root's registry, and the grandchild in A's registry one
// level down.
TEST_F(Tree, DeepSearchesAndMoving) {
    A->SetQualifiedName("a");
    auto* grandChild = new TQuillonTransform(A);
    grandChild->SetParent(A);
    grandChild->SetQualifiedName("x");
    B->SetQualifiedName("x");
    EXPECT_EQ(Root->FindControlByDeepSearch("x"), B);  // a direct hit comes first
    EXPECT_EQ(Root->FindControlByDeepSearch(""), nullptr);

    // FindControlsByDeepSearch adds every match to the list passed in, the grandchild and B here,
    // and throws when that list pointer is null.
    TControlSearchResult found;
    Root->FindControlsByDeepSearch("x", &found);
    EXPECT_EQ(found, (TControlSearchResult{{grandChild, false}, {B, false}}));
    EXPECT_EQ(ErrorOf<std::exception>([&] { Root->FindControlsByDeepSearch("x", nullptr); }),
              "result list not assigned");
    // The same control found twice is the dictionary's duplicate error.
    EXPECT_NE(ErrorOf<std::exception>([&] { Root->FindControlsByDeepSearch("x", &found); }), "");

    // MoveControlTo takes the grandchild out of A's registry, puts it into C's under the same
    // name, and makes C its parent and its owner too.
    A->MoveControlTo(grandChild, C);
    EXPECT_EQ(grandChild->GetParent(), C);
    EXPECT_EQ(grandChild->GetOwner(), C);
    EXPECT_EQ(C->FindControlByDeepSearch("x"), grandChild);
    EXPECT_TRUE(A->GetControls().empty());
}

// The owner already has a component named Plane1, so the second one gets the class name without
// its leading T, an underscore and 32 lowercase hex digits: 17 + 32 = 49 characters.
TEST(QuillonControl, ATakenNameBecomesClassNameAndGuid) {
    TQuillonTransform owner(nullptr);
    auto* first = new TQuillonTransform(&owner);
    auto* second = new TQuillonTransform(&owner);
    first->SetName("Plane1");
    second->SetName("Plane1");
    EXPECT_EQ(first->GetName(), "Plane1");
    const std::string name = second->GetName();
    const std::string prefix = "QuillonTransform_";
    ASSERT_EQ(name.size(), prefix.size() + 32) << name;
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    // Only 0-9 and a-f pass, so uppercase letters, dashes or braces in the suffix would fail.
    const auto lowerHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    EXPECT_TRUE(std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(), lowerHex)) << name;
}

// DoDuplicate looks each registered control up in the map: "part" maps to partCopy and is kept,
// while "lost" has no entry, so it is logged and left out, giving one entry.
TEST(QuillonControl, DuplicationRebuildsTheRegistryThroughTheMap) {
    TQuillonTransform source(nullptr), copy(nullptr), partCopy(nullptr);
    auto* part = new TQuillonTransform(&source);
    auto* lost = new TQuillonTransform(&source);
    source.AddControl("part", part);
    source.AddControl("lost", lost);
    TLogCapture log;
    copy.DoDuplicate(&source, {{part, &partCopy}});
    EXPECT_EQ(copy.FindControlByDeepSearch("part"), &partCopy);
    EXPECT_EQ(copy.GetControls().size(), 1u);
    EXPECT_TRUE(log.Contains("<WARNING> TQuillonControl.DoDuplicate - cannot find duplicated control lost"));
}

TEST(QuillonTransform, LocalMatrixFromAWholeMatrix) {
    TQuillonTransform control(nullptr);
    // Points multiply on the left, so the scale of 2 applies first and the translation (1,2,3)
    // stays unscaled, which is why the position reads back as (1,2,3).
    const TMatrix3D m = TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({1, 2, 3});
    control.SetLocalTransformMatrix(m);
    EXPECT_EQ(control.GetPosition().GetPoint(), (TPoint3D{1, 2, 3}));
    EXPECT_EQ(control.GetScale().GetPoint(), (TPoint3D{2, 2, 2}));
    EXPECT_EQ(control.GetTransformMatrix(), m);

    // Setting a quaternion rebuilds the matrix from the parts, the rotation without its centre.
    control.SetRotationCenter({5, 5, 5});
    // Worked through: (1,0,0) scaled by 2 is (2,0,0), turned 90 degrees about Z is (0,2,0), and
    // moved by (1,2,3) is (1,4,3); the centre (5,5,5) plays no part.
    control.SetRotation(TQuaternion3D::Create(TPoint3D{0, 0, 1}, 3.14159265f / 2).ToVector3D());
    const TPoint3D p = TPoint3D{1, 0, 0} * control.GetTransformMatrix();
    EXPECT_NEAR(p.X, 1, 1E-5);
    EXPECT_NEAR(p.Y, 4, 1E-5);
    EXPECT_NEAR(p.Z, 3, 1E-5);
}

// The box is 2 on each side around the local origin, and its absolute position is (10,0,0) plus
// the parent's (0,5,0), so 9..11, 4..6 and -1..1. The parent moves after the child's size is set,
// so the box follows the parent's current matrix.
TEST(QuillonControl, AbsoluteBoxFollowsTheAbsoluteMatrix) {
    TQuillonTransform parent(nullptr);
    auto* control = new TQuillonTransform(nullptr);
    control->SetParent(&parent);
    control->SetWidth(2);
    control->SetHeight(2);
    control->SetDepth(2);
    control->SetPosition({10, 0, 0});
    parent.SetPosition({0, 5, 0});
    const TBoundingBox box = control->GetAbsoluteBoundingBox();
    EXPECT_EQ(box, (TBoundingBox{9, 4, -1, 11, 6, 1}));
}

// Opaque, hit test and frustum check are flipped from their defaults so the load below proves each
// is read; the type's qualified class name is stored under ExtendedClassName.
TEST(QuillonTransform, DefinitionRoundTrip) {
    TQuillonTransform source(nullptr);
    source.SetPosition({1.25f, -2, 3});
    source.SetScale({2, 3, 4});
    source.SetRotationAngle({0, 90, 0});
    source.SetOpaque(false);
    source.SetOpacity(0.25f);
    source.SetTwoSide(true);
    source.SetHitTest(true);
    source.SetFrustumCullingCheck(false);
    source.SetWidth(7);
    TTransformDef def;
    source.StoreToDefinition(&def);
    EXPECT_EQ(std::get<std::string>(def.GetProperties().at("ExtendedClassName")),
              "Quillon.Transform.TQuillonTransform");

    TQuillonTransform loaded(nullptr);
    loaded.LoadFromDefinition(&def);
    EXPECT_EQ(loaded.GetDef(), &def);
    EXPECT_EQ(loaded.GetPosition().GetPoint(), source.GetPosition().GetPoint());
    EXPECT_EQ(loaded.GetScale().GetPoint(), source.GetScale().GetPoint());
    EXPECT_EQ(loaded.GetRotationAngle().GetPoint(), source.GetRotationAngle().GetPoint());
    EXPECT_FALSE(loaded.GetOpaque());
    EXPECT_FLOAT_EQ(loaded.GetOpacity(), 0.25f);
    EXPECT_TRUE(loaded.GetTwoSide());
    EXPECT_TRUE(loaded.GetHitTest());
    EXPECT_FALSE(loaded.GetFrustumCullingCheck());
    EXPECT_FLOAT_EQ(loaded.GetWidth(), 7);
    // The matrix holds a 90-degree turn rebuilt through trigonometry, so entries are compared with
    // a tolerance; i / 4 is the row and i % 4 the column.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(loaded.GetTransformMatrix().M[i / 4][i % 4], source.GetTransformMatrix().M[i / 4][i % 4], 1E-5);
}

// LoadFromDefinition throws on a definition that is not a transform definition, while
// StoreToDefinition leaves such a definition alone.
TEST(QuillonTransform, DefinitionErrors) {
    TQuillonTransform control(nullptr);
    TMaterialDef notATransform;
    EXPECT_EQ(ErrorOf<std::exception>([&] { control.LoadFromDefinition(&notATransform); }),
              "unexpected definition - no transformdef submitted");
    control.StoreToDefinition(&notATransform);  // ignored

    TTransformDef def;
    // A point stored as a string needs all its parts: "1;2" has two, and the error quotes the
    // value. A value of another type, a bool here, gets an error naming the property instead.
    def.GetProperties()["Position"] = std::string("1;2");
    EXPECT_EQ(ErrorOf<std::exception>([&] { control.LoadFromDefinition(&def); }), "invalid point value \"1;2\"");
    def.GetProperties()["Position"] = true;
    EXPECT_EQ(ErrorOf<std::exception>([&] { control.LoadFromDefinition(&def); }),
              "invalid point value for \"Position\"");
}
