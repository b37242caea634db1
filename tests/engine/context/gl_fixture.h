// Tests that need the GL context: one headless context per test program, made current on the test thread.
#pragma once

#include <gtest/gtest.h>

#include "framework/platform/gl_context.h"

class GLTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TGLSharedContext::InitHeadless().MakeCurrent(); }
};
