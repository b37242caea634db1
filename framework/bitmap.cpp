/*
 * Keeps each bitmap as one packed BGRA byte vector, with mapped views onto it and registries of
 * extension-keyed codecs. Every path that replaces the pixels ends in TakePixels, which sets the
 * size, collapses zero sizes to empty and calls Changed, so the change count and OnChange stay in
 * step. Loads decode into a temporary bitmap or vector first and take its pixels only on success,
 * so a throwing decoder leaves the target as it was. While a view is mapped, resizing, clearing,
 * loading and copying into the bitmap are refused, which keeps the mapped pointer valid.
 */
#include "framework/bitmap.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "framework/exceptions.h"
#include "framework/jpeg_codec.h"

namespace {

// Files larger than this are not read: no PNG within the decode budget needs more.
constexpr long MaxFileBytes = 512L * 1024 * 1024;

// Each side may be 0 to MaxSize inclusive. A zero side is accepted here and later becomes an empty
// bitmap.
void CheckSize(int AWidth, int AHeight) {
    if (AWidth < 0 || AHeight < 0 || AWidth > TBitmap::MaxSize || AHeight > TBitmap::MaxSize)
        throw EArgumentOutOfRangeException("Bitmap size " + std::to_string(AWidth) + " x " + std::to_string(AHeight) +
                                           " is out of range");
}

// Multiplies in size_t, so the largest size, 16384 x 16384 x 4 = 1,073,741,824 bytes, never passes
// through int arithmetic.
size_t ByteCount(int AWidth, int AHeight) {
    return static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * TBitmapData::BytesPerPixel;
}

// Deleter for unique_ptr, so the file is closed on every return and on every throw.
struct TFileCloser {
    void operator()(FILE* AFile) const { std::fclose(AFile); }
};

}  // namespace

// ---- TBitmapData

uint8_t* TBitmapData::GetScanline(int ARow) const {
    // Only the row is checked. Rows are Pitch bytes apart: with width 10 (pitch 40), row 3 starts
    // at Data + 120.
    if (ARow < 0 || ARow >= Height) throw EArgumentOutOfRangeException("Scanline index out of range");
    return Data + static_cast<ptrdiff_t>(ARow) * Pitch;
}

TAlphaColor TBitmapData::GetPixel(int X, int Y) const {
    if (X < 0 || Y < 0 || X >= Width || Y >= Height) throw EArgumentOutOfRangeException("Pixel out of range");
    const uint8_t* p = Data + static_cast<ptrdiff_t>(Y) * Pitch + static_cast<ptrdiff_t>(X) * BytesPerPixel;
    // Byte 0 is the low byte. Stored bytes {0x10, 0x20, 0x30, 0xFF} read as 0xFF302010.
    return TAlphaColor(p[0]) | TAlphaColor(p[1]) << 8 | TAlphaColor(p[2]) << 16 | TAlphaColor(p[3]) << 24;
}

// Writes directly and does not call Changed; Unmap of a Write or ReadWrite view reports the
// change.
void TBitmapData::SetPixel(int X, int Y, TAlphaColor AColor) {
    if (X < 0 || Y < 0 || X >= Width || Y >= Height) throw EArgumentOutOfRangeException("Pixel out of range");
    uint8_t* p = Data + static_cast<ptrdiff_t>(Y) * Pitch + static_cast<ptrdiff_t>(X) * BytesPerPixel;
    p[0] = uint8_t(AColor);
    p[1] = uint8_t(AColor >> 8);
    p[2] = uint8_t(AColor >> 16);
    p[3] = uint8_t(AColor >> 24);
}

// ---- TBitmap

TBitmap::TBitmap(int AWidth, int AHeight) {
    SetSize(AWidth, AHeight);
}

TBitmap::~TBitmap() = default;

void TBitmap::RequireUnmapped(const char* AOperation) const {
    if (FMapped) throw EInvalidOperation(std::string("Cannot ") + AOperation + " a mapped bitmap");
}

void TBitmap::Changed() {
    ++FChangeCount;
    if (FOnChange) FOnChange(this);
}

void TBitmap::TakePixels(int AWidth, int AHeight, std::vector<uint8_t>&& APixels) {
    // A 5 x 0 request becomes 0 x 0, so IsEmpty, GetPitch and the byte count agree.
    if (AWidth == 0 || AHeight == 0) AWidth = AHeight = 0;
    FWidth = AWidth;
    FHeight = AHeight;
    FPixels = std::move(APixels);
    // Trims or zero-pads a buffer from a decoder to exactly width x height x 4 bytes.
    FPixels.resize(ByteCount(FWidth, FHeight));
    Changed();
}

void TBitmap::SetSize(int AWidth, int AHeight) {
    CheckSize(AWidth, AHeight);
    RequireUnmapped("resize");
    // The range check runs before the mapped check. A same-size request keeps the old pixels and
    // the change count; any other size gets a fresh zero-filled buffer, and the old content is
    // lost.
    if (AWidth == FWidth && AHeight == FHeight) return;
    TakePixels(AWidth, AHeight, std::vector<uint8_t>(ByteCount(AWidth, AHeight)));
}

void TBitmap::Clear(TAlphaColor AColor) {
    RequireUnmapped("clear");
    const uint8_t pixel[4] = {uint8_t(AColor), uint8_t(AColor >> 8), uint8_t(AColor >> 16), uint8_t(AColor >> 24)};
    // Uses the same byte order as SetPixel. On an empty bitmap nothing is written, but Changed
    // still fires.
    for (size_t i = 0; i < FPixels.size(); i += 4) std::memcpy(&FPixels[i], pixel, 4);
    Changed();
}

void TBitmap::SetBitmapScale(float AValue) {
    // Rejects NaN, infinities, zero and negatives. It does not call Changed, so the change count
    // follows only size and pixels.
    if (!std::isfinite(AValue) || AValue <= 0) throw EArgumentOutOfRangeException("Bitmap scale must be above 0");
    FBitmapScale = AValue;
}

bool TBitmap::Map(TMapAccess AAccess, TBitmapData& AData) {
    // Data points into FPixels. It stays valid because every call that reallocates checks FMapped
    // first.
    if (IsEmpty() || FMapped) return false;
    FMapped = true;
    AData.Data = FPixels.data();
    AData.Pitch = GetPitch();
    AData.Width = FWidth;
    AData.Height = FHeight;
    AData.Access = AAccess;
    return true;
}

void TBitmap::Unmap(TBitmapData& AData) {
    // Comparing the pointer rejects a view from another bitmap and a default TBitmapData.
    if (!FMapped || AData.Data != FPixels.data())
        throw EInvalidOperation("Unmap of data that was not mapped from this bitmap");
    FMapped = false;
    // Read before AData is reset on the next line. A Read view does not count as a change.
    const bool written = AData.Access != TMapAccess::Read;
    AData = TBitmapData{};
    if (written) Changed();
}

namespace {

// A function-local static is built on first use, so registrations made from other translation
// units during their static initialisation find it ready.
std::map<std::string, TBitmapFileLoader>& BitmapCodecs() {
    static std::map<std::string, TBitmapFileLoader> codecs;
    return codecs;
}

std::string LowerCase(std::string AText) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : AText) c = char(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

struct TStreamCodec {
    TBitmapStreamLoader Loader;
    TBitmapStreamSaver Saver;
};

std::map<std::string, TStreamCodec>& StreamCodecs() {
    static std::map<std::string, TStreamCodec> codecs;
    return codecs;
}

bool IsPngData(std::span<const uint8_t> ABytes) {
    // Input under 8 bytes is never taken as PNG.
    return ABytes.size() >= 8 && png_sig_cmp(ABytes.data(), 0, 8) == 0;
}

bool IsJpegFormat(const std::string& AFormat) {
    return AFormat == ".jpg" || AFormat == ".jpeg";
}

}  // namespace

// "a.TGA" and "TGA" both give ".tga". "dir.d/file" and "dir/file" give "" because a slash after
// the last dot (or no dot at all) means there is no extension. "file." gives "." and then "".
std::string TBitmapCodecManager::NormalizeFormat(const std::string& AFormat) {
    std::string format = AFormat;
    const size_t dot = format.find_last_of('.');
    if (dot != std::string::npos) {
        if (format.find_first_of("/\\", dot) != std::string::npos) return "";
        format = format.substr(dot);
    } else if (format.find_first_of("/\\") != std::string::npos) {
        return "";
    } else if (!format.empty()) {
        format.insert(format.begin(), '.');
    }
    return format == "." ? "" : LowerCase(format);
}

void TBitmapCodecManager::RegisterBitmapStreamCodec(const std::string& AExtension, TBitmapStreamLoader ALoader,
                                                    TBitmapStreamSaver ASaver) {
    // The key is normalised, so "tga", ".TGA" and "x.tga" all share one slot. An extension that
    // normalises to "" is stored under "", and an empty hint then finds it.
    StreamCodecs()[NormalizeFormat(AExtension)] = {std::move(ALoader), std::move(ASaver)};
}

void TBitmapCodecManager::UnregisterBitmapStreamCodec(const std::string& AExtension) {
    StreamCodecs().erase(NormalizeFormat(AExtension));
}

const TBitmapStreamLoader* TBitmapCodecManager::FindStreamLoader(const std::string& AFormat) {
    const auto found = StreamCodecs().find(NormalizeFormat(AFormat));
    // An entry registered without a loader yields nullptr. The pointer refers to the map entry, so
    // unregistering that extension invalidates it.
    return found == StreamCodecs().end() || !found->second.Loader ? nullptr : &found->second.Loader;
}

const TBitmapStreamSaver* TBitmapCodecManager::FindStreamSaver(const std::string& AFormat) {
    const auto found = StreamCodecs().find(NormalizeFormat(AFormat));
    return found == StreamCodecs().end() || !found->second.Saver ? nullptr : &found->second.Saver;
}

void TBitmapCodecManager::RegisterBitmapCodec(const std::string& AExtension, TBitmapFileLoader ALoader) {
    // Only lower-cased, not normalised: FindLoader looks keys up with their dot, so "dds"
    // registered without a dot is never found.
    BitmapCodecs()[LowerCase(AExtension)] = std::move(ALoader);
}

void TBitmapCodecManager::UnregisterBitmapCodec(const std::string& AExtension) {
    BitmapCodecs().erase(LowerCase(AExtension));
}

const TBitmapFileLoader* TBitmapCodecManager::FindLoader(const std::string& AFileName) {
    const size_t dot = AFileName.find_last_of('.');
    // "img/photo.DDS" looks up ".dds". In "archive.d/file" the slash follows the dot, so nullptr
    // is returned.
    if (dot == std::string::npos || AFileName.find_first_of("/\\", dot) != std::string::npos) return nullptr;
    const auto found = BitmapCodecs().find(LowerCase(AFileName.substr(dot)));
    return found == BitmapCodecs().end() ? nullptr : &found->second;
}

void TBitmap::LoadFromFile(const std::string& AFileName) {
    // A registered file loader wins over the built-in decoders, even for ".png". Only the loaded
    // size and pixels are taken, not its scale.
    if (const TBitmapFileLoader* loader = TBitmapCodecManager::FindLoader(AFileName)) {
        RequireUnmapped("load into");
        TBitmap loaded;
        (*loader)(AFileName, loaded);
        TakePixels(loaded.FWidth, loaded.FHeight, std::move(loaded.FPixels));
        return;
    }
    std::unique_ptr<FILE, TFileCloser> file(std::fopen(AFileName.c_str(), "rb"));
    if (!file) throw EStreamError("Cannot open file \"" + AFileName + "\". " + std::strerror(errno));
    long size = -1;
    // A failed seek or an ftell of -1 leaves size negative and raises EStreamError.
    if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        throw EStreamError("Cannot read file \"" + AFileName + "\"");
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > MaxFileBytes) throw EInvalidImage("File \"" + AFileName + "\" is too large for an image");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        throw EStreamError("Cannot read file \"" + AFileName + "\"");
    // The file name serves as the format hint, so a stream loader registered for its extension can
    // decode bytes that are neither PNG nor JPEG.
    LoadFromStream(bytes, AFileName);
}

void TBitmap::LoadFromStream(std::span<const uint8_t> ABytes) {
    LoadFromStream(ABytes, std::string());
}

void TBitmap::LoadFromStream(std::span<const uint8_t> ABytes, const std::string& AFormatHint) {
    RequireUnmapped("load into");
    // The content's signature decides before the hint does: PNG bytes in a ".tga" file decode as
    // PNG. When no loader matches, an empty, PNG or JPEG hint gets the generic message; any other
    // hint is named in the message.
    if (!IsPngData(ABytes)) {
        const TBitmapStreamLoader* loader = nullptr;
        if (!IsJpegData(ABytes)) {
            loader = TBitmapCodecManager::FindStreamLoader(AFormatHint);
            if (!loader) {
                const std::string format = TBitmapCodecManager::NormalizeFormat(AFormatHint);
                throw EInvalidImage(format.empty() || format == ".png" || IsJpegFormat(format)
                                        ? "Cannot decode image: not a PNG or JPEG image"
                                        : "Cannot decode image: no decoder for \"" + format + "\"");
            }
        }
        TBitmap loaded;
        if (loader)
            (*loader)(ABytes, loaded);
        else
            DecodeJpeg(ABytes, loaded);
        TakePixels(loaded.FWidth, loaded.FHeight, std::move(loaded.FPixels));
        return;
    }

    // The simplified libpng API needs a zeroed png_image with its version set. The guard calls
    // png_image_free on every exit, including throws.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    struct TImageFree {
        png_image* Image;
        ~TImageFree() { png_image_free(Image); }
    } release{&image};

    if (!png_image_begin_read_from_memory(&image, ABytes.data(), ABytes.size()))
        throw EInvalidImage(std::string("Cannot decode PNG image: ") + image.message);
    // Widened to 64 bits so width * height cannot overflow. 16384 x 16384 = 2^28 fails the pixel
    // budget even though each side is within MaxSize; 8192 x 8192 = 2^26 passes.
    const int64_t width = image.width, height = image.height;
    if (width < 1 || height < 1 || width > MaxSize || height > MaxSize || width * height > MaxDecodedPixels)
        throw EInvalidImage("Cannot decode PNG image: size " + std::to_string(width) + " x " + std::to_string(height) +
                            " is out of range");

    // Asks libpng to convert to the bitmap's own BGRA layout.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(ByteCount(int(width), int(height)));
    // A row stride of 0 makes libpng use packed rows, which matches the unpadded pixel vector.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        throw EInvalidImage(std::string("Cannot decode PNG image: ") + image.message);
    TakePixels(int(width), int(height), std::move(pixels));
}

void TBitmap::SaveToStream(std::vector<uint8_t>& ABytes) const {
    if (IsEmpty()) throw EInvalidImage("Cannot encode an empty bitmap");
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(FWidth);
    image.height = static_cast<png_uint_32>(FHeight);
    image.format = PNG_FORMAT_BGRA;

    png_alloc_size_t size = 0;
    // The first call, with a null buffer, only reports the needed size in size.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, FPixels.data(), 0, nullptr))
        throw EInvalidImage(std::string("Cannot encode PNG image: ") + image.message);
    std::vector<uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, FPixels.data(), 0, nullptr))
        throw EInvalidImage(std::string("Cannot encode PNG image: ") + image.message);
    // The second call may write less than the first reported, so the vector is trimmed. ABytes is
    // assigned only once both calls have succeeded.
    bytes.resize(size);
    ABytes = std::move(bytes);
}

void TBitmap::SaveToStream(std::vector<uint8_t>& ABytes, const std::string& AFormat) const {
    const std::string format = TBitmapCodecManager::NormalizeFormat(AFormat);
    // JPEG is checked first. ".png" skips the saver lookup, so a saver registered for ".png" never
    // replaces the built-in encoder. Empty or unknown formats fall through to PNG.
    if (IsJpegFormat(format)) {
        EncodeJpeg(*this, ABytes);
    } else if (const TBitmapStreamSaver* saver =
                   format == ".png" ? nullptr : TBitmapCodecManager::FindStreamSaver(format)) {
        // Checked before the saver runs, so a registered saver never receives an empty bitmap.
        if (IsEmpty()) throw EInvalidImage("Cannot encode an empty bitmap");
        (*saver)(*this, ABytes);
    } else {
        SaveToStream(ABytes);
    }
}

void TBitmap::SaveToFile(const std::string& AFileName) const {
    std::vector<uint8_t> bytes;
    // Encoding happens before the file is opened, so an encoding error neither creates nor
    // truncates the file.
    SaveToStream(bytes, AFileName);
    std::unique_ptr<FILE, TFileCloser> file(std::fopen(AFileName.c_str(), "wb"));
    if (!file) throw EStreamError("Cannot create file \"" + AFileName + "\". " + std::strerror(errno));
    // fflush makes write errors still held in the stdio buffer show up here.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0)
        throw EStreamError("Cannot write file \"" + AFileName + "\"");
}

void TBitmap::CopyFromBitmap(const TBitmap& ASource) {
    if (&ASource == this) return;
    RequireUnmapped("copy into");
    FBitmapScale = ASource.FBitmapScale;
    // The source's pixels are copied and left intact. The change count is not copied; this
    // bitmap's own count grows by one.
    TakePixels(ASource.FWidth, ASource.FHeight, std::vector<uint8_t>(ASource.FPixels));
}

void TBitmap::CopyFromBitmap(const TBitmap& ASource, int ASrcX, int ASrcY, int AWidth, int AHeight, int ADestX,
                             int ADestY) {
    RequireUnmapped("copy into");
    // Clip in 64 bits so extreme arguments cannot overflow.
    int64_t sx = ASrcX, sy = ASrcY, dx = ADestX, dy = ADestY, w = AWidth, h = AHeight;
    // Clipping a negative coordinate shrinks the size and shifts the other origin. Source (-3, 0),
    // 10 x 5, to destination (2, 2): w becomes 7, dx becomes 5, sx becomes 0. Against a 20-wide
    // source and an 8-wide destination, the next min gives w = min(7, 20, 3) = 3.
    if (sx < 0) {
        w += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        dy -= sy;
        sy = 0;
    }
    if (dx < 0) {
        w += dx;
        sx -= dx;
        dx = 0;
    }
    if (dy < 0) {
        h += dy;
        sy -= dy;
        dy = 0;
    }
    w = std::min({w, int64_t(ASource.FWidth) - sx, int64_t(FWidth) - dx});
    h = std::min({h, int64_t(ASource.FHeight) - sy, int64_t(FHeight) - dy});
    // When fully clipped, nothing is copied and Changed does not fire.
    if (w <= 0 || h <= 0) return;

    // When copying within one bitmap, a snapshot lets overlapping rectangles read the original
    // pixels instead of rows already overwritten.
    const std::vector<uint8_t> copy = &ASource == this ? FPixels : std::vector<uint8_t>();
    const uint8_t* from = &ASource == this ? copy.data() : ASource.FPixels.data();
    const size_t rowBytes = static_cast<size_t>(w) * TBitmapData::BytesPerPixel;
    // Offsets are computed in int64 and then cast. Each clipped row is one contiguous run, because
    // rows have no padding.
    for (int64_t row = 0; row < h; ++row)
        std::memcpy(&FPixels[static_cast<size_t>(((dy + row) * FWidth + dx) * TBitmapData::BytesPerPixel)],
                    from + ((sy + row) * ASource.FWidth + sx) * TBitmapData::BytesPerPixel, rowBytes);
    Changed();
}
