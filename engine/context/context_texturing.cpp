/*
 * Implements the engine's texture layer on top of the framework's TTexture and TTextureBitmap.
 * Constant tables, one for pixel formats and one for data types, give names, byte sizes, base
 * client formats and integer flags. Five global slots hold the API-specific helper and class
 * objects that turn engine values into API values and create textures and bitmaps; each slot
 * starts at a base object whose operations raise EContext3DException, so this works only after an
 * API unit installs its objects through the Set* functions. A texture bitmap keeps the format
 * settings and, except for 3D and array kinds, owns a raw buffer whenever its client pixels are
 * not 4 bytes. Its texture borrows that buffer's pointer, and RelinkTextureBuffer re-points it
 * whenever DoValidateBuffer replaces the buffer.
 */
#include "engine/context/context_texturing.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "engine/context/context.h"
#include "engine/context/context_messages.h"
#include "framework/canvas.h"
#include "framework/exceptions.h"
#include "framework/log.h"

namespace {

using DT = TQuillonTextureDataType;
using PF = TPixelFormatEx;

// One row of PixelFormatRows: Name feeds ToString, Bytes is the bytes per pixel reported by
// PixelFormatExBytes, Base is the client format returned by GetCorrespondingFormat, DataType is
// the client data type that goes with it, and Integer marks formats whose storage takes integer
// client data.
struct TPixelFormatRow {
    const char* Name;
    int Bytes;
    PF Base;
    DT DataType;
    bool Integer;
};

// One row per TPixelFormatEx value, in ordinal order. The API values live in the API unit.
constexpr std::array<TPixelFormatRow, PixelFormatExCount> PixelFormatRows{{
    {"None", 0, PF::None, DT::dtUnsignedByte, false},
    {"RGB", 3, PF::RGB, DT::dtUnsignedByte, false},
    {"RGBA", 4, PF::RGBA, DT::dtUnsignedByte, false},
    {"BGR", 3, PF::BGR, DT::dtUnsignedByte, false},
    {"BGRA", 4, PF::BGRA, DT::dtUnsignedByte, false},
    {"RGBA16", 8, PF::RGBA, DT::dtUnsignedShort, false},
    {"BGR_565", 2, PF::BGR, DT::dtUnsignedByte, false},
    {"BGRA4", 2, PF::BGRA, DT::dtUnsignedByte, false},
    {"BGR4", 2, PF::BGR, DT::dtUnsignedByte, false},
    {"BGR5_A1", 2, PF::BGRA, DT::dtUnsignedByte, false},
    {"BGR5", 2, PF::BGR, DT::dtUnsignedByte, false},
    {"BGR10_A2", 4, PF::BGRA, DT::dtUnsignedInt, false},
    {"RGB10_A2", 4, PF::RGBA, DT::dtUnsignedInt, false},
    {"L", 1, PF::L, DT::dtUnsignedByte, false},
    {"LA", 2, PF::LA, DT::dtUnsignedByte, false},
    {"LA4", 1, PF::LA4, DT::dtUnsignedByte, false},
    {"L16", 2, PF::L16, DT::dtUnsignedShort, false},
    {"Alpha", 1, PF::Alpha, DT::dtUnsignedByte, false},
    {"R16F", 2, PF::R, DT::dtHalfFloat, false},
    {"RG16F", 4, PF::RG, DT::dtHalfFloat, false},
    {"RGBA16F", 8, PF::RGBA, DT::dtHalfFloat, false},
    {"R32F", 4, PF::R, DT::dtFloat, false},
    {"RG32F", 8, PF::RG, DT::dtFloat, false},
    {"RGBA32F", 16, PF::RGBA, DT::dtFloat, false},
    {"R", 1, PF::R, DT::dtUnsignedByte, false},
    {"R8", 1, PF::R, DT::dtUnsignedByte, false},
    {"R8_SNORM", 1, PF::R, DT::dtByte, false},
    {"RedInteger", 1, PF::RedInteger, DT::dtInt, true},
    {"R8UI", 1, PF::RedInteger, DT::dtUnsignedByte, true},
    {"R8I", 1, PF::RedInteger, DT::dtByte, true},
    {"R16UI", 2, PF::RedInteger, DT::dtUnsignedShort, true},
    {"R16I", 2, PF::RedInteger, DT::dtShort, true},
    {"R32UI", 4, PF::RedInteger, DT::dtUnsignedInt, true},
    {"R32I", 4, PF::RedInteger, DT::dtInt, true},
    {"RG", 2, PF::RG, DT::dtUnsignedByte, false},
    {"RG8", 2, PF::RG, DT::dtUnsignedByte, false},
    {"RG8_SNORM", 2, PF::RG, DT::dtByte, false},
    {"RGInteger", 2, PF::RGInteger, DT::dtInt, true},
    {"RG8UI", 2, PF::RGInteger, DT::dtUnsignedByte, true},
    {"RG8I", 2, PF::RGInteger, DT::dtByte, true},
    {"RG16UI", 4, PF::RGInteger, DT::dtUnsignedShort, true},
    {"RG16I", 4, PF::RGInteger, DT::dtShort, true},
    {"RG32UI", 8, PF::RGInteger, DT::dtUnsignedInt, true},
    {"RG32I", 8, PF::RGInteger, DT::dtInt, true},
    {"RGB8", 3, PF::BGR, DT::dtUnsignedByte, false},
    {"SRGB8", 3, PF::RGB, DT::dtUnsignedByte, false},
    {"RGB565", 2, PF::RGB, DT::dtUnsignedByte, false},
    {"RGB8_SNORM", 3, PF::RGB, DT::dtByte, false},
    {"R11F_G11F_B10F", 4, PF::RGB, DT::dtHalfFloat, false},
    {"RGB9_E5", 4, PF::RGB, DT::dtFloat, false},
    {"RGB16F", 6, PF::RGB, DT::dtHalfFloat, false},
    {"RGB32F", 12, PF::RGB, DT::dtFloat, false},
    {"RGBInteger", 3, PF::RGBInteger, DT::dtInt, true},
    {"RGB8UI", 3, PF::RGBInteger, DT::dtUnsignedByte, true},
    {"RGB8I", 3, PF::RGBInteger, DT::dtByte, true},
    {"RGB16UI", 6, PF::RGBInteger, DT::dtUnsignedShort, true},
    {"RGB16I", 6, PF::RGBInteger, DT::dtShort, true},
    {"RGB32UI", 12, PF::RGBInteger, DT::dtUnsignedInt, true},
    {"RGB32I", 12, PF::RGBInteger, DT::dtInt, true},
    {"RGBA8", 4, PF::BGRA, DT::dtUnsignedByte, false},
    {"SRGB8_ALPHA8", 4, PF::RGBA, DT::dtUnsignedByte, false},
    {"RGBA8_SNORM", 4, PF::RGBA, DT::dtByte, false},
    {"RGB5_A1", 2, PF::RGBA, DT::dtUnsignedByte, false},
    {"RGBA4", 2, PF::RGBA, DT::dtUnsignedByte, false},
    {"RGBAInteger", 4, PF::RGBAInteger, DT::dtInt, true},
    {"RGBA8UI", 4, PF::RGBAInteger, DT::dtUnsignedByte, true},
    {"RGBA8I", 4, PF::RGBAInteger, DT::dtByte, true},
    {"RGB10_A2UI", 4, PF::RGBAInteger, DT::dtUnsignedInt, true},
    {"RGBA16UI", 8, PF::RGBAInteger, DT::dtUnsignedShort, true},
    {"RGBA16I", 8, PF::RGBAInteger, DT::dtShort, true},
    {"RGBA32I", 16, PF::RGBAInteger, DT::dtInt, true},
    {"RGBA32UI", 16, PF::RGBAInteger, DT::dtUnsignedInt, true},
    {"StencilIndex", 4, PF::StencilIndex, DT::dtUnsignedByte, false},
    {"Depth", 1, PF::Depth, DT::dtUnsignedByte, false},
    {"Depth16", 2, PF::Depth, DT::dtUnsignedShort, false},
    {"Depth24", 3, PF::Depth, DT::dtUnsignedInt, false},
    {"Depth32", 4, PF::Depth, DT::dtFloat, false},
    // Depth-stencil client data must be packed: 24 + 8 bits in one word, or a float word and a stencil word.
    {"Depth24Stencil8", 4, PF::DepthStencil, DT::dtUnsignedInt24_8, false},
    {"Depth32Stencil8", 5, PF::DepthStencil, DT::dtFloat32UnsignedInt24_8Rev, false},
    {"DepthStencil", 1, PF::DepthStencil, DT::dtUnsignedInt24_8, false},
}};

// Indexes the table by the enum's ordinal. Count or any larger value gives null, and every caller
// turns that into a neutral result ("?", 0, None, false or dtUnsignedByte) instead of raising.
const TPixelFormatRow* Row(PF AFormat) {
    const auto index = static_cast<size_t>(AFormat);
    return index < PixelFormatRows.size() ? &PixelFormatRows[index] : nullptr;
}

// One row per TQuillonTextureDataType, indexed by its ordinal: the name used by ToString and the
// bytes of one element used by Bytes.
struct TDataTypeRow {
    const char* Name;
    int Bytes;
};

// Rows must stay in the enum's ordinal order. The last two rows are packed depth-stencil types,
// counted as a single element of 4 and 8 bytes.
constexpr std::array<TDataTypeRow, 14> DataTypeRows{{
    {"Byte", 1},
    {"UnsignedByte", 1},
    {"Short", 2},
    {"UnsignedShort", 2},
    {"Int", 4},
    {"UnsignedInt", 4},
    {"Float", 4},
    {"HalfFloat", 2},
    {"2Bytes", 2},
    {"3Bytes", 3},
    {"4Bytes", 4},
    {"Double", 8},
    {"UnsignedInt24_8", 4},
    {"Float32UnsignedInt24_8Rev", 8},
}};

// Being [[noreturn]] lets the base Do* and Create bodies below end without a return statement. The
// message names the operation that was called before any class was registered.
[[noreturn]] void RaiseNotRegistered(const char* AOperation) {
    throw EContext3DException(FormatMessage(context_messages::TextureClassNotRegistered, AOperation));
}

// A replaceable class object with a built-in default. Current always points either at this slot's
// own Base or at an object installed by the API unit; the slot never owns the installed object.
template <typename T>
struct TSlot {
    const T Base{};
    const T* Current = &Base;

    // A null AClass puts Base back. The result is null when Base was current, so a caller can
    // restore what it replaced by passing the result back (null restores Base).
    const T* Set(const T* AClass) {
        const T* previous = Current == &Base ? nullptr : Current;
        Current = AClass != nullptr ? AClass : &Base;
        return previous;
    }
};

// Process-wide slots, read on every ToValue and Create call; replacing one does not change objects
// already created.
TSlot<TPixelFormatExHelper> GPixelFormatSlot;
TSlot<TQuillonTextureWrapHelper> GWrapSlot;
TSlot<TQuillonTextureDataTypeHelper> GDataTypeSlot;
TSlot<TQuillonTextureClass> GTextureSlot;
TSlot<TQuillonTextureBitmapClass> GBitmapSlot;

// The unsized formats that client pixel data may be given in. SetFormat accepts only these, and
// ComponentCount uses them directly while mapping every other format to its table base first.
bool IsClientFormat(PF AFormat) {
    switch (AFormat) {
        case PF::RGB:
        case PF::RGBA:
        case PF::BGR:
        case PF::BGRA:
        case PF::L:
        case PF::LA:
        case PF::Alpha:
        case PF::R:
        case PF::RedInteger:
        case PF::RG:
        case PF::RGInteger:
        case PF::RGBInteger:
        case PF::RGBAInteger:
        case PF::StencilIndex:
        case PF::Depth:
        case PF::DepthStencil:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Example: RGBA16F has the row {"RGBA16F", 8, ...} and gives 8; Count or any value beyond it gives
// 0.
int PixelFormatExBytes(TPixelFormatEx AFormat) {
    const TPixelFormatRow* row = Row(AFormat);
    return row != nullptr ? row->Bytes : 0;
}

// ---- TPixelFormatExHelper ----

TPixelFormatExHelper::~TPixelFormatExHelper() = default;

// Base behaviour, reached until an API unit installs its own helper through SetHelperClass; every
// ToValue call ends here and raises.
uint32_t TPixelFormatExHelper::DoToValue(TPixelFormatEx) const {
    RaiseNotRegistered("TPixelFormatExHelper.DoToValue");
}

bool TPixelFormatExHelper::DoIsIntegerTexture(uint32_t) const {
    RaiseNotRegistered("TPixelFormatExHelper.DoIsIntegerTexture");
}

const TPixelFormatExHelper& TPixelFormatExHelper::HelperClass() {
    return *GPixelFormatSlot.Current;
}

const TPixelFormatExHelper* TPixelFormatExHelper::SetHelperClass(const TPixelFormatExHelper* AClass) {
    return GPixelFormatSlot.Set(AClass);
}

// This direct cast relies on TPixelFormatEx sharing the framework's ordinals for the first
// PixelFormatCount values. Any later value is an engine-only format and raises, with its name in
// the message.
TPixelFormat TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx AFormat) {
    if (static_cast<int>(AFormat) >= PixelFormatCount)
        throw EContext3DException(FormatMessage(context_messages::NotAPixelFormat, ToString(AFormat).c_str()));
    return static_cast<TPixelFormat>(AFormat);
}

TPixelFormatEx TPixelFormatExHelper::GetCorrespondingFormat(TPixelFormatEx AFormat) {
    const TPixelFormatRow* row = Row(AFormat);
    return row != nullptr ? row->Base : PF::None;
}

TQuillonTextureDataType TPixelFormatExHelper::GetCorrespondingDataType(TPixelFormatEx AFormat) {
    const TPixelFormatRow* row = Row(AFormat);
    return row != nullptr ? row->DataType : DT::dtUnsignedByte;
}

// Only BGR and BGRA requests are adjusted; every other client format passes through unchanged.
// Examples: storage RGBA16F with BGRA gives RGBA (first switch); storage RGBA8 with BGRA lies in
// the RGB8..RGBA32UI range and gives its base, BGRA; storage R32F with BGRA matches neither, so it
// logs the mismatch with R and keeps BGRA.
TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat) {
    if (AFormat != PF::BGR && AFormat != PF::BGRA) return AFormat;
    switch (AInternalFormat) {
        case PF::RGB:
        case PF::RGBA:
        case PF::RGBA16:
        case PF::RGB10_A2:
        case PF::RGBA16F:
        case PF::RGBA32F:
            return GetCorrespondingFormat(AInternalFormat);
        default:
            break;
    }
    // Integer storage takes integer client data only, so a BGR request can only mean the integer base format.
    if ((AInternalFormat >= PF::RGB8 && AInternalFormat <= PF::RGBA32UI) || IsIntegerTexture(AInternalFormat))
        return GetCorrespondingFormat(AInternalFormat);
    // Any other storage keeps the requested format. The debug log fires only when that format
    // differs from the storage's table base.
    const PF expected = GetCorrespondingFormat(AInternalFormat);
    if (expected != AFormat)
        DebugLogF(context_messages::CompatibleFormatIgnored, ToString(AFormat).c_str(), ToString(expected).c_str());
    return AFormat;
}

std::string TPixelFormatExHelper::ToString(TPixelFormatEx AFormat) {
    const TPixelFormatRow* row = Row(AFormat);
    return row != nullptr ? row->Name : "?";
}

bool TPixelFormatExHelper::IsIntegerTexture(TPixelFormatEx AFormat) {
    const TPixelFormatRow* row = Row(AFormat);
    return row != nullptr && row->Integer;
}

int TPixelFormatExHelper::ComponentCount(TPixelFormatEx AFormat) {
    // Formats that are not client formats count as their base format. Example: RGBA16F has base
    // RGBA and counts 4 components. LA4 maps to itself, so it needs its own case.
    switch (IsClientFormat(AFormat) ? AFormat : GetCorrespondingFormat(AFormat)) {
        case PF::RGB:
        case PF::BGR:
        case PF::RGBInteger:
            return 3;
        case PF::RGBA:
        case PF::BGRA:
        case PF::RGBAInteger:
            return 4;
        case PF::LA:
        case PF::LA4:
        case PF::RG:
        case PF::RGInteger:
            return 2;
        case PF::None:
            return 0;
        default:
            return 1;  // L, L16, Alpha, R, RedInteger, StencilIndex, Depth, DepthStencil (a packed element)
    }
}

// Example: RGBA with dtHalfFloat gives 4 * 2 = 8 bytes. Bytes raises for a data type outside the
// table.
int64_t TPixelFormatExHelper::ClientPixelBytes(TPixelFormatEx AFormat, TQuillonTextureDataType ADataType) {
    return int64_t(ComponentCount(AFormat)) * TQuillonTextureDataTypeHelper::Bytes(ADataType);
}

// ---- wraps and data types ----

TQuillonTextureWrapHelper::~TQuillonTextureWrapHelper() = default;

uint32_t TQuillonTextureWrapHelper::DoToValue(TQuillonTextureWrap) const {
    RaiseNotRegistered("TQuillonTextureWrapHelper.DoToValue");
}

const TQuillonTextureWrapHelper& TQuillonTextureWrapHelper::HelperClass() {
    return *GWrapSlot.Current;
}

const TQuillonTextureWrapHelper* TQuillonTextureWrapHelper::SetHelperClass(const TQuillonTextureWrapHelper* AClass) {
    return GWrapSlot.Set(AClass);
}

// Examples: " Repeat\n" trims to "repeat" and gives Repeated; "CLAMP" gives Clamp. Empty text and
// unknown text both fall through to ClampToEdge.
TQuillonTextureWrap StrToTextureWrap(std::string_view AText) {
    // Every byte at or below the space character counts as blank, so tabs, newlines and other
    // control characters are trimmed as well.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!AText.empty() && blank(AText.front())) AText.remove_prefix(1);
    while (!AText.empty() && blank(AText.back())) AText.remove_suffix(1);
    // tolower is applied through unsigned char, so bytes above 127 do not reach it as negative
    // values.
    std::string text(AText);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == "clamp") return TQuillonTextureWrap::Clamp;
    if (text == "clamp_to_edge") return TQuillonTextureWrap::ClampToEdge;
    if (text == "clamp_to_border") return TQuillonTextureWrap::ClampToBorder;
    if (text == "repeat") return TQuillonTextureWrap::Repeated;
    if (text == "mirrored_repeat") return TQuillonTextureWrap::MirroredRepeat;
    return TQuillonTextureWrap::ClampToEdge;
}

TQuillonTextureDataTypeHelper::~TQuillonTextureDataTypeHelper() = default;

uint32_t TQuillonTextureDataTypeHelper::DoToValue(TQuillonTextureDataType) const {
    RaiseNotRegistered("TQuillonTextureDataTypeHelper.DoToValue");
}

const TQuillonTextureDataTypeHelper& TQuillonTextureDataTypeHelper::HelperClass() {
    return *GDataTypeSlot.Current;
}

const TQuillonTextureDataTypeHelper* TQuillonTextureDataTypeHelper::SetHelperClass(
    const TQuillonTextureDataTypeHelper* AClass) {
    return GDataTypeSlot.Set(AClass);
}

std::string TQuillonTextureDataTypeHelper::ToString(TQuillonTextureDataType ADataType) {
    const auto index = static_cast<size_t>(ADataType);
    return index < DataTypeRows.size() ? DataTypeRows[index].Name : "?";
}

// Unlike ToString, which answers "?", an index outside the table raises. NeededBufferSize depends
// on this to fail before any buffer changes.
int TQuillonTextureDataTypeHelper::Bytes(TQuillonTextureDataType ADataType) {
    const auto index = static_cast<size_t>(ADataType);
    if (index >= DataTypeRows.size()) throw EContext3DException(context_messages::UnknownDataType);
    return DataTypeRows[index].Bytes;
}

// ---- class objects ----

TQuillonTextureClass::~TQuillonTextureClass() = default;

// Base class object. TQuillonTexture::Create raises here until an API unit installs its texture
// class.
std::unique_ptr<TQuillonTexture> TQuillonTextureClass::Create() const {
    RaiseNotRegistered("TQuillonTexture.Create");
}

TQuillonTextureBitmapClass::~TQuillonTextureBitmapClass() = default;

std::unique_ptr<TQuillonTextureBitmap> TQuillonTextureBitmapClass::Create() const {
    RaiseNotRegistered("TQuillonTextureBitmap.Create");
}

std::unique_ptr<TQuillonTextureBitmap> TQuillonTextureBitmapClass::Create(int, int) const {
    RaiseNotRegistered("TQuillonTextureBitmap.Create");
}

// ---- TQuillonTexture ----

TQuillonTexture::TQuillonTexture() = default;

// Delegates to whichever class object is current in the texture slot.
std::unique_ptr<TQuillonTexture> TQuillonTexture::Create() {
    return TextureClass().Create();
}

const TQuillonTextureClass& TQuillonTexture::TextureClass() {
    return *GTextureSlot.Current;
}

const TQuillonTextureClass* TQuillonTexture::SetTextureClass(const TQuillonTextureClass* AClass) {
    return GTextureSlot.Set(AClass);
}

// All three values go through the helper slots, so this raises until the API unit has registered
// its helpers. With the defaults (RGBA8 storage, BGRA client format, dtUnsignedByte), the client
// format stays BGRA after CompatibleFormat.
void TQuillonTexture::GetFormatAndType(uint32_t& AInternalFormat, uint32_t& AFormat, uint32_t& ADataType) const {
    AInternalFormat = TPixelFormatExHelper::ToValue(FComponents);
    AFormat = TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(FComponents, FFormat));
    ADataType = TQuillonTextureDataTypeHelper::ToValue(FDataType);
}

// Uses the client format as CompatibleFormat resolves it, not FFormat itself. Example: RGBA16F
// storage with BGRA is computed as RGBA.
int64_t TQuillonTexture::ClientPixelBytes() const {
    return TPixelFormatExHelper::ClientPixelBytes(TPixelFormatExHelper::CompatibleFormat(FComponents, FFormat),
                                                  FDataType);
}

void TQuillonTexture::Assign(TObject* ASource) {
    // Self-assignment and null are ignored before any field changes.
    if (ASource == this || ASource == nullptr) return;
    if (auto* texture = dynamic_cast<TQuillonTexture*>(ASource)) {
        FKind = texture->FKind;
        FTextureUnit = texture->FTextureUnit;
        FComponents = texture->FComponents;
        FFormat = texture->FFormat;
        FWrapS = texture->FWrapS;
        FWrapT = texture->FWrapT;
        FWrapR = texture->FWrapR;
        FDataType = texture->FDataType;
        FBorderColor = texture->FBorderColor;
        FDepth = texture->FDepth;
        FAttachedCubeMapFace = texture->FAttachedCubeMapFace;
        FMipMapLevels = texture->FMipMapLevels;
        FStyleEx = texture->GetStyle();
        // Only the pointer is copied: both textures then point at the same bitmap-owned buffer,
        // which neither texture frees.
        FBuffer = texture->FBuffer;
        FBufferSize = texture->FBufferSize;
    } else if (auto* bitmap = dynamic_cast<TQuillonTextureBitmap*>(ASource)) {
        // A buffer left over from other settings or another size must not be handed on.
        if (bitmap->GetBuffer() != nullptr) bitmap->ValidateBuffer();
        // The texture unit is not taken from a bitmap; the texture keeps its own.
        FKind = bitmap->GetKind();
        FComponents = bitmap->GetComponents();
        FFormat = bitmap->GetFormat();
        FWrapS = bitmap->GetWrapS();
        FWrapT = bitmap->GetWrapT();
        FWrapR = bitmap->GetWrapR();
        FDataType = bitmap->GetDataType();
        FBorderColor = bitmap->GetBorderColor();
        FDepth = bitmap->GetDepth();
        FAttachedCubeMapFace = bitmap->GetAttachedCubeMapFace();
        FMipMapLevels = bitmap->GetMipMapLevels();
        FStyleEx = bitmap->GetStyle();
        // The setters run after the fields are copied. SetBuffer gives a null bitmap buffer a size
        // of 0, so the texture falls back to the framework's bits.
        SetStyle(bitmap->GetStyle());
        SetMinFilter(bitmap->GetMinFilter());
        SetMagFilter(bitmap->GetMagFilter());
        SetBuffer(bitmap->GetBuffer(), bitmap->GetBufferSize());
    }
    // Runs last for every source type, including ones matched by neither branch above.
    TTexture::Assign(ASource);
    // The framework's copy between textures takes the source's styles and filters too; only a bitmap source
    // replaces the styles (by Dynamic), which FStyleEx survives.
}

// ---- TQuillonTextureBitmap ----

TQuillonTextureBitmap::TQuillonTextureBitmap() : TQuillonTextureBitmap(0, 0) {}

TQuillonTextureBitmap::TQuillonTextureBitmap(int AWidth, int AHeight) : TTextureBitmap(AWidth, AHeight) {}

TQuillonTextureBitmap::~TQuillonTextureBitmap() {
    // The flag is set before DestroyResources runs, so resources are released even while the
    // canvas still holds scenes.
    FBitmapStates |= BitmapStateBit(bsDestroying);
    DestroyResources();
    FIsCompressed = false;
    FCompressedData.clear();
    DoReleaseBuffer();
}

std::unique_ptr<TQuillonTextureBitmap> TQuillonTextureBitmap::Create() {
    return BitmapClass().Create();
}

std::unique_ptr<TQuillonTextureBitmap> TQuillonTextureBitmap::Create(int AWidth, int AHeight) {
    return BitmapClass().Create(AWidth, AHeight);
}

const TQuillonTextureBitmapClass& TQuillonTextureBitmap::BitmapClass() {
    return *GBitmapSlot.Current;
}

const TQuillonTextureBitmapClass* TQuillonTextureBitmap::SetBitmapClass(const TQuillonTextureBitmapClass* AClass) {
    return GBitmapSlot.Set(AClass);
}

void TQuillonTextureBitmap::SetKind(TQuillonTextureKind AValue) {
    FKind = AValue;
}

// Raises before any state changes. Example: RGBA8 is storage-only and raises, while BGRA is stored
// and also passed to the image as the framework's BGRA.
void TQuillonTextureBitmap::SetFormat(TPixelFormatEx AValue) {
    if (!IsClientFormat(AValue)) throw EContext3DException(context_messages::InvalidTextureFormat);
    FFormat = AValue;
    // The image keeps 32-bit storage; formats the framework does not know leave it without a pixel format.
    SetPixelFormat(static_cast<int>(AValue) < PixelFormatCount ? static_cast<TPixelFormat>(AValue)
                                                               : TPixelFormat::None);
}

// The format setters that change the buffer size do not revalidate the buffer themselves;
// ValidateBuffer or the outermost EndSetup does that.
void TQuillonTextureBitmap::SetComponents(TPixelFormatEx AValue) {
    std::lock_guard lock(FMonitor);
    FComponents = AValue;
}

void TQuillonTextureBitmap::SetDataType(TQuillonTextureDataType AValue) {
    std::lock_guard lock(FMonitor);
    FDataType = AValue;
}

void TQuillonTextureBitmap::SetAttachedCubeMapFace(TQuillonCubeMapFace AValue) {
    std::lock_guard lock(FMonitor);
    FAttachedCubeMapFace = AValue;
    // Keeps an engine texture's face in step with the bitmap. When there is no engine texture,
    // only the bitmap's field changes.
    if (TQuillonTexture* texture = GetQuillonTexture()) texture->SetAttachedCubeMapFace(AValue);
}

TQuillonTexture* TQuillonTextureBitmap::GetQuillonTexture() {
    return dynamic_cast<TQuillonTexture*>(GetTexture());
}

// Does nothing unless this bitmap is a cube map and ABitmap is a texture bitmap.
void TQuillonTextureBitmap::UpdateCubeMapFace(TQuillonCubeMapFace AFace, TBitmap* ABitmap) {
    if (FKind != TQuillonTextureKind::CubeMap) return;
    auto* textureBitmap = dynamic_cast<TTextureBitmap*>(ABitmap);
    if (textureBitmap == nullptr) return;
    auto* engineBitmap = dynamic_cast<TQuillonTextureBitmap*>(textureBitmap);
    // An engine bitmap with a raw buffer passes its texture and null bits, so the upload reads
    // that texture's buffer. Any other texture bitmap supplies its pixels and pitch.
    if (engineBitmap != nullptr && engineBitmap->GetBuffer() != nullptr) {
        UpdateCubeMapFace(AFace, engineBitmap->GetQuillonTexture(), nullptr, 0);
        return;
    }
    TTexture* texture = textureBitmap->GetTexture();
    UpdateCubeMapFace(AFace, texture, textureBitmap->GetPixels().data(), textureBitmap->GetPitch());
}

void TQuillonTextureBitmap::Assign(TObject* ASource) {
    if (ASource == this || ASource == nullptr) return;
    // bsUpdating stays set for the whole copy. The guard below clears it as the function leaves,
    // whether it returns or throws.
    FBitmapStates |= BitmapStateBit(bsUpdating);
    struct TClearUpdating {
        TQuillonTextureBitmapStates& States;
        ~TClearUpdating() { States &= TQuillonTextureBitmapStates(~BitmapStateBit(bsUpdating)); }
    } clearUpdating{FBitmapStates};
    if (auto* bitmap = dynamic_cast<TQuillonTextureBitmap*>(ASource)) {
        FKind = bitmap->FKind;
        // With protected format settings, the storage format, client format and data type keep
        // this bitmap's values whatever the source holds.
        if (!FProtectFormatSettings) {
            FComponents = bitmap->FComponents;
            FFormat = bitmap->FFormat;
            FDataType = bitmap->FDataType;
        }
        FMinFilter = bitmap->FMinFilter;
        FMagFilter = bitmap->FMagFilter;
        FWrapS = bitmap->FWrapS;
        FWrapT = bitmap->FWrapT;
        FWrapR = bitmap->FWrapR;
        FBorderColor = bitmap->FBorderColor;
        FDepth = bitmap->FDepth;
        FAttachedCubeMapFace = bitmap->FAttachedCubeMapFace;
        FStyle = bitmap->FStyle;
        FMipMapLevels = bitmap->FMipMapLevels;
    } else if (auto* texture = dynamic_cast<TQuillonTexture*>(ASource)) {
        FKind = texture->GetKind();
        if (!FProtectFormatSettings) {
            FComponents = texture->GetComponents();
            FFormat = texture->GetFormat();
            FDataType = texture->GetDataType();
        }
        FMinFilter = texture->GetMinFilter();
        FMagFilter = texture->GetMagFilter();
        FWrapS = texture->GetWrapS();
        FWrapT = texture->GetWrapT();
        FWrapR = texture->GetWrapR();
        FBorderColor = texture->GetBorderColor();
        FDepth = texture->GetDepth();
        FAttachedCubeMapFace = texture->GetAttachedCubeMapFace();
        FStyle = texture->GetStyle();
        FMipMapLevels = texture->GetMipMapLevels();
    } else if (auto* texture = dynamic_cast<TTexture*>(ASource)) {
        FStyle = texture->GetStyle();
    }
    // Saved before the base Assign, which may replace the image's pixel format, so it can be put
    // back afterwards.
    const TPixelFormat keptFormat = GetPixelFormat();
    TTextureBitmap::Assign(ASource);
    // Protected format settings keep the image's pixel format too.
    if (FProtectFormatSettings) StorePixelFormat(keptFormat);
}

// While the canvas has scenes, release is skipped unless the bitmap is being destroyed. With no
// canvas or no scenes, the base always releases.
void TQuillonTextureBitmap::DestroyResources() {
    const bool destroying = (FBitmapStates & BitmapStateBit(bsDestroying)) != 0;
    TCanvas* canvas = GetCanvas();
    if (destroying || canvas == nullptr || canvas->GetSceneCount() <= 0) TTextureBitmap::DestroyResources();
}

// Uses FFormat's component count, not the storage format. Example: 256 x 256 RGBA with dtFloat
// needs 256 * 4 * 256 * 4 = 1048576 bytes. The product is formed in int64, so large sizes do not
// overflow int.
int64_t TQuillonTextureBitmap::NeededBufferSize() const {
    const int64_t element = TQuillonTextureDataTypeHelper::Bytes(FDataType);
    return int64_t(GetWidth()) * TPixelFormatExHelper::ComponentCount(FFormat) * GetHeight() * element;
}

void TQuillonTextureBitmap::ValidateBuffer() {
    std::lock_guard lock(FMonitor);
    DoValidateBuffer();
}

void TQuillonTextureBitmap::DoValidateBuffer() {
    const int64_t needed = NeededBufferSize();  // raises for an unknown data type before anything changes
    // Kept so RelinkTextureBuffer can tell whether the texture still points at the buffer being
    // replaced.
    const uint8_t* old = FBuffer.get();
    // The second test compares against 4 bytes per pixel, so any format and data type whose
    // product is 4 count as the image's own pixels. Examples: BGRA with dtUnsignedByte at 100 x 50
    // needs 20000 = 100 * 4 * 50 and gets no buffer; LA with dtUnsignedShort (2 * 2) likewise; a
    // zero width or height gives 0 = 0 and also no buffer.
    if (FKind == TQuillonTextureKind::Texture3D || FKind == TQuillonTextureKind::Array2D ||
        needed == int64_t(GetWidth()) * 4 * GetHeight()) {
        // No buffer: 3D data comes through UpdateBuffer, and 32-bit pixels are the image's own. A buffer left over
        // from earlier settings must go, or an upload would read it instead of (and past the end of) the pixels.
        DoReleaseBuffer();
        FBuffer.reset();
        FBufferSize = 0;
    } else if (needed != FBufferSize || FBuffer == nullptr) {
        // The limit is checked before the old buffer is released, so a failure leaves the earlier
        // buffer and size in place.
        if (needed > MaxBufferSize)
            throw EContext3DException(
                FormatMessage(context_messages::TextureBufferTooLarge, static_cast<long long>(needed)));
        DoReleaseBuffer();
        // The trailing () zero-fills the new buffer. Example: RGBA with dtFloat at 100 x 50
        // allocates 80000 zeroed bytes.
        FBuffer.reset(new uint8_t[static_cast<size_t>(needed)]());
        FBufferSize = needed;
    }
    // Runs on every path, including release, so a texture that borrowed the old pointer is
    // re-pointed at the new buffer or at null.
    RelinkTextureBuffer(old);
}

// Frees only a buffer with a recorded size above zero.
void TQuillonTextureBitmap::DoReleaseBuffer() {
    if (FBuffer != nullptr && FBufferSize > 0) FBuffer.reset();
}

void TQuillonTextureBitmap::RelinkTextureBuffer(const uint8_t* AOld) {
    // Nothing to do when there was no old buffer or when the buffer did not change.
    if (AOld == nullptr || AOld == FBuffer.get()) return;
    // Only a texture still pointing at the old buffer is re-pointed; one given another buffer
    // keeps it. SetBuffer records size 0 when the new pointer is null.
    if (auto* texture = dynamic_cast<TQuillonTexture*>(PeekTexture()); texture && texture->GetBuffer() == AOld)
        texture->SetBuffer(FBuffer.get(), FBufferSize);
}

// Calls nest: each BeginSetup needs one EndSetup, and the buffer is validated only when the count
// returns to zero.
void TQuillonTextureBitmap::BeginSetup() {
    ++FSettingUp;
    FBitmapStates |= BitmapStateBit(bsUpdating);
}

// A call with no matching BeginSetup leaves the count at zero and only clears the flag. The
// bsUpdating flag is cleared on every call, nested or not.
void TQuillonTextureBitmap::EndSetup() {
    if (FSettingUp > 0) {
        --FSettingUp;
        if (FSettingUp == 0) DoValidateBuffer();
    }
    FBitmapStates &= TQuillonTextureBitmapStates(~BitmapStateBit(bsUpdating));
}

// The depth is stored under the lock before the 2D size changes.
void TQuillonTextureBitmap::Set3DSize(int AWidth, int AHeight, int ADepth) {
    std::lock_guard lock(FMonitor);
    FDepth = ADepth;
    SetSize(AWidth, AHeight);
}

// A texture whose handle is 0 has no GPU object yet and is reported as null.
TTexture* TQuillonTextureBitmap::GetTextureReference() {
    TTexture* texture = PeekTexture();
    return texture != nullptr && texture->GetHandle() != 0 ? texture : nullptr;
}

// The current resources are released through DestroyResources, so its scene check applies, before
// ownership of ATexture is taken.
void TQuillonTextureBitmap::SetTextureReference(std::unique_ptr<TTexture> ATexture) {
    std::lock_guard lock(FMonitor);
    DestroyResources();
    SetTexture(std::move(ATexture));
}

void TQuillonTextureBitmap::GetFormatAndType(const TTexture* ATexture, uint32_t& AInternalFormat, uint32_t& AFormat,
                                             uint32_t& ADataType) {
    if (auto* texture = dynamic_cast<const TQuillonTexture*>(ATexture)) {
        texture->GetFormatAndType(AInternalFormat, AFormat, ADataType);
        return;
    }
    // These defaults match TQuillonTexture's initial settings: RGBA8 storage, BGRA client format
    // and unsigned bytes. They still go through the slots and raise until the helpers are
    // registered.
    AInternalFormat = TPixelFormatExHelper::ToValue(PF::RGBA8);
    AFormat = TPixelFormatExHelper::ToValue(PF::BGRA);
    ADataType = TQuillonTextureDataTypeHelper::ToValue(DT::dtUnsignedByte);
}

void TQuillonTextureBitmap::Recompress() {
    std::lock_guard lock(FMonitor);
}

void TQuillonTextureBitmap::Decompress() {
    std::lock_guard lock(FMonitor);
}

void TQuillonTextureBitmap::DoCreateImage(TPixelFormat APixelFormat) {
    TTextureBitmap::DoCreateImage(APixelFormat);
}
