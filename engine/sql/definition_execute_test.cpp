// The definition and maintenance statements through the statement handle:
// the callbacks each statement type reaches, ALTER TABLE's definitions
// (hidden columns, no change), and the files of EXPORT and IMPORT on a
// server session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_lifecycle.h"
#include "engine/sql/query_statement.h"
#include "engine/util/field_type_codes.h"
#include "testkit/old_table_writer.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

// Each test starts with its own temporary folder, engine and database, and with the table Teile
// holding three rows. Tests may therefore alter or empty the table without regard to one another.
class DefinitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::CreateRecordTable(db_.Directory(), {.Name = "Teile",
                                                 .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                            {.Name = "Name", .Length = 10}}});
    auto Cursor = testkit::OpenTableCursor(db_.Directory(), "Teile", {.Exclusive = true});
    // The remainder of i by 2 gives the Ids 1, 0 and 1, so Teil1 and Teil3 share an Id. The tests
    // of unique keys depend on exactly this one duplicate.
    for (int32_t i = 1; i <= 3; ++i) {
      testkit::Row Row(*Cursor);
      Row.Set("Id", i % 2).Set("Name", "Teil" + std::to_string(i));
      Cursor->AppendRecord(Row.data());
    }
  }

  // Returns the engine error's text, or an empty string on success, so a test can compare either
  // with one expectation. Only ENIMBRAEngineError is caught; another exception fails the test. The
  // result cursor stays in a local, so a test that wants the rows of a SELECT has to call the
  // statement itself.
  std::string Run(std::string_view Sql) {
    try {
      statement_.PrepareStatement(Sql, 1, 1);
      TDataCursor* Result = nullptr;
      std::string Plan;
      statement_.ExecuteStatement(Result, {}, false, Plan);
    } catch (const ENIMBRAEngineError& E) {
      return E.what();
    }
    return "";
  }

  // Binary mode keeps line ends as they are, so two texts are equal only if the bytes are.
  std::string FileText(const std::string& Name) {
    std::ifstream In(Name, std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }

  // The order of the members matters: the database is built from the engine and the folder, and is
  // destroyed before both. The statement comes last because it needs the database.
  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  TQueryStatement& statement_ = *new TQueryStatement(db_.Directory());  // freed by the database
};

// The kinds of callback a statement reached; the data-lost answer keeps
// the record and stops asking.
struct Reached {
  std::set<std::string> Kinds;
  int32_t DataLostQuestions = 0;

  // The statement gets the address of this object as callback context, so the object must live
  // while statements run with these callbacks. Installing another object replaces all five.
  void Install(TQueryStatement& S) {
    S.SetAbortProgressCallback(this, [](void* C, uint16_t, bool&) { return Self(C).Kinds.insert("abort").second; });
    S.SetProgressCallback(this, [](void* C, uint16_t) { return Self(C).Kinds.insert("progress").second; });
    S.SetSteppedProgressCallback(this, [](void* C, const std::string&, uint16_t) {
      return Self(C).Kinds.insert("stepped").second;
    });
    S.SetLogCallback(this, [](void* C, const std::string&) { return Self(C).Kinds.insert("log").second; });
    S.SetDataLostCallback(this, [](void* C, uint8_t, const std::string&, bool& Continue, bool& StopAsking) {
      ++Self(C).DataLostQuestions;
      // Continue lets the statement go on without the row, and StopAsking ends the questions. A
      // statement that loses rows is therefore counted as one question.
      Continue = StopAsking = true;
      return Self(C).Kinds.insert("datalost").second;
    });
  }
  static Reached& Self(void* C) { return *static_cast<Reached*>(C); }
};

TEST_F(DefinitionTest, EachStatementReachesItsCallbacks) {
  // The cases run in order on the same table, so each one finds what the earlier ones left. The
  // ALTER still needs the duplicate Id to reach the data-lost callback, and EMPTY TABLE comes last
  // because it removes the rows.
  const struct {
    std::string Sql;
    std::set<std::string> Kinds;
  } Cases[] = {
      {"UPDATE Teile SET Name = 'x' WHERE Id = 0", {"abort"}},
      {"CREATE INDEX ByName ON Teile (Name)", {"progress"}},
      {"OPTIMIZE TABLE Teile", {"progress"}},
      {"EXPORT TABLE Teile TO \"" + dir_.path() + "/teile.txt\"", {"progress"}},
      {"VERIFY TABLE Teile", {"stepped", "log"}},
      {"REPAIR TABLE Teile", {"stepped", "log"}},
      {"ALTER TABLE Teile ADD UNIQUE PRIMARY KEY (Id)", {"progress", "datalost"}},
      {"EMPTY TABLE Teile", {}},
  };
  for (const auto& C : Cases) {
    // A new object for each case, so that kinds seen by an earlier statement don't count for this
    // one.
    Reached Seen;
    Seen.Install(statement_);
    EXPECT_EQ(Run(C.Sql), "") << C.Sql;
    EXPECT_EQ(Seen.Kinds, C.Kinds) << C.Sql;
    // The count in a set is 0 or 1, which is also the number of questions expected: one for the
    // ALTER TABLE case, none for the others.
    EXPECT_EQ(Seen.DataLostQuestions, C.Kinds.count("datalost")) << C.Sql;
  }
}

// UPGRADE TABLE rewrites an old table in the current version: its rows
// then read through SELECT, and the statement logs the upgrade's steps.
TEST_F(DefinitionTest, UpgradeTableMakesAnOldTableReadable) {
  testkit::OldTableDescription Old;
  Old.Version = 3;
  Old.Fields = {{.Name = "Nummer", .DataType = kTypeInteger}, {.Name = "Name", .DataType = kTypeString, .Length = 12}};
  Old.Indexes = {{.Name = "", .KeyFields = {1}, .Unique = true}};
  // The rows are stored with Nummer 2 before 1, so stored order and key order differ.
  Old.Rows = {{testkit::OldValue::Of(2), testkit::OldValue::Of(std::string("Zwei"))},
              {testkit::OldValue::Of(1), testkit::OldValue::Of(std::string("Eins"))}};
  testkit::SaveOldTable(dir_.path(), "Alt", testkit::WriteOldTable(Old));

  Reached Seen;
  Seen.Install(statement_);
  // The rest of the test reads the upgraded table, so a failure here ends it.
  ASSERT_EQ(Run("UPGRADE TABLE Alt"), "");
  EXPECT_TRUE(Seen.Kinds.count("log"));
  EXPECT_TRUE(fs::exists(dir_.path() + "/Alt.dup"));

  // Prepared and executed directly rather than through Run, because the result cursor is needed
  // afterwards.
  statement_.PrepareStatement("SELECT Nummer, Name FROM Alt ORDER BY Nummer", 1, 1);
  TDataCursor* Result = nullptr;
  std::string Plan;
  statement_.ExecuteStatement(Result, {}, false, Plan);
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result->RecordCount(), 2);
}

// Without a data-lost callback nobody agreed to lose a row: a unique key
// over duplicate values fails with 9729 and the table keeps every row.
TEST_F(DefinitionTest, AUniqueKeyOverDuplicatesWithoutDataLostCallbackKeepsEveryRow) {
  // Both statements meet the same three rows, since the first one has to fail without changing the
  // table. No Reached object is installed here, which leaves the data-lost question without a
  // callback.
  for (const std::string Sql : {"CREATE UNIQUE INDEX ById ON Teile (Id)", "ALTER TABLE Teile ADD UNIQUE PRIMARY KEY (Id)"}) {
    EXPECT_NE(Run(Sql).find("Error # 9729"), std::string::npos) << Sql;
    auto Cursor = testkit::OpenTableCursor(db_.Directory(), "Teile", {.Exclusive = false});
    EXPECT_EQ(Cursor->RecordCount(), 3) << Sql;
    // A failed build must not leave its index behind in the table's definition.
    EXPECT_FALSE(Cursor->IndexExists("ById")) << Sql;
  }
}

TEST_F(DefinitionTest, AlterKeepsVisibleColumnsAfterAHiddenOne) {
  // The table is created through a cursor because the SQL column attributes have no word for a
  // hidden column.
  TDataCursor Cursor(db_.Directory(), false);
  Cursor.SetTableName("Gespeichert");
  Cursor.SetExclusive(true);
  TNewTableDefinition Definition;
  const auto Field = [](uint16_t Number, const char* Name, bool Hidden) {
    TFieldDefinition F;
    F.FieldNum = Number;
    F.FieldName = Name;
    F.DataType = kTypeInteger;
    F.Hidden = Hidden;
    return F;
  };
  Definition.FieldDefinitions = {Field(1, "a", false), Field(2, "h", true), Field(3, "b", false)};
  // The index at position 0 gets the record ID as its single key field, so the key doesn't depend
  // on the columns under test.
  Definition.IndexDefinitions[0].KeyFieldCount = 1;
  Definition.IndexDefinitions[0].KeyFields[0] = kRecordIDFieldNum;
  Cursor.CreateTable(Definition);
  ASSERT_EQ(Run("INSERT INTO Gespeichert (a, b) VALUES (1, 2)"), "");
  ASSERT_EQ(Run("ALTER TABLE Gespeichert ADD c INTEGER"), "");
  auto Altered = testkit::OpenTableCursor(db_.Directory(), "Gespeichert", {.Exclusive = false});
  std::string Names;
  // Field positions count from 1, so the loop includes the last one.
  for (uint16_t Pos = 1; Pos <= Altered->PhysicalFieldCount(); ++Pos) {
    Names += Altered->GetPhysicalFieldDefinitionByPos(Pos).FieldName + " ";
  }
  // The hidden column h is gone after the ALTER, while b, which stood behind it, is kept and c
  // follows.
  EXPECT_EQ(Names, "a b c ");
  testkit::Row Row(*Altered);
  Altered->SetToBegin();
  ASSERT_EQ(Altered->GetNextRecord(Row.data()), 0);
  // Column b moves from the third to the second position. Its value 2 shows that the copy went by
  // field and not by the old position.
  EXPECT_EQ(Row.Int("b"), 2);
}

TEST_F(DefinitionTest, AnAlterThatChangesNothingLeavesTheFilesAlone) {
  const std::string Data = dir_.path() + "/Teile.dat";
  const std::string Before = FileText(Data);
  const auto Time = fs::last_write_time(Data);
  EXPECT_EQ(Run("ALTER TABLE Teile"), "");
  // Id exists and Fehlt does not, so both conditions turn their action into nothing.
  EXPECT_EQ(Run("ALTER TABLE Teile ADD IF NOT EXISTS Id INTEGER, DROP IF EXISTS Fehlt"), "");
  EXPECT_EQ(FileText(Data), Before);
  // The time catches a rewrite that happens to produce the same bytes.
  EXPECT_EQ(fs::last_write_time(Data), Time);
}

TEST_F(DefinitionTest, AServerSessionKeepsExportAndImportInTheDatabaseFolder) {
  engine_.SetIsServer(true);
  ASSERT_TRUE(db_.Session().IsServer());
  // A bare file name is taken relative to the database folder, as the next check shows.
  EXPECT_EQ(Run("EXPORT TABLE Teile TO \"teile.txt\""), "");
  EXPECT_TRUE(fs::exists(dir_.path() + "/teile.txt"));
  EXPECT_EQ(Run("IMPORT TABLE Teile FROM \"teile.txt\""), "");
  EXPECT_EQ(statement_.RowsAffected(), 3);
  testkit::TempDir Outside;
  // One name per kind of path: a parent folder, an absolute path, and a backslash, which counts as
  // a separator whatever the platform uses.
  for (const std::string& File : {std::string("../x.txt"), Outside.path() + "/x.txt", std::string("sub\\x.txt")}) {
    EXPECT_EQ(Run("EXPORT TABLE Teile TO \"" + File + "\""),
              "NIMBRA Engine Error # 11950 SQL execution error - The file " + File +
                  " must be a file name without a path")
        << File;
    EXPECT_NE(Run("IMPORT TABLE Teile FROM \"" + File + "\"").find("11950"), std::string::npos) << File;
  }
  EXPECT_FALSE(fs::exists(dir_.path() + "/../x.txt"));
  EXPECT_TRUE(fs::is_empty(Outside.path()));
  engine_.SetIsServer(false);
}

// A definition beyond the bounds of a table's structure is refused before
// anything is written, with the codes the structure checks use.
TEST_F(DefinitionTest, DefinitionsBeyondTheStructuresBoundsAreRefused) {
  // Columns(2, " UNIQUE") gives "c0 INTEGER UNIQUE, c1 INTEGER UNIQUE".
  const auto Columns = [](int Count, const std::string& Attribute) {
    std::string Text;
    for (int i = 0; i < Count; ++i) Text += (i > 0 ? ", c" : "c") + std::to_string(i) + " INTEGER" + Attribute;
    return Text;
  };
  // The remainder by 3 repeats the names c0, c1 and c2, so a list of 129 keys fits a table of
  // three columns.
  const auto Keys = [](int Count) {
    std::string Text;
    for (int i = 0; i < Count; ++i) Text += (i > 0 ? ", c" : "c") + std::to_string(i % 3);
    return Text;
  };
  // Teile has no columns c0 to c2, yet 9487 is expected for it too: the number of keys has to be
  // checked before their names.
  const struct {
    std::string Sql;
    std::string_view Code;
  } Cases[] = {
      {"CREATE TABLE Gross (" + Columns(1025, "") + ")", "9492"},
      {"CREATE TABLE Gross (" + Columns(32, " UNIQUE") + ")", "9487"},
      {"CREATE TABLE Gross (" + Columns(3, "") + ", PRIMARY KEY (" + Keys(129) + "))", "9487"},
      {"CREATE INDEX Breit ON Teile (" + Keys(129) + ")", "9487"},
      {"ALTER TABLE Teile ADD PRIMARY KEY (" + Keys(129) + ")", "9487"},
      {"CREATE TABLE Gross ()", "9492"},
  };
  for (const auto& C : Cases) {
    // Only the start of the statement is printed, because 1025 columns make a very long text.
    EXPECT_NE(Run(C.Sql).find("Error # " + std::string(C.Code)), std::string::npos) << C.Sql.substr(0, 60);
  }
  EXPECT_FALSE(fs::exists(dir_.path() + "/Gross.dat"));
  // With 31 unique columns the same statement succeeds, which puts the limit between 31 and 32.
  EXPECT_EQ(Run("CREATE TABLE Gross (" + Columns(31, " UNIQUE") + ")"), "");
}

}  // namespace
}  // namespace nimbra
