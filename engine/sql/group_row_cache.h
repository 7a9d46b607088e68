// TGroupRowCache: the rows of a grouped result held in memory while the
// input rows are accumulated into them.
//
// Grouping adds every input row into the result row of its group. Done
// through the result table, that is one index search and one record write
// per input row. The cache does it in memory instead: a group's first row is
// kept as the group's row, every later row of the group is accumulated into
// it, and the rows are written once (Flush): the groups not yet in the table
// appended in the order their first rows came, so they lie in the table in
// that order and take the record IDs appending each at its first row gives,
// then the rows of groups read from the table written back.
//
// The result table ends with the records the row-by-row path gives, byte
// for byte: the same rows are accumulated in the same order into the same
// bytes, and a group's record is stored once with its final bytes instead
// of appended with its first row's and rewritten with the final ones.
//
// Groups are told apart by their key in the result table's current index
// (the "GroupBy" index), compared byte by byte: the cache serves only a
// result whose index compares keys byte-wise (locale 0) and which has no
// BLOB columns (their handles live in the table); Serves says so.
//
// Memory: at most ByteBudget bytes of rows and keys; when a new group would
// pass it, every row is written (Flush) and the cache starts empty; from
// then on a group it does not hold is looked up in the table.
//
// Not synchronised: it belongs to one execution of one query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace nimbra {

class TDataCursor;

class TGroupRowCache {
 public:
  static constexpr size_t kDefaultByteBudget = size_t{32} << 20;

  // Result is positioned on the "GroupBy" index; it outlives the cache.
  explicit TGroupRowCache(TDataCursor& Result, size_t ByteBudget = kDefaultByteBudget);

  // True when the result's keys compare byte-wise and it has no BLOB columns.
  static bool Serves(TDataCursor& Result, bool HasBlobFields);

  // The in-memory row of Row's group, to accumulate Row into; the caller
  // then calls Changed. Nullptr for a group not seen before: the cache keeps
  // Row as the group's row, to be appended to the result table by Flush.
  uint8_t* GroupOf(const uint8_t* Row);
  // The row GroupOf returned last was changed.
  void Changed() { FLastChanged = true; }
  // Appends the new groups' rows to the result table and writes every
  // changed row of the others back; the cache keeps its rows (a later Flush
  // writes only rows new or changed since).
  void Flush();

  // What the cache did, for tests: group rows read from the table,
  // appended, written back.
  int64_t Loads() const { return FLoads; }
  int64_t Appends() const { return FAppends; }
  int64_t WriteBacks() const { return FWriteBacks; }

 private:
  struct TGroup {
    std::vector<uint8_t> Row;
    bool Changed = false;
  };

  std::string KeyOf(const uint8_t* Row);
  // Reads the group's row from the table; false when it is not there.
  bool TryLoad(const uint8_t* Row, TGroup& Group);
  void NoteLastChange();
  void Clear();

  TDataCursor& FResult;
  size_t FByteBudget;
  size_t FBytes = 0;
  std::unordered_map<std::string, TGroup> FGroups;
  std::vector<uint8_t> FKey;
  std::vector<uint8_t> FScratch;
  TGroup* FLast = nullptr;
  std::vector<TGroup*> FUnwritten;  // groups not in the table, first seen first
  bool FLastChanged = false;
  bool FEverCleared = false;
  int64_t FLoads = 0;
  int64_t FAppends = 0;
  int64_t FWriteBacks = 0;
};

}  // namespace nimbra
