#pragma once
// Records shared by the engine contexts and the layers above them.

#include <cstdint>

#include "framework/types.h"

// Samples per pixel a context renders with.
enum class TMultisample { None, TwoSamples, FourSamples };

// Fog mode codes are bit values so that the shader can carry the enabled flag in the same integer.
enum : uint8_t {
    FOG_ENABLED = 1,
    FOG_MODE_LINEAR = 2,
    FOG_MODE_EXP = 4,
    FOG_MODE_EXP2 = 8,
};

// Scene-wide distance fog, copied by value from the viewport into every engine context it renders with.
struct TQuillonFogSettings {
    bool Enabled = false;
    uint8_t Mode = FOG_MODE_LINEAR;
    float Density = 0.001f;
    float FogStart = 100.0f;
    float FogEnd = 500.0f;
    TAlphaColorF Color{0.0f, 0.0f, 0.0f, 1.0f};

    static TQuillonFogSettings Create(bool AEnabled, uint8_t AMode, float ADensity, float AStart, float AEnd);

    friend bool operator==(const TQuillonFogSettings&, const TQuillonFogSettings&) = default;
};
