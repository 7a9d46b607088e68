#include "testkit/fixture_table.h"

#include <algorithm>
#include <array>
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
#include "engine/storage/index_keys.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/page.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/datetime.h"
#include "testkit/blob_fixture.h"
#include "testkit/fake_clock.h"
#include "testkit/record_driver.h"
#include "testkit/test_database.h"

namespace testkit {

using namespace nimbra;

namespace {

constexpr int32_t kIndexPageSize = 1024;
constexpr int32_t kBlobBlockSize = 512;
constexpr uint16_t kNameKeySize = 22;  // null flag + 21
constexpr uint16_t kCountKeySize = 9;  // null flag + 4 + RecordID

TFieldDefinition Field(uint16_t Number, const char* Name, uint8_t DataType, uint8_t SubType, uint16_t Length,
                       uint16_t Offset) {
  TFieldDefinition field;
  field.FieldNum = Number;
  field.FieldName = Name;
  field.DataType = DataType;
  field.SubType = SubType;
  field.Length = Length;
  field.DataSize = CalcFieldDataSize(DataType, SubType, Length);
  field.Offset = Offset;
  return field;
}

std::vector<TFieldDefinition> Fields() {
  return {Field(1, "Name", kTypeString, 0, 20, 25), Field(2, "Count", kTypeInteger, 0, 0, 47),
          Field(3, "Memo", kTypeBlob, kSubTypeMemo, 0, 52)};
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

// Name, Count (NULL when Count is null) and an empty Memo.
RecordDriver::Record NewRecord(const char* Name, const int32_t* Count) {
  RecordDriver::Record record(64, 0);
  record[25] = 1;
  std::memcpy(record.data() + 26, Name, std::strlen(Name));
  if (Count != nullptr) {
    record[47] = 1;
    PutLEInt32(record.data() + 48, *Count);
  }
  return record;
}

struct LeafEntry {
  std::vector<uint8_t> Key;
  int32_t RecordNumber;
};

// A root-leaf page of IndexPos holding Entries in their order.
void FillRootLeaf(TDataCursor& Cursor, TIndexFile& Index, uint8_t IndexPos, const std::vector<LeafEntry>& Entries) {
  TPage* page = Index.AllocatePage(&Cursor, IndexPos, ptRootLeaf);
  TPageEntries& entries = page->Entries();
  uint32_t counter = 0;
  for (const LeafEntry& entry : Entries) {
    entries.InsertKey(entry.Key.data(), counter);
    entries.SetRecordNumber(counter, entry.RecordNumber);
    entries.UpdateCompression(counter, true, false);
  }
  page->SetIsDirty(true);
  Index.SetRootPageNumber(IndexPos, page->Number());
  Index.PutBuffer(page);
}

std::vector<uint8_t> NameKey(const TFieldDefinition& Name, const RecordDriver::Record& Record) {
  std::vector<uint8_t> key(kNameKeySize, 0);
  key[0] = 1;
  BuildFieldKey(Name, Record.data() + Name.Offset + 1, key.data(), 0, false);
  return key;
}

std::vector<uint8_t> CountKey(const TFieldDefinition& Count, const RecordDriver::Record& Record) {
  std::vector<uint8_t> key(kCountKeySize, 0);
  key[0] = Record[Count.Offset];
  if (key[0] != 0) BuildFieldKey(Count, Record.data() + Count.Offset + 1, key.data(), 0, false);
  IntegerToKey(GetLEInt32(Record.data() + 5), key.data() + 5);
  return key;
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
    TDataCursor cursor(table);
    RecordDriver driver(cursor);
    TDataFile& data = table.DataFile();
    TBlobFile& blob = table.BlobFile();
    const TFieldDefinition memo = *data.GetFieldDefinitionByPos(3);

    const int32_t three = 3;
    const int32_t seven = 7;
    driver.Change(
        [&] {
          driver.Append(NewRecord("Tisch", &three), [&](RecordDriver::Record& record) {
            PutBlobField(memo, record.data(), WriteBlob(&cursor, data, blob, FixtureMemo()));
          });
        },
        {.Blob = true});
    driver.Append(NewRecord("Stuhl", nullptr));
    driver.Change(
        [&] {
          driver.Append(NewRecord("Bank", &seven), [&](RecordDriver::Record& record) {
            PutBlobField(memo, record.data(), WriteBlob(&cursor, data, blob, "Eiche"));
          });
        },
        {.Blob = true});
    // The deleted record's memo chain is freed and its slot cleared, so the
    // slot refers to no block on the free chain.
    driver.Change(
        [&] {
          RecordDriver::Record bank = driver.Read(3);
          FreeBlob(&cursor, blob, GetBlobField(memo, bank.data()).FirstBlock);
          std::fill_n(bank.begin() + memo.Offset, memo.DataSize + 1, 0);
          driver.Modify(3, bank);
          driver.Delete(3);
        },
        {.Blob = true});

    const TFieldDefinition name = *data.GetFieldDefinitionByPos(1);
    const TFieldDefinition count = *data.GetFieldDefinitionByPos(2);
    const RecordDriver::Record tisch = driver.Read(1);
    const RecordDriver::Record stuhl = driver.Read(2);
    TIndexFile& index = table.IndexFile();
    driver.Change([&] {
      FillRootLeaf(cursor, index, 0, {{NameKey(name, stuhl), 2}, {NameKey(name, tisch), 1}});
      FillRootLeaf(cursor, index, 1, {{CountKey(count, stuhl), 2}, {CountKey(count, tisch), 1}});
      index.DeallocatePage(index.AllocatePage(&cursor, 0, ptRootLeaf));
    });
    table.CloseTable(false, false);
  }
  engine.Reset();
  return {base + ".dat", base + ".idx", base + ".blb"};
}

}  // namespace testkit
