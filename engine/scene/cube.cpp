/*
 * Generates a cube centred on the origin with its corners at ±0.5, each face split into a grid of
 * quads by the subdivision counts. Each quad adds four vertices (position, face normal, texture
 * coordinate) and six indices. A subdivision setter rebuilds only when the clamped value actually
 * changes.
 */
#include "engine/scene/cube.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "framework/filer.h"

namespace {

struct TFace {
    TPoint3D Normal, U, V;  // U and V span the face; the quads run NU along U and NV along V
    int NU, NV;
};

TPoint3D Cross(const TPoint3D& A, const TPoint3D& B) {
    return {A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X};
}

float Dot(const TPoint3D& A, const TPoint3D& B) {
    return A.X * B.X + A.Y * B.Y + A.Z * B.Z;
}

}  // namespace

TQuillonCube::TQuillonCube(TComponent* AOwner) : TQuillonMesh(AOwner) {
    AssignDef(new TMeshDef(), true);
    RebuildMesh();
}

TQuillonCube::~TQuillonCube() = default;

bool TQuillonCube::SetSubdivisions(int& AField, int AValue) {
    // Values are clamped to 1..kMaxSubdivisions, so 0 becomes 1. Returning false for an unchanged
    // value lets the setters skip the rebuild.
    const int value = std::clamp(AValue, 1, kMaxSubdivisions);
    if (value == AField) return false;
    AField = value;
    return true;
}

void TQuillonCube::SetSubdivisionsWidth(int AValue) {
    if (SetSubdivisions(FSubdivisionsWidth, AValue)) RebuildMesh();
}

void TQuillonCube::SetSubdivisionsHeight(int AValue) {
    if (SetSubdivisions(FSubdivisionsHeight, AValue)) RebuildMesh();
}

void TQuillonCube::SetSubdivisionsDepth(int AValue) {
    if (SetSubdivisions(FSubdivisionsDepth, AValue)) RebuildMesh();
}

void TQuillonCube::DefineProperties(TFiler& AFiler) {
    TQuillonMesh::DefineProperties(AFiler);
    AFiler.DefineInteger(
        "SubdivisionsWidth", FSubdivisionsWidth, [this](int32_t AValue) { SetSubdivisionsWidth(AValue); }, 1);
    AFiler.DefineInteger(
        "SubdivisionsHeight", FSubdivisionsHeight, [this](int32_t AValue) { SetSubdivisionsHeight(AValue); }, 1);
    AFiler.DefineInteger(
        "SubdivisionsDepth", FSubdivisionsDepth, [this](int32_t AValue) { SetSubdivisionsDepth(AValue); }, 1);
}

void TQuillonCube::RebuildMesh() {
    // A loaded definition is never overwritten: the cube goes back to a box of its own.
    if (FDef == nullptr || !IsDefOwned()) AssignDef(new TMeshDef(), true);

    const int w = FSubdivisionsWidth, h = FSubdivisionsHeight, d = FSubdivisionsDepth;
    // The ±X faces split depth by height, ±Y width by depth, ±Z width by height. For w=2, h=3,
    // d=1: 3+3+2+2+6+6 = 22 quads, so 88 vertices and 132 indices.
    const TFace faces[6] = {{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, d, h}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, d, h},
                            {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, w, d}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, w, d},
                            {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, w, h}, {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, w, h}};
    int quads = 0;
    for (const TFace& face : faces) quads += face.NU * face.NV;

    TVertexBuffer& vertices = FData->GetVertexBuffer();
    TIndexBuffer& indices = FData->GetIndexBuffer();
    vertices.SetLength(0);  // the colour slot starts cleared
    vertices.SetLength(4 * quads);
    indices.SetLength(6 * quads);
    int v = 0, i = 0;
    for (const TFace& face : faces) {
        // Front faces wind clockwise seen from outside (Y points down): the corners' cross product points inwards.
        static constexpr int kClockwise[6] = {0, 2, 1, 0, 3, 2}, kCounter[6] = {0, 1, 2, 0, 2, 3};
        // On +X, Cross(U, V) is (-1, 0, 0); its dot with (1, 0, 0) is -1, so +X takes kCounter. -X
        // gets +1 and kClockwise, so opposite faces wind oppositely in index order.
        const int* order = Dot(Cross(face.U, face.V), face.Normal) > 0 ? kClockwise : kCounter;
        for (int b = 0; b < face.NV; ++b) {
            for (int a = 0; a < face.NU; ++a) {
                const float s0 = float(a) / float(face.NU), s1 = float(a + 1) / float(face.NU);
                const float t0 = float(b) / float(face.NV), t1 = float(b + 1) / float(face.NV);
                const TPointF corners[4] = {{s0, t0}, {s1, t0}, {s1, t1}, {s0, t1}};
                for (const TPointF& c : corners) {
                    // Normal*0.5 puts the face on the cube's surface, and the centred U and V
                    // offsets span -0.5..0.5. Corner (0, 0) of +X lands at (0.5, -0.5, -0.5).
                    vertices.SetVertices(v, face.Normal * 0.5f + face.U * (c.X - 0.5f) + face.V * (c.Y - 0.5f));
                    vertices.SetNormals(v, face.Normal);
                    vertices.SetTexCoord0(v, c);
                    ++v;
                }
                // v - 4 is the quad's first vertex, so each order entry picks one of its four
                // corners.
                for (int k = 0; k < 6; ++k) indices.SetIndices(i++, static_cast<uint32_t>(v - 4 + order[k]));
            }
        }
    }
    ApplyGeneratedGeometry();
}
