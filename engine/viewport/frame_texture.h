// The last frame as a GL texture, copied on the GPU, for a host canvas that draws textures: such a host shows the
// frame without a read-back to the CPU on every frame. Its rows are bottom-up, as the frame buffer holds them.
#pragma once

#include <cstdint>
#include <vector>

class TBitmap;
class TQuillonContext;

class TFrameTexture {
public:
    TFrameTexture() = default;
    TFrameTexture(const TFrameTexture&) = delete;
    TFrameTexture& operator=(const TFrameTexture&) = delete;
    ~TFrameTexture();

    // Copies the colour picture of AContext's frame buffer; false when it has none.
    bool CopyFrom(TQuillonContext& AContext);
    // The copy into ABitmap, top row first; false when the sizes differ.
    bool CopyToBitmap(TBitmap& ABitmap);

    uint32_t GetHandle() const { return FTexture; }
    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }

private:
    uint32_t FTexture = 0;
    int FWidth = 0;
    int FHeight = 0;
    std::vector<uint8_t> FRows;  // one read-back buffer, reused
};
