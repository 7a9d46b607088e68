// The join tree's re-rooting: a RIGHT OUTER join read from its right table
// (refused in UPDATE and DELETE, whose target is read first), the table with
// fewer matching rows made the driver and kept so for the next execution,
// NOJOINOPTIMIZE keeping the declared order, a LEFT OUTER target never
// promoted, and in UPDATE and DELETE a smaller table read first behind the
// target.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/storage/engine_error.h"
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

// C reaches b and a only by a comma join (its condition computes, so it
// stays a row condition): a, with one row left by its filter, becomes the
// root of their tree while C, the target, stays the driver.
TEST_F(JoinOrderTest, ADataChangeReadsASmallerTableFirstBehindItsTarget) {
  testkit::CreateRecordTable(db_.Directory(), {.Name = "C",
                                               .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                          {.Name = "V", .DataType = kTypeInteger}}});
  auto Cursor = testkit::OpenTableCursor(db_.Directory(), "C", {.Exclusive = false});
  for (int32_t Id = 1; Id <= 12; ++Id) {
    testkit::Row Row(*Cursor);
    Row.Set("Id", Id).Set("V", 0);
    Cursor->AppendRecord(Row.data());
  }
  Cursor.reset();
  struct Case {
    std::string_view Sql;
    std::string Rows;
  } Cases[] = {
      {"UPDATE C SET V = V + 1 FROM C, B b, A a WHERE b.AId = a.Id AND a.X = 30 AND C.Id = b.Id + 0",
       "10|0\n11|1\n12|0\n1|0\n2|0\n3|1\n4|0\n5|0\n6|0\n7|1\n8|0\n9|0\n"},
      {"DELETE FROM C, B b, A a WHERE b.AId = a.Id AND a.X = 30 AND C.Id = b.Id + 0",
       "10|0\n12|0\n1|0\n2|0\n4|0\n5|0\n6|0\n8|0\n9|0\n"},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Sql);
    Prepare(K.Sql);
    EXPECT_EQ(Run(true), "");
    EXPECT_EQ(DriverAlias(), "C");
    EXPECT_EQ(PlanCount("Optimized Join Ordering"), 1u) << plan_;
    EXPECT_EQ(PlanCount("The C table (C) is joined to the A table (a) with a CARTESIAN JOIN"), 1u) << plan_;
    EXPECT_EQ(PlanCount("The A table (a) is joined to the B table (b) with the INNER JOIN"), 1u) << plan_;
    EXPECT_EQ(statement_.RowsAffected(), 3);
    Prepare("SELECT Id, V FROM C");
    EXPECT_EQ(Run(), K.Rows);
  }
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
