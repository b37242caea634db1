/*
 * Keeps the process's single OpenGL context in a static slot and builds the headless back end on
 * EGL's surfaceless Mesa platform. A back end is built and made current first, then Install puts
 * it in the slot, refusing when the slot is taken; Free runs the free hook and destroys it. A
 * global generation counter goes up on install, on free and on each MakeCurrent that switches, so
 * GL state caches know when to forget. ReadDriverInfo checks that the driver met the requested
 * version and keeps a sorted extension list.
 */
#include "framework/gl/gl_context.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

namespace {

// The slot that Get reads, Install fills and Free empties; destroying it runs the back end's
// virtual destructor.
std::unique_ptr<TGLSharedContext> GSharedContext;
TGLSharedContext::TFreeHook GFreeHook = nullptr;
// Read on every cached GL call of the engine, changed rarely; any thread may make a context current.
std::atomic<uint64_t> GStateGeneration{1};

// Known codes map to their names; any other code is shown as a hex number.
std::string EGLErrorName(EGLint ACode) {
    switch (ACode) {
        case EGL_SUCCESS:
            return "EGL_SUCCESS";
        case EGL_NOT_INITIALIZED:
            return "EGL_NOT_INITIALIZED";
        case EGL_BAD_ACCESS:
            return "EGL_BAD_ACCESS";
        case EGL_BAD_ALLOC:
            return "EGL_BAD_ALLOC";
        case EGL_BAD_ATTRIBUTE:
            return "EGL_BAD_ATTRIBUTE";
        case EGL_BAD_CONFIG:
            return "EGL_BAD_CONFIG";
        case EGL_BAD_CONTEXT:
            return "EGL_BAD_CONTEXT";
        case EGL_BAD_CURRENT_SURFACE:
            return "EGL_BAD_CURRENT_SURFACE";
        case EGL_BAD_DISPLAY:
            return "EGL_BAD_DISPLAY";
        case EGL_BAD_MATCH:
            return "EGL_BAD_MATCH";
        case EGL_BAD_NATIVE_PIXMAP:
            return "EGL_BAD_NATIVE_PIXMAP";
        case EGL_BAD_NATIVE_WINDOW:
            return "EGL_BAD_NATIVE_WINDOW";
        case EGL_BAD_PARAMETER:
            return "EGL_BAD_PARAMETER";
        case EGL_BAD_SURFACE:
            return "EGL_BAD_SURFACE";
        case EGL_CONTEXT_LOST:
            return "EGL_CONTEXT_LOST";
        default: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "EGL error 0x%04X", static_cast<unsigned>(ACode));
            return buf;
        }
    }
}

// Matches one whole space-separated token, so a name that is only a prefix does not count: in "A_x
// A_xy", "A_x" matches the first token and "A_xy" the second. A null list gives false.
bool HasToken(const char* AList, std::string_view AName) {
    if (!AList) return false;
    std::string_view list(AList);
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find(' ', pos);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(pos, end - pos) == AName) return true;
        pos = end + 1;
    }
    return false;
}

// Headless: a surfaceless Mesa display, no drawable at all; all drawing goes to frame buffer objects.
class TEGLSurfacelessContext final : public TGLSharedContext {
public:
    explicit TEGLSurfacelessContext(const TGLContextSettings& ASettings)
        : TGLSharedContext(TGLContextBackend::Headless, ASettings) {
        // A constructor that throws gets no destructor call, so Destroy frees whatever Create got
        // before the error is rethrown.
        try {
            Create(ASettings);
            ReadDriverInfo();
        } catch (...) {
            Destroy();
            throw;
        }
    }

    ~TEGLSurfacelessContext() override { Destroy(); }

protected:
    void DoMakeCurrent() override {
        if (!eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, FContext))
            throw EGLContextError("Could not make the OpenGL context current (" + EGLErrorName(eglGetError()) + ")");
    }
    // True only when this context is current on the calling thread.
    bool DoIsCurrent() const override { return FContext != EGL_NO_CONTEXT && eglGetCurrentContext() == FContext; }

private:
    [[noreturn]] void Fail(const std::string& AWhat) { throw CreationError(AWhat); }

    void Create(const TGLContextSettings& S) {
        // Client extensions are queried without a display; both are needed before the surfaceless
        // platform display can be requested.
        const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!HasToken(clientExtensions, "EGL_MESA_platform_surfaceless") ||
            !HasToken(clientExtensions, "EGL_EXT_platform_base"))
            Fail("EGL surfaceless platform not available");

        FDisplay = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (FDisplay == EGL_NO_DISPLAY) Fail("no surfaceless display: " + EGLErrorName(eglGetError()));
        EGLint major = 0, minor = 0;
        if (!eglInitialize(FDisplay, &major, &minor)) {
            // Cleared so that Destroy returns at once and never touches a display that failed to
            // initialize.
            FDisplay = EGL_NO_DISPLAY;
            Fail("eglInitialize: " + EGLErrorName(eglGetError()));
        }
        FInitialized = true;
        // Without this the context request fails with EGL_BAD_MATCH: the default API is OpenGL ES.
        if (!eglBindAPI(EGL_OPENGL_API)) Fail("desktop OpenGL not offered: " + EGLErrorName(eglGetError()));
        if (!epoxy_has_egl_extension(FDisplay, "EGL_KHR_surfaceless_context"))
            Fail("EGL_KHR_surfaceless_context missing");

        // Colour bits are split evenly: the default 24 gives 8 per channel, and integer division
        // makes 16 give 5.
        const int channel = S.ColorBits / 3;
        const EGLint configAttribs[] = {
            EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE,   channel,
            EGL_GREEN_SIZE,   channel,         EGL_BLUE_SIZE,       channel,        EGL_ALPHA_SIZE, S.AlphaBits,
            EGL_DEPTH_SIZE,   S.DepthBits,     EGL_STENCIL_SIZE,    S.StencilBits,  EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        // Asks for one matching config; a zero count means none matched.
        if (!eglChooseConfig(FDisplay, configAttribs, &config, 1, &count) || count < 1) {
            // The config only describes a drawable we never make; configless contexts serve as well.
            if (!epoxy_has_egl_extension(FDisplay, "EGL_KHR_no_config_context"))
                Fail("no EGL config with the asked colour and depth sizes");
            config = EGL_NO_CONFIG_KHR;
        }

        const EGLint contextAttribs[] = {
            EGL_CONTEXT_MAJOR_VERSION,
            S.MajorVersion,
            EGL_CONTEXT_MINOR_VERSION,
            S.MinorVersion,
            EGL_CONTEXT_OPENGL_PROFILE_MASK,
            S.CompatibilityProfile ? EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT : EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
            EGL_NONE};
        // EGL_NO_CONTEXT as the share argument: this context shares objects with no other context.
        FContext = eglCreateContext(FDisplay, config, EGL_NO_CONTEXT, contextAttribs);
        if (FContext == EGL_NO_CONTEXT) Fail(DescribeRequest(S) + ": " + EGLErrorName(eglGetError()));
        // Made current at once, because the constructor's ReadDriverInfo queries GL right after
        // this.
        if (!eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, FContext))
            Fail("eglMakeCurrent: " + EGLErrorName(eglGetError()));
    }

    void Destroy() noexcept {
        // Calling it again does nothing more: each release resets its field, and without a display
        // it returns here.
        if (FDisplay == EGL_NO_DISPLAY) return;
        if (FContext != EGL_NO_CONTEXT) {
            if (eglGetCurrentContext() == FContext)
                eglMakeCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(FDisplay, FContext);
            FContext = EGL_NO_CONTEXT;
        }
        // Only one context exists per process, so terminating the display here cannot pull it from under another.
        if (FInitialized) eglTerminate(FDisplay);
        eglReleaseThread();
        FDisplay = EGL_NO_DISPLAY;
        FInitialized = false;
    }

    EGLDisplay FDisplay = EGL_NO_DISPLAY;
    EGLContext FContext = EGL_NO_CONTEXT;
    bool FInitialized = false;
};

}  // namespace

TGLSharedContext::TGLSharedContext(TGLContextBackend ABackend, const TGLContextSettings& ASettings)
    : FBackend(ABackend), FSettings(ASettings), FOwnerThread(std::this_thread::get_id()) {}

TGLSharedContext::~TGLSharedContext() = default;

TGLSharedContext* TGLSharedContext::Get() {
    return GSharedContext.get();
}

TGLSharedContext& TGLSharedContext::InitHeadless(const TGLContextSettings& ASettings) {
    if (GSharedContext) {
        // The defaulted == compares every field, DoubleBuffer included.
        if (GSharedContext->GetBackend() == TGLContextBackend::Headless && GSharedContext->GetSettings() == ASettings)
            return *GSharedContext;
        throw EGLContextError("A shared OpenGL context with other settings already exists");
    }
    // The context is fully built before Install checks the slot again.
    return Install(std::make_unique<TEGLSurfacelessContext>(ASettings));
}

void TGLSharedContext::RequireNoContext() {
    if (GSharedContext) throw EGLContextError("A shared OpenGL context already exists");
}

TGLSharedContext& TGLSharedContext::Install(std::unique_ptr<TGLSharedContext> AContext) {
    // When this throws, AContext is destroyed along with the parameter.
    RequireNoContext();
    GSharedContext = std::move(AContext);
    ForeignStateChanged();
    return *GSharedContext;
}

EGLContextError TGLSharedContext::CreationError(const std::string& AWhat) {
    return EGLContextError("Could not create the desired OpenGL rendering context! (" + AWhat + ")");
}

std::string TGLSharedContext::DescribeRequest(const TGLContextSettings& S) {
    return "OpenGL " + std::to_string(S.MajorVersion) + "." + std::to_string(S.MinorVersion) +
           (S.CompatibilityProfile ? " compatibility profile" : " core profile");
}

void TGLSharedContext::SetFreeHook(TFreeHook AHook) {
    GFreeHook = AHook;
}

void TGLSharedContext::Free() {
    // The hook runs only when a context exists, before reset destroys it; the generation goes up
    // even when nothing was installed.
    if (GSharedContext && GFreeHook) GFreeHook();
    GSharedContext.reset();
    ForeignStateChanged();
}

uint64_t TGLSharedContext::StateGeneration() {
    // Relaxed: callers compare only the value, and no other memory is ordered by it.
    return GStateGeneration.load(std::memory_order_relaxed);
}

void TGLSharedContext::ForeignStateChanged() {
    GStateGeneration.fetch_add(1, std::memory_order_relaxed);
}

void TGLSharedContext::MakeCurrent() {
    // Returns without a generation bump when the context is already current, so repeated calls
    // leave caches valid.
    if (DoIsCurrent()) return;
    DoMakeCurrent();
    ForeignStateChanged();
}

bool TGLSharedContext::IsCurrent() const {
    return DoIsCurrent();
}

bool TGLSharedContext::HasExtension(std::string_view AName) const {
    // The lambda compares as string_view, so the stored strings are searched with a string_view
    // key without copies; this depends on the sort in ReadDriverInfo.
    return std::binary_search(FExtensions.begin(), FExtensions.end(), AName,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

void TGLSharedContext::ReadDriverInfo() {
    // A null from glGetString becomes an empty string.
    auto str = [](GLenum AName) {
        const auto* s = reinterpret_cast<const char*>(glGetString(AName));
        return s ? std::string(s) : std::string();
    };
    FVendor = str(GL_VENDOR);
    FRenderer = str(GL_RENDERER);
    FVersion = str(GL_VERSION);
    glGetIntegerv(GL_MAJOR_VERSION, &FMajor);
    glGetIntegerv(GL_MINOR_VERSION, &FMinor);
    // Compares (major, minor) in order: if 4.3 is asked, a driver giving 4.5 passes (4 == 4, 5 >=
    // 3) and one giving 3.3 fails.
    const bool asked =
        FMajor > FSettings.MajorVersion || (FMajor == FSettings.MajorVersion && FMinor >= FSettings.MinorVersion);
    if (!asked) throw CreationError(DescribeRequest(FSettings) + ": the driver gave " + FVersion);
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    // Records the profile actually given, whatever was asked.
    FCompatibility = (mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;

    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    FExtensions.clear();
    // A negative count reserves nothing instead of turning into a huge size.
    FExtensions.reserve(static_cast<size_t>(std::max(count, 0)));
    for (GLint i = 0; i < count; ++i)
        if (const auto* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i))))
            FExtensions.emplace_back(e);
    // Sorted so HasExtension can use a binary search.
    std::sort(FExtensions.begin(), FExtensions.end());
}
