// The cursor's operations that its parts carry out (btree_search.h,
// btree_change.h, key_search.h, cursor_navigation.h, index_builder.h,
// index_inspector.h, cursor_filters.h). Every entry starts a new sideways
// walk count; the read operations take the table read lock themselves.
#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/cursor/btree_change.h"
#include "engine/cursor/btree_search.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_navigation.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/index_builder.h"
#include "engine/cursor/index_inspector.h"
#include "engine/cursor/key_search.h"

namespace nimbra {

// ---- B-tree ------------------------------------------------------------------------------------

bool TDataCursor::KeyExists(const uint8_t* Key) {
  FNavigation->BeginWalk();
  return FSearch->FindKey(Key);
}

void TDataCursor::InsertKey(const uint8_t* Key, int32_t RecordNumber) { FChange->InsertKey(Key, RecordNumber); }

void TDataCursor::DeleteKey(const uint8_t* Key) { FChange->DeleteKey(Key); }

void TDataCursor::ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber) {
  FChange->ReplaceKey(OldKey, NewKey, RecordNumber);
}

bool TDataCursor::GotoKey(const uint8_t* Key, bool Nearest, bool RestoreBounds) {
  FNavigation->BeginWalk();
  return FSearch->GotoKey(Key, Nearest, RestoreBounds);
}

void TDataCursor::ScanKeysToBitmap(TPage*& Page, TDataBitmap& Bitmap, bool& Restart, uint32_t& KeyCounter,
                                   const uint8_t* EndKey) {
  FNavigation->BeginWalk();
  FSearch->ScanKeysToBitmap(Page, Bitmap, Restart, KeyCounter, EndKey);
}

// ---- Searching and ranges --------------------------------------------------------------------

bool TDataCursor::Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
                       uint16_t PartialLength, uint8_t* NewRecordBuffer) {
  FNavigation->BeginWalk();
  return FKeySearch->Find(KeyProvided, Buffer, SearchFieldCount, IsSoftSeek, PartialLength, NewRecordBuffer);
}

bool TDataCursor::ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer) {
  FNavigation->BeginWalk();
  return FKeySearch->ExactFind(Buffer, NewRecordBuffer);
}

bool TDataCursor::CompareFind(const uint8_t* Key, int32_t SearchFieldCount) {
  FNavigation->BeginWalk();
  return FKeySearch->CompareFind(Key, SearchFieldCount);
}

bool TDataCursor::Locate(uint16_t NumberOfFields, const std::array<uint16_t, kMaxKeyFields>& Fields,
                         const uint8_t* RecordBuffer, bool IsCaseInsensitive, uint16_t LastPartialLength,
                         uint8_t* NewRecordBuffer) {
  FNavigation->BeginWalk();
  return FKeySearch->Locate(NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive, LastPartialLength,
                            NewRecordBuffer);
}

bool TDataCursor::IndexAvailableForFields(uint16_t NumberOfFields, const std::array<uint16_t, kMaxKeyFields>& Fields,
                                          bool IsCaseInsensitive, bool MatchDescending, uint8_t& AvailableIndexPos) {
  return FKeySearch->IndexAvailableForFields(NumberOfFields, Fields, IsCaseInsensitive, MatchDescending,
                                             AvailableIndexPos);
}

bool TDataCursor::CompareIndexDefinitions(const TIndexDefinition& First, const TIndexDefinition& Second,
                                          bool PartialFieldsMatch, bool DescendingFieldsMatch) {
  return FKeySearch->CompareIndexDefinitions(First, Second, PartialFieldsMatch, DescendingFieldsMatch);
}

void TDataCursor::SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                           const uint8_t* EndBuffer, int32_t EndFieldCount) {
  FNavigation->BeginWalk();
  FKeySearch->SetRange(KeysProvided, BeginBuffer, BeginFieldCount, EndBuffer, EndFieldCount);
}

void TDataCursor::ResetRange() {
  FNavigation->BeginWalk();
  FKeySearch->ResetRange();
}

// ---- Moving and numbers ---------------------------------------------------------------------

void TDataCursor::SetToBegin() {
  UnderReadLock([&] {
    FNavigation->BeginWalk();
    FNavigation->SetToBegin();
  });
}

void TDataCursor::SetToEnd() {
  UnderReadLock([&] {
    FNavigation->BeginWalk();
    FNavigation->SetToEnd();
  });
}

bool TDataCursor::SetToRecordNumber(int32_t Value) {
  return UnderReadLock([&] {
    FNavigation->BeginWalk();
    return FNavigation->SetToRecordNumber(Value);
  });
}

void TDataCursor::GotoFirst() {
  FNavigation->BeginWalk();
  FNavigation->GotoFirst();
}

void TDataCursor::GotoLast() {
  FNavigation->BeginWalk();
  FNavigation->GotoLast();
}

void TDataCursor::MoveBy(int32_t Count) {
  FNavigation->BeginWalk();
  FNavigation->MoveBy(Count);
}

void TDataCursor::SetToSequenceNumber(int32_t Value) {
  FNavigation->BeginWalk();
  FNavigation->SetToSequenceNumber(Value);
}

void TDataCursor::SetToPhysicalRecordNumber(int32_t RecordNumber) {
  FNavigation->SetToPhysicalRecordNumber(RecordNumber);
}

void TDataCursor::RepositionCurrentRecord() {
  FNavigation->BeginWalk();
  FNavigation->RepositionCurrentRecord();
}

void TDataCursor::VerifyCurrentRecord(uint8_t Direction) {
  FNavigation->BeginWalk();
  FNavigation->VerifyCurrentRecord(Direction);
}

void TDataCursor::RefreshRangeAndFilters() { FNavigation->RefreshRangeAndFilters(); }

int32_t TDataCursor::RecordCount() const { return FNavigation->RecordCount(); }
int32_t TDataCursor::RecordNumber() const { return FNavigation->RecordNumber(); }
int32_t TDataCursor::PhysicalRecordNumber() const { return FNavigation->PhysicalRecordNumber(); }

int32_t TDataCursor::TotalRecordCount() const { return FDataTable->RecordCount(); }
void TDataCursor::SetTotalRecordCount(int32_t Value) { FDataTable->SetRecordCount(Value); }
void TDataCursor::IncRecordCount() { FDataTable->IncRecordCount(); }
void TDataCursor::DecRecordCount() { FDataTable->DecRecordCount(); }
bool TDataCursor::InTransaction() const { return FDataDirectory.InTransaction(); }
uint16_t TDataCursor::BookmarkSize() const { return IsPhysicalNavigation() ? 4 : FKeySize; }

// ---- Indexes --------------------------------------------------------------------------------------

void TDataCursor::AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition, const TIndexBuildOptions& Options) {
  FIndexBuilder->AddIndex(true, NewIndexDefinition, Options);
}

void TDataCursor::AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition, const TIndexBuildOptions& Options) {
  FIndexBuilder->AddIndex(false, NewIndexDefinition, Options);
}

void TDataCursor::DeleteIndex(const std::string& DeleteIndexName) { FIndexBuilder->DeleteIndex(DeleteIndexName); }

void TDataCursor::DeleteIndexByPos(uint8_t CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions) {
  FIndexBuilder->DeleteIndexByPos(CurIndexPos, AddPrimaryIfNeeded, AdjustIndexDefinitions);
}

void TDataCursor::DeleteAllIndexes() { FIndexBuilder->DeleteAllIndexes(); }
void TDataCursor::RebuildPrimaryIndex() { FIndexBuilder->RebuildPrimaryIndex(); }
void TDataCursor::RebuildIndexKeys() { FIndexBuilder->RebuildIndexKeys(); }
void TDataCursor::DiscardRecord(int32_t RecordNumber) { FIndexBuilder->DiscardRecord(RecordNumber); }

std::string TDataCursor::DumpIndex(int32_t IndexPosToDump) { return FIndexInspector->DumpIndex(IndexPosToDump); }

void TDataCursor::GetIndexSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int32_t& InternalSpace,
                                     int32_t& ExternalCount, int32_t& ExternalSpace, int32_t& KeyCount) {
  FIndexInspector->GetIndexSpaceStats(IndexPosToCheck, InternalCount, InternalSpace, ExternalCount, ExternalSpace,
                                      KeyCount);
}

void TDataCursor::GetIndexFreeSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int32_t& InternalSpace,
                                         int32_t& ExternalCount, int32_t& ExternalSpace) {
  FIndexInspector->GetIndexFreeSpaceStats(IndexPosToCheck, InternalCount, InternalSpace, ExternalCount,
                                          ExternalSpace);
}

bool TDataCursor::VerifyIndexKey(const uint8_t* Key, int32_t RecordNumber) {
  return UnderReadLock([&] { return FIndexInspector->VerifyIndexKey(Key, RecordNumber); });
}

bool TDataCursor::VerifyIndexPage(int32_t PageNumber, const uint8_t* FirstKey, int32_t ExpectedCount) {
  return FIndexInspector->VerifyIndexPage(PageNumber, FirstKey, ExpectedCount);
}

bool TDataCursor::FiltersInEffect() const { return FFilters->FiltersInEffect(); }

}  // namespace nimbra
