// The camera's view volume as eight corners and six inward planes, with visibility tests.
#pragma once

#include <array>
#include <memory>

#include "framework/types.h"

class TVertexBuffer;
class TIndexBuffer;

// Far rectangle 0..3 then near rectangle 4..7, each: up-left, up-right, down-left, down-right.
using TFrustumCorners = std::array<TPoint3D, 8>;
// Planes (x, y, z, w): unit inward normal and offset, signed distance n . p + w. Order: up, down, left, right,
// near, far.
using TQuillonFrustumType = std::array<TVector3D, 6>;

// A plain value, rebuilt whole for each rendering of the list.
struct TQuillonFrustum {
    float FFOV = 0;    // vertical, degrees
    float FRatio = 0;  // width / height
    float FNearD = 0;
    float FFarD = 0;
    TPoint3D FPos;
    TPoint3D FDir;
    TPoint3D FUp;
    TPoint3D FRight;
    float FNearH = 0;
    float FNearW = 0;
    float FFarH = 0;
    float FFarW = 0;
    TFrustumCorners FCorners{};
    TQuillonFrustumType FPlanes{};

    // Camera vectors from the view matrix, position ACamPos, lens from the projection: what the viewport uses.
    static TQuillonFrustum Create(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix, const TPoint3D& ACamPos);
    static TQuillonFrustum Create(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                  const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                  const TPoint3D& ARight);
    static TQuillonFrustum Create(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                                  const TPoint3D& AUp, const TPoint3D& ARight);

    // The geometric construction; the vectors are stored as given, not normalised.
    void Calculate(float AFOV, float AAspectRatio, float ANearDist, float AFarDist, const TPoint3D& ACameraPos,
                   const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight);
    // Position is the view matrix's eye position.
    void Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix);
    void Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                   const TPoint3D& AUp, const TPoint3D& ARight);

    // Divides plane ASide (0..5) by the length of its normal; a zero normal is left as it is.
    static void NormalizePlane(TQuillonFrustumType& AFrustum, int ASide);
    void Normalize(int ASide) { NormalizePlane(FPlanes, ASide); }

    // A point on a plane is outside; a NaN distance counts as inside.
    bool IsPointInFrustum(const TPoint3D& APoint) const;
    // Also reports the first rejecting plane, (0, 0, 0, 0) when none rejects.
    bool IsPointInFrustum(const TPoint3D& APoint, TVector3D& APlane) const;
    // Conservative: false only for a box entirely behind one plane and not cut by any plane tested before it.
    bool IsAABBInFrustum(const TBoundingBox& ABox) const;
    // A sphere that only touches a plane from outside is rejected.
    bool IsSphereInFrustum(const TPoint3D& ACenter, float ARadius) const;
    // ASize is half the edge length.
    bool IsCubeInFrustum(const TPoint3D& ACenter, float ASize) const;

    TBoundingBox ToBoundingBox() const;
    // Line geometry of the twelve edges: 8 vertices (near rectangle around, then far) and 48 16-bit indices. A null
    // buffer is created; a given one must already hold 8 vertices with a position element, or 48 indices.
    void ToGeometry(std::unique_ptr<TVertexBuffer>& AVertexBuffer, std::unique_ptr<TIndexBuffer>& AIndexBuffer) const;
};
