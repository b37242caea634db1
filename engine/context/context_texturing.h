// The engine's textures: GPU textures with an engine kind, storage and client formats, wraps and mip-map settings,
// the texture bitmaps that own them, and the helpers that turn engine values into API values.
//
// Everything API-specific goes through five class slots (pixel-format, wrap and data-type helpers, texture and
// texture-bitmap classes). Until an API unit registers its classes, every conversion and creation through a slot
// raises EContext3DException.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/texture.h"
#include "framework/types.h"

enum class TQuillonTextureKind : uint8_t { Texture2D, Texture3D, CubeMap, ImageTexture3D, Array2D };

enum class TQuillonTextureWrap : uint8_t { Clamp, ClampToEdge, ClampToBorder, Repeated, MirroredRepeat };

// Client component types. The two packed types after dtDouble are the ones the API accepts with depth-stencil data.
enum class TQuillonTextureDataType : uint8_t {
    dtByte,
    dtUnsignedByte,
    dtShort,
    dtUnsignedShort,
    dtInt,
    dtUnsignedInt,
    dtFloat,
    dtHalfFloat,
    dt2Bytes,
    dt3Bytes,
    dt4Bytes,
    dtDouble,
    dtUnsignedInt24_8,
    dtFloat32UnsignedInt24_8Rev,
    dtCount  // not a value: the number of values, which the tables that map them assert
};
inline constexpr int TextureDataTypeCount = int(TQuillonTextureDataType::dtCount);

enum class TQuillonCubeMapFace : uint8_t { PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };

enum TQuillonTextureBitmapState : uint8_t { bsCreating, bsDestroying, bsUpdating };
using TQuillonTextureBitmapStates = uint8_t;  // bit (1 << state) per state
constexpr TQuillonTextureBitmapStates BitmapStateBit(TQuillonTextureBitmapState AState) {
    return TQuillonTextureBitmapStates(1u << AState);
}

// The framework's 24 pixel formats (same ordinals) followed by the engine's sized, integer, normalised, depth and
// stencil formats. Serves as internal storage format and as client pixel format.
enum class TPixelFormatEx : uint8_t {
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
    RGBA32F,
    R,
    R8,
    R8_SNORM,
    RedInteger,
    R8UI,
    R8I,
    R16UI,
    R16I,
    R32UI,
    R32I,
    RG,
    RG8,
    RG8_SNORM,
    RGInteger,
    RG8UI,
    RG8I,
    RG16UI,
    RG16I,
    RG32UI,
    RG32I,
    RGB8,
    SRGB8,
    RGB565,
    RGB8_SNORM,
    R11F_G11F_B10F,
    RGB9_E5,
    RGB16F,
    RGB32F,
    RGBInteger,
    RGB8UI,
    RGB8I,
    RGB16UI,
    RGB16I,
    RGB32UI,
    RGB32I,
    RGBA8,
    SRGB8_ALPHA8,
    RGBA8_SNORM,
    RGB5_A1,
    RGBA4,
    RGBAInteger,
    RGBA8UI,
    RGBA8I,
    RGB10_A2UI,
    RGBA16UI,
    RGBA16I,
    RGBA32I,
    RGBA32UI,
    StencilIndex,
    Depth,
    Depth16,
    Depth24,
    Depth32,
    Depth24Stencil8,
    Depth32Stencil8,
    DepthStencil,
    Count  // not a value: the number of values, which the tables that map them assert
};
inline constexpr int PixelFormatExCount = int(TPixelFormatEx::Count);

// Bytes per pixel of the format's table row; 0 outside the table.
int PixelFormatExBytes(TPixelFormatEx AFormat);

// ---- helpers ----

class TPixelFormatExHelper {
public:
    virtual ~TPixelFormatExHelper();

    // Class operations of the API unit; this base raises EContext3DException.
    virtual uint32_t DoToValue(TPixelFormatEx AFormat) const;
    virtual bool DoIsIntegerTexture(uint32_t AValue) const;

    static const TPixelFormatExHelper& HelperClass();
    // Installs AClass (not owned; null puts the base back); returns the previous one (null for the base).
    static const TPixelFormatExHelper* SetHelperClass(const TPixelFormatExHelper* AClass);

    static uint32_t ToValue(TPixelFormatEx AFormat) { return HelperClass().DoToValue(AFormat); }
    static uint32_t ToValue(TPixelFormat AFormat) { return ToValue(static_cast<TPixelFormatEx>(AFormat)); }
    // Raises "failed to convert to TPixelFormat: %s is only valid in TPixelFormatEx" for the engine's formats.
    static TPixelFormat ToPixelFormat(TPixelFormatEx AFormat);
    static TPixelFormatEx GetCorrespondingFormat(TPixelFormatEx AFormat);
    static TQuillonTextureDataType GetCorrespondingDataType(TPixelFormatEx AFormat);
    // The client format to use with AInternalFormat when AFormat is asked for.
    static TPixelFormatEx CompatibleFormat(TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat);
    static std::string ToString(TPixelFormatEx AFormat);
    static bool IsIntegerTexture(TPixelFormatEx AFormat);
    static bool IsIntegerTexture(uint32_t AValue) { return HelperClass().DoIsIntegerTexture(AValue); }

    // Components of one pixel of client data in AFormat (a sized format counts as its base format); 0 for None.
    static int ComponentCount(TPixelFormatEx AFormat);
    // Bytes of one pixel of client data in AFormat with components of ADataType (a packed type is one element).
    static int64_t ClientPixelBytes(TPixelFormatEx AFormat, TQuillonTextureDataType ADataType);
};

class TQuillonTextureWrapHelper {
public:
    virtual ~TQuillonTextureWrapHelper();
    virtual uint32_t DoToValue(TQuillonTextureWrap AWrap) const;

    static const TQuillonTextureWrapHelper& HelperClass();
    static const TQuillonTextureWrapHelper* SetHelperClass(const TQuillonTextureWrapHelper* AClass);

    static uint32_t ToValue(TQuillonTextureWrap AWrap) { return HelperClass().DoToValue(AWrap); }
};

// Blanks and control characters around AText are ignored, and letter case; unknown text gives ClampToEdge.
TQuillonTextureWrap StrToTextureWrap(std::string_view AText);

class TQuillonTextureDataTypeHelper {
public:
    virtual ~TQuillonTextureDataTypeHelper();
    virtual uint32_t DoToValue(TQuillonTextureDataType ADataType) const;

    static const TQuillonTextureDataTypeHelper& HelperClass();
    static const TQuillonTextureDataTypeHelper* SetHelperClass(const TQuillonTextureDataTypeHelper* AClass);

    static uint32_t ToValue(TQuillonTextureDataType ADataType) { return HelperClass().DoToValue(ADataType); }
    static std::string ToString(TQuillonTextureDataType ADataType);
    // Bytes of one element; raises "failed to retrieve datatype size - unknown datatype" outside the table.
    static int Bytes(TQuillonTextureDataType ADataType);
};

// ---- textures ----

class TQuillonTexture;
class TQuillonTextureBitmap;

// Class objects of the texture and texture-bitmap slots; the bases raise EContext3DException.
class TQuillonTextureClass {
public:
    virtual ~TQuillonTextureClass();
    virtual std::unique_ptr<TQuillonTexture> Create() const;
};

class TQuillonTextureBitmapClass {
public:
    virtual ~TQuillonTextureBitmapClass();
    virtual std::unique_ptr<TQuillonTextureBitmap> Create() const;
    virtual std::unique_ptr<TQuillonTextureBitmap> Create(int AWidth, int AHeight) const;
};

class TQuillonTexture : public TTexture {
public:
    TQuillonTexture();

    // A new texture of the registered class.
    static std::unique_ptr<TQuillonTexture> Create();
    static const TQuillonTextureClass& TextureClass();
    static const TQuillonTextureClass* SetTextureClass(const TQuillonTextureClass* AClass);

    const char* ClassName() const override { return "TQuillonTexture"; }

    // The API's binding query and target for the kind.
    virtual void GetBindingAndKind(uint32_t& ABinding, uint32_t& ATarget) const = 0;
    // Zeroes the pixels of every level.
    virtual void Clear() = 0;
    virtual void GenerateMipMap() = 0;
    // Reads level ALevel back into ABytes (ASize bytes). A cube map gives its six faces in face order.
    virtual bool RequestTextureData(std::vector<uint8_t>& ABytes, int64_t& ASize, int ALevel) = 0;

    // API values of the storage format, the client format and the client data type.
    void GetFormatAndType(uint32_t& AInternalFormat, uint32_t& AFormat, uint32_t& ADataType) const;
    // Bytes of one pixel of client data (format as resolved for the storage format, data type).
    int64_t ClientPixelBytes() const;

    void Assign(TObject* ASource) override;

    TQuillonTextureKind GetKind() const { return FKind; }
    void SetKind(TQuillonTextureKind AValue) { FKind = AValue; }
    int GetTextureUnit() const { return FTextureUnit; }
    void SetTextureUnit(int AValue) { FTextureUnit = AValue; }
    TPixelFormatEx GetComponents() const { return FComponents; }
    void SetComponents(TPixelFormatEx AValue) { FComponents = AValue; }
    TPixelFormatEx GetFormat() const { return FFormat; }
    void SetFormat(TPixelFormatEx AValue) { FFormat = AValue; }
    TQuillonTextureDataType GetDataType() const { return FDataType; }
    void SetDataType(TQuillonTextureDataType AValue) { FDataType = AValue; }
    TQuillonTextureWrap GetWrapS() const { return FWrapS; }
    void SetWrapS(TQuillonTextureWrap AValue) { FWrapS = AValue; }
    TQuillonTextureWrap GetWrapT() const { return FWrapT; }
    void SetWrapT(TQuillonTextureWrap AValue) { FWrapT = AValue; }
    TQuillonTextureWrap GetWrapR() const { return FWrapR; }
    void SetWrapR(TQuillonTextureWrap AValue) { FWrapR = AValue; }
    TAlphaColorF GetBorderColor() const { return FBorderColor; }
    void SetBorderColor(TAlphaColorF AValue) { FBorderColor = AValue; }
    int GetDepth() const { return FDepth; }
    void SetDepth(int AValue) { FDepth = AValue; }
    TTextureStyles GetStyleEx() const { return FStyleEx; }
    void SetStyleEx(TTextureStyles AValue) { FStyleEx = AValue; }
    bool GetImageAccessable() const { return FImageAccessable; }
    void SetImageAccessable(bool AValue) { FImageAccessable = AValue; }
    int GetMipMapLevels() const { return FMipMapLevels; }
    void SetMipMapLevels(int AValue) { FMipMapLevels = AValue; }
    int GetCurrentMipMapLevel() const { return FCurrentMipMapLevel; }
    void SetCurrentMipMapLevel(int AValue) { FCurrentMipMapLevel = AValue; }
    TQuillonCubeMapFace GetAttachedCubeMapFace() const { return FAttachedCubeMapFace; }
    void SetAttachedCubeMapFace(TQuillonCubeMapFace AValue) { FAttachedCubeMapFace = AValue; }
    bool GetIsCompressed() const { return FIsCompressed; }
    void SetIsCompressed(bool AValue) { FIsCompressed = AValue; }
    // Client pixels uploaded instead of the framework's bits; not owned (a texture bitmap's buffer).
    const uint8_t* GetBuffer() const { return FBuffer; }
    int64_t GetBufferSize() const { return FBufferSize; }
    void SetBuffer(const uint8_t* ABuffer, int64_t ASize) {
        FBuffer = ABuffer;
        FBufferSize = ABuffer != nullptr ? ASize : 0;
    }

private:
    TQuillonTextureKind FKind = TQuillonTextureKind::Texture2D;
    int FTextureUnit = -1;
    TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    TQuillonTextureDataType FDataType = TQuillonTextureDataType::dtUnsignedByte;
    TQuillonTextureWrap FWrapS = TQuillonTextureWrap::Repeated;
    TQuillonTextureWrap FWrapT = TQuillonTextureWrap::Repeated;
    TQuillonTextureWrap FWrapR = TQuillonTextureWrap::Repeated;
    TAlphaColorF FBorderColor{0, 0, 0, 0};
    int FDepth = 0;
    TTextureStyles FStyleEx;
    bool FImageAccessable = false;
    int FMipMapLevels = 0;
    int FCurrentMipMapLevel = 0;
    TQuillonCubeMapFace FAttachedCubeMapFace = TQuillonCubeMapFace::PositiveX;
    bool FIsCompressed = false;
    const uint8_t* FBuffer = nullptr;
    int64_t FBufferSize = 0;
};

class TQuillonTextureBitmap : public TTextureBitmap {
public:
    TQuillonTextureBitmap();
    TQuillonTextureBitmap(int AWidth, int AHeight);
    ~TQuillonTextureBitmap() override;

    // New bitmaps of the registered class.
    static std::unique_ptr<TQuillonTextureBitmap> Create();
    static std::unique_ptr<TQuillonTextureBitmap> Create(int AWidth, int AHeight);
    static const TQuillonTextureBitmapClass& BitmapClass();
    static const TQuillonTextureBitmapClass* SetBitmapClass(const TQuillonTextureBitmapClass* AClass);

    const char* ClassName() const override { return "TQuillonTextureBitmap"; }

    virtual void SetKind(TQuillonTextureKind AValue);
    // Client formats only (raises "invalid texture format" for storage-only formats); rebuilds the image.
    virtual void SetFormat(TPixelFormatEx AValue);
    virtual void SetComponents(TPixelFormatEx AValue);
    virtual void SetDataType(TQuillonTextureDataType AValue);
    virtual void SetAttachedCubeMapFace(TQuillonCubeMapFace AValue);
    // The owned texture as an engine texture (created on first request); null when the context made another kind.
    virtual TQuillonTexture* GetQuillonTexture();

    // Uploads one cube face from ATexture's buffer, else from ABits. Raises for a face that is not square with a
    // power-of-two edge.
    virtual void UpdateCubeMapFace(TQuillonCubeMapFace AFace, TTexture* ATexture, const void* ABits, int APitch) = 0;
    // Uploads a whole image (all slices of a 3D texture); ASize must cover it.
    virtual void UpdateBuffer(const void* ABuffer, int64_t ASize) = 0;
    // Uploads the leading ASlice slices of a 3D texture; ASize must cover them.
    virtual void Update3DSlice(int ASlice, const void* ABuffer, int64_t ASize) = 0;
    // Uploads a face from a bitmap: an engine texture bitmap's buffer, else its pixels.
    void UpdateCubeMapFace(TQuillonCubeMapFace AFace, TBitmap* ABitmap);

    void Assign(TObject* ASource) override;
    void DestroyResources() override;

    // Sizes the raw buffer for the format, data type and size; releases it when the image's own pixels fit.
    void ValidateBuffer();
    void BeginSetup();
    void EndSetup();
    void Set3DSize(int AWidth, int AHeight, int ADepth);

    // The texture when it has a GPU object, else null.
    TTexture* GetTextureReference();
    // Releases the current texture and takes ATexture (owned; null leaves none).
    void SetTextureReference(std::unique_ptr<TTexture> ATexture);
    void UnsetTextureReference() { SetTextureReference(nullptr); }

    // API values for ATexture: its own for an engine texture, else RGBA8 storage of BGRA bytes.
    static void GetFormatAndType(const TTexture* ATexture, uint32_t& AInternalFormat, uint32_t& AFormat,
                                 uint32_t& ADataType);

    // Compressed storage is declared but not produced.
    void ClearAfterCompression() {}
    void Recompress();
    void Decompress();

    TQuillonTextureBitmapStates GetBitmapStates() const { return FBitmapStates; }
    TQuillonTextureKind GetKind() const { return FKind; }
    TPixelFormatEx GetFormat() const { return FFormat; }
    TPixelFormatEx GetComponents() const { return FComponents; }
    TQuillonTextureDataType GetDataType() const { return FDataType; }
    TTextureFilter GetMinFilter() const { return FMinFilter; }
    void SetMinFilter(TTextureFilter AValue) { FMinFilter = AValue; }
    TTextureFilter GetMagFilter() const { return FMagFilter; }
    void SetMagFilter(TTextureFilter AValue) { FMagFilter = AValue; }
    TQuillonTextureWrap GetWrapS() const { return FWrapS; }
    void SetWrapS(TQuillonTextureWrap AValue) { FWrapS = AValue; }
    TQuillonTextureWrap GetWrapT() const { return FWrapT; }
    void SetWrapT(TQuillonTextureWrap AValue) { FWrapT = AValue; }
    TQuillonTextureWrap GetWrapR() const { return FWrapR; }
    void SetWrapR(TQuillonTextureWrap AValue) { FWrapR = AValue; }
    TAlphaColorF GetBorderColor() const { return FBorderColor; }
    void SetBorderColor(TAlphaColorF AValue) { FBorderColor = AValue; }
    int GetDepth() const { return FDepth; }
    TTextureStyles GetStyle() const { return FStyle; }
    void SetStyle(TTextureStyles AValue) { FStyle = AValue; }
    TQuillonCubeMapFace GetAttachedCubeMapFace() const { return FAttachedCubeMapFace; }
    bool GetProtectFormatSettings() const { return FProtectFormatSettings; }
    void SetProtectFormatSettings(bool AValue) { FProtectFormatSettings = AValue; }
    bool GetIsCompressed() const { return FIsCompressed; }
    void SetIsCompressed(bool) {}
    const std::vector<uint8_t>& GetCompressedData() const { return FCompressedData; }
    int GetMipMapLevels() const { return FMipMapLevels; }
    void SetMipMapLevels(int AValue) { FMipMapLevels = AValue; }
    uint8_t* GetBuffer() const { return FBuffer.get(); }
    int64_t GetBufferSize() const { return FBufferSize; }

    std::recursive_mutex& Monitor() { return FMonitor; }

    // Largest raw buffer a bitmap allocates.
    static constexpr int64_t MaxBufferSize = int64_t(1) << 31;

protected:
    virtual void DoValidateBuffer();
    virtual void DoReleaseBuffer();
    void DoCreateImage(TPixelFormat APixelFormat) override;
    // Bytes the raw buffer needs for the current settings.
    int64_t NeededBufferSize() const;

private:
    // Points the owned texture's buffer at ours when it still points at AOld.
    void RelinkTextureBuffer(const uint8_t* AOld);

    TQuillonTextureBitmapStates FBitmapStates = 0;
    TQuillonTextureKind FKind = TQuillonTextureKind::Texture2D;
    TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    TTextureFilter FMinFilter = TTextureFilter::Linear;
    TTextureFilter FMagFilter = TTextureFilter::Linear;
    TQuillonTextureWrap FWrapS = TQuillonTextureWrap::ClampToEdge;
    TQuillonTextureWrap FWrapT = TQuillonTextureWrap::ClampToEdge;
    TQuillonTextureWrap FWrapR = TQuillonTextureWrap::ClampToEdge;
    TQuillonTextureDataType FDataType = TQuillonTextureDataType::dtUnsignedByte;
    TTextureStyles FStyle;
    TAlphaColorF FBorderColor{0, 0, 0, 0};
    int FDepth = 0;
    TQuillonCubeMapFace FAttachedCubeMapFace = TQuillonCubeMapFace::PositiveX;
    bool FProtectFormatSettings = false;
    int FSettingUp = 0;
    bool FIsCompressed = false;
    std::vector<uint8_t> FCompressedData;
    int FIsDecompressing = 0;
    int FMipMapLevels = 0;
    std::unique_ptr<uint8_t[]> FBuffer;
    int64_t FBufferSize = 0;
    std::recursive_mutex FMonitor;
};
