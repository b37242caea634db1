/*
 * Turns a model's material definitions into filled material sources. The reference-based
 * CreateMaterial first looks for a source already made for the same definition, by searching the
 * owned components for a matching tag object. Otherwise the definition-based overload checks the
 * whole definition tree and builds one. MakeKindSource picks the source class from the
 * definition's kind and sets switches, shared values and texture images inside one change bracket
 * per source, recursing through MakeMaterialSource for each layer of a layered definition. Every
 * source made is recorded in one list, so a failure at any depth deletes them all, the last made
 * first.
 */
#include "engine/material/material.h"

#include <cmath>
#include <vector>

#include "engine/material/material_blinn.h"
#include "engine/material/material_bumpmap.h"
#include "engine/material/material_default.h"
#include "engine/material/material_default_definition.h"
#include "engine/material/material_lambert.h"
#include "engine/material/material_layered.h"
#include "engine/material/material_normalmap.h"
#include "engine/material/material_pbr.h"
#include "engine/material/material_phong.h"
#include "engine/material/material_vertexcolor.h"
#include "engine/scene/mesh.h"
#include "lib/formats/model_def.h"
#include "lib/formats/texture_asset.h"

namespace {

using TSource = TQuillonDefaultMaterialSource;
using C = TColorChannelDef;

// Whole exponents stay whole (rounded up); smaller values are read as hundredths of the exponent scale. Float
// arithmetic on purpose: 0.07 x 100 is 7, where the exact product of the float 0.07 would round up to 8.
float CreatedShininess(float ASpecPow) {
    // Worked values: 12.2 gives 13 and 1 stays 1; 0.5 gives 0.5 x 100 = 50, and 0 gives 0.
    return ASpecPow >= 1 ? std::ceil(ASpecPow) : std::ceil(ASpecPow * 100.0f);
}

// The clipping, alpha cut-off and tone-mapping values, the first half of the values every kind takes over.
void SetCutoffValues(TSource& ASource, const TMaterialDef& ADef) {
    ASource.SetUseColorClipping(ADef.FUseClipping);
    ASource.SetClippingColorF(ADef.FClipping);
    ASource.SetUseAlphaCutoff(ADef.FUseAlphaCutoff);
    ASource.SetAlphaCutoff(ADef.FAlphaCutoff);
    ASource.SetTonemapping(ADef.FTonemapping);
}

// The colours, shininess, brightness and the reflection and refraction values, the second half.
void SetShadingValues(TSource& ASource, const TMaterialDef& ADef, bool AEmissive) {
    ASource.SetDiffuseF(ADef.FDiffuse);
    ASource.SetAmbientF(ADef.FAmbient);
    // With AEmissive false the source keeps the emissive colour it already had. The normal-map
    // kind passes false, and so does the fallback kind when it has a diffuse texture.
    if (AEmissive) ASource.SetEmissiveF(ADef.FEmissive);
    ASource.SetSpecularF(ADef.FSpecular);
    // The definition's exponent goes through CreatedShininess, so 0.07 becomes 7 while 3.2 becomes
    // 4.
    ASource.SetShininess(CreatedShininess(ADef.FSpecPow));
    ASource.SetBrightness(ADef.FBrightness);
    ASource.SetReflectionPower(ADef.FReflectionPower);
    ASource.SetReflections(ADef.FUseReflection);
    ASource.SetRefractionPower(ADef.FRefractionPower);
    ASource.SetRefractions(ADef.FUseRefraction);
}

// The cut-off values go first and the shading values second; the PBR kind calls the halves
// separately so it can set its own switches between them.
void SetCommonValues(TSource& ASource, const TMaterialDef& ADef, bool AEmissive = true) {
    SetCutoffValues(ASource, ADef);
    SetShadingValues(ASource, ADef, AEmissive);
}

// The picture of the definition's first texture of a channel, taken from its asset without copying; null when there
// is no such texture or it has no picture.
TBitmap* ChannelImage(const TMaterialDef& ADef, C AChannel) {
    const TTextureDef* texture = ADef.GetTexture(AChannel);
    // Each step short-circuits, so a missing texture or a texture without an asset yields null
    // without touching the next getter.
    const TQuillonTextureAsset* asset = texture != nullptr ? texture->GetAsset() : nullptr;
    return asset != nullptr ? asset->GetAssetBitmapInstance() : nullptr;
}

// Copies AImage into the image of the named entry. An entry the switches just asked for is made first; one the
// source cannot have raises the source's "not activated" error.
void SetEntryImage(TSource& ASource, const char* AEntry, void (TSource::*ASet)(TBitmap*), TBitmap* AImage) {
    // A null image leaves the entry as it is, so a channel without a texture or picture keeps the
    // source's default bitmap.
    if (AImage == nullptr) return;
    // Callers therefore set the Use switches before handing over images: the entry only appears
    // once the switch that asks for it is on.
    if (ASource.FindBitmapEntryByName(AEntry) == nullptr) ASource.UpdateDefaultBitmaps();
    (ASource.*ASet)(AImage);
}

void SetTextureImage(TSource& ASource, TBitmap* AImage) {
    SetEntryImage(ASource, "Texture0", &TSource::SetTexture, AImage);
}

template <class T>
T* NewSource(TComponent* AOwner) {
    // Every source is made through the component factory with AOwner as owner, so the owner also
    // releases it.
    return CreateComponent<T>(AOwner);
}

// Runs AFill on a new source of class T inside one change bracket of its material.
template <class T, class TFill>
TMaterialSource* MakeSource(TComponent* AOwner, TFill AFill) {
    // The new source is not yet in the made list, which MakeKindSource fills only after this
    // returns. This outer handler is therefore the only place that deletes it when filling fails.
    T* source = NewSource<T>(AOwner);
    try {
        TQuillonDefaultMaterial& material = *source->Material();
        material.BeginChange();
        try {
            AFill(*source);
        } catch (...) {
            // The change bracket is closed before the exception leaves, so the material is never
            // deleted with a change still open.
            material.EndChange();
            throw;
        }
        material.EndChange();
    } catch (...) {
        delete source;
        throw;
    }
    return source;
}

// Lambert, Phong and Blinn-Phong: lit, textured by the diffuse texture when there is one.
template <class T>
TMaterialSource* MakeShadedSource(TComponent* AOwner, const TMaterialDef& ADef) {
    // The lambda captures ADef by reference, which holds because MakeSource runs it at once and
    // keeps nothing.
    return MakeSource<T>(AOwner, [&](T& S) {
        S.SetUseLighting(true);
        SetCommonValues(S, ADef);
        if (ADef.GetTexture(C::Diffuse) != nullptr) {
            S.SetUseTexturing(true);
            S.SetUseTexture0(true);
            SetTextureImage(S, ChannelImage(ADef, C::Diffuse));
            S.UpdateDefaultBitmaps();
        } else {
            S.SetUseTexturing(false);
            S.SetUseTexture0(false);
        }
    });
}

// Declared ahead because MakeLayeredSource and MakeMaterialSource call each other for nested
// layers.
TMaterialSource* MakeMaterialSource(TComponent* AOwner, TMaterialDef& ADef, std::vector<TMaterialSource*>& AMade);

TMaterialSource* MakeLayeredSource(TComponent* AOwner, const TMaterialDef& ADef, std::vector<TMaterialSource*>& AMade) {
    auto* layered = CreateComponent<TQuillonLayeredMaterialSource>(AOwner);
    // Unlike the other kinds, the layered source enters the list before its layers. A failing
    // layer then deletes it too, after the layers made so far, since deletion runs backwards.
    AMade.push_back(layered);
    for (const auto& layer : ADef.FMaterials)
        if (layer != nullptr) layered->AddLayer({}, MakeMaterialSource(AOwner, *layer, AMade));
    return layered;
}

// The source of the class ADef's kind calls for, filled; every source made (layers too) is added to AMade.
TMaterialSource* MakeKindSource(TComponent* AOwner, const TMaterialDef& ADef, std::vector<TMaterialSource*>& AMade) {
    using K = TMaterialDefKind;
    // Read once here because several of the lambdas below depend on it.
    const bool hasDiffuse = ADef.GetTexture(C::Diffuse) != nullptr;
    TMaterialSource* result = nullptr;
    switch (ADef.FKind) {
        case K::mkColor:
            // A plain colour uses the Lambert class with texturing and vertex colours switched
            // off.
            result = MakeSource<TQuillonLambertMaterialSource>(AOwner, [&](TSource& S) {
                S.SetUseTexturing(false);
                S.SetUseTexture0(false);
                S.SetUseVertexColor(false);
                S.SetUseLighting(true);
                SetCommonValues(S, ADef);
            });
            break;
        case K::mkLambert:
            result = MakeShadedSource<TQuillonLambertMaterialSource>(AOwner, ADef);
            break;
        case K::mkPhong:
            result = MakeShadedSource<TQuillonPhongMaterialSource>(AOwner, ADef);
            break;
        case K::mkBlinnPhong:
            result = MakeShadedSource<TQuillonBlinnMaterialSource>(AOwner, ADef);
            break;
        case K::mkNormalMap:
            result = MakeSource<TQuillonNormalMapMaterialSource>(AOwner, [&](TSource& S) {
                S.SetUseTexturing(true);
                S.SetUseLighting(true);
                SetCommonValues(S, ADef, false);
                // Texturing stays on for the normal map even when there is no diffuse texture;
                // only Texture0 follows it.
                S.SetUseTexture0(hasDiffuse);
                if (hasDiffuse) SetTextureImage(S, ChannelImage(ADef, C::Diffuse));
                SetEntryImage(S, "NormalMapTexture", &TSource::SetNormalMap, ChannelImage(ADef, C::Normal));
                S.UpdateDefaultBitmaps();
            });
            break;
        case K::mkBumpMap:
            result = MakeSource<TQuillonBumpMapMaterialSource>(AOwner, [&](TQuillonBumpMapMaterialSource& S) {
                S.SetUseTexturing(true);
                S.SetUseLighting(true);
                SetCommonValues(S, ADef);
                if (hasDiffuse) {
                    S.SetUseTexture0(true);
                    SetTextureImage(S, ChannelImage(ADef, C::Diffuse));
                } else {
                    // Without a diffuse texture, texturing is switched back off after being
                    // switched on, yet the normal and specular maps below are still handed over.
                    S.SetUseTexturing(false);
                }
                SetEntryImage(S, "NormalMapTexture", &TSource::SetNormalMap, ChannelImage(ADef, C::Normal));
                // The specular map is set directly, without the entry check SetEntryImage makes.
                if (TBitmap* image = ChannelImage(ADef, C::Specular)) S.SetSpecularMap(image);
                S.UpdateDefaultBitmaps();
            });
            break;
        case K::mkLayered:
            // Returns instead of breaking because MakeLayeredSource already put the source in the
            // list. Reaching the push below would list it twice, and a failure would then delete
            // it twice.
            return MakeLayeredSource(AOwner, ADef, AMade);
        case K::mkVertexColor:
            result = MakeSource<TQuillonVertexColorMaterialSource>(AOwner, [&](TSource& S) {
                S.SetUseTexturing(false);
                S.SetUseTexture0(false);
                S.SetUseVertexColor(true);
                S.SetUseLighting(true);
                SetCommonValues(S, ADef);
            });
            break;
        case K::mkCustom:
            result = MakeSource<TQuillonDefaultMaterialSource>(AOwner, [&](TSource& S) {
                // The definition's own switches are taken over first. A diffuse texture then
                // forces texturing and Texture0 on, whatever the definition said.
                S.SetShadingModel(ADef.FShadingModel);
                S.SetUseTexturing(ADef.FUseTexturing);
                S.SetUseTexture0(ADef.FUseTexture0);
                S.SetUseLighting(ADef.FUseLighting);
                S.SetUseVertexColor(ADef.FUseVertexColor);
                S.SetUseSpecular(ADef.FUseSpecular);
                SetCommonValues(S, ADef);
                if (hasDiffuse) {
                    S.SetUseTexturing(true);
                    S.SetUseTexture0(true);
                    SetTextureImage(S, ChannelImage(ADef, C::Diffuse));
                    S.UpdateDefaultBitmaps();
                }
            });
            break;
        case K::mkPBR:
            result = MakeSource<TQuillonPBRMaterialSource>(AOwner, [&](TQuillonPBRMaterialSource& S) {
                S.SetUseTexturing(true);
                S.SetUseTexture0(true);
                S.SetUseLighting(ADef.FUseLighting);
                SetCutoffValues(S, ADef);
                // Parallax occlusion and normal intensity are fixed here and not read from the
                // definition.
                S.SetUseParallaxOcclusion(false);
                S.SetNormalIntensity(1.0f);
                // Emissive is passed true, but an emissive texture overrides the colour further
                // down.
                SetShadingValues(S, ADef, true);
                S.SetMetallicBias(ADef.FMetallic);
                S.SetRoughnessBias(ADef.FRoughness);
                S.SetAOBias(ADef.FAO);
                // Each map: its switch follows whether the definition has a texture for it.
                auto map = [&](C AChannel, void (TSource::*ASwitch)(bool), const char* AEntry,
                               void (TSource::*ASet)(TBitmap*)) {
                    const bool present = ADef.GetTexture(AChannel) != nullptr;
                    // The normal and displacement maps have no switch of their own (null); their
                    // image is still set when the texture exists.
                    if (ASwitch != nullptr) (S.*ASwitch)(present);
                    if (present) SetEntryImage(S, AEntry, ASet, ChannelImage(ADef, AChannel));
                };
                using P = TQuillonPBRMaterialSource;
                // The albedo map goes into the same Texture0 entry the other kinds use for the
                // diffuse texture.
                map(C::Diffuse, &TSource::SetUsePBRAlbedoTexture, "Texture0", &TSource::SetTexture);
                map(C::Normal, nullptr, "NormalMapTexture", &TSource::SetNormalMap);
                // The cast turns the PBR class's member pointer into one of the base class, so
                // every map fits the lambda's single signature. Calling it through S is valid
                // because S is that PBR class.
                map(C::Metalness, &TSource::SetUsePBRMetallicTexture, "MetalnessTexture",
                    static_cast<void (TSource::*)(TBitmap*)>(&P::SetMetalnessTexture));
                map(C::Roughness, &TSource::SetUsePBRRoughnessTexture, "RoughnessTexture",
                    static_cast<void (TSource::*)(TBitmap*)>(&P::SetRoughnessTexture));
                map(C::AO, &TSource::SetUsePBRAOTexture, "AmbientOcclusionTexture",
                    static_cast<void (TSource::*)(TBitmap*)>(&P::SetAmbientOcclusionTexture));
                map(C::Emissive, &TSource::SetUsePBREmissiveTexture, "EmissiveTexture",
                    static_cast<void (TSource::*)(TBitmap*)>(&P::SetEmissiveTexture));
                // An emissive texture gives the colour; the colour factor then passes it unchanged.
                if (ADef.GetTexture(C::Emissive) != nullptr) S.SetEmissiveF({1, 1, 1, 1});
                // This comes after the emissive override, so the specular switch and map do not
                // depend on it.
                map(C::Specular, &TSource::SetUsePBRSpecularTexture, "SpecularMapTexture",
                    static_cast<void (TSource::*)(TBitmap*)>(&P::SetSpecularMap));
                map(C::Displacement, nullptr, "DisplacementMapTexture", &TSource::SetDisplacementMap);
                // A final refresh once all switches and images are in place.
                S.UpdateDefaultBitmaps();
            });
            break;
        default:
            // An unknown kind falls back to Lambert. With a diffuse texture it is textured and
            // keeps its own emissive colour (AEmissive false); without one it takes the
            // definition's emissive colour like the other kinds.
            result = MakeSource<TQuillonLambertMaterialSource>(AOwner, [&](TSource& S) {
                if (hasDiffuse) {
                    S.SetUseTexturing(true);
                    S.SetUseTexture0(true);
                    S.SetUseLighting(true);
                    S.SetUseVertexColor(false);
                    SetCommonValues(S, ADef, false);
                    SetTextureImage(S, ChannelImage(ADef, C::Diffuse));
                } else {
                    S.SetUseLighting(true);
                    S.SetUseVertexColor(false);
                    S.SetUseTexturing(false);
                    S.SetUseTexture0(false);
                    SetCommonValues(S, ADef);
                }
            });
            break;
    }
    // Pushed only after MakeSource returned, so a source that failed while filling has already
    // deleted itself and is never in the list.
    AMade.push_back(result);
    return result;
}

// The source for ADef with the marks every made source carries.
TMaterialSource* MakeMaterialSource(TComponent* AOwner, TMaterialDef& ADef, std::vector<TMaterialSource*>& AMade) {
    TMaterialSource* result = MakeKindSource(AOwner, ADef, AMade);
    // The tag object is what FindSourceOf compares, so later references to the same definition
    // find this source instead of making another.
    result->SetTagObject(&ADef);
    result->SetStored(false);
    // The source is placed under the owner only when the owner is a TFmxObject; otherwise it is
    // just owned.
    if (auto* parent = dynamic_cast<TFmxObject*>(AOwner)) result->SetParent(parent);
    return result;
}

// Pre-order through the owned components: the first material source made for ADef.
TMaterialSource* FindSourceOf(TComponent& ARoot, const TMaterialDef* ADef) {
    // An explicit stack instead of recursion; the root itself is checked first.
    std::vector<TComponent*> pending{&ARoot};
    while (!pending.empty()) {
        TComponent* component = pending.back();
        pending.pop_back();
        if (auto* source = dynamic_cast<TMaterialSource*>(component);
            source != nullptr && source->GetTagObject() == ADef)
            return source;
        // Children go on in reverse so the first child is popped next. Example: root children A, B
        // give the stack [B, A], and A with its whole subtree comes before B.
        pending.insert(pending.end(), component->GetComponents().rbegin(), component->GetComponents().rend());
    }
    return nullptr;
}

// The definition and, for a layered one, its layers: checked before anything is made.
void CheckTree(const TMaterialDef& ADef) {
    // The recursion skips null layers exactly as MakeLayeredSource does, so every definition that
    // will be built is checked before the first source exists.
    CheckMaterialDefinition(ADef);
    if (ADef.FKind == TMaterialDefKind::mkLayered)
        for (const auto& layer : ADef.FMaterials)
            if (layer != nullptr) CheckTree(*layer);
}

TMaterialSource* MeshMaterialFactory(TQuillonMesh* AMesh, TModelDef* AModel, TMaterialRefDef* AReference) {
    // Adapts the overload to the mesh factory signature; passing the mesh as owner lets the reuse
    // search widen to the mesh's model.
    return TQuillonMaterial::CreateMaterial(AMesh, AModel, AReference);
}

}  // namespace

TMaterialSource* TQuillonMaterial::CreateMaterial(TComponent* AOwner, TModelDef* AModel, TMaterialRefDef* ADef) {
    // Without a model or a reference no source is made, and nothing is searched.
    if (AModel == nullptr || ADef == nullptr) return nullptr;
    TMaterialDef* material = ADef->GetMaterial();
    if (material != nullptr) {
        if (AOwner != nullptr) {
            TComponent* root = AOwner;
            // For a mesh of a model the search starts at the model, so meshes of one model share
            // the source of a definition; otherwise it starts at AOwner.
            if (auto* mesh = dynamic_cast<TQuillonMesh*>(AOwner))
                if (TQuillonControl* model = mesh->GetModel()) root = model;
            if (TMaterialSource* found = FindSourceOf(*root, material)) return found;
        }
    } else {
        // An unresolved reference looks up the model's material by id and goes straight to
        // building a new source, with no reuse search.
        material = AModel->GetMaterial(ADef->GetId());
        if (material == nullptr) return nullptr;
    }
    return CreateMaterial(AOwner, material);
}

TMaterialSource* TQuillonMaterial::CreateMaterial(TComponent* AOwner, TMaterialDef* ADef) {
    if (ADef == nullptr) return nullptr;
    // Checked before the made list exists, so a damaged definition fails with nothing to undo.
    CheckTree(*ADef);
    std::vector<TMaterialSource*> made;
    try {
        // MakeMaterialSource appends every source it makes, layers included, to made for the
        // cleanup below.
        return MakeMaterialSource(AOwner, *ADef, made);
    } catch (...) {
        // Layers made before the failure go with the rest, the last made first.
        for (auto it = made.rbegin(); it != made.rend(); ++it) delete *it;
        throw;
    }
}

void InstallMeshMaterialFactory() {
    // The meshes call MeshMaterialFactory through this slot whenever they need a material for a
    // reference.
    TQuillonMesh::SetMaterialFactory(&MeshMaterialFactory);
}
