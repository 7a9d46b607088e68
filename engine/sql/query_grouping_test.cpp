// Grouped results: the fold rules as a table over a small fixture (NULL
// groups of one and of several rows, integer AVG, a sample STDDEV, HAVING),
// memo expressions over aggregates, groups rebuilt at every execution, the
// row limit counting source rows, an abort, and the result table's GroupBy
// index and hidden columns; aggregates folded on the stored bytes against
// the general fold.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_rows_testing.h"
#include "engine/storage/index_records.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/exceptions.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

// Posten: Id, Gruppe, Menge (NULL in some rows).
class GroupingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::CreateRecordTable(db_.Directory(), {.Name = "Posten",
                                                 .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                            {.Name = "Gruppe", .Length = 5},
                                                            {.Name = "Menge", .DataType = kTypeInteger}}});
    AppendRows({{1, "a", 1}, {2, "a", 2}, {3, "b", {}}, {4, "c", {}}, {5, "c", {}}, {6, "d", 4}});
  }

  struct TPosten {
    int32_t Id;
    std::string Gruppe;
    std::optional<int32_t> Menge;
  };
  void AppendRows(const std::vector<TPosten>& Rows) {
    auto Cursor = testkit::OpenTableCursor(db_.Directory(), "Posten", {.Exclusive = false});
    for (const auto& R : Rows) {
      testkit::Row Row(*Cursor);
      Row.Set("Id", R.Id).Set("Gruppe", R.Gruppe);
      if (R.Menge) Row.Set("Menge", *R.Menge);
      else Row.SetNull("Menge");
      Cursor->AppendRecord(Row.data());
    }
  }

  std::string Run(std::string_view Sql) {
    statement_.PrepareStatement(Sql, 1, 1);
    return Execute();
  }
  // A statement without a result set (CREATE, INSERT).
  void RunStatement(std::string_view Sql) {
    statement_.PrepareStatement(Sql, 1, 1);
    TDataCursor* Result = nullptr;
    std::string Plan;
    statement_.ExecuteStatement(Result, {}, false, Plan);
  }
  std::string Execute() {
    TDataCursor* Result = nullptr;
    std::string Plan;
    statement_.ExecuteStatement(Result, {}, false, Plan);
    return ResultRowsText(*Result);
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  TQueryStatement& statement_ = *new TQueryStatement(db_.Directory());  // freed by the database
};

TEST_F(GroupingTest, FoldRules) {
  const struct {
    std::string_view Sql;
    std::string_view Rows;  // hidden columns included
  } Cases[] = {
      // COUNT is never NULL: groups without values count 0, of one row or
      // of two.
      {"SELECT Gruppe, COUNT(Menge), COUNT(*) FROM Posten GROUP BY Gruppe", "a|2|2\nb|0|1\nc|0|2\nd|1|1\n"},
      {"SELECT Gruppe, SUM(Menge), MIN(Menge), MAX(Menge) FROM Posten GROUP BY Gruppe",
       "a|3|1|2\nb|NULL|NULL|NULL\nc|NULL|NULL|NULL\nd|4|4|4\n"},
      // AVG in the result's type (integer division), with its hidden count.
      {"SELECT Gruppe, AVG(Menge) FROM Posten WHERE Gruppe < 'c' GROUP BY Gruppe", "a|1|2\nb|NULL|NULL\n"},
      {"SELECT STDDEV(Menge) FROM Posten WHERE Gruppe = 'a'", "0.70|2|3.00\n"},
      {"SELECT STDDEV(Menge) FROM Posten WHERE Gruppe = 'd'", "0.00|1|4.00\n"},
      {"SELECT COUNT(*), SUM(Menge), COUNT(Menge) FROM Posten WHERE Id > 6", "0|NULL|0\n"},
      {"SELECT Gruppe, COUNT(*) AS N FROM Posten GROUP BY Gruppe ORDER BY N DESC, Gruppe DESC TOP 2",
       "c|2\na|2\n"},
      // HAVING binds SUM(Menge) to the result column with that expression
      // and removes the groups it refuses, neighbours included.
      {"SELECT Gruppe, SUM(Menge), COUNT(*) FROM Posten GROUP BY Gruppe HAVING SUM(Menge) > 2 OR COUNT(*) = 2",
       "a|3|2\nc|NULL|2\nd|4|1\n"},
      {"SELECT Gruppe, COUNT(*) AS N FROM Posten GROUP BY Gruppe HAVING N = 1 AND Gruppe <> 'b'", "d|1\n"},
      // Expressions over aggregates: each call a hidden column, the
      // expression evaluated over the finished group row.
      {"SELECT Gruppe, SUM(Menge) * 10 + COUNT(*) AS X FROM Posten GROUP BY Gruppe",
       "a|32|3|2\nb|NULL|NULL|1\nc|NULL|NULL|2\nd|41|4|1\n"},
      // LIST writes the separator before each further value, also after a
      // first NULL.
      {"SELECT Gruppe, LIST(Gruppe, '+') FROM Posten WHERE Id < 6 GROUP BY Gruppe", "a|a+a\nb|b\nc|c+c\n"},
      // Running sums follow the result's order across the groups.
      {"SELECT Gruppe, RUNSUM(Menge) FROM Posten GROUP BY Gruppe ORDER BY Gruppe DESC", "d|4\nc|NULL\nb|NULL\na|7\n"},
  };
  for (const auto& C : Cases) EXPECT_EQ(Run(C.Sql), C.Rows) << C.Sql;
}

// Memo expressions over aggregates: a value longer than a BLOB block, on the
// single row and on a group row, and more groups than a cursor can hold
// BLOBs open at once (a group row's BLOBs are freed once it is written, also
// a LIST of a text column's).
TEST_F(GroupingTest, MemoExpressionsOverAggregates) {
  std::vector<TPosten> Rows;
  std::string List;
  std::string Groups;
  std::string Lists;
  for (int32_t Id = 100; Id < 400; ++Id) {
    const std::string Gruppe = "g" + std::to_string(Id);
    Rows.push_back({Id, Gruppe, 7});
    List += (List.empty() ? "" : ",") + Gruppe;
    Groups += Gruppe + "|" + Gruppe + "!|" + Gruppe + "\n";
    Lists += Gruppe + "|" + Gruppe + "\n";
  }
  AppendRows(Rows);
  EXPECT_EQ(Run("SELECT Gruppe, LIST(Gruppe) FROM Posten WHERE Id >= 100 GROUP BY Gruppe"), Lists);
  EXPECT_EQ(Run("SELECT LIST(Gruppe) || '!' FROM Posten WHERE Id >= 100"), List + "!|" + List + "\n");
  ASSERT_GT(List.size(), static_cast<size_t>(statement_.DataQuery()->ResultCursor()->BlobBlockSize()));
  EXPECT_EQ(Run("SELECT Menge, LIST(Gruppe) || '!' FROM Posten WHERE Id >= 100 GROUP BY Menge"),
            "7|" + List + "!|" + List + "\n");
  EXPECT_EQ(Run("SELECT Gruppe, LIST(Gruppe) || '!' FROM Posten WHERE Id >= 100 GROUP BY Gruppe"), Groups);
}

TEST_F(GroupingTest, HavingNamesOnlySelectedAggregates) {
  try {
    Run("SELECT Gruppe, SUM(Menge) FROM Posten GROUP BY Gruppe HAVING MAX(Menge) > 1");
    ADD_FAILURE();
  } catch (const std::exception& E) {
    EXPECT_NE(std::string(E.what()).find("Expression in HAVING clause not found in source columns"),
              std::string::npos)
        << E.what();
  }
}

// Every execution empties the result table and builds its groups anew; the
// row limit counts the source rows folded.
TEST_F(GroupingTest, GroupsAreRebuiltPerRunAndTheRowLimitCountsSourceRows) {
  const std::string Rows = Run("SELECT Gruppe, COUNT(*) FROM Posten GROUP BY Gruppe");
  EXPECT_EQ(Execute(), Rows);
  statement_.SetMaxNumOfRows(3);
  EXPECT_EQ(Execute(), "a|2\nb|1\n");
  const TDataCursor& Result = *statement_.DataQuery()->ResultCursor();
  ASSERT_NE(Result.GetIndexDefinition(1), nullptr);
  EXPECT_EQ(Result.GetIndexDefinition(1)->IndexName, "GroupBy");
  EXPECT_FALSE(Result.GetIndexDefinition(1)->KeyUnique);
}

// An abort at the first progress report keeps no group row beyond those
// made so far and reports no 100; the single grouped row is not appended.
TEST_F(GroupingTest, AnAbortEndsTheRun) {
  static std::vector<uint16_t> Reports;
  Reports.clear();
  statement_.SetAbortProgressCallback(nullptr, [](void*, uint16_t Percent, bool& Abort) {
    Reports.push_back(Percent);
    Abort = true;
    return true;
  });
  statement_.PrepareStatement("SELECT Gruppe, COUNT(*) FROM Posten GROUP BY Gruppe", 1, 1);
  EXPECT_FALSE(statement_.DataQuery()->ExecuteQuery());
  EXPECT_EQ(statement_.DataQuery()->ResultCursor()->RecordCount(), 1);
  statement_.PrepareStatement("SELECT SUM(Menge) FROM Posten", 1, 1);
  Reports.clear();
  EXPECT_FALSE(statement_.DataQuery()->ExecuteQuery());
  EXPECT_EQ(statement_.DataQuery()->ResultCursor()->RecordCount(), 0);
  EXPECT_EQ(Reports, std::vector<uint16_t>{16});
  // COUNT(*) of one table is its record count: no row is read.
  statement_.PrepareStatement("SELECT COUNT(*) FROM Posten WHERE Id > 2", 1, 1);
  Reports.clear();
  EXPECT_TRUE(statement_.DataQuery()->ExecuteQuery());
  EXPECT_EQ(ResultRowsText(*statement_.DataQuery()->ResultCursor()), "4\n");
}

// A sum beyond its type's range is an error, not a wrapped total.
TEST_F(GroupingTest, ASumBeyondItsTypeIsAnOverflow) {
  for (const std::string_view Sql :
       {"CREATE TABLE Gross (L LARGEINT)", "INSERT INTO Gross VALUES (4611686018427387904)",
        "INSERT INTO Gross VALUES (4611686018427387904)"}) {
    RunStatement(Sql);
  }
  for (const std::string_view Sql : {"SELECT SUM(L) FROM Gross", "SELECT RUNSUM(L) FROM Gross"}) {
    EXPECT_THROW(Run(Sql), plat::EOverflow) << Sql;
  }
}

// Aggregates of plain number columns are folded on the rows' stored bytes;
// the same aggregates of an expression (x + 0, of the same type) go the
// general way. Both must leave the same result records, byte for byte:
// groups whose values are NULL first, last, throughout and never, negative
// and equal values, every kind the in-place fold takes, grouped and as the
// single row.
TEST_F(GroupingTest, AggregatesOfPlainColumnsStoreWhatTheGeneralFoldStores) {
  for (const std::string_view Sql :
       {"CREATE TABLE Werte (G CHAR(2), I INTEGER, F FLOAT, L LARGEINT, M MONEY)",
        "INSERT INTO Werte VALUES ('a', NULL, NULL, NULL, NULL)",
        "INSERT INTO Werte VALUES ('a', 5, 2.5, 7000000000, 1.25)",
        "INSERT INTO Werte VALUES ('a', -3, -0.5, -2, 2.5)",
        "INSERT INTO Werte VALUES ('b', NULL, NULL, NULL, NULL)",
        "INSERT INTO Werte VALUES ('b', NULL, NULL, NULL, NULL)",
        "INSERT INTO Werte VALUES ('c', 4, 1.5, 9, 0.5)",
        "INSERT INTO Werte VALUES ('c', 4, 1.5, 9, 0.5)",
        "INSERT INTO Werte VALUES ('c', NULL, NULL, NULL, NULL)",
        "INSERT INTO Werte VALUES ('d', 8, 4.0, -5, 3.0)"}) {
    RunStatement(Sql);
  }
  const auto RecordsOf = [](TDataCursor& Result) {
    std::vector<std::vector<uint8_t>> Records;
    std::vector<uint8_t> Record(Result.RecordSize());
    Result.SetToBegin();
    while (Result.GetNextRecord(Record.data()) == 0) Records.push_back(Record);
    return Records;
  };
  const auto Aggregates = [](std::string_view Column) {
    const std::string X(Column);
    return "COUNT(" + X + "), SUM(" + X + "), MIN(" + X + "), MAX(" + X + "), AVG(" + X + "), COUNT(*)";
  };
  for (const std::string_view Column : {"I", "F", "L", "M"}) {
    const std::string Tail = " FROM Werte";
    const std::string Plain = Aggregates(Column);
    const std::string General = Aggregates(std::string(Column) + " + 0");
    for (const std::string& Grouping : {std::string(" GROUP BY G"), std::string(" WHERE G <> 'd'")}) {
      const bool Grouped = Grouping.starts_with(" GROUP");
      const std::string PlainSql = std::string(Grouped ? "SELECT G, " : "SELECT ") + Plain + Tail + Grouping;
      const std::string GeneralSql = std::string(Grouped ? "SELECT G, " : "SELECT ") + General + Tail + Grouping;
      TQueryStatement& Other = *new TQueryStatement(db_.Directory());  // freed by the database
      Run(PlainSql);
      Other.PrepareStatement(GeneralSql, 1, 1);
      TDataCursor* Expected = nullptr;
      std::string Plan;
      Other.ExecuteStatement(Expected, {}, false, Plan);
      TDataCursor& Folded = *statement_.DataQuery()->ResultCursor();
      ASSERT_EQ(Folded.FieldCount(), Expected->FieldCount()) << PlainSql;
      for (uint16_t Pos = 1; Pos <= Folded.FieldCount(); ++Pos) {
        ASSERT_EQ(Folded.GetFieldDefinitionByPos(Pos).DataType, Expected->GetFieldDefinitionByPos(Pos).DataType)
            << GeneralSql << " column " << Pos;
      }
      EXPECT_EQ(ResultRowsText(Folded), ResultRowsText(*Expected)) << PlainSql;
      EXPECT_EQ(RecordsOf(Folded), RecordsOf(*Expected)) << PlainSql;
    }
  }
}

}  // namespace
}  // namespace nimbra
