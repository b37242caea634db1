/*
 * Tests shader source records and the TShaderManager registry. Var and GLSL shorten the building
 * of variables and of a single-source GLSL list. The ShaderRegistry fixture hooks the static
 * TShaderManager::OnShaderRelease to record the handle of each released shader. It also empties
 * the registry after each test, so the next test starts clean. Registering a name returns the
 * existing shader when kind, code and variables are equal, and otherwise replaces it and releases
 * the old one.
 */
#include "framework/context_shader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Arch = TContextShaderArch;
using Kind = TContextShaderVariableKind;

TContextShaderVariable Var(const char* AName, Kind AKind, int AIndex, int ASize) {
    return TContextShaderVariable::Create(AName, AKind, AIndex, ASize);
}

std::vector<TContextShaderSource> GLSL(const char* ACode, std::vector<TContextShaderVariable> AVars = {}) {
    return {TContextShaderSource::Create(Arch::GLSL, ACode, std::move(AVars))};
}

// Records the handles the registry gives back and leaves it empty afterwards.
struct ShaderRegistry : ::testing::Test {
    void SetUp() override {
        // The callback captures this fixture, so it must be cleared before the fixture is
        // destroyed.
        TShaderManager::OnShaderRelease = [this](TContextShader& AShader) { Released.push_back(AShader.GetHandle()); };
    }
    void TearDown() override {
        // Unregistering first means releases of any remaining shaders are still recorded; the
        // callback is cleared only afterwards.
        TShaderManager::UnregisterShaders();
        TShaderManager::OnShaderRelease = nullptr;
    }
    std::vector<uintptr_t> Released;
};

}  // namespace

TEST(ContextShaderRecords, SourceLookupPrefersTheArchitectureAndFallsBackToGLSL) {
    const TContextShader shader(
        "s", TContextShaderKind::PixelShader,
        {TContextShaderSource::Create(Arch::Undefined, "dropped"), TContextShaderSource::Create(Arch::GLSL, "first"),
         TContextShaderSource::Create(Arch::GLSL, "second", {Var("Color", Kind::Vector, 0, 1)})});
    // The Undefined source is dropped, and only one of the two GLSL sources is kept.
    ASSERT_EQ(shader.GetSources().size(), 1u);
    const TContextShaderSource* glsl = shader.GetSourceByArch(Arch::GLSL);
    ASSERT_NE(glsl, nullptr);
    // The later GLSL source wins over the earlier one.
    EXPECT_EQ(glsl->CodeAsText(), "second");
    ASSERT_EQ(glsl->Variables.size(), 1u);
    // A variable that is not a texture gets texture unit -1.
    EXPECT_EQ(glsl->Variables[0].TextureUnit, -1);
    // Asking for Undefined falls back to the GLSL source.
    EXPECT_EQ(shader.GetSourceByArch(Arch::Undefined), glsl);

    const TContextShader empty("e", TContextShaderKind::VertexShader, {});
    // With no sources, the lookup returns null.
    EXPECT_EQ(empty.GetSourceByArch(Arch::GLSL), nullptr);
}

TEST_F(ShaderRegistry, EqualContentIsSharedAndAnyDifferenceReplacesTheShader) {
    TContextShader* first = TShaderManager::RegisterShaderFromData(
        "default-1.fps", TContextShaderKind::PixelShader, GLSL("code A", {Var("Texture0", Kind::Texture, 0, 0)}));
    // The same name, kind, code and variables give back the same object, and nothing is released.
    EXPECT_EQ(TShaderManager::RegisterShaderFromData("default-1.fps", TContextShaderKind::PixelShader,
                                                     GLSL("code A", {Var("Texture0", Kind::Texture, 0, 0)})),
              first);
    EXPECT_EQ(TShaderManager::FindShader("default-1.fps"), first);
    EXPECT_TRUE(Released.empty());

    // Each change keeps length and variable count, which a digest of them would not tell apart.
    struct Change {
        const char* What;
        TContextShaderKind Kind;
        std::vector<TContextShaderSource> Sources;
    };
    const Change changes[] = {
        {"text of the same length", TContextShaderKind::PixelShader,
         GLSL("code B", {Var("Texture0", Kind::Texture, 0, 0)})},
        {"a variable", TContextShaderKind::PixelShader, GLSL("code B", {Var("Texture1", Kind::Texture, 0, 0)})},
        {"the kind", TContextShaderKind::VertexShader, GLSL("code B", {Var("Texture1", Kind::Texture, 0, 0)})},
    };
    TContextShader* current = first;
    uintptr_t handle = 10;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.What);
        // Giving the current shader a handle makes its replacement release that handle; the
        // handles run 11, 12, 13.
        current->SetHandle(++handle);
        TContextShader* next = TShaderManager::RegisterShaderFromData("default-1.fps", change.Kind, change.Sources);
        // Each change yields a new shader, found under the same name, holding the new code.
        EXPECT_NE(next, current);
        EXPECT_EQ(next->GetSources().front().Code, change.Sources.front().Code);
        EXPECT_EQ(TShaderManager::FindShader("default-1.fps"), next);
        ASSERT_FALSE(Released.empty());
        EXPECT_EQ(Released.back(), handle) << "the replaced shader's handle is given back";
        current = next;
    }
    // Replacements do not pile up: one name keeps one shader.
    EXPECT_EQ(TShaderManager::ShaderCount(), 1);
}

TEST_F(ShaderRegistry, UnregisteringReleasesOnlyCompiledShaders) {
    TShaderManager::RegisterShaderFromData("a.fvs", TContextShaderKind::VertexShader, GLSL("a"))->SetHandle(5);
    // b never gets a handle, so it is registered but has nothing to release.
    TShaderManager::RegisterShaderFromData("b.fps", TContextShaderKind::PixelShader, GLSL("b"));
    TShaderManager::RegisterShaderFromData("c.fps", TContextShaderKind::PixelShader, GLSL("c"))->SetHandle(6);

    // An unknown name is ignored.
    TShaderManager::UnregisterShader("unknown");
    TShaderManager::UnregisterShader("a.fvs");
    EXPECT_EQ(TShaderManager::FindShader("a.fvs"), nullptr);
    // Only a's handle 5 is released.
    EXPECT_EQ(Released, (std::vector<uintptr_t>{5}));

    TShaderManager::UnregisterShaders();
    EXPECT_EQ(TShaderManager::ShaderCount(), 0);
    // UnregisterShaders releases c's handle 6 but releases nothing for b, which had no handle.
    EXPECT_EQ(Released, (std::vector<uintptr_t>{5, 6}));
}
