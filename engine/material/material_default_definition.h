// Helpers of the mapping between material sources and a model's material definitions, shared by the default
// source, its variants and the material factory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/material/material_default.h"
#include "lib/formats/material_def.h"

// A key of an extension (none: nothing) by the kind its setting needs. Values of another kind count as missing;
// so do non-finite numbers.
std::optional<bool> ExtensionBoolean(const TExtensionDef* AExtension, const std::string& AKey);
std::optional<float> ExtensionFloat(const TExtensionDef* AExtension, const std::string& AKey);
// Integers may come as doubles (rounded ties to even); a number outside [AMin, AMax] raises EDefinitionError
// naming key and extension.
std::optional<int64_t> ExtensionInteger(const TExtensionDef* AExtension, const std::string& AKey, int64_t AMin,
                                        int64_t AMax);

// Raises EDefinitionError naming the material when an enumeration of the definition or of one of its textures
// holds no value of its kind, so that nothing is taken over from a damaged definition.
void CheckMaterialDefinition(const TMaterialDef& ADef);

// The bitmap entry a loaded texture gets: its channel's name, or "Texture<APlace>" (its 1-based place among the
// definition's textures) for UserSpecific and unknown channels.
std::string LoadedTextureEntryName(TColorChannelDef AChannel, int APlace);

// A switch of the default source by its key in extension "Maps"; the PBR source stores the last six again under "PBR".
struct TMapSwitch {
    const char* Key;
    bool (TQuillonDefaultMaterialSource::*Get)();
    void (TQuillonDefaultMaterialSource::*Set)(bool);
};
inline constexpr TMapSwitch MapSwitches[] = {
    {"UseNormalMapping", &TQuillonDefaultMaterialSource::GetUseNormalMapping,
     &TQuillonDefaultMaterialSource::SetUseNormalMapping},
    {"UseSpecularMapping", &TQuillonDefaultMaterialSource::GetUseSpecularMapping,
     &TQuillonDefaultMaterialSource::SetUseSpecularMapping},
    {"UseEmissiveTexture", &TQuillonDefaultMaterialSource::GetUseEmissiveTexture,
     &TQuillonDefaultMaterialSource::SetUseEmissiveTexture},
    {"UseDepthMap", &TQuillonDefaultMaterialSource::GetUseDepthMap, &TQuillonDefaultMaterialSource::SetUseDepthMap},
    {"UseDisplacementMapping", &TQuillonDefaultMaterialSource::GetUseDisplacementMapping,
     &TQuillonDefaultMaterialSource::SetUseDisplacementMapping},
    {"UsePBRAlbedoTexture", &TQuillonDefaultMaterialSource::GetUsePBRAlbedoTexture,
     &TQuillonDefaultMaterialSource::SetUsePBRAlbedoTexture},
    {"UsePBRMetallicTexture", &TQuillonDefaultMaterialSource::GetUsePBRMetallicTexture,
     &TQuillonDefaultMaterialSource::SetUsePBRMetallicTexture},
    {"UsePBRRoughnessTexture", &TQuillonDefaultMaterialSource::GetUsePBRRoughnessTexture,
     &TQuillonDefaultMaterialSource::SetUsePBRRoughnessTexture},
    {"UsePBRAOTexture", &TQuillonDefaultMaterialSource::GetUsePBRAOTexture,
     &TQuillonDefaultMaterialSource::SetUsePBRAOTexture},
    {"UsePBREmissiveTexture", &TQuillonDefaultMaterialSource::GetUsePBREmissiveTexture,
     &TQuillonDefaultMaterialSource::SetUsePBREmissiveTexture},
    {"UsePBRSpecularTexture", &TQuillonDefaultMaterialSource::GetUsePBRSpecularTexture,
     &TQuillonDefaultMaterialSource::SetUsePBRSpecularTexture},
};
inline constexpr std::span<const TMapSwitch> PBRMapSwitches = std::span(MapSwitches).last(6);
