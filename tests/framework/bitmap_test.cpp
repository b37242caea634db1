/*
 * Checks TBitmap's pixel storage, mapping rules, change counting, PNG encoding and decoding, and
 * rectangle copies. Most tests start from Paint's 3 x 2 sample, which is written through a write
 * map, so saving, loading and copying have distinct colours and alpha values to compare. Pixel
 * access goes through Map, which fills a TBitmapData view, and each map must end with Unmap before
 * the bitmap is resized or cleared. Bad PNG input is made in two ways: by cutting or flipping
 * bytes of EncodedSample's output, or by HeaderOnlyPng, which writes a header claiming any size.
 */
#include "framework/bitmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/exceptions.h"

namespace {

// A 3 x 2 picture with distinct colours and alpha values, written through Map.
void Paint(TBitmap& ABitmap) {
    // The size is set before mapping, because Map on an empty bitmap returns false and the ASSERT
    // would leave the helper early.
    ABitmap.SetSize(3, 2);
    TBitmapData data;
    ASSERT_TRUE(ABitmap.Map(TMapAccess::Write, data));
    const TAlphaColor colors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80102030, 0x00000000, 0xFFFFFFFF};
    // Index i runs row-major, with i % 3 as the column and i / 3 as the row. So colors[3], the
    // half-transparent one, lands at (0, 1), and colors[4], fully transparent, lands at (1, 1).
    for (int i = 0; i < 6; ++i) data.SetPixel(i % 3, i / 3, colors[i]);
    // Unmapping a write map counts as one change, as MappingRulesAndChangeCounting checks.
    ABitmap.Unmap(data);
}

// Encodes the painted sample to PNG in memory. The byte offsets used in
// BadPngDataRaisesAndLeavesTheBitmapUnchanged count from the start of this buffer.
std::vector<uint8_t> EncodedSample() {
    TBitmap bitmap;
    Paint(bitmap);
    std::vector<uint8_t> bytes;
    bitmap.SaveToStream(bytes);
    return bytes;
}

uint32_t Crc32(const uint8_t* AData, size_t ASize) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < ASize; ++i) {
        crc ^= AData[i];
        // The expression 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise.
        // This XORs the polynomial in only for odd values, without a branch; with the initial and
        // final inversion, this is the CRC-32 that PNG stores after each chunk.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBE(std::vector<uint8_t>& ABytes, uint32_t AValue) {
    // Appends the most significant byte first, the order PNG uses for lengths, sizes and CRCs: 13
    // becomes 00 00 00 0D.
    for (int shift = 24; shift >= 0; shift -= 8) ABytes.push_back(uint8_t(AValue >> shift));
}

// A PNG signature and IHDR (8-bit RGBA) claiming the given size, with a valid CRC and no image data.
std::vector<uint8_t> HeaderOnlyPng(uint32_t AWidth, uint32_t AHeight) {
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutBE(bytes, 13);
    // The CRC covers the four type bytes and the 13 data bytes but not the length field, so its
    // start is remembered here.
    const size_t typeAt = bytes.size();
    for (char c : {'I', 'H', 'D', 'R'}) bytes.push_back(uint8_t(c));
    PutBE(bytes, AWidth);
    PutBE(bytes, AHeight);
    // Bit depth 8, colour type 6 (RGBA), then zero for the compression, filter and interlace
    // methods.
    for (uint8_t b : {8, 6, 0, 0, 0}) bytes.push_back(b);
    // Signature (8), length (4), type (4), data (13) and CRC (4) make 33 bytes. No image data or
    // end chunk follows, so a decoder that gets past the size checks must still fail.
    PutBE(bytes, Crc32(&bytes[typeAt], bytes.size() - typeAt));
    return bytes;
}

// Pitch is width times four bytes with no row padding: 3 x 4 = 12.
TEST(Bitmap, MapGivesTopDownBgraRowsWithoutPadding) {
    TBitmap bitmap(3, 2);
    EXPECT_EQ(bitmap.GetPitch(), 12);
    bitmap.Clear(0x11223344);
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::ReadWrite, data));
    EXPECT_EQ(data.Pitch, 12);
    EXPECT_EQ(data.Width, 3);
    EXPECT_EQ(data.Height, 2);
    // BGRA bytes: the colour 0xAARRGGBB read as a little-endian word.
    EXPECT_EQ(data.Data[0], 0x44);
    EXPECT_EQ(data.Data[1], 0x33);
    EXPECT_EQ(data.Data[2], 0x22);
    EXPECT_EQ(data.Data[3], 0x11);
    data.SetPixel(2, 1, 0xAABBCCDD);
    // Pixel (2, 1) starts at byte 2 * 4 of row 1, and its first byte is the blue channel 0xDD.
    EXPECT_EQ(data.GetScanline(1)[2 * 4 + 0], 0xDD);
    // 12 + 8 + 3 = 23 is the row offset, plus the column offset, plus the alpha byte, which comes
    // last in BGRA order.
    EXPECT_EQ(data.Data[12 + 8 + 3], 0xAA);  // row 1 starts one pitch in
    EXPECT_EQ(data.GetPixel(2, 1), 0xAABBCCDDu);
    // Each pair lies just outside one edge: x below 0, x equal to the width 3, y equal to the
    // height 2, and y below 0.
    for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, 2}, {0, -1}}) {
        EXPECT_THROW(data.GetPixel(x, y), EArgumentOutOfRangeException);
        EXPECT_THROW(data.SetPixel(x, y, 0), EArgumentOutOfRangeException);
    }
    bitmap.Unmap(data);
    EXPECT_EQ(data.Data, nullptr);
}

TEST(Bitmap, MappingRulesAndChangeCounting) {
    TBitmap bitmap;
    TBitmapData data;
    // For an empty bitmap, Map fails by returning false rather than throwing, so callers test its
    // result.
    EXPECT_FALSE(bitmap.Map(TMapAccess::Read, data));  // empty
    int changes = 0;
    bitmap.SetOnChange([&](TObject* sender) {
        EXPECT_EQ(sender, &bitmap);
        ++changes;
    });
    // Resizing fires the change handler once; this is the first of the two calls counted at the
    // end.
    bitmap.SetSize(4, 4);
    const uint64_t afterResize = bitmap.GetChangeCount();
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    TBitmapData second;
    // A second map, even for reading, is refused while the first is open. SetSize, Clear, and
    // Unmap with a view that was never mapped raise EInvalidOperation instead.
    EXPECT_FALSE(bitmap.Map(TMapAccess::Read, second));  // one map at a time
    EXPECT_THROW(bitmap.SetSize(8, 8), EInvalidOperation);
    EXPECT_THROW(bitmap.Clear(0), EInvalidOperation);
    EXPECT_THROW(bitmap.Unmap(second), EInvalidOperation);
    bitmap.Unmap(data);
    EXPECT_EQ(bitmap.GetChangeCount(), afterResize);  // a read map changes nothing
    ASSERT_TRUE(bitmap.Map(TMapAccess::Write, data));
    bitmap.Unmap(data);
    // Only the write map raises the change count, by exactly one on Unmap. The handler's count of
    // 2 is this change plus the earlier SetSize.
    EXPECT_EQ(bitmap.GetChangeCount(), afterResize + 1);
    EXPECT_EQ(changes, 2);
}

TEST(Bitmap, SizesAreChecked) {
    TBitmap bitmap;
    // Negative sizes, and sizes one past TBitmap::MaxSize in either dimension, are refused.
    for (auto [w, h] : {std::pair{-1, 1}, {1, -1}, {TBitmap::MaxSize + 1, 1}, {1, TBitmap::MaxSize + 1}})
        EXPECT_THROW(bitmap.SetSize(w, h), EArgumentOutOfRangeException) << w << " x " << h;
    // A zero dimension empties the bitmap completely; the width of 5 is not kept.
    bitmap.SetSize(5, 0);
    EXPECT_TRUE(bitmap.IsEmpty());
    EXPECT_EQ(bitmap.GetWidth(), 0);
    // The scale must be a positive number, so zero and NaN both raise.
    EXPECT_THROW(bitmap.SetBitmapScale(0), EArgumentOutOfRangeException);
    EXPECT_THROW(bitmap.SetBitmapScale(std::nanf("")), EArgumentOutOfRangeException);
    bitmap.SetBitmapScale(2);
    EXPECT_EQ(bitmap.GetBitmapScale(), 2);
}

TEST(Bitmap, PngRoundTripKeepsEveryPixelAndAlpha) {
    TBitmap original;
    Paint(original);
    // Round-trips through a real file in the temporary directory. The file is removed before the
    // assertions, so a failing assertion leaves nothing behind.
    const auto path = (std::filesystem::temp_directory_path() / "quillon_bitmap_roundtrip.png").string();
    original.SaveToFile(path);
    TBitmap loaded;
    loaded.LoadFromFile(path);
    std::filesystem::remove(path);
    ASSERT_EQ(loaded.GetWidth(), 3);
    ASSERT_EQ(loaded.GetHeight(), 2);
    // Comparing raw pixel bytes also covers alpha, including the fully transparent pixel whose
    // colour channels are zero.
    EXPECT_TRUE(std::equal(loaded.GetPixels().begin(), loaded.GetPixels().end(), original.GetPixels().begin()));
}

TEST(Bitmap, BadPngDataRaisesAndLeavesTheBitmapUnchanged) {
    // Offsets into a valid encoding: the signature is bytes 0 to 7, and the header chunk's length
    // and type are 8 to 15. Its 13 data bytes are 16 to 28 (width 16 to 19, height 20 to 23), and
    // its CRC is 29 to 32.
    const std::vector<uint8_t> good = EncodedSample();
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    // The header-only cases differ only in the claimed width and height. Since no image data
    // follows, each must be rejected from the header alone.
    std::vector<TCase> cases = {
        {"empty", {}},
        {"not a png", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}},
        {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"cut after the header", std::vector<uint8_t>(good.begin(), good.begin() + 33)},
        {"cut in the image data", std::vector<uint8_t>(good.begin(), good.begin() + good.size() - 20)},
        {"over the size limit", HeaderOnlyPng(TBitmap::MaxSize + 1, 1)},
        {"over the pixel budget", HeaderOnlyPng(10000, 10000)},
        {"zero width", HeaderOnlyPng(0, 10)},
        {"header claims 4G wide", HeaderOnlyPng(0xFFFFFFFFu, 1)},
    };
    std::vector<uint8_t> badCrc = good;
    // Flipping byte 29 changes the first CRC byte, so the header bytes no longer match their
    // checksum.
    badCrc[29] ^= 0xFF;  // inside the header chunk's CRC
    cases.push_back({"bad header crc", badCrc});
    std::vector<uint8_t> badData = good;
    badData[good.size() - 20] ^= 0x55;  // inside the compressed image data
    cases.push_back({"corrupt image data", badData});

    for (const TCase& c : cases) {
        TBitmap bitmap;
        Paint(bitmap);
        // The pixels are copied before loading, so the check after the throw compares against
        // bytes the failed load could not have touched.
        const std::vector<uint8_t> before(bitmap.GetPixels().begin(), bitmap.GetPixels().end());
        const uint64_t changes = bitmap.GetChangeCount();
        // Every case must leave width, change count and pixels exactly as painted, so the decoder
        // has to finish and validate before it replaces anything.
        EXPECT_THROW(bitmap.LoadFromStream(c.Bytes), EInvalidImage) << c.Name;
        EXPECT_EQ(bitmap.GetWidth(), 3) << c.Name;
        EXPECT_EQ(bitmap.GetChangeCount(), changes) << c.Name;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), bitmap.GetPixels().begin())) << c.Name;
    }
}

TEST(Bitmap, FileErrorsAreStreamErrors) {
    TBitmap bitmap;
    // The missing directory makes the open fail, which is reported as EStreamError.
    EXPECT_THROW(bitmap.LoadFromFile("/nonexistent/dir/x.png"), EStreamError);
    // An empty bitmap raises EInvalidImage, not the stream error that the other two calls raise.
    EXPECT_THROW(bitmap.SaveToFile("/tmp/x.png"), EInvalidImage);  // empty bitmap: nothing to encode
    Paint(bitmap);
    EXPECT_THROW(bitmap.SaveToFile("/nonexistent/dir/x.png"), EStreamError);
}

TEST(Bitmap, CopyFromBitmapWholeAndClippedRectangles) {
    TBitmap source;
    Paint(source);
    source.SetBitmapScale(1.5f);
    TBitmap whole;
    // Copying the whole source also copies its bitmap scale.
    whole.CopyFromBitmap(source);
    EXPECT_EQ(whole.GetWidth(), 3);
    EXPECT_EQ(whole.GetBitmapScale(), 1.5f);
    EXPECT_TRUE(std::equal(whole.GetPixels().begin(), whole.GetPixels().end(), source.GetPixels().begin()));

    // Pixel (x, y) of the 3 x 2 sample as a colour, for the expectations below.
    TBitmapData src;
    ASSERT_TRUE(source.Map(TMapAccess::Read, src));
    // at reads through the source's read map, which stays open while source is copied into target
    // below.
    auto at = [&](int x, int y) { return src.GetPixel(x, y); };

    TBitmap target(4, 4);
    target.Clear(0xFF123456);
    // Source rectangle starting left of the source and destination running off the right: both clipped.
    target.CopyFromBitmap(source, -1, 0, 3, 2, 2, 1);
    TBitmapData dst;
    ASSERT_TRUE(target.Map(TMapAccess::Read, dst));
    EXPECT_EQ(dst.GetPixel(2, 1), 0xFF123456u);  // column -1 of the source does not exist
    EXPECT_EQ(dst.GetPixel(3, 1), at(0, 0));
    EXPECT_EQ(dst.GetPixel(3, 2), at(0, 1));
    EXPECT_EQ(dst.GetPixel(1, 1), 0xFF123456u);
    target.Unmap(dst);
    source.Unmap(src);

    // Copy within one bitmap with overlap reads the original pixels.
    TBitmap self;
    Paint(self);
    ASSERT_TRUE(self.Map(TMapAccess::Read, src));
    const TAlphaColor first = src.GetPixel(0, 0), second = src.GetPixel(1, 0);
    self.Unmap(src);
    // Copies (0, 0) and (1, 0) onto (1, 0) and (2, 0). A left-to-right, pixel-by-pixel copy would
    // first overwrite (1, 0) and then copy that new value into (2, 0). The checks require the
    // original second pixel there instead.
    self.CopyFromBitmap(self, 0, 0, 2, 1, 1, 0);
    ASSERT_TRUE(self.Map(TMapAccess::Read, src));
    EXPECT_EQ(src.GetPixel(1, 0), first);
    EXPECT_EQ(src.GetPixel(2, 0), second);
    self.Unmap(src);

    // Extreme arguments copy nothing and do not overflow.
    target.CopyFromBitmap(source, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
}

}  // namespace
