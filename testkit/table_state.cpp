/*
 * Takes a snapshot of a table that can be compared with ==. CaptureState holds one read lock while
 * it copies the live records and their memos, counts the keys of the indexes and runs the
 * consistency checks. CheckIndexes comes last because it looks up the captured records in the
 * indexes. Failed checks are collected as text in Errors, so they show up as a difference between
 * two states.
 */
#include "testkit/table_state.h"

#include <cstring>

#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_record.h"
#include "engine/storage/index_records.h"
#include "engine/util/field_type_codes.h"
#include "testkit/record_table.h"
#include "testkit/tree_check.h"

namespace testkit {

using namespace nimbra;

namespace {

std::vector<uint8_t> StoredRecord(TDataCursor& Cursor, int32_t Number) {
  std::vector<uint8_t> bytes = ReadStoredRecord(Cursor, Number);
  // Byte 0 is the record's state mark. Bytes 1 to 4 of a live record are blanked so that records
  // differing only there compare equal.
  if (bytes[0] != kRecordDeleted) std::memset(bytes.data() + 1, 0, 4);
  return bytes;
}

// Record is taken by value, so the blob calls work on a copy and the bytes kept for the snapshot
// stay as they were read.
std::string MemoOf(TDataCursor& Cursor, std::vector<uint8_t> Record, uint16_t FieldNum) {
  int32_t size = 0;
  Cursor.OpenBlob(FieldNum, Record.data(), kBlobRead, true, true, size);
  std::string value(static_cast<size_t>(size), '\0');
  int32_t got = 0;
  Cursor.GetBlob(FieldNum, Record.data(), 0, reinterpret_cast<uint8_t*>(value.data()), size, got, true);
  Cursor.FreeBlob(FieldNum, Record.data(), true, true);
  // Cuts the value to the number of bytes actually delivered, which may be below the size reported
  // on opening.
  value.resize(static_cast<size_t>(got));
  return value;
}

void CheckIndexes(TDataCursor& Cursor, TableState& State) {
  TDataTable& table = Cursor.DataTable();
  // The loop moves the cursor from index to index; this position is put back afterwards.
  const uint8_t own = Cursor.IndexPos();
  std::vector<uint8_t> key(kMaxKeySize, 0);
  // The bound is inclusive: an IndexCount of 2 means positions 0, 1 and 2. Positions without a
  // definition or with an empty key are skipped.
  for (uint8_t pos = 0; pos <= table.IndexCount(); ++pos) {
    const TIndexDefinition* index = table.GetIndexDefinition(pos);
    if (index == nullptr || index->KeySize == 0) continue;
    Cursor.InternalSetIndexPos(pos);
    const int32_t root = Cursor.GetRootPageNumber();
    // A root of 0 means there is no page to verify, but the records are still looked up below.
    if (root != 0 && !Cursor.VerifyIndexPage(root, nullptr, State.RecordCount))
      State.Errors.push_back("VerifyIndexPage of index " + std::to_string(pos));
    for (const auto& [number, bytes] : State.Records) {
      // The buffer is shared by all records, so it is cleared to keep the end of a longer key out
      // of the next one.
      std::fill(key.begin(), key.end(), 0);
      Cursor.GetKeyValues(bytes.data(), key.data());
      if (!Cursor.VerifyIndexKey(key.data(), number))
        State.Errors.push_back("VerifyIndexKey of record " + std::to_string(number) + " in index " + std::to_string(pos));
    }
  }
  Cursor.InternalSetIndexPos(own);
  for (const auto& [number, bytes] : State.Records)
    if (!Cursor.VerifyTextIndexKeys(bytes.data(), number))
      State.Errors.push_back("VerifyTextIndexKeys of record " + std::to_string(number));
}

}  // namespace

TableState CaptureState(TDataCursor& Cursor) {
  TableState state;
  Cursor.ReadLockOrCheckChanges();
  TDataTable& table = Cursor.DataTable();
  state.RecordCount = table.RecordCount();
  // Physical numbers start at 1 and include deleted records: 5 used with 2 deleted leave 3
  // entries. RecordCount is the table's own figure, not a count of these.
  for (int32_t number = 1; number <= table.PhysicalRecordsUsed(); ++number) {
    std::vector<uint8_t> bytes = StoredRecord(Cursor, number);
    if (bytes[0] == kRecordDeleted) continue;
    for (uint16_t pos = 1; pos <= Cursor.PhysicalFieldCount(); ++pos) {
      const TFieldDefinition& field = Cursor.GetPhysicalFieldDefinitionByPos(pos);
      if (field.DataType == kTypeBlob) state.Memos[{number, pos}] = MemoOf(Cursor, bytes, pos);
    }
    // Moved only after the memos are read, since MemoOf needs the bytes.
    state.Records[number] = std::move(bytes);
  }
  for (uint8_t pos = 0; pos <= table.IndexCount(); ++pos) state.KeyCounts.push_back(WalkIndex(Cursor, pos).KeyCount);
  // The full-text count goes last, so an IndexCount of 2 gives four entries.
  state.KeyCounts.push_back(WalkIndex(Cursor, kTextIndexPos).KeyCount);
  for (std::string& error : CheckTrees(Cursor)) state.Errors.push_back(std::move(error));
  CheckIndexes(Cursor, state);
  Cursor.ReadUnlockTable();
  return state;
}

// GoogleTest finds this function by its name and argument types and uses it when a comparison
// fails. Records appear as number and id, memos by size, which keeps the message short.
void PrintTo(const TableState& State, std::ostream* Out) {
  *Out << "{" << State.RecordCount << " records, keys";
  for (int64_t count : State.KeyCounts) *Out << " " << count;
  for (const auto& [number, bytes] : State.Records) {
    *Out << ", #" << number << " id " << TDataCursor::GetRecordID(bytes.data());
  }
  for (const auto& [where, memo] : State.Memos)
    *Out << ", memo " << where.first << "/" << where.second << " (" << memo.size() << " bytes)";
  for (const std::string& error : State.Errors) *Out << ", error: " << error;
  *Out << "}";
}

}  // namespace testkit
