// TBTreeChange: inserting, deleting and replacing keys in a cursor's
// current index, keeping every invariant of the tree:
//   - an internal entry's key is its child's first key, its lower-key count
//     the number of leaf keys below it (unless the index keeps no key
//     statistics);
//   - the pages of a level are linked left to right in key order;
//   - all leaves lie on one level, and every leaf but a root leaf holds a
//     key (an emptied root leaf leaves the index without a root);
//   - the root is of type 3 while it is a leaf, 0 otherwise; other pages
//     are of type 1 (internal) or 2 (leaf).
//
// Insertion descends to the leaf, raising the counts on the way, inserts
// after the equal key it finds (the full-text index keeps identical keys)
// and splits overflowing pages upwards (n entries: the old page keeps
// n - n div 2), growing a new root at the top. A compressed leaf is split
// by count, then balanced by packed size.
//
// Deletion removes one of the equal keys, lowering the counts on the way.
// An emptied leaf is freed; an internal page under half full merges with,
// or takes entries from, a sibling under the same parent; one that is its
// parent's only child stays (or goes, when empty); a root with one child
// gives way to it.
//
// All of it runs under the table's write lock its caller took, so page
// fetches never restart; a tree that lacks a page a change needs, is
// deeper than 64 levels or cannot be balanced to fit raises 8965, a root
// split below level 1 9479. The undo of a failed change is the caller's.
// The paths taken are counted in the table's B-tree counters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/cursor/data_cursor.h"

namespace nimbra {

class TPage;
class TPageEntries;
class THeldPage;

// Keys in the order AppendKeys takes them: entry Order[i] of Entries for
// i < Count, each entry Stride bytes, the key followed by its record number
// (4 bytes, little-endian). InOrder: the caller has seen each key at least
// the one before it, so only the first one is compared with the index's.
struct TSortedKeys {
  const uint8_t* Entries = nullptr;
  size_t Stride = 0;
  const uint32_t* Order = nullptr;
  size_t Count = 0;
  bool InOrder = false;
};

class TBTreeChange {
 public:
  explicit TBTreeChange(TDataCursor& Cursor);

  void InsertKey(const uint8_t* Key, int32_t RecordNumber);
  // InsertKey for each of Keys in their order, for keys that come in key
  // order (a sorted build): a key no key of the index lies above goes to
  // the end of the last leaf. The pages from the root to that leaf stay
  // held from one key to the next; the counts of their last entries rise
  // once for the keys the leaf took when the edge is let go (at a split,
  // or at the end), and the edge is found again (following the last entry
  // of every page, not searching it) only after a split moved it. A key
  // below the last leaf key takes InsertKey's way down from the root. The
  // tree comes out as InsertKey would leave it.
  void AppendKeys(const TSortedKeys& Keys);
  // InsertKey into a unique index, the duplicate check on the same descent:
  // false, with nothing changed, when the index holds the key already.
  bool InsertUniqueKey(const uint8_t* Key, int32_t RecordNumber);
  // 8965 and no change when the key is not in the index.
  void DeleteKey(const uint8_t* Key);
  // DeleteKey(OldKey) and InsertKey(NewKey), leaving every page as those
  // two would, on one descent as far as the two keys' paths agree (the
  // whole way when both lie in one leaf).
  void ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber);
  // Where the last insert put its key: not known (Page 0) after a split or
  // in an index without key statistics.
  const TKeyPlace& InsertedPlace() const { return FInserted; }
  // Where the last removal left the key that followed the removed one in
  // its leaf (Follows set): not known (Page 0) when the removed key was its
  // leaf's last, or in an index without key statistics.
  const TKeyPlace& RemovedPlace() const { return FRemoved; }

 private:
  // A descent starts: no place known yet, no keys counted before the key.
  void BeginInsert();
  uint32_t FindInsertPosition(const TPageEntries& Page, const uint8_t* Key) const;
  // A new root leaf holding Key (the index has no root).
  void InsertIntoEmptyIndex(const uint8_t* Key, int32_t RecordNumber);
  class THeldPath;
  class TUncountedKeys;
  // The pages from the root to the last leaf: the internal ones held in
  // Edge with their last entries, the leaf in Leaf; FKeysBefore counts the
  // keys before the leaf.
  void FindRightEdge(THeldPath& Edge, THeldPage& Leaf);
  // The cursor's level, key counters and parent pages as a descent to
  // entry Counter of the edge's leaf leaves them.
  void PlaceOnEdge(const THeldPath& Edge, uint32_t Counter);
  // From Start (held, taken over; the page at the cursor's current level)
  // to the leaf, raising the counts on the way, and the key into the leaf.
  // StartCounter: Start's entry for the key when known already (0: not).
  void DescendAndInsert(TPage* Start, const uint8_t* Key, int32_t RecordNumber, uint32_t StartCounter = 0);
  uint32_t FindDeletePosition(const TPageEntries& Page, const uint8_t* Key) const;
  // Inserts after the level's key counter; the caller keeps Page held.
  // True when Page split.
  bool InsertIntoPage(TPage* Page, const uint8_t* Key, int32_t LowerKeyCount, int32_t Number);
  // Page, overflowed at the cursor's current level, split in two, the new
  // page's first key going into the parent (a new root above a root).
  void SplitOverflowedPage(TPage* Page);
  void SplitPage(TPage* OldPage, TPage* NewPage);
  void BalanceCompressedSplit(TPageEntries& Old, TPageEntries& New);
  void UpdateParentKeys(const uint8_t* Key);
  // Removes Key from the tree: one descent that changes nothing until the
  // leaf holds Key (8965 when it does not), then the counts on the way and
  // the deletion.
  void RemoveKey(const uint8_t* Key);
  // That descent: the internal pages passed held in Path with the entries
  // chosen, the leaf in Leaf, the cursor's level, parents and key counters
  // on the key. Returns 1 + the keys before the chosen entries.
  int32_t DescendToRemove(const uint8_t* Key, THeldPath& Path, THeldPage& Leaf);
  // The counts on the way lowered and the key deleted from the leaf.
  void FinishRemove(THeldPath& Path, THeldPage& Leaf, int32_t KeysBefore);
  // The following take Page over: they release or free it.
  void DeleteFromPage(TPage* Page);
  void RebalanceInternal(TPage* Page);
  void RemoveEmptyPage(TPage* Page, TPage* Parent);
  void CollapseRoot(TPage* Root);
  void MergeIntoLeft(TPage* Page, TPage* Left, TPage* Parent, uint32_t Counter);
  void BalanceWithLeft(TPage* Page, TPage* Left, TPage* Parent, uint32_t Counter);
  void MergeIntoRight(TPage* Page, TPage* Right, TPage* Parent, uint32_t Counter);
  void BalanceWithRight(TPage* Page, TPage* Right, TPage* Parent, uint32_t Counter);
  // Page Number of the current index, held; 8965 when it cannot be had.
  TPage* FetchPage(int32_t Number);
  TPage* FetchRoot();
  TPage* NewPage(uint8_t PageType);
  // The neighbours' links around Page, which leaves its level.
  void Unlink(const TPage& Page);
  void SetLink(int32_t Number, bool Left, int32_t Value);

  TDataCursor& C;
  TKeyPlace FInserted;
  TKeyPlace FRemoved;
  // 1 + the keys before the inserting descent's chosen entries so far.
  int32_t FKeysBefore = 1;
};

}  // namespace nimbra
