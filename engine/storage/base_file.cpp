/*
 * Keeps the books of an open file: its handles, each with a position of its own, the file's size
 * and its locked byte ranges. The base class stores no bytes: its reads and writes only check the
 * request, move the position and return the count. The memory file calls them first, then copies
 * that many bytes to or from heap blocks at the place the position has just left. Handles and size
 * are changed under one mutex, locks under another, so lock calls do not wait for a read or write.
 */
#include "engine/storage/base_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>


namespace nimbra {

TBaseFile::TBaseFile(TStorageEngine* Owner) : FDataEngine(Owner) {
  FHandlesList.reserve(64);
}

TBaseFile::~TBaseFile() = default;

int64_t TBaseFile::FileSize() { return FFileSize; }

int32_t TBaseFile::Open() {
  std::lock_guard guard(FFileSection);
  ++FUseCount;
  // Close never turns the counter back, so a stale handle does not match a file opened later.
  FHandlesList.push_back({++FLastHandle, 0});
  return FLastHandle;
}

int32_t TBaseFile::CreateNew() {
  std::lock_guard guard(FFileSection);
  // Open enters the section already held here, so the mutex has to be recursive. The qualified
  // name runs the base version even if a derived class overrides it.
  const int32_t handle = TBaseFile::Open();
  FFileSize = 0;
  return handle;
}

TBaseFile::THandleEntry* TBaseFile::FindHandle(int32_t FileHandle) {
  // The result points into the handle list, so it is good only while the caller holds the section
  // and no handle is added or erased.
  if (FUseCount == 0) return nullptr;
  for (auto& entry : FHandlesList) {
    if (entry.Handle == FileHandle) return &entry;
  }
  return nullptr;
}

void TBaseFile::Close(int32_t FileHandle) {
  std::lock_guard guard(FFileSection);
  auto it = std::find_if(FHandlesList.begin(), FHandlesList.end(),
                         [FileHandle](const THandleEntry& e) { return e.Handle == FileHandle; });
  // An unknown handle changes nothing, which keeps the use count equal to the length of the list.
  if (it == FHandlesList.end()) return;
  FHandlesList.erase(it);
  --FUseCount;
}

int32_t TBaseFile::Rename(const std::string& NewName) {
  FFileName = NewName;
  return 0;
}

int32_t TBaseFile::MoveHeld(const std::string& NewName) {
  FFileName = NewName;
  return 0;
}

int32_t TBaseFile::Delete() { return 0; }

int32_t TBaseFile::Read(int32_t FileHandle, void*, int32_t NumBytes) {
  std::lock_guard guard(FFileSection);
  THandleEntry* entry = FindHandle(FileHandle);
  if (entry == nullptr || NumBytes <= 0 || entry->Position < 0 || entry->Position > FFileSize) return 0;
  // A read is cut at the end of the file: with size 100 and position 90, asking for 20 gives 10,
  // and the next read gives 0.
  const int64_t n = std::min<int64_t>(NumBytes, FFileSize - entry->Position);
  entry->Position += n;
  return static_cast<int32_t>(n);
}

int32_t TBaseFile::Write(int32_t FileHandle, const void*, int32_t NumBytes) {
  std::lock_guard guard(FFileSection);
  THandleEntry* entry = FindHandle(FileHandle);
  if (entry == nullptr || NumBytes < 0 || entry->Position < 0) return 0;
  // Writing no bytes sets the size to the position, which may shorten or lengthen the file.
  if (NumBytes == 0) {
    FFileSize = entry->Position;
    return 0;
  }
  // Tested by subtraction, because the sum itself could overflow.
  if (entry->Position > std::numeric_limits<int64_t>::max() - NumBytes) return 0;
  entry->Position += NumBytes;
  FFileSize = std::max(FFileSize, entry->Position);
  return NumBytes;
}

bool TBaseFile::Flush(int32_t) { return true; }

int64_t TBaseFile::Seek(int32_t FileHandle, int64_t Position, uint16_t From) {
  std::lock_guard guard(FFileSection);
  THandleEntry* entry = FindHandle(FileHandle);
  if (entry == nullptr) return 0;
  switch (From) {
    case 0:
      entry->Position = Position;
      break;
    case 1:
      entry->Position += Position;
      break;
    case 2:
      // Counted from the end: with size 100, -10 gives 90. The result is not clamped; Read and
      // Write return 0 at a negative position.
      entry->Position = FFileSize + Position;
      break;
    default:
      break;
  }
  return entry->Position;
}

bool TBaseFile::Lock(int64_t Offset, int64_t LockLength) {
  // The last byte, Offset + LockLength - 1, must fit in 64 bits: at the largest offset a length of
  // 1 passes and 2 is refused.
  if (Offset < 0 || LockLength < 1 || Offset > std::numeric_limits<int64_t>::max() - (LockLength - 1)) {
    return false;
  }
  std::lock_guard guard(FLockSection);
  if (FLocks.Overlaps(Offset, LockLength)) return false;
  FLocks.Add(Offset, LockLength);
  return true;
}

bool TBaseFile::LockBytes(int64_t First, int64_t Count) {
  if (First < 0 || Count < 1 || First > std::numeric_limits<int64_t>::max() - (Count - 1)) return false;
  std::lock_guard guard(FLockSection);
  if (FLocks.Overlaps(First, Count)) return false;
  // Each byte gets an entry of its own, where Lock records the whole range as one.
  for (int64_t byte = First; byte - First < Count; ++byte) FLocks.Add(byte, 1);
  return true;
}

bool TBaseFile::Unlock(int64_t Offset, int64_t) {
  std::lock_guard guard(FLockSection);
  // The entry is looked up by its offset alone; the length passed in is ignored.
  return FLocks.RemoveAt(Offset);
}

bool TBaseFile::UnlockBytes(int64_t First, int64_t Count) {
  if (First < 0 || Count < 1 || First > std::numeric_limits<int64_t>::max() - (Count - 1)) return false;
  std::lock_guard guard(FLockSection);
  if (!FLocks.HoldsBytes(First, Count)) return false;
  FLocks.RemoveBytes(First, Count);
  return true;
}

// ---- TMemoryFile -------------------------------------------------------------

TMemoryFile::TMemoryFile(TStorageEngine* Owner) : TBaseFile(Owner) {}

TMemoryFile::~TMemoryFile() { ResizeFileBuffer(0); }

void TMemoryFile::ResizeFileBuffer(int64_t NewSize) {
  if (NewSize <= 0) {
    FFileBuffers.clear();
    FFileBufferSize = 0;
    return;
  }
  // Rounded up to whole blocks: one byte more than a block needs two.
  const int64_t blocks = (NewSize + kBlockSize - 1) / kBlockSize;
  while (static_cast<int64_t>(FFileBuffers.size()) < blocks) {
    FFileBuffers.push_back(std::make_unique<uint8_t[]>(kBlockSize));  // zero-filled
  }
  // This is the capacity, a multiple of the block size, and usually larger than the file size.
  FFileBufferSize = static_cast<int64_t>(FFileBuffers.size()) * kBlockSize;
}

int32_t TMemoryFile::CreateNew() {
  std::lock_guard guard(FFileSection);
  ResizeFileBuffer(0);
  return TBaseFile::CreateNew();
}

// Visits the block pieces of [Offset, Offset + Count): Step(block, piece).
template <typename Step>
void TMemoryFile::ForEachPiece(int64_t Offset, int64_t Count, Step step) {
  while (Count > 0) {
    // A span starting 10 bytes before a block's end with a count of 30 gives pieces of 10 and 20.
    // The blocks must already exist.
    const int64_t in_block = Offset % kBlockSize;
    const int64_t chunk = std::min(Count, kBlockSize - in_block);
    step(FFileBuffers[static_cast<size_t>(Offset / kBlockSize)].get() + in_block, static_cast<size_t>(chunk));
    Offset += chunk;
    Count -= chunk;
  }
}

int32_t TMemoryFile::Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) {
  std::lock_guard guard(FFileSection);
  const int32_t n = TBaseFile::Read(FileHandle, Buffer, NumBytes);
  if (n <= 0) return n;
  auto* out = static_cast<uint8_t*>(Buffer);
  // The base read has already advanced the position, so the data begins n bytes before it.
  ForEachPiece(FindHandle(FileHandle)->Position - n, n, [&out](uint8_t* piece, size_t bytes) {
    std::memcpy(out, piece, bytes);
    out += bytes;
  });
  return n;
}

int32_t TMemoryFile::Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) {
  std::lock_guard guard(FFileSection);
  // Taken before the base write, which updates the size.
  const int64_t old_size = FFileSize;
  const int32_t n = TBaseFile::Write(FileHandle, Buffer, NumBytes);
  THandleEntry* entry = FindHandle(FileHandle);
  // A 0-byte write also returns 0, so it is let through to the resizing and zeroing below.
  if (entry == nullptr || (NumBytes != 0 && n <= 0)) return n;
  const int64_t new_position = entry->Position;
  const int64_t start = new_position - n;
  if (NumBytes == 0 || new_position > old_size) ResizeFileBuffer(new_position);
  // Cutting the file to nothing has released every block, leaving none to fill.
  if (FFileBufferSize == 0) return n;
  // Memory is kept after a truncation, so bytes between the old end and this
  // write (a gap, or an extension by a 0-byte write) are zeroed: they read
  // back as zeros, never as old content.
  if (start > old_size) {
    // With size 100, writing 10 bytes at 150 zeroes 100 to 149, then copies into 150 to 159.
    ForEachPiece(old_size, start - old_size, [](uint8_t* piece, size_t bytes) { std::memset(piece, 0, bytes); });
  }
  const auto* in = static_cast<const uint8_t*>(Buffer);
  ForEachPiece(start, n, [&in](uint8_t* piece, size_t bytes) {
    std::memcpy(piece, in, bytes);
    in += bytes;
  });
  return n;
}

}  // namespace nimbra
