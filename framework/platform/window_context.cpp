/*
 * Creates the shared GL context as a GLFW window whose context is requested from the given
 * settings, and tells whether a display is available. Init first checks that no context exists,
 * then hands ownership of the new context to Install and returns a reference to it. The
 * constructor checks the size, sets GLFW hints from the settings, creates the window and makes its
 * context current before reading the driver information. A failure after the window exists
 * destroys the window before the exception leaves. Destroy does nothing once the window is gone.
 */
#include "framework/platform/window_context.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <memory>

namespace {

// glfwGetError also clears the error it reports. The description is preferred, and the bare code
// is used only when there is none.
std::string GLFWLastError() {
    const char* description = nullptr;
    int code = glfwGetError(&description);
    if (code == GLFW_NO_ERROR) return "no GLFW error reported";
    return description ? std::string(description) : "GLFW error " + std::to_string(code);
}

}  // namespace

TGLWindowContext& TGLWindowContext::Init(int AWidth, int AHeight, const std::string& ATitle,
                                         const TGLContextSettings& ASettings, bool AVisible) {
    RequireNoContext();
    std::unique_ptr<TGLWindowContext> context(new TGLWindowContext(AWidth, AHeight, ATitle, ASettings, AVisible));
    // The reference is taken before the pointer is moved into Install, which leaves context empty.
    TGLWindowContext& installed = *context;
    Install(std::move(context));
    return installed;
}

bool TGLWindowContext::HasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An empty DISPLAY or WAYLAND_DISPLAY counts as unset. GLFW is initialised to confirm the
    // display only when one of them names it.
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
    // GLFW stays initialised afterwards; a second glfwInit is free.
    return glfwInit() == GLFW_TRUE;
}

// GLFW picks the pixel format and creates the versioned context with the window.
TGLWindowContext::TGLWindowContext(int AWidth, int AHeight, const std::string& ATitle, const TGLContextSettings& S,
                                   bool AVisible)
    : TGLSharedContext(TGLContextBackend::Window, S) {
    if (AWidth < 1 || AHeight < 1)
        throw EGLContextError("Could not create the window: size " + std::to_string(AWidth) + " x " +
                              std::to_string(AHeight) + " is not positive");
    if (!glfwInit()) throw EGLContextError("Could not create the window: " + GLFWLastError());
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, S.MajorVersion);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, S.MinorVersion);
    // Profiles exist from 3.2 on; GLFW refuses a profile hint below that.
    const bool profiled = S.MajorVersion > 3 || (S.MajorVersion == 3 && S.MinorVersion >= 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, !profiled                ? GLFW_OPENGL_ANY_PROFILE
                                        : S.CompatibilityProfile ? GLFW_OPENGL_COMPAT_PROFILE
                                                                 : GLFW_OPENGL_CORE_PROFILE);
    // ColorBits is split evenly over red, green and blue and rounded down, so 24 gives 8 each and
    // 16 gives 5.
    const int channel = S.ColorBits / 3;
    glfwWindowHint(GLFW_RED_BITS, channel);
    glfwWindowHint(GLFW_GREEN_BITS, channel);
    glfwWindowHint(GLFW_BLUE_BITS, channel);
    glfwWindowHint(GLFW_ALPHA_BITS, S.AlphaBits);
    glfwWindowHint(GLFW_DEPTH_BITS, S.DepthBits);
    glfwWindowHint(GLFW_STENCIL_BITS, S.StencilBits);
    glfwWindowHint(GLFW_DOUBLEBUFFER, S.DoubleBuffer ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, AVisible ? GLFW_TRUE : GLFW_FALSE);
    // The form has a fixed client size; a resizable frame would show undrawn borders.
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    FWindow = glfwCreateWindow(AWidth, AHeight, ATitle.c_str(), nullptr, nullptr);
    if (!FWindow) throw CreationError(DescribeRequest(S) + ": " + GLFWLastError());
    // The window exists from here on. A constructor that throws runs no destructor, so a failure
    // here must destroy the window itself.
    try {
        glfwMakeContextCurrent(FWindow);
        ReadDriverInfo();
    } catch (...) {
        Destroy();
        throw;
    }
}

TGLWindowContext::~TGLWindowContext() {
    Destroy();
}

void TGLWindowContext::DoMakeCurrent() {
    glfwMakeContextCurrent(FWindow);
}

bool TGLWindowContext::DoIsCurrent() const {
    return FWindow && glfwGetCurrentContext() == FWindow;
}

void TGLWindowContext::Destroy() noexcept {
    if (!FWindow) return;
    // The context is released from this thread first when it is current, so no current context
    // refers to a destroyed window.
    if (glfwGetCurrentContext() == FWindow) glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(FWindow);
    FWindow = nullptr;
}
