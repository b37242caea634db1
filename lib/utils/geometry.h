// Geometric records, ray tests and the triangle hierarchy used to ray-cast meshes.
//
// Times along a ray are in units of its Dir, which need not be unit length.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "framework/types.h"

using TCornerArray = std::array<TPoint3D, 8>;

struct TPlane;

struct TRaycastData {
    TPoint3D Start;
    TPoint3D Dir;
    float T = 0;    // end-point time given at set-up
    float Toi = 0;  // time of impact, read by GetImpactPoint
    TPoint3D Normal;

    // Sets Start, Dir and T; the other fields keep their values.
    void Set(const TPoint3D& AStart, const TPoint3D& ADirection, float AEndTime);
    TPoint3D GetImpactPoint() const { return Start + Dir * Toi; }
};

struct TRaycastResult {
    float T = 0;
    TPoint3D Normal;
    bool Hit = false;
    TPoint3D Point;
};

struct TAABB {
    TPoint3D Min;
    TPoint3D Max;

    static TAABB Create(const TPoint3D& AMin, const TPoint3D& AMax) { return {AMin, AMax}; }
    // Copied as they are, without ordering the corners.
    static TAABB FromBoundingBox(const TBoundingBox& ABox);
    TBoundingBox ToBoundingBox() const { return TBoundingBox::Create(Min, Max); }

    TPoint3D Center() const { return (Min + Max) * 0.5f; }
    TPoint3D Size() const { return Max - Min; }
    // Half the size.
    TPoint3D Extents() const { return (Max - Min) * 0.5f; }
    float SurfaceArea() const;
    // Bit 0 of the index picks Max.Z, bit 1 Max.Y, bit 2 Max.X; corner 0 is Min, corner 7 is Max.
    TCornerArray Corners() const;

    bool Contains(const TPoint3D& APoint) const;
    TPoint3D ClosestPoint(const TPoint3D& APoint) const;
    // Touching boxes intersect.
    bool IntersectsWith(const TAABB& ABox) const;
    bool IntersectsWith(const TPlane& APlane) const;

    // Slab test: time of entry, the exit time when the ray starts inside, or -1 on a miss.
    float Raycast(const TRaycastData& ARay) const;
    // On a hit: T, the ray's own Normal, Hit and Point; on a miss T = the slab result and the rest zero.
    bool Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const;
};

// The points p with Normal . p = Distance.
struct TPlane {
    TPoint3D Normal;
    float Distance = 0;

    static TPlane Create(const TPoint3D& ANormal, float ADistance) { return {ANormal, ADistance}; }
    // Plane through APoint with the normalised ANormal.
    static TPlane Create(const TPoint3D& ANormal, const TPoint3D& APoint);

    // Normal . p - Distance; a signed distance when Normal is unit length.
    float SignedDistance(const TPoint3D& APoint) const { return Normal.DotProduct(APoint) - Distance; }
    TPoint3D ClosestPoint(const TPoint3D& APoint) const;

    // Hit only from the side the normal faces: Dir . Normal must be negative and the time non-negative; else -1.
    float Raycast(const TRaycastData& ARay) const;
    // The result, when given, is zeroed first and filled on a hit (Normal normalised).
    bool Raycast(const TRaycastData& ARay, TRaycastResult* AResult) const;
};

struct TTriangle {
    TPoint3D A, B, C;

    static TTriangle Create(const TPoint3D& AA, const TPoint3D& AB, const TPoint3D& AC) { return {AA, AB, AC}; }

    // Points(0..2) are A, B, C; Values(0..8) their nine coordinates. Not range-checked, like arrays.
    TPoint3D& Points(int AIndex) { return this->*kPoints[AIndex]; }
    const TPoint3D& Points(int AIndex) const { return this->*kPoints[AIndex]; }
    float& Values(int AIndex) { return Points(AIndex / 3)[AIndex % 3]; }
    float Values(int AIndex) const { return Points(AIndex / 3)[AIndex % 3]; }

    // Unit normal along (B - A) x (C - A); zero for a degenerate triangle.
    TPoint3D Normal() const;
    TPlane ToPlane() const;
    float Area() const;
    // Weights (u, v, w) of A, B and C, each measured against the edge opposite its corner.
    TPoint3D Barycentric(const TPoint3D& APoint) const;
    // Hit only from the side (B - A) x (C - A) points to; edges count as inside.
    bool Raycast(const TRaycastData& ARay, TRaycastResult* AResult) const;
    TPoint3D ClosestPoint(const TPoint3D& APoint) const;
    // Separating-axis test; touching counts as overlap, so a flat mesh still reaches the flat boxes around it.
    bool IntersectsWith(const TAABB& ABox) const;

private:
    static constexpr TPoint3D TTriangle::*kPoints[3] = {&TTriangle::A, &TTriangle::B, &TTriangle::C};
};

// Segment from Start to Stop.
struct TEdge {
    TPoint3D Start;
    TPoint3D Stop;

    float Length() const { return Start.Distance(Stop); }
    TPoint3D ClosestPoint(const TPoint3D& APoint) const;
};

using TLine = TEdge;

// 3x3 matrix as three rows; a point transforms as a row vector: p x M = p.X * ex + p.Y * ey + p.Z * ez.
struct TMat3 {
    TPoint3D ex{1, 0, 0};
    TPoint3D ey{0, 1, 0};
    TPoint3D ez{0, 0, 1};

    static TMat3 Identity() { return {}; }
    // Rows 1..3 of the upper-left block.
    static TMat3 Create(const TMatrix3D& AMatrix);
    const TPoint3D& Row(int AIndex) const { return AIndex == 0 ? ex : (AIndex == 1 ? ey : ez); }
    TMat3 Transpose() const;
    TMat3 operator*(const TMat3& B) const;
};

TPoint3D operator*(const TPoint3D& APoint, const TMat3& AMatrix);

// Oriented box: centre Position, half extents Size along the rows of Orientation (unit axes).
struct TOBB {
    TPoint3D Position;
    TPoint3D Size;
    TMat3 Orientation;

    static TOBB Create(const TPoint3D& APosition, const TPoint3D& ASize, const TMat3& AOrientation) {
        return {APosition, ASize, AOrientation};
    }
    static TOBB FromAABB(const TAABB& ABox) { return {ABox.Center(), ABox.Extents(), TMat3{}}; }

    // Same corner order as TAABB::Corners, in the box's own axes.
    TCornerArray Corners() const;
    bool Contains(const TPoint3D& APoint) const;
    TPoint3D ClosestPoint(const TPoint3D& APoint) const;
    // Separating-axis tests; touching boxes intersect.
    bool IntersectsWith(const TOBB& ABox) const;
    bool IntersectsWith(const TAABB& ABox) const { return IntersectsWith(FromAABB(ABox)); }
};

struct TBVHGeometry;
struct TBVHNode;
using PBVHGeometry = TBVHGeometry*;
using PBVHNode = TBVHNode*;

struct TBVHNode {
    PBVHGeometry Geometry = nullptr;
    TAABB Bounds;
    std::vector<TBVHNode> Children;  // none (a leaf) or exactly 8 octants
    int NumTriangles = 0;
    std::vector<int> Triangles;  // indices into Geometry->Triangles

    // Nearest hit by distance from ARay.Start (not by time) among the triangles below this node.
    bool Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const;
};

// The triangles of one mesh, transformed at creation, and the root of their hierarchy. Nodes point back at the
// geometry, so it stays where it was made.
struct TBVHGeometry {
    std::unique_ptr<TBVHNode> Accelerator;
    int NumTriangles = 0;
    std::vector<TTriangle> Triangles;

    TBVHGeometry() = default;
    // Triangle i is (v[idx[3i+2]], v[idx[3i+1]], v[idx[3i]]) x AMatrix, the corners reversed against the index
    // order. Fewer than 3 indices give an empty geometry; a triangle with an index past the vertices is skipped.
    TBVHGeometry(std::span<const TPoint3D> AVertices, std::span<const uint32_t> AIndices, const TMatrix3D& AMatrix);
    TBVHGeometry(const TBVHGeometry&) = delete;
    TBVHGeometry& operator=(const TBVHGeometry&) = delete;

    // Through the hierarchy when built, else over every triangle; the nearest hit by distance wins either way.
    bool Raycast(const TRaycastData& ARay, TRaycastResult& AResult) const;
};

// Builds the hierarchy once (nothing when there are no triangles or a root exists): the root boxes every corner,
// then each node holding triangles splits into 8 octants around its centre, three levels deep at most.
void BuildBVH(TBVHGeometry& AGeometry);
// Releases the node tree; the geometry's triangles stay.
void FreeBVH(TBVHGeometry& AGeometry);
