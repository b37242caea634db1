/*
 * Checks the component filer: storing a component tree as bytes and reading it back under a new
 * owner with its values, children, references and 3D settings, plus the errors raised for corrupt,
 * truncated or failing input. Storing goes through Store or a TWriter over a TMemoryStream,
 * loading through Load or a TReader, and both need class names registered with
 * RegisterComponentClass first. Several tests patch bytes of a stored form at offsets found by
 * searching for known names, relying on names being written as a 4-byte length followed by their
 * text. Every failing read must raise EFilerError and leave the receiving owner with only what it
 * held before. The proxy tests draw a TProbe through a TProxyObject and check the matrices it was
 * drawn with.
 */
#include "framework/filer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "framework/context3d.h"
#include "framework/control3d.h"
#include "framework/proxy_object.h"
#include "tests/support/error_text.h"
#include "tests/support/stored_form.h"
#include "tests/support/stored_part.h"

namespace {

// Records the absolute matrix it is drawn with.
class TProbe : public TControl3D {
public:
    using TControl3D::TControl3D;
    std::vector<TMatrix3D> Drawn;

protected:
    // Records the absolute matrix at draw time, so a test can see where a proxy placed it.
    void Render(TContext3D&) override { Drawn.push_back(GetAbsoluteMatrix()); }
};

class TPlainContext : public TContext3D {};

// Each test calls this; registering the same name and class again does nothing.
void Register() {
    RegisterStoredPart();
    RegisterComponentClass<TDummy>("TDummy");
    RegisterComponentClass<TLight>("TLight");
}

// Where a stored root's name text starts: after the signature and the length-prefixed class name and its own length.
constexpr size_t kNameText = 4 + 4 + 11 + 4;

bool Holds(const std::vector<uint8_t>& AData, const std::string& AText) {
    // True when AText appears anywhere in the bytes, to check whether a name or value was written.
    return std::search(AData.begin(), AData.end(), AText.begin(), AText.end()) != AData.end();
}

// A root part named "Root" with two children, the second holding a grandchild; every value set away from its
// default, the link pointing at a component beside the tree.
struct StoredTree : ::testing::Test {
    TComponent Owner{nullptr};
    // Target lies outside Root's tree, so Link must be stored as a reference by name.
    TComponent* Target = new TComponent(&Owner);
    TStoredPart* Root = new TStoredPart(&Owner);

    StoredTree() {
        Register();
        Target->SetName("Target");
        Root->SetName("Root");
        Root->Flag = false;
        Root->Count = -7;
        Root->Weight = 2.5f;
        Root->Label = "floor";
        Root->Point = {1, 2, 3};
        Root->Vector = {4, 5, 6, 7};
        Root->Link = Target;
        Root->Items = {3, 1, 2};
        for (const char* name : {"First", "Second"}) {
            auto* child = new TStoredPart(&Owner);
            child->SetName(name);
            child->SetParent(Root);
        }
        auto* grandchild = new TStoredPart(&Owner);
        grandchild->Count = 9;
        // The grandchild has no name.
        grandchild->SetParent(Root->GetChild(1));
    }
};

}  // namespace

TEST_F(StoredTree, RoundTripsValuesChildrenAndReferences) {
    const std::vector<uint8_t> data = Store(*Root);
    TComponent into(nullptr);
    into.InsertComponent(Target);  // the reference resolves through the new owner's components
    auto* copy = dynamic_cast<TStoredPart*>(Load(data, &into));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetOwner(), &into);
    EXPECT_EQ(copy->GetName(), "Root");
    EXPECT_FALSE(copy->Flag);
    EXPECT_EQ(copy->Count, -7);
    EXPECT_EQ(copy->Weight, 2.5f);
    EXPECT_EQ(copy->Label, "floor");
    EXPECT_EQ(copy->Point, (TPoint3D{1, 2, 3}));
    EXPECT_EQ(copy->Vector.W, 7);
    EXPECT_EQ(copy->Link, Target);
    EXPECT_EQ(copy->Items, (std::vector<int32_t>{3, 1, 2}));
    ASSERT_EQ(copy->GetChildrenCount(), 2);
    EXPECT_EQ(copy->GetChild(0)->GetName(), "First");
    ASSERT_EQ(copy->GetChild(1)->GetChildrenCount(), 1);
    // The grandchild's Count of 9 comes back two levels down.
    EXPECT_EQ(static_cast<TStoredPart*>(copy->GetChild(1)->GetChild(0))->Count, 9);
    // Hands Target back to the fixture's Owner before into is destroyed.
    Owner.InsertComponent(Target);
}

TEST_F(StoredTree, WritesOnlyValuesAwayFromTheirDefaultsAndNeverTheReadOnlyOnes) {
    TStoredPart fresh(nullptr);
    // A fresh part with no name and every value at its default.
    const std::vector<uint8_t> plain = Store(fresh);
    for (const char* name : {"Flag", "Count", "Weight", "Label", "Point", "Link", "Items", "Legacy"})
        EXPECT_FALSE(Holds(plain, name)) << name;
    EXPECT_TRUE(Holds(plain, "Vector"));  // declared without a default: always written
    // Count, set to -7 away from its default, is written.
    EXPECT_TRUE(Holds(Store(*Root), "Count"));
}

TEST_F(StoredTree, AValueDeclaredForReadingOnlyIsReadAndDropped) {
    // Store a part, then splice a "Legacy" single in front of its end of properties.
    TStoredPart plain(nullptr);
    std::vector<uint8_t> data = Store(plain);
    // A 4-byte length of 6, the name, the vaSingle tag, then the float's 4 bytes in memory order.
    std::vector<uint8_t> legacy = {6, 0, 0, 0, 'L', 'e', 'g', 'a', 'c', 'y', uint8_t(TValueType::vaSingle)};
    const float value = 0.5f;
    legacy.insert(legacy.end(), reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value) + 4);
    // The name is empty: the first property name ("Vector") starts where the name's text would.
    const size_t at = kNameText;
    // The splice lands between the empty name and the first property, so it is read as one of the
    // root's properties.
    data.insert(data.begin() + at, legacy.begin(), legacy.end());
    TComponent into(nullptr);
    auto* copy = dynamic_cast<TStoredPart*>(Load(data, &into));
    ASSERT_NE(copy, nullptr);
    // The legacy value is read once and is not written back by a later Store.
    EXPECT_EQ(copy->LegacyReads, 1);
    EXPECT_FALSE(Holds(Store(*copy), "Legacy"));
}

TEST_F(StoredTree, ChildrenMarkedNotStoredAreLeftOutWithTheirSubtrees) {
    // The second child holds the grandchild: leaving it out leaves out its whole subtree, stored or not.
    auto* first = static_cast<TStoredPart*>(Root->GetChild(0));
    auto* second = static_cast<TStoredPart*>(Root->GetChild(1));
    // With Stored false, the writer skips second and its grandchild when walking Root's children.
    second->SetStored(false);
    second->Label = "made-from-elsewhere";
    TMemoryStream stream;
    TWriter writer(stream);
    writer.WriteRootComponent(*Root);
    // Lists the components in the order written: only Root and First.
    EXPECT_EQ(writer.GetWritten(), (std::vector<TComponent*>{Root, first}));
    EXPECT_FALSE(Holds(stream.GetData(), "Second"));
    EXPECT_FALSE(Holds(stream.GetData(), "made-from-elsewhere"));

    TComponent into(nullptr);
    into.InsertComponent(Target);
    auto* copy = dynamic_cast<TStoredPart*>(Load(stream.GetData(), &into));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->GetChildrenCount(), 1);
    EXPECT_EQ(copy->GetChild(0)->GetName(), "First");
    // The loaded child keeps its Stored flag set.
    EXPECT_TRUE(copy->GetChild(0)->GetStored());
    Owner.InsertComponent(Target);

    // Asked for directly, a component is written whatever its flag: the flag is about children.
    EXPECT_TRUE(Holds(Store(*second), "made-from-elsewhere"));
}

TEST_F(StoredTree, ALinkToAnUnnamedComponentIsLeftUnsetUnlessTheCallerKnowsIt) {
    auto* unnamed = static_cast<TStoredPart*>(Root->GetChild(1)->GetChild(0));
    // The grandchild has no name, so the writer records it in GetReferences under a key.
    Root->Link = unnamed;
    TMemoryStream stream;
    TWriter writer(stream);
    writer.WriteRootComponent(*Root);
    ASSERT_EQ(writer.GetReferences().size(), 1u);
    const std::string key = writer.GetReferences().begin()->first;
    EXPECT_EQ(writer.GetReferences().begin()->second, unnamed);

    TComponent into(nullptr), intoAgain(nullptr);
    stream.SetPosition(0);
    auto* plain = dynamic_cast<TStoredPart*>(TReader(stream).ReadRootComponent(&into));
    ASSERT_NE(plain, nullptr);
    // A reader with no lookup cannot resolve the key and leaves Link null.
    EXPECT_EQ(plain->Link, nullptr);

    stream.SetPosition(0);
    TReader reader(stream);
    // OnFindComponent resolves names the reader does not know; here it maps the writer's key to
    // Target.
    reader.OnFindComponent = [&](const std::string& AName) { return AName == key ? Target : nullptr; };
    auto* told = dynamic_cast<TStoredPart*>(reader.ReadRootComponent(&intoAgain));
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->Link, Target);
}

TEST_F(StoredTree, EveryTruncationFailsCleanlyAndLeavesNothingBehind) {
    const std::vector<uint8_t> data = Store(*Root);
    // Every prefix, from empty up to one byte short of the whole form, must fail.
    for (size_t length = 0; length < data.size(); ++length) {
        TComponent into(nullptr);
        into.InsertComponent(Target);
        const std::string error = ErrorOf<EFilerError>([&] {
            Load({data.begin(), data.begin() + long(length)}, &into);
        });
        EXPECT_NE(error.find("invalid stored form"), std::string::npos) << length;
        // Only Target remains under into: components made before the failure are gone.
        EXPECT_EQ(into.GetComponentCount(), 1) << length;
        Owner.InsertComponent(Target);
    }
}

TEST_F(StoredTree, CorruptFormsGiveClearErrors) {
    const std::vector<uint8_t> good = Store(*Root);
    const auto patched = [&](size_t AAt, std::vector<uint8_t> ABytes) {
        // Copies good and overwrites bytes starting at AAt.
        std::vector<uint8_t> data = good;
        std::copy(ABytes.begin(), ABytes.end(), data.begin() + long(AAt));
        return data;
    };
    const auto rootProperty = [&](const std::string& AName) {  // offset of a property's value tag
        const auto it = std::search(good.begin(), good.end(), AName.begin(), AName.end());
        // The offset just past the name's text, where its value's type tag starts.
        return size_t(it - good.begin()) + AName.size();
    };
    struct Case {
        const char* What;
        std::vector<uint8_t> Data;
        const char* Expected;
    };
    // Offset 8 is the first letter of the root class name, after the signature and its length;
    // Count - 5 is the C of "Count", giving "Mount"; Label + 1 is the string length, set far past
    // the data; Link + 5 skips the tag and the 4-byte length to the first letter of "Target";
    // kNameText is the first letter of "Root".
    const Case cases[] = {
        {"signature", patched(0, {'X'}), "not a stored component form"},
        {"class", patched(8, {'Q'}), "class \"QStoredPart\" not found"},
        {"property name", patched(rootProperty("Count") - 5, {'M'}),
         "property \"Mount\" does not exist in TStoredPart"},
        {"value kind", patched(rootProperty("Count"), {uint8_t(TValueType::vaString)}),
         "an integer value was expected, not a string (property \"Count\")"},
        {"unknown tag", patched(rootProperty("Weight"), {200}), "unknown value type 200"},
        {"huge string", patched(rootProperty("Label") + 1, {0xFF, 0xFF, 0xFF, 0x7F}), "unexpected end of stream"},
        {"unknown link", patched(rootProperty("Link") + 5, {'X'}),
         "property \"Link\" names the unknown component \"Xarget\""},
        {"bad name", patched(kNameText, {'-'}), "cannot set"},
    };
    for (const Case& c : cases) {
        TComponent into(nullptr);
        into.InsertComponent(Target);
        const std::string error = ErrorOf<EFilerError>([&] { Load(c.Data, &into); });
        EXPECT_NE(error.find(c.Expected), std::string::npos) << c.What << ": " << error;
        // Each failure leaves into holding only Target.
        EXPECT_EQ(into.GetComponentCount(), 1) << c.What;
        Owner.InsertComponent(Target);
    }
}

// Parts that fail in one step of being read: made, or finished once the tree is read.
class TUnmadePart : public TStoredPart {
public:
    // Throws during construction, so the reader fails while making the child.
    explicit TUnmadePart(TComponent* AOwner) : TStoredPart(AOwner) { throw Exception("no room"); }
};

class TUnfinishedPart : public TStoredPart {
public:
    using TStoredPart::TStoredPart;

protected:
    // Throws from Loaded, which runs once the whole tree is read.
    void Loaded() override { throw Exception("half done"); }
};

TEST(Filer, AFailingStepOfAnyComponentIsAReadErrorAndLeavesNothing) {
    Register();
    RegisterComponentClass<TUnmadePart>("TUnmadePart");
    RegisterComponentClass<TUnfinishedPart>("TUnfinishedPart");
    // A stored part with one child, whose class name is then replaced by a failing class's.
    TComponent source(nullptr);
    auto* root = new TStoredPart(&source);
    auto* child = new TStoredPart(&source);
    child->SetName("Child");
    child->SetParent(root);
    const std::vector<uint8_t> good = Store(*root);
    const std::string stored = "TStoredPart";
    // Searching from offset 9 skips the root's class name, which starts at 8, and finds the
    // child's.
    const long childClass = std::search(good.begin() + 9, good.end(), stored.begin(), stored.end()) - good.begin();
    struct Case {
        std::string Class;
        const char* Expected;
    };
    for (const Case& c : {Case{"TUnmadePart", "invalid stored form: no room"},
                          Case{"TUnfinishedPart", "invalid stored form: cannot finish loading \"Child\": half done"}}) {
        std::vector<uint8_t> data = good;
        std::vector<uint8_t> name(4 + c.Class.size());
        const auto length = uint32_t(c.Class.size());
        std::memcpy(name.data(), &length, 4);
        std::memcpy(name.data() + 4, c.Class.data(), c.Class.size());
        // Removes the child's 4-byte length and class name, then inserts the new length and name
        // in their place.
        data.erase(data.begin() + childClass - 4, data.begin() + childClass + long(stored.size()));
        data.insert(data.begin() + childClass - 4, name.begin(), name.end());
        TComponent into(nullptr);
        EXPECT_EQ(ErrorOf<EFilerError>([&] { Load(data, &into); }), c.Expected) << c.Class;
        // Nothing is left under into, not even the root made before the child.
        EXPECT_EQ(into.GetComponentCount(), 0) << c.Class;
    }
}

TEST(Filer, DeepNestingIsRefusedBeforeTheStackRunsOut) {
    Register();
    TComponent owner(nullptr);
    auto* root = new TStoredPart(&owner);
    TStoredPart* last = root;
    // 300 children under the root make a chain 301 deep, which the reader refuses with an error.
    for (int i = 0; i < 300; ++i) {
        auto* child = new TStoredPart(&owner);
        child->SetParent(last);
        last = child;
    }
    const std::vector<uint8_t> data = Store(*root);
    TComponent into(nullptr);
    EXPECT_NE(ErrorOf<EFilerError>([&] { Load(data, &into); }).find("nested too deeply"), std::string::npos);
    EXPECT_EQ(into.GetComponentCount(), 0);
}

TEST(Filer, RegistryRefusesConflictsAndUnregisteredClasses) {
    Register();
    Register();  // the same pairs again: nothing happens
    // Reusing a registered name for another class throws.
    EXPECT_EQ(ErrorOf<EFilerError>([] { RegisterComponentClass<TCamera>("TStoredPart"); }),
              "class \"TStoredPart\" is already registered");
    TCamera camera(nullptr);
    EXPECT_NE(ErrorOf<EFilerError>([&] { Store(camera); }).find("is not registered"), std::string::npos);
    // An unregistered class gives an empty name, a registered one its name.
    EXPECT_TRUE(FindComponentClassName(camera).empty());
    EXPECT_EQ(FindComponentClassName(TDummy(nullptr)), "TDummy");
}

TEST(Filer, ThreeDControlsKeepTheirMatrixAndSettings) {
    Register();
    TDummy dummy(nullptr);
    // Turns in this order build a quaternion that the final angles alone would not give.
    dummy.SetRotationAngle({30, 0, 0});
    dummy.SetRotationAngle({30, 40, 0});
    dummy.SetRotationAngle({80, 40, 0});
    dummy.SetPosition({1, -2, 3});
    dummy.SetScale({2, 2, 2});
    dummy.SetWidth(4);
    dummy.SetOpacity(0.25f);
    dummy.SetVisible(false);
    dummy.SetProjection(TProjection::Screen);
    TComponent into(nullptr);
    auto* copy = dynamic_cast<TDummy*>(Load(Store(dummy), &into));
    ASSERT_NE(copy, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(copy->GetLocalMatrix().V[i], dummy.GetLocalMatrix().V[i], 1e-6f) << i;
    EXPECT_EQ(copy->GetRotationAngle().GetPoint(), dummy.GetRotationAngle().GetPoint());
    EXPECT_EQ(copy->GetWidth(), 4);
    EXPECT_EQ(copy->GetOpacity(), 0.25f);
    EXPECT_FALSE(copy->GetVisible());
    EXPECT_EQ(copy->GetProjection(), TProjection::Screen);

    // A spot light given the point light's cone keeps it: the cone's defaults follow the light type.
    TLight light(nullptr);
    light.SetLightType(ltSpot);
    // 180 is the point light's default but not the spot light's, so it is written and survives,
    // while the exponent stays at the spot default of 4.
    light.SetSpotCutOff(180);
    light.SetColor(0xFF102030);
    auto* lightCopy = dynamic_cast<TLight*>(Load(Store(light), &into));
    ASSERT_NE(lightCopy, nullptr);
    EXPECT_EQ(lightCopy->GetLightType(), ltSpot);
    EXPECT_EQ(lightCopy->GetSpotCutOff(), 180);
    EXPECT_EQ(lightCopy->GetSpotExponent(), 4);
    EXPECT_EQ(lightCopy->GetColor(), 0xFF102030u);
}

TEST(ProxyObject, DrawsItsSourceAtItsOwnPlaceAndForgetsAGoneSource) {
    TPlainContext context;
    // source has no owner; the delete below is its only release.
    auto* source = new TProbe(nullptr);
    source->SetPosition({5, 0, 0});
    source->SetWidth(3);
    auto* child = new TProbe(nullptr);
    child->SetPosition({0, 1, 0});
    child->SetParent(source);
    TProxyObject proxy(nullptr);
    proxy.SetSourceObject(source);
    proxy.SetPosition({0, 0, 7});
    // The proxy takes its width from the source.
    EXPECT_EQ(proxy.GetWidth(), 3);

    // The proxy draws source at its own place, (0, 0, 7) instead of (5, 0, 0), and the child at
    // its (0, 1, 0) offset from there.
    proxy.RenderInternal(context);
    ASSERT_EQ(source->Drawn.size(), 1u);
    EXPECT_EQ(source->Drawn[0].M[3].ToPoint3D(), (TPoint3D{0, 0, 7}));
    ASSERT_EQ(child->Drawn.size(), 1u);
    EXPECT_EQ(child->Drawn[0].M[3].ToPoint3D(), (TPoint3D{0, 1, 7}));
    // The source's own place is back afterwards, for it and its children.
    EXPECT_EQ(source->GetAbsolutePosition(), (TPoint3D{5, 0, 0}));
    EXPECT_EQ(child->GetAbsolutePosition(), (TPoint3D{5, 1, 0}));

    // In a viewport the list draws the children, not their parent; the proxy still draws them, once each.
    source->SetRenderChildren(false);
    proxy.RenderInternal(context);
    EXPECT_EQ(child->Drawn.size(), 2u);
    EXPECT_EQ(child->Drawn[1].M[3].ToPoint3D(), (TPoint3D{0, 1, 7}));
    EXPECT_FALSE(source->GetRenderChildren());

    delete source;
    // Deleting the source clears the proxy's link.
    EXPECT_EQ(proxy.GetSourceObject(), nullptr);
    proxy.RenderInternal(context);  // draws nothing, and does not touch the freed source
}

TEST(ProxyObject, AProxyAmongItsSourcesChildrenDrawsOnlyOnce) {
    TPlainContext context;
    TProbe source(nullptr);
    auto* proxy = new TProxyObject(nullptr);
    proxy->SetParent(&source);
    proxy->SetSourceObject(&source);
    // The proxy is a child of its own source, so drawing the source's children must not draw the
    // source again; it is drawn exactly once.
    proxy->RenderInternal(context);
    EXPECT_EQ(source.Drawn.size(), 1u);
}
