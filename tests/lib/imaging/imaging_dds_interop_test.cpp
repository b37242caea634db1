// DDS files as other programs write them. The writer here follows the format's documentation and shares no code
// with the library's own writer: rows packed to (width x bits per pixel + 7) / 8 bytes or one row of 4 x 4 blocks,
// cube faces one after another each with its whole chain, a volume's slices level by level.
#include <gtest/gtest.h>
#include <squish.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "imaging_support.h"
#include "lib/imaging/imaging_dds.h"

namespace {

// The registered DDS format, found by its extension and cast to its concrete type.
TDDSFileFormat& DDS() {
    return *static_cast<TDDSFileFormat*>(FindImageFileFormatByExt("dds"));
}

constexpr uint32_t DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40, DDPF_LUMINANCE = 0x20000;

// Packs four characters with the first in the lowest byte. Put32 writes that lowest byte first, so
// Code("DDS ") at offset 0 puts the characters into the file in the order they are written.
constexpr uint32_t Code(const char (&AText)[5]) {
    return uint32_t(uint8_t(AText[0])) | uint32_t(uint8_t(AText[1])) << 8 | uint32_t(uint8_t(AText[2])) << 16 |
           uint32_t(uint8_t(AText[3])) << 24;
}

// One pixel format as a file declares it: the legacy fields, or a DXGI format behind the "DX10" header.
struct TPixelFormatCase {
    const char* Name;
    // The legacy pixel-format fields in the order the header holds them: flags, FourCC, bit count,
    // then the red, green, blue and alpha masks.
    uint32_t Flags, FourCC, Bits, R, G, B, A;
    uint32_t Dxgi;   // 0 for the legacy header
    int BlockBytes;  // 0 for pixels
    TImageFormat Loaded;
    bool SwapRB;      // the file's red and blue sit where ours have blue and red
    int SquishFlags;  // an independent decoder of the blocks, 0 for none
};

// Every row is run against every layout. For rows with a Dxgi code the writer puts 0 in the
// bit-count field, so their Bits serves only BitsPerPixel here. DXT2 and DXT4 must load as DXT3
// and DXT5.
const TPixelFormatCase PixelFormats[] = {
    {"A8R8G8B8", DDPF_RGB | DDPF_ALPHAPIXELS, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, ifA8R8G8B8, false, 0},
    {"A8B8G8R8", DDPF_RGB | DDPF_ALPHAPIXELS, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, ifA8R8G8B8, true, 0},
    {"X8R8G8B8", DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, ifX8R8G8B8, false, 0},
    {"X8B8G8R8", DDPF_RGB, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, ifX8R8G8B8, true, 0},
    {"R8G8B8", DDPF_RGB, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, ifR8G8B8, false, 0},
    {"B8G8R8", DDPF_RGB, 0, 24, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, ifR8G8B8, true, 0},
    {"R5G6B5", DDPF_RGB, 0, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, ifR5G6B5, false, 0},
    {"A1R5G5B5", DDPF_RGB | DDPF_ALPHAPIXELS, 0, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, ifA1R5G5B5, false, 0},
    {"X1R5G5B5", DDPF_RGB, 0, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, ifX1R5G5B5, false, 0},
    {"A4R4G4B4", DDPF_RGB | DDPF_ALPHAPIXELS, 0, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, ifA4R4G4B4, false, 0},
    {"X4R4G4B4", DDPF_RGB, 0, 16, 0x0F00, 0x00F0, 0x000F, 0, 0, 0, ifX4R4G4B4, false, 0},
    {"R3G3B2", DDPF_RGB, 0, 8, 0xE0, 0x1C, 0x03, 0, 0, 0, ifR3G3B2, false, 0},
    {"L8", DDPF_LUMINANCE, 0, 8, 0xFF, 0, 0, 0, 0, 0, ifGray8, false, 0},
    {"L16", DDPF_LUMINANCE, 0, 16, 0xFFFF, 0, 0, 0, 0, 0, ifGray16, false, 0},
    {"A8L8", DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 0, 16, 0xFF, 0, 0, 0xFF00, 0, 0, ifA8Gray8, false, 0},
    {"A16B16G16R16", DDPF_FOURCC, 36, 0, 0, 0, 0, 0, 0, 0, ifA16B16G16R16, false, 0},
    {"R16F", DDPF_FOURCC, 111, 0, 0, 0, 0, 0, 0, 0, ifR16F, false, 0},
    {"A16B16G16R16F", DDPF_FOURCC, 113, 0, 0, 0, 0, 0, 0, 0, ifA16B16G16R16F, false, 0},
    {"R32F", DDPF_FOURCC, 114, 0, 0, 0, 0, 0, 0, 0, ifR32F, false, 0},
    {"A32B32G32R32F", DDPF_FOURCC, 116, 0, 0, 0, 0, 0, 0, 0, ifA32B32G32R32F, false, 0},
    {"DXT1", DDPF_FOURCC, Code("DXT1"), 0, 0, 0, 0, 0, 0, 8, ifDXT1, false, squish::kDxt1},
    {"DXT3", DDPF_FOURCC, Code("DXT3"), 0, 0, 0, 0, 0, 0, 16, ifDXT3, false, squish::kDxt3},
    {"DXT5", DDPF_FOURCC, Code("DXT5"), 0, 0, 0, 0, 0, 0, 16, ifDXT5, false, squish::kDxt5},
    {"DXT2", DDPF_FOURCC, Code("DXT2"), 0, 0, 0, 0, 0, 0, 16, ifDXT3, false, squish::kDxt3},
    {"DXT4", DDPF_FOURCC, Code("DXT4"), 0, 0, 0, 0, 0, 0, 16, ifDXT5, false, squish::kDxt5},
    {"ATI1", DDPF_FOURCC, Code("ATI1"), 0, 0, 0, 0, 0, 0, 8, ifATI1N, false, 0},
    {"ATI2", DDPF_FOURCC, Code("ATI2"), 0, 0, 0, 0, 0, 0, 16, ifATI2N, false, 0},
    {"BC4U", DDPF_FOURCC, Code("BC4U"), 0, 0, 0, 0, 0, 0, 8, ifATI1N, false, 0},
    {"BC5U", DDPF_FOURCC, Code("BC5U"), 0, 0, 0, 0, 0, 0, 16, ifATI2N, false, 0},
    {"DX10 BC1_UNORM_SRGB", DDPF_FOURCC, Code("DX10"), 0, 0, 0, 0, 0, 72, 8, ifDXT1, false, squish::kDxt1},
    {"DX10 BC3_UNORM", DDPF_FOURCC, Code("DX10"), 0, 0, 0, 0, 0, 77, 16, ifDXT5, false, squish::kDxt5},
    {"DX10 BC4_UNORM", DDPF_FOURCC, Code("DX10"), 0, 0, 0, 0, 0, 80, 8, ifATI1N, false, 0},
    {"DX10 BC5_UNORM", DDPF_FOURCC, Code("DX10"), 0, 0, 0, 0, 0, 83, 16, ifATI2N, false, 0},
    {"DX10 R8G8B8A8_UNORM", DDPF_FOURCC, Code("DX10"), 32, 0, 0, 0, 0, 28, 0, ifA8R8G8B8, true, 0},
    {"DX10 B8G8R8A8_UNORM", DDPF_FOURCC, Code("DX10"), 32, 0, 0, 0, 0, 87, 0, ifA8R8G8B8, false, 0},
    {"DX10 B5G6R5_UNORM", DDPF_FOURCC, Code("DX10"), 16, 0, 0, 0, 0, 85, 0, ifR5G6B5, false, 0},
    {"DX10 R16G16B16A16_FLOAT", DDPF_FOURCC, Code("DX10"), 64, 0, 0, 0, 0, 10, 0, ifA16B16G16R16F, false, 0},
};

// Finds a row by its Name. An unknown name throws, which fails the test that asked for it.
const TPixelFormatCase& Named(const std::string& AName) {
    for (const TPixelFormatCase& f : PixelFormats)
        if (AName == f.Name) return f;
    throw std::invalid_argument(AName);
}

// Bits per pixel of a pixel format without a bit count in its header.
int BitsPerPixel(const TPixelFormatCase& AFormat) {
    // A nonzero Bits is taken as it stands; otherwise the numeric FourCC decides. Block rows also
    // fall to the default, but their sizes come from BlockBytes, so this value is never used for
    // them.
    if (AFormat.Bits) return int(AFormat.Bits);
    switch (AFormat.FourCC) {
        case 111:
            return 16;
        case 114:
            return 32;
        case 116:
            return 128;
        default:  // 36, 113
            return 64;
    }
}

enum TLayout { lChain, lCube, lVolume };
// What the header says of the first image's size: its pitch, a pitch of 0, its linear size, or nothing.
enum THeaderSize { hsPitch, hsPitchZero, hsLinearSize, hsNone };

// One shape of file. Depth is read only for lVolume, since a cube always has six faces, and Levels
// counts the mip levels.
struct TLayoutCase {
    const char* Name;
    TLayout Layout;
    int Width, Height, Depth, Levels;
    THeaderSize HeaderSize;
};

// Example: the 13 x 7 full chain halves to 6 x 3, then 3 x 1, then 1 x 1, which makes 4 levels.
// Odd sizes and a missing size field check that the reader works out the sizes itself.
const TLayoutCase Layouts[] = {
    {"64 x 32 chain of 7 with its pitch", lChain, 64, 32, 1, 7, hsPitch},
    {"13 x 7 full chain with a pitch of 0", lChain, 13, 7, 1, 4, hsPitchZero},
    {"13 x 7 chain with its linear size", lChain, 13, 7, 1, 3, hsLinearSize},
    {"5 x 3 chain, no size flag", lChain, 5, 3, 1, 2, hsNone},
    {"6 x 6 cube map of 3 levels", lCube, 6, 6, 6, 3, hsPitch},
    {"6 x 5 volume of depth 3, 3 levels", lVolume, 6, 5, 3, 3, hsLinearSize},
};

struct TWrittenImage {
    int Width, Height;  // of the level
    // The exact bytes written for this image, LevelSize long.
    std::vector<uint8_t> Data;
};

struct TWrittenFile {
    std::vector<uint8_t> Bytes;
    std::vector<TWrittenImage> Images;  // in file order
};

// Stores AValue little-endian at AOffset. The vector must already reach AOffset + 4.
void Put32(std::vector<uint8_t>& ABytes, size_t AOffset, uint32_t AValue) {
    for (int b = 0; b < 4; ++b) ABytes[AOffset + b] = uint8_t(AValue >> (8 * b));
}

// Bytes in one row. For block formats this is a row of 4 x 4 blocks, at least one block wide; for
// pixel formats it is width x bits, rounded up to whole bytes. Example: width 13 in DXT1 gives 4 x
// 8 = 32, and width 5 at 24 bits gives (120 + 7) / 8 = 15.
int64_t Pitch(const TPixelFormatCase& AFormat, int AWidth) {
    if (AFormat.BlockBytes) return std::max(1, (AWidth + 3) / 4) * int64_t(AFormat.BlockBytes);
    return (int64_t(AWidth) * BitsPerPixel(AFormat) + 7) / 8;
}

int64_t LevelSize(const TPixelFormatCase& AFormat, int AWidth, int AHeight) {
    // Block formats count rows of blocks, never fewer than one, so 7 pixel rows make 2 block rows.
    const int rows = AFormat.BlockBytes ? std::max(1, (AHeight + 3) / 4) : AHeight;
    return Pitch(AFormat, AWidth) * rows;
}

// Builds a whole DDS file in memory: the magic and the 124-byte header (128 bytes), the 20-byte
// extended header when F.Dxgi is set, then image data made random from ASeed. Images keeps each
// image's bytes in file order for the checks.
TWrittenFile WriteDocumented(const TPixelFormatCase& F, const TLayoutCase& L, uint32_t ASeed) {
    constexpr uint32_t CAPS = 0x1, HEIGHT = 0x2, WIDTH = 0x4, PITCH = 0x8, PIXELFORMAT = 0x1000, MIPMAPCOUNT = 0x20000,
                       LINEARSIZE = 0x80000, DEPTH = 0x800000;
    TWrittenFile file;
    file.Bytes.assign(128, 0);
    std::vector<uint8_t>& b = file.Bytes;
    Put32(b, 0, Code("DDS "));
    Put32(b, 4, 124);
    uint32_t flags = CAPS | HEIGHT | WIDTH | PIXELFORMAT, caps = 0x1000, caps2 = 0;
    // With one level, neither the flag nor a count is written; the count field at offset 28 stays
    // 0.
    if (L.Levels > 1) flags |= MIPMAPCOUNT, caps |= 0x400008;
    if (L.HeaderSize == hsPitch || L.HeaderSize == hsPitchZero) flags |= PITCH;
    if (L.HeaderSize == hsLinearSize) flags |= LINEARSIZE;
    if (L.Layout == lCube) caps |= 0x8, caps2 = 0x200 | 0xFC00;
    if (L.Layout == lVolume) caps |= 0x8, caps2 = 0x200000, flags |= DEPTH;
    Put32(b, 8, flags);
    Put32(b, 12, uint32_t(L.Height));
    Put32(b, 16, uint32_t(L.Width));
    // Offset 20 holds the first image's pitch, its whole size, or 0, as HeaderSize says.
    // hsPitchZero sets the PITCH flag but still writes 0, so the reader has to work out the row
    // size itself.
    Put32(b, 20,
          L.HeaderSize == hsPitch        ? uint32_t(Pitch(F, L.Width))
          : L.HeaderSize == hsLinearSize ? uint32_t(LevelSize(F, L.Width, L.Height))
                                         : 0);
    Put32(b, 24, L.Layout == lVolume ? uint32_t(L.Depth) : 0);
    Put32(b, 28, L.Levels > 1 ? uint32_t(L.Levels) : 0);
    // The pixel-format block begins with its own size, 32, and its fields start at offset 80.
    Put32(b, 76, 32);
    Put32(b, 80, F.Flags);
    Put32(b, 84, F.FourCC);
    Put32(b, 88, F.Dxgi ? 0 : F.Bits);
    Put32(b, 92, F.R), Put32(b, 96, F.G), Put32(b, 100, F.B), Put32(b, 104, F.A);
    Put32(b, 108, caps);
    Put32(b, 112, caps2);
    if (F.Dxgi) {
        // The extended header follows the 128 bytes. It holds the DXGI format, the resource
        // dimension, a misc flag set only for cubes, and the array size.
        b.resize(148, 0);
        Put32(b, 128, F.Dxgi);
        Put32(b, 132, L.Layout == lVolume ? 4 : 3);  // 3D or 2D texture
        Put32(b, 136, L.Layout == lCube ? 0x4 : 0);
        Put32(b, 140, 1);  // one element: not an array
    }

    std::mt19937 random(ASeed);
    // add appends one image of ALevel. Its size is halved once per level but never drops below 1,
    // and it is filled with random bytes.
    auto add = [&](int ALevel) {
        TWrittenImage image{std::max(1, L.Width >> ALevel), std::max(1, L.Height >> ALevel), {}};
        image.Data.resize(size_t(LevelSize(F, image.Width, image.Height)));
        for (uint8_t& v : image.Data) v = uint8_t(random());
        b.insert(b.end(), image.Data.begin(), image.Data.end());
        file.Images.push_back(std::move(image));
    };
    // Faces come one after another, each with its whole chain. For a volume each level holds
    // max(1, Depth >> level) slices, so depth 3 over 3 levels gives 3, 1 and 1 slices.
    const int faces = L.Layout == lCube ? 6 : 1;
    for (int face = 0; face < faces; ++face)
        for (int level = 0; level < L.Levels; ++level) {
            const int slices = L.Layout == lVolume ? std::max(1, L.Depth >> level) : 1;
            for (int s = 0; s < slices; ++s) add(level);
        }
    return file;
}

// What the loaded image must hold: the file's bytes, with red and blue exchanged where the file had them the other
// way round.
std::vector<uint8_t> ExpectedBits(const TPixelFormatCase& AFormat, const TWrittenImage& AImage) {
    // For swapped formats, bytes 0 and 2 of each pixel are exchanged. Every swapped row is 24 or
    // 32 bits, so a pixel is 3 or 4 bytes wide, and a partial pixel at the end stays as it is.
    std::vector<uint8_t> bits = AImage.Data;
    if (AFormat.SwapRB) {
        const size_t bpp = size_t(BitsPerPixel(AFormat) / 8);
        for (size_t i = 0; i + bpp <= bits.size(); i += bpp) std::swap(bits[i], bits[i + 2]);
    }
    return bits;
}

// Our decoding of a block image against the independent decoder, over the level's own size.
void ExpectBlocksDecodeLikeTheIndependentDecoder(const TPixelFormatCase& AFormat, const TWrittenImage& AWritten,
                                                 const TImageData& ALoaded) {
    // squish decodes only the level's own width x height, while the loaded image is padded to
    // whole blocks. Rows of ours are therefore stepped by ours.Width, and squish's R, G, B, A is
    // reordered to the B, G, R, A of ifA8R8G8B8.
    std::vector<uint8_t> theirs(size_t(AWritten.Width) * AWritten.Height * 4);
    squish::DecompressImage(theirs.data(), AWritten.Width, AWritten.Height, AWritten.Data.data(), AFormat.SquishFlags);
    TImageData ours = ALoaded;
    ASSERT_TRUE(ChangeFormat(ours, ifA8R8G8B8));
    for (int y = 0; y < AWritten.Height; ++y)
        for (int x = 0; x < AWritten.Width; ++x) {
            const uint8_t* o = ours.Bits.data() + (size_t(y) * ours.Width + x) * 4;
            const uint8_t* t = theirs.data() + (size_t(y) * AWritten.Width + x) * 4;
            const int bgra[4] = {t[2], t[1], t[0], t[3]};
            for (int k = 0; k < 4; ++k) ASSERT_NEAR(o[k], bgra[k], 1) << "pixel " << x << ", " << y << " channel " << k;
        }
}

TEST(DDSFromOtherPrograms, EveryFormatInEveryLayoutLoadsTheBytesTheFileHolds) {
    // A new seed for each file gives every case different data, and runs stay repeatable.
    uint32_t seed = 1;
    for (const TPixelFormatCase& f : PixelFormats)
        for (const TLayoutCase& l : Layouts) {
            SCOPED_TRACE(std::string(f.Name) + ", " + l.Name);
            const TWrittenFile file = WriteDocumented(f, l, seed++);
            TDynImageDataArray loaded;
            ASSERT_TRUE(DDS().LoadFromMemory(file.Bytes.data(), int64_t(file.Bytes.size()), loaded));
            // There is one loaded image per written image in the same order, so each cube face and
            // each volume slice is its own entry.
            ASSERT_EQ(loaded.size(), file.Images.size());
            // The loader reports what it found through global options, which are read right after
            // the load.
            EXPECT_EQ(GetOption(ImagingDDSLoadedMipMapCount), l.Levels);
            EXPECT_EQ(GetOption(ImagingDDSLoadedCubeMap), l.Layout == lCube);
            EXPECT_EQ(GetOption(ImagingDDSLoadedVolume), l.Layout == lVolume);
            for (size_t i = 0; i < loaded.size(); ++i) {
                SCOPED_TRACE("image " + std::to_string(i));
                const TWrittenImage& written = file.Images[i];
                const int round = f.BlockBytes ? 4 : 1;
                EXPECT_EQ(loaded[i].Format, f.Loaded);
                // Block formats load rounded up to multiples of 4, so a 13 x 7 level loads as 16 x
                // 8. Pixel formats keep their size.
                EXPECT_EQ(loaded[i].Width, (written.Width + round - 1) / round * round);
                EXPECT_EQ(loaded[i].Height, (written.Height + round - 1) / round * round);
                // The bits must equal the written bytes exactly: pixel rows carry no padding and
                // block images keep the file's own blocks.
                ASSERT_EQ(loaded[i].Bits, ExpectedBits(f, written));
                if (f.SquishFlags) ExpectBlocksDecodeLikeTheIndependentDecoder(f, written, loaded[i]);
            }
        }
}

TEST(DDSFromOtherPrograms, TheTightlyPackedChainOfTheDocumentationIsItsExactSize) {
    // 64 x 32 at 24 bits, 7 levels: 6144 + 1536 + 384 + 96 + 24 + 6 + 3 bytes after the header.
    const TWrittenFile file = WriteDocumented(Named("R8G8B8"), Layouts[0], 7);
    // 128 header bytes plus the 8193 data bytes listed above.
    EXPECT_EQ(file.Bytes.size(), 8321u);
    TDynImageDataArray loaded;
    ASSERT_TRUE(DDS().LoadFromMemory(file.Bytes.data(), int64_t(file.Bytes.size()), loaded));
    ASSERT_EQ(loaded.size(), 7u);
    // The 1 x 1 last level must be the file's last three bytes, which shows that no earlier level
    // was read at the wrong size.
    EXPECT_EQ(loaded[6].Bits, file.Images[6].Data);
}

TEST(DDSFromOtherPrograms, TheFirstImagesPitchIsBelievedOnlyWhenItFitsTheData) {
    // 5 x 2 at 24 bits, one level: rows of 15 bytes.
    struct TCase {
        const char* What;
        uint32_t Pitch;
        size_t DataBytes;
        int64_t RowStart;  // where the second row starts in the data
    } cases[] = {
        {"rows padded to the declared pitch", 16, 32, 16},
        {"the declared pitch is below a row", 2, 30, 15},
        {"the declared pitch does not fit the data", 64, 30, 15},
        {"the linear size in the pitch field", 30, 30, 15},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The pitch field is overwritten and the data replaced by the bytes 0, 1, 2 and so on, so
        // each loaded byte's value is its offset in the data.
        TWrittenFile file = WriteDocumented(Named("R8G8B8"), {"", lChain, 5, 2, 1, 1, hsPitch}, 3);
        Put32(file.Bytes, 20, c.Pitch);
        file.Bytes.resize(128);
        for (size_t i = 0; i < c.DataBytes; ++i) file.Bytes.push_back(uint8_t(i));
        TDynImageDataArray loaded;
        ASSERT_TRUE(DDS().LoadFromMemory(file.Bytes.data(), int64_t(file.Bytes.size()), loaded));
        ASSERT_EQ(loaded.size(), 1u);
        // Byte 14 ends the first row in every case. Byte 15 shows where the second row was read
        // from: offset 16 when the padded pitch is honoured, 15 otherwise.
        EXPECT_EQ(loaded[0].Bits[14], 14);
        EXPECT_EQ(loaded[0].Bits[15], c.RowStart);
    }
}

TEST(DDSFromOtherPrograms, ExtendedHeadersThatNameNoSingleTextureAreRefused) {
    struct TCase {
        const char* What;
        int Offset;
        uint32_t Value;
        const char* Message;  // "" when the format is simply not one the reader knows
    } cases[] = {
        {"an array of two textures", 140, 2, "DDS texture arrays (2 elements) are not supported"},
        {"a buffer", 132, 1, "DDS resource dimension 1 is not a texture"},
        {"a format without a table entry", 128, 20, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TWrittenFile file = WriteDocumented(Named("DX10 BC1_UNORM_SRGB"), {"", lChain, 4, 4, 1, 1, hsLinearSize}, 5);
        Put32(file.Bytes, size_t(c.Offset), c.Value);
        TDynImageDataArray images;
        bool loaded = false;
        // The two refused kinds of file must mention their reason in the message. A DXGI code with
        // no table entry must still fail, but with an empty message.
        const std::string message = ImagingErrorOf(
            [&] { loaded = DDS().LoadFromMemory(file.Bytes.data(), int64_t(file.Bytes.size()), images); });
        EXPECT_FALSE(loaded);
        if (*c.Message) {
            EXPECT_NE(message.find(c.Message), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, "");
        }
        // A refused file leaves the output array empty.
        EXPECT_TRUE(images.empty());
    }
}

}  // namespace
