// A WHERE that is one key range of a secondary index, read by a canned
// result along that index's leaves (and by a live one through its filter),
// over ranges a key list never met: ranges that start or end inside a run
// of equal keys, that cross many leaves or none, that are empty or reversed,
// over a column holding NULLs, under an ascending and a descending index.
// Each result must hold the rows the same condition selects row by row, in
// the result's order; a live result in index order keeps that order and
// drops a row another cursor deletes before it is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_rows_testing.h"
#include "engine/util/field_type_codes.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::where_range_test {
namespace {

constexpr int32_t kRows = 2000;
constexpr int32_t kValues = 301;  // Qty runs from 0 to 300, some seven rows a value

struct Stored {
  int32_t Code;
  std::optional<int32_t> Qty;
};

// Code: a permutation of 0 .. kRows-1 (the unique primary key); Qty: about
// seven rows a value, every seventh row NULL. Index pages of 1,024 bytes give
// the Qty index some thirty leaves, so runs of equal keys cross leaves.
std::vector<Stored> StoredRows() {
  std::vector<Stored> rows;
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t code = static_cast<int32_t>(int64_t{i} * 7919 % kRows);
    rows.push_back({code, i % 7 == 3 ? std::nullopt : std::optional<int32_t>(i * 37 % kValues)});
  }
  return rows;
}

using TPredicate = std::function<bool(int32_t)>;

struct RangeCase {
  std::string Where;
  TPredicate Matches;
};

std::vector<RangeCase> RangeCases() {
  std::vector<RangeCase> cases;
  const std::pair<int32_t, int32_t> spans[] = {{0, 0},     {0, 5},     {17, 90},  {150, 150}, {299, 310},
                                               {300, 300}, {301, 400}, {90, 17},  {-10, 3},   {1, 299}};
  for (const auto& [low, high] : spans) {
    cases.push_back({"Qty BETWEEN " + std::to_string(low) + " AND " + std::to_string(high),
                     [low, high](int32_t v) { return v >= low && v <= high; }});
  }
  for (const int32_t c : {-1, 0, 64, 299, 300}) {
    const std::string k = std::to_string(c);
    cases.push_back({"Qty < " + k, [c](int32_t v) { return v < c; }});
    cases.push_back({"Qty <= " + k, [c](int32_t v) { return v <= c; }});
    cases.push_back({"Qty > " + k, [c](int32_t v) { return v > c; }});
    cases.push_back({"Qty >= " + k, [c](int32_t v) { return v >= c; }});
    cases.push_back({"Qty = " + k, [c](int32_t v) { return v == c; }});
  }
  return cases;
}

class WhereRangeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    db_.Session().SetPrivateDirectory(private_.path());
    testkit::CreateRecordTable(
        db_.Directory(),
        {.Name = "Spanne",
         .Fields = {{.Name = "Code", .DataType = kTypeInteger},
                    {.Name = "Qty", .DataType = kTypeInteger},
                    {.Name = "Text", .Length = 40}},
         .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Code"}, .Unique = true},
         .Secondary = {testkit::IndexSpec{.Name = "ByQty", .Fields = {"Qty"}, .Descending = {Descending()}}},
         .IndexPageSize = 1024});
    table_ = testkit::OpenTableCursor(db_.Directory(), "Spanne", {.Exclusive = false});
    db_.Directory().StartTransaction(false, nullptr);
    for (const Stored& stored : rows_) {
      testkit::Row row(*table_);
      row.Set("Code", stored.Code).Set("Text", "Zeile " + std::to_string(stored.Code));
      if (stored.Qty) row.Set("Qty", *stored.Qty);
      table_->AppendRecord(row.data());
    }
    db_.Directory().CommitTransaction(false, true, false);
  }

  bool Descending() const { return GetParam(); }

  TDataCursor& Execute(TQueryStatement& Statement, const std::string& Sql, bool Live) {
    Statement.SetWantLiveResult(Live);
    Statement.PrepareStatement(Sql, 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    Statement.ExecuteStatement(result, {}, false, plan);
    EXPECT_EQ(Statement.IsLiveResult(), Live) << Sql;
    return *result;
  }

  // "Code|Qty" lines of the matching rows in primary-key order.
  std::string Expected(const TPredicate& Matches) const {
    std::vector<Stored> rows;
    for (const Stored& stored : rows_)
      if (stored.Qty && Matches(*stored.Qty)) rows.push_back(stored);
    std::sort(rows.begin(), rows.end(), [](const Stored& a, const Stored& b) { return a.Code < b.Code; });
    std::string text;
    for (const Stored& stored : rows) text += std::to_string(stored.Code) + "|" + std::to_string(*stored.Qty) + "\n";
    return text;
  }

  const std::vector<Stored> rows_ = StoredRows();
  testkit::TempDir dir_;
  testkit::TempDir private_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<TDataCursor> table_;
};

// The canned result walks the range's leaves, the live one reads through
// its filter in primary-key order; both against the rows counted here, and
// the canned one twice (the second run starts from the first's state).
TEST_P(WhereRangeTest, ARangeGivesTheRowsItsConditionSelects) {
  for (const RangeCase& c : RangeCases()) {
    const std::string sql = "SELECT Code, Qty FROM Spanne WHERE " + c.Where;
    SCOPED_TRACE(sql);
    const std::string expected = Expected(c.Matches);
    TQueryStatement canned(db_.Directory());
    EXPECT_EQ(ResultRowsText(Execute(canned, sql, false), THiddenColumns::Left), expected);
    TDataCursor* again = nullptr;
    std::string plan;
    canned.ExecuteStatement(again, {}, false, plan);
    EXPECT_EQ(ResultRowsText(*again, THiddenColumns::Left), expected) << "second run";
    TQueryStatement live(db_.Directory());
    EXPECT_EQ(ResultRowsText(Execute(live, sql, true)), expected);
  }
}

// A live result keeps its order (the range's index where ORDER BY names
// it, else the primary key); a row in the range that another session
// deletes before the result reaches it is not read, and every row read
// still lies in the range.
TEST_P(WhereRangeTest, ALiveRangeSkipsARowDeletedAhead) {
  const bool by_qty = !Descending();
  const std::string order = by_qty ? " ORDER BY Qty" : "";
  TQueryStatement live(db_.Directory());
  TDataCursor& result = Execute(live, "SELECT Code, Qty FROM Spanne WHERE Qty BETWEEN 40 AND 160" + order, true);
  const int32_t count = result.RecordCount();
  ASSERT_GT(count, 100);
  std::vector<uint8_t> record(result.RecordSize());
  std::vector<int32_t> seen;
  std::vector<int32_t> codes;
  const auto read_row = [&] {
    if (result.GetNextRecord(record.data()) != 0) return false;
    int32_t values[2] = {};
    for (uint16_t field = 1; field <= 2; ++field) {
      bool blank = true;
      result.GetField(field, record.data(), reinterpret_cast<uint8_t*>(&values[field - 1]), blank);
      EXPECT_FALSE(blank);
    }
    codes.push_back(values[0]);
    seen.push_back(values[1]);
    return true;
  };
  result.SetToBegin();
  for (int32_t i = 0; i < count / 2; ++i) ASSERT_TRUE(read_row());
  // A row of Qty 150 with the highest Code lies ahead in either order.
  int32_t doomed = -1;
  for (const Stored& stored : rows_)
    if (stored.Qty == 150) doomed = std::max(doomed, stored.Code);
  ASSERT_EQ(std::count(codes.begin(), codes.end(), doomed), 0);
  // Another session deletes it.
  testkit::TestDatabase session(engine_, dir_.path());
  auto other = testkit::OpenTableCursor(session.Directory(), "Spanne", {.Exclusive = false});
  std::vector<uint8_t> row(other->RecordSize());
  other->SetIndexPos(0);
  other->SetToBegin();
  bool deleted = false;
  while (!deleted && other->GetNextRecord(row.data()) == 0) {
    if (testkit::Row(*other, row.data()).Int("Code") != doomed) continue;
    other->DeleteRecord(row.data());
    deleted = true;
  }
  ASSERT_TRUE(deleted);
  while (read_row()) {
  }
  EXPECT_EQ(std::count(codes.begin(), codes.end(), doomed), 0) << "the deleted row was read";
  EXPECT_EQ(static_cast<int32_t>(codes.size()), count - 1);
  std::vector<int32_t> sorted = codes;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a row read twice";
  for (const int32_t qty : seen) EXPECT_TRUE(qty >= 40 && qty <= 160) << qty;
  EXPECT_TRUE(by_qty ? std::is_sorted(seen.begin(), seen.end()) : std::is_sorted(codes.begin(), codes.end()));
}

INSTANTIATE_TEST_SUITE_P(Indexes, WhereRangeTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Descending" : "Ascending"; });

}  // namespace
}  // namespace nimbra::where_range_test
