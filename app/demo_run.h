// Running the demonstration: options, the window mode and the headless mode with its scripted panel changes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/context/context_types.h"
#include "framework/timer.h"

class TForm2;
class TQuillonViewport;
class THeadlessHost;

// Fog panel settings given on the command line; each is set through its control, as a user would.
struct TDemoPanelOptions {
    std::optional<int> FogMode;  // -1: fog off; 0, 1, 2: fog on with that function (the combo box index)
    std::optional<float> FogStart;
    std::optional<float> FogEnd;
    std::optional<float> FogDensity;
    std::optional<uint32_t> FogColor;  // opaque ARGB

    bool Any() const { return FogMode || FogStart || FogEnd || FogDensity || FogColor; }
};

// Fog that meets the sky, set on the viewport before the first frame; the scripted changes keep them.
struct TDemoFogSkyOptions {
    std::optional<bool> FromSky;
    std::optional<TAlphaColorF> SunColor;  // alpha 1 when only RRGGBB is given
    std::optional<float> SunExponent;
    std::optional<float> HeightDensity;  // switches height fog on
    std::optional<float> HeightLevel;
    std::optional<float> HeightFalloff;
    std::optional<float> MaxOpacity;
};

// Global illumination, set on the viewport before the first frame (off unless a detail is given).
struct TDemoGlobalIllumOptions {
    std::optional<int> Detail;
    std::optional<float> Softness;
    std::optional<float> ShadowStrength;
    std::optional<float> ReflectionStrength;
};

struct TDemoOptions {
    bool Headless = false;
    int Frames = 300;    // headless: frames to render
    double Seconds = 0;  // headless: simulated seconds to run instead of a frame count; window: closes after it
    std::string OutDir = "frames";
    bool Help = false;
    bool Diagnostics = false;    // the viewport's statistics overlay
    std::optional<float> Angle;  // holds the pivot at this angle in degrees instead of turning it
    TDemoPanelOptions Panel;
    TDemoFogSkyOptions FogSky;
    TDemoGlobalIllumOptions GlobalIllum;
    double SoakSeconds = 0;   // headless: random panel changes for this long in real time instead of pictures
    uint32_t Seed = 1;        // of the soak's random changes
    std::string ModelPath;    // a model shown on the floor's centre; empty: none
    float ModelSize = 4;      // the model's largest side, in floor units
    std::string Sky;          // "procedural", "blank" or "cubemap"; empty: no sky
    std::string SkyDir;       // cubemap: the folder of the six side pictures
    std::string SkySettings;  // a sky settings file (JSON); empty: the initial settings
};

// The ranges of the numeric options. The bounds keep every count and duration within an int of frames or
// milliseconds.
inline constexpr long long MaxFrames = 1'000'000;
inline constexpr double MaxSeconds = 10'000;
inline constexpr double MaxSoakSeconds = 86'400;
inline constexpr float MaxAngle = 360;
inline constexpr float MinModelSize = 0.1f;
inline constexpr float MaxModelSize = 50;
struct TOptionRange {
    float Min;
    float Max;
};
inline constexpr TOptionRange FogSunExponentRange{0.01f, 1000};
inline constexpr TOptionRange FogHeightDensityRange{0, 10};
inline constexpr TOptionRange FogHeightLevelRange{-1000, 1000};
inline constexpr TOptionRange FogHeightFalloffRange{0, 10};
inline constexpr TOptionRange FogMaxOpacityRange{0, 1};
inline constexpr int MaxGlobalIllumDetail = 7;
inline constexpr TOptionRange GlobalIllumSoftnessRange{0, 5};
inline constexpr TOptionRange GlobalIllumStrengthRange{0, 10};

// A command line the program cannot run: an unknown option, a bad value, a folder that cannot take the pictures.
class EDemoOption : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Raises EDemoOption with a message naming the option for unknown options and bad values.
TDemoOptions ParseDemoOptions(const std::vector<std::string>& AArgs);
std::string DemoUsage();

// Sets the panel's controls from the options; their change events carry the values into the viewport.
void ApplyPanelOptions(TForm2& AForm, const TDemoPanelOptions& APanel);
// Sets the viewport's sky-fog values from the options.
void ApplyFogSkyOptions(TQuillonViewport& AViewport, const TDemoFogSkyOptions& AFogSky);
// Sets the viewport's global-illumination values from the options.
void ApplyGlobalIllumOptions(TQuillonViewport& AViewport, const TDemoGlobalIllumOptions& AGlobalIllum);

// One scripted change of the fog panel, made through the controls as a user would.
struct TDemoStep {
    std::string Name;
    std::function<void(TForm2&)> Apply;
};
const std::vector<TDemoStep>& DemoScript();

// When a scripted step is applied and when its picture is taken, as frame indices of the run.
struct TScriptShot {
    int ApplyFrame = 0;
    int ShotFrame = 0;

    bool operator==(const TScriptShot&) const = default;
};
// Each of ASteps owns an equal share of AFrames (at least as many); its picture is taken two frames after the change,
// or at the end of a shorter share, so every step writes its picture.
std::vector<TScriptShot> ScheduleScript(int AFrames, int ASteps);
// The frames a headless run renders for --frames or --seconds at AFrameStepMs a frame; raises EDemoOption naming the
// option when they are fewer than ASteps.
int HeadlessFrameCount(const TDemoOptions& AOptions, int AFrameStepMs, int ASteps);

// Makes the picture folder and proves that a file can be written into it; raises EDemoOption naming --out and the
// folder otherwise.
void PrepareOutputFolder(const std::string& ADir);

// One written picture with what it shows.
struct TDemoPicture {
    std::string Path;
    float Angle = 0;  // the pivot's angle about Y, in degrees
    TQuillonFogSettings Fog;
};
// "fog linear start 5 end 200 density 0.001 colour 000000", or "fog off".
std::string DescribeFog(const TQuillonFogSettings& AFog);

// Makes the form what the options ask for: overlay, a held pivot, the panel's settings.
void PrepareForm(TForm2& AForm, const TDemoOptions& AOptions);

// What a headless run reports.
struct TDemoReport {
    long long FramesRendered = 0;
    int FramesPainted = 0;
    double Seconds = 0;
    double MeasuredFPS = 0;  // rendered frames per second of real time
    double SimulatedSeconds = 0;
    std::vector<TDemoPicture> Pictures;
};

// Headless frames follow a simulated clock: each rendered frame advances it by the frame step and the orbit timer
// fires whenever its interval of simulated time has passed, so the same command writes the same pictures.
class TSimulatedClock {
public:
    TSimulatedClock(int AFrameStepMs, int ATimerIntervalMs);
    // One frame step; answers how many timer ticks fell due in it.
    int Advance();
    int64_t NowMs() const { return FNowMs; }
    // The time a frame reads of itself: its step is spent rendering, so until the rendering begins the clock reads
    // the step's start, afterwards its end.
    int64_t FrameMs() const { return FRendering ? FNowMs : std::max<int64_t>(0, FNowMs - FFrameStepMs); }
    void RenderingBegins() { FRendering = true; }

private:
    int FFrameStepMs;
    int FTimerIntervalMs;
    int64_t FNowMs = 0;
    bool FRendering = true;
};

// Milliseconds of simulated time a frame stands for: 16 at 60 frames per second.
int FrameStepMs(const TQuillonViewport& AViewport);

// Puts a simulated clock in force as the timer service's clock while it lives, so that what the viewport measures
// (its diagnostics overlay included) is simulated time and repeats from run to run: a frame's rendering takes its
// step. Timers keep running on the service that was in force.
class TSimulatedTimerService final : public TTimerService {
public:
    explicit TSimulatedTimerService(TSimulatedClock& AClock);
    ~TSimulatedTimerService() override;
    TSimulatedTimerService(const TSimulatedTimerService&) = delete;
    TSimulatedTimerService& operator=(const TSimulatedTimerService&) = delete;

    double GetTick() const override { return static_cast<double>(FClock.FrameMs()) / 1000.0; }
    void FrameRenderingBegins() override { FClock.RenderingBegins(); }
    TTimerId CreateTimer(int AIntervalMs, std::function<void()> AHandler) override;
    bool DestroyTimer(TTimerId AId) override;

private:
    TSimulatedClock& FClock;
    TTimerService* FPrevious;
};

// The engine's OpenGL classes fill their slots once the host's GL context exists, and give them back before it goes.
struct TOpenGLClasses {
    TOpenGLClasses();
    ~TOpenGLClasses();
    TOpenGLClasses(const TOpenGLClasses&) = delete;
    TOpenGLClasses& operator=(const TOpenGLClasses&) = delete;
};

// Frees the form before the host: the form's engine objects live on the host's GL context.
struct TFormDeleter {
    void operator()(TForm2* AForm) const;
};

// The form on a headless host, its frames driven by the simulated clock.
class THeadlessDemo {
public:
    explicit THeadlessDemo(const TDemoOptions& AOptions);
    ~THeadlessDemo();
    THeadlessDemo(const THeadlessDemo&) = delete;
    THeadlessDemo& operator=(const THeadlessDemo&) = delete;

    TForm2& Form() const { return *FForm; }
    THeadlessHost& Host() const { return *FHost; }
    const TSimulatedClock& Clock() const { return FClock; }
    // One frame step: Timer1's ticks that fell due, a rendered frame, a painted frame.
    void Frame();

private:
    // The clock and its service come first: the viewport reads them until the form is gone.
    TSimulatedClock FClock{16, 33};
    TSimulatedTimerService FTimerService{FClock};
    std::unique_ptr<THeadlessHost> FHost;
    std::unique_ptr<TOpenGLClasses> FClasses;
    std::unique_ptr<TForm2, TFormDeleter> FForm;
    bool FTurning = true;
};

TDemoReport RunHeadless(const TDemoOptions& AOptions);
// What a window run reports when the window closes.
struct TWindowReport {
    double Seconds = 0;
    long long FramesRendered = 0;
    int FramesPainted = 0;
};
// Until the window closes, or for --seconds.
TWindowReport RunWindow(const TDemoOptions& AOptions);
