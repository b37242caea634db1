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

// The Light structure of the shader-light records (144 bytes each in std140 arrays).
const std::string& GlslLightStruct();

// World-space light functions of the pass programs that light by the scene's lights (voxelisation and global
// illumination): GetDirLightDir, GetPointLightDir, GetSpotLightDir, GetLightDir (the unit vector from a position
// towards the light, returning the distance; a directional light is far away), computeSpotFalloff and
// getAttenuation (directional lights are not attenuated).
const std::string& GlslLightFunctions();
