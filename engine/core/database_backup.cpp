/*
 * Writes the tables of a database into one sequential file and reads them back. WriteBackupFile
 * and ReadHeader are the two halves of the header, BackupTable and TRestoreRun::ReadSection the
 * two halves of a table section. Fields are found by their order alone, so a change on one side
 * needs the same change on the other. Restore stages the requested tables and skips the others
 * before it replaces any live file. Backup and Restore hold the database locks through
 * TUnlockScope and turn a caught exception into a log line and a false result.
 */
#include "engine/core/database_backup.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/core/table_swap.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "engine/util/locale_compare.h"
#include "engine/util/os_error_map.h"
#include "engine/util/os_file.h"
#include "engine/util/paths.h"
#include "engine/util/text_form.h"
#include "platform/rtl/clock.h"

namespace nimbra {

namespace {

std::string NowText() { return DateTimeToAnsiStr(true, plat::Now()); }

// Caller-supplied table entries pass through here for both backup and restore, so blanks, an
// extension or an overlong name are treated alike on both sides.
std::string TableNameOf(const TDataEngine& Engine, const std::string& Entry) {
  return ExtractTableName(TrimBlanks(Entry), Engine.DataExtension()).substr(0, TDataDirectory::kMaxNameLength);
}

// Accepts either slash on every platform: "a/b\c.x" gives "c.x", and a path without a slash comes
// back unchanged.
std::string FilePart(const std::string& Path) {
  const size_t slash = Path.find_last_of("/\\");
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// ---- Writing --------------------------------------------------------------------------------

void WriteInt32(TEngineFile& File, int32_t Value) {
  uint8_t bytes[4];
  PutLEInt32(bytes, Value);
  File.Write(bytes, 4);
}

void WriteInt64(TEngineFile& File, int64_t Value) {
  uint8_t bytes[8];
  PutLE64(bytes, static_cast<uint64_t>(Value));
  File.Write(bytes, 8);
}

// The stepped progress of one file copy, named after the table's own file
// (for a restore, the file the staged one will become).
struct TProgress {
  TDataDirectory* Directory;
  std::string StepFile;
  // The copy routines hand back only an untyped pointer, so ClientData must be the TProgress given
  // to that same copy. The file name they report is ignored in favour of StepFile; otherwise a
  // restore would show the staged name.
  static void Callback(void* ClientData, std::string_view, uint16_t PercentDone) {
    auto* progress = static_cast<TProgress*>(ClientData);
    progress->Directory->DoSteppedProgress(progress->StepFile, PercentDone);
  }
};

// ---- Reading: every count and length is checked before use ------------------------------

int32_t ReadInt32(TEngineFile& File) {
  uint8_t bytes[4];
  File.Read(bytes, 4, false);
  return GetLEInt32(bytes);
}

int64_t ReadInt64(TEngineFile& File) {
  uint8_t bytes[8];
  File.Read(bytes, 8, false);
  return static_cast<int64_t>(GetLE64(bytes));
}

std::string ReadName(TEngineFile& File) {
  std::string name;
  File.ReadString(name, false);
  return name;
}

[[noreturn]] void RaiseInvalid(TDataEngine& Engine, const std::string& Name) {
  Engine.RaiseError(NIMBRA_BADSIGNATURE, {.TableName = Name});
}

struct THeader {
  std::string Description;
  plat::TDateTime DateTime = 0;
};

// The header up to the table names, which go to Tables one by one: a stated
// count sizes nothing. What was read before an error stays in Header and
// Tables.
void ReadHeader(TDataEngine& Engine, TEngineFile& File, const std::string& BackupName, THeader& Header,
                plat::TStrings* Tables) {
  uint8_t digest[16];
  File.Read(digest, 16, false);
  const TMD5Digest found = GetDigestBytes(digest);
  // Hashed once, on the first call. The length 10 leaves out the literal's terminating zero.
  static const TMD5Digest kDefault = MD5Buffer("NIMBRA_SIG", 10);
  if (found != Engine.SignatureDigest() && found != kDefault) RaiseInvalid(Engine, BackupName);
  // The value is dropped, but the read is needed: it moves the position from offset 16 to 24,
  // where the date starts.
  ReadInt64(File);
  uint8_t date[8];
  File.Read(date, 8, false);
  Header.DateTime = GetLEDouble(date);
  File.ReadString(Header.Description, false);
  const int32_t count = ReadInt32(File);
  // Without this check a negative count would skip the loop and pass for a backup with no tables.
  // Zero is accepted and means just that.
  if (count < 0) RaiseInvalid(Engine, BackupName);
  for (int32_t i = 0; i < count; ++i) {
    std::string name = ReadName(File);
    if (Tables != nullptr) Tables->Add(name);
  }
}

// A file name from a backup: a plain name in the database folder, never a
// path, a dot name or the lock file.
void CheckStoredName(TDataEngine& Engine, const std::string& Name) {
  // Both slashes are refused whatever the platform, and the lock file is matched without regard to
  // case. Names that IsSwapFileName recognises are refused as well, which keeps stored names apart
  // from those of the swap files.
  const bool bad = Name.empty() || Name.find_first_of("/\\") != std::string::npos || Name == "." || Name == ".." ||
                   SameTextIgnoreCase(Name, Engine.LockFileName()) || IsSwapFileName(Name);
  if (bad) RaiseInvalid(Engine, Name);
}

// The name of one of a section's other files: the data file's table name
// with that kind's extension, and no repeat of another name of the section.
void CheckSectionName(TDataEngine& Engine, const std::string& Name, const std::string& Table,
                      const std::string& Extension) {
  CheckStoredName(Engine, Name);
  if (!SameTextIgnoreCase(Name, Table + Extension)) RaiseInvalid(Engine, Name);
}

// ---- One restore --------------------------------------------------------------------------

class TRestoreRun {
 public:
  // The calls must come in this order: ReadSection once per table in the header, then
  // CheckTargetsFree, StageAll and SwapAll, with DiscardAll after a failure at any point. The run
  // keeps references to the directory and the backup file, so both must outlive it.
  TRestoreRun(TDataDirectory& Directory, TEngineFile& Backup, const plat::TStrings& Requested)
      : FDirectory(Directory), FEngine(Directory.DataEngine()), FBackup(Backup) {
    for (int32_t i = 0; i < Requested.Count(); ++i) FRequested.push_back(TableNameOf(FEngine, Requested.Strings(i)));
  }

  // Consumes one whole section even when its table was not requested, because the next section
  // starts where this one ends. For such a table the stager and entry stay null, and CopyFile only
  // moves past the data.
  void ReadSection() {
    const std::string data_name = ReadName(FBackup);
    // Checked before anything is derived from the name, since the table name taken from it decides
    // which files the stager writes.
    CheckStoredName(FEngine, data_name);
    const std::string& data_ext = FEngine.DataExtension();
    if (!SameTextIgnoreCase(ExtractFileExtension(data_name), data_ext)) RaiseInvalid(FEngine, data_name);
    const std::string table = ExtractTableName(data_name, data_ext);
    const int32_t blob_fields = ReadInt32(FBackup);
    if (blob_fields < 0) RaiseInvalid(FEngine, data_name);
    const std::string* entry = Requested(table);
    TTableStager* stager = nullptr;
    if (entry != nullptr) {
      FDirectory.DoLog("Starting restore of table " + *entry);
      FStagers.push_back(std::make_unique<TTableStager>(FEngine, FDirectory.Directory(), table,
                                                        FDirectory.InMemory()));
      // The raw pointer stays valid while FStagers grows: the vector moves its unique_ptrs, not
      // the stagers they own.
      stager = FStagers.back().get();
    }
    CopyFile(stager, entry, TSwapKind::Data, data_name, " (data) ");
    // NextName is evaluated as an argument, before the body of CopyFile runs, so the name is taken
    // from the backup ahead of the size that follows it.
    CopyFile(stager, entry, TSwapKind::Index, NextName(table, FEngine.IndexExtension()), " (indexes) ");
    // With a BLOB field count of 0 the writer stores no third file. Reading a name here anyway
    // would swallow the start of the next section.
    if (blob_fields > 0) CopyFile(stager, entry, TSwapKind::Blob, NextName(table, FEngine.BlobExtension()), " (BLOBs) ");
    if (entry != nullptr) FDirectory.DoLog("Restore of table " + *entry + " completed");
  }

  // Every target table must be free: opened anywhere, it refuses 11013
  // before anything changes.
  void CheckTargetsFree() {
    for (const auto& stager : FStagers) {
      for (TSwapKind kind : {TSwapKind::Data, TSwapKind::Index, TSwapKind::Blob}) {
        const std::string live = stager->LiveName(kind);
        // An in-memory database has no OS files to probe, and a file that does not exist yet
        // cannot be held open by anyone.
        if (FDirectory.InMemory() || !OSFileExists(live)) continue;
        const TOSFileHandle probe = OSFileOpen(live, false, true, false, false);
        if (probe == kInvalidOSFileHandle) FEngine.RaiseError(NIMBRA_OSEACCES, {.TableName = stager->TableName()});
        // The probe is closed at once, so it proves the file free only for that moment. SwapAll
        // therefore still has to cope with a table opened in between.
        OSFileClose(probe);
      }
    }
  }

  // Kept apart from the swaps: if staging fails for the third table, no table has been swapped yet
  // and DiscardAll can still drop every set.
  void StageAll() {
    for (const auto& stager : FStagers) stager->Stage();
  }

  // Table by table: a table opened since the check makes only its own swap
  // fail; the tables before it stay restored, the rest stay as they were.
  void SwapAll() {
    for (const auto& stager : FStagers) {
      try {
        stager->Swap();
      } catch (const ENIMBRAEngineError&) {
        FDirectory.DoLog("Table " + stager->TableName() + " not restored: it is in use");
        throw;
      }
    }
  }

  void DiscardAll() {
    for (const auto& stager : FStagers) {
      // A swapped set is already the live table and must stay. If the second of three swaps fails,
      // the first table keeps its restored files and the sets not swapped are discarded.
      if (!stager->IsSwapped()) stager->Discard();
    }
  }

 private:
  // Returns the caller's own spelling for the log lines, or null when the table was not asked for.
  // The pointer leads into FRequested, which is filled only in the constructor, so it stays valid
  // for the whole run.
  const std::string* Requested(const std::string& Table) const {
    for (const std::string& name : FRequested) {
      if (SameTextIgnoreCase(name, Table)) return &name;
    }
    return nullptr;
  }

  std::string NextName(const std::string& Table, const std::string& Extension) {
    std::string name = ReadName(FBackup);
    CheckSectionName(FEngine, name, Table, Extension);
    return name;
  }

  // Stager and Entry are either both set or both null; ReadSection sets them together. That is why
  // Entry is dereferenced below after a check of Stager alone.
  void CopyFile(TTableStager* Stager, const std::string* Entry, TSwapKind Kind, const std::string& Name,
                const char* What) {
    const int64_t size = ReadInt64(FBackup);
    if (size < 0) RaiseInvalid(FEngine, Name);
    if (Stager == nullptr) {
      // The size is that of the original file, while the stored copy may be compressed and differ
      // in length. Adding the size to the file position would therefore not reliably reach the
      // next field.
      FBackup.SkipFrom(FBackup, size);
      return;
    }
    FDirectory.DoLog("Restoring table " + *Entry + What + std::to_string(size) + " bytes");
    TProgress progress{&FDirectory, Stager->LiveName(Kind)};
    Stager->Create(Kind).CopyFrom(FBackup, size, &progress, &TProgress::Callback, FDirectory.ProgressPercent());
    Stager->Finish(Kind);
  }

  TDataDirectory& FDirectory;
  TDataEngine& FEngine;
  TEngineFile& FBackup;
  std::vector<std::string> FRequested;
  std::vector<std::unique_ptr<TTableStager>> FStagers;
};

// Releases a database-level lock on every way out; a failed release on the
// normal way raises.
template <typename Unlock>
class TUnlockScope {
 public:
  explicit TUnlockScope(Unlock Step) : FStep(Step) {}
  ~TUnlockScope() {
    // The destructor may run while another exception unwinds the stack, where a second one
    // escaping would end the program, so errors of the unlock step are swallowed here.
    if (FActive) IgnoringErrors(FStep);
  }
  void Release() {
    // Cleared before the step runs: if the unlock raises, the destructor does not try it a second
    // time.
    FActive = false;
    FStep();
  }
  TUnlockScope(const TUnlockScope&) = delete;
  TUnlockScope& operator=(const TUnlockScope&) = delete;

 private:
  Unlock FStep;
  bool FActive = true;
};

}  // namespace

// ---- Backup ---------------------------------------------------------------------------------

namespace {

// 11013 for a backup name that is a file of the database itself.
void CheckBackupTarget(TDataDirectory& Directory, const std::string& BackupName) {
  if (Directory.InMemory()) return;
  TDataEngine& engine = Directory.DataEngine();
  std::error_code error;
  const std::filesystem::path target = std::filesystem::path(BackupName).parent_path();
  const auto folder = std::filesystem::weakly_canonical(Directory.Directory(), error);
  // A bare name such as "nightly.bak" has an empty parent path, so "." stands in for the current
  // folder. Resolving both folders first lets a relative path or a link compare equal to the full
  // path of the same place.
  const auto target_folder = std::filesystem::weakly_canonical(target.empty() ? "." : target, error);
  if (folder != target_folder) return;
  const std::string name = FilePart(BackupName);
  const std::string ext = ExtractFileExtension(name);
  // The extension alone decides, so a name is refused even when no table of that name exists at
  // present.
  if (SameTextIgnoreCase(name, engine.LockFileName()) || SameTextIgnoreCase(ext, engine.DataExtension()) ||
      SameTextIgnoreCase(ext, engine.IndexExtension()) || SameTextIgnoreCase(ext, engine.BlobExtension())) {
    engine.RaiseError(NIMBRA_OSEACCES, {.TableName = BackupName});
  }
}

// Writes name, size and copy, the order in which NextName and CopyFile read them. The data file
// cannot go through here, because its BLOB field count sits between name and size.
void CopyTableFile(TDataDirectory& Directory, TEngineFile& Out, TEngineFile& From, const std::string& Table,
                   const char* What, uint8_t Compression) {
  const int64_t size = From.GetSize();
  Out.WriteString(FilePart(From.FileName()));
  WriteInt64(Out, size);
  Directory.DoLog("Backing up table " + Table + What + std::to_string(size) + " bytes");
  TProgress progress{&Directory, From.FileName()};
  From.CopyTo(Out, Compression, &progress, &TProgress::Callback, Directory.ProgressPercent());
}

void BackupTable(TDataDirectory& Directory, TEngineFile& Out, const std::string& Table, uint8_t Compression) {
  Directory.DoLog("Starting backup of table " + Table);
  TDataTable* table = Directory.OpenDataTable(Table, Table, false, false, false, false, false, TTableOpenChecks::Headers);
  try {
    TDataFile& data = table->DataFile();
    const int64_t size = data.GetSize();
    Out.WriteString(FilePart(data.FileName()));
    WriteInt32(Out, table->BlobFieldCount());
    WriteInt64(Out, size);
    Directory.DoLog("Backing up table " + Table + " (data) " + std::to_string(size) + " bytes");
    TProgress progress{&Directory, data.FileName()};
    data.CopyTo(Out, Compression, &progress, &TProgress::Callback, Directory.ProgressPercent());
    CopyTableFile(Directory, Out, table->IndexFile(), Table, " (index) ", Compression);
    if (table->BlobFieldCount() > 0) CopyTableFile(Directory, Out, table->BlobFile(), Table, " (BLOBs) ", Compression);
    Directory.DoLog("Backup of table " + Table + " completed");
  } catch (...) {
    // A failing close is ignored here so that the error which stopped the copy is the one that
    // reaches the caller. On the normal path below, a failing close does raise and fails the
    // backup.
    IgnoringErrors([&] { Directory.CloseDataTable(table, false, false, false, false); });
    throw;
  }
  Directory.CloseDataTable(table, false, false, false, false);
}

void WriteBackupFile(TDataDirectory& Directory, TEngineFile& Out, const std::string& Description,
                     uint8_t Compression, const plat::TStrings& Tables) {
  TDataEngine& engine = Directory.DataEngine();
  // The fixed part is 16 bytes of digest, 8 of version and 8 of date, written in one go.
  // ReadHeader takes it back in the same three pieces.
  uint8_t head[32];
  PutDigestBytes(head, engine.SignatureDigest());
  PutLE64(head + 16, static_cast<uint64_t>(TDatabaseBackup::kBackupVersion));
  PutLEDouble(head + 24, plat::Now());
  Out.Write(head, 32);
  Out.WriteString(Description);
  WriteInt32(Out, Tables.Count());
  // All names precede the first section, so two passes are needed. Keeping the normalised names
  // makes the sections follow the header's list in the same order and number, which Restore relies
  // on when it counts sections.
  std::vector<std::string> names;
  for (int32_t i = 0; i < Tables.Count(); ++i) {
    names.push_back(TableNameOf(engine, Tables.Strings(i)));
    Out.WriteString(names.back());
  }
  for (const std::string& name : names) BackupTable(Directory, Out, name, Compression);
}

}  // namespace

bool TDatabaseBackup::Backup(const std::string& BackupName, const std::string& BackupDescription,
                             uint8_t Compression, const plat::TStrings& BackupTables) {
  TDataDirectory& db = FDirectory;
  TDataEngine& engine = db.DataEngine();
  db.CheckTransaction();
  const std::string name = db.ProperDataDirectoryName();
  db.DoLog("Backup of database " + name + " started at " + NowText());
  try {
    TDataDirectoryLocks* locks = db.Locks();
    if (locks != nullptr) locks->TransLockDataDirectory();
    // Created only after the lock call has returned, so a lock that could not be taken is not
    // released. Without a locks object both steps do nothing.
    TUnlockScope unlock([locks] {
      if (locks != nullptr) locks->TransUnlockDataDirectory();
    });
    CheckBackupTarget(db, BackupName);
    // Target and compression level (0 to 9) are checked before the draft is created, so a refused
    // call leaves no file behind.
    if (Compression > 9) engine.RaiseError(NIMBRA_COMPRESS, {.TableName = BackupName});
    const std::string draft = BackupName + ".partial";
    TEngineFile out(engine);
    out.SetFileName(draft);
    out.CreateFile();
    db.DoLog("Backup file " + BackupName + " created");
    try {
      WriteBackupFile(db, out, BackupDescription, Compression, BackupTables);
      // The order matters: the contents are flushed and the file closed before the draft takes the
      // final name, so that name is given only to a completely written backup.
      out.Flush();
      out.CloseFile();
      if (!OSFileReplace(draft, BackupName)) {
        engine.RaiseError(OSErrorToEngineError(LastOSError()), {.TableName = BackupName});
      }
    } catch (...) {
      // Two separate guards, so a failing close does not prevent the delete, and neither can
      // replace the error being rethrown.
      IgnoringErrors([&] { out.CloseFile(); });
      IgnoringErrors([&] { out.DeleteFile(); });
      throw;
    }
    db.DoLog("Backup of database " + name + " completed at " + NowText());
    unlock.Release();
    return true;
  } catch (const std::exception& e) {
    // The unlock scope has already been destroyed by stack unwinding when this handler runs, so
    // the line is logged after the transaction lock was given up.
    db.DoLog("Error during backup of database " + name + " - " + e.what());
    return false;
  }
}

bool TDatabaseBackup::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                 plat::TDateTime& BackupDateTime, plat::TStrings& BackupTables) {
  BackupTables.Clear();
  try {
    TEngineFile in(FDirectory.DataEngine());
    in.SetFileName(BackupName);
    in.SetExclusive(true);
    in.OpenFile();
    THeader header;
    try {
      ReadHeader(FDirectory.DataEngine(), in, BackupName, header, &BackupTables);
    } catch (...) {
      // Passes on what was read before the failure, then lets the outer handler answer false. A
      // wrong signature yields an empty description and date 0; a break among the table names
      // yields the description, the date and the names read so far.
      BackupDescription = header.Description;
      BackupDateTime = header.DateTime;
      throw;
    }
    BackupDescription = header.Description;
    BackupDateTime = header.DateTime;
    return true;
  } catch (...) {
    return false;
  }
}

bool TDatabaseBackup::Restore(const std::string& BackupName, const plat::TStrings& BackupTables) {
  TDataDirectory& db = FDirectory;
  TDataEngine& engine = db.DataEngine();
  db.CheckTransaction();
  const std::string name = db.ProperDataDirectoryName();
  db.DoLog("Restore of database " + name + " started at " + NowText());
  try {
    TDataDirectoryLocks* locks = db.Locks();
    if (locks != nullptr) locks->TransLockDataDirectory();
    TUnlockScope unlock([locks] {
      if (locks != nullptr) locks->TransUnlockDataDirectory();
    });
    TEngineFile in(engine);
    in.SetFileName(BackupName);
    in.SetExclusive(true);
    in.OpenFile();
    db.DoLog("Backup file " + BackupName + " read");
    // Taken only once the backup is open, so a missing or unreadable file fails without ever
    // asking for the write lock.
    if (locks != nullptr) locks->TransWriteLockDataDirectory();
    TUnlockScope write_unlock([locks] {
      if (locks != nullptr) locks->TransWriteUnlockDataDirectory();
    });
    // Declared outside the inner try so that its handler can still reach the staged sets, and
    // after both unlock scopes so that it is destroyed while the locks are held.
    TRestoreRun run(db, in, BackupTables);
    try {
      THeader header;
      plat::TStringList names;
      ReadHeader(engine, in, BackupName, header, &names);
      // Only the number of names matters here: each section identifies its table by its own data
      // file name. Reading them all before the first check means a damaged last section stops the
      // restore with every live table untouched.
      for (int32_t i = 0; i < names.Count(); ++i) run.ReadSection();
      run.CheckTargetsFree();
      run.StageAll();
      run.SwapAll();
    } catch (...) {
      run.DiscardAll();
      throw;
    }
    // Released in the reverse order of taking, the write lock before the transaction lock. On a
    // failure the destructors run in that same order.
    write_unlock.Release();
    in.CloseFile();
    db.DoLog("Restore of database " + name + " completed at " + NowText());
    unlock.Release();
    return true;
  } catch (const std::exception& e) {
    db.DoLog("Error during restore of database " + name + " - " + e.what());
    return false;
  }
}

}  // namespace nimbra
