// Unit Quillon.Controller.Passes.Environment: captures the scene around a point into a cube map, one face per
// iteration, for materials that reflect or refract their surroundings. A dynamic pass captures every frame; a static
// one captures once and then disables itself until something invalidates the environment.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "engine/context/context_texturing.h"
#include "engine/material/material_default.h"
#include "engine/rendering/controller.h"

class TQuillonCamera;
class TQuillonLight;

class TQuillonRenderPassEnvironment : public TQuillonRenderPassController, public IQuillonMaterialPassInput {
public:
    TQuillonRenderPassEnvironment(TComponent* AOwner, const std::string& AId);
    ~TQuillonRenderPassEnvironment() override;

    const char* ClassName() const override { return "TQuillonRenderPassEnvironment"; }

    // Reading: the capturing camera's absolute position, (0, 0, 0) without one. Writing invalidates the
    // environment. With a target the capture centre is this position plus the target's.
    TPoint3D GetPosition() const;
    void SetPosition(const TPoint3D& AValue);
    bool GetIsDynamic() const { return FIsDynamic; }
    void SetIsDynamic(bool AValue) { FIsDynamic = AValue; }
    bool GetUseEmbeddedLight() const { return FUseEmbeddedLight; }
    void SetUseEmbeddedLight(bool AValue) { FUseEmbeddedLight = AValue; }
    // The control the environment is captured around; it is never drawn into its own map.
    TControl3D* GetTarget() const { return FTarget; }
    void SetTarget(TControl3D* AValue);
    // Per-face offsets of the camera from the centre, along each face's looking axis: front, back, left, right,
    // top, bottom (indexes 0 to 5).
    float GetCenterOffset(int AIndex) const;
    void SetCenterOffset(int AIndex, float AValue);
    void SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop, float ABottom);
    void SetCenterOffsets(float AOffset) { SetCenterOffsets(AOffset, AOffset, AOffset, AOffset, AOffset, AOffset); }

    TQuillonCamera* GetCamera() const { return FCamera.get(); }
    TQuillonLight* GetEmbeddedLight() const { return FLight; }
    // Index of the embedded light in the pass context's light list during a capture, else -1.
    int GetLightIndex() const { return FLightIndex; }
    // The pass renderer's output bitmap while it is a cube map; null before the renderer has one.
    TQuillonTextureBitmap* GetCubeMap() const;
    // Edge of each cube face in pixels: a power of two from 1 up to the device's cube-map limit.
    int GetMapSize() const { return FMapSize; }
    void SetMapSize(int AValue);
    // AValue rounded up to a power of two within 1 .. the device's cube-map limit.
    static int ClampMapSize(int64_t AValue);

    // Enables a static pass again for one more capture (with a renderer and a viewport).
    void InvalidateEnvironment();
    // The face's camera matrix, angle of view and projection into AContext; the texture matrix := view x
    // projection.
    virtual void SetupMatrices(TQuillonContext* AContext);

    // A cube face is square: the larger edge, as a map size.
    void SetViewportSize(TSize AValue) override;
    void SetViewportWidth(int AValue) override { SetViewportSize({AValue, AValue}); }
    void SetViewportHeight(int AValue) override { SetViewportSize({AValue, AValue}); }
    // Six faces, whatever is asked.
    void SetIterations(int) override { FIterations = 6; }
    // The map keeps its size when the viewport changes its own.
    void UpdateOnResize() override;

    TTexture* GetOutputTexture() const override;
    TMatrix3D GetViewMatrix(TContext3D* AContext) override;
    TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;

    void BeginRenderPassRendering() override;
    void EndRenderPassRendering() override;

    // --- IQuillonMaterialPassInput ---
    // A map once captured stays usable while a static pass rests.
    bool GetPassEnabled() const override { return FEnabled || FCaptured; }
    TTexture* GetPassOutputTexture() const override { return GetOutputTexture(); }
    TMatrix3D GetPassMatrix() const override { return FTextureMatrix; }

    void DefineProperties(TFiler& AFiler) override;

    // The camera rotation (degrees), cube face and unit offset of each capture iteration.
    struct TFace {
        TPoint3D Rotation;
        TQuillonCubeMapFace Face;
        TPoint3D Axis;
    };
    static const std::array<TFace, 6> Faces;

protected:
    void SetDefaults() override;
    void CreatePassRenderer() override;
    void RecreatePassRenderer() override;
    void DoCreateCompositeTexture(TObject* ASender, TSize ASize, float AScale,
                                  std::unique_ptr<TQuillonTextureBitmap>& ATexture) override;
    std::unique_ptr<TQuillonRenderPassMaterialSource> CreateShader() override { return nullptr; }
    void BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;
    void EndSetup(TContext3D* AContext, int ACount, TRenderPass* APass) override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    std::unique_ptr<TQuillonCamera> FCamera;
    TQuillonLight* FLight = nullptr;  // a child of the camera, freed with it
    int FLightIndex = -1;
    bool FUseEmbeddedLight = true;
    int FMapSize = 128;
    bool FIsDynamic = true;
    bool FCaptured = false;
    bool FCapturing = false;
    TPoint3D FStoredCameraPos{0, 0, 0};
    TPoint3D FStoredTargetPos{0, 0, 0};
    std::array<float, 6> FCenterOffset{};
    TControl3D* FTarget = nullptr;
};
