// The database component: its writers and names, connecting and the session
// it takes, KeepConnection and KeepTablesOpen, the registered datasets,
// transactions and backup and restore.
#include "engine/components/nimbra_database.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/components/global_components.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/components/testkit/registered_dataset.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "platform/rtl/exceptions.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

// Exercises the database component against a real folder, from its property writers up to
// transactions, backup and binding to an engine database. The fixture hands out a named but
// unconnected component, so each test decides when to open it; TransactionTest builds on this with
// a database already open and a table in it. Refusals are compared by their exact error text, and
// an empty text stands for a call that raised nothing. Many tests go through the global session,
// where database names must be unique.
class DatabaseTest : public testkit::ComponentTest {
 protected:
  // A named database on the test's folder, not connected.
  std::unique_ptr<TNIMBRADatabase> Database(plat::TComponent* Owner = nullptr, const std::string& Name = "Lager") {
    auto database = std::make_unique<TNIMBRADatabase>(Owner);
    database->SetDatabaseName(Name);
    database->SetDirectory(dir_.path());
    return database;
  }
};

TEST_F(DatabaseTest, TheDirectoryWriterNormalisesTheFolder) {
  struct Case {
    const char* Written;
    const char* Stored;
  };
  // Each pair is the text written and the text read back. Backslashes turn into slashes, outer
  // blanks go, and trailing slashes go however many there are, but a lone root stays: "\" becomes
  // "/" and not an empty text. Relative folders stay relative.
  const Case cases[] = {
      {"C:\\Daten\\Lager\\", "C:/Daten/Lager"}, {"/srv/lager//", "/srv/lager"}, {"  /srv/lager  ", "/srv/lager"},
      {"/", "/"},                               {"\\", "/"},                    {"", ""},
      {"relativ/ordner/", "relativ/ordner"},
  };
  TNIMBRADatabase database;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Written);
    database.SetDirectory(c.Written);
    EXPECT_EQ(database.Directory(), c.Stored);
  }
  // The remote name also loses its leading slashes, which a directory keeps: "\\server\lager\" is
  // read back as "server/lager".
  database.SetRemoteDatabase("\\\\server\\lager\\");
  EXPECT_EQ(database.RemoteDatabase(), "server/lager");
}

TEST_F(DatabaseTest, NamesWithPathsAreRefusedOnNamedDatabasesOnly) {
  TNIMBRADatabase database;
  // The message shows the name after its backslashes were turned, so the expected text differs
  // from what was written.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database.SetDatabaseName("C:\\Daten"); }), "Database name 'C:/Daten' is not valid");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database.SetDatabaseName("/srv/lager"); }), "Database name '/srv/lager' is not valid");
  // A refused name is not stored, so the component is still unnamed after both attempts.
  EXPECT_EQ(database.DatabaseName(), "");
  database.SetDatabaseName("C:Lager");  // ":" marks nothing on Linux
  EXPECT_EQ(database.DatabaseName(), "C:Lager");
  // Opening by a path gives a temporary database that has the path itself as its name, which the
  // writer above would refuse.
  TNIMBRADatabase& temporary = GlobalSession().OpenDatabase(dir_.path());
  EXPECT_EQ(temporary.DatabaseName(), dir_.path());
}

TEST_F(DatabaseTest, NamesAreUniquePerSessionAndReplaceUnusedTemporaryOnes) {
  auto first = Database();
  TNIMBRADatabase second;
  // Names are compared without regard to case, so "LAGER" collides with the "Lager" held by the
  // first component.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { second.SetDatabaseName("LAGER"); }), "Database name 'LAGER' already exists");
  // With connections kept, closing the temporary database below leaves it in the session unused,
  // which is the state the last step needs.
  GlobalSession().SetKeepConnections(true);
  TNIMBRADatabase& temporary = GlobalSession().OpenDatabase("Memory");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { second.SetDatabaseName("memory"); }), "Database name 'memory' already exists");
  GlobalSession().CloseDatabase(&temporary);
  second.SetDatabaseName("memory");  // the unused temporary namesake goes
  // Comparing the pointer shows that the lookup now finds the new component and not the temporary
  // one, again in another case.
  EXPECT_EQ(GlobalSession().FindDatabase("Memory"), &second);
}

TEST_F(DatabaseTest, ConnectingNeedsANameAndAValidSession) {
  TNIMBRADatabase database;
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database.Open(); }), "Database name is missing");
  database.SetDatabaseName("Lager");
  // The writer accepts an unknown session name; it is the following Open that refuses it.
  database.SetSessionName("Niemand");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database.Open(); }), "Session name 'Niemand' is not valid");
  database.SetSessionName("");
  database.SetDirectory(dir_.path());
  database.Open();
  EXPECT_TRUE(database.Connected());
  // Nothing here opened the session explicitly: connecting the database made it active.
  EXPECT_TRUE(GlobalSession().Active());
  EXPECT_EQ(database.Handle()->Name(), "Lager");
}

TEST_F(DatabaseTest, AnOpenDatabaseRefusesChangesButNotTheSameValues) {
  auto database = Database();
  database->Open();
  const std::string open = "Cannot perform this operation on an open database";
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database->SetDirectory("/anders"); }), open);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database->SetDatabaseName("Anders"); }), open);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database->SetSessionName("Anders"); }), open);
  // The trailing slash is normalised away before the comparison, so this counts as the value
  // already held and raises nothing.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database->SetDirectory(dir_.path() + "/"); }), "");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database->SetKeepTablesOpen(false); }), open);
  database->Close();
  // The setting is accepted once the database is closed, and the next Open passes it on to the
  // engine database.
  database->SetKeepTablesOpen(true);
  database->Open();
  EXPECT_TRUE(database->Handle()->KeepTablesOpen());
}

TEST_F(DatabaseTest, TheMemoryDatabaseIsRecognisedInAnyCase) {
  TNIMBRADatabase database;
  database.SetDatabaseName("MEMORY");
  database.Open();
  EXPECT_TRUE(database.Handle()->InMemory());
}

TEST_F(DatabaseTest, KeepConnectionOffClosesAnUnusedDatabase) {
  auto database = Database();
  database->Open();
  database->SetKeepConnection(true);
  EXPECT_TRUE(database->Connected());
  // Switching the property off acts at once: as nothing uses the database, it disconnects without
  // a call to Close.
  database->SetKeepConnection(false);
  EXPECT_FALSE(database->Connected());
}

TEST_F(DatabaseTest, ADatabaseTakesTheSessionOfItsOwner) {
  plat::TComponent form;
  auto* plain = new TNIMBRADatabase(&form);
  EXPECT_EQ(plain->Session(), &GlobalSession());
  EXPECT_EQ(plain->SessionName(), "Default");
  TNIMBRASession session;
  session.SetSessionName("Eigene");
  auto* owned = new TNIMBRADatabase(&session);
  EXPECT_EQ(owned->Session(), &session);
  EXPECT_EQ(owned->SessionName(), "Eigene");
  // A session with an automatic name under the same owner takes over the databases there: both the
  // one created after it and the one that had used the global session until then.
  auto* automatic = new TNIMBRASession(&form);
  automatic->SetName("DM");
  automatic->SetAutoSessionName(true);
  auto* later = new TNIMBRADatabase(&form);
  EXPECT_EQ(later->Session(), automatic);
  EXPECT_EQ(plain->Session(), automatic);
}

TEST_F(DatabaseTest, CloseDataSetsClosesEachRegisteredDatasetLastFirst) {
  auto database = Database();
  database->Open();
  std::vector<std::string> log;
  // The dataset registers itself with the database on construction, so the count is already 2
  // after the second one.
  testkit::RegisteredDataSet a(*database, "a", &log);
  testkit::RegisteredDataSet b(*database, "b", &log);
  EXPECT_EQ(database->DataSetCount(), 2);
  database->Close();
  EXPECT_EQ(database->DataSetCount(), 0);
  // "a" registered first and "b" second, so closing from the last to the first logs b before a.
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
}

TEST_F(DatabaseTest, ClosingTheDatabaseUnpreparesItsQueries) {
  auto database = Database();
  database->Open();
  testkit::CreateRecordTable(*database->Handle(), {.Name = "Artikel", .Fields = {{.Name = "Id", .DataType = kTypeInteger}}});
  TNIMBRAQuery query;
  query.SetDatabaseName("Lager");
  query.SetSQL("SELECT * FROM Artikel");
  query.Open();
  query.Close();
  // Closing a query leaves it prepared; without this check the test could not tell that closing
  // the database is what unprepares it.
  ASSERT_TRUE(query.Prepared());
  database->Close();
  EXPECT_FALSE(query.Prepared()) << "the engine database freed the statement with itself";
  database->Open();
  // Opening prepares the statement again by itself, so the query stays usable after its database
  // was closed and reopened.
  query.Open();
  EXPECT_EQ(query.RecordCount(), 0);
}

class TransactionTest : public DatabaseTest {
 protected:
  TransactionTest() {
    // The member initialiser below has already run when this body starts, although it stands later
    // in the class. It reads the folder held by the base fixture, which is built earlier still.
    database_->Open();
    testkit::CreateRecordTable(*database_->Handle(), {.Name = "Artikel", .Fields = {{.Name = "Id", .DataType = kTypeInteger}}});
  }
  std::unique_ptr<TNIMBRADatabase> database_ = Database();
};

TEST_F(TransactionTest, TransactionCallsCheckTheirStateAndCallTheirEvents) {
  int started = 0;
  int committed = 0;
  int rolled_back = 0;
  database_->OnStartTransaction = [&](TNIMBRADatabase&) { ++started; };
  database_->OnCommit = [&](TNIMBRADatabase&) { ++committed; };
  database_->OnRollback = [&](TNIMBRADatabase&) { ++rolled_back; };
  // A refused call must not reach its event either: the counters checked further down are 1, not
  // 2.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database_->Commit(); }), "Database 'Lager' has no active transaction");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database_->Rollback(); }), "Database 'Lager' has no active transaction");
  database_->StartTransaction();
  EXPECT_TRUE(database_->InTransaction());
  // A transaction started without a table list is unrestricted; the one started with a list below
  // reports itself as restricted.
  EXPECT_FALSE(database_->Handle()->RestrictedTransaction());
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database_->StartTransaction(); }), "Database 'Lager' already has an active transaction");
  EXPECT_EQ(started, 1);
  database_->Commit();
  EXPECT_EQ(committed, 1);
  plat::TStringList tables;
  tables.Add("Artikel");
  database_->StartTransaction(&tables);
  EXPECT_TRUE(database_->Handle()->RestrictedTransaction());
  database_->Rollback();
  EXPECT_EQ(rolled_back, 1);
  EXPECT_FALSE(database_->InTransaction());
  database_->Close();
  const std::string closed = "Cannot perform this operation on a closed database";
  // On a closed database the state of the connection is tested before that of the transaction, so
  // Commit gives this text and not the one about a missing transaction.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database_->StartTransaction(); }), closed);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database_->Commit(); }), closed);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database_->Rollback(); }), closed);
  // Asking for the state does not raise on a closed database, unlike the three calls above.
  EXPECT_FALSE(database_->InTransaction());
}

TEST_F(TransactionTest, BackupAndRestoreRoundTripWithEventsOnlyWhenAssigned) {
  {
    // The inner block closes the cursor before the backup starts.
    auto cursor = testkit::OpenTableCursor(*database_->Handle(), "Artikel", {.Exclusive = false});
    testkit::Row row(*cursor);
    row.Set("Id", 7);
    cursor->AppendRecord(row.data());
  }
  plat::TStringList tables;
  tables.Add("Artikel");
  const std::string backup = dir_.file("sicherung.bkp");
  EXPECT_TRUE(database_->Backup(backup, "Stand März", 0, tables));  // no events assigned
  std::vector<std::string> log;
  int progress = 0;
  database_->OnBackupLog = [&](TNIMBRADatabase&, const std::string& Line) { log.push_back(Line); };
  database_->OnBackupProgress = [&](TNIMBRADatabase&, const std::string&, uint16_t) { ++progress; };
  // The second backup goes to the same file name, so an existing backup file must not make it
  // fail.
  EXPECT_TRUE(database_->Backup(backup, "Stand März", 6, tables));
  EXPECT_FALSE(log.empty());
  EXPECT_GT(progress, 0);

  std::string description;
  plat::TDateTime when = 0;
  plat::TStringList names;
  // Description, time and table names come back through the arguments; they start out empty or
  // zero, so what is checked below was read from the file.
  EXPECT_TRUE(database_->BackupInfo(backup, description, when, names));
  EXPECT_EQ(description, "Stand März");
  EXPECT_GT(when, 0.0);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings(0), "Artikel");

  std::vector<std::string> restore_log;
  database_->OnRestoreLog = [&](TNIMBRADatabase&, const std::string& Line) { restore_log.push_back(Line); };
  EXPECT_TRUE(database_->Restore(backup, tables));
  EXPECT_FALSE(restore_log.empty());
}

TEST_F(TransactionTest, AMissingOrForeignBackupFailsWithTheEngineErrorInItsLog) {
  plat::TStringList tables;
  std::vector<std::string> log;
  database_->OnRestoreLog = [&](TNIMBRADatabase&, const std::string& Line) { log.push_back(Line); };
  // A failing restore returns false instead of raising. The reason is found in the last log line,
  // where the test looks for the engine's error number.
  EXPECT_FALSE(database_->Restore(dir_.file("fehlt.bkp"), tables));
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("11010"), std::string::npos) << log.back();
  // The file exists but holds 200 equal bytes, so it can be opened and is refused for its content,
  // with another number than the missing file.
  testkit::WriteFile(dir_.file("fremd.bkp"), std::string(200, 'x'));
  log.clear();
  EXPECT_FALSE(database_->Restore(dir_.file("fremd.bkp"), tables));
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("12036"), std::string::npos) << log.back();
  std::string description;
  plat::TDateTime when = 0;
  EXPECT_FALSE(database_->BackupInfo(dir_.file("fremd.bkp"), description, when, tables));
  database_->Close();
  // A closed database is a misuse and not a failed backup, so this raises instead of returning
  // false.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { database_->Backup(dir_.file("x.bkp"), "", 0, tables); }),
            "Cannot perform this operation on a closed database");
}

TEST_F(DatabaseTest, ABoundDatabaseOnlyDetachesAndTheEngineDatabaseFreesIt) {
  TDataSession& session = *GlobalSession().Handle();
  TDataDirectory* directory = session.OpenDataDirectory("Gebunden", dir_.path(), false, false, false);
  // Created with new and held by no smart pointer, because the engine database frees the wrapper
  // at the end; a second owner would delete it twice.
  auto* wrapper = new TNIMBRADatabase(nullptr);
  wrapper->BindHandle(*directory);
  EXPECT_TRUE(wrapper->Connected());
  // Binding takes the name over from the engine database; no name was set on the wrapper.
  EXPECT_EQ(wrapper->DatabaseName(), "Gebunden");
  EXPECT_EQ(directory->CallbackDatabaseObject().Get(), wrapper);
  wrapper->Close();
  EXPECT_EQ(directory->CallbackDatabaseObject().Get(), nullptr);
  // Closing the wrapper only cut the link between the two. The engine database is still open with
  // its one use, which is why it can be bound again below.
  EXPECT_EQ(directory->UseCount(), 1u);
  wrapper->BindHandle(*directory);
  session.CloseDataDirectory(directory, false);  // frees the wrapper with it
  EXPECT_EQ(GlobalSession().FindDatabase("Gebunden"), nullptr);
}

}  // namespace
}  // namespace nimbra
