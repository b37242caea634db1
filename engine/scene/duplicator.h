// Copies a tree of scene controls into a new owner: each copy is of the same class with the same stored properties
// (written and read back through the stored form), then finished by its DoDuplicate with the map from sources to
// copies.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/scene/control.h"

enum TQuillonDuplicateFlag : uint32_t {
    // Material sources are shared by the copies, not copied.
    dfIgnoreMaterials = 1u << 0,
};
using TQuillonDuplicateFlags = uint32_t;

class TQuillonDuplicator {
public:
    explicit TQuillonDuplicator(TQuillonDuplicateFlags AFlags) : FFlags(AFlags) {}

    // Copies ASource and all its children into AOwner and answers the copy of ASource, which gets no parent. Without
    // dfIgnoreMaterials each material source the tree's meshes use is copied into AOwner once, and the copies use
    // the copies. Names taken in AOwner follow the controls' unique-name rule; other components stay unnamed then.
    // A failure leaves nothing behind.
    TComponent* Duplicate(TControl3D& ASource, TComponent* AOwner);
    // Each source component -> its copy, after Duplicate.
    const TDuplicationMap& GetMap() const { return FMap; }

private:
    TComponent* Copy(TComponent& ASource, TComponent* AOwner, TFmxObject* AParent);

    TQuillonDuplicateFlags FFlags;
    TDuplicationMap FMap;
    std::vector<std::pair<const TComponent*, TComponent*>> FCopies;  // in tree order
};

// Puts the scene classes into the stored-form class registry (once; later calls do nothing).
void RegisterSceneClasses();
