// The engine's drawable geometry: a transform that owns its mesh data, is optionally built from a mesh definition,
// carries a material source, fits its geometry into its box by a wrap mode, draws itself as one instanced draw and
// passes most settings on to its child meshes.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/scene/transform.h"
#include "framework/collection.h"
#include "framework/material.h"
#include "framework/mesh_data.h"
#include "lib/formats/skin_def.h"

class TQuillonMesh;
class TQuillonMeshInstances;

// The settings and behaviour list that a mesh reaches through its material source. The engine's default material
// source implements it; a source without it has none of these settings and is left alone.
class IQuillonMeshMaterialSource {
public:
    // The behaviours of the source's behaviour list, in list order.
    virtual std::vector<TComponent*> GetMeshBehaviours() = 0;
    // The behaviour's unique identifier (its name for lists when it has no component name).
    virtual std::string GetMeshBehaviourID(TComponent* ABehaviour) = 0;
    virtual bool MeshBehaviourAttached(TComponent* ABehaviour) = 0;
    virtual void AttachMeshBehaviour(TComponent* ABehaviour) = 0;
    virtual void DetachMeshBehaviour(TComponent* ABehaviour) = 0;
    virtual TComponent* GetMeshEnvironmentPass() = 0;
    // Environment pass, environment switch and the two powers; reflections and refractions off.
    virtual void SetMeshEnvironmentMapping(TComponent* APass, bool AEnvironment, float AReflectionPower,
                                           float ARefractionPower) = 0;
    // Reflection and refraction powers (reflections and refractions off) and the three PBR biases.
    virtual void SetMeshPBRProperties(float AReflectionPower, float ARefractionPower, float AAOBias,
                                      float ARoughnessBias, float AMetallicBias) = 0;

protected:
    ~IQuillonMeshMaterialSource() = default;
};

enum class TMeshWrapMode { Original = 0, Fit = 1, Stretch = 2, Resize = 3 };

// One stored instance: position, rotation (angles folded into a quaternion by the framework's rule), scale and
// rotation centre, with the matrix built from them.
class TQuillonMeshInstance : public TCollectionItem {
public:
    TQuillonMeshInstance();
    ~TQuillonMeshInstance() override;

    std::string GetDisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AName) override { FName = AName; }
    void Assign(const TCollectionItem& ASource) override;

    const TMatrix3D& GetTransform() const { return FTransform; }
    // The matrix as given; position, scale, quaternion and angles are derived from it, the centre becomes zero.
    void SetTransform(const TMatrix3D& AMatrix);
    TPosition3D& GetPosition() { return FPosition; }
    TPosition3D& GetScale() { return FScale; }
    TPosition3D& GetRotationAngle() { return FRotationAngle; }
    TPosition3D& GetRotationCenter() { return FRotationCenter; }
    void ResetRotationAngle();
    void MatrixChanged(TObject* ASender);

private:
    void RotationChanged();
    void ChangedInstances();

    std::string FName;
    TMatrix3D FTransform = TMatrix3D::Identity;
    TPosition3D FPosition;
    TQuaternion3D FQuaternion = TQuaternion3D::Identity;
    TPosition3D FRotationAngle;
    TPoint3D FSavedRotationAngle{0, 0, 0};
    TPosition3D FScale{TPoint3D{1, 1, 1}};
    TPosition3D FRotationCenter;
    int FUpdating = 0;
};

// The instance items plus the matrices handed to the GPU: entry 0 is the mesh's own model matrix, then one entry
// per instance, items and matrices added without an item alike, in the order they were added.
class TQuillonMeshInstances : public TCollectionOf<TQuillonMeshInstance> {
public:
    explicit TQuillonMeshInstances(TQuillonMesh* AOwner) : FOwner(AOwner) {}

    TQuillonMesh* GetOwner() const { return FOwner; }
    // Marks the cache out of date and rebuilds it.
    void Changed();
    // Rebuilds the cache when it is out of date.
    void UpdateInstanceCache();
    // Replaces the cache with ABase x each entry of AInstances (how a parent mesh hands its cache down).
    void UpdateInstanceCache(const TMatrix3D& ABase, const std::vector<TMatrix3D>& AInstances);
    const std::vector<TMatrix3D>& ToArray();
    // Raises "failed to get instance transformation - invalid instance index".
    TMatrix3D GetInstance(int AIndex);
    // Raises "failed to set instance transformation - invalid instance index".
    void SetInstance(int AIndex, const TMatrix3D& AMatrix);
    // With ACreateItem: a new item, answering its index among the items. Without: a matrix without an item,
    // answering its cache index, which stays valid across rebuilds.
    int AddInstance(const TMatrix3D& AMatrix, bool ACreateItem, const std::string& AName);
    bool DeleteInstance(int AIndex);
    void ClearInstances();
    // The cache, never empty (an empty one first becomes one identity matrix).
    const TMatrix3D* GetCachePointer();
    int GetCacheCount();
    bool GetCacheUpdated() const { return FCacheUpdated; }

protected:
    void Notify(TCollectionItem* AItem, bool AAdded) override;

private:
    void EnsureCache();

    TQuillonMesh* FOwner;
    // Either an item or a matrix without an item, in the order they were added.
    std::vector<std::variant<TQuillonMeshInstance*, TMatrix3D>> FSlots;
    std::vector<TMatrix3D> FCachedInstances;
    bool FCacheUpdated = false;
};

// A list the mesh fills itself: each item holds one reference, cleared when the referenced component goes.
class TQuillonReadOnlyCollection : public TCollection {
public:
    explicit TQuillonReadOnlyCollection(TQuillonMesh* AOwner) : FOwner(AOwner) {}

    TQuillonMesh* GetOwner() const { return FOwner; }
    // True when the bracket is the outermost one.
    bool BeginUpdate();
    bool Exists(const TComponent* AReference) const;
    void Notification(TComponent* AComponent, TOperation AOperation);
    // Empties the list and adds one item per reference, in order.
    void Fill(const std::vector<TComponent*>& AReferences);

protected:
    TQuillonMesh* FOwner;
};

// An item of a read-only collection. Its display name is derived from the reference and cannot be set.
class TQuillonReadOnlyItem : public TCollectionItem {
public:
    TComponent* GetReference() const { return FReference; }
    void SetDisplayName(const std::string&) override {}
    // Copies the reference.
    void Assign(const TCollectionItem& ASource) override;

protected:
    friend class TQuillonReadOnlyCollection;
    TComponent* FReference = nullptr;
};

class TQuillonMeshMaterialItem : public TQuillonReadOnlyItem {
public:
    TMaterialSource* GetMaterial() const { return static_cast<TMaterialSource*>(FReference); }
    std::string GetDisplayName() const override { return FReference != nullptr ? FReference->GetName() : ""; }
};

class TQuillonMeshBehaviourItem : public TQuillonReadOnlyItem {
public:
    TComponent* GetBehaviour() const { return FReference; }
    // Detaches the old behaviour from the owning mesh, then attaches the new one.
    void SetBehaviour(TComponent* ABehaviour);
    // The behaviour's name, else its unique identifier, else empty.
    std::string GetDisplayName() const override;
};

class TQuillonMeshCollectionItem : public TQuillonReadOnlyItem {
public:
    TQuillonMesh* GetMesh() const;
    // The mesh's name, else its qualified name.
    std::string GetDisplayName() const override;
};

// The distinct material sources of a mesh and all its descendant meshes.
class TQuillonMeshMaterialCollection : public TQuillonReadOnlyCollection {
public:
    using TQuillonReadOnlyCollection::TQuillonReadOnlyCollection;
    TQuillonMeshMaterialItem* GetItem(int AIndex) const {
        return static_cast<TQuillonMeshMaterialItem*>(TCollection::GetItem(AIndex));
    }
    bool MaterialExists(const TMaterialSource* ASource) const { return Exists(ASource); }

protected:
    std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TQuillonMeshMaterialItem>(); }
};

// The distinct material behaviours of the default material sources of a mesh and all its descendant meshes.
class TQuillonMeshBehaviourCollection : public TQuillonReadOnlyCollection {
public:
    using TQuillonReadOnlyCollection::TQuillonReadOnlyCollection;
    TQuillonMeshBehaviourItem* GetItem(int AIndex) const {
        return static_cast<TQuillonMeshBehaviourItem*>(TCollection::GetItem(AIndex));
    }
    bool BehaviourExists(const TComponent* ABehaviour) const { return Exists(ABehaviour); }

protected:
    std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TQuillonMeshBehaviourItem>(); }
};

// The direct child meshes.
class TQuillonMeshCollection : public TQuillonReadOnlyCollection {
public:
    using TQuillonReadOnlyCollection::TQuillonReadOnlyCollection;
    TQuillonMeshCollectionItem* GetItem(int AIndex) const {
        return static_cast<TQuillonMeshCollectionItem*>(TCollection::GetItem(AIndex));
    }
    bool MeshExists(const TQuillonMesh* AMesh) const;

protected:
    std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TQuillonMeshCollectionItem>(); }
};

class TQuillonMesh : public TQuillonTransform {
public:
    explicit TQuillonMesh(TComponent* AOwner);
    ~TQuillonMesh() override;
    void BeforeDestruction() override;

    const char* ClassName() const override { return "TQuillonMesh"; }
    const char* UnitName() const override { return "Quillon.Mesh"; }
    // Models draw nothing themselves; their meshes are in the rendering list.
    virtual bool IsModel() const { return false; }

    TMeshDef* GetMeshDef() const { return dynamic_cast<TMeshDef*>(FDef); }
    TMeshData* GetMeshData() const { return FData.get(); }
    TQuillonMeshInstances& GetInstances() { return *FInstances; }
    const std::vector<TQuillonMesh*>& GetMeshes() const { return FMeshes; }
    TMeshWrapMode GetWrapMode() const { return FWrapMode; }
    virtual void SetWrapMode(TMeshWrapMode AValue);
    virtual bool GetIsStatic() const;
    virtual void SetIsStatic(bool AValue);
    bool GetFlatShading() const { return FFlatShading; }
    void SetFlatShading(bool AValue);
    bool GetShowNormals() const { return FShowNormals; }
    void SetShowNormals(bool AValue) { FShowNormals = AValue; }
    TAlphaColor GetNormalsColor() const { return FNormalsColor; }
    void SetNormalsColor(TAlphaColor AValue) { FNormalsColor = AValue; }
    const std::string& GetReferencedNameValue() const { return FReferencedName; }
    void SetReferencedName(const std::string& AValue) { FReferencedName = AValue; }
    std::string GetReferencedName() const override { return FReferencedName; }
    virtual TQuillonControl* GetModel();
    void SetModel(TQuillonControl* AModel);

    virtual TMaterialSource* GetMaterialSource() const { return FMaterialSource; }
    virtual void SetMaterialSource(TMaterialSource* ASource);
    // Makes the material source of a mesh loading a definition with a material reference (AModel: the definition's
    // model), or answers null. The material library builds on this one and installs it; until then meshes load
    // without materials. Runs on the UI thread.
    using TMaterialFactory = TMaterialSource* (*)(TQuillonMesh* AMesh, TModelDef* AModel, TMaterialRefDef* AReference);
    static void SetMaterialFactory(TMaterialFactory AFactory);
    static TMaterialFactory GetMaterialFactory();
    // Field store on this mesh and every child mesh.
    void ApplyMaterialSource(TMaterialSource* ASource);
    // SetMaterialSource on this mesh and every child mesh.
    void ApplyMaterialToAll(TMaterialSource* ASource);

    virtual std::vector<TPoint3D> GetCoordinates() const;
    virtual void SetCoordinates(const std::vector<TPoint3D>& APoints);
    // Replaces positions only; raises "failed to set vertices in mesh - invalid index" for an index outside the
    // vertices (earlier pairs stay applied).
    virtual void SetVertices(const std::vector<std::pair<uint32_t, TVertexData>>& AVertices);

    // --- read-only views, refilled when read outside their update bracket ---
    TQuillonMeshMaterialCollection* GetMaterials();
    TQuillonMeshBehaviourCollection* GetBehaviours();
    TQuillonMeshCollection* GetMeshCollection();
    // Refills the three views, in the order materials, behaviours, meshes.
    void RebuildCollections();

    // --- material settings, on this mesh's default material source and then every child mesh ---
    // Only for a render pass controller: environment mapping from APass, reflections and refractions off.
    void SetEnvironmentMapping(TComponent* APass, float AReflections, float ARefractions);
    // Only for a render pass controller: resets the mapping where it names APass.
    void UnsetEnvironmentMapping(TComponent* APass);
    void UnsetAllEnvironmentMappings();
    void SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness, float AMetalness);
    void AttachMaterialBehaviour(TComponent* ABehaviour);
    void DetachMaterialBehaviour(TComponent* ABehaviour);
    // This mesh's material source's answer, else the first true answer of a child mesh.
    bool MaterialBehaviourAttached(TComponent* ABehaviour);

    // --- instances ---
    int AddInstance(const TMatrix3D& AMatrix) { return FInstances->AddInstance(AMatrix, false, {}); }
    int AddInstanceItem(const std::string& AName, const TMatrix3D& AMatrix) {
        return FInstances->AddInstance(AMatrix, true, AName);
    }
    TQuillonMeshInstance* AddInstanceItem(const std::string& AName);
    // Deletes the item at AIndex; false for an index outside the items.
    bool DeleteInstance(int AIndex);
    void ClearInstances() { FInstances->ClearInstances(); }
    TMatrix3D GetInstance(int AIndex) { return FInstances->GetInstance(AIndex); }
    void SetInstance(int AIndex, const TMatrix3D& AMatrix) { FInstances->SetInstance(AIndex, AMatrix); }
    virtual void PropagateInstances(const TMatrix3D& ABase, const std::vector<TMatrix3D>& AInstances);

    // --- propagating setters ---
    void SetFrustumCullingCheck(bool AValue) override;
    virtual void SetTwoSideValue(bool AValue);
    // Above 1 (or NaN): opaque with opacity 1; otherwise translucent with that opacity, 1 included.
    virtual void SetOpacityValue(float AValue);
    virtual void SetVisibility(bool AValue);
    virtual void SetHitTestValue(bool AValue);
    void SetWidth(float AValue) override;
    void SetHeight(float AValue) override;
    void SetDepth(float AValue) override;

    void ComputeTangentsAndBinormals();
    void ComputeAllNormalsAndTangents();
    void SolveTangents(TMeshData& AData);
    // Hands the geometry a generated shape wrote into the mesh data on to its static definition, which takes over
    // the vertices, and empties the mesh data.
    void ApplyGeneratedGeometry();

    // --- geometry ---
    // Maps the geometry's own coordinates into the control's box; the identity on any error or invalid box.
    virtual TMatrix3D GetMeshMatrix();
    // The geometry's box under the mesh matrix, united with every child mesh's box placed by its local matrix.
    TBoundingBox GetBoundingBox() override;
    // The same without the mesh matrix.
    virtual TBoundingBox GetUnwrappedBoundingBox();
    // Ray in this mesh's local space; the intersection and the surface normal come back in the same space. A miss
    // answers false with (0, 0, 0) and (0, -1, 0).
    virtual bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                                  TPoint3D& ANormal);
    // The framework's point test casts against the geometry, not the box.
    bool RayCastIntersect(const TVector3D& ARayPos, const TVector3D& ARayDir, TVector3D& AIntersection) override;

    // --- definitions ---
    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;
    void LoadChildrenFromDefinition(TCustomDef* ADef) override;
    void ApplyDefinitionProperties(TTransformDef* ADef) override;
    virtual void ApplyDefinitionToMeshData(TMeshDef* ADef, TMeshData* AData);

    virtual void RegisterWithParentMesh();
    virtual void UnregisterFromParentMesh();
    void DoDuplicate(const TQuillonControl* ASource, const TDuplicationMap& AMap) override;

    // Draws the mesh (the framework's render hook, public for the renderer).
    void Render(TContext3D& AContext) override;
    // Debug drawing bound to OnRender: a line of length 0.25 along each vertex's normal and one along its tangent
    // (the normal colour with red and blue exchanged), when this mesh's or its model's ShowNormals is on; for a mesh
    // of a model whose wireframe is on, its triangles' edges too, in the model's wireframe material.
    virtual void RenderNormals(TObject* ASender, TContext3D& AContext);
    // What a model offers the debug drawing of its meshes; a plain mesh has no wireframe.
    virtual bool GetWireframe() const { return false; }
    virtual TMaterialSource* GetWireframeMaterial() const { return nullptr; }

    // --- skinning ---
    // The joint influences that the controller's skin generates for this mesh's definition, kept with
    // ABindShapeMatrix. Nothing happens when they exist already, or without a skin or a definition.
    virtual void GenerateVertexJoints(const TControllerDef* AController, const TMatrix3D& ABindShapeMatrix);
    virtual bool VertexJointsExist() const { return FVertexJoints != nullptr; }
    virtual void ClearVertexJoints() { FVertexJoints.reset(); }
    const TVertexJointsList* GetVertexJoints() const { return FVertexJoints.get(); }

protected:
    // FrustumCullingCheck and WrapMode (always stored), MaterialSource and the instance items. The geometry is not
    // stored: a copy takes it in DoDuplicate, a plane makes it.
    void DefineProperties(TFiler& AFiler) override;
    void Loaded() override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;
    void DoAddObject(TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;
    void ParentChanged() override;

    // The material source and the opacity and face settings of the definition's material reference.
    void LoadMaterialFromDefinition(TMeshDef* ADef);
    // Hands the definition to this mesh (counting one more user of a loaded one) and lets go of the previous one.
    void AssignDef(TMeshDef* ADef, bool AOwned);
    // Lets go of the definition: the last user of a stand-alone loaded one, or the mesh that made its own, frees
    // it. Clears FDef here and in every engine control below that still names it.
    void ReleaseDef();
    // The mesh made its definition itself (rather than loading it).
    bool IsDefOwned() const { return FDefOwned; }
    // The geometry box in the definition's own coordinates (no definition transform), or the mesh data's box.
    TBoundingBox GetGeometryBox();
    void GeometryChanged() { FGeometryBoxValid = false; }
    template <typename F>
    void ForEachChildMesh(F&& AVisit) {
        for (TQuillonMesh* mesh : std::vector<TQuillonMesh*>(FMeshes)) AVisit(*mesh);
    }

    TQuillonControl* FModel = nullptr;
    std::unique_ptr<TMeshData> FData;
    std::unique_ptr<TQuillonMeshInstances> FInstances;
    TMeshWrapMode FWrapMode = TMeshWrapMode::Original;
    bool FShowNormals = false;
    TAlphaColor FNormalsColor = 0xFFFF0000;
    TMaterialSource* FMaterialSource = nullptr;
    std::string FReferencedName;
    std::unique_ptr<TVertexJointsList> FVertexJoints;
    std::vector<TQuillonMesh*> FMeshes;
    bool FFlatShading = false;

private:
    // The mesh data's triangles as lines in AMaterial, one copy per instance.
    void RenderWireframe(TContext3D& AContext, TMaterialSource& AMaterial);
    void UnregisterChild(TQuillonMesh* AChild);
    IQuillonMeshMaterialSource* MeshMaterial() const {
        return dynamic_cast<IQuillonMeshMaterialSource*>(FMaterialSource);
    }
    void CollectMaterials(std::vector<TComponent*>& AResult);
    void CollectBehaviours(std::vector<TComponent*>& AResult);

    std::unique_ptr<TQuillonMeshMaterialCollection> FMaterials;
    std::unique_ptr<TQuillonMeshBehaviourCollection> FBehaviours;
    std::unique_ptr<TQuillonMeshCollection> FMeshCollection;

    bool FDefCounted = false;  // this mesh counted itself among the definition's users when loading it
    bool FDefOwned = false;    // the mesh made the definition itself
    bool FGeometryBoxValid = false;
    TBoundingBox FGeometryBox;
};

// A mesh part that draws its parent's vertices through its own indices, sharing (not copying) the parent's vertex
// buffer.
class TQuillonVertexGroup : public TQuillonMesh {
public:
    explicit TQuillonVertexGroup(TComponent* AOwner);
    ~TQuillonVertexGroup() override;
    const char* ClassName() const override { return "TQuillonVertexGroup"; }
    // Fills the group's own buffers from the definition, then shares the parent mesh's vertex buffer in place of
    // its own vertices.
    void ApplyDefinitionToMeshData(TMeshDef* ADef, TMeshData* AData) override;

protected:
    void ParentChanged() override;
};
