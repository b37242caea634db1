#include "app/demo_run.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/form2.h"
#include "engine/context/opengl_registration.h"
#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/platform/headless_host.h"
#include "framework/platform/window_host.h"
#include "lib/imaging/imaging.h"

namespace {

int ParseCount(const std::string& AOption, const std::string& AValue) {
    size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(AValue, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != AValue.size() || value < 1) throw std::invalid_argument(AOption + " needs a whole number above 0");
    return value;
}

// The whole text as a finite number; nothing for anything else ("12x", "", "nan", "inf").
std::optional<double> ParseNumber(const std::string& AValue) {
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(AValue, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used != AValue.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

double ParseSeconds(const std::string& AOption, const std::string& AValue) {
    const std::optional<double> value = ParseNumber(AValue);
    if (!value || !(*value > 0)) throw std::invalid_argument(AOption + " needs a number above 0");
    return *value;
}

// A number in [AMin, AMax]; anything else stops the program with the option's name and range.
float ParseInRange(const std::string& AOption, const std::string& AValue, float AMin, float AMax) {
    const std::optional<double> value = ParseNumber(AValue);
    if (!value || !(*value >= AMin && *value <= AMax)) {
        char range[64];
        std::snprintf(range, sizeof(range), "%g to %g", AMin, AMax);
        throw std::invalid_argument(AOption + " needs a number from " + range + ", not '" + AValue + "'");
    }
    return static_cast<float>(*value);
}

float ParseAngle(const std::string& AOption, const std::string& AValue) {
    const std::optional<double> value = ParseNumber(AValue);
    if (!value || !std::isfinite(static_cast<float>(*value)))
        throw std::invalid_argument(AOption + " needs an angle in degrees, not '" + AValue + "'");
    return static_cast<float>(*value);
}

int ParseFogMode(const std::string& AOption, const std::string& AValue) {
    static const std::pair<const char*, int> modes[] = {{"off", -1}, {"linear", 0}, {"exp", 1}, {"exp2", 2}};
    for (auto [name, mode] : modes)
        if (AValue == name) return mode;
    throw std::invalid_argument(AOption + " needs one of off, linear, exp, exp2, not '" + AValue + "'");
}

uint32_t ParseColor(const std::string& AOption, const std::string& AValue) {
    const bool hex = AValue.size() == 6 && AValue.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!hex) throw std::invalid_argument(AOption + " needs a colour as six hex digits RRGGBB, not '" + AValue + "'");
    return 0xFF000000u | static_cast<uint32_t>(std::stoul(AValue, nullptr, 16));
}

int QueryMonitorRefreshRate() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
    return mode != nullptr ? mode->refreshRate : 0;
}

}  // namespace

std::string DemoUsage() {
    return "usage: quillon-fog-demo [--headless] [--frames N] [--seconds S] [--out DIR] [--diagnostics] [--angle A]\n"
           "                        [--fog off|linear|exp|exp2] [--fog-start S] [--fog-end E] [--fog-density D]\n"
           "                        [--fog-color RRGGBB]\n"
           "  without a display, or with --headless, renders N frames (300) off-screen, applies a scripted series of\n"
           "  fog-panel changes and writes a PNG of the window after each into DIR (frames)\n"
           "  --frames N       headless: frames to render (300); each frame is 16 ms of simulated time\n"
           "  --seconds S      headless: simulated seconds to render instead of a frame count; in a window: close\n"
           "                   after S seconds and print the frame rate\n"
           "  --soak S         headless: random panel changes for S seconds of real time; reports memory, GL\n"
           "                   errors and frame rate, and fails on a GL error\n"
           "  --seed N         seed of the soak's random changes (1)\n"
           "  --diagnostics    shows the viewport's statistics overlay\n"
           "  --angle A        holds the camera's pivot at A degrees instead of circling\n"
           "  --fog MODE       fog off, or on with the linear, exponential or squared-exponential function\n"
           "  --fog-start S    linear fog start, 1 to 100\n"
           "  --fog-end E      linear fog end, 10 to 500\n"
           "  --fog-density D  exponential fog density, 0 to 0.5\n"
           "  --fog-color C    opaque fog colour as six hex digits, e.g. C0D0E0\n"
           "  any --fog option sets the panel before the first frame and replaces the scripted changes\n";
}

TDemoOptions ParseDemoOptions(const std::vector<std::string>& AArgs) {
    TDemoOptions options;
    for (size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& arg = AArgs[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= AArgs.size()) throw std::invalid_argument(arg + " needs a value");
            return AArgs[++i];
        };
        if (arg == "--headless") {
            options.Headless = true;
        } else if (arg == "--frames") {
            options.Frames = ParseCount(arg, value());
        } else if (arg == "--seconds") {
            options.Seconds = ParseSeconds(arg, value());
        } else if (arg == "--out") {
            options.OutDir = value();
            if (options.OutDir.empty()) throw std::invalid_argument("--out needs a folder");
        } else if (arg == "--soak") {
            options.SoakSeconds = ParseSeconds(arg, value());
        } else if (arg == "--seed") {
            options.Seed = static_cast<uint32_t>(ParseCount(arg, value()));
        } else if (arg == "--diagnostics") {
            options.Diagnostics = true;
        } else if (arg == "--angle") {
            options.Angle = ParseAngle(arg, value());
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
        } else if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    return options;
}

void ApplyPanelOptions(TForm2& AForm, const TDemoPanelOptions& APanel) {
    if (APanel.FogMode) {
        AForm.CheckBox1->SetIsChecked(*APanel.FogMode >= 0);
        if (*APanel.FogMode >= 0) AForm.ComboBox1->SetItemIndex(*APanel.FogMode);
    }
    if (APanel.FogStart) AForm.TrackBar1->SetValue(*APanel.FogStart);
    if (APanel.FogEnd) AForm.TrackBar2->SetValue(*APanel.FogEnd);
    if (APanel.FogDensity) AForm.TrackBar3->SetValue(*APanel.FogDensity);
    if (APanel.FogColor) AForm.ColorPicker1->SetColor(*APanel.FogColor);
}

std::string DescribeFog(const TQuillonFogSettings& AFog) {
    if (!AFog.Enabled) return "fog off";
    const char* mode = AFog.Mode == FOG_MODE_EXP ? "exp" : AFog.Mode == FOG_MODE_EXP2 ? "exp2" : "linear";
    const TAlphaColor color = AFog.Color.ToAlphaColor();
    char text[160];
    std::snprintf(text, sizeof(text), "fog %s start %g end %g density %g colour %06X", mode, AFog.FogStart, AFog.FogEnd,
                  AFog.Density, color & 0xFFFFFFu);
    return text;
}

void PrepareForm(TForm2& AForm, const TDemoOptions& AOptions) {
    AForm.QuillonViewport1->SetDiagnosticsActive(AOptions.Diagnostics);
    if (AOptions.Angle) {
        AForm.Timer1->SetEnabled(false);
        AForm.Dummy1->GetRotationAngle().SetY(*AOptions.Angle);
    }
    ApplyPanelOptions(AForm, AOptions.Panel);
}

const std::vector<TDemoStep>& DemoScript() {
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

TSimulatedClock::TSimulatedClock(int AFrameStepMs, int ATimerIntervalMs)
    : FFrameStepMs(std::max(1, AFrameStepMs)), FTimerIntervalMs(std::max(1, ATimerIntervalMs)) {}

int TSimulatedClock::Advance() {
    const int64_t before = FNowMs / FTimerIntervalMs;
    FNowMs += FFrameStepMs;
    return static_cast<int>(FNowMs / FTimerIntervalMs - before);
}

int FrameStepMs(const TQuillonViewport& AViewport) {
    return 1000 / std::max(1, AViewport.GetFixedFrameRate());
}

TOpenGLClasses::TOpenGLClasses() {
    RegisterAllOpenGLClasses();
    RegisterImagingBitmapCodecs();  // bitmaps (material textures included) may be DDS or TGA files
}

TOpenGLClasses::~TOpenGLClasses() {
    UnregisterImagingBitmapCodecs();
    UnregisterAllOpenGLClasses();
}

void TFormDeleter::operator()(TForm2* AForm) const {
    delete AForm;
}

THeadlessDemo::THeadlessDemo(const TDemoOptions& AOptions) {
    Application().Initialize();
    FHost = std::make_unique<THeadlessHost>(640, 480);
    FClasses = std::make_unique<TOpenGLClasses>();
    FForm.reset(CreateComponent<TForm2>(nullptr));
    PrepareForm(*FForm, AOptions);
    FHost->Attach(*FForm);
    TQuillonViewport& viewport = *FForm->QuillonViewport1;
    // The run drives both clocks itself. The frame timer stays active, as the viewport's painting expects, but its
    // ticks no longer reach the viewport; Timer1 stays off.
    viewport.GetFrameTimer()->SetOnTimer(nullptr);
    FTurning = FForm->Timer1->GetEnabled();
    FForm->Timer1->SetEnabled(false);
    FClock = TSimulatedClock(FrameStepMs(viewport), FForm->Timer1->GetInterval());
}

THeadlessDemo::~THeadlessDemo() {
    // The form's engine objects live on the host's GL context: form first, then the classes, then the host.
    FForm.reset();
    FClasses.reset();
    FHost.reset();
}

void THeadlessDemo::Frame() {
    const int ticks = FClock.Advance();
    for (int i = 0; FTurning && i < ticks; ++i) FForm->Timer1Timer(FForm->Timer1);
    FForm->QuillonViewport1->FixedFrameTick(nullptr);
    FHost->PaintFrame();
}

TDemoReport RunHeadless(const TDemoOptions& AOptions) {
    std::filesystem::create_directories(AOptions.OutDir);
    THeadlessDemo demo(AOptions);
    TForm2& form = demo.Form();
    TQuillonViewport& viewport = *form.QuillonViewport1;
    const int frames = AOptions.Seconds > 0
                           ? static_cast<int>(std::ceil(AOptions.Seconds * 1000 / FrameStepMs(viewport)))
                           : AOptions.Frames;

    // Settings given on the command line replace the scripted changes: every picture shows them.
    static const std::vector<TDemoStep> fixed = {{"settings", [](TForm2&) {}}};
    const auto& script = AOptions.Panel.Any() ? fixed : DemoScript();
    const int steps = static_cast<int>(script.size());

    TDemoReport report;
    // Pictures are read back on the UI thread and compressed on another, so the frame loop keeps its pace.
    std::vector<std::future<void>> writers;
    auto save = [&](int AStep) {
        char name[64];
        std::snprintf(name, sizeof(name), "%02d-%s.png", AStep, script[AStep].Name.c_str());
        const std::string path = (std::filesystem::path(AOptions.OutDir) / name).string();
        auto picture = std::make_shared<TBitmap>();
        demo.Host().CaptureToBitmap(*picture);
        writers.push_back(std::async(std::launch::async, [picture, path] { picture->SaveToFile(path); }));
        report.Pictures.push_back({path, form.Dummy1->GetRotationAngle().GetY(), viewport.GetFogSettings()});
    };

    const long long startFrames = viewport.GetRenderedFrames();
    const auto start = std::chrono::steady_clock::now();
    int next = 0;
    int shot = -1;
    int shotAtFrame = 0;
    for (int frame = 0; frame < frames && !demo.Host().ShouldStop(); ++frame) {
        // Each step owns an equal share of the frames; its picture is taken two frames after the change, once the
        // panel shows it.
        if (next < steps && shot < 0 && frame >= static_cast<long long>(next) * frames / steps) {
            script[next].Apply(form);
            shot = next++;
            shotAtFrame = frame + 2;
        }
        demo.Frame();
        if (shot >= 0 && frame >= shotAtFrame) {
            save(shot);
            shot = -1;
        }
    }
    if (shot >= 0) save(shot);
    for (auto& writer : writers) writer.get();

    report.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.FramesRendered = viewport.GetRenderedFrames() - startFrames;
    report.FramesPainted = demo.Host().GetFrameCount();
    report.MeasuredFPS = report.Seconds > 0 ? report.FramesRendered / report.Seconds : 0;
    report.SimulatedSeconds = demo.Clock().NowMs() / 1000.0;
    return report;
}

TWindowReport RunWindow(const TDemoOptions& AOptions) {
    Application().Initialize();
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
        closeTimer.SetInterval(static_cast<int>(AOptions.Seconds * 1000));
        closeTimer.SetOnTimer([&](TObject*) { form->Close(); });
        closeTimer.SetEnabled(true);
    }

    const long long startFrames = form->QuillonViewport1->GetRenderedFrames();
    const int startPaints = host.GetFrameCount();
    const auto start = std::chrono::steady_clock::now();
    host.Run();
    TWindowReport report;
    report.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.FramesRendered = form->QuillonViewport1->GetRenderedFrames() - startFrames;
    report.FramesPainted = host.GetFrameCount() - startPaints;
    return report;
}
