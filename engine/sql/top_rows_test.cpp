// TOP n of an order no index serves, kept while the rows are read: over a
// random table (NULLs, ties, texts in both cases and with high cp1252
// letters; in byte order and under a collating locale), each TOP n gives
// the first n rows of the same statement with a TOP that keeps every row,
// which generates the rows in the same order. Small TOPs drop most rows
// before building them, by the first field of their key alone; ties on
// that field are decided by the rest of the key.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_rows_testing.h"
#include "testkit/random_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

constexpr int kRows = 600;

class TopRowsTest : public ::testing::TestWithParam<int32_t> {
 protected:
  TopRowsTest() {
    engine_.Initialize("nimbra.lck");
    db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
    table_ = std::make_unique<testkit::RandomTable>(
        db_->Directory(), testkit::RandomTableOptions{.Seed = 7, .Rows = kRows, .LocaleID = GetParam()});
  }
  ~TopRowsTest() override {
    table_.reset();
    db_.reset();
  }

  std::string Rows(const std::string& Sql) {
    TQueryStatement statement(db_->Directory());
    statement.PrepareStatement(Sql, 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, {}, false, plan);
    return ResultRowsText(*result);
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<testkit::RandomTable> table_;
};

// The first N lines of Text.
std::string FirstLines(const std::string& Text, int N) {
  size_t end = 0;
  for (int i = 0; i < N && end != std::string::npos; ++i) {
    end = Text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  return end == std::string::npos ? Text : Text.substr(0, end);
}

TEST_P(TopRowsTest, EachTopIsTheHeadOfTheWholeOrder) {
  const char* queries[] = {
      "SELECT Id, Title FROM Artikel ORDER BY Title DESC, Id",
      "SELECT Title, Qty, Id FROM Artikel ORDER BY Title, Qty DESC",
      "SELECT Seller, Title, Id FROM Artikel ORDER BY Seller DESC, Title DESC",
      "SELECT Qty, Title FROM Artikel ORDER BY Qty, Title",
      "SELECT Price, Id FROM Artikel ORDER BY Price DESC",
      "SELECT Sold, Small, Id FROM Artikel ORDER BY Sold, Small DESC",
      "SELECT Id, Title FROM Artikel WHERE Qty > 20 ORDER BY Title",
      // The key's first field copied from the joined table.
      "SELECT b.Title, a.Id, b.Id FROM Artikel a JOIN Artikel b ON b.Id = a.Cat ORDER BY b.Title DESC, a.Id",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    const std::string all = Rows(std::string(query) + " TOP " + std::to_string(kRows));
    ASSERT_GT(all.size(), 100u);
    for (const int top : {1, 3, 10, 57}) {
      EXPECT_EQ(Rows(std::string(query) + " TOP " + std::to_string(top)), FirstLines(all, top)) << "TOP " << top;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, TopRowsTest, ::testing::Values(0, 1031));

}  // namespace
}  // namespace nimbra
