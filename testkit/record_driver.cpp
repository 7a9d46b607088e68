#include "testkit/record_driver.h"

#include <stdexcept>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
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

TRecord* GetRecord(nimbra::TDataCursor& Cursor, nimbra::TDataFile& Data, int32_t Number) {
  TBuffer* buffer = nullptr;
  if (!Data.GetBuffer(&Cursor, 0, Number, false, TBufferedFile::kDirectionNone, buffer))
    throw std::runtime_error("the table changed under the record driver");
  return static_cast<TRecord*>(buffer);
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

void RecordDriver::Change(const std::function<void()>& Steps, ChangeHeaders Force) {
  if (FDepth > 0) {
    FForce.Index = FForce.Index || Force.Index;
    FForce.Blob = FForce.Blob || Force.Blob;
    Steps();
    return;
  }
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
    throw;
  }
  --FDepth;
  for (TBufferedFile* file : files) file->EndOperation();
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
    CheckLive(Number);
    HeldRecord record(FCursor, FData, Number);
    FData.FreeRecord(*record);
    FData.DecRecordCount();
  });
}

RecordDriver::Record RecordDriver::Read(int32_t Number) {
  if (Number <= 0 || Number >= FData.Header().NextEndingRecord)
    throw std::invalid_argument("no record " + std::to_string(Number));
  HeldRecord record(FCursor, FData, Number);
  return Record(record->Buffer(), record->Buffer() + FData.RecordLength());
}

}  // namespace testkit
