/*
 * Tests TQuillonContext's error routing, the shader compile listing, and its behaviour without a
 * platform. ErrorRoutes holds a hook recorder and a log capture for each test, so every raise or
 * report can be checked for its hook category and its log line as well as for the thrown type. Its
 * TearDown restores the shader-compile raise mask to 1 after tests that change it.
 */
#include "engine/context/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/exceptions.h"
#include "framework/log.h"
#include "support/hook_recorder.h"

namespace {

// Installs a recording error hook for the test's lifetime.
struct ErrorRoutes : ::testing::Test {
    // Restores mask 1 even when a test changes it and then fails.
    void TearDown() override { TQuillonContext::ShaderCompileRaiseMask = 1; }
    THookRecorder Hook;
    std::vector<THookRecord>& Hooked = Hook.Records;
    TLogCapture Log;
};

}  // namespace

TEST_F(ErrorRoutes, ContextAndInitialisationErrorsAreLoggedHookedAndRaised) {
    // A null first argument is accepted here; the test checks only the type thrown.
    EXPECT_THROW(TQuillonContext::RaiseContextError(nullptr, "cannot use shader program"), EContext3DException);
    try {
        // This handler comes before the general Exception one, so an EContext3DException would
        // fail the test instead of passing as an Exception.
        TQuillonContext::RaiseInitializationError(nullptr, "Failed to initialize context: no display");
        FAIL();
    } catch (const EContext3DException&) {
        FAIL() << "an initialisation error is a general exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Failed to initialize context: no display");
    }
    // Two routed errors give exactly two hook records, in the order raised.
    ASSERT_EQ(Hooked.size(), 2u);
    EXPECT_EQ(Hooked[0].Category, TContextErrorCategory::Context);
    EXPECT_EQ(Hooked[1].Category, TContextErrorCategory::Initialization);
    EXPECT_TRUE(Log.Contains("[Context Exception]: cannot use shader program"));
    EXPECT_TRUE(Log.Contains("[Initialization Exception]: Failed to initialize context: no display"));
}

TEST_F(ErrorRoutes, ShaderCompileErrorsRaiseOnlyUnderTheMask) {
    const char* format = "Cannot create Fragment-Shader for '%s':\r\n%s";
    // Mode 0 never raises; the report is still logged and hooked.
    TQuillonContext::ReportShaderCompileError(nullptr, 0, format, "TOpenGLShaderProgram", "0:1(1): error: x", "a");
    EXPECT_TRUE(Log.Contains("[Shader Compile Exception]: Cannot create Fragment-Shader for 'TOpenGLShaderProgram':"));
    ASSERT_EQ(Hooked.size(), 1u);
    EXPECT_EQ(Hooked[0].Category, TContextErrorCategory::ShaderCompile);

    // Mode 1 raises under mask 1 but not under mask 2.
    EXPECT_THROW(TQuillonContext::ReportShaderCompileError(nullptr, 1, format, "T", "log", "src"), EContext3DException);
    TQuillonContext::ShaderCompileRaiseMask = 2;
    EXPECT_NO_THROW(TQuillonContext::ReportShaderCompileError(nullptr, 1, format, "T", "log", "src"));
}

TEST(ShaderCompileListing, NamesTheSourceLineOfEachMessage) {
    const std::string source = "#version 430\nvoid main() {\n  oops;\n}\n";
    struct Case {
        const char* Log;
        const char* Expected;
    };
    const Case cases[] = {
        // Mesa names the line in the second field, other drivers in the third; lines count from 1.
        {"0:3(3): error: `oops' undeclared\n", "\r\n0:3(3): error: `oops' undeclared\r\n\t  oops;"},
        {"ERROR: 0:2: syntax error\n", "\r\nERROR: 0:2: syntax error\r\n\tvoid main() {"},
        {"ERROR: 0:4: the last line\n", "\r\nERROR: 0:4: the last line\r\n\t}"},
        {"ERROR: 0:99: beyond the source\n", "\r\nERROR: 0:99: beyond the source\r\n"},
        {"no position here\n\n", "\r\nno position here\r\n"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TQuillonContext::BuildShaderCompileListing(c.Log, source), c.Expected) << c.Log;
}

TEST(ContextPlatform, WithoutAnInstalledPlatformNothingIsAvailable) {
    // SetPlatformClass returns the platform it replaces, which is put back at the end.
    TQuillonContextPlatform* installed = TQuillonContext::SetPlatformClass(nullptr);
    EXPECT_FALSE(TQuillonContext::IsContextAvailable());
    EXPECT_EQ(TQuillonContext::MaxUniformBlockSize(), 0);
    int code = -1;
    // The overload with an out-parameter sets the code to 0 even when there is no platform.
    EXPECT_FALSE(TQuillonContext::HasAnyErrors(code));
    EXPECT_EQ(code, 0);
    TQuillonContext::SetPlatformClass(installed);
}
