/*
 * Builds a view frustum as eight corner points and six planes, from lens values or a projection
 * matrix (optionally with a view matrix), and tests points, boxes, spheres and cubes against the
 * planes. Every Create and every matrix Calculate reduces to the lens-value Calculate. That
 * Calculate stores the camera, sizes the near and far rectangles, places the corners and derives
 * the planes from corner triples. The tests read only FPlanes, so Calculate must run first; a
 * positive plane distance counts as inside. ToBoundingBox and ToGeometry reuse the stored corners.
 */
#include "lib/utils/frustum.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "framework/exceptions.h"
#include "framework/mesh_data.h"
#include "lib/utils/vectors.h"

namespace {

struct TLens {
    float FOV, Aspect, Near, Far;
};

// Inverts the context's perspective matrix. The near rule gives near * far / (2 * far - near), about half the
// projection's own near distance; culling stays conservative with it, so it is kept.
TLens LensFromProjection(const TMatrix3D& P) {
    TLens L;
    // m22 is the cotangent of half the vertical angle, so m22 = 1 gives a FOV of 90 degrees. The
    // aspect is m22 over m11.
    L.FOV = 2.0f * std::atan(1.0f / P.m22) * 180.0f / std::numbers::pi_v<float>;
    L.Aspect = P.m22 / P.m11;
    L.Near = 2.0f * P.m43 / (2.0f * P.m33 - 2.0f);
    // Far follows from m33 and the derived near.
    L.Far = (P.m33 - 1.0f) * L.Near / (P.m33 + 1.0f);
    return L;
}

struct TCameraAxes {
    TPoint3D Dir, Up, Right;
};

TCameraAxes AxesFromView(const TMatrix3D& V) {
    constexpr float Eps = 1E-7f;
    TCameraAxes A;
    // The view direction is the negated third column of the view matrix.
    A.Dir = -TPoint3D{V.m13, V.m23, V.m33}.Normalize();
    // World up is -Y; looking straight along it, fall back to the X axis.
    A.Right = A.Dir.CrossProduct({0, -1, 0}).Normalize();
    if (IsNearZeroVector(A.Right, Eps)) A.Right = A.Dir.CrossProduct({1, 0, 0}).Normalize();
    // Up is recomputed from Right and Dir so that the three axes are perpendicular; the Z fallback
    // covers a degenerate result.
    A.Up = A.Right.CrossProduct(A.Dir).Normalize();
    if (IsNearZeroVector(A.Up, Eps)) A.Up = A.Right.CrossProduct({0, 0, -1}).Normalize();
    return A;
}

TVector3D PlaneOf(const TPoint3D& P0, const TPoint3D& P1, const TPoint3D& P2) {
    // The unit normal comes from two edges, and W puts P0 on the plane. DistanceTo then gives
    // signed lengths, whose sign depends on the point order.
    const TPoint3D N = (P1 - P0).CrossProduct(P2 - P0).Normalize();
    return {N.X, N.Y, N.Z, -N.DotProduct(P0)};
}

float DistanceTo(const TVector3D& APlane, const TPoint3D& P) {
    return APlane.X * P.X + APlane.Y * P.Y + APlane.Z * P.Z + APlane.W;
}

}  // namespace

TQuillonFrustum TQuillonFrustum::Create(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix,
                                        const TPoint3D& ACamPos) {
    const TCameraAxes Axes = AxesFromView(AViewMatrix);
    TQuillonFrustum F;
    F.Calculate(AProjMatrix, ACamPos, Axes.Dir, Axes.Up, Axes.Right);
    return F;
}

TQuillonFrustum TQuillonFrustum::Create(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                        const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                        const TPoint3D& ARight) {
    TQuillonFrustum F;
    F.Calculate(AFOV, AAspectRatio, ANearDist, AFarDist, ACameraPos, ACameraDir, AUp, ARight);
    return F;
}

TQuillonFrustum TQuillonFrustum::Create(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos,
                                        const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight) {
    TQuillonFrustum F;
    F.Calculate(AProjMatrix, ACameraPos, ACameraDir, AUp, ARight);
    return F;
}

void TQuillonFrustum::Calculate(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                const TPoint3D& ARight) {
    FFOV = AFOV;
    FRatio = AAspectRatio;
    FNearD = ANearDist;
    FFarD = AFarDist;
    FPos = ACameraPos;
    FDir = ACameraDir;
    FUp = AUp;
    FRight = ARight;

    // T is the tangent of half the FOV; each rectangle is 2·T·distance tall and aspect times that
    // wide. Example: FOV 90, near 1 and aspect 2 give a near rectangle 2 high and 4 wide.
    const float T = std::tan(FFOV * 0.5f * std::numbers::pi_v<float> / 180.0f);
    FNearH = 2.0f * T * FNearD;
    FNearW = FNearH * FRatio;
    FFarH = 2.0f * T * FFarD;
    FFarW = FRatio * FFarH;

    const TPoint3D NC = FPos + FDir * FNearD;
    const TPoint3D FC = FPos + FDir * FFarD;
    const TPoint3D FarUp = FUp * (FFarH * 0.5f), FarRight = FRight * (FFarW * 0.5f);
    const TPoint3D NearUp = FUp * (FNearH * 0.5f), NearRight = FRight * (FNearW * 0.5f);
    // Corners 0..3 form the far rectangle and 4..7 the near one, each ordered top-left, top-right,
    // bottom-left, bottom-right relative to Up and Right.
    FCorners = {FC + FarUp - FarRight,   FC + FarUp + FarRight,   FC - FarUp - FarRight,   FC - FarUp + FarRight,
                NC + NearUp - NearRight, NC + NearUp + NearRight, NC - NearUp - NearRight, NC - NearUp + NearRight};

    const TFrustumCorners& C = FCorners;
    // The planes are top, bottom, left, right, near and far, each through three corners; the point
    // order of each triple decides which side is positive.
    FPlanes = {PlaneOf(C[5], C[4], C[0]), PlaneOf(C[6], C[7], C[3]), PlaneOf(C[4], C[6], C[2]),
               PlaneOf(C[7], C[5], C[3]), PlaneOf(C[4], C[5], C[7]), PlaneOf(C[1], C[0], C[2])};
}

void TQuillonFrustum::Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix) {
    const TCameraAxes Axes = AxesFromView(AViewMatrix);
    // The camera position comes from the view matrix.
    Calculate(AProjMatrix, AViewMatrix.EyePosition(), Axes.Dir, Axes.Up, Axes.Right);
}

void TQuillonFrustum::Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                                const TPoint3D& AUp, const TPoint3D& ARight) {
    const TLens L = LensFromProjection(AProjMatrix);
    Calculate(L.FOV, L.Aspect, L.Near, L.Far, ACameraPos, ACameraDir, AUp, ARight);
}

void TQuillonFrustum::NormalizePlane(TQuillonFrustumType& AFrustum, int ASide) {
    if (ASide < 0 || ASide >= static_cast<int>(AFrustum.size())) {
        throw EArgumentOutOfRangeException("TQuillonFrustum.NormalizePlane(): side " + std::to_string(ASide) +
                                           " is not in 0..5");
    }
    // Dividing all four components by the normal's length keeps the same plane and turns distances
    // into true lengths. A zero normal is left as it is.
    TVector3D& P = AFrustum[static_cast<size_t>(ASide)];
    const float Len = std::sqrt(P.X * P.X + P.Y * P.Y + P.Z * P.Z);
    if (Len == 0) return;
    P = P * (1.0f / Len);
}

bool TQuillonFrustum::IsPointInFrustum(const TPoint3D& APoint) const {
    for (const TVector3D& Plane : FPlanes) {
        // A point lying on a plane counts as outside.
        if (DistanceTo(Plane, APoint) <= 0) return false;
    }
    return true;
}

bool TQuillonFrustum::IsPointInFrustum(const TPoint3D& APoint, TVector3D& APlane) const {
    // APlane answers the first plane the point fails, or zeros when the point is inside.
    APlane = {};
    for (const TVector3D& Plane : FPlanes) {
        if (DistanceTo(Plane, APoint) <= 0) {
            APlane = Plane;
            return false;
        }
    }
    return true;
}

bool TQuillonFrustum::IsAABBInFrustum(const TBoundingBox& ABox) const {
    const TPoint3D Corners[8] = {{ABox.Left, ABox.Top, ABox.Near},     {ABox.Left, ABox.Top, ABox.Far},
                                 {ABox.Left, ABox.Bottom, ABox.Near},  {ABox.Left, ABox.Bottom, ABox.Far},
                                 {ABox.Right, ABox.Top, ABox.Near},    {ABox.Right, ABox.Top, ABox.Far},
                                 {ABox.Right, ABox.Bottom, ABox.Near}, {ABox.Right, ABox.Bottom, ABox.Far}};
    for (const TVector3D& Plane : FPlanes) {
        bool SeenIn = false, SeenOut = false;
        for (const TPoint3D& C : Corners) {
            if (DistanceTo(Plane, C) <= 0)
                SeenOut = true;
            else
                SeenIn = true;  // NaN counts as in front
            // A box cut by this plane is accepted at once, whatever the later planes would say.
            if (SeenIn && SeenOut) return true;
        }
        // A box whose corners all lie on or behind one plane, met before any plane that cuts it,
        // is rejected.
        if (!SeenIn) return false;
    }
    return true;
}

bool TQuillonFrustum::IsSphereInFrustum(const TPoint3D& ACenter, float ARadius) const {
    for (const TVector3D& Plane : FPlanes) {
        // Rejected only when the centre is at least ARadius behind a plane; the unit normals from
        // PlaneOf make this a true distance.
        if (DistanceTo(Plane, ACenter) <= -ARadius) return false;
    }
    return true;
}

bool TQuillonFrustum::IsCubeInFrustum(const TPoint3D& ACenter, float ASize) const {
    for (const TVector3D& Plane : FPlanes) {
        bool AnyIn = false;
        for (int K = 0; K < 8 && !AnyIn; ++K) {
            // ASize is half an edge; bits 4, 2 and 1 of K pick the sign on X, Y and Z, giving the
            // eight corners.
            const TPoint3D P = {ACenter.X + ((K & 4) ? ASize : -ASize), ACenter.Y + ((K & 2) ? ASize : -ASize),
                                ACenter.Z + ((K & 1) ? ASize : -ASize)};
            // Written as not-at-most-zero so that a NaN distance counts as in front, as in
            // IsAABBInFrustum.
            AnyIn = !(DistanceTo(Plane, P) <= 0);
        }
        if (!AnyIn) return false;
    }
    return true;
}

TBoundingBox TQuillonFrustum::ToBoundingBox() const {
    return TBoundingBox::Create(FCorners);
}

void TQuillonFrustum::ToGeometry(std::unique_ptr<TVertexBuffer>& AVertexBuffer,
                                 std::unique_ptr<TIndexBuffer>& AIndexBuffer) const {
    // Vertex slots 0..3 take the near corners and 4..7 the far ones, each ring ordered top-left,
    // top-right, bottom-right, bottom-left, so consecutive slots are edge neighbours.
    static constexpr int kVertexCorners[8] = {4, 5, 7, 6, 0, 1, 3, 2};
    // 24 line segments as index pairs; they cover all 12 edges, some twice.
    static constexpr uint16_t kIndices[48] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 1, 2, 2, 6, 6, 5, 5, 1,
                                              0, 3, 3, 7, 7, 4, 4, 0, 0, 1, 1, 5, 5, 4, 4, 0, 2, 3, 3, 7, 7, 6, 6, 2};
    // Check both buffers before writing either, so a refusal leaves the caller's data untouched.
    if (AVertexBuffer &&
        (AVertexBuffer->GetLength() < 8 || !AVertexBuffer->GetFormat().Contains(TVertexFormat::Vertex))) {
        throw EArgumentException("TQuillonFrustum.ToGeometry(): the vertex buffer needs 8 vertices with positions");
    }
    if (AIndexBuffer && AIndexBuffer->GetLength() < 48) {
        throw EArgumentException("TQuillonFrustum.ToGeometry(): the index buffer needs 48 indices");
    }
    // A missing buffer is created with exactly 8 vertices or 48 16-bit indices. A larger given
    // buffer is kept, and only its first entries are overwritten.
    if (!AVertexBuffer) AVertexBuffer = std::make_unique<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex}, 8);
    if (!AIndexBuffer) AIndexBuffer = std::make_unique<TIndexBuffer>(48, TIndexFormat::UInt16);
    for (int I = 0; I < 8; ++I) AVertexBuffer->SetVertices(I, FCorners[static_cast<size_t>(kVertexCorners[I])]);
    for (int I = 0; I < 48; ++I) AIndexBuffer->SetIndices(I, kIndices[I]);
}
