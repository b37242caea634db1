// The framework's bitmap loading reads DDS and TGA files through the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "framework/bitmap.h"
#include "imaging_support.h"

namespace {

class BitmapBridge : public ::testing::Test {
protected:
    // The codecs are registered before each test and each process gets its own temporary folder,
    // so processes running at the same time share no files. TearDown undoes both steps.
    void SetUp() override {
        RegisterImagingBitmapCodecs();
        FDir = std::filesystem::temp_directory_path() / ("quillon-bridge-" + std::to_string(getpid()));
        std::filesystem::create_directories(FDir);
    }
    void TearDown() override {
        UnregisterImagingBitmapCodecs();
        std::filesystem::remove_all(FDir);
    }
    // The writer is chosen from the extension of AName. A failed save is reported, but the path is
    // still returned.
    std::string Save(const std::string& AName, const TImageData& AImage) {
        const std::string path = (FDir / AName).string();
        EXPECT_TRUE(FindImageFileFormatByName(path)->SaveToFile(path, {AImage}));
        return path;
    }
    std::filesystem::path FDir;
};

TEST_F(BitmapBridge, EveryFormatReachesTheBitmapAsFourBytePixels) {
    const TImageData pattern = PatternImage(5, 3, true);
    // Each format is made from the same pattern and then saved in both containers.
    for (TImageFormat format : {ifA8R8G8B8, ifR8G8B8, ifR5G6B5, ifIndex8, ifGray8, ifA16B16G16R16F}) {
        SCOPED_TRACE(GetFormatName(format));
        TImageData image = pattern;
        ChangeFormat(image, format);
        for (const char* ext : {".dds", ".tga"}) {
            const std::string path = Save(std::string("image") + ext, image);
            // What the file holds, in the bitmap's pixel layout.
            TDynImageDataArray stored;
            ASSERT_TRUE(LoadMultiImageFromFile(path, stored));
            // The library's own load, converted to ifA8R8G8B8, is the reference. The bitmap's
            // pixels must match it byte for byte from its start.
            ChangeFormat(stored[0], ifA8R8G8B8);
            TBitmap bitmap;
            bitmap.LoadFromFile(path);
            ASSERT_EQ(bitmap.GetWidth(), 5);
            ASSERT_EQ(bitmap.GetHeight(), 3);
            const std::span<const uint8_t> pixels = bitmap.GetPixels();
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), stored[0].Bits.begin())) << ext;
        }
    }
}

TEST_F(BitmapBridge, BlockImagesKeepTheFileSizeAndBadFilesRaiseTheFrameworkErrors) {
    TImageData image = PatternImage(6, 5, true);
    ChangeFormat(image, ifDXT1);
    // DXT1 rounds 6 x 5 up to whole 4 x 4 blocks, which gives 8 x 8.
    ASSERT_EQ(image.Width, 8);
    TBitmap bitmap;
    const std::string path = Save("blocks.dds", image);
    // The writer records the rounded size; a file of 6 x 5 is made by patching its header.
    {
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        const uint32_t size[2] = {5, 6};  // height, width
        // Overwrites the two 32-bit fields at offset 12, height then width. The file then declares
        // 6 x 5 while its blocks still cover 8 x 8, and the bitmap must take the declared size.
        std::fseek(f, 12, SEEK_SET);
        std::fwrite(size, 4, 2, f);
        std::fclose(f);
    }
    bitmap.LoadFromFile(path);
    EXPECT_EQ(bitmap.GetWidth(), 6);
    EXPECT_EQ(bitmap.GetHeight(), 5);

    const std::string bad = (FDir / "bad.tga").string();
    // The file holds only an 18-byte header and no pixel data after it.
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 32, 0x20};
    std::fwrite(header, 1, 18, f);
    std::fclose(f);
    // The bitmap is given a size first, so the failed load below can show that it leaves the
    // bitmap untouched.
    bitmap.SetSize(2, 2);
    EXPECT_THROW(bitmap.LoadFromFile(bad), EInvalidImage);
    EXPECT_EQ(bitmap.GetWidth(), 2);  // unchanged
    // A file that does not exist raises a stream error, not an image error.
    EXPECT_THROW(bitmap.LoadFromFile((FDir / "missing.dds").string()), EStreamError);

    // Once the codecs are unregistered, the same DDS file that loaded above must be refused.
    UnregisterImagingBitmapCodecs();
    EXPECT_THROW(bitmap.LoadFromFile(path), EInvalidImage);  // back to PNG only
}

TEST_F(BitmapBridge, BytesInMemoryDecodeByTheirFormatHint) {
    const TImageData image = PatternImage(5, 3, true);
    // The hints come with and without a dot, in either case, or as a whole file name. The
    // normalised form is appended to the file name, so it has to carry the dot for Save to find a
    // writer.
    for (const char* hint : {"dds", ".TGA", "embedded.tga"}) {
        SCOPED_TRACE(hint);
        const std::string ext = TBitmapCodecManager::NormalizeFormat(hint);
        const std::string path = Save("memory" + ext, image);
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TBitmap fromFile, fromMemory;
        fromFile.LoadFromFile(path);
        // The same bytes loaded from memory must give exactly the pixels of the file load.
        fromMemory.LoadFromStream(bytes, hint);
        ASSERT_EQ(fromMemory.GetWidth(), 5);
        ASSERT_EQ(fromMemory.GetHeight(), 3);
        EXPECT_TRUE(std::ranges::equal(fromMemory.GetPixels(), fromFile.GetPixels()));

        // Cut short: the framework's image error, the bitmap as it was.
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 40);
        EXPECT_THROW(fromMemory.LoadFromStream(cut, hint), EInvalidImage);
        EXPECT_EQ(fromMemory.GetWidth(), 5);
    }
    UnregisterImagingBitmapCodecs();
    TBitmap bitmap;
    // With the codecs unregistered, a "tga" hint reaches no decoder, so any bytes fail as an
    // invalid image.
    EXPECT_THROW(bitmap.LoadFromStream(std::vector<uint8_t>(64, 1), "tga"), EInvalidImage);
}

}  // namespace
