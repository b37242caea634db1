// The quillon-image command-line program, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "framework/bitmap.h"
#include "lib/imaging/imaging.h"
#include "support/run_program.h"

namespace {

using TRun = TProgramRun;

// Runs the program at QUILLON_IMAGE_TOOL with AArguments as shell words.
TRun RunTool(const std::string& AArguments) {
    return RunProgram(QUILLON_IMAGE_TOOL, AArguments);
}

class ImageTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id, so test processes running at once get different
        // folders; TearDown removes it with everything in it.
        FDir = std::filesystem::temp_directory_path() / ("quillon-image-tool-" + std::to_string(getpid()));
        std::filesystem::create_directories(FDir);
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::string Path(const std::string& AName) const { return (FDir / AName).string(); }
    std::filesystem::path FDir;
};

// Builds the pixels in A8R8G8B8 with every fourth byte 255 and the others i * 3 truncated to a
// byte, e.g. byte 100 is 44, then converts to AFormat.
TImageData Filled(int AWidth, int AHeight, TImageFormat AFormat) {
    TImageData image;
    CreateImageData(AWidth, AHeight, ifA8R8G8B8, image);
    for (size_t i = 0; i < image.Bits.size(); ++i) image.Bits[i] = uint8_t(i % 4 == 3 ? 255 : i * 3);
    ChangeFormat(image, AFormat);
    return image;
}

TEST_F(ImageTool, InfoListsEveryImageOfACubeMap) {
    PushOptions();
    // A cube map of depth 6 with 2 mip levels means 12 images, each face's two levels together,
    // which is why i % 2 alternates 8 x 8 and 4 x 4.
    SetOption(ImagingDDSSaveCubeMap, 1), SetOption(ImagingDDSSaveDepth, 6), SetOption(ImagingDDSSaveMipMapCount, 2);
    TDynImageDataArray faces;
    for (int i = 0; i < 12; ++i) faces.push_back(Filled(i % 2 ? 4 : 8, i % 2 ? 4 : 8, ifDXT5));
    ASSERT_TRUE(FindImageFileFormatByExt("dds")->SaveToFile(Path("cube.dds"), faces));
    PopOptions();
    const TRun run = RunTool("info " + Path("cube.dds"));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("Format: DirectDraw Surface"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("Size: 8 x 8"), std::string::npos);
    EXPECT_NE(run.Output.find("Images: 12"), std::string::npos);
    // Image 0 is face 0 / 2 = 0, +X, level 0; image 11 is face (11 / 2) % 6 = 5, -Z, level 11 % 2
    // = 1.
    EXPECT_NE(run.Output.find("  0: 8 x 8 DXT5 (face +X, level 0)"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("  11: 4 x 4 DXT5 (face -Z, level 1)"), std::string::npos) << run.Output;
}

TEST_F(ImageTool, ConvertsBetweenDDSTGAAndPNGKeepingTheFileSize) {
    ASSERT_TRUE(FindImageFileFormatByExt("tga")->SaveToFile(Path("in.tga"), {Filled(6, 5, ifR8G8B8)}));
    ASSERT_EQ(RunTool("convert " + Path("in.tga") + " " + Path("mid.png")).ExitCode, 0);
    const TRun toDDS = RunTool("convert " + Path("mid.png") + " " + Path("out.dds"));
    ASSERT_EQ(toDDS.ExitCode, 0) << toDDS.Output;
    TDynImageDataArray images;
    ASSERT_TRUE(LoadMultiImageFromFile(Path("out.dds"), images));
    ASSERT_EQ(images.size(), 1u);
    // The TGA was saved as R8G8B8, so the expected bytes go through the same conversion to
    // A8R8G8B8 before the compare.
    TImageData expected = Filled(6, 5, ifR8G8B8);
    ChangeFormat(expected, ifA8R8G8B8);
    EXPECT_EQ(images[0].Bits, expected.Bits);

    // A block-compressed DDS whose header says 6 x 5 becomes a 6 x 5 PNG.
    ASSERT_TRUE(FindImageFileFormatByExt("dds")->SaveToFile(Path("blocks.dds"), {Filled(6, 5, ifDXT1)}));
    {
        std::FILE* f = std::fopen(Path("blocks.dds").c_str(), "r+b");
        const uint32_t size[2] = {5, 6};
        // Offset 12 of a DDS file is the header's height field, followed by the width at 16, so
        // this writes height 5 and width 6.
        std::fseek(f, 12, SEEK_SET);
        std::fwrite(size, 4, 2, f);
        std::fclose(f);
    }
    ASSERT_EQ(RunTool("convert " + Path("blocks.dds") + " " + Path("blocks.png")).ExitCode, 0);
    TBitmap png;
    png.LoadFromFile(Path("blocks.png"));
    // The PNG takes its size from the header, not from the block-rounded image.
    EXPECT_EQ(png.GetWidth(), 6);
    EXPECT_EQ(png.GetHeight(), 5);
}

TEST_F(ImageTool, UnreadableFilesGiveAMessageAndAFailingExit) {
    std::FILE* f = std::fopen(Path("junk.dds").c_str(), "wb");
    std::fputs("not an image at all", f);
    std::fclose(f);
    struct TCase {
        std::string Arguments, Message;
        int ExitCode;
    } cases[] = {
        {"info " + Path("junk.dds"), "is not a DDS, TGA or PNG image file it can read", 1},
        {"info " + Path("missing.tga"), "Cannot open file", 1},
        {"convert " + Path("junk.dds") + " " + Path("x.png"), "is not a DDS, TGA or PNG image file", 1},
        {"convert " + Path("junk.dds"), "usage: quillon-image", 2},
    };
    for (const TCase& c : cases) {
        const TRun run = RunTool(c.Arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Arguments;
        EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
    }
}

TEST_F(ImageTool, HelpIsAnAnswerOnStandardOutput) {
    for (const char* option : {"--help", "-h"}) {
        const TRun run = RunTool(option);
        EXPECT_EQ(run.ExitCode, 0) << option;
        EXPECT_NE(run.Out.find("usage: quillon-image info FILE"), std::string::npos) << run.Out;
        EXPECT_EQ(run.Err, "");
    }
    // A wrong command line still gets the usage on standard error and fails.
    const TRun wrong = RunTool("--frobnicate");
    // An unknown single argument is not help and matches no command, so main ends in the usage on
    // standard error.
    EXPECT_EQ(wrong.ExitCode, 2);
    EXPECT_EQ(wrong.Out, "");
    EXPECT_NE(wrong.Err.find("usage: quillon-image"), std::string::npos);
}

TEST_F(ImageTool, FaultsOfInputAndOutputNameTheirCause) {
    ASSERT_TRUE(FindImageFileFormatByExt("tga")->SaveToFile(Path("in.tga"), {Filled(6, 5, ifR8G8B8)}));
    std::filesystem::create_directories(Path("folder.tga"));
    // /dev/full can be opened, but every write to it fails with no space left, so symlinks to it
    // make the output write fail.
    const bool full = std::filesystem::exists("/dev/full");
    if (full) {
        std::filesystem::create_symlink("/dev/full", Path("full.dds"));
        std::filesystem::create_symlink("/dev/full", Path("full.tga"));
    }
    struct TCase {
        std::string Arguments, Message;
    } cases[] = {
        {"info " + Path("folder.tga"), "\"" + Path("folder.tga") + "\" is a folder, not an image file"},
        {"convert " + Path("folder.tga") + " " + Path("x.png"), "is a folder, not an image file"},
        {"convert " + Path("in.tga") + " " + Path("no/such/out.dds"), "No such file or directory"},
        {"convert " + Path("in.tga") + " " + Path("no/such/out.tga"), "No such file or directory"},
        {"convert " + Path("in.tga") + " " + Path("folder.tga"), "Is a directory"},
        // The output's extension is refused before the input is read, here a file that does not exist.
        {"convert " + Path("missing.tga") + " " + Path("out.jpg"), "the extension names no format it can write"},
    };
    for (const TCase& c : cases) {
        const TRun run = RunTool(c.Arguments);
        EXPECT_EQ(run.ExitCode, 1) << c.Arguments;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << c.Arguments << ": " << run.Err;
    }
    // The skip comes after the cases, so they still run and count where /dev/full is missing.
    if (!full) GTEST_SKIP() << "no /dev/full to fill";
    for (const char* name : {"full.dds", "full.tga"}) {
        const TRun run = RunTool("convert " + Path("in.tga") + " " + Path(name));
        EXPECT_EQ(run.ExitCode, 1) << name;
        EXPECT_NE(run.Err.find("No space left on device"), std::string::npos) << name << ": " << run.Err;
    }
}

}  // namespace
