/*
 * Drives an OpenGL context for the engine: it maps the engine's enums to GL values through fixed
 * tables, routes capability and stencil settings through the shared GLES state cache, draws vertex
 * batches, uploads shader uniforms and reads the default frame buffer back into memory. A batch
 * draw takes the mesh cache and layered material set by the caller, consumes them, fills a
 * TVertexSource through SetupVertexSource or SetupClientSource, then issues one or several draws
 * through DrawBatchOnce and DrawElements. Scene start invalidates the state cache, and scene end
 * disables the engine's vertex attributes. Read-backs share one pixel buffer that lives across
 * frames.
 */
#include "engine/context/context_gles.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/context/context_buffers.h"
#include "engine/context/context_gles_state.h"
#include "engine/context/context_messages.h"
#include "engine/context/context_shader.h"
#include "engine/context/context_shader_opengl.h"
#include "engine/context/context_texturing.h"
#include "framework/bitmap.h"
#include "framework/downcast.h"
#include "framework/exceptions.h"
#include "framework/log.h"

namespace {

// Rows of the per-instance matrix go to locations 12 to 15, just above the element locations 0 to
// 11 that AttributeOf hands out, and 15 is the last bit the 16-bit attribute masks can hold.
constexpr GLuint InstanceMatrixLocation = 12;

// Kept between frames and reallocated only when the frame size changes. Its size is the vector's own, so freeing it
// can never leave a size behind that a later read-back would trust.
std::vector<uint8_t> GReadBack;

// Where a vertex element goes: its generic attribute location and how the driver reads it.
struct TAttribute {
    GLuint Location;
    GLint Components;
    GLenum Type;
    GLboolean Normalized;
    // Bytes is the element's size inside the vertex, e.g. 4 for a byte colour and 16 for a float
    // colour; CheckDeclaration bounds each element with it.
    int Bytes;
};

// Position takes location 0, normal 1, the four colours 2 to 5, the four texture coordinates 6 to
// 9, binormal 10 and tangent 11. The byte and the float colour of the same number share one
// location, counted by their distance from Color0 or ColorF0.
TAttribute AttributeOf(TVertexFormat AElement) {
    switch (AElement) {
        case TVertexFormat::Vertex:
            return {0, 3, GL_FLOAT, GL_FALSE, 12};
        case TVertexFormat::Normal:
            return {1, 3, GL_FLOAT, GL_FALSE, 12};
        case TVertexFormat::Color0:
        case TVertexFormat::Color1:
        case TVertexFormat::Color2:
        case TVertexFormat::Color3:
            return {GLuint(2 + int(AElement) - int(TVertexFormat::Color0)), 4, GL_UNSIGNED_BYTE, GL_TRUE, 4};
        case TVertexFormat::ColorF0:
        case TVertexFormat::ColorF1:
        case TVertexFormat::ColorF2:
        case TVertexFormat::ColorF3:
            return {GLuint(2 + int(AElement) - int(TVertexFormat::ColorF0)), 4, GL_FLOAT, GL_FALSE, 16};
        case TVertexFormat::TexCoord0:
        case TVertexFormat::TexCoord1:
        case TVertexFormat::TexCoord2:
        case TVertexFormat::TexCoord3:
            return {GLuint(6 + int(AElement) - int(TVertexFormat::TexCoord0)), 2, GL_FLOAT, GL_FALSE, 8};
        case TVertexFormat::BiNormal:
            return {10, 3, GL_FLOAT, GL_FALSE, 12};
        case TVertexFormat::Tangent:
            return {11, 3, GL_FLOAT, GL_FALSE, 12};
    }
    // Components 0 marks an element this table does not know: CheckDeclaration raises on it and
    // SetAttributePointers skips it.
    return {0, 0, 0, GL_FALSE, 0};
}

// Splits positions from the rest for meshes whose positions come from a different source than
// their other attributes.
enum class TAttributeSet { All, PositionOnly, AllButPosition };

// Points the attributes of ADeclaration at ABase: an offset into ABuffer, or a client address when ABuffer is 0.
// The locations join AUsed.
void SetAttributePointers(std::span<const TVertexDeclaration> ADeclaration, int AStride, GLuint ABuffer,
                          const uint8_t* ABase, TAttributeSet ASet, uint16_t& AUsed) {
    TGLESStateCache& state = GLESStateCache();
    for (const TVertexDeclaration& element : ADeclaration) {
        const bool position = element.Element == TVertexFormat::Vertex;
        if ((ASet == TAttributeSet::PositionOnly && !position) || (ASet == TAttributeSet::AllButPosition && position))
            continue;
        const TAttribute attribute = AttributeOf(element.Element);
        if (attribute.Components == 0) continue;
        // With ABase null the element's offset alone becomes the pointer, which GL reads as a byte
        // offset into ABuffer.
        state.SetAttributePointer(attribute.Location, {ABuffer, attribute.Components, attribute.Type,
                                                       attribute.Normalized, AStride, ABase + element.Offset});
        // One bit per location: a position with TexCoord0 adds bits 0 and 6, i.e. 0x41.
        AUsed = static_cast<uint16_t>(AUsed | (1u << attribute.Location));
    }
}

// Every element must lie inside one vertex, or the driver reads past the caller's memory.
void CheckDeclaration(std::span<const TVertexDeclaration> ADeclaration, int AVertexSize) {
    for (const TVertexDeclaration& element : ADeclaration) {
        const TAttribute attribute = AttributeOf(element.Element);
        if (attribute.Components == 0)
            throw EContext3DException(FormatMessage(context_messages::UnknownVertexElement, int(element.Element)));
        // Example: a normal at offset 24 in a 32-byte vertex needs bytes 24 to 35, and 36 > 32
        // raises.
        if (element.Offset < 0 || element.Offset + attribute.Bytes > AVertexSize)
            throw EContext3DException(FormatMessage(context_messages::VertexElementOutside, int(element.Element),
                                                    element.Offset, AVertexSize));
    }
}

template <class TIndex>
void CheckIndexRange(const void* AIndices, int AIndexCount, int AVertexCount) {
    const auto* indices = static_cast<const TIndex*>(AIndices);
    // Each index must name an existing vertex; the widening to 64 bits keeps a 32-bit index such
    // as 4294967295 from turning negative and passing the test.
    for (int i = 0; i < AIndexCount; ++i)
        if (static_cast<int64_t>(indices[i]) >= AVertexCount)
            throw EContext3DException(
                FormatMessage(context_messages::IndexOutOfRange, static_cast<long long>(indices[i]), i, AVertexCount));
}

// Line kinds are the ones whose draw sets a line width and resets it afterwards.
bool IsLineKind(TQuillonPrimitivesKind AKind) {
    return AKind == TQuillonPrimitivesKind::Lines || AKind == TQuillonPrimitivesKind::LineLoop ||
           AKind == TQuillonPrimitivesKind::LineStrip;
}

void EnableCap(GLenum ACap, bool AOn) {
    if (AOn)
        glEnable(ACap);
    else
        glDisable(ACap);
}

}  // namespace

ILayeredMaterial::~ILayeredMaterial() = default;

// What one batch draws from: the primitive kind and line width, and the memory or buffers its attributes point at.
// Buffers stay bound and attributes enabled after the batch: the next draw of the same layout needs them again, and
// the state cache disables what a draw does not read.
struct TQuillonContextOpenGLES::TVertexSource {
    TQuillonPrimitivesKind Kind = TQuillonPrimitivesKind::Triangles;
    // Only cached meshes carry their own width; client draws always use 1.
    float LineWidth = 1;
    // Null means the batch reads the caller's memory instead of a mesh cache.
    TMeshBufferObject* Cache = nullptr;
    TMeshBufferStream Decompressed;  // positions or interleaved vertices decoded from an LZ4 stream
    uint16_t Attributes = 0;         // the attribute locations the batch reads
    uint16_t ClientAttributes = 0;   // of those, the ones reading memory that is gone after the batch
};

// --- life ---------------------------------------------------------------------------------------------------------

TQuillonContextOpenGLES::TQuillonContextOpenGLES() {
    // Default origin of point-sprite texture coordinates, handed to GL by DoSetPointSprites.
    FPointOrigin = GL_UPPER_LEFT;
}

TQuillonContextOpenGLES::~TQuillonContextOpenGLES() {
    FreeReadBackBuffer();
    // The sampler is deleted only while a context is available to delete it in.
    if (FNearestSampler != 0 && IsContextAvailable()) glDeleteSamplers(1, &FNearestSampler);
}

void TQuillonContextOpenGLES::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
    if (IsContextAvailable()) {
        // These enables run only with a context; the base creation below runs either way.
        glEnable(GL_TEXTURE_3D);
        glEnable(GL_TEXTURE_CUBE_MAP);
    }
    TQuillonContext::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

bool TQuillonContextOpenGLES::DoBeginScene() {
    // The cache forgets what it believes GL holds, so settings made in this scene reach GL even
    // when outside code changed them between scenes.
    GLESStateCache().Invalidate();
    return TQuillonContext::DoBeginScene();
}

void TQuillonContextOpenGLES::DoEndScene() {
    // Code after the scene may draw from the default vertex array: no attribute of the engine's stays enabled.
    if (Valid()) GLESStateCache().DisableAttributes();
    TQuillonContext::DoEndScene();
}

bool TQuillonContextOpenGLES::Valid() const {
    return IsContextAvailable();
}

size_t TQuillonContextOpenGLES::ReadBackBufferSize() {
    return GReadBack.size();
}

void TQuillonContextOpenGLES::SetNearestSampling(int AFirstUnit, int ACount, bool AEnabled) {
    // A nonpositive count or negative first unit does nothing; the nearest sampler is made on
    // first use and kept until the context is destroyed.
    if (!IsContextAvailable() || ACount <= 0 || AFirstUnit < 0) return;
    if (AEnabled && FNearestSampler == 0) {
        glGenSamplers(1, &FNearestSampler);
        glSamplerParameteri(FNearestSampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glSamplerParameteri(FNearestSampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glSamplerParameteri(FNearestSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(FNearestSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // Sampler 0 hands each unit back to its texture's own filtering and wrapping. Example: first
    // unit 2 and count 3 bind units 2, 3 and 4.
    const GLuint sampler = AEnabled ? FNearestSampler : 0;
    for (int unit = AFirstUnit; unit < AFirstUnit + ACount; ++unit) glBindSampler(static_cast<GLuint>(unit), sampler);
}

void TQuillonContextOpenGLES::FreeReadBackBuffer() {
    // Swapping with an empty vector releases the memory, which clear alone would keep.
    std::vector<uint8_t>().swap(GReadBack);
}

// --- mapping tables -----------------------------------------------------------------------------------------------

uint32_t TQuillonContextOpenGLES::BlendFactorToGL(TBlendFactor AFactor) {
    static constexpr GLenum Values[] = {GL_ZERO,
                                        GL_ONE,
                                        GL_SRC_COLOR,
                                        GL_ONE_MINUS_SRC_COLOR,
                                        GL_SRC_ALPHA,
                                        GL_ONE_MINUS_SRC_ALPHA,
                                        GL_DST_ALPHA,
                                        GL_ONE_MINUS_DST_ALPHA,
                                        GL_DST_COLOR,
                                        GL_ONE_MINUS_DST_COLOR,
                                        GL_SRC_ALPHA_SATURATE};
    // Each table is indexed by the enum's ordinal; the assertion stops the build when the enum
    // gains a value the table lacks.
    static_assert(std::size(Values) == BlendFactorCount);
    const size_t index = static_cast<size_t>(AFactor);
    // An ordinal past the table, possible after a cast, falls back to a harmless default instead
    // of reading outside the array.
    return index < std::size(Values) ? Values[index] : GL_ZERO;
}

uint32_t TQuillonContextOpenGLES::BlendEquationToGL(TBlendEquationFunc AFunc) {
    static constexpr GLenum Values[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    static_assert(std::size(Values) == BlendEquationFuncCount);
    const size_t index = static_cast<size_t>(AFunc);
    return index < std::size(Values) ? Values[index] : GL_FUNC_ADD;
}

uint32_t TQuillonContextOpenGLES::StencilOpToGL(TStencilOpEx AOp) {
    static constexpr GLenum Values[] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                        GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    static_assert(std::size(Values) == StencilOpExCount);
    const size_t index = static_cast<size_t>(AOp);
    return index < std::size(Values) ? Values[index] : GL_KEEP;
}

uint32_t TQuillonContextOpenGLES::StencilFuncToGL(TStencilFunc AFunc) {
    static constexpr GLenum Values[] = {GL_NEVER,  GL_LESS,  GL_LEQUAL,   GL_GREATER,
                                        GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
    static_assert(std::size(Values) == StencilFuncCount);
    const size_t index = static_cast<size_t>(AFunc);
    return index < std::size(Values) ? Values[index] : GL_ALWAYS;
}

uint32_t TQuillonContextOpenGLES::PrimitivesKindToGL(TQuillonPrimitivesKind AKind) {
    static constexpr GLenum Values[] = {GL_POINTS,     GL_LINES,          GL_TRIANGLES,   GL_LINE_LOOP,
                                        GL_LINE_STRIP, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
    static_assert(std::size(Values) == QuillonPrimitivesKindCount);
    const size_t index = static_cast<size_t>(AKind);
    // 0 is also GL_POINTS, so DoDrawPrimitivesBatch tells an unknown kind from points by the kind
    // itself.
    return index < std::size(Values) ? Values[index] : 0;
}

uint32_t TQuillonContextOpenGLES::GetTextureByTextureIndex(int AIndex) const {
    // Units 0 to 31 map straight, e.g. 5 gives GL_TEXTURE5; anything else, such as 40 or -1, gives
    // unit 0.
    return AIndex >= 0 && AIndex < 32 ? GL_TEXTURE0 + static_cast<GLenum>(AIndex) : GL_TEXTURE0;
}

uint32_t TQuillonContextOpenGLES::MemoryBarrierFlagToBits(TMemoryBarrierFlag AFlag) const {
    static constexpr GLbitfield Values[] = {
        GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT, GL_ELEMENT_ARRAY_BARRIER_BIT,       GL_UNIFORM_BARRIER_BIT,
        GL_TEXTURE_FETCH_BARRIER_BIT,       GL_SHADER_IMAGE_ACCESS_BARRIER_BIT, GL_COMMAND_BARRIER_BIT,
        GL_PIXEL_BUFFER_BARRIER_BIT,        GL_TEXTURE_UPDATE_BARRIER_BIT,      GL_BUFFER_UPDATE_BARRIER_BIT,
        GL_FRAMEBUFFER_BARRIER_BIT,         GL_TRANSFORM_FEEDBACK_BARRIER_BIT,  GL_ATOMIC_COUNTER_BARRIER_BIT,
        GL_SHADER_STORAGE_BARRIER_BIT};
    static_assert(std::size(Values) == MemoryBarrierFlagCount);
    const size_t index = static_cast<size_t>(AFlag);
    // An unknown flag gives 0 bits, and the barrier callers then skip the GL call.
    return index < std::size(Values) ? Values[index] : 0;
}

// --- viewport and fixed-function helpers --------------------------------------------------------------------------

void TQuillonContextOpenGLES::StorePreviousContextSize() {
    // Remembers the viewport GL currently holds, in GetContextSize's x, y, width, height form.
    FOldViewport = GetContextSize();
}

void TQuillonContextOpenGLES::SetContextSize(int AX, int AY, int AWidth, int AHeight) {
    // Negative sizes are clamped to 0, since GL rejects a negative viewport size with an error.
    if (IsContextAvailable()) glViewport(AX, AY, std::max(AWidth, 0), std::max(AHeight, 0));
}

TQuillonContextSize TQuillonContextOpenGLES::GetContextSize() {
    TQuillonContextSize size{};
    // Without a context the size stays all zero.
    if (IsContextAvailable()) glGetIntegerv(GL_VIEWPORT, size.data());
    return size;
}

void TQuillonContextOpenGLES::SetMemoryBarrierBits(TMemoryBarrierFlags AFlags) {
    const GLbitfield bits = MemoryBarrierFlagsToBits(AFlags);
    // No barrier is issued for an empty set.
    if (bits != 0 && IsContextAvailable()) glMemoryBarrier(bits);
}

void TQuillonContextOpenGLES::SetMemoryBarrierBit(TMemoryBarrierFlag AFlag) {
    const GLbitfield bits = MemoryBarrierFlagToBits(AFlag);
    if (bits != 0 && IsContextAvailable()) glMemoryBarrier(bits);
}

void TQuillonContextOpenGLES::FetchMemoryBarrierBit() {
    if (IsContextAvailable()) glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

void TQuillonContextOpenGLES::SetFlatShading() {
    if (IsContextAvailable()) glShadeModel(GL_FLAT);
}

void TQuillonContextOpenGLES::SetSmoothShading() {
    if (IsContextAvailable()) glShadeModel(GL_SMOOTH);
}

void TQuillonContextOpenGLES::DrawScreenRectangle(const TAlphaColorF& AColor) {
    if (!IsContextAvailable()) return;
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    // Program 0 puts the quad on the fixed-function path; the program that was in use is restored
    // at the end.
    glUseProgram(0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Unit space with y growing downward: the quad (0,0)-(1,1) covers the whole viewport whatever
    // its size.
    glOrtho(0, 1, 1, 0, 0, 1);
    glColor4f(AColor.R, AColor.G, AColor.B, AColor.A);
    glBegin(GL_QUADS);
    glVertex2f(0, 0);
    glVertex2f(0, 1);
    glVertex2f(1, 1);
    glVertex2f(1, 0);
    glEnd();
    glPopMatrix();
    // Both matrices come back from their stacks, and modelview is left as the current matrix mode.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glUseProgram(static_cast<GLuint>(program));
}

void TQuillonContextOpenGLES::BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                                         float AFar) {
    // The engine gives top before right; GL wants left, right, bottom, top. The ortho matrix is
    // multiplied onto the current one.
    if (IsContextAvailable()) glOrtho(ALeft, ARight, ABottom, ATop, ANear, AFar);
}

// --- context states -----------------------------------------------------------------------------------------------

namespace {

// One state through the state cache.
void ApplyContextState(TGLESStateCache& ACache, TContextState AState) {
    using Cap = TGLESStateCache::TCap;
    switch (AState) {
        // The scene states change nothing at the GL level here.
        case TContextState::cs2DScene:
        case TContextState::cs3DScene:
            break;
        case TContextState::csZTestOn:
            ACache.SetEnabled(Cap::DepthTest, true);
            // Less-or-equal lets a fragment at exactly the stored depth pass, so a second pass
            // over the same geometry still draws.
            ACache.SetDepthFunc(GL_LEQUAL);
            break;
        case TContextState::csZTestOff:
            ACache.SetEnabled(Cap::DepthTest, false);
            break;
        case TContextState::csZWriteOn:
        case TContextState::csZWriteOff:
            ACache.SetDepthMask(AState == TContextState::csZWriteOn);
            break;
        case TContextState::csAlphaBlendOn:
        case TContextState::csAlphaBlendOff:
            ACache.SetEnabled(Cap::Blend, AState == TContextState::csAlphaBlendOn);
            break;
        case TContextState::csStencilOn:
        case TContextState::csStencilOff:
            ACache.SetEnabled(Cap::StencilTest, AState == TContextState::csStencilOn);
            break;
        case TContextState::csColorWriteOn:
        case TContextState::csColorWriteOff:
            ACache.SetColorMask(AState == TContextState::csColorWriteOn);
            break;
        case TContextState::csScissorOn:
        case TContextState::csScissorOff:
            ACache.SetEnabled(Cap::ScissorTest, AState == TContextState::csScissorOn);
            break;
        case TContextState::csFrontFace:
        case TContextState::csBackFace:
            // Clockwise is the front winding; csFrontFace culls back faces and csBackFace culls
            // front faces.
            ACache.SetCullFace(GL_CW, AState == TContextState::csFrontFace ? GL_BACK : GL_FRONT);
            ACache.SetEnabled(Cap::CullFace, true);
            break;
        case TContextState::csAllFace:
            ACache.SetEnabled(Cap::CullFace, false);
            break;
    }
}

}  // namespace

void TQuillonContextOpenGLES::DoSetContextState(TContextState AState) {
    // Single states are ignored while FMultipleSetContextState is positive, and whenever no
    // context is available.
    if (FMultipleSetContextState > 0 || !IsContextAvailable()) return;
    ApplyContextState(GLESStateCache(), AState);
}

void TQuillonContextOpenGLES::DoSetContextStates(TContextStates AStates) {
    if (!IsContextAvailable()) return;
    TGLESStateCache& cache = GLESStateCache();
    // Skipped only when the same set is asked again and the cache has counted no state writes
    // since it was last applied; any write through the cache, from anywhere, forces a full
    // reapply.
    if (AStates == FAppliedStates && cache.StateWrites() == FAppliedWrites) return;
    using S = TContextState;
    // Of two partners in one set, "off" wins.
    const auto pair = [&](S AOn, S AOff) {
        if (AStates.Contains(AOff))
            ApplyContextState(cache, AOff);
        else if (AStates.Contains(AOn))
            ApplyContextState(cache, AOn);
    };
    // Example: a set holding both csZWriteOn and csZWriteOff leaves depth writes off.
    pair(S::csZWriteOn, S::csZWriteOff);
    pair(S::csZTestOn, S::csZTestOff);
    pair(S::csAlphaBlendOn, S::csAlphaBlendOff);
    pair(S::csStencilOn, S::csStencilOff);
    pair(S::csColorWriteOn, S::csColorWriteOff);
    pair(S::csScissorOn, S::csScissorOff);
    // Of the two culling faces, the front face wins; either wins over culling nothing.
    if (AStates.Contains(S::csFrontFace))
        ApplyContextState(cache, S::csFrontFace);
    else if (AStates.Contains(S::csBackFace))
        ApplyContextState(cache, S::csBackFace);
    else if (AStates.Contains(S::csAllFace))
        ApplyContextState(cache, S::csAllFace);
    // Both are recorded only after a full apply, so an early return never records a set GL did not
    // receive.
    FAppliedStates = AStates;
    FAppliedWrites = cache.StateWrites();
}

// --- clearing -----------------------------------------------------------------------------------------------------

void TQuillonContextOpenGLES::DoClear(TClearTargets ATargets, TAlphaColor AColor, float ADepth, uint32_t AStencil) {
    // Both entry points share one body; the caller tag only picks which error message a failure
    // raises.
    ClearTargets(ATargets, AColor, ADepth, AStencil, TClearCaller::Clear);
}

void TQuillonContextOpenGLES::DoClearEx(TClearTargets ATargets, TAlphaColor AColor, float ADepth, uint32_t AStencil) {
    ClearTargets(ATargets, AColor, ADepth, AStencil, TClearCaller::ClearEx);
}

void TQuillonContextOpenGLES::ClearTargets(TClearTargets ATargets, TAlphaColor AColor, float ADepth, uint32_t AStencil,
                                           TClearCaller ACaller) {
    if (!Valid()) return;
    GLbitfield mask = 0;
    // Depth and stencil are cleared only when the context has a depth-stencil buffer; without one
    // those targets are dropped and nothing is raised.
    const bool depth = FDepthStencil && ATargets.Contains(TClearTarget::Depth);
    TGLESStateCache& cache = GLESStateCache();
    bool depthWriteMask = true;
    if (depth) {
        // Read from GL: code outside the cache may have set it.
        depthWriteMask = cache.ReadDepthMask();
        // glClear leaves depth alone while depth writes are masked, so the mask is forced on for
        // the clear and put back below.
        cache.SetDepthMask(true);
        glClearDepthf(ADepth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (FDepthStencil && ATargets.Contains(TClearTarget::Stencil)) {
        glClearStencil(static_cast<GLint>(AStencil));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (ATargets.Contains(TClearTarget::Color)) {
        const TAlphaColorF color = TAlphaColorF::Create(AColor);
        glClearColor(color.R, color.G, color.B, color.A);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    // The mask may be 0, e.g. depth alone asked without a depth-stencil buffer; the clear then
    // does nothing.
    glClear(mask);
    int code = 0;
    HasAnyErrors(code);
    // The write mask goes back before any error is raised: a failed clear must not leave depth writes on.
    if (depth) cache.SetDepthMask(depthWriteMask);
    int restoreCode = 0;
    // Restore errors are asked only when the clear passed, so the first failure's code is the one
    // reported.
    if (code == 0) HasAnyErrors(restoreCode);
    code |= restoreCode;
    if (code == 0) return;
    // ClearEx failures raise through RaiseContextError with their own message; the others go
    // through RaiseContextMethodError.
    if (ACaller == TClearCaller::ClearEx)
        RaiseContextError(this, FormatMessage(context_messages::ClearExFailed, "DoClearEx", code));
    RaiseContextMethodError(FormatMessage(context_messages::ClearFailed, code));
}

void TQuillonContextOpenGLES::DoClearBufferFloat(int ABufferIndex, const float* AValues) {
    if (AValues == nullptr || !IsContextAvailable()) return;
    // Clears one colour draw buffer to four floats; the clear colour set by glClearColor is left
    // unchanged.
    glClearBufferfv(GL_COLOR, ABufferIndex, AValues);
}

// --- stencil, polygon offset, smoothing, point sprites ------------------------------------------------------------

void TQuillonContextOpenGLES::DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {
    if (!Valid()) return;
    // The framework's operations are the first six of the engine's, in the same order.
    GLESStateCache().SetStencilOp(StencilOpToGL(static_cast<TStencilOpEx>(AFail)),
                                  StencilOpToGL(static_cast<TStencilOpEx>(AZFail)),
                                  StencilOpToGL(static_cast<TStencilOpEx>(AZPass)));
    // Each stencil setting checks for GL errors at once and raises under its own method name.
    if (HasAnyErrors()) RaiseContextMethodError("DoSetStencilOp");
}

void TQuillonContextOpenGLES::DoSetStencilFunc(TStencilFunc AFunc, uint32_t ARef, uint32_t AMask) {
    if (!Valid()) return;
    GLESStateCache().SetStencilFunc(StencilFuncToGL(AFunc), static_cast<GLint>(ARef), AMask);
    if (HasAnyErrors()) RaiseContextMethodError("DoSetStencilFunc");
}

void TQuillonContextOpenGLES::DoSetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail,
                                                     TStencilOpEx AFrontZPass, TStencilOpEx ABackFail,
                                                     TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                                                     uint32_t AFrontMask, uint32_t ABackMask) {
    if (!IsContextAvailable()) return;
    // The separate-face calls of OpenGL 2.0 do what the two-sided stencil extension did, on every driver.
    glStencilOpSeparate(GL_BACK, StencilOpToGL(ABackFail), StencilOpToGL(ABackZFail), StencilOpToGL(ABackZPass));
    glStencilMaskSeparate(GL_BACK, ABackMask);
    glStencilOpSeparate(GL_FRONT, StencilOpToGL(AFrontFail), StencilOpToGL(AFrontZFail), StencilOpToGL(AFrontZPass));
    glStencilMaskSeparate(GL_FRONT, AFrontMask);
    // These calls bypass the cache, so it drops its stencil values and later settings are not
    // skipped as already applied.
    GLESStateCache().ForgetStencil();
}

void TQuillonContextOpenGLES::DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
    if (!IsContextAvailable()) return;
    // Factor and units are given only when the offset is switched on; switching it off keeps GL's
    // last values.
    if (AMode == TPolygonOffsetFill::pofOffsetFillOn) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(AFactor, AUnits);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

void TQuillonContextOpenGLES::DoSetSmoothMode(TSmoothTargets ATargets) {
    // Stored before the context check, so the field holds the last request even when GL was not
    // reached.
    FSmoothTargets = ATargets;
    if (!IsContextAvailable()) return;
    EnableCap(GL_POINT_SMOOTH, ATargets.Contains(TSmoothTarget::stPoints));
    EnableCap(GL_LINE_SMOOTH, ATargets.Contains(TSmoothTarget::stLines));
    EnableCap(GL_POLYGON_SMOOTH, ATargets.Contains(TSmoothTarget::stPolygons));
}

void TQuillonContextOpenGLES::DoSetPointSprites(bool AEnabled) {
    if (!IsContextAvailable()) return;
    if (!AEnabled) {
        glDisable(GL_POINT_SPRITE);
        return;
    }
    // Program point size lets the vertex shader choose each point's size, inside the minimum and
    // maximum set below.
    glEnable(GL_PROGRAM_POINT_SIZE);
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
    glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
    glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
    // GL_UPPER_LEFT unless FPointOrigin was changed.
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
    glEnable(GL_POINT_SPRITE);
}

void TQuillonContextOpenGLES::DoSetPointSpriteTextureMode() {
    if (!IsContextAvailable()) return;
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    // These parameters go to whatever texture is bound to GL_TEXTURE_2D on the active unit.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// --- drawing ------------------------------------------------------------------------------------------------------

void TQuillonContextOpenGLES::DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                                    std::span<const TVertexDeclaration> ADeclaration, int AVertexSize,
                                                    int AVertexCount, int AIndexSize, int AIndexCount) {
    // Both are for this one draw, whatever happens to it.
    TMeshBufferObject* const cache = FCurrentCache;
    FCurrentCache = nullptr;
    auto* const layered = dynamic_cast<ILayeredMaterial*>(FCurrentLayeredMaterial);
    FCurrentLayeredMaterial = nullptr;
    // Cache and material are already taken at this point, so a return here still leaves neither
    // for the next draw.
    if (!Valid()) return;
    // A draw with neither a mesh cache nor client vertices has nothing to read.
    if (cache == nullptr && AVertices == nullptr) return;

    try {
        TVertexSource source;
        source.Cache = cache;
        // Attributes that read the caller's memory or the decompressed copy are disabled after the batch, also when
        // it fails half-way: that memory is gone then.
        struct TAttributeCleanup {
            const TVertexSource& Source;
            ~TAttributeCleanup() {
                if (Source.ClientAttributes != 0)
                    GLESStateCache().UseAttributes(static_cast<uint16_t>(Source.Attributes & ~Source.ClientAttributes));
            }
        } attributeCleanup{source};

        // A vertex count of 0 passes and draws nothing; a zero or negative vertex size is always
        // rejected.
        if (AVertexSize <= 0 || AVertexCount < 0)
            throw EContext3DException(FormatMessage(context_messages::InvalidVertexLayout, AVertexCount, AVertexSize));
        CheckDeclaration(ADeclaration, AVertexSize);
        // A mesh cache takes priority; client vertices are used only without one.
        if (cache != nullptr)
            SetupVertexSource(source, ADeclaration, AVertexSize, AVertexCount);
        else
            SetupClientSource(source, AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                              AIndexCount);

        const GLenum mode = PrimitivesKindToGL(source.Kind);
        // An unknown kind raises before any draw is issued.
        if (mode == 0 && source.Kind != TQuillonPrimitivesKind::Points)
            throw EContext3DException(
                FormatMessage(context_messages::UnknownPrimitiveKind, static_cast<int>(source.Kind)));
        const bool lines = IsLineKind(source.Kind);
        // Cached meshes use their own width; client batches use 1. The cleanup below puts 1 back
        // after either.
        if (lines) glLineWidth(cache != nullptr ? source.LineWidth : 1.0f);
        struct TLineWidthCleanup {
            bool Active;
            ~TLineWidthCleanup() {
                if (Active) glLineWidth(1.0f);
            }
        } lineWidthCleanup{lines};

        // API errors of the batch are asked for once a scene, when it ends (DoEndScene): a query here would wait for
        // the driver on every draw.
        if (layered == nullptr)
            DrawBatchOnce(source, AIndices, AVertexCount, AIndexSize, AIndexCount);
        else
            DrawLayers(*layered, source, AIndices, AVertexCount, AIndexSize, AIndexCount);
    } catch (const std::exception& e) {
        // Every standard exception comes out as a context exception carrying the inner message;
        // the cleanups of the block have already run by then.
        throw EContext3DException(FormatMessage(context_messages::BatchFailed, e.what()));
    }
}

void TQuillonContextOpenGLES::SetupVertexSource(TVertexSource& ASource,
                                                std::span<const TVertexDeclaration> ADeclaration, int AVertexSize,
                                                int AVertexCount) {
    TMeshBufferObject* const cache = ASource.Cache;
    TGLESStateCache& state = GLESStateCache();
    // Kind and line width come from the cache, not from the caller's arguments.
    ASource.Kind = cache->GetKind();
    ASource.LineWidth = cache->GetLineWidth();
    // Pointers are given on the default vertex array, where client pointers are allowed too.
    state.BindVertexArray(0);
    // The static buffer's name when it holds anything (a pointer into an empty buffer would read nothing), else 0.
    TMeshBufferObject* const owner = cache->GetStaticBuffer();
    TBufferObject* const staticAll = owner != nullptr ? owner->FindBuffer(TMeshBufferComponent::All) : nullptr;
    // Zero when there is no static buffer, no whole-vertex component, or it is empty.
    const GLuint staticVertices = staticAll != nullptr && staticAll->GetSize() > 0 ? staticAll->GetHandle() : 0;
    // The state cache binds each pointer's buffer when, and only when, the pointer has to be given anew.
    const auto pointers = [&](GLuint ABuffer, const uint8_t* ABase, TAttributeSet ASet) {
        SetAttributePointers(ADeclaration, AVertexSize, ABuffer, ABase, ASet, ASource.Attributes);
    };
    const auto positions = [&](GLuint ABuffer, const void* APointer) {
        state.SetAttributePointer(0, {ABuffer, 3, GL_FLOAT, GL_FALSE, 12, APointer});
        ASource.Attributes |= 1;
    };
    // Sources in order of priority: compressed positions, compressed whole vertices, a position
    // buffer of its own, then the static interleaved buffer.
    if (cache->GetIsCompressed(TMeshBufferComponent::Vertex)) {
        ASource.Decompressed = cache->Decompress(TMeshBufferComponent::Vertex);
        // Positions are three floats, 12 bytes each: 100 vertices need at least 1200 bytes.
        if (ASource.Decompressed.size() < static_cast<size_t>(AVertexCount) * 12)
            throw EContext3DException(FormatMessage(context_messages::CompressedPositionsShort,
                                                    ASource.Decompressed.size(), AVertexCount, AVertexCount * 12));
        positions(0, ASource.Decompressed.data());
        // Only location 0 reads client memory; the other attributes read the static buffer at
        // their offsets with stride AVertexSize.
        ASource.ClientAttributes = 1;
        if (staticVertices != 0) pointers(staticVertices, nullptr, TAttributeSet::AllButPosition);
    } else if (cache->GetIsCompressed(TMeshBufferComponent::All)) {
        ASource.Decompressed = cache->Decompress(TMeshBufferComponent::All);
        if (ASource.Decompressed.size() < static_cast<size_t>(AVertexCount) * static_cast<size_t>(AVertexSize))
            throw EContext3DException(FormatMessage(context_messages::CompressedVerticesShort,
                                                    ASource.Decompressed.size(), AVertexCount,
                                                    static_cast<long long>(AVertexCount) * AVertexSize));
        pointers(0, ASource.Decompressed.data(), TAttributeSet::All);
        // Every attribute reads the decoded copy, so all of them are disabled after the batch.
        ASource.ClientAttributes = ASource.Attributes;
    } else if (cache->ComponentAvailable(TMeshBufferComponent::Vertex)) {
        TBufferObject* buffer = cache->GetComponent(TMeshBufferComponent::Vertex);
        if (buffer == nullptr) throw EContext3DException(context_messages::PositionBufferMissing);
        if (buffer->GetSize() <= 0) throw EContext3DException(context_messages::DrawBufferEmpty);
        positions(buffer->GetHandle(), nullptr);
        if (staticVertices != 0) pointers(staticVertices, nullptr, TAttributeSet::AllButPosition);
    } else if (staticAll != nullptr) {
        // A static buffer that exists but holds nothing cannot be drawn from.
        if (staticVertices == 0) throw EContext3DException(context_messages::DrawBufferEmpty);
        pointers(staticVertices, nullptr, TAttributeSet::All);
    } else {
        throw EContext3DException(context_messages::MeshBufferMissing);
    }
}

void TQuillonContextOpenGLES::SetupClientSource(TVertexSource& ASource, TPrimitivesKind AKind, const void* AVertices,
                                                const void* AIndices, std::span<const TVertexDeclaration> ADeclaration,
                                                int AVertexSize, int AVertexCount, int AIndexSize, int AIndexCount) {
    // The caller's kind is taken by its ordinal.
    ASource.Kind = static_cast<TQuillonPrimitivesKind>(AKind);
    if (AIndexCount > 0 && AIndices == nullptr)
        throw EContext3DException(FormatMessage(context_messages::IndicesWithoutData, AIndexCount));
    // Only 16- and 32-bit indices are checked here; any other size raises later, in DrawElements.
    if (AIndexSize == 2) CheckIndexRange<uint16_t>(AIndices, AIndexCount, AVertexCount);
    if (AIndexSize == 4) CheckIndexRange<uint32_t>(AIndices, AIndexCount, AVertexCount);
    // Client pointers are read as offsets while a buffer or vertex array is bound.
    TGLESStateCache& state = GLESStateCache();
    state.BindVertexArray(0);
    SetAttributePointers(ADeclaration, AVertexSize, 0, static_cast<const uint8_t*>(AVertices), TAttributeSet::All,
                         ASource.Attributes);
    // All attributes point at the caller's memory, so all are disabled after the batch.
    ASource.ClientAttributes = ASource.Attributes;
}

void TQuillonContextOpenGLES::DrawLayers(ILayeredMaterial& ALayered, const TVertexSource& ASource, const void* AIndices,
                                         int AVertexCount, int AIndexSize, int AIndexCount) {
    using Cap = TGLESStateCache::TCap;
    TGLESStateCache& state = GLESStateCache();
    // Saved before anything changes, so the cleanup can put the blend table back whatever happens
    // below.
    const TBlendSettings savedBlending = GetBlendings();
    // Read from GL: code outside the cache may have switched them.
    const bool blendWasOn = state.ReadEnabled(Cap::Blend);
    const bool depthWasOn = state.ReadEnabled(Cap::DepthTest);
    FBlendingBuffers = {};
    // Blend table, blending and the depth test are as they were after the layers, also on an error.
    struct TLayerCleanup {
        TQuillonContextOpenGLES& Context;
        const TBlendSettings& Saved;
        bool BlendWasOn, DepthWasOn;
        ~TLayerCleanup() {
            Context.SetBlendings(Saved);
            TGLESStateCache& state = GLESStateCache();
            // Buffer 0 is what the global switch reads back.
            if (SupportsIndexedBlending())
                state.SetBlendEnabled(0, BlendWasOn);
            else
                state.SetEnabled(Cap::Blend, BlendWasOn);
            state.SetEnabled(Cap::DepthTest, DepthWasOn);
        }
    } layerCleanup{*this, savedBlending, blendWasOn, depthWasOn};

    // The base pass runs with the material and blending already set by the caller.
    DrawBatchOnce(ASource, AIndices, AVertexCount, AIndexSize, AIndexCount);
    // A negative layer count draws no layers.
    const int layers = std::max(ALayered.GetMaterialsCount(), 0);
    for (int layer = 0; layer < layers; ++layer) {
        // Blending is switched on for the layers when the base pass ran without it.
        if (!blendWasOn) state.SetEnabled(Cap::Blend, true);
        // The first layer switches the depth test off and resets every blend setting once; later
        // layers keep what earlier ones left.
        if (layer == 0) {
            state.SetEnabled(Cap::DepthTest, false);
            const TBlendSetting reset = TBlendSetting::ResetSetting(true);
            for (int i = 0; i < BlendSettingCount; ++i) SetBlendingByIndex(i, reset);
        }
        TMaterial* material = ALayered.GetLayerMaterial(*this, layer);
        // A layer without a material is skipped, and its index does not shift the others.
        if (material == nullptr) continue;
        ApplyMaterial(material);
        DrawBatchOnce(ASource, AIndices, AVertexCount, AIndexSize, AIndexCount);
        ResetMaterial(material);
    }
}

void TQuillonContextOpenGLES::DrawBatchOnce(const TVertexSource& ASource, const void* AIndices, int AVertexCount,
                                            int AIndexSize, int AIndexCount) {
    const GLenum mode = PrimitivesKindToGL(ASource.Kind);
    TGLESStateCache& state = GLESStateCache();
    if (ASource.Cache == nullptr) {
        // Client indices are read as such only while no element buffer is bound.
        state.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        DrawElements(mode, ASource.Attributes, AVertexCount, AIndexSize, AIndexCount, AIndices);
        return;
    }
    TMeshBufferObject* owner = ASource.Cache->GetStaticBuffer();
    TBufferObject* const indexBuffer = owner != nullptr ? owner->FindBuffer(TMeshBufferComponent::Indices) : nullptr;
    // A cached mesh without an index buffer, or with an empty one, draws nothing.
    if (indexBuffer == nullptr) return;
    const int64_t bytes = indexBuffer->GetSize();
    if (bytes <= 0) return;
    state.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer->GetHandle());
    // The index count comes from the buffer's size: 600 bytes of 16-bit indices give 300 indices.
    if (AIndexSize == 2 || AIndexSize == 4)
        DrawElements(mode, ASource.Attributes, AVertexCount, AIndexSize, static_cast<int>(bytes / AIndexSize), nullptr);
    else
        DrawElements(mode, ASource.Attributes, AVertexCount, AIndexSize, 0, nullptr);  // raises the index-size error
}

void TQuillonContextOpenGLES::DrawElements(uint32_t AMode, uint16_t AAttributes, int AVertexCount, int AIndexSize,
                                           int AIndexCount, const void* AIndices) {
    // Statistics count at least one instance and are added before the draw, so a draw that then
    // raises is still counted.
    const int64_t instances = std::max(1, FInstanceCount);
    ++DrawCalls;
    TotalVertexCount += AVertexCount * instances;
    TotalIndexCount += std::max(AIndexCount, 0) * instances;
    DrawInstances += instances;

    TGLESStateCache& state = GLESStateCache();
    if (FInstanceCount < 1) {
        if (AIndexSize != 2 && AIndexSize != 4) throw EContext3DException(context_messages::IndexSizeInvalid);
        // Locations outside AAttributes are disabled by the cache before the draw.
        state.UseAttributes(AAttributes);
        // 16-bit without indices draws the vertices in order; 32-bit without indices draws nothing.
        if (AIndexSize == 2 && AIndexCount < 1)
            glDrawArrays(AMode, 0, AVertexCount);
        else if (AIndexCount > 0)
            glDrawElements(AMode, AIndexCount, AIndexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, AIndices);
        return;
    }

    // Instanced: the per-instance matrix rows at locations 12 to 15 with divisor 1, for this one draw. They stay set
    // for the next instanced draw; a draw that is not instanced disables them, so their divisor reads nothing.
    const int count = FInstanceCount;
    struct TInstanceCleanup {
        TQuillonContextOpenGLES& Context;
        // Instancing is unset after this one draw, also when it raises.
        ~TInstanceCleanup() { Context.UnsetInstances(); }
    } cleanup{*this};
    if (AIndexSize != 2 && AIndexSize != 4) throw EContext3DException(context_messages::InstancedIndexSizeInvalid);
    // The instance buffer is made on the first instanced draw and kept afterwards.
    if (!FInstanceVAO) CreateInstanceBuffer();
    const GLuint instanceBuffer = FInstanceVAO->GetHandle();
    for (GLuint row = 0; row < 4; ++row) {
        // Each instance advances one 64-byte matrix; row r starts r times 16 bytes in, so row 2
        // starts at byte 32.
        state.SetAttributePointer(InstanceMatrixLocation + row,
                                  {instanceBuffer, 4, GL_FLOAT, GL_FALSE, sizeof(TMatrix3D),
                                   reinterpret_cast<const void*>(static_cast<uintptr_t>(row * sizeof(TVector3D)))});
        state.SetAttributeDivisor(InstanceMatrixLocation + row, 1);
    }
    // 0xF shifted by 12 gives 0xF000, the bits of locations 12 to 15.
    state.UseAttributes(static_cast<uint16_t>(AAttributes | (0xFu << InstanceMatrixLocation)));
    glDrawElementsInstanced(AMode, AIndexCount, AIndexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, AIndices, count);
}

// --- shaders ------------------------------------------------------------------------------------------------------

void TQuillonContextOpenGLES::DoInitializeShader(TContextShader* AShader) {
    if (AShader == nullptr) return;
    // An invalid context raises; a shader without GLSL source keeps the handle it had.
    if (!Valid()) RaiseContextError(this, context_messages::ContextOpenGLESInvalid);
    const TContextShaderSource* source = AShader->GetSourceByArch(TContextShaderArch::GLSL);
    if (source == nullptr) return;
    AShader->SetHandle(DoBuildShader(GLShaderStage(ShaderKindEx(*AShader)), source->Code));
}

void TQuillonContextOpenGLES::DoFinalizeShader(TContextShader* AShader) {
    if (AShader == nullptr) return;
    const uintptr_t handle = AShader->GetHandle();
    // The handle is cleared before deletion, so a skipped or failed deletion never leaves the old
    // name on the shader.
    AShader->SetHandle(0);
    if (handle == 0 || !IsContextAvailable()) return;
    glDeleteShader(static_cast<GLuint>(handle));
    if (HasAnyErrors()) RaiseContextMethodError("DoFinalizeShader");
}

// --- uniform upload -----------------------------------------------------------------------------------------------
// Uploads name the current program explicitly, so they reach it whether or not it is the one in use (a draw leaves
// none in use).

const TContextShaderVariable* TQuillonContextOpenGLES::UploadTarget(const std::string& AName) const {
    if (!IsContextAvailable()) return nullptr;
    const TShaderProgram* program = GetCurrentProgram();
    if (program == nullptr || program->GetProg() == 0) return nullptr;
    const TContextShaderVariable* variable = program->FindVariable(AName);
    // A variable with a negative index counts as absent: the upload is skipped and no error is
    // asked for.
    return variable != nullptr && variable->Index >= 0 ? variable : nullptr;
}

void TQuillonContextOpenGLES::CheckUpload(const std::string& AName) {
    if (!HasAnyErrors()) return;
    try {
        RaiseContextError(this, FormatMessage(context_messages::ShaderVariableNotFound, AName.c_str()));
    } catch (const EContext3DException&) {
        // In design mode a failed upload is swallowed; otherwise the raised error goes on.
        if (!ContextDesignMode) throw;
    }
}

void TQuillonContextOpenGLES::DoSetShaderVariable(const std::string& AName, std::span<const TVector3D> AData) {
    const TContextShaderVariable* variable = UploadTarget(AName);
    if (variable == nullptr || AData.empty()) return;
    const GLuint program = static_cast<GLuint>(GetCurrentProgram()->GetProg());
    const GLint location = variable->Index;
    const TVector3D& first = AData[0];
    // The scalar and two- and three-component kinds take the first vector alone; other kinds
    // upload whole vectors.
    switch (variable->Kind) {
        case TContextShaderVariableKind::Float:
            glProgramUniform1f(program, location, first.X);
            break;
        case TContextShaderVariableKind::Float2:
            glProgramUniform2f(program, location, first.X, first.Y);
            break;
        case TContextShaderVariableKind::Float3:
            glProgramUniform3f(program, location, first.X, first.Y, first.Z);
            break;
        default: {
            // At most the declared element count is sent, and at least one: five vectors for a
            // variable of size 3 send three.
            const size_t count = std::min(AData.size(), static_cast<size_t>(std::max(variable->Size, 1)));
            static_assert(sizeof(TVector3D) == 4 * sizeof(float));
            glProgramUniform4fv(program, location, static_cast<GLsizei>(count),
                                reinterpret_cast<const GLfloat*>(AData.data()));
        }
    }
    CheckUpload(AName);
}

void TQuillonContextOpenGLES::DoSetShaderVariableMat4(const std::string& AName, const TMatrix3D& AMatrix) {
    const TContextShaderVariable* variable = UploadTarget(AName);
    if (variable == nullptr) return;
    // One matrix is given, so one is read, whatever element count the variable declares.
    static_assert(sizeof(TMatrix3D) == 16 * sizeof(float));
    glProgramUniformMatrix4fv(static_cast<GLuint>(GetCurrentProgram()->GetProg()), variable->Index, 1, GL_FALSE,
                              reinterpret_cast<const GLfloat*>(&AMatrix));
    CheckUpload(AName);
}

void TQuillonContextOpenGLES::DoSetShaderVariableInt(const std::string& AName, std::span<const int32_t> AValues) {
    const TContextShaderVariable* variable = UploadTarget(AName);
    if (variable == nullptr || AValues.empty()) return;
    const GLuint program = static_cast<GLuint>(GetCurrentProgram()->GetProg());
    // Integer takes the first value, IntegerArray all of them; any other kind returns without
    // uploading or checking errors.
    if (variable->Kind == TContextShaderVariableKind::Integer)
        glProgramUniform1i(program, variable->Index, AValues[0]);
    else if (variable->Kind == TContextShaderVariableKind::IntegerArray)
        glProgramUniform1iv(program, variable->Index, static_cast<GLsizei>(AValues.size()), AValues.data());
    else
        return;
    CheckUpload(AName);
}

void TQuillonContextOpenGLES::DoSetShaderVariable(const std::string& AName, TTexture* ATexture) {
    if (ATexture == nullptr) return;
    const TContextShaderVariable* variable = UploadTarget(AName);
    // A negative texture unit means the variable takes no texture.
    if (variable == nullptr || variable->TextureUnit < 0) return;
    bool imageBound = false;
    try {
        const int unit = variable->TextureUnit;
        TQuillonTextureKind kind = TQuillonTextureKind::Texture2D;
        auto* engineTexture = CachedDowncast<TQuillonTexture>(ATexture);
        // Textures outside the engine's own class are bound as 2D and are not told their unit.
        if (engineTexture != nullptr) {
            engineTexture->SetTextureUnit(unit);
            kind = engineTexture->GetKind();
        }
        GLenum target = GL_TEXTURE_2D;
        switch (kind) {
            case TQuillonTextureKind::Texture2D:
                target = GL_TEXTURE_2D;
                break;
            case TQuillonTextureKind::Texture3D:
            case TQuillonTextureKind::ImageTexture3D:
                target = GL_TEXTURE_3D;
                break;
            case TQuillonTextureKind::Array2D:
                target = GL_TEXTURE_2D_ARRAY;
                break;
            case TQuillonTextureKind::CubeMap:
                target = GL_TEXTURE_CUBE_MAP;
                break;
        }
        // The sampler holds its unit since the program was linked. The bind cannot fail: the target is the one the
        // texture was made with, and its name is its own; so the bind alone asks GL for no error.
        GLESStateCache().BindTexture(unit, target, static_cast<GLuint>(ATexture->GetHandle()));
        // The kind can be ImageTexture3D only when the texture is the engine's own, so
        // engineTexture is set here. The mip level is bound layered and write-only to image unit
        // 0.
        if (kind == TQuillonTextureKind::ImageTexture3D && !engineTexture->GetImageAccessable()) {
            glBindImageTexture(0, ATexture->GetHandle(), engineTexture->GetCurrentMipMapLevel(), GL_TRUE, 0,
                               GL_WRITE_ONLY, GL_RGBA8);
            imageBound = true;
        }
    } catch (const std::exception& e) {
        try {
            RaiseContextError(this, FormatMessage(context_messages::TextureVariableFailed, e.what()));
        } catch (const EContext3DException&) {
            if (!ContextDesignMode) throw;
            return;
        }
    }
    // Errors are asked only after an image bind; a plain texture bind asks none.
    if (imageBound) CheckUpload(AName);
}

// --- read-back ----------------------------------------------------------------------------------------------------

void TQuillonContextOpenGLES::DoCopyToBits(void* ABits, int APitch, const TRect& ARect) {
    if (!Valid() || !FDefaultFrameBuf) return;
    try {
        const TSize size = FDefaultFrameBuf->GetSize();
        // The frame buffer must match the context size, and the rectangle must match both, or
        // nothing is copied.
        if (size.Width != FWidth || size.Height != FHeight)
            throw Exception(
                FormatMessage(context_messages::FrameBufferSizeMismatch, size.Width, FWidth, size.Height, FHeight));
        if (ARect.Width() != size.Width || ARect.Height() != size.Height)
            throw Exception(FormatMessage(context_messages::DestinationSizeMismatch, size.Width, ARect.Width(),
                                          size.Height, ARect.Height()));
        // Four bytes per BGRA pixel: a 640-pixel row is 2560 bytes, and the pitch must be at least
        // that.
        const size_t rowSize = static_cast<size_t>(size.Width) * 4;
        if (ABits == nullptr || APitch < 0 || static_cast<size_t>(APitch) < rowSize)
            throw Exception(FormatMessage(context_messages::DestinationRowsShort, APitch, size.Width));
        const size_t needed = rowSize * static_cast<size_t>(size.Height);
        // A zero-area frame copies nothing and leaves the shared buffer as it was.
        if (needed == 0) return;
        // Reallocated only when the byte count changes, so frames of one size reuse the same
        // memory.
        if (GReadBack.size() != needed) GReadBack = std::vector<uint8_t>(needed);

        FDefaultFrameBuf->Bind(this);
        struct TUnbind {
            TQuillonContextOpenGLES& Context;
            // The default frame buffer is unbound on every way out, including an error.
            ~TUnbind() { Context.FDefaultFrameBuf->Unbind(&Context); }
        } unbind{*this};
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);  // a bound pack buffer would take the pointer for an offset
        // With four-byte pixels an alignment of 4 adds no row padding, so rows lie back to back as
        // rowSize assumes.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadPixels(0, 0, size.Width, size.Height, GL_BGRA, GL_UNSIGNED_BYTE, GReadBack.data());
        if (HasAnyErrors()) RaiseContextMethodError("DoCopyToBits");
        // The frame buffer's first row is the picture's bottom row.
        auto* destination = static_cast<uint8_t*>(ABits);
        // Read row d lands on destination row Height - 1 - d: with 480 rows, row 0 goes to row
        // 479.
        for (int d = 0; d < size.Height; ++d)
            std::memcpy(destination + static_cast<size_t>(size.Height - d - 1) * static_cast<size_t>(APitch),
                        GReadBack.data() + static_cast<size_t>(d) * rowSize, rowSize);
    } catch (const std::exception& e) {
        // Failures are logged and the copy is abandoned; nothing is raised to the caller.
        DebugLogF(context_messages::CopyToBitsFailed, e.what());
    }
}

void TQuillonContextOpenGLES::DoCopyToBitmap(TBitmap& ADest, const TRect& ARect) {
    if (!Valid() || !FDefaultFrameBuf) return;
    // The part of the rectangle that both the frame and the bitmap have.
    const TSize size = FDefaultFrameBuf->GetSize();
    // Example: rectangle (-10, 5, 800, 600) on a 640x480 frame and a 1024x768 bitmap copies left
    // 0, top 5, right 640, bottom 480.
    const int left = std::max({ARect.Left, 0}), top = std::max({ARect.Top, 0});
    const int right = std::min({ARect.Right, FWidth, size.Width, ADest.GetWidth()});
    const int bottom = std::min({ARect.Bottom, FHeight, size.Height, ADest.GetHeight()});
    if (right <= left || bottom <= top) return;
    const int width = right - left, height = bottom - top;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    {
        FDefaultFrameBuf->Bind(this);
        struct TUnbind {
            TQuillonContextOpenGLES& Context;
            ~TUnbind() { Context.FDefaultFrameBuf->Unbind(&Context); }
        } unbind{*this};
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        // GL counts rows from the bottom: with a frame height of 480 and bottom 480, reading
        // starts at GL row 0.
        glReadPixels(left, size.Height - bottom, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    }
    // Errors are asked after the frame buffer is unbound, before the bitmap is touched.
    if (HasAnyErrors()) RaiseContextMethodError("DoCopyToBitmap");
    TBitmapData data;
    if (!ADest.Map(TMapAccess::Write, data)) RaiseContextMethodError("DoCopyToBitmap");
    for (int d = 0; d < height; ++d)
        std::memcpy(data.GetScanline(bottom - 1 - d) + static_cast<size_t>(left) * 4,
                    pixels.data() + static_cast<size_t>(d) * static_cast<size_t>(width) * 4,
                    static_cast<size_t>(width) * 4);
    ADest.Unmap(data);
}
