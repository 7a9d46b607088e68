// The table's pass-through accessors: each forwards to the data, index or
// BLOB file; the BLOB file's values are 0 while the table has no BLOB fields
// (its BLOB file is then never open).
#include "engine/core/data_table.h"

#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"

namespace nimbra {

// Both halves are needed: the data header's count says whether the table has BLOB fields, IsOpen
// whether the file can be asked. With 2 BLOB fields counted but the BLOB file closed this is still
// false, so the accessors guarded by it answer 0 instead of asking a closed file.
bool TDataTable::HasBlobFields() const { return FDataFile->BlobFieldCount() > 0 && FBlobFile->IsOpen(); }

// ---- Data header values ----------------------------------------------------------------

int32_t TDataTable::RecordCount() const { return FDataFile->RecordCount(); }
void TDataTable::SetRecordCount(int32_t Value) { FDataFile->SetRecordCount(Value); }
void TDataTable::IncRecordCount() { FDataFile->IncRecordCount(); }
void TDataTable::DecRecordCount() { FDataFile->DecRecordCount(); }
uint16_t TDataTable::FieldCount() const { return FDataFile->FieldCount(); }
uint16_t TDataTable::BlobFieldCount() const { return FDataFile->BlobFieldCount(); }
// The cast keeps only the low 16 bits, so the data file's block size has to stay at or below
// 65,535: a size of 65,540 would come back as 4.
uint16_t TDataTable::RecordSize() const { return static_cast<uint16_t>(FDataFile->IOBlockSize()); }
// Cut to 16 bits like RecordSize, but taken from the buffer size, a separate value of the data
// file; don't use one in place of the other.
uint16_t TDataTable::RecordBufferSize() const { return static_cast<uint16_t>(FDataFile->BufferSize()); }
// Read from the data header, not from the BLOB file, so the configured size is known even for a
// table that has no BLOB file.
int32_t TDataTable::BlobBlockSize() const { return FDataFile->BlobBlockSize(); }
int32_t TDataTable::BlobBlockBufferSize() const { return FBlobFile->BufferSize(); }
// The page size also lives in the data header, while the buffer size below is the index file's own
// value.
int32_t TDataTable::IndexPageSize() const { return FDataFile->IndexPageSize(); }
int32_t TDataTable::IndexPageBufferSize() const { return FIndexFile->BufferSize(); }
int32_t TDataTable::LocaleID() const { return FDataFile->LocaleID(); }
uint16_t TDataTable::UserMajorVersion() const { return FDataFile->UserMajorVersion(); }
uint16_t TDataTable::UserMinorVersion() const { return FDataFile->UserMinorVersion(); }
uint8_t TDataTable::VersionNum() const { return FDataFile->VersionNum(); }
// The reference leads to the data file's own string, so it must not outlive the table; copy the
// text to keep it longer.
const std::string& TDataTable::Description() const { return FDataFile->Description(); }
double TDataTable::LastUpdated() const { return FDataFile->LastUpdated(); }
bool TDataTable::Encrypted() const { return FDataFile->Encrypted(); }

// ---- Index header values ---------------------------------------------------------------

uint8_t TDataTable::IndexCount() const { return FIndexFile->IndexCount(); }
void TDataTable::SetIndexCount(uint8_t Value) { FIndexFile->SetIndexCount(Value); }
bool TDataTable::AutoPrimaryIndex() const { return FIndexFile->AutoPrimaryIndex(); }

// ---- Blocks in use, stamps, counters, sizes ---------------------------------------------

int32_t TDataTable::PhysicalRecordsUsed() const { return FDataFile->IOBlocksUsed(); }
int32_t TDataTable::PhysicalPagesUsed() const { return FIndexFile->IOBlocksUsed(); }
// Data and index values are forwarded without a check because every table has those two files;
// only the BLOB file's values go through HasBlobFields.
int32_t TDataTable::PhysicalBlocksUsed() const { return HasBlobFields() ? FBlobFile->IOBlocksUsed() : 0; }
int32_t TDataTable::LastDataUpdateStamp() const { return FDataFile->LastUpdateStamp(); }
int32_t TDataTable::LastIndexUpdateStamp() const { return FIndexFile->LastUpdateStamp(); }
// A 0 here can simply mean that there is no open BLOB file, so it isn't proof of a stamp read from
// one.
int32_t TDataTable::LastBlobUpdateStamp() const { return HasBlobFields() ? FBlobFile->LastUpdateStamp() : 0; }
int32_t TDataTable::DataCacheHits() const { return FDataFile->CacheHits(); }
int32_t TDataTable::DataCacheMisses() const { return FDataFile->CacheMisses(); }
int32_t TDataTable::DataReads() const { return FDataFile->Reads(); }
int32_t TDataTable::DataWrites() const { return FDataFile->Writes(); }
int32_t TDataTable::IndexCacheHits() const { return FIndexFile->CacheHits(); }
int32_t TDataTable::IndexCacheMisses() const { return FIndexFile->CacheMisses(); }
int32_t TDataTable::IndexReads() const { return FIndexFile->Reads(); }
int32_t TDataTable::IndexWrites() const { return FIndexFile->Writes(); }
int32_t TDataTable::BlobCacheHits() const { return HasBlobFields() ? FBlobFile->CacheHits() : 0; }
int32_t TDataTable::BlobCacheMisses() const { return HasBlobFields() ? FBlobFile->CacheMisses() : 0; }
int32_t TDataTable::BlobReads() const { return HasBlobFields() ? FBlobFile->Reads() : 0; }
int32_t TDataTable::BlobWrites() const { return HasBlobFields() ? FBlobFile->Writes() : 0; }
int64_t TDataTable::DataFileSize() const { return FDataFile->FileSize(); }
int64_t TDataTable::IndexFileSize() const { return FIndexFile->FileSize(); }
int64_t TDataTable::BlobFileSize() const { return HasBlobFields() ? FBlobFile->FileSize() : 0; }

// ---- Field definitions ------------------------------------------------------------------

TFieldDefinition* TDataTable::GetFieldDefinitionByPos(uint16_t FieldIndex) {
  // No range check happens here, unlike the index definition accessors below; the data file itself
  // deals with a position it doesn't have.
  return FDataFile->GetFieldDefinitionByPos(FieldIndex);
}
void TDataTable::UpdateFieldDefinitionByPos(uint16_t FieldIndex, const TFieldDefinition& Definition) {
  FDataFile->UpdateFieldDefinitionByPos(FieldIndex, Definition);
}
TFieldDefinition* TDataTable::GetFieldDefinitionByNumber(uint16_t FieldNum) {
  return FDataFile->GetFieldDefinitionByNumber(FieldNum);
}
TFieldDefinition* TDataTable::GetFieldDefinitionByName(const std::string& NameOfField) {
  return FDataFile->GetFieldDefinitionByName(NameOfField);
}
uint16_t TDataTable::GetFieldNumber(const std::string& NameOfField) { return FDataFile->GetFieldNumber(NameOfField); }

// ---- Index definitions and root pages -----------------------------------------------------

const TIndexDefinition* TDataTable::GetIndexDefinition(uint8_t CurIndexPos) const {
  // The index file returns a reference, which can't express "absent", so the range has to be
  // checked first: 31 reaches the full-text slot, 32 or 255 gives nullptr. For a position in range
  // the pointer is never null, so a non-null result doesn't prove that an index is defined there.
  if (CurIndexPos >= kIndexDefinitionCount) return nullptr;
  return &FIndexFile->GetIndexDefinition(CurIndexPos);
}
void TDataTable::SetIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Definition) {
  // A position out of range is dropped without an error, so the caller gets no sign that nothing
  // was stored.
  if (CurIndexPos < kIndexDefinitionCount) FIndexFile->SetIndexDefinition(CurIndexPos, Definition);
}
void TDataTable::UpdateIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Definition) {
  if (CurIndexPos < kIndexDefinitionCount) FIndexFile->UpdateIndexDefinition(CurIndexPos, Definition);
}
bool TDataTable::IndexExists(const std::string& NewName) const { return FIndexFile->IndexExists(NewName); }
void TDataTable::AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition) {
  FIndexFile->AddPrimaryIndex(NewIndexDefinition);
}
void TDataTable::AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition) {
  FIndexFile->AddSecondaryIndex(NewIndexDefinition);
}
void TDataTable::DeleteIndex(uint8_t CurIndexPos, bool AdjustIndexDefinitions) {
  FIndexFile->DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
}
// The root page accessors pass IndexPos on unchecked, so callers should hand in a slot number that
// GetIndexDefinition would accept.
int32_t TDataTable::GetRootPageNumber(uint8_t IndexPos) const { return FIndexFile->GetRootPageNumber(IndexPos); }
void TDataTable::SetRootPageNumber(uint8_t IndexPos, int32_t Value) { FIndexFile->SetRootPageNumber(IndexPos, Value); }
int32_t TDataTable::GetDataRootPageNumber(uint8_t IndexPos) const {
  return FIndexFile->GetDataRootPageNumber(IndexPos);
}
void TDataTable::SetDataRootPageNumber(uint8_t IndexPos, int32_t Value) {
  FIndexFile->SetDataRootPageNumber(IndexPos, Value);
}
int32_t TDataTable::GetNextFreePageNumber() const { return FIndexFile->GetNextFreePageNumber(); }
void TDataTable::SetNextFreePageNumber(int32_t Value) { FIndexFile->SetNextFreePageNumber(Value); }

// ---- Pages, records, blocks ---------------------------------------------------------------

bool TDataTable::GetPage(TStorageCursor* Cursor, uint8_t DefinitionPos, int32_t PageNum, TPage*& PageToGet) {
  // The index file's GetPage already takes a TPage pointer, so the detour through a TBuffer
  // pointer that GetRecord and GetBlock make isn't needed.
  return FIndexFile->GetPage(Cursor, DefinitionPos, PageNum, PageToGet);
}
void TDataTable::PutPage(TPage* PageToRelease) { FIndexFile->PutBuffer(PageToRelease); }

// Construction ties the page only to the index file; Initialize then gives it its index position,
// so it must run before the page is handed out. The caller owns the result and ends it with
// FreePage, not PutPage, because it didn't come from the cache.
std::unique_ptr<TPage> TDataTable::CreatePage(uint8_t IndexPos) {
  auto page = std::make_unique<TPage>(*FIndexFile);
  page->Initialize(IndexPos);
  return page;
}
// Taking the pointer by reference leaves the caller's variable null, so a second call does
// nothing.
void TDataTable::FreePage(std::unique_ptr<TPage>& ExistingPage) { ExistingPage.reset(); }

std::unique_ptr<TRecord> TDataTable::CreateRecord() {
  auto record = std::make_unique<TRecord>(*FDataFile);
  // Initialize gets a constant 0 where CreatePage passes an index position, since a record belongs
  // to no index.
  record->Initialize(0);
  return record;
}
void TDataTable::FreeRecord(std::unique_ptr<TRecord>& ExistingRecord) { ExistingRecord.reset(); }

bool TDataTable::GetRecord(TStorageCursor* Cursor, int32_t RecordNum, bool ReadAhead, uint8_t Direction,
                           TRecord*& RecordToGet) {
  // GetBuffer fills a TBuffer pointer by reference, and a TRecord pointer variable can't bind to
  // that, hence the local. It starts as null so that a failed call which sets nothing yields a
  // null record.
  TBuffer* buffer = nullptr;
  const bool got = FDataFile->GetBuffer(Cursor, 0, RecordNum, ReadAhead, Direction, buffer);
  // The cast is unchecked and relies on the data file's cache holding only TRecord objects.
  // RecordToGet is overwritten on failure too, so a record still held through that variable must
  // go back with PutRecord before the call.
  RecordToGet = static_cast<TRecord*>(buffer);
  return got;
}
void TDataTable::PutRecord(TRecord* RecordToRelease) { FDataFile->PutBuffer(RecordToRelease); }
// Nothing is held for the caller here, so there is no matching PutRecord.
const uint8_t* TDataTable::PeekRecord(TStorageCursor* Cursor, int32_t RecordNum, uint8_t Direction) {
  return FDataFile->PeekBlock(Cursor, RecordNum, Direction);
}

// There is no HasBlobFields check, so callers may ask for a block only while the table has BLOB
// fields and its BLOB file is open.
bool TDataTable::GetBlock(TStorageCursor* Cursor, int32_t BlockNum, bool ReadAhead, uint8_t Direction,
                          TBlock*& BlockToGet) {
  TBuffer* buffer = nullptr;
  const bool got = FBlobFile->GetBuffer(Cursor, 0, BlockNum, ReadAhead, Direction, buffer);
  // Unchecked like the cast in GetRecord: the BLOB file's cache must hold only TBlock objects.
  BlockToGet = static_cast<TBlock*>(buffer);
  return got;
}
void TDataTable::PutBlock(TBlock* BlockToRelease) { FBlobFile->PutBuffer(BlockToRelease); }

// ---- Counters -------------------------------------------------------------------------------

int32_t TDataTable::GetLastRecordID() const { return FDataFile->LastRecordID(); }
void TDataTable::SetLastRecordID(int32_t Value) { FDataFile->SetLastRecordID(Value); }
// Not const because each call uses up a number: with 41 as the last ID it returns 42, and
// GetLastRecordID then answers 42 as well.
int32_t TDataTable::GetNextRecordID() { return FDataFile->NextRecordID(); }
int32_t TDataTable::GetLastAutoIncID() const { return FDataFile->LastAutoIncID(); }
void TDataTable::SetLastAutoIncID(int32_t Value) { FDataFile->SetLastAutoIncID(Value); }
// BLOB signatures are counted in the data header, so this works without touching the BLOB file.
int32_t TDataTable::GetLastBlobSignature() const { return FDataFile->LastBlobSignature(); }
void TDataTable::SetLastBlobSignature(int32_t Value) { FDataFile->SetLastBlobSignature(Value); }
int32_t TDataTable::GetNextBlobSignature() { return FDataFile->NextBlobSignature(); }
int32_t TDataTable::GetNextFreeRecordNumber() const { return FDataFile->NextFreeRecordNumber(); }
void TDataTable::SetNextFreeRecordNumber(int32_t Value) { FDataFile->SetNextFreeRecordNumber(Value); }
// Each file keeps its own free chain: free records come from the data file, free pages from the
// index file and free blocks from the BLOB file.
int32_t TDataTable::GetNextFreeBlockNumber() const { return FBlobFile->NextFreeBlockNumber(); }
void TDataTable::SetNextFreeBlockNumber(int32_t Value) { FBlobFile->SetNextFreeBlockNumber(Value); }

// ---- Header copies ----------------------------------------------------------------------------

void TDataTable::GetDataHeader(TDataHeader& Header) const { Header = FDataFile->Header(); }
void TDataTable::GetIndexHeader(TIndexHeader& Header) const { Header = FIndexFile->Header(); }
void TDataTable::GetBlobHeader(TBlobHeader& Header) const {
  // Without BLOB fields the caller gets no signal, so Header should be initialised before the call
  // if it is read afterwards.
  if (HasBlobFields()) Header = FBlobFile->Header();
}

}  // namespace nimbra
