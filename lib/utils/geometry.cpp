/*
 * Builds and tests the geometric records declared for ray picking: boxes, planes, triangles,
 * segments, 3x3 row matrices and oriented boxes, each with closest-point, containment, overlap and
 * ray tests. Mesh picking runs from TBVHGeometry::Raycast either over every triangle or through
 * the octant tree that BuildBVH attaches as Accelerator. SplitNode assigns triangles to octants
 * with TTriangle::IntersectsWith, so a triangle crossing an octant border is listed in every
 * octant it touches. Nodes keep a raw pointer back to the geometry, so the tree is only valid
 * while that geometry object stays in place.
 */
#include "lib/utils/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/utils/vectors.h"

namespace {

// Projections of a triangle (or box) count as separated only when they lie apart by more than rounding can
// explain: a flat mesh inside a flat box projects to exactly touching intervals and must stay an overlap.
constexpr float kSeparationTolerance = 1E-6f;

// The slack grows with the magnitudes involved. Example: AMin = 2, AMax = 3, ARadius = 2 gives
// Slack = 1E-6 * (2 + 3) = 5E-6, and 2 > 2.000005 fails, so exactly touching intervals are not
// separated.
bool Separated(float AMin, float AMax, float ARadius) {
    const float Slack = kSeparationTolerance * (ARadius + std::max(std::fabs(AMin), std::fabs(AMax)));
    return AMin > ARadius + Slack || AMax < -ARadius - Slack;
}

float DistanceSquared(const TPoint3D& A, const TPoint3D& B) {
    const TPoint3D D = A - B;
    return D.DotProduct(D);
}

// Candidates are ranked by squared distance from the ray start rather than by time. The first hit
// is always taken, because ABest.Hit is still false.
void TakeNearer(const TRaycastData& ARay, const TRaycastResult& ACandidate, TRaycastResult& ABest, float& ABestDist) {
    const float D = DistanceSquared(ACandidate.Point, ARay.Start);
    if (!ABest.Hit || D < ABestDist) {
        ABest = ACandidate;
        ABestDist = D;
    }
}

// A null AIndices means triangles 0..ACount-1 are visited directly; otherwise AIndices[I] selects
// each one. AResult stays default-constructed when nothing is hit.
bool RaycastTriangles(const std::vector<TTriangle>& ATriangles, const int* AIndices, size_t ACount,
                      const TRaycastData& ARay, TRaycastResult& AResult) {
    TRaycastResult Best;
    float BestDist = 0;
    TRaycastResult Candidate;
    for (size_t I = 0; I < ACount; ++I) {
        const TTriangle& Tri = ATriangles[AIndices ? static_cast<size_t>(AIndices[I]) : I];
        if (Tri.Raycast(ARay, &Candidate)) TakeNearer(ARay, Candidate, Best, BestDist);
    }
    AResult = Best;
    return Best.Hit;
}

// ABudget counts the levels left: BuildBVH passes 4, so the root and two further levels split, and
// the nodes at budget 1 stay leaves. Empty nodes and nodes that already have children are never
// split.
void SplitNode(TBVHNode& ANode, int ABudget) {
    if (ABudget <= 1) return;
    if (!ANode.Children.empty() || ANode.Triangles.empty()) return;
    const TPoint3D Lo = ANode.Bounds.Min, Hi = ANode.Bounds.Max, Mid = ANode.Bounds.Center();
    const std::vector<TTriangle>& All = ANode.Geometry->Triangles;
    // The children are sized once before any reference into them is taken, so the Child references
    // stay valid through the loop and the recursion.
    ANode.Children.resize(8);
    for (int K = 0; K < 8; ++K) {
        TBVHNode& Child = ANode.Children[static_cast<size_t>(K)];
        Child.Geometry = ANode.Geometry;
        // Bit 4 of K picks the upper X half, bit 2 the upper Y half and bit 1 the upper Z half.
        // Example: K = 5 spans X [Mid, Hi], Y [Lo, Mid] and Z [Mid, Hi].
        Child.Bounds.Min = {(K & 4) ? Mid.X : Lo.X, (K & 2) ? Mid.Y : Lo.Y, (K & 1) ? Mid.Z : Lo.Z};
        Child.Bounds.Max = {(K & 4) ? Hi.X : Mid.X, (K & 2) ? Hi.Y : Mid.Y, (K & 1) ? Hi.Z : Mid.Z};
        for (int Index : ANode.Triangles) {
            if (All[static_cast<size_t>(Index)].IntersectsWith(Child.Bounds)) Child.Triangles.push_back(Index);
        }
        Child.NumTriangles = static_cast<int>(Child.Triangles.size());
    }
    // Only leaves hold triangle indices; an interior node's list is emptied and its memory
    // released.
    ANode.Triangles.clear();
    ANode.Triangles.shrink_to_fit();
    ANode.NumTriangles = 0;
    for (TBVHNode& Child : ANode.Children) SplitNode(Child, ABudget - 1);
}

}  // namespace

// ---- TRaycastData ----

void TRaycastData::Set(const TPoint3D& AStart, const TPoint3D& ADirection, float AEndTime) {
    // Toi and Normal are deliberately left as they were.
    Start = AStart;
    Dir = ADirection;
    T = AEndTime;
}

// ---- TAABB ----

TAABB TAABB::FromBoundingBox(const TBoundingBox& ABox) {
    // Top and Near become the Min corner and Bottom and Far the Max corner.
    return {{ABox.Left, ABox.Top, ABox.Near}, {ABox.Right, ABox.Bottom, ABox.Far}};
}

float TAABB::SurfaceArea() const {
    const TPoint3D S = Size();
    // Example: a 1 x 2 x 3 box gives 2 * (2 + 6 + 3) = 22.
    return 2.0f * (S.X * S.Y + S.Y * S.Z + S.Z * S.X);
}

TCornerArray TAABB::Corners() const {
    TCornerArray R;
    for (int K = 0; K < 8; ++K) {
        R[static_cast<size_t>(K)] = {(K & 4) ? Max.X : Min.X, (K & 2) ? Max.Y : Min.Y, (K & 1) ? Max.Z : Min.Z};
    }
    return R;
}

bool TAABB::Contains(const TPoint3D& P) const {
    return P.X >= Min.X && P.X <= Max.X && P.Y >= Min.Y && P.Y <= Max.Y && P.Z >= Min.Z && P.Z <= Max.Z;
}

TPoint3D TAABB::ClosestPoint(const TPoint3D& P) const {
    return {std::clamp(P.X, Min.X, Max.X), std::clamp(P.Y, Min.Y, Max.Y), std::clamp(P.Z, Min.Z, Max.Z)};
}

bool TAABB::IntersectsWith(const TAABB& B) const {
    return Min.X <= B.Max.X && B.Min.X <= Max.X && Min.Y <= B.Max.Y && B.Min.Y <= Max.Y && Min.Z <= B.Max.Z &&
           B.Min.Z <= Max.Z;
}

bool TAABB::IntersectsWith(const TPlane& P) const {
    const TPoint3D E = Extents();
    // R is the box's half-extent projected onto the normal. Because distance and radius scale
    // together, a non-unit normal works too, and a touching plane counts as intersecting.
    const float R = E.X * std::fabs(P.Normal.X) + E.Y * std::fabs(P.Normal.Y) + E.Z * std::fabs(P.Normal.Z);
    return std::fabs(P.SignedDistance(Center())) <= R;
}

float TAABB::Raycast(const TRaycastData& ARay) const {
    float TMin = -std::numeric_limits<float>::infinity();
    float TMax = std::numeric_limits<float>::infinity();
    for (int I = 0; I < 3; ++I) {
        float D = ARay.Dir[I];
        // A near-zero component is nudged so the division gives a large finite time rather than
        // infinity or NaN. Example: from the centre of [-1, 1]^3 along (1, 0, 0), the Y and Z
        // slabs give times of about ±1E7, X gives -1 and 1, so TMin = -1 and TMax = 1, and the
        // exit time 1 is returned.
        if (std::fabs(D) < 1E-7f) D += 1E-7f;
        const float T1 = (Max[I] - ARay.Start[I]) / D;
        const float T2 = (Min[I] - ARay.Start[I]) / D;
        TMin = std::max(TMin, std::min(T1, T2));
        TMax = std::min(TMax, std::max(T1, T2));
    }
    if (TMax < 0 || TMin > TMax) return -1;
    return TMin < 0 ? TMax : TMin;
}

bool TAABB::Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const {
    const float T = Raycast(ARay);
    AResult = {};
    AResult.T = T;
    // Written as !(T >= 0) so that a NaN time also counts as a miss.
    if (!(T >= 0)) return false;
    AResult.Normal = ARay.Normal;
    AResult.Hit = true;
    AResult.Point = ARay.Start + ARay.Dir * T;
    return true;
}

// ---- TPlane ----

TPlane TPlane::Create(const TPoint3D& ANormal, const TPoint3D& APoint) {
    const TPoint3D N = ANormal.Normalize();
    // Distance is chosen so that Normal . APoint = Distance holds.
    return {N, N.DotProduct(APoint)};
}

TPoint3D TPlane::ClosestPoint(const TPoint3D& P) const {
    const float LenSq = Normal.DotProduct(Normal);
    if (LenSq == 0) return P;
    // Dividing by the squared length keeps the projection correct for a non-unit Normal; a zero
    // normal returns P itself.
    return P - Normal * (SignedDistance(P) / LenSq);
}

float TPlane::Raycast(const TRaycastData& ARay) const {
    const float ND = ARay.Dir.DotProduct(Normal);
    // Rays moving along the normal or parallel to the plane, and NaN products, all miss. Example:
    // Normal (0, 1, 0), Distance 0, Start (0, 5, 0), Dir (0, -1, 0) give ND = -1 and T = (0 - 5) /
    // -1 = 5.
    if (!(ND < 0)) return -1;
    const float T = (Distance - ARay.Start.DotProduct(Normal)) / ND;
    return T >= 0 ? T : -1;
}

bool TPlane::Raycast(const TRaycastData& ARay, TRaycastResult* AResult) const {
    if (AResult) *AResult = {};
    const float T = Raycast(ARay);
    if (!(T >= 0)) return false;
    if (AResult) {
        AResult->T = T;
        AResult->Hit = true;
        AResult->Point = ARay.Start + ARay.Dir * T;
        AResult->Normal = Normal.Normalize();
    }
    return true;
}

// ---- TTriangle ----

TPoint3D TTriangle::Normal() const {
    return (B - A).CrossProduct(C - A).Normalize();
}

TPlane TTriangle::ToPlane() const {
    const TPoint3D N = Normal();
    return {N, N.DotProduct(A)};
}

float TTriangle::Area() const {
    return (B - A).CrossProduct(C - A).Length() * 0.5f;
}

namespace {

// Weight of ACorner at P: 1 - (how far P has come from the corner towards the opposite edge). E runs from the
// corner along one side, F along the opposite edge.
inline float CornerWeight(const TPoint3D& P, const TPoint3D& ACorner, const TPoint3D& E, const TPoint3D& F) {
    // G is E with its component along the opposite edge removed, so G is perpendicular to that
    // edge. Example: A = (0,0,0), B = (1,0,0), C = (0,1,0) gives G = (0.5, 0.5, 0) for corner A,
    // and P = B yields 1 - 0.5 / 0.5 = 0. A zero-length F produces NaN.
    const TPoint3D G = E - F * (E.DotProduct(F) / F.DotProduct(F));
    return 1.0f - G.DotProduct(P - ACorner) / G.DotProduct(E);
}

inline bool WeightInside(float W) {
    return W >= 0 && W <= 1;
}  // NaN weights are outside

}  // namespace

TPoint3D TTriangle::Barycentric(const TPoint3D& P) const {
    return {CornerWeight(P, A, B - A, B - C), CornerWeight(P, B, C - B, C - A), CornerWeight(P, C, A - C, B - A)};
}

bool TTriangle::Raycast(const TRaycastData& ARay, TRaycastResult* AResult) const {
    if (AResult) *AResult = {};
    // The unnormalised normal has the sign of the plane test, so rays from behind leave before the square root:
    // that is half the triangles of a closed mesh.
    const TPoint3D Cross = (B - A).CrossProduct(C - A);
    // A degenerate triangle has a zero cross product, and 0 < 0 is false, so it is rejected here
    // before the normalisation.
    if (!(ARay.Dir.DotProduct(Cross) < 0)) return false;
    // The plane test of TPlane::Raycast, written out: this is the inner loop of a mesh pick.
    const TPoint3D N = Cross.Normalize();
    const float ND = ARay.Dir.DotProduct(N);
    if (!(ND < 0)) return false;
    const float T = (N.DotProduct(A) - ARay.Start.DotProduct(N)) / ND;
    if (!(T >= 0)) return false;
    const TPoint3D P = ARay.Start + ARay.Dir * T;
    // The weights of Barycentric, stopping at the first one outside.
    if (!WeightInside(CornerWeight(P, A, B - A, B - C)) || !WeightInside(CornerWeight(P, B, C - B, C - A)) ||
        !WeightInside(CornerWeight(P, C, A - C, B - A))) {
        return false;
    }
    if (AResult) {
        AResult->T = T;
        AResult->Hit = true;
        AResult->Point = P;
        AResult->Normal = N;
    }
    return true;
}

TPoint3D TTriangle::ClosestPoint(const TPoint3D& P) const {
    // Voronoi regions of the corners, then the edges, else the face.
    const TPoint3D AB = B - A, AC = C - A, AP = P - A;
    // A is returned when P lies in A's corner region, which means behind both edges that leave A.
    const float D1 = AB.DotProduct(AP), D2 = AC.DotProduct(AP);
    if (D1 <= 0 && D2 <= 0) return A;
    const TPoint3D BP = P - B;
    const float D3 = AB.DotProduct(BP), D4 = AC.DotProduct(BP);
    if (D3 >= 0 && D4 <= D3) return B;
    const float VC = D1 * D4 - D3 * D2;
    // VC <= 0 puts P outside the face across edge AB, so the result is P projected onto AB. D1 /
    // (D1 - D3) is the fraction along AB, which lies in 0..1 given the signs tested.
    if (VC <= 0 && D1 >= 0 && D3 <= 0) return A + AB * (D1 / (D1 - D3));
    const TPoint3D CP = P - C;
    const float D5 = AB.DotProduct(CP), D6 = AC.DotProduct(CP);
    if (D6 >= 0 && D5 <= D6) return C;
    const float VB = D5 * D2 - D1 * D6;
    if (VB <= 0 && D2 >= 0 && D6 <= 0) return A + AC * (D2 / (D2 - D6));
    const float VA = D3 * D6 - D5 * D4;
    // This is the region of edge BC; the parameter runs from B towards C.
    if (VA <= 0 && (D4 - D3) >= 0 && (D5 - D6) >= 0) return B + (C - B) * ((D4 - D3) / ((D4 - D3) + (D5 - D6)));
    const float Denom = VA + VB + VC;
    if (Denom == 0) return A;  // degenerate triangle
    // Inside the face, VB / Denom and VC / Denom are the weights of B and C.
    return A + AB * (VB / Denom) + AC * (VC / Denom);
}

bool TTriangle::IntersectsWith(const TAABB& ABox) const {
    const TPoint3D Center = ABox.Center(), E = ABox.Extents();
    // The box is moved to the origin, so its own test becomes |projection| against its half
    // extents.
    const TPoint3D V0 = A - Center, V1 = B - Center, V2 = C - Center;
    const TPoint3D F[3] = {V1 - V0, V2 - V1, V0 - V2};

    // The box's face normals.
    for (int I = 0; I < 3; ++I) {
        const float Lo = std::min({V0[I], V1[I], V2[I]}), Hi = std::max({V0[I], V1[I], V2[I]});
        if (Separated(Lo, Hi, E[I])) return false;
    }
    // The triangle's normal.
    const TPoint3D N = F[0].CrossProduct(F[1]);
    const float D = N.DotProduct(V0);
    const float RN = E.X * std::fabs(N.X) + E.Y * std::fabs(N.Y) + E.Z * std::fabs(N.Z);
    // The triangle projects onto its own normal as the single value D, so the interval has zero
    // width.
    if (Separated(D, D, RN)) return false;
    // Cross products of the box axes with the triangle's edges.
    static const TPoint3D Axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const TPoint3D& U : Axes) {
        for (const TPoint3D& Edge : F) {
            // An edge parallel to U gives L = 0, so every projection and R are 0. Separated(0, 0,
            // 0) is then false, and such a null axis never rejects.
            const TPoint3D L = U.CrossProduct(Edge);
            const float P0 = L.DotProduct(V0), P1 = L.DotProduct(V1), P2 = L.DotProduct(V2);
            const float R = E.X * std::fabs(L.X) + E.Y * std::fabs(L.Y) + E.Z * std::fabs(L.Z);
            if (Separated(std::min({P0, P1, P2}), std::max({P0, P1, P2}), R)) return false;
        }
    }
    return true;
}

// ---- TEdge ----

TPoint3D TEdge::ClosestPoint(const TPoint3D& P) const {
    const TPoint3D D = Stop - Start;
    const float LenSq = D.DotProduct(D);
    if (LenSq == 0) return Start;
    // Example: Start (0,0,0), Stop (2,0,0), P (3,1,0) gives 6 / 4 = 1.5, which is clamped to 1,
    // returning Stop.
    const float T = std::clamp((P - Start).DotProduct(D) / LenSq, 0.0f, 1.0f);
    return Start + D * T;
}

// ---- TMat3 ----

TMat3 TMat3::Create(const TMatrix3D& M) {
    return {{M.m11, M.m12, M.m13}, {M.m21, M.m22, M.m23}, {M.m31, M.m32, M.m33}};
}

TMat3 TMat3::Transpose() const {
    return {{ex.X, ey.X, ez.X}, {ex.Y, ey.Y, ez.Y}, {ex.Z, ey.Z, ez.Z}};
}

TMat3 TMat3::operator*(const TMat3& B) const {
    // Each row of this matrix is mapped through B, so p * (A * B) equals (p * A) * B under the
    // row-vector convention.
    return {ex * B, ey * B, ez * B};
}

TPoint3D operator*(const TPoint3D& P, const TMat3& M) {
    return M.ex * P.X + M.ey * P.Y + M.ez * P.Z;
}

// ---- TOBB ----

TCornerArray TOBB::Corners() const {
    TCornerArray R;
    for (int K = 0; K < 8; ++K) {
        const TPoint3D Local = {(K & 4) ? Size.X : -Size.X, (K & 2) ? Size.Y : -Size.Y, (K & 1) ? Size.Z : -Size.Z};
        // Multiplying by Orientation sends the local X, Y and Z to its rows ex, ey and ez.
        R[static_cast<size_t>(K)] = Position + Local * Orientation;
    }
    return R;
}

bool TOBB::Contains(const TPoint3D& P) const {
    const TPoint3D D = P - Position;
    for (int I = 0; I < 3; ++I) {
        // A point exactly on a face counts as contained.
        if (std::fabs(D.DotProduct(Orientation.Row(I))) > Size[I]) return false;
    }
    return true;
}

TPoint3D TOBB::ClosestPoint(const TPoint3D& P) const {
    const TPoint3D D = P - Position;
    TPoint3D R = Position;
    for (int I = 0; I < 3; ++I) {
        const TPoint3D& Axis = Orientation.Row(I);
        // The offset along each axis is clamped to the half extent, then the clamped offsets are
        // added back onto the centre.
        R += Axis * std::clamp(D.DotProduct(Axis), -Size[I], Size[I]);
    }
    return R;
}

bool TOBB::IntersectsWith(const TOBB& O) const {
    // Rotation of O into this box's frame; the epsilon keeps near-parallel edge pairs from making a null axis look
    // like a separating one.
    constexpr float Eps = 1E-6f;
    float R[3][3], AbsR[3][3];
    for (int I = 0; I < 3; ++I) {
        for (int J = 0; J < 3; ++J) {
            R[I][J] = Orientation.Row(I).DotProduct(O.Orientation.Row(J));
            AbsR[I][J] = std::fabs(R[I][J]) + Eps;
        }
    }
    const TPoint3D D = O.Position - Position;
    const float T[3] = {D.DotProduct(Orientation.ex), D.DotProduct(Orientation.ey), D.DotProduct(Orientation.ez)};
    const TPoint3D& a = Size;
    const TPoint3D& b = O.Size;

    // The fifteen candidate axes are tested in order: this box's three, O's three, then the nine
    // cross products. Any gap wider than the summed projected radii separates the boxes.
    for (int I = 0; I < 3; ++I) {
        const float Ra = a[I], Rb = b.X * AbsR[I][0] + b.Y * AbsR[I][1] + b.Z * AbsR[I][2];
        if (std::fabs(T[I]) > Ra + Rb) return false;
    }
    for (int J = 0; J < 3; ++J) {
        const float Ra = a.X * AbsR[0][J] + a.Y * AbsR[1][J] + a.Z * AbsR[2][J], Rb = b[J];
        if (std::fabs(T[0] * R[0][J] + T[1] * R[1][J] + T[2] * R[2][J]) > Ra + Rb) return false;
    }
    for (int I = 0; I < 3; ++I) {
        const int I1 = (I + 1) % 3, I2 = (I + 2) % 3;
        for (int J = 0; J < 3; ++J) {
            const int J1 = (J + 1) % 3, J2 = (J + 2) % 3;
            const float Ra = a[I1] * AbsR[I2][J] + a[I2] * AbsR[I1][J];
            const float Rb = b[J1] * AbsR[I][J2] + b[J2] * AbsR[I][J1];
            if (std::fabs(T[I2] * R[I1][J] - T[I1] * R[I2][J]) > Ra + Rb) return false;
        }
    }
    return true;
}

// ---- Hierarchy ----

bool TBVHNode::Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const {
    AResult = {};
    // A miss on this node's box skips its whole subtree, and AResult has already been reset.
    if (!(Bounds.Raycast(ARay) >= 0)) return false;
    if (Children.empty()) {
        return RaycastTriangles(Geometry->Triangles, Triangles.data(), Triangles.size(), ARay, AResult);
    }
    TRaycastResult Best, Candidate;
    float BestDist = 0;
    for (const TBVHNode& Child : Children) {
        // Child.Raycast resets Candidate itself, so a failed child leaves no stale hit behind.
        if (Child.Children.empty() && Child.Triangles.empty()) continue;  // nothing there to hit
        if (Child.Raycast(ARay, Candidate)) TakeNearer(ARay, Candidate, Best, BestDist);
    }
    AResult = Best;
    return Best.Hit;
}

TBVHGeometry::TBVHGeometry(std::span<const TPoint3D> AVertices, std::span<const uint32_t> AIndices,
                           const TMatrix3D& AMatrix) {
    if (AVertices.empty() || AIndices.size() < 3) return;
    // Leftover indices past a multiple of three are ignored; for example, 7 indices give 2
    // triangles.
    const size_t Count = AIndices.size() / 3;
    Triangles.reserve(Count);
    for (size_t I = 0; I < Count; ++I) {
        const uint32_t I0 = AIndices[3 * I], I1 = AIndices[3 * I + 1], I2 = AIndices[3 * I + 2];
        if (I0 >= AVertices.size() || I1 >= AVertices.size() || I2 >= AVertices.size()) continue;
        // The corners are stored reversed, so the side that TTriangle::Raycast accepts is the
        // opposite of the winding given by the indices.
        Triangles.push_back({AVertices[I2] * AMatrix, AVertices[I1] * AMatrix, AVertices[I0] * AMatrix});
    }
    // This counts only the triangles that were kept.
    NumTriangles = static_cast<int>(Triangles.size());
}

bool TBVHGeometry::Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const {
    if (Accelerator) return Accelerator->Raycast(ARay, AResult);
    return RaycastTriangles(Triangles, nullptr, Triangles.size(), ARay, AResult);
}

void BuildBVH(TBVHGeometry& AGeometry) {
    if (AGeometry.Triangles.empty() || AGeometry.Accelerator) return;
    auto Root = std::make_unique<TBVHNode>();
    Root->Geometry = &AGeometry;
    // The bounds are seeded with a real vertex rather than a default box, which would otherwise
    // pull the origin into the bounds.
    Root->Bounds = {AGeometry.Triangles[0].A, AGeometry.Triangles[0].A};
    for (const TTriangle& Tri : AGeometry.Triangles) {
        for (const TPoint3D& P : {Tri.A, Tri.B, Tri.C}) {
            Root->Bounds.Min = MinPoint(Root->Bounds.Min, P);
            Root->Bounds.Max = MaxPoint(Root->Bounds.Max, P);
        }
    }
    Root->Triangles.resize(AGeometry.Triangles.size());
    for (size_t I = 0; I < Root->Triangles.size(); ++I) Root->Triangles[I] = static_cast<int>(I);
    Root->NumTriangles = static_cast<int>(Root->Triangles.size());
    // The root holds every index 0..n-1 before splitting, and it is moved into place only after
    // the tree is fully built.
    SplitNode(*Root, 4);
    AGeometry.Accelerator = std::move(Root);
}

void FreeBVH(TBVHGeometry& AGeometry) {
    AGeometry.Accelerator.reset();
}
