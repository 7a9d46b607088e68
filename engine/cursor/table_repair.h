// TTableRepair: one verify or repair run over a closed table (the cursor's
// RepairTable). It checks the three file headers, the full-text parameters,
// every record's ID, hash and BLOB chains, the auto-increment and record-ID
// counters, the record count and the indexes, and unless VerifyOnly fixes
// what it finds. Every finding is one line to the cursor's log callback;
// progress goes to the stepped-progress callback with the step's title.
//
// Verify only writes nothing: the run works on copies of the records, marks
// no record, block, page, header or parameter dirty, so neither the run nor
// the close after it writes a byte, and a missing index file is refused
// with NIMBRA_OSENOENT (11010) instead of being re-created.
//
// Repair:
//   - a data header that no rule repairs (a field of unknown type or
//     length, so the layout of every record is unknown; an index page or
//     BLOB block size the engine does not serve) stops the run after the
//     header lines, before any record is read, writes nothing and raises
//     NIMBRA_HEADERCORRUPT (8961): repairing records by a guessed layout
//     would destroy them;
//   - records whose ID is 0 or taken already are noted during the walk and
//     get their new IDs after it, above both the largest ID seen and the
//     header's LastRecordID, so no new ID can meet a later record's;
//   - an index file whose header or definitions cannot be read is
//     re-created at the open, keeping the definitions that can still be
//     read whole and sound (else the automatic primary index), and rebuilt;
//   - deleted records are linked into a new free-record chain (the header
//     repair dropped the old one);
//   - a BLOB chain is cut at its first bad link, a block claimed twice ends
//     the walk (the claimed-block bitmap), lengths and totals are corrected;
//   - the indexes are rebuilt from the records when any check failed or
//     ForceIndexRebuild asks; a record whose key a unique index already
//     holds is removed (DiscardRecord) with its line.
// A repair killed at any point can be run again: each step reads only what
// the files hold, and the second run ends where an uninterrupted one would.
//
// Bounds: nothing read from the files sizes memory beyond the file's own
// counts (records, blocks in use); every chain walk is bounded by the
// claimed-block bitmap; the record-ID set is hashed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/index_key_check.h"
#include "engine/util/data_bitmap.h"

namespace nimbra {

class TRecord;

class TTableRepair {
 public:
  TTableRepair(TDataCursor& Cursor, const TRepairOptions& Options);

  // The whole run (the cursor named, closed and exclusive; writable unless
  // VerifyOnly): true when the table was found sound. The cursor is closed
  // again and no longer repairing afterwards, also when the run raises.
  bool Run();

  // The BLOB chain from FirstBlock of one field of record RecordNum: true
  // when sound. In repair mode FirstBlock becomes 0 when the chain's first
  // block cannot be kept; the blocks are corrected in the cache.
  bool CheckBlobChain(int32_t& FirstBlock, int32_t RecordID, int32_t RecordNum, int32_t Signature);

  // The run's log lines name the date and time through this text of the
  // process clock's local time: the settings' short date and long time.
  static std::string ClockText();

 private:
  void CheckGuards();
  void Execute();
  void NoteUnreadableIndex();
  void CheckHeaders();
  void CheckTextParams();
  void CheckRecords();
  void CheckRecord(int32_t Number);
  void CheckRecordID(int32_t Number, int32_t ID);
  void CheckLiveRecord(int32_t Number, int32_t ID, std::vector<uint8_t>& Bytes);
  void CheckIndexKeys(int32_t Number, const std::vector<uint8_t>& Bytes);
  // Walks every index for the keys collected of the records so far
  // (ExpectedCount as TIndexKeyCheck::CheckIndex's); Step, when given,
  // reports each index's progress.
  void CheckCollectedKeys(int32_t ExpectedCount, const std::string* Step);
  bool CheckBlobFields(int32_t Number, int32_t ID, std::vector<uint8_t>& Bytes);
  void AssignNewRecordIDs();
  void CheckIndexTrees();
  void RebuildIndexes();
  void RebuildRecordKeys(int32_t Number, std::vector<uint8_t>& Bytes);
  // The indexes from their sorted keys; false leaves them empty for the
  // visit of every record (RebuildRecordKeys).
  bool RebuildSorted(const std::string& Step, uint16_t& Reported);
  // " for physical record # N (logical record ID of I), ".
  std::string KeysWhere(int32_t Number, const std::vector<uint8_t>& Bytes) const;
  void CheckCounters();

  // A record line: Text + n + " (logical record ID of " + id + ")", and in
  // repair mode ", error fixed".
  std::string RecordLine(const std::string& Text, int32_t Number, int32_t ID) const;
  void Log(const std::string& Line);
  void Progress(const std::string& Step, uint16_t Percent);
  // Reports Done of Total when the percentage grew by the session's step.
  void StepProgress(const std::string& Step, int64_t Done, int64_t Total, uint16_t& Reported);
  const char* Title(const char* Verify, const char* Repair) const { return FVerifyOnly ? Verify : Repair; }
  bool Claim(int32_t Block);
  // A repair that rebuilds every index anyway skips their checks; a verify
  // always checks them (ForceIndexRebuild only adds its line).
  bool ChecksIndexes() const { return !FForceIndexRebuild || !FWrites; }
  void SelectIndex(uint8_t Position);

  TDataCursor& C;
  const TRepairOptions FOptions;
  const bool FVerifyOnly;  // the titles of a verify
  bool FWrites;             // a repair that may change the table
  bool FForceIndexRebuild;
  bool FRecoverDeleted;
  bool FResult = true;
  bool FRefused = false;  // a header no rule repairs: nothing written, the run raises
  bool FDataValid = true;
  bool FIndexValid = true;
  bool FBlobValid = true;
  std::unordered_set<int32_t> FRecordIDs;
  std::vector<int32_t> FNeedNewID;
  TDataBitmap FBlockOffsetBitmap;
  int32_t FLiveCount = 0;
  // Records and BLOB blocks the header claims, bounded by the file's size.
  int32_t FRecordsUsed = 0;
  int32_t FBlocksUsed = 0;
  int32_t FLargestID = 0;
  int32_t FLargestAutoInc = 0;
  int32_t FOldLastRecordID = 0;
  bool FBadNextRecordID = false;
  std::vector<uint8_t> FKey;
  // The records' keys, while the indexes are still found valid.
  std::optional<TIndexKeyCheck> FKeyCheck;
  // Taken once the headers are checked.
  std::vector<const TFieldDefinition*> FBlobFields;
  std::vector<const TFieldDefinition*> FAutoIncFields;
  std::vector<uint8_t> FPositions;  // index slots 0 .. IndexCount with a key
};

}  // namespace nimbra
