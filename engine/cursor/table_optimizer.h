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
// The records are read in windows (up to 8 MiB of records, no more than
// the table holds): the memos of a window are read in the order of their chains in the BLOB file, chains
// lying close together with one read, and kept (up to 16 MiB) until their
// records are copied in the index's order; the new table is written as
// without them. Each append runs under its own savepoint.
//
// Progress (with SendProgress): the percentage of records copied, in steps
// of the session's progress percentage, ending in one 100.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/util/bulk_memory.h"

namespace nimbra {

class TDataCursor;
struct TFieldDefinition;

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
  // The next records in the index's order and the memos read for them.
  struct TWindow {
    struct TMemo {
      uint64_t Key = 0;  // MemoKey
      std::vector<uint8_t> Value;
    };
    size_t RecordSize = 0;
    size_t Count = 0;
    TBulkBytes Records;
    // The window's record numbers in the index's order, while it is read.
    std::vector<int32_t> Numbers;
    std::vector<TMemo> Memos;  // in MemoKey order once read ahead
    size_t NextMemo = 0;
    uint8_t* Record(size_t I) { return Records.data() + I * RecordSize; }
    static uint64_t MemoKey(size_t I, uint16_t Pos) { return (static_cast<uint64_t>(I) << 16) | Pos; }
    // The memo read ahead for record I's field Pos, or nil; asked in
    // ascending order of record and position.
    const std::vector<uint8_t>* TakeMemo(size_t I, uint16_t Pos);
  };
  // A memo of the window: its chain's first block.
  struct TMemoRef {
    int32_t Block = 0;
    size_t Record = 0;
    uint16_t Pos = 0;
  };

  int32_t CopyRecords(TDataCursor& Target);
  std::vector<const TFieldDefinition*> StoredBytesPlan(TDataCursor& Target);
  // False at the end of the records.
  bool ReadWindow(TWindow& Window);
  // The record numbers of the next Most keys of the index into
  // Window.Numbers.
  void NextNumbers(TWindow& Window, size_t Most);
  // The records of Window.Numbers, read in the order of their numbers,
  // into the window in the index's order; a deleted one is left out.
  void ReadNumberedRecords(TWindow& Window);
  void ReadMemosAhead(TWindow& Window);
  std::vector<TMemoRef> MemoRefs(TWindow& Window);
  void ReportProgress(int32_t Done, int32_t Total);

  TDataCursor& C;
  TOptimizeOptions FOptions;
  uint16_t FReported = 0;
};

}  // namespace nimbra
