// Unit Quillon.Context.GLES: the engine context carried out with OpenGL 4.3 (compatibility profile). Context states,
// clearing, blending (also per draw buffer), stencil, draws from client memory and from cached mesh buffers,
// instanced draws, layered materials, uniform upload and read-back.
//
// No vertex array objects: attributes live on the default vertex array; through the state cache a draw gives GL only
// the pointers, switches and buffers that differ from the draw before, and the scene's end disables them. The
// window-system side (the shared GL context, the concrete class) derives from this class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/context/context.h"

struct TContextShaderVariable;

// The layers a layered material hands to the context's next draw (the material system implements it).
class ILayeredMaterial {
public:
    virtual ~ILayeredMaterial();
    virtual int GetMaterialsCount() const = 0;
    // The material of layer AIndex; null when the layer or its material source is missing.
    virtual TMaterial* GetLayerMaterial(TContext3D& AContext, int AIndex) = 0;
};

class TQuillonContextOpenGLES : public TQuillonContext {
public:
    // Also frees the class-level read-back buffer and this context's sampler.
    ~TQuillonContextOpenGLES() override;

    const char* ClassName() const override { return "TQuillonContextOpenGLES"; }

    // Switches the 3D and cube-map texture targets on, then the engine context's creation.
    void CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) override;
    // A GL context is current on this thread.
    bool Valid() const override;

    // --- API values of the engine's enumerations ---
    static uint32_t BlendFactorToGL(TBlendFactor AFactor);
    static uint32_t BlendEquationToGL(TBlendEquationFunc AFunc);
    static uint32_t StencilOpToGL(TStencilOpEx AOp);
    static uint32_t StencilFuncToGL(TStencilFunc AFunc);
    // 0 for a value outside the enumeration.
    static uint32_t PrimitivesKindToGL(TQuillonPrimitivesKind AKind);
    // GL_TEXTURE0 + index for 0..31, GL_TEXTURE0 otherwise.
    uint32_t GetTextureByTextureIndex(int AIndex) const override;
    // 0 for a value outside the enumeration.
    uint32_t MemoryBarrierFlagToBits(TMemoryBarrierFlag AFlag) const override;

    // --- class-level read-back buffer (kept between frames; freed with any context) ---
    static size_t ReadBackBufferSize();
    static void FreeReadBackBuffer();

    // --- viewport ---
    void StorePreviousContextSize() override;
    using TQuillonContext::SetContextSize;
    void SetContextSize(int AX, int AY, int AWidth, int AHeight) override;
    TQuillonContextSize GetContextSize() override;

    // --- fixed-function helpers ---
    void SetNearestSampling(int AFirstUnit, int ACount, bool AEnabled) override;
    void SetMemoryBarrierBits(TMemoryBarrierFlags AFlags) override;
    void SetMemoryBarrierBit(TMemoryBarrierFlag AFlag) override;
    void FetchMemoryBarrierBit() override;
    void SetFlatShading() override;
    void SetSmoothShading() override;
    // A full-target quad of AColor, drawn without a program (the current one is restored).
    using TQuillonContext::DrawScreenRectangle;
    void DrawScreenRectangle(const TAlphaColorF& AColor) override;
    using TQuillonContext::BeginOrtho;
    void BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear, float AFar) override;
    void EndOrtho() override {}

    // --- blending ---
    TBlendSetting GetDefaultBlending() override;
    // Logs "(TQuillonContextOpenGLES.SetGlobalBlending failed: ..." on an API error; never raises.
    void SetGlobalBlending(const TBlendSetting& ASetting) override;
    // Drivers without per-buffer blending get entry 0 through the global calls and ignore the other entries.
    void SetBlendingByIndex(int AIndex, const TBlendSetting& ASetting) override;
    // Blending on for every draw buffer, each with the equation and factors its entry holds (an entry never given
    // any gets the reset setting).
    void EnableBlendingBuffers() override;
    void DisableBlendingBuffers() override;
    // Whether the driver blends each draw buffer on its own (OpenGL 4.0 or its extension).
    static bool SupportsIndexedBlending();

protected:
    TQuillonContextOpenGLES();

    // --- framework steps ---
    // The state cache forgets what it knew first: code outside it may have drawn since the last scene.
    bool DoBeginScene() override;
    // Disables the vertex attributes the draws left enabled, then the engine context's end.
    void DoEndScene() override;
    void DoCopyToBitmap(TBitmap& ADest, const TRect& ARect) override;
    void DoCopyToBits(void* ABits, int APitch, const TRect& ARect) override;
    void DoClear(TClearTargets ATargets, TAlphaColor AColor, float ADepth, uint32_t AStencil) override;
    void DoSetContextState(TContextState AState) override;
    void DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) override;
    void DoSetStencilFunc(TStencilFunc AFunc, uint32_t ARef, uint32_t AMask) override;
    void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                               std::span<const TVertexDeclaration> ADeclaration, int AVertexSize, int AVertexCount,
                               int AIndexSize, int AIndexCount) override;
    void DoInitializeShader(TContextShader* AShader) override;
    void DoFinalizeShader(TContextShader* AShader) override;
    void DoSetShaderVariable(const std::string& AName, std::span<const TVector3D> AData) override;
    void DoSetShaderVariable(const std::string& AName, TTexture* ATexture) override;
    using TQuillonContext::DoSetShaderVariable;

    // --- API steps of the engine context ---
    void DoSetContextStates(TContextStates AStates) override;
    void DoClearEx(TClearTargets ATargets, TAlphaColor AColor, float ADepth, uint32_t AStencil) override;
    void DoClearBufferFloat(int ABufferIndex, const float* AValues) override;
    void DoSetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail, TStencilOpEx AFrontZPass,
                                TStencilOpEx ABackFail, TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                                uint32_t AFrontMask, uint32_t ABackMask) override;
    void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) override;
    void DoSetSmoothMode(TSmoothTargets ATargets) override;
    void DoSetPointSprites(bool AEnabled) override;
    void DoSetPointSpriteTextureMode() override;
    // One matrix as a mat4 (a variable declared as an array receives its first element).
    void DoSetShaderVariableMat4(const std::string& AName, const TMatrix3D& AMatrix) override;
    void DoSetShaderVariableInt(const std::string& AName, std::span<const int32_t> AValues) override;

private:
    struct TVertexSource;
    // Which step asked for a clear: each raises its own message on an API error.
    enum class TClearCaller { Clear, ClearEx };
    // Shared by DoClear and DoClearEx.
    void ClearTargets(TClearTargets ATargets, TAlphaColor AColor, float ADepth, uint32_t AStencil,
                      TClearCaller ACaller);
    // The variable of the current program to upload to; null when nothing is to be uploaded.
    const TContextShaderVariable* UploadTarget(const std::string& AName) const;
    void CheckUpload(const std::string& AName);
    // Points the attributes at the mesh buffers of ASource.Cache (or at their decompressed copy).
    void SetupVertexSource(TVertexSource& ASource, std::span<const TVertexDeclaration> ADeclaration, int AVertexSize,
                           int AVertexCount);
    // Points the attributes at client memory after checking the indices against the vertex count.
    void SetupClientSource(TVertexSource& ASource, TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                           std::span<const TVertexDeclaration> ADeclaration, int AVertexSize, int AVertexCount,
                           int AIndexSize, int AIndexCount);
    // The batch, then each layer of ALayered blended over it without the depth test.
    void DrawLayers(ILayeredMaterial& ALayered, const TVertexSource& ASource, const void* AIndices, int AVertexCount,
                    int AIndexSize, int AIndexCount);
    void DrawBatchOnce(const TVertexSource& ASource, const void* AIndices, int AVertexCount, int AIndexSize,
                       int AIndexCount);
    // AAttributes: the locations the batch reads, enabled for the draw (with the instance matrix when instanced).
    void DrawElements(uint32_t AMode, uint16_t AAttributes, int AVertexCount, int AIndexSize, int AIndexCount,
                      const void* AIndices);

    // Made on first use and owned by this context: a GL name must not outlive the GL context that made it.
    uint32_t FNearestSampler = 0;
    // The set DoSetContextStates applied last, and the state cache's count of state writes right after: the same set
    // again while the count stands still has nothing to change.
    TContextStates FAppliedStates;
    uint64_t FAppliedWrites = 0;
};
