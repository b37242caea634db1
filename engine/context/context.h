// The engine's rendering context: process-wide (class-level) state shared by every context and GPU object — the
// platform queries, the three error routes with their hook, and the draw counters.
//
// The per-context part (frame-buffer stack, lights, passes, scene bracket) builds on this class.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/component.h"

// What a context reports through ContextErrorHook.
enum class TContextErrorCategory : int { Context = 0, ShaderCompile = 1, Initialization = 2 };

using TContextErrorHook = std::function<void(TObject* ASender, int ACategory, const std::string& AMessage)>;

// Direct-state-access levels the platform reports.
enum : int { DSA_NONE = 1, DSA_ARB = 1000, DSA_EXT = 2000 };

// The class-level operations of the platform's context class. The OpenGL context class installs its implementation
// at start-up (TQuillonContext::SetPlatformClass); until then every query answers "nothing available".
class TQuillonContextPlatform {
public:
    virtual ~TQuillonContextPlatform();

    virtual bool PlatformIsContextAvailable() const { return false; }
    virtual std::string PlatformGetVendorName() const { return {}; }
    virtual std::string PlatformGetRendererName() const { return {}; }
    virtual std::string PlatformGetVersion() const { return {}; }
    virtual std::string PlatformGetExtensionString() const { return {}; }
    // Whether the API has errors pending; the aggregated code goes to AErrorCode. Clears them.
    virtual bool PlatformHasAnyErrors(int& AErrorCode) const;
    virtual int PlatformDirectStateAccess() const { return DSA_NONE; }
    virtual int PlatformMaxTextureSize() const { return 0; }
    virtual int PlatformMaxTexture3DSize() const { return 0; }
    virtual int PlatformTextureUnitCount() const { return 0; }
    virtual int PlatformMaxTextureImageUnits() const { return 0; }
    virtual int PlatformMaxVertexShaderUniformBlocks() const { return 0; }
    virtual int PlatformMaxFragmentShaderUniformBlocks() const { return 0; }
    virtual int PlatformMaxUniformBlockSize() const { return 0; }
    virtual int PlatformMaxDrawBuffers() const { return 0; }
    virtual int PlatformMaxLightCount() const { return 32; }
    virtual bool PlatformTextureCompressionAllowed() const { return false; }
    // Client pixel-store state around texture uploads: saved and set for rows of APitch bytes, then restored.
    virtual void PlatformSetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch) const;
    virtual void PlatformUnsetPixelState() const {}
};

class TQuillonContext : public TObject {
public:
    // --- platform queries: each asks the installed platform class ---
    static TQuillonContextPlatform& PlatformClass();
    // Installs APlatform (not owned; null puts the default back) and returns the previous one.
    static TQuillonContextPlatform* SetPlatformClass(TQuillonContextPlatform* APlatform);

    static bool IsContextAvailable() { return PlatformClass().PlatformIsContextAvailable(); }
    static std::string GetVendorName() { return PlatformClass().PlatformGetVendorName(); }
    static std::string GetRendererName() { return PlatformClass().PlatformGetRendererName(); }
    static std::string GetVersion() { return PlatformClass().PlatformGetVersion(); }
    static std::string GetExtensionString() { return PlatformClass().PlatformGetExtensionString(); }
    static bool HasAnyErrors();
    static bool HasAnyErrors(int& AErrorCode) { return PlatformClass().PlatformHasAnyErrors(AErrorCode); }
    static int DirectStateAccess() { return PlatformClass().PlatformDirectStateAccess(); }
    static int MaxTextureSize() { return PlatformClass().PlatformMaxTextureSize(); }
    static int MaxTexture3DSize() { return PlatformClass().PlatformMaxTexture3DSize(); }
    static int TextureUnitCount() { return PlatformClass().PlatformTextureUnitCount(); }
    static int MaxTextureImageUnits() { return PlatformClass().PlatformMaxTextureImageUnits(); }
    static int MaxVertexShaderUniformBlocks() { return PlatformClass().PlatformMaxVertexShaderUniformBlocks(); }
    static int MaxFragmentShaderUniformBlocks() { return PlatformClass().PlatformMaxFragmentShaderUniformBlocks(); }
    static int MaxUniformBlockSize() { return PlatformClass().PlatformMaxUniformBlockSize(); }
    static int MaxDrawBuffers() { return PlatformClass().PlatformMaxDrawBuffers(); }
    static int MaxLightCount() { return PlatformClass().PlatformMaxLightCount(); }
    static bool TextureCompressionAllowed() { return PlatformClass().PlatformTextureCompressionAllowed(); }
    static void SetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch) {
        PlatformClass().PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
    }
    static void UnsetPixelState() { PlatformClass().PlatformUnsetPixelState(); }

    // --- error routes: log with the route's prefix, call the hook, raise ---
    static TContextErrorHook ContextErrorHook;
    // While set (inside a designer) the draw and upload operations swallow their exceptions.
    static bool ContextDesignMode;
    // A shader compile error raises only when the caller's mode ANDed with this mask is non-zero.
    static uint8_t ShaderCompileRaiseMask;

    // "[Context Exception]: " + message; raises EContext3DException.
    [[noreturn]] static void RaiseContextError(TObject* ASender, const std::string& AMessage);
    // "[Initialization Exception]: " + message; raises Exception.
    [[noreturn]] static void RaiseInitializationError(TObject* ASender, const std::string& AMessage);
    // AFormat takes the class name and the listing ("Cannot create Vertex-Shader for '%s':\r\n%s"). Logged with
    // "[Shader Compile Exception]: " and handed to the hook always; raised (EContext3DException) only when AMode
    // ANDed with ShaderCompileRaiseMask is non-zero.
    static void ReportShaderCompileError(TObject* ASender, uint8_t AMode, const char* AFormat,
                                         const std::string& AClassName, const std::string& ACompileLog,
                                         const std::string& ASource);
    // The compile log's lines, each followed by the source line it names ("0:12(3): error ..." names line 12).
    static std::string BuildShaderCompileListing(const std::string& ACompileLog, const std::string& ASource);

    // --- draw diagnostics, filled by the draws and read by the viewport ---
    static int64_t DrawCalls;
    static int64_t DrawInstances;
    static int64_t TotalVertexCount;
    static int64_t TotalIndexCount;
    static void ResetDrawCallDiagnostics();

    // Defaults each new context starts with.
    static constexpr float DefaultNearPlane = 0.1f;
    static constexpr float DefaultFarPlane = 10000.0f;
    // Colour buffers that blending may address (the driver's draw-buffer count once a context exists).
    static int BlendBufferCount;
};

// printf-style formatting into a std::string, for the Parts' message templates.
std::string FormatMessage(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
