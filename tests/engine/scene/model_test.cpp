// The model control: its tree built from a model file, who frees its definition, the reader chosen at model level,
// its own settings and its interpolators.
#include "engine/scene/model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/scene/animation.h"
#include "engine/scene/animation_manager.h"
#include "engine/scene/armature.h"
#include "engine/scene/assets_manager.h"
#include "engine/scene/camera.h"
#include "engine/scene/duplicator.h"
#include "engine/scene/light.h"
#include "engine/scene/model_loader.h"
#include "engine/scene/segment.h"
#include "framework/control3d.h"
#include "framework/log.h"
#include "lib/formats/animation_def.h"
#include "lib/formats/def_json.h"
#include "support/error_text.h"
#include "support/model_files.h"
#include "support/stored_form.h"

namespace {

TMatrix3D Translation(float AX, float AY, float AZ) {
    return TMatrix3D::CreateTranslation({AX, AY, AZ});
}

TMatrix3D Scaling(float AX, float AY, float AZ) {
    return TMatrix3D::CreateScaling({AX, AY, AZ});
}

// Compares all 16 entries within 1E-5. Each failure names the matrix and the element index.
void ExpectMatrix(const TMatrix3D& AActual, const TMatrix3D& AExpected, const std::string& AWhat) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(AActual.V[i], AExpected.V[i], 1E-5) << AWhat << " element " << i;
}

// Searches direct children only and returns the first match by name, or null.
TFmxObject* ChildNamed(const TFmxObject& AParent, const std::string& AName) {
    for (TFmxObject* child : AParent.GetChildren())
        if (child->GetName() == AName) return child;
    return nullptr;
}

// Body (with a camera) holds Arm, which holds Hand and a light; Leg beside Body; a segment under the model. Only
// translations and scalings, so every product is exact.
std::unique_ptr<TModelDef> TreeModel() {
    auto model = std::make_unique<TModelDef>();
    model->SetId("Model");
    TMeshDef* body = AddSquare(*model, "Body", Translation(1, 2, 3));
    // Absolute matrices are built as local × parent. For Arm that is S(2)·T(0,−1,0)·T(1,2,3), so
    // its origin maps to (0,−1,0) and then to (1,1,3).
    TMeshDef* arm = AddSquare(*body, "Arm", Scaling(2, 2, 2) * Translation(0, -1, 0));
    AddSquare(*arm, "Hand", Translation(0.5f, 0, 0));
    AddSquare(*model, "Leg", Translation(-4, 0, 0));
    // The segment sits directly under the model, so its absolute matrix is its own translation.
    auto* segment = model->AddNewChild<TSegmentDef>(model.get());
    segment->SetId("Wheel");
    segment->FReference = "parts/wheel";
    segment->SetTransform(Translation(0, 0, 7));

    TLightDef* light = model->AddLight(std::make_unique<TLightDef>());
    light->SetId("Lamp");
    // The light is listed with the model but owned by Arm, so its control is built under Arm's
    // control.
    light->AssignOwner(arm);
    light->FLightType = 1;
    light->SetTransform(Translation(0, 0, -1));
    TCameraDef* camera = model->AddCamera(std::make_unique<TCameraDef>());
    camera->SetId("Eye");
    // Likewise, the camera is built under Body.
    camera->AssignOwner(body);
    camera->SetTransform(Translation(0, -3, 0));
    TArmatureDef* armature = model->AddArmature(std::make_unique<TArmatureDef>());
    armature->SetId("Rig");
    armature->SetRoot(std::make_unique<TJointDef>())->SetId("Hip");
    TAnimationDef* walk = model->AddAnimation(std::make_unique<TAnimationDef>());
    walk->SetId("Walk");
    model->CreateMetaData()->SetTag("Author", std::string("Ann"));
    return model;
}

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterSceneClasses(); }

    TTempDir Dir;
    TLogCapture Log;
};

// ---------------------------------------------------------------------------------------------------------------
// The tree

TEST_F(ModelTest, AModelFilesTreeComesBackWithItsParentsMatricesAndDebugLines) {
    const std::string file = Dir.File("tree.q3d");
    WriteModelFile(*TreeModel(), file);

    TComponent owner(nullptr);
    // Creates a new model owned by owner. The model is named after the definition's id, "Model".
    TQuillonModel* model = TQuillonModel::LoadNewModelFromFile(&owner, TQuillonLoadOptions::ForPath(file));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetName(), "Model");
    EXPECT_EQ(model->GetOwner(), &owner);
    ASSERT_NE(model->GetModelDef(), nullptr);
    ASSERT_NE(model->GetMetaData(), nullptr);
    EXPECT_EQ(std::get<std::string>(*model->GetMetaData()->GetTag("Author")), "Ann");

    auto* body = dynamic_cast<TQuillonMesh*>(ChildNamed(*model, "Body"));
    auto* leg = dynamic_cast<TQuillonMesh*>(ChildNamed(*model, "Leg"));
    ASSERT_NE(body, nullptr);
    ASSERT_NE(leg, nullptr);
    auto* arm = dynamic_cast<TQuillonMesh*>(ChildNamed(*body, "Arm"));
    ASSERT_NE(arm, nullptr);
    auto* hand = dynamic_cast<TQuillonMesh*>(ChildNamed(*arm, "Hand"));
    ASSERT_NE(hand, nullptr);
    // GetMeshes lists direct mesh children only, in order. Arm and Hand are nested and the segment
    // is not a mesh, so the list is Body then Leg.
    EXPECT_EQ(model->GetMeshes(), (std::vector<TQuillonMesh*>{body, leg}));
    EXPECT_EQ(body->GetMeshes(), std::vector<TQuillonMesh*>{arm});
    EXPECT_EQ(hand->GetModel(), model);

    // Light and camera under the controls built from their owners; the armature under the model.
    auto* lamp = dynamic_cast<TQuillonLight*>(ChildNamed(*arm, "Lamp"));
    auto* eye = dynamic_cast<TQuillonCamera*>(ChildNamed(*body, "Eye"));
    auto* rig = dynamic_cast<TQuillonArmature*>(ChildNamed(*model, "Rig"));
    // A segment's control is named after its id with "_Seg" appended, so Wheel becomes Wheel_Seg.
    auto* wheel = dynamic_cast<TQuillonSegment*>(ChildNamed(*model, "Wheel_Seg"));
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(eye, nullptr);
    ASSERT_NE(rig, nullptr);
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel->GetReference(), "parts/wheel");
    // Nothing built from the definition is marked as stored.
    for (TComponent* made : std::vector<TComponent*>{body, leg, arm, hand, lamp, eye, rig, wheel})
        EXPECT_FALSE(made->GetStored()) << made->GetName();
    ASSERT_NE(model->GetAnimationManager(), nullptr);
    EXPECT_NE(model->GetAnimationManager()->FindAnimation("Walk"), nullptr);

    const TMatrix3D bodyAbs = Translation(1, 2, 3);
    const TMatrix3D armAbs = Scaling(2, 2, 2) * Translation(0, -1, 0) * bodyAbs;
    // Hand's origin is (0.5,0,0). Arm scales it to (1,0,0), shifts it to (1,−1,0), and Body moves
    // it to (2,1,3).
    const TMatrix3D handAbs = Translation(0.5f, 0, 0) * armAbs;
    const TMatrix3D lampAbs = Translation(0, 0, -1) * armAbs;
    const TMatrix3D eyeAbs = Translation(0, -3, 0) * bodyAbs;
    ExpectMatrix(body->GetAbsoluteMatrix(), bodyAbs, "Body");
    ExpectMatrix(arm->GetAbsoluteMatrix(), armAbs, "Arm");
    ExpectMatrix(hand->GetAbsoluteMatrix(), handAbs, "Hand");
    ExpectMatrix(leg->GetAbsoluteMatrix(), Translation(-4, 0, 0), "Leg");
    ExpectMatrix(lamp->GetAbsoluteMatrix(), lampAbs, "Lamp");
    ExpectMatrix(eye->GetAbsoluteMatrix(), eyeAbs, "Eye");
    ExpectMatrix(wheel->GetAbsoluteMatrix(), Translation(0, 0, 7), "Wheel");

    // Objects that are no 3D controls get a line without a matrix.
    auto* note = new TFmxObject(hand);
    note->SetName("Note");
    note->SetParent(hand);
    Log.Clear();
    model->DebugOut();
    // Each level indents four spaces. [n] is the object's index among its siblings, and the matrix
    // is the absolute one.
    const auto line = [](const std::string& AIndent, int AIndex, const std::string& AName, const std::string& AClass,
                         const TMatrix3D& AMatrix) {
        return AIndent + "[" + std::to_string(AIndex) + "]" + AName + " (" + AClass + ") [" + MatrixToText(AMatrix) +
               "]";
    };
    // Depth first, each object before its children. Hence Lamp is [1] after Hand under Arm, Eye is
    // [1] under Body, and Leg, Wheel_Seg and Rig are [1] to [3] under the model.
    const std::vector<std::string> expected = {
        line("", 0, "Model", "TQuillonModel", TMatrix3D::Identity),
        line("    ", 0, "Body", "TQuillonMesh", bodyAbs),
        line("        ", 0, "Arm", "TQuillonMesh", armAbs),
        line("            ", 0, "Hand", "TQuillonMesh", handAbs),
        "                [0]Note (TFmxObject)",
        line("            ", 1, "Lamp", "TQuillonLight", lampAbs),
        line("        ", 1, "Eye", "TQuillonCamera", eyeAbs),
        line("    ", 1, "Leg", "TQuillonMesh", Translation(-4, 0, 0)),
        line("    ", 2, "Wheel_Seg", "TQuillonSegment", Translation(0, 0, 7)),
        line("    ", 3, "Rig", "TQuillonArmature", TMatrix3D::Identity),
    };
    EXPECT_EQ(Log.Lines(), expected);
}

// Both copies are built from the same file. Each copy's lamp and eye must land under that copy's
// own Arm and Body, not under the first copy's.
TEST_F(ModelTest, LightsAndCamerasOfASecondCopyGoUnderThatCopysControls) {
    const std::string file = Dir.File("tree.q3d");
    WriteModelFile(*TreeModel(), file);
    TComponent owner(nullptr);
    TQuillonModel* first = TQuillonModel::LoadNewModelFromFile(&owner, TQuillonLoadOptions::ForPath(file));
    TQuillonModel* second = TQuillonModel::LoadNewModelFromFile(&owner, TQuillonLoadOptions::ForPath(file));
    ASSERT_NE(first, second);
    for (TQuillonModel* model : {first, second}) {
        auto* body = ChildNamed(*model, "Body");
        ASSERT_NE(body, nullptr);
        TFmxObject* arm = ChildNamed(*body, "Arm");
        ASSERT_NE(arm, nullptr);
        EXPECT_NE(ChildNamed(*arm, "Lamp"), nullptr) << model->GetName();
        EXPECT_NE(ChildNamed(*body, "Eye"), nullptr) << model->GetName();
    }
}

TEST_F(ModelTest, ConstructionGivesAnEmptyModelWithAYellowWireframeMaterialThatIsNotStored) {
    TComponent owner(nullptr);
    auto* model = new TQuillonModel(&owner);
    EXPECT_TRUE(model->IsModel());
    EXPECT_FALSE(model->GetWireframe());
    EXPECT_FALSE(model->GetHitTest());
    EXPECT_EQ(model->GetDef(), nullptr);
    ASSERT_NE(model->GetAnimationManager(), nullptr);
    auto* wireframe = dynamic_cast<TQuillonColorMaterialSource*>(model->GetWireframeMaterial());
    ASSERT_NE(wireframe, nullptr);
    // The wireframe material is yellow, and the material it produces carries the same colour.
    EXPECT_EQ(wireframe->GetColor(), 0xFFFFFF00u);
    EXPECT_FALSE(wireframe->GetStored());
    auto* material = dynamic_cast<TColorMaterial*>(wireframe->ValidMaterial());
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetColor(), 0xFFFFFF00u);

    // A form holds the model alone.
    TMemoryStream stream;
    TWriter writer(stream);
    writer.WriteRootComponent(*model);
    // Only the model is written; its wireframe material source is not stored.
    EXPECT_EQ(writer.GetWritten(), std::vector<TComponent*>{model});
}

// ---------------------------------------------------------------------------------------------------------------
// Who frees the definition

// A model definition that counts its destructions.
class TCountedModelDef : public TModelDef {
public:
    // Each instance builds one child, "Part", so a model loaded from it has one child. The counter
    // is held by reference and must outlive the definition.
    explicit TCountedModelDef(int& AFreed) : FFreed(AFreed) {
        SetId("Counted");
        AddSquare(*this, "Part", TMatrix3D::Identity);
    }
    // Every destruction adds one, so the count shows how often definitions were freed.
    ~TCountedModelDef() override { ++FFreed; }

private:
    int& FFreed;
};

TEST_F(ModelTest, EachDefinitionIsFreedOnceByTheLastModelThatOwnsItAndNeverWhenItIsKeptElsewhere) {
    struct TCase {
        const char* Name;
        // Loads into models of AOwner, does what the case is about; answers the definitions it made.
        std::function<void(TComponent& AOwner, int& AFreed)> Steps;
        int FreedAfterSteps;
        int FreedAfterOwner;  // once the owner (and every model) is gone
    };
    // Each case is checked twice: after its steps, and again after the owner is gone.
    const TCase cases[] = {
        {"owned: destroyed with its model",
         [](TComponent& AOwner, int& AFreed) {
             TQuillonModel* model = TQuillonModelLoader::LoadModelFromDef(&AOwner, new TCountedModelDef(AFreed));
             delete model;
         },
         1, 1},
        {"owned: cleared, then the model destroyed",
         [](TComponent& AOwner, int& AFreed) {
             TQuillonModel* model = TQuillonModelLoader::LoadModelFromDef(&AOwner, new TCountedModelDef(AFreed));
             model->Clear();
             EXPECT_EQ(model->GetChildrenCount(), 0);
             // The first Clear frees the owned definition. The second finds nothing to free, so
             // the count stays at one.
             model->Clear();
         },
         1, 1},
        {"owned: another definition loaded over it",
         [](TComponent& AOwner, int& AFreed) {
             TQuillonModel* model = TQuillonModelLoader::LoadModelFromDef(&AOwner, new TCountedModelDef(AFreed));
             // The first definition is freed when the second replaces it. The second goes with the
             // model when the owner is destroyed, giving two.
             model->LoadFromDefinition(new TCountedModelDef(AFreed));
             EXPECT_EQ(model->GetChildrenCount(), 1);
         },
         1, 2},
        {"owned: the same definition loaded again builds once",
         [](TComponent& AOwner, int& AFreed) {
             auto* def = new TCountedModelDef(AFreed);
             TQuillonModel* model = TQuillonModelLoader::LoadModelFromDef(&AOwner, def);
             // Loading the same definition again neither frees it nor counts a second copy.
             model->LoadFromDefinition(def);
             EXPECT_EQ(model->GetChildrenCount(), 1);
             EXPECT_EQ(def->GetCopyCount(), 1);
         },
         0, 1},
        {"owned: a stored model destroyed without delete",
         [](TComponent&, int& AFreed) {
             TQuillonModel model(nullptr);
             // The stack model's destruction at the end of the lambda frees what it holds.
             model.LoadFromDefinition(new TCountedModelDef(AFreed));
         },
         1, 1},
        {"shared: the last of two models frees it",
         [](TComponent& AOwner, int& AFreed) {
             auto* def = new TCountedModelDef(AFreed);
             TQuillonModel* first = TQuillonModelLoader::LoadModelFromDef(&AOwner, def);
             TQuillonModel* second = TQuillonModelLoader::LoadModelFromDef(&AOwner, def);
             // With another model still using the definition, deleting the first frees nothing.
             // Clearing the last user frees it.
             delete first;
             EXPECT_EQ(AFreed, 0);
             ASSERT_EQ(second->GetChildrenCount(), 1);
             second->Clear();
         },
         1, 1},
        {"stand-alone: the caller's, through clear, reload and destruction",
         [](TComponent& AOwner, int& AFreed) {
             TCountedModelDef def(AFreed);
             // Marked stand-alone, the definition is never freed by a model. The stack
             // definition's own destructor at the end of the lambda is what makes FreedAfterSteps
             // two.
             def.FIsStandalone = true;
             TQuillonModel* model = TQuillonModelLoader::LoadModelFromDef(&AOwner, &def);
             TQuillonModel* other = TQuillonModelLoader::LoadModelFromDef(&AOwner, &def);
             model->Clear();
             model->LoadFromDefinition(&def);
             model->LoadFromDefinition(new TCountedModelDef(AFreed));
             delete other;
             delete model;
             EXPECT_EQ(AFreed, 1);  // only the owned one
         },
         2, 2},
        {"package: kept through clear, reload and destruction; goes with the package",
         [](TComponent& AOwner, int& AFreed) {
             auto* manager = new TQuillonAssetsManager(&AOwner);
             manager->SetName("Assets");
             TQuillonAssetsPackage* package = manager->AddPackage("Props");
             // The package owns the definition; the model only refers to it by name in the
             // package.
             TModelDef* def = package->AddModel("crate.q3d", std::make_unique<TCountedModelDef>(AFreed));
             auto* model = new TQuillonModel(&AOwner);
             model->SetAssetsManager(manager);
             model->SetPackageName("Props");
             model->SetSource("crate.q3d");
             ASSERT_EQ(model->GetDef(), def);
             EXPECT_EQ(model->GetPackage(), package);
             // The package holds the model, so nothing is embedded.
             EXPECT_TRUE(model->GetBinaryData().empty());
             model->Clear();
             model->SetSource("crate.q3d");
             ASSERT_EQ(model->GetDef(), def);
             TQuillonModel* copy = TQuillonModel::LoadNewModelFromFile(&AOwner, package, "crate.q3d", 0);
             EXPECT_EQ(copy->GetDef(), def);
             delete copy;
             EXPECT_EQ(AFreed, 0);
             // The manager goes first: the model lets go of the package's definition in time.
             delete manager;
             EXPECT_EQ(model->GetDef(), nullptr);
             EXPECT_EQ(model->GetChildrenCount(), 0);
             EXPECT_EQ(model->GetAssetsManager(), nullptr);
             EXPECT_EQ(model->GetPackageName(), "");
         },
         1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int freed = 0;
        {
            // The owner lives in an inner scope so its destruction is counted before
            // FreedAfterOwner is checked.
            TComponent owner(nullptr);
            c.Steps(owner, freed);
            EXPECT_EQ(freed, c.FreedAfterSteps);
        }
        EXPECT_EQ(freed, c.FreedAfterOwner);
    }
}

TEST_F(ModelTest, AStoredModelOfAPackageIsTakenFromThePackageAgainWhenTheFormIsRead) {
    int freed = 0;
    TComponent into(nullptr);
    // The manager is owned by the component the form is later read into.
    auto* manager = new TQuillonAssetsManager(&into);
    manager->SetName("Assets");
    TModelDef* def = manager->AddPackage("Props")->AddModel("crate.q3d", std::make_unique<TCountedModelDef>(freed));

    TDummy root(nullptr);
    root.SetName("Root");
    auto* model = new TQuillonModel(&root);
    model->SetName("Crate");
    model->SetParent(&root);
    model->SetAssetsManager(manager);
    model->SetPackageName("Props");
    model->SetSource("crate.q3d");
    ASSERT_EQ(model->GetDef(), def);
    const std::vector<uint8_t> form = Store(root);
    EXPECT_TRUE(model->GetBinaryData().empty());  // the package keeps the model, the form need not

    // The copy finds the same manager and package again and takes the same definition, not a copy
    // of it.
    auto* copyRoot = dynamic_cast<TFmxObject*>(Load(form, &into));
    ASSERT_NE(copyRoot, nullptr);
    auto* copy = dynamic_cast<TQuillonModel*>(ChildNamed(*copyRoot, "Crate"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetAssetsManager(), manager);
    EXPECT_EQ(copy->GetPackageName(), "Props");
    EXPECT_EQ(copy->GetDef(), def);
    EXPECT_EQ(copy->GetChildrenCount(), 1);
    // Freeing the copy leaves the package's definition alone.
    delete copyRoot;
    EXPECT_EQ(freed, 0);

    // An empty package name empties the model and leaves the definition with the package.
    model->SetPackageName("");
    EXPECT_EQ(model->GetDef(), nullptr);
    EXPECT_EQ(freed, 0);
}

TEST_F(ModelTest, AFailedLoadLeavesTheModelEmptyAndFreesTheDefinitionOnce) {
    int freed = 0;
    auto* def = new TCountedModelDef(freed);
    // The model takes over the definition even though loading fails: the failure empties the model
    // and frees the definition once.
    def->AddNewChild<TTransformDef>(def)->SetId("Group");  // a kind the tree does not build
    TQuillonModel model(nullptr);
    const std::string message = ErrorOf([&] { model.LoadFromDefinition(def); });
    EXPECT_NE(message.find("TQuillonModel.LoadFromDefinition(): "), std::string::npos) << message;
    EXPECT_NE(message.find("not supported yet in hierarchy"), std::string::npos) << message;
    EXPECT_EQ(model.GetDef(), nullptr);
    EXPECT_EQ(model.GetChildrenCount(), 0);
    EXPECT_EQ(freed, 1);

    // A mesh definition is not a model definition and is refused with a typecast error.
    TMeshDef mesh;
    EXPECT_EQ(ErrorOf([&] { model.LoadFromDefinition(&mesh); }),
              "TQuillonModel.LoadFromDefinition(): Invalid class typecast");
}

// ---------------------------------------------------------------------------------------------------------------
// The reader chosen at model level

TEST_F(ModelTest, TheReaderGoesByTheExtensionWithoutCaseAndAnUnknownOneNamesThePath) {
    const std::string plain = Dir.File("plain.q3d");
    const std::string upper = Dir.File("UPPER.Q3D");
    const std::string unknown = Dir.File("model.xyz");
    const std::string none = Dir.File("model");
    // The directory name has a dot but the file name has none, so this path has no extension of
    // its own.
    const std::string dotted = (Dir.Path() / "a.q3d" / "model").string();
    std::filesystem::create_directories(Dir.Path() / "a.q3d");
    for (const std::string& file : {plain, upper, unknown, none, dotted}) WriteModelFile(*OneSquareModel("Part"), file);

    struct TCase {
        std::string Path;
        std::string Ext;  // the options' own
        bool Loads;
    };
    // Extensions match regardless of case. .xyz, no extension and a dot only in a directory all
    // fail. An Ext set in the options overrides the path's own extension.
    const TCase cases[] = {
        {plain, "", true}, {upper, "", true},   {unknown, "", false},
        {none, "", false}, {dotted, "", false}, {unknown, ".Q3D", true},  // the options' Ext wins
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path + " ext " + c.Ext);
        TQuillonLoadOptions options;
        options.FileInfo.PathOrUID = c.Path;
        options.FileInfo.Ext = c.Ext;
        TComponent owner(nullptr);
        std::string message;
        TQuillonModel* model = nullptr;
        try {
            model = TQuillonModel::LoadNewModelFromFile(&owner, options);
        } catch (const EQuillonLoaderException& e) {
            message = e.what();
        }
        if (c.Loads) {
            ASSERT_NE(model, nullptr);
            EXPECT_EQ(model->GetChildrenCount(), 1);
        } else {
            EXPECT_EQ(message, "model format not supported: " + c.Path);
            // A failed load leaves no component behind in the owner.
            EXPECT_EQ(owner.GetComponentCount(), 0);  // no half-made model stays behind
        }

        // The same from a stream.
        TFileStream stream(c.Path, TFileMode::fmOpenRead);
        message.clear();
        try {
            TQuillonModel::LoadNewModelFromStream(&owner, stream, options);
        } catch (const EQuillonLoaderException& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.Loads ? "" : "model format not supported: " + c.Path);
    }

    // An existing model loaded from a file: an Ext of ".q3d" gives way to the path's own extension.
    TQuillonModel model(nullptr);
    TQuillonLoadOptions options = TQuillonLoadOptions::ForPath(unknown);
    options.FileInfo.Ext = ".q3d";
    // For an existing model, a path with an extension wins over an Ext of ".q3d". That is why .xyz
    // fails here while UPPER.Q3D then loads.
    EXPECT_EQ(ErrorOf([&] { model.LoadFromFile(options); }), "model format not supported: " + unknown);
    options.FileInfo.PathOrUID = upper;
    model.LoadFromFile(options);
    EXPECT_EQ(model.GetChildrenCount(), 1);

    // An open format the loader does not know is refused before anything is read.
    options.FileInfo.OpenFormat = static_cast<TQuillonFileOpenFormat>(7);
    EXPECT_EQ(ErrorOf([&] { model.LoadFromFile(options); }),
              "TQuillonLoader.LoadModelFromFile : open format not supported");
    // The refused load leaves the previous tree in place.
    EXPECT_EQ(model.GetChildrenCount(), 1);
}

// ---------------------------------------------------------------------------------------------------------------
// Settings and interpolators

TEST_F(ModelTest, TheModelsSettingsTravelThroughItsDefinition) {
    TComponent owner(nullptr);
    auto* manager = new TQuillonAssetsManager(&owner);
    manager->SetName("Assets");
    TQuillonModel* model = TQuillonModelLoader::LoadModelFromDef(&owner, TreeModel().release());
    model->SetWireframe(true);
    dynamic_cast<TQuillonColorMaterialSource*>(model->GetWireframeMaterial())->SetColor(0xFF00FFFF);
    model->SetShowJoints(true);
    model->SetJointsColor(0xFF112233);
    model->GetAnimationManager()->SetCurrentAnimation("Walk");
    EXPECT_TRUE(model->GetShowJoints());
    EXPECT_EQ(model->GetJointsColor(), 0xFF112233u);

    TModelDef* def = TreeModel().release();
    // The model's settings are written into the definition's properties. The colour is stored as
    // int64 and the material kind by the name "Color".
    model->StoreToDefinition(def);
    const TProperties& props = def->GetProperties();
    EXPECT_EQ(std::get<bool>(props.at("Wireframe")), true);
    EXPECT_EQ(std::get<std::string>(props.at("WireframeMaterial")), "Color");
    EXPECT_EQ(std::get<int64_t>(props.at("WireframeColor")), int64_t{0xFF00FFFF});
    EXPECT_EQ(std::get<std::string>(props.at("CurrentAnimation")), "Walk");

    // The manager is named by its component name and found again under the same owner.
    def->GetProperties()["AssetsManager"] = std::string("Assets");
    def->GetProperties()["Source"] = std::string("somewhere/else.q3d");
    TQuillonModel* copy = TQuillonModelLoader::LoadModelFromDef(&owner, def);
    EXPECT_TRUE(copy->GetWireframe());
    EXPECT_EQ(dynamic_cast<TQuillonColorMaterialSource*>(copy->GetWireframeMaterial())->GetColor(), 0xFF00FFFFu);
    EXPECT_TRUE(copy->GetShowJoints());
    EXPECT_EQ(copy->GetJointsColor(), 0xFF112233u);
    EXPECT_EQ(copy->GetAnimationManager()->GetCurrentAnimationId(), "Walk");
    EXPECT_EQ(copy->GetAssetsManager(), manager);
    // Recorded, not followed: the definition being loaded stays.
    EXPECT_EQ(copy->GetSource(), "somewhere/else.q3d");
    EXPECT_EQ(copy->GetDef(), def);
    // Reading these properties logs nothing.
    EXPECT_TRUE(Log.Lines().empty());
}

TEST_F(ModelTest, InterpolatorsAreFoundByKeyAndDefinitionAndADuplicateKeyIsRefused) {
    TQuillonModel model(nullptr);
    model.SetQualifiedName("Robot");
    // Interpolators can be found again by the definition pointer they were made with.
    TTransformDef first, second;
    TQuillonPropertyAnimation* added =
        model.AddInterpolator("Arm.Position", std::make_unique<TQuillonPropertyAnimation>(&first));
    model.AddInterpolator("Arm.Scale", std::make_unique<TQuillonPropertyAnimation>(&second));
    EXPECT_EQ(model.FindInterpolator("Arm.Position"), added);
    EXPECT_EQ(model.FindInterpolator("Leg.Position"), nullptr);
    EXPECT_EQ(model.FindInterpolatorByDef(&second), model.FindInterpolator("Arm.Scale"));
    EXPECT_EQ(model.FindInterpolatorByDef(nullptr), nullptr);
    // The refusal names the key and the model's qualified name.
    EXPECT_EQ(ErrorOf([&] { model.AddInterpolator("Arm.Position", std::make_unique<TQuillonPropertyAnimation>()); }),
              "interpolator Arm.Position already exists in Robot");
    // Clear removes every interpolator.
    model.Clear();
    EXPECT_TRUE(model.GetInterpolators().empty());
}

// Reads no models; an animation file's definition takes its id from the file's name.
class TAnimationReader : public TQuillonLoader {
public:
    // Rejects every model request, so only animation loading goes through this reader.
    std::unique_ptr<TModelDef> LoadModelDefFromStream(TStream&, const TQuillonLoadOptions&) override {
        throw EQuillonLoaderException("no models here");
    }
    std::unique_ptr<TAnimationDef> LoadAnimationDefFromStream(TModelDef* AModel, TStream&,
                                                              const std::string& AFileName) override {
        // Records the model definition each animation was read for.
        Models.push_back(AModel);
        auto animation = std::make_unique<TAnimationDef>();
        // The id is the file name without directory or extension, so "moves/Run.ANIM" gives "Run".
        animation->SetId(std::filesystem::path(AFileName).stem().string());
        return animation;
    }
    std::vector<TModelDef*> Models;
};

TEST_F(ModelTest, AnimationsFromTheirOwnFilesAreRegisteredUnderTheirIds) {
    auto reader = std::make_shared<TAnimationReader>();
    TQuillonLoader::RegisterLoader(".anim", reader);
    struct TUnregister {
        // Removing the reader in a destructor means it is unregistered even when an ASSERT leaves
        // the test early.
        ~TUnregister() { TQuillonLoader::UnregisterLoader(".anim"); }
    } unregister;

    TComponent owner(nullptr);
    TQuillonModel* model = TQuillonModelLoader::LoadModelFromDef(&owner, TreeModel().release());
    TMemoryStream stream;
    // ".ANIM" reaches the ".anim" reader, so the extension match ignores case here too. The empty
    // stream is enough because this reader ignores content.
    TQuillonAnimation* run = model->AddAnimationFromStream(stream, "moves/Run.ANIM", 0);
    ASSERT_NE(run, nullptr);
    ASSERT_NE(run->GetDef(), nullptr);
    EXPECT_EQ(model->GetAnimationManager()->FindAnimation("Run"), run);
    const std::string file = Dir.File("Jump.anim");
    { TFileStream create(file, TFileMode::fmCreate); }
    TQuillonAnimation* jump = model->AddAnimationFromFile(file, 0);
    EXPECT_EQ(model->GetAnimationManager()->FindAnimation("Jump"), jump);
    // Both animations were read for the model's own definition.
    EXPECT_EQ(reader->Models, (std::vector<TModelDef*>{model->GetModelDef(), model->GetModelDef()}));
    EXPECT_EQ(model->GetAnimationManager()->GetAnimationCount(), 3);  // with the model's own "Walk"

    const int components = model->GetComponentCount();
    // A second "Run" is refused, and no component is added.
    EXPECT_EQ(ErrorOf([&] { model->AddAnimationFromStream(stream, "Run.anim", 0); }), "animation Run already exists");
    EXPECT_EQ(model->GetComponentCount(), components);
    EXPECT_NE(ErrorOf([&] { model->AddAnimationFromStream(stream, "Run.xyz", 0); }).find("model format not supported"),
              std::string::npos);

    // Cleared with the model.
    model->Clear();
    // Clear removes every animation, the model's own Walk included.
    EXPECT_EQ(model->GetAnimationManager()->GetAnimationCount(), 0);
}

TEST_F(ModelTest, AResolvedSegmentHandsItsChildrenOverAndGoes) {
    TComponent owner(nullptr);
    TQuillonModel* model = TQuillonModelLoader::LoadModelFromDef(&owner, TreeModel().release());
    auto* wheel = dynamic_cast<TQuillonSegment*>(ChildNamed(*model, "Wheel_Seg"));
    ASSERT_NE(wheel, nullptr);
    auto* hub = new TQuillonMesh(wheel);
    hub->SetName("Hub");
    hub->SetParent(wheel);
    auto* target = new TQuillonMesh(model);
    target->SetName("RealWheel");
    target->SetParent(model);

    // Segments are looked up by definition id, "Wheel", not by control name. The segment control
    // is removed, and Hub moves to target as both child and owned component.
    model->ResolvingSegment("Wheel", target);
    EXPECT_EQ(ChildNamed(*model, "Wheel_Seg"), nullptr);
    EXPECT_EQ(hub->GetParent(), target);
    EXPECT_EQ(hub->GetOwner(), target);
    model->ResolvingSegment("Nothing", target);  // no such segment: nothing happens
    // An unknown id changes nothing: target keeps exactly Hub.
    EXPECT_EQ(target->GetChildrenCount(), 1);
}

}  // namespace
