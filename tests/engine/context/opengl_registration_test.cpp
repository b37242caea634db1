/*
 * Checks that the two registration calls fill and then empty each class slot of the context,
 * extension, memory, shader, buffer and texturing families. Each slot is probed by swapping null
 * in and putting the previous class straight back, so probing leaves every slot as it found it.
 * The fixture's shared headless context stays current throughout. The test repeats register and
 * unregister in two rounds, which shows that a slot given back can be filled again.
 */
#include "engine/context/opengl_registration.h"

#include <gtest/gtest.h>

#include "engine/context/context.h"
#include "engine/context/context_buffers.h"
#include "engine/context/context_extension.h"
#include "engine/context/context_memory.h"
#include "engine/context/context_shader.h"
#include "engine/context/context_texturing.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "support/registered_gl_test.h"

namespace {

// Whether a slot holds an API class: putting the base back answers the previous class, null for the base.
template <class TClass>
bool Installed(const TClass* (*ASet)(const TClass*)) {
    // ASet answers the class it replaces, so setting null yields the current class and the next
    // line restores it at once.
    const TClass* previous = ASet(nullptr);
    ASet(previous);
    return previous != nullptr;
}

// The platform slot takes a non-const pointer, so it cannot use the Installed template and needs
// its own probe.
bool PlatformInstalled() {
    TQuillonContextPlatform* previous = TQuillonContext::SetPlatformClass(nullptr);
    TQuillonContext::SetPlatformClass(previous);
    return previous != nullptr;
}

struct TSlot {
    const char* Name;
    bool (*IsInstalled)();
};

// Each entry pairs a probe with a name, which is printed when that slot's expectation fails.
const TSlot Slots[] = {
    {"context platform", &PlatformInstalled},
    {"extensions", [] { return Installed(&TExtensions::SetRegisteredClass); }},
    {"memory manager", [] { return Installed(&TQuillonMemoryManager::SetRegisteredClass); }},
    {"shader program", [] { return Installed(&TShaderProgram::SetProgramClass); }},
    {"buffer object", [] { return Installed(&TBufferObject::SetClass); }},
    {"frame buffer object", [] { return Installed(&TFrameBufferObject::SetClass); }},
    {"frame buffer texture map", [] { return Installed(&TFBOTextureMap::SetClass); }},
    {"pixel format helper", [] { return Installed(&TPixelFormatExHelper::SetHelperClass); }},
    {"texture wrap helper", [] { return Installed(&TQuillonTextureWrapHelper::SetHelperClass); }},
    {"texture data type helper", [] { return Installed(&TQuillonTextureDataTypeHelper::SetHelperClass); }},
    {"texture", [] { return Installed(&TQuillonTexture::SetTextureClass); }},
    {"texture bitmap", [] { return Installed(&TQuillonTextureBitmap::SetBitmapClass); }},
};

// Derives from GLTest rather than RegisteredGLTest, so no class is registered until the test
// registers them itself.
class OpenGLRegistrationTest : public GLTest {
protected:
    TLogCapture Log;
};

}  // namespace

// One call fills every family's slot; the other gives them all back, after which creating a GPU object is refused
// with the "not registered" error instead of reaching a dangling class.
TEST_F(OpenGLRegistrationTest, OneCallFillsEverySlotAndOneGivesThemBack) {
    // A second round shows that registering works again after everything has been given back.
    for (int round = 0; round < 2; ++round) {
        RegisterAllOpenGLClasses();
        for (const TSlot& slot : Slots) EXPECT_TRUE(slot.IsInstalled()) << slot.Name;
        EXPECT_TRUE(TQuillonContext::IsContextAvailable());
        // With the buffer class registered, Create yields an object.
        EXPECT_NE(TBufferObject::Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array), nullptr);

        UnregisterAllOpenGLClasses();
        for (const TSlot& slot : Slots) EXPECT_FALSE(slot.IsInstalled()) << slot.Name;
        EXPECT_FALSE(TQuillonContext::IsContextAvailable());
        // With the slots empty, factories and static queries raise EContext3DException.
        EXPECT_THROW(TBufferObject::Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array),
                     EContext3DException);
        EXPECT_THROW(TExtensions::Registry(), EContext3DException);
        EXPECT_THROW(TQuillonMemoryManager::GetTotalMemory(), EContext3DException);
        EXPECT_NE(TGLSharedContext::Get(), nullptr) << "the fixture's context is not the engine's to free";
    }
}
