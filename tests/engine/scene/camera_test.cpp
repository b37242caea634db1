#include "engine/scene/camera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/scene/mesh.h"

namespace {

TQuillonCamera* MakeCamera(TComponent* AOwner) {
    return CreateComponent<TQuillonCamera>(AOwner);
}

TPoint3D Column(const TMatrix3D& AMatrix, int AIndex) {
    return {AMatrix.M[0][AIndex], AMatrix.M[1][AIndex], AMatrix.M[2][AIndex]};
}

void ExpectNear(const TPoint3D& AActual, const TPoint3D& AExpected, const std::string& AWhat = "") {
    EXPECT_NEAR(AActual.X, AExpected.X, 1E-5) << AWhat;
    EXPECT_NEAR(AActual.Y, AExpected.Y, 1E-5) << AWhat;
    EXPECT_NEAR(AActual.Z, AExpected.Z, 1E-5) << AWhat;
}

// The three axes of a view matrix are unit length and at right angles, and the eye maps to the origin.
void ExpectValidView(const TMatrix3D& AMatrix, const TPoint3D& AEye, const std::string& AWhat) {
    const TPoint3D x = Column(AMatrix, 0), y = Column(AMatrix, 1), z = Column(AMatrix, 2);
    EXPECT_NEAR(x.Length(), 1, 1E-5) << AWhat;
    EXPECT_NEAR(y.Length(), 1, 1E-5) << AWhat;
    EXPECT_NEAR(z.Length(), 1, 1E-5) << AWhat;
    EXPECT_NEAR(x.DotProduct(y), 0, 1E-5) << AWhat;
    EXPECT_NEAR(x.DotProduct(z), 0, 1E-5) << AWhat;
    EXPECT_NEAR(y.DotProduct(z), 0, 1E-5) << AWhat;
    ExpectNear(AEye * AMatrix, {0, 0, 0}, AWhat);
}

}  // namespace

TEST(QuillonCamera, FieldOfViewAndPerspectiveMatrix) {
    std::unique_ptr<TQuillonCamera> camera(MakeCamera(nullptr));
    camera->SetFOV(60);
    EXPECT_EQ(camera->GetAngleOfView(), 60);
    camera->SetAngleOfView(30);
    EXPECT_EQ(camera->GetFOV(), 30);
    EXPECT_THROW(camera->GetPerspectiveMatrix(), Exception);
    ASSERT_NE(camera->GetDef(), nullptr);
}

TEST(QuillonCamera, LooksFromBehindAndAboveAtItsPivot) {
    TDummy pivot(nullptr);
    TQuillonCamera* camera = MakeCamera(nullptr);
    camera->SetParent(&pivot);
    camera->SetPosition({0, -5, -15});
    camera->SetTarget(&pivot);
    const TMatrix3D view = camera->GetCameraMatrix();
    ExpectNear(Column(view, 2), TPoint3D{0, -5, -15}.Normalize());  // from the target towards the camera
    ExpectValidView(view, {0, -5, -15}, "pivot");
    const TPoint3D target = TPoint3D{0, 0, 0} * view;
    ExpectNear(target, {0, 0, -std::sqrt(250.0f)});
    // The world's up (-y) stays up on the screen.
    EXPECT_GT(Column(view, 1).Y * -1, 0);
}

TEST(QuillonCamera, DegenerateTargetsStillGiveAValidView) {
    struct Case {
        const char* Name;
        TPoint3D Eye, Target;
    };
    const Case cases[] = {
        {"target at the eye", {1, 2, 3}, {1, 2, 3}},
        {"looking straight down", {0, -10, 0}, {0, 0, 0}},
        {"looking straight up", {0, 10, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        TDummy scene(nullptr);
        auto* target = new TDummy(nullptr);
        target->SetParent(&scene);
        target->SetPosition(c.Target);
        TQuillonCamera* camera = MakeCamera(nullptr);
        camera->SetParent(&scene);
        camera->SetPosition(c.Eye);
        camera->SetTarget(target);
        ExpectValidView(camera->GetCameraMatrix(), c.Eye, c.Name);
    }
}

TEST(QuillonCamera, AssigningFromAnEngineCameraAsksForAnUpdate) {
    std::unique_ptr<TQuillonCamera> engine(MakeCamera(nullptr)), fromEngine(MakeCamera(nullptr)),
        fromPlain(MakeCamera(nullptr));
    TCamera plain(nullptr);
    plain.SetPosition({1, 2, 3});
    plain.SetAngleOfView(70);
    fromPlain->AssignFrom(&plain);
    EXPECT_FALSE(fromPlain->GetUpdateNeeded());
    EXPECT_EQ(fromPlain->GetAbsolutePosition(), (TPoint3D{1, 2, 3}));
    EXPECT_EQ(fromPlain->GetFOV(), 70);
    fromEngine->AssignFrom(engine.get());
    EXPECT_TRUE(fromEngine->GetUpdateNeeded());
}

TEST(QuillonCamera, LoadsItsDefinition) {
    TDummy owner(nullptr);
    auto* target = new TDummy(&owner);
    target->SetName("Pivot");
    TQuillonCamera* camera = MakeCamera(&owner);
    TCameraDef def;
    def.SetId("Cam");
    def.FTargetId = "Pivot";
    def.FFieldOfView = 50;
    def.SetTransform(TMatrix3D::CreateTranslation({0, -5, -15}));
    camera->LoadFromDefinition(&def);
    EXPECT_EQ(camera->GetName(), "Cam");
    EXPECT_EQ(camera->GetTarget(), target);
    EXPECT_EQ(camera->GetFOV(), 50);
    EXPECT_EQ(camera->GetPosition().GetPoint(), (TPoint3D{0, -5, -15}));
    EXPECT_EQ(camera->GetDef(), &def);
}

TEST(QuillonCamera, ADefinitionMadeUnderAMeshBelongsToItsDefinition) {
    TQuillonMesh mesh(nullptr);
    auto* meshDef = new TMeshDef();
    mesh.LoadFromDefinition(meshDef);
    TQuillonCamera* camera = MakeCamera(&mesh);
    EXPECT_EQ(camera->GetDef()->GetOwner(), meshDef);
    delete camera;
    EXPECT_EQ(meshDef->GetChildCount(), 1);
}

TEST(SmoothCameraController, CarriesItsCameraAndLetsImpulsesDecay) {
    TQuillonSmoothCameraController rig(nullptr);
    TQuillonCamera* camera = MakeCamera(nullptr);
    rig.SetCamera(camera);
    EXPECT_EQ(camera->GetParent(), &rig);
    EXPECT_EQ(camera->GetTarget(), &rig);
    EXPECT_EQ(camera->GetPosition().GetPoint(), (TPoint3D{0, -10, -25}));
    EXPECT_TRUE(rig.GetEnabled());
    EXPECT_EQ(rig.GetInterval(), 33);

    int modifications = 0;
    rig.OnAfterModify = [&](TObject*) { ++modifications; };
    rig.AddXImpulse(500);  // limited to 75
    rig.Zoom(-400);        // far beyond the zoom limit
    rig.Step(0.033f);
    EXPECT_EQ(modifications, 2);
    EXPECT_GT(rig.GetRotationAngle().GetY(), 0);
    EXPECT_LT(rig.GetImpulse().X, 75);
    for (int i = 0; i < 200; ++i) rig.Step(0.033f);
    EXPECT_EQ(rig.GetImpulse(), (TPoint3D{0, 0, 0}));
    EXPECT_GE(camera->GetPosition().GetZ(), -100);
    EXPECT_LE(camera->GetPosition().GetZ(), -1);
}
