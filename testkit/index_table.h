// A table for B-tree tests, with a key index of the test's choosing:
//   fields  1 I integer (offset 25), 2 S CHAR(300) (30), 3 T CHAR(20) (332),
//           4 J integer (354); RecordLength 359
//   indexes 0 the automatic primary index (left without keys), 1 the
//           index under test (when the spec gives one), 31 the full-text
//           slot
// It is created in a database's folder and opened through a cursor of its
// own (exclusive unless asked otherwise), which stands on index 1. Records
// go through the cursor's record operations (every index's keys, the
// duplicate check of a unique index first: 9729, nothing changed); after
// each change the cursor's range and filter numbers are refreshed (the
// operations run without RefreshFilter, so the position stays where it
// was). Full-text keys are inserted and deleted one by one through the
// cursor's InsertKey and DeleteKey inside an operation bracket of the
// table's files, with a flush at its end, as a batch is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include <functional>

#include "engine/storage/index_keys.h"

namespace nimbra {
class TDataDirectory;
}

namespace testkit {

struct KeyRecord {
  int32_t I = 0;
  std::string S;
  std::string T;
  int32_t J = 0;
  bool INull = false;
};

struct IndexTableSpec {
  std::string Name = "Keys";
  int32_t IndexPageSize = 1024;
  int32_t BlobBlockSize = 512;
  int32_t LocaleID = 0;
  // KeySize 0: no index under test (only the full-text slot is used).
  nimbra::TIndexDefinition Index;
  bool Shared = false;
};

// An index on the fields (numbers) with their descending flags; the key
// size computed from the table's layout (+ 4 when not unique).
nimbra::TIndexDefinition KeyIndex(const std::string& Name, const std::vector<uint16_t>& Fields, bool Unique,
                                  const std::vector<bool>& Descending = {});

class IndexTable {
 public:
  IndexTable(nimbra::TDataDirectory& Directory, IndexTableSpec Spec);
  // The table of that spec as it exists already (another session or
  // process created it).
  struct OpenExisting {};
  IndexTable(nimbra::TDataDirectory& Directory, IndexTableSpec Spec, OpenExisting);
  ~IndexTable();
  IndexTable(const IndexTable&) = delete;
  IndexTable& operator=(const IndexTable&) = delete;

  using RecordBytes = std::vector<uint8_t>;

  nimbra::TDataCursor& Cursor() { return *cursor_; }
  const IndexTableSpec& Spec() const { return spec_; }

  RecordBytes Record(const KeyRecord& Values);
  // The key of a record for index Pos (the cursor's index stays).
  std::vector<uint8_t> Key(const RecordBytes& Record, uint8_t Pos = 1);
  // The stored bytes of any record in the file, live or deleted.
  RecordBytes Read(int32_t Number);
  int32_t RecordID(int32_t Number);

  int32_t Insert(const KeyRecord& Values);
  void Delete(int32_t Number);
  void Replace(int32_t Number, const KeyRecord& Values);
  // A full-text key (slot 31) for record Number: field number, word, the
  // record's ID; inserted again for a repeated word.
  std::vector<uint8_t> TextKey(uint16_t FieldNum, const std::string& Word, int32_t Number);
  void InsertTextKey(const std::vector<uint8_t>& Key, int32_t Number);
  void DeleteTextKey(const std::vector<uint8_t>& Key);
  // The same for any index position, and a key replaced the way two
  // separate changes replace it: DeleteKey, then InsertKey.
  void InsertIndexKey(uint8_t Pos, const std::vector<uint8_t>& Key, int32_t Number);
  void DeleteIndexKey(uint8_t Pos, const std::vector<uint8_t>& Key);
  void RemoveThenInsertKey(uint8_t Pos, const std::vector<uint8_t>& OldKey, const std::vector<uint8_t>& NewKey,
                           int32_t Number);
  // The pages of index Pos from its root, level by level: each page's
  // number (4 bytes) and image (header and entries).
  std::vector<std::vector<uint8_t>> PageImages(uint8_t Pos);
  // Runs Steps in one operation bracket with one flush at the end; the
  // range and filter numbers are refreshed afterwards.
  void Batch(const std::function<void()>& Steps);

  // Closes the cursor (and with it the table) and opens it again on index 1.
  void Reopen();

 private:
  void Open();
  // Steps in an operation bracket (rolled back when they raise) and a flush.
  void Change(const std::function<void()>& Steps);
  // Change with the cursor on index Pos.
  void OnIndex(uint8_t Pos, const std::function<void()>& Steps);
  // The cursor's current record is record Number.
  void StandOn(int32_t Number);
  void Refresh();

  nimbra::TDataDirectory& directory_;
  IndexTableSpec spec_;
  std::unique_ptr<nimbra::TDataCursor> cursor_;
  int batch_depth_ = 0;
};

}  // namespace testkit
