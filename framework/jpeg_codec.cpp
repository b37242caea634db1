/*
 * Checks, decodes and encodes JPEG data in memory through TurboJPEG, converting between compressed
 * bytes and TBitmap pixels in BGRA order. Each call creates its own library handle inside a
 * unique_ptr whose deleter destroys it, so every exit releases it, including a thrown
 * EInvalidImage. Decoding reads the header first and rejects bad sizes before allocating anything.
 * It then decodes into a temporary bitmap and copies into the caller's bitmap only on success.
 * Encoding always uses 4:4:4 subsampling with a clamped quality.
 */
#include "framework/jpeg_codec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <string>

#include "framework/bitmap.h"
#include "framework/exceptions.h"

namespace {

// Deleter for THandle. unique_ptr calls it only for a non-null handle, so a failed init never
// reaches tjDestroy.
struct THandleFree {
    void operator()(void* AHandle) const { tjDestroy(AHandle); }
};
using THandle = std::unique_ptr<void, THandleFree>;

// Builds the text for EInvalidImage from the library's last error for the handle. Callers pass
// nullptr when creating the handle itself failed.
std::string ErrorText(tjhandle AHandle) {
    return tjGetErrorStr2(AHandle);
}

}  // namespace

// Fewer than three bytes is never taken as JPEG, so the indexing below stays in range.
bool IsJpegData(std::span<const uint8_t> ABytes) {
    return ABytes.size() >= 3 && ABytes[0] == 0xFF && ABytes[1] == 0xD8 && ABytes[2] == 0xFF;
}

void DecodeJpeg(std::span<const uint8_t> ABytes, TBitmap& ABitmap) {
    if (!IsJpegData(ABytes)) throw EInvalidImage("Cannot decode JPEG image: not a JPEG image");
    // The library takes the size as unsigned long; anything near that is no image we decode.
    if (ABytes.size() > (size_t(1) << 31)) throw EInvalidImage("Cannot decode JPEG image: data too large");
    THandle handle(tjInitDecompress());
    if (!handle) throw EInvalidImage("Cannot decode JPEG image: " + ErrorText(nullptr));
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    // Only the header is read here, so the dimensions can be checked before the bitmap is
    // allocated.
    if (tjDecompressHeader3(handle.get(), ABytes.data(), static_cast<unsigned long>(ABytes.size()), &width, &height,
                            &subsampling, &colorspace) != 0)
        throw EInvalidImage("Cannot decode JPEG image: " + ErrorText(handle.get()));
    // The product is widened to int64_t, so a pair such as 50000 x 50000 (2.5e9 pixels) is
    // compared without overflowing int.
    if (width < 1 || height < 1 || width > TBitmap::MaxSize || height > TBitmap::MaxSize ||
        int64_t(width) * height > TBitmap::MaxDecodedPixels)
        throw EInvalidImage("Cannot decode JPEG image: size " + std::to_string(width) + " x " + std::to_string(height) +
                            " is out of range");

    TBitmap decoded(width, height);
    TBitmapData data;
    // data.Pitch is the row stride handed to the decoder, so rows with padding are filled
    // correctly.
    if (!decoded.Map(TMapAccess::Write, data)) throw EInvalidImage("Cannot decode JPEG image: no pixels");
    // Scan limits guard against progressive files built to take forever; a truncated file stops at its warning
    // instead of handing back grey rows.
    const int result = tjDecompress2(handle.get(), ABytes.data(), static_cast<unsigned long>(ABytes.size()), data.Data,
                                     width, data.Pitch, height, TJPF_BGRA, TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING);
    // Unmapped before the result is checked, so the mapping is released on the failure path as
    // well.
    decoded.Unmap(data);
    if (result != 0) throw EInvalidImage("Cannot decode JPEG image: " + ErrorText(handle.get()));
    // Only a complete decode reaches this line; on any throw ABitmap keeps its previous contents.
    ABitmap.CopyFromBitmap(decoded);
}

void EncodeJpeg(const TBitmap& ABitmap, std::vector<uint8_t>& ABytes, int AQuality) {
    if (ABitmap.IsEmpty()) throw EInvalidImage("Cannot encode an empty bitmap");
    THandle handle(tjInitCompress());
    if (!handle) throw EInvalidImage("Cannot encode JPEG image: " + ErrorText(nullptr));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The bitmap's pitch is passed so padded rows are read correctly. Quality is clamped, e.g. 0
    // becomes 1 and 150 becomes 100.
    const int result =
        tjCompress2(handle.get(), ABitmap.GetPixels().data(), ABitmap.GetWidth(), ABitmap.GetPitch(),
                    ABitmap.GetHeight(), TJPF_BGRA, &buffer, &size, TJSAMP_444, std::clamp(AQuality, 1, 100), 0);
    // The library allocates the output itself (buffer starts null, size zero). owned frees it with
    // tjFree on every path, including the throw below.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buffer, [](unsigned char* P) { tjFree(P); });
    if (result != 0) throw EInvalidImage("Cannot encode JPEG image: " + ErrorText(handle.get()));
    // Replaces whatever ABytes held with a copy of the compressed bytes; owned frees the library
    // buffer afterwards.
    ABytes.assign(buffer, buffer + size);
}
