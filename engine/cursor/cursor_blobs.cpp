/*
 * Loads, changes and writes back the BLOB values of a cursor's records. A BLOB field takes nine
 * bytes of the record: a null byte, a 4-byte value (0 for no block, positive for the first block,
 * negative for the handle of an open buffer) and a 4-byte signature that the first block must
 * repeat. Opening reads the block chain into a TBlobBuffer and puts its negated handle into the
 * record; freeing the last use puts the block number back. Changes stay in the buffer, marked
 * dirty, until a write-back: BeginWriteBack, the steps that set block numbers and signatures and
 * write the chains, then CommitWriteBack or RollbackWriteBack. FOpen, sorted by handle, and
 * FPending point to the buffers in use, so Release takes a buffer out of both before deleting it.
 */
#include "engine/cursor/cursor_blobs.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_block.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_record.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

// Sizes and offsets go in and out as int32_t, so a value may not grow past 2147483647 bytes.
constexpr int64_t kMaxBlobBytes = std::numeric_limits<int32_t>::max();

// Gives a held block back on every path.
class THeldBlock {
 public:
  // Takes over a block that is already held; null is allowed and means nothing to give back.
  THeldBlock(TDataCursor& Cursor, TBlock* Block) : FCursor(Cursor), FBlock(Block) {}
  ~THeldBlock() { Reset(nullptr); }
  THeldBlock(const THeldBlock&) = delete;
  THeldBlock& operator=(const THeldBlock&) = delete;
  TBlock* operator->() const { return FBlock; }
  TBlock* get() const { return FBlock; }
  // The new block must already be held by the caller. While a chain is followed, both neighbours
  // are therefore held for a moment, and the old one is given back here.
  void Reset(TBlock* Block) {
    if (FBlock != nullptr) FCursor.PutBlock(FBlock);
    FBlock = Block;
  }

 private:
  TDataCursor& FCursor;
  TBlock* FBlock;
};

}  // namespace

TCursorBlobs::TCursorBlobs(TDataCursor& Cursor) : C(Cursor), FBlobBuffers(kMaxOpenBlobs, false) {}

// FOpen holds the same pointers, so the buffers are freed through FBlobBuffers alone and not a
// second time.
TCursorBlobs::~TCursorBlobs() { FBlobBuffers.FreeObjects(); }

// ---- Buffers and handles ------------------------------------------------------------------

bool TCursorBlobs::Written(const TBlobBuffer& Buffer) { return Buffer.IsDirty() && Buffer.OpenMode() != kBlobCopy; }

// The answer is a copy of the list, which later opens and releases do not change; a pointer in it
// is still invalid once its buffer is released.
std::vector<TBlobBuffer*> TCursorBlobs::Buffers(bool DirtyOnly) const {
  if (!DirtyOnly) return FOpen;
  std::vector<TBlobBuffer*> buffers;
  for (TBlobBuffer* buffer : FOpen)
    if (Written(*buffer)) buffers.push_back(buffer);
  return buffers;
}

int32_t TCursorBlobs::OpenCount() const { return static_cast<int32_t>(FOpen.size()); }

// Raises instead of answering null, so callers can use the result directly. Where a stale handle
// needs other handling, the code asks FBlobBuffers itself.
TBlobBuffer* TCursorBlobs::FindBlobBuffer(int32_t Handle) const {
  auto* buffer = static_cast<TBlobBuffer*>(FBlobBuffers.FindObject(Handle));
  if (buffer == nullptr) C.RaiseCursorError(NIMBRA_INVALIDBLOBHANDLE);
  return buffer;
}

// Record buffers are the cursor's RecordSize or the table's stored record
// length; a definition that places the value past both is damaged.
int32_t TCursorBlobs::FieldValue(const TFieldDefinition& Field, const uint8_t* RecordBuffer) const {
  // The check covers the whole field, null byte, value and signature: a field at offset 20 needs a
  // size of at least 29. After it, callers can also read the signature at Offset + 5.
  const uint32_t size = std::max<uint32_t>(C.RecordSize(), C.FDataTable->RecordSize());
  if (Field.DataType != kTypeBlob || Field.DataSize < 8 || uint32_t{Field.Offset} + 9 > size)
    C.RaiseFieldError(NIMBRA_HEADERCORRUPT, Field.FieldName);
  return GetLEInt32(RecordBuffer + Field.Offset + 1);
}

TBlobBuffer& TCursorBlobs::OpenBuffer(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields) {
  const int32_t value = FieldValue(C.FieldDefinitionOf(FieldNum, UsePhysicalFields), RecordBuffer);
  // CheckBlobHandle: only a negative value names a handle.
  if (value >= 0 || value == std::numeric_limits<int32_t>::min()) C.RaiseCursorError(NIMBRA_INVALIDBLOBHANDLE);
  // A value of -7 names handle 7. The smallest int32_t was refused above because its negation does
  // not fit.
  return *FindBlobBuffer(-value);
}

// The negated handle, NULL for an empty value; a block number leaves the
// null byte as it is.
void TCursorBlobs::PutHandle(uint16_t FieldNum, uint8_t* RecordBuffer, const TBlobBuffer& Buffer,
                             bool UsePhysicalFields) {
  uint8_t value[4];
  PutLEInt32(value, -Buffer.Handle());
  if (UsePhysicalFields)
    C.PutPhysicalField(FieldNum, RecordBuffer, value, Buffer.Size() == 0);
  else
    C.PutField(FieldNum, RecordBuffer, value, false, Buffer.Size() == 0);
}

// The record must still hold its block number and signature here, so this runs before PutHandle
// replaces the value with the handle.
TBlobBuffer* TCursorBlobs::NewBuffer(const TFieldDefinition& Field, const uint8_t* RecordBuffer, uint8_t Mode,
                                     bool SystemBlob) {
  if (OpenCount() >= kMaxOpenBlobs) C.RaiseCursorError(NIMBRA_OPENBLOBLIMIT);
  // Until the buffer is registered, the unique_ptr deletes it if a step raises, for example
  // FieldValue on a damaged definition.
  auto buffer = std::make_unique<TBlobBuffer>(C);
  buffer->SetFieldDefinition(&Field);
  buffer->SetBlockNumber(FieldValue(Field, RecordBuffer));
  buffer->SetRecordNumber(TDataCursor::GetRecordNo(RecordBuffer));
  buffer->SetOpenMode(Mode);
  buffer->SetEngineAllocated(SystemBlob);
  buffer->SetSignature(GetLEInt32(RecordBuffer + Field.Offset + 5));
  FBlobBuffers.AddObject(buffer.get(), false);
  // Keeps FOpen ordered by handle whatever handle the new buffer has: with 1, 2 and 5 open, handle
  // 3 goes in before 5.
  const auto after = std::upper_bound(FOpen.begin(), FOpen.end(), buffer->Handle(),
                                      [](int32_t Handle, const TBlobBuffer* Open) { return Handle < Open->Handle(); });
  FOpen.insert(after, buffer.get());
  return buffer.release();
}

// The note in FPending goes too; otherwise a later commit or rollback would write through a
// deleted buffer.
void TCursorBlobs::Release(TBlobBuffer* Buffer) {
  std::erase_if(FPending, [Buffer](const TPending& P) { return P.Buffer == Buffer; });
  std::erase(FOpen, Buffer);
  FBlobBuffers.RemoveObject(Buffer, false);
  delete Buffer;
}

// ---- Opening and freeing ---------------------------------------------------------------

void TCursorBlobs::OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields,
                            bool SystemBlob, int32_t& NewSize) {
  NewSize = 0;
  C.UnderReadLock([&] {
    const TFieldDefinition& field = C.FieldDefinitionOf(FieldNum, UsePhysicalFields);
    const int32_t value = FieldValue(field, RecordBuffer);
    // The field is already open through this record: the existing buffer is shared, and it keeps
    // the mode it was first opened with.
    if (value < 0) {
      auto* open = value == std::numeric_limits<int32_t>::min()
                       ? nullptr
                       : static_cast<TBlobBuffer*>(FBlobBuffers.FindObject(-value));
      if (open == nullptr) C.RaiseCursorError(NIMBRA_INVALIDBLOBOFFSET);
      // A caller's read-write open takes over a buffer the engine opened for itself. The use count
      // stays as it is, since the engine's use becomes the caller's, and FreeAllBlobs without
      // ForceFree no longer releases the buffer.
      if (Mode == kBlobReadWrite && open->EngineAllocated() && !SystemBlob)
        open->SetEngineAllocated(false);
      else
        open->IncUseCount();
      NewSize = static_cast<int32_t>(open->Size());
      return;
    }
    if (C.IsRemote()) {
      return OpenRemoteBlob(FieldNum, field, RecordBuffer, Mode, UsePhysicalFields, SystemBlob, NewSize);
    }
    TBlobBuffer* buffer = NewBuffer(field, RecordBuffer, Mode, SystemBlob);
    try {
      // False means that the record buffer's block number or signature may be out of date. Both
      // are read again from the stored record and the load is tried once more; a second failure
      // counts as damage.
      if (!LoadBlobBuffer(*buffer)) {
        ReloadFromStoredRecord(*buffer, field, RecordBuffer);
        if (!LoadBlobBuffer(*buffer)) C.RaiseCursorError(NIMBRA_MEMOCORRUPT);
      }
      buffer->IncUseCount();
      // Keeps the value as loaded beside the one the caller may change, as CommitWriteBack does
      // again after a save.
      if (C.IsTextIndexField(field.FieldNum)) buffer->SaveBuffer();
      // The handle enters the record after the load has succeeded, so a failed load leaves no
      // handle of a released buffer behind.
      PutHandle(FieldNum, RecordBuffer, *buffer, UsePhysicalFields);
      NewSize = static_cast<int32_t>(buffer->Size());
    } catch (...) {
      Release(buffer);
      throw;
    }
  });
}

void TCursorBlobs::OpenRemoteBlob(uint16_t FieldNum, const TFieldDefinition& Field, uint8_t* RecordBuffer,
                                  uint8_t Mode, bool UsePhysicalFields, bool SystemBlob, int32_t& NewSize) {
  // Must be read before the remote call, which can replace the value in the record with the
  // server's handle.
  const int32_t block_number = FieldValue(Field, RecordBuffer);
  std::vector<uint8_t> contents = C.Remote().OpenBlob(FieldNum, RecordBuffer, Mode, UsePhysicalFields);
  const int32_t server_value = FieldValue(Field, RecordBuffer);
  TBlobBuffer* buffer = NewBuffer(Field, RecordBuffer, Mode, SystemBlob);
  try {
    // NewBuffer took the server's handle for a block number. With 12 in the field before the call
    // and -3 after it, the buffer ends with block number 12 and remote ID 3, and the record gets
    // the local handle.
    buffer->SetBlockNumber(block_number);
    // A value that names no server handle keeps 0, which no BLOB has.
    buffer->SetRemoteID(server_value < 0 && server_value != std::numeric_limits<int32_t>::min() ? -server_value : 0);
    buffer->SetSize(contents.size());
    std::copy(contents.begin(), contents.end(), buffer->Buffer());
    buffer->IncUseCount();
    PutHandle(FieldNum, RecordBuffer, *buffer, UsePhysicalFields);
    NewSize = static_cast<int32_t>(buffer->Size());
  } catch (...) {
    Release(buffer);
    throw;
  }
}

void TCursorBlobs::ReloadFromStoredRecord(TBlobBuffer& Buffer, const TFieldDefinition& Field,
                                          uint8_t* RecordBuffer) {
  const int32_t number = Buffer.RecordNumber();
  // A record number outside the used range has no stored copy to read the field from.
  if (number < 1 || number > C.PhysicalRecordsUsed()) C.RaiseCursorError(NIMBRA_KEYORRECDELETED);
  std::vector<uint8_t> stored;
  C.ReadRecordBytes(number, stored);
  // The same record number may hold another record by now, so the record ID must match as well as
  // the status.
  if (TDataCursor::GetRecordStatus(stored.data()) == kRecordDeleted ||
      TDataCursor::GetRecordID(stored.data()) != TDataCursor::GetRecordID(RecordBuffer))
    C.RaiseCursorError(NIMBRA_KEYORRECDELETED);
  // Value and signature are copied together, since one without the other would fail the check in
  // LoadChain. The null byte stays as the caller has it.
  std::memcpy(RecordBuffer + Field.Offset + 1, stored.data() + Field.Offset + 1, 8);
  Buffer.SetBlockNumber(GetLEInt32(stored.data() + Field.Offset + 1));
  Buffer.SetSignature(GetLEInt32(stored.data() + Field.Offset + 5));
}

void TCursorBlobs::PutFieldValue(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Value, bool UsePhysicalFields) {
  uint8_t value[4];
  PutLEInt32(value, Value);
  if (UsePhysicalFields)
    C.PutPhysicalField(FieldNum, RecordBuffer, value, false);
  else
    C.PutField(FieldNum, RecordBuffer, value, false, false);
}

void TCursorBlobs::FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields, bool) {
  TBlobBuffer& buffer = OpenBuffer(FieldNum, RecordBuffer, UsePhysicalFields);
  // With other uses left, the record keeps its handle and the buffer stays open.
  buffer.DecUseCount();
  if (buffer.UseCount() > 0) return;
  if (C.IsRemote()) {
    // The server knows the BLOB by its own handle, so the record carries that one during the call.
    // The block number replaces it afterwards.
    PutFieldValue(FieldNum, RecordBuffer, -buffer.RemoteID(), UsePhysicalFields);
    C.Remote().FreeBlob(FieldNum, RecordBuffer, UsePhysicalFields);
  }
  // Must come before Release, because the buffer supplies the number. Changes that were not
  // written back are dropped with the buffer.
  PutFieldValue(FieldNum, RecordBuffer, buffer.BlockNumber(), UsePhysicalFields);
  Release(&buffer);
}

// Prepares a record for the server: with local handle 5 and remote ID 2, -5 becomes -2. Values
// that are no handle of an open buffer stay as they are.
void TCursorBlobs::ToServerHandles(uint8_t* RecordBuffer) {
  ForEachBlobField(false, [&](uint16_t pos) {
    const TFieldDefinition& field = C.GetFieldDefinitionByPos(pos);
    const int32_t value = FieldValue(field, RecordBuffer);
    if (value >= 0 || value == std::numeric_limits<int32_t>::min()) return;
    const auto* buffer = static_cast<TBlobBuffer*>(FBlobBuffers.FindObject(-value));
    if (buffer != nullptr) PutLEInt32(RecordBuffer + field.Offset + 1, -buffer->RemoteID());
  });
}

// Use counts are ignored, and records that still hold the handles are not rewritten;
// ValidBlobHandle tells such stale handles apart. Without ForceFree, just the engine's own buffers
// go.
void TCursorBlobs::FreeAllBlobs(bool ForceFree, bool NoRemoteCall) {
  if (C.IsRemote() && !NoRemoteCall) C.Remote().FreeAllBlobs(ForceFree);
  // From the last: a release takes its buffer out of FOpen.
  for (size_t i = FOpen.size(); i-- > 0;)
    if (ForceFree || FOpen[i]->EngineAllocated()) Release(FOpen[i]);
}

// Positions count from 1, and Step gets the position, not the definition's field number.
void TCursorBlobs::ForEachBlobField(bool UsePhysicalFields, const std::function<void(uint16_t)>& Step) {
  const uint16_t count = UsePhysicalFields ? C.PhysicalFieldCount() : C.FieldCount();
  for (uint16_t pos = 1; pos <= count; ++pos) {
    const TFieldDefinition& field =
        UsePhysicalFields ? C.GetPhysicalFieldDefinitionByPos(pos) : C.GetFieldDefinitionByPos(pos);
    if (field.DataType == kTypeBlob) Step(pos);
  }
}

void TCursorBlobs::CancelAllBlobs(uint8_t* RecordBuffer) {
  ForEachBlobField(false, [&](uint16_t pos) {
    const TFieldDefinition& field = C.GetFieldDefinitionByPos(pos);
    const int32_t value = FieldValue(field, RecordBuffer);
    // Skips NULL fields and values that name no open buffer, so the lookup below cannot raise.
    if (RecordBuffer[field.Offset] == 0 || !ValidBlobHandle(pos, RecordBuffer, false)) return;
    const TBlobBuffer* buffer = FindBlobBuffer(-value);
    // A dirty buffer that the caller opened stays open with its changes; clean ones and the
    // engine's own lose one use.
    if (!buffer->IsDirty() || buffer->EngineAllocated()) FreeBlob(pos, RecordBuffer, false, true);
  });
}

// Buffers in copy mode ignore PutBlob and TruncateBlob, and Written leaves them out of a
// write-back.
void TCursorBlobs::CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields) {
  ForEachBlobField(UsePhysicalFields, [&](uint16_t pos) {
    int32_t size = 0;
    OpenBlob(pos, RecordBuffer, kBlobCopy, UsePhysicalFields, false, size);
  });
}

void TCursorBlobs::ClearBlobHandles(uint8_t* RecordBuffer, bool UsePhysicalFields) {
  ForEachBlobField(UsePhysicalFields, [&](uint16_t pos) {
    // Drops one use per field. A buffer with further uses stays open, and its handle stays in the
    // record.
    if (ValidBlobHandle(pos, RecordBuffer, UsePhysicalFields)) FreeBlob(pos, RecordBuffer, UsePhysicalFields, false);
  });
}

// ---- Reading and changing an open BLOB ----------------------------------------------------

void TCursorBlobs::GetBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t Offset, uint8_t* Buffer,
                           int32_t ReadBytes, int32_t& ActualBytes, bool UsePhysicalFields) {
  ActualBytes = 0;
  const TBlobBuffer& buffer = OpenBuffer(FieldNum, RecordBuffer, UsePhysicalFields);
  if (Offset < 0) C.RaiseCursorError(NIMBRA_INVALIDBLOBOFFSET);
  const int64_t size = static_cast<int64_t>(buffer.Size());
  // Reading at or past the end is no error and gives 0 bytes; a negative offset raises.
  if (ReadBytes <= 0 || Offset >= size) return;
  // With 100 bytes in the buffer, a read of 20 at offset 90 gives 10.
  ActualBytes = static_cast<int32_t>(std::min<int64_t>(ReadBytes, size - Offset));
  std::memcpy(Buffer, buffer.Buffer() + Offset, static_cast<size_t>(ActualBytes));
}

void TCursorBlobs::PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, const uint8_t* Buffer,
                           int32_t WriteBytes, bool UsePhysicalFields) {
  TBlobBuffer& buffer = OpenBuffer(FieldNum, RecordBuffer, UsePhysicalFields);
  // Other modes ignore the write without an error, even when the offset or length would be refused
  // below.
  if (buffer.OpenMode() != kBlobReadWrite) return;
  // Added in 64 bits so the sum cannot overflow: offset 2147483640 with 20 bytes gives 2147483660,
  // which is refused.
  const int64_t end = int64_t{Offset} + std::max(WriteBytes, 0);
  if (Offset < 0 || WriteBytes < 0 || end > kMaxBlobBytes) C.RaiseCursorError(NIMBRA_INVALIDBLOBOFFSET);
  // The buffer only grows here: 10 bytes at offset 40 of a 100-byte value leave the size at 100. A
  // write of no bytes past the end still extends it.
  if (static_cast<size_t>(end) > buffer.Size()) buffer.SetSize(static_cast<size_t>(end));
  if (WriteBytes > 0) std::memcpy(buffer.Buffer() + Offset, Buffer, static_cast<size_t>(WriteBytes));
  buffer.SetIsDirty(true);
  // Writes the same handle again because the null flag follows the size, which may just have left
  // 0.
  PutHandle(FieldNum, RecordBuffer, buffer, UsePhysicalFields);
}

void TCursorBlobs::TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes, bool UsePhysicalFields) {
  TBlobBuffer& buffer = OpenBuffer(FieldNum, RecordBuffer, UsePhysicalFields);
  if (buffer.OpenMode() != kBlobReadWrite) return;
  if (NewBytes < 0) C.RaiseCursorError(NIMBRA_INVALIDBLOBOFFSET);
  // NewBytes becomes the exact size, also when it is larger than before. A size of 0 makes the
  // field NULL through PutHandle.
  buffer.SetSize(static_cast<size_t>(NewBytes));
  buffer.SetIsDirty(true);
  PutHandle(FieldNum, RecordBuffer, buffer, UsePhysicalFields);
}

void TCursorBlobs::GetBlobSize(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t& Size,
                               bool UsePhysicalFields) {
  Size = 0;
  Size = static_cast<int32_t>(OpenBuffer(FieldNum, RecordBuffer, UsePhysicalFields).Size());
}

// Answers from the first block alone, without loading the value. 0 also stands for "not known
// here": an open handle, a compressed field (whose stored length is the compressed one), a remote
// cursor or a block that no longer matches.
int64_t TCursorBlobs::StoredBlobLength(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields) {
  const TFieldDefinition& field = C.FieldDefinitionOf(FieldNum, UsePhysicalFields);
  const int32_t first = FieldValue(field, RecordBuffer);
  if (first <= 0 || first > C.PhysicalBlocksUsed() || field.Compression > 0 || C.IsRemote()) return 0;
  int64_t length = 0;
  C.UnderReadLock([&] {
    TBlock* block = nullptr;
    if (!C.Block(first, true, 1, 1, block)) return;
    THeldBlock held(C, block);
    if (block->Signature() != GetLEInt32(RecordBuffer + field.Offset + 5)) return;
    const int64_t total = block->TotalLength();
    // A length the file's blocks cannot hold is damage and leaves 0: 10 blocks of 500 bytes hold
    // at most 5000.
    if (total <= int64_t{C.PhysicalBlocksUsed()} * C.BlobBlockBufferSize()) length = std::max<int64_t>(total, 0);
  });
  return length;
}

bool TCursorBlobs::ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields) {
  const int32_t value = FieldValue(C.FieldDefinitionOf(FieldNum, UsePhysicalFields), RecordBuffer);
  return value < 0 && value != std::numeric_limits<int32_t>::min() && FBlobBuffers.FindObject(-value) != nullptr;
}

// ---- Blocks ------------------------------------------------------------------------------

void TCursorBlobs::CheckBlockNumber(int32_t Number) const {
  // Blocks are numbered from 1; 0 means no block, so callers handle it before they come here.
  if (Number < 1 || Number > C.PhysicalBlocksUsed()) C.RaiseCursorError(NIMBRA_MEMOCORRUPT);
}

// Under the operation's write lock a fetch sees no other writer's change;
// one that does is tried once more from the refreshed cache.
TBlock* TCursorBlobs::FetchBlock(int32_t Number, int32_t ReadAheadBlocks) {
  // The block is returned held, and the caller has to give it back.
  CheckBlockNumber(Number);
  TBlock* block = nullptr;
  if (!C.Block(Number, true, 1, ReadAheadBlocks, block) && !C.Block(Number, true, 1, ReadAheadBlocks, block))
    C.RaiseCursorError(NIMBRA_READERR);
  return block;
}

// The free-block chain's head (taken off it) or a new block at the end,
// emptied, held and dirty.
TBlock* TCursorBlobs::AllocateBlock() {
  TBlobFile& file = C.FDataTable->BlobFile();
  const int32_t number = file.NextFreeBlockNumber();
  // When the next free number is the one just past the file's end, there is no free block to reuse
  // and the file grows.
  const bool from_chain = number != file.Header().NextEndingBlock;
  TBlock* block = nullptr;
  if (!C.Block(number, false, 0, 1, block) && !C.Block(number, false, 0, 1, block))
    C.RaiseCursorError(NIMBRA_READERR);
  if (from_chain) {
    try {
      // Taken off the chain before Initialize, while the block's contents are still those the free
      // chain left.
      file.TakeFreeBlock(*block);
    } catch (...) {
      C.PutBlock(block);
      throw;
    }
    // Number and write flag describe the block's place in the cache, not its old contents, so both
    // are set again after the block is emptied.
    const bool queued = block->WriteFlag();
    block->Initialize(0);
    block->SetNumber(number);
    block->SetWriteFlag(queued);
  }
  block->SetIsDirty(true);
  return block;
}

// ---- Loading ---------------------------------------------------------------------------------

bool TCursorBlobs::LoadBlobBuffer(TBlobBuffer& Buffer) {
  std::vector<uint8_t> value;
  // Block number 0 is an empty value and loads without touching the file. False is passed on from
  // LoadChain and asks the caller for another try.
  if (Buffer.BlockNumber() != 0 && !LoadChain(Buffer.BlockNumber(), Buffer.Signature(), value)) return false;
  Buffer.SetLoadedValue(std::move(value));
  if (Buffer.BlockNumber() == 0) return true;
  Buffer.DecompressBuffer();
  Buffer.SetIsDirty(false);
  return true;
}

// False means a change was seen, and the caller may read the record again and retry; damage
// raises. A stored length of 0 gives an empty value and true.
bool TCursorBlobs::LoadChain(int32_t First, int32_t Signature, std::vector<uint8_t>& Value) {
  CheckBlockNumber(First);
  TBlock* block = nullptr;
  if (!C.Block(First, true, 1, 1, block)) return false;
  THeldBlock held(C, block);
  // A block can be freed and used again for another value. Comparing its signature with the
  // record's keeps an old record from reading the new owner's bytes.
  if (block->Signature() != Signature) {
    C.ReadLockTableNoRefresh();
    return false;
  }
  const int32_t blocks_used = C.PhysicalBlocksUsed();
  const int32_t per_block = C.BlobBlockBufferSize();
  const int64_t size = block->TotalLength();
  if (size < 0 || per_block <= 0 || size > int64_t{blocks_used} * per_block) C.RaiseCursorError(NIMBRA_MEMOCORRUPT);
  // Its size is bounded by the file's blocks (above): room for all of it
  // at once, each block's bytes appended without zeroing them first.
  Value.clear();
  Value.reserve(static_cast<size_t>(size));
  // Filled from the second block on: a value of one block allocates none.
  std::unordered_set<int32_t> visited;
  int64_t read = 0;
  while (read < size) {
    // The loop gives back the block it leaves, so its own hold is the single use expected here.
    if (held->UseCount() > 1) C.RaiseCursorError(NIMBRA_MEMOCORRUPT);
    // With 500 bytes per block, a value of 1200 is read as 500, 500 and 200.
    const auto wanted = static_cast<uint32_t>(std::min<int64_t>(per_block, size - read));
    const uint16_t got = held->AppendBlockData(wanted, Value);
    read += got;
    if (got < wanted || read >= size) break;
    const int32_t next = held->NextNumber();
    if (next == 0) break;
    if (visited.empty()) visited.insert(First);
    // A number that is already in the set means the chain runs in a circle.
    if (next < 0 || next > blocks_used || !visited.insert(next).second) C.RaiseCursorError(NIMBRA_MEMOCORRUPT);
    TBlock* following = nullptr;
    if (!C.Block(next, true, 1, C.CalcBlobBlockCount(static_cast<int32_t>(size), static_cast<int32_t>(read)),
                 following))
      return false;
    // On the false answer above, the destructor gives the current block back; here the next one is
    // held before the current one goes.
    held.Reset(following);
  }
  // The chain ended, or a block held too little, before the stored length was reached.
  if (read < size) C.RaiseCursorError(NIMBRA_ENDOFBLOB);
  return true;
}

// False means the value cannot be taken straight from the blocks and OpenBlob is the way to it: a
// remote cursor, a compressed field, a field already open, or a change seen while reading. In the
// last case Value may hold part of the bytes.
bool TCursorBlobs::ReadStoredValue(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields,
                                   std::vector<uint8_t>& Value) {
  const TFieldDefinition& field = C.FieldDefinitionOf(FieldNum, UsePhysicalFields);
  const int32_t first = FieldValue(field, RecordBuffer);
  if (C.IsRemote() || field.Compression > 0 || first < 0) return false;
  Value.clear();
  if (first == 0) return true;
  return C.UnderReadLock([&] { return LoadChain(first, GetLEInt32(RecordBuffer + field.Offset + 5), Value); });
}

// ---- The record operations' steps -----------------------------------------------------------

void TCursorBlobs::DeleteAllBlobs(uint8_t* RecordBuffer) {
  ForEachBlobField(true, [&](uint16_t pos) {
    int32_t size = 0;
    // Opened as the engine's own, so the end of the write-back releases the buffer. Emptying it
    // marks it dirty; the blocks change when SaveModifiedBlobs runs.
    OpenBlob(pos, RecordBuffer, kBlobReadWrite, true, true, size);
    TruncateBlob(pos, RecordBuffer, 0, true);
  });
}

void TCursorBlobs::CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer,
                                  bool UsePhysicalFields) {
  ForEachBlobField(UsePhysicalFields, [&](uint16_t pos) {
    // By position: while a structure is altered a field number need not
    // be its position.
    const TFieldDefinition& field =
        UsePhysicalFields ? C.GetPhysicalFieldDefinitionByPos(pos) : C.GetFieldDefinitionByPos(pos);
    // Called for its check alone: it raises when the field does not fit the record, before eight
    // bytes are copied there.
    FieldValue(field, DestRecordBuffer);
    std::memcpy(DestRecordBuffer + field.Offset + 1, SourceRecordBuffer + field.Offset + 1, 8);
  });
}

// The first note of a buffer wins, so a rollback returns to the state before the write-back even
// when several steps note the same buffer.
void TCursorBlobs::Note(TBlobBuffer& Buffer) {
  for (const TPending& pending : FPending)
    if (pending.Buffer == &Buffer) return;
  FPending.push_back({&Buffer, Buffer.Signature(), Buffer.BlockNumber(), Buffer.IsDirty()});
}

// Only the buffers being written: a buffer of another record open in the
// cursor never lends its chain to this one.
void TCursorBlobs::UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers) {
  for (TBlobBuffer* buffer : FOpen) {
    if (!Written(*buffer)) continue;
    const TFieldDefinition& field = *buffer->FieldDefinition();
    const int32_t stored = FieldValue(field, RecordBuffer);
    // A buffer with its own chain puts that number into the record. With reuse, a buffer without
    // one takes over the record's chain: number 0 and a stored 12 make it write into block 12
    // instead of allocating. Without reuse the record gets 0.
    if (!ReuseBlockNumbers || buffer->BlockNumber() != 0) {
      PutLEInt32(RecordBuffer + field.Offset + 1, buffer->BlockNumber());
    } else {
      // Noted before the number changes; afterwards the rollback would restore the borrowed one.
      Note(*buffer);
      buffer->SetBlockNumber(stored);
    }
  }
}

void TCursorBlobs::EmptyNulledBlobs(uint8_t* RecordBuffer, const uint8_t* StoredRecord) {
  ForEachBlobField(true, [&](uint16_t pos) {
    const TFieldDefinition& field = C.GetPhysicalFieldDefinitionByPos(pos);
    const uint8_t* stored = StoredRecord + field.Offset;
    uint8_t* value = RecordBuffer + field.Offset;
    // Finds fields set to NULL without opening the BLOB: the null byte is cleared, but value and
    // signature still name the stored chain. Emptying the value through a buffer lets the
    // write-back clear that chain.
    const bool nulled = value[0] == 0 && stored[0] != 0 && FieldValue(field, RecordBuffer) > 0;
    if (!nulled || std::memcmp(value + 1, stored + 1, 8) != 0) return;
    int32_t size = 0;
    OpenBlob(pos, RecordBuffer, kBlobReadWrite, true, true, size);
    TruncateBlob(pos, RecordBuffer, 0, true);
  });
}

void TCursorBlobs::UpdateBlobSignatures(uint8_t* RecordBuffer) {
  for (TBlobBuffer* buffer : FOpen) {
    if (!Written(*buffer)) continue;
    const TFieldDefinition& field = *buffer->FieldDefinition();
    FieldValue(field, RecordBuffer);
    Note(*buffer);
    // A new signature per written value makes record copies with the old one fail LoadChain's
    // comparison, and OpenBlob then reads the stored record again.
    const int32_t signature = C.FDataTable->GetNextBlobSignature();
    buffer->SetSignature(signature);
    PutLEInt32(RecordBuffer + field.Offset + 5, signature);
  }
}

bool TCursorBlobs::SaveModifiedBlobs() {
  bool saved = false;
  int32_t previous = 0;
  for (TBlobBuffer* buffer : FOpen) {
    if (!Written(*buffer)) continue;
    // One write-back serves one record, so changed buffers of two different records are refused.
    if (previous != 0 && previous != buffer->RecordNumber()) C.RaiseCursorError(NIMBRA_MEMOCORRUPT);
    previous = buffer->RecordNumber();
    // WriteBlobBuffer may give the buffer its first block number, which a rollback has to take
    // away again. That number goes into the buffer, not into the record.
    Note(*buffer);
    if (buffer->Size() == 0)
      EmptyBlobBuffer(*buffer);
    else
      WriteBlobBuffer(*buffer);
    saved = true;
  }
  return saved;
}

// The chain stays linked to its first block with length 0, so a later value can fill the same
// blocks. Without a block there is nothing to clear.
void TCursorBlobs::EmptyBlobBuffer(TBlobBuffer& Buffer) {
  if (Buffer.BlockNumber() == 0) return;
  THeldBlock block(C, FetchBlock(Buffer.BlockNumber(), 1));
  block->SetTotalLength(0);
  block->SetSignature(Buffer.Signature());
}

void TCursorBlobs::WriteBlobBuffer(TBlobBuffer& Buffer) {
  // Must outlive the loop below, since data points into it when the field is compressed.
  std::vector<uint8_t> compressed;
  const uint8_t* data = Buffer.Buffer();
  int64_t size = static_cast<int64_t>(Buffer.Size());
  if (Buffer.Compresses()) {
    compressed = Buffer.CompressedValue();
    data = compressed.data();
    size = static_cast<int64_t>(compressed.size());
  }
  if (size > kMaxBlobBytes) C.RaiseCursorError(NIMBRA_INVALIDBLOBOFFSET);
  const int32_t per_block = C.BlobBlockBufferSize();
  if (per_block <= 0) C.RaiseCursorError(NIMBRA_MEMOCORRUPT);
  THeldBlock block(C, nullptr);
  int32_t old_total = 0;
  if (Buffer.BlockNumber() != 0) {
    block.Reset(FetchBlock(Buffer.BlockNumber(), 1));
    // The old length serves the read-ahead along the old chain; a negative one from a damaged
    // block counts as 0.
    old_total = std::max(block->TotalLength(), 0);
  } else {
    block.Reset(AllocateBlock());
    Buffer.SetBlockNumber(block->Number());
  }
  // The first block alone carries signature and length; the blocks after it get 0 for both.
  block->SetSignature(Buffer.Signature());
  block->SetTotalLength(static_cast<int32_t>(size));
  // Filled from the second block on, as the load's visited blocks.
  std::unordered_set<int32_t> written;
  int64_t done = 0;
  for (;;) {
    const auto length = static_cast<uint32_t>(std::min<int64_t>(per_block, size - done));
    const uint16_t put = block->PutBlockData(0, length, data + done);
    done += put;
    // Leaving here keeps the links of a longer old chain, so its spare blocks remain for a later,
    // larger value.
    if (put < length || done >= size) break;
    int32_t next = block->NextNumber();
    if (written.empty()) written.insert(block->Number());
    TBlock* following = nullptr;
    if (next != 0) {
      // Refuses links out of range or back to a block already written, which would overwrite this
      // value's own bytes.
      if (next < 0 || next > C.PhysicalBlocksUsed() || written.count(next) != 0) C.RaiseCursorError(NIMBRA_MEMOCORRUPT);
      following = FetchBlock(next, C.CalcBlobBlockCount(old_total, static_cast<int32_t>(done)));
    } else {
      // The old chain is used up: with 500 bytes per block and a chain of blocks 7 and 9, a value
      // of 1200 fills both and puts its last 200 bytes into a new block linked behind 9.
      following = AllocateBlock();
      next = following->Number();
      block->SetNextNumber(next);
    }
    written.insert(next);
    following->SetPrevNumber(block->Number());
    following->SetSignature(0);
    following->SetTotalLength(0);
    block.Reset(following);
  }
  if (done != size) C.RaiseCursorError(NIMBRA_ENDOFBLOB);
}

// Starts a write-back with no notes, so a later rollback cannot bring back states from an earlier
// one.
void TCursorBlobs::BeginWriteBack() { FPending.clear(); }

// Written buffers are clean now and belong to the stored record; a full-text
// field's old value is what the index now holds.
void TCursorBlobs::CommitWriteBack(int32_t RecordNumber) {
  for (const TPending& pending : FPending) {
    TBlobBuffer& buffer = *pending.Buffer;
    if (!buffer.IsDirty()) continue;
    buffer.SetIsDirty(false);
    // The record may have had no number, or another one, when the BLOB was opened.
    buffer.SetRecordNumber(RecordNumber);
    if (buffer.FieldDefinition() != nullptr && C.IsTextIndexField(buffer.FieldDefinition()->FieldNum))
      buffer.SaveBuffer();
  }
  FPending.clear();
  FreeAllBlobs(false);
}

void TCursorBlobs::RollbackWriteBack() {
  for (const TPending& pending : FPending) {
    // Restores the buffers' own state, not the record's bytes or the blocks. The contents stay and
    // the buffer is dirty again, so the write-back can be repeated.
    pending.Buffer->SetSignature(pending.Signature);
    pending.Buffer->SetBlockNumber(pending.BlockNumber);
    pending.Buffer->SetIsDirty(pending.Dirty);
  }
  FPending.clear();
  FreeAllBlobs(false);
}

}  // namespace nimbra
