// Builders set up the way the materials set them up, for the generator's tests and the benchmark.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/material/material_default_glsl.h"

struct TTestTexture {
    std::string Name;
    TQuillonTextureKind Kind = TQuillonTextureKind::Texture2D;
};

// One define set: "Both" goes into both builders (as the material's VS+FS switches), "FragmentOnly" into the
// fragment builder; the samplers are those the material source's bitmap entries would declare per stage.
struct TTestDefineSet {
    std::string Name;
    std::vector<std::string> Both;
    std::vector<std::string> FragmentOnly;
    std::vector<TTestTexture> VertexTextures;
    std::vector<TTestTexture> FragmentTextures;
};

inline void ApplyDefineSet(const TTestDefineSet& ASet, TQuillonNodeBuilder& AVertex, TQuillonNodeBuilder& AFragment) {
    for (const std::string& D : ASet.Both) {
        AVertex.AddDefine(D);
        AFragment.AddDefine(D);
    }
    for (const std::string& D : ASet.FragmentOnly) AFragment.AddDefine(D);
    auto Declare = [](TQuillonNodeBuilder& ABuilder, const std::vector<TTestTexture>& ATextures) {
        TQuillonCompositeNode* LNode = ABuilder.GetGlobals()->GetUniforms()->GetTextures();
        LNode->Clear();
        for (const TTestTexture& T : ATextures) LNode->AddNew<TQuillonGLSLTextureUniformNode>(T.Name, T.Kind);
    };
    Declare(AVertex, ASet.VertexTextures);
    Declare(AFragment, ASet.FragmentTextures);
}

// The demonstration's material: Lambert, lit, one 2D texture in the fragment stage, clipping plane as every
// composition defines it.
inline TTestDefineSet DemoDefineSet() {
    return {"Lambert", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE"}, {"USE_TEXTURE0"}, {}, {{"Texture0"}}};
}

struct TTestPrograms {
    std::unique_ptr<TQuillonGLSLVertexShader> Vertex;
    std::unique_ptr<TQuillonGLSLFragmentShader> Fragment;
};

inline TTestPrograms MakePrograms(const TTestDefineSet& ASet) {
    TTestPrograms P{std::make_unique<TQuillonGLSLVertexShader>(nullptr),
                    std::make_unique<TQuillonGLSLFragmentShader>(nullptr)};
    ApplyDefineSet(ASet, *P.Vertex, *P.Fragment);
    return P;
}

inline std::filesystem::path GoldenDir() {
    return std::filesystem::path(QUILLON_TESTS_DIR) / "engine/material/golden";
}

inline std::string ReadFileBytes(const std::filesystem::path& APath) {
    std::ifstream LIn(APath, std::ios::binary);
    std::ostringstream LText;
    LText << LIn.rdbuf();
    return LText.str();
}
