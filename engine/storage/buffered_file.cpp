#include "engine/storage/buffered_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/storage/storage_table.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/storage_cursor.h"

namespace nimbra {
namespace {

// A read buffer of at most this many bytes that served its read is kept
// for the next one: a scan that misses once per record would otherwise
// allocate and free a buffer for every record.
constexpr size_t kKeptReadBufferBytes = 64 * 1024;

// One read or write moves at most this many bytes (a longer run is split).
constexpr int32_t kMaxIOBytes = 1 << 30;
// A write run is staged in one buffer, reused run after run and flush
// after flush: small enough to stay in the processor's cache, so a flush
// of many blocks neither faults in nor zeroes a staging area as large as
// everything it writes.
constexpr int32_t kMaxWriteRunBytes = 256 * 1024;

// Frees an I/O buffer's memory, also when an error passes; after KeepSmall
// a buffer of at most KeptBytes stays.
class TIOBufferRelease {
 public:
  TIOBufferRelease(TIOBytes& Buffer, size_t KeptBytes) : FBuffer(Buffer), FKeptBytes(KeptBytes) {}
  ~TIOBufferRelease() {
    if (!FKeepSmall || FBuffer.capacity() > FKeptBytes) TIOBytes().swap(FBuffer);
  }
  TIOBufferRelease(const TIOBufferRelease&) = delete;
  TIOBufferRelease& operator=(const TIOBufferRelease&) = delete;
  void KeepSmall() { FKeepSmall = true; }

 private:
  TIOBytes& FBuffer;
  size_t FKeptBytes;
  bool FKeepSmall = false;
};
// The buffers an exclusive file's victim search looks at, from the chain's
// end (see AllocateBuffer).
constexpr int32_t kVictimSearch = 64;

}  // namespace

TBufferedFile::TBufferedFile(TStorageTable& Table) : TEngineFile(Table.StorageEngine()), FTable(Table) {}

TBufferedFile::~TBufferedFile() {
  FreeBuffers();
  FSpares.clear();
  FOrphans.clear();
  if (IsOpen()) TEngineFile::CloseFile();
}

std::string TBufferedFile::ProperFileName() const { return FTable.ProperTableName(); }
const std::string& TBufferedFile::TableName() const { return FTable.TableName(); }
std::string TBufferedFile::ProperDataDirectoryName() const { return FTable.ProperDataDirectoryName(); }

void TBufferedFile::OpenFile() {
  if (!IsOpen()) TEngineFile::OpenFile();
}

void TBufferedFile::CloseFile() {
  if (!IsOpen()) return;
  FreeBuffers();
  FSpares.clear();
  FSlab.Release();
  TEngineFile::CloseFile();
}

int32_t TBufferedFile::ReadAheadCount(TStorageCursor*, uint8_t) { return 1; }

void TBufferedFile::InitializeBuffers() {
  FCacheHits = 0;
  FCacheMisses = 0;
  FReads = 0;
  FWrites = 0;
  FBufferCapacity = MaxBufferCount();
  TrimSpares();
  ReserveWriteList();
  FReadAheadBuffers = ReadAheadBufferCount();
}

// The write list grows as buffers are queued: a capacity from the engine's
// settings (up to 2^31 buffers) is no size to allocate up front.
void TBufferedFile::ReserveWriteList() {
  constexpr int32_t kReservedWrites = 4096;
  FWriteBuffers.reserve(static_cast<size_t>(std::clamp(FBufferCapacity, 0, kReservedWrites)));
}

// A file that already ends after its header (an emptied result table whose
// rows never left the cache) is not truncated again: the size asked is one
// seek, the truncation a metadata change of the file system. The size is
// the end's position (every read and write seeks first: where the position
// is left matters to nobody).
void TBufferedFile::ClearHeader() {
  FRuns.Clear();
  {
    TEngineFileSection lock(*this);
    const int64_t header = HeaderSize();
    if (Seek(0, 2) != header) {
      Seek(header, 0);
      Write(nullptr, 0);
    }
  }
  if (FTable.ForceBufferFlush()) Flush();
  FTable.SetWrittenTo(true);
}

int64_t TBufferedFile::FileSize() { return HeaderSize() + static_cast<int64_t>(IOBlocksUsed()) * IOBlockSize(); }

bool TBufferedFile::WritesHeldBack() const { return FTable.InTransaction() || FOperationDepth > 0; }

// ---- Sorted list and most-recently-used chain -------------------------------------

TBuffer* TBufferedFile::FindCached(int32_t Number) const { return FSlots.Find(Number); }

TBuffer* TBufferedFile::InsertCached(std::unique_ptr<TBuffer> Buffer) {
  TBuffer* raw = Buffer.get();
  if (FindCached(raw->Number()) != nullptr) RaiseBuffersCorrupt();
  raw->FCacheIndex = FBuffers.size();
  FBuffers.push_back(std::move(Buffer));
  FSlots.Set(raw->Number(), raw);
  return raw;
}

// The last cached buffer takes the place of the one taken out.
std::unique_ptr<TBuffer> TBufferedFile::TakeOut(TBuffer* Buffer) {
  const size_t at = Buffer->FCacheIndex;
  if (at >= FBuffers.size() || FBuffers[at].get() != Buffer) RaiseBuffersCorrupt();
  std::unique_ptr<TBuffer> taken = std::move(FBuffers[at]);
  if (at + 1 < FBuffers.size()) {
    FBuffers[at] = std::move(FBuffers.back());
    FBuffers[at]->FCacheIndex = at;
  }
  FBuffers.pop_back();
  FSlots.Clear(taken->Number());
  NextBufferVersion();
  return taken;
}

std::unique_ptr<TBuffer> TBufferedFile::SpareOrNewBuffer() {
  if (!FSpares.empty() && !FSpares.back()->MadeFor(IOBlockSize(), BufferSize())) FSpares.clear();
  if (FSpares.empty()) return NewBuffer();
  std::unique_ptr<TBuffer> spare = std::move(FSpares.back());
  FSpares.pop_back();
  return spare;
}

void TBufferedFile::Spare(std::unique_ptr<TBuffer> Buffer) {
  if (static_cast<int64_t>(FBuffers.size() + FSpares.size()) >= FBufferCapacity) return;
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = nullptr;
  Buffer->FDoomed = false;
  Buffer->FOperation = 0;
  FSpares.push_back(std::move(Buffer));
}

void TBufferedFile::TrimSpares() {
  const int64_t room = std::max<int64_t>(int64_t{FBufferCapacity} - static_cast<int64_t>(FBuffers.size()), 0);
  if (static_cast<int64_t>(FSpares.size()) > room) FSpares.resize(static_cast<size_t>(room));
}

void TBufferedFile::LinkFront(TBuffer* Buffer) {
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = FFirstBuffer;
  if (FFirstBuffer != nullptr) FFirstBuffer->FPrevBuffer = Buffer;
  FFirstBuffer = Buffer;
  if (FLastBuffer == nullptr) FLastBuffer = Buffer;
  Buffer->FReferenced = false;
}

void TBufferedFile::Unlink(TBuffer* Buffer) {
  if (Buffer->FPrevBuffer != nullptr) {
    Buffer->FPrevBuffer->FNextBuffer = Buffer->FNextBuffer;
  } else if (FFirstBuffer == Buffer) {
    FFirstBuffer = Buffer->FNextBuffer;
  }
  if (Buffer->FNextBuffer != nullptr) {
    Buffer->FNextBuffer->FPrevBuffer = Buffer->FPrevBuffer;
  } else if (FLastBuffer == Buffer) {
    FLastBuffer = Buffer->FPrevBuffer;
  }
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = nullptr;
}

void TBufferedFile::MoveToFront(TBuffer* Buffer) {
  if (FFirstBuffer == Buffer) return;
  Unlink(Buffer);
  LinkFront(Buffer);
}

bool TBufferedFile::GiveSecondChance(TBuffer* Buffer) {
  if (!Buffer->FReferenced) return false;
  Buffer->FReferenced = false;
  MoveToFront(Buffer);
  return true;
}

// A buffer the running operation fetched keeps its image valid: it is not
// recycled until the operation ends.
// A marked buffer the search meets loses its mark and goes to the front
// (GiveSecondChance), where the search, walking towards the front, meets
// it once more, unmarked: it ends within one pass over the chain.
TBuffer* TBufferedFile::FindCleanLRUBuffer() {
  for (TBuffer* b = FLastBuffer; b != nullptr;) {
    TBuffer* before = b->FPrevBuffer;
    if (Recyclable(b) && (!GiveSecondChance(b) || before == nullptr)) return b;
    b = before;
  }
  return nullptr;
}

bool TBufferedFile::Recyclable(const TBuffer* Buffer) const {
  return !Buffer->FIsDirty && Buffer->FUseCount == 0 && !RememberedByOperation(Buffer);
}

// Each buffer passed goes to the front of the chain, so the next search
// starts at buffers this one has not looked at and the clean ones behind
// the dirty ones reach the end. A referenced clean buffer passed is no
// step: each pass takes a hit's mark, and once every one is taken a clean
// buffer is found, so a cache that is only read never grows.
TBuffer* TBufferedFile::FindCleanLRUBufferAtTheEnd() {
  size_t passed = 0;
  for (int32_t steps = 0; steps < kVictimSearch && FLastBuffer != nullptr;) {
    TBuffer* b = FLastBuffer;
    if (Recyclable(b)) {
      if (passed > FBuffers.size() || !GiveSecondChance(b)) return b;
      ++passed;
      continue;
    }
    MoveToFront(b);
    ++steps;
  }
  return nullptr;
}

// ---- Fetching ------------------------------------------------------------------------

// A buffer for Number, linked at the front of the chain but not yet in the
// sorted list (the caller inserts it): a new one while the cache has room,
// else a recycled clean one, else the cache grows.
//
// An exclusive file's dirty blocks gather at the chain's end, where the
// search starts: while writes are held back (a transaction, an operation
// bracket) a search over the whole chain passed all of them in vain every
// BufferExpand new buffers, and after a load each miss passed the blocks
// still to write on its way to the clean ones read since (both quadratic).
// Its search looks at the last kVictimSearch buffers only, moving each to
// the front; when none of them is clean the file flushes (unless writes
// are held back) and looks again, else the cache grows. (A shared file
// searches only while fewer buffers are queued than cached.)
std::unique_ptr<TBuffer> TBufferedFile::AllocateBuffer(uint8_t DefinitionPos, int32_t Number, TContent Content) {
  TBuffer* victim = nullptr;
  if (static_cast<int32_t>(FBuffers.size()) >= FBufferCapacity && !FBufferAll) {
    if (Exclusive()) {
      victim = FindCleanLRUBufferAtTheEnd();
      if (victim == nullptr && !WritesHeldBack() && FlushBuffers()) victim = FindCleanLRUBufferAtTheEnd();
    } else if (static_cast<int64_t>(FWriteBuffers.size()) + FReadAheadBuffers <
               static_cast<int64_t>(FBuffers.size())) {
      victim = FindCleanLRUBuffer();
    }
  }
  std::unique_ptr<TBuffer> buffer;
  if (victim != nullptr) {
    buffer = TakeOut(victim);
    Forget(victim);
    Unlink(victim);
  } else {
    if (static_cast<int32_t>(FBuffers.size()) >= FBufferCapacity) FBufferCapacity += BufferExpand();
    buffer = SpareOrNewBuffer();
  }
  if (Content == TContent::Zeroed)
    buffer->Initialize(DefinitionPos);
  else
    buffer->InitializeToOverwrite(DefinitionPos);
  buffer->SetNumber(Number);
  LinkFront(buffer.get());
  return buffer;
}

bool TBufferedFile::GetBuffer(TStorageCursor* Cursor, uint8_t DefinitionPos, int32_t BufferNum, bool ReadAhead,
                              uint8_t Direction, TBuffer*& BufferToGet) {
  BufferToGet = nullptr;
  const int32_t blocks_used = IOBlocksUsed();
  if (BufferNum <= 0 || BufferNum > blocks_used + 1) RaiseBuffersCorrupt();

  if (BufferNum == blocks_used + 1) {
    CheckFileFull();
    TBuffer* appended = InsertCached(AllocateBuffer(DefinitionPos, BufferNum, TContent::Zeroed));
    appended->IncUseCount();
    ++FCacheHits;
    IncBlocksUsed();
    Remember(appended, true);
    BufferToGet = appended;
    return true;
  }

  TBuffer* found = nullptr;
  const int most_steps = MRUBuffers();
  int steps = 0;
  for (TBuffer* b = FFirstBuffer; b != nullptr && steps < most_steps; b = b->FNextBuffer, ++steps) {
    if (b->FNumber == BufferNum) {
      found = b;
      break;
    }
  }
  if (found == nullptr) found = FindCached(BufferNum);
  if (found != nullptr) {
    NoteHit(found);
    ++FCacheHits;
    BufferToGet = found;
  } else if (FRuns.Find(BufferNum) != nullptr) {
    // Without a cached buffer the block's run equals the file.
    ++FCacheHits;
    BufferToGet = TakeFromRun(DefinitionPos, BufferNum);
  } else {
    if (!FTable.StrictChangeDetection() && Cursor != nullptr && Cursor->ReadLockTableNoRefresh()) {
      return false;
    }
    int32_t count = 1;
    if (ReadAhead && Direction != kDirectionNone) {
      count = std::max(ReadAheadCount(Cursor, Direction), 1);
      if (Direction == kDirectionBackward) {
        count = std::min(count, BufferNum);
      } else {
        // Never past the next cached block nor the end of the file.
        count = std::min(count, blocks_used + 1 - BufferNum);
        for (int32_t ahead = 1; ahead < count; ++ahead) {
          if (FindCached(BufferNum + ahead) != nullptr) count = ahead;
        }
      }
    }
    // A block size from a damaged header serves no block.
    if (IOBlockSize() <= 0) RaiseBuffersCorrupt();
    count = std::max(std::min(count, kMaxIOBytes / IOBlockSize()), 1);
    if (count == 1 && KeepsRuns()) {
      // The block's run is read whole; its other blocks stay there, not in
      // buffers of their own.
      ReadRuns(BufferNum, 1, kDirectionNone, TRunRoom::FromRuns);
      BufferToGet = TakeFromRun(DefinitionPos, BufferNum);
    } else {
      const int32_t first = Direction == kDirectionBackward ? BufferNum - count + 1 : BufferNum;
      ReadBlocks(DefinitionPos, BufferNum, first, count, BufferToGet);
    }
  }
  if (BufferToGet == nullptr || BufferToGet->Number() != BufferNum) RaiseBuffersCorrupt();
  BufferToGet->IncUseCount();
  if (FRuns.RunCount() > 0) FRuns.MarkBuffered(BufferNum);
  Remember(BufferToGet, false);
  return true;
}

bool TBufferedFile::KeepsRuns() {
  return std::min(ClusterSize(), kMaxIOBytes / std::max(IOBlockSize(), 1)) > 1 && IOBlockSize() == BufferSize();
}

// The buffer comes first: making room for it may flush, and a flush that
// cuts the file drops the runs, so the run is looked up (or read) after.
TBuffer* TBufferedFile::TakeFromRun(uint8_t DefinitionPos, int32_t BufferNum) {
  std::unique_ptr<TBuffer> buffer = AllocateBuffer(DefinitionPos, BufferNum, TContent::Overwritten);
  try {
    const uint8_t* bytes = FRuns.Find(BufferNum);
    if (bytes == nullptr) bytes = ReadRuns(BufferNum, 1, kDirectionNone, TRunRoom::FromRuns);
    std::memcpy(buffer->Buffer(), bytes, static_cast<size_t>(buffer->Size()));
  } catch (...) {
    Unlink(buffer.get());
    throw;
  }
  buffer->NewVersion();
  return InsertCached(std::move(buffer));
}

// A look reads no block into a buffer of its own: a cached buffer serves
// it as it is, a miss reads runs.
const uint8_t* TBufferedFile::PeekBlock(TStorageCursor* Cursor, int32_t BufferNum, uint8_t Direction) {
  if (BufferNum <= 0 || BufferNum > IOBlocksUsed()) RaiseBuffersCorrupt();
  bool buffered = false;
  const uint8_t* run_bytes = FRuns.Find(BufferNum, &buffered);
  if (run_bytes != nullptr && !buffered) {
    ++FCacheHits;
    return run_bytes;
  }
  if (TBuffer* cached = FindCached(BufferNum)) {
    NoteHit(cached);
    ++FCacheHits;
    return cached->Buffer();
  }
  if (run_bytes != nullptr) {
    // Its buffer left the cache clean.
    FRuns.Unmark(BufferNum);
    ++FCacheHits;
    return run_bytes;
  }
  const int32_t count = Direction == kDirectionNone ? 1 : std::max(ReadAheadCount(Cursor, Direction), 1);
  if (!FTable.StrictChangeDetection() && Cursor != nullptr && Cursor->ReadLockTableNoRefresh()) {
    return nullptr;
  }
  return ReadRuns(BufferNum, count, Direction, TRunRoom::FromCleanBuffersFirst);
}

void TBufferedFile::FitRuns() {
  FRuns.Shape(ClusterSize(), BufferSize());
  const int64_t room = static_cast<int64_t>(FBufferCapacity) - static_cast<int64_t>(FBuffers.size());
  FRuns.SetLimit(std::max<int64_t>(RunBlocksInRoomOf(room), FRuns.RunBlocks()));
}

int64_t TBufferedFile::RunBlocksInRoomOf(int64_t Buffers) {
  const int64_t content = BufferSize();
  if (Buffers <= 0 || content <= 0) return std::max<int64_t>(Buffers, 0);
  return Buffers * (content + std::max(BufferObjectSize(), 0)) / content;
}

// The buffers go from the chain's end while they are recyclable: a dirty
// or held one there ends the search (no pass over a chain of them); a
// referenced one goes to the front once.
void TBufferedFile::GiveRoomToRuns(int32_t Blocks) {
  int64_t short_by = FRuns.BlockCount() + Blocks - FRuns.Limit();
  const int64_t per_buffer = std::max<int64_t>(RunBlocksInRoomOf(1), 1);
  bool freed = false;
  size_t passed = 0;
  while (short_by > 0 && FLastBuffer != nullptr && Recyclable(FLastBuffer)) {
    TBuffer* oldest = FLastBuffer;
    if (passed < FBuffers.size() && GiveSecondChance(oldest)) {
      ++passed;
      continue;
    }
    const int32_t number = oldest->FNumber;
    Forget(oldest);
    Unlink(oldest);
    TakeOut(oldest).reset();
    FRuns.Unmark(number);
    short_by -= per_buffer;
    freed = true;
  }
  if (freed) FitRuns();
}

// Whole runs, from the one of BufferNum on in the walk's direction.
const uint8_t* TBufferedFile::ReadRuns(int32_t BufferNum, int32_t Count, uint8_t Direction, TRunRoom Room) {
  const int32_t block_size = IOBlockSize();
  if (block_size <= 0 || block_size != BufferSize()) RaiseBuffersCorrupt();
  FitRuns();
  const int32_t used = IOBlocksUsed();
  const int64_t run_bytes = static_cast<int64_t>(FRuns.RunBlocks()) * block_size;
  const int32_t max_runs = static_cast<int32_t>(std::max<int64_t>(kMaxRunReadBytes / run_bytes, 1));
  int32_t first_run = FRuns.RunOf(BufferNum);
  int32_t last_run = first_run;
  if (Direction == kDirectionBackward) {
    first_run = std::max(FRuns.RunOf(std::max(BufferNum - Count + 1, 1)), last_run - max_runs + 1);
  } else if (Direction == kDirectionForward) {
    last_run = std::min(FRuns.RunOf(std::min(BufferNum + Count - 1, used)), first_run + max_runs - 1);
  }
  const int32_t first = FRuns.FirstOf(first_run);
  const int32_t count = std::min(FRuns.FirstOf(last_run + 1) - 1, used) - first + 1;
  if (Room == TRunRoom::FromCleanBuffersFirst) GiveRoomToRuns(count);
  ++FCacheMisses;
  TIOBufferRelease release(FReadBuffer, kKeptReadBufferBytes);
  FReadBuffer.resize(static_cast<size_t>(count) * static_cast<size_t>(block_size));
  // Blocks appended in the cache may not be on the disk yet; they are
  // found among the buffers, never in the runs.
  const bool ignore_short = (Exclusive() || FTable.InTransaction()) && FTable.WrittenTo();
  int32_t got;
  {
    TEngineFileSection lock(*this);
    Seek(HeaderSize() + static_cast<int64_t>(first - 1) * block_size, 0);
    got = Read(FReadBuffer.data(), count * block_size, ignore_short);
  }
  if (got < 0) RaiseFileError(NIMBRA_READERR);
  ++FReads;
  FTotalReads += got;
  const int32_t blocks_read = got / block_size;
  if (blocks_read <= BufferNum - first) RaiseBuffersCorrupt();
  for (int32_t i = 0; i < blocks_read; ++i) DecodeRunBlock(FReadBuffer.data() + static_cast<size_t>(i) * block_size);
  // The run of BufferNum goes in last: the runs' budget keeps it. A block
  // with a cached buffer is marked: the buffer may hold a change.
  const int32_t own_run = FRuns.RunOf(BufferNum);
  auto insert = [&](int32_t Run) {
    const int32_t at = FRuns.FirstOf(Run) - first;
    const int32_t blocks = std::min(FRuns.RunBlocks(), blocks_read - at);
    if (blocks <= 0) return;
    FRuns.Insert(Run, FReadBuffer.data() + static_cast<size_t>(at) * block_size, blocks);
    if (FBuffers.empty()) return;
    for (int32_t number = FRuns.FirstOf(Run); number < FRuns.FirstOf(Run) + blocks; ++number)
      if (FindCached(number) != nullptr) FRuns.MarkBuffered(number);
  };
  for (int32_t run = first_run; run <= last_run; ++run)
    if (run != own_run) insert(run);
  insert(own_run);
  release.KeepSmall();
  const uint8_t* bytes = FRuns.Find(BufferNum);
  if (bytes == nullptr) RaiseBuffersCorrupt();
  return bytes;
}

// Read-ahead blocks come in the cursor's direction, so the chain's front
// ends with the block asked for and the next ones behind it.
void TBufferedFile::ReadBlocks(uint8_t DefinitionPos, int32_t BufferNum, int32_t First, int32_t Count,
                               TBuffer*& BufferToGet) {
  ++FCacheMisses;
  const int32_t block_size = IOBlockSize();
  TIOBufferRelease release(FReadBuffer, kKeptReadBufferBytes);
  struct TExtentReset {
    TBufferedFile& File;
    ~TExtentReset() {
      File.FReadSize = 0;
      File.FReadFilePos = 0;
    }
  } extent_reset{*this};
  FReadFilePos = HeaderSize() + static_cast<int64_t>(First - 1) * block_size;
  FReadSize = Count * block_size;
  FReadBuffer.resize(static_cast<size_t>(FReadSize));
  const bool ignore_short = (Exclusive() || FTable.InTransaction()) && FTable.WrittenTo();
  int32_t got;
  {
    TEngineFileSection lock(*this);
    Seek(FReadFilePos, 0);
    got = Read(FReadBuffer.data(), FReadSize, ignore_short);
  }
  if (got < 0) RaiseFileError(NIMBRA_READERR);
  ++FReads;
  FTotalReads += got;
  const int32_t blocks_read = got / block_size;
  if (blocks_read == 0) return;
  const int32_t last = First + blocks_read - 1;

  auto hand_out = [&](int32_t number) {
    const uint8_t* bytes = FReadBuffer.data() + static_cast<size_t>(number - First) * block_size;
    if (TBuffer* cached = FindCached(number)) {
      cached->Read(bytes);
      return;
    }
    TBuffer* buffer = InsertCached(AllocateBuffer(DefinitionPos, number, TContent::Overwritten));
    buffer->Read(bytes);
    if (number == BufferNum) BufferToGet = buffer;
  };
  if (First < BufferNum) {
    for (int32_t number = First; number <= std::min(last, BufferNum); ++number) hand_out(number);
  } else {
    for (int32_t number = last; number >= BufferNum; --number) hand_out(number);
  }
  if (BufferToGet != nullptr) release.KeepSmall();  // a run without the block is corruption
}

void TBufferedFile::PutBuffer(TBuffer* BufferToRelease) {
  if (BufferToRelease == nullptr) return;
  BufferToRelease->DecUseCount();
  if (BufferToRelease->FOrphan) {
    if (BufferToRelease->FUseCount == 0) {
      std::erase_if(FOrphans, [BufferToRelease](const auto& b) { return b.get() == BufferToRelease; });
    }
    return;
  }
  if (BufferToRelease->FIsDirty && !BufferToRelease->FWriteFlag) {
    BufferToRelease->FWriteFlag = true;
    FWriteBuffers.push_back(BufferToRelease);
  }
}

// ---- Writing ----------------------------------------------------------------------

// Writes left from a rolled-back operation go first: the cut, then the
// blocks (queued with the others), then the header.
bool TBufferedFile::FlushBuffers() {
  CutAppendedBlocks();
  const bool written = FlushQueuedBuffers();
  if (FHeaderPending) {
    WriteHeader(true);
    FHeaderPending = false;
    return true;
  }
  return written;
}

// In block order, shared or exclusive, so that consecutive blocks go out in
// one write whatever order the operation queued them in.
bool TBufferedFile::FlushQueuedBuffers() {
  if (Exclusive()) {
    FWriteBuffers.clear();
    for (const auto& b : FBuffers) {
      if (b->FWriteFlag && b->FUseCount == 0) FWriteBuffers.push_back(b.get());
    }
  }
  // An exclusive file's buffers are mostly listed in number order already
  // (records appended one after the other).
  const auto by_number = [](const TBuffer* A, const TBuffer* B) { return A->FNumber < B->FNumber; };
  if (!std::is_sorted(FWriteBuffers.begin(), FWriteBuffers.end(), by_number))
    std::sort(FWriteBuffers.begin(), FWriteBuffers.end(), by_number);
  if (FWriteBuffers.empty()) return false;
  TIOBufferRelease release(FWriteBuffer, kMaxWriteRunBytes);
  size_t first = 0;
  try {
    while (first < FWriteBuffers.size()) {
      size_t last = first;
      while (last + 1 < FWriteBuffers.size() &&
             FWriteBuffers[last + 1]->FNumber == FWriteBuffers[last]->FNumber + 1 &&
             static_cast<int64_t>(last - first + 2) * IOBlockSize() <= kMaxWriteRunBytes) {
        ++last;
      }
      WriteRun(first, last);
      first = last + 1;
    }
  } catch (...) {
    // What was not written stays dirty in the cache, no longer queued.
    for (size_t i = first; i < FWriteBuffers.size(); ++i) {
      FWriteBuffers[i]->FIsDirty = true;
      FWriteBuffers[i]->FWriteFlag = false;
    }
    FWriteBuffers.clear();
    throw;
  }
  FWriteBuffers.clear();
  release.KeepSmall();
  return true;
}

// A block that a running miss read covers is flagged, and its bytes also go
// into the read buffer: whether the flagged buffer stays cached or is
// recycled, the stale bytes of that read never replace what was written.
// The written blocks' runs take their content once the write succeeded; a
// failed write drops them (the file may hold part of it).
void TBufferedFile::WriteRun(size_t First, size_t Last) {
  const int32_t block_size = IOBlockSize();
  const int32_t first_number = FWriteBuffers[First]->FNumber;
  const int32_t last_number = FWriteBuffers[Last]->FNumber;
  const size_t run_bytes = (Last - First + 1) * static_cast<size_t>(block_size);
  // Each buffer's Write fills its whole block: the staging area is not
  // zeroed first.
  if (FWriteBuffer.size() < run_bytes) FWriteBuffer.resize(run_bytes);
  for (size_t i = First; i <= Last; ++i) NoteWrite(FWriteBuffers[i]);
  for (size_t i = First; i <= Last; ++i) {
    TBuffer* buffer = FWriteBuffers[i];
    if (buffer->FUseCount > 0) RaiseBuffersCorrupt();
    uint8_t* bytes = FWriteBuffer.data() + (i - First) * block_size;
    buffer->Write(bytes);
    const int64_t offset = HeaderSize() + static_cast<int64_t>(buffer->FNumber - 1) * block_size;
    if (FReadSize > 0 && offset >= FReadFilePos && offset < FReadFilePos + FReadSize) {
      buffer->FReadFlag = true;
      const auto at = static_cast<size_t>(offset - FReadFilePos);
      std::memcpy(FReadBuffer.data() + at, bytes, std::min<size_t>(block_size, FReadBuffer.size() - at));
    }
  }
  try {
    TEngineFileSection lock(*this);
    Seek(HeaderSize() + static_cast<int64_t>(first_number - 1) * block_size, 0);
    Write(FWriteBuffer.data(), static_cast<int32_t>(run_bytes));
  } catch (...) {
    FRuns.Drop(first_number, last_number);
    throw;
  }
  FTable.SetWrittenTo(true);
  ++FWrites;
  if (FRuns.RunCount() == 0) return;
  for (size_t i = First; i <= Last; ++i) FRuns.Update(FWriteBuffers[i]->FNumber, FWriteBuffers[i]->Buffer());
}

void TBufferedFile::AppendBlocks(const uint8_t* FileBytes, const uint8_t* Content, int32_t Count) {
  if (Count <= 0) return;
  const int32_t block_size = IOBlockSize();
  if (!Exclusive() || WritesHeldBack() || block_size <= 0 || block_size != BufferSize() ||
      int64_t{Count} * block_size > kMaxIOBytes) {
    RaiseBuffersCorrupt();
  }
  const int32_t first = IOBlocksUsed() + 1;
  // Each block is checked as an append of its own checks it; the count
  // goes back when one does not fit or the write fails (no operation runs
  // whose header this would take the place of).
  KeepOperationHeader();
  try {
    for (int32_t i = 0; i < Count; ++i) {
      CheckFileFull();
      IncBlocksUsed();
    }
    TEngineFileSection lock(*this);
    Seek(HeaderSize() + static_cast<int64_t>(first - 1) * block_size, 0);
    Write(FileBytes, Count * block_size);
  } catch (...) {
    RestoreOperationHeader();
    throw;
  }
  FTable.SetWrittenTo(true);
  ++FWrites;
  if (!KeepsRuns()) return;
  FitRuns();
  const int32_t run_blocks = FRuns.RunBlocks();
  for (int32_t run = FRuns.RunOf(first); FRuns.FirstOf(run) < first + Count; ++run) {
    if (FRuns.FirstOf(run) < first) continue;  // begun before: read from the file when looked at
    const int32_t at = FRuns.FirstOf(run) - first;
    FRuns.Insert(run, Content + static_cast<size_t>(at) * block_size, std::min(run_blocks, Count - at));
  }
}

// ---- Dropping and trimming -------------------------------------------------------

void TBufferedFile::Discard(std::unique_ptr<TBuffer> Buffer) {
  if (Buffer->FUseCount == 0) return Spare(std::move(Buffer));
  Buffer->FOrphan = true;
  Buffer->FIsDirty = false;
  Buffer->FWriteFlag = false;
  FOrphans.push_back(std::move(Buffer));
}

void TBufferedFile::Drop(TBuffer* Buffer) {
  if (Buffer->FWriteFlag) std::erase(FWriteBuffers, Buffer);
  Forget(Buffer);
  Unlink(Buffer);
  Discard(TakeOut(Buffer));
}

void TBufferedFile::FreeBuffers() {
  NextBufferVersion();
  FRuns.Clear();
  FWriteBuffers.clear();
  ForgetAll();
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
  FSlots.ClearAll();
  // From the end, the list keeping its capacity for the buffers to come.
  while (!FBuffers.empty()) {
    std::unique_ptr<TBuffer> buffer = std::move(FBuffers.back());
    FBuffers.pop_back();
    buffer->FPrevBuffer = nullptr;
    buffer->FNextBuffer = nullptr;
    Discard(std::move(buffer));
  }
}

void TBufferedFile::AdjustBuffers() {
  const int32_t max_count = MaxBufferCount();
  int32_t excess = static_cast<int32_t>(FBuffers.size()) - max_count;
  auto mark_victims = [&] {
    for (TBuffer* b = FLastBuffer; b != nullptr && excess > 0; b = b->FPrevBuffer) {
      if (!b->FDoomed && !b->FIsDirty && b->FUseCount == 0 && !RememberedByOperation(b)) {
        b->FDoomed = true;
        --excess;
      }
    }
  };
  if (excess > 0) {
    mark_victims();
    if (excess > 0 && Exclusive() && !WritesHeldBack() && FlushBuffers()) mark_victims();
    // Beyond the budget: freed, not kept as spares.
    size_t kept = 0;
    for (size_t at = 0; at < FBuffers.size(); ++at) {
      TBuffer* b = FBuffers[at].get();
      if (b->FDoomed) {
        NextBufferVersion();
        Forget(b);
        Unlink(b);
        FSlots.Clear(b->FNumber);
        FBuffers[at].reset();
        continue;
      }
      b->FCacheIndex = kept;
      if (kept != at) FBuffers[kept] = std::move(FBuffers[at]);
      ++kept;
    }
    FBuffers.resize(kept);
  }
  FBufferCapacity = std::max(static_cast<int32_t>(FBuffers.size()), max_count);
  TrimSpares();
  ReserveWriteList();
  FitRuns();
}

// ---- Operation bracket (the savepoint) ---------------------------------------------

void TBufferedFile::BeginOperation(TImages Images) {
  if (FOperationDepth == 0) FlushCrowdedCache();
  if (FOperationDepth++ > 0) return;
  KeepOperationHeader();
  FOperationHeaderWritten = false;
  FOperationImagesKept = Images;
  ++FOperationNumber;
  FImageCount = 0;
}

// Inside a bracket the cache never writes, so an exclusive file whose
// blocks are written only at close would fill its whole cache with dirty
// buffers: every new buffer then walked the whole chain for a clean victim
// in vain and the cache grew past its budget. Before an operation starts,
// such a file writes its queued buffers once half of a full cache waits
// for writing (what a victim search outside a bracket would write), so each
// of these writes cleans at least half the cache and the victims lie near
// the chain's end.
void TBufferedFile::FlushCrowdedCache() {
  if (!Exclusive() || FBufferAll || FTable.InTransaction()) return;
  const auto cached = static_cast<int64_t>(FBuffers.size());
  if (cached < MaxBufferCount() || 2 * static_cast<int64_t>(FWriteBuffers.size()) < cached) return;
  FlushBuffers();
  FBufferCapacity = std::max(static_cast<int32_t>(FBuffers.size()), MaxBufferCount());
  TrimSpares();
}

// The images keep their capacity, but an operation that touched many
// buffers does not keep them all.
void TBufferedFile::EndOperation() {
  if (FOperationDepth == 0 || --FOperationDepth > 0) return;
  CheckDeferredImages(false);
  ForgetAll();
  FOperationHeaderWritten = false;
}

bool TBufferedFile::RememberedByOperation(const TBuffer* Buffer) const {
  return FOperationDepth > 0 && Buffer->FOperation == FOperationNumber;
}

// A kind that defers its image gets none here: BeforeChange takes it. Any
// other is taken as changed.
void TBufferedFile::Remember(TBuffer* Buffer, bool Appended) {
  if (FOperationDepth == 0 || Buffer->FOperation == FOperationNumber) return;
  if (FImageCount == FOperationImages.size()) FOperationImages.emplace_back();
  TBeforeImage& image = FOperationImages[FImageCount];
  Buffer->FOperation = FOperationNumber;
  Buffer->FImageIndex = FImageCount++;
  image.Buffer = Buffer;
  image.Appended = Appended;
  image.WasDirty = Buffer->FIsDirty;
  image.Written = false;
  image.Wanted = !Appended && (image.WasDirty || FOperationImagesKept == TImages::All);
  image.Content.clear();
  image.Units.clear();
  image.FetchedCopy.clear();
  if (Buffer->FDefersImage && !Appended) {
    image.HasContent = false;
    image.Changed = false;
    Buffer->FCoveredFrom = UINT32_MAX;
#ifndef NDEBUG
    Buffer->SaveImage(image.FetchedCopy);
#endif
    return;
  }
  image.HasContent = image.Wanted;
  image.Changed = true;
  if (image.HasContent) Buffer->SaveImage(image.Content);
}

void TBufferedFile::CoverChange(TBuffer& Buffer, uint32_t From) {
  From = std::max<uint32_t>(From, 1);
  if (!RememberedByOperation(&Buffer)) {
    Buffer.FCoveredFrom = 0;
    return;
  }
  TBeforeImage& image = FOperationImages[Buffer.FImageIndex];
  if (image.Wanted) {
    if (image.HasContent)
      Buffer.WidenImage(image.Content, From);
    else
      Buffer.SaveImageFrom(image.Content, From);
    image.HasContent = true;
  }
  image.Changed = true;
  Buffer.FCoveredFrom = image.Wanted && From > 1 ? From : 0;
}

// A unit below the image's cover (or of a buffer without an image yet)
// changes in place: its bytes alone are kept; the cover stays.
void TBufferedFile::CoverChangeInPlace(TBuffer& Buffer, uint32_t Unit) {
  if (!RememberedByOperation(&Buffer)) {
    Buffer.FCoveredFrom = 0;
    return;
  }
  TBeforeImage& image = FOperationImages[Buffer.FImageIndex];
  if (!image.Wanted) {
    image.Changed = true;
    Buffer.FCoveredFrom = 0;
    return;
  }
  Buffer.SaveUnit(image.Units, Unit);
  image.Changed = true;
}

void TBufferedFile::PutBack(TBuffer& Buffer, const TBeforeImage& Image) {
  if (Image.HasContent) Buffer.RestoreImage(Image.Content);
  if (!Image.Units.empty()) Buffer.RestoreUnits(Image.Units);
}

// Before the bytes leave: a clean buffer changed without an image could not
// be restored once the file holds the operation's content. One that did not
// change is written as it was.
void TBufferedFile::NoteWrite(TBuffer* Buffer) {
  if (!RememberedByOperation(Buffer)) return;
  TBeforeImage& image = FOperationImages[Buffer->FImageIndex];
  if (!image.Appended && image.Changed && !image.Restorable()) RaiseBuffersCorrupt();
  image.Written = true;
}

void TBufferedFile::Forget(TBuffer* Buffer) {
  if (FOperationDepth > 0 && Buffer->FOperation == FOperationNumber)
    FOperationImages[Buffer->FImageIndex].Buffer = nullptr;
  Buffer->FOperation = 0;
  Buffer->FCoveredFrom = 0;
}

void TBufferedFile::ForgetAll() {
  constexpr size_t kKeptImages = 64;
  for (size_t i = 0; i < FImageCount; ++i) {
    if (TBuffer* buffer = FOperationImages[i].Buffer) {
      buffer->FOperation = 0;
      buffer->FCoveredFrom = 0;
    }
    FOperationImages[i].Buffer = nullptr;
  }
  FImageCount = 0;
  if (FOperationImages.size() > kKeptImages) FOperationImages.resize(kKeptImages);
}

// A buffer changed without an image (DirtyOnly, clean at the fetch) is
// dropped by a rollback: nothing to compare.
void TBufferedFile::CheckDeferredImages(bool Restored) {
#ifndef NDEBUG
  std::unique_ptr<TBuffer> scratch;
  for (size_t i = 0; i < FImageCount; ++i) {
    const TBeforeImage& image = FOperationImages[i];
    if (image.Buffer == nullptr || image.FetchedCopy.empty() || (image.Changed && !image.Restorable())) continue;
    const TBuffer* now = image.Buffer;
    if (!Restored && image.Restorable()) {
      if (scratch == nullptr) scratch = NewBuffer();
      scratch->Copy(*image.Buffer);
      PutBack(*scratch, image);
      now = scratch.get();
    }
    std::vector<uint8_t> held;
    now->SaveImage(held);
    if (held != image.FetchedCopy) {
      std::fprintf(stderr, "%s: block %d changed without its before-image\n", TableName().c_str(),
                   image.Buffer->Number());
      std::abort();
    }
  }
#else
  (void)Restored;
#endif
}

void TBufferedFile::Queue(TBuffer* Buffer) {
  Buffer->FIsDirty = true;
  if (Buffer->FWriteFlag) return;
  Buffer->FWriteFlag = true;
  FWriteBuffers.push_back(Buffer);
}

void TBufferedFile::RollbackOperation() {
  if (FOperationDepth == 0) return;
  FOperationDepth = 0;
  // The block count goes back; what the runs hold past it is no block.
  FRuns.Clear();
  const int32_t written_stamp = LastUpdateStamp();
  RestoreOperationHeader();
  std::vector<TBuffer*> dropped;
  std::vector<TBuffer*> restored;
  bool cut_appended = false;
  for (size_t i = 0; i < FImageCount; ++i) {
    TBeforeImage& image = FOperationImages[i];
    TBuffer* buffer = image.Buffer;
    cut_appended = cut_appended || (image.Appended && image.Written);
    if (buffer == nullptr) continue;
    if (!image.Restorable()) {
      // Changed without an image: the file holds the buffer's content
      // before the operation, and whatever the operation did to it is
      // dropped. Unchanged, it stays as it is.
      if (image.Changed) dropped.push_back(buffer);
      continue;
    }
    PutBack(*buffer, image);
    if (image.Written) {
      restored.push_back(buffer);
    } else if (image.WasDirty) {
      buffer->FIsDirty = true;
    } else {
      buffer->FIsDirty = false;
      if (buffer->FWriteFlag) std::erase(FWriteBuffers, buffer);
      buffer->FWriteFlag = false;
    }
  }
  CheckDeferredImages(true);
  ForgetAll();
  for (TBuffer* buffer : dropped) Drop(buffer);
  const bool header_written = FOperationHeaderWritten;
  FOperationHeaderWritten = false;
  if (header_written) {
    // Other sessions may have seen the stamp the failed flush wrote: the
    // header written back takes a newer one.
    SetUpdateStamp(written_stamp);
    UpdateHeaderStamp();
  }
  FCutPending = FCutPending || cut_appended;
  if (!restored.empty() || FCutPending || header_written) WriteBack(restored, header_written);
}

// Blocks, then the file cut to the restored block count, then the header;
// a failure leaves the rest dirty and queued (and the cut pending) for the
// next flush.
void TBufferedFile::WriteBack(const std::vector<TBuffer*>& Restored, bool HeaderWritten) {
  for (TBuffer* buffer : Restored) Queue(buffer);
  FHeaderPending = FHeaderPending || HeaderWritten;
  try {
    FlushBuffers();
  } catch (...) {
    // The operation's own error is the one reported; what was not written
    // stays dirty and queued.
    for (TBuffer* buffer : Restored)
      if (buffer->FIsDirty && !buffer->FOrphan) Queue(buffer);
  }
}

void TBufferedFile::CutAppendedBlocks() {
  if (!FCutPending) return;
  FRuns.Clear();
  {
    TEngineFileSection lock(*this);
    Seek(FileSize(), 0);
    Write(nullptr, 0);
  }
  FCutPending = false;
}

}  // namespace nimbra
