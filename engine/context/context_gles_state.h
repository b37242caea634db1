// The shadow copy of the GL state that the engine context sets: enables, depth function and mask, colour mask,
// blend switches, equations and factors per draw buffer, cull face, stencil, the array, element and uniform buffers
// bound, the buffers at the uniform block binding points, the textures bound per unit, the program in use and the
// vertex attributes of the default vertex array (enabled, pointer, divisor). A call that would set a value GL already
// holds is skipped.
//
// A value is either known or unknown; the first set after the cache forgot always reaches GL. The cache forgets
// everything when the GL context's state generation moves (a context made or made current anew, the UI drawing)
// and at the start of a scene. Where code must read a value from GL itself (to restore it later), it writes the
// answer back with one of the Note calls.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <cstdint>

class TGLESStateCache {
public:
    // Draw buffers beyond these are passed through uncached.
    static constexpr int DrawBufferCount = 32;  // every index the blend table can address
    static constexpr int TextureUnitCount = 32;
    static constexpr int AttributeCount = 16;
    static constexpr int UniformBindingCount = 32;  // binding points beyond these pass through uncached

    enum class TCap : uint8_t { DepthTest, Blend, StencilTest, ScissorTest, CullFace, Count };

    // Forgets every value.
    void Invalidate();
    // Grows with every value the cache takes on or forgets. While it stands still, setting again what was set when
    // it was read reaches GL with nothing.
    uint64_t Writes();
    // The part of Writes that counts the switches, depth, colour mask, culling, blending and stencil values alone:
    // binding buffers, textures or programs leaves it standing.
    uint64_t StateWrites();

    void SetEnabled(TCap ACap, bool AOn);
    // Answers what GL says about ACap, asking it once, and keeps the answer. For code that restores a value.
    bool ReadEnabled(TCap ACap);
    void SetDepthFunc(GLenum AFunc);
    void SetDepthMask(bool AOn);
    // Asks GL for the depth write mask and keeps the answer.
    bool ReadDepthMask();
    void SetColorMask(bool AOn);
    void SetCullFace(GLenum AFrontFace, GLenum AMode);

    // Blending of all draw buffers at once.
    void SetBlendEquation(GLenum AColor, GLenum AAlpha);
    void SetBlendFunc(GLenum AColorSource, GLenum AColorDest, GLenum AAlphaSource, GLenum AAlphaDest);
    // Blending of one draw buffer.
    void SetBlendEnabled(int ABuffer, bool AOn);
    void SetBlendEquation(int ABuffer, GLenum AColor, GLenum AAlpha);
    void SetBlendFunc(int ABuffer, GLenum AColorSource, GLenum AColorDest, GLenum AAlphaSource, GLenum AAlphaDest);

    void SetStencilFunc(GLenum AFunc, GLint ARef, GLuint AMask);
    void SetStencilOp(GLenum AFail, GLenum AZFail, GLenum AZPass);
    // Separate faces: the cache does not follow them; the shared values become unknown.
    void ForgetStencil();

    // GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER (on the default vertex array) and GL_UNIFORM_BUFFER; other targets
    // pass through.
    static bool IsCachedTarget(GLenum ATarget) {
        return ATarget == GL_ARRAY_BUFFER || ATarget == GL_ELEMENT_ARRAY_BUFFER || ATarget == GL_UNIFORM_BUFFER;
    }
    void BindBuffer(GLenum ATarget, GLuint ABuffer);
    // The buffer at a uniform block binding point (glBindBufferBase), which also becomes the GL_UNIFORM_BUFFER
    // binding when the call is made.
    void BindUniformBufferBase(GLuint AIndex, GLuint ABuffer);
    // For code that deleted buffers: a deleted buffer's bindings, the attribute pointers into it included, fall back
    // to 0.
    void ForgetBuffers();
    void BindVertexArray(GLuint AArray);

    // The program in use: glUseProgram goes through its callers, who note what they made current, so that using
    // the program already in use needs no GL call and no query.
    bool ProgramInUse(GLuint AProgram);
    void NoteProgramInUse(GLuint AProgram);
    void ForgetProgram() {
        ++FWrites;
        FProgram.Known = false;
    }

    void BindTexture(int AUnit, GLenum ATarget, GLuint ATexture);
    // For code that bound textures or switched the active unit itself.
    void ForgetTextures();

    // Where a vertex attribute reads: the array buffer bound when the pointer was given (0: client memory) and the
    // layout.
    struct TAttributePointer {
        GLuint Buffer = 0;
        GLint Components = 0;
        GLenum Type = 0;
        GLboolean Normalized = GL_FALSE;
        GLsizei Stride = 0;
        const void* Pointer = nullptr;
        bool operator==(const TAttributePointer&) const = default;
    };
    // Points the attribute location at APointer; GL takes the buffer bound at the call, so APointer.Buffer is bound
    // first when the pointer has to be given. Locations 0 to 15.
    void SetAttributePointer(GLuint ALocation, const TAttributePointer& APointer);
    void SetAttributeDivisor(GLuint ALocation, GLuint ADivisor);
    // Enables exactly the locations of AMask (bit n for location n) and disables the others. An attribute left
    // enabled would be read by the next draw, whatever its pointer names by then.
    void UseAttributes(uint16_t AMask);
    // Disables the locations the cache enabled; a location it knows nothing of is left as it is.
    void DisableAttributes();

private:
    template <class T>
    struct TKnown {
        T Value{};
        bool Known = false;
        // True when AValue differs from the known value (and records it, counting the write).
        bool Change(uint64_t& AWrites, const T& AValue) {
            if (Known && Value == AValue) return false;
            Value = AValue;
            Known = true;
            ++AWrites;
            return true;
        }
    };
    struct TBlend {
        TKnown<bool> Enabled;
        TKnown<std::array<GLenum, 2>> Equation;
        TKnown<std::array<GLenum, 4>> Func;
    };

    // Forgets everything when the GL context's state generation moved since the cache was filled.
    void Check();

    uint64_t FGeneration = 0;
    uint64_t FWrites = 0;
    uint64_t FStateWrites = 0;
    std::array<TKnown<bool>, size_t(TCap::Count)> FEnabled{};
    TKnown<GLenum> FDepthFunc;
    TKnown<bool> FDepthMask;
    TKnown<bool> FColorMask;
    TKnown<std::array<GLenum, 2>> FCullFace;
    std::array<TBlend, DrawBufferCount> FBlend{};
    TKnown<std::array<GLuint, 3>> FStencilFunc;
    TKnown<std::array<GLenum, 3>> FStencilOp;
    TKnown<GLuint> FArrayBuffer;
    TKnown<GLuint> FElementBuffer;
    TKnown<GLuint> FUniformBuffer;
    std::array<TKnown<GLuint>, UniformBindingCount> FUniformBindings{};
    TKnown<GLuint> FVertexArray;
    TKnown<GLuint> FProgram;
    TKnown<int> FActiveUnit;
    std::array<TKnown<std::array<GLuint, 2>>, TextureUnitCount> FTextures{};  // target and name per unit
    // The locations whose switch is known, and of those the ones enabled.
    uint16_t FAttributesKnown = 0;
    uint16_t FAttributesEnabled = 0;
    std::array<TKnown<TAttributePointer>, AttributeCount> FAttributePointers{};
    std::array<TKnown<GLuint>, AttributeCount> FAttributeDivisors{};
};

// The one cache of the shared GL context.
TGLESStateCache& GLESStateCache();

// The texture and buffer calls of code that works outside the cache (uploads, attachments, deletion): each makes the
// cache forget what the call may have changed.
inline void UncachedActiveTexture(GLenum AUnit) {
    glActiveTexture(AUnit);
    GLESStateCache().ForgetTextures();
}
inline void UncachedBindTexture(GLenum ATarget, GLuint ATexture) {
    glBindTexture(ATarget, ATexture);
    GLESStateCache().ForgetTextures();
}
inline void UncachedDeleteTextures(GLsizei ACount, const GLuint* ATextures) {
    glDeleteTextures(ACount, ATextures);
    GLESStateCache().ForgetTextures();
}
inline void UncachedDeleteBuffers(GLsizei ACount, const GLuint* ABuffers) {
    glDeleteBuffers(ACount, ABuffers);
    GLESStateCache().ForgetBuffers();
}
