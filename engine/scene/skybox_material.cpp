/*
 * Draws a sky box in one of three modes: a cube map, a procedural scattering sky with stars,
 * clouds and a sun or crescent, or a plain colour. The material source owns the cube-map bitmap
 * and passes property reads and writes on to its material. The material builds its GLSL texts from
 * shared pieces and registers five shaders under names unique to it on its first apply. On each
 * draw it picks a vertex and pixel pair for the mode. On the engine's context it also writes the
 * per-draw fields into its record, derives the upload copy with SkyBoxUploadValues and binds that
 * copy as the current program's uniform block.
 */
#include "engine/scene/skybox_material.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "engine/context/context.h"
#include "engine/context/context_glsl.h"
#include "engine/context/context_shader.h"
#include "framework/context_shader.h"
#include "framework/messages.h"

namespace {

// Shader names are shared by every material that registers them; the last user unregisters, which gives the
// compiled stages back and drops every program linked with them.

std::atomic<int> LastIdentity{0};

// The first text of every vertex and pixel program; GLSL requires the version line before anything
// else, so every program text starts with this.
std::string Header() {
    return GlslLines({"#version 430", "", ""});
}

// The block, in the order and layout of TSkyBoxShaderData (the reserves are not declared), and the parameter
// structures of the stars and clouds.
}  // namespace

// The std140 rules put back the reserves that are not declared: _MieZenithLength ends at 376 and a
// vec4 aligns to 16, so _MieKCoefficient lands at 384. _StarBrightness ends at 480, which is where
// _StarColor starts. _FogEnd ends at 540 and _FogColor starts at 544. A vec3 leaves its last 4
// bytes free, so _NumMolecules packs at 412 right after _Primaries. Any field added to
// TSkyBoxShaderData must be added here at the same offset.
const std::string& TQuillonSkyBoxMaterial::BlockText() {
    // Built once on first use and shared by every vertex and pixel program that appends it.
    static const std::string text = GlslLines({"layout (binding=0, std140) uniform SkyBoxShaderData{",
                                               "  mat4 _ModelViewProjMatrix;",
                                               "  mat4 _ModelMatrix;",
                                               "  mat4 _ViewMatrix;",
                                               "  mat4 _ProjMatrix;",
                                               "  vec4 _TimeInfo;",
                                               "  vec4 _EyePos;",
                                               "  vec4 _Diffuse;",
                                               "  vec4 _Emissive;",
                                               "  vec4 _Resolution;",
                                               "  vec2 _CrescentOfs;",
                                               "  float _CrescentMoon;",
                                               "  float _MoonSurface;",
                                               "  float _DepolarizationFactor;",
                                               "  float _Luminance;",
                                               "  float _MieCoefficient;",
                                               "  float _MieDirectionalG;",
                                               "  float _MieV;",
                                               "  float _MieZenithLength;",
                                               "  vec4 _MieKCoefficient;",
                                               "  vec3 _Primaries;",
                                               "  float _NumMolecules;",
                                               "  float _Rayleigh;",
                                               "  float _RayleighZenithLength;",
                                               "  float _RefractiveIndex;",
                                               "  float _SunAngularDiameterDegrees;",
                                               "  float _SunIntensityFactor;",
                                               "  float _SunIntensityFalloffSteepness;",
                                               "  float _TonemapWeighting;",
                                               "  float _Turbidity;",
                                               "  float _Inclination;",
                                               "  float _Azimuth;",
                                               "  float _StarDensity;",
                                               "  float _StarProbe;",
                                               "  float _StarSize;",
                                               "  float _StarSpark;",
                                               "  float _StarBrightness;",
                                               "  vec4 _StarColor;",
                                               "  vec4 _CloudColor;",
                                               "  int _CloudIterations;",
                                               "  float _CloudFrequency;",
                                               "  float _CloudAmplitude;",
                                               "  int _FogMode;",
                                               "  float _FogDensity;",
                                               "  float _FogStart;",
                                               "  float _FogEnd;",
                                               "  vec4 _FogColor;",
                                               "  vec4 _Settings;",
                                               "};",
                                               "struct TCloudParams{",
                                               "  vec3 EyeVertPos;",
                                               "  vec3 Fade;",
                                               "  vec4 CloudColor;",
                                               "  int CloudIterations;",
                                               "  float CloudFrequency;",
                                               "  float CloudAmplitude;",
                                               "};",
                                               "struct TStarsParams{",
                                               "  vec3 EyeVertPos;",
                                               "  vec2 TexCoord;",
                                               "  float TimeInfo;",
                                               "  float StarDensity;",
                                               "  float StarProbe;",
                                               "  float StarSize;",
                                               "  float StarSpark;",
                                               "  float StarBrightness;",
                                               "  vec4 StarColor;",
                                               "};"});
    return text;
}

namespace {

// The inputs must match by name the outputs VertexProgram declares. The five outputs take
// locations 0 to 4 of the render targets, with o_Alpha a single float at location 1.
const std::string& PixelOutputs() {
    static const std::string text =
        GlslLines({"in vec3 v_TexCoord0;", "in vec4 v_Position;", "in vec4 v_EyeVertPos;", "in vec3 v_Normal;",
                   "layout (location = 0) out vec4 o_Albedo;", "layout (location = 1) out float o_Alpha;",
                   "layout (location = 2) out vec4 o_Position;", "layout (location = 3) out vec3 o_Normals;",
                   "layout (location = 4) out vec3 o_Emissive;"});
    return text;
}

// The end every pixel program's main shares up to the emissive output.
const std::string& MainTail() {
    // Each main must have set o_Albedo before this tail runs. The tail leaves main open, and each
    // caller then writes o_Emissive and the closing brace. o_Position stores the world position
    // from _ModelMatrix together with the clip-space depth.
    static const std::string text = GlslLines(
        {"  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, "
         "v_EyeVertPos.xyz, _EyePos.xyz));",
         "  o_Alpha = 0.0;", "  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);", "  o_Normals = v_Normal;"});
    return text;
}

// Hashes, star field, Perlin noise and clouds, and the scattering sky. Two guards keep pixels finite where the
// formulas overflow: a star's intensity is capped far above white, and the tone-mapped colour is not negative
// before its gamma (clouds darker than the sky would otherwise give NaN).
const std::string& ProceduralFunctions() {
    // ProceduralSky places the sun by the same formula as SkyBoxSunDirection, so the two must
    // change together. sunPosition.y lies within ±400000, so sunfade = exp(y / 450000) clamped,
    // and 1 - sunfade reaches at most 1 - e^(-8/9) = 0.589; SkyBoxUploadValues relies on that
    // bound. The shadow disc sits 400000 / 10 = 40000 times CrescentOfs from the sun. The tonemap
    // curve is 0 at 0, since 0.004 / 0.06 - E / F = 0. At the initial Luminance of 1.1735, log2(2
    // / 1.1735^4) is about 0.077.
    static const std::string text = GlslLines({
        "const float SB_PI = 3.141592653589793238462643383279502884197169;",
        "const vec3 UP = vec3(0.0, -1.0, 0.0);",
        "float rand(vec2 st){",
        "  return fract(sin(dot(st.xy, vec2(12.9898, 78.233))) * 43758.5453123);",
        "}",
        "float hash(vec3 p){",
        "  return fract(sin(p.x * 15.32758341 + p.y * 39.786792357 + p.z * 59.4583127 + 7.5312) * 43758.236237153) "
        "- 0.5;",
        "}",
        "vec3 hash3(vec3 p){",
        "  return fract(sin(vec3(dot(p, vec3(1.0, 57.0, 113.0)), dot(p, vec3(57.0, 113.0, 1.0)), dot(p, vec3(113.0, "
        "1.0, 57.0)))) * 43758.5453);",
        "}",
        "vec2 rhash(vec2 uv){",
        "  const mat2 t = mat2(.12121212, .13131313, -.13131313, .12121212);",
        "  const vec2 s = vec2(1e4, 1e6);",
        "  uv *= t;",
        "  uv *= s;",
        "  return fract(fract(uv / s) * uv);",
        "}",
        "vec3 voronoi3(vec3 x, float density, float probe, float size){",
        "  vec3 p = floor(x);",
        "  vec3 f = fract(x);",
        "  float id = 0.0;",
        "  vec2 res = vec2(100.0);",
        "  for(int k = -1; k <= 1; k++){",
        "    for(int j = -1; j <= 1; j++){",
        "      for(int i = -1; i <= 1; i++){",
        "        vec3 b = vec3(float(i), float(j), float(k));",
        "        vec3 r = b - f + hash3(p + b);",
        "        float d = dot(r, r) * density;",
        "        if(d < res.x){",
        "          id = dot(p + b, vec3(1.0, 57.0, 113.0));",
        "          res = vec2(d, res.x);",
        "        } else if(d < res.y){",
        "          res.y = d;",
        "        }",
        "      }",
        "    }",
        "  }",
        "  return vec3(min(pow(1.0 / sqrt(max(res.x, 1e-20)), size * probe), 1e6), sqrt(res.y), abs(id));",
        "}",
        "float fade(float t){",
        "  return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);",
        "}",
        "vec3 grad3D(vec3 p){",
        "  const vec3 g[16] = vec3[16](vec3(1.0, 1.0, 0.0), vec3(-1.0, 1.0, 0.0), vec3(1.0, -1.0, 0.0), "
        "vec3(-1.0, -1.0, 0.0), vec3(1.0, 0.0, 1.0), vec3(-1.0, 0.0, 1.0), vec3(1.0, 0.0, -1.0), vec3(-1.0, 0.0, "
        "-1.0), vec3(0.0, 1.0, 1.0), vec3(0.0, -1.0, 1.0), vec3(0.0, 1.0, -1.0), vec3(0.0, -1.0, -1.0), vec3(1.0, "
        "1.0, 0.0), vec3(-1.0, 1.0, 0.0), vec3(0.0, -1.0, 1.0), vec3(0.0, -1.0, -1.0));",
        "  return g[int(1e4 * hash(p)) & 15];",
        "}",
        "float perlinNoise3D(vec3 p){",
        "  vec3 i = floor(p);",
        "  vec3 f = fract(p);",
        "  float n000 = dot(grad3D(i), f);",
        "  float n100 = dot(grad3D(i + vec3(1.0, 0.0, 0.0)), f - vec3(1.0, 0.0, 0.0));",
        "  float n010 = dot(grad3D(i + vec3(0.0, 1.0, 0.0)), f - vec3(0.0, 1.0, 0.0));",
        "  float n110 = dot(grad3D(i + vec3(1.0, 1.0, 0.0)), f - vec3(1.0, 1.0, 0.0));",
        "  float n001 = dot(grad3D(i + vec3(0.0, 0.0, 1.0)), f - vec3(0.0, 0.0, 1.0));",
        "  float n101 = dot(grad3D(i + vec3(1.0, 0.0, 1.0)), f - vec3(1.0, 0.0, 1.0));",
        "  float n011 = dot(grad3D(i + vec3(0.0, 1.0, 1.0)), f - vec3(0.0, 1.0, 1.0));",
        "  float n111 = dot(grad3D(i + vec3(1.0, 1.0, 1.0)), f - vec3(1.0, 1.0, 1.0));",
        "  vec3 u = vec3(fade(f.x), fade(f.y), fade(f.z));",
        "  return mix(mix(mix(n000, n100, u.x), mix(n010, n110, u.x), u.y), mix(mix(n001, n101, u.x), mix(n011, "
        "n111, u.x), u.y), u.z);",
        "}",
        "float fbm(TCloudParams p){",
        "  float value = 0.0;",
        "  float amplitude = p.CloudAmplitude;",
        "  float frequency = p.CloudFrequency;",
        "  for(int i = 0; i < p.CloudIterations; i++){",
        "    value += perlinNoise3D(p.EyeVertPos * frequency) * amplitude;",
        "    amplitude *= 0.5;",
        "    frequency *= 2.0;",
        "  }",
        "  return value;",
        "}",
        "vec3 clouds(TCloudParams p){",
        "  if((p.CloudIterations <= 0) || (p.CloudColor.a <= 0.0001)){",
        "    return vec3(0.0);",
        "  }",
        "  return p.CloudColor.rgb * fbm(p) * p.Fade * p.CloudColor.a;",
        "}",
        "vec3 totalRayleigh(vec3 lambda, float n, float pn, float N){",
        "  return (8.0 * pow(SB_PI, 3.0) * pow(pow(n, 2.0) - 1.0, 2.0) * (6.0 + 3.0 * pn)) / (3.0 * pow(lambda, "
        "vec3(4.0)) * N * (6.0 - 7.0 * pn));",
        "}",
        "vec3 totalMie(vec3 lambda, vec3 K, float T, float v){",
        "  float c = (0.2 * T) * 10E-18;",
        "  return 0.434 * c * SB_PI * pow((2.0 * SB_PI) / lambda, vec3(v - 2.0)) * K;",
        "}",
        "float rayleighPhase(float cosTheta){",
        "  return (3.0 / (16.0 * SB_PI)) * (1.0 + pow(cosTheta, 2.0));",
        "}",
        "float henyeyGreensteinPhase(float cosTheta, float g){",
        "  return (1.0 / (4.0 * SB_PI)) * ((1.0 - pow(g, 2.0)) / pow(1.0 - 2.0 * g * cosTheta + pow(g, 2.0), 1.5));",
        "}",
        "float sunIntensity(float zenithAngleCos, float sunIntensityFactor, float sunIntensityFalloffSteepness){",
        "  float cutoffAngle = SB_PI / 1.95;",
        "  return sunIntensityFactor * max(0.0, 1.0 - exp(-((cutoffAngle - acos(zenithAngleCos)) / "
        "sunIntensityFalloffSteepness)));",
        "}",
        "const float A = 0.15;",
        "const float B = 0.50;",
        "const float C = 0.10;",
        "const float D = 0.20;",
        "const float E = 0.02;",
        "const float F = 0.30;",
        "vec3 Uncharted2Tonemap(vec3 W){",
        "  return ((W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F)) - E / F;",
        "}",
        "float Uncharted2Tonemap(float W){",
        "  return ((W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F)) - E / F;",
        "}",
        "const float SunCoeff = 450000.0;",
        "vec3 stars(TStarsParams p){",
        "  if((p.StarDensity < 1.0) || (p.StarSize < 0.0001)){",
        "    return vec3(0.0);",
        "  }",
        "  float density = 1000.0 - p.StarDensity;",
        "  float size = 1.0 / (p.StarSize * 0.1);",
        "  float sparkle = max(sin((p.TimeInfo * p.StarSpark + hash(p.EyeVertPos)) * 4.0), 0.1);",
        "  vec3 intensity = voronoi3(p.EyeVertPos * size, density, p.StarProbe, sparkle);",
        "  return p.StarColor.rgb * intensity.x * p.StarBrightness;",
        "}",
        "vec3 ProceduralSky(inout vec3 l_Emissive){",
        "  vec3 viewDir = normalize(v_EyeVertPos.xyz - _EyePos.xyz);",
        "  float theta = SB_PI * (_Inclination - _EyePos.y / _Resolution.y - 0.5);",
        "  float phi = 2.0 * SB_PI * (_Azimuth - _EyePos.x / _Resolution.x - 0.5);",
        "  float distance = 400000.0;",
        "  vec3 sunPosition = vec3(distance * cos(phi), -(distance * sin(phi) * sin(theta)), -(distance * sin(phi) "
        "* cos(theta)));",
        "  vec3 sunDirection = normalize(sunPosition);",
        "  float sunfade = 1.0 - clamp(1.0 - exp(sunPosition.y / SunCoeff), 0.0, 1.0);",
        "  float rayleighCoefficient = _Rayleigh - (1.0 * (1.0 - sunfade));",
        "  vec3 betaR = totalRayleigh(_Primaries, _RefractiveIndex, _DepolarizationFactor, _NumMolecules) * "
        "rayleighCoefficient;",
        "  vec3 betaM = totalMie(_Primaries, _MieKCoefficient.xyz, _Turbidity, _MieV) * _MieCoefficient;",
        "  float zenithAngle = acos(max(0.0, dot(UP, viewDir)));",
        "  float denom = cos(zenithAngle) + 0.15 * pow(93.885 - ((zenithAngle * 180.0) / SB_PI), -1.253);",
        "  float sR = _RayleighZenithLength / denom;",
        "  float sM = _MieZenithLength / denom;",
        "  vec3 Fex = exp(-(betaR * sR + betaM * sM));",
        "  float cosTheta = dot(viewDir, sunDirection);",
        "  vec3 betaRTheta = betaR * rayleighPhase(cosTheta * 0.5 + 0.5);",
        "  vec3 betaMTheta = betaM * henyeyGreensteinPhase(cosTheta, _MieDirectionalG);",
        "  float sunE = sunIntensity(dot(sunDirection, UP), _SunIntensityFactor, _SunIntensityFalloffSteepness);",
        "  vec3 Lin = pow(sunE * ((betaRTheta + betaMTheta) / (betaR + betaM)) * (1.0 - Fex), vec3(1.5));",
        "  Lin *= mix(vec3(1.0), pow(sunE * ((betaRTheta + betaMTheta) / (betaR + betaM)) * Fex, vec3(0.5)), "
        "clamp(pow(1.0 - dot(UP, sunDirection), 5.0), 0.0, 1.0));",
        "  float sunAngularDiameterCos = cos(_SunAngularDiameterDegrees);",
        "  float sundisk = smoothstep(sunAngularDiameterCos, sunAngularDiameterCos + 0.00002, cosTheta);",
        "  if(abs(_CrescentMoon) > 0.0001){",
        "    if(_MoonSurface > 0.0){",
        "      float surf = perlinNoise3D(v_EyeVertPos.xyz);",
        "      sundisk *= 1.0 - clamp(smoothstep(surf, surf + 1.0, _MoonSurface), 0.0, 1.0);",
        "    }",
        "    sunAngularDiameterCos = cos(_SunAngularDiameterDegrees * 0.98);",
        "    vec3 shadowDirection = normalize(sunPosition + vec3((distance / 10.0) * _CrescentOfs.xy, 0.0));",
        "    cosTheta = dot(viewDir, shadowDirection);",
        "    float sunshadow = sundisk * _CrescentMoon * 0.005;",
        "    if(_CrescentMoon > 0.0){",
        "      sundisk = mix(sundisk, 0.0, smoothstep(sunAngularDiameterCos, sunAngularDiameterCos + 0.00002, "
        "cosTheta));",
        "    } else {",
        "      sundisk = mix(0.0, sundisk, smoothstep(sunAngularDiameterCos, sunAngularDiameterCos + 0.00002, "
        "cosTheta));",
        "    }",
        "    sundisk += sunshadow;",
        "  }",
        "  vec3 L0 = vec3(0.1) * Fex;",
        "  L0 += sunE * 19000.0 * Fex * sundisk;",
        "  vec3 texColor = (Lin + L0) * 0.04 + vec3(0.0, 0.001, 0.0025) * 0.3;",
        "  if(_Settings.x > 0.1){",
        "    TStarsParams l_Stars = TStarsParams(v_EyeVertPos.xyz, v_TexCoord0.xy, _TimeInfo.x, _StarDensity, "
        "_StarProbe, _StarSize, _StarSpark, _StarBrightness, _StarColor);",
        "    l_Emissive = stars(l_Stars);",
        "    texColor += l_Emissive;",
        "  }",
        "  if(_Settings.y > 0.1){",
        "    TCloudParams l_Clouds = TCloudParams(v_EyeVertPos.xyz, vec3(1.0 - sunfade), _CloudColor, "
        "_CloudIterations, _CloudFrequency, _CloudAmplitude);",
        "    texColor += clouds(l_Clouds);",
        "  }",
        "  float whiteScale = 1.0 / Uncharted2Tonemap(_TonemapWeighting);",
        "  vec3 curr = Uncharted2Tonemap(log2(2.0 / pow(_Luminance, 4.0)) * texColor);",
        "  vec3 color = curr * whiteScale;",
        "  return pow(max(color, vec3(0.0)), vec3(1.0 / (1.2 + (1.2 * sunfade))));",
        "}",
    });
    return text;
}

// One text serves both vertex programs. AProcedural adds a texture coordinate input and writes a
// normalized normal. The cube-map path uses the box's local position as the lookup direction.
std::string VertexProgram(bool AProcedural) {
    std::string text = Header();
    text += GlslLines({"in vec3 a_Position;", "in vec3 a_Normal;"});
    // Only the procedural program declares a_TexCoord0, so a cube-map mesh need not supply texture
    // coordinates.
    if (AProcedural) text += GlslLines({"in vec2 a_TexCoord0;"});
    text +=
        GlslLines({"out vec3 v_TexCoord0;", "out vec4 v_Position;", "out vec4 v_EyeVertPos;", "out vec3 v_Normal;"});
    // The block comes after the in and out declarations and before main, which reads _ModelMatrix
    // and _ModelViewProjMatrix from it.
    text += TQuillonSkyBoxMaterial::BlockText();
    text += GlslLines({"void main(){", "  vec4 l_Position = vec4(a_Position, 1.0);"});
    // The normal is a direction: w = 0 keeps the box's position out of it.
    if (AProcedural)
        text += GlslLines({"  v_Normal = normalize(vec3(_ModelMatrix * vec4(a_Normal, 0.0)));",
                           "  v_TexCoord0 = vec3(a_TexCoord0.xy, 1.0);"});
    else
        text += GlslLines({"  v_TexCoord0 = a_Position;"});
    text += GlslLines(
        {"  v_Position  = _ModelViewProjMatrix * l_Position;", "  v_EyeVertPos = _ModelMatrix * l_Position;"});
    // Unlike the procedural path, this normal is not normalized.
    if (!AProcedural) text += GlslLines({"  v_Normal = (_ModelMatrix * vec4(a_Normal, 0.0)).xyz;"});
    text += GlslLines({"  gl_Position = v_Position;", "}"});
    return text;
}

// The order matters: the version line first, then computeFog and the texture functions used by the
// mains and MainTail, then the block and the in and out declarations. The procedural functions and
// each main are appended after this prologue.
std::string PixelPrologue() {
    return Header() + GlslFogFunction() + GlslTextureFunctions() + TQuillonSkyBoxMaterial::BlockText() + PixelOutputs();
}

// A NaN or infinite value gives AOtherwise rather than being clamped; for example, a NaN fog start
// gives 1000.
float ClampFinite(float AValue, float AMin, float AMax, float AOtherwise) {
    return std::isfinite(AValue) ? std::clamp(AValue, AMin, AMax) : AOtherwise;
}

}  // namespace

// ================================ TQuillonSkyBoxMaterialSource ================================

TQuillonSkyBoxMaterialSource::TQuillonSkyBoxMaterialSource(TComponent* AOwner)
    : TMaterialSource(AOwner), FCubeMap(TQuillonTextureBitmap::Create()) {
    // The bitmap is a cube map from the start, so a texture it yields can be bound as the
    // samplerCube _CubeMap.
    FCubeMap->SetKind(TQuillonTextureKind::CubeMap);
    // On every context reset the cube map's texture is looked up again and handed to the material.
    // The lambda captures this, which is why the destructor unsubscribes first.
    FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
        [this](TObject*, const TMessageBase&) { CubeMapChanged(); });
}

// Unsubscribes before anything else, so that no reset message reaches a source that is being torn
// down.
TQuillonSkyBoxMaterialSource::~TQuillonSkyBoxMaterialSource() {
    TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
    // The material names the cube map's texture: it goes first.
    FMaterial.reset();
}

std::unique_ptr<TMaterial> TQuillonSkyBoxMaterialSource::CreateMaterial() {
    auto material = std::make_unique<TQuillonSkyBoxMaterial>(this);
    // An empty bitmap gives a null cube map, and ApplyEngine then binds no CubeMap variable.
    material->SetCubeMap(FCubeMap->IsEmpty() ? nullptr : FCubeMap->GetTexture());
    return material;
}

TQuillonSkyBoxMaterial* TQuillonSkyBoxMaterialSource::GetSkyMaterial() {
    // The static_cast assumes the material came from CreateMaterial, which only makes
    // TQuillonSkyBoxMaterial.
    return static_cast<TQuillonSkyBoxMaterial*>(ValidMaterial());
}

void TQuillonSkyBoxMaterialSource::CubeMapChanged() {
    // Does nothing while no material exists, so that no material is created just to update it;
    // CreateMaterial reads the bitmap itself later.
    if (FMaterial) GetSkyMaterial()->SetCubeMap(FCubeMap->IsEmpty() ? nullptr : FCubeMap->GetTexture());
}

TQuillonSkyBoxMode TQuillonSkyBoxMaterialSource::GetMode() {
    // Like the other getters here, this goes through GetSkyMaterial rather than FMaterial.
    return GetSkyMaterial()->GetMode();
}

void TQuillonSkyBoxMaterialSource::SetMode(TQuillonSkyBoxMode AValue) {
    GetSkyMaterial()->SetMode(AValue);
}

bool TQuillonSkyBoxMaterialSource::GetAllowFog() {
    return GetSkyMaterial()->GetAllowFog();
}

void TQuillonSkyBoxMaterialSource::SetAllowFog(bool AValue) {
    GetSkyMaterial()->SetAllowFog(AValue);
}

TAlphaColorF TQuillonSkyBoxMaterialSource::GetDiffuse() {
    return GetSkyMaterial()->GetShaderData().Diffuse;
}

void TQuillonSkyBoxMaterialSource::SetDiffuse(const TAlphaColorF& AValue) {
    // ShaderData() hands out a writable reference without notifying anyone, so every setter calls
    // Changed() itself after writing.
    TQuillonSkyBoxMaterial* material = GetSkyMaterial();
    material->ShaderData().Diffuse = AValue;
    material->Changed();
}

TAlphaColorF TQuillonSkyBoxMaterialSource::GetEmissive() {
    return GetSkyMaterial()->GetShaderData().Emissive;
}

void TQuillonSkyBoxMaterialSource::SetEmissive(const TAlphaColorF& AValue) {
    TQuillonSkyBoxMaterial* material = GetSkyMaterial();
    material->ShaderData().Emissive = AValue;
    material->Changed();
}

// ================================ TQuillonSkyBoxMaterial ================================

TQuillonSkyBoxMaterial::TQuillonSkyBoxMaterial(TQuillonSkyBoxMaterialSource* ASource)
    : FSource(ASource), FIdentity(++LastIdentity) {
    FShaderData.Reset();
    // The upload copy holds the initial values before the first draw, and is rebuilt by each
    // ApplyEngine.
    FUploadData = FShaderData;
    // The stopwatch runs from construction; ApplyEngine turns its elapsed milliseconds into
    // seconds in TimeInfo.x, which drives the stars' sparkle.
    FStopWatch.Start();
}

TQuillonSkyBoxMaterial::~TQuillonSkyBoxMaterial() {
    // Gives back this material's registered shader names and clears the pointers to the shaders.
    ReleaseShaders();
}

std::string TQuillonSkyBoxMaterial::CubeMapVertexProgram() {
    return VertexProgram(false);
}

std::string TQuillonSkyBoxMaterial::ProceduralVertexProgram() {
    return VertexProgram(true);
}

std::string TQuillonSkyBoxMaterial::CubeMapPixelProgram() {
    return PixelPrologue() +
           GlslLines({"uniform samplerCube _CubeMap;", "void main(){",
                      "  vec4 l_Albedo = texCube(_CubeMap, v_TexCoord0) * _Diffuse;", "  o_Albedo = l_Albedo;"}) +
           MainTail() + GlslLines({"  o_Emissive = l_Albedo.rgb * (_Emissive.rgb * _Emissive.a);", "}"});
}

std::string TQuillonSkyBoxMaterial::ProceduralPixelProgram() {
    return PixelPrologue() + ProceduralFunctions() +
           GlslLines({"void main(){", "  vec3 l_Emissive = vec3(0.0);",
                      "  o_Albedo = vec4(ProceduralSky(l_Emissive), 1.0) * _Diffuse;"}) +
           MainTail() + GlslLines({"  o_Emissive = l_Emissive.rgb * (_Emissive.rgb * _Emissive.a);", "}"});
}

std::string TQuillonSkyBoxMaterial::BlankPixelProgram() {
    return PixelPrologue() + GlslLines({"void main(){", "  o_Albedo = _Diffuse;"}) + MainTail() +
           GlslLines({"  o_Emissive = vec3(0.0, 0.0, 0.0);", "}"});
}

void TQuillonSkyBoxMaterial::SetMode(TQuillonSkyBoxMode AValue) {
    // An unchanged value returns early without calling Changed(); the other flag and pointer
    // setters below follow the same rule.
    if (FMode == AValue) return;
    FMode = AValue;
    Changed();
}

void TQuillonSkyBoxMaterial::SetCubeMap(TTexture* AValue) {
    if (FCubeMap == AValue) return;
    FCubeMap = AValue;
    Changed();
}

void TQuillonSkyBoxMaterial::SetAllowFog(bool AValue) {
    if (FAllowFog == AValue) return;
    FAllowFog = AValue;
    Changed();
}

void TQuillonSkyBoxMaterial::SetStarsEnabled(bool AValue) {
    if (FStarsEnabled == AValue) return;
    FStarsEnabled = AValue;
    Changed();
}

void TQuillonSkyBoxMaterial::SetCloudsEnabled(bool AValue) {
    if (FCloudsEnabled == AValue) return;
    FCloudsEnabled = AValue;
    Changed();
}

// Takes the whole record with no clamping. The per-draw fields are overwritten at the next
// ApplyEngine, and out-of-range values only reach the programs through SkyBoxUploadValues.
void TQuillonSkyBoxMaterial::SetShaderData(const TSkyBoxShaderData& AValue) {
    FShaderData = AValue;
    Changed();
}

// Calls no Changed(); the values take effect at the next ApplyEngine, where they alter only the
// upload copy.
void TQuillonSkyBoxMaterial::SetFogSkyDrawing(bool AValue, float AWidth, float AHeight) {
    FFogSky = AValue;
    FFogSkyWidth = AWidth;
    FFogSkyHeight = AHeight;
}

TContextShader* TQuillonSkyBoxMaterial::Register(const std::string& AName, TContextShaderKind AKind,
                                                 const std::string& ACode,
                                                 std::vector<TContextShaderVariable> AVariables) {
    // All five names go through FShaderNames, so ReleaseAll can give every one of them back.
    return FShaderNames.Register(AName, AKind, ACode, std::move(AVariables));
}

// Registers five shaders: the cube-map pair, the procedural pair and the blank pixel program.
// Blank mode reuses the procedural vertex program, so it has no vertex program of its own. Every
// name carries the material's identity. The cube-map pixel program declares CubeMap as a texture
// variable, which ApplyEngine binds when a cube map is set.
void TQuillonSkyBoxMaterial::RegisterShaders() {
    using SK = TContextShaderKind;
    const int id = FIdentity;
    FVertexShader = Register(FormatMessage("SkyBox-%d.fvs", id), SK::VertexShader, CubeMapVertexProgram(), {});
    FPixelShader = Register(FormatMessage("SkyBox-%d.fps", id), SK::PixelShader, CubeMapPixelProgram(),
                            {TContextShaderVariable::Create("CubeMap", TContextShaderVariableKind::Texture, 0, 0)});
    FVertexShader2 = Register(FormatMessage("SkyBoxProc-%d.fvs", id), SK::VertexShader, ProceduralVertexProgram(), {});
    FPixelShader2 = Register(FormatMessage("SkyBoxProc-%d.fps", id), SK::PixelShader, ProceduralPixelProgram(), {});
    FPixelShader3 = Register(FormatMessage("SkyBoxBlank-%d.fps", id), SK::PixelShader, BlankPixelProgram(), {});
}

void TQuillonSkyBoxMaterial::ReleaseShaders() {
    // Null pointers send the next DoApply back through RegisterShaders. Clearing FPrevVS and
    // FPrevFS forces the block to be registered again on the next draw.
    FVertexShader = FPixelShader = FVertexShader2 = FPixelShader2 = FPixelShader3 = nullptr;
    FPrevVS = FPrevFS = nullptr;
    FShaderNames.ReleaseAll();
}

void TQuillonSkyBoxMaterial::DoApply(TContext3D& AContext) {
    // FVertexShader serves as the marker for all five shaders, since RegisterShaders sets all of
    // them together.
    if (FVertexShader == nullptr) RegisterShaders();
    TContextShader* vs = FVertexShader2;
    TContextShader* fs = FPixelShader2;
    // The procedural pair is the default. Blank mode keeps the procedural vertex shader with the
    // blank pixel shader, and cube-map mode takes its own pair.
    if (FMode == TQuillonSkyBoxMode::Blank) {
        fs = FPixelShader3;
    } else if (FMode == TQuillonSkyBoxMode::CubeMapSkyBox) {
        vs = FVertexShader;
        fs = FPixelShader;
    }
    auto* engine = dynamic_cast<TQuillonContext*>(&AContext);
    // Another pair is another program: its block is registered on its first draw.
    if (vs != FPrevVS || fs != FPrevFS) {
        FShaderDataRegistered = false;
        FPrevVS = vs;
        FPrevFS = fs;
    }
    // Any other context gets only the shaders: no per-draw values are written and no block is
    // uploaded.
    if (engine == nullptr) {
        AContext.SetShaders(vs, fs);
        return;
    }
    engine->SetShaders(vs, nullptr, nullptr, nullptr, fs);
    ApplyEngine(*engine);
}

void TQuillonSkyBoxMaterial::ApplyEngine(TQuillonContext& AContext) {
    // Writes the per-draw fields into FShaderData itself, so GetShaderData shows the last draw's
    // matrices, eye, fog and settings alongside the values the user set.
    TSkyBoxShaderData& d = FShaderData;
    d.ModelViewProjMatrix = AContext.GetCurrentModelViewProjectionMatrix();
    d.ModelMatrix = AContext.GetCurrentMatrix();
    const TMatrix3D& view = AContext.GetCurrentCameraMatrix();
    d.ViewMatrix = view;
    d.ProjMatrix = AContext.GetCurrentProjectionMatrix();
    // Resolution's x and y divide the eye's position in the sun formula, which is why ApplyEngine
    // refreshes them on every draw.
    d.Resolution = {float(AContext.GetWidth()), float(AContext.GetHeight()), 0, 0};
    d.TimeInfo = {float(double(FStopWatch.ElapsedMilliseconds()) / 1000.0), 0, 0, 0};
    if (FMode == TQuillonSkyBoxMode::CubeMapSkyBox && FCubeMap != nullptr)
        AContext.SetShaderVariable("CubeMap", FCubeMap);
    // The eye is minus the view translation (m41..m43) multiplied by the rotation's transpose. For
    // example, an identity rotation with translation (0, 0, -5) gives EyePos (0, 0, 5): -(1 · -5)
    // = 5.
    d.EyePos = {-(view.m11 * view.m41 + view.m12 * view.m42 + view.m13 * view.m43),
                -(view.m21 * view.m41 + view.m22 * view.m42 + view.m23 * view.m43),
                -(view.m31 * view.m41 + view.m32 * view.m42 + view.m33 * view.m43), 1.0f};

    const TQuillonFogSettings& fog = AContext.GetFog();
    // With the fog taking its colour from the sky, the sky itself stays unfogged.
    if (!FAllowFog || (fog.Enabled && fog.FogFromSky))
        d.FogMode = 0;
    else
        d.FogMode = int32_t(fog.Mode) | (fog.Enabled ? 1 : 0);
    d.FogDensity = fog.Density;
    // A NaN or infinite start or end falls back to the far bound, 1000 for the start and 100000
    // for the end.
    d.FogStart = ClampFinite(fog.FogStart, 0.01f, 1000.0f, 1000.0f);
    d.FogEnd = ClampFinite(fog.FogEnd, 1.0f, 100000.0f, 100000.0f);
    d.FogColor = fog.Color;
    // ProceduralSky tests these flags against 0.1, so 1 turns the stars or clouds on and 0 leaves
    // them off.
    d.Settings = {FStarsEnabled ? 1.0f : 0.0f, FCloudsEnabled ? 1.0f : 0.0f, 0, 0};

    // Only the copy is clamped and nudged, so the user's values in FShaderData survive unchanged.
    FUploadData = SkyBoxUploadValues(d);
    // The fog sky drops the stars, clouds, crescent and fog. A SunAngularDiameterDegrees of 0
    // gives cos = 1, so smoothstep(1, 1.00002, cosTheta) is 0 for every cosTheta ≤ 1 and the disk
    // is gone. The substituted resolution moves the sun as the formula divides the eye's position
    // by it.
    if (FFogSky) {
        FUploadData.Settings = {0, 0, 0, 0};
        FUploadData.SunAngularDiameterDegrees = 0;
        FUploadData.CrescentMoon = 0;
        FUploadData.FogMode = 0;
        FUploadData.Resolution = {FFogSkyWidth, FFogSkyHeight, 0, 0};
    }

    TShaderProgram* program = TQuillonContext::GetCurrentProgram();
    // With no program bound, nothing is uploaded, although FUploadData has already been rebuilt.
    if (program == nullptr) return;
    // Checked on every draw: a program built anew for the same shaders (after the cache dropped the old one) must
    // get the block too.
    const TUniformBufferStruct* block = program->GetUniformBufferByName(ShaderDataName);
    // The block's Data is compared with FUploadData's address, so a block that points at any other
    // record is replaced by one that points at this material's upload copy.
    if (!FShaderDataRegistered || block == nullptr || block->Data != &FUploadData) {
        // The old block is unregistered first, so the program never holds the name twice.
        if (block != nullptr) program->UnregisterUniformBufferByName(ShaderDataName);
        program->RegisterUniformBuffer(ShaderDataName, &FUploadData, int64_t(sizeof(FUploadData)));
        FShaderDataRegistered = true;
    }
    // Pushed on every draw, so the values ApplyEngine just wrote into FUploadData reach the
    // program.
    program->PushUniformBuffers();
}
