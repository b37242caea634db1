// The long run: the demonstration headless with random panel changes, watching memory, GL errors and frame rate.
#pragma once

#include <cstdint>
#include <random>

class TForm2;
struct TDemoOptions;

// One random change of one panel control, made through the control as a user would.
void RandomPanelChange(TForm2& AForm, std::mt19937& ARandom);

struct TSoakReport {
    double Seconds = 0;
    long long Frames = 0;
    int Changes = 0;
    double FramesPerSecond = 0;
    long StartResidentKiB = 0;  // after the first second, once every program and texture exists
    long EndResidentKiB = 0;
    long GLErrors = 0;
};

// Runs for ASeconds of real time; a change every few frames, chosen by a generator seeded with ASeed.
TSoakReport RunSoak(const TDemoOptions& AOptions, double ASeconds, uint32_t ASeed);

// Resident memory of this process, from /proc; 0 when it cannot be read.
long ResidentKiB();
