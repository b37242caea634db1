// A model's source and the model file it keeps inside the stored form: set from a file, written with the form, read
// back without the file, and every way setting the source can go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/material/material.h"
#include "engine/material/material_context_fixture.h"
#include "engine/scene/duplicator.h"
#include "engine/scene/model.h"
#include "framework/control3d.h"
#include "lib/formats/material_def.h"
#include "lib/formats/texture_asset.h"
#include "support/model_files.h"
#include "support/stored_form.h"

namespace {

namespace fs = std::filesystem;

// The three low bytes are E0, 60 and 20, falling from the lowest byte upward. The centre-pixel
// checks in the first test compare only that order, not exact values, so light and shading may
// change the numbers without failing.
constexpr TAlphaColor kPaint = 0xFF2060E0;  // blue over green over red

// A square filling the picture, in a Lambert material whose diffuse texture is the PNG "paint.png" beside the file.
std::unique_ptr<TModelDef> TexturedModel() {
    auto model = OneSquareModel("Square");
    auto material = std::make_unique<TMaterialDef>(model.get());
    material->SetId("paint");
    material->FKind = TMaterialDefKind::mkLambert;
    material->FAmbient = {0, 0, 0, 1};
    // The texture is named by a bare file name, so it is looked for beside the model file. The
    // test writes that PNG next to the file before setting the source.
    material->AddTexture(TColorChannelDef::Diffuse, new TQuillonTextureAsset("paint.png"), true);
    // AddMaterial takes the material over and hands back a pointer to it. That pointer is what the
    // mesh, looked up by the id given to OneSquareModel, is set to.
    TMaterialDef* paint = model->AddMaterial(std::move(material));
    model->FindMeshById("Square")->SetMaterial(paint);
    return model;
}

// Fills a 2×2 picture with kPaint and writes it under the name the textured model refers to.
void WritePaint(const std::string& AFileName) {
    TBitmap image(2, 2);
    image.Clear(kPaint);
    image.SaveToFile(AFileName);
}

// Lists only direct children, in child order. Grandchildren do not appear, so a check against
// {"Square"} also proves nothing extra was built at the top level.
std::vector<std::string> ChildNames(const TFmxObject& AObject) {
    std::vector<std::string> names;
    for (TFmxObject* child : AObject.GetChildren()) names.push_back(child->GetName());
    return names;
}

// Answers the first direct child that is a model, or null. After a load the root is a new object,
// so the model has to be looked up again.
TQuillonModel* FindModel(const TFmxObject& AParent) {
    for (TFmxObject* child : AParent.GetChildren())
        if (auto* model = dynamic_cast<TQuillonModel*>(child)) return model;
    return nullptr;
}

class ModelEmbedding : public MaterialContextTest {
protected:
    // The base set-up runs first because the light is added to its Context.
    void SetUp() override {
        MaterialContextTest::SetUp();
        RegisterSceneClasses();
        InstallMeshMaterialFactory();
        Context->AddLight(FrontLight());
        Root.SetName("Root");
    }

    // Root is both owner and parent, so writing Root reaches this model as a written child.
    TQuillonModel* NewModel() {
        auto* model = new TQuillonModel(&Root);
        model->SetName("Robot");
        model->SetParent(&Root);
        return model;
    }

    // Every mesh below the model drawn into one picture (top row first).
    std::vector<TAlphaColor> Draw(TQuillonModel& AModel) {
        // Starts all zero and is returned unchanged if rendering cannot begin, so picture
        // comparisons then fail on an empty picture rather than touching the context.
        std::vector<TAlphaColor> picture(kSize * kSize, 0);
        if (!Context->BeginSceneRendering()) return picture;
        // Clears to opaque black and depth 1.0, so only the meshes drawn below change pixels.
        Context->Clear({TClearTarget::Color, TClearTarget::Depth}, 0xFF000000, 1.0f, 0);
        // A std::function makes the lambda able to call itself. It draws each mesh child, then
        // descends into every child, meshes or not, so meshes nested under other objects are drawn
        // too.
        const std::function<void(TFmxObject&)> draw = [&](TFmxObject& AObject) {
            for (TFmxObject* child : AObject.GetChildren()) {
                if (auto* mesh = dynamic_cast<TQuillonMesh*>(child)) mesh->RenderInternal(*Context);
                draw(*child);
            }
        };
        draw(AModel);
        // The stride is kSize × 4 bytes because each pixel is one 32-bit colour.
        Context->CopyToBits(picture.data(), kSize * 4, TRect{0, 0, kSize, kSize});
        Context->EndSceneRendering();
        return picture;
    }

    // Only error and warning lines are kept, so other logging does not break the checks that
    // expect no lines.
    std::vector<std::string> ErrorLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : Log->Lines())
            if (line.starts_with("<ERROR> ") || line.starts_with("<WARNING> ")) lines.push_back(line);
        return lines;
    }

    // A temporary directory; every file in these tests is named through it.
    TTempDir Dir;
    // A root with no owner; forms are written from it and its children.
    TDummy Root{nullptr};
};

TEST_F(ModelEmbedding, AModelSetFromATexturedFileComesBackFromTheFormAloneWithTheSamePicture) {
    const std::string file = Dir.File("textured.q3d");
    WriteModelFile(*TexturedModel(), file);
    WritePaint(Dir.File("paint.png"));

    TQuillonModel* model = NewModel();
    // Loads the file into the model's children and keeps the file's content as embedded binary
    // data with a texture cache, as the next checks confirm.
    model->SetSource(file);
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{});
    ASSERT_EQ(ChildNames(*model), std::vector<std::string>{"Square"});
    EXPECT_FALSE(model->GetBinaryData().empty());
    ASSERT_NE(model->GetTextureCache(), nullptr);
    EXPECT_EQ(model->GetTextureCache()->GetNames(), std::vector<std::string>{"paint.png"});
    const std::vector<TAlphaColor> before = Draw(*model);
    const TAlphaColor middle = At(before, kSize / 2, kSize / 2);
    EXPECT_GT(middle & 0xFF, (middle >> 8) & 0xFF) << std::hex << middle;
    EXPECT_GT((middle >> 8) & 0xFF, (middle >> 16) & 0xFF) << std::hex << middle;

    // The form holds the model and its embedded data only.
    TMemoryStream stream;
    TWriter writer(stream);
    writer.WriteRootComponent(Root);
    // Only Root and the model are written. The meshes built from the file are not, so the copy
    // must rebuild them from the embedded data.
    EXPECT_EQ(writer.GetWritten(), (std::vector<TComponent*>{&Root, model}));
    const std::vector<uint8_t> form = stream.GetData();
    // With both files gone, anything the copy shows can only come from the form.
    fs::remove(file);
    fs::remove(Dir.File("paint.png"));

    // A component the form is read into.
    TComponent into(nullptr);
    auto* root = dynamic_cast<TFmxObject*>(Load(form, &into));
    ASSERT_NE(root, nullptr);
    TQuillonModel* copy = FindModel(*root);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{});
    // The source path comes back as text even though the file no longer exists.
    EXPECT_EQ(copy->GetSource(), file);
    EXPECT_EQ(copy->GetBinaryData(), model->GetBinaryData());
    ASSERT_EQ(ChildNames(*copy), std::vector<std::string>{"Square"});
    ASSERT_NE(copy->GetModelDef(), nullptr);
    EXPECT_EQ(copy->GetModelDef()->GetBitmapCache(), nullptr);  // no link to a cache that may go
    // The copy renders pixel for pixel like the model did before the files were removed.
    EXPECT_EQ(Draw(*copy), before);

    // Stored again from the copy, the same form comes out.
    EXPECT_EQ(Store(*root), form);
}

TEST_F(ModelEmbedding, SettingTheSourceAlwaysLoadsThatFileAfreshOrEmptiesTheModel) {
    const std::string a = Dir.File("a.q3d");
    const std::string b = Dir.File("b.q3d");
    const std::string missing = Dir.File("missing.q3d");
    WriteModelFile(*OneSquareModel("First"), a);
    WriteModelFile(*OneSquareModel("Other"), b);

    struct TCase {
        std::string Source;
        const char* RewriteAWith;  // a new child id for a.q3d before the step; null: unchanged
        std::vector<std::string> Children;
        bool Embedded;
        const char* LogLine;  // the one error line expected; null: none
    };
    // Traced: a gives First. Rewriting a to Second and setting the same name reloads it and gives
    // Second. b gives Other. "" empties the model and drops the embedded data. a again still reads
    // Second. The missing file logs one error and leaves the model empty. A final "" on an already
    // empty model logs nothing.
    const TCase cases[] = {
        {a, nullptr, {"First"}, true, nullptr},
        {a, "Second", {"Second"}, true, nullptr},  // the same name reads the file again
        {b, nullptr, {"Other"}, true, nullptr},
        {"", nullptr, {}, false, nullptr},
        {a, nullptr, {"Second"}, true, nullptr},
        {missing, nullptr, {}, false, "<ERROR> Failed to load model data: "},
        {"", nullptr, {}, false, nullptr},
    };
    TQuillonModel* model = NewModel();
    for (const TCase& c : cases) {
        SCOPED_TRACE("source \"" + c.Source + "\"");
        // The file is rewritten before the log is cleared and the source set, so each step is
        // judged only on what SetSource logged.
        if (c.RewriteAWith != nullptr) WriteModelFile(*OneSquareModel(c.RewriteAWith), a);
        Log->Clear();
        model->SetSource(c.Source);
        EXPECT_EQ(model->GetSource(), c.Source);
        EXPECT_EQ(ChildNames(*model), c.Children);
        // A definition is present exactly when children were built.
        EXPECT_EQ(model->GetDef() != nullptr, !c.Children.empty());
        EXPECT_EQ(!model->GetBinaryData().empty(), c.Embedded);
        // The texture cache exists exactly when embedded data does.
        EXPECT_EQ(model->GetTextureCache() != nullptr, c.Embedded);
        const std::vector<std::string> errors = ErrorLines();
        ASSERT_EQ(errors.size(), c.LogLine != nullptr ? 1u : 0u);
        if (c.LogLine != nullptr) {
            EXPECT_TRUE(errors[0].starts_with(c.LogLine)) << errors[0];
            // The error line names the path that could not be read.
            EXPECT_NE(errors[0].find(missing), std::string::npos) << errors[0];
        }
    }

    // A form with a missing file still opens, with an empty model.
    const std::vector<uint8_t> form = Store(Root);
    TComponent into(nullptr);
    Log->Clear();
    auto* root = dynamic_cast<TFmxObject*>(Load(form, &into));
    ASSERT_NE(root, nullptr);
    ASSERT_NE(FindModel(*root), nullptr);
    // The stored model still reads back, and it has no children.
    EXPECT_EQ(FindModel(*root)->GetChildrenCount(), 0);
}

TEST_F(ModelEmbedding, AModelThatCannotBeEmbeddedStaysLoadedWithoutEmbeddedData) {
    // A metadata tag whose name holds a NUL: a text file can carry it, the binary form refuses such a key.
    auto def = OneSquareModel("Square");
    def->CreateMetaData()->SetTag("bad-name", true);
    const std::string file = Dir.File("text.q3d");
    // Written as text, because only the text format can hold the NUL put into the name below.
    WriteModelFile(*def, file, TQuillonQ3DFormat::JSONFormat);
    {
        std::ifstream in(file, std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // "bad-name" is eight characters, the length replaced on the next line. The JSON escape
        // turns the name into bad, NUL, name once parsed.
        const size_t at = text.find("bad-name");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 8, "bad\\u0000name");
        // fmCreate overwrites the file with the edited text.
        TFileStream out(file, TFileMode::fmCreate);
        out.Write(text.data(), static_cast<int64_t>(text.size()));
    }

    TQuillonModel* model = NewModel();
    // The tree still loads. Only turning it into embedded binary data fails, which leaves no
    // binary data, no texture cache and exactly one error.
    model->SetSource(file);
    EXPECT_EQ(ChildNames(*model), std::vector<std::string>{"Square"});
    EXPECT_TRUE(model->GetBinaryData().empty());
    EXPECT_EQ(model->GetTextureCache(), nullptr);
    const std::vector<std::string> errors = ErrorLines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("<ERROR> Failed to store model data in binary storage: ")) << errors[0];
}

TEST_F(ModelEmbedding, DamagedEmbeddedDataLeaveAnEmptyModelAndTheFormStillOpens) {
    const std::string file = Dir.File("a.q3d");
    WriteModelFile(*OneSquareModel("Square"), file);
    TQuillonModel* model = NewModel();
    model->SetSource(file);
    ASSERT_EQ(model->GetChildrenCount(), 1);

    std::vector<uint8_t> damaged = model->GetBinaryData();
    // Keeping only the first half makes the data unreadable as a model.
    damaged.resize(damaged.size() / 2);
    TMemoryStream stream(damaged);
    // The position is moved off zero to show that SetBinaryData leaves it where it was.
    stream.SetPosition(5);
    Log->Clear();
    model->SetBinaryData(stream);
    EXPECT_EQ(stream.GetPosition(), 5);
    // The whole stream is kept, damaged bytes included, not just what follows position 5.
    EXPECT_EQ(model->GetBinaryData(), damaged);
    // The failed read empties the tree built earlier from the file.
    EXPECT_EQ(model->GetChildrenCount(), 0);
    ASSERT_EQ(ErrorLines().size(), 1u);
    EXPECT_TRUE(ErrorLines()[0].starts_with("<ERROR> Failed to load model data: ")) << ErrorLines()[0];

    const std::vector<uint8_t> form = Store(Root);
    // With the file gone, loading cannot fall back to it and must use the damaged data.
    fs::remove(file);
    TComponent into(nullptr);
    Log->Clear();
    auto* root = dynamic_cast<TFmxObject*>(Load(form, &into));
    ASSERT_NE(root, nullptr);
    ASSERT_NE(FindModel(*root), nullptr);
    EXPECT_EQ(FindModel(*root)->GetChildrenCount(), 0);
    // Reading the form logs the same single error, and the load still completes.
    EXPECT_EQ(ErrorLines().size(), 1u);
}

}  // namespace
