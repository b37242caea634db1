/*
 * Reads and writes Targa images through the TIOFunctions handle sets. TestFormat checks the fixed
 * 18-byte header. LoadData decodes the header, image ID, colour map, raw or run-length pixels and
 * the trailing extension or footer, then orients the rows. SaveData writes the header, an optional
 * colour map and the pixels. DecodeHeader and EncodeHeader carry the header fields, the pixel
 * format is picked from the header's type and depth, and DecodeRLE and EncodeTargaRLERow handle
 * packets in each direction. The FUseRLE option, registered as number 13, chooses raw or
 * run-length output.
 */
#include "lib/imaging/imaging_tga.h"

#include <algorithm>
#include <cstring>

#include "lib/imaging/imaging_utility.h"

namespace {

// The fixed header size, the footer size (its signature is checked at offset 8), and the value an
// extension area's leading 16-bit size field must hold for LoadData to skip it.
constexpr int TargaHeaderSize = 18;
constexpr int TargaFooterSize = 26;
constexpr int TargaExtensionSize = 495;

struct TTargaHeader {
    uint8_t IDLength, ColorMapType, ImageType;
    uint16_t ColorMapOff, ColorMapLength;
    uint8_t ColorMapEntrySize;
    uint16_t XOrg, YOrg, Width, Height;
    uint8_t PixelSize, Desc;
};

// Reads the 16-bit fields low byte first at offsets 3, 5, 8, 10, 12 and 14; the one-byte fields
// sit at 0, 1, 2, 7, 16 and 17. Example: bytes 0x20 0x03 at offset 12 give Width 800.
TTargaHeader DecodeHeader(const uint8_t* b) {
    auto word = [b](int o) { return uint16_t(b[o] | (b[o + 1] << 8)); };
    return {b[0], b[1], b[2], word(3), word(5), b[7], word(8), word(10), word(12), word(14), b[16], b[17]};
}

// The inverse of DecodeHeader: the same offsets, low byte first.
void EncodeHeader(const TTargaHeader& h, uint8_t* b) {
    auto word = [b](int o, uint16_t v) { b[o] = uint8_t(v), b[o + 1] = uint8_t(v >> 8); };
    b[0] = h.IDLength, b[1] = h.ColorMapType, b[2] = h.ImageType;
    word(3, h.ColorMapOff), word(5, h.ColorMapLength);
    b[7] = h.ColorMapEntrySize;
    word(8, h.XOrg), word(10, h.YOrg), word(12, h.Width), word(14, h.Height);
    b[16] = h.PixelSize, b[17] = h.Desc;
}

// Maps a bit depth to the format the loader stores it in; 15 and 16 both take two bytes, and only
// 16 keeps the top bit as alpha. Other depths answer ifUnknown.
TImageFormat FormatByDepth(int ADepth) {
    switch (ADepth) {
        case 8:
            return ifGray8;
        case 15:
            return ifX1R5G5B5;
        case 16:
            return ifA1R5G5B5;
        case 24:
            return ifR8G8B8;
        case 32:
            return ifA8R8G8B8;
        default:
            return ifUnknown;
    }
}

// Types 1/9 are colour-mapped, 2/10 true colour and 3/11 grey, the second of each pair run-length
// encoded. True colour of 8 bits, and grey of other than 8 or 16 bits, answer ifUnknown, which
// LoadData then retries by depth alone.
TImageFormat FormatOfHeader(const TTargaHeader& H) {
    switch (H.ImageType) {
        case 1:
        case 9:
            return ifIndex8;
        case 2:
        case 10:
            return H.PixelSize == 8 ? ifUnknown : FormatByDepth(H.PixelSize);
        case 3:
        case 11:
            return H.PixelSize == 16 ? ifA8Gray8 : H.PixelSize == 8 ? ifGray8 : ifUnknown;
        default:
            break;
    }
    return ifUnknown;
}

// Decodes run-length packets from ASource into exactly ACount pixels; raises when the packets end early.
// Answers the bytes consumed. A packet that runs past the last pixel is cut there.
int64_t DecodeRLE(const uint8_t* ASource, int64_t ASourceSize, uint8_t* ATarget, int64_t ACount, int ABytesPerPixel) {
    // in indexes ASource; produced counts the pixels written so far.
    int64_t in = 0, produced = 0;
    while (produced < ACount) {
        if (in >= ASourceSize) throw EImagingError("TGA run-length data ends before the image is complete");
        // Top bit set means a run packet (one pixel repeated); clear means a raw packet of literal
        // pixels. Either way the low 7 bits plus one give the count, 1 .. 128. Example: 0x83
        // repeats the next pixel 4 times, and 0x02 copies the next 3 pixels.
        const uint8_t header = ASource[in++];
        const int64_t length = std::min<int64_t>((header & 0x7F) + 1, ACount - produced);
        uint8_t* out = ATarget + produced * ABytesPerPixel;
        if (header & 0x80) {
            if (in + ABytesPerPixel > ASourceSize)
                throw EImagingError("TGA run-length data ends before the image is complete");
            const uint8_t* pixel = ASource + in;
            // The four-byte case copies through one 32-bit value; its result matches the general
            // loop.
            if (ABytesPerPixel == 4) {
                uint32_t v;
                std::memcpy(&v, pixel, 4);
                for (int64_t k = 0; k < length; ++k) std::memcpy(out + 4 * k, &v, 4);
            } else {
                for (int64_t k = 0; k < length; ++k)
                    std::memcpy(out + k * ABytesPerPixel, pixel, size_t(ABytesPerPixel));
            }
            in += ABytesPerPixel;
        } else {
            // bytes is what goes into the image, and declared is what the packet occupies in the
            // source. The cursor moves by declared, capped at the source end. Example: with 10
            // pixels left, a raw packet declaring 128 pixels of 3 bytes copies 30 bytes and
            // advances 384.
            const int64_t bytes = length * ABytesPerPixel;
            const int64_t declared = ((header & 0x7F) + 1) * int64_t(ABytesPerPixel);
            if (in + bytes > ASourceSize) throw EImagingError("TGA run-length data ends before the image is complete");
            std::memcpy(out, ASource + in, size_t(bytes));
            in += std::min(declared, ASourceSize - in);
        }
        produced += length;
    }
    return in;
}

// Reverses the pixels of every row.
void MirrorRows(TImageData& AImage) {
    // The scratch row lets each row be reversed without overlapping copies. Example: Width 3 puts
    // pixel 0 in slot 2 and pixel 2 in slot 0.
    const size_t bpp = size_t(FindImageFormatInfo(AImage.Format)->BytesPerPixel), rowBytes = AImage.Width * bpp;
    std::vector<uint8_t> row(rowBytes);
    for (int y = 0; y < AImage.Height; ++y) {
        uint8_t* bits = AImage.Bits.data() + size_t(y) * rowBytes;
        for (size_t x = 0; x < size_t(AImage.Width); ++x)
            std::memcpy(row.data() + (AImage.Width - 1 - x) * bpp, bits + x * bpp, bpp);
        std::memcpy(bits, row.data(), rowBytes);
    }
}

}  // namespace

// Registers the name, the *.tga mask and the supported formats, and binds option 13 to FUseRLE so
// that setting the option changes how SaveData writes.
TTargaFileFormat::TTargaFileFormat() {
    FName = "Truevision Targa Image";
    FCanLoad = FCanSave = true;
    FIsMultiImageFormat = false;
    AddMasks("*.tga");
    FSupportedFormats = {ifIndex8, ifGray8, ifA1R5G5B5, ifR8G8B8, ifA8R8G8B8};
    RegisterOption(ImagingTargaRLE, &FUseRLE);
}

// Seeks back by the bytes actually read, so the handle ends where it started whatever the answer;
// a short read answers false. Only the range of each field is checked here (types 0–3 and 9–11,
// the listed depths and map entry sizes); LoadData checks how the fields combine.
bool TTargaFileFormat::TestFormat(const TIOFunctions& AIO, TImagingHandle AHandle) {
    if (!AHandle) return false;
    uint8_t bytes[TargaHeaderSize];
    const int64_t read = AIO.Read(AHandle, bytes, TargaHeaderSize);
    if (read > 0) AIO.Seek(AHandle, -read, 1);
    if (read < TargaHeaderSize) return false;
    const TTargaHeader H = DecodeHeader(bytes);
    const bool type = H.ImageType <= 3 || (H.ImageType >= 9 && H.ImageType <= 11);
    const bool depth = H.PixelSize == 1 || H.PixelSize == 8 || H.PixelSize == 15 || H.PixelSize == 16 ||
                       H.PixelSize == 24 || H.PixelSize == 32;
    const bool entry = H.ColorMapEntrySize == 0 || H.ColorMapEntrySize == 15 || H.ColorMapEntrySize == 16 ||
                       H.ColorMapEntrySize == 24 || H.ColorMapEntrySize == 32;
    return type && depth && entry;
}

bool TTargaFileFormat::LoadData(const TIOFunctions& AIO, TImagingHandle AHandle, TDynImageDataArray& AImages, bool) {
    uint8_t bytes[TargaHeaderSize];
    ReadExact(AIO, AHandle, bytes, TargaHeaderSize, "the TGA header");
    const TTargaHeader H = DecodeHeader(bytes);
    // The image ID is read and dropped so that the colour map and pixels after it line up.
    std::vector<uint8_t> skipped(H.IDLength);
    ReadExact(AIO, AHandle, skipped.data(), H.IDLength, "the TGA image ID");

    // Colour-mapped pixels of 16 bits index a map longer than a palette holds: they are looked up into true colour.
    const bool mapped = H.ImageType == 1 || H.ImageType == 9;
    const bool wideIndex = mapped && H.PixelSize == 16;
    // 16-bit indices become A8R8G8B8; otherwise the format comes from the header, and failing that
    // from the depth alone. Example: type 2 with 8 bits ends as ifGray8.
    TImageFormat format = wideIndex ? ifA8R8G8B8 : FormatOfHeader(H);
    if (format == ifUnknown) format = FormatByDepth(H.PixelSize);
    const TImageFormatInfo* info = FindImageFormatInfo(format);
    if (!info)
        throw EImagingError(
            FormatString("TGA image type %d with pixel depth %d is not supported", H.ImageType, H.PixelSize));
    // Rounded up, so 15 bits give 2 bytes. Wide indices take 2 bytes in the file but 4 in the
    // image, so only they skip the size check.
    const int bpp = (H.PixelSize + 7) / 8;  // of a pixel in the file
    if (!wideIndex && bpp != info->BytesPerPixel)
        throw EImagingError(FormatString("TGA pixel depth %d does not fit image type %d", H.PixelSize, H.ImageType));
    if (H.Width == 0 || H.Height == 0)
        throw EImagingError(FormatString("TGA image size %d x %d is empty", H.Width, H.Height));

    // Colour map: entries of 15, 16, 24 or 32 bits; every size is checked against the bytes that remain.
    std::vector<uint8_t> map;
    int entryBytes = 0;
    // Only ColorMapType 1 reads a map. A mapped image without one keeps an empty palette, so all
    // its wide indices turn transparent black.
    if (H.ColorMapType == 1) {
        if (H.ColorMapEntrySize != 15 && H.ColorMapEntrySize != 16 && H.ColorMapEntrySize != 24 &&
            H.ColorMapEntrySize != 32)
            throw EImagingError(
                FormatString("TGA colour map entries of %d bits are not supported", H.ColorMapEntrySize));
        entryBytes = (H.ColorMapEntrySize + 7) / 8;
        // Checked against the bytes left before anything is allocated; 256 entries of 24 bits need
        // 768 bytes.
        const int64_t mapBytes = int64_t(H.ColorMapLength) * entryBytes;
        if (mapBytes > GetRemainingBytes(AIO, AHandle))
            throw EImagingError(FormatString("TGA colour map of %lld bytes is longer than the data that remains",
                                             static_cast<long long>(mapBytes)));
        map.resize(size_t(mapBytes));
        ReadExact(AIO, AHandle, map.data(), int64_t(map.size()), "the TGA colour map");
    }
    // Only types 9, 10 and 11 pass the type check at or above 9, so this marks run-length data.
    const bool rle = H.ImageType >= 9;
    const int64_t pixels = int64_t(H.Width) * H.Height, rawSize = pixels * bpp;
    const int64_t remaining = GetRemainingBytes(AIO, AHandle);
    // A run packet of one header byte and one pixel gives at most 128 pixels.
    const int64_t mostPixels = rle ? (remaining + bpp) / (1 + bpp) * 128 : remaining / bpp;
    // Raw data needs bpp bytes per pixel. Example of the run-length bound: 10 bytes left at bpp 3
    // allow (10 + 3) / 4 = 3 packets, so at most 384 pixels.
    if (pixels > mostPixels)
        throw EImagingError(FormatString("TGA data is truncated: %lld pixels need more than the %lld bytes that remain",
                                         static_cast<long long>(pixels), static_cast<long long>(remaining)));

    // The map's entries as colours; its first entry stands for the index the header names. Indices the map does
    // not cover stay transparent black.
    TPalette32 palette;
    if (mapped && H.ColorMapType == 1) {
        // Wide indices need a slot for every index the map reaches, offset included. 8-bit indices
        // get 256 slots, and the loop's bound drops entries past them.
        palette.assign(wideIndex ? size_t(H.ColorMapOff) + H.ColorMapLength : 256, TColor32Rec{0});
        // A 16-bit entry's top bit is alpha only when some entry sets it, as for 16-bit pixels.
        bool attribute = false;
        if (entryBytes == 2 && H.ColorMapEntrySize == 16)
            for (size_t i = 1; i < map.size() && !attribute; i += 2) attribute = map[i] & 0x80;
        for (int i = 0; i < H.ColorMapLength && size_t(H.ColorMapOff) + i < palette.size(); ++i) {
            const uint8_t* e = map.data() + size_t(i) * entryBytes;
            TColor32Rec& c = palette[size_t(H.ColorMapOff) + i];
            if (entryBytes == 2) {
                // 5 bits per channel, blue lowest, each shifted up by 3: 0x7C00 gives R 248, G 0,
                // B 0. When no entry sets the attribute bit, every entry is opaque.
                const uint16_t v = uint16_t(e[0] | (e[1] << 8));
                c.B = uint8_t((v & 0x1F) << 3), c.G = uint8_t(((v >> 5) & 0x1F) << 3);
                c.R = uint8_t(((v >> 10) & 0x1F) << 3), c.A = !attribute || (v & 0x8000) ? 255 : 0;
            } else {
                // 24- and 32-bit entries are stored B, G, R (then A); 24-bit ones are opaque.
                c.B = e[0], c.G = e[1], c.R = e[2], c.A = entryBytes == 4 ? e[3] : 255;
            }
        }
    }

    AImages.resize(1);
    TImageData& image = AImages[0];
    CreateImageData(H.Width, H.Height, format, image);
    // Copies the first 256 colours into the image's palette for 8-bit indexed images.
    if (format == ifIndex8 && !palette.empty()) std::copy_n(palette.begin(), 256, image.Palette.begin());

    // Wide indices are read beside the image and looked up into it.
    std::vector<uint8_t> indices(wideIndex ? size_t(rawSize) : 0);
    // Wide indices go to a side buffer of 2 bytes per pixel; every other image is decoded straight
    // into its bits.
    uint8_t* target = wideIndex ? indices.data() : image.Bits.data();
    if (!rle) {
        ReadExact(AIO, AHandle, target, rawSize, "TGA pixel data");
    } else {
        // The writer's worst case: one header byte per pixel.
        const int64_t blockSize = std::min(remaining, rawSize + pixels);
        // The block is read in one piece, never more than the bytes left. Example: 100 pixels of 3
        // bytes allow up to 400 bytes.
        std::vector<uint8_t> block(static_cast<size_t>(blockSize));
        ReadExact(AIO, AHandle, block.data(), blockSize, "TGA pixel data");
        const int64_t used = DecodeRLE(block.data(), blockSize, target, pixels, bpp);
        // Seeks back over the bytes DecodeRLE did not use, so the footer scan starts right after
        // the pixel data.
        AIO.Seek(AHandle, used - blockSize, 1);
    }
    if (wideIndex) {
        for (int64_t i = 0; i < pixels; ++i) {
            // Two bytes, low byte first: 0x05 0x01 gives index 261.
            const size_t index = size_t(indices[size_t(2 * i)] | (indices[size_t(2 * i + 1)] << 8));
            const TColor32Rec c = index < palette.size() ? palette[index] : TColor32Rec{0};
            std::memcpy(image.Bits.data() + 4 * i, &c, 4);
        }
    }

    // Bit 7 of each pixel's high byte is the alpha bit. When no pixel sets it, the image is
    // relabelled X1R5G5B5 so the unused bit is not read as alpha.
    if (format == ifA1R5G5B5) {
        bool alpha = false;
        for (int64_t i = 0; i < pixels && !alpha; ++i) alpha = image.Bits[size_t(2 * i + 1)] & 0x80;
        if (!alpha) image.Format = ifX1R5G5B5;
    }

    // Extension areas and the footer: leave the stream at the footer, or at the end.
    uint8_t footer[TargaFooterSize];
    // Each pass: if the next two bytes hold 495, a whole extension area is skipped; otherwise they
    // are given back. Then 26 bytes are read. The signature rewinds to the footer's start and
    // stops the loop; 26 bytes without it are passed over and the scan goes on. A short read ends
    // the loop unless an extension area was just skipped.
    for (;;) {
        bool extension = false;
        uint8_t size[2];
        const int64_t got = AIO.Read(AHandle, size, 2);
        if (got == 2 && (size[0] | (size[1] << 8)) == TargaExtensionSize) {
            AIO.Seek(AHandle, TargaExtensionSize - 2, 1);
            extension = true;
        } else if (got > 0) {
            AIO.Seek(AHandle, -got, 1);
        }
        const int64_t read = AIO.Read(AHandle, footer, TargaFooterSize);
        if (read == TargaFooterSize) {
            if (std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0) {
                AIO.Seek(AHandle, -TargaFooterSize, 1);
                break;
            }
            continue;
        }
        if (!extension) break;
    }

    // The mirror and the flip act on different axes, so their order does not change the result.
    if (H.Desc & 0x10) MirrorRows(image);   // rows run right to left
    if (!(H.Desc & 0x20)) FlipRows(image);  // bottom-up rows
    return true;
}

// Grey with alpha goes to A8R8G8B8, since ifGray8 is the only grey format in the supported list.
// Packed formats of up to two bytes go to A1R5G5B5, and anything else not matched goes to R8G8B8.
TImageFormat TTargaFileFormat::ChooseSaveFormat(const TImageData&, const TImageFormatInfo& AInfo) {
    if (AInfo.HasGrayChannel) return AInfo.HasAlphaChannel ? ifA8R8G8B8 : ifGray8;
    if (AInfo.IsIndexed) return ifIndex8;
    if (AInfo.HasAlphaChannel) return ifA8R8G8B8;
    if (AInfo.UsePixelFormat && AInfo.BytesPerPixel <= 2) return ifA1R5G5B5;
    return ifR8G8B8;
}

// Each row is encoded alone, so no packet spans two rows. Worked row A A A B C: at A the first
// pair is equal, so a run of 3 gives 0x82 A; at B, B and C differ, so raw = 1 gives 0x00 B; the
// last pixel alone gives 0x00 C.
void EncodeTargaRLERow(const uint8_t* ARow, int AWidth, int ABytesPerPixel, std::vector<uint8_t>& AOut) {
    const int bpp = ABytesPerPixel;
    auto same = [&](int a, int b) { return std::memcmp(ARow + a * bpp, ARow + b * bpp, size_t(bpp)) == 0; };
    int x = 0;
    while (x < AWidth) {
        const int left = AWidth - x;
        int raw;
        if (left == 1) {
            raw = 1;
        } else {
            // raw counts the pixels before the first pair of equal neighbours. With no such pair,
            // it counts all but the last pixel, which the next pass takes.
            raw = left - 1;
            for (int k = 0; k + 1 < left; ++k)
                if (same(x + k, x + k + 1)) {
                    raw = k;
                    break;
                }
        }
        // A packet holds at most 128 pixels; the rest of a longer raw stretch goes into the next
        // packet.
        raw = std::min(raw, 128);
        if (raw > 0) {
            AOut.push_back(uint8_t(raw - 1));
            AOut.insert(AOut.end(), ARow + x * bpp, ARow + (x + raw) * bpp);
            x += raw;
            continue;
        }
        // raw 0 means pixels x and x + 1 match. The run grows while pixels equal pixel x, up to
        // 128 or the row's end.
        int run = 1;
        while (run < 128 && x + run < AWidth && same(x, x + run)) ++run;
        AOut.push_back(uint8_t((run - 1) | 0x80));
        AOut.insert(AOut.end(), ARow + x * bpp, ARow + (x + 1) * bpp);
        x += run;
    }
}

bool TTargaFileFormat::SaveData(const TIOFunctions& AIO, TImagingHandle AHandle, const TDynImageDataArray& AImages,
                                int AIndex) {
    // A negative AIndex picks FFirstIdx.
    const TImageData& source = AImages[size_t(AIndex >= 0 ? AIndex : FFirstIdx)];
    TImageData image;
    bool mustBeFreed = false;
    // When MakeCompatible fails, or a side exceeds the 65535 the header's 16-bit fields hold,
    // nothing is written and false is answered.
    if (!MakeCompatible(source, image, mustBeFreed)) return false;
    if (image.Width > 65535 || image.Height > 65535) return false;
    const TImageFormatInfo& info = *FindImageFormatInfo(image.Format);

    TTargaHeader H{};
    H.Width = uint16_t(image.Width), H.Height = uint16_t(image.Height);
    // The depth is the byte count times 8, so two-byte pixels are written as 16. Desc 0x20 marks
    // top-down rows, so the bits go out in memory order without a flip.
    H.PixelSize = uint8_t(info.BytesPerPixel * 8);
    H.Desc = 0x20;
    // Indexed images get a map of PaletteEntries entries of 24 bits, starting at index 0.
    if (info.IsIndexed) {
        H.ColorMapType = 1, H.ImageType = 1, H.ColorMapLength = uint16_t(info.PaletteEntries);
        H.ColorMapEntrySize = 24;
    } else {
        H.ImageType = info.HasGrayChannel ? 3 : 2;
    }
    // Adding 8 turns types 1, 2 and 3 into their run-length forms 9, 10 and 11.
    if (FUseRLE) H.ImageType += 8;
    // The low Desc bits give the alpha bits per pixel: 8 for A8R8G8B8, 1 for A1R5G5B5.
    if (image.Format == ifA8R8G8B8) H.Desc = 0x28;
    if (image.Format == ifA1R5G5B5) H.Desc = 0x21;
    uint8_t header[TargaHeaderSize];
    EncodeHeader(H, header);
    WriteExact(AIO, AHandle, header, TargaHeaderSize);

    if (info.IsIndexed) {
        std::vector<uint8_t> map;
        // Entries are written B, G, R, the order in which LoadData reads 24-bit entries.
        for (int i = 0; i < info.PaletteEntries; ++i)
            map.insert(map.end(), {image.Palette[size_t(i)].B, image.Palette[size_t(i)].G, image.Palette[size_t(i)].R});
        WriteExact(AIO, AHandle, map.data(), int64_t(map.size()));
    }
    if (!FUseRLE) {
        WriteExact(AIO, AHandle, image.Bits.data(), image.Size);
    } else {
        std::vector<uint8_t> block;
        // Reserves the raw size plus one header byte per pixel, the encoder's worst case.
        block.reserve(size_t(image.Size) + size_t(image.Width) * image.Height);
        const int bpp = info.BytesPerPixel;
        for (int y = 0; y < image.Height; ++y)
            EncodeTargaRLERow(image.Bits.data() + size_t(y) * image.Width * bpp, image.Width, bpp, block);
        WriteExact(AIO, AHandle, block.data(), int64_t(block.size()));
    }
    return true;
}
