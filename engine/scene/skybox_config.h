// The sky's settings as its programs read them: one std140 uniform block ("SkyBoxShaderData"), whose offsets are
// part of the format. The record needs no GL, so settings files can be read and checked anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/types.h"

enum class TQuillonSkyBoxMode { CubeMapSkyBox, ProceduralSkyBox, Blank };

struct TSkyBoxShaderData {
    TMatrix3D ModelViewProjMatrix;
    TMatrix3D ModelMatrix;
    TMatrix3D ViewMatrix;
    TMatrix3D ProjMatrix;
    TVector3D TimeInfo;  // x: seconds since the material was made
    TVector3D EyePos;
    TAlphaColorF Diffuse;
    TAlphaColorF Emissive;
    TVector3D Resolution;  // the context's width and height
    TPointF CrescentOfs;
    float CrescentMoon;  // its sign chooses which side of the disc is lit
    float MoonSurface;
    float DepolarizationFactor;
    float Luminance;
    float MieCoefficient;
    float MieDirectionalG;
    float MieV;
    float MieZenithLength;
    uint8_t Reserve1[8];
    TVector3D MieKCoefficient;
    TPoint3D Primaries;
    float NumMolecules;
    float Rayleigh;
    float RayleighZenithLength;
    float RefractiveIndex;
    float SunAngularDiameterDegrees;
    float SunIntensityFactor;
    float SunIntensityFalloffSteepness;
    float TonemapWeighting;
    float Turbidity;
    float Inclination;
    float Azimuth;
    float StarDensity;
    float StarProbe;
    float StarSize;
    float StarSpark;
    float StarBrightness;
    float Reserve2;
    TAlphaColorF StarColor;
    TAlphaColorF CloudColor;
    int32_t CloudIterations;
    float CloudFrequency;
    float CloudAmplitude;
    int32_t FogMode;
    float FogDensity;
    float FogStart;
    float FogEnd;
    float Reserve3;
    TAlphaColorF FogColor;
    TVector3D Settings;  // x: stars on, y: clouds on

    // Zero-fills the record and sets the initial values; AHalfSunDisk gives the smaller sun disk.
    void Reset(bool AHalfSunDisk = false);
    static TSkyBoxShaderData Initial() {
        TSkyBoxShaderData d;
        d.Reset();
        return d;
    }
};

static_assert(sizeof(TSkyBoxShaderData) == 576);
static_assert(offsetof(TSkyBoxShaderData, ModelMatrix) == 64);
static_assert(offsetof(TSkyBoxShaderData, ViewMatrix) == 128);
static_assert(offsetof(TSkyBoxShaderData, ProjMatrix) == 192);
static_assert(offsetof(TSkyBoxShaderData, TimeInfo) == 256);
static_assert(offsetof(TSkyBoxShaderData, EyePos) == 272);
static_assert(offsetof(TSkyBoxShaderData, Diffuse) == 288);
static_assert(offsetof(TSkyBoxShaderData, Emissive) == 304);
static_assert(offsetof(TSkyBoxShaderData, Resolution) == 320);
static_assert(offsetof(TSkyBoxShaderData, CrescentOfs) == 336);
static_assert(offsetof(TSkyBoxShaderData, CrescentMoon) == 344);
static_assert(offsetof(TSkyBoxShaderData, MoonSurface) == 348);
static_assert(offsetof(TSkyBoxShaderData, DepolarizationFactor) == 352);
static_assert(offsetof(TSkyBoxShaderData, Luminance) == 356);
static_assert(offsetof(TSkyBoxShaderData, MieCoefficient) == 360);
static_assert(offsetof(TSkyBoxShaderData, MieDirectionalG) == 364);
static_assert(offsetof(TSkyBoxShaderData, MieV) == 368);
static_assert(offsetof(TSkyBoxShaderData, MieZenithLength) == 372);
static_assert(offsetof(TSkyBoxShaderData, Reserve1) == 376);
static_assert(offsetof(TSkyBoxShaderData, MieKCoefficient) == 384);
static_assert(offsetof(TSkyBoxShaderData, Primaries) == 400);
static_assert(offsetof(TSkyBoxShaderData, NumMolecules) == 412);
static_assert(offsetof(TSkyBoxShaderData, Rayleigh) == 416);
static_assert(offsetof(TSkyBoxShaderData, RayleighZenithLength) == 420);
static_assert(offsetof(TSkyBoxShaderData, RefractiveIndex) == 424);
static_assert(offsetof(TSkyBoxShaderData, SunAngularDiameterDegrees) == 428);
static_assert(offsetof(TSkyBoxShaderData, SunIntensityFactor) == 432);
static_assert(offsetof(TSkyBoxShaderData, SunIntensityFalloffSteepness) == 436);
static_assert(offsetof(TSkyBoxShaderData, TonemapWeighting) == 440);
static_assert(offsetof(TSkyBoxShaderData, Turbidity) == 444);
static_assert(offsetof(TSkyBoxShaderData, Inclination) == 448);
static_assert(offsetof(TSkyBoxShaderData, Azimuth) == 452);
static_assert(offsetof(TSkyBoxShaderData, StarDensity) == 456);
static_assert(offsetof(TSkyBoxShaderData, StarProbe) == 460);
static_assert(offsetof(TSkyBoxShaderData, StarSize) == 464);
static_assert(offsetof(TSkyBoxShaderData, StarSpark) == 468);
static_assert(offsetof(TSkyBoxShaderData, StarBrightness) == 472);
static_assert(offsetof(TSkyBoxShaderData, Reserve2) == 476);
static_assert(offsetof(TSkyBoxShaderData, StarColor) == 480);
static_assert(offsetof(TSkyBoxShaderData, CloudColor) == 496);
static_assert(offsetof(TSkyBoxShaderData, CloudIterations) == 512);
static_assert(offsetof(TSkyBoxShaderData, CloudFrequency) == 516);
static_assert(offsetof(TSkyBoxShaderData, CloudAmplitude) == 520);
static_assert(offsetof(TSkyBoxShaderData, FogMode) == 524);
static_assert(offsetof(TSkyBoxShaderData, FogDensity) == 528);
static_assert(offsetof(TSkyBoxShaderData, FogStart) == 532);
static_assert(offsetof(TSkyBoxShaderData, FogEnd) == 536);
static_assert(offsetof(TSkyBoxShaderData, Reserve3) == 540);
static_assert(offsetof(TSkyBoxShaderData, FogColor) == 544);
static_assert(offsetof(TSkyBoxShaderData, Settings) == 560);

// Range of a configurable field (float fields and vector components); settings files and the sky box's property
// setters both clamp with it. Colours and CrescentOfs take any finite value. CrescentMoon is -1..1: its magnitude is
// the crescent, its sign the lit side.
struct TSkyBoxFieldRange {
    const char* Name;
    float Min, Max;
};

// By field name ("Azimuth", "Primaries", "Diffuse", "CloudIterations" ...) or by component property name
// ("PrimariesA", "MieKCoefficientW", "CrescentOfsX"; colours "DiffuseR" ... "DiffuseA"). An unknown name raises
// EArgumentException.
const TSkyBoxFieldRange& SkyBoxRange(std::string_view AName);
// AValue clamped to the field's range; NaN or infinity gives the field's initial value. AComponent picks the
// component of a vector field whose initial value is meant (a component name carries its own).
float ClampSkyBoxValue(std::string_view AName, float AValue, int AComponent = 0);
int ClampCloudIterations(int AValue);

// The record to upload: the smallest changes that keep every pixel of the procedural sky finite. The record written
// by the user keeps its values; only the copy the programs read is nudged.
TSkyBoxShaderData SkyBoxUploadValues(const TSkyBoxShaderData& AData);

// The procedural sun's direction (unit vector) for an eye at AEyePos and a view of AWidth x AHeight pixels, by the
// program's own formula: the sun moves with the eye and the view's size. A size that is not positive leaves out
// the eye's offset on that axis.
TPoint3D SkyBoxSunDirection(const TSkyBoxShaderData& AData, const TPoint3D& AEyePos, float AWidth, float AHeight);

// Settings files: every configurable field, in a fixed order, as a JSON object. Raises EJSONError for a record
// holding a non-finite value.
std::string SkyBoxToJSON(const TSkyBoxShaderData& AData);
// Reads a settings file over the initial record. Missing keys and values of another kind keep the initial value;
// values out of their field's range are clamped; each change is reported as one "<WARNING> " log line. Text that
// does not parse, is not an object, nests too deep or is larger than MaxSkyBoxSettingsSize raises EJSONError naming
// the fault and its byte position.
inline constexpr size_t MaxSkyBoxSettingsSize = 1 << 20;
TSkyBoxShaderData SkyBoxFromJSON(std::string_view AText);
