// Definition records: a tree of transforms with stored settings, and meshes owning their vertex and index buffers
// together with the GPU buffer object made from them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/context/context_buffers.h"
#include "framework/component.h"
#include "framework/mesh_data.h"
#include "framework/types.h"
#include "lib/formats/q3d/json.h"
#include "lib/formats/vertex_format.h"
#include "lib/utils/geometry.h"

class TModelDef;
class TMeshDef;
class TMaterialDef;

// Stored control settings by name. A record value (a point, a matrix, a colour ...) keeps its type name and
// numbers, so that it is written back in its record form.
using TPropertyScalar = std::variant<std::monostate, bool, int64_t, double, std::string>;
struct TPropertyRecord {
    std::string RecordType;                                       // "TPoint3D", "TMatrix3D", "TAlphaColor" ...
    std::vector<double> Values;                                   // the numbers of its "Value"
    std::vector<std::pair<std::string, TPropertyScalar>> Fields;  // records stored field by field instead
    bool operator==(const TPropertyRecord&) const = default;
};
using TPropertyValue = std::variant<std::monostate, bool, int64_t, double, std::string, TPropertyRecord>;
using TProperties = std::map<std::string, TPropertyValue>;

// The "Properties" array of model files: {"Name", "Value"} objects in name order.
TJSONValue PropertiesToJSON(const TProperties& AProperties);
// Replaces AProperties by the entries of AArray. Entries without a string "Name" are skipped, names are trimmed.
// Numbers come back as integers when integral (BSON stores every number as a double, and the settings read
// integers), else as doubles; arrays and objects that are no record as their JSON text. Raises EDefinitionError for
// a record object without "Value" or with a value of the wrong kind, naming the property.
void PropertiesFromJSON(const TJSONValue& AArray, TProperties& AProperties);
// A number of a typed value: an integer when integral and within 2^53, else a double.
TPropertyScalar NumberToScalar(const TJSONValue& ANumber);

enum class TFaceOrientation { FrontFace, BackFace, TwoFace };
enum class TMeshDefCalculateNormalMethod { cnmDefault, cnmFastest, cnmSlowest };

enum TCopyVertexOption : uint32_t { ExchangeYZ = 1u << 0, ExchangeYX = 1u << 1, ExchangeXZ = 1u << 2 };
using TCopyVertexOptions = uint32_t;

// Key of the slowest smooth-normal method: a vertex and a facing rounded to the weld epsilon.
struct TMeshDefVertexSmoothNormalInfo {
    int32_t VertexId;
    int32_t ScaledRoundedX;
    int32_t ScaledRoundedY;
    int32_t ScaledRoundedZ;
    auto operator<=>(const TMeshDefVertexSmoothNormalInfo&) const = default;
};

// Definitions are objects of the framework, so that a component can keep one as its tag object.
class TCustomDef : public TObject {
public:
    TCustomDef() = default;
    ~TCustomDef() override;

    // Byte estimate of the definition and what it owns.
    virtual int64_t GetSize() const;

    const std::string& GetId() const { return FId; }
    void SetId(const std::string& AId) { FId = AId; }

    // The class name ("TMeshDef"), and the one model files store under "Type" ("Quillon.DefTypes.TMeshDef").
    virtual const char* ClassName() const { return "TCustomDef"; }
    std::string QualifiedClassName() const;

    // The model file form: "Type", "Id", then the class's own keys in their stored order.
    virtual TJSONValue ToJSON() const;
    // Reads the keys back. AModel is the model being read (null for a definition read on its own); references it
    // does not know yet wait for LateResolveFromJSON.
    virtual void FromJSON(TModelDef* AModel, const TJSONValue& AObject);
    // Resolves what FromJSON left open, once the whole document is read; true when every reference is resolved.
    virtual bool LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AObject);

protected:
    std::string FId;  // unique within a model
};

// A mesh's link to a material of its model. Its id is the material's id, kept while the material is not found.
class TMaterialRefDef : public TCustomDef {
public:
    const char* ClassName() const override { return "TMaterialRefDef"; }
    explicit TMaterialRefDef(TMaterialDef* AMaterial = nullptr) : FMaterial(AMaterial) {}
    TMaterialDef* GetMaterial() const { return FMaterial; }
    void SetMaterial(TMaterialDef* AMaterial) { FMaterial = AMaterial; }
    // The material's id when resolved, else the id it waits for.
    std::string GetReferenceId() const;

    // "Type", "Id", "Reference" (the material's id, only when resolved).
    TJSONValue ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    // Looks the material up by id in AModel.
    bool LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

private:
    TMaterialDef* FMaterial;  // not owned
};

class TTransformDef : public TCustomDef {
public:
    const char* ClassName() const override { return "TTransformDef"; }
    // (parent, index, child) of every visited child; false stops the loop of that level.
    using TTraverseCallback = std::function<bool(TTransformDef* AParent, int AIndex, TTransformDef* AChild)>;

    explicit TTransformDef(TCustomDef* AOwner = nullptr);
    ~TTransformDef() override;

    int64_t GetSize() const override;

    // Sets FOwner and FOwnerId.
    virtual void AssignOwner(TCustomDef* AOwner);
    TCustomDef* GetOwner() const { return FOwner; }
    virtual void SetOwner(TCustomDef* AOwner) { AssignOwner(AOwner); }
    const std::string& GetOwnerRef() const { return FOwnerId; }
    void SetOwnerRef(const std::string& AOwnerId) { FOwnerId = AOwnerId; }
    // FId made usable as a component name, with "_Copy<n>" after it once copies were made.
    virtual std::string GetQualifiedComponentName() const;
    virtual TModelDef* GetModel() const;

    // Takes ownership and becomes the child's owner. A child already present is not added again (-1).
    virtual int AddChild(std::unique_ptr<TTransformDef> AChild);
    template <typename T, typename... A>
    T* AddNewChild(A&&... AArgs) {
        auto Child = std::make_unique<T>(std::forward<A>(AArgs)...);
        T* Result = Child.get();
        AddChild(std::move(Child));
        return Result;
    }
    // Removes and frees the child; false when it is not a direct child.
    virtual bool RemoveChild(TTransformDef* AChild);
    // Removes the child and hands it over; null when it is not a direct child.
    virtual std::unique_ptr<TTransformDef> ExtractChild(TTransformDef* AChild);
    virtual void ClearChildren();
    // Deep search for FId == AId or "#" + FId == AId. Raises "transform with id \"%s\" not found" when asked to.
    virtual TTransformDef* FindChildById(const std::string& AId, bool ARaise = false) const;
    int AddMesh(std::unique_ptr<TTransformDef> AMesh) { return AddChild(std::move(AMesh)); }

    // Own transform first, then the owner's: FTransform x owner's absolute transformation.
    virtual TMatrix3D GetAbsoluteTransformation() const;
    virtual TMatrix3D EvaluateGlobalTransformation() const { return FTransform; }

    int GetChildCount() const { return static_cast<int>(FChildren.size()); }
    TTransformDef* GetChild(int AIndex) const { return FChildren.at(static_cast<size_t>(AIndex)).get(); }
    bool HasChildList() const { return FHasChildList; }

    void IncCopyCount() { ++FCopyCount; }
    void DecCopyCount() {
        if (FCopyCount > 0) --FCopyCount;
    }
    int GetCopyCount() const { return FCopyCount; }
    void Traverse(bool ADeep, const TTraverseCallback& ACallback);

    const TMatrix3D& GetTransform() const { return FTransform; }
    void SetTransform(const TMatrix3D& ATransform) { FTransform = ATransform; }
    TProperties& GetProperties() { return FProperties; }
    const TProperties& GetProperties() const { return FProperties; }

    // "Type", "Id", "Owner", "Properties", "Transform", then "Children" when there are any.
    TJSONValue ToJSON() const override;
    // Without an owner yet, the stored owner id is looked up in AModel; an empty or missing "Transform" keeps the
    // matrix; each of "Children" is created by its first "Type" and read.
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    // Looks the owner up again.
    bool LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

protected:
    // The stored owner id (the first "Owner"; lights and cameras take the second).
    virtual std::string OwnerIdFromJSON(const TJSONValue& AObject) const;
    // Assigns the definition of FOwnerId in AModel as owner; false when there is none (or it would close a loop).
    bool ResolveOwner(TModelDef* AModel);
    // Reads each object of AArray as a child created by its first "Type".
    void ReadChildren(TModelDef* AModel, const TJSONValue& AArray);
    // The vertex groups below this definition draw AVertexCount vertices (their parent's): indices and vertex index
    // map entries must name one of them.
    void CheckVertexGroups(int AVertexCount) const;

    std::string FOwnerId;
    TCustomDef* FOwner = nullptr;  // not owned
    TMatrix3D FTransform = TMatrix3D::Identity;
    TProperties FProperties;
    std::vector<std::unique_ptr<TTransformDef>> FChildren;
    bool FHasChildList = false;  // the child list exists from the first AddChild on
    int FCopyCount = 0;
};

class TCustomMeshDef;

// A stored instance of a mesh (position, scale, rotation); the mesh control turns each into a mesh instance.
class TMeshInstanceDef : public TCustomDef {
public:
    const char* ClassName() const override { return "TMeshInstanceDef"; }
    // "Type", "Id", "MeshRef" (only when set), "Position", "Scale", "RotationAngle", "RotationCenter".
    TJSONValue ToJSON() const override;
    // Missing points read as zero, a missing "Scale" as (1, 1, 1).
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;
    TCustomMeshDef* FMeshRef = nullptr;  // not owned
    TPoint3D FPosition;
    TPoint3D FScale{1, 1, 1};
    TPoint3D FRotationAngle;
    TPoint3D FRotationCenter;
};

class TCustomMeshDef : public TTransformDef {
public:
    const char* ClassName() const override { return "TCustomMeshDef"; }
    explicit TCustomMeshDef(TCustomDef* AOwner = nullptr);
    ~TCustomMeshDef() override;

    int64_t GetSize() const override;

    // The reference is owned; null removes it.
    virtual void SetMaterialReference(std::unique_ptr<TMaterialRefDef> AReference);
    // A new reference to AMaterial (not owned); null removes it.
    virtual void SetMaterial(TMaterialDef* AMaterial);
    TMaterialRefDef* GetMaterial() const { return FMaterial.get(); }

    // Static: the geometry lives in a GPU buffer object, created on the UI thread (at once when the caller is the UI
    // thread, else queued). Empty buffers leave the definition non-static. An index past the vertices raises
    // EArgumentOutOfRangeException and leaves it non-static.
    virtual void SetIsStatic(bool AValue);
    bool GetIsStatic() const { return FIsStatic; }
    bool GetBuffersLinked() const { return FBuffersLinked; }
    TMeshBufferObject* GetBufferObject() const { return FBufferObject.get(); }

    virtual TIndexBuffer* GetIndexSource() const { return FIndexSource; }
    virtual TVertexBuffer* GetVertexSource() const { return FVertexSource; }
    TVertexFormats GetVertexFormat() const { return FVertexFormat; }
    void SetVertexFormat(TVertexFormats AFormat) { FVertexFormat = AFormat; }
    TIndexFormat GetIndexFormat() const { return FIndexFormat; }
    void SetIndexFormat(TIndexFormat AFormat) { FIndexFormat = AFormat; }
    TFaceOrientation GetFaceOrientation() const { return FFaceOrientation; }
    void SetFaceOrientation(TFaceOrientation AValue) { FFaceOrientation = AValue; }
    const std::vector<TPoint3D>& GetFaceNormals() const { return FFaceNormals; }
    TVertexIndexMap* GetVertexIndexMap() const { return FVertexIndexMap.get(); }
    std::vector<std::unique_ptr<TMeshInstanceDef>>& GetInstances() { return FInstances; }

    // Marks the box stale and recomputes it.
    virtual void BoundingBoxChanged();
    // Box of the positions under FTransform; the empty box without vertices.
    virtual TBoundingBox GetBoundingBox();

    // Copies of the given buffers; null gives an empty buffer of the remembered format.
    virtual void SetVertices(const TVertexBuffer* AVertices);
    virtual void SetIndices(const TIndexBuffer* AIndices);
    void CreateVertexSource(TVertexFormats AFormat);
    void CreateIndexSource(TIndexFormat AFormat);
    // Vertex, Normal, BiNormal, Tangent, plus TexCoord0.. and ColorF0.. for up to 4 channels of AVertex.
    void SetVertexFormatByVertexData(const TVertexData& AVertex);

    // A new buffer of ACount vertices from AVertices[AFirst..]; colours go through the packed-colour setters.
    virtual void AddVertices(std::span<const TVertexData> AVertices, int AFirst, int ACount);
    virtual void AppendVertices(std::span<const TVertexData> AVertices, int AFirst, int ACount);
    // Takes AVertices over as the vertex buffer; its format becomes the definition's.
    void AdoptVertices(std::unique_ptr<TVertexBuffer> AVertices);
    // ACount indices from AIndices[AFirst..]; AOffset is not applied in the flat forms.
    virtual void AddIndices(std::span<const uint32_t> AIndices, int AFirst, int ACount, int AOffset);
    // The indices of triangles AFirst..AFirst+ACount-1, each minus AOffset.
    virtual void AddIndices(std::span<const TTriangleIndex> ATriangles, int AFirst, int ACount, int AOffset);
    virtual void AppendIndices(std::span<const uint32_t> AIndices, int AFirst, int ACount, int AOffset);
    virtual void AppendIndices(std::span<const TTriangleIndex> ATriangles, int AFirst, int ACount, int AOffset);
    virtual std::vector<TPoint3D> GetVertexPositions() const;
    virtual void AddVertexIndexMap(const TVertexIndexMap& AMap, uint32_t AOffset);
    virtual void AppendVertexIndexMap(const TVertexIndexMap& AMap, uint32_t AOffset);
    // FTransform := FTransform x AMatrix.
    virtual void ApplyTransformation(const TMatrix3D& AMatrix);

    // Pushes the bytes again into the existing object (queued when asynchronous).
    void RefreshMeshBuffer(bool AAsynchronous);
    // Frees the object and, when static with non-empty buffers, creates a fresh one.
    void UpdateMeshBuffer();
    // Draws from AObject's buffers and uses AVertices and AIndices without copying; all three stay owned by the
    // caller and must outlive the link.
    void LinkMeshBuffer(TMeshBufferObject* AObject, TVertexBuffer* AVertices, TIndexBuffer* AIndices);
    void UnlinkMeshBuffer();

    // Whole triangles whose three indices name existing vertices.
    int ValidTriangleCount() const;

    // The transform keys, then the geometry, "FaceOrientation", "Material" and "Instances". Vertex data goes out
    // as single-precision numbers, so that it reads back bit for bit.
    TJSONValue ToJSON() const override;
    // Buffers are sized from "VertexCount" and "IndexCount" only once the data present fills them; data longer or
    // shorter than the counts, indices naming no vertex and 16-bit indices past 65535 raise EDefinitionError.
    void FromJSON(TModelDef* AModel, const TJSONValue& AObject) override;

protected:
    // A vertex group reads no vertices of its own: it draws its parent's.
    virtual bool ReadsOwnVertices() const { return true; }
    void ReadVertexData(const TJSONValue& AObject, int AVertexCount);
    // AVertexCount -1: not checked here (a vertex group's parent checks it).
    void ReadIndexData(const TJSONValue& AObject, int AVertexCount);
    void ReadVertexIndexMap(const TJSONValue& AObject, int AVertexCount);

public:
    // Raises EDefinitionError when an index or a vertex index map entry names none of AVertexCount vertices.
    void CheckIndexData(int AVertexCount) const;

protected:
    // Index values as 32-bit numbers; empty without an index buffer.
    std::vector<uint32_t> ReadIndices() const;
    // Raises when an index names no vertex.
    void CheckIndices() const;

    TVertexFormats FVertexFormat = StandardVertexFormat;
    TIndexFormat FIndexFormat = TIndexFormat::UInt32;
    TFaceOrientation FFaceOrientation = TFaceOrientation::FrontFace;
    bool FIsStatic = false;
    bool FBuffersLinked = false;
    std::unique_ptr<TMeshBufferObject> FBufferObject;
    bool FBoundingBoxUpdateNeeded = true;
    TBoundingBox FBoundingBox;
    std::vector<TPoint3D> FFaceNormals;
    TVertexBuffer* FVertexSource = nullptr;  // the own buffer, or a borrowed one while linked
    TIndexBuffer* FIndexSource = nullptr;
    std::unique_ptr<TVertexBuffer> FOwnVertexSource;
    std::unique_ptr<TIndexBuffer> FOwnIndexSource;
    std::unique_ptr<TVertexIndexMap> FVertexIndexMap;
    std::unique_ptr<TMaterialRefDef> FMaterial;
    std::vector<std::unique_ptr<TMeshInstanceDef>> FInstances;

private:
    // Queued GPU steps hold this instead of the definition: the destructor clears it under the lock, so a step that
    // runs later (or is running) never touches a definition that is gone.
    struct TUploadGuard {
        std::mutex Lock;
        TCustomMeshDef* Def;
    };
    void QueueCreateBuffer(TQuillonPrimitivesKind AKind);
    void CreateStaticBuffer(TQuillonPrimitivesKind AKind);
    void PushBuffers(TMeshBufferObject& AObject);
    bool HasGeometry() const;

    std::shared_ptr<TUploadGuard> FUploadGuard;
};

class TMeshDef : public TCustomMeshDef {
public:
    const char* ClassName() const override { return "TMeshDef"; }
    explicit TMeshDef(TCustomDef* AOwner = nullptr);
    ~TMeshDef() override;

    int64_t GetSize() const override;
    int AddChild(std::unique_ptr<TTransformDef> AChild) override;
    bool RemoveChild(TTransformDef* AChild) override;
    std::unique_ptr<TTransformDef> ExtractChild(TTransformDef* AChild) override;
    void ClearChildren() override;
    bool RemoveMesh(TTransformDef* AMesh) { return RemoveChild(AMesh); }
    // Deep search among the mesh definitions below.
    TMeshDef* FindMeshById(const std::string& AId) const;
    bool GetRenderByVertexGroups() const { return FRenderByVertexGroups; }

    void SetIsStatic(bool AValue) override;

    // Gives AData this definition's buffers; computes missing normals and tangents there.
    void ApplyToMeshData(TMeshData& AData);
    void ApplyFromMeshData(const TMeshData& AData);
    void ApplyToMeshDef(TMeshDef& ATarget, TCopyVertexOptions AOptions);

    // Spherical mapping into TexCoord0 around the box centre for vertices AFirst..AFirst+ACount-1.
    void CalcTextureCoordinates(TVertexBuffer& AVertices, const TBoundingBox& ABox, int AFirst, int ACount);
    void CalcTextureCoordinates(int AFirst, int ACount);
    void CalcTextureCoordinates();

    // One normal per triangle, normalise((P1 - P0) x (P1 - P2)); with APropagate, written to its three vertices.
    void CalcFaceNormals(bool APropagate, bool ASubMeshes);
    void CalcSmoothNormals(TMeshDefCalculateNormalMethod AMethod, float AWeldEpsilon, bool ASubMeshes);
    // Per-triangle tangent and binormal from positions and TexCoord0, written to the triangle's vertices.
    void CalcTangentBinormals(TVertexBuffer* AVertices, const TIndexBuffer* AIndices);
    void CalcTangentBinormals(bool ASubMeshes);
    void CalcTangentBinormals(TMeshData& AData);

    // The own box united with every direct child mesh's combined box.
    TBoundingBox GetCombinedBoundingBox();

    void AcquireBVH();
    void UpdateBVH();
    void ReleaseBVH();
    TBVHGeometry* GetBVH() const { return FBVH.get(); }
    // The ray is in the control's local space; AMeshMatrix maps this definition's space into it. The intersection
    // and normal come back under AMeshMatrix x AAbsoluteMatrix.
    bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& AMeshMatrix,
                          const TMatrix3D& AAbsoluteMatrix, TPoint3D& AIntersection, TPoint3D& ANormal) const;

    // A fan (p0, pi, pi+1) of new vertices and indices. Raises "invalid polygon length - at least 3 vertices
    // needed" and the texture-coordinate and normal count messages.
    void AddPolygon(std::span<const TPoint3D> APoints);
    void AddPolygon(std::span<const TPoint3D> APoints, std::span<const TPointF> ATexCoords);
    void AddPolygon(std::span<const TPoint3D> APoints, std::span<const TPoint3D> ANormals);
    void AddPolygon(std::span<const TPoint3D> APoints, std::span<const TPointF> ATexCoords,
                    std::span<const TPoint3D> ANormals);
    // Same rule as CalcFaceNormals for the triangle (A, B, C): normalise((B - A) x (B - C)).
    static TPoint3D GetNormalVectorFromPoints(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C);

    // With AModifyVertices the vertices (and child meshes) take FTransform x AMatrix and FTransform becomes the
    // identity; directions are transformed without translation. Without it only FTransform changes.
    void ApplyTransformationMatrixToVertices(const TMatrix3D& AMatrix, bool AModifyVertices);
    void MoveVerticesToPivot();

private:
    template <typename F>
    void ForEachChildMesh(F&& AVisit);
    void UpdateRenderByVertexGroups();

    std::unique_ptr<TBVHGeometry> FBVH;
    bool FRenderByVertexGroups = false;
};

// A mesh part drawn on its own.
class TVertexGroupDef : public TMeshDef {
public:
    using TMeshDef::TMeshDef;
    const char* ClassName() const override { return "TVertexGroupDef"; }

protected:
    bool ReadsOwnVertices() const override { return false; }
};

// A definition of the class model files name under "Type" (qualified or not) with AOwner as owner: one of the
// transform kinds that "Children" may hold; any other name gives a TMeshDef.
std::unique_ptr<TTransformDef> CreateChildDef(const std::string& ATypeName, TCustomDef* AOwner);
