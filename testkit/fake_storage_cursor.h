// A cursor for the storage suites' files, with no navigation, filters or
// session: it keeps the lines a header repair or verification logs, reports
// another process's change of the table at a miss's read lock when the test
// says so (counting the locks asked for), lets a data-file miss read one
// record, as a cursor with no place, and compresses BLOB values with its
// table's engine, as a cursor does.
//
//   testkit::FakeStorageCursor cursor(table);
//   file.RepairHeader(&cursor, true);
//   EXPECT_EQ(cursor.LogLines(), (std::vector<std::string>{"Invalid free index page pointer"}));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/storage_cursor.h"
#include "engine/storage/zlib_streams.h"

namespace nimbra {
class TStorageTable;
}

namespace testkit {

class FakeStorageCursor final : public nimbra::TStorageCursor {
 public:
  explicit FakeStorageCursor(const nimbra::TStorageTable& Table) : table_(Table) {}

  int32_t CalcReadAheadCount(int32_t, uint8_t) override { return 1; }
  bool ReadLockTableNoRefresh() override;
  void DoLog(const std::string& LogMessage) override { log_lines_.push_back(LogMessage); }
  std::vector<uint8_t> Compress(const uint8_t* InBuffer, size_t InBytes, int Level) const override;
  std::vector<uint8_t> Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes) const override;

  // From now on a miss's read lock finds the table changed.
  void SetTableChanged(bool Value) { table_changed_ = Value; }
  // The read locks misses have asked for.
  int ReadLocks() const { return read_locks_; }
  const std::vector<std::string>& LogLines() const { return log_lines_; }
  void ClearLog() { log_lines_.clear(); }

 private:
  const nimbra::TStorageTable& table_;
  bool table_changed_ = false;
  int read_locks_ = 0;
  std::vector<std::string> log_lines_;
  mutable nimbra::TZlibStreams streams_;
};

}  // namespace testkit
