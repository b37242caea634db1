// The procedural sky's colour for one view direction, worked out on the host the way its program works it out:
// single precision, pow as exp2(y * log2(x)) (a negative base gives NaN, as on the GPU), normalize as v / length(v).
// Without stars and clouds; the moon's surface noise, which only shapes the disk, is taken as 0. Used to show which
// settings give pixels that are not finite.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/scene/skybox_config.h"

namespace procedural_sky {

// Arithmetic is per component, so * and / of two vectors are not dot or cross products; a zero
// divisor component gives inf or NaN, which IsFinite reports.
struct TVec3 {
    float X, Y, Z;
    TVec3 operator+(const TVec3& b) const { return {X + b.X, Y + b.Y, Z + b.Z}; }
    TVec3 operator-(const TVec3& b) const { return {X - b.X, Y - b.Y, Z - b.Z}; }
    TVec3 operator*(const TVec3& b) const { return {X * b.X, Y * b.Y, Z * b.Z}; }
    TVec3 operator/(const TVec3& b) const { return {X / b.X, Y / b.Y, Z / b.Z}; }
    TVec3 operator*(float s) const { return {X * s, Y * s, Z * s}; }
    bool IsFinite() const { return std::isfinite(X) && std::isfinite(Y) && std::isfinite(Z); }
};

inline TVec3 Splat(float s) {
    return {s, s, s};
}
inline float Dot(const TVec3& a, const TVec3& b) {
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}
inline TVec3 Normalize(const TVec3& v) {
    return v * (1.0f / std::sqrt(Dot(v, v)));
}
// log2 of a negative base is NaN, so Pow(-2, 2) is NaN, not 4; with base 0, Pow(0, 2) is 0, Pow(0,
// -1) is inf and Pow(0, 0) is NaN.
inline float Pow(float x, float y) {
    return std::exp2(y * std::log2(x));
}
inline TVec3 Pow(const TVec3& v, float y) {
    return {Pow(v.X, y), Pow(v.Y, y), Pow(v.Z, y)};
}
inline TVec3 Exp(const TVec3& v) {
    return {std::exp(v.X), std::exp(v.Y), std::exp(v.Z)};
}
// GLSL's clamp is min(max(x, lo), hi): a NaN x gives lo on the GPU, as fmax does.
inline float Clamp(float x, float lo, float hi) {
    return std::fmin(std::fmax(x, lo), hi);
}
inline float SmoothStep(float e0, float e1, float x) {
    const float t = Clamp((x - e0) / (e1 - e0), 0, 1);
    return t * t * (3 - 2 * t);
}
inline float Mix(float a, float b, float t) {
    return a * (1 - t) + b * t;
}

constexpr float Pi = 3.141592653589793238462643383279502884197169f;
constexpr float SunCoeff = 450000.0f;
inline const TVec3 Up{0, -1, 0};

inline TVec3 TotalRayleigh(const TVec3& lambda, float n, float pn, float N) {
    // For n below 1, Pow(n, 2) - 1 is negative and the outer Pow gives NaN, not its square; a zero
    // primary makes the divisor 0.
    return Splat(8 * Pow(Pi, 3) * Pow(Pow(n, 2) - 1, 2) * (6 + 3 * pn)) / (Pow(lambda, 4) * (3 * N) * (6 - 7 * pn));
}

inline TVec3 TotalMie(const TVec3& lambda, const TVec3& K, float T, float v) {
    const float c = 0.2f * T * 10e-18f;
    return Pow(Splat(2 * Pi) / lambda, v - 2) * (0.434f * c * Pi) * K;
}

inline float RayleighPhase(float c) {
    return 3 / (16 * Pi) * (1 + Pow(c, 2));
}

inline float HenyeyGreensteinPhase(float c, float g) {
    // Pow(g, 2) is NaN for any negative g, so a negative MieDirectionalG makes the phase NaN in
    // every direction; g = 0 gives 1 / (4 * Pi).
    return 1 / (4 * Pi) * ((1 - Pow(g, 2)) / Pow(1 - 2 * g * c + Pow(g, 2), 1.5f));
}

inline float SunIntensity(float zenithCos, float f, float s) {
    // cutoff is a little over Pi / 2; once the sun's angle from Up passes it, 1 - exp(...) is
    // negative and fmax returns 0. With s = 0 the result is f before the cutoff and 0 after it.
    const float cutoff = Pi / 1.95f;
    return f * std::fmax(0.0f, 1 - std::exp(-((cutoff - std::acos(zenithCos)) / s)));
}

inline TVec3 Uncharted2Tonemap(const TVec3& W) {
    const float A = 0.15f, B = 0.50f, C = 0.10f, D = 0.20f, E = 0.02f, F = 0.30f;
    const auto one = [&](float w) { return ((w * (A * w + C * B) + D * E) / (w * (A * w + B) + D * F)) - E / F; };
    return {one(W.X), one(W.Y), one(W.Z)};
}

// The colour seen along AViewDir from the eye in AData.EyePos, with AData.Resolution as the view's size.
inline TVec3 ProceduralSky(const TSkyBoxShaderData& AData, const TVec3& AViewDir) {
    const TSkyBoxShaderData& d = AData;
    const TVec3 viewDir = Normalize(AViewDir);
    // A Resolution component of 0 makes EyePos / Resolution inf or NaN, and with it the sun's
    // position.
    const float theta = Pi * (d.Inclination - d.EyePos.Y / d.Resolution.Y - 0.5f);
    const float phi = 2 * Pi * (d.Azimuth - d.EyePos.X / d.Resolution.X - 0.5f);
    const float distance = 400000;
    const TVec3 sunPosition{distance * std::cos(phi), -(distance * std::sin(phi) * std::sin(theta)),
                            -(distance * std::sin(phi) * std::cos(theta))};
    const TVec3 sunDirection = Normalize(sunPosition);
    // For Y <= 0 (sun above) sunfade equals exp(Y / SunCoeff), e.g. about 0.41 at Y = -400000; for
    // Y > 0 the clamp gives 0 and sunfade is 1.
    const float sunfade = 1 - Clamp(1 - std::exp(sunPosition.Y / SunCoeff), 0, 1);
    const float rayleighCoefficient = d.Rayleigh - (1 - sunfade);
    const TVec3 primaries{d.Primaries.X, d.Primaries.Y, d.Primaries.Z};
    const TVec3 betaR =
        TotalRayleigh(primaries, d.RefractiveIndex, d.DepolarizationFactor, d.NumMolecules) * rayleighCoefficient;
    const TVec3 betaM =
        TotalMie(primaries, {d.MieKCoefficient.X, d.MieKCoefficient.Y, d.MieKCoefficient.Z}, d.Turbidity, d.MieV) *
        d.MieCoefficient;

    // fmax maps every direction at or below the horizon to a dot of 0, so zenithAngle never passes
    // Pi / 2 and the Pow base below stays positive.
    const float zenithAngle = std::acos(std::fmax(0.0f, Dot(Up, viewDir)));
    const float denom = std::cos(zenithAngle) + 0.15f * Pow(93.885f - zenithAngle * 180 / Pi, -1.253f);
    const float sR = d.RayleighZenithLength / denom;
    const float sM = d.MieZenithLength / denom;
    const TVec3 Fex = Exp((betaR * sR + betaM * sM) * -1);

    const float cosTheta = Dot(viewDir, sunDirection);
    const TVec3 betaRTheta = betaR * RayleighPhase(cosTheta * 0.5f + 0.5f);
    const TVec3 betaMTheta = betaM * HenyeyGreensteinPhase(cosTheta, d.MieDirectionalG);
    const float sunE = SunIntensity(Dot(sunDirection, Up), d.SunIntensityFactor, d.SunIntensityFalloffSteepness);

    // Where betaR + betaM is 0 in a component, e.g. with both coefficients 0, this is 0/0 = NaN.
    const TVec3 scatter = (betaRTheta + betaMTheta) / (betaR + betaM);
    // Any negative component of the base, such as from a negative betaR, gives NaN here and in
    // dayLight.
    TVec3 Lin = Pow(scatter * sunE * (Splat(1) - Fex), 1.5f);
    const float toHorizon = Clamp(Pow(1 - Dot(Up, sunDirection), 5), 0, 1);
    const TVec3 dayLight = Pow(scatter * sunE * Fex, 0.5f);
    Lin = Lin * TVec3{Mix(1, dayLight.X, toHorizon), Mix(1, dayLight.Y, toHorizon), Mix(1, dayLight.Z, toHorizon)};

    // std::cos takes SunAngularDiameterDegrees as radians; the disk ramps from 0 to 1 as cosTheta
    // rises from c to c + 0.00002.
    float c = std::cos(d.SunAngularDiameterDegrees);
    float sundisk = SmoothStep(c, c + 0.00002f, cosTheta);
    if (std::fabs(d.CrescentMoon) > 0.0001f) {
        if (d.MoonSurface > 0) {
            const float surf = 0;
            sundisk *= 1 - Clamp(SmoothStep(surf, surf + 1, d.MoonSurface), 0, 1);
        }
        c = std::cos(d.SunAngularDiameterDegrees * 0.98f);
        const TVec3 shadow =
            Normalize(sunPosition + TVec3{distance / 10 * d.CrescentOfs.X, distance / 10 * d.CrescentOfs.Y, 0});
        const float shadowCos = Dot(viewDir, shadow);
        const float sunshadow = sundisk * d.CrescentMoon * 0.005f;
        const float edge = SmoothStep(c, c + 0.00002f, shadowCos);
        sundisk = d.CrescentMoon > 0 ? Mix(sundisk, 0, edge) : Mix(0, sundisk, edge);
        sundisk += sunshadow;
    }

    const TVec3 L0 = Fex * 0.1f + Fex * (sunE * 19000 * sundisk);
    const TVec3 texColor = (Lin + L0) * 0.04f + TVec3{0.0f, 0.001f, 0.0025f} * 0.3f;

    // Uncharted2Tonemap maps 0 to 0, as D*E/(D*F) - E/F = 0, so a TonemapWeighting of 0 makes
    // whiteScale inf.
    const TVec3 whiteScale = Splat(1) / Uncharted2Tonemap(Splat(d.TonemapWeighting));
    // Luminance 1 gives log2(2) = 1 and leaves texColor unscaled; 0 gives log2(inf) = inf, and a
    // negative value gives NaN.
    const TVec3 curr = Uncharted2Tonemap(texColor * std::log2(2 / Pow(d.Luminance, 4)));
    const TVec3 colour = curr * whiteScale;
    // The exponent lies between 1/2.4 and 1/1.2 as sunfade goes from 1 to 0; a negative colour
    // component gives NaN.
    return Pow(colour, 1 / (1.2f + 1.2f * sunfade));
}

// Directions all round: the axes, the diagonals, and a ring of 16 x 8 more.
inline std::vector<TVec3> ViewDirections() {
    // 6 axes, 8 unnormalized diagonals and 16 x 7 ring points make 126 directions; ProceduralSky
    // normalizes each.
    std::vector<TVec3> result = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (float x : {-1.0f, 1.0f})
        for (float y : {-1.0f, 1.0f})
            for (float z : {-1.0f, 1.0f}) result.push_back({x, y, z});
    for (int i = 0; i < 16; ++i)
        for (int j = 1; j < 8; ++j) {
            const float a = 2 * Pi * i / 16, b = Pi * j / 8;
            result.push_back({std::cos(a) * std::sin(b), std::cos(b), std::sin(a) * std::sin(b)});
        }
    return result;
}

}  // namespace procedural_sky
