// OpenGL memory accounting through the driver's memory-information extension (kilobytes; "current" is the video
// memory still available, not the memory in use). Drivers without the extension answer 0.
#pragma once

#include "engine/context/context_memory.h"

class TOpenGLMemoryManager : public TQuillonMemoryManager {
public:
    const char* ClassName() const override { return "TOpenGLMemoryManager"; }
    int64_t GetPlatformTotalMemory() const override;
    int64_t GetPlatformCurrentMemory() const override;
};

// The class object RegisterContextOpenGLClasses installs.
const TOpenGLMemoryManager& OpenGLMemoryManagerClass();
