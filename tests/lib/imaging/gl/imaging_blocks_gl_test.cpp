// The block decoders against what the GL driver itself decodes from the same blocks.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <random>

#include "lib/imaging/imaging.h"
#include "support/gl_test.h"

namespace {

class BlockDecodingGL : public GLTest {};

// The driver's decoding of AWidth x AHeight pixels of blocks as RGBA bytes.
std::vector<uint8_t> DecodeOnDriver(GLenum AInternalFormat, const std::vector<uint8_t>& ABlocks, int AWidth,
                                    int AHeight) {
    // Uploads the blocks as a compressed texture and reads level 0 back as RGBA bytes, so the
    // driver does the decoding. The texture is deleted before glGetError, so an error anywhere in
    // the sequence fails the test.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Pack alignment 1 keeps the rows that glGetTexImage writes tightly packed at AWidth x 4
    // bytes, which is the size rgba is given.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, AInternalFormat, AWidth, AHeight, 0, GLsizei(ABlocks.size()),
                           ABlocks.data());
    std::vector<uint8_t> rgba(size_t(AWidth) * AHeight * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return rgba;
}

TEST_F(BlockDecodingGL, DecodersAgreeWithTheDriverWithinRounding) {
    struct TCase {
        TImageFormat Format;
        GLenum Internal;
        int Channels;  // compared channels: RGBA order
    } cases[] = {{ifDXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4},
                 {ifDXT3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 4},
                 {ifDXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4},
                 {ifATI1N, GL_COMPRESSED_RED_RGTC1, 1},
                 {ifATI2N, GL_COMPRESSED_RG_RGTC2, 2}};
    std::mt19937 random(77);
    for (const TCase& c : cases) {
        SCOPED_TRACE(GetFormatName(c.Format));
        TImageData image;
        CreateImageData(64, 32, c.Format, image);
        // Every block byte is random but comes from the fixed seed, so each run checks the same
        // blocks.
        for (uint8_t& b : image.Bits) b = uint8_t(random());
        const std::vector<uint8_t> theirs = DecodeOnDriver(c.Internal, image.Bits, 64, 32);
        TImageData ours = image;
        ASSERT_TRUE(ChangeFormat(ours, ifA8R8G8B8));
        int largest = 0;
        for (int i = 0; i < 64 * 32; ++i) {
            const uint8_t* p = ours.Bits.data() + 4 * i;
            // The bytes of ifA8R8G8B8 lie in B, G, R, A order, so they are reordered to the
            // driver's R, G, B, A. Only the first Channels channels are compared, which leaves out
            // the channels that the one- and two-channel formats do not store.
            const int rgba[4] = {p[2], p[1], p[0], p[3]};
            for (int k = 0; k < c.Channels; ++k) largest = std::max(largest, std::abs(rgba[k] - theirs[4 * i + k]));
        }
        // Our decoders and the driver may round interpolated values differently, so up to 2 levels
        // of difference is allowed.
        EXPECT_LE(largest, 2);
    }
}

}  // namespace
