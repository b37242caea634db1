// Textures on the real driver: creation, uploads and read-backs, wraps and filters as GL holds them, failures.
#include "engine/context/context_texturing_opengl.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_gles_linux.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "support/error_text.h"
#include "support/registered_gl_test.h"

namespace {

using PF = TPixelFormatEx;
using DT = TQuillonTextureDataType;
using Kind = TQuillonTextureKind;

// Registers the context and texture classes, drains GL errors, and points QUILLON_DATA_DIR at a
// folder of its own, where the failure report is written.
class TextureGLTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        RegisterContextOpenGLClasses();
        RegisterTextureOpenGLClasses();
        // glGetError clears one error per call, so it is looped until the queue is empty.
        while (glGetError() != GL_NO_ERROR) {
        }
        // The folder name joins the process id and the test name, so runs in parallel and tests in
        // sequence never share a report file.
        FFolder =
            std::filesystem::temp_directory_path() / ("quillon-texture-test-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(FFolder);
        setenv("QUILLON_DATA_DIR", FFolder.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QUILLON_DATA_DIR");
        std::filesystem::remove_all(FFolder);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "a texture operation left a GL error behind";
    }

    // An engine texture of the given size; AConfigure adjusts it before creation.
    static std::unique_ptr<TQuillonTexture> MakeTexture(int AWidth, int AHeight,
                                                        const std::function<void(TQuillonTexture&)>& AConfigure = {}) {
        auto texture = TQuillonTexture::Create();
        texture->SetSize(AWidth, AHeight);
        if (AConfigure) AConfigure(*texture);
        texture->InitializeTexture();
        return texture;
    }

    // GetBindingAndKind gives the query enum for the current binding and the texture target. The
    // previous binding is restored, so the query does not change which texture the engine has
    // bound.
    static GLint TexParameter(const TQuillonTexture& ATexture, GLenum AName) {
        uint32_t binding = 0, target = 0;
        ATexture.GetBindingAndKind(binding, target);
        GLint previous = 0, value = 0;
        glGetIntegerv(binding, &previous);
        glBindTexture(target, ATexture.GetHandle());
        glGetTexParameteriv(target, AName, &value);
        glBindTexture(target, previous);
        return value;
    }

    // Same save-and-restore as TexParameter, but for one mip level. ATarget is separate, because a
    // cube map's levels are queried per face.
    static GLint LevelParameter(const TQuillonTexture& ATexture, GLenum ATarget, int ALevel, GLenum AName) {
        uint32_t binding = 0, target = 0;
        ATexture.GetBindingAndKind(binding, target);
        GLint previous = 0, value = 0;
        glGetIntegerv(binding, &previous);
        glBindTexture(target, ATexture.GetHandle());
        glGetTexLevelParameteriv(ATarget, ALevel, AName, &value);
        glBindTexture(target, previous);
        return value;
    }

    // RequestTextureData reports a size, which must match the bytes it returns.
    static std::vector<uint8_t> ReadBack(TQuillonTexture& ATexture, int ALevel = 0) {
        std::vector<uint8_t> bytes;
        int64_t size = -1;
        ATexture.RequestTextureData(bytes, size, ALevel);
        EXPECT_EQ(size, static_cast<int64_t>(bytes.size()));
        return bytes;
    }

    std::filesystem::path FFolder;
};

// Makes bytes that do not repeat every 256 positions: byte 0 is 0, but byte 256 is (1792 + 1) mod
// 256 = 1.
std::vector<uint8_t> Pattern(size_t ASize) {
    std::vector<uint8_t> bytes(ASize);
    for (size_t i = 0; i < ASize; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

}  // namespace

// The bitmap streams straight from its mapped data: after EndSetup it holds no buffer of its own,
// and the texture must read back byte for byte.
TEST_F(TextureGLTest, DemoImageRoundTrips512x512BgraWithoutASecondBuffer) {
    auto bitmap = TQuillonTextureBitmap::Create(512, 512);
    bitmap->BeginSetup();
    bitmap->SetKind(Kind::Texture2D);
    bitmap->SetFormat(PF::BGRA);
    bitmap->SetComponents(PF::RGBA8);
    bitmap->SetDataType(DT::dtUnsignedByte);
    for (auto wrap : {&TQuillonTextureBitmap::SetWrapS, &TQuillonTextureBitmap::SetWrapT})
        (bitmap.get()->*wrap)(TQuillonTextureWrap::Clamp);
    bitmap->EndSetup();
    // No CPU buffer exists until data is mapped.
    EXPECT_EQ(bitmap->GetBuffer(), nullptr);
    // The image is loaded after its settings (setting the format rebuilds it).
    const std::vector<uint8_t> pixels = Pattern(512 * 512 * 4);
    TBitmapData data;
    ASSERT_TRUE(bitmap->Map(TMapAccess::Write, data));
    std::memcpy(data.Data, pixels.data(), pixels.size());
    bitmap->Unmap(data);

    TQuillonTexture* texture = bitmap->GetQuillonTexture();
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->GetHandle(), 0u);
    // The bitmap keeps the texture it created as its reference, and UnsetTextureReference deletes
    // the GL texture along with it.
    EXPECT_EQ(bitmap->GetTextureReference(), texture);
    EXPECT_EQ(LevelParameter(*texture, GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
    EXPECT_EQ(TexParameter(*texture, GL_TEXTURE_WRAP_S), GL_CLAMP);
    EXPECT_EQ(TexParameter(*texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(ReadBack(*texture), pixels);

    const GLuint handle = texture->GetHandle();
    bitmap->UnsetTextureReference();
    EXPECT_EQ(bitmap->PeekTexture(), nullptr);
    EXPECT_FALSE(glIsTexture(handle));
}

// A 3D texture is used so that the R wrap is also applied. The border colour is checked on a plain
// 2D texture.
TEST_F(TextureGLTest, WrapsAndBorderColourReachGL) {
    const std::pair<TQuillonTextureWrap, GLint> wraps[] = {
        {TQuillonTextureWrap::Clamp, GL_CLAMP},
        {TQuillonTextureWrap::ClampToEdge, GL_CLAMP_TO_EDGE},
        {TQuillonTextureWrap::ClampToBorder, GL_CLAMP_TO_BORDER},
        {TQuillonTextureWrap::Repeated, GL_REPEAT},
        {TQuillonTextureWrap::MirroredRepeat, GL_MIRRORED_REPEAT},
    };
    for (const auto& [wrap, value] : wraps) {
        auto texture = MakeTexture(4, 4, [wrap = wrap](TQuillonTexture& t) {
            t.SetKind(Kind::Texture3D);
            t.SetDepth(2);
            t.SetWrapS(wrap);
            t.SetWrapT(wrap);
            t.SetWrapR(wrap);
            t.SetBorderColor({0.25f, 0.5f, 0.75f, 1.0f});
        });
        EXPECT_EQ(TexParameter(*texture, GL_TEXTURE_WRAP_S), value);
        EXPECT_EQ(TexParameter(*texture, GL_TEXTURE_WRAP_T), value);
        EXPECT_EQ(TexParameter(*texture, GL_TEXTURE_WRAP_R), value);
    }
    auto texture = MakeTexture(4, 4, [](TQuillonTexture& t) { t.SetBorderColor({0.25f, 0.5f, 0.75f, 1.0f}); });
    GLfloat border[4] = {};
    glBindTexture(GL_TEXTURE_2D, texture->GetHandle());
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glBindTexture(GL_TEXTURE_2D, 0);
    // 0.25 and 0.75 are exact in float, so equality holds once GL stores them unchanged.
    EXPECT_EQ(border[0], 0.25f);
    EXPECT_EQ(border[2], 0.75f);
}

struct FilterCase {
    const char* Name;
    Kind TextureKind;
    PF Components;
    TTextureFilter Filter;
    TTextureStyles Styles;
    GLint Mag, Min;
    bool HasLevel1;  // mip-maps generated
};

// Each FilterCase builds an 8 × 8 texture. Level 1 of that size is 4 wide when mip-maps are
// generated, and 0 when the level does not exist.
class TextureFilterTest : public TextureGLTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(TextureFilterTest, FiltersAndMipMapsFollowStylesAndFormat) {
    const FilterCase& c = GetParam();
    auto texture = MakeTexture(8, 8, [&](TQuillonTexture& t) {
        t.SetKind(c.TextureKind);
        t.SetComponents(c.Components);
        t.SetDataType(TPixelFormatExHelper::GetCorrespondingDataType(c.Components));
        t.SetMagFilter(c.Filter);
        t.SetMinFilter(c.Filter);
        t.SetStyleEx(c.Styles);
    });
    ASSERT_NE(texture->GetHandle(), 0u);
    EXPECT_EQ(TexParameter(*texture, GL_TEXTURE_MAG_FILTER), c.Mag);
    EXPECT_EQ(TexParameter(*texture, GL_TEXTURE_MIN_FILTER), c.Min);
    // A cube map has no 2D level, so its first face stands in for the level query.
    const GLenum levelTarget = c.TextureKind == Kind::CubeMap ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D;
    EXPECT_EQ(LevelParameter(*texture, levelTarget, 1, GL_TEXTURE_WIDTH), c.HasLevel1 ? 4 : 0);
}

// An integer format is forced to nearest filtering. A 2D render target ignores the MipMaps style,
// but a cube render target keeps it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextureFilterTest,
    ::testing::Values(
        FilterCase{"Nearest", Kind::Texture2D, PF::RGBA8, TTextureFilter::Nearest, {}, GL_NEAREST, GL_NEAREST, false},
        FilterCase{"LinearMipMaps",
                   Kind::Texture2D,
                   PF::RGBA8,
                   TTextureFilter::Linear,
                   {TTextureStyle::MipMaps},
                   GL_LINEAR,
                   GL_LINEAR_MIPMAP_LINEAR,
                   true},
        FilterCase{"NearestMipMaps",
                   Kind::Texture2D,
                   PF::RGBA8,
                   TTextureFilter::Nearest,
                   {TTextureStyle::MipMaps},
                   GL_NEAREST,
                   GL_NEAREST_MIPMAP_NEAREST,
                   true},
        FilterCase{"IntegerIsNearest",
                   Kind::Texture2D,
                   PF::RGBA8UI,
                   TTextureFilter::Linear,
                   {},
                   GL_NEAREST,
                   GL_NEAREST,
                   false},
        FilterCase{"RenderTargetHasNoMipMaps",
                   Kind::Texture2D,
                   PF::RGBA8,
                   TTextureFilter::Linear,
                   {TTextureStyle::RenderTarget, TTextureStyle::MipMaps},
                   GL_LINEAR,
                   GL_LINEAR,
                   false},
        FilterCase{"CubeRenderTargetHasMipMaps",
                   Kind::CubeMap,
                   PF::RGBA8,
                   TTextureFilter::Linear,
                   {TTextureStyle::RenderTarget, TTextureStyle::MipMaps},
                   GL_LINEAR,
                   GL_LINEAR_MIPMAP_LINEAR,
                   true}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Once the texture is a render target, UpdateTexture no longer uploads pixels; it only applies
// wraps and filters, so the first 0x80 upload stays.
TEST_F(TextureGLTest, UpdateOfARenderTargetKeepsThePixelsButSetsWrapsAndFilters) {
    const std::vector<uint8_t> red(4 * 4 * 4, 0x80);
    auto texture = MakeTexture(4, 4);
    // The second argument is the row pitch: 4 pixels × 4 bytes = 16.
    texture->UpdateTexture(red.data(), 16);
    texture->SetStyleEx({TTextureStyle::RenderTarget});
    texture->SetWrapS(TQuillonTextureWrap::MirroredRepeat);
    texture->SetMagFilter(TTextureFilter::Nearest);
    const std::vector<uint8_t> other(4 * 4 * 4, 0x11);
    texture->UpdateTexture(other.data(), 16);
    EXPECT_EQ(ReadBack(*texture), red);
    EXPECT_EQ(TexParameter(*texture, GL_TEXTURE_WRAP_S), GL_MIRRORED_REPEAT);
    EXPECT_EQ(TexParameter(*texture, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
}

TEST_F(TextureGLTest, EmptyTextureIsNeverCreated) {
    // A zero width or a zero height never produces a GL texture, even after an upload.
    for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}}) {
        auto texture = MakeTexture(w, h);
        const uint8_t pixel[4] = {};
        texture->UpdateTexture(pixel, 4);
        EXPECT_EQ(texture->GetHandle(), 0u);
    }
}

// A pending error from elsewhere is discarded with a warning, and creation goes on.
TEST_F(TextureGLTest, ErrorLeftByOtherCodeDoesNotSkipCreation) {
    TLogCapture log;
    glEnable(0xDEAD);  // GL_INVALID_ENUM, left pending
    auto texture = MakeTexture(2, 2);
    EXPECT_NE(texture->GetHandle(), 0u);
    EXPECT_TRUE(log.Contains("<WARNING> DoInitializeTexture: discarded a pending GL error"));
}

// Depth storage with the default BGRA/UnsignedByte client data fails in GL. The failure is raised
// with the GL error code in its message and written, with the context's limits, to
// quillon3d.context.log in the data folder.
TEST_F(TextureGLTest, FailedCreationRaisesWritesTheReportAndLeavesNoHandle) {
    TLogCapture log;
    std::unique_ptr<TQuillonTexture> texture;
    const std::string message = ContextErrorOf([&] {
        texture = TQuillonTexture::Create();
        texture->SetSize(4, 4);
        texture->SetComponents(PF::Depth24);  // depth storage cannot take BGRA data
        texture->InitializeTexture();
    });
    EXPECT_EQ(message,
              "Textur für 'TQuillonContextOpenGLES (Error = 1282) internal-format=Depth24, format=BGRA, "
              "type=UnsignedByte' kann nicht erstellt werden.");
    EXPECT_EQ(texture->GetHandle(), 0u);
    EXPECT_TRUE(log.Contains("[Context Exception]: Textur für"));

    // The report is built from the same context queries as the expected text, so it is compared in
    // full, line breaks included.
    std::ifstream file(FFolder / "quillon3d.context.log", std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string expected = FormatMessage(
        "Error: %s\r\nVendor-Name: %s\r\nRenderer-Name: %s\r\nVersion: %s\r\nExtensions: %s\r\nMaxTextureSize: "
        "%d\r\nMaxTexture3DSize: %d\r\nTextureUnitCount: %d\r\nMaxTextureImageUnits: "
        "%d\r\nMaxVertexShaderUniformBlocks: %d\r\nMaxFragmentShaderUniformBlocks: %d\r\nMaxUniformBlockSize: "
        "%d\r\nMaxDrawBuffers: %d\r\n",
        message.c_str(), TQuillonContext::GetVendorName().c_str(), TQuillonContext::GetRendererName().c_str(),
        TQuillonContext::GetVersion().c_str(), TQuillonContext::GetExtensionString().c_str(),
        TQuillonContext::MaxTextureSize(), TQuillonContext::MaxTexture3DSize(), TQuillonContext::TextureUnitCount(),
        TQuillonContext::MaxTextureImageUnits(), TQuillonContext::MaxVertexShaderUniformBlocks(),
        TQuillonContext::MaxFragmentShaderUniformBlocks(), TQuillonContext::MaxUniformBlockSize(),
        TQuillonContext::MaxDrawBuffers());
    EXPECT_EQ(content.str(), expected);
    EXPECT_NE(content.str().find("Vendor-Name: Mesa"), std::string::npos);

    // Without a valid context: the invalid-context message, and the report replaced.
    TQuillonContext::SetPlatformClass(nullptr);
    auto other = TQuillonTexture::Create();
    other->SetSize(2, 2);
    EXPECT_EQ(ContextErrorOf([&] { other->InitializeTexture(); }),
              "TQuillonContextOpenGLES.CreateFromTexture failed - invalid context");
    // The platform is registered again so that TearDown and later tests have a context.
    RegisterContextOpenGLClasses();
    std::ifstream again(FFolder / "quillon3d.context.log", std::ios::binary);
    std::string firstLine;
    std::getline(again, firstLine);
    EXPECT_EQ(firstLine, "Error: TQuillonContextOpenGLES.CreateFromTexture failed - invalid context\r");
}

// Formats with no GL internal format are skipped. Each remaining one is created with its matching
// client format and type, and must give a handle with no context error.
TEST_F(TextureGLTest, EveryStorageFormatIsCreatedWithItsCorrespondingClientFormatAndType) {
    for (int i = 0; i < PixelFormatExCount; ++i) {
        const auto format = static_cast<PF>(i);
        // Client-only rows: no GL internal format.
        if (format == PF::None || (format >= PF::BGR && format <= PF::BGRA) ||
            (format >= PF::BGR_565 && format <= PF::BGR10_A2) || format == PF::RedInteger || format == PF::RGInteger ||
            format == PF::RGBInteger || format == PF::RGBAInteger)
            continue;
        SCOPED_TRACE(TPixelFormatExHelper::ToString(format));
        std::unique_ptr<TQuillonTexture> texture;
        EXPECT_EQ(ContextErrorOf([&] {
                      texture = MakeTexture(4, 4, [&](TQuillonTexture& t) {
                          t.SetComponents(format);
                          t.SetFormat(TPixelFormatExHelper::GetCorrespondingFormat(format));
                          t.SetDataType(TPixelFormatExHelper::GetCorrespondingDataType(format));
                      });
                  }),
                  "");
        ASSERT_NE(texture, nullptr);
        EXPECT_NE(texture->GetHandle(), 0u);
    }
}

// Requested levels are capped at a full chain: an 8 × 8 × 8 volume has 4 levels (8, 4, 2, 1), so
// asking for 10 gives 4, while 2 and 1 are kept.
TEST_F(TextureGLTest, ImageTexture3DGetsACompleteMipChain) {
    for (auto [asked, levels] : {std::pair{2, 2}, std::pair{10, 4}, std::pair{1, 1}}) {
        SCOPED_TRACE(asked);
        auto texture = MakeTexture(8, 8, [asked = asked](TQuillonTexture& t) {
            t.SetKind(Kind::ImageTexture3D);
            t.SetDepth(8);
            t.SetMipMapLevels(asked);
        });
        ASSERT_NE(texture->GetHandle(), 0u);
        // The max level is only checked when there is more than one level.
        if (levels > 1) {
            EXPECT_EQ(TexParameter(*texture, GL_TEXTURE_MAX_LEVEL), levels - 1);
        }
        for (int level = 0; level < levels; ++level) {
            EXPECT_EQ(LevelParameter(*texture, GL_TEXTURE_3D, level, GL_TEXTURE_WIDTH), 8 >> level);
            EXPECT_EQ(LevelParameter(*texture, GL_TEXTURE_3D, level, GL_TEXTURE_DEPTH), 8 >> level);
        }
        // The level just past the chain has width 0, so no extra level was allocated.
        EXPECT_EQ(LevelParameter(*texture, GL_TEXTURE_3D, levels, GL_TEXTURE_WIDTH), 0);
    }
}

// The read-back size comes from the current client format and type, not from the upload: 3 × 2
// pixels of RGBA float at 16 bytes each is 96 bytes.
TEST_F(TextureGLTest, ReadBackIsSizedByClientFormatAndDataType) {
    const std::vector<uint8_t> white(3 * 2 * 4, 0xFF);
    auto texture = MakeTexture(3, 2);
    texture->UpdateTexture(white.data(), 12);
    texture->SetFormat(PF::RGBA);
    texture->SetDataType(DT::dtFloat);
    const std::vector<uint8_t> bytes = ReadBack(*texture);
    ASSERT_EQ(bytes.size(), 3u * 2 * 16);
    float last = 0;
    std::memcpy(&last, bytes.data() + bytes.size() - 4, 4);
    // 0xFF normalises to exactly 1.0, so the last float is 1.0f.
    EXPECT_EQ(last, 1.0f);

    EXPECT_EQ(ContextErrorOf([&] {
                  std::vector<uint8_t> out;
                  int64_t size = 0;
                  // Level -1 is refused, and the GL error code appears in the message.
                  texture->RequestTextureData(out, size, -1);
              }),
              "failed to request texture data [error = 1281]");
}

TEST_F(TextureGLTest, RowsFollowTheClientPixelSizeWhateverTheUnpackState) {
    // 3 x 3 RGB rows are 9 bytes: no 4-byte alignment, and the storage has 4 bytes per pixel.
    auto bitmap = TQuillonTextureBitmap::Create(3, 3);
    bitmap->BeginSetup();
    bitmap->SetFormat(PF::RGB);
    bitmap->SetComponents(PF::RGBA8);
    bitmap->EndSetup();
    // 3 × 3 × 3 bytes = 27, with no padding per row.
    ASSERT_EQ(bitmap->GetBufferSize(), 27);
    const std::vector<uint8_t> pixels = Pattern(27);
    std::memcpy(bitmap->GetBuffer(), pixels.data(), pixels.size());
    // Odd unpack settings are set on purpose; the upload must ignore them, and the check below
    // shows they are restored afterwards.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);

    TQuillonTexture* texture = bitmap->GetQuillonTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(ReadBack(*texture), pixels);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 8);
    // Puts back the GL defaults for the tests that follow.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

TEST_F(TextureGLTest, ABufferLeftOverFromAnotherSizeIsNeverUploaded) {
    auto bitmap = TQuillonTextureBitmap::Create(2, 2);
    bitmap->BeginSetup();
    bitmap->SetFormat(PF::RGB);
    bitmap->EndSetup();
    // 2 × 2 pixels × 3 bytes = 12.
    ASSERT_EQ(bitmap->GetBufferSize(), 12);
    bitmap->SetSize(4, 4);  // no setup bracket: the buffer is now too small
    TQuillonTexture* texture = bitmap->GetQuillonTexture();
    ASSERT_NE(texture, nullptr);
    // Fetching the texture resizes the buffer to 4 × 4 × 3 = 48 bytes, and the texture uses that
    // same buffer.
    EXPECT_EQ(bitmap->GetBufferSize(), 48);
    EXPECT_EQ(texture->GetBuffer(), bitmap->GetBuffer());
    EXPECT_EQ(texture->GetBufferSize(), 48);
    EXPECT_EQ(ReadBack(*texture).size(), 48u);
}

TEST_F(TextureGLTest, BitmapUploadsCheckTheirSizes) {
    auto flat = TQuillonTextureBitmap::Create(4, 4);
    const std::vector<uint8_t> pixels = Pattern(4 * 4 * 4);
    // A 4 × 4 RGBA upload needs 64 bytes, so 63 is refused.
    EXPECT_EQ(ContextErrorOf([&] { flat->UpdateBuffer(pixels.data(), 63); }),
              "Cannot upload texture for TOpenGLQuillonTextureBitmap: 63 bytes given, 64 needed");
    flat->UpdateBuffer(pixels.data(), 64);
    EXPECT_EQ(ReadBack(*flat->GetQuillonTexture()), pixels);

    auto volume = TQuillonTextureBitmap::Create();
    volume->BeginSetup();
    volume->SetKind(Kind::Texture3D);
    volume->Set3DSize(2, 2, 3);
    volume->EndSetup();
    const std::vector<uint8_t> slices = Pattern(2 * 2 * 4 * 3);
    // 2 × 2 × 4 bytes per slice × 3 slices = 48 bytes.
    volume->UpdateBuffer(slices.data(), static_cast<int64_t>(slices.size()));
    TQuillonTexture* texture = volume->GetQuillonTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(ReadBack(*texture), slices);

    const std::vector<uint8_t> two(2 * 2 * 4 * 2, 0x5A);
    // The first argument is a slice count: 4 is more than the depth of 3. Two slices need 32
    // bytes, so 31 is refused.
    EXPECT_NE(ContextErrorOf([&] { volume->Update3DSlice(4, two.data(), 64); }), "");  // more slices than depth
    EXPECT_NE(ContextErrorOf([&] { volume->Update3DSlice(2, two.data(), 31); }), "");
    volume->Update3DSlice(2, two.data(), 32);
    std::vector<uint8_t> expected = slices;
    // The slices are written from the start, so the first 32 bytes become 0x5A and the third slice
    // is kept.
    std::fill(expected.begin(), expected.begin() + 32, 0x5A);
    EXPECT_EQ(ReadBack(*texture), expected);
}

TEST_F(TextureGLTest, CubeFacesMustBeSquarePowersOfTwo) {
    auto cube = TQuillonTextureBitmap::Create(128, 128);
    cube->SetKind(Kind::CubeMap);
    // 100 is not a power of two and 128 × 64 is not square; both are refused with the same
    // message.
    for (auto [w, h] : {std::pair{100, 100}, std::pair{128, 64}}) {
        auto face = TQuillonTexture::Create();
        face->SetSize(w, h);
        EXPECT_EQ(
            ContextErrorOf([&] { cube->UpdateCubeMapFace(TQuillonCubeMapFace::PositiveX, face.get(), nullptr, 0); }),
            "Invalid cube map face texture size! Cubemap texture needs to be even and dimension must be a "
            "power of 2 (2^x).");
    }

    const std::vector<uint8_t> green = [] {
        std::vector<uint8_t> bytes(128 * 128 * 4);
        for (size_t i = 0; i < bytes.size(); i += 4) bytes[i + 1] = bytes[i + 3] = 0xFF;
        return bytes;
    }();
    auto face = TQuillonTexture::Create();
    face->SetSize(128, 128);
    face->SetBuffer(green.data(), static_cast<int64_t>(green.size()));
    // Only one face gets data. GL reads faces in the order +X, −X, +Y, −Y, +Z, −Z, so NegativeY is
    // index 3.
    cube->UpdateCubeMapFace(TQuillonCubeMapFace::NegativeY, face.get(), nullptr, 0);

    TQuillonTexture* texture = cube->GetQuillonTexture();
    const std::vector<uint8_t> faces = ReadBack(*texture);
    ASSERT_EQ(faces.size(), 6 * green.size());
    for (int i = 0; i < 6; ++i) {
        const bool same = std::equal(green.begin(), green.end(), faces.begin() + i * green.size());
        EXPECT_EQ(same, i == 3) << "face " << i;
    }
}

TEST_F(TextureGLTest, ClearZeroesAndMipMapsAreGeneratedOnRequest) {
    const std::vector<uint8_t> pixels(8 * 8 * 4, 0x77);
    auto texture = MakeTexture(8, 8);
    // Row pitch 8 × 4 = 32 bytes.
    texture->UpdateTexture(pixels.data(), 32);
    texture->GenerateMipMap();
    // An 8-wide chain ends at level 3, 1 pixel wide. Level 1 keeps 0x77, since averaging a uniform
    // colour leaves it unchanged.
    EXPECT_EQ(LevelParameter(*texture, GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH), 1);
    EXPECT_EQ(ReadBack(*texture, 1), std::vector<uint8_t>(4 * 4 * 4, 0x77));
    texture->Clear();
    EXPECT_EQ(ReadBack(*texture), std::vector<uint8_t>(pixels.size(), 0));
}
