// Rows appended straight into a private table's file against the same rows
// appended one by one through the record path: the same records in the
// file, byte for byte, the same counters and the same index order, with
// new record IDs, with the rows' own and enciphered; no cached buffer per
// record; keys built before the rows took their record IDs. A write
// failing in the second chunk leaves the first one sound and the counters
// as they were after it; the tables a direct append does not serve.
#include "engine/cursor/direct_append.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/sorted_index_build.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/util/field_type_codes.h"
#include "testkit/fault_file.h"
#include "testkit/golden.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

// Records of 72 bytes: 56 to a run of the cache, 3,640 to a written chunk.
constexpr int32_t kRows = 9000;
constexpr int32_t kChunk = 3640;

class DirectAppendTest : public ::testing::Test {
 protected:
  // Id (unique primary key), Name (index ByName), Nr (auto-increment).
  // Encrypted with Password when one is given.
  std::unique_ptr<TDataCursor> Create(const std::string& Name, const std::string& Password = "") {
    if (!Password.empty()) db_.Session().AddPassword(Password);
    testkit::CreateRecordTable(
        db_.Directory(), {.Name = Name,
                          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                     {.Name = "Name", .Length = 30},
                                     {.Name = "Nr", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc}},
                          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                          .Secondary = {testkit::IndexSpec{.Name = "ByName", .Fields = {"Name"}}},
                          .Password = Password});
    auto cursor = testkit::OpenTableCursor(db_.Directory(), Name);
    cursor->SetTemporary(true);
    cursor->SetSuppressTriggers(true);
    return cursor;
  }

  // Row I: Id descending (key order is not the file's), names repeating.
  static std::vector<uint8_t> MakeRow(TDataCursor& Cursor, int32_t I, bool OwnIDs) {
    testkit::Row row(Cursor);
    row.Set("Id", kRows - I).Set("Name", "Name " + std::to_string(I * 7 % 1000)).Set("Nr", I + 1);
    if (OwnIDs) TDataCursor::PutRecordID(row.data(), 5000 + I);
    return row.Bytes();
  }

  // Count rows through the record path or directly; the keys built after,
  // then the cursor on its primary index, its view of the table refreshed.
  static void AppendRows(TDataCursor& Cursor, int32_t Count, bool Direct, bool OwnIDs) {
    Cursor.SetSuppressRecordIDs(OwnIDs);
    TSortedIndexBuild keys(Cursor, TSortedIndexBuild::EveryIndex(Cursor), {.ForceFlush = false});
    const auto finish = [&] {
      keys.BuildAndFlush();
      Cursor.SetSuppressRecordIDs(false);
      Cursor.ForceRefresh();
      Cursor.SetIndexPos(0);
    };
    try {
      if (Direct) {
        TDirectAppend append(Cursor, keys, Count);
        for (int32_t i = 0; i < Count; ++i) append.Append(MakeRow(Cursor, i, OwnIDs).data());
        append.Finish();
      } else {
        for (int32_t i = 0; i < Count; ++i) {
          std::vector<uint8_t> row = MakeRow(Cursor, i, OwnIDs);
          Cursor.AppendRecord(row.data(), {.RefreshFilter = false, .SkipKeyChecks = true, .SkipAutoInc = true,
                                           .CollectKeys = &keys});
        }
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
  }

  // The Ids along index Pos, and the count in the file's order.
  static std::string IdsAlong(TDataCursor& Cursor, uint8_t Pos) {
    Cursor.SetIndexPos(Pos);
    Cursor.SetToBegin();
    std::vector<uint8_t> record(Cursor.RecordSize());
    std::string ids;
    while (Cursor.GetNextRecord(record.data()) == 0) ids += std::to_string(testkit::Row(Cursor, record.data()).Int("Id")) + ",";
    return ids;
  }
  static int32_t InFileOrder(TDataCursor& Cursor) {
    Cursor.SetIndexPos(kNoIndexPos);
    Cursor.SetToBegin();
    std::vector<uint8_t> record(Cursor.RecordSize());
    int32_t count = 0;
    while (Cursor.GetNextRecord(record.data()) == 0) ++count;
    return count;
  }

  // The records as the file holds them, once everything is written.
  std::string RecordBytes(TDataCursor& Cursor, const std::string& Name) {
    Cursor.FlushBuffers(true, false, true, true, false);
    const std::string bytes = testkit::ReadFile(dir_.file(Name + ".dat"));
    return bytes.substr(static_cast<size_t>(Cursor.DataTable().DataFile().HeaderSize()));
  }

  // The lengths of the writes to Table's data file since the records were
  // cleared.
  std::vector<int64_t> DataWrites(const std::string& Table) const {
    const std::string name = Table + ".dat";
    std::vector<int64_t> lengths;
    for (const testkit::IORecord& write : plan_->Records(testkit::FaultOp::Write)) {
      if (write.FileName.ends_with("/" + name)) lengths.push_back(write.Length);
    }
    return lengths;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  std::shared_ptr<testkit::FaultPlan> plan_ = testkit::InstallFaultFiles(engine_);
  testkit::TestDatabase db_{engine_, dir_.path()};
};

TEST_F(DirectAppendTest, StoresTheRecordsAndCountersTheRecordPathStores) {
  const struct Case {
    const char* Suffix;
    bool OwnIDs;
    const char* Password;
  } cases[] = {{"New", false, ""}, {"Own", true, ""}, {"Enciphered", false, "geheim"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Suffix);
    const bool own_ids = c.OwnIDs;
    const std::string suffix = c.Suffix;
    auto plain = Create("Plain" + suffix, c.Password);
    auto direct = Create("Direct" + suffix, c.Password);
    ASSERT_TRUE(TDirectAppend::Serves(*direct));
    AppendRows(*plain, kRows, false, own_ids);
    plan_->ClearRecords();
    AppendRows(*direct, kRows, true, own_ids);
    EXPECT_EQ(direct->DataTable().DataFile().BufferCount(), 0) << "no cached buffer per record";
    EXPECT_EQ(DataWrites("Direct" + suffix), (std::vector<int64_t>{kChunk * 72, kChunk * 72, (kRows - 2 * kChunk) * 72}));

    const TDataHeader& want = plain->DataTable().DataFile().Header();
    const TDataHeader& got = direct->DataTable().DataFile().Header();
    EXPECT_EQ(got.RecordCount, kRows);
    EXPECT_EQ(got.RecordCount, want.RecordCount);
    EXPECT_EQ(got.NextEndingRecord, want.NextEndingRecord);
    EXPECT_EQ(got.LastRecordID, want.LastRecordID);
    EXPECT_EQ(got.LastAutoIncID, want.LastAutoIncID);
    EXPECT_EQ(got.UpdateStamp, want.UpdateStamp);
    EXPECT_EQ(direct->DataTable().IndexFile().LastUpdateStamp(), plain->DataTable().IndexFile().LastUpdateStamp());
    for (uint8_t pos : {uint8_t{0}, uint8_t{1}}) EXPECT_EQ(IdsAlong(*direct, pos), IdsAlong(*plain, pos)) << int{pos};
    EXPECT_EQ(InFileOrder(*direct), kRows);
    const std::string records = RecordBytes(*direct, "Direct" + suffix);
    ASSERT_EQ(records.size(), size_t{kRows} * direct->RecordSize());
    EXPECT_TRUE(records == RecordBytes(*plain, "Plain" + suffix)) << "the records differ in the file";
  }
}

// The first chunk is written, the second fails: the table holds the first
// chunk's records with their keys, and its counters are those after it.
TEST_F(DirectAppendTest, AFailedWriteLeavesTheChunksWrittenBefore) {
  auto direct = Create("Direct");
  plan_->FailFromNow(testkit::FaultOp::Write, 2, ENOSPC);
  EXPECT_THROW(AppendRows(*direct, kRows, true, false), ENIMBRAEngineError);
  plan_->ClearFaults();
  const TDataHeader& header = direct->DataTable().DataFile().Header();
  EXPECT_EQ(header.RecordCount, kChunk);
  EXPECT_EQ(header.NextEndingRecord, kChunk + 1);
  EXPECT_EQ(header.LastRecordID, kChunk);
  EXPECT_EQ(header.LastAutoIncID, kChunk);
  EXPECT_EQ(InFileOrder(*direct), kChunk);
  std::string ids;
  for (int32_t i = kChunk - 1; i >= 0; --i) ids += std::to_string(kRows - i) + ",";
  EXPECT_TRUE(IdsAlong(*direct, 0) == ids) << "the first chunk's rows along the primary index";
  plan_->ClearRecords();
  AppendRows(*direct, 10, true, false);
  EXPECT_EQ(direct->RecordCount(), kChunk + 10);
  EXPECT_EQ(DataWrites("Direct"), std::vector<int64_t>{10 * 72}) << "a small batch writes a chunk of its own size";
}

// Keys the caller built before the rows took their record IDs (a result
// builds them to sort its rows) go into the index with the IDs the rows
// took: the index file comes out as when each key is built from the stored
// record, in the automatic primary index (the record ID a key field) and in
// a non-unique index (the record ID after the key's fields).
TEST_F(DirectAppendTest, KeysBuiltBeforeTheRowsTookTheirIDsTakeThoseIDs) {
  constexpr int32_t kKeyRows = 5000;
  for (const uint8_t pos : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int{pos});
    std::string files[2];
    for (const bool built : {false, true}) {
      const std::string name = std::string(built ? "Built" : "Rebuilt") + std::to_string(pos);
      testkit::CreateRecordTable(db_.Directory(),
                                 {.Name = name,
                                  .Fields = {{.Name = "Id", .DataType = kTypeInteger}, {.Name = "Name", .Length = 30}},
                                  .Secondary = {testkit::IndexSpec{.Name = "ByName", .Fields = {"Name"}}}});
      auto cursor = testkit::OpenTableCursor(db_.Directory(), name);
      cursor->SetTemporary(true);
      cursor->SetSuppressTriggers(true);
      cursor->SetIndexPos(pos);
      std::vector<std::vector<uint8_t>> rows;
      std::vector<std::vector<uint8_t>> keys;
      for (int32_t i = 0; i < kKeyRows; ++i) {
        testkit::Row row(*cursor);
        row.Set("Id", i).Set("Name", "Name " + std::to_string(i * 7 % 100));
        rows.push_back(row.Bytes());
        keys.emplace_back(cursor->KeySize());
        cursor->GetKeyValues(rows.back().data(), keys.back().data());
      }
      {
        TSortedIndexBuild build(*cursor, TSortedIndexBuild::EveryIndex(*cursor), {.ForceFlush = false});
        TDirectAppend append(*cursor, build, kKeyRows);
        for (int32_t i = 0; i < kKeyRows; ++i) {
          append.Append(rows[i].data(), built ? TBuiltKey{.Pos = pos, .Bytes = keys[i].data()} : TBuiltKey{});
        }
        append.Finish();
        build.BuildAndFlush();
      }
      cursor->FlushBuffers(true, false, true, true, false);
      files[built] = testkit::ReadFile(dir_.file(name + ".idx"));
      EXPECT_EQ(IdsAlong(*cursor, pos).size(), IdsAlong(*cursor, 1 - pos).size());
    }
    ASSERT_FALSE(files[0].empty());
    EXPECT_TRUE(files[0] == files[1]) << "the index files differ";
  }
}

// Only a table no one else sees, whose records the record path would put
// at the file's end, takes direct appends.
TEST_F(DirectAppendTest, ServesOnlyAPrivateTableWithoutFreeRecords) {
  auto table = Create("Private");
  EXPECT_TRUE(TDirectAppend::Serves(*table));
  table->SetTemporary(false);
  EXPECT_FALSE(TDirectAppend::Serves(*table)) << "a table of the database";
  table->SetTemporary(true);
  table->SetSuppressTriggers(false);
  EXPECT_FALSE(TDirectAppend::Serves(*table)) << "triggers to call";
  table->SetSuppressTriggers(true);
  AppendRows(*table, 3, false, false);
  std::vector<uint8_t> record(table->RecordSize());
  table->SetToBegin();
  ASSERT_EQ(table->GetNextRecord(record.data()), 0);
  table->DeleteRecord(record.data());
  EXPECT_FALSE(TDirectAppend::Serves(*table)) << "a deleted record to reuse";
  auto created = Create("Shared");
  created->SetTemporary(false);
  created.reset();
  auto shared = testkit::OpenTableCursor(db_.Directory(), "Shared", {.Exclusive = false});
  shared->SetTemporary(true);
  shared->SetSuppressTriggers(true);
  EXPECT_FALSE(TDirectAppend::Serves(*shared)) << "a shared table";
  shared->SetTemporary(false);
}

}  // namespace
}  // namespace nimbra
