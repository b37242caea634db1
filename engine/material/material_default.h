// The default material: the host copy of the uniform block "ShaderData" (std140, binding 0) of every generated
// program, whose field order, sizes and padding are the block's layout byte for byte; the material that composes,
// registers and feeds the generated programs; and its source, which keeps the material's images.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/context/context_types.h"
#include "engine/material/material_behaviour.h"
#include "engine/material/material_default_fog.h"
#include "engine/material/material_default_glsl.h"
#include "engine/material/material_types.h"
#include "engine/scene/mesh.h"
#include "framework/context_shader.h"
#include "framework/material.h"
#include "framework/timer.h"
#include "framework/types.h"
#include "lib/formats/material_def.h"

// One entry of the material's texture array ("Texture" in GLSL): std140 rounds the structure up to 32 bytes.
struct TQuillonShaderTextureData {
    TVector3D Feature;
    TPointF Tiling{1.0f, 1.0f};
    uint8_t Reserved[8] = {};
};

// "Material" in GLSL, 656 bytes.
struct TQuillonShaderMaterialData {
    TAlphaColorF Emissive{0.0f, 0.0f, 0.0f, 1.0f};
    TAlphaColorF Ambient{0.5f, 0.5f, 0.5f, 1.0f};
    TAlphaColorF Diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    TAlphaColorF Specular{0.75f, 0.75f, 0.75f, 1.0f};
    TAlphaColorF Clipping;
    TPointF AlphaCutoff;  // x: cut-off on (> 0.01), y: alpha threshold
    float ToneMapExp = 1.0f;
    uint8_t Reserved1[4] = {};
    TVector3D Displacement{0.1f, 0.1f, 0.1f, 1.0f};
    TVector3D Features{1.0f, 0.0f, 0.0f, 0.0f};  // x: opacity of the draw
    float Shininess = 32.0f;
    int32_t Textures = 1;
    int32_t PoolTexturesOffset = 0;
    int32_t PoolTextures = 0;
    TQuillonShaderTextureData Texture[16];
};

// "PassData" in GLSL, 672 bytes.
struct TQuillonShaderPassData {
    TMatrix3D ShadowMapMatrix[8];
    TMatrix3D ReflectTextureMatrix;
    TMatrix3D RefractTextureMatrix;
    float ReflectionPower = 0.0f;
    float RefractionPower = 0.0f;
    float TranslucentDistance = 0.0f;
    float NormalIntensity = 1.0f;
    int32_t ParallaxLevels = 16;
    float PBRMetallic = 0.25f;
    float PBRRoughness = 0.75f;
    float PBRAO = 1.0f;
};

// The block "ShaderData", 6352 bytes. Defaults are the material's values after construction (the time stamp aside).
struct TQuillonShaderData {
    TMatrix3D ModelViewProjectionMatrix;
    TMatrix3D ViewMatrix;
    TMatrix3D ProjectionMatrix;
    TVector3D TimeInfo;
    TVector3D EyePos;
    TPoint3D ViewDir;
    int32_t ShadingModel = 2;
    TQuillonShaderMaterialData Material;
    TQuillonShaderLight Lights[32];
    int32_t LightsCount = 0;
    int32_t Options = 0;  // bit 1: clipping plane 0 on, bit 2: translucent pass
    float ShadingIntensity = 1.0f;
    float Brightness = 1.0f;
    int32_t FogMode = 3;
    float FogDensity = 0.001f;
    float FogStart = 100.0f;
    float FogEnd = 500.0f;
    TAlphaColorF FogColor{0.0f, 0.0f, 0.0f, 1.0f};
    TVector3D FrustumMin;
    TVector3D FrustumMax;
    TVector3D SceneMin;
    TVector3D SceneMax;
    TVector3D BoundaryMin;
    TVector3D BoundaryMax;
    TVector3D ViewSize{0.0f, 0.0f, 1.0f, 1000.0f};
    TVector3D ClippingPlane;
    TQuillonShaderPassData PassData;
};

// The layout is a contract with the generated GLSL: any drift is a compile error here.
static_assert(sizeof(TQuillonShaderTextureData) == 32);
static_assert(offsetof(TQuillonShaderTextureData, Tiling) == 16);

static_assert(sizeof(TQuillonShaderMaterialData) == 656);
static_assert(offsetof(TQuillonShaderMaterialData, Emissive) == 0);
static_assert(offsetof(TQuillonShaderMaterialData, Ambient) == 16);
static_assert(offsetof(TQuillonShaderMaterialData, Diffuse) == 32);
static_assert(offsetof(TQuillonShaderMaterialData, Specular) == 48);
static_assert(offsetof(TQuillonShaderMaterialData, Clipping) == 64);
static_assert(offsetof(TQuillonShaderMaterialData, AlphaCutoff) == 80);
static_assert(offsetof(TQuillonShaderMaterialData, ToneMapExp) == 88);
static_assert(offsetof(TQuillonShaderMaterialData, Displacement) == 96);
static_assert(offsetof(TQuillonShaderMaterialData, Features) == 112);
static_assert(offsetof(TQuillonShaderMaterialData, Shininess) == 128);
static_assert(offsetof(TQuillonShaderMaterialData, Textures) == 132);
static_assert(offsetof(TQuillonShaderMaterialData, PoolTexturesOffset) == 136);
static_assert(offsetof(TQuillonShaderMaterialData, PoolTextures) == 140);
static_assert(offsetof(TQuillonShaderMaterialData, Texture) == 144);

static_assert(sizeof(TQuillonShaderPassData) == 672);
static_assert(offsetof(TQuillonShaderPassData, ShadowMapMatrix) == 0);
static_assert(offsetof(TQuillonShaderPassData, ReflectTextureMatrix) == 512);
static_assert(offsetof(TQuillonShaderPassData, RefractTextureMatrix) == 576);
static_assert(offsetof(TQuillonShaderPassData, ReflectionPower) == 640);
static_assert(offsetof(TQuillonShaderPassData, RefractionPower) == 644);
static_assert(offsetof(TQuillonShaderPassData, TranslucentDistance) == 648);
static_assert(offsetof(TQuillonShaderPassData, NormalIntensity) == 652);
static_assert(offsetof(TQuillonShaderPassData, ParallaxLevels) == 656);
static_assert(offsetof(TQuillonShaderPassData, PBRMetallic) == 660);
static_assert(offsetof(TQuillonShaderPassData, PBRRoughness) == 664);
static_assert(offsetof(TQuillonShaderPassData, PBRAO) == 668);

static_assert(offsetof(TQuillonShaderLight, LightType) == 0);
static_assert(offsetof(TQuillonShaderLight, Position) == 16);
static_assert(offsetof(TQuillonShaderLight, Direction) == 32);
static_assert(offsetof(TQuillonShaderLight, Ambient) == 48);
static_assert(offsetof(TQuillonShaderLight, Diffuse) == 64);
static_assert(offsetof(TQuillonShaderLight, Specular) == 80);
static_assert(offsetof(TQuillonShaderLight, Scattering) == 96);
static_assert(offsetof(TQuillonShaderLight, SpotCutoff) == 112);
static_assert(offsetof(TQuillonShaderLight, SpotCosCutoff) == 116);
static_assert(offsetof(TQuillonShaderLight, SpotExponent) == 120);
static_assert(offsetof(TQuillonShaderLight, ConstantAttenuation) == 124);
static_assert(offsetof(TQuillonShaderLight, LinearAttenuation) == 128);
static_assert(offsetof(TQuillonShaderLight, QuadraticAttenuation) == 132);
static_assert(offsetof(TQuillonShaderLight, Intensity) == 136);
static_assert(offsetof(TQuillonShaderLight, Enabled) == 140);

static_assert(sizeof(TQuillonShaderData) == 6352);
static_assert(offsetof(TQuillonShaderData, ModelViewProjectionMatrix) == 0);
static_assert(offsetof(TQuillonShaderData, ViewMatrix) == 64);
static_assert(offsetof(TQuillonShaderData, ProjectionMatrix) == 128);
static_assert(offsetof(TQuillonShaderData, TimeInfo) == 192);
static_assert(offsetof(TQuillonShaderData, EyePos) == 208);
static_assert(offsetof(TQuillonShaderData, ViewDir) == 224);
static_assert(offsetof(TQuillonShaderData, ShadingModel) == 236);
static_assert(offsetof(TQuillonShaderData, Material) == 240);
static_assert(offsetof(TQuillonShaderData, Lights) == 896);
static_assert(offsetof(TQuillonShaderData, LightsCount) == 5504);
static_assert(offsetof(TQuillonShaderData, Options) == 5508);
static_assert(offsetof(TQuillonShaderData, ShadingIntensity) == 5512);
static_assert(offsetof(TQuillonShaderData, Brightness) == 5516);
static_assert(offsetof(TQuillonShaderData, FogMode) == 5520);
static_assert(offsetof(TQuillonShaderData, FogDensity) == 5524);
static_assert(offsetof(TQuillonShaderData, FogStart) == 5528);
static_assert(offsetof(TQuillonShaderData, FogEnd) == 5532);
static_assert(offsetof(TQuillonShaderData, FogColor) == 5536);
static_assert(offsetof(TQuillonShaderData, FrustumMin) == 5552);
static_assert(offsetof(TQuillonShaderData, FrustumMax) == 5568);
static_assert(offsetof(TQuillonShaderData, SceneMin) == 5584);
static_assert(offsetof(TQuillonShaderData, SceneMax) == 5600);
static_assert(offsetof(TQuillonShaderData, BoundaryMin) == 5616);
static_assert(offsetof(TQuillonShaderData, BoundaryMax) == 5632);
static_assert(offsetof(TQuillonShaderData, ViewSize) == 5648);
static_assert(offsetof(TQuillonShaderData, ClippingPlane) == 5664);
static_assert(offsetof(TQuillonShaderData, PassData) == 5680);

// ---------------------------------------------------------------------------------------------------------------
// The default material and its source.

class TQuillonContext;
class TQuillonDefaultMaterialSource;
class TShaderProgram;

enum class TQuillonShadowMethod : uint8_t { ShadowMapping, VarianceShadowMapping };

// What a material reads from a render pass whose output it binds (depth, reflection, refraction, environment and
// shadow-map passes implement it).
class IQuillonMaterialPassInput {
public:
    virtual bool GetPassEnabled() const = 0;
    virtual TTexture* GetPassOutputTexture() const = 0;
    // The refraction pass's depth texture; null for other passes.
    virtual TTexture* GetPassDepthTexture() const { return nullptr; }
    // Light-space matrix of a shadow pass, texture matrix of a reflection, refraction or environment pass.
    virtual TMatrix3D GetPassMatrix() const { return TMatrix3D::Identity; }

protected:
    ~IQuillonMaterialPassInput() = default;
};

// The fog members of the uniform block as the material uploads them from a context's fog record. Start and end are
// clamped to [0.1, 1000] (NaN: 1000); end then stays at least 0.01 above start, start giving way at the top of the
// range, so linear fog never divides by zero nor turns round.
struct TQuillonFogUniforms {
    int32_t Mode;
    float Density, Start, End;
    TAlphaColorF Color;
};
TQuillonFogUniforms QuillonFogUniforms(const TQuillonFogSettings& AFog);

class TQuillonDefaultMaterial : public TCustomMaterial {
public:
    // Creation runs in two steps, as for every material: this constructor fills the uniform record, and Initialize
    // (run by the source) creates the pools and builders and composes both programs. A variant presets its switches
    // in its DoInitialize, after the inherited one.
    explicit TQuillonDefaultMaterial(TQuillonDefaultMaterialSource* ASource);
    ~TQuillonDefaultMaterial() override;

    TQuillonDefaultMaterialSource* GetSource() const { return FSource; }
    // Forgets the source (it is going first).
    void DetachSource() { FSource = nullptr; }
    const TQuillonShaderData& GetShaderData() const { return FShaderData; }
    // The "FogData" block and the fog define bits the fragment program was composed with (0: the block is absent).
    const TQuillonFogShaderData& GetFogShaderData() const { return FFogData; }
    uint8_t GetFogDefines() const { return FFogDefines; }
    TQuillonShaderData& ShaderData() { return FShaderData; }
    TQuillonGLSLVertexShader* GetVSNode() const { return FVSNode.get(); }
    TQuillonGLSLFragmentShader* GetFSNode() const { return FFSNode.get(); }
    const TContextShaderSource& GetVSShaderSource() const { return FVSShaderSource; }
    const TContextShaderSource& GetFSShaderSource() const { return FFSShaderSource; }
    TQuillonTexturePool* GetTextures() const { return FTextures.get(); }
    TQuillonMaterialBehaviourCollection* GetBehaviours() const { return FBehaviours.get(); }
    bool GetUpdateShaderProgram() const { return FUpdateShaderProgram; }
    bool GetErrorOnBuildingShader() const { return FErrorOnBuildingShader; }
    // "default-<identity as 16 hex digits>.fvs" and ".fps".
    const std::string& GetVertexShaderName() const { return FVertexShaderName; }
    const std::string& GetPixelShaderName() const { return FPixelShaderName; }

    // Settings that only change uniforms.
    virtual TQuillonShadingModel GetShadingModel() const;
    virtual void SetShadingModel(TQuillonShadingModel AValue);
    virtual float GetShadingIntensity() const { return FShaderData.ShadingIntensity; }
    virtual void SetShadingIntensity(float AValue);
    virtual float GetBrightness() const { return FShaderData.Brightness; }
    virtual void SetBrightness(float AValue);
    virtual bool GetMeasureTime() const { return FMeasureTime; }
    virtual void SetMeasureTime(bool AValue);
    virtual double GetStartTime() const { return FShaderData.TimeInfo.X; }
    virtual void SetStartTime(double AValue) { FShaderData.TimeInfo.X = float(AValue); }
    virtual double GetRenderTime() const { return FShaderData.TimeInfo.Y; }
    virtual void SetRenderTime(double AValue) { FShaderData.TimeInfo.Y = float(AValue); }
    virtual double GetLastTime() const { return FShaderData.TimeInfo.Z; }
    virtual void SetLastTime(double AValue) { FShaderData.TimeInfo.Z = float(AValue); }
    virtual double GetDeltaTime() const { return FShaderData.TimeInfo.W; }
    virtual TAlphaColorF GetEmissive() const { return FShaderData.Material.Emissive; }
    virtual void SetEmissive(const TAlphaColorF& AValue) { FShaderData.Material.Emissive = AValue; }
    virtual TAlphaColorF GetDiffuse() const { return FShaderData.Material.Diffuse; }
    virtual void SetDiffuse(const TAlphaColorF& AValue) { FShaderData.Material.Diffuse = AValue; }
    virtual TAlphaColorF GetAmbient() const { return FShaderData.Material.Ambient; }
    virtual void SetAmbient(const TAlphaColorF& AValue) { FShaderData.Material.Ambient = AValue; }
    virtual TAlphaColorF GetSpecular() const { return FShaderData.Material.Specular; }
    virtual void SetSpecular(const TAlphaColorF& AValue) { FShaderData.Material.Specular = AValue; }
    virtual float GetShininess() const { return FShaderData.Material.Shininess; }
    virtual void SetShininess(float AValue);
    virtual TAlphaColorF GetClippingColor() const { return FShaderData.Material.Clipping; }
    virtual void SetClippingColor(const TAlphaColorF& AValue) { FShaderData.Material.Clipping = AValue; }

    // Switches: each maps onto defines of the builders and recomposes both programs.
    virtual bool GetUseLighting() const;
    virtual void SetUseLighting(bool AValue);
    virtual bool GetUseSpecular() const;
    virtual void SetUseSpecular(bool AValue);
    virtual bool GetUseTexturing() const;
    virtual void SetUseTexturing(bool AValue);
    virtual bool GetUseTexture0() const;
    virtual void SetUseTexture0(bool AValue);
    virtual bool GetUseDisplacementMapping() const;
    virtual void SetUseDisplacementMapping(bool AValue);
    virtual bool GetUseNormalMapping() const;
    virtual void SetUseNormalMapping(bool AValue);
    virtual bool GetUseSpecularMapping() const;
    virtual void SetUseSpecularMapping(bool AValue);
    virtual bool GetUseEmissiveTexture() const;
    virtual void SetUseEmissiveTexture(bool AValue);
    virtual bool GetUseDepthMap() const;
    virtual void SetUseDepthMap(bool AValue);
    virtual bool GetUseParallaxOcclusion() const;
    virtual void SetUseParallaxOcclusion(bool AValue);
    virtual bool GetUsePBRAlbedoTexture() const { return FragmentDefined("PBR_TEX_ALBEDO"); }
    virtual void SetUsePBRAlbedoTexture(bool AValue) { SetFragmentSwitch("PBR_TEX_ALBEDO", AValue); }
    virtual bool GetUsePBRMetallicTexture() const { return FragmentDefined("PBR_TEX_METALLIC"); }
    virtual void SetUsePBRMetallicTexture(bool AValue) { SetFragmentSwitch("PBR_TEX_METALLIC", AValue); }
    virtual bool GetUsePBRRoughnessTexture() const { return FragmentDefined("PBR_TEX_ROUGHNESS"); }
    virtual void SetUsePBRRoughnessTexture(bool AValue) { SetFragmentSwitch("PBR_TEX_ROUGHNESS", AValue); }
    virtual bool GetUsePBRAOTexture() const { return FragmentDefined("PBR_TEX_AO"); }
    virtual void SetUsePBRAOTexture(bool AValue) { SetFragmentSwitch("PBR_TEX_AO", AValue); }
    virtual bool GetUsePBREmissiveTexture() const { return FragmentDefined("PBR_TEX_EMISSIVE"); }
    virtual void SetUsePBREmissiveTexture(bool AValue) { SetFragmentSwitch("PBR_TEX_EMISSIVE", AValue); }
    virtual bool GetUsePBRSpecularTexture() const { return FragmentDefined("SpecularMapTexture"); }
    virtual void SetUsePBRSpecularTexture(bool AValue) { SetFragmentSwitch("SpecularMapTexture", AValue); }
    virtual bool GetUseVertexColor() const;
    virtual void SetUseVertexColor(bool AValue);
    virtual bool GetUseColorClipping() const { return FragmentDefined("USE_COLORCLIP"); }
    virtual void SetUseColorClipping(bool AValue) { SetFragmentSwitch("USE_COLORCLIP", AValue); }

    virtual float GetNormalIntensity() const { return FNormalIntensity; }
    virtual void SetNormalIntensity(float AValue);
    virtual bool GetInverseNormalMapping() const { return FInverseNormalMapping; }
    virtual void SetInverseNormalMapping(bool AValue) { FInverseNormalMapping = AValue; }
    virtual int GetParallaxLevels() const { return FShaderData.PassData.ParallaxLevels; }
    virtual void SetParallaxLevels(int AValue);
    virtual float GetAlphaCutoff() const { return FShaderData.Material.AlphaCutoff.Y; }
    virtual void SetAlphaCutoff(float AValue) { FShaderData.Material.AlphaCutoff.Y = AValue; }
    virtual bool GetUseAlphaCutoff() const { return FragmentDefined("USE_ALPHACUTOFF"); }
    virtual void SetUseAlphaCutoff(bool AValue);
    virtual TQuillonTonemapping GetTonemapping() const { return FTonemapping; }
    virtual void SetTonemapping(TQuillonTonemapping AValue);
    virtual float GetTonemappingExposure() const { return FShaderData.Material.ToneMapExp; }
    virtual void SetTonemappingExposure(float AValue);
    virtual float GetMetallicBias() const { return FShaderData.PassData.PBRMetallic; }
    virtual void SetMetallicBias(float AValue);
    virtual float GetRoughnessBias() const { return FShaderData.PassData.PBRRoughness; }
    virtual void SetRoughnessBias(float AValue);
    virtual float GetAOBias() const { return FShaderData.PassData.PBRAO; }
    virtual void SetAOBias(float AValue);
    virtual float GetNearLimit() const { return FShaderData.ViewSize.Z; }
    virtual void SetNearLimit(float AValue) { FShaderData.ViewSize.Z = AValue; }
    virtual float GetFarLimit() const { return FShaderData.ViewSize.W; }
    virtual void SetFarLimit(float AValue) { FShaderData.ViewSize.W = AValue; }

    bool GetShadows() const { return FShadows; }
    virtual void SetShadows(bool AValue);
    TQuillonShadowMethod GetShadowMethod() const { return FShadowMethod; }
    virtual void SetShadowMethod(TQuillonShadowMethod AValue);
    bool GetDepthMapping() const { return FDepthMapping; }
    virtual void SetDepthMapping(bool AValue);
    bool GetReflections() const { return FReflections; }
    virtual void SetReflections(bool AValue);
    bool GetRefractions() const { return FRefractions; }
    virtual void SetRefractions(bool AValue);
    bool GetEnvironment() const { return FEnvironment; }
    virtual void SetEnvironment(bool AValue);
    virtual float GetReflectionPower() const { return FShaderData.PassData.ReflectionPower; }
    virtual void SetReflectionPower(float AValue) { FShaderData.PassData.ReflectionPower = AValue; }
    virtual float GetRefractionPower() const { return FShaderData.PassData.RefractionPower; }
    virtual void SetRefractionPower(float AValue) { FShaderData.PassData.RefractionPower = AValue; }
    bool GetUseRefractionDepth() const { return FUseRefractionDepth; }
    void SetUseRefractionDepth(bool AValue) { FUseRefractionDepth = AValue; }

    bool GetAllowTexture0() const { return FAllowTexture0; }
    bool GetAllowNormalMapTexture() const { return FAllowNormalMapTexture; }
    bool GetAllowDisplacementMapTexture() const { return FAllowDisplacementMapTexture; }
    bool GetAllowDepthTexture() const { return FAllowDepthTexture; }
    bool GetAllowReflectionTexture() const { return FAllowReflectionTexture; }
    bool GetAllowRefractionTexture() const { return FAllowRefractionTexture; }
    bool GetAllowEnvironmentTexture() const { return FAllowEnvironmentTexture; }
    bool GetAllowShadowMapTexture() const { return FAllowShadowMapTexture; }
    // Which standard textures the current defines use.
    virtual void UpdateAllowedTextures();
    // Replaces the texture pool's entries by copies of the bitmap entries.
    virtual void AssignTexturePool(const TQuillonBitmapPool* ACollection);
    TQuillonTexturePoolEntry* FindTexturePoolEntryByName(const std::string& AName) const;

    // Marks the programs for registration on the next draw and runs the change hook.
    void UpdateShaderProgram();
    // Changes between these two recompose once, at the outermost EndChange.
    void BeginChange() { ++FChangeLock; }
    void EndChange();
    // Takes a behaviour block out of the material's current program before its memory goes.
    void UnregisterUniformBuffer(const std::string& AName);

protected:
    void DoInitialize() override;
    void DoApply(TContext3D& AContext) override;
    void DoChange() override;

    virtual void ApplyTextures(TQuillonContext& AContext);
    virtual void ApplyPassInputs(TQuillonContext& AContext);
    virtual void ApplyLights(TQuillonContext& AContext);
    virtual void ApplyShadowMaps(TQuillonContext& AContext);
    virtual void ApplyReflection(TQuillonContext& AContext);
    virtual void ApplyRefraction(TQuillonContext& AContext);
    virtual void ApplyDepth(TQuillonContext& AContext);
    virtual void ApplyEnvironment(TQuillonContext& AContext);
    virtual void ApplyTransforms(TQuillonContext& AContext);
    virtual void ApplyTime(TQuillonContext& AContext);
    virtual void ApplyFog(TQuillonContext& AContext);
    // Fog that meets the sky (material_default_fog.cpp): the defines follow the context's fog settings, recomposing
    // the fragment program only when one is switched on or off (true then); the block is registered while any is on.
    bool UpdateFogDefines(const TQuillonFogSettings& AFog);
    void DeclareFogSkyVariables(int& AVarIndex, std::vector<TContextShaderVariable>& AVariables);
    void RegisterFogUniformBuffer(TShaderProgram& AProgram);
    void ApplyFogSky(TQuillonContext& AContext);
    virtual void ApplyBehaviours(TQuillonContext& AContext);
    virtual void CreateTextureUniformNode(TQuillonCompositeNode* ANode, const TQuillonTexturePoolEntry& AEntry);
    virtual void DoGetTextureShaderVariables(TContextShaderKind AKind, int& AVarIndex,
                                             std::vector<TContextShaderVariable>& AVariables);
    virtual void ReleaseShaders();
    virtual void RegisterShaders();
    virtual void RegisterUniformBuffers(TQuillonContext& AContext, TShaderProgram* AProgram);
    virtual void CreateVertexBuilder();
    virtual void ComposeVertexSource();
    virtual void UpdateVertexShader();
    virtual void CreateFragmentBuilder();
    virtual void ComposeFragmentSource();
    virtual void UpdateFragmentShader();
    virtual void CreateTexturePool();

    // Define helpers: both builders, or the fragment builder only.
    void AddDefines(const char* AName);
    void RemoveDefines(const char* AName);
    bool BothDefined(const char* AName) const;
    bool FragmentDefined(const char* AName) const;
    void SetFragmentSwitch(const char* AName, bool AValue);
    // "USE_TEXTURE" in both builders when either lacks it.
    void EnsureTexturing();
    // A switch that needs "USE_TEXTURE": its define in both builders (or, AFragmentOnly, in the fragment builder).
    void SetTextureSwitch(const char* AName, bool AValue);
    bool GetTextureSwitch(const char* AName) const;

    TQuillonDefaultMaterialSource* FSource;  // not owned
    TQuillonShaderData FShaderData;
    TQuillonFogShaderData FFogData;
    uint8_t FFogDefines = 0;
    bool FUseRefractionDepth = false;
    float FNormalIntensity = 1.0f;
    bool FInverseNormalMapping = false;
    std::unique_ptr<TQuillonGLSLVertexShader> FVSNode;
    TContextShaderSource FVSShaderSource;
    int FVSVarIndex = 0;
    std::unique_ptr<TQuillonGLSLFragmentShader> FFSNode;
    TContextShaderSource FFSShaderSource;
    int FFSVarIndex = 0;
    bool FErrorOnBuildingShader = false;
    bool FUpdateShaderProgram = false;
    bool FAllowTexture0 = false;
    bool FAllowNormalMapTexture = false;
    bool FAllowDisplacementMapTexture = false;
    bool FAllowDepthTexture = false;
    bool FAllowReflectionTexture = false;
    bool FAllowRefractionTexture = false;
    bool FAllowEnvironmentTexture = false;
    bool FAllowShadowMapTexture = false;
    TStopwatch FStopWatch;
    bool FMeasureTime = false;
    std::unique_ptr<TQuillonTexturePool> FTextures;
    std::unique_ptr<TQuillonMaterialBehaviourCollection> FBehaviours;
    bool FShadows = false;
    TQuillonShadowMethod FShadowMethod = TQuillonShadowMethod::ShadowMapping;
    TQuillonTonemapping FTonemapping = TQuillonTonemapping::tmNone;
    bool FReflections = false;
    bool FRefractions = false;
    bool FDepthMapping = false;
    bool FEnvironment = false;

private:
    std::string FVertexShaderName;
    std::string FPixelShaderName;
    int FChangeLock = 0;  // setters that run several switches recompose once
    // The pass-fed features the composed fragment program has, read on every draw without a define lookup.
    bool FComposedDepth = false;
    bool FComposedReflection = false;
    bool FComposedRefraction = false;
    bool FComposedEnvironment = false;
};

class TQuillonDefaultMaterialSource : public TMaterialSource, public IQuillonMeshMaterialSource {
public:
    // The material, the bitmap pool's standard entries and the context-reset subscription are made in
    // AfterConstruction (create sources with CreateComponent), where the variant's factory hook is reachable.
    explicit TQuillonDefaultMaterialSource(TComponent* AOwner);
    ~TQuillonDefaultMaterialSource() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;
    virtual const char* ClassName() const { return "TQuillonDefaultMaterialSource"; }
    virtual const char* UnitName() const { return "Quillon.Material.Default"; }
    // Unit name, a point, class name.
    std::string QualifiedClassName() const { return std::string(UnitName()) + "." + ClassName(); }

    // The material as a default material (created on first use).
    TQuillonDefaultMaterial* Material();

    TQuillonShadingModel GetShadingModel() { return Material()->GetShadingModel(); }
    void SetShadingModel(TQuillonShadingModel AValue) { Material()->SetShadingModel(AValue); }
    float GetShadingIntensity() { return Material()->GetShadingIntensity(); }
    void SetShadingIntensity(float AValue) { Material()->SetShadingIntensity(AValue); }
    float GetBrightness() { return Material()->GetBrightness(); }
    void SetBrightness(float AValue) { Material()->SetBrightness(AValue); }
    bool GetMeasureTime() { return Material()->GetMeasureTime(); }
    void SetMeasureTime(bool AValue) { Material()->SetMeasureTime(AValue); }
    TAlphaColorF GetEmissiveF() { return Material()->GetEmissive(); }
    void SetEmissiveF(const TAlphaColorF& AValue) { Material()->SetEmissive(AValue); }
    TAlphaColorF GetAmbientF() { return Material()->GetAmbient(); }
    void SetAmbientF(const TAlphaColorF& AValue) { Material()->SetAmbient(AValue); }
    TAlphaColorF GetDiffuseF() { return Material()->GetDiffuse(); }
    void SetDiffuseF(const TAlphaColorF& AValue) { Material()->SetDiffuse(AValue); }
    TAlphaColorF GetSpecularF() { return Material()->GetSpecular(); }
    void SetSpecularF(const TAlphaColorF& AValue) { Material()->SetSpecular(AValue); }
    TAlphaColorF GetClippingColorF() { return Material()->GetClippingColor(); }
    void SetClippingColorF(const TAlphaColorF& AValue) { Material()->SetClippingColor(AValue); }
    TAlphaColor GetEmissive() { return GetEmissiveF().ToAlphaColor(); }
    void SetEmissive(TAlphaColor AValue) { SetEmissiveF(TAlphaColorF::Create(AValue)); }
    TAlphaColor GetAmbient() { return GetAmbientF().ToAlphaColor(); }
    void SetAmbient(TAlphaColor AValue) { SetAmbientF(TAlphaColorF::Create(AValue)); }
    TAlphaColor GetColor() { return GetDiffuseF().ToAlphaColor(); }
    void SetColor(TAlphaColor AValue) { SetDiffuseF(TAlphaColorF::Create(AValue)); }
    TAlphaColor GetDiffuse() { return GetColor(); }
    void SetDiffuse(TAlphaColor AValue) { SetColor(AValue); }
    TAlphaColor GetSpecular() { return GetSpecularF().ToAlphaColor(); }
    void SetSpecular(TAlphaColor AValue) { SetSpecularF(TAlphaColorF::Create(AValue)); }
    TAlphaColor GetClippingColor() { return GetClippingColorF().ToAlphaColor(); }
    void SetClippingColor(TAlphaColor AValue) { SetClippingColorF(TAlphaColorF::Create(AValue)); }
    float GetShininess() { return Material()->GetShininess(); }
    void SetShininess(float AValue) { Material()->SetShininess(AValue); }
    float GetNormalIntensity() { return Material()->GetNormalIntensity(); }
    void SetNormalIntensity(float AValue) { Material()->SetNormalIntensity(AValue); }
    bool GetInverseNormalMapping() { return Material()->GetInverseNormalMapping(); }
    void SetInverseNormalMapping(bool AValue) { Material()->SetInverseNormalMapping(AValue); }
    int GetParallaxLevels() { return Material()->GetParallaxLevels(); }
    void SetParallaxLevels(int AValue) { Material()->SetParallaxLevels(AValue); }
    float GetMetallicBias() { return Material()->GetMetallicBias(); }
    void SetMetallicBias(float AValue) { Material()->SetMetallicBias(AValue); }
    float GetRoughnessBias() { return Material()->GetRoughnessBias(); }
    void SetRoughnessBias(float AValue) { Material()->SetRoughnessBias(AValue); }
    float GetAOBias() { return Material()->GetAOBias(); }
    void SetAOBias(float AValue) { Material()->SetAOBias(AValue); }

    bool GetUseLighting() { return Material()->GetUseLighting(); }
    void SetUseLighting(bool AValue) { Material()->SetUseLighting(AValue); }
    bool GetUseSpecular() { return Material()->GetUseSpecular(); }
    void SetUseSpecular(bool AValue) { Material()->SetUseSpecular(AValue); }
    bool GetUseTexturing() { return Material()->GetUseTexturing(); }
    void SetUseTexturing(bool AValue) { Material()->SetUseTexturing(AValue); }
    bool GetUseTexture0() { return Material()->GetUseTexture0(); }
    void SetUseTexture0(bool AValue) { Material()->SetUseTexture0(AValue); }
    bool GetUseDisplacementMapping() { return Material()->GetUseDisplacementMapping(); }
    void SetUseDisplacementMapping(bool AValue) { Material()->SetUseDisplacementMapping(AValue); }
    bool GetUseNormalMapping() { return Material()->GetUseNormalMapping(); }
    void SetUseNormalMapping(bool AValue) { Material()->SetUseNormalMapping(AValue); }
    bool GetUseSpecularMapping() { return Material()->GetUseSpecularMapping(); }
    void SetUseSpecularMapping(bool AValue) { Material()->SetUseSpecularMapping(AValue); }
    bool GetUseEmissiveTexture() { return Material()->GetUseEmissiveTexture(); }
    void SetUseEmissiveTexture(bool AValue) { Material()->SetUseEmissiveTexture(AValue); }
    bool GetUseDepthMap() { return Material()->GetUseDepthMap(); }
    void SetUseDepthMap(bool AValue) { Material()->SetUseDepthMap(AValue); }
    bool GetUseParallaxOcclusion() { return Material()->GetUseParallaxOcclusion(); }
    void SetUseParallaxOcclusion(bool AValue) { Material()->SetUseParallaxOcclusion(AValue); }
    bool GetUsePBRAlbedoTexture() { return Material()->GetUsePBRAlbedoTexture(); }
    void SetUsePBRAlbedoTexture(bool AValue) { Material()->SetUsePBRAlbedoTexture(AValue); }
    bool GetUsePBRMetallicTexture() { return Material()->GetUsePBRMetallicTexture(); }
    void SetUsePBRMetallicTexture(bool AValue) { Material()->SetUsePBRMetallicTexture(AValue); }
    bool GetUsePBRRoughnessTexture() { return Material()->GetUsePBRRoughnessTexture(); }
    void SetUsePBRRoughnessTexture(bool AValue) { Material()->SetUsePBRRoughnessTexture(AValue); }
    bool GetUsePBRAOTexture() { return Material()->GetUsePBRAOTexture(); }
    void SetUsePBRAOTexture(bool AValue) { Material()->SetUsePBRAOTexture(AValue); }
    bool GetUsePBREmissiveTexture() { return Material()->GetUsePBREmissiveTexture(); }
    void SetUsePBREmissiveTexture(bool AValue) { Material()->SetUsePBREmissiveTexture(AValue); }
    bool GetUsePBRSpecularTexture() { return Material()->GetUsePBRSpecularTexture(); }
    void SetUsePBRSpecularTexture(bool AValue) { Material()->SetUsePBRSpecularTexture(AValue); }
    bool GetUseVertexColor() { return Material()->GetUseVertexColor(); }
    void SetUseVertexColor(bool AValue) { Material()->SetUseVertexColor(AValue); }
    bool GetUseColorClipping() { return Material()->GetUseColorClipping(); }
    void SetUseColorClipping(bool AValue) { Material()->SetUseColorClipping(AValue); }
    float GetAlphaCutoff() { return Material()->GetAlphaCutoff(); }
    void SetAlphaCutoff(float AValue) { Material()->SetAlphaCutoff(AValue); }
    bool GetUseAlphaCutoff() { return Material()->GetUseAlphaCutoff(); }
    void SetUseAlphaCutoff(bool AValue) { Material()->SetUseAlphaCutoff(AValue); }
    TQuillonTonemapping GetTonemapping() { return Material()->GetTonemapping(); }
    void SetTonemapping(TQuillonTonemapping AValue) { Material()->SetTonemapping(AValue); }
    float GetTonemappingExposure() { return Material()->GetTonemappingExposure(); }
    void SetTonemappingExposure(float AValue) { Material()->SetTonemappingExposure(AValue); }
    float GetNearLimit() { return Material()->GetNearLimit(); }
    void SetNearLimit(float AValue) { Material()->SetNearLimit(AValue); }
    float GetFarLimit() { return Material()->GetFarLimit(); }
    void SetFarLimit(float AValue) { Material()->SetFarLimit(AValue); }
    float GetReflectionPower() { return Material()->GetReflectionPower(); }
    void SetReflectionPower(float AValue) { Material()->SetReflectionPower(AValue); }
    float GetRefractionPower() { return Material()->GetRefractionPower(); }
    void SetRefractionPower(float AValue) { Material()->SetRefractionPower(AValue); }

    bool GetShadows() { return Material()->GetShadows(); }
    virtual void SetShadows(bool AValue);
    TQuillonShadowMethod GetShadowMethod() { return Material()->GetShadowMethod(); }
    virtual void SetShadowMethod(TQuillonShadowMethod AValue);
    bool GetReflections() { return Material()->GetReflections(); }
    void SetReflections(bool AValue) { Material()->SetReflections(AValue); }
    bool GetRefractions() { return Material()->GetRefractions(); }
    void SetRefractions(bool AValue) { Material()->SetRefractions(AValue); }
    bool GetEnvironment() { return Material()->GetEnvironment(); }
    void SetEnvironment(bool AValue) { Material()->SetEnvironment(AValue); }

    // Render-pass inputs, by the texture name under which the material binds their output. Passes are components
    // implementing IQuillonMaterialPassInput; the links are cleared when a pass component goes.
    TComponent* GetInput(std::string_view AName) const;
    void SetInput(const std::string& AName, TComponent* APass);
    const std::vector<std::pair<std::string, TComponent*>>& GetInputs() const { return FInputs; }
    TComponent* GetDepthPass() const { return GetInput("DepthTexture"); }
    void SetDepthPass(TComponent* APass);
    TComponent* GetReflectionPass() const { return GetInput("ReflectionTexture"); }
    void SetReflectionPass(TComponent* APass) { SetInput("ReflectionTexture", APass); }
    TComponent* GetRefractionPass() const { return GetInput("RefractionTexture"); }
    void SetRefractionPass(TComponent* APass) { SetInput("RefractionTexture", APass); }
    TComponent* GetEnvironmentPass() const { return GetInput("EnvironmentTexture"); }
    void SetEnvironmentPass(TComponent* APass) { SetInput("EnvironmentTexture", APass); }
    TComponent* GetShadowMapPass(int AIndex) const;
    void SetShadowMapPass(int AIndex, TComponent* APass);
    TComponent* GetMainShadowMapPass() const { return GetShadowMapPass(0); }
    void SetMainShadowMapPass(TComponent* APass) { SetShadowMapPass(0, APass); }

    // User snippets: the line lists of the vertex and surface function nodes.
    std::vector<std::string>* GetVertexShader();
    void SetVertexShader(const std::vector<std::string>& AValue);
    std::vector<std::string>* GetSurfaceShader();
    void SetSurfaceShader(const std::vector<std::string>& AValue);

    TQuillonMaterialBehaviourCollection* GetBehaviours();
    void SetBehaviours(const TQuillonMaterialBehaviourCollection* AValue);
    bool MaterialBehaviourAttached(TQuillonMaterialBehaviour* ABehaviour);
    int IndexOfMaterialBehaviour(TQuillonMaterialBehaviour* ABehaviour);
    void AttachMaterialBehaviour(TQuillonMaterialBehaviour* ABehaviour);
    void DetachMaterialBehaviour(TQuillonMaterialBehaviour* ABehaviour);
    void ClearMaterialsBehaviours();

    // What a mesh reaches through its material source.
    std::vector<TComponent*> GetMeshBehaviours() override;
    std::string GetMeshBehaviourID(TComponent* ABehaviour) override;
    bool MeshBehaviourAttached(TComponent* ABehaviour) override;
    void AttachMeshBehaviour(TComponent* ABehaviour) override;
    void DetachMeshBehaviour(TComponent* ABehaviour) override;
    TComponent* GetMeshEnvironmentPass() override { return GetEnvironmentPass(); }
    void SetMeshEnvironmentMapping(TComponent* APass, bool AEnvironment, float AReflectionPower,
                                   float ARefractionPower) override;
    void SetMeshPBRProperties(float AReflectionPower, float ARefractionPower, float AAOBias, float ARoughnessBias,
                              float AMetallicBias) override;

private:
    void SwitchOffReflectionsAndRefractions();

public:
    TQuillonBitmapPool* GetBitmaps() const { return FBitmaps.get(); }
    // Copies AValue's entries into the pool.
    void SetBitmaps(const TQuillonBitmapPool* AValue);
    TQuillonTextureBitmap* FindBitmapByName(const std::string& AName) const;
    TQuillonBitmapPoolEntry* FindBitmapEntryByName(const std::string& AName) const;

    // The image of "Texture0"; raises "Texture0 not activated in material" when there is none (null in design mode).
    TQuillonTextureBitmap* GetTexture();
    void SetTexture(TBitmap* AValue);
    TQuillonTextureBitmap* GetNormalMap() { return ImageOf("NormalMapTexture", nullptr); }
    void SetNormalMap(TBitmap* AValue) { SetImageOf("NormalMapTexture", nullptr, AValue); }
    TQuillonTextureBitmap* GetDisplacementMap() { return ImageOf("DisplacementMapTexture", nullptr); }
    void SetDisplacementMap(TBitmap* AValue) { SetImageOf("DisplacementMapTexture", nullptr, AValue); }
    TPointF GetTextureTiling(int AIndex) const;
    void SetTextureTiling(int AIndex, const TPointF& AValue);
    TVector3D GetDisplacement() { return Material()->ShaderData().Material.Displacement; }
    void SetDisplacement(const TVector3D& AValue) { Material()->ShaderData().Material.Displacement = AValue; }
    // DisplacementX, Y, Z and Dir: one component (index 0 to 3) of the displacement vector, no recomposition.
    float GetDisplacementComponent(int AIndex) { return GetDisplacement()[std::clamp(AIndex, 0, 3)]; }
    void SetDisplacementComponent(int AIndex, float AValue);

    // Runs the pool reconciliation with the material's defines.
    void UpdateDefaultBitmaps() { UpdateBitmapPool(); }
    // Rebuilds the material's texture pool from the bitmap pool (every image uploaded again) and recomposes.
    virtual void AssignBitmapsToMaterial();

    // Appends (or updates) a bitmap entry. Raises "failed to add bitmap to pool - no entry name supplied!" for an
    // empty name and "failed to add bitmap to pool - maximum number of textures in pool reached = %d" when a new
    // entry would be the seventeenth; an existing entry of another texture kind is replaced by a new, empty one.
    virtual TQuillonBitmapPoolEntry* AddBitmapEntry(const std::string& AName, TPixelFormatEx AInternalFormat,
                                                    TPixelFormatEx AFormat, TQuillonTextureDataType ADataType,
                                                    bool AIsDynamic, bool AIgnoreInArray, bool AProtectFormatSettings,
                                                    TContextShaderKind AShaderKind, TQuillonTextureKind ATextureKind);

    static constexpr int MaxPoolEntries = 16;

    // --- model definitions ---
    // A new source of this very class (whatever the definition's kind), owned by AOwner and loaded from ADef; null
    // unless ADef is a material definition. A failed load frees the new source.
    static TQuillonDefaultMaterialSource* CreateFromDefinition(TComponent* AOwner, TCustomDef* ADef);
    // Takes a material definition's values, shaders, textures (one bitmap entry each), behaviour references and
    // extensions over and keeps the definition as tag object; anything else changes nothing. Variants read their
    // own extension after the base.
    virtual void LoadFromDefinition(TCustomDef* ADef);
    // Writes the source back into a material definition (its kind excepted); anything else is left alone.
    virtual void StoreToDefinition(TCustomDef* ADef);
    // The nearest model up the parent chain (from the owner when there is no parent); null when there is none.
    TQuillonMesh* FindModel() const;
    // The bitmap entry name of a texture channel when storing ("UserTexture" for UserSpecific), and the channel
    // of an entry name (UserSpecific for a name of no channel).
    static const char* ChannelEntryName(TColorChannelDef AChannel);
    static TColorChannelDef EntryChannel(const std::string& AName);

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    void Loaded() override;

    // Writes the stored values that differ from those of a fresh source of the same class (taken once per class).
    void DefineProperties(TFiler& AFiler) final;
    // The class's stored values in their order, each declared to be written; variants call the base first and add
    // theirs after it.
    virtual void DefineMaterialProperties(TFiler& AFiler);
    // Stored switches by property name (UseLighting, ..., UseColorClipping), in the order given.
    void DefineSwitches(TFiler& AFiler, const std::vector<const char*>& ANames);
    // DisplacementX, DisplacementY, DisplacementZ and DisplacementDir.
    void DefineDisplacement(TFiler& AFiler);

    virtual void DoOnContextReset();
    virtual void CreateBitmapPool();
    // Keeps one entry per standard texture the material allows and removes the others, then reassigns.
    virtual void UpdateBitmapEntries();
    virtual void UpdateBitmapPool();
    // The standard entries in table order (the variants add theirs before or after).
    void UpdateStandardEntries();
    // AddBitmapEntry, except that a full pool logs "<WARNING> " with the entry's name instead of raising: once while
    // the entry stays wanted, again after it was removed and is wanted anew.
    TQuillonBitmapPoolEntry* AddStandardEntry(const std::string& AName, TPixelFormatEx AFormat, bool AIsDynamic,
                                              bool AIgnoreInArray, bool AProtectFormatSettings,
                                              TContextShaderKind AShaderKind, TQuillonTextureKind ATextureKind);
    void RemoveBitmapEntry(const std::string& AName);

    // An image property: the entry's image, else AMissing raised (null in design mode; null AMissing: the entry
    // name followed by " not activated in material").
    TQuillonTextureBitmap* ImageOf(const char* AEntry, const char* AMissing);
    void SetImageOf(const char* AEntry, const char* AMissing, TBitmap* AValue);

    // Steps of LoadFromDefinition and StoreToDefinition.
    void LoadTextures(const TMaterialDef& ADef);
    void LoadBehaviourReferences(const TMaterialDef& ADef);
    // The first behaviour, from ARoot through the components it owns (depth first, owner before owned), whose
    // definition has the id AId.
    static TQuillonMaterialBehaviour* FindBehaviourByDefinitionId(TComponent& ARoot, const std::string& AId);
    // The extension of that id, added when missing.
    static TExtensionDef& StoreExtension(TMaterialDef& ADef, const std::string& AId);
    // The entry exists and its image holds pixels.
    bool HasImage(const std::string& AEntry) const;

private:
    int FContextResetOvrId = 0;
    std::unique_ptr<TQuillonBitmapPool> FBitmaps;
    std::vector<std::pair<std::string, TComponent*>> FInputs;  // insertion order; keys are unique
    std::vector<std::string> FReportedOverflow;                // entries already reported as not fitting the pool
};
