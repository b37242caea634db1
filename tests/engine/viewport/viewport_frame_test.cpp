// Whole frames of the viewport through the headless GL context: renderers, settings, the rendering list, picking
// and the copies of the finished picture.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "engine/rendering/controller.h"
#include "engine/rendering/controller_passes_fxaa.h"
#include "engine/scene/camera.h"
#include "engine/scene/control.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh.h"
#include "engine/scene/skybox.h"
#include "engine/viewport/viewport.h"
#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/canvas.h"
#include "framework/form.h"
#include "framework/gl/gl_context.h"
#include "framework/log.h"
#include "framework/timer.h"

namespace {

// A small form with one viewport filling it, rendering on request (no frame timer).
struct FrameFixture : ::testing::Test {
    // The headless shared GL context is made current once for the whole suite, before any SetUp,
    // so every viewport the tests build renders into it and reads its pictures back from it.
    static void SetUpTestSuite() { TGLSharedContext::InitHeadless().MakeCurrent(); }
    // The OpenGL classes are registered before the viewport is built and unregistered in TearDown
    // only after the form, and the viewport with it, is gone; each test gets a fresh form and
    // viewport.
    void SetUp() override {
        RegisterAllOpenGLClasses();
        Application();
        form = std::make_unique<TForm>(nullptr);
        // The 32 by 24 client size fixes the coordinates used throughout: corners at (0, 0) and
        // (31, 23), the centre at (16, 12), and 64 device pixels wide at scale 2.
        form->SetClientSize(32, 24);
        // The form is the viewport's owner; the fixture keeps only a raw pointer and deletes it
        // itself in just one test, which builds another in its place.
        viewport = new TQuillonViewport(form.get());
        // Without the fixed frame rate no timer renders on its own, so frames happen only through
        // Frame() and the counts the tests compare (rendered frames, draws, begins) change only
        // when a test asks.
        viewport->SetUseFixedFrameRate(false);
        // The recording canvas keeps every paint command, which the edit-mode overlay test and the
        // diagnostics test read from canvas.Commands.
        form->SetCanvas(&canvas);
    }
    void TearDown() override {
        // Resetting the form here, before the unregistration, destroys the viewport and every
        // control while their classes are still registered.
        form.reset();
        UnregisterAllOpenGLClasses();
    }

    void Frame() { viewport->RenderManual(); }
    // Each read maps the viewport's bitmap, takes one pixel and unmaps it again; slow for whole
    // pictures but enough for 32 by 24, and the bitmap is never left mapped across a render.
    TAlphaColor Pixel(int AX, int AY) const { return PixelOf(*viewport->GetBitmap(), AX, AY); }
    static TAlphaColor PixelOf(TBitmap& ABitmap, int AX, int AY) {
        TBitmapData data;
        EXPECT_TRUE(ABitmap.Map(TMapAccess::Read, data));
        const TAlphaColor pixel = data.GetPixel(AX, AY);
        ABitmap.Unmap(data);
        return pixel;
    }
    // The dynamic_cast gives null when the viewport's context is not the engine context; tests
    // that dereference the result rely on it being one.
    TQuillonContext* Context() const { return dynamic_cast<TQuillonContext*>(viewport->GetContext()); }
    // Null whenever the main pass renderer is not a composite renderer, as after switching to the
    // legacy renderer; the settings test asserts it before use.
    TCompositeRenderer* Composite() const { return dynamic_cast<TCompositeRenderer*>(viewport->GetMainPassRenderer()); }

    TRecordingCanvas canvas;
    std::unique_ptr<TForm> form;
    TQuillonViewport* viewport = nullptr;
};

}  // namespace

// Reads back an empty scene under each renderer and FXAA setting, one case after another on the
// same viewport, with no resize between them.
TEST_F(FrameFixture, AnEmptySceneReadsBackTheBackground) {
    struct Case {
        TRendererType Type;
        int FXAA;
        TAlphaColor Background;
        TAlphaColor Expected;
    };
    // The composition writes opaque pixels; the legacy renderer keeps the background's alpha.
    const Case cases[] = {
        {TRendererType::ForwardRenderer, 0, 0x80336699, 0xFF336699},
        {TRendererType::ForwardRenderer, 1, 0x80336699, 0xFF336699},
        {TRendererType::LegacyRenderer, 1, 0x80336699, 0x80336699},
        {TRendererType::ForwardRenderer, 3, 0xFF102030, 0xFF102030},
    };
    // Each switch at run time, in both directions, leaves the next frame whole without a resize.
    for (const Case& c : cases) {
        // The cases go forward, forward with FXAA, legacy, forward again, so the renderer is
        // switched both ways and each switch must still yield a whole picture on the very next
        // frame.
        viewport->SetRendererType(c.Type);
        viewport->SetFXAA(c.FXAA);
        viewport->SetColor(c.Background);
        // A manual render adds exactly one to the rendered-frame counter, which tells a frame that
        // ran from one that returned early.
        const int64_t before = viewport->GetRenderedFrames();
        Frame();
        EXPECT_EQ(viewport->GetRenderedFrames(), before + 1);
        ASSERT_NE(viewport->GetBitmap(), nullptr);
        // Both opposite corners and the centre of the 32 by 24 picture, so a partly drawn or
        // offset frame fails too.
        for (auto [x, y] : {std::pair{0, 0}, {31, 23}, {16, 12}})
            EXPECT_EQ(Pixel(x, y), c.Expected)
                << "renderer " << int(c.Type) << " FXAA " << c.FXAA << " at " << x << "," << y;
    }
}

namespace {

// Counts how often the frame draws it.
class TCountingControl : public TQuillonControl {
public:
    using TQuillonControl::TQuillonControl;
    // Incremented once per Render call; tests reset it to zero before the frame they measure.
    int Draws = 0;

protected:
    // The base Render still runs after counting, so the control draws as it would without the
    // counter.
    void Render(TContext3D& AContext) override {
        ++Draws;
        TQuillonControl::Render(AContext);
    }
};

// Derives from the plain 3D control rather than the engine control, to compare how the frame
// treats the two; its Render only counts and draws nothing.
class TCountingPlainControl : public TControl3D {
public:
    using TControl3D::TControl3D;
    int Draws = 0;

protected:
    void Render(TContext3D&) override { ++Draws; }
};

// A mesh hit like a plain control, over its unit box: picking without geometry.
class TBoxMesh : public TQuillonMesh {
public:
    using TQuillonMesh::TQuillonMesh;
    // Replaces the mesh's own hit test with the plain control's test over its unit box, so picking
    // works with no geometry loaded.
    bool RayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir, TVector3D& AIntersection) override {
        return TControl3D::RayCastIntersect(ARayPos, ARayDir, AIntersection);
    }
};

// Creates a control of any type with the given owner, hangs it under a parent (the viewport or
// another control) and places it, returning the typed pointer so tests can reach counters such as
// Draws.
template <typename T>
T* Add(TComponent* AOwner, TFmxObject* AParent, const TPoint3D& APosition) {
    auto* control = new T(AOwner);
    control->SetParent(AParent);
    control->SetPosition(APosition);
    return control;
}

}  // namespace

TEST_F(FrameFixture, TheListFlattensTheTreeAndDrawsEveryControlOnce) {
    // The design camera looks at the origin from (0, -5, -20).
    auto* hidden = Add<TCountingControl>(form.get(), viewport, {0, 0, 0});
    // A child of the hidden control, created before the hiding, so the test sees whether hiding
    // the parent removes the whole subtree from the list.
    auto* underHidden = Add<TCountingControl>(form.get(), hidden, {0, 0, 0});
    hidden->SetVisible(false);
    auto* parent = Add<TCountingControl>(form.get(), viewport, {1, 0, 0});
    auto* child = Add<TCountingPlainControl>(form.get(), parent, {0, 0, 0});
    Frame();

    const std::vector<TControl3D*>& list = viewport->GetRenderingList();
    // std::find returns the end iterator for a missing control, so indexOf gives the list size
    // when absent: less than the size means listed, equal means not listed.
    auto indexOf = [&](TControl3D* AControl) { return std::find(list.begin(), list.end(), AControl) - list.begin(); };
    EXPECT_LT(indexOf(hidden), std::ssize(list)) << "a hidden parent is listed";
    EXPECT_EQ(indexOf(underHidden), std::ssize(list)) << "its subtree is not";
    EXPECT_LT(indexOf(parent), indexOf(child)) << "parents come before their children";
    EXPECT_EQ(hidden->Draws, 0);
    EXPECT_EQ(parent->Draws, 1);
    // The child is a plain control under an engine control; drawing it once from the flat list and
    // again through its parent would make this 2.
    EXPECT_EQ(child->Draws, 1) << "a child is drawn once, from the list, not again through its parent";

    // Inside an update bracket the list is empty and nothing is drawn.
    viewport->BeginUpdate();
    // Inside BeginUpdate the frame builds an empty list and draws nothing, so parent->Draws stays
    // at the 1 from the earlier frame.
    Frame();
    EXPECT_TRUE(viewport->GetRenderingList().empty());
    EXPECT_EQ(parent->Draws, 1);
    // Closes the update bracket without invalidating, so no further render runs and changes the
    // counters after the checks.
    viewport->EndUpdateWithoutInvalidate();
}

TEST_F(FrameFixture, CullingFollowsTheViewportAndTheControlSwitches) {
    // Far behind the design camera.
    auto* engine = Add<TCountingControl>(form.get(), viewport, {0, 0, -500});
    auto* plain = Add<TCountingPlainControl>(form.get(), viewport, {0, 0, -500});
    auto* seen = Add<TCountingControl>(form.get(), viewport, {0, 0, 0});
    struct Case {
        bool Culling;
        bool Check;
        int EngineDraws;
    };
    // Each case is viewport culling, the control's own check, and the draws expected: both on
    // culls it (0), viewport culling off draws it (1), and a control that opts out of the check is
    // drawn even with culling on (1).
    const Case cases[] = {{true, true, 0}, {false, true, 1}, {true, false, 1}};
    for (const Case& c : cases) {
        // Counters are zeroed per case, since every case renders one frame and compares against a
        // single draw.
        engine->Draws = plain->Draws = seen->Draws = 0;
        viewport->SetFrustumCulling(c.Culling);
        engine->SetFrustumCullingCheck(c.Check);
        Frame();
        EXPECT_EQ(engine->Draws, c.EngineDraws) << "culling " << c.Culling << " check " << c.Check;
        // The plain control is culled in all three cases, including the one with viewport culling
        // off, as it has no opt-out of its own.
        EXPECT_EQ(plain->Draws, 0) << "a plain 3D control is always tested";
        EXPECT_EQ(seen->Draws, 1);
    }
}

TEST_F(FrameFixture, PickingConvertsBothWaysAndFindsTheNearestControl) {
    viewport->SetUsingDesignCamera(true);
    const TPoint3D origin{0, 0, 0};
    // The origin projects to the picture's centre, (16, 12) of 32 by 24, because the design camera
    // looks straight at it.
    const TPointF centre = viewport->WorldToScreen(origin);
    EXPECT_NEAR(centre.X, 16, 0.5) << "the design camera looks at the origin";
    EXPECT_NEAR(centre.Y, 12, 0.5);

    // On the line of sight through the centre, from (0, -5, -20) to the origin and beyond; the farther one comes
    // first in the list.
    auto* farther = Add<TCountingControl>(form.get(), viewport, {0, 1.25f, 5});
    auto* nearer = Add<TCountingControl>(form.get(), viewport, {0, -1.25f, -5});
    Add<TCountingControl>(form.get(), viewport, {0, -2.5f, -10});
    int moves = 0;
    TVector3D rayDir;
    // Listens to mouse moves and keeps the ray direction handed over, since a hit reported by
    // RayCastIntersect is expected to receive one move.
    const auto listen = [&](TControl3D* AControl) {
        AControl->OnMouseMove = [&](TObject*, TShiftState, float, float, const TVector3D&, const TVector3D& ADir) {
            ++moves;
            rayDir = ADir;
        };
    };
    listen(farther);
    listen(nearer);
    Frame();
    // The silent control is nearest of all, but nobody listens to it.
    EXPECT_EQ(viewport->RayCastIntersect(centre), nearer) << "the nearest listening control, whatever the list order";
    EXPECT_EQ(moves, 1) << "the hit hears the mouse move";
    // The ray from (0, -5, -20) through the origin runs along (0, 5, 20); normalised, its Z is 20
    // / hypot(5, 20), about 0.970.
    EXPECT_NEAR(rayDir.Z, 20 / std::hypot(5.0f, 20.0f), 1e-3) << "along the ray from the camera through the point";
    // With the nearer control no longer hit-testable, the next listening control on the ray
    // answers.
    nearer->SetHitTest(false);
    EXPECT_EQ(viewport->RayCastIntersect(centre), farther);
    // The top left corner's ray passes none of the three controls.
    EXPECT_EQ(viewport->RayCastIntersect(TPointF{0, 0}), nullptr);
}

TEST_F(FrameFixture, ScreenAndWorldConvertBothWaysAtEveryScale) {
    viewport->SetUsingDesignCamera(true);
    // At scale 2 with HighRes on the device picture is 64 by 48, yet both conversions must keep
    // working in the viewport's own 32 by 24 coordinates.
    for (float scale : {1.0f, 2.0f}) {
        form->SetScale(scale);
        viewport->SetHighRes(scale != 1);
        // Viewport coordinates whatever the device pixels: the origin is at the centre.
        const TPointF centre = viewport->WorldToScreen({0, 0, 0});
        EXPECT_NEAR(centre.X, 16, 0.5) << "scale " << scale;
        EXPECT_NEAR(centre.Y, 12, 0.5) << "scale " << scale;
        for (const TPointF point : {TPointF{16, 12}, TPointF{4, 20}, TPointF{30, 2}}) {
            // A screen point taken into the world and back must come back within 0.05 of itself,
            // at the centre and near two opposite corners.
            const TPointF back = viewport->WorldToScreen(viewport->ScreenToWorld(point));
            EXPECT_NEAR(back.X, point.X, 0.05) << "scale " << scale << " at " << point.X << "," << point.Y;
            EXPECT_NEAR(back.Y, point.Y, 0.05) << "scale " << scale << " at " << point.X << "," << point.Y;
        }
    }
    // Without a camera to convert with there is nothing to say.
    viewport->SetUsingDesignCamera(false);
    // With the design camera off and no other camera set, both conversions give zero rather than a
    // projection.
    EXPECT_EQ(viewport->WorldToScreen({0, 0, 0}), (TPointF{0, 0}));
    EXPECT_EQ(viewport->ScreenToWorld({16, 12}), (TPoint3D{0, 0, 0}));
}

TEST_F(FrameFixture, ObjectAtPointPrefersScreenProjectionThenTheNearest) {
    viewport->SetUsingDesignCamera(true);
    auto* cameraNear = Add<TCountingControl>(form.get(), viewport, {0, -1.25f, -5});
    auto* cameraFar = Add<TCountingControl>(form.get(), viewport, {0, 1.25f, 5});
    Frame();
    // Screen projection counts pixels: the centre's ray runs along +Z through (16, 12).
    auto* screenFar = Add<TCountingControl>(form.get(), viewport, {16, 12, 10});
    auto* screenNear = Add<TCountingControl>(form.get(), viewport, {16, 12, 0});
    for (TControl3D* control : {screenFar, screenNear}) {
        control->SetProjection(TProjection::Screen);
        // Both start hidden; each case below shows only the screen-projected controls it lists.
        control->SetVisible(false);
    }
    // ObjectAtPoint takes form coordinates, so the projected centre is first converted from
    // viewport-local to absolute.
    const TPointF centre = viewport->LocalToAbsolute(viewport->WorldToScreen({0, 0, 0}));
    struct Case {
        const char* What;
        std::vector<TControl3D*> Shown;
        TPointF Point;
        TFmxObject* Expected;
    };
    const Case cases[] = {
        {"the nearer of two camera-projected controls", {}, centre, cameraNear},
        {"a screen-projected control before a camera-projected one", {screenFar}, centre, screenFar},
        {"the nearer of two screen-projected controls", {screenFar, screenNear}, centre, screenNear},
        {"no 3D control there: the viewport itself", {}, TPointF{1, 1}, viewport},
        {"outside the viewport: nothing", {}, TPointF{100, 100}, nullptr},
    };
    for (const Case& c : cases) {
        // Both screen-projected controls are hidden again before each case, so no case inherits
        // the previous one's visibility.
        screenFar->SetVisible(false);
        screenNear->SetVisible(false);
        for (TControl3D* control : c.Shown) control->SetVisible(true);
        EXPECT_EQ(viewport->ObjectAtPoint(c.Point), c.Expected) << c.What;
    }
    // With the nearer camera-projected control hidden, the one behind it on the same ray answers.
    cameraNear->SetVisible(false);
    EXPECT_EQ(viewport->ObjectAtPoint(centre), cameraFar) << "a hidden control answers nothing";
}

TEST_F(FrameFixture, PanelsCoverTheSceneAndADesignerPicksAModelAsAWhole) {
    viewport->SetUsingDesignCamera(true);
    // The model box lies 8 units beyond the mesh along Z; the mesh at the origin is the nearer one
    // at the centre.
    auto* model = Add<TBoxMesh>(form.get(), viewport, {0, 0, 8});
    auto* mesh = Add<TBoxMesh>(form.get(), viewport, {0, 0, 0});
    // Linking the mesh to the model is what lets design-time picking answer with the model when
    // the mesh is hit.
    mesh->SetModel(model);
    for (TBoxMesh* box : {model, mesh}) box->SetHitTest(true);
    // A plain 2D control over the picture's top left 8 by 8 corner; at (2, 2) it must win over the
    // scene in both modes.
    auto* panel = new TControl(form.get());
    panel->SetParent(viewport);
    panel->SetBounds(0, 0, 8, 8);
    Frame();
    const TPointF centre = viewport->LocalToAbsolute(viewport->WorldToScreen({0, 0, 0}));
    struct Case {
        const char* What;
        bool Designing;
        TPointF Point;
        TFmxObject* Expected;
    };
    const Case cases[] = {
        {"the nearest mesh at run time", false, centre, mesh},
        {"its model at design time", true, centre, model},
        {"a 2D child over the picture", false, TPointF{2, 2}, panel},
        {"a 2D child over the picture at design time", true, TPointF{2, 2}, panel},
        {"outside the viewport: nothing", false, TPointF{100, 100}, nullptr},
    };
    for (const Case& c : cases) {
        viewport->SetDesigning(c.Designing);
        EXPECT_EQ(viewport->ObjectAtPoint(c.Point), c.Expected) << c.What;
        // Drop targets are looked up the same way as picks, so every case expects the same answer
        // from both calls.
        EXPECT_EQ(viewport->FindDropTarget(c.Point), c.Expected) << "drop target: " << c.What;
    }
    viewport->SetDesigning(false);
    mesh->SetVisible(false);
    model->SetVisible(false);
    // With every mesh hidden and design mode off, the drop lookup falls back to the inherited one,
    // which answers with the viewport itself.
    EXPECT_EQ(viewport->FindDropTarget(centre), viewport) << "nothing of the scene there: the inherited lookup";
}

TEST_F(FrameFixture, TheFormsMouseReachesTheSceneAndTheDesignRig) {
    // Built without AfterConstruction: switching the design camera on hands the rig the viewport's mouse.
    viewport->SetUsingDesignCamera(false);
    viewport->SetUsingDesignCamera(true);
    auto* rig = dynamic_cast<TQuillonSmoothCameraController*>(viewport->GetDesignCameraController());
    ASSERT_NE(rig, nullptr);
    auto* plain = Add<TCountingControl>(form.get(), viewport, {0, 0, 0});
    Frame();
    const TPointF centre = viewport->LocalToAbsolute(viewport->WorldToScreen({0, 0, 0}));
    // Asserted so that the presses below start over the plain control rather than over empty
    // picture.
    ASSERT_EQ(viewport->ObjectAtPoint(centre), plain);

    // A 3D control without handlers leaves the drag to the viewport, whose rig turns with it.
    form->MouseDownAt(TMouseButton::mbLeft, ssLeft, centre);
    EXPECT_EQ(form->GetCaptured(), viewport) << "the viewport captures the mouse";
    form->MouseMoveAt(ssLeft, {centre.X + 6, centre.Y - 2});
    // The second move ends at x 100, outside the 32-wide viewport; with the capture held it still
    // counts, so the impulse adds up to the whole drag, 100 - centre.X in X (84 for a centre at x
    // 16) and -2 in Y.
    form->MouseMoveAt(ssLeft, {100, centre.Y - 2});
    form->MouseUpAt(TMouseButton::mbLeft, 0, {100, centre.Y - 2});
    EXPECT_FLOAT_EQ(rig->GetImpulse().X, 100 - centre.X) << "the moves outside the viewport belong to the drag";
    EXPECT_FLOAT_EQ(rig->GetImpulse().Y, -2);
    // After release a move with no button held leaves the impulse as it was.
    form->MouseMoveAt(0, {centre.X + 1, centre.Y});
    EXPECT_FLOAT_EQ(rig->GetImpulse().X, 100 - centre.X) << "released: a plain move turns nothing";
    // One wheel step of 120 gives an impulse of 18 along Z, the same figure the construction test
    // expects.
    form->MouseWheelAt(0, 120, centre);
    EXPECT_FLOAT_EQ(rig->GetImpulse().Z, 18);

    // A 3D control with a handler takes the press with the pick ray and holds the capture for the viewport.
    TVector3D rayDir{};
    int downs = 0;
    // Once the control has a mouse-down handler it takes the press itself, with the pick ray, and
    // keeps the capture.
    plain->OnMouseDown = [&](TObject* ASender, TMouseButton, TShiftState, float, float, const TVector3D&,
                             const TVector3D& ADir) {
        EXPECT_EQ(ASender, plain);
        rayDir = ADir;
        ++downs;
    };
    form->MouseDownAt(TMouseButton::mbLeft, ssLeft, centre);
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(form->GetCaptured(), plain);
    EXPECT_GT(rayDir.Z, 0.9f) << "the design camera looks along +Z";
    form->MouseMoveAt(ssLeft, {centre.X + 6, centre.Y});
    form->MouseUpAt(TMouseButton::mbLeft, 0, centre);
    EXPECT_EQ(form->GetCaptured(), nullptr);
    // The drag belongs to the control, so the rig's impulse keeps the value from the earlier drag.
    EXPECT_FLOAT_EQ(rig->GetImpulse().X, 100 - centre.X) << "the control's drag does not turn the rig";
}

TEST_F(FrameFixture, SkyBoxesComeFirstAndAreNeverCulled) {
    Frame();
    // The frustum is taken from a frame before any control is added and reused below to test
    // renderability directly.
    const TQuillonFrustum frustum = viewport->GetCurrentFrustum();
    auto* first = Add<TCountingControl>(form.get(), viewport, {0, 0, 0});
    auto* outer = Add<TQuillonSkyBox>(form.get(), viewport, {0, 0, 0});
    auto* parent = Add<TCountingControl>(form.get(), viewport, {1, 0, 0});
    auto* nested = Add<TQuillonSkyBox>(form.get(), parent, {0, 0, 0});

    // Child changes rebuild from the direct children only.
    EXPECT_EQ(viewport->GetRenderingList().front(), outer);
    // A full collection walks the whole tree; each sky box met goes to the front, so the nested
    // one, met after the outer one, leads.
    viewport->CollectRenderingList();
    const std::vector<TControl3D*>& list = viewport->GetRenderingList();
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(list[0], nested) << "the sky box met last comes first";
    EXPECT_EQ(list[1], outer);
    // Ordinary controls keep their tree order behind the sky boxes.
    EXPECT_LT(std::find(list.begin(), list.end(), first), std::find(list.begin(), list.end(), parent));

    // Far behind the camera: a sky box is still drawn, an ordinary control is culled.
    for (TControl3D* control : {static_cast<TControl3D*>(outer), static_cast<TControl3D*>(first)})
        control->SetPosition({0, 0, -5000});
    EXPECT_TRUE(TQuillonRenderingHelper::Renderable(outer, frustum, true, true, 0));
    EXPECT_FALSE(TQuillonRenderingHelper::Renderable(first, frustum, true, true, 0));
}

TEST_F(FrameFixture, EditModeLooksThroughTheDesignRigWithoutCullingAndRestoresWhatItChanged) {
    auto* camera = new TCamera(form.get());
    camera->SetParent(viewport);
    // A real camera at z -50, distinct from the design camera, so the test can tell which one is
    // in use.
    camera->SetPosition({0, 0, -50});
    viewport->SetCamera(camera);
    viewport->SetUsingDesignCamera(false);
    auto* behind = Add<TCountingControl>(form.get(), viewport, {0, 0, -500});
    auto* rig = dynamic_cast<TQuillonSmoothCameraController*>(viewport->GetDesignCameraController());
    TCamera* design = viewport->GetDesignCamera();
    ASSERT_NE(rig, nullptr);
    // Outside edit mode and with the design camera off, the rig receives no mouse.
    EXPECT_EQ(rig->GetInputViewport(), nullptr) << "the rig hears the mouse only while its camera is in use";

    rig->SetPosition({3, 0, 0});
    // Outside edit mode resetting does nothing: the rig keeps the position just given.
    viewport->ResetDesignCamera();
    EXPECT_EQ(rig->GetPosition().GetPoint(), (TPoint3D{3, 0, 0})) << "outside edit mode nothing moves";

    // Renders one frame into the cleared recording canvas and reports the edit overlay: "frame"
    // when the thick rectangle of that colour is drawn, followed by any "Pos=" text, or "none"
    // when neither appears.
    const auto overlay = [&] {
        canvas.Commands.clear();
        Frame();
        std::string text = "none";
        for (const TCanvasCommand& command : canvas.Commands)
            if (command.Kind == TCanvasCommand::TKind::DrawRect && command.Color == 0xFFFFFF00 &&
                command.Thickness == 3)
                text = "frame";
        for (const TCanvasCommand& command : canvas.Commands)
            if (command.Kind == TCanvasCommand::TKind::FillText && command.Text.starts_with("Pos="))
                text += command.Text;
        return text;
    };

    // Entering edit mode switches to the design camera, turns culling off, unlocks rig and camera
    // and lets the rig hear the viewport's mouse.
    viewport->ToggleEditMode();
    EXPECT_TRUE(viewport->GetEditMode());
    EXPECT_TRUE(viewport->GetUsingDesignCamera());
    EXPECT_FALSE(viewport->GetFrustumCulling());
    EXPECT_EQ(viewport->GetCurrentCamera(), design);
    EXPECT_FALSE(rig->GetLocked());
    EXPECT_FALSE(design->GetLocked());
    EXPECT_EQ(rig->GetInputViewport(), viewport);
    EXPECT_TRUE(rig->GetEnabled());

    rig->SetRotationAngle({0, 30, 0});
    design->SetPosition({0, -8, -30});
    // The reset undoes both the rig's turn and the camera's move: rig at the origin with no
    // rotation, the eye back at (0, -5, -20).
    viewport->ResetDesignCamera();
    EXPECT_EQ(rig->GetPosition().GetPoint(), (TPoint3D{0, 0, 0}));
    EXPECT_NEAR(rig->GetRotationAngle().GetY(), 0, 1e-4);
    const TPoint3D eye = design->GetAbsolutePosition();
    EXPECT_NEAR(eye.Y, -5, 1e-4);
    EXPECT_NEAR(eye.Z, -20, 1e-4);
    behind->Draws = 0;
    // The overlay text shows the pose just restored; the control at z -500 behind the eye is
    // drawn, as nothing is culled.
    EXPECT_EQ(overlay(), "framePos=(0.00, -5.00, -20.00), Rotation=(0.00, 0.00, 0.00)");
    EXPECT_EQ(behind->Draws, 1) << "nothing is culled in edit mode";

    // Leaving edit mode restores each setting it changed: design camera off, culling on, the real
    // camera current, rig and camera locked, the rig deaf to the mouse and no overlay.
    viewport->ToggleEditMode();
    EXPECT_FALSE(viewport->GetEditMode());
    EXPECT_FALSE(viewport->GetUsingDesignCamera());
    EXPECT_TRUE(viewport->GetFrustumCulling());
    EXPECT_EQ(viewport->GetCurrentCamera(), camera);
    EXPECT_TRUE(rig->GetLocked());
    EXPECT_TRUE(design->GetLocked());
    EXPECT_EQ(rig->GetInputViewport(), nullptr);
    EXPECT_EQ(overlay(), "none");
}

TEST(ViewportConstruction, AfterConstructionStartsTheRigOnTheViewportsMouse) {
    TGLSharedContext::InitHeadless().MakeCurrent();
    RegisterAllOpenGLClasses();
    {
        TForm form(nullptr);
        // Built through CreateComponent, so unlike the fixture's viewport its construction
        // completes and starts the rig at once.
        auto* viewport = CreateComponent<TQuillonViewport>(&form);
        auto* rig = dynamic_cast<TQuillonSmoothCameraController*>(viewport->GetDesignCameraController());
        ASSERT_NE(rig, nullptr);
        EXPECT_TRUE(rig->GetEnabled());
        EXPECT_EQ(rig->GetInputViewport(), viewport);
        EXPECT_FALSE(rig->GetHitTest()) << "the rig is never picked";
        bool handled = false;
        // A wheel step sent straight to the viewport reaches the rig: 120 gives an impulse of 18
        // along Z.
        viewport->MouseWheel(0, 120, handled);
        EXPECT_FLOAT_EQ(rig->GetImpulse().Z, 18);
    }
    UnregisterAllOpenGLClasses();
}

TEST_F(FrameFixture, SettingsReachTheRendererAndTheContext) {
    // Values given while one renderer exists reach the next one as well.
    viewport->SetGlobalIllumSoftness(3);
    viewport->SetEmissiveBlur(20);
    viewport->SetFXAA(-1);
    viewport->SetShadowStrength(12);
    viewport->SetRendererType(TRendererType::LegacyRenderer);
    viewport->SetRendererType(TRendererType::ForwardRenderer);
    TCompositeRenderer* composite = Composite();
    ASSERT_NE(composite, nullptr);
    EXPECT_FLOAT_EQ(composite->GetGlobalIllumSoftness(), 3);
    // Stored values are bounded: blur 20 arrives as 15, FXAA -1 as 0 and shadow strength 12 as 10.
    EXPECT_EQ(composite->GetEmissiveBlur(), 15);
    EXPECT_EQ(composite->GetFXAA(), 0);
    EXPECT_FLOAT_EQ(composite->GetShadowStrength(), 10);

    // Every fog change is in the context before the next frame; the clip planes too.
    viewport->SetFog(true);
    viewport->SetFogStart(5);
    viewport->SetFogEnd(200);
    viewport->SetFogColor(0x80FF0000);
    viewport->SetFarPlane(500);
    // No frame has run since the fog changes, so the context must receive each change when it is
    // made.
    EXPECT_EQ(Context()->GetFog(), viewport->GetFogSettings());
    EXPECT_FLOAT_EQ(Context()->GetFarPlane(), 500);
    viewport->SetRendererType(TRendererType::LegacyRenderer);
    // Replacing the renderer replaces the context; the new one must get the fog settings without a
    // further change.
    EXPECT_EQ(Context()->GetFog(), viewport->GetFogSettings()) << "a new renderer's context gets the fog too";
}

TEST_F(FrameFixture, SkyFogStateLastsNoLongerThanTheFrame) {
    viewport->SetFog(true);
    viewport->SetFogFromSky(true);
    viewport->SetFogSunColor({1, 1, 1, 1});
    // The scene has no sky box, so fog from the sky has nothing to take its map or sun from.
    Frame();
    // What a frame without a sky box leaves, or the last frame left behind, is no map and no sun.
    auto stale = TQuillonTexture::Create();
    // A map and sun direction planted between frames stand for state left over; the next frame
    // must clear both.
    Context()->SetFogSkyMap(stale.get());
    Context()->SetFogSunDirection({0, 0, 1});
    Frame();
    TPoint3D direction;
    EXPECT_EQ(Context()->GetFogSkyMap(), nullptr);
    EXPECT_FALSE(Context()->GetFogSunDirection(direction));
    // Changing a fog setting between frames must not hand a map to the context either.
    viewport->SetFogHeight(true);
    EXPECT_EQ(Context()->GetFogSkyMap(), nullptr) << "a setting between frames hands on no map";
}

TEST_F(FrameFixture, ResizingKeepsOrRebuildsTheRenderer) {
    viewport->SetHighRes(true);
    form->SetScale(2);
    // HighRes at scale 2 makes the renderer's context 64 pixels wide for the 32-wide viewport.
    viewport->ForceUpdateEffects();
    TContext3D* context = viewport->GetMainPassRenderer()->GetSharedContext();
    EXPECT_EQ(context->GetWidth(), 64) << "device pixels";
    // A second update at the same size must reuse the context rather than rebuild it.
    viewport->ForceUpdateEffects();
    EXPECT_EQ(viewport->GetMainPassRenderer()->GetSharedContext(), context) << "the same size keeps the context";
    EXPECT_EQ(viewport->GetBitmap()->GetWidth(), 64);

    TLogCapture log;
    // With no alignment the size given applies directly, so 0 by 0 reaches the viewport's size
    // check.
    viewport->SetAlign(TAlignLayout::None);
    viewport->SetSize(0, 0);
    EXPECT_TRUE(log.Contains("ERROR: Illegal viewport resize(0, 0)"));
    // The rejected size is logged as an error and leaves renderer and bitmap at 64.
    EXPECT_EQ(viewport->GetMainPassRenderer()->GetSize().Width, 64) << "an illegal size changes nothing";
    EXPECT_EQ(viewport->GetBitmap()->GetWidth(), 64);

    form->SetScale(1);
    viewport->SetSize(32, 24);
    // Going back to scale 1 and 32 by 24 changes the device size, so the context is rebuilt, now
    // 32 wide.
    EXPECT_EQ(viewport->GetMainPassRenderer()->GetSharedContext()->GetWidth(), 32) << "a scale change rebuilds";
}

TEST_F(FrameFixture, CopyToBitmapAgreesWithCopyToBits) {
    viewport->SetColor(0xFF204060);
    Frame();
    TContext3D& context = *viewport->GetMainPassRenderer()->GetSharedContext();
    std::vector<TAlphaColor> bits(32 * 24);
    // The stride is 32 pixels times 4 bytes per colour; the whole picture is read as a reference
    // for the bitmap copies.
    context.CopyToBits(bits.data(), 32 * 4, TRect{0, 0, 32, 24});
    TBitmap whole(32, 24);
    context.CopyToBitmap(whole, TRect{0, 0, 32, 24});
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(PixelOf(whole, x, y), bits[size_t(y * 32 + x)]) << x << "," << y;
    // A part lands at its place and leaves the rest of the bitmap alone.
    TBitmap part(32, 24);
    part.Clear(0x11223344);
    // The rectangle's right and bottom are exclusive: (4, 2) is copied, while (3, 2) just left of
    // it and (10, 8) just past its corner keep the fill colour.
    context.CopyToBitmap(part, TRect{4, 2, 10, 8});
    EXPECT_EQ(PixelOf(part, 4, 2), bits[size_t(2 * 32 + 4)]);
    EXPECT_EQ(PixelOf(part, 3, 2), 0x11223344u);
    EXPECT_EQ(PixelOf(part, 10, 8), 0x11223344u);

    std::unique_ptr<TBitmap> shot = viewport->MakeScreenshot();
    EXPECT_EQ(shot->GetWidth(), 32);
    // The screenshot has the viewport's size and matches its bitmap.
    EXPECT_EQ(PixelOf(*shot, 5, 5), PixelOf(*viewport->GetBitmap(), 5, 5));
}

TEST_F(FrameFixture, DiagnosticsCountPassesAndTheListAndPaintsWaitForTimerFrames) {
    viewport->SetDiagnosticsActive(true);
    Add<TCountingControl>(form.get(), viewport, {0, 0, 0});
    // A paint that arrives while a timer frame renders draws nothing and renders nothing.
    TQuillonRenderPassFXAA* fxaa = Composite()->GetFXAACtrl();
    ASSERT_NE(fxaa, nullptr);
    int paints = 0;
    // Hooked into the FXAA pass, which runs inside every timer frame, so each call here is a paint
    // arriving mid-frame.
    fxaa->OnBeginRender = [&](TObject*, TContext3D*, int, TRenderPass*) {
        const size_t commands = canvas.Commands.size();
        const int64_t frames = viewport->GetRenderedFrames();
        // The paint must neither add canvas commands nor render a frame of its own while the timer
        // frame is under way.
        viewport->Paint(canvas);
        EXPECT_EQ(canvas.Commands.size(), commands);
        EXPECT_EQ(viewport->GetRenderedFrames(), frames);
        ++paints;
    };
    for (int i = 0; i < 30; ++i) viewport->FixedFrameTick(nullptr);
    EXPECT_EQ(paints, 30);
    const std::string text = viewport->DiagnosticsText();
    // The diagnostics text counts passes, list size and frames on lines ended by carriage return
    // and line feed; 30 ticks make 30 frames.
    EXPECT_NE(text.find("RenderPasses: 3\r\n"), std::string::npos) << "composite, FXAA and the main pass";
    EXPECT_NE(text.find("RenderListSize: " + std::to_string(viewport->GetRenderingList().size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("TotalFrames: 30\r\n"), std::string::npos);
}

TEST_F(FrameFixture, DiagnosticsCountTheGlobalIlluminationPassesThatRun) {
    viewport->SetDiagnosticsActive(true);
    struct Case {
        int Detail;
        float Softness;
        int Passes;
    };
    // Composite and FXAA; voxelize and GI at any detail; the GI blur only with softness as well.
    const Case cases[] = {{1, 0, 5}, {1, 1, 6}, {0, 1, 3}};
    for (const Case& c : cases) {
        viewport->SetGlobalIllumDetail(c.Detail);
        viewport->SetGlobalIllumSoftness(c.Softness);
        for (int i = 0; i < 30; ++i) viewport->FixedFrameTick(nullptr);
        const std::string expected = "RenderPasses: " + std::to_string(c.Passes) + "\r\n";
        EXPECT_NE(viewport->DiagnosticsText().find(expected), std::string::npos)
            << "detail " << c.Detail << ", softness " << c.Softness;
    }
}

TEST_F(FrameFixture, DiagnosticsTimeFramesOnTheViewportsClockAndCountTheirDraws) {
    // A clock that stands still, as a simulated one does while a frame is drawn: the figures show no time passing.
    static struct TStillClock final : TTimerService {
        double GetTick() const override { return 100; }
        TTimerId CreateTimer(int AIntervalMs, std::function<void()> AHandler) override {
            return DefaultTimerService().CreateTimer(AIntervalMs, std::move(AHandler));
        }
        bool DestroyTimer(TTimerId AId) override { return DefaultTimerService().DestroyTimer(AId); }
    } still;
    // The clock is installed only while the new viewport is built and restored right after; the
    // viewport keeps using the service it got at construction.
    TTimerService* previous = SetTimerService(&still);
    delete viewport;
    viewport = new TQuillonViewport(form.get());
    SetTimerService(previous);
    viewport->SetUseFixedFrameRate(false);
    viewport->SetDiagnosticsActive(true);
    Add<TCountingControl>(form.get(), viewport, {0, 0, 0});
    for (int i = 0; i < 3; ++i) viewport->FixedFrameTick(nullptr);

    const TRenderingDiagnostics& d = viewport->GetDiagnostics();
    EXPECT_EQ(d.TotalFrames, 3);
    // With a clock that never moves, three frames add up to zero ticks and zero milliseconds.
    EXPECT_EQ(d.TotalFrameTimeInTicks, 0);
    EXPECT_EQ(d.TotalFrameTimeInMS, 0);
    // The overlay shows the last frame's draws.
    EXPECT_GT(TQuillonContext::DrawCalls, 0);
    // The diagnostics copy the engine context's static draw counters, so they show the last
    // frame's draws and vertex and index counts.
    EXPECT_EQ(d.DrawCalls, TQuillonContext::DrawCalls);
    EXPECT_EQ(d.DrawInstances, TQuillonContext::DrawInstances);
    EXPECT_EQ(d.TotalVertexCount, TQuillonContext::TotalVertexCount);
    EXPECT_EQ(d.TotalIndexCount, TQuillonContext::TotalIndexCount);
}

TEST_F(FrameFixture, TheDesignRigCarriesTheCameraAndEngineLightsReachTheContextAsRecords) {
    auto* rig = dynamic_cast<TQuillonSmoothCameraController*>(viewport->GetDesignCameraController());
    ASSERT_NE(rig, nullptr);
    EXPECT_EQ(rig->GetCamera(), viewport->GetDesignCamera());
    // In the fixture, built without AfterConstruction, the rig stays disabled until edit mode,
    // while its design camera is already the current camera.
    EXPECT_FALSE(rig->GetEnabled()) << "the rig waits for edit mode";
    EXPECT_EQ(viewport->GetCurrentCamera(), viewport->GetDesignCamera());

    auto* light = new TQuillonLight(form.get());
    light->SetParent(viewport);
    light->SetPosition({3, -4, 5});
    Frame();
    ASSERT_EQ(Context()->GetShaderLights().size(), 1u);
    const TQuillonShaderLight expected = light->GetLightDescriptionEx();
    // The context's single shader light must equal, byte for byte, the record the light itself
    // describes at (3, -4, 5).
    EXPECT_EQ(std::memcmp(&Context()->GetShaderLights()[0], &expected, sizeof(expected)), 0);
}

namespace {

// A user-placed pass that renders the scene into its own renderer; it needs no material of its own.
class TPlainPassSource : public TQuillonRenderPassMaterialSource {
public:
    using TQuillonRenderPassMaterialSource::TQuillonRenderPassMaterialSource;

protected:
    // Returns no material: this pass renders the scene into its own renderer and needs none.
    std::unique_ptr<TMaterial> CreateMaterial() override { return nullptr; }
    void UpdateInput() override {}
};

class TPlainPass : public TQuillonRenderPassController {
public:
    using TQuillonRenderPassController::TQuillonRenderPassController;
    int Begins = 0;
    int Ends = 0;

    // Attaches counters for the pass's begin and end of rendering; called after the controller
    // exists and before it joins a viewport.
    void Listen() {
        OnBeginRender = [this](TObject*, TContext3D*, int, TRenderPass*) { ++Begins; };
        OnEndRender = [this](TObject*, TContext3D*, int, TRenderPass*) { ++Ends; };
    }

protected:
    // Gives each controller its plain source, with the controller passed as owner.
    std::unique_ptr<TQuillonRenderPassMaterialSource> CreateShader() override {
        return std::make_unique<TPlainPassSource>(this);
    }
};

// A canvas that takes GL textures: it keeps what it was asked to draw.
class TTextureCanvas : public TRecordingCanvas {
public:
    // Claiming texture support makes the viewport offer the GL texture instead of a read-back
    // bitmap.
    bool CanDrawTextures() const override { return true; }
    void DrawTexture(uint32_t ATexture, int ATextureWidth, int ATextureHeight, const TRectF&, const TRectF&, float,
                     bool ABottomUp) override {
        // Records only the texture, its size and orientation; nothing is drawn.
        Textures.push_back({ATexture, ATextureWidth, ATextureHeight, ABottomUp});
    }
    struct TDraw {
        uint32_t Texture;
        int Width, Height;
        bool BottomUp;
    };
    std::vector<TDraw> Textures;
};

}  // namespace

TEST_F(FrameFixture, PassesTheirControllerRemovesAreFreedWhateverTheirId) {
    Frame();
    // The context's pass registry exists after the first frame; its count then is the baseline
    // each case must return to.
    TRenderPasses* passes = Context()->GetPasses();
    ASSERT_NE(passes, nullptr);
    const int baseline = passes->Count();
    struct Case {
        const char* What;
        std::string Id;
        std::function<void(TPlainPass*&)> Remove;
        const char* Left;  // the entry that stays, if any
    };
    // Each case registers a pass under an id, empty or not, and removes it one way: leaving the
    // viewport or being freed remove the entry, while a new id leaves one entry under "Other".
    const Case cases[] = {
        {"leaving the viewport", "Depth", [](TPlainPass*& APass) { APass->SetViewport(nullptr); }, nullptr},
        {"leaving the viewport, empty id", "", [](TPlainPass*& APass) { APass->SetViewport(nullptr); }, nullptr},
        {"a new id", "Depth", [](TPlainPass*& APass) { APass->SetId("Other"); }, "Other"},
        {"a new id, from empty", "", [](TPlainPass*& APass) { APass->SetId("Other"); }, "Other"},
        {"freeing the controller", "Depth",
         [](TPlainPass*& APass) {
             // The pointer is nulled through the reference so the later delete is harmless and the
             // begin check is skipped.
             delete APass;
             APass = nullptr;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        auto* pass = TQuillonRenderPassController::Create<TPlainPass>(form.get(), c.Id);
        pass->Listen();
        pass->SetViewport(viewport);
        ASSERT_TRUE(passes->Contains(c.Id)) << c.What;
        Frame();
        EXPECT_EQ(pass->Begins, 1) << c.What;
        c.Remove(pass);
        EXPECT_FALSE(passes->Contains(c.Id)) << c.What;
        // A rename keeps one entry, so the count is baseline plus one; every other removal brings
        // it back to baseline.
        EXPECT_EQ(passes->Count(), baseline + (c.Left != nullptr ? 1 : 0)) << c.What;
        if (c.Left != nullptr) {
            EXPECT_TRUE(passes->Contains(c.Left)) << c.What;
        }
        // A frame after the removal runs only what is still registered (the sanitizers see any dangling pass).
        Frame();
        if (pass != nullptr && c.Left == nullptr) {
            EXPECT_EQ(pass->Begins, 1) << c.What;
        }
        // Deleting the controller frees whatever entry is left, whichever removal the case used.
        delete pass;
        EXPECT_EQ(passes->Count(), baseline) << c.What;
    }
}

TEST_F(FrameFixture, APassDrivenByItsControllerEndsOnlyTheScenesItBegan) {
    auto* pass = TQuillonRenderPassController::Create<TPlainPass>(form.get(), "Depth");
    pass->Listen();
    pass->SetViewport(viewport);
    struct Case {
        const char* What;
        bool Skip;
        bool Enabled;
        int Runs;
    };
    // Each case is a normal run, a run skipped for one frame and a disabled pass; only the first
    // begins and ends once.
    const Case cases[] = {{"a run", false, true, 1}, {"a skipped run", true, true, 0}, {"disabled", false, false, 0}};
    for (const Case& c : cases) {
        pass->Begins = pass->Ends = 0;
        pass->SetEnabled(c.Enabled);
        // SkipRendering is called just before the frame it should skip.
        if (c.Skip) pass->SkipRendering();
        Frame();
        EXPECT_EQ(pass->Begins, c.Runs) << c.What;
        EXPECT_EQ(pass->Ends, c.Runs) << c.What;
        for (TRenderer* renderer : {viewport->GetMainPassRenderer(), pass->GetRenderer()}) {
            TQuillonContext* context = renderer->GetEngineContext();
            // After the frame every bracket is closed in both the main renderer's and the pass's
            // context: scenes, canvas locks, render-pass and framebuffer stacks, and the global
            // scene count.
            EXPECT_EQ(context->GetBeginSceneCount(), 0) << c.What;
            EXPECT_EQ(context->GetCanvasLockCount(), 0) << c.What;
            EXPECT_EQ(context->RenderPassStackCount(), 0) << c.What;
            EXPECT_EQ(context->FBOStackCount(), 0) << c.What;
        }
        EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0) << c.What;
    }
    delete pass;
}

namespace {

// Paints the bottom left corner of the targets it is drawn into: a picture that no flip or mirror leaves unchanged.
class TCornerControl : public TQuillonControl {
public:
    using TQuillonControl::TQuillonControl;

protected:
    void Render(TContext3D& AContext) override {
        // The scissor box is in GL's bottom-left-origin coordinates: 11 pixels wide, 7 high, in
        // the target's bottom left corner; only that box is cleared to the colour.
        AContext.SetContextState(TContextState::csScissorOn);
        glScissor(0, 0, 11, 7);  // the engine context leaves the box to its caller
        AContext.Clear({TClearTarget::Color}, 0xFFF0A030, 1.0f, 0);
        AContext.SetContextState(TContextState::csScissorOff);
    }
};

std::vector<TAlphaColor> Bits(TContext3D& AContext) {
    // Reads the context's whole picture, width times 4 bytes per row, for comparison with the
    // viewport's bitmap.
    std::vector<TAlphaColor> bits(size_t(AContext.GetWidth() * AContext.GetHeight()));
    AContext.CopyToBits(bits.data(), AContext.GetWidth() * 4, TRect{0, 0, AContext.GetWidth(), AContext.GetHeight()});
    return bits;
}

}  // namespace

TEST_F(FrameFixture, ACanvasThatDrawsTexturesGetsTheFrameWithoutAReadBack) {
    TTextureCanvas textures;
    form->SetCanvas(&textures);
    viewport->SetColor(0xFF204060);
    viewport->SetFXAA(1);
    Add<TCornerControl>(form.get(), viewport, {0, 0, 0});
    // The first paint learns what the canvas can do and still draws the bitmap.
    Frame();
    ASSERT_EQ(textures.Textures.size(), 0u);
    Frame();
    // From the second frame on the canvas gets one texture of the 32 by 24 frame, marked
    // bottom-up.
    ASSERT_EQ(textures.Textures.size(), 1u);
    EXPECT_NE(textures.Textures[0].Texture, 0u);
    EXPECT_EQ(textures.Textures[0].Width, 32);
    EXPECT_EQ(textures.Textures[0].Height, 24);
    EXPECT_TRUE(textures.Textures[0].BottomUp);
    size_t bitmaps = 0;
    for (const TCanvasCommand& command : textures.Commands)
        bitmaps += command.Kind == TCanvasCommand::TKind::DrawBitmap ? 1 : 0;
    // Over both paints exactly one bitmap was drawn, the first one.
    EXPECT_EQ(bitmaps, 1u) << "only the first paint draws the bitmap";
    const uint64_t generation = TGLSharedContext::StateGeneration();
    Frame();
    // A third frame must leave the shared context's state generation unchanged.
    EXPECT_EQ(TGLSharedContext::StateGeneration(), generation)
        << "the copy makes the engine's state record forget the texture binding only, not everything";

    // Asked for, the bitmap is the frame the window shows, the anti-aliased one, top row first.
    const std::vector<TAlphaColor> shown = Bits(*Composite()->GetFXAACtrl()->GetRenderer()->GetSharedContext());
    const std::vector<TAlphaColor> composed = Bits(*Composite()->GetSharedContext());
    ASSERT_NE(shown, composed) << "the anti-aliasing changes the picture";
    const auto at = [&](int AX, int AY) { return shown[size_t(AY * 32 + AX)]; };
    // The corner box covers columns 0 to 10 and, top row first, rows 17 to 23: (2, 21) lies inside
    // it while (29, 21) and (2, 2) do not, so any mirror or flip breaks these assertions.
    ASSERT_NE(at(2, 21), at(29, 21)) << "the picture is not mirrored onto itself";
    ASSERT_NE(at(2, 21), at(2, 2)) << "the picture is not flipped onto itself";
    // The bitmap must equal the anti-aliased frame pixel for pixel, in top-row-first order.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(Pixel(x, y), at(x, y)) << x << "," << y;
    // The local texture canvas is destroyed at the end of the test, so the form is pointed back at
    // the fixture's canvas first.
    form->SetCanvas(&canvas);
}
