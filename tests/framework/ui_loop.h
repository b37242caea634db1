// Test helper: runs the UI loop on the calling (UI) thread until a condition holds or a time limit passes.
#pragma once

#include <dirent.h>

#include <chrono>
#include <functional>

#include "framework/application.h"

// Returns whether ADone became true within ASeconds.
inline bool PumpUntil(const std::function<bool()>& ADone, double ASeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(ASeconds);
    while (!ADone()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Application().WaitForWork(0.005);
        Application().ProcessMessages();
    }
    return true;
}

// Runs the UI loop for ASeconds.
inline void PumpFor(double ASeconds) {
    PumpUntil([] { return false; }, ASeconds);
}

// Threads of this process, so tests can tell that a thread really ended.
inline int TaskCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}
