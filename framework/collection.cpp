/*
 * Keeps an owned, ordered list of items and reports changes to subclasses through two hooks:
 * Notify for each add and removal, and Update for changes. Items are created by CreateItem or
 * handed in through AddItem, and each is given a back pointer and an ID that is never reused.
 * Every removal path goes through Extract, so Notify and Update fire the same way whatever the
 * entry point. BeginUpdate/EndUpdate hold back Update until the outermost EndUpdate, which then
 * reports a single change with no item.
 */
#include "framework/collection.h"

#include <algorithm>
#include <string>

namespace {
// Both GetItem and Delete end here, so the message carries the bad index, for example "(5)" for
// GetItem(5) on a three-item list.
[[noreturn]] void RaiseIndex(int AIndex) {
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}
}  // namespace

// ---- TCollectionItem ---------------------------------------------------------------------------------------------

TCollectionItem::~TCollectionItem() = default;

// Linear search of the owner's list, so the cost grows with the collection's size.
int TCollectionItem::GetIndex() const {
    if (FCollection == nullptr) return -1;
    const auto& items = FCollection->FItems;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == this) return static_cast<int>(i);
    return -1;
}

void TCollectionItem::Assign(const TCollectionItem&) {
    throw EConvertError("Cannot assign");
}

void TCollectionItem::Changed(bool AAllItems) {
    if (FCollection != nullptr) FCollection->Changed(AAllItems ? nullptr : this);
}

// ---- TCollection -------------------------------------------------------------------------------------------------

TCollection::~TCollection() {
    // Items may look at their collection while they go; free them while it is still whole.
    while (!FItems.empty()) {
        // The entry leaves the vector and loses its back pointer before it is freed at the end of
        // the loop body, so an item that looks at its collection while it is destroyed finds none.
        std::unique_ptr<TCollectionItem> item = std::move(FItems.back());
        FItems.pop_back();
        item->FCollection = nullptr;
    }
}

TCollectionItem* TCollection::GetItem(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) RaiseIndex(AIndex);
    return FItems[static_cast<size_t>(AIndex)].get();
}

TCollectionItem* TCollection::FindItemID(int AID) const {
    for (const auto& item : FItems)
        if (item->FID == AID) return item.get();
    return nullptr;
}

TCollectionItem* TCollection::Add() {
    return Insert(Count());
}

TCollectionItem* TCollection::Insert(int AIndex) {
    std::unique_ptr<TCollectionItem> item = CreateItem();
    TCollectionItem* result = item.get();
    result->FCollection = this;
    result->FID = FNextID++;
    // The ID is taken before clamping, so every call uses up one ID; with three items Insert(10)
    // appends at 3 and Insert(-5) inserts at 0.
    AIndex = std::clamp(AIndex, 0, Count());
    FItems.insert(FItems.begin() + AIndex, std::move(item));
    Notify(result, true);
    Changed(nullptr);
    return result;
}

TCollectionItem* TCollection::AddItem(std::unique_ptr<TCollectionItem> AItem) {
    if (!AItem) return nullptr;
    TCollectionItem* result = AItem.get();
    result->FCollection = this;
    result->FID = FNextID++;
    FItems.push_back(std::move(AItem));
    Notify(result, true);
    Changed(nullptr);
    return result;
}

void TCollection::Delete(int AIndex) {
    if (AIndex < 0 || AIndex >= Count()) RaiseIndex(AIndex);
    // The extracted item is freed when this unique_ptr goes out of scope.
    std::unique_ptr<TCollectionItem> item = Extract(FItems[static_cast<size_t>(AIndex)].get());
}

void TCollection::Remove(TCollectionItem* AItem) {
    // Extract returns null for an item that is not in this list, so nothing is freed or reported.
    std::unique_ptr<TCollectionItem> item = Extract(AItem);
}

std::unique_ptr<TCollectionItem> TCollection::Extract(TCollectionItem* AItem) {
    auto it = std::find_if(FItems.begin(), FItems.end(), [AItem](const auto& AEntry) { return AEntry.get() == AItem; });
    if (it == FItems.end()) return nullptr;
    // Notify runs while the item is still listed and still knows its index.
    Notify(AItem, false);
    std::unique_ptr<TCollectionItem> item = std::move(*it);
    FItems.erase(it);
    item->FCollection = nullptr;
    Changed(nullptr);
    return item;
}

void TCollection::Clear() {
    if (FItems.empty()) return;
    BeginUpdate();
    while (!FItems.empty()) Delete(Count() - 1);
    EndUpdate();
}

void TCollection::Move(int ACurIndex, int ANewIndex) {
    if (ACurIndex < 0 || ACurIndex >= Count()) RaiseIndex(ACurIndex);
    if (ANewIndex < 0 || ANewIndex >= Count()) RaiseIndex(ANewIndex);
    if (ACurIndex == ANewIndex) return;
    std::unique_ptr<TCollectionItem> item = std::move(FItems[static_cast<size_t>(ACurIndex)]);
    // Erasing first makes ANewIndex an index into the shortened list: in A B C, Move(0, 2) gives B
    // C A.
    FItems.erase(FItems.begin() + ACurIndex);
    FItems.insert(FItems.begin() + ANewIndex, std::move(item));
    Changed(nullptr);
}

void TCollection::Assign(const TCollection& ASource) {
    if (&ASource == this) return;
    BeginUpdate();
    try {
        Clear();
        for (const auto& source : ASource.FItems) Add()->Assign(*source);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TCollection::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored rather than driving the count
    // negative.
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0) Update(nullptr);
}

void TCollection::Changed(TCollectionItem* AItem) {
    if (FUpdateCount == 0) Update(AItem);
}
