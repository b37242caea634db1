/*
 * Tests of the imaging library. A hand-written table of every pixel format is checked against the
 * library's format info, and block formats are checked for rounding up to whole blocks. Further
 * tests cover argument checks and error messages on image creation, ChangeFormat with fixed byte
 * results, lossless round trips and block encoding, colour reduction into Index8 with its palette,
 * the palette helpers, flipping, channel exchange, region copy and scaling, the option registry
 * with its push/pop stack, and the half-float and grey helpers. The ChangeFormat tests build their
 * input with OnePixel and check the result through Converted.
 */
#include "lib/imaging/imaging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imaging_support.h"
#include "lib/imaging/imaging_utility.h"

namespace {

// ---- the format table -------------------------------------------------------------------------------------------

struct TFormatRow {
    TImageFormat Format;
    const char* Name;
    // Bytes is bytes per pixel; block formats have 0 there because their size is counted per
    // block, and the size check at the end of the row loop skips them.
    int Bytes, Channels;
    bool Gray, Alpha, Float, Indexed, Special;
    // The format with red and blue exchanged, or ifUnknown when the format has none; the rows pair
    // each other both ways, e.g. R16G16B16 with B16G16R16.
    TImageFormat Partner;
    uint32_t A, R, G, B;  // masks of packed formats
};

// One row per format identifier; the count check in the first test fails as soon as the library
// reports a format that has no row here.
const TFormatRow FormatRows[] = {
    {ifIndex8, "Index8", 1, 1, false, true, false, true, false, ifUnknown, 0, 0, 0, 0},
    {ifGray8, "Gray8", 1, 1, true, false, false, false, false, ifUnknown, 0, 0, 0, 0},
    {ifA8Gray8, "A8Gray8", 2, 2, true, true, false, false, false, ifUnknown, 0, 0, 0, 0},
    {ifGray16, "Gray16", 2, 1, true, false, false, false, false, ifUnknown, 0, 0, 0, 0},
    {ifGray32, "Gray32", 4, 1, true, false, false, false, false, ifUnknown, 0, 0, 0, 0},
    {ifGray64, "Gray64", 8, 1, true, false, false, false, false, ifUnknown, 0, 0, 0, 0},
    {ifA16Gray16, "A16Gray16", 4, 2, true, true, false, false, false, ifUnknown, 0, 0, 0, 0},
    {ifX5R1G1B1, "X5R1G1B1", 1, 3, false, false, false, false, false, ifUnknown, 0, 0x4, 0x2, 0x1},
    {ifR3G3B2, "R3G3B2", 1, 3, false, false, false, false, false, ifUnknown, 0, 0xE0, 0x1C, 0x03},
    {ifR5G6B5, "R5G6B5", 2, 3, false, false, false, false, false, ifUnknown, 0, 0xF800, 0x07E0, 0x001F},
    {ifA1R5G5B5, "A1R5G5B5", 2, 4, false, true, false, false, false, ifUnknown, 0x8000, 0x7C00, 0x03E0, 0x001F},
    {ifA4R4G4B4, "A4R4G4B4", 2, 4, false, true, false, false, false, ifUnknown, 0xF000, 0x0F00, 0x00F0, 0x000F},
    {ifX1R5G5B5, "X1R5G5B5", 2, 3, false, false, false, false, false, ifUnknown, 0, 0x7C00, 0x03E0, 0x001F},
    {ifX4R4G4B4, "X4R4G4B4", 2, 3, false, false, false, false, false, ifUnknown, 0, 0x0F00, 0x00F0, 0x000F},
    {ifR8G8B8, "R8G8B8", 3, 3, false, false, false, false, false, ifUnknown, 0, 0, 0, 0},
    {ifA8R8G8B8, "A8R8G8B8", 4, 4, false, true, false, false, false, ifUnknown, 0, 0, 0, 0},
    {ifX8R8G8B8, "X8R8G8B8", 4, 3, false, false, false, false, false, ifUnknown, 0, 0, 0, 0},
    {ifR16G16B16, "R16G16B16", 6, 3, false, false, false, false, false, ifB16G16R16, 0, 0, 0, 0},
    {ifA16R16G16B16, "A16R16G16B16", 8, 4, false, true, false, false, false, ifA16B16G16R16, 0, 0, 0, 0},
    {ifB16G16R16, "B16G16R16", 6, 3, false, false, false, false, false, ifR16G16B16, 0, 0, 0, 0},
    {ifA16B16G16R16, "A16B16G16R16", 8, 4, false, true, false, false, false, ifA16R16G16B16, 0, 0, 0, 0},
    {ifR32F, "R32F", 4, 1, false, false, true, false, false, ifUnknown, 0, 0, 0, 0},
    {ifA32R32G32B32F, "A32R32G32B32F", 16, 4, false, true, true, false, false, ifA32B32G32R32F, 0, 0, 0, 0},
    {ifA32B32G32R32F, "A32B32G32R32F", 16, 4, false, true, true, false, false, ifA32R32G32B32F, 0, 0, 0, 0},
    {ifR16F, "R16F", 2, 1, false, false, true, false, false, ifUnknown, 0, 0, 0, 0},
    {ifA16R16G16B16F, "A16R16G16B16F", 8, 4, false, true, true, false, false, ifA16B16G16R16F, 0, 0, 0, 0},
    {ifA16B16G16R16F, "A16B16G16R16F", 8, 4, false, true, true, false, false, ifA16R16G16B16F, 0, 0, 0, 0},
    {ifDXT1, "DXT1", 0, 4, false, true, false, false, true, ifUnknown, 0, 0, 0, 0},
    {ifDXT3, "DXT3", 0, 4, false, true, false, false, true, ifUnknown, 0, 0, 0, 0},
    {ifDXT5, "DXT5", 0, 4, false, true, false, false, true, ifUnknown, 0, 0, 0, 0},
    {ifBTC, "BTC", 0, 1, false, false, false, false, true, ifUnknown, 0, 0, 0, 0},
    {ifATI1N, "ATI1N", 0, 1, false, false, false, false, true, ifUnknown, 0, 0, 0, 0},
    {ifATI2N, "ATI2N", 0, 2, false, false, false, false, true, ifUnknown, 0, 0, 0, 0},
};

TEST(ImageFormatTable, EveryRowMatchesItsEntry) {
    // Equal counts plus a successful lookup of every row tie this table to the library's list of
    // identifiers.
    ASSERT_EQ(GetImageFormatIdentifiers().size(), std::size(FormatRows));
    for (const TFormatRow& row : FormatRows) {
        SCOPED_TRACE(row.Name);
        const TImageFormatInfo* info = FindImageFormatInfo(row.Format);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->Name, row.Name);
        EXPECT_EQ(info->BytesPerPixel, row.Bytes);
        EXPECT_EQ(info->ChannelCount, row.Channels);
        EXPECT_EQ(info->HasGrayChannel, row.Gray);
        EXPECT_EQ(info->HasAlphaChannel, row.Alpha);
        EXPECT_EQ(info->IsFloatingPoint, row.Float);
        EXPECT_EQ(info->IsIndexed, row.Indexed);
        EXPECT_EQ(info->IsSpecial, row.Special);
        EXPECT_EQ(info->RBSwapFormat, row.Partner);
        // UsePixelFormat is expected exactly on rows with a red mask, which are the packed formats
        // X5R1G1B1 through X4R4G4B4.
        EXPECT_EQ(info->UsePixelFormat, row.R != 0);
        EXPECT_EQ(info->PixelFormat.ABitMask, row.A);
        EXPECT_EQ(info->PixelFormat.RBitMask, row.R);
        EXPECT_EQ(info->PixelFormat.GBitMask, row.G);
        EXPECT_EQ(info->PixelFormat.BBitMask, row.B);
        const bool swapped = row.Format == ifB16G16R16 || row.Format == ifA16B16G16R16 ||
                             row.Format == ifA32B32G32R32F || row.Format == ifA16B16G16R16F;
        EXPECT_EQ(info->IsRBSwapped, swapped);
        // Only Index8 is indexed, and it is the only format expected to carry palette entries
        // (256).
        EXPECT_EQ(info->PaletteEntries, row.Indexed ? 256 : 0);
        if (!row.Special) {
            // A 5 x 3 image has 15 pixels, so R8G8B8 must give 45 bytes and A32R32G32B32F 240.
            EXPECT_EQ(GetImageDataSize(row.Format, 5, 3), 15 * row.Bytes);
        }
    }
    // ifDefault has no info entry of its own, yet GetFormatName still names it A8R8G8B8, the
    // format CreateImageData resolves it to.
    EXPECT_EQ(FindImageFormatInfo(ifDefault), nullptr);
    // A value with no table entry yields no info and the fallback name text.
    EXPECT_EQ(FindImageFormatInfo(TImageFormat(11)), nullptr);
    EXPECT_EQ(GetFormatName(TImageFormat(11)), "Unknown and unsupported format");
    EXPECT_EQ(GetFormatName(ifDefault), "A8R8G8B8");
}

TEST(ImageFormatTable, BlockFormatsRoundUpToWholeBlocks) {
    struct TCase {
        TImageFormat Format;
        int64_t BytesPerBlock;
        TImageFormat Nearest;
    } cases[] = {{ifDXT1, 8, ifA8R8G8B8}, {ifDXT3, 16, ifA8R8G8B8}, {ifDXT5, 16, ifA8R8G8B8},
                 {ifBTC, 4, ifGray8},     {ifATI1N, 8, ifGray8},    {ifATI2N, 16, ifA8R8G8B8}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(GetFormatName(c.Format));
        // Blocks cover four pixels each way: 5 x 9 needs 2 x 3 blocks, so DXT1 gives 6 * 8 = 48
        // bytes and DXT3 6 * 16 = 96.
        EXPECT_EQ(GetImageDataSize(c.Format, 5, 9), 2 * 3 * c.BytesPerBlock);
        // Even a single pixel takes a whole block.
        EXPECT_EQ(GetImageDataSize(c.Format, 1, 1), c.BytesPerBlock);
        // The single-channel BTC and ATI1N decode through Gray8; the other block formats go
        // through A8R8G8B8.
        EXPECT_EQ(FindImageFormatInfo(c.Format)->SpecialNearestFormat, c.Nearest);
        // CreateImageData enlarges a block-format image itself, so the stored Width and Height
        // become 8 and 12 rather than the requested 5 and 9.
        const TImageData image = MakeImage(5, 9, c.Format);
        EXPECT_EQ(image.Width, 8);
        EXPECT_EQ(image.Height, 12);
        EXPECT_EQ(image.Size, 2 * 3 * c.BytesPerBlock);
    }
}

// ---- creating and describing images ---------------------------------------------------------------------------

TEST(ImageData, CreateChecksItsArgumentsInEveryBuild) {
    struct TCase {
        int Width, Height;
        TImageFormat Format;
        std::string Message;
    } cases[] = {
        {0, 4, ifGray8, "Error while creating image data with params: Width=0 Height=4 Format=Gray8."},
        {4, -1, ifGray8, "Error while creating image data with params: Width=4 Height=-1 Format=Gray8."},
        {4, 4, TImageFormat(12),
         "Error while creating image data with params: Width=4 Height=4 Format=Unknown and unsupported format."},
        {65536, 65536, ifA32R32G32B32F,
         "Error while creating image data with params: Width=65536 Height=65536 Format=A32R32G32B32F."},
    };
    for (const TCase& c : cases) {
        TImageData image;
        // Each case must raise; the message starts with the requested parameters, the format given
        // by its name or by the unknown-format text.
        const std::string message = ImagingErrorOf([&] { CreateImageData(c.Width, c.Height, c.Format, image); });
        // Compared as a prefix because the message continues with the inner cause, whose presence
        // the next line checks.
        EXPECT_EQ(message.substr(0, c.Message.size()), c.Message);
        EXPECT_NE(message.find(" Exception Message: "), std::string::npos) << message;
        // After a failed create, the image must not pass TestImage. The last case has valid
        // dimensions, but its data would need 65536 * 65536 * 16 = 2^36 bytes.
        EXPECT_FALSE(TestImage(image));
    }
}

TEST(ImageData, CreateZeroesBitsAndPaletteAndResolvesTheDefaultFormat) {
    // ifDefault resolves to A8R8G8B8, so 3 x 2 pixels take 24 bytes, all zero.
    const TImageData image = MakeImage(3, 2, ifDefault);
    EXPECT_EQ(image.Format, ifA8R8G8B8);
    EXPECT_EQ(image.Size, 24);
    EXPECT_EQ(std::count(image.Bits.begin(), image.Bits.end(), 0), 24);
    const TImageData indexed = MakeImage(3, 2, ifIndex8);
    ASSERT_EQ(indexed.Palette.size(), 256u);
    // The palette is zero-filled too, so even its last entry is 0.
    EXPECT_EQ(indexed.Palette[255].Color, 0u);
    EXPECT_TRUE(TestImage(indexed));
    TImageData broken = image;
    // A Size that no longer matches width, height and format makes TestImage fail, and
    // ChangeFormat then returns false rather than raising.
    broken.Size = 20;
    EXPECT_FALSE(TestImage(broken));
    EXPECT_FALSE(ChangeFormat(broken, ifGray8));
}

TEST(ImageData, DescriptionGivesBytesOrKiB) {
    const TImageData small = MakeImage(4, 4, ifGray8);
    const std::string s = ImageToStr(small);
    // Sizes this small are printed in bytes.
    EXPECT_NE(s.find("Width = 4px, Height = 4px, Format = Gray8, Size = 16 B, Bits @"), std::string::npos) << s;
    const TImageData large = MakeImage(100, 100, ifA8R8G8B8);  // 40000 bytes
    // 40000 bytes / 1024 = 39.06, printed as 39 KiB.
    EXPECT_NE(ImageToStr(large).find("Size = 39 KiB"), std::string::npos) << ImageToStr(large);
    const TImageData huge = MakeImage(1024, 1024, ifA8R8G8B8);
    // 1024 * 1024 * 4 bytes is 4096 KiB, printed with a thousands separator.
    EXPECT_NE(ImageToStr(huge).find("Size = 4,096 KiB"), std::string::npos);
    TImageData broken = small;
    broken.Bits.clear();
    // With Bits emptied, ImageToStr returns the access-violation text instead of raising; rfind at
    // position 0 checks it as a prefix.
    EXPECT_EQ(ImageToStr(broken).rfind("Access violation encountered when getting info on image at address", 0), 0u);
}

TEST(ImageData, FailuresInsideAnOperationCarryTheCauseAfterItsOwnMessage) {
    TImageData image = MakeImage(2, 2, ifGray8);
    // Format 250 has no entry, so the inner failure "Unknown target format" is appended after
    // ChangeFormat's own message.
    const std::string message = ImagingErrorOf([&] { ChangeFormat(image, TImageFormat(250)); });
    EXPECT_EQ(message.rfind("Error while converting image to format \"Unknown and unsupported format\". Image @", 0),
              0u)
        << message;
    EXPECT_NE(message.find(". Exception Message: Unknown target format"), std::string::npos) << message;
    // Outside a handler there is no cause to append.
    EXPECT_EQ(ImagingErrorOf([] { RaiseImaging("plain"); }), "plain");
}

// ---- ChangeFormat -----------------------------------------------------------------------------------------------

TImageData OnePixel(TImageFormat AFormat, std::initializer_list<uint8_t> ABytes) {
    // The bytes are copied in memory order into the one pixel; a shorter list leaves the remaining
    // bytes zero.
    TImageData image = MakeImage(1, 1, AFormat);
    std::copy(ABytes.begin(), ABytes.end(), image.Bits.begin());
    return image;
}

// The image is taken by value, so the caller's source stays unchanged across cases; success, the
// new format and a valid layout are all checked before the bytes are returned.
std::vector<uint8_t> Converted(TImageData AImage, TImageFormat AFormat) {
    EXPECT_TRUE(ChangeFormat(AImage, AFormat));
    EXPECT_EQ(AImage.Format, AFormat);
    EXPECT_TRUE(TestImage(AImage));
    return AImage.Bits;
}

TEST(ChangeFormat, FixedValuesBetweenRepresentativePairs) {
    using B = std::vector<uint8_t>;
    // Byte lists are in memory order, so A8R8G8B8 reads B, G, R, A: {110, 80, 0, 255} is R 0, G
    // 80, B 110, whose grey of 59.5 rounds to 60; {0, 0, 255, 128} has red 255 and gives grey 76.
    struct TCase {
        const char* What;
        TImageData Source;
        // Packed targets are little-endian words: R 255, G 0, B 255 in 5-6-5 is 0xF81F, stored as
        // 0x1F, 0xF8.
        TImageFormat Target;
        // Gray16 0x12FF narrows to its high byte 0x12; 4-4-4-4 word 0x4321 expands each nibble n
        // to n * 17; widening to 16 bits repeats each byte, so 1 becomes 0x0101.
        B Expected;
    } cases[] = {
        {"3 to 4 bytes sets alpha", OnePixel(ifR8G8B8, {10, 20, 30}), ifA8R8G8B8, B{10, 20, 30, 255}},
        {"3 to 4 bytes without alpha", OnePixel(ifR8G8B8, {10, 20, 30}), ifX8R8G8B8, B{10, 20, 30, 0}},
        {"4 to 3 bytes drops alpha", OnePixel(ifA8R8G8B8, {10, 20, 30, 40}), ifR8G8B8, B{10, 20, 30}},
        {"grey ties round to even", OnePixel(ifA8R8G8B8, {110, 80, 0, 255}), ifGray8, B{60}},
        {"grey of 8-bit channels", OnePixel(ifR8G8B8, {255, 255, 255}), ifGray8, B{255}},
        {"Gray8 to Gray16 shifts left", OnePixel(ifGray8, {0xAB}), ifGray16, B{0x00, 0xAB}},
        {"Gray16 to Gray8 shifts right", OnePixel(ifGray16, {0xFF, 0x12}), ifGray8, B{0x12}},
        {"Gray8 into a colour with alpha", OnePixel(ifGray8, {77}), ifA8R8G8B8, B{77, 77, 77, 255}},
        {"grey with alpha keeps alpha", OnePixel(ifA8Gray8, {77, 33}), ifA8R8G8B8, B{77, 77, 77, 33}},
        {"colour to grey with alpha", OnePixel(ifA8R8G8B8, {0, 0, 255, 128}), ifA8Gray8, B{76, 128}},
        {"to 5-6-5", OnePixel(ifA8R8G8B8, {255, 0, 255, 255}), ifR5G6B5, B{0x1F, 0xF8}},
        {"5-6-5 expands to full range", OnePixel(ifR5G6B5, {0xFF, 0xFF}), ifA8R8G8B8, B{255, 255, 255, 255}},
        {"1-5-5-5 alpha bit", OnePixel(ifA1R5G5B5, {0x00, 0x80}), ifA8R8G8B8, B{0, 0, 0, 255}},
        {"4-4-4-4 nibbles", OnePixel(ifA4R4G4B4, {0x21, 0x43}), ifA8R8G8B8, B{0x11, 0x22, 0x33, 0x44}},
        {"to 16-bit channels", OnePixel(ifA8R8G8B8, {1, 2, 3, 4}), ifA16R16G16B16, B{1, 1, 2, 2, 3, 3, 4, 4}},
        {"swap partners exchange red and blue", OnePixel(ifA16R16G16B16, {1, 0, 2, 0, 3, 0, 4, 0}), ifA16B16G16R16,
         B{3, 0, 2, 0, 1, 0, 4, 0}},
    };
    for (const TCase& c : cases) {
        // SCOPED_TRACE attaches the case's What text to any failure inside this iteration.
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Converted(c.Source, c.Target), c.Expected);
    }
}

TEST(ChangeFormat, FloatingPointTargetsTakeChannelsOverFullRangeAndClampBack) {
    // Memory order B 0, G 51, R 255, A 102, so red maps to 1.0, green to 51 / 255 = 0.2 and alpha
    // to 102 / 255 = 0.4.
    const TImageData source = OnePixel(ifA8R8G8B8, {0, 51, 255, 102});
    std::vector<uint8_t> bits = Converted(source, ifA32B32G32R32F);
    float f[4];
    std::memcpy(f, bits.data(), 16);
    EXPECT_FLOAT_EQ(f[0], 1.0f);  // R
    EXPECT_FLOAT_EQ(f[1], 0.2f);  // G
    EXPECT_FLOAT_EQ(f[2], 0.0f);  // B
    EXPECT_FLOAT_EQ(f[3], 0.4f);  // A
    TImageData wide = MakeImage(1, 1, ifA32R32G32B32F);
    const float out[4] = {-1.0f, 0.5f, 7.0f, NAN};  // B, G, R, A
    std::memcpy(wide.Bits.data(), out, 16);
    // Going back, -1 clamps to 0 for blue, 0.5 becomes 127.5 and rounds to 128 for green, 7 clamps
    // to 255 for red, and the NaN alpha gives 0.
    EXPECT_EQ(Converted(wide, ifA8R8G8B8), (std::vector<uint8_t>{0, 128, 255, 0}));
    TImageData half = MakeImage(1, 1, ifR16F);
    // R16F holds only red, so the half 0.5 becomes red 128, with blue and green 0 and alpha 255
    // since the format has no alpha channel.
    const uint16_t h = FloatToHalf(0.5f);
    std::memcpy(half.Bits.data(), &h, 2);
    EXPECT_EQ(Converted(half, ifA8R8G8B8), (std::vector<uint8_t>{0, 0, 128, 255}));
}

TEST(ChangeFormat, RoundTripsThroughEveryLosslessFormat) {
    // The alpha of the pattern varies per pixel, so only targets with alpha are used here; their
    // 16-bit or float channels must carry every 8-bit value back exactly.
    const TImageData source = PatternImage(5, 3);
    for (TImageFormat format :
         {ifA16R16G16B16, ifA16B16G16R16, ifA32R32G32B32F, ifA32B32G32R32F, ifA16R16G16B16F, ifA16B16G16R16F}) {
        SCOPED_TRACE(GetFormatName(format));
        TImageData image = source;
        ASSERT_TRUE(ChangeFormat(image, format));
        ASSERT_TRUE(ChangeFormat(image, ifA8R8G8B8));
        EXPECT_EQ(image.Bits, source.Bits);
    }
    // These targets drop alpha, so the source is opaque and the way back must produce 255 again,
    // including from X8R8G8B8.
    const TImageData opaque = PatternImage(5, 3, true);
    for (TImageFormat format : {ifR8G8B8, ifX8R8G8B8, ifR16G16B16, ifB16G16R16}) {
        SCOPED_TRACE(GetFormatName(format));
        TImageData image = opaque;
        ASSERT_TRUE(ChangeFormat(image, format));
        ASSERT_TRUE(ChangeFormat(image, ifA8R8G8B8));
        EXPECT_EQ(image.Bits, opaque.Bits);
    }
}

TEST(ChangeFormat, BlockFormatsEncodeAndDecodeThroughTheirNearestFormat) {
    TImageData flat = MakeImage(6, 5, ifA8R8G8B8);  // rounds up to 8 x 8 in blocks
    for (size_t i = 0; i < flat.Bits.size(); i += 4)
        flat.Bits[i] = 0x10, flat.Bits[i + 1] = 0x20, flat.Bits[i + 2] = 0x80, flat.Bits[i + 3] = 0xFF;
    for (TImageFormat format : {ifDXT1, ifDXT3, ifDXT5, ifATI2N}) {
        SCOPED_TRACE(GetFormatName(format));
        TImageData image = flat;
        ASSERT_TRUE(ChangeFormat(image, format));
        // The block encoder grows 6 x 5 to 8 x 8, as CreateImageData does for block formats.
        EXPECT_EQ(image.Width, 8);
        EXPECT_EQ(image.Height, 8);
        ASSERT_TRUE(ChangeFormat(image, ifA8R8G8B8));
        // Pixel (7, 7) lies outside the original 6 x 5 area and is still expected to decode to the
        // flat colour.
        const uint32_t p = Pixel32(image, 7, 7);
        if (format == ifATI2N) {
            EXPECT_EQ(p, 0xFF802000u);  // red and green kept, blue 0
        } else {
            // 5-6-5 endpoints: 0x80 -> 0x84, 0x20 -> 0x20, 0x10 -> 0x10.
            EXPECT_NEAR(int((p >> 16) & 255), 0x80, 4);
            EXPECT_NEAR(int((p >> 8) & 255), 0x20, 2);
            EXPECT_NEAR(int(p & 255), 0x10, 4);
            EXPECT_EQ(p >> 24, 255u);
        }
    }
    TImageData gray = MakeImage(4, 4, ifGray8);
    // With width 4, the top two rows are 40 and the bottom two are 200, so one block holds exactly
    // two grey levels, which must come back unchanged.
    for (int i = 0; i < 16; ++i) gray.Bits[i] = uint8_t(i < 8 ? 40 : 200);
    for (TImageFormat format : {ifATI1N, ifBTC}) {
        TImageData image = gray;
        ASSERT_TRUE(ChangeFormat(image, format));
        ASSERT_TRUE(ChangeFormat(image, ifGray8));
        EXPECT_EQ(image.Bits, gray.Bits) << GetFormatName(format);
    }
}

// ---- colour reduction -----------------------------------------------------------------------------------------

TEST(ColorReduction, SmallImageGetsItsColoursOrderedByCount) {
    // Three colours: red six times, green three times, blue once.
    TImageData image = MakeImage(10, 1, ifA8R8G8B8);
    // The uint32 values are copied as they lie in memory, which matches how Pixel32 reads them
    // back.
    const uint32_t colours[10] = {0xFFFF0000, 0xFF00FF00, 0xFFFF0000, 0xFF0000FF, 0xFFFF0000,
                                  0xFF00FF00, 0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFFFF0000};
    std::memcpy(image.Bits.data(), colours, 40);
    // With fewer than 256 colours the palette is exact, with entries sorted by how often each
    // colour occurs.
    ASSERT_TRUE(ChangeFormat(image, ifIndex8));
    ASSERT_EQ(image.Palette.size(), 256u);
    EXPECT_EQ(image.Palette[0].Color, 0xFFFF0000u);
    EXPECT_EQ(image.Palette[1].Color, 0xFF00FF00u);
    EXPECT_EQ(image.Palette[2].Color, 0xFF0000FFu);
    EXPECT_EQ(image.Palette[3].Color, 0xFF000000u);  // unused entries: opaque black
    EXPECT_EQ(image.Palette[255].Color, 0xFF000000u);
    EXPECT_EQ(image.Bits, (std::vector<uint8_t>{0, 1, 0, 2, 0, 1, 0, 0, 1, 0}));
    ASSERT_TRUE(ChangeFormat(image, ifA8R8G8B8));
    // Decoding the indices through that palette restores every original colour.
    for (int x = 0; x < 10; ++x) EXPECT_EQ(Pixel32(image, x, 0), colours[x]);
}

TEST(ColorReduction, MaskedChannelsShareAnEntryAndStillMapToIt) {
    // PushOptions saves the current option values so that PopOptions can undo the mask change
    // below.
    ASSERT_TRUE(PushOptions());
    // The mask is applied to every byte of the colour, alpha included.
    SetOption(ImagingColorReductionMask, 0xF0);
    TImageData image = MakeImage(3, 1, ifA8R8G8B8);
    const uint32_t colours[3] = {0xFF102030, 0xFF1F2F3F, 0xFFF0F0F0};
    std::memcpy(image.Bits.data(), colours, 12);
    ASSERT_TRUE(ChangeFormat(image, ifIndex8));
    EXPECT_TRUE(PopOptions());
    EXPECT_EQ(image.Bits[0], image.Bits[1]);  // both mask to 0xF0102030, alpha masked as well
    EXPECT_NE(image.Bits[0], image.Bits[2]);
    // The shared entry stores the masked colour, not either of the two originals.
    EXPECT_EQ(image.Palette[image.Bits[0]].Color, 0xF0102030u);
}

// ---- palette helpers --------------------------------------------------------------------------------------------

TEST(Palette, NearestColourIsAlwaysAnIndexOfThePalette) {
    TColor32Rec palette[3];
    // The entries are transparent black, opaque mid-grey and opaque white.
    palette[0].Color = 0x00000000, palette[1].Color = 0xFF808080, palette[2].Color = 0xFFFFFFFF;
    TColor32Rec c;
    c.Color = 0xFFFFFFFF;
    EXPECT_EQ(NearestPaletteColor(palette, 3, c), 2);
    c.Color = 0xFF707070;
    EXPECT_EQ(NearestPaletteColor(palette, 3, c), 1);
    // Every entry 1020 away: the first one is still an answer.
    EXPECT_EQ(NearestPaletteColor(palette, 1, c = TColor32Rec{0xFFFFFFFF}), 0);
    // An empty palette gives -1 rather than raising.
    EXPECT_EQ(NearestPaletteColor(palette, 0, c), -1);
    // A null palette with a nonzero count raises; the pointer is printed as (nil).
    EXPECT_NE(ImagingErrorOf([&] {
                  NearestPaletteColor(nullptr, 4, c);
              }).find("Error while finding color in palette @(nil) with 4 entries."),
              std::string::npos);
}

TEST(Palette, GrayscaleAndChannelExchange) {
    TColor32Rec palette[4];
    // Entry i becomes opaque grey i, i, i with no stretching to 255, so entry 3 of 4 is
    // 0xFF030303.
    MakeGrayscalePalette(palette, 4);
    EXPECT_EQ(palette[3].Color, 0xFF030303u);
    palette[1].Color = 0x11223344;
    // Channels 0 and 3 are the lowest and highest bytes: 0x11223344 swaps 0x44 with 0x11 and gives
    // 0x44223311.
    ExchangePaletteChannels(palette, 4, 0, 3);
    EXPECT_EQ(palette[1].Color, 0x44223311u);
    EXPECT_NE(ImagingErrorOf([&] {
                  // Channel index 4 is out of range for 32-bit entries and raises.
                  ExchangePaletteChannels(palette, 4, 0, 4);
              }).find("Error while swapping channels of palette @"),
              std::string::npos);
}

// ---- other operations -------------------------------------------------------------------------------------------

TEST(ImageOperations, FlipExchangeCopyAndScale) {
    TImageData image = PatternImage(3, 4);
    const TImageData original = image;
    ASSERT_TRUE(FlipRows(image));
    // Row y moves to row height - 1 - y, so row 0 now holds old row 3.
    EXPECT_EQ(Pixel32(image, 1, 0), Pixel32(original, 1, 3));
    EXPECT_EQ(Pixel32(image, 2, 1), Pixel32(original, 2, 2));

    image = original;
    ASSERT_TRUE(ExchangeChannels(image, 0, 3));
    const uint32_t before = Pixel32(original, 1, 1), after = Pixel32(image, 1, 1);
    // Channel 0 is blue (low byte) and channel 3 is alpha (high byte); the middle two bytes stay
    // in place.
    EXPECT_EQ(after, (before & 0x00FFFF00) | ((before & 0xFF) << 24) | (before >> 24));

    TImageData target = MakeImage(4, 4, ifR8G8B8);
    // The 5 x 5 source region from (1, 2) is cut to the 2 x 2 inside the 3 x 4 source; placed at
    // (-1, 3), it loses its left column and keeps one row, so target (0, 3) gets source (2, 2).
    ASSERT_TRUE(CopyRegion(original, 1, 2, 5, 5, target, -1, 3));  // clipped on three sides
    // Masked to 24 bits because R8G8B8 has no alpha to compare.
    EXPECT_EQ(Pixel32(target, 0, 3) & 0xFFFFFF, Pixel32(original, 2, 2) & 0xFFFFFF);
    // The row above the copied one keeps its zeroed pixels.
    EXPECT_EQ(Pixel32(target, 0, 2) & 0xFFFFFF, 0u);

    TImageData scaled = original;
    // Doubling with nearest-neighbour maps target (x, y) to source (x / 2, y / 2): (5, 7) to (2,
    // 3) and (2, 3) to (1, 1).
    ASSERT_TRUE(ScaleImage(scaled, 6, 8, rfNearest));
    EXPECT_EQ(Pixel32(scaled, 5, 7), Pixel32(original, 2, 3));
    EXPECT_EQ(Pixel32(scaled, 2, 3), Pixel32(original, 1, 1));
}

TEST(ImageOperations, ResamplingFiltersKeepFlatImagesFlatAndAverageWhenShrinking) {
    for (TResizeFilter filter : {rfBilinear, rfBicubic}) {
        TImageData flat = MakeImage(7, 5, ifA8R8G8B8);
        for (size_t i = 0; i < flat.Bits.size(); i += 4)
            flat.Bits[i] = 10, flat.Bits[i + 1] = 100, flat.Bits[i + 2] = 200, flat.Bits[i + 3] = 255;
        // Resampling a flat image must leave every pixel exactly R 200, G 100, B 10, A 255, even
        // with a non-integer ratio in each direction.
        ASSERT_TRUE(ScaleImage(flat, 13, 3, filter));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_EQ(Pixel32(flat, x, y), 0xFFC8640Au);

        // Away from the edges, shrinking averages one-pixel stripes to their mean.
        TImageData stripes = MakeImage(16, 1, ifGray8);
        for (int i = 0; i < 16; ++i) stripes.Bits[i] = (i % 2) ? 200 : 0;
        // Shrinking by 4 covers two 0-and-200 pairs per output; only the inner outputs are
        // checked, since edge handling may pull the end values away from 100.
        ASSERT_TRUE(ScaleImage(stripes, 4, 1, filter));
        EXPECT_NEAR(stripes.Bits[1], 100, 2);
        EXPECT_NEAR(stripes.Bits[2], 100, 2);
    }
    // An indexed image resamples by index, never blending entries.
    TImageData indexed = MakeImage(2, 1, ifIndex8);
    indexed.Bits = {3, 9};
    // The bicubic filter only duplicates index values here, since blended indices would point at
    // unrelated entries.
    ASSERT_TRUE(ScaleImage(indexed, 4, 1, rfBicubic));
    EXPECT_EQ(indexed.Bits, (std::vector<uint8_t>{3, 3, 9, 9}));
}

// ---- options ----------------------------------------------------------------------------------------------------

TEST(Options, InitialValuesRegistryAndStack) {
    EXPECT_EQ(GetOption(ImagingColorReductionMask), 255);
    EXPECT_EQ(GetOption(ImagingLoadOverrideFormat), 0);
    EXPECT_EQ(GetOption(ImagingSaveOverrideFormat), 0);
    EXPECT_EQ(GetOption(ImagingMipMapFilter), 1);
    EXPECT_EQ(GetOption(ImagingTargaRLE), 0);
    EXPECT_EQ(GetOption(ImagingDDSSaveMipMapCount), 1);
    // Unregistered ids, negative ones included, read as InvalidOption, and SetOption on them
    // returns false.
    EXPECT_EQ(GetOption(200), InvalidOption);
    EXPECT_FALSE(SetOption(200, 1));
    EXPECT_EQ(GetOption(-5), InvalidOption);

    // Static, because the registry keeps the address of the variable.
    static int custom = 7;
    ASSERT_TRUE(RegisterOption(1000, &custom));
    EXPECT_EQ(GetOption(1000), 7);

    TOptionStack stack;
    for (int i = 0; i < TOptionStack::MaxLevels; ++i) {
        EXPECT_TRUE(stack.Push());
        // Each level stores the value before its push and then sets a new one, so level i holds
        // 100 + i.
        SetOption(1000, 100 + i);
    }
    // A push beyond MaxLevels fails.
    EXPECT_FALSE(stack.Push());
    EXPECT_TRUE(stack.Pop());
    // Popping the top level restores the value from before the last push, 100 + MaxLevels - 2, so
    // 106 holds when MaxLevels is 8.
    EXPECT_EQ(custom, 106);
    for (int i = 1; i < TOptionStack::MaxLevels; ++i) EXPECT_TRUE(stack.Pop());
    EXPECT_EQ(custom, 7);
    // Popping an empty stack fails.
    EXPECT_FALSE(stack.Pop());

    // An option registered after a push keeps its value when that level is popped.
    ASSERT_TRUE(stack.Push());
    static int later = 3;
    ASSERT_TRUE(RegisterOption(1001, &later));
    EXPECT_TRUE(stack.Pop());
    EXPECT_EQ(later, 3);
}

TEST(Utility, HalfFloatsAndTheGreyFormula) {
    // Each value is exact in half precision: 65504 is the largest finite half, 2^-14 the smallest
    // normal and 2^-24 the smallest subnormal.
    for (float f : {0.0f, 1.0f, -2.5f, 0.333251953125f, 65504.0f, 6.103515625e-05f, 5.9604644775390625e-08f})
        EXPECT_EQ(HalfToFloat(FloatToHalf(f)), f) << f;
    // A value beyond the half range becomes infinity, and NaN stays NaN.
    EXPECT_TRUE(std::isinf(HalfToFloat(FloatToHalf(1e6f))));
    EXPECT_TRUE(std::isnan(HalfToFloat(FloatToHalf(NAN))));
    EXPECT_EQ(GrayFromRGB(0, 80, 110), 60u);  // 59.5 rounds to even
    EXPECT_EQ(GrayFromRGB(0, 0, 250), 28u);   // 28.5 rounds to even
    EXPECT_EQ(GrayFromRGB(10, 0, 0), 3u);     // 2.99
}

}  // namespace
