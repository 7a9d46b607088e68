// SQL through a remote session against a server in this process: the query
// component over a session component of type stRemote runs data changes
// with their RowsAffected, live and canned parameterised SELECTs (a live
// result's computed column computed here), plans, the server's parse error
// with its script position, and transaction statements that the database
// component follows. A local session on the served folder then sees the
// rows the statements stored.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "testkit/engine_error_code.h"
#include "testkit/rights_fixture.h"

namespace nimbra {
namespace {

// A remote session of "pfleger" (every right on "Lager") with the database
// component on the server's "Lager", which holds the table Artikel.
class RemoteStatementTest : public testkit::ComponentTest {
 protected:
  // Session, database component and queries find one another by the name "Fern", so the session
  // opens first and the database after it. The CREATE TABLE already runs through the server. The
  // fixture is built anew for each test, so every test starts with an empty Artikel.
  RemoteStatementTest() {
    session.SetSessionName("Fern");
    session.SetSessionType(stRemote);
    session.SetRemotePort(fixture.Server->MainPort());
    session.SetRemoteUser("pfleger");
    session.SetRemotePassword(testkit::kFixtureUserPassword);
    session.Open();
    database.SetSessionName("Fern");
    database.SetDatabaseName("Lager");
    database.SetRemoteDatabase("Lager");
    database.Open();
    database.Execute("CREATE TABLE Artikel (Id INTEGER, Name VARCHAR(40), Menge INTEGER, Notiz MEMO, PRIMARY KEY (Id))");
  }
  // Undoes the opening in reverse: the database lets go of the session before the session ends its
  // connection. A test may have closed the database itself, so this can be a second Close.
  ~RemoteStatementTest() override {
    database.Close();
    session.Close();
  }

  // Returns the query unexecuted, so that the caller can still bind parameters, ask for a live
  // result or a plan, and then choose between ExecSQL and Open. The caller owns it.
  std::unique_ptr<TNIMBRAQuery> Query(const std::string& SQL) {
    auto q = std::make_unique<TNIMBRAQuery>();
    q->SetSessionName("Fern");
    q->SetDatabaseName("Lager");
    q->SetSQL(SQL);
    return q;
  }
  // An empty Notiz is stored as NULL, not as an empty text.
  void Insert(int Id, const std::string& Name, int Menge, const std::string& Notiz) {
    auto q = Query("INSERT INTO Artikel (Id, Name, Menge, Notiz) VALUES (:Id, :Name, :Menge, :Notiz)");
    q->ParamByName("Id").SetAsInteger(Id);
    q->ParamByName("Name").SetAsString(Name);
    q->ParamByName("Menge").SetAsInteger(Menge);
    if (Notiz.empty()) {
      // Clear brings no value from which a type could follow, so the parameter is told that it is
      // a memo.
      q->ParamByName("Notiz").SetDataType(plat::ftMemo);
      q->ParamByName("Notiz").Clear();
    } else {
      q->ParamByName("Notiz").SetAsMemo(Notiz);
    }
    q->ExecSQL();
    EXPECT_EQ(q->RowsAffected(), 1);
  }
  // The quantities 3, 12 and 7 carry the expectations of the tests: a limit of 10 takes in Tisch
  // and Bank, a minimum of 5 takes in Stühle and Bank. Changing one of them changes the expected
  // counts and rows.
  void Fill() {
    Insert(1, "Tisch", 3, "Eiche");
    Insert(2, "Stühle", 12, "");
    Insert(3, "Bank", 7, "Buche, geölt");
  }
  // "Id Name Menge" per row, in the query's order.
  std::vector<std::string> Rows(TNIMBRAQuery& Q) {
    // Opens the query itself and leaves it open at its end, so a caller can go on reading from the
    // same result, but has to close it before running it again.
    std::vector<std::string> rows;
    for (Q.Open(); !Q.Eof(); Q.Next()) {
      rows.push_back(Q.FieldByName("Id").AsString() + " " + Q.FieldByName("Name").AsString() + " " +
                     Q.FieldByName("Menge").AsString());
    }
    return rows;
  }

  // Declared first because the constructor takes the port from it, and because members are
  // destroyed in reverse order: the server outlives the session and database that talk to it.
  testkit::RightsFixture fixture;
  TNIMBRASession session;
  TNIMBRADatabase database;
};

TEST_F(RemoteStatementTest, DataChangesReportTheirRowsAndLandInTheServedFolder) {
  Fill();
  // Tisch goes from 3 to 103 and Bank from 7 to 107; Stühle with 12 is not below 10 and stays,
  // hence two rows.
  auto update = Query("UPDATE Artikel SET Menge = Menge + :Plus WHERE Menge < :Grenze");
  update->ParamByName("Plus").SetAsInteger(100);
  update->ParamByName("Grenze").SetAsInteger(10);
  update->ExecSQL();
  EXPECT_EQ(update->RowsAffected(), 2);
  auto remove = Query("DELETE FROM Artikel WHERE Name = :Name");
  remove->ParamByName("Name").SetAsString("Bank");
  remove->ExecSQL();
  EXPECT_EQ(remove->RowsAffected(), 1);
  // The remote side gives up the database before the local session opens the same folder.
  database.Close();

  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  TDataSession local(engine);
  TDataDirectory* lager = local.OpenDataDirectory("Lager", fixture.LagerPath(), false, false, false);
  {
    // The block ends the statement, and with it its use of the directory, before the directory is
    // closed below.
    TQueryStatement statement(*lager);
    // Both changes show in this one count: 103 is there only if the update was stored, 12 only if
    // Stühle was left alone by both statements.
    statement.PrepareStatement("SELECT Id FROM Artikel WHERE Menge = 103 OR Menge = 12", 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, {}, false, plan);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->RecordCount(), 2);
  }
  local.CloseDataDirectory(lager, false);
}

TEST_F(RemoteStatementTest, LiveAndCannedParameterisedSelectsGiveTheSameRows) {
  Fill();
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live);
    auto q = Query("SELECT Id, Name, Menge, Notiz FROM Artikel WHERE Menge > :Mindest ORDER BY Id");
    q->SetRequestLive(live);
    q->ParamByName("Mindest").SetAsInteger(5);
    EXPECT_EQ(Rows(*q), (std::vector<std::string>{"2 Stühle 12", "3 Bank 7"}));
    EXPECT_EQ(q->ResultIsLive(), live);
    // Tells the two kinds of result apart by where the cursor lives: a live one belongs to the
    // opened database, a canned one to the separate directory "Remote_Query".
    EXPECT_EQ(q->Handle()->DataDirectory().Name(), live ? "Lager" : "Remote_Query");
    // Ordered by Id, the last row is Bank, whose memo is read through the cursor in either mode.
    q->Last();
    EXPECT_EQ(q->FieldByName("Notiz").AsString(), "Buche, geölt");
    q->Close();
  }
}

TEST_F(RemoteStatementTest, ALiveResultsComputedColumnIsComputedOnTheClient) {
  Fill();
  auto q = Query("SELECT Id, Menge * 2 AS Doppelt FROM Artikel WHERE Id = :Id");
  q->SetRequestLive(true);
  q->ParamByName("Id").SetAsInteger(3);
  q->Open();
  ASSERT_TRUE(q->ResultIsLive());
  EXPECT_EQ(q->FieldByName("Doppelt").AsInteger(), 14);
  q->Close();
}

TEST_F(RemoteStatementTest, ALiveResultEditsTheServersRows) {
  Fill();
  auto q = Query("SELECT * FROM Artikel WHERE Id = 1");
  q->SetRequestLive(true);
  q->Open();
  q->Edit();
  q->FieldByName("Menge").SetAsInteger(30);
  q->Post();
  q->Close();
  // A second query reads the row afresh, so the 30 has to come from the stored row and not from
  // the buffer of the edited result. Id and Name must have survived the Post.
  auto check = Query("SELECT Id, Name, Menge FROM Artikel WHERE Id = 1");
  EXPECT_EQ(Rows(*check), (std::vector<std::string>{"1 Tisch 30"}));
}

TEST_F(RemoteStatementTest, PlansAndParseErrorsComeFromTheServer) {
  Fill();
  auto q = Query("SELECT Id FROM Artikel WHERE Id = 2");
  // Has to be set before Open, since the plan is made while the statement runs.
  q->GeneratePlan = true;
  q->Open();
  EXPECT_NE(q->Plan().Text().find("Artikel"), std::string::npos);
  q->Close();

  auto bad = Query("SELECT Id\nFROM Artikel WHERE Menge >");
  try {
    bad->Open();
    ADD_FAILURE() << "no error";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NIMBRA_SQLPARSE);
    // The server's parser, with the statement's place in the text.
    EXPECT_GE(e.ErrorLine(), 2);
  }
}

TEST_F(RemoteStatementTest, TransactionStatementsAreFollowedByTheDatabaseComponent) {
  // One query serves both rounds and is opened again in each, so the second round must show the
  // new state and not the rows of the first.
  auto check = Query("SELECT Id, Name, Menge FROM Artikel");
  // ROLLBACK comes first: only because it takes row 9 away again can the second round insert the
  // same primary key.
  for (const char* end : {"ROLLBACK", "COMMIT"}) {
    SCOPED_TRACE(end);
    auto start = Query("START TRANSACTION");
    start->ExecSQL();
    EXPECT_TRUE(database.InTransaction());
    Insert(9, "Regal", 1, "");
    auto finish = Query(end);
    finish->ExecSQL();
    EXPECT_FALSE(database.InTransaction());
    const std::vector<std::string> rows = Rows(*check);
    check->Close();
    EXPECT_EQ(rows, std::string(end) == "COMMIT" ? std::vector<std::string>{"9 Regal 1"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace nimbra
