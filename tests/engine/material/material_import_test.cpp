// Material sources and a model's material definitions: the factory by kind, loading and storing the sources, their
// textures, extensions and behaviour references, and meshes loaded from a model with their materials.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/material/material.h"
#include "engine/material/material_blinn.h"
#include "engine/material/material_bumpmap.h"
#include "engine/material/material_default.h"
#include "engine/material/material_lambert.h"
#include "engine/material/material_layered.h"
#include "engine/material/material_normalmap.h"
#include "engine/material/material_pbr.h"
#include "engine/material/material_phong.h"
#include "engine/material/material_pom.h"
#include "engine/material/material_vertexcolor.h"
#include "engine/scene/duplicator.h"
#include "engine/scene/mesh.h"
#include "lib/formats/def_json.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/bson_writer.h"
#include "lib/formats/q3d/json.h"
#include "lib/formats/q3d/json_bson.h"
#include "lib/formats/q3d/q3d_exporter.h"
#include "lib/formats/q3d/q3d_loader.h"
#include "lib/formats/texture_asset.h"
#include "material_context_fixture.h"
#include "support/material_link_targets.h"
#include "support/stored_form.h"

namespace {

using C = TColorChannelDef;
using K = TMaterialDefKind;
using SM = TQuillonShadingModel;
using TSource = TQuillonDefaultMaterialSource;

// Returns 0 for a null or empty image. Otherwise it copies the first four bytes of the pixel data
// as one TAlphaColor, so tests compare the raw stored value. Every expected colour here has a
// nonzero alpha byte, so 0 can never pass as a picture by accident.
TAlphaColor FirstPixel(const TBitmap* AImage) {
    TAlphaColor pixel = 0;
    if (AImage != nullptr && !AImage->IsEmpty()) std::memcpy(&pixel, AImage->GetPixels().data(), sizeof pixel);
    return pixel;
}

// A texture asset holding one pixel of AColor.
TQuillonTextureAsset* OnePixelAsset(const std::string& AName, TAlphaColor AColor) {
    TBitmap image(1, 1);
    image.Clear(AColor);
    return new TQuillonTextureAsset(AName, &image);
}

// The channel decides what LoadFromDefinition does with the texture. The texture definition is
// returned so a case can change its sampler, as the damaged-definition cases do.
TTextureDef* AddTexture(TMaterialDef& ADef, C AChannel, TAlphaColor AColor = 0xFF808080) {
    return ADef.AddTexture(AChannel, OnePixelAsset("image", AColor), true);
}

// A material of the model, found by its id.
TMaterialDef* AddMaterial(TModelDef& AModel, const std::string& AId, K AKind) {
    // The model takes the definition and returns the pointer it holds. The id is what unresolved
    // material references are matched against.
    auto material = std::make_unique<TMaterialDef>();
    material->SetId(AId);
    material->FKind = AKind;
    return AModel.AddMaterial(std::move(material));
}

// Display names of the pool entries in pool order; printed in failure messages to show which
// entries a load actually made.
std::vector<std::string> EntryNames(const TSource& ASource) {
    std::vector<std::string> names;
    for (int i = 0; i < ASource.GetBitmaps()->Count(); ++i)
        names.push_back(ASource.GetBitmaps()->GetItem(i)->GetDisplayName());
    return names;
}

// A missing extension or key throws with its name, so a test fails loudly instead of reading a
// default. The type asked for must match how the value was stored, e.g. bool for switches and
// int64_t for ShadowMethod or ParallaxLevels.
template <class TValue>
TValue Property(const TMaterialDef& ADef, const char* AExtension, const char* AKey) {
    const TExtensionDef* extension = ADef.GetExtension(AExtension);
    if (extension == nullptr) throw std::runtime_error(std::string("no extension ") + AExtension);
    const auto it = extension->FProperties.find(AKey);
    if (it == extension->FProperties.end()) throw std::runtime_error(std::string("no key ") + AKey);
    return std::get<TValue>(it->second);
}

// The switches and values a round trip must keep, as text for one comparison.
std::string Summary(TSource& S) {
    // Each colour becomes its four channels joined by commas. Values pass through FormatFixed with
    // 3, so the round trip is compared as text.
    const auto color = [](const TAlphaColorF& A) {
        return FormatFixed(A.R, 3) + "," + FormatFixed(A.G, 3) + "," + FormatFixed(A.B, 3) + "," + FormatFixed(A.A, 3);
    };
    // The text starts with the shading model as a number, then one digit per switch in a fixed
    // order of thirteen. A switch that a round trip flips shows as a changed digit at its place.
    std::string text = std::to_string(int(S.GetShadingModel()));
    for (bool on :
         {S.GetUseTexturing(), S.GetUseTexture0(), S.GetUseLighting(), S.GetUseVertexColor(), S.GetUseSpecular(),
          S.GetUseColorClipping(), S.GetUseAlphaCutoff(), S.GetUseNormalMapping(), S.GetUseSpecularMapping(),
          S.GetUseEmissiveTexture(), S.GetUseDisplacementMapping(), S.GetReflections(), S.GetShadows()})
        text += on ? "1" : "0";
    text += " " + color(S.GetDiffuseF()) + " " + color(S.GetAmbientF()) + " " + color(S.GetEmissiveF()) + " " +
            color(S.GetSpecularF()) + " " + color(S.GetClippingColorF());
    // Eleven floats, of which only the Y component of the displacement is taken.
    for (float value : {S.GetShininess(), S.GetBrightness(), S.GetAlphaCutoff(), S.GetReflectionPower(),
                        S.GetShadingIntensity(), S.GetNormalIntensity(), S.GetTonemappingExposure(),
                        S.GetMetallicBias(), S.GetRoughnessBias(), S.GetAOBias(), S.GetDisplacement().Y})
        text += " " + FormatFixed(value, 3);
    // Ends with the tone mapping as a number after "tm" and the parallax levels after "pl".
    return text + " tm" + std::to_string(int(S.GetTonemapping())) + " pl" + std::to_string(S.GetParallaxLevels());
}

// A model control: the meshes below it find it as their model.
class TTestModel : public TQuillonMesh {
public:
    using TQuillonMesh::TQuillonMesh;
    bool IsModel() const override { return true; }
};

class MaterialImport : public MaterialContextTest {
protected:
    // Owner is reset before the fixture's own teardown, so the sources made onto it are released
    // while the fixture still stands.
    void TearDown() override {
        Owner.reset();
        MaterialContextTest::TearDown();
    }

    // Sources the factory makes belong to this mesh.
    std::unique_ptr<TQuillonMesh> Owner = std::make_unique<TQuillonMesh>(nullptr);
};

// A quad filling the picture, facing the light, in a colour material that is double-sided; a part under it whose
// reference goes by id to a translucent material.
std::unique_ptr<TModelDef> QuadModel() {
    auto owned = std::make_unique<TModelDef>();
    TModelDef& model = *owned;
    model.SetId("Model");
    // Colour kind, double-sided. The factory test shows this kind makes a Lambert source.
    TMaterialDef* paint = AddMaterial(model, "paint", K::mkColor);
    paint->FDiffuse = {0.25f, 0.5f, 0.75f, 1};
    paint->FAmbient = {0, 0, 0, 1};
    paint->FDoubleSided = true;
    // Opacity 0.5 with FUseOpacity is what makes the part's mesh translucent after loading.
    TMaterialDef* glass = AddMaterial(model, "glass", K::mkDefault);
    glass->FUseOpacity = true;
    glass->FOpacity = 0.5f;

    auto* quad = model.AddNewChild<TMeshDef>(&model);
    quad->SetId("quad");
    TVertexBuffer vertices(StandardVertexFormat, 4);
    // The corners run top-left, top-right, bottom-right, bottom-left; with every normal at
    // (0,0,-1) the lighting is the same over the whole quad.
    const TPoint3D corners[] = {{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
    for (int i = 0; i < 4; ++i) {
        vertices.SetVertices(i, corners[i]);
        vertices.SetNormals(i, {0, 0, -1});
        vertices.SetTangents(i, {1, 0, 0});
    }
    TIndexBuffer indices(6);
    // Two triangles, 0-1-2 and 0-2-3, that share the diagonal from corner 0 to corner 2.
    const uint32_t order[] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) indices.SetIndices(i, order[i]);
    quad->SetVertices(&vertices);
    quad->SetIndices(&indices);
    // The quad points at its material directly. The part, below, only carries a reference with the
    // id "glass", which loading must resolve through the model.
    quad->SetMaterial(paint);
    auto* part = quad->AddNewChild<TMeshDef>(quad);
    part->SetId("part");
    auto reference = std::make_unique<TMaterialRefDef>();
    reference->SetId("glass");
    part->SetMaterialReference(std::move(reference));

    return owned;
}

// ---------------------------------------------------------------------------------------------------------------
// Loading

TEST_F(MaterialImport, LoadingTakesTheValuesOverAndRoundsWholeExponentsUp) {
    struct TCase {
        float SpecPow, Shininess;
    };
    // Expected outcomes per case: 0.5 stays 0.5, 37.2 rounds up to 38, 250 stops at 100, and 1
    // stays 1.
    for (const TCase& c : {TCase{0.5f, 0.5f}, TCase{37.2f, 38}, TCase{250, 100}, TCase{1, 1}}) {
        TMaterialDef def;
        def.FSpecPow = c.SpecPow;
        def.FShadingModel = SM::smPhong;
        def.FKind = K::mkPBR;  // the kind is the factory's business: this source stays what it is
        def.FUseLighting = false;
        def.FDiffuse = {0.25f, 0.5f, 0.75f, 1};
        def.FTonemapping = TQuillonTonemapping::tmFilmic;
        auto* source = MakeSource<TSource>();
        source->LoadFromDefinition(&def);
        EXPECT_FLOAT_EQ(source->GetShininess(), c.Shininess) << c.SpecPow;
        // The tag object records which definition the source was loaded from.
        EXPECT_EQ(source->GetTagObject(), &def);
        EXPECT_EQ(source->GetShadingModel(), SM::smPhong);
        EXPECT_FALSE(source->GetUseLighting());
        EXPECT_EQ(source->GetDiffuseF(), (TAlphaColorF{0.25f, 0.5f, 0.75f, 1}));
        EXPECT_EQ(source->GetTonemapping(), TQuillonTonemapping::tmFilmic);
    }

    // Not a material definition: nothing changes, and no source is made for one.
    auto* source = MakeSource<TSource>();
    // Summary taken first, so that a load and a store from a mesh definition can both be shown to
    // change nothing.
    const std::string before = Summary(*source);
    TMeshDef mesh;
    source->LoadFromDefinition(&mesh);
    source->StoreToDefinition(&mesh);
    EXPECT_EQ(Summary(*source), before);
    EXPECT_EQ(source->GetTagObject(), nullptr);
    // CreateFromDefinition gives null for a non-material definition, and for no definition at all.
    EXPECT_EQ(TSource::CreateFromDefinition(nullptr, &mesh), nullptr);
    EXPECT_EQ(TSource::CreateFromDefinition(nullptr, nullptr), nullptr);
}

TEST_F(MaterialImport, EachTextureChannelMakesItsEntryAndTurnsItsSwitchOn) {
    struct TCase {
        C Channel;
        bool PBR;
        const char* Entry;
        std::function<bool(TSource&)> SwitchedOn;  // null: no switch beyond texturing
    };
    // Diffuse, Emissive and Specular each have a PBR and a non-PBR row, because the switch they
    // turn on differs with the shading model. The Lightmap row checks the entry alone.
    const TCase kCases[] = {
        {C::Diffuse, false, "Texture0", nullptr},
        {C::Diffuse, true, "Texture0", [](TSource& S) { return S.GetUsePBRAlbedoTexture(); }},
        {C::Emissive, false, "EmissiveTexture", [](TSource& S) { return S.GetUseEmissiveTexture(); }},
        {C::Emissive, true, "EmissiveTexture", [](TSource& S) { return S.GetUsePBREmissiveTexture(); }},
        {C::Specular, false, "SpecularMapTexture",
         [](TSource& S) { return S.GetUseSpecular() && S.GetUseSpecularMapping(); }},
        {C::Specular, true, "SpecularMapTexture", [](TSource& S) { return S.GetUsePBRSpecularTexture(); }},
        {C::Normal, false, "NormalMapTexture", [](TSource& S) { return S.GetUseNormalMapping(); }},
        {C::Displacement, false, "DisplacementMapTexture", [](TSource& S) { return S.GetUseDisplacementMapping(); }},
        {C::Metalness, false, "MetalnessTexture", [](TSource& S) { return S.GetUsePBRMetallicTexture(); }},
        {C::Depth, false, "DepthTexture", [](TSource& S) { return S.GetUseDepthMap(); }},
        {C::Lightmap, false, "LightMap", nullptr},
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(std::string(c.Entry) + (c.PBR ? " (PBR)" : ""));
        TMaterialDef def;
        def.FShadingModel = c.PBR ? SM::smPBR : SM::smLambert;
        // Texturing starts off, so the check after the load shows that the texture turned it on.
        def.FUseTexturing = false;
        def.FUseTexture0 = true;  // without it the final reconciliation drops "Texture0"
        // A colour unlike the default, so FirstPixel proves the entry holds this texture's
        // picture.
        AddTexture(def, c.Channel, 0xFF102030);
        // A source whose switches were on: a texture list switches the map switches off before its own go on.
        auto* source = MakeSource<TSource>();
        // Both switches are set before the load. The checks after it show the texture list cleared
        // them unless this case's own channel turns them back on.
        source->SetUsePBRAlbedoTexture(true);
        source->SetUseNormalMapping(true);
        source->LoadFromDefinition(&def);
        EXPECT_TRUE(source->GetUseTexturing());
        if (c.SwitchedOn) {
            EXPECT_TRUE(c.SwitchedOn(*source));
        }
        if (c.Channel != C::Normal) {
            EXPECT_FALSE(source->GetUseNormalMapping());
        }
        if (!(c.Channel == C::Diffuse && c.PBR)) {
            EXPECT_FALSE(source->GetUsePBRAlbedoTexture());
        }
        // The entry is still there after the final reconciliation, with the texture's picture.
        TQuillonBitmapPoolEntry* entry = source->FindBitmapEntryByName(c.Entry);
        ASSERT_NE(entry, nullptr) << ::testing::PrintToString(EntryNames(*source));
        // Dynamic entries are skipped here, and only for static ones is the picture compared with
        // the definition's texture.
        if (!entry->GetIsDynamic()) {
            EXPECT_EQ(FirstPixel(entry->GetBitmap()), 0xFF102030u);
        }
        // The normal map entry is marked to keep its format settings.
        if (c.Channel == C::Normal) {
            EXPECT_TRUE(entry->GetProtectFormatSettings());
        }
    }
}

TEST_F(MaterialImport, TexturesBeyondTheNamedChannelsEachKeepAnEntryOfTheirOwn) {
    TMaterialDef def;
    def.FUseTexture0 = true;
    AddTexture(def, C::Diffuse, 0xFF000001);
    AddTexture(def, C::UserSpecific, 0xFF000002);
    AddTexture(def, static_cast<C>(40), 0xFF000003);  // a channel the list does not name counts as a user texture
    AddTexture(def, C::UserSpecific, 0xFF000004);
    def.FTextures.insert(def.FTextures.begin() + 1, nullptr);  // a hole is skipped but keeps its place
    auto* source = MakeSource<TSource>();
    source->LoadFromDefinition(&def);
    // By their 1-based places among the definition's textures: all three pictures are kept.
    const std::pair<const char*, TAlphaColor> kExpected[] = {
        {"Texture0", 0xFF000001}, {"Texture3", 0xFF000002}, {"Texture4", 0xFF000003}, {"Texture5", 0xFF000004}};
    // Trace: after the hole the textures are Diffuse(1), null(2), user(3), channel 40(4), user(5).
    // Diffuse is "Texture0", the hole makes no entry, and the others take "Texture" plus their
    // place: 3, 4 and 5.
    for (const auto& [name, color] : kExpected) {
        const TQuillonBitmapPoolEntry* entry = source->FindBitmapEntryByName(name);
        ASSERT_NE(entry, nullptr) << name << " in " << ::testing::PrintToString(EntryNames(*source));
        EXPECT_EQ(FirstPixel(entry->GetBitmap()), color) << name;
    }
}

TEST_F(MaterialImport, AStoredSourceLoadsBackWithItsSwitchesColoursAndTextureSettings) {
    // A Phong source is stored and then loaded into a plain default source; Summary compares only
    // what both share.
    auto* phong = MakeSource<TQuillonPhongMaterialSource>();
    phong->SetDiffuseF({0.2f, 0.4f, 0.6f, 1});
    phong->SetEmissiveF({0.1f, 0, 0, 1});
    phong->SetShininess(37.2f);
    phong->SetUseColorClipping(true);
    phong->SetClippingColorF({0, 1, 0, 1});
    phong->SetTonemapping(TQuillonTonemapping::tmReinhard);
    phong->SetShadingIntensity(2.5f);
    phong->SetShadows(true);
    phong->SetDisplacement({0.3f, 0.2f, 0.1f, 1});
    TBitmap picture(2, 1);
    picture.Clear(0xFF336699);
    phong->SetTexture(&picture);
    TQuillonBitmapPoolEntry* entry = phong->FindBitmapEntryByName("Texture0");
    // Tiling, wrapping, filters and border colour on the entry must travel through the texture's
    // sampler in the definition.
    entry->SetTiling({2, 3});
    entry->SetTextureWrapping(TQuillonTextureWrap::Repeated);
    entry->SetTextureMinMagFilter(TTextureFilter::Nearest, TTextureFilter::Linear);
    entry->SetBorderColor(0x80FF4000);

    TMaterialDef def;
    phong->StoreToDefinition(&def);
    EXPECT_EQ(def.FKind, K::mkDefault);  // not written
    auto* copy = MakeSource<TSource>();
    copy->LoadFromDefinition(&def);
    // The stored 37.2 loads back as 38, so the original is moved to 38 for the two Summaries to
    // match.
    phong->SetShininess(38);  // whole exponents come back rounded up
    EXPECT_EQ(Summary(*copy), Summary(*phong));
    const TQuillonBitmapPoolEntry* loaded = copy->FindBitmapEntryByName("Texture0");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetTiling(), (TPointF{2, 3}));
    EXPECT_EQ(loaded->GetWrapS(), TQuillonTextureWrap::Repeated);
    EXPECT_EQ(loaded->GetMinFilter(), TTextureFilter::Nearest);
    EXPECT_EQ(loaded->GetBorderColor(), 0x80FF4000u);
    // A width of 2 shows the whole picture came through, not just its first pixel.
    EXPECT_EQ(loaded->GetBitmap()->GetWidth(), 2);
    EXPECT_EQ(FirstPixel(loaded->GetBitmap()), 0xFF336699u);
}

TEST_F(MaterialImport, AStoredSourceCarriedThroughAModelFileLoadsBackTheSame) {
    // Extension values come back as the file's numbers give them (whole floats as integers, BSON numbers as
    // doubles): every form must still load into the same switches and values.
    auto* pbr = MakeSource<TQuillonPBRMaterialSource>();
    pbr->SetShadingIntensity(2);
    pbr->SetShadows(true);
    pbr->SetShadowMethod(TQuillonShadowMethod::VarianceShadowMapping);
    pbr->SetParallaxLevels(24);
    pbr->SetUseParallaxOcclusion(true);
    pbr->SetUsePBRAOTexture(false);
    pbr->SetDisplacement({0.5f, 0.25f, 0.125f, 1});
    pbr->SetDiffuseF({0.5f, 0.25f, 1, 1});
    TMaterialDef def;
    def.SetId("stored");
    def.FKind = K::mkCustom;  // the only kind whose record carries the shading model and the five switches
    pbr->StoreToDefinition(&def);
    const TJSONValue written = def.ToJSON();
    // "text" writes the JSON out as text and parses it back. "bson" writes a BSON document and
    // reads it back.
    const std::pair<const char*, std::function<TJSONValue()>> kForms[] = {
        {"text", [&] { return ParseJSONText(JSONToText(written, false)); }},
        {"bson", [&] { return ReadBSONDocument(TQuillonBSONWriter::WriteDocument(written)); }},
    };
    for (const auto& [form, carry] : kForms) {
        SCOPED_TRACE(form);
        TMaterialDef read;
        read.FromJSON(nullptr, carry());
        auto* copy = MakeSource<TQuillonPBRMaterialSource>();
        copy->LoadFromDefinition(&read);
        // Same Summary from either form, then the PBR-only settings that Summary leaves out.
        EXPECT_EQ(Summary(*copy), Summary(*pbr));
        EXPECT_EQ(copy->GetShadowMethod(), TQuillonShadowMethod::VarianceShadowMapping);
        EXPECT_EQ(copy->GetParallaxLevels(), 24);
        EXPECT_TRUE(copy->GetUseParallaxOcclusion());
        EXPECT_FALSE(copy->GetUsePBRAOTexture());
        EXPECT_EQ(copy->GetDisplacement(), (TVector3D{0.5f, 0.25f, 0.125f, 1}));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Storing

TEST_F(MaterialImport, StoringWritesTheClassTexturesSnippetsAndExtensions) {
    auto* lambert = MakeSource<TQuillonLambertMaterialSource>();
    TBitmap picture(1, 1);
    picture.Clear(0xFFABCDEF);
    // A user entry for the vertex shader; it must be stored as a UserSpecific texture with that
    // destination and its own picture.
    lambert
        ->AddBitmapEntry("Freckles", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                         TQuillonTextureDataType::dtUnsignedByte, false, true, false, TContextShaderKind::VertexShader,
                         TQuillonTextureKind::Texture2D)
        ->SetBitmap(&picture);
    // The red byte 0x4D is 77, so the stored float border colour must read 77/255 in R.
    lambert->FindBitmapEntryByName("Freckles")->SetBorderColor(0xFF4D0000);
    lambert->SetVertexShader({"// moved", "vec3 p = a_Position;"});

    TMaterialDef def;
    // The definition already has a vertex snippet "Old" and a Shading extension with an unrelated
    // key "Other". Storing must reuse the snippet for the source's vertex lines and keep the other
    // key.
    def.AddShader("Old", TContextShaderKindEx::VertexShader, {"old"}, TShaderLanguage::HLSL);
    def.AddExtension("Shading")->FProperties["Other"] = true;
    AddTexture(def, C::POM);  // cleared first
    // Stored twice so that any snippet, texture or extension added on each store would show as a
    // duplicate.
    for (int pass = 0; pass < 2; ++pass) lambert->StoreToDefinition(&def);

    EXPECT_EQ(def.FTypeName, "Quillon.Material.Lambert.TQuillonLambertMaterialSource");
    // The existing vertex snippet definition takes the lines; the surface snippet (its empty function) is added
    // once, however often the source is stored.
    ASSERT_EQ(def.FShaders.size(), 2u);
    EXPECT_EQ(def.FShaders[0]->GetId(), "Old");
    EXPECT_EQ(def.FShaders[0]->FSourceCode, (std::vector<std::string>{"// moved", "vec3 p = a_Position;"}));
    EXPECT_EQ(def.FShaders[1]->GetId(), "PixelShader");
    EXPECT_EQ(def.FShaders[1]->FKind, TContextShaderKindEx::PixelShader);
    EXPECT_EQ(def.FShaders[1]->FLanguage, TShaderLanguage::GLSL);
    EXPECT_EQ(def.FShaders[1]->FSourceCode, *lambert->GetSurfaceShader());
    // One texture per entry, in pool order, each with its own asset named after the entry.
    ASSERT_EQ(def.FTextures.size(), size_t(lambert->GetBitmaps()->Count()));
    const TTextureDef* first = def.FTextures[0].get();
    EXPECT_EQ(first->FChannel, C::Diffuse);
    EXPECT_EQ(first->GetAsset()->GetName(), "Texture0");
    const TTextureDef* freckles = def.FTextures.back().get();
    EXPECT_EQ(freckles->FChannel, C::UserSpecific);
    EXPECT_EQ(freckles->GetAsset()->GetName(), "Freckles");
    EXPECT_EQ(FirstPixel(freckles->GetAsset()->GetAssetBitmapInstance()), 0xFFABCDEFu);
    EXPECT_EQ(freckles->FDestination, TContextShaderKind::VertexShader);
    EXPECT_TRUE(freckles->FIgnoreInArray);
    EXPECT_NEAR(freckles->FSampler->FBorderColor.R, 77 / 255.0f, 1E-6);
    // Extensions are reused, not added again.
    for (const char* id : {"Shading", "Maps", "Displacement"}) {
        int count = 0;
        for (const auto& extension : def.FExtensions) count += extension->GetId() == id;
        EXPECT_EQ(count, 1) << id;
    }
    EXPECT_TRUE(Property<bool>(def, "Shading", "Other"));
    // The default shadow method is written as the integer 0.
    EXPECT_EQ(Property<int64_t>(def, "Shading", "ShadowMethod"), 0);
    EXPECT_FALSE(Property<bool>(def, "Maps", "UseNormalMapping"));
    // A Lambert source has no displacement entry at all.
    EXPECT_FALSE(Property<bool>(def, "Displacement", "DisplacementMap"));

    // A normal map source has a displacement entry, so its stored flag is true, unlike the Lambert
    // source's.
    auto* normal = MakeSource<TQuillonNormalMapMaterialSource>();
    normal->SetDisplacementMap(&picture);
    TMaterialDef withMap;
    normal->StoreToDefinition(&withMap);
    EXPECT_TRUE(Property<bool>(withMap, "Displacement", "DisplacementMap"));
    EXPECT_EQ(withMap.FTypeName, "Quillon.Material.NormalMap.TQuillonNormalMapMaterialSource");
}

TEST_F(MaterialImport, ParallaxAndPBRSourcesCarryTheirOwnExtensions) {
    // Both values are tried, so a switch that is always written as one value would fail one pass.
    for (bool parallax : {true, false}) {
        auto* pom = MakeSource<TQuillonPOMMaterialSource>();
        pom->SetUseParallaxOcclusion(parallax);
        pom->SetParallaxLevels(40);
        TMaterialDef def;
        pom->StoreToDefinition(&def);
        EXPECT_EQ(Property<bool>(def, "ParallaxOcclusionMapping", "UseParallaxOcclusion"), parallax);
        EXPECT_EQ(Property<int64_t>(def, "ParallaxOcclusionMapping", "ParallaxLevels"), 40);
        // No parallax occlusion map was given, so its flag is stored false.
        EXPECT_FALSE(Property<bool>(def, "ParallaxOcclusionMapping", "ParallaxOcclusionMap"));
        // The stored switch reads back into the same switch, also past the texture list that switches it off.
        auto* copy = MakeSource<TQuillonPOMMaterialSource>();
        // The copy starts with the opposite switch, so its final value can only have come from the
        // definition.
        copy->SetUseParallaxOcclusion(!parallax);
        copy->LoadFromDefinition(&def);
        EXPECT_EQ(copy->GetUseParallaxOcclusion(), parallax);
        EXPECT_EQ(copy->GetParallaxLevels(), 40);
    }

    auto* pbr = MakeSource<TQuillonPBRMaterialSource>();
    TBitmap picture(1, 1);
    picture.Clear(0xFFFFFFFF);
    // Only the metalness picture is set, so the stored roughness flag is false.
    pbr->SetMetalnessTexture(&picture);
    pbr->SetUsePBRAOTexture(false);
    pbr->SetUsePBRSpecularTexture(true);
    TMaterialDef def;
    pbr->StoreToDefinition(&def);
    EXPECT_TRUE(Property<bool>(def, "PBR", "MetalnessTexture"));
    EXPECT_FALSE(Property<bool>(def, "PBR", "RoughnessTexture"));
    EXPECT_FALSE(Property<bool>(def, "PBR", "UsePBRAOTexture"));
    EXPECT_TRUE(Property<bool>(def, "PBR", "UsePBRSpecularTexture"));
    // A PBR source also writes the parallax occlusion extension.
    EXPECT_TRUE(def.GetExtension("ParallaxOcclusionMapping") != nullptr);
    // The texture list switches every PBR map off first; the extension puts them back as stored.
    auto* copy = MakeSource<TQuillonPBRMaterialSource>();
    copy->LoadFromDefinition(&def);
    EXPECT_TRUE(copy->GetUsePBRAlbedoTexture());
    EXPECT_TRUE(copy->GetUsePBRMetallicTexture());
    EXPECT_FALSE(copy->GetUsePBRAOTexture());
    EXPECT_TRUE(copy->GetUsePBRSpecularTexture());
}

// ---------------------------------------------------------------------------------------------------------------
// The factory

TEST_F(MaterialImport, TheFactoryMakesTheSourceEachKindCallsFor) {
    struct TCase {
        K Kind;
        const std::type_info& Class;
        bool DiffuseTexture;
        float SpecPow;
        // Texturing, texture 0, lighting, vertex colour.
        bool Texturing, Texture0, Lighting, VertexColor;
        float Shininess;
    };
    // Rows to note: Phong turns 0.25 into 25 and 0.004 into 1, and Blinn-Phong turns 12.5 into 13.
    // The colour kind ignores a diffuse texture, while Lambert and the default kind switch
    // texturing on for one. The custom and PBR kinds take the definition's lighting switch, which
    // is off.
    const TCase kCases[] = {
        {K::mkColor, typeid(TQuillonLambertMaterialSource), true, 30, false, false, true, false, 30},
        {K::mkLambert, typeid(TQuillonLambertMaterialSource), false, 30, false, false, true, false, 30},
        {K::mkLambert, typeid(TQuillonLambertMaterialSource), true, 30, true, true, true, false, 30},
        {K::mkPhong, typeid(TQuillonPhongMaterialSource), false, 0.25f, false, false, true, false, 25},
        {K::mkPhong, typeid(TQuillonPhongMaterialSource), false, 0.004f, false, false, true, false, 1},
        {K::mkBlinnPhong, typeid(TQuillonBlinnMaterialSource), true, 12.5f, true, true, true, false, 13},
        {K::mkNormalMap, typeid(TQuillonNormalMapMaterialSource), false, 30, true, false, true, false, 30},
        {K::mkBumpMap, typeid(TQuillonBumpMapMaterialSource), false, 30, false, false, true, false, 30},
        {K::mkVertexColor, typeid(TQuillonVertexColorMaterialSource), true, 30, false, false, true, true, 30},
        {K::mkCustom, typeid(TQuillonDefaultMaterialSource), true, 30, true, true, false, false, 30},
        {K::mkPBR, typeid(TQuillonPBRMaterialSource), true, 30, true, true, false, false, 30},
        {K::mkDefault, typeid(TQuillonLambertMaterialSource), true, 30, true, true, true, false, 30},
        {K::mkDefault, typeid(TQuillonLambertMaterialSource), false, 30, false, false, true, false, 30},
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(std::string(c.Class.name()) + " kind " + std::to_string(int(c.Kind)) +
                     (c.DiffuseTexture ? " textured" : ""));
        TMaterialDef def;
        def.FKind = c.Kind;
        def.FSpecPow = c.SpecPow;
        def.FUseLighting = false;  // read by the custom and PBR kinds only
        def.FEmissive = {0.5f, 0, 0, 1};
        if (c.DiffuseTexture) AddTexture(def, C::Diffuse, 0xFF224466);
        TMaterialSource* made = TQuillonMaterial::CreateMaterial(Owner.get(), &def);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(typeid(*made), c.Class);
        EXPECT_EQ(made->GetTagObject(), &def);
        // A made source is not marked as stored; the import test below shows the definition makes
        // such sources again.
        EXPECT_FALSE(made->GetStored());
        EXPECT_EQ(made->GetOwner(), Owner.get());
        // The owner mesh is both owner and parent of what the factory makes.
        EXPECT_EQ(made->GetParent(), Owner.get());
        // Every class listed derives from the default source; the reference cast throws if one
        // does not.
        auto& source = dynamic_cast<TSource&>(*made);
        EXPECT_EQ(source.GetUseTexturing(), c.Texturing);
        EXPECT_EQ(source.GetUseTexture0(), c.Texture0);
        EXPECT_EQ(source.GetUseLighting(), c.Lighting);
        EXPECT_EQ(source.GetUseVertexColor(), c.VertexColor);
        EXPECT_FLOAT_EQ(source.GetShininess(), c.Shininess);
        if (c.Texture0) {
            EXPECT_EQ(FirstPixel(source.GetTexture()), 0xFF224466u);
        }
        // A textured default kind and the normal map leave the emissive colour alone.
        const bool keepsEmissive = c.Kind == K::mkNormalMap || (c.Kind == K::mkDefault && c.DiffuseTexture);
        // Every other row takes the definition's emissive colour, R 0.5.
        EXPECT_EQ(source.GetEmissiveF().R == 0.5f, !keepsEmissive);
        delete made;
    }
    // No definition, no source.
    EXPECT_EQ(TQuillonMaterial::CreateMaterial(Owner.get(), nullptr), nullptr);
}

TEST_F(MaterialImport, ThePBRKindTakesEachMapThatHasATexture) {
    TMaterialDef def;
    def.FKind = K::mkPBR;
    def.FMetallic = 0.7f;
    AddTexture(def, C::Diffuse);
    AddTexture(def, C::Roughness, 0xFF010203);
    AddTexture(def, C::Emissive, 0xFF040506);
    // The emissive colour is set, yet the source ends up white because an emissive texture is
    // present.
    def.FEmissive = {0.2f, 0.2f, 0.2f, 1};
    auto* source = dynamic_cast<TQuillonPBRMaterialSource*>(TQuillonMaterial::CreateMaterial(Owner.get(), &def));
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->GetUsePBRAlbedoTexture());
    EXPECT_TRUE(source->GetUsePBRRoughnessTexture());
    EXPECT_EQ(FirstPixel(source->GetRoughnessTexture()), 0xFF010203u);
    EXPECT_FALSE(source->GetUsePBRMetallicTexture());
    EXPECT_FALSE(source->GetUsePBRAOTexture());
    EXPECT_TRUE(source->GetUsePBREmissiveTexture());
    EXPECT_EQ(FirstPixel(source->GetEmissiveTexture()), 0xFF040506u);
    // With an emissive texture the colour becomes white, replacing the definition's 0.2.
    EXPECT_EQ(source->GetEmissiveF(), (TAlphaColorF{1, 1, 1, 1}));
    EXPECT_FALSE(source->GetUsePBRSpecularTexture());
    EXPECT_FALSE(source->GetUseParallaxOcclusion());
    EXPECT_FLOAT_EQ(source->GetNormalIntensity(), 1.0f);
    // FMetallic arrives as the metallic bias.
    EXPECT_FLOAT_EQ(source->GetMetallicBias(), 0.7f);
}

TEST_F(MaterialImport, ALayeredDefinitionMakesOneMarkedSourcePerLayer) {
    TMaterialDef def;
    def.FKind = K::mkLayered;
    def.FUseClipping = true;
    for (K kind : {K::mkPhong, K::mkVertexColor}) {
        def.FMaterials.push_back(std::make_unique<TMaterialDef>());
        def.FMaterials.back()->FKind = kind;
    }
    auto* layered = dynamic_cast<TQuillonLayeredMaterialSource*>(TQuillonMaterial::CreateMaterial(Owner.get(), &def));
    ASSERT_NE(layered, nullptr);
    EXPECT_EQ(layered->GetTagObject(), &def);
    // One item per layer definition, in order: Phong first, then vertex colour.
    ASSERT_EQ(layered->GetMaterials()->Count(), 2);
    for (int i = 0; i < 2; ++i) {
        const TQuillonLayeredMaterialItem* item = layered->GetMaterials()->GetItem(i);
        EXPECT_EQ(item->GetDisplayName(), "");
        ASSERT_NE(item->GetMaterial(), nullptr);
        EXPECT_EQ(item->GetMaterial()->GetTagObject(), def.FMaterials[size_t(i)].get());
        // Each layer's source is unnamed, tagged by its own layer definition, not stored, and
        // parented to the owner mesh rather than to the layered source.
        EXPECT_FALSE(item->GetMaterial()->GetStored());
        EXPECT_EQ(item->GetMaterial()->GetParent(), Owner.get());
    }
    EXPECT_NE(dynamic_cast<TQuillonPhongMaterialSource*>(layered->GetMaterials()->GetItem(0)->GetMaterial()), nullptr);
}

TEST_F(MaterialImport, DamagedDefinitionsAreRefusedBeforeAnythingChanges) {
    struct TCase {
        const char* Damage;
        std::function<void(TMaterialDef&)> Apply;
        const char* Message;
        // Unchecked cases are found only partway through the load, so only their message is
        // compared.
        bool Checked = true;  // found before the first change; the factory refuses it too
    };
    const TCase kCases[] = {
        {"shading model", [](TMaterialDef& D) { D.FShadingModel = static_cast<SM>(9); },
         "material \"M\": shading model 9 out of range"},
        {"tone mapping", [](TMaterialDef& D) { D.FTonemapping = static_cast<TQuillonTonemapping>(200); },
         "material \"M\": tone mapping 200 out of range"},
        {"wrapping", [](TMaterialDef& D) { AddTexture(D, C::Normal)->FSampler->FWrapT = TQuillonTextureWrap(7); },
         "material \"M\": texture 1: wrapping out of range"},
        {"data type",
         [](TMaterialDef& D) {
             AddTexture(D, C::Diffuse);
             AddTexture(D, C::Normal)->FSampler->FDataType = TQuillonTextureDataType(99);
         },
         "material \"M\": texture 2: data type out of range"},
        {"shadow method", [](TMaterialDef& D) { D.AddExtension("Shading")->FProperties["ShadowMethod"] = 2.0; },
         "invalid number in \"ShadowMethod\" of extension \"Shading\" - an integer from 0 to 1 expected", false},
        {"pool full",
         [](TMaterialDef& D) {
             // Seventeen user textures, one more than the pool limit of 16.
             for (int i = 0; i < 17; ++i) AddTexture(D, C::UserSpecific);
         },
         "failed to add bitmap to pool - maximum number of textures in pool reached = 16", false},
    };
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Damage);
        TMaterialDef def;
        def.SetId("M");
        def.FKind = K::mkCustom;
        // A blue diffuse that would show in the check after a load that had begun before failing.
        def.FDiffuse = {0, 0, 1, 1};
        c.Apply(def);
        auto* source = MakeSource<TSource>();
        EXPECT_EQ(ErrorOf([&] { source->LoadFromDefinition(&def); }), c.Message);
        if (c.Checked) {
            // Still the default white and untagged: nothing was taken from the definition.
            EXPECT_EQ(source->GetDiffuseF(), (TAlphaColorF{1, 1, 1, 1}));
            EXPECT_EQ(source->GetTagObject(), nullptr);
            // The owner's component count before the factory call; a refused definition must leave
            // no source behind on it.
            const int components = Owner->GetComponentCount();
            EXPECT_EQ(ErrorOf([&] { TQuillonMaterial::CreateMaterial(Owner.get(), &def); }), c.Message);
            EXPECT_EQ(Owner->GetComponentCount(), components);
        }
        // The class operation frees what it made.
        const int components = Owner->GetComponentCount();
        // Checked for every case, the late failures included.
        EXPECT_EQ(ErrorOf([&] { TSource::CreateFromDefinition(Owner.get(), &def); }), c.Message);
        EXPECT_EQ(Owner->GetComponentCount(), components);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// References and behaviours

TEST_F(MaterialImport, MeshesOfOneModelShareTheSourceOfOneDefinition) {
    TModelDef model;
    TMaterialDef* red = AddMaterial(model, "red", K::mkColor);
    TMaterialDef* blue = AddMaterial(model, "blue", K::mkPhong);

    TTestModel control(nullptr);
    // TTestModel is the model control; both meshes below it search from it.
    auto* first = new TQuillonMesh(&control);
    first->SetParent(&control);
    auto* second = new TQuillonMesh(first);  // deeper in the tree: the search still starts at the model
    second->SetParent(first);
    TMaterialRefDef toRed(red);
    // A resolved reference: the first call makes the source and the second, from another mesh of
    // the same model, gets the same one back.
    TMaterialSource* made = TQuillonMaterial::CreateMaterial(first, &model, &toRed);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(TQuillonMaterial::CreateMaterial(second, &model, &toRed), made);
    TMaterialRefDef toBlue(blue);
    // Another definition gets its own source, owned by the mesh that asked for it.
    TMaterialSource* other = TQuillonMaterial::CreateMaterial(second, &model, &toBlue);
    EXPECT_NE(other, made);
    EXPECT_EQ(other->GetOwner(), second);

    // Unresolved references go by id through the model and always make a new source.
    TMaterialRefDef byId;
    byId.SetId("blue");
    // Going by id makes a new source even though one for "blue" already exists.
    TMaterialSource* byName = TQuillonMaterial::CreateMaterial(first, &model, &byId);
    ASSERT_NE(byName, nullptr);
    EXPECT_NE(byName, other);
    EXPECT_EQ(byName->GetTagObject(), blue);
    // No material has the id "green", so no source is made; a missing model or a missing reference
    // gives null as well.
    byId.SetId("green");
    EXPECT_EQ(TQuillonMaterial::CreateMaterial(first, &model, &byId), nullptr);
    EXPECT_EQ(TQuillonMaterial::CreateMaterial(first, nullptr, &toRed), nullptr);
    EXPECT_EQ(TQuillonMaterial::CreateMaterial(first, &model, nullptr), nullptr);
}

TEST_F(MaterialImport, BehaviourReferencesAttachTheModelsBehavioursByDefinitionId) {
    TModelDef model;
    TBehaviourDef* glowDef = model.AddBehaviour(std::make_unique<TBehaviourDef>());
    glowDef->SetId("glow");
    TTestModel control(nullptr);
    // The behaviour's unique id comes from its definition's id.
    auto* glow = new TIdleBehaviour(&control);
    glow->SetName("Glow");
    glow->LoadFromDefinition(glowDef);
    EXPECT_EQ(glow->GetUniqueID(), "glow");
    auto* part = new TQuillonMesh(&control);  // the behaviour may sit anywhere the model owns
    auto* wave = new TIdleBehaviour(part);
    TBehaviourDef waveDef;
    waveDef.SetId("wave");
    wave->LoadFromDefinition(&waveDef);

    TMaterialDef def;
    // Three references: one resolved to a definition, one by the id of a behaviour under a child
    // mesh, and one whose id matches nothing.
    def.AddMaterialBehaviourRef("resolved", glowDef);
    TBehaviourRefDef* unresolved = def.AddMaterialBehaviourRef("by id", nullptr);
    unresolved->SetId("wave");
    def.AddMaterialBehaviourRef("lost", nullptr)->SetId("nothing");

    // Outside a model references are skipped without a word.
    auto* loose = MakeSource<TSource>();
    loose->LoadFromDefinition(&def);
    EXPECT_EQ(loose->GetBehaviours()->Count(), 0);
    EXPECT_FALSE(Log->Contains("failed to find material behaviour reference"));

    // Made under the model control, so its references are looked up in the model.
    auto* source = CreateComponent<TSource>(&control);
    source->SetParent(&control);
    source->SetName("Skin");
    source->LoadFromDefinition(&def);
    EXPECT_TRUE(source->MaterialBehaviourAttached(glow));
    EXPECT_TRUE(source->MaterialBehaviourAttached(wave));
    EXPECT_EQ(source->GetBehaviours()->Count(), 2);
    // The attached behaviour's display name is the source's name, an underscore, and the
    // behaviour's name.
    EXPECT_EQ(source->GetBehaviours()->GetItem(0)->GetDisplayName(), "Skin_Glow");
    // The message gives the id and then, in quotes within parentheses, the reference's display
    // name.
    EXPECT_TRUE(Log->Contains(
        "failed to find material behaviour reference \"wave\" (\"by id\") on loading material from definition"));
    EXPECT_TRUE(Log->Contains("\"nothing\" (\"lost\")"));

    // Storing writes one reference per attached behaviour; one made in code keeps its own identifier.
    auto* made = new TIdleBehaviour(&control);
    source->AttachMaterialBehaviour(made);
    TMaterialDef stored;
    source->StoreToDefinition(&stored);
    // Three references: glow, wave and the one made in code. The reference that matched nothing is
    // not written back.
    ASSERT_EQ(stored.FBehaviourRefs.size(), 3u);
    EXPECT_EQ(stored.FBehaviourRefs[0]->FReference, glowDef);
    EXPECT_EQ(stored.FBehaviourRefs[0]->GetId(), "glow");
    EXPECT_EQ(stored.FBehaviourRefs[0]->FDisplayName, "Skin_Glow");
    // The code-made behaviour has no definition, so its reference carries only its unique id.
    EXPECT_EQ(stored.FBehaviourRefs[2]->FReference, nullptr);
    EXPECT_EQ(stored.FBehaviourRefs[2]->GetId(), made->GetUniqueID());
    TBehaviourDef back;
    glow->StoreToDefinition(&back);
    EXPECT_EQ(back.GetId(), "glow");
}

// ---------------------------------------------------------------------------------------------------------------
// Meshes loaded from a model

TEST_F(MaterialImport, AMeshLoadedFromAModelDrawsWithItsMaterialAndStoresNeitherItNorItsParts) {
    const std::unique_ptr<TModelDef> owned = QuadModel();
    TModelDef& model = *owned;
    TMaterialDef* paint = model.GetMaterial("paint");
    TMaterialDef* glass = model.GetMaterial("glass");
    auto* quad = model.FindMeshById("quad");

    TQuillonMesh root(nullptr);
    root.SetName("Root");
    auto* mesh = new TTestModel(&root);
    mesh->SetParent(&root);
    // Loading the model makes one child mesh for the quad and one under it for the part, each with
    // a material source from its definition.
    mesh->LoadFromDefinition(&model);
    ASSERT_EQ(mesh->GetMeshes().size(), 1u);
    TQuillonMesh* quadMesh = mesh->GetMeshes()[0];
    auto* source = dynamic_cast<TQuillonLambertMaterialSource*>(quadMesh->GetMaterialSource());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetTagObject(), paint);
    // Two-sided from the paint material; the load also writes TwoFace back into the quad's
    // definition.
    EXPECT_TRUE(quadMesh->GetTwoSide());
    EXPECT_EQ(quad->GetFaceOrientation(), TFaceOrientation::TwoFace);
    EXPECT_TRUE(quadMesh->GetOpaque());
    ASSERT_EQ(quadMesh->GetMeshes().size(), 1u);
    TQuillonMesh* partMesh = quadMesh->GetMeshes()[0];
    ASSERT_NE(partMesh->GetMaterialSource(), nullptr);
    EXPECT_EQ(partMesh->GetMaterialSource()->GetTagObject(), glass);
    // The part takes glass's opacity and so is not opaque.
    EXPECT_FALSE(partMesh->GetOpaque());
    EXPECT_FLOAT_EQ(partMesh->GetOpacity(), 0.5f);
    EXPECT_FALSE(partMesh->GetTwoSide());  // the part's own material is single-sided

    // Drawn lit from the front, the quad shows the diffuse colour as a Lambert source of that colour does.
    Context->AddLight(FrontLight());
    auto* lambert = MakeSource<TQuillonLambertMaterialSource>();
    lambert->SetUseTexturing(false);
    lambert->SetUseTexture0(false);
    lambert->SetDiffuseF(paint->FDiffuse);
    lambert->SetAmbientF(paint->FAmbient);
    // The reference colour: a plain Lambert source with the paint's colours drawn by the fixture's
    // Frame, read at pixel (4,4).
    const TAlphaColor expected = At(Frame(lambert->Material()), 4, 4);
    std::vector<TAlphaColor> picture(kSize * kSize, 0);
    ASSERT_TRUE(Context->BeginSceneRendering());
    // Cleared to opaque black with depth 1 before only the quad is drawn.
    Context->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
    quadMesh->RenderInternal(*Context);
    // The row stride is kSize pixels of 4 bytes each.
    Context->CopyToBits(picture.data(), kSize * 4, TRect{0, 0, kSize, kSize});
    Context->EndSceneRendering();
    const TAlphaColor middle = At(picture, 4, 4);
    EXPECT_EQ(middle, expected) << std::hex << middle;
    // Blue over green over red, as the colour is.
    EXPECT_GT(middle & 0xFF, (middle >> 8) & 0xFF);
    EXPECT_GT((middle >> 8) & 0xFF, (middle >> 16) & 0xFF);
    // The corner matches the middle because the quad fills the picture and its flat normal lights
    // every pixel alike.
    EXPECT_EQ(At(picture, 0, 0), middle);

    // The model is stored; what its definition makes again (child meshes, material sources) is not.
    RegisterSceneClasses();
    // The test class must be registered for the stored form to load back.
    RegisterComponentClass<TTestModel>("TTestModel");
    TMemoryStream stream;
    TWriter writer(stream);
    writer.WriteRootComponent(root);
    // Only the root and the model control are written; the meshes and sources the definition makes
    // are not.
    EXPECT_EQ(writer.GetWritten(), (std::vector<TComponent*>{&root, mesh}));
    const std::vector<uint8_t> form = stream.GetData();
    TComponent into(nullptr);
    auto* copy = dynamic_cast<TQuillonMesh*>(Load(form, &into));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->GetChildrenCount(), 1);
    // The copy's model control is loaded without its definition, so it has no child meshes.
    EXPECT_EQ(copy->GetChild(0)->GetChildrenCount(), 0);
}

TEST_F(MaterialImport, AModelFilesMeshesLoadWithTheirMaterialsAndDrawInBothForms) {
    Context->AddLight(FrontLight());
    const std::unique_ptr<TModelDef> original = QuadModel();
    auto* lambert = MakeSource<TQuillonLambertMaterialSource>();
    lambert->SetUseTexturing(false);
    lambert->SetUseTexture0(false);
    lambert->SetDiffuseF(original->GetMaterial("paint")->FDiffuse);
    lambert->SetAmbientF(original->GetMaterial("paint")->FAmbient);
    // The same Lambert reference colour as in the test above.
    const TAlphaColor expected = At(Frame(lambert->Material()), 4, 4);

    for (TQuillonQ3DFormat format : {TQuillonQ3DFormat::BSONFormat, TQuillonQ3DFormat::JSONFormat}) {
        SCOPED_TRACE(format == TQuillonQ3DFormat::BSONFormat ? "BSON" : "JSON");
        TQuillonQ3DExporter exporter;
        exporter.SetFormat(format);
        // BSON is written zipped and JSON plain, so each loader path is used once.
        exporter.SetZipped(format == TQuillonQ3DFormat::BSONFormat);
        TMemoryStream file;
        exporter.SaveToStream(*original, file);
        // Rewound so the loader reads from the start of what was just written.
        file.SetPosition(0);
        TQuillonLoaderQ3D reader;
        const std::unique_ptr<TModelDef> model =
            reader.LoadModelDefFromStream(file, TQuillonLoadOptions::ForPath("quad.q3d"));

        TQuillonMesh root(nullptr);
        auto* control = new TTestModel(&root);
        control->SetParent(&root);
        control->LoadFromDefinition(model.get());
        ASSERT_EQ(control->GetMeshes().size(), 1u);
        TQuillonMesh* quad = control->GetMeshes()[0];
        ASSERT_NE(dynamic_cast<TQuillonLambertMaterialSource*>(quad->GetMaterialSource()), nullptr);
        EXPECT_EQ(quad->GetMaterialSource()->GetTagObject(), model->GetMaterial("paint"));
        EXPECT_TRUE(quad->GetTwoSide());
        ASSERT_EQ(quad->GetMeshes().size(), 1u);
        EXPECT_FLOAT_EQ(quad->GetMeshes()[0]->GetOpacity(), 0.5f);

        std::vector<TAlphaColor> picture(kSize * kSize, 0);
        ASSERT_TRUE(Context->BeginSceneRendering());
        Context->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        quad->RenderInternal(*Context);
        Context->CopyToBits(picture.data(), kSize * 4, TRect{0, 0, kSize, kSize});
        Context->EndSceneRendering();
        // Either form must draw exactly the reference colour in the middle.
        EXPECT_EQ(At(picture, 4, 4), expected) << std::hex << At(picture, 4, 4);
    }
}

}  // namespace
