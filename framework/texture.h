// GPU textures of the 3D layer and the bitmaps that own one. A texture is a record of size, pixel format, filters and
// styles plus the driver's handle; the default 3D context class creates, fills and deletes the GPU object behind it.
// Without an installed context class textures stay CPU-side records and the operations do nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "framework/bitmap.h"
#include "framework/component.h"

class TCanvas;

// The framework's pixel formats; engines extend the list after the last value.
enum class TPixelFormat : uint8_t {
    None,
    RGB,
    RGBA,
    BGR,
    BGRA,
    RGBA16,
    BGR_565,
    BGRA4,
    BGR4,
    BGR5_A1,
    BGR5,
    BGR10_A2,
    RGB10_A2,
    L,
    LA,
    LA4,
    L16,
    Alpha,
    R16F,
    RG16F,
    RGBA16F,
    R32F,
    RG32F,
    RGBA32F
};
inline constexpr int PixelFormatCount = 24;

enum class TTextureFilter : uint8_t { Nearest, Linear };

enum class TTextureStyle : uint8_t { MipMaps, Dynamic, RenderTarget, Volatile };

// A set of texture styles.
class TTextureStyles {
public:
    constexpr TTextureStyles() = default;
    constexpr TTextureStyles(std::initializer_list<TTextureStyle> AStyles) {
        for (TTextureStyle style : AStyles) Include(style);
    }
    constexpr bool Contains(TTextureStyle AStyle) const { return (FBits & Bit(AStyle)) != 0; }
    constexpr void Include(TTextureStyle AStyle) { FBits |= Bit(AStyle); }
    constexpr void Exclude(TTextureStyle AStyle) { FBits &= ~Bit(AStyle); }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr TTextureStyles operator+(TTextureStyles AOther) const { return FromBits(FBits | AOther.FBits); }
    constexpr bool operator==(const TTextureStyles&) const = default;

private:
    static constexpr uint8_t Bit(TTextureStyle AStyle) { return uint8_t(1u << static_cast<unsigned>(AStyle)); }
    static constexpr TTextureStyles FromBits(uint8_t ABits) {
        TTextureStyles result;
        result.FBits = ABits;
        return result;
    }
    uint8_t FBits = 0;
};

class TTexture;

// Sets what only the context that made a texture's GPU object may set.
class ITextureAccess {
public:
    virtual void SetHandle(uint32_t AHandle) = 0;
    virtual void SetTextureScale(float AScale) = 0;

protected:
    ~ITextureAccess() = default;
};

// The texture operations of the default 3D context class. This base belongs to no graphics API: it creates nothing
// on the GPU and makes plain textures from bitmaps.
class TContextTextureClass {
public:
    virtual ~TContextTextureClass();

    // The pixel format a texture without one is given before creation.
    virtual TPixelFormat PixelFormat() const { return TPixelFormat::BGRA; }
    virtual void DoInitializeTexture(TTexture& ATexture) const;
    virtual void DoUpdateTexture(TTexture& ATexture, const void* ABits, int APitch) const;
    virtual void DoFinalizeTexture(TTexture& ATexture) const;
    // A new texture assigned from ABitmap.
    virtual std::unique_ptr<TTexture> DoBitmapToTexture(TBitmap& ABitmap) const;
};

// The installed context class (the base until one is installed).
const TContextTextureClass& DefaultContextTextureClass();
// Installs AClass (not owned; null puts the base back) and returns the previous one (null for the base).
const TContextTextureClass* SetDefaultContextTextureClass(const TContextTextureClass* AClass);

class TTexture : public TObject, public ITextureAccess {
public:
    TTexture();
    // Deletes the GPU object through the context class.
    ~TTexture() override;

    virtual const char* ClassName() const { return "TTexture"; }

    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }
    // Negative sizes count as 0.
    void SetSize(int AWidth, int AHeight);
    bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }

    TPixelFormat GetPixelFormat() const { return FPixelFormat; }
    void SetPixelFormat(TPixelFormat AValue) { FPixelFormat = AValue; }
    uint32_t GetHandle() const { return FHandle; }
    TTextureStyles GetStyle() const { return FStyle; }
    void SetStyle(TTextureStyles AValue) { FStyle = AValue; }
    TTextureFilter GetMagFilter() const { return FMagFilter; }
    void SetMagFilter(TTextureFilter AValue) { FMagFilter = AValue; }
    TTextureFilter GetMinFilter() const { return FMinFilter; }
    void SetMinFilter(TTextureFilter AValue) { FMinFilter = AValue; }
    float GetTextureScale() const { return FTextureScale; }

    // Held by the framework during bitmap assignment and uploads.
    std::recursive_mutex& Monitor() { return FMonitor; }

    // Creates the GPU object unless there is one or the texture is empty; a texture without a pixel format takes the
    // context class's.
    void InitializeTexture();
    // Creates the GPU object when there is none, then replaces its pixels by ABits (rows APitch bytes apart).
    void UpdateTexture(const void* ABits, int APitch);
    // Deletes the GPU object; the handle is 0 afterwards.
    void FinalizeTexture();

    // From another texture: size, pixel format, styles, filters and scale (not the GPU object). From a bitmap: the
    // GPU object is released, then pixel format, styles (Dynamic), scale and size are taken and the pixels uploaded.
    virtual void Assign(TObject* ASource);

    // ITextureAccess
    void SetHandle(uint32_t AHandle) override { FHandle = AHandle; }
    void SetTextureScale(float AScale) override { FTextureScale = AScale; }

private:
    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FPixelFormat = TPixelFormat::None;
    uint32_t FHandle = 0;
    TTextureStyles FStyle;
    TTextureFilter FMagFilter = TTextureFilter::Linear;
    TTextureFilter FMinFilter = TTextureFilter::Linear;
    float FTextureScale = 1.0f;
    std::recursive_mutex FMonitor;
};

// A bitmap that owns the texture made from it. The texture is created on first request and uploaded again when the
// pixels have changed since.
class TTextureBitmap : public TBitmap {
public:
    TTextureBitmap() = default;
    TTextureBitmap(int AWidth, int AHeight);
    ~TTextureBitmap() override;

    virtual const char* ClassName() const { return "TTextureBitmap"; }

    // The pixel format the image's pixels stand for (their storage is always 32 bits per pixel).
    TPixelFormat GetPixelFormat() const { return FPixelFormat; }
    // Rebuilds the image (same size and scale, cleared pixels) with AValue; the texture is released.
    void SetPixelFormat(TPixelFormat AValue);

    // The texture, created through the context class on first request.
    TTexture* GetTexture();
    // The texture if one exists, without creating it.
    TTexture* PeekTexture() const { return FTexture.get(); }

    // The canvas drawing on the bitmap, if any (not owned). Its open scene keeps the resources alive.
    TCanvas* GetCanvas() const { return FCanvas; }
    void SetCanvas(TCanvas* ACanvas) { FCanvas = ACanvas; }

    // Releases the texture (and with it the GPU object).
    virtual void DestroyResources();

    // From a bitmap: its size, scale and pixels, and the pixel format of a texture bitmap. Other sources carry no
    // image and change nothing.
    virtual void Assign(TObject* ASource);

protected:
    // Sets the pixel format without rebuilding the image.
    void StorePixelFormat(TPixelFormat AValue) { FPixelFormat = AValue; }
    // Hands the bitmap a texture (null releases it).
    void SetTexture(std::unique_ptr<TTexture> ATexture);
    virtual void DoReleaseImage();
    virtual void DoCreateImage(TPixelFormat APixelFormat);

private:
    TPixelFormat FPixelFormat = TPixelFormat::BGRA;
    std::unique_ptr<TTexture> FTexture;
    uint64_t FUploadedChangeCount = 0;
    TCanvas* FCanvas = nullptr;
};
