#include "engine/scene/skybox_config.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/exceptions.h"
#include "framework/log.h"
#include "lib/formats/q3d/json.h"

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

TPoint3D SkyBoxSunDirection(const TSkyBoxShaderData& AData, const TPoint3D& AEyePos, float AWidth, float AHeight) {
    // Double precision: the program's single-precision result lies within its own rounding of this one.
    constexpr double Pi = 3.141592653589793238462643383279502884197169;
    const auto offset = [](float AEye, float ASize) {
        return ASize > 0 && std::isfinite(ASize) ? static_cast<double>(AEye) / ASize : 0.0;
    };
    const double theta = Pi * (AData.Inclination - offset(AEyePos.Y, AHeight) - 0.5);
    const double phi = 2 * Pi * (AData.Azimuth - offset(AEyePos.X, AWidth) - 0.5);
    // cos^2 phi + sin^2 phi (sin^2 theta + cos^2 theta) = 1: already of unit length.
    return {static_cast<float>(std::cos(phi)), static_cast<float>(-(std::sin(phi) * std::sin(theta))),
            static_cast<float>(-(std::sin(phi) * std::cos(theta)))};
}

// --- settings files ---

namespace {

float* ComponentsOf(TSkyBoxShaderData& AData, const TSkyBoxField& AField) {
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(&AData) + AField.Offset);
}

const float* ComponentsOf(const TSkyBoxShaderData& AData, const TSkyBoxField& AField) {
    return reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(&AData) + AField.Offset);
}

std::string NumberText(double AValue) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", AValue);
    return text;
}

// The shortest text that reads back as the same single.
std::string SingleText(float AValue) {
    char text[32];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof(text), "%.*g", digits, static_cast<double>(AValue));
        if (std::strtof(text, nullptr) == AValue) break;
    }
    return text;
}

const char* KindName(const TJSONValue& AValue) {
    switch (AValue.Kind()) {
        case TJSONKind::Null:
            return "null";
        case TJSONKind::Boolean:
            return "a boolean";
        case TJSONKind::Number:
            return "a number";
        case TJSONKind::String:
            return "a string";
        case TJSONKind::Array:
            return "an array";
        case TJSONKind::Object:
            return "an object";
    }
    return "a value";
}

bool IsUnbounded(const TSkyBoxField& AField) {
    return AField.Range.Min == -kAny && AField.Range.Max == kAny;
}

std::string RangeText(const TSkyBoxField& AField) {
    if (IsUnbounded(AField)) return "the single range";
    return SingleText(AField.Range.Min) + ".." + SingleText(AField.Range.Max);
}

void Warn(const std::string& AText) {
    DebugLog("<WARNING> sky box settings: " + AText);
}

// The value one number gives a component: the nearest single clamped into the range. A number no single comes
// near (beyond the largest single by half a step) clamps too instead of turning infinite; the fields without a range
// take their initial value then.
float ReadComponent(const TSkyBoxField& AField, int AComponent, double AValue, const std::string& APlace) {
    const double number = AField.IsInteger ? std::nearbyint(AValue) : AValue;
    const double beyond = static_cast<double>(kAny) + std::ldexp(1.0, 103);
    float stored;
    bool changed = number != AValue;
    if (std::fabs(number) >= beyond) {
        stored = IsUnbounded(AField) ? InitialComponent(AField, AComponent)
                                     : (number < 0 ? AField.Range.Min : AField.Range.Max);
        changed = true;
    } else {
        const float single =
            static_cast<float>(std::clamp(number, -static_cast<double>(kAny), static_cast<double>(kAny)));
        stored = std::clamp(single, AField.Range.Min, AField.Range.Max);
        changed = changed || stored != single;
    }
    if (changed)
        Warn(APlace + " " + NumberText(AValue) + (AField.IsInteger ? " is not an integer in " : " is not in ") +
             RangeText(AField) + ", " + SingleText(stored) + " is used");
    return stored;
}

void ReadField(TSkyBoxShaderData& AData, const TSkyBoxField& AField, const TJSONValue& AValue) {
    const std::string key = std::string("\"") + AField.Range.Name + "\"";
    if (AField.IsInteger) {
        if (!AValue.IsNumber()) {
            Warn(key + " is " + KindName(AValue) + ", not a number; the initial value is kept");
            return;
        }
        AData.CloudIterations = static_cast<int32_t>(ReadComponent(AField, 0, AValue.AsNumber(), key));
        return;
    }
    float* components = ComponentsOf(AData, AField);
    if (AField.Count == 1) {
        if (!AValue.IsNumber()) {
            Warn(key + " is " + KindName(AValue) + ", not a number; the initial value is kept");
            return;
        }
        components[0] = ReadComponent(AField, 0, AValue.AsNumber(), key);
        return;
    }
    if (!AValue.IsArray()) {
        Warn(key + " is " + KindName(AValue) + ", not an array; the initial value is kept");
        return;
    }
    const std::vector<TJSONValue>& items = AValue.Items();
    for (size_t i = 0; i < items.size() && i < static_cast<size_t>(AField.Count); ++i) {
        const std::string place = key + "[" + std::to_string(i) + "]";
        if (!items[i].IsNumber()) {
            Warn(place + " is " + KindName(items[i]) + ", not a number; the initial value is kept");
            continue;
        }
        components[i] = ReadComponent(AField, static_cast<int>(i), items[i].AsNumber(), place);
    }
}

[[noreturn]] void RaiseSettingsError(const std::string& AFault, size_t AOffset) {
    throw EJSONError("failed to read sky box settings - " + AFault + " at byte " + std::to_string(AOffset));
}

}  // namespace

std::string SkyBoxToJSON(const TSkyBoxShaderData& AData) {
    TJSONValue root = TJSONValue::Object();
    for (const TSkyBoxField& field : kFields) {
        if (field.IsInteger) {
            root.Add(field.Range.Name, TJSONValue::Integer(AData.CloudIterations));
            continue;
        }
        const float* components = ComponentsOf(AData, field);
        if (field.Count == 1) {
            root.Add(field.Range.Name, TJSONValue::Single(components[0]));
            continue;
        }
        TJSONValue& items = root.Add(field.Range.Name, TJSONValue::Array());
        for (int i = 0; i < field.Count; ++i) items.Append(TJSONValue::Single(components[i]));
    }
    return JSONToText(root, true);
}

TSkyBoxShaderData SkyBoxFromJSON(std::string_view AText) {
    if (AText.size() > MaxSkyBoxSettingsSize)
        RaiseSettingsError("text of " + std::to_string(AText.size()) + " bytes is larger than " +
                               std::to_string(MaxSkyBoxSettingsSize) + " bytes",
                           MaxSkyBoxSettingsSize);
    const TJSONValue root = ParseJSONText(AText);
    if (!root.IsObject()) {
        // Where the document starts: after a byte-order mark and white space.
        size_t start = AText.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        start = std::min(AText.find_first_not_of(" \t\r\n", start), AText.size());
        RaiseSettingsError(std::string("the document is ") + KindName(root) + ", not an object", start);
    }
    TSkyBoxShaderData data = TSkyBoxShaderData::Initial();
    // In the document's order, so that the warnings follow the file; of a key given twice the first counts.
    bool seen[std::size(kFields)] = {};
    for (const TJSONPair& pair : root.Pairs()) {
        int component;
        const TSkyBoxField* field = FindField(pair.Key, component);
        if (field == nullptr || component >= 0 || seen[field - kFields]) continue;
        seen[field - kFields] = true;
        ReadField(data, *field, pair.Value);
    }
    return data;
}

// --- what the programs read ---

TSkyBoxShaderData SkyBoxUploadValues(const TSkyBoxShaderData& AData) {
    TSkyBoxShaderData d = AData;
    // A whole record set at once has met no clamp: every field into its range first (a CloudIterations of 10^9 is
    // that many loops a pixel), non-finite values back to the initial ones.
    for (const TSkyBoxField& field : kFields) {
        if (field.IsInteger) {
            d.CloudIterations = ClampCloudIterations(d.CloudIterations);
            continue;
        }
        float* components = ComponentsOf(d, field);
        for (int i = 0; i < field.Count; ++i)
            components[i] = std::isfinite(components[i]) ? std::clamp(components[i], field.Range.Min, field.Range.Max)
                                                         : InitialComponent(field, i);
    }
    // Tone mapping: log2(2 / Luminance^4) is infinite at 0 and negative above 2^(1/4), where the curve turns
    // negative and the final pow has no value; the curve is 0 at 0, so whiteScale = 1 / curve(TonemapWeighting)
    // divides by zero.
    d.Luminance = std::clamp(d.Luminance, 1e-6f, 1.189f);
    d.TonemapWeighting = std::max(d.TonemapWeighting, 1e-4f);
    // totalRayleigh divides by 6 - 7 * DepolarizationFactor.
    d.DepolarizationFactor = std::min(d.DepolarizationFactor, 0.857f);
    // rayleighCoefficient = Rayleigh - (1 - sunfade), and 1 - sunfade reaches 1 - e^(-8/9) = 0.589: below it the
    // extinction turns into growth and Lin raises a negative value to the power 1.5.
    d.Rayleigh = std::max(d.Rayleigh, 0.6f);
    // Above 1 the Henyey-Greenstein phase turns negative, and near 1 its base 1 - 2g cos + g^2 = (1 - g)^2 towards
    // the sun drowns in the rounding of single precision and may come out negative.
    d.MieDirectionalG = std::min(d.MieDirectionalG, 0.999f);
    // The crescent's shadow disc sits at 40000 * CrescentOfs from the sun: keep its length finite.
    d.CrescentOfs.X = std::clamp(d.CrescentOfs.X, -1e12f, 1e12f);
    d.CrescentOfs.Y = std::clamp(d.CrescentOfs.Y, -1e12f, 1e12f);
    // stars: density = 1000 - StarDensity, and the nearest star's distance is divided by its square root.
    d.StarDensity = std::min(d.StarDensity, 999.0f);

    // Scattering, per wavelength. betaM grows as (2 pi / lambda)^(MieV - 2): MieV is kept where that stays below
    // 1e30. betaR = (n^2 - 1)^2 * Base * rayleighCoefficient must stay below 1e30, and betaR + betaM, the divisor of
    // the phase-weighted scattering, above 1e-30, for every height of the sun (rayleighCoefficient from
    // Rayleigh - 0.589 to Rayleigh). The program computes 3 * NumMolecules first, which overflows above 1.1e38.
    constexpr double Pi = 3.141592653589793238462643383279502884197169;
    // (n^2 - 1)^2 as a power of a negative base has no value: below 1, n mirrors to sqrt(2 - n^2), which gives the
    // same square.
    if (d.RefractiveIndex < 1)
        d.RefractiveIndex =
            std::max(1.0f, static_cast<float>(std::sqrt(2.0 - double(d.RefractiveIndex) * d.RefractiveIndex)));
    const double primaries[3] = {d.Primaries.X, d.Primaries.Y, d.Primaries.Z};
    const double lambdaMin = *std::min_element(primaries, primaries + 3);
    if (const double k = std::log10(2 * Pi / lambdaMin); k > 0)
        d.MieV = std::min(d.MieV, static_cast<float>(2 + 30 / k));
    d.NumMolecules = std::min(d.NumMolecules, 1e38f);

    const double pn = d.DepolarizationFactor;
    const double mieFactor = 0.434 * (0.2 * d.Turbidity * 10e-18) * Pi * d.MieCoefficient;
    const double mieK[3] = {d.MieKCoefficient.X, d.MieKCoefficient.Y, d.MieKCoefficient.Z};
    double smallestMie = std::numeric_limits<double>::max(), largestBase = 0;
    for (int i = 0; i < 3; ++i) {
        smallestMie = std::min(smallestMie, mieFactor * std::pow(2 * Pi / primaries[i], d.MieV - 2.0) * mieK[i]);
        largestBase = std::max(largestBase, 1 / std::pow(primaries[i], 4));
    }
    // betaR without (n^2 - 1)^2, NumMolecules and rayleighCoefficient.
    const auto base = [&](double ALambda4) { return 8 * Pi * Pi * Pi * (6 + 3 * pn) / (3 * ALambda4 * (6 - 7 * pn)); };
    const double lambdaMax = *std::max_element(primaries, primaries + 3);
    const double rcMin = d.Rayleigh - (1 - std::exp(-400000.0 / 450000.0)), rcMax = d.Rayleigh;
    const auto square = [](double x) { return x * x; };
    double n = d.RefractiveIndex, q = square(n * n - 1);
    const double largestR = q * base(1 / largestBase) / d.NumMolecules * rcMax;
    if (largestR > 1e30)
        d.NumMolecules = std::nextafter(static_cast<float>(std::min(d.NumMolecules * (largestR / 1e30), 1e38)), 1e38f);
    if (smallestMie < 1e-30) {
        const double smallestBase = base(std::pow(lambdaMax, 4)) / d.NumMolecules * rcMin;
        if (q * smallestBase < 1e-30) {
            // The smallest step of RefractiveIndex above 1 that scatters every wavelength; where that would take
            // it past 2, the next single above 1 and fewer molecules.
            const double wanted = 1e-30 / smallestBase;
            if (wanted <= 1) {
                float nudged = static_cast<float>(std::sqrt(1 + std::sqrt(wanted)));
                if (square(double(nudged) * nudged - 1) < wanted) nudged = std::nextafter(nudged, 2.0f);
                d.RefractiveIndex = std::max(nudged, std::nextafter(1.0f, 2.0f));
            } else if (q == 0) {
                d.RefractiveIndex = std::nextafter(1.0f, 2.0f);
            }
            n = d.RefractiveIndex;
            q = square(n * n - 1);
            if (q * smallestBase < 1e-30)
                d.NumMolecules = std::max(100000.0f, static_cast<float>(d.NumMolecules * (q * smallestBase / 1e-30)));
        }
    }
    return d;
}
