// The loader's geometry steps: definitions filled from a reader's vertex cache, split into sub-meshes when asked,
// and the vertex data the source lacked.
#include <algorithm>
#include <atomic>
#include <numeric>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/formats/material_def.h"
#include "lib/formats/mesh_def.h"
#include "lib/formats/q3d/loader.h"

namespace {

std::atomic<bool> MeshSplitting{false};
std::atomic<int> MeshSplittingMax{0};

template <typename TIndexList>
void CheckIndices(const TIndexList& AIndices, size_t AVertexCount) {
    // The largest index first, in a pass the compiler can vectorise; the error names the first one out of range.
    uint32_t Largest = 0;
    for (const auto& Item : AIndices) {
        if constexpr (std::is_same_v<typename TIndexList::value_type, uint32_t>)
            Largest = std::max(Largest, Item);
        else
            Largest = std::max(Largest, std::max(Item[0], std::max(Item[1], Item[2])));
    }
    if (AIndices.empty() || Largest < AVertexCount) return;
    for (size_t I = 0; I < AIndices.size(); ++I) {
        auto Check = [&](uint32_t AIndex) {
            if (AIndex >= AVertexCount)
                throw EQuillonLoaderException("vertex index " + std::to_string(AIndex) + " out of range (" +
                                              std::to_string(AVertexCount) + " vertices)");
        };
        if constexpr (std::is_same_v<typename TIndexList::value_type, uint32_t>)
            Check(AIndices[I]);
        else
            for (uint32_t Index : AIndices[I]) Check(Index);
    }
}

// The default material of the cache, else the one the definition already refers to.
TMaterialDef* DefaultMaterial(TMeshDef* ADef, TVertexCache* ACache) {
    if (TMaterialDef* Material = ACache->DoOnCreateDefaultMaterial(ADef)) return Material;
    return ADef->GetMaterial() ? ADef->GetMaterial()->GetMaterial() : nullptr;
}

void AssignMaterial(TMeshDef* AMesh, TVertexCache* ACache, TMaterialDef* AMaterial) {
    if (!AMaterial) return;
    if (!AMesh->GetMaterial() || AMesh->GetMaterial()->GetMaterial() != AMaterial) AMesh->SetMaterial(AMaterial);
    ACache->DoOnCreateMaterialRef(AMesh, AMaterial);
}

// Vertex elements copied byte for byte into a buffer of AFormat; elements AFormat adds are zero.
void WidenVertexFormat(TMeshDef& ADef, TVertexFormats AFormat) {
    const TVertexBuffer& Source = *ADef.GetVertexSource();
    TVertexBuffer Target(AFormat, Source.GetLength());
    for (const TVertexDeclaration& D : Source.GetDeclarations()) {
        const int To = Target.GetElementOffset(D.Element);
        if (To < 0) continue;
        for (int V = 0; V < Source.GetLength(); ++V)
            std::copy_n(Source.GetBuffer() + size_t(V) * size_t(Source.GetVertexSize()) + size_t(D.Offset),
                        size_t(D.Size), Target.GetBuffer() + size_t(V) * size_t(Target.GetVertexSize()) + size_t(To));
    }
    ADef.SetVertexFormat(AFormat);
    ADef.SetVertices(&Target);
}

bool HasVertices(const TMeshDef& ADef) {
    return ADef.GetVertexSource() && ADef.GetVertexSource()->GetLength() > 0;
}

}  // namespace

void TQuillonLoader::SetMeshSplitting(bool AEnabled, int AMaxVertices) {
    MeshSplitting = AEnabled;
    MeshSplittingMax = AMaxVertices;
}

bool TQuillonLoader::GetMeshSplitting() {
    return MeshSplitting;
}

int TQuillonLoader::GetMeshSplittingMax() {
    return MeshSplittingMax;
}

namespace {

// Triangles over AVertexCount vertices into ADef, or into sub-meshes, AFill(mesh, used) giving each mesh its vertex
// buffer: all vertices when used is null, else the vertices used lists, in its order.
template <typename TFill>
void LoadTriangles(TMeshDef* ADef, TVertexCache* ACache, size_t AVertexCount, std::vector<TTriangleIndex>& AIndices,
                   TFill&& AFill) {
    CheckIndices(AIndices, AVertexCount);
    const int Max = TQuillonLoader::GetMeshSplittingMax();
    const size_t PerMesh = Max >= 3 ? size_t(Max / 3) : 0;
    if (!TQuillonLoader::GetMeshSplitting() || PerMesh == 0 || AIndices.size() <= PerMesh) {
        AFill(*ADef, nullptr);
        ADef->AddIndices(std::span<const TTriangleIndex>(AIndices), 0, static_cast<int>(AIndices.size()), 0);
        ADef->BoundingBoxChanged();
        AssignMaterial(ADef, ACache, DefaultMaterial(ADef, ACache));
        TQuillonLoader::AutoCalculateVertexData(ADef, ACache);
        return;
    }

    // The cache shares vertices between triangles anywhere in the list, so each sub-mesh gathers the vertices its
    // own triangles use and numbers them afresh.
    const size_t Count = (AIndices.size() + PerMesh - 1) / PerMesh;
    const int FirstChild = ADef->GetChildCount();
    try {
        TMaterialDef* Material = DefaultMaterial(ADef, ACache);
        std::vector<uint32_t> NewIndex(AVertexCount);
        std::vector<size_t> Stamp(AVertexCount, 0);
        std::vector<uint32_t> Used;
        std::vector<TTriangleIndex> Triangles;
        for (size_t K = 0; K < Count; ++K) {
            Used.clear();
            Triangles.clear();
            const size_t Last = std::min(AIndices.size(), (K + 1) * PerMesh);
            for (size_t T = K * PerMesh; T < Last; ++T) {
                TTriangleIndex Triangle;
                for (size_t C = 0; C < 3; ++C) {
                    const uint32_t Old = AIndices[T][C];
                    if (Stamp[Old] != K + 1) {
                        Stamp[Old] = K + 1;
                        NewIndex[Old] = static_cast<uint32_t>(Used.size());
                        Used.push_back(Old);
                    }
                    Triangle[C] = NewIndex[Old];
                }
                Triangles.push_back(Triangle);
            }
            auto Owned = std::make_unique<TMeshDef>();
            TMeshDef* Sub = Owned.get();
            Sub->SetId(ADef->GetId() + "_" + std::to_string(K));
            Sub->SetIndexFormat(ADef->GetIndexFormat());
            Sub->SetFaceOrientation(ADef->GetFaceOrientation());
            AFill(*Sub, &Used);
            Sub->AddIndices(std::span<const TTriangleIndex>(Triangles), 0, static_cast<int>(Triangles.size()), 0);
            Sub->BoundingBoxChanged();
            ADef->AddChild(std::move(Owned));
            ACache->DoOnCreateSubMesh(ADef, Sub);
            AssignMaterial(Sub, ACache, Material);
            TQuillonLoader::AutoCalculateVertexData(Sub, ACache);
        }
    } catch (const std::exception& E) {
        // Leave the definition as it was: no half set of sub-meshes.
        while (ADef->GetChildCount() > FirstChild) ADef->RemoveChild(ADef->GetChild(ADef->GetChildCount() - 1));
        throw EQuillonLoaderException(std::string("failed to split up mesh into multiple meshes - ") + E.what());
    }
}

// The cache's shared-index vertices go into the vertex buffers straight from its sources.
void LoadSharedTriangles(TMeshDef* ADef, TVertexCache* ACache) {
    const std::vector<uint32_t>& Shared = ACache->GetSharedVertices();
    std::vector<uint32_t> All;
    LoadTriangles(
        ADef, ACache, Shared.size(), ACache->GetIndices(), [&](TMeshDef& AMesh, const std::vector<uint32_t>* AUsed) {
            if (AUsed == nullptr && All.empty()) {
                All.resize(Shared.size());
                std::iota(All.begin(), All.end(), 0u);
            }
            const std::vector<uint32_t>& Chosen = AUsed != nullptr ? *AUsed : All;
            // The format of the first vertex, as for records.
            AMesh.SetVertexFormatByVertexData(ACache->GetSharedVertex(Chosen.front()));
            auto Buffer = std::make_unique<TVertexBuffer>(AMesh.GetVertexFormat(), static_cast<int>(Chosen.size()));
            ACache->WriteSharedVertices(*Buffer, Chosen);
            AMesh.AdoptVertices(std::move(Buffer));
        });
}

}  // namespace

void TQuillonLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache) {
    if (!ACache) return;
    if (ACache->GetIndexKind() == TCacheIndexKind::ikPointIndex)
        LoadDefFromData(ADef, ACache, ACache->GetVertices(), ACache->GetPointIndices());
    else if (ADef && ACache->GetVertices().empty() && !ACache->GetSharedVertices().empty())
        LoadSharedTriangles(ADef, ACache);
    else
        LoadDefFromData(ADef, ACache, ACache->GetVertices(), ACache->GetIndices());
}

void TQuillonLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, std::vector<TVertexData>& AVertices,
                                     std::vector<TTriangleIndex>& AIndices) {
    if (!ADef || !ACache || AVertices.empty()) return;
    std::vector<TVertexData> Records;
    LoadTriangles(ADef, ACache, AVertices.size(), AIndices, [&](TMeshDef& AMesh, const std::vector<uint32_t>* AUsed) {
        if (AUsed == nullptr) {
            AMesh.AddVertices(AVertices, 0, static_cast<int>(AVertices.size()));
            return;
        }
        Records.clear();
        for (uint32_t V : *AUsed) Records.push_back(AVertices[V]);
        AMesh.AddVertices(Records, 0, static_cast<int>(Records.size()));
    });
}

void TQuillonLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, std::vector<TVertexData>& AVertices,
                                     std::vector<uint32_t>& APointIndices) {
    if (!ADef || !ACache || AVertices.empty()) return;
    CheckIndices(APointIndices, AVertices.size());
    ADef->AddVertices(AVertices, 0, static_cast<int>(AVertices.size()));
    ADef->AddIndices(std::span<const uint32_t>(APointIndices), 0, static_cast<int>(APointIndices.size()), 0);
    ADef->BoundingBoxChanged();
    AssignMaterial(ADef, ACache, DefaultMaterial(ADef, ACache));
}

void TQuillonLoader::AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache) {
    if (!ADef || !ACache || !HasVertices(*ADef)) return;
    if (!ACache->FNormalsAvailable) ADef->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, false);
    // Coordinates first: tangents are derived from them and would come out zero without.
    const TVertexFormats Format = ADef->GetVertexSource()->GetFormat();
    if (!ACache->FTexCoordsAvailable && !Format.Contains(TVertexFormat::TexCoord0)) {
        TVertexFormats Wider = Format;
        Wider.Include(TVertexFormat::TexCoord0);
        WidenVertexFormat(*ADef, Wider);
        // Around the centre of the vertices themselves: the definition's own box lies under its transform.
        TVertexBuffer& Vertices = *ADef->GetVertexSource();
        std::vector<TPoint3D> Positions(static_cast<size_t>(Vertices.GetLength()));
        for (int I = 0; I < Vertices.GetLength(); ++I) Positions[size_t(I)] = Vertices.GetVertices(I);
        ADef->CalcTextureCoordinates(Vertices, TBoundingBox::Create(Positions), 0, Vertices.GetLength());
    }
    if (!ACache->FTangentsAvailable) ADef->CalcTangentBinormals(false);
}
