/*
 * Tests the single process-wide OpenGL context that TGLSharedContext keeps. A headless request
 * creates the context once and returns the same instance afterwards, with the version, profile,
 * renderer and extensions it reports. A request with different settings is refused and leaves the
 * first context current. A request the driver cannot satisfy leaves no context installed. Each
 * test then draws through ClearAndRead to prove the context renders. A global gtest environment
 * frees the context after all tests have run.
 */
#include "framework/gl/gl_context.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <string>

#include "support/gl_test.h"

namespace {

// The context is freed before the program ends, while EGL is still whole.
class TFreeContextAtExit : public ::testing::Environment {
public:
    void TearDown() override { TGLSharedContext::Free(); }
};
// gtest takes ownership of the environment; registering it during static initialisation makes it
// apply to every test in the binary.
const auto* const GFreeAtExit = ::testing::AddGlobalTestEnvironment(new TFreeContextAtExit);

// Clears a small frame buffer and reads one pixel: the context really draws.
uint32_t ClearAndRead(float AR, float AG, float AB) {
    // Renders into a 4 x 4 RGBA8 texture attached to a fresh framebuffer, so the result does not
    // depend on any window surface.
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glClearColor(AR, AG, AB, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    uint32_t pixel = 0;
    // BGRA with the 8_8_8_8_REV packed type yields 0xAARRGGBB independent of byte order: a clear
    // to (1, 0, 0) reads 0xFFFF0000.
    glReadPixels(1, 1, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
    // Restores the default framebuffer and deletes both objects, so repeated calls leave no GL
    // state behind.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return pixel;
}

TEST_F(GLTest, HeadlessContextIsMadeOnceAndGivesTheAskedProfile) {
    TGLSharedContext& context = TGLSharedContext::InitHeadless();
    EXPECT_EQ(&TGLSharedContext::InitHeadless(), &context);
    EXPECT_EQ(TGLSharedContext::Get(), &context);
    EXPECT_EQ(context.GetBackend(), TGLContextBackend::Headless);
    EXPECT_TRUE(context.IsCurrent());
    EXPECT_EQ(context.GetOwnerThread(), std::this_thread::get_id());

    // Major times ten plus minor turns 4.3 into 43, so this asserts at least version 4.3.
    EXPECT_GE(context.GetMajorVersion() * 10 + context.GetMinorVersion(), 43) << context.GetVersion();
    EXPECT_TRUE(context.IsCompatibilityProfile()) << context.GetVersion();
    EXPECT_FALSE(context.GetRenderer().empty());
    // Compatibility profile: the fixed-function entry points work without an error.
    while (glGetError() != GL_NO_ERROR) {
    }
    // The loop above drains pending errors, so the check below sees only errors from these two
    // calls.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    EXPECT_TRUE(context.HasExtension("GL_ARB_direct_state_access"));
    EXPECT_FALSE(context.HasExtension("GL_ARB_direct_state"));  // a prefix of a real name is not a name
    EXPECT_FALSE(context.HasExtension("GL_QUILLON_no_such_extension"));
    EXPECT_EQ(ClearAndRead(1, 0, 0), 0xFFFF0000u);
}

// DepthBits 24 makes the settings differ from the existing context's; the refusal must keep that
// context current and drawing.
TEST_F(GLTest, ASecondContextOfAnotherKindIsRefusedAndTheFirstStays) {
    TGLSharedContext& context = TGLSharedContext::InitHeadless();
    TGLContextSettings deeper;
    deeper.DepthBits = 24;
    EXPECT_THROW(TGLSharedContext::InitHeadless(deeper), EGLContextError);
    EXPECT_EQ(TGLSharedContext::Get(), &context);
    EXPECT_TRUE(context.IsCurrent());
    EXPECT_EQ(ClearAndRead(0, 1, 0), 0xFF00FF00u);
}

// OpenGL 4.7 does not exist: the driver refuses it. Nothing is left installed and a proper request works after.
TEST_F(GLTest, UnavailableVersionFailsCleanlyAndAProperContextFollows) {
    // Starting with no context makes the failing request a first creation rather than a refused
    // second one.
    TGLSharedContext::Free();
    ASSERT_EQ(TGLSharedContext::Get(), nullptr);
    TGLContextSettings impossible;
    impossible.MinorVersion = 7;
    // Two attempts show that a failure leaves nothing behind that changes the next attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            TGLSharedContext::InitHeadless(impossible);
            FAIL() << "a 4.7 context was made";
        } catch (const EGLContextError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("Could not create the desired OpenGL rendering context!"), std::string::npos);
            EXPECT_NE(message.find("4.7"), std::string::npos) << message;
        }
        EXPECT_EQ(TGLSharedContext::Get(), nullptr);
    }
    // Default settings succeed right after the failures, and the new context draws.
    TGLSharedContext& context = TGLSharedContext::InitHeadless();
    EXPECT_TRUE(context.IsCurrent());
    EXPECT_EQ(ClearAndRead(0, 0, 1), 0xFF0000FFu);
}

}  // namespace
