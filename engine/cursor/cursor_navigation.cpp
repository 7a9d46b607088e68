/*
 * Moves a cursor through its records in one of three ways: by the bits of the filter bitmap in
 * physical order, by the filters' list of keys, or by the leaves of the index tree. A walk over
 * fetched pages works on a TLeafPosition and hands its result to the cursor through TakePosition.
 * A step that meets a page it cannot use sets Restart, and the work begins again through
 * WithRestarts or MoveBy's loop. SetToBegin, SetToEnd and SetToRecordNumber then read the record
 * and let VerifyCurrentRecord pass over deleted or hidden ones.
 */
#include "engine/cursor/cursor_navigation.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/btree_search.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/held_page.h"
#include "engine/cursor/page_search.h"
#include "engine/storage/data_record.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace nimbra {

// Both key buffers have room for the largest key, so a change to an index with another FKeySize
// needs no new allocation.
TCursorNavigation::TCursorNavigation(TDataCursor& Cursor)
    : C(Cursor), FRepositionKey(kMaxKeySize, 0), FStoodKey(kMaxKeySize, 0) {}

// ---- Numbers --------------------------------------------------------------------------------

int32_t TCursorNavigation::RecordCount() const {
  if (C.FFilters->FiltersInEffect()) return C.FFilters->FilterRecordCount();
  if (C.FBeginSequenceNumber <= 0 || C.FEndSequenceNumber <= 0) return 0;
  // The bounds are inclusive: begin 5 and end 9 give 9 - 5 + 1 = 5 records. An end of 3 would give
  // -1, which max turns into 0.
  return std::max(C.FEndSequenceNumber - C.FBeginSequenceNumber + 1, 0);
}

int32_t TCursorNavigation::RecordNumber() {
  // A place taken from the filter list has no sequence number until it is looked up in the tree,
  // so this must run before FSequenceNumber is read.
  ResolveListPosition();
  // Physical moves set FSequenceNumber to 0, so in physical order the answer is 0.
  if (RecordCount() == 0 || C.FSequenceNumber <= 0) return 0;
  // Sequence numbers count from the start of the index, record numbers from the start of the
  // range: sequence 7 with begin 5 is record 3.
  return C.FSequenceNumber - C.FBeginSequenceNumber + 1;
}

int32_t TCursorNavigation::PhysicalRecordNumber() const { return RecordCount() == 0 ? 0 : C.FCurRecordNumber; }

// ---- Visibility ---------------------------------------------------------------------------

bool TCursorNavigation::Visible(int32_t RecordNumber) const {
  const TCursorFilters& filters = *C.FFilters;
  return !filters.FiltersInEffect() || filters.RecordVisible(RecordNumber);
}

bool TCursorNavigation::EntryInRange(const TPageEntries& Page, uint32_t KeyCounter) const {
  // An entry equal to BeginKey or EndKey counts as inside, the same rule that the range steps and
  // AdjustToRange follow.
  if (!C.FRangeInEffect) return true;
  const uint8_t* key = Page.GetKey(KeyCounter);
  return C.CompareKeys(key, C.BeginKey(), C.FKeySize) >= 0 && C.CompareKeys(key, C.EndKey(), C.FKeySize) <= 0;
}

bool TCursorNavigation::EntryVisited(const TPageEntries& Page, uint32_t KeyCounter) const {
  return EntryInRange(Page, KeyCounter) && Visible(Page.GetRecordNumber(KeyCounter));
}

bool TCursorNavigation::PositionVisible(const TLeafPosition& Position) const {
  return EntryVisited(Position.Page->Entries(), Position.KeyCounter);
}

// ---- Neighbour pages and steps -------------------------------------------------------------

void TCursorNavigation::CountSidewaysStep(bool Forward) {
  if (Forward != FWalkForward) {
    FWalkForward = Forward;
    FWalkPages = 0;
  }
  if (++FWalkPages > C.PhysicalPagesUsed()) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
}

bool TCursorNavigation::MoveToNeighbour(TLeafPosition& Position, int32_t Link, bool Forward, bool& Restart) {
  if (Link < 1 || Link > C.PhysicalPagesUsed()) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  TPage* neighbour = nullptr;
  const bool got = C.Page(Link, neighbour);
  C.PutPage(Position.Page);
  Position.Page = nullptr;
  if (!got) {
    Restart = true;
    return false;
  }
  // Owns the neighbour until Take hands it to Position, so that an error raised by the checks does
  // not leave it held.
  THeldPage held(C, neighbour);
  const uint32_t n = neighbour->Entries().NumberOfKeys();
  if (n == 0) {
    Restart = true;
    return false;
  }
  C.FSearch->CheckPage(*neighbour, false);
  if (!neighbour->Entries().IsLeaf()) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  Position.Page = held.Take();
  Position.KeyCounter = Forward ? 1 : n;
  return true;
}

bool TCursorNavigation::NextPage(TLeafPosition& Position, bool& Restart) {
  const int32_t right = Position.Page->Entries().RightNumber();
  // No neighbour on this side: Restart and Position stay as they are, which is how callers tell
  // the end of the index from a restart.
  if (right == 0) return false;
  CountSidewaysStep(true);
  return MoveToNeighbour(Position, right, true, Restart);
}

bool TCursorNavigation::PriorPage(TLeafPosition& Position, bool& Restart) {
  const int32_t left = Position.Page->Entries().LeftNumber();
  if (left == 0) return false;
  CountSidewaysStep(false);
  return MoveToNeighbour(Position, left, false, Restart);
}

bool TCursorNavigation::StepNext(TLeafPosition& Position, bool& Moved, bool& Restart) {
  Moved = false;
  if (Position.KeyCounter >= Position.Page->Entries().NumberOfKeys()) {
    if (!NextPage(Position, Restart)) return false;
  } else {
    ++Position.KeyCounter;
  }
  // Counted after a page move too, since the next leaf's first key follows this leaf's last: entry
  // 50 of 50 with sequence 50 becomes entry 1 with sequence 51.
  ++Position.SequenceNumber;
  Moved = true;
  return true;
}

bool TCursorNavigation::StepPrior(TLeafPosition& Position, bool& Moved, bool& Restart) {
  Moved = false;
  if (Position.KeyCounter <= 1) {
    if (!PriorPage(Position, Restart)) return false;
  } else {
    --Position.KeyCounter;
  }
  --Position.SequenceNumber;
  Moved = true;
  return true;
}

// Moves first and compares afterwards, so passing the bound returns false with Moved true and
// Position one entry outside the range; TryMoveBy steps back from there. A step that could not
// move returns false with Moved false.
bool TCursorNavigation::StepNextInRange(TLeafPosition& Position, bool& Moved, bool& Restart) {
  if (!StepNext(Position, Moved, Restart)) return false;
  return C.CompareKeys(Position.Page->Entries().GetKey(Position.KeyCounter), C.EndKey(), C.FKeySize) <= 0;
}

bool TCursorNavigation::StepPriorInRange(TLeafPosition& Position, bool& Moved, bool& Restart) {
  if (!StepPrior(Position, Moved, Restart)) return false;
  return C.CompareKeys(Position.Page->Entries().GetKey(Position.KeyCounter), C.BeginKey(), C.FKeySize) >= 0;
}

// An unbounded step passes the hidden entries of a leaf in one loop; a
// range's step compares each key with its bound.
bool TCursorNavigation::StepUntilVisible(TLeafPosition& Position, bool& Moved, bool& Restart, TStep Step) {
  const bool forward = Step == &TCursorNavigation::StepNext;
  const bool unbounded = forward || Step == &TCursorNavigation::StepPrior;
  Moved = false;
  do {
    bool moved = false;
    const bool stepped = (this->*Step)(Position, moved, Restart);
    // A false return may come after several steps, so Moved tells whether Position changed during
    // the whole loop, not just in its last step.
    Moved = Moved || moved;
    if (!stepped) return false;
    if (unbounded) SkipHiddenInLeaf(Position, forward);
  } while (!Visible(Position.Page->Entries().GetRecordNumber(Position.KeyCounter)));
  return true;
}

void TCursorNavigation::SkipHiddenInLeaf(TLeafPosition& Position, bool Forward) const {
  const TCursorFilters& filters = *C.FFilters;
  if (!filters.FiltersInEffect()) return;
  const TPageEntries& entries = Position.Page->Entries();
  // The leaf's last entry in the walking direction is as far as this goes. If that one is hidden
  // too, the loop in StepUntilVisible tests it and steps on to the next page.
  const uint32_t end = Forward ? entries.NumberOfKeys() : 1;
  const uint32_t start = Position.KeyCounter;
  const uint32_t at = filters.FirstVisibleEntry(entries, start, end);
  Position.KeyCounter = at;
  // Sequence numbers count hidden entries too: going from entry 3 to entry 6 adds 3, and going
  // back from 6 to 3 takes 3 away, whatever lies hidden between.
  Position.SequenceNumber += Forward ? static_cast<int32_t>(at - start) : -static_cast<int32_t>(start - at);
}

bool TCursorNavigation::StepNextFiltered(TLeafPosition& Position, bool& Moved, bool& Restart) {
  return StepUntilVisible(Position, Moved, Restart, &TCursorNavigation::StepNext);
}

bool TCursorNavigation::StepPriorFiltered(TLeafPosition& Position, bool& Moved, bool& Restart) {
  return StepUntilVisible(Position, Moved, Restart, &TCursorNavigation::StepPrior);
}

bool TCursorNavigation::StepNextInRangeFiltered(TLeafPosition& Position, bool& Moved, bool& Restart) {
  return StepUntilVisible(Position, Moved, Restart, &TCursorNavigation::StepNextInRange);
}

bool TCursorNavigation::StepPriorInRangeFiltered(TLeafPosition& Position, bool& Moved, bool& Restart) {
  return StepUntilVisible(Position, Moved, Restart, &TCursorNavigation::StepPriorInRange);
}

bool TCursorNavigation::StepForward(TLeafPosition& Position, bool& Moved, bool& Restart) {
  const bool filtered = C.FFilters->FiltersInEffect();
  if (C.FRangeInEffect)
    return filtered ? StepNextInRangeFiltered(Position, Moved, Restart) : StepNextInRange(Position, Moved, Restart);
  return filtered ? StepNextFiltered(Position, Moved, Restart) : StepNext(Position, Moved, Restart);
}

bool TCursorNavigation::StepBackward(TLeafPosition& Position, bool& Moved, bool& Restart) {
  const bool filtered = C.FFilters->FiltersInEffect();
  if (C.FRangeInEffect)
    return filtered ? StepPriorInRangeFiltered(Position, Moved, Restart) : StepPriorInRange(Position, Moved, Restart);
  return filtered ? StepPriorFiltered(Position, Moved, Restart) : StepPrior(Position, Moved, Restart);
}

// Keeps a position that is in range and visible, and otherwise takes the nearest such entry before
// it. It reads the held page, so a caller must rule out a restart first.
bool TCursorNavigation::FallBackToVisible(TLeafPosition& Position, bool& Restart) {
  if (PositionVisible(Position)) return true;
  bool moved = false;
  return StepBackward(Position, moved, Restart);
}

// The descent can land just outside a bound at the edge of a leaf when the wanted key is on the
// neighbouring one. One page move decides: if the entry there is still on the wrong side, or lies
// beyond the other bound, the answer is false and GotoFirst or GotoLast empties the position.
bool TCursorNavigation::AdjustToRange(TLeafPosition& Position, bool& Restart) {
  const uint16_t size = C.FKeySize;
  auto key = [&] { return Position.Page->Entries().GetKey(Position.KeyCounter); };
  if (C.CompareKeys(key(), C.BeginKey(), size) < 0) {
    const int32_t sequence = Position.SequenceNumber;
    if (!NextPage(Position, Restart)) return false;
    if (C.CompareKeys(key(), C.BeginKey(), size) < 0) return false;
    // NextPage leaves the number alone, and the neighbour's first entry is one further on, for
    // instance 41 after 40.
    Position.SequenceNumber = sequence + 1;
    return C.CompareKeys(key(), C.EndKey(), size) <= 0;
  }
  if (C.CompareKeys(key(), C.EndKey(), size) <= 0) return true;
  const int32_t sequence = Position.SequenceNumber;
  if (!PriorPage(Position, Restart)) return false;
  if (C.CompareKeys(key(), C.EndKey(), size) > 0) return false;
  Position.SequenceNumber = sequence - 1;
  return C.CompareKeys(key(), C.BeginKey(), size) >= 0;
}

// ---- First and last ---------------------------------------------------------------------------

// A walk that only reads the records in the list's order touches no index
// page: the record is read by its number, and whether it is still visible
// is the verification's to decide.
bool TCursorNavigation::PlaceOnListEntry(int32_t Index) {
  TCursorFilters& filters = *C.FFilters;
  if (!filters.HasFilterKeys() || Index < 0 || Index >= filters.FilterKeyCount()) return false;
  filters.SetFilterKeyPos(Index);
  const uint8_t* key = filters.FilterKey(Index);
  // Copied because the list can be rebuilt before the key is looked up.
  C.FPendingKey.assign(key, key + C.FKeySize);
  C.FCurRecordNumber = filters.FilterKeyRecord(Index);
  // While this is set, FSequenceNumber and the leaf position still belong to the old place; code
  // that needs them calls ResolveListPosition first.
  C.FListPositionPending = true;
  C.FBOF = false;
  C.FEOF = false;
  return true;
}

// The list's entry is found in the tree as a move onto it found it before
// the position was taken lazily: a key the tree lacks leaves the empty
// position; a restart's refresh builds the list again, and the list's place
// follows the key.
bool TCursorNavigation::ResolveListPosition() {
  if (!C.FListPositionPending) return true;
  // Cleared first, so that a failed lookup is not tried again on the empty position.
  C.FListPositionPending = false;
  // The lookup must not lose the bounds that MoveByInList set: a move past the last entry stands
  // on that entry with FEOF true.
  const bool bof = C.FBOF;
  const bool eof = C.FEOF;
  TBTreeSearch& search = *C.FSearch;
  const uint8_t* key = C.FPendingKey.data();
  if (!search.WithRestarts([&](bool& Restart) { return search.GotoFilterKey(key, Restart); }, true)) {
    C.SetEmptyPosition();
    return false;
  }
  C.FBOF = bof;
  C.FEOF = eof;
  TCursorFilters& filters = *C.FFilters;
  // In a rebuilt list, place 4 may name another record because an entry before it is gone; then
  // the key decides, not the number.
  const int32_t place = filters.FilterKeyPos();
  const bool listed = filters.HasFilterKeys() && place >= 0 && place < filters.FilterKeyCount() &&
                      filters.FilterKeyRecord(place) == C.FCurRecordNumber;
  int32_t index = 0;
  if (!listed && filters.HasFilterKeys() && filters.FindFilterKey(key, index)) filters.SetFilterKeyPos(index);
  return true;
}

void TCursorNavigation::GotoFirstInList() {
  if (!PlaceOnListEntry(0)) {
    C.SetEmptyPosition();
    return;
  }
  C.FBOF = false;
  C.FEOF = false;
}

void TCursorNavigation::GotoLastInList() {
  if (!PlaceOnListEntry(C.FFilters->FilterKeyCount() - 1)) {
    C.SetEmptyPosition();
    return;
  }
  C.FBOF = false;
  C.FEOF = false;
}

// Descends to the first entry of the index, or to where BeginKey belongs, then corrects the
// landing to the range and steps on past hidden entries. False without Restart means that no entry
// qualified, and GotoFirst then empties the position.
bool TCursorNavigation::TryGotoFirst(bool& Restart) {
  const TKeyComparer compare{&C.FKeyOrder, C.FKeySize};
  const bool range = C.FRangeInEffect;
  const TBTreeSearch::TChooser choose = [&](const TPageEntries& Page) {
    // Without a range, entry 1 at every level leads to the leftmost leaf.
    return range ? FindKeyInPage(Page, compare, C.BeginKey(), C.FKeySize) : TPageSearchResult{1, false};
  };
  TLeafPosition leaf;
  bool found = false;
  if (!C.FSearch->Descend(choose, true, leaf, found, Restart)) return false;
  TLeafGuard guard(C, leaf);
  if (range && !AdjustToRange(leaf, Restart)) return false;
  bool moved = false;
  if (!Visible(leaf.Page->Entries().GetRecordNumber(leaf.KeyCounter)) && !StepForward(leaf, moved, Restart))
    return false;
  C.TakePosition(leaf);
  C.FBOF = false;
  C.FEOF = false;
  return true;
}

// The mirror of TryGotoFirst: it takes the last entry at every level, or searches for EndKey, and
// passes hidden entries backward.
bool TCursorNavigation::TryGotoLast(bool& Restart) {
  const TKeyComparer compare{&C.FKeyOrder, C.FKeySize};
  const bool range = C.FRangeInEffect;
  const TBTreeSearch::TChooser choose = [&](const TPageEntries& Page) {
    return range ? FindLastKeyInPage(Page, compare, C.EndKey(), C.FKeySize)
                 : TPageSearchResult{Page.NumberOfKeys(), false};
  };
  TLeafPosition leaf;
  bool found = false;
  if (!C.FSearch->Descend(choose, true, leaf, found, Restart)) return false;
  TLeafGuard guard(C, leaf);
  if (range && !AdjustToRange(leaf, Restart)) return false;
  bool moved = false;
  if (!Visible(leaf.Page->Entries().GetRecordNumber(leaf.KeyCounter)) && !StepBackward(leaf, moved, Restart))
    return false;
  C.TakePosition(leaf);
  C.FBOF = false;
  C.FEOF = false;
  return true;
}

void TCursorNavigation::GotoFirst() {
  if (C.IsPhysicalNavigation()) {
    // NextBitSet looks above the given bit, so a start of 0 can find record 1.
    int32_t bit = 0;
    if (RecordCount() > 0 && C.FFilters->FilterBitmap().NextBitSet(bit)) {
      C.FBOF = false;
      C.FEOF = false;
      C.FSequenceNumber = 0;
      C.FCurRecordNumber = bit;
    } else {
      C.SetEmptyPosition();
    }
    return;
  }
  if (C.FFilters->HasFilterKeys()) return GotoFirstInList();
  if (RecordCount() == 0) return C.SetEmptyPosition();
  if (!C.FSearch->WithRestarts([&](bool& Restart) { return TryGotoFirst(Restart); }, true)) C.SetEmptyPosition();
}

void TCursorNavigation::GotoLast() {
  if (C.IsPhysicalNavigation()) {
    const TDataBitmap& bits = C.FFilters->FilterBitmap();
    // One above the last bit, since PriorBitSet looks below the given one: with 8 bits the search
    // starts at 9 and can find 8.
    int32_t bit = bits.BitCount() + 1;
    if (RecordCount() > 0 && bits.PriorBitSet(bit)) {
      C.FBOF = false;
      C.FEOF = false;
      C.FSequenceNumber = 0;
      C.FCurRecordNumber = bit;
    } else {
      C.SetEmptyPosition();
    }
    return;
  }
  if (C.FFilters->HasFilterKeys()) return GotoLastInList();
  if (RecordCount() == 0) return C.SetEmptyPosition();
  if (!C.FSearch->WithRestarts([&](bool& Restart) { return TryGotoLast(Restart); }, true)) C.SetEmptyPosition();
}

// ---- Moving ---------------------------------------------------------------------------------------

void TCursorNavigation::MoveByPhysical(int64_t Count) {
  if (RecordCount() == 0) return C.SetEmptyPosition();
  const TDataBitmap& bits = C.FFilters->FilterBitmap();
  // Count is 64 bits wide, so negating the smallest 32-bit value does not overflow; the result,
  // 2147483648, is then cut to the 32-bit maximum.
  const auto steps = static_cast<int32_t>(std::min<int64_t>(Count > 0 ? Count : -Count,
                                                            std::numeric_limits<int32_t>::max()));
  // A copy, because when the bitmap has too few records that way the code below still needs the
  // old FCurRecordNumber.
  int32_t value = C.FCurRecordNumber;
  // A walk's step usually finds the next record's bit set.
  const bool adjacent = Count == 1 && value >= 0 && value < bits.BitCount() && bits.BitSet(value + 1);
  if (adjacent) ++value;
  const bool moved =
      adjacent || (Count > 0 ? bits.NextBitsSet(value, steps) : bits.PriorBitsSet(value, steps));
  if (moved) {
    C.FCurRecordNumber = value;
    C.FBOF = false;
    C.FEOF = false;
    return;
  }
  // Fewer records that way: the cursor goes as far as it can.
  int32_t end = Count > 0 ? bits.BitCount() + 1 : 0;
  // With bits 2, 4 and 7 set and the cursor on 4, a move by 5 ends on 7 with FEOF set. From 7 the
  // same move finds 7 again, which is not beyond the current record, so the record stays and FEOF
  // is set.
  const bool found = Count > 0 ? bits.PriorBitSet(end) : bits.NextBitSet(end);
  if (found && (Count > 0 ? end > C.FCurRecordNumber : end < C.FCurRecordNumber)) C.FCurRecordNumber = end;
  C.FEOF = Count > 0;
  C.FBOF = Count < 0;
}

void TCursorNavigation::MoveByInList(int64_t Count) {
  const int32_t count = C.FFilters->FilterKeyCount();
  // With 10 entries and place 8, a move by 5 gives 13, which becomes place 9 with FEOF set. The
  // sum is 64 bits wide so that large counts do not overflow.
  int64_t target = int64_t{C.FFilters->FilterKeyPos()} + Count;
  bool bof = false;
  bool eof = false;
  if (target < 0) {
    target = 0;
    bof = true;
  } else if (target > count - 1) {
    target = count - 1;
    eof = true;
  }
  if (!PlaceOnListEntry(static_cast<int32_t>(target))) return C.SetEmptyPosition();
  // PlaceOnListEntry clears both bounds, so they can only be set after it.
  C.FBOF = bof;
  C.FEOF = eof;
}

void TCursorNavigation::MoveBy(int32_t Count) {
  if (Count == 0) return;
  int64_t count = Count;
  if (C.IsPhysicalNavigation()) return MoveByPhysical(count);
  if (RecordCount() == 0) return C.SetEmptyPosition();
  if (C.FFilters->HasFilterKeys()) return MoveByInList(count);
  if (!ResolveListPosition()) return;
  // Takes as many steps as it can in the cursor's own copy of the leaf; count then holds the steps
  // that are left for TryMoveBy.
  if (StepInLeafCopy(count)) return;
  int restarts = 0;
  // A try fails when the page was lost and the cursor had to find its record again. count may
  // reach 0 there, because landing after a removed record was the very step asked for. The third
  // failed try with steps still left raises an index error.
  for (int repeat = 0; !TryMoveBy(count, restarts); ++repeat) {
    if (count == 0) return;
    if (repeat >= 2) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
  }
}

// The copy needs what a fetched page needs to be walked (TryMoveBy's
// checks); a step that leaves the leaf or the range, or meets the end of
// either, is the walk's.
bool TCursorNavigation::StepInLeafCopy(int64_t& Count) {
  if (C.FBOF || C.FEOF || !C.CurrentPageCopyCached() || !CopyFitToWalk()) return false;
  const TPageEntries& entries = C.FCurrentPage->Entries();
  const uint32_t n = entries.NumberOfKeys();
  if (C.FCurKeyCounter < 1 || static_cast<uint32_t>(C.FCurKeyCounter) > n) return false;
  const bool forward = Count > 0;
  const auto from = static_cast<uint32_t>(C.FCurKeyCounter);
  // RangeProven speaks of the current record, so the entry the walk starts from must be that
  // record for the proof to carry over to the entry it reaches.
  const bool proven = C.FRangeInEffect && RangeProven() && entries.GetRecordNumber(from) == C.FCurRecordNumber;
  uint32_t at = from;
  // Count shrinks toward 0 with each visited entry. From entry 4 of a 6-entry leaf with nothing
  // hidden, a move by 5 reaches entry 6, leaves Count at 3 and returns false, and the walk over
  // fetched pages does the rest from there.
  for (; Count != 0; Count += forward ? -1 : 1) {
    const uint32_t next = NextVisitedInCopy(entries, at, forward);
    if (next == 0) break;
    at = next;
  }
  if (at == from) return false;
  // The distance between the entries is used, not the number of steps, because hidden entries
  // passed on the way have sequence numbers too.
  C.FSequenceNumber += forward ? static_cast<int32_t>(at - from) : -static_cast<int32_t>(from - at);
  C.FCurKeyCounter = static_cast<int32_t>(at);
  C.FCurRecordNumber = entries.GetRecordNumber(at);
  // Each entry passed was compared with the bound ahead; the one left was
  // inside the range.
  if (proven) ProveRange();
  return Count == 0;
}

// Checked once per copy: the copy itself does not change, and while the
// cache stamp stands the file keeps its pages.
bool TCursorNavigation::CopyFitToWalk() {
  if (FCheckedCopy.Version == C.FCurrentPageVersion && FCheckedCopy.Stamp == C.FCurrentPageStamp) return true;
  const TPage& copy = *C.FCurrentPage;
  const TPageEntries& entries = copy.Entries();
  const TPageSettings& s = entries.Settings();
  // The copy is refused if its key layout is not the one the cursor now uses, because its keys
  // would be compared over FKeySize bytes.
  if (copy.Number() < 1 || copy.Number() > C.PhysicalPagesUsed() || !entries.IsLeaf() || entries.NumberOfKeys() == 0 ||
      s.KeySize != C.FKeySize || s.KeyUnique != C.FKeyUnique || s.KeyCompressionType != C.FKeyCompressionType)
    return false;
  // Only success is remembered; a refused copy is checked again at the next move.
  FCheckedCopy = {C.FCurrentPageVersion, C.FCurrentPageStamp};
  return true;
}

// Returns 0 when this leaf has no further entry to visit; entries are numbered from 1, so 0 is
// free for that.
uint32_t TCursorNavigation::NextVisitedInCopy(const TPageEntries& Entries, uint32_t At, bool Forward) const {
  const uint32_t end = Forward ? Entries.NumberOfKeys() : 1;
  const bool range = C.FRangeInEffect;
  if (!range && At != end) {
    const uint32_t from = Forward ? At + 1 : At - 1;
    if (!C.FFilters->FiltersInEffect()) return from;
    // The search can also answer end when nothing up to it was visible, so an answer of end counts
    // only if that entry itself is visible.
    const uint32_t found = C.FFilters->FirstVisibleEntry(Entries, from, end);
    return found != end || Visible(Entries.GetRecordNumber(end)) ? found : 0;
  }
  while (At != end) {
    Forward ? ++At : --At;
    // Keys are in order, so the first one past the bound ends the search: entries beyond it cannot
    // be in the range.
    if (range && (Forward ? C.CompareKeys(Entries.GetKey(At), C.EndKey(), C.FKeySize) > 0
                          : C.CompareKeys(Entries.GetKey(At), C.BeginKey(), C.FKeySize) < 0))
      return 0;
    if (Visible(Entries.GetRecordNumber(At))) return At;
  }
  return 0;
}

bool TCursorNavigation::TryMoveBy(int64_t& Count, int& Restarts) {
  TBTreeSearch& search = *C.FSearch;
  const int32_t number = C.FCurrentPage->Number();
  bool restart = false;
  TPage* page = nullptr;
  bool usable = number >= 1 && number <= C.PhysicalPagesUsed();
  if (usable && !C.Page(number, page)) {
    usable = false;
    // Only a page that could not be fetched is noted as a restart. One that was fetched but no
    // longer fits just has its record searched for again.
    restart = true;
  }
  if (usable) {
    const TPageEntries& entries = page->Entries();
    const TPageSettings& s = entries.Settings();
    usable = entries.IsLeaf() && entries.NumberOfKeys() > 0 && s.KeySize == C.FKeySize &&
             s.KeyUnique == C.FKeyUnique && s.KeyCompressionType == C.FKeyCompressionType;
    if (!usable) C.PutPage(page);
  }
  // The page is gone: the cursor finds its record again; when the record
  // itself is gone, the record after it counts as the first step forward.
  auto re_find = [&] {
    if (restart) search.NoteRestart(Restarts++, true);
    const bool exact = RepositionByKey();
    // A move by 3 that lands after the removed record has 2 steps left. Backward nothing is taken
    // off, since that entry lies on the other side. Steps made on the abandoned position do not
    // count either, because the cursor never took it.
    if (!exact && Count > 0 && RecordCount() > 0 && !C.FEOF) --Count;
    return false;
  };
  if (!usable) return re_find();
  const uint32_t n = page->Entries().NumberOfKeys();
  // max comes before the cast, because a negative counter would turn into a huge unsigned value
  // and be clamped to n instead of 1. A counter above n, possible when the page has lost keys,
  // ends on the last entry.
  TLeafPosition position{page, std::clamp<uint32_t>(static_cast<uint32_t>(std::max(C.FCurKeyCounter, 1)), 1u, n),
                         C.FSequenceNumber, C.FSequenceCountedAt};
  TLeafGuard guard(C, position);
  const bool forward = Count > 0;
  const int64_t steps = forward ? Count : -Count;
  for (int64_t i = 0; i < steps; ++i) {
    bool moved = false;
    if (forward ? StepForward(position, moved, restart) : StepBackward(position, moved, restart)) continue;
    // After a restart position holds no page, so this test must come before PositionVisible reads
    // it.
    if (restart) return re_find();
    // No further visible key that way: the last visible one, with the bound.
    const bool visible = PositionVisible(position) ||
                         (forward ? StepBackward(position, moved, restart) : StepForward(position, moved, restart));
    if (restart) return re_find();
    if (!visible) {
      C.SetEmptyPosition();
      return true;
    }
    C.TakePosition(position);
    C.FEOF = forward;
    C.FBOF = !forward;
    return true;
  }
  C.TakePosition(position);
  C.FBOF = false;
  C.FEOF = false;
  return true;
}

// ---- Record numbers -------------------------------------------------------------------------

void TCursorNavigation::SetToSequenceInList(int32_t Value) {
  int32_t lower = 0;
  int32_t upper = C.FFilters->FilterKeyCount() - 1;
  // Halving the list relies on its keys being in index order. Each probe must be resolved, because
  // only the tree lookup gives FSequenceNumber. For sequences 2, 5, 9, 12 and 20 and Value 12,
  // place 2 holds 9, so lower becomes 3 and place 3 is the hit.
  while (lower <= upper) {
    const int32_t middle = lower + (upper - lower) / 2;
    if (!PlaceOnListEntry(middle)) return C.SetEmptyPosition();
    if (!ResolveListPosition()) return;
    if (C.FSequenceNumber < Value)
      lower = middle + 1;
    else if (C.FSequenceNumber > Value)
      upper = middle - 1;
    else
      return;
  }
}

bool TCursorNavigation::TrySetToSequence(int32_t Value, bool& Restart) {
  TBTreeSearch& search = *C.FSearch;
  TPage* root = nullptr;
  if (!C.GetRootPage(root, Restart)) return false;
  THeldPage page(C, root);
  // Handed from level to level, it ends as the sequence number of the chosen leaf entry.
  int32_t running = 1;
  TSequenceSearchResult r;
  for (uint8_t level = 1;; ++level) {
    r = SearchPageBySequence(page->Entries(), Value, C.FBeginSequenceNumber, C.FEndSequenceNumber, running);
    if (r.KeyCounter == 0) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    if (page->Entries().IsLeaf()) break;
    // Ends the descent on a tree with too many levels, such as one whose child links form a
    // circle.
    if (level >= kMaxIndexLevels) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    TPage* child = nullptr;
    if (!search.FetchChild(*page, r.KeyCounter, child, Restart)) return false;
    page.Reset(child);
  }
  TLeafPosition leaf{page.Take(), r.KeyCounter, running};
  TLeafGuard guard(C, leaf);
  bool eof = r.PastEnd;
  const bool hidden = !PositionVisible(leaf);
  // An inexact hit or a hidden entry gives way to the next visited one. If there is none, the
  // nearest visible entry before it is taken with FEOF set. Restart is looked at first, since the
  // page is gone then.
  if (!r.Exact || hidden) {
    bool moved = false;
    if (!StepForward(leaf, moved, Restart)) {
      if (Restart || !FallBackToVisible(leaf, Restart)) return false;
      eof = true;
    }
  }
  C.TakePosition(leaf);
  C.FBOF = false;
  C.FEOF = eof;
  return true;
}

void TCursorNavigation::SetToSequenceNumber(int32_t Value) {
  if (C.IsPhysicalNavigation()) {
    if (RecordCount() == 0) return C.SetEmptyPosition();
    C.FBOF = false;
    C.FEOF = false;
    C.FSequenceNumber = 0;
    C.FCurRecordNumber = 0;
    int32_t bit = 0;
    // Finds the Value-th set bit from the start: with bits 2, 4 and 7 set, Value 2 gives record 4.
    if (Value >= 1 && C.FFilters->FilterBitmap().NextBitsSet(bit, Value)) {
      C.FCurRecordNumber = bit;
      return;
    }
    // Past either end: the first (last) record, with the bound.
    if (Value < 1) {
      GotoFirst();
      C.FBOF = true;
    } else {
      GotoLast();
      C.FEOF = true;
    }
    return;
  }
  if (C.FFilters->HasFilterKeys()) return SetToSequenceInList(Value);
  GotoFirst();
  if (C.FSequenceNumber <= 0 && C.FBOF && C.FEOF) return;
  // Hidden entries keep their numbers: if the first visible record has number 3, Values 1 and 2
  // stop on it with FBOF set.
  if (int64_t{Value} < RecordNumber()) {
    C.FBOF = true;
    C.FEOF = false;
    return;
  }
  GotoLast();
  if (C.FBOF && C.FEOF) return;
  if (RecordNumber() < int64_t{Value}) {
    C.FEOF = true;
    C.FBOF = false;
    return;
  }
  // Both ends were tried above, so the search by sequence gets only a Value from the first to the
  // last visible number.
  if (!C.FSearch->WithRestarts([&](bool& Restart) { return TrySetToSequence(Value, Restart); }, true))
    C.SetEmptyPosition();
}

void TCursorNavigation::SetToPhysicalRecordNumber(int32_t RecordNumber) {
  if (!C.IsPhysicalNavigation() || RecordNumber == 0) return;
  C.FBOF = false;
  C.FEOF = false;
  C.FSequenceNumber = 0;
  const int32_t used = C.PhysicalRecordsUsed();
  // With 50 records used, 80 becomes 50 and any negative number becomes 1; RepositionPhysical then
  // settles on a record whose bit is set.
  C.FCurRecordNumber = RecordNumber < 0 ? 1 : std::min(RecordNumber, used);
  RepositionPhysical();
}

// ---- Repositioning --------------------------------------------------------------------------

void TCursorNavigation::RepositionPhysical() {
  if (RecordCount() == 0) return C.SetEmptyPosition();
  const TDataBitmap& bits = C.FFilters->FilterBitmap();
  // Starting one below makes the current record itself the first candidate. With bits 5 and 9 set
  // and the cursor on 7, the search from 6 finds 9; with the cursor on 12 it finds nothing, and
  // the downward search gives 9.
  int32_t bit = std::clamp(C.FCurRecordNumber - 1, 0, bits.BitCount());
  if (bits.NextBitSet(bit)) {
    C.FCurRecordNumber = bit;
    return;
  }
  bit = std::clamp(C.FCurRecordNumber + 1, 1, bits.BitCount() + 1);
  if (bits.PriorBitSet(bit)) {
    C.FCurRecordNumber = bit;
    return;
  }
  C.SetEmptyPosition();
}

bool TCursorNavigation::RepositionByKey(const TKeyPlace& Known) {
  if (RecordCount() == 0) {
    C.SetEmptyPosition();
    return false;
  }
  // A place that names the record itself supplies the key from its index entry, so it is tried
  // before the key is built. A place that Follows is checked against the built key, so it has to
  // wait for CurrentRecordKey.
  if (!Known.Follows && TakeKnownPlace(Known)) return true;
  C.CurrentRecordKey(FRepositionKey.data());
  // On the key after the removed one, as the search would stand.
  if (Known.Follows && TakeKnownPlace(Known)) return false;
  return C.FSearch->GotoKey(FRepositionKey.data(), true, true);
}

bool TCursorNavigation::TakeKnownPlace(const TKeyPlace& Known) {
  const TCursorFilters& filters = *C.FFilters;
  // With a range, filters or a key list, a place in the whole index might be out of range or
  // hidden, so the search must decide.
  if (Known.Page == 0 || C.FRangeInEffect || filters.FiltersInEffect() || filters.HasFilterKeys() ||
      C.FNoKeyStatistics || Known.Page > C.PhysicalPagesUsed())
    return false;
  TPage* fetched = nullptr;
  if (!C.Page(Known.Page, fetched)) return false;
  THeldPage page(C, fetched);
  C.FSearch->CheckPage(*page, Known.Page == C.GetRootPageNumber());
  const TPageEntries& entries = page->Entries();
  if (!entries.IsLeaf() || Known.KeyCounter < 1 || Known.KeyCounter > entries.NumberOfKeys()) return false;
  const uint8_t* key = entries.GetKey(Known.KeyCounter);
  // With the removed key 20, an entry 3 holding 25 is accepted if entry 2 holds 15, but not if
  // entry 2 holds 22, because then 22 is the key that follows.
  if (Known.Follows) {
    // The removed key (FRepositionKey) lay between this entry and the one before.
    if (C.CompareKeys(key, FRepositionKey.data(), C.FKeySize) <= 0 ||
        (Known.KeyCounter > 1 &&
         C.CompareKeys(entries.GetKey(Known.KeyCounter - 1), FRepositionKey.data(), C.FKeySize) >= 0))
      return false;
  } else {
    // The page may have changed since the place was noted; an entry that names another record
    // shows that the place is stale.
    if (entries.GetRecordNumber(Known.KeyCounter) != C.FCurRecordNumber) return false;
    // A record has one entry in the index: the one that names it holds its key.
    std::copy_n(key, C.FKeySize, FRepositionKey.begin());
  }
  TLeafPosition leaf{page.Take(), Known.KeyCounter, Known.SequenceNumber, Known.CountedAt};
  C.TakePosition(leaf);
  C.FBOF = false;
  C.FEOF = false;
  return true;
}

TKeyPlace TCursorNavigation::KeptPlace() {
  if (C.FSequenceCountedAt == 0 || C.FBOF || C.FEOF || C.FListPositionPending || C.FSequenceNumber <= 0 ||
      C.IsPhysicalNavigation() || C.FNoKeyStatistics || C.FCurKeyCounter < 1)
    return {};
  TPage* root = nullptr;
  bool restart = false;
  if (!C.GetRootPage(root, restart)) return {};
  const uint64_t version = root->Version();
  C.PutPage(root);
  // The sequence number was counted at a certain version of the root. If the version differs now,
  // entries may have been added or removed before this one, and the number may no longer be right.
  if (version != C.FSequenceCountedAt) return {};
  return {C.FCurrentPage->Number(), static_cast<uint32_t>(C.FCurKeyCounter), C.FSequenceNumber, version};
}

void TCursorNavigation::RepositionCurrentRecord(const TKeyPlace& Known) {
  FStepTaken = 0;
  // Read before anything moves: only a cursor that stood on a record can have been carried to a
  // neighbour, which FStepTaken then reports to StepsLeft.
  const bool stood = !C.FBOF && !C.FEOF && PhysicalRecordNumber() > 0;
  const int32_t record = C.FCurRecordNumber;
  if (C.IsPhysicalNavigation()) {
    C.FSequenceNumber = 0;
    RepositionPhysical();
  } else {
    // VerifyCurrentRecord can move on and make RepositionByKey overwrite FRepositionKey, so the
    // key stood on is kept apart in FStoodKey for SideOfPlace.
    RepositionByKey(Known);
    // Only the current index's key bytes mean anything (both hold the
    // largest key).
    std::copy_n(FRepositionKey.begin(), C.FKeySize, FStoodKey.begin());
  }
  C.RefreshCurrentRecord(0);
  VerifyCurrentRecord(0);
  if (stood) FStepTaken = SideOfPlace(record);
}

// Gives 1 when the cursor ended after the old place, -1 when before it, and 0 when it is still
// there or has no position or key to compare. In physical order record numbers are compared: from
// 7 to 9 the difference is 2, which gives 1.
int8_t TCursorNavigation::SideOfPlace(int32_t Record) const {
  if (C.FBOF && C.FEOF) return 0;
  int order = 0;
  if (C.IsPhysicalNavigation()) {
    order = C.FCurRecordNumber - Record;
  } else {
    const uint8_t* key = C.CurrentKey();
    if (key == nullptr) return 0;
    order = C.CompareKeys(key, FStoodKey.data(), C.FKeySize);
  }
  return static_cast<int8_t>((order > 0) - (order < 0));
}

// The step already taken counts only in its own direction: after 1, a move by 3 becomes 2, while a
// move by -3 stays -3. The exchange clears it, so that it is credited once.
int32_t TCursorNavigation::StepsLeft(int32_t Count) {
  const int8_t taken = std::exchange(FStepTaken, 0);
  return (taken > 0 && Count > 0) || (taken < 0 && Count < 0) ? Count - taken : Count;
}

// A Direction above 1 looks backward first, 0 and 1 forward. If no visible record lies that way,
// the other way is tried and the first way's bound is set: when the last record has gone, a
// forward check ends on the record before it with FEOF true.
void TCursorNavigation::VerifyCurrentRecord(uint8_t Direction) {
  TCursorFilters& filters = *C.FFilters;
  const bool backward = Direction > 1;
  // Walks one way while the bound of that way is not reached; true on a
  // visible record.
  auto walk = [&](bool Back) {
    while (!(Back ? C.FBOF : C.FEOF)) {
      if (CurrentRecordVisible()) return true;
      filters.CombineFilterBitmaps();
      // If place 4 is dropped, the old place 5 becomes 4; setting the place to 3 lets the move by
      // 1 land on it.
      const int32_t dropped = filters.DeleteFilterKey(PhysicalRecordNumber(), C.CurrentRecordBuffer());
      // The entries after a dropped one close up: forward, the next is
      // where it stood.
      if (!Back && dropped >= 0 && dropped == filters.FilterKeyPos()) filters.SetFilterKeyPos(dropped - 1);
      MoveBy(Back ? -1 : 1);
      C.RefreshCurrentRecord(Back ? 2 : 1);
    }
    return false;
  };
  if (walk(backward)) return;
  if (walk(!backward)) {
    (backward ? C.FBOF : C.FEOF) = true;
    return;
  }
  C.FBOF = true;
  C.FEOF = true;
}

// Physical order alone puts filters in effect: its bitmap holds every used
// record, so a live record is visible; a deleted one goes through the
// filters' verdict, which drops it from their counts.
bool TCursorNavigation::CurrentRecordVisible() {
  TCursorFilters& filters = *C.FFilters;
  const int32_t number = PhysicalRecordNumber();
  const uint8_t* record = C.CurrentRecordBuffer();
  // The number is tested first, so the buffer is not read when there is no record.
  const bool live = number >= 1 && record[0] != kRecordDeleted;
  if (filters.FiltersInEffect()) {
    if (live && C.IsPhysicalNavigation() && !AnyFilterActive()) return true;
    return filters.VerifyRecord(number, record);
  }
  // A record already proven inside the range needs only the test for deletion; otherwise
  // VerifyRecord decides, and ProveRange remembers a good result.
  if (!C.FRangeInEffect || RangeProven()) return live;
  const bool visible = filters.VerifyRecord(number, record);
  if (visible) ProveRange();
  return visible;
}

bool TCursorNavigation::AnyFilterActive() const {
  const TCursorFilters& filters = *C.FFilters;
  for (int32_t i = 0; i < filters.FilterCount(); ++i)
    if (filters.FilterAt(i).IsActive()) return true;
  return false;
}

// The proof holds for one record and only while the index file's cache stamp is unchanged; once
// either differs, the record has to be verified again.
bool TCursorNavigation::RangeProven() const {
  const TRangeProof& proof = FRangeProof;
  return proof.Record > 0 && proof.Record == C.FCurRecordNumber &&
         proof.IndexStamp == C.FDataTable->IndexFile().CacheStamp();
}

void TCursorNavigation::ProveRange() {
  FRangeProof = {C.FCurRecordNumber, C.FDataTable->IndexFile().CacheStamp()};
}

void TCursorNavigation::SetToBegin() {
  GotoFirst();
  C.RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  // Stepping back from the first visible record is what sets FBOF; the record itself normally
  // stays current.
  StepOverBound(-1);
}

void TCursorNavigation::SetToEnd() {
  GotoLast();
  C.RefreshCurrentRecord(2);
  VerifyCurrentRecord(2);
  StepOverBound(1);
}

// The step past the first (last) record normally stays on it: the record
// read and verified a moment ago, under the same read lock, is not read
// again.
void TCursorNavigation::StepOverBound(int32_t Count) {
  const int32_t record = PhysicalRecordNumber();
  const bool read = record > 0 && C.FCurrentRecord != nullptr && C.FCurrentRecord->Number() == record;
  MoveBy(Count);
  if (read && PhysicalRecordNumber() == record) return;
  const uint8_t direction = Count < 0 ? 2 : 1;
  C.RefreshCurrentRecord(direction);
  VerifyCurrentRecord(direction);
}

bool TCursorNavigation::SetToRecordNumber(int32_t Value) {
  SetToSequenceNumber(Value);
  C.RefreshCurrentRecord(1);
  VerifyCurrentRecord(1);
  // Compared after the verification, since that may have moved the cursor off a deleted or hidden
  // record.
  return RecordNumber() == Value;
}

void TCursorNavigation::RefreshRangeAndFilters() {
  // Runs before the test for filters, since a cursor without filters takes its record count from
  // the sequence bounds.
  C.FSearch->CalcRangeSequenceNumbers();
  TCursorFilters& filters = *C.FFilters;
  if (!filters.FiltersInEffect()) return;
  filters.UpdateFilterBitmaps();
  filters.CombineFilterBitmaps();
  filters.BuildFilterKeys();
}

}  // namespace nimbra
