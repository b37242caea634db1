/*
 * Tests the demo's sky options in two steps: ParseDemoOptions turns --sky and --sky-settings into
 * TDemoOptions fields or throws std::invalid_argument with an exact message, and PrepareForm then
 * turns those options into TQuillonSkyBox children of the viewport. Cube-map skies load six named
 * side images from a folder, and settings come from a JSON file; when either read fails,
 * PrepareForm throws EDemoOption whose message begins with the option and the path. The Form2Test
 * fixture supplies the form that PrepareForm is run on, several times in one test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/demo_run.h"
#include "app/form2.h"
#include "engine/scene/skybox.h"
#include "framework/bitmap.h"
#include "framework/stream.h"
#include "support/form2_fixture.h"

namespace {

// Returns the message of the std::invalid_argument thrown by parsing, or an empty string when
// parsing succeeds, so a case that wrongly parses fails against its non-empty expected message;
// any other exception type is not caught here.
std::string OptionError(const std::vector<std::string>& AArgs) {
    try {
        ParseDemoOptions(AArgs);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// The viewport's sky boxes.
std::vector<TQuillonSkyBox*> Skies(TForm2& AForm) {
    std::vector<TQuillonSkyBox*> skies;
    // Only direct children of the viewport count, in the viewport's child order; children of any
    // other type are skipped by the dynamic_cast.
    for (TFmxObject* child : AForm.QuillonViewport1->GetChildren())
        if (auto* sky = dynamic_cast<TQuillonSkyBox*>(child)) skies.push_back(sky);
    return skies;
}

}  // namespace

TEST(DemoSkyOptions, KindsFoldersAndSettingsParse) {
    EXPECT_TRUE(ParseDemoOptions({}).Sky.empty()) << "no sky by default";
    EXPECT_EQ(ParseDemoOptions({"--sky", "procedural"}).Sky, "procedural");
    // The cubemap kind takes the next argument as its folder, so "faces" lands in SkyDir instead
    // of being read as another option.
    const TDemoOptions cube = ParseDemoOptions({"--sky", "cubemap", "faces", "--sky-settings", "sky.json"});
    EXPECT_EQ(cube.Sky, "cubemap");
    EXPECT_EQ(cube.SkyDir, "faces");
    EXPECT_EQ(cube.SkySettings, "sky.json");

    const struct {
        std::vector<std::string> Args;
        const char* Message;
    } cases[] = {
        {{"--sky", "cloudy"}, "--sky needs one of procedural, blank, cubemap DIR, not 'cloudy'"},
        {{"--sky"}, "--sky needs a value"},
        {{"--sky", "cubemap"}, "--sky needs a value"},
        {{"--sky", "cubemap", ""}, "--sky cubemap needs a folder"},
        {{"--sky-settings", "sky.json"}, "--sky-settings needs --sky"},
        {{"--sky", "blank", "--sky-settings", ""}, "--sky-settings needs a file"},
    };
    // Streaming the argument count tells which table row failed.
    for (const auto& c : cases) EXPECT_EQ(OptionError(c.Args), c.Message) << c.Args.size();
}

using DemoSkyFixture = Form2Test;

TEST_F(DemoSkyFixture, TheOptionsPutTheirSkyInTheViewport) {
    // The same form is prepared twice: the first pass with no sky leaves no sky box, and the
    // second adds exactly one blank one.
    PrepareForm(*form, ParseDemoOptions({}));
    EXPECT_TRUE(Skies(*form).empty());
    PrepareForm(*form, ParseDemoOptions({"--sky", "blank"}));
    ASSERT_EQ(Skies(*form).size(), 1u);
    EXPECT_EQ(Skies(*form)[0]->GetMode(), TQuillonSkyBoxMode::Blank);
}

TEST_F(DemoSkyFixture, ACubeMapSkyReadsItsSixSidesOrNamesTheFolder) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "demo_sky_faces";
    std::filesystem::create_directories(dir);
    for (const char* name : {"negz", "posz", "posy", "negy", "negx", "posx"}) {
        // Each side is 8 pixels wide, so the width check below shows that all six textures were
        // really loaded from these files.
        TBitmap side(8, 8);
        side.Clear(0xFF336699);
        side.SaveToFile((dir / (std::string(name) + ".png")).string());
    }
    PrepareForm(*form, ParseDemoOptions({"--sky", "cubemap", dir.string()}));
    ASSERT_EQ(Skies(*form).size(), 1u);
    TQuillonSkyBox& sky = *Skies(*form)[0];
    EXPECT_EQ(sky.GetMode(), TQuillonSkyBoxMode::CubeMapSkyBox);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sky.GetTexture(i).GetWidth(), 8) << i;

    // With one of the six sides gone, the read of the folder must fail.
    std::filesystem::remove(dir / "posy.png");
    try {
        PrepareForm(*form, ParseDemoOptions({"--sky", "cubemap", dir.string()}));
        ADD_FAILURE() << "a missing side is refused";
    } catch (const EDemoOption& e) {
        // rfind at position 0 is a prefix test: the message must start with the folder name and ":
        // ", followed by whatever reason the reader gives.
        EXPECT_EQ(std::string(e.what()).rfind("--sky cubemap: cannot read the sides in '" + dir.string() + "': ", 0),
                  0u)
            << e.what();
    }
    // The refused sky adds nothing, and the sky from the earlier successful prepare stays the only
    // one.
    EXPECT_EQ(Skies(*form).size(), 1u) << "nothing added for the refused sky";
    std::filesystem::remove_all(dir);
}

TEST_F(DemoSkyFixture, SkySettingsAreReadIntoTheSkyOrNamed) {
    const std::string file = testing::TempDir() + "demo_sky_settings.json";
    {
        TFileStream stream(file, TFileMode::fmCreate);
        const std::string text = R"({"Azimuth": 0.5, "CloudIterations": 2})";
        stream.Write(text.data(), int64_t(text.size()));
    }
    PrepareForm(*form, ParseDemoOptions({"--sky", "procedural", "--sky-settings", file}));
    ASSERT_EQ(Skies(*form).size(), 1u);
    EXPECT_EQ(Skies(*form)[0]->GetAzimuth(), 0.5f);
    EXPECT_EQ(Skies(*form)[0]->GetCloudIterations(), 2);

    try {
        PrepareForm(*form, ParseDemoOptions({"--sky", "procedural", "--sky-settings", file + ".missing"}));
        ADD_FAILURE() << "a missing file is refused";
    } catch (const EDemoOption& e) {
        EXPECT_EQ(std::string(e.what()).rfind("--sky-settings: cannot read '" + file + ".missing': ", 0), 0u)
            << e.what();
    }
    std::filesystem::remove(file);
}
