// The join tree's re-rooting: a RIGHT OUTER join read from its right table
// (refused in UPDATE and DELETE, whose target is read first), the table with
// fewer matching rows made the driver and kept so for the next execution,
// NOJOINOPTIMIZE keeping the declared order, a LEFT OUTER target never
// promoted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/core/engine_error.h"
#include "engine/sql/join.h"
#include "engine/sql/joined_tables_testing.h"

namespace nimbra {
namespace {

class JoinOrderTest : public JoinedTablesTest {
 protected:
  void SetUp() override {
    JoinedTablesTest::SetUp();
    AddA({{1, 10, "x"}, {2, 20, "y"}, {3, 30, "x"}});
    std::vector<BRow> Rows;
    for (int32_t Id = 1; Id <= 12; ++Id) Rows.push_back({Id, Id % 4, Id * 10});
    AddB(Rows);
  }
  std::string PrepareError(std::string_view Sql) {
    try {
      Prepare(Sql);
    } catch (const ENIMBRAEngineError& E) {
      return E.what();
    }
    return "";
  }
};

TEST_F(JoinOrderTest, ARightOuterJoinIsReadFromItsRightTable) {
  Prepare("SELECT a.Id, b.Id FROM A a RIGHT JOIN B b ON a.Id = b.AId AND b.Id < 6");
  EXPECT_EQ(DriverAlias(), "b");
  const TJoin& Join = *Query().MasterSourceTable()->FJoins.front();
  EXPECT_EQ(Join.FJoinType, jtLeftOuter);
  EXPECT_EQ(Join.FTargetTable->AliasName(), "a");
  const std::string Rows = "1|1\n1|5\n2|2\n3|3\nNULL|10\nNULL|11\nNULL|12\nNULL|4\nNULL|6\nNULL|7\nNULL|8\nNULL|9\n";
  EXPECT_EQ(Run(), Rows);
  EXPECT_EQ(Run(), Rows);
}

TEST_F(JoinOrderTest, DataChangesRefuseARightOuterJoin) {
  for (std::string_view Sql : {"UPDATE A SET X = 0 FROM A RIGHT JOIN B ON A.Id = B.AId",
                               "DELETE FROM A RIGHT OUTER JOIN B ON A.Id = B.AId"}) {
    EXPECT_NE(PrepareError(Sql).find("B table cannot be the target of a RIGHT OUTER JOIN"), std::string::npos) << Sql;
  }
}

TEST_F(JoinOrderTest, TheTableWithFewerMatchingRowsDrivesAndStaysTheDriver) {
  const std::string Sql = "SELECT a.Id, b.Id FROM B b, A a WHERE b.AId = a.Id AND a.X = 30";
  Prepare(Sql);
  EXPECT_EQ(DriverAlias(), "b");
  EXPECT_EQ(Run(true), "3|11\n3|3\n3|7\n");
  EXPECT_EQ(DriverAlias(), "a");
  EXPECT_EQ(PlanCount("Optimized Join Ordering"), 1u) << plan_;
  EXPECT_EQ(Run(true), "3|11\n3|3\n3|7\n");
  EXPECT_EQ(DriverAlias(), "a");
  EXPECT_EQ(PlanCount("The joins are already in optimal order"), 1u) << plan_;

  Prepare(Sql + " NOJOINOPTIMIZE");
  EXPECT_EQ(Run(true), "3|11\n3|3\n3|7\n");
  EXPECT_EQ(DriverAlias(), "b");
  EXPECT_EQ(PlanCount("The joins have not been attempted"), 1u) << plan_;
}

TEST_F(JoinOrderTest, ALeftOuterTargetIsNeverPromoted) {
  const auto RowCount = [](const std::string& Rows) { return std::count(Rows.begin(), Rows.end(), '\n'); };
  Prepare("SELECT b.Id, a.Id FROM B b LEFT JOIN A a ON b.AId = a.Id");
  EXPECT_EQ(RowCount(Run()), 12);
  EXPECT_EQ(DriverAlias(), "b");
  Prepare("SELECT b.Id, a.Id FROM B b JOIN A a ON b.AId = a.Id");
  EXPECT_EQ(RowCount(Run()), 9);
  EXPECT_EQ(DriverAlias(), "a");
}

}  // namespace
}  // namespace nimbra
