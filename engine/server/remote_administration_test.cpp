// Remote administration against a server in this process, on its
// administration port over an encrypted connection: every family of
// members round-trips, and the server's refusals arrive with its codes.
#include "engine/core/remote_administration.h"

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "platform/rtl/string_list.h"
#include "testkit/engine_error_code.h"
#include "testkit/in_process_server.h"
#include "testkit/remote_admin_session.h"

namespace nimbra {
namespace {

// The base is built first, so its session exists by the time the default initializer below hands
// it to the administration object.
struct AdminClient : testkit::AdminSession {
  TRemoteAdministration admin{session};
  explicit AdminClient(uint16_t Port) : testkit::AdminSession(Port, true) {}
};

// Scans from the front and stops at the first equal entry. An empty list gives false.
bool Holds(const plat::TStrings& List, const std::string& Name) {
  for (int i = 0; i < List.Count(); ++i) {
    if (List.Strings(i) == Name) return true;
  }
  return false;
}

class RemoteAdministrationTest : public ::testing::Test {
 protected:
  // Declaration order matters: the client needs the port of a server that is already constructed.
  // Destruction runs in reverse, so the client goes away while the server object still exists.
  testkit::InProcessServer server;
  AdminClient client{server.AdminPort()};
  TRemoteAdministration& admin = client.admin;
};

TEST_F(RemoteAdministrationTest, UsersRoundTripAndADuplicateIsRefused) {
  EXPECT_EQ(admin.GetRemoteEngineVersion(), "4.44 Build 3");
  admin.AddRemoteUser("Bert", {"geheim", "Lager", false, 7});
  TRemoteUser user;
  admin.GetRemoteUser("Bert", user);
  EXPECT_EQ(user.Password, "geheim");
  EXPECT_EQ(user.Description, "Lager");
  EXPECT_FALSE(user.IsAdministrator);
  EXPECT_EQ(user.MaxConnections, 7);
  admin.ModifyRemoteUser("Bert", {"neu", "Büro", true, 3});
  // Reads into the same struct as before, so "Büro" and the administrator flag must have replaced
  // "Lager" and false from the first read. The umlaut also takes a non-ASCII string through the
  // round trip.
  admin.GetRemoteUser("Bert", user);
  EXPECT_EQ(user.Description, "Büro");
  EXPECT_TRUE(user.IsAdministrator);
  plat::TStringList names;
  admin.GetRemoteUserNames(names);
  EXPECT_TRUE(Holds(names, "Bert"));
  // This test never adds "Admin", so the account has to be on the server from the start.
  EXPECT_TRUE(Holds(names, "Admin"));
  EXPECT_EQ(testkit::EngineErrorCode([&] { admin.AddRemoteUser("Bert", {"x", "", false, 1}); }),
            NIMBRA_REMOTEDUPUSER);
  admin.DeleteRemoteUser("Bert");
  // The list still holds "Bert" from the earlier call, so the check below passes only if this call
  // replaces the contents instead of appending.
  admin.GetRemoteUserNames(names);
  EXPECT_FALSE(Holds(names, "Bert"));
}

TEST_F(RemoteAdministrationTest, DatabasesProceduresAndTheirUsers) {
  const std::string path = server.Dir().path() + "/lager";
  admin.AddRemoteUser("Bert", {"geheim", "", false, 7});
  admin.AddRemoteDatabase("Lager", "Das Lager", path);
  std::string description, server_path;
  admin.GetRemoteDatabase("Lager", description, server_path);
  EXPECT_EQ(description, "Das Lager");
  admin.AddRemoteDatabaseUser("Lager", "Bert", 5);
  // Starts at 0 so that the 5 expected below can't be a leftover of the initial value.
  int32_t rights = 0;
  admin.GetRemoteDatabaseUser("Lager", "Bert", rights);
  EXPECT_EQ(rights, 5);
  plat::TStringList names;
  admin.GetRemoteDatabaseUserNames("Lager", names);
  EXPECT_TRUE(Holds(names, "Bert"));
  admin.AddRemoteProcedure("Zaehlen", "zählt");
  admin.AddRemoteProcedureUser("Zaehlen", "Bert", 1);
  admin.GetRemoteProcedure("Zaehlen", description);
  EXPECT_EQ(description, "zählt");
  admin.GetRemoteProcedureNames(names);
  EXPECT_TRUE(Holds(names, "Zaehlen"));
  // Takes things apart from the inside out: the procedure's user before the procedure, the
  // database's user before the database.
  admin.DeleteRemoteProcedureUser("Zaehlen", "Bert");
  admin.DeleteRemoteProcedure("Zaehlen");
  admin.DeleteRemoteDatabaseUser("Lager", "Bert");
  admin.GetRemoteDatabaseNames(names);
  EXPECT_TRUE(Holds(names, "Lager"));
  admin.DeleteRemoteDatabase("Lager");
  // Accepts any nonzero code: the lookup of the deleted database must fail, but the test doesn't
  // fix which error it gives.
  EXPECT_NE(testkit::EngineErrorCode([&] { admin.GetRemoteDatabase("Lager", description, server_path); }), 0);
}

TEST_F(RemoteAdministrationTest, EventsRoundTrip) {
  const TServerEvent event = testkit::NightEvent();
  admin.AddRemoteEvent("Nacht", event);
  TServerEvent back;
  admin.GetRemoteEvent("Nacht", back);
  // These literals repeat what testkit::NightEvent() fills in, so a change there has to be made
  // here too. Days and months are compared with the event itself.
  EXPECT_EQ(back.EventDescription, "Sicherung");
  EXPECT_EQ(back.EventRunType, rtDaily);
  EXPECT_EQ(back.EventEndDate, 46100);
  EXPECT_EQ(back.EventDays, event.EventDays);
  EXPECT_EQ(back.EventMonths, event.EventMonths);
  plat::TStringList names;
  admin.GetRemoteEventNames(names);
  EXPECT_TRUE(Holds(names, "Nacht"));
  admin.DeleteRemoteEvent("Nacht");
}

TEST_F(RemoteAdministrationTest, SettingsLogAndSessions) {
  TServerConfig config;
  plat::TStringList authorized, blocked;
  // Fetches the current settings first, so that the modify call sends back the other fields as
  // they were and changes only the limit and the lists.
  admin.GetRemoteConfig(config, authorized, blocked);
  config.MaxConnections = 40;
  authorized.Clear();
  authorized.Add("127.0.0.1");
  blocked.Add("10.0.0.9");
  admin.ModifyRemoteConfig(config, authorized, blocked);
  // Emptied because the reads append: one entry per list, read twice, gives the 2 expected below.
  // Without clearing, the entry added above would make it 3.
  authorized.Clear();
  blocked.Clear();
  admin.GetRemoteConfig(config, authorized, blocked);
  admin.GetRemoteConfig(config, authorized, blocked);  // appends
  EXPECT_EQ(config.MaxConnections, 40);
  EXPECT_EQ(authorized.Count(), 2);
  EXPECT_EQ(blocked.Count(), 2);

  EXPECT_GT(admin.GetRemoteLogCount(), 0);
  EXPECT_GE(admin.GetRemoteUpTime(), 0);
  EXPECT_GE(admin.GetRemoteSessionCount(), 0);
  EXPECT_GT(admin.GetRemoteUTCDateTime(), 40000);
  TServerSessionInfo info;
  // A marker value: asking for an unknown session must return false and leave the caller's struct
  // untouched.
  info.UserName = "unverändert";
  EXPECT_FALSE(admin.GetRemoteSessionInfo(9999, info));
  EXPECT_EQ(info.UserName, "unverändert");
  EXPECT_EQ(testkit::EngineErrorCode([&] { admin.GetRemoteMainThreadCacheSize(); }), NIMBRA_REMOTEINVREQUEST);
  // A refused request must not cost the client its connection.
  EXPECT_TRUE(client.session.Remote().Connected());
}

}  // namespace
}  // namespace nimbra
