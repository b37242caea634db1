// Tests that need the GL context: the one headless context of the test program, current on the test thread. A test
// that freed it gets a new one. Tests set GL state of their own, so each starts with the engine's state cache told
// that GL changed behind its back.
#pragma once

#include <gtest/gtest.h>

#include "framework/gl/gl_context.h"

class GLTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TGLSharedContext::InitHeadless().MakeCurrent(); }
    void SetUp() override {
        TGLSharedContext::InitHeadless().MakeCurrent();
        TGLSharedContext::ForeignStateChanged();
    }
};
