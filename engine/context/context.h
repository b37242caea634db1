// The engine's rendering context. Class-level (process-wide) state shared by every context and GPU object: the
// platform queries, the three error routes with their hook, the draw counters and the program cache. Per context:
// the frame-buffer stack with the default and translucent buffers, the pass table and pass stack, shader-variable
// upload, lights in shader layout, clip planes, frustum, fog, blend table and the scene bracket.
//
// The context issues no graphics-API call itself: every API step is an abstract operation of the OpenGL context.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/context/context_buffers.h"
#include "engine/context/context_types.h"
#include "framework/component.h"
#include "framework/context3d.h"
#include "lib/utils/frustum.h"

class TRenderPass;
class TRenderPasses;
class TShaderProgram;
struct TRenderContext;

// What a context reports through ContextErrorHook: the route an error took.
enum class TContextErrorCategory : int { Context = 0, ShaderCompile = 1, Initialization = 2 };

using TContextErrorHook =
    std::function<void(TObject* ASender, TContextErrorCategory ACategory, const std::string& AMessage)>;

// Direct-state-access levels the platform reports.
enum : int { DSA_NONE = 1, DSA_ARB = 1000, DSA_EXT = 2000 };

// The class-level operations of the platform's context class. The OpenGL context class installs its implementation
// at start-up (TQuillonContext::SetPlatformClass); until then every query answers "nothing available".
class TQuillonContextPlatform {
public:
    virtual ~TQuillonContextPlatform();

    virtual bool PlatformIsContextAvailable() const { return false; }
    virtual std::string PlatformGetVendorName() const { return {}; }
    virtual std::string PlatformGetRendererName() const { return {}; }
    virtual std::string PlatformGetVersion() const { return {}; }
    virtual std::string PlatformGetExtensionString() const { return {}; }
    // Whether the API has errors pending; the aggregated code goes to AErrorCode. Clears them.
    virtual bool PlatformHasAnyErrors(int& AErrorCode) const;
    virtual int PlatformDirectStateAccess() const { return DSA_NONE; }
    virtual int PlatformMaxTextureSize() const { return 0; }
    virtual int PlatformMaxTexture3DSize() const { return 0; }
    virtual int PlatformMaxCubeMapTextureSize() const { return 0; }
    virtual int PlatformTextureUnitCount() const { return 0; }
    virtual int PlatformMaxTextureImageUnits() const { return 0; }
    virtual int PlatformMaxVertexShaderUniformBlocks() const { return 0; }
    virtual int PlatformMaxFragmentShaderUniformBlocks() const { return 0; }
    virtual int PlatformMaxUniformBlockSize() const { return 0; }
    virtual int PlatformMaxDrawBuffers() const { return 0; }
    virtual int PlatformMaxLightCount() const { return 32; }
    virtual bool PlatformTextureCompressionAllowed() const { return false; }
    // Whether blending can be set per draw buffer.
    virtual bool PlatformSupportsIndexedBlending() const { return false; }
    // Whether a texture can be cleared without an upload of zeros.
    virtual bool PlatformSupportsClearTexture() const { return false; }
    // Client pixel-store state around texture uploads: saved and set for rows of APitch bytes, then restored.
    virtual void PlatformSetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch) const;
    virtual void PlatformUnsetPixelState() const {}
};

// How SetShaderVariableArrayOfStruct reads a record: its fields in declaration order with their offsets.
enum class TShaderFieldType : uint8_t {
    Integer,      // int32_t
    Boolean,      // bool, uploaded as 1 or 0
    Enumeration,  // Size bytes (1, 2 or 4), uploaded as its ordinal
    Float,        // float, uploaded as (value, 0, 0, 0)
    StaticArray,  // ElementCount elements of ElementType, Size bytes each
    PointF,       // (X, Y, 0, 0)
    Point3D,      // (X, Y, Z, 0)
    Vector3D,     // as is
    AlphaColorF,  // (R, G, B, A)
    Matrix3D,     // as a 4x4 matrix
    Unsupported,  // any other type: raises when reached
};

struct TShaderStructType;

struct TShaderStructField {
    std::string Name;  // empty for the single field of a scalar array element: "base[i]" instead of "base[i].name"
    TShaderFieldType Type = TShaderFieldType::Integer;
    size_t Offset = 0;
    size_t Size = 0;  // Enumeration and StaticArray element bytes
    const TShaderStructType* ElementType = nullptr;
    int ElementCount = 0;
};

struct TShaderStructType {
    std::string Name;
    size_t Size = 0;  // record size: the stride between elements
    std::vector<TShaderStructField> Fields;
};

// The fields of TQuillonShaderLight as the programs declare them (the padding is no field).
const TShaderStructType& ShaderLightStructType();

class TQuillonContext : public TContext3D, public IFrameBufferStackHost {
public:
    // --- platform queries: each asks the installed platform class ---
    static TQuillonContextPlatform& PlatformClass();
    // Installs APlatform (not owned; null puts the default back) and returns the previous one.
    static TQuillonContextPlatform* SetPlatformClass(TQuillonContextPlatform* APlatform);

    static bool IsContextAvailable() { return PlatformClass().PlatformIsContextAvailable(); }
    static std::string GetVendorName() { return PlatformClass().PlatformGetVendorName(); }
    static std::string GetRendererName() { return PlatformClass().PlatformGetRendererName(); }
    static std::string GetVersion() { return PlatformClass().PlatformGetVersion(); }
    static std::string GetExtensionString() { return PlatformClass().PlatformGetExtensionString(); }
    static bool HasAnyErrors();
    static bool HasAnyErrors(int& AErrorCode) { return PlatformClass().PlatformHasAnyErrors(AErrorCode); }
    static int DirectStateAccess() { return PlatformClass().PlatformDirectStateAccess(); }
    static int MaxTextureSize() { return PlatformClass().PlatformMaxTextureSize(); }
    static int MaxTexture3DSize() { return PlatformClass().PlatformMaxTexture3DSize(); }
    static int MaxCubeMapTextureSize() { return PlatformClass().PlatformMaxCubeMapTextureSize(); }
    static int TextureUnitCount() { return PlatformClass().PlatformTextureUnitCount(); }
    static int MaxTextureImageUnits() { return PlatformClass().PlatformMaxTextureImageUnits(); }
    static int MaxVertexShaderUniformBlocks() { return PlatformClass().PlatformMaxVertexShaderUniformBlocks(); }
    static int MaxFragmentShaderUniformBlocks() { return PlatformClass().PlatformMaxFragmentShaderUniformBlocks(); }
    static int MaxUniformBlockSize() { return PlatformClass().PlatformMaxUniformBlockSize(); }
    static int MaxDrawBuffers() { return PlatformClass().PlatformMaxDrawBuffers(); }
    static int MaxLightCount() { return PlatformClass().PlatformMaxLightCount(); }
    static bool TextureCompressionAllowed() { return PlatformClass().PlatformTextureCompressionAllowed(); }
    static void SetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel, int APitch) {
        PlatformClass().PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
    }
    static void UnsetPixelState() { PlatformClass().PlatformUnsetPixelState(); }

    // --- error routes: log with the route's prefix, call the hook, raise ---
    static TContextErrorHook ContextErrorHook;
    // While set (inside a designer) the draw and upload operations swallow their exceptions.
    static bool ContextDesignMode;
    // A shader compile error raises only when the caller's mode ANDed with this mask is non-zero.
    static uint8_t ShaderCompileRaiseMask;

    // "[Context Exception]: " + message; raises EContext3DException.
    [[noreturn]] static void RaiseContextError(TObject* ASender, const std::string& AMessage);
    // "[Initialization Exception]: " + message; raises Exception.
    [[noreturn]] static void RaiseInitializationError(TObject* ASender, const std::string& AMessage);
    // AFormat takes the class name and the listing ("Cannot create Vertex-Shader for '%s':\r\n%s"). Logged with
    // "[Shader Compile Exception]: " and handed to the hook always; raised (EContext3DException) only when AMode
    // ANDed with ShaderCompileRaiseMask is non-zero.
    static void ReportShaderCompileError(TObject* ASender, uint8_t AMode, const char* AFormat,
                                         const std::string& AClassName, const std::string& ACompileLog,
                                         const std::string& ASource);
    // The compile log's lines, each followed by the source line it names ("0:12(3): error ..." names line 12).
    static std::string BuildShaderCompileListing(const std::string& ACompileLog, const std::string& ASource);

    // --- draw diagnostics, filled by the draws and read by the viewport ---
    static int64_t DrawCalls;
    static int64_t DrawInstances;
    static int64_t TotalVertexCount;
    static int64_t TotalIndexCount;
    static void ResetDrawCallDiagnostics();

    // Defaults each new context starts with.
    static constexpr float DefaultNearPlane = 0.1f;
    static constexpr float DefaultFarPlane = 10000.0f;
    // Colour buffers that blending may address (the driver's draw-buffer count once a context exists).
    static int BlendBufferCount;

    // ================================ instance part ================================
    ~TQuillonContext() override;

    const char* ClassName() const override { return "TQuillonContext"; }

    // --- creation steps ---
    // The framework step, the frame-buffer stack and point parameters, the pass table; raises "TQuillonContext.
    // CreateFromTexture failed - invalid context" when Valid is false; creates the buffers (CreateBuffer).
    void CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) override;
    void CreateFromWindow(void* AParent, int AWidth, int AHeight, TMultisample AMultisample,
                          bool ADepthStencil) override;
    // Framework initialisation, then the class default near and far planes.
    void InitContext() override;

    // --- class-level answers of the engine contexts ---
    static bool GetIndexBufferSupport32() { return true; }
    static TPixelFormat PixelFormat() { return TPixelFormat::BGRA; }
    static int EngineTextureUnitCount() { return 8; }
    // The API's unit constant of a texture unit index.
    virtual uint32_t GetTextureByTextureIndex(int AIndex) const = 0;

    // --- frame buffers (IFrameBufferStackHost) ---
    void PushFBO(TFrameBufferObject* ABuffer) override;
    TFrameBufferObject* PopFBO() override;
    TFrameBufferObject* GetCurrentlyBoundBuffer() const override;
    int FBOStackCount() const { return FFBOStack ? FFBOStack->Count() : 0; }
    // Binds the multisampled default buffer when there is one, else the default buffer (pushing it).
    void BindDefaultBuffer();
    void UnbindDefaultBuffer();
    TFrameBufferObject* GetDefaultFrameBuf() const { return FDefaultFrameBuf.get(); }
    TFrameBufferObject* GetDefaultMSFrameBuf() const { return FDefaultMSFrameBuf.get(); }
    TFrameBufferObject* GetTranslucentBuf() const { return FTranslucentBuf.get(); }
    bool GetSupportMS() const { return FSupportMS; }
    // Colour 0 of the top buffer; FTexture when the stack is empty.
    TTexture* GetCurrentTexture() const;
    TTexture* GetDefaultTexture() const;
    // Ignored for a null texture or a missing buffer; initialises the texture when it has no GPU object.
    void AttachTextureToDefaultBuffer(TTexture* ATexture, TRenderTarget ATarget);
    void AttachTextureToTranslucentBuffer(TTexture* ATexture, TRenderTarget ATarget);
    void LinkDepthBufferToTranslucentBuffer();
    bool IsTranslucentRendering() const { return FTranslucentRendering; }
    void SetTranslucentRendering(bool AValue) { FTranslucentRendering = AValue; }
    float GetTranslucentDistance() const { return FTranslucentDistance; }
    void SetTranslucentDistance(float AValue) { FTranslucentDistance = AValue; }

    // --- scene bracket ---
    // Takes the global canvas lock; the outermost bracket runs DoBeginScene. False (lock released) when the context
    // cannot begin.
    bool BeginSceneRendering();
    // Ends the outermost bracket and releases the lock a successful begin took; without one it does nothing.
    void EndSceneRendering();
    // Canvas-lock acquisitions this context still holds.
    int GetCanvasLockCount() const { return FCanvasLockCount; }
    virtual bool CanBeginScene() { return true; }
    // Viewport save, set and query.
    virtual void StorePreviousContextSize() = 0;
    virtual void SetContextSize(int AX, int AY, int AWidth, int AHeight) = 0;
    void SetContextSize(const TQuillonContextSize& ASize) { SetContextSize(ASize[0], ASize[1], ASize[2], ASize[3]); }
    virtual TQuillonContextSize GetContextSize() = 0;
    const TQuillonContextSize& GetOldViewport() const { return FOldViewport; }

    // --- render passes ---
    TRenderPasses* GetPasses() const { return FPasses.get(); }
    void BeginRenderPass(TRenderPass* APass);
    void EndRenderPass();
    // Forgets the current pass; the stack stays.
    void ResetRenderPasses() { FCurrentPass = nullptr; }
    TRenderPass* GetCurrentRenderPass() const { return FCurrentPass; }
    int RenderPassStackCount() const { return static_cast<int>(FRenderPassStack.size()); }
    // Appends unless present. Not owned: the pass table owns passes.
    void AddIntermediatePass(TRenderPass* APass);
    const std::vector<TRenderPass*>& GetIntermediatePasses() const { return FIntermediatePasses; }
    // Drops every link to APass (stack, current, intermediate list); the pass table calls it before freeing.
    void ForgetRenderPass(TRenderPass* APass);
    void ExecuteRenderPass(TRenderPass* APass, TRenderContext* ARenderContext);
    // Kind 0: the pre-processing passes, kind 2: the post-processing passes. False without a render context or
    // without passes.
    virtual bool ExecuteRenderPasses(int AKind, TRenderContext* ARenderContext);
    bool PreProcessing(TRenderContext* ARenderContext) { return ExecuteRenderPasses(0, ARenderContext); }
    bool PostProcessing(TRenderContext* ARenderContext) { return ExecuteRenderPasses(2, ARenderContext); }
    const TMatrix3D& GetOriginalCameraMatrix() const { return FOriginalCameraMatrix; }
    void SetOriginalCameraMatrix(const TMatrix3D& AMatrix) { FOriginalCameraMatrix = AMatrix; }

    // --- drawing ---
    void DirectDrawPrimitives(TQuillonPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                              std::span<const TVertexDeclaration> ADeclaration, int AVertexSize, int AVertexCount,
                              int AIndexSize, int AIndexCount);
    virtual void DoDirectDrawPrimitives(TQuillonPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                        std::span<const TVertexDeclaration> ADeclaration, int AVertexSize,
                                        int AVertexCount, int AIndexSize, int AIndexCount);
    // Applies AMaterial and uploads the matrices it names a variable for; nothing for null.
    virtual void ApplyMaterial(TMaterial* AMaterial);
    virtual void ResetMaterial(TMaterial* AMaterial);
    TMeshBufferObject* GetCurrentCache() const { return FCurrentCache; }
    // The mesh buffers of the next draw (not owned); the draw clears it.
    void SetCurrentCache(TMeshBufferObject* ACache) { FCurrentCache = ACache; }
    TObject* GetCurrentLayeredMaterial() const { return FCurrentLayeredMaterial; }
    void SetCurrentLayeredMaterial(TObject* AMaterial) { FCurrentLayeredMaterial = AMaterial; }

    // --- instancing ---
    // ACount matrices (64 bytes each) from AData for the next draw only; 0 turns instancing off.
    void SetInstances(int ACount, const TMatrix3D* AData);
    void UnsetInstances() { FInstanceCount = 0; }
    int GetInstanceCount() const { return FInstanceCount; }
    TBufferObject* GetInstanceBuffer() const { return FInstanceVAO.get(); }
    virtual void CreateInstanceBuffer();
    virtual void FreeInstanceBuffer();

    // --- context states ---
    // Records every state and applies the whole set once (DoSetContextStates).
    void SetContextStates(TContextStates AStates);
    int GetMultipleSetContextState() const { return FMultipleSetContextState.load(); }
    void ClearEx(TClearTargets ATargets, TAlphaColor AColor, float ADepth, uint32_t AStencil) {
        DoClearEx(ATargets, AColor, ADepth, AStencil);
    }
    void ClearBufferFloat(int ABufferIndex, const float* AValues) { DoClearBufferFloat(ABufferIndex, AValues); }
    void SetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail, TStencilOpEx AFrontZPass,
                              TStencilOpEx ABackFail, TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                              uint32_t AFrontMask, uint32_t ABackMask) {
        DoSetTwoSidedRendering(AFrontFail, AFrontZFail, AFrontZPass, ABackFail, ABackZFail, ABackZPass, AFrontMask,
                               ABackMask);
    }
    void SetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
        DoSetPolygonOffsetFill(AMode, AFactor, AUnits);
    }
    void SetSmoothMode(const TSmoothSetting& ASetting) { DoSetSmoothMode(ASetting.Targets); }
    TSmoothTargets GetSmoothTargets() const { return FSmoothTargets; }
    void SetPointSprites(bool AEnabled) { DoSetPointSprites(AEnabled); }
    void SetPointSpriteTextureMode() { DoSetPointSpriteTextureMode(); }
    // While enabled, ACount texture units from AFirstUnit read with nearest filtering whatever their textures say
    // (for passes that read their inputs pixel for pixel).
    virtual void SetNearestSampling(int /*AFirstUnit*/, int /*ACount*/, bool /*AEnabled*/) {}
    virtual void SetMemoryBarrierBits(TMemoryBarrierFlags AFlags) = 0;
    virtual void SetMemoryBarrierBit(TMemoryBarrierFlag AFlag) = 0;
    virtual void FetchMemoryBarrierBit() = 0;
    virtual uint32_t MemoryBarrierFlagToBits(TMemoryBarrierFlag AFlag) const = 0;
    uint32_t MemoryBarrierFlagsToBits(TMemoryBarrierFlags AFlags) const;
    virtual void SetFlatShading() = 0;
    virtual void SetSmoothShading() = 0;
    virtual void DrawScreenRectangle(const TAlphaColorF& AColor) = 0;
    void DrawScreenRectangle(TAlphaColor AColor) { DrawScreenRectangle(TAlphaColorF::Create(AColor)); }
    virtual void BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear, float AFar) = 0;
    void BeginOrtho(const TOrthographicData& AData) {
        BeginOrtho(AData.Left, AData.Top, AData.Right, AData.Bottom, AData._Near, AData._Far);
    }
    virtual void EndOrtho() = 0;

    // --- blending ---
    virtual TBlendSetting GetDefaultBlending() = 0;
    TBlendSetting GetGlobalBlending() { return GetDefaultBlending(); }
    virtual void SetGlobalBlending(const TBlendSetting& ASetting) = 0;
    // The whole table; the first call (before the default blending was taken) sets entry 0 to it.
    TBlendSettings GetBlendings();
    // Zeroes the table, then SetBlendingByIndex for every index.
    void SetBlendings(const TBlendSettings& ASettings);
    // The stored entry below BlendBufferCount, else the disabled reset setting.
    TBlendSetting GetBlendingByIndex(int AIndex) const;
    // Indices at or beyond BlendBufferCount are ignored.
    virtual void SetBlendingByIndex(int AIndex, const TBlendSetting& ASetting) = 0;
    virtual void EnableBlendingBuffers() = 0;
    virtual void DisableBlendingBuffers() = 0;

    // --- program cache (process-wide) ---
    // The first cached program with the vertex and pixel handles of AVS and APS (the other stages take no part in
    // the key), created and cached on a miss. Null without a context or without both compiled shaders. Raises
    // "Schattiererprogramm für '%s' kann nicht aktiviert werden." when creating reports an API error.
    TShaderProgram* GetOrCreateProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* ATSE,
                                       TContextShader* ATSC, TContextShader* APS);
    // Makes the matching program current (and used); none: no program is current.
    void ActivateProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* ATSE, TContextShader* ATSC,
                         TContextShader* APS);
    static TShaderProgram* GetProgram(TContextShader* AVS, TContextShader* APS);
    // Frees the program; the current program is cleared when it was that one.
    static void RemoveProgram(TShaderProgram* AProgram);
    static void RemoveProgram(TContextShader* AVS, TContextShader* APS);
    // Frees every cached program that has the compiled stage AHandle attached: the driver may hand the same name to
    // the next shader, and the cache is keyed by names.
    static void RemoveProgramsOfShader(uintptr_t AHandle);
    static TShaderProgram* GetCurrentProgram();
    static int ProgramCacheCount();
    static void ClearProgramCache();
    // Compiles one stage through the program class. Raises "TQuillonContext.CreateFromTexture failed - invalid
    // context" when Valid is false; 0 without a context.
    virtual uintptr_t DoBuildShader(uint32_t AType, const std::vector<uint8_t>& ACode);
    // Both stages required; initialises those without a handle, then ActivateProgram.
    void SetShaders(TContextShader* AVS, TContextShader* AGS, TContextShader* ATSE, TContextShader* ATSC,
                    TContextShader* APS);
    using TContext3D::SetShaders;
    // "texture" followed by digits gives the number; anything else 0.
    static int ParseTextureIndex(const std::string& AName);
    void LogProgramBinding(const std::string& ACaption, TTexture* ATexture, int AIndex) const;

    // --- shader variables (against the current program) ---
    using TContext3D::SetShaderVariable;
    // AAsMat4: as a 4x4 matrix (untransposed, the variable's element count); else as the framework overload.
    void SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix, bool AAsMat4);
    void SetShaderVariableInt(const std::string& AName, std::span<const int32_t> AValues) {
        DoSetShaderVariableInt(AName, AValues);
    }
    // Uploads ACount records of AType from AData as "name[i].field". Raises "TQuillonContext.
    // DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!" for a null type, "... - structure fields
    // missing" for a type without fields, "structure field "%s" - type not supported in shader language!" for an
    // unsupported field.
    void SetShaderVariableArrayOfStruct(const std::string& AName, const TShaderStructType* AType, int ACount,
                                        const void* AData) {
        DoSetShaderVariableArrayOfStruct(AName, AType, ACount, AData);
    }

    // --- lights: the framework list and the shader records, always the same count and order ---
    int AddLight(const TLightDescription& ALight);
    int AddLight(const TQuillonShaderLight& ALight);
    // Raises EArgumentOutOfRangeException for an index outside the lists.
    void RemoveLight(int AIndex);
    void ClearLights();
    const std::vector<TQuillonShaderLight>& GetShaderLights() const { return FShaderLights; }
    static TQuillonShaderLight LightToShaderLight(const TLightDescription& ALight);
    static TLightDescription ShaderLightToLight(const TQuillonShaderLight& ALight);

    // --- clip planes (index clamped to 0..7), boundaries, frustum, fog ---
    void ActivateClipPlane(int AIndex, const TPlaneF& APlane);
    void DeactivateClipPlane(int AIndex);
    TClipPlaneF* GetClippingPlane(int AIndex);
    bool IsClippingPlaneActive(int AIndex) const;
    const TBoundingBox& GetSceneBoundary() const { return FBoundary; }
    void SetSceneBoundary(const TBoundingBox& ABox) { FBoundary = ABox; }
    const TQuillonFrustum& GetFrustum() const { return FFrustum; }
    // Also recomputes the box around it.
    void SetFrustum(const TQuillonFrustum& AFrustum);
    const TBoundingBox& GetFrustumBoundary() const { return FFrustumBox; }
    const TQuillonFogSettings& GetFog() const { return FFog; }
    void SetFog(const TQuillonFogSettings& AFog) { FFog = AFog; }
    // What fog that meets the sky reads from the scene: the sky's unfogged cube map (world directions) and the
    // direction towards the sky's sun. The viewport sets them for one frame while a visible sky box exists and
    // clears them after it; the map is not owned.
    TTexture* GetFogSkyMap() const { return FFogSkyMap; }
    void SetFogSkyMap(TTexture* AMap) { FFogSkyMap = AMap; }
    bool GetFogSunDirection(TPoint3D& ADirection) const {
        if (FFogHasSun) ADirection = FFogSunDirection;
        return FFogHasSun;
    }
    void SetFogSunDirection(const TPoint3D& ADirection) {
        FFogSunDirection = ADirection;
        FFogHasSun = true;
    }
    void ClearFogSky() {
        FFogSkyMap = nullptr;
        FFogHasSun = false;
    }
    bool GetActivity() const { return FActivity; }
    void SetActivity(bool AValue) { FActivity = AValue; }

    // --- matrices and planes ---
    float GetNearPlane() const { return FNearPlane; }
    void SetNearPlane(float AValue);
    float GetFarPlane() const { return FFarPlane; }
    void SetFarPlane(float AValue);
    // Perspective with the context's near and far planes, the render-to matrix and the centre offset.
    TMatrix3D GetCurrentProjectionMatrix() override;
    TMatrix3D GetCurrentScreenMatrix() override;
    // Stores AMatrix as the projection until the next recalculation is asked for (the inverse stays).
    void SetProjectionMatrix(const TMatrix3D& AMatrix);
    TPoint3D ScreenToWorld(const TPointF& AScreenPoint, TProjection AProjection);
    float GetPointThreshold() const { return FPointThreshold; }
    float GetPointSizeMin() const { return FPointSizeMin; }
    float GetPointSizeMax() const { return FPointSizeMax; }
    int GetPointOrigin() const { return FPointOrigin; }

protected:
    TQuillonContext();

    // --- framework steps ---
    void DoFreeBuffer() override;
    void DoResize() override;
    bool DoBeginScene() override;
    void DoEndScene() override;
    void DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                          std::span<const TVertexDeclaration> ADeclaration, int AVertexSize, int AVertexCount,
                          int AIndexSize, int AIndexCount) override;
    std::unique_ptr<TTexture> DoBitmapToTexture(TBitmap* ABitmap) override;
    void DoSetShaders(TContextShader* AVS, TContextShader* APS) override;
    // Transposed, then as four vectors.
    void DoSetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) override;
    using TContext3D::DoSetShaderVariable;

    // --- API steps of the OpenGL context ---
    virtual void DoSetContextStates(TContextStates AStates) = 0;
    virtual void DoClearEx(TClearTargets ATargets, TAlphaColor AColor, float ADepth, uint32_t AStencil) = 0;
    virtual void DoClearBufferFloat(int ABufferIndex, const float* AValues) = 0;
    virtual void DoSetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail, TStencilOpEx AFrontZPass,
                                        TStencilOpEx ABackFail, TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                                        uint32_t AFrontMask, uint32_t ABackMask) = 0;
    virtual void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) = 0;
    virtual void DoSetSmoothMode(TSmoothTargets ATargets) = 0;
    virtual void DoSetPointSprites(bool AEnabled) = 0;
    virtual void DoSetPointSpriteTextureMode() = 0;
    virtual void DoSetShaderVariableMat4(const std::string& AName, const TMatrix3D& AMatrix) = 0;
    virtual void DoSetShaderVariableInt(const std::string& AName, std::span<const int32_t> AValues) = 0;
    virtual void DoSetShaderVariableArrayOfStruct(const std::string& AName, const TShaderStructType* AType, int ACount,
                                                  const void* AData);

    // Raises the context error "Fehler im Kontext: Methode='%s'." naming AMethod.
    [[noreturn]] void RaiseContextMethodError(const std::string& AMethod);

    // Own fields, in declaration order.
    std::unique_ptr<TFrameBufferObject> FDefaultFrameBuf;
    std::unique_ptr<TFrameBufferObject> FDefaultMSFrameBuf;
    bool FSupportMS = true;
    std::unique_ptr<TFrameBufferObject> FTranslucentBuf;
    bool FTranslucentRendering = false;
    float FTranslucentDistance = 0;
    float FNearPlane = DefaultNearPlane;
    float FFarPlane = DefaultFarPlane;
    TBlendSettings FBlendingBuffers{};
    bool FDefaultBlendingTaken = false;
    TSmoothTargets FSmoothTargets;
    TQuillonContextSize FOldViewport{};
    TMatrix3D FOriginalCameraMatrix = TMatrix3D::Identity;
    TBoundingBox FBoundary;
    TBoundingBox FFrustumBox;
    TQuillonFrustum FFrustum;
    std::vector<TQuillonShaderLight> FShaderLights;
    TQuillonFogSettings FFog;
    TTexture* FFogSkyMap = nullptr;  // not owned
    TPoint3D FFogSunDirection{};
    bool FFogHasSun = false;
    bool FActivity = false;
    std::unique_ptr<TRenderPasses> FPasses;
    TRenderPass* FCurrentPass = nullptr;
    std::vector<TRenderPass*> FIntermediatePasses;
    std::vector<TRenderPass*> FRenderPassStack;
    std::vector<TRenderPass*> FPrePasses;
    std::vector<TRenderPass*> FPostPasses;
    std::unique_ptr<TFBOStack> FFBOStack;
    bool FDefaultBufferFallbackBind = false;
    TMeshBufferObject* FCurrentCache = nullptr;
    std::unique_ptr<TBufferObject> FInstanceVAO;
    std::vector<TMatrix3D> FInstanceData;  // what FInstanceVAO holds, so that the same matrices are not pushed again
    int FInstanceCount = 0;
    TObject* FCurrentLayeredMaterial = nullptr;
    std::array<TClipPlaneF, ClipPlaneCount> FClippingPlanes{};
    int FPointOrigin = 0;
    float FPointThreshold = 5.0f;
    float FPointSizeMin = 1.0f;
    float FPointSizeMax = 512.0f;
    std::atomic<int> FMultipleSetContextState{0};  // while above 0, single state changes are not sent to the API

private:
    void UploadStructField(const std::string& AName, const TShaderStructField& AField, const uint8_t* AElement);
    void UnlockCanvas();

    int FCanvasLockCount = 0;
    std::thread::id FCanvasLockThread;
    bool FStatesPushed = false;
};

// printf-style formatting into a std::string, for the fixed message templates.
std::string FormatMessage(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
