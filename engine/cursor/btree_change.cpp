#include "engine/cursor/btree_change.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/cursor/btree_search.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/held_page.h"
#include "engine/storage/btree_counters.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/page.h"

namespace nimbra {

namespace {

// Entry K of From, all its bytes, inserted into To after entry After.
void CopyEntry(const TPageEntries& From, uint32_t K, TPageEntries& To, uint32_t After) {
  uint32_t counter = After;
  To.InsertKey(From.GetKey(K), counter);
  std::memcpy(To.GetKey(counter), From.GetKey(K), From.EntrySize());
}

std::vector<uint8_t> KeyCopy(const TPageEntries& Page, uint32_t K) {
  return std::vector<uint8_t>(Page.GetKey(K), Page.GetKey(K) + Page.Settings().KeySize);
}

}  // namespace

// The internal pages a descent passed and the entry it chose on each, held
// until the descent knows whether it changes them.
class TBTreeChange::THeldPath {
 public:
  explicit THeldPath(TDataCursor& Cursor) : C(Cursor) {}
  ~THeldPath() { Release(); }
  THeldPath(const THeldPath&) = delete;
  THeldPath& operator=(const THeldPath&) = delete;

  // At most one page a level: a descent past kMaxIndexLevels raises first.
  void Hold(TPage* Page, uint32_t Counter) {
    FPages[FCount] = Page;
    FCounters[FCount++] = Counter;
  }
  // The lower-key count of each chosen entry from level From on raised by
  // By (lowered, when negative).
  void ChangeCounts(int32_t By, size_t From = 0) {
    for (size_t i = From; i < FCount; ++i) {
      TPageEntries& entries = FPages[i]->ChangeLowerKeyCount(FCounters[i]);
      entries.SetLowerKeyCount(FCounters[i], entries.GetLowerKeyCount(FCounters[i]) + By);
      FPages[i]->SetIsDirty(true);
    }
  }
  void Release() {
    for (; FCount > 0; --FCount)
      if (FPages[FCount - 1] != nullptr) C.PutPage(FPages[FCount - 1]);
  }
  // The page of Level, no longer released here.
  TPage* Take(size_t Level) { return std::exchange(FPages[Level], nullptr); }
  size_t Count() const { return FCount; }
  TPage* Page(size_t Level) const { return FPages[Level]; }
  uint32_t Counter(size_t Level) const { return FCounters[Level]; }

 private:
  TDataCursor& C;
  std::array<TPage*, kMaxIndexLevels> FPages{};
  std::array<uint32_t, kMaxIndexLevels> FCounters{};
  size_t FCount = 0;
};

TBTreeChange::TBTreeChange(TDataCursor& Cursor) : C(Cursor) {}

// ---- Pages ------------------------------------------------------------------------------------

TPage* TBTreeChange::FetchPage(int32_t Number) {
  if (Number < 1 || Number > C.PhysicalPagesUsed()) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  TPage* page = nullptr;
  if (!C.Page(Number, page)) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  THeldPage held(C, page);
  C.FSearch->CheckPage(*page, Number == C.GetRootPageNumber());
  return held.Take();
}

TPage* TBTreeChange::FetchRoot() {
  TPage* root = nullptr;
  bool restart = false;
  if (!C.GetRootPage(root, restart)) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  return root;
}

TPage* TBTreeChange::NewPage(uint8_t PageType) {
  TPage* page = nullptr;
  if (!C.AllocatePage(page)) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  page->ChangeHeader().SetPageType(PageType);
  page->SetIsDirty(true);
  return page;
}

void TBTreeChange::SetLink(int32_t Number, bool Left, int32_t Value) {
  if (Number == 0) return;
  THeldPage page(C, FetchPage(Number));
  TPageEntries& entries = page->ChangeHeader();
  if (Left)
    entries.SetLeftNumber(Value);
  else
    entries.SetRightNumber(Value);
  page->SetIsDirty(true);
}

void TBTreeChange::Unlink(const TPage& Page) {
  const int32_t left = Page.Entries().LeftNumber();
  const int32_t right = Page.Entries().RightNumber();
  SetLink(right, true, left);
  SetLink(left, false, right);
}

// ---- Positions --------------------------------------------------------------------------------

uint32_t TBTreeChange::FindInsertPosition(const TPageEntries& Page, const uint8_t* Key) const {
  const TKeyComparer compare{&C.FKeyOrder, C.FKeySize};
  const TPageSearchResult r = FindLastKeyInPage(Page, compare, Key, C.FKeySize);
  if (r.KeyCounter == 0) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  if (!Page.IsLeaf() || r.Found) return r.KeyCounter;
  // A leaf: the number of keys below Key.
  return compare(Page.GetKey(r.KeyCounter), Key) < 0 ? r.KeyCounter : 0;
}

uint32_t TBTreeChange::FindDeletePosition(const TPageEntries& Page, const uint8_t* Key) const {
  const TKeyComparer compare{&C.FKeyOrder, C.FKeySize};
  const TPageSearchResult r = FindLastKeyInPage(Page, compare, Key, C.FKeySize);
  if (r.KeyCounter == 0) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  return r.KeyCounter;
}

// ---- Insertion ------------------------------------------------------------------------------

void TBTreeChange::InsertKey(const uint8_t* Key, int32_t RecordNumber) {
  if (C.GetRootPageNumber() == 0) return InsertIntoEmptyIndex(Key, RecordNumber);
  BeginInsert();
  DescendAndInsert(FetchRoot(), Key, RecordNumber);
}

// The keys appended to the last leaf whose counts the edge above it does
// not hold yet: raised at once before the edge changes or is let go, and
// when the append ends, also on an error.
class TBTreeChange::TUncountedKeys {
 public:
  TUncountedKeys(THeldPath& Edge, bool KeepsCounts) : FEdge(Edge), FKeepsCounts(KeepsCounts) {}
  ~TUncountedKeys() {
    IgnoringErrors([&] { Count(); });
  }
  TUncountedKeys(const TUncountedKeys&) = delete;
  TUncountedKeys& operator=(const TUncountedKeys&) = delete;

  void Add() { ++FKeys; }
  void Count() {
    if (FKeys > 0 && FKeepsCounts) FEdge.ChangeCounts(FKeys);
    FKeys = 0;
  }

 private:
  THeldPath& FEdge;
  bool FKeepsCounts;
  int32_t FKeys = 0;
};

void TBTreeChange::AppendKeys(const TSortedKeys& Keys) {
  const TKeyComparer compare{&C.FKeyOrder, C.FKeySize};
  THeldPath edge(C);
  THeldPage leaf(C, nullptr);
  TUncountedKeys uncounted(edge, !C.FNoKeyStatistics);
  const auto leave_edge = [&] {
    uncounted.Count();
    leaf.Reset(nullptr);
    edge.Release();
  };
  // The last key of the index while the edge is let go for keys below it.
  std::vector<uint8_t> above;
  for (size_t i = 0; i < Keys.Count; ++i) {
    const uint8_t* key = Keys.Entries + size_t{Keys.Order[i]} * Keys.Stride;
    const auto number = GetLEInt32(key + C.FKeySize);
    if (!above.empty() && compare(above.data(), key) > 0) {
      InsertKey(key, number);
      continue;
    }
    above.clear();
    // Whether the key is compared with the last leaf key: each one, or
    // the first after the edge was found.
    bool compare_last = !Keys.InOrder;
    if (leaf.get() == nullptr) {
      if (C.GetRootPageNumber() == 0) {
        InsertIntoEmptyIndex(key, number);
        continue;
      }
      FindRightEdge(edge, leaf);
      compare_last = true;
    }
    FInserted = {};
    const uint32_t last = leaf->Entries().NumberOfKeys();
    if (compare_last && compare(leaf->Entries().GetKey(last), key) > 0) {
      // Out of order: this key and the next ones below the last key take
      // the way down from the root.
      above = KeyCopy(leaf->Entries(), last);
      leave_edge();
      InsertKey(key, number);
      continue;
    }
    TPageEntries& entries = leaf->ChangeEntries(last + 1);
    entries.AppendLeafEntry(key, number);
    leaf->SetIsDirty(true);
    uncounted.Add();
    if (!entries.PageDataOverflowed()) {
      if (!C.FNoKeyStatistics) FInserted = {leaf->Number(), last + 1, FKeysBefore + static_cast<int32_t>(last)};
      continue;
    }
    // The edge moves: the leaf splits as an insert splits it, and the edge
    // is found again for the next key.
    uncounted.Count();
    PlaceOnEdge(edge, last + 1);
    SplitOverflowedPage(leaf.get());
    leave_edge();
  }
  uncounted.Count();
}

void TBTreeChange::FindRightEdge(THeldPath& Edge, THeldPage& Leaf) {
  BeginInsert();
  Leaf.Reset(FetchRoot());
  while (!Leaf->Entries().IsLeaf()) {
    const uint32_t last = Leaf->Entries().NumberOfKeys();
    if (last == 0) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    if (!C.FNoKeyStatistics) FKeysBefore += Leaf->Entries().GetPageKeyCount(last);
    const int32_t child = Leaf->Entries().GetRecordNumber(last);
    Edge.Hold(Leaf.Take(), last);
    Leaf.Reset(FetchPage(child));
    if (Edge.Count() >= kMaxIndexLevels) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  }
  if (Leaf->Entries().NumberOfKeys() == 0) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
}

void TBTreeChange::PlaceOnEdge(const THeldPath& Edge, uint32_t Counter) {
  C.SetCurIndexLevel(1);
  for (size_t level = 0; level < Edge.Count(); ++level) {
    C.SetIndexKeyCounter(static_cast<int32_t>(Edge.Counter(level)));
    C.IncIndexLevel();
    C.SetParentPage(Edge.Page(level)->Number());
  }
  C.SetIndexKeyCounter(static_cast<int32_t>(Counter));
}

bool TBTreeChange::InsertUniqueKey(const uint8_t* Key, int32_t RecordNumber) {
  if (C.GetRootPageNumber() == 0) {
    InsertIntoEmptyIndex(Key, RecordNumber);
    return true;
  }
  BeginInsert();
  // The pages above the leaf stay held: their counts rise once the leaf
  // shows the key is new, without a second walk down or up.
  THeldPath path(C);
  THeldPage page(C, FetchRoot());
  while (!page->Entries().IsLeaf()) {
    const uint32_t counter = FindInsertPosition(page->Entries(), Key);
    C.SetIndexKeyCounter(static_cast<int32_t>(counter));
    if (!C.FNoKeyStatistics) FKeysBefore += page->Entries().GetPageKeyCount(counter);
    const int32_t parent = page->Number();
    const int32_t child = page->Entries().GetRecordNumber(counter);
    path.Hold(page.Take(), counter);
    page.Reset(FetchPage(child));
    C.IncIndexLevel();
    C.SetParentPage(parent);
  }
  // On a unique index an equal key lies on the leaf the descent reached.
  const TKeyComparer compare{&C.FKeyOrder, C.FKeySize};
  const TPageSearchResult r = FindLastKeyInPage(page->Entries(), compare, Key, C.FKeySize);
  if (r.KeyCounter == 0) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  if (r.Found) return false;
  if (!C.FNoKeyStatistics) path.ChangeCounts(1);
  path.Release();
  C.SetIndexKeyCounter(compare(page->Entries().GetKey(r.KeyCounter), Key) < 0 ? static_cast<int32_t>(r.KeyCounter)
                                                                              : 0);
  InsertIntoPage(page.get(), Key, 0, RecordNumber);
  return true;
}

void TBTreeChange::BeginInsert() {
  FInserted = {};
  FKeysBefore = 1;
  C.ClearParentPages();
  C.ClearIndexKeyCounters();
  C.SetCurIndexLevel(1);
}

void TBTreeChange::InsertIntoEmptyIndex(const uint8_t* Key, int32_t RecordNumber) {
  THeldPage page(C, NewPage(ptRootLeaf));
  TPageEntries& entries = page->ChangeEntries();
  uint32_t counter = 0;
  entries.InsertKey(Key, counter);
  entries.SetRecordNumber(counter, RecordNumber);
  entries.UpdateCompression(counter, true, false);
  page->SetIsDirty(true);
  C.SetRootPageNumber(page->Number());
  FInserted = C.FNoKeyStatistics ? TKeyPlace{} : TKeyPlace{page->Number(), counter, 1};
}

void TBTreeChange::DescendAndInsert(TPage* Start, const uint8_t* Key, int32_t RecordNumber, uint32_t StartCounter) {
  THeldPage page(C, Start);
  while (!page->Entries().IsLeaf()) {
    const uint32_t counter = StartCounter != 0 ? StartCounter : FindInsertPosition(page->Entries(), Key);
    StartCounter = 0;
    C.SetIndexKeyCounter(static_cast<int32_t>(counter));
    if (!C.FNoKeyStatistics) {
      FKeysBefore += page->Entries().GetPageKeyCount(counter);
      page->ChangeLowerKeyCount(counter).IncLowerKeyCount(counter);
      page->SetIsDirty(true);
    }
    const int32_t parent = page->Number();
    page.Reset(FetchPage(page->Entries().GetRecordNumber(counter)));
    C.IncIndexLevel();
    C.SetParentPage(parent);
  }
  C.SetIndexKeyCounter(static_cast<int32_t>(FindInsertPosition(page->Entries(), Key)));
  InsertIntoPage(page.get(), Key, 0, RecordNumber);
}

bool TBTreeChange::InsertIntoPage(TPage* Page, const uint8_t* Key, int32_t LowerKeyCount, int32_t Number) {
  uint32_t counter = static_cast<uint32_t>(C.GetIndexKeyCounter());
  TPageEntries& entries = Page->ChangeEntries(std::min<uint32_t>(counter, Page->Entries().NumberOfKeys()) + 1);
  entries.InsertKey(Key, counter);
  C.SetIndexKeyCounter(static_cast<int32_t>(counter));
  entries.SetRecordNumber(counter, Number);
  if (!entries.IsLeaf()) entries.SetLowerKeyCount(counter, LowerKeyCount);
  entries.UpdateCompression(counter, true, false);
  Page->SetIsDirty(true);
  if (counter == 1) UpdateParentKeys(Key);
  if (!entries.PageDataOverflowed()) {
    if (entries.IsLeaf() && !C.FNoKeyStatistics)
      FInserted = {Page->Number(), counter, FKeysBefore + static_cast<int32_t>(counter) - 1};
    return false;
  }
  SplitOverflowedPage(Page);
  return true;
}

void TBTreeChange::SplitOverflowedPage(TPage* Page) {
  const TPageEntries& entries = Page->Entries();
  TBTreeCounters& counters = C.BTreeCounters();
  const bool leaf = entries.IsLeaf();
  const bool root = entries.PageType() == ptRoot || entries.PageType() == ptRootLeaf;
  THeldPage fresh(C, NewPage(leaf ? ptLeaf : ptInternal));
  SplitPage(Page, fresh.get());
  const std::vector<uint8_t> new_first = KeyCopy(fresh->Entries(), 1);
  if (root) {
    if (C.CurIndexLevel() != 1) C.RaiseCursorError(NIMBRA_TABLEFULL);
    ++(leaf ? counters.RootLeafSplits : counters.RootInternalSplits);
    THeldPage top(C, NewPage(ptRoot));
    TPageEntries& t = top->ChangeEntries();
    uint32_t k = 0;
    t.InsertKey(entries.GetKey(1), k);
    t.SetRecordNumber(k, Page->Number());
    t.SetLowerKeyCount(k, entries.TotalLowerKeyCount());
    t.InsertKey(new_first.data(), k);
    t.SetRecordNumber(k, fresh->Number());
    t.SetLowerKeyCount(k, fresh->Entries().TotalLowerKeyCount());
    top->SetIsDirty(true);
    C.SetRootPageNumber(top->Number());
    C.SetIndexKeyCounter(2);
    return;
  }
  ++(leaf ? counters.LeafSplits : counters.InternalSplits);
  const int32_t parent_number = C.GetParentPage();
  if (parent_number == 0) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  THeldPage parent(C, FetchPage(parent_number));
  const uint8_t level = C.CurIndexLevel();
  C.DecIndexLevel();
  const auto parent_counter = static_cast<uint32_t>(C.GetIndexKeyCounter());
  parent->ChangeEntries(parent_counter).SetLowerKeyCount(parent_counter, entries.TotalLowerKeyCount());
  parent->SetIsDirty(true);
  InsertIntoPage(parent.get(), new_first.data(), fresh->Entries().TotalLowerKeyCount(), fresh->Number());
  C.SetCurIndexLevel(level);
}

void TBTreeChange::SplitPage(TPage* OldPage, TPage* NewPage) {
  TPageEntries& old_entries = OldPage->ChangeEntries();
  TPageEntries& new_entries = NewPage->ChangeEntries();
  const uint32_t n = old_entries.NumberOfKeys();
  const uint32_t kept = n - n / 2;
  old_entries.MoveEntriesTo(kept + 1, new_entries);
  const uint8_t type = old_entries.IsLeaf() ? ptLeaf : ptInternal;
  old_entries.SetPageType(type);
  new_entries.SetPageType(type);
  const int32_t right = old_entries.RightNumber();
  SetLink(right, true, NewPage->Number());
  new_entries.SetRightNumber(right);
  new_entries.SetLeftNumber(OldPage->Number());
  old_entries.SetRightNumber(NewPage->Number());
  old_entries.CalcCompressedSize();
  new_entries.UpdateCompression(1, true, true);
  new_entries.CalcCompressedSize();
  if (old_entries.IsCompressedLeaf()) BalanceCompressedSplit(old_entries, new_entries);
  const uint32_t size = old_entries.BufferSize();
  if (old_entries.CompressedSize() > size || new_entries.CompressedSize() > size)
    C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  OldPage->SetIsDirty(true);
  NewPage->SetIsDirty(true);
}

// Halves by count may differ much in packed size: entries move across the
// split until the fuller page fits.
void TBTreeChange::BalanceCompressedSplit(TPageEntries& Old, TPageEntries& New) {
  const uint32_t size = Old.BufferSize();
  TBTreeCounters& counters = C.BTreeCounters();
  if (Old.CompressedSize() > size) {
    ++counters.CompressedMovesRight;
    while (Old.CompressedSize() > size && Old.NumberOfKeys() > 1) {
      uint32_t last = Old.NumberOfKeys();
      CopyEntry(Old, last, New, 0);
      New.UpdateCompression(1, true, false);
      Old.UpdateCompression(last, false, false);
      Old.DeleteKey(last);
    }
    if (New.CompressedSize() > size) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  } else if (New.CompressedSize() > size) {
    ++counters.CompressedMovesLeft;
    while (New.CompressedSize() > size && New.NumberOfKeys() > 1) {
      CopyEntry(New, 1, Old, Old.NumberOfKeys());
      Old.UpdateCompression(Old.NumberOfKeys(), true, false);
      uint32_t first = 1;
      New.UpdateCompression(first, false, false);
      New.DeleteKey(first);
    }
    if (Old.CompressedSize() > size) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  }
}

// While the page at the current level is its parent's first child, the
// parent's entry takes Key.
void TBTreeChange::UpdateParentKeys(const uint8_t* Key) {
  const std::vector<uint8_t> key(Key, Key + C.FKeySize);
  const uint8_t level = C.CurIndexLevel();
  while (C.GetParentPage() != 0 && C.GetIndexKeyCounter() == 1) {
    THeldPage parent(C, FetchPage(C.GetParentPage()));
    C.DecIndexLevel();
    if (C.GetIndexKeyCounter() == 0) C.SetIndexKeyCounter(1);
    const auto counter = static_cast<uint32_t>(C.GetIndexKeyCounter());
    parent->ChangeEntries(counter).UpdateKey(key.data(), counter);
    parent->SetIsDirty(true);
  }
  C.SetCurIndexLevel(level);
}

// ---- Deletion -------------------------------------------------------------------------------

void TBTreeChange::DeleteKey(const uint8_t* Key) { RemoveKey(Key); }

// Remove and insert as two descents would, in one where they can share it:
// when the leaf keeps a key and the removed key is not the first one (whose
// parent entries would take the next key), the removal changes the leaf
// and the counts above it alone, so the new key's descent chooses as it
// would after the removal. On the levels from the root where it chooses
// the old key's entries, the counts would be lowered and raised again:
// they stay as they are. Below, the old key's entries are lowered and the
// new key's descent goes on from the page where the paths part, still held.
void TBTreeChange::ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber) {
  const std::vector<uint8_t> new_key(NewKey, NewKey + C.FKeySize);
  THeldPath path(C);
  THeldPage leaf(C, nullptr);
  const int32_t keys_before = DescendToRemove(OldKey, path, leaf);
  const uint32_t counter = static_cast<uint32_t>(C.GetIndexKeyCounter());
  if (leaf->Entries().NumberOfKeys() < 2 || (counter == 1 && path.Count() > 0)) {
    FinishRemove(path, leaf, keys_before);
    return InsertKey(new_key.data(), RecordNumber);
  }
  size_t shared = 0;
  uint32_t parting = 0;  // the new key's entry where the paths part
  for (; shared < path.Count(); ++shared) {
    parting = FindInsertPosition(path.Page(shared)->Entries(), new_key.data());
    if (parting != path.Counter(shared)) break;
  }
  if (!C.FNoKeyStatistics) path.ChangeCounts(-1, shared);
  TPageEntries& entries = leaf->ChangeEntries(counter);
  uint32_t at = counter;
  entries.UpdateCompression(at, false, false);
  entries.DeleteKey(at);
  leaf->SetIsDirty(true);
  // The descent's state as an inserting descent leaves it on the last
  // shared level.
  FInserted = {};
  FKeysBefore = 1;
  if (!C.FNoKeyStatistics)
    for (size_t level = 0; level < shared; ++level)
      FKeysBefore += path.Page(level)->Entries().GetPageKeyCount(path.Counter(level));
  C.SetCurIndexLevel(static_cast<uint8_t>(shared + 1));
  if (shared == path.Count()) {
    path.Release();
    C.SetIndexKeyCounter(static_cast<int32_t>(FindInsertPosition(entries, new_key.data())));
    InsertIntoPage(leaf.get(), new_key.data(), 0, RecordNumber);
    return;
  }
  THeldPage start(C, path.Take(shared));
  path.Release();
  leaf.Release();
  DescendAndInsert(start.Take(), new_key.data(), RecordNumber, parting);
}

void TBTreeChange::RemoveKey(const uint8_t* Key) {
  THeldPath path(C);
  THeldPage leaf(C, nullptr);
  const int32_t keys_before = DescendToRemove(Key, path, leaf);
  FinishRemove(path, leaf, keys_before);
}

int32_t TBTreeChange::DescendToRemove(const uint8_t* Key, THeldPath& Path, THeldPage& Leaf) {
  FInserted = {};
  FRemoved = {};
  if (C.GetRootPageNumber() == 0) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  C.ClearParentPages();
  C.ClearIndexKeyCounters();
  C.SetCurIndexLevel(1);
  Leaf.Reset(FetchRoot());
  int32_t keys_before = 1;
  while (!Leaf->Entries().IsLeaf()) {
    const uint32_t counter = FindDeletePosition(Leaf->Entries(), Key);
    C.SetIndexKeyCounter(static_cast<int32_t>(counter));
    if (!C.FNoKeyStatistics) keys_before += Leaf->Entries().GetPageKeyCount(counter);
    const int32_t parent = Leaf->Number();
    const int32_t child = Leaf->Entries().GetRecordNumber(counter);
    Path.Hold(Leaf.Take(), counter);
    Leaf.Reset(FetchPage(child));
    C.IncIndexLevel();
    C.SetParentPage(parent);
  }
  const uint32_t counter = FindDeletePosition(Leaf->Entries(), Key);
  if (C.CompareKeys(Leaf->Entries().GetKey(counter), Key, C.FKeySize) != 0) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  C.SetIndexKeyCounter(static_cast<int32_t>(counter));
  return keys_before;
}

void TBTreeChange::FinishRemove(THeldPath& Path, THeldPage& Leaf, int32_t KeysBefore) {
  const auto counter = static_cast<uint32_t>(C.GetIndexKeyCounter());
  if (!C.FNoKeyStatistics) Path.ChangeCounts(-1);
  Path.Release();
  // The key after it takes its entry (and its sequence number); the leaf
  // stays while it keeps a key.
  if (!C.FNoKeyStatistics && counter < Leaf->Entries().NumberOfKeys())
    FRemoved = {Leaf->Number(), counter, KeysBefore + static_cast<int32_t>(counter) - 1, 0, true};
  DeleteFromPage(Leaf.Take());
}

void TBTreeChange::DeleteFromPage(TPage* Page) {
  THeldPage page(C, Page);
  uint32_t counter = static_cast<uint32_t>(C.GetIndexKeyCounter());
  TPageEntries& entries = page->ChangeEntries(counter);
  entries.UpdateCompression(counter, false, false);
  entries.DeleteKey(counter);
  C.SetIndexKeyCounter(static_cast<int32_t>(counter));
  page->SetIsDirty(true);
  const uint32_t n = entries.NumberOfKeys();
  if (n > 0) UpdateParentKeys(entries.GetKey(counter));
  const bool root = C.GetParentPage() == 0;
  TBTreeCounters& counters = C.BTreeCounters();
  if (entries.IsLeaf()) {
    if (n > 0) return;
    if (!root) {
      THeldPage parent(C, FetchPage(C.GetParentPage()));
      ++counters.FreedLeaves;
      RemoveEmptyPage(page.Take(), parent.Take());
      return;
    }
    C.DeallocatePage(page.Take());
    C.SetRootPageNumber(0);
    ++counters.RootsEmptied;
    return;
  }
  if (root) {
    if (n == 1) {
      CollapseRoot(page.Take());
    } else if (n == 0) {
      C.DeallocatePage(page.Take());
      C.SetRootPageNumber(0);
      ++counters.RootsEmptied;
    }
    return;
  }
  if (n < entries.MaximumKeys() / 2) RebalanceInternal(page.Take());
}

// Page (empty) leaves its level and its parent's entry goes.
void TBTreeChange::RemoveEmptyPage(TPage* Page, TPage* Parent) {
  THeldPage page(C, Page);
  THeldPage parent(C, Parent);
  const uint8_t level = C.CurIndexLevel();
  C.DecIndexLevel();
  Unlink(*page);
  C.DeallocatePage(page.Take());
  DeleteFromPage(parent.Take());
  C.SetCurIndexLevel(level);
}

void TBTreeChange::CollapseRoot(TPage* Root) {
  THeldPage root(C, Root);
  THeldPage child(C, FetchPage(root->Entries().GetRecordNumber(1)));
  TPageEntries& entries = child->ChangeHeader();
  const bool leaf = entries.IsLeaf();
  entries.SetPageType(leaf ? ptRootLeaf : ptRoot);
  entries.SetLeftNumber(0);
  entries.SetRightNumber(0);
  child->SetIsDirty(true);
  C.SetRootPageNumber(child->Number());
  C.DeallocatePage(root.Take());
  ++(leaf ? C.BTreeCounters().RootCollapsesToLeaf : C.BTreeCounters().RootCollapsesToInternal);
}

// An internal page under half full merges with, or takes entries from, a
// sibling under the same parent: the left one unless it is the first
// child. A parent's only child has no such sibling: it stays as it is, or
// leaves the tree when empty.
void TBTreeChange::RebalanceInternal(TPage* Page) {
  THeldPage page(C, Page);
  THeldPage parent(C, FetchPage(C.GetParentPage()));
  const uint8_t level = C.CurIndexLevel();
  C.DecIndexLevel();
  const uint32_t c = static_cast<uint32_t>(C.GetIndexKeyCounter());
  const TPageEntries& p = parent->Entries();
  if (c < 1 || c > p.NumberOfKeys() || p.GetRecordNumber(c) != page->Number()) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  const uint32_t n = page->Entries().NumberOfKeys();
  const uint32_t maximum = page->Entries().MaximumKeys();
  if (c > 1) {
    const int32_t left_number = page->Entries().LeftNumber();
    if (left_number == 0 || left_number != p.GetRecordNumber(c - 1)) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    THeldPage left(C, FetchPage(left_number));
    if (n + left->Entries().NumberOfKeys() < maximum) {
      MergeIntoLeft(page.Take(), left.get(), parent.get(), c);
      left.Release();
      DeleteFromPage(parent.Take());
    } else {
      BalanceWithLeft(page.get(), left.get(), parent.get(), c);
    }
  } else if (c < p.NumberOfKeys()) {
    const int32_t right_number = page->Entries().RightNumber();
    if (right_number == 0 || right_number != p.GetRecordNumber(c + 1)) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    THeldPage right(C, FetchPage(right_number));
    if (n + right->Entries().NumberOfKeys() < maximum) {
      MergeIntoRight(page.Take(), right.get(), parent.get(), c);
      right.Release();
      DeleteFromPage(parent.Take());
    } else {
      BalanceWithRight(page.get(), right.get(), parent.get(), c);
    }
  } else if (n == 0) {
    C.SetCurIndexLevel(level);
    RemoveEmptyPage(page.Take(), parent.Take());
  }
  C.SetCurIndexLevel(level);
}

void TBTreeChange::MergeIntoLeft(TPage* Page, TPage* Left, TPage* Parent, uint32_t Counter) {
  THeldPage page(C, Page);
  TPageEntries& left = Left->ChangeHeader();
  const TPageEntries& entries = page->Entries();
  for (uint32_t k = 1; k <= entries.NumberOfKeys(); ++k) CopyEntry(entries, k, left, left.NumberOfKeys());
  const int32_t right = entries.RightNumber();
  left.SetRightNumber(right);
  SetLink(right, true, Left->Number());
  Left->SetIsDirty(true);
  C.DeallocatePage(page.Take());
  Parent->ChangeEntries(Counter - 1).SetLowerKeyCount(Counter - 1, left.TotalLowerKeyCount());
  Parent->SetIsDirty(true);
  ++C.BTreeCounters().MergesIntoLeft;
}

void TBTreeChange::BalanceWithLeft(TPage* Page, TPage* Left, TPage* Parent, uint32_t Counter) {
  const uint32_t total = Left->Entries().NumberOfKeys() + Page->Entries().NumberOfKeys();
  const uint32_t left_keeps = total - total / 2;
  TPageEntries& left = Left->ChangeEntries(left_keeps + 1);
  TPageEntries& entries = Page->ChangeEntries();
  for (uint32_t k = left.NumberOfKeys(); k > left_keeps; --k) CopyEntry(left, k, entries, 0);
  left.SetNumberOfKeys(static_cast<uint16_t>(left_keeps));
  TPageEntries& parent = Parent->ChangeEntries(Counter - 1);
  parent.UpdateKey(entries.GetKey(1), Counter);
  parent.SetLowerKeyCount(Counter, entries.TotalLowerKeyCount());
  parent.SetLowerKeyCount(Counter - 1, left.TotalLowerKeyCount());
  Page->SetIsDirty(true);
  Left->SetIsDirty(true);
  Parent->SetIsDirty(true);
  ++C.BTreeCounters().BalancesWithLeft;
}

void TBTreeChange::MergeIntoRight(TPage* Page, TPage* Right, TPage* Parent, uint32_t Counter) {
  THeldPage page(C, Page);
  TPageEntries& right = Right->ChangeEntries();
  const TPageEntries& entries = page->Entries();
  for (uint32_t k = entries.NumberOfKeys(); k >= 1; --k) CopyEntry(entries, k, right, 0);
  const int32_t left = entries.LeftNumber();
  right.SetLeftNumber(left);
  SetLink(left, false, Right->Number());
  Right->SetIsDirty(true);
  C.DeallocatePage(page.Take());
  TPageEntries& parent = Parent->ChangeEntries(Counter + 1);
  if (right.NumberOfKeys() > 0) parent.UpdateKey(right.GetKey(1), Counter + 1);
  parent.SetLowerKeyCount(Counter + 1, right.TotalLowerKeyCount());
  Parent->SetIsDirty(true);
  ++C.BTreeCounters().MergesIntoRight;
}

void TBTreeChange::BalanceWithRight(TPage* Page, TPage* Right, TPage* Parent, uint32_t Counter) {
  TPageEntries& right = Right->ChangeEntries();
  TPageEntries& entries = Page->ChangeHeader();
  const uint32_t total = right.NumberOfKeys() + entries.NumberOfKeys();
  const uint32_t page_keeps = total / 2;
  while (entries.NumberOfKeys() < page_keeps) {
    CopyEntry(right, 1, entries, entries.NumberOfKeys());
    uint32_t first = 1;
    right.DeleteKey(first);
  }
  TPageEntries& parent = Parent->ChangeEntries(Counter);
  parent.SetLowerKeyCount(Counter, entries.TotalLowerKeyCount());
  parent.UpdateKey(right.GetKey(1), Counter + 1);
  parent.SetLowerKeyCount(Counter + 1, right.TotalLowerKeyCount());
  Page->SetIsDirty(true);
  Right->SetIsDirty(true);
  Parent->SetIsDirty(true);
  ++C.BTreeCounters().BalancesWithRight;
  // A page that was empty (three entries per page make that the only under
  // half full one) has a new first key: its parent entry and, from a first
  // entry, the entries above take it.
  parent.UpdateKey(entries.GetKey(1), Counter);
  if (Counter == 1) UpdateParentKeys(entries.GetKey(1));
}

}  // namespace nimbra
