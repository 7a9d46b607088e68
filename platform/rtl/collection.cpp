/*
 * Keeps the item list and the items' back pointers in step. Items join and leave through
 * InsertItem and RemoveItem, which the item's own constructor, destructor and SetCollection call,
 * so code that adds or frees an item never edits the list itself. Both end in Changed, which stays
 * silent while update_count_ is above zero.
 */
#include "platform/rtl/collection.h"

#include <algorithm>

#include "platform/rtl/exceptions.h"

namespace plat {

TCollectionItem::TCollectionItem(TCollection* collection) { SetCollection(collection); }

TCollectionItem::~TCollectionItem() {
  if (collection_) collection_->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* collection) {
  if (collection_ == collection) return;
  if (collection_) collection_->RemoveItem(this);
  if (collection) collection->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!collection_) return -1;
  auto& items = collection_->items_;
  return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

// The index is the position after the move, because the item is taken out before it is put back:
// moving A to 2 in A B C D gives B C A D. An item without a collection ignores the call.
void TCollectionItem::SetIndex(int index) {
  int current = Index();
  if (current < 0 || index == current) return;
  auto& items = collection_->items_;
  if (index < 0 || index >= static_cast<int>(items.size()))
    throw EListError("Listenindex überschreitet das Maximum (" + std::to_string(index) + ")");
  items.erase(items.begin() + current);
  items.insert(items.begin() + index, this);
  Changed(true);
}

std::string TCollectionItem::DisplayName() const { return "Item" + std::to_string(Index()); }

void TCollectionItem::Changed(bool all_items) {
  if (collection_ && collection_->update_count_ == 0) collection_->Update(all_items ? nullptr : this);
}

TCollection::TCollection(ItemFactory factory) : factory_(std::move(factory)) {}

TCollection::~TCollection() {
  // Derived collections are gone: no Update or Notify reaches them now.
  ++update_count_;
  // Each item is unlinked before it is freed, so its destructor does not call RemoveItem on a
  // collection that is going away.
  while (!items_.empty()) {
    TCollectionItem* item = items_.back();
    items_.pop_back();
    item->collection_ = nullptr;
    delete item;
  }
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count())
    throw EListError("Listenindex überschreitet das Maximum (" + std::to_string(index) + ")");
  return items_[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::Add() { return factory_(this); }

TCollectionItem* TCollection::Insert(int index) {
  BeginUpdate();
  TCollectionItem* item = nullptr;
  try {
    item = Add();
    // Add has already appended the item, so an index equal to the old count is valid and moves
    // nothing. With two items, 2 appends and 3 raises, and the handler frees the new item.
    item->SetIndex(index);
  } catch (...) {
    delete item;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return item;
}

void TCollection::Delete(int index) {
  TCollectionItem* item = Items(index);
  // Sent while the item is still whole; the cnExtracting notice that follows comes from its base
  // destructor.
  Notify(item, TCollectionNotification::cnDeleting);
  delete item;
}

void TCollection::Clear() {
  if (items_.empty()) return;
  BeginUpdate();
  while (!items_.empty()) delete items_.back();
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* item : items_)
    if (item->id_ == id) return item;
  return nullptr;
}

void TCollection::EndUpdate() {
  // A call without a matching BeginUpdate is ignored, so the count never drops below zero.
  if (update_count_ > 0 && --update_count_ == 0) Changed();
}

void TCollection::Changed() {
  if (update_count_ == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* item) {
  items_.push_back(item);
  item->collection_ = this;
  // Numbers are not reused within a collection, and an item moved to another one gets a new ID.
  item->id_ = next_id_++;
  Notify(item, TCollectionNotification::cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  // The handler still finds the item in the list at this point.
  Notify(item, TCollectionNotification::cnExtracting);
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it != items_.end()) items_.erase(it);
  item->collection_ = nullptr;
  Changed();
}

void TNamedItem::SetName(const std::string& name) {
  name_ = name;
  Changed(false);
}

std::string TNamedItem::DisplayName() const { return name_.empty() ? TCollectionItem::DisplayName() : name_; }

}  // namespace plat
