// The image library: image operations, options, the file-format base class and the registry of file formats.
// Operations answer false (and do nothing) for an invalid image and raise EImagingError when something fails inside
// them; a failure raised while another exception is handled carries that one's message after " Exception Message: ".
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/imaging/imaging_formats.h"
#include "lib/imaging/imaging_io.h"
#include "lib/imaging/imaging_types.h"

class TBitmap;

// ---- errors and descriptions ----

// Raises EImagingError with AMessage, chained to the exception being handled, if any.
[[noreturn]] void RaiseImaging(std::string AMessage);
// "Image @... info: Width = ..px, ..." for messages.
std::string ImageToStr(const TImageData& AImage);
// The table name, or "Unknown and unsupported format".
std::string GetFormatName(TImageFormat AFormat);

// ---- image operations ----

// True when the format has a table entry and Size matches its data size for Width x Height.
bool TestImage(const TImageData& AImage);
bool TestImagesInArray(const TDynImageDataArray& AImages);
// Raises unless AWidth, AHeight > 0, the format is known and the data fits MaxImageBytes.
void CreateImageData(int AWidth, int AHeight, TImageFormat AFormat, TImageData& AImage);
bool ReleaseImage(TImageData& AImage);
void FreeImagesInArray(TDynImageDataArray& AImages);
bool CopyImage(const TImageData& AImage, TImageData& AClone);
bool ChangeFormat(TImageData& AImage, TImageFormat AFormat);
bool FlipRows(TImageData& AImage);
bool ScaleImage(TImageData& AImage, int AWidth, int AHeight, TResizeFilter AFilter);
// Channels 0 B, 1 G, 2 R, 3 A.
bool ExchangeChannels(TImageData& AImage, int AChannelA, int AChannelB);
bool CopyRegion(const TImageData& ASource, int AX, int AY, int AWidth, int AHeight, TImageData& ATarget, int ADestX,
                int ADestY);
bool StretchRegion(const TImageData& ASource, int ASrcX, int ASrcY, int ASrcWidth, int ASrcHeight, TImageData& ATarget,
                   int ADstX, int ADstY, int ADstWidth, int ADstHeight, TResizeFilter AFilter);
int NearestPaletteColor(const TColor32Rec* APalette, int ACount, TColor32Rec AColor);
void MakeGrayscalePalette(TColor32Rec* APalette, int ACount);
void ExchangePaletteChannels(TColor32Rec* APalette, int ACount, int AChannelA, int AChannelB);

// ---- options ----

// Registers AVariable as option AOption (0 .. 65535); false for a negative number or a null variable.
bool RegisterOption(int AOption, int* AVariable);
// False for an unregistered number.
bool SetOption(int AOption, int AValue);
// InvalidOption for an unregistered number.
int GetOption(int AOption);

// Saves and restores every registered option value, at most 8 levels deep.
class TOptionStack {
public:
    static constexpr int MaxLevels = 8;
    bool Push();
    bool Pop();

private:
    std::vector<std::vector<std::pair<int*, int>>> FStack;
};
bool PushOptions();
bool PopOptions();

// ---- file formats ----

class TImageFileFormat {
public:
    TImageFileFormat();
    virtual ~TImageFileFormat();
    TImageFileFormat(const TImageFileFormat&) = delete;
    TImageFileFormat& operator=(const TImageFileFormat&) = delete;

    // A failed load releases AImages and leaves a stream where it was.
    bool LoadFromFile(const std::string& AFileName, TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
    bool LoadFromStream(TStream& AStream, TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
    bool LoadFromMemory(const void* AData, int64_t ASize, TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
    bool SaveToFile(const std::string& AFileName, const TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
    bool SaveToStream(TStream& AStream, const TDynImageDataArray& AImages, bool AOnlyFirstLevel = false);
    // Writes at most ASize bytes; AWritten receives the count.
    bool SaveToMemory(void* AData, int64_t ASize, const TDynImageDataArray& AImages, bool AOnlyFirstLevel,
                      int64_t& AWritten);
    // AImage, or a converted copy when its format cannot be saved; AMustBeFreed is true for a converted copy.
    // Answers whether the result can be saved.
    bool MakeCompatible(const TImageData& AImage, TImageData& ACompatible, bool& AMustBeFreed);
    bool TestFileName(const std::string& AFileName) const;
    virtual bool TestFormat(const TIOFunctions& AIO, TImagingHandle AHandle);
    virtual void CheckOptionsValidity() {}

    const std::string& GetName() const { return FName; }
    const std::vector<std::string>& GetExtensions() const { return FExtensions; }
    const std::vector<std::string>& GetMasks() const { return FMasks; }
    bool GetCanLoad() const { return FCanLoad; }
    bool GetCanSave() const { return FCanSave; }
    bool GetIsMultiImageFormat() const { return FIsMultiImageFormat; }
    const std::vector<TImageFormat>& GetSupportedFormats() const { return FSupportedFormats; }

protected:
    virtual bool LoadData(const TIOFunctions& AIO, TImagingHandle AHandle, TDynImageDataArray& AImages,
                          bool AOnlyFirstLevel);
    virtual bool SaveData(const TIOFunctions& AIO, TImagingHandle AHandle, const TDynImageDataArray& AImages,
                          int AIndex);
    // The format an unsupported image is converted to before saving; ifUnknown for none.
    virtual TImageFormat ChooseSaveFormat(const TImageData& AImage, const TImageFormatInfo& AInfo);
    bool IsSupported(const TImageData& AImage) const;
    // Comma-separated masks such as "*.dds"; masks other than "*" also give the extensions.
    void AddMasks(const std::string& AMasks);

    std::vector<std::string> FExtensions;
    std::vector<std::string> FMasks;
    std::string FName = "Unknown and unsupported format";
    bool FCanLoad = false;
    bool FCanSave = false;
    bool FIsMultiImageFormat = false;
    std::vector<TImageFormat> FSupportedFormats;
    int FFirstIdx = 0;
    int FLastIdx = 0;

private:
    bool DoLoad(const TIOFunctions& AIO, TImagingHandle AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel);
    bool DoSave(const TIOFunctions& AIO, TImagingHandle AHandle, const TDynImageDataArray& AImages,
                bool AOnlyFirstLevel);
};

// The registered file formats (DDS, then TGA), created on first use.
int GetFileFormatCount();
TImageFileFormat* GetFileFormatAtIndex(int AIndex);
// By extension without the dot, any case ("dds").
TImageFileFormat* FindImageFileFormatByExt(const std::string& AExt);
// By a file name's mask.
TImageFileFormat* FindImageFileFormatByName(const std::string& AFileName);
// The first loadable format whose TestFormat accepts the data.
TImageFileFormat* DetermineMemoryFormat(const void* AData, int64_t ASize);
TImageFileFormat* DetermineStreamFormat(TStream& AStream);
TImageFileFormat* DetermineFileFormat(const std::string& AFileName);

// Loads every image of a file, the format told by its contents; false when no format reads it.
bool LoadMultiImageFromFile(const std::string& AFileName, TDynImageDataArray& AImages);
// Saves by the file name's extension; false when no format writes it.
bool SaveMultiImageToFile(const std::string& AFileName, const TDynImageDataArray& AImages);

// ---- the framework bitmap bridge ----

// Fills ABitmap with AImage converted to A8R8G8B8 (a block-compressed image at its rounded size).
void ImageToBitmap(const TImageData& AImage, TBitmap& ABitmap);
// Lets TBitmap::LoadFromFile read ".dds" and ".tga" files through this library (the first image of the file), and
// TBitmap::LoadFromStream such bytes by their format hint.
void RegisterImagingBitmapCodecs();
void UnregisterImagingBitmapCodecs();
