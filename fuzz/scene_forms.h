// The components that stored scene forms link to, shared by the scene fuzz target and its seeds.
#pragma once

#include "engine/material/material_lambert.h"
#include "framework/control3d.h"

// "Material" (a Lambert material source), "Pivot" (a dummy) and "Plain" (a component that is no 3D control).
inline void AddLinkTargets(TComponent& AOwner) {
    CreateComponent<TQuillonLambertMaterialSource>(&AOwner)->SetName("Material");
    (new TDummy(&AOwner))->SetName("Pivot");
    (new TComponent(&AOwner))->SetName("Plain");
}
