// TGroupRowCache: the rows of a grouped result held in memory while the
// input rows are accumulated into them.
//
// Grouping adds every input row into the result row of its group. Done
// through the result table, that is one index search and one record write
// per input row. The cache does it in memory instead: a group's first row is
// still appended by the caller, so the rows lie in the table in the order of
// their groups' first rows and get the same record IDs as before; the cache
// copies the row as stored from the result's current record (Appended), every
// later row of the group is accumulated into the copy, and the copy is
// written back once (Flush). A group whose append was not reported is read
// from the table at its second row.
//
// The result table ends with exactly the bytes the row-by-row path gives: the
// same rows are accumulated in the same order into the same bytes, and the
// write-back of a group's final bytes stores what its last row-by-row write
// stored.
//
// Groups are told apart by their key in the result table's current index
// (the "GroupBy" index), compared byte by byte: the cache serves only a
// result whose index compares keys byte-wise (locale 0) and which has no
// BLOB columns (their handles live in the table); Serves says so.
//
// Memory: at most ByteBudget bytes of rows and keys; when a new group would
// pass it, every changed row is written back and the cache starts empty;
// from then on a group it does not hold is looked up in the table.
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
  // then calls Changed. Nullptr for a group not seen before: the caller
  // appends Row to the result table as the group's row, then calls Appended.
  uint8_t* GroupOf(const uint8_t* Row);
  // The group GroupOf last found new was appended: the result's current
  // record is its row as stored.
  void Appended();
  // The row GroupOf returned last was changed.
  void Changed() { FLastChanged = true; }
  // Writes every changed row back to the result table; the cache keeps its
  // rows (a later Flush writes only rows changed since).
  void Flush();

  // What the cache did, for tests: group rows read from the table, rows
  // written back.
  int64_t Loads() const { return FLoads; }
  int64_t WriteBacks() const { return FWriteBacks; }

 private:
  struct TGroup {
    std::vector<uint8_t> Row;  // empty until the group's second row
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
  TGroup* FNew = nullptr;  // the group GroupOf last returned nullptr for
  bool FLastChanged = false;
  bool FEverCleared = false;
  int64_t FLoads = 0;
  int64_t FWriteBacks = 0;
};

}  // namespace nimbra
