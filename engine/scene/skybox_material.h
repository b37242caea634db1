// The sky box's material: five programs (cube-map, procedural and blank skies) writing the same five picture
// outputs as every opaque material, one uniform block of the sky's settings, and the scene fog applied like the
// other materials. The source owns the cube map that the cube-map sky samples.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/context/context_shader.h"
#include "engine/context/context_texturing.h"
#include "engine/scene/skybox_config.h"
#include "framework/context_shader.h"
#include "framework/material.h"
#include "framework/timer.h"

class TQuillonContext;
class TQuillonSkyBoxMaterial;

class TQuillonSkyBoxMaterialSource : public TMaterialSource {
public:
    explicit TQuillonSkyBoxMaterialSource(TComponent* AOwner);
    ~TQuillonSkyBoxMaterialSource() override;

    TQuillonTextureBitmap* GetCubeMap() const { return FCubeMap.get(); }
    // Hands the cube map's texture (none while the map is empty) to the material.
    void CubeMapChanged();
    TQuillonSkyBoxMaterial* GetSkyMaterial();

    TQuillonSkyBoxMode GetMode();
    void SetMode(TQuillonSkyBoxMode AValue);
    bool GetAllowFog();
    void SetAllowFog(bool AValue);
    TAlphaColorF GetDiffuse();
    void SetDiffuse(const TAlphaColorF& AValue);
    TAlphaColorF GetEmissive();
    void SetEmissive(const TAlphaColorF& AValue);

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;

private:
    std::unique_ptr<TQuillonTextureBitmap> FCubeMap;
    int FContextResetOvrId = 0;
};

class TQuillonSkyBoxMaterial : public TCustomMaterial {
public:
    explicit TQuillonSkyBoxMaterial(TQuillonSkyBoxMaterialSource* ASource);
    ~TQuillonSkyBoxMaterial() override;

    static constexpr const char* ShaderDataName = "SkyBoxShaderData";

    // The five program texts; the material's identity only names the registered shaders.
    static std::string CubeMapVertexProgram();
    static std::string ProceduralVertexProgram();
    static std::string CubeMapPixelProgram();
    static std::string ProceduralPixelProgram();
    static std::string BlankPixelProgram();
    // The uniform block in the record's layout, followed by the stars' and clouds' parameter structures.
    static const std::string& BlockText();

    int GetIdentity() const { return FIdentity; }
    TQuillonSkyBoxMode GetMode() const { return FMode; }
    void SetMode(TQuillonSkyBoxMode AValue);
    TTexture* GetCubeMap() const { return FCubeMap; }
    void SetCubeMap(TTexture* AValue);
    bool GetAllowFog() const { return FAllowFog; }
    void SetAllowFog(bool AValue);
    bool GetStarsEnabled() const { return FStarsEnabled; }
    void SetStarsEnabled(bool AValue);
    bool GetCloudsEnabled() const { return FCloudsEnabled; }
    void SetCloudsEnabled(bool AValue);
    // The record as written; what is uploaded is the nudged copy that keeps every pixel finite.
    const TSkyBoxShaderData& GetShaderData() const { return FShaderData; }
    TSkyBoxShaderData& ShaderData() { return FShaderData; }
    void SetShaderData(const TSkyBoxShaderData& AValue);
    // The record as last uploaded.
    const TSkyBoxShaderData& GetUploadedData() const { return FUploadData; }

    // Drawing the sky for the fog's sky map: stars, clouds and the disk off, no fog, the given resolution. Cleared
    // by passing false.
    void SetFogSkyDrawing(bool AValue, float AWidth = 0, float AHeight = 0);

protected:
    void DoApply(TContext3D& AContext) override;

private:
    void RegisterShaders();
    void ReleaseShaders();
    TContextShader* Register(const std::string& AName, TContextShaderKind AKind, const std::string& ACode,
                             std::vector<TContextShaderVariable> AVariables);
    void ApplyEngine(TQuillonContext& AContext);

    TQuillonSkyBoxMaterialSource* FSource;
    int FIdentity;
    TQuillonSkyBoxMode FMode = TQuillonSkyBoxMode::ProceduralSkyBox;
    TTexture* FCubeMap = nullptr;
    bool FAllowFog = true;
    bool FStarsEnabled = true;
    bool FCloudsEnabled = true;
    TStopwatch FStopWatch;
    TSkyBoxShaderData FShaderData;
    TSkyBoxShaderData FUploadData;
    bool FShaderDataRegistered = false;
    TContextShader* FPrevVS = nullptr;
    TContextShader* FPrevFS = nullptr;
    TContextShader* FVertexShader2 = nullptr;
    TContextShader* FPixelShader2 = nullptr;
    TContextShader* FPixelShader3 = nullptr;
    TSharedShaderNames FShaderNames;
    bool FFogSky = false;
    float FFogSkyWidth = 0, FFogSkyHeight = 0;
};
