// Materials as the 3D layer applies them around a draw, and the components that create them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/fmx_object.h"
#include "framework/types.h"

class TContext3D;
class TContextShader;
class TControl3D;

// A material as the context applies it around a draw. The three names, when set, are the shader variables that
// receive the model-view-projection, model-view and inverse-transposed model-view matrices.
//
// C++ constructors cannot reach an override, so whoever creates a material runs Initialize() right after
// construction (TMaterialSource does); it runs the initialisation hook once.
class TMaterial : public TObject {
public:
    void Initialize();
    bool IsInitialized() const { return FInitialized; }

    // Runs the apply hook, then clears the modified flag.
    void Apply(TContext3D& AContext);
    void Reset(TContext3D& AContext) { DoReset(AContext); }
    // Runs the change hook: sets the modified flag and fires OnChange.
    void Changed() { DoChange(); }
    bool IsModified() const { return FModified; }

    std::string ModelViewProjection;
    std::string ModelView;
    std::string ModelViewInverseTranspose;

    TNotifyEvent OnChange;

protected:
    virtual void DoInitialize() {}
    virtual void DoApply(TContext3D&) {}
    virtual void DoReset(TContext3D&) {}
    virtual void DoChange();

    bool FModified = false;

private:
    bool FInitialized = false;
};

// A material with one vertex and one pixel shader, which its apply hook sets on the context. The shaders belong to
// the shader registry; the material only names the ones it registered.
class TCustomMaterial : public TMaterial {
public:
    TContextShader* GetVertexShader() const { return FVertexShader; }
    TContextShader* GetPixelShader() const { return FPixelShader; }

protected:
    void DoApply(TContext3D& AContext) override;

    TContextShader* FVertexShader = nullptr;
    TContextShader* FPixelShader = nullptr;
};

// Paints every fragment in one colour, whose alpha is multiplied by the opacity of the draw; what the context's
// debug and design-time shapes are drawn with.
class TColorMaterial : public TCustomMaterial {
public:
    explicit TColorMaterial(TAlphaColor AColor = 0xFFFFFFFF) : FColor(AColor) {}

    TAlphaColor GetColor() const { return FColor; }
    void SetColor(TAlphaColor AValue) { FColor = AValue; }
    void SetOpacity(float AValue) { FOpacity = AValue; }

protected:
    void DoInitialize() override;
    void DoApply(TContext3D& AContext) override;

private:
    TAlphaColor FColor;
    float FOpacity = 1;
};

// The component that scene objects name as their material: it creates one material through its factory hook, owns
// it, and repaints every 3D control registered with AddChangeNotifier whenever the material changes.
class TMaterialSource : public TFmxObject {
public:
    explicit TMaterialSource(TComponent* AOwner);
    ~TMaterialSource() override;

    TMaterial* GetMaterial() const { return FMaterial.get(); }
    // The material, created through the factory hook when there is none yet.
    TMaterial* ValidMaterial();
    // The source's valid material; null for a null source.
    static TMaterial* ValidMaterial(TMaterialSource* ASource) {
        return ASource != nullptr ? ASource->ValidMaterial() : nullptr;
    }

    // Registers a control to be repainted on every material change; the link goes when either side is freed.
    void AddChangeNotifier(TControl3D* AControl);
    void RemoveChangeNotifier(TControl3D* AControl);
    const std::vector<TControl3D*>& GetChangeNotifiers() const { return FNotifiers; }

protected:
    // The material factory hook. Null means "no material".
    virtual std::unique_ptr<TMaterial> CreateMaterial() = 0;
    // Frees the material (the next ValidMaterial creates a new one).
    void FreeMaterial();
    void Notification(TComponent* AComponent, TOperation AOperation) override;

    std::unique_ptr<TMaterial> FMaterial;

private:
    void MaterialChanged();

    std::vector<TControl3D*> FNotifiers;
};
