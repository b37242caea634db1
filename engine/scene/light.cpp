/*
 * Implements the engine light: its setters clamp and store the extra light values and repaint,
 * DefineProperties streams them through those setters, and LoadFromDefinition copies a model
 * file's light definition in through the same setters. GetLightDescriptionEx merges the framework
 * light's shader record with the extra values. AfterConstruction gives a light without a
 * definition one of its own, owned by the owner mesh's definition when the owner is a mesh and by
 * the light otherwise; the destructor deletes only the latter.
 */
#include "engine/scene/light.h"

#include <algorithm>
#include <cmath>

#include "engine/context/context.h"
#include "engine/scene/mesh.h"
#include "framework/filer.h"
#include "lib/utils/matrices.h"

namespace {

constexpr float kRadToDeg = 180.0f / 3.14159265358979323846f;

// NaN goes to the minimum, because std::clamp would pass a NaN through unchanged.
float Clamp(float AValue, float AMin, float AMax) {
    if (std::isnan(AValue)) return AMin;
    return std::clamp(AValue, AMin, AMax);
}

// The mesh definition a new definition belongs to: the owner mesh's, when there is one.
TMeshDef* OwnerMeshDef(TComponent* AOwner) {
    auto* mesh = dynamic_cast<TQuillonMesh*>(AOwner);
    return mesh != nullptr ? mesh->GetMeshDef() : nullptr;
}

}  // namespace

TPoint3D DirectionToRotationAngle(const TPoint3D& ADirection) {
    const TPoint3D d = ADirection.Normalize();
    // The angles fold in the order X, Y, Z, so the axis (0, 0, 1) turns about Y first, then about X.
    const float y = std::asin(std::clamp(d.X, -1.0f, 1.0f));
    // Example: (0, -1, 0) gives y = 0 and x = atan2(1, 0) = 90 degrees; (0, 0, 1) gives 0 for
    // both.
    const float x = std::atan2(-d.Y, d.Z);
    // Z is always 0: a direction fixes only two angles.
    return {x * kRadToDeg, y * kRadToDeg, 0};
}

TQuillonLight::TQuillonLight(TComponent* AOwner) : TLight(AOwner) {}

void TQuillonLight::DefineProperties(TFiler& AFiler) {
    TLight::DefineProperties(AFiler);
    // Helper for a colour property: written as a four-component vector in R, G, B, A order and
    // read back through the given setter; the default lets the filer skip a colour equal to a new
    // light's.
    const auto color = [&](const char* AName, const TAlphaColorF& AValue,
                           void (TQuillonLight::*ASet)(const TAlphaColorF&), const TAlphaColorF& ADefault) {
        AFiler.DefineVector(
            AName, {AValue.R, AValue.G, AValue.B, AValue.A},
            [this, ASet](const TVector3D& V) {
                (this->*ASet)(TAlphaColorF{V.X, V.Y, V.Z, V.W});
            },
            TVector3D{ADefault.R, ADefault.G, ADefault.B, ADefault.A});
    };
    color("Ambient", FAmbient, &TQuillonLight::SetAmbient, {0, 0, 0, 1});
    color("Specular", FSpecular, &TQuillonLight::SetSpecular, {1, 1, 1, 1});
    AFiler.DefineSingle(
        "Intensity", FIntensity, [this](float AValue) { SetIntensity(AValue); }, 1.0f);
    AFiler.DefineSingle(
        "ConstantAttenuation", FConstantAttenuation, [this](float AValue) { SetConstantAttenuation(AValue); }, 1.0f);
    AFiler.DefineSingle(
        "LinearAttenuation", FLinearAttenuation, [this](float AValue) { SetLinearAttenuation(AValue); }, 0.0f);
    AFiler.DefineSingle(
        "QuadraticAttenuation", FQuadraticAttenuation, [this](float AValue) { SetQuadraticAttenuation(AValue); }, 0.0f);
    static const char* const kScattering[4] = {"ScatteringIntensity", "ScatteringExposure", "ScatteringDecay",
                                               "ScatteringDensity"};
    static const float kDefaults[4] = {0.1f, 0.0034f, 1.0f, 0.84f};
    // Names, defaults and loop index run in the same order as GetScattering's indexes, so each
    // value is read back into its own slot.
    for (int i = 0; i < 4; ++i)
        AFiler.DefineSingle(
            kScattering[i], GetScattering(i), [this, i](float AValue) { SetScattering(i, AValue); }, kDefaults[i]);
}

TQuillonLight::~TQuillonLight() {
    // FDef may point at a definition set by LoadFromDefinition that the light does not own; only
    // the self-made standalone definition is deleted.
    FDef = nullptr;
    if (FDefIsStandalone) delete FSelfDef;
    FSelfDef = nullptr;
}

void TQuillonLight::AfterConstruction() {
    TLight::AfterConstruction();
    // A definition already set before construction ends is kept and no own one is made.
    if (FDef != nullptr) return;
    if (TMeshDef* owner = OwnerMeshDef(GetOwner())) {
        // Owned by the mesh definition's child list, so the light leaves it to that definition and
        // does not delete it.
        FSelfDef = owner->AddNewChild<TLightDef>(owner);
        FDefIsStandalone = false;
    } else {
        FSelfDef = new TLightDef();
        FDefIsStandalone = true;
    }
    FDef = FSelfDef;
}

void TQuillonLight::SetAmbient(const TAlphaColorF& AValue) {
    FAmbient = AValue;
    Repaint();
}

void TQuillonLight::SetSpecular(const TAlphaColorF& AValue) {
    FSpecular = AValue;
    Repaint();
}

void TQuillonLight::SetIntensity(float AValue) {
    // Example: 12 stores 10, -1 stores 0, NaN stores 0.
    FIntensity = Clamp(AValue, 0, 10);
    Repaint();
}

void TQuillonLight::SetConstantAttenuation(float AValue) {
    FConstantAttenuation = AValue;
    Repaint();
}

void TQuillonLight::SetLinearAttenuation(float AValue) {
    FLinearAttenuation = AValue;
    Repaint();
}

void TQuillonLight::SetQuadraticAttenuation(float AValue) {
    FQuadraticAttenuation = AValue;
    Repaint();
}

float TQuillonLight::GetScattering(int AIndex) const {
    // Out-of-range indexes read 0 rather than reaching into the vector.
    return AIndex >= 0 && AIndex <= 3 ? FScattering[AIndex] : 0;
}

void TQuillonLight::SetScattering(int AIndex, float AValue) {
    // Upper bounds for intensity, exposure, decay and density, in index order; each lower bound is
    // 0.
    static constexpr float kMax[4] = {10, 1, 2, 10};
    if (AIndex < 0 || AIndex > 3) return;
    FScattering[AIndex] = Clamp(AValue, 0, kMax[AIndex]);
    Repaint();
}

void TQuillonLight::Render(TContext3D& AContext) {
    if (AContext.Valid()) TLight::Render(AContext);
}

TQuillonShaderLight TQuillonLight::GetLightDescriptionEx() const {
    // Starts from the framework's record, so position, direction and type come from there and only
    // the extra values are overwritten.
    TQuillonShaderLight result = TQuillonContext::LightToShaderLight(GetLightDescription());
    result.Ambient = FAmbient;
    result.Specular = FSpecular;
    result.Scattering = FScattering;
    result.ConstantAttenuation = FConstantAttenuation;
    result.LinearAttenuation = FLinearAttenuation;
    result.QuadraticAttenuation = FQuadraticAttenuation;
    result.Intensity = FIntensity;
    return result;
}

void TQuillonLight::LoadFromDefinition(TLightDef* ADef) {
    if (ADef == nullptr) return;
    FDef = ADef;
    // A name already given is kept; only an unnamed light takes the definition's qualified name.
    if (GetName().empty()) SetName(ADef->GetQualifiedComponentName());
    // Type codes 0 to 2 map directly onto the enum; any other code falls back to a directional
    // light.
    SetLightType(ADef->FLightType >= 0 && ADef->FLightType <= 2 ? static_cast<TLightType>(ADef->FLightType)
                                                                : TLightType::Directional);
    // After the type, which resets the cone: a spot light from a model file keeps its own.
    SetSpotCutOff(ADef->FSpotCutOff);
    SetSpotExponent(ADef->FSpotExponent);
    SetColor(ADef->FDiffuse.ToAlphaColor());
    SetAmbient(ADef->FAmbient);
    SetSpecular(ADef->FSpecular);
    SetIntensity(ADef->FIntensity);
    SetConstantAttenuation(ADef->FConstantAttenuation);
    SetLinearAttenuation(ADef->FLinearAttenuation);
    SetQuadraticAttenuation(ADef->FQuadraticAttenuation);
    for (int i = 0; i < 4; ++i) SetScattering(i, ADef->FScattering[i]);
    // Only the translation of the definition's transform is used; the orientation comes from the
    // direction instead.
    SetPosition(MatrixTranslation(ADef->GetTransform()));
    SetRotationAngle(DirectionToRotationAngle(ADef->FDirection));
}
