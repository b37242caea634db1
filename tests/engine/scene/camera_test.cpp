/*
 * Tests for the Quillon camera and its smooth controller. The camera tests load hand-built
 * streamed forms and compare stored bytes, check view matrices for unit, perpendicular axes
 * (including degenerate targets), and check assignment and loading from definitions. The
 * controller tests step impulses until they decay and record the wire boxes it draws. They also
 * check how it takes over a viewport's mouse handlers, then gives them back on detach, on its own
 * destruction and when the viewport goes first.
 */
#include "engine/scene/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/duplicator.h"
#include "engine/scene/mesh.h"
#include "framework/filer.h"
#include "support/draw_recording_context.h"
#include "support/fake_viewport.h"

namespace {

TQuillonCamera* MakeCamera(TComponent* AOwner) {
    return CreateComponent<TQuillonCamera>(AOwner);
}

// Points are multiplied as row vectors (point * matrix), so column AIndex holds the coefficients
// that give output coordinate AIndex, which is the view's axis AIndex expressed in world space.
TPoint3D Column(const TMatrix3D& AMatrix, int AIndex) {
    return {AMatrix.M[0][AIndex], AMatrix.M[1][AIndex], AMatrix.M[2][AIndex]};
}

// Each component may differ by at most 1E-5, and AWhat labels the failure so looped cases can be
// told apart.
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
    // The dot products cover only the rotation part, and this check covers the translation: the
    // eye lands on the origin only if the translation cancels the eye through those axes.
    ExpectNear(AEye * AMatrix, {0, 0, 0}, AWhat);
}

// A stored camera form made by hand: each (name, single) pair as a property, no children.
std::vector<uint8_t> CameraForm(const std::vector<std::pair<std::string, float>>& AValues) {
    // Layout: a four-byte signature, then strings as a uint32 length followed by the characters.
    // The class name and an empty name come next, then each property as its name, one type tag
    // byte and the four raw bytes of the float.
    std::vector<uint8_t> data = {'Q', 'S', 'F', '1'};
    const auto text = [&](const std::string& AText) {
        // The length is copied from its in-memory bytes, so the form uses the host byte order, as
        // does the float at the property value.
        const auto length = static_cast<uint32_t>(AText.size());
        data.insert(data.end(), reinterpret_cast<const uint8_t*>(&length),
                    reinterpret_cast<const uint8_t*>(&length) + 4);
        data.insert(data.end(), AText.begin(), AText.end());
    };
    text("TQuillonCamera");
    text("");
    for (const auto& [name, value] : AValues) {
        text(name);
        data.push_back(static_cast<uint8_t>(TValueType::vaSingle));
        data.insert(data.end(), reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value) + 4);
    }
    // An empty property name ends the property list and the null tag ends the child list.
    text("");
    data.push_back(static_cast<uint8_t>(TValueType::vaNull));
    return data;
}

// Writes the component as the stream's root and returns the bytes, so two components can be
// compared byte for byte.
std::vector<uint8_t> Store(TComponent& AComponent) {
    TMemoryStream stream;
    TWriter(stream).WriteRootComponent(AComponent);
    return stream.GetData();
}

}  // namespace

TEST(QuillonCamera, ObsoleteClipPlanesAreReadAndDroppedAndNeverWritten) {
    // The reader creates the root by class name, so the scene classes must be registered before
    // any load.
    RegisterSceneClasses();
    TComponent owner(nullptr);
    const auto load = [&](const std::vector<uint8_t>& AData) {
        TMemoryStream stream(AData);
        // The cast gives null if the root is of another class, which the ASSERT_NE checks below
        // catch before any dereference.
        return dynamic_cast<TQuillonCamera*>(TReader(stream).ReadRootComponent(&owner));
    };
    TQuillonCamera* old = load(CameraForm({{"NearPlane", 0.5f}, {"FOV", 60}, {"FarPlane", 500}}));
    // Both forms share the same FOV, so any difference in their stored bytes could only come from
    // the two clip-plane values.
    TQuillonCamera* plain = load(CameraForm({{"FOV", 60}}));
    ASSERT_NE(old, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(old->GetFOV(), 60);
    // Nothing of the two values stays: the camera stores exactly what one loaded without them stores.
    const std::vector<uint8_t> stored = Store(*old);
    EXPECT_EQ(stored, Store(*plain));
    // Searching the whole stream also catches the names turning up anywhere besides a property
    // slot.
    for (const std::string name : {"NearPlane", "FarPlane"})
        EXPECT_EQ(std::search(stored.begin(), stored.end(), name.begin(), name.end()), stored.end()) << name;
    // A value of the wrong kind is still an error.
    std::vector<uint8_t> bad = CameraForm({{"NearPlane", 0.5f}});
    // Offset of the first property's type tag: 4 signature + 4 + 14 for the class name + 4 for the
    // empty name + 4 + 9 for "NearPlane" = 39. The four value bytes stay, but the tag no longer
    // says single.
    bad[4 + 4 + 14 + 4 + 4 + 9] = static_cast<uint8_t>(TValueType::vaInt32);
    EXPECT_THROW(load(bad), EFilerError);
}

TEST(QuillonCamera, FieldOfViewAndPerspectiveMatrix) {
    std::unique_ptr<TQuillonCamera> camera(MakeCamera(nullptr));
    camera->SetFOV(60);
    // FOV and AngleOfView read and write the same value, whichever setter was used last.
    EXPECT_EQ(camera->GetAngleOfView(), 60);
    camera->SetAngleOfView(30);
    EXPECT_EQ(camera->GetFOV(), 30);
    EXPECT_THROW(camera->GetPerspectiveMatrix(), Exception);
    // A definition exists even though LoadFromDefinition was never called.
    ASSERT_NE(camera->GetDef(), nullptr);
}

TEST(QuillonCamera, LooksFromBehindAndAboveAtItsPivot) {
    TDummy pivot(nullptr);
    TQuillonCamera* camera = MakeCamera(nullptr);
    camera->SetParent(&pivot);
    camera->SetPosition({0, -5, -15});
    camera->SetTarget(&pivot);
    const TMatrix3D view = camera->GetCameraMatrix();
    // The camera sits at (0, -5, -15) relative to the pivot at the origin, so the third axis is
    // that offset divided by its length, sqrt(250).
    ExpectNear(Column(view, 2), TPoint3D{0, -5, -15}.Normalize());  // from the target towards the camera
    ExpectValidView(view, {0, -5, -15}, "pivot");
    const TPoint3D target = TPoint3D{0, 0, 0} * view;
    // The target lies sqrt(0 + 25 + 225) = sqrt(250), about 15.81, along negative z, so in view
    // space the camera looks down -z.
    ExpectNear(target, {0, 0, -std::sqrt(250.0f)});
    // The world's up (-y) stays up on the screen.
    EXPECT_GT(Column(view, 1).Y * -1, 0);
}

TEST(QuillonCamera, DegenerateTargetsStillGiveAValidView) {
    struct Case {
        const char* Name;
        TPoint3D Eye, Target;
    };
    // Each case gives either no direction at all or a direction along the y axis, parallel to the
    // world's up, yet the view must stay orthonormal with the eye at the origin.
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
    // Assigning from a plain TCamera copies position and angle of view without raising the update
    // flag; only a TQuillonCamera source raises it.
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
    // The target is found by component name; here it shares the camera's owner.
    def.FTargetId = "Pivot";
    def.FFieldOfView = 50;
    // The translation part of the transform becomes the camera's local position.
    def.SetTransform(TMatrix3D::CreateTranslation({0, -5, -15}));
    camera->LoadFromDefinition(&def);
    EXPECT_EQ(camera->GetName(), "Cam");
    EXPECT_EQ(camera->GetTarget(), target);
    EXPECT_EQ(camera->GetFOV(), 50);
    EXPECT_EQ(camera->GetPosition().GetPoint(), (TPoint3D{0, -5, -15}));
    // The camera keeps the very definition it was loaded from, not a copy.
    EXPECT_EQ(camera->GetDef(), &def);
}

TEST(QuillonCamera, ADefinitionMadeUnderAMeshBelongsToItsDefinition) {
    TQuillonMesh mesh(nullptr);
    auto* meshDef = new TMeshDef();
    mesh.LoadFromDefinition(meshDef);
    TQuillonCamera* camera = MakeCamera(&mesh);
    // A camera created with a mesh as owner gets a definition owned by the mesh's definition.
    EXPECT_EQ(camera->GetDef()->GetOwner(), meshDef);
    delete camera;
    // Deleting the camera leaves its definition in place as the mesh definition's single child.
    EXPECT_EQ(meshDef->GetChildCount(), 1);
}

TEST(SmoothCameraController, CarriesItsCameraAndLetsImpulsesDecay) {
    TQuillonSmoothCameraController rig(nullptr);
    TQuillonCamera* camera = MakeCamera(nullptr);
    rig.SetCamera(camera);
    EXPECT_EQ(camera->GetParent(), &rig);
    EXPECT_EQ(camera->GetTarget(), &rig);
    // Setting the camera parents it to the rig, aims it at the rig and puts it at this default
    // offset.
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
    // 200 more steps of 0.033 make 6.6 time units, after which the impulse must be exactly zero,
    // not merely small.
    for (int i = 0; i < 200; ++i) rig.Step(0.033f);
    EXPECT_EQ(rig.GetImpulse(), (TPoint3D{0, 0, 0}));
    // Despite the zoom of -400, the camera's z stays clamped between -100 and -1.
    EXPECT_GE(camera->GetPosition().GetZ(), -100);
    EXPECT_LE(camera->GetPosition().GetZ(), -1);
}

TEST(SmoothCameraController, ShowsItselfAsTwoWireBoxesWhenAskedOrAtDesignTime) {
    // The two boxes are told apart only by these colours.
    constexpr TAlphaColor kCentre = 0xFF00C0FF, kCamera = 0xFFFF8000;
    TQuillonSmoothCameraController rig(nullptr);
    rig.SetEnabled(false);
    rig.SetPosition({5, 0, 0});
    // Turning the rig 90 degrees about y moves the carried camera away from its default offset, so
    // the camera box must follow the absolute position rather than the local one.
    rig.SetRotationAngle({0, 90, 0});
    TQuillonCamera* camera = MakeCamera(nullptr);
    rig.SetCamera(camera);

    struct Case {
        const char* Name;
        bool Show, Designing, Valid;
        size_t Boxes;
    };
    // Either the show flag or design time enables drawing, but an invalid context draws nothing
    // even with both set.
    const Case cases[] = {
        {"hidden at run time", false, false, true, 0},
        {"shown", true, false, true, 2},
        {"at design time", false, true, true, 2},
        {"invalid context", true, true, false, 0},
    };
    for (const Case& c : cases) {
        rig.ShowController = c.Show;
        rig.SetDesigning(c.Designing);
        TDrawRecordingContext context;
        context.IsValid = c.Valid;
        rig.RenderInternal(context);
        const std::vector<TRecordedDraw> centre = context.DrawsIn(kCentre), carried = context.DrawsIn(kCamera);
        EXPECT_EQ(centre.size() + carried.size(), c.Boxes) << c.Name;
        if (c.Boxes == 0) continue;
        // Wire boxes around the orbit centre and around the camera, wherever the rig has turned.
        ASSERT_EQ(centre.size(), 1u) << c.Name;
        ASSERT_EQ(carried.size(), 1u) << c.Name;
        EXPECT_EQ(centre[0].Kind, TPrimitivesKind::Lines);
        ExpectNear(centre[0].Centre(), {5, 0, 0}, c.Name);
        ExpectNear(carried[0].Centre(), camera->GetAbsolutePosition(), c.Name);
    }

    // Only the centre shows while the view looks through the camera, and without a camera.
    rig.ShowController = true;
    const auto onlyTheCentre = [&](const char* AWhat) {
        TDrawRecordingContext context;
        rig.RenderInternal(context);
        EXPECT_EQ(context.DrawsIn(kCentre).size(), 1u) << AWhat;
        // A total of one draw means the camera box is missing entirely, not drawn in another
        // colour.
        EXPECT_EQ(context.Draws.size(), 1u) << AWhat;
    };
    TFakeViewport viewport(nullptr);
    viewport.CurrentCamera = camera;
    // Parented to a viewport whose current camera is the carried one, the rig leaves out the
    // camera's box.
    rig.SetParent(&viewport);
    onlyTheCentre("viewed through the camera");
    rig.SetParent(nullptr);
    // The rig is cleared before the delete so it holds no pointer to the freed camera during the
    // next render.
    rig.SetCamera(nullptr);
    delete camera;
    onlyTheCentre("no camera");
}

TEST(SmoothCameraController, TakesTheViewportsMouseAndGivesItBack) {
    TFakeViewport viewport(nullptr);
    std::vector<std::string> calls;
    viewport.OnMouseDown = [&](TObject*, TMouseButton, TShiftState, float, float) { calls.push_back("down"); };
    viewport.OnMouseMove = [&](TObject*, TShiftState, float, float) { calls.push_back("move"); };
    viewport.OnMouseUp = [&](TObject*, TMouseButton, TShiftState, float, float) { calls.push_back("up"); };
    viewport.OnMouseWheel = [&](TObject*, TShiftState, int, bool&) { calls.push_back("wheel"); };

    auto rig = std::make_unique<TQuillonSmoothCameraController>(nullptr);
    TControl plain(nullptr);
    rig->SetInputViewport(&plain);
    EXPECT_EQ(rig->GetInputViewport(), nullptr) << "only a control hosting a 3D scene is taken";
    rig->SetInputViewport(&viewport);
    ASSERT_EQ(rig->GetInputViewport(), &viewport);

    struct Step {
        const char* What;
        std::function<void()> Input;
        TPoint3D Impulse;
        TPoint3D Shift;
    };
    bool handled = false;
    // Impulses only add up, since Step is never called. The left drag (10,10) to (14,7) gives (4,
    // -3, 0). The right drag (0,0) to (-2,5) gives a shift of (-2, 0, 5). A wheel delta of 120
    // adds 18 to z, and -120 with Shift adds -36, taking 18 to -18.
    const Step steps[] = {
        {"a move without a button", [&] { viewport.MouseMove(0, 10, 10); }, {0, 0, 0}, {0, 0, 0}},
        {"left drag turns and lifts",
         [&] {
             viewport.MouseDown(TMouseButton::mbLeft, ssLeft, 10, 10);
             viewport.MouseMove(ssLeft, 14, 7);
             viewport.MouseUp(TMouseButton::mbLeft, 0, 14, 7);
         },
         {4, -3, 0},
         {0, 0, 0}},
        {"right drag shifts",
         [&] {
             viewport.MouseDown(TMouseButton::mbRight, ssRight, 0, 0);
             viewport.MouseMove(ssRight, -2, 5);
             viewport.MouseUp(TMouseButton::mbRight, 0, -2, 5);
         },
         {4, -3, 0},
         {-2, 0, 5}},
        {"the wheel zooms", [&] { viewport.MouseWheel(0, 120, handled); }, {4, -3, 18}, {-2, 0, 5}},
        {"twice as fast with Shift", [&] { viewport.MouseWheel(ssShift, -120, handled); }, {4, -3, -18}, {-2, 0, 5}},
        {"a move after the release", [&] { viewport.MouseMove(0, 50, 50); }, {4, -3, -18}, {-2, 0, 5}},
    };
    for (const Step& step : steps) {
        step.Input();
        EXPECT_EQ(rig->GetImpulse(), step.Impulse) << step.What;
        EXPECT_EQ(rig->GetShiftImpulse(), step.Shift) << step.What;
    }
    // The viewport's own handlers ran after the rig's, every time.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"move", "down", "move", "up", "down", "move", "up", "wheel", "wheel", "move"}));

    // Detaching gives the handlers back: input reaches them alone and moves the rig no more.
    rig->SetInputViewport(nullptr);
    calls.clear();
    viewport.MouseDown(TMouseButton::mbLeft, ssLeft, 0, 0);
    viewport.MouseMove(ssLeft, 30, 30);
    EXPECT_EQ(calls, (std::vector<std::string>{"down", "move"}));
    // The impulse still holds the value from the last step of the table.
    EXPECT_EQ(rig->GetImpulse(), (TPoint3D{4, -3, -18}));

    // A rig that goes first leaves the viewport with its own handlers.
    rig->SetInputViewport(&viewport);
    // Destroying the rig while it is still attached must restore the viewport's handlers, or the
    // next mouse move would reach a freed rig.
    rig.reset();
    calls.clear();
    viewport.MouseMove(0, 1, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"move"}));
}

TEST(SmoothCameraController, OutlivesTheViewportItListensTo) {
    TQuillonSmoothCameraController rig(nullptr);
    auto viewport = std::make_unique<TFakeViewport>(nullptr);
    rig.SetInputViewport(viewport.get());
    viewport.reset();
    // The rig learns of the viewport's destruction and drops its reference.
    EXPECT_EQ(rig.GetInputViewport(), nullptr);
    // Detaching afterwards must not touch the freed viewport.
    rig.SetInputViewport(nullptr);
}
