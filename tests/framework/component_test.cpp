/*
 * Tests TComponent ownership, removal notifications, names, loading and design state. TProbe is
 * the main instrument: it writes its own destruction, lost links and Loaded calls into a shared
 * journal. It also keeps one non-owning pointer, which must be cleared when the target goes away.
 * That pointer is cleared either through FreeNotification, set up and undone in SetLink, or
 * through the owner's removal broadcast to its components. Several tests compare the journal's
 * order to show when notifications arrive relative to destructors.
 */
#include "framework/component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records what it hears into a shared journal and keeps one non-owning link, cleared on removal.
class TProbe : public TComponent {
public:
    TProbe(TComponent* AOwner, std::string AId, std::vector<std::string>* AJournal)
        : TComponent(AOwner), Id(std::move(AId)), Journal(AJournal) {}
    ~TProbe() override {
        // Writes only when a journal is attached; tests set Journal to null to stop these entries.
        if (Journal) Journal->push_back("free " + Id);
    }

    std::string Id;
    std::vector<std::string>* Journal;
    TComponent* Link = nullptr;
    int LoadedCalls = 0;
    bool WasLoadingInLoaded = false;

    void SetLink(TComponent* AValue) {
        // Unregistering from the old target comes first. Otherwise the old target would still
        // notify this probe when it is removed, which LinkIsMutualAndRemovable rules out.
        if (Link) Link->RemoveFreeNotification(this);
        Link = AValue;
        if (Link) Link->FreeNotification(this);
    }

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        // Only the removal of the current link clears it; other notifications pass through
        // unchanged.
        if (AOperation == opRemove && AComponent == Link) {
            Link = nullptr;
            // The removed component must still be whole enough to show its real type.
            if (Journal)
                Journal->push_back(Id + " lost link to " +
                                   std::string(dynamic_cast<TProbe*>(AComponent) ? "probe" : "component"));
        }
        // Passing the call on keeps TComponent's own handling of the notification.
        TComponent::Notification(AComponent, AOperation);
    }
    void Loaded() override {
        ++LoadedCalls;
        // Records the loading flag at the moment of the call; the loading test expects it to be
        // cleared already.
        WasLoadingInLoaded = IsLoading();
        if (Journal) Journal->push_back("loaded " + Id);
    }
};

// TProbe's destructor body runs before the base destructor, so "free owner" is journaled first.
// The base destructor then frees the three owned probes newest first.
TEST(ComponentOwnership, OwnerFreesOwnedInReverseCreationOrder) {
    std::vector<std::string> journal;
    auto* owner = new TProbe(nullptr, "owner", &journal);
    new TProbe(owner, "a", &journal);
    new TProbe(owner, "b", &journal);
    new TProbe(owner, "c", &journal);
    EXPECT_EQ(owner->GetComponentCount(), 3);
    delete owner;
    EXPECT_EQ(journal, (std::vector<std::string>{"free owner", "free c", "free b", "free a"}));
}

TEST(ComponentOwnership, DirectDeleteLeavesTheOwnersList) {
    TComponent owner(nullptr);
    auto* a = new TComponent(&owner);
    auto* b = new TComponent(&owner);
    auto* c = new TComponent(&owner);
    // Deleting an owned component directly takes it out of its owner's list and keeps the others
    // in order.
    delete b;
    ASSERT_EQ(owner.GetComponentCount(), 2);
    EXPECT_EQ(owner.GetComponent(0), a);
    EXPECT_EQ(owner.GetComponent(1), c);
    // unique_ptr deletes the same way.
    std::unique_ptr<TComponent> owned(new TComponent(&owner));
    owned.reset();
    EXPECT_EQ(owner.GetComponentCount(), 2);
    // After the unique_ptr reset the list has two entries, so index 2 is out of range.
    EXPECT_THROW(owner.GetComponent(2), EArgumentOutOfRangeException);
}

TEST(ComponentOwnership, OwnerChangeMovesBetweenLists) {
    TComponent first(nullptr), second(nullptr);
    auto* item = new TComponent(&first);
    // Inserting into a new owner takes the item out of its old owner's list.
    second.InsertComponent(item);
    EXPECT_EQ(item->GetOwner(), &second);
    EXPECT_EQ(first.GetComponentCount(), 0);
    second.RemoveComponent(item);
    EXPECT_EQ(item->GetOwner(), nullptr);
    // With no owner left, the item must be deleted here.
    delete item;
}

TEST(ComponentOwnership, RefusesOwnershipCycles) {
    TComponent root(nullptr);
    auto* child = new TComponent(&root);
    // child owning root would make a loop, and a component cannot own itself, so both raise.
    EXPECT_THROW(child->InsertComponent(&root), EInvalidOperation);
    EXPECT_THROW(root.InsertComponent(&root), EInvalidOperation);
}

TEST(ComponentNotification, FreeingALinkedComponentClearsTheLink) {
    std::vector<std::string> journal;
    TComponent form(nullptr);
    auto* watcher = new TProbe(&form, "watcher", &journal);
    auto* target = new TProbe(nullptr, "target", &journal);  // not owned by the form: only the free link tells
    watcher->SetLink(target);
    // The journal's first entry is the lost link, ahead of "free target", and the cast still sees
    // a TProbe. So the removal is announced before the target's own destructor body runs.
    delete target;
    EXPECT_EQ(watcher->Link, nullptr);
    EXPECT_EQ(journal.front(), "watcher lost link to probe");
}

TEST(ComponentNotification, LinkIsMutualAndRemovable) {
    std::vector<std::string> journal;
    auto* a = new TProbe(nullptr, "a", &journal);
    auto* b = new TProbe(nullptr, "b", &journal);
    a->SetLink(b);
    // The watcher dies first: the watched object must not call it back later.
    delete a;
    delete b;
    // Only the two frees appear, so b did not call a after a was gone.
    EXPECT_EQ(journal, (std::vector<std::string>{"free a", "free b"}));

    auto* c = new TProbe(nullptr, "c", &journal);
    auto* d = new TProbe(nullptr, "d", &journal);
    c->SetLink(d);
    // Clearing the link removes the free notification, so deleting d later notifies nobody.
    c->SetLink(nullptr);
    journal.clear();
    delete d;
    EXPECT_EQ(journal, (std::vector<std::string>{"free d"}));
    delete c;
}

TEST(ComponentNotification, SiblingLinksAreClearedWhileTheOwnerIsTornDown) {
    struct TWatcher : TProbe {
        using TProbe::TProbe;
        bool* LinkGoneAtDestruction = nullptr;
        // Reads Link while the watcher itself is being destroyed, after the form has already freed
        // target.
        ~TWatcher() override { *LinkGoneAtDestruction = Link == nullptr; }
    };
    std::vector<std::string> journal;
    bool linkGone = false;
    auto* form = new TComponent(nullptr);
    auto* watcher = new TWatcher(form, "watcher", &journal);
    auto* target = new TProbe(form, "target", &journal);  // created last: freed first
    watcher->LinkGoneAtDestruction = &linkGone;
    watcher->SetLink(target);
    // The form frees target before watcher, and watcher must see its link cleared by then.
    delete form;
    EXPECT_TRUE(linkGone);
}

TEST(ComponentNotification, OwnerBroadcastsRemovalToSiblings) {
    // The usual case: both the watcher and its target belong to the form, and no free link was made.
    std::vector<std::string> journal;
    TComponent form(nullptr);
    auto* watcher = new TProbe(&form, "watcher", &journal);
    auto* target = new TProbe(&form, "target", &journal);
    // Sets the pointer directly, with no FreeNotification, so only the owner's broadcast to its
    // other components can clear it.
    watcher->Link = target;
    delete target;
    EXPECT_EQ(watcher->Link, nullptr);
    EXPECT_EQ(journal.front(), "watcher lost link to probe");
}

TEST(ComponentNotification, DestroyingStateIsVisibleToTheOwnedTree) {
    struct TSpy : TComponent {
        using TComponent::TComponent;
        bool* Seen = nullptr;
        // Records the destroying state as seen from inside the owned component's destructor while
        // the owner is deleted.
        ~TSpy() override { *Seen = IsDestroying(); }
    };
    bool seen = false;
    auto* owner = new TComponent(nullptr);
    auto* spy = new TSpy(owner);
    spy->Seen = &seen;
    delete owner;
    EXPECT_TRUE(seen);
}

TEST(ComponentNotification, StackComponentsNotifyToo) {
    std::vector<std::string> journal;
    auto* watcher = new TProbe(nullptr, "watcher", &journal);
    {
        // A stack component also notifies when it leaves scope. Being a plain TComponent, it is
        // journaled as "component".
        TComponent target(nullptr);
        watcher->SetLink(&target);
    }
    EXPECT_EQ(watcher->Link, nullptr);
    EXPECT_EQ(journal.front(), "watcher lost link to component");
    delete watcher;
}

TEST(ComponentNames, UniqueAmongTheOwnersComponents) {
    TComponent owner(nullptr);
    auto* a = new TComponent(&owner);
    auto* b = new TComponent(&owner);
    a->SetName("Timer1");
    // Lookup ignores case: "timer1" finds "Timer1".
    EXPECT_EQ(owner.FindComponent("timer1"), a);
    try {
        // The duplicate check ignores case too, and the message quotes the name as given.
        b->SetName("TIMER1");
        FAIL() << "duplicate name accepted";
    } catch (const EComponentError& e) {
        EXPECT_STREQ(e.what(), "A component named TIMER1 already exists");
    }
    // A leading digit and a space are both refused.
    EXPECT_THROW(b->SetName("1abc"), EComponentError);
    EXPECT_THROW(b->SetName("a b"), EComponentError);
    b->SetName("Timer2");
    // An empty name is accepted and clears the name.
    b->SetName("");
    EXPECT_EQ(b->GetName(), "");
    // Moving a named component into an owner that has the name already is refused as well.
    TComponent other(nullptr);
    auto* clash = new TComponent(&other);
    clash->SetName("Timer1");
    // A refused insert leaves clash with its old owner.
    EXPECT_THROW(owner.InsertComponent(clash), EComponentError);
    EXPECT_EQ(clash->GetOwner(), &other);
}

TEST(ComponentLoading, LoadedRunsOnceForTheTreeAfterTheFlagIsCleared) {
    std::vector<std::string> journal;
    TProbe form(nullptr, "form", &journal);
    auto* first = new TProbe(&form, "first", &journal);
    form.BeginLoading();
    // BeginLoading on the owner sets the flag on the owned tree as well.
    EXPECT_TRUE(form.IsLoading());
    EXPECT_TRUE(first->IsLoading());
    // Created while the owner loads: loading too.
    auto* late = new TProbe(&form, "late", &journal);
    EXPECT_TRUE(late->IsLoading());
    form.EndLoading();
    // Loaded runs on the owner first, then on the owned components in creation order, once each.
    EXPECT_EQ(journal, (std::vector<std::string>{"loaded form", "loaded first", "loaded late"}));
    for (TProbe* probe : {&form, first, late}) {
        EXPECT_EQ(probe->LoadedCalls, 1);
        // The loading flag is already cleared when each Loaded runs.
        EXPECT_FALSE(probe->WasLoadingInLoaded);
        EXPECT_FALSE(probe->IsLoading());
    }
    // Detaching the journal stops the destructors of form, first and late from writing into it.
    form.Journal = nullptr;
    first->Journal = late->Journal = nullptr;
}

TEST(ComponentLoading, ALoadedHandlerMayFreeALaterComponent) {
    struct TKiller : TComponent {
        using TComponent::TComponent;
        TComponent* Victim = nullptr;
        // The killer's Loaded deletes a component that comes after it in the owner's list.
        void Loaded() override { delete Victim; }
    };
    std::vector<std::string> journal;
    TComponent form(nullptr);
    auto* killer = new TKiller(&form);
    auto* victim = new TProbe(&form, "victim", &journal);
    killer->Victim = victim;
    form.BeginLoading();
    form.EndLoading();
    // victim was freed before its turn came, so no "loaded victim" appears; the Loaded pass skips
    // it, and the owner keeps only the killer.
    EXPECT_EQ(journal, (std::vector<std::string>{"free victim"}));
    EXPECT_EQ(form.GetComponentCount(), 1);
}

TEST(ComponentCreation, CreateComponentRunsAfterConstruction) {
    struct TCounted : TComponent {
        using TComponent::TComponent;
        int After = 0;
        void AfterConstruction() override { ++After; }
    };
    TComponent owner(nullptr);
    // CreateComponent builds the object, then calls AfterConstruction on it once, with the owner
    // already set.
    TCounted* made = CreateComponent<TCounted>(&owner);
    EXPECT_EQ(made->After, 1);
    EXPECT_EQ(made->GetOwner(), &owner);
}

TEST(ComponentState, DesigningSpreadsToTheOwnedTree) {
    TComponent root(nullptr);
    auto* child = new TComponent(&root);
    // SetDesigning reaches existing children, and components created later inherit it. Clearing it
    // reaches both.
    root.SetDesigning(true);
    EXPECT_TRUE(child->IsDesigning());
    auto* late = new TComponent(&root);
    EXPECT_TRUE(late->IsDesigning());
    root.SetDesigning(false);
    EXPECT_FALSE(child->IsDesigning());
    EXPECT_FALSE(late->IsDesigning());
}

}  // namespace
