/*
 * Registers a model's animations under string ids and tracks which one is current. Each registered
 * animation is subscribed with FreeNotification, so an animation freed elsewhere is dropped from
 * the map, and cleared as current, through Notification. Clear is the one place the manager
 * deletes animations. It unsubscribes each one first, so the deletion does not call back into the
 * map.
 */
#include "engine/scene/animation_manager.h"

#include <vector>

#include "engine/scene/animation.h"
#include "framework/exceptions.h"

TQuillonAnimationManager::TQuillonAnimationManager(TComponent* AOwner) : TComponent(AOwner) {}

TQuillonAnimationManager::~TQuillonAnimationManager() {
    // Only unsubscribes; the animations are not freed here and stay with their owner.
    for (const auto& [id, animation] : FAnimations) animation->RemoveFreeNotification(this);
}

void TQuillonAnimationManager::Clear() {
    FCurrent = nullptr;
    // The map is copied and emptied before any delete, so no entry points at an animation while it
    // is being freed.
    std::vector<TQuillonAnimation*> animations;
    for (const auto& [id, animation] : FAnimations) animations.push_back(animation);
    FAnimations.clear();
    for (TQuillonAnimation* animation : animations) {
        animation->RemoveFreeNotification(this);
        delete animation;
    }
}

void TQuillonAnimationManager::AddAnimation(const std::string& AId, TQuillonAnimation* AAnimation) {
    // A null animation is ignored and nothing is registered.
    if (AAnimation == nullptr) return;
    if (FAnimations.contains(AId)) throw Exception("animation " + AId + " already exists");
    FAnimations.emplace(AId, AAnimation);
    AAnimation->FreeNotification(this);
}

TQuillonAnimation* TQuillonAnimationManager::FindAnimation(const std::string& AId) const {
    const auto it = FAnimations.find(AId);
    return it == FAnimations.end() ? nullptr : it->second;
}

std::string TQuillonAnimationManager::GetCurrentAnimationId() const {
    for (const auto& [id, animation] : FAnimations)
        if (animation == FCurrent) return FCurrent != nullptr ? id : std::string();
    return {};
}

void TQuillonAnimationManager::SetCurrentAnimation(const std::string& AId) {
    FCurrent = FindAnimation(AId);
}

void TQuillonAnimationManager::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == opRemove && AComponent != nullptr) {
        if (AComponent == FCurrent) FCurrent = nullptr;
        // Removes every id that maps to the freed animation, since the same pointer may have been
        // added under several ids.
        std::erase_if(FAnimations, [&](const auto& AEntry) { return AEntry.second == AComponent; });
    }
    TComponent::Notification(AComponent, AOperation);
}
