// IN and NOT IN sub-selects: one filter on the sub-select's result serves
// every outer row (one "Sub-Query Execution" section), live and canned
// sub-selects, the COUNT(*) shortcut not taken, an aborted sub-select
// stopping the query before its footer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/cursor/cursor_filters.h"
#include "engine/sql/joined_tables_testing.h"

namespace nimbra {
namespace {

class SubSelectTest : public JoinedTablesTest {
 protected:
  // A: 1,000 rows, X = Id mod 7; B: AId 0, 1, 2 (twice each). A sub-select
  // ordered by an index (ByA) is live.
  void SetUp() override {
    JoinedTablesTest::SetUp();
    statement_.SetWantLiveResult(true);
    std::vector<ARow> Rows;
    for (int32_t Id = 1; Id <= 1000; ++Id) Rows.push_back({Id, Id % 7, "g"});
    AddA(Rows);
    AddB({{1, 0, 5}, {2, 1, 5}, {3, 2, 5}, {4, 0, 6}, {5, 1, 6}, {6, 2, 6}});
  }
  static int64_t Lines(const std::string& Rows) { return std::count(Rows.begin(), Rows.end(), '\n'); }
  // Ids 1..1000 with Id mod 7 in 0..2.
  static constexpr int64_t kInRows = 142 + 143 + 143;
};

TEST_F(SubSelectTest, OneFilterOnTheSubSelectsResultServesEveryOuterRow) {
  const struct {
    std::string_view Sql;
    bool Live;
    int64_t Rows;
  } Cases[] = {
      {"SELECT a.Id FROM A a WHERE a.X IN (SELECT b.AId FROM B b)", true, kInRows},
      {"SELECT a.Id FROM A a WHERE a.X NOT IN (SELECT b.AId FROM B b)", true, 1000 - kInRows},
      {"SELECT a.Id FROM A a WHERE a.X IN (SELECT DISTINCT b.AId FROM B b)", false, kInRows},
      {"SELECT a.Id FROM A a WHERE a.X IN (SELECT b.AId FROM B b WHERE b.Id > 3) AND a.Id > 500", true, 213},
  };
  for (const auto& C : Cases) {
    Prepare(C.Sql);
    TDataQuery& Sub = *Query().FSubQueries.front();
    EXPECT_EQ(Sub.FInPlaceResult, C.Live) << C.Sql;
    for (int Execution = 1; Execution <= 2; ++Execution) {
      EXPECT_EQ(Lines(Run(true)), C.Rows) << C.Sql;
      EXPECT_EQ(PlanCount("Sub-Query Execution"), 1u) << C.Sql;
      // A live result is the driver cursor, its WHERE filter included.
      const int32_t WhereFilters = Sub.FInPlaceResult && Sub.FHasWhereExpression ? 1 : 0;
      EXPECT_EQ(Sub.ResultCursor()->Filters().FilterCount(), 1 + WhereFilters) << C.Sql;
      EXPECT_NE(Sub.FSubSelectFilterHandle, 0) << C.Sql;
    }
  }
}

TEST_F(SubSelectTest, CountingRowsWithASubSelectReadsThem) {
  Prepare("SELECT COUNT(*) FROM A a WHERE a.X IN (SELECT b.AId FROM B b)");
  EXPECT_FALSE(Query().FSimpleFunctionResult);
  EXPECT_EQ(Run(), std::to_string(kInRows) + "\n");
}

TEST_F(SubSelectTest, AnAbortedSubSelectStopsTheQueryWithoutFooter) {
  Prepare("SELECT a.Id FROM A a WHERE a.X IN (SELECT DISTINCT b.AId FROM B b)");
  statement_.SetAbortProgressCallback(nullptr, [](void*, uint16_t, bool& Abort) {
    Abort = true;
    return true;
  });
  EXPECT_FALSE(Query().ExecuteQuery());
  Run(true);
  EXPECT_EQ(PlanCount(">>>>>"), 0u) << plan_;
  EXPECT_EQ(PlanCount("Sub-query"), 1u) << plan_;
}

// The sub-select of a data change is taken before the first change: rows it
// read do not go from it while the statement deletes or updates them.
TEST_F(SubSelectTest, ADataChangeReadsItsSubSelectAsItWasBeforeTheChange) {
  Prepare("DELETE FROM A WHERE X IN (SELECT X FROM A WHERE Id <= 3)");
  EXPECT_FALSE(Query().FSubQueries.front()->FInPlaceResult);
  Run();
  EXPECT_EQ(statement_.RowsAffected(), 143 * 3);  // X 1, 2 and 3
  Prepare("UPDATE A SET X = X + 10 WHERE X IN (SELECT X FROM A WHERE Id = 4 OR Id = 5)");
  Run();
  EXPECT_EQ(statement_.RowsAffected(), 143 + 143);
}

}  // namespace
}  // namespace nimbra
