/*
 * Builds fixed GLSL source snippets from line lists. GlslLines joins the lines, putting CR LF
 * after each, and each snippet function builds its text once into a function-local static and
 * returns a reference to it. The snippets are fragments to be spliced into a larger shader text
 * and carry no version line of their own.
 */
#include "engine/context/context_glsl.h"

// Each line is followed by CR LF, the last one included, so an empty list gives an empty string
// and an empty element gives a bare CR LF. E.g. {"a", ""} becomes "a\r\n\r\n".
std::string GlslLines(std::initializer_list<std::string_view> ALines) {
    std::string text;
    for (std::string_view line : ALines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Each wrapper forwards to the built-in texture or textureProj, which needs a GLSL version that
// defines those functions (ES 3.00 or desktop 1.30 and later).
const std::string& GlslTextureFunctions() {
    static const std::string text = GlslLines(
        {"vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){", "  return texture(p_Texture, p_TexCoord);", "}", "",
         "vec4 tex2DProj(in sampler2D p_Texture, in vec4 p_TexCoord){", "  return textureProj(p_Texture, p_TexCoord);",
         "}", "", "vec4 tex3D(in sampler3D p_Texture, in vec3 p_TexCoord){", "  return texture(p_Texture, p_TexCoord);",
         "}", "", "vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){",
         "  return texture(p_Texture, p_TexCoord);", "}", ""});
    return text;
}

// The mode is a bit set. computeFog returns 1.0, meaning no fog, unless bit 1 is set; it then
// tries linear before exp, and any other enabled mode, EXP2 included, takes the squared
// exponential. E.g. mode 3 with start 10, end 50 and a point 30 away gives (50-30)/(50-10) = 0.5;
// mode 5 with density 0.1 at distance 10 gives exp(-1), about 0.37. Distance is measured from the
// eye position, not along the view depth.
const std::string& GlslFogFunction() {
    static const std::string text = GlslLines({"#define GLI_FOG_ENABLED        1",
                                               "#define GLI_FOG_MODE_LINEAR    2",
                                               "#define GLI_FOG_MODE_EXP       4",
                                               "#define GLI_FOG_MODE_EXP2      8",
                                               "float computeFog(in int p_FogMode, in float p_FogStart, in float "
                                               "p_FogEnd, in float p_FogDensity, vec3 p_VertPos, vec3 p_EyePos){",
                                               "  if((p_FogMode & GLI_FOG_ENABLED) != GLI_FOG_ENABLED){",
                                               "    return 1.0;",
                                               "  }",
                                               "  float l_EyeDist = length(p_VertPos.xyz - p_EyePos.xyz);",
                                               "  float f;",
                                               "  if((p_FogMode & GLI_FOG_MODE_LINEAR) == GLI_FOG_MODE_LINEAR){",
                                               "    f = (p_FogEnd - l_EyeDist) / (p_FogEnd - p_FogStart);",
                                               "  } else if((p_FogMode & GLI_FOG_MODE_EXP) == GLI_FOG_MODE_EXP){",
                                               "    f = exp( -(l_EyeDist * p_FogDensity) );",
                                               "  } else {",
                                               "    f = (l_EyeDist * p_FogDensity);",
                                               "    f = exp( -(f * f) );",
                                               "  }",
                                               "  return clamp(f, 0.0, 1.0);",
                                               "}",
                                               ""});
    return text;
}

// Under std140 the layout is: _LightType at 0, the six vec4s at 16 to 96, the seven floats at 112
// to 136 and _Enabled at 140, ending at 144. Adding or reordering a field moves these offsets for
// any record written to match them.
const std::string& GlslLightStruct() {
    static const std::string text =
        GlslLines({"struct Light{", "  int _LightType;", "  vec4 _Position;", "  vec4 _Direction;", "  vec4 _Ambient;",
                   "  vec4 _Diffuse;", "  vec4 _Specular;", "  vec4 _Scattering;", "  float _SpotCutOff;",
                   "  float _SpotCosCutoff;", "  float _SpotExponent;", "  float _ConstantAttenuation;",
                   "  float _LinearAttenuation;", "  float _QuadraticAttenuation;", "  float _Intensity;",
                   "  int _Enabled;", "};"});
    return text;
}

// GetLightDir dispatches on _LightType: 0 is directional, 1 is point, and any other value is spot,
// which reuses the point computation. _Direction is where the light shines, so the vector towards
// the light is its negation. The directional distance, 1000000.0, is never attenuated, because
// getAttenuation returns 1 for type 0.
const std::string& GlslLightFunctions() {
    // getAttenuation keeps the sum constant + linear·d + quadratic·d² at 0.0001 or more, so a zero
    // sum gives 10000 rather than infinity. E.g. 1, 0.1 and 0 at d = 10 give 1/2 = 0.5. Spot
    // lights then multiply by computeSpotFalloff, which is 0 outside the cosine cutoff and
    // dot^exponent inside it.
    static const std::string text = GlslLines({
        "float GetDirLightDir(in Light p_Light, inout vec3 p_LightDir){",
        "  p_LightDir = normalize(-p_Light._Direction.xyz);",
        "  return 1000000.0f;",
        "}",
        "",
        "float GetPointLightDir(in Light p_Light, in vec3 p_Position, inout vec3 p_LightDir){",
        "  vec3 VP = p_Light._Position.xyz - p_Position;",
        "  p_LightDir = normalize(VP);",
        "  return length(VP);",
        "}",
        "",
        "float GetSpotLightDir(in Light p_Light, in vec3 p_Position, inout vec3 p_LightDir){",
        "  return GetPointLightDir(p_Light, p_Position, p_LightDir);",
        "}",
        "",
        "float GetLightDir(in Light p_Light, in vec3 p_Position, out vec3 p_LightDir){",
        "  p_LightDir = vec3(0.0f);",
        "  if(p_Light._LightType == 0) return GetDirLightDir(p_Light, p_LightDir);",
        "  if(p_Light._LightType == 1) return GetPointLightDir(p_Light, p_Position, p_LightDir);",
        "  return GetSpotLightDir(p_Light, p_Position, p_LightDir);",
        "}",
        "",
        "float computeSpotFalloff(in Light p_Light, in vec3 p_LightDir){",
        "  float l_SpotDot = dot(-p_LightDir, normalize(p_Light._Direction.xyz));",
        "  if(l_SpotDot < p_Light._SpotCosCutoff) return 0.0f;",
        "  return pow(l_SpotDot, p_Light._SpotExponent);",
        "}",
        "",
        "float getAttenuation(in Light p_Light, in vec3 p_LightDir, in float p_Distance){",
        "  if(p_Light._LightType == 0) return 1.0f;",
        "  float l_Attenuation = 1.0f / max(p_Light._ConstantAttenuation + p_Light._LinearAttenuation * p_Distance + "
        "p_Light._QuadraticAttenuation * p_Distance * p_Distance, 0.0001f);",
        "  if(p_Light._LightType != 1) l_Attenuation *= computeSpotFalloff(p_Light, p_LightDir);",
        "  return l_Attenuation;",
        "}",
        "",
    });
    return text;
}
