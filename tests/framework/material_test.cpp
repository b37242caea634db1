/*
 * Tests how a material source creates its one material, initialises it and frees it, and how a
 * material change repaints the controls registered with the source until either the control or the
 * source is freed. It also checks that Apply hands the material's shaders to a context and clears
 * the modified flag. Counting subclasses write construction, initialisation and destruction into a
 * shared journal, so the test can check their order.
 */
#include "framework/material.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/context3d.h"
#include "framework/context_shader.h"
#include "support/fake_viewport.h"

namespace {

// Journals its initialisation and destruction so the test can check that both happen, in that
// order.
class TCountingMaterial : public TCustomMaterial {
public:
    explicit TCountingMaterial(std::vector<std::string>* AJournal) : Journal(AJournal) {}
    ~TCountingMaterial() override { Journal->push_back("free material"); }

    std::vector<std::string>* Journal;

protected:
    void DoInitialize() override { Journal->push_back("initialize"); }
};

class TCountingSource : public TMaterialSource {
public:
    TCountingSource(TComponent* AOwner, std::vector<std::string>* AJournal)
        : TMaterialSource(AOwner), Journal(AJournal) {}
    std::vector<std::string>* Journal;
    int Created = 0;

protected:
    // Counts its calls so the test can show that repeated ValidMaterial calls create only one
    // material.
    std::unique_ptr<TMaterial> CreateMaterial() override {
        ++Created;
        return std::make_unique<TCountingMaterial>(Journal);
    }
};

TEST(MaterialSource, CreatesItsMaterialOnceInitialisesItAndFreesItWithTheSource) {
    std::vector<std::string> journal;
    auto* source = new TCountingSource(nullptr, &journal);
    // No material exists until ValidMaterial asks for one, because GetMaterial does not create
    // one.
    EXPECT_EQ(source->GetMaterial(), nullptr);
    TMaterial* material = TMaterialSource::ValidMaterial(source);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(source->ValidMaterial(), material);
    EXPECT_EQ(source->Created, 1);
    EXPECT_TRUE(material->IsInitialized());
    // The static form accepts a null source and answers null.
    EXPECT_EQ(TMaterialSource::ValidMaterial(nullptr), nullptr);
    // Deleting the source frees its material, which writes the last journal entry.
    delete source;
    EXPECT_EQ(journal, (std::vector<std::string>{"initialize", "free material"}));
}

TEST(MaterialSource, MaterialChangeRepaintsRegisteredControlsUntilEitherSideGoes) {
    std::vector<std::string> journal;
    TFakeViewport viewport(nullptr);
    auto* first = new TDummy(nullptr);
    auto* second = new TDummy(nullptr);
    viewport.AddObject(first);
    viewport.AddObject(second);
    auto* source = new TCountingSource(nullptr, &journal);
    source->AddChangeNotifier(first);
    source->AddChangeNotifier(first);  // registering twice repaints once
    source->AddChangeNotifier(second);

    // Renders counts the fake viewport's repaints and is reset so that only repaints caused by
    // Changed are counted. With two distinct controls registered, one change gives two repaints.
    viewport.Renders = 0;
    TMaterial* material = source->ValidMaterial();
    material->Changed();
    EXPECT_TRUE(material->IsModified());
    EXPECT_EQ(viewport.Renders, 2);

    delete first;  // the link is cleared, no repaint of a freed control
    material->Changed();
    // Only the second control remains registered, so the change adds exactly one repaint.
    EXPECT_EQ(viewport.Renders, 3);
    EXPECT_EQ(source->GetChangeNotifiers().size(), 1u);

    delete source;  // the control outlives the source and holds nothing of it
    delete second;
}

// Records the shader pair it is given.
class TShaderContext : public TContext3D {
public:
    TContextShader* Vertex = nullptr;
    TContextShader* Pixel = nullptr;

protected:
    // Records the pointers instead of binding them, so the test can compare them.
    void DoSetShaders(TContextShader* AVertex, TContextShader* APixel) override {
        Vertex = AVertex;
        Pixel = APixel;
    }
};

class TShaderMaterial : public TCustomMaterial {
public:
    TShaderMaterial(TContextShader* AVertex, TContextShader* APixel) {
        FVertexShader = AVertex;
        FPixelShader = APixel;
    }
};

TEST(Material, ApplySetsItsShadersAndClearsTheModifiedFlag) {
    TContextShader vertex("v", TContextShaderKind::VertexShader, {});
    TContextShader pixel("p", TContextShaderKind::PixelShader, {});
    TShaderMaterial material(&vertex, &pixel);
    TShaderContext context;
    int changes = 0;
    material.OnChange = [&](TObject*) { ++changes; };
    // Changed both fires OnChange and sets the modified flag that Apply later clears.
    material.Changed();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(material.IsModified());
    material.Apply(context);
    EXPECT_EQ(context.Vertex, &vertex);
    EXPECT_EQ(context.Pixel, &pixel);
    EXPECT_FALSE(material.IsModified());
}

}  // namespace
