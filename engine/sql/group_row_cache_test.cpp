// TGroupRowCache: grouping through the cache leaves the result table with
// the records grouping row by row through the table leaves, byte for byte,
// also when the cache's budget makes it let go of its rows midway, and it
// writes each group's row once, reading none.
#include "engine/sql/group_row_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/util/field_type_codes.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

// Input rows: (group, value), groups 0..Groups-1 in a scattered order.
std::vector<std::pair<int32_t, int32_t>> Input(int32_t Rows, int32_t Groups) {
  std::vector<std::pair<int32_t, int32_t>> rows;
  for (int32_t i = 0; i < Rows; ++i) rows.emplace_back((i * 7919) % Groups, i);
  return rows;
}

// A result table of the shape grouping makes: its group column under a
// non-unique "GroupBy" index, then a count and a sum.
class GroupRowCacheTest : public ::testing::Test {
 protected:
  std::unique_ptr<TDataCursor> Result(const std::string& Name) {
    testkit::CreateRecordTable(db_.Directory(),
                               {.Name = Name,
                                .Fields = {{.Name = "Grp", .DataType = kTypeInteger},
                                           {.Name = "Cnt", .DataType = kTypeInteger},
                                           {.Name = "Total", .DataType = kTypeInteger}},
                                .Secondary = {testkit::IndexSpec{.Name = "GroupBy", .Fields = {"Grp"}}}});
    auto cursor = testkit::OpenTableCursor(db_.Directory(), Name);
    cursor->SetIndexName("GroupBy");
    return cursor;
  }

  static void Accumulate(TDataCursor& Cursor, const testkit::Row& In, uint8_t* Group) {
    testkit::Row group(Cursor, Group);
    group.Set("Cnt", group.Int("Cnt") + 1).Set("Total", group.Int("Total") + In.Int("Total"));
    std::copy(group.Bytes().begin(), group.Bytes().end(), Group);
  }

  // The table's rows in record order, each field as text, and the records'
  // bytes.
  static std::vector<std::string> Rows(TDataCursor& Cursor) {
    Cursor.SetIndexPos(0);
    std::vector<std::string> rows;
    testkit::Row row(Cursor);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(row.data()) == 0)
      rows.push_back(std::to_string(row.Int("Grp")) + " " + std::to_string(row.Int("Cnt")) + " " +
                     std::to_string(row.Int("Total")));
    return rows;
  }
  static std::vector<std::vector<uint8_t>> Records(TDataCursor& Cursor) {
    Cursor.SetIndexPos(0);
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == 0) records.push_back(record);
    return records;
  }

  void GroupRowByRow(TDataCursor& Cursor, const std::vector<std::pair<int32_t, int32_t>>& Input) {
    std::vector<uint8_t> group(Cursor.RecordSize());
    for (const auto& [grp, value] : Input) {
      testkit::Row in(Cursor);
      in.Set("Grp", grp).Set("Cnt", 1).Set("Total", value);
      if (Cursor.ExactFind(in.data(), group.data())) {
        Accumulate(Cursor, in, group.data());
        Cursor.ModifyRecord(group.data(), {.UnlockIt = false, .RefreshFilter = false, .SkipKeyChecks = true});
      } else {
        Cursor.AppendRecord(in.data(), {.RefreshFilter = true, .SkipKeyChecks = true, .SkipAutoInc = true});
      }
    }
  }

  void GroupThroughCache(TGroupRowCache& Cache, TDataCursor& Cursor,
                         const std::vector<std::pair<int32_t, int32_t>>& Input) {
    for (const auto& [grp, value] : Input) {
      testkit::Row in(Cursor);
      in.Set("Grp", grp).Set("Cnt", 1).Set("Total", value);
      if (uint8_t* held = Cache.GroupOf(in.data())) {
        Accumulate(Cursor, in, held);
        Cache.Changed();
      }
    }
    Cache.Flush();
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
};

TEST_F(GroupRowCacheTest, GroupsAsRowByRowGroupingDoesWithAnyBudget) {
  const auto input = Input(3000, 50);
  auto expected_table = Result("Expected");
  GroupRowByRow(*expected_table, input);
  const std::vector<std::string> expected = Rows(*expected_table);
  const std::vector<std::vector<uint8_t>> expected_records = Records(*expected_table);
  ASSERT_EQ(expected.size(), 50u);
  struct Case {
    const char* name;
    size_t budget;
  } cases[] = {{"everything held", TGroupRowCache::kDefaultByteBudget}, {"a few groups held", 600}, {"none", 0}};
  int table = 0;
  for (const Case& c : cases) {
    auto cursor = Result("Cached" + std::to_string(table++));
    ASSERT_TRUE(TGroupRowCache::Serves(*cursor, false));
    TGroupRowCache cache(*cursor, c.budget);
    GroupThroughCache(cache, *cursor, input);
    EXPECT_EQ(Rows(*cursor), expected) << c.name;
    EXPECT_TRUE(Records(*cursor) == expected_records) << c.name << ": the records differ";
  }
}

// Held in the budget, each group's row is appended once with its final
// bytes: none is read back or written again.
TEST_F(GroupRowCacheTest, EachGroupsRowIsWrittenOnceAndNeverRead) {
  auto cursor = Result("Held");
  TGroupRowCache cache(*cursor);
  GroupThroughCache(cache, *cursor, Input(1000, 40));
  EXPECT_EQ(cache.Loads(), 0);
  EXPECT_EQ(cache.Appends(), 40);
  EXPECT_EQ(cache.WriteBacks(), 0);
  cache.Flush();  // nothing new or changed since
  EXPECT_EQ(cache.Appends(), 40);
  EXPECT_EQ(cache.WriteBacks(), 0);
  EXPECT_EQ(cursor->RecordCount(), 40);
}

TEST_F(GroupRowCacheTest, ResultsWithBlobsOrALocaleAreNotServed) {
  auto cursor = Result("Plain");
  EXPECT_FALSE(TGroupRowCache::Serves(*cursor, true));
  testkit::CreateRecordTable(db_.Directory(), {.Name = "Localised",
                                               .Fields = {{.Name = "Grp", .Length = 10}},
                                               .Secondary = {testkit::IndexSpec{.Name = "GroupBy", .Fields = {"Grp"}}},
                                               .LocaleID = 1031});
  auto localised = testkit::OpenTableCursor(db_.Directory(), "Localised");
  localised->SetIndexName("GroupBy");
  EXPECT_FALSE(TGroupRowCache::Serves(*localised, false));
}

}  // namespace
}  // namespace nimbra
