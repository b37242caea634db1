// The client pixel-store state around texture uploads: saved on the client attribute stack, set for one upload's row
// layout, restored afterwards.
#include <epoxy/gl.h>

#include "engine/context/context_gles_linux.h"
#include "engine/context/context_gles_linux_state.h"
#include "engine/context/context_messages.h"

using linux_context::G;
using linux_context::GLInteger;

namespace {

std::string FormatPixelLayout(int AWidth, int ABytesPerPixel, int APitch) {
    return FormatMessage(context_messages::PixelLayout, AWidth, ABytesPerPixel, APitch);
}

}  // namespace

void TCustomContextLinux::PlatformSetPixelState(int AWidth, int, int ADepth, int ABytesPerPixel, int APitch) {
    if (!IsSharedContextAvailable()) return;
    int alignment = 1;
    int rowLength = 0;
    if (ADepth <= 0) {
        if (AWidth < 0 || ABytesPerPixel <= 0 || APitch < 0)
            TQuillonContext::RaiseContextError(
                nullptr, "Invalid pixel layout: " + FormatPixelLayout(AWidth, ABytesPerPixel, APitch));
        const int64_t row = static_cast<int64_t>(AWidth) * ABytesPerPixel;
        if (APitch != 0 && APitch != row) {
            if (APitch < row)
                TQuillonContext::RaiseContextError(
                    nullptr, "Row pitch shorter than a row: " + FormatPixelLayout(AWidth, ABytesPerPixel, APitch));
            if (APitch % ABytesPerPixel == 0) {
                // Whole pixels of padding: the row length says it. An alignment that divides the pixel size never
                // rounds such a row, whatever the component size.
                rowLength = APitch / ABytesPerPixel;
                for (int candidate : {8, 4, 2}) {
                    if (ABytesPerPixel % candidate == 0) {
                        alignment = candidate;
                        break;
                    }
                }
            } else {
                // Padding of less than a pixel can only be the row alignment.
                alignment = 0;
                for (int candidate : {2, 4, 8}) {
                    if ((row + candidate - 1) / candidate * candidate == APitch) {
                        alignment = candidate;
                        break;
                    }
                }
                if (alignment == 0)
                    TQuillonContext::RaiseContextError(
                        nullptr, "Row pitch not expressible: " + FormatPixelLayout(AWidth, ABytesPerPixel, APitch));
            }
        }
    }
    const int depth = GLInteger(GL_CLIENT_ATTRIB_STACK_DEPTH);
    if (G.Limits.MaxClientAttribStackDepth > 0 && depth >= G.Limits.MaxClientAttribStackDepth)
        TQuillonContext::RaiseContextError(nullptr,
                                           "Cannot save the pixel-store state: the client attribute stack "
                                           "is full");
    if (OpenGLContextPlatform().PlatformDirectStateAccess() == DSA_EXT) {
        glPushClientAttribDefaultEXT(GL_CLIENT_PIXEL_STORE_BIT);
    } else {
        // A plain push keeps the current values; those this upload does not set go back to their defaults.
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
        glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_IMAGES, 0);
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    }
    if (GLInteger(GL_CLIENT_ATTRIB_STACK_DEPTH) > depth) ++G.PixelStatePushes;
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
}

void TCustomContextLinux::PlatformUnsetPixelState() {
    if (G.PixelStatePushes <= 0 || !IsSharedContextAvailable()) return;
    glPopClientAttrib();
    --G.PixelStatePushes;
}
