/*
 * Validates, creates, copies, converts, flips, scales and edits image records, copies or stretches
 * regions between them, and loads and saves them through file formats over file, stream or memory
 * I/O, with a bridge that lets the framework bitmap read DDS and TGA. Each public image operation
 * first checks its input with TestImage and returns false when it fails, then works inside a try
 * block whose catch passes a contextual message to RaiseImaging. Two function-local singletons
 * hold the shared state: the option registry with its push/pop stack, and the list of file
 * formats. Loading clears the output, calls the format's LoadData, rejects an empty or invalid
 * result, then applies the load override format.
 */
#include "lib/imaging/imaging.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "framework/bitmap.h"
#include "lib/imaging/imaging_dds.h"
#include "lib/imaging/imaging_tga.h"
#include "lib/imaging/imaging_utility.h"

// ---- errors and descriptions ----------------------------------------------------------------------------------

void RaiseImaging(std::string AMessage) {
    // Inside a catch handler there is a current exception; rethrowing it is how its text is
    // recovered, but only a std::exception contributes its what() text. Called outside a handler,
    // the message goes out unchanged.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            AMessage += " Exception Message: ";
            AMessage += e.what();
        } catch (...) {
        }
    }
    // Always throws, so the catch blocks below that end in RaiseImaging never fall through to the
    // end of a function returning a value.
    throw EImagingError(AMessage);
}

// The format goes through ResolveDefaultFormat before the lookup, so a default format is reported
// under the concrete format it resolves to.
std::string GetFormatName(TImageFormat AFormat) {
    const TImageFormatInfo* info = FindImageFormatInfo(ResolveDefaultFormat(AFormat));
    return info ? info->Name : "Unknown and unsupported format";
}

namespace {

// An empty vector is reported as a null address rather than whatever data() yields for it.
const void* BitsAddress(const TImageData& AImage) {
    return AImage.Bits.empty() ? nullptr : AImage.Bits.data();
}
const void* PaletteAddress(const TImageData& AImage) {
    return AImage.Palette.empty() ? nullptr : AImage.Palette.data();
}

}  // namespace

std::string ImageToStr(const TImageData& AImage) {
    // A record whose Size disagrees with its byte count gets the fixed message instead of its
    // fields.
    if (AImage.Size < 0 || size_t(AImage.Size) != AImage.Bits.size())
        return FormatString("Access violation encountered when getting info on image at address %p.",
                            static_cast<const void*>(&AImage));
    // Sizes above 8192 bytes are shown in KiB by shifting right by 10: 1048576 bytes prints as
    // 1024 KiB, while 8192 bytes stays 8192 B.
    const bool kib = AImage.Size > 8192;
    return FormatString(
        "Image @%p info: Width = %dpx, Height = %dpx, Format = %s, Size = %s %s, Bits @%p, Palette @%p.",
        static_cast<const void*>(&AImage), AImage.Width, AImage.Height, GetFormatName(AImage.Format).c_str(),
        FormatThousands(kib ? AImage.Size >> 10 : AImage.Size).c_str(), kib ? "KiB" : "B", BitsAddress(AImage),
        PaletteAddress(AImage));
}

// ---- image operations -----------------------------------------------------------------------------------------

bool TestImage(const TImageData& AImage) {
    // Valid means all of these hold: a known format with a size function, positive width and
    // height, Size equal to what the format computes for those dimensions, exactly Size bytes in
    // Bits, and for indexed formats at least PaletteEntries palette entries.
    const TImageFormatInfo* info = FindImageFormatInfo(AImage.Format);
    if (!info || !info->GetPixelsSize || AImage.Width <= 0 || AImage.Height <= 0) return false;
    if (int64_t(AImage.Size) != info->GetPixelsSize(AImage.Format, AImage.Width, AImage.Height)) return false;
    if (AImage.Bits.size() != size_t(AImage.Size)) return false;
    return !info->IsIndexed || AImage.Palette.size() >= size_t(info->PaletteEntries);
}

// An empty array passes, because all_of over no items is true.
bool TestImagesInArray(const TDynImageDataArray& AImages) {
    return std::all_of(AImages.begin(), AImages.end(), [](const TImageData& i) { return TestImage(i); });
}

void CreateImageData(int AWidth, int AHeight, TImageFormat AFormat, TImageData& AImage) {
    try {
        // Resolved before the lookup, so the default format is created as its concrete format.
        const TImageFormat format = ResolveDefaultFormat(AFormat);
        const TImageFormatInfo* info = FindImageFormatInfo(format);
        if (AWidth <= 0 || AHeight <= 0 || !info)
            throw EImagingError("Width and height must be above 0 and the format must be known");
        if (AWidth > MaxImageDimension || AHeight > MaxImageDimension)
            throw EImagingError(FormatString("Width and height must not exceed %d", MaxImageDimension));
        // CheckDimensions takes the dimensions by reference and may enlarge them, so the image can
        // come out larger than asked.
        int width = AWidth, height = AHeight;
        info->CheckDimensions(format, width, height);
        const int64_t size = info->GetPixelsSize(format, width, height);
        // The byte limit is checked before anything is allocated.
        if (size > MaxImageBytes)
            throw EImagingError(FormatString("Image data of %lld bytes exceeds the limit of %lld bytes",
                                             static_cast<long long>(size), static_cast<long long>(MaxImageBytes)));
        // Built in a local and moved in at the end, so AImage keeps its previous contents on any
        // failure.
        TImageData image;
        image.Width = width, image.Height = height, image.Format = format, image.Size = int(size);
        image.Bits.assign(size_t(size), 0);
        // Indexed formats start with a zeroed palette of the format's full entry count.
        if (info->PaletteEntries > 0) image.Palette.assign(size_t(info->PaletteEntries), TColor32Rec{0});
        AImage = std::move(image);
    } catch (...) {
        // Every failure, allocation failures included, is reraised with the requested parameters;
        // RaiseImaging appends the inner exception's text.
        RaiseImaging(FormatString("Error while creating image data with params: Width=%d Height=%d Format=%s.", AWidth,
                                  AHeight, GetFormatName(AFormat).c_str()));
    }
}

// The image is emptied either way; the result only tells whether it was valid beforehand.
bool ReleaseImage(TImageData& AImage) {
    if (!TestImage(AImage)) {
        AImage = TImageData{};
        return false;
    }
    AImage = TImageData{};
    return true;
}

void FreeImagesInArray(TDynImageDataArray& AImages) {
    AImages.clear();
}

// An invalid source returns false and leaves AClone as it was; copying into a local first keeps
// AClone unchanged if the copy throws.
bool CopyImage(const TImageData& AImage, TImageData& AClone) {
    if (!TestImage(AImage)) return false;
    try {
        TImageData clone = AImage;
        AClone = std::move(clone);
        return true;
    } catch (...) {
        RaiseImaging(FormatString("Error while cloning image. %s", ImageToStr(AImage).c_str()));
    }
}

namespace {

// Converts between two formats, neither of which is block-compressed.
void ConvertPlain(TImageData& AImage, const TImageFormatInfo& ASrc, const TImageFormatInfo& ADst) {
    // The pixel count is computed in 64 bits so that width times height does not overflow int.
    const int64_t count = int64_t(AImage.Width) * AImage.Height;
    TImageData result;
    result.Width = AImage.Width, result.Height = AImage.Height, result.Format = ADst.Format;
    result.Size = int(ADst.GetPixelsSize(ADst.Format, AImage.Width, AImage.Height));
    result.Bits.assign(size_t(result.Size), 0);
    // An indexed target gets its palette and indices from ReduceColors, with entries clamped to 2
    // .. 4096 and the color reduction option passed as its low byte.
    if (ADst.IsIndexed) {
        result.Palette.assign(size_t(ADst.PaletteEntries), TColor32Rec{0});
        const int entries = std::clamp(ADst.PaletteEntries, 2, 4096);
        const int mask = GetOption(ImagingColorReductionMask);
        ReduceColors(ASrc, AImage.Bits.data(), AImage.Palette.data(), count, result.Bits.data(), result.Palette.data(),
                     entries, uint8_t(mask));
    } else {
        // Plain targets are converted pixel by pixel; the source palette is passed along for
        // indexed sources.
        ConvertPixels(ASrc, AImage.Bits.data(), AImage.Palette.data(), ADst, result.Bits.data(), count);
    }
    AImage = std::move(result);
}

void SwapRedBlue(TImageData& AImage, const TImageFormatInfo& AInfo) {
    const int64_t count = int64_t(AImage.Width) * AImage.Height;
    // Swaps the first and third channel of each pixel, a channel being BytesPerPixel /
    // ChannelCount bytes: a 4-byte, 4-channel pixel swaps bytes 0 and 2, an 8-byte one swaps bytes
    // 0-1 with 4-5.
    const int bpp = AInfo.BytesPerPixel, channel = bpp / AInfo.ChannelCount;
    uint8_t* p = AImage.Bits.data();
    for (int64_t i = 0; i < count; ++i, p += bpp) std::swap_ranges(p, p + channel, p + 2 * channel);
}

}  // namespace

bool ChangeFormat(TImageData& AImage, TImageFormat AFormat) {
    // Steps in order: same format, a red/blue swap pair, a block-compressed source, a
    // block-compressed target, then a plain conversion.
    if (!TestImage(AImage)) return false;
    try {
        const TImageFormat target = ResolveDefaultFormat(AFormat);
        const TImageFormatInfo* dst = FindImageFormatInfo(target);
        if (!dst) throw EImagingError("Unknown target format");
        const TImageFormatInfo* src = FindImageFormatInfo(AImage.Format);
        // src exists because TestImage has already accepted the format.
        if (src->Format == target) return true;
        // Only formats that name each other as their red/blue swap partner are converted in place
        // without reallocating.
        if (src->RBSwapFormat == target && dst->RBSwapFormat == src->Format) {
            SwapRedBlue(AImage, *src);
            AImage.Format = target;
            return true;
        }
        // A block source is decoded into its nearest plain format first; the recursive call
        // converts onward from there and returns at once if that plain format is already the
        // target.
        if (src->IsSpecial) {
            const TImageFormatInfo* nearest = FindImageFormatInfo(src->SpecialNearestFormat);
            TImageData decoded;
            CreateImageData(AImage.Width, AImage.Height, nearest->Format, decoded);
            DecodeBlocks(src->Format, AImage.Bits.data(), AImage.Width, AImage.Height, decoded.Bits.data());
            AImage = std::move(decoded);
            return ChangeFormat(AImage, target);
        }
        if (dst->IsSpecial) {
            const TImageFormatInfo* nearest = FindImageFormatInfo(dst->SpecialNearestFormat);
            TImageData plain;
            // Working on a copy leaves AImage untouched until the encoded result replaces it.
            CopyImage(AImage, plain);
            ChangeFormat(plain, nearest->Format);
            // Block formats round the size up; the added pixels repeat the last row and column.
            int width = plain.Width, height = plain.Height;
            dst->CheckDimensions(target, width, height);
            TImageData padded;
            CreateImageData(width, height, nearest->Format, padded);
            const int bpp = nearest->BytesPerPixel;
            for (int y = 0; y < height; ++y) {
                // Rows past the plain height reuse its last row and columns past its width its
                // last pixel: a 5x3 image padded to 8x4 repeats row 2 as row 3 and column 4 as
                // columns 5 .. 7.
                const uint8_t* row = plain.Bits.data() + size_t(std::min(y, plain.Height - 1)) * plain.Width * bpp;
                uint8_t* out = padded.Bits.data() + size_t(y) * width * bpp;
                std::memcpy(out, row, size_t(plain.Width) * bpp);
                for (int x = plain.Width; x < width; ++x)
                    std::memcpy(out + x * bpp, row + (plain.Width - 1) * bpp, bpp);
            }
            TImageData encoded;
            // Created at the rounded size, so the encoded data covers the padded pixels.
            CreateImageData(width, height, target, encoded);
            EncodeBlocks(target, padded.Bits.data(), width, height, encoded.Bits.data());
            AImage = std::move(encoded);
            return true;
        }
        ConvertPlain(AImage, *src, *dst);
        return true;
    } catch (...) {
        // The image description reflects AImage as it stands at the failure.
        RaiseImaging(FormatString("Error while converting image to format \"%s\". %s", GetFormatName(AFormat).c_str(),
                                  ImageToStr(AImage).c_str()));
    }
}

bool FlipRows(TImageData& AImage) {
    if (!TestImage(AImage)) return false;
    try {
        const TImageFormatInfo* info = FindImageFormatInfo(AImage.Format);
        // Block formats are flipped through the default format and converted back.
        if (info->IsSpecial) {
            const TImageFormat original = AImage.Format;
            ChangeFormat(AImage, ifDefault);
            FlipRows(AImage);
            ChangeFormat(AImage, original);
            return true;
        }
        const size_t pitch = size_t(AImage.Width) * info->BytesPerPixel;
        // Height / 2 swaps pair rows from both ends; with height 5, rows 0-4 and 1-3 swap and row
        // 2 stays.
        for (int k = 0; k < AImage.Height / 2; ++k)
            std::swap_ranges(AImage.Bits.begin() + k * pitch, AImage.Bits.begin() + (k + 1) * pitch,
                             AImage.Bits.begin() + (AImage.Height - 1 - k) * pitch);
        return true;
    } catch (...) {
        RaiseImaging(FormatString("Error while flipping image. %s", ImageToStr(AImage).c_str()));
    }
}

bool ScaleImage(TImageData& AImage, int AWidth, int AHeight, TResizeFilter AFilter) {
    if (!TestImage(AImage)) return false;
    try {
        if (AWidth <= 0 || AHeight <= 0) throw EImagingError("Width and height must be above 0");
        // The same size returns true without copying.
        if (AWidth == AImage.Width && AHeight == AImage.Height) return true;
        TImageData scaled;
        CreateImageData(AWidth, AHeight, AImage.Format, scaled);
        // The palette is carried over so that the copied indices keep their colours.
        if (!AImage.Palette.empty()) scaled.Palette = AImage.Palette;
        // The whole source is stretched onto the whole new image, whose size CreateImageData may
        // have rounded; StretchRegion handles block targets itself.
        StretchRegion(AImage, 0, 0, AImage.Width, AImage.Height, scaled, 0, 0, scaled.Width, scaled.Height, AFilter);
        AImage = std::move(scaled);
        return true;
    } catch (...) {
        RaiseImaging(FormatString("Error while resizing image.  %s", ImageToStr(AImage).c_str()));
    }
}

bool ExchangeChannels(TImageData& AImage, int AChannelA, int AChannelB) {
    if (!TestImage(AImage)) return false;
    try {
        // Channel indices run B = 0, G = 1, R = 2, A = 3, as the arrays in the branches below
        // order them.
        if (AChannelA < 0 || AChannelA > 3 || AChannelB < 0 || AChannelB > 3)
            throw EImagingError("Channel indices must lie in 0 .. 3");
        if (AChannelA == AChannelB) return true;
        const TImageFormatInfo* info = FindImageFormatInfo(AImage.Format);
        const int64_t count = int64_t(AImage.Width) * AImage.Height;
        uint8_t* p = AImage.Bits.data();
        const bool alpha = AChannelA == 3 || AChannelB == 3;
        // These two layouts swap bytes directly; for R8G8B8 a request involving alpha changes
        // nothing, and A8R8G8B8 with alpha goes through the generic branches below.
        if (info->Format == ifR8G8B8 || (info->Format == ifA8R8G8B8 && !alpha)) {
            if (!alpha)
                for (int64_t i = 0; i < count; ++i, p += info->BytesPerPixel) std::swap(p[AChannelA], p[AChannelB]);
        } else if (info->IsIndexed) {
            // Indexed images swap channels in the palette only; the pixel indices stay.
            ExchangePaletteChannels(AImage.Palette.data(), int(AImage.Palette.size()), AChannelA, AChannelB);
        } else if (info->IsSpecial) {
            const TImageFormat original = AImage.Format;
            ChangeFormat(AImage, ifDefault);
            ExchangeChannels(AImage, AChannelA, AChannelB);
            ChangeFormat(AImage, original);
        } else if (info->HasGrayChannel && info->HasAlphaChannel) {
            if (alpha) {
                const int half = info->BytesPerPixel / 2;
                for (int64_t i = 0; i < count; ++i, p += info->BytesPerPixel) std::swap_ranges(p, p + half, p + half);
            }
        } else if (info->IsFloatingPoint) {
            // Floating-point pixels are read and written whole through the format's own accessors.
            for (int64_t i = 0; i < count; ++i, p += info->BytesPerPixel) {
                TColorFPRec c = info->GetPixelFP(p, *info, nullptr);
                float* channels[4] = {&c.B, &c.G, &c.R, &c.A};
                std::swap(*channels[AChannelA], *channels[AChannelB]);
                info->SetPixelFP(p, *info, nullptr, c);
            }
        } else {
            // Every other format goes through 16-bit-per-channel records, so any channel width is
            // handled.
            for (int64_t i = 0; i < count; ++i, p += info->BytesPerPixel) {
                TColor64Rec c = GetPixel64(p, *info, nullptr);
                uint16_t* channels[4] = {&c.B, &c.G, &c.R, &c.A};
                std::swap(*channels[AChannelA], *channels[AChannelB]);
                SetPixel64(p, *info, c);
            }
        }
        return true;
    } catch (...) {
        RaiseImaging(FormatString("Error while swapping channels of image. %s", ImageToStr(AImage).c_str()));
    }
}

namespace {

// Clips a rectangle of AWidth x AHeight at (AX, AY) to 0 .. ALimitX, 0 .. ALimitY, moving the other rectangle's
// corner along; false when nothing is left.
bool ClipRect(int& AX, int& AY, int& AWidth, int& AHeight, int ALimitX, int ALimitY, int& AOtherX, int& AOtherY) {
    // A negative origin shrinks the size and moves the other corner by the same amount: AX = -3,
    // AWidth = 10, AOtherX = 5 becomes AX = 0, AWidth = 7, AOtherX = 8; with ALimitX = 4 the width
    // then drops to 4.
    if (AX < 0) AWidth += AX, AOtherX -= AX, AX = 0;
    if (AY < 0) AHeight += AY, AOtherY -= AY, AY = 0;
    AWidth = std::min(AWidth, ALimitX - AX);
    AHeight = std::min(AHeight, ALimitY - AY);
    return AWidth > 0 && AHeight > 0;
}

}  // namespace

bool CopyRegion(const TImageData& ASource, int AX, int AY, int AWidth, int AHeight, TImageData& ATarget, int ADestX,
                int ADestY) {
    if (!TestImage(ASource) || !TestImage(ATarget)) return false;
    try {
        // Clipped against the source and then the target, each pass moving the other rectangle's
        // origin; nothing left to copy still counts as success.
        if (!ClipRect(AX, AY, AWidth, AHeight, ASource.Width, ASource.Height, ADestX, ADestY)) return true;
        if (!ClipRect(ADestX, ADestY, AWidth, AHeight, ATarget.Width, ATarget.Height, AX, AY)) return true;
        const TImageData* source = &ASource;
        TImageData converted;
        // A differing format converts a copy of the whole source to the target's format.
        if (ASource.Format != ATarget.Format) {
            CopyImage(ASource, converted);
            ChangeFormat(converted, ATarget.Format);
            source = &converted;
        }
        const TImageFormatInfo* info = FindImageFormatInfo(ATarget.Format);
        // Block-compressed targets raise here, and the error is rewrapped by the catch below.
        if (info->IsSpecial) throw EImagingError("Regions of block-compressed images cannot be copied");
        const int bpp = info->BytesPerPixel;
        // Row by row, one memcpy per row; no scaling happens.
        for (int y = 0; y < AHeight; ++y)
            std::memcpy(ATarget.Bits.data() + (size_t(ADestY + y) * ATarget.Width + ADestX) * bpp,
                        source->Bits.data() + (size_t(AY + y) * source->Width + AX) * bpp, size_t(AWidth) * bpp);
        return true;
    } catch (...) {
        RaiseImaging(FormatString("Error while copying rect from image %s to image %s.", ImageToStr(ASource).c_str(),
                                  ImageToStr(ATarget).c_str()));
    }
}

bool StretchRegion(const TImageData& ASource, int ASrcX, int ASrcY, int ASrcWidth, int ASrcHeight, TImageData& ATarget,
                   int ADstX, int ADstY, int ADstWidth, int ADstHeight, TResizeFilter AFilter) {
    if (!TestImage(ASource) || !TestImage(ATarget)) return false;
    try {
        auto inside = [](const TImageData& AImage, int x, int y, int w, int h) {
            return x >= 0 && y >= 0 && w > 0 && h > 0 && int64_t(x) + w <= AImage.Width &&
                   int64_t(y) + h <= AImage.Height;
        };
        // Unlike CopyRegion nothing is clipped: either rectangle reaching outside its image
        // raises.
        if (!inside(ASource, ASrcX, ASrcY, ASrcWidth, ASrcHeight) ||
            !inside(ATarget, ADstX, ADstY, ADstWidth, ADstHeight))
            throw EImagingError("Rectangle outside the image");
        const TImageFormatInfo* info = FindImageFormatInfo(ATarget.Format);
        // A block target is stretched into as a plain copy and encoded back, replacing ATarget
        // only at the end.
        if (info->IsSpecial) {
            // Through the nearest plain format, back into the blocks afterwards.
            TImageData plainTarget;
            CopyImage(ATarget, plainTarget);
            ChangeFormat(plainTarget, info->SpecialNearestFormat);
            StretchRegion(ASource, ASrcX, ASrcY, ASrcWidth, ASrcHeight, plainTarget, ADstX, ADstY, ADstWidth,
                          ADstHeight, AFilter);
            ChangeFormat(plainTarget, ATarget.Format);
            ATarget = std::move(plainTarget);
            return true;
        }
        const TImageData* source = &ASource;
        TImageData converted;
        if (ASource.Format != ATarget.Format) {
            CopyImage(ASource, converted);
            ChangeFormat(converted, ATarget.Format);
            source = &converted;
        }
        // Indexed formats always use nearest filtering, since blending palette indices would not
        // blend their colours.
        StretchPixels(*info,
                      {const_cast<uint8_t*>(source->Bits.data()), source->Width, ASrcX, ASrcY, ASrcWidth, ASrcHeight},
                      {ATarget.Bits.data(), ATarget.Width, ADstX, ADstY, ADstWidth, ADstHeight},
                      info->IsIndexed ? rfNearest : AFilter);
        return true;
    } catch (...) {
        RaiseImaging(FormatString("Error while stretching rect from image %s to image %s.", ImageToStr(ASource).c_str(),
                                  ImageToStr(ATarget).c_str()));
    }
}

int NearestPaletteColor(const TColor32Rec* APalette, int ACount, TColor32Rec AColor) {
    try {
        // A null palette is an error only when entries are asked for; zero entries pass through.
        if (ACount > 0 && !APalette) throw EImagingError("No palette");
        return FindNearestPaletteColor(APalette, ACount, AColor);
    } catch (...) {
        RaiseImaging(FormatString("Error while finding color in palette @%p with %d entries.",
                                  static_cast<const void*>(APalette), ACount));
    }
}

void MakeGrayscalePalette(TColor32Rec* APalette, int ACount) {
    try {
        if (ACount > 0 && !APalette) throw EImagingError("No palette");
        for (int i = 0; i < ACount; ++i) {
            // Entry i gets gray level min(i, 255) and full alpha, so a 16-entry palette holds
            // levels 0 .. 15, not a spread over 0 .. 255.
            const uint8_t v = uint8_t(std::min(i, 255));
            APalette[i].B = APalette[i].G = APalette[i].R = v;
            APalette[i].A = 255;
        }
    } catch (...) {
        RaiseImaging(FormatString("Error while filling grayscale palette @%p with %d entries.",
                                  static_cast<const void*>(APalette), ACount));
    }
}

void ExchangePaletteChannels(TColor32Rec* APalette, int ACount, int AChannelA, int AChannelB) {
    try {
        if (AChannelA < 0 || AChannelA > 3 || AChannelB < 0 || AChannelB > 3)
            throw EImagingError("Channel indices must lie in 0 .. 3");
        if (ACount > 0 && !APalette) throw EImagingError("No palette");
        for (int i = 0; i < ACount; ++i) {
            // Each entry is addressed as four bytes starting at B, matching the channel indices of
            // ExchangeChannels.
            uint8_t* channels = &APalette[i].B;  // B, G, R, A
            std::swap(channels[AChannelA], channels[AChannelB]);
        }
    } catch (...) {
        RaiseImaging(FormatString("Error while swapping channels of palette @%p with %d entries.",
                                  static_cast<const void*>(APalette), ACount));
    }
}

// ---- options --------------------------------------------------------------------------------------------------

namespace {

struct TOptionRegistry {
    // Option id -> the variable holding its value; 256 slots at first, grown by RegisterOption.
    std::vector<int*> Slots = std::vector<int*>(256, nullptr);
    int ColorReductionMask = 255;
    int LoadOverrideFormat = 0;
    int SaveOverrideFormat = 0;
    int MipMapFilter = 1;
    TOptionStack Stack;

    // The built-in options point at the registry's own fields.
    TOptionRegistry() {
        Slots[ImagingColorReductionMask] = &ColorReductionMask;
        Slots[ImagingLoadOverrideFormat] = &LoadOverrideFormat;
        Slots[ImagingSaveOverrideFormat] = &SaveOverrideFormat;
        Slots[ImagingMipMapFilter] = &MipMapFilter;
    }
};

TOptionRegistry& Options() {
    // Constructed on first use, so registering an option works whatever order static objects start
    // in.
    static TOptionRegistry registry;
    return registry;
}

// Declared here so RegisteredOptions can use the format list defined further down.
std::vector<std::unique_ptr<TImageFileFormat>>& FileFormats();

// The registry as the library's users see it: with every file format's options registered.
TOptionRegistry& RegisteredOptions() {
    // Building the format list first runs the format constructors; RegisterOption uses Options()
    // rather than this, so those constructors do not re-enter the list's initialisation.
    FileFormats();
    return Options();
}

}  // namespace

bool RegisterOption(int AOption, int* AVariable) {
    // Ids are limited to 0 .. 65535; registering an id again points it at the new variable.
    if (AOption < 0 || AOption > 65535 || !AVariable) return false;
    std::vector<int*>& slots = Options().Slots;
    // The table grows to the id plus 256, so ids just above it need no further growth: id 300
    // makes 556 slots.
    if (AOption >= int(slots.size())) slots.resize(size_t(AOption) + 256, nullptr);
    slots[AOption] = AVariable;
    return true;
}

bool SetOption(int AOption, int AValue) {
    std::vector<int*>& slots = RegisteredOptions().Slots;
    // An unregistered or out-of-range id is refused with false.
    if (AOption < 0 || AOption >= int(slots.size()) || !slots[AOption]) return false;
    *slots[AOption] = AValue;
    return true;
}

int GetOption(int AOption) {
    std::vector<int*>& slots = RegisteredOptions().Slots;
    // InvalidOption marks an id with no variable, so callers must tell it apart from a real value.
    if (AOption < 0 || AOption >= int(slots.size()) || !slots[AOption]) return InvalidOption;
    return *slots[AOption];
}

bool TOptionStack::Push() {
    // At most MaxLevels snapshots can be held; a further push fails.
    if (int(FStack.size()) >= MaxLevels) return false;
    std::vector<std::pair<int*, int>> values;
    // Each slot is saved as its variable pointer and current value; empty slots are saved as null
    // with 0.
    for (int* slot : RegisteredOptions().Slots) values.emplace_back(slot, slot ? *slot : 0);
    FStack.push_back(std::move(values));
    return true;
}

bool TOptionStack::Pop() {
    if (FStack.empty()) return false;
    std::vector<int*>& slots = Options().Slots;
    // Only options registered at the time of the push have a value to restore.
    const std::vector<std::pair<int*, int>>& values = FStack.back();
    // A slot is restored only while it still points to the variable saved at the push; slots added
    // or re-pointed since are left as they are.
    for (size_t i = 0; i < values.size() && i < slots.size(); ++i)
        if (slots[i] && slots[i] == values[i].first) *slots[i] = values[i].second;
    FStack.pop_back();
    return true;
}

bool PushOptions() {
    // The registry owns the only stack, so pushes and pops from anywhere pair up.
    return Options().Stack.Push();
}
bool PopOptions() {
    return Options().Stack.Pop();
}

// ---- file formats ---------------------------------------------------------------------------------------------

namespace {

std::string LowerCase(std::string AText) {
    // Characters go through unsigned char, because tolower is undefined for negative values other
    // than EOF.
    for (char& c : AText) c = char(std::tolower(static_cast<unsigned char>(c)));
    return AText;
}

std::string Trim(const std::string& AText) {
    // Only spaces and tabs are trimmed; an all-blank string becomes empty.
    const size_t first = AText.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return AText.substr(first, AText.find_last_not_of(" \t") - first + 1);
}

// Matches AName against a mask of '*' and '?' wildcards, ignoring case.
bool MatchesMask(const std::string& AName, const std::string& AMask) {
    // Wildcard matching with backtracking: starM and starN remember the last '*' and where it
    // began, so a mismatch retries with that '*' swallowing one more character. For "a.tga"
    // against "*.tga", '.' first fails against 'a', then the star takes 'a' and the rest matches.
    size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
    while (n < AName.size()) {
        if (m < AMask.size() && (AMask[m] == '?' || std::tolower(static_cast<unsigned char>(AMask[m])) ==
                                                        std::tolower(static_cast<unsigned char>(AName[n])))) {
            ++n, ++m;
        } else if (m < AMask.size() && AMask[m] == '*') {
            starM = m++, starN = n;
        } else if (starM != std::string::npos) {
            m = starM + 1, n = ++starN;
        } else {
            return false;
        }
    }
    while (m < AMask.size() && AMask[m] == '*') ++m;
    return m == AMask.size();
}

// Closes an I/O handle when it leaves scope.
struct THandleCloser {
    // A reference to the I/O table, which must outlive the closer.
    const TIOFunctions& IO;
    TImagingHandle Handle;
    ~THandleCloser() {
        // A null handle from a failed open is not closed.
        if (Handle) IO.Close(Handle);
    }
};

}  // namespace

TImageFileFormat::TImageFileFormat() = default;
TImageFileFormat::~TImageFileFormat() = default;

void TImageFileFormat::AddMasks(const std::string& AMasks) {
    size_t start = 0;
    // Comma-separated masks, each trimmed and empty ones skipped; a trailing comma leaves an empty
    // last piece that is skipped before the loop ends.
    while (start <= AMasks.size()) {
        const size_t comma = AMasks.find(',', start);
        const std::string mask =
            Trim(AMasks.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!mask.empty()) {
            FMasks.push_back(mask);
            const size_t dot = mask.find_last_of('.');
            // The extension is the lowercased text after the mask's last dot: "*.DDS" gives "dds";
            // a bare "*" adds no extension.
            if (mask != "*" && dot != std::string::npos) FExtensions.push_back(LowerCase(mask.substr(dot + 1)));
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

bool TImageFileFormat::TestFileName(const std::string& AFileName) const {
    // Only the part after the last '/' or '\' is matched against the masks.
    const size_t slash = AFileName.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
    return std::any_of(FMasks.begin(), FMasks.end(), [&](const std::string& m) { return MatchesMask(name, m); });
}

bool TImageFileFormat::TestFormat(const TIOFunctions&, TImagingHandle) {
    // The base class recognises nothing, so DetermineFormat never picks it.
    return false;
}

bool TImageFileFormat::LoadData(const TIOFunctions&, TImagingHandle, TDynImageDataArray&, bool) {
    // Raises instead of returning; the load functions below catch and rewrap it.
    RaiseImaging(FormatString("Image Format \"%s\" does not support loading images.", FName.c_str()));
}

bool TImageFileFormat::SaveData(const TIOFunctions&, TImagingHandle, const TDynImageDataArray&, int) {
    RaiseImaging(FormatString("Image Format \"%s\" does not support saving images.", FName.c_str()));
}

TImageFormat TImageFileFormat::ChooseSaveFormat(const TImageData&, const TImageFormatInfo&) {
    // ifUnknown means no choice, and MakeCompatible then leaves the format as it is.
    return ifUnknown;
}

bool TImageFileFormat::IsSupported(const TImageData& AImage) const {
    return std::find(FSupportedFormats.begin(), FSupportedFormats.end(), AImage.Format) != FSupportedFormats.end();
}

bool TImageFileFormat::MakeCompatible(const TImageData& AImage, TImageData& ACompatible, bool& AMustBeFreed) {
    // Three paths: a valid load-independent save override format, a format this file format
    // supports, or a conversion to ChooseSaveFormat's choice. AMustBeFreed is set only on the two
    // paths that convert.
    AMustBeFreed = false;
    if (!TestImage(AImage)) return false;
    const int overrideFormat = GetOption(ImagingSaveOverrideFormat);
    auto convertToChosen = [&]() {
        const TImageFormat chosen = ChooseSaveFormat(ACompatible, *FindImageFormatInfo(ACompatible.Format));
        if (chosen != ifUnknown) ChangeFormat(ACompatible, chosen);
    };
    // The override applies only when set, registered and naming a known format.
    if (overrideFormat != 0 && overrideFormat != InvalidOption &&
        FindImageFormatInfo(ResolveDefaultFormat(TImageFormat(overrideFormat)))) {
        CopyImage(AImage, ACompatible);
        AMustBeFreed = true;
        ChangeFormat(ACompatible, TImageFormat(overrideFormat));
        // A conversion to an override format the file format cannot write falls back to
        // ChooseSaveFormat.
        if (!IsSupported(ACompatible)) convertToChosen();
    } else if (IsSupported(AImage)) {
        CopyImage(AImage, ACompatible);
    } else {
        CopyImage(AImage, ACompatible);
        AMustBeFreed = true;
        convertToChosen();
    }
    // The result tells whether the final copy can be written, whichever path produced it.
    return IsSupported(ACompatible);
}

bool TImageFileFormat::DoLoad(const TIOFunctions& AIO, TImagingHandle AHandle, TDynImageDataArray& AImages,
                              bool AOnlyFirstLevel) {
    // The array is emptied before loading, and again on a false result, so a failed load never
    // leaves partial images.
    FreeImagesInArray(AImages);
    const bool loaded = LoadData(AIO, AHandle, AImages, AOnlyFirstLevel);
    if (!loaded) {
        FreeImagesInArray(AImages);
        return false;
    }
    // A success with no image, or with any invalid one, is turned into an error after clearing the
    // array.
    if (AImages.empty() || !TestImagesInArray(AImages)) {
        FreeImagesInArray(AImages);
        throw EImagingError("The file format answered success without a valid image");
    }
    const int overrideFormat = GetOption(ImagingLoadOverrideFormat);
    // Each loaded image is converted to the load override format when one is set.
    if (overrideFormat != 0 && overrideFormat != InvalidOption)
        for (TImageData& image : AImages) ChangeFormat(image, TImageFormat(overrideFormat));
    return true;
}

bool TImageFileFormat::LoadFromFile(const std::string& AFileName, TDynImageDataArray& AImages, bool AOnlyFirstLevel) {
    // A format that cannot load answers false without raising.
    if (!FCanLoad) return false;
    try {
        // The handle is closed on every exit, including exceptions.
        THandleCloser handle{FileIO, FileIO.OpenRead(AFileName.c_str())};
        if (!handle.Handle)
            throw EImagingError(
                FormatString("Cannot open file \"%s\". %s", AFileName.c_str(), FileOpenFailure().c_str()));
        // The content is tested before loading; a mismatch raises rather than returning false.
        if (!TestFormat(FileIO, handle.Handle))
            throw EImagingError(
                FormatString("File \"%s\" is not valid image in \"%s\" format.", AFileName.c_str(), FName.c_str()));
        return DoLoad(FileIO, handle.Handle, AImages, AOnlyFirstLevel);
    } catch (...) {
        // Any failure empties the array; the message names the format by its first extension, or
        // by nothing when it has none.
        FreeImagesInArray(AImages);
        RaiseImaging(FormatString("Error while loading images from file \"%s\" (file format: %s).", AFileName.c_str(),
                                  FExtensions.empty() ? "" : FExtensions[0].c_str()));
    }
}

bool TImageFileFormat::LoadFromStream(TStream& AStream, TDynImageDataArray& AImages, bool AOnlyFirstLevel) {
    if (!FCanLoad) return false;
    // The start is restored on a false result or failure, so the caller can try another format on
    // the same stream.
    const int64_t start = AStream.GetPosition();
    try {
        THandleCloser handle{StreamIO, StreamIO.OpenRead(&AStream)};
        if (!TestFormat(StreamIO, handle.Handle))
            throw EImagingError(FormatString("Stream %p does not contain valid image in \"%s\" format.",
                                             static_cast<void*>(&AStream), FName.c_str()));
        const bool loaded = DoLoad(StreamIO, handle.Handle, AImages, AOnlyFirstLevel);
        if (!loaded) AStream.SetPosition(start);
        return loaded;
    } catch (...) {
        FreeImagesInArray(AImages);
        AStream.SetPosition(start);
        RaiseImaging(FormatString("Error while loading images from stream %p (file format: %s).",
                                  static_cast<void*>(&AStream), FExtensions.empty() ? "" : FExtensions[0].c_str()));
    }
}

bool TImageFileFormat::LoadFromMemory(const void* AData, int64_t ASize, TDynImageDataArray& AImages,
                                      bool AOnlyFirstLevel) {
    if (!FCanLoad) return false;
    try {
        // The record holds data, position 0 and size; a null pointer or negative size gives size
        // 0. The cast only satisfies the record's field type; the handle is opened for reading.
        TMemoryIORec record{static_cast<uint8_t*>(const_cast<void*>(AData)), 0,
                            AData ? std::max<int64_t>(0, ASize) : 0};
        THandleCloser handle{MemoryIO, MemoryIO.OpenRead(&record)};
        if (!TestFormat(MemoryIO, handle.Handle))
            throw EImagingError(FormatString("Memory %p (%lld Bytes) does not contain valid image in \"%s\" format.",
                                             AData, static_cast<long long>(ASize), FName.c_str()));
        return DoLoad(MemoryIO, handle.Handle, AImages, AOnlyFirstLevel);
    } catch (...) {
        FreeImagesInArray(AImages);
        RaiseImaging(FormatString("Error while loading images from memory %p (%lld Bytes) (file format: %s).", AData,
                                  static_cast<long long>(ASize), FExtensions.empty() ? "" : FExtensions[0].c_str()));
    }
}

bool TImageFileFormat::DoSave(const TIOFunctions& AIO, TImagingHandle AHandle, const TDynImageDataArray& AImages,
                              bool AOnlyFirstLevel) {
    CheckOptionsValidity();
    // Index 0 writes only the first image, -1 all of them: three images give FFirstIdx = 0 and
    // FLastIdx = 2, first level only gives 0 and 0.
    const int index = AOnlyFirstLevel ? 0 : -1;
    FFirstIdx = index < 0 ? 0 : index;
    FLastIdx = index < 0 ? int(AImages.size()) - 1 : index;
    return SaveData(AIO, AHandle, AImages, index);
}

namespace {

std::string NumberedFileName(const std::string& AFileName, int AIndex) {
    const size_t slash = AFileName.find_last_of("/\\");
    const size_t dot = AFileName.find_last_of('.');
    // A three-digit zero-padded number goes before the last extension, provided the dot lies after
    // the last slash: "dir/pic.tga" with 2 gives "dir/pic002.tga", "my.dir/pic" with 1 gives
    // "my.dir/pic001".
    const std::string number = FormatString("%.3d", AIndex);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return AFileName + number;
    return AFileName.substr(0, dot) + number + AFileName.substr(dot);
}

}  // namespace

bool TImageFileFormat::SaveToFile(const std::string& AFileName, const TDynImageDataArray& AImages,
                                  bool AOnlyFirstLevel) {
    // A format that cannot save, an empty array or any invalid image answers false before any file
    // is opened.
    if (!FCanSave || AImages.empty() || !TestImagesInArray(AImages)) return false;
    try {
        // One file when the format holds several images, when there is one image, or when only the
        // first level is saved; otherwise one numbered file per image.
        if (FIsMultiImageFormat || AImages.size() == 1 || AOnlyFirstLevel) {
            THandleCloser handle{FileIO, FileIO.OpenWrite(AFileName.c_str())};
            if (!handle.Handle)
                throw EImagingError(
                    FormatString("Cannot create file \"%s\". %s", AFileName.c_str(), FileOpenFailure().c_str()));
            if (!DoSave(FileIO, handle.Handle, AImages, AOnlyFirstLevel)) return false;
            // The file is committed only after DoSave succeeded.
            CommitFile(handle.Handle);
            return true;
        }
        for (size_t i = 0; i < AImages.size(); ++i) {
            const std::string name = NumberedFileName(AFileName, int(i));
            THandleCloser handle{FileIO, FileIO.OpenWrite(name.c_str())};
            if (!handle.Handle)
                throw EImagingError(
                    FormatString("Cannot create file \"%s\". %s", name.c_str(), FileOpenFailure().c_str()));
            // Each image is saved as a one-element array; files written before a failure stay on
            // disk.
            if (!DoSave(FileIO, handle.Handle, TDynImageDataArray{AImages[i]}, true)) return false;
            CommitFile(handle.Handle);
        }
        return true;
    } catch (...) {
        RaiseImaging(FormatString("Error while saving images to file \"%s\" (file format: %s).", AFileName.c_str(),
                                  FExtensions.empty() ? "" : FExtensions[0].c_str()));
    }
}

bool TImageFileFormat::SaveToStream(TStream& AStream, const TDynImageDataArray& AImages, bool AOnlyFirstLevel) {
    if (!FCanSave || AImages.empty() || !TestImagesInArray(AImages)) return false;
    try {
        THandleCloser handle{StreamIO, StreamIO.OpenWrite(&AStream)};
        if (FIsMultiImageFormat || AImages.size() == 1 || AOnlyFirstLevel)
            return DoSave(StreamIO, handle.Handle, AImages, AOnlyFirstLevel);
        // Without multi-image support the images are written one after another into the same
        // stream.
        for (const TImageData& image : AImages)
            if (!DoSave(StreamIO, handle.Handle, TDynImageDataArray{image}, true)) return false;
        return true;
    } catch (...) {
        RaiseImaging(FormatString("Error while saving images to stream %p (file format: %s).",
                                  static_cast<void*>(&AStream), FExtensions.empty() ? "" : FExtensions[0].c_str()));
    }
}

bool TImageFileFormat::SaveToMemory(void* AData, int64_t ASize, const TDynImageDataArray& AImages, bool AOnlyFirstLevel,
                                    int64_t& AWritten) {
    // Zero written unless the save gets under way.
    AWritten = 0;
    if (!FCanSave || AImages.empty() || !TestImagesInArray(AImages)) return false;
    try {
        TMemoryIORec record{static_cast<uint8_t*>(AData), 0, AData ? std::max<int64_t>(0, ASize) : 0};
        THandleCloser handle{MemoryIO, MemoryIO.OpenWrite(&record)};
        bool saved = true;
        if (FIsMultiImageFormat || AImages.size() == 1 || AOnlyFirstLevel) {
            saved = DoSave(MemoryIO, handle.Handle, AImages, AOnlyFirstLevel);
        } else {
            for (const TImageData& image : AImages)
                if (!(saved = DoSave(MemoryIO, handle.Handle, TDynImageDataArray{image}, true))) break;
        }
        // The bytes written are reported even when a later image failed to save.
        AWritten = MemoryIO.Tell(handle.Handle);
        return saved;
    } catch (...) {
        RaiseImaging(FormatString("Error while saving images to memory %p (%lld Bytes) (file format: %s).", AData,
                                  static_cast<long long>(ASize), FExtensions.empty() ? "" : FExtensions[0].c_str()));
    }
}

// ---- registry -------------------------------------------------------------------------------------------------

namespace {

std::vector<std::unique_ptr<TImageFileFormat>>& FileFormats() {
    // Built once, on the first call; DetermineFormat and the name lookups try the formats in this
    // order, so DDS is tried before TGA.
    static std::vector<std::unique_ptr<TImageFileFormat>> formats = [] {
        std::vector<std::unique_ptr<TImageFileFormat>> list;
        list.push_back(std::make_unique<TDDSFileFormat>());
        list.push_back(std::make_unique<TTargaFileFormat>());
        return list;
    }();
    return formats;
}

TImageFileFormat* DetermineFormat(const TIOFunctions& AIO, TImagingHandle AHandle) {
    // A failed open yields a null handle, which matches no format.
    if (!AHandle) return nullptr;
    for (auto& format : FileFormats())
        if (format->GetCanLoad() && format->TestFormat(AIO, AHandle)) return format.get();
    return nullptr;
}

}  // namespace

int GetFileFormatCount() {
    return int(FileFormats().size());
}

TImageFileFormat* GetFileFormatAtIndex(int AIndex) {
    if (AIndex < 0 || AIndex >= GetFileFormatCount()) return nullptr;
    return FileFormats()[size_t(AIndex)].get();
}

TImageFileFormat* FindImageFileFormatByExt(const std::string& AExt) {
    // Compared lowercased against the stored extensions, which carry no dot: "DDS" matches, ".dds"
    // does not.
    const std::string ext = LowerCase(AExt);
    for (auto& format : FileFormats())
        for (const std::string& e : format->GetExtensions())
            if (e == ext) return format.get();
    return nullptr;
}

TImageFileFormat* FindImageFileFormatByName(const std::string& AFileName) {
    for (auto& format : FileFormats())
        if (format->TestFileName(AFileName)) return format.get();
    return nullptr;
}

TImageFileFormat* DetermineMemoryFormat(const void* AData, int64_t ASize) {
    TMemoryIORec record{static_cast<uint8_t*>(const_cast<void*>(AData)), 0, AData ? std::max<int64_t>(0, ASize) : 0};
    THandleCloser handle{MemoryIO, MemoryIO.OpenRead(&record)};
    return DetermineFormat(MemoryIO, handle.Handle);
}

TImageFileFormat* DetermineStreamFormat(TStream& AStream) {
    const int64_t start = AStream.GetPosition();
    TImageFileFormat* format = DetermineFormat(StreamIO, &AStream);
    // The position is restored because TestFormat reads from the stream.
    AStream.SetPosition(start);
    return format;
}

TImageFileFormat* DetermineFileFormat(const std::string& AFileName) {
    // The file is closed when the function returns; a file that cannot be opened gives null.
    THandleCloser handle{FileIO, FileIO.OpenRead(AFileName.c_str())};
    return DetermineFormat(FileIO, handle.Handle);
}

bool LoadMultiImageFromFile(const std::string& AFileName, TDynImageDataArray& AImages) {
    // Loading picks the format by content, saving below by file name.
    TImageFileFormat* format = DetermineFileFormat(AFileName);
    if (!format) return false;
    return format->LoadFromFile(AFileName, AImages);
}

bool SaveMultiImageToFile(const std::string& AFileName, const TDynImageDataArray& AImages) {
    TImageFileFormat* format = FindImageFileFormatByName(AFileName);
    if (!format) return false;
    return format->SaveToFile(AFileName, AImages);
}

// ---- the framework bitmap bridge ------------------------------------------------------------------------------

void ImageToBitmap(const TImageData& AImage, TBitmap& ABitmap) {
    // Invalid images raise instead of returning false, unlike the image operations above.
    if (!TestImage(AImage)) throw EImagingError("Cannot turn an invalid image into a bitmap");
    // Every format goes through A8R8G8B8, the bitmap's own pixel layout.
    TImageData converted;
    const TImageData* source = &AImage;
    // Only a copy is converted; AImage stays unchanged.
    if (AImage.Format != ifA8R8G8B8) {
        CopyImage(AImage, converted);
        ChangeFormat(converted, ifA8R8G8B8);
        source = &converted;
    }
    ABitmap.SetSize(source->Width, source->Height);
    TBitmapData data;
    if (!ABitmap.Map(TMapAccess::Write, data)) throw EImagingError("Cannot map the bitmap for writing");
    // Four bytes per A8R8G8B8 pixel; each row goes to the bitmap through GetScanline, so the
    // bitmap's own row address is used.
    const size_t rowBytes = size_t(source->Width) * 4;
    for (int y = 0; y < source->Height; ++y)
        std::memcpy(data.GetScanline(y), source->Bits.data() + y * rowBytes, rowBytes);
    // Unmapped after every row has been written.
    ABitmap.Unmap(data);
}

namespace {

// Decodes the first image through AFormat's reader (ALoad) into ABitmap; ASource names the data in messages.
template <typename TLoad>
void LoadBitmapThroughFormat(TImageFileFormat* AFormat, const std::string& ASource, TBitmap& ABitmap, TLoad&& ALoad) {
    try {
        TDynImageDataArray images;
        // A missing format or a false load both raise the same message naming the source.
        if (!AFormat || !ALoad(*AFormat, images))
            throw EImagingError(FormatString("%s holds no image this library reads.", ASource.c_str()));
        TBitmap full;
        ImageToBitmap(images[0], full);
        // Block formats round the image up; the bitmap keeps the size the file gives.
        const auto* dds = dynamic_cast<const TDDSFileFormat*>(AFormat);
        if (dds && (dds->GetLoadedWidth() != full.GetWidth() || dds->GetLoadedHeight() != full.GetHeight())) {
            ABitmap.SetSize(dds->GetLoadedWidth(), dds->GetLoadedHeight());
            ABitmap.CopyFromBitmap(full, 0, 0, dds->GetLoadedWidth(), dds->GetLoadedHeight(), 0, 0);
        } else {
            ABitmap.CopyFromBitmap(full);
        }
    } catch (const EImagingError& e) {
        // Only imaging errors are turned into EInvalidImage; any other exception passes through
        // unchanged.
        throw EInvalidImage(e.what());
    }
}

void LoadBitmapThroughLibrary(const std::string& AFileName, TBitmap& ABitmap) {
    // The framework reports a missing file as EStreamError and undecodable data as EInvalidImage.
    if (std::FILE* file = std::fopen(AFileName.c_str(), "rb"))
        std::fclose(file);
    else
        throw EStreamError(FormatString("Cannot open file \"%s\". %s", AFileName.c_str(), std::strerror(errno)));
    // The format is chosen by the file name's masks, and only the first image level is loaded.
    LoadBitmapThroughFormat(FindImageFileFormatByName(AFileName), "File \"" + AFileName + "\"", ABitmap,
                            [&](TImageFileFormat& AFormat, TDynImageDataArray& AImages) {
                                return AFormat.LoadFromFile(AFileName, AImages, true);
                            });
}

// From memory, by the extension the codec was registered under.
TBitmapStreamLoader MemoryLoader(const std::string& AExtension) {
    // The extension is captured by copy; the format is found by matching "image" plus that
    // extension, such as "image.dds", against the masks.
    return [AExtension](std::span<const uint8_t> ABytes, TBitmap& ABitmap) {
        LoadBitmapThroughFormat(FindImageFileFormatByName("image" + AExtension), "The data", ABitmap,
                                [&](TImageFileFormat& AFormat, TDynImageDataArray& AImages) {
                                    return AFormat.LoadFromMemory(ABytes.data(), int64_t(ABytes.size()), AImages, true);
                                });
    };
}

}  // namespace

void RegisterImagingBitmapCodecs() {
    // Both extensions get a file codec and a stream codec.
    TBitmapCodecManager::RegisterBitmapCodec(".dds", LoadBitmapThroughLibrary);
    TBitmapCodecManager::RegisterBitmapCodec(".tga", LoadBitmapThroughLibrary);
    TBitmapCodecManager::RegisterBitmapStreamCodec(".dds", MemoryLoader(".dds"));
    TBitmapCodecManager::RegisterBitmapStreamCodec(".tga", MemoryLoader(".tga"));
}

void UnregisterImagingBitmapCodecs() {
    // Removes exactly the four codecs RegisterImagingBitmapCodecs adds.
    TBitmapCodecManager::UnregisterBitmapCodec(".dds");
    TBitmapCodecManager::UnregisterBitmapCodec(".tga");
    TBitmapCodecManager::UnregisterBitmapStreamCodec(".dds");
    TBitmapCodecManager::UnregisterBitmapStreamCodec(".tga");
}
