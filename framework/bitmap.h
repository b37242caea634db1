// CPU bitmaps: 8-bit BGRA pixels with straight (not premultiplied) alpha, rows top-down without padding.
// A pixel read as a little-endian 32-bit word is its TAlphaColor (0xAARRGGBB).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "framework/component.h"
#include "framework/types.h"

enum class TMapAccess { Read, Write, ReadWrite };

// A mapped view of a bitmap's pixels, valid until Unmap.
struct TBitmapData {
    static constexpr int BytesPerPixel = 4;

    uint8_t* Data = nullptr;
    int Pitch = 0;  // bytes from one row to the next
    int Width = 0;
    int Height = 0;
    TMapAccess Access = TMapAccess::Read;

    uint8_t* GetScanline(int ARow) const;
    // Raise EArgumentOutOfRangeException outside the bitmap.
    TAlphaColor GetPixel(int X, int Y) const;
    void SetPixel(int X, int Y, TAlphaColor AColor);
};

class TBitmap;

// Loaders of file types the framework does not decode itself, chosen by the file name's extension.
using TBitmapFileLoader = std::function<void(const std::string& AFileName, TBitmap& ABitmap)>;
// Decoders of image bytes in memory and encoders to bytes, chosen by a format (an extension).
using TBitmapStreamLoader = std::function<void(std::span<const uint8_t> ABytes, TBitmap& ABitmap)>;
using TBitmapStreamSaver = std::function<void(const TBitmap& ABitmap, std::vector<uint8_t>& ABytes)>;

// PNG and JPEG are built in; other file types come from registered codecs.
class TBitmapCodecManager {
public:
    // AExtension with its dot, in any case (".dds"). A later registration replaces an earlier one.
    static void RegisterBitmapCodec(const std::string& AExtension, TBitmapFileLoader ALoader);
    static void UnregisterBitmapCodec(const std::string& AExtension);
    // The loader for AFileName's extension; nullptr when none is registered.
    static const TBitmapFileLoader* FindLoader(const std::string& AFileName);

    // From-memory codecs under an extension; either function may be empty. A later registration replaces an
    // earlier one.
    static void RegisterBitmapStreamCodec(const std::string& AExtension, TBitmapStreamLoader ALoader,
                                          TBitmapStreamSaver ASaver = {});
    static void UnregisterBitmapStreamCodec(const std::string& AExtension);
    // By a format: an extension with or without its dot ("tga", ".TGA") or a file name ("a.tga"); nullptr when
    // none is registered.
    static const TBitmapStreamLoader* FindStreamLoader(const std::string& AFormat);
    static const TBitmapStreamSaver* FindStreamSaver(const std::string& AFormat);
    // The format as a lower-case extension with its dot; "" for none.
    static std::string NormalizeFormat(const std::string& AFormat);
};

class TBitmap : public TObject {
public:
    // Largest width or height of any bitmap.
    static constexpr int MaxSize = 16384;
    // Largest pixel count a decoded image may have (256 MiB of pixels), so a small file cannot claim a huge image.
    static constexpr int64_t MaxDecodedPixels = int64_t(1) << 26;

    TBitmap() = default;
    TBitmap(int AWidth, int AHeight);
    ~TBitmap() override;

    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }
    int GetPitch() const { return FWidth * TBitmapData::BytesPerPixel; }
    bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }
    // The pixels, read-only, for uploads; empty for an empty bitmap.
    std::span<const uint8_t> GetPixels() const { return FPixels; }

    // New pixels are transparent black. A zero width or height gives an empty bitmap. Raises
    // EArgumentOutOfRangeException for negative sizes or sizes above MaxSize, EInvalidOperation while mapped.
    void SetSize(int AWidth, int AHeight);
    void Clear(TAlphaColor AColor);

    // Display pixels per logical pixel; must be finite and above 0.
    float GetBitmapScale() const { return FBitmapScale; }
    void SetBitmapScale(float AValue);

    // One map at a time: false for an empty bitmap or one already mapped. Unmap after a Write or ReadWrite map counts
    // as a change.
    bool Map(TMapAccess AAccess, TBitmapData& AData);
    void Unmap(TBitmapData& AData);
    bool IsMapped() const { return FMapped; }

    // PNG, JPEG, and the file types of registered codecs. A failed load raises EStreamError (file) or
    // EInvalidImage (data) and leaves the bitmap unchanged.
    void LoadFromFile(const std::string& AFileName);
    // PNG or JPEG by their signature.
    void LoadFromStream(std::span<const uint8_t> ABytes);
    // PNG or JPEG by their signature, else the registered stream loader of the format hint (an extension such as
    // "tga" or ".dds", or a file name).
    void LoadFromStream(std::span<const uint8_t> ABytes, const std::string& AFormatHint);
    // By the file's extension: ".jpg" and ".jpeg" JPEG, a registered stream saver's extension that saver, else PNG.
    void SaveToFile(const std::string& AFileName) const;
    // PNG.
    void SaveToStream(std::vector<uint8_t>& ABytes) const;
    // As SaveToFile chooses by AFormat (an extension with or without its dot, or a file name).
    void SaveToStream(std::vector<uint8_t>& ABytes, const std::string& AFormat) const;

    // Takes the size, scale and pixels of ASource.
    void CopyFromBitmap(const TBitmap& ASource);
    // Copies the source rectangle (ASrcX, ASrcY, AWidth x AHeight) to (ADestX, ADestY), clipped to both bitmaps.
    void CopyFromBitmap(const TBitmap& ASource, int ASrcX, int ASrcY, int AWidth, int AHeight, int ADestX, int ADestY);

    // Grows by one with every change of size or pixels; lets a texture cache know when to upload again.
    uint64_t GetChangeCount() const { return FChangeCount; }
    const TNotifyEvent& GetOnChange() const { return FOnChange; }
    void SetOnChange(TNotifyEvent AValue) { FOnChange = std::move(AValue); }

private:
    void RequireUnmapped(const char* AOperation) const;
    void Changed();
    void TakePixels(int AWidth, int AHeight, std::vector<uint8_t>&& APixels);

    int FWidth = 0;
    int FHeight = 0;
    float FBitmapScale = 1.0f;
    std::vector<uint8_t> FPixels;
    bool FMapped = false;
    uint64_t FChangeCount = 0;
    TNotifyEvent FOnChange;
};
