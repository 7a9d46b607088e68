// TTableOptimizer: a closed, exclusive, writable table rewritten in the
// order of one of its indexes (TDataCursor::OptimizeTable): no deleted
// record slots, fresh indexes, compact BLOB blocks.
//
// The guards (10031, 10253, 11013) come first, then the index name (10022
// for one the table lacks) before anything is created. Every live record
// is copied, in the index's order, into a new table (table_rewrite.h) with
// its record ID, its auto-increment values and a freshly computed hash; the
// new table keeps the old one's last record ID and last auto-inc ID, its
// full-text parameters and header values. Then the new table replaces the
// old one through the table swap: the old files under the backup
// extensions, or, with SuppressBackups, removed only once the new ones are
// in place. A failure before the swap leaves the table byte for byte as it
// was and nothing of the rewrite behind.
//
// Progress (with SendProgress): the percentage of records copied, in steps
// of the session's progress percentage, ending in one 100.
#pragma once

#include <cstdint>
#include <string>

namespace nimbra {

class TDataCursor;

struct TOptimizeOptions {
  std::string IndexName{};  // "" the primary index
  bool SuppressBackups = false;
  bool SendProgress = false;
};

class TTableOptimizer {
 public:
  TTableOptimizer(TDataCursor& Cursor, TOptimizeOptions Options);
  // The number of records written.
  int32_t Run();

 private:
  int32_t CopyRecords(TDataCursor& Target);
  void ReportProgress(int32_t Done, int32_t Total);

  TDataCursor& C;
  TOptimizeOptions FOptions;
  uint16_t FReported = 0;
};

}  // namespace nimbra
