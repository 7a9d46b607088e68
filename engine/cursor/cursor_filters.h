// TCursorFilters: the cursor's filter state: its filters (at most 64, each
// with a handle callers hold), whether filters are in effect, the filter
// bitmap (one bit per physical record: set = visible, the range bitmap AND
// every active filter's bitmap), the filtered record count, the range
// bitmap, and the sorted list of the visible records' keys for the current
// index that index-order moves walk instead of the tree.
//
// Order of the filters: a filter that may start from the bitmaps of the
// filters before it (UseExistingBitmaps) is appended; any other is inserted
// before the first such filter, so stand-alone filters are built first.
// Adding builds nothing; activating builds that filter's bitmap (0: all
// active filters), then the combined bitmap, the key list and the position;
// deactivating and dropping recombine, and rebuild the active filters that
// started from the other filters' bitmaps (their bitmaps hold that
// narrowing). Dropped filters leave the view before the drop checks for
// changes, so a change refreshes only the filters that stay. An activation that fails leaves
// the filters it was to activate inactive and the view (bitmap, count, key
// list) as it was before the call.
//
// Filters are in effect when a filter is active or the cursor is in
// physical order (where the bitmap has every used record's bit set, and
// deleted records are stepped over by VerifyCurrentRecord). The key list is
// built for the current index when no range is in effect and the visible
// records are at most FilterIndexThreshhold percent of the records used; it
// stores each key in KeySize bytes, one block for all, and the physical
// number of its record, so that a walk reads each record by its number.
//
// Filter operations and the table read lock: every operation (and every
// scan and record-by-record evaluation inside one) leaves the table's read
// lock as its caller had it. A long evaluation lets writers in every
// max(1, n / MaxReadLockCount) records by releasing the read lock that it
// or a cache miss took (never the caller's, never under strict change
// detection) while an activation or a reset builds bitmaps; the next record
// fetch takes it again. A refresh that a navigation's restart runs keeps
// the lock its restart took.
//
// The hooks keep the state current as the record operations and the
// navigation call them: VerifyRecord decides visibility (a deleted record
// is never visible, in physical order too), UpdateRecordInFilters /
// DeleteRecordFromFilters follow one changed record, CombineFilterBitmaps
// recounts, BuildFilterKeys rebuilds the list, UpdateFilterKey /
// DeleteFilterKey move or drop one list entry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "engine/cursor/cursor_filter.h"
#include "engine/storage/page_entries.h"
#include "engine/util/data_bitmap.h"
#include "engine/util/handle_objects.h"

namespace nimbra {

class TDataCursor;
class TKeyRanges;
class TTextSearch;

inline constexpr int32_t kMaxFilters = 64;
// The most record bytes a key list keeps beside its keys.
inline constexpr int64_t kMaxListedRecordBytes = int64_t{4} << 20;

// The entries of a key list: each key in KeySize bytes and its record's
// physical number; after KeepRecords, also the record's bytes as the list's
// build read them (Append's RecordBytes), until an entry is inserted.
class TFilterKeyList {
 public:
  void Reset(uint16_t KeySize);
  // From now on each entry appended keeps RecordSize bytes of its record.
  void KeepRecords(uint32_t RecordSize);
  int32_t Count() const { return static_cast<int32_t>(FRecords.size()); }
  bool Empty() const { return FRecords.empty(); }
  uint16_t KeySize() const { return FKeySize; }
  const uint8_t* Key(int32_t Index) const { return FKeys.data() + static_cast<size_t>(Index) * FKeySize; }
  int32_t Record(int32_t Index) const { return FRecords[static_cast<size_t>(Index)]; }
  // The entry's record bytes; nullptr when the list keeps none.
  const uint8_t* RecordBytes(int32_t Index) const {
    return FRecordSize == 0 ? nullptr : FRecordBytes.data() + static_cast<size_t>(Index) * FRecordSize;
  }
  void ForgetRecords();
  void Reserve(size_t Count);
  void Append(const uint8_t* Key, int32_t Record, const uint8_t* RecordBytes = nullptr);
  void Insert(int32_t Index, const uint8_t* Key, int32_t Record);
  void Erase(int32_t Index);
  // Into the order Less gives the keys (equal keys keep their order).
  template <typename TLess>
  void Sort(TLess Less) {
    std::vector<int32_t> order(FRecords.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int32_t A, int32_t B) { return Less(Key(A), Key(B)); });
    Permute(order);
  }

 private:
  // Entry Order[i] becomes entry i.
  void Permute(const std::vector<int32_t>& Order);

  uint16_t FKeySize = 0;
  uint32_t FRecordSize = 0;
  std::vector<uint8_t> FKeys;
  std::vector<int32_t> FRecords;
  std::vector<uint8_t> FRecordBytes;
};

class TCursorFilters {
 public:
  explicit TCursorFilters(TDataCursor& Cursor);
  ~TCursorFilters();

  bool FiltersInEffect() const { return FFiltersInEffect; }
  // In effect: a filter is active, or the cursor is in physical order.
  void CheckFiltersInEffect();
  const TDataBitmap& FilterBitmap() const { return FFilterBitmap; }
  int32_t FilterRecordCount() const { return FFilterRecordCount; }
  void SetFilterRecordCount(int32_t Value) { FFilterRecordCount = Value; }
  // The record's bit in the filter bitmap (false past its end).
  // A walk asks record after record: the search starts where the last one
  // ended.
  bool RecordVisible(int32_t RecordNumber) const {
    return RecordNumber >= 1 && RecordNumber <= FFilterBitmap.BitCount() &&
           FFilterBitmap.BitSetNear(RecordNumber, FVisibleHint);
  }
  // The first entry from From towards To (both entries of Entries) whose
  // record RecordVisible admits; To when none before it is (To is not
  // asked).
  uint32_t FirstVisibleEntry(const TPageEntries& Entries, uint32_t From, uint32_t To) const {
    return FFilterBitmap.FirstSetNear(
        From, To, [&Entries](uint32_t At) { return Entries.RecordNumberOf(At); }, FVisibleHint);
  }

  // ---- The filters --------------------------------------------------------------------
  // Registers Filter (inactive) and places it in the list; its handle.
  // 9482 (NIMBRA_INTERNALLIMIT) when 64 filters exist (Filter is freed).
  int32_t InsertFilter(std::unique_ptr<TCursorFilter> Filter);
  // 10050 (NIMBRA_NOSUCHFILTER) for a handle no filter has.
  TCursorFilter& FindFilter(int32_t FilterHandle) const;
  int32_t FilterCount() const { return static_cast<int32_t>(FFilters.size()); }
  TCursorFilter& FilterAt(int32_t Index) const { return *FFilters[static_cast<size_t>(Index)]; }
  // Handle 0: every filter. A remote cursor asks the server (its filters
  // have no bitmap here). Activating and dropping find the current record
  // again in the new view, unless the caller places the cursor itself.
  using TPlacement = TCursorPlacement;
  void ActivateFilter(int32_t FilterHandle, TPlacement Placement = TPlacement::Reposition);
  void DeactivateFilter(int32_t FilterHandle);
  void DropFilter(int32_t FilterHandle, TPlacement Placement = TPlacement::Reposition);
  // Rebuilds one active filter's bitmap and the view (a reset filter).
  void RebuildFilter(TCursorFilter& Filter, TPlacement Placement = TPlacement::Reposition);
  // The filter whose condition the cursor's current range answers exactly
  // (a key range of a number column, see TServingRange): while that range
  // is in effect the filter takes the range's bitmap as its own and the
  // range's verdict on each record instead of evaluating it. Set before
  // the filter is activated, so that its bitmap is not built. Forgotten when the range is set or reset,
  // the index changes, or the filter is rebuilt or removed.
  void SetRangeServedFilter(int32_t FilterHandle) { FRangeServedFilter = &FindFilter(FilterHandle); }
  void ForgetRangeServedFilter() { FRangeServedFilter = nullptr; }
  // The levels of all filters ANDed (olNone without filters).
  TOptimizeLevel FilterOptimizeLevel() const;
  // Seconds the last ActivateFilter took building bitmaps.
  double FilterExecutionTime() const { return FFilterExecutionTime; }
  bool HasActiveCallbackFilter() const;
  // The server's filter callback on a remote cursor: the first callback
  // filter decides (False without one; 8708 from it: False).
  bool CallFilterCallback(const uint8_t* RecordBuffer, int32_t RecordNumber);
  // Every callback filter takes NewClientData (the cursor's CheckCallbacks).
  void SetCallbackClientData(void* NewClientData);

  static TOptimizeLevel EvaluateAndOptimizeLevels(TOptimizeLevel Left, TOptimizeLevel Right);
  static TOptimizeLevel EvaluateOrOptimizeLevels(TOptimizeLevel Left, TOptimizeLevel Right);

  // Tests: every condition is rated olNone, so every filter is evaluated
  // record by record (the scan path the index path is compared with).
  bool NoIndexOptimization() const { return FNoIndexOptimization; }
  void SetNoIndexOptimization(bool Value) { FNoIndexOptimization = Value; }

  // ---- Building blocks of the filter kinds ----------------------------------------------
  using TRecordTest = std::function<bool(uint8_t* RecordBuffer, int32_t RecordNum)>;
  // UpperOperator eoAND: the records whose bits are set are tested, else
  // every record of the bit count (all bits set first). A deleted record, a
  // failing one and one whose test raises 8708 lose their bit.
  void EvaluateFilterRecords(TDataBitmap& Bitmap, const TRecordTest& Test, uint8_t UpperOperator);
  // Clears the bits of deleted records.
  void RemoveDeletedFromBitmap(TDataBitmap& Bitmap);
  TKeyRanges& KeyRanges() const { return *FKeyRanges; }
  TTextSearch& TextSearch() const { return *FTextSearch; }
  // A filter operation's read-lock bracket (see above); nests.
  class TOperation {
   public:
    explicit TOperation(TCursorFilters& Owner);
    ~TOperation();
    TOperation(const TOperation&) = delete;
    TOperation& operator=(const TOperation&) = delete;

   private:
    TCursorFilters& FOwner;
    bool FOutermost;
  };

  // ---- The key list -------------------------------------------------------------------
  // The key list, when it was built for the cursor's current index.
  bool HasFilterKeys() const;
  int32_t FilterKeyCount() const { return FFilterKeys.Count(); }
  const uint8_t* FilterKey(int32_t Index) const { return FFilterKeys.Key(Index); }
  // The physical number of the record whose key entry Index is.
  int32_t FilterKeyRecord(int32_t Index) const { return FFilterKeys.Record(Index); }
  // Record RecordNumber's bytes as the list's build read them, when the
  // list position is its entry and the list kept them; else nullptr. A
  // change the cursor takes without a refresh forgets them.
  const uint8_t* ListedRecord(int32_t RecordNumber) const;
  void ForgetListedRecords() { FFilterKeys.ForgetRecords(); }
  int32_t FilterKeyPos() const { return FFilterKeyPos; }
  void SetFilterKeyPos(int32_t Value) { FFilterKeyPos = Value; }
  // Binary search over KeySize bytes: true with the key's position, else
  // false with the position where it would be inserted.
  bool FindFilterKey(const uint8_t* Key, int32_t& Index) const;
  void ClearFilterKeys();

  // ---- The hooks of the record operations and the navigation --------------------------------
  void UpdateFilterBitmaps();
  void CombineFilterBitmaps();
  void BuildFilterKeys();
  bool VerifyRecord(int32_t RecordNumber, const uint8_t* RecordBuffer);
  void UpdateRecordInFilters(int32_t RecordNumber, const uint8_t* RecordBuffer);
  void UpdateFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer, const uint8_t* OldRecordBuffer);
  void DeleteRecordFromFilters(int32_t RecordNumber);
  // Drops the entry of record RecordNumber: the one at the list position
  // when it is that record's, else the one of the record's key. The
  // entry's index (-1: none); the position follows the entries after it.
  int32_t DeleteFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer);

  // Everything back to no filters (the cursor closes): the filters are
  // freed.
  void Clear();

 private:
  // The remote branch of activating, deactivating and dropping (One nil:
  // every filter).
  void SetActiveRemotely(TCursorFilter* One, bool Active);
  void DropRemotely(TCursorFilter* One);
  // Takes One (nil: every filter) out of the list and frees it.
  void RemoveFilters(TCursorFilter* One);
  int32_t RecordsUsed() const;
  bool RangeApplies() const;
  TTableStamps TableStamps() const;
  // Navigation takes the settled bits of the filters (cursor_filter.h);
  // a changed record is tested by every filter.
  enum class TVerdicts : uint8_t { SettledBits, Tested };
  bool Verify(int32_t RecordNumber, const uint8_t* RecordBuffer, TVerdicts Verdicts);
  void UnsettleBits();
  // The range bitmap: the records of the keys from the begin to the end key.
  void UpdateRangeBitmap();
  // The start set and UpperOperator of one filter, then its Update.
  void UpdateFilterBitmap(TCursorFilter& Filter, bool RangeScanned);
  // The record's key for the current index, in a buffer of the filter
  // state that the next call reuses.
  const uint8_t* RecordKey(const uint8_t* RecordBuffer);
  bool InRange(const uint8_t* RecordBuffer);
  // Every active filter's, the filter and the range bitmap's bit count to
  // the records used (a table that grew or shrank).
  void FitBitCounts(int32_t Used);
  void InsertSortedKey(const uint8_t* Key, int32_t RecordNumber);
  // The key list is the current index's (one of another index is neither
  // walked nor kept up to date: it is built again when its index returns).
  bool KeyListOfCurrentIndex() const;
  // The most keys the key list holds (FilterIndexThreshhold percent of
  // the records used).
  int64_t MaxFilterKeys() const;
  // The key list from the keys the bitmaps' scans captured (false: not
  // usable), or from the visible records.
  bool TakeCapturedKeys();
  void ReadFilterKeys();
  // The bitmap scans of an activation capture the current index's keys
  // for its key list.
  struct TKeyCaptureScope {
    explicit TKeyCaptureScope(TCursorFilters& Owner);
    ~TKeyCaptureScope();
    TKeyCaptureScope(const TKeyCaptureScope&) = delete;
    TKeyCaptureScope& operator=(const TKeyCaptureScope&) = delete;
    TCursorFilters& FOwner;
  };
  uint8_t* RecordCopy(const uint8_t* RecordBuffer);
  void RebuildReusingFilters();
  // Combine, key list and position again (under the caller's operation).
  void RefreshView(TPlacement Placement = TPlacement::Reposition);
  // Each filter's active flag, in list order, and putting them back (with
  // whether filters are in effect).
  std::vector<bool> ActiveFlags() const;
  void RestoreActiveFlags(const std::vector<bool>& Active);
  // The view before an activation, put back when it fails.
  struct TSavedView;
  TSavedView SaveView() const;
  void RestoreView(TSavedView& View);
  // The table read lock's step release of a long evaluation: only while an
  // activation or reset builds its bitmaps (TBuildPhase), never inside a
  // refresh a navigation's restart runs (its lock must keep changes out).
  void ReleaseReadLockStep();
  struct TBuildPhase {
    explicit TBuildPhase(TCursorFilters& Owner) : FOwner(Owner), FWas(Owner.FBuilding) { Owner.FBuilding = true; }
    ~TBuildPhase() { FOwner.FBuilding = FWas; }
    TBuildPhase(const TBuildPhase&) = delete;
    TBuildPhase& operator=(const TBuildPhase&) = delete;
    TCursorFilters& FOwner;
    bool FWas;
  };
  bool TableReadLocked() const;

  TDataCursor& FCursor;
  std::unique_ptr<TKeyRanges> FKeyRanges;
  std::unique_ptr<TTextSearch> FTextSearch;
  THandleObjects FFilterHandles{kMaxFilters, false};
  std::vector<std::unique_ptr<TCursorFilter>> FFilters;
  bool FFiltersInEffect = false;
  TDataBitmap FFilterBitmap;
  // Where RecordVisible's last search in the filter bitmap ended.
  mutable std::size_t FVisibleHint = 0;
  TDataBitmap FRangeBitmap;
  int32_t FFilterRecordCount = 0;
  TFilterKeyList FFilterKeys;
  int32_t FFilterKeyIndexPos = -1;
  int32_t FFilterKeyPos = 0;
  double FFilterExecutionTime = 0;
  bool FNoIndexOptimization = false;
  TCursorFilter* FRangeServedFilter = nullptr;
  std::vector<uint8_t> FRecordCopy;
  std::vector<uint8_t> FRecordKey;
  // The running filter operation: whether its caller held the read lock.
  bool FInOperation = false;
  bool FCallerHeldReadLock = false;
  bool FBuilding = false;
};

}  // namespace nimbra
