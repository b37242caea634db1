/*
 * Holds the engine's GPU buffer wrappers: plain buffer objects, per-mesh buffer sets, frame
 * buffers and their texture maps. Three of those types are created through a replaceable class
 * object, and the built-in one raises an error until a backend installs its own with SetClass.
 * TMeshBufferObject keeps one lazily created buffer per mesh component, plus optional LZ4-framed
 * copies of the data. Both kinds of slot hold shared pointers, so copies made by
 * AssignBufferObject share the same GPU buffers and streams. A mesh can also point to a static
 * buffer, whose components are bound in its place through the BindStatic and UnbindStatic pairs.
 */
#include "engine/context/context_buffers.h"

#include <lz4frame.h>

#include <cstring>

#include "engine/context/context.h"
#include "engine/context/context_messages.h"
#include "framework/mesh_data.h"

namespace {

// Reports that no backend class was installed for AFamily; never returns, so the base Create
// overrides need no return statement.
[[noreturn]] void RaiseNotRegistered(const char* AFamily) {
    TQuillonContext::RaiseContextError(nullptr, FormatMessage(context_messages::BufferClassNotRegistered, AFamily));
}

// Each family keeps a default class object and a pointer to the active one, and the pointer starts
// at the default; Install switches the pointer.
const TBufferObjectClass GBaseBufferClass;
const TBufferObjectClass* GBufferClass = &GBaseBufferClass;
const TFrameBufferObjectClass GBaseFrameBufferClass;
const TFrameBufferObjectClass* GFrameBufferClass = &GBaseFrameBufferClass;
const TFBOTextureMapClass GBaseTextureMapClass;
const TFBOTextureMapClass* GTextureMapClass = &GBaseTextureMapClass;

// Installs AClass in ASlot (null: the base) and answers the previous class, null when that was the base.
template <typename T>
const T* Install(const T*& ASlot, const T& ABase, const T* AClass) {
    // Example: with the slot on the base, installing X returns null and selects X; a later
    // SetClass(nullptr) returns X and restores the base.
    const T* previous = ASlot == &ABase ? nullptr : ASlot;
    ASlot = AClass != nullptr ? AClass : &ABase;
    return previous;
}

}  // namespace

// Maps a render target to its colour attachment index: Color_0 gives 0, and targets from Color_1
// up to the last ordinal give 1, 2 and so on. Any other target gives -1.
int RenderTargetColorIndex(TRenderTarget ATarget) {
    const int ordinal = static_cast<int>(ATarget);
    if (ATarget == TRenderTarget::Color_0) return 0;
    // Example: if Color_1 has ordinal k, ordinal k+2 gives 3; ordinals at or past
    // RenderTargetCount give -1.
    if (ordinal >= static_cast<int>(TRenderTarget::Color_1) && ordinal < RenderTargetCount)
        return ordinal - static_cast<int>(TRenderTarget::Color_1) + 1;
    return -1;
}

// ---------------------------------------------------------------------------------------------------------------
// TBufferObject

TBufferObjectClass::~TBufferObjectClass() = default;

// Base behaviour when no backend is installed: creation always raises.
std::unique_ptr<TBufferObject> TBufferObjectClass::Create(TBufferUsage, TBufferBindingTarget, TObject*) const {
    RaiseNotRegistered("TBufferObject");
}

std::unique_ptr<TBufferObject> TBufferObject::Create(TBufferUsage AUsage, TBufferBindingTarget ATarget,
                                                     TObject* AContext) {
    return GBufferClass->Create(AUsage, ATarget, AContext);
}

const TBufferObjectClass& TBufferObject::GetClass() {
    return *GBufferClass;
}

const TBufferObjectClass* TBufferObject::SetClass(const TBufferObjectClass* AClass) {
    return Install(GBufferClass, GBaseBufferClass, AClass);
}

// When the buffer is already bound, the data is pushed without touching the binding, so the
// caller's bind state survives. Otherwise the buffer is bound only for the push and unbound again,
// even when Push throws.
void TBufferObject::Replace(const void* AData, size_t ASize) {
    if (FBinded) {
        Push(AData, ASize);
        return;
    }
    Bind();
    try {
        Push(AData, ASize);
    } catch (...) {
        Unbind();
        throw;
    }
    Unbind();
}

// ---------------------------------------------------------------------------------------------------------------
// LZ4 frames

TMeshBufferStream CompressLZ4Frame(const void* AData, size_t ASize) {
    // Zeroed preferences select LZ4's defaults; only the content checksum and the stored content
    // size are set.
    LZ4F_preferences_t preferences;
    std::memset(&preferences, 0, sizeof(preferences));
    preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    preferences.frameInfo.contentSize = ASize;
    // The output is sized to the worst case for this input, then shrunk to the bytes actually
    // written.
    TMeshBufferStream result(LZ4F_compressFrameBound(ASize, &preferences));
    const size_t written = LZ4F_compressFrame(result.data(), result.size(), AData, ASize, &preferences);
    if (LZ4F_isError(written))
        TQuillonContext::RaiseContextError(nullptr,
                                           FormatMessage(context_messages::CompressFailed, LZ4F_getErrorName(written)));
    result.resize(written);
    return result;
}

namespace {

// Decodes one or more concatenated frames. Output grows only as bytes are produced, so a hostile header cannot ask
// for an allocation of its own choosing; a truncated or corrupt stream is an error, never a partial result.
TMeshBufferStream DecodeLZ4Frames(const TMeshBufferStream& AStream) {
    // The unique_ptr guard frees the decompression context on every exit, including the raised
    // errors.
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION)))
        TQuillonContext::RaiseContextError(nullptr, context_messages::DecompressFailed);
    std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> guard(context, &LZ4F_freeDecompressionContext);
    TMeshBufferStream result;
    uint8_t chunk[64 * 1024];
    const uint8_t* source = AStream.data();
    size_t remaining = AStream.size();
    size_t hint = 1;  // bytes the decoder still expects; 0 at the end of a frame
    // The loop ends once all input is consumed and the decoder reports a frame boundary (hint 0).
    // Starting hint at 1 forces at least one call, so empty input reaches the checks below.
    while (remaining > 0 || hint != 0) {
        size_t produced = sizeof(chunk);
        size_t consumed = remaining;
        hint = LZ4F_decompress(context, chunk, &produced, source, &consumed, nullptr);
        if (LZ4F_isError(hint)) TQuillonContext::RaiseContextError(nullptr, context_messages::DecompressFailed);
        // Each call emits at most 64 KiB into chunk, which is appended as produced.
        result.insert(result.end(), chunk, chunk + produced);
        source += consumed;
        remaining -= consumed;
        // No progress: the input ended inside a frame.
        if (consumed == 0 && produced == 0) {
            if (hint != 0) TQuillonContext::RaiseContextError(nullptr, context_messages::DecompressFailed);
            break;
        }
    }
    // An empty result raises as well, so a frame with no content is rejected like a corrupt one.
    if (result.empty()) TQuillonContext::RaiseContextError(nullptr, context_messages::DecompressFailed);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// TMeshBufferObject

TMeshBufferObject::TMeshBufferObject(TMeshBufferObject* AStaticBuffer) : FStaticBuffer(AStaticBuffer) {}

// ClearAll drops this object's references to its buffers and streams, though copies shared through
// AssignBufferObject or FindComponent keep them alive.
TMeshBufferObject::~TMeshBufferObject() {
    ClearAll();
    FStaticBuffer = nullptr;
}

// Range-checks a component and returns its ordinal as the array index; out-of-range values raise
// instead of indexing.
int TMeshBufferObject::Slot(TMeshBufferComponent AComponent) {
    const int slot = static_cast<int>(AComponent);
    if (slot < 0 || slot >= MeshBufferComponentCount)
        TQuillonContext::RaiseContextError(nullptr, FormatMessage(context_messages::InvalidBufferComponent, slot));
    return slot;
}

void TMeshBufferObject::SetStaticBuffer(TMeshBufferObject* ABuffer) {
    std::lock_guard lock(FLock);
    FStaticBuffer = ABuffer;
}

bool TMeshBufferObject::IsStaticBufferAvailable() const {
    std::lock_guard lock(FLock);
    return FStaticBuffer != nullptr;
}

// Creates the buffer on first request as a static-draw buffer with no context. Indices use the
// element-array target and every other component uses the array target. Later calls return the
// same buffer.
TBufferObject* TMeshBufferObject::GetComponent(TMeshBufferComponent AComponent) {
    const int slot = Slot(AComponent);
    std::lock_guard lock(FLock);
    if (!FComponents[slot]) {
        const TBufferBindingTarget target = AComponent == TMeshBufferComponent::Indices
                                                ? TBufferBindingTarget::ElementArray
                                                : TBufferBindingTarget::_Array;
        FComponents[slot] = TBufferObject::Create(TBufferUsage::StaticDraw, target, nullptr);
    }
    return FComponents[slot].get();
}

// Unlike GetComponent, this never creates a buffer, so it returns null for a component that has
// not been pushed yet.
TBufferObject* TMeshBufferObject::FindBuffer(TMeshBufferComponent AComponent) const {
    const int slot = Slot(AComponent);
    std::lock_guard lock(FLock);
    return FComponents[slot].get();
}

bool TMeshBufferObject::ComponentAvailable(TMeshBufferComponent AComponent) const {
    return FindBuffer(AComponent) != nullptr;
}

// Returns shared ownership, so the buffer stays alive for the caller even if ClearAll runs
// afterwards.
std::shared_ptr<TBufferObject> TMeshBufferObject::FindComponent(TMeshBufferComponent AComponent) const {
    const int slot = Slot(AComponent);
    std::lock_guard lock(FLock);
    return FComponents[slot];
}

// Creates the component buffer if needed, then brackets the push with bind and unbind; the unbind
// also runs when Push throws.
void TMeshBufferObject::PushData(TMeshBufferComponent AComponent, const void* AData, size_t ASize) {
    std::lock_guard lock(FLock);
    TBufferObject* buffer = GetComponent(AComponent);
    buffer->Bind();
    try {
        buffer->Push(AData, ASize);
    } catch (...) {
        buffer->Unbind();
        throw;
    }
    buffer->Unbind();
}

void TMeshBufferObject::PushData(TMeshBufferComponent AComponent, const TVertexBuffer* AVertices) {
    // A null vertex buffer is silently ignored, while index data is refused because only vertex
    // elements can be extracted here.
    if (AVertices == nullptr) return;
    if (AComponent == TMeshBufferComponent::Indices)
        TQuillonContext::RaiseContextError(this, context_messages::PushIndexDataFailed);
    // All receives the whole interleaved vertex buffer unchanged.
    if (AComponent == TMeshBufferComponent::All) {
        PushData(AComponent, AVertices->GetBuffer(), AVertices->GetSize());
        return;
    }
    // One element of every vertex, tightly packed: the Vertex component too holds positions only (stride 12), which
    // is how the draw reads it.
    std::lock_guard lock(FLock);
    // The component ordinal is reused as the vertex format ordinal, so the two enumerations must
    // stay in the same order.
    const TVertexFormat element = static_cast<TVertexFormat>(Slot(AComponent));
    const int offset = AVertices->GetElementOffset(element);
    FTempMemStream.clear();
    // A negative offset means the vertex layout lacks this element; an empty push then still
    // creates the component buffer. Example: stride 32, a 12-byte element at offset 12 and 3
    // vertices give 36 bytes copied from offsets 12, 44 and 76.
    if (offset >= 0) {
        const size_t size = static_cast<size_t>(VertexElementSize(element));
        const size_t stride = static_cast<size_t>(AVertices->GetVertexSize());
        const uint8_t* source = AVertices->GetBuffer() + offset;
        FTempMemStream.resize(size * static_cast<size_t>(AVertices->GetLength()));
        for (size_t i = 0, count = static_cast<size_t>(AVertices->GetLength()); i < count; ++i)
            std::memcpy(FTempMemStream.data() + i * size, source + i * stride, size);
    }
    PushData(AComponent, FTempMemStream.data(), FTempMemStream.size());
}

bool TMeshBufferObject::GetIsCompressed(TMeshBufferComponent AComponent) const {
    const int slot = Slot(AComponent);
    std::lock_guard lock(FLock);
    return FCompressed[slot] != nullptr;
}

std::shared_ptr<const TMeshBufferStream> TMeshBufferObject::GetCompressed(TMeshBufferComponent AComponent) const {
    const int slot = Slot(AComponent);
    std::lock_guard lock(FLock);
    return FCompressed[slot];
}

void TMeshBufferObject::SetCompressed(TMeshBufferComponent AComponent,
                                      std::shared_ptr<const TMeshBufferStream> AStream) {
    const int slot = Slot(AComponent);
    std::lock_guard lock(FLock);
    FCompressed[slot] = std::move(AStream);
}

// Raises when no compressed stream was stored for the component. Otherwise the whole decoded
// content is returned.
TMeshBufferStream TMeshBufferObject::Decompress(TMeshBufferComponent AComponent) const {
    // The stream is shared and immutable, so decoding needs no lock once it is taken.
    const std::shared_ptr<const TMeshBufferStream> stream = GetCompressed(AComponent);
    if (!stream)
        TQuillonContext::RaiseContextError(const_cast<TMeshBufferObject*>(this), context_messages::DecompressFailed);
    return DecodeLZ4Frames(*stream);
}

// Binds the static buffer's component instead of this object's own. It raises AMissingMessage when
// no static buffer is set, and returns -1 when the static buffer has no such component. Otherwise
// it returns what Bind reports.
int64_t TMeshBufferObject::BindStatic(TMeshBufferComponent AComponent, const char* AMissingMessage) {
    std::lock_guard lock(FLock);
    if (FStaticBuffer == nullptr) TQuillonContext::RaiseContextError(this, AMissingMessage);
    const std::shared_ptr<TBufferObject> buffer = FStaticBuffer->FindComponent(AComponent);
    if (!buffer) return -1;
    return buffer->Bind();
}

// Mirrors BindStatic, but a missing component is simply skipped.
void TMeshBufferObject::UnbindStatic(TMeshBufferComponent AComponent, const char* AMissingMessage) {
    std::lock_guard lock(FLock);
    if (FStaticBuffer == nullptr) TQuillonContext::RaiseContextError(this, AMissingMessage);
    const std::shared_ptr<TBufferObject> buffer = FStaticBuffer->FindComponent(AComponent);
    if (buffer) buffer->Unbind();
}

// The vertex pair works on the All component, the interleaved buffer, rather than on single
// elements.
int64_t TMeshBufferObject::BindStaticVertices() {
    return BindStatic(TMeshBufferComponent::All, context_messages::BindVerticesNoStatic);
}

void TMeshBufferObject::UnbindStaticVertices() {
    UnbindStatic(TMeshBufferComponent::All, context_messages::UnbindVerticesNoStatic);
}

int64_t TMeshBufferObject::BindStaticIndices() {
    return BindStatic(TMeshBufferComponent::Indices, context_messages::BindIndicesNoStatic);
}

void TMeshBufferObject::UnbindStaticIndices() {
    UnbindStatic(TMeshBufferComponent::Indices, context_messages::UnbindIndicesNoStatic);
}

// Self-assignment returns early, which also keeps scoped_lock from being handed one mutex twice.
// scoped_lock takes both locks without ordering deadlocks.
void TMeshBufferObject::AssignBufferObject(const TMeshBufferObject& AOther) {
    if (&AOther == this) return;
    std::scoped_lock lock(FLock, AOther.FLock);
    FKind = AOther.FKind;
    FLineWidth = AOther.FLineWidth;
    // Copying the shared pointers means both objects now use the same GPU buffers and compressed
    // streams.
    FComponents = AOther.FComponents;
    FCompressed = AOther.FCompressed;
    FStaticBuffer = AOther.FStaticBuffer;
}

// Unlike ClearAll, this also detaches the static buffer.
void TMeshBufferObject::ClearAssignedBufferObject() {
    std::lock_guard lock(FLock);
    for (auto& component : FComponents) component.reset();
    for (auto& stream : FCompressed) stream.reset();
    FStaticBuffer = nullptr;
}

void TMeshBufferObject::ClearAll() {
    std::lock_guard lock(FLock);
    for (auto& component : FComponents) component.reset();
    for (auto& stream : FCompressed) stream.reset();
}

// ---------------------------------------------------------------------------------------------------------------
// Frame buffers

IFrameBufferStackHost::~IFrameBufferStackHost() = default;

// Returns the most recently pushed frame buffer, or null when the stack is empty.
TFrameBufferObject* TFBOStack::Pop() {
    if (FItems.empty()) return nullptr;
    TFrameBufferObject* top = FItems.back();
    FItems.pop_back();
    return top;
}

TFrameBufferObjectClass::~TFrameBufferObjectClass() = default;

std::unique_ptr<TFrameBufferObject> TFrameBufferObjectClass::Create(TObject*, bool, TMultisample, TObject*) const {
    RaiseNotRegistered("TFrameBufferObject");
}

// Without a backend, converting a target to an API value raises like creation does.
uint32_t TFrameBufferObjectClass::RenderTargetToValue(TRenderTarget) const {
    RaiseNotRegistered("TFrameBufferObject");
}

TFBOTextureMapClass::~TFBOTextureMapClass() = default;

std::unique_ptr<TFBOTextureMap> TFBOTextureMapClass::Create(TFrameBufferObject*) const {
    RaiseNotRegistered("TFBOTextureMap");
}

std::unique_ptr<TFBOTextureMap> TFBOTextureMap::Create(TFrameBufferObject* AFrameBuffer) {
    return GTextureMapClass->Create(AFrameBuffer);
}

const TFBOTextureMapClass& TFBOTextureMap::GetClass() {
    return *GTextureMapClass;
}

const TFBOTextureMapClass* TFBOTextureMap::SetClass(const TFBOTextureMapClass* AClass) {
    return Install(GTextureMapClass, GBaseTextureMapClass, AClass);
}

// Out-of-range targets are ignored, and a texture already in the slot is overwritten without being
// removed first.
void TFBOTextureMap::AddTexture(TTexture* ATexture, TRenderTarget ATarget) {
    if (InRange(ATarget)) FTargets[static_cast<size_t>(ATarget)] = ATexture;
}

// Only the first slot holding ATexture is cleared, through the per-target overload; a texture
// attached to several targets stays in the others.
void TFBOTextureMap::RemoveTexture(TTexture* ATexture) {
    if (ATexture == nullptr) return;
    for (int i = 0; i < RenderTargetCount; ++i) {
        if (FTargets[i] == ATexture) {
            RemoveTexture(static_cast<TRenderTarget>(i));
            return;
        }
    }
}

bool TFBOTextureMap::TextureExists(TRenderTarget ATarget, TTexture* ATexture) const {
    return ATexture != nullptr && GetTextureByTarget(ATarget) == ATexture;
}

TTexture* TFBOTextureMap::GetTextureByTarget(TRenderTarget ATarget) const {
    return InRange(ATarget) ? FTargets[static_cast<size_t>(ATarget)] : nullptr;
}

// Counts occupied slots, not distinct textures.
int TFBOTextureMap::Count() const {
    int count = 0;
    for (TTexture* texture : FTargets) count += texture != nullptr ? 1 : 0;
    return count;
}

// Each occupied slot is cleared through the per-target RemoveTexture, so that overload's handling
// applies to every texture.
void TFBOTextureMap::RemoveAll() {
    for (int i = 0; i < RenderTargetCount; ++i)
        if (FTargets[i] != nullptr) RemoveTexture(static_cast<TRenderTarget>(i));
}

std::unique_ptr<TFrameBufferObject> TFrameBufferObject::Create(TObject* AContext, bool AIsMultisampleBuffer,
                                                               TMultisample AMultisample, TObject* AOwnerContext) {
    return GFrameBufferClass->Create(AContext, AIsMultisampleBuffer, AMultisample, AOwnerContext);
}

const TFrameBufferObjectClass& TFrameBufferObject::GetClass() {
    return *GFrameBufferClass;
}

const TFrameBufferObjectClass* TFrameBufferObject::SetClass(const TFrameBufferObjectClass* AClass) {
    return Install(GFrameBufferClass, GBaseFrameBufferClass, AClass);
}

// The owner context falls back to AContext when none is given. FMSValue is 4 or 2 for the matching
// sample setting and 0 for every other value.
TFrameBufferObject::TFrameBufferObject(TObject* AContext, bool AIsMultisampleBuffer, TMultisample AMultisample,
                                       TObject* AOwnerContext)
    : FOwnerContext(AOwnerContext != nullptr ? AOwnerContext : AContext),
      FContext(AContext),
      FIsMultisampleBuffer(AIsMultisampleBuffer),
      FMSValue(AMultisample == TMultisample::FourSamples  ? 4
               : AMultisample == TMultisample::TwoSamples ? 2
                                                          : 0) {}

TFrameBufferObject::~TFrameBufferObject() = default;

// Returns null when no texture map is attached, as well as for empty or out-of-range targets.
TTexture* TFrameBufferObject::GetTextureByRenderTarget(TRenderTarget ATarget) const {
    return FTextures ? FTextures->GetTextureByTarget(ATarget) : nullptr;
}
