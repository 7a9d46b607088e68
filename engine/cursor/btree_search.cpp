/*
 * Finds keys in the B-tree of the cursor's current index and turns them into cursor positions,
 * range numbers, counts and record bitmaps. The searches share Descend, which walks from the root
 * to a leaf and lets a caller's function choose the entry on each page. It hands back a held leaf
 * page that the caller must give to the cursor or release. A page that cannot be fetched sets
 * Restart; most operations then run their attempt again through WithRestarts, so an attempt must
 * not leave a partial result behind. Damage met on the way raises NIMBRA_INDEXCORRUPT.
 */
#include "engine/cursor/btree_search.h"

#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_navigation.h"
#include "engine/cursor/held_page.h"
#include "engine/storage/btree_counters.h"
#include "engine/storage/page.h"

namespace nimbra {

TBTreeSearch::TBTreeSearch(TDataCursor& Cursor) : C(Cursor) {}

// Points at the cursor's key order but copies the key size, so a comparer must not be kept across
// a change of index.
TKeyComparer TBTreeSearch::Comparer() const { return {&C.FKeyOrder, C.FKeySize}; }

// Attempt 0 is counted and may go on; from attempt 1 on this raises, so a tree that fails every
// time ends in an error, not in a loop. With Refresh, the update stamps, range and filters are
// renewed for the next attempt.
void TBTreeSearch::NoteRestart(int Attempt, bool Refresh) {
  if (Attempt >= 1) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  ++C.BTreeCounters().Restarts;
  if (!Refresh) return;
  C.SynchLastUpdateStamps();
  C.RefreshRangeAndFilters();
}

// ---- Pages ------------------------------------------------------------------------------

void TBTreeSearch::CheckPage(const TPage& Page, bool Root) const {
  // A page whose settings differ from the cursor's would have its entries read with the wrong key
  // size or layout, so the settings are compared before any entry is used.
  const TPageEntries& entries = Page.Entries();
  const TPageSettings& s = entries.Settings();
  const bool settings = s.KeySize == C.FKeySize && s.KeyUnique == C.FKeyUnique &&
                        s.KeyCompressionType == C.FKeyCompressionType && s.NoKeyStatistics == C.FNoKeyStatistics;
  const uint8_t type = entries.PageType();
  // Root types and the other types exclude each other, so a link that leads back to the root is
  // caught here.
  const bool type_fits = Root ? (type == ptRoot || type == ptRootLeaf) : (type == ptInternal || type == ptLeaf);
  if (!settings || !type_fits || entries.NumberOfKeys() == 0) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
}

// On true the caller owns Page. On false Restart is set and nothing is held.
bool TBTreeSearch::FetchLinked(int32_t PageNumber, bool Leaf, TPage*& Page, bool& Restart) {
  Page = nullptr;
  // Zero fails here too, so a caller following neighbour links has to recognise the end of the
  // chain first.
  if (PageNumber < 1 || PageNumber > C.PhysicalPagesUsed()) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  if (!C.Page(PageNumber, Page)) {
    Restart = true;
    return false;
  }
  // Gives the page back if one of the checks below raises; Keep then leaves it to the caller.
  THeldPage held(C, Page);
  CheckPage(*Page, false);
  if (Leaf && !Page->Entries().IsLeaf()) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  held.Keep();
  return true;
}

// In an inner page the record number of an entry is the number of its child page. The child may be
// inner or leaf, hence no demand for a leaf.
bool TBTreeSearch::FetchChild(const TPage& Parent, uint32_t KeyCounter, TPage*& Child, bool& Restart) {
  return FetchLinked(Parent.Entries().GetRecordNumber(KeyCounter), false, Child, Restart);
}

// False with Restart unset means that there was no root page to start from; callers must look at
// Restart to tell the two apart. Found comes from the leaf alone, since a match on an inner page
// only shows the way.
bool TBTreeSearch::Descend(const TChooser& Choose, bool Counting, TLeafPosition& Leaf, bool& Found, bool& Restart) {
  Found = false;
  TPage* root = nullptr;
  if (!C.GetRootPage(root, Restart)) return false;
  THeldPage page(C, root);
  // Read now because the root is given up on the way down, and the sequence number is only as
  // current as this version.
  const uint64_t counted_at = Counting ? root->Version() : 0;
  // Starts at 1 and adds the count of each chosen entry: counts of 20, 6 and 2 on three levels
  // give sequence number 29. Without Counting it stays 1 and means nothing.
  int32_t running = 1;
  for (uint8_t level = 1;; ++level) {
    const TPageEntries& entries = page->Entries();
    const TPageSearchResult r = Choose(entries);
    if (r.KeyCounter == 0) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    if (Counting) running += entries.GetPageKeyCount(r.KeyCounter);
    if (entries.IsLeaf()) {
      Leaf = {page.Take(), r.KeyCounter, running, counted_at};
      Found = r.Found;
      return true;
    }
    // Bounds the walk when a child points back to a page above it; such a loop would otherwise
    // never reach a leaf.
    if (level >= kMaxIndexLevels) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    TPage* child = nullptr;
    if (!FetchChild(*page, r.KeyCounter, child, Restart)) return false;
    page.Reset(child);
  }
}

// ---- Positioning --------------------------------------------------------------------------

bool TBTreeSearch::GotoKey(const uint8_t* Key, bool Nearest, bool RestoreBoundsToo) {
  // Saved first, because the attempt overwrites both flags.
  const bool was_bof = C.FBOF;
  const bool was_eof = C.FEOF;
  const bool found =
      WithRestarts([&](bool& Restart) { return TryGotoKey(Key, Nearest, Restart); }, true);
  if (RestoreBoundsToo) RestoreBounds(was_bof, was_eof);
  return found;
}

// The cases are tried from narrow to general: no records, a list of filter keys, a key outside the
// range, then the descent. A miss without Nearest still moves the cursor to the entry where the
// descent ended, unless the key lay outside the range or a filter list decided.
bool TBTreeSearch::TryGotoKey(const uint8_t* Key, bool Nearest, bool& Restart) {
  if (C.RecordCount() == 0) {
    C.SetEmptyPosition();
    return false;
  }
  TCursorFilters& filters = *C.FFilters;
  if (filters.HasFilterKeys()) return GotoKeyInList(Key, Nearest, Restart);
  const TKeyComparer compare = Comparer();
  const bool range = C.FRangeInEffect;
  // A key outside the range goes to the nearer end of the range, whatever Nearest says, and counts
  // as not found.
  if (range && compare(Key, C.BeginKey()) < 0) {
    C.FNavigation->GotoFirst();
    return false;
  }
  if (range && compare(Key, C.EndKey()) > 0) {
    C.FNavigation->GotoLast();
    return false;
  }
  const uint8_t* end = C.EndKey();
  const TChooser choose = [&](const TPageEntries& Page) {
    return range ? SearchPageInRange(Page, compare, Key, end, Nearest) : SearchPageCounting(Page, compare, Key, Nearest);
  };
  TLeafPosition leaf;
  bool found = false;
  if (!Descend(choose, true, leaf, found, Restart)) {
    if (!Restart) C.SetEmptyPosition();
    return false;
  }
  TLeafGuard guard(C, leaf);
  const int32_t record = leaf.Page->Entries().GetRecordNumber(leaf.KeyCounter);
  const bool hidden = filters.FiltersInEffect() && !filters.RecordVisible(record);
  if (hidden) found = false;
  bool eof = false;
  // Nearest wants the first visible record at or after Key. If the descent for 25 ends on 20, the
  // last key of its leaf, a step forward is needed; a hidden record needs one as well. When
  // nothing visible follows, the position falls back to a visible record and FEOF is set.
  if (!found && Nearest && (hidden || compare(leaf.Page->Entries().GetKey(leaf.KeyCounter), Key) < 0)) {
    bool moved = false;
    if (!C.FNavigation->StepForward(leaf, moved, Restart)) {
      if (Restart) return false;
      if (!C.FNavigation->FallBackToVisible(leaf, Restart)) {
        if (!Restart) C.SetEmptyPosition();
        return false;
      }
      eof = true;
    }
  }
  C.TakePosition(leaf);
  C.FBOF = false;
  C.FEOF = eof;
  return found;
}

bool TBTreeSearch::GotoKeyInList(const uint8_t* Key, bool Nearest, bool& Restart) {
  TCursorFilters& filters = *C.FFilters;
  int32_t index = 0;
  const bool found = filters.FindFilterKey(Key, index);
  if (!found && !Nearest) return false;
  bool eof = false;
  // An index past the list means that Key lies after all of its keys: with 5 keys, index 5 becomes
  // 4 and the cursor stands at the end.
  if (index >= filters.FilterKeyCount()) {
    index = filters.FilterKeyCount() - 1;
    eof = true;
  }
  if (!GotoFilterKey(filters.FilterKey(index), Restart)) {
    if (!Restart) C.SetEmptyPosition();
    return false;
  }
  filters.SetFilterKeyPos(index);
  // Set only now, because GotoFilterKey clears FEOF.
  C.FEOF = eof;
  return found;
}

// False with Restart unset means the listed key is not in the tree; the caller then sets the empty
// position.
bool TBTreeSearch::GotoFilterKey(const uint8_t* Key, bool& Restart) {
  const TKeyComparer compare = Comparer();
  TLeafPosition leaf;
  bool found = false;
  const TChooser choose = [&](const TPageEntries& Page) { return SearchPageCounting(Page, compare, Key, false); };
  if (!Descend(choose, true, leaf, found, Restart)) return false;
  TLeafGuard guard(C, leaf);
  if (!found) return false;
  C.TakePosition(leaf);
  C.FBOF = false;
  C.FEOF = false;
  return true;
}

// A cursor that stood before its first record (after its last) stands so
// again when the record found is the first (last) one.
void TBTreeSearch::RestoreBounds(bool WasBOF, bool WasEOF) {
  if (C.RecordCount() == 0) return;
  TCursorNavigation& nav = *C.FNavigation;
  if (WasBOF) {
    // The step is a probe: if it does not set FBOF, the record has one before it, and the second
    // move undoes the first.
    nav.MoveBy(-1);
    if (!C.FBOF) nav.MoveBy(1);
  } else {
    C.FBOF = false;
  }
  if (WasEOF) {
    nav.MoveBy(1);
    if (!C.FEOF) nav.MoveBy(-1);
  } else {
    C.FEOF = false;
  }
}

bool TBTreeSearch::FindExactKey(const uint8_t* Key) {
  C.FNavigation->ResolveListPosition();
  const TKeyComparer compare = Comparer();
  // Keys of an index that is not unique end in 4 extra bytes, left out here so that the value
  // alone decides: of 24 bytes, 20 are compared.
  const uint32_t length = C.FKeyUnique ? C.FKeySize : C.FKeySize - 4u;
  TLeafPosition leaf;
  bool found = false;
  bool restart = false;
  const TChooser choose = [&](const TPageEntries& Page) { return SearchPage(Page, compare, Key, length); };
  if (!Descend(choose, false, leaf, found, restart)) return false;
  TLeafGuard guard(C, leaf);
  if (!found) return false;
  // This descent does not count, so the cursor's own sequence number is carried over; otherwise
  // TakePosition would get the meaningless 1.
  leaf.SequenceNumber = C.FSequenceNumber;
  C.TakePosition(leaf);
  C.FBOF = false;
  C.FEOF = false;
  return true;
}

// Tests for the whole key, including the last 4 bytes that FindExactKey may leave out, and
// releases the leaf without moving the cursor.
bool TBTreeSearch::FindKey(const uint8_t* Key) {
  const TKeyComparer compare = Comparer();
  return WithRestarts(
      [&](bool& Restart) {
        TLeafPosition leaf;
        bool found = false;
        const TChooser choose = [&](const TPageEntries& Page) { return SearchPage(Page, compare, Key, C.FKeySize); };
        if (!Descend(choose, false, leaf, found, Restart)) return false;
        C.ReleasePosition(leaf);
        return found;
      },
      false);
}

// On true the caller must release Leaf; on false nothing is held, and Restart tells a failed fetch
// from a key above the whole index.
bool TBTreeSearch::FirstKeyNotBelow(const uint8_t* Key, TLeafPosition& Leaf, bool& Restart) {
  const TKeyComparer compare = Comparer();
  bool found = false;
  const TChooser choose = [&](const TPageEntries& Page) { return FindKeyInPage(Page, compare, Key, C.FKeySize); };
  if (!Descend(choose, true, Leaf, found, Restart)) return false;
  if (compare(Leaf.Page->Entries().GetKey(Leaf.KeyCounter), Key) >= 0) return true;
  // Every key of this leaf is below: the next leaf's first key follows.
  const int32_t before = Leaf.SequenceNumber;
  if (!C.FNavigation->NextPage(Leaf, Restart)) {
    C.ReleasePosition(Leaf);
    return false;
  }
  // The descent ended on the last key of its leaf, so the next leaf's first key has the following
  // number: 13 after 12.
  Leaf.SequenceNumber = before + 1;
  return true;
}

// ---- Range numbers --------------------------------------------------------------------------

int32_t TBTreeSearch::SequenceNotBelow(const uint8_t* Key, bool& Restart) {
  // The 0 stands for no such key, but also for a restart, so Restart has to be tested before the
  // number is used.
  TLeafPosition leaf;
  if (!FirstKeyNotBelow(Key, leaf, Restart)) return 0;
  C.ReleasePosition(leaf);
  return leaf.SequenceNumber;
}

int32_t TBTreeSearch::SequenceNotAbove(const uint8_t* Key, bool& Restart) {
  const TKeyComparer compare = Comparer();
  TLeafPosition leaf;
  bool found = false;
  const TChooser choose = [&](const TPageEntries& Page) { return FindLastKeyInPage(Page, compare, Key, C.FKeySize); };
  if (!Descend(choose, true, leaf, found, Restart)) return 0;
  TLeafGuard guard(C, leaf);
  if (compare(leaf.Page->Entries().GetKey(leaf.KeyCounter), Key) <= 0) return leaf.SequenceNumber;
  // Every key of this leaf is above: the previous leaf's last key decides.
  const int32_t sequence = leaf.SequenceNumber;
  if (!C.FNavigation->PriorPage(leaf, Restart)) return 0;
  // The neighbour's key is compared as well before its number is trusted; if it is above Key too,
  // no key qualifies.
  if (compare(leaf.Page->Entries().GetKey(leaf.KeyCounter), Key) > 0) return 0;
  return sequence - 1;
}

int32_t TBTreeSearch::CountRangeKeys(bool& Restart) {
  const TKeyComparer compare = Comparer();
  TLeafPosition leaf;
  if (!FirstKeyNotBelow(C.BeginKey(), leaf, Restart)) return 0;
  TLeafGuard guard(C, leaf);
  int32_t count = 0;
  // Visits the keys one at a time, so the cost grows with the range; CalcRangeSequenceNumbers uses
  // it only for indexes without key statistics.
  while (compare(leaf.Page->Entries().GetKey(leaf.KeyCounter), C.EndKey()) <= 0) {
    ++count;
    bool moved = false;
    if (!C.FNavigation->StepNext(leaf, moved, Restart)) break;
  }
  // A count cut short by a restart is dropped, not returned as if complete.
  return Restart ? 0 : count;
}

void TBTreeSearch::CalcRangeSequenceNumbers() {
  if (C.IsPhysicalNavigation() || !C.FRangeInEffect || C.FFilters->FiltersInEffect()) {
    C.FBeginSequenceNumber = 1;
    C.FEndSequenceNumber = C.TotalRecordCount();
    return;
  }
  // The answer for a range whose begin key is above its end key, which returns before the tree is
  // touched.
  C.FBeginSequenceNumber = 0;
  C.FEndSequenceNumber = 0;
  if (Comparer()(C.BeginKey(), C.EndKey()) > 0) return;
  C.FNavigation->BeginWalk();
  if (C.FNoKeyStatistics) {
    const int32_t count = WithRestarts([&](bool& Restart) { return CountRangeKeys(Restart); }, false);
    // Without statistics there are no positions in the whole index, so the range is numbered by
    // itself: 7 keys give 1 to 7, and none gives 0 and 0.
    C.FBeginSequenceNumber = count > 0 ? 1 : 0;
    C.FEndSequenceNumber = count;
    return;
  }
  WithRestarts(
      [&](bool& Restart) {
        const int32_t begin = SequenceNotBelow(C.BeginKey(), Restart);
        if (Restart) return 0;
        const int32_t end = SequenceNotAbove(C.EndKey(), Restart);
        if (Restart) return 0;
        // Stored together only after both descents succeeded, so a restart cannot leave the begin
        // of one attempt beside the end of another.
        C.FBeginSequenceNumber = begin;
        C.FEndSequenceNumber = end;
        return 0;
      },
      false);
}

// The keys from the leaf position on up to High when High lies on the
// position's leaf (its last key above High); false when the range may go on
// past the leaf.
bool TBTreeSearch::CountOnLeaf(const TLeafPosition& Leaf, const uint8_t* High, int32_t& Count) const {
  const TKeyComparer compare = Comparer();
  const TPageEntries& entries = Leaf.Page->Entries();
  const uint32_t n = entries.NumberOfKeys();
  // The leaf's last key must be strictly above High. If it were equal, the next leaf could still
  // hold keys of the range.
  if (n == 0 || Leaf.KeyCounter < 1 || Leaf.KeyCounter > n || compare(entries.GetKey(n), High) <= 0) return false;
  const TPageSearchResult last = FindLastKeyInPage(entries, compare, High, C.FKeySize);
  // The chosen entry is compared again, because it can be above High when no key on the leaf
  // qualifies. From entry 2 to entry 5 the count is 5 - 2 + 1 = 4.
  const bool below = last.KeyCounter >= 1 && compare(entries.GetKey(last.KeyCounter), High) <= 0;
  Count = below && last.KeyCounter >= Leaf.KeyCounter ? static_cast<int32_t>(last.KeyCounter - Leaf.KeyCounter) + 1 : 0;
  return true;
}

int32_t TBTreeSearch::CountKeysInRange(const uint8_t* Low, const uint8_t* High) {
  C.FNavigation->BeginWalk();
  return WithRestarts(
      [&](bool& Restart) {
        TLeafPosition leaf;
        if (!FirstKeyNotBelow(Low, leaf, Restart)) return 0;
        int32_t first = 0;
        {
          // The inner block lets go of the first leaf before SequenceNotAbove starts its own
          // descent.
          TLeafGuard guard(C, leaf);
          // A range that ends on the leaf it starts on is counted there: one
          // descent instead of two.
          if (int32_t count = 0; !C.FNoKeyStatistics && CountOnLeaf(leaf, High, count)) return count;
          first = leaf.SequenceNumber;
        }
        if (first <= 0) return 0;
        const int32_t last = SequenceNotAbove(High, Restart);
        // A range that falls between two keys gives last below first: with keys 10, 20, 30 and 40,
        // the range 21 to 29 gives first 3 and last 2, hence 0.
        if (Restart || last <= 0 || last < first) return 0;
        return last - first + 1;
      },
      false);
}

// ---- Key scans --------------------------------------------------------------------------------

void TBTreeSearch::ScanKeysToBitmap(TPage*& Page, TDataBitmap& Bitmap, bool& Restart, uint32_t& KeyCounter,
                                    const uint8_t* EndKey) {
  const TKeyComparer compare = Comparer();
  // Takes over the caller's page and clears the caller's pointer, so the guard here is the one
  // owner even when a check raises. KeyCounter goes in as the first entry and comes back as the
  // last one reached.
  TLeafPosition position{Page, KeyCounter, 0};
  Page = nullptr;
  TLeafGuard guard(C, position);
  FScannedRecords.clear();
  const bool capture = CapturesKeys();
  for (;;) {
    const TPageEntries& entries = position.Page->Entries();
    const uint32_t n = entries.NumberOfKeys();
    if (n == 0 || position.KeyCounter < 1 || position.KeyCounter > n) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    if (compare(entries.GetKey(position.KeyCounter), EndKey) > 0) break;
    uint32_t last = n;
    // One comparison with the page's last key settles whether the whole page belongs to the range;
    // the exact end is searched only on the page where the range stops.
    if (compare(entries.GetKey(n), EndKey) > 0) last = FindLastKeyInPage(entries, compare, EndKey, C.FKeySize).KeyCounter;
    for (uint32_t k = position.KeyCounter; k <= last; ++k) {
      const int32_t record = entries.GetRecordNumber(k);
      // Checked before the number is used, since a damaged entry could name a record that does not
      // exist.
      if (record < 1 || record > C.PhysicalRecordsUsed()) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
      // A record appended since the bitmap was sized (another session's,
      // seen after a long evaluation let writers in) waits for the refresh.
      if (record > Bitmap.BitCount()) continue;
      FScannedRecords.push_back(record);
      if (capture) CaptureKey(entries.GetKey(k), record);
    }
    position.KeyCounter = last;
    // An end before the last entry means the range is complete. Otherwise the scan goes on until
    // there is no next leaf or a restart is asked for.
    if (last < n || !C.FNavigation->NextPage(position, Restart)) break;
  }
  KeyCounter = position.KeyCounter;
  // Keys come in index order, records in any: set as one list.
  Bitmap.SetBitList(FScannedRecords);
}

void TBTreeSearch::ScanRangeToBitmap(const uint8_t* Low, const uint8_t* High, TDataBitmap& Bitmap) {
  Bitmap.ClearBits();
  if (Comparer()(Low, High) > 0) return;
  C.FNavigation->BeginWalk();
  // Keys captured by earlier scans are kept; a new attempt drops only what this scan had added.
  const size_t captured = FKeyCapture.Count();
  WithRestarts(
      [&](bool& Restart) {
        // Cleared again on each attempt, because a scan that restarted has already set the bits of
        // the pages it got through.
        Bitmap.ClearBits();
        TruncateCapture(captured);
        TLeafPosition leaf;
        if (!FirstKeyNotBelow(Low, leaf, Restart)) return 0;
        // From here on ScanKeysToBitmap owns the page, so there is no guard in this function.
        TPage* page = leaf.Page;
        uint32_t counter = leaf.KeyCounter;
        ScanKeysToBitmap(page, Bitmap, Restart, counter, High);
        return 0;
      },
      false);
}

// ---- Key capture ------------------------------------------------------------------------------

void TBTreeSearch::StartKeyCapture(uint8_t IndexPos, uint16_t KeySize, size_t MaxKeys) {
  // A key size or limit of zero leaves the capture off, though the other fields are still reset.
  FKeyCapture.Active = KeySize > 0 && MaxKeys > 0;
  FKeyCapture.Overflowed = false;
  FKeyCapture.IndexPos = IndexPos;
  FKeyCapture.KeySize = KeySize;
  FKeyCapture.MaxKeys = MaxKeys;
  FKeyCapture.Keys.clear();
  FKeyCapture.Records.clear();
}

// Overflowed is left as it was, so it can still be told afterwards that the capture had been given
// up.
void TBTreeSearch::StopKeyCapture() {
  FKeyCapture.Active = false;
  FKeyCapture.Keys.clear();
  FKeyCapture.Records.clear();
}

// Capturing is limited to the index position and key size it was started for, since the keys are
// stored without a length of their own.
bool TBTreeSearch::CapturesKeys() const {
  return FKeyCapture.Active && !FKeyCapture.Overflowed && C.FIndexPos == FKeyCapture.IndexPos &&
         C.FKeySize == FKeyCapture.KeySize;
}

void TBTreeSearch::CaptureKey(const uint8_t* Key, int32_t Record) {
  if (FKeyCapture.Overflowed) return;
  // Past the limit everything is dropped, not just the surplus: with MaxKeys 100, the 101st key
  // empties both lists, and later keys are ignored until the next start.
  if (FKeyCapture.Count() >= FKeyCapture.MaxKeys) {
    FKeyCapture.Overflowed = true;
    FKeyCapture.Keys.clear();
    FKeyCapture.Records.clear();
    return;
  }
  // Keys are packed end to end in the order of Records, so the key of record entry 3, counted from
  // 0, starts at 3 * KeySize.
  FKeyCapture.Keys.insert(FKeyCapture.Keys.end(), Key, Key + FKeyCapture.KeySize);
  FKeyCapture.Records.push_back(Record);
}

// Both lists are cut together to stay in step: for Count 3 and a key size of 20, 3 records and 60
// key bytes remain. After an overflow there is nothing to cut.
void TBTreeSearch::TruncateCapture(size_t Count) {
  if (FKeyCapture.Overflowed || FKeyCapture.Count() <= Count) return;
  FKeyCapture.Records.resize(Count);
  FKeyCapture.Keys.resize(Count * FKeyCapture.KeySize);
}

}  // namespace nimbra
