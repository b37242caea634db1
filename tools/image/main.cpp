// quillon-image: inspects and converts texture files (DDS, TGA, and PNG through the framework's codec).
//   quillon-image info FILE
//   quillon-image convert IN OUT
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "framework/bitmap.h"
#include "lib/imaging/imaging.h"
#include "lib/imaging/imaging_dds.h"

namespace {

// Returns the lowercased text after the last dot, or "" when there is no dot or the last dot comes
// before the last slash: "a.PNG" gives "png", "dir.v/file" gives "".
std::string Extension(const std::string& AFileName) {
    const size_t dot = AFileName.find_last_of('.');
    const size_t slash = AFileName.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = AFileName.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

struct TLoaded {
    TImageFileFormat* Format = nullptr;  // nullptr for PNG
    TDynImageDataArray Images;
    int Width = 0, Height = 0;  // the file's own size
};

TLoaded Load(const std::string& AFileName) {
    TLoaded loaded;
    std::error_code error;
    // The error_code overload returns false instead of throwing for a path that does not exist,
    // which then fails at the fopen probe below.
    if (std::filesystem::is_directory(AFileName, error))
        throw EStreamError("\"" + AFileName + "\" is a folder, not an image file");
    // PNG is picked by extension alone, and its pixels are copied as they are into an A8R8G8B8
    // image.
    if (Extension(AFileName) == "png") {
        TBitmap bitmap;
        bitmap.LoadFromFile(AFileName);
        TImageData image;
        CreateImageData(bitmap.GetWidth(), bitmap.GetHeight(), ifA8R8G8B8, image);
        std::memcpy(image.Bits.data(), bitmap.GetPixels().data(), image.Bits.size());
        loaded.Images.push_back(std::move(image));
        loaded.Width = bitmap.GetWidth(), loaded.Height = bitmap.GetHeight();
        return loaded;
    }
    // The probe opens and closes the file only to report errno's text for a file that cannot be
    // opened, before format detection runs.
    if (std::FILE* file = std::fopen(AFileName.c_str(), "rb"))
        std::fclose(file);
    else
        throw EStreamError("Cannot open file \"" + AFileName + "\". " + std::strerror(errno));
    loaded.Format = DetermineFileFormat(AFileName);
    if (!loaded.Format) throw EImagingError("\"" + AFileName + "\" is not a DDS, TGA or PNG image file it can read");
    if (!loaded.Format->LoadFromFile(AFileName, loaded.Images))
        throw EImagingError("\"" + AFileName + "\" holds an image layout that is not supported");
    // The size starts as the first image's; for DDS the size the header gave replaces it.
    loaded.Width = loaded.Images[0].Width, loaded.Height = loaded.Images[0].Height;
    if (auto* dds = dynamic_cast<TDDSFileFormat*>(loaded.Format))
        loaded.Width = dds->GetLoadedWidth(), loaded.Height = dds->GetLoadedHeight();
    return loaded;
}

int Info(const std::string& AFileName) {
    const TLoaded loaded = Load(AFileName);
    std::printf("File: %s\n", AFileName.c_str());
    std::printf("Format: %s\n", loaded.Format ? loaded.Format->GetName().c_str() : "Portable Network Graphics");
    std::printf("Size: %d x %d\n", loaded.Width, loaded.Height);
    std::printf("Images: %zu\n", loaded.Images.size());
    // levels is at least 1, so i / levels and i % levels below never divide by 0.
    const int levels = std::max(1, GetOption(ImagingDDSLoadedMipMapCount));
    const bool dds = loaded.Format == FindImageFileFormatByExt("dds");
    const bool cube = dds && GetOption(ImagingDDSLoadedCubeMap), volume = dds && GetOption(ImagingDDSLoadedVolume);
    const int depth = GetOption(ImagingDDSLoadedDepth);
    int level = 0, slice = 0, firstOfLevel = 0;
    for (size_t i = 0; i < loaded.Images.size(); ++i) {
        const TImageData& image = loaded.Images[i];
        std::string where;
        if (cube) {
            // The images run face by face, each face's levels together: with 2 levels, image 11 is
            // face 11 / 2 = 5, -Z, level 1.
            static const char* faces[] = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};
            where = "face " + std::string(faces[(i / levels) % 6]) + ", level " + std::to_string(i % levels);
        } else if (volume) {
            const int slices = std::max(1, depth >> level);
            // Each level holds depth >> level slices, at least 1; with depth 4 and 3 levels,
            // images 0-3 are level 0, 4-5 level 1 and 6 level 2. The level advances at most once
            // per image and never past levels - 1.
            if (int(i) - firstOfLevel >= slices && level < levels - 1) firstOfLevel += slices, ++level;
            slice = int(i) - firstOfLevel;
            where = "level " + std::to_string(level) + ", slice " + std::to_string(slice);
        } else {
            where = "level " + std::to_string(i);
        }
        std::printf("  %zu: %d x %d %s (%s)\n", i, image.Width, image.Height, GetFormatName(image.Format).c_str(),
                    where.c_str());
    }
    return 0;
}

int Convert(const std::string& AIn, const std::string& AOut) {
    // The output's format is settled before the input is decoded, which may take long.
    const std::string ext = Extension(AOut);
    // Only png may lack a format; every other extension must name a format that can save.
    TImageFileFormat* format = ext == "png" ? nullptr : FindImageFileFormatByExt(ext);
    if (ext != "png" && (!format || !format->GetCanSave()))
        throw EImagingError("\"" + AOut + "\": the extension names no format it can write (dds, tga, png)");
    TLoaded loaded = Load(AIn);
    if (ext == "png") {
        TBitmap full;
        // Only the first image is written to the PNG.
        ImageToBitmap(loaded.Images[0], full);
        // Block formats round the image up; the PNG keeps the file's own size.
        TBitmap bitmap(loaded.Width, loaded.Height);
        bitmap.CopyFromBitmap(full, 0, 0, loaded.Width, loaded.Height, 0, 0);
        bitmap.SaveToFile(AOut);
        return 0;
    }
    // Passes true as the third argument only for formats that are not multi-image.
    if (!format->SaveToFile(AOut, loaded.Images, !format->GetIsMultiImageFormat()))
        throw EImagingError("\"" + AOut + "\" could not be written");
    return 0;
}

// Asked for, the usage goes to standard output and the program succeeds; after a wrong command line it goes to
// standard error and the program fails.
int Usage(std::FILE* ATo, int AExitCode) {
    std::fprintf(ATo,
                 "usage: quillon-image info FILE\n"
                 "       quillon-image convert IN OUT   (DDS, TGA and PNG by extension)\n"
                 "       quillon-image --help\n");
    return AExitCode;
}

}  // namespace

int main(int argc, char** argv) {
    // No arguments at all is a wrong command line.
    if (argc < 2) return Usage(stderr, 2);
    const std::string command = argv[1];
    if (argc == 2 && (command == "--help" || command == "-h")) return Usage(stdout, 0);
    try {
        if (command == "info" && argc == 3) return Info(argv[2]);
        if (command == "convert" && argc == 4) return Convert(argv[2], argv[3]);
    } catch (const std::exception& e) {
        // A message thrown from Load, Info or Convert goes to standard error with the program's
        // name, and the exit code is 1.
        std::fprintf(stderr, "quillon-image: %s\n", e.what());
        return 1;
    }
    // A known command with the wrong count of arguments, or an unknown command, ends here.
    return Usage(stderr, 2);
}
