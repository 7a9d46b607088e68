// TCursorRemoteBlocks: the record-block operations of a cursor whose session
// is remote (TRecordBlocks hands them over). Each is one request to the
// database server, which runs the block on its own cursor from where that
// one stands; no position is sent. Buffers, status bytes and counts are
// those of TRecordBlocks (record_blocks.h).
//
//   code  values after the cursor's RemoteID    reply
//   1270  N 4                                  result 2, cursor information,
//   1280  N 4                                  M 4, records (M x RecordSize),
//   1290  N 4                                  bookmarks (M x BookmarkSize)
//   1300  N 4
//   1310  ReadOffset 4, N 4
//   1320  ReadOffset 4, bookmark,
//         ResetPosition 1, N 4
//   1330  N 4, records (N x RecordSize),       cursor information, records,
//         bookmarks (N x BookmarkSize)         bookmarks (each N of them)
//   1340  record, bookmark, parameter values   cursor information, RecordsAdded
//                                              4, record, bookmark
//   1350  as 1340                              as 1340 with RecordsUpdated
//   1360  N 4, records, bookmarks              cursor information,
//                                              RecordsDeleted 4, records
//
// Parameter values (1340, 1350): per field of the cursor, in order, one
// value of the null byte and DataSize bytes; a BLOB field's value is its 9
// bytes (null byte, length 4, 4 zero bytes where the caller's memory
// address once went) followed by a value of exactly that length holding the
// BLOB's bytes.
//
// The reply is untrusted: M must lie between 0 and the N asked, every
// block value must be exactly its count of records or bookmarks, and a
// count of records changed must lie between 0 and the records sent, else
// NIMBRA_UNCOMPRESS (15002) with the caller's buffers and counts untouched.
// A parameter record that does not fit the cursor's fields is the record's
// failure (status 2 with 15002), as on a local cursor, and sends nothing.
//
// One thread at a time, like its cursor.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace nimbra {

class TDataCursor;
class TRemoteConnection;
struct TParamRecord;

// Where a block read starts: the request, and for 1310 and 1320 their
// offset, bookmark and ResetPosition.
struct TRemoteBlockRead {
  uint16_t Code = 0;
  int32_t ReadOffset = 0;
  const uint8_t* BookmarkBuffer = nullptr;
  bool ResetPosition = false;
};

// The four reply forms after the cursor information: a read's result and
// M records with their bookmarks; a refresh's N records and bookmarks; a
// change's count and its record and bookmark; a delete's count and its N
// records.
enum class TRemoteBlockReplyForm : uint8_t { Read, Refresh, Change, Delete };

struct TRemoteBlockReply {
  uint16_t Result = 0;  // a read's
  int32_t Count = 0;    // records read, changed or deleted
  std::vector<uint8_t> Records;
  std::vector<uint8_t> Bookmarks;
};

class TCursorRemoteBlocks {
 public:
  explicit TCursorRemoteBlocks(TDataCursor& Cursor);

  // The reply of a request of Form for N records (asked for, or sent) as
  // the cursor applies it: its cursor information, then the bounded values
  // (15002 beyond the bounds above, nothing of the values kept).
  TRemoteBlockReply UnpackBlockReply(TRemoteConnection& Remote, TRemoteBlockReplyForm Form, int32_t N);

  uint16_t ReadRecordBlock(const TRemoteBlockRead& Read, int32_t& NumRecords, uint8_t* RecordsBuffer,
                           uint8_t* BookmarksBuffer);
  void RefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer);
  // 1340 (Add true) or 1350.
  void ChangeRecordBlock(bool Add, int32_t& RecordsChanged, const TParamRecord& ParamRecord, uint8_t* RecordBuffer,
                         uint8_t* BookmarkBuffer);
  void DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted, uint8_t* RecordsBuffer,
                         const uint8_t* BookmarksBuffer);

 private:
  // Count records of the cursor's size, or bookmarks.
  size_t RecordBytes(int32_t Count) const;
  size_t BookmarkBytes(int32_t Count) const;
  // RemoteID, Count, then Count records and Count bookmarks (1330, 1360).
  void PackSlots(TRemoteConnection& Remote, int32_t Count, const uint8_t* RecordsBuffer,
                 const uint8_t* BookmarksBuffer) const;
  // The next reply value, exactly Size bytes (15002 otherwise).
  std::vector<uint8_t> UnpackBlock(TRemoteConnection& Remote, size_t Size) const;
  // A count of the reply between 0 and Most (15002 otherwise).
  int32_t UnpackCount(TRemoteConnection& Remote, int32_t Most) const;
  // The BLOB bytes the parameter record's slot names; empty span with
  // false when the slot does not fit.
  bool BlobOfSlot(const TParamRecord& ParamRecord, const uint8_t* Slot, std::span<const uint8_t>& Bytes) const;
  bool ParamRecordFits(const TParamRecord& ParamRecord) const;
  void PackParamRecord(TRemoteConnection& Remote, const TParamRecord& ParamRecord) const;
  [[noreturn]] void RaiseBadReply() const;

  TDataCursor& FCursor;
};

}  // namespace nimbra
