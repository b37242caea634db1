/*
 * Builds a flat, double-sided unit grid of (w+1)(h+1) points. Each point is stored twice: the
 * front copies face -Z and the back copies face +Z. Each cell gets two triangles on each side,
 * wound in opposite orders. The constructor gives the plane its own definition and a first 1 x 1
 * grid. The subdivision setters clamp their values and rebuild the grid. GenerateGeometry fills
 * the mesh data and passes it on through ApplyGeneratedGeometry.
 */
#include "engine/scene/plane.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>

#include "framework/filer.h"

TQuillonPlane::TQuillonPlane(TComponent* AOwner) : TQuillonMesh(AOwner) {
    AssignDef(new TMeshDef(), true);
    GenerateGeometry();
}

TQuillonPlane::~TQuillonPlane() = default;

void TQuillonPlane::SetSubdivisionsWidth(int AValue) {
    // For example, 0 becomes 1 and 1000 becomes 256; a value that is unchanged after clamping does
    // not rebuild the grid.
    const int value = std::clamp(AValue, 1, kMaxSubdivisions);
    if (value == FSubdivisionsWidth) return;
    FSubdivisionsWidth = value;
    GenerateGeometry();
}

void TQuillonPlane::SetSubdivisionsHeight(int AValue) {
    const int value = std::clamp(AValue, 1, kMaxSubdivisions);
    if (value == FSubdivisionsHeight) return;
    FSubdivisionsHeight = value;
    GenerateGeometry();
}

void TQuillonPlane::DefineProperties(TFiler& AFiler) {
    TQuillonMesh::DefineProperties(AFiler);
    AFiler.DefineBoolean(
        "HitTest", FHitTest, [this](bool AValue) { SetHitTest(AValue); }, std::nullopt);
    AFiler.DefineInteger(
        "SubdivisionsWidth", FSubdivisionsWidth, [this](int32_t AValue) { SetSubdivisionsWidth(AValue); }, 1);
    AFiler.DefineInteger(
        "SubdivisionsHeight", FSubdivisionsHeight, [this](int32_t AValue) { SetSubdivisionsHeight(AValue); }, 1);
}

void TQuillonPlane::Resize3D() {
    RecalcAbsolute();
    TQuillonMesh::Resize3D();
}

void TQuillonPlane::GenerateGeometry() {
    // A loaded definition is never overwritten: the plane goes back to a grid of its own.
    if (FDef == nullptr || !IsDefOwned()) AssignDef(new TMeshDef(), true);

    const int w = FSubdivisionsWidth, h = FSubdivisionsHeight;
    // The setters' range keeps the counts below, and the buffers' byte sizes, within an int.
    static_assert(int64_t(kMaxSubdivisions) * kMaxSubdivisions * 12 * 4 <= std::numeric_limits<int>::max());
    // For example, w = 2 and h = 1 gives n = 6 points per side, 12 vertices and 24 indices.
    const int n = (w + 1) * (h + 1);
    TVertexBuffer& vertices = FData->GetVertexBuffer();
    TIndexBuffer& indices = FData->GetIndexBuffer();
    vertices.SetLength(0);  // the colour slot starts cleared
    // Front copies take slots 0 to n-1, and back copies take slots n to 2n-1.
    vertices.SetLength(2 * n);
    indices.SetLength(12 * w * h);
    // Row-major with w+1 points per row; for w = 2, v(1,1) is 1 + 1*3 = 4.
    const auto v = [w](int i, int j) { return static_cast<uint32_t>(i + j * (w + 1)); };
    for (int j = 0; j <= h; ++j) {
        for (int i = 0; i <= w; ++i) {
            // Positions run from -0.5 to 0.5 on X and Y with Z = 0, and texture coordinates run
            // from 0 to 1.
            const TPoint3D position{static_cast<float>(i) / static_cast<float>(w) - 0.5f,
                                    static_cast<float>(j) / static_cast<float>(h) - 0.5f, 0};
            const TPointF uv{static_cast<float>(i) / static_cast<float>(w),
                             static_cast<float>(j) / static_cast<float>(h)};
            const int front = static_cast<int>(v(i, j)), back = n + front;
            vertices.SetVertices(front, position);
            vertices.SetNormals(front, {0, 0, -1});
            vertices.SetTexCoord0(front, uv);
            vertices.SetVertices(back, position);
            vertices.SetNormals(back, {0, 0, 1});
            vertices.SetTexCoord0(back, uv);
        }
    }
    const uint32_t back = static_cast<uint32_t>(n);
    // All back-face indices come after the front ones, 6 per cell.
    const int backStart = 6 * w * h;
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const int b = (j * w + i) * 6;
            // The triangles are (i,j),(i+1,j),(i,j+1) and (i,j+1),(i+1,j),(i+1,j+1); the rear list
            // swaps the last two corners of each, which reverses the winding.
            const uint32_t front[6] = {v(i, j), v(i + 1, j), v(i, j + 1), v(i, j + 1), v(i + 1, j), v(i + 1, j + 1)};
            const uint32_t rear[6] = {back + v(i, j),     back + v(i, j + 1),     back + v(i + 1, j),
                                      back + v(i, j + 1), back + v(i + 1, j + 1), back + v(i + 1, j)};
            for (int k = 0; k < 6; ++k) {
                indices.SetIndices(b + k, front[k]);
                indices.SetIndices(backStart + b + k, rear[k]);
            }
        }
    }
    ApplyGeneratedGeometry();
}
