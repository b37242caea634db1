/*
 * Exercises the parent and child tree of TFmxObject: adding, inserting, removing, reparenting,
 * reordering and destruction. TNode writes every hook call and its own destruction into one shared
 * journal, so each test compares the journal with the exact sequence of events it expects. The
 * fixture creates every node through Make with the same TComponent owner, which keeps ownership
 * separate from parenting. The expected journals show the order the tree keeps: the child hears
 * ParentChanged before the parent's add or remove hook runs.
 */
#include "framework/fmx_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Journals its hooks: "+child" / "-child" on the parent, "parent of X: Y" on the child.
class TNode : public TFmxObject {
public:
    // The journal is held by reference, so it must outlive every node that can still log.
    TNode(TComponent* AOwner, std::string AId, std::vector<std::string>& AJournal)
        : TFmxObject(AOwner), Id(std::move(AId)), Journal(AJournal) {}
    // Logging here lets tests see exactly when a node dies relative to the hooks of its parent and
    // children.
    ~TNode() override { Journal.push_back("free " + Id); }

    std::string Id;
    std::vector<std::string>& Journal;

protected:
    void DoAddObject(TFmxObject* AObject) override { Journal.push_back(Id + " +" + static_cast<TNode*>(AObject)->Id); }
    // dynamic_cast to a reference throws std::bad_cast for a non-TNode child. The suffix appears
    // only if the parent pointer is still set, so expected lines without it prove the parent was
    // cleared before this hook.
    void DoRemoveObject(TFmxObject* AObject) override {
        // The child is gone from the list already and still whole.
        Journal.push_back(Id + " -" + dynamic_cast<TNode&>(*AObject).Id +
                          (AObject->GetParent() == nullptr ? "" : " (still parented)"));
    }
    // Logged for a move within the same parent, where neither add nor remove hooks run.
    void ChildrenOrderChanged() override { Journal.push_back(Id + " reordered"); }
    void ParentChanged() override {
        auto* parent = static_cast<TNode*>(GetParent());
        Journal.push_back(Id + " parent " + (parent ? parent->Id : "none"));
    }
};

class FmxObjectTree : public ::testing::Test {
protected:
    // Declared before owner, so it is destroyed after it: nodes the owner frees at teardown can
    // still write to it.
    std::vector<std::string> journal;
    TComponent owner{nullptr};
    TNode* Make(const std::string& AId) { return new TNode(&owner, AId, journal); }
    // Reads the children in list order; assumes every child is a TNode.
    static std::vector<std::string> Ids(const TFmxObject& AParent) {
        std::vector<std::string> ids;
        for (TFmxObject* child : AParent.GetChildren()) ids.push_back(static_cast<TNode*>(child)->Id);
        return ids;
    }
};

// Each add logs the child's new parent before the parent's "+" line. InsertObject(0, c) pushes a
// and b along, so b goes from index 1 to 2.
TEST_F(FmxObjectTree, AddInsertAndRemoveCallTheHooksInOrder) {
    TNode* root = Make("root");
    TNode* a = Make("a");
    TNode* b = Make("b");
    TNode* c = Make("c");
    root->AddObject(a);
    root->AddObject(b);
    root->InsertObject(0, c);
    EXPECT_EQ(Ids(*root), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(b->GetIndex(), 2);
    root->RemoveObject(a);
    EXPECT_EQ(journal, (std::vector<std::string>{"a parent root", "root +a", "b parent root", "root +b",
                                                 "c parent root", "root +c", "a parent none", "root -a"}));
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(a->GetOwner(), &owner) << "parenting leaves ownership alone";
    // Removing a non-child does nothing.
    journal.clear();
    // a is no longer a child, so this call fires no hook.
    root->RemoveObject(a);
    EXPECT_TRUE(journal.empty());
}

// Reparenting is a full remove from left followed by a full add to right, not a single move.
TEST_F(FmxObjectTree, ReparentingLeavesTheOldParentFirst) {
    TNode* left = Make("left");
    TNode* right = Make("right");
    TNode* item = Make("item");
    item->SetParent(left);
    journal.clear();
    item->SetParent(right);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"item parent none", "left -item", "item parent right", "right +item"}));
    EXPECT_TRUE(left->GetChildren().empty());
}

// Trace: with children a b c, index 3 moves a to the end (b c a); index -5 is clamped to 0 and
// moves a back (a b c); the same-place move logs nothing, so only two reorders appear.
TEST_F(FmxObjectTree, MovingWithinTheParentOnlyReorders) {
    TNode* root = Make("root");
    for (const char* id : {"a", "b", "c"}) root->AddObject(Make(id));
    journal.clear();
    root->InsertObject(3, root->GetChild(0));
    EXPECT_EQ(Ids(*root), (std::vector<std::string>{"b", "c", "a"}));
    root->InsertObject(-5, root->GetChild(2));
    EXPECT_EQ(Ids(*root), (std::vector<std::string>{"a", "b", "c"}));
    root->InsertObject(1, root->GetChild(1));  // same place
    EXPECT_EQ(journal, (std::vector<std::string>{"root reordered", "root reordered"}));
}

// Both cycle attempts fail without changing the tree: b stays a's child.
TEST_F(FmxObjectTree, RefusesCyclesAndNull) {
    TNode* a = Make("a");
    TNode* b = Make("b");
    a->AddObject(b);
    EXPECT_THROW(b->AddObject(a), EInvalidOperation);
    EXPECT_THROW(a->AddObject(a), EInvalidOperation);
    EXPECT_THROW(a->AddObject(nullptr), EArgumentException);
    // a has a single child, so index 5 is out of range.
    EXPECT_THROW(a->GetChild(5), EArgumentOutOfRangeException);
    EXPECT_EQ(b->GetParent(), a);
}

TEST_F(FmxObjectTree, DestroyingAParentFreesItsChildrenAndTheyLeaveTheirOwners) {
    TNode* root = Make("root");
    TNode* a = Make("a");
    TNode* b = Make("b");
    TNode* grandchild = Make("g");
    root->AddObject(a);
    root->AddObject(b);
    a->AddObject(grandchild);
    TNode* bystander = Make("bystander");
    journal.clear();
    delete root;
    // The last child goes first; each child leaves its parent before its own children are freed.
    EXPECT_EQ(journal, (std::vector<std::string>{"b parent none", "root -b", "free b", "a parent none", "root -a",
                                                 "g parent none", "a -g", "free g", "free a", "free root"}));
    // Each freed node left the owner's component list, so only the untouched bystander remains.
    ASSERT_EQ(owner.GetComponentCount(), 1);
    EXPECT_EQ(owner.GetComponent(0), bystander);
}

TEST_F(FmxObjectTree, DeletingAChildDetachesItWhileItIsWhole) {
    TNode* root = Make("root");
    TNode* child = Make("child");
    root->AddObject(child);
    journal.clear();
    delete child;
    EXPECT_EQ(journal, (std::vector<std::string>{"child parent none", "root -child", "free child"}));
    EXPECT_TRUE(root->GetChildren().empty());
}

TEST_F(FmxObjectTree, OwnerDestructionFreesParentedObjectsOnce) {
    // Children owned by the same owner as their parent: freed once, whichever path reaches them first.
    auto* form = new TComponent(nullptr);
    auto* root = new TNode(form, "root", journal);
    auto* child = new TNode(form, "child", journal);
    root->AddObject(child);
    journal.clear();
    delete form;
    int frees = 0;
    // rfind at position 0 counts lines that start with "free ".
    for (const auto& line : journal) frees += line.rfind("free ", 0) == 0;
    // Two frees means neither node was missed nor freed a second time through both its parent and
    // the owner.
    EXPECT_EQ(frees, 2);
}

}  // namespace
