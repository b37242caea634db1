// Math kernels against the same work written with glm. Each of our benchmarks reports "ratio_to_glm": its time per
// item divided by the glm baseline's, both measured in this process.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/intersect.hpp>

#include "framework/types.h"
#include "lib/utils/frustum.h"
#include "lib/utils/geometry.h"

namespace {

// Items per kernel call: every kernel processes 256 matrices, quaternions or boxes.
constexpr int kBatch = 256;

// CPU time of this thread: on a loaded machine wall time would mostly measure the other processes.
double ThreadCpuNs() {
    timespec T;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) * 1E9 + static_cast<double>(T.tv_nsec);
}

// CPU nanoseconds per call of AKernel, measured over at least 0.2 s; cached so that every benchmark of a pair divides
// by the same figure.
double BaselineNs(const std::string& AName, const std::function<void()>& AKernel) {
    // The first call for a name measures; later calls return the stored figure without running
    // AKernel.
    static std::map<std::string, double> Cache;
    auto It = Cache.find(AName);
    if (It != Cache.end()) return It->second;
    for (int I = 0; I < 10; ++I) AKernel();  // warm up
    long Calls = 0;
    const double Start = ThreadCpuNs();
    double Elapsed = 0;
    // The clock is read once per 64 calls until at least 2E8 ns (0.2 s) has passed. For example,
    // 250 ms over 64,000 calls gives about 3906 ns per call.
    while ((Elapsed = ThreadCpuNs() - Start) < 2E8) {
        for (int I = 0; I < 64; ++I) AKernel();
        Calls += 64;
    }
    const double Ns = Elapsed / static_cast<double>(Calls);
    Cache[AName] = Ns;
    return Ns;
}

// Runs AKernel in the benchmark loop and reports time per item and the ratio to the glm baseline.
void RunAgainstBaseline(benchmark::State& AState, const std::string& AName, const std::function<void()>& AKernel,
                        const std::function<void()>& ABaseline, int AItemsPerCall) {
    // The baseline is taken before the timed loop, so its warm-up and measurement stay outside our
    // figure.
    const double Baseline = BaselineNs(AName, ABaseline);
    const double Start = ThreadCpuNs();
    for (auto _ : AState) AKernel();
    const double Ns = (ThreadCpuNs() - Start) / static_cast<double>(AState.iterations());
    AState.SetItemsProcessed(AState.iterations() * AItemsPerCall);
    // Per-item figures divide by the call's item count: 512 ns for 256 items is 2 ns.
    AState.counters["ns_per_item"] = Ns / AItemsPerCall;
    AState.counters["glm_ns_per_item"] = Baseline / AItemsPerCall;
    AState.counters["ratio_to_glm"] = Ns / Baseline;
}

// Times the glm kernel alone, so it can be seen in the benchmark output; it reports no ratio.
void RunBaseline(benchmark::State& AState, const std::function<void()>& AKernel, int AItemsPerCall) {
    for (auto _ : AState) AKernel();
    AState.SetItemsProcessed(AState.iterations() * AItemsPerCall);
}

// Element I * 4 + J of V goes to column I, row J, so each row of our matrix becomes a glm column.
glm::mat4 ToGlm(const TMatrix3D& M) {
    glm::mat4 R;
    for (int I = 0; I < 4; ++I)
        for (int J = 0; J < 4; ++J) R[I][J] = M.V[I * 4 + J];
    return R;
}

// ---- Matrix product ----

struct MatrixData {
    std::vector<TMatrix3D> A, B, Out;
    std::vector<glm::mat4> GA, GB, GOut;
    MatrixData() {
        // Seed 1 and values in [-2, 2). G vectors hold the same matrices converted for glm, and
        // Out and GOut receive the products.
        std::mt19937 Rng(1);
        std::uniform_real_distribution<float> D(-2, 2);
        for (int I = 0; I < kBatch; ++I) {
            TMatrix3D X, Y;
            for (float& V : X.V) V = D(Rng);
            for (float& V : Y.V) V = D(Rng);
            A.push_back(X);
            B.push_back(Y);
            GA.push_back(ToGlm(X));
            GB.push_back(ToGlm(Y));
        }
        Out.resize(kBatch);
        GOut.resize(kBatch);
    }
    void Ours() {
        for (int I = 0; I < kBatch; ++I) Out[I] = A[I] * B[I];
        // DoNotOptimize and ClobberMemory keep the compiler from dropping the stores to Out.
        benchmark::DoNotOptimize(Out.data());
        benchmark::ClobberMemory();
    }
    void Glm() {
        // glm is column-major: the row-major product A x B is B * A in its terms.
        for (int I = 0; I < kBatch; ++I) GOut[I] = GB[I] * GA[I];
        benchmark::DoNotOptimize(GOut.data());
        benchmark::ClobberMemory();
    }
};

MatrixData& Matrices() {
    static MatrixData D;
    return D;
}

void BM_MatrixProduct(benchmark::State& S) {
    RunAgainstBaseline(
        S, "matrix", [] { Matrices().Ours(); }, [] { Matrices().Glm(); }, kBatch);
}
void BM_MatrixProduct_Glm(benchmark::State& S) {
    RunBaseline(
        S, [] { Matrices().Glm(); }, kBatch);
}
BENCHMARK(BM_MatrixProduct);
BENCHMARK(BM_MatrixProduct_Glm);

// ---- Quaternion product ----

struct QuaternionData {
    std::vector<TQuaternion3D> A, B, Out;
    std::vector<glm::quat> GA, GB, GOut;
    QuaternionData() {
        std::mt19937 Rng(2);
        std::uniform_real_distribution<float> D(-1, 1);
        for (int I = 0; I < kBatch; ++I) {
            // Each quaternion comes from a three-component vector and a scalar in [-3, 3); glm's
            // constructor takes the real part first.
            const TQuaternion3D X = TQuaternion3D::Create({D(Rng), D(Rng), D(Rng)}, D(Rng) * 3);
            const TQuaternion3D Y = TQuaternion3D::Create({D(Rng), D(Rng), D(Rng)}, D(Rng) * 3);
            A.push_back(X);
            B.push_back(Y);
            GA.emplace_back(X.RealPart, X.ImagPart.X, X.ImagPart.Y, X.ImagPart.Z);
            GB.emplace_back(Y.RealPart, Y.ImagPart.X, Y.ImagPart.Y, Y.ImagPart.Z);
        }
        Out.resize(kBatch);
        GOut.resize(kBatch);
    }
    void Ours() {
        for (int I = 0; I < kBatch; ++I) Out[I] = A[I] * B[I];
        benchmark::DoNotOptimize(Out.data());
        benchmark::ClobberMemory();
    }
    void Glm() {
        for (int I = 0; I < kBatch; ++I) GOut[I] = GA[I] * GB[I];
        benchmark::DoNotOptimize(GOut.data());
        benchmark::ClobberMemory();
    }
};

QuaternionData& Quaternions() {
    static QuaternionData D;
    return D;
}

void BM_QuaternionProduct(benchmark::State& S) {
    RunAgainstBaseline(
        S, "quaternion", [] { Quaternions().Ours(); }, [] { Quaternions().Glm(); }, kBatch);
}
void BM_QuaternionProduct_Glm(benchmark::State& S) {
    RunBaseline(
        S, [] { Quaternions().Glm(); }, kBatch);
}
BENCHMARK(BM_QuaternionProduct);
BENCHMARK(BM_QuaternionProduct_Glm);

// ---- Frustum box test ----

// The same early-accept box test over glm planes and corners.
bool GlmBoxInFrustum(const glm::vec4 (&APlanes)[6], const glm::vec3& AMin, const glm::vec3& AMax) {
    // The eight corners are every combination of the min and max coordinates.
    const glm::vec3 Corners[8] = {{AMin.x, AMin.y, AMin.z}, {AMin.x, AMin.y, AMax.z}, {AMin.x, AMax.y, AMin.z},
                                  {AMin.x, AMax.y, AMax.z}, {AMax.x, AMin.y, AMin.z}, {AMax.x, AMin.y, AMax.z},
                                  {AMax.x, AMax.y, AMin.z}, {AMax.x, AMax.y, AMax.z}};
    // A corner lies outside a plane when dot + w <= 0. When a plane has corners on both sides, the
    // box is accepted at once without testing the later planes. When every corner lies outside one
    // plane, the box is rejected; a box that passes all six planes is accepted.
    for (const glm::vec4& P : APlanes) {
        bool In = false, Out = false;
        for (const glm::vec3& C : Corners) {
            if (glm::dot(glm::vec3(P), C) + P.w <= 0)
                Out = true;
            else
                In = true;
            if (In && Out) return true;
        }
        if (!In) return false;
    }
    return true;
}

struct FrustumData {
    TQuillonFrustum Frustum;
    glm::vec4 Planes[6];
    std::vector<TBoundingBox> Boxes;
    std::vector<glm::vec3> Min, Max;
    FrustumData() {
        // The camera sits at (0, -5, -15) and looks at the origin, with a 0.8 field of view, a 4:3
        // aspect, near 1 and far 1000.
        const TMatrix3D View = TMatrix3D::CreateLookAtRH({0, -5, -15}, {0, 0, 0}, {0, 1, 0});
        const TMatrix3D Proj = TMatrix3D::CreatePerspectiveFovRH(0.8f, 640.0f / 480, 1, 1000);
        Frustum = TQuillonFrustum::Create(Proj, View, View.EyePosition());
        for (int I = 0; I < 6; ++I) {
            // The W of each plane becomes the glm vector's w, the term added after the dot
            // product.
            const TVector3D& P = Frustum.FPlanes[static_cast<size_t>(I)];
            Planes[I] = {P.X, P.Y, P.Z, P.W};
        }
        // Scattered boxes, about half of them visible: a mix of early accepts, late accepts and rejects.
        std::mt19937 Rng(3);
        // Centres lie in [-60, 60) on each axis and half-sizes in [0.2, 3).
        std::uniform_real_distribution<float> Pos(-60, 60), Size(0.2f, 3);
        for (int I = 0; I < kBatch; ++I) {
            const TPoint3D C{Pos(Rng), Pos(Rng), Pos(Rng)};
            const float H = Size(Rng);
            // Boxes, Min and Max hold the same coordinates, so both sides test identical boxes.
            Boxes.push_back({C.X - H, C.Y - H, C.Z - H, C.X + H, C.Y + H, C.Z + H});
            Min.emplace_back(C.X - H, C.Y - H, C.Z - H);
            Max.emplace_back(C.X + H, C.Y + H, C.Z + H);
        }
    }
    void Ours() {
        int Visible = 0;
        // Each bool result adds 0 or 1.
        for (const TBoundingBox& B : Boxes) Visible += Frustum.IsAABBInFrustum(B);
        benchmark::DoNotOptimize(Visible);
    }
    void Glm() {
        int Visible = 0;
        for (int I = 0; I < kBatch; ++I) Visible += GlmBoxInFrustum(Planes, Min[I], Max[I]);
        benchmark::DoNotOptimize(Visible);
    }
};

FrustumData& Frustums() {
    static FrustumData D;
    return D;
}

void BM_FrustumBoxTest(benchmark::State& S) {
    RunAgainstBaseline(
        S, "frustum", [] { Frustums().Ours(); }, [] { Frustums().Glm(); }, kBatch);
}
void BM_FrustumBoxTest_Glm(benchmark::State& S) {
    RunBaseline(
        S, [] { Frustums().Glm(); }, kBatch);
}
BENCHMARK(BM_FrustumBoxTest);
BENCHMARK(BM_FrustumBoxTest_Glm);

// ---- BVH ray cast ----

// The same octree walk written with glm: its vectors for the slab test, its ray-triangle routine for the leaves.
bool GlmRaycastNode(const TBVHNode& ANode, const std::vector<glm::vec3>& ATriangles, const glm::vec3& AStart,
                    const glm::vec3& ADir, glm::vec3& AHit) {
    // Components below 1E-7 in magnitude are nudged by 1E-7 so that the slab divisions below never
    // divide by zero.
    glm::vec3 D = ADir;
    for (int I = 0; I < 3; ++I)
        if (std::fabs(D[I]) < 1E-7f) D[I] += 1E-7f;
    const glm::vec3 Lo(ANode.Bounds.Min.X, ANode.Bounds.Min.Y, ANode.Bounds.Min.Z);
    const glm::vec3 Hi(ANode.Bounds.Max.X, ANode.Bounds.Max.Y, ANode.Bounds.Max.Z);
    // Slab test: TMin is where the ray enters the box and TMax where it leaves it. The node is
    // skipped when the box lies wholly behind the start or when the ray misses it.
    const glm::vec3 T1 = (Hi - AStart) / D, T2 = (Lo - AStart) / D;
    const glm::vec3 TLo = glm::min(T1, T2), THi = glm::max(T1, T2);
    const float TMin = glm::max(TLo.x, glm::max(TLo.y, TLo.z)), TMax = glm::min(THi.x, glm::min(THi.y, THi.z));
    if (TMax < 0 || TMin > TMax) return false;
    bool Hit = false;
    float Best = 0;
    // In a leaf, triangle Index has its vertices at ATriangles[3 * Index] through [3 * Index + 2].
    if (ANode.Children.empty()) {
        for (int Index : ANode.Triangles) {
            const size_t K = static_cast<size_t>(Index) * 3;
            // One-sided like ours: only triangles facing the ray count.
            const glm::vec3 Normal = glm::cross(ATriangles[K + 1] - ATriangles[K], ATriangles[K + 2] - ATriangles[K]);
            // The negated test also skips triangles exactly edge-on to the ray.
            if (!(glm::dot(ADir, Normal) < 0)) continue;
            glm::vec2 Bary;
            float T;
            if (!glm::intersectRayTriangle(AStart, ADir, ATriangles[K], ATriangles[K + 1], ATriangles[K + 2], Bary, T))
                continue;
            const glm::vec3 P = AStart + ADir * T;
            // Hits are ranked by distance from the start point, the same measure used for child
            // results below.
            const float Dist = glm::distance(P, AStart);
            if (!Hit || Dist < Best) {
                Hit = true;
                Best = Dist;
                AHit = P;
            }
        }
        return Hit;
    }
    // An inner node recurses into each child, skips children with no children and no triangles,
    // and keeps the nearest hit.
    for (const TBVHNode& Child : ANode.Children) {
        if (Child.Children.empty() && Child.Triangles.empty()) continue;
        glm::vec3 P;
        if (!GlmRaycastNode(Child, ATriangles, AStart, ADir, P)) continue;
        const float Dist = glm::distance(P, AStart);
        if (!Hit || Dist < Best) {
            Hit = true;
            Best = Dist;
            AHit = P;
        }
    }
    return Hit;
}

struct BVHData {
    std::unique_ptr<TBVHGeometry> Geometry;
    std::vector<glm::vec3> Triangles;
    std::vector<TRaycastData> Rays;
    BVHData() {
        // A sphere of 40 x 80 quads, wound to face outwards, as a typical picked mesh.
        std::vector<TPoint3D> Vertices;
        std::vector<uint32_t> Indices;
        // The grid has 41 x 81 vertices, with the seam column duplicated. Each quad gives two
        // triangles: for R = 0, S = 0, I = 0 and Below = 81, giving (0, 1, 81) and (1, 82, 81).
        const int Rings = 40, Segments = 80;
        for (int R = 0; R <= Rings; ++R) {
            const float Phi = 3.14159265f * R / Rings;
            for (int S = 0; S <= Segments; ++S) {
                const float Theta = 2 * 3.14159265f * S / Segments;
                Vertices.push_back({std::sin(Phi) * std::cos(Theta), std::cos(Phi), std::sin(Phi) * std::sin(Theta)});
            }
        }
        for (int R = 0; R < Rings; ++R) {
            for (int S = 0; S < Segments; ++S) {
                const uint32_t I = static_cast<uint32_t>(R * (Segments + 1) + S), Below = I + Segments + 1;
                for (uint32_t K : {I, I + 1, Below, I + 1, Below + 1, Below}) Indices.push_back(K);
            }
        }
        // The scaling matrix makes the sphere radius 5.
        Geometry = std::make_unique<TBVHGeometry>(Vertices, Indices, TMatrix3D::CreateScaling({5, 5, 5}));
        BuildBVH(*Geometry);
        // Triangles are flattened in the order of Geometry->Triangles, so the BVH's triangle
        // indices address them directly.
        for (const TTriangle& T : Geometry->Triangles) {
            for (const TPoint3D& P : {T.A, T.B, T.C}) Triangles.emplace_back(P.X, P.Y, P.Z);
        }
        std::mt19937 Rng(4);
        // Rays from a shell around the sphere towards points near its centre: nearly all of them hit.
        std::uniform_real_distribution<float> D(-1, 1);
        for (int I = 0; I < 64; ++I) {
            // Starts lie on a sphere of radius 20 around the origin, and aims lie in a cube of
            // half-width 4.
            const TPoint3D Start = TPoint3D{D(Rng), D(Rng), D(Rng)}.Normalize() * 20;
            const TPoint3D Aim{D(Rng) * 4, D(Rng) * 4, D(Rng) * 4};
            TRaycastData Ray;
            Ray.Set(Start, Aim - Start, 1000);
            Rays.push_back(Ray);
        }
    }
    void Ours() {
        int Hits = 0;
        TRaycastResult R;
        for (const TRaycastData& Ray : Rays) Hits += Geometry->Raycast(Ray, R);
        benchmark::DoNotOptimize(Hits);
    }
    void Glm() {
        int Hits = 0;
        glm::vec3 P;
        for (const TRaycastData& Ray : Rays) {
            // The glm walk uses our own tree, built by BuildBVH, so the two sides differ only in
            // their vector and triangle code.
            Hits += GlmRaycastNode(*Geometry->Accelerator, Triangles, {Ray.Start.X, Ray.Start.Y, Ray.Start.Z},
                                   {Ray.Dir.X, Ray.Dir.Y, Ray.Dir.Z}, P);
        }
        benchmark::DoNotOptimize(Hits);
    }
};

BVHData& BVH() {
    static BVHData D;
    return D;
}

void BM_BVHRaycast(benchmark::State& S) {
    RunAgainstBaseline(
        S, "bvh", [] { BVH().Ours(); }, [] { BVH().Glm(); }, static_cast<int>(BVH().Rays.size()));
}
void BM_BVHRaycast_Glm(benchmark::State& S) {
    RunBaseline(
        S, [] { BVH().Glm(); }, static_cast<int>(BVH().Rays.size()));
}
BENCHMARK(BM_BVHRaycast);
BENCHMARK(BM_BVHRaycast_Glm);

}  // namespace
