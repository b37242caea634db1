// Runs a form in a GLFW window: the window's OpenGL 4.3 compatibility context is the shared one, Dear ImGui draws
// through its GLFW and OpenGL 3 back ends, and posted work wakes the event wait.
#pragma once

#include <string>

#include "framework/platform/form_host.h"

struct GLFWwindow;

class TWindowHost : public TFormHost {
public:
    // A window of the form's client size with its caption as title, attached to the form.
    explicit TWindowHost(TForm& AForm, bool AVisible = true);
    // A window sized by hand; attach a form later. Useful when the form's engine objects need the GL context while
    // the form is built.
    TWindowHost(int AWidth, int AHeight, const std::string& ATitle, bool AVisible = true);
    ~TWindowHost() override;

    // Also takes the form's caption as the window title.
    void Attach(TForm& AForm) override;

    GLFWwindow* GetWindow() const { return FWindow; }
    const std::string& GetTitle() const { return FTitle; }
    void SetTitle(const std::string& ATitle);

    // Esc asks the form to close, as the window's close button does, unless a drop-down of the panel is open: the
    // window then stays open, and the drop-down closes with a click beside it (the panel takes no keyboard
    // navigation).
    bool GetCloseOnEscape() const { return FCloseOnEscape; }
    void SetCloseOnEscape(bool AValue) { FCloseOnEscape = AValue; }

    // Paints a frame and reads it from the back buffer before it is shown. Needs an attached form.
    void CaptureToBitmap(TBitmap& ABitmap) override;

protected:
    void WaitForEvents(double ATimeout) override;
    bool CloseRequested() const override { return FCloseRequested; }
    bool WantsFrame() const override { return FInputFrames > 0; }
    void BeginPlatformFrame() override;
    void BindTarget() override;
    void Present() override;

private:
    static TWindowHost* HostOf(GLFWwindow* AWindow);
    void InputSeen() { FInputFrames = 2; }
    void KeyPressed(int AKey);
    // GLFW pointer events into form coordinates and on to the form.
    TPointF PointerPoint(double AX, double AY) const;
    TShiftState PointerShift(int AMods) const;
    void PointerButtonChanged(int AButton, int AAction, int AMods);

    GLFWwindow* FWindow = nullptr;
    std::string FTitle;
    bool FImGuiPlatform = false;
    bool FCloseRequested = false;
    bool FCloseOnEscape = false;
    bool FEscapePressed = false;
    // Input needs this many more frames: one to react, one to show the settled state.
    int FInputFrames = 0;
    TPointF FPointer{0, 0};
    TShiftState FButtonsHeld = 0;
};
