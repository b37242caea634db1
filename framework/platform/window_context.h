// The shared GL context given by a GLFW window: the window host opens it, and the engine sees it only as the
// TGLSharedContext it installs.
#pragma once

#include <string>

#include "framework/gl/gl_context.h"

struct GLFWwindow;

class TGLWindowContext final : public TGLSharedContext {
public:
    // Opens a window whose own context becomes the shared one. The context owns the window; the window host borrows
    // it through GetWindow(). Fails when a context is already installed.
    static TGLWindowContext& Init(int AWidth, int AHeight, const std::string& ATitle,
                                  const TGLContextSettings& ASettings = {}, bool AVisible = true);

    // True when a window system is reachable: DISPLAY or WAYLAND_DISPLAY is set and GLFW initialises.
    static bool HasDisplay();

    ~TGLWindowContext() override;

    GLFWwindow* GetWindow() const { return FWindow; }

protected:
    void DoMakeCurrent() override;
    bool DoIsCurrent() const override;

private:
    TGLWindowContext(int AWidth, int AHeight, const std::string& ATitle, const TGLContextSettings& ASettings,
                     bool AVisible);
    void Destroy() noexcept;

    GLFWwindow* FWindow = nullptr;
};
