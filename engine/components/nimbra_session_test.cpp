// The session component: start and stop, names and auto-session names,
// settings, the database list with its reference counts, passwords and the
// local behaviour of the remote-administration operations.
#include "engine/components/nimbra_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/components/engine_instance.h"
#include "engine/components/global_components.h"
#include "engine/components/engine_text.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/cursor/data_cursor.h"
#include "platform/rtl/exceptions.h"
#include "testkit/engine_error_code.h"
#include "testkit/fixture_table.h"
#include "testkit/record_table.h"

namespace nimbra {
namespace {

class SessionTest : public testkit::ComponentTest {};

// Each handler appends to one string, so the test can tell both that a session started and in
// which order the handlers ran.
TEST_F(SessionTest, ASecondSessionStartsTheDefaultSessionFirst) {
  std::string order;
  GlobalSession().OnStartup = [&](TNIMBRASession&) { order += "Default;"; };
  TNIMBRASession session;
  session.SetSessionName("Zweite");
  session.OnStartup = [&](TNIMBRASession&) { order += "Zweite;"; };
  session.Open();
  EXPECT_TRUE(session.Active());
  EXPECT_TRUE(GlobalSession().Active());
  // The handler of the session being opened runs first; the default session's handler follows
  // within the same Open call, without an explicit Open on it.
  EXPECT_EQ(order, "Zweite;Default;");
  // The engine session does not carry the bare component name: "Zweite" gets the suffix "_-1".
  EXPECT_EQ(session.Handle()->Name(), "Zweite_-1");
}

TEST_F(SessionTest, EachStateAndNameRuleRaisesItsText) {
  TNIMBRASession unnamed;
  // A session without a name cannot start, and the failed Open must leave it inactive for the next
  // checks.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { unnamed.Open(); }), "Session name is missing");
  EXPECT_FALSE(unnamed.Active());
  EXPECT_EQ(testkit::DatabaseErrorText([&] { unnamed.AddPassword("x"); }), "Cannot perform this operation on an inactive session");
  // The name counts as taken although the test itself creates no session called that. The session
  // is still inactive here, so the error is about the name and not about the state.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { unnamed.SetSessionName("default"); }), "Session name 'default' already exists");

  TNIMBRASession session;
  session.SetSessionName("Zweite");
  session.Open();
  EXPECT_EQ(testkit::DatabaseErrorText([&] { session.SetRemoteHost("server"); }), "Cannot perform this operation on an active session");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { session.SetSessionName("Dritte"); }),
            "Cannot perform this operation on an active session");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { session.SetAutoSessionName(true); }),
            "Cannot perform this operation on an active session");

  plat::TComponent form;
  form.SetName("DM");
  auto* automatic = new TNIMBRASession(&form);
  automatic->SetAutoSessionName(true);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { automatic->SetSessionName("Hand"); }),
            "Cannot perform this operation on the active auto-session");
  // The form already holds an automatic session, so the constructor itself throws. The new
  // expression then releases the memory, and nothing is left to delete.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { new TNIMBRASession(&form); }), "This auto-session already exists");
  plat::TComponent other_form;
  new TNIMBRASession(&other_form);
  auto* second = new TNIMBRASession(&other_form);
  // The reverse case: two ordinary sessions may share a form, but neither can become automatic
  // while the other is there.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { second->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session");
}

TEST_F(SessionTest, AutoSessionNamesFollowTheComponentAndRenameTheDatabases) {
  plat::TComponent form;
  form.SetName("DM");
  // The database exists before the session does, so its session name can only change because the
  // session reaches out to its siblings on the form.
  auto* database = new TNIMBRADatabase(&form);
  auto* session = new TNIMBRASession(&form);
  session->SetName("Sitzung");
  session->SetAutoSessionName(true);
  // The suffix is the session number plus one, so number 0 would give "Sitzung_1".
  const std::string first = "Sitzung_" + std::to_string(session->SessionNumber() + 1);
  EXPECT_EQ(session->SessionName(), first);
  EXPECT_EQ(database->SessionName(), first);
  EXPECT_EQ(database->Session(), session);
  // Renaming the component builds the session name again and hands it on to the database. The form
  // is called "DM" as well, which does not get in the way.
  session->SetName("DM");
  EXPECT_EQ(session->SessionName(), "DM_" + std::to_string(session->SessionNumber() + 1));
  EXPECT_EQ(database->SessionName(), session->SessionName());
  // A database added after the naming finds the automatic session without being told its name.
  auto* later = new TNIMBRADatabase(&form);
  EXPECT_EQ(later->Session(), session);
}

// The table is there before the session gets its automatic name and the query arrives later; both
// must take the name and follow a rename.
TEST_F(SessionTest, AutoSessionNamesRenameTheSiblingTablesAndQueries) {
  plat::TComponent form;
  auto* table = new TNIMBRATable(&form);
  auto* session = new TNIMBRASession(&form);
  session->SetName("Daten");
  session->SetAutoSessionName(true);
  auto* query = new TNIMBRAQuery(&form);  // inserted afterwards
  EXPECT_EQ(table->SessionName(), session->SessionName());
  EXPECT_EQ(query->SessionName(), session->SessionName());
  session->SetName("Neu");
  EXPECT_EQ(table->SessionName(), "Neu_" + std::to_string(session->SessionNumber() + 1));
  EXPECT_EQ(query->SessionName(), table->SessionName());
}

TEST_F(SessionTest, TheFirstAutomaticSessionOfAFormIsNumberOne) {
  plat::TComponent form;
  auto* session = new TNIMBRASession(&form);
  session->SetName("DM");
  session->SetAutoSessionName(true);
  // Session numbers start at 0 while the name counts from 1. The test stops here if the number
  // differs, because the literal "DM_1" below depends on it.
  ASSERT_EQ(session->SessionNumber(), 0);  // no other automatic session in this process
  EXPECT_EQ(session->SessionName(), "DM_1");
}

TEST_F(SessionTest, AStoredActiveTakesEffectWhenLoadingEnds) {
  TNIMBRASession session;
  session.SetSessionName("Gelesen");
  // Between BeginLoading and Loaded, SetActive is only remembered, and Loaded then opens the
  // session. The name is set beforehand because opening without one raises an error.
  session.BeginLoading();
  session.SetActive(true);
  EXPECT_FALSE(session.Active());
  session.Loaded();
  EXPECT_TRUE(session.Active());
}

TEST_F(SessionTest, SettingsKeepTheirClampsAndReachTheEngineSession) {
  TNIMBRASession session;
  EXPECT_EQ(session.RemoteTimeout(), 300);
  // Values that are too small are raised to the minimum: 10 becomes 60 here, and a ping interval
  // of 5 becomes 30 below.
  session.SetRemoteTimeout(10);
  EXPECT_EQ(session.RemoteTimeout(), 60);
  EXPECT_EQ(session.RemotePingInterval(), 60);
  session.SetRemotePingInterval(5);
  EXPECT_EQ(session.RemotePingInterval(), 30);
  EXPECT_EQ(session.ProgressSteps(), 20);
  // 150 is not accepted and the value stays at 20, which is also the default read just above.
  session.SetProgressSteps(150);
  EXPECT_EQ(session.ProgressSteps(), 20);
  EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(session.RemotePort(), 12005);
  EXPECT_EQ(session.RemoteEncryptionPassword(), "quimbyfrost");
  EXPECT_EQ(session.LockRetryCount(), 15);
  EXPECT_EQ(session.LockWaitTime(), 100);
  EXPECT_TRUE(session.KeepConnections());

  session.SetSessionName("Zweite");
  // A directory set before Open reaches the engine session when it starts, and one set afterwards
  // reaches it at once. The engine side reports both with a trailing slash.
  session.SetPrivateDir(dir_.path() + "/vorher");
  session.Open();
  EXPECT_EQ(session.Handle()->PrivateDirectory(), dir_.path() + "/vorher/");
  session.SetPrivateDir(dir_.path() + "/nachher");
  EXPECT_EQ(session.Handle()->PrivateDirectory(), dir_.path() + "/nachher/");
  // These setters are allowed on an active session, unlike SetRemoteHost or SetSessionName, and
  // the handle shows the new values without reopening.
  session.SetLockRetryCount(3);
  session.SetLockProtocol(lpOptimistic);
  session.SetRemoteTimeout(90);
  EXPECT_EQ(session.Handle()->LockRetries(), 3);
  EXPECT_EQ(session.Handle()->LockProtocol(), lpOptimistic);
}

TEST_F(SessionTest, RemoteAdministrationNeedsAnActiveSessionAndDoesNothingLocally) {
  TNIMBRASession session;
  session.SetSessionName("Zweite");
  plat::TStringList list;
  // The entry shows when the list is touched: it survives the call that fails on the inactive
  // session and is gone after the call on the active one.
  list.Add("alt");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { session.GetRemoteUserNames(list); }),
            "Cannot perform this operation on an inactive session");
  EXPECT_EQ(list.Count(), 1);
  session.Open();
  session.GetRemoteUserNames(list);
  EXPECT_EQ(list.Count(), 0);
  session.AddRemoteUser("anna", "pw", "", false, 1);
  EXPECT_EQ(session.GetRemoteSessionCount(), 0);
  // A set passed in by reference keeps its content in a local session, whereas the string lists
  // are emptied.
  TDatabaseRights rights{drRead};
  session.GetRemoteDatabaseUser("Lager", "anna", rights);
  EXPECT_EQ(rights, TDatabaseRights{drRead});
  TRemoteSessionInfo info;
  EXPECT_FALSE(session.GetRemoteSessionInfo(1, info));
  TRemoteConfig config;
  plat::TStringList authorized;
  authorized.Add("10.0.0.1");
  session.GetRemoteConfig(config, authorized, list);
  EXPECT_EQ(authorized.Count(), 0);
  // The local answer equals what decoding a value-initialised record gives, so callers receive a
  // well-formed record and no error.
  EXPECT_EQ(session.GetRemoteLogRecord(1), DecodeDataLogRecord(TDataLogRecordBytes{}));
  EXPECT_EQ(session.GetRemoteEngineVersion(), "");
  EXPECT_EQ(session.CurrentRemoteID(), 0);
  // The parameter still holds 3 after the call, so a local session neither runs the procedure nor
  // changes its parameters.
  session.RemoteParams().CreateParam(plat::ftInteger, "Anzahl").SetAsInteger(3);
  session.CallRemoteProcedure("Verdoppeln");
  EXPECT_EQ(session.RemoteParamByName("Anzahl").AsInteger(), 3);
  session.RemoveAllRemoteMemoryTables();
  EXPECT_FALSE(session.Handle()->Connected());
}

class SessionDatabaseTest : public SessionTest {
 protected:
  // Creates a table with a single integer field through a database of the default session and
  // gives the reference back. Name goes to the engine unconverted, so callers must pass engine
  // text and not UTF-8.
  void CreateTable(const std::string& Folder, const std::string& Name) {
    TNIMBRADatabase& database = GlobalSession().OpenDatabase(Folder);
    testkit::TableSpec spec{.Name = Name, .Fields = {{.Name = "Id", .DataType = kTypeInteger}}};
    testkit::CreateRecordTable(*database.Handle(), spec);
    GlobalSession().CloseDatabase(&database);
  }
};

TEST_F(SessionDatabaseTest, OpenDatabaseOfAPathMakesATemporaryDatabaseWithReferences) {
  // With KeepConnections off, the last CloseDatabase removes a temporary database from the
  // session; the reference count decides which call is the last.
  GlobalSession().SetKeepConnections(false);
  TNIMBRADatabase& database = GlobalSession().OpenDatabase(dir_.path());
  EXPECT_TRUE(database.Temporary());
  EXPECT_EQ(database.Directory(), dir_.path());
  EXPECT_TRUE(database.Connected());
  // Opening the same path again returns the same object and raises the count to 2. The first close
  // leaves 1 and the database stays listed; the second reaches 0 and the lookup finds nothing.
  EXPECT_EQ(&GlobalSession().OpenDatabase(dir_.path()), &database);
  EXPECT_EQ(database.RefCount(), 2);
  GlobalSession().CloseDatabase(&database);
  EXPECT_EQ(GlobalSession().FindDatabase(dir_.path()), &database);
  GlobalSession().CloseDatabase(&database);
  EXPECT_EQ(GlobalSession().FindDatabase(dir_.path()), nullptr);
}

TEST_F(SessionDatabaseTest, KeepConnectionsKeepsATemporaryDatabaseUntilDropConnections) {
  TNIMBRADatabase& database = GlobalSession().OpenDatabase(dir_.path());
  GlobalSession().CloseDatabase(&database);
  // One close more than there were opens: the count must stop at 0 and not become -1.
  GlobalSession().CloseDatabase(&database);
  ASSERT_EQ(GlobalSession().FindDatabase(dir_.path()), &database);
  EXPECT_TRUE(database.Connected());
  EXPECT_EQ(database.RefCount(), 0);
  GlobalSession().DropConnections();
  EXPECT_EQ(GlobalSession().FindDatabase(dir_.path()), nullptr);
}

TEST_F(SessionDatabaseTest, DatabaseNamesAreSortedWithoutTemporaryOnes) {
  // Created in reverse order, so the result cannot come from insertion order. The sort ignores
  // case: by byte value "Zeta" would come before "alpha".
  TNIMBRADatabase zeta;
  zeta.SetDatabaseName("Zeta");
  TNIMBRADatabase alpha;
  alpha.SetDatabaseName("alpha");
  // This temporary database is in the session's list but must not show up among the names, so the
  // count below stays 2.
  GlobalSession().OpenDatabase(dir_.path());
  plat::TStringList names;
  GlobalSession().GetDatabaseNames(names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(0), "alpha");
  EXPECT_EQ(names.Strings(1), "Zeta");
}

TEST_F(SessionDatabaseTest, TableNamesOfAFolderComeBackAsUtf8) {
  // The name is converted because CreateTable expects engine text, while GetTableNames must return
  // UTF-8, which the comparison below checks.
  CreateTable(dir_.path(), ToEngineText("Bücher"));
  CreateTable(dir_.path(), "Artikel");
  plat::TStringList names;
  GlobalSession().GetTableNames(dir_.path(), names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(0), "Artikel");
  EXPECT_EQ(names.Strings(1), "Bücher");
}

TEST_F(SessionDatabaseTest, FreeingASessionMovesItsDatabaseToTheDefaultSessionClosed) {
  auto session = std::make_unique<TNIMBRASession>();
  session->SetSessionName("Zweite");
  TNIMBRADatabase database;
  database.SetSessionName("Zweite");
  database.SetDatabaseName("Lager");
  database.SetDirectory(dir_.path());
  database.Open();
  EXPECT_EQ(database.Session(), session.get());
  // The session goes away while its database is still open. The database must be closed and moved,
  // and its session name becomes empty, which here resolves to the default session.
  session.reset();
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.Session(), &GlobalSession());
  EXPECT_EQ(database.SessionName(), "");
  // Name and directory survive the move, so the database can be opened again under the default
  // session.
  database.Open();
  EXPECT_TRUE(database.Connected());
}

TEST_F(SessionDatabaseTest, FreeingASessionFreesItsTemporaryDatabases) {
  auto session = std::make_unique<TNIMBRASession>();
  session->SetSessionName("Zweite");
  TNIMBRADatabase& database = session->OpenDatabase(dir_.path());
  // The session owns the temporary database, so the reference must not be used after the reset
  // below.
  EXPECT_EQ(database.Owner(), session.get());
  session.reset();
  EXPECT_EQ(GetEngine().DataSessionCount(), 1);  // the default session's
}

// The encrypted fixture table read through a cursor of the session's
// database: the password comes from AddPassword or from OnPassword.
class SessionPasswordTest : public SessionDatabaseTest {
 protected:
  // Runs before each test of this fixture, so each one starts with a freshly written table
  // encrypted with "geheim".
  SessionPasswordTest() { testkit::WriteFixtureTable(dir_.path(), "geheim"); }

  // Returns the engine's error code for reading the table's password through a new cursor, or 0 on
  // success. A new cursor per call makes each read meet the session's current password list.
  uint16_t ReadPassword() {
    TNIMBRADatabase& database = GlobalSession().OpenDatabase(dir_.path());
    TDataCursor cursor(*database.Handle(), false);
    cursor.SetTableName("Moebel");
    const uint16_t code = testkit::EngineErrorCode([&] { cursor.Password(); });
    // The cursor is still in scope here. As these tests leave KeepConnections on, giving back the
    // reference does not close the database under it.
    GlobalSession().CloseDatabase(&database);
    return code;
  }
};

TEST_F(SessionPasswordTest, WithoutPasswordOrHandlerTheTableFails) {
  EXPECT_EQ(ReadPassword(), NIMBRA_NOTSUFFTABLERIGHTS);
}

TEST_F(SessionPasswordTest, AddPasswordOpensTheTable) {
  // AddPassword raises an error on an inactive session, so the session has to be opened first.
  GlobalSession().Open();
  GlobalSession().AddPassword("geheim");
  EXPECT_EQ(ReadPassword(), 0);
  GlobalSession().RemovePassword("geheim");
  EXPECT_EQ(ReadPassword(), NIMBRA_NOTSUFFTABLERIGHTS);
  GlobalSession().AddPassword("geheim");
  GlobalSession().RemoveAllPasswords();
  EXPECT_EQ(ReadPassword(), NIMBRA_NOTSUFFTABLERIGHTS);
}

TEST_F(SessionPasswordTest, AnOnPasswordHandlerThatAddsThePasswordOpensTheTable) {
  int asked = 0;
  // No explicit Open is needed here: ReadPassword opens a database in this session, so it is
  // active by the time the handler calls AddPassword.
  GlobalSession().OnPassword = [&](TNIMBRASession& Sender, bool& Continue) {
    ++asked;
    Sender.AddPassword("geheim");
    Continue = true;
  };
  EXPECT_EQ(ReadPassword(), 0);
  // One question is enough: after the password has been added and Continue set, the retry succeeds
  // without asking again.
  EXPECT_EQ(asked, 1);
}

TEST_F(SessionPasswordTest, AHandlerThatGivesUpFails) {
  // The handler leaves Continue as it received it, and the result is the same as with no handler
  // at all.
  GlobalSession().OnPassword = [&](TNIMBRASession&, bool&) {};
  EXPECT_EQ(ReadPassword(), NIMBRA_NOTSUFFTABLERIGHTS);
}

TEST_F(SessionTest, ABoundSessionOnlyDetachesAndTheEngineSessionFreesIt) {
  GlobalSession().Open();
  TDataSession* engine_session = GetEngine().StartDataSession();
  engine_session->SetName("Wrapper");
  auto* wrapper = new TNIMBRASession(nullptr);
  // Binding makes the component adopt a running engine session: it takes over the name and
  // registers itself as the callback object.
  wrapper->BindHandle(*engine_session);
  EXPECT_TRUE(wrapper->AcquiredHandle());
  EXPECT_EQ(wrapper->SessionName(), "Wrapper");
  EXPECT_EQ(engine_session->CallbackSessionObject().Get(), wrapper);
  wrapper->Close();
  EXPECT_EQ(engine_session->CallbackSessionObject().Get(), nullptr);
  // Close has only cut the tie. The engine still counts two sessions, the default one and the one
  // started above.
  EXPECT_EQ(GetEngine().DataSessionCount(), 2);
  wrapper->BindHandle(*engine_session);
  const int sessions = GlobalEngineInstance().SessionCount();
  // With the component bound again, closing the engine session also frees the wrapper, so the test
  // must not delete it. The drop in the session count is the proof.
  GetEngine().CloseDataSession(engine_session);
  EXPECT_EQ(GlobalEngineInstance().SessionCount(), sessions - 1);
}

}  // namespace
}  // namespace nimbra
