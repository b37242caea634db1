/*
 * Checks the I/O layer beneath the image formats: TBufferedStream over a TMemoryStream, the
 * memory, stream and file function sets, and the shared load and save steps of TImageFileFormat.
 * TScriptedFormat stands in for a real format and answers whatever image list a test assigns to
 * Produce. Through it the tests check how the base class treats a result that claims success but
 * holds no valid image. The remaining tests cover format lookup by extension and name in the
 * registry, and the system error text from file failures.
 */
#include "lib/imaging/imaging_io.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <numeric>

#include "imaging_support.h"

namespace {

// The values are i * 31 + i / 256, modulo 256. The second term keeps the sequence from repeating
// with period 256, so a read from the wrong window gives different bytes.
std::vector<uint8_t> Sequence(size_t ACount) {
    std::vector<uint8_t> bytes(ACount);
    for (size_t i = 0; i < ACount; ++i) bytes[i] = uint8_t(i * 31 + i / 256);
    return bytes;
}

TEST(BufferedStream, ReadsAcrossWindowsAndClampsAtTheEnd) {
    const std::vector<uint8_t> data = Sequence(40000);
    TMemoryStream stream(data);
    // The buffered stream starts from the wrapped stream's current position, so the first read
    // begins at data[100].
    stream.SetPosition(100);
    {
        TBufferedStream buffered(&stream);
        std::vector<uint8_t> got(20000);
        EXPECT_EQ(buffered.Read(got.data(), 20000), 20000);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 100));
        // Origin 2 counts from the end: 40000 - 50 = 39950. The following read of 1000 returns
        // only the 50 bytes that remain.
        EXPECT_EQ(buffered.Seek(-50, 2), 39950);
        EXPECT_EQ(buffered.Read(got.data(), 1000), 50);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 50, data.end() - 50));
        EXPECT_EQ(buffered.Read(got.data(), 10), 0);
        EXPECT_EQ(buffered.Seek(16384, 0), 16384);
        EXPECT_EQ(buffered.Read(got.data(), 1), 1);
        EXPECT_EQ(got[0], data[16384]);
        EXPECT_EQ(ImagingErrorOf([&] { buffered.Seek(0, 3); }), "TBufferedStream.Seek: invalid origin");
    }
    // Destroying the buffered stream leaves the wrapped stream at the buffered position, one past
    // the byte read at 16384.
    EXPECT_EQ(stream.GetPosition(), 16385);  // the wrapped stream follows the buffered position
}

TEST(BufferedStream, WritesAcrossWindowsKeepingTheBytesAroundThem) {
    TMemoryStream stream(std::vector<uint8_t>(20000, 0xEE));
    const std::vector<uint8_t> patch = Sequence(30000);
    {
        TBufferedStream buffered(&stream);
        buffered.Seek(10000, 0);
        // The write starts 10000 bytes into a 20000-byte stream and runs 20000 bytes past its end,
        // so the size grows to 40000.
        EXPECT_EQ(buffered.Write(patch.data(), int64_t(patch.size())), 30000);
        EXPECT_EQ(buffered.GetSize(), 40000);
    }
    const std::vector<uint8_t>& out = stream.GetData();
    ASSERT_EQ(out.size(), 40000u);
    // The byte just before the write stays 0xEE, so writing a partial window keeps the bytes
    // already there.
    EXPECT_EQ(out[9999], 0xEE);
    EXPECT_TRUE(std::equal(patch.begin(), patch.end(), out.begin() + 10000));
}

TEST(IOSets, MemoryIsClampedToItsSizeAndStreamsAreUsedInPlace) {
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    TMemoryIORec record{bytes, 0, 8};
    TImagingHandle handle = MemoryIO.OpenRead(&record);
    uint8_t got[16];
    EXPECT_EQ(MemoryIO.Seek(handle, 6, 0), 6);
    // Reads are clamped to the record's 8 bytes: from offset 6, only 2 of the 16 requested bytes
    // come back.
    EXPECT_EQ(MemoryIO.Read(handle, got, 16), 2);
    EXPECT_TRUE(MemoryIO.Eof(handle));
    EXPECT_EQ(MemoryIO.Seek(handle, -3, 2), 5);
    // Seeking -3 from the end gives 5, and the write is clamped to the 3 bytes left. got[0] was 7
    // from the earlier read, and it lands at bytes[5].
    EXPECT_EQ(MemoryIO.Write(handle, got, 16), 3);
    EXPECT_EQ(bytes[5], 7);
    MemoryIO.Close(handle);

    TMemoryStream stream(std::vector<uint8_t>{9, 8, 7});
    TImagingHandle s = StreamIO.OpenRead(&stream);
    EXPECT_EQ(GetRemainingBytes(StreamIO, s), 3);
    EXPECT_EQ(StreamIO.Read(s, got, 2), 2);
    EXPECT_EQ(GetRemainingBytes(StreamIO, s), 1);
    // ReadExact throws when fewer bytes remain than asked. The message reports how many were read
    // out of the count requested.
    EXPECT_EQ(ImagingErrorOf([&] { ReadExact(StreamIO, s, got, 4, "a test record"); }),
              "Unexpected end of data while reading a test record: 1 of 4 bytes");
    StreamIO.Close(s);
    EXPECT_EQ(FileIO.OpenRead("/nonexistent/file.dds"), nullptr);
}

// A format whose load step answers true with whatever list it was told to produce.
class TScriptedFormat : public TImageFileFormat {
public:
    TScriptedFormat() {
        FName = "Scripted";
        FCanLoad = FCanSave = true;
        AddMasks("*.scr, *.scx");
    }
    bool TestFormat(const TIOFunctions&, TImagingHandle) override { return true; }
    TDynImageDataArray Produce;

protected:
    // Reading one byte moves the stream position before LoadData answers, so the test below can
    // see whether the base class restores the position after a rejected result.
    bool LoadData(const TIOFunctions& AIO, TImagingHandle AHandle, TDynImageDataArray& AImages, bool) override {
        uint8_t byte;
        AIO.Read(AHandle, &byte, 1);  // moves the stream, so a failure must put it back
        AImages = Produce;
        return true;
    }
};

TEST(FileFormatBase, SuccessWithoutAValidImageIsAFailureThatRestoresTheStream) {
    TScriptedFormat format;
    TMemoryStream stream(std::vector<uint8_t>{1, 2, 3});
    stream.SetPosition(1);
    TDynImageDataArray images{MakeImage(1, 1, ifGray8)};
    // Both an empty list and an image whose Size of 3 does not match 2 x 2 Gray8 must count as
    // failure, even though LoadData returns true.
    for (bool empty : {true, false}) {
        format.Produce.clear();
        if (!empty) {
            TImageData invalid = MakeImage(2, 2, ifGray8);
            invalid.Size = 3;
            format.Produce.push_back(invalid);
        }
        const std::string message = ImagingErrorOf([&] { format.LoadFromStream(stream, images); });
        EXPECT_NE(message.find("Error while loading images from stream"), std::string::npos) << message;
        EXPECT_NE(message.find("(file format: scr). Exception Message: The file format answered success without a "
                               "valid image"),
                  std::string::npos)
            << message;
        // The position is back at 1, where the stream stood before the load, and the caller's list
        // was emptied.
        EXPECT_EQ(stream.GetPosition(), 1);
        EXPECT_TRUE(images.empty());
    }
    format.Produce = {MakeImage(2, 2, ifGray8)};
    ASSERT_TRUE(PushOptions());
    // With this option set, the base class converts the loaded 2 x 2 Gray8 image to A8R8G8B8
    // before returning it.
    SetOption(ImagingLoadOverrideFormat, ifA8R8G8B8);
    EXPECT_TRUE(format.LoadFromStream(stream, images));
    PopOptions();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].Format, ifA8R8G8B8);
}

TEST(FileFormatBase, MasksNamesAndTheBaseSteps) {
    TScriptedFormat format;
    EXPECT_EQ(format.GetExtensions(), (std::vector<std::string>{"scr", "scx"}));
    // The extension test ignores letter case and looks only at the file name, so a directory named
    // "dir.scr" does not match.
    EXPECT_TRUE(format.TestFileName("/some/dir/Picture.SCX"));
    EXPECT_FALSE(format.TestFileName("/some/dir.scr/picture.png"));
    const std::string message =
        ImagingErrorOf([&] { format.SaveToStream(*std::make_unique<TMemoryStream>(), {MakeImage(1, 1, ifGray8)}); });
    EXPECT_NE(message.find("Image Format \"Scripted\" does not support saving images."), std::string::npos) << message;

    ASSERT_GE(GetFileFormatCount(), 2);
    // The registry order puts DDS at index 0 and TGA at index 1. Lookup by extension ignores case,
    // and lookup by name uses the path's extension.
    EXPECT_EQ(GetFileFormatAtIndex(0)->GetName(), "DirectDraw Surface");
    EXPECT_EQ(GetFileFormatAtIndex(1)->GetName(), "Truevision Targa Image");
    EXPECT_EQ(FindImageFileFormatByExt("TGA"), GetFileFormatAtIndex(1));
    EXPECT_EQ(FindImageFileFormatByName("x/y.dds"), GetFileFormatAtIndex(0));
    EXPECT_EQ(FindImageFileFormatByName("x/y.png"), nullptr);
}

// Files that cannot be read or written fail with the system's reason, also when the failure shows only as the last
// buffered bytes go out.
TEST(FileSet, OpenAndWriteFailuresCarryTheirReason) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quillon-file-set-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "folder.tga");
    const bool full = std::filesystem::exists("/dev/full");
    // /dev/full accepts opens and fails writes with ENOSPC. The symlink gives that device a .tga
    // name, and that case is skipped when the device does not exist.
    if (full) std::filesystem::create_symlink("/dev/full", dir / "full.tga");
    TImageFileFormat& tga = *FindImageFileFormatByExt("tga");
    TDynImageDataArray images;
    struct TCase {
        const char* What;
        std::function<void()> Action;
        const char* Reason;
    } cases[] = {
        {"a folder read as a file", [&] { tga.LoadFromFile((dir / "folder.tga").string(), images); }, "Is a directory"},
        {"a file in a missing folder", [&] { tga.SaveToFile((dir / "no/x.tga").string(), {MakeImage(2, 2, ifGray8)}); },
         "No such file or directory"},
        {"a full device", [&] { tga.SaveToFile((dir / "full.tga").string(), {MakeImage(2, 2, ifGray8)}); },
         "No space left on device"},
    };
    for (const TCase& c : cases) {
        // Only the full-device case depends on /dev/full, so it is the only case skipped on
        // systems without it.
        if (!full && std::string(c.Reason) == "No space left on device") continue;
        const std::string message = ImagingErrorOf(c.Action);
        EXPECT_NE(message.find(c.Reason), std::string::npos) << c.What << ": " << message;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
