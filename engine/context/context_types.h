#pragma once
// Records shared by the engine contexts and the layers above them.

#include <cstdint>

#include "framework/types.h"

// Samples per pixel a context renders with.
enum class TMultisample { None, TwoSamples, FourSamples };

// Primitive kinds a draw can take; the first three share their values with the framework's kinds.
enum class TQuillonPrimitivesKind { Points, Lines, Triangles, LineLoop, LineStrip, TriangleStrip, TriangleFan };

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

// One light as the programs' uniform block lays it out (std140, 144 bytes); up to 32 of them per block.
struct TQuillonShaderLight {
    int32_t LightType = 0;  // 0 directional, 1 point, 2 spot
    uint8_t Reserved1[12] = {};
    TVector3D Position;
    TVector3D Direction;  // a spot light packs inner cosine x 1000 and outer cosine into w
    TAlphaColorF Ambient;
    TAlphaColorF Diffuse;
    TAlphaColorF Specular;
    TVector3D Scattering;  // x intensity, y exposure, z decay, w density
    float SpotCutoff = 0;  // degrees
    float SpotCosCutoff = 0;
    float SpotExponent = 0;
    float ConstantAttenuation = 0;
    float LinearAttenuation = 0;
    float QuadraticAttenuation = 0;
    float Intensity = 0;
    int32_t Enabled = 0;
};
static_assert(sizeof(TQuillonShaderLight) == 144);
