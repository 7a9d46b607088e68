#include "engine/core/data_table.h"

#include <exception>
#include <utility>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table_locks.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/core/remote_table_info.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_definitions.h"
#include "engine/storage/index_file.h"
#include "engine/util/paths.h"
#include "engine/wire/wire_format.h"

namespace nimbra {

namespace {

// Deletes the file Name when it exists; a failure raises naming it.
void DeleteIfExists(TDataEngine& Engine, const std::string& Name, bool InMemory) {
  TEngineFile file(Engine);
  file.SetFileName(Name);
  file.SetInMemory(InMemory);
  if (file.Exists()) file.DeleteFile();
}

}  // namespace

TDataTableDefinition::TDataTableDefinition() {
  IndexDefinitions[0] = TIndexDefinitions::AutomaticPrimaryIndex();
  IndexDefinitions[kTextIndexPos] = TIndexDefinitions::TextIndex();
}

TDataTable::TDataTable(TDataDirectory& Owner, std::string TableName)
    : TStorageTable(Owner.DataEngine(), std::move(TableName)),
      FDataDirectory(Owner),
      FDataPassword(Owner.DataEngine(), &Owner.DataSession()) {
  FDataFile = std::make_unique<TDataFile>(*this);
  FIndexFile = std::make_unique<TIndexFile>(*this, *FDataFile);
  FBlobFile = std::make_unique<TBlobFile>(*this, *FDataFile);
}

TDataTable::~TDataTable() {
  // Freed with users left (its database went away under them), the table
  // closes all the same: its locks live on the process's file handles,
  // which outlive it, and nothing else could ever release them.
  if (FUseCount > 1) FUseCount = 1;
  IgnoringErrors([this] { RollbackTransaction(); });
  IgnoringErrors([this] { CloseTable(true, false); });
  Reset();
  FBlobFile.reset();
  FIndexFile.reset();
  FDataFile.reset();
}

TDataSession& TDataTable::DataSession() const { return FDataDirectory.DataSession(); }
TDataEngine& TDataTable::DataEngine() const { return FDataDirectory.DataEngine(); }
std::string TDataTable::ProperDataDirectoryName() const { return FDataDirectory.ProperDataDirectoryName(); }
bool TDataTable::IsRemote() const { return DataSession().IsRemote(); }
bool TDataTable::Connected() const { return DataSession().Connected(); }
bool TDataTable::StrictChangeDetection() const { return DataSession().StrictChangeDetection(); }
bool TDataTable::ForceBufferFlush() const { return DataSession().ForceBufferFlush(); }

void TDataTable::RaiseTableError(uint16_t Code) const {
  DataEngine().RaiseError(Code, {.DatabaseName = ProperDataDirectoryName(), .TableName = ProperTableName()});
}

std::vector<TBufferedFile*> TDataTable::OpenFiles() const {
  std::vector<TBufferedFile*> files;
  if (FDataFile->IsOpen()) files.push_back(FDataFile.get());
  if (FIndexFile->IsOpen()) files.push_back(FIndexFile.get());
  if (HasBlobFields()) files.push_back(FBlobFile.get());
  return files;
}

// ---- Naming -------------------------------------------------------------------------------

void TDataTable::AssignTableParams(bool UseTemporaryFlag, bool IsResultSet) {
  const TDataEngine& engine = DataEngine();
  const std::string& data_ext = engine.DataExtension();
  const std::string base = FDataDirectory.Directory() + TableName();
  struct Kind {
    TBufferedFile* File;
    const std::string& Extension;
    const std::string& TempExtension;
  };
  const Kind kinds[] = {{FDataFile.get(), engine.DataExtension(), engine.DataTempExtension()},
                        {FIndexFile.get(), engine.IndexExtension(), engine.IndexTempExtension()},
                        {FBlobFile.get(), engine.BlobExtension(), engine.BlobTempExtension()}};
  for (const Kind& kind : kinds) {
    kind.File->SetFileName(AddFileExt(base, data_ext, FTemporary ? kind.TempExtension : kind.Extension));
    kind.File->SetExclusive(FExclusive);
    kind.File->SetReadOnly(FReadOnly);
    kind.File->SetInMemory(FDataDirectory.InMemory());
    kind.File->SetTemporary(UseTemporaryFlag && FTemporary);
  }
  if (IsResultSet && !FIndexFile->InMemory()) FIndexFile->SetBufferAll(true);
  if (IsResultSet) FDataFile->SetResultSetCache(true);
}

// ---- Opening and closing ----------------------------------------------------------------------

void TDataTable::OpenTable(bool SystemOpen, TTableOpenChecks Checks) {
  if (!SystemOpen) ++FUseCount;
  if (FIsOpen) return;
  if (IsRemote()) {
    FIsOpen = true;
    return;
  }
  try {
    FMissingIndex = false;
    FUnreadableIndexError.clear();
    FIsOpen = true;
    AssignTableParams(true, false);
    FDataFile->OpenFile();
    OpenIndexFile(Checks);
    if (FDataFile->BlobFieldCount() > 0) FBlobFile->OpenFile();
    FReadOnly = false;
    FMarkedReadOnly = false;
    for (TBufferedFile* file : OpenFiles()) {
      FReadOnly = FReadOnly || file->ReadOnly();
      FMarkedReadOnly = FMarkedReadOnly || file->MarkedReadOnly();
    }
    if (FMarkedReadOnly) FReadOnly = true;
    TDataDirectoryLocks* locks = FDataDirectory.Locks();
    FDataTableLocks = (FExclusive || FMarkedReadOnly || locks == nullptr) ? nullptr : &locks->AddDataTable(TableName());
    // Another session may be writing the headers: read them under the
    // table's read lock, released again in every case.
    const bool locked = FDataTableLocks != nullptr && FDataTableLocks->ReadLock();
    try {
      ReadHeaders();
      if (Checks == TTableOpenChecks::Headers) CheckHeaders();
    } catch (...) {
      if (locked) IgnoringErrors([this] { FDataTableLocks->ReadUnlock(); });
      throw;
    }
    if (locked) FDataTableLocks->ReadUnlock();
  } catch (...) {
    IgnoringErrors([this, SystemOpen] { CloseTable(true, SystemOpen); });
    // A failed open leaves the table closed even when the close above
    // could not finish.
    CloseFiles();
    throw;
  }
}

// Only a missing index file is re-created, except for a repair: one that
// exists but cannot be read may be repaired, and re-creating it would drop
// every secondary index, unique constraint and the full-text definition.
// A repair re-creates one whose header or definitions it cannot read
// (truncated, of a wrong version or signature, a count past the slots),
// keeping the definitions that can still be read whole and sound, and
// rebuilds the indexes from the records.
void TDataTable::OpenIndexFile(TTableOpenChecks Checks) {
  try {
    FIndexFile->OpenFile();
  } catch (const ENIMBRAEngineError& e) {
    if (e.ErrorCode() == NIMBRA_OSENOENT) return RecreateIndexFile(std::nullopt);
    const bool unreadable = e.ErrorCode() == NIMBRA_READERR || e.ErrorCode() == NIMBRA_OLDVERSION ||
                            e.ErrorCode() == NIMBRA_BADSIGNATURE || e.ErrorCode() == NIMBRA_HEADERCORRUPT;
    if (Checks != TTableOpenChecks::RebuildUnreadableIndex || !unreadable) throw;
    FUnreadableIndexError = e.what();
    const std::optional<TIndexDefinitionSet> kept = FIndexFile->SalvageDefinitions();
    FUnreadableIndexDefinitionsKept = kept.has_value();
    RecreateIndexFile(kept);
  }
}

// A re-creation that fails (a full disk) deletes the file it made: half
// made, it would read as a damaged index at every later open, which only a
// repair could get past, and nothing in it is worth keeping.
void TDataTable::RecreateIndexFile(const std::optional<TIndexDefinitionSet>& Keep) {
  FMissingIndex = true;
  FIndexFile->CloseFile();
  FIndexFile->CreateFile();
  try {
    if (Keep) {
      FIndexFile->SetIndexCount(Keep->IndexCount);
      for (uint8_t pos = 0; pos <= Keep->IndexCount; ++pos) FIndexFile->SetIndexDefinition(pos, Keep->Slots[pos]);
      FIndexFile->SetIndexDefinition(kTextIndexPos, Keep->Slots[kTextIndexPos]);
    } else {
      FIndexFile->SetIndexDefinition(0, TIndexDefinitions::AutomaticPrimaryIndex());
      FIndexFile->SetIndexDefinition(kTextIndexPos, TIndexDefinitions::TextIndex());
    }
    FIndexFile->WriteHeader(true);
    FIndexFile->WriteIndexDefinitions(true);
  } catch (...) {
    IgnoringErrors([this] {
      FIndexFile->CloseFile();
      FIndexFile->DeleteFile();
    });
    throw;
  }
  FIndexFile->CloseFile();
  FIndexFile->OpenFile();
}

void TDataTable::CloseTable(bool FreeIfTemporary, bool SystemOpen) {
  if (!FIsOpen) return;
  if (!SystemOpen) DecUseCount();
  if (FUseCount > 0 || InTransaction()) return;
  if (IsRemote()) {
    UnlockAll(false);
    FIsOpen = false;
    return;
  }
  // A table in a transaction stays open until the transaction ends, so
  // there is nothing to roll back here. Shared tables are flushed by the
  // cursor at the end of each change; what a rolled-back
  // change could not write back is tried once more.
  if (FExclusive && !FReadOnly) {
    if (FreeIfTemporary && FTemporary)
      FreeBuffers(true, false, false);
    else
      FlushBuffers(true, false, false, false, false);
  } else if (!FReadOnly && HasPendingWrites()) {
    IgnoringErrors([this] {
      WriteLockTable();
      struct TUnlock {
        TDataTable& Table;
        ~TUnlock() { IgnoringErrors([this] { Table.WriteUnlockTable(); }); }
      } unlock{*this};
      FlushBuffers(false, false, false, false, false);
    });
  }
  ReleaseTableLocks();
  if (FDataDirectory.KeepTablesOpen() && !SystemOpen && !FExclusive) return;
  CloseFiles();
}

// The record, table and semaphore locks and the table's read and write
// locks of this session go with the table's last user.
void TDataTable::ReleaseTableLocks() {
  UnlockAll(false);
  UnlockAllSemaphores();
  ReadUnlockTable();
  WriteUnlockTable();
}

bool TDataTable::HasPendingWrites() const {
  for (TBufferedFile* file : OpenFiles())
    if (file->HasPendingWrites()) return true;
  return false;
}

void TDataTable::CloseFiles() {
  FIndexFile->CloseFile();
  FBlobFile->CloseFile();
  FDataFile->CloseFile();
  FMissingIndex = false;
  SetWrittenTo(false);
  FIsOpen = false;
}

// ---- A remote table ---------------------------------------------------------------------------

void TDataTable::UnpackStaticTableInfo(TWireReader& Reader, int64_t RemoteEngineVersion) {
  const bool read_only = Reader.UnpackBool();
  const bool marked_read_only = Reader.UnpackBool();
  UnpackDataFileInfo(Reader, RemoteEngineVersion, *FDataFile, FDataPassword);
  UnpackIndexFileInfo(Reader, *FIndexFile);
  UnpackBlobFileInfo(Reader, *FBlobFile);
  FMarkedReadOnly = marked_read_only;
  FReadOnly = read_only || marked_read_only;
}

void TDataTable::UnpackVariableTableInfo(TWireReader& Reader) {
  FDataFile->SetVariableTableInfo(ReadVariableTableInfo(Reader));
}

void TDataTable::SetVariableTableInfo(const TVariableTableInfo& Info) { FDataFile->SetVariableTableInfo(Info); }

// ---- Creating, deleting, renaming -----------------------------------------------------------

void TDataTable::CreateTable(const TDataTableDefinition& Definition, bool UseTemporaryFlag, bool IsResultSet) {
  ++FUseCount;
  FIsOpen = true;
  try {
    AssignTableParams(UseTemporaryFlag, IsResultSet);
    FDataFile->CreateFile();
    std::array<uint8_t, 16> digest{};
    if (Definition.Encrypted) {
      DataSession().AddPassword(Definition.Password);
      digest = GetDigestForPassword(Definition.Password);
    }
    FDataFile->SetFieldDefinitions(Definition.FieldDefinitions);
    FDataFile->UpdateHeader(Definition.LocaleID, Definition.UserMajorVersion, Definition.UserMinorVersion,
                            Definition.Encrypted, digest, Definition.Description, Definition.IndexPageSize,
                            Definition.BlobBlockSize, Definition.LastAutoIncID == -1 ? 0 : Definition.LastAutoIncID);
    FDataFile->WriteHeader(true);
    FDataFile->WriteFieldDefinitions();
    FDataFile->InitializeBuffers();

    FIndexFile->CreateFile();
    FIndexFile->AddPrimaryIndex(Definition.IndexDefinitions[0]);
    for (uint8_t pos = 1; pos <= Definition.NumberOfIndexes && pos < kTextIndexPos; ++pos)
      FIndexFile->AddSecondaryIndex(Definition.IndexDefinitions[pos]);
    FIndexFile->SetIndexDefinition(kTextIndexPos, Definition.IndexDefinitions[kTextIndexPos]);
    FIndexFile->WriteHeader(true);
    FIndexFile->WriteIndexDefinitions(true);
    FIndexFile->InitializeBuffers();

    if (FDataFile->BlobFieldCount() > 0) {
      FBlobFile->CreateFile();
      FBlobFile->WriteHeader(true);
      FBlobFile->InitializeBuffers();
    }
  } catch (...) {
    // Only files this call created are open here; one that could not be
    // created (open elsewhere, say) is left alone.
    for (TBufferedFile* file : {static_cast<TBufferedFile*>(FIndexFile.get()),
                                static_cast<TBufferedFile*>(FBlobFile.get()),
                                static_cast<TBufferedFile*>(FDataFile.get())}) {
      if (!file->IsOpen()) continue;
      IgnoringErrors([file] {
        file->CloseFile();
        file->DeleteFile();
      });
    }
    CloseFiles();
    DecUseCount();
    throw;
  }
}

void TDataTable::DeleteTable() {
  AssignTableParams(true, false);
  FDataFile->DeleteFile();
  FIndexFile->DeleteFile();
  if (FBlobFile->Exists()) FBlobFile->DeleteFile();
}

void TDataTable::RenameTable(TDataDirectory& NewDataDirectory, const std::string& NewTableName,
                             bool BackupExtensions) {
  AssignTableParams(true, false);
  TDataEngine& engine = DataEngine();
  const std::string base = NewDataDirectory.Directory() + ExtractTableName(NewTableName, engine.DataExtension());
  struct Kind {
    TBufferedFile* File;
    const std::string& Extension;
    const std::string& BackupExtension;
  };
  const Kind kinds[] = {{FDataFile.get(), engine.DataExtension(), engine.DataBackupExtension()},
                        {FIndexFile.get(), engine.IndexExtension(), engine.IndexBackupExtension()},
                        {FBlobFile.get(), engine.BlobExtension(), engine.BlobBackupExtension()}};
  // A move that fails (say a stray file already holds the new index name)
  // puts the files moved before it back, so the table is never split
  // across two names.
  std::vector<std::pair<TBufferedFile*, std::string>> moved;
  try {
    for (const Kind& kind : kinds) {
      const std::string new_name = base + (BackupExtensions ? kind.BackupExtension : kind.Extension);
      if (BackupExtensions) DeleteIfExists(engine, new_name, NewDataDirectory.InMemory());
      if (!kind.File->Exists()) continue;
      const std::string old_name = kind.File->FileName();
      kind.File->RenameFile(new_name);
      moved.emplace_back(kind.File, old_name);
    }
  } catch (...) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      try {
        it->first->RenameFile(it->second);
      } catch (...) {
        // The original error is the one to report.
      }
    }
    throw;
  }
}

void TDataTable::EmptyTable() {
  ClearHeaders();
  FreeBuffers(true, false, false);
}

void TDataTable::EmptyIndex() {
  ClearIndexHeader();
  FIndexFile->FreeBuffers();
}

// ---- Index backup ---------------------------------------------------------------------------

std::string TDataTable::IndexBackupName(const TDataDirectory& Directory) const {
  const TDataEngine& engine = DataEngine();
  return Directory.Directory() + AddFileExt(TableName(), engine.DataExtension(), engine.IndexBackupExtension());
}

void TDataTable::InternalBackupIndex(TDataDirectory& TempDataDirectory) {
  FlushBuffers(false, false, false, false, false);
  FIndexFile->CopyToFile(IndexBackupName(TempDataDirectory), 0, nullptr, nullptr, 0);
}

void TDataTable::InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly, bool RemoveBackup) {
  TDataEngine& engine = DataEngine();
  const std::string backup = IndexBackupName(TempDataDirectory);
  const bool temp_in_memory = TempDataDirectory.InMemory();
  if (!RemoveOnly) {
    FIndexFile->CopyFromFile(backup, nullptr, nullptr, 0);
    // The cached pages and the header in memory describe the file that was
    // just replaced; a later flush of them would write over the restored
    // index.
    FIndexFile->FreeBuffers();
    FIndexFile->ReadHeader();
    FIndexFile->ReadIndexDefinitions();
  }
  if (RemoveBackup) {
    DeleteIfExists(engine, backup, temp_in_memory);
    return;
  }
  if (&TempDataDirectory == &FDataDirectory || !engine.FileExists(backup, temp_in_memory, false)) return;
  TEngineFile copy(engine);
  copy.SetFileName(backup);
  copy.SetInMemory(temp_in_memory);
  try {
    copy.OpenFile();
    copy.CopyToFile(IndexBackupName(FDataDirectory), 0, nullptr, nullptr, 0);
  } catch (...) {
    IgnoringErrors([&copy] {
      copy.CloseFile();
      copy.DeleteFile();
    });
    throw;
  }
  copy.CloseFile();
  copy.DeleteFile();
}

// ---- Writing and dropping -------------------------------------------------------------------

void TDataTable::FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader,
                              bool ForceOSFlush) {
  if (FReadOnly) return;
  if (InTransaction()) {
    UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
    return;
  }
  if (ForceOSFlush || ForceBufferFlush())
    FlushSynced(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
  else
    FlushInPlace(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
}

// Each file's blocks, header and definitions in turn; the data header is
// rewritten whenever the index or BLOB header was.
void TDataTable::FlushInPlace(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader) {
  bool data_header = false;
  if (FDataFile->IsOpen()) {
    const bool written = FDataFile->FlushBuffers();
    data_header = FDataFile->WriteHeader(ForceDataHeader || written);
    FDataFile->WriteFieldDefinitions();
    if (AdjustBuffers) FDataFile->AdjustBuffers();
  }
  bool other_header = false;
  if (FIndexFile->IsOpen()) {
    const bool written = FIndexFile->FlushBuffers();
    other_header = FIndexFile->WriteHeader(ForceIndexHeader || written);
    FIndexFile->WriteIndexDefinitions(false);
    if (AdjustBuffers) FIndexFile->AdjustBuffers();
  }
  if (HasBlobFields()) {
    const bool written = FBlobFile->FlushBuffers();
    other_header = FBlobFile->WriteHeader(ForceBlobHeader || written) || other_header;
    if (AdjustBuffers) FBlobFile->AdjustBuffers();
  }
  if (FDataFile->IsOpen() && !data_header && other_header) FDataFile->WriteHeader(true);
}

// Blocks of every open file first; then the headers and definitions, the
// data header last as the one change signal. A file whose header or
// definitions place records, pages or blocks anew has its blocks synced
// before they are written, so that after a power loss a header never
// describes blocks that did not reach the disk; any other file (its header
// changes only its stamp) is synced once, blocks and header together,
// before the data header is written. The data file is synced last: when its
// header is on the disk, so is everything the commit wrote.
void TDataTable::FlushSynced(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader) {
  const bool data_open = FDataFile->IsOpen();
  const bool index_open = FIndexFile->IsOpen();
  const bool blob_open = HasBlobFields();
  const bool data_blocks = data_open && FDataFile->FlushBuffers();
  const bool index_blocks = index_open && FIndexFile->FlushBuffers();
  const bool blob_blocks = blob_open && FBlobFile->FlushBuffers();
  const bool data_first = data_blocks && (FDataFile->HeaderLayoutChanged() || FDataFile->FieldsAreDirty());
  const bool index_first = index_blocks && (FIndexFile->HeaderLayoutChanged() || FIndexFile->IndexesAreDirty());
  const bool blob_first = blob_blocks && FBlobFile->HeaderLayoutChanged();
  if (data_first) FDataFile->Flush();
  if (index_first) FIndexFile->Flush();
  if (blob_first) FBlobFile->Flush();

  bool index_header = false;
  bool index_definitions = false;
  bool blob_header = false;
  bool data_written = false;
  if (index_open) {
    index_header = FIndexFile->WriteHeader(ForceIndexHeader || index_blocks);
    index_definitions = FIndexFile->WriteIndexDefinitions(false);
  }
  if (blob_open) blob_header = FBlobFile->WriteHeader(ForceBlobHeader || blob_blocks);
  // The index and BLOB files reach the disk before the data header is
  // written: a data header that counts a new record never precedes its keys.
  if (index_header || index_definitions || (index_blocks && !index_first)) FIndexFile->Flush();
  if (blob_header || (blob_blocks && !blob_first)) FBlobFile->Flush();
  if (data_open) {
    const bool definitions = FDataFile->WriteFieldDefinitions();
    const bool header = FDataFile->WriteHeader(ForceDataHeader || data_blocks || index_header || blob_header);
    data_written = definitions || header;
  }
  if (data_written || (data_blocks && !data_first)) FDataFile->Flush();

  if (AdjustBuffers) {
    for (TBufferedFile* file : OpenFiles()) file->AdjustBuffers();
  }
}

void TDataTable::UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader, bool UpdateBlobHeader) {
  if (UpdateDataHeader && FDataFile->IsOpen()) FDataFile->UpdateHeaderStamp();
  if (UpdateIndexHeader && FIndexFile->IsOpen()) FIndexFile->UpdateHeaderStamp();
  if (UpdateBlobHeader && HasBlobFields()) FBlobFile->UpdateHeaderStamp();
}

void TDataTable::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
  for (TBufferedFile* file : OpenFiles()) {
    file->FreeBuffers();
    if (AdjustBuffers) file->AdjustBuffers();
    if (ReadHeaders) file->ReadHeader();
  }
  if (ReadIndexes && FIndexFile->IsOpen()) FIndexFile->ReadIndexDefinitions();
}

void TDataTable::FlushOSBuffers() {
  if (FReadOnly || ForceBufferFlush()) return;
  for (TBufferedFile* file : OpenFiles()) file->Flush();
}

// ---- Transactions -----------------------------------------------------------------------------

void TDataTable::StartTransaction() {
  if (FReadOnly || InTransaction()) return;
  if (!IsRemote()) {
    // Earlier changes of an exclusive table are its own, not the
    // transaction's: a rollback must not take them away.
    if (FExclusive) FlushBuffers(false, false, false, false, false);
    if (FDataTableLocks != nullptr) {
      // Under the database transaction lock the entry is covered already.
      const bool taken = FDataDirectory.RestrictedTransaction() ? FDataTableLocks->TransLock() : true;
      if (taken) {
        try {
          PerformChangeDetection();
        } catch (...) {
          if (FDataDirectory.RestrictedTransaction()) IgnoringErrors([this] { FDataTableLocks->TransUnlock(); });
          throw;
        }
      }
    }
  }
  SetInTransaction(true);
}

void TDataTable::CommitTransaction(bool ForceFlush, bool ReleaseLocks) {
  if (FReadOnly || !InTransaction()) return;
  const bool restricted = FDataDirectory.RestrictedTransaction();
  // A refused write region fails the commit before anything is written:
  // the table stays in the transaction with its changes.
  const bool region = restricted && !IsRemote() && FDataTableLocks != nullptr;
  if (region) FDataTableLocks->WriteLock(false);
  SetInTransaction(false);
  if (!IsRemote()) {
    try {
      FlushCommit(ForceFlush, ReleaseLocks, region);
    } catch (...) {
      // Left dirty outside the transaction, the unwritten rest would go out
      // with the next flush as if committed, and the rollback would skip
      // the table: drop it all and stay in the transaction.
      SetInTransaction(true);
      IgnoringErrors([this] { FreeBuffers(true, true, false); });
      throw;
    }
    if (restricted && ReleaseLocks && FDataTableLocks != nullptr) FDataTableLocks->TransUnlock();
  }
  if (!ReleaseLocks) SetInTransaction(true);
  UnlockAll(true);
}

void TDataTable::FlushCommit(bool ForceFlush, bool ReleaseLocks, bool Region) {
  try {
    FlushBuffers(ReleaseLocks, false, false, false, ForceFlush);
  } catch (...) {
    if (Region) IgnoringErrors([this] { FDataTableLocks->WriteUnlock(false); });
    throw;
  }
  if (Region) FDataTableLocks->WriteUnlock(false);
}

void TDataTable::RollbackTransaction() {
  if (FReadOnly || !InTransaction()) return;
  SetInTransaction(false);
  std::exception_ptr error;
  if (!IsRemote()) {
    try {
      FreeBuffers(true, true, false);
    } catch (...) {
      error = std::current_exception();
    }
  }
  try {
    UnlockAll(true);
    if (!IsRemote() && FDataDirectory.RestrictedTransaction() && FDataTableLocks != nullptr) {
      FDataTableLocks->TransUnlock();
    }
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

// ---- Headers ----------------------------------------------------------------------------------

void TDataTable::ReadHeaders() {
  FDataFile->ReadHeader();
  FIndexFile->ReadHeader();
  if (HasBlobFields()) FBlobFile->ReadHeader();
}

void TDataTable::CheckHeaders() {
  FDataFile->CheckHeader();
  if (!FMissingIndex) FIndexFile->CheckHeader();
  if (HasBlobFields()) FBlobFile->CheckHeader();
}

bool TDataTable::RepairHeaders(TStorageCursor* Cursor, bool VerifyOnly, bool& DataValid, bool& IndexValid,
                               bool& BlobValid) {
  DataValid = FDataFile->RepairHeader(Cursor, VerifyOnly);
  if (!VerifyOnly && FDataFile->HeaderRepairRefused()) {
    IndexValid = BlobValid = false;
    return false;
  }
  IndexValid = FIndexFile->RepairHeader(Cursor, VerifyOnly);
  BlobValid = HasBlobFields() ? FBlobFile->RepairHeader(Cursor, VerifyOnly) : true;
  return true;
}

void TDataTable::ClearHeaders() {
  for (TBufferedFile* file : OpenFiles()) file->ClearHeader();
}

void TDataTable::ClearIndexHeader() {
  if (FIndexFile->IsOpen()) FIndexFile->ClearHeader();
}

void TDataTable::UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                                  bool NewEncrypted, const std::string& NewPassword,
                                  const std::string& NewDescription, int32_t NewIndexPageSize,
                                  int32_t NewBlobBlockSize, int32_t NewLastAutoIncID) {
  const std::array<uint8_t, 16> digest = NewEncrypted ? GetDigestForPassword(NewPassword) : std::array<uint8_t, 16>{};
  FDataFile->UpdateHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, digest,
                          NewDescription, NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID);
}

// ---- Passwords --------------------------------------------------------------------------------

TDataPassword* TDataTable::CheckForDigest(const std::array<uint8_t, 16>& Value) const {
  return DataSession().FindPasswordByDigest(Value);
}

TDataPassword* TDataTable::GetDataPassword(const std::string& Value) const {
  return DataSession().GetDataPassword(Value);
}

bool TDataTable::AskForPassword() { return DataSession().AskForPassword(); }

void TDataTable::VerifyDigest(const std::array<uint8_t, 16>& Value) {
  for (;;) {
    if (TDataPassword* password = CheckForDigest(Value)) {
      FDataPassword.Copy(*password);
      return;
    }
    if (!AskForPassword()) RaiseTableError(NIMBRA_NOTSUFFTABLERIGHTS);
  }
}

std::array<uint8_t, 16> TDataTable::GetDigestForPassword(const std::string& Value) {
  for (;;) {
    if (TDataPassword* password = GetDataPassword(Value)) {
      FDataPassword.Copy(*password);
      return FDataPassword.StoredDigest();
    }
    if (!AskForPassword()) RaiseTableError(NIMBRA_NOTSUFFTABLERIGHTS);
  }
}

}  // namespace nimbra
