/*
 * Turns per-corner index tuples into deduplicated vertex records for building meshes, and supplies
 * attribute bindings, direction transforms and a buffer exchange helper. TVertexCache holds source
 * arrays filled by the Set and Add methods. Corner methods read each corner into a TVertexData,
 * hash it, and look it up in an open-addressing table whose slots chain every list index sharing
 * one hash, so equal corners share one output index. AddSharedVertices does the same for layouts
 * where one index selects every element, keeping source indices instead of records, and
 * WriteSharedVertices writes them straight into a vertex buffer. Every lookup also records which
 * output vertices came from each position, and GetIndexMap assembles that on demand.
 */
#include "lib/formats/vertex_format.h"

#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "lib/formats/model_def.h"

// ---- Attribute binding ----

TVertexAttributeBinding GetVertexAttributeBinding(TVertexFormat AElement) {
    // The Color and ColorF kinds of one channel get the same slot number, name and component
    // count, and differ only in the final flag.
    switch (AElement) {
        case TVertexFormat::Vertex:
            return {0, "a_Position", 3, false};
        case TVertexFormat::Normal:
            return {1, "a_Normal", 3, false};
        case TVertexFormat::Color0:
            return {2, "a_Color", 4, true};
        case TVertexFormat::Color1:
            return {3, "a_Color1", 4, true};
        case TVertexFormat::Color2:
            return {4, "a_Color2", 4, true};
        case TVertexFormat::Color3:
            return {5, "a_Color3", 4, true};
        case TVertexFormat::ColorF0:
            return {2, "a_Color", 4, false};
        case TVertexFormat::ColorF1:
            return {3, "a_Color1", 4, false};
        case TVertexFormat::ColorF2:
            return {4, "a_Color2", 4, false};
        case TVertexFormat::ColorF3:
            return {5, "a_Color3", 4, false};
        case TVertexFormat::TexCoord0:
            return {6, "a_TexCoord0", 2, false};
        case TVertexFormat::TexCoord1:
            return {7, "a_TexCoord1", 2, false};
        case TVertexFormat::TexCoord2:
            return {8, "a_TexCoord2", 2, false};
        case TVertexFormat::TexCoord3:
            return {9, "a_TexCoord3", 2, false};
        case TVertexFormat::BiNormal:
            return {10, "a_Binormal", 3, false};
        case TVertexFormat::Tangent:
            return {11, "a_Tangent", 3, false};
    }
    // This is reached only for a value outside the listed enumerators, such as an integer cast to
    // TVertexFormat.
    throw EArgumentOutOfRangeException("Argument out of range");
}

// ---- Buffer exchange ----

void DirtyHackApplyMeshDataBuffers(TMeshData& AData, const TVertexBuffer* AVertices, const TIndexBuffer* AIndices) {
    // A vertex-copy failure leaves as EVertexDataCopyError. Any other std::exception is wrapped
    // with the function name. A null vertex pointer keeps the current vertices, and a null or
    // empty index buffer keeps the current indices. The bounding box is flagged for an update
    // whenever no exception escapes.
    try {
        if (AVertices) {
            try {
                AData.GetVertexBuffer().Assign(*AVertices);
            } catch (const std::exception& E) {
                throw EVertexDataCopyError(std::string("failed to copy vertex data to buffer: ") + E.what());
            }
        }
        if (AIndices && AIndices->GetSize() > 0) AData.GetIndexBuffer().Assign(*AIndices);
        AData.BoundingBoxNeedsUpdate();
    } catch (const EVertexDataCopyError&) {
        throw;
    } catch (const std::exception& E) {
        throw Exception(std::string("DirtyHackApplyMeshDataBuffers() : ") + E.what());
    }
}

// ---- Directions ----

TMatrix3D DirectionMatrix(const TMatrix3D& AMatrix) {
    TMatrix3D Block = AMatrix;
    // Clearing the fourth row and column keeps only the 3x3 linear part, so translation and
    // projection have no effect on directions.
    Block.m14 = Block.m24 = Block.m34 = 0;
    Block.m41 = Block.m42 = Block.m43 = 0;
    Block.m44 = 1;
    const float Det = Block.Determinant();
    if (Det == 0.0f || !std::isfinite(Det)) return Block;
    // The inverse-transpose keeps normals perpendicular to surfaces under non-uniform scale. Under
    // scale (2,1,1), the normal (1,1,0) maps along (0.5,1,0) before normalising. A singular or
    // non-finite block is returned stripped but not inverted.
    return Block.Inverse().Transpose();
}

TPoint3D TransformDirection(const TPoint3D& ADirection, const TMatrix3D& ADirectionMatrix) {
    // With w set to 0, any translation drops out. The result is normalised to unit length.
    return (TVector3D::Create(ADirection, 0.0f) * ADirectionMatrix).ToPoint3D().Normalize();
}

// ---- Hashing and equality ----

namespace {

// The hashed key: the four points, two texture coordinates, two colours, the smoothing group and the flags.
constexpr size_t KeySize = 104;

// CRC-32 of the whole key, zero fill included, so equal vertices always hash alike. The polynomial and the values
// are zlib's; the routine folds with carry-less multiplies where the processor has them.
uint32_t KeyCrc(const unsigned char* AKey) {
    return libdeflate_crc32(0, AKey, KeySize);
}

}  // namespace

uint32_t VertexDataHash(const TVertexData& AVertex) {
    // Zero-filling makes the bytes after the present elements identical for all vertices. With one
    // texture coordinate and no colours, the smoothing group lands at byte 56, the flags at byte
    // 60, and the rest stays zero.
    unsigned char Key[KeySize] = {};
    std::memcpy(Key, &AVertex.Position, 12);
    std::memcpy(Key + 12, &AVertex.Normal, 12);
    std::memcpy(Key + 24, &AVertex.Binormal, 12);
    std::memcpy(Key + 36, &AVertex.Tangent, 12);
    // Copies of fixed sizes, which the compiler inlines.
    size_t At = 48;
    // Only the first two texture coordinates and colours enter the key. Vertices that differ only
    // in later channels hash alike, and SameVertexData tells them apart.
    for (int I = 0; I < std::min(AVertex.TexCoords.size(), 2); ++I, At += 8)
        std::memcpy(Key + At, &AVertex.TexCoords[I], 8);
    for (int I = 0; I < std::min(AVertex.Colors.size(), 2); ++I, At += 16)
        std::memcpy(Key + At, &AVertex.Colors[I], 16);
    std::memcpy(Key + At, &AVertex.SmoothGroup, 4);
    std::memcpy(Key + At + 4, &AVertex.Flags, 4);
    return KeyCrc(Key);
}

namespace {

bool NearPoint(const TPoint3D& A, const TPoint3D& B) {
    // For example, 1.0 and 1.00005 count as near, while 1.0 and 1.0002 do not.
    constexpr float Eps = 1E-4f;
    return std::fabs(A.X - B.X) <= Eps && std::fabs(A.Y - B.Y) <= Eps && std::fabs(A.Z - B.Z) <= Eps;
}

[[noreturn]] void ListRangeError() {
    throw EArgumentOutOfRangeException("Argument out of range");
}

template <typename T>
bool InList(int32_t AIndex, const std::vector<T>& AList) {
    // Negative indices, including the -1 used for an absent element, are never in the list.
    return AIndex >= 0 && static_cast<size_t>(AIndex) < AList.size();
}

void CheckTextureChannel(int AChannel) {
    if (AChannel < 0 || AChannel >= MaxTextureSources)
        throw EArgumentOutOfRangeException("invalid texture channel: " + std::to_string(AChannel));
}

void CheckColorChannel(int AChannel) {
    if (AChannel < 0 || AChannel >= MaxColorSources)
        throw EArgumentOutOfRangeException("invalid color channel: " + std::to_string(AChannel));
}

std::vector<TPoint3D> PointsFromFloats(std::span<const float> AFloats) {
    // Trailing floats that do not complete a point are dropped, so 7 floats give 2 points.
    std::vector<TPoint3D> Result(AFloats.size() / 3);
    for (size_t I = 0; I < Result.size(); ++I) Result[I] = {AFloats[3 * I], AFloats[3 * I + 1], AFloats[3 * I + 2]};
    return Result;
}

int LastIndex(size_t ASize) {
    // An empty list gives -1.
    return static_cast<int>(ASize) - 1;
}

}  // namespace

bool SameVertexData(const TVertexData& A, const TVertexData& B) {
    // Points compare within the NearPoint tolerance on each axis. Smoothing group, flags, texture
    // coordinates and colours must be exactly equal.
    return NearPoint(A.Position, B.Position) && NearPoint(A.Normal, B.Normal) && NearPoint(A.Binormal, B.Binormal) &&
           NearPoint(A.Tangent, B.Tangent) && A.SmoothGroup == B.SmoothGroup && A.Flags == B.Flags &&
           A.TexCoords == B.TexCoords && A.Colors == B.Colors;
}

// ---- TVertexCache ----

TVertexCache::TVertexCache(int ADefaultCapacity) {
    // A capacity of zero or less reserves nothing.
    if (ADefaultCapacity > 0) {
        const size_t C = static_cast<size_t>(ADefaultCapacity);
        FPositionSource.reserve(C);
        FNormalSource.reserve(C);
        FBiNormalSource.reserve(C);
        FTangentSource.reserve(C);
        FVertices.reserve(C);
        FIndices.reserve(C);
        FIndexFirst.reserve(C);
    }
}

TVertexCache::~TVertexCache() {
    FDestroyed = true;
}

// ClearBuffers drops the sources, shared vertices, index maps and hash table but keeps FVertices,
// FIndices and FPointIndices. ClearAll clears those as well.
void TVertexCache::ClearBuffers() {
    FNormalsAvailable = FTangentsAvailable = FBinormalsAvailable = FTexCoordsAvailable = FTexCoordsST = false;
    FPositionSource.clear();
    FNormalSource.clear();
    FBiNormalSource.clear();
    FTangentSource.clear();
    for (auto& L : FTextureSource) L.clear();
    for (auto& L : FColorSource) L.clear();
    FSharedVertices.clear();
    ClearMaps();
}

void TVertexCache::ClearAll() {
    ClearBuffers();
    FVertices.clear();
    FIndices.clear();
    FPointIndices.clear();
}

void TVertexCache::ClearMaps() {
    FIndexFirst.clear();
    FIndexHeads.clear();
    FIndexLinks.clear();
    FIndexMap.clear();
    FIndexMapStale = false;
    ClearHashes();
}

const TVertexIndexMap& TVertexCache::GetIndexMap() const {
    // FIndexMap is rebuilt lazily from FIndexFirst and the link chains. RecordIndex prepends
    // links, so a chain walk yields the newest first and the list is reversed. For example, if
    // position 5 received vertices 7, 9 and 12 in that order, the chain yields [12, 9] and the map
    // entry becomes [7, 9, 12].
    if (!FIndexMapStale) return FIndexMap;
    FIndexMap.clear();
    std::vector<uint32_t> Later;
    for (size_t P = 0; P < FIndexFirst.size(); ++P) {
        if (FIndexFirst[P] == NoVertex) continue;
        Later.clear();
        if (P < FIndexHeads.size())
            for (int32_t L = FIndexHeads[P]; L >= 0; L = FIndexLinks[static_cast<size_t>(L)].Next)
                Later.push_back(FIndexLinks[static_cast<size_t>(L)].Vertex);
        std::vector<uint32_t> Outputs{FIndexFirst[P]};
        Outputs.insert(Outputs.end(), Later.rbegin(), Later.rend());
        FIndexMap.emplace(static_cast<uint32_t>(P), std::move(Outputs));
    }
    FIndexMapStale = false;
    return FIndexMap;
}

void TVertexCache::ClearVirtualData() {
    ClearMaps();
    FNormalsAvailable = FTangentsAvailable = FBinormalsAvailable = FTexCoordsAvailable = FTexCoordsST = false;
    FVertices.clear();
    FSharedVertices.clear();
    FIndices.clear();
    FPointIndices.clear();
}

void TVertexCache::ClearHashes() {
    // The table keeps its size with every slot emptied. Clearing FHashedList makes the next lookup
    // rebind to whichever list it is given.
    std::fill(FVertexHashes.begin(), FVertexHashes.end(), THashSlot{});
    FHashCount = 0;
    FVertexChain.clear();
    FHashedList = nullptr;
    FHashedLength = 0;
}

void TVertexCache::DoOnCreateSubMesh(TMeshDef*, TMeshDef*) {}

// The default hooks create no sub-mesh and no default material. A material reference is the mesh's
// current material, returned only when both mesh and material are given.
TMaterialDef* TVertexCache::DoOnCreateDefaultMaterial(TMeshDef*) {
    return nullptr;
}

TMaterialRefDef* TVertexCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) {
    if (!AMesh || !AMaterial) return nullptr;
    return AMesh->GetMaterial();
}

void TVertexCache::CheckCorner(const TVertexID& AID) const {
    // Only the position must be valid. Binormal and tangent indices are checked only when
    // non-negative and their source is non-empty, matching ReadCorner. Normal, texture and colour
    // indices are not checked, because ReadCorner substitutes defaults for out-of-range ones.
    if (!InList(AID.Position, FPositionSource)) {
        throw EArgumentOutOfRangeException(
            "invalid index for vertex position coordinate: " + std::to_string(AID.Position) + " < " +
            std::to_string(FPositionSource.size()));
    }
    if (AID.Binormal >= 0 && !FBiNormalSource.empty() && !InList(AID.Binormal, FBiNormalSource)) ListRangeError();
    if (AID.Tangent >= 0 && !FTangentSource.empty() && !InList(AID.Tangent, FTangentSource)) ListRangeError();
}

TVertexData TVertexCache::GetVertex(const TVertexID& AID) const {
    TVertexData Result;
    GetVertex(AID, Result);
    return Result;
}

void TVertexCache::GetVertex(const TVertexID& AID, TVertexData& AResult) const {
    CheckCorner(AID);
    ReadCorner(AID, AResult);
}

void TVertexCache::ReadCorner(const TVertexID& AID, TVertexData& AResult) const {
    // This assumes CheckCorner has passed. Missing texture coordinates, normals or tangents set
    // the matching Calc flags, while a missing binormal becomes zero without a flag.
    AResult.Flags = 0;
    AResult.Position = FPositionSource[static_cast<size_t>(AID.Position)];
    AResult.SmoothGroup = AID.SmoothGroup;

    // The count is clamped to 0..MaxTextureSources, so a negative count reads no channel and sets
    // CalcTexCoords.
    const int TexCount = std::clamp<int>(AID.Textures.Count, 0, MaxTextureSources);
    if (TexCount < 1) AResult.Flags |= CalcTexCoords;
    AResult.TexCoords.resize(TexCount);
    for (int I = 0; I < TexCount; ++I) {
        const auto& Channel = FTextureSource[static_cast<size_t>(I)];
        const int32_t Index = AID.Textures.Indices[static_cast<size_t>(I)];
        AResult.TexCoords[I] = InList(Index, Channel) ? Channel[static_cast<size_t>(Index)] : TPointF{};
    }

    if (InList(AID.Normal, FNormalSource)) {
        AResult.Normal = FNormalSource[static_cast<size_t>(AID.Normal)];
    } else {
        AResult.Flags |= CalcNormals;
        AResult.Normal = TPoint3D::Zero;
    }
    AResult.Binormal = (AID.Binormal < 0 || FBiNormalSource.empty())
                           ? TPoint3D::Zero
                           : FBiNormalSource[static_cast<size_t>(AID.Binormal)];
    if (AID.Tangent < 0 || FTangentSource.empty()) {
        AResult.Tangent = TPoint3D::Zero;
        AResult.Flags |= CalcTangents;
    } else {
        AResult.Tangent = FTangentSource[static_cast<size_t>(AID.Tangent)];
    }

    const int ColorCount = std::clamp<int>(AID.Colors.Count, 0, MaxColorSources);
    AResult.Colors.resize(ColorCount);
    for (int I = 0; I < ColorCount; ++I) {
        const auto& Channel = FColorSource[static_cast<size_t>(I)];
        const int32_t Index = AID.Colors.Indices[static_cast<size_t>(I)];
        // A colour index outside its channel gives opaque black.
        AResult.Colors[I] = InList(Index, Channel) ? Channel[static_cast<size_t>(Index)] : TAlphaColorF{0, 0, 0, 1};
    }
}

void TVertexCache::GrowHashTable(size_t AMinSize) {
    // The size stays a power of two, at least 64 and at least double the current size, so masking
    // replaces modulo. Slots are re-probed linearly, and the vertex chains move with their slot
    // heads unchanged.
    size_t Size = std::max<size_t>(64, FVertexHashes.size() * 2);
    while (Size < AMinSize) Size *= 2;
    std::vector<THashSlot> Old = std::move(FVertexHashes);
    FVertexHashes.assign(Size, THashSlot{});
    const size_t Mask = FVertexHashes.size() - 1;
    for (const THashSlot& S : Old) {
        if (S.Head < 0) continue;
        size_t At = S.Hash & Mask;
        while (FVertexHashes[At].Head >= 0) At = (At + 1) & Mask;
        FVertexHashes[At] = S;
    }
}

uint32_t TVertexCache::FindOrAddVertex(const TVertexData& AVertex, uint32_t AHash,
                                       std::vector<TVertexData>& AVertices) {
    // Chains hold indices into one particular list. Switching lists, or a list shorter than when
    // it was last hashed, makes them meaningless, so the table is emptied.
    if (&AVertices != FHashedList || AVertices.size() < FHashedLength) {
        ClearHashes();
        FHashedList = &AVertices;
    }
    // The table is kept at most half full, which guarantees probing finds an empty slot. The first
    // call grows the empty table to 64 slots. At 64 slots with 32 hashes, (33)*2 = 66 > 64, so it
    // grows to 128.
    if ((FHashCount + 1) * 2 > FVertexHashes.size()) GrowHashTable();

    THashSlot& Slot = FVertexHashes[HashSlotOf(AHash)];
    for (int32_t I = Slot.Head; I >= 0; I = FVertexChain[static_cast<size_t>(I)]) {
        // The size test skips chain entries past the end of the list.
        if (static_cast<size_t>(I) < AVertices.size() && SameVertexData(AVertices[static_cast<size_t>(I)], AVertex))
            return static_cast<uint32_t>(I);
    }

    const size_t Index = AVertices.size();
    // Chain links and slot heads are int32_t with -1 as the end marker, so larger indices cannot
    // be linked.
    if (Index > static_cast<size_t>(INT32_MAX)) throw EArgumentOutOfRangeException("vertex list too long");
    AVertices.push_back(AVertex);
    LinkHashedVertex(Slot, AHash, Index);
    FHashedLength = AVertices.size();
    return static_cast<uint32_t>(Index);
}

size_t TVertexCache::HashSlotOf(uint32_t AHash) const {
    // Each slot holds one distinct 32-bit hash. Probing stops at the slot with that hash or at the
    // first empty slot, where a new hash would go.
    const size_t Mask = FVertexHashes.size() - 1;
    size_t At = AHash & Mask;
    while (FVertexHashes[At].Head >= 0 && FVertexHashes[At].Hash != AHash) At = (At + 1) & Mask;
    return At;
}

void TVertexCache::LinkHashedVertex(THashSlot& ASlot, uint32_t AHash, size_t AIndex) {
    // The new index is prepended to the slot's chain. A slot used for the first time counts as one
    // more distinct hash toward the load limit.
    if (FVertexChain.size() <= AIndex) FVertexChain.resize(AIndex + 1, -1);
    if (ASlot.Head < 0) {
        ASlot.Hash = AHash;
        ++FHashCount;
    }
    FVertexChain[AIndex] = ASlot.Head;
    ASlot.Head = static_cast<int32_t>(AIndex);
}

void TVertexCache::ReserveVertices(size_t ACount) {
    // A table is grown once it would be more than half full.
    const size_t Slots = ACount > SIZE_MAX / 4 ? SIZE_MAX / 4 : 2 * ACount;
    if (FVertexHashes.size() < Slots) GrowHashTable(Slots);
    FVertexChain.reserve(ACount);
}

void TVertexCache::RecordIndex(uint32_t APosition, uint32_t AVertex) {
    // The first vertex of each position sits in the dense FIndexFirst. Further distinct vertices
    // go into a prepended linked list. Growing FIndexFirst to at least the position count avoids
    // repeated resizing. A pair already recorded leaves the map fresh.
    if (APosition >= FIndexFirst.size())
        FIndexFirst.resize(std::max<size_t>(APosition + 1, FPositionSource.size()), NoVertex);
    uint32_t& First = FIndexFirst[APosition];
    if (First == AVertex) return;
    if (First == NoVertex) {
        First = AVertex;
        FIndexMapStale = true;
        return;
    }
    if (APosition >= FIndexHeads.size()) FIndexHeads.resize(FIndexFirst.size(), -1);
    int32_t& Head = FIndexHeads[APosition];
    for (int32_t L = Head; L >= 0; L = FIndexLinks[static_cast<size_t>(L)].Next)
        if (FIndexLinks[static_cast<size_t>(L)].Vertex == AVertex) return;
    FIndexLinks.push_back({AVertex, Head});
    Head = static_cast<int32_t>(FIndexLinks.size() - 1);
    FIndexMapStale = true;
}

// A lookup mostly waits for its slot of the hash table to come from memory: fetching the slots of the next few
// corners meanwhile overlaps those waits. Only the order of the lookups counts for the result, and that stays.
void TVertexCache::ResolveCorners(std::span<const TVertexID> ACorners, std::vector<TVertexData>& AVertices,
                                  std::span<uint32_t> AResult) {
    // Hashes and FScratch form rings of ReadAhead entries. Stage(K) fills entry K % ReadAhead,
    // which iteration K consumes before Stage(K + ReadAhead) overwrites it. Only the home slot is
    // prefetched, because the lookup may probe further.
    std::array<uint32_t, ReadAhead> Hashes;
    const auto Stage = [&](size_t K) {
        TVertexData& V = FScratch[K % ReadAhead];
        ReadCorner(ACorners[K], V);
        const uint32_t Hash = VertexDataHash(V);
        Hashes[K % ReadAhead] = Hash;
        if (!FVertexHashes.empty()) __builtin_prefetch(&FVertexHashes[Hash & (FVertexHashes.size() - 1)]);
    };
    const size_t Count = ACorners.size();
    for (size_t K = 0; K < std::min(Count, ReadAhead); ++K) Stage(K);
    for (size_t K = 0; K < Count; ++K) {
        const uint32_t Index = FindOrAddVertex(FScratch[K % ReadAhead], Hashes[K % ReadAhead], AVertices);
        RecordIndex(static_cast<uint32_t>(ACorners[K].Position), Index);
        AResult[K] = Index;
        if (K + ReadAhead < Count) Stage(K + ReadAhead);
    }
}

uint32_t TVertexCache::AddVertex(const TVertexID& AID, std::vector<TVertexData>& AVertices) {
    // The corner is checked first, because ResolveCorners reads sources without checking.
    CheckCorner(AID);
    uint32_t Index = 0;
    ResolveCorners({&AID, 1}, AVertices, {&Index, 1});
    return Index;
}

void TVertexCache::AddVertices(std::span<const TVertexID> ACorners, std::vector<TVertexData>& AVertices,
                               std::span<uint32_t> AResult) {
    if (AResult.size() < ACorners.size()) throw EArgumentOutOfRangeException("Argument out of range");
    // All corners are checked before any is resolved, so one bad corner adds nothing.
    for (const TVertexID& C : ACorners) CheckCorner(C);
    ResolveCorners(ACorners, AVertices, AResult);
}

// ---- Shared-index vertices ----
// What ReadCorner makes of the corner of the shared layout at one index, read from the sources in place.

void TVertexCache::CheckSharedIndex(uint32_t AIndex) const {
    // Binormals and tangents are checked only when the layout uses them and their source is
    // non-empty. Normals, texture coordinates and colours out of range fall back to defaults
    // instead.
    if (AIndex >= FPositionSource.size()) {
        throw EArgumentOutOfRangeException("invalid index for vertex position coordinate: " + std::to_string(AIndex) +
                                           " < " + std::to_string(FPositionSource.size()));
    }
    if (FSharedLayout.Binormals && !FBiNormalSource.empty() && AIndex >= FBiNormalSource.size()) ListRangeError();
    if (FSharedLayout.Tangents && !FTangentSource.empty() && AIndex >= FTangentSource.size()) ListRangeError();
}

TVertexID TVertexCache::SharedCorner(uint32_t AIndex) const {
    // The clamp keeps the int32_t fields non-negative.
    const auto Index = static_cast<int32_t>(std::min<uint32_t>(AIndex, INT32_MAX));
    TVertexID Id;
    Id.Position = Index;
    Id.Normal = FSharedLayout.Normals ? Index : -1;
    Id.Binormal = FSharedLayout.Binormals ? Index : -1;
    Id.Tangent = FSharedLayout.Tangents ? Index : -1;
    Id.Textures.Count = static_cast<int8_t>(FSharedLayout.TexCoords);
    for (int I = 0; I < FSharedLayout.TexCoords; ++I) Id.Textures.Indices[static_cast<size_t>(I)] = Index;
    Id.Colors.Count = static_cast<int8_t>(FSharedLayout.Colors);
    for (int I = 0; I < FSharedLayout.Colors; ++I) Id.Colors.Indices[static_cast<size_t>(I)] = Index;
    Id.SmoothGroup = FSharedLayout.SmoothGroup;
    return Id;
}

namespace {

TPointF TexCoordAt(const std::vector<TPointF>& AChannel, uint32_t AIndex) {
    return AIndex < AChannel.size() ? AChannel[AIndex] : TPointF{};
}

TAlphaColorF ColorAt(const std::vector<TAlphaColorF>& AChannel, uint32_t AIndex) {
    return AIndex < AChannel.size() ? AChannel[AIndex] : TAlphaColorF{0, 0, 0, 1};
}

}  // namespace

// Only vertices of equal bytes must hash alike (the comparison decides the rest), so the shared path need not pay
// for the records' CRC of a full key: the elements the layout reads, packed, are mixed a 64-bit word at a time.
uint32_t TVertexCache::SharedHash(uint32_t AIndex) const {
    const TSharedIndexLayout& L = FSharedLayout;
    // The buffer is 104 bytes although at most 100 are filled, because the last 8-byte word read
    // starts at byte 96. The unfilled tail reads as zeros, so equal elements always give equal
    // words.
    unsigned char Key[KeySize] = {};  // at most 4 points, 2 coordinates, 2 colours and the flags: 100 bytes
    size_t At = 0;
    const auto Add = [&Key, &At](const auto& AValue) {
        std::memcpy(Key + At, &AValue, sizeof(AValue));
        At += sizeof(AValue);
    };
    TVertexDataFlags Flags = 0;
    // The Calc flags follow the same rules ReadCorner applies to SharedCorner, so the flag bytes
    // agree with what GetSharedVertex returns.
    Add(FPositionSource[AIndex]);
    if (L.Normals && AIndex < FNormalSource.size())
        Add(FNormalSource[AIndex]);
    else
        Flags |= CalcNormals;
    if (L.Binormals && !FBiNormalSource.empty()) Add(FBiNormalSource[AIndex]);
    if (L.Tangents && !FTangentSource.empty())
        Add(FTangentSource[AIndex]);
    else
        Flags |= CalcTangents;
    if (L.TexCoords < 1) Flags |= CalcTexCoords;
    for (int I = 0; I < std::min(L.TexCoords, 2); ++I) Add(TexCoordAt(FTextureSource[static_cast<size_t>(I)], AIndex));
    for (int I = 0; I < std::min(L.Colors, 2); ++I) Add(ColorAt(FColorSource[static_cast<size_t>(I)], AIndex));
    Add(Flags);
    uint64_t Hash = 0x9E3779B97F4A7C15ull;
    for (size_t I = 0; I < At; I += 8) {
        uint64_t Word;
        std::memcpy(&Word, Key + I, sizeof(Word));
        Hash = (Hash ^ Word) * 0xFF51AFD7ED558CCDull;
        Hash ^= Hash >> 32;
    }
    Hash *= 0xC4CEB9FE1A85EC53ull;
    return static_cast<uint32_t>(Hash ^ (Hash >> 29));
}

bool TVertexCache::SameSharedVertex(uint32_t A, uint32_t B) const {
    // A and B are source indices compared element by element under the current layout. The
    // smoothing group is the same for all shared vertices, so it is not compared.
    const TSharedIndexLayout& L = FSharedLayout;
    if (!NearPoint(FPositionSource[A], FPositionSource[B])) return false;
    // A normal or tangent present for one index and absent for the other differs in the flags.
    if (L.Normals && (A < FNormalSource.size()) != (B < FNormalSource.size())) return false;
    if (L.Normals && A < FNormalSource.size() && !NearPoint(FNormalSource[A], FNormalSource[B])) return false;
    if (L.Binormals && !FBiNormalSource.empty() && !NearPoint(FBiNormalSource[A], FBiNormalSource[B])) return false;
    if (L.Tangents && !FTangentSource.empty() && !NearPoint(FTangentSource[A], FTangentSource[B])) return false;
    for (int I = 0; I < L.TexCoords; ++I) {
        const auto& Channel = FTextureSource[static_cast<size_t>(I)];
        if (!(TexCoordAt(Channel, A) == TexCoordAt(Channel, B))) return false;
    }
    for (int I = 0; I < L.Colors; ++I) {
        const auto& Channel = FColorSource[static_cast<size_t>(I)];
        if (!(ColorAt(Channel, A) == ColorAt(Channel, B))) return false;
    }
    return true;
}

void TVertexCache::AddSharedVertices(const TSharedIndexLayout& ALayout, std::span<const uint32_t> AIndices,
                                     std::span<uint32_t> AResult) {
    if (AResult.size() < AIndices.size()) throw EArgumentOutOfRangeException("Argument out of range");
    // The clamped layout is compared against the stored one, because each shared vertex keeps only
    // its source index and is always read back with FSharedLayout.
    TSharedIndexLayout Layout = ALayout;
    Layout.TexCoords = std::clamp(Layout.TexCoords, 0, MaxTextureSources);
    Layout.Colors = std::clamp(Layout.Colors, 0, MaxColorSources);
    if (!FSharedVertices.empty() && !(Layout == FSharedLayout))
        throw EArgumentException("the shared vertices already added have another layout");
    // CheckSharedIndex reads FSharedLayout, so the new layout must be installed before the check.
    // It is restored if any index fails, and nothing is added in that case.
    const TSharedIndexLayout Previous = std::exchange(FSharedLayout, Layout);
    try {
        for (uint32_t Index : AIndices) CheckSharedIndex(Index);
    } catch (...) {
        FSharedLayout = Previous;
        throw;
    }
    // Only the table is cleared here, so alternating between corner lists and the shared list
    // rebuilds the hashes on each switch.
    if (FHashedList != &FSharedVertices) {
        ClearHashes();
        FHashedList = &FSharedVertices;
    }

    // As ResolveCorners: each index's key is hashed and its slot fetched a few indices before it is looked up.
    std::array<uint32_t, ReadAhead> Hashes;
    const auto Stage = [&](size_t K) {
        const uint32_t Hash = SharedHash(AIndices[K]);
        Hashes[K % ReadAhead] = Hash;
        if (!FVertexHashes.empty()) __builtin_prefetch(&FVertexHashes[Hash & (FVertexHashes.size() - 1)]);
    };
    const size_t Count = AIndices.size();
    for (size_t K = 0; K < std::min(Count, ReadAhead); ++K) Stage(K);
    for (size_t K = 0; K < Count; ++K) {
        const uint32_t Source = AIndices[K], Hash = Hashes[K % ReadAhead];
        if ((FHashCount + 1) * 2 > FVertexHashes.size()) GrowHashTable();
        THashSlot& Slot = FVertexHashes[HashSlotOf(Hash)];
        uint32_t Vertex = NoVertex;
        // The chain walk stops at the first match, so a source equal to an earlier one reuses that
        // earlier vertex.
        for (int32_t I = Slot.Head; I >= 0 && Vertex == NoVertex; I = FVertexChain[static_cast<size_t>(I)])
            if (SameSharedVertex(FSharedVertices[static_cast<size_t>(I)], Source)) Vertex = static_cast<uint32_t>(I);
        if (Vertex == NoVertex) {
            const size_t Index = FSharedVertices.size();
            if (Index > static_cast<size_t>(INT32_MAX)) throw EArgumentOutOfRangeException("vertex list too long");
            FSharedVertices.push_back(Source);
            LinkHashedVertex(Slot, Hash, Index);
            Vertex = static_cast<uint32_t>(Index);
        }
        RecordIndex(Source, Vertex);
        AResult[K] = Vertex;
        if (K + ReadAhead < Count) Stage(K + ReadAhead);
    }
    FHashedLength = FSharedVertices.size();
}

TVertexData TVertexCache::GetSharedVertex(uint32_t AVertex) const {
    // The source is checked again because the sources may have been replaced since the vertex was
    // added.
    if (AVertex >= FSharedVertices.size()) ListRangeError();
    const uint32_t Source = FSharedVertices[AVertex];
    CheckSharedIndex(Source);
    TVertexData Result;
    ReadCorner(SharedCorner(Source), Result);
    return Result;
}

void TVertexCache::WriteSharedVertices(TVertexBuffer& ABuffer, std::span<const uint32_t> AVertices) const {
    const int Position = ABuffer.GetElementOffset(TVertexFormat::Vertex);
    if (Position < 0) throw EArgumentException("Vertex format lacks the requested element");
    // All vertices are validated before any byte is written, so a failing call leaves the buffer
    // untouched. Vertex K goes to row K, Stride bytes apart.
    if (AVertices.size() > static_cast<size_t>(ABuffer.GetLength())) ListRangeError();
    for (uint32_t V : AVertices) {
        if (V >= FSharedVertices.size()) ListRangeError();
        CheckSharedIndex(FSharedVertices[V]);
    }
    const TSharedIndexLayout& L = FSharedLayout;
    const size_t Stride = static_cast<size_t>(ABuffer.GetVertexSize());
    const int Normal = ABuffer.GetElementOffset(TVertexFormat::Normal);
    const int Binormal = ABuffer.GetElementOffset(TVertexFormat::BiNormal);
    const int Tangent = ABuffer.GetElementOffset(TVertexFormat::Tangent);
    int TexCoords[4];
    for (int C = 0; C < 4; ++C)
        TexCoords[C] =
            ABuffer.GetElementOffset(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + C));
    const TVertexFormats F = ABuffer.GetFormat();
    bool Colors[4];
    for (int C = 0; C < 4; ++C)
        Colors[C] = F.Contains(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::Color0) + C)) ||
                    F.Contains(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::ColorF0) + C));
    const bool Normals = L.Normals, Binormals = L.Binormals && !FBiNormalSource.empty(),
               Tangents = L.Tangents && !FTangentSource.empty();
    uint8_t* Base = ABuffer.GetBuffer();
    for (size_t K = 0; K < AVertices.size(); ++K) {
        const uint32_t S = FSharedVertices[AVertices[K]];
        uint8_t* Target = Base + K * Stride;
        const auto Put = [Target](int AOffset, const auto& AValue) {
            // An offset of -1 means the buffer lacks that element, so the element is skipped.
            if (AOffset >= 0) std::memcpy(Target + AOffset, &AValue, sizeof(AValue));
        };
        Put(Position, FPositionSource[S]);
        Put(Normal, Normals && S < FNormalSource.size() ? FNormalSource[S] : TPoint3D::Zero);
        Put(Binormal, Binormals ? FBiNormalSource[S] : TPoint3D::Zero);
        Put(Tangent, Tangents ? FTangentSource[S] : TPoint3D::Zero);
        for (int C = 0; C < std::min(L.TexCoords, 4); ++C)
            Put(TexCoords[C], TexCoordAt(FTextureSource[static_cast<size_t>(C)], S));
        for (int C = 0; C < std::min(L.Colors, 4); ++C)
            if (Colors[C])
                ABuffer.SetColor(C, static_cast<int>(K),
                                 ColorAt(FColorSource[static_cast<size_t>(C)], S).ToAlphaColor());
    }
}

int TVertexCache::AddTriangle(int AOffset, const TTriangleID& ACorners, std::vector<TVertexData>& AVertices,
                              std::vector<TTriangleIndex>& ATriangles, TVertexOrder AOrder) {
    // Any other order adds nothing and returns the offset unchanged.
    if (AOrder != TVertexOrder::CW && AOrder != TVertexOrder::CCW) return AOffset;
    for (const TVertexID& C : ACorners) CheckCorner(C);
    std::array<uint32_t, 3> V;
    ResolveCorners(ACorners, AVertices, V);
    const uint32_t V0 = V[0], V1 = V[1], V2 = V[2];
    // For corners a, b, c: CW gives (b, c, a), which keeps the cyclic order, and CCW gives (a, c,
    // b), which reverses it. The offset advances by three indices.
    ATriangles.push_back(AOrder == TVertexOrder::CW ? TTriangleIndex{V1, V2, V0} : TTriangleIndex{V0, V2, V1});
    return AOffset + 3;
}

int TVertexCache::AddPolygon(int AOffset, const TPolygonID& ACorners, std::vector<TVertexData>& AVertices,
                             std::vector<TTriangleIndex>& ATriangles, TVertexOrder AOrder) {
    // Three corners take the triangle path, and fewer than three add nothing.
    if (ACorners.size() == 3)
        return AddTriangle(AOffset, {ACorners[0], ACorners[1], ACorners[2]}, AVertices, ATriangles, AOrder);
    if (ACorners.size() < 3 || (AOrder != TVertexOrder::CW && AOrder != TVertexOrder::CCW)) return AOffset;
    for (const TVertexID& C : ACorners) CheckCorner(C);
    const auto CornerVertex = [&](const TVertexID& AID) {
        uint32_t Index = 0;
        ResolveCorners({&AID, 1}, AVertices, {&Index, 1});
        return Index;
    };
    // The polygon is split into a fan around the first corner. For five CCW corners a..e, the
    // triangles are (a, c, b), (a, d, c) and (a, e, d), and the offset grows by 9. Corners are
    // resolved one at a time, without read-ahead.
    const uint32_t V0 = CornerVertex(ACorners[0]);
    uint32_t Previous = CornerVertex(ACorners[1]);
    for (size_t I = 1; I + 1 < ACorners.size(); ++I) {
        const uint32_t Next = CornerVertex(ACorners[I + 1]);
        ATriangles.push_back(AOrder == TVertexOrder::CW ? TTriangleIndex{Previous, Next, V0}
                                                        : TTriangleIndex{V0, Next, Previous});
        Previous = Next;
        AOffset += 3;
    }
    return AOffset;
}

int TVertexCache::AddPoints(int AStart, std::vector<TVertexData>& AVertices, std::vector<uint32_t>& APointIndices) {
    int Last = -1;
    // Each position from AStart on becomes its own vertex, without deduplication, taking only the
    // first texture and colour channel. A negative AStart counts as 0. The result is the index of
    // the last vertex added, or -1 if none was added.
    for (size_t I = static_cast<size_t>(std::max(AStart, 0)); I < FPositionSource.size(); ++I) {
        TVertexData V;
        V.Position = FPositionSource[I];
        if (I < FNormalSource.size()) V.Normal = FNormalSource[I];
        if (I < FTextureSource[0].size()) V.TexCoords.push_back(FTextureSource[0][I]);
        if (I < FColorSource[0].size()) V.Colors.push_back(FColorSource[0][I]);
        Last = static_cast<int>(AVertices.size());
        AVertices.push_back(V);
        APointIndices.push_back(static_cast<uint32_t>(Last));
    }
    return Last;
}

void TVertexCache::SetPositionSource(std::span<const float> AFloats) {
    // Each Set method replaces the whole source. Later corner indices refer to the new array.
    FPositionSource = PointsFromFloats(AFloats);
}

void TVertexCache::SetNormalSource(std::span<const float> AFloats) {
    FNormalSource = PointsFromFloats(AFloats);
}

void TVertexCache::SetNormalSource(std::span<const float> AFloats, const TMatrix3D& AMatrix) {
    // Normals go through the inverse-transpose of AMatrix's linear part and are renormalised.
    std::vector<TPoint3D> Normals = PointsFromFloats(AFloats);
    const TMatrix3D M = DirectionMatrix(AMatrix);
    for (TPoint3D& N : Normals) N = TransformDirection(N, M);
    FNormalSource = std::move(Normals);
}

void TVertexCache::SetBiNormalSource(std::span<const float> AFloats) {
    FBiNormalSource = PointsFromFloats(AFloats);
}

void TVertexCache::SetTangentSource(std::span<const float> AFloats) {
    FTangentSource = PointsFromFloats(AFloats);
}

void TVertexCache::SetTextureSource(int AChannel, std::span<const float> AFloats, bool AConvertToUV, int AStride) {
    CheckTextureChannel(AChannel);
    // Each group of AStride floats gives U and V from its first two floats, and conversion stores
    // 1 - V. With stride 3, the group (0.25, 0.75, 0) becomes (0.25, 0.25). A trailing partial
    // group is dropped.
    if (AStride < 2) throw EArgumentOutOfRangeException("invalid texture source stride: " + std::to_string(AStride));
    const size_t Stride = static_cast<size_t>(AStride);
    std::vector<TPointF> Items(AFloats.size() / Stride);
    for (size_t I = 0; I < Items.size(); ++I) {
        const float U = AFloats[Stride * I], V = AFloats[Stride * I + 1];
        Items[I] = {U, AConvertToUV ? 1.0f - V : V};
    }
    FTextureSource[static_cast<size_t>(AChannel)] = std::move(Items);
}

void TVertexCache::SetColorSource(int AChannel, std::span<const float> AFloats) {
    CheckColorChannel(AChannel);
    // Colours are read in groups of four floats, and a trailing partial group is dropped.
    std::vector<TAlphaColorF> Items(AFloats.size() / 4);
    for (size_t I = 0; I < Items.size(); ++I)
        Items[I] = {AFloats[4 * I], AFloats[4 * I + 1], AFloats[4 * I + 2], AFloats[4 * I + 3]};
    FColorSource[static_cast<size_t>(AChannel)] = std::move(Items);
}

int TVertexCache::AddPositionSource(const TPoint3D& APoint) {
    // The returned index is what a TVertexID refers to this element by.
    FPositionSource.push_back(APoint);
    return LastIndex(FPositionSource.size());
}

int TVertexCache::AddNormalSource(const TPoint3D& ANormal) {
    FNormalSource.push_back(ANormal);
    return LastIndex(FNormalSource.size());
}

int TVertexCache::AddBinormalSource(const TPoint3D& ABinormal) {
    FBiNormalSource.push_back(ABinormal);
    return LastIndex(FBiNormalSource.size());
}

int TVertexCache::AddTangentSource(const TPoint3D& ATangent) {
    FTangentSource.push_back(ATangent);
    return LastIndex(FTangentSource.size());
}

int TVertexCache::AddTangentSource(std::span<const TVector3D> ATangents) {
    for (const TVector3D& T : ATangents) FTangentSource.push_back(T.ToPoint3D());
    // The bulk form returns the index of the last tangent added, or -1 for an empty span.
    return ATangents.empty() ? -1 : LastIndex(FTangentSource.size());
}

int TVertexCache::AddTextureSource(int AChannel, const TPointF& AUV, bool AConvertToUV) {
    CheckTextureChannel(AChannel);
    auto& List = FTextureSource[static_cast<size_t>(AChannel)];
    List.push_back({AUV.X, AConvertToUV ? 1.0f - AUV.Y : AUV.Y});
    return LastIndex(List.size());
}

int TVertexCache::AddColorSource(int AChannel, const TAlphaColorF& AColor) {
    CheckColorChannel(AChannel);
    auto& List = FColorSource[static_cast<size_t>(AChannel)];
    List.push_back(AColor);
    return LastIndex(List.size());
}

const std::vector<TPointF>* TVertexCache::GetTextureSourceArray(int AChannel) const {
    // An invalid channel gives null here, whereas the Set and Add methods raise.
    if (AChannel < 0 || AChannel >= MaxTextureSources) return nullptr;
    return &FTextureSource[static_cast<size_t>(AChannel)];
}

const std::vector<TAlphaColorF>* TVertexCache::GetColorSourceArray(int AChannel) const {
    if (AChannel < 0 || AChannel >= MaxColorSources) return nullptr;
    return &FColorSource[static_cast<size_t>(AChannel)];
}
