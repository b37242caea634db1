/*
 * Keeps the animation's definition: borrowed from the model through a raw pointer, or owned when
 * handed over as a unique_ptr.
 */
#include "engine/scene/animation.h"

#include <utility>

#include "lib/formats/animation_def.h"

TQuillonAnimation::TQuillonAnimation(TComponent* AOwner) : TComponent(AOwner) {}

TQuillonAnimation::~TQuillonAnimation() = default;

void TQuillonAnimation::LoadFromDefinition(TAnimationDef* ADef) {
    // Drops a definition owned from an earlier load, unless it is the one passed in, so ownership
    // is not released for the pointer just kept.
    if (FOwnedDef.get() != ADef) FOwnedDef.reset();
    FDef = ADef;
}

void TQuillonAnimation::LoadFromDefinition(std::unique_ptr<TAnimationDef> ADef) {
    FDef = ADef.get();
    FOwnedDef = std::move(ADef);
}
