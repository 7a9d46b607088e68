/*
 * Carries out the operations of a disk file on one OS handle and keeps the size of an exclusive
 * file in memory. Open and CreateNew obtain the handle, and Close gives it up once the use count
 * is back to zero. Write and Seek maintain the kept size, which an exclusive file's end seeks then
 * use instead of asking the OS. The file section must be re-entrant, since FileSize holds it while
 * calling Seek, which takes it again.
 */
#include "engine/storage/physical_file.h"

#include <algorithm>
#include <mutex>

#include "engine/storage/storage_engine.h"

namespace nimbra {

TPhysicalFile::TPhysicalFile(TStorageEngine* Owner) : TBaseFile(Owner) {}

TPhysicalFile::~TPhysicalFile() {
  if (FPhysicalHandle > 0) OSFileClose(FPhysicalHandle);
}

// Must directly follow the failed call, before another OS call can replace the error it reads.
int32_t TPhysicalFile::ErrorResult() { return -static_cast<int32_t>(FDataEngine->OSError()); }

int TPhysicalFile::ProbeReadOnly() { return OSFileIsReadOnly(FFileName); }

TOSFileHandle TPhysicalFile::OpenOSHandle(bool ReadOnly) {
  return OSFileOpen(FFileName, ReadOnly, FExclusive, FTemporary, FHidden);
}

int64_t TPhysicalFile::FileSize() {
  std::lock_guard guard(FFileSection);
  return Seek(0, 0, 2);
}

int64_t TPhysicalFile::KnownSize() {
  // A shared file drops any kept size here, so callers need only test for kUnknownSize.
  if (!FExclusive) FKnownSize = kUnknownSize;
  return FKnownSize;
}

void TPhysicalFile::NoteWritten(int64_t Position, int32_t Written) {
  if (KnownSize() == kUnknownSize) return;
  if (Position < 0 || Written < 0) {
    FKnownSize = kUnknownSize;
    return;
  }
  // Only a write past the end grows the file: with 105 bytes, 2 bytes at 2 leave 105, while 1 byte
  // at 110 gives 111.
  FKnownSize = std::max(FKnownSize, Position + Written);
}

int32_t TPhysicalFile::CreateNew() {
  std::lock_guard guard(FFileSection);
  const TOSFileHandle handle = OSFileCreate(FFileName, FTemporary, FHidden);
  if (handle < 0) return ErrorResult();
  FPhysicalHandle = handle;
  FKnownSize = kUnknownSize;
  return TBaseFile::CreateNew();
}

int32_t TPhysicalFile::Open() {
  std::lock_guard guard(FFileSection);
  if (UseCount() == 0) {
    FMarkedReadOnly = false;
    const int marked = ProbeReadOnly();
    if (marked < 0) return ErrorResult();
    if (marked == 1) {
      FReadOnly = true;
      FMarkedReadOnly = true;
    }
    TOSFileHandle handle = OpenOSHandle(FReadOnly);
    if (handle < 0) {
      // The refused attempt was already read-only, so there is no weaker mode to retry.
      if (FReadOnly) return ErrorResult();
      handle = OpenOSHandle(true);
      if (handle < 0) return ErrorResult();
      FReadOnly = true;
    }
    FPhysicalHandle = handle;
    FKnownSize = kUnknownSize;
  }
  return TBaseFile::Open();
}

void TPhysicalFile::Close(int32_t FileHandle) {
  std::lock_guard guard(FFileSection);
  // The base class releases the logical handle first, so the count tested next no longer includes
  // it.
  TBaseFile::Close(FileHandle);
  if (UseCount() == 0) {
    if (FPhysicalHandle > 0) OSFileClose(FPhysicalHandle);
    // Zero means no handle and keeps the destructor from closing it a second time.
    FPhysicalHandle = 0;
    FKnownSize = kUnknownSize;
  }
}

int32_t TPhysicalFile::Rename(const std::string& NewName) {
  std::lock_guard guard(FFileSection);
  // The base class takes the new name only after the disk rename succeeded.
  if (!OSFileRename(FFileName, NewName)) return ErrorResult();
  return TBaseFile::Rename(NewName);
}

int32_t TPhysicalFile::MoveHeld(const std::string& NewName) {
  std::lock_guard guard(FFileSection);
  if (!OSFileMoveNew(FFileName, NewName)) return ErrorResult();
  return TBaseFile::MoveHeld(NewName);
}

int32_t TPhysicalFile::Delete() {
  std::lock_guard guard(FFileSection);
  return OSFileDelete(FFileName, FTemporary) ? 0 : ErrorResult();
}

int32_t TPhysicalFile::Read(int32_t, void* Buffer, int32_t NumBytes) {
  std::lock_guard guard(FFileSection);
  const int32_t n = OSFileRead(FPhysicalHandle, Buffer, NumBytes);
  // Called for its side effect: the OS number stays pending for this thread's next RaiseError.
  if (n < 0) FDataEngine->OSError();
  return n;
}

int32_t TPhysicalFile::Write(int32_t, const void* Buffer, int32_t NumBytes) {
  std::lock_guard guard(FFileSection);
  // Only a file whose size is kept asks where it writes (one more system
  // call); a shared file's writes cost what they did.
  const bool size_kept = KnownSize() != kUnknownSize;
  // Moving 0 bytes from the current position reads the file pointer, which must happen before the
  // write advances it.
  const int64_t position = size_kept ? OSFileSeek(FPhysicalHandle, 1, 0) : -1;
  // A zero-byte write cuts the file at the file pointer: after a seek to 50, the size becomes 50.
  if (NumBytes == 0) {
    const bool truncated = OSFileTruncate(FPhysicalHandle);
    if (size_kept) FKnownSize = truncated && position >= 0 ? position : kUnknownSize;
    if (truncated) return 0;
    FDataEngine->OSError();
    return -1;
  }
  const int32_t n = OSFileWrite(FPhysicalHandle, Buffer, NumBytes);
  NoteWritten(position, n);
  if (n < 0) FDataEngine->OSError();
  return n;
}

bool TPhysicalFile::Flush(int32_t) {
  std::lock_guard guard(FFileSection);
  if (OSFileFlush(FPhysicalHandle)) return true;
  FDataEngine->OSError();
  return false;
}

int64_t TPhysicalFile::Seek(int32_t, int64_t Position, uint16_t From) {
  std::lock_guard guard(FFileSection);
  // With 105 bytes kept, Position -1 becomes an absolute seek to 104.
  if (From == 2 && KnownSize() != kUnknownSize) return OSFileSeek(FPhysicalHandle, 0, FKnownSize + Position);
  const int64_t result = OSFileSeek(FPhysicalHandle, From, Position);
  // Undoes the offset to get the size: landing on 104 with Position -1 means 105 bytes.
  if (From == 2 && FExclusive && result >= 0) FKnownSize = result - Position;
  return result;
}

// No logical handle is passed, so the range belongs to the OS handle all openers share.
bool TPhysicalFile::Lock(int64_t Offset, int64_t LockLength) {
  std::lock_guard guard(FFileSection);
  return OSFileLock(FPhysicalHandle, Offset, LockLength);
}

bool TPhysicalFile::LockBytes(int64_t First, int64_t Count) {
  std::lock_guard guard(FFileSection);
  return OSFileLockBytes(FPhysicalHandle, First, Count);
}

bool TPhysicalFile::Unlock(int64_t Offset, int64_t LockLength) {
  std::lock_guard guard(FFileSection);
  return OSFileUnlock(FPhysicalHandle, Offset, LockLength);
}

bool TPhysicalFile::UnlockBytes(int64_t First, int64_t Count) {
  std::lock_guard guard(FFileSection);
  return OSFileUnlockBytes(FPhysicalHandle, First, Count);
}

}  // namespace nimbra
