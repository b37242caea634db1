// Unit Quillon.Controller.Passes.GlobalIllumination: one screen rectangle that, for every pixel of the forward
// renderer's position and normal targets, traces a reflection cone and a shadow cone per light through the voxelize
// pass's texture and adds screen-space light scattering. Colour carries reflected light and scattering, alpha the
// shadow amount; the GI blur softens it and the composition applies it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/context/context_types.h"
#include "engine/rendering/controller.h"

// Host record of the uniform block "GlobalIllumShaderData" (std140, binding 0).
struct TGlobalIllumShaderData {
    TMatrix3D ViewMatrix;
    TMatrix3D ProjMatrix;
    TVector3D CanvasSize;
    TPoint3D VoxelCenter{0, 0, 0};
    int32_t GlobalIllum = 0;
    int32_t VoxelSize = 0;
    float ShadowStrength = 0.4f;
    float Reflection = 0;
    int32_t NumberOfLights = 0;
    TQuillonShaderLight Lights[8] = {};
};
static_assert(sizeof(TGlobalIllumShaderData) == 1328);
static_assert(offsetof(TGlobalIllumShaderData, ViewMatrix) == 0);
static_assert(offsetof(TGlobalIllumShaderData, ProjMatrix) == 64);
static_assert(offsetof(TGlobalIllumShaderData, CanvasSize) == 128);
static_assert(offsetof(TGlobalIllumShaderData, VoxelCenter) == 144);
static_assert(offsetof(TGlobalIllumShaderData, GlobalIllum) == 156);
static_assert(offsetof(TGlobalIllumShaderData, VoxelSize) == 160);
static_assert(offsetof(TGlobalIllumShaderData, ShadowStrength) == 164);
static_assert(offsetof(TGlobalIllumShaderData, Reflection) == 168);
static_assert(offsetof(TGlobalIllumShaderData, NumberOfLights) == 172);
static_assert(offsetof(TGlobalIllumShaderData, Lights) == 176);

class TQuillonRenderPassVoxelize;
class TQuillonTextureBitmap;

class TGlobalIllumMaterial : public TQuillonRenderPassMaterial {
public:
    explicit TGlobalIllumMaterial(TQuillonRenderPassMaterialSource* ASource);

    // World positions and normals of the forward renderer's targets.
    TTexture* GetPositionTexture() const { return FPositionTexture; }
    void SetPositionTexture(TTexture* AValue);
    TTexture* GetNormalsTexture() const { return FNormalsTexture; }
    void SetNormalsTexture(TTexture* AValue);
    const TGlobalIllumShaderData& GetShaderData() const { return FShaderData; }
    TGlobalIllumShaderData& ShaderData() { return FShaderData; }

    static std::string VertexProgram();
    static std::string FragmentProgram();

protected:
    void DoApply(TContext3D& AContext) override;

private:
    TTexture* FPositionTexture = nullptr;
    TTexture* FNormalsTexture = nullptr;
    TGlobalIllumShaderData FShaderData;
    bool FShaderDataRegistered = false;
};

// Makes its material once; a second request answers the same one.
class TGlobalIllumMaterialSource : public TQuillonRenderPassMaterialSource {
public:
    using TQuillonRenderPassMaterialSource::TQuillonRenderPassMaterialSource;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    void UpdateInput() override {}
};

class TQuillonRenderPassGlobalIllum : public TQuillonRenderPassController {
public:
    TQuillonRenderPassGlobalIllum(TComponent* AOwner, const std::string& AId);
    ~TQuillonRenderPassGlobalIllum() override;

    const char* ClassName() const override { return "TQuillonRenderPassGlobalIllum"; }
    bool IsInternalRenderPass() const override { return true; }

    TTexture* GetPosition() const;
    void SetPosition(TTexture* AValue);
    TTexture* GetNormals() const;
    void SetNormals(TTexture* AValue);
    TQuillonRenderPassVoxelize* GetVoxelGeometry() const { return FVoxelGeometryPass; }
    // Only a voxelize controller is taken (anything else stores none); cleared when that controller goes.
    void SetVoxelGeometry(TQuillonRenderPassController* AValue);
    // Stored without clamping.
    float GetShadowStrength() const;
    void SetShadowStrength(float AValue);
    float GetReflectionStrength() const;
    void SetReflectionStrength(float AValue);
    void DefineProperties(TFiler& AFiler) override;

protected:
    void SetDefaults() override;
    void CreatePassRenderer() override;
    // Half floats: reflection strengths above 1 and the scattering reach the blur and the composition unclipped.
    void DoCreateCompositeTexture(TObject* ASender, TSize ASize, float AScale,
                                  std::unique_ptr<TQuillonTextureBitmap>& ATexture) override;
    std::unique_ptr<TQuillonRenderPassMaterialSource> CreateShader() override;
    void BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    TGlobalIllumMaterial* Material() const;

    TQuillonRenderPassVoxelize* FVoxelGeometryPass = nullptr;
};

// The renderer's own global-illumination pass.
class TQuillonRenderPassEmbeddedGlobalIllum : public TQuillonRenderPassGlobalIllum {
public:
    using TQuillonRenderPassGlobalIllum::TQuillonRenderPassGlobalIllum;

    const char* ClassName() const override { return "TQuillonRenderPassEmbeddedGlobalIllum"; }
};
