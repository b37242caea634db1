/*
 * Exercises the engine's GPU buffer, mesh buffer and frame buffer classes against a live GL
 * context supplied by GLTest. The BufferTest fixture registers the OpenGL implementations, drains
 * stale GL errors before each test and fails any test that leaves one behind, then resets the
 * frame buffer and buffer bindings for the next test. Helpers read results straight back from GL
 * (buffer bytes, texture pixels, attachment names, draw-buffer slots), so each check compares what
 * the engine calls did with the driver's own state. Raised engine errors are compared as whole
 * texts through ContextErrorOf. FrameBufferTest adds a StackContext whose TFBOStack plays the
 * engine context's frame buffer stack, and tests check that stack for balance.
 */
#include "engine/context/context_buffers.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_buffers_opengl.h"
#include "engine/context/context_texturing.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "framework/mesh_data.h"
#include "framework/texture.h"
#include "support/error_text.h"
#include "support/registered_gl_test.h"

namespace {

// value starts at 0, which is what comes back if the query writes nothing.
GLint GetInt(GLenum AName) {
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

class BufferTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        RegisterBufferOpenGLClasses();
        // Drains errors left by context creation or earlier tests, so TearDown's check blames only
        // this test's own calls.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        // Checked before the resets below so it reports only the test's calls; the resets then
        // return to the default frame buffer and unbind the buffer targets the tests use.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "an API error was left behind";
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        UnbindBuffers();
    }
    static void UnbindBuffers() {
        for (GLenum target : {GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER, GL_COPY_WRITE_BUFFER})
            glBindBuffer(target, 0);
    }
    // Bytes of the buffer object AHandle, read back through GL.
    static std::vector<uint8_t> ReadBuffer(GLuint AHandle) {
        // Reads through GL_COPY_READ_BUFFER so the array, element, uniform and copy-write bindings
        // that tests inspect stay untouched.
        glBindBuffer(GL_COPY_READ_BUFFER, AHandle);
        GLint size = 0;
        glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        // A buffer without storage has size 0; skipping the read then returns an empty vector.
        if (size > 0) glGetBufferSubData(GL_COPY_READ_BUFFER, 0, size, bytes.data());
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        return bytes;
    }
    TLogCapture Log;  // errors are logged on their way out; keep them off the test output
};

// ---------------------------------------------------------------------------------------------------------------
// Class slots

TEST_F(BufferTest, EmptySlotsRaiseUntilTheOpenGLClassesAreRegistered) {
    // With the slots empty every factory call raises, naming the class whose slot is missing; the
    // mesh case raises TBufferObject's message because GetComponent creates its buffer on first
    // use.
    UnregisterBufferOpenGLClasses();
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"TBufferObject: no API class registered",
         [] { TBufferObject::Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array); }},
        {"TFrameBufferObject: no API class registered", [] { TFrameBufferObject::Create(nullptr); }},
        {"TFrameBufferObject: no API class registered",
         [] { TFrameBufferObject::RenderTargetToValue(TRenderTarget::Color_0); }},
        {"TFBOTextureMap: no API class registered", [] { TFBOTextureMap::Create(nullptr); }},
        {"TBufferObject: no API class registered", [] { TMeshBufferObject().GetComponent(TMeshBufferComponent::All); }},
    };
    // ContextErrorOf yields the raised message, so each entry compares the whole text.
    for (const auto& [message, action] : cases) EXPECT_EQ(ContextErrorOf(action), message);

    RegisterBufferOpenGLClasses();
    EXPECT_NE(TBufferObject::Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array), nullptr);
    // Once registered, render targets map to GL enums: Color_15 to GL_COLOR_ATTACHMENT15.
    EXPECT_EQ(TFrameBufferObject::RenderTargetToValue(TRenderTarget::Color_15),
              static_cast<uint32_t>(GL_COLOR_ATTACHMENT15));
}

// ---------------------------------------------------------------------------------------------------------------
// GPU buffers

TEST_F(BufferTest, BindAndUnbindAlternateStrictly) {
    auto buffer = TBufferObject::Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
    // Unbind, Push and SynchronizedMap all require the buffer to be bound and raise otherwise.
    EXPECT_EQ(ContextErrorOf([&] { buffer->Unbind(); }), "failed to unbind - buffer object not bound");
    EXPECT_EQ(ContextErrorOf([&] { buffer->Push("x", 1); }), "failed to push - buffer object not bound");
    EXPECT_EQ(ContextErrorOf([&] { buffer->SynchronizedMap(TBufferAccessMode::ReadOnly); }),
              "failed to map - buffer object not bound");

    // Bind answers the stored size in bytes, as the 10 after a 10-byte push below also shows.
    EXPECT_EQ(buffer->Bind(), 0) << "a buffer never filled answers 0";
    EXPECT_EQ(GetInt(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffer->GetHandle()));
    // A second Bind raises but leaves the buffer bound, so the single Unbind below still succeeds.
    EXPECT_EQ(ContextErrorOf([&] { buffer->Bind(); }), "failed to bind - buffer object already bound");
    buffer->Unbind();
    EXPECT_EQ(GetInt(GL_ARRAY_BUFFER_BINDING), 0);
    // The raise is also logged, with the "[Context Exception]: " prefix, into the fixture's Log.
    EXPECT_TRUE(Log.Contains("[Context Exception]: failed to bind - buffer object already bound"));
}

TEST_F(BufferTest, PushedBytesReachTheDriverAndMapBack) {
    auto buffer = TBufferObject::Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::ElementArray);
    std::vector<uint8_t> bytes(1000);
    // iota on uint8_t wraps: the bytes run 7 to 255, then 0 onwards, so byte 249 is 0 and each
    // position still differs from its neighbour.
    std::iota(bytes.begin(), bytes.end(), uint8_t{7});
    buffer->Bind();
    // Mapping a bound buffer with no storage answers nullptr rather than raising.
    EXPECT_EQ(buffer->SynchronizedMap(TBufferAccessMode::ReadOnly), nullptr) << "nothing to map yet";
    buffer->Push(bytes.data(), bytes.size());
    auto* mapped = static_cast<const uint8_t*>(buffer->SynchronizedMap(TBufferAccessMode::ReadOnly));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(std::memcmp(mapped, bytes.data(), bytes.size()), 0);
    buffer->SynchronizedUnmap();
    // Storage is re-specified on every push.
    buffer->Push(bytes.data(), 10);
    buffer->Unbind();
    // After the 10-byte push, Bind answers 10, not the earlier 1000.
    EXPECT_EQ(buffer->Bind(), 10);
    buffer->Unbind();
    EXPECT_EQ(ReadBuffer(buffer->GetHandle()), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10));
}

TEST_F(BufferTest, ClearEmptiesTheBufferWithoutLeavingAnApiError) {
    // Clear runs once on an unbound and once on a bound buffer.
    for (bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound" : "unbound");
        auto buffer = TBufferObject::Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
        auto other = TBufferObject::Create(TBufferUsage::StaticDraw, TBufferBindingTarget::CopyWrite);
        buffer->Bind();
        buffer->Push("abcdefgh", 8);
        if (!bound) buffer->Unbind();
        other->Bind();  // someone else's copy-write binding survives the clear
        // In either state Clear must leave no API error and must not touch the copy-write binding.
        buffer->Clear();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(GetInt(GL_COPY_WRITE_BUFFER_BINDING), static_cast<GLint>(other->GetHandle()));
        other->Unbind();
        // Afterwards the buffer holds no storage and is not linked.
        EXPECT_EQ(buffer->GetSize(), 0);
        EXPECT_FALSE(buffer->GetLinked());
        EXPECT_TRUE(ReadBuffer(buffer->GetHandle()).empty());
        // A buffer bound before Clear is still bound after it, so it is unbound here; an Unbind on
        // an unbound buffer would raise.
        if (bound) buffer->Unbind();
    }
}

TEST_F(BufferTest, DestroyingABufferNeverBoundLeavesNoApiError) {
    // Destroying straight after creation covers deleting a handle that was never bound.
    TBufferObject::Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array).reset();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A program whose colour comes from the uniform block "ShaderData", drawn as one triangle covering the target.
class UniformProgram {
public:
    UniformProgram() {
        // gl_VertexID 0, 1, 2 gives p = (0,0), (2,0), (0,2) and positions (-1,-1), (3,-1), (-1,3):
        // one triangle that covers the whole clip square, so every pixel of the target is drawn.
        const char* vertex =
            "#version 430\nvoid main() { vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);"
            " gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }\n";
        // Under std140 the block holds one vec4, 16 bytes, the size the link records below.
        const char* fragment =
            "#version 430\nlayout(std140) uniform ShaderData { vec4 Color; } _Data;\nout vec4 o_Color;\n"
            "void main() { o_Color = _Data.Color; }\n";
        Program = glCreateProgram();
        for (auto [kind, text] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
            const GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(Program, shader);
            // Deleting after attaching only flags the shader; it is freed with the program.
            glDeleteShader(shader);
        }
        glLinkProgram(Program);
        GLint linked = 0;
        glGetProgramiv(Program, GL_LINK_STATUS, &linked);
        // Compile results are not queried; a failed compile shows up as a failed link here.
        EXPECT_EQ(linked, GL_TRUE);
    }
    ~UniformProgram() { glDeleteProgram(Program); }
    GLuint Program = 0;
};

// A colour texture made directly through GL, handed to the engine as a framework texture.
class GLTexture {
public:
    // AWithImage false leaves level 0 undefined, giving an attachment that is not complete.
    explicit GLTexture(int ASize = 8, bool AWithImage = true) {
        glGenTextures(1, &Handle);
        glBindTexture(GL_TEXTURE_2D, Handle);
        if (AWithImage) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ASize, ASize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // Nearest filtering keeps the single-level texture complete; the default minifying filter
        // expects mipmaps.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        // The engine texture gets only the size and the handle; the frame buffer takes its size
        // from it, 8 by 8 by default.
        Texture.SetSize(ASize, ASize);
        Texture.SetHandle(Handle);
    }
    ~GLTexture() { glDeleteTextures(1, &Handle); }
    // Level 0 as RGBA bytes.
    std::vector<uint8_t> Pixels() const {
        // Four bytes per texel of level 0: 8 by 8 gives 256 bytes.
        std::vector<uint8_t> bytes(static_cast<size_t>(Texture.GetWidth() * Texture.GetHeight() * 4));
        glBindTexture(GL_TEXTURE_2D, Handle);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return bytes;
    }
    uint32_t FirstPixel() const {
        const std::vector<uint8_t> bytes = Pixels();
        // Packs the first texel as 0xRRGGBBAA: opaque green reads 0x00FF00FF.
        return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    }
    GLuint Handle = 0;
    TTexture Texture;
};

TEST_F(BufferTest, UniformBlockIsLinkedToItsBindingPointAndReadByADraw) {
    UniformProgram program;
    auto buffer = TBufferObject::Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform);
    // The binding point is set before any program is known; the query below shows the block ends
    // up at point 3.
    buffer->LinkWithBindingPoint(3, true);
    const float color[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    buffer->Bind();
    // Linking runs with the buffer bound and uploads the 16 bytes of color with it.
    buffer->LinkWithShaderProgram(program.Program, "ShaderData", color, sizeof(color), true);
    buffer->Unbind();
    ASSERT_TRUE(buffer->GetLinked());
    EXPECT_EQ(buffer->GetSize(), 16);
    GLint binding = -1;
    // GetBlockIndex answers the program's index of "ShaderData", used here to ask GL which binding
    // point the block was given.
    glGetActiveUniformBlockiv(program.Program, buffer->GetBlockIndex(), GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 3);

    GLTexture target;
    // A frame buffer given no engine context binds directly, without a stack.
    auto fbo = TFrameBufferObject::Create(nullptr);
    fbo->AttachTexture(nullptr, &target.Texture, TRenderTarget::Color_0);
    fbo->Bind(nullptr);
    // The viewport matches the 8 by 8 target so the covering triangle fills it.
    glViewport(0, 0, 8, 8);
    glUseProgram(program.Program);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glUseProgram(0);
    fbo->Unbind(nullptr);
    // Green from the shader proves the draw read the uniform block through binding point 3.
    EXPECT_EQ(target.FirstPixel(), 0x00FF00FFu);
}

TEST_F(BufferTest, UnknownUniformBlockNamesTheProgramAndTheInvalidIndex) {
    UniformProgram program;
    auto buffer = TBufferObject::Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform);
    // The program's GL name and the block's missing index, shown as -1, are part of the message.
    const std::string expected = "TBufferObject.LinkWithShaderProgram failed: invalid uniform block index (program=" +
                                 std::to_string(program.Program) + ", index=-1, name=Missing)";
    EXPECT_EQ(ContextErrorOf([&] { buffer->LinkWithShaderProgram(program.Program, "Missing", nullptr, 0, true); }),
              expected);
    // A failed link leaves the buffer unlinked.
    EXPECT_FALSE(buffer->GetLinked());
    // An API error met by a checked link names the class and the code.
    EXPECT_EQ(ContextErrorOf([&] { buffer->LinkWithBindingPoint(100000, true); }),
              "TBufferObject.LinkWithBindingPoint failed: TOpenGLBufferObject (Error = 1281)");
}

// ---------------------------------------------------------------------------------------------------------------
// Mesh buffers

// Three vertices with positions, normals and texture coordinates, every float distinct.
TVertexBuffer MakeVertices() {
    // Vertex, Normal and TexCoord0 give 3 + 3 + 2 = 8 floats per vertex, interleaved.
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 3);
    auto* floats = reinterpret_cast<float*>(vertices.GetBuffer());
    // Each float holds its own index, so vertex v starts at float 8v: vertex 1's normal is 11, 12,
    // 13.
    for (size_t i = 0; i < vertices.GetSize() / sizeof(float); ++i) floats[i] = static_cast<float>(i);
    return vertices;
}

// Copies the floats' raw bytes, for comparing against GL buffer contents.
std::vector<uint8_t> Floats(std::initializer_list<float> AValues) {
    std::vector<uint8_t> bytes(AValues.size() * sizeof(float));
    std::memcpy(bytes.data(), std::data(AValues), bytes.size());
    return bytes;
}

TEST_F(BufferTest, ComponentsAreCreatedOnFirstUseWithTheirTargets) {
    TMeshBufferObject mesh;
    // A new mesh draws triangles with line width 1.
    EXPECT_EQ(mesh.GetKind(), TQuillonPrimitivesKind::Triangles);
    EXPECT_EQ(mesh.GetLineWidth(), 1.0f);
    EXPECT_FALSE(mesh.ComponentAvailable(TMeshBufferComponent::Indices));
    // GetComponent creates the component's buffer on first use; later calls return the same
    // object.
    TBufferObject* indices = mesh.GetComponent(TMeshBufferComponent::Indices);
    EXPECT_TRUE(mesh.ComponentAvailable(TMeshBufferComponent::Indices));
    EXPECT_EQ(mesh.GetComponent(TMeshBufferComponent::Indices), indices);
    // Index data goes to the element array target with static usage; the other components use the
    // array target.
    EXPECT_EQ(indices->GetTarget(), TBufferBindingTarget::ElementArray);
    EXPECT_EQ(indices->GetUsage(), TBufferUsage::StaticDraw);
    EXPECT_EQ(mesh.GetComponent(TMeshBufferComponent::Normal)->GetTarget(), TBufferBindingTarget::_Array);
    // All is its own component, not a summary of the others: creating Indices and Normal leaves it
    // unavailable.
    EXPECT_FALSE(mesh.ComponentAvailable(TMeshBufferComponent::All));
}

TEST_F(BufferTest, VertexBufferPushesOneElementTightlyPackedOrAllBytes) {
    const TVertexBuffer vertices = MakeVertices();  // 8 floats per vertex: position, normal, texcoord
    const struct {
        TMeshBufferComponent Component;
        std::vector<uint8_t> Expected;
    } cases[] = {
        {TMeshBufferComponent::Vertex, Floats({0, 1, 2, 8, 9, 10, 16, 17, 18})},
        {TMeshBufferComponent::Normal, Floats({3, 4, 5, 11, 12, 13, 19, 20, 21})},
        {TMeshBufferComponent::TexCoord0, Floats({6, 7, 14, 15, 22, 23})},
        {TMeshBufferComponent::Tangent, {}},
        {TMeshBufferComponent::All,
         std::vector<uint8_t>(vertices.GetBuffer(), vertices.GetBuffer() + vertices.GetSize())},
    };
    // One mesh takes every case in turn, each push filling its own component's buffer.
    TMeshBufferObject mesh;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Component));
        // A single component is extracted tightly packed; All copies the interleaved bytes
        // unchanged, and a format the vertices lack (Tangent) gives an empty buffer.
        mesh.PushData(c.Component, &vertices);
        TBufferObject* buffer = mesh.GetComponent(c.Component);
        EXPECT_FALSE(buffer->GetBinded()) << "left unbound after the push";
        EXPECT_EQ(ReadBuffer(buffer->GetHandle()), c.Expected);
    }
    // Index data cannot come from a vertex buffer; the push raises.
    EXPECT_EQ(ContextErrorOf([&] { mesh.PushData(TMeshBufferComponent::Indices, &vertices); }),
              "failed to push index data to mesh buffer object");
    // A null vertex buffer is ignored: no component is created.
    mesh.PushData(TMeshBufferComponent::Color0, static_cast<const TVertexBuffer*>(nullptr));
    EXPECT_FALSE(mesh.ComponentAvailable(TMeshBufferComponent::Color0));
}

TEST_F(BufferTest, StaticBindingNeedsAStaticBufferAndAnswersMinusOneWithoutOne) {
    // A mesh without a static buffer raises on every static bind and unbind.
    TMeshBufferObject orphan;
    const std::pair<std::string, std::function<void()>> missing[] = {
        {"failed to bind vertices - static buffer not assigned", [&] { orphan.BindStaticVertices(); }},
        {"failed to unbind vertices - static buffer not assigned", [&] { orphan.UnbindStaticVertices(); }},
        {"failed to bind indices - static buffer not assigned", [&] { orphan.BindStaticIndices(); }},
        {"failed to unbind indices - static buffer not assigned", [&] { orphan.UnbindStaticIndices(); }},
    };
    for (const auto& [message, action] : missing) EXPECT_EQ(ContextErrorOf(action), message);
    EXPECT_FALSE(orphan.IsStaticBufferAvailable());

    TMeshBufferObject mesh;
    // A mesh can be its own static buffer.
    mesh.SetStaticBuffer(&mesh);
    // With no All component yet, binding answers -1 and binds nothing; unbinding then passes
    // without raising.
    EXPECT_EQ(mesh.BindStaticVertices(), -1);
    EXPECT_EQ(GetInt(GL_ARRAY_BUFFER_BINDING), 0) << "nothing bound";
    mesh.UnbindStaticVertices();

    const uint32_t indices[] = {0, 1, 2};
    mesh.PushData(TMeshBufferComponent::Indices, indices, sizeof(indices));
    // Three 32-bit indices make 12 bytes and the All component holds 10; the static binds answer
    // these sizes.
    mesh.PushData(TMeshBufferComponent::All, "0123456789", 10);
    TMeshBufferObject user(&mesh);  // draws the buffers of another object
    EXPECT_EQ(user.BindStaticVertices(), 10);
    EXPECT_EQ(GetInt(GL_ARRAY_BUFFER_BINDING),
              static_cast<GLint>(mesh.GetComponent(TMeshBufferComponent::All)->GetHandle()));
    EXPECT_EQ(user.BindStaticIndices(), 12);
    user.UnbindStaticIndices();
    user.UnbindStaticVertices();
    EXPECT_EQ(GetInt(GL_ARRAY_BUFFER_BINDING), 0);
}

TEST_F(BufferTest, AssignedObjectsShareBuffersThatOutliveEitherHolder) {
    auto original = std::make_unique<TMeshBufferObject>();
    original->SetKind(TQuillonPrimitivesKind::LineStrip);
    original->SetLineWidth(2.5f);
    original->SetStaticBuffer(original.get());
    original->PushData(TMeshBufferComponent::All, "abcd", 4);
    // CompressLZ4Frame returns a complete frame, stored here behind a shared pointer.
    const auto stream = std::make_shared<const TMeshBufferStream>(CompressLZ4Frame("xyz", 3));
    original->SetCompressed(TMeshBufferComponent::Vertex, stream);

    TMeshBufferObject copy;
    // Assigning copies kind, line width and the static buffer pointer, and shares the component
    // buffers and compressed streams rather than duplicating them.
    copy.AssignBufferObject(*original);
    EXPECT_EQ(copy.GetKind(), TQuillonPrimitivesKind::LineStrip);
    EXPECT_EQ(copy.GetLineWidth(), 2.5f);
    EXPECT_EQ(copy.GetStaticBuffer(), original.get());
    EXPECT_EQ(copy.GetComponent(TMeshBufferComponent::All), original->GetComponent(TMeshBufferComponent::All));
    EXPECT_EQ(copy.GetCompressed(TMeshBufferComponent::Vertex), stream);

    const uint32_t handle = copy.GetComponent(TMeshBufferComponent::All)->GetHandle();
    // The copy's static buffer is moved to itself before the original is destroyed, as the copied
    // pointer names the original.
    copy.SetStaticBuffer(&copy);
    original.reset();  // the copy still holds the buffer and the stream
    EXPECT_TRUE(glIsBuffer(handle));
    EXPECT_EQ(copy.BindStaticVertices(), 4);
    copy.UnbindStaticVertices();
    // The shared stream still decodes after the original is gone.
    EXPECT_EQ(copy.Decompress(TMeshBufferComponent::Vertex), TMeshBufferStream({'x', 'y', 'z'}));

    // Clearing the assignment drops the components, the static buffer and the last reference to
    // the GL buffer, which GL then no longer knows.
    copy.ClearAssignedBufferObject();
    EXPECT_FALSE(copy.ComponentAvailable(TMeshBufferComponent::All));
    EXPECT_FALSE(copy.IsStaticBufferAvailable());
    EXPECT_FALSE(glIsBuffer(handle)) << "the last holder let go";
}

TEST_F(BufferTest, LZ4FramesRoundTripPerComponent) {
    // The bytes repeat every 251 positions, so the data compresses and the stream comes out
    // smaller than the input.
    TMeshBufferStream data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7) % 251);
    TMeshBufferObject mesh;
    EXPECT_FALSE(mesh.GetIsCompressed(TMeshBufferComponent::Normal));
    mesh.SetCompressed(TMeshBufferComponent::Normal,
                       std::make_shared<const TMeshBufferStream>(CompressLZ4Frame(data.data(), data.size())));
    EXPECT_TRUE(mesh.GetIsCompressed(TMeshBufferComponent::Normal));
    EXPECT_LT(mesh.GetCompressed(TMeshBufferComponent::Normal)->size(), data.size());
    EXPECT_EQ(mesh.Decompress(TMeshBufferComponent::Normal), data);

    // Concatenated frames decode to the concatenated data.
    TMeshBufferStream two = CompressLZ4Frame("abc", 3);
    const TMeshBufferStream second = CompressLZ4Frame("def", 3);
    // Two separate frames appended end to end decode as one stream: "abc" then "def".
    two.insert(two.end(), second.begin(), second.end());
    mesh.SetCompressed(TMeshBufferComponent::Normal, std::make_shared<const TMeshBufferStream>(two));
    EXPECT_EQ(mesh.Decompress(TMeshBufferComponent::Normal), TMeshBufferStream({'a', 'b', 'c', 'd', 'e', 'f'}));

    // Setting a null stream marks the component uncompressed again.
    mesh.SetCompressed(TMeshBufferComponent::Normal, nullptr);
    EXPECT_FALSE(mesh.GetIsCompressed(TMeshBufferComponent::Normal));
}

TEST_F(BufferTest, StreamsThatDoNotDecodeRaiseAndLoseNothing) {
    // 36 is the text's length.
    const TMeshBufferStream good = CompressLZ4Frame("some vertex bytes, some vertex bytes", 36);
    TMeshBufferStream corrupt = good;
    corrupt[corrupt.size() - 6] ^= 0x5A;  // payload no longer matches the content checksum
    const struct {
        const char* Name;
        std::shared_ptr<const TMeshBufferStream> Stream;
    } cases[] = {
        {"no stream", nullptr},
        {"empty stream", std::make_shared<const TMeshBufferStream>()},
        {"not LZ4", std::make_shared<const TMeshBufferStream>(TMeshBufferStream(64, 0xAB))},
        {"truncated", std::make_shared<const TMeshBufferStream>(good.begin(), good.end() - 5)},
        {"corrupt", std::make_shared<const TMeshBufferStream>(corrupt)},
        {"empty frame", std::make_shared<const TMeshBufferStream>(CompressLZ4Frame(nullptr, 0))},
    };
    // Every case, including a frame that holds zero bytes, raises the same message, and the stored
    // stream pointer is left as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMeshBufferObject mesh;
        mesh.SetCompressed(TMeshBufferComponent::All, c.Stream);
        EXPECT_EQ(ContextErrorOf([&] { mesh.Decompress(TMeshBufferComponent::All); }), "failed to decompress LZ4 data");
        EXPECT_EQ(mesh.GetCompressed(TMeshBufferComponent::All), c.Stream) << "the stream stays as it was";
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Frame buffers

// An engine context as the frame buffers see it: just the stack.
class StackContext : public TObject, public IFrameBufferStackHost {
public:
    // Push, pop and peek pass straight to the TFBOStack, which the tests inspect for balance.
    void PushFBO(TFrameBufferObject* ABuffer) override { Stack.Push(ABuffer); }
    TFrameBufferObject* PopFBO() override { return Stack.Pop(); }
    TFrameBufferObject* GetCurrentlyBoundBuffer() const override { return Stack.Peek(); }
    TFBOStack Stack;
};

class FrameBufferTest : public BufferTest {
protected:
    // The name of the frame buffer currently bound, 0 for the default.
    static GLint BoundFramebuffer() { return GetInt(GL_FRAMEBUFFER_BINDING); }
    // The object attached at AAttachment of the bound frame buffer (0 for none).
    static GLint AttachedName(GLenum AAttachment) {
        GLint type = GL_NONE;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, AAttachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                              &type);
        // An empty attachment point is reported as 0 without asking for a name.
        if (type == GL_NONE) return 0;
        GLint name = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, AAttachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                              &name);
        return name;
    }
    std::vector<GLint> DrawBuffers() const {
        std::vector<GLint> buffers;
        // Reads the first four draw-buffer slots, enough for the colour targets these tests use.
        for (int i = 0; i < 4; ++i) buffers.push_back(GetInt(GL_DRAW_BUFFER0 + i));
        return buffers;
    }
    StackContext Context;
};

TEST_F(FrameBufferTest, UnbindLeavesTheBufferNowOnTopBound) {
    auto outer = TFrameBufferObject::Create(&Context);
    auto inner = TFrameBufferObject::Create(&Context);
    // Each Bind with a context pushes the buffer onto the stack.
    outer->Bind(&Context);
    inner->Bind(&Context);
    EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(inner->GetHandle()));
    EXPECT_EQ(Context.Stack.Count(), 2);
    // Unbind pops and rebinds the buffer now on top instead of returning to 0.
    inner->Unbind(&Context);
    EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(outer->GetHandle()));
    EXPECT_EQ(Context.GetCurrentlyBoundBuffer(), outer.get());

    // Unbinding a buffer that is not on the stack pops whatever is on top.
    inner->Unbind(&Context);
    // The stack is then empty, so GL is back on the default frame buffer.
    EXPECT_EQ(Context.Stack.Count(), 0);
    EXPECT_EQ(BoundFramebuffer(), 0);

    // Without an engine context nothing is stacked and unbinding goes back to the default frame buffer.
    outer->Bind(nullptr);
    EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(outer->GetHandle()));
    outer->Unbind(nullptr);
    EXPECT_EQ(BoundFramebuffer(), 0);
}

TEST_F(FrameBufferTest, AttachingRecordsTheTextureOnceAndRestoresBindings) {
    GLTexture color0, color2, elsewhere;
    auto outer = TFrameBufferObject::Create(&Context);
    auto fbo = TFrameBufferObject::Create(&Context);
    outer->Bind(&Context);
    // A texture bound elsewhere must survive the attaching.
    glBindTexture(GL_TEXTURE_2D, elsewhere.Handle);

    fbo->AttachTexture(&Context, &color0.Texture, TRenderTarget::Color_0);
    fbo->AttachTexture(&Context, &color2.Texture, TRenderTarget::Color_2);
    // Attaching the same texture to the same target again is not recorded twice.
    fbo->AttachTexture(&Context, &color2.Texture, TRenderTarget::Color_2);
    // Attaching binds the texture and the frame buffer only for the moment; both previous bindings
    // are back afterwards and the stack depth is unchanged.
    EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), static_cast<GLint>(elsewhere.Handle));
    EXPECT_EQ(BoundFramebuffer(), static_cast<GLint>(outer->GetHandle())) << "the outer target is current again";
    EXPECT_EQ(Context.Stack.Count(), 1);
    glBindTexture(GL_TEXTURE_2D, 0);

    EXPECT_EQ(fbo->GetTextures().Count(), 2);
    EXPECT_EQ(fbo->GetTextureByRenderTarget(TRenderTarget::Color_2), &color2.Texture);
    // The frame buffer takes its size from the attached textures, 8 by 8.
    EXPECT_EQ(fbo->GetSize(), (TSize{8, 8}));
    fbo->Bind(&Context);
    EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT0), static_cast<GLint>(color0.Handle));
    EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT2), static_cast<GLint>(color2.Handle));
    fbo->Unbind(&Context);

    // Detaching removes both the record and the GL attachment.
    fbo->DetachTexture(&color2.Texture);
    EXPECT_EQ(fbo->GetTextures().Count(), 1);
    fbo->Bind(&Context);
    EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT2), 0);
    fbo->Unbind(&Context);
    outer->Unbind(&Context);
    EXPECT_EQ(Context.Stack.Count(), 0);
}

TEST_F(FrameBufferTest, CheckMaxAttachmentsFollowsTheDriversLimit) {
    // GL requires at least 8 colour attachments, which the loop's targets rely on.
    const int limit = GetInt(GL_MAX_COLOR_ATTACHMENTS);
    ASSERT_GE(limit, 8);
    auto fbo = TFrameBufferObject::Create(&Context);
    const std::string tooFew = "failed to attach texture to FBO - not enough attachments available";
    for (int ordinal = 0; ordinal < RenderTargetCount; ++ordinal) {
        const auto target = static_cast<TRenderTarget>(ordinal);
        SCOPED_TRACE(ordinal);
        const bool fits = RenderTargetColorIndex(target) < limit;  // Color_0, Depth and Stencil always fit
        // An empty message from ContextErrorOf means nothing was raised; a colour target past the
        // limit raises.
        EXPECT_EQ(ContextErrorOf([&] { fbo->CheckMaxAttachments(target); }), fits ? "" : tooFew);
    }
    GLTexture texture;
    // 42 lies beyond the enumeration, so AttachTexture raises and records nothing.
    EXPECT_EQ(ContextErrorOf([&] { fbo->AttachTexture(&Context, &texture.Texture, static_cast<TRenderTarget>(42)); }),
              "TFrameBufferObject.AttachTexture() - unsupported target");
    EXPECT_EQ(fbo->GetTextures().Count(), 0);
}

TEST_F(FrameBufferTest, IncompleteAttachmentRaisesItsStatusAndLeavesTheStackBalanced) {
    auto fbo = TFrameBufferObject::Create(&Context);
    fbo->Bind(&Context);
    // An empty frame buffer reports false without raising.
    EXPECT_FALSE(fbo->CheckStatus()) << "nothing attached: incomplete, silently";
    fbo->Unbind(&Context);

    GLTexture imageless(8, false);  // a texture object without a level-0 image
    // The message carries the GL status code and the frame buffer's handle, then after "\r\n" a
    // description of that status.
    const std::string expected = FormatMessage(
        "error #%d: failed to use framebuffer-object #%u\r\nNot all framebuffer attachment points are framebuffer "
        "attachment complete. This means that at least one attachment point with a renderbuffer or texture attached "
        "has its attached object no longer in existence or has an attached image with a width or height of zero, or "
        "the color attachment point has a non-color-renderable image attached, or the depth attachment point has a "
        "non-depth-renderable image attached, or the stencil attachment point has a non-stencil-renderable image "
        "attached.",
        GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, fbo->GetHandle());
    EXPECT_EQ(ContextErrorOf([&] { fbo->AttachTexture(&Context, &imageless.Texture, TRenderTarget::Color_0); }),
              expected);
    // After the failed attach the stack is balanced and the frame buffer and texture bindings are
    // back to 0.
    EXPECT_EQ(Context.Stack.Count(), 0);
    EXPECT_EQ(BoundFramebuffer(), 0);
    EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), 0);
}

// A program's output at location n goes to the list's entry n: a target left out keeps its entry, as GL_NONE, so
// that the outputs after it still reach their own targets.
TEST_F(FrameBufferTest, PrepareGivesEachColourTargetItsOwnEntry) {
    GLTexture t0, t1, t2;
    auto fbo = TFrameBufferObject::Create(&Context);
    fbo->Bind(&Context);
    fbo->Prepare({TRenderTarget::Color_0});  // incomplete without attachments: nothing happens
    fbo->Unbind(&Context);
    fbo->AttachTexture(&Context, &t0.Texture, TRenderTarget::Color_0);
    fbo->AttachTexture(&Context, &t1.Texture, TRenderTarget::Color_1);
    fbo->AttachTexture(&Context, &t2.Texture, TRenderTarget::Color_2);

    fbo->Bind(&Context);
    // Slots are indexed by colour number, so Color_2 lands in slot 2 and Color_0 in slot 0
    // whatever the order given; Depth takes no slot and slots 1 and 3 stay GL_NONE.
    fbo->Prepare({TRenderTarget::Color_2, TRenderTarget::Depth, TRenderTarget::Color_0});
    EXPECT_EQ(DrawBuffers(), (std::vector<GLint>{GL_COLOR_ATTACHMENT0, GL_NONE, GL_COLOR_ATTACHMENT2, GL_NONE}));
    fbo->Prepare({TRenderTarget::Depth});  // no colour target: the list stays
    EXPECT_EQ(DrawBuffers()[2], GL_COLOR_ATTACHMENT2);
    fbo->Unbind(&Context);
}

TEST_F(FrameBufferTest, ClearReachesEachColourTargetWhateverTheDrawBufferList) {
    GLTexture t0, t1, t2;
    auto fbo = TFrameBufferObject::Create(&Context);
    fbo->AttachTexture(&Context, &t0.Texture, TRenderTarget::Color_0);
    fbo->AttachTexture(&Context, &t1.Texture, TRenderTarget::Color_1);
    fbo->AttachTexture(&Context, &t2.Texture, TRenderTarget::Color_2);
    const TAlphaColorF red{1, 0, 0, 1}, blue{0, 0, 1, 1}, white{1, 1, 1, 1};

    fbo->Bind(&Context);
    // Only Color_0 and Color_2 are in the draw-buffer list, yet the clears below reach Color_1 as
    // well.
    fbo->Prepare({TRenderTarget::Color_0, TRenderTarget::Color_2});
    fbo->Clear({TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2}, white, 1, 0, false);
    fbo->Clear(TRenderTarget::Color_2, red, 1, 0, false);   // its own slot of the list
    fbo->Clear(TRenderTarget::Color_1, blue, 1, 0, false);  // not in the list
    const std::vector<GLint> prepared = DrawBuffers();
    EXPECT_EQ(prepared, (std::vector<GLint>{GL_COLOR_ATTACHMENT0, GL_NONE, GL_COLOR_ATTACHMENT2, GL_NONE}))
        << "clearing without force-draw leaves the list alone";
    fbo->Unbind(&Context);
    // FirstPixel packs RGBA: white reads 0xFFFFFFFF, blue 0x0000FFFF and red 0xFF0000FF, each
    // target keeping its last clear.
    EXPECT_EQ(t0.FirstPixel(), 0xFFFFFFFFu);
    EXPECT_EQ(t1.FirstPixel(), 0x0000FFFFu);
    EXPECT_EQ(t2.FirstPixel(), 0xFF0000FFu);

    fbo->Bind(&Context);
    // With force-draw set, the list is replaced by the cleared target alone.
    fbo->Clear(TRenderTarget::Color_1, red, 1, 0, true);
    EXPECT_EQ(DrawBuffers()[0], GL_COLOR_ATTACHMENT1) << "force-draw makes the target the only draw buffer";
    EXPECT_EQ(DrawBuffers()[1], GL_NONE);
    fbo->Unbind(&Context);
    EXPECT_EQ(t1.FirstPixel(), 0xFF0000FFu);
}

TEST_F(FrameBufferTest, DepthAndStencilClearsReachTheDepthBuffer) {
    GLTexture color;
    auto fbo = TFrameBufferObject::Create(&Context);
    fbo->AttachTexture(&Context, &color.Texture, TRenderTarget::Color_0);
    // CreateDepthBuffer makes an 8 by 8 render buffer owned by this frame buffer and attaches it
    // at both the depth and the stencil point.
    fbo->CreateDepthBuffer(8, 8);
    EXPECT_TRUE(fbo->GetOwnsDepthBuf());
    fbo->Bind(&Context);
    EXPECT_EQ(AttachedName(GL_DEPTH_ATTACHMENT), static_cast<GLint>(fbo->GetDepthBuf()));
    EXPECT_EQ(AttachedName(GL_STENCIL_ATTACHMENT), static_cast<GLint>(fbo->GetDepthBuf()));
    // Depth is cleared to 0.25 and stencil to 7; the colour passed is empty.
    fbo->Clear({TRenderTarget::Depth, TRenderTarget::Stencil}, {}, 0.25f, 7, false);
    float depth = 0;
    uint8_t stencil = 0;
    glReadPixels(2, 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    glReadPixels(2, 2, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
    fbo->Unbind(&Context);
    EXPECT_NEAR(depth, 0.25f, 1e-6);
    EXPECT_EQ(stencil, 7);
}

TEST_F(FrameBufferTest, RenderBuffersFollowResizeWithoutHidingAttachedTextures) {
    auto fbo = TFrameBufferObject::Create(&Context);
    fbo->Resize(16, 4);  // creates both render buffers
    ASSERT_NE(fbo->GetRenderBuf(), 0u);
    ASSERT_NE(fbo->GetDepthBuf(), 0u);
    // Both render buffers follow the resize; GL reports 32 by 8 for each.
    fbo->Resize(32, 8);
    for (GLuint buffer : {fbo->GetRenderBuf(), fbo->GetDepthBuf()}) {
        GLint width = 0, height = 0;
        glBindRenderbuffer(GL_RENDERBUFFER, buffer);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
        EXPECT_EQ(width, 32);
        EXPECT_EQ(height, 8);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EXPECT_EQ(fbo->GetSize(), (TSize{32, 8}));

    GLTexture texture;
    auto textured = TFrameBufferObject::Create(&Context);
    textured->AttachTexture(&Context, &texture.Texture, TRenderTarget::Color_0);
    // With colour 0 taken by a texture, Resize makes only the depth buffer and leaves the texture
    // attached.
    textured->Resize(8, 8);
    EXPECT_EQ(textured->GetRenderBuf(), 0u) << "colour 0 is the texture's";
    textured->Bind(&Context);
    EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT0), static_cast<GLint>(texture.Handle));
    EXPECT_EQ(AttachedName(GL_DEPTH_ATTACHMENT), static_cast<GLint>(textured->GetDepthBuf()));
    textured->Unbind(&Context);

    // A negative width raises, naming the handle and the requested size.
    EXPECT_EQ(ContextErrorOf([&] { fbo->Resize(-1, 4); }),
              FormatMessage("failed to size framebuffer-object #%u - invalid size -1 x 4", fbo->GetHandle()));
}

TEST_F(FrameBufferTest, ResetDropsTexturesButKeepsTheOwnedDepthBuffer) {
    GLTexture color;
    auto fbo = TFrameBufferObject::Create(&Context);
    fbo->AttachTexture(&Context, &color.Texture, TRenderTarget::Color_0);
    fbo->CreateDepthBuffer(8, 8);
    // Reset drops the texture records and colour attachments but keeps the depth buffer the frame
    // buffer owns.
    fbo->Reset();
    EXPECT_EQ(fbo->GetTextures().Count(), 0);
    fbo->Bind(&Context);
    EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT0), 0);
    EXPECT_EQ(AttachedName(GL_DEPTH_ATTACHMENT), static_cast<GLint>(fbo->GetDepthBuf()));
    fbo->Unbind(&Context);
}

TEST_F(FrameBufferTest, DetachingADepthTextureDetachesItFromTheFrameBuffer) {
    GLuint depthTexture = 0;
    glGenTextures(1, &depthTexture);
    glBindTexture(GL_TEXTURE_2D, depthTexture);
    // A depth texture made directly through GL, wrapped below as an engine texture.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 8, 8, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    TTexture depth;
    depth.SetSize(8, 8);
    depth.SetHandle(depthTexture);
    GLTexture color;
    auto fbo = TFrameBufferObject::Create(&Context);
    fbo->AttachTexture(&Context, &color.Texture, TRenderTarget::Color_0);
    fbo->AttachTexture(&Context, &depth, TRenderTarget::Depth);
    // Detaching the depth texture also empties GL's depth attachment point.
    fbo->DetachTexture(&depth);
    fbo->Bind(&Context);
    EXPECT_EQ(AttachedName(GL_DEPTH_ATTACHMENT), 0);
    fbo->Unbind(&Context);
    // The test made this texture itself, so it deletes it.
    glDeleteTextures(1, &depthTexture);
}

TEST_F(FrameBufferTest, SharedDepthBufferIsNotTakenOver) {
    GLTexture a, b;
    auto owner = TFrameBufferObject::Create(&Context);
    owner->AttachTexture(&Context, &a.Texture, TRenderTarget::Color_0);
    owner->CreateDepthBuffer(8, 8);
    auto sharer = TFrameBufferObject::Create(&Context);
    sharer->AttachTexture(&Context, &b.Texture, TRenderTarget::Color_0);
    // AttachDepthBuffer uses another frame buffer's render buffer without taking ownership.
    sharer->AttachDepthBuffer(owner->GetDepthBuf(), {8, 8});
    EXPECT_EQ(sharer->GetDepthBuf(), owner->GetDepthBuf());
    EXPECT_FALSE(sharer->GetOwnsDepthBuf());
    sharer->Bind(&Context);
    EXPECT_EQ(AttachedName(GL_DEPTH_ATTACHMENT), static_cast<GLint>(owner->GetDepthBuf()));
    sharer->Unbind(&Context);
    // Destroying the sharer must leave the owner's render buffer alive.
    sharer.reset();
    EXPECT_TRUE(glIsRenderbuffer(owner->GetDepthBuf()));
}

// An engine texture whose GL object the test makes itself; only the kind's target matters here.
class KindTexture : public TQuillonTexture {
public:
    // Builds a texture for the given GL target: six 4 by 4 faces for a cube map, otherwise a 4 by
    // 4 by 3 volume or array.
    KindTexture(TQuillonTextureKind AKind, GLenum ATarget, GLenum ABinding) : FTarget(ATarget), FBinding(ABinding) {
        SetKind(AKind);
        SetSize(4, 4);
        glGenTextures(1, &FName);
        glBindTexture(ATarget, FName);
        if (ATarget == GL_TEXTURE_CUBE_MAP)
            for (GLenum face = 0; face < 6; ++face)
                glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                             nullptr);
        else
            glTexImage3D(ATarget, 0, GL_RGBA8, 4, 4, 3, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(ATarget, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glBindTexture(ATarget, 0);
        SetHandle(FName);
    }
    ~KindTexture() override { glDeleteTextures(1, &FName); }
    // The frame buffer asks the texture for its binding query and target through this; here both
    // come from the test case.
    void GetBindingAndKind(uint32_t& ABinding, uint32_t& ATarget) const override {
        ABinding = FBinding;
        ATarget = FTarget;
    }
    // Stubs: Clear and GenerateMipMap do nothing and the data request answers false.
    void Clear() override {}
    void GenerateMipMap() override {}
    bool RequestTextureData(std::vector<uint8_t>&, int64_t&, int) override { return false; }

private:
    GLenum FTarget, FBinding;
    GLuint FName = 0;
};

TEST_F(FrameBufferTest, CubeMapsAttachTheirCurrentFaceAndVolumesAllLayers) {
    const struct {
        TQuillonTextureKind Kind;
        GLenum Target, Binding;
        GLint Face, Layered;
    } cases[] = {
        {TQuillonTextureKind::CubeMap, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
         GL_FALSE},
        {TQuillonTextureKind::Texture3D, GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, 0, GL_TRUE},
        {TQuillonTextureKind::Array2D, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY, 0, GL_TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Kind));
        KindTexture texture(c.Kind, c.Target, c.Binding);
        // The face is set for every kind; only the cube map attaches it, the others attach all
        // layers.
        texture.SetAttachedCubeMapFace(TQuillonCubeMapFace::NegativeY);
        auto fbo = TFrameBufferObject::Create(&Context);
        fbo->AttachTexture(&Context, &texture, TRenderTarget::Color_0);
        EXPECT_EQ(GetInt(c.Binding), 0) << "the kind's binding is restored";
        fbo->Bind(&Context);
        EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT0), static_cast<GLint>(texture.GetHandle()));
        GLint layered = -1, face = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_LAYERED,
                                              &layered);
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, &face);
        // A cube map attaches one face, not layered; 3D and array textures attach layered and
        // report face 0.
        EXPECT_EQ(layered, c.Layered);
        EXPECT_EQ(face, c.Face);
        fbo->Unbind(&Context);
        fbo->DetachTexture(&texture);
    }
}

}  // namespace
