// The quillon-model command-line program, run as a user runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "framework/stream.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/q3d_exporter.h"
#include "lib/formats/q3d/q3d_loader.h"
#include "lib/formats/texture_asset.h"
#include "support/box_scene_files.h"
#include "support/run_program.h"

namespace {

// Runs the program at QUILLON_MODEL_TOOL with AArguments as shell words.
TProgramRun RunTool(const std::string& AArguments) {
    return RunProgram(QUILLON_MODEL_TOOL, AArguments);
}

class ModelTool : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per process id, removed with its content by TearDown.
        FDir = std::filesystem::temp_directory_path() / ("quillon-model-tool-" + std::to_string(getpid()));
        std::filesystem::create_directories(FDir);
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::string Path(const std::string& AName) const { return (FDir / AName).string(); }

    // A model with a mesh of two triangles under a group, a material, a light and a camera.
    void WriteModel(const std::string& AName, TQuillonQ3DFormat AFormat, TQuillonQ3DOptions AOptions) {
        TModelDef model;
        model.SetId("Robot");
        // The group hangs under the model and the mesh under the group, so the tree is three
        // levels deep; the material, light and camera are added to the model itself.
        auto* group = model.AddNewChild<TTransformDef>(&model);
        group->SetId("Body");
        auto* mesh = group->AddNewChild<TMeshDef>(group);
        mesh->SetId("Plate");
        // Four value-initialized vertices; the six indices make the triangles 0-1-2 and 0-2-3,
        // sharing the edge 0-2.
        const TVertexData corners[4] = {};
        mesh->AddVertices(corners, 0, 4);
        const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
        mesh->AddIndices(std::span<const uint32_t>(indices), 0, 6, 0);
        auto* material = model.AddMaterial(std::make_unique<TMaterialDef>());
        material->SetId("Steel");
        mesh->SetMaterial(material);
        model.AddLight(std::make_unique<TLightDef>())->SetId("Sun");
        model.AddCamera(std::make_unique<TCameraDef>())->SetId("Eye");
        TQuillonQ3DExporter::SaveModelDefToFile(model, Path(AName), AFormat, AOptions);
    }

    std::vector<uint8_t> ReadFile(const std::string& AName) const {
        std::ifstream file(Path(AName), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path FDir;
};

}  // namespace

TEST_F(ModelTool, InfoPrintsTheHeaderTheCountsAndTheTree) {
    WriteModel("robot.q3d", TQuillonQ3DFormat::BSONFormat, Zipped);
    const TProgramRun run = RunTool("info " + Path("robot.q3d"));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // Each tree line is indented two spaces per depth; the root model lists 0 vertices and 0
    // triangles while the mesh holds all 4 and 2.
    for (const char* line :
         {"Exporter: Quillon3D\n", "Version: 4\n", "Format: BSON\n", "Options: Zipped\n", "Meshes: 1\n",
          "Vertices: 4\n", "Triangles: 2\n", "Materials: 1\n", "Lights: 1\n", "Cameras: 1\n",
          "  TModelDef \"Robot\": 0 vertices, 0 triangles\n", "    TTransformDef \"Body\"\n",
          "      TMeshDef \"Plate\": 4 vertices, 2 triangles, material \"Steel\"\n", "  TLightDef \"Sun\"\n",
          "  TCameraDef \"Eye\"\n"})
        EXPECT_NE(run.Out.find(line), std::string::npos) << line << "\n" << run.Out;
}

TEST_F(ModelTool, ConvertWritesTheExportersDefaultsUnlessToldOtherwise) {
    // The input is BSON, zipped at maximum compression; the cases show that none of that reaches
    // the output unless given on the command line.
    WriteModel("in.q3d", TQuillonQ3DFormat::BSONFormat, Zipped | MaxCompression);
    struct TCase {
        const char* Options;
        int32_t Format;
        uint8_t OptionByte;
    } cases[] = {
        {"", 1, Beautified},
        {"--compact", 1, 0},
        {"--json --zipped --fastest", 1, Beautified | Zipped | FastestCompression},
        {"--bson", 0, 0},
        {"--bson --zipped --max-compression", 0, Zipped | MaxCompression},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options);
        // Each case writes the same out.q3d over the previous one.
        const TProgramRun run = RunTool("convert " + Path("in.q3d") + " " + Path("out.q3d") + " " + c.Options);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        const std::vector<uint8_t> bytes = ReadFile("out.q3d");
        ASSERT_GT(bytes.size(), 32u);
        // Byte 24 of the 32-byte header holds the format, 1 for JSON and 0 for BSON, and byte 28
        // the option bits; Beautified is set for JSON unless --compact is given.
        EXPECT_EQ(bytes[24], c.Format);
        EXPECT_EQ(bytes[28], c.OptionByte);
        TQuillonLoaderQ3D reader;
        // Loading back checks that the converted file still holds the model's root and its mesh.
        const auto model = reader.LoadModelDefFromFile(TQuillonLoadOptions::ForPath(Path("out.q3d")));
        EXPECT_EQ(model->GetId(), "Robot");
        EXPECT_NE(model->FindChildById("Plate"), nullptr);
    }
}

TEST_F(ModelTool, UnreadableFilesAndWrongCommandLinesFail) {
    // The nine bytes of "Quillon3D" are fewer than the 32-byte header needs, which the message
    // reports as 9 found.
    std::ofstream(Path("short.q3d")) << "Quillon3D";
    const TProgramRun broken = RunTool("info " + Path("short.q3d"));
    EXPECT_EQ(broken.ExitCode, 1);
    EXPECT_NE(broken.Err.find("quillon-model: invalid Q3D file - a header of 32 bytes expected, 9 found"),
              std::string::npos)
        << broken.Err;

    const TProgramRun missing = RunTool("convert " + Path("none.q3d") + " " + Path("out.q3d"));
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Err.find("Cannot open file"), std::string::npos) << missing.Err;
    // A failed conversion leaves no output file behind.
    EXPECT_FALSE(std::filesystem::exists(Path("out.q3d")));

    WriteModel("in.q3d", TQuillonQ3DFormat::JSONFormat, 0);
    // --zip is not an option the program takes, and info without a file is a wrong command line;
    // both exit 2.
    EXPECT_EQ(RunTool("convert " + Path("in.q3d") + " " + Path("out.q3d") + " --zip").ExitCode, 2);
    EXPECT_EQ(RunTool("info").ExitCode, 2);
    const TProgramRun help = RunTool("--help");
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_NE(help.Out.find("quillon-model convert IN OUT"), std::string::npos);
}

TEST_F(ModelTool, ConvertImportsACommonFormatWithItsTexturesBesideTheNewFile) {
    const std::filesystem::path in = FDir / "in";
    std::filesystem::create_directories(in);
    box_scene::WriteGLB(in);
    const TProgramRun info = RunTool("info " + (in / "boxes.glb").string());
    ASSERT_EQ(info.ExitCode, 0) << info.Output;
    // The GLB's counts are printed, but it has no Q3D header, so no Exporter line appears.
    EXPECT_NE(info.Out.find("Vertices: 96\nTriangles: 48\n"), std::string::npos) << info.Out;
    EXPECT_EQ(info.Out.find("Exporter:"), std::string::npos) << info.Out;

    const TProgramRun run = RunTool("convert " + (in / "boxes.glb").string() + " " + Path("boxes.q3d"));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // The model file names the texture; the image beside it holds the embedded picture.
    TQuillonLoaderQ3D reader;
    const auto model = reader.LoadModelDefFromFile(TQuillonLoadOptions::ForPath(Path("boxes.q3d")));
    const TMaterialDef* material = model->GetMaterial("Textured");
    ASSERT_NE(material, nullptr);
    const TTextureDef* texture = material->GetTexture(TColorChannelDef::Diffuse);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->GetAsset(), nullptr);
    TBitmap image;
    // The asset's name is resolved in FDir, the folder of boxes.q3d, so the texture image was
    // written beside the new file.
    image.LoadFromFile(Path(texture->GetAsset()->GetName()));
    ASSERT_EQ(image.GetWidth(), 4);
    TAlphaColor pixel;
    std::memcpy(&pixel, image.GetPixels().data(), sizeof pixel);
    // The first pixel read from that image equals box_scene::kTexture, the colour the scene was
    // written with.
    EXPECT_EQ(pixel, box_scene::kTexture);
}
