// TStorageEngine: the part of the engine object that the files and tables
// of storage work with: the engine error raiser and its last-error record,
// the file registry and whole-file copies, the built-in compression of
// copies, the file signature and the table format versions, the limits and
// byte-range lock map, the table file extensions and the block cache
// limits. The engine object (TDataEngine, engine/core/data_engine.h)
// derives from it; storage's own tests build one alone.
//
// Settings are written only while the engine is not initialized and are
// read without a lock. The limits, the lock map and the block cache limits
// are plain members: the block cache and the record locks read them at
// every step. The error section guards the last-error record and is
// innermost.
//
// Every engine failure is raised through RaiseError as ENIMBRAEngineError.
// Engine texts are cp1252 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/copy_format.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_record.h"
#include "engine/storage/md5.h"
#include "engine/storage/physical_file.h"
#include "engine/storage/storage_defaults.h"
#include "engine/storage/zlib_streams.h"
#include "engine/util/sync.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TBaseFile;

class TStorageEngine : public TLastErrorSource {
 public:
  TStorageEngine();
  TStorageEngine(const TStorageEngine&) = delete;
  TStorageEngine& operator=(const TStorageEngine&) = delete;
  virtual ~TStorageEngine();

  // ---- Errors --------------------------------------------------------------
  // Records the error and raises ENIMBRAEngineError for it; never returns.
  // The operating-system and socket numbers pending on this thread go with
  // it and are cleared. Callers name the details they have:
  //   RaiseError(NIMBRA_TABLEOPEN, {.TableName = name});
  [[noreturn]] void RaiseError(uint16_t ErrorCode, const TErrorDetails& Details = {});
  // The engine code of this thread's last OS error (LastOSError of the file
  // layer, mapped by OSErrorToEngineError); the number is kept as the pending
  // operating-system number for the next RaiseError.
  uint16_t OSError();
  // Records a failed socket call's number for the next RaiseError of this
  // thread, whichever engine object raises it; the socket layer records it
  // without one.
  static void SetSocketErrorNumber(int32_t Number);
  // The message of ErrorCode filled from the last-error record, at most 254
  // cp1252 bytes.
  std::string GetErrorString(uint16_t ErrorCode) const;
  // A copy of the last-error record: the latest error of any thread.
  // Applications read an error's details from its exception instead.
  TErrorRecord LastError() const override;

  // ---- Compression of copies -------------------------------------------------
  // One zlib stream at Level 1..9 into Out with Streams reused (zlib_streams.h);
  // any failure raises NIMBRA_COMPRESS (15001). The engine object hands it
  // to the host's compression hook when one is set.
  virtual void Compress(const uint8_t* InBuffer, size_t InBytes, int Level, TZlibStreams& Streams,
                        std::vector<uint8_t>& Out) const;
  // The data of the zlib stream at the start of InBuffer into Out, at most
  // MaxOutBytes; any failure raises NIMBRA_UNCOMPRESS (15002) and leaves Out
  // empty. The engine object hands it to the host's hook likewise.
  virtual void Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes, TZlibStreams& Streams,
                          std::vector<uint8_t>& Out) const;

  // ---- File registry (file_registry.cpp) -------------------------------------
  // One base file per name and process: disk files keyed on the canonical
  // path (the real directory plus the name the OS layer resolves), compared
  // exactly, so every spelling and symbolic link of one file reaches one
  // base file; memory files keyed on the trimmed name, case ignored. Results
  // are a handle or 0, or a negative engine code: -11010 no such file,
  // -11013 the name is in use in a way that excludes the operation, or an OS
  // failure's code. A disk base file lives while it has handles; a memory
  // file stays registered after its last close (it holds the data) until
  // deleted, renamed or Reset, unless it is temporary. A failed create or
  // open leaves nothing registered. Registry locks are held only for the
  // registry operation and never while a file section is held.
  bool FileExists(std::string_view Value, bool IsMemory, bool IsHidden);
  // Memory: the registered names matching DirMask ("*" any run, case
  // ignored), with or without path ("/"-terminated) and extension. Disk:
  // GetFileList of the OS layer (IncludePath has no effect).
  void GetFileNames(bool IsMemory, std::string_view DirMask, bool IncludePath, bool IncludeExtensions,
                    plat::TStrings& List);
  // TempDirectory + "/" + the first 5 digits of the thread id + i +
  // Extension, for the first i = 0, 1, ... that does not exist.
  std::string GetTempFileName(std::string_view TempDirectory, std::string_view Extension, bool IsMemory,
                              bool IsHidden);
  int32_t CreateFile(std::string_view Value, bool IsMemory, TBaseFile*& NewFile, bool IsTemporary,
                     bool IsHidden);
  // IsReadOnly in: the caller's wish; out: whether the handle is read-only.
  int32_t OpenFile(std::string_view Value, bool IsMemory, TBaseFile*& NewFile, bool& IsMarkedReadOnly,
                   bool& IsReadOnly, bool IsExclusive, bool IsTemporary, bool IsHidden);
  int32_t CloseFile(TBaseFile* ExistingFile, bool IsMemory, int32_t FileHandle);
  int32_t RenameFile(std::string_view Value, bool IsMemory, std::string_view NewName);
  // RenameFile for a file the caller holds open (exclusively): moved under
  // the hold, its registration following it; an existing or registered
  // target refuses.
  int32_t MoveHeldFile(std::string_view Value, bool IsMemory, std::string_view NewName);
  int32_t DeleteFile(std::string_view Value, bool IsMemory);
  // Registered base files (tests and diagnostics).
  int RegisteredFileCount(bool IsMemory);
  // The factory of disk base files; nullptr restores the plain TPhysicalFile.
  // Set while no disk file is registered.
  void SetPhysicalFileFactory(TPhysicalFileFactory Factory);

  // ---- File copies (file_copy.cpp; format in copy_format.h) ------------------
  // Copies hold the file sections of their files for the whole run. Reading,
  // writing or inflating failures raise 9217, 9218 or 15002 naming the file
  // read or written; a stored copy that ends before its length, a piece
  // length outside 1..131,072 or past the end, or a piece that inflates to
  // other than its share of the stated size, raises 9217. A copy into an
  // existing file cuts it at the end of what was written.
  int32_t CopyToFile(TBaseFile* FromFile, int32_t FromHandle, bool ToIsMemory, std::string_view ToName,
                     uint8_t Compression, void* ClientData, pCopyFileCallback CopyFileCallback,
                     uint16_t ProgressPercent);
  int32_t CopyFromFile(TBaseFile* ToFile, int32_t ToHandle, bool FromIsMemory, std::string_view FromName,
                       void* ClientData, pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent);
  int32_t CopyToHandle(TBaseFile* FromFile, int32_t FromHandle, TBaseFile* ToFile, int32_t ToHandle,
                       uint8_t Compression, void* ClientData, pCopyFileCallback CopyFileCallback,
                       uint16_t ProgressPercent);
  int32_t CopyFromHandle(TBaseFile* ToFile, int32_t ToHandle, TBaseFile* FromFile, int32_t FromHandle,
                         int64_t TotalBytes, void* ClientData, pCopyFileCallback CopyFileCallback,
                         uint16_t ProgressPercent);
  int32_t SkipFromHandle(TBaseFile* FromFile, int32_t FromHandle, int64_t TotalBytes);

  // ---- Table format versions -------------------------------------------------
  static bool ValidVersion(uint8_t VersionByte);
  // "1.00" ... "4.00" for 0 ... 6; empty text for anything else.
  static std::string VersionToStr(uint8_t VersionByte);

  // ---- Signature (change only while not initialized) --------------------------
  const std::string& Signature() const { return FSignature; }
  // Stores the text and recomputes SignatureDigest from its bytes.
  void SetSignature(std::string_view Value);
  const TMD5Digest& SignatureDigest() const { return FSignatureDigest; }

  // ---- Table file extensions (change only while not initialized) --------------
  const std::string& DataExtension() const { return FDataExtension; }
  void SetDataExtension(std::string_view Value) { FDataExtension = Value; }
  const std::string& IndexExtension() const { return FIndexExtension; }
  void SetIndexExtension(std::string_view Value) { FIndexExtension = Value; }
  const std::string& BlobExtension() const { return FBlobExtension; }
  void SetBlobExtension(std::string_view Value) { FBlobExtension = Value; }
  const std::string& DataBackupExtension() const { return FDataBackupExtension; }
  void SetDataBackupExtension(std::string_view Value) { FDataBackupExtension = Value; }
  const std::string& IndexBackupExtension() const { return FIndexBackupExtension; }
  void SetIndexBackupExtension(std::string_view Value) { FIndexBackupExtension = Value; }
  const std::string& BlobBackupExtension() const { return FBlobBackupExtension; }
  void SetBlobBackupExtension(std::string_view Value) { FBlobBackupExtension = Value; }
  const std::string& DataUpgradeExtension() const { return FDataUpgradeExtension; }
  void SetDataUpgradeExtension(std::string_view Value) { FDataUpgradeExtension = Value; }
  const std::string& IndexUpgradeExtension() const { return FIndexUpgradeExtension; }
  void SetIndexUpgradeExtension(std::string_view Value) { FIndexUpgradeExtension = Value; }
  const std::string& BlobUpgradeExtension() const { return FBlobUpgradeExtension; }
  void SetBlobUpgradeExtension(std::string_view Value) { FBlobUpgradeExtension = Value; }
  const std::string& DataTempExtension() const { return FDataTempExtension; }
  void SetDataTempExtension(std::string_view Value) { FDataTempExtension = Value; }
  const std::string& IndexTempExtension() const { return FIndexTempExtension; }
  void SetIndexTempExtension(std::string_view Value) { FIndexTempExtension = Value; }
  const std::string& BlobTempExtension() const { return FBlobTempExtension; }
  void SetBlobTempExtension(std::string_view Value) { FBlobTempExtension = Value; }

  // ---- Block cache limits (change only while not initialized) -----------------
  int32_t MaxDataBufferSize() const { return FMaxDataBufferSize; }
  void SetMaxDataBufferSize(int32_t Value) { FMaxDataBufferSize = Value; }
  int32_t MaxDataBufferCount() const { return FMaxDataBufferCount; }
  void SetMaxDataBufferCount(int32_t Value) { FMaxDataBufferCount = Value; }
  int32_t MaxIndexBufferSize() const { return FMaxIndexBufferSize; }
  void SetMaxIndexBufferSize(int32_t Value) { FMaxIndexBufferSize = Value; }
  int32_t MaxIndexBufferCount() const { return FMaxIndexBufferCount; }
  void SetMaxIndexBufferCount(int32_t Value) { FMaxIndexBufferCount = Value; }
  int32_t MaxBlobBufferSize() const { return FMaxBlobBufferSize; }
  void SetMaxBlobBufferSize(int32_t Value) { FMaxBlobBufferSize = Value; }
  int32_t MaxBlobBufferCount() const { return FMaxBlobBufferCount; }
  void SetMaxBlobBufferCount(int32_t Value) { FMaxBlobBufferCount = Value; }

  // ---- Limits and lock map ---------------------------------------------------
  bool LargeFileSupport() const { return FLargeFileSupport; }
  void SetLargeFileSupport(bool Value) { FLargeFileSupport = Value; }
  // Sets the limits and the lock map from LargeFileSupport; until then they
  // are 0. The engine object's Initialize calls it.
  void SetLimitsAndLockMap();
  int64_t MaximumFileSize() const { return FMaximumFileSize; }
  int32_t MaximumNumRecords() const { return FMaximumNumRecords; }
  int64_t FileLockByte() const { return FFileLockByte; }
  int64_t RecordLockByte() const { return FRecordLockByte; }
  int64_t FileLockRange() const { return FFileLockRange; }
  int64_t TransLockRange() const { return FTransLockRange; }
  int64_t ReadLockRange() const { return FReadLockRange; }
  int64_t WriteLockRange() const { return FWriteLockRange; }
  int64_t TransWriteLockRange() const { return FTransWriteLockRange; }
  int64_t RecordLockRange() const { return FRecordLockRange; }
  int64_t TransLockByte() const { return FTransLockByte; }
  int64_t ReadLockByte() const { return FReadLockByte; }
  int64_t WriteLockByte() const { return FWriteLockByte; }
  int64_t TransWriteLockByte() const { return FTransWriteLockByte; }
  int64_t SemaphoreLockByte() const { return FSemaphoreLockByte; }
  int64_t SemaphoreLockRange() const { return FSemaphoreLockRange; }

 protected:
  // The engine object's Reset frees the registered files.
  void FreePhysicalFiles();
  void FreeMemoryFiles();

 private:
  struct TFileRegistry {
    std::vector<std::unique_ptr<TBaseFile>> Files;  // sorted by key
    TReadWriteSection Section;
  };
  TFileRegistry& Registry(bool IsMemory) { return IsMemory ? FMemoryFiles : FPhysicalFiles; }
  // Binary search; the caller holds the registry lock. IndexPos: the position
  // found, or where Key belongs.
  bool FindFile(std::string_view Key, bool IsMemory, size_t& IndexPos);
  void Rekey(TFileRegistry& Registry, size_t Pos, const std::string& NewKey, bool IsMemory);
  // RenameFile, or MoveHeldFile when CallerHolds.
  int32_t RenameRegistered(std::string_view Value, bool IsMemory, std::string_view NewName, bool CallerHolds);
  std::string RegistryKey(std::string_view Value, bool IsMemory) const;
  std::unique_ptr<TBaseFile> NewBaseFile(bool IsMemory, const std::string& Key);
  void FreeRegistry(bool IsMemory);

  mutable TCriticalSection FErrorSection;
  TErrorRecord FLastError;

  bool FLargeFileSupport = kDefaultLargeFileSupport;
  int64_t FMaximumFileSize = 0;
  int32_t FMaximumNumRecords = 0;

  int64_t FFileLockByte = 0;
  int64_t FRecordLockByte = 0;
  int64_t FFileLockRange = 0;
  int64_t FTransLockRange = 0;
  int64_t FReadLockRange = 0;
  int64_t FWriteLockRange = 0;
  int64_t FTransWriteLockRange = 0;
  int64_t FRecordLockRange = 0;
  int64_t FTransLockByte = 0;
  int64_t FReadLockByte = 0;
  int64_t FWriteLockByte = 0;
  int64_t FTransWriteLockByte = 0;
  int64_t FSemaphoreLockByte = 0;
  int64_t FSemaphoreLockRange = 0;

  std::string FSignature;
  TMD5Digest FSignatureDigest;

  std::string FDataExtension{kDefaultDataExtension};
  std::string FIndexExtension{kDefaultIndexExtension};
  std::string FBlobExtension{kDefaultBlobExtension};
  std::string FDataBackupExtension{kDefaultDataBackupExtension};
  std::string FIndexBackupExtension{kDefaultIndexBackupExtension};
  std::string FBlobBackupExtension{kDefaultBlobBackupExtension};
  std::string FDataUpgradeExtension{kDefaultDataUpgradeExtension};
  std::string FIndexUpgradeExtension{kDefaultIndexUpgradeExtension};
  std::string FBlobUpgradeExtension{kDefaultBlobUpgradeExtension};
  std::string FDataTempExtension{kDefaultDataTempExtension};
  std::string FIndexTempExtension{kDefaultIndexTempExtension};
  std::string FBlobTempExtension{kDefaultBlobTempExtension};

  int32_t FMaxDataBufferSize = kDefaultMaxDataBufferSize;
  int32_t FMaxDataBufferCount = kDefaultMaxDataBufferCount;
  int32_t FMaxIndexBufferSize = kDefaultMaxIndexBufferSize;
  int32_t FMaxIndexBufferCount = kDefaultMaxIndexBufferCount;
  int32_t FMaxBlobBufferSize = kDefaultMaxBlobBufferSize;
  int32_t FMaxBlobBufferCount = kDefaultMaxBlobBufferCount;

  TFileRegistry FPhysicalFiles;
  TFileRegistry FMemoryFiles;
  TPhysicalFileFactory FPhysicalFileFactory;
};

}  // namespace nimbra
