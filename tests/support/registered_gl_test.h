// Tests of the engine context with its OpenGL classes registered: each test starts registered with no GL error left
// from earlier code, and must leave none behind.
#pragma once

#include <gtest/gtest.h>

#include "engine/context/context.h"
#include "engine/context/context_gles_linux.h"
#include "framework/log.h"
#include "support/gl_test.h"

class RegisteredGLTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        RegisterContextOpenGLClasses();
        ASSERT_TRUE(TQuillonContext::IsContextAvailable());
        TQuillonContext::HasAnyErrors();
    }
    void TearDown() override {
        EXPECT_FALSE(TQuillonContext::HasAnyErrors()) << "a GL error was left behind";
        UnregisterContextOpenGLClasses();
        TCustomContextLinux::SetContextSettings({});
    }
    TLogCapture Log;  // the driver's lines at every registration
};
