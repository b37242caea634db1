#include "engine/scene/skybox_config.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/exceptions.h"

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

namespace {

constexpr float kAny = std::numeric_limits<float>::max();

// A configurable field: its range, where it sits in the record and how many components it has. In the order of the
// settings file.
struct TSkyBoxField {
    TSkyBoxFieldRange Range;
    size_t Offset;
    int Count;
    const char* Components;  // suffixes of the component property names
    bool IsInteger;
};

#define SKY_FIELD(name, lo, hi, count, components) \
    { {#name, lo, hi}, offsetof(TSkyBoxShaderData, name), count, components, false }

const TSkyBoxField kFields[] = {
    SKY_FIELD(Diffuse, -kAny, kAny, 4, "RGBA"),
    SKY_FIELD(Emissive, -kAny, kAny, 4, "RGBA"),
    SKY_FIELD(CrescentMoon, -1, 1, 1, ""),
    SKY_FIELD(MoonSurface, 0, 1, 1, ""),
    SKY_FIELD(CrescentOfs, -kAny, kAny, 2, "XY"),
    SKY_FIELD(DepolarizationFactor, 0, 1, 1, ""),
    SKY_FIELD(Luminance, 0, 10, 1, ""),
    SKY_FIELD(MieCoefficient, 0, 1, 1, ""),
    SKY_FIELD(MieDirectionalG, 0, 2, 1, ""),
    SKY_FIELD(MieV, 0, 10, 1, ""),
    SKY_FIELD(MieZenithLength, 0, 10000, 1, ""),
    SKY_FIELD(MieKCoefficient, 0, 1, 4, "XYZW"),
    SKY_FIELD(Primaries, 1e-9f, 1, 3, "ABC"),
    SKY_FIELD(NumMolecules, 100000, 3.4028235e38f, 1, ""),
    SKY_FIELD(Rayleigh, 0, 100, 1, ""),
    SKY_FIELD(RayleighZenithLength, 0, 10000, 1, ""),
    SKY_FIELD(RefractiveIndex, 0, 2, 1, ""),
    SKY_FIELD(SunAngularDiameterDegrees, 0, 1, 1, ""),
    SKY_FIELD(SunIntensityFactor, 0, 10000, 1, ""),
    SKY_FIELD(SunIntensityFalloffSteepness, 0, 10, 1, ""),
    SKY_FIELD(TonemapWeighting, 0, 100, 1, ""),
    SKY_FIELD(Turbidity, 0, 100, 1, ""),
    SKY_FIELD(Inclination, -1, 1, 1, ""),
    SKY_FIELD(Azimuth, -1, 1, 1, ""),
    SKY_FIELD(StarDensity, 0, 1000, 1, ""),
    SKY_FIELD(StarProbe, 0, 100, 1, ""),
    SKY_FIELD(StarSize, 0, 1000, 1, ""),
    SKY_FIELD(StarSpark, 0, 1, 1, ""),
    SKY_FIELD(StarBrightness, 0, 10, 1, ""),
    SKY_FIELD(StarColor, -kAny, kAny, 4, "RGBA"),
    SKY_FIELD(CloudColor, -kAny, kAny, 4, "RGBA"),
    {{"CloudIterations", 0, 16}, offsetof(TSkyBoxShaderData, CloudIterations), 1, "", true},
    SKY_FIELD(CloudFrequency, 0, 1, 1, ""),
    SKY_FIELD(CloudAmplitude, -10, 10, 1, ""),
};

#undef SKY_FIELD

// The field of AName and the component a component name selects (-1 for a field name).
const TSkyBoxField* FindField(std::string_view AName, int& AComponent) {
    for (const TSkyBoxField& field : kFields) {
        const std::string_view name = field.Range.Name;
        if (AName == name) {
            AComponent = -1;
            return &field;
        }
        const std::string_view suffixes = field.Components;
        if (AName.size() == name.size() + 1 && AName.starts_with(name)) {
            if (const size_t at = suffixes.find(AName.back()); at != std::string_view::npos) {
                AComponent = static_cast<int>(at);
                return &field;
            }
        }
    }
    return nullptr;
}

const TSkyBoxField& FieldOf(std::string_view AName, int& AComponent) {
    if (const TSkyBoxField* field = FindField(AName, AComponent)) return *field;
    throw EArgumentException("unknown sky box field \"" + std::string(AName) + "\"");
}

float InitialComponent(const TSkyBoxField& AField, int AComponent) {
    static const TSkyBoxShaderData initial = TSkyBoxShaderData::Initial();
    const auto* base = reinterpret_cast<const unsigned char*>(&initial) + AField.Offset;
    if (AField.IsInteger) {
        int32_t value;
        std::memcpy(&value, base, sizeof(value));
        return static_cast<float>(value);
    }
    float value;
    std::memcpy(&value, base + sizeof(float) * static_cast<size_t>(AComponent), sizeof(value));
    return value;
}

}  // namespace

const TSkyBoxFieldRange& SkyBoxRange(std::string_view AName) {
    int component;
    return FieldOf(AName, component).Range;
}

float ClampSkyBoxValue(std::string_view AName, float AValue, int AComponent) {
    int component;
    const TSkyBoxField& field = FieldOf(AName, component);
    if (component < 0) component = AComponent;
    if (component < 0 || component >= field.Count)
        throw EArgumentOutOfRangeException("sky box field \"" + std::string(AName) + "\" has no component " +
                                           std::to_string(AComponent));
    if (!std::isfinite(AValue)) return InitialComponent(field, component);
    return std::clamp(AValue, field.Range.Min, field.Range.Max);
}

int ClampCloudIterations(int AValue) {
    return std::clamp(AValue, 0, 16);
}
