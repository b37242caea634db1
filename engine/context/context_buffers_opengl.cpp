/*
 * Implements the OpenGL side of the buffer and frame-buffer families and installs it through
 * RegisterBufferOpenGLClasses, which points each family's class slot at a static class object
 * defined here. TOpenGLBufferObject binds through GLESStateCache and tracks its byte size and
 * uniform-block link. TOpenGLFBOTextureMap detaches textures by binding its frame buffer.
 * TOpenGLFrameBufferObject attaches textures and render buffers inside TBindScope, which pushes
 * the frame buffer onto its context's stack and pops it again. Creation needs the shared GL
 * context current; once that context is gone, releases skip their GL calls and just zero the
 * stored names.
 */
#include "engine/context/context_buffers_opengl.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>

#include "engine/context/context.h"
#include "engine/context/context_gles_state.h"
#include "engine/context/context_messages.h"
#include "engine/context/context_texturing.h"
#include "framework/gl/gl_context.h"

namespace {

// GL objects can only be made or released while the shared context is current; once it is gone their names went
// with it and are merely forgotten.
bool GLReady() {
    const TGLSharedContext* context = TGLSharedContext::Get();
    return context != nullptr && context->IsCurrent();
}

// Takes every pending API error; answers the first.
bool TakeGLError(int& ACode) {
    // glGetError hands back one pending flag per call, so the loop drains them all; a flag left
    // behind would be blamed on a later, unrelated check. Example: INVALID_ENUM then INVALID_VALUE
    // pending gives ACode = INVALID_ENUM, and both are gone afterwards.
    ACode = 0;
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        if (ACode == 0) ACode = static_cast<int>(error);
    return ACode != 0;
}

// How a texture is bound and attached.
struct TTextureAttachment {
    GLenum Target;   // bind target
    GLenum Binding;  // query of the texture bound there
    GLenum Image;    // target or cube-map face named in the attachment
    bool Layered;    // 3D and array textures attach all their layers
};

TTextureAttachment AttachmentOfTexture(TTexture& ATexture) {
    const auto* texture = dynamic_cast<const TQuillonTexture*>(&ATexture);
    // A texture that is not a TQuillonTexture is treated as a plain 2D texture.
    if (texture == nullptr) return {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, GL_TEXTURE_2D, false};
    if (texture->GetKind() == TQuillonTextureKind::CubeMap) {
        // The unsigned cast turns a negative face into a large value, so it is rejected together
        // with faces above 5. The six face enums are consecutive, so face 2 gives
        // GL_TEXTURE_CUBE_MAP_POSITIVE_Y.
        const unsigned face = static_cast<unsigned>(texture->GetAttachedCubeMapFace());
        if (face > 5) TQuillonContext::RaiseContextError(nullptr, context_messages::AttachUnsupportedTarget);
        return {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, false};
    }
    uint32_t binding = 0, target = 0;
    // Fills both values for the texture's kind; the bind target also serves as the image target
    // for non-cube textures.
    texture->GetBindingAndKind(binding, target);
    return {target, binding, target, target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY};
}

// Colour attachments the driver offers; read once.
int MaxColorAttachments() {
    // The static value is shared by every frame buffer; it is queried again only while it is still
    // 0 or below.
    static int count = 0;
    if (count <= 0) glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &count);
    return count;
}

// Binds a frame buffer through its context for the life of the scope.
class TBindScope {
public:
    // Binding through the buffer's own context means the push here and the pop in the destructor
    // hit the same stack. The destructor also runs when a GL step raises, so the previous top is
    // bound again on errors.
    explicit TBindScope(TFrameBufferObject& ABuffer) : FBuffer(ABuffer) { FBuffer.Bind(FBuffer.GetContext()); }
    ~TBindScope() { FBuffer.Unbind(FBuffer.GetContext()); }
    TBindScope(const TBindScope&) = delete;
    TBindScope& operator=(const TBindScope&) = delete;

private:
    TFrameBufferObject& FBuffer;
};

// ---- class objects ----

class TOpenGLBufferObjectClass : public TBufferObjectClass {
public:
    std::unique_ptr<TBufferObject> Create(TBufferUsage AUsage, TBufferBindingTarget ATarget,
                                          TObject* AContext) const override {
        return std::make_unique<TOpenGLBufferObject>(AUsage, ATarget, AContext);
    }
};

class TOpenGLFrameBufferObjectClass : public TFrameBufferObjectClass {
public:
    std::unique_ptr<TFrameBufferObject> Create(TObject* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample,
                                               TObject* AOwnerContext) const override {
        return std::make_unique<TOpenGLFrameBufferObject>(AContext, AIsMultisampleBuffer, AMultisample, AOwnerContext);
    }
    uint32_t RenderTargetToValue(TRenderTarget ATarget) const override {
        return TOpenGLFrameBufferObject::AttachmentOf(ATarget);
    }
};

class TOpenGLFBOTextureMapClass : public TFBOTextureMapClass {
public:
    std::unique_ptr<TFBOTextureMap> Create(TFrameBufferObject* AFrameBuffer) const override {
        return std::make_unique<TOpenGLFBOTextureMap>(AFrameBuffer);
    }
};

// SetClass keeps a pointer without taking ownership, so the class objects have static storage and
// outlive any registration.
const TOpenGLBufferObjectClass GBufferClass;
const TOpenGLFrameBufferObjectClass GFrameBufferClass;
const TOpenGLFBOTextureMapClass GTextureMapClass;

}  // namespace

void RegisterBufferOpenGLClasses() {
    TBufferObject::SetClass(&GBufferClass);
    TFrameBufferObject::SetClass(&GFrameBufferClass);
    TFBOTextureMap::SetClass(&GTextureMapClass);
}

void UnregisterBufferOpenGLClasses() {
    // Passing null takes the OpenGL class objects out again, so later creations no longer reach
    // this unit.
    TBufferObject::SetClass(nullptr);
    TFrameBufferObject::SetClass(nullptr);
    TFBOTextureMap::SetClass(nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// TOpenGLBufferObject

uint32_t TOpenGLBufferObject::UsageToValue(TBufferUsage AUsage) {
    // The table follows the enumeration order and the static_assert ties its length to
    // TBufferUsage::Count. Example: DynamicDraw, ordinal 6, gives GL_DYNAMIC_DRAW; an ordinal
    // outside the table falls back to GL_STATIC_DRAW.
    static constexpr GLenum Values[] = {GL_STREAM_DRAW,  GL_STREAM_READ,  GL_STREAM_COPY,
                                        GL_STATIC_DRAW,  GL_STATIC_READ,  GL_STATIC_COPY,
                                        GL_DYNAMIC_DRAW, GL_DYNAMIC_READ, GL_DYNAMIC_COPY};
    static_assert(std::size(Values) == BufferUsageCount);
    const unsigned index = static_cast<unsigned>(AUsage);
    return index < std::size(Values) ? Values[index] : GL_STATIC_DRAW;
}

uint32_t TOpenGLBufferObject::TargetToValue(TBufferBindingTarget ATarget) {
    // Same layout as the usage table: ElementArray, ordinal 4, gives GL_ELEMENT_ARRAY_BUFFER; an
    // ordinal outside the table falls back to GL_ARRAY_BUFFER.
    static constexpr GLenum Values[] = {GL_ARRAY_BUFFER,         GL_COPY_READ_BUFFER,     GL_COPY_WRITE_BUFFER,
                                        GL_DRAW_INDIRECT_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER,
                                        GL_PIXEL_UNPACK_BUFFER,  GL_TEXTURE_BUFFER,       GL_TRANSFORM_FEEDBACK_BUFFER,
                                        GL_UNIFORM_BUFFER};
    static_assert(std::size(Values) == BufferBindingTargetCount);
    const unsigned index = static_cast<unsigned>(ATarget);
    return index < std::size(Values) ? Values[index] : GL_ARRAY_BUFFER;
}

uint32_t TOpenGLBufferObject::AccessToValue(TBufferAccessMode AAccess) {
    switch (AAccess) {
        case TBufferAccessMode::ReadOnly:
            return GL_READ_ONLY;
        case TBufferAccessMode::WriteOnly:
            return GL_WRITE_ONLY;
        // ReadWrite and any value outside the enumeration map to GL_READ_WRITE.
        default:
            return GL_READ_WRITE;
    }
}

TOpenGLBufferObject::TOpenGLBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, TObject* AContext)
    : TBufferObject(AUsage, ATarget, AContext) {
    // Raises before any GL call, so no name is generated without a current context.
    if (!GLReady()) TQuillonContext::RaiseContextError(AContext, context_messages::BufferCreateNoContext);
    // glGenBuffers only reserves a name; the buffer object itself comes into being on its first
    // bind.
    glGenBuffers(1, &FHandle);
}

TOpenGLBufferObject::~TOpenGLBufferObject() {
    // With the context gone the name went with it, so there is nothing to release.
    if (FHandle == 0 || !GLReady()) return;
    // A name that was never bound has no buffer behind it yet; invalidating it would be an API error.
    if (FSize > 0) glInvalidateBufferData(FHandle);
    UncachedDeleteBuffers(1, &FHandle);
}

void TOpenGLBufferObject::RequireBound(const char* AMessage) const {
    if (!FBinded) TQuillonContext::RaiseContextError(FContext, AMessage);
}

int64_t TOpenGLBufferObject::Bind() {
    // Raising on a second Bind keeps Bind and Unbind strictly alternating, as the class promises.
    if (FBinded) TQuillonContext::RaiseContextError(FContext, context_messages::BufferAlreadyBound);
    GLESStateCache().BindBuffer(TargetToValue(FTarget), FHandle);
    // Bind returns FSize, the byte count recorded by the last Push, Clear or
    // LinkWithShaderProgram.
    FBinded = true;
    return FSize;
}

void TOpenGLBufferObject::Unbind() {
    RequireBound(context_messages::BufferUnbindNotBound);
    // The flag is cleared before the GL call, so a later Bind is accepted even if the unbind below
    // misbehaves.
    FBinded = false;
    GLESStateCache().BindBuffer(TargetToValue(FTarget), 0);
}

// Pushing or mapping through an unbound buffer would reach whichever buffer holds the target.
void TOpenGLBufferObject::Push(const void* AData, size_t ASize) {
    RequireBound(context_messages::BufferPushNotBound);
    // Re-specifies the whole store on the buffer's own target. FSize then records ASize, which
    // Bind returns and which the destructor and SynchronizedMap test.
    glBufferData(TargetToValue(FTarget), static_cast<GLsizeiptr>(ASize), AData, UsageToValue(FUsage));
    FSize = static_cast<int64_t>(ASize);
}

void* TOpenGLBufferObject::SynchronizedMap(TBufferAccessMode AAccess) {
    RequireBound(context_messages::BufferMapNotBound);
    // An empty buffer returns null without calling GL, as the class promises.
    if (FSize == 0) return nullptr;
    return glMapBuffer(TargetToValue(FTarget), AccessToValue(AAccess));
}

void TOpenGLBufferObject::SynchronizedUnmap() {
    RequireBound(context_messages::BufferUnmapNotBound);
    glUnmapBuffer(TargetToValue(FTarget));
}

// Storage is re-specified empty: a buffer-clear call without a format would only raise an API error for a later,
// unrelated check to find.
void TOpenGLBufferObject::Clear() {
    // The size and link are reset before the context check, so the bookkeeping is emptied even
    // when GL can no longer be reached.
    FSize = 0;
    Unlink();
    if (!GLReady()) return;
    if (FBinded) {
        // While bound, the buffer already sits on its own target, so the store can be re-specified
        // there directly.
        glBufferData(TargetToValue(FTarget), 0, nullptr, UsageToValue(FUsage));
        return;
    }
    GLint previous = 0;
    // Otherwise the buffer is parked on the copy-write target and that target's previous binding
    // is put back. This leaves the buffer's own target untouched.
    glGetIntegerv(GL_COPY_WRITE_BUFFER_BINDING, &previous);
    glBindBuffer(GL_COPY_WRITE_BUFFER, FHandle);
    glBufferData(GL_COPY_WRITE_BUFFER, 0, nullptr, UsageToValue(FUsage));
    glBindBuffer(GL_COPY_WRITE_BUFFER, static_cast<GLuint>(previous));
}

void TOpenGLBufferObject::CheckErrors(const char* AOperation, bool AErrorCheck) {
    int code = 0;
    // Errors are drained only when AErrorCheck is set; otherwise pending flags stay for a later
    // check.
    if (!AErrorCheck || !TakeGLError(code)) return;
    const std::string detail = FormatMessage(context_messages::ErrorDetail, "TOpenGLBufferObject", code);
    TQuillonContext::RaiseContextError(
        FContext, FormatMessage(context_messages::BufferOperationFailed, AOperation, detail.c_str()));
}

void TOpenGLBufferObject::LinkWithBindingPoint(uint32_t ABindingPoint, bool AErrorCheck) {
    // The point is recorded first because LinkWithShaderProgram binds the program's block to
    // FBindingPoint.
    FBindingPoint = ABindingPoint;
    // Unlike the shader link, this does not set FLinked.
    GLESStateCache().BindUniformBufferBase(ABindingPoint, FHandle);
    CheckErrors("TBufferObject.LinkWithBindingPoint", AErrorCheck);
}

void TOpenGLBufferObject::LinkWithShaderProgram(uint32_t AProgram, const char* ABlockName, const void* AData,
                                                size_t ASize, bool AErrorCheck) {
    static constexpr const char* Operation = "TBufferObject.LinkWithShaderProgram";
    // The block index is resolved only on the first link, or after Unlink. Setting FBlockProgram
    // to 0 forces the block binding below on that first call.
    if (!FLinked) {
        FBlockIndex = glGetUniformBlockIndex(AProgram, ABlockName != nullptr ? ABlockName : "");
        if (FBlockIndex == GL_INVALID_INDEX)
            TQuillonContext::RaiseContextError(
                FContext, FormatMessage(context_messages::InvalidUniformBlockIndex, static_cast<int>(AProgram),
                                        static_cast<int>(FBlockIndex), ABlockName != nullptr ? ABlockName : ""));
        CheckErrors(Operation, AErrorCheck);
        FLinked = true;
        FBlockProgram = 0;
    }
    // glUniformBlockBinding runs again only when the program or binding point changed. Example:
    // program 7 at point 2 binds; a repeat with 7 and 2 skips the call; program 9 binds again.
    if (FBlockProgram != AProgram || FBlockBinding != FBindingPoint) {
        glUniformBlockBinding(AProgram, FBlockIndex, FBindingPoint);
        CheckErrors(Operation, AErrorCheck);
        FBlockProgram = AProgram;
        FBlockBinding = FBindingPoint;
    }
    if (FBinded) {
        // The buffer sits on its own target while bound; filling that target fills this buffer.
        glBufferData(TargetToValue(FTarget), static_cast<GLsizeiptr>(ASize), AData, GL_DYNAMIC_DRAW);
        FSize = static_cast<int64_t>(ASize);
        CheckErrors(Operation, AErrorCheck);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// TOpenGLFBOTextureMap

void TOpenGLFBOTextureMap::RemoveTexture(TRenderTarget ATarget) {
    // An out-of-range target or an empty slot is ignored. The slot is emptied before the GL
    // checks, so the map stays current even without a frame buffer or context.
    if (!InRange(ATarget) || FTargets[static_cast<size_t>(ATarget)] == nullptr) return;
    FTargets[static_cast<size_t>(ATarget)] = nullptr;
    if (FFBO == nullptr || !FFBO->IsValid() || !GLReady()) return;
    TBindScope scope(*FFBO);
    // Attaching name 0 at level 0 detaches whatever the attachment point held; TBindScope makes
    // this frame buffer the one being edited.
    glFramebufferTexture(GL_FRAMEBUFFER, TOpenGLFrameBufferObject::AttachmentOf(ATarget), 0, 0);
}

// ---------------------------------------------------------------------------------------------------------------
// TOpenGLFrameBufferObject

uint32_t TOpenGLFrameBufferObject::AttachmentOf(TRenderTarget ATarget) {
    if (ATarget == TRenderTarget::Depth) return GL_DEPTH_ATTACHMENT;
    if (ATarget == TRenderTarget::Stencil) return GL_STENCIL_ATTACHMENT;
    const int index = RenderTargetColorIndex(ATarget);
    // Colour attachment enums are consecutive: Color_3 gives GL_COLOR_ATTACHMENT0 + 3, and a
    // target outside the enumeration gives 0.
    return index >= 0 ? GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(index) : 0;
}

TOpenGLFrameBufferObject::TOpenGLFrameBufferObject(TObject* AContext, bool AIsMultisampleBuffer,
                                                   TMultisample AMultisample, TObject* AOwnerContext)
    : TFrameBufferObject(AContext, AIsMultisampleBuffer, AMultisample, AOwnerContext),
      FDrawBuffers{GL_COLOR_ATTACHMENT0} {
    if (!GLReady()) TQuillonContext::RaiseContextError(AContext, context_messages::FrameBufferCreateNoContext);
    // The texture map is created through its registered class object before the GL name is
    // generated.
    CreateTextureMap();
    CreateHandle();
}

TOpenGLFrameBufferObject::~TOpenGLFrameBufferObject() {
    // Render buffers go before the frame buffer name. Each release zeroes its field even when the
    // context is gone, and a depth buffer attached from another frame buffer is not deleted.
    DestroyRenderBuffer();
    DestroyDepthBuffer();
    DeleteHandle();
}

void TOpenGLFrameBufferObject::CreateHandle() {
    if (FHandle == 0) glGenFramebuffers(1, &FHandle);
}

void TOpenGLFrameBufferObject::DeleteHandle() {
    // The name is forgotten even when it could not be deleted, so IsValid reports false
    // afterwards.
    if (FHandle != 0 && GLReady()) glDeleteFramebuffers(1, &FHandle);
    FHandle = 0;
}

void TOpenGLFrameBufferObject::Bind(TObject* AContext) {
    // The push happens even when nothing was bound in GL, so every Unbind pop has a matching push.
    if (IsValid()) glBindFramebuffer(GL_FRAMEBUFFER, FHandle);
    if (auto* host = dynamic_cast<IFrameBufferStackHost*>(AContext)) host->PushFBO(this);
}

void TOpenGLFrameBufferObject::Unbind(TObject* AContext) {
    GLuint next = 0;
    if (auto* host = dynamic_cast<IFrameBufferStackHost*>(AContext)) {
        // Pops whatever is on top, without checking that it is this buffer.
        host->PopFBO();
        // What is left on top is the current render target again.
        if (const TFrameBufferObject* top = host->GetCurrentlyBoundBuffer()) next = top->GetHandle();
    }
    // Without a stack host, or with an empty stack, the default frame buffer (0) is bound.
    glBindFramebuffer(GL_FRAMEBUFFER, next);
}

bool TOpenGLFrameBufferObject::CheckStatus() {
    // Checks the frame buffer currently bound to GL_FRAMEBUFFER, not necessarily this object's
    // handle.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    const bool incomplete =
        status == GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT || status == GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT;
    // An incomplete buffer with no textures attached yet is reported as false rather than raised;
    // Prepare and Clear then do nothing.
    if (incomplete && FTextures->Count() == 0) return false;
    const char* reason = context_messages::FrameBufferUnexpectedError;
    switch (status) {
        case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
            reason = context_messages::FrameBufferIncompleteAttachment;
            break;
        case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
            reason = context_messages::FrameBufferMissingAttachment;
            break;
        case GL_FRAMEBUFFER_UNSUPPORTED:
            reason = context_messages::FrameBufferUnsupported;
            break;
        default:
            break;
    }
    // Every other status raises with the status code, this handle and a reason picked by the
    // switch above.
    TQuillonContext::RaiseContextError(FContext,
                                       FormatMessage(context_messages::FrameBufferUnusable, static_cast<int>(status),
                                                     static_cast<int>(FHandle), reason));
}

void TOpenGLFrameBufferObject::CheckMaxAttachments(TRenderTarget ATarget) {
    const int index = RenderTargetColorIndex(ATarget);
    // Color_0 and the non-colour targets are never checked. Example: Color_5 has index 5 and needs
    // at least 6 attachments from the driver.
    if (index >= 1 && MaxColorAttachments() < index + 1)
        TQuillonContext::RaiseContextError(FContext, context_messages::AttachmentsExhausted);
}

void TOpenGLFrameBufferObject::AttachTexture(TObject* AContext, TTexture* ATexture, TRenderTarget ATarget) {
    if (ATexture == nullptr) return;
    CheckMaxAttachments(ATarget);
    const GLenum attachment = AttachmentOf(ATarget);
    if (attachment == 0) TQuillonContext::RaiseContextError(FContext, context_messages::AttachUnsupportedTarget);
    // A texture without a GL name is initialized here; it must have one afterwards or the
    // attachment raises.
    if (ATexture->GetHandle() == 0) ATexture->InitializeTexture();
    if (ATexture->GetHandle() == 0)
        TQuillonContext::RaiseContextError(FContext, context_messages::AttachTextureNotCreated);
    // Attaching the same texture to the same target a second time does nothing.
    if (FTextures->TextureExists(ATarget, ATexture)) return;
    if (FContext == nullptr) FContext = AContext;

    const TTextureAttachment kind = AttachmentOfTexture(*ATexture);
    GLint previous = 0;
    // The texture binding is saved and restored by TRestoreTexture. Because restore is declared
    // before scope, the frame buffer is unbound first and the texture binding is put back
    // afterwards, also when a step raises.
    glGetIntegerv(kind.Binding, &previous);
    UncachedBindTexture(kind.Target, ATexture->GetHandle());
    struct TRestoreTexture {
        GLenum Target;
        GLint Previous;
        ~TRestoreTexture() { UncachedBindTexture(Target, static_cast<GLuint>(Previous)); }
    } restore{kind.Target, previous};

    TBindScope scope(*this);
    // Layered kinds attach all their layers; others attach one 2D image or cube face at level 0.
    if (kind.Layered)
        glFramebufferTexture(GL_FRAMEBUFFER, attachment, ATexture->GetHandle(), 0);
    else
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, kind.Image, ATexture->GetHandle(), 0);
    FTextures->AddTexture(ATexture, ATarget);
    // The frame buffer takes the size of the texture attached last.
    FSize = {ATexture->GetWidth(), ATexture->GetHeight()};
    // Raises here if the buffer is still incomplete, since a texture is now in the map.
    CheckStatus();
}

void TOpenGLFrameBufferObject::DetachTexture(TTexture* ATexture) {
    if (ATexture == nullptr) return;
    // The map's removal binds the frame buffer again through its own scope; the two scopes nest,
    // with two pushes and two pops.
    TBindScope scope(*this);
    FTextures->RemoveTexture(ATexture);
}

// Only texture attachments go; the depth and colour render buffers this object holds stay attached.
void TOpenGLFrameBufferObject::Reset() {
    // Nothing to detach when the buffer has no GL name or no textures.
    if (!IsValid() || FTextures->Count() == 0) return;
    TBindScope scope(*this);
    FTextures->RemoveAll();
    FTextures->Clear();
}

void TOpenGLFrameBufferObject::CheckSize(int AWidth, int AHeight) const {
    // Only negative sizes raise; a width or height of 0 is accepted.
    if (AWidth < 0 || AHeight < 0)
        TQuillonContext::RaiseContextError(FContext, FormatMessage(context_messages::FrameBufferInvalidSize,
                                                                   static_cast<int>(FHandle), AWidth, AHeight));
}

void TOpenGLFrameBufferObject::CreateRenderBuffer(int AWidth, int AHeight) {
    CheckSize(AWidth, AHeight);
    TBindScope scope(*this);
    // An owned colour render buffer is deleted before the new one takes its place.
    DestroyRenderBuffer();
    glGenRenderbuffers(1, &FRenderBuf);
    FOwnsRenderBuf = true;
    glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
    // Samples() sets the sample count of the RGBA store, which is attached at colour attachment 0.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, Samples(), GL_RGBA, AWidth, AHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FRenderBuf);
    // The render-buffer binding is reset to 0 so later render-buffer calls cannot change this
    // store by accident.
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    FSize = {AWidth, AHeight};
    CheckStatus();
}

void TOpenGLFrameBufferObject::DestroyRenderBuffer() {
    if (FRenderBuf != 0 && FOwnsRenderBuf && GLReady()) glDeleteRenderbuffers(1, &FRenderBuf);
    FRenderBuf = 0;
    FOwnsRenderBuf = false;
}

void TOpenGLFrameBufferObject::CreateDepthBuffer(int AWidth, int AHeight) {
    CheckSize(AWidth, AHeight);
    TBindScope scope(*this);
    DestroyDepthBuffer();
    glGenRenderbuffers(1, &FDepthBuf);
    FOwnsDepthBuf = true;
    glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf);
    // One DEPTH24_STENCIL8 store serves both depth and stencil, so it is attached at both points;
    // FStencilBuf is left as it was.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, Samples(), GL_DEPTH24_STENCIL8, AWidth, AHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    FSize = {AWidth, AHeight};
    CheckStatus();
}

void TOpenGLFrameBufferObject::DestroyDepthBuffer() {
    if (FDepthBuf != 0 && FOwnsDepthBuf && GLReady()) glDeleteRenderbuffers(1, &FDepthBuf);
    FDepthBuf = 0;
    FOwnsDepthBuf = false;
}

void TOpenGLFrameBufferObject::AttachDepthBuffer(uint32_t ABuffer, const TSize& ASize) {
    CheckSize(ASize.Width, ASize.Height);
    TBindScope scope(*this);
    // A different name releases the owned depth buffer first. Destroying it also clears
    // FOwnsDepthBuf, so the shared name is never deleted by this object.
    if (ABuffer != FDepthBuf) {
        DestroyDepthBuffer();
        FDepthBuf = ABuffer;  // shared, not owned
    }
    glBindRenderbuffer(GL_RENDERBUFFER, ABuffer);
    // The storage belongs to the shared render buffer, so re-specifying it at ASize changes it for
    // every frame buffer that holds it.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, ASize.Width, ASize.Height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ABuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ABuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    CheckStatus();
}

// Render buffers are re-specified at the new size, or created when missing, except where a texture holds the
// attachment point: a new render buffer would hide it. Attached textures keep their size.
void TOpenGLFrameBufferObject::Resize(int AWidth, int AHeight) {
    CheckSize(AWidth, AHeight);
    // FSize takes the new size even where attached textures keep their own.
    FSize = {AWidth, AHeight};
    TBindScope scope(*this);
    if (FRenderBuf != 0) {
        glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, Samples(), GL_RGBA, AWidth, AHeight);
    } else if (FTextures->GetTextureByTarget(TRenderTarget::Color_0) == nullptr) {
        // CreateRenderBuffer binds the frame buffer again through its own scope and runs
        // CheckStatus itself.
        CreateRenderBuffer(AWidth, AHeight);
    }
    if (FDepthBuf != 0) {
        glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, Samples(), GL_DEPTH24_STENCIL8, AWidth, AHeight);
    } else if (FTextures->GetTextureByTarget(TRenderTarget::Depth) == nullptr) {
        CreateDepthBuffer(AWidth, AHeight);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    CheckStatus();
}

void TOpenGLFrameBufferObject::CheckStep(const char* AStep) {
    int code = 0;
    // All pending flags are drained; the message names the step but not the error code.
    if (TakeGLError(code))
        TQuillonContext::RaiseContextError(FContext, FormatMessage(context_messages::FrameBufferStepFailed, AStep));
}

void TOpenGLFrameBufferObject::SetDrawBuffers(std::span<const uint32_t> ABuffers) {
    glDrawBuffers(static_cast<GLsizei>(ABuffers.size()), ABuffers.data());
    // The list keeps its storage from frame to frame.
    FDrawBuffers.assign(ABuffers.begin(), ABuffers.end());
}

void TOpenGLFrameBufferObject::Prepare(TRenderTargets ATargets) {
    if (!CheckStatus()) return;
    // A program's output at location n goes to the list's entry n: each target keeps its own entry, and the
    // targets left out between them are GL_NONE.
    std::array<uint32_t, RenderTargetCount> buffers{};
    size_t count = 0;
    // Example: {Color_0, Color_2} gives [GL_COLOR_ATTACHMENT0, GL_NONE, GL_COLOR_ATTACHMENT0 + 2]
    // with count 3. The zero-filled entries are GL_NONE, and Depth and Stencil are skipped because
    // their index is -1.
    for (int i = 0; i < RenderTargetCount; ++i) {
        const auto target = static_cast<TRenderTarget>(i);
        const int index = RenderTargetColorIndex(target);
        if (!ATargets.Contains(target) || index < 0) continue;
        buffers[size_t(index)] = AttachmentOf(target);
        count = std::max(count, size_t(index) + 1);
    }
    // With no colour target requested, the draw-buffer list is left as it was.
    if (count == 0) return;
    SetDrawBuffers({buffers.data(), count});
    CheckStep("TFrameBufferObject.Prepare()");
}

// A colour clear names a draw-buffer slot, not an attachment: the target's slot in the current list is cleared,
// and a target outside the list is cleared through a one-entry list that is put back afterwards.
void TOpenGLFrameBufferObject::Clear(TRenderTargets ATargets, const TAlphaColorF& AColor, float ADepth, int AStencil,
                                     bool AForceDraw) {
    if (!CheckStatus()) return;
    const GLfloat color[4] = {AColor.R, AColor.G, AColor.B, AColor.A};
    for (int i = 0; i < RenderTargetCount; ++i) {
        const auto target = static_cast<TRenderTarget>(i);
        if (!ATargets.Contains(target)) continue;
        if (target == TRenderTarget::Depth) {
            // GL requires draw buffer 0 for depth and stencil clears.
            glClearBufferfv(GL_DEPTH, 0, &ADepth);
            CheckStep("TFrameBufferObject.Clear() - clearing depth");
        } else if (target == TRenderTarget::Stencil) {
            glClearBufferiv(GL_STENCIL, 0, &AStencil);
            CheckStep("TFrameBufferObject.Clear() - clearing stencil");
        } else {
            const GLenum attachment = AttachmentOf(target);
            // With AForceDraw the list becomes this one attachment, so the lookup below finds it
            // in slot 0 and later targets see that one-entry list.
            if (AForceDraw) SetDrawBuffers({&attachment, 1});
            const auto slot = std::find(FDrawBuffers.begin(), FDrawBuffers.end(), attachment);
            if (slot != FDrawBuffers.end()) {
                // Example: with the list [A0, NONE, A2], clearing Color_2 finds it at slot 2 and
                // clears draw buffer 2.
                glClearBufferfv(GL_COLOR, static_cast<GLint>(slot - FDrawBuffers.begin()), color);
            } else {
                glDrawBuffers(1, &attachment);
                glClearBufferfv(GL_COLOR, 0, color);
                // The list kept in FDrawBuffers is restored, so the temporary one-entry list does
                // not outlast this clear.
                glDrawBuffers(static_cast<GLsizei>(FDrawBuffers.size()), FDrawBuffers.data());
            }
            CheckStep("TFrameBufferObject.Clear() - activating render target");
        }
    }
}
