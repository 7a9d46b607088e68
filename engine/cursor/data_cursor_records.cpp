// The cursor's current record and position: the record buffer re-read from
// the position, the private leaf copy taken over from an operation, and
// the empty position.
#include <algorithm>
#include <cstring>

#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_navigation.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_record.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace nimbra {

void TDataCursor::RefreshCurrentRecord(uint8_t Direction) {
  if (FCurrentRecord == nullptr) return;
  const int32_t number = PhysicalRecordNumber();
  if (number <= 0) {
    FCurrentRecord->Initialize(0);
    FCurrentRecord->SetNumber(0);
    CalculateExpressionFields(FCurrentRecord->Buffer());
    return;
  }
  // The key list and the runs hold records of the file only; any other
  // number is checked against it. Physical order has no key list.
  const uint8_t* bytes = IsPhysicalNavigation() ? nullptr : FFilters->ListedRecord(number);
  if (bytes == nullptr) bytes = FDataTable->DataFile().PeekRunBlock(number);
  if (bytes == nullptr) {
    if (number > PhysicalRecordsUsed()) RaiseIndexError(NIMBRA_INDEXCORRUPT);
    bytes = PeekRecord(number, Direction);
  }
  std::memcpy(FCurrentRecord->Buffer(), bytes, std::min<size_t>(FCurrentRecord->Size(), FDataTable->RecordSize()));
  FCurrentRecord->SetIsDirty(false);
  FCurrentRecord->SetNumber(number);
  if (!FCachedUpdates && FCurrentRecord->Status() != kRecordDeleted) FCurrentRecord->SetOriginalNumber(number);
  if (FHasExpressionFields) CalculateExpressionFields(FCurrentRecord->Buffer());
}

const uint8_t* TDataCursor::CurrentRecordBuffer() const { return FCurrentRecord->Buffer(); }

bool TDataCursor::CompareCurrentRecordToKey(const uint8_t* KeyBuffer, uint32_t CompareLength) {
  std::vector<uint8_t> key(kMaxKeySize, 0);
  GetKeyValues(CurrentRecordBuffer(), key.data());
  return CompareKeys(key.data(), KeyBuffer, CompareLength) == 0;
}

// The buffer holds the current record as last read; when it holds another
// (nothing was read since the cursor moved), it is read first.
void TDataCursor::CurrentRecordKey(uint8_t* KeyBuffer) {
  if (FCurRecordNumber > 0 && FCurrentRecord->Number() != FCurRecordNumber) RefreshCurrentRecord(0);
  GetKeyValues(CurrentRecordBuffer(), KeyBuffer);
}

const uint8_t* TDataCursor::CurrentKey() const {
  if (FListPositionPending) return FPendingKey.data();
  if (FCurrentPage == nullptr) return nullptr;
  const TPageEntries& entries = FCurrentPage->Entries();
  if (FCurKeyCounter < 1 || static_cast<uint32_t>(FCurKeyCounter) > entries.NumberOfKeys()) return nullptr;
  return entries.GetKey(static_cast<uint32_t>(FCurKeyCounter));
}

void TDataCursor::TakePosition(TLeafPosition& Position) {
  TPage* page = Position.Page;
  if (FCurrentPage->Number() != page->Number() || FCurrentPageVersion != page->Version()) {
    FCurrentPage->Copy(*page);
    FCurrentPageVersion = page->Version();
  }
  FCurrentPageStamp = FDataTable->IndexFile().CacheStamp();
  FCurKeyCounter = static_cast<int32_t>(Position.KeyCounter);
  FSequenceNumber = Position.SequenceNumber;
  FSequenceCountedAt = Position.CountedAt;
  FCurRecordNumber = page->Entries().GetRecordNumber(Position.KeyCounter);
  FListPositionPending = false;
  PutPage(page);
  Position.Page = nullptr;
}

bool TDataCursor::CurrentPageCopyCached() const {
  return FCurrentPageVersion != 0 && FCurrentPageStamp == FDataTable->IndexFile().CacheStamp();
}

void TDataCursor::ReleasePosition(TLeafPosition& Position) {
  if (Position.Page != nullptr) PutPage(Position.Page);
  Position.Page = nullptr;
}

void TDataCursor::SetEmptyPosition() {
  FSequenceNumber = 0;
  FSequenceCountedAt = 0;
  FBeginSequenceNumber = 0;
  FEndSequenceNumber = 0;
  FFilters->SetFilterRecordCount(0);
  FFilters->SetFilterKeyPos(0);
  FBOF = true;
  FEOF = true;
  if (FCurrentPage != nullptr) {
    FCurrentPage->ChangeEntries().Clear();
    FCurrentPage->SetNumber(0);
  }
  FCurrentPageVersion = 0;
  FCurrentPageStamp = 0;
  FCurKeyCounter = 0;
  FCurRecordNumber = 0;
  FListPositionPending = false;
}

}  // namespace nimbra
