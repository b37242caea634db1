/*
 * Reads and writes DirectDraw Surface files within the image library's file-format framework.
 * Loading decodes the 128-byte header into 32 little-endian words and picks an image format from
 * the pixel-format fields or from the extended header. It then checks that every image of the mip
 * chain, cube faces or volume slices fits the bytes that remain, and only then creates and reads
 * each image in the order TLevelWalk gives. Saving chooses a cube map, a volume or a plain chain
 * from the save options and the number of images, builds the header from the first image's
 * compatible format, and writes each later image, scaling and converting any whose size or format
 * differs. The constructor registers the loaded-layout fields and the save options as library
 * options, so callers read and set them through GetOption and SetOption.
 */
#include "lib/imaging/imaging_dds.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "lib/imaging/imaging_utility.h"

namespace {

constexpr uint32_t DDSMagic = 0x20534444;  // "DDS "
// Four bytes of magic plus the 124 bytes that SaveData writes into the size field; TestFormat and
// LoadData both read exactly this many.
constexpr int DDSFileSize = 128;           // magic and header

constexpr uint32_t DDSD_PITCH = 0x8, DDSD_MIPMAPCOUNT = 0x20000, DDSD_LINEARSIZE = 0x80000, DDSD_DEPTH = 0x800000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000,
                   DDPF_BUMPLUMINANCE = 0x40000, DDPF_BUMPDUDV = 0x80000;
constexpr uint32_t DDSCAPS_COMPLEX = 0x8, DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000;
// DDSCAPS2_ALLFACES covers six adjacent face bits starting at 0x400, the same bits SaveData sets
// one at a time with 0x400 << f.
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200, DDSCAPS2_ALLFACES = 0xFC00, DDSCAPS2_VOLUME = 0x200000;
// The extended header that follows the FourCC "DX10": format, resource dimension, flags, array size, flags.
constexpr int DX10HeaderSize = 20;
// LoadData accepts resource dimensions from DX10Texture1D to DX10Texture3D inclusive, and tests
// DX10MiscTextureCube against the extended header's first flags word.
constexpr uint32_t DX10Texture1D = 2, DX10Texture3D = 4, DX10MiscTextureCube = 0x4;

// Packs four characters with the first in the lowest byte, so the result equals the word that
// DecodeHeader reads at oFourCC for those bytes.
constexpr uint32_t FourCC(const char* s) {
    return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
           (uint32_t(uint8_t(s[3])) << 24);
}

// The magic and the header as 32 little-endian values; field k sits at byte offset 4 k.
struct TDDSHeader {
    uint32_t Values[32] = {};
    // Takes a byte offset and divides it by 4, so offsets must be multiples of 4 below 128.
    uint32_t& Field(int AOffset) { return Values[AOffset / 4]; }
    uint32_t Field(int AOffset) const { return Values[AOffset / 4]; }
};

// Byte offsets from the start of the file, counting the magic; the pixel-format block starts at 76
// and the caps words follow it.
enum : int {
    oMagic = 0,
    oSize = 4,
    oFlags = 8,
    oHeight = 12,
    oWidth = 16,
    oPitchOrLinearSize = 20,
    oDepth = 24,
    oMipMapCount = 28,
    oPixelFormatSize = 76,
    oPixelFlags = 80,
    oFourCC = 84,
    oBitCount = 88,
    oRedMask = 92,
    oGreenMask = 96,
    oBlueMask = 100,
    oAlphaMask = 104,
    oCaps1 = 108,
    oCaps2 = 112
};

// ABytes must hold DDSFileSize bytes; the words are assembled byte by byte, so the result does not
// depend on the host's byte order.
TDDSHeader DecodeHeader(const uint8_t* ABytes) {
    TDDSHeader header;
    for (int i = 0; i < 32; ++i)
        header.Values[i] = uint32_t(ABytes[4 * i]) | (uint32_t(ABytes[4 * i + 1]) << 8) |
                           (uint32_t(ABytes[4 * i + 2]) << 16) | (uint32_t(ABytes[4 * i + 3]) << 24);
    return header;
}

// Compares all four masks with the table's masks for AFormat; it is called only with formats named
// in this file.
bool MasksEqual(const TDDSHeader& H, TImageFormat AFormat) {
    const TPixelFormatInfo& f = FindImageFormatInfo(AFormat)->PixelFormat;
    return H.Field(oRedMask) == f.RBitMask && H.Field(oGreenMask) == f.GBitMask && H.Field(oBlueMask) == f.BBitMask &&
           H.Field(oAlphaMask) == f.ABitMask;
}

// The image format of a header's pixel format (ifUnknown for none); ASwapRB asks for red and blue to be exchanged.
TImageFormat ChooseLoadFormat(const TDDSHeader& H, bool& ASwapRB) {
    // Cleared first so that every return path, ifUnknown included, leaves ASwapRB defined.
    ASwapRB = false;
    const uint32_t flags = H.Field(oPixelFlags), bits = H.Field(oBitCount), fourCC = H.Field(oFourCC);
    const bool alpha = flags & DDPF_ALPHAPIXELS;
    // Numeric codes are tried before the four-character codes; any other code gives ifUnknown,
    // which LoadData turns into a false result.
    if (flags & DDPF_FOURCC) {
        switch (fourCC) {
            // Each numeric code maps to one format, and these are the same numbers SaveData writes
            // for those formats.
            case 36:
                return ifA16B16G16R16;
            case 111:
                return ifR16F;
            case 113:
                return ifA16B16G16R16F;
            case 114:
                return ifR32F;
            case 116:
                return ifA32B32G32R32F;
        }
        if (fourCC == FourCC("DXT1")) return ifDXT1;
        // DXT2 and DXT4 lay out their blocks as DXT3 and DXT5 do, with colours premultiplied by alpha: they load
        // as those, colours kept as stored.
        if (fourCC == FourCC("DXT3") || fourCC == FourCC("DXT2")) return ifDXT3;
        if (fourCC == FourCC("DXT5") || fourCC == FourCC("DXT4")) return ifDXT5;
        if (fourCC == FourCC("ATI1") || fourCC == FourCC("BC4U")) return ifATI1N;
        if (fourCC == FourCC("ATI2") || fourCC == FourCC("BC5U")) return ifATI2N;
        return ifUnknown;
    }
    // With alpha, 16-bit data needs exact masks, while 32-bit data takes any masks and swaps when
    // blue sits in byte 2, where the library keeps red.
    if (flags & DDPF_RGB) {
        if (alpha) {
            if (bits == 16 && MasksEqual(H, ifA4R4G4B4)) return ifA4R4G4B4;
            if (bits == 16 && MasksEqual(H, ifA1R5G5B5)) return ifA1R5G5B5;
            if (bits == 32) {
                ASwapRB = H.Field(oBlueMask) == 0x00FF0000;
                return ifA8R8G8B8;
            }
            return ifUnknown;
        }
        // Without alpha, 16-bit masks are tried against X4R4G4B4, X1R5G5B5 and R5G6B5 in that
        // order and the first match wins; unmatched masks fall through to ifUnknown.
        if (bits == 8 && MasksEqual(H, ifR3G3B2)) return ifR3G3B2;
        if (bits == 16)
            for (TImageFormat f : {ifX4R4G4B4, ifX1R5G5B5, ifR5G6B5})
                if (MasksEqual(H, f)) return f;
        if (bits == 24) {
            ASwapRB = H.Field(oBlueMask) == 0x00FF0000;
            return ifR8G8B8;
        }
        if (bits == 32) {
            ASwapRB = H.Field(oBlueMask) == 0x00FF0000;
            return ifX8R8G8B8;
        }
        return ifUnknown;
    }
    // Luminance: 8 bits give Gray8 and 16 bits give Gray16; with alpha, only 16 bits are accepted,
    // as A8Gray8.
    if (flags & DDPF_LUMINANCE) {
        if (!alpha) return bits == 8 ? ifGray8 : bits == 16 ? ifGray16 : ifUnknown;
        return bits == 16 ? ifA8Gray8 : ifUnknown;
    }
    if (flags & DDPF_BUMPLUMINANCE) {
        if (bits == 32 && H.Field(oBlueMask) == 0x00FF0000) {
            ASwapRB = true;
            return ifX8R8G8B8;
        }
        return ifUnknown;
    }
    // Bump data: 16 bits load as A8Gray8, 32 bits with a top-byte alpha mask as swapped A8R8G8B8,
    // and 64 bits as A16B16G16R16; anything else falls through.
    if (flags & DDPF_BUMPDUDV) {
        if (bits == 16) return ifA8Gray8;
        if (bits == 32 && H.Field(oAlphaMask) == 0xFF000000) {
            ASwapRB = true;
            return ifA8R8G8B8;
        }
        if (bits == 64) return ifA16B16G16R16;
    }
    return ifUnknown;
}

// Slices of a volume of depth ADepth over ALevels levels: level k holds ADepth >> k, at least 1.
int64_t SliceTotal(int64_t ADepth, int64_t ALevels) {
    int64_t total = 0;
    // The shift is guarded at 63 because shifting an int64 by 64 or more is undefined. For
    // example, depth 8 over 4 levels gives 8+4+2+1 = 15, and depth 4 over 4 levels gives 4+2+1+1 =
    // 8.
    for (int64_t k = 0; k < ALevels; ++k) total += std::max<int64_t>(1, k < 63 ? ADepth >> k : 0);
    return total;
}

int LevelDimension(int64_t ASize, int64_t ALevel) {
    // Width 5 gives 2 at level 1 and 1 at level 3, because 5 >> 3 is 0 and is raised to 1.
    return int(std::max<int64_t>(1, ALevel < 63 ? ASize >> ALevel : 0));
}

// Levels of a full chain: halving every side, at least 1, until all are 1, the first level included.
int64_t FullChainLength(int64_t AWidth, int64_t AHeight, int64_t ADepth) {
    int64_t levels = 1;
    // Only the largest side matters: 256 x 64 x 1 halves 256 down to 1 and counts 9 levels.
    for (int64_t side = std::max({AWidth, AHeight, ADepth}); side > 1; side >>= 1) ++levels;
    return levels;
}

// The level of each image of a list, in list order: a cube map's faces each hold a whole chain, a volume's levels
// each hold their slices. One step per image, so walking a list costs its length.
class TLevelWalk {
public:
    // ADepth is read only for volumes.
    TLevelWalk(int64_t ALevels, bool ACube, bool AVolume, int64_t ADepth)
        : FLevels(ALevels), FCube(ACube), FVolume(AVolume), FDepth(ADepth) {}

    // A single-level list reports level 0 for every image.
    int64_t Next() {
        if (FLevels <= 1) return 0;
        // For cube maps the level cycles 0 .. FLevels-1 once per face; with 3 levels the sequence
        // is 0,1,2,0,1,2 and so on.
        if (FCube) {
            const int64_t level = FLevel;
            if (++FLevel == FLevels) FLevel = 0;
            return level;
        }
        // For volumes the walk stays on a level until that level's slice count is used up. Depth 4
        // over 3 levels gives 0,0,0,0,1,1,2, which is SliceTotal(4, 3) = 7 steps. Once on the last
        // level, further calls keep returning it.
        if (FVolume) {
            const int64_t level = FLevel;
            if (++FSlice >= std::max<int64_t>(1, FLevel < 63 ? FDepth >> FLevel : 0) && FLevel < FLevels - 1)
                FSlice = 0, ++FLevel;
            return level;
        }
        // A plain chain returns 0, 1, 2 and so on, with no upper bound; callers stop at the count.
        return FLevel++;
    }

private:
    int64_t FLevels;
    bool FCube, FVolume;
    int64_t FDepth;
    // Current position: the level being walked and, for volumes, the slices already used on it.
    int64_t FLevel = 0, FSlice = 0;
};

// How one image lies in the file: rows of pixels, or rows of 4 x 4 blocks, packed without padding.
struct TStoredImage {
    int Width, Height;  // of the image created for it (block formats round up to multiples of 4)
    // Size is the byte count of one image in the file, Rows counts pixel rows or block rows, and
    // RowBytes is Size / Rows.
    int64_t Size, Rows, RowBytes;
};

// CheckDimensions may adjust Width and Height (block formats round up, per the field comment)
// before the size is taken. For block formats Rows is Height / 4, so a 6 x 6 level rounded to 8 x
// 8 has 2 block rows.
TStoredImage StoredImage(const TImageFormatInfo& AInfo, int64_t AWidth, int64_t AHeight, int64_t ALevel) {
    TStoredImage stored{LevelDimension(AWidth, ALevel), LevelDimension(AHeight, ALevel), 0, 0, 0};
    AInfo.CheckDimensions(AInfo.Format, stored.Width, stored.Height);
    stored.Size = AInfo.GetPixelsSize(AInfo.Format, stored.Width, stored.Height);
    stored.Rows = AInfo.IsSpecial ? stored.Height / 4 : stored.Height;
    stored.RowBytes = stored.Size / stored.Rows;
    return stored;
}

// The formats of the extended header that the loading table also reaches; ASwapRB as for ChooseLoadFormat.
TImageFormat FormatOfDxgi(uint32_t ADxgi, bool& ASwapRB) {
    ASwapRB = false;
    // Codes not listed here give ifUnknown, which makes LoadData return false.
    switch (ADxgi) {
        case 2:  // R32G32B32A32_FLOAT
            return ifA32B32G32R32F;
        case 10:  // R16G16B16A16_FLOAT
            return ifA16B16G16R16F;
        case 11:  // R16G16B16A16_UNORM
            return ifA16B16G16R16;
        case 28:  // R8G8B8A8_UNORM and _SRGB: bytes R, G, B, A
        case 29:
            ASwapRB = true;
            return ifA8R8G8B8;
        case 41:  // R32_FLOAT
            return ifR32F;
        case 54:  // R16_FLOAT
            return ifR16F;
        case 56:  // R16_UNORM
            return ifGray16;
        case 61:  // R8_UNORM
            return ifGray8;
        case 71:  // BC1_UNORM and _SRGB
        case 72:
            return ifDXT1;
        case 74:  // BC2
        case 75:
            return ifDXT3;
        case 77:  // BC3
        case 78:
            return ifDXT5;
        case 80:  // BC4_UNORM
            return ifATI1N;
        case 83:  // BC5_UNORM
            return ifATI2N;
        case 85:  // B5G6R5_UNORM
            return ifR5G6B5;
        case 86:  // B5G5R5A1_UNORM
            return ifA1R5G5B5;
        // These already match the library's byte order, so unlike 28 and 29 they need no swap.
        case 87:  // B8G8R8A8_UNORM and _SRGB
        case 91:
            return ifA8R8G8B8;
        case 88:  // B8G8R8X8_UNORM and _SRGB
        case 93:
            return ifX8R8G8B8;
        case 115:  // B4G4R4A4_UNORM
            return ifA4R4G4B4;
        default:
            return ifUnknown;
    }
}

}  // namespace

// Each option is bound to a member of this instance; the Loaded fields are outputs that LoadData
// fills, and the Save fields are inputs that SaveData reads.
TDDSFileFormat::TDDSFileFormat() {
    FName = "DirectDraw Surface";
    FCanLoad = FCanSave = true;
    FIsMultiImageFormat = true;
    AddMasks("*.dds");
    // Formats this class writes as they are; an image in any other format is converted through
    // ChooseSaveFormat before saving.
    FSupportedFormats = {ifGray8,        ifA8Gray8,  ifGray16,        ifR3G3B2, ifR5G6B5,        ifA1R5G5B5,
                         ifA4R4G4B4,     ifX1R5G5B5, ifX4R4G4B4,      ifR8G8B8, ifA8R8G8B8,      ifX8R8G8B8,
                         ifA16B16G16R16, ifR32F,     ifA32B32G32R32F, ifR16F,   ifA16B16G16R16F, ifDXT1,
                         ifDXT3,         ifDXT5,     ifATI1N,         ifATI2N};
    RegisterOption(ImagingDDSLoadedCubeMap, &FLoadedCubeMap);
    RegisterOption(ImagingDDSLoadedVolume, &FLoadedVolume);
    RegisterOption(ImagingDDSLoadedMipMapCount, &FLoadedMipMapCount);
    RegisterOption(ImagingDDSLoadedDepth, &FLoadedDepth);
    RegisterOption(ImagingDDSSaveCubeMap, &FSaveCubeMap);
    RegisterOption(ImagingDDSSaveVolume, &FSaveVolume);
    RegisterOption(ImagingDDSSaveMipMapCount, &FSaveMipMapCount);
    RegisterOption(ImagingDDSSaveDepth, &FSaveDepth);
}

// Reads the header and seeks back by the number of bytes read, so the position is unchanged for
// the next test or for the load. Data shorter than the header is rejected, and so is a header
// whose texture caps bit is not set.
bool TDDSFileFormat::TestFormat(const TIOFunctions& AIO, TImagingHandle AHandle) {
    if (!AHandle) return false;
    uint8_t bytes[DDSFileSize];
    const int64_t read = AIO.Read(AHandle, bytes, DDSFileSize);
    if (read > 0) AIO.Seek(AHandle, -read, 1);
    if (read != DDSFileSize) return false;
    const TDDSHeader header = DecodeHeader(bytes);
    return header.Field(oMagic) == DDSMagic && (header.Field(oCaps1) & DDSCAPS_TEXTURE);
}

// Cube wins when both layouts are set, because only the volume flag is cleared before the second
// test runs. Depth and mip count are kept at 1 or more.
void TDDSFileFormat::CheckOptionsValidity() {
    if (FSaveCubeMap) FSaveVolume = 0;
    if (FSaveVolume) FSaveCubeMap = 0;
    FSaveDepth = std::max(FSaveDepth, 1);
    FSaveMipMapCount = std::max(FSaveMipMapCount, 1);
    // A cube map has six faces, and the header has one bit for each.
    if (FSaveCubeMap) FSaveDepth = std::min(FSaveDepth, 6);
}

bool TDDSFileFormat::LoadData(const TIOFunctions& AIO, TImagingHandle AHandle, TDynImageDataArray& AImages, bool) {
    // Loaded options are reset first, so a failed load never reports the previous file's layout.
    FLoadedMipMapCount = 1, FLoadedDepth = 1, FLoadedCubeMap = 0, FLoadedVolume = 0;
    FLoadedWidth = FLoadedHeight = 0;
    uint8_t bytes[DDSFileSize];
    ReadExact(AIO, AHandle, bytes, DDSFileSize, "the DDS header");
    const TDDSHeader H = DecodeHeader(bytes);

    bool swapRB = false;
    TImageFormat format = ifUnknown;
    const uint32_t caps2 = H.Field(oCaps2);
    // Legacy header: a volume needs both the caps2 volume bit and the depth flag, and the face
    // count is the number of face bits set.
    bool cube = caps2 & DDSCAPS2_CUBEMAP;
    bool volume = (caps2 & DDSCAPS2_VOLUME) && (H.Field(oFlags) & DDSD_DEPTH);
    int faces = std::popcount(caps2 & DDSCAPS2_ALLFACES);
    // The extended header follows the main one directly: word 0 is the format, 1 the dimension, 2
    // the misc flags and 3 the array size.
    if ((H.Field(oPixelFlags) & DDPF_FOURCC) && H.Field(oFourCC) == FourCC("DX10")) {
        // The extended header names the format and the layout itself.
        uint8_t extension[DX10HeaderSize];
        ReadExact(AIO, AHandle, extension, DX10HeaderSize, "the DDS extended header");
        auto field = [&](int AIndex) {
            const uint8_t* b = extension + 4 * AIndex;
            return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
        };
        const uint32_t dimension = field(1), arraySize = field(3);
        if (dimension < DX10Texture1D || dimension > DX10Texture3D)
            throw EImagingError(FormatString("DDS resource dimension %u is not a texture", dimension));
        if (arraySize != 1)
            throw EImagingError(FormatString("DDS texture arrays (%u elements) are not supported", arraySize));
        format = FormatOfDxgi(field(0), swapRB);
        volume = dimension == DX10Texture3D;
        cube = !volume && (field(2) & DX10MiscTextureCube);
        // The extended header has no per-face bits, so a cube map is taken to hold all six faces.
        faces = 6;
    } else {
        format = ChooseLoadFormat(H, swapRB);
    }
    // An unknown format gives false without raising.
    if (format == ifUnknown) return false;
    const TImageFormatInfo& info = *FindImageFormatInfo(format);

    // The 32-bit fields are widened to int64 so that the range checks cannot wrap.
    const int64_t width = H.Field(oWidth), height = H.Field(oHeight);
    if (width < 1 || height < 1 || width > MaxImageDimension || height > MaxImageDimension)
        throw EImagingError(FormatString("DDS image size %lld x %lld is out of range", static_cast<long long>(width),
                                         static_cast<long long>(height)));
    // The bytes left bound the depth and the total data before anything is allocated.
    const int64_t remaining = GetRemainingBytes(AIO, AHandle);

    int64_t depth = 1;
    if (volume) {
        depth = H.Field(oDepth);
        if (depth < 1) throw EImagingError("DDS volume has depth 0");
        // Each slice needs at least one byte, so a depth larger than the bytes left is refused;
        // this also bounds the image count and the loops below.
        if (depth > remaining) throw EImagingError("DDS volume depth exceeds the bytes of data");
        if (depth > MaxImageDimension)
            throw EImagingError(FormatString("DDS volume depth %lld is out of range", static_cast<long long>(depth)));
    }
    // A chain ends where every side is 1; counts beyond that name levels that cannot exist.
    const int64_t levels =
        std::min<int64_t>(std::max<uint32_t>(H.Field(oMipMapCount), 1), FullChainLength(width, height, depth));
    if (levels > 1) FLoadedMipMapCount = int(levels);
    // Image count: levels for a plain chain, the total slices for a volume, and that times the
    // faces for a cube map; 6 faces with 3 levels give 18.
    int64_t count = levels;
    if (volume) {
        FLoadedVolume = 1;
        FLoadedDepth = int(depth);
        count = SliceTotal(depth, levels);
    }
    if (cube) {
        if (faces == 0) throw EImagingError("DDS cube map has no faces");
        FLoadedCubeMap = 1;
        FLoadedDepth = faces;
        count *= faces;
    }

    // Every image is charged its bytes in the file before anything is allocated. Rows are packed as the format
    // documents them: (width x bits per pixel + 7) / 8 bytes, or one row of 4 x 4 blocks.
    int64_t total = 0;
    // A separate walker is used because TLevelWalk keeps state; the reading loop below starts its
    // own from level 0.
    TLevelWalk sizes(levels, cube, volume, depth);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t bytesInFile = StoredImage(info, width, height, sizes.Next()).Size;
        total += bytesInFile;
        // Raises as soon as the running total passes the bytes left, naming the image that does
        // not fit.
        if (total > remaining)
            throw EImagingError(FormatString("DDS data is truncated: image %lld needs %lld bytes, %lld remain",
                                             static_cast<long long>(i), static_cast<long long>(bytesInFile),
                                             static_cast<long long>(remaining - (total - bytesInFile))));
    }

    // The header may give the first image's rows a longer pitch, or the image a larger linear size; either is
    // believed only when it leaves room for every image in the data.
    const uint32_t flags = H.Field(oFlags);
    // A linear size is assumed when its flag is set, or when neither the pitch flag nor the
    // linear-size flag is set.
    const bool linear = (flags & DDSD_LINEARSIZE) || !(flags & (DDSD_PITCH | DDSD_LINEARSIZE));
    const int64_t declared = H.Field(oPitchOrLinearSize), spare = remaining - total;
    const TStoredImage top = StoredImage(info, width, height, 0);
    int64_t topPitch = top.RowBytes, topSkip = 0;
    // A declared linear size of 1100 against a computed 1024 skips 76 bytes after the first image,
    // if spare covers them. A pitch of 80 against 64-byte rows over 16 rows needs 256 spare bytes.
    // Values at or below the computed size keep the packed layout.
    if (linear && declared > top.Size && declared - top.Size <= spare)
        topSkip = declared - top.Size;
    else if (!linear && declared > top.RowBytes && (declared - top.RowBytes) * top.Rows <= spare)
        topPitch = declared;

    // The list is sized once, after every check; each entry is then filled by CreateImageData.
    AImages.resize(size_t(count));
    TLevelWalk walk(levels, cube, volume, depth);
    for (int64_t i = 0; i < count; ++i) {
        const TStoredImage stored = StoredImage(info, width, height, walk.Next());
        TImageData& image = AImages[size_t(i)];
        CreateImageData(stored.Width, stored.Height, format, image);
        // Only the first image can carry the header's longer pitch; every later image is read
        // packed.
        const int64_t pitch = i == 0 ? topPitch : stored.RowBytes;
        if (pitch == stored.RowBytes) {
            ReadExact(AIO, AHandle, image.Bits.data(), image.Size, "DDS image data");
        } else {
            for (int64_t r = 0; r < stored.Rows; ++r) {
                ReadExact(AIO, AHandle, image.Bits.data() + r * stored.RowBytes, stored.RowBytes, "DDS image data");
                // Seeks past the row padding after each row, the last one included, so the next
                // image starts after the full pitched block.
                AIO.Seek(AHandle, pitch - stored.RowBytes, 1);
            }
        }
        if (i == 0 && topSkip > 0) AIO.Seek(AHandle, topSkip, 1);
        // Exchanges bytes 0 and 2 of each pixel, turning stored R,G,B order into the library's
        // B,G,R order.
        if (swapRB) {
            const int bpp = info.BytesPerPixel;
            uint8_t* p = image.Bits.data();
            for (int64_t k = 0; k < int64_t(stored.Width) * stored.Height; ++k, p += bpp) std::swap(p[0], p[2]);
        }
    }
    // Width and height are published only when the whole load succeeds.
    FLoadedWidth = int(width), FLoadedHeight = int(height);
    return true;
}

TImageFormat TDDSFileFormat::ChooseSaveFormat(const TImageData&, const TImageFormatInfo& AInfo) {
    // Indexed and block formats are saved as A8R8G8B8. A16R16G16B16F is saved as A16B16G16R16F and
    // any other float format as A32B32G32R32F. Gray formats keep gray, wider pixels go to 16 bits
    // per channel, and the rest go to 8-bit ARGB or XRGB depending on alpha.
    if (AInfo.IsIndexed || AInfo.IsSpecial) return ifA8R8G8B8;
    if (AInfo.IsFloatingPoint) return AInfo.Format == ifA16R16G16B16F ? ifA16B16G16R16F : ifA32B32G32R32F;
    if (AInfo.HasGrayChannel) {
        if (AInfo.HasAlphaChannel) return ifA8Gray8;
        return AInfo.BytesPerPixel == 1 ? ifGray8 : ifGray16;
    }
    if (AInfo.BytesPerPixel >= 5) return ifA16B16G16R16;
    return AInfo.HasAlphaChannel ? ifA8R8G8B8 : ifX8R8G8B8;
}

bool TDDSFileFormat::SaveData(const TIOFunctions& AIO, TImagingHandle AHandle, const TDynImageDataArray& AImages,
                              int AIndex) {
    // A non-negative AIndex saves that one image; otherwise the range FFirstIdx .. FLastIdx is
    // saved.
    const int first = AIndex >= 0 ? AIndex : FFirstIdx, last = AIndex >= 0 ? AIndex : FLastIdx;
    const int64_t available = int64_t(last) - first + 1;
    // A layout is used only when enough images are present: a cube map needs FSaveDepth x
    // FSaveMipMapCount images and a volume needs SliceTotal of them; otherwise all available
    // images form a plain chain.
    const bool cube = FSaveCubeMap && available >= int64_t(FSaveDepth) * FSaveMipMapCount;
    const bool volume = !cube && FSaveVolume && available >= SliceTotal(FSaveDepth, FSaveMipMapCount);
    // No file gets more levels than a full chain has, as the loader stops there; the list keeps the layout the
    // options asked for, and the levels past the chain's end are left out.
    const TImageData& head = AImages[size_t(first)];
    // A plain list of 12 images whose first is 64 x 64 is cut to 7 levels, and the last 5 images
    // are not written.
    const int64_t levels =
        cube     ? std::min<int64_t>(FSaveMipMapCount, FullChainLength(head.Width, head.Height, 1))
        : volume ? std::min<int64_t>(FSaveMipMapCount, FullChainLength(head.Width, head.Height, FSaveDepth))
                 : std::min(available, FullChainLength(head.Width, head.Height, 1));

    TImageData compatible;
    bool mustBeFreed = false;
    // Only the first image is made compatible; its format and size fix the header, and every later
    // image is brought to that format.
    if (!MakeCompatible(AImages[size_t(first)], compatible, mustBeFreed)) return false;
    const TImageFormatInfo& info = *FindImageFormatInfo(compatible.Format);

    TDDSHeader H;
    H.Field(oMagic) = DDSMagic;
    H.Field(oSize) = 124;
    H.Field(oFlags) = 0x81007;
    H.Field(oHeight) = uint32_t(compatible.Height);
    H.Field(oWidth) = uint32_t(compatible.Width);
    H.Field(oPitchOrLinearSize) = uint32_t(compatible.Size);
    H.Field(oPixelFormatSize) = 32;
    H.Field(oCaps1) = DDSCAPS_TEXTURE;
    if (levels > 1) {
        H.Field(oFlags) |= DDSD_MIPMAPCOUNT;
        H.Field(oMipMapCount) = uint32_t(levels);
        H.Field(oCaps1) = DDSCAPS_COMPLEX | DDSCAPS_TEXTURE | DDSCAPS_MIPMAP;
    }
    if (cube) {
        H.Field(oCaps1) |= DDSCAPS_COMPLEX;
        H.Field(oCaps2) = DDSCAPS2_CUBEMAP;
        // One face bit per face from 0x400 upward, so depth 3 sets 0x400, 0x800 and 0x1000, which
        // the loader counts with popcount.
        for (int f = 0; f < std::min(FSaveDepth, 6); ++f) H.Field(oCaps2) |= 0x400u << f;
    } else if (volume) {
        H.Field(oCaps1) |= DDSCAPS_COMPLEX;
        H.Field(oCaps2) = DDSCAPS2_VOLUME;
        H.Field(oFlags) |= DDSD_DEPTH;
        H.Field(oDepth) = uint32_t(FSaveDepth);
    }
    // Block, float and wider-than-4-byte formats are named by the FourCC field alone, using the
    // codes ChooseLoadFormat maps back.
    if (info.IsSpecial || info.IsFloatingPoint || info.BytesPerPixel > 4) {
        H.Field(oPixelFlags) = DDPF_FOURCC;
        switch (info.Format) {
            case ifA16B16G16R16:
                H.Field(oFourCC) = 36;
                break;
            case ifR32F:
                H.Field(oFourCC) = 114;
                break;
            case ifA32B32G32R32F:
                H.Field(oFourCC) = 116;
                break;
            case ifR16F:
                H.Field(oFourCC) = 111;
                break;
            case ifA16B16G16R16F:
                H.Field(oFourCC) = 113;
                break;
            case ifDXT1:
                H.Field(oFourCC) = FourCC("DXT1");
                break;
            case ifDXT3:
                H.Field(oFourCC) = FourCC("DXT3");
                break;
            case ifDXT5:
                H.Field(oFourCC) = FourCC("DXT5");
                break;
            case ifATI1N:
                H.Field(oFourCC) = FourCC("ATI1");
                break;
            default:
                H.Field(oFourCC) = FourCC("ATI2");
                break;
        }
    } else if (info.HasGrayChannel) {
        // Gray lies in the red mask; A8Gray8 adds alpha in the high byte.
        H.Field(oPixelFlags) = DDPF_LUMINANCE;
        H.Field(oBitCount) = uint32_t(info.BytesPerPixel * 8);
        if (info.Format == ifA8Gray8) {
            H.Field(oPixelFlags) |= DDPF_ALPHAPIXELS;
            H.Field(oRedMask) = 0xFF, H.Field(oAlphaMask) = 0xFF00;
        } else {
            H.Field(oRedMask) = info.Format == ifGray8 ? 0xFF : 0xFFFF;
        }
    } else {
        H.Field(oPixelFlags) = info.HasAlphaChannel ? DDPF_RGB | DDPF_ALPHAPIXELS : DDPF_RGB;
        H.Field(oBitCount) = uint32_t(info.BytesPerPixel * 8);
        // Formats of 1 or 2 bytes copy the table masks that ChooseLoadFormat compares on reading.
        // Wider formats put blue in the low byte, so the loader sees no 0x00FF0000 blue mask and
        // does not swap.
        if (info.BytesPerPixel <= 2) {
            H.Field(oRedMask) = info.PixelFormat.RBitMask, H.Field(oGreenMask) = info.PixelFormat.GBitMask;
            H.Field(oBlueMask) = info.PixelFormat.BBitMask, H.Field(oAlphaMask) = info.PixelFormat.ABitMask;
        } else {
            H.Field(oRedMask) = 0x00FF0000, H.Field(oGreenMask) = 0x0000FF00, H.Field(oBlueMask) = 0x000000FF;
            if (info.HasAlphaChannel) H.Field(oAlphaMask) = 0xFF000000;
        }
    }

    uint8_t bytes[DDSFileSize];
    // Serialized little-endian, byte by byte, mirroring DecodeHeader.
    for (int i = 0; i < 32; ++i)
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(H.Values[i] >> (8 * b));
    WriteExact(AIO, AHandle, bytes, DDSFileSize);
    WriteExact(AIO, AHandle, compatible.Bits.data(), compatible.Size);

    // The count uses the trimmed level count, so levels beyond a full chain are left out of the
    // file.
    const int64_t count = cube ? FSaveDepth * levels : volume ? SliceTotal(FSaveDepth, levels) : levels;
    TLevelWalk walk(levels, cube, volume, FSaveDepth);
    // Advanced once so that the walk stays aligned with image index i, which starts at 1.
    walk.Next();  // the first image, written above
    for (int64_t i = 1; i < count; ++i) {
        const int64_t level = walk.Next();
        // A cube map's faces lie FSaveMipMapCount images apart in the list; a volume's levels come in order.
        const int64_t source = cube ? i / levels * FSaveMipMapCount + level : i;
        const TImageData& image = AImages[size_t(first + source)];
        // Target sizes halve the compatible image's sizes; CheckDimensions then applies block
        // rounding, matching what the loader computes for each level.
        int width = LevelDimension(compatible.Width, level), height = LevelDimension(compatible.Height, level);
        info.CheckDimensions(info.Format, width, height);
        // An image already in the right format and size is written raw; otherwise a copy is scaled
        // bilinearly and converted, and the caller's list is left unchanged.
        if (image.Format == compatible.Format && image.Width == width && image.Height == height) {
            WriteExact(AIO, AHandle, image.Bits.data(), image.Size);
        } else {
            TImageData converted;
            CopyImage(image, converted);
            ScaleImage(converted, width, height, rfBilinear);
            ChangeFormat(converted, compatible.Format);
            WriteExact(AIO, AHandle, converted.Bits.data(), converted.Size);
        }
    }
    return true;
}
