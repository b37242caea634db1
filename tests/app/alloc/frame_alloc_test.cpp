// A steady-state frame of the demonstration allocates nothing on the heap. The program replaces the global
// allocation operators with counting ones, which is why this test has a program of its own.
#include <gtest/gtest.h>

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/demo_run.h"
#include "app/form2.h"
#include "engine/material/material_lambert.h"
#include "engine/rendering/controller_passes_customdepth.h"
#include "engine/rendering/controller_passes_environment.h"
#include "engine/rendering/controller_passes_globalillumination.h"
#include "engine/rendering/controller_passes_reflection.h"
#include "engine/rendering/controller_passes_refraction.h"
#include "engine/rendering/controller_passes_voxelize.h"
#include "engine/viewport/viewport.h"
#include "support/form2_fixture.h"

namespace {

// These are thread_local, so only heap allocations on the thread that runs AllocationsOf are
// counted. Other threads allocate as usual and are not counted.
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
// Read once when the program starts. Tracing turns on if the variable is present at all, whatever
// its value.
bool gTrace = std::getenv("QUILLON_TRACE_ALLOCATIONS") != nullptr;

// Every replaced operator new lands here. The count goes up before malloc, so an allocation that
// fails still counts.
void* Allocate(std::size_t ASize) {
    if (tCounting) {
        ++tAllocations;
        if (gTrace) {
            // Counting is off while tracing, so allocations made by backtrace or fprintf are
            // neither counted nor traced again, which would otherwise recurse. The frames are
            // written to descriptor 2, standard error.
            tCounting = false;
            void* frames[16];
            const int n = backtrace(frames, 16);
            std::fprintf(stderr, "--- allocation of %zu bytes\n", ASize);
            backtrace_symbols_fd(frames, n, 2);
            tCounting = true;
        }
    }
    // A zero-byte request asks malloc for one byte, so new of size 0 still gets a non-null
    // pointer. A null result from malloc turns into std::bad_alloc, as the throwing operator new
    // requires.
    if (void* p = std::malloc(ASize == 0 ? 1 : ASize)) return p;
    throw std::bad_alloc();
}

}  // namespace

// These replace the global operators for the whole test program. Every delete form calls free,
// which matches the malloc in Allocate.
void* operator new(std::size_t ASize) {
    return Allocate(ASize);
}
void* operator new[](std::size_t ASize) {
    return Allocate(ASize);
}
// The nothrow form counts like the others; it only turns bad_alloc into nullptr.
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept {
    try {
        return Allocate(ASize);
    } catch (...) {
        return nullptr;
    }
}
// Forwards to the scalar nothrow form, so array allocations are counted and handled the same way.
void* operator new[](std::size_t ASize, const std::nothrow_t& ATag) noexcept {
    return operator new(ASize, ATag);
}
void operator delete(void* APointer) noexcept {
    std::free(APointer);
}
void operator delete[](void* APointer) noexcept {
    std::free(APointer);
}
// The sized forms ignore the size; free needs only the pointer.
void operator delete(void* APointer, std::size_t) noexcept {
    std::free(APointer);
}
void operator delete[](void* APointer, std::size_t) noexcept {
    std::free(APointer);
}

namespace {

// Heap allocations of the calling thread while AWork runs.
template <typename F>
long AllocationsOf(F&& AWork) {
    // The counter is reset before counting starts and read after it stops, so the result covers
    // only AWork.
    tAllocations = 0;
    tCounting = true;
    AWork();
    tCounting = false;
    return tAllocations;
}

}  // namespace

// Three frames run uncounted to warm up, then five are counted. The rendered-frame check shows the
// five frames really rendered, so a zero cannot come from skipped frames.
TEST_F(Form2Test, ASteadyFrameOfTheDemonstrationAllocatesNothing) {
    TQuillonViewport& viewport = *form->QuillonViewport1;
    // With the fixed frame rate off, each FixedFrameTick is expected to render one frame; the
    // check on GetRenderedFrames confirms it.
    viewport.SetUseFixedFrameRate(false);
    viewport.ForceUpdateEffects();
    // The first frames build programs, buffers and the list; after them nothing changes from frame to frame.
    for (int i = 0; i < 3; ++i) viewport.FixedFrameTick(nullptr);
    const int64_t before = viewport.GetRenderedFrames();
    const long allocations = AllocationsOf([&] {
        for (int i = 0; i < 5; ++i) viewport.FixedFrameTick(nullptr);
    });
    EXPECT_EQ(viewport.GetRenderedFrames(), before + 5);
    EXPECT_EQ(allocations, 0);
}

TEST_F(Form2Test, ASteadyFrameWithAnEnvironmentCaptureAllocatesNothing) {
    TQuillonViewport& viewport = *form->QuillonViewport1;
    viewport.SetUseFixedFrameRate(false);
    viewport.ForceUpdateEffects();
    // This pass is added before the warm-up, so anything it builds on its first frames is not
    // counted.
    auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassEnvironment>(form, "Environment");
    pass->SetMapSize(32);
    pass->SetViewport(&viewport);
    for (int i = 0; i < 3; ++i) viewport.FixedFrameTick(nullptr);
    // The pass's own frame count shows it captured in each counted frame, not just that the
    // viewport drew.
    const uint64_t runs = pass->GetFrameCount();
    const long allocations = AllocationsOf([&] {
        for (int i = 0; i < 5; ++i) viewport.FixedFrameTick(nullptr);
    });
    EXPECT_EQ(pass->GetFrameCount(), runs + 5) << "the pass captured in every frame";
    EXPECT_EQ(allocations, 0);
}

// No form fixture here: the headless program runs its own frames through Frame().
TEST(DemoFrame, ASteadyFrameOfTheHeadlessProgramAllocatesNothing) {
    TDemoOptions options;
    options.Headless = true;
    THeadlessDemo demo(options);
    for (int i = 0; i < 3; ++i) demo.Frame();
    const long allocations = AllocationsOf([&] {
        for (int i = 0; i < 5; ++i) demo.Frame();
    });
    EXPECT_EQ(allocations, 0);
}

TEST_F(Form2Test, ASteadyFrameWithTheEmissiveBlurAllocatesNothing) {
    TQuillonViewport& viewport = *form->QuillonViewport1;
    viewport.SetUseFixedFrameRate(false);
    // The blur is set before ForceUpdateEffects and the warm-up, so the effects are rebuilt with
    // it outside the counted frames.
    viewport.SetEmissiveBlur(3);
    viewport.ForceUpdateEffects();
    for (int i = 0; i < 3; ++i) viewport.FixedFrameTick(nullptr);
    const int64_t before = viewport.GetRenderedFrames();
    const long allocations = AllocationsOf([&] {
        for (int i = 0; i < 5; ++i) viewport.FixedFrameTick(nullptr);
    });
    EXPECT_EQ(viewport.GetRenderedFrames(), before + 5);
    EXPECT_EQ(allocations, 0);
}

TEST_F(Form2Test, ASteadyFrameWithAReflectionOfTheFloorAllocatesNothing) {
    TQuillonViewport& viewport = *form->QuillonViewport1;
    viewport.SetUseFixedFrameRate(false);
    viewport.ForceUpdateEffects();
    // The floor mirrors the scene in its own plane and samples the reflection.
    auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassReflection>(form, "Reflection");
    pass->SetViewport(&viewport);
    TQuillonLambertMaterialSource& floor = *form->QuillonLambertMaterialSource1;
    floor.SetReflections(true);
    floor.SetReflectionPower(0.5f);
    // Gives the floor material the pass to sample, so the counted frames both render the
    // reflection and read it.
    floor.SetReflectionPass(pass);
    for (int i = 0; i < 3; ++i) viewport.FixedFrameTick(nullptr);
    const uint64_t runs = pass->GetFrameCount();
    const long allocations = AllocationsOf([&] {
        for (int i = 0; i < 5; ++i) viewport.FixedFrameTick(nullptr);
    });
    EXPECT_EQ(pass->GetFrameCount(), runs + 5);
    EXPECT_EQ(allocations, 0);
}

// Frames carrying a depth pass (each method) or a refraction pass allocate nothing either, once the passes' programs
// are built.
TEST_F(Form2Test, SteadyFramesCarryingADepthOrRefractionPassAllocateNothing) {
    TQuillonViewport& viewport = *form->QuillonViewport1;
    viewport.SetUseFixedFrameRate(false);
    viewport.ForceUpdateEffects();
    // Each configuration gets its own three warm-up frames, because switching the depth method or
    // adding a pass can build new programs, and those builds must stay out of the count.
    const auto steady = [&](const char* AWhat) {
        for (int i = 0; i < 3; ++i) viewport.FixedFrameTick(nullptr);
        const int64_t before = viewport.GetRenderedFrames();
        const long allocations = AllocationsOf([&] {
            for (int i = 0; i < 5; ++i) viewport.FixedFrameTick(nullptr);
        });
        EXPECT_EQ(viewport.GetRenderedFrames(), before + 5) << AWhat;
        EXPECT_EQ(allocations, 0) << AWhat;
    };
    auto* depth = TQuillonRenderPassController::Create<TQuillonRenderPassCustomDepth>(form, "Depth");
    depth->SetViewport(&viewport);
    // The same depth pass is reused for all three methods, so each change of method is followed by
    // a new warm-up inside steady.
    for (TDepthMethod method : {TDepthMethod::dmDefault, TDepthMethod::dmMVPPosZ, TDepthMethod::dmModelViewPosZ}) {
        depth->SetDepthMethod(method);
        steady("depth");
    }
    // The depth pass is deleted before the refraction pass is made, so the refraction frames run
    // without it.
    delete depth;
    auto* refraction = TQuillonRenderPassController::Create<TQuillonRenderPassRefraction>(form, "Refraction");
    refraction->SetViewport(&viewport);
    steady("refraction");
    delete refraction;
}

// Global illumination on: voxelize (eight cascades), trace and blur in every frame, with nothing made per frame. The
// viewport is made small: the tracing runs on the CPU here.
TEST_F(Form2Test, ASteadyFrameWithGlobalIlluminationAllocatesNothing) {
    TQuillonViewport& viewport = *form->QuillonViewport1;
    viewport.SetUseFixedFrameRate(false);
    // Alignment is turned off and the size set before ForceUpdateEffects and the warm-up, so
    // buffers of the small size are made in uncounted frames.
    viewport.SetAlign(TAlignLayout::None);
    viewport.SetSize(160, 120);
    viewport.SetGlobalIllumDetail(1);
    viewport.SetGlobalIllumSoftness(1);
    viewport.ForceUpdateEffects();
    for (int i = 0; i < 3; ++i) viewport.FixedFrameTick(nullptr);
    // ASSERT rather than EXPECT, because the lines below dereference the renderer and both
    // controllers.
    auto* renderer = dynamic_cast<TCompositeRenderer*>(viewport.GetMainPassRenderer());
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(renderer->GetVoxelizeCtrl(), nullptr);
    ASSERT_NE(renderer->GetGlobalIllumCtrl(), nullptr);
    // Frame counts taken after the warm-up; the checks below show voxelizing and tracing ran in
    // each of the five counted frames.
    const uint64_t voxelized = renderer->GetVoxelizeCtrl()->GetFrameCount();
    const uint64_t traced = renderer->GetGlobalIllumCtrl()->GetFrameCount();
    const long allocations = AllocationsOf([&] {
        for (int i = 0; i < 5; ++i) viewport.FixedFrameTick(nullptr);
    });
    EXPECT_EQ(renderer->GetVoxelizeCtrl()->GetFrameCount(), voxelized + 5);
    EXPECT_EQ(renderer->GetGlobalIllumCtrl()->GetFrameCount(), traced + 5);
    EXPECT_EQ(allocations, 0);
}
