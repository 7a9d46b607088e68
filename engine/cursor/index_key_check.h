// TIndexKeyCheck: whether a table's indexes hold exactly the keys of its
// live records, checked by walking each tree's leaves once in key order
// (with the tree check of TIndexInspector::VerifyIndexPage) instead of a
// descent from the root per record and index.
//
// The keys the records make are collected for a span of record numbers,
// each at its record's place; the walk of an index then asks of every
// entry naming a record of the span that the record is live, that its key
// compares equal to the entry's and that no other entry named it before,
// and of all entries that their keys ascend strictly. After the walk every
// live record of the span must have been met. So an index passes exactly
// when each live record's key is found at that record by a descent (as
// TDataCursor::VerifyIndexKey asks), and holds no entry besides.
//
// The span is as long as the memory budget allows for every index's keys;
// a longer table is checked span after span, each span's walks after its
// records are collected (NextSpan starts the next one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/util/bulk_memory.h"

namespace nimbra {

class TDataCursor;

class TIndexKeyCheck {
 public:
  // Positions: the index slots to check (never the full-text index);
  // Records: the records in use (1 .. Records).
  TIndexKeyCheck(TDataCursor& Cursor, std::vector<uint8_t> Positions, int32_t Records,
                 size_t MemoryBudget = size_t{64} << 20);

  // The first and last record number of the span collected now.
  int32_t SpanStart() const { return FStart; }
  int32_t SpanEnd() const { return FStart + FSpan - 1; }
  // Collects the keys of live record Number (within the span) for every
  // position. The keys are built for a batch of records at a time, one
  // index after the other (the cursor's index position changes): this or a
  // later call raises what building a key raises.
  void AddRecord(const uint8_t* Record, int32_t Number);
  // Walks index Pos (ExpectedCount as VerifyIndexPage's, negative for no
  // count): true when it holds the span's keys as described above.
  bool CheckIndex(uint8_t Pos, int32_t ExpectedCount);
  // Forgets the span's keys; the next span begins after it.
  void NextSpan();

 private:
  struct TIndexKeys {
    uint8_t Pos = 0;
    uint16_t KeySize = 0;
    TBulkBytes Keys;  // the span's records' keys, KeySize bytes at each one's place
  };
  TIndexKeys* Find(uint8_t Pos);
  // The keys of the batched records into every index's keys.
  void BuildBatchKeys();
  bool MatchEntry(const TIndexKeys& Index, const uint8_t* Key, int32_t Number);

  TDataCursor& C;
  std::vector<TIndexKeys> FIndexes;
  size_t FRecordSize = 0;
  std::vector<uint8_t> FBatch;  // records whose keys are not built yet
  std::vector<int32_t> FBatchNumbers;
  int32_t FStart = 1;
  int32_t FSpan = 1;
  int32_t FLive = 0;            // live records collected in the span
  std::vector<uint8_t> FState;  // per record of the span: no key, a key, its key met by the walk
  std::vector<uint8_t> FLastKey;  // the walk's previous entry's key
  bool FHasLastKey = false;
  int32_t FMet = 0;
};

}  // namespace nimbra
