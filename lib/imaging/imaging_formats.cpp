/*
 * Keeps one static table of pixel-format descriptors, each holding function pointers for buffer
 * size, dimension rounding and per-pixel get and set, and builds conversion, palette reduction,
 * 4x4 block compression and resampling on top of it. Plain pixels are read and written through a
 * 16-bit-per-channel TColor64Rec, or through four floats for floating-point formats. Block formats
 * get null per-pixel accessors, so DecodeBlocks and EncodeBlocks are what turn their blocks into
 * 4-byte BGRA or 1-byte grey pixels and back. The table is built on the first FindImageFormatInfo
 * or GetImageFormatIdentifiers call and never changes afterwards.
 */
#include "lib/imaging/imaging_formats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "lib/imaging/imaging_utility.h"

namespace {

// Reads a value through memcpy so p needs no alignment; the bytes are read in the host's byte
// order.
template <typename T>
T Load(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// Counterpart of Load: writes through memcpy, so any byte offset works and host byte order
// applies.
template <typename T>
void Store(uint8_t* p, T value) {
    std::memcpy(p, &value, sizeof(T));
}

// ---- sizes ----------------------------------------------------------------------------------------------------

int64_t PlainPixelsSize(TImageFormat AFormat, int64_t AWidth, int64_t AHeight) {
    // Installed as GetPixelsSize only on plain entries, and GetImageDataSize calls it with the
    // same format, so this lookup finds that entry. Example: R8G8B8 at 3 x 2 gives 3 * 2 * 3 = 18
    // bytes.
    const TImageFormatInfo* info = FindImageFormatInfo(AFormat);
    return AWidth * AHeight * info->BytesPerPixel;
}

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8, 0 stays 0.
int64_t RoundUp4(int64_t AValue) {
    return (AValue + 3) / 4 * 4;
}

// Counts whole 4x4 blocks: a 10 x 6 image is rounded to 12 x 8, which is 3 * 2 = 6 blocks, so DXT1
// needs 48 bytes and DXT5 96. DXT1 and ATI1N take 8 bytes per block, BTC 4, and DXT3, DXT5 and
// ATI2N 16, the same strides the codecs below advance by.
int64_t BlockPixelsSize(TImageFormat AFormat, int64_t AWidth, int64_t AHeight) {
    const int64_t blocks = RoundUp4(AWidth) / 4 * (RoundUp4(AHeight) / 4);
    switch (AFormat) {
        case ifDXT1:
        case ifATI1N:
            return blocks * 8;
        case ifBTC:
            return blocks * 4;
        default:
            return blocks * 16;
    }
}

// Plain formats accept any width and height, so the dimensions are left as given.
void PlainCheckDimensions(TImageFormat, int&, int&) {}

// Block formats cover the image with whole 4x4 blocks, so 10 x 6 becomes 12 x 8; DecodeBlocks and
// EncodeBlocks touch full blocks and rely on this rounding.
void BlockCheckDimensions(TImageFormat, int& AWidth, int& AHeight) {
    AWidth = int(RoundUp4(AWidth));
    AHeight = int(RoundUp4(AHeight));
}

// ---- pixel access ---------------------------------------------------------------------------------------------

uint16_t ExpandBits(uint32_t AValue, int ABits) {
    // Scales an ABits-bit value to 16 bits with rounding, so the top value maps to 65535. Example
    // with 5 bits: 16 gives (16 * 65535 + 15) / 31 = 33825. ABits must be at least 1; GetPixel64
    // skips the call when a format has no alpha bits.
    const uint32_t max = (1u << ABits) - 1;
    return uint16_t((AValue * 65535u + max / 2) / max);
}

// Inverse of ExpandBits, rounded to nearest: 33825 at 5 bits gives (33825 * 31 + 32767) / 65535 =
// 16, so values round-trip.
uint32_t ReduceBits(uint16_t AValue, int ABits) {
    const uint32_t max = (1u << ABits) - 1;
    return (uint32_t(AValue) * max + 32767u) / 65535u;
}

// Brace lists here run B, G, R, A. Single-channel formats put their value in R, with B and G at 0
// and alpha 1. The default branch covers A16B16G16R16F; the callers only come here for entries
// marked IsFloatingPoint, and the table has six, all handled.
TColorFPRec GetFloatPixel(const uint8_t* p, TImageFormat AFormat) {
    switch (AFormat) {
        case ifR32F:
            return {0, 0, Load<float>(p), 1};
        case ifR16F:
            return {0, 0, HalfToFloat(Load<uint16_t>(p)), 1};
        case ifA32R32G32B32F:
            return {Load<float>(p), Load<float>(p + 4), Load<float>(p + 8), Load<float>(p + 12)};
        case ifA32B32G32R32F:
            return {Load<float>(p + 8), Load<float>(p + 4), Load<float>(p), Load<float>(p + 12)};
        case ifA16R16G16B16F:
            return {HalfToFloat(Load<uint16_t>(p)), HalfToFloat(Load<uint16_t>(p + 2)),
                    HalfToFloat(Load<uint16_t>(p + 4)), HalfToFloat(Load<uint16_t>(p + 6))};
        default:  // ifA16B16G16R16F
            return {HalfToFloat(Load<uint16_t>(p + 4)), HalfToFloat(Load<uint16_t>(p + 2)),
                    HalfToFloat(Load<uint16_t>(p)), HalfToFloat(Load<uint16_t>(p + 6))};
    }
}

// Mirror of GetFloatPixel with the same byte offsets. Single-channel targets keep only R and drop
// the other three values; half formats round through FloatToHalf.
void SetFloatPixel(uint8_t* p, TImageFormat AFormat, const TColorFPRec& c) {
    switch (AFormat) {
        case ifR32F:
            Store<float>(p, c.R);
            break;
        case ifR16F:
            Store<uint16_t>(p, FloatToHalf(c.R));
            break;
        case ifA32R32G32B32F:
            Store<float>(p, c.B), Store<float>(p + 4, c.G), Store<float>(p + 8, c.R), Store<float>(p + 12, c.A);
            break;
        case ifA32B32G32R32F:
            Store<float>(p, c.R), Store<float>(p + 4, c.G), Store<float>(p + 8, c.B), Store<float>(p + 12, c.A);
            break;
        case ifA16R16G16B16F:
            Store<uint16_t>(p, FloatToHalf(c.B)), Store<uint16_t>(p + 2, FloatToHalf(c.G));
            Store<uint16_t>(p + 4, FloatToHalf(c.R)), Store<uint16_t>(p + 6, FloatToHalf(c.A));
            break;
        default:  // ifA16B16G16R16F
            Store<uint16_t>(p, FloatToHalf(c.R)), Store<uint16_t>(p + 2, FloatToHalf(c.G));
            Store<uint16_t>(p + 4, FloatToHalf(c.B)), Store<uint16_t>(p + 6, FloatToHalf(c.A));
            break;
    }
}

// Gray and alpha arrive as 16-bit values. 8-bit targets keep the high byte; wider targets repeat
// the word, so Gray32 stores 0x1234 as 0x12341234 and Gray64 stores it four times. GetPixel64
// reads back the top word of each, so values round-trip. The default branch is A16Gray16; only
// entries marked HasGrayChannel reach this switch.
void SetGray(uint8_t* p, TImageFormat AFormat, uint16_t AGray, uint16_t AAlpha) {
    switch (AFormat) {
        case ifGray8:
            p[0] = uint8_t(AGray >> 8);
            break;
        case ifA8Gray8:
            p[0] = uint8_t(AGray >> 8), p[1] = uint8_t(AAlpha >> 8);
            break;
        case ifGray16:
            Store<uint16_t>(p, AGray);
            break;
        case ifGray32:
            Store<uint32_t>(p, uint32_t(AGray) * 65537u);
            break;
        case ifGray64:
            Store<uint64_t>(p, uint64_t(AGray) * 0x0001000100010001ull);
            break;
        default:  // ifA16Gray16
            Store<uint16_t>(p, AGray), Store<uint16_t>(p + 2, AAlpha);
            break;
    }
}

// Multiplying by 257 maps 0..255 exactly onto 0..65535 (255 * 257 = 65535), so 0x80 becomes
// 0x8080.
TColor64Rec Expand32(TColor32Rec c) {
    return {uint16_t(c.B * 257), uint16_t(c.G * 257), uint16_t(c.R * 257), uint16_t(c.A * 257)};
}

// Truncates to the high byte instead of rounding: 0x80FF becomes 0x80. Because of that,
// Reduce64(Expand32(c)) returns c unchanged.
TColor32Rec Reduce64(TColor64Rec c) {
    TColor32Rec r;
    r.B = uint8_t(c.B >> 8), r.G = uint8_t(c.G >> 8), r.R = uint8_t(c.R >> 8), r.A = uint8_t(c.A >> 8);
    return r;
}

// Byte layouts are read directly, with bytes B, G, R, A in memory; X8R8G8B8 ignores its fourth
// byte and reports alpha 255. Index8 uses the byte as a palette index, so APalette must cover
// every byte value that occurs. All other plain formats go through GetPixel64 and are truncated to
// 8 bits.
TColor32Rec FormatGetPixel32(const uint8_t* ABits, const TImageFormatInfo& AInfo, const TColor32Rec* APalette) {
    switch (AInfo.Format) {
        case ifIndex8:
            return APalette[ABits[0]];
        case ifA8R8G8B8:
            return Load<TColor32Rec>(ABits);
        case ifX8R8G8B8:
        case ifR8G8B8: {
            TColor32Rec c;
            c.B = ABits[0], c.G = ABits[1], c.R = ABits[2], c.A = 255;
            return c;
        }
        case ifGray8: {
            TColor32Rec c;
            c.B = c.G = c.R = ABits[0], c.A = 255;
            return c;
        }
        default:
            return Reduce64(GetPixel64(ABits, AInfo, APalette));
    }
}

// For Index8 the nearest palette entry is searched; std::max turns the -1 returned for an empty
// palette into index 0. X8R8G8B8 and R8G8B8 write three bytes, so X8R8G8B8's fourth byte keeps
// whatever it held. All other formats are widened with Expand32 and go through SetPixel64.
void FormatSetPixel32(uint8_t* ABits, const TImageFormatInfo& AInfo, const TColor32Rec* APalette, TColor32Rec AColor) {
    switch (AInfo.Format) {
        case ifIndex8:
            ABits[0] = uint8_t(std::max(0, FindNearestPaletteColor(APalette, AInfo.PaletteEntries, AColor)));
            break;
        case ifA8R8G8B8:
            Store(ABits, AColor);
            break;
        case ifX8R8G8B8:
        case ifR8G8B8:
            ABits[0] = AColor.B, ABits[1] = AColor.G, ABits[2] = AColor.R;
            break;
        default:
            SetPixel64(ABits, AInfo, Expand32(AColor));
            break;
    }
}

// Floating-point formats are returned exactly as stored, so values outside 0..1 survive. Other
// formats are scaled from 16 bits by 1/65535, so 65535 gives 1.0 and 32768 gives about 0.5. The
// palette is only consulted for Index8 inside GetPixel64.
TColorFPRec FormatGetPixelFP(const uint8_t* ABits, const TImageFormatInfo& AInfo, const TColor32Rec* APalette) {
    if (AInfo.IsFloatingPoint) return GetFloatPixel(ABits, AInfo.Format);
    const TColor64Rec c = GetPixel64(ABits, AInfo, APalette);
    constexpr float k = 1.0f / 65535.0f;
    return {c.B * k, c.G * k, c.R * k, c.A * k};
}

// The order of the checks matters: float targets take the values directly; gray targets get the
// float luminance of R, G and B, computed before any conversion to 16 bits; indexed targets fall
// back to the nearest-palette search at 8 bits. Everything else goes through SetPixel64 at 16
// bits.
void FormatSetPixelFP(uint8_t* ABits, const TImageFormatInfo& AInfo, const TColor32Rec* APalette,
                      const TColorFPRec& AColor) {
    if (AInfo.IsFloatingPoint) {
        SetFloatPixel(ABits, AInfo.Format, AColor);
    } else if (AInfo.HasGrayChannel) {
        SetGray(ABits, AInfo.Format, UnitToWord(GrayFromRGBFloat(AColor.R, AColor.G, AColor.B)), UnitToWord(AColor.A));
    } else {
        const TColor64Rec c{UnitToWord(AColor.B), UnitToWord(AColor.G), UnitToWord(AColor.R), UnitToWord(AColor.A)};
        if (AInfo.IsIndexed)
            FormatSetPixel32(ABits, AInfo, APalette, Reduce64(c));
        else
            SetPixel64(ABits, AInfo, c);
    }
}

// ---- the table --------------------------------------------------------------------------------------------------

TPixelFormatInfo PackedMasks(int a, int r, int g, int b) {
    // Packs the channels upward from bit 0 in the order B, G, R, A. For R5G6B5 this gives shifts
    // 0, 5 and 11 with masks 0x001F, 0x07E0 and 0xF800, and an alpha mask of 0 because (1 << 0) -
    // 1 is 0. For A1R5G5B5 alpha sits at shift 15 with mask 0x8000.
    TPixelFormatInfo p{};
    p.ABitCount = uint8_t(a), p.RBitCount = uint8_t(r), p.GBitCount = uint8_t(g), p.BBitCount = uint8_t(b);
    p.BShift = 0, p.GShift = uint8_t(b), p.RShift = uint8_t(g + b), p.AShift = uint8_t(r + g + b);
    p.ABitMask = ((1u << a) - 1) << p.AShift;
    p.RBitMask = ((1u << r) - 1) << p.RShift;
    p.GBitMask = ((1u << g) - 1) << p.GShift;
    p.BBitMask = (1u << b) - 1;
    return p;
}

// Infos holds the descriptors in insertion order, Index maps a format value from 0 to 255 to its
// position in Infos or -1, and Identifiers lists the format values in the same order as Infos.
struct TFormatTable {
    std::vector<TImageFormatInfo> Infos;
    std::array<int16_t, 256> Index{};
    std::vector<TImageFormat> Identifiers;

    // Every entry starts out plain: plain size formula, no dimension rounding and the generic
    // accessors. The builders below then overwrite fields. The returned reference points into
    // Infos.
    TImageFormatInfo& Add(TImageFormat AFormat, const char* AName, int ABytes, int AChannels) {
        TImageFormatInfo info;
        info.Format = AFormat;
        info.Name = AName;
        info.BytesPerPixel = ABytes;
        info.ChannelCount = AChannels;
        info.GetPixelsSize = PlainPixelsSize;
        info.CheckDimensions = PlainCheckDimensions;
        info.GetPixel32 = FormatGetPixel32;
        info.SetPixel32 = FormatSetPixel32;
        info.GetPixelFP = FormatGetPixelFP;
        info.SetPixelFP = FormatSetPixelFP;
        Infos.push_back(info);
        return Infos.back();
    }
    // Only the two-channel gray formats, A8Gray8 and A16Gray16, get an alpha channel.
    TImageFormatInfo& Gray(TImageFormat AFormat, const char* AName, int ABytes, int AChannels) {
        TImageFormatInfo& info = Add(AFormat, AName, ABytes, AChannels);
        info.HasGrayChannel = true;
        info.HasAlphaChannel = AChannels == 2;
        return info;
    }
    TImageFormatInfo& Packed(TImageFormat AFormat, const char* AName, int a, int r, int g, int b) {
        // Bytes per pixel is 1 when all bits fit in 8 and 2 otherwise: R3G3B2 has 8 bits, giving
        // (8 + 7) / 8 = 1; R5G6B5 has 16, giving 2; X5R1G1B1 has 3, giving 1. Formats with a = 0
        // report three channels, and the bits above R are never read or written.
        TImageFormatInfo& info = Add(AFormat, AName, (a + r + g + b + 7) / 8 > 1 ? 2 : 1, a > 0 ? 4 : 3);
        info.UsePixelFormat = true;
        info.HasAlphaChannel = a > 0;
        info.PixelFormat = PackedMasks(a, r, g, b);
        return info;
    }
    // APartner is the entry with the R and B storage swapped. ASwapped marks the entry whose
    // memory starts with R: GetPixel64 reads B16G16R16's red from offset 0, while R16G16B16 keeps
    // blue there.
    TImageFormatInfo& Swapped(TImageFormat AFormat, const char* AName, int ABytes, int AChannels, TImageFormat APartner,
                              bool ASwapped) {
        TImageFormatInfo& info = Add(AFormat, AName, ABytes, AChannels);
        info.HasAlphaChannel = AChannels == 4;
        info.RBSwapFormat = APartner;
        info.IsRBSwapped = ASwapped;
        return info;
    }
    // Block entries have 0 bytes per pixel and null per-pixel accessors, and they size and round
    // through the block functions. SpecialNearestFormat is A8R8G8B8 for the colour formats and
    // ATI2N and Gray8 for BTC and ATI1N, matching the 4-byte and 1-byte pixels that DecodeBlocks
    // and EncodeBlocks use.
    TImageFormatInfo& Block(TImageFormat AFormat, const char* AName, int AChannels, TImageFormat ANearest) {
        TImageFormatInfo& info = Add(AFormat, AName, 0, AChannels);
        info.IsSpecial = true;
        info.HasAlphaChannel = AChannels == 4;
        info.SpecialNearestFormat = ANearest;
        info.GetPixelsSize = BlockPixelsSize;
        info.CheckDimensions = BlockCheckDimensions;
        info.GetPixel32 = nullptr, info.SetPixel32 = nullptr, info.GetPixelFP = nullptr, info.SetPixelFP = nullptr;
        return info;
    }

    TFormatTable() {
        // 33 entries are added, fewer than the 40 reserved, so push_back never reallocates while a
        // reference returned by Add is still being filled in.
        Infos.reserve(40);
        TImageFormatInfo& index8 = Add(ifIndex8, "Index8", 1, 1);
        index8.IsIndexed = true, index8.HasAlphaChannel = true, index8.PaletteEntries = 256;
        Gray(ifGray8, "Gray8", 1, 1);
        Gray(ifA8Gray8, "A8Gray8", 2, 2);
        Gray(ifGray16, "Gray16", 2, 1);
        Gray(ifGray32, "Gray32", 4, 1);
        Gray(ifGray64, "Gray64", 8, 1);
        Gray(ifA16Gray16, "A16Gray16", 4, 2);
        Packed(ifX5R1G1B1, "X5R1G1B1", 0, 1, 1, 1);
        Packed(ifR3G3B2, "R3G3B2", 0, 3, 3, 2);
        Packed(ifR5G6B5, "R5G6B5", 0, 5, 6, 5);
        Packed(ifA1R5G5B5, "A1R5G5B5", 1, 5, 5, 5);
        Packed(ifA4R4G4B4, "A4R4G4B4", 4, 4, 4, 4);
        Packed(ifX1R5G5B5, "X1R5G5B5", 0, 5, 5, 5);
        Packed(ifX4R4G4B4, "X4R4G4B4", 0, 4, 4, 4);
        Add(ifR8G8B8, "R8G8B8", 3, 3);
        Add(ifA8R8G8B8, "A8R8G8B8", 4, 4).HasAlphaChannel = true;
        Add(ifX8R8G8B8, "X8R8G8B8", 4, 3);
        Swapped(ifR16G16B16, "R16G16B16", 6, 3, ifB16G16R16, false);
        Swapped(ifA16R16G16B16, "A16R16G16B16", 8, 4, ifA16B16G16R16, false);
        Swapped(ifB16G16R16, "B16G16R16", 6, 3, ifR16G16B16, true);
        Swapped(ifA16B16G16R16, "A16B16G16R16", 8, 4, ifA16R16G16B16, true);
        Add(ifR32F, "R32F", 4, 1).IsFloatingPoint = true;
        Swapped(ifA32R32G32B32F, "A32R32G32B32F", 16, 4, ifA32B32G32R32F, false).IsFloatingPoint = true;
        Swapped(ifA32B32G32R32F, "A32B32G32R32F", 16, 4, ifA32R32G32B32F, true).IsFloatingPoint = true;
        Add(ifR16F, "R16F", 2, 1).IsFloatingPoint = true;
        Swapped(ifA16R16G16B16F, "A16R16G16B16F", 8, 4, ifA16B16G16R16F, false).IsFloatingPoint = true;
        Swapped(ifA16B16G16R16F, "A16B16G16R16F", 8, 4, ifA16R16G16B16F, true).IsFloatingPoint = true;
        Block(ifDXT1, "DXT1", 4, ifA8R8G8B8);
        Block(ifDXT3, "DXT3", 4, ifA8R8G8B8);
        Block(ifDXT5, "DXT5", 4, ifA8R8G8B8);
        Block(ifBTC, "BTC", 1, ifGray8);
        Block(ifATI1N, "ATI1N", 1, ifGray8);
        Block(ifATI2N, "ATI2N", 2, ifA8R8G8B8);
        // Format values without an entry stay at -1, which FindImageFormatInfo reports as null.
        // Every format value must lie in 0..255 because it indexes this array directly; a repeated
        // value would leave Index pointing at the later entry.
        Index.fill(-1);
        for (size_t i = 0; i < Infos.size(); ++i) {
            Index[Infos[i].Format] = int16_t(i);
            Identifiers.push_back(Infos[i].Format);
        }
    }
};

// Function-local static: built on first use, with initialisation that C++ makes thread-safe, and
// never modified afterwards, so pointers into it stay valid for the whole run.
const TFormatTable& Table() {
    static const TFormatTable table;
    return table;
}

}  // namespace

// The range check comes before the array access. Negative, too large or unlisted format values all
// give null.
const TImageFormatInfo* FindImageFormatInfo(TImageFormat AFormat) {
    if (AFormat < 0 || AFormat > 255) return nullptr;
    const TFormatTable& table = Table();
    const int index = table.Index[AFormat];
    return index < 0 ? nullptr : &table.Infos[index];
}

// Same order as the table was built: Index8, the gray formats, packed, byte, 16-bit, float and
// finally the block formats.
const std::vector<TImageFormat>& GetImageFormatIdentifiers() {
    return Table().Identifiers;
}

// Returns -1 for an unknown format or a negative dimension; a zero dimension gives 0. Example:
// DXT1 at 10 x 6 gives 48 through BlockPixelsSize.
int64_t GetImageDataSize(TImageFormat AFormat, int64_t AWidth, int64_t AHeight) {
    const TImageFormatInfo* info = FindImageFormatInfo(AFormat);
    if (!info || AWidth < 0 || AHeight < 0) return -1;
    return info->GetPixelsSize(AFormat, AWidth, AHeight);
}

// Returns channels in the order B, G, R, A at 16 bits. 8-bit channels are multiplied by 257, and
// Gray32 and Gray64 keep their top 16 bits. Layouts missing from the switch fall through to the
// packed and float decoders, and any format no branch handles (the block formats) yields all
// zeros.
TColor64Rec GetPixel64(const uint8_t* p, const TImageFormatInfo& AInfo, const TColor32Rec* APalette) {
    switch (AInfo.Format) {
        case ifIndex8:
            return Expand32(APalette[p[0]]);
        case ifGray8: {
            const uint16_t g = uint16_t(p[0] * 257);
            return {g, g, g, 65535};
        }
        case ifA8Gray8: {
            const uint16_t g = uint16_t(p[0] * 257);
            return {g, g, g, uint16_t(p[1] * 257)};
        }
        case ifGray16: {
            const uint16_t g = Load<uint16_t>(p);
            return {g, g, g, 65535};
        }
        case ifGray32: {
            const uint16_t g = uint16_t(Load<uint32_t>(p) >> 16);
            return {g, g, g, 65535};
        }
        case ifGray64: {
            const uint16_t g = uint16_t(Load<uint64_t>(p) >> 48);
            return {g, g, g, 65535};
        }
        case ifA16Gray16: {
            const uint16_t g = Load<uint16_t>(p);
            return {g, g, g, Load<uint16_t>(p + 2)};
        }
        case ifR8G8B8:
        case ifX8R8G8B8:
            return {uint16_t(p[0] * 257), uint16_t(p[1] * 257), uint16_t(p[2] * 257), 65535};
        case ifA8R8G8B8:
            return {uint16_t(p[0] * 257), uint16_t(p[1] * 257), uint16_t(p[2] * 257), uint16_t(p[3] * 257)};
        case ifR16G16B16:
            return {Load<uint16_t>(p), Load<uint16_t>(p + 2), Load<uint16_t>(p + 4), 65535};
        case ifA16R16G16B16:
            return {Load<uint16_t>(p), Load<uint16_t>(p + 2), Load<uint16_t>(p + 4), Load<uint16_t>(p + 6)};
        case ifB16G16R16:
            return {Load<uint16_t>(p + 4), Load<uint16_t>(p + 2), Load<uint16_t>(p), 65535};
        case ifA16B16G16R16:
            return {Load<uint16_t>(p + 4), Load<uint16_t>(p + 2), Load<uint16_t>(p), Load<uint16_t>(p + 6)};
        default:
            break;
    }
    if (AInfo.UsePixelFormat) {
        const TPixelFormatInfo& f = AInfo.PixelFormat;
        // Packed pixels are one byte or one 16-bit word in host order. Example for R5G6B5: 0xF800
        // masks to R = 31, which expands to 65535, while G and B are 0. Formats without alpha bits
        // report opaque.
        const uint32_t v = AInfo.BytesPerPixel == 1 ? p[0] : Load<uint16_t>(p);
        return {ExpandBits((v & f.BBitMask) >> f.BShift, f.BBitCount),
                ExpandBits((v & f.GBitMask) >> f.GShift, f.GBitCount),
                ExpandBits((v & f.RBitMask) >> f.RShift, f.RBitCount),
                f.ABitCount ? ExpandBits((v & f.ABitMask) >> f.AShift, f.ABitCount) : uint16_t(65535)};
    }
    if (AInfo.IsFloatingPoint) {
        const TColorFPRec c = GetFloatPixel(p, AInfo.Format);
        return {UnitToWord(c.B), UnitToWord(c.G), UnitToWord(c.R), UnitToWord(c.A)};
    }
    return {0, 0, 0, 0};
}

// Gray is checked first, so gray targets take the luminance of R, G and B plus alpha; float and
// packed follow, then the explicit byte and 16-bit layouts. Index8 and the block formats match no
// branch and leave p unwritten; FormatSetPixel32 handles Index8 before it would reach here.
void SetPixel64(uint8_t* p, const TImageFormatInfo& AInfo, TColor64Rec c) {
    if (AInfo.HasGrayChannel) {
        SetGray(p, AInfo.Format, uint16_t(GrayFromRGB(c.R, c.G, c.B)), c.A);
        return;
    }
    if (AInfo.IsFloatingPoint) {
        constexpr float k = 1.0f / 65535.0f;
        SetFloatPixel(p, AInfo.Format, {c.B * k, c.G * k, c.R * k, c.A * k});
        return;
    }
    if (AInfo.UsePixelFormat) {
        const TPixelFormatInfo& f = AInfo.PixelFormat;
        // Example for R5G6B5 with R = 65535, G = 32768 and B = 0: R reduces to 31 and G to (32768
        // * 63 + 32767) / 65535 = 32, so v = 0xF800 | 0x0400 = 0xFC00.
        uint32_t v = (ReduceBits(c.B, f.BBitCount) << f.BShift) | (ReduceBits(c.G, f.GBitCount) << f.GShift) |
                     (ReduceBits(c.R, f.RBitCount) << f.RShift);
        if (f.ABitCount) v |= ReduceBits(c.A, f.ABitCount) << f.AShift;
        if (AInfo.BytesPerPixel == 1)
            p[0] = uint8_t(v);
        else
            Store<uint16_t>(p, uint16_t(v));
        return;
    }
    switch (AInfo.Format) {
        case ifR8G8B8:
        case ifX8R8G8B8:
            p[0] = uint8_t(c.B >> 8), p[1] = uint8_t(c.G >> 8), p[2] = uint8_t(c.R >> 8);
            break;
        case ifA8R8G8B8:
            p[0] = uint8_t(c.B >> 8), p[1] = uint8_t(c.G >> 8), p[2] = uint8_t(c.R >> 8), p[3] = uint8_t(c.A >> 8);
            break;
        case ifR16G16B16:
            Store(p, c.B), Store(p + 2, c.G), Store(p + 4, c.R);
            break;
        case ifA16R16G16B16:
            Store(p, c.B), Store(p + 2, c.G), Store(p + 4, c.R), Store(p + 6, c.A);
            break;
        case ifB16G16R16:
            Store(p, c.R), Store(p + 2, c.G), Store(p + 4, c.B);
            break;
        case ifA16B16G16R16:
            Store(p, c.R), Store(p + 2, c.G), Store(p + 4, c.B), Store(p + 6, c.A);
            break;
        default:
            break;
    }
}

// An exact 32-bit match returns at once. Otherwise the entry with the smallest summed absolute
// difference over the four channels wins, and because the comparison is strict, ties keep the
// earliest entry. Returns -1 when ACount is below 1.
int FindNearestPaletteColor(const TColor32Rec* APalette, int ACount, TColor32Rec AColor) {
    if (ACount < 1) return -1;
    int best = 0;
    int bestDistance = 1021;  // above the largest possible distance, so some entry is always chosen
    for (int i = 0; i < ACount; ++i) {
        const TColor32Rec e = APalette[i];
        if (e.Color == AColor.Color) return i;
        const int distance =
            std::abs(e.R - AColor.R) + std::abs(e.G - AColor.G) + std::abs(e.B - AColor.B) + std::abs(e.A - AColor.A);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// ---- conversion -------------------------------------------------------------------------------------------------

namespace {

// Conversion families. ClassOf tests them in this order, so an entry that is both indexed and gray
// would count as indexed; block entries end up as Color.
enum class TFormatClass { Indexed, Gray, Float, Color };

TFormatClass ClassOf(const TImageFormatInfo& AInfo) {
    if (AInfo.IsIndexed) return TFormatClass::Indexed;
    if (AInfo.HasGrayChannel) return TFormatClass::Gray;
    if (AInfo.IsFloatingPoint) return TFormatClass::Float;
    return TFormatClass::Color;
}

// The three layouts that share B, G and R in their first three bytes, which lets the fast paths of
// ConvertPixels copy bytes directly.
bool IsByteColor(const TImageFormatInfo& AInfo) {
    return AInfo.Format == ifR8G8B8 || AInfo.Format == ifA8R8G8B8 || AInfo.Format == ifX8R8G8B8;
}

}  // namespace

// The special cases are tried in order, each returning after it has handled all count pixels;
// anything left over takes the general path at 16 bits per channel. The alpha byte written by the
// byte paths is 255 for a target with alpha and 0 otherwise, so an X8R8G8B8 target gets 0 there.
void ConvertPixels(const TImageFormatInfo& S, const uint8_t* src, const TColor32Rec* pal, const TImageFormatInfo& D,
                   uint8_t* dst, int64_t count) {
    const int sb = S.BytesPerPixel, db = D.BytesPerPixel;
    const TFormatClass sc = ClassOf(S), dc = ClassOf(D);
    const uint8_t alpha = D.HasAlphaChannel ? 255 : 0;
    // Only pairs that differ in size take this path, which means R8G8B8 against one of the 4-byte
    // layouts. A8R8G8B8 to X8R8G8B8 has the same size and goes the general way.
    if (sc == TFormatClass::Color && dc == TFormatClass::Color && IsByteColor(S) && IsByteColor(D) && sb != db) {
        if (sb == 3) {  // three to four bytes
            for (int64_t i = 0; i < count; ++i, src += 3, dst += 4)
                dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = alpha;
        } else {  // four to three: alpha dropped
            for (int64_t i = 0; i < count; ++i, src += 4, dst += 3) dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
        }
        return;
    }
    // Reads R from byte 2 and B from byte 0; a fourth byte, if present, is skipped through the sb
    // stride and plays no part.
    if (sc == TFormatClass::Color && D.Format == ifGray8 && IsByteColor(S)) {
        for (int64_t i = 0; i < count; ++i, src += sb) dst[i] = uint8_t(GrayFromRGB(src[2], src[1], src[0]));
        return;
    }
    // Replicates the gray byte into B, G and R; 4-byte targets also get the alpha byte chosen
    // above.
    if (S.Format == ifGray8 && dc == TFormatClass::Color && IsByteColor(D)) {
        for (int64_t i = 0; i < count; ++i, dst += db) {
            dst[0] = dst[1] = dst[2] = src[i];
            if (db == 4) dst[3] = alpha;
        }
        return;
    }
    if (S.Format == ifGray8 && D.Format == ifGray16) {
        // Shifts by 8, so 0xAB becomes 0xAB00 and 0xFF becomes 0xFF00, where the general path
        // would multiply by 257.
        for (int64_t i = 0; i < count; ++i) Store<uint16_t>(dst + 2 * i, uint16_t(src[i] << 8));
        return;
    }
    if (S.Format == ifGray16 && D.Format == ifGray8) {
        // Keeps the high byte: 0xABCD becomes 0xAB.
        for (int64_t i = 0; i < count; ++i) dst[i] = uint8_t(Load<uint16_t>(src + 2 * i) >> 8);
        return;
    }
    if (sc == TFormatClass::Float || dc == TFormatClass::Float) {
        // Floating point on either side: through four floats, clamped to 0 .. 1 towards integer targets.
        for (int64_t i = 0; i < count; ++i, src += sb, dst += db)
            FormatSetPixelFP(dst, D, nullptr, FormatGetPixelFP(src, S, pal));
        return;
    }
    // The general path widens to 16 bits per channel and narrows to the target, using the packed
    // masks, the gray luminance or the explicit layouts as each format requires.
    for (int64_t i = 0; i < count; ++i, src += sb, dst += db) SetPixel64(dst, D, GetPixel64(src, S, pal));
}

// ---- colour reduction -------------------------------------------------------------------------------------------

namespace {

// One distinct colour after masking and the number of source pixels that had it.
struct TColorBin {
    uint32_t Color;  // masked, 0xAARRGGBB
    uint32_t Count;
};

// A box in ARGB space over some bins. Min and Max use the channel indices of Channel (0 = A
// through 3 = B), Total counts the pixels in it, and Average is set once splitting has finished.
struct TColorBox {
    std::array<int, 4> Min, Max;  // channels A, R, G, B
    uint64_t Total = 0;
    std::vector<TColorBin> Colors;
    TColor32Rec Average{};
};

// Index 0 takes bits 24..31 and index 3 bits 0..7: for 0x80FF4020, index 2 gives 0x40.
int Channel(uint32_t AColor, int AIndex) {
    return int(AColor >> (24 - 8 * AIndex)) & 0xFF;
}

// Recomputes bounds and pixel total from the bins. An empty box ends with Min 255 and Max 0, so
// its extent is negative and the split search never picks it.
void MeasureBox(TColorBox& ABox) {
    ABox.Min = {255, 255, 255, 255};
    ABox.Max = {0, 0, 0, 0};
    ABox.Total = 0;
    for (const TColorBin& bin : ABox.Colors) {
        for (int c = 0; c < 4; ++c) {
            ABox.Min[c] = std::min(ABox.Min[c], Channel(bin.Color, c));
            ABox.Max[c] = std::max(ABox.Max[c], Channel(bin.Color, c));
        }
        ABox.Total += bin.Count;
    }
}

}  // namespace

// Steps: read each pixel as 32-bit through GetPixel32 (null for block formats, so the source must
// be plain), build a histogram of masked colours, split boxes, average them, sort by pixel count,
// fill the palette, then map each pixel to a box. Indices are stored as bytes, so box numbers must
// stay within 0..255.
void ReduceColors(const TImageFormatInfo& ASrcInfo, const uint8_t* ASrc, const TColor32Rec* ASrcPalette, int64_t ACount,
                  uint8_t* AIndices, TColor32Rec* APalette, int AEntries, uint8_t AChannelMask) {
    // The mask is repeated into all four channel bytes: 0xF0 gives 0xF0F0F0F0, dropping the low 4
    // bits of every channel so that near colours share one bin.
    const uint32_t mask32 = uint32_t(AChannelMask) * 0x01010101u;
    std::vector<uint32_t> pixels(static_cast<size_t>(ACount));
    for (int64_t i = 0; i < ACount; ++i)
        pixels[i] = ASrcInfo.GetPixel32(ASrc + i * ASrcInfo.BytesPerPixel, ASrcInfo, ASrcPalette).Color;

    // Histogram of the masked colours.
    std::unordered_map<uint32_t, uint32_t> histogram;
    // Raw pixels stay in pixels for the final lookup; only the histogram keys are masked.
    for (uint32_t pixel : pixels) ++histogram[pixel & mask32];

    std::vector<TColorBox> boxes(1);
    boxes[0].Colors.reserve(histogram.size());
    for (const auto& [color, count] : histogram) boxes[0].Colors.push_back({color, count});
    MeasureBox(boxes[0]);
    // The box and channel with the largest weighted range get split. With these weights a green
    // range of 10 (12020) beats a red range of 19 (11628).
    static constexpr int Weights[4] = {1024, 612, 1202, 234};  // A, R, G, B

    // Stops at AEntries boxes or when no box has a range above zero, for example when there are
    // fewer distinct colours than entries, so fewer boxes than AEntries can remain.
    while (int(boxes.size()) < AEntries) {
        int bestBox = -1, bestChannel = 0;
        int64_t bestExtent = 0;
        for (size_t b = 0; b < boxes.size(); ++b)
            for (int c = 0; c < 4; ++c) {
                const int64_t extent = int64_t(boxes[b].Max[c] - boxes[b].Min[c]) * Weights[c];
                if (extent > bestExtent) bestExtent = extent, bestBox = int(b), bestChannel = c;
            }
        if (bestBox < 0) break;
        TColorBox& box = boxes[bestBox];
        // Bins at or below the midpoint go to the lower half. Because Min <= split < Max, both
        // halves get at least one bin: Min 10 and Max 11 give split 10, putting 10 in the lower
        // half and 11 in the upper one.
        const int split = (box.Min[bestChannel] + box.Max[bestChannel]) / 2;
        TColorBox upper;
        std::vector<TColorBin> lower;
        for (const TColorBin& bin : box.Colors)
            (Channel(bin.Color, bestChannel) <= split ? lower : upper.Colors).push_back(bin);
        box.Colors = std::move(lower);
        MeasureBox(box);
        MeasureBox(upper);
        // Appended only after both MeasureBox calls, because push_back may reallocate and
        // invalidate the box reference.
        boxes.push_back(std::move(upper));
    }

    for (TColorBox& box : boxes) {
        uint64_t sums[4] = {0, 0, 0, 0};
        for (const TColorBin& bin : box.Colors)
            for (int c = 0; c < 4; ++c) sums[c] += uint64_t(Channel(bin.Color, c)) * bin.Count;
        const uint64_t total = std::max<uint64_t>(box.Total, 1);
        box.Average.A = uint8_t(sums[0] / total), box.Average.R = uint8_t(sums[1] / total);
        box.Average.G = uint8_t(sums[2] / total), box.Average.B = uint8_t(sums[3] / total);
        // Widens each range to cover every raw colour its masked bins stand for, because the
        // lookup below tests unmasked pixels: with mask 0xF0, Min 0x47 becomes 0x40 and Max 0x40
        // becomes 0x40 + 0x0F = 0x4F.
        for (int c = 0; c < 4; ++c) {
            box.Min[c] &= AChannelMask;
            box.Max[c] = (box.Max[c] & AChannelMask) + (255 ^ AChannelMask);
        }
    }
    // Selection sort so that boxes, and with them palette entries, run from most to fewest pixels.
    // It has to happen before the index lookup so that box numbers match palette positions.
    for (size_t i = 0; i < boxes.size(); ++i) {
        size_t largest = i;
        for (size_t j = i + 1; j < boxes.size(); ++j)
            if (boxes[j].Total > boxes[largest].Total) largest = j;
        if (largest != i) std::swap(boxes[i], boxes[largest]);
    }
    // Unused palette slots become 0xFF000000, which is alpha 255 and zero colour under the
    // 0xAARRGGBB layout noted on TColorBin.
    for (int i = 0; i < AEntries; ++i) {
        if (i < int(boxes.size())) {
            APalette[i] = boxes[i].Average;
        } else {
            APalette[i].Color = 0xFF000000;
        }
    }

    // The result is cached per distinct raw pixel. The widened ranges can overlap, so the first
    // match in sorted order, which is the larger box, wins; a pixel that no box contains gets
    // index 0.
    std::unordered_map<uint32_t, uint8_t> indexOf;
    for (int64_t i = 0; i < ACount; ++i) {
        const uint32_t pixel = pixels[i];
        auto found = indexOf.find(pixel);
        if (found == indexOf.end()) {
            uint8_t index = 0;
            for (size_t b = 0; b < boxes.size(); ++b) {
                bool inside = true;
                for (int c = 0; c < 4 && inside; ++c)
                    inside = Channel(pixel, c) >= boxes[b].Min[c] && Channel(pixel, c) <= boxes[b].Max[c];
                if (inside) {
                    index = uint8_t(b);
                    break;
                }
            }
            found = indexOf.emplace(pixel, index).first;
        }
        AIndices[i] = found->second;
    }
}

// ---- block codecs -----------------------------------------------------------------------------------------------

namespace {

// Replicates the top bits into the low bits so that full scale maps to 255: r = 31 gives 248 | 7 =
// 255, and g = 32 gives 128 | 2 = 130. The output order is R, G, B.
inline void Unpack565(uint16_t v, uint8_t* rgb) {
    const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    rgb[0] = uint8_t((r << 3) | (r >> 2));
    rgb[1] = uint8_t((g << 2) | (g >> 4));
    rgb[2] = uint8_t((b << 3) | (b >> 2));
}

// Four BGRA colours of a colour block; AThreeColor allows DXT1's three-colour mode with transparent black.
inline void ColorPalette(const uint8_t* ABlock, bool ADxt1, uint32_t* AColors) {
    // Endpoints are little-endian 16-bit values, and colours are packed with blue in the low byte.
    // Example: a = (255, 0, 0) and b = (0, 0, 255) in four-colour mode give a third colour of R
    // 170, G 0, B 85. In three-colour mode the fourth entry is 0, black with alpha 0.
    const uint16_t c0 = uint16_t(ABlock[0] | (ABlock[1] << 8)), c1 = uint16_t(ABlock[2] | (ABlock[3] << 8));
    uint8_t a[3], b[3];
    Unpack565(c0, a);
    Unpack565(c1, b);
    auto pack = [](uint32_t r, uint32_t g, uint32_t bl, uint32_t al) { return bl | (g << 8) | (r << 16) | (al << 24); };
    AColors[0] = pack(a[0], a[1], a[2], 255);
    AColors[1] = pack(b[0], b[1], b[2], 255);
    if (!ADxt1 || c0 > c1) {
        AColors[2] = pack((2 * a[0] + b[0]) / 3, (2 * a[1] + b[1]) / 3, (2 * a[2] + b[2]) / 3, 255);
        AColors[3] = pack((a[0] + 2 * b[0]) / 3, (a[1] + 2 * b[1]) / 3, (a[2] + 2 * b[2]) / 3, 255);
    } else {
        AColors[2] = pack((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2, 255);
        AColors[3] = 0;
    }
}

// Each pixel takes 2 index bits, row by row from the lowest bits, so pixel x = 1, y = 2 uses bits
// 18 and 19. ADst receives four 4-byte pixels per row, with rows APitch bytes apart.
inline void DecodeColorBlock(const uint8_t* ABlock, bool ADxt1, uint8_t* ADst, int APitch) {
    uint32_t colors[4];
    ColorPalette(ABlock, ADxt1, colors);
    const uint32_t indices =
        uint32_t(ABlock[4]) | (uint32_t(ABlock[5]) << 8) | (uint32_t(ABlock[6]) << 16) | (uint32_t(ABlock[7]) << 24);
    for (int y = 0; y < 4; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(ADst + y * APitch);
        for (int x = 0; x < 4; ++x) row[x] = colors[(indices >> (2 * (4 * y + x))) & 3];
    }
}

// The eight values of an interpolated single-channel block (DXT5 alpha, 3Dc).
inline void ChannelPalette(const uint8_t* ABlock, uint8_t* AValues) {
    // Eight-value mode when a0 > a1: six values interpolated in sevenths with rounding, so a0 =
    // 255 and a1 = 0 give values[2] = (6 * 255 + 3) / 7 = 219. Otherwise four interpolated values
    // follow in fifths, and 0 and 255 take the last two slots.
    const int a0 = ABlock[0], a1 = ABlock[1];
    AValues[0] = uint8_t(a0), AValues[1] = uint8_t(a1);
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i) AValues[i + 1] = uint8_t(((7 - i) * a0 + i * a1 + 3) / 7);
    } else {
        for (int i = 1; i < 5; ++i) AValues[i + 1] = uint8_t(((5 - i) * a0 + i * a1 + 2) / 5);
        AValues[6] = 0, AValues[7] = 255;
    }
}

// Writes the 16 values of a channel block into one byte of every pixel (AStride bytes apart, APitch per row).
inline void DecodeChannelBlock(const uint8_t* ABlock, uint8_t* ADst, int AStride, int APitch) {
    // The 48 bits in bytes 2..7 hold sixteen 3-bit indices, which are used from the lowest bits up
    // in row-major order.
    uint8_t values[8];
    ChannelPalette(ABlock, values);
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(ABlock[2 + i]) << (8 * i);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x, bits >>= 3) ADst[y * APitch + x * AStride] = values[bits & 7];
}

}  // namespace

// Blocks are consumed in row-major block order, and every block writes a full 4x4 area, so AWidth
// and AHeight must already be multiples of 4 (see BlockCheckDimensions). BTC and ATI1N write one
// gray byte per pixel; the rest write 4-byte BGRA.
void DecodeBlocks(TImageFormat AFormat, const uint8_t* ABlocks, int AWidth, int AHeight, uint8_t* APixels) {
    const bool gray = AFormat == ifBTC || AFormat == ifATI1N;
    const int bpp = gray ? 1 : 4, pitch = AWidth * bpp;
    for (int by = 0; by < AHeight; by += 4) {
        for (int bx = 0; bx < AWidth; bx += 4) {
            uint8_t* dst = APixels + by * pitch + bx * bpp;
            switch (AFormat) {
                case ifDXT1:
                    DecodeColorBlock(ABlocks, true, dst, pitch);
                    ABlocks += 8;
                    break;
                case ifDXT3:
                    // DXT3 keeps 8 bytes of explicit 4-bit alpha ahead of the colour block. The
                    // low nibble belongs to the earlier pixel, and multiplying by 17 maps 15 to
                    // 255 and 8 to 136.
                    DecodeColorBlock(ABlocks + 8, false, dst, pitch);
                    for (int i = 0; i < 16; ++i) {
                        const int nibble = (ABlocks[i / 2] >> (4 * (i & 1))) & 15;
                        dst[(i / 4) * pitch + (i % 4) * 4 + 3] = uint8_t(nibble * 17);
                    }
                    ABlocks += 16;
                    break;
                case ifDXT5:
                    // DXT5 also has its channel block first; it goes into byte 3 of each pixel, 4
                    // bytes apart, after the colour block has set the other bytes.
                    DecodeColorBlock(ABlocks + 8, false, dst, pitch);
                    DecodeChannelBlock(ABlocks, dst + 3, 4, pitch);
                    ABlocks += 16;
                    break;
                case ifATI1N:
                    DecodeChannelBlock(ABlocks, dst, 1, pitch);
                    ABlocks += 8;
                    break;
                case ifATI2N:
                    // First block red, second green; blue 0, opaque.
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 4; ++x) Store<uint32_t>(dst + y * pitch + x * 4, 0xFF000000u);
                    // The fill above is needed because the two channel blocks only write bytes 2
                    // and 1 of each pixel.
                    DecodeChannelBlock(ABlocks, dst + 2, 4, pitch);
                    DecodeChannelBlock(ABlocks + 8, dst + 1, 4, pitch);
                    ABlocks += 16;
                    break;
                default: {  // ifBTC: two grey levels and one selector bit per pixel
                    // Bytes 0 and 1 are the two gray levels, and bytes 2..3 hold one selector bit
                    // per pixel, starting at bit 0; a set bit picks byte 1.
                    const uint16_t bits = uint16_t(ABlocks[2] | (ABlocks[3] << 8));
                    for (int i = 0; i < 16; ++i) dst[(i / 4) * pitch + i % 4] = ABlocks[(bits >> i) & 1];
                    ABlocks += 4;
                    break;
                }
            }
        }
    }
}

namespace {

// Rounds each 8-bit channel to 5 or 6 bits: 255 gives 31, and 128 gives (128 * 31 + 127) / 255 =
// 16.
inline uint16_t Pack565(int r, int g, int b) {
    return uint16_t(((r * 31 + 127) / 255 << 11) | ((g * 63 + 127) / 255 << 5) | ((b * 31 + 127) / 255));
}

// Encodes 16 BGRA pixels into an 8-byte colour block. ADxt1 permits the three-colour mode for transparent pixels.
void EncodeColorBlock(const uint32_t* APixels, bool ADxt1, uint8_t* ABlock) {
    // With ADxt1, pixels whose alpha is below 128 count as transparent and are left out of the
    // fit. Only the remaining pixels contribute to the ranges, the mean and the covariance.
    bool transparent = false;
    int mn[3] = {255, 255, 255}, mx[3] = {0, 0, 0};
    double mean[3] = {0, 0, 0};
    int opaque = 0;
    for (int i = 0; i < 16; ++i) {
        const uint32_t p = APixels[i];
        if (ADxt1 && (p >> 24) < 128) {
            transparent = true;
            continue;
        }
        const int c[3] = {int(p >> 16) & 255, int(p >> 8) & 255, int(p) & 255};
        for (int k = 0; k < 3; ++k) {
            mn[k] = std::min(mn[k], c[k]), mx[k] = std::max(mx[k], c[k]);
            mean[k] += c[k];
        }
        ++opaque;
    }
    // Reached only for DXT1 blocks that are entirely transparent. Black endpoints put the block in
    // three-colour mode, and every pixel then takes index 3.
    if (opaque == 0) {
        mn[0] = mn[1] = mn[2] = mx[0] = mx[1] = mx[2] = 0;
    } else {
        // Endpoints on the colours' principal axis (power iteration on their covariance), cut to the extremes.
        for (double& m : mean) m /= opaque;
        double cov[6] = {0, 0, 0, 0, 0, 0};  // rr rg rb gg gb bb
        for (int i = 0; i < 16; ++i) {
            const uint32_t p = APixels[i];
            if (ADxt1 && (p >> 24) < 128) continue;
            const double r = (int(p >> 16) & 255) - mean[0], g = (int(p >> 8) & 255) - mean[1],
                         b = (int(p) & 255) - mean[2];
            cov[0] += r * r, cov[1] += r * g, cov[2] += r * b, cov[3] += g * g, cov[4] += g * b, cov[5] += b * b;
        }
        // The start axis comes from the channel ranges, with R and B flipped where their
        // covariance with G is negative so the axis follows the spread. The 1e-3 keeps it from
        // being zero.
        double axis[3] = {mx[0] - mn[0] + 1e-3, mx[1] - mn[1] + 1e-3, mx[2] - mn[2] + 1e-3};
        if (cov[1] < 0) axis[0] = -axis[0];
        if (cov[4] < 0) axis[2] = -axis[2];
        // Eight power-iteration steps, each scaled by its largest component. They stop early when
        // the product vanishes, for example when every counted pixel has the same colour, and the
        // axis from the previous step is kept.
        for (int iteration = 0; iteration < 8; ++iteration) {
            const double x = cov[0] * axis[0] + cov[1] * axis[1] + cov[2] * axis[2];
            const double y = cov[1] * axis[0] + cov[3] * axis[1] + cov[4] * axis[2];
            const double z = cov[2] * axis[0] + cov[4] * axis[1] + cov[5] * axis[2];
            const double length = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
            if (length < 1e-9) break;
            axis[0] = x / length, axis[1] = y / length, axis[2] = z / length;
        }
        // The projection t = (p - mean) . axis turns into a point at mean + t * axis / |axis|^2.
        // The extreme t values give the two endpoints, clamped to 0..255.
        const double norm = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
        double lo = 1e30, hi = -1e30;
        for (int i = 0; i < 16; ++i) {
            const uint32_t p = APixels[i];
            if (ADxt1 && (p >> 24) < 128) continue;
            const double t = ((int(p >> 16) & 255) - mean[0]) * axis[0] + ((int(p >> 8) & 255) - mean[1]) * axis[1] +
                             ((int(p) & 255) - mean[2]) * axis[2];
            lo = std::min(lo, t), hi = std::max(hi, t);
        }
        for (int k = 0; k < 3; ++k) {
            mn[k] = std::clamp(int(std::lround(mean[k] + lo * axis[k] / norm)), 0, 255);
            mx[k] = std::clamp(int(std::lround(mean[k] + hi * axis[k] / norm)), 0, 255);
        }
    }
    uint16_t c0 = Pack565(mx[0], mx[1], mx[2]), c1 = Pack565(mn[0], mn[1], mn[2]);
    const bool threeColor = transparent;
    // Three-colour mode, used when a DXT1 block has transparent pixels, needs c0 <= c1;
    // four-colour mode needs c0 > c1. The endpoints are swapped so the decoder picks the intended
    // mode.
    if (threeColor ? c0 > c1 : c0 < c1) std::swap(c0, c1);
    if (!threeColor && c0 == c1) {
        // A flat block: four-colour mode needs c0 > c1; index 0 everywhere keeps the colour.
        ABlock[0] = uint8_t(c0), ABlock[1] = uint8_t(c0 >> 8), ABlock[2] = uint8_t(c1), ABlock[3] = uint8_t(c1 >> 8);
        ABlock[4] = ABlock[5] = ABlock[6] = ABlock[7] = 0;
        return;
    }
    ABlock[0] = uint8_t(c0), ABlock[1] = uint8_t(c0 >> 8), ABlock[2] = uint8_t(c1), ABlock[3] = uint8_t(c1 >> 8);
    uint32_t colors[4];
    // Builds the palette exactly as the decoder will, so indices are chosen against the colours
    // that will actually be decoded. In three-colour mode only three are searched, because index 3
    // is kept for transparent pixels.
    ColorPalette(ABlock, ADxt1, colors);
    const int usable = threeColor ? 3 : 4;
    uint32_t indices = 0;
    for (int i = 0; i < 16; ++i) {
        const uint32_t p = APixels[i];
        int best = 0;
        if (threeColor && (p >> 24) < 128) {
            best = 3;
        } else {
            int bestDistance = 1 << 30;
            for (int k = 0; k < usable; ++k) {
                const int dr = int((p >> 16) & 255) - int((colors[k] >> 16) & 255);
                const int dg = int((p >> 8) & 255) - int((colors[k] >> 8) & 255);
                const int db = int(p & 255) - int(colors[k] & 255);
                const int distance = dr * dr + dg * dg + db * db;
                // Squared RGB distance; because the comparison is strict, ties keep the lower
                // index.
                if (distance < bestDistance) bestDistance = distance, best = k;
            }
        }
        indices |= uint32_t(best) << (2 * i);
    }
    for (int i = 0; i < 4; ++i) ABlock[4 + i] = uint8_t(indices >> (8 * i));
}

// Encodes 16 values into an 8-byte interpolated channel block (eight-value mode).
void EncodeChannelBlock(const uint8_t* AValues, uint8_t* ABlock) {
    // Always writes max first and min second, so a0 > a1 and the decoder uses eight-value mode. A
    // flat block has a0 == a1 and decodes in six-value mode, but with every index 0 it still gets
    // values[0], the flat value.
    int mn = 255, mx = 0;
    for (int i = 0; i < 16; ++i) mn = std::min<int>(mn, AValues[i]), mx = std::max<int>(mx, AValues[i]);
    if (mn == mx) {
        ABlock[0] = ABlock[1] = uint8_t(mn);
        std::memset(ABlock + 2, 0, 6);
        return;
    }
    ABlock[0] = uint8_t(mx), ABlock[1] = uint8_t(mn);
    uint8_t palette[8];
    ChannelPalette(ABlock, palette);
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        int best = 0, bestDistance = 256;
        for (int k = 0; k < 8; ++k) {
            // Absolute difference, starting from 256, which is above the largest possible 255, so
            // some index is always chosen.
            const int distance = std::abs(int(palette[k]) - int(AValues[i]));
            if (distance < bestDistance) bestDistance = distance, best = k;
        }
        bits |= uint64_t(best) << (3 * i);
    }
    for (int i = 0; i < 6; ++i) ABlock[2 + i] = uint8_t(bits >> (8 * i));
}

}  // namespace

// Reads each 4x4 block from APixels at bpp bytes per pixel, so AWidth and AHeight must be
// multiples of 4. Colour pixels are loaded as 32-bit words, and byte 3 and byte 1 are also kept
// separately for the channel codecs.
void EncodeBlocks(TImageFormat AFormat, const uint8_t* APixels, int AWidth, int AHeight, uint8_t* ABlocks) {
    const bool gray = AFormat == ifBTC || AFormat == ifATI1N;
    const int bpp = gray ? 1 : 4, pitch = AWidth * bpp;
    uint32_t colors[16];
    uint8_t values[16], second[16];
    for (int by = 0; by < AHeight; by += 4) {
        for (int bx = 0; bx < AWidth; bx += 4) {
            const uint8_t* src = APixels + by * pitch + bx * bpp;
            for (int i = 0; i < 16; ++i) {
                const uint8_t* p = src + (i / 4) * pitch + (i % 4) * bpp;
                if (gray) {
                    values[i] = p[0];
                } else {
                    colors[i] = Load<uint32_t>(p);
                    values[i] = p[3];  // alpha (DXT3/5), red for ATI2N below
                    second[i] = p[1];  // green
                }
            }
            switch (AFormat) {
                case ifDXT1:
                    EncodeColorBlock(colors, true, ABlocks);
                    ABlocks += 8;
                    break;
                case ifDXT3:
                    for (int i = 0; i < 8; ++i) {
                        // Rounds alpha to 4 bits, so 128 gives (128 * 15 + 127) / 255 = 8. The
                        // earlier pixel of each pair goes into the low nibble, as DecodeBlocks
                        // expects.
                        const int lo = (values[2 * i] * 15 + 127) / 255, hi = (values[2 * i + 1] * 15 + 127) / 255;
                        ABlocks[i] = uint8_t(lo | (hi << 4));
                    }
                    EncodeColorBlock(colors, false, ABlocks + 8);
                    ABlocks += 16;
                    break;
                case ifDXT5:
                    EncodeChannelBlock(values, ABlocks);
                    EncodeColorBlock(colors, false, ABlocks + 8);
                    ABlocks += 16;
                    break;
                case ifATI1N:
                    EncodeChannelBlock(values, ABlocks);
                    ABlocks += 8;
                    break;
                case ifATI2N:
                    // Overwrites the alpha values gathered above, since ATI2N has no alpha.
                    for (int i = 0; i < 16; ++i) values[i] = uint8_t(colors[i] >> 16);  // red
                    EncodeChannelBlock(values, ABlocks);
                    EncodeChannelBlock(second, ABlocks + 8);
                    ABlocks += 16;
                    break;
                default: {  // ifBTC: pixels at or above the mean take the upper level
                    int sum = 0;
                    for (uint8_t v : values) sum += v;
                    // Rounded mean. Example: eight pixels at 0 and eight at 255 give (2040 + 8) /
                    // 16 = 128, so the levels are 0 and 255. A flat block puts every pixel in the
                    // upper group and writes 0 for the unused lower level.
                    const int mean = (sum + 8) / 16;
                    int lowSum = 0, lowCount = 0, highSum = 0, highCount = 0;
                    uint16_t bits = 0;
                    for (int i = 0; i < 16; ++i) {
                        if (values[i] >= mean) {
                            bits |= uint16_t(1u << i);
                            highSum += values[i], ++highCount;
                        } else {
                            lowSum += values[i], ++lowCount;
                        }
                    }
                    ABlocks[0] = uint8_t(lowCount ? (lowSum + lowCount / 2) / lowCount : 0);
                    ABlocks[1] = uint8_t(highCount ? (highSum + highCount / 2) / highCount : 0);
                    ABlocks[2] = uint8_t(bits), ABlocks[3] = uint8_t(bits >> 8);
                    ABlocks += 4;
                    break;
                }
            }
        }
    }
}

// ---- resampling -------------------------------------------------------------------------------------------------

namespace {

// Tent kernel with radius 1; used for every filter except rfBicubic.
float TriangleKernel(float x) {
    x = std::fabs(x);
    return x < 1.0f ? 1.0f - x : 0.0f;
}

// Cubic kernel with radius 2: 1 at 0, 0 at 1 and 2, and negative between 1 and 2, which can push
// blended values slightly outside the source range.
float CatmullRomKernel(float x) {
    x = std::fabs(x);
    if (x < 1.0f) return 1.5f * x * x * x - 2.5f * x * x + 1.0f;
    if (x < 2.0f) return -0.5f * x * x * x + 2.5f * x * x - 4.0f * x + 2.0f;
    return 0.0f;
}

// Weights for consecutive source samples starting at First.
struct TContribution {
    int First;
    std::vector<float> Weights;
};

// Weights of the source samples for every target sample along one axis.
std::vector<TContribution> Contributions(int ASrcSize, int ADstSize, TResizeFilter AFilter) {
    // Example: shrinking 4 samples to 2 with the tent gives scale 2 and widen 2; target 0 is
    // centred at 0.5 and spans source -2..3. Samples outside the edge fold onto the border, giving
    // raw weights 1.0, 0.75, 0.25 and 0, which normalise to 0.5, 0.375, 0.125 and 0. If all
    // weights sum to zero, the nearest sample gets weight 1.
    const float radius = AFilter == rfBicubic ? 2.0f : 1.0f;
    float (*kernel)(float) = AFilter == rfBicubic ? CatmullRomKernel : TriangleKernel;
    const float scale = float(ASrcSize) / float(ADstSize);
    const float widen = std::max(1.0f, scale);  // a wider kernel when shrinking, so every source sample counts
    std::vector<TContribution> result(static_cast<size_t>(ADstSize));
    for (int i = 0; i < ADstSize; ++i) {
        const float center = (float(i) + 0.5f) * scale - 0.5f;
        const int first = int(std::floor(center - radius * widen)), last = int(std::ceil(center + radius * widen));
        TContribution& c = result[i];
        const int lo = std::clamp(first, 0, ASrcSize - 1), hi = std::clamp(last, 0, ASrcSize - 1);
        c.First = lo;
        c.Weights.assign(size_t(hi - lo + 1), 0.0f);
        float total = 0.0f;
        for (int s = first; s <= last; ++s) {
            const float w = kernel((float(s) - center) / widen);
            c.Weights[std::clamp(s, 0, ASrcSize - 1) - lo] += w;
            total += w;
        }
        if (total == 0.0f) {
            c.First = std::clamp(int(center + 0.5f), 0, ASrcSize - 1);
            c.Weights.assign(1, 1.0f);
        } else {
            for (float& w : c.Weights) w /= total;
        }
    }
    return result;
}

}  // namespace

// Regions are given as X and Y offsets inside an image ImageWidth pixels wide, with bpp bytes per
// pixel and rows of ImageWidth * bpp bytes. Empty regions leave the target untouched.
void StretchPixels(const TImageFormatInfo& AInfo, const TPixelRegion& S, const TPixelRegion& T, TResizeFilter AFilter) {
    const int bpp = AInfo.BytesPerPixel;
    if (S.Width <= 0 || S.Height <= 0 || T.Width <= 0 || T.Height <= 0) return;
    auto source = [&](int x, int y) { return S.Bits + (int64_t(S.Y + y) * S.ImageWidth + S.X + x) * bpp; };
    auto target = [&](int x, int y) { return T.Bits + (int64_t(T.Y + y) * T.ImageWidth + T.X + x) * bpp; };
    // Indexed pixels are copied whole rather than blended, since mixing palette indices has no
    // meaning. Source column is x * S.Width / T.Width, so 3 columns stretched to 6 read 0, 0, 1,
    // 1, 2, 2.
    if (AFilter == rfNearest || AInfo.IsIndexed) {
        std::vector<int> columns(size_t(T.Width));
        for (int x = 0; x < T.Width; ++x) columns[x] = int(int64_t(x) * S.Width / T.Width);
        for (int y = 0; y < T.Height; ++y) {
            const int sy = int(int64_t(y) * S.Height / T.Height);
            for (int x = 0; x < T.Width; ++x) std::memcpy(target(x, y), source(columns[x], sy), size_t(bpp));
        }
        return;
    }
    // Separable resampling in floats: rows first into a buffer of source height x target width, then columns.
    const std::vector<TContribution> horizontal = Contributions(S.Width, T.Width, AFilter);
    // AInfo has to be a plain format: the passes below call its GetPixelFP and SetPixelFP, which
    // are null on block entries.
    const std::vector<TContribution> vertical = Contributions(S.Height, T.Height, AFilter);
    std::vector<TColorFPRec> row(size_t(S.Width)), buffer(size_t(S.Height) * T.Width);
    for (int y = 0; y < S.Height; ++y) {
        for (int x = 0; x < S.Width; ++x) row[x] = AInfo.GetPixelFP(source(x, y), AInfo, nullptr);
        for (int x = 0; x < T.Width; ++x) {
            TColorFPRec sum{0, 0, 0, 0};
            const TContribution& c = horizontal[x];
            for (size_t k = 0; k < c.Weights.size(); ++k) {
                const TColorFPRec& p = row[c.First + k];
                const float w = c.Weights[k];
                sum.B += p.B * w, sum.G += p.G * w, sum.R += p.R * w, sum.A += p.A * w;
            }
            buffer[size_t(y) * T.Width + x] = sum;
        }
    }
    for (int y = 0; y < T.Height; ++y) {
        const TContribution& c = vertical[y];
        for (int x = 0; x < T.Width; ++x) {
            TColorFPRec sum{0, 0, 0, 0};
            for (size_t k = 0; k < c.Weights.size(); ++k) {
                const TColorFPRec& p = buffer[size_t(c.First + k) * T.Width + x];
                const float w = c.Weights[k];
                sum.B += p.B * w, sum.G += p.G * w, sum.R += p.R * w, sum.A += p.A * w;
            }
            // Integer formats are clamped because the cubic kernel's negative lobes can overshoot
            // 0..1 at edges; floating-point results are stored as computed.
            if (!AInfo.IsFloatingPoint) sum = {ClampUnit(sum.B), ClampUnit(sum.G), ClampUnit(sum.R), ClampUnit(sum.A)};
            AInfo.SetPixelFP(target(x, y), AInfo, nullptr, sum);
        }
    }
}
