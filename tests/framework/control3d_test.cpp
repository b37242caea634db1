/*
 * Exercises the 3D control layer: rotation angles folded into a quaternion, local and absolute
 * matrices built from scale, rotation and position, camera view matrices, and lights registering
 * with the viewport above them. Each test builds TDummy, TCamera or TLight objects, changes one
 * setting, and compares the resulting matrix, point or list with values built separately from
 * TQuaternion3D and TMatrix3D. Points multiply matrices from the left, so in a product A * B the
 * transform A is applied first. The CameraRig and LightRegistration fixtures wire a small parent
 * tree before each test, and each test then moves or frees parts of it.
 */
#include "framework/control3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "framework/control.h"
#include "support/fake_viewport.h"

namespace {

// Degrees-to-radians factor for building expected quaternions, e.g. 90 * kDeg is pi / 2.
constexpr float kDeg = std::numbers::pi_v<float> / 180;

// Checks all 16 entries one by one and names the failing index in the message.
void ExpectMatrixNear(const TMatrix3D& AActual, const TMatrix3D& AExpected, float ATolerance = 1e-5f) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(AActual.V[i], AExpected.V[i], ATolerance) << "entry " << i;
}

void ExpectPointNear(const TPoint3D& AActual, const TPoint3D& AExpected, float ATolerance = 1e-4f) {
    EXPECT_NEAR(AActual.X, AExpected.X, ATolerance);
    EXPECT_NEAR(AActual.Y, AExpected.Y, ATolerance);
    EXPECT_NEAR(AActual.Z, AExpected.Z, ATolerance);
}

TEST(Control3DRotation, TurnAboutXBy270) {
    TDummy plane(nullptr);
    plane.GetRotationAngle().SetX(270);
    const TQuaternion3D q = plane.GetQuaternion();
    // A 270 degree turn about X uses the half angle 135 degrees: sin 135 = 0.7071 goes in the X
    // part and cos 135 = -0.7071 in the real part.
    EXPECT_NEAR(q.ImagPart.X, 0.70710677f, 1e-6);
    EXPECT_NEAR(q.ImagPart.Y, 0, 1e-6);
    EXPECT_NEAR(q.ImagPart.Z, 0, 1e-6);
    EXPECT_NEAR(q.RealPart, -0.70710677f, 1e-6);
    // Under this turn a point (x, y, 0) becomes (x, 0, -y), so (1, 2, 0) goes to (1, 0, -2).
    for (const TPoint3D p : {TPoint3D{1, 2, 0}, TPoint3D{-3, 5, 0}})
        ExpectPointNear(p * plane.GetLocalMatrix(), {p.X, 0, -p.Y});
    // Turning by -90 is the same turn and reads back wrapped.
    TDummy other(nullptr);
    other.GetRotationAngle().SetX(-90);
    // -90 is stored as -90 + 360 = 270, and both angles give the same matrix.
    EXPECT_FLOAT_EQ(other.GetRotationAngle().GetX(), 270);
    ExpectMatrixNear(other.GetLocalMatrix(), plane.GetLocalMatrix());
}

TEST(Control3DRotation, AnglesGrowAndWrapByTheRule) {
    // The orbit timer: add one degree to the read-back angle every tick.
    TDummy pivot(nullptr);
    // 361 ticks pass 360 once, so the value is checked just before, at and after the wrap.
    for (int tick = 1; tick <= 361; ++tick) {
        TPosition3D& angle = pivot.GetRotationAngle();
        // Each tick reads back the stored, already wrapped angle, so the sum never grows past 360.
        angle.SetY(angle.GetY() + 1);
        if (tick == 359) {
            EXPECT_FLOAT_EQ(angle.GetY(), 359);
        }
        if (tick == 360) {
            EXPECT_EQ(angle.GetY(), 0) << "360 wraps to 0";
            ExpectMatrixNear(pivot.GetLocalMatrix(), TMatrix3D::Identity);
            // Once every angle reads zero, the quaternion must equal Identity exactly, not just
            // within a tolerance.
            EXPECT_EQ(pivot.GetQuaternion(), TQuaternion3D::Identity) << "all angles zero: rotation reset";
        }
    }
    // Tick 361 takes the angle from 0 to 1, so the matrix must match a fresh one-degree turn about
    // Y.
    EXPECT_NEAR(pivot.GetRotationAngle().GetY(), 1, 1e-4);
    const TMatrix3D oneDegree = TQuaternion3D::Create({0, 1, 0}, 1 * kDeg).ToMatrix3D();
    ExpectMatrixNear(pivot.GetLocalMatrix(), oneDegree, 1e-4f);

    // A caller that counts on its own (360, 361, ...) gets the same turns.
    TDummy counted(nullptr);
    // Each angle reads back reduced by whole turns, e.g. 720.5 - 2 * 360 = 0.5, while the matrix
    // still matches a turn by the raw angle, which is the same rotation.
    const float angles[] = {90, 360, 361, 720.5f};
    const float readBack[] = {90, 0, 1, 0.5f};
    for (int i = 0; i < 4; ++i) {
        counted.GetRotationAngle().SetY(angles[i]);
        EXPECT_NEAR(counted.GetRotationAngle().GetY(), readBack[i], 1e-4) << angles[i];
        ExpectMatrixNear(counted.GetLocalMatrix(), TQuaternion3D::Create({0, 1, 0}, angles[i] * kDeg).ToMatrix3D(),
                         1e-4f);
    }
    // A tiny negative angle wraps to 0, never to 360.
    counted.GetRotationAngle().SetY(-1e-9f);
    EXPECT_EQ(counted.GetRotationAngle().GetY(), 0);
}

TEST(Control3DRotation, AxesFoldIntoTheQuaternionInXYZOrder) {
    TDummy control(nullptr);
    control.SetRotationAngle({30, 40, 50});
    // The expected rotation is the X turn times the Y turn times the Z turn, in that product
    // order.
    const TQuaternion3D expected = TQuaternion3D::Create({1, 0, 0}, 30 * kDeg) *
                                   TQuaternion3D::Create({0, 1, 0}, 40 * kDeg) *
                                   TQuaternion3D::Create({0, 0, 1}, 50 * kDeg);
    EXPECT_NEAR(control.GetQuaternion().ImagPart.X, expected.ImagPart.X, 1e-6);
    EXPECT_NEAR(control.GetQuaternion().ImagPart.Y, expected.ImagPart.Y, 1e-6);
    EXPECT_NEAR(control.GetQuaternion().ImagPart.Z, expected.ImagPart.Z, 1e-6);
    EXPECT_NEAR(control.GetQuaternion().RealPart, expected.RealPart, 1e-6);
    // Only the axis that changed adds a turn.
    control.GetRotationAngle().SetZ(60);
    // Raising Z from 50 to 60 multiplies the existing quaternion on the right by a 10 degree Z
    // turn, only the difference.
    const TQuaternion3D more = expected * TQuaternion3D::Create({0, 0, 1}, 10 * kDeg);
    EXPECT_NEAR(control.GetQuaternion().RealPart, more.RealPart, 1e-6);
    EXPECT_NEAR(control.GetQuaternion().ImagPart.Z, more.ImagPart.Z, 1e-6);
}

TEST(Control3DMatrix, LocalMatrixIsScaleRotationTranslation) {
    TDummy control(nullptr);
    control.SetScale({2, 3, 4});
    control.GetRotationAngle().SetZ(90);
    control.SetPosition({10, 20, 30});
    // With points on the left, a point is scaled first, then turned 90 degrees about Z, then moved
    // by the position.
    const TMatrix3D expected = TMatrix3D::CreateScaling({2, 3, 4}) *
                               TQuaternion3D::Create({0, 0, 1}, 90 * kDeg).ToMatrix3D() *
                               TMatrix3D::CreateTranslation({10, 20, 30});
    ExpectMatrixNear(control.GetLocalMatrix(), expected);

    // The rotation turns about RotationCenter.
    control.SetScale({1, 1, 1});
    control.SetPosition({0, 0, 0});
    control.SetRotationCenter({1, 0, 0});
    // While scale is 1 and position is 0, turning about RotationCenter (1, 0, 0) leaves that point
    // where it was.
    ExpectPointNear(TPoint3D{1, 0, 0} * control.GetLocalMatrix(), {1, 0, 0});

    // Offsets within the tolerances are ignored.
    TDummy tiny(nullptr);
    // Both offsets fall inside the tolerances, so the local matrix must compare exactly equal to
    // Identity.
    tiny.SetPosition({0.0005f, 0, 0});
    tiny.SetScale({1.00005f, 1, 1});
    EXPECT_EQ(tiny.GetLocalMatrix(), TMatrix3D::Identity);
}

TEST(Control3DMatrix, AbsoluteIsLocalTimesParentsAbsoluteAndFollowsChanges) {
    TComponent owner(nullptr);
    // All three controls are owned by owner but chained by SetParent, so ownership and the parent
    // tree are set separately.
    auto* root = new TDummy(&owner);
    auto* middle = new TDummy(&owner);
    auto* leaf = new TDummy(&owner);
    middle->SetParent(root);
    leaf->SetParent(middle);
    root->SetPosition({1, 0, 0});
    middle->GetRotationAngle().SetY(90);
    leaf->SetPosition({0, 0, 5});
    // The absolute matrix is the leaf's local matrix times each ancestor's, nearest ancestor
    // first.
    ExpectMatrixNear(leaf->GetAbsoluteMatrix(),
                     leaf->GetLocalMatrix() * middle->GetLocalMatrix() * root->GetLocalMatrix());
    const TPoint3D before = leaf->GetAbsolutePosition();
    // A change high up reaches the cached matrices below.
    root->SetPosition({1, 7, 0});
    // Root carries only a translation, so moving it by (0, 7, 0) moves the leaf's absolute
    // position by exactly that; this shows the leaf's cached matrix was refreshed.
    ExpectPointNear(leaf->GetAbsolutePosition(), before + TPoint3D{0, 7, 0});
    ExpectMatrixNear(leaf->GetAbsoluteMatrix() * leaf->GetInvAbsoluteMatrix(), TMatrix3D::Identity);
    // Re-parenting takes the new parent's transform.
    leaf->SetParent(root);
    // Under root at (1, 7, 0), the leaf's local (0, 0, 5) lands at (1, 7, 5).
    ExpectPointNear(leaf->GetAbsolutePosition(), {1, 7, 5});
    leaf->SetAbsolutePosition({0, 0, 0});
    // Setting absolute (0, 0, 0) solves the local position as (0, 0, 0) - (1, 7, 0) = (-1, -7, 0).
    ExpectPointNear(leaf->GetPosition().GetPoint(), {-1, -7, 0});
}

TEST(Control3DMatrix, GlobalBoundsAreTheTransformedBox) {
    TDummy box(nullptr);
    box.SetWidth(2);
    box.SetHeight(2);
    box.SetDepth(2);
    box.SetPosition({10, 0, 0});
    const TBoundingBox bounds = box.GetGlobalBounds();
    // A 2 x 2 x 2 box spans one unit on each side of its position, so x runs from 9 to 11 and y
    // starts at -1.
    EXPECT_FLOAT_EQ(bounds.Left, 9);
    EXPECT_FLOAT_EQ(bounds.Right, 11);
    EXPECT_FLOAT_EQ(bounds.Top, -1);
    EXPECT_FLOAT_EQ(bounds.Far, 1);
}

TEST(Control3DSize, SizeHookRunsAfterTheValueIsStored) {
    struct TWatch : TDummy {
        using TDummy::TDummy;
        std::vector<float> Seen;
        // Packs width, height and depth into one number per Resize3D call, e.g. 3, 1, 1 becomes
        // 311.
        void Resize3D() override { Seen.push_back(GetWidth() * 100 + GetHeight() * 10 + GetDepth()); }
    };
    TWatch control(nullptr);
    control.SetWidth(3);
    // Repeating the same width must not call the hook, and a NaN depth changes nothing, so only
    // 311 and then 321 are seen.
    control.SetWidth(3);
    control.SetHeight(2);
    control.SetDepth(std::nanf(""));
    EXPECT_EQ(control.Seen, (std::vector<float>{311, 321}));
}

// ---- Camera ----

class CameraRig : public ::testing::Test {
protected:
    TComponent owner{nullptr};
    TDummy* pivot = new TDummy(&owner);
    TCamera* camera = new TCamera(&owner);

    void SetUp() override {
        camera->SetParent(pivot);
        // The camera sits 5 units along -Y and 15 along -Z from the pivot and is aimed at it.
        camera->SetPosition({0, -5, -15});
        camera->SetTarget(pivot);
    }
};

TEST_F(CameraRig, LooksAtItsTargetFromAbove) {
    const TMatrix3D view = camera->GetCameraMatrix();
    // Third column: from the target towards the camera.
    const TPoint3D back = TPoint3D{0, -5, -15}.Normalize();
    // The view matrix's third column points from the target back to the camera: the offset (0, -5,
    // -15) divided by sqrt(250).
    ExpectPointNear({view.m13, view.m23, view.m33}, back, 1e-5f);
    // The target is straight ahead (negative view z) at the camera's distance, centred.
    const float distance = std::sqrt(25.0f + 225.0f);
    ExpectPointNear(TPoint3D{0, 0, 0} * view, {0, 0, -distance});
    // World up (-Y) is up on screen, world +X is to the right.
    EXPECT_GT((TPoint3D{0, -1, 0} * view).Y, 0.5f);
    EXPECT_GT((TPoint3D{1, 0, 0} * view).X, 0.99f);
}

TEST_F(CameraRig, OrbitKeepsTheTargetInFront) {
    const float distance = std::sqrt(25.0f + 225.0f);
    // Turning the pivot carries the camera round it, so the target must stay at the same view
    // position for every angle.
    for (float angle : {1.0f, 90.0f, 200.0f, 359.0f}) {
        pivot->GetRotationAngle().SetY(angle);
        ExpectPointNear(TPoint3D{0, 0, 0} * camera->GetCameraMatrix(), {0, 0, -distance});
    }
}

TEST_F(CameraRig, WithoutTargetLooksAlongItsDirection) {
    camera->SetTarget(nullptr);
    camera->SetPosition({0, 0, 0});
    const TMatrix3D view = camera->GetCameraMatrix();
    // With no target the camera looks along world +Z: a point 10 ahead maps to view z -10.
    ExpectPointNear(TPoint3D{0, 0, 10} * view, {0, 0, -10});
    EXPECT_GT((TPoint3D{0, -1, 10} * view).Y, 0);
}

TEST_F(CameraRig, FreeingTheTargetClearsIt) {
    auto* other = new TDummy(&owner);
    camera->SetTarget(other);
    // Deleting the target must clear the camera's link, so GetTarget returns nullptr afterwards.
    delete other;
    EXPECT_EQ(camera->GetTarget(), nullptr);
    EXPECT_EQ(camera->GetAngleOfView(), 45);
    // Replacing a target drops the old link: freeing the old one later changes nothing.
    auto* first = new TDummy(nullptr);
    camera->SetTarget(first);
    camera->SetTarget(pivot);
    delete first;
    EXPECT_EQ(camera->GetTarget(), pivot);
}

// ---- Viewport interface and lights ----

class LightRegistration : public ::testing::Test {
protected:
    TComponent form{nullptr};
    TFakeViewport* first = new TFakeViewport(&form);
    TFakeViewport* second = new TFakeViewport(&form);
    TDummy* pivot = new TDummy(&form);
    TCamera* camera = new TCamera(&form);
    TLight* light = new TLight(&form);

    void SetUp() override {
        // Builds the chain pivot, camera, light; each test then hangs the pivot under a viewport.
        camera->SetParent(pivot);
        light->SetParent(camera);
    }
};

TEST_F(LightRegistration, ViewportReachesTheWholeSubtree) {
    // The viewport is found by walking up the parent chain, so attaching the pivot reaches the
    // light two levels down.
    pivot->SetParent(first);
    EXPECT_EQ(light->GetViewport(), first);
    EXPECT_EQ(camera->GetViewport(), first);
    EXPECT_EQ(first->Lights, (std::vector<TLight*>{light}));
    // Moving the subtree: out of the first list, into the second.
    pivot->SetParent(second);
    EXPECT_TRUE(first->Lights.empty());
    EXPECT_EQ(second->Lights, (std::vector<TLight*>{light}));
    // Out of the tree: unregistered.
    light->SetParent(nullptr);
    EXPECT_TRUE(second->Lights.empty());
    EXPECT_EQ(light->GetViewport(), nullptr);
}

TEST_F(LightRegistration, DestroyedLightsUnregister) {
    pivot->SetParent(first);
    auto* extra = new TLight(&form);
    extra->SetParent(pivot);
    EXPECT_EQ(first->GetLightCount(), 2);
    // Deleting a light removes only that light from the list and leaves extra.
    delete light;
    EXPECT_EQ(first->Lights, (std::vector<TLight*>{extra}));
    // Freeing the pivot frees its children, camera and extra light included.
    delete pivot;
    EXPECT_TRUE(first->Lights.empty());
    // A light destroyed without delete unregisters too.
    {
        TLight local(nullptr);
        // Registers with a viewport directly, with no parent chain; leaving the block runs the
        // destructor, which unregisters.
        local.SetNewViewport(second);
        EXPECT_EQ(second->GetLightCount(), 1);
    }
    EXPECT_EQ(second->GetLightCount(), 0);
}

TEST_F(LightRegistration, DestroyingTheViewportReleasesItsScene) {
    pivot->SetParent(first);
    // Deleting the viewport frees the subtree hung under it, so of the five components owned by
    // form only second is left.
    delete first;
    EXPECT_EQ(form.GetComponentCount(), 1) << "only the second viewport is left";
}

TEST_F(LightRegistration, SettingsAndTheirEffects) {
    pivot->SetParent(first);
    EXPECT_EQ(light->GetLightType(), ltDirectional);
    EXPECT_TRUE(light->GetEnabled());
    EXPECT_EQ(light->GetColor(), 0xFFFFFFFFu);
    EXPECT_FALSE(light->GetHitTest());
    light->SetLightType(ltSpot);
    // Switching the type resets the cone to that type's defaults: 60 and 4 for a spot light, 180
    // and 0 for a point light.
    EXPECT_EQ(light->GetSpotCutOff(), 60);
    EXPECT_EQ(light->GetSpotExponent(), 4);
    light->SetLightType(ltPoint);
    EXPECT_EQ(light->GetSpotCutOff(), 180);
    EXPECT_EQ(light->GetSpotExponent(), 0);
    first->Renders = 0;
    // Disabling a light must make the viewport render again.
    light->SetEnabled(false);
    EXPECT_GT(first->Renders, 0);
    // The size stays fixed.
    light->SetWidth(10);
    // The width stays 1 whatever is set, and screen projection gives a depth of 25.
    EXPECT_EQ(light->GetWidth(), 1);
    light->SetProjection(TProjection::Screen);
    EXPECT_EQ(light->GetDepth(), 25);
    // Its description carries the absolute place.
    camera->SetTarget(nullptr);
    // The pivot is at the origin and the light has no offset, so the light's absolute place equals
    // the camera's (1, 2, 3).
    camera->SetPosition({1, 2, 3});
    const TLightDescription description = light->GetLightDescription();
    ExpectPointNear(description.Position, {1, 2, 3});
    EXPECT_FALSE(description.Enabled);
    EXPECT_EQ(description.LightType, ltPoint);
}

TEST(Position3D, EventsFireOnRealChangesOnly) {
    TPosition3D position;
    int all = 0, onlyX = 0;
    // OnChange counts real changes only; writes that store the value already held fire nothing.
    position.OnChange = [&](TObject*) { ++all; };
    position.SetPoint({0, 0, 0});
    position.SetY(0);
    EXPECT_EQ(all, 0);
    position.SetY(2);
    position.SetPoint({1, 2, 3});
    EXPECT_EQ(all, 2);
    // Once OnChangeX is set, a change to X alone fires it instead of OnChange.
    position.OnChangeX = [&](TObject*) { ++onlyX; };
    position.SetX(5);
    EXPECT_EQ(onlyX, 1);
    EXPECT_EQ(all, 2);
    // SetPointNoChange stores the point without firing any event.
    position.SetPointNoChange({7, 7, 7});
    EXPECT_EQ(all, 2);
    EXPECT_EQ(position.GetPoint(), (TPoint3D{7, 7, 7}));
}

}  // namespace
