#include "engine/context/context_glsl.h"

std::string GlslLines(std::initializer_list<std::string_view> ALines) {
    std::string text;
    for (std::string_view line : ALines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

const std::string& GlslTextureFunctions() {
    static const std::string text = GlslLines(
        {"vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){", "  return texture(p_Texture, p_TexCoord);", "}", "",
         "vec4 tex2DProj(in sampler2D p_Texture, in vec4 p_TexCoord){", "  return textureProj(p_Texture, p_TexCoord);",
         "}", "", "vec4 tex3D(in sampler3D p_Texture, in vec3 p_TexCoord){", "  return texture(p_Texture, p_TexCoord);",
         "}", "", "vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){",
         "  return texture(p_Texture, p_TexCoord);", "}", ""});
    return text;
}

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
