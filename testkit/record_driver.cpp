#include "testkit/record_driver.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_record.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"

namespace testkit {

using nimbra::TBuffer;
using nimbra::TBufferedFile;
using nimbra::TRecord;

namespace {

// A miss that finds another process's change drops the table's caches and
// reports it; the record is then fetched again from the refreshed table.
TRecord* GetRecord(nimbra::TDataCursor& Cursor, nimbra::TDataFile& Data, int32_t Number) {
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    TBuffer* buffer = nullptr;
    if (Data.GetBuffer(&Cursor, 0, Number, false, TBufferedFile::kDirectionNone, buffer))
      return static_cast<TRecord*>(buffer);
  }
  throw std::runtime_error("the table kept changing under the record driver");
}

// Gives a held record back on every path.
class HeldRecord {
 public:
  HeldRecord(nimbra::TDataCursor& Cursor, nimbra::TDataFile& Data, int32_t Number)
      : FData(Data), FRecord(GetRecord(Cursor, Data, Number)) {}
  ~HeldRecord() { FData.PutBuffer(FRecord); }
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;
  TRecord* operator->() const { return FRecord; }
  TRecord& operator*() const { return *FRecord; }

 private:
  nimbra::TDataFile& FData;
  TRecord* FRecord;
};

}  // namespace

RecordDriver::RecordDriver(nimbra::TDataCursor& Cursor)
    : FCursor(Cursor), FTable(Cursor.DataTable()), FData(FTable.DataFile()) {}

std::vector<TBufferedFile*> RecordDriver::OpenFiles() const {
  std::vector<TBufferedFile*> files;
  for (TBufferedFile* file : std::initializer_list<TBufferedFile*>{&FData, &FTable.IndexFile(), &FTable.BlobFile()})
    if (file->IsOpen()) files.push_back(file);
  return files;
}

// The table's write lock first (its change detection may drop the caches,
// so before the bracket remembers anything), the record locks as the steps
// ask for them, and every lock released on every path.
void RecordDriver::Change(const std::function<void()>& Steps, ChangeHeaders Force) {
  if (FDepth > 0) {
    FForce.Index = FForce.Index || Force.Index;
    FForce.Blob = FForce.Blob || Force.Blob;
    Steps();
    return;
  }
  // A caller that holds the write lock already keeps it (and releases it).
  nimbra::TDataTableLocks* entry = FTable.DataTableLocks();
  FOwnWriteLock = !FCursor.Exclusive() && entry != nullptr && !entry->HasLockState(nimbra::lsWriteLocked);
  if (FOwnWriteLock) FTable.WriteLockTable();
  const std::vector<TBufferedFile*> files = OpenFiles();
  for (TBufferedFile* file : files) file->BeginOperation();
  ++FDepth;
  FForce = Force;
  try {
    Steps();
    Flush(FForce);
  } catch (...) {
    --FDepth;
    for (TBufferedFile* file : files) file->RollbackOperation();
    try {
      ReleaseLocks();
    } catch (...) {
      // The change's own error is the one to report.
    }
    throw;
  }
  --FDepth;
  for (TBufferedFile* file : files) file->EndOperation();
  ReleaseLocks();
}

// A record this table has locked already (the caller's edit lock, or this
// change's) is left as it is.
void RecordDriver::LockRecord(int32_t Number) {
  if (FCursor.Exclusive() || FTable.CheckForRecordLock(Number)) return;
  FTable.LockRecord(Number);
  FLockedRecords.push_back(Number);
}

// Records, then the read lock a record lock or a cache miss took, then the
// write lock; every one is tried, and the first failure is raised after.
void RecordDriver::ReleaseLocks() {
  std::exception_ptr failure;
  auto attempt = [&](const std::function<void()>& Release) {
    try {
      Release();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<int32_t> records;
  records.swap(FLockedRecords);
  for (int32_t number : records) attempt([&] { FTable.UnlockRecord(number); });
  attempt([&] { FCursor.ReadUnlockTable(); });
  if (FOwnWriteLock) attempt([&] { FTable.WriteUnlockTable(); });
  FOwnWriteLock = false;
  if (failure) std::rethrow_exception(failure);
}

// The data header is always written; the table rewrites it after an index
// or BLOB header, and orders and syncs the writes when flushes are forced.
void RecordDriver::Flush(ChangeHeaders Force) { FTable.FlushBuffers(false, true, Force.Index, Force.Blob, false); }

RecordDriver::Record RecordDriver::Sized(Record Bytes) const {
  const size_t length = FData.RecordLength();
  if (Bytes.size() > length)
    throw std::invalid_argument("record of " + std::to_string(Bytes.size()) + " bytes, the table's hold " +
                                std::to_string(length));
  Bytes.resize(length, 0);
  return Bytes;
}

void RecordDriver::CheckLive(int32_t Number) {
  if (Number <= 0 || Number >= FData.Header().NextEndingRecord)
    throw std::invalid_argument("no record " + std::to_string(Number));
  HeldRecord record(FCursor, FData, Number);
  if (record->Status() == nimbra::kRecordDeleted)
    throw std::invalid_argument("record " + std::to_string(Number) + " is deleted");
}

int32_t RecordDriver::Append(Record Bytes, const std::function<void(Record&)>& Before) {
  Bytes = Sized(std::move(Bytes));
  int32_t number = 0;
  Change([&] {
    number = FData.NextFreeRecordNumber();
    LockRecord(number);
    const bool from_chain = number != FData.Header().NextEndingRecord;
    HeldRecord record(FCursor, FData, number);
    if (from_chain) FData.TakeFreeRecord(*record);
    Bytes[0] = 0;
    nimbra::PutLEInt32(Bytes.data() + 1, 0);
    nimbra::PutLEInt32(Bytes.data() + 5, FData.NextRecordID());
    if (Before) Before(Bytes);
    record->CopyBuffer(Bytes.data());
    record->SetHash(FCursor.CalcRecordHash(record->Buffer()));
    FData.IncRecordCount();
  });
  return number;
}

void RecordDriver::Modify(int32_t Number, Record Bytes) {
  Bytes = Sized(std::move(Bytes));
  // No index changes: the index header is written only when a page was.
  Change([&] {
    LockRecord(Number);
    CheckLive(Number);
    HeldRecord record(FCursor, FData, Number);
    const int32_t id = record->ID();
    Bytes[0] = record->Status();
    nimbra::PutLEInt32(Bytes.data() + 1, 0);
    nimbra::PutLEInt32(Bytes.data() + 5, id);
    record->CopyBuffer(Bytes.data());
    record->SetHash(FCursor.CalcRecordHash(record->Buffer()));
  }, {.Index = false});
}

void RecordDriver::Delete(int32_t Number) {
  Change([&] {
    LockRecord(Number);
    CheckLive(Number);
    HeldRecord record(FCursor, FData, Number);
    FData.FreeRecord(*record);
    FData.DecRecordCount();
  });
}

// Outside a change a read runs between the cursor's ReadLockOrCheckChanges
// and ReadUnlockTable; inside one the change's write lock covers it.
RecordDriver::Record RecordDriver::Read(int32_t Number) {
  const bool own_lock = FDepth == 0;
  if (own_lock) FCursor.ReadLockOrCheckChanges();
  struct ReadUnlock {
    nimbra::TDataCursor* Cursor;
    ~ReadUnlock() {
      if (Cursor != nullptr) Cursor->ReadUnlockTable();
    }
  } unlock{own_lock ? &FCursor : nullptr};
  if (Number <= 0 || Number >= FData.Header().NextEndingRecord)
    throw std::invalid_argument("no record " + std::to_string(Number));
  HeldRecord record(FCursor, FData, Number);
  return Record(record->Buffer(), record->Buffer() + FData.RecordLength());
}

}  // namespace testkit
