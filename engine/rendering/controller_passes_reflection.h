// Unit Quillon.Controller.Passes.Reflection: the scene seen from a camera mirrored in a plane, clipped at that
// plane, rendered before the main scene so that materials can sample it through the pass's texture matrix. Controls
// keep their own materials; a control whose material samples this pass is left out of it (a mirror does not see
// itself, nor read the texture it is drawn into).
#pragma once

#include <memory>
#include <string>

#include "engine/material/material_default.h"
#include "engine/rendering/controller.h"
#include "framework/control3d.h"

class TQuillonCamera;

class TQuillonRenderPassReflection : public TQuillonRenderPassController, public IQuillonMaterialPassInput {
public:
    explicit TQuillonRenderPassReflection(TComponent* AOwner, const std::string& AId = "");
    ~TQuillonRenderPassReflection() override;

    const char* ClassName() const override { return "TQuillonRenderPassReflection"; }

    // The camera mirrored; none: the viewport's current camera, looked up every frame.
    TCamera* GetCamera() const { return FOrigCamera; }
    void SetCamera(TCamera* AValue);
    // A control whose position the mirror takes at the start of every frame; none: MirrorPosition stays.
    TControl3D* GetTarget() const { return FTarget; }
    void SetTarget(TControl3D* AValue);
    const TPosition3D& GetMirrorPosition() const { return *FMirrorPosition; }
    // A point with a coordinate that is not finite is refused.
    void SetMirrorPosition(const TPoint3D& AValue);
    const TPosition3D& GetMirrorNormal() const { return *FMirrorNormal; }
    // Stored normalised; a zero or not finite normal is refused.
    void SetMirrorNormal(const TPoint3D& AValue);
    // The width of the mirror seen from the camera: it sets the reflection's angle of view. Below 0 gives 0, which
    // takes the camera's angle of view instead; a value that is not finite is refused.
    float GetMirrorSize() const { return FMirrorSize; }
    void SetMirrorSize(float AValue);
    // The angle of view (degrees) the reflection was last drawn with.
    float GetAngleOfView() const { return FAngleOfView; }
    // The camera the pass looks through (not stored); null once something else freed it.
    TQuillonCamera* GetPassCamera() const { return FPassCamera; }

    // --- IQuillonMaterialPassInput ---
    bool GetPassEnabled() const override { return FEnabled; }
    TTexture* GetPassOutputTexture() const override { return GetOutputTexture(); }
    // World to the reflection texture: the texture matrix with the bias.
    TMatrix3D GetPassMatrix() const override { return FTextureMatrix * FBiasMatrix; }

    // The mirrored view, recomputed when marked (every iteration start); the pass camera moves to the mirrored eye.
    // When the mirror cannot be formed (camera behind, on or looking along the plane, a degenerate setting) the
    // frame's camera matrix flipped vertically, with the camera's own angle of view.
    TMatrix3D GetViewMatrix(TContext3D* AContext) override;
    // The projection the reflection is drawn with (set by SetupMatrices).
    TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;
    // A control drawn with a material that samples this pass is ignored besides the controller's own lists.
    bool IsControlIgnored(TControl3D* AControl) const override;
    void EndRenderPassRendering() override;
    void DefineProperties(TFiler& AFiler) override;

protected:
    void SetDefaults() override;
    // The pass renderer composes without FXAA: what materials sample is the composed texture, never a smoothed one.
    void ApplyPassRenderer() override;
    std::unique_ptr<TQuillonRenderPassMaterialSource> CreateShader() override { return nullptr; }
    void BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;
    void EndSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;
    // View, the projection of the reflection's angle of view, the context's camera and angle, the texture matrix.
    virtual void SetupMatrices(TContext3D* AContext);
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    // The mirrored eye and angle of view; false when the mirror cannot be formed.
    bool ComputeMirror(TMatrix3D& AView);
    // The viewport's camera back, clip plane 0 off (once per lending).
    void GiveBack();
    TCamera* SourceCamera() const;

    TQuillonCamera* FPassCamera = nullptr;  // owned
    TCamera* FOrigCamera = nullptr;
    TCamera* FFrameSource = nullptr;  // the camera mirrored in the running pass
    TControl3D* FTarget = nullptr;
    float FAngleOfView = 45.0f;
    std::unique_ptr<TPosition3D> FMirrorPosition;
    std::unique_ptr<TPosition3D> FMirrorNormal;
    float FMirrorSize = 10;
    bool FLent = false;
};
