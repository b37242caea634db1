// The engine's vertex layout: standard format, attribute binding, the intermediate vertex record and the cache that
// turns per-corner indexed source data into one de-duplicated vertex list and a triangle list.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/exceptions.h"
#include "framework/mesh_data.h"
#include "framework/types.h"

class TMeshDef;
class TMaterialDef;
class TMaterialRefDef;

// {Vertex, Normal, ColorF0, TexCoord0, BiNormal, Tangent}: stride 72, used by every mesh the engine builds itself.
inline constexpr TVertexFormats StandardVertexFormat = TVertexFormats::FromBits(50243);
inline constexpr int StandardVertexSize = 72;

// Shader attribute of a vertex element. Packed colours reach the shader as 4 normalised unsigned bytes, so a
// colour 0xAARRGGBB arrives as (B, G, R, A) / 255.
struct TVertexAttributeBinding {
    int Location;
    const char* Name;
    int Components;
    bool NormalizedBytes;  // 4 unsigned bytes instead of floats
};
TVertexAttributeBinding GetVertexAttributeBinding(TVertexFormat AElement);
// The per-instance model matrix takes four locations, one matrix row each, advancing once per instance.
inline constexpr int ModelMatrixAttributeLocation = 12;
inline constexpr int ModelMatrixAttributeStride = 64;
inline constexpr const char* ModelMatrixAttributeName = "a_ModelMatrix";

// A vertex copy that did not complete (the destination keeps its previous contents).
class EVertexDataCopyError : public Exception {
public:
    using Exception::Exception;
};

// Replaces the buffers of AData: the vertex buffer takes over format, length, offsets and bytes of AVertices (when
// given), the index buffer those of AIndices (when given and holding bytes). Failures raise "failed to copy vertex
// data to buffer: <cause>" or "DirtyHackApplyMeshDataBuffers() : <cause>".
void DirtyHackApplyMeshDataBuffers(TMeshData& AData, const TVertexBuffer* AVertices, const TIndexBuffer* AIndices);

// Directions (normals, tangents, binormals) under AMatrix: the inverse transpose of its 3x3 block, no translation.
// A singular block is used as it is.
TMatrix3D DirectionMatrix(const TMatrix3D& AMatrix);
// ADirection x ADirectionMatrix, normalised (zero stays zero).
TPoint3D TransformDirection(const TPoint3D& ADirection, const TMatrix3D& ADirectionMatrix);

// A dynamic array whose first N items live inline, so the usual one or two channels cost no heap allocation.
template <typename T, int N>
class TSmallArray {
public:
    int size() const { return FCount; }
    bool empty() const { return FCount == 0; }
    T* data() { return FCount <= N ? FInline.data() : FSpill.data(); }
    const T* data() const { return FCount <= N ? FInline.data() : FSpill.data(); }
    T& operator[](int I) { return data()[I]; }
    const T& operator[](int I) const { return data()[I]; }
    T* begin() { return data(); }
    T* end() { return data() + FCount; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + FCount; }

    // New items are value-initialised.
    void resize(int ACount) {
        if (ACount < 0) ACount = 0;
        if (ACount <= N) {
            if (FCount > N) std::copy(FSpill.begin(), FSpill.begin() + ACount, FInline.begin());
            FSpill.clear();
            for (int I = std::min(FCount, ACount); I < ACount; ++I) FInline[static_cast<size_t>(I)] = T{};
        } else {
            if (FCount <= N) FSpill.assign(FInline.begin(), FInline.begin() + FCount);
            FSpill.resize(static_cast<size_t>(ACount));
        }
        FCount = ACount;
    }
    void clear() { resize(0); }
    void push_back(const T& AValue) {
        resize(FCount + 1);
        (*this)[FCount - 1] = AValue;
    }
    bool operator==(const TSmallArray& B) const { return std::equal(begin(), end(), B.begin(), B.end()); }

private:
    std::array<T, N> FInline{};
    std::vector<T> FSpill;
    int FCount = 0;
};

// What a source corner lacked and must be computed.
enum TVertexDataFlag : uint32_t {
    CalcNormals = 1u << 0,
    CalcTangents = 1u << 1,
    CalcTexCoords = 1u << 2,
};
using TVertexDataFlags = uint32_t;

struct TVertexData {
    TPoint3D Position;
    TPoint3D Normal;
    TPoint3D Binormal;
    TPoint3D Tangent;
    TSmallArray<TPointF, 2> TexCoords;    // texture channels 0, 1, ...
    TSmallArray<TAlphaColorF, 2> Colors;  // colour channels 0, 1, ...
    int32_t SmoothGroup = 0;
    TVertexDataFlags Flags = 0;
};

inline constexpr int MaxTextureSources = 32;
inline constexpr int MaxColorSources = 4;

// One source corner: an index into each source list; -1 means absent. Counts come from files and are clamped to
// the slots that exist.
struct TVertexID {
    int32_t Position = -1;
    int32_t Normal = -1;
    struct {
        int8_t Count = 0;
        std::array<int32_t, MaxTextureSources> Indices;
    } Textures{0, filled<MaxTextureSources>()};
    int32_t Binormal = -1;
    int32_t Tangent = -1;
    struct {
        int8_t Count = 0;
        std::array<int32_t, MaxColorSources> Indices;
    } Colors{0, filled<MaxColorSources>()};
    int32_t SmoothGroup = 0;

private:
    template <size_t N>
    static constexpr std::array<int32_t, N> filled() {
        std::array<int32_t, N> A{};
        A.fill(-1);
        return A;
    }
};

// The sources of a corner that reads every source list at one index: which lists it reads (normals, binormals,
// tangents; the first TexCoords texture and Colors colour channels) and its smoothing group.
struct TSharedIndexLayout {
    bool Normals = false;
    bool Binormals = false;
    bool Tangents = false;
    int TexCoords = 0;
    int Colors = 0;
    int32_t SmoothGroup = 0;

    bool operator==(const TSharedIndexLayout&) const = default;
};

using TTriangleID = std::array<TVertexID, 3>;
using TPolygonID = std::vector<TVertexID>;
using TTriangleIndex = std::array<uint32_t, 3>;
// Source position index -> every output vertex made from it.
using TVertexIndexMap = std::unordered_map<uint32_t, std::vector<uint32_t>>;

enum class TVertexOrder { CW, CCW };
enum class TCacheIndexKind { ikTriangleIndex, ikPointIndex };

// CRC-32 (zlib, initial value 0) of the 104-byte key of a vertex: the four points, the first two texture
// coordinates, the first two colours, SmoothGroup and Flags, packed in that order and zero-filled.
uint32_t VertexDataHash(const TVertexData& AVertex);
// Points within 1E-4 per component, equal SmoothGroup and Flags, equal texture coordinates and colours.
bool SameVertexData(const TVertexData& A, const TVertexData& B);

class TVertexCache {
public:
    explicit TVertexCache(int ADefaultCapacity = 0);
    virtual ~TVertexCache();
    TVertexCache(const TVertexCache&) = delete;
    TVertexCache& operator=(const TVertexCache&) = delete;

    // The five availability flags, every source list and the maps, and the shared vertices that read those lists.
    void ClearBuffers();
    // ClearBuffers, then the cache's own vertex and triangle lists.
    void ClearAll();
    // Index map and vertex hashes.
    void ClearMaps();
    // Maps, availability flags, vertex lists (records and shared) and triangle list; the source lists stay.
    void ClearVirtualData();

    // Hooks for readers.
    virtual void DoOnCreateSubMesh(TMeshDef* AMesh, TMeshDef* ASubMesh);
    virtual TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh);
    // The mesh's material reference when both are given.
    virtual TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial);

    // Raises "invalid index for vertex position coordinate: %d < %d" for a position outside the list, and the
    // framework's range error for a binormal or tangent index past its non-empty list.
    TVertexData GetVertex(const TVertexID& AID) const;
    void GetVertex(const TVertexID& AID, TVertexData& AResult) const;

    // The index in AVertices of the de-duplicated vertex of one corner (appended when new). Readers whose corners
    // share one index across all sources resolve each source index once with it and build triangles themselves.
    uint32_t AddVertex(const TVertexID& AID, std::vector<TVertexData>& AVertices);
    // AddVertex for each corner in turn, the results in AResult (at least as long as ACorners). A run of corners
    // lets the cache fetch ahead of the one it resolves. Every corner is checked first: a bad one raises before
    // anything is added.
    void AddVertices(std::span<const TVertexID> ACorners, std::vector<TVertexData>& AVertices,
                     std::span<uint32_t> AResult);
    // Readers whose corners read every source at one index resolve them by that index alone: the vertex of each is
    // de-duplicated exactly as AddVertices does it for the corner of ALayout at that index, but kept as that source
    // index (GetSharedVertices) rather than as a full record, for WriteSharedVertices to put straight into a vertex
    // buffer. A layout other than that of the shared vertices already kept raises EArgumentException, an index
    // past the positions (or a short AResult) EArgumentOutOfRangeException; every index is checked before anything
    // is added.
    void AddSharedVertices(const TSharedIndexLayout& ALayout, std::span<const uint32_t> AIndices,
                           std::span<uint32_t> AResult);
    // Output vertex -> its source index.
    const std::vector<uint32_t>& GetSharedVertices() const { return FSharedVertices; }
    const TSharedIndexLayout& GetSharedLayout() const { return FSharedLayout; }
    // The record of shared vertex AVertex, as GetVertex reads its corner.
    TVertexData GetSharedVertex(uint32_t AVertex) const;
    // The shared vertices AVertices (output vertex indices) into ABuffer's first vertices as
    // TCustomMeshDef::AddVertices writes their records. ABuffer must hold them and a position; an index past the
    // shared vertices or their sources raises EArgumentOutOfRangeException.
    void WriteSharedVertices(TVertexBuffer& ABuffer, std::span<const uint32_t> AVertices) const;
    // Room for ACount output vertices in the vertex hashes, so that adding that many never rehashes them.
    void ReserveVertices(size_t ACount);

    // Appends one output triangle made of de-duplicated vertices to ATriangles and returns AOffset + 3. CW keeps
    // the source winding starting at the second corner, CCW reverses it. A corner that cannot be read raises before
    // anything is added.
    int AddTriangle(int AOffset, const TTriangleID& ACorners, std::vector<TVertexData>& AVertices,
                    std::vector<TTriangleIndex>& ATriangles, TVertexOrder AOrder);
    // A triangle fan around the first corner; fewer than 3 corners add nothing.
    int AddPolygon(int AOffset, const TPolygonID& ACorners, std::vector<TVertexData>& AVertices,
                   std::vector<TTriangleIndex>& ATriangles, TVertexOrder AOrder);
    // One vertex for every position from AStart on (with the normal, texture channel 0 and colour channel 0 at the
    // same index when present); each appended vertex's index goes to APointIndices. Returns the index of the last
    // vertex added, -1 when none was.
    int AddPoints(int AStart, std::vector<TVertexData>& AVertices, std::vector<uint32_t>& APointIndices);

    // One point per 3 floats; a trailing partial point is dropped.
    void SetPositionSource(std::span<const float> AFloats);
    void SetNormalSource(std::span<const float> AFloats);
    // The lists themselves, taken over.
    void SetPositionSource(std::vector<TPoint3D> APoints) { FPositionSource = std::move(APoints); }
    void SetNormalSource(std::vector<TPoint3D> ANormals) { FNormalSource = std::move(ANormals); }
    // Each normal transformed as a direction (DirectionMatrix) and normalised.
    void SetNormalSource(std::span<const float> AFloats, const TMatrix3D& AMatrix);
    void SetBiNormalSource(std::span<const float> AFloats);
    void SetTangentSource(std::span<const float> AFloats);
    // (count div stride) entries read at stride*i and stride*i + 1, stored as (u, v) or, converting, (u, 1 - v).
    // A channel outside 0..31 or a stride below 2 raises EArgumentOutOfRangeException.
    void SetTextureSource(int AChannel, std::span<const float> AFloats, bool AConvertToUV, int AStride = 2);
    // One colour (R, G, B, A) per 4 floats; channel 0..3.
    void SetColorSource(int AChannel, std::span<const float> AFloats);

    int AddPositionSource(const TPoint3D& APoint);
    int AddPositionSource(float AX, float AY, float AZ) { return AddPositionSource(TPoint3D{AX, AY, AZ}); }
    int AddNormalSource(const TPoint3D& ANormal);
    int AddNormalSource(float AX, float AY, float AZ) { return AddNormalSource(TPoint3D{AX, AY, AZ}); }
    int AddBinormalSource(const TPoint3D& ABinormal);
    int AddBinormalSource(float AX, float AY, float AZ) { return AddBinormalSource(TPoint3D{AX, AY, AZ}); }
    int AddTangentSource(const TPoint3D& ATangent);
    int AddTangentSource(float AX, float AY, float AZ) { return AddTangentSource(TPoint3D{AX, AY, AZ}); }
    // Appends every tangent; returns the index of the last one (-1 for none).
    int AddTangentSource(std::span<const TVector3D> ATangents);
    int AddTextureSource(int AChannel, const TPointF& AUV, bool AConvertToUV);
    int AddTextureSource(int AChannel, float AU, float AV, bool AConvertToUV) {
        return AddTextureSource(AChannel, TPointF{AU, AV}, AConvertToUV);
    }
    int AddColorSource(int AChannel, const TAlphaColorF& AColor);

    // Null outside 0..31 and 0..3.
    const std::vector<TPointF>* GetTextureSourceArray(int AChannel) const;
    const std::vector<TAlphaColorF>* GetColorSourceArray(int AChannel) const;
    const std::vector<TPoint3D>& GetPositionSource() const { return FPositionSource; }
    const std::vector<TPoint3D>& GetNormalSource() const { return FNormalSource; }
    const std::vector<TPoint3D>& GetBiNormalSource() const { return FBiNormalSource; }
    const std::vector<TPoint3D>& GetTangentSource() const { return FTangentSource; }

    const TVertexIndexMap& GetIndexMap() const;
    std::vector<TVertexData>& GetVertices() { return FVertices; }
    std::vector<TTriangleIndex>& GetIndices() { return FIndices; }
    std::vector<uint32_t>& GetPointIndices() { return FPointIndices; }
    TCacheIndexKind GetIndexKind() const { return FIndexKind; }
    void SetIndexKind(TCacheIndexKind AKind) { FIndexKind = AKind; }

    // Kept for the readers that fill the cache.
    bool FUseBuffersAsArray = false;
    bool FNormalsAvailable = false;
    bool FTangentsAvailable = false;
    bool FBinormalsAvailable = false;
    bool FTexCoordsAvailable = false;
    bool FTexCoordsST = false;

private:
    void CheckCorner(const TVertexID& AID) const;
    // CheckCorner for the corner of the shared layout at source index AIndex.
    void CheckSharedIndex(uint32_t AIndex) const;
    // The corner of the shared layout at source index AIndex.
    TVertexID SharedCorner(uint32_t AIndex) const;
    // A hash of that corner's vertex, read from the sources in place; equal vertex bytes give equal hashes.
    uint32_t SharedHash(uint32_t AIndex) const;
    // SameVertexData for the vertices of two source indices.
    bool SameSharedVertex(uint32_t A, uint32_t B) const;
    // Which hash-table slot holds AHash, or the empty one where it goes.
    size_t HashSlotOf(uint32_t AHash) const;
    // GetVertex for a corner CheckCorner has passed.
    void ReadCorner(const TVertexID& AID, TVertexData& AResult) const;
    uint32_t FindOrAddVertex(const TVertexData& AVertex, uint32_t AHash, std::vector<TVertexData>& AVertices);
    // The vertices of corners CheckCorner has passed, in turn: each corner is read and hashed, and its slot of the
    // hash table fetched, a few corners before it is looked up.
    void ResolveCorners(std::span<const TVertexID> ACorners, std::vector<TVertexData>& AVertices,
                        std::span<uint32_t> AResult);
    void RecordIndex(uint32_t APosition, uint32_t AVertex);
    void ClearHashes();
    // Doubles the table, or more to reach AMinSize slots.
    void GrowHashTable(size_t AMinSize = 0);

    bool FDestroyed = false;
    std::vector<TPoint3D> FPositionSource;
    std::vector<TPoint3D> FNormalSource;
    std::vector<TPoint3D> FBiNormalSource;
    std::vector<TPoint3D> FTangentSource;
    std::array<std::vector<TPointF>, MaxTextureSources> FTextureSource;
    std::array<std::vector<TAlphaColorF>, MaxColorSources> FColorSource;
    // Source position -> output vertices, kept flat while corners are added and turned into the map when it is
    // asked for: the first vertex of a position in a slot of its own (most positions make one vertex), later ones
    // linked newest first, so a new position costs no allocation of its own.
    struct TIndexLink {
        uint32_t Vertex;
        int32_t Next;  // -1: end of the position's list
    };
    static constexpr uint32_t NoVertex = UINT32_MAX;
    std::vector<uint32_t> FIndexFirst;  // by position
    std::vector<int32_t> FIndexHeads;   // by position, once a position has a second vertex; -1: none
    std::vector<TIndexLink> FIndexLinks;
    mutable TVertexIndexMap FIndexMap;
    mutable bool FIndexMapStale = false;
    // Vertex hashes as an open-addressing table (hash -> newest vertex with it) plus a chain through the older
    // vertices of the same hash, so a new vertex costs no allocation of its own. The chain belongs to one vertex
    // list: a different or shrunken list starts the hashes afresh, so no index past that list is ever handed back.
    struct THashSlot {
        uint32_t Hash = 0;
        int32_t Head = -1;  // -1: empty slot
    };
    // Vertex AIndex of the hashed list becomes the newest under ASlot's hash.
    void LinkHashedVertex(THashSlot& ASlot, uint32_t AHash, size_t AIndex);
    std::vector<THashSlot> FVertexHashes;
    std::vector<int32_t> FVertexChain;
    size_t FHashCount = 0;
    const void* FHashedList = nullptr;  // the record list, or FSharedVertices
    size_t FHashedLength = 0;
    std::vector<TVertexData> FVertices;
    // Shared-index vertices: each one's source index, all of one layout.
    std::vector<uint32_t> FSharedVertices;
    TSharedIndexLayout FSharedLayout;
    std::vector<TTriangleIndex> FIndices;
    std::vector<uint32_t> FPointIndices;
    TCacheIndexKind FIndexKind = TCacheIndexKind::ikTriangleIndex;
    // Corners read ahead of their lookup, reused so a corner allocates nothing.
    static constexpr size_t ReadAhead = 8;
    std::array<TVertexData, ReadAhead> FScratch;
};
