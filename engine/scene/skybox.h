// The sky box: a large, never-culled box drawn before everything else. The viewport puts every sky box at the front
// of its rendering list. Only its identity and construction settings exist so far; its sky material comes later.
#pragma once

#include "engine/scene/mesh.h"

class TQuillonSkyBox : public TQuillonMesh {
public:
    explicit TQuillonSkyBox(TComponent* AOwner);

    const char* ClassName() const override { return "TQuillonSkyBox"; }
    const char* UnitName() const override { return "Quillon.SkyBox"; }
};
