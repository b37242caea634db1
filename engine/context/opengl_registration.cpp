#include "engine/context/opengl_registration.h"

#include <iterator>

#include "engine/context/context.h"
#include "engine/context/context_buffers_opengl.h"
#include "engine/context/context_gles_linux.h"
#include "engine/context/context_shader_opengl.h"
#include "engine/context/context_texturing_opengl.h"
#include "framework/context_shader.h"

namespace {

struct TFamily {
    void (*Register)();
    void (*Unregister)();
};

constexpr TFamily Families[] = {
    {&RegisterContextOpenGLClasses, &UnregisterContextOpenGLClasses},
    {&RegisterShaderOpenGLClasses, &UnregisterShaderOpenGLClasses},
    {&RegisterBufferOpenGLClasses, &UnregisterBufferOpenGLClasses},
    {&RegisterTextureOpenGLClasses, &UnregisterTextureOpenGLClasses},
};

}  // namespace

void RegisterAllOpenGLClasses() {
    size_t done = 0;
    try {
        for (; done < std::size(Families); ++done) Families[done].Register();
    } catch (...) {
        while (done > 0) Families[--done].Unregister();
        throw;
    }
}

void UnregisterAllOpenGLClasses() {
    // Compiled shaders and linked programs belong to the GL context that is about to go with the classes: a later
    // context may hand out the same names for other objects, so nothing may be found by them again.
    TShaderManager::UnregisterShaders();
    TQuillonContext::ClearProgramCache();
    for (size_t i = std::size(Families); i > 0; --i) Families[i - 1].Unregister();
}

void RegisterDefaultOpenGLContextClass() {
    TContextOpenGLLinux::RegisterAsDefaultContextClass();
}
