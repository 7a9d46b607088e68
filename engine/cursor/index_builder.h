// TIndexBuilder: adding, deleting and rebuilding a cursor's table's
// indexes, and the removal of a record an index build cannot keep.
//
// Adding an index (exclusive, writable cursors only: 10253, 11013) checks
// the key size first: the size of the key fields, plus the 4-byte RecordID
// suffix of a non-unique index, must be at most 4,106 bytes and a third of
// the page's data area (10026, naming "Primary" or the index). The index
// file is copied to its backup, the definition added, and the keys of every
// live record sorted into it (sorted_index_build.h). Where a unique index
// would hold a key twice, the records are visited in physical order and
// their keys inserted one by one instead; a record whose key the index
// holds already is only marked during the visit:
//   - with SuppressKeyViolation it is dropped;
//   - else, with SendDataLost and a data-lost callback, the callback is
//     asked (cause 1, the error's message): Continue drops it, a stop ends
//     the build; after StopAsking further ones are dropped unasked;
//   - else 9729 is raised, naming the index.
// A stop or any failure of the visit puts the backup back (the index file
// byte for byte as it was) with no record touched; only a completed visit
// drops the marked records, each in an operation bracket (a failure then
// leaves the new index and raises). Progress goes to the progress callback
// in steps of the session's progress percentage, ending in one 100.
//
// The build is not one operation bracket (that would pin every page of a
// large index); its backup is its undo.
//
// A remote cursor runs the same checks, then one request (600, 610, 620,
// 630); the server builds or drops the index. Its own copy of the
// definitions then follows: an added index is added to it unless the
// build was stopped at a data-lost question, a deleted one removed, and
// the cursor's current index settings are loaded again (position 0 after
// a delete).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace nimbra {

class TRecord;

class TIndexBuilder {
 public:
  explicit TIndexBuilder(TDataCursor& Cursor);

  void AddIndex(bool Primary, const TIndexDefinition& NewIndexDefinition, const TIndexBuildOptions& Options);
  void DeleteIndex(const std::string& DeleteIndexName);
  // Frees the index's pages (not those of the automatic primary index) and
  // removes its definition; a user primary index deleted with
  // AddPrimaryIfNeeded leaves the automatic one filled with every record.
  void DeleteIndexByPos(uint8_t CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions);
  // Every index down to slot 0; the full-text slot stays.
  void DeleteAllIndexes();
  // The keys of every live record into the primary index; the record count
  // is set once, at the end, to the live records counted. The cursor is in
  // physical order afterwards.
  void RebuildIndexKeys();
  // RebuildIndexKeys under the table's write lock, then a flush with the
  // index header and definitions written.
  void RebuildPrimaryIndex();
  // The pages of the tree from PageNumber, children first, onto the free
  // chain. A page reached twice or a child outside the pages in use raises
  // 8965 before anything is freed.
  void FreeIndexPages(int32_t PageNumber);
  // The record's keys (where they lead to it), its BLOBs (emptied, their
  // chains kept by the slot) and its full-text keys go, the record count
  // falls and the slot joins the free chain; one operation bracket.
  void DiscardRecord(int32_t RecordNumber);

 private:
  void DiscardBlobsAndWords(TRecord& Record);
  // The position of the index named, ignoring case and surrounding blanks
  // (10022 for none).
  uint8_t FindIndexByName(const std::string& IndexName) const;
  void AddRemoteIndex(bool Primary, const TIndexDefinition& Definition, const TIndexBuildOptions& Options);
  // After the server dropped them: the definitions at Positions (highest
  // first) leave the table's copy, and the cursor is on position 0.
  void DropRemoteDefinitions(const std::vector<uint8_t>& Positions);
  // Key fields counted and the key size computed and checked (10026).
  TIndexDefinition CompleteDefinition(bool Primary, const TIndexDefinition& Definition) const;
  // True when the visit completed; Drops receives the records to drop.
  bool VisitRecords(uint8_t IndexPos, bool Unique, const TIndexBuildOptions& Options, std::vector<int32_t>& Drops);
  // The keys sorted into the new index (sorted_index_build.h); false, with
  // nothing written, when a unique index would hold a key twice.
  bool BuildSorted(uint8_t IndexPos, bool Unique, const TIndexBuildOptions& Options, int32_t& Reported);
  // A progress report when Number passes the next step of Used.
  void ReportProgress(bool Send, int32_t Number, int32_t Used, int32_t& Reported);
  void DropRecords(const std::vector<int32_t>& Drops);
  // Range cleared, back on index Own, refreshed, before the first record.
  void ReturnToIndex(uint8_t Own);
  // Selects Pos and reloads its settings even when it is already selected
  // (its definition may have changed).
  void SelectIndex(uint8_t Pos);
  // The key, searched over its whole size, leads to RecordNumber.
  bool KeyLeadsTo(const uint8_t* Key, int32_t RecordNumber);

  TDataCursor& C;
};

}  // namespace nimbra
