// A flat, double-sided grid in the control's X-Y plane, generated once in unit size and drawn from a static GPU
// buffer of its own definition; the wrap mode scales it to Width x Height.
#pragma once

#include "engine/scene/mesh.h"

class TQuillonPlane : public TQuillonMesh {
public:
    explicit TQuillonPlane(TComponent* AOwner);
    ~TQuillonPlane() override;

    const char* ClassName() const override { return "TQuillonPlane"; }
    const char* UnitName() const override { return "Quillon.Plane"; }

    // Cells along each axis. A 256 x 256 grid is 132,098 points (9.5 MB of vertices) and 786,432 indices: ample for a
    // flat plane, and it keeps what a stored value can make the plane allocate small.
    static constexpr int kMaxSubdivisions = 256;

    int GetSubdivisionsWidth() const { return FSubdivisionsWidth; }
    int GetSubdivisionsHeight() const { return FSubdivisionsHeight; }
    // Clamped silently to 1 ... kMaxSubdivisions; a changed value regenerates the grid.
    void SetSubdivisionsWidth(int AValue);
    void SetSubdivisionsHeight(int AValue);

protected:
    void Resize3D() override;
    // The subdivisions, and HitTest always: its declared default (true) is not what the constructor gives, so a plane
    // stored without it would come back changed.
    void DefineProperties(TFiler& AFiler) override;

private:
    // Fills the mesh data with the grid and hands it to the plane's own definition (made anew when a loaded one
    // had replaced it), which keeps it as a static buffer.
    void GenerateGeometry();

    int FSubdivisionsWidth = 1;
    int FSubdivisionsHeight = 1;
};
