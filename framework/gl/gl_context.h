// The one OpenGL context of the process. It is made current on the UI thread and every engine context renders
// through it into textures. Two back ends give it: a headless EGL surfaceless context (Mesa), made here, or the
// context of the window that hosts the main form, made by the window host's library and installed here. GL entry
// points come from libepoxy under either back end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/exceptions.h"

// What is asked of the driver. The defaults are the engine's: OpenGL 4.3 compatibility profile, 8 bits per colour
// channel, 16-bit depth, no stencil.
struct TGLContextSettings {
    int MajorVersion = 4;
    int MinorVersion = 3;
    bool CompatibilityProfile = true;
    int ColorBits = 24;  // red + green + blue
    int AlphaBits = 0;
    int DepthBits = 16;
    int StencilBits = 0;
    bool DoubleBuffer = true;  // window back end only

    bool operator==(const TGLContextSettings&) const = default;
};

// Raised when no context (or no window with a context) can be created, and for misuse of the shared slot.
class EGLContextError : public Exception {
public:
    using Exception::Exception;
};

enum class TGLContextBackend { Headless, Window };

class TGLSharedContext {
public:
    virtual ~TGLSharedContext();
    TGLSharedContext(const TGLSharedContext&) = delete;
    TGLSharedContext& operator=(const TGLSharedContext&) = delete;

    // The installed context, or nullptr.
    static TGLSharedContext* Get();

    // Installs a headless context on first call and returns it. Later calls return the installed one when it is a
    // headless context made from the same settings; anything else is an error (there is only one context).
    static TGLSharedContext& InitHeadless(const TGLContextSettings& ASettings = {});

    // Destroys the installed context (and its window). GL objects made under it are gone with it.
    static void Free();
    // Run by Free while the context is still installed, before it goes: who keeps GL objects beyond the life of
    // their makers (an engine's caches of compiled shaders and programs) gives them back and lets go of the context,
    // ready for the next one. One hook; null removes it. It must not raise.
    using TFreeHook = void (*)();
    static void SetFreeHook(TFreeHook AHook);

    // GL state that a cache keeps may change behind its back. This number grows whenever a context is installed,
    // freed or made current anew, and whenever code announces its own GL drawing (the UI drawing does); a cache
    // that remembers the number it was filled at knows when to forget.
    static uint64_t StateGeneration();
    static void ForeignStateChanged();

    TGLContextBackend GetBackend() const { return FBackend; }
    const TGLContextSettings& GetSettings() const { return FSettings; }
    std::thread::id GetOwnerThread() const { return FOwnerThread; }

    void MakeCurrent();
    bool IsCurrent() const;

    // Driver strings and the version actually given (Mesa answers a 4.3 request with 4.5).
    const std::string& GetVendor() const { return FVendor; }
    const std::string& GetRenderer() const { return FRenderer; }
    const std::string& GetVersion() const { return FVersion; }
    int GetMajorVersion() const { return FMajor; }
    int GetMinorVersion() const { return FMinor; }
    bool IsCompatibilityProfile() const { return FCompatibility; }

    // "Could not create the desired OpenGL rendering context! (AWhat)", and the request named in such texts.
    static EGLContextError CreationError(const std::string& AWhat);
    static std::string DescribeRequest(const TGLContextSettings& ASettings);

    // Extension test by name; entry-point lookups cannot be trusted for this (they answer for unknown names too).
    bool HasExtension(std::string_view AName) const;
    const std::vector<std::string>& GetExtensions() const { return FExtensions; }

protected:
    TGLSharedContext(TGLContextBackend ABackend, const TGLContextSettings& ASettings);

    virtual void DoMakeCurrent() = 0;
    virtual bool DoIsCurrent() const = 0;
    // Reads the driver strings, the version and the extension list; the context must be current.
    void ReadDriverInfo();

    // Makes AContext the shared one. Fails, destroying AContext, when one is installed already; a back end checks
    // this before it makes anything costly (a window).
    static TGLSharedContext& Install(std::unique_ptr<TGLSharedContext> AContext);
    static void RequireNoContext();

private:
    TGLContextBackend FBackend;
    TGLContextSettings FSettings;
    std::thread::id FOwnerThread;
    std::string FVendor, FRenderer, FVersion;
    int FMajor = 0, FMinor = 0;
    bool FCompatibility = false;
    std::vector<std::string> FExtensions;  // sorted
};
