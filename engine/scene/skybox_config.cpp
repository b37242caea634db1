#include "engine/scene/skybox_config.h"

#include <cstring>

void TSkyBoxShaderData::Reset(bool AHalfSunDisk) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    Diffuse = {1, 1, 1, 1};
    Emissive = {0.2f, 0.2f, 1.0f, 0.0f};
    CrescentOfs = {-0.5f, 0.0f};
    CrescentMoon = 0.03f;
    MoonSurface = 0.5f;
    DepolarizationFactor = 0.01f;
    Luminance = 1.1735f;
    MieCoefficient = 0.0191f;
    MieDirectionalG = 0.793f;
    MieV = 4.042f;
    MieZenithLength = 1600.0f;
    MieKCoefficient = {0.686f, 0.678f, 0.666f, 1.0f};
    Primaries = {4.5e-7f, 5.5e-7f, 6.8e-7f};
    NumMolecules = 2.542e25f;
    Rayleigh = 6.77f;
    RayleighZenithLength = 1425.0f;
    RefractiveIndex = 1.000633f;
    SunAngularDiameterDegrees = AHalfSunDisk ? 0.05f : 0.1f;
    SunIntensityFactor = 2069.0f;
    SunIntensityFalloffSteepness = 2.26f;
    TonemapWeighting = 10.0f;
    Turbidity = 4.75f;
    Inclination = 0.4f;
    Azimuth = 0.22f;
    StarDensity = 100.0f;
    StarProbe = 32.0f;
    StarSize = 120.0f;
    StarSpark = 0.2f;
    StarBrightness = 3.0f;
    StarColor = {1, 1, 1, 1};
    CloudColor = {1, 1, 1, 1};
    CloudIterations = 4;
    CloudFrequency = 0.02f;
    CloudAmplitude = 4.0f;
}
