/*
 * Checks the TGA reader and writer against each other, against hand-built files and against the
 * stb_image decoder. TTargaBuilder assembles an 18-byte header field by field, and the test
 * appends the ID, colour map and pixel bytes itself. Tests on the TGATest fixture push the imaging
 * options in SetUp and pop them in TearDown, so a SetOption(ImagingTargaRLE, ...) inside a test
 * does not reach the next one. The hostile-file test also watches the largest single allocation,
 * so a size claimed in a header must never be allocated before the data can fill it.
 */
#include "lib/imaging/imaging_tga.h"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>

#include <cstring>

#include "imaging_support.h"
#include "support/allocation_probe.h"

namespace {

// Finds the registered format by the extension "tga" and dereferences it without a check, so every
// test here needs that registration to exist.
TTargaFileFormat& TGA() {
    return *static_cast<TTargaFileFormat*>(FindImageFileFormatByExt("tga"));
}

// A TGA header built field by field; ID, colour map and pixel data are appended by the test.
struct TTargaBuilder {
    // The 18 zero bytes are the fixed TGA header. The constructor fills offset 2 (image type), 12
    // and 14 (width, height), 16 (pixel depth) and 17 (descriptor). The default descriptor 0x20
    // gives top-down rows, and a descriptor of 0 gives bottom-up rows.
    std::vector<uint8_t> Bytes = std::vector<uint8_t>(18, 0);
    TTargaBuilder(int AType, int AWidth, int AHeight, int ADepth, int ADescriptor = 0x20) {
        Bytes[2] = uint8_t(AType);
        Word(12, AWidth), Word(14, AHeight);
        Bytes[16] = uint8_t(ADepth), Bytes[17] = uint8_t(ADescriptor);
    }
    // Writes a little-endian 16-bit field and drops any bits above 16: 495 becomes EF 01 and 65535
    // becomes FF FF.
    TTargaBuilder& Word(int AOffset, int AValue) {
        Bytes[AOffset] = uint8_t(AValue), Bytes[AOffset + 1] = uint8_t(AValue >> 8);
        return *this;
    }
    // Marks the file as having a colour map (byte 1), stores the entry count at offset 5 and the
    // entry size in bits at offset 7. The first-entry field at 3 stays 0. For example, Map(65535,
    // 32) declares 65535 * 4 = 262140 bytes of map.
    TTargaBuilder& Map(int ALength, int AEntryBits) {
        Bytes[1] = 1;
        Word(5, ALength);
        Bytes[7] = uint8_t(AEntryBits);
        return *this;
    }
    // Appends after everything already present, so the ID bytes, the map entries and the pixels
    // must be added in file order.
    TTargaBuilder& Add(std::initializer_list<uint8_t> ABytes) {
        Bytes.insert(Bytes.end(), ABytes);
        return *this;
    }
};

class TGATest : public ::testing::Test {
protected:
    // ASSERT_TRUE here stops the test before its body runs if the options cannot be saved, so
    // TearDown's pop always matches a push.
    void SetUp() override { ASSERT_TRUE(PushOptions()); }
    void TearDown() override { PopOptions(); }
};

// Builds the same 5 x 3 pattern in any writer format. For A1R5G5B5, byte 1 is the high byte of the
// first little-endian 16-bit pixel, so OR-ing in 0x80 sets that pixel's alpha bit.
TImageData ImageIn(TImageFormat AFormat) {
    TImageData image = PatternImage(5, 3);
    if (AFormat == ifA1R5G5B5) {
        ChangeFormat(image, ifA1R5G5B5);
        image.Bits[1] |= 0x80;  // at least one pixel with alpha, so it stays A1R5G5B5
    } else {
        ChangeFormat(image, AFormat);
    }
    return image;
}

TEST_F(TGATest, EveryWriterFormatRoundTripsRawAndRunLengthEncoded) {
    for (int rle : {0, 1}) {
        SetOption(ImagingTargaRLE, rle);
        for (TImageFormat format : TGA().GetSupportedFormats()) {
            SCOPED_TRACE(GetFormatName(format) + (rle ? " RLE" : " raw"));
            const TImageData image = ImageIn(format);
            const std::vector<uint8_t> bytes = SaveToBytes(TGA(), {image});
            // The type byte is 1 for colour-mapped, 3 for grey and 2 for true colour, and RLE adds
            // 8. So an RLE Index8 file must carry 9, RLE grey 11 and RLE true colour 10.
            EXPECT_EQ(bytes[2], (format == ifIndex8 ? 1 : format == ifGray8 ? 3 : 2) + 8 * rle);
            const TDynImageDataArray loaded = LoadFromBytes(TGA(), bytes);
            ASSERT_EQ(loaded.size(), 1u);
            EXPECT_EQ(loaded[0].Format, format);
            EXPECT_EQ(loaded[0].Bits, image.Bits);
            // The palette is written with 24-bit entries, so every colour is expected back with
            // its alpha forced to 0xFF.
            if (format == ifIndex8) {
                for (int i = 0; i < 256; ++i)  // the writer drops palette alpha
                    EXPECT_EQ(loaded[0].Palette[i].Color, image.Palette[i].Color | 0xFF000000u);
            }
        }
    }
}

// The low nibble of the descriptor counts alpha bits (8 in 0x28, 1 in 0x21), and 0x20 marks
// top-down rows on every format written.
TEST_F(TGATest, HeaderDescriptorsOfTheWriter) {
    struct TCase {
        TImageFormat Format;
        uint8_t Depth, Descriptor;
    } cases[] = {
        {ifA8R8G8B8, 32, 0x28}, {ifA1R5G5B5, 16, 0x21}, {ifR8G8B8, 24, 0x20}, {ifGray8, 8, 0x20}, {ifIndex8, 8, 0x20}};
    for (const TCase& c : cases) {
        const std::vector<uint8_t> bytes = SaveToBytes(TGA(), {ImageIn(c.Format)});
        EXPECT_EQ(bytes[16], c.Depth) << GetFormatName(c.Format);
        EXPECT_EQ(bytes[17], c.Descriptor) << GetFormatName(c.Format);
    }
    // An Index8 image must carry map type 1 and 256 entries of 24 bits. The file size is therefore
    // 18 header bytes + 768 map bytes + 15 one-byte pixels, with no ID field.
    const std::vector<uint8_t> indexed = SaveToBytes(TGA(), {ImageIn(ifIndex8)});
    EXPECT_EQ(indexed[1], 1);
    EXPECT_EQ(indexed[5] | (indexed[6] << 8), 256);
    EXPECT_EQ(indexed[7], 24);
    EXPECT_EQ(indexed.size(), 18u + 256 * 3 + 15);
}

// A packet header with bit 0x80 set is a run, and its low seven bits hold the count minus one.
// Each case passes 1 as the pixel size, so every byte is a separate pixel; for example, four 7s
// give 0x80 | 3 followed by 7.
TEST(TGARunLength, PacketRulesOfTheEncoder) {
    struct TCase {
        const char* What;
        std::vector<uint8_t> Row;
        std::vector<uint8_t> Packets;
    } cases[] = {
        {"four equal pixels", {7, 7, 7, 7}, {0x83, 7}},
        {"X then three Y", {1, 2, 2, 2}, {0x00, 1, 0x82, 2}},
        {"two different pixels", {1, 2}, {0x00, 1, 0x00, 2}},
        {"all different ends with a one-pixel raw packet", {1, 2, 3}, {0x01, 1, 2, 0x00, 3}},
        {"one pixel", {9}, {0x00, 9}},
    };
    for (const TCase& c : cases) {
        std::vector<uint8_t> out;
        EncodeTargaRLERow(c.Row.data(), int(c.Row.size()), 1, out);
        EXPECT_EQ(out, c.Packets) << c.What;
    }
    // A run is capped at 128 pixels, so 300 equal pixels split as 128 + 128 + 44, giving headers
    // 0xFF, 0xFF and 0x80 | 43 = 0xAB.
    std::vector<uint8_t> longRun(300, 5), out;
    EncodeTargaRLERow(longRun.data(), 300, 1, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 5, 0xFF, 5, 0xAB, 5}));
}

// With width 1, no run or raw packet can hold more than one pixel. The four grey pixels therefore
// take 4 * 2 = 8 bytes after the header, and the decoder must still restore them.
TEST_F(TGATest, TheWritersWorstCaseReadsBack) {
    // One pixel per row: every pixel takes a packet header, twice the raw size.
    SetOption(ImagingTargaRLE, 1);
    TImageData image = MakeImage(1, 4, ifGray8);
    image.Bits = {10, 20, 30, 40};
    const std::vector<uint8_t> bytes = SaveToBytes(TGA(), {image});
    EXPECT_EQ(bytes.size(), 18u + 8);
    EXPECT_EQ(LoadFromBytes(TGA(), bytes)[0].Bits, image.Bits);
}

TEST_F(TGATest, ReaderCasesOfHandMadeFiles) {
    struct TCase {
        const char* What;
        TTargaBuilder File;
        TImageFormat Format;
        std::vector<uint8_t> Bits;
    } cases[] = {
        {"bottom-up rows are reversed",
         TTargaBuilder(2, 1, 2, 24, 0).Add({1, 2, 3, 4, 5, 6}),
         ifR8G8B8,
         {4, 5, 6, 1, 2, 3}},
        {"top-down rows stay", TTargaBuilder(2, 1, 2, 24, 0x20).Add({1, 2, 3, 4, 5, 6}), ifR8G8B8, {1, 2, 3, 4, 5, 6}},
        {"orientation is bit 0x20 alone",
         TTargaBuilder(2, 1, 2, 24, 0x48).Add({1, 2, 3, 4, 5, 6}),
         ifR8G8B8,
         {4, 5, 6, 1, 2, 3}},
        {"16 bits without alpha bits",
         TTargaBuilder(2, 2, 1, 16).Add({0xFF, 0x7F, 0x00, 0x00}),
         ifX1R5G5B5,
         {0xFF, 0x7F, 0x00, 0x00}},
        {"16 bits with an alpha bit",
         TTargaBuilder(2, 2, 1, 16).Add({0xFF, 0xFF, 0x00, 0x00}),
         ifA1R5G5B5,
         {0xFF, 0xFF, 0x00, 0x00}},
        {"grey with alpha", TTargaBuilder(3, 1, 1, 16).Add({90, 200}), ifA8Gray8, {90, 200}},
        {"RLE run across rows", TTargaBuilder(11, 2, 2, 8).Add({0x83, 6}), ifGray8, {6, 6, 6, 6}},
        {"RLE packet past the last pixel is cut", TTargaBuilder(11, 2, 1, 8).Add({0x85, 6}), ifGray8, {6, 6}},
        {"ID field is skipped", TTargaBuilder(3, 1, 1, 8).Add({0xAA, 0xBB, 7}), ifGray8, {7}},
    };
    // The builder has no parameter for the ID length, so it is patched in afterwards: the two ID
    // bytes 0xAA 0xBB are skipped and the pixel 7 is read.
    cases[8].File.Bytes[0] = 2;  // ID length
    for (TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TDynImageDataArray loaded = LoadFromBytes(TGA(), c.File.Bytes);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0].Format, c.Format);
        EXPECT_EQ(loaded[0].Bits, c.Bits);
    }
}

// The 24-bit map entries are stored as B, G, R: the bytes 10, 20, 30 give 0xFF1E140A, with opaque
// alpha added.
TEST_F(TGATest, ColourMapsOfEveryEntrySize) {
    TTargaBuilder map24(1, 2, 1, 8);
    map24.Map(2, 24).Add({10, 20, 30, 40, 50, 60, 1, 0});
    TImageData image = LoadFromBytes(TGA(), map24.Bytes)[0];
    EXPECT_EQ(image.Format, ifIndex8);
    EXPECT_EQ(image.Palette[0].Color, 0xFF1E140Au);
    EXPECT_EQ(image.Palette[1].Color, 0xFF3C3228u);
    EXPECT_EQ(image.Bits, (std::vector<uint8_t>{1, 0}));

    // Type 9 is a colour-mapped RLE file. The 16-bit entry 0x801F has all five blue bits set,
    // which becomes 0xF8, and the entry is still read as opaque although its top bit is set. The
    // pixel data is the packet 0x80 (a run of one) with index 0.
    TTargaBuilder map16(9, 1, 1, 8);
    map16.Map(1, 16).Add({0x1F, 0x80, 0x80, 0});
    image = LoadFromBytes(TGA(), map16.Bytes)[0];
    EXPECT_EQ(image.Palette[0].Color, 0xFF0000F8u);

    // A 32-bit entry is taken as B, G, R, A with its own alpha kept, so the bytes 1, 2, 3, 4 give
    // 0x04030201.
    TTargaBuilder map32(1, 1, 1, 8);
    map32.Map(1, 32).Add({1, 2, 3, 4, 0});
    EXPECT_EQ(LoadFromBytes(TGA(), map32.Bytes)[0].Palette[0].Color, 0x04030201u);
}

TEST_F(TGATest, ExtensionAreaAndFooterLeaveTheStreamAtTheFooter) {
    TTargaBuilder file(3, 1, 1, 8);
    file.Add({42});
    // The extension area starts right after the single pixel. Its first two bytes, EF 01, hold its
    // size of 495, and the resize pads the area out to that length.
    const size_t footerAt = file.Bytes.size() + 495;
    file.Add({0xEF, 0x01});  // 495
    file.Bytes.resize(footerAt, 0);
    // The footer is 26 bytes: two zero 4-byte offsets, the 17-character signature and the
    // literal's terminating NUL. The test expects loading to stop at the first byte of the footer.
    const char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
    file.Bytes.insert(file.Bytes.end(), footer, footer + 26);
    TMemoryStream stream(file.Bytes);
    TDynImageDataArray images;
    ASSERT_TRUE(TGA().LoadFromStream(stream, images));
    EXPECT_EQ(images[0].Bits, (std::vector<uint8_t>{42}));
    EXPECT_EQ(stream.GetPosition(), int64_t(footerAt));
}

// Every case must fail with both the general "loading from memory" text and its own message, leave
// the image list empty, and never allocate 64 KiB or more. A claim of 65535 x 65535 at 32 bits
// would otherwise mean about 17 GB.
TEST_F(TGATest, HostileFilesAreRefusedWithAClearError) {
    struct TCase {
        const char* What;
        TTargaBuilder File;
        const char* Message;
    } cases[] = {
        {"18 bytes claiming 65535 x 65535", TTargaBuilder(2, 65535, 65535, 32), "TGA data is truncated"},
        {"RLE claiming 65535 x 65535 in 4 bytes", TTargaBuilder(10, 65535, 65535, 32).Add({0xFF, 1, 2, 3, 4}),
         "TGA data is truncated"},
        {"raw data one byte short", TTargaBuilder(2, 2, 2, 24).Add({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
         "TGA data is truncated"},
        {"RLE packets end early", TTargaBuilder(11, 4, 4, 8).Add({0x81, 5, 0x02, 1}),
         "TGA run-length data ends before the image is complete"},
        {"map of zero-size entries", TTargaBuilder(1, 1, 1, 8).Map(256, 0).Add({0}),
         "TGA colour map entries of 0 bits are not supported"},
        {"map longer than the file", TTargaBuilder(1, 1, 1, 8).Map(65535, 32).Add({0, 0, 0}),
         "TGA colour map of 262140 bytes is longer than the data that remains"},
        {"ID field past the end", TTargaBuilder(3, 1, 1, 8), "Unexpected end of data while reading the TGA image ID"},
        {"empty image", TTargaBuilder(3, 0, 5, 8).Add({1}), "TGA image size 0 x 5 is empty"},
        {"no format", TTargaBuilder(2, 1, 1, 1).Add({1}), "TGA image type 2 with pixel depth 1 is not supported"},
        {"index of three bytes", TTargaBuilder(1, 1, 1, 24).Add({1, 2, 3}), "TGA pixel depth 24 does not fit"},
    };
    // An ID length of 200 with nothing after the header must be reported while the ID is being
    // read.
    cases[6].File.Bytes[0] = 200;
    for (TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TDynImageDataArray images;
        ResetLargestAllocation();
        const std::string message =
            ImagingErrorOf([&] { TGA().LoadFromMemory(c.File.Bytes.data(), int64_t(c.File.Bytes.size()), images); });
        EXPECT_LT(LargestAllocation(), size_t(64 * 1024)) << "no allocation beyond what the file can fill";
        EXPECT_NE(message.find("Error while loading images from memory"), std::string::npos) << message;
        EXPECT_NE(message.find(c.Message), std::string::npos) << message;
        EXPECT_TRUE(images.empty());
    }
}

// Decodes with an independent TGA decoder into BGRA rows, as our A8R8G8B8 stores them.
std::vector<uint8_t> DecodeIndependently(const std::vector<uint8_t>& ABytes, int& AWidth, int& AHeight) {
    int channels = 0;
    stbi_uc* rgba = stbi_load_from_memory(ABytes.data(), int(ABytes.size()), &AWidth, &AHeight, &channels, 4);
    EXPECT_NE(rgba, nullptr) << stbi_failure_reason();
    if (!rgba) return {};
    std::vector<uint8_t> bgra(rgba, rgba + size_t(AWidth) * AHeight * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    stbi_image_free(rgba);
    return bgra;
}

TEST_F(TGATest, DecodingAgreesWithAnIndependentDecoder) {
    TImageData pattern = PatternImage(37, 11);
    // Copies pixel (0, 2) over x = 5..29 of row 2, so the pattern holds a run of 25 equal pixels
    // and the RLE cases produce run packets as well as raw ones.
    for (int x = 5; x < 30; ++x) std::memcpy(&pattern.Bits[(2 * 37 + x) * 4], &pattern.Bits[2 * 37 * 4], 4);
    struct TCase {
        TImageFormat Format;
        int RLE;
    } cases[] = {{ifA8R8G8B8, 0}, {ifA8R8G8B8, 1}, {ifR8G8B8, 0}, {ifR8G8B8, 1},
                 {ifGray8, 0},    {ifGray8, 1},    {ifIndex8, 1}, {ifA1R5G5B5, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(GetFormatName(c.Format) + (c.RLE ? " RLE" : " raw"));
        SetOption(ImagingTargaRLE, c.RLE);
        TImageData image = pattern;
        ChangeFormat(image, c.Format);
        const std::vector<uint8_t> bytes = SaveToBytes(TGA(), {image});
        TImageData ours = LoadFromBytes(TGA(), bytes)[0];
        // Both decodes are brought to A8R8G8B8, so every format is compared in the same byte
        // layout as DecodeIndependently returns.
        ChangeFormat(ours, ifA8R8G8B8);
        int width = 0, height = 0;
        const std::vector<uint8_t> theirs = DecodeIndependently(bytes, width, height);
        ASSERT_EQ(width, 37);
        ASSERT_EQ(height, 11);
        if (c.Format == ifA1R5G5B5) {
            // The other decoder expands 5-bit channels by shifting (ours scales to the full range) and reads
            // 16-bit pixels as opaque.
            for (size_t i = 0; i < theirs.size(); ++i)
                if (i % 4 != 3) {
                    // Every fourth byte is alpha and is skipped. The other channels may differ by
                    // up to 7, the largest gap between shifting and scaling a 5-bit value.
                    ASSERT_NEAR(ours.Bits[i], theirs[i], 7) << i;
                }
        } else {
            EXPECT_EQ(ours.Bits, theirs);
        }
    }
    // A bottom-up file made by hand.
    TTargaBuilder file(2, 2, 2, 32, 0x08);
    file.Add({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    int width = 0, height = 0;
    EXPECT_EQ(LoadFromBytes(TGA(), file.Bytes)[0].Bits, DecodeIndependently(file.Bytes, width, height));
}

}  // namespace
