/*
 * Drives the UI loop of one form. Step waits for events for no longer than the caller's limit and
 * the next timer, runs posted work, and paints when the form or the platform asks; RunFrames,
 * RunFor and Run repeat Step under different stop rules. PaintFrame wraps the form's paint in an
 * ImGui frame, renders it into the subclass's bound target, optionally reads it back, and presents
 * it. A TFormLink receives the form's free notification and clears FForm.
 */
#include "framework/platform/form_host.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/component.h"
#include "framework/form.h"
#include "framework/gl/gl_context.h"

// Hears of the form's destruction, so the host never reaches a form that is gone.
class TFormHost::TFormLink : public TComponent {
public:
    explicit TFormLink(TFormHost& AHost) : TComponent(nullptr), FHost(AHost) {}

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        // Only the removal of the attached form clears FForm; every other notification passes
        // through to the base class.
        if (AOperation == opRemove && AComponent == FHost.FForm) FHost.FForm = nullptr;
        TComponent::Notification(AComponent, AOperation);
    }

private:
    TFormHost& FHost;
};

TFormHost::TFormHost(int AWidth, int AHeight) : FFormLink(std::make_unique<TFormLink>(*this)) {
    SetSize(AWidth, AHeight);
}

TFormHost::~TFormHost() {
    Detach();
}

void TFormHost::SetSize(int AWidth, int AHeight) {
    if (AWidth < 1 || AHeight < 1 || AWidth > TBitmap::MaxSize || AHeight > TBitmap::MaxSize)
        throw EArgumentOutOfRangeException("Host size " + std::to_string(AWidth) + " x " + std::to_string(AHeight) +
                                           " is outside 1.." + std::to_string(TBitmap::MaxSize));
    FWidth = AWidth;
    FHeight = AHeight;
}

void TFormHost::CreateCanvas() {
    FCanvas = std::make_unique<TImGuiCanvas>();
}

void TFormHost::DestroyCanvas() {
    Detach();
    FCanvas.reset();
}

void TFormHost::Attach(TForm& AForm) {
    // Attaching the form that is already attached is a no-op, so its canvas, size and state are
    // not set again.
    if (FForm == &AForm) return;
    Detach();
    FForm = &AForm;
    FFormLink->FreeNotification(&AForm);
    AForm.SetCanvas(FCanvas.get());
    AForm.SetClientSize(static_cast<float>(FWidth), static_cast<float>(FHeight));
    AForm.ResetClosed();
    AForm.Invalidate();
}

void TFormHost::Detach() {
    if (!FForm) return;
    FFormLink->RemoveFreeNotification(FForm);
    // The canvas is taken back only if the form still uses this host's canvas; a canvas set
    // elsewhere is left as it is.
    if (FForm->GetFormCanvas() == FCanvas.get()) FForm->SetCanvas(nullptr);
    FForm = nullptr;
}

bool TFormHost::ShouldStop() const {
    return !FForm || FForm->IsClosed() || Application().Terminated() || CloseRequested();
}

bool TFormHost::Step(double AMaxWait) {
    TApplication& app = Application();
    // Example: AMaxWait 0.5 with a timer due in 0.1 waits 0.1. A pending repaint makes the wait 0,
    // so only events that are already there are handled.
    double wait = std::max(0.0, AMaxWait);
    if (const auto due = app.NextTimerDue()) wait = std::min(wait, *due);
    if ((FForm && FForm->NeedsRepaint()) || WantsFrame()) wait = 0;
    WaitForEvents(wait);
    app.ProcessMessages();
    // ProcessMessages may close or destroy the form, so it is checked again after the wait.
    if (!FForm || FForm->IsClosed()) return false;
    if (!FForm->NeedsRepaint() && !WantsFrame()) return false;
    PaintFrame();
    return true;
}

int TFormHost::RunFrames(int AFrames, double AMaxSeconds) {
    TApplication& app = Application();
    const double start = app.GetTick();
    int painted = 0;
    while (painted < AFrames && !ShouldStop()) {
        // Example: with AMaxSeconds 30 and 29.99 elapsed, Step may wait at most 0.01, so a pass
        // never waits past the deadline.
        const double remaining = AMaxSeconds - (app.GetTick() - start);
        if (remaining <= 0) break;
        if (Step(remaining)) ++painted;
    }
    return painted;
}

int TFormHost::RunFor(double ASeconds) {
    return RunFrames(std::numeric_limits<int>::max(), ASeconds);
}

void TFormHost::Run() {
    while (!ShouldStop()) {
        try {
            // The 0.5 s bound means ShouldStop is checked at least twice a second, even when no
            // events arrive.
            Step(0.5);
        } catch (...) {
            Application().HandleException(std::current_exception());
        }
    }
}

void TFormHost::PaintFrame() {
    if (!FForm || !FCanvas) return;
    // The context is made current before any ImGui or GL work, because the form's engine objects
    // live on it.
    if (TGLSharedContext* context = TGLSharedContext::Get()) context->MakeCurrent();
    FCanvas->MakeImGuiCurrent();
    BeginPlatformFrame();
    FCanvas->BeginFrame();
    const bool scene = FCanvas->BeginScene();
    // If PaintTo throws, the scene and the frame are closed before rethrowing, so the canvas is
    // not left mid-frame. The partial frame is neither rendered nor counted.
    try {
        if (scene) FForm->PaintTo(*FCanvas);
    } catch (...) {
        if (scene) FCanvas->EndScene();
        FCanvas->EndFrame();
        throw;
    }
    if (scene) FCanvas->EndScene();
    FCanvas->EndFrame();
    BindTarget();
    FCanvas->RenderDrawData(FWidth, FHeight);
    // The picture is read from the bound target before Present.
    if (FCaptureTarget) ReadTarget(*FCaptureTarget);
    Present();
    ++FFrameCount;
    FCanvas->ApplyEdits();
    // OnFrame runs after the count is raised, so the first painted frame reports 1.
    if (OnFrame) OnFrame(FFrameCount);
}

bool TFormHost::FormTakesPointer() const {
    // With no attached form, the form never takes the pointer. Otherwise it takes the pointer when
    // a control holds the capture, when there is no canvas, or when the widgets do not want the
    // mouse.
    return FForm && (FForm->GetCaptured() != nullptr || !FCanvas || !FCanvas->WidgetsWantMouse());
}

void TFormHost::PointerMove(TPointF APoint, TShiftState AShift) {
    if (!FormTakesPointer()) return;
    FForm->MouseMoveAt(AShift, APoint);
}

void TFormHost::PointerButton(TMouseButton AButton, bool APressed, TPointF APoint, TShiftState AShift) {
    if (!FormTakesPointer()) return;
    if (APressed)
        FForm->MouseDownAt(AButton, AShift, APoint);
    else
        FForm->MouseUpAt(AButton, AShift, APoint);
}

void TFormHost::PointerWheel(int AWheelDelta, TPointF APoint, TShiftState AShift) {
    if (!FormTakesPointer()) return;
    FForm->MouseWheelAt(AShift, AWheelDelta, APoint);
}

void TFormHost::SaveFrame(const std::string& AFileName) {
    TBitmap picture;
    CaptureToBitmap(picture);
    picture.SaveToFile(AFileName);
}

void TFormHost::ReadTarget(TBitmap& ABitmap) {
    ABitmap.SetSize(FWidth, FHeight);
    TBitmapData data;
    if (!ABitmap.Map(TMapAccess::Write, data)) throw EInvalidOperation("The capture bitmap cannot be written");
    // With no pack buffer bound, data.Data is treated as a client memory address rather than a
    // buffer offset.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The row length is given in pixels, taken from the bitmap's pitch, so padded rows land at
    // their pitch; it is reset to 0 afterwards for later reads.
    glPixelStorei(GL_PACK_ROW_LENGTH, data.Pitch / TBitmapData::BytesPerPixel);
    // BGRA bytes in memory are the little-endian ARGB word the bitmap stores.
    glReadPixels(0, 0, FWidth, FHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, data.Data);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // GL rows run bottom-up.
    const size_t rowBytes = static_cast<size_t>(FWidth) * TBitmapData::BytesPerPixel;
    // Rows are swapped in pairs from the outside in. For a height of 5, rows 0 and 4 swap, then 1
    // and 3, and row 2 stays in place.
    for (int top = 0, bottom = FHeight - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(data.GetScanline(top), data.GetScanline(top) + rowBytes, data.GetScanline(bottom));
    ABitmap.Unmap(data);
}
