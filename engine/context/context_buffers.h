// GPU buffers, the buffer set of one mesh, and off-screen frame buffers with their texture attachments.
//
// The classes here are API-neutral. Each family is created through a class-level slot holding a "class object"
// (its factory and class-level operations); the OpenGL unit fills the slots in RegisterBufferOpenGLClasses().
// Until then every creation raises a clear "not registered" error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/context/context_types.h"
#include "framework/component.h"

class TTexture;
class TVertexBuffer;

// ---------------------------------------------------------------------------------------------------------------
// Enumerations

enum class TBufferUsage {
    StreamDraw,
    StreamRead,
    StreamCopy,
    StaticDraw,
    StaticRead,
    StaticCopy,
    DynamicDraw,
    DynamicRead,
    DynamicCopy,
    Count  // not a value: the number of values, which the tables that map them assert
};
inline constexpr int BufferUsageCount = int(TBufferUsage::Count);

enum class TBufferBindingTarget {
    _Array,
    CopyRead,
    CopyWrite,
    DrawIndirect,
    ElementArray,
    PixelPack,
    PixelUnpack,
    Texture,
    TransformFeedback,
    Uniform,
    Count  // not a value: the number of values, which the tables that map them assert
};
inline constexpr int BufferBindingTargetCount = int(TBufferBindingTarget::Count);

enum class TBufferAccessMode { ReadOnly, WriteOnly, ReadWrite };

// The ordinals of Vertex … Tangent match TVertexFormat's, so a component names the vertex element it carries.
enum class TMeshBufferComponent {
    Vertex,
    Normal,
    Color0,
    Color1,
    Color2,
    Color3,
    ColorF0,
    ColorF1,
    ColorF2,
    ColorF3,
    TexCoord0,
    TexCoord1,
    TexCoord2,
    TexCoord3,
    BiNormal,
    Tangent,
    All,
    Indices,
    Count  // not a value: the number of values, which the per-component arrays hold
};
inline constexpr int MeshBufferComponentCount = int(TMeshBufferComponent::Count);

enum class TRenderTarget {
    Color_0,
    Depth,
    Stencil,
    Color_1,
    Color_2,
    Color_3,
    Color_4,
    Color_5,
    Color_6,
    Color_7,
    Color_8,
    Color_9,
    Color_10,
    Color_11,
    Color_12,
    Color_13,
    Color_14,
    Color_15,
    Count  // not a value: the number of values, which the per-target arrays hold
};
inline constexpr int RenderTargetCount = int(TRenderTarget::Count);

// Colour attachment index of a colour target (Color_0 → 0, Color_k → k), -1 for Depth, Stencil and values outside
// the enumeration.
int RenderTargetColorIndex(TRenderTarget ATarget);

// A set of render targets; bit n stands for ordinal n.
class TRenderTargets {
public:
    constexpr TRenderTargets() = default;
    constexpr TRenderTargets(std::initializer_list<TRenderTarget> ATargets) {
        for (TRenderTarget T : ATargets) Include(T);
    }
    constexpr bool Contains(TRenderTarget T) const { return (FBits & Bit(T)) != 0; }
    constexpr void Include(TRenderTarget T) { FBits |= Bit(T); }
    constexpr void Exclude(TRenderTarget T) { FBits &= ~Bit(T); }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr uint32_t GetBits() const { return FBits; }
    constexpr bool operator==(const TRenderTargets&) const = default;

private:
    static constexpr uint32_t Bit(TRenderTarget T) {
        const unsigned Ordinal = static_cast<unsigned>(T);
        return Ordinal < RenderTargetCount ? 1u << Ordinal : 0u;
    }
    uint32_t FBits = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// GPU buffers

class TBufferObject;

// Class-level operations of the buffer family. The base class object raises "not registered".
class TBufferObjectClass {
public:
    virtual ~TBufferObjectClass();
    virtual std::unique_ptr<TBufferObject> Create(TBufferUsage AUsage, TBufferBindingTarget ATarget,
                                                  TObject* AContext) const;
};

// One GPU buffer. Bind and Unbind alternate strictly; Push and the mapping calls act on the bound buffer.
class TBufferObject : public TObject {
public:
    // A new buffer of the registered class.
    static std::unique_ptr<TBufferObject> Create(TBufferUsage AUsage, TBufferBindingTarget ATarget,
                                                 TObject* AContext = nullptr);
    static const TBufferObjectClass& GetClass();
    // Installs AClass (not owned; null puts the base class object back) and returns the previous one.
    static const TBufferObjectClass* SetClass(const TBufferObjectClass* AClass);

    // Binds the buffer to its target and answers the bytes last pushed (0 for a buffer never filled).
    virtual int64_t Bind() = 0;
    virtual void Unbind() = 0;
    // Re-specifies the whole storage with ASize bytes from AData (null leaves the new storage undefined).
    virtual void Push(const void* AData, size_t ASize) = 0;
    // Push without the Bind and Unbind around it, for uploads before every draw: the buffer may stay bound to its
    // target afterwards where the back end keeps a record of the bindings. The base class binds, pushes and unbinds.
    virtual void Replace(const void* AData, size_t ASize);
    // Null for an empty buffer.
    virtual void* SynchronizedMap(TBufferAccessMode AAccess) = 0;
    virtual void SynchronizedUnmap() = 0;
    // Empties the buffer: size 0, unlinked, storage released.
    virtual void Clear() = 0;
    virtual void LinkWithBindingPoint(uint32_t ABindingPoint, bool AErrorCheck) = 0;
    // AProgram is the linked program's API name. Resolves ABlockName once, binds the block to the binding point
    // and, while the buffer is bound, fills it with ASize bytes from AData.
    virtual void LinkWithShaderProgram(uint32_t AProgram, const char* ABlockName, const void* AData, size_t ASize,
                                       bool AErrorCheck) = 0;
    virtual void Unlink() { FLinked = false; }

    TObject* GetContext() const { return FContext; }
    uint32_t GetHandle() const { return FHandle; }
    int64_t GetSize() const { return FSize; }
    TBufferUsage GetUsage() const { return FUsage; }
    TBufferBindingTarget GetTarget() const { return FTarget; }
    bool GetBinded() const { return FBinded; }
    uint32_t GetBindingPoint() const { return FBindingPoint; }
    uint32_t GetBlockIndex() const { return FBlockIndex; }
    bool GetLinked() const { return FLinked; }

protected:
    TBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, TObject* AContext)
        : FContext(AContext), FUsage(AUsage), FTarget(ATarget) {}

    TObject* FContext;
    uint32_t FHandle = 0;
    int64_t FSize = 0;
    TBufferUsage FUsage;
    TBufferBindingTarget FTarget;
    bool FBinded = false;
    uint32_t FBindingPoint = 0;
    uint32_t FBlockIndex = 0;
    bool FLinked = false;
};

// ---------------------------------------------------------------------------------------------------------------
// Mesh buffers

using TMeshBufferStream = std::vector<uint8_t>;

// An LZ4 frame holding ASize bytes from AData (the format Decompress reads).
TMeshBufferStream CompressLZ4Frame(const void* AData, size_t ASize);

// The GPU buffers and compressed streams holding one mesh's geometry. Component buffers are created on first use;
// AssignBufferObject shares them (and the streams) with another object, so each lives as long as any holder.
// Every operation that touches components holds the object's lock: definitions fill it from other threads while
// rendering reads it (the GL calls themselves still belong to the rendering thread).
class TMeshBufferObject : public TObject {
public:
    // AStaticBuffer (not owned, may be this object) is the object whose All and Indices buffers are drawn.
    explicit TMeshBufferObject(TMeshBufferObject* AStaticBuffer = nullptr);
    ~TMeshBufferObject() override;

    TQuillonPrimitivesKind GetKind() const { return FKind; }
    void SetKind(TQuillonPrimitivesKind AKind) { FKind = AKind; }
    float GetLineWidth() const { return FLineWidth; }
    void SetLineWidth(float AWidth) { FLineWidth = AWidth; }
    TMeshBufferObject* GetStaticBuffer() const { return FStaticBuffer; }
    void SetStaticBuffer(TMeshBufferObject* ABuffer);
    bool IsStaticBufferAvailable() const;

    // The component's buffer, created on first request (StaticDraw; ElementArray for Indices, else _Array).
    TBufferObject* GetComponent(TMeshBufferComponent AComponent);
    // The component's buffer when it exists, else null; nothing is created.
    TBufferObject* FindBuffer(TMeshBufferComponent AComponent) const;
    bool ComponentAvailable(TMeshBufferComponent AComponent) const;

    // Bind, push, unbind (also on error).
    void PushData(TMeshBufferComponent AComponent, const void* AData, size_t ASize);
    // All pushes the interleaved bytes; Vertex … Tangent push that one element, tightly packed (an empty buffer when
    // the format lacks it); Indices raises. A null vertex buffer does nothing.
    void PushData(TMeshBufferComponent AComponent, const TVertexBuffer* AVertices);

    bool GetIsCompressed(TMeshBufferComponent AComponent) const;
    std::shared_ptr<const TMeshBufferStream> GetCompressed(TMeshBufferComponent AComponent) const;
    // Replaces the component's LZ4 stream (null removes it).
    void SetCompressed(TMeshBufferComponent AComponent, std::shared_ptr<const TMeshBufferStream> AStream);
    // The decoded bytes of the component's stream; raises "failed to decompress LZ4 data" when there is none or
    // it does not decode.
    TMeshBufferStream Decompress(TMeshBufferComponent AComponent) const;

    // The static buffer's All buffer bound; answers its byte size, -1 (nothing bound) when it does not exist.
    int64_t BindStaticVertices();
    void UnbindStaticVertices();
    int64_t BindStaticIndices();
    void UnbindStaticIndices();

    // Shares every component, stream and the static buffer of AOther.
    void AssignBufferObject(const TMeshBufferObject& AOther);
    // Lets go of the shared references (the other holders keep them).
    void ClearAssignedBufferObject();
    // Releases all component buffers and streams.
    void ClearAll();

private:
    static int Slot(TMeshBufferComponent AComponent);
    std::shared_ptr<TBufferObject> FindComponent(TMeshBufferComponent AComponent) const;
    int64_t BindStatic(TMeshBufferComponent AComponent, const char* AMissingMessage);
    void UnbindStatic(TMeshBufferComponent AComponent, const char* AMissingMessage);

    mutable std::recursive_mutex FLock;
    TQuillonPrimitivesKind FKind = TQuillonPrimitivesKind::Triangles;
    float FLineWidth = 1.0f;
    std::array<std::shared_ptr<TBufferObject>, MeshBufferComponentCount> FComponents;
    std::array<std::shared_ptr<const TMeshBufferStream>, MeshBufferComponentCount> FCompressed;
    TMeshBufferObject* FStaticBuffer;
    TMeshBufferStream FTempMemStream;  // scratch for one element's stream
};

// ---------------------------------------------------------------------------------------------------------------
// Frame buffers

class TFrameBufferObject;
class TFBOTextureMap;

// The part of an engine context that frame buffers bind through: its stack of bound frame buffers, whose top is the
// current render target. Binding through any other context (or none) keeps no stack.
class IFrameBufferStackHost {
public:
    virtual ~IFrameBufferStackHost();
    virtual void PushFBO(TFrameBufferObject* ABuffer) = 0;
    // The top, removed; null on an empty stack.
    virtual TFrameBufferObject* PopFBO() = 0;
    virtual TFrameBufferObject* GetCurrentlyBoundBuffer() const = 0;
};

// A plain frame-buffer stack for contexts to hold.
class TFBOStack {
public:
    void Push(TFrameBufferObject* ABuffer) { FItems.push_back(ABuffer); }
    TFrameBufferObject* Pop();
    TFrameBufferObject* Peek() const { return FItems.empty() ? nullptr : FItems.back(); }
    int Count() const { return static_cast<int>(FItems.size()); }

private:
    std::vector<TFrameBufferObject*> FItems;
};

class TFrameBufferObjectClass {
public:
    virtual ~TFrameBufferObjectClass();
    virtual std::unique_ptr<TFrameBufferObject> Create(TObject* AContext, bool AIsMultisampleBuffer,
                                                       TMultisample AMultisample, TObject* AOwnerContext) const;
    // The API's attachment point of ATarget; 0 outside the table.
    virtual uint32_t RenderTargetToValue(TRenderTarget ATarget) const;
};

class TFBOTextureMapClass {
public:
    virtual ~TFBOTextureMapClass();
    virtual std::unique_ptr<TFBOTextureMap> Create(TFrameBufferObject* AFrameBuffer) const;
};

// Textures attached to one frame buffer, one slot per render target. Textures are not owned.
class TFBOTextureMap : public TObject {
public:
    static std::unique_ptr<TFBOTextureMap> Create(TFrameBufferObject* AFrameBuffer);
    static const TFBOTextureMapClass& GetClass();
    static const TFBOTextureMapClass* SetClass(const TFBOTextureMapClass* AClass);

    virtual void AddTexture(TTexture* ATexture, TRenderTarget ATarget);
    // Empties the slot and detaches the texture from the frame buffer (which must be bound).
    virtual void RemoveTexture(TRenderTarget ATarget) = 0;
    // Removes the first slot, in target order, holding ATexture.
    virtual void RemoveTexture(TTexture* ATexture);
    virtual bool TextureExists(TRenderTarget ATarget, TTexture* ATexture) const;
    virtual TTexture* GetTextureByTarget(TRenderTarget ATarget) const;
    virtual void Clear() { RemoveAll(); }
    virtual int Count() const;
    virtual void RemoveAll();

    TFrameBufferObject* GetFrameBuffer() const { return FFBO; }

protected:
    explicit TFBOTextureMap(TFrameBufferObject* AFrameBuffer) : FFBO(AFrameBuffer) {}
    static bool InRange(TRenderTarget ATarget) {
        return static_cast<unsigned>(ATarget) < static_cast<unsigned>(RenderTargetCount);
    }

    TFrameBufferObject* FFBO;
    std::array<TTexture*, RenderTargetCount> FTargets{};
};

// An off-screen render target: texture attachments, an optional colour render buffer and a depth/stencil render
// buffer. Operations that change attachments bind the buffer and unbind it again; Prepare and Clear act on it while
// the caller has it bound.
class TFrameBufferObject : public TObject {
public:
    static std::unique_ptr<TFrameBufferObject> Create(TObject* AContext, bool AIsMultisampleBuffer = false,
                                                      TMultisample AMultisample = TMultisample::None,
                                                      TObject* AOwnerContext = nullptr);
    static const TFrameBufferObjectClass& GetClass();
    static const TFrameBufferObjectClass* SetClass(const TFrameBufferObjectClass* AClass);
    static uint32_t RenderTargetToValue(TRenderTarget ATarget) { return GetClass().RenderTargetToValue(ATarget); }

    ~TFrameBufferObject() override;

    virtual bool IsValid() const { return FHandle != 0; }
    // Completeness of the bound frame buffer: true when complete; false for an incomplete buffer without textures;
    // raises otherwise.
    virtual bool CheckStatus() = 0;
    virtual void Reset() = 0;
    // Raises "failed to attach texture to FBO - not enough attachments available" when the driver has too few
    // colour attachments for ATarget.
    virtual void CheckMaxAttachments(TRenderTarget ATarget) = 0;
    virtual void AttachTexture(TObject* AContext, TTexture* ATexture, TRenderTarget ATarget) = 0;
    virtual void DetachTexture(TTexture* ATexture) = 0;
    virtual TTexture* GetTextureByRenderTarget(TRenderTarget ATarget) const;
    virtual void CreateRenderBuffer(int AWidth, int AHeight) = 0;
    virtual void DestroyRenderBuffer() = 0;
    virtual void CreateDepthBuffer(int AWidth, int AHeight) = 0;
    virtual void DestroyDepthBuffer() = 0;
    // Attaches another buffer's depth/stencil render buffer (not taken over), re-specified at ASize.
    virtual void AttachDepthBuffer(uint32_t ABuffer, const TSize& ASize) = 0;
    virtual void DetachDepthBuffer() {}
    virtual void Bind(TObject* AContext) = 0;
    // Pops the context's stack and binds what is then on top (the default frame buffer when nothing is).
    virtual void Unbind(TObject* AContext) = 0;
    virtual void Resize(int AWidth, int AHeight) = 0;
    // Draws into the requested colour targets, in target order.
    virtual void Prepare(TRenderTargets ATargets) = 0;
    // Clears the requested targets; AForceDraw makes each colour target the only draw buffer, otherwise the
    // draw-buffer list is left as it was.
    virtual void Clear(TRenderTargets ATargets, const TAlphaColorF& AColor, float ADepth, int AStencil,
                       bool AForceDraw) = 0;
    void Clear(TRenderTarget ATarget, const TAlphaColorF& AColor, float ADepth, int AStencil, bool AForceDraw) {
        Clear(TRenderTargets{ATarget}, AColor, ADepth, AStencil, AForceDraw);
    }

    TObject* GetOwnerContext() const { return FOwnerContext; }
    TObject* GetContext() const { return FContext; }
    uint32_t GetHandle() const { return FHandle; }
    TSize GetSize() const { return FSize; }
    uint32_t GetDepthBuf() const { return FDepthBuf; }
    bool GetOwnsDepthBuf() const { return FOwnsDepthBuf; }
    uint32_t GetStencilBuf() const { return FStencilBuf; }
    uint32_t GetRenderBuf() const { return FRenderBuf; }
    bool GetOwnsRenderBuf() const { return FOwnsRenderBuf; }
    bool GetIsMultisampleBuffer() const { return FIsMultisampleBuffer; }
    int GetMSValue() const { return FMSValue; }
    TFBOTextureMap& GetTextures() const { return *FTextures; }

protected:
    TFrameBufferObject(TObject* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample, TObject* AOwnerContext);
    // Subclasses create their map once their own slots are ready.
    void CreateTextureMap() { FTextures = TFBOTextureMap::Create(this); }

    TObject* FOwnerContext;
    uint32_t FHandle = 0;
    TObject* FContext;
    TSize FSize;
    uint32_t FDepthBuf = 0;
    bool FOwnsDepthBuf = false;
    uint32_t FStencilBuf = 0;
    uint32_t FRenderBuf = 0;
    bool FOwnsRenderBuf = false;
    bool FIsMultisampleBuffer;
    int FMSValue;
    std::unique_ptr<TFBOTextureMap> FTextures;
};
