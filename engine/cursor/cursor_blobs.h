// TCursorBlobs: the BLOBs a cursor has open and their write-back when a
// record is appended, modified or deleted.
//
// A BLOB field's value in a record buffer (DataSize 8):
//   Offset      1  null byte (1 = has a value)
//   Offset + 1  4  the chain's first block (0 = none) or, while the BLOB is
//                  open in this cursor, its negated handle
//   Offset + 5  4  the signature, stamped into the chain's first block too
// A chain in the BLOB file: the first block carries the signature and the
// value's total length (the compressed length for a field with a
// compression level), every block at most BlobBlockBufferSize bytes, linked
// both ways. A chain is never shortened: a smaller value leaves the blocks
// behind it linked, a deleted record's slot keeps its chain (length 0, new
// signature), and an append into that slot takes the chain over.
//
// Open BLOBs: a handle table of 256 TBlobBuffers (handles 1..256), each one
// BLOB of one record as a whole value in memory, opened for reading (1),
// reading and writing (2) or as a copy for triggers (3, never written);
// engine-allocated buffers (SystemBlob) go after every write-back, user
// buffers live until their last FreeBlob. Opening a field already open
// raises its use count. A user buffer still open after a post keeps its own
// value: compression happens in a scratch buffer.
//
// Loading checks what the file says before trusting it: a total length
// above the blocks in use x BlobBlockBufferSize, a link out of range, a
// loop (a block visited twice) or more blocks than the file holds raise
// 8963 before anything is allocated for them; a chain that ends early
// raises 8711, a damaged compressed value 15002. The value grows as blocks
// arrive; each block fetch reads ahead the blocks the value still needs. A
// chain whose signature differs from the record's was rewritten elsewhere:
// the stored record's field is read again (8708 when that record was
// deleted or is another record now).
//
// Write-back (inside the record operation's savepoint): UpdateBlobBlocks,
// UpdateBlobSignatures and SaveModifiedBlobs work on the dirty buffers that
// are not copies. Their new signatures, new first blocks and cleared dirty
// flags become final only at CommitWriteBack; RollbackWriteBack gives them
// back, so a retried operation writes the same values again. Both free the
// engine-allocated buffers. A rewrite that would follow its chain into a
// block it already wrote raises 8963 before writing it.
//
// Errors (each naming the cursor's table and database): 10030 for a field
// without an open handle (read, write, size, free), 9998 for a field whose
// negative value has no open handle (at open) and for a size past
// 2,147,483,647 bytes or a negative offset (nothing changes), 9494 for the
// 257th open BLOB (nothing is registered).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/util/handle_objects.h"

namespace nimbra {

class TBlobBuffer;
class TBlock;
class TDataCursor;
struct TFieldDefinition;

inline constexpr int32_t kMaxOpenBlobs = 256;

class TCursorBlobs {
 public:
  explicit TCursorBlobs(TDataCursor& Cursor);
  ~TCursorBlobs();

  // ---- The user's operations ---------------------------------------------------------
  TBlobBuffer* FindBlobBuffer(int32_t Handle) const;
  void OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields, bool SystemBlob,
                int32_t& NewSize);
  void FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields, bool SystemBlob);
  void GetBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t Offset, uint8_t* Buffer, int32_t ReadBytes,
               int32_t& ActualBytes, bool UsePhysicalFields);
  void PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, const uint8_t* Buffer, int32_t WriteBytes,
               bool UsePhysicalFields);
  void TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes, bool UsePhysicalFields);
  void GetBlobSize(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t& Size, bool UsePhysicalFields);
  // The length of the value that a BLOB field of RecordBuffer names in the
  // BLOB file, read from its first block without loading the value; 0 where
  // the stored length is not the value's or is not known without loading it
  // (a compressed field, an open handle, a remote cursor, a block reused or
  // damaged since the record was read: OpenBlob deals with those).
  int64_t StoredBlobLength(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
  // The value a BLOB field of RecordBuffer names in the BLOB file, read
  // from its chain into Value without opening a handle (a NULL or empty
  // field: none). False, Value undefined, where only OpenBlob reads it: a
  // field with a compression level, an open handle, a remote cursor, a
  // chain rewritten since the record was read. A damaged chain raises as
  // OpenBlob's load does.
  bool ReadStoredValue(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields,
                       std::vector<uint8_t>& Value);
  bool ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
  void CancelAllBlobs(uint8_t* RecordBuffer);
  // Every buffer with ForceFree, else the engine-allocated ones.
  // A remote cursor first asks the server to do the same, unless
  // NoRemoteCall.
  void FreeAllBlobs(bool ForceFree, bool NoRemoteCall = false);
  // A remote cursor's record as the server knows it: each BLOB field that
  // holds an open handle holds the server's handle of that BLOB instead.
  void ToServerHandles(uint8_t* RecordBuffer);
  void CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields);
  // A remote clone: each BLOB field of RecordBuffer that holds a server
  // handle this cursor has no buffer for gets one holding its contents.
  // Contents are all the server's open buffers of the cursor in handle
  // order; their count must match the handles known here, else 15002 and
  // no buffer is made.
  void AdoptRemoteBlobs(uint8_t* RecordBuffer, const std::vector<std::vector<uint8_t>>& Contents);
  void ClearBlobHandles(uint8_t* RecordBuffer, bool UsePhysicalFields);

  // ---- The record operations' steps ----------------------------------------------------
  void DeleteAllBlobs(uint8_t* RecordBuffer);
  void CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer, bool UsePhysicalFields);
  void UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers);
  void UpdateBlobSignatures(uint8_t* RecordBuffer);
  // A BLOB field set NULL in the record alone (no value put, the BLOB never
  // opened) still names StoredRecord's chain: it is opened and emptied
  // here, so the write-back empties the chain and the old words leave the
  // full-text index, as for a BLOB emptied through its handle. The record
  // number of RecordBuffer must be the stored record's.
  void EmptyNulledBlobs(uint8_t* RecordBuffer, const uint8_t* StoredRecord);
  // True when a buffer was written.
  bool SaveModifiedBlobs();
  void BeginWriteBack();
  void CommitWriteBack(int32_t RecordNumber);
  void RollbackWriteBack();

  // The open buffers in handle order (dirty ones only with DirtyOnly).
  std::vector<TBlobBuffer*> Buffers(bool DirtyOnly = false) const;
  int32_t OpenCount() const;

 private:
  // A remote cursor's open: the server opens the BLOB (its handle comes back
  // in the record) and sends the whole value, which the buffer keeps.
  void OpenRemoteBlob(uint16_t FieldNum, const TFieldDefinition& Field, uint8_t* RecordBuffer, uint8_t Mode,
                      bool UsePhysicalFields, bool SystemBlob, int32_t& NewSize);
  void PutFieldValue(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Value, bool UsePhysicalFields);
  struct TPending {
    TBlobBuffer* Buffer;
    int32_t Signature;
    int32_t BlockNumber;
    bool Dirty;
  };

  int32_t FieldValue(const TFieldDefinition& Field, const uint8_t* RecordBuffer) const;
  void PutHandle(uint16_t FieldNum, uint8_t* RecordBuffer, const TBlobBuffer& Buffer, bool UsePhysicalFields);
  // The open buffer of a field: 10030 without one.
  TBlobBuffer& OpenBuffer(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
  TBlobBuffer* NewBuffer(const TFieldDefinition& Field, const uint8_t* RecordBuffer, uint8_t Mode,
                         bool SystemBlob);
  void Release(TBlobBuffer* Buffer);
  // Loads the buffer from its chain; false when the chain is missing (its
  // first block unreadable or rewritten since).
  bool LoadBlobBuffer(TBlobBuffer& Buffer);
  // The stored bytes of the chain starting at block First (not 0) that
  // carries Signature; false as for LoadBlobBuffer.
  bool LoadChain(int32_t First, int32_t Signature, std::vector<uint8_t>& Value);
  // Whether a write-back writes Buffer.
  static bool Written(const TBlobBuffer& Buffer);
  // The stored record's current chain into the caller's record and the
  // buffer, or 8708.
  void ReloadFromStoredRecord(TBlobBuffer& Buffer, const TFieldDefinition& Field, uint8_t* RecordBuffer);
  void WriteBlobBuffer(TBlobBuffer& Buffer);
  void EmptyBlobBuffer(TBlobBuffer& Buffer);
  TBlock* FetchBlock(int32_t Number, int32_t ReadAheadBlocks);
  TBlock* AllocateBlock();
  void CheckBlockNumber(int32_t Number) const;
  void Note(TBlobBuffer& Buffer);
  void ForEachBlobField(bool UsePhysicalFields, const std::function<void(uint16_t)>& Step);

  TDataCursor& C;
  THandleObjects FBlobBuffers;
  // The buffers FBlobBuffers holds, in handle order.
  std::vector<TBlobBuffer*> FOpen;
  std::vector<TPending> FPending;
};

}  // namespace nimbra
