// The root of a model and the records only a model holds: its materials and behaviours, lights and cameras,
// segments and metadata.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/formats/animation_def.h"
#include "lib/formats/material_def.h"
#include "lib/formats/mesh_def.h"
#include "lib/formats/skin_def.h"

class TQuillonBitmapCache;

// File names as model files store them: RFC 3986's unreserved characters kept, every other byte as %XX.
std::string PercentEncode(std::string_view AText);
// %XX back to its byte; a "%" without two hex digits after it stays.
std::string PercentDecode(std::string_view AText);

enum class TCameraProjection : uint8_t { Perspective, Orthographic };

// A camera of the model layer: the transform places it; the target is named by id.
class TCameraDef : public TTransformDef {
public:
    using TTransformDef::TTransformDef;
    const char* ClassName() const override { return "TCameraDef"; }

    // The transform keys, a second "Owner" (id or ""), a second "Type" (the projection), "Target", "FOV",
    // "AspectRatio", "NearPlane", "FarPlane".
    TJSONValue ToJSON() const override;
    // The projection and the owner come from the second pair of their keys (the only one when there is one).
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

    TCameraProjection FProjection = TCameraProjection::Perspective;
    std::string FTargetId;
    float FFieldOfView = 45;
    float FAspectRatio = 1;
    float FNearPlane = 0.1f;
    float FFarPlane = 10000;

protected:
    std::string OwnerIdFromJSON(const TJSONValue& AObject) const override;
};

// A light of the model layer. Light type 0 directional, 1 point, 2 spot; the direction is in the definition's space.
class TLightDef : public TTransformDef {
public:
    using TTransformDef::TTransformDef;
    const char* ClassName() const override { return "TLightDef"; }

    // The transform keys, a second "Owner" (id or ""), "LightType", "Direction", the colours and numbers.
    TJSONValue ToJSON() const override;
    // The owner comes from the second "Owner" (the only one when there is one); an unknown light type reads as
    // a point light.
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

    int FLightType = 0;
    TAlphaColorF FDiffuse{1, 1, 1, 1};
    TAlphaColorF FAmbient{0, 0, 0, 1};
    TAlphaColorF FSpecular{1, 1, 1, 1};
    float FIntensity = 1;
    float FConstantAttenuation = 1;
    float FLinearAttenuation = 0;
    float FQuadraticAttenuation = 0;
    TVector3D FScattering{0.1f, 0.0034f, 1.0f, 0.84f};  // intensity, exposure, decay, density
    float FSpotCutOff = 180;
    float FSpotExponent = 0;
    TPoint3D FDirection{0, 0, 1};

protected:
    std::string OwnerIdFromJSON(const TJSONValue& AObject) const override;
};

// A named part of a model that refers to content elsewhere by name.
class TSegmentDef : public TTransformDef {
public:
    using TTransformDef::TTransformDef;
    const char* ClassName() const override { return "TSegmentDef"; }

    // The transform keys, then "Reference".
    TJSONValue ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

    std::string FReference;
};

// A tag value of the model's metadata.
using TModelMetaValue = std::variant<bool, int64_t, double, std::string>;

// The model's metadata: named tags in the order they were set.
class TModelMetaDef : public TCustomDef {
public:
    const char* ClassName() const override { return "TModelMetaDef"; }

    // Replaces the value of a tag of that name in its place, else appends the tag.
    void SetTag(const std::string& AName, TModelMetaValue AValue);
    // Null when there is no such tag.
    const TModelMetaValue* GetTag(const std::string& AName) const;
    const std::vector<std::pair<std::string, TModelMetaValue>>& GetTags() const { return FTags; }

    // "Type", "Id", then one pair per tag.
    TJSONValue ToJSON() const override;
    // Every pair after the first "Type" and the first "Id" is a tag (so a tag may be named "Id"); nulls, arrays
    // and objects are skipped.
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

private:
    std::vector<std::pair<std::string, TModelMetaValue>> FTags;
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

    // Each list is written only once it exists, even when empty.
    TLightDef* AddLight(std::unique_ptr<TLightDef> ALight);
    const std::vector<std::unique_ptr<TLightDef>>& GetLights() const { return FLights; }
    TCameraDef* AddCamera(std::unique_ptr<TCameraDef> ACamera);
    const std::vector<std::unique_ptr<TCameraDef>>& GetCameras() const { return FCameras; }
    TArmatureDef* AddArmature(std::unique_ptr<TArmatureDef> AArmature);
    const std::vector<std::unique_ptr<TArmatureDef>>& GetArmatures() const { return FArmatures; }
    TControllerDef* AddController(std::unique_ptr<TControllerDef> AController);
    const std::vector<std::unique_ptr<TControllerDef>>& GetControllers() const { return FControllers; }
    // The first controller of that id; null when there is none.
    TControllerDef* FindController(const std::string& AId) const;
    TAnimationDef* AddAnimation(std::unique_ptr<TAnimationDef> AAnimation);
    const std::vector<std::unique_ptr<TAnimationDef>>& GetAnimations() const { return FAnimations; }
    // Null until created.
    TModelMetaDef* GetMetaData() const { return FMetaData.get(); }
    TModelMetaDef* CreateMetaData();

    // The definition of that id (or "#" followed by it) among the model itself, its transform tree, the joints of
    // its armatures, its lights and cameras; null when there is none.
    TTransformDef* FindDefById(const std::string& AId) const;

    // The mesh keys, "Filename" (percent-encoded), then each list the model has ("Behaviours", "Materials",
    // "Lights", "Cameras", "Armatures", "Controllers", "Animations") and "MetaData" when present.
    TJSONValue ToJSON() const override;
    // Reads the whole tree (AModel is this model). References that name definitions read later are resolved once
    // the document is read; each one still unresolved is logged as a warning naming the definition.
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    // While FromJSON runs: ADef, read from AObject, resolves its references once the whole document is read.
    void AddLateResolve(TCustomDef* ADef, const TJSONValue& AObject);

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
    std::vector<std::unique_ptr<TLightDef>> FLights;
    std::vector<std::unique_ptr<TCameraDef>> FCameras;
    std::vector<std::unique_ptr<TArmatureDef>> FArmatures;
    std::vector<std::unique_ptr<TControllerDef>> FControllers;
    std::vector<std::unique_ptr<TAnimationDef>> FAnimations;
    bool FHasLights = false;
    bool FHasCameras = false;
    bool FHasArmatures = false;
    bool FHasControllers = false;
    bool FHasAnimations = false;
    std::unique_ptr<TModelMetaDef> FMetaData;

private:
    void ReadLists(const TJSONValue& AObject);
    void LateResolve();

    // Definitions waiting for the end of FromJSON, with the objects they were read from.
    std::vector<std::pair<TCustomDef*, const TJSONValue*>> FLateResolve;
};
