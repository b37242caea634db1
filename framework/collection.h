// Collections: ordered lists of items that the collection owns, each item knowing its collection and its index.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/component.h"

class TCollection;

class TCollectionItem : public TObject {
public:
    TCollectionItem() = default;
    ~TCollectionItem() override;

    TCollection* GetCollection() const { return FCollection; }
    // Position in the collection, -1 outside one.
    int GetIndex() const;
    // A number unique within the collection for the collection's lifetime; -1 outside one.
    int GetID() const { return FID; }

    // The item's name for lists; the base answers its class-free default, the empty string.
    virtual std::string GetDisplayName() const { return {}; }
    virtual void SetDisplayName(const std::string&) {}
    // Copies the settings of another item; the base refuses with "Cannot assign".
    virtual void Assign(const TCollectionItem& ASource);

protected:
    // Tells the collection that this item (or, with AAllItems, every item) changed.
    void Changed(bool AAllItems);

private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
    int FID = -1;
};

// Owns its items; freeing the collection frees them. Subclasses choose the item class through CreateItem.
class TCollection : public TObject {
public:
    TCollection() = default;
    ~TCollection() override;

    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EListError for an index outside 0 .. Count - 1.
    TCollectionItem* GetItem(int AIndex) const;
    TCollectionItem* FindItemID(int AID) const;

    TCollectionItem* Add();
    // Inserts at AIndex (clamped to 0 .. Count).
    TCollectionItem* Insert(int AIndex);
    // Takes ownership of an item that belongs to no collection (see Extract) and appends it.
    TCollectionItem* AddItem(std::unique_ptr<TCollectionItem> AItem);
    // Frees the item at AIndex; raises EListError for an index outside the list.
    void Delete(int AIndex);
    // Frees AItem when it belongs to this collection.
    void Remove(TCollectionItem* AItem);
    // Hands AItem back to the caller without freeing it; null when it is not an item of this collection.
    std::unique_ptr<TCollectionItem> Extract(TCollectionItem* AItem);
    void Clear();
    // Moves the item at ACurIndex to ANewIndex (both must be inside the list).
    void Move(int ACurIndex, int ANewIndex);

    // Replaces the items with copies of ASource's (each new item's Assign from its counterpart).
    virtual void Assign(const TCollection& ASource);

    // Update bracket: changes inside it reach Update once, at the outermost EndUpdate, with no item.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    int GetUpdateCount() const { return FUpdateCount; }

    const std::vector<std::unique_ptr<TCollectionItem>>& Items() const { return FItems; }

protected:
    virtual std::unique_ptr<TCollectionItem> CreateItem() { return std::make_unique<TCollectionItem>(); }
    // An item was added (AAdded) or is about to go (not AAdded).
    virtual void Notify(TCollectionItem*, bool /*AAdded*/) {}
    // An item changed (null: several or all changed).
    virtual void Update(TCollectionItem*) {}

private:
    friend class TCollectionItem;
    void Changed(TCollectionItem* AItem);

    std::vector<std::unique_ptr<TCollectionItem>> FItems;
    int FNextID = 0;
    int FUpdateCount = 0;
};

// Typed access to a collection of TItem.
template <typename TItem>
class TCollectionOf : public TCollection {
public:
    TItem* Add() { return static_cast<TItem*>(TCollection::Add()); }
    TItem* Insert(int AIndex) { return static_cast<TItem*>(TCollection::Insert(AIndex)); }
    TItem* GetItem(int AIndex) const { return static_cast<TItem*>(TCollection::GetItem(AIndex)); }

protected:
    std::unique_ptr<TCollectionItem> CreateItem() override { return std::make_unique<TItem>(); }
};
