#include "framework/platform/window_host.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/form.h"
#include "framework/platform/window_context.h"
#include "platform_test_support.h"

namespace {

// Without a window system the window host fails with a clear error, leaves no context behind, and a headless
// context can still be made. (Real windows are tested under a virtual X server elsewhere.)
TEST(WindowHost, WithoutADisplayFailsCleanly) {
    TScopedUnsetEnv x11("DISPLAY"), wayland("WAYLAND_DISPLAY");
    TGLSharedContext::Free();

    TForm form(nullptr);
    form.SetClientSize(64, 48);
    try {
        TWindowHost host(form);
        FAIL() << "a window opened without a display";
    } catch (const EGLContextError& e) {
        EXPECT_NE(std::string(e.what()).find("Could not create the window"), std::string::npos) << e.what();
    }
    EXPECT_EQ(TGLSharedContext::Get(), nullptr);
    EXPECT_EQ(form.GetFormCanvas(), nullptr);
    EXPECT_NO_THROW(TGLSharedContext::InitHeadless());
}

// The window's context is refused while another is installed, before any window is opened.
TEST_F(GLTest, AWindowContextIsRefusedWhileTheHeadlessOneIsInstalled) {
    TGLSharedContext& context = TGLSharedContext::InitHeadless();
    EXPECT_THROW(TGLWindowContext::Init(64, 64, "second"), EGLContextError);
    EXPECT_EQ(TGLSharedContext::Get(), &context);
    EXPECT_TRUE(context.IsCurrent());
}

TEST(GLWindowContext, NoDisplayWithoutDisplayVariables) {
    TScopedUnsetEnv x11("DISPLAY"), wayland("WAYLAND_DISPLAY");
    EXPECT_FALSE(TGLWindowContext::HasDisplay());
    setenv("DISPLAY", "", 1);  // set but empty names no display either
    setenv("WAYLAND_DISPLAY", "", 1);
    EXPECT_FALSE(TGLWindowContext::HasDisplay());
}

}  // namespace
