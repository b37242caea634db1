/*
 * Implements both halves of a render pass. TRenderPass forwards its enabled state, iteration
 * count, material and primitive support to an optional controller. BeginScene and EndScene bracket
 * one run: save the viewport, resize it and push the pass on the engine context, then undo all
 * three. EndScene does anything only after a BeginScene that answered true. TRenderPasses owns its
 * passes in the order they were added, and every removal, including Clear and a replacing Add,
 * goes through Remove.
 */
#include "engine/context/context_rendering.h"

#include <algorithm>

#include "engine/context/context.h"
#include "engine/context/context_messages.h"

IRenderPassController::~IRenderPassController() = default;

TRenderPass::TRenderPass(TContext3D* AContext, IRenderPassController* AController)
    : FContext(AContext), FController(AController) {}

bool TRenderPass::Enabled() const {
    return FController != nullptr && FController->GetEnabled();
}

// A null context raises; a context that is not an engine context, or a disabled pass, answers
// false.
bool TRenderPass::BeginScene() {
    if (FContext == nullptr)
        TQuillonContext::RaiseContextError(this, FormatMessage(context_messages::RenderingBeginFailed, ClassName()));
    auto* context = dynamic_cast<TQuillonContext*>(FContext);
    if (context == nullptr || !Enabled()) return false;
    // Counted before the skip check, so a skipped run still counts, and that run resets the
    // one-shot skip flag.
    FController->IncFrameCount();
    if (FController->GetRenderingSkipped()) {
        FController->ResetSkippedRendering();
        return false;
    }
    // Saved before the controller switches renderers, so EndScene restores the viewport as it was
    // on entry.
    FOldViewport = context->GetContextSize();
    FController->BeginRenderPassRendering();
    int width = 0, height = 0;
    if (!FController->ComputeRenderingSize(context, width, height)) {
        width = context->GetWidth();
        height = context->GetHeight();
    }
    context->SetContextSize(0, 0, width, height);
    // Set before the pass is pushed, so that the EndScene on the error path undoes the controller
    // rendering and the viewport.
    FInScene = true;
    context->BeginRenderPass(this);
    if (TQuillonContext::HasAnyErrors()) {
        EndScene();
        TQuillonContext::RaiseContextError(this, FormatMessage(context_messages::RenderingBeginFailed, ClassName()));
    }
    return true;
}

void TRenderPass::EndScene() {
    // Only a begun scene has a viewport to restore and a stack entry to pop.
    if (!FInScene) return;
    FInScene = false;
    auto* context = dynamic_cast<TQuillonContext*>(FContext);
    // Sampled before the cleanup, which then runs in full before any raise.
    const bool failed = TQuillonContext::HasAnyErrors();
    if (FController != nullptr) FController->EndRenderPassRendering();
    context->SetContextSize(FOldViewport);
    // Popped only while this pass is the context's current one.
    if (context->GetCurrentRenderPass() == this) context->EndRenderPass();
    if (failed)
        TQuillonContext::RaiseContextError(this, FormatMessage(context_messages::RenderingEndFailed, ClassName()));
}

bool TRenderPass::IsPrimitivesKindSupported(TQuillonPrimitivesKind AKind) const {
    return FController == nullptr || FController->IsPrimitivesKindSupported(AKind);
}

int TRenderPass::GetIterations() const {
    return FController != nullptr ? FController->GetIterations() : 0;
}

TMaterial* TRenderPass::GetControllerShader() const {
    return FController != nullptr ? FController->GetPassMaterial() : nullptr;
}

TRenderPasses::~TRenderPasses() {
    Clear();
}

TRenderPass* TRenderPasses::Add(const std::string& AId, std::unique_ptr<TRenderPass> APass) {
    if (!APass) return nullptr;
    APass->SetId(AId);
    // An old pass under AId goes through Remove and OnRemove; the new one is appended, so a
    // replaced identifier moves to the end of the order.
    Remove(AId);
    FItems.emplace_back(AId, std::move(APass));
    return FItems.back().second.get();
}

TRenderPass* TRenderPasses::Find(const std::string& AId) const {
    for (const auto& [id, pass] : FItems)
        if (id == AId) return pass.get();
    return nullptr;
}

void TRenderPasses::Remove(const std::string& AId) {
    const auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& AItem) { return AItem.first == AId; });
    if (it == FItems.end()) return;
    // Taken out of the table before OnRemove runs, and freed only when the callback has returned.
    std::unique_ptr<TRenderPass> pass = std::move(it->second);
    FItems.erase(it);
    if (OnRemove) OnRemove(pass.get());
}

void TRenderPasses::Clear() {
    while (!FItems.empty()) Remove(FItems.back().first);
}

std::vector<TRenderPass*> TRenderPasses::GetPasses(TRenderPassType AType) const {
    std::vector<TRenderPass*> result;
    GetPasses(AType, result);
    return result;
}

void TRenderPasses::GetPasses(TRenderPassType AType, std::vector<TRenderPass*>& AResult) const {
    AResult.clear();
    for (const auto& item : FItems)
        if (item.second->GetType() == AType && item.second->Enabled()) AResult.push_back(item.second.get());
}
