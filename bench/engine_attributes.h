// The engine's vertex attributes as hand-written GL references feed them: the locations the engine binds its
// generic attribute names to, and the layout of each vertex element.
#pragma once

#include <epoxy/gl.h>

#include <iterator>
#include <stdexcept>
#include <string>

#include "lib/formats/vertex_format.h"

// a_ModelMatrix takes 12 to 15.
inline constexpr const char* kAttributeNames[] = {
    "a_Position",  "a_Normal",    "a_Color",     "a_Color1",   "a_Color2",  "a_Color3",      "a_TexCoord0",
    "a_TexCoord1", "a_TexCoord2", "a_TexCoord3", "a_Binormal", "a_Tangent", "a_ModelMatrix",
};
// This is the index of a_ModelMatrix in kAttributeNames. A mat4 attribute fills four consecutive
// locations, 12 to 15, so nothing else may be bound there.
inline constexpr GLuint kModelMatrixLocation = 12;

// Compiles one stage and returns its name, throwing when the compile status is not GL_TRUE. The
// info log is not read.
inline GLuint BenchCompileShader(GLenum AStage, const std::string& ASource) {
    const GLuint shader = glCreateShader(AStage);
    const char* text = ASource.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) throw std::runtime_error("a hand-written shader does not compile");
    return shader;
}

// A program of the two texts with the engine's attribute names at the engine's locations.
inline GLuint LinkEngineProgram(const std::string& AVertex, const std::string& APixel) {
    const GLuint program = glCreateProgram();
    const GLuint vs = BenchCompileShader(GL_VERTEX_SHADER, AVertex);
    const GLuint ps = BenchCompileShader(GL_FRAGMENT_SHADER, APixel);
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    // Bindings take effect at the next link, so they must come before glLinkProgram. Each name
    // gets its array index, from a_Position at 0 up to a_ModelMatrix at 12.
    for (GLuint location = 0; location < std::size(kAttributeNames); ++location)
        glBindAttribLocation(program, location, kAttributeNames[location]);
    glLinkProgram(program);
    // Shaders that are still attached are only flagged for deletion here and live until the
    // program releases them, so the linked program keeps working.
    glDeleteShader(vs);
    glDeleteShader(ps);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) throw std::runtime_error("a hand-written program does not link");
    return program;
}

// Holds the arguments glVertexAttribPointer needs for one element, apart from stride and offset.
struct TAttribute {
    GLuint Location;
    GLint Components;
    GLenum Type;
    GLboolean Normalized;
};

inline TAttribute AttributeOf(TVertexFormat AElement) {
    const int element = int(AElement);
    switch (AElement) {
        case TVertexFormat::Vertex:
            return {0, 3, GL_FLOAT, GL_FALSE};
        case TVertexFormat::Normal:
            return {1, 3, GL_FLOAT, GL_FALSE};
        case TVertexFormat::Color0:
        case TVertexFormat::Color1:
        case TVertexFormat::Color2:
        case TVertexFormat::Color3:
            // The locations follow kAttributeNames as long as the four enum values are
            // consecutive: Color2 gives 2 + 2 = 4, which is a_Color2. Byte colors are normalized,
            // so 255 reads as 1.0.
            return {GLuint(2 + element - int(TVertexFormat::Color0)), 4, GL_UNSIGNED_BYTE, GL_TRUE};
        case TVertexFormat::ColorF0:
        case TVertexFormat::ColorF1:
        case TVertexFormat::ColorF2:
        case TVertexFormat::ColorF3:
            // Float colors take the same locations, 2 to 5, as the byte colors.
            return {GLuint(2 + element - int(TVertexFormat::ColorF0)), 4, GL_FLOAT, GL_FALSE};
        case TVertexFormat::TexCoord0:
        case TVertexFormat::TexCoord1:
        case TVertexFormat::TexCoord2:
        case TVertexFormat::TexCoord3:
            return {GLuint(6 + element - int(TVertexFormat::TexCoord0)), 2, GL_FLOAT, GL_FALSE};
        case TVertexFormat::BiNormal:
            return {10, 3, GL_FLOAT, GL_FALSE};
        case TVertexFormat::Tangent:
            return {11, 3, GL_FLOAT, GL_FALSE};
    }
    // Any value the switch does not list ends up here, since the switch has no default.
    throw std::runtime_error("the floor has a vertex element this benchmark does not know");
}
