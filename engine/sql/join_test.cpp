// Joins: the exact-conversion rule of join constants, the reduction of
// JOIN conditions per node kind and join type, flipping, dependencies,
// combined rows in declared order (inner, LEFT OUTER, cartesian, across
// column types) and backwards, progress per driver record, repeated executions, and a
// database freed while join filters are active.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_text.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_rows_testing.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::IndexSpec;

// A case is judged by the two types and sizes, not by one value: INTEGER to SMALLINT is refused
// although 5 would fit. INTEGER to FLOAT is exact because a double holds 32-bit whole numbers
// without loss, but LARGEINT to FLOAT is not, since beyond 2^53 neighbouring integers fall
// together.
TEST(JoinConstantTest, TakesTheTargetTypeOnlyWhereEveryValueFits) {
  const struct {
    uint8_t Type;
    int32_t Size;
    uint8_t Target;
    int32_t TargetSize;
    bool Exact;
  } Cases[] = {
      {kTypeInteger, 4, kTypeInteger, 4, true},    {kTypeString, 11, kTypeString, 41, true},
      {kTypeString, 41, kTypeString, 11, false},   {kTypeSmallInt, 2, kTypeInteger, 4, true},
      {kTypeInteger, 4, kTypeSmallInt, 2, false},  {kTypeWord, 2, kTypeLargeInt, 8, true},
      {kTypeLargeInt, 8, kTypeInteger, 4, false},  {kTypeInteger, 4, kTypeFloat, 8, true},
      {kTypeLargeInt, 8, kTypeFloat, 8, false},    {kTypeFloat, 8, kTypeInteger, 4, false},
      {kTypeString, 11, kTypeInteger, 4, false},   {kTypeDate, 4, kTypeTimeStamp, 8, false},
  };
  for (const auto& C : Cases) {
    // The casts to int matter only for the failure text: a uint8_t would be streamed as a
    // character instead of a number.
    EXPECT_EQ(ConvertsExactly(C.Type, C.Size, C.Target, C.TargetSize), C.Exact)
        << int(C.Type) << "/" << C.Size << " -> " << int(C.Target) << "/" << C.TargetSize;
  }
}

// A: Id (primary), Name, X FLOAT, S SMALLINT; B: Id (primary), AId (index
// ByA), Ort, L INTEGER; E: Id, no rows.
class JoinTest : public ::testing::Test {
 protected:
  // The expected rows of the tests below are worked out by hand from these few records, so a
  // changed or added row shifts many of them at once.
  void SetUp() override {
    testkit::CreateRecordTable(db_.Directory(), {.Name = "A",
                                                 .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                            {.Name = "Name", .Length = 10},
                                                            {.Name = "X", .DataType = kTypeFloat},
                                                            {.Name = "S", .DataType = kTypeSmallInt}},
                                                 .Primary = IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}});
    testkit::CreateRecordTable(db_.Directory(), {.Name = "B",
                                                 .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                            {.Name = "AId", .DataType = kTypeInteger},
                                                            {.Name = "Ort", .Length = 10},
                                                            {.Name = "L", .DataType = kTypeInteger}},
                                                 .Primary = IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                                                 .Secondary = {IndexSpec{.Name = "ByA", .Fields = {"AId"}}}});
    // E gets no rows on purpose: an inner or comma join with it must give nothing, while a LEFT
    // JOIN to it must still give each row of a with NULL.
    testkit::CreateRecordTable(db_.Directory(), {.Name = "E", .Fields = {{.Name = "Id", .DataType = kTypeInteger}}});
    auto A = testkit::OpenTableCursor(db_.Directory(), "A", {.Exclusive = false});
    // The S value -25536 is 40000 - 65536, which is what the L value 40000 of B turns into when it
    // is cut to 16 bits. A join constant wrongly narrowed to SMALLINT would therefore pair a 2
    // with b 13, and the two cases comparing S with L, which expect no rows, would fail.
    const struct {
      int32_t Id;
      const char* Name;
      double X;
      int32_t S;
    } ARows[] = {{1, "eins", 1.0, 10}, {2, "zwei", 2.5, -25536}, {3, "drei", 3.0, 30}};
    for (const auto& R : ARows) {
      testkit::Row Row(*A);
      // X is a FLOAT field and is written as the eight raw bytes of the double through PutField,
      // before the other fields are set and the record is appended.
      uint8_t Float[8];
      std::memcpy(Float, &R.X, 8);
      A->PutField(Row.FieldNumber("X"), Row.data(), Float, false, false);
      Row.Set("Id", R.Id).Set("Name", R.Name).Set("S", R.S);
      A->AppendRecord(Row.data());
    }
    auto B = testkit::OpenTableCursor(db_.Directory(), "B", {.Exclusive = false});
    // AId 1 occurs twice, so one row of a has two partners; a 2 has none, and AId 9 points to no
    // row of a. L 3 is shared by 11 and 12, which gives the self joins of B exactly one pair with
    // c.Id > b.Id.
    const struct {
      int32_t Id, AId;
      const char* Ort;
      int32_t L;
    } BRows[] = {{10, 1, "Hamburg", 1}, {11, 1, "Bremen", 3}, {12, 3, "Kiel", 3}, {13, 9, "Wien", 40000}};
    for (const auto& R : BRows) {
      testkit::Row Row(*B);
      Row.Set("Id", R.Id).Set("AId", R.AId).Set("Ort", R.Ort).Set("L", R.L);
      B->AppendRecord(Row.data());
    }
  }

  void Prepare(std::string_view Sql) { statement_.PrepareStatement(Sql, 1, 1); }

  // Returns the rows in the order the result delivers them, unsorted, so comparisons also check
  // the row order. Result is dereferenced without a test, which limits this to statements that
  // produce a result.
  std::string Run() {
    TDataCursor* Result = nullptr;
    std::string Plan;
    statement_.ExecuteStatement(Result, {}, false, Plan);
    return ResultRowsText(*Result);
  }

  TDataQuery& Query() const { return *statement_.DataQuery(); }
  TSourceTable& Table(std::string_view Alias) const {
    for (const auto& T : Query().FSourceTables) {
      if (T->AliasName() == Alias) return *T;
    }
    // An alias that is not in the query ends the test with an exception, so callers can use the
    // returned reference without a check.
    throw std::runtime_error("no table");
  }
  // The condition of the join that targets Alias ("-" when it has none).
  std::string JoinText(std::string_view Alias) const {
    // A join is held by the table it starts from, not by its target, so the joins of each source
    // table are searched. "no join" means that nothing targets Alias, which differs from "-", a
    // join whose condition was moved away completely.
    for (const auto& T : Query().FSourceTables) {
      for (const auto& Join : T->FJoins) {
        if (Join->FTargetTable->AliasName() == Alias) {
          return Join->JoinTokens() ? ExpTokenToText(Join->JoinTokens()) : "-";
        }
      }
    }
    return "no join";
  }

  // Members are destroyed in reverse order: db_ goes first and takes the statement with it, then
  // the engine, and the folder last. statement_ is only a reference, so the fixture itself never
  // deletes it.
  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  TQueryStatement& statement_ = *new TQueryStatement(db_.Directory());  // freed by the database
};

// An inner join gives its single-table parts to WHERE (then filters of
// their tables' cursors); a LEFT OUTER join keeps them unless the whole
// condition is one the target's indexes cannot serve; parts reading several
// tables on one side become conditions of the target's rows.
TEST_F(JoinTest, ReductionKeepsOnlyTheJoinInTheCondition) {
  // Join is the condition left on the join to b, Where the WHERE tree after preparing, and
  // TargetScan the condition checked on b's rows; "-" stands for none. In the OR case neither side
  // can be split off, so the whole condition moves to TargetScan and the join keeps nothing.
  const struct {
    std::string_view Sql;
    std::string_view Join;
    std::string_view Where;
    std::string_view TargetScan;
  } Cases[] = {
      {"SELECT a.Id FROM A a JOIN B b ON a.Id = b.AId AND b.Ort = 'x'", "a.Id = b.AId", "b.Ort = 'x'", "-"},
      {"SELECT a.Id FROM A a LEFT JOIN B b ON a.Id = b.AId AND b.Ort = 'x'", "a.Id = b.AId AND b.Ort = 'x'", "-",
       "-"},
      {"SELECT a.Id FROM A a JOIN B b ON b.AId = a.Id", "a.Id = b.AId", "-", "-"},
      {"SELECT a.Id FROM A a JOIN B b ON a.Id = b.AId OR b.L = 1", "-", "-", "a.Id = b.AId OR b.L = 1"},
      {"SELECT a.Id FROM A a LEFT JOIN B b ON a.Id + b.L = 5 AND a.Id = b.AId", "a.Id = b.AId", "-",
       "a.Id + b.L = 5"},
      {"SELECT a.Id FROM A a JOIN B b ON a.Id = b.AId AND a.S > 10 WHERE a.Id < 3", "a.Id = b.AId",
       "a.Id < 3 AND a.S > 10", "-"},
      {"SELECT a.Id FROM A a LEFT JOIN B b ON UPPER(b.Ort) LIKE UPPER(a.Name)", "-", "-",
       "UPPER(b.Ort) LIKE UPPER(a.Name)"},
  };
  for (const auto& C : Cases) {
    Prepare(C.Sql);
    EXPECT_EQ(JoinText("b"), C.Join) << C.Sql;
    const TExpToken* Where = Query().FWhereExpressionTokens.get();
    EXPECT_EQ(Where ? ExpTokenToText(Where) : "-", C.Where) << C.Sql;
    // A WHERE condition over both tables can end up in this tree, as the flipping test shows; in
    // these cases the parts must have gone to one of the other three places, so it has to stay
    // empty.
    EXPECT_EQ(Query().FScanExpressionTokens.get(), nullptr) << C.Sql;
    const TExpToken* TargetScan = Table("b").JoinScanTokens();
    EXPECT_EQ(TargetScan ? ExpTokenToText(TargetScan) : "-", C.TargetScan) << C.Sql;
  }
}

// Flipping swaps the two sides of a comparison and mirrors its operator: a.Id < b.AId becomes
// b.AId > a.Id, >= becomes <=, and = stays. The tree with AND, OR and NOT shows that nested
// comparisons are reached too, while the NOT stays in place.
TEST_F(JoinTest, FlippingMirrorsEveryComparison) {
  Prepare("SELECT a.Id FROM A a JOIN B b ON a.Id < b.AId WHERE NOT (a.Id >= b.L) OR a.Id = b.Id");
  TJoin& Join = *Table("a").FJoins.front();
  // release() hands the WHERE tree over to the join, which appends it to its own condition with
  // AND; with get() both would own the same nodes. The flag is then cleared to agree with the
  // pointer, which is now null.
  Join.AddJoinTokens(jtInner, Query().FScanExpressionTokens.release());
  Query().FHasScanExpressions = false;
  Join.FlipJoinTokens();
  EXPECT_EQ(ExpTokenToText(Join.JoinTokens()), "b.AId > a.Id AND NOT b.L <= a.Id OR b.Id = a.Id");
}

TEST_F(JoinTest, AJoinDependsOnTheTablesItsConditionAndItsTargetsJoinsRead) {
  Prepare("SELECT a.Id FROM A a JOIN B b ON a.Id = b.AId JOIN B c ON b.Id = c.Id, E e");
  const TJoin& AB = *Table("a").FJoins.front();
  EXPECT_TRUE(AB.DependsUpon(&Table("a")));
  EXPECT_TRUE(AB.DependsUpon(&Table("c")));  // through b's join to c
  EXPECT_FALSE(AB.DependsUpon(&Table("e")));
  // Positions count from 1: the join to b is the first one in a's list.
  EXPECT_EQ(Table("a").GetJoinPosition(AB), 1u);
  // e pairs with the rows of the whole item before it, a's joins.
  EXPECT_TRUE(Table("c").FJoins.empty());
  // This one is an ASSERT because the next lines read back(): with a single join left, that would
  // be the join to b and the messages would mislead.
  ASSERT_EQ(Table("a").FJoins.size(), 2u);
  EXPECT_EQ(Table("a").FJoins.back()->FJoinType, jtNone);
  EXPECT_EQ(Table("a").FJoins.back()->FTargetTable, &Table("e"));
  EXPECT_EQ(Table("a").GetJoin(jtInner, &Table("b")), &AB);
  EXPECT_EQ(Table("a").GetJoin(jtNone, &Table("b")), nullptr);  // redundant, removed
}

TEST_F(JoinTest, CombinedRowsInDeclaredOrder) {
  const struct {
    std::string_view Sql;
    std::string_view Rows;
  } Cases[] = {
      {"SELECT a.Id, b.Ort FROM A a JOIN B b ON a.Id = b.AId", "1|Hamburg\n1|Bremen\n3|Kiel\n"},
      {"SELECT a.Id, b.Ort FROM A a LEFT OUTER JOIN B b ON a.Id = b.AId", "1|Hamburg\n1|Bremen\n2|NULL\n3|Kiel\n"},
      {"SELECT a.Id, b.Ort FROM A a LEFT JOIN B b ON a.Id = b.AId AND b.Ort = 'Kiel'", "1|NULL\n2|NULL\n3|Kiel\n"},
      {"SELECT a.Id, b.Ort FROM A a LEFT JOIN B b ON a.Id = b.AId AND a.Name = 'eins'",
       "1|Hamburg\n1|Bremen\n2|NULL\n3|NULL\n"},
      {"SELECT a.Id, e.Id FROM A a LEFT JOIN E e ON a.Id = e.Id", "1|NULL\n2|NULL\n3|NULL\n"},
      {"SELECT a.Id, e.Id FROM A a JOIN E e ON a.Id = e.Id", ""},
      {"SELECT a.Id, b.Id FROM A a, B b WHERE a.Id = b.AId AND b.L > 1", "1|11\n3|12\n"},
      {"SELECT a.Id, b.Id FROM A a JOIN B b ON a.X = b.L", "1|10\n3|11\n3|12\n"},
      {"SELECT a.Id, b.Id FROM A a JOIN B b ON a.S = b.L", ""},
      {"SELECT b.Id, a.Id FROM B b JOIN A a ON b.L = a.S", ""},
      {"SELECT a.Id, b.Id, c.Id FROM A a JOIN B b ON a.Id = b.AId JOIN B c ON b.L = c.L AND c.Id > b.Id",
       "1|11|12\n"},
      {"SELECT a.Id, b.Id, c.Id FROM A a JOIN B b ON a.Id = b.AId LEFT JOIN B c ON b.L = c.L AND c.Id > b.Id",
       "1|10|NULL\n1|11|12\n3|12|NULL\n"},
      // The inner join after the outer one drops the rows of a without b.
      {"SELECT a.Id, b.Id, c.Id FROM A a LEFT JOIN B b ON a.Id = b.AId JOIN B c ON b.L = c.L AND c.Id > b.Id",
       "1|11|12\n"},
      {"SELECT a.Id, b.Ort, e.Id FROM A a LEFT JOIN B b ON a.Id = b.AId AND b.L > 2, E e", ""},
      {"SELECT a.Id, b.Ort, c.Id FROM A a LEFT JOIN B b ON a.Id = b.AId AND b.L > 2, B c WHERE c.Id < 12",
       "1|Bremen|10\n1|Bremen|11\n2|NULL|10\n2|NULL|11\n3|Kiel|10\n3|Kiel|11\n"},
  };
  for (const auto& C : Cases) {
    Prepare(C.Sql);
    EXPECT_EQ(Run(), C.Rows) << C.Sql;
  }
}

// Rows of one driver record report progress once: three driver records.
// Combined rows read backwards are the forward ones in reverse order, the
// empty sides of outer joins included.
TEST_F(JoinTest, CombinedRowsReadBackwardsMirrorTheForwardRows) {
  // Builds a key from the current record buffers of the source tables instead of the result table,
  // so it shows the combination the walk stands on. Field 1 is the INTEGER Id in A and B alike,
  // which is why four bytes are enough; a blank one, the empty side of an outer join, becomes "-".
  const auto RowKey = [&] {
    std::string Key;
    for (const auto& Table : Query().FSourceTables) {
      int32_t Id = 0;
      bool Blank = true;
      Table->Cursor().GetField(1, Table->CurRecordBuffer(), reinterpret_cast<uint8_t*>(&Id), Blank);
      Key += Blank ? "-|" : std::to_string(Id) + "|";
    }
    return Key;
  };
  for (std::string_view Sql : {"SELECT a.Id, b.Id FROM A a JOIN B b ON a.Id = b.AId",
                               "SELECT a.Id, b.Id FROM A a LEFT JOIN B b ON a.Id = b.AId",
                               "SELECT a.Id, b.Id, c.Id FROM A a LEFT JOIN B b ON a.Id = b.AId, B c WHERE c.L > 1",
                               "SELECT a.Id, b.Id, c.Id FROM A a JOIN B b ON a.Id = b.AId JOIN B c ON c.L = b.L"}) {
    Prepare(Sql);
    // The text is ignored. The execution is needed because the walks below run over the query's
    // source tables as it leaves them.
    Run();
    std::vector<std::string> Forward;
    std::vector<std::string> Backward;
    for (bool Have = Query().FirstJoinedRow(); Have; Have = Query().NextJoinedRow()) Forward.push_back(RowKey());
    for (bool Have = Query().LastJoinedRow(); Have; Have = Query().PriorJoinedRow()) Backward.push_back(RowKey());
    std::reverse(Backward.begin(), Backward.end());
    // Without this check two empty walks would compare as equal and the test would pass without
    // having seen a row.
    EXPECT_FALSE(Forward.empty()) << Sql;
    EXPECT_EQ(Backward, Forward) << Sql;
  }
}

TEST_F(JoinTest, ProgressStepsOncePerDriverRecord) {
  // A static vector can be used by a lambda without captures, and only such a lambda converts to a
  // plain callback pointer. Being static it outlives the test, so it is cleared first in case the
  // test is repeated in one process.
  static std::vector<uint16_t> Reports;
  Reports.clear();
  statement_.SetAbortProgressCallback(nullptr, [](void*, uint16_t Percent, bool&) {
    Reports.push_back(Percent);
    return true;
  });
  Prepare("SELECT a.Id, b.Id FROM A a, B b");
  EXPECT_EQ(Run().size(), 12u * 5u);  // 12 rows of "n|nn\n"
  // Three records of a drive the join: 1/3, 2/3 and 3/3 give 33, 66 and 100, rounded down.
  // Counting combined rows instead would have led to twelve steps.
  EXPECT_EQ(Reports, (std::vector<uint16_t>{33, 66, 100}));
}

// Join filters are made per execution from the statement's trees and
// dropped again: the arena's nodes and the private files stay constant.
TEST_F(JoinTest, RepeatedJoinedExecutionsKeepNodesAndFilesConstant) {
  // The session's private files get a folder of their own, set before the statement is prepared,
  // so that the file count is not mixed with the database's tables.
  testkit::TempDir Private;
  db_.Session().SetPrivateDirectory(Private.path());
  Prepare("SELECT a.Id, b.Ort FROM A a LEFT JOIN B b ON a.Id = b.AId AND b.L >= ? WHERE a.Id > ?");
  size_t Nodes = 0;
  size_t Files = 0;
  for (int32_t Run = 0; Run < 1000; ++Run) {
    TFieldDefinition Definition;
    Definition.DataType = kTypeInteger;
    Definition.DataSize = 4;
    Definition.Offset = 0;
    TFieldDefinition Second = Definition;
    // A parameter takes five bytes in Buffer, a leading 1 and then the four value bytes with the
    // lowest first, so the second one starts at offset 5. Run % 4 goes to b.L >= ? and Run % 3 to
    // a.Id > ?.
    Second.Offset = 5;
    const TFieldDefinition* Definitions[] = {&Definition, &Second};
    uint8_t Buffer[10] = {1, static_cast<uint8_t>(Run % 4), 0, 0, 0, 1, static_cast<uint8_t>(Run % 3), 0, 0, 0};
    TDataCursor* Result = nullptr;
    std::string Plan;
    statement_.ExecuteStatement(Result, {Definitions, Buffer, {}}, false, Plan);
    // The baseline is taken after the first execution, so whatever that one leaves behind is
    // accepted; only growth from one run to the next fails.
    if (Run == 0) {
      Nodes = statement_.Arena().LiveCount();
      Files = testkit::FilesBesideLockFile(Private.path());
    }
    ASSERT_EQ(statement_.Arena().LiveCount(), Nodes) << Run;
    ASSERT_EQ(testkit::FilesBesideLockFile(Private.path()), Files) << Run;
    // Run % 12 == 1 makes both remainders 1, as in run 13. Then a 2 comes with NULL, having no
    // partner, and a 3 comes with Kiel.
    if (Run % 12 == 1) {
      // L >= 1, Id > 1: rows of a 2 and 3 only.
      ASSERT_EQ(Result->RecordCount(), 2) << Run;
    }
  }
}

// A database freed while its statement's join filters are active frees the
// statement first: every filter is dropped before its cursor and its tree
// (ASan checks).
TEST(JoinLifeTest, ADatabaseFreesAStatementWithActiveJoinFilters) {
  // The engine, session and database are made by hand here because the test is about the order in
  // which they are closed.
  testkit::TempDir Dir;
  TDataEngine Engine;
  Engine.Initialize("nimbra.lck");
  TDataSession* Session = Engine.StartDataSession();
  TDataDirectory* Database = Session->OpenDataDirectory("Lager", Dir.path(), false, false, false);
  for (const char* Name : {"A", "B"}) {
    testkit::CreateRecordTable(*Database, {.Name = Name, .Fields = {{.Name = "Id", .DataType = kTypeInteger}}});
    auto Cursor = testkit::OpenTableCursor(*Database, Name, {.Exclusive = false});
    testkit::Row Row(*Cursor);
    Row.Set("Id", 1);
    Cursor->AppendRecord(Row.data());
  }
  // There is no delete for this statement: the database owns it and frees it when it closes.
  // Deleting it here as well would free it twice.
  auto* Statement = new TQueryStatement(*Database);
  Statement->PrepareStatement("SELECT a.Id FROM A a JOIN B b ON a.Id = b.Id", 1, 1);
  TDataCursor* Result = nullptr;
  std::string Plan;
  Statement->ExecuteStatement(Result, {}, false, Plan);
  EXPECT_EQ(Result->RecordCount(), 1);
  // Result must be read before this call and not touched afterwards. The join filters of the
  // execution are still set at this point, which is the state the test needs.
  Session->CloseDataDirectory(Database, false);
  Engine.CloseDataSession(Session);
}

}  // namespace
}  // namespace nimbra
