// Unit Quillon.Context.Rendering: the render-pass objects an engine context keeps in its pass table and executes,
// and the record handed through one frame. The controllers that configure passes live in the rendering layer; a
// pass reaches its controller only through IRenderPassController.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/context/context_types.h"
#include "framework/component.h"
#include "framework/context3d.h"

class TQuillonContext;
class TRenderPass;

enum class TRenderPassType : uint8_t { Pre = 0, Intermediate = 1, Post = 2 };
enum class TRenderPassMethod : uint8_t { RenderListToFBO = 0, RectToFBO = 1 };
enum class TRenderPassRenderingProc : uint8_t { DefaultRendering = 0, ListRendering = 1 };

struct TRenderContext;
using TRenderingProc = std::function<void(TRenderContext* AContext)>;

// The record handed through one frame.
struct TRenderContext {
    TObject* Viewport = nullptr;
    TRenderingProc DefaultRenderingProc;
    TRenderingProc ListRenderingProc;
};

using TOnRenderingPass = std::function<void(TContext3D* AContext, int ACount, TRenderPass* APass)>;
using TOnRenderPassApplyMaterial = std::function<void(TMaterial* AOriginal, TMaterial* ANew)>;

// What a pass asks of the controller that configured it (the rendering layer implements it).
class IRenderPassController {
public:
    virtual ~IRenderPassController();

    virtual bool GetEnabled() const = 0;
    virtual bool IsPrimitivesKindSupported(TQuillonPrimitivesKind AKind) const = 0;
    virtual int GetIterations() const = 0;
    // The valid material of the controller's shader; null without one.
    virtual TMaterial* GetPassMaterial() const = 0;
    virtual TRenderPassRenderingProc GetRenderProc() const = 0;
    virtual TRenderPassMethod GetMethod() const = 0;
    virtual TTexture* GetOutputTexture() const = 0;
    virtual void RenderToContext(TContext3D& AContext, TTexture* ATexture, const TPointF& ADstPos,
                                 const TRectF& ARect) = 0;

    // Run bookkeeping: count a run; the one-shot skip flag.
    virtual void IncFrameCount() = 0;
    virtual bool GetRenderingSkipped() const = 0;
    virtual void ResetSkippedRendering() = 0;
    // Make the pass's renderer current and bind it; give the previous renderer back.
    virtual void BeginRenderPassRendering() = 0;
    virtual void EndRenderPassRendering() = 0;
    // The size the pass renders at, from AWidth x AHeight (the context's size when either is below 1). False when
    // the controller has no renderer context.
    virtual bool ComputeRenderingSize(TContext3D* AContext, int& AWidth, int& AHeight) = 0;
};

// The context half of a render pass.
class TRenderPass : public TObject {
public:
    // AContext: the context the pass renders in (the controller's renderer's); neither is owned.
    TRenderPass(TContext3D* AContext, IRenderPassController* AController);

    virtual const char* ClassName() const { return "TRenderPass"; }

    // The controller's Enabled; a pass without a controller is disabled.
    bool Enabled() const;
    // For an enabled pass in an engine context: counts the run, answers false for a skipped run; otherwise saves
    // the viewport, begins the controller's rendering, sets the viewport to the rendering size and pushes itself on
    // the context's pass stack. Raises "Cannot begin with rendering scene: %s" without a context or on a pending
    // graphics error.
    bool BeginScene();
    // Undoes a successful BeginScene (and nothing else): ends the controller's rendering, restores the viewport and
    // pops the pass. A graphics error pending at the end raises "Failed to end rendering scene: %s" after that.
    void EndScene();
    bool InScene() const { return FInScene; }
    // The controller's answer; true without a controller.
    bool IsPrimitivesKindSupported(TQuillonPrimitivesKind AKind) const;
    // The controller's Iterations; 0 without a controller.
    int GetIterations() const;
    // The controller's shader material; null without a controller.
    TMaterial* GetControllerShader() const;

    const std::string& GetId() const { return FId; }
    void SetId(const std::string& AId) { FId = AId; }
    TRenderPassType GetType() const { return FType; }
    void SetType(TRenderPassType AType) { FType = AType; }
    TRenderPassMethod GetMethod() const { return FMethod; }
    void SetMethod(TRenderPassMethod AMethod) { FMethod = AMethod; }
    TContext3D* GetContext() const { return FContext; }
    IRenderPassController* GetController() const { return FController; }
    void SetController(IRenderPassController* AController) { FController = AController; }
    const TQuillonContextSize& GetOldViewport() const { return FOldViewport; }

    TOnRenderingPass OnBeginRendering;
    TOnRenderingPass OnEndRendering;
    TOnRenderPassApplyMaterial OnApplyMaterial;

private:
    std::string FId;
    TRenderPassType FType = TRenderPassType::Pre;
    TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
    TContext3D* FContext;
    IRenderPassController* FController;
    TQuillonContextSize FOldViewport{};
    bool FInScene = false;
};

// A context's pass table: passes by identifier, in the order they were added. The table owns its passes; removing
// an entry (or clearing) first hands the pass to OnRemove, so that the context forgets every other link to it.
class TRenderPasses : public TObject {
public:
    explicit TRenderPasses(TContext3D* AContext) : FContext(AContext) {}
    ~TRenderPasses() override;

    TContext3D* GetContext() const { return FContext; }

    // Adds APass under AId, replacing (and freeing) a pass already there; answers the pass.
    TRenderPass* Add(const std::string& AId, std::unique_ptr<TRenderPass> APass);
    // Null when absent.
    TRenderPass* Find(const std::string& AId) const;
    bool Contains(const std::string& AId) const { return Find(AId) != nullptr; }
    // Removes and frees the entry; an unknown identifier does nothing.
    void Remove(const std::string& AId);
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    TRenderPass* GetItem(int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)).second.get(); }

    // Enabled passes of type Pre / Post, in table order.
    std::vector<TRenderPass*> GetPreProcessingPasses() const { return GetPasses(TRenderPassType::Pre); }
    std::vector<TRenderPass*> GetPostProcessingPasses() const { return GetPasses(TRenderPassType::Post); }
    // The same into AResult, whose storage a caller keeps from frame to frame.
    void GetPasses(TRenderPassType AType, std::vector<TRenderPass*>& AResult) const;

    std::function<void(TRenderPass* APass)> OnRemove;

private:
    std::vector<TRenderPass*> GetPasses(TRenderPassType AType) const;

    TContext3D* FContext;
    std::vector<std::pair<std::string, std::unique_ptr<TRenderPass>>> FItems;
};
