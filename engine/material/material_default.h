// The default material's host copy of the uniform block "ShaderData" (std140, binding 0) of every generated program.
// Field order, sizes and padding are the block's layout byte for byte; the whole record is uploaded as one block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/context/context_types.h"
#include "framework/types.h"

// One entry of the material's texture array ("Texture" in GLSL): std140 rounds the structure up to 32 bytes.
struct TQuillonShaderTextureData {
    TVector3D Feature;
    TPointF Tiling{1.0f, 1.0f};
    uint8_t Reserved[8] = {};
};

// "Material" in GLSL, 656 bytes.
struct TQuillonShaderMaterialData {
    TAlphaColorF Emissive{0.0f, 0.0f, 0.0f, 1.0f};
    TAlphaColorF Ambient{0.5f, 0.5f, 0.5f, 1.0f};
    TAlphaColorF Diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    TAlphaColorF Specular{0.75f, 0.75f, 0.75f, 1.0f};
    TAlphaColorF Clipping;
    TPointF AlphaCutoff;  // x: cut-off on (> 0.01), y: alpha threshold
    float ToneMapExp = 1.0f;
    uint8_t Reserved1[4] = {};
    TVector3D Displacement{0.1f, 0.1f, 0.1f, 1.0f};
    TVector3D Features{1.0f, 0.0f, 0.0f, 0.0f};  // x: opacity of the draw
    float Shininess = 32.0f;
    int32_t Textures = 1;
    int32_t PoolTexturesOffset = 0;
    int32_t PoolTextures = 0;
    TQuillonShaderTextureData Texture[16];
};

// "PassData" in GLSL, 672 bytes.
struct TQuillonShaderPassData {
    TMatrix3D ShadowMapMatrix[8];
    TMatrix3D ReflectTextureMatrix;
    TMatrix3D RefractTextureMatrix;
    float ReflectionPower = 0.0f;
    float RefractionPower = 0.0f;
    float TranslucentDistance = 0.0f;
    float NormalIntensity = 1.0f;
    int32_t ParallaxLevels = 16;
    float PBRMetallic = 0.25f;
    float PBRRoughness = 0.75f;
    float PBRAO = 1.0f;
};

// The block "ShaderData", 6352 bytes. Defaults are the material's values after construction (the time stamp aside).
struct TQuillonShaderData {
    TMatrix3D ModelViewProjectionMatrix;
    TMatrix3D ViewMatrix;
    TMatrix3D ProjectionMatrix;
    TVector3D TimeInfo;
    TVector3D EyePos;
    TPoint3D ViewDir;
    int32_t ShadingModel = 2;
    TQuillonShaderMaterialData Material;
    TQuillonShaderLight Lights[32];
    int32_t LightsCount = 0;
    int32_t Options = 0;  // bit 1: clipping plane 0 on, bit 2: translucent pass
    float ShadingIntensity = 1.0f;
    float Brightness = 1.0f;
    int32_t FogMode = 3;
    float FogDensity = 0.001f;
    float FogStart = 100.0f;
    float FogEnd = 500.0f;
    TAlphaColorF FogColor{0.0f, 0.0f, 0.0f, 1.0f};
    TVector3D FrustumMin;
    TVector3D FrustumMax;
    TVector3D SceneMin;
    TVector3D SceneMax;
    TVector3D BoundaryMin;
    TVector3D BoundaryMax;
    TVector3D ViewSize{0.0f, 0.0f, 1.0f, 1000.0f};
    TVector3D ClippingPlane;
    TQuillonShaderPassData PassData;
};

// The layout is a contract with the generated GLSL: any drift is a compile error here.
static_assert(sizeof(TQuillonShaderTextureData) == 32);
static_assert(offsetof(TQuillonShaderTextureData, Tiling) == 16);

static_assert(sizeof(TQuillonShaderMaterialData) == 656);
static_assert(offsetof(TQuillonShaderMaterialData, Emissive) == 0);
static_assert(offsetof(TQuillonShaderMaterialData, Ambient) == 16);
static_assert(offsetof(TQuillonShaderMaterialData, Diffuse) == 32);
static_assert(offsetof(TQuillonShaderMaterialData, Specular) == 48);
static_assert(offsetof(TQuillonShaderMaterialData, Clipping) == 64);
static_assert(offsetof(TQuillonShaderMaterialData, AlphaCutoff) == 80);
static_assert(offsetof(TQuillonShaderMaterialData, ToneMapExp) == 88);
static_assert(offsetof(TQuillonShaderMaterialData, Displacement) == 96);
static_assert(offsetof(TQuillonShaderMaterialData, Features) == 112);
static_assert(offsetof(TQuillonShaderMaterialData, Shininess) == 128);
static_assert(offsetof(TQuillonShaderMaterialData, Textures) == 132);
static_assert(offsetof(TQuillonShaderMaterialData, PoolTexturesOffset) == 136);
static_assert(offsetof(TQuillonShaderMaterialData, PoolTextures) == 140);
static_assert(offsetof(TQuillonShaderMaterialData, Texture) == 144);

static_assert(sizeof(TQuillonShaderPassData) == 672);
static_assert(offsetof(TQuillonShaderPassData, ShadowMapMatrix) == 0);
static_assert(offsetof(TQuillonShaderPassData, ReflectTextureMatrix) == 512);
static_assert(offsetof(TQuillonShaderPassData, RefractTextureMatrix) == 576);
static_assert(offsetof(TQuillonShaderPassData, ReflectionPower) == 640);
static_assert(offsetof(TQuillonShaderPassData, RefractionPower) == 644);
static_assert(offsetof(TQuillonShaderPassData, TranslucentDistance) == 648);
static_assert(offsetof(TQuillonShaderPassData, NormalIntensity) == 652);
static_assert(offsetof(TQuillonShaderPassData, ParallaxLevels) == 656);
static_assert(offsetof(TQuillonShaderPassData, PBRMetallic) == 660);
static_assert(offsetof(TQuillonShaderPassData, PBRRoughness) == 664);
static_assert(offsetof(TQuillonShaderPassData, PBRAO) == 668);

static_assert(offsetof(TQuillonShaderLight, LightType) == 0);
static_assert(offsetof(TQuillonShaderLight, Position) == 16);
static_assert(offsetof(TQuillonShaderLight, Direction) == 32);
static_assert(offsetof(TQuillonShaderLight, Ambient) == 48);
static_assert(offsetof(TQuillonShaderLight, Diffuse) == 64);
static_assert(offsetof(TQuillonShaderLight, Specular) == 80);
static_assert(offsetof(TQuillonShaderLight, Scattering) == 96);
static_assert(offsetof(TQuillonShaderLight, SpotCutoff) == 112);
static_assert(offsetof(TQuillonShaderLight, SpotCosCutoff) == 116);
static_assert(offsetof(TQuillonShaderLight, SpotExponent) == 120);
static_assert(offsetof(TQuillonShaderLight, ConstantAttenuation) == 124);
static_assert(offsetof(TQuillonShaderLight, LinearAttenuation) == 128);
static_assert(offsetof(TQuillonShaderLight, QuadraticAttenuation) == 132);
static_assert(offsetof(TQuillonShaderLight, Intensity) == 136);
static_assert(offsetof(TQuillonShaderLight, Enabled) == 140);

static_assert(sizeof(TQuillonShaderData) == 6352);
static_assert(offsetof(TQuillonShaderData, ModelViewProjectionMatrix) == 0);
static_assert(offsetof(TQuillonShaderData, ViewMatrix) == 64);
static_assert(offsetof(TQuillonShaderData, ProjectionMatrix) == 128);
static_assert(offsetof(TQuillonShaderData, TimeInfo) == 192);
static_assert(offsetof(TQuillonShaderData, EyePos) == 208);
static_assert(offsetof(TQuillonShaderData, ViewDir) == 224);
static_assert(offsetof(TQuillonShaderData, ShadingModel) == 236);
static_assert(offsetof(TQuillonShaderData, Material) == 240);
static_assert(offsetof(TQuillonShaderData, Lights) == 896);
static_assert(offsetof(TQuillonShaderData, LightsCount) == 5504);
static_assert(offsetof(TQuillonShaderData, Options) == 5508);
static_assert(offsetof(TQuillonShaderData, ShadingIntensity) == 5512);
static_assert(offsetof(TQuillonShaderData, Brightness) == 5516);
static_assert(offsetof(TQuillonShaderData, FogMode) == 5520);
static_assert(offsetof(TQuillonShaderData, FogDensity) == 5524);
static_assert(offsetof(TQuillonShaderData, FogStart) == 5528);
static_assert(offsetof(TQuillonShaderData, FogEnd) == 5532);
static_assert(offsetof(TQuillonShaderData, FogColor) == 5536);
static_assert(offsetof(TQuillonShaderData, FrustumMin) == 5552);
static_assert(offsetof(TQuillonShaderData, FrustumMax) == 5568);
static_assert(offsetof(TQuillonShaderData, SceneMin) == 5584);
static_assert(offsetof(TQuillonShaderData, SceneMax) == 5600);
static_assert(offsetof(TQuillonShaderData, BoundaryMin) == 5616);
static_assert(offsetof(TQuillonShaderData, BoundaryMax) == 5632);
static_assert(offsetof(TQuillonShaderData, ViewSize) == 5648);
static_assert(offsetof(TQuillonShaderData, ClippingPlane) == 5664);
static_assert(offsetof(TQuillonShaderData, PassData) == 5680);
