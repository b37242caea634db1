// The OpenGL engine context on the real driver: the concrete Linux context renders into an 8 x 8 texture; pictures are
// read back through the context itself.
#include "engine/context/context_gles.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/context/context_buffers.h"
#include "engine/context/context_gles_linux.h"
#include "engine/context/context_shader.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "framework/context_shader.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "support/gles_context_fixture.h"
#include "support/registered_gl_test.h"

namespace {

// Runs the OpenGL engine context against the real driver through the GLESContext fixture: each
// test begins a scene, picks a shader program, and drives the context's clear, draw, state and
// uniform entry points, then reads pixels, GL state or the context's static counters back and
// compares them. TGLCallCounter swaps libepoxy's dispatch pointers for counting lambdas while it
// lives, so tests can check how many calls the state cache and the platform-limit queries let
// through to GL. The counts and saved pointers sit in the globals GCalls and GSaved because the
// replacement lambdas capture nothing and so convert to plain function pointers. TestMaterial and
// TestLayers act as materials in the layered-draw test and record how often, and under which depth
// state, each layer was applied. Some tests put back GL state they changed, such as the colour
// mask and culling, before returning.
const std::vector<uint32_t> kQuadIndices32{0, 1, 2, 0, 2, 3};
// With a four-vertex quad the valid indices are 0 to 3, so the 4 at position 2 names no vertex;
// the draw must refuse it before the driver reads it.
const std::vector<uint16_t> kIndexPastTheQuad{0, 1, 4};

// Position and a colour of four bytes (the attribute reads them as R, G, B, A).
struct TColorVertex {
    float X, Y, Z;
    uint8_t Color[4];
};
// Three floats give 12 bytes and the four colour bytes follow at offset 12, so the struct has no
// padding; draws pass sizeof(TColorVertex) as the stride and rely on this layout.
static_assert(sizeof(TColorVertex) == 16);

// Reads APositions as x, y, z triples and gives each triple the same colour; a 12-float quad
// becomes 4 vertices. The size is expected to be a multiple of three.
std::vector<TColorVertex> ColorQuad(const std::vector<float>& APositions, std::array<uint8_t, 4> AColor) {
    std::vector<TColorVertex> vertices;
    for (size_t i = 0; i < APositions.size(); i += 3)
        vertices.push_back(
            {APositions[i], APositions[i + 1], APositions[i + 2], {AColor[0], AColor[1], AColor[2], AColor[3]}});
    return vertices;
}

// One counter per swapped entry point. States() adds the four that change fixed state, so a test
// can check that the cache sent none of them; attribute disables and integer queries are checked
// on their own.
struct TGLCalls {
    int Enable = 0, Disable = 0, DepthMask = 0, DepthFunc = 0, DisableAttribute = 0, GetInteger = 0;
    int States() const { return Enable + Disable + DepthMask + DepthFunc; }
};

// Holds the entry points that were in place before the swap, so the counting lambdas can forward
// to them and the destructor can put them back.
struct TGLEntryPoints {
    PFNGLENABLEPROC Enable;
    PFNGLDISABLEPROC Disable;
    PFNGLDEPTHMASKPROC DepthMask;
    PFNGLDEPTHFUNCPROC DepthFunc;
    PFNGLDISABLEVERTEXATTRIBARRAYPROC DisableAttribute;
    PFNGLGETINTEGERVPROC GetInteger;
};

// Global because the counting lambdas must not capture: only a captureless lambda converts to the
// function pointer type of an epoxy_gl* slot.
TGLCalls GCalls;
// Also read by the captureless lambdas, which forward every counted call through it.
TGLEntryPoints GSaved;

// Counts the calls of a few GL entry points into GCalls while alive: libepoxy reaches each through a pointer that
// can be swapped.
class TGLCallCounter {
public:
    // The warm-up passes each function the value GL already holds (dither toggled in the order
    // that ends where it started), so building a counter changes no GL state.
    TGLCallCounter() {
        // A pointer is final only after its first call; each is called once with the value GL holds already.
        GLboolean mask = GL_TRUE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        glDepthMask(mask);
        GLint func = GL_LESS;
        glGetIntegerv(GL_DEPTH_FUNC, &func);
        glDepthFunc(static_cast<GLenum>(func));
        if (glIsEnabled(GL_DITHER) == GL_TRUE) {
            glDisable(GL_DITHER);
            glEnable(GL_DITHER);
        } else {
            glEnable(GL_DITHER);
            glDisable(GL_DITHER);
        }
        GLint enabled = 0;
        // Location 15 is disabled only when it is already off, so this warm-up leaves the
        // attribute as it was.
        glGetVertexAttribiv(15, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        if (enabled == 0) glDisableVertexAttribArray(15);
        // Only one counter may be alive at a time: a second one would save the first one's lambdas
        // here, and they would then forward to themselves. The tests below open counters in
        // separate scopes for this reason.
        GSaved = {
            epoxy_glEnable,     epoxy_glDisable, epoxy_glDepthMask, epoxy_glDepthFunc, epoxy_glDisableVertexAttribArray,
            epoxy_glGetIntegerv};
        // Clears the counts left by an earlier counter; the warm-up calls above happen before the
        // swap and are never counted.
        GCalls = TGLCalls();
        // The comma expression counts first and then forwards to the saved driver entry point, so
        // GL still receives every call.
        epoxy_glEnable = [](GLenum ACap) { ++GCalls.Enable, GSaved.Enable(ACap); };
        epoxy_glDisable = [](GLenum ACap) { ++GCalls.Disable, GSaved.Disable(ACap); };
        epoxy_glDepthMask = [](GLboolean AOn) { ++GCalls.DepthMask, GSaved.DepthMask(AOn); };
        epoxy_glDepthFunc = [](GLenum AFunc) { ++GCalls.DepthFunc, GSaved.DepthFunc(AFunc); };
        epoxy_glDisableVertexAttribArray = [](GLuint AIndex) {
            ++GCalls.DisableAttribute, GSaved.DisableAttribute(AIndex);
        };
        epoxy_glGetIntegerv = [](GLenum AName, GLint* AData) { ++GCalls.GetInteger, GSaved.GetInteger(AName, AData); };
    }
    // Puts the saved pointers back; GCalls keeps its counts, so they can still be read after the
    // counter is gone.
    ~TGLCallCounter() {
        epoxy_glEnable = GSaved.Enable;
        epoxy_glDisable = GSaved.Disable;
        epoxy_glDepthMask = GSaved.DepthMask;
        epoxy_glDepthFunc = GSaved.DepthFunc;
        epoxy_glDisableVertexAttribArray = GSaved.DisableAttribute;
        epoxy_glGetIntegerv = GSaved.GetInteger;
    }
    TGLCallCounter(const TGLCallCounter&) = delete;
    TGLCallCounter& operator=(const TGLCallCounter&) = delete;
};

// DoApply records the GL depth-test state at the moment the layer is applied, which is how the
// layered test checks that layers draw without the depth test.
class TestMaterial : public TMaterial {
public:
    int Applied = 0, Resets = 0;
    // Starts true, so an expectation of false holds only when DoApply actually ran with the depth
    // test off.
    bool DepthTestWhenApplied = true;

protected:
    void DoApply(TContext3D&) override {
        ++Applied;
        DepthTestWhenApplied = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    }
    void DoReset(TContext3D&) override { ++Resets; }
};

// A layered material whose layers come straight from a vector. GetLayerMaterial uses at(), so an
// index past the end throws std::out_of_range rather than reading out of range.
class TestLayers : public TObject, public ILayeredMaterial {
public:
    std::vector<TMaterial*> Layers;  // null: a layer without a material source
    int GetMaterialsCount() const override { return static_cast<int>(Layers.size()); }
    TMaterial* GetLayerMaterial(TContext3D&, int AIndex) override { return Layers.at(static_cast<size_t>(AIndex)); }
};

}  // namespace

// --- the concrete class -------------------------------------------------------------------------------------------

TEST_F(GLESContext, TheLinuxClassIsTheDefaultAndRendersIntoItsTexture) {
    EXPECT_EQ(&TContextManager::DefaultContextClass(), &ContextOpenGLLinuxClass());
    ASSERT_NE(Context, nullptr);
    EXPECT_STREQ(Context->ClassName(), "TContextOpenGLLinux");
    EXPECT_TRUE(Context->Valid());
    // Without multisampling support there is no multisampled default framebuffer, as checked
    // below.
    EXPECT_FALSE(Context->GetSupportMS());
    ASSERT_NE(Context->GetDefaultFrameBuf(), nullptr);
    // The default framebuffer's first colour target is the fixture's texture, so drawing through
    // the context lands in that texture.
    EXPECT_EQ(Context->GetDefaultFrameBuf()->GetTextures().GetTextureByTarget(TRenderTarget::Color_0), Texture.get());
    EXPECT_NE(Context->GetDefaultFrameBuf()->GetDepthBuf(), 0u);
    EXPECT_EQ(Context->GetDefaultFrameBuf()->GetSize(), (TSize{kSize, kSize}));
    EXPECT_NE(Context->GetTranslucentBuf(), nullptr);
    EXPECT_EQ(Context->GetDefaultMSFrameBuf(), nullptr);

    // A context without a texture to render into has no buffers, and that is no error.
    std::unique_ptr<TQuillonContextOpenGLES> bare = MakeContext(nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->GetDefaultFrameBuf(), nullptr);
}

// --- clearing, drawing and reading back ---------------------------------------------------------------------------

TEST_F(GLESContext, ClearDrawAndReadBackGiveBGRARowsTopFirst) {
    BeginAndClear();
    UsePlainProgram(0xFF0000FF);    // blue
    DrawQuad16(Quad(-1, 0, 1, 1));  // the upper half of the picture
    // The counters are static on TQuillonContext; one quad is one draw call of six indices.
    EXPECT_EQ(TQuillonContext::DrawCalls, 1);
    EXPECT_EQ(TQuillonContext::TotalIndexCount, 6);

    // Rows with padding: the padding stays as it was.
    constexpr int pitch = kSize * 4 + 8;
    // Filled with 0xEE so that any byte the read-back does not write can be recognised afterwards.
    std::vector<uint8_t> bits(static_cast<size_t>(pitch * kSize), 0xEE);
    Context->CopyToBits(bits.data(), pitch, TRect{0, 0, kSize, kSize});
    const uint8_t* top = bits.data();
    const uint8_t* bottom = bits.data() + (kSize - 1) * pitch;
    // The first row in memory is the top of the picture. Its first pixel is the blue quad, whose
    // bytes come as B, G, R, A: FF, 00, 00, FF. The bottom row lies outside the quad and holds the
    // clear colour in the same byte order.
    EXPECT_EQ(std::vector<uint8_t>(top, top + 4), (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 4), (std::vector<uint8_t>{0x30, 0x20, 0x10, 0xFF}));
    // Bytes 32 to 39 of every row are padding and must still hold 0xEE.
    for (int row = 0; row < kSize; ++row)
        for (int i = kSize * 4; i < pitch; ++i) ASSERT_EQ(bits[static_cast<size_t>(row * pitch + i)], 0xEE);

    const std::vector<TAlphaColor> picture = Picture();
    // At takes the column first and then the row, with row 0 at the top. Row 3 is the last row of
    // the upper half, which the quad covers, and row 4 is the first row of the lower half.
    EXPECT_EQ(At(picture, 3, 3), 0xFF0000FFu);
    EXPECT_EQ(At(picture, 3, 4), kClearColor);
}

TEST_F(GLESContext, ReadBackIntoAWrongDestinationLogsAndWritesNothing) {
    BeginAndClear();
    struct TCase {
        const char* Name;
        TRect Rect;
        int Pitch;
        const char* Logged;
    };
    // Each case gives a destination that does not match the 8 x 8 framebuffer: width 7, height 9,
    // or a pitch of 28 bytes, which is shorter than one 32-byte line. Each expects part of the
    // logged message and no write at all.
    const TCase cases[] = {
        {"one pixel narrower",
         {0, 0, kSize - 1, kSize},
         kSize * 4,
         "TQuillonContextOpenGLES.DoCopyToBits: context default framebuffer size is not equal to destination render "
         "size: width=8<>7, height=8<>8"},
        {"one row more", {0, 0, kSize, kSize + 1}, kSize * 4, "width=8<>8, height=8<>9"},
        {"rows shorter than a line", {0, 0, kSize, kSize}, kSize * 4 - 4, "destination rows of 28 bytes"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Log->Clear();
        // 64 spare bytes past the picture: a write that overran the rect would still land inside
        // the buffer and be caught by the count below.
        std::vector<uint8_t> bits(static_cast<size_t>(kSize * kSize * 4 + 64), 0xEE);
        Context->CopyToBits(bits.data(), c.Pitch, c.Rect);
        EXPECT_TRUE(Log->Contains(c.Logged));
        // Every byte must still be 0xEE; a single write would lower the count.
        EXPECT_EQ(std::count(bits.begin(), bits.end(), 0xEE), static_cast<long>(bits.size()));
    }
}

TEST_F(GLESContext, TheReadBackBufferGoesWithItsSizeWhenAContextIsFreed) {
    BeginAndClear();
    Picture();
    // The read-back buffer and its size are static, so all contexts share them; one 8 x 8
    // read-back needs 8 * 8 * 4 = 256 bytes.
    EXPECT_EQ(TQuillonContextOpenGLES::ReadBackBufferSize(), size_t(kSize * kSize * 4));
    Context->EndSceneRendering();

    std::unique_ptr<TQuillonContextOpenGLES> other = MakeContext(Texture.get());
    // Freeing any context, not only the one that read back, releases the shared buffer and sets
    // its size to 0 while Context stays alive.
    other.reset();
    EXPECT_EQ(TQuillonContextOpenGLES::ReadBackBufferSize(), 0u);

    // The next read-back allocates again rather than writing into freed memory.
    ASSERT_TRUE(Context->BeginSceneRendering());
    // Reading back after the release must allocate the 256 bytes again and still return the
    // cleared picture.
    EXPECT_EQ(At(Picture(), 0, 0), kClearColor);
    EXPECT_EQ(TQuillonContextOpenGLES::ReadBackBufferSize(), size_t(kSize * kSize * 4));
}

TEST_F(GLESContext, ClearingDepthWritesItUnderAClosedMaskAndClosesItAgain) {
    // The depth write mask is on for the clear and back off after it.
    glDepthMask(GL_FALSE);
    BeginAndClear();
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_FALSE);
    GLfloat depth = 0;
    // The depth read as 1.0 shows that the clear inside BeginAndClear wrote depth while the mask
    // was closed.
    glReadPixels(0, 0, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_FLOAT_EQ(depth, 1.0f);
    Context->Clear({TClearTarget::Depth}, 0, 0.25f, 0);
    glReadPixels(0, 0, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    // The tolerance allows for the precision of the depth buffer.
    EXPECT_NEAR(depth, 0.25f, 1e-3);
}

TEST_F(GLESContext, AFailedClearRaisesAndStillRestoresTheDepthWriteMask) {
    BeginAndClear();
    glDepthMask(GL_FALSE);
    glEnable(0xFFFF);  // leaves GL_INVALID_ENUM for the clear to find
    try {
        // Clear checks for a GL error after its work and raises EContext3DException, but it must
        // close the depth mask again before the exception leaves.
        Context->Clear({TClearTarget::Color, TClearTarget::Depth}, kClearColor, 1.0f, 0);
        ADD_FAILURE() << "no error raised";
    } catch (const EContext3DException& e) {
        EXPECT_STREQ(e.what(), "Fehler im Kontext: Methode='DoClear (Error = 1280)'.");
    }
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_FALSE);

    // GL reports a recorded error only once, so a new one is set for ClearEx, which raises with
    // its own message text.
    glEnable(0xFFFF);
    try {
        Context->ClearEx({TClearTarget::Depth}, 0, 1.0f, 0);
        ADD_FAILURE() << "no error raised";
    } catch (const EContext3DException& e) {
        EXPECT_STREQ(e.what(), "error in context method \"DoClearEx\" (error = 1280)");
    }
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_FALSE);
}

// --- context states -----------------------------------------------------------------------------------------------

TEST_F(GLESContext, ConflictingStatesInOneSetResolveAsDocumented) {
    using S = TContextState;
    struct TCase {
        const char* Name;
        TContextStates States;
        GLenum Capability;
        bool Enabled;
    };
    // When a set holds both on and off for the same state, off wins; front and back together
    // enable culling, and all faces alone disables it.
    const TCase cases[] = {
        {"depth test on and off is off", {S::csZTestOn, S::csZTestOff}, GL_DEPTH_TEST, false},
        {"depth test on", {S::csZTestOn}, GL_DEPTH_TEST, true},
        {"blending on and off is off", {S::csAlphaBlendOn, S::csAlphaBlendOff}, GL_BLEND, false},
        {"stencil on and off is off", {S::csStencilOn, S::csStencilOff}, GL_STENCIL_TEST, false},
        {"scissor on and off is off", {S::csScissorOn, S::csScissorOff}, GL_SCISSOR_TEST, false},
        {"front and back face culls", {S::csFrontFace, S::csBackFace}, GL_CULL_FACE, true},
        {"all faces alone draws both", {S::csAllFace}, GL_CULL_FACE, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Start from the opposite, so that the set has to change it.
        if (c.Enabled)
            glDisable(c.Capability);
        else
            glEnable(c.Capability);
        // Tells the cache that GL changed behind its back. Otherwise it could skip a value it
        // believes GL already holds, and the check below would pass or fail for the wrong reason.
        TGLSharedContext::ForeignStateChanged();
        Context->SetContextStates(c.States);
        EXPECT_EQ(glIsEnabled(c.Capability) == GL_TRUE, c.Enabled);
    }
    // With both faces named, the cull mode ends up as GL_BACK.
    Context->SetContextStates({S::csFrontFace, S::csBackFace});
    GLint cull = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &cull);
    EXPECT_EQ(cull, GL_BACK);

    // Write on and off together close both the depth mask and the colour mask.
    Context->SetContextStates({S::csZWriteOn, S::csZWriteOff, S::csColorWriteOn, S::csColorWriteOff});
    GLboolean depthMask = GL_TRUE, colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    EXPECT_EQ(depthMask, GL_FALSE);
    EXPECT_EQ(colorMask[0], GL_FALSE);
    // The colour mask and culling are set back by hand because the next test starts from whatever
    // GL holds.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_CULL_FACE);
}

// --- draws from client memory -------------------------------------------------------------------------------------

TEST_F(GLESContext, IndexSizesDrawOrRaise) {
    const std::vector<float> quad = Quad(-1, -1, 1, 1);
    struct TCase {
        const char* Name;
        int IndexSize;
        const void* Indices;
        int IndexCount;
        TAlphaColor Expected;  // at the lower right pixel, inside the quad's second triangle only
        const char* Error;
    };
    // A 16-bit draw with no indices draws its vertices in order. A 32-bit draw with no indices
    // draws nothing and raises nothing. Index size 3 and an index past the vertices raise and
    // leave the clear colour behind.
    const TCase cases[] = {
        {"16-bit", 2, kQuadIndices16.data(), 6, 0xFF00FF00, nullptr},
        {"32-bit", 4, kQuadIndices32.data(), 6, 0xFF00FF00, nullptr},
        {"16-bit without indices draws the vertices in order", 2, nullptr, 0, 0xFF00FF00, nullptr},
        {"32-bit without indices draws nothing", 4, nullptr, 0, kClearColor, nullptr},
        {"size 3", 3, kQuadIndices32.data(), 6, kClearColor,
         "Exception in TQuillonContextOpenGLES.DoDrawPrimitivesBatch(): DrawElements(2): invalid index size"},
        {"an index past the vertices", 2, kIndexPastTheQuad.data(), 3, kClearColor,
         "Exception in TQuillonContextOpenGLES.DoDrawPrimitivesBatch(): index 4 at position 2 names no vertex (4 "
         "vertices)"},
    };
    BeginAndClear();
    UsePlainProgram(0xFF00FF00);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The picture is cleared for each case, so the lower right pixel shows only what this case
        // drew.
        Context->Clear({TClearTarget::Color}, kClearColor, 1.0f, 0);
        Reselect();
        // DrawCalls accumulates across cases, so the count is taken before the draw and compared
        // after it.
        const int64_t calls = TQuillonContext::DrawCalls;
        // Three vertices in order cover the lower right triangle (a 16-bit draw without indices uses them).
        const std::vector<float> ordered{-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
        try {
            // The stride is 12 bytes, one position of three floats. Indexed cases pass the
            // 4-vertex quad; cases without indices pass 3 vertices of the ordered list.
            Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, c.Indices ? quad.data() : ordered.data(),
                                          c.Indices, kPositionOnly, 12, c.Indices ? 4 : 3, c.IndexSize, c.IndexCount);
            EXPECT_EQ(c.Error, nullptr) << "no error raised";
        } catch (const EContext3DException& e) {
            ASSERT_NE(c.Error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.Error);
        }
        // Checked in the error cases too: a refused draw must leave the clear colour.
        EXPECT_EQ(At(Picture(), kSize - 1, kSize - 1), c.Expected);
        if (c.Error == nullptr) {
            EXPECT_EQ(TQuillonContext::DrawCalls, calls + 1);
        }
        // Attribute arrays must be disabled even after a batch that raised.
        GLint enabled = 1;
        glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_EQ(enabled, 0) << "attribute arrays are disabled after every batch";
    }
}

TEST_F(GLESContext, ABadVertexLayoutIsRefusedBeforeTheDriverReadsIt) {
    BeginAndClear();
    UsePlainProgram(0xFF00FF00);
    const std::vector<float> quad = Quad(-1, -1, 1, 1);
    // This declaration reaches past the 12-byte stride given to the draw, so the layout is refused
    // before any vertex is read.
    const std::array<TVertexDeclaration, 1> pastTheVertex{{{TVertexFormat::Normal, 4, 12}}};
    EXPECT_THROW(Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, quad.data(), kQuadIndices16.data(),
                                               pastTheVertex, 12, 4, 2, 6),
                 EContext3DException);
    // Six indices announced but no index pointer: unlike the case with count 0 above, this raises.
    EXPECT_THROW(Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, quad.data(), nullptr, kPositionOnly,
                                               12, 4, 2, 6),
                 EContext3DException);
    // Neither refused call reached the draw, so the static counter stays 0.
    EXPECT_EQ(TQuillonContext::DrawCalls, 0);
}

TEST_F(GLESContext, TwoInstancesDrawTwoShapesAndLeaveInstancingOff) {
    BeginAndClear();
    UseProgram(kInstancedVertex, kPlainPixel,
               {TContextShaderVariable::Create("Color", TContextShaderVariableKind::Vector, 0, 1)});
    Context->SetShaderVariable("Color", TAlphaColor(0xFFFF0000));
    // A quad a quarter of the picture wide, moved left and right by the two instances' matrices.
    TMatrix3D left = TMatrix3D::Identity, right = TMatrix3D::Identity;
    // The quad spans x from -0.25 to 0.25, columns 3 and 4. Moved by -0.5 it covers -0.75 to
    // -0.25, so column 1 (centre -0.625) is red; moved by +0.5 it covers 0.25 to 0.75, so column 6
    // (centre 0.625) is red. Column 4 (centre 0.125) lies in neither.
    left.m41 = -0.5f;
    right.m41 = 0.5f;
    const TMatrix3D matrices[] = {left, right};
    Context->SetInstances(2, matrices);
    const std::vector<float> quad = Quad(-0.25f, -1, 0.25f, 1);
    Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, quad.data(), kQuadIndices16.data(), kPositionOnly,
                                  12, 4, 2, 6);

    const std::vector<TAlphaColor> picture = Picture();
    EXPECT_EQ(At(picture, 1, 4), 0xFFFF0000u);
    EXPECT_EQ(At(picture, 6, 4), 0xFFFF0000u);
    EXPECT_EQ(At(picture, 4, 4), kClearColor) << "nothing at the untranslated place";
    // The instance count returns to 0 after the draw, so instancing lasts one draw only.
    EXPECT_EQ(Context->GetInstanceCount(), 0);
    EXPECT_EQ(TQuillonContext::DrawInstances, 2);
    // The two instances each draw the six indices: 2 x 6 = 12.
    EXPECT_EQ(TQuillonContext::TotalIndexCount, 12);

    // The next draw is a single one again, and reads no instance matrix.
    Reselect();
    Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, quad.data(), kQuadIndices16.data(), kPositionOnly,
                                  12, 4, 2, 6);
    // A single draw adds one instance to the running count of 2.
    EXPECT_EQ(TQuillonContext::DrawInstances, 3);
    // Locations 12 to 15 must all stay disabled, so nothing is left enabled there from the
    // instanced draw.
    for (GLuint location = 12; location < 16; ++location) {
        GLint enabled = 1;
        glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        EXPECT_EQ(enabled, 0) << location;
    }
}

// Index size 1 is invalid. Even when the draw raises, the instance count must return to 0 and the
// instance buffer must be unbound.
TEST_F(GLESContext, AnInstancedDrawWithABadIndexSizeStillEndsInstancing) {
    BeginAndClear();
    UsePlainProgram(0xFFFF0000);
    const TMatrix3D matrices[] = {TMatrix3D::Identity};
    Context->SetInstances(1, matrices);
    const std::vector<float> quad = Quad(-1, -1, 1, 1);
    try {
        Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, quad.data(), kQuadIndices32.data(),
                                      kPositionOnly, 12, 4, 1, 6);
        ADD_FAILURE() << "no error raised";
    } catch (const EContext3DException& e) {
        EXPECT_STREQ(
            e.what(),
            "Exception in TQuillonContextOpenGLES.DoDrawPrimitivesBatch(): DrawElements(1): invalid index size");
    }
    EXPECT_EQ(Context->GetInstanceCount(), 0);
    ASSERT_NE(Context->GetInstanceBuffer(), nullptr);
    EXPECT_FALSE(Context->GetInstanceBuffer()->GetBinded());
}

// --- draws from mesh buffer objects -------------------------------------------------------------------------------

TEST_F(GLESContext, EveryWayAMeshKeepsItsVerticesDrawsTheSamePicture) {
    const std::vector<float> positions = Quad(-1, -1, 1, 0);  // the lower half
    const std::vector<TColorVertex> vertices = ColorQuad(positions, {0, 255, 0, 255});
    // Six 32-bit indices take 6 x 4 = 24 bytes.
    const size_t indexBytes = kQuadIndices32.size() * 4;
    struct TCase {
        const char* Name;
        // A plain function pointer, so each case is a captureless lambda.
        void (*Fill)(TMeshBufferObject&, const std::vector<float>&, const std::vector<TColorVertex>&);
    };
    const TCase cases[] = {
        {"interleaved buffer",
         [](TMeshBufferObject& M, const std::vector<float>&, const std::vector<TColorVertex>& V) {
             M.PushData(TMeshBufferComponent::All, V.data(), V.size() * sizeof(TColorVertex));
         }},
        {"compressed interleaved stream",
         [](TMeshBufferObject& M, const std::vector<float>&, const std::vector<TColorVertex>& V) {
             M.SetCompressed(TMeshBufferComponent::All, std::make_shared<TMeshBufferStream>(CompressLZ4Frame(
                                                            V.data(), V.size() * sizeof(TColorVertex))));
         }},
        // Positions from client memory, colours from the buffer: each pointer needs its own binding.
        {"compressed positions beside the interleaved buffer",
         [](TMeshBufferObject& M, const std::vector<float>& P, const std::vector<TColorVertex>& V) {
             M.SetCompressed(TMeshBufferComponent::Vertex,
                             std::make_shared<TMeshBufferStream>(CompressLZ4Frame(P.data(), P.size() * sizeof(float))));
             M.PushData(TMeshBufferComponent::All, V.data(), V.size() * sizeof(TColorVertex));
         }},
        {"position buffer beside the interleaved buffer",
         [](TMeshBufferObject& M, const std::vector<float>& P, const std::vector<TColorVertex>& V) {
             M.PushData(TMeshBufferComponent::Vertex, P.data(), P.size() * sizeof(float));
             M.PushData(TMeshBufferComponent::All, V.data(), V.size() * sizeof(TColorVertex));
         }},
    };
    BeginAndClear();
    UseProgram(kColorVertex, kColorPixel);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Context->Clear({TClearTarget::Color}, kClearColor, 1.0f, 0);
        TMeshBufferObject mesh;
        mesh.SetStaticBuffer(&mesh);
        c.Fill(mesh, positions, vertices);
        // Every case gets the same 32-bit indices after its vertex data.
        mesh.PushData(TMeshBufferComponent::Indices, kQuadIndices32.data(), indexBytes);
        Reselect();
        Context->SetCurrentCache(&mesh);
        // Null vertex and index pointers make the draw take both from the current cache. The index
        // size is 4 and the count 0, so the count comes from the mesh.
        Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, nullptr, nullptr, kPositionAndColor,
                                      sizeof(TColorVertex), 4, 4, 0);
        // The draw clears the current cache, so the next draw has to select it again.
        EXPECT_EQ(Context->GetCurrentCache(), nullptr);
        const std::vector<TAlphaColor> picture = Picture();
        // Column 2 of row 6 lies in the lower half, which the quad covers; row 1 lies in the upper
        // half, which stays clear.
        EXPECT_EQ(At(picture, 2, 6), 0xFF00FF00u);
        EXPECT_EQ(At(picture, 2, 1), kClearColor);
    }
}

TEST_F(GLESContext, AMeshWithoutUsableVerticesRaisesAndIsForgotten) {
    BeginAndClear();
    UseProgram(kColorVertex, kColorPixel);
    struct TCase {
        const char* Name;
        void (*Fill)(TMeshBufferObject&);
        const char* Error;
    };
    const TCase cases[] = {
        {"nothing at all", [](TMeshBufferObject&) {}, "cache used, but no meshbuffer object found ..."},
        {"an empty position buffer", [](TMeshBufferObject& M) { M.GetComponent(TMeshBufferComponent::Vertex); },
         "failed to draw buffer - buffer object empty"},
        {"a stream that does not decode",
         [](TMeshBufferObject& M) {
             // Three bytes that are not an LZ4 frame, so decompression fails.
             M.SetCompressed(TMeshBufferComponent::All,
                             std::make_shared<TMeshBufferStream>(TMeshBufferStream{1, 2, 3}));
         },
         "failed to decompress LZ4 data"},
        {"a stream shorter than its vertices",
         [](TMeshBufferObject& M) {
             // One position is 12 bytes, while four vertices at 12 bytes each need 48, as the
             // expected message states.
             const float one[3] = {0, 0, 0};
             M.SetCompressed(TMeshBufferComponent::Vertex,
                             std::make_shared<TMeshBufferStream>(CompressLZ4Frame(one, sizeof(one))));
         },
         "compressed positions hold 12 bytes, 4 vertices need 48"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMeshBufferObject mesh;
        mesh.SetStaticBuffer(&mesh);
        c.Fill(mesh);
        Context->SetCurrentCache(&mesh);
        try {
            Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, nullptr, nullptr, kPositionAndColor,
                                          sizeof(TColorVertex), 4, 4, 0);
            ADD_FAILURE() << "no error raised";
        } catch (const EContext3DException& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Exception in TQuillonContextOpenGLES.DoDrawPrimitivesBatch(): ") + c.Error);
        }
        // A draw that raised still clears the current cache, so a failed mesh is never used again.
        EXPECT_EQ(Context->GetCurrentCache(), nullptr);
        TQuillonContext::HasAnyErrors();
    }
}

// --- layered materials --------------------------------------------------------------------------------------------

TEST_F(GLESContext, ALayeredDrawRunsEachLayerAndRestoresDepthTestAndBlending) {
    BeginAndClear();
    UsePlainProgram(0xFF00FF00);
    TestMaterial first, second;
    TestLayers layers;
    // The null in the middle is a layer without a material; the draw skips it.
    layers.Layers = {&first, nullptr, &second};
    struct TCase {
        const char* Name;
        bool DepthTest, Blend;
    };
    for (const TCase& c :
         {TCase{"depth test on, blending off", true, false}, TCase{"depth test off, blending on", false, true}}) {
        SCOPED_TRACE(c.Name);
        c.DepthTest ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
        c.Blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        // Taken before the draw so the blend settings can be compared after the layers have run.
        const TBlendSettings before = Context->GetBlendings();
        first.Applied = second.Applied = 0;
        // Resets the static counters so DrawCalls counts only this case's draw.
        TQuillonContext::ResetDrawCallDiagnostics();
        Reselect();
        Context->SetCurrentLayeredMaterial(&layers);
        DrawQuad16(Quad(-1, -1, 1, 1));

        EXPECT_EQ(TQuillonContext::DrawCalls, 3) << "the material and two layers; the missing one is skipped";
        EXPECT_EQ(first.Applied, 1);
        EXPECT_EQ(second.Applied, 1);
        EXPECT_FALSE(first.DepthTestWhenApplied) << "layers draw without the depth test";
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) == GL_TRUE, c.DepthTest);
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, c.Blend);
        EXPECT_EQ(Context->GetBlendings(), before);
        // The layered material is cleared after one draw, just like the current cache.
        EXPECT_EQ(Context->GetCurrentLayeredMaterial(), nullptr);
    }
}

// --- uniform upload -----------------------------------------------------------------------------------------------

TEST_F(GLESContext, UniformsTakeTheShapeTheirVariableDeclares) {
    // The shader declares larger arrays than the variables below: _V holds three vectors but V
    // declares two, and _MA holds three matrices but MA declares one. The shader sums every
    // uniform so that none of them is dropped from the program.
    constexpr const char* pixel = R"(#version 430
uniform float _F;
uniform vec2 _F2;
uniform vec3 _F3;
uniform vec4 _V[3];
uniform int _I;
uniform int _IA[3];
uniform mat4 _M;
uniform mat4 _MA[3];
out vec4 o;
void main() {
    o = vec4(_F, _F2, 0.0) + vec4(_F3, 0.0) + _V[0] + _V[1] + _V[2] + vec4(float(_I + _IA[0] + _IA[1] + _IA[2])) + _M[0] + _MA[0][0] + _MA[2][0];
}
)";
    using K = TContextShaderVariableKind;
    UseProgram(
        kPlainVertex, pixel,
        {TContextShaderVariable::Create("F", K::Float, 0, 1), TContextShaderVariable::Create("F2", K::Float2, 0, 1),
         TContextShaderVariable::Create("F3", K::Float3, 0, 1), TContextShaderVariable::Create("V", K::Vector, 0, 2),
         TContextShaderVariable::Create("I", K::Integer, 0, 1),
         TContextShaderVariable::Create("IA", K::IntegerArray, 0, 3),
         TContextShaderVariable::Create("M", K::Matrix, 0, 1), TContextShaderVariable::Create("MA", K::Matrix, 0, 1)});
    const GLuint program = static_cast<GLuint>(TQuillonContext::GetCurrentProgram()->GetProg());
    // Each variable takes from these vectors only the shape it declares: F takes 1, F2 takes 1 and
    // 2, F3 takes 1, 2 and 3, and V takes the first two whole vectors.
    const std::vector<TVector3D> five{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}};
    Context->SetShaderVariable("F", five);
    Context->SetShaderVariable("F2", five);
    Context->SetShaderVariable("F3", five);
    Context->SetShaderVariable("V", five);
    Context->SetShaderVariable("Unknown", five);  // not in the program: ignored
    const int32_t ints[] = {7, 8, 9};
    Context->SetShaderVariableInt("I", ints);
    Context->SetShaderVariableInt("IA", ints);
    TMatrix3D matrix = TMatrix3D::Identity;
    // With the matrix passed as transposed, m12 is read back as the second float of the uploaded
    // sixteen, as checked below.
    matrix.m12 = 5;
    Context->SetShaderVariable("M", matrix, true);
    // An array of three matrices given one takes one: nothing is read past the matrix.
    Context->SetShaderVariable("MA", matrix, true);

    // Reads ACount floats of the uniform at the named location; the caller sizes the result to the
    // uniform's own shape.
    const auto floats = [&](const char* AName, int ACount) {
        std::vector<float> values(static_cast<size_t>(ACount));
        glGetUniformfv(program, glGetUniformLocation(program, AName), values.data());
        return values;
    };
    EXPECT_EQ(floats("_F", 1), (std::vector<float>{1}));
    EXPECT_EQ(floats("_F2", 2), (std::vector<float>{1, 2}));
    EXPECT_EQ(floats("_F3", 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(floats("_V[1]", 4), (std::vector<float>{5, 6, 7, 8}));
    EXPECT_EQ(floats("_V[2]", 4), (std::vector<float>{0, 0, 0, 0})) << "a variable of two vectors takes two";
    GLint integer = 0;
    glGetUniformiv(program, glGetUniformLocation(program, "_I"), &integer);
    EXPECT_EQ(integer, 7);
    glGetUniformiv(program, glGetUniformLocation(program, "_IA[2]"), &integer);
    EXPECT_EQ(integer, 9);
    EXPECT_EQ(floats("_M", 16)[1], 5.0f);
    EXPECT_EQ(floats("_MA[0]", 16)[1], 5.0f);
    // The second matrix of _MA stays zero, so only one matrix was uploaded.
    EXPECT_EQ(floats("_MA[1]", 16), std::vector<float>(16, 0.0f));
}

TEST_F(GLESContext, AScreenRectangleFillsTheTargetInItsColour) {
    BeginAndClear();
    UsePlainProgram(0xFF00FF00);
    const TShaderProgram* program = TQuillonContext::GetCurrentProgram();
    // The rectangle covers the whole target in the given colour, whatever program was in use, as
    // the two corner pixels show.
    Context->DrawScreenRectangle(TAlphaColor(0xFFFF0000));
    const std::vector<TAlphaColor> picture = Picture();
    EXPECT_EQ(At(picture, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(At(picture, kSize - 1, kSize - 1), 0xFFFF0000u);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), GLuint(program->GetProg())) << "the program in use is given back";
}

// --- the state cache ----------------------------------------------------------------------------------------------

TEST_F(GLESContext, AStateSetTwiceReachesGLOnceUntilTheCacheForgets) {
    using S = TContextState;
    const TContextStates states{S::csZTestOn, S::csZWriteOn, S::csAlphaBlendOff, S::csAllFace};
    struct TCase {
        const char* Name;
        std::function<void()> Forget;
    };
    // These are the two ways the cache is told to forget what it believes GL holds.
    const TCase cases[] = {
        {"foreign drawing announced", [] { TGLSharedContext::ForeignStateChanged(); }},
        {"a scene begins", [&] { ASSERT_TRUE(Context->BeginSceneRendering()); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Brings GL to these values before the counter exists, so only the repeated set below is
        // counted.
        Context->SetContextStates(states);
        TGLCallCounter counter;
        Context->SetContextStates(states);
        // A single state that is already in force also costs no GL call.
        Context->SetContextState(S::csZTestOn);
        EXPECT_EQ(GCalls.States(), 0) << "GL holds every value already";

        // Code outside the cache changes GL; once the cache forgets, the same set puts the values back.
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
        glEnable(GL_BLEND);
        c.Forget();
        Context->SetContextStates(states);
        EXPECT_GT(GCalls.States(), 0);
        GLboolean depthMask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_EQ(depthMask, GL_TRUE);
    }
}

// A set applied twice in a row reaches GL once; a single state changed in between must not let the second
// application pass as "nothing to do".
TEST_F(GLESContext, ASetAppliedAgainAfterASingleChangePutsItsValuesBack) {
    using S = TContextState;
    const TContextStates states{S::csZTestOn, S::csZWriteOn, S::csAlphaBlendOff, S::csAllFace};
    struct TCase {
        TContextState Single;
        GLenum Cap;  // 0: the depth write mask
        bool Expected;
    };
    // Each case changes one state between two applications of the set. Afterwards GL must hold the
    // set's values again: depth test on, blending off, culling off, depth mask open.
    const TCase cases[] = {{S::csZTestOff, GL_DEPTH_TEST, true},
                           {S::csAlphaBlendOn, GL_BLEND, false},
                           {S::csBackFace, GL_CULL_FACE, false},
                           {S::csZWriteOff, 0, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Single));
        Context->SetContextStates(states);
        Context->SetContextState(c.Single);
        Context->SetContextStates(states);
        GLboolean on = GL_FALSE;
        if (c.Cap == 0)
            glGetBooleanv(GL_DEPTH_WRITEMASK, &on);
        else
            on = glIsEnabled(c.Cap);
        EXPECT_EQ(on == GL_TRUE, c.Expected);
    }
    // With GL matching the set, applying it again sends nothing.
    TGLCallCounter counter;
    Context->SetContextStates(states);
    EXPECT_EQ(GCalls.States(), 0);
}

TEST_F(GLESContext, ABatchDisablesTheAttributesItEnabledAndAllAfterForeignCode) {
    BeginAndClear();
    UseProgram(kColorVertex, kColorPixel);
    const std::vector<TColorVertex> quad = ColorQuad(Quad(-1, -1, 1, 1), {0, 255, 0, 255});
    const auto draw = [&] {
        Reselect();
        Context->DirectDrawPrimitives(TQuillonPrimitivesKind::Triangles, quad.data(), kQuadIndices16.data(),
                                      kPositionAndColor, sizeof(TColorVertex), 4, 2, 6);
    };
    // The first draw runs before any counter, so the counted draw below starts from a known state.
    draw();
    {
        TGLCallCounter counter;
        draw();
        // Without foreign changes, the batch disables only the two attributes it enabled.
        EXPECT_EQ(GCalls.DisableAttribute, 2) << "position and colour only";
    }
    EXPECT_FALSE(AnyAttributeEnabled());

    // A location that foreign code left enabled is disabled by the next batch once the cache was told.
    glEnableVertexAttribArray(9);
    TGLSharedContext::ForeignStateChanged();
    {
        TGLCallCounter counter;
        draw();
        // After the cache was told of foreign changes, the batch disables all 16 locations rather
        // than only its own two, which also clears location 9.
        EXPECT_EQ(GCalls.DisableAttribute, 16);
    }
    EXPECT_FALSE(AnyAttributeEnabled());
    // The quad still draws green after the extra disables.
    EXPECT_EQ(At(Picture(), 0, 0), 0xFF00FF00);
}

TEST_F(GLESContext, ClearingRestoresTheDepthMaskGLHeldNotTheOneTheCacheBelieved) {
    ASSERT_TRUE(Context->BeginSceneRendering());
    // The cache believes depth writes are on; GL was closed behind its back without telling it.
    Context->SetContextState(TContextState::csZWriteOn);
    glDepthMask(GL_FALSE);
    // The clear reads the depth mask from GL and restores that value, not the one the cache holds.
    Context->Clear({TClearTarget::Depth}, 0, 1.0f, 0);
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_EQ(depthMask, GL_FALSE) << "the mask read from GL is the one restored";
    // And the cache learnt it: opening the mask again reaches GL.
    Context->SetContextState(TContextState::csZWriteOn);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_EQ(depthMask, GL_TRUE);
}

// An upload binds its texture on the unit of its own choosing and leaves that unit active. A texture bound through
// the cache afterwards must still reach the unit its variable names, whatever the upload did.
TEST_F(GLESContext, ATextureBoundAfterAnUploadReachesItsVariablesUnit) {
    constexpr const char* kTexturePixel = R"(#version 430
uniform sampler2D _Image;
out vec4 o;
void main() { o = texture(_Image, vec2(0.5)); }
)";
    // Makes a 1 x 1 texture in one colour; its upload binds it as a side effect.
    const auto solid = [](uint32_t ABGRA) {
        std::unique_ptr<TQuillonTexture> texture = TQuillonTexture::Create();
        texture->SetSize(1, 1);
        texture->InitializeTexture();
        texture->UpdateTexture(&ABGRA, 4);
        return texture;
    };
    const std::unique_ptr<TQuillonTexture> red = solid(0xFFFF0000), green = solid(0xFF00FF00);
    // Never bound through a variable: its uploads use unit 0, the program's samplers start at unit 1.
    std::unique_ptr<TQuillonTexture> other = solid(0xFF0000FF);
    std::unique_ptr<TQuillonTextureBitmap> bitmap = TQuillonTextureBitmap::Create(1, 1);
    const uint32_t grey = 0xFF808080;
    struct TCase {
        const char* Name;
        std::function<void()> Upload;
    };
    // Each case is an upload that binds a texture on a unit of its own choosing and leaves that
    // unit active.
    const TCase cases[] = {
        {"pixels updated", [&] { other->UpdateTexture(&grey, 4); }},
        {"a texture created", [&] { other = solid(0xFF0000FF); }},
        {"mip-maps made", [&] { other->GenerateMipMap(); }},
        {"a bitmap's pixels uploaded", [&] { bitmap->UpdateBuffer(&grey, 4); }},
    };
    BeginAndClear();
    UseProgram(kPlainVertex, kTexturePixel,
               {TContextShaderVariable::Create("Image", TContextShaderVariableKind::Texture, 0, 0)});
    const auto drawWith = [&](TQuillonTexture& ATexture) {
        Reselect();
        Context->SetShaderVariable("Image", &ATexture);
        DrawQuad16(Quad(-1, -1, 1, 1));
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Red is bound first so the cache believes the variable's unit is in use; green, bound
        // after the upload, must still reach that unit.
        drawWith(*red);
        c.Upload();
        drawWith(*green);
        // The centre pixel must be green: an upload that moved the active unit must not send green
        // to the wrong unit.
        EXPECT_EQ(At(Picture(), 4, 4), 0xFF00FF00u);
    }
}

TEST_F(GLESContext, PlatformLimitsAreReadOncePerContext) {
    // The first query may read the value from GL; the counter is created afterwards so that only
    // the repeats are counted.
    const int maxTexture = TQuillonContext::MaxTextureSize();
    GLint expected = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &expected);
    EXPECT_EQ(maxTexture, expected);
    TGLCallCounter counter;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(TQuillonContext::MaxTextureSize(), expected);
        EXPECT_GT(TQuillonContext::MaxTexture3DSize(), 0);
        EXPECT_GT(TQuillonContext::TextureUnitCount(), 0);
        EXPECT_GT(TQuillonContext::MaxDrawBuffers(), 0);
        EXPECT_GT(TQuillonContext::MaxUniformBlockSize(), 0);
        EXPECT_TRUE(TQuillonContextOpenGLES::SupportsIndexedBlending());
        EXPECT_FALSE(TQuillonContext::GetVersion().empty());
    }
    // Three rounds of every limit query made no glGetIntegerv call, so each value was read once
    // and kept.
    EXPECT_EQ(GCalls.GetInteger, 0);
}
