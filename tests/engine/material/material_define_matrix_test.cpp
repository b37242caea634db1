// Both programs over every shading model and switch combination the material sources produce, kept as hashes of
// their texts: a change to any node that should leave a combination alone shows here as a changed line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "material_test_helpers.h"
#include "support/golden_text.h"

namespace {

// FNV-1a, 64 bits: stable across platforms and runs.
std::string TextHash(const std::string& AText) {
    // Each byte is XORed in before the multiply, which is the FNV-1a order. Iterating as unsigned
    // char keeps bytes above 0x7F from sign-extending into the upper bits.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char c : AText) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
    // Sixteen hex digits plus the terminator. %016llx pads with zeros, so every hash has the same
    // width and the golden table's columns line up. The cast makes the argument match %llx
    // whatever type uint64_t is on the platform.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The switch sets of the sources and setters, before the shading model is added.
std::vector<TTestDefineSet> SwitchSets() {
    // The environment set's texture must be a cube map; every other texture here takes
    // TTestTexture's default kind.
    const TTestTexture kCube{"EnvironmentTexture", TQuillonTextureKind::CubeMap};
    // Each set gives a name, two switch lists and two texture lists. Every set starts with
    // CLIPPINGPLANE, so the unlit rows carry the fewest switches.
    std::vector<TTestDefineSet> sets = {
        {"unlit", {"CLIPPINGPLANE"}, {}, {}, {}},
        {"lit", {"CLIPPINGPLANE", "LIGHTING"}, {}, {}, {}},
        {"lit specular", {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR"}, {}, {}, {}},
        {"texture0", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE"}, {"USE_TEXTURE0"}, {}, {{"Texture0"}}},
        {"unlit texture0", {"CLIPPINGPLANE", "USE_TEXTURE"}, {"USE_TEXTURE0"}, {}, {{"Texture0"}}},
        {"normal map",
         {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "NORMALMAP", "BUMP"},
         {"USE_TEXTURE0"},
         {},
         {{"Texture0"}, {"NormalMapTexture"}}},
        {"specular map",
         {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "SPECULARMAP"},
         {},
         {},
         {{"SpecularMapTexture"}}},
        {"emissive map", {"CLIPPINGPLANE", "USE_TEXTURE", "EMISSIVEMAP"}, {}, {}, {{"EmissiveMapTexture"}}},
        {"displacement",
         {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "DISPLACEMENT"},
         {},
         {{"DisplacementMapTexture"}},
         {}},
        {"parallax",
         {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "NORMALMAP", "BUMP", "POM", "DEPTH"},
         {"USE_TEXTURE0"},
         {},
         {{"Texture0"}, {"NormalMapTexture"}, {"DepthTexture"}}},
        {"shadow mapping",
         {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "SHADOW", "SHADOWMAPPING"},
         {},
         {},
         {{"ShadowMapTexture0"}}},
        {"variance shadow mapping",
         {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "SHADOW", "VARIANCESHADOWMAPPING"},
         {},
         {},
         {{"ShadowMapTexture0"}}},
        {"reflection", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "REFLECTION"}, {}, {}, {{"ReflectionTexture"}}},
        {"refraction", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "REFRACTION"}, {}, {}, {{"RefractionTexture"}}},
        {"environment", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "ENVIRONMENT"}, {}, {}, {kCube}},
        {"depth", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "DEPTH"}, {}, {}, {{"DepthTexture"}}},
        {"alpha cut-off", {"CLIPPINGPLANE", "LIGHTING"}, {"USE_ALPHACUTOFF"}, {}, {}},
        {"colour clipping", {"CLIPPINGPLANE", "LIGHTING"}, {"USE_COLORCLIP"}, {}, {}},
        {"vertex colour", {"CLIPPINGPLANE", "LIGHTING", "USE_VERTEXCOLOR"}, {}, {}, {}},
        {"physical textures",
         {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE"},
         {"USE_TEXTURE0", "PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO",
          "PBR_TEX_EMISSIVE", "PBR_TEX_SPECULAR"},
         {},
         {{"Texture0"}}},
        {"deferred", {"CLIPPINGPLANE", "LIGHTING", "DEFERRED"}, {}, {}, {}},
        {"deprecated outputs", {"CLIPPINGPLANE", "LIGHTING", "DEPRECATED"}, {}, {}, {}},
    };
    // One more set per tone mapping define, each on the plain lit switches and named "lit "
    // followed by the define. A new tone mapping define therefore adds four rows to the table, one
    // per shading model.
    for (const char* tonemap : QuillonToneMappingDefines)
        sets.push_back({std::string("lit ") + tonemap, {"CLIPPINGPLANE", "LIGHTING"}, {tonemap}, {}, {}});
    return sets;
}

// The table has four times as many rows as SwitchSets returns (22 fixed sets plus the tone mapping
// ones), always in the same order, so the golden file compares line by line.
TEST(GoldenTexts, EveryShadingModelAndSwitchCombination) {
    // The empty entry adds no shading-model switch; its rows are labelled LAMBERT.
    const char* const kModels[] = {"", "PHONG", "BLINNPHONG", "PBR"};
    std::string table;
    for (const char* model : kModels) {
        // Taken by value, so the model is pushed onto this copy's Both list only.
        for (TTestDefineSet set : SwitchSets()) {
            if (*model != '\0') set.Both.push_back(model);
            const TTestPrograms programs = MakePrograms(set);
            // Row layout: model, " / ", set name, a tab, the vertex program's hash, a tab, the
            // fragment program's hash. For example "PBR / lit" is followed by two 16-digit hashes.
            table += std::string(*model != '\0' ? model : "LAMBERT") + " / " + set.Name + "\t" +
                     TextHash(programs.Vertex->ToString()) + "\t" + TextHash(programs.Fragment->ToString()) + "\n";
        }
    }
    ExpectGoldenText(table, "engine/material/golden", "define_matrix.txt");
}

}  // namespace
