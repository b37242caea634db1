#include "lib/formats/material_def.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/log.h"
#include "lib/formats/def_json.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/bson_writer.h"
#include "lib/formats/q3d/json_bson.h"
#include "lib/formats/q3d/loader.h"
#include "lib/formats/texture_asset.h"
#include "tests/support/error_text.h"
#include "tests/support/json_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* AwkwardSource[] = {"void main() {", "  s = \"a \\\"quoted\\\" \\\\ path\";", "",
                                         "  t = 'lone\nnewline and lone\rreturn';", "}"};

// Every value away from its default, so that a key read into the wrong field or not at all shows.
void SetValues(TMaterialDef& AMaterial, TMaterialDefKind AKind) {
    AMaterial.FKind = AKind;
    AMaterial.FTypeName = "Quillon.Material.TQuillonMaterialSource";
    AMaterial.FShadingModel = TQuillonShadingModel::smBlinnPhong;
    AMaterial.FUseTexturing = true;
    AMaterial.FUseTexture0 = true;
    AMaterial.FUseLighting = false;
    AMaterial.FUseVertexColor = true;
    AMaterial.FUseSpecular = true;
    AMaterial.FUseOpacity = true;
    AMaterial.FOpacity = 0.25f;
    AMaterial.FDoubleSided = true;
    AMaterial.FDiffuse = {0.1f, 0.2f, 0.3f, 0.4f};
    AMaterial.FAmbient = {0.5f, 0.6f, 0.7f, 0.8f};
    AMaterial.FEmissive = {0.9f, 0.1f, 0.2f, 1};
    AMaterial.FSpecular = {0.3f, 0.3f, 0.2f, 1};
    AMaterial.FSpecPow = 37.2f;
    AMaterial.FBrightness = 1.5f;
    AMaterial.FReflectionColor = {0.25f, 0.5f, 0.75f, 1};
    AMaterial.FReflectionPower = 0.3f;
    AMaterial.FUseReflection = true;
    AMaterial.FRefractionColor = {0.75f, 0.5f, 0.25f, 1};
    AMaterial.FRefractionPower = 0.6f;
    AMaterial.FUseRefraction = true;
    AMaterial.FMetallic = 0.7f;
    AMaterial.FRoughness = 0.2f;
    AMaterial.FAO = 0.9f;
    AMaterial.FUseClipping = false;  // against the clipping alpha, which would turn it on when missing
    AMaterial.FClipping = {1, 0, 1, 0.5f};
    AMaterial.FUseAlphaCutoff = true;
    AMaterial.FAlphaCutoff = 0.35f;
    AMaterial.FParallaxOcclusionMapping = true;
    AMaterial.FParallaxLevels = -7;
    AMaterial.FNormalIntensity = 2.5f;
    AMaterial.FTonemapping = TQuillonTonemapping::tmUncharted2;
    AMaterial.FTonemappingExposure = 1.75f;
}

// Textures of several channels and settings, an awkward shader, behaviour references and an extension of every
// value kind.
void AddLists(TMaterialDef& AMaterial, TBehaviourDef* ABehaviour) {
    TTextureDef* diffuse = AMaterial.AddTexture(TColorChannelDef::Diffuse, new TQuillonTextureAsset("wood"), true);
    diffuse->SetId("DiffuseTex");
    diffuse->FTiling = {2, 0.5f};
    diffuse->FIsDynamic = true;
    TSamplerDef& sampler = *diffuse->FSampler;
    sampler.SetId("Sampler1");
    sampler.FTextureKind = TQuillonTextureKind::ImageTexture3D;
    sampler.FInternalFormat = static_cast<TPixelFormatEx>(PixelFormatExCount - 1);
    sampler.FFormat = TPixelFormatEx::BGRA;
    sampler.FDataType = TQuillonTextureDataType::dtHalfFloat;
    sampler.FBorderColor = {0.5f, 0.25f, 0, 1};
    sampler.FMinFilter = TTextureFilter::Nearest;
    sampler.FWrapS = TQuillonTextureWrap::MirroredRepeat;
    sampler.FWrapT = TQuillonTextureWrap::ClampToBorder;
    sampler.FWrapR = TQuillonTextureWrap::Clamp;

    TTextureDef* normal = AMaterial.AddTexture(TColorChannelDef::Normal, nullptr, false);
    normal->SetId("NormalTex");
    normal->FFlipping = tfVertical | tfHorizontal;
    normal->FDestination = TContextShaderKind::VertexShader;
    normal->FIgnoreInArray = true;
    TTextureDef* user = AMaterial.AddTexture(TColorChannelDef::UserSpecific, new TQuillonTextureAsset("mask"), true);
    user->FFlipping = tfHorizontal;
    user->FHasExtensions = true;
    user->FExtensions.push_back(std::make_unique<TExtensionDef>());
    user->FExtensions.back()->SetId("Blend");
    user->FExtensions.back()->FProperties["Mode"] = int64_t{3};

    std::vector<std::string> source(std::begin(AwkwardSource), std::end(AwkwardSource));
    AMaterial.AddShader("VS", TContextShaderKindEx::VertexShader, source, TShaderLanguage::GLSL);
    AMaterial.AddShader("GS", TContextShaderKindEx::GeometryShader, {"x", ""}, TShaderLanguage::MSL);
    AMaterial.AddShader("TE", TContextShaderKindEx::TessEvalShader, {}, TShaderLanguage::HLSL);

    AMaterial.AddMaterialBehaviourRef("Blinking", ABehaviour);
    AMaterial.AddMaterialBehaviourRef("Unbound", nullptr)->SetId("Nowhere");

    TExtensionDef* extension = AMaterial.AddExtension("Everything");
    extension->FProperties["Empty"] = std::monostate{};
    extension->FProperties["Flag"] = true;
    extension->FProperties["Count"] = int64_t{-9007199254740993};
    extension->FProperties["Ratio"] = 0.1;
    extension->FProperties["Text"] = std::string("say \"hi\"\r\n\\");
    extension->FProperties["Point"] = TPoint3D{1, -2, 3.5f};
    extension->FProperties["Vector"] = TVector3D{0.1f, 0.2f, 0.3f, 1};
    extension->FProperties["Colour"] = TAlphaColorF{1, 0.5f, 0.25f, 0};
    extension->FProperties["Size"] = TPropertyRecord{"TPoint", {640, -480}, {}};  // kept in its record form
    AMaterial.AddExtension("Shading");                                            // an extension without properties
}

// A model with one behaviour, as materials read their references against.
struct TModelFixture {
    TModelDef Model;
    TBehaviourDef* Behaviour;

    TModelFixture() {
        Model.SetId("Model1");
        auto behaviour = std::make_unique<TBehaviourDef>();
        behaviour->SetId("Behaviour1");
        Behaviour = Model.AddBehaviour(std::move(behaviour));
    }
};

std::unique_ptr<TMaterialDef> BuildMaterial(TModelFixture& AFixture, TMaterialDefKind AKind) {
    auto material = std::make_unique<TMaterialDef>(&AFixture.Model);
    material->SetId("Material1");
    SetValues(*material, AKind);
    AddLists(*material, AFixture.Behaviour);
    if (AKind == TMaterialDefKind::mkLayered) {
        material->FHasMaterials = true;
        for (const char* id : {"Layer1", "Layer2"}) {
            auto layer = std::make_unique<TMaterialDef>(&AFixture.Model);
            layer->SetId(id);
            SetValues(*layer, TMaterialDefKind::mkPBR);
            layer->AddTexture(TColorChannelDef::Metalness, nullptr, false);
            material->FMaterials.push_back(std::move(layer));
        }
    }
    return material;
}

std::unique_ptr<TMaterialDef> ReadMaterial(TModelDef* AModel, const TJSONValue& AObject) {
    auto material = std::make_unique<TMaterialDef>();
    material->FromJSON(AModel, AObject);
    return material;
}

std::vector<std::string> Keys(const TJSONValue& AObject) {
    std::vector<std::string> keys;
    for (const TJSONPair& pair : AObject.Pairs()) keys.push_back(pair.Key);
    return keys;
}

// The first pair of AKey gets AValue; the key is added when missing.
void Set(TJSONValue& AObject, std::string_view AKey, TJSONValue AValue) {
    for (TJSONPair& pair : AObject.Pairs())
        if (pair.Key == AKey) {
            pair.Value = std::move(AValue);
            return;
        }
    AObject.Add(std::string(AKey), std::move(AValue));
}

void Remove(TJSONValue& AObject, std::string_view AKey) {
    std::erase_if(AObject.Pairs(), [&](const TJSONPair& APair) { return APair.Key == AKey; });
}

TJSONValue& Item(TJSONValue& AObject, std::string_view AKey, size_t AIndex) {
    for (TJSONPair& pair : AObject.Pairs())
        if (pair.Key == AKey) return pair.Value.Items().at(AIndex);
    throw std::out_of_range(std::string(AKey));
}

TJSONValue& Member(TJSONValue& AObject, std::string_view AKey) {
    for (TJSONPair& pair : AObject.Pairs())
        if (pair.Key == AKey) return pair.Value;
    throw std::out_of_range(std::string(AKey));
}

std::unique_ptr<TBitmap> Picture(int AWidth, int AHeight) {
    auto picture = std::make_unique<TBitmap>(AWidth, AHeight);
    picture->Clear(0xFF336699);
    return picture;
}

// ---- round trip ----

class MaterialRoundTrip : public testing::TestWithParam<TMaterialDefKind> {};

TEST_P(MaterialRoundTrip, WritesAndReadsBackEveryValueInEveryForm) {
    TLogCapture log;  // assets without images warn
    TModelFixture source;
    const auto material = BuildMaterial(source, GetParam());
    const TJSONValue written = material->ToJSON();

    // The tree as it is, and carried through both document forms (strings decoded, numbers as BSON doubles).
    const std::pair<const char*, std::function<TJSONValue(const TJSONValue&)>> forms[] = {
        {"tree", [](const TJSONValue& AValue) { return AValue.Clone(); }},
        {"text", [](const TJSONValue& AValue) { return ParseJSONText(JSONToText(AValue, true)); }},
        {"bson", [](const TJSONValue& AValue) { return ReadBSONDocument(TQuillonBSONWriter::WriteDocument(AValue)); }},
    };
    for (const auto& [form, carry] : forms) {
        SCOPED_TRACE(form);
        const TJSONValue document = carry(written);
        TModelFixture target;
        const auto read = ReadMaterial(&target.Model, document);
        EXPECT_TRUE(read->LateResolveFromJSON(&target.Model, document));
        EXPECT_TRUE(json_tree::Same(written, read->ToJSON()));

        // What a second writing could hide: the fields themselves, references into the reading model.
        EXPECT_EQ(read->FKind, GetParam());
        EXPECT_EQ(read->FModel, &target.Model);
        EXPECT_EQ(target.Model.GetMaterial("Material1"), read.get());
        EXPECT_EQ(read->FTypeName, "Quillon.Material.TQuillonMaterialSource");
        ASSERT_EQ(read->FShaders.size(), 3u);
        EXPECT_EQ(read->FShaders[0]->FSourceCode,
                  std::vector<std::string>(std::begin(AwkwardSource), std::end(AwkwardSource)));
        EXPECT_EQ(read->FShaders[1]->FSourceCode, (std::vector<std::string>{"x", ""}));
        EXPECT_EQ(read->FShaders[2]->FKind, TContextShaderKindEx::TessEvalShader);
        EXPECT_TRUE(read->FShaders[2]->FSourceCode.empty());
        ASSERT_EQ(read->FBehaviourRefs.size(), 2u);
        EXPECT_EQ(read->FBehaviourRefs[0]->FReference, target.Behaviour);
        EXPECT_EQ(read->FBehaviourRefs[1]->FReference, nullptr);
        EXPECT_EQ(read->GetExtension("Everything")->FProperties, material->GetExtension("Everything")->FProperties);
        ASSERT_EQ(read->FTextures.size(), 3u);
        EXPECT_EQ(read->FTextures[0]->GetAsset()->GetName(), "wood");
        EXPECT_EQ(read->FTextures[1]->GetAsset(), nullptr);
        EXPECT_EQ(read->FTextures[1]->FFlipping, tfVertical | tfHorizontal);
        if (GetParam() == TMaterialDefKind::mkLayered) {
            ASSERT_EQ(read->FMaterials.size(), 2u);
            EXPECT_EQ(target.Model.GetMaterial("Layer2"), read->FMaterials[1].get());
            EXPECT_EQ(read->FMaterials[1]->FModel, &target.Model);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, MaterialRoundTrip,
                         testing::Values(TMaterialDefKind::mkDefault, TMaterialDefKind::mkColor,
                                         TMaterialDefKind::mkLambert, TMaterialDefKind::mkPhong,
                                         TMaterialDefKind::mkBlinnPhong, TMaterialDefKind::mkNormalMap,
                                         TMaterialDefKind::mkBumpMap, TMaterialDefKind::mkLayered,
                                         TMaterialDefKind::mkVertexColor, TMaterialDefKind::mkCustom,
                                         TMaterialDefKind::mkPBR));

TEST(MaterialDefJSON, ListsAreWrittenOnlyWhenTheyExistAndComeBackSo) {
    TMaterialDef bare;
    bare.FHasShaders = true;  // an empty list that exists
    const TJSONValue written = bare.ToJSON();
    EXPECT_EQ(FindArray(written, "Textures"), nullptr);
    ASSERT_NE(FindArray(written, "Shaders"), nullptr);
    const auto read = ReadMaterial(nullptr, written);
    EXPECT_FALSE(read->FHasTextures);
    EXPECT_TRUE(read->FHasShaders);
    EXPECT_TRUE(json_tree::Same(written, read->ToJSON()));
}

// ---- key order ----

TEST(MaterialDefJSON, KeysComeInTheirStoredOrder) {
    TLogCapture log;
    TModelFixture fixture;
    const auto custom = BuildMaterial(fixture, TMaterialDefKind::mkCustom);
    TMaterialDef phong;
    phong.FKind = TMaterialDefKind::mkPhong;
    TBehaviourDef behaviour;
    behaviour.SetId("B");

    const std::vector<std::string> common = {"UseOpacity",
                                             "Opacity",
                                             "DoubleSided",
                                             "Diffuse",
                                             "Ambient",
                                             "Emissive",
                                             "Specular",
                                             "SpecPow",
                                             "Brightness",
                                             "ReflectionColor",
                                             "ReflectionPower",
                                             "UseReflection",
                                             "RefractionColor",
                                             "RefractionPower",
                                             "UseRefraction",
                                             "Metallic",
                                             "Roughness",
                                             "AO",
                                             "UseClipping",
                                             "Clipping",
                                             "UseAlphaCutoff",
                                             "AlphaCutoff",
                                             "ParallaxOcclusionMapping",
                                             "ParallaxLevels",
                                             "NormalIntensity",
                                             "Tonemapping",
                                             "TonemappingExposure"};
    std::vector<std::string> customKeys = {
        "Type",         "Id",          "Type",        "Model",          "Kind",       "ShadingModel",
        "UseTexturing", "UseTexture0", "UseLighting", "UseVertexColor", "UseSpecular"};
    customKeys.insert(customKeys.end(), common.begin(), common.end());
    customKeys.insert(customKeys.end(), {"Textures", "Shaders", "BehaviourRefs", "Extensions"});
    std::vector<std::string> phongKeys = {"Type", "Id", "Type", "Model", "Kind"};
    phongKeys.insert(phongKeys.end(), common.begin(), common.end());

    const struct {
        const char* Kind;
        TJSONValue Object;
        std::vector<std::string> Keys;
    } cases[] = {
        {"custom material", custom->ToJSON(), customKeys},
        {"phong material", phong.ToJSON(), phongKeys},
        {"texture",
         custom->FTextures[0]->ToJSON(),
         {"Type", "Id", "Channel", "Flipping", "Tiling", "IsDynamic", "IgnoreInArray", "Destination", "Sampler",
          "Asset"}},
        {"texture with extensions",
         custom->FTextures[2]->ToJSON(),
         {"Type", "Id", "Channel", "Flipping", "Tiling", "IsDynamic", "IgnoreInArray", "Destination", "Sampler",
          "Asset", "Extensions"}},
        {"sampler",
         custom->FTextures[0]->FSampler->ToJSON(),
         {"Type", "Id", "Kind", "InternalFormat", "Format", "DataType", "BorderColor", "MinFilter", "MagFilter",
          "WrapS", "WrapT", "WrapR"}},
        {"shader", custom->FShaders[0]->ToJSON(), {"Type", "Id", "Kind", "Language", "SourceCode"}},
        {"resolved behaviour reference", custom->FBehaviourRefs[0]->ToJSON(), {"Type", "Id", "Name", "Reference"}},
        {"unresolved behaviour reference", custom->FBehaviourRefs[1]->ToJSON(), {"Type", "Id", "Name"}},
        {"behaviour", behaviour.ToJSON(), {"Type", "Id", "Type", "PrefabClass", "Properties"}},
        {"extension", custom->FExtensions[0]->ToJSON(), {"Type", "Id", "Properties"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Keys(c.Object), c.Keys) << c.Kind;

    // The values that are written as text or names.
    const TJSONValue material = custom->ToJSON();
    EXPECT_EQ(material.Find("Type")->AsString(), "Quillon.DefTypes.TMaterialDef");
    EXPECT_EQ(material.Find("Type", 1)->AsString(), "Quillon.Material.TQuillonMaterialSource");
    EXPECT_EQ(material.Find("Model")->AsString(), "Model1");
    EXPECT_EQ(material.Find("Clipping")->AsString(), "1.0000 0.0000 1.0000 0.5000");
    EXPECT_EQ(phong.ToJSON().Find("Model")->AsString(), "");
    const TJSONValue texture = custom->FTextures[1]->ToJSON();
    EXPECT_EQ(texture.Find("Flipping")->AsString(), "Vertical,Horizontal");
    EXPECT_EQ(texture.Find("Destination")->AsString(), "VertexShader");
    EXPECT_TRUE(texture.Find("Asset")->IsNull());
    const TJSONValue withAsset = custom->FTextures[0]->ToJSON();
    EXPECT_EQ(Keys(*withAsset.Find("Asset")), (std::vector<std::string>{"Type", "Name"}));
    EXPECT_EQ(custom->FShaders[0]->ToJSON().Find("SourceCode")->AsString(),
              "void main() {\r\n  s = \"a \\\"quoted\\\" \\\\ path\";\r\n\r\n"
              "  t = 'lone\nnewline and lone\rreturn';\r\n}");
    EXPECT_EQ(behaviour.ToJSON().Find("Type", 1)->AsString(), "TMaterialBehaviourDef");
}

// ---- defaults and duplicate keys ----

// A material object of nothing but its class and id.
TJSONValue MaterialObject() {
    TJSONValue object = TJSONValue::Object();
    object.Add("Type", TJSONValue::String("Quillon.DefTypes.TMaterialDef"));
    object.Add("Id", TJSONValue::String("M"));
    return object;
}

TEST(MaterialDefJSON, MissingKeysTakeTheirReadingDefaults) {
    TMaterialDef changed;  // values read over, not kept
    SetValues(changed, TMaterialDefKind::mkPBR);
    TJSONValue object = MaterialObject();
    object.Add("Kind", TJSONValue::Integer(9));
    changed.FromJSON(nullptr, object);
    const TMaterialDef constructed;

    EXPECT_EQ(changed.FTypeName, "Quillon.DefTypes.TMaterialDef");  // the only "Type" pair
    EXPECT_EQ(changed.FKind, TMaterialDefKind::mkCustom);
    EXPECT_EQ(changed.FShadingModel, TQuillonShadingModel::smLambert);
    EXPECT_FALSE(changed.FUseTexturing || changed.FUseTexture0 || changed.FUseLighting || changed.FUseVertexColor ||
                 changed.FUseSpecular);
    EXPECT_FALSE(changed.FUseOpacity);
    EXPECT_EQ(changed.FOpacity, 1);
    EXPECT_FALSE(changed.FDoubleSided || changed.FUseReflection || changed.FUseRefraction || changed.FUseAlphaCutoff ||
                 changed.FParallaxOcclusionMapping);
    EXPECT_EQ(changed.FAlphaCutoff, 0);
    EXPECT_EQ(changed.FParallaxLevels, 16);
    EXPECT_EQ(changed.FNormalIntensity, 0);
    EXPECT_EQ(changed.FTonemapping, TQuillonTonemapping::tmNone);
    EXPECT_EQ(changed.FTonemappingExposure, 0);
    // Colours and powers keep what the definition held.
    EXPECT_EQ(changed.FDiffuse, (TAlphaColorF{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(changed.FSpecPow, 37.2f);
    EXPECT_EQ(changed.FRoughness, 0.2f);
    // The clipping colour was kept with alpha 0.5: the switch follows it.
    EXPECT_TRUE(changed.FUseClipping);

    // Kinds other than 9 leave the switches as they were.
    TMaterialDef lambert;
    TJSONValue lambertObject = MaterialObject();
    lambertObject.Add("Kind", TJSONValue::Integer(2));
    lambert.FromJSON(nullptr, lambertObject);
    EXPECT_EQ(lambert.FUseLighting, constructed.FUseLighting);
    EXPECT_FALSE(lambert.FUseClipping);  // constructed clipping alpha 0
}

TEST(MaterialDefJSON, UseClippingFollowsTheClippingAlphaOnlyWhenMissing) {
    const struct {
        const char* Clipping;
        int UseClipping;  // -1: key missing
        bool Expected;
    } cases[] = {
        {"0 0 0 0.5", -1, true}, {"1 1 1 0", -1, false}, {"0 0 0 0.5", 0, false}, {"0 0 0 0", 1, true}, {"", -1, false},
    };
    for (const auto& c : cases) {
        TJSONValue object = MaterialObject();
        object.Add("Clipping", TJSONValue::String(c.Clipping));
        if (c.UseClipping >= 0) object.Add("UseClipping", TJSONValue::Boolean(c.UseClipping == 1));
        EXPECT_EQ(ReadMaterial(nullptr, object)->FUseClipping, c.Expected) << c.Clipping << " " << c.UseClipping;
    }
}

TEST(MaterialDefJSON, SamplerAndTextureReadNamesWithoutCaseAndTheirDefaults) {
    TSamplerDef empty;
    empty.FInternalFormat = TPixelFormatEx::None;
    empty.FDataType = TQuillonTextureDataType::dtFloat;
    empty.FTextureKind = TQuillonTextureKind::CubeMap;
    empty.FromJSON(nullptr, TJSONValue::Object());
    EXPECT_EQ(static_cast<int>(empty.FInternalFormat), 59);
    EXPECT_EQ(static_cast<int>(empty.FFormat), 4);
    EXPECT_EQ(empty.FDataType, TQuillonTextureDataType::dtUnsignedByte);
    EXPECT_EQ(empty.FTextureKind, TQuillonTextureKind::Texture2D);

    const struct {
        const char* Kind;
        TQuillonTextureKind TextureKind;
        const char* Filter;
        TTextureFilter ExpectedFilter;
        const char* Wrap;
        TQuillonTextureWrap ExpectedWrap;
    } cases[] = {
        {"CUBEMAP", TQuillonTextureKind::CubeMap, "NEAREST", TTextureFilter::Nearest, "REPEATED",
         TQuillonTextureWrap::Repeated},
        {"texture3d", TQuillonTextureKind::Texture3D, "linear", TTextureFilter::Linear, "clamp",
         TQuillonTextureWrap::Clamp},
        {"Array2D", TQuillonTextureKind::Array2D, "bogus", TTextureFilter::Linear, "ClampToBorder",
         TQuillonTextureWrap::ClampToBorder},
        {"imageTexture3D", TQuillonTextureKind::ImageTexture3D, "Nearest", TTextureFilter::Nearest, "mirroredRepeat",
         TQuillonTextureWrap::MirroredRepeat},
        {"bogus", TQuillonTextureKind::Texture2D, "", TTextureFilter::Nearest /* kept */, "bogus",
         TQuillonTextureWrap::ClampToEdge},
    };
    for (const auto& c : cases) {
        TSamplerDef sampler;
        sampler.FMinFilter = TTextureFilter::Nearest;
        sampler.FWrapS = TQuillonTextureWrap::Repeated;
        TJSONValue object = TJSONValue::Object();
        object.Add("Kind", TJSONValue::String(c.Kind));
        object.Add("MinFilter", TJSONValue::String(c.Filter));
        object.Add("WrapS", TJSONValue::String(c.Wrap));
        sampler.FromJSON(nullptr, object);
        EXPECT_EQ(sampler.FTextureKind, c.TextureKind) << c.Kind;
        EXPECT_EQ(sampler.FMinFilter, c.ExpectedFilter) << c.Filter;
        EXPECT_EQ(sampler.FWrapS, c.ExpectedWrap) << c.Wrap;
    }

    TTextureDef texture;
    TJSONValue object = TJSONValue::Object();
    object.Add("Flipping", TJSONValue::String("Horizontal,Bogus,Vertical"));
    object.Add("Destination", TJSONValue::String("VERTEXSHADER"));
    texture.FromJSON(nullptr, object);
    EXPECT_EQ(texture.FFlipping, tfVertical | tfHorizontal);
    EXPECT_EQ(texture.FDestination, TContextShaderKind::VertexShader);
    EXPECT_EQ(texture.FChannel, TColorChannelDef::Diffuse);
    texture.FromJSON(nullptr, TJSONValue::Object());
    EXPECT_EQ(texture.FDestination, TContextShaderKind::PixelShader);
}

TEST(MaterialDefJSON, BehavioursTakeTheLastTypeAndKeepTheirPrefabClass) {
    TJSONValue object = TJSONValue::Object();
    object.Add("Type", TJSONValue::String("Quillon.DefTypes.TBehaviourDef"));
    object.Add("Id", TJSONValue::String("B"));
    object.Add("Type", TJSONValue::String("TBlinkBehaviourDef"));
    TJSONValue& prefab = object.Add("PrefabClass", TJSONValue::Object());
    prefab.Add("Class", TJSONValue::String("Blink"));
    prefab.Add("Class", TJSONValue::Integer(2));
    TJSONValue& properties = object.Add("Properties", TJSONValue::Array());
    TJSONValue& speed = properties.Append(TJSONValue::Object());
    speed.Add("Name", TJSONValue::String("Speed"));
    speed.Add("Value", TJSONValue::Number(2.5));

    TBehaviourDef behaviour;
    behaviour.FromJSON(nullptr, object);
    EXPECT_EQ(behaviour.FTypeName, "TBlinkBehaviourDef");
    EXPECT_EQ(std::get<double>(behaviour.FProperties.at("Speed")), 2.5);
    EXPECT_TRUE(json_tree::Same(object, behaviour.ToJSON())) << "the prefab object is written back unchanged";

    // A single, qualified "Type" still gives the class name without its unit.
    TJSONValue single = TJSONValue::Object();
    single.Add("Type", TJSONValue::String("Quillon.DefTypes.TMaterialBehaviourDef"));
    single.Add("PrefabClass", TJSONValue::String("Prefab"));
    TBehaviourDef plain;
    plain.FTypeName = "Other";
    plain.FromJSON(nullptr, single);
    EXPECT_EQ(plain.FTypeName, "TMaterialBehaviourDef");
    EXPECT_EQ(plain.FPrefabClass, "Prefab");
}

TEST(MaterialDefJSON, BehaviourReferencesResolveLateByReferenceOrId) {
    TModelFixture fixture;
    TJSONValue material = MaterialObject();
    TJSONValue& references = material.Add("BehaviourRefs", TJSONValue::Array());
    TJSONValue& named = references.Append(TJSONValue::Object());
    named.Add("Id", TJSONValue::String("Ref1"));
    named.Add("Name", TJSONValue::String("Shown"));
    named.Add("Reference", TJSONValue::String("Later"));
    TJSONValue& byId = references.Append(TJSONValue::Object());
    byId.Add("Id", TJSONValue::String("Behaviour1"));
    TJSONValue& dangling = references.Append(TJSONValue::Object());
    dangling.Add("Reference", TJSONValue::String("Never"));

    const auto read = ReadMaterial(&fixture.Model, material);
    ASSERT_EQ(read->FBehaviourRefs.size(), 3u);
    EXPECT_EQ(read->FBehaviourRefs[0]->FReference, nullptr);  // not in the model yet
    EXPECT_EQ(read->FBehaviourRefs[0]->FDisplayName, "Shown");
    EXPECT_EQ(read->FBehaviourRefs[1]->FReference, fixture.Behaviour);

    auto later = std::make_unique<TBehaviourDef>();
    later->SetId("Later");
    TBehaviourDef* added = fixture.Model.AddBehaviour(std::move(later));
    EXPECT_FALSE(read->LateResolveFromJSON(&fixture.Model, material)) << "\"Never\" stays unresolved";
    EXPECT_EQ(read->FBehaviourRefs[0]->FReference, added);
    Member(material, "BehaviourRefs").Items().pop_back();
    EXPECT_TRUE(read->LateResolveFromJSON(&fixture.Model, material));
}

// ---- texture images ----

class TNoReader : public TQuillonLoader {
public:
    std::unique_ptr<TModelDef> LoadModelDefFromStream(TStream&, const TQuillonLoadOptions&) override { return nullptr; }
};

class TextureImages : public testing::Test {
protected:
    void SetUp() override {
        FRoot = fs::temp_directory_path() / ("quillon-matjson-" + std::to_string(getpid()));
        fs::create_directories(FRoot / "models");
        Picture(4, 2)->SaveToFile((FRoot / "models" / "brick.png").string());
        Picture(8, 8)->SaveToFile((FRoot / "models" / "plain").string());  // a PNG without extension
        Picture(16, 16)->SaveToFile((FRoot / "secret.png").string());      // outside the model's directory
        std::ofstream(FRoot / "models" / "broken.png") << "\x89PNG but not really";
    }
    void TearDown() override { fs::remove_all(FRoot); }

    // A texture object whose asset has AName.
    static TJSONValue TextureObject(const std::string& AName) {
        TTextureDef texture;
        texture.SetId("Tex1");
        texture.SetAsset(new TQuillonTextureAsset(AName), true);
        return texture.ToJSON();
    }

    fs::path FRoot;
};

TEST_F(TextureImages, ComeFromTheCacheThenBesideTheModelFileElseStayEmptyWithAWarning) {
    TQuillonBitmapCache cache;
    cache.Add("brick", *Picture(3, 3));  // wins over the file of the same name
    cache.AddPNG("junk", {0x89, 'P', 'N', 'G', 1, 2, 3});
    const std::string modelFile = (FRoot / "models" / "model.q3d").string();

    const struct {
        const char* Name;
        bool UseCache;
        int Width;        // 0: no image
        const char* Log;  // a fragment of the one log line; null: no line
    } cases[] = {
        {"brick", true, 3, nullptr},
        {"junk", true, 0, "<WARNING> texture \"Tex1\" (asset \"junk\"): cached image not read"},
        {"brick", false, 4, nullptr},
        {"brick.png", false, 4, nullptr},
        {"plain", false, 8, nullptr},
        {"missing", false, 0, "<WARNING> texture \"Tex1\" (asset \"missing\"): no image found"},
        {"broken.png", false, 0, "not read"},
        {"../secret.png", false, 0, "not a file name beside the model"},
        {"../secret", false, 0, "not a file name beside the model"},
        {"..", false, 0, "not a file name beside the model"},
        {"sub\\brick.png", false, 0, "not a file name beside the model"},
        {"", false, 0, "no image found"},
    };
    for (const auto& c : cases) {
        TModelDef model;
        model.FFileName = modelFile;
        if (c.UseCache) model.SetBitmapCache(&cache);
        TLogCapture log;
        TTextureDef texture;
        EXPECT_NO_THROW(texture.FromJSON(&model, TextureObject(c.Name))) << c.Name;
        ASSERT_NE(texture.GetAsset(), nullptr);
        const TBitmap* image = texture.GetAsset()->GetAssetBitmapInstance();
        EXPECT_EQ(image != nullptr ? image->GetWidth() : 0, c.Width) << c.Name;
        EXPECT_EQ(log.Lines().size(), c.Log != nullptr ? 1u : 0u) << c.Name;
        if (c.Log != nullptr) {
            EXPECT_TRUE(log.Contains(c.Log)) << c.Name;
        }
    }
}

TEST_F(TextureImages, TheLoadingThreadsOptionsServeAModelWithoutCacheOrFile) {
    TQuillonBitmapCache cache;
    cache.Add("wood", *Picture(5, 1));
    TNoReader reader;
    TQuillonLoadOptions options = TQuillonLoadOptions::ForPath((FRoot / "models" / "scene.q3d").string());
    options.BitmapCache = &cache;
    TQuillonLoaderThreadScope scope(&reader, options);

    TModelDef model;                                   // neither cache nor file name of its own
    model.FFileName = (FRoot / "model.q3d").string();  // the options' path wins
    for (const auto& [name, width] : {std::pair{"wood", 5}, std::pair{"brick", 4}}) {
        TTextureDef texture;
        texture.FromJSON(&model, TextureObject(name));
        const TBitmap* image = texture.GetAsset()->GetAssetBitmapInstance();
        ASSERT_NE(image, nullptr) << name;
        EXPECT_EQ(image->GetWidth(), width) << name;
    }
}

// ---- hostile input ----

// The "Colour" entry of the material's first extension (entries come in name order).
TJSONValue& Colour(TJSONValue& AMaterial) {
    TJSONValue& entry = Member(Item(AMaterial, "Extensions", 0), "Properties").Items().at(0);
    EXPECT_EQ(entry.Find("Name")->AsString(), "Colour");
    return entry;
}

TEST(MaterialDefJSON, HostileValuesAreRefusedNamingTheKey) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* Case;
        std::function<void(TJSONValue&)> Spoil;
        std::string Message;
    } cases[] = {
        {"kind past the last", [](TJSONValue& m) { Set(m, "Kind", TJSONValue::Integer(11)); },
         "invalid number in \"Kind\" - an integer from 0 to 10 expected"},
        {"negative kind", [](TJSONValue& m) { Set(m, "Kind", TJSONValue::Number(-0.6)); },
         "invalid number in \"Kind\" - an integer from 0 to 10 expected"},
        {"kind NaN", [=](TJSONValue& m) { Set(m, "Kind", TJSONValue::Number(nan)); },
         "invalid number in \"Kind\" - an integer from 0 to 10 expected"},
        {"shading model",
         [](TJSONValue& m) {
             Set(m, "Kind", TJSONValue::Integer(9));
             Set(m, "ShadingModel", TJSONValue::Number(3.5));
         },
         "invalid number in \"ShadingModel\" - an integer from 0 to 3 expected"},
        {"tonemapping", [=](TJSONValue& m) { Set(m, "Tonemapping", TJSONValue::Number(inf)); },
         "invalid number in \"Tonemapping\" - an integer from 0 to 10 expected"},
        {"opacity past the single range", [](TJSONValue& m) { Set(m, "Opacity", TJSONValue::Number(1e39)); },
         "invalid number in \"Opacity\" - a finite single-precision number expected"},
        {"parallax levels", [](TJSONValue& m) { Set(m, "ParallaxLevels", TJSONValue::Number(2147483648.0)); },
         "invalid number in \"ParallaxLevels\" - an integer from -2147483648 to 2147483647 expected"},
        {"channel", [](TJSONValue& m) { Set(Item(m, "Textures", 0), "Channel", TJSONValue::Integer(18)); },
         "invalid number in \"Channel\" - an integer from 0 to 17 expected"},
        {"data type",
         [](TJSONValue& m) {
             Set(Member(Item(m, "Textures", 0), "Sampler"), "DataType", TJSONValue::Integer(TextureDataTypeCount));
         },
         "invalid number in \"DataType\" - an integer from 0 to " + std::to_string(TextureDataTypeCount - 1) +
             " expected"},
        {"internal format",
         [](TJSONValue& m) {
             Set(Member(Item(m, "Textures", 0), "Sampler"), "InternalFormat", TJSONValue::Integer(-1));
         },
         "invalid number in \"InternalFormat\" - an integer from 0 to " + std::to_string(PixelFormatExCount - 1) +
             " expected"},
        {"format",
         [=](TJSONValue& m) { Set(Member(Item(m, "Textures", 0), "Sampler"), "Format", TJSONValue::Number(-inf)); },
         "invalid number in \"Format\" - an integer from 0 to " + std::to_string(PixelFormatExCount - 1) + " expected"},
        {"too many colour numbers", [](TJSONValue& m) { Set(m, "Diffuse", TJSONValue::String("1 1 1 1 1")); },
         "too many numbers in \"Diffuse\" - at most 4 expected"},
        {"asset without type", [](TJSONValue& m) { Remove(Member(Item(m, "Textures", 0), "Asset"), "Type"); },
         "failed to load asset - type not set"},
        {"asset of another class",
         [](TJSONValue& m) {
             Set(Member(Item(m, "Textures", 0), "Asset"), "Type", TJSONValue::String("Quillon.Assets.TMeshAsset"));
         },
         "TextureDef contains a not compatible asset: Quillon.Assets.TMeshAsset"},
        {"record without value", [](TJSONValue& m) { Remove(Member(Colour(m), "Value"), "Value"); },
         "Missing value in RecordType \"TAlphaColorF\" in JSONToRttiValue of Colour"},
        {"record of too few numbers",
         [](TJSONValue& m) { Member(Member(Colour(m), "Value"), "Value").Items().pop_back(); },
         "Unexpected value type in RecordType \"TAlphaColorF\" found in JSONToRttiValue of Colour"},
        {"record of a string",
         [](TJSONValue& m) { Set(Member(Colour(m), "Value"), "Value", TJSONValue::String("1 1 1 1")); },
         "Unexpected value type in RecordType \"TAlphaColorF\" found in JSONToRttiValue of Colour"},
        {"a layer after another",
         [](TJSONValue& m) { Set(Item(m, "Materials", 1), "Tonemapping", TJSONValue::Integer(99)); },
         "invalid number in \"Tonemapping\" - an integer from 0 to 10 expected"},
    };
    for (const auto& c : cases) {
        TLogCapture log;
        TModelFixture source;
        TJSONValue object = BuildMaterial(source, TMaterialDefKind::mkLayered)->ToJSON();
        c.Spoil(object);
        TModelFixture target;
        EXPECT_EQ(ErrorOf([&] { ReadMaterial(&target.Model, object); }), c.Message) << c.Case;
        // A material that failed is freed: neither it nor a layer read before the fault stays registered.
        EXPECT_EQ(target.Model.GetMaterial("Material1"), nullptr) << c.Case;
        EXPECT_EQ(target.Model.GetMaterial("Layer1"), nullptr) << c.Case;
    }
}

}  // namespace
