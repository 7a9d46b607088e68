// TBaseFile: the engine's single object for one file name, and TMemoryFile,
// the file that lives only in memory (the files of the "Memory" database).
// The disk file is TPhysicalFile (physical_file.h).
//
// The file registry (TStorageEngine, file_registry.cpp) keeps at most one
// base file per name and hands it to every engine file that opens the name;
// each opener gets its own logical handle, numbered from 1 and never reused
// while the object lives. Results are integers: a negative result is an engine
// error code negated (-11013), which TEngineFile raises naming the file.
//
// Positions: a memory file keeps one position per logical handle; a disk
// file has one position for all of them (its OS handle's file pointer), so
// callers hold the file section (LockFileSection) around a seek followed by
// reads or writes. The section is re-entrant for its owning thread.
//
// Byte-range locks of a memory file live in this object's lock list: they
// never overlap and never nest, also for one caller; Unlock names the offset
// only. A disk file's locks are the OS layer's (physical_file.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/util/file_range_locks.h"
#include "engine/util/sync.h"

namespace nimbra {

class TStorageEngine;

class TBaseFile {
 public:
  explicit TBaseFile(TStorageEngine* Owner);
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;
  virtual ~TBaseFile();

  // The size: the kept size of a memory file; a disk file seeks its shared
  // position to the end and returns it (callers restore the position).
  virtual int64_t FileSize();
  // A new empty file and a handle for it, or a negative engine code.
  virtual int32_t CreateNew();
  // A handle on the file, or a negative engine code.
  virtual int32_t Open();
  // Forgets the handle; an unknown handle is ignored.
  virtual void Close(int32_t FileHandle);
  virtual int32_t Rename(const std::string& NewName);
  // Gives the file another name while the caller holds it open (its open
  // is exclusive, so nobody else is asked); an existing target refuses.
  virtual int32_t MoveHeld(const std::string& NewName);
  virtual int32_t Delete();
  // Bytes read at the handle's position, 0 at or beyond the end, -1 on an
  // operating-system failure.
  virtual int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes);
  // NumBytes written at the handle's position, or less (0 or -1) on a
  // failure. NumBytes 0 sets the end of the file at the position.
  virtual int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes);
  virtual bool Flush(int32_t FileHandle);
  // From 0 start, 1 current, 2 end; the resulting position (0 for an unknown
  // handle).
  virtual int64_t Seek(int32_t FileHandle, int64_t Position, uint16_t From);
  virtual bool Lock(int64_t Offset, int64_t LockLength);
  // Takes the Count one-byte locks First .. First + Count - 1 at once, as
  // Count calls of Lock would: all, each a one-byte lock of its own, or none.
  virtual bool LockBytes(int64_t First, int64_t Count);
  virtual bool Unlock(int64_t Offset, int64_t LockLength);
  // Releases the Count one-byte locks First .. First + Count - 1 at once, as
  // Count calls of Unlock would; false, releasing nothing, unless each is
  // held as a one-byte lock of its own.
  virtual bool UnlockBytes(int64_t First, int64_t Count);

  void LockFileSection() { FFileSection.Enter(); }
  void UnlockFileSection() { FFileSection.Leave(); }

  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& Value) { FFileName = Value; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  // Open logical handles. 32 bits: a narrower count would wrap to 0 and
  // close the file under its users.
  uint32_t UseCount() const { return FUseCount; }
  TStorageEngine* DataEngine() const { return FDataEngine; }

 protected:
  struct THandleEntry {
    int32_t Handle;
    int64_t Position;
  };
  // The entry of a handle, or nullptr.
  THandleEntry* FindHandle(int32_t FileHandle);

  TStorageEngine* FDataEngine;
  TCriticalSection FFileSection;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  bool FHidden = false;
  std::string FFileName;
  int64_t FFileSize = 0;

 private:
  TCriticalSection FLockSection;
  TFileRangeLocks FLocks;
  uint32_t FUseCount = 0;
  std::vector<THandleEntry> FHandlesList;
  int32_t FLastHandle = 0;
};

class TMemoryFile : public TBaseFile {
 public:
  static constexpr int64_t kBlockSize = 65536;

  explicit TMemoryFile(TStorageEngine* Owner);
  ~TMemoryFile() override;

  int32_t CreateNew() override;
  int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) override;
  // A write at a negative position writes nothing and returns 0.
  int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) override;

  int64_t FileBufferSize() const { return FFileBufferSize; }
  // NewSize > 0 rounded up to whole blocks; zero-filled blocks are added up
  // to it, none removed. NewSize <= 0 frees every block.
  void ResizeFileBuffer(int64_t NewSize);

 private:
  template <typename Step>
  void ForEachPiece(int64_t Offset, int64_t Count, Step step);

  std::vector<std::unique_ptr<uint8_t[]>> FFileBuffers;
  int64_t FFileBufferSize = 0;
};

}  // namespace nimbra
