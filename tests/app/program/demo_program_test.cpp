// The demonstration program as a user runs it: exit codes, what reaches standard output and standard error, and
// what `make demo` builds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads the whole file byte for byte; a file that could not be opened gives an empty string, so a
// command that never reached its redirection reads as no output.
std::string ReadAll(const fs::path& APath) {
    std::ifstream file(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Splits on newlines with getline, so a final newline adds no empty line: "a\nb\n" gives {"a",
// "b"}.
std::vector<std::string> LinesOf(const std::string& AText) {
    std::vector<std::string> lines;
    std::istringstream stream(AText);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

bool Contains(const std::string& AText, const std::string& APart) {
    return AText.find(APart) != std::string::npos;
}

// ExitCode stays -1 unless the shell exited normally.
struct TRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

class DemoProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Named by the process id so parallel test processes get separate folders; every test in
        // this process reuses the same name, and TearDown removes it.
        FDir = fs::temp_directory_path() / ("quillon-demo-program-" + std::to_string(getpid()));
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    // Runs a shell command in the scratch folder with standard output and error kept apart.
    TRun Shell(const std::string& ACommand) const {
        // The cd runs first so stdout.txt and stderr.txt land in the scratch folder; the
        // redirections belong to ACommand, and each run overwrites the previous pair of files.
        const std::string command = "cd '" + FDir.string() + "' && " + ACommand + " >stdout.txt 2>stderr.txt";
        const int status = std::system(command.c_str());
        TRun run;
        // A child ended by a signal reports -1, which no expected exit code matches.
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Out = ReadAll(FDir / "stdout.txt");
        run.Err = ReadAll(FDir / "stderr.txt");
        return run;
    }
    // The program with QUILLON_LOG set to ALogLevel, or unset for an empty one.
    TRun Demo(const std::string& AArguments, const std::string& ALogLevel = "") const {
        // Removing the variable keeps a level set in the test runner's environment out of runs
        // meant to use the default; ALogLevel goes in unquoted.
        const std::string env = ALogLevel.empty() ? "env -u QUILLON_LOG" : "env QUILLON_LOG=" + ALogLevel;
        // QUILLON_FOG_DEMO is a string literal joined to the neighbouring quotes at compile time,
        // so the program path reaches the shell single-quoted.
        return Shell(env + " '" QUILLON_FOG_DEMO "' " + AArguments);
    }
    std::string Path(const std::string& AName) const { return (FDir / AName).string(); }

    fs::path FDir;
};

}  // namespace

TEST_F(DemoProgram, HelpGoesToStandardOutputWithEveryRangeAndTheLogSwitch) {
    const TRun run = Demo("--help");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Err, "");
    // rfind at position 0 matches only a prefix, so the usage line must come first.
    EXPECT_EQ(run.Out.rfind("usage: quillon-fog-demo", 0), 0u) << run.Out;
    for (const char* range : {"1 to 1000000", "above 0 and up to 10000", "up to 86400", "0 to 4294967295",
                              "-360 to 360", "QUILLON_LOG=error|warn|info|debug"})
        EXPECT_TRUE(Contains(run.Out, range)) << range;
}

TEST_F(DemoProgram, OptionsThatCannotRunStopBeforeTheFirstFrameNamingTheOption) {
    const struct {
        std::string Arguments;
        std::string Message;
    } cases[] = {
        // Once 0 frames and a silent success.
        {"--headless --seconds 1e300", "--seconds needs a number of seconds above 0 and up to 10000, not '1e300'"},
        {"--headless --seconds 40000000",
         "--seconds needs a number of seconds above 0 and up to 10000, not '40000000'"},
        // Once rendered in full, then refused without naming the option.
        {"--headless --frames 6 --out /proc", "--out: the folder '/proc' cannot be written to: "},
        {"--headless --frames 6 --out /proc/quillon/frames", "--out: the folder '/proc/quillon/frames' cannot be made"},
        // Once four pictures of six.
        {"--headless --frames 5 --out " + Path("few"),
         "--frames 5 is fewer than the 6 scripted steps; give at least 6"},
        // A model that cannot be shown: missing, or of no format the readers know.
        {"--headless --frames 6 --out " + Path("few") + " --model " + Path("missing.gltf"),
         "--model: cannot show '" + Path("missing.gltf") + "': "},
        {"--headless --frames 6 --out " + Path("few") + " --model " + Path("notes.txt"),
         "--model: cannot show '" + Path("notes.txt") + "': model format not supported: " + Path("notes.txt")},
    };
    // Each case must exit with 2, put the program name and the message on standard error, and
    // print nothing on standard output.
    for (const auto& c : cases) {
        const TRun run = Demo(c.Arguments);
        EXPECT_EQ(run.ExitCode, 2) << c.Arguments << "\n" << run.Err;
        EXPECT_TRUE(Contains(run.Err, "quillon-fog-demo: " + c.Message)) << c.Arguments << "\n" << run.Err;
        EXPECT_EQ(run.Out, "") << c.Arguments;
    }
    // Several cases point --out at the folder few, so its missing first picture shows that none of
    // them drew a frame before refusing.
    EXPECT_FALSE(fs::exists(Path("few/00-start.png"))) << "no frame was drawn";
}

TEST_F(DemoProgram, StandardOutputCarriesTheReportAndTheLogKeepsToItsLevel) {
    const TRun run = Demo("--headless --frames 6 --angle 0 --out " + Path("shots"));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "") << "nothing at or above warn happened";
    const std::vector<std::string> lines = LinesOf(run.Out);
    // Six "wrote" lines, one per picture, then five report lines.
    ASSERT_EQ(lines.size(), 11u) << run.Out;
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i].rfind("wrote " + Path("shots") + "/0" + std::to_string(i) + "-", 0), 0u) << lines[i];
        // Takes the path from after "wrote " (6 characters) through the end of ".png", and checks
        // that the picture exists.
        EXPECT_TRUE(fs::exists(lines[i].substr(6, lines[i].find(".png") + 4 - 6))) << lines[i];
    }
    const char* report[] = {"frames rendered: 6", "frames painted:  ", "simulated time:  0.10 s",
                            "real time:  ", "frames/second:  "};
    // Each report line is matched as a prefix only, since the painted count and the timings vary
    // between runs.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[6 + i].rfind(report[i], 0), 0u) << lines[6 + i];

    // The driver and registration lines are information: shown when asked for. A run that stops at its frame
    // count still made its context.
    const TRun info = Demo("--headless --frames 5 --out " + Path("info"), "info");
    // The standard error is cut to 2000 characters so a failure message stays readable.
    EXPECT_TRUE(Contains(info.Err, "\nOpenGL extensions: GL_")) << info.Err.substr(0, 2000);
    EXPECT_TRUE(Contains(info.Err, "Registering Quillon3D ")) << info.Err.substr(0, 2000);
    const TRun unknown = Demo("--headless --frames 5 --out " + Path("unknown"), "loud");
    // An unknown level is reported first and falls back to warn, which hides the info-level driver
    // lines checked below.
    EXPECT_EQ(unknown.Err.rfind("QUILLON_LOG: unknown level 'loud' (error, warn, info or debug); using warn\n", 0), 0u)
        << unknown.Err;
    EXPECT_FALSE(Contains(unknown.Err, "OpenGL extensions:"));
}

TEST_F(DemoProgram, MakeDemoBuildsNoTestAndNoBenchmark) {
    // make -n prints the commands the demo target would run without running them.
    const TRun plan = Shell("make -n -C '" QUILLON_SOURCE_DIR "' demo BUILD='" QUILLON_BUILD_DIR "' JOBS=1");
    ASSERT_EQ(plan.ExitCode, 0) << plan.Err;
    int builds = 0;
    for (const std::string& line : LinesOf(plan.Out)) {
        if (!Contains(line, "cmake --build")) continue;
        ++builds;
        // A cmake --build line without --target would build every target, tests and benchmarks
        // included.
        const size_t target = line.find("--target ");
        ASSERT_NE(target, std::string::npos) << "builds every target: " << line;
        // Everything ninja would run for the named targets: no test program and no benchmark among them.
        const TRun commands = Shell("ninja -C '" QUILLON_BUILD_DIR "' -t commands " + line.substr(target + 9));
        ASSERT_EQ(commands.ExitCode, 0) << commands.Err;
        EXPECT_TRUE(Contains(commands.Out, "-o app/quillon-fog-demo"));
        EXPECT_FALSE(Contains(commands.Out, "-o tests/")) << line;
        EXPECT_FALSE(Contains(commands.Out, "-o bench/")) << line;
    }
    // The plan must hold exactly one build command; with none, the loop's checks would never run.
    EXPECT_EQ(builds, 1) << plan.Out;
}
