// Unit Quillon.Controller.Passes.CustomDepth: renders the scene once more, before the main scene, into a half-float
// map holding one depth value per pixel as the viewport's camera sees it. Every control is drawn with the pass's own
// depth material; materials read the map and its texture matrix through IQuillonMaterialPassInput.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/material/material_default.h"
#include "engine/rendering/controller.h"

// What the red channel holds: window depth, clip-space z or view-space z.
enum class TDepthMethod : uint8_t { dmDefault = 0, dmMVPPosZ = 1, dmModelViewPosZ = 2 };

class TCustomDepthMaterial : public TQuillonRenderPassMaterial {
public:
    explicit TCustomDepthMaterial(TQuillonRenderPassMaterialSource* ASource);

    TDepthMethod GetDepthMethod() const { return FDepthMethod; }
    void SetDepthMethod(TDepthMethod AValue);

    static std::string VertexProgram();
    static std::string VertexProgramMVZ();
    static std::string VertexProgramMVPZ();
    static std::string PixelProgram();
    static std::string PixelProgramZ();
    // One text for every depth material, registered under this name.
    static constexpr const char* SharedPixelShaderZName = "CustomDepthZ.fps";

protected:
    void DoApply(TContext3D& AContext) override;

private:
    TDepthMethod FDepthMethod = TDepthMethod::dmDefault;
    // Registered on first use of the method that needs them.
    TContextShader* FVertexShaderMVZ = nullptr;
    TContextShader* FVertexShaderMVPZ = nullptr;
    TContextShader* FPixelShaderZ = nullptr;
};

class TCustomDepthMaterialSource : public TQuillonRenderPassMaterialSource {
public:
    explicit TCustomDepthMaterialSource(TQuillonRenderPassController* AOwnerPass)
        : TQuillonRenderPassMaterialSource(AOwnerPass) {}

    TDepthMethod GetDepthMethod() const { return FDepthMethod; }
    void SetDepthMethod(TDepthMethod AValue);

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    void UpdateInput() override {}

private:
    TDepthMethod FDepthMethod = TDepthMethod::dmDefault;
};

class TQuillonRenderPassCustomDepth : public TQuillonRenderPassController, public IQuillonMaterialPassInput {
public:
    // Map edges are kept within this many pixels.
    static constexpr int MaxMapSize = 8192;

    TQuillonRenderPassCustomDepth(TComponent* AOwner, const std::string& AId);
    ~TQuillonRenderPassCustomDepth() override;

    const char* ClassName() const override { return "TQuillonRenderPassCustomDepth"; }

    // The material's method; dmDefault without a shader.
    TDepthMethod GetDepthMethod() const;
    void SetDepthMethod(TDepthMethod AValue);
    // The map's size in logical pixels. Until one is given the map follows the viewport; once given it survives
    // resizes. Each edge is kept within 1..MaxMapSize.
    TSize GetMapSize() const { return FViewportSize; }
    void SetMapSize(TSize AValue);
    TAlphaColor GetDefaultColor() const { return FDefaultColor; }
    void SetDefaultColor(TAlphaColor AValue) { FDefaultColor = AValue; }
    float GetDefaultDepth() const { return FDefaultDepth; }
    // Clamped to 0..1 (the range a depth buffer holds); NaN keeps the current value.
    void SetDefaultDepth(float AValue);

    void SetViewportWidth(int AValue) override;
    void SetViewportHeight(int AValue) override;
    void UpdateOnResize() override;
    // View and projection of the iteration, the texture matrix from both, and the context's camera.
    virtual void SetupMatrices(TContext3D* AContext);
    void DefineProperties(TFiler& AFiler) override;

    // --- IQuillonMaterialPassInput ---
    bool GetPassEnabled() const override { return FEnabled; }
    TTexture* GetPassOutputTexture() const override { return GetOutputTexture(); }
    TMatrix3D GetPassMatrix() const override { return FTextureMatrix * FBiasMatrix; }

protected:
    void SetDefaults() override;
    void CreatePassRenderer() override;
    void DoCreateCompositeTexture(TObject* ASender, TSize ASize, float AScale,
                                  std::unique_ptr<TQuillonTextureBitmap>& ATexture) override;
    std::unique_ptr<TQuillonRenderPassMaterialSource> CreateShader() override;
    void BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;

private:
    TCustomDepthMaterialSource* DepthSource() const;

    TAlphaColor FDefaultColor = 0xFF000000;
    float FDefaultDepth = 1.0f;
    // A given map size; without one the map follows the viewport's size.
    bool FMapSizeGiven = false;
    // The angle of view the cached projection was made with.
    float FProjectionAngle = 0;
};
