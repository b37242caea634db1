// The root control of a loaded model: builds its meshes, segments, cameras, lights, armatures and animations from a
// model definition, remembers its source file, and can keep the whole model (and its textures) inside the stored
// form, so that a form opens without the file.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/scene/mesh.h"
#include "lib/formats/q3d/loader.h"

class TAnimationDef;
class TModelDef;
class TModelMetaDef;
class TQuillonAnimation;
class TQuillonAnimationManager;
class TQuillonArmature;
class TQuillonAssetsManager;
class TQuillonAssetsPackage;
class TQuillonBitmapCache;
class TQuillonPropertyAnimation;

// A material source of one colour over the framework's colour material: what a model draws its wireframe with.
class TQuillonColorMaterialSource : public TMaterialSource {
public:
    explicit TQuillonColorMaterialSource(TComponent* AOwner, TAlphaColor AColor = 0xFFFFFFFF);
    TAlphaColor GetColor() const { return FColor; }
    void SetColor(TAlphaColor AValue);

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override;

private:
    TAlphaColor FColor;
};

class TQuillonModel : public TQuillonMesh {
public:
    static constexpr TAlphaColor DefaultWireframeColor = 0xFFFFFF00;

    explicit TQuillonModel(TComponent* AOwner);
    ~TQuillonModel() override;
    void BeforeDestruction() override;

    const char* ClassName() const override { return "TQuillonModel"; }
    const char* UnitName() const override { return "Quillon.Model"; }
    bool IsModel() const override { return true; }

    TModelDef* GetModelDef() const;
    // The definition's metadata; null without a model definition or metadata.
    TModelMetaDef* GetMetaData() const;

    // --- asset manager, package, source and embedded data ---
    virtual TQuillonAssetsManager* GetAssetsManager() const { return FAssetsManager; }
    // Null (when one was set) clears the package name, the package and the model; another manager resolves the
    // package and loads the source from it, or clears the model when no package results.
    virtual void SetAssetsManager(TQuillonAssetsManager* AValue);
    // The package holding the definition, else the cached package, else the manager's package of the name.
    virtual TQuillonAssetsPackage* GetPackage() const;
    virtual const std::string& GetPackageName() const { return FPackageName; }
    // As the manager: an empty name clears the model.
    virtual void SetPackageName(const std::string& AValue);
    virtual const std::string& GetSource() const { return FSource; }
    // Outside form reading the embedded data and texture cache always go, and the model is loaded again: from the
    // package when one is set, else from the file of that name (an empty name leaves the model empty). A failure to
    // load logs "<ERROR> Failed to load model data: ..." and leaves the model empty; a failure to embed the loaded
    // model logs "<ERROR> Failed to store model data in binary storage: ..." and keeps it without embedded data.
    virtual void SetSource(const std::string& AValue);
    // The embedded model file (BSON, zipped); empty when there is none.
    virtual const std::vector<uint8_t>& GetBinaryData() const { return FBinaryData; }
    // Copies the stream from its start (its position is kept) and, when a source is set, loads from the copy.
    virtual void SetBinaryData(TStream& AStream);
    // Clears the model and loads it from the embedded data, when there are any, with the texture cache's images.
    virtual void LoadFromBinaryData();
    // Writes the current definition into the embedded data again (raises on failure; the old data stay then).
    void UpdateBinaryData();
    TQuillonBitmapCache* GetTextureCache() const { return FTextureCache.get(); }

    // --- wireframe, joints ---
    bool GetWireframe() const override { return FWireframe; }
    void SetWireframe(bool AValue);
    TMaterialSource* GetWireframeMaterial() const override { return FWireframeMat; }
    // From the first armature child; false without one.
    bool GetShowJoints() const;
    // To every armature child.
    void SetShowJoints(bool AValue);
    TAlphaColor GetJointsColor() const;
    void SetJointsColor(TAlphaColor AValue);

    // --- model objects ---
    TQuillonAnimationManager* GetAnimationManager() const { return FAnimationManager; }
    const std::map<std::string, std::unique_ptr<TQuillonPropertyAnimation>>& GetInterpolators() const {
        return FInterpolators;
    }
    // Takes ownership; raises "interpolator %s already exists in %s" (key, qualified name) for a key in use.
    TQuillonPropertyAnimation* AddInterpolator(const std::string& AKey,
                                               std::unique_ptr<TQuillonPropertyAnimation> AInterpolator);
    TQuillonPropertyAnimation* FindInterpolator(const std::string& AKey) const;
    TQuillonPropertyAnimation* FindInterpolatorByDef(const TCustomDef* ADef) const;

    virtual void FreeAnimationManager();
    virtual void FreeInterpolators();
    virtual void FreeWireframeMaterial();
    // Creates the manager, or clears the one there is.
    virtual void CreateAnimationManager();
    // Creates the interpolators, or clears them.
    virtual void CreateInterpolators();
    // Creates the wireframe material when there is none.
    virtual void CreateWireframeMaterial();
    // Interpolators, animation manager, wireframe material, in this order.
    virtual void InitializeModelObjects();

    // Deletes everything the model made (children, cameras, lights, armatures, animations, owned components) and
    // lets go of the definition: a package's or a stand-alone one (owned by its caller) is never freed, any other
    // is freed by the last model using it. The source and the embedded data stay.
    virtual void Clear();

    // --- loading (through the readers chosen by extension) ---
    virtual void LoadFromFile(TQuillonAssetsPackage* APackage, const std::string& AFileName,
                              TAnimationCachingFlags ACaching);
    virtual void LoadFromFile(const TQuillonLoadOptions& AOptions);
    virtual void LoadFromStream(TQuillonAssetsPackage* APackage, TStream& AStream, TAnimationCachingFlags ACaching,
                                const std::string& AFileName);
    virtual void LoadFromStream(TStream& AStream, const TQuillonLoadOptions& AOptions);
    static TQuillonModel* LoadNewModelFromFile(TComponent* AOwner, const TQuillonLoadOptions& AOptions);
    static TQuillonModel* LoadNewModelFromFile(TComponent* AOwner, TQuillonAssetsPackage* APackage,
                                               const std::string& AFileName, TAnimationCachingFlags ACaching);
    static TQuillonModel* LoadNewModelFromStream(TComponent* AOwner, TStream& AStream,
                                                 const TQuillonLoadOptions& AOptions);
    static TQuillonModel* LoadNewModelFromStream(TComponent* AOwner, TQuillonAssetsPackage* APackage, TStream& AStream,
                                                 TAnimationCachingFlags ACaching, const std::string& AFileName);
    static TQuillonModel* LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef, TAnimationCachingFlags ACaching);
    static TQuillonModel* LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef, const TQuillonLoadOptions& AOptions);

    // An animation definition read with the reader of the file's extension (for this model's definition), as an
    // animation of the model registered under its id; an id in use raises "animation %s already exists". Caching
    // animation frames is not done by this engine: the flags are accepted and not used.
    virtual TQuillonAnimation* AddAnimationFromFile(const std::string& AFileName, TAnimationCachingFlags ACaching);
    virtual TQuillonAnimation* AddAnimationFromStream(TStream& AStream, const std::string& AFileName,
                                                      TAnimationCachingFlags ACaching);

    // A model definition (anything else raises "Invalid class typecast"). A different definition clears the model
    // first; the same one builds its objects again. Unless it is stand-alone or a package's, the model takes the
    // definition over (shared with every other model that loads it; the last one frees it). Raised again as
    // "TQuillonModel.LoadFromDefinition(): %s", the model left empty.
    void LoadFromDefinition(TCustomDef* ADef) override;
    // The mesh's settings, then "Wireframe", "WireframeMaterial" and "WireframeColor", "ShowJoints", "JointsColor",
    // "AnimationManager", "CurrentAnimation", "AssetsManager", "PackageName", "Source"; the texture cache's images go
    // to the definition's textures that have none.
    void StoreToDefinition(TCustomDef* ADef) override;
    // The mesh's settings, then the model's: "AssetsManager", "PackageName" and "Source" are recorded, not followed
    // (loading from them here would drop the definition being applied).
    void ApplyDefinitionProperties(TTransformDef* ADef) override;

    // The segment control named "<id>_Seg" hands its children and components over to AControl and goes.
    void ResolvingSegment(const std::string& AId, TQuillonControl* AControl);

    // The control tree to the engine log, one line per object, four spaces of indent per level.
    void DebugOut();

protected:
    // Source, package and embedded data after the mesh's own; "TextureCache" and "BinaryData" after "Source".
    void DefineProperties(TFiler& AFiler) override;
    // A model of a package is taken from it once a stored form has set the links.
    void Loaded() override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    friend class TQuillonModelLoader;

    // LoadFromDefinition; a package given holds the definition and keeps it.
    void LoadDefinition(TCustomDef* ADef, TQuillonAssetsPackage* APackage);
    TQuillonAnimation* AddAnimation(std::unique_ptr<TAnimationDef> ADef);
    // The model's own settings of a definition (wireframe, joints, asset manager, package, source, animation).
    void ApplyModelSettings(TModelDef* ADef);
    // Deletes what the model made; the definition stays.
    void ClearObjects();
    // Lets go of the definition under the ownership rule.
    void ReleaseModelDef();
    // Whether the model must never free ADef.
    bool IsDefKeptElsewhere(const TModelDef* ADef) const;
    // The engine control below the model built from ADef; null when none is.
    TQuillonControl* FindControlOfDef(const TCustomDef* ADef) const;
    std::vector<TQuillonArmature*> Armatures() const;
    // Loads the source anew, as SetSource does outside form reading.
    void ReloadSource();
    void DropEmbeddedData();
    // A texture cache of every image the definition's textures hold.
    void FillTextureCache();
    // Gives the definition's textures without an image the cache's image of their asset's name.
    void ApplyTextureCache(TModelDef* ADef) const;

    bool FWireframe = false;
    TQuillonColorMaterialSource* FWireframeMat = nullptr;  // owned component
    std::map<std::string, std::unique_ptr<TQuillonPropertyAnimation>> FInterpolators;
    TQuillonAnimationManager* FAnimationManager = nullptr;  // owned sub-component
    TQuillonAssetsManager* FAssetsManager = nullptr;        // not owned; cleared on removal
    mutable TQuillonAssetsPackage* FPackage = nullptr;      // cache of the resolved package
    std::string FPackageName;
    std::string FSource;
    std::vector<uint8_t> FBinaryData;
    std::unique_ptr<TQuillonBitmapCache> FTextureCache;
    bool FDefFromPackage = false;  // the definition was taken from a package, which keeps it
    bool FLoadingDefinition = false;
};
