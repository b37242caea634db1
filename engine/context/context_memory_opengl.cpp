#include "engine/context/context_memory_opengl.h"

#include <epoxy/gl.h>

#include "engine/context/context_extension.h"
#include "framework/gl/gl_context.h"

namespace {

constexpr const char* MemoryInfoExtension = "GL_NVX_gpu_memory_info";

// Asked only where the driver knows the names: elsewhere the query would leave an invalid-enum error queued for
// whatever check runs next on this thread.
int64_t QueryMemory(GLenum AName) {
    const TGLSharedContext* context = TGLSharedContext::Get();
    if (context == nullptr || !context->IsCurrent()) return 0;
    if (!TExtensions::HasExtension(MemoryInfoExtension)) return 0;
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return static_cast<int64_t>(value);
}

}  // namespace

int64_t TOpenGLMemoryManager::GetPlatformTotalMemory() const {
    return QueryMemory(GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX);
}

int64_t TOpenGLMemoryManager::GetPlatformCurrentMemory() const {
    return QueryMemory(GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX);
}

const TOpenGLMemoryManager& OpenGLMemoryManagerClass() {
    static const TOpenGLMemoryManager instance;
    return instance;
}
