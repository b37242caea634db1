// The root of a model and the records only a model holds: its materials and behaviours, lights and cameras,
// segments and metadata.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/formats/material_def.h"
#include "lib/formats/mesh_def.h"

class TQuillonBitmapCache;

// A camera of the model layer: the transform places it; the target is named by id.
class TCameraDef : public TTransformDef {
public:
    using TTransformDef::TTransformDef;
    const char* ClassName() const override { return "TCameraDef"; }
    std::string FTargetId;
    float FFieldOfView = 45;
};

// A light of the model layer. Light type 0 directional, 1 point, 2 spot; the direction is in the definition's space.
class TLightDef : public TTransformDef {
public:
    using TTransformDef::TTransformDef;
    const char* ClassName() const override { return "TLightDef"; }
    int FLightType = 0;
    TAlphaColorF FDiffuse{1, 1, 1, 1};
    TAlphaColorF FAmbient{0, 0, 0, 1};
    TAlphaColorF FSpecular{1, 1, 1, 1};
    float FIntensity = 1;
    float FConstantAttenuation = 1;
    float FLinearAttenuation = 0;
    float FQuadraticAttenuation = 0;
    TVector3D FScattering{0.1f, 0.0034f, 1.0f, 0.84f};
    TPoint3D FDirection{0, 0, 1};
};

class TModelDef : public TMeshDef {
public:
    explicit TModelDef(TCustomDef* AOwner = nullptr);
    ~TModelDef() override;
    const char* ClassName() const override { return "TModelDef"; }

    // Takes ownership; a material with an id is found by GetMaterial from then on.
    TMaterialDef* AddMaterial(std::unique_ptr<TMaterialDef> AMaterial);
    // Registers AMaterial (owned elsewhere, e.g. by this model) under its id; an empty id registers nothing.
    void RegisterMaterial(TMaterialDef* AMaterial);
    // The material registered under AId; null when there is none.
    TMaterialDef* GetMaterial(const std::string& AId) const;
    const std::vector<std::unique_ptr<TMaterialDef>>& GetMaterials() const { return FMaterials; }

    TBehaviourDef* AddBehaviour(std::unique_ptr<TBehaviourDef> ABehaviour);
    // The first behaviour of that id; null when there is none.
    TBehaviourDef* FindBehaviour(const std::string& AId) const;
    const std::vector<std::unique_ptr<TBehaviourDef>>& GetBehaviours() const { return FBehaviours; }

    // Named images the model's textures take their pictures from while it is read; not owned.
    TQuillonBitmapCache* GetBitmapCache() const { return FBitmapCache; }
    void SetBitmapCache(TQuillonBitmapCache* ACache) { FBitmapCache = ACache; }

    std::string FFileName;
    bool FIsStandalone = false;

protected:
    std::vector<std::unique_ptr<TMaterialDef>> FMaterials;
    std::map<std::string, TMaterialDef*> FMaterialsById;
    std::vector<std::unique_ptr<TBehaviourDef>> FBehaviours;
    bool FHasMaterials = false;  // each list is written only once it exists
    bool FHasBehaviours = false;
    TQuillonBitmapCache* FBitmapCache = nullptr;
};
