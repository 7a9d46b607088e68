#include "engine/cursor/cursor_filters.h"

#include <algorithm>

#include "engine/cursor/btree_search.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_record.h"
#include "engine/storage/index_records.h"

namespace nimbra {

TCursorFilters::TCursorFilters(TDataCursor& Cursor) : FCursor(Cursor) {}

int32_t TCursorFilters::RecordsUsed() const { return FCursor.HasDataTable() ? FCursor.PhysicalRecordsUsed() : 0; }

void TCursorFilters::CheckFiltersInEffect() {
  FFiltersInEffect = FTestFilterActive || FCursor.IsPhysicalNavigation();
}

bool TCursorFilters::RecordVisible(int32_t RecordNumber) const {
  return RecordNumber >= 1 && RecordNumber <= FFilterBitmap.BitCount() && FFilterBitmap.BitSet(RecordNumber);
}

bool TCursorFilters::HasFilterKeys() const {
  return FFiltersInEffect && !FFilterKeys.empty() && FFilterKeyIndexPos == FCursor.IndexPos();
}

bool TCursorFilters::FindFilterKey(const uint8_t* Key, int32_t& Index) const {
  int32_t lower = 0;
  int32_t upper = FilterKeyCount() - 1;
  while (lower <= upper) {
    const int32_t middle = lower + (upper - lower) / 2;
    const int c = FCursor.CompareKeys(FilterKey(middle), Key, FCursor.KeySize());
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
  FFilterKeys.clear();
  FFilterKeyPos = 0;
}

void TCursorFilters::FitBitCounts() {
  const int32_t used = RecordsUsed();
  if (FTestFilterActive) FTestBitmap.SetBitCount(used);
  FFilterBitmap.SetBitCount(used);
  FRangeBitmap.SetBitCount(used);
}

void TCursorFilters::UpdateRangeBitmap() {
  FRangeBitmap.SetBitCount(RecordsUsed());
  FCursor.FSearch->ScanRangeToBitmap(FCursor.BeginKey(), FCursor.EndKey(), FRangeBitmap);
}

void TCursorFilters::UpdateFilterBitmaps() {
  if (!FTestFilterActive || RecordsUsed() == 0) return;
  FitBitCounts();
  FTestBitmap.Assign(FTestAdmitted);
  FTestBitmap.SetBitCount(RecordsUsed());
  if (FCursor.RangeInEffect() && !FCursor.IsPhysicalNavigation()) {
    UpdateRangeBitmap();
    FTestBitmap.AndBits(FRangeBitmap);
  }
}

void TCursorFilters::CombineFilterBitmaps() {
  if (!FFiltersInEffect) return;
  const int32_t used = RecordsUsed();
  if (used == 0) {
    FFilterBitmap.SetBitCount(0);
    FFilterRecordCount = 0;
    return;
  }
  FitBitCounts();
  const bool range = FCursor.RangeInEffect() && !FCursor.IsPhysicalNavigation();
  if (range) {
    FFilterBitmap.Assign(FRangeBitmap);
    if (FTestFilterActive) FFilterBitmap.AndBits(FTestBitmap);
    FFilterRecordCount = std::min(FFilterBitmap.TotalBitsSet(), FCursor.TotalRecordCount());
    return;
  }
  FFilterBitmap.SetBits();
  if (FTestFilterActive) {
    FFilterBitmap.AndBits(FTestBitmap);
    FFilterRecordCount = FFilterBitmap.TotalBitsSet();
  } else {
    FFilterRecordCount = FCursor.TotalRecordCount();
  }
}

void TCursorFilters::BuildFilterKeys() {
  if (!FFiltersInEffect) return;
  ClearFilterKeys();
  const int32_t used = RecordsUsed();
  if (used == 0 || FCursor.IsPhysicalNavigation() || FCursor.RangeInEffect() || FFilterRecordCount <= 0) return;
  if (!FTestKeyList) return;
  FFilterKeys.reserve(static_cast<size_t>(FFilterRecordCount));
  FFilterKeyIndexPos = FCursor.IndexPos();
  std::vector<uint8_t> record;
  for (int32_t bit = 0; FFilterBitmap.NextBitSet(bit);) {
    FCursor.ReadRecordBytes(bit, record);
    std::vector<uint8_t> key(kMaxKeySize, 0);
    FCursor.GetKeyValues(record.data(), key.data());
    FFilterKeys.push_back(std::move(key));
  }
  const uint16_t size = FCursor.KeySize();
  std::stable_sort(FFilterKeys.begin(), FFilterKeys.end(), [&](const auto& A, const auto& B) {
    return FCursor.CompareKeys(A.data(), B.data(), size) < 0;
  });
}

bool TCursorFilters::InRange(const uint8_t* RecordBuffer) {
  std::vector<uint8_t> key(kMaxKeySize, 0);
  FCursor.GetKeyValues(RecordBuffer, key.data());
  const uint16_t size = FCursor.KeySize();
  return FCursor.CompareKeys(key.data(), FCursor.BeginKey(), size) >= 0 &&
         FCursor.CompareKeys(key.data(), FCursor.EndKey(), size) <= 0;
}

bool TCursorFilters::VerifyRecord(int32_t RecordNumber, const uint8_t* RecordBuffer) {
  if (RecordsUsed() == 0 || RecordNumber < 1) return false;
  const bool range = FCursor.RangeInEffect() && !FCursor.IsPhysicalNavigation();
  if (RecordBuffer[0] == kRecordDeleted) {
    if (FFiltersInEffect) DeleteRecordFromFilters(RecordNumber);
    return false;
  }
  if (!FFiltersInEffect) return !range || InRange(RecordBuffer);
  FitBitCounts();
  bool visible = true;
  if (range) {
    visible = InRange(RecordBuffer);
    if (RecordNumber <= FRangeBitmap.BitCount()) {
      if (visible)
        FRangeBitmap.SetBit(RecordNumber);
      else
        FRangeBitmap.ClearBit(RecordNumber);
    }
  }
  if (FTestFilterActive) {
    const bool admitted = RecordNumber <= FTestAdmitted.BitCount() && FTestAdmitted.BitSet(RecordNumber);
    if (RecordNumber <= FTestBitmap.BitCount()) {
      if (admitted)
        FTestBitmap.SetBit(RecordNumber);
      else
        FTestBitmap.ClearBit(RecordNumber);
    }
    visible = visible && admitted;
  }
  return visible;
}

void TCursorFilters::UpdateRecordInFilters(int32_t RecordNumber, const uint8_t* RecordBuffer) {
  if (!FFiltersInEffect || RecordsUsed() == 0) return;
  VerifyRecord(RecordNumber, RecordBuffer);
}

void TCursorFilters::InsertSortedKey(std::vector<uint8_t> Key) {
  int32_t index = 0;
  FindFilterKey(Key.data(), index);
  FFilterKeys.insert(FFilterKeys.begin() + index, std::move(Key));
}

void TCursorFilters::UpdateFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer,
                                     const uint8_t* OldRecordBuffer) {
  if (FFilterKeys.empty()) return;
  std::vector<uint8_t> key(kMaxKeySize, 0);
  FCursor.GetKeyValues(OldRecordBuffer, key.data());
  int32_t index = 0;
  if (FindFilterKey(key.data(), index)) FFilterKeys.erase(FFilterKeys.begin() + index);
  if (RecordsUsed() > 0 && FFilterRecordCount > 0 && RecordVisible(RecordNumber)) {
    std::fill(key.begin(), key.end(), 0);
    FCursor.GetKeyValues(RecordBuffer, key.data());
    InsertSortedKey(std::move(key));
  }
}

void TCursorFilters::DeleteRecordFromFilters(int32_t RecordNumber) {
  if (!FFiltersInEffect || RecordsUsed() == 0) return;
  FitBitCounts();
  if (RecordNumber < 1 || RecordNumber > FRangeBitmap.BitCount()) return;
  if (FCursor.RangeInEffect()) FRangeBitmap.ClearBit(RecordNumber);
  if (FTestFilterActive) FTestBitmap.ClearBit(RecordNumber);
  if (FFilterRecordCount > 0) --FFilterRecordCount;
}

void TCursorFilters::DeleteFilterKey(const uint8_t* RecordBuffer) {
  if (FFilterKeys.empty()) return;
  std::vector<uint8_t> key(kMaxKeySize, 0);
  FCursor.GetKeyValues(RecordBuffer, key.data());
  int32_t index = 0;
  if (FindFilterKey(key.data(), index)) FFilterKeys.erase(FFilterKeys.begin() + index);
}

void TCursorFilters::Clear() {
  FFiltersInEffect = false;
  FFilterBitmap.SetBitCount(0);
  FRangeBitmap.SetBitCount(0);
  FFilterRecordCount = 0;
  ClearFilterKeys();
  FFilterKeyIndexPos = -1;
  FTestFilterActive = false;
  FTestKeyList = false;
  FTestAdmitted.SetBitCount(0);
  FTestBitmap.SetBitCount(0);
}

void TCursorFilters::InstallTestFilter(const TDataBitmap& Admitted, bool KeyList) {
  FTestFilterActive = true;
  FTestKeyList = KeyList;
  FTestAdmitted.Assign(Admitted);
  CheckFiltersInEffect();
  FCursor.UnderReadLock([&] {
    FCursor.RefreshRangeAndFilters();
    FCursor.RepositionCurrentRecord();
  });
}

void TCursorFilters::RemoveTestFilter() {
  FTestFilterActive = false;
  FTestKeyList = false;
  ClearFilterKeys();
  CheckFiltersInEffect();
  FCursor.UnderReadLock([&] {
    FCursor.RefreshRangeAndFilters();
    FCursor.RepositionCurrentRecord();
  });
}

}  // namespace nimbra
