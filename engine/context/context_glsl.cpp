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
