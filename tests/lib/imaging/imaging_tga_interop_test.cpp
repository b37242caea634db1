// TGA files as other programs write them. The writer here follows the format's documentation and shares no code
// with the library's own writer: every image type, colour-map entry size and pixel depth it allows, colour maps that
// start past index 0, the four screen origins, an image ID, and an extension area with the footer.
#include <gtest/gtest.h>
#include <stb/stb_image.h>  // the implementation is compiled in imaging_tga_test.cpp

#include <random>

#include "imaging_support.h"
#include "lib/imaging/imaging_tga.h"

namespace {

TImageFileFormat& TGA() {
    return *FindImageFileFormatByExt("tga");
}

enum TKindClass { kMapped, kTrueColour, kGrey };

struct TTargaKind {
    const char* Name;
    TKindClass Class;
    int Depth;                         // bits of a pixel in the file
    int MapBits, MapFirst, MapLength;  // colour-mapped kinds
    bool AttributeBit;                 // 16-bit values with the top bit set somewhere
};

const TTargaKind Kinds[] = {
    {"colour-mapped, 24-bit entries", kMapped, 8, 24, 0, 200, false},
    {"colour-mapped, 32-bit entries from index 16", kMapped, 8, 32, 16, 100, false},
    {"colour-mapped, 16-bit entries with alpha", kMapped, 8, 16, 0, 64, true},
    {"colour-mapped, 16-bit entries without alpha", kMapped, 8, 16, 3, 64, false},
    {"colour-mapped, 15-bit entries", kMapped, 8, 15, 0, 32, false},
    {"colour-mapped, 16-bit indices into 300 entries", kMapped, 16, 24, 0, 300, false},
    {"colour-mapped, 16-bit indices from index 1000", kMapped, 16, 32, 1000, 50, false},
    {"true-colour, 15 bits", kTrueColour, 15, 0, 0, 0, false},
    {"true-colour, 16 bits with alpha", kTrueColour, 16, 0, 0, 0, true},
    {"true-colour, 16 bits without alpha", kTrueColour, 16, 0, 0, 0, false},
    {"true-colour, 24 bits", kTrueColour, 24, 0, 0, 0, false},
    {"true-colour, 32 bits", kTrueColour, 32, 0, 0, 0, false},
    {"grey, 8 bits", kGrey, 8, 0, 0, 0, false},
    {"grey with alpha, 16 bits", kGrey, 16, 0, 0, 0, false},
};

// The colour a value of the file stands for, as the documentation reads it: 5-bit channels are shifted into the
// top of their byte (compared in their five bits), 16-bit values carry alpha in their top bit when the file uses it.
TColor32Rec ColourOf(const uint8_t* AValue, int ABits, bool AGrey, bool AAttribute) {
    TColor32Rec c{};
    if (AGrey) {
        c.B = c.G = c.R = AValue[0];
        c.A = ABits == 16 ? AValue[1] : 255;
    } else if (ABits <= 16) {
        const int v = AValue[0] | AValue[1] << 8;
        c.B = uint8_t((v & 31) << 3), c.G = uint8_t((v >> 5 & 31) << 3), c.R = uint8_t((v >> 10 & 31) << 3);
        c.A = ABits == 16 && AAttribute ? (v & 0x8000 ? 255 : 0) : 255;
    } else {
        c.B = AValue[0], c.G = AValue[1], c.R = AValue[2], c.A = ABits == 32 ? AValue[3] : 255;
    }
    return c;
}

struct TWrittenTarga {
    std::vector<uint8_t> Bytes;
    std::vector<TColor32Rec> Picture;  // top row first, left to right
    bool FiveBits;                     // compare colour channels in their top five bits
};

void PutWord(std::vector<uint8_t>& ABytes, size_t AOffset, int AValue) {
    ABytes[AOffset] = uint8_t(AValue), ABytes[AOffset + 1] = uint8_t(AValue >> 8);
}

// Run-length packets as the documentation describes them: a run of 2 to 128 equal pixels, or 1 to 128 pixels
// verbatim. ACrossRows lets packets run on into the next row, as older writers did.
void EncodeRuns(const std::vector<uint8_t>& APixels, size_t ABpp, size_t AWidth, bool ACrossRows,
                std::vector<uint8_t>& AOut) {
    const size_t count = APixels.size() / ABpp;
    auto same = [&](size_t a, size_t b) {
        return std::equal(&APixels[a * ABpp], &APixels[a * ABpp] + ABpp, &APixels[b * ABpp]);
    };
    size_t i = 0;
    while (i < count) {
        const size_t end = ACrossRows ? count : (i / AWidth + 1) * AWidth;
        size_t run = 1;
        while (run < 128 && i + run < end && same(i, i + run)) ++run;
        if (run >= 2) {
            AOut.push_back(uint8_t(0x80 | (run - 1)));
            AOut.insert(AOut.end(), &APixels[i * ABpp], &APixels[i * ABpp] + ABpp);
            i += run;
            continue;
        }
        size_t raw = 1;
        while (raw < 128 && i + raw < end && !(i + raw + 1 < end && same(i + raw, i + raw + 1))) ++raw;
        AOut.push_back(uint8_t(raw - 1));
        AOut.insert(AOut.end(), &APixels[i * ABpp], &APixels[(i + raw) * ABpp]);
        i += raw;
    }
}

TWrittenTarga WriteDocumented(const TTargaKind& K, bool ARLE, int AOrigin, bool AExtras, uint32_t ASeed) {
    constexpr int W = 9, H = 6;
    std::mt19937 random(ASeed);
    const size_t bpp = size_t(K.Depth + 7) / 8, mapBpp = size_t(K.MapBits + 7) / 8;
    TWrittenTarga file{std::vector<uint8_t>(18, 0), {}, K.Depth <= 16 && K.Class == kTrueColour};

    std::vector<uint8_t> map(mapBpp * size_t(K.MapLength));
    for (uint8_t& v : map) v = uint8_t(random());
    if (K.MapBits == 16)
        for (size_t i = 1; i < map.size(); i += 2) map[i] = uint8_t(K.AttributeBit ? map[i] : map[i] & 0x7F);
    file.FiveBits |= K.Class == kMapped && K.MapBits <= 16;

    // The picture's values in file format, top-left first; some pixels repeat the one before to give runs.
    std::vector<uint8_t> values(bpp * W * H);
    for (size_t p = 0; p < size_t(W * H); ++p) {
        uint8_t* v = &values[p * bpp];
        if (p > 0 && random() % 3 == 0) {
            std::copy_n(v - bpp, bpp, v);
            continue;
        }
        if (K.Class == kMapped) {
            const int index = K.MapFirst + int(random() % uint32_t(K.MapLength));
            v[0] = uint8_t(index);
            if (bpp == 2) v[1] = uint8_t(index >> 8);
        } else {
            for (size_t b = 0; b < bpp; ++b) v[b] = uint8_t(random());
            if (K.Depth == 16) v[1] = uint8_t(K.AttributeBit ? v[1] : v[1] & 0x7F);
        }
    }
    if (K.Depth == 16 && K.AttributeBit) values[1] |= 0x80, values[3] &= 0x7F;
    for (size_t p = 0; p < size_t(W * H); ++p) {
        const uint8_t* v = &values[p * bpp];
        if (K.Class == kMapped) {
            const int index = v[0] | (bpp == 2 ? v[1] << 8 : 0);
            file.Picture.push_back(
                ColourOf(&map[size_t(index - K.MapFirst) * mapBpp], K.MapBits, false, K.AttributeBit));
        } else {
            file.Picture.push_back(ColourOf(v, K.Depth, K.Class == kGrey, K.AttributeBit));
        }
    }

    // The file's order: rows bottom-up unless bit 5 of the descriptor is set, right to left when bit 4 is.
    std::vector<uint8_t> stored;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            const int y = AOrigin & 0x20 ? r : H - 1 - r, x = AOrigin & 0x10 ? W - 1 - c : c;
            const uint8_t* v = &values[size_t(y * W + x) * bpp];
            stored.insert(stored.end(), v, v + bpp);
        }

    std::vector<uint8_t>& b = file.Bytes;
    const std::string id = AExtras ? "made elsewhere" : "";
    b[0] = uint8_t(id.size());
    b[1] = K.Class == kMapped ? 1 : 0;
    b[2] = uint8_t((K.Class == kMapped ? 1 : K.Class == kTrueColour ? 2 : 3) + (ARLE ? 8 : 0));
    if (K.Class == kMapped) PutWord(b, 3, K.MapFirst), PutWord(b, 5, K.MapLength), b[7] = uint8_t(K.MapBits);
    PutWord(b, 12, W), PutWord(b, 14, H);
    b[16] = uint8_t(K.Depth);
    const int alphaBits = K.Class == kGrey && K.Depth == 16 ? 8 : K.Depth == 32 ? 8 : K.AttributeBit ? 1 : 0;
    b[17] = uint8_t(AOrigin | alphaBits);
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), map.begin(), map.end());
    if (ARLE)
        EncodeRuns(stored, bpp, W, ASeed % 2, b);
    else
        b.insert(b.end(), stored.begin(), stored.end());
    if (AExtras) {
        // An extension area of 495 bytes, then the footer that points at it.
        const size_t extension = b.size();
        b.resize(extension + 495, 0);
        PutWord(b, extension, 495);
        const char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
        b.insert(b.end(), footer, footer + 26);
        PutWord(b, b.size() - 26, int(extension));
    }
    return file;
}

// Compares a decoded BGRA picture with the expected one; five-bit kinds compare the top five bits of colours.
void ExpectPicture(const std::vector<uint8_t>& ABGRA, const TWrittenTarga& AFile, bool AAlpha) {
    ASSERT_EQ(ABGRA.size(), AFile.Picture.size() * 4);
    const int shift = AFile.FiveBits ? 3 : 0;
    for (size_t p = 0; p < AFile.Picture.size(); ++p) {
        const TColor32Rec& e = AFile.Picture[p];
        const uint8_t expected[4] = {e.B, e.G, e.R, e.A};
        for (int k = 0; k < (AAlpha ? 4 : 3); ++k)
            ASSERT_EQ(ABGRA[p * 4 + k] >> shift, expected[k] >> shift) << "pixel " << p << " channel " << k;
    }
}

// The independent decoder handles neither right-to-left rows nor a colour map that starts past index 0.
std::vector<uint8_t> DecodeIndependently(const std::vector<uint8_t>& ABytes) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* rgba = stbi_load_from_memory(ABytes.data(), int(ABytes.size()), &width, &height, &channels, 4);
    if (!rgba) return {};
    std::vector<uint8_t> bgra(rgba, rgba + size_t(width) * height * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    stbi_image_free(rgba);
    return bgra;
}

void ExpectLoadsItsPicture(const TWrittenTarga& AFile, bool AIndependentDecoderReadsIt) {
    TDynImageDataArray loaded;
    const std::string error = ImagingErrorOf(
        [&] { ASSERT_TRUE(TGA().LoadFromMemory(AFile.Bytes.data(), int64_t(AFile.Bytes.size()), loaded)); });
    ASSERT_EQ(error, "");
    ASSERT_EQ(loaded.size(), 1u);
    TImageData ours = loaded[0];
    ASSERT_TRUE(ChangeFormat(ours, ifA8R8G8B8));
    ExpectPicture(ours.Bits, AFile, true);
    if (AIndependentDecoderReadsIt) {
        const std::vector<uint8_t> theirs = DecodeIndependently(AFile.Bytes);
        ASSERT_FALSE(theirs.empty()) << stbi_failure_reason();
        // It reads 15- and 16-bit colours as opaque.
        ExpectPicture(theirs, AFile, !AFile.FiveBits);
    }
}

TEST(TGAFromOtherPrograms, EveryKindInEveryOriginLoadsItsPicture) {
    uint32_t seed = 1;
    for (const TTargaKind& k : Kinds)
        for (bool rle : {false, true})
            for (int origin : {0x00, 0x10, 0x20, 0x30}) {
                const bool extras = seed % 3 == 0;
                SCOPED_TRACE(std::string(k.Name) + (rle ? ", run-length encoded" : "") + ", origin " +
                             std::to_string(origin) + (extras ? ", with ID and footer" : ""));
                ExpectLoadsItsPicture(WriteDocumented(k, rle, origin, extras, seed++),
                                      !(origin & 0x10) && k.MapFirst == 0);
            }
}

}  // namespace
