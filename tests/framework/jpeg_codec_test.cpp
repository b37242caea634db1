// JPEG in the bitmap codecs, and the from-memory codec registry.
#include "framework/jpeg_codec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/exceptions.h"
#include "support/allocation_probe.h"

namespace {

// Smooth colour ramps: what JPEG keeps well, so a round trip stays close everywhere.
std::unique_ptr<TBitmap> Ramp(int AWidth, int AHeight) {
    auto result = std::make_unique<TBitmap>(AWidth, AHeight);
    TBitmap& bitmap = *result;
    TBitmapData data;
    EXPECT_TRUE(bitmap.Map(TMapAccess::Write, data));
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            const TAlphaColor r = 40 + 160 * x / AWidth, g = 200 - 150 * y / AHeight, b = 90;
            data.SetPixel(x, y, 0xFF000000u | r << 16 | g << 8 | b);
        }
    bitmap.Unmap(data);
    return result;
}

// Largest difference of any colour channel; alpha must be opaque.
int ColourDistance(const TBitmap& A, const TBitmap& B) {
    EXPECT_EQ(A.GetWidth(), B.GetWidth());
    EXPECT_EQ(A.GetHeight(), B.GetHeight());
    int worst = 0;
    const auto a = A.GetPixels(), b = B.GetPixels();
    for (size_t i = 0; i < std::min(a.size(), b.size()); i += 4) {
        for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
        EXPECT_EQ(b[i + 3], 255);
    }
    return worst;
}

std::vector<uint8_t> Jpeg(const TBitmap& ABitmap) {
    std::vector<uint8_t> bytes;
    ABitmap.SaveToStream(bytes, ".jpg");
    return bytes;
}

std::string TempPath(const std::string& AName) {
    return (std::filesystem::temp_directory_path() / ("quillon_jpeg_" + std::to_string(getpid()) + "_" + AName))
        .string();
}

std::vector<uint8_t> ReadAll(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(JpegCodec, RoundTripInMemoryAndThroughFiles) {
    const auto ramp = Ramp(37, 23);
    const TBitmap& source = *ramp;  // not a multiple of the 8 x 8 blocks
    const std::vector<uint8_t> bytes = Jpeg(source);
    ASSERT_TRUE(IsJpegData(bytes));
    TBitmap decoded;
    decoded.LoadFromStream(bytes);  // recognised by its signature, no hint
    EXPECT_LE(ColourDistance(source, decoded), 6);

    // Files choose the encoder by extension, in any case, and load without registering anything.
    for (const char* name : {"a.jpg", "b.JPEG"}) {
        const std::string path = TempPath(name);
        source.SaveToFile(path);
        EXPECT_TRUE(IsJpegData(ReadAll(path))) << name;
        TBitmap loaded;
        loaded.LoadFromFile(path);
        EXPECT_LE(ColourDistance(source, loaded), 6) << name;
        std::filesystem::remove(path);
    }
    // Other names keep PNG.
    const std::string png = TempPath("c.png");
    source.SaveToFile(png);
    EXPECT_FALSE(IsJpegData(ReadAll(png)));
    std::filesystem::remove(png);
}

TEST(JpegCodec, BadDataRaisesAndLeavesTheBitmapUnchanged) {
    const std::vector<uint8_t> good = Jpeg(*Ramp(64, 64));
    // A start-of-frame marker (FF C0 .. FF C2) holds the height and width after its length and precision.
    auto claiming = [&](uint16_t ASide) {
        std::vector<uint8_t> bytes = good;
        for (size_t i = 2; i + 9 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] >= 0xC0 && bytes[i + 1] <= 0xC2) {
                bytes[i + 5] = bytes[i + 7] = uint8_t(ASide >> 8);
                bytes[i + 6] = bytes[i + 8] = uint8_t(ASide);
                break;
            }
        return bytes;
    };
    std::vector<uint8_t> garbage = {0xFF, 0xD8, 0xFF};
    for (int i = 0; i < 500; ++i) garbage.push_back(uint8_t(i * 37 + 11));
    std::vector<uint8_t> flipped = good;
    for (size_t i = good.size() / 2; i < good.size() - 2; i += 7) flipped[i] ^= 0x5A;

    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        {"empty", {}},
        {"signature only", {0xFF, 0xD8, 0xFF}},
        {"truncated to half", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2))},
        {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"garbage after signature", garbage},
        {"claims 65535 x 65535", claiming(65535)},
        // Within the largest side, beyond the decoded pixel budget: refused before 1 GiB of pixels is taken.
        {"claims 16000 x 16000", claiming(16000)},
        {"scan bytes damaged", flipped},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap bitmap(3, 2);
        bitmap.Clear(0xFF123456);
        ResetLargestAllocation();
        try {
            bitmap.LoadFromStream(c.Bytes, ".jpg");
            // Damaged scan data may still decode: then it must be a whole picture of the right size.
            EXPECT_STREQ(c.Name, "scan bytes damaged");
            EXPECT_EQ(bitmap.GetWidth(), 64);
        } catch (const EInvalidImage&) {
            EXPECT_EQ(bitmap.GetWidth(), 3);
            EXPECT_EQ(bitmap.GetPixels()[0], 0x56);
        }
        EXPECT_LT(LargestAllocation(), size_t(1) << 20);
    }
    std::vector<uint8_t> ignored;
    EXPECT_THROW(TBitmap().SaveToStream(ignored, "jpg"), EInvalidImage);
}

// A made-up format: one byte per pixel row of grey, for checking the registry's choices.
class MemoryCodecs : public ::testing::Test {
protected:
    void SetUp() override {
        TBitmapCodecManager::RegisterBitmapStreamCodec(
            ".grey",
            [this](std::span<const uint8_t> ABytes, TBitmap& ABitmap) {
                ++Loads;
                if (ABytes.empty()) throw EInvalidImage("no rows");
                ABitmap.SetSize(1, int(ABytes.size()));
                ABitmap.Clear(0xFF000000u | ABytes[0] * 0x010101u);
            },
            [this](const TBitmap& ABitmap, std::vector<uint8_t>& ABytes) {
                ++Saves;
                ABytes.assign(size_t(ABitmap.GetHeight()), ABitmap.GetPixels()[0]);
            });
    }
    void TearDown() override { TBitmapCodecManager::UnregisterBitmapStreamCodec(".GREY"); }
    int Loads = 0;
    int Saves = 0;
};

TEST_F(MemoryCodecs, FormatsNormalise) {
    struct TCase {
        const char* In;
        const char* Out;
    } cases[] = {{"jpg", ".jpg"}, {".PNG", ".png"}, {"dir/a.Tga", ".tga"}, {"", ""}, {"dir.x/file", ""},
                 {"image/", ""},  {"a.", ""}};
    for (const TCase& c : cases) EXPECT_EQ(TBitmapCodecManager::NormalizeFormat(c.In), c.Out) << c.In;
}

TEST_F(MemoryCodecs, HintChoosesTheLoaderUnlessTheBytesAreKnown) {
    TBitmap bitmap;
    for (const char* hint : {"grey", ".GREY", "texture.grey"}) {
        bitmap.LoadFromStream(std::vector<uint8_t>{0x40, 0x40}, hint);
        EXPECT_EQ(bitmap.GetHeight(), 2) << hint;
    }
    EXPECT_EQ(Loads, 3);

    // PNG and JPEG bytes are recognised first, whatever the hint says.
    std::vector<uint8_t> png;
    Ramp(4, 4)->SaveToStream(png);
    bitmap.LoadFromStream(png, "grey");
    bitmap.LoadFromStream(Jpeg(*Ramp(5, 5)), "grey");
    EXPECT_EQ(bitmap.GetWidth(), 5);
    EXPECT_EQ(Loads, 3);

    // No loader for the hint, or none at all: the framework's image error, the bitmap unchanged.
    for (const char* hint : {"bmp", "", "png", "jpg"})
        EXPECT_THROW(bitmap.LoadFromStream(std::vector<uint8_t>{1, 2, 3}, hint), EInvalidImage) << hint;
    EXPECT_THROW(bitmap.LoadFromStream(std::vector<uint8_t>{}, "grey"), EInvalidImage);
    EXPECT_EQ(bitmap.GetWidth(), 5);
}

TEST_F(MemoryCodecs, SaversChosenByFormatAndFileName) {
    const auto ramp = Ramp(2, 3);
    const TBitmap& bitmap = *ramp;
    std::vector<uint8_t> bytes;
    bitmap.SaveToStream(bytes, "GREY");
    EXPECT_EQ(bytes.size(), 3u);
    const std::string path = TempPath("x.grey");
    bitmap.SaveToFile(path);
    EXPECT_EQ(ReadAll(path).size(), 3u);
    EXPECT_EQ(Saves, 2);
    TBitmap loaded;
    loaded.LoadFromFile(path);  // the memory loader serves files of its extension too
    EXPECT_EQ(loaded.GetHeight(), 3);
    std::filesystem::remove(path);

    // Unknown formats fall back to PNG.
    bitmap.SaveToStream(bytes, ".unknown");
    TBitmap decoded;
    decoded.LoadFromStream(bytes);
    EXPECT_EQ(decoded.GetHeight(), 3);
}

}  // namespace
