// TCursorFilters: the cursor's filter state: whether filters are in effect,
// the filter bitmap (one bit per physical record: set = visible), the
// filtered record count, the range bitmap, and the sorted list of the
// visible records' keys for the current index that index-order moves walk
// instead of the tree.
//
// Until the filters themselves exist, filters are in effect only in
// physical order, where the bitmap has the bit of every used record set
// (deleted records are stepped over by VerifyCurrentRecord, so RecordCount
// and the records walked agree) and the count is the table's record count.
// Tests install one filter through InstallTestFilter: a fixed bitmap of the
// records it admits and, on request, the key list BuildFilterKeys builds
// for it. The filter code replaces the accessor with real filters.
//
// The hooks keep the state current as the record operations and the
// navigation call them: VerifyRecord decides visibility (a deleted record
// is never visible, in physical order too), UpdateRecordInFilters /
// DeleteRecordFromFilters follow one changed record, CombineFilterBitmaps
// recounts, BuildFilterKeys rebuilds the list, UpdateFilterKey /
// DeleteFilterKey move or drop one list entry.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/util/data_bitmap.h"

namespace nimbra {

class TDataCursor;

class TCursorFilters {
 public:
  explicit TCursorFilters(TDataCursor& Cursor);

  bool FiltersInEffect() const { return FFiltersInEffect; }
  // In effect: a filter is active, or the cursor is in physical order.
  void CheckFiltersInEffect();
  const TDataBitmap& FilterBitmap() const { return FFilterBitmap; }
  int32_t FilterRecordCount() const { return FFilterRecordCount; }
  void SetFilterRecordCount(int32_t Value) { FFilterRecordCount = Value; }
  // The record's bit in the filter bitmap (false past its end).
  bool RecordVisible(int32_t RecordNumber) const;

  // The key list, when it was built for the cursor's current index.
  bool HasFilterKeys() const;
  int32_t FilterKeyCount() const { return static_cast<int32_t>(FFilterKeys.size()); }
  const uint8_t* FilterKey(int32_t Index) const { return FFilterKeys[static_cast<size_t>(Index)].data(); }
  int32_t FilterKeyPos() const { return FFilterKeyPos; }
  void SetFilterKeyPos(int32_t Value) { FFilterKeyPos = Value; }
  // Binary search over KeySize bytes: true with the key's position, else
  // false with the position where it would be inserted.
  bool FindFilterKey(const uint8_t* Key, int32_t& Index) const;
  void ClearFilterKeys();

  // The hooks of the record operations and the navigation.
  void UpdateFilterBitmaps();
  void CombineFilterBitmaps();
  void BuildFilterKeys();
  bool VerifyRecord(int32_t RecordNumber, const uint8_t* RecordBuffer);
  void UpdateRecordInFilters(int32_t RecordNumber, const uint8_t* RecordBuffer);
  void UpdateFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer, const uint8_t* OldRecordBuffer);
  void DeleteRecordFromFilters(int32_t RecordNumber);
  void DeleteFilterKey(const uint8_t* RecordBuffer);

  // Everything back to no filters (the cursor closes).
  void Clear();

  // Tests only: one active filter admitting the records whose bits are set
  // in Admitted; with KeyList the key list is built for it (otherwise never).
  // The cursor refreshes its range, filters and position afterwards.
  void InstallTestFilter(const TDataBitmap& Admitted, bool KeyList);
  void RemoveTestFilter();
  bool HasTestFilter() const { return FTestFilterActive; }

 private:
  int32_t RecordsUsed() const;
  // The range bitmap: the records of the keys from the begin to the end key.
  void UpdateRangeBitmap();
  bool InRange(const uint8_t* RecordBuffer);
  void FitBitCounts();
  void InsertSortedKey(std::vector<uint8_t> Key);

  TDataCursor& FCursor;
  bool FFiltersInEffect = false;
  TDataBitmap FFilterBitmap;
  TDataBitmap FRangeBitmap;
  int32_t FFilterRecordCount = 0;
  std::vector<std::vector<uint8_t>> FFilterKeys;
  int32_t FFilterKeyIndexPos = -1;
  int32_t FFilterKeyPos = 0;
  // The test filter: what it admits, and its bitmap (admitted and in range).
  bool FTestFilterActive = false;
  bool FTestKeyList = false;
  TDataBitmap FTestAdmitted;
  TDataBitmap FTestBitmap;
};

}  // namespace nimbra
