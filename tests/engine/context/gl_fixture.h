// Tests that need the GL context: one headless context per test program, made current on the test thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/context/context.h"
#include "engine/context/context_gles_linux.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "framework/platform/gl_context.h"

class GLTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TGLSharedContext::InitHeadless().MakeCurrent(); }
};

// The context family's OpenGL classes registered for each test, with no GL error left from earlier code.
class RegisteredGLTest : public GLTest {
protected:
    void SetUp() override {
        RegisterContextOpenGLClasses();
        ASSERT_TRUE(TQuillonContext::IsContextAvailable());
        TQuillonContext::HasAnyErrors();
    }
    void TearDown() override { UnregisterContextOpenGLClasses(); }
    TLogCapture Log;
};

// Runs AAction and answers the message of the EContext3DException it raises ("" when it raises none).
inline std::string ContextErrorOf(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const EContext3DException& e) {
        return e.what();
    }
    return "";
}
