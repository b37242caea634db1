// The engine's light: the framework light plus ambient and specular colours, an intensity, three attenuation
// factors and four light-scattering values, handed to the context in the shader's own light record.
#pragma once

#include "engine/context/context_types.h"
#include "framework/control3d.h"
#include "lib/formats/model_def.h"

class TQuillonLight : public TLight {
public:
    explicit TQuillonLight(TComponent* AOwner);
    ~TQuillonLight() override;
    // Creates the light's own definition (owned by the owner mesh's definition when there is one) unless one is set.
    void AfterConstruction() override;

    TLightDef* GetDef() const { return FDef; }

    // The framework light's record with this light's colours, intensity, attenuation and scattering. A disabled
    // light is handed over too, with Enabled 0. The direction's w stays 1 for every light type.
    virtual TQuillonShaderLight GetLightDescriptionEx() const;

    virtual TAlphaColorF GetAmbient() const { return FAmbient; }
    virtual void SetAmbient(const TAlphaColorF& AValue);
    virtual TAlphaColorF GetSpecular() const { return FSpecular; }
    virtual void SetSpecular(const TAlphaColorF& AValue);
    float GetIntensity() const { return FIntensity; }
    // Clamped to 0..10.
    void SetIntensity(float AValue);
    float GetConstantAttenuation() const { return FConstantAttenuation; }
    virtual void SetConstantAttenuation(float AValue);
    float GetLinearAttenuation() const { return FLinearAttenuation; }
    virtual void SetLinearAttenuation(float AValue);
    float GetQuadraticAttenuation() const { return FQuadraticAttenuation; }
    virtual void SetQuadraticAttenuation(float AValue);

    // Index 0 intensity (0..10), 1 exposure (0..1), 2 decay (0..2), 3 density (0..10); other indexes: 0 / ignored.
    virtual float GetScattering(int AIndex) const;
    virtual void SetScattering(int AIndex, float AValue);
    float GetScatteringIntensity() const { return GetScattering(0); }
    void SetScatteringIntensity(float AValue) { SetScattering(0, AValue); }
    float GetScatteringExposure() const { return GetScattering(1); }
    void SetScatteringExposure(float AValue) { SetScattering(1, AValue); }
    float GetScatteringDecay() const { return GetScattering(2); }
    void SetScatteringDecay(float AValue) { SetScattering(2, AValue); }
    float GetScatteringDensity() const { return GetScattering(3); }
    void SetScatteringDensity(float AValue) { SetScattering(3, AValue); }

    // Everything through the setters, so the same clamps apply; position from the transform, the rotation angle
    // from the direction.
    virtual void LoadFromDefinition(TLightDef* ADef);

protected:
    // The colours, intensity, attenuations and scattering values, each when it differs from a new light's.
    void DefineProperties(TFiler& AFiler) override;
    // The framework light's design-time gizmo, only into a valid context.
    void Render(TContext3D& AContext) override;

private:
    TLightDef* FDef = nullptr;
    TLightDef* FSelfDef = nullptr;
    bool FDefIsStandalone = false;
    TAlphaColorF FAmbient{0, 0, 0, 1};
    TAlphaColorF FSpecular{1, 1, 1, 1};
    float FIntensity = 1;
    float FConstantAttenuation = 1;
    float FLinearAttenuation = 0;
    float FQuadraticAttenuation = 0;
    TVector3D FScattering{0.1f, 0.0034f, 1.0f, 0.84f};
};

// Rotation angles (degrees) that turn the control's direction axis (0, 0, 1) onto ADirection.
TPoint3D DirectionToRotationAngle(const TPoint3D& ADirection);
