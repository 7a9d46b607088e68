// TBufferedFile: a table file (data, index or BLOB) with a cache of its
// blocks, shared by the cursors of one open table of one session and used by
// that session's thread only.
//
// File geometry: block n (n = 1, 2, ...) lies at HeaderSize + (n - 1) x
// IOBlockSize and is IOBlockSize bytes on disk; its in-memory content is
// BufferSize bytes. Block 0 never exists. FileSize = HeaderSize +
// IOBlocksUsed x IOBlockSize. Each file kind supplies its sizes, limits and
// header through the virtual operations.
//
// Cursors fetch a block by number (GetBuffer), work on its copy and give it
// back (PutBuffer); dirty blocks are written later (FlushBuffers) with one
// write per run of consecutive blocks. A miss reads up to ReadAheadCount
// neighbouring blocks in the cursor's direction with one read. A hit costs
// at most MRUBuffers chain steps or one slot-table lookup (TBufferSlots), so
// lookups and insertions stay cheap however many buffers the engine's
// settings allow. A hit leaves the chain as it is and marks the buffer
// referenced; new buffers go to the chain's front. A full cache looks for
// its victim from the chain's end, where a referenced buffer loses its mark
// and goes to the front once more (a second chance), so the victim is the
// least recently used clean buffer the chain order and the marks tell. It
// is recycled in place; a buffer that leaves the cache unheld (dropped, or all
// of them when the cache is emptied) is kept as a spare for the next new
// one while cached and spare buffers fit the capacity, so a cache that
// was full once allocates no buffer per block; a kind with many
// buffers (records, BLOB blocks) makes them in its slab (TBufferSlab), object and
// content in one slot, so a growing cache allocates per chunk of them and a
// hit finds the content beside the object. A flush stages its runs in
// one write buffer (at most 256 KB, kept for the next flush)
// that it does not zero: each buffer writes its whole block.
//
// A kind whose content is its decoded bytes (records) and whose ClusterSize
// is above 1 keeps clean blocks in runs (TBlockRuns) of ClusterSize blocks,
// which take the part of the budget the buffers leave (at least one run),
// counted in bytes: a block in a run costs its content, no buffer object.
// A look's miss that finds the runs full first takes the room of the least
// recently used clean buffers (as many as its blocks need, from the end of
// the chain, up to the first one that is dirty, held or remembered by the
// running operation), then that of the least recently used runs: a table
// that is read and not changed ends up in the runs. A
// read-only look at a block (PeekBlock) is served by the block's run unless
// the run marks it as buffered (the cache lent a buffer of it, which may
// hold a change), then by the cached buffer; a look's miss reads whole
// aligned runs (a walk's read-ahead, or the block's own run) into the runs,
// not into buffers. A fetch (GetBuffer) without read-ahead that finds no
// cached buffer takes the block's bytes from its run, read whole on a miss,
// into one new buffer. A flush's write hands the written content to the
// block's run.
//
// Crash safety:
// - While the table is in a transaction, or an operation bracket is open,
//   the cache never writes on its own (to find a victim or to shrink); it
//   grows by BufferExpand instead. Only the table's flush writes.
// - BeginOperation / EndOperation / RollbackOperation bracket one record,
//   index or BLOB change, the flush that ends it included (a savepoint):
//   the bracket keeps the kind's header and a before-image of every buffer
//   the operation fetches, clean or dirty (with TImages::DirtyOnly, for a
//   caller whose bracket never writes, only of the dirty ones). A kind
//   whose changes all pass TBuffer::BeforeChange (index pages) has that
//   image taken at the buffer's first change, of what the change may touch,
//   not at its fetch: a buffer the operation only reads costs no copy; a
//   unit changed in place outside the image's cover (an index entry's
//   lower-key count) is kept alone and put back after the image. A
//   rollback restores the header and every image, leaves a buffer that did
//   not change as it is, and drops the buffers the operation appended or
//   changed without an image (the file holds their content before the
//   operation). In a build without NDEBUG every end and rollback of an
//   operation checks, against a full copy taken at the fetch, that each
//   such buffer is back to, or could be put back to, what it held: a
//   change that bypassed BeforeChange aborts the program. When the operation's flush had already written
//   blocks or the header, the rollback writes the before-images (and the
//   header, with a fresh update stamp) back at once and cuts the blocks it
//   appended off the file; when that write fails too, they stay dirty and
//   queued (the header too), so the next flush writes them first. File and
//   cache then both hold the state before the operation. A buffer the running operation fetched
//   is never recycled; a write of a clean buffer that has no image (a
//   DirtyOnly bracket that wrote after all) raises the kind's
//   corruption error before anything is written.
// - FreeBuffers drops every cached buffer; one a cursor still holds becomes
//   an orphan (never found again, never written) and is freed at its last
//   PutBuffer.
// - A failed flush leaves the unwritten buffers dirty in the cache but no
//   longer queued; the write list is emptied.
//
// Errors: the kind's corruption error (block number 0 or beyond the file, a
// buffer missing from the cache's table, a flushed buffer still held, a miss
// read that did not produce the block), 9217 / 9218 for failed or short
// reads and writes, 9479 for a full table. The I/O buffers are released on
// every error, and after a read of more than 64 KB (a smaller read buffer
// stays for the next miss, as the write buffer does for the next flush).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/block_runs.h"
#include "engine/storage/buffer.h"
#include "engine/storage/buffer_slab.h"
#include "engine/storage/buffer_slots.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/io_bytes.h"

namespace nimbra {

class TStorageCursor;
class TStorageTable;

class TBufferedFile : public TEngineFile {
 public:
  enum : uint8_t { kDirectionNone = 0, kDirectionForward = 1, kDirectionBackward = 2 };

  explicit TBufferedFile(TStorageTable& Table);
  // Closes the file and frees the cache.
  ~TBufferedFile() override;

  // The table's proper name.
  std::string ProperFileName() const override;
  // Opens only when not yet open; the kind calls InitializeBuffers at the end
  // of its opening.
  void OpenFile() override;
  // When open: FreeBuffers, then close.
  void CloseFile() override;

  // ---- The kind's operations --------------------------------------------------
  virtual std::unique_ptr<TBuffer> NewBuffer() = 0;
  [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
  // Before a block is appended: 9479 when the file has reached its limits.
  virtual void CheckFileFull() = 0;
  // The header's next block number + 1; the header becomes dirty.
  virtual void IncBlocksUsed() = 0;
  virtual int32_t MaxBufferCount() = 0;
  virtual int32_t ReadAheadBufferCount() = 0;
  virtual int32_t IOBlockSize() = 0;
  virtual int32_t BufferSize() = 0;
  virtual int64_t HeaderSize() = 0;
  virtual int32_t IOBlocksUsed() = 0;
  virtual int32_t LastUpdateStamp() = 0;
  virtual uint8_t MRUBuffers() = 0;
  virtual uint8_t BufferExpand() = 0;
  // Blocks to read on a miss; 1 unless the kind says otherwise.
  virtual int32_t ReadAheadCount(TStorageCursor* Cursor, uint8_t Direction);
  // The aligned run of blocks (block n is in run (n - 1) div ClusterSize)
  // that a miss with no read-ahead reads with one read into the runs. 1
  // (the default): the kind keeps no runs.
  virtual int32_t ClusterSize() { return 1; }
  // The bytes a cached buffer costs the budget beyond its content (what the
  // kind's MaxBufferCount counts per buffer besides BufferSize). A block in
  // a run costs only its content, so the room of one buffer holds
  // (BufferSize + BufferObjectSize) / BufferSize blocks in the runs.
  virtual int32_t BufferObjectSize() { return 0; }
  // Counters to 0 (TotalReads keeps counting), capacity MaxBufferCount,
  // ReadAheadBuffers from the kind.
  virtual void InitializeBuffers();
  virtual void ReadHeader() = 0;
  virtual bool WriteHeader(bool ForceHeader) = 0;
  // Whether the header as it would be written now places records, pages or
  // blocks otherwise than the one last read from or written to the file
  // (its stamp and time aside). Only such a header must wait until the
  // blocks it describes are on the disk; one that changes nothing but its
  // stamp may reach the disk with them, in either order.
  bool HeaderLayoutChanged() const {
    const std::optional<THeaderLayout> now = HeaderLayout();
    return !now || !FLayoutOnDisk || *now != *FLayoutOnDisk;
  }
  virtual void UpdateHeaderStamp() = 0;
  // Cuts the file after the header, flushes the OS buffers when the session
  // forces flushes and sets the table's written-to flag; each kind then
  // resets its counters.
  virtual void ClearHeader();
  virtual void CheckHeader() = 0;
  virtual bool RepairHeader(TStorageCursor* Cursor, bool VerifyOnly) = 0;
  // Re-reads the header; true when the update stamp changed.
  virtual bool CheckForChanges() = 0;
  // The header's update stamp (in memory; the header is not marked dirty).
  virtual void SetUpdateStamp(int32_t Value) = 0;
  // The kind's header (with its block count) as bytes, and back: what a
  // change detection keeps while it re-reads the header. SaveHeaderStateTo
  // fills State, keeping its capacity.
  std::vector<uint8_t> SaveHeaderState() {
    std::vector<uint8_t> state;
    SaveHeaderStateTo(state);
    return state;
  }
  virtual void SaveHeaderStateTo(std::vector<uint8_t>& State) = 0;
  virtual void RestoreHeaderState(const std::vector<uint8_t>& State) = 0;
  // The same for an operation bracket: the header when the operation began,
  // put back by a rollback. The table files keep a copy of their header
  // struct (a bracket per row encodes and decodes nothing); by default the
  // bytes above are kept.
  virtual void KeepOperationHeader() { SaveHeaderStateTo(FOperationHeader); }
  virtual void RestoreOperationHeader() { RestoreHeaderState(FOperationHeader); }

  // ---- The cache ------------------------------------------------------------------
  // Direction: kDirectionNone, kDirectionForward, kDirectionBackward. True
  // with BufferToGet held (use count raised); false (BufferToGet nil) when a
  // miss found that another process changed the table, so the caller
  // refreshes and retries.
  bool GetBuffer(TStorageCursor* Cursor, uint8_t DefinitionPos, int32_t BufferNum, bool ReadAhead,
                 uint8_t Direction, TBuffer*& BufferToGet);
  // Lowers the use count; a dirty buffer is queued for writing once.
  void PutBuffer(TBuffer* BufferToRelease);
  // Block BufferNum's content (BufferSize bytes) to read, valid until the
  // next call into this cache; nullptr (as GetBuffer's false) when a miss
  // found that another process changed the table. Direction as GetBuffer's
  // with read-ahead: a miss of a walk reads the runs of its ReadAheadCount
  // blocks (at most kMaxRunReadBytes), else the block's run. Only a block
  // the file holds (1 .. IOBlocksUsed) can be looked at.
  static constexpr int32_t kMaxRunReadBytes = 64 * 1024;
  const uint8_t* PeekBlock(TStorageCursor* Cursor, int32_t BufferNum, uint8_t Direction);
  // PeekBlock's answer when the block's run holds it unmarked (the file's
  // bytes), found by its offset in the run without a call; nullptr when
  // PeekBlock has to look.
  const uint8_t* PeekRunBlock(int32_t BufferNum) {
    bool buffered = false;
    const uint8_t* bytes = FRuns.Find(BufferNum, &buffered);
    if (bytes == nullptr || buffered) return nullptr;
    ++FCacheHits;
    return bytes;
  }
  // Count blocks appended after the file's last one with one write:
  // FileBytes as the file holds them, Content as a buffer of each holds it
  // (the same bytes for a kind that does not encode its blocks). No buffer
  // is made for them: the runs keep the content of those in whole runs
  // from a run's first block on (a kind that keeps runs). Only for an
  // exclusive file outside a transaction and an operation (nothing to undo
  // and no other reader; else the kind's corruption error). The block
  // count grows once the write succeeded; a failed write leaves it, and
  // the file's bytes past it count for nothing.
  void AppendBlocks(const uint8_t* FileBytes, const uint8_t* Content, int32_t Count);
  // Writes the queued buffers (an exclusive file: every flagged, unheld
  // buffer in number order); true when anything was written.
  bool FlushBuffers();
  // Drops every cached buffer and its dirty content (held ones become
  // orphans).
  void FreeBuffers();
  // Trims the cache to MaxBufferCount free buffers (an exclusive file
  // flushes first when it must, unless writes are held back).
  void AdjustBuffers();

  // Nested brackets join the outermost one.
  enum class TImages : uint8_t { All, DirtyOnly };
  void BeginOperation(TImages Images = TImages::All);
  void EndOperation();
  // Errors of the write-back are kept back: the buffers stay dirty.
  void RollbackOperation();
  bool InOperation() const { return FOperationDepth > 0; }
  // Queued writes, appended blocks still to cut off, or a header to write
  // back: a rolled-back operation's write-back that failed (the table's
  // change detection leaves such a file's header alone).
  bool HasPendingWrites() const { return FCutPending || FHeaderPending || !FWriteBuffers.empty(); }

  int64_t FileSize();
  TStorageTable& Table() const { return FTable; }
  const std::string& TableName() const;
  std::string ProperDataDirectoryName() const;
  // The counters wrap modulo 2^32 on a table open long enough to pass the
  // 32-bit range, as statistics may; they never overflow a signed value.
  int32_t CacheHits() const { return static_cast<int32_t>(FCacheHits); }
  int32_t CacheMisses() const { return static_cast<int32_t>(FCacheMisses); }
  int32_t Reads() const { return static_cast<int32_t>(FReads); }
  int64_t TotalReads() const { return FTotalReads; }
  int32_t Writes() const { return static_cast<int32_t>(FWrites); }
  int32_t ReadAheadBuffers() const { return FReadAheadBuffers; }
  void SetReadAheadBuffers(int32_t Value) { FReadAheadBuffers = Value; }
  // The next version a buffer of this file takes (TBuffer::Version).
  uint64_t NextBufferVersion() { return ++FBufferVersions; }
  // Moves whenever a buffer of the file takes a new version or leaves the
  // cache: a block that was cached, unchanged, at one stamp is still so,
  // with the same version and content, while the stamp stays (a private
  // copy of it needs no fetch to be known current).
  uint64_t CacheStamp() const { return FBufferVersions; }
  bool BufferAll() const { return FBufferAll; }
  void SetBufferAll(bool Value) { FBufferAll = Value; }
  // Cached buffers, the cache's capacity, queued writes, orphans.
  int32_t BufferCount() const { return static_cast<int32_t>(FBuffers.size()); }
  int32_t BufferCapacity() const { return FBufferCapacity; }
  int32_t WriteListCount() const { return static_cast<int32_t>(FWriteBuffers.size()); }
  int32_t OrphanCount() const { return static_cast<int32_t>(FOrphans.size()); }
  // The I/O buffers' sizes (0 outside a read or flush).
  size_t ReadBufferSize() const { return FReadBuffer.capacity(); }
  size_t WriteBufferSize() const { return FWriteBuffer.capacity(); }
  const TBlockRuns& BlockRuns() const { return FRuns; }
  const TBufferSlab& Slab() const { return FSlab; }

 protected:
  // A new buffer of Kind, made from the file and its content of
  // ContentBytes, with that content in one slot of the file's slab (a kind
  // whose buffers are many: records, BLOB blocks).
  template <typename Kind>
  std::unique_ptr<TBuffer> NewSlabBuffer(int32_t ContentBytes) {
    const int32_t bytes = std::max(ContentBytes, 0);
    void* slot = FSlab.Take(sizeof(Kind) + static_cast<size_t>(bytes));
    return std::unique_ptr<TBuffer>(new (slot) Kind(*this, static_cast<uint8_t*>(slot) + sizeof(Kind), bytes));
  }
  // Each kind's WriteHeader calls it before it writes: a running operation
  // then writes the header back when it is rolled back.
  void NoteHeaderWrite() {
    if (FOperationDepth > 0) FOperationHeaderWritten = true;
  }
  // The header's bytes without its stamp, time and dirty flag; each kind
  // notes them whenever it reads its header from the file or writes it. A
  // kind without them has its header's layout always taken as changed.
  using THeaderLayout = std::array<uint8_t, 512>;
  virtual std::optional<THeaderLayout> HeaderLayout() const { return std::nullopt; }
  void NoteLayoutOnDisk() { FLayoutOnDisk = HeaderLayout(); }
  // A block's bytes as read for the runs become its content there (a kind
  // that enciphers its blocks deciphers them).
  virtual void DecodeRunBlock(uint8_t* Bytes) { (void)Bytes; }

 private:
  friend class TBuffer;

  struct TBeforeImage {
    TBuffer* Buffer = nullptr;  // nil: dropped from the cache since
    bool Appended = false;
    bool WasDirty = false;
    bool Wanted = false;      // a change needs Content to be undone
    bool HasContent = false;  // Content holds the image
    bool Changed = false;     // may differ from what it held at the fetch
    bool Written = false;     // the operation's flush wrote (or tried to write) it
    std::vector<uint8_t> Content;
    // Units changed in place outside Content's cover (TBuffer::SaveUnit),
    // put back after Content.
    std::vector<uint8_t> Units;
    std::vector<uint8_t> FetchedCopy;  // without NDEBUG: the whole content at the fetch
    // Content or Units hold what a rollback puts back.
    bool Restorable() const { return HasContent || !Units.empty(); }
  };

  bool WritesHeldBack() const;
  // Whose room a run read takes when the runs are full: a look's takes
  // that of clean buffers first, a fetch's (whose block then goes into a
  // buffer) that of the least recently used runs only.
  enum class TRunRoom : uint8_t { FromRuns, FromCleanBuffersFirst };
  // The miss of a look: the runs of Count blocks from BufferNum in
  // Direction read with one read.
  const uint8_t* ReadRuns(int32_t BufferNum, int32_t Count, uint8_t Direction, TRunRoom Room);
  // The runs' shape and their part of the budget.
  void FitRuns();
  // The blocks the room of Buffers buffers holds in the runs.
  int64_t RunBlocksInRoomOf(int64_t Buffers);
  // Frees least recently used clean buffers until Blocks more blocks fit
  // the runs' part of the budget (see above).
  void GiveRoomToRuns(int32_t Blocks);
  // An exclusive file's cache, full and half dirty, writes its queued
  // buffers before an operation starts.
  void FlushCrowdedCache();
  void ReserveWriteList();
  TBuffer* FindCached(int32_t Number) const;
  TBuffer* InsertCached(std::unique_ptr<TBuffer> Buffer);
  std::unique_ptr<TBuffer> TakeOut(TBuffer* Buffer);
  void LinkFront(TBuffer* Buffer);
  void Unlink(TBuffer* Buffer);
  void MoveToFront(TBuffer* Buffer);
  // A hit touches no other buffer: it only marks its own.
  static void NoteHit(TBuffer* Buffer) { Buffer->FReferenced = true; }
  // Clean, unheld and not remembered by the running operation.
  bool Recyclable(const TBuffer* Buffer) const;
  // A referenced buffer at the chain's end loses its mark and goes to the
  // front (true); any other stays (false).
  bool GiveSecondChance(TBuffer* Buffer);
  // The least recently used buffer that may be recycled.
  TBuffer* FindCleanLRUBuffer();
  // The same among the chain's last buffers only, each passed to the front
  // (an exclusive file's search, AllocateBuffer).
  TBuffer* FindCleanLRUBufferAtTheEnd();
  // Its content: zeroed (an appended block), or left for the caller to
  // overwrite at once with a block from the file (its first Size bytes;
  // a recycled or spare buffer's old bytes never stay past that).
  enum class TContent : uint8_t { Zeroed, Overwritten };
  std::unique_ptr<TBuffer> AllocateBuffer(uint8_t DefinitionPos, int32_t Number, TContent Content);
  // A spare buffer made for the file's current block sizes, else a new one.
  std::unique_ptr<TBuffer> SpareOrNewBuffer();
  // Keeps a buffer that left the cache unheld as a spare while the
  // capacity has room, else frees it.
  void Spare(std::unique_ptr<TBuffer> Buffer);
  // Frees the spares the capacity no longer has room for.
  void TrimSpares();
  // One read of Count blocks from First; BufferNum is handed out last, the
  // others only while they are not cached.
  void ReadBlocks(uint8_t DefinitionPos, int32_t BufferNum, int32_t First, int32_t Count, TBuffer*& BufferToGet);
  // A kind whose blocks are kept in runs (ClusterSize above 1, content as
  // large as the block on disk).
  bool KeepsRuns();
  // A new cached buffer of BufferNum with its run's bytes (the run read
  // when no run holds it).
  TBuffer* TakeFromRun(uint8_t DefinitionPos, int32_t BufferNum);
  void WriteRun(size_t First, size_t Last);
  // The running operation's image of a buffer about to be written.
  void NoteWrite(TBuffer* Buffer);
  void Remember(TBuffer* Buffer, bool Appended);
  // TBuffer::BeforeChange's image, taken or widened.
  void CoverChange(TBuffer& Buffer, uint32_t From);
  // TBuffer::BeforeChangeInPlace's unit kept.
  void CoverChangeInPlace(TBuffer& Buffer, uint32_t Unit);
  // What Image holds put back into Buffer: the image, then the units.
  static void PutBack(TBuffer& Buffer, const TBeforeImage& Image);
  // Without NDEBUG: aborts unless every buffer remembered without an image
  // holds (Restored: after the rollback), or would hold after a rollback,
  // what it held at its fetch.
  void CheckDeferredImages(bool Restored);
  bool RememberedByOperation(const TBuffer* Buffer) const;
  // The rollback's write-back of what the failed operation wrote.
  void WriteBack(const std::vector<TBuffer*>& Restored, bool HeaderWritten);
  bool FlushQueuedBuffers();
  // A rolled-back operation's appended blocks that reached the file are cut
  // off before anything else is written.
  void CutAppendedBlocks();
  void Queue(TBuffer* Buffer);
  // The running operation no longer restores or drops Buffer.
  void Forget(TBuffer* Buffer);
  void ForgetAll();
  // Removes a cached buffer for good: freed, or an orphan while held.
  void Drop(TBuffer* Buffer);
  void Discard(std::unique_ptr<TBuffer> Buffer);

  TStorageTable& FTable;
  // First: the buffers below go back to it.
  TBufferSlab FSlab;
  TIOBytes FReadBuffer;
  int32_t FReadSize = 0;
  int64_t FReadFilePos = 0;
  TIOBytes FWriteBuffer;
  TBlockRuns FRuns;
  TBuffer* FFirstBuffer = nullptr;
  TBuffer* FLastBuffer = nullptr;
  // The cached buffers in no order (each knows its place, FCacheIndex);
  // FSlots finds them by Number.
  std::vector<std::unique_ptr<TBuffer>> FBuffers;
  TBufferSlots FSlots;
  // Buffers that left the cache unheld, for the next new one (no
  // allocation per block once the cache has been full): cached and spare
  // buffers together stay within the capacity.
  std::vector<std::unique_ptr<TBuffer>> FSpares;
  int32_t FBufferCapacity = 0;
  std::vector<TBuffer*> FWriteBuffers;
  std::vector<std::unique_ptr<TBuffer>> FOrphans;
  uint64_t FBufferVersions = 0;
  uint32_t FCacheHits = 0;
  uint32_t FCacheMisses = 0;
  uint32_t FReads = 0;
  int64_t FTotalReads = 0;
  uint32_t FWrites = 0;
  int32_t FReadAheadBuffers = 0;
  bool FBufferAll = false;

  int32_t FOperationDepth = 0;
  TImages FOperationImagesKept = TImages::All;
  bool FOperationHeaderWritten = false;
  bool FCutPending = false;
  bool FHeaderPending = false;
  std::optional<THeaderLayout> FLayoutOnDisk;  // none: not known, taken as changed
  std::vector<uint8_t> FOperationHeader;  // KeepOperationHeader's bytes
  // The images of the running operation are FOperationImages[0,
  // FImageCount); their vectors keep their capacity for the next one.
  uint64_t FOperationNumber = 0;
  std::vector<TBeforeImage> FOperationImages;
  size_t FImageCount = 0;
};

}  // namespace nimbra
