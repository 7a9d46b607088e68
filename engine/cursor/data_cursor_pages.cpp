// The cursor's access to its shared table's caches: records, index pages of
// the current index, BLOB blocks, the descent path, and the operation
// bracket over the table's files.
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/btree_search.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_files.h"
#include "engine/storage/blob_block.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_record.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace nimbra {

// ---- Records ----------------------------------------------------------------------------------

bool TDataCursor::GetRecord(int32_t RecordNum, bool ReadAhead, uint8_t Direction, bool SetNumber,
                            TRecord*& Record) {
  // On false no record was handed over, so the caller has nothing to put back.
  if (!FDataTable->GetRecord(this, RecordNum, ReadAhead, Direction, Record)) return false;
  if (SetNumber && !FCachedUpdates && Record->Status() != kRecordDeleted) Record->SetOriginalNumber(RecordNum);
  return true;
}

void TDataCursor::PutRecord(TRecord* Record) { FDataTable->PutRecord(Record); }

// A look that found another process's change dropped the caches: the second
// one reads the refreshed table.
const uint8_t* TDataCursor::PeekRecord(int32_t RecordNumber, uint8_t Direction) {
  // A block already held for a run answers without going through the record cache.
  if (const uint8_t* held = FDataTable->DataFile().PeekRunBlock(RecordNumber)) return held;
  const uint8_t* bytes = FDataTable->PeekRecord(this, RecordNumber, Direction);
  if (bytes == nullptr) bytes = FDataTable->PeekRecord(this, RecordNumber, Direction);
  if (bytes == nullptr) RaiseCursorError(NIMBRA_READERR);
  return bytes;
}

// Takes the next free number, either from the chain of deleted records or at the end of the file.
// If NextEndingRecord is 11, a next free number of 4 comes from the chain, while 11 itself
// appends. On true the caller holds the record and must release it with PutRecord or
// DeallocateRecord.
bool TDataCursor::AllocateRecord(TRecord*& Record) {
  TDataFile& data = FDataTable->DataFile();
  const int32_t number = data.NextFreeRecordNumber();
  const bool from_chain = number != data.Header().NextEndingRecord;
  // A false here leaves the free chain untouched, since the record is unlinked only once its
  // buffer is held.
  if (!GetRecord(number, false, 0, false, Record)) return false;
  if (from_chain) {
    try {
      data.TakeFreeRecord(*Record);
    } catch (...) {
      // The caller never receives the record when this throws, so the buffer has to be given back
      // here.
      PutRecord(Record);
      throw;
    }
  }
  // Set here without conditions, because GetRecord would skip it under cached updates or for a
  // record still marked deleted.
  Record->SetOriginalNumber(number);
  return true;
}

void TDataCursor::DeallocateRecord(TRecord* Record) {
  FDataTable->DataFile().FreeRecord(*Record);
  PutRecord(Record);
}

void TDataCursor::ReadRecordBytes(int32_t RecordNumber, std::vector<uint8_t>& Bytes) {
  // Record numbers run from 1 to the physical count; one outside that is reported as a corrupt
  // index, before any read is tried.
  if (RecordNumber < 1 || RecordNumber > PhysicalRecordsUsed()) RaiseIndexError(NIMBRA_INDEXCORRUPT);
  const uint8_t* bytes = PeekRecord(RecordNumber, 0);
  Bytes.assign(bytes, bytes + FDataTable->RecordSize());
}

// ---- Index pages ------------------------------------------------------------------------------

bool TDataCursor::Page(int32_t PageNum, TPage*& PageToGet) {
  return FDataTable->GetPage(this, FIndexPos, PageNum, PageToGet);
}

void TDataCursor::PutPage(TPage* PageToRelease) { FDataTable->PutPage(PageToRelease); }

bool TDataCursor::AllocatePage(TPage*& PageToGet) {
  // The new page starts as an empty root (type 0); its caller sets the kind.
  PageToGet = FDataTable->IndexFile().AllocatePage(this, FIndexPos, ptRoot);
  return PageToGet != nullptr;
}

void TDataCursor::DeallocatePage(TPage* PageToRelease) { FDataTable->IndexFile().DeallocatePage(PageToRelease); }

// Zero means there is no tree to descend: no table, a slot past the definitions, or an index
// without a key, as in physical order.
int32_t TDataCursor::GetRootPageNumber() const {
  if (FDataTable == nullptr || FIndexPos >= kIndexDefinitionCount || FKeySize == 0) return 0;
  return FDataTable->GetRootPageNumber(FIndexPos);
}

void TDataCursor::SetRootPageNumber(int32_t Value) { FDataTable->SetRootPageNumber(FIndexPos, Value); }

// False has two meanings, told apart by Restart. With Restart false the index has no root page;
// with Restart true the page could not be handed over and the caller must begin its descent again.
// On true the caller holds the page and must release it with PutPage.
bool TDataCursor::GetRootPage(TPage*& PageToGet, bool& Restart) {
  Restart = false;
  PageToGet = nullptr;
  const int32_t root = GetRootPageNumber();
  if (root == 0) return false;
  // Checked before the fetch, so a damaged root number never reaches the page cache.
  if (root < 0 || root > PhysicalPagesUsed()) RaiseIndexError(NIMBRA_INDEXCORRUPT);
  if (!Page(root, PageToGet)) {
    Restart = true;
    return false;
  }
  try {
    FSearch->CheckPage(*PageToGet, true);
  } catch (...) {
    // A page that fails its check is released and the pointer cleared, so the caller cannot put it
    // back a second time.
    PutPage(PageToGet);
    PageToGet = nullptr;
    throw;
  }
  return true;
}

TBTreeCounters& TDataCursor::BTreeCounters() const { return FDataTable->BTreeCounters(); }

void TDataCursor::IncIndexLevel() {
  // The limit also stops a descent through damaged pages that link in a circle.
  if (FCurIndexLevel >= kMaxIndexLevels) RaiseIndexError(NIMBRA_INDEXCORRUPT);
  ++FCurIndexLevel;
}

void TDataCursor::DecIndexLevel() {
  // The level never drops below 1 here, so surplus calls do nothing.
  if (FCurIndexLevel > 1) --FCurIndexLevel;
}

// ---- BLOB blocks ------------------------------------------------------------------------------

bool TDataCursor::Block(int32_t BlockNum, bool ReadAhead, uint8_t Direction, int32_t ReadAheadBlocks,
                        TBlock*& BlockToGet) {
  // The count is stored on the cursor first, since GetBlock receives only the cursor and not the
  // count.
  SetReadAheadBlocks(ReadAheadBlocks);
  return FDataTable->GetBlock(this, BlockNum, ReadAhead, Direction, BlockToGet);
}

void TDataCursor::PutBlock(TBlock* BlockToRelease) { FDataTable->PutBlock(BlockToRelease); }

// ---- Operation bracket --------------------------------------------------------------------------

void TDataCursor::BeginTableOperation(bool Writes) {
  const TBufferedFile::TImages images = Writes ? TBufferedFile::TImages::All : TBufferedFile::TImages::DirtyOnly;
  ForOpenTableFiles(*FDataTable, [images](TBufferedFile& File) { File.BeginOperation(images); });
}

void TDataCursor::EndTableOperation() {
  ForOpenTableFiles(*FDataTable, [](TBufferedFile& File) { File.EndOperation(); });
}

void TDataCursor::RollbackTableOperation() {
  ForOpenTableFiles(*FDataTable, [](TBufferedFile& File) { File.RollbackOperation(); });
}

}  // namespace nimbra
