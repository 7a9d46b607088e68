/*
 * Drives a four-field table, with one optional key index, for tests that work on records, index
 * keys and index pages. Both constructors end in Open(), which sets up the cursor that the other
 * methods work through. Insert, Delete and Replace change records through the cursor and then call
 * Refresh(). The key methods bypass the records and change one index through OnIndex(), inside the
 * operation bracket of Change(). Batch() puts many record operations into one such bracket and
 * holds Refresh() back until it ends.
 */
#include "testkit/index_table.h"

#include <cstring>

#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "testkit/field_definition.h"
#include "testkit/record_table.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include <stdexcept>
#include <string>

namespace testkit {

using namespace nimbra;

namespace {

// Field numbers must follow the order of the list, because KeyIndex looks a field up at its number
// minus one. The last arguments build on each other: 25 + 5 = 30, 30 + 300 + 2 = 332, 332 + 20 + 2
// = 354, so changing a length shifts those after it.
std::vector<TFieldDefinition> IndexTableFields() {
  return {FieldDefinition(1, "I", kTypeInteger, 0, 0, 25), FieldDefinition(2, "S", kTypeString, 0, 300, 30),
          FieldDefinition(3, "T", kTypeString, 0, 20, 332), FieldDefinition(4, "J", kTypeInteger, 0, 0, 354)};
}

}  // namespace

// Fields holds field numbers from 1 to 4. The key size is the sum of each field's key size plus
// one byte, and 4 more bytes when the index is not unique: one field with a key size of 4 gives 4
// + 1 = 5 if unique, otherwise 9.
TIndexDefinition KeyIndex(const std::string& Name, const std::vector<uint16_t>& Fields, bool Unique,
                          const std::vector<bool>& Descending) {
  const std::vector<TFieldDefinition> layout = IndexTableFields();
  TIndexDefinition index;
  index.IndexName = Name;
  index.KeyUnique = Unique;
  index.KeyFieldCount = static_cast<uint8_t>(Fields.size());
  uint32_t size = Unique ? 0 : 4;
  for (size_t i = 0; i < Fields.size(); ++i) {
    index.KeyFields[i] = Fields[i];
    // Descending may be shorter than Fields; the fields it does not reach are ascending. Fields
    // {1, 3} with {true} makes only field 1 descending.
    index.KeyDescendingFields[i] = i < Descending.size() && Descending[i];
    const TFieldDefinition& field = layout[Fields[i] - 1u];
    size += GetFieldKeySize(field.DataType, field.DataSize) + 1u;
  }
  index.KeySize = static_cast<uint16_t>(size);
  return index;
}

IndexTable::IndexTable(TDataDirectory& Directory, IndexTableSpec Spec) : directory_(Directory), spec_(std::move(Spec)) {
  TDataTableDefinition definition;
  definition.LocaleID = spec_.LocaleID;
  definition.IndexPageSize = spec_.IndexPageSize;
  definition.BlobBlockSize = spec_.BlobBlockSize;
  definition.FieldDefinitions = IndexTableFields();
  // A KeySize of 0 stands for a table without an index, here and in Open(). Index definitions are
  // numbered from 1.
  if (spec_.Index.KeySize != 0) {
    definition.NumberOfIndexes = 1;
    definition.IndexDefinitions[1] = spec_.Index;
  }
  TDataTable* table = directory_.CreateDataTable(spec_.Name, definition, false, false, false);
  // Creating hands back an open table; it is closed so that Open() can open it again in the mode
  // the spec asks for.
  directory_.CloseDataTable(table, false, false, false, false);
  Open();
}

// The tag selects this overload, which creates nothing. Open() uses only the spec's name, its
// Shared flag and whether the index's KeySize is 0, so these must fit the existing table.
IndexTable::IndexTable(TDataDirectory& Directory, IndexTableSpec Spec, OpenExisting)
    : directory_(Directory), spec_(std::move(Spec)) {
  Open();
}

IndexTable::~IndexTable() { cursor_.reset(); }

void IndexTable::Open() {
  cursor_ = std::make_unique<TDataCursor>(directory_, false);
  cursor_->SetTableName(spec_.Name);
  cursor_->SetExclusive(!spec_.Shared);
  cursor_->OpenCursor(false, false);
  if (spec_.Index.KeySize != 0) cursor_->SetIndexPos(1);
}

void IndexTable::Reopen() {
  // The old cursor goes first, so that it does not hold the table when the new one opens it,
  // perhaps exclusively.
  cursor_.reset();
  Open();
}

IndexTable::RecordBytes IndexTable::Record(const KeyRecord& Values) {
  RecordBytes record(cursor_->DataTable().RecordSize(), 0);
  uint8_t value[4];
  PutLEInt32(value, Values.I);
  // A null pointer in place of the value marks the field as null.
  cursor_->PutPhysicalField(1, record.data(), Values.INull ? nullptr : value, false);
  std::string s = Values.S;
  cursor_->PutPhysicalField(2, record.data(), reinterpret_cast<const uint8_t*>(s.c_str()), false);
  std::string t = Values.T;
  cursor_->PutPhysicalField(3, record.data(), reinterpret_cast<const uint8_t*>(t.c_str()), false);
  PutLEInt32(value, Values.J);
  cursor_->PutPhysicalField(4, record.data(), value, false);
  return record;
}

std::vector<uint8_t> IndexTable::Key(const RecordBytes& Record, uint8_t Pos) {
  const uint8_t own = cursor_->IndexPos();
  // GetKeyValues builds the key for the cursor's current index, so the cursor moves to Pos for the
  // call and then back.
  cursor_->InternalSetIndexPos(Pos);
  // The buffer has the maximum key size whatever the index, with zeros after the key's own bytes.
  std::vector<uint8_t> key(kMaxKeySize, 0);
  cursor_->GetKeyValues(Record.data(), key.data());
  cursor_->InternalSetIndexPos(own);
  return key;
}

IndexTable::RecordBytes IndexTable::Read(int32_t Number) { return ReadStoredRecord(*cursor_, Number); }

int32_t IndexTable::RecordID(int32_t Number) { return TDataCursor::GetRecordID(Read(Number).data()); }

// The table's files in one operation bracket, under the write lock of a
// shared table; the flush writes the blocks and the headers of both files,
// also for an exclusive table.
void IndexTable::Change(const std::function<void()>& Steps) {
  TDataTable& table = cursor_->DataTable();
  std::vector<TBufferedFile*> files = {&table.DataFile(), &table.IndexFile()};
  cursor_->WriteLockTable();
  for (TBufferedFile* file : files) file->BeginOperation();
  try {
    Steps();
    // The flush is inside the try block, so a failed write also rolls both files back. On either
    // path the lock is released only after the operation has ended in both files.
    cursor_->FlushBuffers(true, true, true, true, false);
  } catch (...) {
    for (TBufferedFile* file : files) file->RollbackOperation();
    cursor_->WriteUnlockTable();
    throw;
  }
  for (TBufferedFile* file : files) file->EndOperation();
  cursor_->WriteUnlockTable();
}

// Outside a batch each operation is written at once (an exclusive cursor's
// own flush leaves its buffers dirty).
void IndexTable::Refresh() {
  // Within a batch, Change() flushes once at the end and Batch() then refreshes the cursor.
  if (batch_depth_ > 0) return;
  cursor_->FlushBuffers(true, true, false, false, false);
  cursor_->RefreshRangeAndFilters();
}

void IndexTable::Batch(const std::function<void()>& Steps) {
  // A count rather than a flag, so the end of an inner batch does not turn Refresh() on again for
  // the outer one.
  ++batch_depth_;
  try {
    Change(Steps);
  } catch (...) {
    --batch_depth_;
    throw;
  }
  --batch_depth_;
  cursor_->RefreshRangeAndFilters();
}

void IndexTable::StandOn(int32_t Number) { cursor_->SetCurrentRecord(Number); }

int32_t IndexTable::Insert(const KeyRecord& Values) {
  RecordBytes record = Record(Values);
  // The filter is not refreshed here because Refresh() does it after the flush, or Batch() at its
  // end.
  cursor_->AppendRecord(record.data(), {.RefreshFilter = false});
  Refresh();
  // Record() sets only the four fields, so the number read here is what AppendRecord put into the
  // buffer.
  return TDataCursor::GetRecordNo(record.data());
}

void IndexTable::Delete(int32_t Number) {
  StandOn(Number);
  RecordBytes record(cursor_->CurrentRecordBuffer(), cursor_->CurrentRecordBuffer() + cursor_->RecordSize());
  cursor_->DeleteRecord(record.data(), {.RefreshFilter = false});
  Refresh();
}

void IndexTable::Replace(int32_t Number, const KeyRecord& Values) {
  StandOn(Number);
  // The record is built from Values alone; nothing is carried over from the stored one.
  RecordBytes record = Record(Values);
  cursor_->ModifyRecord(record.data(), {.UnlockIt = true, .RefreshFilter = false, .SkipKeyChecks = false});
  Refresh();
}

// Byte 0 is 1, bytes 1 and 2 hold the field number, the word starts at byte 3 and the record's ID
// at byte 64. A word of 5 bytes fills bytes 3 to 7 and leaves zeros up to 63; a longer one is cut
// at 60 bytes, so byte 63 stays zero.
std::vector<uint8_t> IndexTable::TextKey(uint16_t FieldNum, const std::string& Word, int32_t Number) {
  std::vector<uint8_t> key(kMaxKeySize, 0);
  key[0] = 1;
  WordToKey(FieldNum, key.data() + 1);
  std::memcpy(key.data() + 3, Word.data(), std::min<size_t>(Word.size(), 60));
  IntegerToKey(RecordID(Number), key.data() + 64);
  return key;
}

void IndexTable::InsertTextKey(const std::vector<uint8_t>& Key, int32_t Number) {
  InsertIndexKey(kTextIndexPos, Key, Number);
}

void IndexTable::DeleteTextKey(const std::vector<uint8_t>& Key) { DeleteIndexKey(kTextIndexPos, Key); }

// Runs Steps with the cursor on index Pos. The switch happens inside Change(), so the steps have
// the write lock and are flushed or rolled back together.
void IndexTable::OnIndex(uint8_t Pos, const std::function<void()>& Steps) {
  Change([&] {
    const uint8_t own = cursor_->IndexPos();
    cursor_->InternalSetIndexPos(Pos);
    Steps();
    cursor_->InternalSetIndexPos(own);
  });
}

void IndexTable::InsertIndexKey(uint8_t Pos, const std::vector<uint8_t>& Key, int32_t Number) {
  OnIndex(Pos, [&] { cursor_->InsertKey(Key.data(), Number); });
}

void IndexTable::DeleteIndexKey(uint8_t Pos, const std::vector<uint8_t>& Key) {
  OnIndex(Pos, [&] { cursor_->DeleteKey(Key.data()); });
}

void IndexTable::RemoveThenInsertKey(uint8_t Pos, const std::vector<uint8_t>& OldKey,
                                     const std::vector<uint8_t>& NewKey, int32_t Number) {
  // Both steps share one bracket, so a failing insert also rolls back the delete.
  OnIndex(Pos, [&] {
    cursor_->DeleteKey(OldKey.data());
    cursor_->InsertKey(NewKey.data(), Number);
  });
}

// Walks the index from its root, level by level, and returns one entry per page: the page number
// in 4 little-endian bytes, then the page's image. A root 5 with children 7 and 9 gives 5, 7, 9
// and then the children of 7. A root number of 0 gives an empty list.
std::vector<std::vector<uint8_t>> IndexTable::PageImages(uint8_t Pos) {
  std::vector<std::vector<uint8_t>> images;
  const uint8_t own = cursor_->IndexPos();
  cursor_->InternalSetIndexPos(Pos);
  std::vector<int32_t> pending;
  if (cursor_->GetRootPageNumber() != 0) pending.push_back(cursor_->GetRootPageNumber());
  // Counts by position because the loop appends to pending, which would invalidate iterators.
  for (size_t next = 0; next < pending.size(); ++next) {
    TPage* page = nullptr;
    if (!cursor_->Page(pending[next], page)) throw std::runtime_error("page " + std::to_string(pending[next]));
    std::vector<uint8_t> image;
    std::vector<uint8_t>& bytes = images.emplace_back(4);
    PutLEInt32(bytes.data(), page->Number());
    page->SaveImage(image);
    bytes.insert(bytes.end(), image.begin(), image.end());
    const TPageEntries& entries = page->Entries();
    // Only in inner pages are the entries' numbers child pages; in a leaf they must not be
    // followed. Entries count from 1.
    if (!entries.IsLeaf())
      for (uint32_t k = 1; k <= entries.NumberOfKeys(); ++k) pending.push_back(entries.GetRecordNumber(k));
    // The page is given back only here, after the last use of entries, which refers into it.
    cursor_->PutPage(page);
  }
  cursor_->InternalSetIndexPos(own);
  return images;
}

}  // namespace testkit
