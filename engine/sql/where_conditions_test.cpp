// The WHERE tree: comparisons of two tables' columns taken out as inner
// joins, other conditions over several tables (a computed join side, an OR
// over two tables, NOT over a join comparison, a comparison with an outer
// join's target, IN sub-selects) left to the combined row, single-table
// conditions kept as filters; the cost rule of pass 2; the guard against a
// spanning node that is not AND.
#include <gtest/gtest.h>

#include <string>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/expr/exp_text.h"
#include "engine/sql/join.h"
#include "engine/sql/joined_tables_testing.h"

namespace nimbra {
namespace {

class WhereConditionsTest : public JoinedTablesTest {
 protected:
  void SetUp() override {
    JoinedTablesTest::SetUp();
    AddA({{1, 10, "x"}, {2, 20, "y"}, {3, 30, "x"}});
    AddB({{1, 1, 10}, {2, 1, 21}, {3, 3, 30}, {4, 9, 40}});
  }
  static std::string Text(const TExpToken* Token) { return Token != nullptr ? ExpTokenToText(Token) : "-"; }
  // Every join as "source>target TYPE: condition".
  std::string Joins() const {
    std::string Text;
    for (const auto& Table : Query().FSourceTables) {
      for (const auto& Join : Table->FJoins) {
        Text += Table->AliasName() + ">" + Join->FTargetTable->AliasName() + " " + JoinTypeToStr(Join->FJoinType) +
                ": " + WhereConditionsTest::Text(Join->JoinTokens()) + ";";
      }
    }
    return Text;
  }
};

TEST_F(WhereConditionsTest, JoinComparisonsLeaveWhereAndSpanningConditionsGoToTheCombinedRow) {
  const struct {
    std::string_view Sql;
    std::string_view Joins;
    std::string_view Where;
    std::string_view Scan;
    std::string_view Rows;
  } Cases[] = {
      {"SELECT a.Id FROM A a, B b WHERE a.Id = b.AId", "a>b INNER JOIN: a.Id = b.AId;", "-", "-", "1\n1\n3\n"},
      {"SELECT a.Id FROM A a, B b WHERE b.AId = a.Id AND a.X > 10", "a>b INNER JOIN: a.Id = b.AId;", "a.X > 10", "-",
       "3\n"},
      {"SELECT a.Id FROM A a, B b WHERE a.X = b.Y - 1", "a>b CARTESIAN JOIN: -;", "-", "a.X = b.Y - 1", "2\n"},
      {"SELECT a.Id FROM A a, B b WHERE a.X = 10 OR b.Y = 40", "a>b CARTESIAN JOIN: -;", "-", "a.X = 10 OR b.Y = 40",
       "1\n1\n1\n1\n2\n3\n"},
      {"SELECT a.Id FROM A a, B b WHERE NOT (a.Id = b.AId) AND b.Y > 20", "a>b CARTESIAN JOIN: -;", "b.Y > 20",
       "NOT a.Id = b.AId", "1\n1\n2\n2\n2\n3\n3\n"},
      {"SELECT a.Id FROM A a LEFT JOIN B b ON a.Id = b.AId WHERE a.X = b.Y", "a>b LEFT OUTER JOIN: a.Id = b.AId;", "-",
       "a.X = b.Y", "1\n3\n"},
      {"SELECT a.Id FROM A a WHERE a.Id IN (SELECT b.AId FROM B b)", "", "-", "a.Id IN SELECT b.AId FROM B b",
       "1\n3\n"},
  };
  for (const auto& C : Cases) {
    Prepare(C.Sql);
    EXPECT_EQ(Joins(), C.Joins) << C.Sql;
    EXPECT_EQ(Text(Query().FWhereExpressionTokens.get()), C.Where) << C.Sql;
    EXPECT_EQ(Text(Query().FScanExpressionTokens.get()), C.Scan) << C.Sql;
    EXPECT_EQ(Run(), C.Rows) << C.Sql;
    EXPECT_EQ(Run(), C.Rows) << C.Sql << " (again)";
  }
}

// Pass 2 applies an unserved condition of a joined query as a filter only
// while it costs no more than the served filters before it.
TEST_F(WhereConditionsTest, ACostlierUnservedConditionIsCheckedPerCombinedRow) {
  Prepare("SELECT a.Id, b.Id FROM A a, B b WHERE a.Id = b.AId AND a.X = 30 AND b.Y <> 5");
  EXPECT_EQ(Run(true), "3|3\n");
  EXPECT_EQ(PlanCount("before any joins"), 1u) << plan_;
  EXPECT_EQ(PlanCount("will be applied to each candidate row in the B table (b)"), 1u) << plan_;
  EXPECT_TRUE(Query().FHasTempScanExpressions);
  Prepare("SELECT a.Id, b.Id FROM A a, B b WHERE a.Id = b.AId AND b.Y <> 5");
  EXPECT_EQ(Run(true), "1|1\n1|2\n3|3\n");
  EXPECT_EQ(PlanCount("before any joins"), 1u) << plan_;
  EXPECT_FALSE(Query().FHasTempScanExpressions);
}

// Preparation leaves no spanning node in WHERE but AND; one forced in is
// refused instead of being split (an OR split into two filters would keep
// only the rows matching both sides).
TEST_F(WhereConditionsTest, ASpanningOrInWhereIsRefused) {
  Prepare("SELECT a.Id FROM A a, B b WHERE a.X = 10 OR b.Y = 40");
  TDataQuery& Q = Query();
  Q.FWhereExpressionTokens.reset(Q.FScanExpressionTokens.release());
  Q.FHasWhereExpression = true;
  Q.FHasScanExpressions = false;
  try {
    Run();
    ADD_FAILURE() << "no error";
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), NIMBRA_SQLEXEC);
    EXPECT_NE(std::string(E.what()).find("Internal error: table filter error"), std::string::npos) << E.what();
  }
}

}  // namespace
}  // namespace nimbra
