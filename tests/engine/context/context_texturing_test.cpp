// The texture helpers' tables and the texture bitmap's own logic (settings, raw buffer); no GL object is made here.
#include "engine/context/context_texturing.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "engine/context/context_texturing_opengl.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "support/error_text.h"
#include "support/registered_gl_test.h"

namespace {

using PF = TPixelFormatEx;
using DT = TQuillonTextureDataType;

// Before each test the texture family's OpenGL classes are registered, so the slot-backed helpers
// and factories answer instead of raising; the first test unregisters and re-registers them
// itself.
class TexturingTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterTextureOpenGLClasses(); }
};

// Casts a plain ordinal to the format enum, so loops can walk rows 0 to PixelFormatExCount - 1 and
// probe values past the end, such as PixelFormatExCount or 200.
PF Format(int AOrdinal) {
    return static_cast<PF>(AOrdinal);
}

}  // namespace

// ContextErrorOf answers "" only when nothing is raised, so each EXPECT_NE "" below asserts that
// the call raised an EContext3DException while the slots were empty.
TEST_F(TexturingTest, SlotsRaiseUntilTheOpenGLClassesAreRegistered) {
    UnregisterTextureOpenGLClasses();
    EXPECT_NE(ContextErrorOf([] { TPixelFormatExHelper::ToValue(PF::RGBA8); }), "");
    EXPECT_NE(ContextErrorOf([] { TPixelFormatExHelper::IsIntegerTexture(uint32_t(GL_R8UI)); }), "");
    EXPECT_NE(ContextErrorOf([] { TQuillonTextureWrapHelper::ToValue(TQuillonTextureWrap::Clamp); }), "");
    EXPECT_NE(ContextErrorOf([] { TQuillonTextureDataTypeHelper::ToValue(DT::dtFloat); }), "");
    EXPECT_NE(ContextErrorOf([] { TQuillonTexture::Create(); }), "");
    EXPECT_NE(ContextErrorOf([] { TQuillonTextureBitmap::Create(4, 4); }), "");
    // The fixed tables need no API class.
    EXPECT_EQ(TPixelFormatExHelper::ToString(PF::RGBA8), "RGBA8");

    // After registering again, ToValue maps to the GL constant, both factories yield the OpenGL
    // subclasses, and the bitmap keeps the 4 x 2 size it was created with.
    RegisterTextureOpenGLClasses();
    EXPECT_EQ(TPixelFormatExHelper::ToValue(PF::RGBA8), uint32_t(GL_RGBA8));
    EXPECT_NE(dynamic_cast<TOpenGLQuillonTexture*>(TQuillonTexture::Create().get()), nullptr);
    auto bitmap = TQuillonTextureBitmap::Create(4, 2);
    EXPECT_NE(dynamic_cast<TOpenGLQuillonTextureBitmap*>(bitmap.get()), nullptr);
    EXPECT_EQ(bitmap->GetWidth(), 4);
}

// Walks every row of the pixel-format table, then checks what the helpers answer for values
// outside it.
TEST_F(TexturingTest, PixelFormatTableIsConsistent) {
    std::set<std::string> names;
    for (int i = 0; i < PixelFormatExCount; ++i) {
        SCOPED_TRACE(TPixelFormatExHelper::ToString(Format(i)));
        // Names are gathered in a set, so a duplicate name collapses and makes the count check
        // after the loop fail.
        names.insert(TPixelFormatExHelper::ToString(Format(i)));
        // The two integer tests (by engine value and by API value) agree on every row.
        EXPECT_EQ(TPixelFormatExHelper::IsIntegerTexture(Format(i)),
                  TPixelFormatExHelper::IsIntegerTexture(TPixelFormatExHelper::ToValue(Format(i))));
        // A base format is its own base, and an integer format's base is an integer format.
        const PF base = TPixelFormatExHelper::GetCorrespondingFormat(Format(i));
        // Applying GetCorrespondingFormat twice must give the same result as applying it once;
        // otherwise the base chain would not settle in one step.
        EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(base), base);
        EXPECT_EQ(TPixelFormatExHelper::IsIntegerTexture(base), TPixelFormatExHelper::IsIntegerTexture(Format(i)));
    }
    // Equal sizes prove that every row has a distinct name.
    EXPECT_EQ(names.size(), size_t(PixelFormatExCount));
    // Out-of-range values fall back instead of raising: ToString answers "?" and ToValue answers
    // GL_BGRA.
    EXPECT_EQ(TPixelFormatExHelper::ToString(Format(PixelFormatExCount)), "?");
    EXPECT_EQ(TPixelFormatExHelper::ToValue(Format(200)), uint32_t(GL_BGRA));
    // ToValue also has an overload that takes the framework's TPixelFormat directly.
    EXPECT_EQ(TPixelFormatExHelper::ToValue(TPixelFormat::RGBA32F), uint32_t(GL_RGBA32F));
    // The data-type table has the same "?" fallback for an unknown value such as 40.
    EXPECT_EQ(TQuillonTextureDataTypeHelper::ToString(static_cast<DT>(40)), "?");
    EXPECT_EQ(TQuillonTextureDataTypeHelper::ToValue(DT::dtHalfFloat), uint32_t(GL_HALF_FLOAT));

    // Only formats the framework's TPixelFormat also has convert; R exists only in the extended
    // enum, so the conversion raises with a message that names it.
    EXPECT_EQ(TPixelFormatExHelper::ToPixelFormat(PF::RGBA32F), TPixelFormat::RGBA32F);
    EXPECT_EQ(ContextErrorOf([] { TPixelFormatExHelper::ToPixelFormat(PF::R); }),
              "failed to convert to TPixelFormat: R is only valid in TPixelFormatEx");
}

// CompatibleFormat picks the client format to pair with an internal format; a mismatch of base
// formats is logged and the given format is kept.
TEST_F(TexturingTest, CompatibleFormatResolvesBgrRequestsAndLogsMismatches) {
    struct Case {
        PF Internal, Given, Expected;
        bool Logged;
    };
    // For example, RGB8 with BGRA gives BGR (three channels), SRGB8 with BGRA gives RGB, R8UI with
    // BGR gives RedInteger, and R8 with BGRA keeps BGRA but logs one line.
    const Case cases[] = {
        {PF::RGBA8, PF::BGRA, PF::BGRA, false}, {PF::RGB8, PF::BGRA, PF::BGR, false},
        {PF::RGBA, PF::BGRA, PF::RGBA, false},  {PF::R8, PF::BGRA, PF::BGRA, true},
        {PF::RGBA8, PF::RGBA, PF::RGBA, false}, {PF::R8UI, PF::BGR, PF::RedInteger, false},
        {PF::SRGB8, PF::BGRA, PF::RGB, false},  {PF::BGRA, PF::BGRA, PF::BGRA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TPixelFormatExHelper::ToString(c.Internal) + " " + TPixelFormatExHelper::ToString(c.Given));
        // A capture per case, so the line count covers only this case's call.
        TLogCapture log;
        EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(c.Internal, c.Given), c.Expected);
        EXPECT_EQ(log.Lines().size(), c.Logged ? 1u : 0u);
    }
    // The logged text names the given format and the expected base (R for R8), joined by CRLF.
    TLogCapture log;
    TPixelFormatExHelper::CompatibleFormat(PF::R8, PF::BGRA);
    EXPECT_TRUE(
        log.Contains("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\nBGRA (given) <> R "
                     "(expected) (expected basis formats is different)"));
}

// StrToTextureWrap trims surrounding blanks and ignores case, but underscores are required:
// "mirrored repeat" and the empty text both fall back to ClampToEdge.
TEST_F(TexturingTest, WrapTextsIgnoreBlanksAndCase) {
    const std::pair<const char*, TQuillonTextureWrap> cases[] = {
        {"clamp", TQuillonTextureWrap::Clamp},
        {"\t clamp_to_edge\r\n", TQuillonTextureWrap::ClampToEdge},
        {"Clamp_To_Border", TQuillonTextureWrap::ClampToBorder},
        {"repeat", TQuillonTextureWrap::Repeated},
        {"  MIRRORED_REPEAT  ", TQuillonTextureWrap::MirroredRepeat},
        {"mirrored repeat", TQuillonTextureWrap::ClampToEdge},
        {"", TQuillonTextureWrap::ClampToEdge},
    };
    for (const auto& [text, wrap] : cases) EXPECT_EQ(StrToTextureWrap(text), wrap) << '"' << text << '"';
    // An unknown wrap value maps to GL_REPEAT rather than raising.
    EXPECT_EQ(TQuillonTextureWrapHelper::ToValue(static_cast<TQuillonTextureWrap>(9)), uint32_t(GL_REPEAT));
}

// ---- texture bitmap ----

struct BufferCase {
    // One row: the kind, format and data type set in one setup block, and the buffer size then
    // expected.
    TQuillonTextureKind Kind;
    PF Format;
    DT DataType;
    int64_t Expected;  // for a 6 x 5 bitmap
};

// Derives from TexturingTest, so every parameter row also runs with the OpenGL classes registered.
class BitmapBufferTest : public TexturingTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(BitmapBufferTest, BufferIsSizedByFormatAndDataTypeUnlessTheImagePixelsFit) {
    const BufferCase& c = GetParam();
    TOpenGLQuillonTextureBitmap bitmap(6, 5);
    // The setters are grouped in one setup block; the buffer size is worked out when EndSetup
    // closes it.
    bitmap.BeginSetup();
    bitmap.SetKind(c.Kind);
    bitmap.SetFormat(c.Format);
    bitmap.SetDataType(c.DataType);
    bitmap.EndSetup();
    EXPECT_EQ(bitmap.GetBufferSize(), c.Expected);
    // A buffer exists exactly when the size is positive; a size of 0 means no buffer at all, not
    // an empty one.
    EXPECT_EQ(bitmap.GetBuffer() != nullptr, c.Expected > 0);
}

// Sizes are width x height x bytes per pixel: RGB bytes give 6*5*3 = 90, BGRA floats 16 bytes each
// give 480, half-float RGBA 8 bytes. BGRA bytes and RG shorts get 0, and so do the 3D and Array2D
// kinds.
INSTANTIATE_TEST_SUITE_P(
    Formats, BitmapBufferTest,
    ::testing::Values(BufferCase{TQuillonTextureKind::Texture2D, PF::BGRA, DT::dtUnsignedByte, 0},
                      BufferCase{TQuillonTextureKind::Texture2D, PF::RGB, DT::dtUnsignedByte, 6 * 5 * 3},
                      BufferCase{TQuillonTextureKind::Texture2D, PF::BGRA, DT::dtFloat, 6 * 5 * 16},
                      BufferCase{TQuillonTextureKind::Texture2D, PF::R, DT::dtUnsignedByte, 6 * 5},
                      BufferCase{TQuillonTextureKind::Texture2D, PF::RG, DT::dtUnsignedShort, 0},
                      BufferCase{TQuillonTextureKind::CubeMap, PF::RGBA, DT::dtHalfFloat, 6 * 5 * 8},
                      BufferCase{TQuillonTextureKind::Texture2D, PF::DepthStencil, DT::dtFloat32UnsignedInt24_8Rev,
                                 6 * 5 * 8},
                      BufferCase{TQuillonTextureKind::Texture3D, PF::RGB, DT::dtUnsignedByte, 0},
                      BufferCase{TQuillonTextureKind::Array2D, PF::BGRA, DT::dtFloat, 0}));

TEST_F(TexturingTest, BufferFollowsEveryChangeOfItsNeededSize) {
    TOpenGLQuillonTextureBitmap bitmap(4, 4);
    bitmap.BeginSetup();
    bitmap.SetFormat(PF::RGB);
    bitmap.BeginSetup();  // nested: validated only by the outermost EndSetup
    bitmap.EndSetup();
    // Still null, because the inner EndSetup closed a nested block and did not size the buffer.
    EXPECT_EQ(bitmap.GetBuffer(), nullptr);
    bitmap.EndSetup();
    // The outermost EndSetup leaves no pending setup state and sizes the buffer at 4*4*3 = 48
    // bytes.
    EXPECT_EQ(bitmap.GetBitmapStates(), 0);
    EXPECT_EQ(bitmap.GetBufferSize(), 48);

    // Larger image: a new buffer of the new size, not the old one read past its end.
    bitmap.BeginSetup();
    bitmap.SetSize(8, 8);
    bitmap.EndSetup();
    // 8*8*3 = 192 bytes.
    EXPECT_EQ(bitmap.GetBufferSize(), 192);

    // Back to 32-bit pixels: the image's own pixels are uploaded, so no buffer may stay behind.
    bitmap.BeginSetup();
    bitmap.SetFormat(PF::BGRA);
    bitmap.EndSetup();
    // BGRA with unsigned bytes needs no buffer, so the old one is released and the size drops to
    // 0.
    EXPECT_EQ(bitmap.GetBuffer(), nullptr);
    EXPECT_EQ(bitmap.GetBufferSize(), 0);
}

// After a refused EndSetup, the bitmap keeps the buffer it had.
TEST_F(TexturingTest, UnknownDataTypeIsRefusedWithoutLosingTheBuffer) {
    TOpenGLQuillonTextureBitmap bitmap(4, 4);
    bitmap.BeginSetup();
    bitmap.SetFormat(PF::RGB);
    bitmap.EndSetup();
    uint8_t* buffer = bitmap.GetBuffer();
    bitmap.BeginSetup();
    // 99 is outside the data-type table, so EndSetup cannot work out a pixel size.
    bitmap.SetDataType(static_cast<DT>(99));
    EXPECT_EQ(ContextErrorOf([&] { bitmap.EndSetup(); }), "failed to retrieve datatype size - unknown datatype");
    // Same pointer and the old 48-byte size: the buffer is neither freed nor replaced when sizing
    // fails.
    EXPECT_EQ(bitmap.GetBuffer(), buffer);
    EXPECT_EQ(bitmap.GetBufferSize(), 48);
}

// A bitmap accepts only client formats; a sized internal format such as RGBA8 is refused and the
// default BGRA stays.
TEST_F(TexturingTest, SetFormatAcceptsClientFormatsOnly) {
    TOpenGLQuillonTextureBitmap bitmap(2, 2);
    EXPECT_EQ(ContextErrorOf([&] { bitmap.SetFormat(PF::RGBA8); }), "invalid texture format");
    EXPECT_EQ(bitmap.GetFormat(), PF::BGRA);
    // L has a framework counterpart, so GetPixelFormat follows it.
    bitmap.SetFormat(PF::L);
    EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::L);
    bitmap.SetFormat(PF::RedInteger);  // the framework has no such pixel format
    EXPECT_EQ(bitmap.GetFormat(), PF::RedInteger);
    EXPECT_EQ(bitmap.GetPixelFormat(), TPixelFormat::None);

    // A texture, unlike a bitmap, takes internal formats such as RGBA8.
    TOpenGLQuillonTexture texture;
    texture.SetFormat(PF::RGBA8);
    EXPECT_EQ(texture.GetFormat(), PF::RGBA8);
}

// Assign always copies kind, wrap, filter, style, mip levels, size and pixels; with protection on,
// the target keeps its own format, components and data type (BGRA, RGBA8, unsigned byte).
TEST_F(TexturingTest, AssignmentBetweenBitmapsHonoursProtectedFormatSettings) {
    TOpenGLQuillonTextureBitmap source(3, 3);
    source.SetKind(TQuillonTextureKind::CubeMap);
    source.SetFormat(PF::RGB);
    source.SetComponents(PF::RGB8);
    source.SetDataType(DT::dtFloat);
    source.SetWrapS(TQuillonTextureWrap::MirroredRepeat);
    source.SetMinFilter(TTextureFilter::Nearest);
    source.SetStyle({TTextureStyle::MipMaps});
    source.SetMipMapLevels(3);
    // Fills every pixel with red, so the copied pixels can be checked byte by byte.
    source.Clear(TAlphaColors::Red);

    for (bool protect : {false, true}) {
        SCOPED_TRACE(protect);
        TOpenGLQuillonTextureBitmap target(1, 1);
        target.SetProtectFormatSettings(protect);
        target.Assign(&source);
        EXPECT_EQ(target.GetKind(), TQuillonTextureKind::CubeMap);
        EXPECT_EQ(target.GetFormat(), protect ? PF::BGRA : PF::RGB);
        EXPECT_EQ(target.GetComponents(), protect ? PF::RGBA8 : PF::RGB8);
        EXPECT_EQ(target.GetDataType(), protect ? DT::dtUnsignedByte : DT::dtFloat);
        EXPECT_EQ(target.GetPixelFormat(), protect ? TPixelFormat::BGRA : TPixelFormat::RGB);
        EXPECT_EQ(target.GetWrapS(), TQuillonTextureWrap::MirroredRepeat);
        EXPECT_EQ(target.GetMinFilter(), TTextureFilter::Nearest);
        EXPECT_EQ(target.GetStyle(), TTextureStyles{TTextureStyle::MipMaps});
        EXPECT_EQ(target.GetMipMapLevels(), 3);
        EXPECT_EQ(target.GetWidth(), 3);
        EXPECT_EQ(target.GetPixels()[2], 0xFF);  // red of the first BGRA pixel
        // Assign leaves no setup state pending.
        EXPECT_EQ(target.GetBitmapStates(), 0);
    }
}
