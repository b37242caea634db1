/*
 * Turns fog settings into the values of the std140 block FogData and into the define bits that
 * choose which fog GLSL a fragment program gets, writes that GLSL, and keeps a default material's
 * program and buffer in step with the settings. QuillonFogSkyUniforms clamps the settings and
 * derives the bits. UpdateFogDefines compares those bits with FFogDefines and rebuilds the
 * fragment shader when they differ. RegisterFogUniformBuffer points a program's FogData block at
 * FFogData, and ApplyFogSky refills FFogData, resolving the sun direction and the sky map. The
 * declaration and statement writers take the same bits, so the block, its helper functions and
 * their calls appear together.
 */
#include "engine/material/material_default_fog.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/context/context.h"
#include "engine/context/context_glsl.h"
#include "engine/context/context_shader.h"
#include "engine/material/material_default.h"

namespace {

// Larger densities or falloffs overflow the optical depth: a * L and b * |h1 - h0| must stay finite.
constexpr float kFogHeightMax = 1e6f;
constexpr float kFogSunExponentMin = 0.01f;

float Finite(float AValue, float ADefault) {
    return std::isfinite(AValue) ? AValue : ADefault;
}

// Non-finite input takes the default and is not clamped: ClampFinite(inf, 0, 1e6, d) returns d,
// not 1e6, and NaN also gives d.
float ClampFinite(float AValue, float AMin, float AMax, float ADefault) {
    return std::isfinite(AValue) ? std::clamp(AValue, AMin, AMax) : ADefault;
}

// Must equal the block name written by QuillonFogSkyDeclarations, because RegisterFogUniformBuffer
// looks the block up by this name.
const std::string kFogDataName = "FogData";
const std::string kFogSkyTextureName = "FogSkyTexture";

}  // namespace

TQuillonFogSkyUniforms QuillonFogSkyUniforms(const TQuillonFogSettings& AFog) {
    // Defaults come from a default-constructed settings object and stand in for any non-finite
    // setting.
    const TQuillonFogSettings defaults;
    TQuillonFogSkyUniforms result;
    TQuillonFogShaderData& data = result.Data;
    const TAlphaColorF& sun = AFog.FogSunColor;
    // A non-finite channel becomes 0 rather than a default, so a broken sun colour turns the sun
    // off through the alpha test below.
    data.SunColor = {ClampFinite(sun.R, 0.0f, 1.0f, 0.0f), ClampFinite(sun.G, 0.0f, 1.0f, 0.0f),
                     ClampFinite(sun.B, 0.0f, 1.0f, 0.0f), ClampFinite(sun.A, 0.0f, 1.0f, 0.0f)};
    // Exponents below the floor are raised to it, so 0 or -5 both become 0.01; only a non-finite
    // exponent takes the default.
    data.SunExponent = std::isfinite(AFog.FogSunExponent) ? std::max(AFog.FogSunExponent, kFogSunExponentMin)
                                                          : defaults.FogSunExponent;
    data.HeightLevel = Finite(AFog.FogHeightLevel, defaults.FogHeightLevel);
    data.HeightDensity = ClampFinite(AFog.FogHeightDensity, 0.0f, kFogHeightMax, defaults.FogHeightDensity);
    data.HeightFalloff = ClampFinite(AFog.FogHeightFalloff, 0.0f, kFogHeightMax, defaults.FogHeightFalloff);
    const float opacity = ClampFinite(AFog.FogMaxOpacity, 0.0f, 1.0f, defaults.FogMaxOpacity);
    // The GLSL statement applies max(l_Fog, _FogMinFactor), so an opacity of 0.8 gives 0.2 and
    // keeps at least a fifth of the surface colour; an opacity of 1 gives 0 and sets no bit.
    data.MinFactor = 1.0f - opacity;

    if (AFog.FogFromSky) result.Defines |= QuillonFogSkyBit;
    if (data.SunColor.A > 0.0f) result.Defines |= QuillonFogSunBit;
    if (AFog.FogHeight) result.Defines |= QuillonFogHeightBit;
    if (opacity < 1.0f) result.Defines |= QuillonFogMaxOpacityBit;
    return result;
}

// ---- GLSL --------------------------------------------------------------------------------------------------------

void QuillonFogSkyDeclarations(std::string& AOut, uint8_t ADefines) {
    if (ADefines == 0) return;
    AOut += GlslLines({"layout (std140) uniform FogData{", "  vec4 _FogSunColor;", "  vec4 _FogSunDirection;",
                       "  float _FogHeightLevel;", "  float _FogHeightDensity;", "  float _FogHeightFalloff;",
                       "  float _FogMinFactor;", "  float _FogSunExponent;", "  int _FogSkyMap;", "};", ""});
    if ((ADefines & QuillonFogHeightBit) != 0)
        // Optical depth between the eye and the fragment through fog of density a * exp(-b * h), h the height above
        // the level (Y points down). Below the level the exponent is held at 80, so the depth stays finite.
        AOut += GlslLines(
            {"float fogHeightDepth(vec3 p_VertPos, vec3 p_EyePos){", "  float l_Length = length(p_VertPos - p_EyePos);",
             "  float l_H0 = _FogHeightLevel - p_EyePos.y;", "  float l_H1 = _FogHeightLevel - p_VertPos.y;",
             "  float l_X = _FogHeightFalloff * abs(l_H1 - l_H0);",
             "  float l_Q = exp(-max(_FogHeightFalloff * min(l_H0, l_H1), -80.0));",
             "  float l_Shape = (l_X >= 0.01) ? (1.0 - exp(-l_X)) / l_X : exp(-0.5 * l_X);",
             "  return (_FogHeightDensity * l_Length) * (l_Q * l_Shape);", "}", ""});
    if ((ADefines & QuillonFogSkyBit) != 0)
        // Directions below the horizon (+y) are raised to half a texel of a 32-pixel face above it, so that far
        // ground takes the sky's colour just above the horizon rather than the ground's below it.
        AOut += GlslLines({"uniform samplerCube _FogSkyTexture;", "vec3 fogSkyColor(vec3 p_View){",
                           "  float l_Flat = length(p_View.xz);",
                           "  vec3 l_Dir = (l_Flat > 1e-6) ? p_View : vec3(0.0, 0.0, 1.0);",
                           "  l_Flat = max(l_Flat, 1e-6);", "  l_Dir.y = min(l_Dir.y, -l_Flat / 32.0);",
                           "  return texture(_FogSkyTexture, l_Dir).rgb;", "}", ""});
}

void QuillonFogSkyStatement(std::string& AOut, uint8_t ADefines, const std::string& AOutput) {
    AOut += GlslLines({"  if((_FogMode & GLI_FOG_ENABLED) == GLI_FOG_ENABLED){",
                       "    float l_Fog = computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, "
                       "LOCALS.TransfVertPos.xyz, _EyePos.xyz);"});
    if ((ADefines & QuillonFogHeightBit) != 0)
        AOut += GlslLines({"    l_Fog *= exp(-fogHeightDepth(LOCALS.TransfVertPos.xyz, _EyePos.xyz));"});
    if ((ADefines & QuillonFogMaxOpacityBit) != 0) AOut += GlslLines({"    l_Fog = max(l_Fog, _FogMinFactor);"});
    AOut += GlslLines({"    vec4 l_FogColor = _FogColor;"});
    if ((ADefines & (QuillonFogSkyBit | QuillonFogSunBit)) != 0)
        AOut += GlslLines({"    vec3 l_FogRay = LOCALS.TransfVertPos.xyz - _EyePos.xyz;",
                           "    float l_FogRayLength = length(l_FogRay);",
                           "    vec3 l_FogView = (l_FogRayLength > 1e-6) ? l_FogRay / l_FogRayLength : vec3(0.0, "
                           "0.0, 1.0);"});
    if ((ADefines & QuillonFogSkyBit) != 0)
        AOut += GlslLines({"    if(_FogSkyMap != 0) l_FogColor.rgb = fogSkyColor(l_FogView);"});
    if ((ADefines & QuillonFogSunBit) != 0)
        AOut += GlslLines({"    float l_Sun = pow(max(dot(l_FogView, _FogSunDirection.xyz), 0.0), _FogSunExponent);",
                           "    l_FogColor.rgb = mix(l_FogColor.rgb, _FogSunColor.rgb, _FogSunColor.a * l_Sun);"});
    AOut += GlslLines({"    " + AOutput + " = mix(" + AOutput + ", l_FogColor, 1.0 - l_Fog);", "  }"});
}

// ---- the material's part ---------------------------------------------------------------------------------------

bool TQuillonDefaultMaterial::UpdateFogDefines(const TQuillonFogSettings& AFog) {
    const uint8_t wanted = QuillonFogSkyUniforms(AFog).Defines;
    // Nothing changes when the bits already match or there is no fragment node; FFogDefines is
    // then left as it was, so a later call with a node present still applies the change.
    if (wanted == FFogDefines || !FFSNode) return false;
    static constexpr std::pair<uint8_t, const char*> kDefines[] = {
        {QuillonFogSkyBit, QuillonFogSkyDefine},
        {QuillonFogSunBit, QuillonFogSunDefine},
        {QuillonFogHeightBit, QuillonFogHeightDefine},
        {QuillonFogMaxOpacityBit, QuillonFogMaxOpacityDefine}};
    // Each of the four defines is added or removed, so the node's fog defines end up exactly equal
    // to the wanted bits.
    for (const auto& [bit, name] : kDefines)
        (wanted & bit) != 0 ? FFSNode->AddDefine(name) : FFSNode->RemoveDefine(name);
    FFogDefines = wanted;
    // Runs after the defines are set, so the rebuilt program text sees the new bits.
    UpdateFragmentShader();
    return true;
}

void TQuillonDefaultMaterial::DeclareFogSkyVariables(int& AVarIndex, std::vector<TContextShaderVariable>& AVariables) {
    // The sampler is declared only with the sky bit, matching the GLSL, where samplerCube
    // _FogSkyTexture exists only under FOG_SKY.
    if ((FFogDefines & QuillonFogSkyBit) == 0) return;
    AVariables.push_back(
        TContextShaderVariable::Create(kFogSkyTextureName, TContextShaderVariableKind::Texture, AVarIndex++, 0));
}

void TQuillonDefaultMaterial::RegisterFogUniformBuffer(TShaderProgram& AProgram) {
    // Without bits the program has no FogData block, so there is nothing to bind.
    if (FFogDefines == 0) return;
    if (const TUniformBufferStruct* block = AProgram.GetUniformBufferByName(kFogDataName)) {
        // A block already bound to FFogData is kept; one bound elsewhere is unregistered first and
        // then registered again with FFogData's address and its 64 bytes.
        if (block->Data == &FFogData) return;
        AProgram.UnregisterUniformBufferByName(kFogDataName);
    }
    AProgram.RegisterUniformBuffer(kFogDataName, &FFogData, int64_t(sizeof(FFogData)));
}

void TQuillonDefaultMaterial::ApplyFogSky(TQuillonContext& AContext) {
    if (FFogDefines == 0) return;
    FFogData = QuillonFogSkyUniforms(AContext.GetFog()).Data;
    if ((FFogDefines & QuillonFogSunBit) != 0) {
        // The sky's sun, else towards the first enabled directional light; with neither the sun adds nothing.
        TPoint3D towards;
        bool found = AContext.GetFogSunDirection(towards);
        if (!found) {
            for (const TQuillonShaderLight& light : AContext.GetShaderLights()) {
                // Disabled lights and lights whose low type byte is not 0 (directional, as
                // GetLightDir in the GLSL treats type 0) are skipped; the light's direction is
                // negated so that it points towards the light.
                if (light.Enabled <= 0 || (light.LightType & 0xFF) != 0) continue;
                towards = {-light.Direction.X, -light.Direction.Y, -light.Direction.Z};
                found = true;
                break;
            }
        }
        // Example: towards (0, 3, 4) has length 5 and gives (0, 0.6, 0.8). A zero or non-finite
        // length zeroes the sun weight, so the GLSL mix adds no sun colour.
        const float length = found ? towards.Length() : 0.0f;
        if (length > 1e-12f && std::isfinite(length))
            FFogData.SunDirection = {towards.X / length, towards.Y / length, towards.Z / length, 0.0f};
        else
            FFogData.SunColor.A = 0.0f;
    }
    if ((FFogDefines & QuillonFogSkyBit) != 0) {
        TTexture* map = AContext.GetFogSkyMap();
        if (map != nullptr) AContext.SetShaderVariable(kFogSkyTextureName, map);
        // With 0 the GLSL keeps _FogColor, because fogSkyColor is called only while _FogSkyMap is
        // not 0.
        FFogData.SkyMap = map != nullptr ? 1 : 0;
    }
}
