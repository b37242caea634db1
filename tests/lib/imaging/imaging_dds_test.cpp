/*
 * Checks the DirectDraw Surface reader and writer by saving images to bytes and loading them back,
 * and by loading headers that TDDSBuilder writes field by field. TDDSBuilder starts from a fixed
 * 128-byte header, overwrites single 32-bit fields, and appends numbered data bytes, so a test can
 * tell which file byte ended up in which pixel. The tests cover format conversion on save, mip
 * chains, cube maps, volumes, pitch and linear-size handling, and the shortening of over-long
 * chains. They also check peak memory, and that malformed headers are refused before any large
 * allocation. Each test runs inside DDSTest, which saves the global options first and restores
 * them afterwards.
 */
#include "lib/imaging/imaging_dds.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging_support.h"
#include "support/allocation_probe.h"

namespace {

// Looks up the format registered under the extension "dds" and casts it to TDDSFileFormat, so each
// test works on the shared registered instance.
TDDSFileFormat& DDS() {
    return *static_cast<TDDSFileFormat*>(FindImageFileFormatByExt("dds"));
}

// Reads the four bytes at AOffset in host byte order, the same order TDDSBuilder::Set uses to
// write them.
uint32_t HeaderField(const std::vector<uint8_t>& ABytes, int AOffset) {
    uint32_t v;
    std::memcpy(&v, ABytes.data() + AOffset, 4);
    return v;
}

// A DDS header built field by field; the image data is appended by the test.
struct TDDSBuilder {
    // Starts as the 128-byte header with every field zero. Image data is pushed after it.
    std::vector<uint8_t> Bytes = std::vector<uint8_t>(128, 0);
    // Writes the header fields every test starts from. Later Set calls replace a whole word, so a
    // test that needs other flags at offset 8 writes the complete value again.
    TDDSBuilder() { Set(0, 0x20534444), Set(4, 124), Set(8, 0x1007), Set(76, 32), Set(108, 0x1000); }
    TDDSBuilder& Set(int AOffset, uint32_t AValue) {
        std::memcpy(Bytes.data() + AOffset, &AValue, 4);
        return *this;
    }
    // Width goes at offset 16 and height at offset 12, which is the reverse of the argument order.
    TDDSBuilder& Size(uint32_t AWidth, uint32_t AHeight) { return Set(16, AWidth).Set(12, AHeight); }
    TDDSBuilder& FourCC(const char* ACode) {
        uint32_t v;
        std::memcpy(&v, ACode, 4);
        // Sets the word at 80 to 0x4 and copies the four characters of ACode into 84 exactly as
        // they are stored in memory.
        return Set(80, 0x4).Set(84, v);
    }
    TDDSBuilder& RGB(uint32_t AFlags, uint32_t ABits, uint32_t AR, uint32_t AG, uint32_t AB, uint32_t AA) {
        // Sets the pixel-format flags at 80, the bit count at 88 and the four channel masks at 92
        // to 104, in the order AR, AG, AB, AA.
        return Set(80, AFlags).Set(88, ABits).Set(92, AR).Set(96, AG).Set(100, AB).Set(104, AA);
    }
    // Byte i gets AFirst + i, wrapping modulo 256. Data(4, 10) appends 10, 11, 12, 13, so a loaded
    // pixel value shows which file offset it came from.
    TDDSBuilder& Data(size_t ACount, uint8_t AFirst = 1) {
        for (size_t i = 0; i < ACount; ++i) Bytes.push_back(uint8_t(AFirst + i));
        return *this;
    }
};

// Save options set for one test and put back afterwards.
class DDSTest : public ::testing::Test {
protected:
    // ASSERT inside SetUp stops the test if the options cannot be saved, so TearDown never pops a
    // state that was not pushed.
    void SetUp() override { ASSERT_TRUE(PushOptions()); }
    void TearDown() override { PopOptions(); }
};

TEST_F(DDSTest, EveryWriterFormatRoundTrips) {
    const TImageData pattern = PatternImage(7, 5);
    for (TImageFormat format : DDS().GetSupportedFormats()) {
        SCOPED_TRACE(GetFormatName(format));
        TImageData image = pattern;
        ASSERT_TRUE(ChangeFormat(image, format));
        const std::vector<uint8_t> bytes = SaveToBytes(DDS(), {image});
        // A single level with no mip chain must come out as exactly the 128-byte header plus the
        // raw pixel bytes.
        ASSERT_EQ(bytes.size(), 128u + size_t(image.Size));
        const TDynImageDataArray loaded = LoadFromBytes(DDS(), bytes);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0].Format, format);
        EXPECT_EQ(loaded[0].Width, image.Width);
        EXPECT_EQ(loaded[0].Height, image.Height);
        EXPECT_EQ(loaded[0].Bits, image.Bits);
    }
}

// Each case pairs a format the DDS writer does not support with the format it is converted to on
// save, which the reload then reports.
TEST_F(DDSTest, UnsupportedFormatsAreConvertedBeforeSaving) {
    struct TCase {
        TImageFormat From, Saved;
    } cases[] = {{ifIndex8, ifA8R8G8B8},
                 {ifBTC, ifA8R8G8B8},
                 {ifA16R16G16B16F, ifA16B16G16R16F},
                 {ifA32R32G32B32F, ifA32B32G32R32F},
                 {ifA16Gray16, ifA8Gray8},
                 {ifGray32, ifGray16},
                 {ifR16G16B16, ifA16B16G16R16},
                 {ifX5R1G1B1, ifX8R8G8B8}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(GetFormatName(c.From));
        TImageData image = MakeImage(4, 4, c.From);
        const TDynImageDataArray loaded = LoadFromBytes(DDS(), SaveToBytes(DDS(), {image}));
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0].Format, c.Saved);
    }
}

TEST_F(DDSTest, SingleImageHeaderAndMipChainWithResampling) {
    const std::vector<uint8_t> single = SaveToBytes(DDS(), {MakeImage(100, 60, ifA8R8G8B8)});
    // Saving one image writes a mip count of 0, while the three-image chain below writes 3.
    EXPECT_EQ(HeaderField(single, 28), 0u);  // mip-map count
    EXPECT_EQ(HeaderField(single, 108), 0x1000u);
    EXPECT_EQ(HeaderField(single, 8), 0x81007u);
    // The field at 20 holds the byte size of the first level: 100 * 60 * 4 = 24000.
    EXPECT_EQ(HeaderField(single, 20), 100u * 60 * 4);
    EXPECT_EQ(single.size(), 128u + 100 * 60 * 4);

    // This 20 x 20 Gray8 image is the second level of a 64 x 64 chain. It is converted to the
    // first level's format and resampled to 32 x 32, and each grey value of 90 becomes 0x5A in
    // every channel with opaque alpha.
    TImageData wrongSize = MakeImage(20, 20, ifGray8);
    std::fill(wrongSize.Bits.begin(), wrongSize.Bits.end(), 90);
    const std::vector<uint8_t> chain = SaveToBytes(DDS(), {PatternImage(64, 64), wrongSize, PatternImage(16, 16)});
    EXPECT_EQ(HeaderField(chain, 28), 3u);
    EXPECT_EQ(HeaderField(chain, 108), 0x401008u);
    EXPECT_EQ(HeaderField(chain, 8), 0xA1007u);
    const TDynImageDataArray loaded = LoadFromBytes(DDS(), chain);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(GetOption(ImagingDDSLoadedMipMapCount), 3);
    EXPECT_EQ(loaded[1].Width, 32);
    EXPECT_EQ(loaded[1].Format, ifA8R8G8B8);
    EXPECT_EQ(Pixel32(loaded[1], 31, 31), 0xFF5A5A5Au);  // converted and resampled
    // The third image already has the expected 16 x 16 size and format, so its bytes pass through
    // unchanged.
    EXPECT_EQ(loaded[2].Bits, PatternImage(16, 16).Bits);
}

TEST_F(DDSTest, LoadingAFullChainHalvesEachLevel) {
    TDDSBuilder b;
    b.Size(256, 128).Set(8, 0x21007).Set(28, 9).RGB(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    size_t total = 0;
    // Each level halves and clamps at 1. Level 8 of 256 x 128 is 1 x 1, because 128 >> 8 is 0 and
    // max raises it to 1.
    for (int level = 0; level < 9; ++level) total += size_t(std::max(1, 256 >> level)) * std::max(1, 128 >> level) * 4;
    b.Data(total);
    const TDynImageDataArray loaded = LoadFromBytes(DDS(), b.Bytes);
    ASSERT_EQ(loaded.size(), 9u);
    for (int level = 0; level < 9; ++level) {
        EXPECT_EQ(loaded[level].Width, std::max(1, 256 >> level));
        EXPECT_EQ(loaded[level].Height, std::max(1, 128 >> level));
    }
    // The last level is the final 4 bytes of the data, so its first byte was written at index
    // total - 4 and holds 1 + total - 4, modulo 256.
    EXPECT_EQ(loaded[8].Bits[0], uint8_t(1 + total - 4));
}

// Cases list cube map images face by face, each face holding its mip chain. Volumes list every
// slice of level 0 first, then each smaller level. For a volume of depth 4 and 3 levels that is 4
// + 2 + 1 = 7 images.
TEST_F(DDSTest, CubeMapsAndVolumesRoundTripInListOrder) {
    struct TCase {
        const char* What;
        int Option;
        int Depth, Levels;
        size_t Count;
        uint32_t Caps2;
    } cases[] = {
        {"cube map", ImagingDDSSaveCubeMap, 6, 3, 18, 0xFE00},
        {"cube map of three faces", ImagingDDSSaveCubeMap, 3, 2, 6, 0x1E00},
        {"volume", ImagingDDSSaveVolume, 4, 3, 7, 0x200000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Both save modes are cleared first because the options persist from one loop iteration to
        // the next inside this test.
        SetOption(ImagingDDSSaveCubeMap, 0), SetOption(ImagingDDSSaveVolume, 0);
        SetOption(c.Option, 1), SetOption(ImagingDDSSaveDepth, c.Depth), SetOption(ImagingDDSSaveMipMapCount, c.Levels);
        TDynImageDataArray images;
        for (size_t i = 0; i < c.Count; ++i) {
            const bool cube = c.Option == ImagingDDSSaveCubeMap;
            // For a cube, i % Levels walks each face's chain. For the volume, images 0 to 3 are
            // level 0, 4 and 5 are level 1, and 6 is level 2.
            const int level = cube ? int(i % c.Levels) : (i < 4 ? 0 : i < 6 ? 1 : 2);
            TImageData image = MakeImage(16 >> level, 8 >> level, ifGray8);
            // A distinct fill of i * 10 per image lets the comparison below catch any reordering
            // between the saved and the loaded list.
            std::fill(image.Bits.begin(), image.Bits.end(), uint8_t(i * 10));
            images.push_back(image);
        }
        const std::vector<uint8_t> bytes = SaveToBytes(DDS(), images);
        EXPECT_EQ(HeaderField(bytes, 112), c.Caps2);
        const TDynImageDataArray loaded = LoadFromBytes(DDS(), bytes);
        ASSERT_EQ(loaded.size(), c.Count);
        EXPECT_EQ(GetOption(ImagingDDSLoadedDepth), c.Depth);
        // Relies on each "loaded" option id sitting four below the matching "save" option id.
        EXPECT_EQ(GetOption(c.Option - 4), 1);  // the matching "loaded" option
        for (size_t i = 0; i < c.Count; ++i) {
            EXPECT_EQ(loaded[i].Width, images[i].Width);
            EXPECT_EQ(loaded[i].Bits, images[i].Bits) << i;
        }
    }
}

// With both modes on, the cube is written. Six faces of 4 x 4 Gray8 take 16 bytes each, and the
// two extra images are left out.
TEST_F(DDSTest, CubeWinsOverVolumeAndTheWriterSetsAtMostSixFaceBits) {
    SetOption(ImagingDDSSaveCubeMap, 1), SetOption(ImagingDDSSaveVolume, 1), SetOption(ImagingDDSSaveDepth, 8);
    TDynImageDataArray images(8, MakeImage(4, 4, ifGray8));
    const std::vector<uint8_t> bytes = SaveToBytes(DDS(), images);
    EXPECT_EQ(HeaderField(bytes, 112), 0xFE00u);
    EXPECT_EQ(bytes.size(), 128u + 6 * 16);
    EXPECT_EQ(LoadFromBytes(DDS(), bytes).size(), 6u);
    // Too few images for the cube: a plain chain instead.
    SetOption(ImagingDDSSaveDepth, 6);
    // With cube mode still on and depth 6, two images are too few for the faces, so no cube bits
    // are written and both images form a two-level chain.
    const std::vector<uint8_t> plain = SaveToBytes(DDS(), {MakeImage(4, 4, ifGray8), MakeImage(2, 2, ifGray8)});
    EXPECT_EQ(HeaderField(plain, 112), 0u);
    EXPECT_EQ(HeaderField(plain, 28), 2u);
}

TEST_F(DDSTest, PixelFormatsOfTheLoadingTable) {
    // 32-bit RGB with the blue mask where red belongs: X8R8G8B8 with red and blue exchanged.
    TDDSBuilder swapped;
    swapped.Size(1, 1).RGB(0x40, 32, 0xFF, 0xFF00, 0xFF0000, 0).Data(4, 10);
    TDynImageDataArray images = LoadFromBytes(DDS(), swapped.Bytes);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].Format, ifX8R8G8B8);
    // The file bytes 10, 11, 12, 13 load as 12, 11, 10, 13, so the first and third bytes of each
    // pixel trade places.
    EXPECT_EQ(images[0].Bits, (std::vector<uint8_t>{12, 11, 10, 13}));

    TDDSBuilder odd;
    // A 16-bit layout whose masks match no known pixel format.
    odd.Size(1, 1).RGB(0x40, 16, 0xF000, 0x0F00, 0x00FF, 0).Data(2);
    TDynImageDataArray none{MakeImage(1, 1, ifGray8)};
    // The load fails and also empties the list, which held one image before the call.
    EXPECT_FALSE(DDS().LoadFromMemory(odd.Bytes.data(), int64_t(odd.Bytes.size()), none));
    EXPECT_TRUE(none.empty());

    TDDSBuilder grey;
    // 16 bits with an 8-bit mask at 0xFF and alpha at 0xFF00, under flags 0x20001, load as
    // A8Gray8.
    grey.Size(2, 1).RGB(0x20001, 16, 0xFF, 0, 0, 0xFF00).Data(4);
    EXPECT_EQ(LoadFromBytes(DDS(), grey.Bytes)[0].Format, ifA8Gray8);
}

TEST_F(DDSTest, PitchModeReadsRowsOnePitchApartForPixelsAndBlocks) {
    TDDSBuilder padded;  // 3 x 2 R8G8B8 with rows of 9 bytes padded to 12
    // The header holds pitch 12 at offset 20. Data bytes 1 to 24 fill two rows of 12, and only the
    // first 9 bytes of each row are pixels.
    padded.Size(3, 2).Set(8, 0x100F).Set(20, 12).RGB(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0).Data(24);
    TDynImageDataArray images = LoadFromBytes(DDS(), padded.Bytes);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].Bits[8], 9);
    // Bits[8] is the last byte of row 0, which has the value 9. Row 1 starts at file offset 12,
    // which holds the value 13, so the 3 padding bytes were skipped.
    EXPECT_EQ(images[0].Bits[9], 13);  // the second row starts one pitch in

    TDDSBuilder blocks;  // 8 x 8 DXT1: two block rows of two blocks, pitch 16 bytes
    // 8 x 8 DXT1 is 2 x 2 blocks of 8 bytes. A pitch of 16 equals two blocks, so the 32 data bytes
    // are read whole and Bits[31] is 32.
    blocks.Size(8, 8).Set(8, 0x100F).Set(20, 16).FourCC("DXT1").Data(32);
    images = LoadFromBytes(DDS(), blocks.Bytes);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].Bits[31], 32);
}

TEST_F(DDSTest, LinearSizeAboveTheImageIsSkipped) {
    TDDSBuilder b;  // two levels of 2 x 2 Gray8 / 1 x 1, the first declaring 6 bytes
    // Level 0 declares 6 bytes but needs only 4. Bytes 5 and 6 are skipped, and the 1 x 1 second
    // level reads byte 7.
    b.Size(2, 2).Set(8, 0xA1007).Set(20, 6).Set(28, 2).RGB(0x20000, 8, 0xFF, 0, 0, 0).Data(7);
    const TDynImageDataArray images = LoadFromBytes(DDS(), b.Bytes);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].Bits, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(images[1].Bits, (std::vector<uint8_t>{7}));
}

// In each case the mip count in the header exceeds the chain the sizes allow, and the loader stops
// at the full chain: 4 x 4 gives 4, 2, 1, which is 3 levels.
TEST_F(DDSTest, MipCountsEndWithTheFullChain) {
    struct TCase {
        const char* What;
        TDDSBuilder Builder;
        size_t Images;
        int Levels;
    } cases[] = {
        {"4 x 4 blocks claiming 255 levels", TDDSBuilder().Size(4, 4).Set(28, 255).FourCC("DXT1").Data(255 * 8), 3, 3},
        {"1 x 1 volume of depth 1 claiming 100000 levels",
         TDDSBuilder()
             .Size(1, 1)
             .Set(8, 0x801007)
             .Set(24, 1)
             .Set(28, 100000)
             .Set(112, 0x200000)
             .RGB(0x20000, 8, 0xFF, 0, 0, 0)
             .Data(100000),
         1, 1},
        {"the depth of a volume lengthens its chain",
         TDDSBuilder()
             .Size(2, 1)
             .Set(8, 0x801007)
             .Set(24, 8)
             .Set(28, 40)
             .Set(112, 0x200000)
             .RGB(0x20000, 8, 0xFF, 0, 0, 0)
             .Data(64),
         8 + 4 + 2 + 1, 4},
        {"a cube map's faces each hold the shortened chain",
         TDDSBuilder().Size(2, 2).Set(28, 9).Set(112, 0xFE00).RGB(0x20000, 8, 0xFF, 0, 0, 0).Data(6 * 9 * 4), 12, 2},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TDynImageDataArray images = LoadFromBytes(DDS(), c.Builder.Bytes);
        EXPECT_EQ(images.size(), c.Images);
        EXPECT_EQ(GetOption(ImagingDDSLoadedMipMapCount), c.Levels);
    }
    // The cube map's second face starts right after the first face's two levels.
    const TDynImageDataArray cube = LoadFromBytes(DDS(), cases[3].Builder.Bytes);
    ASSERT_EQ(cube.size(), 12u);
    // Each face takes 4 + 1 bytes in the file, so cube[2], the second face's first level, starts
    // at data index 5 and holds the value 6.
    EXPECT_EQ(cube[2].Bits[0], uint8_t(1 + 4 + 1));
}

TEST_F(DDSTest, WritersAndReadersAgreeOnChainsCutAtTheFullLength) {
    // A cube map asked for more levels than 4 x 4 faces have: three levels per face are written and read back.
    SetOption(ImagingDDSSaveCubeMap, 1), SetOption(ImagingDDSSaveDepth, 6), SetOption(ImagingDDSSaveMipMapCount, 5);
    TDynImageDataArray faces;
    for (int face = 0; face < 6; ++face)
        for (int level = 0; level < 5; ++level) {
            TImageData image = MakeImage(std::max(1, 4 >> level), std::max(1, 4 >> level), ifGray8);
            std::fill(image.Bits.begin(), image.Bits.end(), uint8_t(face * 10 + level));
            faces.push_back(image);
        }
    const std::vector<uint8_t> bytes = SaveToBytes(DDS(), faces);
    // Only 4 x 4, 2 x 2 and 1 x 1 fit, so 3 levels are recorded. The writer skips the two extra
    // images of each face and writes 6 * 21 bytes after the header.
    EXPECT_EQ(HeaderField(bytes, 28), 3u);
    EXPECT_EQ(bytes.size(), 128u + 6 * (16 + 4 + 1));
    const TDynImageDataArray loaded = LoadFromBytes(DDS(), bytes);
    ASSERT_EQ(loaded.size(), 18u);
    // loaded[3] is face 1, level 0, which was filled with 1 * 10 + 0.
    EXPECT_EQ(loaded[3].Bits[0], 10);  // the second face's first level
}

// A load holds no more memory at its peak than the images it answers, plus a little.
TEST_F(DDSTest, PeakMemoryIsTheDecodedImagesPlusASmallConstant) {
    struct TCase {
        const char* What;
        TDDSBuilder Builder;
    } cases[] = {
        {"a volume of 131071 single-pixel slices", TDDSBuilder()
                                                       .Size(1, 1)
                                                       .Set(8, 0x801007)
                                                       .Set(24, 65536)
                                                       .Set(28, 17)
                                                       .Set(112, 0x200000)
                                                       .RGB(0x20000, 8, 0xFF, 0, 0, 0)
                                                       .Data(131071)},
        {"an image whose rows lie far apart", TDDSBuilder()
                                                  .Size(1024, 64)
                                                  .Set(8, 0x100F)
                                                  .Set(20, 8192)
                                                  .RGB(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0)
                                                  .Data(64 * 8192)},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TDynImageDataArray images;
        const size_t before = AllocatedBytes();
        ResetAllocationPeak();
        ASSERT_TRUE(DDS().LoadFromMemory(c.Builder.Bytes.data(), int64_t(c.Builder.Bytes.size()), images));
        // Both measures are taken relative to the allocation total before the call. The peak may
        // exceed what the returned images hold by at most 64 KiB.
        const size_t held = AllocatedBytes() - before, peak = AllocationPeak() - before;
        EXPECT_LE(peak, held + 64 * 1024) << "held " << held;
    }
}

TEST_F(DDSTest, HostileHeadersAreRefusedBeforeAnythingIsAllocated) {
    struct TCase {
        const char* What;
        TDDSBuilder Builder;
        const char* Message;
    } cases[] = {
        {"huge block image in 128 bytes", TDDSBuilder().Size(65536, 65536).FourCC("DXT1"), "DDS data is truncated"},
        {"beyond the largest size", TDDSBuilder().Size(100000, 4).FourCC("DXT1"), "is out of range"},
        {"zero width", TDDSBuilder().Size(0, 4).FourCC("DXT1").Data(64), "is out of range"},
        {"mip count in billions", TDDSBuilder().Size(4, 4).Set(28, 0xFFFFFFFF).FourCC("DXT1").Data(8),
         "DDS data is truncated: image 1 needs 8 bytes, 0 remain"},
        {"volume of depth 0", TDDSBuilder().Size(4, 4).Set(8, 0x801007).Set(112, 0x200000).FourCC("DXT1").Data(8),
         "DDS volume has depth 0"},
        {"volume deeper than the file",
         TDDSBuilder().Size(4, 4).Set(8, 0x801007).Set(24, 0x7FFFFFFF).Set(112, 0x200000).FourCC("DXT1").Data(8),
         "DDS volume depth exceeds"},
        {"cube map without faces", TDDSBuilder().Size(4, 4).Set(112, 0x200).FourCC("DXT1").Data(8),
         "DDS cube map has no faces"},
        {"volume deeper than the largest side",
         TDDSBuilder().Size(1, 1).Set(8, 0x801007).Set(24, 70000).Set(112, 0x200000).FourCC("DXT1").Data(70000 * 8),
         "DDS volume depth 70000 is out of range"},
        {"one byte short", TDDSBuilder().Size(4, 4).FourCC("DXT5").Data(15), "DDS data is truncated"},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TDynImageDataArray images;
        ResetLargestAllocation();
        const std::string message = ImagingErrorOf(
            [&] { DDS().LoadFromMemory(c.Builder.Bytes.data(), int64_t(c.Builder.Bytes.size()), images); });
        // Any of these headers would drive a large allocation if the loader trusted it, so the
        // largest single allocation must stay below 64 KiB.
        EXPECT_LT(LargestAllocation(), size_t(64 * 1024)) << "no allocation beyond what the file can fill";
        EXPECT_NE(message.find("Error while loading images from memory"), std::string::npos) << message;
        EXPECT_NE(message.find(c.Message), std::string::npos) << message;
        EXPECT_TRUE(images.empty());
    }
    // Fewer than 128 bytes are not a DDS file at all.
    std::vector<uint8_t> stub = TDDSBuilder().Size(4, 4).FourCC("DXT1").Bytes;
    // Cutting the builder's header to 100 bytes leaves no full header, so the error is the
    // format's own rejection and not a truncation message.
    stub.resize(100);
    TDynImageDataArray images;
    EXPECT_NE(ImagingErrorOf([&] {
                  DDS().LoadFromMemory(stub.data(), int64_t(stub.size()), images);
              }).find("does not contain valid image in \"DirectDraw Surface\" format."),
              std::string::npos);
}

}  // namespace
