// Unit Quillon.Controller.Passes.FXAA: fast approximate anti-aliasing of the finished picture, run by the forward
// renderer as the last step of its composition. With more than one iteration the pass alternates between its output
// and a second texture (the controller's PingPongTarget); the last iteration lands in the output, which the viewport
// shows.
#pragma once

#include <memory>
#include <string>

#include "engine/rendering/controller.h"

class TFXAAMaterial : public TQuillonRenderPassMaterial {
public:
    explicit TFXAAMaterial(TQuillonRenderPassMaterialSource* ASource);

    TTexture* GetInputTexture() const { return FInputTexture; }
    void SetInputTexture(TTexture* AValue);

    static std::string VertexProgram();
    static std::string FragmentProgram();

protected:
    void DoApply(TContext3D& AContext) override;

private:
    TTexture* FInputTexture = nullptr;
};

class TFXAAMaterialSource : public TQuillonRenderPassMaterialSource {
public:
    explicit TFXAAMaterialSource(TQuillonRenderPassController* AOwnerPass);
    ~TFXAAMaterialSource() override;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    void UpdateInput() override;

private:
    int FContextResetOvrId = 0;
};

class TQuillonRenderPassFXAA : public TQuillonRenderPassController {
public:
    TQuillonRenderPassFXAA(TComponent* AOwner, const std::string& AId);
    ~TQuillonRenderPassFXAA() override;

    const char* ClassName() const override { return "TQuillonRenderPassFXAA"; }

    bool IsInternalRenderPass() const override { return true; }
    // Forgets the remembered first input and gives the material ATexture.
    void SetCompositeInputTexture(TTexture* ATexture);
    TTexture* GetFinalOutputTexture() const;

protected:
    void SetDefaults() override;
    std::unique_ptr<TQuillonRenderPassMaterialSource> CreateShader() override;
    void BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;
    void EndSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;

private:
    TFXAAMaterial* Material() const;

    TTexture* FBaseTexture = nullptr;
};
