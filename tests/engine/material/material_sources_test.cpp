// The material sources of every shading model on a real engine context: their switches, defines and bitmap entries,
// programs that link, the pool's cap, pass inputs that go away, attached behaviours, and a plane drawn lit.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/context/context_shader.h"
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
#include "engine/scene/plane.h"
#include "material_context_fixture.h"

namespace {

using SM = TQuillonShadingModel;

// Gathers the display names of the source's bitmap pool in pool order. The tests compare these
// against ordered vectors, so a reordering of entries fails them just as a missing entry does.
std::vector<std::string> EntryNames(const TQuillonDefaultMaterialSource& ASource) {
    std::vector<std::string> names;
    for (int i = 0; i < ASource.GetBitmaps()->Count(); ++i)
        names.push_back(ASource.GetBitmaps()->GetItem(i)->GetDisplayName());
    return names;
}

// Same walk over the material's texture list. Comparing this and EntryNames against one expected
// vector checks that the material holds the pool's entries in the same order.
std::vector<std::string> TextureNames(TQuillonDefaultMaterial& AMaterial) {
    std::vector<std::string> names;
    for (int i = 0; i < AMaterial.GetTextures()->Count(); ++i)
        names.push_back(AMaterial.GetTextures()->GetItem(i)->GetDisplayName());
    return names;
}

// One row of the shading-model table. Make builds the source through the fixture, Model and the
// three flags are the expected switch values, and Entries is the exact ordered list of bitmap
// entry names.
struct TVariantCase {
    const char* Name;
    std::function<TQuillonDefaultMaterialSource*()> Make;
    SM Model;
    bool Specular, Texture0, VertexColor;
    std::vector<const char*> Defines;          // in both builders
    std::vector<const char*> FragmentDefines;  // in the fragment builder only
    std::vector<std::string> Entries;
};

using MaterialSources = MaterialContextTest;

// Every row of the table is built, checked and drawn in turn, so one failing model does not hide
// the others unless its program fails to link.
TEST_F(MaterialSources, EveryShadingModelPresetsItsSwitchesDefinesAndEntriesAndLinks) {
    // Shared by the NormalMap row, whose entries and defines are listed once here rather than
    // inline.
    const std::vector<std::string> kNormal = {"Texture0", "NormalMapTexture", "DisplacementMapTexture"};
    const std::vector<const char*> kNormalDefines = {"LIGHTING", "USE_TEXTURE", "DISPLACEMENT", "NORMALMAP", "BUMP"};
    // Row order only sets the order of the checks. Inside a row, Entries order matters: BumpMap
    // expects SpecularMapTexture before Texture0. VertexColor expects no bitmap entries and no
    // fragment-only defines.
    const TVariantCase kCases[] = {
        {"Lambert",
         [this] { return MakeSource<TQuillonLambertMaterialSource>(); },
         SM::smLambert,
         false,
         true,
         false,
         {"LIGHTING", "USE_TEXTURE"},
         {"USE_TEXTURE0"},
         {"Texture0"}},
        {"Phong",
         [this] { return MakeSource<TQuillonPhongMaterialSource>(); },
         SM::smPhong,
         true,
         true,
         false,
         {"LIGHTING", "USE_SPECULAR", "PHONG"},
         {"USE_TEXTURE0"},
         {"Texture0"}},
        {"Blinn",
         [this] { return MakeSource<TQuillonBlinnMaterialSource>(); },
         SM::smBlinnPhong,
         true,
         true,
         false,
         {"LIGHTING", "USE_SPECULAR", "BLINNPHONG"},
         {"USE_TEXTURE0"},
         {"Texture0"}},
        {"NormalMap",
         [this] { return MakeSource<TQuillonNormalMapMaterialSource>(); },
         SM::smBlinnPhong,
         true,
         true,
         false,
         kNormalDefines,
         {"USE_TEXTURE0"},
         kNormal},
        {"BumpMap",
         [this] { return MakeSource<TQuillonBumpMapMaterialSource>(); },
         SM::smBlinnPhong,
         true,
         true,
         false,
         {"SPECULARMAP", "NORMALMAP", "BUMP"},
         {"USE_TEXTURE0"},
         {"SpecularMapTexture", "Texture0", "NormalMapTexture", "DisplacementMapTexture"}},
        {"VertexColor",
         [this] { return MakeSource<TQuillonVertexColorMaterialSource>(); },
         SM::smBlinnPhong,
         true,
         false,
         true,
         {"LIGHTING", "USE_SPECULAR", "USE_VERTEXCOLOR"},
         {},
         {}},
        {"POM",
         [this] { return MakeSource<TQuillonPOMMaterialSource>(); },
         SM::smBlinnPhong,
         true,
         true,
         false,
         {"POM", "POM_DISCARD", "NORMALMAP"},
         {"USE_TEXTURE0"},
         {"Texture0", "NormalMapTexture", "DisplacementMapTexture", "POMTexture"}},
        {"PBR",
         [this] { return MakeSource<TQuillonPBRMaterialSource>(); },
         SM::smPBR,
         true,
         true,
         false,
         {"PBR", "POM", "NORMALMAP"},
         {"PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"},
         {"Texture0", "NormalMapTexture", "DisplacementMapTexture", "POMTexture", "MetalnessTexture",
          "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture", "SpecularMapTexture"}},
    };
    // One light is added before the loop, so every model is composed and drawn with it present.
    Context->AddLight(FrontLight());
    for (const TVariantCase& c : kCases) {
        // Each iteration builds a fresh source, so no settings carry over from one model to the
        // next.
        TQuillonDefaultMaterialSource* source = c.Make();
        TQuillonDefaultMaterial& material = *source->Material();
        EXPECT_EQ(source->GetShadingModel(), c.Model) << c.Name;
        // Lighting is expected on for every model, so it has no column in the table.
        EXPECT_TRUE(source->GetUseLighting()) << c.Name;
        EXPECT_EQ(source->GetUseSpecular(), c.Specular) << c.Name;
        EXPECT_EQ(source->GetUseTexture0(), c.Texture0) << c.Name;
        EXPECT_EQ(source->GetUseVertexColor(), c.VertexColor) << c.Name;
        // Shared defines must appear in both the vertex and fragment node builders. The failure
        // message names both the case and the define.
        for (const char* define : c.Defines) {
            EXPECT_TRUE(material.GetVSNode()->Defined(define)) << c.Name << ": " << define;
            EXPECT_TRUE(material.GetFSNode()->Defined(define)) << c.Name << ": " << define;
        }
        // These defines are checked only in the fragment builder; their state in the vertex
        // builder is left unchecked.
        for (const char* define : c.FragmentDefines)
            EXPECT_TRUE(material.GetFSNode()->Defined(define)) << c.Name << ": " << define;
        // The pool and the material's texture list must both equal the row's list exactly,
        // including order.
        EXPECT_EQ(EntryNames(*source), c.Entries) << c.Name;
        EXPECT_EQ(TextureNames(material), c.Entries) << c.Name;

        // The composed programs compile, link and take the block.
        Frame(&material);
        // Frame composes and draws once. The program is then looked up by its vertex/pixel shader
        // pair, and a null result means compiling or linking failed. The log lines are printed to
        // show why, and ASSERT ends the test at the first model that fails.
        TShaderProgram* program = TQuillonContext::GetProgram(material.GetVertexShader(), material.GetPixelShader());
        ASSERT_NE(program, nullptr) << c.Name << "\n" << ::testing::PrintToString(Log->Lines());
        // The linked program must expose the material's "ShaderData" uniform block.
        EXPECT_NE(program->GetUniformBufferByName("ShaderData"), nullptr) << c.Name;
    }
}

TEST_F(MaterialSources, ModelSpecificSettingsChangeOnlyWhatTheyName) {
    auto* pbr = MakeSource<TQuillonPBRMaterialSource>();
    // data is a const reference into the material, so later reads see what the setters wrote
    // without fetching it again.
    const TQuillonShaderData& data = pbr->Material()->GetShaderData();
    // PBR defaults: ambient 0.03 with alpha 1, displacement {0.05, 0.05, 0.05, 0.5}, normal
    // intensity 0.1.
    EXPECT_EQ(data.Material.Ambient, (TAlphaColorF{0.03f, 0.03f, 0.03f, 1.0f}));
    EXPECT_EQ(data.Material.Displacement, (TVector3D{0.05f, 0.05f, 0.05f, 0.5f}));
    EXPECT_FLOAT_EQ(pbr->GetNormalIntensity(), 0.1f);
    // Component 1 is Y. The vector goes from {0.05, 0.05, 0.05, 0.5} to {0.05, 0.3, 0.05, 0.5},
    // and the other three components stay unchanged.
    pbr->SetDisplacementComponent(1, 0.3f);
    EXPECT_EQ(data.Material.Displacement, (TVector3D{0.05f, 0.3f, 0.05f, 0.5f}));

    // Edge discarding starts on for PBR. Turning it off removes POM_DISCARD from the vertex
    // builder, and the getter follows.
    EXPECT_TRUE(pbr->GetParallaxDiscardEdges());
    pbr->SetParallaxDiscardEdges(false);
    EXPECT_FALSE(pbr->Material()->GetVSNode()->Defined("POM_DISCARD"));
    EXPECT_FALSE(pbr->GetParallaxDiscardEdges());

    // Baseline: ErrorOf reports an empty string when the callable raises nothing, so the messages
    // below come from the getters themselves.
    EXPECT_EQ(ErrorOf([] {}), "");
    auto* vertexColor = MakeSource<TQuillonVertexColorMaterialSource>();
    // Asking a source for a texture entry its model does not have raises an error naming that
    // entry. Here VertexColor lacks Texture0.
    EXPECT_EQ(ErrorOf([&] { vertexColor->GetTexture(); }), "Texture0 not activated in material");
    auto* bump = MakeSource<TQuillonBumpMapMaterialSource>();
    // BumpMap carries a specular map entry, so its getter returns one instead of raising.
    EXPECT_NE(bump->GetSpecularMap(), nullptr);
    auto* lambert = MakeSource<TQuillonLambertMaterialSource>();
    EXPECT_EQ(ErrorOf([&] { lambert->GetNormalMap(); }), "NormalMapTexture not activated in material");

    // A vertex-colour material loses texturing again after the composition that switched it on.
    vertexColor->SetUseTexturing(true);
    // Asking for texturing on a vertex-colour source still leaves USE_TEXTURE undefined. The
    // vertex source is non-empty, so a composition did run.
    EXPECT_FALSE(vertexColor->Material()->GetVSNode()->Defined("USE_TEXTURE"));
    EXPECT_NE(vertexColor->Material()->GetVSShaderSource().CodeAsText(), "");
}

// ---------------------------------------------------------------------------------------------------------------
// Bitmap entries

TEST_F(MaterialSources, ShadowsAddAndRemoveTheEightDynamicShadowMapEntries) {
    // Lambert holds only Texture0, so the shadow maps land right after it.
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    source->SetShadows(true);
    std::vector<std::string> expected = {"Texture0"};
    // Builds the expected names ShadowMapTexture0 through ShadowMapTexture7, appended after the
    // model's entry.
    for (int i = 0; i < 8; ++i) expected.push_back("ShadowMapTexture" + std::to_string(i));
    EXPECT_EQ(EntryNames(*source), expected);
    EXPECT_EQ(TextureNames(*source->Material()), expected);
    // Shadow-map entries are flagged dynamic. The last one is checked as a sample.
    EXPECT_TRUE(source->FindBitmapEntryByName("ShadowMapTexture7")->GetIsDynamic());
    Frame(source->Material());
    EXPECT_NE(TQuillonContext::GetProgram(source->Material()->GetVertexShader(), source->Material()->GetPixelShader()),
              nullptr);

    // Turning shadows off removes all eight entries and leaves only the model's own.
    source->SetShadows(false);
    EXPECT_EQ(EntryNames(*source), std::vector<std::string>{"Texture0"});
    EXPECT_EQ(TextureNames(*source->Material()), std::vector<std::string>{"Texture0"});
}

TEST_F(MaterialSources, APBRSourceWithShadowsLeavesOutTheSeventeenthEntryOnceAndKeepsTheOthersWorking) {
    // PBR brings nine entries. Adding eight shadow maps makes seventeen, one more than the pool
    // cap of sixteen named in the error below.
    auto* source = MakeSource<TQuillonPBRMaterialSource>();
    // Snapshot of the model's own entries, used to check they survive the cap and come back intact
    // once shadows are off.
    const std::vector<std::string> model = EntryNames(*source);
    source->SetShadows(true);
    // A second reconciliation, to show that the left-out entry is not reported a second time.
    source->UpdateDefaultBitmaps();
    // The pool fills exactly to its cap instead of failing outright.
    ASSERT_EQ(source->GetBitmaps()->Count(), TQuillonDefaultMaterialSource::MaxPoolEntries);
    // The model's own entries came first, so the last shadow map is the one left out.
    for (const std::string& name : model) EXPECT_NE(source->FindBitmapEntryByName(name), nullptr) << name;
    EXPECT_EQ(source->FindBitmapEntryByName("ShadowMapTexture7"), nullptr);
    // Counts log lines that start with "<WARNING> " and quote the left-out entry's name.
    const auto reports = [&] {
        int count = 0;
        for (const std::string& line : Log->Lines())
            if (line.find("<WARNING> ") == 0 && line.find("\"ShadowMapTexture7\"") != std::string::npos) ++count;
        return count;
    };
    EXPECT_EQ(reports(), 1) << "reconciled twice, reported once";

    // The entries it holds still update; only a new one hits the cap, and nothing changes then.
    TBitmap image(1, 1);
    // An entry already in the full pool can still take a new image.
    source->SetTexture(&image);
    EXPECT_EQ(source->GetTexture()->GetWidth(), 1);
    // Adding an existing name at the cap updates that entry and returns it.
    EXPECT_NE(source->AddBitmapEntry("Texture0", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                                     TQuillonTextureDataType::dtUnsignedByte, false, true, false,
                                     TContextShaderKind::PixelShader, TQuillonTextureKind::Texture2D),
              nullptr);
    // A name not yet in the pool fails with the cap message, and the count stays at sixteen.
    EXPECT_EQ(ErrorOf([&] {
                  source->AddBitmapEntry("Extra", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                                         TQuillonTextureDataType::dtUnsignedByte, false, true, false,
                                         TContextShaderKind::PixelShader, TQuillonTextureKind::Texture2D);
              }),
              "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
    EXPECT_EQ(source->GetBitmaps()->Count(), 16);
    // The capped source still composes and links a program.
    Frame(source->Material());
    EXPECT_NE(TQuillonContext::GetProgram(source->Material()->GetVertexShader(), source->Material()->GetPixelShader()),
              nullptr);

    // Without shadows the shadow maps go; switched on again, the left-out one is reported again.
    source->SetShadows(false);
    // With shadows off, the pool equals the model snapshot again, in the same order.
    EXPECT_EQ(EntryNames(*source), model);
    source->SetShadows(true);
    EXPECT_EQ(source->FindBitmapEntryByName("ShadowMapTexture7"), nullptr);
    // Turning shadows on again re-runs the cap check, which logs a second warning.
    EXPECT_EQ(reports(), 2);
}

TEST_F(MaterialSources, AddBitmapEntryReplacesAnotherKindAndKeepsAFilledEntryOfTheSameFormats) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    TBitmap image(2, 1);
    // A 2x1 filled image, so the later width check shows whether the entry kept its bitmap.
    image.Clear(0xFF112233);
    source->SetTexture(&image);
    // Held to compare pointer identity with what AddBitmapEntry returns.
    TQuillonBitmapPoolEntry* original = source->FindBitmapEntryByName("Texture0");

    // Same kind and formats, filled image: only the plain settings change.
    TQuillonBitmapPoolEntry* kept = source->AddBitmapEntry(
        "Texture0", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TQuillonTextureDataType::dtUnsignedByte, true, false,
        true, TContextShaderKind::VertexShader, TQuillonTextureKind::Texture2D);
    // The existing entry is returned and updated in place. Its flags and shader kind change, and
    // its 2-pixel-wide image is kept.
    EXPECT_EQ(kept, original);
    EXPECT_TRUE(kept->GetIsDynamic());
    EXPECT_EQ(kept->GetShaderKind(), TContextShaderKind::VertexShader);
    EXPECT_FALSE(kept->GetProtectFormatSettings());
    EXPECT_EQ(kept->GetBitmap()->GetWidth(), 2);

    // Another kind: a new, empty entry in its place.
    TQuillonBitmapPoolEntry* replaced = source->AddBitmapEntry(
        "Texture0", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TQuillonTextureDataType::dtUnsignedByte, false, true,
        true, TContextShaderKind::PixelShader, TQuillonTextureKind::CubeMap);
    // The replacement takes the new kind and starts with an empty bitmap, so the old image is not
    // carried over.
    EXPECT_EQ(replaced->GetTextureKind(), TQuillonTextureKind::CubeMap);
    EXPECT_TRUE(replaced->GetBitmap()->IsEmpty());
    // The replacement takes the old entry's slot in both pool and material, so each still holds
    // one entry.
    EXPECT_EQ(source->GetBitmaps()->Count(), 1);
    EXPECT_EQ(source->Material()->GetTextures()->Count(), 1);

    // An empty entry name is refused with its own message.
    EXPECT_EQ(ErrorOf([&] {
                  source->AddBitmapEntry("", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                                         TQuillonTextureDataType::dtUnsignedByte, false, true, false,
                                         TContextShaderKind::PixelShader, TQuillonTextureKind::Texture2D);
              }),
              "failed to add bitmap to pool - no entry name supplied!");
}

// ---------------------------------------------------------------------------------------------------------------
// Pass inputs

class TTestPass : public TComponent, public IQuillonMaterialPassInput {
public:
    using TComponent::TComponent;
    // Always enabled and with no output texture: just enough to be assigned to a source's pass
    // slots.
    bool GetPassEnabled() const override { return true; }
    TTexture* GetPassOutputTexture() const override { return nullptr; }
};

TEST_F(MaterialSources, ARemovedPassLeavesNoInputThatNamesIt) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    // Created with no owner, so the test deletes both passes itself.
    auto* pass = new TTestPass(nullptr);
    auto* other = new TTestPass(nullptr);
    // One pass fills three slots, while the environment slot holds a different pass so the test
    // can check that it survives.
    source->SetDepthPass(pass);
    source->SetReflectionPass(pass);
    source->SetShadowMapPass(3, pass);
    source->SetEnvironmentPass(other);
    // Assigning a depth pass defines DEPTH in the vertex builder.
    EXPECT_TRUE(source->Material()->GetVSNode()->Defined("DEPTH"));
    Frame(source->Material());

    // Deleting the pass clears every slot that named it, and only those. It also drops DEPTH from
    // both builders.
    delete pass;
    EXPECT_EQ(source->GetDepthPass(), nullptr);
    EXPECT_EQ(source->GetReflectionPass(), nullptr);
    EXPECT_EQ(source->GetShadowMapPass(3), nullptr);
    EXPECT_EQ(source->GetEnvironmentPass(), other);
    EXPECT_FALSE(source->Material()->GetVSNode()->Defined("DEPTH"));
    EXPECT_FALSE(source->Material()->GetFSNode()->Defined("DEPTH"));
    // A frame after the removal checks that the material still draws without the pass.
    Frame(source->Material());
    // The environment pass is freed last, after its slot has been shown to still hold it.
    delete other;
}

// ---------------------------------------------------------------------------------------------------------------
// Behaviours

// Records its hooks and hands over a fresh block on each registration, or the same one again when Reuse is set.
class TTestBehaviour : public TQuillonMaterialBehaviour {
public:
    // Keeps a reference to the journal, so the journal must outlive the behaviour. Each test
    // declares it first.
    TTestBehaviour(TComponent* AOwner, std::string ATag, std::vector<std::string>& AJournal)
        : TQuillonMaterialBehaviour(AOwner), FTag(std::move(ATag)), FJournal(AJournal) {}

    // When set, registration hands back the previous block instead of allocating a new one.
    bool Reuse = false;
    // The block handed over most recently. Each new one is a zeroed 16-byte array.
    void* Last = nullptr;

    // Names the block "Test" plus the tag, matching the declaration in DoOnCreateShader. The
    // block's 16 bytes fit its single vec4.
    bool DoOnRegisterUniformBuffer(std::string& AName, void*& AUBO, int& AUBOSize) override {
        AName = "Test" + FTag;
        if (!Reuse || Last == nullptr) Last = new uint8_t[16]();
        AUBO = Last;
        AUBOSize = 16;
        return true;
    }
    // Declares its block in the fragment program.
    void DoOnCreateShader(TQuillonNodeBuilder* ABuilder, TContextShaderKind AKind) override {
        Note("create", AKind);
        // Only the fragment program declares the block, so only the fragment call adds a node.
        if (AKind == TContextShaderKind::PixelShader)
            FNode = ABuilder->GetGlobals()->GetFunctions()->AddNew<TQuillonShaderFuncNode>(
                "layout(std140) uniform Test" + FTag + " { vec4 _Value; };");
    }
    // Intentionally empty; the test checks create and remove hooks only.
    void DoOnUpdateShader(TQuillonNodeBuilder*, TContextShaderKind) override {}
    // Removes just the node this behaviour added and clears FNode, so a second removal does
    // nothing.
    void DoOnRemoveShader(TQuillonNodeBuilder* ABuilder, TContextShaderKind AKind) override {
        Note("remove", AKind);
        if (AKind == TContextShaderKind::PixelShader && FNode != nullptr) {
            ABuilder->GetGlobals()->GetFunctions()->Remove(FNode);
            FNode = nullptr;
        }
    }
    void Apply(TQuillonDefaultMaterial*, TContext3D&, TQuillonMaterialBehaviourItem* AItem) override {
        // Writes into the block the material pushes: freed memory shows under the address sanitizer.
        if (AItem->GetUBO() != nullptr) static_cast<uint8_t*>(AItem->GetUBO())[0] = 1;
    }

private:
    void Note(const char* AWhat, TContextShaderKind AKind) {
        // Journal lines read like "A create VS" or "B remove FS".
        FJournal.push_back(FTag + " " + AWhat + (AKind == TContextShaderKind::VertexShader ? " VS" : " FS"));
    }
    std::string FTag;
    std::vector<std::string>& FJournal;
    // The declaration node added to the fragment builder, or null when none is held.
    TQuillonNodeEntity* FNode = nullptr;
};

TEST_F(MaterialSources, ReplacingABehaviourRunsTheOldRemovalHooksFirstAndRecomposesOnce) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    std::vector<std::string> journal;
    // Stack objects, declared after the journal so the journal outlives them.
    TTestBehaviour a(nullptr, "A", journal);
    TTestBehaviour b(nullptr, "B", journal);
    a.OnDetached = [&](TObject*) { journal.push_back("A detached"); };
    b.OnAttached = [&](TObject*) { journal.push_back("B attached"); };
    source->AttachMaterialBehaviour(&a);
    ASSERT_TRUE(source->MaterialBehaviourAttached(&a));
    // Cleared after attaching, so only the replacement's hooks are compared below.
    journal.clear();

    int changes = 0;
    // Installed after attaching, so the count covers only the replacement. One change means one
    // recomposition.
    source->Material()->OnChange = [&](TObject*) { ++changes; };
    source->GetBehaviours()->GetItem(0)->SetBehaviour(&b);
    // The old behaviour's removal hooks and detach run before any of the new one's hooks, vertex
    // before fragment in each pair.
    EXPECT_EQ(journal, (std::vector<std::string>{"A remove VS", "A remove FS", "A detached", "B create VS",
                                                 "B create FS", "B attached"}));
    EXPECT_EQ(changes, 1);
    // The new behaviour takes the old one's index, and the old one is no longer found.
    EXPECT_EQ(source->IndexOfMaterialBehaviour(&b), 0);
    EXPECT_EQ(source->IndexOfMaterialBehaviour(&a), -1);

    // Setting the same behaviour again adds no second set of nodes.
    journal.clear();
    // Captured before setting the same behaviour again, to show the fragment text does not change.
    const std::string fragment = source->Material()->GetFSShaderSource().CodeAsText();
    source->GetBehaviours()->GetItem(0)->SetBehaviour(&b);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(source->Material()->GetFSShaderSource().CodeAsText(), fragment);
}

TEST_F(MaterialSources, BehaviourBlocksStayValidWhileAProgramUsesThem) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    std::vector<std::string> journal;
    // On the heap so the test can delete it while the source still lists it.
    auto* behaviour = new TTestBehaviour(nullptr, "A", journal);
    source->AttachMaterialBehaviour(behaviour);
    TQuillonDefaultMaterial* material = source->Material();
    Frame(material);
    TShaderProgram* program = TQuillonContext::GetProgram(material->GetVertexShader(), material->GetPixelShader());
    ASSERT_NE(program, nullptr);
    ASSERT_NE(program->GetUniformBufferByName("TestA"), nullptr);
    // The linked program's block points at the exact memory the behaviour allocated.
    EXPECT_EQ(program->GetUniformBufferByName("TestA")->Data, behaviour->Last);

    // The same block handed over again is kept, not freed.
    behaviour->Reuse = true;
    TQuillonMaterialBehaviourItem* item = source->GetBehaviours()->GetItem(0);
    // With Reuse set, registration returns the pointer the item already holds, and the item keeps
    // it.
    item->OnRegisterUniformBuffer(material, *Context, program);
    EXPECT_EQ(item->GetUBO(), behaviour->Last);
    // This frame writes through the kept block in Apply, so a freed block would show up here.
    Frame(material);

    // A fresh block replaces the old one in the program too.
    behaviour->Reuse = false;
    // Without Reuse a new block is allocated. The program's block must then point at the item's
    // new memory.
    item->OnRegisterUniformBuffer(material, *Context, program);
    EXPECT_EQ(program->GetUniformBufferByName("TestA")->Data, item->GetUBO());
    Frame(material);

    // Detaching takes the block out of the program before it is freed; removing the component only forgets it.
    source->DetachMaterialBehaviour(behaviour);
    // After detaching, the program no longer lists the behaviour's block.
    EXPECT_EQ(program->GetUniformBufferByName("TestA"), nullptr);
    Frame(material);
    source->AttachMaterialBehaviour(behaviour);
    delete behaviour;
    // Deleting an attached behaviour clears the item's reference instead of leaving it dangling.
    EXPECT_EQ(source->GetBehaviours()->GetItem(0)->GetBehaviour(), nullptr);
    Frame(material);
}

// ---------------------------------------------------------------------------------------------------------------
// The layered material and the scene's plane

TEST_F(MaterialSources, TheLayeredMaterialNamesItsLayersMaterials) {
    auto* lambert = MakeSource<TQuillonLambertMaterialSource>();
    // Layers may hold a null source; that layer then has no material.
    TQuillonLayeredMaterialSource layered(nullptr);
    layered.AddLayer("base", lambert);
    layered.AddLayer("none", nullptr);
    auto* material = static_cast<TQuillonLayeredMaterial*>(layered.ValidMaterial());
    // The null layer still counts, so two layers give two materials.
    EXPECT_EQ(material->GetMaterialsCount(), 2);
    EXPECT_EQ(material->GetLayerMaterial(*Context, 0), lambert->Material());
    EXPECT_EQ(material->GetLayerMaterial(*Context, 1), nullptr);
    // An index past the last layer returns null.
    EXPECT_EQ(material->GetMaterialItem(*Context, 2), nullptr);
    // The layered material is applied inside scene rendering and must leave a current program and
    // a current layered material. The current layered material is reset to null before rendering
    // ends.
    ASSERT_TRUE(Context->BeginSceneRendering());
    Context->ApplyMaterial(material);
    EXPECT_NE(TQuillonContext::GetCurrentProgram(), nullptr) << ::testing::PrintToString(Log->Lines());
    EXPECT_EQ(Context->GetCurrentLayeredMaterial(), material);
    Context->SetCurrentLayeredMaterial(nullptr);
    Context->EndSceneRendering();
    Sources.clear();  // the layer's source goes first: the layer forgets it
    EXPECT_EQ(material->GetLayerMaterial(*Context, 0), nullptr);
}

TEST_F(MaterialSources, ThePlaneOfTheSceneIsDrawnLitThroughTheLambertSource) {
    auto* source = MakeSource<TQuillonLambertMaterialSource>();
    TBitmap image(1, 1);
    // One texel of a known colour, so lit pixels can be compared exactly.
    image.Clear(0xFF80C040);
    source->SetTexture(&image);
    // Nearest filtering, so every sampled pixel equals the single texel exactly.
    // AssignBitmapsToMaterial then passes the changed entry to the material.
    source->GetBitmaps()->GetItem(0)->SetTextureMinMagFilter(TTextureFilter::Nearest, TTextureFilter::Nearest);
    source->AssignBitmapsToMaterial();
    TQuillonPlane plane(nullptr);
    // A 2x2 plane filling enough of the view that both the centre (4,4) and the corner (0,0) hit
    // it.
    plane.SetWidth(2);
    plane.SetHeight(2);
    plane.SetMaterialSource(source);

    auto draw = [&] {
        // Row stride is kSize*4 bytes, four bytes per pixel.
        std::vector<TAlphaColor> pixels(kSize * kSize, 0);
        EXPECT_TRUE(Context->BeginSceneRendering());
        Context->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        plane.RenderInternal(*Context);
        Context->CopyToBits(pixels.data(), kSize * 4, TRect{0, 0, kSize, kSize});
        Context->EndSceneRendering();
        return pixels;
    };
    // Unlit: black; lit: the texel. The plane has two faces at the same depth, so a light on either side lights
    // whichever face the draw leaves on top.
    EXPECT_EQ(At(draw(), 4, 4), 0xFF000000u);
    TQuillonShaderLight back = FrontLight();
    // A copy of the front light mirrored in Z, so the light sits on the other side of the plane.
    back.Position.Z = -back.Position.Z;
    Context->AddLight(FrontLight());
    Context->AddLight(back);
    const std::vector<TAlphaColor> lit = draw();
    // Centre and corner both equal the texel 0xFF80C040 exactly: full light, no filtering mix.
    EXPECT_EQ(At(lit, 4, 4), 0xFF80C040u);
    EXPECT_EQ(At(lit, 0, 0), 0xFF80C040u);

    // A half-transparent plane: its draw's opacity reaches the material (and scales the written alpha); between
    // draws the context's opacity is 1 again.
    plane.SetOpacity(0.5f);
    const std::vector<TAlphaColor> faded = draw();
    EXPECT_FLOAT_EQ(source->Material()->GetShaderData().Material.Features.X, 0.5f);
    EXPECT_FLOAT_EQ(Context->GetCurrentOpacity(), 1.0f);
    // Alpha is 0xFF scaled by 0.5, which is 127.5, so 128 is checked with a tolerance of one.
    EXPECT_NEAR(int(At(faded, 4, 4) >> 24), 128, 1) << std::hex << At(faded, 4, 4);
}

}  // namespace
