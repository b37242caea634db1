#include "framework/component.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "framework/exceptions.h"

TObject::~TObject() = default;

namespace {

bool IsValidIdentifier(const std::string& AName) {
    if (AName.empty()) return false;
    const auto first = static_cast<unsigned char>(AName[0]);
    if (!(std::isalpha(first) || first == '_')) return false;
    return std::all_of(AName.begin(), AName.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || u == '_';
    });
}

bool SameName(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// Components pending their Loaded call in the EndLoading runs under way; a component destroyed meanwhile is nulled.
thread_local std::vector<std::vector<TComponent*>*> GLoadingLists;

}  // namespace

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner != nullptr) {
        // Components created while their owner loads or is designed share that state.
        FComponentState |= AOwner->FComponentState & (csLoading | csDesigning);
        AOwner->InsertComponent(this);
    }
}

TComponent::~TComponent() {
    // Reached without BeforeDestruction only when the component was not destroyed through `delete`.
    if (!FRemovalNotified) BeforeDestruction();
    DestroyComponents();
    // Links made after BeforeDestruction (by components freed just now) must not outlive this object.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        other->DropFreeLink(this);
    }
}

void* TComponent::operator new(std::size_t ASize) {
    return ::operator new(ASize);
}

void TComponent::operator delete(void* AStorage) {
    ::operator delete(AStorage);
}

void TComponent::operator delete(TComponent* AObject, std::destroying_delete_t) {
    // The object is still whole here: notifications may look at its real type.
    void* storage = dynamic_cast<void*>(AObject);
    if (!AObject->FRemovalNotified) AObject->BeforeDestruction();
    AObject->~TComponent();
    ::operator delete(storage);
}

void TComponent::BeforeDestruction() {
    if (FRemovalNotified) return;
    FRemovalNotified = true;
    for (std::vector<TComponent*>* list : GLoadingLists)
        std::replace(list->begin(), list->end(), static_cast<TComponent*>(this), static_cast<TComponent*>(nullptr));
    Destroying();
    NotifyRemoval();
}

void TComponent::NotifyRemoval() {
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        other->DropFreeLink(this);
        other->Notification(this, opRemove);
    }
    if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::Destroying() {
    if (IsDestroying()) return;
    FComponentState |= csDestroying;
    for (TComponent* component : FComponents) component->Destroying();
}

TComponent* TComponent::GetComponent(int AIndex) const {
    if (AIndex < 0 || AIndex >= GetComponentCount())
        throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(AIndex) + ")");
    return FComponents[static_cast<size_t>(AIndex)];
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
    if (AName.empty()) return nullptr;
    for (TComponent* component : FComponents)
        if (SameName(component->FName, AName)) return component;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
    if (AComponent == nullptr || AComponent->FOwner == this) return;
    for (const TComponent* owner = this; owner != nullptr; owner = owner->FOwner)
        if (owner == AComponent) throw EInvalidOperation("A component cannot own itself or its owner");
    if (!AComponent->FName.empty() && FindComponent(AComponent->FName) != nullptr)
        throw EComponentError("A component named " + AComponent->FName + " already exists");
    if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    if (AComponent == nullptr || AComponent->FOwner != this) return;
    // Components usually leave from the back (reverse creation order): search from there.
    const auto it = std::find(FComponents.rbegin(), FComponents.rend(), AComponent);
    if (it != FComponents.rend()) FComponents.erase(std::next(it).base());
    AComponent->FOwner = nullptr;
    Notification(AComponent, opRemove);
}

void TComponent::DestroyComponents() {
    // Each deletion takes the component out of the list (and may free others), so always take the current last.
    while (!FComponents.empty()) delete FComponents.back();
}

void TComponent::SetName(const std::string& AName) {
    if (AName == FName) return;
    if (!AName.empty() && !IsValidIdentifier(AName))
        throw EComponentError("'" + AName + "' is not a valid component name");
    if (FOwner != nullptr && !AName.empty()) {
        const TComponent* other = FOwner->FindComponent(AName);
        if (other != nullptr && other != this) throw EComponentError("A component named " + AName + " already exists");
    }
    FName = AName;
}

void TComponent::SetDesigning(bool AValue) {
    if (AValue)
        FComponentState |= csDesigning;
    else
        FComponentState &= ~static_cast<TComponentState>(csDesigning);
    for (TComponent* component : FComponents) component->SetDesigning(AValue);
}

void TComponent::AddFreeLink(TComponent* AComponent) {
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
        FFreeNotifies.push_back(AComponent);
}

void TComponent::DropFreeLink(TComponent* AComponent) {
    const auto it = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
    if (it != FFreeNotifies.end()) FFreeNotifies.erase(it);
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (AComponent == nullptr || AComponent == this) return;
    AddFreeLink(AComponent);
    AComponent->AddFreeLink(this);
    FComponentState |= csFreeNotification;
    AComponent->FComponentState |= csFreeNotification;
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (AComponent == nullptr) return;
    DropFreeLink(AComponent);
    AComponent->DropFreeLink(this);
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
    // Only removals travel on to the owned components: nothing here keeps links to inserted ones, and a broadcast
    // per insertion would make building a large owned tree quadratic.
    if (AOperation != opRemove) return;
    if (AComponent != nullptr && !FFreeNotifies.empty()) RemoveFreeNotification(AComponent);
    if (IsDestroying() && (AComponent == nullptr || !(AComponent->FComponentState & csFreeNotification))) return;
    // Handlers may free components of this list: re-check the bounds at every step.
    for (size_t i = FComponents.size(); i-- > 0;) {
        if (i >= FComponents.size()) continue;
        FComponents[i]->Notification(AComponent, AOperation);
    }
}

void TComponent::CollectTree(std::vector<TComponent*>& AList) {
    AList.push_back(this);
    for (TComponent* component : FComponents) component->CollectTree(AList);
}

void TComponent::BeginLoading() {
    std::vector<TComponent*> tree;
    CollectTree(tree);
    for (TComponent* component : tree) component->FComponentState |= csLoading;
}

void TComponent::EndLoading() {
    std::vector<TComponent*> tree;
    CollectTree(tree);
    for (TComponent* component : tree) component->FComponentState &= ~static_cast<TComponentState>(csLoading);
    // Loaded handlers may free components; those are nulled in the list and skipped.
    GLoadingLists.push_back(&tree);
    try {
        for (TComponent* component : tree)
            if (component != nullptr) component->Loaded();
    } catch (...) {
        GLoadingLists.pop_back();
        throw;
    }
    GLoadingLists.pop_back();
}
