/*
 * Decides which records a cursor shows, using a bitmap for each filter, one for the range, a
 * combined one, and a sorted key list when few enough records pass. A change of view keeps a fixed
 * order: active flags, FFiltersInEffect, the single bitmaps, their combination, the key list, and
 * last the cursor's place. Each step reads what the one before it left. TOperation holds the read
 * lock around such work and may be nested. Changes to one record come through the hooks near the
 * end, which correct the filters' bits and the key list without a full build.
 */
#include "engine/cursor/cursor_filters.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/btree_search.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/key_ranges.h"
#include "engine/cursor/text_search.h"
#include "engine/expr/exp_types.h"
#include "engine/storage/data_record.h"
#include "engine/storage/index_records.h"

namespace nimbra {

// ---- One filter ---------------------------------------------------------------------------------

TCursorFilter::TCursorFilter(TDataCursor& Cursor, bool UseExisting, bool Costs)
    : FDataCursor(Cursor), FUseExistingBitmaps(UseExisting), FCosts(Costs) {}

// Stores a verdict reached elsewhere without running the filter's own test. A record outside the
// bit count answers false even when Passes is true.
bool TCursorFilter::TakeVerdict(int32_t RecordToVerify, bool Passes) {
  if (!HasBit(RecordToVerify)) return false;
  if (Passes)
    FFilterBitmap.SetBit(RecordToVerify);
  else
    FFilterBitmap.ClearBit(RecordToVerify);
  return Passes;
}

bool TCursorFilter::VerifyRecord(int32_t RecordToVerify, uint8_t* RecordBuffer) {
  if (!HasBit(RecordToVerify)) return false;
  // The bit is set before the test and cleared only after a negative verdict, so an error that
  // leaves this method leaves the bit set.
  FFilterBitmap.SetBit(RecordToVerify);
  bool passes = false;
  try {
    passes = EvaluateRecord(RecordBuffer, RecordToVerify);
  } catch (const ENIMBRAEngineError& error) {
    // The deleted-record error counts as a negative verdict: passes is still false and the bit is
    // cleared below.
    if (error.ErrorCode() != NIMBRA_KEYORRECDELETED) throw;
  }
  if (!passes) FFilterBitmap.ClearBit(RecordToVerify);
  return passes;
}

void TCursorFilter::DeleteRecord(int32_t RecordDeleted) {
  if (RecordDeleted >= 1 && RecordDeleted <= FFilterBitmap.BitCount()) FFilterBitmap.ClearBit(RecordDeleted);
}

TCallbackFilter::TCallbackFilter(TDataCursor& Cursor, void* ClientData, pFilterFunction Callback, bool UseExisting)
    : TCursorFilter(Cursor, UseExisting, false), FClientData(ClientData), FCallbackFunction(Callback) {}

// No index can answer a callback, so each record of the start set is read and handed to
// EvaluateRecord.
void TCallbackFilter::Update(uint8_t UpperOperator) {
  SetLevel(olNone);
  DataCursor().Filters().EvaluateFilterRecords(
      FilterBitmap(), [this](uint8_t* Record, int32_t Number) { return EvaluateRecord(Record, Number); },
      UpperOperator);
}

bool TCallbackFilter::EvaluateRecord(uint8_t* RecordBuffer, int32_t RecordNum) {
  TDataCursor& cursor = DataCursor();
  return FCallbackFunction(FClientData, cursor, cursor.DataTable().RecordSize(), RecordBuffer, RecordNum);
}

// ---- Operations and the read lock -----------------------------------------------------------

TCursorFilters::TOperation::TOperation(TCursorFilters& Owner) : FOwner(Owner), FOutermost(!Owner.FInOperation) {
  // Only the outermost operation locks and unlocks. Nested ones, such as EvaluateFilterRecords
  // inside ActivateFilter, do nothing here or in the destructor.
  if (!FOutermost) return;
  // Noted before the lock call, because afterwards it could no longer be told whether the caller
  // already held the lock.
  FOwner.FCallerHeldReadLock = FOwner.TableReadLocked();
  // Set before locking: looking for changes can refresh the filters, and the operations that
  // refresh opens must find themselves nested.
  FOwner.FInOperation = true;
  try {
    FOwner.FCursor.ReadLockOrCheckChanges();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the flag has to be taken back here.
    FOwner.FInOperation = false;
    throw;
  }
}

TCursorFilters::TOperation::~TOperation() {
  if (!FOutermost) return;
  FOwner.FInOperation = false;
  // A lock the caller held before the operation stays with the caller.
  if (FOwner.FCallerHeldReadLock) return;
  try {
    FOwner.FCursor.ReadUnlockTable();
  } catch (...) {
    // An unlock failure must not replace the operation's error.
  }
}

// A cursor without a table, or a table without a lock object, counts as not locked.
bool TCursorFilters::TableReadLocked() const {
  if (!FCursor.HasDataTable()) return false;
  const TDataTableLocks* locks = FCursor.DataTable().DataTableLocks();
  return locks != nullptr && locks->HasLockState(lsReadLocked);
}

void TCursorFilters::ReleaseReadLockStep() {
  if (!FBuilding || !FInOperation || FCallerHeldReadLock || FCursor.DataTable().StrictChangeDetection()) return;
  FCursor.ReadUnlockTable();
}

// ---- State ----------------------------------------------------------------------------------

TCursorFilters::TCursorFilters(TDataCursor& Cursor)
    : FCursor(Cursor), FKeyRanges(std::make_unique<TKeyRanges>(Cursor)),
      FTextSearch(std::make_unique<TTextSearch>(Cursor)) {}

TCursorFilters::~TCursorFilters() { Clear(); }

int32_t TCursorFilters::RecordsUsed() const { return FCursor.HasDataTable() ? FCursor.PhysicalRecordsUsed() : 0; }

// A range is a pair of index keys, so it has no say while the cursor walks in physical order.
bool TCursorFilters::RangeApplies() const { return FCursor.RangeInEffect() && !FCursor.IsPhysicalNavigation(); }

void TCursorFilters::CheckFiltersInEffect() {
  const bool active =
      std::any_of(FFilters.begin(), FFilters.end(), [](const auto& Filter) { return Filter->IsActive(); });
  // Physical navigation counts as in effect even with no active filter; CombineFilterBitmaps then
  // sets the bit of every used slot.
  FFiltersInEffect = active || FCursor.IsPhysicalNavigation();
}

// ---- The filters ------------------------------------------------------------------------------

int32_t TCursorFilters::InsertFilter(std::unique_ptr<TCursorFilter> Filter) {
  if (FilterCount() >= kMaxFilters)
    FCursor.DataEngine().RaiseError(NIMBRA_INTERNALLIMIT, {.DatabaseName = FCursor.ProperDataDirectoryName(),
                                                           .TableName = FCursor.ProperTableName()});
  FFilterHandles.AddObject(Filter.get(), false);
  auto at = FFilters.end();
  // Filters that start from others' bitmaps stay behind those that don't. With A and B plain and R
  // reusing, a new plain filter C gives A, B, C, R, so R can build on C as well; a new reusing
  // filter goes to the end.
  if (!Filter->UseExistingBitmaps())
    at = std::find_if(FFilters.begin(), FFilters.end(), [](const auto& F) { return F->UseExistingBitmaps(); });
  const int32_t handle = Filter->Handle();
  FFilters.insert(at, std::move(Filter));
  return handle;
}

TCursorFilter& TCursorFilters::FindFilter(int32_t FilterHandle) const {
  // Zero, negative and unknown handles all end in NIMBRA_NOSUCHFILTER, so the returned reference
  // is to a filter in the table.
  auto* filter = dynamic_cast<TCursorFilter*>(FilterHandle > 0 ? FFilterHandles.FindObject(FilterHandle) : nullptr);
  if (filter == nullptr)
    FCursor.DataEngine().RaiseError(NIMBRA_NOSUCHFILTER, {.DatabaseName = FCursor.ProperDataDirectoryName(),
                                                          .TableName = FCursor.ProperTableName()});
  return *filter;
}

// What ActivateFilter puts back when a build fails. Bitmaps and Active are matched to FFilters by
// position, so the filter list must not change between SaveView and RestoreView. Settled stamps
// are not kept.
struct TCursorFilters::TSavedView {
  std::vector<bool> Active;
  std::vector<TDataBitmap> Bitmaps;
  TDataBitmap FilterBitmap;
  int32_t FilterRecordCount = 0;
  TFilterKeyList FilterKeys;
  int32_t FilterKeyIndexPos = -1;
  int32_t FilterKeyPos = 0;
};

// Copies every filter's bitmap, inactive ones included, so its cost grows with the number of
// filters and the size of the table.
TCursorFilters::TSavedView TCursorFilters::SaveView() const {
  TSavedView view;
  view.Active = ActiveFlags();
  for (const auto& filter : FFilters) view.Bitmaps.push_back(filter->FilterBitmap());
  view.FilterBitmap = FFilterBitmap;
  view.FilterRecordCount = FFilterRecordCount;
  view.FilterKeys = FFilterKeys;
  view.FilterKeyIndexPos = FFilterKeyIndexPos;
  view.FilterKeyPos = FFilterKeyPos;
  return view;
}

std::vector<bool> TCursorFilters::ActiveFlags() const {
  std::vector<bool> active;
  active.reserve(FFilters.size());
  for (const auto& filter : FFilters) active.push_back(filter->IsActive());
  return active;
}

void TCursorFilters::RestoreActiveFlags(const std::vector<bool>& Active) {
  for (size_t i = 0; i < FFilters.size() && i < Active.size(); ++i) FFilters[i]->SetActive(Active[i]);
  CheckFiltersInEffect();
}

void TCursorFilters::RestoreView(TSavedView& View) {
  // The stamps may describe bitmaps from the failed build, not the ones moved back in, so no bit
  // may be taken as settled.
  UnsettleBits();
  for (size_t i = 0; i < FFilters.size() && i < View.Bitmaps.size(); ++i)
    FFilters[i]->FilterBitmap() = std::move(View.Bitmaps[i]);
  // Also recomputes FFiltersInEffect from the restored flags.
  RestoreActiveFlags(View.Active);
  FFilterBitmap = std::move(View.FilterBitmap);
  FFilterRecordCount = View.FilterRecordCount;
  FFilterKeys = std::move(View.FilterKeys);
  FFilterKeyIndexPos = View.FilterKeyIndexPos;
  FFilterKeyPos = View.FilterKeyPos;
}

void TCursorFilters::RefreshView(TPlacement Placement) {
  // Must come before BuildFilterKeys, which takes both the visible bits and FFilterRecordCount
  // from it.
  CombineFilterBitmaps();
  BuildFilterKeys();
  if (Placement == TPlacement::Reposition) FCursor.RepositionCurrentRecord();
}

void TCursorFilters::ActivateFilter(int32_t FilterHandle, TPlacement Placement) {
  // The handle is looked up before anything changes, so an unknown one raises with the view
  // untouched. Handle 0 stands for all filters.
  TCursorFilter* one = FilterHandle != 0 ? &FindFilter(FilterHandle) : nullptr;
  if (FCursor.IsRemote()) return SetActiveRemotely(one, true);
  TOperation operation(*this);
  // Saved after the operation has begun: taking the lock may refresh the view, and a later failure
  // should return to the refreshed one.
  TSavedView saved = SaveView();
  // Opened before the bitmaps are built, so that index scans can collect keys on the way, and
  // still open when BuildFilterKeys looks for them.
  TKeyCaptureScope capture(*this);
  try {
    for (const auto& filter : FFilters)
      if (one == nullptr || filter.get() == one) filter->SetActive(true);
    // UpdateFilterBitmap skips inactive filters and the combining step needs FFiltersInEffect, so
    // flags and summary are settled before the build.
    CheckFiltersInEffect();
    FCursor.FSearch->CalcRangeSequenceNumbers();
    const auto start = std::chrono::steady_clock::now();
    {
      TBuildPhase building(*this);
      if (one != nullptr)
        UpdateFilterBitmap(*one, false);
      else
        UpdateFilterBitmaps();
    }
    FFilterExecutionTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CombineFilterBitmaps();
    BuildFilterKeys();
  } catch (...) {
    RestoreView(saved);
    // The range numbers were worked out with the new flags above and have to follow the restored
    // ones.
    FCursor.FSearch->CalcRangeSequenceNumbers();
    throw;
  }
  // Outside the try block: an error while repositioning reaches the caller with the filter active
  // and its bitmaps built.
  if (Placement == TPlacement::Reposition) FCursor.RepositionCurrentRecord();
}

void TCursorFilters::DeactivateFilter(int32_t FilterHandle) {
  TCursorFilter* one = FilterHandle != 0 ? &FindFilter(FilterHandle) : nullptr;
  if (FCursor.IsRemote()) return SetActiveRemotely(one, false);
  TOperation operation(*this);
  for (const auto& filter : FFilters)
    if (one == nullptr || filter.get() == one) filter->SetActive(false);
  CheckFiltersInEffect();
  FCursor.FSearch->CalcRangeSequenceNumbers();
  // BuildFilterKeys returns at once when no filter is in effect, so the old keys would otherwise
  // stay in the list.
  if (!FFiltersInEffect) ClearFilterKeys();
  // Before RefreshView, since the combined bitmap is made from the bitmaps rebuilt here.
  RebuildReusingFilters();
  RefreshView();
}

// The filters leave the view before the operation looks for changes, so the
// refresh a change brings builds only the filters that stay. Should the
// operation fail (the read lock refused), they are in the view again.
void TCursorFilters::DropFilter(int32_t FilterHandle, TPlacement Placement) {
  TCursorFilter* one = FilterHandle != 0 ? &FindFilter(FilterHandle) : nullptr;
  if (FCursor.IsRemote()) return DropRemotely(one);
  // Kept apart from the operation because the flags change before the lock is taken, and a refused
  // lock must be able to undo that.
  const std::vector<bool> active = ActiveFlags();
  for (const auto& filter : FFilters)
    if (one == nullptr || filter.get() == one) filter->SetActive(false);
  CheckFiltersInEffect();
  std::optional<TOperation> operation;
  try {
    operation.emplace(*this);
  } catch (...) {
    RestoreActiveFlags(active);
    throw;
  }
  RemoveFilters(one);
  FCursor.FSearch->CalcRangeSequenceNumbers();
  if (!FFiltersInEffect) ClearFilterKeys();
  RebuildReusingFilters();
  RefreshView(Placement);
}

void TCursorFilters::RemoveFilters(TCursorFilter* One) {
  for (auto it = FFilters.begin(); it != FFilters.end();) {
    if (One != nullptr && it->get() != One) {
      ++it;
      continue;
    }
    // That pointer is compared by address during builds and checks, so it must not outlast the
    // filter.
    if (it->get() == FRangeServedFilter) ForgetRangeServedFilter();
    // The handle table refers to the object without owning it; the entry goes while the filter
    // still exists, and erase then frees it.
    FFilterHandles.RemoveObject(it->get(), false);
    it = FFilters.erase(it);
  }
  CheckFiltersInEffect();
}

// A filter that started from the bitmaps of the filters before it keeps
// their narrowing in its own bitmap: once one of them leaves the view, the
// filter is built again from those that remain.
void TCursorFilters::RebuildReusingFilters() {
  if (!FFiltersInEffect || RecordsUsed() == 0) return;
  bool range_scanned = false;
  for (const auto& filter : FFilters) {
    // A fully optimized filter is skipped because UpdateFilterBitmap never starts it from other
    // filters' bits, so nothing of the departed filter is in its bitmap.
    if (!filter->IsActive() || !filter->UseExistingBitmaps() || filter->OptimizeLevel() == olFull) continue;
    UpdateFilterBitmap(*filter, range_scanned);
    // The first rebuild scans the range and the later ones use the same FRangeBitmap.
    range_scanned = true;
  }
}

void TCursorFilters::RebuildFilter(TCursorFilter& Filter, TPlacement Placement) {
  // Forgotten first, or UpdateFilterBitmap could take the range's bits for this filter and return
  // without calling Update.
  if (&Filter == FRangeServedFilter) ForgetRangeServedFilter();
  TOperation operation(*this);
  {
    TBuildPhase building(*this);
    UpdateFilterBitmap(Filter, false);
  }
  RefreshView(Placement);
}

// For two conditions that must both hold, one index-served side still narrows the records: full
// with none gives partial.
TOptimizeLevel TCursorFilters::EvaluateAndOptimizeLevels(TOptimizeLevel Left, TOptimizeLevel Right) {
  if (Left == olFull && Right == olFull) return olFull;
  if (Left == olNone && Right == olNone) return olNone;
  return olPartial;
}

// For alternatives, a side no index serves can admit any record, so full with none gives none,
// where the AND rule gives partial.
TOptimizeLevel TCursorFilters::EvaluateOrOptimizeLevels(TOptimizeLevel Left, TOptimizeLevel Right) {
  if (Left == olFull && Right == olFull) return olFull;
  if (Left != olNone && Right != olNone) return olPartial;
  return olNone;
}

TOptimizeLevel TCursorFilters::FilterOptimizeLevel() const {
  if (FFilters.empty()) return olNone;
  TOptimizeLevel level = FFilters.front()->OptimizeLevel();
  // Inactive filters are counted too. Levels full, full, none combine to full and then to partial.
  for (size_t i = 1; i < FFilters.size(); ++i) level = EvaluateAndOptimizeLevels(level, FFilters[i]->OptimizeLevel());
  return level;
}

bool TCursorFilters::HasActiveCallbackFilter() const {
  return std::any_of(FFilters.begin(), FFilters.end(),
                     [](const auto& F) { return F->IsActive() && F->IsCallbackFilter(); });
}

void TCursorFilters::SetCallbackClientData(void* NewClientData) {
  for (const auto& filter : FFilters)
    if (auto* callback = dynamic_cast<TCallbackFilter*>(filter.get())) callback->SetClientData(NewClientData);
}

// ---- Record by record -------------------------------------------------------------------------

uint8_t* TCursorFilters::RecordCopy(const uint8_t* RecordBuffer) {
  const size_t size = FCursor.DataTable().RecordSize();
  FRecordCopy.resize(std::max<size_t>(size, 1));
  // The caller may pass the copy itself, in which case there is nothing to move. The result is
  // valid until FRecordCopy is next filled.
  if (RecordBuffer != FRecordCopy.data()) std::memmove(FRecordCopy.data(), RecordBuffer, size);
  return FRecordCopy.data();
}

void TCursorFilters::EvaluateFilterRecords(TDataBitmap& Bitmap, const TRecordTest& Test, uint8_t UpperOperator) {
  if (Bitmap.BitCount() == 0) return;
  TOperation operation(*this);
  // Without a narrowing start set every record is a candidate; with eoAND the bits handed in are
  // the candidates and no other record is read.
  if (UpperOperator != eoAND) Bitmap.SetBits();
  const int32_t visits = UpperOperator == eoAND ? Bitmap.TotalBitsSet() : Bitmap.BitCount();
  // The number of records between two calls of ReleaseReadLockStep: 1000 visits and a
  // MaxReadLockCount of 50 give 20. Both max calls guard the arithmetic, one against dividing by
  // zero here, the other against a step of 0 in the remainder below.
  const int32_t step = std::max(1, visits / std::max<int32_t>(1, FCursor.DataEngine().MaxReadLockCount()));
  int32_t visited = 0;
  for (int32_t n = 0; Bitmap.NextBitSet(n);) {
    // The private copy the test may use (BLOB reads write handles into it).
    FCursor.ReadRecordBytes(n, FRecordCopy);
    uint8_t* copy = FRecordCopy.data();
    bool passes = false;
    // A deleted record loses its bit without the test being run on it.
    if (copy[0] != kRecordDeleted) {
      try {
        passes = Test(copy, n);
      } catch (const ENIMBRAEngineError& error) {
        if (error.ErrorCode() != NIMBRA_KEYORRECDELETED) throw;
      }
    }
    // Clearing the bit just visited doesn't disturb the walk, which goes on from n.
    if (!passes) Bitmap.ClearBit(n);
    if (++visited % step == 0) ReleaseReadLockStep();
  }
}

// For bitmaps whose bits did not come from reading records: each set bit's record is read once and
// deleted ones drop out. Bits are only cleared here, never set.
void TCursorFilters::RemoveDeletedFromBitmap(TDataBitmap& Bitmap) {
  if (Bitmap.BitCount() == 0) return;
  TOperation operation(*this);
  const int32_t step =
      std::max(1, Bitmap.TotalBitsSet() / std::max<int32_t>(1, FCursor.DataEngine().MaxReadLockCount()));
  int32_t visited = 0;
  for (int32_t n = 0; Bitmap.NextBitSet(n);) {
    FCursor.ReadRecordBytes(n, FRecordCopy);
    if (FRecordCopy[0] == kRecordDeleted) Bitmap.ClearBit(n);
    if (++visited % step == 0) ReleaseReadLockStep();
  }
}

// ---- The key list -------------------------------------------------------------------------------

void TFilterKeyList::Reset(uint16_t KeySize) {
  FKeySize = KeySize;
  FKeys.clear();
  FRecords.clear();
  ForgetRecords();
}

void TFilterKeyList::KeepRecords(uint32_t RecordSize) {
  FRecordSize = RecordSize;
  FRecordBytes.clear();
  // Sized from the capacity of FRecords, so Reserve has to come before this call for the space to
  // be of use.
  FRecordBytes.reserve(FRecords.capacity() * RecordSize);
}

void TFilterKeyList::ForgetRecords() {
  FRecordSize = 0;
  FRecordBytes.clear();
}

void TFilterKeyList::Reserve(size_t Count) {
  FKeys.reserve(Count * FKeySize);
  FRecords.reserve(Count);
}

// Puts the entry at the end without looking at the order; callers append in key order or sort
// afterwards. RecordBytes is read only while records are kept.
void TFilterKeyList::Append(const uint8_t* Key, int32_t Record, const uint8_t* RecordBytes) {
  FKeys.insert(FKeys.end(), Key, Key + FKeySize);
  FRecords.push_back(Record);
  if (FRecordSize != 0) FRecordBytes.insert(FRecordBytes.end(), RecordBytes, RecordBytes + FRecordSize);
}

void TFilterKeyList::Insert(int32_t Index, const uint8_t* Key, int32_t Record) {
  // No record bytes come with an inserted key, and a gap would shift those of every later entry,
  // so the list gives up all of them.
  ForgetRecords();
  // Keys lie end to end without separators. With a key size of 12, index 3 starts at byte 36; the
  // wider type keeps that product from overflowing in a long list.
  FKeys.insert(FKeys.begin() + static_cast<ptrdiff_t>(Index) * FKeySize, Key, Key + FKeySize);
  FRecords.insert(FRecords.begin() + Index, Record);
}

void TFilterKeyList::Erase(int32_t Index) {
  const auto first = FKeys.begin() + static_cast<ptrdiff_t>(Index) * FKeySize;
  FKeys.erase(first, first + FKeySize);
  FRecords.erase(FRecords.begin() + Index);
  if (FRecordSize == 0) return;
  const auto bytes = FRecordBytes.begin() + static_cast<ptrdiff_t>(Index) * FRecordSize;
  FRecordBytes.erase(bytes, bytes + FRecordSize);
}

// Order names old places in their new sequence: {2, 0, 1} puts the third entry first. Key, record
// number and kept bytes move together through Append.
void TFilterKeyList::Permute(const std::vector<int32_t>& Order) {
  TFilterKeyList sorted;
  sorted.Reset(FKeySize);
  sorted.Reserve(Order.size());
  if (FRecordSize != 0) sorted.KeepRecords(FRecordSize);
  for (const int32_t i : Order) sorted.Append(Key(i), Record(i), RecordBytes(i));
  *this = std::move(sorted);
}

const uint8_t* TCursorFilters::ListedRecord(int32_t RecordNumber) const {
  // Looks only at the current list position and doesn't search. A list for another index, or a
  // position on a different record, gives null.
  const int32_t place = FFilterKeyPos;
  if (!HasFilterKeys() || place < 0 || place >= FilterKeyCount() || FilterKeyRecord(place) != RecordNumber)
    return nullptr;
  return FFilterKeys.RecordBytes(place);
}

bool TCursorFilters::KeyListOfCurrentIndex() const {
  // Keys built for another index can't be compared with this one's, so both the index position and
  // the key size must match.
  return FFilterKeyIndexPos == FCursor.IndexPos() && FFilterKeys.KeySize() == FCursor.KeySize();
}

bool TCursorFilters::HasFilterKeys() const {
  return FFiltersInEffect && !FFilterKeys.Empty() && KeyListOfCurrentIndex();
}

// Binary search in the index's own order. On a miss Index is where the key belongs: for 25 among
// 10, 20, 30, 40 it tests 20, then 30, and ends with Index 2. An empty list gives Index 0 and
// false.
bool TCursorFilters::FindFilterKey(const uint8_t* Key, int32_t& Index) const {
  int32_t lower = 0;
  int32_t upper = FilterKeyCount() - 1;
  while (lower <= upper) {
    const int32_t middle = lower + (upper - lower) / 2;
    const int c = FCursor.CompareKeys(FilterKey(middle), Key, FFilterKeys.KeySize());
    if (c == 0) {
      Index = middle;
      return true;
    }
    if (c < 0)
      lower = middle + 1;
    else
      upper = middle - 1;
  }
  Index = lower;
  return false;
}

void TCursorFilters::ClearFilterKeys() {
  // Empties the list but keeps its key size.
  FFilterKeys.Reset(FFilterKeys.KeySize());
  FFilterKeyPos = 0;
}

// ---- Bitmaps --------------------------------------------------------------------------------

void TCursorFilters::FitBitCounts(int32_t Used) {
  // Inactive filters keep their old bit count; UpdateFilterBitmap fits it when they are built
  // again.
  for (const auto& filter : FFilters)
    if (filter->IsActive()) filter->FilterBitmap().SetBitCount(Used);
  FFilterBitmap.SetBitCount(Used);
  FRangeBitmap.SetBitCount(Used);
}

void TCursorFilters::UpdateRangeBitmap() {
  FRangeBitmap.SetBitCount(RecordsUsed());
  TOperation operation(*this);
  FCursor.FSearch->ScanRangeToBitmap(FCursor.BeginKey(), FCursor.EndKey(), FRangeBitmap);
}

// Makes the start set, then lets the filter narrow it. Of 1000 records, let the range hold 100 and
// an earlier active filter pass 10 of those: a reusing filter that is not fully optimized starts
// with 10 bits and eoAND. With no range and no reuse it starts with 1000 bits and 0.
void TCursorFilters::UpdateFilterBitmap(TCursorFilter& Filter, bool RangeScanned) {
  const int32_t used = RecordsUsed();
  if (!Filter.IsActive() || used == 0) return;
  FFilterBitmap.SetBitCount(used);
  TDataBitmap& bitmap = Filter.FilterBitmap();
  uint8_t upper = 0;
  if (RangeApplies()) {
    if (!RangeScanned) UpdateRangeBitmap();
    bitmap.Assign(FRangeBitmap);
    upper = eoAND;
  } else {
    bitmap.SetBitCount(used);
    bitmap.SetBits();
  }
  if (Filter.OptimizeLevel() != olFull && Filter.UseExistingBitmaps()) {
    for (const auto& before : FFilters) {
      // Only filters ahead of this one count, as those behind it may not have been built yet in
      // this pass.
      if (before.get() == &Filter) break;
      if (!before->IsActive()) continue;
      // With no range the first earlier bitmap replaces the full set; after a range or another
      // filter it can only narrow what is there.
      if (upper == 0)
        bitmap.Assign(before->FilterBitmap());
      else
        bitmap.AndBits(before->FilterBitmap());
      upper = eoAND;
    }
  }
  bitmap.SetBitCount(used);
  // Dropped before the build, so a failing Update can't leave old stamps beside half-built bits.
  Filter.SetSettledAt(std::nullopt);
  // A condition the range answers exactly admits the range's records: its
  // bitmap is the range's, not built again from the same index.
  if (&Filter == FRangeServedFilter && RangeApplies() && Filter.OptimizeLevel() == olFull) return;
  // Read before the build and again after it: if they differ, the table changed meanwhile and the
  // bits may mix two states.
  const TTableStamps before = TableStamps();
  Filter.Update(upper);
  // Built from the whole table (no range, no other filter's bits in it),
  // outside a transaction (whose rollback takes the stamps back).
  if (upper == 0 && Filter.VerdictFollowsRecord() && !FCursor.DataTable().InTransaction() &&
      TableStamps() == before)
    Filter.SetSettledAt(before);
}

// The cursor's own change keeps the bits current but is not trusted to
// move the stamps in every case: the bits are tested again until the next
// build.
void TCursorFilters::UnsettleBits() {
  for (const auto& filter : FFilters) filter->SetSettledAt(std::nullopt);
}

TTableStamps TCursorFilters::TableStamps() const {
  const TDataTable& table = FCursor.DataTable();
  return {table.LastDataUpdateStamp(), table.LastIndexUpdateStamp(), table.LastBlobUpdateStamp()};
}

void TCursorFilters::UpdateFilterBitmaps() {
  const int32_t used = RecordsUsed();
  if (!FFiltersInEffect || used == 0) return;
  FitBitCounts(used);
  // Scanned once for all filters; the true passed below stops each of them from scanning it again.
  if (RangeApplies()) UpdateRangeBitmap();
  for (const auto& filter : FFilters)
    if (filter->IsActive()) UpdateFilterBitmap(*filter, true);
}

void TCursorFilters::CombineFilterBitmaps() {
  if (!FFiltersInEffect) return;
  const int32_t used = RecordsUsed();
  if (used == 0) {
    FFilterBitmap.SetBitCount(0);
    FFilterRecordCount = 0;
    return;
  }
  FitBitCounts(used);
  bool any = false;
  // Uses FRangeBitmap as it stands, so the range has to have been scanned by an earlier step.
  if (RangeApplies()) {
    FFilterBitmap.Assign(FRangeBitmap);
    any = true;
  } else {
    FFilterBitmap.SetBits();
  }
  for (const auto& filter : FFilters) {
    if (!filter->IsActive()) continue;
    FFilterBitmap.AndBits(filter->FilterBitmap());
    any = true;
  }
  // Without a range or an active filter every used slot's bit is set,
  // deleted ones included: the count is the table's.
  FFilterRecordCount = any ? std::min(FFilterBitmap.TotalBitsSet(), FCursor.TotalRecordCount())
                           : FCursor.TotalRecordCount();
}

void TCursorFilters::BuildFilterKeys() {
  if (!FFiltersInEffect) return;
  // The old list goes before the checks below, so that when one of them declines to build, no
  // stale keys remain.
  ClearFilterKeys();
  const int32_t used = RecordsUsed();
  if (used == 0 || FCursor.IsPhysicalNavigation() || FCursor.RangeInEffect() || FFilterRecordCount <= 0) return;
  // Too many visible records make a list not worth its memory, and the cursor does without one.
  if (static_cast<int64_t>(FFilterRecordCount) > MaxFilterKeys()) return;
  FFilterKeys.Reset(FCursor.KeySize());
  FFilterKeys.Reserve(static_cast<size_t>(FFilterRecordCount));
  // Recorded with the key size above; KeyListOfCurrentIndex later compares both to tell whether
  // the list still fits the cursor.
  FFilterKeyIndexPos = FCursor.IndexPos();
  if (!TakeCapturedKeys()) ReadFilterKeys();
}

TCursorFilters::TKeyCaptureScope::TKeyCaptureScope(TCursorFilters& Owner) : FOwner(Owner) {
  TDataCursor& cursor = Owner.FCursor;
  const int64_t most = Owner.MaxFilterKeys();
  // Capture is capped at the longest list BuildFilterKeys would accept, with 0 in place of a
  // negative limit.
  cursor.FSearch->StartKeyCapture(cursor.IndexPos(), cursor.KeySize(), most > 0 ? static_cast<size_t>(most) : 0);
}

TCursorFilters::TKeyCaptureScope::~TKeyCaptureScope() { FOwner.FCursor.FSearch->StopKeyCapture(); }

int64_t TCursorFilters::MaxFilterKeys() const {
  // A percentage of the records used, rounded down: a threshold of 5 allows 50 keys for 1000
  // records, but none for 19. The 64-bit factor keeps the product from overflowing on large
  // tables.
  return FCursor.DataEngine().FilterIndexThreshhold() * int64_t{RecordsUsed()} / 100;
}

// Each visible record is read for its key; up to kMaxListedRecordBytes the
// list keeps the record too, so that a walk through the list, whose order
// is not the file's, reads none again (a small cache would have lost it).
// The records come in their numbers' order; when their keys do too (keys
// appended in the table's order) the list is not sorted again.
void TCursorFilters::ReadFilterKeys() {
  const uint16_t size = FCursor.KeySize();
  const uint32_t record_size = FCursor.DataTable().RecordSize();
  if (static_cast<int64_t>(FFilterRecordCount) * record_size <= kMaxListedRecordBytes)
    FFilterKeys.KeepRecords(record_size);
  std::vector<uint8_t> key(kMaxKeySize, 0);
  bool in_order = true;
  for (int32_t bit = 0; FFilterBitmap.NextBitSet(bit);) {
    // A visible bit beyond the records in use has no record to read, so it is reported as index
    // corruption.
    if (bit > FCursor.PhysicalRecordsUsed()) FCursor.RaiseIndexError(NIMBRA_INDEXCORRUPT);
    // Valid until the next call into the data cache: the key is built and
    // the bytes are kept before that.
    const uint8_t* record = FCursor.PeekRecord(bit, 0);
    if (record[0] == kRecordDeleted) continue;
    FCursor.GetKeyValues(record, key.data());
    const int32_t last = FFilterKeys.Count() - 1;
    // Once one key is out of order the comparisons stop, since the list will be sorted anyway.
    // Equal neighbours still count as in order.
    if (in_order && last >= 0 && FCursor.CompareKeys(FFilterKeys.Key(last), key.data(), size) > 0) in_order = false;
    FFilterKeys.Append(key.data(), bit, record);
  }
  if (!in_order)
    FFilterKeys.Sort([&](const uint8_t* A, const uint8_t* B) { return FCursor.CompareKeys(A, B, size) < 0; });
}

// The keys the build's scans of the current index found, when their
// records are exactly the visible ones (each once): the list then needs no
// record read. Anything else (a record the scans did not reach, a deleted
// one, an index entry twice with two keys) leaves it to ReadFilterKeys.
bool TCursorFilters::TakeCapturedKeys() {
  // The list is not touched until every check has passed, so a false answer leaves it empty for
  // ReadFilterKeys.
  const TBTreeSearch::TKeyCapture& capture = FCursor.FSearch->KeyCapture();
  const uint16_t size = FCursor.KeySize();
  if (!capture.Active || capture.Overflowed || capture.IndexPos != FCursor.IndexPos() || capture.KeySize != size)
    return false;
  std::vector<std::pair<int32_t, size_t>> visible;  // record, capture entry
  for (size_t i = 0; i < capture.Count(); ++i)
    if (FFilterBitmap.BitSet(capture.Records[i])) visible.emplace_back(capture.Records[i], i);
  // Sorting by record number brings repeated entries for one record together, which the loop below
  // relies on.
  std::sort(visible.begin(), visible.end());
  size_t kept = 0;
  for (size_t i = 0; i < visible.size(); ++i) {
    if (kept > 0 && visible[kept - 1].first == visible[i].first) {
      // The same record twice with the same key is counted once; with different keys nothing here
      // tells which is current, so the capture is refused.
      if (std::memcmp(capture.Key(visible[kept - 1].second), capture.Key(visible[i].second), size) != 0) return false;
      continue;
    }
    visible[kept++] = visible[i];
  }
  visible.resize(kept);
  // Captured records 4, 7, 7 and 9 with visible bits 4 and 7 leave two entries. A count of 2
  // accepts them; a count of 3 means a visible record was not captured.
  if (static_cast<int64_t>(visible.size()) != FFilterRecordCount) return false;
  // Sorted again, now by key, because the pass above left them by record number and FindFilterKey
  // needs the index's order.
  std::sort(visible.begin(), visible.end(), [&](const auto& A, const auto& B) {
    return FCursor.CompareKeys(capture.Key(A.second), capture.Key(B.second), size) < 0;
  });
  for (const auto& [record, entry] : visible) FFilterKeys.Append(capture.Key(entry), record);
  return true;
}

// ---- Hooks ----------------------------------------------------------------------------------------

const uint8_t* TCursorFilters::RecordKey(const uint8_t* RecordBuffer) {
  // One buffer serves all calls: the returned pointer holds this record's key only until the next
  // call.
  FRecordKey.resize(kMaxKeySize);
  FCursor.GetKeyValues(RecordBuffer, FRecordKey.data());
  return FRecordKey.data();
}

bool TCursorFilters::InRange(const uint8_t* RecordBuffer) {
  const uint8_t* key = RecordKey(RecordBuffer);
  const uint16_t size = FCursor.KeySize();
  // Both bounds belong to the range, so a record whose key equals BeginKey or EndKey is inside.
  return FCursor.CompareKeys(key, FCursor.BeginKey(), size) >= 0 &&
         FCursor.CompareKeys(key, FCursor.EndKey(), size) <= 0;
}

bool TCursorFilters::VerifyRecord(int32_t RecordNumber, const uint8_t* RecordBuffer) {
  return Verify(RecordNumber, RecordBuffer, TVerdicts::SettledBits);
}

bool TCursorFilters::Verify(int32_t RecordNumber, const uint8_t* RecordBuffer, TVerdicts Verdicts) {
  const int32_t used = RecordsUsed();
  if (used == 0 || RecordNumber < 1) return false;
  const bool range = RangeApplies();
  if (RecordBuffer[0] == kRecordDeleted) {
    if (FFiltersInEffect) DeleteRecordFromFilters(RecordNumber);
    return false;
  }
  // With no filter in effect there are no bits to keep and the range alone decides.
  if (!FFiltersInEffect) return !range || InRange(RecordBuffer);
  // A newly appended record may lie past the old bit counts; without this it would have no bit and
  // fail every filter.
  FitBitCounts(used);
  bool visible = true;
  bool in_range = true;
  if (range) {
    // in_range keeps the range's own answer for the range-served filter, while visible goes on to
    // gather the other filters' verdicts.
    visible = in_range = InRange(RecordBuffer);
    if (RecordNumber <= FRangeBitmap.BitCount()) {
      if (visible)
        FRangeBitmap.SetBit(RecordNumber);
      else
        FRangeBitmap.ClearBit(RecordNumber);
    }
  }
  std::optional<TTableStamps> now;
  for (const auto& filter : FFilters) {
    if (!filter->IsActive()) continue;
    // The stamps are read at most once per record, and only if an active filter exists. In a
    // transaction now stays empty, so filters not served by the range are tested.
    if (Verdicts == TVerdicts::SettledBits && !now && !FCursor.DataTable().InTransaction()) now = TableStamps();
    // Every filter is brought up to date, also after one failed.
    bool passes = false;
    if (range && filter.get() == FRangeServedFilter)
      passes = filter->TakeVerdict(RecordNumber, in_range);
    else if (now && filter->SettledAt(*now))
      passes = filter->BitVerdict(RecordNumber);
    else
      passes = filter->VerifyRecord(RecordNumber, RecordCopy(RecordBuffer));
    // The verdict is worked out before this line, so a record that has already failed doesn't stop
    // later filters from updating their bits.
    visible = visible && passes;
  }
  return visible;
}

// The changed record is tested by every filter: its bits follow the change.
void TCursorFilters::UpdateRecordInFilters(int32_t RecordNumber, const uint8_t* RecordBuffer) {
  // Comes before the early return: inactive filters keep bitmaps as well, and their settled stamps
  // must go too.
  UnsettleBits();
  if (!FFiltersInEffect || RecordsUsed() == 0) return;
  Verify(RecordNumber, RecordBuffer, TVerdicts::Tested);
}

void TCursorFilters::InsertSortedKey(const uint8_t* Key, int32_t RecordNumber) {
  int32_t index = 0;
  // Only the place matters, so the result is ignored; a key equal to one in the list goes in just
  // before it.
  FindFilterKey(Key, index);
  FFilterKeys.Insert(index, Key, RecordNumber);
}

void TCursorFilters::UpdateFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer,
                                     const uint8_t* OldRecordBuffer) {
  // An index switch since the list was built makes its keys useless here, and an empty list is
  // left empty.
  if (FFilterKeys.Empty() || !KeyListOfCurrentIndex()) return;
  std::vector<uint8_t> key(kMaxKeySize, 0);
  // The entry is found by the record's old key, as the list is still sorted by it. Searching by
  // the new key would miss the entry whenever an indexed field changed.
  FCursor.GetKeyValues(OldRecordBuffer, key.data());
  int32_t index = 0;
  if (FindFilterKey(key.data(), index)) FFilterKeys.Erase(index);
  if (RecordsUsed() > 0 && FFilterRecordCount > 0 && RecordVisible(RecordNumber)) {
    // The buffer still holds the old key, so it is zeroed before the new one is built in it.
    std::fill(key.begin(), key.end(), 0);
    FCursor.GetKeyValues(RecordBuffer, key.data());
    InsertSortedKey(key.data(), RecordNumber);
  }
}

void TCursorFilters::DeleteRecordFromFilters(int32_t RecordNumber) {
  UnsettleBits();
  const int32_t used = RecordsUsed();
  if (!FFiltersInEffect || used == 0) return;
  FitBitCounts(used);
  if (RecordNumber < 1 || RecordNumber > FRangeBitmap.BitCount()) return;
  // Asks RangeInEffect rather than RangeApplies, so the range's bit is cleared in physical
  // navigation too.
  if (FCursor.RangeInEffect()) FRangeBitmap.ClearBit(RecordNumber);
  for (const auto& filter : FFilters)
    if (filter->IsActive()) filter->DeleteRecord(RecordNumber);
  if (FFilterRecordCount > 0) --FFilterRecordCount;
}

int32_t TCursorFilters::DeleteFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer) {
  if (FFilterKeys.Empty() || !KeyListOfCurrentIndex()) return -1;
  int32_t index = FFilterKeyPos;
  // When the current list position already holds the record, no key has to be built or searched
  // for.
  const bool at_position = index >= 0 && index < FilterKeyCount() && FilterKeyRecord(index) == RecordNumber;
  if (!at_position && !FindFilterKey(RecordKey(RecordBuffer), index)) return -1;
  FFilterKeys.Erase(index);
  // Keeps the position on the same entry: at position 5, erasing entry 3 moves it to 4. Erasing
  // entry 5 leaves it at 5, now the following entry.
  if (index < FFilterKeyPos) --FFilterKeyPos;
  return index;
}

void TCursorFilters::Clear() {
  // Handles are taken out while the filters still exist; clearing the vector then frees them.
  for (const auto& filter : FFilters) FFilterHandles.RemoveObject(filter.get(), false);
  FFilters.clear();
  FFiltersInEffect = false;
  FFilterBitmap.SetBitCount(0);
  FRangeBitmap.SetBitCount(0);
  FFilterRecordCount = 0;
  ClearFilterKeys();
  // Marks the list as belonging to no index, the value a fresh TSavedView starts with as well.
  FFilterKeyIndexPos = -1;
}

}  // namespace nimbra
