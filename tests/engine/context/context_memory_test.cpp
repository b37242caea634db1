/*
 * Tests the memory-accounting entry points of TQuillonMemoryManager, first with no class
 * registered and then with the registered OpenGL class. The first test swaps the registered class
 * out through SetRegisteredClass, which returns the class it replaced, and puts it back at the
 * end.
 */
#include "engine/context/context_memory.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/context/context.h"
#include "engine/context/context_gles_linux.h"
#include "engine/context/context_memory_opengl.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "support/registered_gl_test.h"

TEST(MemoryManagerSlot, WithoutARegisteredClassBothQueriesAreRefused) {
    // The returned class is kept so it can be restored at the end; other tests in the same process
    // rely on the registration.
    const TQuillonMemoryManager* previous = TQuillonMemoryManager::SetRegisteredClass(nullptr);
    TLogCapture log;
    struct TCase {
        int64_t (*Query)();
        const char* Message;
    };
    const TCase cases[] = {
        {&TQuillonMemoryManager::GetTotalMemory,
         "TQuillonMemoryManager.GetPlatformTotalMemory is not registered: no graphics API class provides memory "
         "accounting"},
        {&TQuillonMemoryManager::GetCurrentMemory,
         "TQuillonMemoryManager.GetPlatformCurrentMemory is not registered: no graphics API class provides memory "
         "accounting"},
    };
    for (const TCase& c : cases) {
        try {
            // Each query must throw before returning; reaching the next line means no exception
            // was raised.
            c.Query();
            ADD_FAILURE() << c.Message;
        } catch (const EContext3DException& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
    // Only the prefix of the first message is checked in the log, which is enough to show that
    // refusals are logged as context exceptions.
    EXPECT_TRUE(log.Contains("[Context Exception]: TQuillonMemoryManager.GetPlatformTotalMemory"));
    TQuillonMemoryManager::SetRegisteredClass(previous);
}

class OpenGLMemoryTest : public RegisteredGLTest {};

// This driver has no memory-information extension: both answers are 0, and no invalid-enum error is left queued
// for the next, unrelated check.
TEST_F(OpenGLMemoryTest, ADriverWithoutMemoryInformationAnswersZeroAndLeavesNoError) {
    // The test only holds for the OpenGL class on a driver without the NVX memory extension; both
    // asserts stop it early otherwise.
    ASSERT_STREQ(TQuillonMemoryManager::RegisteredClass().ClassName(), "TOpenGLMemoryManager");
    ASSERT_FALSE(TGLSharedContext::Get()->HasExtension("GL_NVX_gpu_memory_info"));
    EXPECT_EQ(TQuillonMemoryManager::GetTotalMemory(), 0);
    EXPECT_EQ(TQuillonMemoryManager::GetCurrentMemory(), 0);
    // glGetError returns and clears one pending error, so GL_NO_ERROR here means the queries left
    // nothing queued.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
