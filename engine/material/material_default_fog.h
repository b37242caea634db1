// Fog that meets the sky in the default material: the fragment defines its settings switch on, and the host copy of
// the uniform block "FogData" (std140) that carries their values, apart from "ShaderData" so that programs without
// these settings keep their texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/context/context_types.h"

// Fragment defines, one per setting that changes the program's text.
inline constexpr const char* QuillonFogSkyDefine = "FOG_SKY";                 // sky colour in the view direction
inline constexpr const char* QuillonFogSunDefine = "FOG_SUN";                 // in-scattering towards the sun
inline constexpr const char* QuillonFogHeightDefine = "FOG_HEIGHT";           // fog thinning with height
inline constexpr const char* QuillonFogMaxOpacityDefine = "FOG_MAX_OPACITY";  // a cap on the fog's cover

// Bits of the defines above, in that order.
enum : uint8_t {
    QuillonFogSkyBit = 1,
    QuillonFogSunBit = 2,
    QuillonFogHeightBit = 4,
    QuillonFogMaxOpacityBit = 8,
};

// "FogData" in GLSL, 64 bytes.
struct TQuillonFogShaderData {
    TAlphaColorF SunColor{0.0f, 0.0f, 0.0f, 0.0f};   // a: weight of the sun's colour, 0 without a sun direction
    TVector3D SunDirection{0.0f, 0.0f, 0.0f, 0.0f};  // towards the sun
    float HeightLevel = 0.0f;
    float HeightDensity = 0.05f;
    float HeightFalloff = 0.1f;
    float MinFactor = 0.0f;  // 1 - the maximum opacity: the least of the surface colour the fog leaves
    float SunExponent = 8.0f;
    int32_t SkyMap = 0;  // 1 while the sky map is bound
    uint8_t Reserved[8] = {};
};

static_assert(sizeof(TQuillonFogShaderData) == 64);
static_assert(offsetof(TQuillonFogShaderData, SunColor) == 0);
static_assert(offsetof(TQuillonFogShaderData, SunDirection) == 16);
static_assert(offsetof(TQuillonFogShaderData, HeightLevel) == 32);
static_assert(offsetof(TQuillonFogShaderData, HeightDensity) == 36);
static_assert(offsetof(TQuillonFogShaderData, HeightFalloff) == 40);
static_assert(offsetof(TQuillonFogShaderData, MinFactor) == 44);
static_assert(offsetof(TQuillonFogShaderData, SunExponent) == 48);
static_assert(offsetof(TQuillonFogShaderData, SkyMap) == 52);

// The settings' values as uploaded and the defines they switch on. Density and falloff are kept within 0 .. 1e6
// (beyond that the optical depth overflows into NaN), the sun exponent at least 0.01, the opacity within 0 .. 1 and
// the sun colour's channels within 0 .. 1; a value that is not finite takes the setting's default. The sun's weight
// (alpha) is left for the material to zero when there is no sun direction.
struct TQuillonFogSkyUniforms {
    uint8_t Defines = 0;
    TQuillonFogShaderData Data;
};
TQuillonFogSkyUniforms QuillonFogSkyUniforms(const TQuillonFogSettings& AFog);

// GLSL of the fragment program for a set of define bits: the block, the height and sky functions (nothing for 0),
// and the fog statement that replaces the plain one, writing AOutput ("o_Albedo" or "gl_FragColor").
void QuillonFogSkyDeclarations(std::string& AOut, uint8_t ADefines);
void QuillonFogSkyStatement(std::string& AOut, uint8_t ADefines, const std::string& AOutput);
