// The layered material: a fixed program that writes depth and position only, after which the context draws the same
// geometry once per layer, each with its own material.
#pragma once

#include <memory>
#include <string>

#include "engine/context/context_gles.h"
#include "framework/collection.h"
#include "framework/material.h"

class TQuillonLayeredMaterialSource;

class TQuillonLayeredMaterialItem : public TCollectionItem {
public:
    void Assign(const TCollectionItem& ASource) override;
    std::string GetDisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { FName = AValue; }

    // Not owned; cleared when the source component goes.
    TMaterialSource* GetMaterial() const { return FMaterial; }
    void SetMaterial(TMaterialSource* AValue);
    void Notification(TComponent* AComponent, TOperation AOperation);

private:
    std::string FName;
    TMaterialSource* FMaterial = nullptr;
};

class TQuillonLayeredMaterialCollection : public TCollectionOf<TQuillonLayeredMaterialItem> {
public:
    explicit TQuillonLayeredMaterialCollection(TQuillonLayeredMaterialSource* AOwner) : FOwner(AOwner) {}
    TQuillonLayeredMaterialSource* GetOwner() const { return FOwner; }

private:
    TQuillonLayeredMaterialSource* FOwner;
};

class TQuillonLayeredMaterial : public TCustomMaterial, public ILayeredMaterial {
public:
    explicit TQuillonLayeredMaterial(TQuillonLayeredMaterialSource* ASource);
    ~TQuillonLayeredMaterial() override;

    void DetachSource() { FSource = nullptr; }
    int GetMaterialsCount() const override;
    // Item AIndex; null when the index is not below the count.
    TQuillonLayeredMaterialItem* GetMaterialItem(TContext3D& AContext, int AIndex) const;
    TMaterial* GetLayerMaterial(TContext3D& AContext, int AIndex) override;

protected:
    void DoInitialize() override;
    void DoApply(TContext3D& AContext) override;

private:
    TQuillonLayeredMaterialSource* FSource;  // not owned
    std::string FVertexShaderName;
    std::string FPixelShaderName;
};

class TQuillonLayeredMaterialSource : public TMaterialSource {
public:
    explicit TQuillonLayeredMaterialSource(TComponent* AOwner);
    ~TQuillonLayeredMaterialSource() override;

    TQuillonLayeredMaterialCollection* GetMaterials() const { return FMaterials.get(); }
    // Copies the given layers.
    void SetMaterials(const TQuillonLayeredMaterialCollection* AValue);
    TQuillonLayeredMaterialItem* AddLayer(const std::string& AName, TMaterialSource* AMaterial);

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    // Materials: each layer's display name and a link to its material source.
    void DefineProperties(TFiler& AFiler) override;

private:
    std::unique_ptr<TQuillonLayeredMaterialCollection> FMaterials;
};
