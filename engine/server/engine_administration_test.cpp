// The engine object's administration in server mode: every operation
// forwards to the server's configuration, and each refusal raises its
// engine error with the server's name and the names involved.
#include <functional>

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/server/server_factory.h"
#include "platform/rtl/string_list.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

// Gives each test a configured server in an empty directory, with one database, one procedure and
// one user. Their names are capitalised so that the tests can look them up in another case.
class EngineAdministrationTest : public ::testing::Test {
 protected:
  // Server mode and the factory are set before Initialize, which receives the server's name and
  // configuration file. The additions come last because they go to the server's configuration.
  EngineAdministrationTest() {
    Engine.SetIsServer(true);
    InstallServerFactory(Engine);
    TServerStartParams params;
    params.ServerName = "LAGER";
    params.ServerConfigFileName = Dir.file("server");
    Engine.Initialize(Dir.file("nimbra.lck"), params);
    Engine.AddServerDatabase("Data", "Daten", Dir.file("data"));
    Engine.AddServerProcedure("Proc", "Prozedur");
    // The last argument is the maximum number of connections, read back as 3 below.
    Engine.AddServerUser("Eva", "pw", "", false, 3);
  }

  testkit::TempDir Dir;
  // Declared after Dir and so destroyed first, while the directory object still exists.
  TDataEngine Engine;
};

// One row of the table: a label for failure messages, the call that must be refused, and the code
// and names its error must carry. Names left out of Details are expected to be empty.
struct Refusal {
  const char* Name;
  std::function<void(TDataEngine&)> Call;
  uint16_t Code;
  TErrorDetails Details;
};

TEST_F(EngineAdministrationTest, EachRefusalRaisesItsCodeWithTheNamesInvolved) {
  // These only receive output or serve as arguments. The calls capture them by reference, so they
  // must live as long as the table; their values are not checked.
  uint16_t rights = 0;
  std::string text1, text2;
  bool flag = false;
  TServerEvent event;
  // All rows run in this order on one engine, and some leave entries behind. The rows for an
  // unlisted user of Data and of Proc ask for Eva, so they must stay ahead of the rows that add
  // her. Names are compared without regard to case, but the error repeats the caller's spelling:
  // adding "eva" next to "Eva" reports "eva". Where two names are unknown, the database or
  // procedure is checked first, and the error still carries both.
  const std::vector<Refusal> refusals = {
      {"unknown user", [&](TDataEngine& E) { E.GetServerUser("Nobody", text1, text2, flag, rights); },
       NIMBRA_REMOTENOUSER, {.UserName = "Nobody"}},
      {"empty user", [](TDataEngine& E) { E.AddServerUser("", "pw", "", false, 1); }, NIMBRA_REMOTEINVUSER, {}},
      {"duplicate user", [](TDataEngine& E) { E.AddServerUser("eva", "pw", "", false, 1); }, NIMBRA_REMOTEDUPUSER,
       {.UserName = "eva"}},
      {"modify unknown user", [](TDataEngine& E) { E.ModifyServerUser("Nobody", "", "", false, 1); },
       NIMBRA_REMOTENOUSER, {.UserName = "Nobody"}},
      {"password of unknown user", [](TDataEngine& E) { E.ModifyServerUserPassword("Nobody", "x"); },
       NIMBRA_REMOTENOUSER, {.UserName = "Nobody"}},
      {"delete unknown user", [](TDataEngine& E) { E.DeleteServerUser("Nobody"); }, NIMBRA_REMOTENOUSER,
       {.UserName = "Nobody"}},
      {"unknown database", [&](TDataEngine& E) { E.GetServerDatabase("Nix", text1, text2); }, NIMBRA_REMOTENODB,
       {.DatabaseName = "Nix"}},
      {"memory", [&](TDataEngine& E) { E.AddServerDatabase("memory", "", Dir.file("m")); }, NIMBRA_REMOTEINVDB,
       {.DatabaseName = "memory"}},
      {"remote query", [&](TDataEngine& E) { E.AddServerDatabase("REMOTE_QUERY", "", Dir.file("m")); },
       NIMBRA_REMOTEINVDB, {.DatabaseName = "REMOTE_QUERY"}},
      {"empty database", [&](TDataEngine& E) { E.AddServerDatabase("", "", Dir.file("m")); }, NIMBRA_REMOTEINVDB, {}},
      {"duplicate database", [&](TDataEngine& E) { E.AddServerDatabase("data", "", Dir.file("d2")); },
       NIMBRA_REMOTEDUPDB, {.DatabaseName = "data"}},
      {"unusable path", [&](TDataEngine& E) { E.AddServerDatabase("Neu", "", "/proc/nope/x"); }, NIMBRA_REMOTEINVDB,
       {.DatabaseName = "Neu"}},
      {"modify unusable path", [&](TDataEngine& E) { E.ModifyServerDatabase("Data", "", "/proc/nope/x"); },
       NIMBRA_REMOTEINVDB, {.DatabaseName = "Data"}},
      {"modify unknown database", [&](TDataEngine& E) { E.ModifyServerDatabase("Nix", "", Dir.file("d3")); },
       NIMBRA_REMOTENODB, {.DatabaseName = "Nix"}},
      {"delete unknown database", [](TDataEngine& E) { E.DeleteServerDatabase("Nix"); }, NIMBRA_REMOTENODB,
       {.DatabaseName = "Nix"}},
      {"users of unknown database",
       [](TDataEngine& E) {
         plat::TStringList list;
         E.GetServerDatabaseUserNames("Nix", list);
       },
       NIMBRA_REMOTENODB, {.DatabaseName = "Nix"}},
      {"unknown database before unknown user",
       [&](TDataEngine& E) { E.GetServerDatabaseUser("Nix", "Nobody", rights); }, NIMBRA_REMOTENODB,
       {.UserName = "Nobody", .DatabaseName = "Nix"}},
      {"unlisted database user", [&](TDataEngine& E) { E.GetServerDatabaseUser("Data", "Eva", rights); },
       NIMBRA_REMOTENODBUSER, {.UserName = "Eva", .DatabaseName = "Data"}},
      {"listed database user",
       [](TDataEngine& E) {
         // The first call succeeds and the second is refused, so Eva stays listed for Data in the
         // rows that follow. Those therefore use Otto.
         E.AddServerDatabaseUser("Data", "Eva", 1);
         E.AddServerDatabaseUser("Data", "Eva", 1);
       },
       NIMBRA_REMOTEDUPDBUSER, {.UserName = "Eva", .DatabaseName = "Data"}},
      {"modify unlisted database user", [](TDataEngine& E) { E.ModifyServerDatabaseUser("Data", "Otto", 1); },
       NIMBRA_REMOTENODBUSER, {.UserName = "Otto", .DatabaseName = "Data"}},
      {"delete unlisted database user", [](TDataEngine& E) { E.DeleteServerDatabaseUser("Data", "Otto"); },
       NIMBRA_REMOTENODBUSER, {.UserName = "Otto", .DatabaseName = "Data"}},
      {"unknown procedure", [&](TDataEngine& E) { E.GetServerProcedure("Nix", text1); }, 11300,
       {.ProcedureName = "Nix"}},
      {"empty procedure", [](TDataEngine& E) { E.AddServerProcedure("", ""); }, 11299, {}},
      {"duplicate procedure", [](TDataEngine& E) { E.AddServerProcedure("proc", ""); }, 11301,
       {.ProcedureName = "proc"}},
      {"modify unknown procedure", [](TDataEngine& E) { E.ModifyServerProcedure("Nix", ""); }, 11300,
       {.ProcedureName = "Nix"}},
      {"delete unknown procedure", [](TDataEngine& E) { E.DeleteServerProcedure("Nix"); }, 11300,
       {.ProcedureName = "Nix"}},
      {"unknown procedure before unknown user",
       [&](TDataEngine& E) { E.GetServerProcedureUser("Nix", "Nobody", rights); }, 11300,
       {.UserName = "Nobody", .ProcedureName = "Nix"}},
      {"unlisted procedure user", [&](TDataEngine& E) { E.GetServerProcedureUser("Proc", "Eva", rights); }, 11303,
       {.UserName = "Eva", .ProcedureName = "Proc"}},
      {"listed procedure user",
       [](TDataEngine& E) {
         // As with the database user, the first call lists Eva and the second raises the error.
         E.AddServerProcedureUser("Proc", "Eva", 1);
         E.AddServerProcedureUser("Proc", "Eva", 1);
       },
       11304, {.UserName = "Eva", .ProcedureName = "Proc"}},
      {"unknown event", [&](TDataEngine& E) { E.GetServerEvent("Nix", event); }, 11306, {.EventName = "Nix"}},
      {"empty event", [&](TDataEngine& E) { E.AddServerEvent("", event); }, 11305, {}},
      {"duplicate event",
       [&](TDataEngine& E) {
         // The second spelling is the one reported, which shows that the error takes the name from
         // the call and not from the stored event.
         E.AddServerEvent("Nacht", event);
         E.AddServerEvent("NACHT", event);
       },
       11307, {.EventName = "NACHT"}},
      {"modify unknown event", [&](TDataEngine& E) { E.ModifyServerEvent("Nix", event); }, 11306,
       {.EventName = "Nix"}},
      {"delete unknown event", [](TDataEngine& E) { E.DeleteServerEvent("Nix"); }, 11306, {.EventName = "Nix"}},
  };
  for (const Refusal& r : refusals) {
    try {
      r.Call(Engine);
      // Reached only when the call returned without an error. The failure is not fatal, so the
      // remaining rows still run.
      ADD_FAILURE() << r.Name << ": no error";
    } catch (const ENIMBRAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), r.Code) << r.Name;
      // The server name given at Initialize, which every refusal carries whatever the operation
      // was.
      EXPECT_EQ(e.ErrorRemoteName(), "LAGER") << r.Name;
      // All four names are compared in every row, so a name that does not belong to the refusal is
      // caught as well. An unknown user, for example, must leave the database name empty.
      EXPECT_EQ(e.ErrorUserName(), r.Details.UserName) << r.Name;
      EXPECT_EQ(e.ErrorDatabaseName(), r.Details.DatabaseName) << r.Name;
      EXPECT_EQ(e.ErrorProcedureName(), r.Details.ProcedureName) << r.Name;
      EXPECT_EQ(e.ErrorEventName(), r.Details.EventName) << r.Name;
    }
  }
}

TEST_F(EngineAdministrationTest, OperationsReachTheConfiguration) {
  plat::TStringList list;
  Engine.GetServerUserNames(list);
  // Admin is there without having been added by the fixture. Text() ends each entry with a
  // carriage return and line feed, the last one too.
  EXPECT_EQ(list.Text(), "Admin\r\nEva\r\n");
  std::string password, description, path;
  // Starts as the opposite of the expected value, so the check below fails if the call does not
  // write it. The connection count starts at 0 for the same reason.
  bool admin = true;
  uint16_t max_connections = 0;
  Engine.GetServerUser("EVA", password, description, admin, max_connections);
  EXPECT_EQ(password, "pw");
  EXPECT_FALSE(admin);
  EXPECT_EQ(max_connections, 3);
  Engine.GetServerDatabase("data", description, path);
  EXPECT_EQ(description, "Daten");
  // Both bytes are set and differ, so a right lost from the upper byte would show: 0x0203 would
  // come back as 0x0003.
  Engine.AddServerDatabaseUser("Data", "Eva", 0x0203);
  uint16_t rights = 0;
  Engine.GetServerDatabaseUser("Data", "Eva", rights);
  EXPECT_EQ(rights, 0x0203);

  TServerEvent event;
  event.EventDescription = "Sicherung";
  event.EventRunType = rtWeekly;
  event.EventDayOfMonth = mdLastDayOfWeek;
  event.EventDayOfWeek = wdFriday;
  event.EventDays[5] = true;
  Engine.AddServerEvent("Woche", event);
  // A second object is filled, so the values compared come from the configuration and not from
  // what the test set above.
  TServerEvent read;
  Engine.GetServerEvent("Woche", read);
  EXPECT_EQ(read.EventDescription, "Sicherung");
  EXPECT_EQ(read.EventRunType, rtWeekly);
  EXPECT_EQ(read.EventDayOfMonth, mdLastDayOfWeek);
  EXPECT_EQ(read.EventDayOfWeek, wdFriday);
  EXPECT_TRUE(read.EventDays[5]);

  TServerConfig config;
  plat::TStringList authorized, blocked;
  // The whole configuration is read first and then changed in two fields, because
  // ModifyServerConfig takes it complete, together with both address lists.
  Engine.GetServerConfig(config, authorized, blocked);
  // Without any change, every address is authorized.
  EXPECT_EQ(authorized.Text(), "*\r\n");
  config.ConnectTimeout = 30;
  config.DeadSessionInterval = 45;
  blocked.Add("192.168.*");
  Engine.ModifyServerConfig(config, authorized, blocked);
  TServerConfig stored;
  Engine.GetServerConfig(stored, authorized, blocked);
  // The 30 set above is below the minimum and is raised to 60 without an error.
  EXPECT_EQ(stored.ConnectTimeout, 60);
  // The list already held this entry before the call. One line, not two, shows that reading
  // replaces the contents instead of adding to them.
  EXPECT_EQ(blocked.Text(), "192.168.*\r\n");
  // The interval is set in seconds and the timer counts in milliseconds, so 45 becomes 45000. The
  // server's own timer is read, which shows that the change takes effect at once and is not merely
  // stored.
  EXPECT_EQ(DataServerOf(Engine)->DeadSessionTimer().Interval(), 45000);

  // The fixture configures the server without starting it, so there is no up time, reported as -1,
  // and no session. Ending the unknown session 1 answers false instead of raising an error, unlike
  // the refusals in the test above.
  EXPECT_EQ(Engine.GetServerUpTime(), -1);
  EXPECT_EQ(Engine.GetServerSessionCount(), 0);
  EXPECT_FALSE(Engine.DisconnectServerSession(1));
  EXPECT_FALSE(Engine.RemoveServerSession(1));
  // The clock can be read even though the server is not running.
  EXPECT_GT(Engine.GetServerUTCDateTime(), 0);
}

}  // namespace
}  // namespace nimbra
