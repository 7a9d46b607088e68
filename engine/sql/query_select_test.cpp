// SELECT preparation and execution over a small table: result columns and
// their names, preparation errors with their positions, the live-or-canned
// decision, live results with WHERE, index order and parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_rows_testing.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_text.h"
#include "engine/util/field_type_codes.h"
#include "testkit/engine_error_code.h"
#include "testkit/fake_clock.h"
#include "testkit/fault_file.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::query_select_test {
namespace {

using testkit::FieldSpec;
using testkit::IndexSpec;

// Artikel: Id (primary), Title (index ByTitle), Qty (no index); Lager: Id,
// Ort.
class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::CreateRecordTable(db_.Directory(),
                               {.Name = "Artikel",
                                .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                           {.Name = "Title", .Length = 20},
                                           {.Name = "Qty", .DataType = kTypeInteger}},
                                .Primary = IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                                .Secondary = {IndexSpec{.Name = "ByTitle", .Fields = {"Title"}}}});
    testkit::CreateRecordTable(db_.Directory(), {.Name = "Lager",
                                                 .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                            {.Name = "Ort", .Length = 10}}});
    auto Cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel", {.Exclusive = false});
    const struct {
      int32_t Id;
      const char* Title;
      int32_t Qty;
    } Rows[] = {{3, "Stuhl", 7}, {1, "Tisch", 2}, {4, "Bank", 9}, {2, "Regal", 5}};
    for (const auto& R : Rows) {
      testkit::Row Row(*Cursor);
      Row.Set("Id", R.Id).Set("Title", R.Title).Set("Qty", R.Qty);
      Cursor->AppendRecord(Row.data());
    }
  }

  // The engine message of the prepare, empty when it succeeded.
  std::string PrepareError(std::string_view Sql, bool WantLive = true) {
    statement_.SetWantLiveResult(WantLive);
    try {
      statement_.PrepareStatement(Sql, 1, 1);
    } catch (const ENIMBRAEngineError& E) {
      return E.what();
    }
    return "";
  }

  // The result rows as "v|v|v" lines, NULL for a blank field.
  std::string Run(const TStatementParameters& Parameters = {}) {
    TDataCursor* Result = nullptr;
    std::string Plan;
    statement_.ExecuteStatement(Result, Parameters, false, Plan);
    return RowsOf(*Result);
  }

  // A cursor's rows in its current order, as Run gives them.
  static std::string RowsOf(TDataCursor& Cursor) { return ResultRowsText(Cursor); }

  std::string ResultNames() const {
    std::string Names;
    for (const auto& Field : statement_.DataQuery()->FResultFields) Names += (Names.empty() ? "" : ",") + Field->FResultName;
    return Names;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  TQueryStatement& statement_ = *new TQueryStatement(db_.Directory());  // freed by the database
};

constexpr std::string_view kParse = "NIMBRA Engine Error # 11949 SQL parsing error - ";

TEST_F(SelectTest, ResultColumnsAndTheirNames) {
  const struct {
    std::string_view Sql;
    std::string Names;
  } Table[] = {
      {"SELECT * FROM Artikel", "Id,Title,Qty"},
      {"SELECT a.*, l.* FROM Lager l, Artikel a", "Id,Title,Qty,Id_1,Ort"},
      {"SELECT * FROM Lager, Artikel", "Id,Ort,Id_1,Title,Qty"},
      {"SELECT Id, Id, Id, Title AS RecordID FROM Artikel", "Id,Id_1,Id_2,RecordID_1"},
      {"SELECT Id AS Id_1, Id, Id FROM Artikel", "Id_1,Id,Id_2"},
      // A suffix given to a later column, other spellings of one name.
      {"SELECT Id, Id, Id AS Id_3, ID, Id, id FROM Artikel", "Id,Id_1,Id_3,ID_2,Id_4,id_5"},
      {"SELECT Qty + 1, Qty * 2, 'x' FROM Artikel", "Expression,Expression_1,Expression_2"},
      {"SELECT Id AS A234567890B234567890C234567890D234567890E234567890F234567890G234567890 FROM Artikel",
       "B234567890C234567890D234567890E234567890F234567890G234567890"},
  };
  for (const auto& C : Table) {
    EXPECT_EQ(PrepareError(C.Sql), "") << C.Sql;
    EXPECT_EQ(ResultNames(), C.Names) << C.Sql;
  }
}

TEST_F(SelectTest, ColumnTypesAndSizes) {
  ASSERT_EQ(PrepareError("SELECT '', Title, Qty / 2 FROM Artikel"), "");
  const auto& Fields = statement_.DataQuery()->FResultFields;
  EXPECT_EQ(Fields[0]->FResultDataType, kTypeString);
  EXPECT_EQ(Fields[0]->FResultDataSize, 513);
  EXPECT_EQ(Fields[1]->FResultDataSize, 21);
  EXPECT_EQ(Fields[2]->FResultDataType, kTypeFloat);
}

TEST_F(SelectTest, PreparationErrors) {
  const struct {
    std::string_view Sql;
    std::string_view Message;
  } Cases[] = {
      {"SELECT Id FROM Artikel HAVING Id > 1",
       "A GROUP BY clause must exist in order to use the HAVING clause in SELECT SQL statement at line 1, column 36"},
      {"SELECT * AS x FROM Artikel", "Invalid use of column correlation name x in SELECT SQL statement at line 1, "
                                     "column 13"},
      {"SELECT Preis FROM Artikel", "Expected column name but instead found Preis in SELECT SQL statement at line 1, "
                                    "column 8"},
      {"SELECT NULL FROM Artikel", "Invalid column expression in SELECT SQL statement at line 1, column 8"},
      {"SELECT Id, SUM(Qty) FROM Artikel", "Invalid use of aggregate function(s), the necessary GROUP BY clause is "
                                           "missing in SELECT SQL statement at line 1, column 12"},
      {"SELECT Id FROM Artikel ORDER BY 0", "Expected column number but instead found 0 in SELECT SQL statement at "
                                            "line 1, column 33"},
      {"SELECT Id FROM Artikel ORDER BY 2", "Expected column number but instead found 2 in SELECT SQL statement at "
                                            "line 1, column 33"},
      {"SELECT Id FROM Artikel ORDER BY Qty", "Expected column name but instead found Qty in SELECT SQL statement "
                                              "at line 1, column 33"},
      {"SELECT Id FROM Artikel WHERE Id IN (SELECT Id, Ort FROM Lager)",
       "The number of columns in an IN sub-query cannot be more than 1 in SELECT SQL statement at line 1, column 48"},
      {"SELECT Id FROM Artikel UNION SELECT Id, Ort FROM Lager",
       "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match in SELECT "
       "SQL statement at line 1, column 37"},
      {"SELECT x.* FROM Artikel", "Expected column name but instead found x.* in SELECT SQL statement at line 1, "
                                  "column 8"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(PrepareError(C.Sql), std::string(kParse) + std::string(C.Message)) << C.Sql;
  }
}

// A memo or BLOB read into an expression is bounded by the largest value
// the engine holds (16 MiB): one byte more raises 11016, its length taken
// from the first block before the value is read (a few blocks of the BLOB
// file, not the 16 MiB).
TEST_F(SelectTest, AValueOverTheLargestSizeRaisesOutOfMemory) {
  constexpr size_t kLargest = 16777216;
  const auto Plan = testkit::InstallFaultFiles(engine_);
  testkit::CreateRecordTable(db_.Directory(),
                             {.Name = "Akten",
                              .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                         {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                                         {.Name = "Daten", .DataType = kTypeBlob}}});
  {
    auto Cursor = testkit::OpenTableCursor(db_.Directory(), "Akten", {.Exclusive = false});
    testkit::Row Row(*Cursor);
    const std::string Big(kLargest + 1, 'x');
    Row.Set("Id", 1).SetMemo("Notiz", Big).SetMemo("Daten", Big);
    Cursor->AppendRecord(Row.data());
  }
  const auto BlobBytesRead = [&] {
    int64_t Bytes = 0;
    for (const auto& Read : Plan->Records(testkit::FaultOp::Read))
      if (Read.FileName.ends_with("Akten.blb")) Bytes += Read.Length;
    return Bytes;
  };
  for (const char* Sql : {"SELECT Id FROM Akten WHERE Notiz = 'x'", "SELECT Id FROM Akten WHERE Daten IS NOT NULL",
                          "UPDATE Akten SET Id = 2 WHERE Notiz = 'x'", "UPDATE Akten SET Daten = Daten"}) {
    SCOPED_TRACE(Sql);
    Plan->ClearRecords();
    EXPECT_EQ(testkit::EngineErrorCode([&] {
                statement_.PrepareStatement(Sql, 1, 1);
                TDataCursor* Result = nullptr;
                std::string Plan;
                statement_.ExecuteStatement(Result, {}, false, Plan);
              }),
              NIMBRA_OSENOMEM);
    EXPECT_LT(BlobBytesRead(), 1 << 20);
  }
}

// "Id, Id, ..." with Count items.
std::string RepeatedId(int Count) {
  std::string List = "Id";
  for (int i = 1; i < Count; ++i) List += ", Id";
  return List;
}

// Columns count the hidden ones of AVG; ORDER BY takes at most 127 items
// (the record ID completes the key); GROUP BY 127, or 128 when ORDER BY
// keys the result and "GroupBy" holds the grouping columns alone.
TEST_F(SelectTest, ColumnAndKeyLimits) {
  const struct {
    std::string Sql;
    std::string_view Error;
  } Cases[] = {
      {"SELECT " + RepeatedId(1024) + " FROM Artikel", ""},
      {"SELECT " + RepeatedId(1025) + " FROM Artikel", "Maximum number of columns (1024) exceeded"},
      {"SELECT " + RepeatedId(1023) + ", AVG(Qty) FROM Artikel GROUP BY Id",
       "Maximum number of columns (1024) exceeded"},
      {"SELECT " + RepeatedId(1022) + ", AVG(Qty) FROM Artikel GROUP BY Id", ""},
      {"SELECT Id FROM Artikel ORDER BY " + RepeatedId(127), ""},
      {"SELECT Id FROM Artikel ORDER BY " + RepeatedId(128), "Maximum number of ORDER BY columns (127) exceeded"},
      {"SELECT Id, COUNT(*) FROM Artikel GROUP BY " + RepeatedId(127), ""},
      {"SELECT Id, COUNT(*) FROM Artikel GROUP BY " + RepeatedId(128),
       "Maximum number of GROUP BY columns (127) exceeded"},
      {"SELECT Id, COUNT(*) FROM Artikel GROUP BY " + RepeatedId(128) + " ORDER BY Id", ""},
      {"SELECT Id, COUNT(*) FROM Artikel GROUP BY " + RepeatedId(129) + " ORDER BY Id",
       "Maximum number of GROUP BY columns (128) exceeded"},
  };
  for (const auto& C : Cases) {
    const std::string Error = PrepareError(C.Sql);
    if (C.Error.empty()) {
      EXPECT_EQ(Error, "") << C.Sql.substr(0, 60);
    } else {
      EXPECT_NE(Error.find(C.Error), std::string::npos) << C.Sql.substr(0, 60) << ": " << Error;
    }
  }
}

// Each condition of the decision flips a live request into a canned result.
TEST_F(SelectTest, LiveOrCanned) {
  const struct {
    std::string_view Sql;
    bool WantLive;
    bool Live;
  } Cases[] = {
      {"SELECT Id, Title FROM Artikel WHERE Qty > 3", true, true},
      {"SELECT Id, Title FROM Artikel WHERE Qty > 3", false, false},
      {"SELECT Id, Title INTO Kopie FROM Artikel", true, false},
      {"SELECT DISTINCT Title FROM Artikel", true, false},
      {"SELECT a.Id FROM Artikel a, Lager l", true, false},
      {"SELECT Title FROM Artikel GROUP BY Title", true, false},
      {"SELECT COUNT(*) FROM Artikel", true, false},
      {"SELECT Title FROM Artikel ORDER BY Title", true, true},
      {"SELECT Title FROM Artikel ORDER BY Title DESC", true, false},
      {"SELECT Title, Qty FROM Artikel ORDER BY Qty", true, false},
      {"SELECT Title FROM Artikel TOP 2", true, false},
      {"SELECT Id FROM Artikel UNION SELECT Id FROM Lager", true, false},
      {"SELECT Id FROM Artikel WHERE Id IN (SELECT Id FROM Lager)", true, false},
      // Expression columns are computed by the driver cursor.
      {"SELECT Id, Qty + 1 FROM Artikel", true, true},
  };
  for (const auto& C : Cases) {
    ASSERT_EQ(PrepareError(C.Sql, C.WantLive), "") << C.Sql;
    EXPECT_EQ(statement_.IsLiveResult(), C.Live) << C.Sql;
    EXPECT_EQ(statement_.InPlaceResult(), C.Live) << C.Sql;
  }
}

TEST_F(SelectTest, LiveResultsReadTheDriverTableThroughItsFilter) {
  const struct {
    std::string_view Sql;
    std::string_view Rows;
  } Cases[] = {
      {"SELECT * FROM Artikel", "1|Tisch|2\n2|Regal|5\n3|Stuhl|7\n4|Bank|9\n"},
      {"SELECT Title AS Name, Id FROM Artikel WHERE Qty > 4", "Regal|2\nStuhl|3\nBank|4\n"},
      {"SELECT Title FROM Artikel ORDER BY Title", "Bank\nRegal\nStuhl\nTisch\n"},
      {"SELECT Id FROM Artikel WHERE Title LIKE 'st%' OR Id = 1", "1\n"},
      {"SELECT Id, Qty * 2 AS Doppelt, Title + '!' FROM Artikel WHERE Qty > 4", "2|10|Regal!\n3|14|Stuhl!\n4|18|Bank!\n"},
      {"SELECT Id FROM Artikel WHERE NULL = NULL AND 5 <> NULL AND Title <> ''", "1\n2\n3\n4\n"},
  };
  for (const auto& C : Cases) {
    ASSERT_EQ(PrepareError(C.Sql), "") << C.Sql;
    ASSERT_TRUE(statement_.IsLiveResult()) << C.Sql;
    EXPECT_EQ(Run(), C.Rows) << C.Sql;
  }
  EXPECT_EQ(statement_.RowsAffected(), 4);
  EXPECT_EQ(statement_.DataQuery()->ResultCursor()->GetFieldDefinitionByPos(1).FieldOrigin, "Artikel.Id");
}

TEST_F(SelectTest, CannedResultsCopyAndComputeTheirRows) {
  const struct {
    std::string_view Sql;
    bool WantLive;
    std::string_view Rows;
  } Cases[] = {
      {"SELECT * FROM Artikel", false, "1|Tisch|2\n2|Regal|5\n3|Stuhl|7\n4|Bank|9\n"},
      // Without the key column the rows keep their source record IDs, the result's key.
      {"SELECT Title, Qty FROM Artikel WHERE Qty > 4", false, "Stuhl|7\nBank|9\nRegal|5\n"},
      {"SELECT Title, Qty FROM Artikel ORDER BY Qty DESC", true, "Bank|9\nStuhl|7\nRegal|5\nTisch|2\n"},
      {"SELECT Id, 7 / 2, Qty * 2 AS Doppelt FROM Artikel WHERE Id < 3", false, "1|3.50|4\n2|3.50|10\n"},
      {"SELECT Title FROM Artikel TOP 2", true, "Tisch\nRegal\n"},
      {"SELECT Title FROM Artikel ORDER BY Title TOP 3", true, "Bank\nRegal\nStuhl\n"},
      {"SELECT Title, Qty FROM Artikel ORDER BY Qty TOP 2", true, "Tisch|2\nRegal|5\n"},
      // Ties at the boundary keep the rows generated first.
      {"SELECT Id, Qty MOD 2 AS R FROM Artikel ORDER BY R TOP 2", true, "1|0\n2|1\n"},
      {"SELECT Id, Qty MOD 2 AS R FROM Artikel ORDER BY R DESC TOP 2", true, "2|1\n3|1\n"},
      {"SELECT Id, Qty FROM Artikel ORDER BY Qty TOP 0", true, ""},
      {"SELECT Id, 5 / 0, -7 MOD 2 FROM Artikel WHERE Id = 1", false, "1|NULL|-1\n"},
  };
  for (const auto& C : Cases) {
    ASSERT_EQ(PrepareError(C.Sql, C.WantLive), "") << C.Sql;
    EXPECT_FALSE(statement_.IsLiveResult()) << C.Sql;
    EXPECT_EQ(Run(), C.Rows) << C.Sql;
    EXPECT_EQ(Run(), C.Rows) << C.Sql << " (again)";
  }
}

// Columns of a canned result name the source column they copy or fold
// (COUNT(*) too) and its database; expression columns name none.
TEST_F(SelectTest, CannedColumnsNameTheirOrigins) {
  const struct {
    std::string_view Sql;
    std::string Origins;
  } Cases[] = {
      {"SELECT a.Title, a.Qty * 2, l.Ort FROM Artikel a, Lager l", "Artikel.Title@,@,Lager.Ort@"},
      {"SELECT Title, SUM(Qty), COUNT(*), MAX(Qty) + 1 FROM Artikel GROUP BY Title",
       "Artikel.Title@,Artikel.Qty@,Artikel.*@,@"},
  };
  for (const auto& C : Cases) {
    ASSERT_EQ(PrepareError(C.Sql, false), "") << C.Sql;
    TDataCursor& Result = *statement_.DataQuery()->ResultCursor();
    std::string Origins;
    for (uint16_t Field = 1; Field <= Result.FieldCount(); ++Field) {
      const TFieldDefinition& Definition = Result.GetFieldDefinitionByPos(Field);
      if (Definition.Hidden) continue;
      Origins += (Origins.empty() ? "" : ",") + Definition.FieldOrigin + "@" +
                 (Definition.FieldDatabaseOrigin == db_.Directory().Directory() ? "" : Definition.FieldDatabaseOrigin);
    }
    EXPECT_EQ(Origins, C.Origins) << C.Sql;
  }
}

// Rows of a one-table canned result carry their source record IDs; an
// abort at the first progress report ends the run with the rows so far.
TEST_F(SelectTest, CannedRowsCarryTheirSourceIDsAndReportProgress) {
  ASSERT_EQ(PrepareError("SELECT Title FROM Artikel", false), "");
  TDataCursor* Result = nullptr;
  std::string Plan;
  statement_.ExecuteStatement(Result, {}, false, Plan);
  std::vector<uint8_t> Record(Result->RecordSize());
  std::vector<int32_t> IDs;
  Result->SetToBegin();
  while (Result->GetNextRecord(Record.data()) == 0) IDs.push_back(TDataCursor::GetRecordID(Record.data()));
  EXPECT_EQ(IDs, (std::vector<int32_t>{1, 2, 3, 4}));

  static std::vector<uint16_t> Reports;
  Reports.clear();
  statement_.SetAbortProgressCallback(nullptr, [](void*, uint16_t Percent, bool&) {
    Reports.push_back(Percent);
    return true;
  });
  statement_.ExecuteStatement(Result, {}, false, Plan);
  EXPECT_EQ(Reports, (std::vector<uint16_t>{25, 50, 75, 100}));
  Reports.clear();
  statement_.SetAbortProgressCallback(nullptr, [](void*, uint16_t Percent, bool& Abort) {
    Reports.push_back(Percent);
    Abort = true;
    return true;
  });
  EXPECT_FALSE(statement_.DataQuery()->ExecuteQuery());
  EXPECT_EQ(Reports, std::vector<uint16_t>{25});
  EXPECT_EQ(statement_.DataQuery()->ResultCursor()->RecordCount(), 1);
}

// DISTINCT keeps the first row of each set of equal rows; TOP counts the
// distinct rows, the row limit every candidate row.
TEST_F(SelectTest, DistinctRowsDropTheirDuplicates) {
  const struct {
    std::string_view Sql;
    int32_t MaxRows;
    std::string_view Rows;
  } Cases[] = {
      {"SELECT DISTINCT Qty MOD 2 FROM Artikel", -1, "0\n1\n"},
      {"SELECT DISTINCT Qty MOD 2 AS Rest FROM Artikel ORDER BY Rest DESC", -1, "1\n0\n"},
      {"SELECT DISTINCT Qty MOD 2 AS Rest FROM Artikel ORDER BY Rest DESC TOP 1", -1, "1\n"},
      {"SELECT DISTINCT Qty MOD 2 FROM Artikel TOP 1", -1, "0\n"},
      {"SELECT DISTINCT Qty MOD 2, Id FROM Artikel", -1, "0|1\n1|2\n1|3\n1|4\n"},
      {"SELECT DISTINCT Qty MOD 2 FROM Artikel", 0, ""},
      {"SELECT DISTINCT Qty MOD 2 FROM Artikel", 1, "0\n"},
      {"SELECT DISTINCT Qty MOD 2 FROM Artikel", 3, "0\n1\n"},
  };
  for (const auto& C : Cases) {
    statement_.SetMaxNumOfRows(C.MaxRows);
    ASSERT_EQ(PrepareError(C.Sql), "") << C.Sql;
    EXPECT_FALSE(statement_.IsLiveResult()) << C.Sql;
    EXPECT_EQ(Run(), C.Rows) << C.Sql << " max " << C.MaxRows;
    EXPECT_EQ(Run(), C.Rows) << C.Sql << " max " << C.MaxRows << " (again)";
  }
}

// A saved result is a table of its own: a live result through its filter
// and column names, a canned one with its order as primary key; progress
// goes to the percent-progress callback, ending in 100.
TEST_F(SelectTest, SavedResultsBecomeTables) {
  static std::vector<uint16_t> Reports;
  Reports.clear();
  statement_.SetProgressCallback(nullptr, [](void*, uint16_t Percent) {
    Reports.push_back(Percent);
    return true;
  });
  const struct {
    std::string_view Sql;
    bool WantLive;
    std::string_view Folder;
    std::string_view Rows;
    std::string_view Columns;
  } Cases[] = {
      {"SELECT Title AS Name, Id FROM Artikel WHERE Qty > 4", true, "", "Regal|2\nStuhl|3\nBank|4\n", "Name,Id"},
      {"SELECT Title, Qty FROM Artikel ORDER BY Qty DESC", false, "Memory", "Bank|9\nStuhl|7\nRegal|5\nTisch|2\n",
       "Title,Qty"},
      // A canned result lives in the private directory; "" still names the
      // statement's database.
      {"SELECT Title, Qty FROM Artikel ORDER BY Qty", false, "", "Tisch|2\nRegal|5\nStuhl|7\nBank|9\n", "Title,Qty"},
  };
  // Kept open across the copy, so the in-memory table stays.
  TDataDirectory* Memory = db_.Session().OpenDataDirectory("Memory", "", false, false, false);
  for (const auto& C : Cases) {
    ASSERT_EQ(PrepareError(C.Sql, C.WantLive), "") << C.Sql;
    ASSERT_EQ(statement_.IsLiveResult(), C.WantLive) << C.Sql;
    Run();
    Reports.clear();
    statement_.SaveResultToTable(std::string(C.Folder), "Gespeichert", true);
    EXPECT_EQ(Reports.back(), 100) << C.Sql;
    auto Copy = testkit::OpenTableCursor(C.Folder.empty() ? db_.Directory() : *Memory, "Gespeichert",
                                         {.Exclusive = false});
    std::string Columns;
    for (uint16_t Field = 1; Field <= Copy->FieldCount(); ++Field) {
      if (Copy->GetFieldDefinitionByPos(Field).Hidden) continue;
      Columns += (Columns.empty() ? "" : ",") + Copy->GetFieldDefinitionByPos(Field).FieldName;
    }
    EXPECT_EQ(Columns, C.Columns) << C.Sql;
    EXPECT_EQ(RowsOf(*Copy), C.Rows) << C.Sql;
  }
  db_.Session().CloseDataDirectory(Memory, false);
}

// The plan of a run with GenPlan: entries in section order ending in the
// footer, whose seconds carry the default settings' decimal comma; a run
// without GenPlan leaves the plan empty.
TEST_F(SelectTest, APlanDescribesTheRunAndOnlyWhenAsked) {
  testkit::FakeClock Clock;
  Clock.SetAutoAdvance(1001);  // never a whole number of seconds
  plat::ScopedClockOverride Override(Clock);
  ASSERT_EQ(PrepareError("SELECT Title FROM Artikel WHERE Qty > 4 ORDER BY Title"), "");
  TDataCursor* Result = nullptr;
  std::string PlanText;
  statement_.ExecuteStatement(Result, {}, true, PlanText);
  const std::vector<std::string>& Plan = statement_.Plan();
  ASSERT_GE(Plan.size(), 3u);
  EXPECT_EQ(Plan[1], "SQL statement (Executed with 4.44 Build 3)");
  EXPECT_EQ(Plan[4], "SELECT Title FROM Artikel WHERE Qty > 4 ORDER BY Title");
  const std::string Footer = Plan[Plan.size() - 2];
  EXPECT_GT(statement_.ExecutionTime(), 0);
  EXPECT_EQ(Footer, ">>>>> 3 rows affected in " + FloatToStrWithSep(',', statement_.ExecutionTime()) + " seconds");
  EXPECT_NE(Footer.find(','), std::string::npos);
  std::string Joined;
  for (const std::string& Entry : Plan) Joined += Entry + "\r\n";
  EXPECT_EQ(PlanText, Joined);
  for (const char* Line : {"Artikel (Artikel) table opened shared, has 4 rows", "Result set will be live",
                           "Result set will be ordered by the secondary index ByTitle for the table Artikel",
                           "WHERE Clause Execution"}) {
    EXPECT_NE(std::find(Plan.begin(), Plan.end(), Line), Plan.end()) << Line;
  }
  statement_.ExecuteStatement(Result, {}, false, PlanText);
  EXPECT_EQ(PlanText, "");
  EXPECT_TRUE(statement_.Plan().empty());
}

// A WHERE condition evaluated for each candidate row (no index serves it,
// or its table is the target of an OUTER join) is named in the plan with
// the reason, at every execution.
TEST_F(SelectTest, APlanNamesTheConditionsEvaluatedRowByRow) {
  const struct {
    std::string_view Sql;
    std::string Line;
  } Cases[] = {
      {"SELECT Title FROM Artikel WHERE Qty > 4",
       "is UN-OPTIMIZED and will be applied to each candidate row in the Artikel table (Artikel) as the result set "
       "is generated"},
      {"SELECT a.Title FROM Artikel a LEFT OUTER JOIN Lager l ON l.Id = a.Id WHERE l.Ort = 'Nord'",
       "will be applied to each candidate row in the result set as the result set is generated due to the Lager "
       "table (l) being the target of an OUTER join"},
  };
  for (const auto& C : Cases) {
    ASSERT_EQ(PrepareError(C.Sql, false), "") << C.Sql;
    for (int Run = 1; Run <= 2; ++Run) {
      TDataCursor* Result = nullptr;
      std::string PlanText;
      statement_.ExecuteStatement(Result, {}, true, PlanText);
      std::string Unwrapped;
      for (const std::string& Entry : statement_.Plan()) {
        for (size_t At = 0; At < Entry.size(); ++At) {
          if (Entry.compare(At, 2, "\r\n") == 0) {
            Unwrapped += ' ';
            ++At;
          } else {
            Unwrapped += Entry[At];
          }
        }
        Unwrapped += '\n';
      }
      EXPECT_NE(Unwrapped.find(C.Line + "\n"), std::string::npos) << C.Sql << " run " << Run << "\n" << Unwrapped;
    }
  }
}

// A tick counter lower at the end than at the start gives an execution time
// of 0 (the test clock steps back one second at every read).
TEST_F(SelectTest, AClockSteppingBackGivesNoExecutionTime) {
  class SteppingBack final : public plat::Clock {
   public:
    plat::TDateTime NowLocal() override { return Base.NowLocal(); }
    plat::TDateTime NowUtc() override { return Base.NowUtc(); }
    uint64_t TickMs() override { return Tick -= 1000; }
    void SleepFor(int64_t) override {}
    testkit::FakeClock Base;
    uint64_t Tick = 1'000'000'000;
  } Clock;
  plat::ScopedClockOverride Override(Clock);
  ASSERT_EQ(PrepareError("SELECT Title, Qty FROM Artikel ORDER BY Qty"), "");
  EXPECT_EQ(Run(), "Tisch|2\nRegal|5\nStuhl|7\nBank|9\n");
  EXPECT_EQ(statement_.ExecutionTime(), 0);
}

TEST_F(SelectTest, IdentityGivesTheSessionsLastAutoIncrement) {
  db_.Session().SetSessionLastAutoInc(42);
  ASSERT_EQ(PrepareError("select @@identity;"), "");
  EXPECT_EQ(Run(), "42\n");
  EXPECT_EQ(statement_.DataQuery()->ResultCursor()->GetFieldDefinitionByPos(1).FieldName, "Identity");
}

TEST_F(SelectTest, AnIntoTableStays) {
  ASSERT_EQ(PrepareError("SELECT Id, Title AS Name INTO Kopie FROM Artikel WHERE Qty < 6"), "");
  EXPECT_EQ(Run(), "1|Tisch\n2|Regal\n");
  statement_.Reset();
  auto Copy = testkit::OpenTableCursor(db_.Directory(), "Kopie", {.Exclusive = false});
  EXPECT_EQ(Copy->RecordCount(), 2);
  EXPECT_EQ(Copy->GetFieldDefinitionByPos(2).FieldName, "Name");
}

TEST_F(SelectTest, ParametersGiveEachExecutionItsRows) {
  ASSERT_EQ(PrepareError("SELECT Title FROM Artikel WHERE Qty >= ? ORDER BY Title"), "");
  for (const auto& [Qty, Rows] : std::vector<std::pair<int32_t, std::string>>{
           {7, "Bank\nStuhl\n"}, {0, "Bank\nRegal\nStuhl\nTisch\n"}, {10, ""}}) {
    TFieldDefinition Definition;
    Definition.DataType = kTypeInteger;
    Definition.DataSize = 4;
    const TFieldDefinition* Definitions[] = {&Definition};
    uint8_t Buffer[5] = {1, static_cast<uint8_t>(Qty), 0, 0, 0};
    EXPECT_EQ(Run({Definitions, Buffer, {}}), Rows) << Qty;
  }
}

TEST_F(SelectTest, ExecutingWithoutAPreparedStatementFails) {
  TDataCursor* Result = nullptr;
  std::string Plan;
  uint16_t Code = 0;
  try {
    statement_.ExecuteStatement(Result, {}, false, Plan);
  } catch (const ENIMBRAEngineError& E) {
    Code = E.ErrorCode();
  }
  EXPECT_EQ(Code, NIMBRA_SQLEXEC);
  EXPECT_NE(PrepareError("SELECT Preis FROM Artikel"), "");
  Code = 0;
  try {
    statement_.ExecuteStatement(Result, {}, false, Plan);
  } catch (const ENIMBRAEngineError& E) {
    Code = E.ErrorCode();
  }
  EXPECT_EQ(Code, NIMBRA_SQLEXEC);
}

}  // namespace
}  // namespace nimbra::query_select_test

namespace nimbra::query_select_test {
namespace {

// A database freed while it holds a statement with a live result frees the
// statement first; the statement's source cursor leaves the database's
// list once and is freed once (ASan checks).
TEST(SelectLifeTest, ADatabaseFreesItsStatementsWithTheirLiveResults) {
  testkit::TempDir Dir;
  TDataEngine Engine;
  Engine.Initialize("nimbra.lck");
  TDataSession* Session = Engine.StartDataSession();
  TDataDirectory* Database = Session->OpenDataDirectory("Lager", Dir.path(), false, false, false);
  testkit::CreateRecordTable(*Database, {.Name = "Artikel", .Fields = {{.Name = "Id", .DataType = kTypeInteger}}});
  auto* Statement = new TQueryStatement(*Database);
  Statement->SetWantLiveResult(true);
  Statement->PrepareStatement("SELECT Id FROM Artikel WHERE Id > 0", 1, 1);
  TDataCursor* Result = nullptr;
  std::string Plan;
  Statement->ExecuteStatement(Result, {}, false, Plan);
  EXPECT_TRUE(Statement->IsLiveResult());
  EXPECT_EQ(Database->DataCursorList().size(), 1u);
  Session->CloseDataDirectory(Database, false);
  Engine.CloseDataSession(Session);
}

// Reset by the database, then freed by its owner.
TEST(SelectLifeTest, AStatementResetByItsDatabaseIsFreedLater) {
  testkit::TempDir Dir;
  TDataEngine Engine;
  testkit::TestDatabase Db(Engine, Dir.path());
  testkit::CreateRecordTable(Db.Directory(), {.Name = "Artikel", .Fields = {{.Name = "Id", .DataType = kTypeInteger}}});
  auto Statement = std::make_unique<TQueryStatement>(Db.Directory());
  Statement->PrepareStatement("SELECT Id FROM Artikel", 1, 1);
  Db.Session().ResetDataDirectories(true);
  EXPECT_EQ(Statement->DataQuery(), nullptr);
  EXPECT_TRUE(Db.Directory().DataCursorList().empty());
  Statement.reset();
}

}  // namespace
}  // namespace nimbra::query_select_test

namespace nimbra::query_select_test {
namespace {

// A canned result table is made once at preparation in the private
// directory, emptied per run, and deleted with the statement.
TEST_F(SelectTest, ACannedResultKeepsItsFilesAcrossRunsAndLeavesNoneBehind) {
  testkit::TempDir Private;
  db_.Session().SetPrivateDirectory(Private.path());
  auto Statement = std::make_unique<TQueryStatement>(db_.Directory());
  Statement->PrepareStatement("SELECT Title FROM Artikel WHERE Qty > ? ORDER BY Title", 1, 1);
  const size_t Files = testkit::FilesBesideLockFile(Private.path());
  EXPECT_GT(Files, 0u);
  for (int32_t Qty : {0, 5, 8}) {
    TFieldDefinition Definition;
    Definition.DataType = kTypeInteger;
    Definition.DataSize = 4;
    const TFieldDefinition* Definitions[] = {&Definition};
    uint8_t Buffer[5] = {1, static_cast<uint8_t>(Qty), 0, 0, 0};
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement->ExecuteStatement(Result, {Definitions, Buffer, {}}, false, Plan);
    EXPECT_EQ(Result->RecordCount(), Qty == 0 ? 4 : Qty == 5 ? 2 : 1);
    EXPECT_EQ(testkit::FilesBesideLockFile(Private.path()), Files);
  }
  Statement.reset();
  EXPECT_EQ(testkit::FilesBesideLockFile(Private.path()), 0u);
}

// A source table that is missing, damaged or encrypted with a password the
// session lacks, and a private directory that is missing, fail the prepare
// with the engine's error (naming the source table); the statement is then
// freed without leaving a file in the private directory.
TEST_F(SelectTest, FailingTablesLeaveTheStatementFreeableAndNoFileBehind) {
  testkit::CreateRecordTable(db_.Directory(), {.Name = "Kaputt", .Fields = {{.Name = "Id", .DataType = kTypeInteger}}});
  {
    std::fstream Data(dir_.path() + "/Kaputt.dat", std::ios::in | std::ios::out | std::ios::binary);
    Data.write(std::string(40, 'X').data(), 40);
  }
  {
    // Made by another engine, so this one opens it anew and asks for the password.
    TDataEngine Other;
    testkit::TestDatabase OtherDb(Other, dir_.path());
    testkit::CreateRecordTable(
        OtherDb.Directory(),
        {.Name = "Geheim", .Fields = {{.Name = "Id", .DataType = kTypeInteger}}, .Password = "geheim"});
  }
  testkit::TempDir Private;
  const struct {
    std::string_view Sql;
    std::string PrivateDir;
    uint16_t Code;
    std::string_view Table;
  } Cases[] = {
      {"SELECT Id FROM Fehlt", Private.path(), NIMBRA_OSENOENT, "Fehlt"},
      {"SELECT Id FROM Kaputt ORDER BY Id DESC", Private.path(), NIMBRA_BADSIGNATURE, "Kaputt"},
      {"SELECT Id FROM Geheim ORDER BY Id DESC", Private.path(), NIMBRA_NOTSUFFTABLERIGHTS, "Geheim"},
      {"SELECT Title FROM Artikel ORDER BY Title DESC", Private.path() + "/fehlt/auch", NIMBRA_OSEACCES, ""},
  };
  for (const auto& C : Cases) {
    db_.Session().SetPrivateDirectory(C.PrivateDir);
    auto Statement = std::make_unique<TQueryStatement>(db_.Directory());
    Statement->SetWantLiveResult(false);
    try {
      Statement->PrepareStatement(C.Sql, 1, 1);
      ADD_FAILURE() << C.Sql << " prepared";
    } catch (const ENIMBRAEngineError& E) {
      EXPECT_EQ(E.ErrorCode(), C.Code) << C.Sql << ": " << E.what();
      if (!C.Table.empty()) {
        EXPECT_EQ(E.ErrorTableName(), C.Table) << C.Sql;
      }
    }
    Statement.reset();
    EXPECT_EQ(testkit::FilesBesideLockFile(Private.path()), 0u) << C.Sql;
  }
  EXPECT_FALSE(std::filesystem::exists(Private.path() + "/fehlt"));
}

}  // namespace
}  // namespace nimbra::query_select_test

namespace nimbra::query_select_test {
namespace {

struct TriggerCall {
  int32_t Type;
  std::string Sql;
  int32_t Rows;
};
std::vector<TriggerCall> g_triggers;

// The engine's SQL notification once per execution with the full text;
// no plan without GenPlan.
TEST_F(SelectTest, EveryExecutionNotifiesTheEngine) {
  g_triggers.clear();
  engine_.SetSQLTriggerCallback(nullptr, [](void*, TDataSession*, TDataDirectory*, int32_t Type, std::string_view Sql,
                                            double, int32_t Rows) {
    g_triggers.push_back({Type, std::string(Sql), Rows});
  });
  ASSERT_EQ(PrepareError("SELECT Id FROM Artikel WHERE Qty > 4; -- rest"), "");
  Run();
  Run();
  engine_.SetSQLTriggerCallback(nullptr, nullptr);
  ASSERT_EQ(g_triggers.size(), 2u);
  EXPECT_EQ(g_triggers[1].Type, kStatementSelect);
  EXPECT_EQ(g_triggers[1].Sql, "SELECT Id FROM Artikel WHERE Qty > 4; -- rest");
  EXPECT_EQ(g_triggers[1].Rows, 3);
}

// A Boolean parameter untyped at preparation is typed by each binding.
TEST_F(SelectTest, ABooleanParameterTakesEachBinding) {
  for (bool Live : {true, false}) {
    ASSERT_EQ(PrepareError("SELECT Id FROM Artikel WHERE ? AND Qty > 4", Live), "");
    for (const auto& [Value, Rows] : std::vector<std::pair<uint8_t, std::string>>{
             {1, "2\n3\n4\n"}, {0, ""}, {1, "2\n3\n4\n"}}) {
      TFieldDefinition Definition;
      Definition.DataType = kTypeBoolean;
      Definition.DataSize = 2;
      const TFieldDefinition* Definitions[] = {&Definition};
      uint8_t Buffer[3] = {1, Value, 0};
      EXPECT_EQ(Run({Definitions, Buffer, {}}), Rows) << int(Value) << (Live ? " live" : " canned");
    }
  }
}

}  // namespace
}  // namespace nimbra::query_select_test

namespace nimbra::query_select_test {
namespace {

// Many executions of one parameterised statement allocate nothing that
// stays: the arena's node count and the private directory's files are the
// same after each run.
TEST_F(SelectTest, RepeatedExecutionsKeepNodesAndFilesConstant) {
  testkit::TempDir Private;
  db_.Session().SetPrivateDirectory(Private.path());
  for (bool Live : {true, false}) {
    ASSERT_EQ(PrepareError("SELECT Id, Title FROM Artikel WHERE Qty > ? AND Title <> 'x'", Live), "");
    size_t Nodes = 0;
    size_t Files = 0;
    for (int32_t Run = 0; Run < 300; ++Run) {
      TFieldDefinition Definition;
      Definition.DataType = kTypeInteger;
      Definition.DataSize = 4;
      const TFieldDefinition* Definitions[] = {&Definition};
      uint8_t Buffer[5] = {1, static_cast<uint8_t>(Run % 10), 0, 0, 0};
      TDataCursor* Result = nullptr;
      std::string Plan;
      statement_.ExecuteStatement(Result, {Definitions, Buffer, {}}, false, Plan);
      if (Run == 0) {
        Nodes = statement_.Arena().LiveCount();
        Files = testkit::FilesBesideLockFile(Private.path());
      }
      ASSERT_EQ(statement_.Arena().LiveCount(), Nodes) << Run;
      ASSERT_EQ(testkit::FilesBesideLockFile(Private.path()), Files) << Run;
    }
  }
}

}  // namespace
}  // namespace nimbra::query_select_test
