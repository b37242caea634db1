// The object tree (parent and ordered children), kept apart from ownership.
#pragma once

#include <vector>

#include "framework/component.h"

// A TFmxObject has at most one parent and an ordered list of children. Parenting does not change ownership, but a
// parent frees its children when it is destroyed (the children leave their owners' lists), so children must be
// objects created with `new`.
class TFmxObject : public TComponent {
public:
    explicit TFmxObject(TComponent* AOwner);
    ~TFmxObject() override;

    TFmxObject* GetParent() const { return FParent; }
    // Same as AParent->AddObject(this), or leaving the current parent when AParent is null.
    void SetParent(TFmxObject* AParent);

    const std::vector<TFmxObject*>& GetChildren() const { return FChildren; }
    int GetChildrenCount() const { return static_cast<int>(FChildren.size()); }
    TFmxObject* GetChild(int AIndex) const;  // throws on a bad index
    // Position among the parent's children, -1 without a parent.
    int GetIndex() const;

    // Appends AObject (it leaves its old parent first). Null, this object and its ancestors are refused.
    void AddObject(TFmxObject* AObject);
    // Inserts AObject before the child at AIndex (clamped to 0..count). Re-inserting a child moves it (only
    // ChildrenOrderChanged is called then).
    void InsertObject(int AIndex, TFmxObject* AObject);
    // Takes AObject out of the children; it is not freed. Not a child: nothing happens.
    void RemoveObject(TFmxObject* AObject);
    void RemoveObject(int AIndex);
    // Frees every child, the last first.
    void DeleteChildren();

    bool IsChildOf(const TFmxObject* AAncestor) const;

    void BeforeDestruction() override;

protected:
    // Hooks of the parent: AObject has just become a child / has just left the children.
    virtual void DoAddObject(TFmxObject* AObject);
    virtual void DoRemoveObject(TFmxObject* AObject);
    // Hook of the parent: a child has just moved to another place in the children.
    virtual void ChildrenOrderChanged() {}
    // Hook of the child: its parent has just changed (GetParent gives the new one, possibly null).
    virtual void ParentChanged() {}

private:
    void Detach(TFmxObject* AObject);

    TFmxObject* FParent = nullptr;
    std::vector<TFmxObject*> FChildren;
};
