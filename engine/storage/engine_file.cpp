/*
 * Ties one named file to a base file and handle obtained from the engine, and turns their integer
 * results into raised errors. OpenFile or CreateFile fills FBaseFile and FHandle; reads, writes,
 * seeks and locks then go straight to the base file, while copies, rename and delete go through
 * the engine. FBaseFile is null while nothing is open: data transfer then raises, whereas seeks,
 * sizes and locks quietly return 0, false or nothing.
 */
#include "engine/storage/engine_file.h"

#include <algorithm>

#include "engine/storage/storage_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/base_file.h"

namespace nimbra {

TEngineFile::TEngineFile(TStorageEngine& Engine) : FDataEngine(Engine) {}

TEngineFile::~TEngineFile() {
  // Goes to the engine directly, as a virtual CloseFile would no longer reach a derived override
  // here; the result is not looked at.
  if (FIsOpen && FHandle > 0 && FBaseFile != nullptr) FDataEngine.CloseFile(FBaseFile, FInMemory, FHandle);
}

void TEngineFile::RaiseFileError(uint16_t Code) const { FDataEngine.RaiseError(Code, {.TableName = ProperFileName()}); }

int32_t TEngineFile::Check(int32_t Result, const std::string& Name) const {
  if (Result < 0) FDataEngine.RaiseError(static_cast<uint16_t>(-Result), {.TableName = Name});
  return Result;
}

void TEngineFile::OpenFile() {
  if (!Exists()) RaiseFileError(NIMBRA_OSENOENT);
  // The open call can set this flag as well as FReadOnly, so a mark left by an earlier open is
  // cleared first.
  FMarkedReadOnly = false;
  TBaseFile* base = nullptr;
  const int32_t handle = FDataEngine.OpenFile(FFileName, FInMemory, base, FMarkedReadOnly, FReadOnly, FExclusive,
                                              FTemporary, FHidden);
  // Raises before the members are assigned, so a refused open leaves them as they were.
  Check(handle, ProperFileName());
  FBaseFile = base;
  FHandle = handle;
  FIsOpen = true;
}

void TEngineFile::CreateFile() {
  TBaseFile* base = nullptr;
  const int32_t handle = FDataEngine.CreateFile(FFileName, FInMemory, base, FTemporary, FHidden);
  Check(handle, ProperFileName());
  FBaseFile = base;
  FHandle = handle;
  FIsOpen = true;
}

void TEngineFile::CloseFile() {
  if (FHandle > 0 && FBaseFile != nullptr) {
    FDataEngine.CloseFile(FBaseFile, FInMemory, FHandle);
    // Cleared so that a second close, or the destructor, does not release the same handle again.
    FBaseFile = nullptr;
    FHandle = 0;
  }
  FIsOpen = false;
}

void TEngineFile::DeleteFile() { Check(FDataEngine.DeleteFile(FFileName, FInMemory), ProperFileName()); }

void TEngineFile::RenameFile(const std::string& NewName) {
  Check(FDataEngine.RenameFile(FFileName, FInMemory, NewName), ProperFileName());
  // Reached only when the rename succeeded; after a refusal the old name stays in force.
  FFileName = NewName;
}

void TEngineFile::CopyToFile(const std::string& NewName, uint8_t Compression, void* ClientData,
                             pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent) {
  if (FBaseFile == nullptr) RaiseFileError(NIMBRA_READERR);
  Check(FDataEngine.CopyToFile(FBaseFile, FHandle, FInMemory, NewName, Compression, ClientData, CopyFileCallback,
                               ProgressPercent),
        ProperFileName());
}

void TEngineFile::CopyFromFile(const std::string& FromName, void* ClientData, pCopyFileCallback CopyFileCallback,
                               uint16_t ProgressPercent) {
  if (FBaseFile == nullptr) RaiseFileError(NIMBRA_WRITEERR);
  Check(FDataEngine.CopyFromFile(FBaseFile, FHandle, FInMemory, FromName, ClientData, CopyFileCallback,
                                 ProgressPercent),
        FFileName);
}

void TEngineFile::CopyTo(TEngineFile& EngineFile, uint8_t Compression, void* ClientData,
                         pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent) {
  if (FBaseFile == nullptr) RaiseFileError(NIMBRA_READERR);
  // Raised on the other object, so the error names the file that is not open; the code follows
  // that file's role, here the one written to.
  if (EngineFile.FBaseFile == nullptr) EngineFile.RaiseFileError(NIMBRA_WRITEERR);
  Check(FDataEngine.CopyToHandle(FBaseFile, FHandle, EngineFile.FBaseFile, EngineFile.FHandle, Compression,
                                 ClientData, CopyFileCallback, ProgressPercent),
        ProperFileName());
}

void TEngineFile::CopyFrom(TEngineFile& EngineFile, int64_t TotalBytes, void* ClientData,
                           pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent) {
  if (FBaseFile == nullptr) RaiseFileError(NIMBRA_WRITEERR);
  if (EngineFile.FBaseFile == nullptr) EngineFile.RaiseFileError(NIMBRA_READERR);
  Check(FDataEngine.CopyFromHandle(FBaseFile, FHandle, EngineFile.FBaseFile, EngineFile.FHandle, TotalBytes,
                                   ClientData, CopyFileCallback, ProgressPercent),
        ProperFileName());
}

void TEngineFile::SkipFrom(TEngineFile& EngineFile, int64_t TotalBytes) {
  if (EngineFile.FBaseFile == nullptr) EngineFile.RaiseFileError(NIMBRA_READERR);
  // This object's own base file is not used, so it may be closed; it only lends its name to the
  // error.
  Check(FDataEngine.SkipFromHandle(EngineFile.FBaseFile, EngineFile.FHandle, TotalBytes), ProperFileName());
}

int32_t TEngineFile::Read(void* Buffer, int32_t NumBytes, bool IgnoreLessBytes) {
  if (FBaseFile == nullptr) RaiseFileError(NIMBRA_READERR);
  const int32_t n = FBaseFile->Read(FHandle, Buffer, NumBytes);
  if (n != NumBytes && !IgnoreLessBytes) RaiseFileError(NIMBRA_READERR);
  return n;
}

int32_t TEngineFile::ReadString(std::string& Buffer, bool IgnoreLessBytes) {
  uint8_t length = 0;
  Read(&length, 1, false);
  Buffer.assign(length, '\0');
  if (length == 0) return 0;
  const int32_t n = Read(Buffer.data(), length, IgnoreLessBytes);
  // Cuts the buffer to what arrived: length 120 with 4 bytes left gives 4 characters. The max
  // keeps a -1 from becoming a huge size_t.
  Buffer.resize(static_cast<size_t>(std::max(n, 0)));
  return n;
}

void TEngineFile::Write(const void* Buffer, int32_t NumBytes) {
  if (FBaseFile == nullptr) RaiseFileError(NIMBRA_WRITEERR);
  if (FBaseFile->Write(FHandle, Buffer, NumBytes) != NumBytes) RaiseFileError(NIMBRA_WRITEERR);
}

void TEngineFile::WriteString(const std::string& Buffer) {
  // Without the limit the cast would wrap: 300 characters would be written with length 44.
  const auto length = static_cast<uint8_t>(std::min<size_t>(Buffer.size(), 255));
  Write(&length, 1);
  // An empty string must skip this call, since a write of 0 bytes sets the end of the file and
  // would cut off what follows.
  if (length > 0) Write(Buffer.data(), length);
}

// A sync the OS refuses (EIO, ENOSPC on write-back) means written data may
// be lost: it raises NIMBRA_WRITEERR (9218) naming the file, never passes as
// success.
void TEngineFile::Flush() {
  if (FBaseFile != nullptr && !FBaseFile->Flush(FHandle)) RaiseFileError(NIMBRA_WRITEERR);
}

// From counts Position from the start (0), the current position (1) or the end (2). A closed file
// gives 0, the same as a real position 0.
int64_t TEngineFile::Seek(int64_t Position, uint16_t From) {
  return FBaseFile == nullptr ? 0 : FBaseFile->Seek(FHandle, Position, From);
}

int64_t TEngineFile::GetPos() { return Seek(0, 1); }

int64_t TEngineFile::GetSize() {
  if (FBaseFile == nullptr) return 0;
  // The position is shared with other engine files of the same disk file, so the move to the end
  // and back must not be interleaved with their work.
  LockFile();
  const int64_t position = GetPos();
  const int64_t size = Seek(0, 2);
  Seek(position, 0);
  UnlockFile();
  return size;
}

bool TEngineFile::LockRegion(int64_t Offset, int64_t LockLength, bool LockIt) {
  if (FBaseFile == nullptr) return false;
  return LockIt ? FBaseFile->Lock(Offset, LockLength) : FBaseFile->Unlock(Offset, LockLength);
}

bool TEngineFile::LockBytes(int64_t First, int64_t Count) {
  return FBaseFile != nullptr && FBaseFile->LockBytes(First, Count);
}

bool TEngineFile::UnlockBytes(int64_t First, int64_t Count) {
  return FBaseFile != nullptr && FBaseFile->UnlockBytes(First, Count);
}

bool TEngineFile::Exists() { return FDataEngine.FileExists(FFileName, FInMemory, FHidden); }

// Open and close the file outside the section: UnlockFile after a CloseFile finds no base file and
// leaves the section held.
void TEngineFile::LockFile() {
  if (FBaseFile != nullptr) FBaseFile->LockFileSection();
}

void TEngineFile::UnlockFile() {
  if (FBaseFile != nullptr) FBaseFile->UnlockFileSection();
}

}  // namespace nimbra
