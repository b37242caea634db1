// The OpenGL answers to the context's class-level platform queries.
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "engine/context/context_extension.h"
#include "engine/context/context_gles_linux.h"
#include "engine/context/context_gles_linux_state.h"

using linux_context::G;
using linux_context::GLInteger;
using linux_context::GLString;

namespace {

// A field of the limits record, or "nothing" when no context is available on this thread.
template <class T>
T IfAvailable(T linux_context::TLimits::*AField) {
    // Checking availability also creates the shared context on first use, so every query below can
    // be the one that makes it. Without a context the answer is the value-initialised T: an empty
    // string, 0 or false.
    return TCustomContextLinux::IsSharedContextAvailable() ? G.Limits.*AField : T();
}

// Matches whole extension names without regard to case, so "gl_arb_clear_texture" finds
// "GL_ARB_clear_texture". Sizes are compared first, which keeps std::equal from reading past the
// end of AName.
bool HasName(const std::vector<std::string>& ANames, std::string_view AName) {
    for (const std::string& name : ANames)
        if (name.size() == AName.size() && std::equal(name.begin(), name.end(), AName.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return true;
    return false;
}

}  // namespace

// Needs the shared context current on this thread. Each integer starts at 0 in GLInteger, so a
// limit the driver does not fill reads as 0.
linux_context::TLimits linux_context::ReadLimits() {
    TLimits limits;
    // Marks the record as filled, so the strings and limits are read once per GL context and not
    // on every query.
    limits.Read = true;
    limits.Vendor = GLString(GL_VENDOR);
    limits.Renderer = GLString(GL_RENDERER);
    limits.Version = GLString(GL_VERSION);
    limits.Extensions = GLString(GL_EXTENSIONS);
    limits.MajorVersion = GLInteger(GL_MAJOR_VERSION);
    limits.MinorVersion = GLInteger(GL_MINOR_VERSION);
    limits.MaxTextureSize = GLInteger(GL_MAX_TEXTURE_SIZE);
    limits.MaxTexture3DSize = GLInteger(GL_MAX_3D_TEXTURE_SIZE);
    limits.MaxCubeMapTextureSize = GLInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    limits.TextureUnitCount = GLInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    limits.MaxTextureImageUnits = GLInteger(GL_MAX_TEXTURE_IMAGE_UNITS);
    limits.MaxVertexUniformBlocks = GLInteger(GL_MAX_VERTEX_UNIFORM_BLOCKS);
    limits.MaxFragmentUniformBlocks = GLInteger(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
    limits.MaxUniformBlockSize = GLInteger(GL_MAX_UNIFORM_BLOCK_SIZE);
    limits.MaxDrawBuffers = GLInteger(GL_MAX_DRAW_BUFFERS);
    limits.MaxVaryingComponents = GLInteger(GL_MAX_VARYING_COMPONENTS);
    limits.MaxVaryingVectors = GLInteger(GL_MAX_VARYING_VECTORS);
    limits.MaxClientAttribStackDepth = GLInteger(GL_MAX_CLIENT_ATTRIB_STACK_DEPTH);
    // Blending per draw buffer is core from OpenGL 4.0 on, an extension before.
    const std::vector<std::string> extensions = TExtensions::SplitExtensionString(limits.Extensions);
    // Only the major version is checked: any 4.x context counts, and 3.x needs the extension.
    limits.IndexedBlending = limits.MajorVersion >= 4 || HasName(extensions, "GL_ARB_draw_buffers_blend");
    // Texture clearing is core from OpenGL 4.4 on.
    limits.ClearTexture =
        limits.MajorVersion * 10 + limits.MinorVersion >= 44 || HasName(extensions, "GL_ARB_clear_texture");
    return limits;
}

bool TOpenGLContextPlatform::PlatformIsContextAvailable() const {
    return TCustomContextLinux::IsSharedContextAvailable();
}

std::string TOpenGLContextPlatform::PlatformGetVendorName() const {
    return IfAvailable(&linux_context::TLimits::Vendor);
}

std::string TOpenGLContextPlatform::PlatformGetRendererName() const {
    return IfAvailable(&linux_context::TLimits::Renderer);
}

std::string TOpenGLContextPlatform::PlatformGetVersion() const {
    return IfAvailable(&linux_context::TLimits::Version);
}

std::string TOpenGLContextPlatform::PlatformGetExtensionString() const {
    return IfAvailable(&linux_context::TLimits::Extensions);
}

bool TOpenGLContextPlatform::PlatformHasAnyErrors(int& AErrorCode) const {
    AErrorCode = 0;
    if (!TCustomContextLinux::IsSharedContextAvailable()) return false;
    // Reading glGetError clears the error it returns, so this loop also empties the queue. The
    // 16-read cap means it always ends. OR-ing merges the codes: GL_INVALID_ENUM (0x0500) with
    // GL_INVALID_VALUE (0x0501) gives 0x0501, so the caller learns that an error happened, not
    // which ones.
    for (int i = 0; i < 16; ++i) {
        const GLenum code = glGetError();
        if (code == GL_NO_ERROR) break;
        AErrorCode |= static_cast<int>(code);
    }
    return AErrorCode != 0;
}

int TOpenGLContextPlatform::PlatformDirectStateAccess() const {
    // A cached answer is returned without checking that a context is available. The cache belongs
    // to the current GL context, per its field in the shared state.
    if (G.DirectStateAccess != 0) return G.DirectStateAccess;
    if (!TCustomContextLinux::IsSharedContextAvailable()) return DSA_NONE;
    const TExtensions& extensions = TExtensions::Registry();
    // An answer from an unfilled registry is not kept: it says nothing about the driver.
    if (!extensions.IsLoaded()) return DSA_NONE;
    // EXT is preferred when the driver lists both. That choice matters to the pixel state, which
    // uses glPushClientAttribDefaultEXT only for DSA_EXT.
    G.DirectStateAccess = extensions.GetExtension("GL_EXT_direct_state_access")   ? DSA_EXT
                          : extensions.GetExtension("GL_ARB_direct_state_access") ? DSA_ARB
                                                                                  : DSA_NONE;
    return G.DirectStateAccess;
}

int TOpenGLContextPlatform::PlatformMaxTextureSize() const {
    return IfAvailable(&linux_context::TLimits::MaxTextureSize);
}

int TOpenGLContextPlatform::PlatformMaxTexture3DSize() const {
    return IfAvailable(&linux_context::TLimits::MaxTexture3DSize);
}

int TOpenGLContextPlatform::PlatformMaxCubeMapTextureSize() const {
    return IfAvailable(&linux_context::TLimits::MaxCubeMapTextureSize);
}

int TOpenGLContextPlatform::PlatformTextureUnitCount() const {
    return IfAvailable(&linux_context::TLimits::TextureUnitCount);
}

int TOpenGLContextPlatform::PlatformMaxTextureImageUnits() const {
    return IfAvailable(&linux_context::TLimits::MaxTextureImageUnits);
}

int TOpenGLContextPlatform::PlatformMaxVertexShaderUniformBlocks() const {
    return IfAvailable(&linux_context::TLimits::MaxVertexUniformBlocks);
}

int TOpenGLContextPlatform::PlatformMaxFragmentShaderUniformBlocks() const {
    return IfAvailable(&linux_context::TLimits::MaxFragmentUniformBlocks);
}

int TOpenGLContextPlatform::PlatformMaxUniformBlockSize() const {
    return IfAvailable(&linux_context::TLimits::MaxUniformBlockSize);
}

int TOpenGLContextPlatform::PlatformMaxDrawBuffers() const {
    return IfAvailable(&linux_context::TLimits::MaxDrawBuffers);
}

bool TOpenGLContextPlatform::PlatformSupportsIndexedBlending() const {
    return IfAvailable(&linux_context::TLimits::IndexedBlending);
}

bool TOpenGLContextPlatform::PlatformSupportsClearTexture() const {
    return IfAvailable(&linux_context::TLimits::ClearTexture);
}

// Unlike the limits above, this asks the extension registry on every call instead of using the
// record read at creation.
bool TOpenGLContextPlatform::PlatformTextureCompressionAllowed() const {
    return TCustomContextLinux::IsSharedContextAvailable() && TExtensions::HasExtension("GL_ARB_texture_compression");
}

void TOpenGLContextPlatform::PlatformSetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel,
                                                   int APitch) const {
    // Forwards to the class-level code, so that this path and direct callers share one count of
    // client attribute pushes, and every set is balanced by one unset.
    TCustomContextLinux::PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}

void TOpenGLContextPlatform::PlatformUnsetPixelState() const {
    TCustomContextLinux::PlatformUnsetPixelState();
}

// Function-local static: built on the first call (C++11 makes that initialisation thread-safe) and
// the same object for every caller afterwards.
TOpenGLContextPlatform& OpenGLContextPlatform() {
    static TOpenGLContextPlatform instance;
    return instance;
}
