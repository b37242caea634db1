/*
 * Drives the headless demonstration in a timed loop and collects frame, change and GL error counts
 * into a TSoakReport. On each pass RandomPanelChange alters one control on the form every few
 * frames, the demo draws a frame, and CountGLErrors drains the error flags left behind. Resident
 * memory is read from /proc once after the first second and again at the end, so the two figures
 * bracket the steady part of the run.
 */
#include "app/demo_soak.h"

#include <epoxy/gl.h>

#include <unistd.h>
#include <chrono>
#include <fstream>

#include "app/demo_run.h"
#include "app/form2.h"
#include "framework/platform/headless_host.h"

namespace {

// Frames between two changes: often enough to exercise every path, rarely enough that frames are drawn with each.
constexpr int FramesPerChange = 5;

long CountGLErrors() {
    long count = 0;
    while (glGetError() != GL_NO_ERROR) ++count;
    return count;
}

}  // namespace

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    // statm gives sizes in pages, and its second field is the resident count. With 4096-byte pages
    // the factor is 4, so 25000 pages give 100000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void RandomPanelChange(TForm2& AForm, std::mt19937& ARandom) {
    auto uniform = [&](float AMin, float AMax) { return std::uniform_real_distribution<float>(AMin, AMax)(ARandom); };
    switch (std::uniform_int_distribution<int>(0, 5)(ARandom)) {
        case 0:
            AForm.CheckBox1->SetIsChecked(!AForm.CheckBox1->GetIsChecked());
            break;
        case 1:
            AForm.ComboBox1->SetItemIndex(std::uniform_int_distribution<int>(0, 2)(ARandom));
            break;
        case 2:
            AForm.TrackBar1->SetValue(uniform(FogStartRange.Min, FogStartRange.Max));
            break;
        case 3:
            AForm.TrackBar2->SetValue(uniform(FogEndRange.Min, FogEndRange.Max));
            break;
        case 4:
            AForm.TrackBar3->SetValue(uniform(FogDensityRange.Min, FogDensityRange.Max));
            break;
        default:
            AForm.ColorPicker1->SetColor(0xFF000000u | std::uniform_int_distribution<uint32_t>(0, 0xFFFFFF)(ARandom));
            break;
    }
}

TSoakReport RunSoak(const TDemoOptions& AOptions, double ASeconds, uint32_t ASeed) {
    THeadlessDemo demo(AOptions);
    std::mt19937 random(ASeed);
    TSoakReport report;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    bool measuredStart = false;
    while (elapsed() < ASeconds && !demo.Host().ShouldStop()) {
        // Changes fall before frames 0, 5, 10 and so on, so a 12-frame run makes 3 changes.
        if (report.Frames % FramesPerChange == 0) {
            RandomPanelChange(demo.Form(), random);
            ++report.Changes;
        }
        demo.Frame();
        ++report.Frames;
        report.GLErrors += CountGLErrors();
        if (!measuredStart && elapsed() >= 1) {
            report.StartResidentKiB = ResidentKiB();
            measuredStart = true;
        }
    }
    report.Seconds = elapsed();
    report.EndResidentKiB = ResidentKiB();
    // A run shorter than a second never took the early reading; using the end figure makes the
    // reported growth 0.
    if (!measuredStart) report.StartResidentKiB = report.EndResidentKiB;
    report.FramesPerSecond = report.Seconds > 0 ? report.Frames / report.Seconds : 0;
    return report;
}
