// The shared GL context's holders and their registry, the concrete Linux context class and the module's
// registration. The platform queries, the pixel-store state and the trial compile live in units of their own.
#include "engine/context/context_gles_linux.h"

#include <epoxy/gl.h>

#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/context/context_extension.h"
#include "engine/context/context_extension_opengl.h"
#include "engine/context/context_gles_linux_state.h"
#include "engine/context/context_memory.h"
#include "engine/context/context_memory_opengl.h"
#include "engine/context/context_messages.h"
#include "framework/context_shader.h"
#include "framework/exceptions.h"
#include "framework/log.h"

using linux_context::ContextClassName;
using linux_context::G;

namespace {

// Asking the window system whether the context is current costs a system call through its vendor dispatch, and the
// question comes several times per draw. A thread that found the shared holder's context current keeps that answer
// until the holder changes: the context leaves a thread only when it is destroyed, which replaces the holder or
// makes it invalid.
thread_local uint64_t tCurrentGeneration = 0;

// Holders can come and go from any thread; the registry has its own lock. Entries freed before shut-down stay as
// empty slots, so positions never move under a reader.
// The registry is never torn down by static destruction: a holder's destructor reaches GL, EGL and the extension
// registry, whose statics may already be gone at exit. UnregisterContextOpenGLClasses() is the orderly way out.
std::mutex GRegistryLock;
std::unique_ptr<std::vector<std::unique_ptr<TCustomContextLinux>>>& GRegistry =
    *new std::unique_ptr<std::vector<std::unique_ptr<TCustomContextLinux>>>();

void AddHolder(std::unique_ptr<TCustomContextLinux> AHolder) {
    std::lock_guard lock(GRegistryLock);
    if (!GRegistry) GRegistry = std::make_unique<std::vector<std::unique_ptr<TCustomContextLinux>>>();
    GRegistry->push_back(std::move(AHolder));
}

std::unique_ptr<TCustomContextLinux> TakeHolder(TCustomContextLinux* AHolder) {
    std::lock_guard lock(GRegistryLock);
    if (GRegistry)
        for (auto& entry : *GRegistry)
            if (entry.get() == AHolder) return std::move(entry);
    return nullptr;
}

// A context a host made already is used when it gives at least what the settings ask for.
void CheckLentContext(const TGLSharedContext& AContext, const TGLContextSettings& S) {
    const bool version = AContext.GetMajorVersion() > S.MajorVersion ||
                         (AContext.GetMajorVersion() == S.MajorVersion && AContext.GetMinorVersion() >= S.MinorVersion);
    const bool profile = !S.CompatibilityProfile || AContext.IsCompatibilityProfile();
    if (!version || !profile)
        throw TGLSharedContext::CreationError(TGLSharedContext::DescribeRequest(S) +
                                              " asked, the context in use gives " + AContext.GetVersion());
}

// Worked out anew for each GL context: they come from it.
void ForgetContextAnswers() {
    G.Limits = {};
    G.PixelStatePushes = 0;
    G.DirectStateAccess = 0;
    TExtensions::FreeRegistry();
}

}  // namespace

// --- TCustomContextLinux -------------------------------------------------------------------------------------------

TCustomContextLinux::~TCustomContextLinux() {
    G.Destroying = true;
    if (G.Shared != this) return;
    G.Shared = nullptr;
    ++G.HolderGeneration;
    ForgetContextAnswers();
    // A lent context belongs to its host; only a context the holder made goes with it.
    if (FOwnsGLContext && FGLContext != nullptr && TGLSharedContext::Get() == FGLContext) TGLSharedContext::Free();
}

void TCustomContextLinux::InitSharedContext() {
    if (G.Shared != nullptr || G.Destroying || G.CreationFailed) return;
    TGLSharedContext* context = nullptr;
    bool owns = false;
    try {
        context = TGLSharedContext::Get();
        if (context != nullptr) {
            CheckLentContext(*context, G.Settings);
        } else {
            context = &TGLSharedContext::InitHeadless(G.Settings);
            owns = true;
        }
        context->MakeCurrent();

        ForgetContextAnswers();
        G.Limits = linux_context::ReadLimits();
        DebugLog(TLogLevel::Info, "OpenGL vendor: " + G.Limits.Vendor);
        DebugLog(TLogLevel::Info, "OpenGL renderer: " + G.Limits.Renderer);
        DebugLog(TLogLevel::Info, "OpenGL version: " + G.Limits.Version);
        DebugLog(TLogLevel::Info, "OpenGL extensions: " + G.Limits.Extensions);
        if (G.Limits.MaxDrawBuffers > 0) TQuillonContext::BlendBufferCount = G.Limits.MaxDrawBuffers;

        // The holder becomes the shared one only now: a failed creation leaves none, so nothing reports a valid
        // context whose entry points lead nowhere.
        auto holder = std::make_unique<TCustomContextLinux>();
        holder->FGLContext = context;
        holder->FOwnsGLContext = owns;
        TCustomContextLinux* shared = holder.get();
        AddHolder(std::move(holder));
        G.Shared = shared;
        ++G.HolderGeneration;
    } catch (const std::exception& e) {
        if (owns && TGLSharedContext::Get() == context) TGLSharedContext::Free();
        G.CreationFailed = true;
        TQuillonContext::RaiseInitializationError(nullptr,
                                                  FormatMessage(context_messages::InitializeContextFailed, e.what()));
    }
}

void TCustomContextLinux::SharedGLContextFreed() {
    TCustomContextLinux* shared = G.Shared;
    if (shared == nullptr || shared->FGLContext != TGLSharedContext::Get()) return;
    try {
        // Their names die with the context; the shaders stay registered and compile again on the next one.
        TShaderManager::ReleaseShaderHandles();
        TQuillonContext::ClearProgramCache();
    } catch (const std::exception& e) {
        DebugLogF(context_messages::ReleaseObjectsFailed, e.what());
    }
    // The holder stays in the registry until shut-down, without a context.
    shared->FGLContext = nullptr;
    shared->FOwnsGLContext = false;
    G.Shared = nullptr;
    ++G.HolderGeneration;
    ForgetContextAnswers();
}

void TCustomContextLinux::FreeSharedContext() {
    TCustomContextLinux* shared = G.Shared;
    if (shared == nullptr) return;
    std::unique_ptr<TCustomContextLinux> holder = TakeHolder(shared);
    if (!holder) delete shared;  // not in the registry: still ours to free
}

void TCustomContextLinux::FreeHolders() {
    FreeSharedContext();
    std::unique_ptr<std::vector<std::unique_ptr<TCustomContextLinux>>> registry;
    {
        std::lock_guard lock(GRegistryLock);
        registry = std::move(GRegistry);
    }
    // Holders are freed outside the lock: their destructors may free the GL context.
}

bool TCustomContextLinux::SharedContextValid() {
    InitSharedContext();
    return G.Shared != nullptr && G.Shared->FGLContext != nullptr && TGLSharedContext::Get() == G.Shared->FGLContext;
}

bool TCustomContextLinux::IsSharedContextAvailable() {
    // Asked everywhere, destructors included: a failed creation has been reported on the initialisation route
    // already, and here it only means "no context".
    try {
        if (!SharedContextValid()) return false;
    } catch (const std::exception&) {
        return false;
    }
    if (tCurrentGeneration == G.HolderGeneration) return true;
    TGLSharedContext* context = G.Shared->FGLContext;
    if (!context->IsCurrent()) {
        if (context->GetOwnerThread() != std::this_thread::get_id()) return false;
        try {
            context->MakeCurrent();
        } catch (const std::exception&) {
            return false;
        }
    }
    tCurrentGeneration = G.HolderGeneration;
    return true;
}

TCustomContextLinux* TCustomContextLinux::SharedHolder() {
    return G.Shared;
}

bool TCustomContextLinux::IsDestroying() {
    return G.Destroying;
}

size_t TCustomContextLinux::HolderCount() {
    std::lock_guard lock(GRegistryLock);
    size_t count = 0;
    if (GRegistry)
        for (const auto& entry : *GRegistry) count += entry ? 1 : 0;
    return count;
}

const TGLContextSettings& TCustomContextLinux::GetContextSettings() {
    return G.Settings;
}

void TCustomContextLinux::SetContextSettings(const TGLContextSettings& ASettings) {
    G.Settings = ASettings;
    G.CreationFailed = false;
}

int TCustomContextLinux::MaxDrawBuffers() {
    return G.Limits.MaxDrawBuffers;
}

int TCustomContextLinux::MaxVaryingComponents() {
    return G.Limits.MaxVaryingComponents;
}

int TCustomContextLinux::MaxVaryingVectors() {
    return G.Limits.MaxVaryingVectors;
}

// --- TContextOpenGLLinux -------------------------------------------------------------------------------------------

void TContextOpenGLLinux::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
    FSupportMS = false;
    TQuillonContextOpenGLES::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

void TContextOpenGLLinux::CreateFromWindow(void* AParent, int AWidth, int AHeight, TMultisample AMultisample,
                                           bool ADepthStencil) {
    FSupportMS = false;
    TQuillonContextOpenGLES::CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
    TCustomContextLinux::InitSharedContext();
}

bool TContextOpenGLLinux::Valid() const {
    return TCustomContextLinux::IsSharedContextAvailable();
}

void TContextOpenGLLinux::DoCreateBuffer() {
    if (FTexture == nullptr || FTexture->IsEmpty() || !TCustomContextLinux::SharedContextValid()) return;
    HasAnyErrors();  // what others left pending is not this creation's failure
    FDefaultFrameBuf = TFrameBufferObject::Create(this, false, TMultisample::None, this);
    FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
    if (FDepthStencil) FDefaultFrameBuf->CreateDepthBuffer(FWidth, FHeight);
    FTranslucentBuf = TFrameBufferObject::Create(this, false, TMultisample::None, this);
    // A context without its buffers would draw nowhere and read back garbage: better said at once.
    if (HasAnyErrors()) RaiseContextError(this, FormatMessage(context_messages::RenderBuffersFailed, ClassName()));
}

void TContextOpenGLLinux::RegisterAsDefaultContextClass() {
    DebugLogF(TLogLevel::Info, context_messages::Registering, ContextClassName);
    try {
        TContextManager::SetDefaultContextClass(&ContextOpenGLLinuxClass());
        DebugLogF(TLogLevel::Info, context_messages::Registered, ContextClassName);
    } catch (const std::exception& e) {
        DebugLogF(context_messages::RegisteringFailed, ContextClassName, e.what());
    }
}

std::unique_ptr<TContext3D> TContextOpenGLLinuxClass::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample,
                                                                        bool ADepthStencil) const {
    std::unique_ptr<TContextOpenGLLinux> context(new TContextOpenGLLinux());
    context->CreateFromTexture(ATexture, AMultisample, ADepthStencil);
    return context;
}

std::unique_ptr<TContext3D> TContextOpenGLLinuxClass::CreateFromWindow(void* AParent, int AWidth, int AHeight,
                                                                       TMultisample AMultisample,
                                                                       bool ADepthStencil) const {
    std::unique_ptr<TContextOpenGLLinux> context(new TContextOpenGLLinux());
    context->CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
    return context;
}

bool TContextOpenGLLinuxClass::Valid() const {
    return TCustomContextLinux::IsSharedContextAvailable();
}

const TContextOpenGLLinuxClass& ContextOpenGLLinuxClass() {
    static const TContextOpenGLLinuxClass instance;
    return instance;
}

// --- registration --------------------------------------------------------------------------------------------------

void RegisterContextOpenGLClasses() {
    TQuillonContext::SetPlatformClass(&OpenGLContextPlatform());
    TExtensions::SetRegisteredClass(&OpenGLExtensionsClass());
    TQuillonMemoryManager::SetRegisteredClass(&OpenGLMemoryManagerClass());
    TContextManager::SetDefaultContextClass(&ContextOpenGLLinuxClass());
    TGLSharedContext::SetFreeHook(&TCustomContextLinux::SharedGLContextFreed);
    G.Destroying = false;
    G.CreationFailed = false;
    G.Registered = true;
}

void UnregisterContextOpenGLClasses() {
    if (!G.Registered) return;
    G.Registered = false;
    DebugLogF(TLogLevel::Info, context_messages::Unregistering, ContextClassName);
    TCustomContextLinux::FreeSharedContext();
    DebugLogF(TLogLevel::Info, context_messages::Unregistered, ContextClassName);
    TCustomContextLinux::FreeHolders();
    TGLSharedContext::SetFreeHook(nullptr);
    TExtensions::FreeRegistry();
    if (&TContextManager::DefaultContextClass() == &ContextOpenGLLinuxClass())
        TContextManager::SetDefaultContextClass(nullptr);
    TQuillonContextOpenGLES::FreeReadBackBuffer();
    if (&TQuillonContext::PlatformClass() == &OpenGLContextPlatform()) TQuillonContext::SetPlatformClass(nullptr);
    if (&TExtensions::RegisteredClass() == &OpenGLExtensionsClass()) TExtensions::SetRegisteredClass(nullptr);
    if (&TQuillonMemoryManager::RegisteredClass() == &OpenGLMemoryManagerClass())
        TQuillonMemoryManager::SetRegisteredClass(nullptr);
    // The module is back at its start: code that still holds the OpenGL platform class directly (tests do) finds
    // a context made again on its next question, as after a fresh registration.
    G.Destroying = false;
    G.CreationFailed = false;
}
