/*
 * Runs a form without a window, rendering into an offscreen frame buffer (an RGBA8 texture and a
 * 16-bit depth buffer) on the shared GL context. The host creates a headless context when none
 * exists and frees only a context it created. Mouse state comes from SetMouse and ClearMouse
 * instead of a window and is handed to ImGui at the start of each frame. Waiting means waiting for
 * application work, and presenting only flushes.
 */
#include "framework/platform/headless_host.h"

#include <epoxy/gl.h>

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/form.h"
#include "framework/gl/gl_context.h"

namespace {

// Whole pixels for a form size; what is not a usable size becomes 0 and is refused by the host.
int PixelSize(float AValue) {
    // NaN, infinities and negatives become 0. Larger values are clamped to MaxSize + 1 so lround
    // stays within int, and SetSize then refuses them. Example: 0.4 gives 0 (refused), while 0.5
    // rounds to 1.
    if (!std::isfinite(AValue) || AValue < 0) return 0;
    return static_cast<int>(std::lround(std::min(AValue, static_cast<float>(TBitmap::MaxSize) + 1)));
}

}  // namespace

// Delegating first sets the size and creates the context, target and canvas before the form is
// attached.
THeadlessHost::THeadlessHost(TForm& AForm)
    : THeadlessHost(PixelSize(AForm.GetClientWidth()), PixelSize(AForm.GetClientHeight())) {
    Attach(AForm);
}

THeadlessHost::THeadlessHost(int AWidth, int AHeight) : TFormHost(AWidth, AHeight) {
    if (!TGLSharedContext::Get()) {
        TGLSharedContext::InitHeadless();
        FOwnsContext = true;
    }
    TGLSharedContext::Get()->MakeCurrent();
    // On failure, the partial target and any context this host created are released; DestroyTarget
    // skips names that are still zero.
    try {
        CreateTarget();
        CreateCanvas();
    } catch (...) {
        DestroyTarget();
        if (FOwnsContext) TGLSharedContext::Free();
        throw;
    }
}

THeadlessHost::~THeadlessHost() {
    // GL deletions act on the current context, so the shared context is made current before the
    // canvas and the target go.
    if (TGLSharedContext* context = TGLSharedContext::Get()) context->MakeCurrent();
    DestroyCanvas();
    DestroyTarget();
    if (FOwnsContext) TGLSharedContext::Free();
}

void THeadlessHost::CreateTarget() {
    glGenTextures(1, &FColorTexture);
    glBindTexture(GL_TEXTURE_2D, FColorTexture);
    TGLSharedContext::ForeignStateChanged();  // the texture and frame buffer bindings are no longer the engine's
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, GetWidth(), GetHeight());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glGenRenderbuffers(1, &FDepthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, GetWidth(), GetHeight());
    glGenFramebuffers(1, &FFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FColorTexture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepthBuffer);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        char text[96];
        std::snprintf(text, sizeof text, "The offscreen frame buffer is incomplete (status 0x%04X)", status);
        throw EGLContextError(text);
    }
    // A capture before the first frame shows transparent black, not leftover memory.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void THeadlessHost::DestroyTarget() {
    if (FFramebuffer) glDeleteFramebuffers(1, &FFramebuffer);
    if (FDepthBuffer) glDeleteRenderbuffers(1, &FDepthBuffer);
    if (FColorTexture) glDeleteTextures(1, &FColorTexture);
    // The names are zeroed, so a second call deletes nothing.
    FFramebuffer = FDepthBuffer = FColorTexture = 0;
}

void THeadlessHost::Present() { glFlush(); }

void THeadlessHost::CaptureToBitmap(TBitmap& ABitmap) {
    // A capture made before any frame paints one first, so the picture shows the form.
    if (GetFrameCount() == 0) PaintFrame();
    TGLSharedContext::Get()->MakeCurrent();
    BindTarget();
    ReadTarget(ABitmap);
}

void THeadlessHost::SetMouse(TPointF APosition, bool ALeftDown) {
    FMouseInside = true;
    FMouse = APosition;
    FMouseDown = ALeftDown;
    FInputChanged = true;
}

void THeadlessHost::ClearMouse() {
    FMouseInside = false;
    FMouseDown = false;
    FInputChanged = true;
}

void THeadlessHost::WaitForEvents(double ATimeout) {
    // A zero timeout returns at once; only work that is already queued is then run by
    // ProcessMessages.
    if (ATimeout > 0) Application().WaitForWork(ATimeout);
}

void THeadlessHost::BeginPlatformFrame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(GetWidth()), static_cast<float>(GetHeight()));
    io.DisplayFramebufferScale = ImVec2(1, 1);
    const double now = Application().GetTick();
    // The first frame uses 1/60 s; later frames use the time since the last one, at least 1e-4 s,
    // so two frames within the same tick still give ImGui a positive step.
    io.DeltaTime = FLastFrameTime < 0 ? 1.0f / 60 : std::max(static_cast<float>(now - FLastFrameTime), 1e-4f);
    FLastFrameTime = now;
    // A position of -FLT_MAX tells ImGui that no mouse is present.
    io.MousePos = FMouseInside ? ImVec2(FMouse.X, FMouse.Y) : ImVec2(-FLT_MAX, -FLT_MAX);
    io.MouseDown[0] = FMouseDown;
    FInputChanged = false;
}

void THeadlessHost::BindTarget() {
    glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
}
