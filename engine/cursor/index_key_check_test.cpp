// The leaf walk that checks a table's indexes against its records: a sound
// table passes and each kind of mismatch fails, whether the keys are
// checked in one span or in many (a small budget), and whether the damaged
// entry lies in the span being checked or in a later one.
#include "engine/cursor/index_key_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_record.h"
#include "engine/storage/field_types.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

constexpr int kRows = 40;
constexpr uint8_t kByName = 1;

class IndexKeyCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeTable("Lager"); }

  // Id (unique primary), Name (index "ByName", not unique: its keys end in
  // the record ID); rows Id i, "Name<i>", record i deleted for every i
  // divisible by 7. The cursor stays open on it.
  void MakeTable(const std::string& Name) {
    cursor_.reset();
    testkit::CreateRecordTable(db_.Directory(),
                               {.Name = Name,
                                .Fields = {{.Name = "Id", .DataType = kTypeInteger}, {.Name = "Name", .Length = 20}},
                                .Primary = testkit::IndexSpec{.Fields = {"Id"}, .Unique = true},
                                .Secondary = {{.Name = "ByName", .Fields = {"Name"}}}});
    cursor_ = testkit::OpenTableCursor(db_.Directory(), Name);
    for (int i = 1; i <= kRows; ++i) {
      testkit::Row row(*cursor_);
      row.Set("Id", i).Set("Name", "Name" + std::to_string(i));
      cursor_->AppendRecord(row.data());
    }
    for (int i = 7; i <= kRows; i += 7) {
      testkit::Row key(*cursor_);
      key.Set("Id", i);
      testkit::Row row(*cursor_);
      ASSERT_TRUE(cursor_->Find(false, key.data(), 0, false, 0, row.data()));
      cursor_->DeleteRecord(row.data());
    }
  }

  std::vector<uint8_t> Stored(int32_t Number) {
    const uint8_t* bytes = cursor_->PeekRecord(Number, 0);
    return {bytes, bytes + cursor_->DataTable().RecordSize()};
  }

  std::vector<uint8_t> KeyOf(uint8_t Pos, const std::vector<uint8_t>& Record) {
    cursor_->InternalSetIndexPos(Pos);
    std::vector<uint8_t> key(cursor_->KeySize());
    cursor_->GetKeyValues(Record.data(), key.data());
    return key;
  }

  // The checks of a verify, span after span, with a budget for Span
  // records' keys: true when every index passes every span.
  bool Check(int32_t Span) {
    const int32_t records = cursor_->PhysicalRecordsUsed();
    const std::vector<uint8_t> positions{0, kByName};
    size_t key_bytes = 0;
    for (uint8_t pos : positions) key_bytes += cursor_->GetIndexDefinition(pos)->KeySize;
    TIndexKeyCheck check(*cursor_, positions, records, key_bytes * static_cast<size_t>(Span));
    bool sound = true;
    int32_t live = 0;
    const auto check_all = [&](int32_t Expected) {
      for (uint8_t pos : positions) sound = check.CheckIndex(pos, Expected) && sound;
    };
    for (int32_t n = 1; n <= records; ++n) {
      const std::vector<uint8_t> record = Stored(n);
      if (record[0] != kRecordDeleted) {
        check.AddRecord(record.data(), n);
        ++live;
      }
      if (n == check.SpanEnd() && n < records) {
        check_all(-1);
        check.NextSpan();
      }
    }
    check_all(live);
    cursor_->InternalSetIndexPos(kNoIndexPos);
    return sound;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(IndexKeyCheckTest, ASoundTableFitsInOneSpanOrMany) {
  for (int32_t span : {kRows, 16, 3, 1}) {
    SCOPED_TRACE(span);
    EXPECT_TRUE(Check(span));
  }
}

// Each damage is made in ByName's tree (or the record) behind the index
// code's back, then checked with spans that hold the record concerned in
// the first, a middle or the last span.
TEST_F(IndexKeyCheckTest, EachMismatchFailsInAnySpan) {
  struct Case {
    const char* Name;
    int32_t Record;
    std::function<void(int32_t)> Damage;
  };
  const auto insert = [this](uint8_t Pos, const std::vector<uint8_t>& Key, int32_t Number) {
    cursor_->InternalSetIndexPos(Pos);
    cursor_->InsertKey(Key.data(), Number);
  };
  const auto erase = [this](uint8_t Pos, const std::vector<uint8_t>& Key) {
    cursor_->InternalSetIndexPos(Pos);
    cursor_->DeleteKey(Key.data());
  };
  // The key ByName holds for a copy of record Number with another record ID.
  const auto other_id_key = [this](int32_t Number) {
    std::vector<uint8_t> copy = Stored(Number);
    TDataCursor::PutRecordID(copy.data(), 1000);
    return KeyOf(kByName, copy);
  };
  const Case cases[] = {
      {"a key missing", 2, [&](int32_t N) { erase(kByName, KeyOf(kByName, Stored(N))); }},
      {"a key naming another record", 5,
       [&](int32_t N) {
         const std::vector<uint8_t> key = KeyOf(kByName, Stored(N));
         erase(kByName, key);
         insert(kByName, key, N + 1);
       }},
      {"a record whose value changed", 20,
       [&](int32_t N) {
         TRecord* record = nullptr;
         ASSERT_TRUE(cursor_->GetRecord(N, false, 0, false, record));
         testkit::Row row(*cursor_, record->Buffer());
         row.Set("Name", "Anders");
         std::copy(row.Bytes().begin(), row.Bytes().end(), record->Buffer());
         record->SetIsDirty(true);
         cursor_->PutRecord(record);
       }},
      {"an entry for a deleted record", 14, [&](int32_t N) { insert(kByName, other_id_key(N - 1), N); }},
      {"a second entry for one record", kRows - 1, [&](int32_t N) { insert(kByName, other_id_key(N), N); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeTable(std::string("Lager") + std::to_string(&c - cases));
    c.Damage(c.Record);
    for (int32_t span : {kRows, 16, 3, 1}) {
      SCOPED_TRACE(span);
      EXPECT_FALSE(Check(span));
    }
  }
}

}  // namespace
}  // namespace nimbra
