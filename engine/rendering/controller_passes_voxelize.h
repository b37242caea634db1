// Unit Quillon.Controller.Passes.Voxelize: draws every renderable triangle of the scene once per cascade into a
// cascaded 3D texture, each fragment lit by the scene's lights, for the global-illumination pass to trace cones
// through. Cascade i covers the cube of half-width SceneScale(i) around the voxel centre and occupies the depth slices
// i*S .. (i+1)*S-1 of an S x S x 8S texture (S = VoxelSize).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/context/context_types.h"
#include "engine/rendering/controller.h"

class TQuillonTextureBitmap;

// The one material every triangle is voxelised with (std140).
struct TVoxelMaterial {
    TVector3D DiffuseColor{1, 1, 1, 1};
    TVector3D SpecularColor{0.5f, 0.5f, 0.5f, 1};
    float DiffuseReflectivity = 0.75f;
    float SpecularReflectivity = 0.5f;
    float Emissivity = 0.1f;
    float Transparency = 0;
};
static_assert(sizeof(TVoxelMaterial) == 48);
static_assert(offsetof(TVoxelMaterial, DiffuseColor) == 0);
static_assert(offsetof(TVoxelMaterial, SpecularColor) == 16);
static_assert(offsetof(TVoxelMaterial, DiffuseReflectivity) == 32);
static_assert(offsetof(TVoxelMaterial, SpecularReflectivity) == 36);
static_assert(offsetof(TVoxelMaterial, Emissivity) == 40);
static_assert(offsetof(TVoxelMaterial, Transparency) == 44);

// Host record of the uniform block "VoxelizeShaderData" (std140, binding 0).
struct TVoxelizeShaderData {
    TVoxelMaterial Material;
    TPoint3D TextureOffset{0, 0, 0};
    int32_t NumberOfLights = 0;
    TQuillonShaderLight Lights[8] = {};
};
static_assert(sizeof(TVoxelizeShaderData) == 1216);
static_assert(offsetof(TVoxelizeShaderData, Material) == 0);
static_assert(offsetof(TVoxelizeShaderData, TextureOffset) == 48);
static_assert(offsetof(TVoxelizeShaderData, NumberOfLights) == 60);
static_assert(offsetof(TVoxelizeShaderData, Lights) == 64);

// Cascades of the voxel texture: the half-width each covers and its first depth slice, in voxels.
constexpr int VoxelCascadeCount = 8;
float VoxelCascadeSceneScale(int AIteration);
TPoint3D VoxelCascadeTextureOffset(int AIteration, int AVoxelSize);

class TVoxelizeMaterial : public TQuillonRenderPassMaterial {
public:
    explicit TVoxelizeMaterial(TQuillonRenderPassMaterialSource* ASource);

    float GetSceneScale() const { return FSceneScale; }
    void SetSceneScale(float AValue) { FSceneScale = AValue; }
    TPoint3D GetTextureOffset() const { return FVoxelizeParams.TextureOffset; }
    void SetTextureOffset(const TPoint3D& AValue) { FVoxelizeParams.TextureOffset = AValue; }
    // Where the last application put the cascades' centre.
    TPoint3D GetVoxelCenter() const { return FVoxelCenter; }
    float GetFocalLength() const { return FFocalLength; }
    // Clamped to 1..50.
    void SetFocalLength(float AValue);
    const TVoxelizeShaderData& GetVoxelizeParams() const { return FVoxelizeParams; }
    // P + D * min(|P|, AFocalLength): ahead of the eye, but never past the origin's distance.
    static TPoint3D ComputeVoxelCenter(const TPoint3D& APosition, const TPoint3D& ADirection, float AFocalLength);

    static std::string VertexProgram();
    static std::string GeometryProgram();
    static std::string FragmentProgram();

protected:
    void DoApply(TContext3D& AContext) override;

private:
    TContextShader* FGeometryShader = nullptr;
    TContextShader* FTessEvalShader = nullptr;  // never set: no tessellation
    float FSceneScale = 64.0f;
    TPoint3D FVoxelCenter{0, 0, 0};
    float FFocalLength = 10.0f;
    bool FParamsInitialized = false;
    TVoxelizeShaderData FVoxelizeParams;
};

class TVoxelizeMaterialSource : public TQuillonRenderPassMaterialSource {
public:
    using TQuillonRenderPassMaterialSource::TQuillonRenderPassMaterialSource;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    void UpdateInput() override {}
};

class TQuillonRenderPassVoxelize : public TQuillonRenderPassController {
public:
    // The range VoxelSize is kept in.
    static constexpr int MinVoxelSize = 32;
    static constexpr int MaxVoxelSize = 512;

    TQuillonRenderPassVoxelize(TComponent* AOwner, const std::string& AId);
    ~TQuillonRenderPassVoxelize() override;

    const char* ClassName() const override { return "TQuillonRenderPassVoxelize"; }

    // Points and lines are never voxelised.
    bool IsPrimitivesKindSupported(TQuillonPrimitivesKind AKind) const override;
    // The voxel texture; none without one (with a viewport, the controller's missing-output warning).
    TTexture* GetOutputTexture() const override;
    // The voxel texture; null without one.
    TQuillonTextureBitmap* GetTexture3D() const { return FVoxels.get(); }

    int GetVoxelSize() const { return FVoxelSize; }
    // Rounded toward zero to a multiple of 32 within 32..512; rebuilds the pass renderer and its voxel texture.
    void SetVoxelSize(int AValue);
    // The material's; 10 without a shader.
    float GetFocalLength() const;
    // Clamped to 1..50.
    void SetFocalLength(float AValue);
    // The material's; the origin without a shader.
    TPoint3D GetVoxelCenter() const;

    // The voxel size of a detail level (1..7; any other level 64) that a device whose 3D textures hold
    // AMaxTexture3DSize slices can take: the detail is lowered until 8 x size fits and written back; at detail 0
    // the last size tried (32).
    static int GetVoxelSizeFromDetail(int AMaxTexture3DSize, int& ADetail);
    // As above with the context class's maximum 3D texture size.
    static int GetVoxelSizeFromDetail(TContext3D* AContext, int& ADetail);

    // The right-handed orthographic projection VoxelSize wide and high, near 0.1, far 1000.
    TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;
    // Projection, view, the context's camera and angle of view, the texture matrix.
    virtual void SetupMatrices(TContext3D* AContext);
    void EndRenderPassRendering() override;
    // The pass keeps its S x S size; only a new viewport scale reaches it.
    void UpdateOnResize() override;
    // Also while the pass has no voxel texture (a size the device cannot hold): there is nothing to draw into.
    bool GetRenderingSkipped() const override;
    std::unique_ptr<TRenderPass> CreateRenderPassInstance(TContext3D* AContext) override;
    void DefineProperties(TFiler& AFiler) override;

protected:
    void SetDefaults() override;
    void CreatePassRenderer() override;
    void DoCreateCompositeTexture(TObject* ASender, TSize ASize, float AScale,
                                  std::unique_ptr<TQuillonTextureBitmap>& ATexture) override;
    std::unique_ptr<TQuillonRenderPassMaterialSource> CreateShader() override;
    void BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;
    void RenderPassUpdated() override;
    TVoxelizeMaterial* Material() const;
    // (Re)makes the S x S x 8S voxel texture, or none for a size the device cannot hold.
    void CreateVoxels(float AScale);

    std::unique_ptr<TQuillonTextureBitmap> FVoxels;
    int FVoxelSize = 128;

private:
    // The pass object's material hook does nothing: the pass material needs no per-draw preparation.
    static void SetEmptyApplyMaterial(TRenderPass* APass);
    // The voxel size last reported as too large for the device: one error line per stored size, not per frame.
    int FOversizeReported = 0;
};

// The renderer's own voxelize pass.
class TQuillonRenderPassEmbeddedVoxelize : public TQuillonRenderPassVoxelize {
public:
    using TQuillonRenderPassVoxelize::TQuillonRenderPassVoxelize;

    const char* ClassName() const override { return "TQuillonRenderPassEmbeddedVoxelize"; }
    bool IsInternalRenderPass() const override { return true; }

protected:
    // The renderer sizes it from its detail right after making it: starting at the smallest size, the pass never
    // builds a voxel texture larger than the detail needs (every renderer rebuild makes one).
    void SetDefaults() override {
        TQuillonRenderPassVoxelize::SetDefaults();
        FVoxelSize = MinVoxelSize;
    }
};
