// Every remote administration operation, one case each, against a server in
// this process: the administrator's session on the administration port
// (enciphered) and a logged-in session on the database port. Each case runs
// on a fresh server that holds a user, a database, a procedure and an event
// with their rights, checks that its request went out with its code, and
// checks its effect: the value read back, the server's own state, a login
// with the changed password, a session gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/core/packed_params.h"
#include "engine/core/remote_administration.h"
#include "engine/core/remote_connection.h"
#include "engine/server/config_items.h"
#include "engine/server/configuration.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"
#include "testkit/deadline.h"
#include "testkit/doubling_procedure.h"
#include "testkit/engine_error_code.h"
#include "testkit/field_definition.h"
#include "testkit/in_process_server.h"
#include "testkit/remote_admin_session.h"

namespace nimbra::remote_administration_operations_test {
namespace {

// Runs tables of small lambdas, each calling an administration method over a real connection and
// comparing the outcome with what the server in the same process holds. For each row RunOperations
// builds a Stage, which starts the server, enters the setup data and logs in two Clients; then it
// runs the lambda and asks the shared RequestLog for the row's code. Many rows change something
// through S.admin but check it on S.server, so a mistake in the client's reading cannot cover one
// in its writing. The rows rely on the names and rights the Stage constructor enters.
constexpr const char* kProcedure = "Verdoppeln";

// The codes of the requests the sessions sent, from their traces.
struct RequestLog {
  // Guards codes, which OnTrace fills for several sessions and Sent reads.
  std::mutex lock;
  // A set, since the question is whether a code went out, not how often.
  std::set<uint16_t> codes;

  // Static, because the trace hook takes a plain function and an untyped pointer. Log is the
  // RequestLog handed to SetTraceCallback and must outlive the sessions that trace into it. Other
  // events are dropped before the lock is taken.
  static void OnTrace(void* Log, const TDataTraceRecord& Record) {
    auto* log = static_cast<RequestLog*>(Log);
    if (Record.EventType != teRequest) return;
    std::lock_guard guard(log->lock);
    log->codes.insert(static_cast<uint16_t>(Record.RemoteRequestID));
  }
  bool Sent(uint16_t Code) {
    std::lock_guard guard(lock);
    return codes.count(Code) != 0;
  }
};

// A session of User on Port, logged in, tracing its requests into Log.
struct Client {
  // The declaration order matters: session is built on engine and admin on session, and they are
  // destroyed in reverse.
  TDataEngine engine;
  TDataSession session{engine};
  TRemoteAdministration admin{session};

  // When the constructor returns, the client is connected and logged in. A failure leaves as an
  // exception, which LogsIn and the StopRemoteServer row count on. With a null Log nothing is
  // traced.
  Client(uint16_t Port, bool Encrypted, RequestLog* Log, const std::string& User = "Admin",
         const std::string& Password = testkit::kDefaultAdminPassword) {
    testkit::ConfigureAdminSession(session, Port, Encrypted);
    session.SetUserName(User);
    session.Remote().Settings().Password = Password;
    if (Log != nullptr) {
      session.Remote().Settings().Tracing = true;
      // Set before Connect, so that tracing is already on for the session's first request.
      session.Remote().SetTraceCallback(Log, RequestLog::OnTrace);
    }
    session.Remote().Connect();
    session.Remote().Login();
  }
};

// For the lists the client methods fill. The comparison is exact, and Strings counts from 0.
bool Holds(const plat::TStrings& List, const std::string& Name) {
  for (int i = 0; i < List.Count(); ++i) {
    if (List.Strings(i) == Name) return true;
  }
  return false;
}

// The same question for the lists the server's configuration fills.
bool Holds(const std::vector<std::string>& List, const std::string& Name) {
  return std::find(List.begin(), List.end(), Name) != List.end();
}

// A fresh server with Bert (rights on Lager and Zaehlen), Carl (none), the
// event Nacht and the host's procedure; the administrator's session and
// Admin's database session on it.
struct Stage {
  // Declared ahead of the clients, as is log: members are destroyed in reverse, so the sessions
  // end while the server and the log they write to still exist.
  testkit::InProcessServer server;
  // Works on the server's engine and keeps the names of its calls, which the CallRemoteProcedure
  // row counts.
  testkit::DoublingProcedure procedure{server.Engine()};
  RequestLog log;
  std::unique_ptr<Client> admin_client;
  std::unique_ptr<Client> data_client;
  // Not owned: admin and data point into the two Clients above and are valid as long as those
  // exist.
  TRemoteAdministration* admin = nullptr;
  TRemoteAdministration* data = nullptr;

  // The host's procedure goes straight into the configuration; the other entries are made through
  // the administrator's session. Users come before the rights that name them. The values are what
  // the reading rows expect later, such as rights 5 on Lager and 1 on Zaehlen for Bert, so a
  // change here has to be repeated there.
  Stage() {
    server.Config().AddProcedure(kProcedure, "doubles its parameters");
    // Admin is the user of data_client, which calls this procedure in the CallRemoteProcedure row.
    server.Config().AddProcedureUser(kProcedure, "Admin", RightBit(prExecute));
    // The flag is true for the enciphered administration port and false for the database port;
    // GetRemoteSessionInfo later expects the database session to be reported as not encrypted.
    admin_client = std::make_unique<Client>(server.AdminPort(), true, &log);
    data_client = std::make_unique<Client>(server.MainPort(), false, &log);
    admin = &admin_client->admin;
    data = &data_client->admin;
    admin->AddRemoteUser("Bert", {"alt", "Lager", false, 4});
    admin->AddRemoteUser("Carl", {"pw", "", false, 2});
    admin->AddRemoteDatabase("Lager", "Das Lager", server.Dir().path() + "/lager");
    admin->AddRemoteDatabaseUser("Lager", "Bert", 5);
    admin->AddRemoteProcedure("Zaehlen", "zählt");
    admin->AddRemoteProcedureUser("Zaehlen", "Bert", 1);
    admin->AddRemoteEvent("Nacht", testkit::NightEvent());
  }
  // A new login of User on the database port: false when refused.
  bool LogsIn(const std::string& User, const std::string& Password) {
    try {
      // A temporary: its constructor tries the login, and the client is gone at the semicolon. The
      // null log keeps these logins out of the stage's codes. Exceptions of other types pass
      // through, so a different failure is not mistaken for a refusal.
      Client(server.MainPort(), false, nullptr, User, Password);
      return true;
    } catch (const plat::EAbort&) {
      return false;  // refused, and no callback to ask again
    }
  }
  // A missing user fails the test without stopping it; the fields then come back with their
  // defaults.
  TConfigUserFields ServerUser(const std::string& Name) {
    TConfigUserFields user;
    EXPECT_TRUE(server.Config().GetUser(Name, user)) << Name;
    return user;
  }
  // The server's own lists and rights.
  std::vector<std::string> Users() { return List([&](auto& L) { server.Config().GetUserList(L); }); }
  std::vector<std::string> Databases() { return List([&](auto& L) { server.Config().GetAllDatabaseList(L); }); }
  std::vector<std::string> Procedures() { return List([&](auto& L) { server.Config().GetAllProcedureList(L); }); }
  std::vector<std::string> Events() { return List([&](auto& L) { server.Config().GetEventList(L); }); }
  std::vector<std::string> DatabaseUsers(const std::string& Database) {
    return List([&](auto& L) { server.Config().GetDatabaseUserList(Database, L); });
  }
  std::vector<std::string> ProcedureUsers(const std::string& Procedure) {
    return List([&](auto& L) { server.Config().GetProcedureUserList(Procedure, L); });
  }
  // Reads the configuration itself, not the client's view. An empty set can be a real entry
  // without rights; if the entry is missing, the expectation fails as well.
  TRightsSet DatabaseRights(const std::string& Database, const std::string& User) {
    TRightsSet rights{};
    EXPECT_TRUE(server.Config().GetDatabaseUser(Database, User, rights));
    return rights;
  }
  TRightsSet ProcedureRights(const std::string& Procedure, const std::string& User) {
    TRightsSet rights{};
    EXPECT_TRUE(server.Config().GetProcedureUser(Procedure, User, rights));
    return rights;
  }

 private:
  // Turns the configuration's methods that fill a list into ones that return it, so that a row can
  // write Holds(S.Users(), ...) in one expression.
  static std::vector<std::string> List(const std::function<void(std::vector<std::string>&)>& Fill) {
    std::vector<std::string> list;
    Fill(list);
    return list;
  }
};

// One row of the tables. The name labels failures, the code is the request that must appear in the
// log, and run does the work and its checks on a Stage no other row uses.
struct Operation {
  const char* name;
  uint16_t code;
  std::function<void(Stage&)> run;
};

// The users, databases, procedures and their rights.
const std::vector<Operation>& ConfigurationOperations() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The lambdas capture nothing and get what they need from the Stage, so rows do not
  // depend on their order.
  static const std::vector<Operation> kOperations = {
      {"GetRemoteUserNames", 850,
       [](Stage& S) {
         plat::TStringList names;
         // An entry left over from before: it must be gone afterwards, which shows that the method
         // replaces the list and does not append to it.
         names.Add("alt");
         S.admin->GetRemoteUserNames(names);
         EXPECT_TRUE(Holds(names, "Bert") && Holds(names, "Carl") && Holds(names, "Admin"));
         EXPECT_FALSE(Holds(names, "alt"));
       }},
      {"GetRemoteUser", 890,
       [](Stage& S) {
         TRemoteUser user;
         S.admin->GetRemoteUser("Bert", user);
         // These are the values from the setup: {"alt", "Lager", false, 4} fills password,
         // description, administrator flag and connection limit, in that order.
         EXPECT_EQ(user.Password, "alt");
         EXPECT_EQ(user.Description, "Lager");
         EXPECT_FALSE(user.IsAdministrator);
         EXPECT_EQ(user.MaxConnections, 4);
       }},
      {"AddRemoteUser", 860,
       [](Stage& S) {
         S.admin->AddRemoteUser("Dora", {"dpw", "neu", true, 9});
         EXPECT_EQ(S.ServerUser("Dora").Description, "neu");
         // The login shows that the password arrived too, which the description alone would not.
         EXPECT_TRUE(S.LogsIn("Dora", "dpw"));
       }},
      {"ModifyRemoteUser", 870,
       [](Stage& S) {
         // The complete user is sent, password included, so the unchanged "alt" has to be
         // repeated.
         S.admin->ModifyRemoteUser("Bert", {"alt", "Büro", true, 3});
         const TConfigUserFields user = S.ServerUser("Bert");
         EXPECT_EQ(user.Description, "Büro");
         EXPECT_TRUE(user.Administrator);
         EXPECT_EQ(user.MaxConnections, 3);
       }},
      {"ModifyRemoteUserPassword", 840,
       [](Stage& S) {
         // Bert changes his password in a database session of his own. It gets the stage's log, as
         // neither of the stage's two sessions sends 840 in this row.
         Client bert(S.server.MainPort(), false, &S.log, "Bert", "alt");
         bert.admin.ModifyRemoteUserPassword("Bert", "neu");
         EXPECT_EQ(S.ServerUser("Bert").Password, "neu");
         // New logins test both sides: the new password is accepted and the old one no longer is.
         // Bert's open session outlives the change and sends the next request.
         EXPECT_TRUE(S.LogsIn("Bert", "neu"));
         EXPECT_FALSE(S.LogsIn("Bert", "alt"));
         // Only one's own password.
         EXPECT_EQ(testkit::EngineErrorCode([&] { bert.admin.ModifyRemoteUserPassword("Carl", "x"); }),
                   NIMBRA_REMOTENOUSER);
         // The error code is not enough; Carl's entry must also be unchanged.
         EXPECT_EQ(S.ServerUser("Carl").Password, "pw");
       }},
      {"DeleteRemoteUser", 880,
       [](Stage& S) {
         S.admin->DeleteRemoteUser("Carl");
         EXPECT_FALSE(S.LogsIn("Carl", "pw"));
         EXPECT_FALSE(Holds(S.Users(), "Carl"));
       }},
      {"GetRemoteDatabaseNames", 900,
       [](Stage& S) {
         plat::TStringList names;
         S.admin->GetRemoteDatabaseNames(names);
         EXPECT_TRUE(Holds(names, "Lager"));
       }},
      {"GetRemoteDatabase", 940,
       [](Stage& S) {
         std::string description, path;
         S.admin->GetRemoteDatabase("Lager", description, path);
         EXPECT_EQ(description, "Das Lager");
         EXPECT_EQ(path, S.server.Dir().path() + "/lager");
       }},
      {"AddRemoteDatabase", 910,
       [](Stage& S) {
         S.admin->AddRemoteDatabase("Archiv", "alt", S.server.Dir().path() + "/archiv");
         std::string description, path;
         EXPECT_TRUE(S.server.Config().GetDatabase("Archiv", description, path));
         EXPECT_EQ(description, "alt");
       }},
      {"ModifyRemoteDatabase", 920,
       [](Stage& S) {
         S.admin->ModifyRemoteDatabase("Lager", "Das neue Lager", S.server.Dir().path() + "/lager2");
         std::string description, path;
         EXPECT_TRUE(S.server.Config().GetDatabase("Lager", description, path));
         EXPECT_EQ(description, "Das neue Lager");
         EXPECT_EQ(path, S.server.Dir().path() + "/lager2");
       }},
      {"DeleteRemoteDatabase", 930,
       [](Stage& S) {
         // Bert still has rights on Lager here, so the delete must work on a database that has
         // users entered.
         S.admin->DeleteRemoteDatabase("Lager");
         EXPECT_FALSE(Holds(S.Databases(), "Lager"));
       }},
      {"GetRemoteDatabaseUserNames", 950,
       [](Stage& S) {
         plat::TStringList names;
         S.admin->GetRemoteDatabaseUserNames("Lager", names);
         EXPECT_TRUE(Holds(names, "Bert"));
         // Carl is a user of the server without rights on Lager. His absence shows that the list
         // belongs to the database and is not the list of all users.
         EXPECT_FALSE(Holds(names, "Carl"));
       }},
      {"GetRemoteDatabaseUser", 990,
       [](Stage& S) {
         int32_t rights = 0;
         // The client hands out rights as a plain number, the configuration as a TRightsSet; 5 is
         // what the setup granted.
         S.admin->GetRemoteDatabaseUser("Lager", "Bert", rights);
         EXPECT_EQ(rights, 5);
       }},
      {"AddRemoteDatabaseUser", 960,
       [](Stage& S) {
         S.admin->AddRemoteDatabaseUser("Lager", "Carl", 3);
         EXPECT_EQ(S.DatabaseRights("Lager", "Carl"), TRightsSet{3});
       }},
      {"ModifyRemoteDatabaseUser", 970,
       [](Stage& S) {
         S.admin->ModifyRemoteDatabaseUser("Lager", "Bert", 7);
         EXPECT_EQ(S.DatabaseRights("Lager", "Bert"), TRightsSet{7});
       }},
      {"DeleteRemoteDatabaseUser", 980,
       [](Stage& S) {
         S.admin->DeleteRemoteDatabaseUser("Lager", "Bert");
         EXPECT_FALSE(Holds(S.DatabaseUsers("Lager"), "Bert"));
       }},
      {"GetRemoteProcedureNames", 901,
       [](Stage& S) {
         plat::TStringList names;
         S.admin->GetRemoteProcedureNames(names);
         EXPECT_TRUE(Holds(names, "Zaehlen"));
         // Entered directly in the configuration, yet listed beside the procedure added over the
         // wire.
         EXPECT_TRUE(Holds(names, kProcedure));
       }},
      {"GetRemoteProcedure", 941,
       [](Stage& S) {
         std::string description;
         S.admin->GetRemoteProcedure("Zaehlen", description);
         EXPECT_EQ(description, "zählt");
       }},
      {"AddRemoteProcedure", 911,
       [](Stage& S) {
         S.admin->AddRemoteProcedure("Teilen", "teilt");
         std::string description;
         EXPECT_TRUE(S.server.Config().GetProcedure("Teilen", description));
         EXPECT_EQ(description, "teilt");
       }},
      {"ModifyRemoteProcedure", 921,
       [](Stage& S) {
         S.admin->ModifyRemoteProcedure("Zaehlen", "zählt neu");
         std::string description;
         EXPECT_TRUE(S.server.Config().GetProcedure("Zaehlen", description));
         EXPECT_EQ(description, "zählt neu");
       }},
      {"DeleteRemoteProcedure", 931,
       [](Stage& S) {
         S.admin->DeleteRemoteProcedure("Zaehlen");
         EXPECT_FALSE(Holds(S.Procedures(), "Zaehlen"));
       }},
      {"GetRemoteProcedureUserNames", 951,
       [](Stage& S) {
         plat::TStringList names;
         S.admin->GetRemoteProcedureUserNames("Zaehlen", names);
         EXPECT_TRUE(Holds(names, "Bert"));
         EXPECT_FALSE(Holds(names, "Carl"));
       }},
      {"GetRemoteProcedureUser", 991,
       [](Stage& S) {
         int32_t rights = 0;
         S.admin->GetRemoteProcedureUser("Zaehlen", "Bert", rights);
         EXPECT_EQ(rights, 1);
       }},
      {"AddRemoteProcedureUser", 961,
       [](Stage& S) {
         S.admin->AddRemoteProcedureUser("Zaehlen", "Carl", 1);
         EXPECT_EQ(S.ProcedureRights("Zaehlen", "Carl"), TRightsSet{1});
       }},
      {"ModifyRemoteProcedureUser", 971,
       [](Stage& S) {
         // Rights 0 leave an entry without rights and do not delete it: ProcedureRights must still
         // find Bert.
         S.admin->ModifyRemoteProcedureUser("Zaehlen", "Bert", 0);
         EXPECT_EQ(S.ProcedureRights("Zaehlen", "Bert"), TRightsSet{0});
       }},
      {"DeleteRemoteProcedureUser", 981,
       [](Stage& S) {
         S.admin->DeleteRemoteProcedureUser("Zaehlen", "Bert");
         // Here, in contrast to rights 0, the name itself has to leave the list.
         EXPECT_FALSE(Holds(S.ProcedureUsers("Zaehlen"), "Bert"));
       }},
  };
  return kOperations;
}

// Events, settings, the log, the listener, the sessions and the
// information requests.
const std::vector<Operation>& ServerOperations() {
  // These rows stop the listener, end sessions and change settings of the whole server. They can
  // do so because the next row gets a new one.
  static const std::vector<Operation> kOperations = {
      {"GetRemoteEventNames", 1000,
       [](Stage& S) {
         plat::TStringList names;
         S.admin->GetRemoteEventNames(names);
         EXPECT_TRUE(Holds(names, "Nacht"));
       }},
      {"GetRemoteEvent", 1040,
       [](Stage& S) {
         TServerEvent event;
         S.admin->GetRemoteEvent("Nacht", event);
         // The expected values come from the same function as the setup's event, so the row keeps
         // working when that event is changed in the testkit.
         const TServerEvent night = testkit::NightEvent();
         EXPECT_EQ(event.EventDescription, night.EventDescription);
         EXPECT_EQ(event.EventRunType, night.EventRunType);
         EXPECT_EQ(event.EventStartTime, night.EventStartTime);
         EXPECT_EQ(event.EventDays, night.EventDays);
         EXPECT_EQ(event.EventMonths, night.EventMonths);
       }},
      {"AddRemoteEvent", 1010,
       [](Stage& S) {
         TServerEvent event = testkit::NightEvent();
         event.EventDescription = "Morgens";
         S.admin->AddRemoteEvent("Morgen", event);
         EXPECT_TRUE(Holds(S.Events(), "Morgen"));
         // Read back through the client, so the event has to survive being packed and unpacked in
         // both directions.
         TServerEvent back;
         S.admin->GetRemoteEvent("Morgen", back);
         EXPECT_EQ(back.EventDescription, "Morgens");
       }},
      {"ModifyRemoteEvent", 1020,
       [](Stage& S) {
         TServerEvent event = testkit::NightEvent();
         event.EventDescription = "Sicherung neu";
         event.EventInterval = 5;
         event.EventDays[3] = true;
         S.admin->ModifyRemoteEvent("Nacht", event);
         TServerEvent back;
         S.admin->GetRemoteEvent("Nacht", back);
         EXPECT_EQ(back.EventDescription, "Sicherung neu");
         EXPECT_EQ(back.EventInterval, 5);
         // The array is compared as a whole, so a day that moved by one place would be noticed.
         EXPECT_EQ(back.EventDays, event.EventDays);
       }},
      {"DeleteRemoteEvent", 1030,
       [](Stage& S) {
         S.admin->DeleteRemoteEvent("Nacht");
         EXPECT_FALSE(Holds(S.Events(), "Nacht"));
       }},
      {"GetRemoteConfig", 1060,
       [](Stage& S) {
         TServerConfig config;
         plat::TStringList authorized, blocked;
         S.admin->GetRemoteConfig(config, authorized, blocked);
         // Compared with the server's current settings and not with fixed numbers, so other
         // defaults do not break the row.
         EXPECT_EQ(config.MaxConnections, S.server.Config().GetServer().Settings.MaxConnections);
         EXPECT_EQ(config.DeadSessionExpires, S.server.Config().GetServer().Settings.DeadSessionExpires);
       }},
      {"ModifyRemoteConfig", 1050,
       [](Stage& S) {
         TServerConfig config;
         plat::TStringList authorized, blocked;
         // Read first, then change: ModifyRemoteConfig takes the complete settings and both
         // address lists, so anything not fetched here would go out with the defaults of a new
         // TServerConfig.
         S.admin->GetRemoteConfig(config, authorized, blocked);
         config.MaxConnections = 40;
         blocked.Add("10.0.0.9");
         S.admin->ModifyRemoteConfig(config, authorized, blocked);
         EXPECT_EQ(S.server.Config().GetServer().Settings.MaxConnections, 40);
         // The new list applies to the running server without a restart, and the loopback address
         // stays allowed.
         EXPECT_FALSE(S.server.Config().CheckIPAddress("10.0.0.9"));
         EXPECT_TRUE(S.server.Config().CheckIPAddress("127.0.0.1"));
       }},
      {"GetRemoteLogCount", 1070, [](Stage& S) { EXPECT_GT(S.admin->GetRemoteLogCount(), 0); }},
      {"GetRemoteLogRecord", 1080,
       [](Stage& S) {
         // Log records are numbered from 1 on the wire, so number 1 is the front of the server's
         // own log.
         const TDataLogRecord first = S.server.Log().front();
         const TDataLogRecord record = S.admin->GetRemoteLogRecord(1);
         EXPECT_EQ(record.Text, first.Text);
         EXPECT_EQ(record.EventType, first.EventType);
         EXPECT_EQ(record.Category, first.Category);
         EXPECT_FALSE(record.Text.empty());
       }},
      {"StartRemoteServer", 1110,
       [](Stage& S) {
         // Stopped on the server object itself, so that the start is the one step that travels as
         // a request. The administration port still answers, or the start could not arrive.
         S.server.Server().StopMainServer();
         S.admin->StartRemoteServer();
         EXPECT_FALSE(S.server.Server().Stopped());
         // Stopped() only reports a state; the login shows that the main port accepts connections
         // again.
         EXPECT_TRUE(S.LogsIn("Bert", "alt")) << "main port " << S.server.MainPort();
       }},
      {"StopRemoteServer", 1120,
       [](Stage& S) {
         // Noted before the stop, so that the attempt below goes to the port that was in use.
         const uint16_t port = S.server.MainPort();
         S.admin->StopRemoteServer();
         EXPECT_TRUE(S.server.Server().Stopped());
         // Builds a Client directly instead of calling LogsIn, because the error code matters: the
         // connection itself must fail, not the login.
         EXPECT_EQ(testkit::EngineErrorCode([&] { Client(port, false, nullptr, "Bert", "alt"); }),
                   NIMBRA_REMOTECONNECT);
         EXPECT_TRUE(S.admin_client->session.Remote().Connected());  // the administration goes on
       }},
      {"GetRemoteUpTime", 1130, [](Stage& S) { EXPECT_GE(S.admin->GetRemoteUpTime(), 0); }},
      {"GetRemoteMemoryUsage", 1140,
       [](Stage& S) { EXPECT_EQ(S.admin->GetRemoteMemoryUsage(), S.server.Server().GetMemoryUsage()); }},
      {"GetRemoteMainPort", 1150, [](Stage& S) { EXPECT_EQ(S.admin->GetRemoteMainPort(), S.server.MainPort()); }},
      {"GetRemoteAdminPort", 1160, [](Stage& S) { EXPECT_EQ(S.admin->GetRemoteAdminPort(), S.server.AdminPort()); }},
      {"GetRemoteMainAddress", 1170,
       [](Stage& S) { EXPECT_EQ(S.admin->GetRemoteMainAddress(), S.server.Server().MainAddress()); }},
      // The server has no handler for the two thread cache sizes: its
      // refusal comes back and the session goes on.
      {"GetRemoteMainThreadCacheSize", 1171,
       [](Stage& S) {
         EXPECT_EQ(testkit::EngineErrorCode([&] { S.admin->GetRemoteMainThreadCacheSize(); }),
                   NIMBRA_REMOTEINVREQUEST);
         EXPECT_TRUE(S.admin_client->session.Remote().Connected());
       }},
      {"GetRemoteAdminAddress", 1180,
       [](Stage& S) { EXPECT_EQ(S.admin->GetRemoteAdminAddress(), S.server.Server().AdminAddress()); }},
      {"GetRemoteAdminThreadCacheSize", 1181,
       [](Stage& S) {
         EXPECT_EQ(testkit::EngineErrorCode([&] { S.admin->GetRemoteAdminThreadCacheSize(); }),
                   NIMBRA_REMOTEINVREQUEST);
         EXPECT_TRUE(S.admin_client->session.Remote().Connected());
       }},
      // The administration port answers the name with the description.
      {"GetRemoteServerName", 1090,
       [](Stage& S) {
         EXPECT_EQ(S.data->GetRemoteServerName(), S.server.Server().Name());
         EXPECT_EQ(S.admin->GetRemoteServerName(), S.server.Server().Description());
       }},
      {"GetRemoteServerDescription", 1100,
       [](Stage& S) { EXPECT_EQ(S.admin->GetRemoteServerDescription(), S.server.Server().Description()); }},
      {"GetRemoteSessionCount", 1190, [](Stage& S) { EXPECT_EQ(S.admin->GetRemoteSessionCount(), 1); }},
      {"GetRemoteConnectedSessionCount", 1200,
       [](Stage& S) { EXPECT_EQ(S.admin->GetRemoteConnectedSessionCount(), 1); }},
      {"GetRemoteSessionInfo", 1210,
       [](Stage& S) {
         TServerSessionInfo info;
         // Sessions are numbered from 1. The stage's database session is the one found here; the
         // administrator's own is not counted, which is also why the two count rows expect 1. A
         // failing ASSERT leaves this lambda, and RunOperations carries on.
         ASSERT_TRUE(S.admin->GetRemoteSessionInfo(1, info));
         EXPECT_EQ(info.SessionID, S.data_client->session.Remote().RemoteID());
         EXPECT_EQ(info.UserName, "Admin");
         EXPECT_FALSE(info.Encrypted);
       }},
      {"DisconnectRemoteSession", 1220,
       [](Stage& S) {
         EXPECT_TRUE(S.admin->DisconnectRemoteSession(S.data_client->session.Remote().RemoteID()));
         // The server notices the closed connection in its own time, so the count is waited for.
         // The number of connected sessions falls to 0, while the number of sessions stays at 1.
         EXPECT_TRUE(testkit::WaitUntil([&] { return S.server.Server().GetConnectedServerSessionCount() == 0; }));
         EXPECT_EQ(S.server.Server().GetServerSessionCount(), 1);  // kept for a reconnect
       }},
      {"RemoveRemoteSession", 1230,
       [](Stage& S) {
         // Kept in a variable, since the id is needed again after the session is gone.
         const int32_t id = S.data_client->session.Remote().RemoteID();
         EXPECT_TRUE(S.admin->RemoveRemoteSession(id));
         // A removal takes the session itself and not just its connection, so the count is 0
         // without waiting. A second call with the same id finds nothing and returns false.
         EXPECT_EQ(S.server.Server().GetServerSessionCount(), 0);
         EXPECT_FALSE(S.admin->RemoveRemoteSession(id));
       }},
      {"GetRemoteDateTime", 1240, [](Stage& S) { EXPECT_GT(S.admin->GetRemoteDateTime(), 40000); }},
      {"GetRemoteUTCDateTime", 1250, [](Stage& S) { EXPECT_GT(S.admin->GetRemoteUTCDateTime(), 40000); }},
      {"CallRemoteProcedure", 1251,
       [](Stage& S) {
         // Goes over the database session, whose user Admin got the execute right in the setup.
         // The memo comes back doubled: 3 characters in, 6 out.
         const TPackedParams output = S.data->CallRemoteProcedure(kProcedure, testkit::MemoParameter(3));
         ASSERT_EQ(output.LongValues.size(), 1u);
         EXPECT_EQ(output.LongValues[0], "mmmmmm");
         // One request must run the procedure exactly once.
         EXPECT_EQ(S.procedure.Names().size(), 1u);
       }},
  };
  return kOperations;
}

// The Stage is built inside the loop, so each row starts from the same data and the previous
// server is gone before the next one starts. The price is a server and two logins per row.
// SCOPED_TRACE adds the row's name to failures reported from inside the lambda.
void RunOperations(const std::vector<Operation>& Operations) {
  for (const Operation& op : Operations) {
    SCOPED_TRACE(op.name);
    Stage stage;
    op.run(stage);
    // Comes after run, as the row's own request is sent there. An ASSERT that fails in the lambda
    // does not skip this check.
    EXPECT_TRUE(stage.log.Sent(op.code)) << "request " << op.code << " was not sent";
  }
}

TEST(RemoteAdministrationOperations, EachConfigurationOperationTakesEffectOnTheServer) {
  RunOperations(ConfigurationOperations());
}

TEST(RemoteAdministrationOperations, EachServerOperationTakesEffectOnTheServer) { RunOperations(ServerOperations()); }

// The two tables list every operation of the administration once: the 55
// request codes from 840 to 1251.
TEST(RemoteAdministrationOperations, TheTablesNameEveryOperationOnce) {
  // Sets, so two rows that share a code or a name make the matching set smaller.
  std::set<uint16_t> codes;
  std::set<std::string> names;
  for (const auto* table : {&ConfigurationOperations(), &ServerOperations()}) {
    for (const Operation& op : *table) {
      codes.insert(op.code);
      names.insert(op.name);
    }
  }
  // The 26 configuration rows and 29 server rows make 55. If a copied row got a new name but kept
  // its old code, 54 codes would stand against 55 names. A new operation needs a row in one of the
  // tables and both numbers raised.
  EXPECT_EQ(codes.size(), 55u);
  EXPECT_EQ(names.size(), 55u);
}

}  // namespace
}  // namespace nimbra::remote_administration_operations_test
