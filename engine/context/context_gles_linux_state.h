// The class-level state that the Linux context's units share: the holder's flags and settings, the limits read
// from the GL context, and the small GL readers they all use. Internal to engine/context.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <string>

#include "framework/gl/gl_context.h"

class TCustomContextLinux;

namespace linux_context {

// The name the framework knows the holder class by, used in its messages.
inline constexpr const char* HolderClassName = "TCustomContextLinux";
// The name the framework knows the concrete Linux context class by.
inline constexpr const char* ContextClassName = "TContextOpenGLLinux";

// What the driver answers about itself, read once per GL context (the context must be current) and forgotten with
// it. The extension list itself is the extension registry's.
struct TLimits {
    bool Read = false;
    std::string Vendor, Renderer, Version, Extensions;
    int MajorVersion = 0, MinorVersion = 0;
    int MaxTextureSize = 0;
    int MaxTexture3DSize = 0;
    int MaxCubeMapTextureSize = 0;
    int TextureUnitCount = 0;  // combined image units
    int MaxTextureImageUnits = 0;
    int MaxVertexUniformBlocks = 0;
    int MaxFragmentUniformBlocks = 0;
    int MaxUniformBlockSize = 0;
    int MaxDrawBuffers = 0;
    int MaxVaryingComponents = 0;
    int MaxVaryingVectors = 0;
    int MaxClientAttribStackDepth = 0;
    bool IndexedBlending = false;
    bool ClearTexture = false;
    bool TextureCompression = false;
};

// Reads every field of the record from the current context.
TLimits ReadLimits();

// Class-level state. All but the holder registry is touched on the UI thread only.
struct TState {
    TCustomContextLinux* Shared = nullptr;
    bool Destroying = false;
    bool CreationFailed = false;
    bool Registered = false;
    TGLContextSettings Settings;
    TLimits Limits;
    int PixelStatePushes = 0;       // client attribute pushes PlatformUnsetPixelState still owes a pop
    int DirectStateAccess = 0;      // 0 until worked out for the current GL context
    uint64_t HolderGeneration = 0;  // grows whenever the shared holder changes
};

// The one instance; inline so that every unit of the class sees the same object.
inline TState G;

inline std::string GLString(GLenum AName) {
    const auto* text = reinterpret_cast<const char*>(glGetString(AName));
    return text != nullptr ? std::string(text) : std::string();
}

inline int GLInteger(GLenum AName) {
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

}  // namespace linux_context
