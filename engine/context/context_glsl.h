// GLSL text shared by the pass programs and the sky. Registered program texts end every line with CR LF, so that a
// program's text, and with it its registry entry, does not depend on who composed it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The lines, each followed by CR LF.
std::string GlslLines(std::initializer_list<std::string_view> ALines);

// tex2D, tex2DProj, tex3D and texCube, each followed by an empty line.
const std::string& GlslTextureFunctions();

// The fog mode defines and computeFog, the fraction of a surface's colour that the scene fog leaves at a distance.
const std::string& GlslFogFunction();
