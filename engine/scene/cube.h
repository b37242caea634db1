// A box from -0.5 to 0.5 on every axis, each face a grid of quads with its own vertices, outward normals and
// texture coordinates running 0..1 across the face; the control's width, height and depth scale it.
#pragma once

#include "engine/scene/mesh.h"

class TQuillonCube : public TQuillonMesh {
public:
    explicit TQuillonCube(TComponent* AOwner);
    ~TQuillonCube() override;

    const char* ClassName() const override { return "TQuillonCube"; }
    const char* UnitName() const override { return "Quillon.Cube"; }

    // Quads along an axis. 256 keeps a stored value from making the cube allocate much: 6 x 256 x 256 quads of
    // four vertices each at most.
    static constexpr int kMaxSubdivisions = 256;

    int GetSubdivisionsWidth() const { return FSubdivisionsWidth; }
    int GetSubdivisionsHeight() const { return FSubdivisionsHeight; }
    int GetSubdivisionsDepth() const { return FSubdivisionsDepth; }
    // 0 or less stores 1 (and more than kMaxSubdivisions stores that); a changed value rebuilds the mesh.
    void SetSubdivisionsWidth(int AValue);
    void SetSubdivisionsHeight(int AValue);
    void SetSubdivisionsDepth(int AValue);

protected:
    void DefineProperties(TFiler& AFiler) override;
    // Fills the mesh data with the six face grids and hands them to the cube's own definition as a static buffer.
    void RebuildMesh();

    int FSubdivisionsWidth = 1;
    int FSubdivisionsHeight = 1;
    int FSubdivisionsDepth = 1;

private:
    bool SetSubdivisions(int& AField, int AValue);
};
