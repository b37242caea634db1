#include "app/demo_run.h"

#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>

#include "app/form2.h"
#include "engine/context/opengl_registration.h"
#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/platform/headless_host.h"
#include "framework/platform/window_host.h"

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

double ParseSeconds(const std::string& AOption, const std::string& AValue) {
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(AValue, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != AValue.size() || !(value > 0)) throw std::invalid_argument(AOption + " needs a number above 0");
    return value;
}

// The engine's OpenGL classes fill their slots once the host's GL context exists, and give them back before it goes.
struct TOpenGLClasses {
    TOpenGLClasses() { RegisterAllOpenGLClasses(); }
    ~TOpenGLClasses() { UnregisterAllOpenGLClasses(); }
    TOpenGLClasses(const TOpenGLClasses&) = delete;
    TOpenGLClasses& operator=(const TOpenGLClasses&) = delete;
};

// Frees the form before the host: the form's engine objects live on the host's GL context.
struct TFormDeleter {
    void operator()(TForm2* AForm) const { delete AForm; }
};
using TFormPtr = std::unique_ptr<TForm2, TFormDeleter>;

int QueryMonitorRefreshRate() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
    return mode != nullptr ? mode->refreshRate : 0;
}

}  // namespace

std::string DemoUsage() {
    return "usage: quillon-fog-demo [--headless] [--frames N] [--seconds S] [--out DIR]\n"
           "  without a display, or with --headless, renders N frames (300) off-screen, applies a scripted series of\n"
           "  fog-panel changes and writes a PNG of the window after each into DIR (frames)\n";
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
        } else if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    return options;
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

TDemoReport RunHeadless(const TDemoOptions& AOptions) {
    Application().Initialize();
    std::filesystem::create_directories(AOptions.OutDir);
    THeadlessHost host(640, 480);
    TOpenGLClasses classes;
    TFormPtr form(CreateComponent<TForm2>(nullptr));
    host.Attach(*form);
    TQuillonViewport& viewport = *form->QuillonViewport1;

    const auto& script = DemoScript();
    const int steps = static_cast<int>(script.size());
    const double limit = AOptions.Seconds > 0 ? AOptions.Seconds : 120.0;
    TDemoReport report;
    int next = 0;
    int shot = -1;
    int shotAtPaint = 0;
    // Pictures are read back on the UI thread and compressed on another, so the frame loop keeps its pace.
    std::vector<std::future<void>> writers;
    auto save = [&](int AStep) {
        char name[64];
        std::snprintf(name, sizeof(name), "%02d-%s.png", AStep, script[AStep].Name.c_str());
        const std::string path = (std::filesystem::path(AOptions.OutDir) / name).string();
        auto picture = std::make_shared<TBitmap>();
        host.CaptureToBitmap(*picture);
        writers.push_back(std::async(std::launch::async, [picture, path] { picture->SaveToFile(path); }));
        report.Pictures.push_back(path);
    };

    // The first frame sets up the GL programs of the picture; the clock starts after it.
    host.RunFrames(1);
    const long long startFrames = viewport.GetRenderedFrames();
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    for (;;) {
        const long long rendered = viewport.GetRenderedFrames() - startFrames;
        const bool framesDone = AOptions.Seconds > 0 ? false : rendered >= AOptions.Frames;
        if (framesDone || elapsed() >= limit || host.ShouldStop()) break;
        // Each step owns an equal share of the frames; its picture is taken two paints after the change, once the
        // panel shows it.
        if (next < steps && shot < 0 && rendered >= static_cast<long long>(next) * AOptions.Frames / steps) {
            script[next].Apply(*form);
            shot = next++;
            shotAtPaint = host.GetFrameCount() + 2;
        }
        host.Step(0.05);
        if (shot >= 0 && host.GetFrameCount() >= shotAtPaint) {
            save(shot);
            shot = -1;
        }
    }
    if (shot >= 0) save(shot);
    for (auto& writer : writers) writer.get();

    report.Seconds = elapsed();
    report.FramesRendered = viewport.GetRenderedFrames() - startFrames;
    report.FramesPainted = host.GetFrameCount();
    report.MeasuredFPS = report.Seconds > 0 ? report.FramesRendered / report.Seconds : 0;
    report.TimerFPS = viewport.GetFPS();
    return report;
}

void RunWindow() {
    Application().Initialize();
    TWindowHost host(640, 480, "Form2");
    TOpenGLClasses classes;
    SetDisplayRefreshRateQuery(QueryMonitorRefreshRate);
    TFormPtr form(CreateComponent<TForm2>(nullptr));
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
    host.Run();
}
