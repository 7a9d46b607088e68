// Collections: ordered lists of items that belong to them.
//
// A collection owns its items and frees them when it is cleared or destroyed;
// an item's destructor takes it out of its collection. Every change calls the
// virtual Update(item) (nullptr: the whole collection changed) unless an
// update is in progress: BeginUpdate/EndUpdate nest, and the outermost
// EndUpdate calls Update(nullptr) once.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace plat {

class TCollection;
class TComponent;

enum class TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem {
 public:
  explicit TCollectionItem(TCollection* collection);
  virtual ~TCollectionItem();
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;

  TCollection* Collection() const { return collection_; }
  void SetCollection(TCollection* collection);
  int Index() const;
  void SetIndex(int index);
  int ID() const { return id_; }
  // "TCollectionItem<index>"-like default; named items return their name.
  virtual std::string DisplayName() const;

 protected:
  // Tells the collection that this item (or, with all_items, everything)
  // changed.
  void Changed(bool all_items);

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = 0;
};

class TCollection {
 public:
  using ItemFactory = std::function<TCollectionItem*(TCollection*)>;

  // The factory creates the collection's item kind (it passes the collection
  // to the item's constructor, which inserts it).
  explicit TCollection(ItemFactory factory);
  virtual ~TCollection();
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TCollectionItem* Items(int index) const;
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Clear();
  TCollectionItem* FindItemID(int id) const;

  void BeginUpdate() { ++update_count_; }
  void EndUpdate();
  int UpdateCount() const { return update_count_; }

  // The component that owns this collection, when it has one.
  virtual TComponent* Owner() const { return nullptr; }

 protected:
  // Called after a change to item (nullptr: several items or the list).
  virtual void Update(TCollectionItem* item) { (void)item; }
  virtual void Notify(TCollectionItem* item, TCollectionNotification action) { (void)item, (void)action; }
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);

  ItemFactory factory_;
  std::vector<TCollectionItem*> items_;
  int update_count_ = 0;
  int next_id_ = 0;
};

// A collection that belongs to a component.
class TOwnedCollection : public TCollection {
 public:
  TOwnedCollection(TComponent* owner, ItemFactory factory) : TCollection(std::move(factory)), owner_(owner) {}
  TComponent* Owner() const override { return owner_; }

 private:
  TComponent* owner_;
};

// An item with a Name, shown by its name.
class TNamedItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  std::string DisplayName() const override;

 private:
  std::string name_;
};

}  // namespace plat
