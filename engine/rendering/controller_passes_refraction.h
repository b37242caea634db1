// Unit Quillon.Controller.Passes.Refraction: renders the scene below a surface (clipped at a plane) from the
// viewport's camera before the main scene, with the controls' own materials, so that a surface material can show
// what lies beneath it. Its renderer also writes its position target, which materials read as the pass's depth.
#pragma once

#include <memory>
#include <string>

#include "engine/material/material_default.h"
#include "engine/rendering/controller.h"

class TPosition3D;

class TQuillonRenderPassRefraction : public TQuillonRenderPassController, public IQuillonMaterialPassInput {
public:
    TQuillonRenderPassRefraction(TComponent* AOwner, const std::string& AId);
    ~TQuillonRenderPassRefraction() override;

    const char* ClassName() const override { return "TQuillonRenderPassRefraction"; }

    TPoint3D GetSurfacePosition() const;
    // A point with a NaN or infinite coordinate is ignored.
    void SetSurfacePosition(const TPoint3D& AValue);
    // Always of unit length.
    TPoint3D GetSurfaceNormal() const;
    // Stored normalised; a zero, NaN or infinite normal is ignored.
    void SetSurfaceNormal(const TPoint3D& AValue);
    float GetSurfaceCutOff() const { return FSurfaceCutOff; }
    // NaN and infinities are ignored.
    void SetSurfaceCutOff(float AValue);
    bool GetClippingEnabled() const { return FClippingEnabled; }
    void SetClippingEnabled(bool AValue) { FClippingEnabled = AValue; }
    // The pass renderer's position target; null without a renderer.
    virtual TTexture* GetOutputDepthTexture() const;
    // The bias matrix alone, whatever is asked.
    TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias) override;
    // View and projection of the iteration, the texture matrix from both, and the context's camera.
    virtual void SetupMatrices(TContext3D* AContext);
    void DefineProperties(TFiler& AFiler) override;

    // --- IQuillonMaterialPassInput ---
    bool GetPassEnabled() const override { return FEnabled; }
    TTexture* GetPassOutputTexture() const override { return GetOutputTexture(); }
    TTexture* GetPassDepthTexture() const override { return GetOutputDepthTexture(); }
    TMatrix3D GetPassMatrix() const override { return FBiasMatrix; }

protected:
    void SetDefaults() override;
    void CreatePassRenderer() override;
    std::unique_ptr<TQuillonRenderPassMaterialSource> CreateShader() override { return nullptr; }
    void BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;
    void EndSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;

private:
    // The plane that keeps what lies on the normal's side of the surface, moved by the cut-off.
    TPlaneF ClipPlane() const;

    bool FClippingEnabled = true;
    std::unique_ptr<TPosition3D> FSurfacePosition;
    std::unique_ptr<TPosition3D> FSurfaceNormal;
    float FSurfaceCutOff = 0;
    // A failed set-up is logged once until one succeeds again.
    bool FSetupFailed = false;
};
