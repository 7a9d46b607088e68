// The query component: parameters from the text, multi-statement scripts
// with their results, errors and the transaction a failing script started,
// live and canned results, and the database component's Execute; the
// application's creation scripts and statements end to end.
#include "engine/components/nimbra_query.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/components/global_components.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/storage/engine_error.h"
#include "platform/data/data_link.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "testkit/engine_error_code.h"

namespace nimbra {
namespace {

// Fixture in which every test starts with an open database "Lager" holding an empty table Artikel,
// whose primary key Id refuses duplicates. Queries find the database by its name, not by a
// pointer, so database_ has to stay open for as long as a test's queries work on it; they are
// locals of the test body and therefore go first.
class QueryTest : public testkit::ComponentTest {
 protected:
  QueryTest() {
    database_.SetDatabaseName("Lager");
    database_.SetDirectory(dir_.path());
    database_.Open();
    Run("CREATE TABLE Artikel (Id INTEGER, Name VARCHAR(40), Menge INTEGER, PRIMARY KEY (Id))");
  }
  // Setting the text scans it, so the returned query already has its parameters but is neither
  // prepared nor open. The caller owns it.
  std::unique_ptr<TNIMBRAQuery> Query(const std::string& SQL) {
    auto q = std::make_unique<TNIMBRAQuery>();
    q->SetDatabaseName("Lager");
    q->SetSQL(SQL);
    return q;
  }
  int32_t Run(const std::string& SQL) { return database_.Execute(SQL); }
  // Reads from wherever Open leaves the query, without calling First. The ids come in result
  // order, so tests that expect several rows add ORDER BY.
  std::vector<int> Ids(const std::string& SQL) {
    auto q = Query(SQL);
    q->Open();
    std::vector<int> ids;
    for (; !q->Eof(); q->Next()) ids.push_back(q->FieldByName("Id").AsInteger());
    return ids;
  }

  TNIMBRADatabase database_;
};

// A changed text makes the parameters anew but carries over values by name: Id keeps 7 although
// the second text adds Menge beside it.
TEST_F(QueryTest, ParametersFollowTheTextAndKeepTheirValuesByName) {
  auto q = Query("SELECT * FROM Artikel WHERE Id = :Id");
  ASSERT_EQ(q->ParamCount(), 1);
  q->ParamByName("Id").SetAsInteger(7);
  q->SetSQL("SELECT * FROM Artikel WHERE Id = :Id OR Menge = :Menge");
  EXPECT_EQ(q->ParamCount(), 2);
  EXPECT_EQ(q->ParamByName("Id").AsInteger(), 7);
  // The text is held as a list of lines, so even a single line comes back with a line end. Each
  // marker has become a "?".
  EXPECT_EQ(q->Text(), "SELECT * FROM Artikel WHERE Id = ? OR Menge = ?\r\n");
  EXPECT_THROW(q->ParamByName("Fehlt"), plat::EDatabaseError);
}

TEST_F(QueryTest, TheTextMakesParametersWithParamCheckOrAtDesignTimeButNotWhileLoading) {
  struct Case {
    const char* name;
    bool param_check;
    bool designing;
    bool loading;
    std::vector<std::string> params;  // after the text changed
  };
  // "Alt" in the last column means that the old parameters survived the new text; "Id", "Menge"
  // means that they were replaced. ParamCheck off only matters at run time, and loading overrides
  // both settings.
  const Case cases[] = {
      {"run time, ParamCheck on", true, false, false, {"Id", "Menge"}},
      {"run time, ParamCheck off", false, false, false, {"Alt"}},
      {"design time, ParamCheck off", false, true, false, {"Id", "Menge"}},
      {"design time, ParamCheck on", true, true, false, {"Id", "Menge"}},
      {"loading at design time", true, true, true, {"Alt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = Query("SELECT * FROM Artikel WHERE Id = :Alt");
    q->ParamByName("Alt").SetAsInteger(3);
    // These settings have to follow the first SetSQL. With ParamCheck already off, the first text
    // would have made no parameter Alt for ParamByName to find.
    q->ParamCheck = c.param_check;
    q->SetDesigning(c.designing);
    if (c.loading) q->BeginLoading();
    q->SetSQL("SELECT * FROM Artikel WHERE Id = :Id OR Menge = :Menge");
    if (c.loading) q->Loaded();
    std::vector<std::string> names;
    for (int i = 0; i < q->ParamCount(); ++i) names.push_back(q->Params().Item(i).Name());
    EXPECT_EQ(names, c.params);
    // The markers of the new text are replaced even where the parameters still come from the old
    // one, so text and parameters may disagree, as with Alt here.
    EXPECT_EQ(q->Text(), "SELECT * FROM Artikel WHERE Id = ? OR Menge = ?\r\n") << "the text is scanned in every case";
  }
}

TEST_F(QueryTest, InsertThenSelectEndsOpenWithTheInsertCounted) {
  auto q = Query("INSERT INTO Artikel VALUES (1, 'Tisch', 3);\nINSERT INTO Artikel VALUES (2, 'Stuhl', 4);\n"
                 "SELECT * FROM Artikel ORDER BY Id");
  q->ExecSQL();
  EXPECT_TRUE(q->Active());
  EXPECT_EQ(q->RecordCount(), 2);
  // The two INSERTs count one row each and the SELECT adds the 2 rows of its result, giving 4.
  EXPECT_EQ(q->RowsAffected(), 2 + 2);
  q->Close();
  // Closing keeps the statement handle, so the type of the last statement can still be asked for.
  // A query without a handle would answer stUnknown.
  EXPECT_EQ(q->SQLStatementType(), stSelect);
}

// Only the last statement decides whether the query stays open. The SELECT's result is dropped
// when the DELETE follows, yet its one row still counts in RowsAffected.
TEST_F(QueryTest, SelectThenDeleteEndsClosed) {
  Run("INSERT INTO Artikel VALUES (1, 'Tisch', 3)");
  auto q = Query("SELECT * FROM Artikel; DELETE FROM Artikel");
  q->ExecSQL();
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(q->RowsAffected(), 1 + 1);
  EXPECT_EQ(Ids("SELECT * FROM Artikel"), std::vector<int>{});
}

// The second statement names a table that does not exist. After aaContinue the third still runs,
// so rows 1 and 3 are there and the handler was called once.
TEST_F(QueryTest, AContinueAnswerSkipsTheFailingStatement) {
  auto q = Query("INSERT INTO Artikel VALUES (1, 'a', 1);INSERT INTO Fehlt VALUES (2);"
                 "INSERT INTO Artikel VALUES (3, 'c', 3)");
  std::vector<std::string> errors;
  q->OnQueryError = [&](TNIMBRAQuery&, const std::exception& e, TAbortAction& Action) {
    errors.push_back(e.what());
    Action = aaContinue;
  };
  q->ExecSQL();
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(Ids("SELECT * FROM Artikel ORDER BY Id"), (std::vector<int>{1, 3}));
}

TEST_F(QueryTest, AnAbortAnswerEndsSilentlyAndRetryRunsTheStatementAgain) {
  // The second INSERT repeats key 1, so the error comes from the statement's execution and not
  // from its syntax.
  auto q = Query("INSERT INTO Artikel VALUES (1, 'a', 1);INSERT INTO Artikel VALUES (1, 'b', 2)");
  int calls = 0;
  q->OnQueryError = [&](TNIMBRAQuery& Sender, const std::exception&, TAbortAction& Action) {
    ++calls;
    if (calls == 1) {
      Sender.SQL().BeginUpdate();  // the text stays; only the action matters here
      Sender.SQL().EndUpdate();
      Action = aaAbort;
    }
  };
  // "Silently" still means an exception: EAbort leaves ExecSQL, and callers that need to know
  // about the abort have to catch it.
  EXPECT_THROW(q->ExecSQL(), plat::EAbort);
  EXPECT_EQ(calls, 1);
  // The row inserted before the abort is still in the table, because the text started no
  // transaction that could be rolled back.
  Run("DELETE FROM Artikel");
  int retries = 0;
  auto r = Query("INSERT INTO Artikel VALUES (5, 'a', 1);INSERT INTO Artikel VALUES (5, 'b', 2)");
  r->OnQueryError = [&](TNIMBRAQuery&, const std::exception&, TAbortAction& Action) {
    if (++retries == 1) {
      // Emptying the table removes the first row 5, so the repeated second INSERT succeeds. Were
      // the whole text run again, the first INSERT would put 5 back, the second would fail once
      // more, and retries would reach 2.
      Run("DELETE FROM Artikel");
      Action = aaRetry;
    } else {
      Action = aaAbort;
    }
  };
  r->ExecSQL();
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(Ids("SELECT * FROM Artikel"), std::vector<int>{5});
}

// While designing, an assigned handler is passed over and the run stops at the failing second
// statement. Row 1 stays and row 3 is never inserted, in contrast to the same text with aaContinue
// at run time.
TEST_F(QueryTest, AtDesignTimeTheErrorHandlerIsNotCalledAndTheErrorPropagates) {
  auto q = Query("INSERT INTO Artikel VALUES (1, 'a', 1);INSERT INTO Fehlt VALUES (2);"
                 "INSERT INTO Artikel VALUES (3, 'c', 3)");
  int calls = 0;
  q->OnQueryError = [&](TNIMBRAQuery&, const std::exception&, TAbortAction& Action) {
    ++calls;
    Action = aaContinue;
  };
  q->SetDesigning(true);
  EXPECT_NE(testkit::EngineErrorCode([&] { q->ExecSQL(); }), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Ids("SELECT * FROM Artikel"), std::vector<int>{1});
}

// The INSERT succeeds inside the transaction that the text opened, and the third statement fails.
// With no handler the rollback comes before the error propagates, so row 1 is gone and the
// database is free for the next transaction.
TEST_F(QueryTest, AFailingScriptRollsBackTheTransactionItStarted) {
  auto q = Query("START TRANSACTION;\nINSERT INTO Artikel VALUES (1, 'a', 1);\nINSERT INTO Fehlt VALUES (1)");
  EXPECT_NE(testkit::EngineErrorCode([&] { q->ExecSQL(); }), 0);
  EXPECT_FALSE(database_.InTransaction());
  EXPECT_EQ(Ids("SELECT * FROM Artikel"), std::vector<int>{});
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(q->Text(), "START TRANSACTION\r\n");  // back at the first statement
}

TEST_F(QueryTest, AnErrorInALaterStatementReportsItsLineInTheWholeText) {
  auto q = Query("INSERT INTO Artikel VALUES (1, 'ä', 1);\nINSERT INTO Artikel VALUES (2, 'ö', 2);\n"
                 "SELECT Id FROM Artikel WHERE Name = 'ü' AND = 1");
  try {
    q->ExecSQL();
    FAIL() << "no error";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 11949);
    EXPECT_EQ(e.ErrorLine(), 3);
    EXPECT_EQ(e.ErrorColumn(), 45);  // "ü" is one column
  }
}

TEST_F(QueryTest, EmptyTextAndOpeningANonSelectAreRefused) {
  TNIMBRAQuery empty;
  empty.SetDatabaseName("Lager");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { empty.ExecSQL(); }), "No SQL statement available");
  auto q = Query("DELETE FROM Artikel");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { q->Open(); }), "Error creating table handle");
  // Flag 0 stands for open or executing and is bit 0 here. The failed open has to clear it again,
  // or the query would go on counting as a user of the database.
  EXPECT_EQ(q->DBFlags() & 1, 0);
}

TEST_F(QueryTest, MaxRowCountAndReadOnlyWhilePreparedOrOpen) {
  for (int id = 1; id <= 5; ++id) Run("INSERT INTO Artikel VALUES (" + std::to_string(id) + ", 'x', 1)");
  auto q = Query("SELECT * FROM Artikel ORDER BY Name");
  // Preparing first makes sure that the limit has to reach a statement handle that already exists.
  // Of the 5 rows only 2 then come back.
  q->Prepare();
  q->SetMaxRowCount(2);
  q->Open();
  EXPECT_EQ(q->RecordCount(), 2);
  EXPECT_THROW(q->SetReadOnly(true), plat::EDatabaseError);
}

TEST_F(QueryTest, LiveAndCannedResults) {
  Run("INSERT INTO Artikel VALUES (1, 'a', 1)");
  // The only row has Menge 1, so the live result opens empty and Append starts from no rows at
  // all.
  auto live = Query("SELECT * FROM Artikel WHERE Menge > 5");
  live->SetRequestLive(true);
  live->Open();
  EXPECT_TRUE(live->ResultIsLive());
  live->Append();
  live->FieldByName("Id").SetAsInteger(2);
  // The new row would not show in this result, but posting writes to the table itself, so row 2 is
  // found there afterwards.
  live->FieldByName("Menge").SetAsInteger(1);  // outside the WHERE condition
  live->Post();
  live->Close();
  EXPECT_EQ(Ids("SELECT * FROM Artikel ORDER BY Id"), (std::vector<int>{1, 2}));
  auto distinct = Query("SELECT DISTINCT Menge FROM Artikel");
  distinct->SetRequestLive(true);
  distinct->Open();
  // RequestLive is only a request: DISTINCT yields a canned result without an error, so code that
  // wants to edit has to ask ResultIsLive after opening.
  EXPECT_FALSE(distinct->ResultIsLive());
}

// Each open shows its own run's rows from the first, whatever the last run
// left read: canned and live, with and without a filter of the dataset,
// opened by Open and by ExecSQL.
TEST_F(QueryTest, EachOpenReadsItsRunFromTheFirstRow) {
  for (int id = 1; id <= 5; ++id)
    Run("INSERT INTO Artikel VALUES (" + std::to_string(id) + ", 'n', " + std::to_string(id * 10) + ")");
  // Deliberately does not call First, so a query that opened anywhere but on its first row would
  // lose rows here.
  const auto read = [](TNIMBRAQuery& q) {
    std::vector<int> ids;
    for (; !q.Eof(); q.Next()) ids.push_back(q.FieldByName("Id").AsInteger());
    return ids;
  };
  for (const bool live : {false, true}) {
    for (const bool filtered : {false, true}) {
      SCOPED_TRACE(std::string(live ? "live" : "canned") + (filtered ? ", filtered" : ""));
      auto q = Query("SELECT * FROM Artikel WHERE Id >= :Low");
      q->SetRequestLive(live);
      // Menge is ten times the id, so the filter removes exactly row 3.
      q->SetFilterText("Menge <> 30");
      q->SetFiltered(filtered);
      // The rows a run should show: for low 2 these are 2, 3, 4, 5, or 2, 4, 5 with the filter.
      const auto expected = [&](int low) {
        std::vector<int> ids;
        for (int id = low; id <= 5; ++id)
          if (!filtered || id != 3) ids.push_back(id);
        return ids;
      };
      // The start goes up and then down, so rows or a position kept from the run before would show
      // in either direction. Each pass reads to the end and closes, but does not unprepare, so the
      // statement handle is kept.
      for (const int low : {1, 4, 2}) {
        q->ParamByName("Low").SetAsInteger(low);
        q->Open();
        EXPECT_EQ(read(*q), expected(low)) << "from " << low;
        q->Close();
      }
      // The same handle is now run through ExecSQL, which leaves the SELECT open by itself: 3, 4,
      // 5 without the filter, 4, 5 with it.
      q->ParamByName("Low").SetAsInteger(3);
      q->ExecSQL();
      ASSERT_TRUE(q->Active());
      EXPECT_EQ(read(*q), expected(3));
    }
  }
}

// The field definitions as "name type size required number" lines.
std::string DefinitionsText(const plat::TFieldDefs& Defs) {
  std::string text;
  for (int i = 0; i < Defs.Count(); ++i) {
    const plat::TFieldDef& def = *Defs.Items(i);
    text += def.Name() + " " + std::to_string(static_cast<int>(def.DataType())) + " " + std::to_string(def.Size()) +
            (def.Required() ? " required " : " ") + std::to_string(def.FieldNo()) + "\n";
  }
  return text;
}

// A query opened again on the fields it had keeps its field definitions
// and reports no change to them; once a column is altered, renamed, added
// or dropped, or a definition was edited while the query was closed, it
// defines its fields anew, as a new query over the table does.
TEST_F(QueryTest, AReopenedQueryDefinesItsFieldsAnewOnlyWhenTheyChanged) {
  auto q = Query("SELECT * FROM Artikel");
  int changes = 0;
  q->FieldDefs().OnUpdate = [&](plat::TDefCollection&) { ++changes; };
  // Opens and closes the query once and returns the definitions that a new query over the same
  // table gets, as the reference. The counter is reset first, so changes covers this one opening
  // only.
  const auto reopen = [&] {
    changes = 0;
    q->Open();
    q->Close();
    // Gives up the statement and its cursor, so that the table is not held when it is altered next
    // and the following open prepares against its new structure.
    q->UnPrepare();
    auto fresh = Query("SELECT * FROM Artikel");
    fresh->Open();
    return DefinitionsText(fresh->FieldDefs());
  };
  // The first opening has to define the fields, which counts as changes. The second finds them
  // unchanged, and its own reset discards the earlier count.
  reopen();
  std::string fresh = reopen();
  EXPECT_EQ(DefinitionsText(q->FieldDefs()), fresh);
  EXPECT_EQ(changes, 0) << "definitions made again";
  // The alterations build on one another, so their order matters: Name is widened before it is
  // renamed to Titel, and Menge becomes FLOAT before it is dropped.
  for (const char* alter : {"ALTER TABLE Artikel REDEFINE Name VARCHAR(60)", "ALTER TABLE Artikel REDEFINE Name Titel",
                            "ALTER TABLE Artikel REDEFINE Menge FLOAT", "ALTER TABLE Artikel ADD Preis FLOAT",
                            "ALTER TABLE Artikel DROP Menge"}) {
    SCOPED_TRACE(alter);
    Run(alter);
    fresh = reopen();
    EXPECT_EQ(DefinitionsText(q->FieldDefs()), fresh);
    EXPECT_GT(changes, 0);
  }
  // The table is unchanged this time; only the closed query's definition differs from it. Opening
  // has to notice that too and restore the column's real size.
  q->FieldDefs().Items(1)->SetSize(7);
  fresh = reopen();
  EXPECT_EQ(DefinitionsText(q->FieldDefs()), fresh);
}

TEST_F(QueryTest, PlanAndSaveToTable) {
  Run("INSERT INTO Artikel VALUES (1, 'a', 1)");
  auto q = Query("SELECT * FROM Artikel ORDER BY Name");
  // Has to be set before the text runs, since plans are collected during execution.
  q->GeneratePlan = true;
  q->Open();
  EXPECT_GT(q->Plan().Count(), 0);
  // Needs the open result. The target folder is the directory of "Lager", which is why the next
  // line finds Kopie through that database.
  q->SaveToTable(dir_.path(), "Kopie");
  EXPECT_EQ(Ids("SELECT * FROM Kopie"), std::vector<int>{1});
}

TEST_F(QueryTest, ExecuteLeavesAPassedQueryClosedWithItsText) {
  // This query gets neither a database name nor a text; Execute supplies what the run needs and
  // leaves the text behind for the caller to inspect.
  TNIMBRAQuery q;
  EXPECT_EQ(database_.Execute("INSERT INTO Artikel VALUES (1, 'a', 1)", nullptr, &q), 1);
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.Text(), "INSERT INTO Artikel VALUES (1, 'a', 1)\r\n");
  TNIMBRAParams params;
  params.CreateParam(plat::ftInteger, "Id").SetAsInteger(1);
  EXPECT_EQ(database_.Execute("DELETE FROM Artikel WHERE Id = :Id", &params), 1);
}

// The detail's parameter Id has the name of the master's field. Unbound, it takes 1 from the first
// master record and finds article 10; after Next it takes 2 and finds 20 and 21.
TEST_F(QueryTest, AMasterSourceFillsUnboundParametersAndReopensOnScroll) {
  Run("CREATE TABLE Kopf (Id INTEGER, PRIMARY KEY (Id));"
      "INSERT INTO Kopf VALUES (1); INSERT INTO Kopf VALUES (2);"
      "INSERT INTO Artikel VALUES (10, 'a', 1); INSERT INTO Artikel VALUES (20, 'b', 2);"
      "INSERT INTO Artikel VALUES (21, 'c', 2)");
  auto master = Query("SELECT * FROM Kopf ORDER BY Id");
  master->Open();
  plat::TDataSource source;
  source.SetDataSet(master.get());
  auto detail = Query("SELECT * FROM Artikel WHERE Menge = :Id ORDER BY Id");
  detail->SetDataSource(&source);
  detail->Open();
  const auto ids = [](TNIMBRAQuery& q) {
    std::vector<int> ids;
    for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.FieldByName("Id").AsInteger());
    return ids;
  };
  EXPECT_EQ(ids(*detail), std::vector<int>{10});
  master->Next();
  EXPECT_EQ(ids(*detail), (std::vector<int>{20, 21}));
  // Assigning a value binds the parameter, and from then on the master no longer supplies it.
  detail->ParamByName("Id").SetAsInteger(1);
  master->First();
  detail->Close();
  detail->Open();
  EXPECT_EQ(ids(*detail), std::vector<int>{10});
  // The master now stands on 2, which would give 20 and 21 if the parameter still followed it.
  master->Next();
  EXPECT_EQ(ids(*detail), std::vector<int>{10});  // a bound value stays
  // A source whose dataset is the detail itself is the shortest possible circle.
  plat::TDataSource back;
  back.SetDataSet(detail.get());
  EXPECT_EQ(testkit::DatabaseErrorText([&] { detail->SetDataSource(&back); }),
            "Circular data links are not allowed");
}

// Covers numbers on both sides of an edge: 22 still translates, 23 gives stUnknown. A query that
// was never prepared has no statement to ask and gives stUnknown as well.
TEST_F(QueryTest, StatementTypesTranslate) {
  EXPECT_EQ(StatementTypeFromEngine(1), stSelect);
  EXPECT_EQ(StatementTypeFromEngine(16), stCreateIndex);
  EXPECT_EQ(StatementTypeFromEngine(18), stStartTransaction);
  EXPECT_EQ(StatementTypeFromEngine(22), stRestore);
  EXPECT_EQ(StatementTypeFromEngine(23), stUnknown);
  EXPECT_EQ(Query("SELECT * FROM Artikel")->SQLStatementType(), stUnknown);
}

// ---- Text boundary ---------------------------------------------------------------------------------------

TEST_F(QueryTest, UmlautsInNamesAndValuesCrossTheBoundary) {
  // Umlauts stand in a table name, a column name and values, in the text as well as in a
  // parameter. All are UTF-8 on this side and cp1252 in the engine, so each has to be converted on
  // its way in and back.
  Run("CREATE TABLE \"Bücher\" (Id INTEGER, \"Größe\" CHAR(10), Name VARCHAR(20), PRIMARY KEY (Id))");
  Run("INSERT INTO \"Bücher\" VALUES (1, 'groß', 'Müller')");
  auto q = Query("SELECT * FROM \"Bücher\" WHERE Name = :Name");
  q->ParamByName("Name").SetAsString("Müller");
  q->Open();
  ASSERT_EQ(q->RecordCount(), 1);
  EXPECT_EQ(q->FieldByName("Größe").AsString(), "groß");
  try {
    // Key 1 is taken, so the engine reports an error naming the table. This checks that messages,
    // too, come back as UTF-8.
    Run("INSERT INTO \"Bücher\" VALUES (1, 'klein', 'Meier')");
    FAIL() << "no error";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("Bücher"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// Each maintenance statement reports to its own events, and only to
// assigned ones.
TEST_F(QueryTest, MaintenanceStatementsReportToTheirEvents) {
  Run("INSERT INTO Artikel (Id, Name) VALUES (1, 'a')");
  Run("INSERT INTO Artikel (Id, Name) VALUES (2, 'b')");
  struct TCase {
    std::string SQL;
    std::string Events;  // the events that fired, in a fixed order
  };
  // The cases share one table and run in order: the export writes the file that the import reads
  // back after the table was emptied. EMPTY TABLE has no event of its own, so nothing may fire
  // although every handler is assigned.
  const std::vector<TCase> cases = {
      {"CREATE INDEX ByName ON Artikel (Name)", "index"},
      {"OPTIMIZE TABLE Artikel", "optimize"},
      {"EXPORT TABLE Artikel TO \"" + dir_.path() + "/artikel.txt\"", "export"},
      {"EMPTY TABLE Artikel", ""},
      {"IMPORT TABLE Artikel FROM \"" + dir_.path() + "/artikel.txt\"", "import"},
      {"VERIFY TABLE Artikel", "verify verifylog"},
      {"REPAIR TABLE Artikel", "repair repairlog"},
      {"UPGRADE TABLE Artikel", "upgradelog"},
      {"ALTER TABLE Artikel ADD Preis FLOAT", "alter"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.SQL);
    auto q = Query(c.SQL);
    std::set<std::string> fired;
    const auto progress = [&](const char* Name) {
      // Name is captured by value because the outer lambda has returned long before the event
      // fires; fired outlives the query's run and can be held by reference.
      return [&fired, Name](plat::TDataSet&, uint16_t) { fired.insert(Name); };
    };
    const auto stepped = [&](const char* Name) {
      return [&fired, Name](plat::TDataSet&, const std::string&, uint16_t) { fired.insert(Name); };
    };
    const auto log = [&](const char* Name) {
      return [&fired, Name](plat::TDataSet&, const std::string& Line) {
        EXPECT_FALSE(Line.empty());
        fired.insert(Name);
      };
    };
    q->OnIndexProgress = progress("index");
    q->OnOptimizeProgress = progress("optimize");
    q->OnExportProgress = progress("export");
    q->OnImportProgress = progress("import");
    q->OnAlterProgress = progress("alter");
    q->OnVerifyProgress = stepped("verify");
    q->OnRepairProgress = stepped("repair");
    q->OnVerifyLog = log("verifylog");
    q->OnRepairLog = log("repairlog");
    q->OnUpgradeLog = log("upgradelog");
    q->ExecSQL();
    std::string names;
    // The set sorts the names and drops repeated calls, so the result depends neither on how often
    // nor in which order the events came: "verify" always precedes "verifylog".
    for (const std::string& name : fired) names += (names.empty() ? "" : " ") + name;
    EXPECT_EQ(names, c.Events);
  }
}

}  // namespace
}  // namespace nimbra
