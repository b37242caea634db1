/*
 * Turns the demo's command line into TDemoOptions, checking every value against its range and
 * naming the option in an EDemoOption when it fails. It then sets up the form and viewport from
 * those options and runs the demo either headless or in a window. Headless, PrepareOutputFolder
 * checks the folder and THeadlessDemo builds the host, the GL classes and the form, in that order.
 * THeadlessDemo also cuts the viewport's frame timer and Timer1 loose so that Frame drives both
 * from a TSimulatedClock. RunHeadless spreads the script's steps over the frames with
 * ScheduleScript and writes one PNG per step on background tasks. RunWindow attaches the same form
 * to a window with a frame-rate title and an optional close timer.
 */
#include "app/demo_run.h"

#include <GLFW/glfw3.h>

#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/form2.h"
#include "engine/context/opengl_registration.h"
#include "engine/scene/skybox.h"
#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/platform/headless_host.h"
#include "framework/platform/window_host.h"
#include "lib/imaging/imaging.h"

namespace {

// The whole text as a finite number; nothing for anything else ("12x", "", "nan", "inf").
std::optional<double> ParseNumber(const std::string& AValue) {
    // std::stod throws when nothing converts or the result is out of range; both cases end as
    // nullopt. `used` counts the characters consumed, so "12x" stops at 2 of 3 and is refused.
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(AValue, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // stod accepts "nan" and "inf" as numbers, so the isfinite test is what keeps them out.
    if (used != AValue.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A whole number in [AMin, AMax] or an EDemoOption naming the option, e.g. "--frames needs a whole
// number from 1 to 1000000, not '0'". "1e3" is refused because stoll stops after the "1".
long long ParseWhole(const std::string& AOption, const std::string& AValue, long long AMin, long long AMax) {
    size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(AValue, &used);
    } catch (const std::exception&) {
        // A throw from stoll (no digits, or beyond long long) is folded into used == 0, so the
        // single test below reports every bad value the same way.
        used = 0;
    }
    // The range is checked in long long, before callers narrow to int or uint32_t, so UINT32_MAX
    // for --seed and MaxFrames for --frames fit before the cast.
    if (used == 0 || used != AValue.size() || value < AMin || value > AMax)
        throw EDemoOption(AOption + " needs a whole number from " + std::to_string(AMin) + " to " +
                          std::to_string(AMax) + ", not '" + AValue + "'");
    return value;
}

// Seconds above 0 and up to AMax, which keeps their milliseconds and frames countable in an int.
double ParseSeconds(const std::string& AOption, const std::string& AValue, double AMax) {
    const std::optional<double> value = ParseNumber(AValue);
    // Written as a negated conjunction so that 0 and negative values fail. "0.5" with AMax 10000
    // passes; "0" yields "... seconds above 0 and up to 10000, not '0'".
    if (!value || !(*value > 0 && *value <= AMax)) {
        char range[64];
        std::snprintf(range, sizeof(range), "above 0 and up to %g", AMax);
        throw EDemoOption(AOption + " needs a number of seconds " + range + ", not '" + AValue + "'");
    }
    return *value;
}

// A number in [AMin, AMax]; anything else stops the program with the option's name and range.
float ParseInRange(const std::string& AOption, const std::string& AValue, float AMin, float AMax) {
    const std::optional<double> value = ParseNumber(AValue);
    // Compared as the float it becomes, so that a bound typed as the usage prints it (0.1) is inside.
    const float number = value ? static_cast<float>(*value) : 0.0f;
    // The double 0.1 lies below 0.1f (about 0.1000000015), so comparing the unrounded double would
    // refuse --model-size 0.1 at its own lower bound.
    if (!value || !(number >= AMin && number <= AMax)) {
        char range[64];
        // The float bounds are promoted to double for %g, so MaxAngle prints as "-360 to 360".
        std::snprintf(range, sizeof(range), "%g to %g", AMin, AMax);
        throw EDemoOption(AOption + " needs a number from " + range + ", not '" + AValue + "'");
    }
    return number;
}

int ParseFogMode(const std::string& AOption, const std::string& AValue) {
    // -1 means fog off, and 0, 1 and 2 are the combo box indices that ApplyPanelOptions writes.
    // Matching is exact and case-sensitive, so "Linear" is refused.
    static const std::pair<const char*, int> modes[] = {{"off", -1}, {"linear", 0}, {"exp", 1}, {"exp2", 2}};
    for (auto [name, mode] : modes)
        if (AValue == name) return mode;
    throw EDemoOption(AOption + " needs one of off, linear, exp, exp2, not '" + AValue + "'");
}

uint32_t ParseColor(const std::string& AOption, const std::string& AValue) {
    // Exactly six hex digits with no prefix, so "#C0D0E0" and "0xC0D0E0" are refused.
    const bool hex = AValue.size() == 6 && AValue.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!hex) throw EDemoOption(AOption + " needs a colour as six hex digits RRGGBB, not '" + AValue + "'");
    // stoul cannot throw here, because the digits were checked above. The OR adds an opaque alpha
    // byte, so "C0D0E0" becomes 0xFFC0D0E0.
    return 0xFF000000u | static_cast<uint32_t>(std::stoul(AValue, nullptr, 16));
}

bool ParseOnOff(const std::string& AOption, const std::string& AValue) {
    // Only the lower-case words are accepted.
    if (AValue == "on") return true;
    if (AValue == "off") return false;
    throw EDemoOption(AOption + " needs on or off, not '" + AValue + "'");
}

// RRGGBB (opaque) or RRGGBBAA, as the four channels 0..1.
TAlphaColorF ParseColorWithAlpha(const std::string& AOption, const std::string& AValue) {
    // Six or eight hex digits. Any other length, or a non-hex character, fails before stoul is
    // reached.
    const bool hex = (AValue.size() == 6 || AValue.size() == 8) &&
                     AValue.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!hex) throw EDemoOption(AOption + " needs a colour as hex digits RRGGBB or RRGGBBAA, not '" + AValue + "'");
    // Each two-digit pair is scaled to 0..1, e.g. "FF8000" gives 1, 128/255 ≈ 0.502, 0 and alpha
    // 1. "FF800000" gives alpha 0.
    const auto channel = [&](size_t AAt) { return float(std::stoul(AValue.substr(AAt, 2), nullptr, 16)) / 255.0f; };
    return {channel(0), channel(2), channel(4), AValue.size() == 8 ? channel(6) : 1.0f};
}

int QueryMonitorRefreshRate() {
    // Returns 0 when GLFW reports no primary monitor or no video mode. RunWindow passes this
    // function to SetDisplayRefreshRateQuery.
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
    return mode != nullptr ? mode->refreshRate : 0;
}

// The sky box of the options, a child of the viewport that the form frees with its other components.
void ShowSky(TForm2& AForm, const TDemoOptions& AOptions) {
    // The box is created without an owner and held by the unique_ptr, so a throw while loading
    // sides or settings frees it.
    auto sky = std::make_unique<TQuillonSkyBox>(nullptr);
    sky->SetName("SkyBox1");
    if (AOptions.Sky == "blank") {
        sky->SetMode(TQuillonSkyBoxMode::Blank);
    } else if (AOptions.Sky == "cubemap") {
        sky->SetMode(TQuillonSkyBoxMode::CubeMapSkyBox);
        try {
            // Appending an empty element gives the folder a trailing separator, e.g. "sky" becomes
            // "sky/". The loader is handed that prefix together with ".png".
            sky->LoadCubeMapFacesFromPath((std::filesystem::path(AOptions.SkyDir) / "").string(), ".png");
        } catch (const std::exception& e) {
            throw EDemoOption("--sky cubemap: cannot read the sides in '" + AOptions.SkyDir + "': " + e.what());
        }
    }
    // Settings are read after the mode and the cubemap sides, so a settings file is applied on top
    // of them.
    if (!AOptions.SkySettings.empty()) {
        try {
            sky->LoadFromFile(AOptions.SkySettings);
        } catch (const std::exception& e) {
            throw EDemoOption("--sky-settings: cannot read '" + AOptions.SkySettings + "': " + e.what());
        }
    }
    // The unique_ptr gives up the box only after InsertComponent has registered it with the form.
    AForm.InsertComponent(sky.get());
    sky.release()->SetParent(AForm.QuillonViewport1);
}

}  // namespace

std::string DemoUsage() {
    // The ranges and defaults in this text are written out by hand, separately from the constants
    // passed to the parsers in ParseDemoOptions. Change them together.
    return "usage: quillon-fog-demo [--headless] [--frames N] [--seconds S] [--out DIR] [--diagnostics] [--angle A]\n"
           "                        [--fog off|linear|exp|exp2] [--fog-start S] [--fog-end E] [--fog-density D]\n"
           "                        [--fog-color RRGGBB] [--soak S] [--seed N] [--model FILE] [--model-size S]\n"
           "                        [--sky procedural|blank|cubemap DIR] [--sky-settings FILE]\n"
           "                        [--fog-sky on|off] [--fog-sun RRGGBB[AA]] [--fog-sun-exponent E]\n"
           "                        [--fog-height D] [--fog-height-level Y] [--fog-height-falloff F]\n"
           "                        [--fog-max-opacity A] [--gi DETAIL] [--gi-softness S] [--gi-shadow S]\n"
           "                        [--gi-reflection R]\n"
           "  without a display, or with --headless, renders N frames (300) off-screen, applies a scripted series of\n"
           "  six fog-panel changes and writes a PNG of the window after each into DIR (frames)\n"
           "  --frames N       headless: frames to render (300), 1 to 1000000 and at least one per scripted change;\n"
           "                   each frame is 16 ms of simulated time\n"
           "  --seconds S      headless: simulated seconds to render instead of a frame count; in a window: close\n"
           "                   after S seconds and print the frame rate; above 0 and up to 10000\n"
           "  --out DIR        headless: folder for the pictures, made when missing (frames)\n"
           "  --soak S         headless: random panel changes for S seconds of real time, above 0 and up to 86400;\n"
           "                   reports memory, GL errors and frame rate, and fails on a GL error\n"
           "  --seed N         seed of the soak's random changes, 0 to 4294967295 (1)\n"
           "  --diagnostics    shows the viewport's statistics overlay (simulated time when headless)\n"
           "  --angle A        holds the camera's pivot at A degrees, -360 to 360, instead of circling\n"
           "  --fog MODE       fog off, or on with the linear, exponential or squared-exponential function\n"
           "  --fog-start S    linear fog start, 1 to 100\n"
           "  --fog-end E      linear fog end, 10 to 500\n"
           "  --fog-density D  exponential fog density, 0 to 0.5\n"
           "  --fog-color C    opaque fog colour as six hex digits, e.g. C0D0E0\n"
           "  any --fog option sets the panel before the first frame and replaces the scripted changes\n"
           "  --fog-sky on|off        with a sky box, the fog takes the sky's colour in the view direction (off)\n"
           "  --fog-sun C             the fog turns towards colour C (RRGGBB or RRGGBBAA; AA the weight, 00 off)\n"
           "                          looking towards the sun or the light\n"
           "  --fog-sun-exponent E    how tightly that colour gathers round the sun, 0.01 to 1000 (8)\n"
           "  --fog-height D          fog thinning with height, density D at the level, 0 to 10\n"
           "  --fog-height-level Y    the level's height, -1000 to 1000 (0; Y points down, the floor is at 0)\n"
           "  --fog-height-falloff F  how fast the height fog thins per unit, 0 to 10 (0.1)\n"
           "  --fog-max-opacity A     the most the fog may cover, 0 to 1 (1)\n"
           "  these keep their values under the scripted changes\n"
           "  --model FILE     shows a model (.q3d, glTF, GLB, OBJ, FBX, DAE, ...) on the floor's centre, under the "
           "same\n"
           "                   light and fog\n"
           "  --model-size S   the model's largest side in floor units, 0.1 to 50 (4); the floor is 100 across\n"
           "  --sky KIND       a sky around the scene (none by default): procedural, blank, or cubemap DIR with the\n"
           "                   six pictures negz.png, posz.png, posy.png, negy.png, negx.png and posx.png in DIR\n"
           "  --sky-settings FILE  the sky's settings as JSON (needs --sky)\n"
           "  --gi DETAIL      global illumination by voxel cone tracing, detail 0 (off) to 7; slow on a software\n"
           "                   rasteriser\n"
           "  --gi-softness S  blur of the global illumination, 0 to 5 (1)\n"
           "  --gi-shadow S    strength of its shadows, 0 to 10 (0.4)\n"
           "  --gi-reflection R  strength of its reflected light, 0 to 10 (0)\n"
           "  QUILLON_LOG=error|warn|info|debug chooses the engine log lines written to standard error (warn)\n";
}

// Options are read left to right, and a repeated option overwrites the earlier value. --help only
// sets a flag, so a bad option after it still throws.
TDemoOptions ParseDemoOptions(const std::vector<std::string>& AArgs) {
    TDemoOptions options;
    for (size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& arg = AArgs[i];
        // Captures i by reference and moves it past the consumed value, so a value such as
        // "--frames" is never read as an option itself. It throws when the option is the last
        // argument.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= AArgs.size()) throw EDemoOption(arg + " needs a value");
            return AArgs[++i];
        };
        if (arg == "--headless") {
            options.Headless = true;
        } else if (arg == "--frames") {
            // MaxFrames (1000000) fits in an int, so the narrowing cast keeps the value.
            options.Frames = static_cast<int>(ParseWhole(arg, value(), 1, MaxFrames));
        } else if (arg == "--seconds") {
            options.Seconds = ParseSeconds(arg, value(), MaxSeconds);
        } else if (arg == "--out") {
            options.OutDir = value();
            // An explicitly empty argument is refused here rather than later, when the folder is
            // made.
            if (options.OutDir.empty()) throw EDemoOption("--out needs a folder");
        } else if (arg == "--soak") {
            options.SoakSeconds = ParseSeconds(arg, value(), MaxSoakSeconds);
        } else if (arg == "--seed") {
            options.Seed = static_cast<uint32_t>(ParseWhole(arg, value(), 0, UINT32_MAX));
        } else if (arg == "--diagnostics") {
            options.Diagnostics = true;
        } else if (arg == "--angle") {
            options.Angle = ParseInRange(arg, value(), -MaxAngle, MaxAngle);
        } else if (arg == "--fog") {
            options.Panel.FogMode = ParseFogMode(arg, value());
        } else if (arg == "--fog-start") {
            options.Panel.FogStart = ParseInRange(arg, value(), FogStartRange.Min, FogStartRange.Max);
        } else if (arg == "--fog-end") {
            options.Panel.FogEnd = ParseInRange(arg, value(), FogEndRange.Min, FogEndRange.Max);
        } else if (arg == "--fog-density") {
            options.Panel.FogDensity = ParseInRange(arg, value(), FogDensityRange.Min, FogDensityRange.Max);
        } else if (arg == "--fog-color") {
            options.Panel.FogColor = ParseColor(arg, value());
        } else if (arg == "--fog-sky") {
            options.FogSky.FromSky = ParseOnOff(arg, value());
        } else if (arg == "--fog-sun") {
            options.FogSky.SunColor = ParseColorWithAlpha(arg, value());
        } else if (arg == "--fog-sun-exponent") {
            options.FogSky.SunExponent = ParseInRange(arg, value(), FogSunExponentRange.Min, FogSunExponentRange.Max);
        } else if (arg == "--fog-height") {
            options.FogSky.HeightDensity =
                ParseInRange(arg, value(), FogHeightDensityRange.Min, FogHeightDensityRange.Max);
        } else if (arg == "--fog-height-level") {
            options.FogSky.HeightLevel = ParseInRange(arg, value(), FogHeightLevelRange.Min, FogHeightLevelRange.Max);
        } else if (arg == "--fog-height-falloff") {
            options.FogSky.HeightFalloff =
                ParseInRange(arg, value(), FogHeightFalloffRange.Min, FogHeightFalloffRange.Max);
        } else if (arg == "--fog-max-opacity") {
            options.FogSky.MaxOpacity = ParseInRange(arg, value(), FogMaxOpacityRange.Min, FogMaxOpacityRange.Max);
        } else if (arg == "--gi") {
            options.GlobalIllum.Detail = static_cast<int>(ParseWhole(arg, value(), 0, MaxGlobalIllumDetail));
        } else if (arg == "--gi-softness") {
            options.GlobalIllum.Softness =
                ParseInRange(arg, value(), GlobalIllumSoftnessRange.Min, GlobalIllumSoftnessRange.Max);
        } else if (arg == "--gi-shadow") {
            options.GlobalIllum.ShadowStrength =
                ParseInRange(arg, value(), GlobalIllumStrengthRange.Min, GlobalIllumStrengthRange.Max);
        } else if (arg == "--gi-reflection") {
            options.GlobalIllum.ReflectionStrength =
                ParseInRange(arg, value(), GlobalIllumStrengthRange.Min, GlobalIllumStrengthRange.Max);
        } else if (arg == "--model") {
            options.ModelPath = value();
            if (options.ModelPath.empty()) throw EDemoOption("--model needs a file");
        } else if (arg == "--model-size") {
            options.ModelSize = ParseInRange(arg, value(), MinModelSize, MaxModelSize);
        } else if (arg == "--sky") {
            options.Sky = value();
            // "cubemap" takes a second value, so `--sky cubemap DIR` consumes two arguments.
            if (options.Sky == "cubemap") {
                options.SkyDir = value();
                if (options.SkyDir.empty()) throw EDemoOption("--sky cubemap needs a folder");
            } else if (options.Sky != "procedural" && options.Sky != "blank") {
                throw EDemoOption("--sky needs one of procedural, blank, cubemap DIR, not '" + options.Sky + "'");
            }
        } else if (arg == "--sky-settings") {
            options.SkySettings = value();
            if (options.SkySettings.empty()) throw EDemoOption("--sky-settings needs a file");
        } else if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else {
            throw EDemoOption("unknown option " + arg);
        }
    }
    // Checked after the loop, so --sky-settings may come before or after --sky.
    if (!options.SkySettings.empty() && options.Sky.empty()) throw EDemoOption("--sky-settings needs --sky");
    return options;
}

void ApplyPanelOptions(TForm2& AForm, const TDemoPanelOptions& APanel) {
    // Only options that were given touch the panel. Mode -1 unchecks the fog box and leaves the
    // combo box's index as it was.
    if (APanel.FogMode) {
        AForm.CheckBox1->SetIsChecked(*APanel.FogMode >= 0);
        if (*APanel.FogMode >= 0) AForm.ComboBox1->SetItemIndex(*APanel.FogMode);
    }
    if (APanel.FogStart) AForm.TrackBar1->SetValue(*APanel.FogStart);
    if (APanel.FogEnd) AForm.TrackBar2->SetValue(*APanel.FogEnd);
    if (APanel.FogDensity) AForm.TrackBar3->SetValue(*APanel.FogDensity);
    if (APanel.FogColor) AForm.ColorPicker1->SetColor(*APanel.FogColor);
}

void ApplyFogSkyOptions(TQuillonViewport& AViewport, const TDemoFogSkyOptions& AFogSky) {
    if (AFogSky.FromSky) AViewport.SetFogFromSky(*AFogSky.FromSky);
    if (AFogSky.SunColor) AViewport.SetFogSunColor(*AFogSky.SunColor);
    if (AFogSky.SunExponent) AViewport.SetFogSunExponent(*AFogSky.SunExponent);
    // Only a height density switches height fog on. Level and falloff alone set values without
    // enabling it.
    if (AFogSky.HeightDensity) {
        AViewport.SetFogHeight(true);
        AViewport.SetFogHeightDensity(*AFogSky.HeightDensity);
    }
    if (AFogSky.HeightLevel) AViewport.SetFogHeightLevel(*AFogSky.HeightLevel);
    if (AFogSky.HeightFalloff) AViewport.SetFogHeightFalloff(*AFogSky.HeightFalloff);
    if (AFogSky.MaxOpacity) AViewport.SetFogMaxOpacity(*AFogSky.MaxOpacity);
}

void ApplyGlobalIllumOptions(TQuillonViewport& AViewport, const TDemoGlobalIllumOptions& AGlobalIllum) {
    if (AGlobalIllum.Softness) AViewport.SetGlobalIllumSoftness(*AGlobalIllum.Softness);
    if (AGlobalIllum.ShadowStrength) AViewport.SetShadowStrength(*AGlobalIllum.ShadowStrength);
    if (AGlobalIllum.ReflectionStrength) AViewport.SetReflectionStrength(*AGlobalIllum.ReflectionStrength);
    // Detail is applied after the other three values.
    if (AGlobalIllum.Detail) AViewport.SetGlobalIllumDetail(*AGlobalIllum.Detail);
}

std::string DescribeFog(const TQuillonFogSettings& AFog) {
    if (!AFog.Enabled) return "fog off";
    // Any mode other than exp and exp2 is printed as linear.
    const char* mode = AFog.Mode == FOG_MODE_EXP ? "exp" : AFog.Mode == FOG_MODE_EXP2 ? "exp2" : "linear";
    const TAlphaColor color = AFog.Color.ToAlphaColor();
    char text[160];
    // The colour is masked to its low 24 bits, so the alpha byte is dropped: 0xFF6080C0 prints as
    // "6080C0".
    std::snprintf(text, sizeof(text), "fog %s start %g end %g density %g colour %06X", mode, AFog.FogStart, AFog.FogEnd,
                  AFog.Density, color & 0xFFFFFFu);
    return text;
}

void PrepareForm(TForm2& AForm, const TDemoOptions& AOptions) {
    // Holding an angle switches Timer1 off. THeadlessDemo reads Timer1's state afterwards, so a
    // held pivot also stays still headless.
    AForm.QuillonViewport1->SetDiagnosticsActive(AOptions.Diagnostics);
    if (AOptions.Angle) {
        AForm.Timer1->SetEnabled(false);
        AForm.Dummy1->GetRotationAngle().SetY(*AOptions.Angle);
    }
    // The panel is set before the sky-fog and global-illumination values. Loading the model or
    // reading the sky may throw, so they come last, each wrapped as an EDemoOption naming its
    // option.
    ApplyPanelOptions(AForm, AOptions.Panel);
    ApplyFogSkyOptions(*AForm.QuillonViewport1, AOptions.FogSky);
    ApplyGlobalIllumOptions(*AForm.QuillonViewport1, AOptions.GlobalIllum);
    if (!AOptions.ModelPath.empty()) {
        try {
            AForm.ShowModel(AOptions.ModelPath, AOptions.ModelSize);
        } catch (const std::exception& e) {
            throw EDemoOption("--model: cannot show '" + AOptions.ModelPath + "': " + e.what());
        }
    }
    if (!AOptions.Sky.empty()) ShowSky(AForm, AOptions);
}

const std::vector<TDemoStep>& DemoScript() {
    // Built once on first call. The steps are cumulative: "start" changes nothing, so picture 00
    // shows the form as prepared, and "fog-exponential-2" keeps the 0.05 density set by the step
    // before it.
    static const std::vector<TDemoStep> script = {
        {"start", [](TForm2&) {}},
        {"fog-linear", [](TForm2& F) { F.CheckBox1->SetIsChecked(true); }},
        {"fog-exponential",
         [](TForm2& F) {
             F.ComboBox1->SetItemIndex(1);
             F.TrackBar3->SetValue(0.05f);
         }},
        {"fog-exponential-2", [](TForm2& F) { F.ComboBox1->SetItemIndex(2); }},
        {"fog-colour", [](TForm2& F) { F.ColorPicker1->SetColor(0xFF6080C0); }},
        {"fog-off", [](TForm2& F) { F.CheckBox1->SetIsChecked(false); }},
    };
    return script;
}

std::vector<TScriptShot> ScheduleScript(int AFrames, int ASteps) {
    std::vector<TScriptShot> shots;
    // Returns an empty vector when there are no steps or fewer frames than steps.
    if (ASteps < 1 || AFrames < ASteps) return shots;
    // Step k's share starts at floor(k × AFrames / ASteps). The product is taken in long long so
    // it cannot overflow int. shareStart(ASteps) equals AFrames, so the last share ends at the
    // last frame.
    auto shareStart = [&](int AStep) { return static_cast<int>(static_cast<long long>(AStep) * AFrames / ASteps); };
    for (int step = 0; step < ASteps; ++step) {
        const int apply = shareStart(step);
        // Two frames let the panel settle; a share of one or two frames takes its picture at its last frame.
        shots.push_back({apply, std::min(apply + 2, shareStart(step + 1) - 1)});
    }
    return shots;
}

int HeadlessFrameCount(const TDemoOptions& AOptions, int AFrameStepMs, int ASteps) {
    // A step below 1 is raised to 1 so that the division below cannot divide by zero.
    const int step = std::max(1, AFrameStepMs);
    // --seconds, when given, takes precedence over --frames.
    if (AOptions.Seconds > 0) {
        // Rounded up so that a partial frame still counts: 0.05 s at 16 ms is 50/16 = 3.125,
        // giving 4 frames. With 6 steps that throws and asks for at least 0.096 s. 10000 s at 1 ms
        // is 10,000,000 frames, which fits an int.
        const int frames = static_cast<int>(std::ceil(AOptions.Seconds * 1000 / step));
        if (frames < ASteps) {
            char text[200];
            std::snprintf(text, sizeof(text),
                          "--seconds %g gives %d frames of %d ms, fewer than the %d scripted steps; give at least %g",
                          AOptions.Seconds, frames, step, ASteps, ASteps * step / 1000.0);
            throw EDemoOption(text);
        }
        return frames;
    }
    if (AOptions.Frames < ASteps)
        throw EDemoOption("--frames " + std::to_string(AOptions.Frames) + " is fewer than the " +
                          std::to_string(ASteps) + " scripted steps; give at least " + std::to_string(ASteps));
    return AOptions.Frames;
}

void PrepareOutputFolder(const std::string& ADir) {
    namespace fs = std::filesystem;
    const std::string named = "--out: the folder '" + ADir + "' ";
    std::error_code error;
    // The error_code overload reports failure without throwing. A folder that already exists is
    // not an error.
    fs::create_directories(ADir, error);
    if (error) throw EDemoOption(named + "cannot be made: " + error.message());
    // Catches a path that exists as a file rather than a folder.
    if (!fs::is_directory(ADir, error)) throw EDemoOption(named + "is not a folder");
    // A file written and removed now says whether the pictures can be, before the first frame is drawn.
    const fs::path probe = fs::path(ADir) / (".quillon-fog-demo-" + std::to_string(getpid()));
    std::FILE* file = std::fopen(probe.c_str(), "wb");
    bool written = file != nullptr && std::fputc('\n', file) != EOF;
    // errno is saved at once, before fclose or remove can change it. When the write succeeded it
    // is simply not used.
    int reason = errno;
    // A failing close counts only when the write had worked, so the first failure's reason is the
    // one reported.
    if (file != nullptr && std::fclose(file) != 0 && written) {
        written = false;
        reason = errno;
    }
    if (!written) {
        // Removal errors land in `error` and are ignored. The message reports the write failure.
        fs::remove(probe, error);
        throw EDemoOption(named + "cannot be written to: " + std::strerror(reason));
    }
    fs::remove(probe, error);
}

TSimulatedClock::TSimulatedClock(int AFrameStepMs, int ATimerIntervalMs)
    : FFrameStepMs(std::max(1, AFrameStepMs)), FTimerIntervalMs(std::max(1, ATimerIntervalMs)) {}

int TSimulatedClock::Advance() {
    // Counts the interval boundaries crossed during this step. With step 16 and interval 33: 0→16
    // gives 0, 32→48 gives 1 (48/33 = 1), and 64→80 gives 1 (2 − 1).
    const int64_t before = FNowMs / FTimerIntervalMs;
    FNowMs += FFrameStepMs;
    // Until the service reports that rendering begins, FrameMs reads the start of the step just
    // taken.
    FRendering = false;
    return static_cast<int>(FNowMs / FTimerIntervalMs - before);
}

int FrameStepMs(const TQuillonViewport& AViewport) {
    // Integer division: 60 frames per second gives 16 ms, and a fixed rate of 0 or less is treated
    // as 1, giving 1000 ms.
    return 1000 / std::max(1, AViewport.GetFixedFrameRate());
}

TSimulatedTimerService::TSimulatedTimerService(TSimulatedClock& AClock)
    : FClock(AClock), FPrevious(SetTimerService(this)) {}

TSimulatedTimerService::~TSimulatedTimerService() {
    SetTimerService(FPrevious);
}

TTimerId TSimulatedTimerService::CreateTimer(int AIntervalMs, std::function<void()> AHandler) {
    // Only the clock is simulated. Real timers are still made on the previous service, or on
    // DefaultTimerService when there was none.
    return (FPrevious != nullptr ? *FPrevious : DefaultTimerService()).CreateTimer(AIntervalMs, std::move(AHandler));
}

bool TSimulatedTimerService::DestroyTimer(TTimerId AId) {
    return (FPrevious != nullptr ? *FPrevious : DefaultTimerService()).DestroyTimer(AId);
}

TOpenGLClasses::TOpenGLClasses() {
    // Called once the host's GL context exists, as the header requires. The destructor unregisters
    // in reverse order.
    RegisterAllOpenGLClasses();
    RegisterImagingBitmapCodecs();  // bitmaps (material textures included) may be DDS or TGA files
}

TOpenGLClasses::~TOpenGLClasses() {
    UnregisterImagingBitmapCodecs();
    UnregisterAllOpenGLClasses();
}

void TFormDeleter::operator()(TForm2* AForm) const {
    // Defined here, where TForm2 is complete, so the header can hold the form in a unique_ptr with
    // only a forward declaration of TForm2.
    delete AForm;
}

// FClock and FTimerService are declared first, so the simulated clock is already in force when the
// host and form are made.
THeadlessDemo::THeadlessDemo(const TDemoOptions& AOptions) {
    Application().Initialize();
    // The host, and with it the GL context, comes before TOpenGLClasses, which fills its slots
    // from that context.
    FHost = std::make_unique<THeadlessHost>(640, 480);
    FClasses = std::make_unique<TOpenGLClasses>();
    FForm.reset(CreateComponent<TForm2>(nullptr));
    // The form is prepared before Attach, so the options are in place before the host first paints
    // it.
    PrepareForm(*FForm, AOptions);
    FHost->Attach(*FForm);
    TQuillonViewport& viewport = *FForm->QuillonViewport1;
    // The run drives both clocks itself. The frame timer stays active, as the viewport's painting expects, but its
    // ticks no longer reach the viewport; Timer1 stays off.
    viewport.GetFrameTimer()->SetOnTimer(nullptr);
    // Records whether Timer1 was running (false when --angle stopped it) before switching it off.
    // Frame then fires Timer1Timer itself only when this was true.
    FTurning = FForm->Timer1->GetEnabled();
    FForm->Timer1->SetEnabled(false);
    // Assigned in place because FTimerService holds a reference to FClock. The service now reads
    // the viewport's frame step and Timer1's interval.
    FClock = TSimulatedClock(FrameStepMs(viewport), FForm->Timer1->GetInterval());
}

THeadlessDemo::~THeadlessDemo() {
    // The form's engine objects live on the host's GL context: form first, then the classes, then the host.
    FForm.reset();
    FClasses.reset();
    // FTimerService and FClock are declared before these members, so they are destroyed after the
    // body and stay in force until the form is gone.
    FHost.reset();
}

void THeadlessDemo::Frame() {
    // Advance comes first so that Timer1's ticks and the frame see the new step. The clock reads
    // the step's start until the viewport's rendering begins.
    const int ticks = FClock.Advance();
    for (int i = 0; FTurning && i < ticks; ++i) FForm->Timer1Timer(FForm->Timer1);
    // The frame timer's handler was removed, so the viewport's fixed-rate tick happens only here,
    // once per step.
    FForm->QuillonViewport1->FixedFrameTick(nullptr);
    FHost->PaintFrame();
}

TDemoReport RunHeadless(const TDemoOptions& AOptions) {
    // The folder is checked before any GL setup, so a bad --out fails fast.
    PrepareOutputFolder(AOptions.OutDir);
    THeadlessDemo demo(AOptions);
    TForm2& form = demo.Form();
    TQuillonViewport& viewport = *form.QuillonViewport1;

    // Settings given on the command line replace the scripted changes: every picture shows them.
    static const std::vector<TDemoStep> fixed = {{"settings", [](TForm2&) {}}};
    // With any panel option there is one "settings" step, so a single frame is enough and every
    // picture shows the given values.
    const auto& script = AOptions.Panel.Any() ? fixed : DemoScript();
    const int steps = static_cast<int>(script.size());
    const int frames = HeadlessFrameCount(AOptions, FrameStepMs(viewport), steps);
    const std::vector<TScriptShot> shots = ScheduleScript(frames, steps);

    TDemoReport report;
    // Pictures are read back on the UI thread and compressed on another, so the frame loop keeps its pace.
    std::vector<std::future<void>> writers;
    // Names the file by step, e.g. step 2 becomes "02-fog-exponential.png". The angle and fog
    // settings are recorded at capture time.
    auto save = [&](int AStep) {
        char name[64];
        std::snprintf(name, sizeof(name), "%02d-%s.png", AStep, script[AStep].Name.c_str());
        const std::string path = (std::filesystem::path(AOptions.OutDir) / name).string();
        // Shared with the async task, so the bitmap lives on after save returns until SaveToFile
        // finishes.
        auto picture = std::make_shared<TBitmap>();
        demo.Host().CaptureToBitmap(*picture);
        writers.push_back(std::async(std::launch::async, [picture, path] { picture->SaveToFile(path); }));
        report.Pictures.push_back({path, form.Dummy1->GetRotationAngle().GetY(), viewport.GetFogSettings()});
    };

    const long long startFrames = viewport.GetRenderedFrames();
    const auto start = std::chrono::steady_clock::now();
    size_t next = 0;
    // ShouldStop can end the loop early. Later steps then take no picture and leave no report
    // entry.
    for (int frame = 0; frame < frames && !demo.Host().ShouldStop(); ++frame) {
        // A step is applied before its frame is rendered, and its picture is taken after the frame
        // on ShotFrame. ShotFrame is always before the next step's ApplyFrame, so advancing `next`
        // only after the shot keeps the steps in order.
        if (next < shots.size() && frame == shots[next].ApplyFrame) script[next].Apply(form);
        demo.Frame();
        if (next < shots.size() && frame == shots[next].ShotFrame) save(static_cast<int>(next++));
    }
    // Waits for every write. get rethrows an exception thrown by SaveToFile.
    for (auto& writer : writers) writer.get();

    report.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.FramesRendered = viewport.GetRenderedFrames() - startFrames;
    report.FramesPainted = demo.Host().GetFrameCount();
    // With no measurable elapsed time the rate stays 0 rather than dividing by zero.
    report.MeasuredFPS = report.Seconds > 0 ? report.FramesRendered / report.Seconds : 0;
    // For example, 300 frames of 16 ms give 4.8 simulated seconds.
    report.SimulatedSeconds = demo.Clock().NowMs() / 1000.0;
    return report;
}

TWindowReport RunWindow(const TDemoOptions& AOptions) {
    Application().Initialize();
    // The window host comes before TOpenGLClasses, and the form is declared after both. Locals are
    // destroyed in reverse order, so the form goes first, then the classes, then the host.
    TWindowHost host(640, 480, "Form2");
    host.SetCloseOnEscape(true);
    TOpenGLClasses classes;
    SetDisplayRefreshRateQuery(QueryMonitorRefreshRate);
    std::unique_ptr<TForm2, TFormDeleter> form(CreateComponent<TForm2>(nullptr));
    PrepareForm(*form, AOptions);
    host.Attach(*form);

    // The frame rate the viewport measures, shown in the title bar twice a second.
    TTimer fpsTimer(nullptr);
    fpsTimer.SetInterval(500);
    fpsTimer.SetOnTimer([&](TObject*) {
        char title[96];
        std::snprintf(title, sizeof(title), "%s - %.1f FPS", form->GetCaption().c_str(),
                      form->QuillonViewport1->GetFPS());
        host.SetTitle(title);
    });
    fpsTimer.SetEnabled(true);

    // With --seconds the window closes itself, for measuring and scripted runs.
    TTimer closeTimer(nullptr);
    if (AOptions.Seconds > 0) {
        // Rounded to milliseconds with a floor of 1: 0.0004 s gives 1 ms, and the 10000 s maximum
        // gives 10,000,000 ms, within an int.
        closeTimer.SetInterval(static_cast<int>(std::max(1.0, std::round(AOptions.Seconds * 1000))));
        closeTimer.SetOnTimer([&](TObject*) { form->Close(); });
        closeTimer.SetEnabled(true);
    }

    const long long startFrames = form->QuillonViewport1->GetRenderedFrames();
    const int startPaints = host.GetFrameCount();
    const auto start = std::chrono::steady_clock::now();
    // Blocks until the window closes: by Escape, by the user, or by closeTimer's Close.
    host.Run();
    TWindowReport report;
    report.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.FramesRendered = form->QuillonViewport1->GetRenderedFrames() - startFrames;
    // Both counts are differences from their values before Run, so frames from setup are left out.
    report.FramesPainted = host.GetFrameCount() - startPaints;
    return report;
}
