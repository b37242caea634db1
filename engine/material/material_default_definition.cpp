// The default material source and a model's material definition: taking a definition's values, textures,
// snippets, behaviour references and extensions over, and writing the source back into one.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/material/material_default.h"
#include "engine/material/material_default_definition.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "lib/formats/def_json.h"
#include "lib/formats/texture_asset.h"

namespace {

using TSource = TQuillonDefaultMaterialSource;

// Bitmap entry names by channel ordinal, as stored.
constexpr const char* kChannelEntryNames[ColorChannelDefCount] = {"Texture0",
                                                                  "AmbientTexture",
                                                                  "EmissiveTexture",
                                                                  "SpecularMapTexture",
                                                                  "NormalMapTexture",
                                                                  "OpacityTexture",
                                                                  "ReflectionTexture",
                                                                  "RefractionTexture",
                                                                  "EnvironmentTexture",
                                                                  "LightMap",
                                                                  "DisplacementMapTexture",
                                                                  "MetalnessTexture",
                                                                  "RoughnessTexture",
                                                                  "AmbientOcclusionTexture",
                                                                  "HeightMap",
                                                                  "POMTexture",
                                                                  "DepthTexture",
                                                                  "UserTexture"};

// The switches a loaded texture of AChannel turns on.
void SwitchOnChannel(TSource& ASource, TColorChannelDef AChannel, bool APBR) {
    using C = TColorChannelDef;
    // Only the channels with a case here turn a switch on. Any other channel falls to the default
    // and changes nothing, so after LoadTextures has cleared every texture switch, a texture in
    // such a channel gets a bitmap entry but no switch.
    switch (AChannel) {
        case C::Diffuse:
            // Outside PBR a diffuse texture sets no switch here; LoadTextures has already turned
            // texturing on for every definition that has textures.
            if (APBR) ASource.SetUsePBRAlbedoTexture(true);
            break;
        case C::Emissive:
            if (APBR)
                ASource.SetUsePBREmissiveTexture(true);
            else
                ASource.SetUseEmissiveTexture(true);
            break;
        case C::Specular:
            if (APBR) {
                ASource.SetUsePBRSpecularTexture(true);
            } else {
                // Specular mapping outside PBR needs specular lighting as well, so both switches
                // are set.
                ASource.SetUseSpecular(true);
                ASource.SetUseSpecularMapping(true);
            }
            break;
        case C::Normal:
            ASource.SetUseNormalMapping(true);
            break;
        case C::Environment:
            ASource.SetEnvironment(true);
            break;
        case C::Displacement:
            ASource.SetUseDisplacementMapping(true);
            break;
        case C::Metalness:
            ASource.SetUsePBRMetallicTexture(true);
            break;
        case C::Roughness:
            ASource.SetUsePBRRoughnessTexture(true);
            break;
        case C::AO:
            ASource.SetUsePBRAOTexture(true);
            break;
        case C::POM:
            ASource.SetUseParallaxOcclusion(true);
            break;
        case C::Depth:
            ASource.SetUseDepthMap(true);
            break;
        default:
            break;
    }
}

// Runs AStep inside one change bracket of the material, so that the programs are composed once, at the end.
template <typename TStep>
void InOneChange(TQuillonDefaultMaterial& AMaterial, TStep AStep) {
    AMaterial.BeginChange();
    // If AStep throws, the bracket is still closed before the exception goes on, so the material
    // is never left inside an open change.
    try {
        AStep();
    } catch (...) {
        AMaterial.EndChange();
        throw;
    }
    AMaterial.EndChange();
}

}  // namespace

// ---- extension values ---------------------------------------------------------------------------------------------

std::optional<bool> ExtensionBoolean(const TExtensionDef* AExtension, const std::string& AKey) {
    // A null extension counts as a missing key, so callers can pass the result of GetExtension
    // without checking it first.
    if (AExtension == nullptr) return std::nullopt;
    const auto it = AExtension->FProperties.find(AKey);
    if (it == AExtension->FProperties.end()) return std::nullopt;
    // Only a stored boolean is accepted. A number such as 0 or 1 under this key gives nullopt
    // rather than an error.
    if (const bool* value = std::get_if<bool>(&it->second)) return *value;
    return std::nullopt;
}

std::optional<float> ExtensionFloat(const TExtensionDef* AExtension, const std::string& AKey) {
    if (AExtension == nullptr) return std::nullopt;
    const auto it = AExtension->FProperties.find(AKey);
    if (it == AExtension->FProperties.end()) return std::nullopt;
    // Both doubles and integers are accepted; for example, an integer 3 becomes 3.0f.
    double value;
    if (const double* number = std::get_if<double>(&it->second))
        value = *number;
    else if (const int64_t* integer = std::get_if<int64_t>(&it->second))
        value = static_cast<double>(*integer);
    else
        return std::nullopt;
    // NaN and infinities are dropped quietly, as a missing key would be, instead of reaching a
    // setter.
    if (!std::isfinite(value)) return std::nullopt;
    return static_cast<float>(value);
}

// Unlike the boolean and float readers, this one throws when the value is a number that does not
// fit. A key that is missing, or holds a value that is not a number, still gives nullopt.
std::optional<int64_t> ExtensionInteger(const TExtensionDef* AExtension, const std::string& AKey, int64_t AMin,
                                        int64_t AMax) {
    if (AExtension == nullptr) return std::nullopt;
    const auto it = AExtension->FProperties.find(AKey);
    if (it == AExtension->FProperties.end()) return std::nullopt;
    double value;
    if (const int64_t* integer = std::get_if<int64_t>(&it->second)) {
        if (*integer >= AMin && *integer <= AMax) return *integer;
        value = static_cast<double>(*integer);
    } else if (const double* number = std::get_if<double>(&it->second)) {
        // Numbers may come back as doubles; the same rounding as the model file's integers.
        value = std::nearbyint(*number);
        if (std::isfinite(value) && value >= static_cast<double>(AMin) && value <= static_cast<double>(AMax))
            return static_cast<int64_t>(value);
    } else {
        return std::nullopt;
    }
    // Reached for an integer outside AMin..AMax, or for a double that is not finite or rounds
    // outside that range.
    throw EDefinitionError("invalid number in \"" + AKey + "\" of extension \"" + AExtension->GetId() +
                           "\" - an integer from " + std::to_string(AMin) + " to " + std::to_string(AMax) +
                           " expected");
}

// Each enum field is compared with its count or last enumerator, and the first bad one throws an
// EDefinitionError that names the material. Null texture slots are skipped. A texture with no
// sampler gets its own message, because LoadTextures dereferences the sampler without checking it.
void CheckMaterialDefinition(const TMaterialDef& ADef) {
    auto fail = [&](const std::string& AWhat) {
        throw EDefinitionError("material \"" + ADef.GetId() + "\": " + AWhat + " out of range");
    };
    if (int(ADef.FKind) >= MaterialDefKindCount) fail("kind " + std::to_string(int(ADef.FKind)));
    if (int(ADef.FShadingModel) >= ShadingModelCount) fail("shading model " + std::to_string(int(ADef.FShadingModel)));
    if (int(ADef.FTonemapping) >= TonemappingCount) fail("tone mapping " + std::to_string(int(ADef.FTonemapping)));
    for (size_t i = 0; i < ADef.FTextures.size(); ++i) {
        const TTextureDef* texture = ADef.FTextures[i].get();
        if (texture == nullptr) continue;
        // Textures are numbered from 1 in messages, so FTextures[0] is reported as "texture 1: ".
        const std::string which = "texture " + std::to_string(i + 1) + ": ";
        const TSamplerDef* sampler = texture->FSampler.get();
        if (sampler == nullptr) throw EDefinitionError("material \"" + ADef.GetId() + "\": " + which + "no sampler");
        if (int(texture->FDestination) > int(TContextShaderKind::PixelShader)) fail(which + "stage");
        if (int(sampler->FTextureKind) > int(TQuillonTextureKind::Array2D)) fail(which + "texture kind");
        if (int(sampler->FInternalFormat) >= PixelFormatExCount) fail(which + "internal format");
        if (int(sampler->FFormat) >= PixelFormatExCount) fail(which + "format");
        if (int(sampler->FDataType) >= TextureDataTypeCount) fail(which + "data type");
        for (TQuillonTextureWrap wrap : {sampler->FWrapS, sampler->FWrapT, sampler->FWrapR})
            if (int(wrap) > int(TQuillonTextureWrap::MirroredRepeat)) fail(which + "wrapping");
        for (TTextureFilter filter : {sampler->FMinFilter, sampler->FMagFilter})
            if (int(filter) > int(TTextureFilter::Linear)) fail(which + "filter");
    }
}

// Channels below UserSpecific always map to their fixed name, whatever their position. Any other
// channel is named by its 1-based position in the definition: a user texture at index 3 becomes
// "Texture4".
std::string LoadedTextureEntryName(TColorChannelDef AChannel, int APlace) {
    if (int(AChannel) < int(TColorChannelDef::UserSpecific)) return kChannelEntryNames[int(AChannel)];
    // Each texture beyond the named channels keeps an entry of its own.
    return "Texture" + std::to_string(APlace);
}

// ---- the source -----------------------------------------------------------------------------------------------------

const char* TQuillonDefaultMaterialSource::ChannelEntryName(TColorChannelDef AChannel) {
    const int index = int(AChannel);
    // An ordinal past the table is clamped to its last name, so this never indexes out of bounds.
    return index < ColorChannelDefCount ? kChannelEntryNames[index] : kChannelEntryNames[ColorChannelDefCount - 1];
}

// A linear search of the table. A name that is not in it, such as the "Texture4" made for a user
// texture, maps back to UserSpecific, which lets StoreToDefinition derive a channel from any
// display name.
TColorChannelDef TQuillonDefaultMaterialSource::EntryChannel(const std::string& AName) {
    for (int i = 0; i < ColorChannelDefCount; ++i)
        if (AName == kChannelEntryNames[i]) return static_cast<TColorChannelDef>(i);
    return TColorChannelDef::UserSpecific;
}

// The search starts at the parent, or at the owner when there is no parent and the owner is a
// TFmxObject. It climbs parents and returns the first mesh for which IsModel holds, or nullptr at
// the top.
TQuillonMesh* TQuillonDefaultMaterialSource::FindModel() const {
    TFmxObject* object = GetParent();
    if (object == nullptr) object = dynamic_cast<TFmxObject*>(GetOwner());
    for (; object != nullptr; object = object->GetParent())
        if (auto* mesh = dynamic_cast<TQuillonMesh*>(object); mesh != nullptr && mesh->IsModel()) return mesh;
    return nullptr;
}

TQuillonDefaultMaterialSource* TQuillonDefaultMaterialSource::CreateFromDefinition(TComponent* AOwner,
                                                                                   TCustomDef* ADef) {
    // Any definition that is not a material gives nullptr before a component is created.
    if (dynamic_cast<TMaterialDef*>(ADef) == nullptr) return nullptr;
    auto* source = CreateComponent<TQuillonDefaultMaterialSource>(AOwner);
    try {
        source->LoadFromDefinition(ADef);
    } catch (...) {
        // A source whose load threw is deleted before the exception goes on, so the caller never
        // receives a partly loaded source.
        delete source;
        throw;
    }
    return source;
}

void TQuillonDefaultMaterialSource::LoadFromDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (def == nullptr) return;
    // Refused before anything changes.
    CheckMaterialDefinition(*def);
    const TExtensionDef* shading = def->GetExtension("Shading");
    // Read before anything is changed, because ExtensionInteger throws on a bad value. A
    // ShadowMethod of 2 therefore fails with the source untouched, just as
    // CheckMaterialDefinition's failures do.
    const std::optional<int64_t> shadowMethod = ExtensionInteger(shading, "ShadowMethod", 0, 1);

    SetTagObject(def);
    TQuillonDefaultMaterial& material = *Material();
    // Every setter below runs inside this single bracket. A throw part way through still ends the
    // bracket, but values already set stay set.
    InOneChange(material, [&] {
        SetShadingModel(def->FShadingModel);
        SetUseTexturing(def->FUseTexturing);
        SetUseTexture0(def->FUseTexture0);
        SetUseLighting(def->FUseLighting);
        SetUseVertexColor(def->FUseVertexColor);
        SetUseSpecular(def->FUseSpecular);
        SetUseColorClipping(def->FUseClipping);
        SetClippingColorF(def->FClipping);
        SetUseAlphaCutoff(def->FUseAlphaCutoff);
        SetAlphaCutoff(def->FAlphaCutoff);
        SetParallaxLevels(def->FParallaxLevels);
        SetNormalIntensity(def->FNormalIntensity);
        SetTonemapping(def->FTonemapping);
        SetTonemappingExposure(def->FTonemappingExposure);
        SetDiffuseF(def->FDiffuse);
        SetAmbientF(def->FAmbient);
        SetEmissiveF(def->FEmissive);
        SetSpecularF(def->FSpecular);
        // Whole exponents from 1 up; smaller values are factors of another scale and pass as they are.
        const float specPow = def->FSpecPow;
        // For example, 7.2 becomes 8, 250 becomes 100, 1 stays 1 and 0.5 stays 0.5.
        SetShininess(specPow >= 1 ? std::min(std::ceil(specPow), 100.0f) : specPow);
        SetBrightness(def->FBrightness);
        SetReflectionPower(def->FReflectionPower);
        SetReflections(def->FUseReflection);
        SetRefractionPower(def->FRefractionPower);
        SetRefractions(def->FUseRefraction);
        SetMetallicBias(def->FMetallic);
        SetRoughnessBias(def->FRoughness);
        SetAOBias(def->FAO);

        // A later shader of the same kind replaces an earlier one. Null entries and shaders of any
        // other kind are ignored.
        for (const auto& shader : def->FShaders) {
            if (shader == nullptr) continue;
            if (shader->FKind == TContextShaderKindEx::VertexShader)
                SetVertexShader(shader->FSourceCode);
            else if (shader->FKind == TContextShaderKindEx::PixelShader)
                SetSurfaceShader(shader->FSourceCode);
        }

        // Without textures in the definition, the texture switches and the bitmap pool keep their
        // current state.
        if (!def->FTextures.empty()) LoadTextures(*def);

        // Needs FindModel to succeed, so a source not yet placed under a model mesh attaches no
        // behaviours.
        LoadBehaviourReferences(*def);

        // Each extension value only overrides a setting when its key is present with a usable
        // type; an absent key leaves the current setting as it is.
        if (shading != nullptr) {
            if (const auto value = ExtensionFloat(shading, "ShadingIntensity")) SetShadingIntensity(*value);
            if (const auto value = ExtensionBoolean(shading, "Shadows")) SetShadows(*value);
            if (shadowMethod) SetShadowMethod(static_cast<TQuillonShadowMethod>(*shadowMethod));
        }
        const TExtensionDef* maps = def->GetExtension("Maps");
        // maps may be null here; ExtensionBoolean then gives nullopt for every entry, and no
        // switch changes.
        for (const TMapSwitch& entry : MapSwitches)
            if (const auto value = ExtensionBoolean(maps, entry.Key)) (this->*entry.Set)(*value);
        // This runs after LoadTextures, so a stored UseDisplacementMapping wins over the switch
        // that a displacement texture turned on.
        if (const TExtensionDef* displacement = def->GetExtension("Displacement")) {
            if (const auto value = ExtensionBoolean(displacement, "UseDisplacementMapping"))
                SetUseDisplacementMapping(*value);
            const auto it = displacement->FProperties.find("Displacement");
            if (it != displacement->FProperties.end()) {
                if (const TVector3D* vector = std::get_if<TVector3D>(&it->second))
                    SetDisplacement(*vector);
                else if (const TPoint3D* point = std::get_if<TPoint3D>(&it->second))
                    SetDisplacement(TVector3D::Create(*point, GetDisplacement().W));
            }
        }
    });
}

// Every texture switch is cleared first and then turned back on only by this definition's
// textures, so switches left from an earlier load do not survive.
void TQuillonDefaultMaterialSource::LoadTextures(const TMaterialDef& ADef) {
    SetUseTexturing(true);
    SetUseDisplacementMapping(false);
    SetUseNormalMapping(false);
    SetUseSpecularMapping(false);
    SetUseEmissiveTexture(false);
    SetUseDepthMap(false);
    SetUseParallaxOcclusion(false);
    SetUsePBRAlbedoTexture(false);
    SetUsePBRMetallicTexture(false);
    SetUsePBRRoughnessTexture(false);
    SetUsePBRAOTexture(false);
    SetUsePBREmissiveTexture(false);
    SetUsePBRSpecularTexture(false);
    const bool pbr = ADef.FShadingModel == TQuillonShadingModel::smPBR;
    // The pool is created on first use.
    if (!FBitmaps) CreateBitmapPool();
    // The material's textures are made again once, at the end.
    FBitmaps->BeginUpdate();
    // Same pattern as InOneChange: EndUpdate runs on both paths, so the pool is never left in an
    // update.
    try {
        std::vector<std::pair<std::string, const TTextureDef*>> loaded;
        for (size_t i = 0; i < ADef.FTextures.size(); ++i) {
            const TTextureDef* texture = ADef.FTextures[i].get();
            if (texture == nullptr) continue;
            // Safe to dereference only because CheckMaterialDefinition refused any texture without
            // a sampler before this point.
            const TSamplerDef& sampler = *texture->FSampler;
            // Null slots still use up a position, so names stay tied to the index in the
            // definition.
            const std::string name = LoadedTextureEntryName(texture->FChannel, int(i) + 1);
            AddBitmapEntry(name, sampler.FInternalFormat, sampler.FFormat, sampler.FDataType, texture->FIsDynamic,
                           texture->FIgnoreInArray, true, texture->FDestination, sampler.FTextureKind);
            SwitchOnChannel(*this, texture->FChannel, pbr);
            // Kept for the second pass, which can only run after UpdateDefaultBitmaps.
            loaded.emplace_back(name, texture);
        }
        UpdateDefaultBitmaps();
        // The entries read their definitions once the reconciliation has set the standard entries' formats: a
        // format set afterwards would clear the pictures they take.
        for (const auto& [name, texture] : loaded)
            if (TQuillonBitmapPoolEntry* entry = FindBitmapEntryByName(name)) entry->LoadFromDefinition(*texture);
    } catch (...) {
        FBitmaps->EndUpdate();
        throw;
    }
    FBitmaps->EndUpdate();
}

void TQuillonDefaultMaterialSource::LoadBehaviourReferences(const TMaterialDef& ADef) {
    // Skips the model search when there is nothing to attach.
    if (ADef.FBehaviourRefs.empty()) return;
    TQuillonMesh* model = FindModel();
    if (model == nullptr) return;
    for (const auto& reference : ADef.FBehaviourRefs) {
        if (reference == nullptr) continue;
        // An unresolved reference is only logged. The search by identifier below still runs and
        // can attach a behaviour of that identifier.
        if (reference->FReference == nullptr)
            DebugLogF("failed to find material behaviour reference \"%s\" (\"%s\") on loading material from definition",
                      reference->GetId().c_str(), reference->FDisplayName.c_str());
        // Attaches only the first match in the search order of FindBehaviourByDefinitionId.
        if (TQuillonMaterialBehaviour* behaviour = FindBehaviourByDefinitionId(*model, reference->GetId()))
            AttachMaterialBehaviour(behaviour);
    }
}

TQuillonMaterialBehaviour* TQuillonDefaultMaterialSource::FindBehaviourByDefinitionId(TComponent& ARoot,
                                                                                      const std::string& AId) {
    // A behaviour with no definition never matches.
    auto matches = [&](TComponent* AComponent) -> TQuillonMaterialBehaviour* {
        auto* behaviour = dynamic_cast<TQuillonMaterialBehaviour*>(AComponent);
        return behaviour != nullptr && behaviour->GetDef() != nullptr && behaviour->GetDef()->GetId() == AId ? behaviour
                                                                                                             : nullptr;
    };
    if (TQuillonMaterialBehaviour* found = matches(&ARoot)) return found;
    // Depth first, each component before the ones it owns; a stack rather than recursion, for deep trees.
    std::vector<TComponent*> pending(ARoot.GetComponents().rbegin(), ARoot.GetComponents().rend());
    while (!pending.empty()) {
        TComponent* component = pending.back();
        pending.pop_back();
        if (TQuillonMaterialBehaviour* found = matches(component)) return found;
        pending.insert(pending.end(), component->GetComponents().rbegin(), component->GetComponents().rend());
    }
    return nullptr;
}

// Mirrors LoadFromDefinition field by field. Shininess is written as it is now, so a value rounded
// up on load is not restored to its earlier value.
void TQuillonDefaultMaterialSource::StoreToDefinition(TCustomDef* ADef) {
    auto* def = dynamic_cast<TMaterialDef*>(ADef);
    if (def == nullptr) return;
    def->FTypeName = QualifiedClassName();
    def->FShadingModel = GetShadingModel();
    def->FUseTexturing = GetUseTexturing();
    def->FUseTexture0 = GetUseTexture0();
    def->FUseLighting = GetUseLighting();
    def->FUseVertexColor = GetUseVertexColor();
    def->FUseSpecular = GetUseSpecular();
    def->FUseClipping = GetUseColorClipping();
    def->FClipping = GetClippingColorF();
    def->FUseAlphaCutoff = GetUseAlphaCutoff();
    def->FAlphaCutoff = GetAlphaCutoff();
    def->FParallaxLevels = GetParallaxLevels();
    def->FNormalIntensity = GetNormalIntensity();
    def->FTonemapping = GetTonemapping();
    def->FTonemappingExposure = GetTonemappingExposure();
    def->FDiffuse = GetDiffuseF();
    def->FAmbient = GetAmbientF();
    def->FEmissive = GetEmissiveF();
    def->FSpecular = GetSpecularF();
    def->FSpecPow = GetShininess();
    def->FBrightness = GetBrightness();
    def->FReflectionPower = GetReflectionPower();
    def->FUseReflection = GetReflections();
    def->FRefractionPower = GetRefractionPower();
    def->FUseRefraction = GetRefractions();
    def->FMetallic = GetMetallicBias();
    def->FRoughness = GetRoughnessBias();
    def->FAO = GetAOBias();

    auto storeSnippet = [&](std::vector<std::string>* ALines, TContextShaderKindEx AKind, const char* AId) {
        // A null or empty snippet leaves any shader already in the definition untouched. An
        // existing shader of the kind gets the new lines; otherwise a GLSL shader is added.
        if (ALines == nullptr || ALines->empty()) return;
        if (TShaderDef* shader = def->GetShader(AKind))
            shader->FSourceCode = *ALines;
        else
            def->AddShader(AId, AKind, *ALines, TShaderLanguage::GLSL);
    };
    storeSnippet(GetVertexShader(), TContextShaderKindEx::VertexShader, "VertexShader");
    storeSnippet(GetSurfaceShader(), TContextShaderKindEx::PixelShader, "PixelShader");

    // Textures are always rebuilt from the pool, and FHasTextures is set even when no pool exists.
    def->ClearTextures();
    def->FHasTextures = true;
    if (FBitmaps) {
        for (int i = 0; i < FBitmaps->Count(); ++i) {
            const TQuillonBitmapPoolEntry* entry = FBitmaps->GetItem(i);
            const std::string name = entry->GetDisplayName();
            TTextureDef* texture =
                def->AddTexture(EntryChannel(name), new TQuillonTextureAsset(name, entry->GetBitmap()), true);
            entry->StoreToDefinition(*texture);
        }
    }

    if (TQuillonMaterialBehaviourCollection* behaviours = GetBehaviours()) {
        for (int i = 0; i < behaviours->Count(); ++i) {
            const TQuillonMaterialBehaviourItem* item = behaviours->GetItem(i);
            TQuillonMaterialBehaviour* behaviour = item->GetBehaviour();
            // Items without a behaviour are left out of the definition.
            if (behaviour == nullptr) continue;
            TBehaviourRefDef* reference = def->AddMaterialBehaviourRef(item->GetDisplayName(), behaviour->GetDef());
            // A behaviour made in code has no definition: its own identifier keeps the reference findable.
            if (behaviour->GetDef() == nullptr) reference->SetId(behaviour->GetUniqueID());
        }
    }

    // An existing extension is reused, so keys in it that are not written below are kept.
    TExtensionDef& shading = StoreExtension(*def, "Shading");
    shading.FProperties["ShadingIntensity"] = double(GetShadingIntensity());
    shading.FProperties["Shadows"] = GetShadows();
    // Written as an integer so that ExtensionInteger reads it back directly against the range 0 to
    // 1.
    shading.FProperties["ShadowMethod"] = int64_t(GetShadowMethod());
    TExtensionDef& maps = StoreExtension(*def, "Maps");
    // Uses the same MapSwitches table as loading, so every key read on load is written here
    // through its getter.
    for (const TMapSwitch& entry : MapSwitches) maps.FProperties[entry.Key] = (this->*entry.Get)();
    TExtensionDef& displacement = StoreExtension(*def, "Displacement");
    displacement.FProperties["UseDisplacementMapping"] = GetUseDisplacementMapping();
    displacement.FProperties["Displacement"] = GetDisplacement();
    // True only when an entry of that name has a bitmap that is not empty.
    displacement.FProperties["DisplacementMap"] = HasImage("DisplacementMapTexture");
}

// Looks the extension up first, so repeated stores never add a second extension with the same
// identifier.
TExtensionDef& TQuillonDefaultMaterialSource::StoreExtension(TMaterialDef& ADef, const std::string& AId) {
    TExtensionDef* extension = ADef.GetExtension(AId);
    return extension != nullptr ? *extension : *ADef.AddExtension(AId);
}

bool TQuillonDefaultMaterialSource::HasImage(const std::string& AEntry) const {
    const TQuillonTextureBitmap* image = FindBitmapByName(AEntry);
    // A missing entry and an empty bitmap both count as no image.
    return image != nullptr && !image->IsEmpty();
}
