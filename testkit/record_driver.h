// A record driver for tests: appends, modifies, deletes and reads raw
// records of a table's real files the way a cursor's record operations do,
// minus indexes (no keys are inserted or checked). Linked only by tests.
//
// A change (Append, Modify, Delete, or Change around the caller's own steps,
// such as BLOB chains or fixture index pages) runs in one operation bracket
// over the table's open files and ends with the table's FlushBuffers (data
// header forced; the index header too, except for Modify; the BLOB header
// when the change says it wrote BLOBs):
//   Append  the record number is the free-record chain's head (taken off
//           it) or a record appended at the end; the ID is NextRecordID;
//           bytes 1..4 are 0 on disk; the hash is the cursor's
//           CalcRecordHash; RecordCount + 1.
//   Modify  a live record keeps its ID; new hash.
//   Delete  a live record gets status 1 and becomes the free chain's head;
//           RecordCount - 1.
// When a step or the flush fails, every file's bracket is rolled back (the
// cached headers and blocks return to their state before the change) and
// the error passes on. Changes nest: an inner one joins the outer bracket
// and flush.
//
// Locks, as a cursor takes them (none for an exclusive cursor): a change
// takes the table's write lock before it starts, unless its caller holds it
// already, and each record's lock before it touches the record, unless the
// table holds it already (an edit the caller locked). When it ends, also
// when it fails, it releases the record locks it took, the read lock a
// record lock or a cache miss took, and the write lock it took. A read
// outside a change runs between the cursor's ReadLockOrCheckChanges and
// ReadUnlockTable; a cache miss that finds another process's change
// refetches from the refreshed table.
//
// Records are RecordLength bytes: a shorter buffer is padded with zeros, a
// longer one refused (std::invalid_argument), as are numbers of records
// that are not live.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace nimbra {
class TBufferedFile;
class TDataCursor;
class TDataFile;
class TDataTable;
}  // namespace nimbra

namespace testkit {

// The headers a change's flush writes even when no block of their file
// changed (the data header always is).
struct ChangeHeaders {
  bool Index = true;
  bool Blob = false;
};

class RecordDriver {
 public:
  using Record = std::vector<uint8_t>;

  // Works on the open table of Cursor.
  explicit RecordDriver(nimbra::TDataCursor& Cursor);

  // The new record's number. Before, when given, runs inside the change
  // after the number and ID are set and before the hash is taken, on the
  // record as it will be stored (to place BLOB chains into it).
  int32_t Append(Record Bytes, const std::function<void(Record&)>& Before = {});
  void Modify(int32_t Number, Record Bytes);
  void Delete(int32_t Number);
  // The stored bytes of any record in the file, live or deleted.
  Record Read(int32_t Number);

  // Runs Steps as one change: bracket, Steps, flush with Force's headers;
  // rollback on failure. Inside another change it joins that one (and adds
  // its headers to the outer flush).
  void Change(const std::function<void()>& Steps, ChangeHeaders Force = {});

  nimbra::TDataCursor& Cursor() const { return FCursor; }

 private:
  std::vector<nimbra::TBufferedFile*> OpenFiles() const;
  void Flush(ChangeHeaders Force);
  // The record's lock for the running change (once per record), unless the
  // cursor is exclusive.
  void LockRecord(int32_t Number);
  void ReleaseLocks();
  Record Sized(Record Bytes) const;
  // A live record's number checked: 1..NextEndingRecord - 1, not deleted.
  void CheckLive(int32_t Number);

  nimbra::TDataCursor& FCursor;
  nimbra::TDataTable& FTable;
  nimbra::TDataFile& FData;
  int FDepth = 0;
  ChangeHeaders FForce;
  std::vector<int32_t> FLockedRecords;
  bool FOwnWriteLock = false;
};

}  // namespace testkit
