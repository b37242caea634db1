// Material records of the model layer: the flat shading values of a material, its textures with their sampler
// settings, shader snippets, behaviour references and named extensions. Material sources take them over and write
// themselves back into them; model files store them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/context/context_shader.h"
#include "engine/context/context_texturing.h"
#include "framework/context_shader.h"
#include "framework/texture.h"
#include "framework/types.h"
#include "lib/formats/mesh_def.h"

class TQuillonTextureAsset;
class TBitmap;

enum class TQuillonShadingModel : uint8_t { smLambert, smPhong, smBlinnPhong, smPBR };
inline constexpr int ShadingModelCount = 4;
enum class TQuillonTonemapping : uint8_t {
    tmNone,
    tmExposure,
    tmNarkowicz,
    tmHill,
    tmHillBoost,
    tmReinhard,
    tmLumaBasedReinhard,
    tmWhitePreservingLumaBasedReinhard,
    tmRomBinDaHouse,
    tmFilmic,
    tmUncharted2
};
inline constexpr int TonemappingCount = 11;

enum class TMaterialDefKind : uint8_t {
    mkDefault,
    mkColor,
    mkLambert,
    mkPhong,
    mkBlinnPhong,
    mkNormalMap,
    mkBumpMap,
    mkLayered,
    mkVertexColor,
    mkCustom,
    mkPBR
};
inline constexpr int MaterialDefKindCount = 11;

enum class TColorChannelDef : uint8_t {
    Diffuse,
    Ambient,
    Emissive,
    Specular,
    Normal,
    Opacity,
    Reflection,
    Refraction,
    Environment,
    Lightmap,
    Displacement,
    Metalness,
    Roughness,
    AO,
    HeightMap,
    POM,
    Depth,
    UserSpecific
};
inline constexpr int ColorChannelDefCount = 18;

enum class TShaderLanguage : uint8_t { GLSL, HLSL, MSL };

enum TTextureFlippingItem : uint8_t { tfVertical = 1u << 0, tfHorizontal = 1u << 1 };
using TTextureFlipping = uint8_t;

// A typed value of an extension property. Points, vectors and float colours are held as such; other records keep
// their record form.
using TDefValue = std::variant<std::monostate, bool, int64_t, double, std::string, TPoint3D, TVector3D, TAlphaColorF,
                               TPropertyRecord>;

// Named key-value settings beyond the flat record ("Shading", "Maps", "PBR" ...).
class TExtensionDef : public TCustomDef {
public:
    const char* ClassName() const override { return "TExtensionDef"; }
    TJSONValue ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    std::map<std::string, TDefValue> FProperties;
};

class TSamplerDef : public TCustomDef {
public:
    const char* ClassName() const override { return "TSamplerDef"; }
    TJSONValue ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    TQuillonTextureKind FTextureKind = TQuillonTextureKind::Texture2D;
    TPixelFormatEx FInternalFormat = static_cast<TPixelFormatEx>(59);
    TPixelFormatEx FFormat = static_cast<TPixelFormatEx>(4);
    TQuillonTextureDataType FDataType = TQuillonTextureDataType::dtUnsignedByte;
    TAlphaColorF FBorderColor{0, 0, 0, 0};
    TTextureFilter FMinFilter = TTextureFilter::Linear;
    TTextureFilter FMagFilter = TTextureFilter::Linear;
    TQuillonTextureWrap FWrapS = TQuillonTextureWrap::ClampToEdge;
    TQuillonTextureWrap FWrapT = TQuillonTextureWrap::ClampToEdge;
    TQuillonTextureWrap FWrapR = TQuillonTextureWrap::ClampToEdge;
};

class TTextureDef : public TCustomDef {
public:
    TTextureDef();
    ~TTextureDef() override;
    const char* ClassName() const override { return "TTextureDef"; }
    TJSONValue ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

    // The asset; owned when AOwned.
    void SetAsset(TQuillonTextureAsset* AAsset, bool AOwned);
    TQuillonTextureAsset* GetAsset() const { return FAsset; }

    TColorChannelDef FChannel = TColorChannelDef::Diffuse;
    TTextureFlipping FFlipping = 0;
    std::unique_ptr<TSamplerDef> FSampler;  // always present
    TPointF FTiling{1, 1};
    bool FIsDynamic = false;
    bool FIgnoreInArray = false;
    TContextShaderKind FDestination = TContextShaderKind::PixelShader;
    std::vector<std::unique_ptr<TExtensionDef>> FExtensions;
    bool FHasExtensions = false;  // the list is written only when it exists

private:
    TQuillonTextureAsset* FAsset = nullptr;
    bool FOwnsAsset = false;
};

class TShaderDef : public TCustomDef {
public:
    const char* ClassName() const override { return "TShaderDef"; }
    TJSONValue ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    TContextShaderKindEx FKind = TContextShaderKindEx::VertexShader;
    TShaderLanguage FLanguage = TShaderLanguage::GLSL;
    std::vector<std::string> FSourceCode;  // lines
};

class TBehaviourDef;

class TBehaviourRefDef : public TCustomDef {
public:
    const char* ClassName() const override { return "TBehaviourRefDef"; }
    TJSONValue ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    bool LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    TBehaviourDef* FReference = nullptr;  // the behaviour it resolved to, not owned
    std::string FDisplayName;
};

// A behaviour of the model: its class name and stored settings. The prefab class is kept as it was read.
class TBehaviourDef : public TCustomDef {
public:
    const char* ClassName() const override { return "TBehaviourDef"; }
    TJSONValue ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    std::string FTypeName = "TMaterialBehaviourDef";  // unqualified class name, the second "Type"
    std::string FPrefabClass;
    // A "PrefabClass" that is not a string, kept as read and written back unchanged; null otherwise.
    TJSONValue FPrefabClassData;
    TProperties FProperties;
};

class TMaterialDef : public TCustomDef {
public:
    explicit TMaterialDef(TModelDef* AModel = nullptr);
    ~TMaterialDef() override;
    const char* ClassName() const override { return "TMaterialDef"; }
    TJSONValue ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    bool LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

    // The first extension of that id; null when there is none.
    TExtensionDef* GetExtension(const std::string& AId) const;
    TExtensionDef* AddExtension(const std::string& AId);
    // The first shader definition of that kind; null when there is none.
    TShaderDef* GetShader(TContextShaderKindEx AKind) const;
    TShaderDef* AddShader(const std::string& AId, TContextShaderKindEx AKind,
                          const std::vector<std::string>& ASourceCode, TShaderLanguage ALanguage);
    void ClearTextures();
    // A texture of that channel holding AAsset (owned by the texture when AIsAssetOwner).
    TTextureDef* AddTexture(TColorChannelDef AChannel, TQuillonTextureAsset* AAsset, bool AIsAssetOwner);
    // The first texture of that channel; null when there is none.
    TTextureDef* GetTexture(TColorChannelDef AChannel) const;
    TBehaviourRefDef* AddMaterialBehaviourRef(const std::string& ADisplayName, TBehaviourDef* ABehaviour);

    TModelDef* FModel = nullptr;  // not owned
    std::string FTypeName;
    TMaterialDefKind FKind = TMaterialDefKind::mkDefault;
    TQuillonShadingModel FShadingModel = TQuillonShadingModel::smLambert;
    bool FUseTexturing = false;
    bool FUseTexture0 = false;
    bool FUseLighting = true;
    bool FUseVertexColor = false;
    bool FUseSpecular = false;
    bool FUseOpacity = false;
    float FOpacity = 1;
    bool FDoubleSided = false;
    TAlphaColorF FDiffuse{1, 1, 1, 1};
    TAlphaColorF FAmbient{0.2f, 0.2f, 0.2f, 1};
    TAlphaColorF FEmissive{0, 0, 0, 1};
    TAlphaColorF FSpecular{1, 1, 1, 1};
    float FSpecPow = 30;
    float FBrightness = 1;
    TAlphaColorF FReflectionColor{0, 0, 0, 0};
    float FReflectionPower = 0;
    bool FUseReflection = false;
    TAlphaColorF FRefractionColor{0, 0, 0, 0};
    float FRefractionPower = 0;
    bool FUseRefraction = false;
    float FMetallic = 0;
    float FRoughness = 0.5f;
    float FAO = 1;
    bool FUseClipping = false;
    TAlphaColorF FClipping{0, 0, 0, 0};
    bool FUseAlphaCutoff = false;
    float FAlphaCutoff = 0;
    bool FParallaxOcclusionMapping = false;
    int32_t FParallaxLevels = 16;
    float FNormalIntensity = 1;
    TQuillonTonemapping FTonemapping = TQuillonTonemapping::tmNone;
    float FTonemappingExposure = 1;

    // Each list is written only once it exists (the Has flag), even when empty.
    std::vector<std::unique_ptr<TTextureDef>> FTextures;
    std::vector<std::unique_ptr<TShaderDef>> FShaders;
    std::vector<std::unique_ptr<TBehaviourRefDef>> FBehaviourRefs;
    std::vector<std::unique_ptr<TExtensionDef>> FExtensions;
    std::vector<std::unique_ptr<TMaterialDef>> FMaterials;  // layers of a layered material
    bool FHasTextures = false;
    bool FHasShaders = false;
    bool FHasBehaviourRefs = false;
    bool FHasExtensions = false;
    bool FHasMaterials = false;

private:
    // FromJSON without registering in the model.
    void ReadJSON(TModelDef* AModel, const TJSONValue& AObject);
    // Registers the layers, then this material, under their ids in FModel.
    void RegisterInModel();
};
