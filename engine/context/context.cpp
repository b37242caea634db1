/*
 * Implements the engine's 3D context on top of TContext3D. It covers error routing and
 * shader-compile listings, default, multisample and translucent frame buffers with an FBO stack, a
 * begin/end scene bracket guarded by a global canvas lock, render-pass execution, draws wrapped in
 * pass materials, instance matrices, blending, lights, clip planes and cached projection and
 * screen matrices. Every error goes through Report, which logs it and calls ContextErrorHook
 * before any throw. Only the outermost begin/end pair calls DoBeginScene and DoEndScene, and
 * states are pushed when GlobalBeginSceneCount reports more than one open scene. The near and far
 * plane setters mark the projection and screen matrices stale, and their getters rebuild and cache
 * them together with their inverses.
 */
#include "engine/context/context.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/context/context_messages.h"
#include "engine/context/context_rendering.h"
#include "engine/context/context_shader.h"
#include "engine/context/context_texturing.h"
#include "framework/context_shader.h"
#include "framework/exceptions.h"
#include "framework/format.h"
#include "framework/log.h"

namespace {

// GPlatform always points to a platform: the default one until SetPlatformClass installs another.
TQuillonContextPlatform GDefaultPlatform;
TQuillonContextPlatform* GPlatform = &GDefaultPlatform;

// The log line carries the route prefix, but the hook receives the bare message.
void Report(TObject* ASender, TContextErrorCategory ACategory, const char* APrefix, const std::string& AMessage) {
    DebugLog(std::string(APrefix) + AMessage);
    if (TQuillonContext::ContextErrorHook) TQuillonContext::ContextErrorHook(ASender, ACategory, AMessage);
}

// A trailing carriage return is stripped, so CRLF and LF text split alike. Empty text gives no
// lines, and a final newline adds no empty last line.
std::vector<std::string> SplitLines(const std::string& AText) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream stream(AText);
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TQuillonContextPlatform::~TQuillonContextPlatform() = default;

// The default platform always reports no error, with code 0.
bool TQuillonContextPlatform::PlatformHasAnyErrors(int& AErrorCode) const {
    AErrorCode = 0;
    return false;
}

void TQuillonContextPlatform::PlatformSetPixelState(int, int, int, int, int) const {}

TContextErrorHook TQuillonContext::ContextErrorHook;
bool TQuillonContext::ContextDesignMode = false;
// ReportShaderCompileError throws only when AMode shares a bit with this mask. With mask 1, mode 1
// throws and mode 2 only reports.
uint8_t TQuillonContext::ShaderCompileRaiseMask = 1;
int64_t TQuillonContext::DrawCalls = 0;
int64_t TQuillonContext::DrawInstances = 0;
int64_t TQuillonContext::TotalVertexCount = 0;
int64_t TQuillonContext::TotalIndexCount = 0;
// While this is 1, GetBlendingByIndex returns a stored setting only for index 0.
int TQuillonContext::BlendBufferCount = 1;

TQuillonContextPlatform& TQuillonContext::PlatformClass() {
    return *GPlatform;
}

// Returns the custom platform that was installed before, or nullptr if the default was in place.
// Passing nullptr puts the default back.
TQuillonContextPlatform* TQuillonContext::SetPlatformClass(TQuillonContextPlatform* APlatform) {
    TQuillonContextPlatform* previous = GPlatform == &GDefaultPlatform ? nullptr : GPlatform;
    GPlatform = APlatform != nullptr ? APlatform : &GDefaultPlatform;
    return previous;
}

bool TQuillonContext::HasAnyErrors() {
    int code = 0;
    return HasAnyErrors(code);
}

// Reports, then always throws, so it never returns normally.
void TQuillonContext::RaiseContextError(TObject* ASender, const std::string& AMessage) {
    Report(ASender, TContextErrorCategory::Context, context_messages::ContextRoutePrefix, AMessage);
    throw EContext3DException(AMessage);
}

// Same reporting route, but it throws the general Exception type rather than EContext3DException.
void TQuillonContext::RaiseInitializationError(TObject* ASender, const std::string& AMessage) {
    Report(ASender, TContextErrorCategory::Initialization, context_messages::InitializationRoutePrefix, AMessage);
    throw Exception(AMessage);
}

void TQuillonContext::ReportShaderCompileError(TObject* ASender, uint8_t AMode, const char* AFormat,
                                               const std::string& AClassName, const std::string& ACompileLog,
                                               const std::string& ASource) {
    // The format receives the class name and then the listing, in that order.
    const std::string listing = BuildShaderCompileListing(ACompileLog, ASource);
    const std::string message = FormatMessage(AFormat, AClassName.c_str(), listing.c_str());
    Report(ASender, TContextErrorCategory::ShaderCompile, context_messages::ShaderCompileRoutePrefix, message);
    if ((AMode & ShaderCompileRaiseMask) != 0) throw EContext3DException(message);
}

// Each non-empty log line is wrapped in CRLF pairs. When a line number can be read from the log
// line, a tab and that source line follow it.
std::string TQuillonContext::BuildShaderCompileListing(const std::string& ACompileLog, const std::string& ASource) {
    const std::vector<std::string> source = SplitLines(ASource);
    std::string listing;
    for (const std::string& line : SplitLines(ACompileLog)) {
        if (line.empty()) continue;
        listing += "\r\n" + line + "\r\n";
        // Drivers name the line in the third ':'-separated part ("ERROR: 0:12: ..."); Mesa writes "0:12(3): ...",
        // where the second part carries it.
        std::vector<std::string> parts;
        std::istringstream fields(line);
        for (std::string part; std::getline(fields, part, ':');) parts.push_back(part);
        if (parts.size() < 3) continue;
        // n stays -1 when neither part starts with a number, and then no source line is added.
        long n = -1;
        // Part 2 is tried before part 1. "ERROR: 0:12: x" splits into "ERROR", " 0", "12", " x"
        // and yields 12 from part 2. For "0:12(3): error", part 2 is " error", so part 1's "12(3)"
        // gives 12.
        for (const std::string* field : {&parts[2], &parts[1]}) {
            char* end = nullptr;
            const long value = std::strtol(field->c_str(), &end, 10);
            if (end != field->c_str()) {
                n = value;
                break;
            }
        }
        // Line numbers count from 1, so the last line (n equal to the line count) has a listing too.
        if (n >= 0 && n <= static_cast<long>(source.size()) && !source.empty())
            listing += "\t" + source[n > 0 ? n - 1 : 0];
    }
    return listing;
}

// Zeroes the static counters, which add up across all contexts until reset.
void TQuillonContext::ResetDrawCallDiagnostics() {
    DrawCalls = 0;
    DrawInstances = 0;
    TotalVertexCount = 0;
    TotalIndexCount = 0;
}

// The variadic arguments must match the conversions in AFormat.
std::string FormatMessage(const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    std::string result = FormatStringV(AFormat, args);
    va_end(args);
    return result;
}

// ====================================================================================================================
// Instance part

namespace {

// Out-of-range indices address the nearest slot instead of failing: -3 gives slot 0, and any index
// past the end gives the last slot.
int ClampClipIndex(int AIndex) {
    return std::clamp(AIndex, 0, ClipPlaneCount - 1);
}

}  // namespace

TQuillonContext::TQuillonContext() = default;

TQuillonContext::~TQuillonContext() {
    // A scene left open still holds the canvas lock; only its holder can give it back (a mutex is released by
    // the thread that took it), so another thread leaves it alone instead of waiting for a count that never drops.
    if (FCanvasLockThread == std::this_thread::get_id())
        while (FCanvasLockCount > 0) UnlockCanvas();
    FRenderPassStack.clear();
    FCurrentPass = nullptr;
    FIntermediatePasses.clear();
    // OnRemove is cleared before the pass list is destroyed, so that tearing the list down cannot
    // call ForgetRenderPass on this half-destroyed context.
    if (FPasses) FPasses->OnRemove = nullptr;
    FPasses.reset();
    FInstanceVAO.reset();
    FInstanceData.clear();
    FShaderLights.clear();
    TQuillonContext::DoFreeBuffer();
    FFBOStack.reset();
}

// The context must be valid after the base creation, or it throws before the pass list or buffers
// exist.
void TQuillonContext::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
    TContext3D::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
    if (!FFBOStack) FFBOStack = std::make_unique<TFBOStack>();
    FSmoothTargets = {};
    if (!Valid()) throw EContext3DException(context_messages::ContextInvalid);
    FPointThreshold = 5.0f;
    FPointSizeMin = 1.0f;
    FPointSizeMax = 512.0f;
    FPasses = std::make_unique<TRenderPasses>(this);
    FPasses->OnRemove = [this](TRenderPass* APass) { ForgetRenderPass(APass); };
    if (Valid()) CreateBuffer();
}

// Unlike CreateFromTexture, the point limits are set before the base creation. The pass list is
// created only once, so a repeated call keeps the existing passes.
void TQuillonContext::CreateFromWindow(void* AParent, int AWidth, int AHeight, TMultisample AMultisample,
                                       bool ADepthStencil) {
    if (!FFBOStack) FFBOStack = std::make_unique<TFBOStack>();
    FPointThreshold = 5.0f;
    FPointSizeMin = 1.0f;
    FPointSizeMax = 512.0f;
    TContext3D::CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
    if (!FPasses) {
        FPasses = std::make_unique<TRenderPasses>(this);
        FPasses->OnRemove = [this](TRenderPass* APass) { ForgetRenderPass(APass); };
    }
}

// Near and far planes return to their defaults, and the shader-side light list is emptied.
void TQuillonContext::InitContext() {
    TContext3D::InitContext();
    FNearPlane = DefaultNearPlane;
    FFarPlane = DefaultFarPlane;
    FShaderLights.clear();
}

void TQuillonContext::RaiseContextMethodError(const std::string& AMethod) {
    RaiseContextError(this, FormatMessage(context_messages::ContextMethodFailed, AMethod.c_str()));
}

// --- frame buffers ----------------------------------------------------------------------------------------------

void TQuillonContext::DoFreeBuffer() {
    FDefaultMSFrameBuf.reset();
    FDefaultFrameBuf.reset();
    FTranslucentBuf.reset();
}

// The multisample buffer takes precedence, and the plain default buffer is resized only when there
// is no multisample one. The translucent buffer is resized as well.
void TQuillonContext::DoResize() {
    TContext3D::DoResize();
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Resize(FWidth, FHeight);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Resize(FWidth, FHeight);
    if (FTranslucentBuf) FTranslucentBuf->Resize(FWidth, FHeight);
}

// The stack is created on first use, so pushing works before any Create call.
void TQuillonContext::PushFBO(TFrameBufferObject* ABuffer) {
    if (!FFBOStack) FFBOStack = std::make_unique<TFBOStack>();
    FFBOStack->Push(ABuffer);
}

TFrameBufferObject* TQuillonContext::PopFBO() {
    return FFBOStack ? FFBOStack->Pop() : nullptr;
}

TFrameBufferObject* TQuillonContext::GetCurrentlyBoundBuffer() const {
    return FFBOStack ? FFBOStack->Peek() : nullptr;
}

// Binds the multisample buffer if there is one, else the default buffer, else nothing.
void TQuillonContext::BindDefaultBuffer() {
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Bind(this);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Bind(this);
}

void TQuillonContext::UnbindDefaultBuffer() {
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Unbind(this);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Unbind(this);
}

// This is colour attachment 0 of the frame buffer on top of the stack, or the base context's
// texture when none is bound.
TTexture* TQuillonContext::GetCurrentTexture() const {
    if (TFrameBufferObject* top = GetCurrentlyBoundBuffer())
        return top->GetTextureByRenderTarget(TRenderTarget::Color_0);
    return FTexture;
}

TTexture* TQuillonContext::GetDefaultTexture() const {
    return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

namespace {

// Quietly does nothing when either pointer is null. A texture whose handle is still 0 is created
// first.
void AttachTo(TQuillonContext* AContext, TFrameBufferObject* ABuffer, TTexture* ATexture, TRenderTarget ATarget) {
    if (ATexture == nullptr || ABuffer == nullptr) return;
    if (ATexture->GetHandle() == 0) ATexture->InitializeTexture();
    ABuffer->AttachTexture(AContext, ATexture, ATarget);
}

}  // namespace

void TQuillonContext::AttachTextureToDefaultBuffer(TTexture* ATexture, TRenderTarget ATarget) {
    AttachTo(this, FDefaultFrameBuf.get(), ATexture, ATarget);
}

void TQuillonContext::AttachTextureToTranslucentBuffer(TTexture* ATexture, TRenderTarget ATarget) {
    AttachTo(this, FTranslucentBuf.get(), ATexture, ATarget);
}

// The size is the current texture's, or the window size times FScale: 800 x 600 at scale 1.5 gives
// 1200 x 900. The depth buffer is taken from the multisample buffer when it exists.
void TQuillonContext::LinkDepthBufferToTranslucentBuffer() {
    if (!FTranslucentBuf) return;
    TSize size;
    if (TTexture* texture = GetCurrentTexture())
        size = {texture->GetWidth(), texture->GetHeight()};
    else
        size = {int(std::lround(FWidth * FScale)), int(std::lround(FHeight * FScale))};
    TFrameBufferObject* source = FDefaultMSFrameBuf ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get();
    // A context made without depth has none to share.
    if (source == nullptr || source->GetDepthBuf() == 0) return;
    FTranslucentBuf->AttachDepthBuffer(source->GetDepthBuf(), size);
}

// --- scene bracket ----------------------------------------------------------------------------------------------

bool TQuillonContext::BeginSceneRendering() {
    // Every call takes the canvas lock and counts it, nested calls included. Each successful begin
    // therefore needs one matching end on the same thread to release it.
    GlobalCanvasLock().lock();
    ++FCanvasLockCount;
    FCanvasLockThread = std::this_thread::get_id();
    try {
        // Only the outermost begin does real work; nested begins just raise the count.
        if (FBeginSceneCount == 0) {
            if (GlobalBeginSceneCount() > 1) {
                PushContextStates();
                FStatesPushed = true;
            }
            // A failed begin undoes its state push and releases only this call's lock. The count
            // is not raised, so no end is expected.
            if (!DoBeginScene()) {
                if (FStatesPushed) {
                    PopContextStates();
                    FStatesPushed = false;
                }
                UnlockCanvas();
                return false;
            }
        }
        ++FBeginSceneCount;
        return true;
    } catch (...) {
        UnlockCanvas();
        throw;
    }
}

void TQuillonContext::EndSceneRendering() {
    // Only the thread holding the canvas lock ends the scene it began; an end from another thread would close the
    // holder's scene under its feet.
    if (FCanvasLockCount > 0 && FCanvasLockThread != std::this_thread::get_id()) return;
    // The lock is released only as often as a begin took it, so an unmatched end is harmless.
    struct TRelease {
        TQuillonContext* Self;
        ~TRelease() { Self->UnlockCanvas(); }
    } release{this};
    // Only the end that closes the outermost begin calls DoEndScene. If that throws, the count is
    // reset to 0 and the lock is still released by the guard.
    if (FBeginSceneCount == 1) {
        try {
            DoEndScene();
        } catch (...) {
            FBeginSceneCount = 0;
            throw;
        }
        if (FStatesPushed) {
            PopContextStates();
            FStatesPushed = false;
        }
    }
    // The guard keeps an unmatched end from driving the count below zero.
    if (FBeginSceneCount > 0) --FBeginSceneCount;
}

// Does nothing when this context holds no lock or the caller is not the holding thread.
void TQuillonContext::UnlockCanvas() {
    if (FCanvasLockCount <= 0 || FCanvasLockThread != std::this_thread::get_id()) return;
    --FCanvasLockCount;
    GlobalCanvasLock().unlock();
}

// The viewport becomes the current texture's size, or the window size times FScale (640 x 480 at
// scale 2 gives 1280 x 960). Errors already pending are raised before the scene starts.
bool TQuillonContext::DoBeginScene() {
    if (!Valid()) return false;
    StorePreviousContextSize();
    int width = 0, height = 0;
    if (TTexture* texture = GetCurrentTexture()) {
        width = texture->GetWidth();
        height = texture->GetHeight();
    } else {
        width = int(std::lround(FWidth * FScale));
        height = int(std::lround(FHeight * FScale));
    }
    SetContextSize(0, 0, width, height);
    int code = 0;
    if (HasAnyErrors(code))
        RaiseContextError(this, FormatMessage(context_messages::BeginSceneFailed, ClassName(), code));
    if (!CanBeginScene()) return false;
    if (!TContext3D::DoBeginScene()) return false;
    // The default buffer is bound only when no frame buffer is already bound. If binding pushed it
    // onto the stack, the flag makes DoEndScene unbind it.
    if (FBOStackCount() == 0) {
        BindDefaultBuffer();
        if (FBOStackCount() > 0) FDefaultBufferFallbackBind = true;
    }
    return true;
}

void TQuillonContext::DoEndScene() {
    if (!Valid()) {
        TContext3D::DoEndScene();
        return;
    }
    SetContextSize(FOldViewport);
    // Also the errors of the scene's draws and uploads, which are not asked for one by one.
    int code = 0;
    // The error query comes before the default program is restored, but its throw waits until the
    // base class has closed the scene.
    const bool failed = HasAnyErrors(code);
    if (IsContextAvailable()) TShaderProgram::ActivateDefault();
    if (FDefaultBufferFallbackBind) {
        if (FBOStackCount() > 0) UnbindDefaultBuffer();
        FDefaultBufferFallbackBind = false;
    }
    TContext3D::DoEndScene();
    if (failed) RaiseContextError(this, FormatMessage(context_messages::EndSceneFailed, ClassName(), code));
}

// --- render passes ----------------------------------------------------------------------------------------------

void TQuillonContext::BeginRenderPass(TRenderPass* APass) {
    FRenderPassStack.push_back(APass);
    FCurrentPass = APass;
}

// An unmatched end leaves the stack empty rather than failing. The current pass is always the new
// top.
void TQuillonContext::EndRenderPass() {
    if (!FRenderPassStack.empty()) FRenderPassStack.pop_back();
    FCurrentPass = FRenderPassStack.empty() ? nullptr : FRenderPassStack.back();
}

// A null pass and duplicates are ignored, so each pass draws at most once per primitive call.
void TQuillonContext::AddIntermediatePass(TRenderPass* APass) {
    if (APass == nullptr) return;
    if (std::find(FIntermediatePasses.begin(), FIntermediatePasses.end(), APass) == FIntermediatePasses.end())
        FIntermediatePasses.push_back(APass);
}

// Removes the pass from both lists. The current pass is recomputed only when it was the one
// forgotten.
void TQuillonContext::ForgetRenderPass(TRenderPass* APass) {
    std::erase(FIntermediatePasses, APass);
    std::erase(FRenderPassStack, APass);
    if (FCurrentPass == APass) FCurrentPass = FRenderPassStack.empty() ? nullptr : FRenderPassStack.back();
}

// A pass runs only when it has OnBeginRendering and there is a render context. The list procedure
// is used only when a controller asks for list rendering. The pass runs at least once: 0 or a
// negative count runs it once.
void TQuillonContext::ExecuteRenderPass(TRenderPass* APass, TRenderContext* ARenderContext) {
    if (APass == nullptr || !APass->OnBeginRendering || ARenderContext == nullptr) return;
    IRenderPassController* controller = APass->GetController();
    const TRenderingProc& proc =
        controller != nullptr && controller->GetRenderProc() == TRenderPassRenderingProc::ListRendering
            ? ARenderContext->ListRenderingProc
            : ARenderContext->DefaultRenderingProc;
    if (!APass->BeginScene()) return;
    struct TEnd {
        TRenderPass* Pass;
        bool Armed = true;
        // noexcept(false) lets an error from EndScene on the normal path propagate out of the
        // destructor.
        ~TEnd() noexcept(false) {
            if (Armed) Pass->EndScene();
        }
    } end{APass};
    try {
        const int iterations = std::max(1, APass->GetIterations());
        for (int i = 0; i < iterations; ++i) {
            APass->OnBeginRendering(this, i, APass);
            const TRenderPassMethod method = controller != nullptr ? controller->GetMethod() : APass->GetMethod();
            // The list-to-FBO method runs the chosen procedure. Any other method with a controller
            // draws its output texture over the whole context, and without a controller only the
            // callbacks run.
            if (method == TRenderPassMethod::RenderListToFBO) {
                if (proc) proc(ARenderContext);
            } else if (controller != nullptr) {
                controller->RenderToContext(*this, controller->GetOutputTexture(), TPointF{0, 0},
                                            TRectF{0, 0, float(FWidth), float(FHeight)});
            }
            if (APass->OnEndRendering) APass->OnEndRendering(this, i, APass);
        }
    } catch (...) {
        // The pass's own error must not be replaced by one from ending it.
        end.Armed = false;
        try {
            APass->EndScene();
        } catch (...) {
        }
        throw;
    }
}

// Kind 0 runs the pre passes and any other value the post passes. Returns false when there is
// nothing to run.
bool TQuillonContext::ExecuteRenderPasses(int AKind, TRenderContext* ARenderContext) {
    if (ARenderContext == nullptr || !FPasses || FPasses->Count() == 0) return false;
    // The list's storage is kept from frame to frame: a steady frame allocates nothing.
    std::vector<TRenderPass*>& passes = AKind == 0 ? FPrePasses : FPostPasses;
    FPasses->GetPasses(AKind == 0 ? TRenderPassType::Pre : TRenderPassType::Post, passes);
    for (TRenderPass* pass : passes) ExecuteRenderPass(pass, ARenderContext);
    return true;
}

// --- drawing ----------------------------------------------------------------------------------------------------

void TQuillonContext::DirectDrawPrimitives(TQuillonPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                           std::span<const TVertexDeclaration> ADeclaration, int AVertexSize,
                                           int AVertexCount, int AIndexSize, int AIndexCount) {
    DoDirectDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                           AIndexCount);
}

void TQuillonContext::DoDirectDrawPrimitives(TQuillonPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                             std::span<const TVertexDeclaration> ADeclaration, int AVertexSize,
                                             int AVertexCount, int AIndexSize, int AIndexCount) {
    // The engine's kinds continue the framework's in the same byte.
    DoDrawPrimitives(static_cast<TPrimitivesKind>(AKind), AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount,
                     AIndexSize, AIndexCount);
}

// The current pass may drop the draw or wrap it in its material. Then every intermediate pass that
// has a material draws the same geometry again, so two such passes mean three draws. In design
// mode errors are swallowed.
void TQuillonContext::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                       std::span<const TVertexDeclaration> ADeclaration, int AVertexSize,
                                       int AVertexCount, int AIndexSize, int AIndexCount) {
    try {
        TMaterial* passMaterial = nullptr;
        if (FCurrentPass != nullptr) {
            if (!FCurrentPass->IsPrimitivesKindSupported(static_cast<TQuillonPrimitivesKind>(AKind))) return;
            passMaterial = FCurrentPass->GetControllerShader();
            if (passMaterial != nullptr) {
                if (FCurrentPass->OnApplyMaterial) FCurrentPass->OnApplyMaterial(nullptr, passMaterial);
                ApplyMaterial(passMaterial);
            }
        }
        TContext3D::DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                                     AIndexCount);
        for (TRenderPass* pass : FIntermediatePasses) {
            TMaterial* material = pass->GetControllerShader();
            if (material == nullptr) continue;
            ApplyMaterial(material);
            TContext3D::DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount,
                                         AIndexSize, AIndexCount);
            ResetMaterial(material);
        }
        ResetMaterial(passMaterial);
        // The program stays in use for the next draw, which mostly uses it again; the scene's end gives GL the
        // default program back and asks for the API errors of the draws (a query per draw would wait for the
        // driver every time).
    } catch (...) {
        if (!ContextDesignMode) throw;
    }
}

// After the material applies itself, each matrix whose uniform name is set is uploaded as a mat4.
// The inverse transpose of the model-view matrix feeds normals.
void TQuillonContext::ApplyMaterial(TMaterial* AMaterial) {
    if (AMaterial == nullptr) return;
    AMaterial->Apply(*this);
    if (!AMaterial->ModelViewProjection.empty())
        SetShaderVariable(AMaterial->ModelViewProjection, GetCurrentModelViewProjectionMatrix(), true);
    if (!AMaterial->ModelView.empty()) SetShaderVariable(AMaterial->ModelView, FCurrentMatrix, true);
    if (!AMaterial->ModelViewInverseTranspose.empty())
        SetShaderVariable(AMaterial->ModelViewInverseTranspose, FCurrentMatrix.Inverse().Transpose(), true);
}

void TQuillonContext::ResetMaterial(TMaterial* AMaterial) {
    if (AMaterial != nullptr) AMaterial->Reset(*this);
}

// A null bitmap gives a null texture instead of an empty one.
std::unique_ptr<TTexture> TQuillonContext::DoBitmapToTexture(TBitmap* ABitmap) {
    if (ABitmap == nullptr) return nullptr;
    std::unique_ptr<TQuillonTexture> texture = TQuillonTexture::Create();
    texture->Assign(ABitmap);
    return texture;
}

// --- instancing -------------------------------------------------------------------------------------------------

void TQuillonContext::SetInstances(int ACount, const TMatrix3D* AData) {
    // A negative count counts as 0. A count of 0 returns without touching the buffer or the cache.
    FInstanceCount = std::max(0, ACount);
    if (FInstanceCount == 0) return;
    if (!FInstanceVAO) CreateInstanceBuffer();
    // A mesh drawn again with the same model matrix (every frame of a still object) needs no upload.
    const size_t bytes = size_t(FInstanceCount) * sizeof(TMatrix3D);
    if (AData != nullptr && FInstanceData.size() == size_t(FInstanceCount) &&
        std::memcmp(FInstanceData.data(), AData, bytes) == 0)
        return;
    // The cache is emptied before the upload so a failing Replace cannot leave it matching data
    // that never reached the buffer. With null data it stays empty, and the next call always
    // uploads.
    FInstanceData.clear();
    FInstanceVAO->Replace(AData, bytes);
    if (AData != nullptr) FInstanceData.assign(AData, AData + FInstanceCount);
}

// Recreating the buffer empties the cache, so the next SetInstances uploads even identical
// matrices.
void TQuillonContext::CreateInstanceBuffer() {
    FInstanceVAO = TBufferObject::Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, this);
    FInstanceData.clear();
}

void TQuillonContext::FreeInstanceBuffer() {
    FInstanceVAO.reset();
    FInstanceData.clear();
}

// --- context states ---------------------------------------------------------------------------------------------

void TQuillonContext::SetContextStates(TContextStates AStates) {
    // The counter stays raised while states are set one by one, and drops even on an exception.
    // Only then does DoSetContextStates receive the whole set.
    ++FMultipleSetContextState;
    try {
        for (int i = 0; i < ContextStateCount; ++i) {
            const auto state = static_cast<TContextState>(i);
            if (AStates.Contains(state)) SetContextState(state);
        }
    } catch (...) {
        --FMultipleSetContextState;
        throw;
    }
    --FMultipleSetContextState;
    DoSetContextStates(AStates);
}

// ORs together the bits of each flag contained in the set, in enum order.
uint32_t TQuillonContext::MemoryBarrierFlagsToBits(TMemoryBarrierFlags AFlags) const {
    uint32_t bits = 0;
    for (int i = 0; i < MemoryBarrierFlagCount; ++i) {
        const auto flag = static_cast<TMemoryBarrierFlag>(i);
        if (AFlags.Contains(flag)) bits |= MemoryBarrierFlagToBits(flag);
    }
    return bits;
}

// --- blending ---------------------------------------------------------------------------------------------------

TBlendSettings TQuillonContext::GetBlendings() {
    // Slot 0 is filled from GetDefaultBlending on the first read only. Every slot is overwritten
    // by SetBlendings.
    if (!FDefaultBlendingTaken) {
        FBlendingBuffers[0] = GetDefaultBlending();
        FDefaultBlendingTaken = true;
    }
    return FBlendingBuffers;
}

void TQuillonContext::SetBlendings(const TBlendSettings& ASettings) {
    // Marking the default as taken keeps a later GetBlendings from overwriting slot 0 with the
    // default.
    FBlendingBuffers = {};
    FDefaultBlendingTaken = true;
    for (int i = 0; i < BlendSettingCount; ++i) SetBlendingByIndex(i, ASettings[size_t(i)]);
}

// Indices outside both limits return a reset setting instead of failing.
TBlendSetting TQuillonContext::GetBlendingByIndex(int AIndex) const {
    if (AIndex >= 0 && AIndex < std::min(BlendBufferCount, BlendSettingCount)) return FBlendingBuffers[size_t(AIndex)];
    return TBlendSetting::ResetSetting(false);
}

// --- shader variables -------------------------------------------------------------------------------------------

void TQuillonContext::DoSetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) {
    const TMatrix3D transposed = AMatrix.Transpose();
    DoSetShaderVariable(AName, std::span<const TVector3D>(transposed.M, 4));
}

// AAsMat4 uploads a mat4, otherwise four vectors of the transposed matrix are sent.
void TQuillonContext::SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix, bool AAsMat4) {
    if (AAsMat4)
        DoSetShaderVariableMat4(AName, AMatrix);
    else
        DoSetShaderVariable(AName, AMatrix);
}

// --- lights -----------------------------------------------------------------------------------------------------

TQuillonShaderLight TQuillonContext::LightToShaderLight(const TLightDescription& ALight) {
    TQuillonShaderLight result{};
    result.LightType = static_cast<int32_t>(ALight.LightType);
    result.Position = TVector3D::Create(ALight.Position, 1);
    result.Direction = TVector3D::Create(ALight.Direction, 1);
    result.Diffuse = TAlphaColorF::Create(ALight.Color);
    result.Ambient = {0, 0, 0, 1};
    result.Specular = {1, 1, 1, 1};
    result.Scattering = {0.1f, 0.0034f, 1.0f, 0.84f};
    result.SpotCutoff = ALight.SpotCutOff;
    result.SpotCosCutoff = std::cos(ALight.SpotCutOff * std::numbers::pi_v<float> / 180.0f);
    result.SpotExponent = ALight.SpotExponent;
    result.ConstantAttenuation = 1;
    result.LinearAttenuation = 0;
    result.QuadraticAttenuation = 0;
    result.Intensity = 1;
    result.Enabled = ALight.Enabled ? 1 : 0;
    return result;
}

// Only the low byte of the type is read, and values above 2 read back as directional. The fixed
// fields set in LightToShaderLight are not carried back.
TLightDescription TQuillonContext::ShaderLightToLight(const TQuillonShaderLight& ALight) {
    TLightDescription result;
    result.Enabled = ALight.Enabled > 0;
    const int type = ALight.LightType & 0xFF;
    result.LightType = type <= 2 ? static_cast<TLightType>(type) : TLightType::Directional;
    result.Color = ALight.Diffuse.ToAlphaColor();
    result.SpotCutOff = ALight.SpotCutoff;
    result.SpotExponent = ALight.SpotExponent;
    result.Position = ALight.Position.ToPoint3D();
    result.Direction = ALight.Direction.ToPoint3D();
    return result;
}

// FLights and FShaderLights stay parallel, so the returned index addresses the same light in both.
int TQuillonContext::AddLight(const TLightDescription& ALight) {
    FLights.push_back(ALight);
    FShaderLights.push_back(LightToShaderLight(ALight));
    return static_cast<int>(FShaderLights.size()) - 1;
}

int TQuillonContext::AddLight(const TQuillonShaderLight& ALight) {
    FLights.push_back(ShaderLightToLight(ALight));
    FShaderLights.push_back(ALight);
    return static_cast<int>(FShaderLights.size()) - 1;
}

// Erases from both lists to keep them parallel. An invalid index throws before either list
// changes.
void TQuillonContext::RemoveLight(int AIndex) {
    if (AIndex < 0 || AIndex >= static_cast<int>(FShaderLights.size()))
        throw EArgumentOutOfRangeException(FormatMessage(context_messages::LightIndexOutOfRange, AIndex));
    FShaderLights.erase(FShaderLights.begin() + AIndex);
    FLights.erase(FLights.begin() + AIndex);
}

void TQuillonContext::ClearLights() {
    FShaderLights.clear();
    FLights.clear();
}

// --- clip planes, boundaries, frustum ---------------------------------------------------------------------------

void TQuillonContext::ActivateClipPlane(int AIndex, const TPlaneF& APlane) {
    TClipPlaneF& slot = FClippingPlanes[size_t(ClampClipIndex(AIndex))];
    slot.Plane = APlane;
    slot.Enabled = true;
}

void TQuillonContext::DeactivateClipPlane(int AIndex) {
    FClippingPlanes[size_t(ClampClipIndex(AIndex))] = TClipPlaneF{};
}

TClipPlaneF* TQuillonContext::GetClippingPlane(int AIndex) {
    return &FClippingPlanes[size_t(ClampClipIndex(AIndex))];
}

bool TQuillonContext::IsClippingPlaneActive(int AIndex) const {
    return FClippingPlanes[size_t(ClampClipIndex(AIndex))].Enabled;
}

// The bounding box is derived once here, not on every use.
void TQuillonContext::SetFrustum(const TQuillonFrustum& AFrustum) {
    FFrustum = AFrustum;
    FFrustumBox = AFrustum.ToBoundingBox();
}

// --- matrices ---------------------------------------------------------------------------------------------------

void TQuillonContext::SetNearPlane(float AValue) {
    // Both cached matrices are marked stale and rebuilt on their next read.
    FNearPlane = AValue;
    FRecalcProjectionMatrix = true;
    FRecalcScreenMatrix = true;
}

void TQuillonContext::SetFarPlane(float AValue) {
    FFarPlane = AValue;
    FRecalcProjectionMatrix = true;
    FRecalcScreenMatrix = true;
}

namespace {

// The identity test of the render-to matrix: only m41 and m11 are looked at.
bool IsRenderToIdentity(const TMatrix3D& AMatrix) {
    return AMatrix.m41 == 0 && AMatrix.m11 == 1;
}

}  // namespace

// The aspect is 1 when the height is 0, and 800 x 600 gives 1.333. The render-to matrix is applied
// only when it is not identity, and the centre offset always is. The result is cached with its
// inverse.
TMatrix3D TQuillonContext::GetCurrentProjectionMatrix() {
    if (FRecalcProjectionMatrix) {
        const float aspect = FHeight == 0 ? 1.0f : float(FWidth) / float(FHeight);
        TMatrix3D projection = TMatrix3D::CreatePerspectiveFovRH(
            FCurrentAngleOfView * std::numbers::pi_v<float> / 180.0f, aspect, FNearPlane, FFarPlane);
        if (!IsRenderToIdentity(FRenderToMatrix)) projection = projection * FRenderToMatrix;
        projection = projection * TMatrix3D::CreateTranslation({FCenterOffset.X, FCenterOffset.Y, 0});
        FProjectionMatrix = projection;
        FInvProjectionMatrix = projection.Inverse();
        FRecalcProjectionMatrix = false;
    }
    return FProjectionMatrix;
}

// With an identity render-to matrix, a fixed 30-degree projection is scaled by k = (2 / width) /
// q.m11, mirrored in y and shifted by half the size. A zero height uses aspect 1 with planes 1 and
// 1000.
TMatrix3D TQuillonContext::GetCurrentScreenMatrix() {
    if (FRecalcScreenMatrix) {
        if (IsRenderToIdentity(FRenderToMatrix)) {
            const float w = float(FWidth), h = float(FHeight);
            TMatrix3D p = FHeight == 0 ? TMatrix3D::CreatePerspectiveFovRH(std::numbers::pi_v<float> / 6, 1, 1, 1000)
                                       : TMatrix3D::CreatePerspectiveFovRH(std::numbers::pi_v<float> / 6, w / h,
                                                                           FNearPlane, FFarPlane);
            const TMatrix3D q = TMatrix3D::CreateTranslation({0, 0, -2}) * p;
            const float k = q.m11 != 0 && w != 0 ? (2.0f / w) / q.m11 : 0.0f;
            const TMatrix3D r = TMatrix3D::CreateScaling({2 * k, -2 * k, -2 * k}) * q;
            FScreenMatrix = TMatrix3D::CreateTranslation({-w / 2, -h / 2, 0}) * r;
        } else {
            FScreenMatrix = FRenderToMatrix;
        }
        FInvScreenMatrix = FScreenMatrix.Inverse();
        FRecalcScreenMatrix = false;
    }
    return FScreenMatrix;
}

// The explicit matrix is kept until a plane setter marks it stale again.
void TQuillonContext::SetProjectionMatrix(const TMatrix3D& AMatrix) {
    FProjectionMatrix = AMatrix;
    FRecalcProjectionMatrix = false;
}

// The result is Pick's position moved along its direction by the position's four-component length.
// X 3, Y 0, Z 0, W 4 gives length 5.
TPoint3D TQuillonContext::ScreenToWorld(const TPointF& AScreenPoint, TProjection AProjection) {
    TVector3D position, direction;
    Pick(AScreenPoint.X, AScreenPoint.Y, AProjection, position, direction);
    const float length = std::sqrt(position.X * position.X + position.Y * position.Y + position.Z * position.Z +
                                   position.W * position.W);
    return (position + direction * length).ToPoint3D();
}
