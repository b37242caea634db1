// The OpenGL answers to the context's class-level platform queries.
#include <epoxy/gl.h>

#include "engine/context/context_extension.h"
#include "engine/context/context_gles_linux.h"
#include "engine/context/context_gles_linux_state.h"

using linux_context::G;
using linux_context::GLInteger;
using linux_context::GLString;

namespace {

int LimitIfAvailable(GLenum AName) {
    return TCustomContextLinux::IsSharedContextAvailable() ? GLInteger(AName) : 0;
}

std::string StringIfAvailable(GLenum AName) {
    return TCustomContextLinux::IsSharedContextAvailable() ? GLString(AName) : std::string();
}

}  // namespace

bool TOpenGLContextPlatform::PlatformIsContextAvailable() const {
    return TCustomContextLinux::IsSharedContextAvailable();
}

std::string TOpenGLContextPlatform::PlatformGetVendorName() const {
    return StringIfAvailable(GL_VENDOR);
}

std::string TOpenGLContextPlatform::PlatformGetRendererName() const {
    return StringIfAvailable(GL_RENDERER);
}

std::string TOpenGLContextPlatform::PlatformGetVersion() const {
    return StringIfAvailable(GL_VERSION);
}

std::string TOpenGLContextPlatform::PlatformGetExtensionString() const {
    return StringIfAvailable(GL_EXTENSIONS);
}

bool TOpenGLContextPlatform::PlatformHasAnyErrors(int& AErrorCode) const {
    AErrorCode = 0;
    if (!TCustomContextLinux::IsSharedContextAvailable()) return false;
    for (int i = 0; i < 16; ++i) {
        const GLenum code = glGetError();
        if (code == GL_NO_ERROR) break;
        AErrorCode |= static_cast<int>(code);
    }
    return AErrorCode != 0;
}

int TOpenGLContextPlatform::PlatformDirectStateAccess() const {
    if (G.DirectStateAccess != 0) return G.DirectStateAccess;
    if (!TCustomContextLinux::IsSharedContextAvailable()) return DSA_NONE;
    const TExtensions& extensions = TExtensions::Registry();
    // An answer from an unfilled registry is not kept: it says nothing about the driver.
    if (!extensions.IsLoaded()) return DSA_NONE;
    G.DirectStateAccess = extensions.GetExtension("GL_EXT_direct_state_access")   ? DSA_EXT
                          : extensions.GetExtension("GL_ARB_direct_state_access") ? DSA_ARB
                                                                                  : DSA_NONE;
    return G.DirectStateAccess;
}

int TOpenGLContextPlatform::PlatformMaxTextureSize() const {
    return LimitIfAvailable(GL_MAX_TEXTURE_SIZE);
}

int TOpenGLContextPlatform::PlatformMaxTexture3DSize() const {
    return LimitIfAvailable(GL_MAX_3D_TEXTURE_SIZE);
}

int TOpenGLContextPlatform::PlatformTextureUnitCount() const {
    return LimitIfAvailable(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
}

int TOpenGLContextPlatform::PlatformMaxTextureImageUnits() const {
    return LimitIfAvailable(GL_MAX_TEXTURE_IMAGE_UNITS);
}

int TOpenGLContextPlatform::PlatformMaxVertexShaderUniformBlocks() const {
    return LimitIfAvailable(GL_MAX_VERTEX_UNIFORM_BLOCKS);
}

int TOpenGLContextPlatform::PlatformMaxFragmentShaderUniformBlocks() const {
    return LimitIfAvailable(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
}

int TOpenGLContextPlatform::PlatformMaxUniformBlockSize() const {
    return LimitIfAvailable(GL_MAX_UNIFORM_BLOCK_SIZE);
}

int TOpenGLContextPlatform::PlatformMaxDrawBuffers() const {
    return LimitIfAvailable(GL_MAX_DRAW_BUFFERS);
}

bool TOpenGLContextPlatform::PlatformTextureCompressionAllowed() const {
    return TCustomContextLinux::IsSharedContextAvailable() && TExtensions::HasExtension("GL_ARB_texture_compression");
}

void TOpenGLContextPlatform::PlatformSetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel,
                                                   int APitch) const {
    TCustomContextLinux::PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}

void TOpenGLContextPlatform::PlatformUnsetPixelState() const {
    TCustomContextLinux::PlatformUnsetPixelState();
}

TOpenGLContextPlatform& OpenGLContextPlatform() {
    static TOpenGLContextPlatform instance;
    return instance;
}
