/*
 * Keeps a shadow copy of GL state so that each setter calls GL only when its value differs from
 * the recorded one or nothing is recorded yet. Every public call except the Forget ones first runs
 * Check, which wipes the cache when the shared context's state generation has moved. Each value is
 * a TKnown whose Change both decides and records. Switches, depth, colour mask, culling, blending
 * and stencil count in FStateWrites; bindings, programs and attributes count in FWrites. Blend
 * state is held per draw buffer, and calls with an index outside a table go straight to GL.
 */
#include "engine/context/context_gles_state.h"

#include "framework/gl/gl_context.h"

namespace {

// Maps TCap to its GL enum by position, so the order must match DepthTest, Blend, StencilTest,
// ScissorTest, CullFace; the static_assert below checks only the count, not the order.
constexpr GLenum CapValues[] = {GL_DEPTH_TEST, GL_BLEND, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_CULL_FACE};
static_assert(std::size(CapValues) == size_t(TGLESStateCache::TCap::Count));

void EnableCap(GLenum ACap, bool AOn) {
    if (AOn)
        glEnable(ACap);
    else
        glDisable(ACap);
}

}  // namespace

// Built on first call; FGeneration starts at 0, and the first Check compares it with the context's
// generation.
TGLESStateCache& GLESStateCache() {
    static TGLESStateCache instance;
    return instance;
}

// Assigning a fresh cache makes every value unknown, but both counters are carried over and bumped
// by one, so they do not go back and a caller holding an earlier reading sees a change. E.g.
// FWrites 10 and FStateWrites 4 become 11 and 5, so Writes goes from 14 to 16.
void TGLESStateCache::Invalidate() {
    const uint64_t writes = FWrites, stateWrites = FStateWrites;
    *this = TGLESStateCache();
    // Without this the defaulted 0 would differ from any non-zero generation, and the next Check
    // would wipe the cache again.
    FGeneration = TGLSharedContext::StateGeneration();
    FWrites = writes + 1;
    FStateWrites = stateWrites + 1;
}

uint64_t TGLESStateCache::Writes() {
    Check();
    return FWrites + FStateWrites;
}

uint64_t TGLESStateCache::StateWrites() {
    Check();
    return FStateWrites;
}

// Compares by inequality, not order: any move of the generation, in either direction, forgets
// everything.
void TGLESStateCache::Check() {
    if (FGeneration != TGLSharedContext::StateGeneration()) Invalidate();
}

void TGLESStateCache::SetEnabled(TCap ACap, bool AOn) {
    Check();
    // For Blend, the cap entry and all 32 per-buffer Enabled entries are recorded, and GL is
    // called once if any of them changed. E.g. if buffer 3 was switched off by SetBlendEnabled
    // while the cap is known on, SetEnabled(Blend, true) still reaches glEnable.
    if (ACap == TCap::Blend) {
        // The global switch sets every draw buffer's.
        bool change = FEnabled[size_t(ACap)].Change(FStateWrites, AOn);
        // Change sits before the || so every buffer is recorded even after an earlier one reported
        // a change; swapping the operands would short-circuit and leave later buffers stale.
        for (TBlend& buffer : FBlend) change = buffer.Enabled.Change(FStateWrites, AOn) || change;
        if (change) EnableCap(GL_BLEND, AOn);
        return;
    }
    if (FEnabled[size_t(ACap)].Change(FStateWrites, AOn)) EnableCap(CapValues[size_t(ACap)], AOn);
}

// Unlike the setters, this asks GL on every call, then records the answer so that a later
// SetEnabled with the same value is skipped.
bool TGLESStateCache::ReadEnabled(TCap ACap) {
    Check();
    const bool on = glIsEnabled(CapValues[size_t(ACap)]) == GL_TRUE;
    FEnabled[size_t(ACap)].Change(FStateWrites, on);
    // Buffer 0 is what the global switch reads back; the others may differ.
    if (ACap == TCap::Blend) FBlend[0].Enabled.Change(FStateWrites, on);
    return on;
}

void TGLESStateCache::SetDepthFunc(GLenum AFunc) {
    Check();
    if (FDepthFunc.Change(FStateWrites, AFunc)) glDepthFunc(AFunc);
}

void TGLESStateCache::SetDepthMask(bool AOn) {
    Check();
    if (FDepthMask.Change(FStateWrites, AOn)) glDepthMask(AOn ? GL_TRUE : GL_FALSE);
}

bool TGLESStateCache::ReadDepthMask() {
    Check();
    // mask starts at GL_TRUE, which is the result if glGetBooleanv leaves it unwritten.
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    FDepthMask.Change(FStateWrites, mask == GL_TRUE);
    return mask == GL_TRUE;
}

void TGLESStateCache::SetColorMask(bool AOn) {
    Check();
    // One bool stands for all four channels, so the cache can express only all-on or all-off, and
    // GL gets that value for red, green, blue and alpha alike.
    if (!FColorMask.Change(FStateWrites, AOn)) return;
    const GLboolean mask = AOn ? GL_TRUE : GL_FALSE;
    glColorMask(mask, mask, mask, mask);
}

void TGLESStateCache::SetCullFace(GLenum AFrontFace, GLenum AMode) {
    Check();
    // The old pair and its known flag are saved before Change overwrites them, so that only the
    // half that moved is sent. E.g. with {GL_CCW, GL_BACK} known, SetCullFace(GL_CCW, GL_FRONT)
    // calls only glCullFace; with nothing known, both calls are made. Enabling culling is left to
    // SetEnabled(CullFace).
    const std::array<GLenum, 2> previous = FCullFace.Value;
    const bool known = FCullFace.Known;
    if (!FCullFace.Change(FStateWrites, {AFrontFace, AMode})) return;
    if (!known || previous[0] != AFrontFace) glFrontFace(AFrontFace);
    if (!known || previous[1] != AMode) glCullFace(AMode);
}

// Writes the pair into every draw buffer's entry and sends one non-indexed call, which sets all
// draw buffers in GL; the call is skipped only when all 32 entries already held the pair.
void TGLESStateCache::SetBlendEquation(GLenum AColor, GLenum AAlpha) {
    Check();
    bool change = false;
    for (TBlend& buffer : FBlend) change = buffer.Equation.Change(FStateWrites, {AColor, AAlpha}) || change;
    if (change) glBlendEquationSeparate(AColor, AAlpha);
}

// Uses the same scheme as SetBlendEquation with four factors. After one buffer was given other
// factors, this call sees that buffer differ and resends to all.
void TGLESStateCache::SetBlendFunc(GLenum AColorSource, GLenum AColorDest, GLenum AAlphaSource, GLenum AAlphaDest) {
    Check();
    bool change = false;
    for (TBlend& buffer : FBlend)
        change = buffer.Func.Change(FStateWrites, {AColorSource, AColorDest, AAlphaSource, AAlphaDest}) || change;
    if (change) glBlendFuncSeparate(AColorSource, AColorDest, AAlphaSource, AAlphaDest);
}

void TGLESStateCache::SetBlendEnabled(int ABuffer, bool AOn) {
    Check();
    const GLuint index = static_cast<GLuint>(ABuffer);
    // For indices 0 to 31 the buffer's entry decides. Any other index skips the cache and always
    // reaches glEnablei or glDisablei through the GLuint cast, so a negative ABuffer becomes a
    // large unsigned index.
    if (ABuffer >= 0 && ABuffer < DrawBufferCount) {
        if (!FBlend[size_t(ABuffer)].Enabled.Change(FStateWrites, AOn)) return;
        // The global switch reads back buffer 0.
        if (ABuffer == 0) FEnabled[size_t(TCap::Blend)].Change(FStateWrites, AOn);
    }
    if (AOn)
        glEnablei(GL_BLEND, index);
    else
        glDisablei(GL_BLEND, index);
}

void TGLESStateCache::SetBlendEquation(int ABuffer, GLenum AColor, GLenum AAlpha) {
    Check();
    // In-range buffers are skipped when unchanged, and other indices always reach GL. Only this
    // buffer's entry changes, so the entries may now differ between buffers.
    if (ABuffer >= 0 && ABuffer < DrawBufferCount &&
        !FBlend[size_t(ABuffer)].Equation.Change(FStateWrites, {AColor, AAlpha}))
        return;
    glBlendEquationSeparatei(static_cast<GLuint>(ABuffer), AColor, AAlpha);
}

void TGLESStateCache::SetBlendFunc(int ABuffer, GLenum AColorSource, GLenum AColorDest, GLenum AAlphaSource,
                                   GLenum AAlphaDest) {
    Check();
    if (ABuffer >= 0 && ABuffer < DrawBufferCount &&
        !FBlend[size_t(ABuffer)].Func.Change(FStateWrites, {AColorSource, AColorDest, AAlphaSource, AAlphaDest}))
        return;
    glBlendFuncSeparatei(static_cast<GLuint>(ABuffer), AColorSource, AColorDest, AAlphaSource, AAlphaDest);
}

void TGLESStateCache::SetStencilFunc(GLenum AFunc, GLint ARef, GLuint AMask) {
    Check();
    // ARef is stored as GLuint so that all three values fit one array; a negative reference keeps
    // its bit pattern in the record, while GL still receives the GLint.
    if (FStencilFunc.Change(FStateWrites, {AFunc, static_cast<GLuint>(ARef), AMask})) glStencilFunc(AFunc, ARef, AMask);
}

void TGLESStateCache::SetStencilOp(GLenum AFail, GLenum AZFail, GLenum AZPass) {
    Check();
    if (FStencilOp.Change(FStateWrites, {AFail, AZFail, AZPass})) glStencilOp(AFail, AZFail, AZPass);
}

// Calls no GL function and skips Check; bumping FStateWrites lets a reader of StateWrites see the
// change, and the next stencil set goes to GL.
void TGLESStateCache::ForgetStencil() {
    ++FStateWrites;
    FStencilFunc.Known = false;
    FStencilOp.Known = false;
}

void TGLESStateCache::BindBuffer(GLenum ATarget, GLuint ABuffer) {
    Check();
    // A target other than the three named gives nullptr, and the bind is then always sent; the
    // nullptr test comes first so that Change is never called through it.
    TKnown<GLuint>* slot = ATarget == GL_ARRAY_BUFFER           ? &FArrayBuffer
                           : ATarget == GL_ELEMENT_ARRAY_BUFFER ? &FElementBuffer
                           : ATarget == GL_UNIFORM_BUFFER       ? &FUniformBuffer
                                                                : nullptr;
    if (slot == nullptr || slot->Change(FWrites, ABuffer)) glBindBuffer(ATarget, ABuffer);
}

void TGLESStateCache::BindUniformBufferBase(GLuint AIndex, GLuint ABuffer) {
    Check();
    // Points from 32 up always reach GL. After a call the generic GL_UNIFORM_BUFFER slot is
    // recorded as ABuffer too, because glBindBufferBase also sets that binding, so a later
    // BindBuffer(GL_UNIFORM_BUFFER, ABuffer) is skipped.
    if (AIndex < UniformBindingCount && !FUniformBindings[AIndex].Change(FWrites, ABuffer)) return;
    glBindBufferBase(GL_UNIFORM_BUFFER, AIndex, ABuffer);
    FUniformBuffer.Change(FWrites, ABuffer);
}

// Makes no GL call and skips Check; the vertex array, the divisors and the enabled-attribute bits
// stay known.
void TGLESStateCache::ForgetBuffers() {
    ++FWrites;
    FArrayBuffer.Known = false;
    FElementBuffer.Known = false;
    FUniformBuffer.Known = false;
    for (auto& binding : FUniformBindings) binding.Known = false;
    for (auto& pointer : FAttributePointers) pointer.Known = false;
}

void TGLESStateCache::BindVertexArray(GLuint AArray) {
    Check();
    // When the array changes, the state GL keeps per vertex array becomes unknown.
    // FAttributesKnown 0 makes the next UseAttributes resend every location. The array buffer
    // binding is not part of a vertex array and stays known.
    if (!FVertexArray.Change(FWrites, AArray)) return;
    glBindVertexArray(AArray);
    // The element buffer binding and the attributes belong to the vertex array.
    FElementBuffer.Known = false;
    FAttributesKnown = 0;
    for (auto& pointer : FAttributePointers) pointer.Known = false;
    for (auto& divisor : FAttributeDivisors) divisor.Known = false;
}

// Answers from the cache alone, never asking GL; an unknown program reads as not in use.
bool TGLESStateCache::ProgramInUse(GLuint AProgram) {
    Check();
    return FProgram.Known && FProgram.Value == AProgram;
}

// Records without calling glUseProgram, and a changed program counts in FWrites.
void TGLESStateCache::NoteProgramInUse(GLuint AProgram) {
    Check();
    FProgram.Change(FWrites, AProgram);
}

void TGLESStateCache::BindTexture(int AUnit, GLenum ATarget, GLuint ATexture) {
    Check();
    // The unit switch is cached even for units past 31. GL_TEXTURE0 + AUnit relies on the unit
    // enums being consecutive, e.g. unit 2 gives GL_TEXTURE2.
    if (FActiveUnit.Change(FWrites, AUnit)) glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(AUnit));
    // Only units 0 to 31 are cached. One target and name are recorded per unit, so binding another
    // target on a unit replaces the record, and rebinding the first target is then sent again.
    if (AUnit >= 0 && AUnit < TextureUnitCount && !FTextures[size_t(AUnit)].Change(FWrites, {ATarget, ATexture}))
        return;
    glBindTexture(ATarget, ATexture);
}

void TGLESStateCache::ForgetTextures() {
    ++FWrites;
    FActiveUnit.Known = false;
    for (auto& unit : FTextures) unit.Known = false;
}

void TGLESStateCache::SetAttributePointer(GLuint ALocation, const TAttributePointer& APointer) {
    Check();
    // Locations 16 and up return without a GL call. When the record changed, Buffer is bound
    // through the cache first, because glVertexAttribPointer takes the array buffer bound at the
    // call; Buffer 0 makes Pointer a client-memory address.
    if (ALocation >= AttributeCount || !FAttributePointers[ALocation].Change(FWrites, APointer)) return;
    BindBuffer(GL_ARRAY_BUFFER, APointer.Buffer);
    glVertexAttribPointer(ALocation, APointer.Components, APointer.Type, APointer.Normalized, APointer.Stride,
                          APointer.Pointer);
}

void TGLESStateCache::SetAttributeDivisor(GLuint ALocation, GLuint ADivisor) {
    Check();
    // Out-of-range locations are dropped without a GL call.
    if (ALocation < AttributeCount && FAttributeDivisors[ALocation].Change(FWrites, ADivisor))
        glVertexAttribDivisor(ALocation, ADivisor);
}

void TGLESStateCache::UseAttributes(uint16_t AMask) {
    Check();
    // A location is sent when its switch is unknown or its wanted state differs. E.g. known
    // 0xFFFF, enabled 0b0011 and AMask 0b0110 give changed 0b0101: location 0 is disabled,
    // location 2 enabled, and location 1 left alone. The cast cuts the int produced by ~ back to
    // 16 bits.
    const uint16_t changed = static_cast<uint16_t>(~FAttributesKnown | (FAttributesEnabled ^ AMask));
    if (changed == 0) return;
    for (GLuint location = 0; location < AttributeCount; ++location) {
        const uint16_t bit = static_cast<uint16_t>(1u << location);
        if ((changed & bit) == 0) continue;
        if ((AMask & bit) != 0)
            glEnableVertexAttribArray(location);
        else
            glDisableVertexAttribArray(location);
    }
    // Every location is now known, each having been either sent or already matching; the whole
    // mask counts as one write.
    FAttributesKnown = 0xFFFF;
    FAttributesEnabled = AMask;
    ++FWrites;
}

void TGLESStateCache::DisableAttributes() {
    Check();
    // Only locations both known and enabled are switched off, so after BindVertexArray this does
    // nothing; the known bits stay, and those locations now read as off.
    const uint16_t enabled = FAttributesKnown & FAttributesEnabled;
    if (enabled == 0) return;
    for (GLuint location = 0; location < AttributeCount; ++location)
        if ((enabled & (1u << location)) != 0) glDisableVertexAttribArray(location);
    FAttributesEnabled = 0;
    ++FWrites;
}
