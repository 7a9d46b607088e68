// The cursor's operations that its parts carry out (btree_search.h,
// btree_change.h, key_search.h, cursor_navigation.h, index_builder.h,
// index_inspector.h, cursor_filters.h). Every entry starts a new sideways
// walk count; the read operations take the table read lock themselves.
#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/cursor/btree_change.h"
#include "engine/cursor/btree_search.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/cursor_navigation.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/index_builder.h"
#include "engine/cursor/index_inspector.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/cursor_bookmarks.h"
#include "engine/cursor/cursor_locks.h"
#include "engine/cursor/key_search.h"
#include "engine/cursor/record_operations.h"
#include "engine/cursor/record_values.h"
#include "engine/cursor/text_index_keys.h"
#include "engine/storage/data_record.h"

namespace nimbra {

// ---- B-tree ------------------------------------------------------------------------------------

bool TDataCursor::KeyExists(const uint8_t* Key) {
  // Restarting the walk count first keeps the sideways steps of an earlier call on this cursor
  // from being added to those of this search. The other entries that call BeginWalk before their
  // work do it for the same reason.
  FNavigation->BeginWalk();
  return FSearch->FindKey(Key);
}

// Returns nothing, so a caller that has to learn the outcome as a value uses InsertUniqueKey. No
// walk is started at this level for any of the four key changes.
void TDataCursor::InsertKey(const uint8_t* Key, int32_t RecordNumber) { FChange->InsertKey(Key, RecordNumber); }

bool TDataCursor::InsertUniqueKey(const uint8_t* Key, int32_t RecordNumber) {
  return FChange->InsertUniqueKey(Key, RecordNumber);
}

void TDataCursor::DeleteKey(const uint8_t* Key) { FChange->DeleteKey(Key); }

// One record number accompanies both keys, so the call describes a single record whose key
// changes, not a key handed from one record to another.
void TDataCursor::ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber) {
  FChange->ReplaceKey(OldKey, NewKey, RecordNumber);
}

bool TDataCursor::GotoKey(const uint8_t* Key, bool Nearest, bool RestoreBounds) {
  FNavigation->BeginWalk();
  return FSearch->GotoKey(Key, Nearest, RestoreBounds);
}

// Page, Restart and KeyCounter are references, so the state of the scan lives with the caller and
// is passed back in on the next call. Each call begins its own walk, so a long scan done in
// batches is counted per batch and not as a whole.
void TDataCursor::ScanKeysToBitmap(TPage*& Page, TDataBitmap& Bitmap, bool& Restart, uint32_t& KeyCounter,
                                   const uint8_t* EndKey) {
  FNavigation->BeginWalk();
  FSearch->ScanKeysToBitmap(Page, Bitmap, Restart, KeyCounter, EndKey);
}

// ---- Searching and ranges --------------------------------------------------------------------

bool TDataCursor::Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
                       uint16_t PartialLength, uint8_t* NewRecordBuffer) {
  // The remote case leaves before FNavigation or FKeySearch is touched. Arguments and result pass
  // through unchanged, so callers need not know which side did the search.
  if (IsRemote()) {
    return FRemote->Find(KeyProvided, Buffer, SearchFieldCount, IsSoftSeek, PartialLength, NewRecordBuffer);
  }
  FNavigation->BeginWalk();
  return FKeySearch->Find(KeyProvided, Buffer, SearchFieldCount, IsSoftSeek, PartialLength, NewRecordBuffer);
}

// Like CompareFind, this goes to the local key search without asking IsRemote; Find and Locate are
// the two searches here that can be handed to FRemote.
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
  // Same split as in Find: the server runs the whole search, or the local key search does after a
  // new walk has begun. Fields is a fixed array of kMaxKeyFields entries, so NumberOfFields tells
  // how many of them count and must not exceed that size.
  if (IsRemote()) {
    return FRemote->Locate(NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive, LastPartialLength, NewRecordBuffer);
  }
  FNavigation->BeginWalk();
  return FKeySearch->Locate(NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive, LastPartialLength,
                            NewRecordBuffer);
}

// The answer comes in two parts, the bool and AvailableIndexPos. Nothing here presets the
// position, so use it only after a true result.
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
                           const uint8_t* EndBuffer, int32_t EndFieldCount, TCursorPlacement Placement) {
  // Returning the call is legal in a void function because the remote method returns void too; it
  // joins the call and the early exit. Placement is not sent along, so it has an effect on a local
  // cursor only.
  if (IsRemote()) return FRemote->SetRange(KeysProvided, BeginBuffer, BeginFieldCount, EndBuffer, EndFieldCount);
  FNavigation->BeginWalk();
  FKeySearch->SetRange(KeysProvided, BeginBuffer, BeginFieldCount, EndBuffer, EndFieldCount, Placement);
}

// Mirrors SetRange: the server resets its own range, and Placement matters only on the local path.
void TDataCursor::ResetRange(TCursorPlacement Placement) {
  if (IsRemote()) return FRemote->ResetRange();
  FNavigation->BeginWalk();
  FKeySearch->ResetRange(Placement);
}

// ---- Moving and numbers ---------------------------------------------------------------------

void TDataCursor::SetToBegin() {
  // Tested before the lock is taken, so a move made by the server does not hold the local table's
  // read lock.
  if (IsRemote()) return FRemote->SetToBegin();
  // The lock covers the start of the walk and the move together, and it ends with the lambda, on
  // an exception as well if UnderReadLock releases by scope.
  UnderReadLock([&] {
    FNavigation->BeginWalk();
    FNavigation->SetToBegin();
  });
}

void TDataCursor::SetToEnd() {
  if (IsRemote()) return FRemote->SetToEnd();
  UnderReadLock([&] {
    FNavigation->BeginWalk();
    FNavigation->SetToEnd();
  });
}

// The remote call gives no result, so success is judged afterwards by comparing positions.
// RecordNumber() on a remote cursor returns FSequenceNumber: if 12 is asked for and the reply
// leaves the cursor at 10, the result is false.
bool TDataCursor::SetToRecordNumber(int32_t Value) {
  if (IsRemote()) {
    FRemote->SetToRecordNumber(Value);
    return RecordNumber() == Value;
  }
  return UnderReadLock([&] {
    FNavigation->BeginWalk();
    return FNavigation->SetToRecordNumber(Value);
  });
}

// Unlike SetToBegin, this has no remote path and takes no read lock at this level. The same holds
// for GotoLast.
void TDataCursor::GotoFirst() {
  FNavigation->BeginWalk();
  FNavigation->GotoFirst();
}

void TDataCursor::GotoLast() {
  FNavigation->BeginWalk();
  FNavigation->GotoLast();
}

void TDataCursor::MoveBy(int32_t Count) {
  // StepsLeft is asked before the new walk begins, so it judges the state that the previous call
  // left behind. What it returns, and not Count itself, is the distance moved.
  const int32_t steps = FNavigation->StepsLeft(Count);
  FNavigation->BeginWalk();
  FNavigation->MoveBy(steps);
}

void TDataCursor::SetToSequenceNumber(int32_t Value) {
  FNavigation->BeginWalk();
  FNavigation->SetToSequenceNumber(Value);
}

// Starts no walk, unlike SetToRecordNumber and SetToSequenceNumber. The number is a record's place
// in the data file, not its place in the current order.
void TDataCursor::SetToPhysicalRecordNumber(int32_t RecordNumber) {
  FNavigation->SetToPhysicalRecordNumber(RecordNumber);
}

// Known has the type that KeptPlace returns, so a place taken before a change can be handed back
// here to find the record again.
void TDataCursor::RepositionCurrentRecord(const TKeyPlace& Known) {
  FNavigation->BeginWalk();
  FNavigation->RepositionCurrentRecord(Known);
}

TKeyPlace TDataCursor::KeptPlace() { return FNavigation->KeptPlace(); }

void TDataCursor::VerifyCurrentRecord(uint8_t Direction) {
  FNavigation->BeginWalk();
  FNavigation->VerifyCurrentRecord(Direction);
}

void TDataCursor::RefreshRangeAndFilters() { FNavigation->RefreshRangeAndFilters(); }

void TDataCursor::RefreshRangeAndFilterUpdate(int32_t RecordUpdated, const uint8_t* RecordBuffer,
                                              const uint8_t* OldRecordBuffer) {
  // Comes before the filter test because a range can change without any filter. If the range
  // covers keys 10 to 20 and a record's key goes from 15 to 25, the range has one record fewer,
  // and its end numbers must be counted again.
  FSearch->CalcRangeSequenceNumbers();
  if (!FFilters->FiltersInEffect()) return;
  // The order matters: the record's bits in the single filters are set first, then those bitmaps
  // are combined, and the filter key is updated last. Combining earlier would leave the old
  // verdict on this record in the result.
  FFilters->UpdateRecordInFilters(RecordUpdated, RecordBuffer);
  FFilters->CombineFilterBitmaps();
  // Both record images are passed because the update may have changed the key: the old image leads
  // to the entry as it was, the new one to the entry as it must become.
  FFilters->UpdateFilterKey(RecordUpdated, RecordBuffer, OldRecordBuffer);
}

// Follows the same steps as RefreshRangeAndFilterUpdate. The record number is enough to take the
// record out of the filters, while the buffer is still needed for its key, so the caller must keep
// the deleted record's bytes until this returns.
void TDataCursor::RefreshRangeAndFilterDelete(int32_t RecordDeleted, const uint8_t* RecordBuffer) {
  FSearch->CalcRangeSequenceNumbers();
  if (!FFilters->FiltersInEffect()) return;
  FFilters->DeleteRecordFromFilters(RecordDeleted);
  FFilters->CombineFilterBitmaps();
  FFilters->DeleteFilterKey(RecordDeleted, RecordBuffer);
}

// A remote cursor answers with what the server's last reply said.
int32_t TDataCursor::RecordCount() const { return IsRemote() ? FRemote->RecordCount() : FNavigation->RecordCount(); }
// Two different numbers are kept for a remote cursor: FSequenceNumber is the position in the
// current order and FCurRecordNumber the record's number in the file. A record stored as number 40
// may well be the third in the order.
int32_t TDataCursor::RecordNumber() const { return IsRemote() ? FSequenceNumber : FNavigation->RecordNumber(); }
int32_t TDataCursor::PhysicalRecordNumber() const {
  return IsRemote() ? FCurRecordNumber : FNavigation->PhysicalRecordNumber();
}

// Asks the table and not the navigation, so this is not the count RecordCount gives for the
// cursor. This method and the three setters below use FDataTable without a null test and need an
// open table.
int32_t TDataCursor::TotalRecordCount() const { return FDataTable->RecordCount(); }
void TDataCursor::SetTotalRecordCount(int32_t Value) { FDataTable->SetRecordCount(Value); }
void TDataCursor::IncRecordCount() { FDataTable->IncRecordCount(); }
void TDataCursor::DecRecordCount() { FDataTable->DecRecordCount(); }
bool TDataCursor::InTransaction() const {
  // Either the directory's or the table's own transaction counts. The null test lets the question
  // be put to a cursor that has no table, for which the directory alone decides.
  return FDataDirectory.InTransaction() || (FDataTable != nullptr && FDataTable->InTransaction());
}
// In physical order a bookmark is 4 bytes, the width of an int32_t record number; otherwise it is
// as long as the index key. A buffer sized in physical order may therefore be too small once an
// index is active, so ask again after a change of order.
uint16_t TDataCursor::BookmarkSize() const { return IsPhysicalNavigation() ? 4 : FKeySize; }

// ---- Indexes --------------------------------------------------------------------------------------

void TDataCursor::AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition, const TIndexBuildOptions& Options) {
  // Primary and secondary indexes share one build routine; the first argument alone tells them
  // apart.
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

// Results come back only through the reference parameters, so the caller supplies a variable for
// each count even when it wants just one.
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
  // The lock is held for the whole check, so the key and its record number are compared with one
  // state of the index. VerifyIndexPage takes no lock at this level.
  return UnderReadLock([&] { return FIndexInspector->VerifyIndexKey(Key, RecordNumber); });
}

bool TDataCursor::VerifyIndexPage(int32_t PageNumber, const uint8_t* FirstKey, int32_t ExpectedCount) {
  return FIndexInspector->VerifyIndexPage(PageNumber, FirstKey, ExpectedCount);
}

bool TDataCursor::FiltersInEffect() const { return FFilters->FiltersInEffect(); }

// ---- Record values and operations ------------------------------------------------------------

void TDataCursor::ClearRecord(uint8_t* RecordBuffer) const { std::fill_n(RecordBuffer, FRecordSize, uint8_t{0}); }
// Not interchangeable with ClearRecord, which merely writes FRecordSize zero bytes: this one goes
// through FRecordValues.
void TDataCursor::InitRecord(uint8_t* RecordBuffer) { FRecordValues->InitRecord(RecordBuffer); }
void TDataCursor::CheckRecordValidity(const uint8_t* RecordBuffer) { FRecordValues->CheckRecordValidity(RecordBuffer); }
void TDataCursor::SetAutoIncFields(uint8_t* RecordBuffer, bool Increment) {
  FRecordValues->SetAutoIncFields(RecordBuffer, Increment);
}
void TDataCursor::SetRecordID(uint8_t* RecordBuffer, bool Increment) {
  FRecordValues->SetRecordID(RecordBuffer, Increment);
}

// The uint16_t result comes unchanged from whichever side did the read, so callers test it the
// same way for local and remote cursors.
uint16_t TDataCursor::GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt) {
  if (IsRemote()) return FRemote->GetCurrentRecord(RecordBuffer, LockIt);
  FNavigation->BeginWalk();
  return FRecordOperations->GetCurrentRecord(RecordBuffer, LockIt);
}
uint16_t TDataCursor::CloneCurrentRecord(uint8_t* RecordBuffer) {
  if (IsRemote()) return FRemote->CloneCurrentRecord(RecordBuffer);
  FNavigation->BeginWalk();
  return FRecordOperations->CloneCurrentRecord(RecordBuffer);
}
uint16_t TDataCursor::GetNextRecord(uint8_t* RecordBuffer) {
  if (IsRemote()) return FRemote->GetNextRecord(RecordBuffer);
  FNavigation->BeginWalk();
  return FRecordOperations->GetNextRecord(RecordBuffer);
}
uint16_t TDataCursor::GetPriorRecord(uint8_t* RecordBuffer) {
  if (IsRemote()) return FRemote->GetPriorRecord(RecordBuffer);
  FNavigation->BeginWalk();
  return FRecordOperations->GetPriorRecord(RecordBuffer);
}
void TDataCursor::AppendRecord(uint8_t* RecordBuffer, const TAppendOptions& Options) {
  // RefreshFilter is the only option handed to the remote side; whatever else Options holds acts
  // on a local cursor only.
  if (IsRemote()) return FRemote->AppendRecord(RecordBuffer, Options.RefreshFilter);
  FNavigation->BeginWalk();
  FRecordOperations->AppendRecord(RecordBuffer, Options);
}
void TDataCursor::ModifyRecord(uint8_t* RecordBuffer, const TModifyOptions& Options) {
  // Here two options travel, UnlockIt and RefreshFilter. An option added to TModifyOptions reaches
  // a remote cursor only if this call is extended as well.
  if (IsRemote()) return FRemote->ModifyRecord(RecordBuffer, Options.UnlockIt, Options.RefreshFilter);
  FNavigation->BeginWalk();
  FRecordOperations->ModifyRecord(RecordBuffer, Options);
}
void TDataCursor::CancelRecord() {
  if (IsRemote()) return FRemote->CancelRecord();
  // No walk is begun, in contrast to the append, modify and delete calls around it.
  FRecordOperations->CancelRecord();
}
void TDataCursor::DeleteRecord(uint8_t* RecordBuffer, const TDeleteOptions& Options) {
  if (IsRemote()) return FRemote->DeleteRecord(RecordBuffer, Options.RefreshFilter);
  FNavigation->BeginWalk();
  FRecordOperations->DeleteRecord(RecordBuffer, Options);
}

// ---- Bookmarks and the current record ----------------------------------------------------------

void TDataCursor::GetBookmark(uint8_t* BookmarkBuffer) {
  // The caller owns the buffer; BookmarkSize gives the length to allocate for the order in use.
  if (IsRemote()) return FRemote->GetBookmark(BookmarkBuffer);
  FBookmarks->GetBookmark(BookmarkBuffer);
}
void TDataCursor::ClearBookmark(uint8_t* BookmarkBuffer) const { FBookmarks->ClearBookmark(BookmarkBuffer); }
// Works on the two buffers without asking for the remote side, as ClearBookmark does.
int TDataCursor::CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer) const {
  return FBookmarks->CompareBookmarks(FirstBuffer, SecondBuffer);
}
bool TDataCursor::SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection) {
  if (IsRemote()) return FRemote->SetToBookmark(BookmarkBuffer, NearSet, SuppressChangeDetection);
  FNavigation->BeginWalk();
  return FBookmarks->SetToBookmark(BookmarkBuffer, NearSet, SuppressChangeDetection);
}
void TDataCursor::VerifyBookmarkPosition(const uint8_t* BookmarkBuffer, bool WasBOF, bool WasEOF) {
  FNavigation->BeginWalk();
  FBookmarks->VerifyBookmarkPosition(BookmarkBuffer, WasBOF, WasEOF);
}
void TDataCursor::SetCurrentRecord(int32_t RecNumber) { FBookmarks->SetCurrentRecord(RecNumber); }
// Hands out the cursor's own buffer, not a copy: RefreshCurrentRecord overwrites these bytes when
// another record is read, so copy what must outlast a move. FCurrentRecord must exist, since there
// is no null test.
uint8_t* TDataCursor::GetCurrentRecordBuffer() { return FCurrentRecord->Buffer(); }
void TDataCursor::SetToDataCursor(TDataCursor& SourceDataCursor) {
  if (IsRemote()) return FRemote->SetToDataCursor(SourceDataCursor);
  FNavigation->BeginWalk();
  FBookmarks->SetToDataCursor(SourceDataCursor);
}

// ---- Locks ---------------------------------------------------------------------------------------

bool TDataCursor::RecordIsLocked() const { return IsRemote() ? FRemote->RecordIsLocked() : FLocks->RecordIsLocked(); }
bool TDataCursor::TableIsLocked() const { return FLocks->TableIsLocked(); }
// Locking and unlocking choose their side by the same IsRemote test, so a lock is released where
// it was taken as long as the cursor does not change sides in between.
void TDataCursor::LockRecord(int32_t RecordToLock) {
  if (IsRemote()) return FRemote->LockRecord(RecordToLock);
  FLocks->LockRecord(RecordToLock);
}
void TDataCursor::UnlockRecord(int32_t RecordToUnlock) {
  if (IsRemote()) return FRemote->UnlockRecord(RecordToUnlock);
  FLocks->UnlockRecord(RecordToUnlock);
}
void TDataCursor::LockTable() {
  if (IsRemote()) return FRemote->LockTable();
  FLocks->LockTable();
}
void TDataCursor::UnlockTable() {
  if (IsRemote()) return FRemote->UnlockTable();
  FLocks->UnlockTable();
}
// A refusal can come back as false, so the result has to be tested before relying on the
// semaphore. LockRecord and LockTable return nothing and have no such way to report one.
bool TDataCursor::LockSemaphore(int32_t SemaphoreToLock) {
  return IsRemote() ? FRemote->LockSemaphore(SemaphoreToLock) : FLocks->LockSemaphore(SemaphoreToLock);
}
bool TDataCursor::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  return IsRemote() ? FRemote->UnlockSemaphore(SemaphoreToUnlock) : FLocks->UnlockSemaphore(SemaphoreToUnlock);
}
void TDataCursor::FlushOSBuffers() {
  if (IsRemote()) return FRemote->FlushOSBuffers();
  FLocks->FlushOSBuffers();
}
int64_t TDataCursor::TableSize() const { return IsRemote() ? FRemote->TableSize() : FLocks->TableSize(); }
// The three file sizes come straight from the table and need it to be open; TableSize is the one
// size that also has a remote path.
int64_t TDataCursor::DataFileSize() const { return FDataTable->DataFileSize(); }
int64_t TDataCursor::IndexFileSize() const { return FDataTable->IndexFileSize(); }
int64_t TDataCursor::BlobFileSize() const { return FDataTable->BlobFileSize(); }

// ---- BLOBs ---------------------------------------------------------------------------------------

TBlobBuffer* TDataCursor::FindBlobBuffer(int32_t Handle) const { return FBlobs->FindBlobBuffer(Handle); }
// None of the BLOB calls tests IsRemote: FBlobs receives them for both kinds of cursor. NewSize is
// an output.
void TDataCursor::OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields,
                           bool SystemBlob, int32_t& NewSize) {
  FBlobs->OpenBlob(FieldNum, RecordBuffer, Mode, UsePhysicalFields, SystemBlob, NewSize);
}
void TDataCursor::FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields, bool SystemBlob) {
  FBlobs->FreeBlob(FieldNum, RecordBuffer, UsePhysicalFields, SystemBlob);
}
// ReadBytes is the amount asked for and ActualBytes the amount reported back, so only the latter
// tells how much of Buffer to use.
void TDataCursor::GetBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t Offset, uint8_t* Buffer,
                          int32_t ReadBytes, int32_t& ActualBytes, bool UsePhysicalFields) {
  FBlobs->GetBlob(FieldNum, RecordBuffer, Offset, Buffer, ReadBytes, ActualBytes, UsePhysicalFields);
}
// RecordBuffer is not const here, unlike in GetBlob: a write may change the record as well, so
// pass the buffer that will later be stored.
void TDataCursor::PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, const uint8_t* Buffer,
                          int32_t WriteBytes, bool UsePhysicalFields) {
  FBlobs->PutBlob(FieldNum, RecordBuffer, Offset, Buffer, WriteBytes, UsePhysicalFields);
}
void TDataCursor::TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes, bool UsePhysicalFields) {
  FBlobs->TruncateBlob(FieldNum, RecordBuffer, NewBytes, UsePhysicalFields);
}
void TDataCursor::GetBlobSize(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t& Size, bool UsePhysicalFields) {
  FBlobs->GetBlobSize(FieldNum, RecordBuffer, Size, UsePhysicalFields);
}
// The length is 64 bits wide, while GetBlobSize reports through an int32_t, which ends at
// 2,147,483,647.
int64_t TDataCursor::StoredBlobLength(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields) {
  return FBlobs->StoredBlobLength(FieldNum, RecordBuffer, UsePhysicalFields);
}
bool TDataCursor::ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields) {
  return FBlobs->ValidBlobHandle(FieldNum, RecordBuffer, UsePhysicalFields);
}
void TDataCursor::FreeAllBlobs(bool ForceFree) { FBlobs->FreeAllBlobs(ForceFree); }
void TDataCursor::CancelAllBlobs(uint8_t* RecordBuffer) { FBlobs->CancelAllBlobs(RecordBuffer); }
void TDataCursor::CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields) {
  FBlobs->CreateBlobCopies(RecordBuffer, UsePhysicalFields);
}
void TDataCursor::ClearBlobHandles(uint8_t* RecordBuffer, bool UsePhysicalFields) {
  FBlobs->ClearBlobHandles(RecordBuffer, UsePhysicalFields);
}

// ---- Full-text keys ------------------------------------------------------------------------------

bool TDataCursor::IsTextIndexField(uint16_t FieldNum) { return FTextIndexKeys->IsTextIndexField(FieldNum); }

bool TDataCursor::VerifyTextIndexKeys(const uint8_t* RecordBuffer, int32_t RecordNumber) {
  // Checking the text keys may switch the active index, so the caller's index position is noted
  // here and set again by the restore object below.
  const uint8_t own = FIndexPos;
  // Works on a copy because RecordBuffer may be the cursor's own record buffer, which a later read
  // would overwrite during the check. The caller's buffer must hold at least RecordSize() bytes.
  std::vector<uint8_t> record(RecordBuffer, RecordBuffer + FDataTable->RecordSize());
  struct TRestore {
    TDataCursor& Cursor;
    uint8_t Pos;
    ~TRestore() {
      try {
        Cursor.InternalSetIndexPos(Pos);
      } catch (...) {
        // The check's own result or error stands.
      }
    }
  } restore{*this, own};
  // The result is computed before the destructor of restore runs, so switching the index back
  // cannot alter it. The destructor must swallow errors: one that escaped from it would end the
  // program. Being declared after record, restore is also destroyed first.
  return FTextIndexKeys->VerifyTextIndexKeys(record.data(), RecordNumber);
}

void TDataCursor::AddStoredTextIndexKeys(uint8_t* RecordBuffer, int32_t RecordNumber) {
  // Same duty as in VerifyTextIndexKeys, but with explicit restoring on both paths: after a
  // success, an error while switching back reaches the caller here instead of being swallowed.
  const uint8_t own = FIndexPos;
  try {
    FTextIndexKeys->AddStoredTextIndexKeys(RecordBuffer, RecordNumber);
  } catch (...) {
    InternalSetIndexPos(own);
    // Rethrows the original error once the index position is back, so the caller still learns why
    // the keys were not added.
    throw;
  }
  InternalSetIndexPos(own);
}

}  // namespace nimbra
