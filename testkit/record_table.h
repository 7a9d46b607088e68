// Tables for tests of the record operations: fields and indexes named in a
// short spec (offsets, data sizes and key sizes computed as a table's
// creator computes them), cursors opened on them, and record buffers whose
// fields are set and read by name through the cursor's own field access.
//
//   testkit::TableSpec spec{.Name = "Artikel",
//                           .Fields = {{.Name = "Id", .DataType = kTypeInteger},
//                                      {.Name = "Titel", .Length = 40},
//                                      {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
//                           .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
//                           .TextIndexFields = {"Notiz"}};
//   testkit::CreateRecordTable(directory, spec);
//   auto cursor = testkit::OpenTableCursor(directory, "Artikel", {.Exclusive = false});
//   testkit::Row row(*cursor);
//   row.Set("Id", 7).Set("Titel", "Tisch").SetMemo("Notiz", "Eiche massiv");
//   cursor->AppendRecord(row.data());
//
// Strings are engine text (cp1252 bytes). A memo set on a row is an open
// BLOB of the cursor (mode 2) until the row is appended or modified.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {
class TDataDirectory;
}

namespace testkit {

struct FieldSpec {
  std::string Name{};
  uint8_t DataType = nimbra::kTypeString;
  uint8_t SubType = 0;
  uint16_t Length = 0;
  uint8_t Decimals = 0;
  bool Required = false;
  std::string Minimum{};
  std::string Maximum{};
  std::string Default{};
  uint8_t Compression = 0;
  uint8_t CharCase = 0;
};

struct IndexSpec {
  std::string Name{};
  std::vector<std::string> Fields{};
  bool Unique = false;
  uint8_t Compression = 0;
  std::vector<bool> Descending{};
  bool CaseInsensitive = false;
};

struct TableSpec {
  std::string Name = "Artikel";
  std::vector<FieldSpec> Fields{};
  // Nothing: the automatic primary index (on the record ID).
  std::optional<IndexSpec> Primary{};
  std::vector<IndexSpec> Secondary{};
  std::vector<std::string> TextIndexFields{};
  int32_t IndexPageSize = 1024;
  int32_t BlobBlockSize = 512;
  int32_t LocaleID = 0;
  std::string Password{};
  int32_t LastAutoIncID = 0;
};

nimbra::TDataTableDefinition TableDefinition(const TableSpec& Spec);
// Creates the table in the database's folder and closes it again.
void CreateRecordTable(nimbra::TDataDirectory& Directory, const TableSpec& Spec);

struct CursorOptions {
  bool Exclusive = true;
  uint8_t IndexPos = 0;
};
std::unique_ptr<nimbra::TDataCursor> OpenTableCursor(nimbra::TDataDirectory& Directory, const std::string& Name,
                                                     CursorOptions Options = {});

// The stored bytes of record Number (live or deleted) from the table's
// cache, under the cursor's read lock; the cursor stays where it is.
std::vector<uint8_t> ReadStoredRecord(nimbra::TDataCursor& Cursor, int32_t Number);

// The locks a table holds, as another process sees them through the lock
// probe: any record or table lock in its data file, and its read, write
// and transaction bytes in the database's lock file. Empty when none.
std::vector<std::string> HeldTableLocks(nimbra::TDataTable& Table);

// A record buffer of a cursor (its RecordSize bytes), its fields reached by
// name. A new row is made by InitRecord (the defaults), or holds the bytes
// given.
class Row {
 public:
  explicit Row(nimbra::TDataCursor& Cursor);
  Row(nimbra::TDataCursor& Cursor, const uint8_t* Bytes);

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  std::vector<uint8_t>& Bytes() { return bytes_; }

  Row& Set(std::string_view Field, std::string_view Text);
  Row& Set(std::string_view Field, const char* Text) { return Set(Field, std::string_view(Text)); }
  Row& Set(std::string_view Field, int32_t Value);
  Row& SetNull(std::string_view Field);
  // Opens the memo for writing (when not open yet) and replaces its value.
  Row& SetMemo(std::string_view Field, std::string_view Value);

  std::string Text(std::string_view Field) const;
  int32_t Int(std::string_view Field) const;
  bool IsNull(std::string_view Field) const;
  // The BLOB's value: opened for reading (a field open already is read as
  // it stands), read whole, freed again.
  std::string Memo(std::string_view Field);
  uint16_t FieldNumber(std::string_view Field) const;

 private:
  nimbra::TDataCursor* cursor_;
  std::vector<uint8_t> bytes_{};
};

}  // namespace testkit
