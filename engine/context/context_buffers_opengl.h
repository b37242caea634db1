// The OpenGL classes of the buffer, frame-buffer and texture-map families.
#pragma once

#include <span>
#include <vector>

#include "engine/context/context_buffers.h"

// Puts the OpenGL classes into the three class slots; Unregister puts the base classes back.
void RegisterBufferOpenGLClasses();
void UnregisterBufferOpenGLClasses();

class TOpenGLBufferObject : public TBufferObject {
public:
    // Needs the shared GL context current; raises otherwise.
    TOpenGLBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, TObject* AContext);
    ~TOpenGLBufferObject() override;

    int64_t Bind() override;
    void Unbind() override;
    void Push(const void* AData, size_t ASize) override;
    void Replace(const void* AData, size_t ASize) override;
    void* SynchronizedMap(TBufferAccessMode AAccess) override;
    void SynchronizedUnmap() override;
    void Clear() override;
    void LinkWithBindingPoint(uint32_t ABindingPoint, bool AErrorCheck) override;
    void LinkWithShaderProgram(uint32_t AProgram, const char* ABlockName, const void* AData, size_t ASize,
                               bool AErrorCheck) override;

    static uint32_t UsageToValue(TBufferUsage AUsage);
    static uint32_t TargetToValue(TBufferBindingTarget ATarget);
    static uint32_t AccessToValue(TBufferAccessMode AAccess);

private:
    void RequireBound(const char* AMessage) const;
    void CheckErrors(const char* AOperation, bool AErrorCheck);

    // The program and binding point the block was last bound to while linked: binding them again changes nothing.
    uint32_t FBlockProgram = 0;
    uint32_t FBlockBinding = 0;
};

class TOpenGLFBOTextureMap : public TFBOTextureMap {
public:
    explicit TOpenGLFBOTextureMap(TFrameBufferObject* AFrameBuffer) : TFBOTextureMap(AFrameBuffer) {}

    using TFBOTextureMap::RemoveTexture;
    // Detaches the texture of the slot from the frame buffer, whatever the target (a depth or stencil texture left
    // attached would outlive its slot).
    void RemoveTexture(TRenderTarget ATarget) override;
};

class TOpenGLFrameBufferObject : public TFrameBufferObject {
public:
    TOpenGLFrameBufferObject(TObject* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample,
                             TObject* AOwnerContext);
    ~TOpenGLFrameBufferObject() override;

    bool CheckStatus() override;
    void Reset() override;
    void CheckMaxAttachments(TRenderTarget ATarget) override;
    void AttachTexture(TObject* AContext, TTexture* ATexture, TRenderTarget ATarget) override;
    void DetachTexture(TTexture* ATexture) override;
    void CreateRenderBuffer(int AWidth, int AHeight) override;
    void DestroyRenderBuffer() override;
    void CreateDepthBuffer(int AWidth, int AHeight) override;
    void DestroyDepthBuffer() override;
    void AttachDepthBuffer(uint32_t ABuffer, const TSize& ASize) override;
    void Bind(TObject* AContext) override;
    void Unbind(TObject* AContext) override;
    void Resize(int AWidth, int AHeight) override;
    void Prepare(TRenderTargets ATargets) override;
    using TFrameBufferObject::Clear;
    void Clear(TRenderTargets ATargets, const TAlphaColorF& AColor, float ADepth, int AStencil,
               bool AForceDraw) override;

    // The draw-buffer list this frame buffer was last given (its API default is colour attachment 0 alone).
    const std::vector<uint32_t>& GetDrawBuffers() const { return FDrawBuffers; }

    static uint32_t AttachmentOf(TRenderTarget ATarget);

private:
    void CreateHandle();
    void DeleteHandle();
    int Samples() const { return FIsMultisampleBuffer ? FMSValue : 0; }
    void CheckSize(int AWidth, int AHeight) const;
    void CheckStep(const char* AStep);
    void SetDrawBuffers(std::span<const uint32_t> ABuffers);

    std::vector<uint32_t> FDrawBuffers;
};
