// TSortedIndexBuild: the keys of a table's records put into indexes that
// are empty when the build starts (a rebuild, a new index, the copy of a
// table), sorted first and then appended along the right edge of each
// tree (TBTreeChange::AppendKeys). Inserting them one by one in physical
// order pays a search down the tree per key and touches the pages at
// random; sorted, each key goes to the last leaf, so the pages are filled
// and written one after the other. The tree is the one InsertKey makes of
// the same keys in sorted order, page for page.
//
// Keys are collected per index with their record numbers and sorted by the
// index's key order, equal keys by record number (the order in which one
// by one insertion in physical order keeps them).
//
// The memory the collected keys take is bounded (MemoryBudget). A build
// that checks unique indexes (CheckUnique) refuses when a unique index
// would hold a key twice or the keys outgrow the budget: Build answers
// false having written nothing, and the caller inserts the keys one by one
// itself, asking about each duplicate in its order. A build that does not
// check puts the keys collected so far into the indexes each time they
// outgrow the budget, sorted (each batch appended along the right edge of
// the tree it finds, its keys below the tree's last key inserted by
// search), so memory stays bounded at any table size.
//
// Every change goes through the cursor's B-tree under the caller's locks;
// the undo of a failed build is the caller's (a backup of the index file,
// a table that is only swapped in when complete).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/util/bulk_memory.h"

namespace nimbra {

class TDataCursor;

// A record's key in index Pos, built by GetKeyValues before the record took
// its record ID: the same bytes but for the record ID's (an empty Bytes:
// none built).
struct TBuiltKey {
  uint8_t Pos = 0;
  const uint8_t* Bytes = nullptr;
};

struct TSortedIndexBuildOptions {
  bool CheckUnique = false;
  size_t MemoryBudget = size_t{64} << 20;  // bytes of collected keys
  // BuildAndFlush writes the index's pages out; else an exclusive cursor's
  // cache keeps them, as it keeps the pages of its appends.
  bool ForceFlush = true;
  // The records the caller expects to add: the collections are reserved
  // for them (within the budget) at the start instead of growing by
  // copies, each of which takes and fills fresh memory.
  int64_t ExpectedRecords = 0;
};

class TSortedIndexBuild {
 public:
  // Positions: the indexes to fill (the full-text index is not one of
  // them: its words are not keys of one record each).
  TSortedIndexBuild(TDataCursor& Cursor, std::vector<uint8_t> Positions, TSortedIndexBuildOptions Options);

  // The keys of Record, stored as record Number, for every position. The
  // cursor's index position changes.
  void AddRecord(const uint8_t* Record, int32_t Number, TBuiltKey Built = {});
  // The collected keys into their indexes; the cursor is left in physical
  // order. False (nothing written) when a checking build refuses.
  bool Build();
  // Build under the table's write lock, then the index file's pages and
  // header flushed (a table filled through TAppendOptions::CollectKeys).
  bool BuildAndFlush();
  // Whether the keys of Records records stay within the budget.
  bool Fits(int64_t Records) const;
  // Every index position of the cursor's table (0 .. IndexCount).
  static std::vector<uint8_t> EveryIndex(const TDataCursor& Cursor);
  // A checking build that has outgrown its budget collects nothing more.
  bool Refused() const { return FRefused; }
  // The records whose keys are collected and not yet in the indexes.
  int64_t CollectedRecords() const;

 private:
  struct TIndexKeys {
    uint8_t Pos = 0;
    uint16_t KeySize = 0;
    bool Unique = false;
    TBulkBytes Entries;  // key bytes, then the record number (4 bytes)
  };
  // A record whose keys are not built yet, with the key its caller built
  // (BuiltAt: its offset in FStagedKeys, kNotBuilt for none).
  struct TStagedRecord {
    int32_t Number = 0;
    uint8_t BuiltPos = 0;
    size_t BuiltAt = 0;
  };
  static constexpr size_t kNotBuilt = SIZE_MAX;
  size_t EntrySize(const TIndexKeys& Index) const { return Index.KeySize + sizeof(int32_t); }
  // The bytes one record's keys take in every index.
  size_t RecordEntriesSize() const;
  // Entry numbers of Index in key order (equal keys by record number).
  std::vector<uint32_t> SortedOrder(const TIndexKeys& Index) const;
  // The same order for a key order that compares whole keys byte by byte.
  std::vector<uint32_t> SortedBytewise(const TIndexKeys& Index) const;
  bool HoldsDuplicate(const TIndexKeys& Index, const std::vector<uint32_t>& Order) const;
  void WriteKeys(TIndexKeys& Index, const std::vector<uint32_t>& Order);
  // Every index's collected keys into the tree, and the collections emptied.
  void FlushAll();
  void SelectIndex(uint8_t Pos);
  // Key (of the selected index, built from Record but for its record ID)
  // takes Record's record ID; false when another part of the key may
  // differ too (the record hash is one of its fields): Key is then to be
  // built again.
  bool RenewRecordID(const uint8_t* Record, uint8_t* Key) const;
  void ReserveExpected();
  // The staged records' keys built into every index's collection, each
  // index selected once for the whole stage.
  void BuildStagedKeys();
  void ClearStage();
  void AddSingleIndexEntry(const uint8_t* Record, int32_t Number, TBuiltKey Built);
  // True when the collections outgrew the budget and were flushed or given up.
  bool OverBudget();
  // One entry of Index: the record's key (Built, when given, copied) and its number.
  void PutEntry(const TIndexKeys& Index, const uint8_t* Record, int32_t Number, const uint8_t* Built,
                uint8_t* Entry) const;

  TDataCursor& C;
  TSortedIndexBuildOptions FOptions;
  std::vector<TIndexKeys> FIndexes;
  // Selecting an index loads its settings: records are staged and their
  // keys built a stage at a time instead of switching indexes per record.
  std::vector<uint8_t> FStagedBytes;  // the records, RecordSize bytes each
  std::vector<uint8_t> FStagedKeys;   // the keys their callers built
  std::vector<TStagedRecord> FStaged;
  size_t FCollected = 0;
  bool FRefused = false;
};

}  // namespace nimbra
