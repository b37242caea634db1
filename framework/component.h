// Components: ownership, names, removal notification and the loading bracket.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "framework/exceptions.h"

// Naming and ownership errors of components.
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

class TFiler;

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();
};

// The plain event handler; Sender is the object that raises the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Component state flags, combined in a TComponentState bit set.
enum TComponentStateItem : uint32_t {
    csLoading = 1u << 0,
    csDesigning = 1u << 1,
    csDestroying = 1u << 2,
    csFreeNotification = 1u << 3,  // some component subscribed to this one's removal (FreeNotification)
};
using TComponentState = uint32_t;

enum class TOperation { opInsert, opRemove };
inline constexpr TOperation opInsert = TOperation::opInsert;
inline constexpr TOperation opRemove = TOperation::opRemove;

// A component belongs to an owner (nullable) that frees it, in reverse creation order, when the owner is destroyed.
// Deleting a component directly is always allowed: it leaves its owner's list first.
//
// `delete` on a component runs BeforeDestruction() while the object is still whole (a destroying operator delete),
// so the owner, the free-notification subscribers and the parent hear of the removal before any member goes away
// and may still inspect the component's real type. A component destroyed without `delete` (on the stack) gets the
// same notifications from ~TComponent, by then only as a TComponent.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    // Class allocation functions: `delete` always takes the destroying form; the plain one only releases the memory
    // of an object whose constructor threw.
    static void* operator new(std::size_t ASize);
    static void operator delete(void* AStorage);
    void operator delete(TComponent* AObject, std::destroying_delete_t);

    TComponent* GetOwner() const { return FOwner; }
    // Owned components in creation (insertion) order.
    const std::vector<TComponent*>& GetComponents() const { return FComponents; }
    int GetComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* GetComponent(int AIndex) const;  // throws on a bad index
    TComponent* FindComponent(const std::string& AName) const;

    // Moves ownership: AComponent leaves its current owner and joins this one.
    void InsertComponent(TComponent* AComponent);
    // Gives up ownership without freeing; AComponent then has no owner.
    void RemoveComponent(TComponent* AComponent);
    // Frees every owned component, the most recently created first.
    void DestroyComponents();

    const std::string& GetName() const { return FName; }
    // Names are empty or identifiers, unique among the owner's components.
    virtual void SetName(const std::string& AName);
    intptr_t GetTag() const { return FTag; }
    void SetTag(intptr_t ATag) { FTag = ATag; }
    // Any object the component is linked to by its creator (not owned, never dereferenced by the component).
    TObject* GetTagObject() const { return FTagObject; }
    void SetTagObject(TObject* AObject) { FTagObject = AObject; }
    // Whether a writer stores the component as a child in a stored form; components made from something else (a
    // definition) are made again from it and say false.
    bool GetStored() const { return FStored; }
    void SetStored(bool AValue) { FStored = AValue; }

    TComponentState GetComponentState() const { return FComponentState; }
    bool IsLoading() const { return (FComponentState & csLoading) != 0; }
    bool IsDesigning() const { return (FComponentState & csDesigning) != 0; }
    bool IsDestroying() const { return (FComponentState & csDestroying) != 0; }
    // Design mode is set on this component and every component it owns.
    void SetDesigning(bool AValue);

    // Links this component and AComponent both ways: whichever is destroyed first notifies the other (opRemove).
    // Non-owning links must be registered this way to be cleared while their owner is being destroyed (see
    // Notification).
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // Loading bracket: BeginLoading marks this component and its owned tree csLoading (components created while
    // their owner loads start loading too); EndLoading clears the flag and calls Loaded on each, owner first.
    void BeginLoading();
    void EndLoading();

    // Called once after construction by creators that need a fully built object (see CreateComponent).
    virtual void AfterConstruction() {}
    // Marks the component destroying and sends the removal notifications; runs once, before the destructors.
    virtual void BeforeDestruction();

protected:
    // Declares the component's stored values (see TFiler); overrides call the base first. Only what a stored form
    // carries beyond the name, which the writer stores itself.
    virtual void DefineProperties(TFiler&) {}
    friend class TWriter;
    friend class TReader;

    // Called on the owner for each component inserted into or removed from its list, and on free-notification
    // subscribers for removals. Default for a removal: unlink it from the free-notification list, then pass it on to
    // every owned component (last first). While this component is being destroyed, only removals of components with
    // csFreeNotification are passed on: its owned components are going too, and a broadcast per removal would make
    // tearing down a large tree quadratic. Overrides clear their non-owning links and call the base.
    virtual void Notification(TComponent* AComponent, TOperation AOperation);
    virtual void Loaded() {}
    // Sets csDestroying on this component and everything it owns.
    void Destroying();

private:
    void CollectTree(std::vector<TComponent*>& AList);
    void NotifyRemoval();
    void AddFreeLink(TComponent* AComponent);
    void DropFreeLink(TComponent* AComponent);

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    std::string FName;
    intptr_t FTag = 0;
    TObject* FTagObject = nullptr;
    bool FStored = true;
    TComponentState FComponentState = 0;
    bool FRemovalNotified = false;
};

// Creates a component and runs its AfterConstruction hook, as a loader would.
template <typename T, typename... TArgs>
T* CreateComponent(TArgs&&... AArgs) {
    T* result = new T(static_cast<TArgs&&>(AArgs)...);
    try {
        result->AfterConstruction();
    } catch (...) {
        delete result;
        throw;
    }
    return result;
}
