// DirectDraw Surface files: mip chains, cube maps and volumes as lists of images.
#pragma once

#include "lib/imaging/imaging.h"

class TDDSFileFormat : public TImageFileFormat {
public:
    TDDSFileFormat();

    bool TestFormat(const TIOFunctions& AIO, TImagingHandle AHandle) override;
    void CheckOptionsValidity() override;

    // Width and height written in the header of the last loaded file (block formats round the images up).
    int GetLoadedWidth() const { return FLoadedWidth; }
    int GetLoadedHeight() const { return FLoadedHeight; }

    // Options 14 to 21; Boolean options are 0 or 1.
    int FLoadedCubeMap = 0;
    int FLoadedVolume = 0;
    int FLoadedMipMapCount = 1;
    int FLoadedDepth = 1;
    int FSaveCubeMap = 0;
    int FSaveVolume = 0;
    int FSaveMipMapCount = 1;
    int FSaveDepth = 1;

protected:
    bool LoadData(const TIOFunctions& AIO, TImagingHandle AHandle, TDynImageDataArray& AImages,
                  bool AOnlyFirstLevel) override;
    bool SaveData(const TIOFunctions& AIO, TImagingHandle AHandle, const TDynImageDataArray& AImages,
                  int AIndex) override;
    TImageFormat ChooseSaveFormat(const TImageData& AImage, const TImageFormatInfo& AInfo) override;

private:
    int FLoadedWidth = 0;
    int FLoadedHeight = 0;
};
