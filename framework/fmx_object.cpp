#include "framework/fmx_object.h"

#include <algorithm>
#include <iterator>

#include "framework/exceptions.h"

TFmxObject::TFmxObject(TComponent* AOwner) : TComponent(AOwner) {}

TFmxObject::~TFmxObject() {
    // Normally done in BeforeDestruction; here for objects destroyed without `delete`.
    DeleteChildren();
    if (FParent != nullptr) FParent->RemoveObject(this);
}

void TFmxObject::BeforeDestruction() {
    TComponent::BeforeDestruction();
    // Leave the parent and free the children while this object is still whole, so that every hook on the way
    // (the parent's DoRemoveObject, the children's ParentChanged) meets a complete object.
    if (FParent != nullptr) FParent->RemoveObject(this);
    DeleteChildren();
}

void TFmxObject::SetParent(TFmxObject* AParent) {
    if (AParent == FParent) return;
    if (AParent != nullptr)
        AParent->AddObject(this);
    else
        FParent->RemoveObject(this);
}

TFmxObject* TFmxObject::GetChild(int AIndex) const {
    if (AIndex < 0 || AIndex >= GetChildrenCount())
        throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(AIndex) + ")");
    return FChildren[static_cast<size_t>(AIndex)];
}

int TFmxObject::GetIndex() const {
    if (FParent == nullptr) return -1;
    const auto& siblings = FParent->FChildren;
    return static_cast<int>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

bool TFmxObject::IsChildOf(const TFmxObject* AAncestor) const {
    for (const TFmxObject* p = FParent; p != nullptr; p = p->FParent)
        if (p == AAncestor) return true;
    return false;
}

void TFmxObject::AddObject(TFmxObject* AObject) {
    InsertObject(GetChildrenCount(), AObject);
}

void TFmxObject::InsertObject(int AIndex, TFmxObject* AObject) {
    if (AObject == nullptr) throw EArgumentException("Cannot add a nil object");
    if (AObject == this || IsChildOf(AObject))
        throw EInvalidOperation("An object cannot be its own parent or the parent of its ancestor");
    if (IsDestroying() || AObject->IsDestroying())
        throw EInvalidOperation("Cannot add an object to or from an object being destroyed");
    if (AObject->FParent == this) {
        // A move within the children: no parent change.
        auto it = std::find(FChildren.begin(), FChildren.end(), AObject);
        const int from = static_cast<int>(it - FChildren.begin());
        FChildren.erase(it);
        AIndex = std::clamp(AIndex > from ? AIndex - 1 : AIndex, 0, GetChildrenCount());
        FChildren.insert(FChildren.begin() + AIndex, AObject);
        if (AIndex != from) ChildrenOrderChanged();
        return;
    }
    if (AObject->FParent != nullptr) AObject->FParent->Detach(AObject);
    AIndex = std::clamp(AIndex, 0, GetChildrenCount());
    FChildren.insert(FChildren.begin() + AIndex, AObject);
    AObject->FParent = this;
    AObject->ParentChanged();
    DoAddObject(AObject);
}

void TFmxObject::RemoveObject(TFmxObject* AObject) {
    if (AObject == nullptr || AObject->FParent != this) return;
    Detach(AObject);
}

void TFmxObject::RemoveObject(int AIndex) {
    RemoveObject(GetChild(AIndex));
}

void TFmxObject::Detach(TFmxObject* AObject) {
    // Children usually leave from the back (DeleteChildren): search from there.
    const auto it = std::find(FChildren.rbegin(), FChildren.rend(), AObject);
    if (it != FChildren.rend()) FChildren.erase(std::next(it).base());
    AObject->FParent = nullptr;
    AObject->ParentChanged();
    DoRemoveObject(AObject);
}

void TFmxObject::DeleteChildren() {
    // Each deletion detaches the child; a child's destruction may free siblings too.
    while (!FChildren.empty()) delete FChildren.back();
}

void TFmxObject::DoAddObject(TFmxObject*) {}

void TFmxObject::DoRemoveObject(TFmxObject*) {}
