// TRecordBlocks: a cursor's block operations, which move whole blocks of
// records and their bookmarks at once (the database server runs them for
// its clients' block requests). Each runs between ReadLockOrCheckChanges
// and ReadUnlockTable, the unlock on every path.
//
// Buffers: a records buffer holds NumRecords record buffers of the cursor's
// RecordSize one after the other, a bookmarks buffer NumRecords bookmarks
// of its BookmarkSize; the caller sizes them.
//
// Reads (result 0, or 8705 / 8706 where the block met the beginning / end
// of the table; NumRecords returns the slots filled, exceptions of the
// engine pass on):
//   ReadNextRecordBlock     forward from where the cursor stands
//   ReadFirstRecordBlock    forward from before the first record
//   ReadPriorRecordBlock    backward from where the cursor stands; the
//                           records read are returned in table order at
//                           the front of the buffers
//   ReadLastRecordBlock     backward from after the last record
//   ReadAbsoluteRecordBlock forward from record number ReadOffset (1-based)
//   ReadBookmarkRecordBlock forward from ReadOffset records past the
//                           bookmark (not found: nothing read, 8706); with
//                           ResetPosition the cursor returns to the
//                           bookmark (the nearest record) afterwards
//
// Changes report each record's outcome in its status byte (offset 0) and,
// for 1 and 2, a code in bytes 1..4; they never raise:
//   0  done
//   1  the record no longer exists (bytes 1..4: NIMBRA_KEYORRECDELETED
//      (8708)); for DeleteRecordBlock also a record it deleted
//   2  the operation failed (bytes 1..4: the engine error code,
//      ConvertExceptionToCode)
// RefreshRecordBlock re-reads each slot's record by its bookmark (its
// bookmark renewed); AddRecordBlock appends one record filled from a
// parameter record; UpdateRecordBlock finds the record by its bookmark,
// reads it with a lock (the record given must be the stored one, else
// 8708) and modifies it with the parameter record's values;
// DeleteRecordBlock deletes each slot's record found by its bookmark (each
// record must be the stored one). Counts are added to the caller's. BLOBs
// the operation opens in a record are freed again on every path.
//
// A cursor of a remote session sends each operation as one request
// (TCursorRemoteBlocks), and the server runs it as above.
//
// A change takes the table's write lock itself, which this session's own
// read lock would refuse (10227) under strict change detection: the read
// lock is given back before each change, and taken again before the next
// record is looked up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace nimbra {

class TDataCursor;
struct TFieldDefinition;
struct TRemoteBlockRead;

// The values of a record to add or update, one slot per field of the
// cursor (positions 1..FieldCount) in order, DataSize + 1 bytes each:
//
//   offset  size      field
//   0       1         null byte (0 NULL, 1 value)
//   1       DataSize  the value
//
// A BLOB field's slot (DataSize 8) holds at offset 1 its length (4) and at
// offset 5 the 1-based index of its bytes in Blobs (4); its length must be
// the size of those bytes. The bytes are owned: a server callback during
// the operation may reuse the buffer a request was received in.
struct TParamRecord {
  std::vector<uint8_t> Values;
  std::vector<std::vector<uint8_t>> Blobs;
};

// The bytes of a parameter record's Values for the cursor's fields.
size_t ParamRecordSize(TDataCursor& Cursor);

class TRecordBlocks {
 public:
  explicit TRecordBlocks(TDataCursor& Cursor);

  uint16_t ReadFirstRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  uint16_t ReadNextRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  uint16_t ReadPriorRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  uint16_t ReadLastRecordBlock(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  uint16_t ReadAbsoluteRecordBlock(int32_t ReadOffset, int32_t& NumRecords, uint8_t* RecordsBuffer,
                                   uint8_t* BookmarksBuffer);
  uint16_t ReadBookmarkRecordBlock(int32_t ReadOffset, const uint8_t* BookmarkBuffer, bool ResetPosition,
                                   int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);

  void RefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  void AddRecordBlock(int32_t& RecordsAdded, const TParamRecord& ParamRecord, uint8_t* RecordBuffer,
                      uint8_t* BookmarkBuffer);
  void UpdateRecordBlock(int32_t& RecordsUpdated, const TParamRecord& ParamRecord, uint8_t* RecordBuffer,
                         uint8_t* BookmarkBuffer);
  void DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted, uint8_t* RecordsBuffer,
                         const uint8_t* BookmarksBuffer);

 private:
  uint16_t RemoteRead(const TRemoteBlockRead& Read, int32_t& NumRecords, uint8_t* RecordsBuffer,
                      uint8_t* BookmarksBuffer);
  // The loops of the reads, under the caller's read lock.
  uint16_t ReadForward(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  uint16_t ReadBackward(int32_t& NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  // The cursor stands on record ReadOffset - 1 (before the first for 1).
  void PositionBeforeRecord(int32_t ReadOffset);
  void CopyCurrent(uint8_t* RecordBuffer, uint8_t* BookmarkBuffer);
  // Exact and without change detection, under the caller's read lock.
  bool FindBookmark(const uint8_t* BookmarkBuffer);
  static void PutStatus(uint8_t* RecordBuffer, uint8_t Status, uint16_t Code);
  // The caller's read lock goes before a change takes the write lock.
  void ReleaseReadLockForChange();
  // The record's BLOB fields hold no chain and no handle (a new record).
  void ClearBlobFields(uint8_t* RecordBuffer);
  // Every field of the record from the parameter record; BLOB fields
  // opened for writing and given their bytes.
  void FillFromParamRecord(const TParamRecord& ParamRecord, uint8_t* RecordBuffer);
  void PutBlobValue(uint16_t Position, const uint8_t* Slot, const TParamRecord& ParamRecord,
                    uint8_t* RecordBuffer);
  // One record added or updated: Prepare readies the record (false: it is
  // gone, status 1), the parameter record's values go in, Store changes
  // the table; the outcome goes into the status byte.
  struct TRecordChange {
    std::function<bool()> Prepare;
    std::function<void()> Store;
  };
  void ChangeOneRecord(int32_t& Changed, const TParamRecord& ParamRecord, uint8_t* RecordBuffer,
                       uint8_t* BookmarkBuffer, const TRecordChange& Change);
  // Frees every BLOB still open in the record; never raises.
  void FreeRecordBlobs(uint8_t* RecordBuffer);
  size_t RecordOffset(int32_t Slot) const;
  size_t BookmarkOffset(int32_t Slot) const;

  TDataCursor& C;
};

}  // namespace nimbra
