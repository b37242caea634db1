/*
 * Tests the Linux GL context layer: the lazily made shared context, a context lent by a host, the
 * driver queries, the pixel-store setup around uploads and trial shader compilation. The shared
 * context, its holder and the chosen settings are process-wide state, so the tests of its life run
 * in a fresh process each, while the rest use fixtures that register the engine over a current GL
 * context. Creation happens on the first query, be it IsContextAvailable, SharedContextValid or
 * InitSharedContext, and a failure is sent once to the error hook and the log. SetPixelState and
 * UnsetPixelState work as a pair: the first pushes the caller's unpack state and the second
 * restores it.
 */
#include "engine/context/context_gles_linux.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/context/context.h"
#include "framework/context_shader.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "support/fresh_process.h"
#include "support/gles_context_fixture.h"
#include "support/hook_recorder.h"
#include "support/registered_gl_test.h"

namespace {

// Works on a copy of the captured lines. rfind with start 0 can only match at position 0, so it
// counts the lines that begin with the prefix; for example "OpenGL vendor: X" counts once for the
// prefix "OpenGL vendor: ".
size_t CountLinesStartingWith(const TLogCapture& ALog, const std::string& APrefix) {
    const std::vector<std::string> lines = ALog.Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& line) { return line.rfind(APrefix, 0) == 0; }));
}

// The same position-0 prefix test for a single string; an empty prefix always matches.
bool StartsWith(const std::string& AText, const std::string& APrefix) {
    return AText.rfind(APrefix, 0) == 0;
}

}  // namespace

// --- the shared context's life, each from the start of a process ---------------------------------------------------

TEST(LinuxSharedContextLife, IsCreatedOnceOnFirstUseLogsOnceAndIsGoneWhenFreed) {
    // A fresh process guarantees that no shared context or holder from an earlier test exists,
    // which the first assertions require.
    RunInFreshProcess([] {
        RegisterContextOpenGLClasses();
        TLogCapture log;
        // The precondition for the whole test: before the first query there is no GL context, and
        // the holder is not made at registration either.
        ASSERT_EQ(TGLSharedContext::Get(), nullptr);
        EXPECT_EQ(TCustomContextLinux::SharedHolder(), nullptr);

        // Three rounds of queries and explicit initialisation must still produce exactly one
        // holder and one set of driver log lines, which the checks below confirm.
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(TQuillonContext::IsContextAvailable());
            EXPECT_TRUE(TCustomContextLinux::SharedContextValid());
            TCustomContextLinux::InitSharedContext();
        }
        // With no host context current and default settings, the engine makes a headless context
        // of its own.
        TGLSharedContext* context = TGLSharedContext::Get();
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->GetBackend(), TGLContextBackend::Headless);
        EXPECT_EQ(context->GetSettings(), TGLContextSettings{});
        ASSERT_NE(TCustomContextLinux::SharedHolder(), nullptr);
        EXPECT_EQ(TCustomContextLinux::SharedHolder()->GetGLContext(), context);
        // The holder records whether it made the GL context; this decides whether freeing the
        // holder also frees the GL context (compare the lent case, where it is false).
        EXPECT_TRUE(TCustomContextLinux::SharedHolder()->OwnsGLContext());
        EXPECT_EQ(TCustomContextLinux::HolderCount(), 1u);

        // Each driver line is written once, on creation only, even though initialisation was
        // requested three times.
        for (const char* prefix : {"OpenGL vendor: ", "OpenGL renderer: ", "OpenGL version: ", "OpenGL extensions: "})
            EXPECT_EQ(CountLinesStartingWith(log, prefix), 1u) << prefix;
        EXPECT_TRUE(log.Contains("OpenGL vendor: " + TQuillonContext::GetVendorName()));
        EXPECT_TRUE(log.Contains("OpenGL version: " + TQuillonContext::GetVersion()));
        EXPECT_EQ(TCustomContextLinux::MaxDrawBuffers(), TQuillonContext::MaxDrawBuffers());
        EXPECT_EQ(TQuillonContext::BlendBufferCount, TQuillonContext::MaxDrawBuffers());
        // Each varying vector holds four components, so the component limit can never be smaller
        // than four times the vector limit.
        EXPECT_GE(TCustomContextLinux::MaxVaryingComponents(), 4 * TCustomContextLinux::MaxVaryingVectors());
        EXPECT_GT(TCustomContextLinux::MaxVaryingVectors(), 0);

        // Freed: the holder made the GL context, so it goes too; nothing makes another one.
        TCustomContextLinux::FreeSharedContext();
        EXPECT_EQ(TGLSharedContext::Get(), nullptr);
        // The engine's own free leaves it marked as destroying, which is why the queries that
        // follow answer "nothing" instead of creating a new context.
        EXPECT_TRUE(TCustomContextLinux::IsDestroying());
        EXPECT_FALSE(TCustomContextLinux::SharedContextValid());
        EXPECT_FALSE(TQuillonContext::IsContextAvailable());
        // Without a context the string queries answer empty, the limits zero and the error check
        // false.
        EXPECT_EQ(TQuillonContext::GetVendorName(), "");
        EXPECT_FALSE(TQuillonContext::HasAnyErrors());
        EXPECT_EQ(TQuillonContext::MaxTextureSize(), 0);
        EXPECT_EQ(TGLSharedContext::Get(), nullptr);
        EXPECT_EQ(TCustomContextLinux::HolderCount(), 0u);

        // The log is cleared so that only the two unregistration lines are compared, in order.
        log.Clear();
        UnregisterContextOpenGLClasses();
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Unregistering Quillon3D TContextOpenGLLinux context...",
                                                         "Quillon3D TContextOpenGLLinux context unregistered"}));
        // Registering again is a fresh start of the module.
        RegisterContextOpenGLClasses();
        // Registering again resets the destroying state, so the first query creates a context once
        // more.
        EXPECT_TRUE(TQuillonContext::IsContextAvailable());
        UnregisterContextOpenGLClasses();
        // Unregistering frees the context made by the query above, because the holder made it.
        EXPECT_EQ(TGLSharedContext::Get(), nullptr);
    });
}

// OpenGL 4.7 does not exist: the driver's refusal is reported once on the initialisation route and leaves nothing
// valid behind; every later query answers "nothing" without a crash, and a corrected request succeeds.
TEST(LinuxSharedContextLife, AnUnavailableVersionFailsOnceAndLeavesNothingValid) {
    RunInFreshProcess([] {
        RegisterContextOpenGLClasses();
        TGLContextSettings impossible;
        // Only the minor version changes; the message checked below names the resulting request as
        // 4.7, which the driver cannot provide.
        impossible.MinorVersion = 7;
        TCustomContextLinux::SetContextSettings(impossible);
        // The hook and log capture are set up before the first query so that they see the single
        // failure report.
        THookRecorder hook;
        TLogCapture log;

        // Valid raises the failure to whoever asks first.
        std::string message;
        // SharedContextValid raises the creation failure to its first caller instead of returning
        // false.
        try {
            TCustomContextLinux::SharedContextValid();
        } catch (const Exception& e) {
            message = e.what();
        }
        EXPECT_TRUE(StartsWith(message,
                               "Failed to initialize context: Could not create the desired OpenGL rendering "
                               "context!"))
            << message;
        EXPECT_NE(message.find("4.7"), std::string::npos) << message;
        // Exactly one report, in the Initialization category, carrying the same message that was
        // raised.
        ASSERT_EQ(hook.Records.size(), 1u);
        EXPECT_EQ(hook.Records[0].Category, TContextErrorCategory::Initialization);
        EXPECT_EQ(hook.Records[0].Message, message);
        EXPECT_TRUE(log.Contains("[Initialization Exception]: " + message));

        // After the reported failure, the same query answers false without raising again or
        // reporting again.
        EXPECT_FALSE(TCustomContextLinux::SharedContextValid());
        EXPECT_EQ(TCustomContextLinux::SharedHolder(), nullptr);
        EXPECT_EQ(TCustomContextLinux::HolderCount(), 0u);
        EXPECT_EQ(TGLSharedContext::Get(), nullptr);
        EXPECT_FALSE(TQuillonContext::IsContextAvailable());
        EXPECT_EQ(TQuillonContext::GetVendorName(), "");
        EXPECT_EQ(TQuillonContext::GetExtensionString(), "");
        EXPECT_FALSE(TQuillonContext::HasAnyErrors());
        EXPECT_EQ(TQuillonContext::MaxTextureSize(), 0);
        EXPECT_EQ(TQuillonContext::MaxUniformBlockSize(), 0);
        EXPECT_EQ(TQuillonContext::DirectStateAccess(), DSA_NONE);
        EXPECT_FALSE(TQuillonContext::TextureCompressionAllowed());
        // With no context, trial compilation returns an empty string rather than failing.
        EXPECT_EQ(TCustomContextLinux::CompileShader(GL_VERTEX_SHADER, "#version 430\nvoid main() {}\n"), "");
        // The pixel-state pair must be harmless with no context; the count below shows that
        // nothing was reported.
        TQuillonContext::SetPixelState(4, 4, 0, 4, 16);
        TQuillonContext::UnsetPixelState();
        EXPECT_EQ(hook.Records.size(), 1u) << "the failure is reported once";

        // Setting the settings again clears the remembered failure, so the next query tries again
        // and gets the default compatibility-profile context.
        TCustomContextLinux::SetContextSettings({});
        EXPECT_TRUE(TQuillonContext::IsContextAvailable());
        EXPECT_NE(TQuillonContext::GetVersion().find("Compatibility Profile"), std::string::npos);
        UnregisterContextOpenGLClasses();
    });
}

// The availability query is asked from destructors too: it reports the failure but answers false instead of raising.
TEST(LinuxSharedContextLife, AnAvailabilityQueryReportsAFailedCreationWithoutRaising) {
    RunInFreshProcess([] {
        RegisterContextOpenGLClasses();
        TGLContextSettings impossible;
        impossible.MinorVersion = 7;
        TCustomContextLinux::SetContextSettings(impossible);
        THookRecorder hook;
        TLogCapture log;
        bool available = true;
        // Availability is the query that is safe to call from destructors: it reports the failure
        // to the hook but returns false instead of throwing.
        EXPECT_NO_THROW(available = TQuillonContext::IsContextAvailable());
        EXPECT_FALSE(available);
        ASSERT_EQ(hook.Records.size(), 1u);
        EXPECT_EQ(hook.Records[0].Category, TContextErrorCategory::Initialization);
        EXPECT_TRUE(StartsWith(hook.Records[0].Message,
                               "Failed to initialize context: Could not create the desired "
                               "OpenGL rendering context!"));
        // Once the failure has been reported, SharedContextValid does not throw either, and no
        // second record is added.
        EXPECT_NO_THROW(TCustomContextLinux::SharedContextValid());
        EXPECT_EQ(hook.Records.size(), 1u);
        UnregisterContextOpenGLClasses();
    });
}

// --- a context a host lends (here the fixture's) ------------------------------------------------------------------

TEST_F(RegisteredGLTest, ALentContextIsUsedAndOutlivesTheHolder) {
    // The fixture made its context current before registering, so the holder adopts that context
    // instead of making one.
    TGLSharedContext* lent = TGLSharedContext::Get();
    ASSERT_NE(TCustomContextLinux::SharedHolder(), nullptr);
    EXPECT_EQ(TCustomContextLinux::SharedHolder()->GetGLContext(), lent);
    // The holder did not make the lent context, so it does not own it.
    EXPECT_FALSE(TCustomContextLinux::SharedHolder()->OwnsGLContext());

    // Freeing the holder makes the engine unavailable, but the host's context survives and stays
    // current.
    TCustomContextLinux::FreeSharedContext();
    EXPECT_FALSE(TCustomContextLinux::SharedContextValid());
    EXPECT_FALSE(TQuillonContext::IsContextAvailable());
    EXPECT_EQ(TGLSharedContext::Get(), lent);
    EXPECT_TRUE(lent->IsCurrent());
}

// A host frees its forms, then its GL context, and leaves the engine registered: the compiled shaders and linked
// programs go with the context, and the engine takes the next one, lent or made.
TEST_F(GLESContext, AFreedGLContextLeavesTheEngineToTakeTheNextOne) {
    // Freeing and making the process's GL context runs in a process of its own: the driver's threads and
    // thread-local state from the freed context would otherwise meet the leak checker at exit.
    RunInFreshProcess([&] {
        // Shaders registered with the manager outlive any one GL context; only their compiled
        // handles belong to the context.
        TContextShader* vertex = TShaderManager::RegisterShaderFromData(
            "freed-context.fvs", TContextShaderKind::VertexShader,
            {TContextShaderSource::Create(TContextShaderArch::GLSL, kPlainVertex)});
        TContextShader* pixel = TShaderManager::RegisterShaderFromData(
            "freed-context.fps", TContextShaderKind::PixelShader,
            {TContextShaderSource::Create(
                TContextShaderArch::GLSL, kPlainPixel,
                {TContextShaderVariable::Create("Color", TContextShaderVariableKind::Vector, 0, 1)})});
        // Draws a full-screen quad in the given color and reads back the middle pixel; the index
        // kSize*kSize/2 + kSize/2 is row kSize/2, column kSize/2, e.g. pixel 136 (row 8, column 8)
        // for a size of 16.
        const auto draw = [&](TAlphaColor AColor) {
            Context->SetShaders(vertex, nullptr, nullptr, nullptr, pixel);
            Context->SetShaderVariable("Color", AColor);
            EXPECT_TRUE(Context->BeginSceneRendering());
            Context->Clear({TClearTarget::Color, TClearTarget::Depth}, kClearColor, 1.0f, 0);
            Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, Quad(-1, -1, 1, 1).data(),
                                          kQuadIndices16.data(), kPositionOnly, 12, 4, 2, 6);
            Context->EndSceneRendering();
            std::vector<TAlphaColor> pixels(kSize * kSize, 0);
            Context->CopyToBits(pixels.data(), kSize * 4, TRect{0, 0, kSize, kSize});
            return pixels[kSize * kSize / 2 + kSize / 2];
        };
        // A baseline draw on the fixture's context, so the shaders have compiled stages to lose
        // when that context goes.
        ASSERT_EQ(draw(0xFF0000FF), 0xFF0000FFu);

        struct TCase {
            const char* What;
            bool HostLendsNext;
            TAlphaColor Color;
        };
        const TCase cases[] = {{"the host lends the next context", true, 0xFF00FF00},
                               {"no context is lent: the engine makes one", false, 0xFFFF0000}};
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.What);
            // The engine objects go first and the GL context last, the order in which a host frees
            // its forms and then its context.
            Context.reset();
            Texture.reset();
            // A free from outside the engine drops the holder but does not set the destroying
            // state, so a later query may take or make a new context.
            TGLSharedContext::Free();
            EXPECT_EQ(TCustomContextLinux::SharedHolder(), nullptr);
            EXPECT_FALSE(TCustomContextLinux::IsDestroying());
            // The stage compiled on the freed context is forgotten (handle 0), and no linked
            // programs remain cached.
            EXPECT_EQ(vertex->GetHandle(), 0u) << "a stage compiled on the freed context";
            EXPECT_EQ(TQuillonContext::ProgramCacheCount(), 0);

            // Only in the lending case is a context made current before the engine asks; otherwise
            // the query below makes one itself.
            if (c.HostLendsNext) TGLSharedContext::InitHeadless().MakeCurrent();
            ASSERT_TRUE(TQuillonContext::IsContextAvailable());
            ASSERT_NE(TCustomContextLinux::SharedHolder(), nullptr);
            EXPECT_EQ(TCustomContextLinux::SharedHolder()->GetGLContext(), TGLSharedContext::Get());
            // Ownership follows who made the context: the engine owns it only when nothing was
            // lent.
            EXPECT_EQ(TCustomContextLinux::SharedHolder()->OwnsGLContext(), !c.HostLendsNext);
            Texture = MakeTexture();
            Context = MakeContext(Texture.get());
            ASSERT_NE(Context, nullptr);
            // The same registered shaders compile again on the new context and draw the new color.
            EXPECT_EQ(draw(c.Color), c.Color) << "the registered shaders compile again on the next context";
        }
        // Unregistering the names keeps them from leaking into later tests in this process.
        TShaderManager::UnregisterShader("freed-context.fvs");
        TShaderManager::UnregisterShader("freed-context.fps");
    });
}

TEST_F(RegisteredGLTest, ALentContextBelowTheAskedVersionIsRefused) {
    // Unregistering and registering again leaves no holder while the fixture's context is still
    // current, so initialisation has to judge the lent context afresh.
    UnregisterContextOpenGLClasses();
    RegisterContextOpenGLClasses();
    TGLContextSettings impossible;
    impossible.MinorVersion = 7;
    TCustomContextLinux::SetContextSettings(impossible);
    // The lent context is below the requested version, so it is refused with an exception.
    EXPECT_THROW(TCustomContextLinux::InitSharedContext(), Exception);
    EXPECT_FALSE(TQuillonContext::IsContextAvailable());
    EXPECT_NE(TGLSharedContext::Get(), nullptr) << "the host's context is not the holder's to free";
    // Default settings accept the same lent context again.
    TCustomContextLinux::SetContextSettings({});
    EXPECT_TRUE(TQuillonContext::IsContextAvailable());
}

TEST_F(RegisteredGLTest, AnotherThreadIsNeverGivenTheContext) {
    bool available = true;
    // The context is current only on the test's thread, so a query from another thread is never
    // given it; the main thread's availability is unaffected afterwards.
    std::thread([&] { available = TQuillonContext::IsContextAvailable(); }).join();
    EXPECT_FALSE(available);
    EXPECT_TRUE(TQuillonContext::IsContextAvailable());
}

// --- the platform queries ---------------------------------------------------------------------------------------

TEST_F(RegisteredGLTest, DriverStringsAndLimitsComeFromTheContext) {
    // The fixture guarantees that a shared context exists, so dereferencing it here is valid.
    const TGLSharedContext& context = *TGLSharedContext::Get();
    EXPECT_EQ(TQuillonContext::GetVendorName(), context.GetVendor());
    EXPECT_EQ(TQuillonContext::GetRendererName(), context.GetRenderer());
    EXPECT_EQ(TQuillonContext::GetVersion(), context.GetVersion());
    const std::string extensions = TQuillonContext::GetExtensionString();
    // Padding both the list and the name with spaces matches whole names only, so a longer
    // extension that merely starts with this name would not count.
    EXPECT_NE((" " + extensions + " ").find(" GL_ARB_texture_compression "), std::string::npos);

    // The least OpenGL 4.3 guarantees for each limit the engine reads.
    struct TLimit {
        const char* Name;
        int (*Query)();
        int Least;
    };
    // Each entry pairs a static query with its guaranteed minimum; the name is printed when a
    // check fails.
    const TLimit limits[] = {
        {"MaxTextureSize", &TQuillonContext::MaxTextureSize, 16384},
        {"MaxTexture3DSize", &TQuillonContext::MaxTexture3DSize, 2048},
        {"TextureUnitCount", &TQuillonContext::TextureUnitCount, 80},
        {"MaxTextureImageUnits", &TQuillonContext::MaxTextureImageUnits, 16},
        {"MaxVertexShaderUniformBlocks", &TQuillonContext::MaxVertexShaderUniformBlocks, 14},
        {"MaxFragmentShaderUniformBlocks", &TQuillonContext::MaxFragmentShaderUniformBlocks, 14},
        {"MaxUniformBlockSize", &TQuillonContext::MaxUniformBlockSize, 16384},
        {"MaxDrawBuffers", &TQuillonContext::MaxDrawBuffers, 8},
    };
    for (const TLimit& limit : limits) EXPECT_GE(limit.Query(), limit.Least) << limit.Name;
    EXPECT_EQ(TQuillonContext::BlendBufferCount, TQuillonContext::MaxDrawBuffers());
    // The light count is a fixed 32, not read from the driver.
    EXPECT_EQ(TQuillonContext::MaxLightCount(), 32);
    // This driver offers both direct-state-access extensions; the EXT one ranks first.
    EXPECT_EQ(TQuillonContext::DirectStateAccess(), DSA_EXT);
    EXPECT_TRUE(TQuillonContext::TextureCompressionAllowed());
}

TEST_F(RegisteredGLTest, PendingErrorsAreReportedAndDrainedByOneCheck) {
    // glEnable rejects this value, so GL records GL_INVALID_ENUM without changing any state.
    glEnable(0xDEAD);
    int code = 0;
    // One check reports the first pending error code and drains the rest; the second check finds
    // none and sets the code to 0.
    EXPECT_TRUE(TQuillonContext::HasAnyErrors(code));
    EXPECT_EQ(code, GL_INVALID_ENUM);
    EXPECT_FALSE(TQuillonContext::HasAnyErrors(code));
    EXPECT_EQ(code, 0);
    // The raw GL query confirms that no error remains.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// --- pixel-store state around uploads ----------------------------------------------------------------------------

namespace {

// The first four fields are the layout given to SetPixelState; Alignment and RowLength are the
// unpack values expected from it.
struct TPixelCase {
    int Width, BytesPerPixel, Pitch, Depth;
    int Alignment, RowLength;
};

int GLInt(GLenum AName) {
    // Starting at -1 makes a query that writes nothing visible in a failed comparison.
    GLint value = -1;
    glGetIntegerv(AName, &value);
    return value;
}

// How to upload pixels of a size: format, component type and a sized internal format that keeps them exactly.
struct TPixelKind {
    GLenum Format, Type, Internal;
    int ComponentSize;
};

// Sizes 4 and 12 etc. map to exact sized formats; 4 bytes are uploaded as BGRA, and any size not
// listed (such as 16) falls to float RGBA. ComponentSize lets MakeRows split a row into
// components.
TPixelKind KindOf(int ABytesPerPixel) {
    switch (ABytesPerPixel) {
        case 1:
            return {GL_RED, GL_UNSIGNED_BYTE, GL_R8, 1};
        case 2:
            return {GL_RG, GL_UNSIGNED_BYTE, GL_RG8, 1};
        case 3:
            return {GL_RGB, GL_UNSIGNED_BYTE, GL_RGB8, 1};
        case 4:
            return {GL_BGRA, GL_UNSIGNED_BYTE, GL_RGBA8, 1};
        case 6:
            return {GL_RGB, GL_UNSIGNED_SHORT, GL_RGB16, 2};
        case 8:
            return {GL_RGBA, GL_UNSIGNED_SHORT, GL_RGBA16, 2};
        case 12:
            return {GL_RGB, GL_FLOAT, GL_RGB32F, 4};
        default:
            return {GL_RGBA, GL_FLOAT, GL_RGBA32F, 4};
    }
}

// Rows of APitch bytes whose padding holds 0xEE, and the same pixels tightly packed.
void MakeRows(const TPixelCase& ACase, int AHeight, std::vector<uint8_t>& APadded, std::vector<uint8_t>& APacked) {
    // A row of width*bpp bytes is laid at every pitch; e.g. width 10, 3 bytes, pitch 36 gives 30
    // pixel bytes and 6 padding bytes of 0xEE per row.
    const TPixelKind kind = KindOf(ACase.BytesPerPixel);
    const int row = ACase.Width * ACase.BytesPerPixel;
    const int pitch = ACase.Pitch != 0 ? ACase.Pitch : row;
    APadded.assign(static_cast<size_t>(pitch) * AHeight, 0xEE);
    APacked.clear();
    for (int y = 0; y < AHeight; ++y) {
        // Components per row are the row bytes divided by the component size, e.g. 30 / 1 = 30 for
        // 3-byte pixels.
        for (int i = 0; i < row / kind.ComponentSize; ++i) {
            // Values stay in 0..127 and vary with row and column; times 257 fills both bytes of a
            // 16-bit component, and adding 0.5 gives floats that are exact and differ from the
            // integer cases.
            const int value = (y * 31 + i * 7 + 1) & 0x7F;
            uint8_t bytes[4] = {};
            if (kind.ComponentSize == 1) bytes[0] = static_cast<uint8_t>(value);
            if (kind.ComponentSize == 2) {
                const uint16_t v = static_cast<uint16_t>(value * 257);
                std::memcpy(bytes, &v, 2);
            }
            if (kind.ComponentSize == 4) {
                const float v = static_cast<float>(value) + 0.5f;
                std::memcpy(bytes, &v, 4);
            }
            // The padded copy starts each row at its pitch offset and the packed copy is
            // contiguous; both use native byte order, as GL client memory does.
            std::memcpy(&APadded[static_cast<size_t>(y) * pitch + i * kind.ComponentSize], bytes, kind.ComponentSize);
            APacked.insert(APacked.end(), bytes, bytes + kind.ComponentSize);
        }
    }
}

class PixelStateTest : public RegisteredGLTest, public ::testing::WithParamInterface<TPixelCase> {};

}  // namespace

// Each layout is set as the row length and alignment GL needs, and an upload of padded rows really reads the
// pixels, not the padding; afterwards the caller's own pixel-store values are back.
TEST_P(PixelStateTest, RowsAreReadWithTheirRealLength) {
    const TPixelCase c = GetParam();
    // Non-default caller values make it visible that SetPixelState replaces them and
    // UnsetPixelState brings them back.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 1);
    // SetPixelState pushes one level onto the client attribute stack, which this depth lets the
    // test check.
    const int depth = GLInt(GL_CLIENT_ATTRIB_STACK_DEPTH);

    TQuillonContext::SetPixelState(c.Width, 3, c.Depth, c.BytesPerPixel, c.Pitch);
    EXPECT_EQ(GLInt(GL_UNPACK_ALIGNMENT), c.Alignment);
    EXPECT_EQ(GLInt(GL_UNPACK_ROW_LENGTH), c.RowLength);
    // Skip rows is reset, so the caller's value 1 cannot shift the upload.
    EXPECT_EQ(GLInt(GL_UNPACK_SKIP_ROWS), 0);
    EXPECT_EQ(GLInt(GL_CLIENT_ATTRIB_STACK_DEPTH), depth + 1);
    // Only 2D layouts are uploaded; the 3D case checks the state alone.
    if (c.Depth == 0) {
        std::vector<uint8_t> padded, packed;
        MakeRows(c, 3, padded, packed);
        const TPixelKind kind = KindOf(c.BytesPerPixel);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // The upload reads through the state SetPixelState set, so a wrong row length or alignment
        // would bring 0xEE padding bytes into the texture.
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(kind.Internal), c.Width, 3, 0, kind.Format, kind.Type,
                     padded.data());
        std::vector<uint8_t> back(packed.size(), 0);
        // Pack alignment 1 makes the readback tightly packed like the packed copy; it is then
        // returned to GL's default of 4.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, kind.Format, kind.Type, back.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glDeleteTextures(1, &texture);
        EXPECT_EQ(back, packed);
    }

    // The pop restores the caller's values and the stack depth.
    TQuillonContext::UnsetPixelState();
    EXPECT_EQ(GLInt(GL_CLIENT_ATTRIB_STACK_DEPTH), depth);
    EXPECT_EQ(GLInt(GL_UNPACK_ALIGNMENT), 8);
    EXPECT_EQ(GLInt(GL_UNPACK_ROW_LENGTH), 3);
    EXPECT_EQ(GLInt(GL_UNPACK_SKIP_ROWS), 1);
    // The GL defaults are put back so that later tests start clean.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}

// Expected values follow from the pitch: 2056 / 4 = 514 pixels; 36 / 3 = 12; 30 bytes padded to 32
// is alignment 4; 20 / 2 = 10; 48 / 8 = 6; 6 bytes padded to 8 is alignment 4; 48 / 12 = 4.
INSTANTIATE_TEST_SUITE_P(Layouts, PixelStateTest,
                         ::testing::Values(TPixelCase{512, 4, 2056, 0, 4, 514},  // two pixels of padding per row
                                           TPixelCase{512, 4, 2048, 0, 1, 0},    // tightly packed
                                           TPixelCase{64, 4, 0, 0, 1, 0},        // pitch 0: tightly packed
                                           TPixelCase{10, 3, 36, 0, 1, 12},  // 3-byte pixels with two pixels of padding
                                           TPixelCase{10, 3, 32, 0, 4, 0},   // 3-byte pixels padded to 4-byte rows
                                           TPixelCase{7, 2, 20, 0, 2, 10}, TPixelCase{5, 1, 9, 0, 1, 9},
                                           TPixelCase{5, 8, 48, 0, 8, 6},
                                           TPixelCase{1, 6, 8, 0, 4, 0},     // 16-bit RGB padded by alignment
                                           TPixelCase{3, 12, 48, 0, 4, 4},   // float RGB with a pixel of padding
                                           TPixelCase{16, 4, 4096, 2, 1, 0}  // 3D data is always tightly packed
                                           ));

// Each bad layout is refused before the stack is pushed, so the depth never changes.
TEST_F(RegisteredGLTest, PitchesThatCannotDescribeTheRowsAreRefusedBeforeAnythingChanges) {
    const int depth = GLInt(GL_CLIENT_ATTRIB_STACK_DEPTH);
    struct TBad {
        int Width, BytesPerPixel, Pitch;
        const char* Message;
    };
    // With pitch 7, the 6-byte row is neither a whole number of 3-byte pixels nor 6 rounded up to
    // an alignment of 1, 2, 4 or 8; zero or negative sizes are invalid.
    const TBad cases[] = {
        {512, 4, 2044, "Row pitch shorter than a row: 512 pixels of 4 bytes, pitch 2044"},
        {2, 3, 7, "Row pitch not expressible: 2 pixels of 3 bytes, pitch 7"},
        {4, 0, 16, "Invalid pixel layout: 4 pixels of 0 bytes, pitch 16"},
        {-1, 4, 16, "Invalid pixel layout: -1 pixels of 4 bytes, pitch 16"},
        {4, 4, -16, "Invalid pixel layout: 4 pixels of 4 bytes, pitch -16"},
    };
    for (const TBad& bad : cases) {
        try {
            TQuillonContext::SetPixelState(bad.Width, 1, 0, bad.BytesPerPixel, bad.Pitch);
            // Reached only if no exception was thrown.
            ADD_FAILURE() << bad.Message;
        } catch (const EContext3DException& e) {
            EXPECT_EQ(std::string(e.what()), bad.Message);
        }
        EXPECT_EQ(GLInt(GL_CLIENT_ATTRIB_STACK_DEPTH), depth);
    }
    // An unset without a set pops nothing (no stack underflow).
    TQuillonContext::UnsetPixelState();
    EXPECT_EQ(GLInt(GL_CLIENT_ATTRIB_STACK_DEPTH), depth);
}

// --- trial compilation -------------------------------------------------------------------------------------------

TEST(FragmentPrecision, GoesAfterTheVersionAndExtensionLinesAndKeepsLineNumbers) {
    struct TCase {
        const char* Code;
        const char* Expected;
    };
    // A version line without a trailing newline gains one, while code with no version line, a
    // commented-out version or no text at all is returned unchanged.
    const TCase cases[] = {
        {"#version 430\nvoid main() {}\n", "#version 430\nprecision highp   float;\n#line 2\nvoid main() {}\n"},
        {"#version 430\r\n#extension GL_ARB_shading_language_420pack : enable\r\nvoid main() {}\r\n",
         "#version 430\r\n#extension GL_ARB_shading_language_420pack : enable\r\nprecision highp   float;\r\n#line "
         "3\r\nvoid main() {}\r\n"},
        {"\n  #  version 430 core\nvoid main() {}",
         "\n  #  version 430 core\nprecision highp   float;\n#line 3\nvoid main() {}"},
        {"#version 430", "#version 430\nprecision highp   float;\n#line 2\n"},
        // No version line: desktop GLSL 1.10, which has no precision statement.
        {"void main() {}\n", "void main() {}\n"},
        {"// #version 430\nvoid main() {}\n", "// #version 430\nvoid main() {}\n"},
        {"", ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(TCustomContextLinux::AddFragmentPrecision(c.Code), c.Expected) << c.Code;
}

TEST_F(RegisteredGLTest, GLSL430StagesCompile) {
    const std::string vertex =
        "#version 430\nlayout(location = 0) in vec3 a_Position;\n"
        "void main() { gl_Position = vec4(a_Position, 1.0); }\n";
    const std::string fragment =
        "#version 430\r\nlayout(location = 0) out vec4 o_Color;\r\n"
        "void main() { o_Color = vec4(1.0); }\r\n";
    // Both LF and CRLF sources compile.
    EXPECT_NO_THROW(TCustomContextLinux::CompileShader(GL_VERTEX_SHADER, vertex));
    EXPECT_NO_THROW(TCustomContextLinux::CompileShader(GL_FRAGMENT_SHADER, fragment));
}

TEST_F(RegisteredGLTest, CompileErrorsNameTheStageAndTheCallersLine) {
    THookRecorder hook;
    TLogCapture log;
    // A mask of 0 shows that trial compilation raises on an error regardless of the mask.
    TQuillonContext::ShaderCompileRaiseMask = 0;  // trial compilation raises whatever the mask
    struct TCase {
        uint32_t Type;
        const char* Prefix;
    };
    const std::string code = "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = undefined_name; }\n// the end\n";
    for (const TCase& c : {TCase{GL_VERTEX_SHADER,
                                 "Vertex-Schattierer für 'TCustomContextLinux' kann nicht "
                                 "erstellt werden."},
                           TCase{GL_FRAGMENT_SHADER,
                                 "Pixel-Schattierer für 'TCustomContextLinux' kann nicht "
                                 "erstellt werden."}}) {
        std::string message;
        try {
            TCustomContextLinux::CompileShader(c.Type, code);
        } catch (const EContext3DException& e) {
            message = e.what();
        }
        // The message starts with the name of the failing stage, and the same text reaches the log
        // and the hook in the ShaderCompile category.
        EXPECT_TRUE(StartsWith(message, c.Prefix)) << message;
        // The compiler's line 3 is the caller's line 3, also behind the inserted precision line.
        EXPECT_NE(message.find("\tvoid main() { o_Color = undefined_name; }"), std::string::npos) << message;
        EXPECT_TRUE(log.Contains("[Shader Compile Exception]: " + message));
        ASSERT_FALSE(hook.Records.empty());
        EXPECT_EQ(hook.Records.back().Category, TContextErrorCategory::ShaderCompile);
        EXPECT_EQ(hook.Records.back().Message, message);
    }
    // The mask is set back to 1 after the loop.
    TQuillonContext::ShaderCompileRaiseMask = 1;

    try {
        // A type that is neither vertex nor fragment gets a generic message that names no stage.
        TCustomContextLinux::CompileShader(0x1234, code);
        ADD_FAILURE() << "an unknown shader type compiled";
    } catch (const EContext3DException& e) {
        EXPECT_EQ(std::string(e.what()), "Schattierer für 'TCustomContextLinux' kann nicht erstellt werden.");
    }
}
