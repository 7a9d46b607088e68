// TRecordOperations: a cursor's whole-record reads and the three changes,
// append, modify and delete, through which every change of a table goes.
//
// Reads (results: 0, 8705 beginning of table, 8706 end of table, 8709 no
// current record) run between ReadLockOrCheckChanges and ReadUnlockTable.
// GetCurrentRecord with LockIt starts an edit: the record as read becomes
// the cursor's old record (the one triggers and the optimistic check see);
// under the session's pessimistic protocol the record is locked until
// ModifyRecord with UnlockIt or CancelRecord; under either protocol a
// caller's buffer whose hash is no longer the stored record's, or a
// deleted record, raises 8708 (the lock given back). An exclusive cursor
// takes no lock and skips the check.
//
// A change, in order: the before-trigger; the write lock (inside a
// transaction only the change detection); the record's lock (append: the
// slot it will take; modify: only under the optimistic protocol, after its
// hash check; delete: always, 10258 when this table holds that lock
// already, as an edit of another cursor of the session or this cursor's own
// pessimistic edit does); the record's values (auto-increment, validity,
// record ID, hash) and, for modify, the unique-key checks (9729 naming the
// index); then, inside the savepoint of the block cache over the table's
// three files, the slot, the record count, the counters, every index's key
// (an append checks a unique index on the descent that inserts its key, and
// a duplicate, 9729, rolls the savepoint back), the full-text keys, the
// BLOB write-back and the flush (data header always, index header when a
// key changed, BLOB header when a BLOB was written).
// The savepoint ends when the flush did; the cursor's current record then
// is the stored one, range, filters and position follow it (RefreshFilter),
// every lock the change took is released and the index restored, and the
// after-trigger runs. An after-trigger that fails leaves the stored change
// in place.
//
// A failure at any step before the savepoint ended rolls it back (file and
// cache hold the state before the attempt, the BLOB buffers' pending
// values return), releases the locks, restores the index, and then asks
// the engine's error callback (unless triggers are suppressed): response 0
// re-raises, 1 ends with plat::EAbort, 2 runs the whole change again. A
// callback that answers retry for ever loops for ever: the callback decides.
//
// Modify and delete compare keys of the stored record (old) and the new
// one: an unchanged key touches no index page. Cached-updates mode: status
// 3, no free chain, the modified record keeps its stored hash.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace nimbra {

class TRecord;
struct TAppendOptions;
struct TModifyOptions;
struct TDeleteOptions;

// The error callback's answers.
enum : int32_t { kErrorResponseFail = 0, kErrorResponseAbort = 1, kErrorResponseRetry = 2 };
// The error callback's error types.
enum : int32_t { kErrorTypeInsert = 0, kErrorTypeUpdate = 1, kErrorTypeDelete = 3 };

class TRecordOperations {
 public:
  explicit TRecordOperations(TDataCursor& Cursor);

  uint16_t GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt);
  uint16_t CloneCurrentRecord(uint8_t* RecordBuffer);
  uint16_t GetNextRecord(uint8_t* RecordBuffer);
  uint16_t GetPriorRecord(uint8_t* RecordBuffer);

  void AppendRecord(uint8_t* RecordBuffer, const TAppendOptions& Options);
  void ModifyRecord(uint8_t* RecordBuffer, const TModifyOptions& Options);
  void CancelRecord();
  void DeleteRecord(uint8_t* RecordBuffer, const TDeleteOptions& Options);

 private:
  class TChange;

  // Runs Attempt until it succeeds or the error callback stops it.
  void WithRetry(int32_t ErrorType, uint8_t* RecordBuffer, const std::function<int32_t()>& RecordNumber,
                 const std::function<void()>& Attempt);
  void Trigger(int32_t TriggerType, int32_t RecordNumber, uint8_t* RecordBuffer, const uint8_t* OldRecordBuffer);
  void AppendAttempt(uint8_t* RecordBuffer, const TAppendOptions& Options);
  void ModifyAttempt(uint8_t* RecordBuffer, const TModifyOptions& Options);
  void DeleteAttempt(uint8_t* RecordBuffer, const TDeleteOptions& Options);
  // The result of a read and the buffer filled as the result says.
  uint16_t ReadResult(uint8_t* RecordBuffer);
  // 9729 when a unique index other than the record's old key (nil: none)
  // holds the new record's key.
  void CheckUniqueKeys(const uint8_t* NewRecord, const uint8_t* OldRecord);
  // Keys of every index: inserted, replaced where changed, or deleted.
  // CheckUnique: a key a unique index holds already raises 9729 (the
  // indexes before it hold the record's keys: the caller's savepoint undoes
  // them), checked on the descent that inserts. Shown: the index the
  // cursor shows, whose new key's place FPlaced keeps.
  void InsertKeys(const uint8_t* Record, int32_t Number, bool CheckUnique, uint8_t Shown);
  bool ReplaceKeys(const uint8_t* OldRecord, const uint8_t* NewRecord, int32_t Number, uint8_t Shown);
  // After index Pos took a key: its place kept when Pos is Shown.
  void NotePlace(uint8_t Pos, uint8_t Shown);
  // The key fields of index Pos (and a non-unique index's RecordID) hold
  // the same values in both records.
  bool SameKeyFields(uint8_t Pos, const uint8_t* OldRecord, const uint8_t* NewRecord);
  // Shown as InsertKeys': FPlaced keeps where the key after the record's
  // now stands.
  void DeleteKeys(const uint8_t* Record, uint8_t Shown);
  // The index positions with keys: 0..IndexCount (in FKeyedIndexes, whose
  // capacity every change reuses).
  const std::vector<uint8_t>& KeyedIndexes();
  TRecord* FetchRecord(int32_t Number);
  void TakeCurrent(const TRecord& Stored, int32_t Number);
  // Known: where the change put the record's key in the shown index.
  void StandOnCurrent(const TKeyPlace& Known = {});
  bool HashMatches(const uint8_t* RecordBuffer) const;
  void CopyOut(uint8_t* RecordBuffer) const;
  bool HasBlobFields() const;

  TDataCursor& C;
  std::vector<uint8_t> FKey;
  std::vector<uint8_t> FOtherKey;
  std::vector<uint8_t> FOldRecord;
  std::vector<uint8_t> FKeyedIndexes;
  // Where the change put the record's key in the index the cursor shows
  // (Page 0: not known, or that key was not changed).
  TKeyPlace FPlaced;
};

}  // namespace nimbra
