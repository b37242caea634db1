// The viewport's scene-wide settings: clip planes and fog, handed to the contexts before the next frame, and the
// composite settings, handed to a composite renderer.
#include "engine/context/context.h"
#include "engine/viewport/viewport.h"
#include "framework/exceptions.h"
#include "lib/utils/math.h"

void TQuillonViewport::SetNearPlane(float AValue) {
    FNearPlane = AValue;
    UpdateRenderSettings();
}

void TQuillonViewport::SetFarPlane(float AValue) {
    FFarPlane = AValue;
    UpdateRenderSettings();
}

// --- fog ---------------------------------------------------------------------------------------------------------

bool TQuillonViewport::GetFog() const {
    return FFog.Enabled;
}

void TQuillonViewport::SetFog(bool AValue) {
    FFog.Enabled = AValue;
    UpdateRenderSettings();
}

uint8_t TQuillonViewport::GetFogMode() const {
    return FFog.Mode;
}

void TQuillonViewport::SetFogMode(uint8_t AValue) {
    FFog.Mode = AValue;
    UpdateRenderSettings();
}

float TQuillonViewport::GetFogDensity() const {
    return FFog.Density;
}

void TQuillonViewport::SetFogDensity(float AValue) {
    FFog.Density = AValue;
    UpdateRenderSettings();
}

float TQuillonViewport::GetFogStart() const {
    return FFog.FogStart;
}

void TQuillonViewport::SetFogStart(float AValue) {
    FFog.FogStart = AValue;
    UpdateRenderSettings();
}

float TQuillonViewport::GetFogEnd() const {
    return FFog.FogEnd;
}

void TQuillonViewport::SetFogEnd(float AValue) {
    FFog.FogEnd = AValue;
    UpdateRenderSettings();
}

TAlphaColor TQuillonViewport::GetFogColor() const {
    return FFog.Color.ToAlphaColor();
}

void TQuillonViewport::SetFogColor(TAlphaColor AValue) {
    FFog.Color = TAlphaColorF::Create(AValue);
    UpdateRenderSettings();
}

TAlphaColorF TQuillonViewport::GetFogColorF() const {
    return FFog.Color;
}

void TQuillonViewport::SetFogColorF(const TAlphaColorF& AValue) {
    FFog.Color = AValue;
    UpdateRenderSettings();
}

void TQuillonViewport::SetFogFromSky(bool AValue) {
    FFog.FogFromSky = AValue;
    UpdateRenderSettings();
}

void TQuillonViewport::SetFogSunColor(const TAlphaColorF& AValue) {
    FFog.FogSunColor = AValue;
    UpdateRenderSettings();
}

void TQuillonViewport::SetFogSunExponent(float AValue) {
    FFog.FogSunExponent = AValue;
    UpdateRenderSettings();
}

void TQuillonViewport::SetFogHeight(bool AValue) {
    FFog.FogHeight = AValue;
    UpdateRenderSettings();
}

void TQuillonViewport::SetFogHeightLevel(float AValue) {
    FFog.FogHeightLevel = AValue;
    UpdateRenderSettings();
}

void TQuillonViewport::SetFogHeightDensity(float AValue) {
    FFog.FogHeightDensity = AValue;
    UpdateRenderSettings();
}

void TQuillonViewport::SetFogHeightFalloff(float AValue) {
    FFog.FogHeightFalloff = AValue;
    UpdateRenderSettings();
}

void TQuillonViewport::SetFogMaxOpacity(float AValue) {
    FFog.FogMaxOpacity = AValue;
    UpdateRenderSettings();
}

void TQuillonViewport::UpdateRenderSettings() {
    TContext3D* context = GetContext();
    ApplyRenderSettings(context);
    if (FRenderer && FRenderer->GetSharedContext() != context) ApplyRenderSettings(FRenderer->GetSharedContext());
}

// --- composite settings ------------------------------------------------------------------------------------------

void TQuillonViewport::SetSaturation(const TPoint3D& AValue) {
    FSaturation = AValue;
    if (TCompositeRenderer* composite = CompositeRenderer()) composite->SetSaturation(FSaturation);
}

float TQuillonViewport::GetSaturation(int AIndex) const {
    if (AIndex < 0 || AIndex > 2) throw EArgumentOutOfRangeException("saturation index out of range");
    return FSaturation[AIndex];
}

void TQuillonViewport::SetSaturation(int AIndex, float AValue) {
    if (AIndex < 0 || AIndex > 2) throw EArgumentOutOfRangeException("saturation index out of range");
    TPoint3D value = FSaturation;
    value[AIndex] = AValue;
    SetSaturation(value);
}

void TQuillonViewport::SetEmissiveBlur(int AValue) {
    FEmissiveBlur = ClampValue(AValue, 0, 15);
    if (TCompositeRenderer* composite = CompositeRenderer()) composite->SetEmissiveBlur(FEmissiveBlur);
}

void TQuillonViewport::SetGlobalIllumDetail(int AValue) {
    FGlobalIllumDetail = AValue;
    if (TCompositeRenderer* composite = CompositeRenderer()) composite->SetGlobalIllumDetail(FGlobalIllumDetail);
}

void TQuillonViewport::SetGlobalIllumSoftness(float AValue) {
    FGlobalIllumSoftness = ClampValue(AValue, 0.0f, 5.0f);
    if (TCompositeRenderer* composite = CompositeRenderer()) composite->SetGlobalIllumSoftness(FGlobalIllumSoftness);
}

void TQuillonViewport::SetShadowStrength(float AValue) {
    FShadowStrength = ClampValue(AValue, 0.0f, 10.0f);
    if (TCompositeRenderer* composite = CompositeRenderer()) composite->SetShadowStrength(FShadowStrength);
}

void TQuillonViewport::SetReflectionStrength(float AValue) {
    FReflectionStrength = ClampValue(AValue, 0.0f, 10.0f);
    if (TCompositeRenderer* composite = CompositeRenderer()) composite->SetReflectionStrength(FReflectionStrength);
}

void TQuillonViewport::SetFXAA(int AValue) {
    FXAASteps = ClampValue(AValue, 0, 8);
    if (TCompositeRenderer* composite = CompositeRenderer()) composite->SetFXAA(FXAASteps);
}
