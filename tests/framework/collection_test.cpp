/*
 * Tests TCollection through a small item type and a collection that journals the hooks it
 * receives. TNamedItem carries a name that it reports as its display name, and renaming it calls
 * Changed, which reaches the owning collection's Update. TJournalCollection writes "+id" or "-id"
 * on each Notify and "update name" or "update all" on each Update, so tests can compare the exact
 * sequence of hooks. Names reads the items back in index order.
 */
#include "framework/collection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class TNamedItem : public TCollectionItem {
public:
    std::string Name;
    std::string GetDisplayName() const override { return Name; }
    void SetDisplayName(const std::string& AValue) override {
        Name = AValue;
        // The collection receives this change as an Update with this item, as the "update x"
        // journal entry shows.
        Changed(false);
    }
    void Assign(const TCollectionItem& ASource) override {
        // Only another TNamedItem is copied field by field. Any other source goes to the base
        // Assign, which raises EConvertError for a plain TCollectionItem.
        if (auto* source = dynamic_cast<const TNamedItem*>(&ASource)) {
            Name = source->Name;
            return;
        }
        TCollectionItem::Assign(ASource);
    }
};

// Journals its notifications and updates.
class TJournalCollection : public TCollectionOf<TNamedItem> {
public:
    std::vector<std::string> Journal;

protected:
    void Notify(TCollectionItem* AItem, bool AAdded) override {
        // Journals the ID rather than the index, because the index changes under insert, move and
        // delete while the ID does not.
        Journal.push_back((AAdded ? "+" : "-") + std::to_string(AItem->GetID()));
    }
    void Update(TCollectionItem* AItem) override {
        // A null item means the whole collection changed, the form that EndUpdate sends.
        Journal.push_back(AItem == nullptr ? "update all" : "update " + AItem->GetDisplayName());
    }
};

std::vector<std::string> Names(const TJournalCollection& ACollection) {
    std::vector<std::string> result;
    for (int i = 0; i < ACollection.Count(); ++i) result.push_back(ACollection.GetItem(i)->Name);
    return result;
}

// IDs follow creation order: a gets 0 and c gets 1, and b, inserted third at index 1, gets 2.
TEST(Collection, ItemsKnowTheirIndexAndKeepTheirIdThroughInsertMoveAndDelete) {
    TJournalCollection collection;
    collection.Add()->Name = "a";
    collection.Add()->Name = "c";
    TNamedItem* b = collection.Insert(1);
    b->Name = "b";
    EXPECT_EQ(Names(collection), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(b->GetIndex(), 1);
    EXPECT_EQ(b->GetID(), 2);

    // Moving b from index 1 to 2 gives the order a, c, b, and FindItemID still finds b by its
    // unchanged ID.
    collection.Move(1, 2);
    EXPECT_EQ(b->GetIndex(), 2);
    EXPECT_EQ(collection.FindItemID(2), b);

    // Deleting a leaves c, b, and a's ID 0 is no longer found.
    collection.Delete(0);
    EXPECT_EQ(Names(collection), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(collection.FindItemID(0), nullptr);
    EXPECT_EQ(collection.Add()->GetID(), 3);  // ids are never reused
}

TEST(Collection, IndexErrorsRaiseInsteadOfReadingOutside) {
    TJournalCollection collection;
    collection.Add();
    // Both ends of the range are checked, and the failed calls leave the count at 1.
    EXPECT_THROW(collection.GetItem(1), EListError);
    EXPECT_THROW(collection.GetItem(-1), EListError);
    EXPECT_THROW(collection.Delete(1), EListError);
    EXPECT_THROW(collection.Move(0, 1), EListError);
    EXPECT_EQ(collection.Count(), 1);
}

TEST(Collection, UpdateBracketReportsOnceAndItemChangesReachTheCollection) {
    TJournalCollection collection;
    TNamedItem* item = collection.Add();
    collection.Journal.clear();
    // Renaming produces exactly one Update for this item and no Notify.
    item->SetDisplayName("x");
    EXPECT_EQ(collection.Journal, (std::vector<std::string>{"update x"}));

    collection.Journal.clear();
    // Inside the bracket, Notify still fires for each add and delete, but Update calls are held
    // back and EndUpdate sends one for the whole collection. The added item gets ID 1, and the
    // deleted item is the first one, with ID 0.
    collection.BeginUpdate();
    collection.Add();
    collection.Delete(0);
    collection.EndUpdate();
    EXPECT_EQ(collection.Journal, (std::vector<std::string>{"+1", "-0", "update all"}));
}

TEST(Collection, AssignCopiesItemsAndAnItemRefusesAForeignSource) {
    TJournalCollection source, target;
    source.Add()->Name = "one";
    source.Add()->Name = "two";
    target.Add()->Name = "old";
    // The target's old item is dropped, not kept in front of the copies.
    target.Assign(source);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"one", "two"}));

    TCollectionItem plain;
    // A plain TCollectionItem is not a TNamedItem, so TNamedItem::Assign hands it to the base
    // version, which raises.
    EXPECT_THROW(target.GetItem(0)->Assign(plain), EConvertError);
}

TEST(Collection, ExtractedItemsLeaveWithoutBeingFreedAndAddItemMovesBetweenCollections) {
    TJournalCollection first, second;
    TNamedItem* item = first.Add();
    // Extract detaches the item and hands ownership to the caller, so the collection no longer
    // frees it.
    std::unique_ptr<TCollectionItem> taken = first.Extract(item);
    ASSERT_EQ(taken.get(), item);
    EXPECT_EQ(item->GetCollection(), nullptr);
    EXPECT_EQ(item->GetIndex(), -1);
    // AddItem takes ownership again and sets the item's collection.
    second.AddItem(std::move(taken));
    EXPECT_EQ(item->GetCollection(), &second);
}

}  // namespace
