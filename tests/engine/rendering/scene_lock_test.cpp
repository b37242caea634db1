// The canvas lock of a scene belongs to the thread that began the scene.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "engine/context/context.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "support/gl_test.h"
#include "support/texture_context.h"

namespace {

// Each test gets a context that draws into a render-target texture of size 4.
class SceneLockTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        RegisterAllOpenGLClasses();
        Texture = MakeRenderTarget(4);
        Context = MakeTextureContext(Texture.get());
        ASSERT_NE(Context, nullptr);
    }
    // The context goes before the texture it draws into.
    void TearDown() override {
        Context.reset();
        Texture.reset();
        UnregisterAllOpenGLClasses();
    }
    std::unique_ptr<TQuillonTexture> Texture;
    std::unique_ptr<TQuillonContext> Context;
};

}  // namespace

// An end from another thread leaves the scene to the thread that began it, and destroying the
// context elsewhere returns.
TEST_F(SceneLockTest, AnotherThreadNeitherEndsTheSceneNorWaitsForeverDestroyingTheContext) {
    // This thread now holds the canvas lock.
    ASSERT_TRUE(Context->BeginSceneRendering());

    // Another thread ends the scene; the counts below show that it did not.
    std::thread([&] { Context->EndSceneRendering(); }).join();
    EXPECT_EQ(Context->GetBeginSceneCount(), 1) << "the holder's scene is still open";
    EXPECT_EQ(Context->GetCanvasLockCount(), 1);

    // Destroying the context runs on another thread, so a wait for the lock cannot hang the test
    // itself.
    auto done = std::async(std::launch::async, [&] { Context.reset(); });
    // Five seconds bound the wait; a destruction stuck on the held lock fails here.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "destroying the context from another thread does not return";
    // The lock stays with this thread, which took it.
    GlobalCanvasLock().unlock();
}
