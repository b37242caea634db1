#include "engine/context/context_gles_linux.h"

#include <epoxy/gl.h>

#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/context/context_extension.h"
#include "engine/context/context_extension_opengl.h"
#include "engine/context/context_memory.h"
#include "engine/context/context_memory_opengl.h"
#include "framework/exceptions.h"
#include "framework/log.h"

namespace {

constexpr const char* ClassName = "TCustomContextLinux";
// The name the framework knows the concrete Linux context class by.
constexpr const char* ContextClassName = "TContextOpenGLLinux";
// Default float precision for fragment code written for both desktop GL and GL ES.
constexpr const char* PrecisionLine = "precision highp   float;";
// Info logs longer than this are cut.
constexpr GLsizei MaxInfoLogLength = 4096;

// Class-level state. All but the holder registry is touched on the UI thread only.
struct TLinuxContextState {
    TCustomContextLinux* Shared = nullptr;
    bool Destroying = false;
    bool CreationFailed = false;
    bool Registered = false;
    TGLContextSettings Settings;
    int MaxDrawBuffers = 0;
    int MaxVaryingComponents = 0;
    int MaxVaryingVectors = 0;
    int MaxClientAttribStackDepth = 0;
    int PixelStatePushes = 0;       // client attribute pushes PlatformUnsetPixelState still owes a pop
    int DirectStateAccess = 0;      // 0 until worked out for the current GL context
    uint64_t HolderGeneration = 0;  // grows whenever the shared holder changes
};
TLinuxContextState G;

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

std::string DescribeSettings(const TGLContextSettings& S) {
    return "OpenGL " + std::to_string(S.MajorVersion) + "." + std::to_string(S.MinorVersion) +
           (S.CompatibilityProfile ? " compatibility profile" : " core profile");
}

// A context a host made already is used when it gives at least what the settings ask for.
void CheckLentContext(const TGLSharedContext& AContext, const TGLContextSettings& S) {
    const bool version = AContext.GetMajorVersion() > S.MajorVersion ||
                         (AContext.GetMajorVersion() == S.MajorVersion && AContext.GetMinorVersion() >= S.MinorVersion);
    const bool profile = !S.CompatibilityProfile || AContext.IsCompatibilityProfile();
    if (!version || !profile)
        throw EGLContextError("Could not create the desired OpenGL rendering context! (" + DescribeSettings(S) +
                              " asked, the context in use gives " + AContext.GetVersion() + ")");
}

std::string GLString(GLenum AName) {
    const auto* text = reinterpret_cast<const char*>(glGetString(AName));
    return text != nullptr ? std::string(text) : std::string();
}

int GLInteger(GLenum AName) {
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

// Worked out anew for each GL context: they come from it.
void ForgetContextAnswers() {
    G.PixelStatePushes = 0;
    G.DirectStateAccess = 0;
    TExtensions::FreeRegistry();
}

std::string FormatPixelLayout(int AWidth, int ABytesPerPixel, int APitch) {
    return FormatMessage("%d pixels of %d bytes, pitch %d", AWidth, ABytesPerPixel, APitch);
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

        DebugLog("OpenGL vendor: " + GLString(GL_VENDOR));
        DebugLog("OpenGL renderer: " + GLString(GL_RENDERER));
        DebugLog("OpenGL version: " + GLString(GL_VERSION));
        DebugLog("OpenGL extensions: " + GLString(GL_EXTENSIONS));

        G.MaxDrawBuffers = GLInteger(GL_MAX_DRAW_BUFFERS);
        G.MaxVaryingComponents = GLInteger(GL_MAX_VARYING_COMPONENTS);
        G.MaxVaryingVectors = GLInteger(GL_MAX_VARYING_VECTORS);
        G.MaxClientAttribStackDepth = GLInteger(GL_MAX_CLIENT_ATTRIB_STACK_DEPTH);
        if (G.MaxDrawBuffers > 0) TQuillonContext::BlendBufferCount = G.MaxDrawBuffers;
        ForgetContextAnswers();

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
        TQuillonContext::RaiseInitializationError(nullptr, FormatMessage("Failed to initialize context: %s", e.what()));
    }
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
    return G.MaxDrawBuffers;
}

int TCustomContextLinux::MaxVaryingComponents() {
    return G.MaxVaryingComponents;
}

int TCustomContextLinux::MaxVaryingVectors() {
    return G.MaxVaryingVectors;
}

void TCustomContextLinux::PlatformSetPixelState(int AWidth, int, int ADepth, int ABytesPerPixel, int APitch) {
    if (!IsSharedContextAvailable()) return;
    int alignment = 1;
    int rowLength = 0;
    if (ADepth <= 0) {
        if (AWidth < 0 || ABytesPerPixel <= 0 || APitch < 0)
            TQuillonContext::RaiseContextError(
                nullptr, "Invalid pixel layout: " + FormatPixelLayout(AWidth, ABytesPerPixel, APitch));
        const int64_t row = static_cast<int64_t>(AWidth) * ABytesPerPixel;
        if (APitch != 0 && APitch != row) {
            if (APitch < row)
                TQuillonContext::RaiseContextError(
                    nullptr, "Row pitch shorter than a row: " + FormatPixelLayout(AWidth, ABytesPerPixel, APitch));
            if (APitch % ABytesPerPixel == 0) {
                // Whole pixels of padding: the row length says it. An alignment that divides the pixel size never
                // rounds such a row, whatever the component size.
                rowLength = APitch / ABytesPerPixel;
                for (int candidate : {8, 4, 2}) {
                    if (ABytesPerPixel % candidate == 0) {
                        alignment = candidate;
                        break;
                    }
                }
            } else {
                // Padding of less than a pixel can only be the row alignment.
                alignment = 0;
                for (int candidate : {2, 4, 8}) {
                    if ((row + candidate - 1) / candidate * candidate == APitch) {
                        alignment = candidate;
                        break;
                    }
                }
                if (alignment == 0)
                    TQuillonContext::RaiseContextError(
                        nullptr, "Row pitch not expressible: " + FormatPixelLayout(AWidth, ABytesPerPixel, APitch));
            }
        }
    }
    const int depth = GLInteger(GL_CLIENT_ATTRIB_STACK_DEPTH);
    if (G.MaxClientAttribStackDepth > 0 && depth >= G.MaxClientAttribStackDepth)
        TQuillonContext::RaiseContextError(nullptr,
                                           "Cannot save the pixel-store state: the client attribute stack "
                                           "is full");
    if (OpenGLContextPlatform().PlatformDirectStateAccess() == DSA_EXT) {
        glPushClientAttribDefaultEXT(GL_CLIENT_PIXEL_STORE_BIT);
    } else {
        // A plain push keeps the current values; those this upload does not set go back to their defaults.
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
        glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_IMAGES, 0);
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    }
    if (GLInteger(GL_CLIENT_ATTRIB_STACK_DEPTH) > depth) ++G.PixelStatePushes;
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
}

void TCustomContextLinux::PlatformUnsetPixelState() {
    if (G.PixelStatePushes <= 0 || !IsSharedContextAvailable()) return;
    glPopClientAttrib();
    --G.PixelStatePushes;
}

std::string TCustomContextLinux::AddFragmentPrecision(const std::string& ACode) {
    // Lines as [begin, end of text, end including the line break).
    struct TLine {
        size_t Begin, TextEnd, End;
    };
    std::vector<TLine> lines;
    for (size_t pos = 0; pos < ACode.size();) {
        size_t end = ACode.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back({pos, ACode.size(), ACode.size()});
            break;
        }
        size_t next = end + 1;
        if (ACode[end] == '\r' && next < ACode.size() && ACode[next] == '\n') ++next;
        lines.push_back({pos, end, next});
        pos = next;
    }
    auto directive = [&](const TLine& ALine) {
        const std::string_view text(ACode.data() + ALine.Begin, ALine.TextEnd - ALine.Begin);
        const size_t hash = text.find_first_not_of(" \t");
        if (hash == std::string_view::npos) return std::string_view();
        if (text[hash] != '#') return std::string_view("?");
        const size_t word = text.find_first_not_of(" \t", hash + 1);
        if (word == std::string_view::npos) return std::string_view("?");
        const size_t wordEnd = text.find_first_of(" \t", word);
        return text.substr(word, wordEnd == std::string_view::npos ? std::string_view::npos : wordEnd - word);
    };

    size_t index = 0;
    while (index < lines.size() && directive(lines[index]).empty()) ++index;  // leading blank lines
    if (index == lines.size() || directive(lines[index]) != "version") return ACode;
    size_t last = index;  // the version line, then the extension lines (and blank lines) that follow it
    for (size_t i = index + 1; i < lines.size(); ++i) {
        const std::string_view word = directive(lines[i]);
        if (word == "extension")
            last = i;
        else if (!word.empty())
            break;
    }
    const TLine& after = lines[last];
    const std::string eol =
        after.End > after.TextEnd ? ACode.substr(after.TextEnd, after.End - after.TextEnd) : std::string("\n");
    // "#line n" numbers the line after it n, so messages keep naming the caller's lines.
    std::string inserted =
        (after.End > after.TextEnd ? "" : eol) + PrecisionLine + eol + "#line " + std::to_string(last + 2) + eol;
    std::string result = ACode;
    result.insert(after.End, inserted);
    return result;
}

std::string TCustomContextLinux::CompileShader(uint32_t AShaderType, const std::string& ACode) {
    if (!IsSharedContextAvailable()) return {};
    const std::string source = AShaderType == GL_FRAGMENT_SHADER ? AddFragmentPrecision(ACode) : ACode;
    const GLuint shader = glCreateShader(AShaderType);
    if (shader == 0) {
        TQuillonContext::HasAnyErrors();  // the invalid type's error is this call's own
        TQuillonContext::RaiseContextError(
            nullptr, FormatMessage("Schattierer für '%s' kann nicht erstellt werden.", ClassName));
    }
    const char* text = source.c_str();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    std::string log(static_cast<size_t>(MaxInfoLogLength), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, MaxInfoLogLength, &written, log.data());
    log.resize(static_cast<size_t>(written > 0 ? written : 0));
    glDeleteShader(shader);

    if (status != GL_TRUE && !log.empty()) {
        const char* format = AShaderType == GL_VERTEX_SHADER
                                 ? "Vertex-Schattierer für '%s' kann nicht erstellt werden.%s"
                                 : "Pixel-Schattierer für '%s' kann nicht erstellt werden.%s";
        // Logged and handed to the hook on the compile route; raised here whatever the raise mask says.
        TQuillonContext::ReportShaderCompileError(nullptr, 0, format, ClassName, log, ACode);
        throw EContext3DException(
            FormatMessage(format, ClassName, TQuillonContext::BuildShaderCompileListing(log, ACode).c_str()));
    }
    if (TQuillonContext::HasAnyErrors())
        TQuillonContext::RaiseContextError(
            nullptr, FormatMessage("Schattierer für '%s' kann nicht erstellt werden.", ClassName));
    return log;
}

// --- TOpenGLContextPlatform ----------------------------------------------------------------------------------------

namespace {

int LimitIfAvailable(GLenum AName) {
    return TCustomContextLinux::IsSharedContextAvailable() ? GLInteger(AName) : 0;
}

std::string StringIfAvailable(GLenum AName) {
    return TCustomContextLinux::IsSharedContextAvailable() ? GLString(AName) : std::string();
}

}  // namespace

bool TOpenGLContextPlatform::PlatformIsContextAvailable() const {
    return TCustomContextLinux::IsSharedContextAvailable();
}

std::string TOpenGLContextPlatform::PlatformGetVendorName() const {
    return StringIfAvailable(GL_VENDOR);
}

std::string TOpenGLContextPlatform::PlatformGetRendererName() const {
    return StringIfAvailable(GL_RENDERER);
}

std::string TOpenGLContextPlatform::PlatformGetVersion() const {
    return StringIfAvailable(GL_VERSION);
}

std::string TOpenGLContextPlatform::PlatformGetExtensionString() const {
    return StringIfAvailable(GL_EXTENSIONS);
}

bool TOpenGLContextPlatform::PlatformHasAnyErrors(int& AErrorCode) const {
    AErrorCode = 0;
    if (!TCustomContextLinux::IsSharedContextAvailable()) return false;
    for (int i = 0; i < 16; ++i) {
        const GLenum code = glGetError();
        if (code == GL_NO_ERROR) break;
        AErrorCode |= static_cast<int>(code);
    }
    return AErrorCode != 0;
}

int TOpenGLContextPlatform::PlatformDirectStateAccess() const {
    if (G.DirectStateAccess != 0) return G.DirectStateAccess;
    if (!TCustomContextLinux::IsSharedContextAvailable()) return DSA_NONE;
    const TExtensions& extensions = TExtensions::Registry();
    // An answer from an unfilled registry is not kept: it says nothing about the driver.
    if (!extensions.IsLoaded()) return DSA_NONE;
    G.DirectStateAccess = extensions.GetExtension("GL_EXT_direct_state_access")   ? DSA_EXT
                          : extensions.GetExtension("GL_ARB_direct_state_access") ? DSA_ARB
                                                                                  : DSA_NONE;
    return G.DirectStateAccess;
}

int TOpenGLContextPlatform::PlatformMaxTextureSize() const {
    return LimitIfAvailable(GL_MAX_TEXTURE_SIZE);
}

int TOpenGLContextPlatform::PlatformMaxTexture3DSize() const {
    return LimitIfAvailable(GL_MAX_3D_TEXTURE_SIZE);
}

int TOpenGLContextPlatform::PlatformTextureUnitCount() const {
    return LimitIfAvailable(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
}

int TOpenGLContextPlatform::PlatformMaxTextureImageUnits() const {
    return LimitIfAvailable(GL_MAX_TEXTURE_IMAGE_UNITS);
}

int TOpenGLContextPlatform::PlatformMaxVertexShaderUniformBlocks() const {
    return LimitIfAvailable(GL_MAX_VERTEX_UNIFORM_BLOCKS);
}

int TOpenGLContextPlatform::PlatformMaxFragmentShaderUniformBlocks() const {
    return LimitIfAvailable(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
}

int TOpenGLContextPlatform::PlatformMaxUniformBlockSize() const {
    return LimitIfAvailable(GL_MAX_UNIFORM_BLOCK_SIZE);
}

int TOpenGLContextPlatform::PlatformMaxDrawBuffers() const {
    return LimitIfAvailable(GL_MAX_DRAW_BUFFERS);
}

bool TOpenGLContextPlatform::PlatformTextureCompressionAllowed() const {
    return TCustomContextLinux::IsSharedContextAvailable() && TExtensions::HasExtension("GL_ARB_texture_compression");
}

void TOpenGLContextPlatform::PlatformSetPixelState(int AWidth, int AHeight, int ADepth, int ABytesPerPixel,
                                                   int APitch) const {
    TCustomContextLinux::PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}

void TOpenGLContextPlatform::PlatformUnsetPixelState() const {
    TCustomContextLinux::PlatformUnsetPixelState();
}

TOpenGLContextPlatform& OpenGLContextPlatform() {
    static TOpenGLContextPlatform instance;
    return instance;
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
    if (HasAnyErrors()) RaiseContextError(this, FormatMessage("error: cannot create render buffers %s", ClassName()));
}

void TContextOpenGLLinux::RegisterAsDefaultContextClass() {
    DebugLog(std::string("Registering Quillon3D ") + ContextClassName + " context [at runtime]...");
    try {
        TContextManager::SetDefaultContextClass(&ContextOpenGLLinuxClass());
        DebugLog(std::string("Quillon3D ") + ContextClassName + " context registered [at runtime]");
    } catch (const std::exception& e) {
        DebugLogF("<ERROR> registering %s failed: %s", ContextClassName, e.what());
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
    G.Destroying = false;
    G.CreationFailed = false;
    G.Registered = true;
}

void UnregisterContextOpenGLClasses() {
    if (!G.Registered) return;
    G.Registered = false;
    DebugLog(std::string("Unregistering Quillon3D ") + ContextClassName + " context...");
    TCustomContextLinux::FreeSharedContext();
    DebugLog(std::string("Quillon3D ") + ContextClassName + " context unregistered");
    TCustomContextLinux::FreeHolders();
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
