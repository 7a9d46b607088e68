/*
 * Keeps the table slots of one database in step with its lock file and places byte-range locks on
 * that same file. Open publishes a new file or loads an existing one, and falls back to read-only
 * when neither works. The in-memory list mirrors the slots, and FUpdateCount tells whether the
 * file has changed since this session last read or wrote it. Adding a table runs as lock, reread,
 * append, rewrite, unlock, so that sessions agree on IDs. The database-wide locks also mark each
 * entry, and entries appended later take the same marks from the two flags.
 */
#include "engine/core/data_directory_locks.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/core/random.h"
#include "engine/storage/engine_compare.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/physical_file.h"
#include "engine/util/lock_wait.h"
#include "engine/util/os_file.h"
#include "platform/rtl/clock.h"

namespace nimbra {
namespace {

constexpr int32_t kHeaderSize = 8;  // UpdateCount and Size

// Raised when the database is open elsewhere in the other lock mode; Open
// lets only this through.
struct TModeRefused {};

}  // namespace

TDataDirectoryLocks::TDataDirectoryLocks(TLockFileDatabase& Owner)
    : FDataDirectory(Owner), FLockFile(Owner.DataEngine()) {}

TDataDirectoryLocks::~TDataDirectoryLocks() { FLockFile.CloseFile(); }

int64_t TDataDirectoryLocks::LockFileLockOffset() const {
  // The region ends just below FileLockByte: with 0xFFFFFFFF and a range of 65,535 it starts at
  // 0xFFFF0000.
  return DataEngine().FileLockByte() - DataEngine().FileLockRange();
}

int64_t TDataDirectoryLocks::TransLockByte() const { return DataEngine().TransLockByte(); }

int64_t TDataDirectoryLocks::TransWriteLockOffset() const {
  // The range spans the read/write regions of all possible tables: 4,096 tables x 65,535 bytes =
  // 268,431,360 bytes.
  return DataEngine().TransWriteLockByte() - DataEngine().TransWriteLockRange();
}

void TDataDirectoryLocks::RaiseDatabaseError(uint16_t Code) const {
  DataEngine().RaiseError(Code, {.DatabaseName = ProperDataDirectoryName()});
}

void TDataDirectoryLocks::RaiseLockFileError(uint16_t Code) const {
  DataEngine().RaiseError(Code, {.DatabaseName = ProperDataDirectoryName(), .TableName = FLockFile.FileName()});
}

// ---- Open --------------------------------------------------------------------

void TDataDirectoryLocks::Open() {
  FLockFile.SetFileName(FDataDirectory.DataDirectoryName() + DataEngine().LockFileName());
  FLockFile.SetInMemory(FDataDirectory.InMemory());
  FLockFile.SetHidden(true);
  // The count is of retries, so a disk file gets up to 11 tries 100 ms apart. Creating and opening
  // each have this budget to themselves.
  const uint16_t retries = FDataDirectory.InMemory() ? 32768 : 10;
  const uint16_t wait = FDataDirectory.InMemory() ? 5 : 100;
  FOpenErrorCode = 0;
  FOpenOSError = 0;
  CreateLockFile(retries, wait);
  for (int attempt = 0; attempt <= retries && !FLockFile.IsOpen() && FLockFile.Exists(); ++attempt) {
    try {
      OpenLockFile();
    } catch (const TModeRefused&) {
      // TModeRefused is a type of its own so that the retry handler below does not swallow it. The
      // error raised here leaves Open at once, since a sibling handler does not catch it.
      FLockFile.CloseFile();
      RaiseLockFileError(NIMBRA_OSEACCES);
    } catch (const ENIMBRAEngineError& e) {
      FLockFile.CloseFile();
      // OpenLockFile may have set this before it failed; the next attempt must start as writable,
      // or its reads would be skipped.
      FReadOnly = false;
      FOpenErrorCode = e.ErrorCode();
      FOpenOSError = e.OSErrorCode();
      plat::SleepFor(wait);
    }
  }
  if (!FLockFile.IsOpen()) {
    FReadOnly = true;
    // No attempt recorded a cause, for instance because the file vanished between the two loops,
    // so a missing file is reported.
    if (FOpenErrorCode == 0) FOpenErrorCode = NIMBRA_OSENOENT;
  } else {
    FOpenErrorCode = 0;
    FOpenOSError = 0;
  }
}

// Ends as soon as the file exists, whoever made it. The result is true only when PublishLockFile
// returned normally, which includes a lost race; Open ignores it and goes by Exists().
bool TDataDirectoryLocks::CreateLockFile(uint16_t Retries, uint16_t WaitTime) {
  for (int attempt = 0; attempt <= Retries && !FLockFile.Exists(); ++attempt) {
    try {
      PublishLockFile();
      return true;
    } catch (const ENIMBRAEngineError& e) {
      // OpenLockFile takes a non-empty list as a sign that this process wrote the file, so names
      // left from a failed draft would make it skip the read.
      ClearDataTableLocks();
      FOpenErrorCode = e.ErrorCode();
      FOpenOSError = e.OSErrorCode();
      plat::SleepFor(WaitTime);
    }
  }
  return false;
}

// Writes the complete file under a hidden temporary name and gives it the
// lock file's name in one step. Losing the race to another process is no
// failure: the winner's file is opened instead.
void TDataDirectoryLocks::PublishLockFile() {
  const bool in_memory = FDataDirectory.InMemory();
  TEngineFile draft(DataEngine());
  // The process ID keeps processes apart, and the random part keeps apart sessions within one
  // process.
  draft.SetFileName(FLockFile.FileName() + "." + std::to_string(getpid()) + "-" +
                    std::to_string(Random(INT32_MAX)) + ".tmp");
  draft.SetInMemory(in_memory);
  draft.SetHidden(true);
  draft.CreateFile();
  try {
    // WriteContents stores the count plus one, so a new file starts at 1.
    FUpdateCount = 0;
    LoadTableNames();
    WriteContents(draft);
    draft.CloseFile();
  } catch (...) {
    draft.CloseFile();
    DataEngine().DeleteFile(draft.FileName(), in_memory);
    throw;
  }
  bool published = false;
  int error = 0;
  if (in_memory) {
    published = DataEngine().RenameFile(draft.FileName(), true, FLockFile.FileName()) >= 0;
  } else {
    published = OSFileMoveNew(draft.FileName(), FLockFile.FileName());
    // Saved before the draft is deleted, because that call may change the OS error; it is put back
    // before OSError() turns it into an engine code.
    error = published ? 0 : LastOSError();
  }
  if (!published) DataEngine().DeleteFile(draft.FileName(), in_memory);
  if (!published && !in_memory && error != EEXIST) {
    SetLastOSError(error);
    RaiseLockFileError(DataEngine().OSError());
  }
  if (!published) {
    // Another process was first: its slots are the ones that count.
    ClearDataTableLocks();
    // The draft left the count at 1. A winner's file that also holds 1 would then look unchanged
    // and its slots would not be loaded.
    FUpdateCount = 0;
  }
}

void TDataDirectoryLocks::OpenLockFile() {
  FLockFile.OpenFile();
  FReadOnly = FLockFile.MarkedReadOnly();
  // Claimed before the first byte lock, since the lock offsets are only meaningful among handles
  // of the same mode.
  if (!FReadOnly) ClaimModeMarker();
  if (Count() != 0) return;  // this process just created the file
  ReadLockLockFile();
  try {
    ReadLockFileContents();
  } catch (...) {
    ReadUnlockLockFile();
    throw;
  }
  ReadUnlockLockFile();
}

void TDataDirectoryLocks::ClaimModeMarker() {
  const auto* physical = dynamic_cast<const TPhysicalFile*>(FLockFile.BaseFile());
  if (physical == nullptr) return;  // the memory database lives in this process only
  const int marker = DataEngine().LargeFileSupport() ? kLargeFileModeMarker : kNormalModeMarker;
  // Only EBUSY counts as the other mode being in use; after any other failure to claim, opening
  // goes on.
  if (!OSFileClaimMarker(physical->PhysicalHandle(), marker) && LastOSError() == EBUSY) throw TModeRefused{};
}

void TDataDirectoryLocks::LoadTableNames() {
  ClearDataTableLocks();
  plat::TStringList names;
  FDataDirectory.ListTableNames(names);
  // Names beyond the 4,096th get no slot, and AddDataTable later refuses them as database full.
  for (int i = 0; i < names.Count() && Count() < kMaxTables; ++i) AppendEntry(names.Strings(i));
}

void TDataDirectoryLocks::ClearDataTableLocks() { FDataTableLocksList.clear(); }

TDataTableLocks& TDataDirectoryLocks::AppendEntry(std::string TableName) {
  auto entry = std::make_unique<TDataTableLocks>(*this);
  // Taken before the push, so the ID is the 0-based position plus one: the first entry gets 1.
  entry->SetTableID(Count() + 1);
  entry->SetTableName(std::move(TableName));
  // A table first met while this session holds the database-level locks is
  // covered by them like every other.
  if (FTransLocked) entry->SetDatabaseTransLocked(true);
  if (FTransWriteLocked) entry->AddLockState(lsWriteLocked);
  FDataTableLocksList.push_back(std::move(entry));
  // The list holds pointers, so this reference stays valid when the vector grows.
  return *FDataTableLocksList.back();
}

// ---- Contents ----------------------------------------------------------------

void TDataDirectoryLocks::ReadLockFileContents() {
  // A read-only session numbers its tables in its own order and does not take IDs from the file.
  if (FReadOnly) return;
  TEngineFileSection section(FLockFile);
  uint8_t header[kHeaderSize];
  FLockFile.Seek(0, 0);
  FLockFile.Read(header, 4, false);
  const auto update_count = GetLEInt32(header);
  // An equal count means that the slots are already in the list, so four bytes are enough to skip
  // the full read.
  if (update_count == FUpdateCount) return;
  FLockFile.Read(header + 4, 4, false);
  const int64_t size = GetLE32(header + 4);
  const int64_t file_size = FLockFile.Seek(0, 2);
  // Size counts its own four bytes. Two 7-letter names give 4 + 8 + 8 = 20, hence 16 slot bytes in
  // a file of 24; a file cut to 23 leaves only 15 and is refused.
  if (size < 4 || size - 4 > file_size - kHeaderSize) RaiseLockFileError(NIMBRA_READERR);
  std::vector<uint8_t> slots(static_cast<size_t>(size - 4));
  FLockFile.Seek(kHeaderSize, 0);
  if (!slots.empty()) FLockFile.Read(slots.data(), static_cast<int32_t>(slots.size()), false);
  // Checked whole before anything is appended.
  std::vector<size_t> starts;
  for (size_t offset = 0; offset < slots.size(); offset += 1 + slots[offset]) {
    // A slot takes its length byte plus the name. An area of two bytes that starts with length 7
    // would need 8, so it fails. The second test refuses a 4,097th slot.
    if (offset + 1 + slots[offset] > slots.size() || starts.size() == kMaxTables) {
      RaiseLockFileError(NIMBRA_READERR);
    }
    starts.push_back(offset);
  }
  // Slots are append-only, so the entries already held keep their place and only those past
  // Count() are new.
  for (size_t i = static_cast<size_t>(Count()); i < starts.size(); ++i) {
    AppendEntry("").Read(slots.data() + starts[i]);
  }
  // Set last, so that a read that raised is tried again in full next time.
  FUpdateCount = update_count;
}

void TDataDirectoryLocks::WriteLockFileContents() {
  if (FReadOnly) return;
  WriteContents(FLockFile);
}

void TDataDirectoryLocks::WriteContents(TEngineFile& File) {
  TEngineFileSection section(File);
  int32_t size = 4;
  for (const auto& entry : FDataTableLocksList) size += entry->SlotSize();
  std::vector<uint8_t> bytes(static_cast<size_t>(4 + size));
  // Wraps to 1 and not to 0, because 0 stands for a session that has loaded nothing.
  const int32_t update_count = FUpdateCount == INT32_MAX ? 1 : FUpdateCount + 1;
  PutLEInt32(bytes.data(), update_count);
  PutLE32(bytes.data() + 4, static_cast<uint32_t>(size));
  size_t offset = kHeaderSize;
  for (const auto& entry : FDataTableLocksList) offset += static_cast<size_t>(entry->Write(bytes.data() + offset));
  File.Seek(0, 0);
  File.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  File.Flush();
  // Updated only after the flush; when writing raises, the session keeps its former count.
  FUpdateCount = update_count;
}

// ---- Table slots ---------------------------------------------------------------

void TDataDirectoryLocks::CheckTableLimit() {
  if (Count() >= kMaxTables) RaiseDatabaseError(NIMBRA_DATABASEFULL);
}

int32_t TDataDirectoryLocks::FindDataTable(const std::string& TableName) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (CompareTableName(FDataTableLocksList[static_cast<size_t>(i)]->TableName(), TableName) == 0) return i;
  }
  return -1;
}

TDataTableLocks& TDataDirectoryLocks::AddDataTable(const std::string& TableName) {
  // The write lock covers reread, search and rewrite as one step; otherwise two processes could
  // give the same ID to different tables. It sits outside the try because a failed lock leaves
  // nothing to release.
  WriteLockLockFile();
  try {
    ReadLockFileContents();
    int32_t index = FindDataTable(TableName);
    if (index < 0) {
      // Checked after the reread, so slots added by other sessions count towards the limit.
      CheckTableLimit();
      AppendEntry(TableName);
      index = Count() - 1;
      try {
        WriteLockFileContents();
      } catch (...) {
        // A slot the file does not hold would give this table an ID another
        // process may hand to a different table.
        FDataTableLocksList.pop_back();
        throw;
      }
    }
    WriteUnlockLockFile();
    return DataTableLocks(index);
  } catch (...) {
    try {
      WriteUnlockLockFile();
    } catch (const ENIMBRAEngineError&) {
      // the first failure is the one to report
    }
    throw;
  }
}

// ---- Lock primitives -------------------------------------------------------------

bool TDataDirectoryLocks::LockReadSlot(uint16_t& Slot, uint16_t Retries, uint16_t WaitTime, int64_t Base) {
  for (int attempt = 0;; ++attempt) {
    // Readers share the region by locking one random byte each, while a writer needs the whole
    // range and so collides with any reader. A fresh byte is drawn per attempt because another
    // reader may hold the last one. Slot 300 locks Base + 299; the caller must keep Slot for the
    // unlock.
    Slot = static_cast<uint16_t>(std::max<int32_t>(1, Random(65535)));
    if (FReadOnly || FLockFile.LockRegion(Base + Slot - 1, 1, true)) return true;
    // Retries of 2 allow three attempts. WaitForNextLockTry can also end the loop early, and the
    // caller then reports an ordinary refusal.
    if (attempt >= Retries || !WaitForNextLockTry(WaitTime)) return false;
  }
}

bool TDataDirectoryLocks::UnlockReadSlot(uint16_t Slot, int64_t Base) {
  return FReadOnly || FLockFile.LockRegion(Base + Slot - 1, 1, false);
}

// Length comes before Offset here, while LockRegion takes the offset first; both are int64_t, so a
// swap would compile.
bool TDataDirectoryLocks::LockRange(uint16_t Retries, uint16_t WaitTime, int64_t Length, int64_t Offset) {
  for (int attempt = 0;; ++attempt) {
    if (FReadOnly || FLockFile.LockRegion(Offset, Length, true)) return true;
    if (attempt >= Retries || !WaitForNextLockTry(WaitTime)) return false;
  }
}

bool TDataDirectoryLocks::UnlockRange(int64_t Length, int64_t Offset) {
  return FReadOnly || FLockFile.LockRegion(Offset, Length, false);
}

void TDataDirectoryLocks::ReadLockLockFile() {
  // FLockSlot remembers a single byte, so a second read lock before the unlock would lose the
  // first one's position.
  if (!LockReadSlot(FLockSlot, kLockFileRetries, kLockFileWaitTime, LockFileLockOffset())) {
    RaiseDatabaseError(NIMBRA_LOCKREADLOCK);
  }
}

void TDataDirectoryLocks::ReadUnlockLockFile() {
  if (!UnlockReadSlot(FLockSlot, LockFileLockOffset())) RaiseDatabaseError(NIMBRA_LOCKREADUNLOCK);
}

void TDataDirectoryLocks::WriteLockLockFile() {
  if (!LockRange(kLockFileRetries, kLockFileWaitTime, DataEngine().FileLockRange(), LockFileLockOffset())) {
    RaiseDatabaseError(NIMBRA_LOCKWRITELOCK);
  }
}

void TDataDirectoryLocks::WriteUnlockLockFile() {
  if (!UnlockRange(DataEngine().FileLockRange(), LockFileLockOffset())) RaiseDatabaseError(NIMBRA_LOCKWRITEUNLOCK);
}

// ---- Database transaction locks ----------------------------------------------------

void TDataDirectoryLocks::SetAllStates(TLockState State, bool Set) {
  for (const auto& entry : FDataTableLocksList) {
    if (Set) {
      entry->AddLockState(State);
    } else {
      entry->RemoveLockState(State);
    }
  }
}

void TDataDirectoryLocks::TransLockDataDirectory() {
  const TDataEngine& engine = DataEngine();
  // Table t has its transaction byte at TransLockByte() - t, so the 4,096 bytes below
  // TransLockByte() cover table 1 (the last byte) to table 4,096 (the first).
  if (!LockRange(engine.TransLockRetries(), engine.TransLockWaitTime(), engine.TransLockRange(),
                 TransLockByte() - engine.TransLockRange())) {
    RaiseDatabaseError(NIMBRA_TRANSLOCK);
  }
  // The flag serves entries appended later, the loop those already listed; both are needed to
  // cover every table.
  FTransLocked = true;
  for (const auto& entry : FDataTableLocksList) entry->SetDatabaseTransLocked(true);
}

void TDataDirectoryLocks::TransUnlockDataDirectory() {
  const TDataEngine& engine = DataEngine();
  // A failed unlock raises before the flag and the entries change, so they still show the lock as
  // held.
  if (!UnlockRange(engine.TransLockRange(), TransLockByte() - engine.TransLockRange())) {
    RaiseDatabaseError(NIMBRA_TRANSUNLOCK);
  }
  FTransLocked = false;
  for (const auto& entry : FDataTableLocksList) entry->SetDatabaseTransLocked(false);
}

void TDataDirectoryLocks::TransWriteLockDataDirectory() {
  const TDataEngine& engine = DataEngine();
  // Uses the write-lock retry settings, unlike TransLockDataDirectory, but reports a refusal with
  // the same code.
  if (!LockRange(engine.WriteLockRetries(), engine.WriteLockWaitTime(), engine.TransWriteLockRange(),
                 TransWriteLockOffset())) {
    RaiseDatabaseError(NIMBRA_TRANSLOCK);
  }
  FTransWriteLocked = true;
  SetAllStates(lsWriteLocked, true);
}

void TDataDirectoryLocks::TransWriteUnlockDataDirectory() {
  if (!UnlockRange(DataEngine().TransWriteLockRange(), TransWriteLockOffset())) RaiseDatabaseError(NIMBRA_TRANSUNLOCK);
  FTransWriteLocked = false;
  SetAllStates(lsWriteLocked, false);
}

}  // namespace nimbra
