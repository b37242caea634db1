/*
 * Checks the planar reflection pass on a real viewport whose camera looks at a mirror plane at y =
 * 1. The fixture adds one pass and can add a slab whose material samples it. The tests compare the
 * pass's texture and the main picture against points projected through the pass matrix. They also
 * cover the fallback when no mirror can be formed, how settings are normalised, mirror targets,
 * camera swapping (including when drawing throws), older stored property names, and leaks across
 * pass lifetimes.
 */
#include "engine/rendering/controller_passes_reflection.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/material/material_default.h"
#include "engine/scene/control.h"
#include "framework/context_shader.h"
#include "framework/filer.h"
#include "framework/stream.h"
#include "support/pass_scene.h"

namespace {

// True only when all sixteen entries are finite; degenerate mirror setups must still yield a
// usable matrix.
bool Finite(const TMatrix3D& AMatrix) {
    for (float value : AMatrix.V)
        if (!std::isfinite(value)) return false;
    return true;
}

// World point through a matrix and the division by w.
TPointF Project(const TMatrix3D& AMatrix, const TPoint3D& APoint, float* AW = nullptr) {
    // The point is a row vector multiplied by the matrix and divided by w; AW returns w so a
    // caller can check the point lies in front (w > 0).
    const TVector3D v = TVector3D::Create(APoint) * AMatrix;
    if (AW != nullptr) *AW = v.W;
    return {v.X / v.W, v.Y / v.W};
}

// Red above 0.8 with green and blue below 0.2; alpha is not looked at.
bool IsRed(const float* ATexel) {
    return ATexel[0] > 0.8f && ATexel[1] < 0.2f && ATexel[2] < 0.2f;
}

// Reads bits 16..23 as red, 8..15 as green and 0..7 as blue, with byte thresholds 200 and 60.
bool IsRed(TAlphaColor AColor) {
    return ((AColor >> 16) & 0xFF) > 200 && ((AColor >> 8) & 0xFF) < 60 && (AColor & 0xFF) < 60;
}

// Records the camera the viewport looks through whenever it is drawn, and throws inside the pass when asked.
class TCameraProbe : public TQuillonControl {
public:
    using TQuillonControl::TQuillonControl;
    // Must be set before the probe is drawn, since Render dereferences it unchecked.
    TQuillonViewport* Viewport = nullptr;
    // Only a Render call with this exact context counts as the pass drawing; any other context
    // counts as the main picture.
    TContext3D* PassContext = nullptr;
    bool ThrowInPass = false;
    TCamera* InPass = nullptr;
    TCamera* InMain = nullptr;

protected:
    // Telling the pass from the main picture by context address lets one control see both cameras
    // in a single frame; throwing only in the pass checks that the viewport's camera is restored
    // on failure.
    void Render(TContext3D& AContext) override {
        TCamera* camera = Viewport->GetCurrentCamera();
        if (&AContext == PassContext) {
            InPass = camera;
            if (ThrowInPass) throw std::runtime_error("probe");
        } else {
            InMain = camera;
        }
    }
};

// A camera above a horizontal mirror at y = 1 (Y points down) facing up, a red box over it.
struct ReflectionTest : PassSceneTest {
    // With the camera at y = -4 and the mirror at y = 1, the mirrored eye lands at 2 x 1 - (-4) =
    // 6.
    void SetUp() override {
        PassSceneTest::SetUp();
        camera->SetPosition({0, -4, -10});
        pass = TQuillonRenderPassController::Create<TQuillonRenderPassReflection>(form.get(), "Reflection");
        pass->SetViewport(viewport);
        pass->SetMirrorPosition({0, 1, 0});
    }

    // Unlit: the diffuse colour, or what the reflection shows.
    TQuillonDefaultMaterialSource* Flat(TAlphaColor AColor) {
        // Lighting off and ambient, emissive and specular zero, so the drawn colour is the diffuse
        // one and pixel thresholds stay meaningful.
        auto* source = CreateComponent<TQuillonDefaultMaterialSource>(form.get());
        source->SetUseLighting(false);
        source->SetDiffuse(AColor);
        source->SetAmbient(0);
        source->SetEmissive(0);
        source->SetSpecular(0);
        return source;
    }

    // A thin slab whose top face is the mirror plane, sampling the pass.
    TQuillonDefaultMaterialSource* AddMirror() {
        // Centre 1.05 and thickness 0.1 put the face toward the camera at y = 1.0, on the mirror
        // plane.
        slab = AddBox({0, 1.05f, 0}, {30, 0.1f, 30}, 0xFFFFFFFF);
        mirror = Flat(0xFFFFFFFF);
        mirror->SetReflections(true);
        mirror->SetReflectionPower(1);
        mirror->SetReflectionPass(pass);
        slab->SetMaterialSource(mirror);
        return mirror;
    }

    // The pass draws with its own renderer's context, so clip planes and angles are queried there
    // and not on the viewport.
    TQuillonContext* PassContext() const { return pass->GetRenderer()->GetEngineContext(); }

    TQuillonRenderPassReflection* pass = nullptr;
    TQuillonDefaultMaterialSource* mirror = nullptr;
    TQuillonMesh* slab = nullptr;
};

}  // namespace

// The box spans y = -1.5 .. 0.5, entirely on the camera's side of the plane.
TEST_F(ReflectionTest, TheBoxShowsWhereTheTextureMatrixPutsItAndOnTheMirrorAtItsImage) {
    const TPoint3D centre{0, -0.5f, 0};
    AddBox(centre, {2, 2, 2}, 0xFFFF0000);
    AddMirror();
    Frame();
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // The mirrored eye: the camera reflected in the plane y = 1.
    const TPoint3D eye = pass->GetPassCamera()->GetAbsolutePosition();
    EXPECT_NEAR(eye.X, 0, 1E-4);
    EXPECT_NEAR(eye.Y, 6, 1E-4);
    EXPECT_NEAR(eye.Z, -10, 1E-4);

    TTexture* texture = pass->GetPassOutputTexture();
    ASSERT_NE(texture, nullptr);
    const std::vector<float> texels = ReadTexture(texture);
    const TMatrix3D matrix = pass->GetPassMatrix();
    ASSERT_TRUE(Finite(matrix));
    // Minimums start at 1 and maximums at 0 so the first projected corner sets the bounds.
    float left = 1, top = 1, right = 0, bottom = 0;
    for (int corner = 0; corner < 8; ++corner) {
        // Bits 1, 2 and 4 of corner pick +1 or -1 on X, Y and Z; corner 5, for example, is the
        // offset (+1, -1, +1).
        const TPoint3D p{centre.X + ((corner & 1) ? 1.0f : -1.0f), centre.Y + ((corner & 2) ? 1.0f : -1.0f),
                         centre.Z + ((corner & 4) ? 1.0f : -1.0f)};
        const TPointF uv = Project(matrix, p);
        left = std::min(left, uv.X), right = std::max(right, uv.X);
        top = std::min(top, uv.Y), bottom = std::max(bottom, uv.Y);
    }
    // A 0.05 margin keeps the outside samples taken 0.05 beyond the bounds within the texture.
    ASSERT_GT(left, 0.05f);
    ASSERT_LT(right, 0.95f);
    ASSERT_GT(top, 0.05f);
    ASSERT_LT(bottom, 0.95f);
    const int w = texture->GetWidth(), h = texture->GetHeight();
    const TPointF inside = Project(matrix, centre);
    EXPECT_TRUE(IsRed(Texel(texels, texture, int(inside.X * w), int(inside.Y * h))));
    // Outside the corners' box the reflection shows the background.
    for (const TPointF& uv : {TPointF{left - 0.05f, inside.Y}, TPointF{right + 0.05f, inside.Y},
                              TPointF{inside.X, top - 0.05f}, TPointF{inside.X, bottom + 0.05f}})
        EXPECT_FALSE(IsRed(Texel(texels, texture, int(uv.X * w), int(uv.Y * h)))) << uv.X << ", " << uv.Y;

    // On the mirror: red at the box's mirror image, the background's reflection beside it.
    const TPointF image = viewport->WorldToScreen({centre.X, 2 - centre.Y, centre.Z});
    // Mirroring in y = 1 maps y to 2 - y, so the centre at -0.5 appears at 2.5.
    EXPECT_TRUE(IsRed(Pixel(int(image.X), int(image.Y)))) << image.X << ", " << image.Y;
    // Four units beside the image, beyond the box's half-width of 1.
    const TPointF beside = viewport->WorldToScreen({centre.X + 4, 2 - centre.Y, centre.Z});
    EXPECT_FALSE(IsRed(Pixel(int(beside.X), int(beside.Y))));
    // The mirror does not see itself.
    EXPECT_TRUE(pass->IsControlIgnored(slab));
}

TEST_F(ReflectionTest, WhatLiesBehindTheMirrorIsClipped) {
    // Between the mirrored eye (y = 6) and the plane: drawn large in the reflection if it were not clipped.
    const TPoint3D behind{0, 3, -2};
    // At y = 3 the box lies between the plane (y = 1) and the mirrored eye (y = 6).
    TQuillonMesh* box = AddBox(behind, {2, 2, 2}, 0xFF00FF00);
    box->SetMaterialSource(Flat(0xFF00FF00));
    Frame();
    float depth = 0;
    const TPointF uv = Project(pass->GetPassMatrix(), behind, &depth);
    // In front of the pass camera and inside the texture, so only clipping can keep it out of the
    // reflection.
    ASSERT_GT(depth, 0);
    ASSERT_TRUE(uv.X > 0 && uv.X < 1 && uv.Y > 0 && uv.Y < 1);
    TTexture* texture = pass->GetPassOutputTexture();
    const std::vector<float> texels = ReadTexture(texture);
    const float* texel = Texel(texels, texture, int(uv.X * texture->GetWidth()), int(uv.Y * texture->GetHeight()));
    EXPECT_LT(texel[1], 0.2f);
    // The main picture still has it, and the clip plane is gone after the pass.
    const TPointF screen = viewport->WorldToScreen(behind);
    EXPECT_GT((Pixel(int(screen.X), int(screen.Y)) >> 8) & 0xFF, 200u);
    // The pass must turn off clip plane 0 after drawing, or it would cut later drawing with that
    // context.
    EXPECT_FALSE(PassContext()->IsClippingPlaneActive(0));
}

TEST_F(ReflectionTest, NoMirrorToFormFallsBackToTheFlippedFrameCamera) {
    struct Case {
        const char* What;
        TPoint3D Eye;
        TPoint3D Look;
        float MirrorSize;
    };
    // Each case gives the camera a position or view direction from which no mirrored camera can be
    // formed: below the plane, in it, or looking parallel to or away from it.
    const Case cases[] = {
        {"behind the plane", {0, 4, -10}, {0, 0, 0}, 10},
        {"looking along the plane", {0, 1, -10}, {0, 1, 0}, 10},
        {"parallel to the plane", {0, 0, -10}, {0, 0, 0}, 10},
        {"on the plane, looking away", {0, 1, -10}, {0, -2, 0}, 10},
    };
    AddBox({0, -0.5f, 0}, {2, 2, 2}, 0xFFFF0000);
    for (const Case& c : cases) {
        camera->SetPosition(c.Eye);
        target->SetPosition(c.Look);
        pass->SetMirrorSize(c.MirrorSize);
        Frame();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.What;
        // The fallback: the frame's camera with Y scaled by -1, then the pass's projection and
        // bias, rather than a reflected eye.
        const TMatrix3D expected = camera->GetCameraMatrix() * TMatrix3D::CreateScaling({1, -1, 1}) *
                                   PassContext()->GetCurrentProjectionMatrix() * pass->GetBiasMatrix();
        const TMatrix3D actual = pass->GetPassMatrix();
        ASSERT_TRUE(Finite(actual)) << c.What;
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.V[i], expected.V[i], 1E-4) << c.What << " [" << i << "]";
        EXPECT_EQ(pass->GetAngleOfView(), camera->GetAngleOfView()) << c.What;
        // Drawn with that projection: the context's angle is the camera's, in degrees.
        EXPECT_EQ(PassContext()->GetCurrentAngleOfView(), camera->GetAngleOfView()) << c.What;
    }
}

TEST_F(ReflectionTest, SettingsAreNormalisedAndBadOnesRefusedOrClamped) {
    // (0, -2, 0) is stored as the unit normal (0, -1, 0).
    pass->SetMirrorNormal({0, -2, 0});
    EXPECT_EQ(pass->GetMirrorNormal().GetPoint(), (TPoint3D{0, -1, 0}));
    const float nan = std::nanf("");
    // A zero, NaN or infinite normal is refused, and so is a NaN or infinite position; the earlier
    // values stay.
    for (const TPoint3D& bad : {TPoint3D{0, 0, 0}, TPoint3D{nan, 1, 0}, TPoint3D{0, INFINITY, 0}}) {
        pass->SetMirrorNormal(bad);
        pass->SetMirrorPosition(bad.Length() == 0 ? TPoint3D{nan, 0, 0} : bad);
    }
    EXPECT_EQ(pass->GetMirrorNormal().GetPoint(), (TPoint3D{0, -1, 0}));
    EXPECT_EQ(pass->GetMirrorPosition().GetPoint(), (TPoint3D{0, 1, 0}));
    pass->SetMirrorSize(nan);
    EXPECT_EQ(pass->GetMirrorSize(), 10);

    // The mirror's width over the distance sets the angle (degrees); none takes the camera's.
    struct Case {
        float Size;
        float Angle;
    };
    // The view from (0, -4, -10) toward the origin meets y = 1 at z = 2.5, giving 5 vertical and
    // 12.5 horizontal, about 13.46 units; size 10 then gives 2 x atan(5 / 13.46), about 40.8
    // degrees.
    const float dist = std::sqrt(5.0f * 5.0f + 12.5f * 12.5f);  // eye to where the view meets y = 1
    // Sizes of zero or below give 45 degrees, and a huge size is held to 179 degrees.
    for (const Case& c :
         {Case{10, 2 * std::atan(5 / dist) * 180 / 3.14159265f}, Case{-3, 45}, Case{0, 45}, Case{1E9f, 179}}) {
        pass->SetMirrorSize(c.Size);
        Frame();
        EXPECT_NEAR(pass->GetAngleOfView(), c.Angle, 1E-3) << c.Size;
        EXPECT_EQ(PassContext()->GetCurrentAngleOfView(), pass->GetAngleOfView()) << c.Size;
        EXPECT_TRUE(Finite(pass->GetPassMatrix())) << c.Size;
    }
    // The huge size is stored as given, while -3 is stored as 0.
    EXPECT_EQ(pass->GetMirrorSize(), 1E9f);
    pass->SetMirrorSize(-3);
    EXPECT_EQ(pass->GetMirrorSize(), 0);
}

TEST_F(ReflectionTest, TheMirrorFollowsItsTargetFromTheNextFrame) {
    auto* anchor = new TDummy(form.get());
    anchor->SetParent(viewport);
    anchor->SetPosition({0, 1, 0});
    pass->SetTarget(anchor);
    // Each frame copies the target's position; the mirrored eye is 2y + 4, for example y = 2 gives
    // 8.
    for (const float y : {1.0f, 2.0f, 0.5f}) {
        anchor->SetPosition({0, y, 0});
        Frame();
        EXPECT_EQ(pass->GetMirrorPosition().GetPoint(), (TPoint3D{0, y, 0}));
        EXPECT_NEAR(pass->GetPassCamera()->GetAbsolutePosition().Y, 2 * y + 4, 1E-4) << y;
    }
    // Freeing the target clears the reference, and the mirror keeps its last position, 0.5.
    delete anchor;
    EXPECT_EQ(pass->GetTarget(), nullptr);
    Frame();
    EXPECT_EQ(pass->GetMirrorPosition().GetPoint(), (TPoint3D{0, 0.5f, 0}));
}

TEST_F(ReflectionTest, ThePassCameraIsTheViewportsOnlyWhileThePassRunsAlsoWhenItThrows) {
    auto* probe = CreateComponent<TCameraProbe>(form.get());
    probe->SetParent(viewport);
    probe->Viewport = viewport;
    probe->PassContext = PassContext();
    Frame();
    // During the pass the viewport reports the pass camera; outside it, the frame camera again.
    EXPECT_EQ(probe->InPass, pass->GetPassCamera());
    EXPECT_EQ(probe->InMain, camera);
    EXPECT_EQ(viewport->GetCurrentCamera(), camera);
    // Camera unset follows the viewport's; set, it is kept.
    EXPECT_EQ(pass->GetCamera(), nullptr);

    probe->ThrowInPass = true;
    // The probe's exception leaves the frame; the test checks that the camera is restored and the
    // clip plane is off.
    try {
        Frame();
    } catch (const std::exception&) {
    }
    EXPECT_EQ(viewport->GetCurrentCamera(), camera);
    EXPECT_FALSE(PassContext()->IsClippingPlaneActive(0));
    probe->ThrowInPass = false;
    probe->InMain = nullptr;
    Frame();
    EXPECT_EQ(probe->InMain, camera);

    // Removing the cameras it names clears them.
    auto* other = CreateComponent<TQuillonCamera>(form.get());
    other->SetParent(viewport);
    other->SetPosition({0, -4, -10});
    pass->SetCamera(other);
    Frame();
    EXPECT_EQ(probe->InPass, pass->GetPassCamera());
    // Freeing a named camera clears the pass's reference to it.
    delete other;
    EXPECT_EQ(pass->GetCamera(), nullptr);
    // Freeing the pass camera itself clears it too, and the next frame must still give a finite
    // matrix.
    delete pass->GetPassCamera();
    EXPECT_EQ(pass->GetPassCamera(), nullptr);
    Frame();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(Finite(pass->GetPassMatrix()));
}

TEST_F(ReflectionTest, OlderStoredNamesAreReadIntoTheSamePositions) {
    // Writes a point, finds the property under the given name, and reads the point through it;
    // HasData false means the name is only read, never written.
    const auto read = [&](const char* AName, const TPoint3D& AValue) {
        TMemoryStream stream;
        TWriter(stream).WritePoint(AValue);
        TMemoryStream in(stream.GetData());
        TReader reader(in);
        TFiler filer;
        pass->DefineProperties(filer);
        const TFiler::TProperty* property = filer.Find(AName);
        ASSERT_NE(property, nullptr) << AName;
        EXPECT_FALSE(property->HasData) << AName;
        property->ReadData(reader);
    };
    read("MirrorPositionPoint", {1, 2, 3});
    // The stored (0, 0, 4) is normalised on reading to (0, 0, 1).
    read("MirrorNormalVector", {0, 0, 4});
    EXPECT_EQ(pass->GetMirrorPosition().GetPoint(), (TPoint3D{1, 2, 3}));
    EXPECT_EQ(pass->GetMirrorNormal().GetPoint(), (TPoint3D{0, 0, 1}));
    TFiler filer;
    pass->DefineProperties(filer);
    for (const char* name : {"Camera", "Target", "MirrorPosition", "MirrorNormal", "MirrorSize"})
        EXPECT_NE(filer.Find(name), nullptr) << name;
}

TEST_F(ReflectionTest, PassesComeAndGoBetweenFramesAndLeaveNothingBehind) {
    AddBox({0, -0.5f, 0}, {2, 2, 2}, 0xFFFF0000);
    AddMirror();
    // The fixture's pass is unhooked and freed before the baseline counts, so they hold no
    // reflection pass.
    mirror->SetReflectionPass(nullptr);
    delete pass;
    Frame();
    const int shaders = TShaderManager::ShaderCount();
    const int programs = TQuillonContext::ProgramCacheCount();
    for (int round = 0; round < 2; ++round) {
        pass = TQuillonRenderPassController::Create<TQuillonRenderPassReflection>(form.get(), "Reflection");
        pass->SetViewport(viewport);
        pass->SetMirrorPosition({0, 1, 0});
        mirror->SetReflectionPass(pass);
        Frame();
        pass->SetEnabled(false);
        Frame();
        pass->SetEnabled(true);
        Frame();
        const GLuint texture = pass->GetPassOutputTexture()->GetHandle();
        const GLuint buffer = pass->GetFBO()->GetHandle();
        ASSERT_TRUE(glIsTexture(texture));
        ASSERT_TRUE(glIsFramebuffer(buffer));
        // Round 0 detaches the pass from the viewport before freeing it; round 1 frees it while
        // attached. Both must release the texture and frame buffer and clear the mirror's
        // reference.
        if (round == 0) {
            // Removed from the viewport first, then freed.
            pass->SetViewport(nullptr);
            Frame();
        }
        delete pass;
        pass = nullptr;
        EXPECT_EQ(mirror->GetReflectionPass(), nullptr) << round;
        Frame();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << round;
        EXPECT_FALSE(glIsTexture(texture)) << round;
        EXPECT_FALSE(glIsFramebuffer(buffer)) << round;
        EXPECT_EQ(TShaderManager::ShaderCount(), shaders) << round;
        EXPECT_EQ(TQuillonContext::ProgramCacheCount(), programs) << round;
    }
}
