// The 3D context of the framework: an abstract render target with matrices, lights, context states, shaders and
// draws. A graphics layer derives its context from TContext3D and fills the Do* steps; the context manager holds the
// class object that creates the default context class.
//
// Construction is two-phase: a class object makes the instance and then runs one creation step (CreateFromTexture
// or CreateFromWindow), so that the steps of derived classes run with their own overrides in place.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "framework/component.h"
#include "framework/control3d.h"
#include "framework/material.h"
#include "framework/mesh_data.h"
#include "framework/texture.h"
#include "framework/types.h"

class TBitmap;
class TContext3D;
class TContextShader;

// Samples per pixel a context renders with.
enum class TMultisample { None, TwoSamples, FourSamples };

// Integer rectangle in pixels, right and bottom exclusive.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

// The framework's three kinds; engines number further kinds after these in the same byte.
enum class TPrimitivesKind : uint8_t { Points, Lines, Triangles };

enum class TContextState : uint8_t {
    cs2DScene,
    cs3DScene,
    csZTestOn,
    csZTestOff,
    csZWriteOn,
    csZWriteOff,
    csAlphaBlendOn,
    csAlphaBlendOff,
    csStencilOn,
    csStencilOff,
    csColorWriteOn,
    csColorWriteOff,
    csScissorOn,
    csScissorOff,
    csFrontFace,
    csBackFace,
    csAllFace,
};
inline constexpr int ContextStateCount = 17;

// A set of context states; bit n stands for ordinal n.
class TContextStates {
public:
    constexpr TContextStates() = default;
    constexpr TContextStates(std::initializer_list<TContextState> AStates) {
        for (TContextState S : AStates) Include(S);
    }
    constexpr bool Contains(TContextState S) const { return (FBits & Bit(S)) != 0; }
    constexpr void Include(TContextState S) { FBits |= Bit(S); }
    constexpr void Exclude(TContextState S) { FBits &= ~Bit(S); }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr uint32_t GetBits() const { return FBits; }
    constexpr bool operator==(const TContextStates&) const = default;

private:
    static constexpr uint32_t Bit(TContextState S) {
        return static_cast<unsigned>(S) < ContextStateCount ? 1u << static_cast<unsigned>(S) : 0u;
    }
    uint32_t FBits = 0;
};

enum class TClearTarget : uint8_t { Color, Depth, Stencil };

class TClearTargets {
public:
    constexpr TClearTargets() = default;
    constexpr TClearTargets(std::initializer_list<TClearTarget> ATargets) {
        for (TClearTarget T : ATargets) FBits |= Bit(T);
    }
    constexpr bool Contains(TClearTarget T) const { return (FBits & Bit(T)) != 0; }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr bool operator==(const TClearTargets&) const = default;

private:
    static constexpr uint8_t Bit(TClearTarget T) { return uint8_t(1u << static_cast<unsigned>(T)); }
    uint8_t FBits = 0;
};

enum class TStencilOp : uint8_t { Keep, Zero, Replace, Increase, Decrease, Invert };
enum class TStencilFunc : uint8_t {
    Never,
    Less,
    Lequal,
    Greater,
    Gequal,
    Equal,
    NotEqual,
    Always,
    Count  // not a value: the number of values, which the tables that map them assert
};
inline constexpr int StencilFuncCount = int(TStencilFunc::Count);

enum class TContextStyle : uint8_t { RenderTargetFlipped, Fragile };

class TContextStyles {
public:
    constexpr TContextStyles() = default;
    constexpr TContextStyles(std::initializer_list<TContextStyle> AStyles) {
        for (TContextStyle S : AStyles) FBits |= Bit(S);
    }
    constexpr bool Contains(TContextStyle S) const { return (FBits & Bit(S)) != 0; }
    constexpr bool operator==(const TContextStyles&) const = default;

private:
    static constexpr uint8_t Bit(TContextStyle S) { return uint8_t(1u << static_cast<unsigned>(S)); }
    uint8_t FBits = 0;
};

// Class-level operations of a context class; a graphics layer installs its own with TContextManager.
class TContext3DClass {
public:
    virtual ~TContext3DClass();
    virtual const char* ClassName() const { return "TContext3D"; }
    // A context rendering into ATexture (not owned), of the texture's size. The base raises EContext3DException.
    virtual std::unique_ptr<TContext3D> CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                          bool ADepthStencil) const;
    // A context presenting into the window AParent (a host handle). The base raises EContext3DException.
    virtual std::unique_ptr<TContext3D> CreateFromWindow(void* AParent, int AWidth, int AHeight,
                                                         TMultisample AMultisample, bool ADepthStencil) const;
    virtual bool Valid() const { return false; }
    virtual TPixelFormat PixelFormat() const { return TPixelFormat::BGRA; }
    virtual int MaxTextureSize() const { return 0; }
    virtual int MaxLightCount() const { return 0; }
    virtual int TextureUnitCount() const { return 0; }
    virtual TContextStyles Style() const { return {}; }
    virtual bool GetIndexBufferSupport32() const { return true; }
    virtual float PixelToPixelPolygonOffset() const { return 0; }
};

// Holds the default context class. The slot holds a const class object (not owned).
class TContextManager {
public:
    static const TContext3DClass& DefaultContextClass();
    // Installs AClass (null puts the base back) and returns the previous one (null for the base).
    static const TContext3DClass* SetDefaultContextClass(const TContext3DClass* AClass);
    static std::unique_ptr<TContext3D> CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                         bool ADepthStencil) {
        return DefaultContextClass().CreateFromTexture(ATexture, AMultisample, ADepthStencil);
    }
    static std::unique_ptr<TContext3D> CreateFromWindow(void* AParent, int AWidth, int AHeight,
                                                        TMultisample AMultisample, bool ADepthStencil) {
        return DefaultContextClass().CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
    }
};

// The framework-wide lock that serialises 3D scenes with 2D canvas painting. Re-entrant on its owning thread.
std::recursive_mutex& GlobalCanvasLock();

class TContext3D : public TObject {
public:
    ~TContext3D() override;

    virtual const char* ClassName() const { return "TContext3D"; }

    // --- creation steps (run once, by the class object, right after the instance is made) ---
    // Texture: size from the texture (0 x 0 for none), scale 1, then InitContext.
    virtual void CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil);
    virtual void CreateFromWindow(void* AParent, int AWidth, int AHeight, TMultisample AMultisample,
                                  bool ADepthStencil);
    // Default matrices and states; derived contexts add their own set-up after calling it.
    virtual void InitContext();
    virtual bool Valid() const { return false; }

    // --- buffers and size ---
    void FreeBuffer() { DoFreeBuffer(); }
    void CreateBuffer() { DoCreateBuffer(); }
    void Resize() { DoResize(); }
    // A changed size frees the buffers, resizes and creates them again; an unchanged one does nothing. Negative
    // sizes count as 0.
    void SetSize(int AWidth, int AHeight);
    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }
    float GetScale() const { return FScale; }
    TTexture* GetTexture() const { return FTexture; }
    TMultisample GetMultisample() const { return FMultisample; }
    bool GetDepthStencil() const { return FDepthStencil; }

    void CopyToBitmap(TBitmap& ADest, const TRect& ARect) { DoCopyToBitmap(ADest, ARect); }
    // ABits receives BGRA rows, APitch bytes apart, top row first.
    void CopyToBits(void* ABits, int APitch, const TRect& ARect) { DoCopyToBits(ABits, APitch, ARect); }

    // --- scene ---
    // Nested scenes count; only the outermost reaches DoBeginScene / DoEndScene.
    bool BeginScene();
    void EndScene();
    int GetBeginSceneCount() const { return FBeginSceneCount; }
    // Scenes open over all contexts of the process.
    static int GlobalBeginSceneCount();

    void Clear(TClearTargets ATargets, TAlphaColor AColor, float ADepth, uint32_t AStencil) {
        DoClear(ATargets, AColor, ADepth, AStencil);
    }
    void Clear(TAlphaColor AColor) { Clear({TClearTarget::Color, TClearTarget::Depth}, AColor, 1.0f, 0); }

    // --- states ---
    // Records the state (its on/off partner and the face states replace each other) and applies it.
    void SetContextState(TContextState AState);
    TContextStates GetCurrentStates() const { return FCurrentStates; }
    // A stack of recorded state sets; popping re-applies the popped set. Popping an empty stack does nothing.
    void PushContextStates();
    void PopContextStates();
    int ContextStatesDepth() const { return static_cast<int>(FStatesStack.size()); }
    void SetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) { DoSetStencilOp(AFail, AZFail, AZPass); }
    void SetStencilFunc(TStencilFunc AFunc, uint32_t ARef, uint32_t AMask) { DoSetStencilFunc(AFunc, ARef, AMask); }
    void SetScissorRect(const TRect& ARect) { DoSetScissorRect(ARect); }

    // --- drawing ---
    // AVertices holds AVertexCount vertices of AVertexSize bytes laid out as ADeclaration; AIndices holds
    // AIndexCount indices of AIndexSize bytes.
    void DrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                        std::span<const TVertexDeclaration> ADeclaration, int AVertexSize, int AVertexCount,
                        int AIndexSize, int AIndexCount, float AOpacity = 1);
    void DrawTriangles(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, float AOpacity = 1);
    void DrawLines(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, float AOpacity = 1);
    void DrawPoints(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, float AOpacity = 1);

    // --- shapes in one colour (debug and design-time drawing), in the current model matrix's space ---
    // APoints holds the two ends of each line.
    void DrawLines(std::span<const TPoint3D> APoints, float AOpacity, TAlphaColor AColor);
    void DrawLine(const TPoint3D& AStart, const TPoint3D& AEnd, float AOpacity, TAlphaColor AColor);
    // The twelve edges of the box of size ASize centred on ACenter.
    void DrawCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor);
    // Its six faces.
    void FillCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor);

    // --- textures (the operations of the installed texture class) ---
    static void InitializeTexture(TTexture& ATexture) { ATexture.InitializeTexture(); }
    static void FinalizeTexture(TTexture& ATexture) { ATexture.FinalizeTexture(); }
    static void UpdateTexture(TTexture& ATexture, const void* ABits, int APitch) {
        ATexture.UpdateTexture(ABits, APitch);
    }
    virtual std::unique_ptr<TTexture> BitmapToTexture(TBitmap* ABitmap) { return DoBitmapToTexture(ABitmap); }

    // --- shaders ---
    void InitializeShader(TContextShader* AShader);
    void FinalizeShader(TContextShader* AShader);
    void SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {
        DoSetShaders(AVertexShader, APixelShader);
    }
    void SetShaderVariable(const std::string& AName, std::span<const TVector3D> AData) {
        DoSetShaderVariable(AName, AData);
    }
    void SetShaderVariable(const std::string& AName, TTexture* ATexture) { DoSetShaderVariable(AName, ATexture); }
    void SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) { DoSetShaderVariable(AName, AMatrix); }
    // One vector (R, G, B, A) in 0..1.
    void SetShaderVariable(const std::string& AName, TAlphaColor AColor);

    // --- matrices ---
    void SetMatrix(const TMatrix3D& AMatrix) { FCurrentMatrix = AMatrix; }
    const TMatrix3D& GetCurrentMatrix() const { return FCurrentMatrix; }
    // The opacity of the draw under way, which materials read when they are applied for it: a draw call holds it
    // while it runs; a caller that applies the material before the call announces it first. 1 between draws.
    float GetCurrentOpacity() const { return FCurrentOpacity; }
    void SetCurrentOpacity(float AOpacity) { FCurrentOpacity = AOpacity; }
    // Stores the camera matrix and its inverse.
    void SetCameraMatrix(const TMatrix3D& AMatrix);
    const TMatrix3D& GetCurrentCameraMatrix() const { return FCurrentCameraMatrix; }
    const TMatrix3D& GetCurrentCameraInvMatrix() const { return FCurrentCameraInvMatrix; }
    void SetCameraAngleOfView(float AAngle);
    float GetCurrentAngleOfView() const { return FCurrentAngleOfView; }
    // Perspective of the current angle of view over the logical size (near 1, far 1000 in the framework).
    virtual TMatrix3D GetCurrentProjectionMatrix();
    // Maps logical pixels of the context onto the 3D space the 2D layer draws in.
    virtual TMatrix3D GetCurrentScreenMatrix();
    // Model x camera x projection.
    TMatrix3D GetCurrentModelViewProjectionMatrix();
    const TMatrix3D& GetRenderToMatrix() const { return FRenderToMatrix; }
    void SetRenderToMatrix(const TMatrix3D& AMatrix);
    // Ray through the logical pixel (AX, AY): origin on the near plane and unit direction, in world space.
    void Pick(float AX, float AY, TProjection AProjection, TVector3D& ARayPos, TVector3D& ARayDir);

    // --- lights (the framework's descriptions) ---
    const std::vector<TLightDescription>& GetLights() const { return FLights; }

protected:
    TContext3D();

    // The Do* steps in slot order. The texture steps belong to the installed texture class, not to the instance.
    virtual void DoFreeBuffer() {}
    virtual void DoResize() {}
    virtual void DoCreateBuffer() {}
    virtual void DoCopyToBitmap(TBitmap&, const TRect&) {}
    virtual void DoCopyToBits(void*, int, const TRect&) {}
    // The framework's own begin and end steps: they count the process-wide scenes.
    virtual bool DoBeginScene();
    virtual void DoEndScene();
    virtual void DoClear(TClearTargets, TAlphaColor, float, uint32_t) {}
    virtual void DoSetContextState(TContextState) {}
    virtual void DoSetStencilOp(TStencilOp, TStencilOp, TStencilOp) {}
    virtual void DoSetStencilFunc(TStencilFunc, uint32_t, uint32_t) {}
    virtual void DoSetScissorRect(const TRect&) {}
    virtual void DoDrawPrimitivesBatch(TPrimitivesKind, const void*, const void*, std::span<const TVertexDeclaration>,
                                       int, int, int, int) {}
    // Hands the batch to DoDrawPrimitivesBatch.
    virtual void DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                  std::span<const TVertexDeclaration> ADeclaration, int AVertexSize, int AVertexCount,
                                  int AIndexSize, int AIndexCount);
    // Null for null; otherwise a texture of the installed class assigned from the bitmap.
    virtual std::unique_ptr<TTexture> DoBitmapToTexture(TBitmap* ABitmap);
    virtual void DoInitializeShader(TContextShader*) {}
    virtual void DoFinalizeShader(TContextShader*) {}
    virtual void DoSetShaders(TContextShader*, TContextShader*) {}
    virtual void DoSetShaderVariable(const std::string&, std::span<const TVector3D>) {}
    virtual void DoSetShaderVariable(const std::string&, TTexture*) {}
    virtual void DoSetShaderVariable(const std::string&, const TMatrix3D&) {}

    int FBeginSceneCount = 0;
    bool FRecalcScreenMatrix = true;
    bool FRecalcProjectionMatrix = true;
    TMatrix3D FScreenMatrix = TMatrix3D::Identity;
    TMatrix3D FProjectionMatrix = TMatrix3D::Identity;
    TMatrix3D FInvScreenMatrix = TMatrix3D::Identity;
    TMatrix3D FInvProjectionMatrix = TMatrix3D::Identity;
    TPointF FCenterOffset{0, 0};
    int FWidth = 0;
    int FHeight = 0;
    float FScale = 1;
    TTexture* FTexture = nullptr;  // not owned
    void* FParent = nullptr;       // host window of a window context
    std::vector<TLightDescription> FLights;
    TMultisample FMultisample = TMultisample::None;
    bool FDepthStencil = false;
    TMatrix3D FCurrentMatrix = TMatrix3D::Identity;
    float FCurrentOpacity = 1.0f;
    TMatrix3D FCurrentCameraMatrix = TMatrix3D::Identity;
    TMatrix3D FCurrentCameraInvMatrix = TMatrix3D::Identity;
    float FCurrentAngleOfView = 45;
    TMatrix3D FRenderToMatrix = TMatrix3D::Identity;
    TContextStates FCurrentStates;

private:
    std::vector<TContextStates> FStatesStack;
};
