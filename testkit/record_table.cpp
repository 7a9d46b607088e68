/*
 * Builds, opens and inspects engine tables for tests. A TableSpec becomes an engine definition in
 * TableDefinition, CreateRecordTable makes the table from its spec and leaves it closed, and
 * OpenTableCursor then returns the cursor the rest works with. A Row owns a copy of one record's
 * bytes but reads and writes its fields through that cursor, so the cursor must outlive the Row.
 * Setting a field changes only the Row's bytes (or its open BLOB); nothing here stores the record
 * in the table. ReadStoredRecord and HeldTableLocks look at the table from outside a Row: raw
 * stored bytes, and locks currently held.
 */
#include "testkit/record_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_table_locks.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_lock_ranges.h"
#include "testkit/lock_probe.h"
#include "testkit/new_table.h"
#include "engine/storage/data_record.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/le_bytes.h"

namespace testkit {

using namespace nimbra;

namespace {

// The fields follow the record's fixed head: status (1 byte), number (4), ID (4) and hash (16), so
// 1 + 4 + 4 + 16 = 25.
constexpr uint16_t kFirstFieldOffset = 25;

// Positions count from 1, so callers subtract 1 before indexing a vector. An unknown name throws,
// so a misspelt field in a spec stops the table's creation.
uint16_t PositionOf(const TableSpec& Spec, const std::string& Name) {
  for (size_t i = 0; i < Spec.Fields.size(); ++i)
    if (Spec.Fields[i].Name == Name) return static_cast<uint16_t>(i + 1);
  throw std::invalid_argument("no field " + Name);
}

// Fields must already hold every definition of Spec, in the same order, because the key size is
// summed from their DataType and DataSize.
TIndexDefinition IndexOf(const TableSpec& Spec, const std::vector<TFieldDefinition>& Fields, const IndexSpec& Index) {
  TIndexDefinition d;
  d.IndexName = Index.Name;
  d.KeyUnique = Index.Unique;
  d.KeyCompressionType = Index.Compression;
  d.KeyCaseInsensitive = Index.CaseInsensitive;
  d.KeyFieldCount = static_cast<uint8_t>(Index.Fields.size());
  // Each key field adds its key size plus one byte, and a non-unique index adds 4 more. Key sizes
  // of 4 and 20 give 5 + 21 = 26 for a unique index and 30 otherwise.
  uint32_t size = Index.Unique ? 0 : 4;
  for (size_t i = 0; i < Index.Fields.size(); ++i) {
    const uint16_t pos = PositionOf(Spec, Index.Fields[i]);
    d.KeyFields[i] = pos;
    // Descending may be shorter than Fields; the fields it doesn't reach are ascending.
    d.KeyDescendingFields[i] = i < Index.Descending.size() && Index.Descending[i];
    const TFieldDefinition& field = Fields[pos - 1u];
    size += GetFieldKeySize(field.DataType, field.DataSize) + 1u;
  }
  d.KeySize = static_cast<uint16_t>(size);
  return d;
}

}  // namespace

TDataTableDefinition TableDefinition(const TableSpec& Spec) {
  TDataTableDefinition definition;
  definition.LocaleID = Spec.LocaleID;
  definition.IndexPageSize = Spec.IndexPageSize;
  definition.BlobBlockSize = Spec.BlobBlockSize;
  definition.Encrypted = !Spec.Password.empty();
  definition.Password = Spec.Password;
  definition.LastAutoIncID = Spec.LastAutoIncID;
  uint16_t offset = kFirstFieldOffset;
  for (size_t i = 0; i < Spec.Fields.size(); ++i) {
    const FieldSpec& f = Spec.Fields[i];
    TFieldDefinition field;
    field.FieldNum = static_cast<uint16_t>(i + 1);
    field.FieldName = f.Name;
    field.DataType = f.DataType;
    field.SubType = f.SubType;
    field.Length = f.Length;
    field.Decimals = f.Decimals;
    field.DataDecimals = f.Decimals;
    field.DataSize = CalcFieldDataSize(f.DataType, f.SubType, f.Length);
    field.Offset = offset;
    field.Required = f.Required;
    field.Minimum = f.Minimum;
    field.Maximum = f.Maximum;
    field.Default = f.Default;
    field.Compression = f.Compression;
    field.CharCase = f.CharCase;
    // The extra byte is the field's flag, stored in front of its data. Data sizes of 20 and 4 put
    // the first field at 25, the second at 25 + 21 = 46 and a third at 51.
    offset = static_cast<uint16_t>(offset + field.DataSize + 1);
    definition.FieldDefinitions.push_back(field);
  }
  // Slot 0 belongs to the primary index and keeps its default definition when the spec has none.
  // The indexes come after the field loop because IndexOf reads the finished fields.
  if (Spec.Primary) definition.IndexDefinitions[0] = IndexOf(Spec, definition.FieldDefinitions, *Spec.Primary);
  // Counts the secondary indexes alone, which fill the slots from 1 on; neither the primary nor
  // the text index is included.
  definition.NumberOfIndexes = static_cast<uint8_t>(Spec.Secondary.size());
  for (size_t i = 0; i < Spec.Secondary.size(); ++i)
    definition.IndexDefinitions[i + 1] = IndexOf(Spec, definition.FieldDefinitions, Spec.Secondary[i]);
  TIndexDefinition& text = definition.IndexDefinitions[kTextIndexPos];
  text.KeyFieldCount = static_cast<uint8_t>(Spec.TextIndexFields.size());
  for (size_t i = 0; i < Spec.TextIndexFields.size(); ++i) text.KeyFields[i] = PositionOf(Spec, Spec.TextIndexFields[i]);
  return definition;
}

void CreateRecordTable(TDataDirectory& Directory, const TableSpec& Spec) {
  if (Directory.IsRemote()) {
    // A server's table is made by its cursor request (470).
    TDataCursor cursor(Directory, false);
    cursor.SetTableName(Spec.Name);
    cursor.SetExclusive(true);
    cursor.CreateTable(NewTableDefinition(Spec));
    return;
  }
  // The local path gets an open table back and closes it at once, so a later OpenTableCursor can
  // choose exclusive or shared access itself.
  TDataTable* table = Directory.CreateDataTable(Spec.Name, TableDefinition(Spec), false, false, false);
  Directory.CloseDataTable(table, false, false, false, false);
}

std::unique_ptr<TDataCursor> OpenTableCursor(TDataDirectory& Directory, const std::string& Name,
                                             CursorOptions Options) {
  auto cursor = std::make_unique<TDataCursor>(Directory, false);
  cursor->SetTableName(Name);
  cursor->SetExclusive(Options.Exclusive);
  cursor->OpenCursor(false, false);
  // Position 0 needs no call: the cursor stays on the order it opened with.
  if (Options.IndexPos != 0) cursor->SetIndexPos(Options.IndexPos);
  return cursor;
}

std::vector<uint8_t> ReadStoredRecord(TDataCursor& Cursor, int32_t Number) {
  if (Number < 1 || Number > Cursor.PhysicalRecordsUsed()) throw std::invalid_argument("no record " + std::to_string(Number));
  Cursor.ReadLockOrCheckChanges();
  // Gives the read lock back on every way out, including the throw below; on success the record is
  // returned first.
  struct TUnlock {
    TDataCursor& Cursor;
    ~TUnlock() { Cursor.ReadUnlockTable(); }
  } unlock{Cursor};
  TRecord* record = nullptr;
  // A false return means the table changed during the fetch, so it is tried once more; a second
  // false gives up.
  if (!Cursor.GetRecord(Number, false, 0, false, record) && !Cursor.GetRecord(Number, false, 0, false, record))
    throw std::runtime_error("the table kept changing");
  // Copied before PutRecord, because the buffer belongs to the table's cache again afterwards.
  std::vector<uint8_t> bytes(record->Buffer(), record->Buffer() + Cursor.DataTable().RecordSize());
  Cursor.PutRecord(record);
  return bytes;
}

// An empty result means none of the probes met a lock. Without a lock entry only the data file is
// probed, since the other regions are computed from the entry's table ID.
std::vector<std::string> HeldTableLocks(TDataTable& Table) {
  std::vector<std::string> held;
  const TDataEngine& engine = Table.DataEngine();
  const TLockRegion records = TableLockRegion(engine);
  if (FirstHeldLock(Table.DataFile().FileName(), records.Offset, records.Length)) held.push_back("record or table lock");
  const TDataTableLocks* entry = Table.DataTableLocks();
  if (entry == nullptr) return held;
  const std::string lock_file = Table.DataDirectory().Directory() + engine.LockFileName();
  // Each table has its own region, laid out downwards from ReadLockByte. With a read lock byte of
  // 1000 and a range of 10, table 3 would have bytes 970 to 979.
  const int64_t region = engine.ReadLockByte() - int64_t{entry->TableID()} * engine.ReadLockRange();
  if (FirstHeldLock(lock_file, region, engine.ReadLockRange())) held.push_back("read or write lock");
  if (FirstHeldLock(lock_file, engine.TransLockByte() - entry->TableID(), 1)) held.push_back("transaction byte");
  return held;
}

// ---- Rows ------------------------------------------------------------------------------------

Row::Row(TDataCursor& Cursor) : cursor_(&Cursor), bytes_(Cursor.RecordSize(), 0) { cursor_->InitRecord(data()); }

// Bytes must point to at least RecordSize readable bytes; they are copied, and InitRecord is not
// run over them.
Row::Row(TDataCursor& Cursor, const uint8_t* Bytes)
    : cursor_(&Cursor), bytes_(Bytes, Bytes + Cursor.RecordSize()) {}

uint16_t Row::FieldNumber(std::string_view Field) const {
  return cursor_->GetFieldDefinitionByName(std::string(Field)).FieldNum;
}

Row& Row::Set(std::string_view Field, std::string_view Text) {
  // PutField is given no length, and a string_view need not end in a zero byte; the copy supplies
  // one.
  const std::string text(Text);
  cursor_->PutField(FieldNumber(Field), data(), reinterpret_cast<const uint8_t*>(text.c_str()), false, false);
  return *this;
}

// The value is encoded in the width of the field's type. The 16-bit types keep only the low 16
// bits, while a large integer is sign-extended: -1 must fill all eight bytes, or it would read
// back as 4294967295.
Row& Row::Set(std::string_view Field, int32_t Value) {
  const TFieldDefinition& field = cursor_->GetFieldDefinitionByName(std::string(Field));
  uint8_t value[8] = {};
  if (field.DataType == kTypeSmallInt || field.DataType == kTypeWord || field.DataType == kTypeBoolean)
    PutLE16(value, static_cast<uint16_t>(Value));
  else if (field.DataType == kTypeLargeInt)
    PutLE64(value, static_cast<uint64_t>(static_cast<int64_t>(Value)));
  else
    PutLEInt32(value, Value);
  cursor_->PutField(field.FieldNum, data(), value, false, false);
  return *this;
}

Row& Row::SetNull(std::string_view Field) {
  cursor_->PutField(FieldNumber(Field), data(), nullptr, false, false);
  return *this;
}

// Reuses a BLOB handle the row already has and leaves the handle open, so a following Memo reads
// the new text through it.
Row& Row::SetMemo(std::string_view Field, std::string_view Value) {
  const uint16_t number = FieldNumber(Field);
  if (!cursor_->ValidBlobHandle(number, data(), false)) {
    int32_t size = 0;
    cursor_->OpenBlob(number, data(), kBlobReadWrite, false, false, size);
  }
  // Emptied first, so that writing "xy" over "abcdef" leaves no "cdef" behind.
  cursor_->TruncateBlob(number, data(), 0, false);
  cursor_->PutBlob(number, data(), 0, reinterpret_cast<const uint8_t*>(Value.data()),
                  static_cast<int32_t>(Value.size()), false);
  return *this;
}

std::string Row::Text(std::string_view Field) const {
  const TFieldDefinition& field = cursor_->GetFieldDefinitionByName(std::string(Field));
  // The spare zero byte ends the string even when the value fills the whole field.
  std::vector<char> value(field.DataSize + 1u, 0);
  bool blank = true;
  cursor_->GetField(field.FieldNum, data(), reinterpret_cast<uint8_t*>(value.data()), blank);
  return value.data();
}

int32_t Row::Int(std::string_view Field) const {
  const TFieldDefinition& field = cursor_->GetFieldDefinitionByName(std::string(Field));
  uint8_t value[8] = {};
  bool blank = true;
  cursor_->GetField(field.FieldNum, data(), value, blank);
  // Goes through int16_t to restore the sign: stored FFFF is -1 here, but 65535 for a word field.
  if (field.DataType == kTypeSmallInt) return static_cast<int16_t>(GetLE16(value));
  if (field.DataType == kTypeWord || field.DataType == kTypeBoolean) return GetLE16(value);
  return GetLEInt32(value);
}

// Passes no destination, as just the blank flag is wanted.
bool Row::IsNull(std::string_view Field) const {
  bool blank = true;
  cursor_->GetField(FieldNumber(Field), data(), nullptr, blank);
  return blank;
}

std::string Row::Memo(std::string_view Field) {
  const uint16_t number = FieldNumber(Field);
  // Remembers whether the handle was open already: one left by SetMemo stays open, while one
  // opened here for reading is freed again.
  const bool open = cursor_->ValidBlobHandle(number, data(), false);
  int32_t size = 0;
  if (open)
    cursor_->GetBlobSize(number, data(), size, false);
  else
    cursor_->OpenBlob(number, data(), kBlobRead, false, false, size);
  std::string value(static_cast<size_t>(size), '\0');
  int32_t got = 0;
  cursor_->GetBlob(number, data(), 0, reinterpret_cast<uint8_t*>(value.data()), size, got, false);
  if (!open) cursor_->FreeBlob(number, data(), false, false);
  // Cut to the bytes GetBlob delivered, which may be fewer than the size asked for.
  value.resize(static_cast<size_t>(got));
  return value;
}

}  // namespace testkit
