// What the window host and the headless host share: the UI loop around one form, the ImGui canvas the form paints
// into, frame counting, the between-frames hook and reading the composed picture back.
//
// The loop: wait for window events or posted work (no longer than the next application timer allows), run the
// application's posted procedures and timers, and paint the form when it asks for it. All of it runs on the UI
// thread, where the shared GL context is current. A form's engine objects live on that context, so a form must be
// destroyed before the host that made the context.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/control.h"
#include "framework/platform/imgui_canvas.h"

class TBitmap;
class TForm;

class TFormHost {
public:
    virtual ~TFormHost();
    TFormHost(const TFormHost&) = delete;
    TFormHost& operator=(const TFormHost&) = delete;

    // The form takes the host's canvas and its client size becomes the host's size. A host serves one form at a time;
    // a form destroyed while attached is let go of by itself.
    virtual void Attach(TForm& AForm);
    void Detach();
    TForm* GetForm() const { return FForm; }

    TImGuiCanvas& GetCanvas() { return *FCanvas; }
    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }

    // One pass of the loop, waiting at most AMaxWait seconds. Returns whether a frame was painted.
    bool Step(double AMaxWait);
    // Runs until AFrames frames are painted or AMaxSeconds pass (or the loop must stop); returns the frames painted.
    int RunFrames(int AFrames, double AMaxSeconds = 30);
    // Runs for ASeconds; returns the frames painted.
    int RunFor(double ASeconds);
    // Runs until the form closes, the window is closed or the application terminates. Exceptions escaping a pass go
    // to the application's exception handler and the loop goes on.
    void Run();
    // The form is gone or closed, the application terminated, or the window system asked to close.
    bool ShouldStop() const;

    // Paints the form now: a new ImGui frame, the form's paint, the frame drawn into the host's target, shown.
    void PaintFrame();
    // Frames painted since creation.
    int GetFrameCount() const { return FFrameCount; }
    // Runs after each painted frame with that frame's number (1 for the first); the place for scripted changes.
    std::function<void(int AFrame)> OnFrame;

    // Pointer input in form coordinates, from the platform back end. What the widgets want (a press or wheel over a
    // widget or an open drop-down, moves while a widget is dragged) stays with them; the form's controls get the
    // rest, and a control holding the mouse capture gets its moves and releases whatever the widgets want.
    void PointerMove(TPointF APoint, TShiftState AShift);
    void PointerButton(TMouseButton AButton, bool APressed, TPointF APoint, TShiftState AShift);
    void PointerWheel(int AWheelDelta, TPointF APoint, TShiftState AShift);

    // The composed picture (form and panel) as top-down BGRA.
    virtual void CaptureToBitmap(TBitmap& ABitmap) = 0;
    // CaptureToBitmap written as PNG.
    void SaveFrame(const std::string& AFileName);

protected:
    TFormHost(int AWidth, int AHeight);

    // Makes the canvas; the shared GL context must be current. Subclasses call it once their context exists, and
    // DestroyCanvas before they let the context go.
    void CreateCanvas();
    void DestroyCanvas();
    void SetSize(int AWidth, int AHeight);

    // Blocks for window events or posted work, at most ATimeout seconds (0: only what is already there).
    virtual void WaitForEvents(double ATimeout) = 0;
    // The window system asked to close (the user closed the window).
    virtual bool CloseRequested() const { return false; }
    // Something other than the form wants a frame, such as user input that the widgets must see.
    virtual bool WantsFrame() const { return false; }
    // Fills ImGui's display size, time step and input for the coming frame.
    virtual void BeginPlatformFrame() = 0;
    // Binds the frame buffer the frame is drawn into (for drawing and for reading back).
    virtual void BindTarget() = 0;
    // Shows the drawn frame (a buffer swap in a window).
    virtual void Present() {}
    // Reads the bound target into ABitmap, rows turned top-down.
    void ReadTarget(TBitmap& ABitmap);

    // When set, PaintFrame reads its picture into this bitmap before presenting it.
    TBitmap* FCaptureTarget = nullptr;

private:
    class TFormLink;

    bool FormTakesPointer() const;

    std::unique_ptr<TImGuiCanvas> FCanvas;
    std::unique_ptr<TFormLink> FFormLink;
    TForm* FForm = nullptr;
    int FWidth = 0;
    int FHeight = 0;
    int FFrameCount = 0;
};
