// TPhysicalFile: the base file of one disk file. It holds one OS handle
// (os_file.h) for all logical handles of the process, so byte-range locks
// taken by two engine files of one path meet in that handle's range table
// and exclude each other exactly as two processes do, and share modes are
// decided once per process. The shared position is the handle's file
// pointer, moved only under the file section.
//
// Every operation runs under the file section. A failure records the OS
// error with the engine (TStorageEngine::OSError) and returns its engine code
// negated; Read and Write return -1 instead.
//
// The size of an exclusive file is known from its own writes after one
// fstat: no other process and no other open of this process can change it
// (the registry and the OS share modes refuse them), so a seek to its end
// asks the OS nothing. A shared file's size is asked each time.
//
// The registry makes disk base files through one factory
// (TStorageEngine::SetPhysicalFileFactory), so tests can put a fault-injecting
// file in its place; such a file overrides the virtual operations and the
// two OS probes below.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/storage/base_file.h"
#include "engine/util/os_file.h"

namespace nimbra {

class TPhysicalFile : public TBaseFile {
 public:
  explicit TPhysicalFile(TStorageEngine* Owner);
  // Closes the OS handle when still open.
  ~TPhysicalFile() override;

  int64_t FileSize() override;
  int32_t CreateNew() override;
  // The first opener opens the OS handle: read-only when the file is marked
  // read-only (no write permission, or a read-only mount: then also
  // MarkedReadOnly), else read-write with a read-only retry when that is
  // refused. Later openers share the handle and its mode.
  int32_t Open() override;
  void Close(int32_t FileHandle) override;
  int32_t Rename(const std::string& NewName) override;
  int32_t MoveHeld(const std::string& NewName) override;
  int32_t Delete() override;
  int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) override;
  int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) override;
  bool Flush(int32_t FileHandle) override;
  int64_t Seek(int32_t FileHandle, int64_t Position, uint16_t From) override;
  bool Lock(int64_t Offset, int64_t LockLength) override;
  bool LockBytes(int64_t First, int64_t Count) override;
  bool Unlock(int64_t Offset, int64_t LockLength) override;
  bool UnlockBytes(int64_t First, int64_t Count) override;

  TOSFileHandle PhysicalHandle() const { return FPhysicalHandle; }

 protected:
  // OSFileIsReadOnly and OSFileOpen of this file's name and flags.
  virtual int ProbeReadOnly();
  virtual TOSFileHandle OpenOSHandle(bool ReadOnly);
  // The engine code of the last OS failure, negated.
  int32_t ErrorResult();

 private:
  // The OS file's size as this file's own writes left it, or kUnknownSize.
  int64_t KnownSize();
  void NoteWritten(int64_t Position, int32_t Written);
  static constexpr int64_t kUnknownSize = -1;

  TOSFileHandle FPhysicalHandle = 0;
  int64_t FKnownSize = kUnknownSize;
};

using TPhysicalFileFactory = std::function<std::unique_ptr<TPhysicalFile>(TStorageEngine* Owner)>;

}  // namespace nimbra
