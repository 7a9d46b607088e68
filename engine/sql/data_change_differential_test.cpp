// INSERT, UPDATE and DELETE against SQLite: the same table and seeded rows
// in both engines, generated statements run in both, and after each one
// both fail or both succeed and the two tables hold the same rows.
//
// NIMBRA_DIFF_SEED and NIMBRA_DIFF_STATEMENTS select the run (defaults: a
// fixed seed and 300 statements). A difference prints the seed, the
// statement's number and text and the first differing row.
//
// The common subset, by design: no NULLs, no empty strings, no trailing
// blanks, ASCII text, integers far from the 32-bit range; a memo (m) is
// SQLite's TEXT, and INSERT ... SELECT copies memos and text into memos; no
// key column is
// assigned in UPDATE (whether a unique conflict hits depends on row order);
// LIKE is case-sensitive in both (SQLite's case_sensitive_like); IN and NOT
// IN sub-selects read a second table, e, that no statement changes. Each
// statement stays below the default commit interval, so a failing one
// changes nothing in either engine. A fixed set of UPDATE and DELETE
// statements over d and two copies of e, which NIMBRA reads smaller copy
// first, runs against the same statements written with EXISTS.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

// One row of table d: k INTEGER (unique key), a INTEGER, f FLOAT, s VARCHAR(8),
// m MEMO.
struct DiffRow {
  int32_t K = 0;
  int32_t A = 0;
  double F = 0;
  std::string S;
  std::string M;
};

std::string RowText(const DiffRow& R) {
  return "(" + std::to_string(R.K) + ", " + std::to_string(R.A) + ", " + std::to_string(R.F) + ", '" + R.S + "', '" +
         R.M + "')";
}

// The first difference of two tables ordered by k, or "".
std::string FirstDifference(const std::vector<DiffRow>& Nimbra, const std::vector<DiffRow>& Sqlite) {
  const size_t Count = std::max(Nimbra.size(), Sqlite.size());
  for (size_t i = 0; i < Count; ++i) {
    if (i >= Nimbra.size()) return "row " + std::to_string(i) + " missing in NIMBRA: SQLite " + RowText(Sqlite[i]);
    if (i >= Sqlite.size()) return "row " + std::to_string(i) + " missing in SQLite: NIMBRA " + RowText(Nimbra[i]);
    const DiffRow& N = Nimbra[i];
    const DiffRow& S = Sqlite[i];
    const bool FloatsEqual = std::fabs(N.F - S.F) <= 1e-9 * std::max(1.0, std::fabs(S.F));
    if (N.K != S.K || N.A != S.A || N.S != S.S || N.M != S.M || !FloatsEqual) {
      return "row " + std::to_string(i) + ": NIMBRA " + RowText(N) + ", SQLite " + RowText(S);
    }
  }
  return "";
}

class StatementGenerator {
 public:
  explicit StatementGenerator(uint32_t Seed) : FRandom(Seed) {}

  std::string Next() {
    switch (Pick(9)) {
      case 0:
      case 1: return Insert();
      case 2: return "UPDATE d SET a = a + " + std::to_string(Pick(5)) + ", f = f * 2 WHERE " + Condition();
      case 3: return "UPDATE d SET s = '" + Text() + "', a = " + std::to_string(Pick(10)) + " WHERE " + Condition();
      case 4: return "UPDATE d SET m = m || s WHERE " + Condition();
      // Copies of the first rows only: a second copy of a row meets its
      // key, and both engines refuse the whole statement.
      case 5: return "INSERT INTO d SELECT k + 1000, a, f, s, m FROM d WHERE k < 1000 AND (" + Condition() + ")";
      case 6:
        return "INSERT INTO d (k, a, f, s, m) SELECT k + 2000, a, f, s, s FROM d WHERE k < 1000 AND (" + Condition() +
               ")";
      default: return "DELETE FROM d WHERE " + Condition();
    }
  }
  std::string Insert() {
    return "INSERT INTO d (k, a, f, s, m) VALUES (" + std::to_string(1 + Pick(400)) + ", " + std::to_string(Pick(10)) +
           ", " + std::to_string(Pick(8)) + ".5, '" + Text() + "', '" + Text() + Text() + "')";
  }

 private:
  int32_t Pick(int32_t Count) { return static_cast<int32_t>(FRandom() % static_cast<uint32_t>(Count)); }
  std::string Text() {
    static const char* const kTexts[] = {"ab", "abc", "cd", "Ab", "xy", "b_c"};
    return kTexts[Pick(6)];
  }
  std::string Comparison() {
    static const char* const kOperators[] = {"=", "<>", "<", ">", "<=", ">="};
    switch (Pick(8)) {
      case 6: return "a IN (SELECT a FROM e WHERE k < " + std::to_string(Pick(20)) + ")";
      case 7: return "k NOT IN (SELECT k FROM e WHERE a > " + std::to_string(Pick(10)) + ")";
      case 0: return "a " + std::string(kOperators[Pick(6)]) + " " + std::to_string(Pick(10));
      case 1: return "f > " + std::to_string(Pick(8));
      case 2: return "s = '" + Text() + "'";
      case 3: return "a BETWEEN " + std::to_string(Pick(5)) + " AND " + std::to_string(3 + Pick(6));
      case 4: return "s LIKE '" + std::string(Pick(2) == 0 ? "a%" : "_b%") + "'";
      default: return "k IN (" + std::to_string(1 + Pick(200)) + ", " + std::to_string(1 + Pick(200)) + ")";
    }
  }
  std::string Condition() {
    switch (Pick(4)) {
      case 0: return Comparison() + " AND " + Comparison();
      case 1: return Comparison() + " OR " + Comparison();
      case 2: return "NOT (" + Comparison() + ")";
      default: return Comparison();
    }
  }

  std::mt19937 FRandom;
};

class DataChangeDifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::CreateRecordTable(db_.Directory(),
                               {.Name = "d",
                                .Fields = {{.Name = "k", .DataType = kTypeInteger},
                                           {.Name = "a", .DataType = kTypeInteger},
                                           {.Name = "f", .DataType = kTypeFloat},
                                           {.Name = "s", .Length = 8},
                                           {.Name = "m", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
                                .Primary = testkit::IndexSpec{.Name = "", .Fields = {"k"}, .Unique = true},
                                .Secondary = {testkit::IndexSpec{.Name = "ByA", .Fields = {"a"}}}});
    ASSERT_EQ(sqlite3_open(":memory:", &sqlite_), SQLITE_OK);
    SqliteRun("PRAGMA case_sensitive_like = ON");
    SqliteRun("CREATE TABLE d (k INTEGER PRIMARY KEY, a INTEGER, f REAL, s VARCHAR(8), m TEXT)");
    SqliteRun("CREATE INDEX ByA ON d (a)");
    CreateSubSelectTable();
  }
  // e (k, a): the rows IN sub-selects read, the same in both engines.
  void CreateSubSelectTable() {
    testkit::CreateRecordTable(db_.Directory(), {.Name = "e",
                                                 .Fields = {{.Name = "k", .DataType = kTypeInteger},
                                                            {.Name = "a", .DataType = kTypeInteger}}});
    SqliteRun("CREATE TABLE e (k INTEGER, a INTEGER)");
    auto Cursor = testkit::OpenTableCursor(db_.Directory(), "e", {.Exclusive = false});
    for (int32_t k = 0; k < 20; ++k) {
      const int32_t a = (k * 7) % 10;
      testkit::Row Row(*Cursor);
      Row.Set("k", k * 10).Set("a", a);
      Cursor->AppendRecord(Row.data());
      SqliteRun("INSERT INTO e VALUES (" + std::to_string(k * 10) + ", " + std::to_string(a) + ")");
    }
  }
  void TearDown() override { sqlite3_close(sqlite_); }

  bool SqliteRun(const std::string& Sql) {
    return sqlite3_exec(sqlite_, Sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  bool NimbraRun(const std::string& Sql, std::string* Plan = nullptr) {
    try {
      statement_.PrepareStatement(Sql, 1, 1);
      TDataCursor* Result = nullptr;
      std::string Text;
      statement_.ExecuteStatement(Result, {}, Plan != nullptr, Plan != nullptr ? *Plan : Text);
      return true;
    } catch (const ENIMBRAEngineError&) {
      return false;
    }
  }
  std::vector<DiffRow> NimbraRows() {
    auto Cursor = testkit::OpenTableCursor(db_.Directory(), "d", {.Exclusive = false});
    testkit::Row Row(*Cursor);
    std::vector<DiffRow> Rows;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Row.data()) == 0) {
      double F = 0;
      bool Blank = true;
      Cursor->GetField(Row.FieldNumber("f"), Row.data(), reinterpret_cast<uint8_t*>(&F), Blank);
      Rows.push_back({Row.Int("k"), Row.Int("a"), F, Row.Text("s"), Row.Memo("m")});
    }
    return Rows;
  }
  std::vector<DiffRow> SqliteRows() {
    std::vector<DiffRow> Rows;
    sqlite3_stmt* Select = nullptr;
    sqlite3_prepare_v2(sqlite_, "SELECT k, a, f, s, m FROM d ORDER BY k", -1, &Select, nullptr);
    while (sqlite3_step(Select) == SQLITE_ROW) {
      Rows.push_back({sqlite3_column_int(Select, 0), sqlite3_column_int(Select, 1), sqlite3_column_double(Select, 2),
                      reinterpret_cast<const char*>(sqlite3_column_text(Select, 3)),
                      reinterpret_cast<const char*>(sqlite3_column_text(Select, 4))});
    }
    sqlite3_finalize(Select);
    return Rows;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  TQueryStatement& statement_ = *new TQueryStatement(db_.Directory());  // freed by the database
  sqlite3* sqlite_ = nullptr;
};

uint32_t EnvNumber(const char* Name, uint32_t Default) {
  const char* Text = std::getenv(Name);
  return Text == nullptr ? Default : static_cast<uint32_t>(std::strtoul(Text, nullptr, 10));
}

TEST_F(DataChangeDifferentialTest, BothEnginesChangeTheSameRows) {
  const uint32_t Seed = EnvNumber("NIMBRA_DIFF_SEED", 20261212);
  const uint32_t Statements = EnvNumber("NIMBRA_DIFF_STATEMENTS", 300);
  StatementGenerator Generator(Seed);
  for (int i = 0; i < 150; ++i) {
    const std::string Sql = Generator.Insert();
    ASSERT_EQ(NimbraRun(Sql), SqliteRun(Sql)) << Sql;
  }
  uint32_t Changing = 0;
  for (uint32_t n = 1; n <= Statements; ++n) {
    const std::string Sql = Generator.Next();
    const bool Nimbra = NimbraRun(Sql);
    const bool Sqlite = SqliteRun(Sql);
    const std::string Where = "seed " + std::to_string(Seed) + ", statement " + std::to_string(n) + ": " + Sql;
    ASSERT_EQ(Nimbra, Sqlite) << Where << (Nimbra ? "" : " (NIMBRA failed)");
    ASSERT_EQ(FirstDifference(NimbraRows(), SqliteRows()), "") << Where;
    Changing += Nimbra && statement_.RowsAffected() > 0;
  }
  // The statements matched rows: the comparison was not over empty changes.
  EXPECT_GT(Changing, Statements / 4);
}

// UPDATE and DELETE over d and two copies of e, the copies joined to each
// other and reached from d by a row condition only (it computes, so it is
// no join): the smaller copy y is read first behind d, which stays the
// driver, and the rows changed are SQLite's. SQLite states the same change
// with EXISTS.
TEST_F(DataChangeDifferentialTest, AJoinedChangeReadingASmallerTableFirstChangesTheSameRows) {
  StatementGenerator Generator(20261214);
  for (int i = 0; i < 150; ++i) {
    const std::string Sql = Generator.Insert();
    ASSERT_EQ(NimbraRun(Sql), SqliteRun(Sql)) << Sql;
  }
  struct Case {
    const char* Change;  // what comes before the tables (NIMBRA) or WHERE (SQLite)
    const char* Join;    // the condition over x and y
  } Cases[] = {
      {"UPDATE d SET a = a + 1, s = 'xy'", "x.a = y.a AND y.k < 40 AND d.k = x.k + 1"},
      {"UPDATE d SET f = f * 3", "x.a = y.a AND y.k < 90 AND d.a = x.a + 0"},
      {"DELETE", "x.k = y.k AND y.a < 3 AND d.k = x.k + 3"},
      {"DELETE", "x.a = y.a AND y.k < 20 AND d.a = x.k / 10 + 0"},
  };
  for (const Case& K : Cases) {
    const bool Update = std::string(K.Change) != "DELETE";
    const std::string Nimbra = std::string(K.Change) + " FROM d, e x, e y WHERE " + K.Join;
    const std::string Sqlite = std::string(K.Change) + (Update ? "" : " FROM d") +
                               " WHERE EXISTS (SELECT 1 FROM e x, e y WHERE " + K.Join + ")";
    SCOPED_TRACE(Nimbra);
    std::string Plan;
    ASSERT_TRUE(NimbraRun(Nimbra, &Plan));
    ASSERT_TRUE(SqliteRun(Sqlite)) << Sqlite;
    EXPECT_GT(statement_.RowsAffected(), 0);
    EXPECT_NE(Plan.find("Optimized Join Ordering"), std::string::npos) << Plan;
    EXPECT_NE(Plan.find("The driver table is the d table"), std::string::npos) << Plan;
    EXPECT_NE(Plan.find("The e table (y) is joined to the e table (x) with the INNER JOIN"), std::string::npos) << Plan;
    ASSERT_EQ(FirstDifference(NimbraRows(), SqliteRows()), "");
  }
}

// The comparison is not vacuous: a changed row, a missing row, a float off
// by 1e-6 and a memo with a zero byte more are each reported.
TEST(DataChangeDifferentialCompare, ReportsEveryKindOfDifference) {
  const std::vector<DiffRow> Rows = {{1, 2, 0.5, "ab", "m"}, {2, 3, 1.5, "cd", "n"}};
  EXPECT_EQ(FirstDifference(Rows, Rows), "");
  std::vector<DiffRow> Changed = Rows;
  Changed[1].S = "cx";
  EXPECT_NE(FirstDifference(Rows, Changed).find("row 1"), std::string::npos);
  EXPECT_NE(FirstDifference(Rows, {Rows[0]}).find("missing in SQLite"), std::string::npos);
  std::vector<DiffRow> Off = Rows;
  Off[0].F += 1e-6;
  EXPECT_NE(FirstDifference(Rows, Off).find("row 0"), std::string::npos);
  std::vector<DiffRow> Padded = Rows;
  Padded[1].M += '\0';
  EXPECT_NE(FirstDifference(Rows, Padded).find("row 1"), std::string::npos);
}

}  // namespace
}  // namespace nimbra
