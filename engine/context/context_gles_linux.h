// Unit Quillon.Context.GLES.Linux: the one process-wide OpenGL 4.3 compatibility-profile context the engine draws
// through, and the OpenGL answers to the context's class-level platform queries.
//
// The GL context itself is a TGLSharedContext: a host that already made one (the main form's window, or a headless
// host) lends it; otherwise the first question creates a headless one, which the holder then owns. Engine contexts
// are render targets on it, never GL contexts of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/context/context.h"
#include "engine/context/context_gles.h"
#include "framework/gl/gl_context.h"

// The class-level part of the Linux context class. An instance made with the plain constructor is a holder: the
// shared holder stands for the GL context; every holder ever made sits in the holder registry until shut-down.
class TCustomContextLinux : public TObject {
public:
    TCustomContextLinux() = default;
    // Sets the destroying flag: from then on no shared context is made again (until the classes are registered
    // anew). The shared holder also gives up the GL context, freeing it when it made it.
    ~TCustomContextLinux() override;

    // Creates the shared context unless it exists, a holder has been destroyed, or creating failed before (with
    // the same settings). A failure is reported once as "Failed to initialize context: %s" (initialisation route).
    static void InitSharedContext();
    // Frees the shared holder (and with it the GL context when the holder made it); sets the destroying flag.
    static void FreeSharedContext();
    // FreeSharedContext, then every holder and the registry. Module shut-down.
    static void FreeHolders();

    // Valid of the context classes: InitSharedContext, then whether the shared holder's GL context is alive.
    static bool SharedContextValid();
    // InitSharedContext, then whether the GL context is alive and current on this thread. Made current again on
    // its own thread when something released it; other threads never get it. Never raises: a failed creation is
    // reported on the initialisation route and answers false.
    static bool IsSharedContextAvailable();

    static TCustomContextLinux* SharedHolder();
    static bool IsDestroying();
    // Holders in the registry (freed entries excluded).
    static size_t HolderCount();

    // What the next creation asks for: OpenGL 4.3 compatibility profile, 24-bit colour, 16-bit depth, no stencil.
    // Setting it lifts a remembered creation failure, so a corrected request is tried again.
    static const TGLContextSettings& GetContextSettings();
    static void SetContextSettings(const TGLContextSettings& ASettings);

    // Read once after creation (the draw-buffer limit also becomes TQuillonContext::BlendBufferCount); 0 without a
    // shared context.
    static int MaxDrawBuffers();
    static int MaxVaryingComponents();
    static int MaxVaryingVectors();

    // Client pixel-store state for uploading rows of APitch bytes (0: tightly packed) of AWidth pixels of
    // ABytesPerPixel bytes; ADepth > 0 marks 3D data, always tightly packed. Saved first; UnsetPixelState restores.
    // A pitch shorter than a row, or one no row length and alignment can express, raises EContext3DException
    // before anything is changed.
    static void PlatformSetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch);
    static void PlatformUnsetPixelState();

    // Trial compilation of one stage (a GL shader type such as GL_FRAGMENT_SHADER); returns the info log, empty
    // without a context. Fragment code gets a default float precision line after its "#version" line. A failed
    // compilation is reported on the shader-compile route and raised as "Vertex-Schattierer für '%s' kann nicht
    // erstellt werden." (vertex stage) or "Pixel-Schattierer für '%s' kann nicht erstellt werden." (others).
    static std::string CompileShader(uint32_t AShaderType, const std::string& ACode);
    // ACode with the precision line placed after its version (and extension) lines; a #line directive keeps the
    // compiler's line numbers those of ACode. Code without a "#version" line is returned unchanged.
    static std::string AddFragmentPrecision(const std::string& ACode);

    TGLSharedContext* GetGLContext() const { return FGLContext; }
    bool OwnsGLContext() const { return FOwnsGLContext; }

    // The GL context's free hook: when the shared holder's context goes (a host frees the context it lent, or
    // anyone frees it without the engine being unregistered), the compiled shaders and linked programs made on it
    // are given back while it is still current, and the holder stands down without setting the destroying flag,
    // so that the next question takes the next context.
    static void SharedGLContextFreed();

private:
    TGLSharedContext* FGLContext = nullptr;
    bool FOwnsGLContext = false;
};

// The OpenGL platform class: the GL queries behind TQuillonContext's class-level operations. The driver's strings
// and limits are read once per GL context. Every query answers "nothing" (empty, 0, false) when no context is
// available on the calling thread.
class TOpenGLContextPlatform : public TQuillonContextPlatform {
public:
    bool PlatformIsContextAvailable() const override;
    std::string PlatformGetVendorName() const override;
    std::string PlatformGetRendererName() const override;
    std::string PlatformGetVersion() const override;
    std::string PlatformGetExtensionString() const override;
    // Drains up to 16 pending errors, OR-ing their codes.
    bool PlatformHasAnyErrors(int& AErrorCode) const override;
    // DSA_EXT, DSA_ARB or DSA_NONE by the extension registry; worked out once per GL context.
    int PlatformDirectStateAccess() const override;
    int PlatformMaxTextureSize() const override;
    int PlatformMaxTexture3DSize() const override;
    int PlatformMaxCubeMapTextureSize() const override;
    int PlatformTextureUnitCount() const override;
    int PlatformMaxTextureImageUnits() const override;
    int PlatformMaxVertexShaderUniformBlocks() const override;
    int PlatformMaxFragmentShaderUniformBlocks() const override;
    int PlatformMaxUniformBlockSize() const override;
    int PlatformMaxDrawBuffers() const override;
    int PlatformMaxLightCount() const override { return 32; }
    bool PlatformTextureCompressionAllowed() const override;
    bool PlatformSupportsIndexedBlending() const override;
    bool PlatformSupportsClearTexture() const override;
    void PlatformSetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch) const override;
    void PlatformUnsetPixelState() const override;
};

TOpenGLContextPlatform& OpenGLContextPlatform();

// The concrete context class the framework creates for every engine context: it renders into a texture through
// frame buffers on the shared GL context. Made through its class object (ContextOpenGLLinuxClass()).
class TContextOpenGLLinux : public TQuillonContextOpenGLES {
public:
    const char* ClassName() const override { return "TContextOpenGLLinux"; }

    // No multisampled default buffer on this platform.
    void CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) override;
    // Creates the shared context on first use.
    void CreateFromWindow(void* AParent, int AWidth, int AHeight, TMultisample AMultisample,
                          bool ADepthStencil) override;
    // The shared context exists and is current on this thread.
    bool Valid() const override;

    // Makes this class the framework's default context class, logging before and after; a failure is logged and
    // not raised (a viewport is still built).
    static void RegisterAsDefaultContextClass();

protected:
    friend class TContextOpenGLLinuxClass;
    TContextOpenGLLinux() = default;

    // With the shared context and a target texture: the default frame buffer with the texture as colour 0 (and a
    // depth/stencil buffer when asked for), and the translucent buffer. Raises "error: cannot create render buffers
    // %s" when the driver reports an error.
    void DoCreateBuffer() override;
};

// The class object of TContextOpenGLLinux: creation and the class-level answers of the framework.
class TContextOpenGLLinuxClass : public TContext3DClass {
public:
    const char* ClassName() const override { return "TContextOpenGLLinux"; }
    std::unique_ptr<TContext3D> CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                  bool ADepthStencil) const override;
    std::unique_ptr<TContext3D> CreateFromWindow(void* AParent, int AWidth, int AHeight, TMultisample AMultisample,
                                                 bool ADepthStencil) const override;
    bool Valid() const override;
    TPixelFormat PixelFormat() const override { return TQuillonContext::PixelFormat(); }
    int MaxTextureSize() const override { return TQuillonContext::MaxTextureSize(); }
    int MaxLightCount() const override { return TQuillonContext::MaxLightCount(); }
    int TextureUnitCount() const override { return TQuillonContext::EngineTextureUnitCount(); }
    TContextStyles Style() const override { return {TContextStyle::RenderTargetFlipped}; }
    bool GetIndexBufferSupport32() const override { return TQuillonContext::GetIndexBufferSupport32(); }
};

const TContextOpenGLLinuxClass& ContextOpenGLLinuxClass();

// Installs the OpenGL platform class, extension registry class and memory manager class in their slots, makes
// TContextOpenGLLinux the framework's default context class (and lifts the destroying flag: a fresh start of the
// module).
void RegisterContextOpenGLClasses();
// Module shut-down: frees the shared context, the holders and the extension registry, and puts the base classes
// back into the slots. The module is then as before its first registration.
void UnregisterContextOpenGLClasses();
