// TCursorNavigation: how a cursor moves through its table and what numbers
// it shows. Two orders: index order walks the leaves of the current index
// (or, with a filter-key list for that index, the list); physical order
// walks the set bits of the filter bitmap.
//
// Position: a private copy of the current leaf (refreshed only when the
// position moves to another page or that page changed in the cache), the
// entry, the sequence number (1-based place of the key in the index), the
// physical record number, BOF and EOF. BOF alone: before the first record
// (still on it); EOF alone: after the last; both with sequence number 0:
// the empty position (no visible record).
//
// Moves fetch the copied page again by its number, so changes made since
// are seen; a page gone (another writer freed it, or a fetch saw a change)
// makes the cursor re-find its record by key first. A step that stays in
// the leaf reads the copy itself while the index file's cache stamp shows
// that no block changed or left the cache since the copy was taken (the
// fetch would give the copy's page, unchanged). Steps go sideways
// through the leaves' links; a walk in one direction that visits more
// pages than the index file holds meets a damaged link loop: 8965.
//
// Numbers: RecordCount is the filtered count with filters in effect, else
// the range's end - begin + 1 sequence numbers; RecordNumber is the place
// in the (range of the) index, 0 in physical order; both cost O(depth)
// through the lower-key counts, never a walk (apart from the range count
// of an index without key statistics).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace nimbra {

class TPageEntries;

class TCursorNavigation {
 public:
  explicit TCursorNavigation(TDataCursor& Cursor);

  // The neighbour page as the position's page (entry 1, respectively the
  // last): false with Restart false at the end of the level; false with
  // Restart true and no page held when the fetch saw a change or the
  // neighbour has no entries.
  bool NextPage(TLeafPosition& Position, bool& Restart);
  bool PriorPage(TLeafPosition& Position, bool& Restart);
  // The step routines: true when the step reached a key of their kind;
  // Moved tells whether the position changed.
  bool StepNext(TLeafPosition& Position, bool& Moved, bool& Restart);
  bool StepPrior(TLeafPosition& Position, bool& Moved, bool& Restart);
  bool StepNextInRange(TLeafPosition& Position, bool& Moved, bool& Restart);
  bool StepPriorInRange(TLeafPosition& Position, bool& Moved, bool& Restart);
  bool StepNextFiltered(TLeafPosition& Position, bool& Moved, bool& Restart);
  bool StepPriorFiltered(TLeafPosition& Position, bool& Moved, bool& Restart);
  bool StepNextInRangeFiltered(TLeafPosition& Position, bool& Moved, bool& Restart);
  bool StepPriorInRangeFiltered(TLeafPosition& Position, bool& Moved, bool& Restart);
  // The step that fits the cursor's range and filters.
  bool StepForward(TLeafPosition& Position, bool& Moved, bool& Restart);
  bool StepBackward(TLeafPosition& Position, bool& Moved, bool& Restart);
  // After a failed forward step: the position if it is visible, else one
  // step back to a visible key; false when there is none.
  bool FallBackToVisible(TLeafPosition& Position, bool& Restart);
  // The position's key is inside the range and its record visible.
  bool PositionVisible(const TLeafPosition& Position) const;
  // After a descent for a range bound: onto the range's first (last) key
  // through the neighbour; false for an empty range.
  bool AdjustToRange(TLeafPosition& Position, bool& Restart);

  void GotoFirst();
  void GotoLast();
  void MoveBy(int32_t Count);
  void SetToSequenceNumber(int32_t Value);
  void SetToPhysicalRecordNumber(int32_t RecordNumber);
  void RepositionPhysical();
  // True when the current record's key itself was found again (at Known
  // without a search, when it holds that key: see TakeKnownPlace).
  bool RepositionByKey(const TKeyPlace& Known = {});
  // After a change seen: the current record found again (or, gone, the
  // record after it; with none after, the one before). Standing on such a
  // neighbour counts as the operation's first step that way.
  void RepositionCurrentRecord(const TKeyPlace& Known = {});
  // Where the cursor stands, for a change that left the current index's
  // keys alone to stand there again: not known (Page 0) unless the index's
  // root still has the version the position's sequence number was counted
  // at (a key inserted or removed anywhere changes the counts it holds).
  TKeyPlace KeptPlace();
  // Count less the step a reposition onto a neighbour took already; the
  // step is used up either way (every operation starts without one).
  int32_t StepsLeft(int32_t Count);
  void VerifyCurrentRecord(uint8_t Direction);
  void SetToBegin();
  void SetToEnd();
  bool SetToRecordNumber(int32_t Value);
  // SetToBegin's (SetToEnd's) step before the first (after the last)
  // record: the record is read again only when the step moved.
  void StepOverBound(int32_t Count);
  void RefreshRangeAndFilters();
  // The tree position (page copy, entry, sequence number) of a place the
  // key list gave, found where it is asked for; false when the tree lacks
  // the key (the position is then empty).
  bool ResolveListPosition();

  int32_t RecordCount() const;
  int32_t RecordNumber();
  int32_t PhysicalRecordNumber() const;

  // The sideways walk of an operation: a new operation starts counting,
  // without a step taken.
  void BeginWalk() {
    FWalkPages = 0;
    FStepTaken = 0;
  }
  void CountSidewaysStep(bool Forward);
  // The range's bounds or the index's settings changed: what steps proved
  // against them (a record inside the range, a leaf copy fit to walk) no
  // longer holds.
  void ForgetProofs() {
    FRangeProof = {};
    FCheckedCopy = {};
  }

  // The entry lies in the range and its record passes the filters: an
  // index-order move would stop at it.
  bool EntryVisited(const TPageEntries& Page, uint32_t KeyCounter) const;

 private:
  // The neighbour through Link as the position's page, or false (a change
  // seen, or no entries: Restart, nothing held).
  bool MoveToNeighbour(TLeafPosition& Position, int32_t Link, bool Forward, bool& Restart);
  using TStep = bool (TCursorNavigation::*)(TLeafPosition&, bool&, bool&);
  // Repeats Step until the record at the position is visible; Moved when
  // any step moved.
  bool StepUntilVisible(TLeafPosition& Position, bool& Moved, bool& Restart, TStep Step);
  // Passes the hidden entries from the position on in its leaf, in one loop
  // over their record numbers: the position stops on the first visible one,
  // else on the leaf's last (Forward) or first entry, whose step leaves it.
  void SkipHiddenInLeaf(TLeafPosition& Position, bool Forward) const;
  bool Visible(int32_t RecordNumber) const;
  bool EntryInRange(const TPageEntries& Page, uint32_t KeyCounter) const;
  void GotoFirstInList();
  void GotoLastInList();
  bool TryGotoFirst(bool& Restart);
  bool TryGotoLast(bool& Restart);
  void MoveByInList(int64_t Count);
  // The steps of an index-order move that stay in the current leaf, taken
  // in the cursor's copy of it while that copy is known to be the cached
  // page (no fetch): Count less the steps taken; true when none is left.
  bool StepInLeafCopy(int64_t& Count);
  // The entry after (before) At in the copy that the move would stop at,
  // or 0 when the step leaves the leaf or the range.
  uint32_t NextVisitedInCopy(const TPageEntries& Entries, uint32_t At, bool Forward) const;
  void MoveByPhysical(int64_t Count);
  // One attempt of an index-order move; false when the cursor had to re-find
  // its record (the move is repeated), Count then adjusted. Restarts counts
  // the move's restarts.
  bool TryMoveBy(int64_t& Count, int& Restarts);
  void SetToSequenceInList(int32_t Value);
  bool TrySetToSequence(int32_t Value, bool& Restart);
  // Which way the cursor now stands from the place of the record it stood
  // on (its number, its key in FStoodKey): 1 after it, -1 before, 0 on it.
  int8_t SideOfPlace(int32_t Record) const;
  // The cursor on Known, the place a change just put the current record's
  // key (or KeptPlace), without a descent, FRepositionKey taken from the
  // entry: false, nothing changed, when a range, filters or a key list
  // decide the place, or the leaf's entry there is not that record's.
  // Known.Follows: the place of the key after the removed one
  // (FRepositionKey), which the entry there must follow.
  bool TakeKnownPlace(const TKeyPlace& Known);
  // Places the cursor on list entry Index: its record, the tree position
  // left pending (ResolveListPosition); false for no such entry.
  bool PlaceOnListEntry(int32_t Index);
  // Whether the current record is visible: the filters' verdict, or without
  // filters a live record, inside the range unless that is proven.
  bool CurrentRecordVisible();
  bool AnyFilterActive() const;
  // The current record lies inside the range: its key was checked, or an
  // in-leaf step reached it from a proven entry comparing its key with the
  // bound it walks towards (the leaf's order gives the other bound). Holds
  // for that record while the index file's cache stamp stands (no index
  // block changed or left, no other process's change seen) and until the
  // range or the index changes.
  bool RangeProven() const;
  void ProveRange();

  TDataCursor& C;
  // The current record's key of a reposition, kept from call to call (an
  // append repositions once per record).
  std::vector<uint8_t> FRepositionKey;
  // The key RepositionCurrentRecord searched for.
  std::vector<uint8_t> FStoodKey;
  // 1 (-1): a reposition left the cursor on the record after (before) the
  // one it stood on; the next forward (backward) step is taken.
  int8_t FStepTaken = 0;
  int32_t FWalkPages = 0;
  bool FWalkForward = true;
  struct TRangeProof {
    int32_t Record = 0;
    uint64_t IndexStamp = 0;
  };
  TRangeProof FRangeProof;
  // The leaf copy last found fit for an in-leaf step (a leaf of the current
  // index's settings within the file): its version and the index file's
  // cache stamp when the copy was taken.
  struct TCheckedCopy {
    uint64_t Version = 0;
    uint64_t Stamp = 0;
  };
  TCheckedCopy FCheckedCopy;
  bool CopyFitToWalk();
};

}  // namespace nimbra
