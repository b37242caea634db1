// Unit Quillon.Controller.Passes.Deferred.Composite: merges the forward renderer's opaque colour with its weighted
// blended translucent colour, applies the three saturation settings, adds emissive light and global illumination when
// enabled, and writes the opaque result into the renderer's output texture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/rendering/controller.h"

// Host record of the uniform block "CompositeShaderData" (std140, binding 0).
struct TCompositeShaderData {
    // _VoxelCenter is a vec3 (12 bytes), followed by the int _GlobalIllum in the last 4 bytes of
    // the same 16-byte std140 slot; _Saturation and _EmissiveBlur share the next slot the same
    // way.
    TPoint3D _VoxelCenter{0, 0, 0};
    int32_t _GlobalIllum = 0;
    // x saturates the opaque colour, y the resolved translucent colour, z the merged result; a
    // component at or below 0.001 skips its step.
    TPoint3D _Saturation{0, 0, 0};
    // Above 0 the shader adds the emissive texture; the controller's setter keeps it within 0..15.
    int32_t _EmissiveBlur = 0;
    int32_t _VoxelSize = 0;
    // Lower bound of the GI shadow factor: with GI alpha 0.95 the factor 1 - 0.95 = 0.05 is raised
    // to 0.1.
    float _ShadowLimit = 0.1f;
    // Scale applied to the GI colour before it is added.
    float _Reflection = 1.0f;
    int32_t _NumberOfLights = 0;
    TQuillonShaderLight _Lights[8] = {};
};
// The asserts pin the host layout to std140: _VoxelSize at 32, _ShadowLimit 36, _Reflection 40,
// _NumberOfLights 44, _Lights at 48. With 1200 bytes in all, each of the 8 lights takes (1200 -
// 48) / 8 = 144 bytes.
static_assert(sizeof(TCompositeShaderData) == 1200);
static_assert(offsetof(TCompositeShaderData, _Saturation) == 16);
static_assert(offsetof(TCompositeShaderData, _NumberOfLights) == 44);
static_assert(offsetof(TCompositeShaderData, _Lights) == 48);

class TDeferredCompositeMaterial : public TQuillonRenderPassMaterial {
public:
    explicit TDeferredCompositeMaterial(TQuillonRenderPassMaterialSource* ASource);

    // Bound by DoApply to texture units 0 to 5 in this order; SetTexture marks the material
    // changed when one of them is replaced.
    TTexture* FAlbedoTexture = nullptr;
    TTexture* FTranslucentAlbedoTexture = nullptr;
    TTexture* FAlphaTexture = nullptr;
    TTexture* FPositionTexture = nullptr;
    TTexture* FNormalsTexture = nullptr;
    TTexture* FEmissiveTexture = nullptr;
    TCompositeShaderData FShaderData;
    // Mirror of the controller's GI pass. When set, DoApply binds the blur's final output if it is
    // a TQuillonRenderPassGlobalIllumBlur, and the pass's own output otherwise.
    TQuillonRenderPassController* FGlobalIllumPass = nullptr;

    static std::string VertexProgram();
    static std::string FragmentProgram();

protected:
    void DoApply(TContext3D& AContext) override;
    void DoReset(TContext3D& AContext) override;
};

class TDeferredCompositeMaterialSource : public TQuillonRenderPassMaterialSource {
public:
    using TQuillonRenderPassMaterialSource::TQuillonRenderPassMaterialSource;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    void UpdateInput() override {}
};

class TQuillonRenderPassDeferredComposite : public TQuillonRenderPassController {
public:
    TQuillonRenderPassDeferredComposite(TComponent* AOwner, const std::string& AId);
    ~TQuillonRenderPassDeferredComposite() override;

    const char* ClassName() const override { return "TQuillonRenderPassDeferredComposite"; }
    bool IsInternalRenderPass() const override { return true; }

    // These accessors all call Material(), so they need the shader source to exist.
    TTexture* GetAlbedo() const { return Material().FAlbedoTexture; }
    void SetAlbedo(TTexture* AValue) { SetTexture(Material().FAlbedoTexture, AValue); }
    TTexture* GetTranslucentAlbedo() const { return Material().FTranslucentAlbedoTexture; }
    void SetTranslucentAlbedo(TTexture* AValue) { SetTexture(Material().FTranslucentAlbedoTexture, AValue); }
    TTexture* GetAlpha() const { return Material().FAlphaTexture; }
    void SetAlpha(TTexture* AValue) { SetTexture(Material().FAlphaTexture, AValue); }
    TTexture* GetPosition() const { return Material().FPositionTexture; }
    void SetPosition(TTexture* AValue) { SetTexture(Material().FPositionTexture, AValue); }
    TTexture* GetNormals() const { return Material().FNormalsTexture; }
    void SetNormals(TTexture* AValue) { SetTexture(Material().FNormalsTexture, AValue); }
    TTexture* GetEmissive() const { return Material().FEmissiveTexture; }
    void SetEmissive(TTexture* AValue) { SetTexture(Material().FEmissiveTexture, AValue); }
    TPoint3D GetSaturation() const { return Material().FShaderData._Saturation; }
    // Written straight into the uniform data without range checks; the next DoApply pushes it.
    void SetSaturation(const TPoint3D& AValue) { Material().FShaderData._Saturation = AValue; }
    int GetEmissiveBlur() const { return Material().FShaderData._EmissiveBlur; }
    void SetEmissiveBlur(int AValue);
    TQuillonRenderPassController* GetGlobalIllumPass() const { return FGlobalIllumPass; }
    void SetGlobalIllumPass(TQuillonRenderPassController* AValue);

protected:
    void SetDefaults() override;
    void CreatePassRenderer() override;
    std::unique_ptr<TQuillonRenderPassMaterialSource> CreateShader() override;
    void BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;
    TFrameBufferObject* PassFrameBuffer() const override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    TDeferredCompositeMaterial& Material() const;
    void SetTexture(TTexture*& ASlot, TTexture* AValue);

    // The controller's own copy, registered for free notification; Notification clears both it and
    // the material's copy.
    TQuillonRenderPassController* FGlobalIllumPass = nullptr;
};
