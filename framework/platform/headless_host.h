// Runs a form without a window: the shared context is a headless EGL one, frames are drawn into an offscreen frame
// buffer of the form's client size, and the picture can be read back or written as PNG.
#pragma once

#include <cstdint>

#include "framework/platform/form_host.h"
#include "framework/types.h"

class THeadlessHost : public TFormHost {
public:
    // Sized to the form's client area (rounded to whole pixels) and attached to it.
    explicit THeadlessHost(TForm& AForm);
    // Sized by hand; attach a form later. Useful when the form's engine objects need the GL context while the form
    // is built.
    THeadlessHost(int AWidth, int AHeight);
    ~THeadlessHost() override;

    // The offscreen target: an RGBA8 colour texture and a 16-bit depth buffer.
    uint32_t GetFramebuffer() const { return FFramebuffer; }
    uint32_t GetColorTexture() const { return FColorTexture; }

    // Reads the last painted frame; paints one first when none was painted yet.
    void CaptureToBitmap(TBitmap& ABitmap) override;

    // A stand-in pointer for the widgets: position in form coordinates and the left button. It stays until changed.
    void SetMouse(TPointF APosition, bool ALeftDown);
    void ClearMouse();

protected:
    void WaitForEvents(double ATimeout) override;
    bool WantsFrame() const override { return FInputChanged; }
    void BeginPlatformFrame() override;
    void BindTarget() override;
    // Hands the frame to the driver as a buffer swap would; without it the driver keeps deferring the drawing and
    // the next read-back pays for every frame since the last one.
    void Present() override;

private:
    void CreateTarget();
    void DestroyTarget();

    bool FOwnsContext = false;
    uint32_t FFramebuffer = 0;
    uint32_t FColorTexture = 0;
    uint32_t FDepthBuffer = 0;
    double FLastFrameTime = -1;
    bool FMouseInside = false;
    TPointF FMouse{0, 0};
    bool FMouseDown = false;
    bool FInputChanged = false;
};
