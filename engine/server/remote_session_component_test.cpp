// The session component as a client of a server in this process: the start
// and stop of a remote session with its traces, the session parameters
// sent once per change, the login bridge, server procedures through
// RemoteParams, and the administration operations on the administration
// port.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/components/nimbra_session.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/remote_administration.h"
#include "engine/server/config_items.h"
#include "engine/server/configuration.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/os_services.h"
#include "engine/wire/tcp_socket.h"
#include "engine/wire/wire_format.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"
#include "testkit/doubling_procedure.h"
#include "testkit/engine_error_code.h"
#include "testkit/field_definition.h"
#include "testkit/in_process_server.h"
#include "testkit/scripted_peer.h"
#include "testkit/tcp_fault_proxy.h"

namespace nimbra::remote_session_component_test {
namespace {

// These request codes are matched against RemoteRequestID in the recorded traces, and the scripted
// peer further down expects the same codes on the wire.
constexpr uint16_t kLogin = 20;
constexpr uint16_t kLogout = 30;
constexpr uint16_t kSessionParams = 40;
constexpr uint16_t kProcedureCall = 1251;
constexpr const char* kProcedure = "Verdoppeln";
// The tests compare these two texts in full, so any change to the component's wording has to be
// made here too.
constexpr const char* kInactive = "Cannot perform this operation on an inactive session";
constexpr const char* kActive = "Cannot perform this operation on an active session";

// Sets up a remote session but leaves it closed, because settings such as the port, user and type
// are refused once it is active. Each test can still change them before it calls Open.
class RemoteSessionComponentTest : public testkit::ComponentTest {
 protected:
  // The procedure and Admin's right to execute it are registered before any session logs in, so
  // every test can call it without further setup.
  RemoteSessionComponentTest() {
    server.Config().AddProcedure(kProcedure, "doubles its parameters");
    server.Config().AddProcedureUser(kProcedure, "Admin", RightBit(prExecute));
    session.SetSessionName("Fern");
    session.SetSessionType(stRemote);
    session.SetRemotePort(server.MainPort());
    session.SetRemoteUser("Admin");
    session.SetRemotePassword(testkit::kDefaultAdminPassword);
    session.SetRemoteTrace(true);
    // Each trace is copied under the mutex, since Traced reads the same vector under it. The
    // handler captures the fixture, so the fixture's other members must still exist whenever the
    // session traces something.
    session.OnRemoteTrace = [this](TNIMBRASession&, const TTraceRecord& Record) {
      std::lock_guard lock(section);
      traces.push_back(Record);
    };
  }

  // Counts the traces of one event type. The default code 0xffff stands for every request code, so
  // Traced(teRequest) counts all requests and Traced(teRequest, kLogin) only the logins. Each
  // comparison adds 0 or 1 to n. It takes the mutex itself, so a caller must not already hold it.
  int Traced(TTraceEventType Type, uint16_t Code = 0xffff) {
    std::lock_guard lock(section);
    int n = 0;
    for (const TTraceRecord& r : traces) n += r.EventType == Type && (Code == 0xffff || r.RemoteRequestID == Code);
    return n;
  }

  // The order of these members matters. The procedure needs the server's engine, so the server
  // comes first. The session comes last and is therefore destroyed first, while the server it
  // talks to and the mutex and vector its trace handler uses still exist.
  testkit::InProcessServer server;
  testkit::DoublingProcedure procedure{server.Engine()};
  std::mutex section;
  std::vector<TTraceRecord> traces;
  TNIMBRASession session;
};

TEST_F(RemoteSessionComponentTest, StartAndStopTraceEachRequestAndItsReply) {
  session.Open();
  ASSERT_TRUE(session.Active());
  EXPECT_TRUE(session.Handle()->IsRemote());
  EXPECT_EQ(session.CurrentRemoteUser(), "Admin");
  EXPECT_NE(session.CurrentRemoteID(), 0);
  // The component must report the ID its engine session holds, not one of its own.
  EXPECT_EQ(session.CurrentRemoteID(), session.Handle()->Remote().RemoteID());
  EXPECT_EQ(session.GetRemoteEngineVersion(), "4.44 Build 3");
  // The bridges are installed once connected, so the connect itself is not
  // traced to the component.
  EXPECT_EQ(Traced(teConnect), 0);
  EXPECT_EQ(Traced(teRequest, kLogin), 1);
  EXPECT_EQ(Traced(teRequest, kSessionParams), 1);
  // With no code given, both counts cover all requests, so a request left without a traced reply,
  // or a reply traced twice, would upset the balance.
  EXPECT_EQ(Traced(teRequest), Traced(teReply));

  session.Close();
  EXPECT_FALSE(session.Active());
  // Closing resets the identity to an empty user and ID 0, so a caller cannot take the values of
  // the ended session for current ones.
  EXPECT_EQ(session.CurrentRemoteUser(), "");
  EXPECT_EQ(session.CurrentRemoteID(), 0);
  EXPECT_EQ(Traced(teRequest, kLogout), 1);
  EXPECT_EQ(Traced(teDisconnect), 1);
  // A new start traces anew.
  traces.clear();
  session.Open();
  EXPECT_EQ(Traced(teRequest, kLogin), 1);
}

TEST_F(RemoteSessionComponentTest, TheUserTravelsAsCp1252AndComesBackToTheComponentAsUtf8) {
  // The server's configuration holds names in CP1252, where the ü is the single byte FC. The hex
  // escape ends there because the following r is no hex digit. The component takes and returns
  // UTF-8, so the same name is written differently on the two sides.
  server.Config().AddUser("J\xFCrgen", {.Password = "geheim", .Description = "", .Administrator = false});
  session.SetRemoteUser("Jürgen");
  session.SetRemotePassword("geheim");
  session.Open();
  EXPECT_EQ(session.CurrentRemoteUser(), "Jürgen");
  EXPECT_EQ(session.Handle()->UserName(), "J\xFCrgen");
  // The lock is held to the end of the test. No call that traces may follow it in this scope,
  // because the trace handler locks the same mutex, which is not recursive.
  std::lock_guard lock(section);
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(traces.back().RemoteUser, "Jürgen");
  const TTraceRecordBytes bytes = PackTraceRecord(traces.back());
  EXPECT_EQ(bytes[787], 7);  // "Jürgen" in UTF-8 takes 7 bytes
}

// The expected 3 requests are one from Open, one from the first SetLockRetryCount(3) and one from
// the first SetStrictChangeDetection(true). The two repeated calls change nothing and the ignored
// progress value sends nothing.
TEST_F(RemoteSessionComponentTest, TheSessionParametersGoOncePerChange) {
  session.Open();
  session.SetLockRetryCount(3);
  session.SetLockRetryCount(3);
  session.SetStrictChangeDetection(true);
  session.SetStrictChangeDetection(true);
  session.SetProgressSteps(150);  // ignored
  EXPECT_EQ(Traced(teRequest, kSessionParams), 3);
  EXPECT_EQ(session.Handle()->LockRetries(), 3);
}

TEST_F(RemoteSessionComponentTest, RemoteOnlySettingsAreRefusedWhileActiveUnlessUnchanged) {
  session.Open();
  EXPECT_EQ(testkit::DatabaseErrorText([&] { session.SetRemotePort(1); }), kActive);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { session.SetRemoteUser("Bert"); }), kActive);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { session.SetRemoteEncryption(true); }), kActive);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { session.SetSessionType(stLocal); }), kActive);
  // The port is set to the value it already has, so nothing is raised and the error text is empty.
  // The refusal depends on a change of value, not on the call itself.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { session.SetRemotePort(server.MainPort()); }), "");
  // Unlike the settings above, the timeout is not refused on an active session, but the running
  // engine session keeps its 60.
  session.SetRemoteTimeout(10);
  EXPECT_EQ(session.Handle()->Remote().Settings().TimeOut, 60);
}

TEST_F(RemoteSessionComponentTest, WithoutCredentialsOrLoginHandlerTheStartAbortsSilently) {
  session.SetRemotePassword("");
  // With an empty password and nobody to ask, Open raises EAbort, the exception that by convention
  // ends an operation without an error message.
  EXPECT_THROW(session.Open(), plat::EAbort);
  EXPECT_FALSE(session.Active());

  std::vector<std::string> asked;
  // The handler receives the configured user and fills in only the password. Continue arrives
  // already true, so a handler that leaves it alone lets the login go on.
  session.OnRemoteLogin = [&](TNIMBRASession&, std::string& User, std::string& Password, bool& Continue) {
    asked.push_back(User);
    Password = testkit::kDefaultAdminPassword;
    EXPECT_TRUE(Continue);
  };
  session.Open();
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(asked, std::vector<std::string>{"Admin"});
  // The login bridge is only there around the login.
  session.Handle()->Remote().Disconnect();
  session.Handle()->Remote().Reconnect();
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(RemoteSessionComponentTest, AFailedLoginLeavesTheSessionInactive) {
  session.SetRemotePassword("falsch");
  // The handler gives the same wrong password again, so asking it cannot rescue the login. Open
  // then has to end with the engine's code for a refused login rather than with a silent abort.
  session.OnRemoteLogin = [](TNIMBRASession&, std::string&, std::string& Password, bool&) { Password = "falsch"; };
  EXPECT_EQ(testkit::EngineErrorCode([&] { session.Open(); }), NIMBRA_REMOTEINVLOGIN);
  EXPECT_FALSE(session.Active());
}

// The output of a call takes the place of the input in RemoteParams. That makes a second call work
// on the first one's results: Anzahl goes from 21 to 42 and then to 84.
TEST_F(RemoteSessionComponentTest, AProcedureReplacesTheRemoteParams) {
  session.Open();
  session.RemoteParams().CreateParam(plat::ftInteger, "Anzahl").SetAsInteger(21);
  session.RemoteParams().CreateParam(plat::ftMemo, "Notiz").SetAsMemo("Grüße ");
  // 70000 bytes are more than a 16-bit length can express (65535), and the doubled reply of 140000
  // even more so, which makes this parameter a check on large values in both directions.
  session.RemoteParams().CreateParam(plat::ftBlob, "Bild").SetAsBlob(std::string(70000, '\x89'));
  std::vector<std::string> statuses;
  session.OnRemoteProcedureProgress = [&](TNIMBRASession&, const std::string& Status, uint16_t, bool&) {
    statuses.push_back(Status);
  };
  session.CallRemoteProcedure(kProcedure);
  ASSERT_EQ(session.RemoteParams().Count(), 3);
  EXPECT_EQ(session.RemoteParamByName("Anzahl").AsInteger(), 42);
  EXPECT_EQ(session.RemoteParamByName("Notiz").AsMemo(), "Grüße Grüße ");
  EXPECT_EQ(session.RemoteParamByName("Bild").AsBlob(), std::string(140000, '\x89'));
  EXPECT_EQ(statuses, std::vector<std::string>{"Halbzeit"});
  EXPECT_FALSE(procedure.Aborted());

  // Setting Abort only tells the procedure that the client wants to stop. This procedure records
  // the wish and still returns its doubled parameters, so Anzahl is 84 afterwards.
  session.OnRemoteProcedureProgress = [](TNIMBRASession&, const std::string&, uint16_t, bool& Abort) {
    Abort = true;
  };
  session.CallRemoteProcedure(kProcedure);
  EXPECT_TRUE(procedure.Aborted());
  EXPECT_EQ(session.RemoteParamByName("Anzahl").AsInteger(), 84);
}

TEST_F(RemoteSessionComponentTest, MoreThan1023ParametersAreRefusedBeforeAnyRequest) {
  // Both calls are refused on a session that was never opened, before the number of parameters
  // plays any part.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { session.CallRemoteProcedure(kProcedure); }), kInactive);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { session.RemoveAllRemoteMemoryTables(); }), kInactive);
  session.Open();
  // 1024 parameters are one more than the limit of 1023. The names P0 to P1023 keep them distinct.
  for (int i = 0; i < 1024; ++i) session.RemoteParams().CreateParam(plat::ftInteger, "P" + std::to_string(i)).SetAsInteger(i);
  const std::string text = testkit::DatabaseErrorText([&] { session.CallRemoteProcedure(kProcedure); });
  EXPECT_NE(text.find("1023"), std::string::npos) << text;
  // The refusal comes from the client: no procedure request was traced, and the parameters are all
  // still there. The successful call at the end of the test shows that the session remains usable.
  EXPECT_EQ(Traced(teRequest, kProcedureCall), 0);
  EXPECT_EQ(session.RemoteParams().Count(), 1024);
  session.RemoveAllRemoteMemoryTables();
}

TEST_F(RemoteSessionComponentTest, TheOtherBridgesReachTheirEvents) {
  // The session connects through the proxy instead of directly to the server, so that a reply can
  // be held back later. The port has to be set before Open.
  testkit::TcpFaultProxy proxy(server.MainPort());
  session.SetRemotePort(proxy.Port());
  std::vector<std::string> events;
  session.OnRemoteTimeout = [&](TNIMBRASession&, bool& StayConnected) {
    events.push_back("timeout");
    StayConnected = true;
  };
  // The number of events decides the answer. After the timeout, the first reconnect makes the size
  // 2, so Continue is true and the request goes through. The second makes it 3, so Continue is
  // false and the call ends in EAbort.
  session.OnRemoteReconnect = [&](TNIMBRASession&, bool& Continue, bool&) {
    events.push_back("reconnect");
    Continue = events.size() < 3;
  };
  int sent = 0, received = 0;
  // Only reports of exactly 100 percent are counted, as the comparison adds 1 for those and 0 for
  // the rest. How many intermediate reports arrive does not matter to the test.
  session.OnRemoteSendProgress = [&](TNIMBRASession&, int32_t, uint16_t Percent) { sent += Percent == 100; };
  session.OnRemoteReceiveProgress = [&](TNIMBRASession&, int32_t, uint16_t Percent) { received += Percent == 100; };
  session.Open();
  // Waits below the component's minimum are set on the engine session.
  session.Handle()->Remote().Settings().TimeOut = 1;
  // Armed only after Open, so the delay falls on the reply to GetRemoteDateTime and not on the
  // login. The 1500 ms outlast the wait of 1 once, and since the handler stays connected, the late
  // reply is still accepted.
  proxy.Arm({.Kind = testkit::ProxyFault::kDelayReply, .DelayMs = 1500});
  session.GetRemoteDateTime();
  EXPECT_EQ(events, std::vector<std::string>{"timeout"});
  EXPECT_GE(sent, 1);
  EXPECT_GE(received, 1);

  session.Handle()->Remote().Disconnect();
  session.GetRemoteDateTime();
  EXPECT_EQ(events, (std::vector<std::string>{"timeout", "reconnect"}));
  session.Handle()->Remote().Disconnect();
  EXPECT_THROW(session.GetRemoteDateTime(), plat::EAbort);
  EXPECT_EQ(events.size(), 3u);
  // The logout of the stop would ask again, after events is gone.
  session.OnRemoteReconnect = nullptr;
}

// A server whose procedure output is malformed: an integer parameter with
// a DataSize of 6.
TEST_F(RemoteSessionComponentTest, RemoveAllRemoteMemoryTablesDropsThoseOfThisComputer) {
  TDataEngine& engine = server.Engine();
  const std::string mine = GetComputerNameText() + "4711/Kunden.dat";
  // This name contains the computer's name but does not begin with it. It must survive, which
  // shows that tables are picked by the start of their name and not by the text occurring anywhere
  // in it.
  const std::string other = "X" + GetComputerNameText() + "12/Lager.dat";
  for (const std::string& name : {mine, other}) {
    TBaseFile* file = nullptr;
    ASSERT_GT(engine.CreateFile(name, true, file, false, false), 0) << name;
    engine.CloseFile(file, true, 1);
  }
  session.Open();
  session.RemoveAllRemoteMemoryTables();
  EXPECT_FALSE(engine.FileExists(mine, true, false));
  EXPECT_TRUE(engine.FileExists(other, true, false));
}

TEST_F(RemoteSessionComponentTest, AServerThatIsNotThereGives11280AndLeavesTheSessionInactive) {
  nimbra::TTcpListener closed;
  // Port 0 lets the system choose a free port. The number is read while the listener is open, and
  // the listener is then closed, so the session dials a port on which nothing listens any more.
  ASSERT_TRUE(closed.Listen("127.0.0.1", 0));
  session.SetRemotePort(closed.Port());
  closed.Close();
  EXPECT_EQ(testkit::EngineErrorCode([&] { session.Open(); }), NIMBRA_REMOTECONNECT);
  EXPECT_FALSE(session.Active());
}

// Derives from the plain component fixture, as its test needs no real server: a scripted peer
// plays that part.
class RemoteSessionComponentPeerTest : public testkit::ComponentTest {};

TEST_F(RemoteSessionComponentPeerTest, AMalformedProcedureOutputLeavesTheRemoteParamsAsTheyWere) {
  // The peer follows the client's requests in their fixed order: connect, login, session
  // parameters, then the procedure call. Another request sent at the start of a session would have
  // to be added here as well.
  testkit::ScriptedPeer peer({[](testkit::PeerConnection& P) {
    P.AnswerConnect();
    P.AnswerLogin();
    P.Expect(kSessionParams);
    P.Reply(0);
    P.Expect(kProcedureCall);
    // The reply holds the parameter count, then one encoded definition, then that parameter's
    // value. Only the DataSize departs from a regular integer parameter.
    P.Reply(0, [](TWireWriter& W) {
      W.PackInt<uint16_t>(1);
      TFieldDefinition d = testkit::ParameterDefinition(1, "Anzahl", kTypeInteger);
      d.DataSize = 6;
      uint8_t bytes[kFieldDefinitionSize] = {};
      EncodeFieldDefinition(d, bytes);
      W.Pack(bytes, sizeof bytes);
      // The length is passed explicitly because the literal contains zero bytes, at which a C
      // string would end after its first character.
      W.Pack("\1\0\0\0\0\0\0", 7);
    });
  }});
  {
    // The session lives in an inner block, so it is gone before peer.Finish() is called and the
    // failures are examined.
    TNIMBRASession session;
    session.SetSessionName("Fern");
    session.SetSessionType(stRemote);
    session.SetRemotePort(peer.Port());
    session.SetRemoteUser("Admin");
    session.SetRemotePassword("pw");
    session.Open();
    session.RemoteParams().CreateParam(plat::ftInteger, "Eingabe").SetAsInteger(5);
    // The call must fail while RemoteParams still holds the input: Eingabe with its 5, and no
    // partly read output beside it.
    EXPECT_EQ(testkit::EngineErrorCode([&] { session.CallRemoteProcedure("Summieren"); }), NIMBRA_UNCOMPRESS);
    ASSERT_EQ(session.RemoteParams().Count(), 1);
    EXPECT_EQ(session.RemoteParamByName("Eingabe").AsInteger(), 5);
  }
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

// Reuses the whole setup of the base class but opens the session in the constructor, so these
// tests start connected to the administration port.
class RemoteAdministrationComponentTest : public RemoteSessionComponentTest {
 protected:
  RemoteAdministrationComponentTest() {
    // The base constructor has already chosen the main port. Port and encryption are changed here
    // before Open, since both are refused on an active session.
    session.SetRemotePort(server.AdminPort());
    session.SetRemoteEncryption(true);
    session.Open();
  }
};

TEST_F(RemoteAdministrationComponentTest, GetRemoteConfigClearsTheListsWhichTheEngineSessionAppendsTo) {
  TRemoteConfig config;
  plat::TStringList authorized, blocked;
  TRemoteConfig changed;
  // The current configuration is read first and written back with two changes, so the modification
  // keeps the server's other settings.
  session.GetRemoteConfig(changed, authorized, blocked);
  changed.MaxConnections = 20;
  blocked.Clear();
  blocked.Add("10.1.1.1");
  blocked.Add("10.1.1.2");
  session.ModifyRemoteConfig(changed, authorized, blocked);
  blocked.Clear();
  session.GetRemoteConfig(config, authorized, blocked);
  // The second read into the same lists is the point of the test. The component clears them first,
  // so the two blocked addresses remain 2.
  session.GetRemoteConfig(config, authorized, blocked);
  EXPECT_EQ(blocked.Count(), 2);
  EXPECT_EQ(config.MaxConnections, 20);

  TRemoteAdministration engine_admin(*session.Handle());
  plat::TStringList engine_authorized, engine_blocked;
  engine_admin.GetRemoteConfig(config, engine_authorized, engine_blocked);
  // The same double read directly on the engine session appends each time, giving 2 + 2 = 4
  // entries. Code that uses this layer has to clear its lists itself.
  engine_admin.GetRemoteConfig(config, engine_authorized, engine_blocked);
  EXPECT_EQ(engine_blocked.Count(), 4);
}

TEST_F(RemoteAdministrationComponentTest, OperationsRoundTripWithTheirTextsAndTheServersRefusals) {
  session.AddRemoteUser("Jürgen", "geheim", "Büro", false, 4);
  std::string password, description;
  // Starts as true, the opposite of what was stored, so the check below fails if the call leaves
  // it untouched.
  bool is_administrator = true;
  uint16_t max_connections = 0;
  session.GetRemoteUser("Jürgen", password, description, is_administrator, max_connections);
  EXPECT_EQ(description, "Büro");
  EXPECT_FALSE(is_administrator);
  EXPECT_EQ(max_connections, 4);
  plat::TStringList names;
  // An old entry is put in beforehand to show that the list is replaced and not extended.
  names.Add("alt");
  session.GetRemoteUserNames(names);
  EXPECT_NE(names.IndexOf("Jürgen"), -1);
  EXPECT_EQ(names.IndexOf("alt"), -1);
  // The name alone makes a duplicate: the password, description and connection limit all differ
  // from the first call, and the server still refuses it.
  EXPECT_EQ(testkit::EngineErrorCode([&] { session.AddRemoteUser("Jürgen", "x", "", false, 1); }),
            NIMBRA_REMOTEDUPUSER);

  session.AddRemoteProcedureUser(kProcedure, "Jürgen", TProcedureRights{prExecute});
  TProcedureRights rights;
  session.GetRemoteProcedureUser(kProcedure, "Jürgen", rights);
  EXPECT_EQ(rights, TProcedureRights{prExecute});

  TRemoteEvent event;
  event.EventDescription = "Nächtliche Sicherung";
  event.EventRunType = rtDaily;
  event.EventInterval = 5;
  session.AddRemoteEvent("Sicherung", event);
  TRemoteEvent read;
  // Filled with another text so that a description left unread would be noticed.
  read.EventDescription = "alt";
  session.GetRemoteEvent("Sicherung", read);
  EXPECT_EQ(read.EventDescription, "Nächtliche Sicherung");
  EXPECT_EQ(read.EventRunType, rtDaily);
  EXPECT_EQ(read.EventInterval, 5);

  TRemoteSessionInfo info;
  // An unknown session ID gives false instead of an exception and leaves the caller's record as it
  // was, which the 77 makes visible.
  info.SessionID = 77;
  EXPECT_FALSE(session.GetRemoteSessionInfo(9999, info));
  EXPECT_EQ(info.SessionID, 77);
  EXPECT_EQ(session.GetRemoteServerName(), session.GetRemoteServerDescription());
  EXPECT_EQ(session.GetRemoteAdminPort(), server.AdminPort());
  // These two requests are refused by the server even on an administration session, and the
  // refusal reaches the caller as an engine error code.
  EXPECT_EQ(testkit::EngineErrorCode([&] { session.GetRemoteMainThreadCacheSize(); }), NIMBRA_REMOTEINVREQUEST);
  EXPECT_EQ(testkit::EngineErrorCode([&] { session.GetRemoteAdminThreadCacheSize(); }), NIMBRA_REMOTEINVREQUEST);
}

}  // namespace
}  // namespace nimbra::remote_session_component_test
