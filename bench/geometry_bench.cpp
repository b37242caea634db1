// Geometry work on large meshes, each against a baseline timed in the same iterations:
//  - de-duplicating one million corners with the vertex cache against meshoptimizer's remap, like for like;
//  - smooth normals and tangents on a one-million-triangle mesh against plain loops over raw arrays (glm);
//  - one ray cast through the triangle hierarchy of a 100,000-triangle mesh against the brute-force cast.
// The reported time is the engine's; the "ratio_to_*" counters divide it by the baseline's.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <glm/glm.hpp>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "lib/formats/mesh_def.h"
#include "lib/formats/vertex_format.h"

namespace {

// A wavy grid of ASide x ASide vertices, two triangles per cell.
struct TGrid {
    // Vertices are stored row by row: vertex (X, Y) sits at index Y * ASide + X, and UV holds one
    // texture coordinate per position in the same order.
    std::vector<TPoint3D> Positions;
    std::vector<TPointF> UV;
    std::vector<uint32_t> Indices;
};

// A side of N gives N * N vertices and (N - 1)^2 * 2 triangles. For 410 that is 168,100 vertices
// and 334,562 triangles, or 1,003,686 corners; 708 gives 999,698 triangles; 224 gives 99,458.
// Heights stay within ±3, so the grid is nearly flat in Z.
TGrid MakeGrid(int ASide) {
    TGrid G;
    for (int Y = 0; Y < ASide; ++Y)
        for (int X = 0; X < ASide; ++X) {
            G.Positions.push_back({float(X), float(Y), std::sin(X * 0.1f) * std::cos(Y * 0.13f) * 3.0f});
            G.UV.push_back({float(X) / float(ASide), float(Y) / float(ASide)});
        }
    for (int Y = 0; Y + 1 < ASide; ++Y)
        for (int X = 0; X + 1 < ASide; ++X) {
            // A is the cell's corner, B the next vertex along the row, C the vertex one row on and
            // D the diagonal one; the cell is split along A-D into triangles ABD and ADC.
            const uint32_t A = uint32_t(Y * ASide + X), B = A + 1, C = A + uint32_t(ASide), D = C + 1;
            G.Indices.insert(G.Indices.end(), {A, B, D, A, D, C});
        }
    return G;
}

// Only positions and the first texture coordinate are filled, so the normal and tangent benchmarks
// start from a mesh that has none.
std::unique_ptr<TMeshDef> MakeMeshDef(const TGrid& AGrid) {
    auto Def = std::make_unique<TMeshDef>();
    TVertexBuffer V(StandardVertexFormat, int(AGrid.Positions.size()));
    for (size_t I = 0; I < AGrid.Positions.size(); ++I) {
        V.SetVertices(int(I), AGrid.Positions[I]);
        V.SetTexCoord0(int(I), AGrid.UV[I]);
    }
    TIndexBuffer Indices(int(AGrid.Indices.size()));
    std::memcpy(Indices.GetBuffer(), AGrid.Indices.data(), Indices.GetSize());
    Def->SetVertices(&V);
    Def->SetIndices(&Indices);
    return Def;
}

// ---- De-duplication: 1,003,686 corners onto 168,100 vertices ----
//
// Like for like: both sides start from the same corners (indices into the same source lists), build the same
// 104-byte vertex record per corner (the four points, two texture coordinates, two colours, smoothing group and
// flags), and end with the unique vertices and the same triangle index list.

// The vertex record both sides compare, laid out as the cache's hash key.
struct TKeyRecord {
    TPoint3D Position, Normal, Binormal, Tangent;
    TPointF TexCoords[2];
    TAlphaColorF Colors[2];
    int32_t SmoothGroup;
    uint32_t Flags;
};
// The baseline hashes and compares records as raw bytes, so the record must be exactly this size,
// field for field.
static_assert(sizeof(TKeyRecord) == 104);

void BM_VertexCache_Dedup1MCorners(benchmark::State& AState) {
    const TGrid Grid = MakeGrid(410);
    TVertexCache Cache;
    std::vector<float> Floats;
    for (const TPoint3D& P : Grid.Positions) Floats.insert(Floats.end(), {P.X, P.Y, P.Z});
    Cache.SetPositionSource(Floats);
    // One shared normal source: every corner below takes normal index 0, so only position and
    // texture coordinate tell corners apart.
    Cache.AddNormalSource(0, 0, -1);
    // One texture coordinate per grid vertex, which is why each corner's texture index equals its
    // position index.
    for (const TPointF& T : Grid.UV) Cache.AddTextureSource(0, T, false);
    std::vector<TTriangleID> Triangles(Grid.Indices.size() / 3);
    for (size_t T = 0; T < Triangles.size(); ++T)
        for (int C = 0; C < 3; ++C) {
            TVertexID& Id = Triangles[T][size_t(C)];
            Id.Position = int32_t(Grid.Indices[3 * T + size_t(C)]);
            Id.Normal = 0;
            Id.Textures.Count = 1;
            Id.Textures.Indices[0] = Id.Position;
        }
    const size_t Corners = Triangles.size() * 3;

    // Baseline: read each corner from the sources into its record, then remap, index list and unique vertices.
    std::vector<TKeyRecord> Records(Corners);
    std::vector<unsigned int> Remap(Corners), CornerIndices(Corners), BaselineIndices(Corners);
    std::vector<TKeyRecord> BaselineVertices(Corners);
    // The cache's counter-clockwise order: corners 0, 2, 1 of each triangle.
    for (size_t T = 0; T < Triangles.size(); ++T) {
        CornerIndices[3 * T] = unsigned(3 * T);
        CornerIndices[3 * T + 1] = unsigned(3 * T + 2);
        CornerIndices[3 * T + 2] = unsigned(3 * T + 1);
    }
    const std::vector<TPoint3D>& Positions = Cache.GetPositionSource();
    const std::vector<TPoint3D>& Normals = Cache.GetNormalSource();
    const std::vector<TPointF>& UV = *Cache.GetTextureSourceArray(0);

    std::vector<TVertexData> Vertices;
    std::vector<TTriangleIndex> Output;
    size_t Unique = 0, BaselineUnique = 0;
    // The first function is the engine's side and the second the baseline; the ratio counter is
    // named here.
    RunAgainst(
        AState, "ratio_to_meshopt",
        [&] {
            // Clearing the maps and outputs on every pass makes each pass de-duplicate from
            // nothing, so Unique counts the vertices of this pass only.
            Cache.ClearMaps();
            Vertices.clear();
            Output.clear();
            int Offset = 0;
            for (const TTriangleID& T : Triangles)
                Offset = Cache.AddTriangle(Offset, T, Vertices, Output, TVertexOrder::CCW);
            Unique = Vertices.size();
        },
        [&] {
            for (size_t T = 0; T < Triangles.size(); ++T)
                for (size_t C = 0; C < 3; ++C) {
                    const TVertexID& Id = Triangles[T][C];
                    TKeyRecord& R = Records[3 * T + C];
                    // Resetting the record zeroes the fields this side never sets (binormal,
                    // tangent, second coordinate, colours). Equal corners then compare equal byte
                    // for byte, even though the vector is reused across passes.
                    R = TKeyRecord{};
                    R.Position = Positions[size_t(Id.Position)];
                    R.Normal = Normals[size_t(Id.Normal)];
                    R.TexCoords[0] = UV[size_t(Id.Textures.Indices[0])];
                    R.SmoothGroup = Id.SmoothGroup;
                    R.Flags = CalcTangents;
                }
            // With no index list, each corner is its own entry; the return value is the number of
            // distinct records, and Remap gives each corner its new vertex number.
            BaselineUnique = meshopt_generateVertexRemap(Remap.data(), nullptr, Corners, Records.data(), Corners,
                                                         sizeof(TKeyRecord));
            meshopt_remapIndexBuffer(BaselineIndices.data(), CornerIndices.data(), Corners, Remap.data());
            meshopt_remapVertexBuffer(BaselineVertices.data(), Records.data(), Corners, sizeof(TKeyRecord),
                                      Remap.data());
        });
    AState.counters["corners"] = double(Corners);
    AState.counters["vertices"] = double(Unique);
    // The checks run after timing, on the last pass's results. The index lists are compared as
    // Corners 32-bit entries.
    if (Unique != BaselineUnique) AState.SkipWithError("vertex counts differ from the baseline");
    if (std::memcmp(Output.data(), BaselineIndices.data(), Corners * sizeof(unsigned int)) != 0)
        AState.SkipWithError("index lists differ from the baseline");
}
// Manual time lets RunAgainst report only the timed work; setup such as building the grid and the
// source lists stays out of the figures.
BENCHMARK(BM_VertexCache_Dedup1MCorners)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Normals and tangents: 999,698 triangles ----

struct TRawMesh {
    std::vector<glm::vec3> Positions, Normals, Tangents, Binormals;
    std::vector<glm::vec2> UV;
    std::vector<uint32_t> Indices;
};

TRawMesh RawOf(const TGrid& AGrid) {
    TRawMesh M;
    for (const TPoint3D& P : AGrid.Positions) M.Positions.push_back({P.X, P.Y, P.Z});
    for (const TPointF& T : AGrid.UV) M.UV.push_back({T.X, T.Y});
    M.Normals.resize(M.Positions.size());
    M.Tangents.resize(M.Positions.size());
    M.Binormals.resize(M.Positions.size());
    M.Indices = AGrid.Indices;
    return M;
}

// Each face normal is normalised before it is added, so every triangle weighs the same whatever
// its area. The zeroing comes first because the arrays are reused across iterations. A vertex that
// no triangle touches would be normalised from zero.
void RawFastestNormals(TRawMesh& M) {
    std::fill(M.Normals.begin(), M.Normals.end(), glm::vec3(0));
    for (size_t T = 0; T + 2 < M.Indices.size(); T += 3) {
        const uint32_t A = M.Indices[T], B = M.Indices[T + 1], C = M.Indices[T + 2];
        const glm::vec3 N =
            glm::normalize(glm::cross(M.Positions[B] - M.Positions[A], M.Positions[B] - M.Positions[C]));
        M.Normals[A] += N;
        M.Normals[B] += N;
        M.Normals[C] += N;
    }
    for (glm::vec3& N : M.Normals) N = glm::normalize(N);
}

// Each triangle's tangent and binormal come from solving its edges against its texture-coordinate
// deltas. Det = 0 (degenerate UVs) gives zero vectors rather than a division by zero. Corners are
// overwritten, not summed, so a shared vertex keeps the last triangle's values.
void RawTangents(TRawMesh& M) {
    for (size_t T = 0; T + 2 < M.Indices.size(); T += 3) {
        const uint32_t A = M.Indices[T], B = M.Indices[T + 1], C = M.Indices[T + 2];
        const glm::vec3 E1 = M.Positions[B] - M.Positions[A], E2 = M.Positions[C] - M.Positions[A];
        const glm::vec2 D1 = M.UV[B] - M.UV[A], D2 = M.UV[C] - M.UV[A];
        const float Det = D1.x * D2.y - D1.y * D2.x;
        const float R = Det != 0 ? 1 / Det : 0;
        const glm::vec3 Tan = (E1 * D2.y - E2 * D1.y) * R, Bin = (E2 * D1.x - E1 * D2.x) * R;
        for (uint32_t I : {A, B, C}) M.Tangents[I] = Tan, M.Binormals[I] = Bin;
    }
}

// Every method runs on the same 708-sided grid with the same tolerance, so the three normal
// benchmarks differ only in AMethod.
void SmoothNormals(benchmark::State& AState, TMeshDefCalculateNormalMethod AMethod) {
    const TGrid Grid = MakeGrid(708);
    auto Def = MakeMeshDef(Grid);
    TRawMesh Raw = RawOf(Grid);
    RunAgainst(
        AState, "ratio_to_raw_fastest", [&] { Def->CalcSmoothNormals(AMethod, 0.001f, false); },
        [&] { RawFastestNormals(Raw); });
    AState.counters["triangles"] = double(Grid.Indices.size() / 3);
}

void BM_SmoothNormalsFastest_1MTriangles(benchmark::State& AState) {
    SmoothNormals(AState, TMeshDefCalculateNormalMethod::cnmFastest);
}
BENCHMARK(BM_SmoothNormalsFastest_1MTriangles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SmoothNormalsSlowest_1MTriangles(benchmark::State& AState) {
    SmoothNormals(AState, TMeshDefCalculateNormalMethod::cnmSlowest);
}
BENCHMARK(BM_SmoothNormalsSlowest_1MTriangles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SmoothNormalsDefault_1MTriangles(benchmark::State& AState) {
    SmoothNormals(AState, TMeshDefCalculateNormalMethod::cnmDefault);
}
BENCHMARK(BM_SmoothNormalsDefault_1MTriangles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TangentBinormals_1MTriangles(benchmark::State& AState) {
    const TGrid Grid = MakeGrid(708);
    auto Def = MakeMeshDef(Grid);
    TRawMesh Raw = RawOf(Grid);
    RunAgainst(
        AState, "ratio_to_raw", [&] { Def->CalcTangentBinormals(false); }, [&] { RawTangents(Raw); });
}
BENCHMARK(BM_TangentBinormals_1MTriangles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Picking: 99,458 triangles ----

void BM_RayCastHierarchy_100KTriangles(benchmark::State& AState) {
    // The tree and the brute-force mesh are built from the same grid, but only Tree builds the
    // hierarchy. The brute-force cast therefore cannot take the hierarchy's path.
    const TGrid Grid = MakeGrid(224);
    auto Tree = MakeMeshDef(Grid);
    auto Brute = MakeMeshDef(Grid);
    Tree->AcquireBVH();
    // A fixed seed gives the same 64 rays on every run, so results can be compared between runs.
    std::mt19937 Random(7);
    std::uniform_real_distribution<float> Coordinate(0, 223);
    std::vector<std::pair<TPoint3D, TPoint3D>> Rays;
    for (int I = 0; I < 64; ++I) {
        // Each ray starts 50 units below the grid and aims at a point inside the grid's X-Y extent
        // at Z = 0, crossing the surface's ±3 band of heights.
        const TPoint3D From{Coordinate(Random), Coordinate(Random), -50};
        const TPoint3D To{Coordinate(Random), Coordinate(Random), 0};
        Rays.push_back({From, (To - From).Normalize()});
    }
    size_t Next = 0;
    int Hits = 0;
    TPoint3D Hit, Normal;
    RunAgainst(
        AState, "ratio_to_brute_force",
        [&] {
            // Only the baseline advances Next, so the two sides step through the 64 rays together
            // and cast the same set.
            const auto& R = Rays[Next % Rays.size()];
            Hits += Tree->RayCastIntersect(R.first, R.second, TMatrix3D::Identity, TMatrix3D::Identity, Hit, Normal);
        },
        [&] {
            const auto& R = Rays[Next++ % Rays.size()];
            Brute->RayCastIntersect(R.first, R.second, TMatrix3D::Identity, TMatrix3D::Identity, Hit, Normal);
        });
    // ms_engine holds the engine's milliseconds per iteration, one cast each; multiplying by 1000
    // gives microseconds per ray.
    AState.counters["us_per_ray"] = AState.counters["ms_engine"] * 1E3;
    AState.counters["hit_share"] = double(Hits) / double(AState.iterations() + 1);
}
BENCHMARK(BM_RayCastHierarchy_100KTriangles)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
