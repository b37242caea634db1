// A model's animations by definition id, and which one is current. The manager is a sub-component of the model; the
// animations are components of the model too, and the manager frees them when it is cleared.
#pragma once

#include <map>
#include <string>

#include "framework/component.h"

class TQuillonAnimation;

class TQuillonAnimationManager : public TComponent {
public:
    explicit TQuillonAnimationManager(TComponent* AOwner);
    ~TQuillonAnimationManager() override;

    // Frees every registered animation; no animation is current afterwards.
    void Clear();
    // Registers AAnimation under AId; raises "animation %s already exists" for an id in use.
    void AddAnimation(const std::string& AId, TQuillonAnimation* AAnimation);
    // Null when no animation is registered under AId.
    TQuillonAnimation* FindAnimation(const std::string& AId) const;
    int GetAnimationCount() const { return static_cast<int>(FAnimations.size()); }
    const std::map<std::string, TQuillonAnimation*>& GetAnimations() const { return FAnimations; }

    TQuillonAnimation* GetCurrentAnimation() const { return FCurrent; }
    // The id the current animation is registered under; empty when none is current.
    std::string GetCurrentAnimationId() const;
    // Makes the animation of AId current (an empty or unknown id: none).
    void SetCurrentAnimation(const std::string& AId);

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    std::map<std::string, TQuillonAnimation*> FAnimations;  // owned by the model, freed by Clear
    TQuillonAnimation* FCurrent = nullptr;
};
