// The components that stored scene forms link to, shared by the scene fuzz target and its seeds.
#pragma once

#include <memory>

#include "framework/control3d.h"
#include "framework/material.h"
#include "tests/support/material_link_targets.h"

// A material source of the framework's own: the engine's sources make their bitmap pool's images through the texture
// class that the OpenGL units register, and links only need a source of any kind.
class TLinkedMaterialSource : public TMaterialSource {
public:
    using TMaterialSource::TMaterialSource;

protected:
    std::unique_ptr<TMaterial> CreateMaterial() override { return std::make_unique<TMaterial>(); }
};

// "Material" (a material source), "Pivot" (a dummy), "Plain" (a component that is no 3D control), "Pass" (a render
// pass) and "Glow" (a material behaviour).
inline void AddLinkTargets(TComponent& AOwner) {
    (new TLinkedMaterialSource(&AOwner))->SetName("Material");
    (new TDummy(&AOwner))->SetName("Pivot");
    (new TComponent(&AOwner))->SetName("Plain");
    (new TIdlePass(&AOwner))->SetName("Pass");
    (new TIdleBehaviour(&AOwner))->SetName("Glow");
}
