// Block decoders and encoders checked against an independent block codec.
#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <random>

#include "imaging_support.h"

namespace {

// A block format paired with the squish flag that decodes it, and the bytes in one 4 x 4 block.
struct TBlockCase {
    TImageFormat Format;
    int Flags;
    int BlockBytes;
};

// The 3Dc formats are compared with the GL driver's decoding (tests/lib/imaging/gl).
const TBlockCase BlockCases[] = {{ifDXT1, squish::kDxt1, 8}, {ifDXT3, squish::kDxt3, 16}, {ifDXT5, squish::kDxt5, 16}};

// Our decoding of one block as RGBA, the independent decoder's layout; single-channel formats give R only.
std::vector<uint8_t> DecodeOurs(const TBlockCase& ACase, const uint8_t* ABlock) {
    // DecodeBlocks gives one byte per pixel for ATI1N and B, G, R, A bytes otherwise. The loop
    // spreads them into R, G, B, A at 4 bytes per pixel, so pixel i lines up byte for byte with
    // squish's output. For gray, only R is set and the rest stays 0.
    const bool gray = ACase.Format == ifATI1N;
    std::vector<uint8_t> plain(gray ? 16 : 64), rgba(64);
    DecodeBlocks(ACase.Format, ABlock, 4, 4, plain.data());
    for (int i = 0; i < 16; ++i) {
        if (gray) {
            rgba[4 * i] = plain[i];
        } else {
            rgba[4 * i] = plain[4 * i + 2], rgba[4 * i + 1] = plain[4 * i + 1];
            rgba[4 * i + 2] = plain[4 * i], rgba[4 * i + 3] = plain[4 * i + 3];
        }
    }
    return rgba;
}

TEST(BlockCodecs, RandomBlocksDecodeLikeTheIndependentDecoder) {
    std::mt19937 random(1234);
    for (const TBlockCase& c : BlockCases) {
        SCOPED_TRACE(GetFormatName(c.Format));
        int largest = 0;
        for (int n = 0; n < 2000; ++n) {
            uint8_t block[16];
            for (uint8_t& b : block) b = uint8_t(random());
            if (n % 4 == 0 && c.Format == ifDXT1) std::swap(block[0], block[2]);  // both colour modes
            const std::vector<uint8_t> ours = DecodeOurs(c, block);
            uint8_t theirs[64];
            squish::Decompress(theirs, block, c.Flags);
            const int channels = c.Format == ifATI1N ? 1 : c.Format == ifATI2N ? 2 : 4;
            for (int i = 0; i < 16; ++i)
                for (int k = 0; k < channels; ++k) {
                    const int difference = std::abs(int(ours[4 * i + k]) - int(theirs[4 * i + k]));
                    largest = std::max(largest, difference);
                    // The first pixel that is more than one level off stops the format and names
                    // its block, pixel and channel.
                    ASSERT_LE(difference, 1) << "block " << n << " pixel " << i << " channel " << k;
                }
        }
        // Interpolation may round differently, never more than one level.
        EXPECT_LE(largest, 1);
    }
}

// Root-mean-square difference per pixel between an R, G, B, A buffer and a source stored as B, G,
// R, A. The alpha term counts only when AAlpha is set, so DXT1 is judged on colour alone. Example:
// one pixel off by 3 in red alone gives sqrt(9 / 1) = 3.
double RMSError(const std::vector<uint8_t>& ARGBA, const TImageData& ASource, bool AAlpha) {
    double sum = 0;
    for (int i = 0; i < ASource.Width * ASource.Height; ++i) {
        const uint8_t* s = ASource.Bits.data() + 4 * i;
        const int d[4] = {ARGBA[4 * i] - s[2], ARGBA[4 * i + 1] - s[1], ARGBA[4 * i + 2] - s[0],
                          AAlpha ? ARGBA[4 * i + 3] - s[3] : 0};
        for (int k : d) sum += k * k;
    }
    return std::sqrt(sum / (ASource.Width * ASource.Height));
}

TEST(BlockCodecs, EncodedImagesAreAboutAsCloseAsTheIndependentEncoders) {
    // Gradients with an alpha ramp, colours spread over a plane in each block, and random noise.
    TImageData source = MakeImage(32, 16, ifA8R8G8B8);
    std::mt19937 random(99);
    // The left 16 columns hold a smooth gradient and the right 16 hold noise from seed 99. In each
    // half, alpha falls by 10 per column, from 255 down to 105.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* p = source.Bits.data() + (y * 32 + x) * 4;
            if (x < 16) {
                p[0] = uint8_t(40 + x * 8), p[1] = uint8_t(200 - y * 12), p[2] = uint8_t(60 + x * 4 + y * 4);
            } else {
                p[0] = uint8_t(random()), p[1] = uint8_t(random()), p[2] = uint8_t(random());
            }
            p[3] = uint8_t(255 - (x % 16) * 10);
        }
    struct TCase {
        TImageFormat Format;
        int Flags;
        bool Alpha;
    } cases[] = {{ifDXT1, squish::kDxt1, false}, {ifDXT3, squish::kDxt3, true}, {ifDXT5, squish::kDxt5, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(GetFormatName(c.Format));
        TImageData encoded = source;
        if (!c.Alpha) {  // DXT1 would turn pixels below half alpha transparent
            for (int i = 0; i < 32 * 16; ++i) encoded.Bits[4 * i + 3] = 255;
        }
        ASSERT_TRUE(ChangeFormat(encoded, c.Format));
        // blocks takes its size from encoded.Size, the byte count of our own encoding, because
        // squish writes the same number of blocks for the same format.
        std::vector<uint8_t> ours(32 * 16 * 4), theirs(32 * 16 * 4), rgba(32 * 16 * 4), blocks(encoded.Size);
        // Our blocks are decoded by squish too, so both error figures go through one decoder and
        // only the encoders differ.
        squish::DecompressImage(ours.data(), 32, 16, encoded.Bits.data(), c.Flags);
        for (int i = 0; i < 32 * 16; ++i) {
            // squish reads R, G, B, A. For DXT1 it gets alpha 255, matching the opaque copy that
            // we encoded.
            rgba[4 * i] = source.Bits[4 * i + 2], rgba[4 * i + 1] = source.Bits[4 * i + 1];
            rgba[4 * i + 2] = source.Bits[4 * i], rgba[4 * i + 3] = c.Alpha ? source.Bits[4 * i + 3] : 255;
        }
        // kColourRangeFit chooses squish's range-fit colour compressor as the reference encoder.
        squish::CompressImage(rgba.data(), 32, 16, blocks.data(), c.Flags | squish::kColourRangeFit);
        squish::DecompressImage(theirs.data(), 32, 16, blocks.data(), c.Flags);
        const double ourError = RMSError(ours, source, c.Alpha), theirError = RMSError(theirs, source, c.Alpha);
        // Our error may be up to 25% above squish's plus one level. Example: against an error of
        // 8, anything below 11 passes.
        EXPECT_LT(ourError, theirError * 1.25 + 1.0) << ourError << " against " << theirError;
    }
    // DXT1 keeps transparent pixels transparent through its three-colour mode.
    TImageData cutout = source;
    for (int i = 0; i < 32 * 16; ++i) cutout.Bits[4 * i + 3] = i % 3 == 0 ? 0 : 255;
    ASSERT_TRUE(ChangeFormat(cutout, ifDXT1));
    std::vector<uint8_t> rgba(32 * 16 * 4);
    squish::DecompressImage(rgba.data(), 32, 16, cutout.Bits.data(), squish::kDxt1);
    // The alpha of each pixel must come back exactly 0 or 255, with no tolerance.
    for (int i = 0; i < 32 * 16; ++i) EXPECT_EQ(rgba[4 * i + 3], i % 3 == 0 ? 0 : 255) << i;
}

}  // namespace
