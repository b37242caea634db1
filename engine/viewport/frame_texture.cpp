/*
 * Keeps a GL texture holding the latest frame. CopyFrom copies the context's frame buffer into it
 * on the GPU, allocating a new texture only when the size changes. CopyToBitmap reads it back into
 * a bitmap of the same size on demand, flipping the rows. CopyFrom must succeed first: until then
 * there is no texture and CopyToBitmap returns false.
 */
#include "engine/viewport/frame_texture.h"

#include <epoxy/gl.h>

#include <cstring>

#include "engine/context/context.h"
#include "engine/context/context_buffers.h"
#include "engine/context/context_gles_state.h"
#include "framework/bitmap.h"
#include "framework/gl/gl_context.h"

// Deletion needs a live shared context; without one the handle is left alone.
TFrameTexture::~TFrameTexture() {
    if (FTexture != 0 && TGLSharedContext::Get() != nullptr) UncachedDeleteTextures(1, &FTexture);
}

bool TFrameTexture::CopyFrom(TQuillonContext& AContext) {
    TFrameBufferObject* buffer = AContext.GetDefaultFrameBuf();
    if (buffer == nullptr) return false;
    const TSize size = buffer->GetSize();
    if (size.Width < 1 || size.Height < 1) return false;
    // Only the texture binding changes behind the engine's state record, which forgets just that.
    if (FTexture == 0 || FWidth != size.Width || FHeight != size.Height) {
        // glTexStorage2D makes the storage immutable, so a new size needs a new texture rather
        // than a re-specified one.
        if (FTexture != 0) UncachedDeleteTextures(1, &FTexture);
        glGenTextures(1, &FTexture);
        UncachedBindTexture(GL_TEXTURE_2D, FTexture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, size.Width, size.Height);
        // Drawn pixel for pixel, as the frame bitmap is.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        FWidth = size.Width;
        FHeight = size.Height;
    }
    // The frame buffer is bound so that glCopyTexSubImage2D reads from it.
    buffer->Bind(&AContext);
    UncachedBindTexture(GL_TEXTURE_2D, FTexture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, FWidth, FHeight);
    UncachedBindTexture(GL_TEXTURE_2D, 0);
    buffer->Unbind(&AContext);
    return true;
}

bool TFrameTexture::CopyToBitmap(TBitmap& ABitmap) {
    if (FTexture == 0 || ABitmap.GetWidth() != FWidth || ABitmap.GetHeight() != FHeight) return false;
    // Four bytes per pixel: a 640-wide frame gives 2560-byte rows, always a multiple of 4, so pack
    // alignment 4 with row length 0 yields tightly packed rows matching rowSize.
    const size_t rowSize = static_cast<size_t>(FWidth) * 4;
    FRows.resize(rowSize * static_cast<size_t>(FHeight));
    UncachedBindTexture(GL_TEXTURE_2D, FTexture);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);  // a bound pack buffer would take the pointer for an offset
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, FRows.data());
    UncachedBindTexture(GL_TEXTURE_2D, 0);
    TBitmapData data;
    if (!ABitmap.Map(TMapAccess::Write, data)) return false;
    // The texture's first row is the picture's bottom row.
    auto* destination = static_cast<uint8_t*>(data.Data);
    for (int y = 0; y < FHeight; ++y)
        std::memcpy(destination + static_cast<size_t>(FHeight - y - 1) * static_cast<size_t>(data.Pitch),
                    FRows.data() + static_cast<size_t>(y) * rowSize, rowSize);
    ABitmap.Unmap(data);
    return true;
}
