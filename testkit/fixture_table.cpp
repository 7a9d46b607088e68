#include "testkit/fixture_table.h"

#include <algorithm>
#include <functional>
#include <array>
#include <stdexcept>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/page.h"
#include "engine/storage/data_record.h"
#include "engine/storage/buffered_file.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/datetime.h"
#include "testkit/blob_fixture.h"
#include "testkit/bound_cursor.h"
#include "testkit/fake_clock.h"
#include "testkit/field_definition.h"
#include "testkit/record_table.h"
#include "testkit/test_database.h"

namespace testkit {

using namespace nimbra;

namespace {

using Record = std::vector<uint8_t>;

// The headers a change's flush writes even when no block of their file
// changed (the data header always is).
struct ChangeHeaders {
  bool Index = true;
  bool Blob = false;
};

// The fixture's own writing steps, on its exclusive table: its pinned bytes
// hold states the record operations never produce (a deleted record whose
// memo chain was freed, hand-filled index pages). A change runs in one
// operation bracket over the open files and ends with the table's flush
// (data header forced; the index header too, except for Modify; the BLOB
// header when asked); changes nest, an inner one joining the outer flush.
//   Append  the free-record chain's head (taken off it) or a record at the
//           end; ID NextRecordID; bytes 1..4 0; the cursor's hash; count + 1
//   Modify  keeps the ID; new hash
//   Delete  status 1, the free chain's head; count - 1
class FixtureWriter {
 public:
  explicit FixtureWriter(TDataCursor& Cursor)
      : FCursor(Cursor), FTable(Cursor.DataTable()), FData(FTable.DataFile()) {}

  int32_t Append(Record Bytes, const std::function<void(Record&)>& Before = {}) {
    Bytes.resize(FData.RecordLength(), 0);
    int32_t number = 0;
    Change([&] {
      number = FData.NextFreeRecordNumber();
      const bool from_chain = number != FData.Header().NextEndingRecord;
      TRecord* record = Get(number);
      if (from_chain) FData.TakeFreeRecord(*record);
      Bytes[0] = 0;
      PutLEInt32(Bytes.data() + 1, 0);
      PutLEInt32(Bytes.data() + 5, FData.NextRecordID());
      if (Before) Before(Bytes);
      record->CopyBuffer(Bytes.data());
      record->SetHash(FCursor.CalcRecordHash(record->Buffer()));
      FData.PutBuffer(record);
      FData.IncRecordCount();
    });
    return number;
  }

  void Modify(int32_t Number, Record Bytes) {
    Bytes.resize(FData.RecordLength(), 0);
    Change(
        [&] {
          TRecord* record = Get(Number);
          Bytes[0] = record->Status();
          PutLEInt32(Bytes.data() + 1, 0);
          PutLEInt32(Bytes.data() + 5, record->ID());
          record->CopyBuffer(Bytes.data());
          record->SetHash(FCursor.CalcRecordHash(record->Buffer()));
          FData.PutBuffer(record);
        },
        {.Index = false});
  }

  void Delete(int32_t Number) {
    Change([&] {
      TRecord* record = Get(Number);
      FData.FreeRecord(*record);
      FData.PutBuffer(record);
      FData.DecRecordCount();
    });
  }

  Record Read(int32_t Number) { return ReadStoredRecord(FCursor, Number); }

  void Change(const std::function<void()>& Steps, ChangeHeaders Force = {}) {
    if (FDepth > 0) {
      FForce.Index = FForce.Index || Force.Index;
      FForce.Blob = FForce.Blob || Force.Blob;
      Steps();
      return;
    }
    std::vector<TBufferedFile*> files;
    for (TBufferedFile* file : std::initializer_list<TBufferedFile*>{&FData, &FTable.IndexFile(), &FTable.BlobFile()})
      if (file->IsOpen()) files.push_back(file);
    for (TBufferedFile* file : files) file->BeginOperation();
    ++FDepth;
    FForce = Force;
    try {
      Steps();
      FTable.FlushBuffers(false, true, FForce.Index, FForce.Blob, false);
    } catch (...) {
      --FDepth;
      for (TBufferedFile* file : files) file->RollbackOperation();
      throw;
    }
    --FDepth;
    for (TBufferedFile* file : files) file->EndOperation();
  }

 private:
  TRecord* Get(int32_t Number) {
    TBuffer* buffer = nullptr;
    if (!FData.GetBuffer(&FCursor, 0, Number, false, TBufferedFile::kDirectionNone, buffer))
      throw std::runtime_error("the fixture table changed while it was written");
    return static_cast<TRecord*>(buffer);
  }

  TDataCursor& FCursor;
  TDataTable& FTable;
  TDataFile& FData;
  int FDepth = 0;
  ChangeHeaders FForce;
};

constexpr int32_t kIndexPageSize = 1024;
constexpr int32_t kBlobBlockSize = 512;
constexpr uint16_t kNameKeySize = 22;  // null flag + 21
constexpr uint16_t kCountKeySize = 9;  // null flag + 4 + RecordID

std::vector<TFieldDefinition> Fields() {
  return {testkit::FieldDefinition(1, "Name", kTypeString, 0, 20, 25), testkit::FieldDefinition(2, "Count", kTypeInteger, 0, 0, 47),
          testkit::FieldDefinition(3, "Memo", kTypeBlob, kSubTypeMemo, 0, 52)};
}

TIndexDefinition Index(const char* Name, uint16_t FieldNum, uint16_t KeySize, bool Unique, uint8_t Compression) {
  TIndexDefinition index;
  index.IndexName = Name;
  index.KeySize = KeySize;
  index.KeyUnique = Unique;
  index.KeyCompressionType = Compression;
  index.KeyFieldCount = 1;
  index.KeyFields[0] = FieldNum;
  return index;
}

}  // namespace

void CreateFixtureLayout(TDataTable& Table, const std::string& Password) {
  TDataTableDefinition definition;
  definition.UserMajorVersion = 1;
  definition.Encrypted = !Password.empty();
  definition.Password = Password;
  definition.Description = "Tische und Stuehle";
  definition.IndexPageSize = kIndexPageSize;
  definition.BlobBlockSize = kBlobBlockSize;
  definition.FieldDefinitions = Fields();
  definition.NumberOfIndexes = 1;
  definition.IndexDefinitions[0] = Index("", 1, kNameKeySize, true, icFull);
  definition.IndexDefinitions[1] = Index("ByCount", 2, kCountKeySize, false, icNone);
  Table.SetExclusive(true);
  Table.CreateTable(definition, false, false);
}

namespace {

// Name, Count (NULL when Count is null) and an empty Memo, stored through
// the cursor's field access.
Record NewRecord(TDataCursor& Cursor, const char* Name, const int32_t* Count) {
  Record record(Cursor.DataTable().RecordSize(), 0);
  Cursor.PutPhysicalField(1, record.data(), reinterpret_cast<const uint8_t*>(Name), false);
  uint8_t count[4];
  if (Count != nullptr) PutLEInt32(count, *Count);
  Cursor.PutPhysicalField(2, record.data(), Count != nullptr ? count : nullptr, false);
  return record;
}

// A root-leaf page of IndexPos from the cursor's AllocatePage holding the
// keys of Records (each with its record number) in their order.
void FillRootLeaf(TDataCursor& Cursor, uint8_t IndexPos,
                  const std::vector<std::pair<int32_t, Record>>& Records) {
  Cursor.SetIndexPos(IndexPos);
  TPage* page = nullptr;
  if (!Cursor.AllocatePage(page)) throw std::runtime_error("the fixture table changed while it was written");
  TPageEntries& entries = page->ChangeEntries();
  entries.SetPageType(ptRootLeaf);
  uint32_t counter = 0;
  for (const auto& [number, record] : Records) {
    std::vector<uint8_t> key(kMaxKeySize, 0);
    Cursor.GetKeyValues(record.data(), key.data());
    entries.InsertKey(key.data(), counter);
    entries.SetRecordNumber(counter, number);
    entries.UpdateCompression(counter, true, false);
  }
  page->SetIsDirty(true);
  Cursor.DataTable().SetRootPageNumber(IndexPos, page->Number());
  Cursor.PutPage(page);
}

// A page taken and given back: the free-page chain's head.
void FreeOnePage(TDataCursor& Cursor) {
  Cursor.SetIndexPos(0);
  TPage* page = nullptr;
  if (!Cursor.AllocatePage(page)) throw std::runtime_error("the fixture table changed while it was written");
  page->ChangeEntries().SetPageType(ptRootLeaf);
  Cursor.DeallocatePage(page);
}

}  // namespace

std::string FixtureMemo() {
  const std::string sentence = "Esstisch aus massiver Eiche, 180 x 90 cm, geoelt. ";
  std::string memo;
  while (memo.size() < 1000) memo += sentence;
  memo.resize(1000);
  return memo;
}

FixtureTableFiles WriteFixtureTable(const std::string& Directory, const std::string& Password) {
  FakeClock clock;
  clock.SetNowLocal(plat::EncodeDate(2026, 1, 1));
  TDataEngine engine;
  const std::string base = Directory + "/" + std::string(kFixtureTableName);
  {
    TestDatabase database(engine, Directory);
    TDataTable table(database.Directory(), std::string(kFixtureTableName));
    CreateFixtureLayout(table, Password);
    BoundCursor cursor(table);
    FixtureWriter driver(cursor);
    TDataFile& data = table.DataFile();
    TBlobFile& blob = table.BlobFile();
    const TFieldDefinition memo = *data.GetFieldDefinitionByPos(3);

    const int32_t three = 3;
    const int32_t seven = 7;
    driver.Change(
        [&] {
          driver.Append(NewRecord(cursor, "Tisch", &three), [&](Record& record) {
            PutBlobField(memo, record.data(), WriteBlob(&cursor, data, blob, FixtureMemo()));
          });
        },
        {.Blob = true});
    driver.Append(NewRecord(cursor, "Stuhl", nullptr));
    driver.Change(
        [&] {
          driver.Append(NewRecord(cursor, "Bank", &seven), [&](Record& record) {
            PutBlobField(memo, record.data(), WriteBlob(&cursor, data, blob, "Eiche"));
          });
        },
        {.Blob = true});
    // The deleted record's memo chain is freed and its slot cleared, so the
    // slot refers to no block on the free chain.
    driver.Change(
        [&] {
          Record bank = driver.Read(3);
          FreeBlob(&cursor, blob, GetBlobField(memo, bank.data()).FirstBlock);
          std::fill_n(bank.begin() + memo.Offset, memo.DataSize + 1, 0);
          driver.Modify(3, bank);
          driver.Delete(3);
        },
        {.Blob = true});

    const Record tisch = driver.Read(1);
    const Record stuhl = driver.Read(2);
    driver.Change([&] {
      FillRootLeaf(cursor, 0, {{2, stuhl}, {1, tisch}});
      FillRootLeaf(cursor, 1, {{2, stuhl}, {1, tisch}});
      FreeOnePage(cursor);
    });
    table.CloseTable(false, false);
  }
  engine.Reset();
  return {base + ".dat", base + ".idx", base + ".blb"};
}

}  // namespace testkit
