// The user-placed passes through a whole stored form: written with their owner, read back into a new tree.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/rendering/controller_passes_customblur.h"
#include "engine/rendering/controller_passes_customdepth.h"
#include "engine/rendering/controller_passes_environment.h"
#include "engine/rendering/controller_passes_reflection.h"
#include "engine/rendering/controller_passes_refraction.h"
#include "engine/rendering/controller_passes_voxelize.h"
#include "engine/rendering/pass_classes.h"
#include "engine/scene/duplicator.h"
#include "framework/application.h"
#include "framework/control3d.h"
#include "support/stored_form.h"

namespace {

// One row of the table: the class name the read pass must report, a maker that builds the pass
// under a given owner with values other than its defaults, and a check run on the pass read back.
struct TStoredPassCase {
    // Compared with ClassName() of the read pass, so it has to name exactly the class that Make
    // creates.
    const char* Class;
    // Makes the pass, owned by AOwner, with values other than its defaults.
    std::function<TQuillonRenderPassController*(TComponent* AOwner)> Make;
    // Checks the pass read back.
    std::function<void(TQuillonRenderPassController& APass)> Check;
};

// Turns the read pass into the class a check expects, throwing instead of returning null, so a
// wrong class ends that check with a failure rather than a null dereference.
template <class T>
T& As(TQuillonRenderPassController& APass) {
    auto* pass = dynamic_cast<T*>(&APass);
    if (pass == nullptr) throw std::runtime_error("a pass of another class was read");
    return *pass;
}

// Every maker sets values that differ from the defaults, so a read that silently fell back to a
// default would fail its check.
const TStoredPassCase kCases[] = {
    {"TQuillonRenderPassBlur",
     [](TComponent* AOwner) -> TQuillonRenderPassController* {
         auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassBlur>(AOwner, "Blur");
         pass->SetBlurType(TPassBlurType::GaussianBlur);
         pass->SetBlurMode(TPassBlurMode::Vertical);
         pass->SetBlurAmount(5);
         pass->SetExposure(2);
         return pass;
     },
     [](TQuillonRenderPassController& APass) {
         auto& pass = As<TQuillonRenderPassBlur>(APass);
         EXPECT_EQ(pass.GetBlurType(), TPassBlurType::GaussianBlur);
         // Make never sets the iterations, so this expects the value the read blur pass arrives at
         // on its own.
         EXPECT_EQ(pass.GetIterations(), 2);
         EXPECT_EQ(pass.GetBlurMode(), TPassBlurMode::Vertical);
         EXPECT_FLOAT_EQ(pass.GetBlurAmount(), 5);
         EXPECT_FLOAT_EQ(pass.GetExposure(), 2);
     }},
    {"TQuillonRenderPassCustomDepth",
     [](TComponent* AOwner) -> TQuillonRenderPassController* {
         auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassCustomDepth>(AOwner, "Depth");
         pass->SetDepthMethod(TDepthMethod::dmModelViewPosZ);
         return pass;
     },
     [](TQuillonRenderPassController& APass) {
         EXPECT_EQ(As<TQuillonRenderPassCustomDepth>(APass).GetDepthMethod(), TDepthMethod::dmModelViewPosZ);
     }},
    {"TQuillonRenderPassReflection",
     [](TComponent* AOwner) -> TQuillonRenderPassController* {
         auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassReflection>(AOwner, "Mirror");
         pass->SetMirrorPosition({1, 2, 3});
         // The normal is written with length 2.
         pass->SetMirrorNormal({0, 0, -2});
         pass->SetMirrorSize(4);
         return pass;
     },
     [](TQuillonRenderPassController& APass) {
         auto& pass = As<TQuillonRenderPassReflection>(APass);
         EXPECT_EQ(pass.GetMirrorPosition().GetPoint(), (TPoint3D{1, 2, 3}));
         // It reads back as unit length: (0, 0, -2) divided by its length 2 gives (0, 0, -1).
         EXPECT_EQ(pass.GetMirrorNormal().GetPoint(), (TPoint3D{0, 0, -1}));
         EXPECT_FLOAT_EQ(pass.GetMirrorSize(), 4);
     }},
    {"TQuillonRenderPassRefraction",
     [](TComponent* AOwner) -> TQuillonRenderPassController* {
         auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassRefraction>(AOwner, "Water");
         pass->SetSurfacePosition({0, 1, 0});
         // Written with length 3; read back below as (0, -1, 0), the normal divided by its length.
         pass->SetSurfaceNormal({0, -3, 0});
         pass->SetSurfaceCutOff(0.5f);
         pass->SetClippingEnabled(false);
         return pass;
     },
     [](TQuillonRenderPassController& APass) {
         auto& pass = As<TQuillonRenderPassRefraction>(APass);
         EXPECT_EQ(pass.GetSurfacePosition(), (TPoint3D{0, 1, 0}));
         EXPECT_EQ(pass.GetSurfaceNormal(), (TPoint3D{0, -1, 0}));
         EXPECT_FLOAT_EQ(pass.GetSurfaceCutOff(), 0.5f);
         EXPECT_FALSE(pass.GetClippingEnabled());
     }},
    {"TQuillonRenderPassEnvironment",
     [](TComponent* AOwner) -> TQuillonRenderPassController* {
         auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassEnvironment>(AOwner, "Env");
         pass->SetIsDynamic(false);
         pass->SetUseEmbeddedLight(false);
         pass->SetPosition({4, -5, 6});
         // One offset per cube face, in face order 0 to 5.
         pass->SetCenterOffsets(1, 2, 3, 4, 5, 6);
         return pass;
     },
     [](TQuillonRenderPassController& APass) {
         auto& pass = As<TQuillonRenderPassEnvironment>(APass);
         EXPECT_FALSE(pass.GetIsDynamic());
         EXPECT_FALSE(pass.GetUseEmbeddedLight());
         EXPECT_EQ(pass.GetPosition(), (TPoint3D{4, -5, 6}));
         // Face i must hold i + 1, so faces swapped in the stored form would fail here.
         for (int face = 0; face < 6; ++face) EXPECT_FLOAT_EQ(pass.GetCenterOffset(face), float(face + 1)) << face;
     }},
    {"TQuillonRenderPassVoxelize",
     [](TComponent* AOwner) -> TQuillonRenderPassController* {
         auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassVoxelize>(AOwner, "Voxels");
         pass->SetVoxelSize(64);
         pass->SetFocalLength(25);
         return pass;
     },
     [](TQuillonRenderPassController& APass) {
         auto& pass = As<TQuillonRenderPassVoxelize>(APass);
         EXPECT_EQ(pass.GetVoxelSize(), 64);
         EXPECT_FLOAT_EQ(pass.GetFocalLength(), 25);
         // The iterations are not set by Make either; the read pass must hold one per voxel
         // cascade.
         EXPECT_EQ(pass.GetIterations(), VoxelCascadeCount);
     }},
};

// Each pass class is placed in a scene, stored with the scene, loaded into a fresh owner, and
// compared value by value.
TEST(StoredPasses, EveryUserPassReadsBackAsItsClassWithItsValues) {
    // The application and both class registrations come before any Load, which has to build the
    // scene and pass classes from the stored form.
    Application();
    RegisterSceneClasses();
    RegisterRenderPassClasses();
    for (const TStoredPassCase& c : kCases) {
        SCOPED_TRACE(c.Class);
        // A fresh scene per case, so the component named "Pass" is unique in each stored form.
        TDummy scene(nullptr);
        scene.SetName("Scene");
        TQuillonRenderPassController* pass = c.Make(&scene);
        pass->SetName("Pass");
        // Making the pass a child of the scene is what puts it into the scene's stored form.
        pass->SetParent(&scene);
        // The overwrite flag and the background colour belong to every pass controller, so they
        // are checked for every class, not only in Check.
        pass->SetOverwriteColor(true);
        pass->SetBackgroundColor(0xFF336699);

        // What is read belongs to the owner it is read into.
        TComponent into(nullptr);
        // Load returns null on failure; ASSERT ends the test before the lookup below would run on
        // nothing.
        ASSERT_NE(Load(Store(scene), &into), nullptr);
        // The read pass is looked up among the components of the owner it was loaded into.
        auto* read = dynamic_cast<TQuillonRenderPassController*>(into.FindComponent("Pass"));
        ASSERT_NE(read, nullptr);
        EXPECT_STREQ(read->ClassName(), c.Class);
        // The id survives the round trip rather than being assigned anew.
        EXPECT_EQ(read->GetId(), pass->GetId());
        EXPECT_TRUE(read->GetOverwriteColor());
        EXPECT_EQ(read->GetBackgroundColor(), 0xFF336699u);
        c.Check(*read);
    }
}

}  // namespace
