/*
 * Runs a form inside a GLFW window and turns the window system's events into form input. The
 * constructor opens the shared context with its window, installs static callbacks that find the
 * host through the window's user pointer, and connects Dear ImGui's GLFW back end; the destructor
 * undoes these in reverse order. Every input callback calls InputSeen, which makes WantsFrame true
 * for the next two frames. WaitForEvents pumps events and turns Esc or the close button into a
 * close request that the form may refuse. BindTarget and Present draw into the window's back
 * buffer and swap it.
 */
#include "framework/platform/window_host.h"

#include <epoxy/gl.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <backends/imgui_impl_glfw.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/form.h"
#include "framework/platform/window_context.h"

namespace {

// NaN and negative sizes give 0; anything above TBitmap::MaxSize becomes MaxSize + 1, so an
// oversized form stays above the limit instead of being cut down to it (1e9 gives MaxSize + 1,
// 99.6 gives 100).
int PixelSize(float AValue) {
    if (!std::isfinite(AValue) || AValue < 0) return 0;
    return static_cast<int>(std::lround(std::min(AValue, static_cast<float>(TBitmap::MaxSize) + 1)));
}

// The form's mouse handlers run inside the window system's callbacks, which an exception must not cross.
template <typename F>
void Guarded(F&& AWork) {
    try {
        AWork();
    } catch (...) {
        Application().HandleException(std::current_exception());
    }
}

}  // namespace

// Delegates so the window and context exist before the form is attached.
TWindowHost::TWindowHost(TForm& AForm, bool AVisible)
    : TWindowHost(PixelSize(AForm.GetClientWidth()), PixelSize(AForm.GetClientHeight()), AForm.GetCaption(), AVisible) {
    Attach(AForm);
}

TWindowHost::TWindowHost(int AWidth, int AHeight, const std::string& ATitle, bool AVisible)
    : TFormHost(AWidth, AHeight), FTitle(ATitle) {
    // Init throws when a context is already installed, so at most one window host holds the shared
    // context at a time; the window belongs to the context, and FWindow only borrows it.
    FWindow = TGLWindowContext::Init(AWidth, AHeight, ATitle, {}, AVisible).GetWindow();
    // On any failure below, the catch undoes the finished steps in reverse order and rethrows.
    try {
        // The viewport paces its own frames; a swap must not wait for the display.
        glfwSwapInterval(0);
        // The user pointer must be set before any callback can fire, because every static callback
        // below reaches the host only through HostOf.
        glfwSetWindowUserPointer(FWindow, this);
        // Installed before ImGui's back end, which calls them after its own handling.
        glfwSetCursorPosCallback(FWindow, [](GLFWwindow* w, double x, double y) {
            TWindowHost* host = HostOf(w);
            host->InputSeen();
            // The position is kept because button and scroll events carry none; they reuse the
            // last cursor position.
            host->FPointer = host->PointerPoint(x, y);
            Guarded([&] { host->PointerMove(host->FPointer, host->PointerShift(-1)); });
        });
        glfwSetMouseButtonCallback(FWindow, [](GLFWwindow* w, int button, int action, int mods) {
            HostOf(w)->InputSeen();
            Guarded([&] { HostOf(w)->PointerButtonChanged(button, action, mods); });
        });
        glfwSetScrollCallback(FWindow, [](GLFWwindow* w, double, double y) {
            TWindowHost* host = HostOf(w);
            host->InputSeen();
            // One notch is 120, the common wheel unit.
            const int delta = static_cast<int>(std::lround(std::clamp(y, -1000.0, 1000.0) * 120));
            if (delta != 0) Guarded([&] { host->PointerWheel(delta, host->FPointer, host->PointerShift(-1)); });
        });
        glfwSetKeyCallback(FWindow, [](GLFWwindow* w, int key, int, int action, int) {
            HostOf(w)->InputSeen();
            // Only presses are passed on, so a held Esc that repeats or is released does nothing
            // more.
            if (action == GLFW_PRESS) HostOf(w)->KeyPressed(key);
        });
        // Text, enter, focus and refresh events carry nothing the form uses, but each still asks
        // for fresh frames.
        glfwSetCharCallback(FWindow, [](GLFWwindow* w, unsigned) { HostOf(w)->InputSeen(); });
        glfwSetCursorEnterCallback(FWindow, [](GLFWwindow* w, int) { HostOf(w)->InputSeen(); });
        glfwSetWindowFocusCallback(FWindow, [](GLFWwindow* w, int) { HostOf(w)->InputSeen(); });
        glfwSetWindowRefreshCallback(FWindow, [](GLFWwindow* w) { HostOf(w)->InputSeen(); });
        // The canvas is created while the new context is current, and its ImGui context is made
        // current before the back end binds to it.
        CreateCanvas();
        GetCanvas().MakeImGuiCurrent();
        if (!ImGui_ImplGlfw_InitForOpenGL(FWindow, true))
            throw EGLContextError("Could not connect the user interface to the window");
        // Set only after a successful init, so the cleanup paths shut the back end down only if it
        // was started.
        FImGuiPlatform = true;
        // Posting an empty event ends a pending glfwWaitEventsTimeout, so work posted from another
        // thread is seen at once.
        Application().SetWakeUpHandler([] { glfwPostEmptyEvent(); });
    } catch (...) {
        // Free releases the context and with it the window, so it comes last, after everything
        // that still uses them.
        if (FImGuiPlatform) ImGui_ImplGlfw_Shutdown();
        FImGuiPlatform = false;
        DestroyCanvas();
        TGLSharedContext::Free();
        throw;
    }
}

TWindowHost::~TWindowHost() {
    // Waits for a wake-up in flight, so none reaches a window that is gone.
    Application().SetWakeUpHandler(nullptr);
    // Makes the shared context current before the form is detached and the canvas destroyed, so
    // that teardown runs with the context current.
    if (TGLSharedContext* context = TGLSharedContext::Get()) context->MakeCurrent();
    Detach();
    if (FImGuiPlatform) {
        GetCanvas().MakeImGuiCurrent();
        ImGui_ImplGlfw_Shutdown();
    }
    DestroyCanvas();
    // The ImGui back end is already shut down here, so it no longer holds the window when the
    // context frees it.
    TGLSharedContext::Free();
}

TWindowHost* TWindowHost::HostOf(GLFWwindow* AWindow) {
    return static_cast<TWindowHost*>(glfwGetWindowUserPointer(AWindow));
}

void TWindowHost::Attach(TForm& AForm) {
    TFormHost::Attach(AForm);
    SetTitle(AForm.GetCaption());
}

void TWindowHost::SetTitle(const std::string& ATitle) {
    if (ATitle == FTitle) return;
    FTitle = ATitle;
    glfwSetWindowTitle(FWindow, FTitle.c_str());
}

// The target is cleared on both the normal and the throwing path, so no later frame writes into a
// bitmap that may be gone.
void TWindowHost::CaptureToBitmap(TBitmap& ABitmap) {
    if (!GetForm()) throw EInvalidOperation("The window has no form to capture");
    FCaptureTarget = &ABitmap;
    try {
        PaintFrame();
    } catch (...) {
        FCaptureTarget = nullptr;
        throw;
    }
    FCaptureTarget = nullptr;
}

// Esc only sets a flag here; WaitForEvents turns it into a close request after the event pump
// returns.
void TWindowHost::KeyPressed(int AKey) {
    if (AKey != GLFW_KEY_ESCAPE || !FCloseOnEscape) return;
    // The key callback runs before the user interface has seen the key, so a drop-down open now is still open.
    GetCanvas().MakeImGuiCurrent();
    // The empty id with ImGuiPopupFlags_AnyPopupId matches any open popup.
    if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) FEscapePressed = true;
}

// A window of 800 by 600 units whose host is 1600 by 1200 pixels gives sx = sy = 2, so the cursor
// at (100, 50) becomes (200, 100). A zero window size, such as a minimised window, keeps the scale
// at 1.
TPointF TWindowHost::PointerPoint(double AX, double AY) const {
    // The form is sized in frame-buffer pixels, the cursor in window units.
    int windowWidth = 0, windowHeight = 0;
    glfwGetWindowSize(FWindow, &windowWidth, &windowHeight);
    const double sx = windowWidth > 0 ? double(GetWidth()) / windowWidth : 1;
    const double sy = windowHeight > 0 ? double(GetHeight()) / windowHeight : 1;
    return TPointF{static_cast<float>(AX * sx), static_cast<float>(AY * sy)};
}

TShiftState TWindowHost::PointerShift(int AMods) const {
    // Cursor and scroll events carry no modifiers: the keys are asked for then (AMods < 0).
    const auto down = [this](int AKey) { return glfwGetKey(FWindow, AKey) == GLFW_PRESS; };
    const bool shift =
        AMods >= 0 ? (AMods & GLFW_MOD_SHIFT) != 0 : down(GLFW_KEY_LEFT_SHIFT) || down(GLFW_KEY_RIGHT_SHIFT);
    const bool ctrl =
        AMods >= 0 ? (AMods & GLFW_MOD_CONTROL) != 0 : down(GLFW_KEY_LEFT_CONTROL) || down(GLFW_KEY_RIGHT_CONTROL);
    const bool alt = AMods >= 0 ? (AMods & GLFW_MOD_ALT) != 0 : down(GLFW_KEY_LEFT_ALT) || down(GLFW_KEY_RIGHT_ALT);
    // Held mouse buttons are part of the state as well, so a drag reports its button along with
    // the keys.
    TShiftState state = FButtonsHeld;
    if (shift) state |= ssShift;
    if (ctrl) state |= ssCtrl;
    if (alt) state |= ssAlt;
    return state;
}

// Buttons other than left, right and middle return before FButtonsHeld changes, so they neither
// show up in the shift state nor reach the form.
void TWindowHost::PointerButtonChanged(int AButton, int AAction, int AMods) {
    TMouseButton button;
    switch (AButton) {
        case GLFW_MOUSE_BUTTON_LEFT:
            button = TMouseButton::mbLeft;
            break;
        case GLFW_MOUSE_BUTTON_RIGHT:
            button = TMouseButton::mbRight;
            break;
        case GLFW_MOUSE_BUTTON_MIDDLE:
            button = TMouseButton::mbMiddle;
            break;
        default:
            return;
    }
    const bool pressed = AAction == GLFW_PRESS;
    // The held set is updated before the form is told, so a press already includes its button in
    // the shift state and a release already leaves it out.
    if (pressed)
        FButtonsHeld |= ButtonShiftState(button);
    else
        FButtonsHeld &= ~ButtonShiftState(button);
    PointerButton(button, pressed, FPointer, PointerShift(AMods));
}

// A timeout of zero or less polls without blocking.
void TWindowHost::WaitForEvents(double ATimeout) {
    if (ATimeout > 0)
        glfwWaitEventsTimeout(ATimeout);
    else
        glfwPollEvents();
    if (FEscapePressed) {
        FEscapePressed = false;
        glfwSetWindowShouldClose(FWindow, GLFW_TRUE);
    }
    // The window's close flag is cleared again, so a refused close does not fire on every later
    // pump; without a form, CloseRequested reports it to the caller.
    if (!glfwWindowShouldClose(FWindow)) return;
    // The form decides: its OnClose may refuse.
    glfwSetWindowShouldClose(FWindow, GLFW_FALSE);
    if (TForm* form = GetForm())
        form->Close();
    else
        FCloseRequested = true;
}

void TWindowHost::BeginPlatformFrame() {
    ImGui_ImplGlfw_NewFrame();
    // InputSeen sets 2; this frame brings it to 1 and the next to 0, and then WantsFrame is false
    // until new input arrives.
    if (FInputFrames > 0) --FInputFrames;
}

// Framebuffer 0 is the window itself; reading from the back buffer lets a capture read the frame
// before Present swaps it.
void TWindowHost::BindTarget() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glReadBuffer(GL_BACK);
}

void TWindowHost::Present() {
    glfwSwapBuffers(FWindow);
}
