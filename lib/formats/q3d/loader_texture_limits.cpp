// The loader's texture limits: bitmaps and image files shrunk to fit a maximum size.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "framework/bitmap.h"
#include "framework/exceptions.h"
#include "lib/formats/q3d/loader.h"

namespace {

std::string LowerExtension(const std::filesystem::path& APath) {
    std::string Extension = APath.extension().string();
    for (char& C : Extension) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Extension;
}

// Area average of the source pixels each target pixel covers. Colours are weighted by alpha, so transparent
// pixels do not darken the edges of what is visible.
void Shrink(const TBitmap& ASource, TBitmap& ATarget, int AWidth, int AHeight) {
    const int SW = ASource.GetWidth(), SH = ASource.GetHeight();
    const std::span<const uint8_t> Src = ASource.GetPixels();
    ATarget.SetSize(AWidth, AHeight);
    TBitmapData Data;
    if (!ATarget.Map(TMapAccess::Write, Data)) return;
    for (int Y = 0; Y < AHeight; ++Y) {
        const int Y0 = int(int64_t(Y) * SH / AHeight);
        const int Y1 = std::max(Y0 + 1, int((int64_t(Y + 1) * SH + AHeight - 1) / AHeight));
        uint8_t* Row = Data.GetScanline(Y);
        for (int X = 0; X < AWidth; ++X) {
            const int X0 = int(int64_t(X) * SW / AWidth);
            const int X1 = std::max(X0 + 1, int((int64_t(X + 1) * SW + AWidth - 1) / AWidth));
            double Sum[3] = {0, 0, 0}, Alpha = 0;
            int Count = 0;
            for (int SY = Y0; SY < std::min(Y1, SH); ++SY)
                for (int SX = X0; SX < std::min(X1, SW); ++SX) {
                    const uint8_t* P = &Src[(size_t(SY) * size_t(SW) + size_t(SX)) * 4];
                    for (int C = 0; C < 3; ++C) Sum[C] += double(P[C]) * P[3];
                    Alpha += P[3];
                    ++Count;
                }
            uint8_t* Out = Row + size_t(X) * 4;
            for (int C = 0; C < 3; ++C) Out[C] = Alpha > 0 ? uint8_t(std::min(255.0, Sum[C] / Alpha + 0.5)) : 0;
            Out[3] = Count > 0 ? uint8_t(std::min(255.0, Alpha / Count + 0.5)) : 0;
        }
    }
    ATarget.Unmap(Data);
}

void WriteFile(const std::string& AFileName, const std::vector<uint8_t>& ABytes) {
    TFileStream Stream(AFileName, TFileMode::fmCreate);
    if (Stream.Write(ABytes.data(), int64_t(ABytes.size())) != int64_t(ABytes.size()))
        throw EStreamError("Cannot write file \"" + AFileName + "\"");
    Stream.Flush();
}

}  // namespace

bool TQuillonLoader::LimitTextureSize(TBitmap& ABitmap, const TQuillonTextureLimits& ALimits) {
    const int64_t W = ABitmap.GetWidth(), H = ABitmap.GetHeight();
    if (W == 0 || H == 0) return false;
    const bool OverWidth = ALimits.Width > 0 && W > ALimits.Width;
    const bool OverHeight = ALimits.Height > 0 && H > ALimits.Height;
    if (!OverWidth && !OverHeight) return false;
    // The side with the larger ratio size / limit decides: W / LW >= H / LH, compared without division.
    const bool ByWidth = OverWidth && (!OverHeight || W * ALimits.Height >= H * ALimits.Width);
    int64_t NewW, NewH;
    if (ByWidth) {
        NewW = ALimits.Width;
        NewH = std::max<int64_t>(1, H * ALimits.Width / W);
    } else {
        NewH = ALimits.Height;
        NewW = std::max<int64_t>(1, W * ALimits.Height / H);
    }
    TBitmap Shrunk;
    Shrink(ABitmap, Shrunk, int(NewW), int(NewH));
    ABitmap.CopyFromBitmap(Shrunk);
    return true;
}

bool TQuillonLoader::LimitTextureSize(const std::string& AFileName, const TQuillonTextureLimits& ALimits) {
    TBitmap Bitmap;
    Bitmap.LoadFromFile(AFileName);
    if (!LimitTextureSize(Bitmap, ALimits)) return false;
    // Without an encoder of its own type the file would come back in another format under the same name.
    const std::string Format = LowerExtension(AFileName);
    if (Format != ".png" && Format != ".jpg" && Format != ".jpeg" && !TBitmapCodecManager::FindStreamSaver(Format))
        throw EInvalidImage("Cannot write \"" + AFileName + "\": no encoder for \"" + Format + "\" images");
    std::vector<uint8_t> Bytes;
    Bitmap.SaveToStream(Bytes, Format);
    // Written beside the file and renamed over it: the old file stays whole until the new one is.
    const std::string Temporary = AFileName + ".tmp";
    try {
        WriteFile(Temporary, Bytes);
        std::filesystem::rename(Temporary, AFileName);
    } catch (const std::filesystem::filesystem_error& E) {
        std::error_code Ignored;
        if (std::filesystem::is_regular_file(Temporary, Ignored)) std::filesystem::remove(Temporary, Ignored);
        throw EStreamError("Cannot replace file \"" + AFileName + "\". " + E.code().message());
    } catch (...) {
        std::error_code Ignored;
        if (std::filesystem::is_regular_file(Temporary, Ignored)) std::filesystem::remove(Temporary, Ignored);
        throw;
    }
    return true;
}

void TQuillonLoader::LimitTextureSizes(const std::string& ADirectory, const TQuillonTextureLimits& ALimits) {
    std::vector<std::string> Files;
    for (const auto& Entry : std::filesystem::directory_iterator(ADirectory)) {
        const std::string Extension = LowerExtension(Entry.path());
        if (Entry.is_regular_file() && (Extension == ".jpg" || Extension == ".jpeg" || Extension == ".png"))
            Files.push_back(Entry.path().string());
    }
    std::sort(Files.begin(), Files.end());
    // Every file gets its turn; the first failure is raised once all are done.
    std::exception_ptr First;
    for (const std::string& File : Files) {
        try {
            LimitTextureSize(File, ALimits);
        } catch (...) {
            if (!First) First = std::current_exception();
        }
    }
    if (First) std::rethrow_exception(First);
}
