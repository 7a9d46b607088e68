// The cursor services on a real table's files: stored fields and damaged
// offsets, the record hash, key settings with keys built, compared and
// padded, the free-page chain, the full-text parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_definitions.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/page.h"
#include "platform/rtl/string_list.h"
#include "testkit/bound_cursor.h"
#include "testkit/engine_error_code.h"
#include "testkit/field_definition.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
constexpr auto Field = testkit::FieldDefinition;

// (Name ascending, Count descending), not unique: 22 + 5 + 4 key bytes.
TIndexDefinition NameCountIndex() {
  TIndexDefinition index;
  index.IndexName = "NameCount";
  index.KeySize = 22 + 5 + 4;
  index.KeyFieldCount = 2;
  index.KeyFields[0] = 1;
  index.KeyFields[1] = 2;
  index.KeyDescendingFields[1] = true;
  return index;
}

class DataCursorTableTest : public ::testing::Test {
 protected:
  // Name string(20), Count integer and, WithBlob, Memo BLOB; page 1024,
  // block 512; the automatic primary index and NameCount. Files stay open.
  void Create(bool WithBlob) {
    std::vector<TFieldDefinition> fields = {Field(1, "Name", 1, 0, 20, 25), Field(2, "Count", 6, 0, 0, 47)};
    if (WithBlob) fields.push_back(Field(3, "Memo", 3, 22, 0, 52));
    TDataFile& data = table_.DataFile();
    data.SetFileName(dir_.file("Moebel.dat"));
    data.CreateFile();
    data.SetFieldDefinitions(fields);
    data.UpdateHeader(0, 1, 2, false, {}, "Moebel", 1024, 512, 0);
    data.WriteHeader(true);
    data.WriteFieldDefinitions();
    TIndexFile& index = table_.IndexFile();
    index.SetFileName(dir_.file("Moebel.idx"));
    index.CreateFile();
    index.AddPrimaryIndex(TIndexDefinitions::AutomaticPrimaryIndex());
    index.AddSecondaryIndex(NameCountIndex());
    if (WithBlob) {
      TBlobFile& blob = table_.BlobFile();
      blob.SetFileName(dir_.file("Moebel.blb"));
      blob.CreateFile();
      blob.WriteHeader(true);
    }
  }

  // A record buffer of exactly RecordSize bytes: any access past it is a
  // sanitizer report.
  std::vector<uint8_t> Record(const std::string& Name, int32_t Count, int32_t ID) {
    std::vector<uint8_t> record(table_.RecordSize(), 0);
    PutLEInt32(record.data() + 5, ID);
    std::vector<uint8_t> name(Name.begin(), Name.end());
    name.push_back(0);
    cursor_.PutPhysicalField(1, record.data(), name.data(), false);
    uint8_t count[4];
    PutLEInt32(count, Count);
    cursor_.PutPhysicalField(2, record.data(), count, false);
    return record;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  TDataTable table_{db_.Directory(), "Moebel"};
  testkit::BoundCursor cursor_{table_, {.Unpositioned = true}};
};

TEST_F(DataCursorTableTest, StoredFieldsThroughTheTable) {
  Create(true);
  EXPECT_EQ(cursor_.PhysicalFieldCount(), 3);
  EXPECT_EQ(cursor_.GetPhysicalFieldDefinition(2).FieldName, "Count");
  EXPECT_EQ(cursor_.GetPhysicalFieldDefinitionByPos(0xFFFE).FieldName, "RecordHash");
  EXPECT_EQ(EngineErrorCode([&] { cursor_.GetPhysicalFieldDefinition(4); }), NIMBRA_OUTOFRANGE);
  EXPECT_EQ(cursor_.BlobBlockBufferSize(), 512 - 18);

  std::vector<uint8_t> record = Record("Tisch", 3, 9);
  char name[21];
  bool blank = true;
  cursor_.GetPhysicalField(1, record.data(), reinterpret_cast<uint8_t*>(name), blank);
  EXPECT_FALSE(blank);
  EXPECT_STREQ(name, "Tisch");
  uint8_t id[4];
  cursor_.GetPhysicalField(kRecordIDFieldNum, record.data(), id, blank);
  EXPECT_EQ(GetLEInt32(id), 9);
  cursor_.PutPhysicalField(2, record.data(), nullptr, false);
  cursor_.GetPhysicalField(2, record.data(), nullptr, blank);
  EXPECT_TRUE(blank);

  // While the structure is altered, fields are found by number.
  table_.GetFieldDefinitionByPos(2)->FieldNum = 7;
  cursor_.SetAlteringStructure(true);
  EXPECT_EQ(cursor_.GetPhysicalFieldDefinition(7).FieldName, "Count");
  EXPECT_EQ(EngineErrorCode([&] { cursor_.GetPhysicalFieldDefinition(2); }), NIMBRA_OUTOFRANGE);
}

// A table opened without header checks (as repair does) whose stored
// offset puts a field past the record: the field is refused with 8961
// naming it, and no byte outside the record is touched.
TEST_F(DataCursorTableTest, DamagedOffsetIsRefused) {
  Create(false);
  TDataFile& data = table_.DataFile();
  data.CloseFile();
  std::string bytes = testkit::ReadFile(dir_.file("Moebel.dat"));
  bytes[512 + 768 + 172] = 60;  // Count at 60: its value would end at 65 of 48
  testkit::WriteFile(dir_.file("Moebel.dat"), bytes);
  data.OpenFile();

  std::vector<uint8_t> record(table_.RecordSize(), 0x5A);
  const std::vector<uint8_t> before = record;
  uint8_t value[4] = {1, 2, 3, 4};
  bool blank = false;
  std::string table_name;
  EXPECT_EQ(EngineErrorCode([&] { cursor_.GetPhysicalField(2, record.data(), value, blank); }, &table_name),
            NIMBRA_HEADERCORRUPT);
  EXPECT_EQ(table_name, "Moebel");
  EXPECT_EQ(EngineErrorCode([&] { cursor_.PutPhysicalField(2, record.data(), value, false); }),
            NIMBRA_HEADERCORRUPT);
  EXPECT_EQ(record, before);
  // Name still reads.
  char name[21];
  cursor_.GetPhysicalField(1, record.data(), reinterpret_cast<uint8_t*>(name), blank);
  EXPECT_FALSE(blank);
}

TEST_F(DataCursorTableTest, RecordHashBlanksBlobsWhenTheTableHasThem) {
  struct Case {
    const char* Label;
    bool WithBlob;
    bool ResultSet;
    bool MemoCounts;
  };
  for (const Case c : {Case{"plain table", false, false, true}, Case{"BLOB table", true, false, false},
                       Case{"result set", false, true, false}}) {
    SCOPED_TRACE(c.Label);
    testkit::TempDir dir;
    TDataTable table(db_.Directory(), "Hash");
    {
      std::vector<TFieldDefinition> fields = {Field(1, "Name", 1, 0, 20, 25), Field(2, "Count", 6, 0, 0, 47),
                                              Field(3, "Memo", c.WithBlob ? 3 : 6, 0, 0, 52)};
      fields[2].DataSize = 8;  // the same bytes in every case
      fields[2].Hidden = c.ResultSet;
      table.DataFile().SetFileName(dir.file("Hash.dat"));
      table.DataFile().CreateFile();
      table.DataFile().SetFieldDefinitions(fields);
    }
    testkit::BoundCursor cursor(table, {.Unpositioned = true});
    cursor.SetResultSet(c.ResultSet);
    std::vector<uint8_t> record(64, 0);
    std::memcpy(record.data() + 25, "\x01Tisch", 6);
    record[52] = 1;
    PutLEInt32(record.data() + 53, 17);
    const TMD5Digest hash = cursor.CalcRecordHash(record.data());
    EXPECT_EQ(hash == MD5Buffer(record.data() + 25, 39), !(c.WithBlob || c.ResultSet));
    record[53] = 18;  // the BLOB's first block, or the hidden field
    EXPECT_EQ(cursor.CalcRecordHash(record.data()) != hash, c.MemoCounts);
    record[30] = 'X';
    EXPECT_NE(cursor.CalcRecordHash(record.data()), hash);
  }
}

// A partial key padded low and high brackets exactly the keys that begin
// with it, on a two-field key with a descending field and the RecordID.
TEST_F(DataCursorTableTest, PaddedPartialKeysBracketTheKeysTheyBegin) {
  Create(false);
  cursor_.SetIndexPos(1);
  ASSERT_EQ(cursor_.KeySize(), 31);
  ASSERT_FALSE(cursor_.KeyUnique());

  // "Tis" as a partial key: null flag and three characters.
  std::vector<uint8_t> low(kMaxKeySize, 0xAA);
  low[0] = 1;
  std::memcpy(low.data() + 1, "Tis", 3);
  std::vector<uint8_t> high = low;
  cursor_.PadKeyLow(low.data(), 4);
  cursor_.PadKeyHigh(high.data(), 4);
  auto slice = [](const std::vector<uint8_t>& k, size_t from, size_t to) {
    return std::vector<uint8_t>(k.begin() + from, k.begin() + to);
  };
  EXPECT_EQ(slice(low, 4, 22), std::vector<uint8_t>(18, 0x00));
  EXPECT_EQ(slice(low, 22, 27), std::vector<uint8_t>(5, 0xFF)) << "descending Count";
  EXPECT_EQ(slice(low, 27, 31), std::vector<uint8_t>(4, 0x00));
  EXPECT_EQ(slice(high, 4, 22), std::vector<uint8_t>(18, 0xFF));
  EXPECT_EQ(slice(high, 22, 27), std::vector<uint8_t>(5, 0x00));
  EXPECT_EQ(slice(high, 27, 31), std::vector<uint8_t>(4, 0xFF));
  EXPECT_EQ(low[31], 0xAA) << "nothing past KeySize";

  struct Case {
    const char* Name;
    int32_t Count;
    bool Inside;
  };
  const Case cases[] = {{"Tis", 5, true},          {"Tisch", -2147483647 - 1, true}, {"Tischler", 2147483647, true},
                        {"Tisa", 0, true},         {"Tir", 9, false},                {"Tiz", 1, false},
                        {"", 0, false},            {"TIS", 3, false},                {"Tis\xFF", 3, true}};
  int32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> record = Record(c.Name, c.Count, id++);
    std::vector<uint8_t> key(kMaxKeySize, 0);
    cursor_.GetKeyValues(record.data(), key.data());
    const bool inside = cursor_.CompareKeys(low.data(), key.data(), 31) <= 0 &&
                        cursor_.CompareKeys(key.data(), high.data(), 31) <= 0;
    EXPECT_EQ(inside, c.Inside);
  }
  // Padding after whole fields: Name "Tisch" complete, any Count.
  std::vector<uint8_t> whole(kMaxKeySize, 0);
  std::vector<uint8_t> tisch = Record("Tisch", 3, 1);
  cursor_.GetKeyValues(tisch.data(), whole.data());
  std::vector<uint8_t> whole_high = whole;
  cursor_.PadKeyLow(whole.data(), 22);
  cursor_.PadKeyHigh(whole_high.data(), 22);
  for (int32_t count : {-5, 0, 3, 1000}) {
    std::vector<uint8_t> key(kMaxKeySize, 0);
    std::vector<uint8_t> record = Record("Tisch", count, 2);
    cursor_.GetKeyValues(record.data(), key.data());
    EXPECT_LT(cursor_.CompareKeys(whole.data(), key.data(), 31), 0) << count;
    EXPECT_GT(cursor_.CompareKeys(whole_high.data(), key.data(), 31), 0) << count;
  }
}

TEST_F(DataCursorTableTest, KeysFollowTheIndexSettings) {
  Create(false);
  std::vector<uint8_t> record = Record("Tisch", 3, 7);
  std::vector<uint8_t> key(kMaxKeySize, 0xAA);

  cursor_.SetIndexPos(0);  // the automatic primary index: the RecordID
  EXPECT_EQ(cursor_.KeySize(), 5);
  cursor_.GetKeyValues(record.data(), key.data());
  EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 6), (std::vector<uint8_t>{1, 0x80, 0, 0, 7, 0xAA}));

  cursor_.SetIndexPos(1);
  EXPECT_EQ(cursor_.IndexName(), "NameCount");
  cursor_.GetKeyValues(record.data(), key.data());
  EXPECT_EQ(key[0], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.data() + 1)), "Tisch");
  EXPECT_EQ(std::vector<uint8_t>(key.begin() + 22, key.begin() + 31),
            (std::vector<uint8_t>{1, 0x80, 0, 0, 3, 0x80, 0, 0, 7}));

  cursor_.SetIndexPos(kNoIndexPos);
  EXPECT_EQ(cursor_.KeySize(), 0);
  EXPECT_EQ(cursor_.IndexName(), "");
}

// A slot whose stored key size disagrees with its key fields would build
// keys past the pages' entries: it is refused and the cursor stays in
// physical order.
TEST_F(DataCursorTableTest, SlotWithAWrongKeySizeIsRefused) {
  Create(false);
  TIndexDefinition damaged = NameCountIndex();
  damaged.KeySize = 12;
  table_.SetIndexDefinition(1, damaged);
  EXPECT_EQ(EngineErrorCode([&] { cursor_.SetIndexPos(1); }), NIMBRA_INDEXCORRUPT);
  EXPECT_EQ(cursor_.IndexPos(), kNoIndexPos);
  EXPECT_EQ(cursor_.KeySize(), 0);
}

// A switch back to an index takes its settings from its definition and its
// key fields as they stand then, however they changed while the cursor
// showed another index: a key order changed, a slot damaged, a key field
// that no longer fits the stored key size.
TEST_F(DataCursorTableTest, ASwitchBackSeesTheDefinitionsAsTheyStandNow) {
  struct Case {
    const char* Name;
    std::function<void(TDataTable&)> Change;
    uint16_t Code;
    bool CountDescending;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](TDataTable&) {}, 0, true},
      {"count ascending",
       [](TDataTable& Table) {
         TIndexDefinition ascending = NameCountIndex();
         ascending.KeyDescendingFields[1] = false;
         Table.SetIndexDefinition(1, ascending);
       },
       0, false},
      {"key size damaged",
       [](TDataTable& Table) {
         TIndexDefinition damaged = NameCountIndex();
         damaged.KeySize = 12;
         Table.SetIndexDefinition(1, damaged);
       },
       NIMBRA_INDEXCORRUPT, false},
      {"name widened",
       [](TDataTable& Table) {
         TFieldDefinition& name = *Table.GetFieldDefinitionByPos(1);
         name.Length = 30;
         name.DataSize = 30;
       },
       NIMBRA_INDEXCORRUPT, false},
  };
  Create(false);
  const TFieldDefinition name = *table_.GetFieldDefinitionByPos(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    table_.SetIndexDefinition(1, NameCountIndex());
    *table_.GetFieldDefinitionByPos(1) = name;
    cursor_.SetIndexPos(1);
    ASSERT_TRUE(cursor_.KeyOrder().Fields.at(1).Descending);
    cursor_.SetIndexPos(0);
    c.Change(table_);
    EXPECT_EQ(EngineErrorCode([&] { cursor_.SetIndexPos(1); }), c.Code);
    if (c.Code != 0) {
      EXPECT_EQ(cursor_.IndexPos(), kNoIndexPos);
      EXPECT_EQ(cursor_.KeySize(), 0);
    } else {
      EXPECT_EQ(cursor_.KeySize(), 31);
      EXPECT_EQ(cursor_.KeyOrder().Fields.at(1).Descending, c.CountDescending);
    }
    cursor_.SetIndexPos(0);
  }
}

// A cursor that showed the index before a change builds, after switching
// back, the key a cursor meeting the index for the first time builds from
// the same record bytes; each change alters that key, so a kept setting
// that outlived it would show.
TEST_F(DataCursorTableTest, ASwitchBackBuildsTheKeyAFreshCursorBuilds) {
  struct Case {
    const char* Name;
    std::function<void(TDataTable&)> Change;
  };
  const std::vector<Case> cases = {
      {"index dropped and re-added on Count alone",
       [](TDataTable& Table) {
         TIndexDefinition count = NameCountIndex();
         count.KeySize = 5 + 4;
         count.KeyFieldCount = 1;
         count.KeyFields = {2};
         count.KeyDescendingFields = {};
         Table.SetIndexDefinition(1, count);
       }},
      {"index made case-insensitive",
       [](TDataTable& Table) {
         TIndexDefinition folded = NameCountIndex();
         folded.KeyCaseInsensitive = true;
         Table.SetIndexDefinition(1, folded);
       }},
      {"fields moved by a restructure",
       [](TDataTable& Table) {
         Table.GetFieldDefinitionByPos(1)->Offset = 30;
         Table.GetFieldDefinitionByPos(2)->Offset = 25;
       }},
  };
  Create(false);
  const std::vector<TFieldDefinition> fields = {*table_.GetFieldDefinitionByPos(1), *table_.GetFieldDefinitionByPos(2)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    table_.SetIndexDefinition(1, NameCountIndex());
    *table_.GetFieldDefinitionByPos(1) = fields[0];
    *table_.GetFieldDefinitionByPos(2) = fields[1];
    const std::vector<uint8_t> record = Record("Tisch", 3, 7);
    cursor_.SetIndexPos(1);
    std::vector<uint8_t> before(kMaxKeySize, 0);
    cursor_.GetKeyValues(record.data(), before.data());
    cursor_.SetIndexPos(0);
    c.Change(table_);
    cursor_.SetIndexPos(1);
    std::vector<uint8_t> after(kMaxKeySize, 0);
    cursor_.GetKeyValues(record.data(), after.data());
    testkit::BoundCursor fresh{table_, {.Unpositioned = true}};
    fresh.SetIndexPos(1);
    std::vector<uint8_t> expected(kMaxKeySize, 0);
    fresh.GetKeyValues(record.data(), expected.data());
    EXPECT_NE(before, expected);
    EXPECT_EQ(after, expected);
    cursor_.SetIndexPos(0);
  }
}

// Pages come from the free chain's head, else from the end; freed pages
// become the head. A damaged head or link is refused, never handed out.
TEST_F(DataCursorTableTest, FreePageChain) {
  Create(false);
  cursor_.SetIndexPos(1);
  auto allocate = [&] {
    TPage* page = nullptr;
    EXPECT_TRUE(cursor_.AllocatePage(page));
    EXPECT_EQ(page->Entries().PageType(), ptRoot);
    EXPECT_EQ(page->Entries().NumberOfKeys(), 0);
    EXPECT_EQ(page->Entries().Settings().KeySize, 31) << "set up for the cursor's index";
    EXPECT_TRUE(page->IsDirty());
    return page;
  };
  std::vector<TPage*> pages = {allocate(), allocate(), allocate()};
  EXPECT_EQ(pages[0]->Number(), 1);
  EXPECT_EQ(pages[2]->Number(), 3);
  EXPECT_EQ(table_.GetNextFreePageNumber(), 4);
  cursor_.PutPage(pages[0]);

  cursor_.DeallocatePage(pages[1]);  // 2 -> end of chain
  cursor_.DeallocatePage(pages[2]);  // 3 -> 2
  EXPECT_EQ(table_.GetNextFreePageNumber(), 3);
  TPage* freed = nullptr;
  ASSERT_TRUE(cursor_.Page(3, freed));
  EXPECT_EQ(freed->Entries().RightNumber(), 2);
  cursor_.PutPage(freed);

  for (int32_t expected : {3, 2, 4}) {
    TPage* page = allocate();
    EXPECT_EQ(page->Number(), expected);
    cursor_.PutPage(page);
  }

  struct Case {
    const char* Label;
    std::function<void()> Damage;
  };
  const Case cases[] = {
      {"head beyond the file", [&] { table_.SetNextFreePageNumber(99); }},
      {"head's link beyond the file",
       [&] {
         TPage* page = nullptr;
         ASSERT_TRUE(cursor_.Page(4, page));
         cursor_.DeallocatePage(page);
         ASSERT_TRUE(cursor_.Page(4, page));
         page->ChangeEntries().SetRightNumber(77);
         page->SetIsDirty(true);
         cursor_.PutPage(page);
       }},
      {"head linking to itself",
       [&] {
         TPage* page = nullptr;
         ASSERT_TRUE(cursor_.Page(4, page));
         page->ChangeEntries().SetRightNumber(4);
         cursor_.PutPage(page);
         table_.SetNextFreePageNumber(4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    c.Damage();
    const int32_t head = table_.GetNextFreePageNumber();
    TPage* page = nullptr;
    EXPECT_EQ(EngineErrorCode([&] { cursor_.AllocatePage(page); }), NIMBRA_INDEXCORRUPT);
    EXPECT_EQ(table_.GetNextFreePageNumber(), head) << "the chain stays as it was";
  }
}

TEST_F(DataCursorTableTest, TextIndexParamsRoundTrip) {
  Create(false);
  // No chain: the engine's defaults.
  cursor_.GetTextIndexParams();
  EXPECT_EQ(cursor_.TextStopWords().Count(), 22);
  EXPECT_EQ(cursor_.TextSpaceChars(), TDataEngine::GetDefaultTextIndexSpaceChars());
  EXPECT_EQ(cursor_.TextIncludeChars(), TDataEngine::GetDefaultTextIndexIncludeChars());
  EXPECT_FALSE(cursor_.TextParamsDirty());
  cursor_.WriteTextIndexParams();  // not dirty: nothing written
  EXPECT_EQ(table_.GetDataRootPageNumber(kTextIndexPos), 0);

  // Enough words for a chain of several pages (1011 bytes of data each).
  plat::TStringList words;
  for (int i = 0; i < 150; ++i) words.Add("WORT" + std::to_string(1000 + i));
  TCharSet space;
  space.Include(' ');
  space.Include(';');
  TCharSet include;
  include.IncludeRange('A', 'Z');
  cursor_.SetTextIndexParams(&words, space, include);
  EXPECT_TRUE(cursor_.TextParamsDirty());
  cursor_.WriteTextIndexParams();
  EXPECT_FALSE(cursor_.TextParamsDirty());
  const int32_t root = table_.GetDataRootPageNumber(kTextIndexPos);
  EXPECT_NE(root, 0);
  EXPECT_GE(table_.PhysicalPagesUsed(), 2);

  testkit::BoundCursor reader(table_, {.Unpositioned = true});
  reader.GetTextIndexParams();
  ASSERT_EQ(reader.TextStopWords().Count(), 150);
  EXPECT_EQ(reader.TextStopWords().Strings(0), "WORT1000");
  EXPECT_EQ(reader.TextStopWords().Strings(149), "WORT1149");
  EXPECT_EQ(reader.TextSpaceChars(), space);
  EXPECT_EQ(reader.TextIncludeChars(), include);

  // A damaged chain (its first page no longer of type 4) is refused.
  TPage* page = nullptr;
  ASSERT_TRUE(reader.Page(root, page));
  page->ChangeEntries().SetPageType(ptLeaf);
  reader.PutPage(page);
  EXPECT_EQ(EngineErrorCode([&] { reader.ReadTextIndexParams(); }), NIMBRA_INDEXCORRUPT);
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// The index switch and the read of the full-text parameters run under the
// table read lock and give it back, also when they raise: a write lock
// afterwards is granted (it is refused with 10227 while this table still
// holds its read lock).
TEST(DataCursorReadLockTest, IndexSwitchAndParameterReadReleaseTheReadLock) {
  testkit::TempDir dir;
  TDataEngine engine;
  testkit::TestDatabase db(engine, dir.path());
  db.Session().SetStrictChangeDetection(true);
  {
    TDataTableDefinition definition;
    definition.FieldDefinitions = {testkit::FieldDefinition(1, "Name", 1, 0, 20, 25),
                                   testkit::FieldDefinition(2, "Count", 6, 0, 0, 47)};
    definition.NumberOfIndexes = 1;
    definition.IndexDefinitions[1] = NameCountIndex();
    TDataTable creator(db.Directory(), "Moebel");
    creator.SetExclusive(true);
    creator.CreateTable(definition, false, false);
    creator.CloseTable(false, false);
  }
  TDataTable table(db.Directory(), "Moebel");
  table.OpenTable(false, TTableOpenChecks::Headers);
  ASSERT_NE(table.DataTableLocks(), nullptr);
  testkit::BoundCursor cursor(table, {.Unpositioned = true});
  auto write_lock_granted = [&] {
    return EngineErrorCode([&] {
             table.WriteLockTable();
             table.WriteUnlockTable();
           }) == 0;
  };
  // The check itself: with the read lock held the write lock is refused.
  table.ReadLockTable();
  EXPECT_FALSE(write_lock_granted());
  table.ReadUnlockTable();


  cursor.SetIndexPos(1);
  EXPECT_EQ(cursor.KeySize(), 31);
  EXPECT_TRUE(write_lock_granted());
  cursor.ReadTextIndexParams();
  EXPECT_EQ(cursor.TextStopWords().Count(), 22);
  EXPECT_TRUE(write_lock_granted());

  TIndexDefinition damaged = NameCountIndex();
  damaged.KeySize = 12;
  table.SetIndexDefinition(1, damaged);
  cursor.SetIndexPos(0);
  EXPECT_EQ(EngineErrorCode([&] { cursor.SetIndexPos(1); }), NIMBRA_INDEXCORRUPT);
  EXPECT_TRUE(write_lock_granted());
}

}  // namespace
}  // namespace nimbra
