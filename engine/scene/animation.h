// A model's animation: the object the animation manager registers under the definition's id. It holds the
// definition (owned only when it came from a file of its own); playing it is not part of this unit.
#pragma once

#include <memory>

#include "framework/component.h"

class TAnimationDef;
class TCustomDef;

class TQuillonAnimation : public TComponent {
public:
    explicit TQuillonAnimation(TComponent* AOwner);
    ~TQuillonAnimation() override;

    // The definition the animation was loaded from; null before.
    TAnimationDef* GetDef() const { return FDef; }
    // A definition of the model (not owned).
    void LoadFromDefinition(TAnimationDef* ADef);
    // A definition read on its own, which the animation keeps.
    void LoadFromDefinition(std::unique_ptr<TAnimationDef> ADef);

private:
    TAnimationDef* FDef = nullptr;
    std::unique_ptr<TAnimationDef> FOwnedDef;
};

// An animated property that a model's animation registers with the model under a key. Only its definition is
// kept here.
class TQuillonPropertyAnimation : public TObject {
public:
    explicit TQuillonPropertyAnimation(TCustomDef* ADef = nullptr) : FDef(ADef) {}
    TCustomDef* GetDef() const { return FDef; }

private:
    TCustomDef* FDef;  // not owned
};
