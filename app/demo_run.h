// Running the demonstration: options, the window mode and the headless mode with its scripted panel changes.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TForm2;

struct TDemoOptions {
    bool Headless = false;
    int Frames = 300;    // headless: frames to render
    double Seconds = 0;  // headless: run at most this long (0: until the frames are done, capped at 120 s)
    std::string OutDir = "frames";
    bool Help = false;
};

// Raises std::invalid_argument with a readable message for unknown options and bad values.
TDemoOptions ParseDemoOptions(const std::vector<std::string>& AArgs);
std::string DemoUsage();

// One scripted change of the fog panel, made through the controls as a user would.
struct TDemoStep {
    std::string Name;
    std::function<void(TForm2&)> Apply;
};
const std::vector<TDemoStep>& DemoScript();

// What a headless run reports.
struct TDemoReport {
    long long FramesRendered = 0;
    int FramesPainted = 0;
    double Seconds = 0;
    double MeasuredFPS = 0;
    double TimerFPS = 0;
    std::vector<std::string> Pictures;
};

TDemoReport RunHeadless(const TDemoOptions& AOptions);
void RunWindow();
