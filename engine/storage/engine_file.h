// TEngineFile: what the rest of the engine holds when it works with a file
// (the table files through the block cache, a database's lock file, backup
// files). It binds by name to the shared base file of the engine's file
// registry, keeps its own logical handle there, and turns the base file's
// integer results into engine errors naming ProperFileName.
//
// Set InMemory, Exclusive, ReadOnly, Temporary and Hidden before opening or
// creating. Errors: 11010 missing file, the registry's code (11013) for a
// refused open, create, rename, delete or copy, 9217 a short or failed read,
// 9218 a failed write. A failed open or create leaves the object closed.
//
// Sequences of Seek and Read/Write run between LockFile and UnlockFile, since
// the engine files of one disk file share one position. One TEngineFile
// belongs to one owner and is not shared between threads without that
// owner's locks.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/copy_format.h"

namespace nimbra {

class TBaseFile;
class TStorageEngine;

class TEngineFile {
 public:
  explicit TEngineFile(TStorageEngine& Engine);
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;
  // Closes the file when it is open.
  virtual ~TEngineFile();

  // The name errors use; FileName here, the table's proper name for the
  // table files.
  virtual std::string ProperFileName() const { return FFileName; }

  virtual void OpenFile();
  virtual void CloseFile();
  virtual void CreateFile();
  virtual void DeleteFile();
  virtual void RenameFile(const std::string& NewName);
  // The whole file into a new file NewName (plain, or compressed at level
  // Compression 1..9).
  virtual void CopyToFile(const std::string& NewName, uint8_t Compression, void* ClientData,
                          pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent);
  // A copy written by CopyToFile back into this open file; errors name
  // FileName.
  virtual void CopyFromFile(const std::string& FromName, void* ClientData, pCopyFileCallback CopyFileCallback,
                            uint16_t ProgressPercent);
  // The whole file appended at EngineFile's position (backups).
  virtual void CopyTo(TEngineFile& EngineFile, uint8_t Compression, void* ClientData,
                      pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent);
  // TotalBytes of stored data from EngineFile's position into this file.
  virtual void CopyFrom(TEngineFile& EngineFile, int64_t TotalBytes, void* ClientData,
                        pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent);
  // Passes over one stored copy of TotalBytes in EngineFile.
  virtual void SkipFrom(TEngineFile& EngineFile, int64_t TotalBytes);
  // NumBytes at the position; a short count raises 9217 unless
  // IgnoreLessBytes, which returns the count (-1 after an OS failure).
  virtual int32_t Read(void* Buffer, int32_t NumBytes, bool IgnoreLessBytes);
  // A length byte and that many characters; a missing length byte always
  // raises 9217. Returns the characters read.
  virtual int32_t ReadString(std::string& Buffer, bool IgnoreLessBytes);
  // NumBytes at the position, 9218 unless all were written. NumBytes 0 sets
  // the end of the file at the position.
  virtual void Write(const void* Buffer, int32_t NumBytes);
  // Syncs the file to the disk; a sync the OS refuses raises 9218.
  virtual void Flush();
  // The length byte min(255, length), then that many characters.
  void WriteString(const std::string& Buffer);
  int64_t Seek(int64_t Position, uint16_t From);
  int64_t GetPos();
  // The size; the position is kept.
  int64_t GetSize();
  bool LockRegion(int64_t Offset, int64_t LockLength, bool LockIt);
  // Takes / releases the Count one-byte locks First .. First + Count - 1 at once.
  bool LockBytes(int64_t First, int64_t Count);
  bool UnlockBytes(int64_t First, int64_t Count);
  bool Exists();
  void LockFile();
  void UnlockFile();

  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value) { FInMemory = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& Value) { FFileName = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }
  TBaseFile* BaseFile() const { return FBaseFile; }
  int32_t Handle() const { return FHandle; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool IsOpen() const { return FIsOpen; }
  TStorageEngine& DataEngine() const { return FDataEngine; }

 protected:
  // Raises Code naming ProperFileName (or Name when given).
  [[noreturn]] void RaiseFileError(uint16_t Code) const;
  // Raises a negative registry result as its positive code; 0 or more passes.
  int32_t Check(int32_t Result, const std::string& Name) const;

 private:
  TStorageEngine& FDataEngine;
  bool FInMemory = false;
  TBaseFile* FBaseFile = nullptr;
  std::string FFileName;
  int32_t FHandle = 0;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FIsOpen = false;
  bool FTemporary = false;
  bool FHidden = false;
};

// Holds an engine file's section (LockFile/UnlockFile) for one scope.
class TEngineFileSection {
 public:
  explicit TEngineFileSection(TEngineFile& File) : FFile(File) { FFile.LockFile(); }
  ~TEngineFileSection() { FFile.UnlockFile(); }
  TEngineFileSection(const TEngineFileSection&) = delete;
  TEngineFileSection& operator=(const TEngineFileSection&) = delete;

 private:
  TEngineFile& FFile;
};

}  // namespace nimbra
