// Targa image files: raw and run-length-encoded, colour-mapped, grey and true-colour, one image per file.
#pragma once

#include "lib/imaging/imaging.h"

class TTargaFileFormat : public TImageFileFormat {
public:
    TTargaFileFormat();

    bool TestFormat(const TIOFunctions& AIO, TImagingHandle AHandle) override;

    // Option 13: write run-length-encoded files (0 or 1).
    int FUseRLE = 0;

protected:
    bool LoadData(const TIOFunctions& AIO, TImagingHandle AHandle, TDynImageDataArray& AImages,
                  bool AOnlyFirstLevel) override;
    bool SaveData(const TIOFunctions& AIO, TImagingHandle AHandle, const TDynImageDataArray& AImages,
                  int AIndex) override;
    TImageFormat ChooseSaveFormat(const TImageData& AImage, const TImageFormatInfo& AInfo) override;
};

// Run-length encodes one row of AWidth pixels of ABytesPerPixel bytes, appending the packets to AOut.
void EncodeTargaRLERow(const uint8_t* ARow, int AWidth, int ABytesPerPixel, std::vector<uint8_t>& AOut);
