// Session requests over the wire against a real listener on loopback: the
// connect, reconnect and login refusals with their codes and logs, the
// version gates of the connect reply, process texts and login blocks that
// must be refused, session parameters, the own password, the in-memory
// tables of one computer, logout, and every request code on both ports
// before and after login.
#include "engine/server/server_thread.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/base_file.h"
#include "engine/server/data_server.h"
#include "engine/wire/request_table.h"
#include "engine/util/locale_compare.h"
#include "testkit/deadline.h"
#include "testkit/in_process_server.h"
#include "testkit/test_connection.h"
#include "testkit/wire_client.h"
#include "testkit/wire_requests.h"

namespace nimbra::server_thread_test {
namespace {

using testkit::InProcessServer;
using testkit::WireClient;
using testkit::WireClientOptions;
using testkit::WireReply;

// Drives a real server with hand-built protocol requests and checks what comes back: the reply
// code, the values behind it, and whether the server then closes the connection. Many tests also
// look behind the wire, at the server's session counts, log texts, configuration or engine files,
// since a reply code alone doesn't show what state was left. A request normally needs a connect
// and then a login on the same client, in that order, and a dropped session is taken up again by
// its handle and unique ID. The server handles its connections on its own threads, so effects of a
// closed client are polled for, not read at once.
constexpr const char* kAdminPassword = testkit::kDefaultAdminPassword;

// GoogleTest builds a new fixture object for each test, so sessions, settings and users of one
// test never reach the next.
class ServerThreadTest : public ::testing::Test {
 protected:
  // Uses EXPECT_ because the ASSERT_ macros return void and can't stand in a function with a
  // result. After a failed connect or login the caller therefore still gets a client, and its
  // later checks fail as well.
  std::unique_ptr<WireClient> LoggedIn(WireClientOptions Options = {}) {
    auto client = std::make_unique<WireClient>(Server->MainPort(), Options);
    EXPECT_EQ(client->Connect().Code, 0);
    EXPECT_EQ(client->Login("Admin", kAdminPassword).Code, 0);
    return client;
  }
  // The session with that handle, unlocked (the test is the only user).
  TServerSession* Session(int32_t Handle) { return Server->Server().AcquireServerSession(Handle, false); }

  // Started before the test body runs. Tests that need other start options build a server of their
  // own beside it.
  std::unique_ptr<InProcessServer> Server = std::make_unique<InProcessServer>(testkit::TestConnectionServer());
};

TEST_F(ServerThreadTest, AClientConnectsLogsInPingsAndLogsOut) {
  WireClient client(Server->MainPort());
  const WireReply connect = client.Connect();
  ASSERT_TRUE(connect.Received);
  EXPECT_EQ(connect.Code, 0);
  // Holds because this is the first session of a server made for this test; a client connected
  // earlier would shift the number.
  EXPECT_EQ(client.SessionHandle, 1);
  // 36 characters of a GUID with its hyphens, plus two braces.
  EXPECT_EQ(client.UniqueID.size(), 38u);
  // The other tests log in as "Admin"; the capitals here show that case doesn't matter in a user
  // name.
  EXPECT_EQ(client.Login("ADMIN", kAdminPassword).Code, 0);
  EXPECT_TRUE(client.Send(REQUEST_PING));
  // A ping has no reply, so silence has to be waited out. The session checks that follow show that
  // the ping didn't end the session either.
  EXPECT_FALSE(client.Read(200).Received);
  EXPECT_EQ(Server->Server().GetServerSessionCount(), 1);
  EXPECT_EQ(Session(1)->DataSession().Name(), "ADMIN_1");
  EXPECT_EQ(Session(1)->DataSession().Address(), "127.0.0.1");
  client.Logout();
  EXPECT_TRUE(client.PeerClosed());
  // The session is removed on the server's side after the connection ends, so an immediate
  // comparison could still see a count of 1.
  EXPECT_TRUE(testkit::WaitUntil([&] { return Server->Server().GetServerSessionCount() == 0; }));
  const std::vector<std::string> log = Server->LogTexts();
  for (const char* text : {"Connection accepted", "Login", "Connection closed", "Logout"}) {
    EXPECT_NE(std::find(log.begin(), log.end(), text), log.end()) << text;
  }
}

TEST_F(ServerThreadTest, TheConnectReplyFollowsTheClientVersion) {
  // Build and UniqueID tell whether the reply must carry that field for the given client version.
  struct Case {
    int64_t Version;
    uint16_t Code;
    bool Build;
    bool UniqueID;
  };
  // The versions sit at the edges: 39999 and 50000 are refused, 40000 is taken; 42200 gets no
  // build value but 42300 does; 43700 gets no unique ID but 43800 does. A changed gate shows up in
  // one of these pairs.
  for (const Case& c : {Case{39999, NIMBRA_REMOTEVERSION, false, false}, Case{50000, NIMBRA_REMOTEVERSION, false, false},
                        Case{40000, 0, false, false}, Case{42200, 0, false, false}, Case{42300, 0, true, false},
                        Case{43700, 0, true, false}, Case{43800, 0, true, true}, Case{49900, 0, true, true}}) {
    WireClient client(Server->MainPort(), {.Version = c.Version});
    WireReply reply = client.Connect();
    ASSERT_TRUE(reply.Received) << c.Version;
    EXPECT_EQ(reply.Code, c.Code) << c.Version;
    // A refusal is a bare code: no values follow it, and the server hangs up.
    if (c.Code != 0) {
      EXPECT_TRUE(reply.Reader.AtEnd());
      EXPECT_TRUE(client.PeerClosed());
      continue;
    }
    // The values must be read in the order they were packed, as each read moves the reader on. A
    // field sent to the wrong version would shift those after it or leave bytes over, which the
    // AtEnd check at the bottom catches.
    EXPECT_EQ(reply.Reader.UnpackInt<int32_t>(), client.SessionHandle);
    EXPECT_EQ(reply.Reader.UnpackInt<int64_t>(), 44400);
    if (c.Build) {
      EXPECT_EQ(reply.Reader.UnpackInt<int32_t>(), 3);
    }
    EXPECT_EQ(reply.Reader.UnpackString(), "NIMBRAVCLSTDSRC");
    if (c.UniqueID) {
      EXPECT_EQ(reply.Reader.UnpackString().size(), 38u);
    }
    EXPECT_TRUE(reply.Reader.AtEnd()) << c.Version;
  }
  EXPECT_TRUE(Server->Logged("Connection rejected, incorrect client version"));
}

TEST_F(ServerThreadTest, ProcessTextsThatCannotNameAFolderAreRefused) {
  // The literal is split on purpose: a hex escape takes in all hex digits after it, so "\x011"
  // would be the single character 0x11 and not 0x01 followed by "1".
  const std::string control = std::string("PC") + '\x01' + "1";
  // The 81-character text holds nothing but P, so its length alone must get it refused.
  for (const std::string& process : {std::string(), std::string(81, 'P'), std::string("a/b"), std::string("a\\b"),
                                     std::string("x*"), std::string("x?"), std::string("C:"), control}) {
    // Both opening requests carry the process text. No session 1 exists here, yet the reconnect
    // must get the code for a bad request and not NIMBRA_REMOTECONNECT, the one for a session that
    // can't be resumed: the text is judged before the session is looked up.
    for (bool reconnect : {false, true}) {
      WireClient client(Server->MainPort(), {.Process = process});
      const WireReply reply = reconnect ? client.Reconnect(1, "{x}") : client.Connect();
      EXPECT_EQ(reply.Code, NIMBRA_REMOTEINVREQUEST) << process;
      EXPECT_TRUE(reply.Reader.AtEnd());
      EXPECT_TRUE(client.PeerClosed()) << process;
    }
  }
  EXPECT_EQ(Server->Server().GetServerSessionCount(), 0);
}

TEST_F(ServerThreadTest, ConnectionRefusalsGiveTheirCodeLogAndClose) {
  // Arrange changes a server that is already running, so the cases also show that such changes
  // take effect without a restart.
  struct Case {
    const char* Name;
    std::function<void(InProcessServer&)> Arrange;
    uint16_t Code;
    const char* ConnectLog;
  };
  const std::vector<Case> cases = {
      {"server maximum", [](InProcessServer& S) { S.SetSettings([](TConfigSettings& T) { T.MaxConnections = 0; }); },
       NIMBRA_REMOTEMAXCONNECT, "Connection rejected, max connections reached"},
      {"blocked address",
       [](InProcessServer& S) {
         TConfigServer server = S.Config().GetServer();
         server.BlockedAddresses = {"127.0.0.*"};
         S.Config().ModifyServer(server);
       },
       NIMBRA_REMOTEADDRESSBLOCK, "Connection rejected, address is blocked"},
  };
  for (const Case& c : cases) {
    // A server for each case, so that the maximum of 0 can't hide the refusal by address.
    InProcessServer server;
    c.Arrange(server);
    WireClient client(server.MainPort());
    const WireReply reply = client.Connect();
    EXPECT_EQ(reply.Code, c.Code) << c.Name;
    EXPECT_TRUE(client.PeerClosed()) << c.Name;
    EXPECT_TRUE(server.Logged(c.ConnectLog)) << c.Name;
    // The refused client's connection is closed, so the reconnect needs a new one.
    WireClient again(server.MainPort());
    EXPECT_EQ(again.Reconnect(1, "{x}").Code, c.Code) << c.Name;
    // Builds "Re-Connection rejected, ..." and then lowers the C at index 3, which gives the
    // logged "Re-connection rejected, ...".
    std::string reconnect_log = std::string("Re-") + c.ConnectLog;
    reconnect_log.replace(3, 1, "c");
    EXPECT_TRUE(server.Logged(reconnect_log)) << reconnect_log;
    const std::vector<TDataLogRecord> log = server.Log();
    const auto record = std::find_if(log.begin(), log.end(), [&](const TDataLogRecord& R) { return R.Text == c.ConnectLog; });
    ASSERT_NE(record, log.end());
    EXPECT_EQ(record->Category, lcWarning);
    // Zero, because the refusal comes before a session exists; the address is what identifies the
    // client in the log.
    EXPECT_EQ(record->ClientSession, 0);
    EXPECT_EQ(record->ClientAddress, "127.0.0.1");
  }
}

TEST_F(ServerThreadTest, AnEncryptedOnlyServerRefusesPlainClients) {
  testkit::InProcessServerOptions options;
  options.EncryptedOnly = true;
  InProcessServer server(options);
  WireClient plain(server.MainPort());
  EXPECT_EQ(plain.Connect().Code, NIMBRA_REMOTEENCRYPTREQ);
  EXPECT_TRUE(plain.PeerClosed());
  WireClient plain_again(server.MainPort());
  EXPECT_EQ(plain_again.Reconnect(1, "{x}").Code, NIMBRA_REMOTEENCRYPTREQ);
  EXPECT_TRUE(server.Logged("Connection rejected, encrypted connection required"));
  EXPECT_TRUE(server.Logged("Re-connection rejected, encrypted connection required"));

  // The same server must serve an encrypted client through connect, login and a request after
  // login, or the refusals above would prove little.
  WireClient encrypted(server.MainPort(), {.Encrypted = true});
  EXPECT_EQ(encrypted.Connect().Code, 0);
  EXPECT_EQ(encrypted.Login("Admin", kAdminPassword).Code, 0);
  EXPECT_EQ(encrypted.Request(REQUEST_SESSIONPARAMS, [](TWireWriter& W) {
    W.PackBool(true), W.PackBool(true), W.PackInt<uint8_t>(3), W.PackInt<uint16_t>(50), W.PackInt<uint8_t>(1),
        W.PackInt<uint16_t>(10);
  }).Code, 0);
}

// All attempts share one connection, so the login that succeeds near the end proves that none of
// the refusals before it closed it.
TEST_F(ServerThreadTest, LoginRefusalsKeepTheConnectionOpen) {
  WireClient client(Server->MainPort());
  ASSERT_EQ(client.Connect().Code, 0);
  EXPECT_EQ(client.Login("Admin", "wrong").Code, NIMBRA_REMOTEINVLOGIN);
  // An unknown user gets the same code as a wrong password, so the reply doesn't tell which names
  // exist.
  EXPECT_EQ(client.Login("Nobody", kAdminPassword).Code, NIMBRA_REMOTEINVLOGIN);
  // The leading byte claims a name of 40 characters where only 7 bytes follow.
  const std::vector<uint8_t> name_past_s = {40, 'A', 'd', 'm', 'i', 'n', 0, 0};
  // The name fits, 5 characters after its length byte, but the password then claims 9 characters
  // with one byte left.
  const std::vector<uint8_t> password_past_s = {5, 'A', 'd', 'm', 'i', 'n', 9, 'Q'};
  EXPECT_EQ(client.LoginRaw(0, {}).Code, NIMBRA_REMOTEINVLOGIN);
  EXPECT_EQ(client.LoginRaw(7, std::vector<uint8_t>(7, 0)).Code, NIMBRA_REMOTEINVLOGIN);
  // The size passed is 16 while only 8 bytes are given.
  EXPECT_EQ(client.LoginRaw(16, std::vector<uint8_t>(8, 0)).Code, NIMBRA_REMOTEINVLOGIN);
  EXPECT_EQ(client.LoginRaw(8, name_past_s).Code, NIMBRA_REMOTEINVLOGIN);
  EXPECT_EQ(client.LoginRaw(8, password_past_s).Code, NIMBRA_REMOTEINVLOGIN);
  EXPECT_TRUE(Server->Logged("Invalid login"));

  // Changed while the client is connected. With the right password the code must differ from that
  // of an invalid login, which shows that the denial is its own case.
  Server->SetSettings([](TConfigSettings& S) { S.DenyLogins = true; });
  EXPECT_EQ(client.Login("Admin", kAdminPassword).Code, NIMBRA_REMOTENOLOGIN);
  EXPECT_TRUE(Server->Logged("Login denied"));
  Server->SetSettings([](TConfigSettings& S) { S.DenyLogins = false; });
  ASSERT_EQ(client.Login("Admin", kAdminPassword).Code, 0);
  // A session that is already logged in can't log in again: that is a bad request, not a bad
  // login.
  EXPECT_EQ(client.Login("Admin", kAdminPassword).Code, NIMBRA_REMOTEINVREQUEST);
}

TEST_F(ServerThreadTest, AUserWithOneConnectionIsRefusedASecondUntilTheFirstCloses) {
  ASSERT_TRUE(Server->Config().AddUser("Eva", {.Password = "pw", .MaxConnections = 1}));
  // Held by pointer so that the test can close this connection midway by destroying the client.
  auto first = std::make_unique<WireClient>(Server->MainPort());
  ASSERT_EQ(first->Connect().Code, 0);
  ASSERT_EQ(first->Login("Eva", "pw").Code, 0);
  WireClient second(Server->MainPort());
  // Succeeds although Eva's only place is taken, because the server learns the user's name only at
  // login.
  ASSERT_EQ(second.Connect().Code, 0);
  EXPECT_EQ(second.Login("Eva", "pw").Code, NIMBRA_REMOTEMAXCONNECT);
  EXPECT_TRUE(Server->Logged("Connection rejected, max user connections reached"));
  first.reset();
  // The predicate itself logs in, on the same connection, until the server has noticed that the
  // first client is gone.
  EXPECT_TRUE(testkit::WaitUntil([&] { return second.Login("Eva", "pw").Code == 0; }));
}

TEST_F(ServerThreadTest, ServerMaximumAdmitsExactlyThatManyConnectedSessions) {
  Server->SetSettings([](TConfigSettings& S) { S.MaxConnections = 4; });
  // Keeps every client alive until the end; one that closed early could free its place and let a
  // further client in.
  std::vector<std::unique_ptr<WireClient>> clients;
  int accepted = 0, refused = 0;
  for (int i = 0; i < 9; ++i) {
    clients.push_back(std::make_unique<WireClient>(Server->MainPort()));
    const uint16_t code = clients.back()->Connect().Code;
    // The comparison adds 1 or 0. Both totals are checked, and 4 + 5 = 9 leaves no room for a
    // client that got some other code or no reply.
    accepted += code == 0;
    refused += code == NIMBRA_REMOTEMAXCONNECT;
  }
  EXPECT_EQ(accepted, 4);
  EXPECT_EQ(refused, 5);
}

TEST_F(ServerThreadTest, SessionParametersReachTheEngineSession) {
  auto client = LoggedIn();
  // Fields have no tags, so order and width of the packed values are the format: the comma
  // operator packs them strictly from left to right.
  const WireReply reply = client->Request(REQUEST_SESSIONPARAMS, [](TWireWriter& W) {
    W.PackBool(true), W.PackBool(true), W.PackInt<uint8_t>(3), W.PackInt<uint16_t>(250), W.PackInt<uint8_t>(1),
        W.PackInt<uint16_t>(10);
  });
  ASSERT_EQ(reply.Code, 0);
  TDataSession& session = Session(client->SessionHandle)->DataSession();
  EXPECT_TRUE(session.ForceBufferFlush());
  EXPECT_TRUE(session.StrictChangeDetection());
  EXPECT_EQ(session.LockRetries(), 3);
  EXPECT_EQ(session.LockWait(), 250);
  EXPECT_EQ(session.LockProtocol(), lpOptimistic);
  EXPECT_EQ(session.Progress(), 10);

  // The lock wait is packed in one byte instead of two, so the values no longer fit what the
  // server reads and the request is refused.
  const WireReply short_wait = client->Request(REQUEST_SESSIONPARAMS, [](TWireWriter& W) {
    W.PackBool(true), W.PackBool(true), W.PackInt<uint8_t>(3), W.PackInt<uint8_t>(1), W.PackInt<uint8_t>(1),
        W.PackInt<uint16_t>(10);
  });
  EXPECT_EQ(short_wait.Code, NIMBRA_UNCOMPRESS);
  // A correct request after the malformed one shows that the connection still works.
  EXPECT_EQ(client->Request(REQUEST_SESSIONPARAMS, [](TWireWriter& W) {
    W.PackBool(false), W.PackBool(false), W.PackInt<uint8_t>(1), W.PackInt<uint16_t>(1), W.PackInt<uint8_t>(0),
        W.PackInt<uint16_t>(1);
  }).Code, 0);
}

TEST_F(ServerThreadTest, TheOwnPasswordChangesOnlyForTheSessionsUser) {
  ASSERT_TRUE(Server->Config().AddUser("Eva", {.Password = "pw"}));
  WireClient client(Server->MainPort());
  ASSERT_EQ(client.Connect().Code, 0);
  ASSERT_EQ(client.Login("Eva", "pw").Code, 0);
  // Packs the user name first and then the new password, "neu" for each call.
  auto change = [&](const std::string& Name) {
    return client.Request(REQUEST_CHANGEOWNPASSWORD, [&](TWireWriter& W) {
      W.PackString(Name);
      W.PackString("neu");
    });
  };
  // Naming another user is answered as an unknown user, with the name sent back in the error
  // values, and the Admin password must still be the old one.
  WireReply other = change("Admin");
  EXPECT_EQ(other.Code, NIMBRA_REMOTENOUSER);
  EXPECT_EQ(UnpackErrorValues(other.Reader, kWireEngineVersion).UserName, "Admin");
  EXPECT_TRUE(Server->Config().LoginUser("Admin", kAdminPassword));
  // Succeeds for "EVA" since the name is compared with the session's user regardless of case.
  EXPECT_EQ(change("EVA").Code, 0);
  EXPECT_TRUE(Server->Config().LoginUser("Eva", "neu"));
}

TEST_F(ServerThreadTest, InMemoryTablesOfTheCallersComputerGoAndNoOthers) {
  // The process text decides which computer name this client may clear: PC4711 stands for the
  // computer "PC" with a number after it.
  auto client = LoggedIn({.Process = "PC4711"});
  TDataEngine& engine = Server->Engine();
  // A failed ASSERT_ leaves only this lambda, not the test, so the checks below would still run.
  auto make = [&](const std::string& Name) {
    TBaseFile* file = nullptr;
    ASSERT_GT(engine.CreateFile(Name, true, file, false, false), 0) << Name;
    engine.CloseFile(file, true, 1);
  };
  // PC99 belongs to the same computer under another number. PCLAB1 merely starts with the same
  // letters and must survive, as must OTHER12.
  for (const char* name : {"PC4711/Kunden.dat", "PC4711/Kunden.idx", "PC99/Lager.dat", "PCLAB1/Lager.dat",
                           "OTHER12/Lager.dat"}) {
    make(name);
  }
  auto drop = [&](const std::string& Computer) {
    return client->Request(REQUEST_DELALLMEMTABLES, [&](TWireWriter& W) { W.PackString(Computer); }).Code;
  };
  // A wildcard, a foreign computer and an empty name are refused, so a client can't reach beyond
  // its own tables.
  EXPECT_EQ(drop("*"), NIMBRA_REMOTEINVREQUEST);
  EXPECT_EQ(drop("OTHER"), NIMBRA_REMOTEINVREQUEST);
  EXPECT_EQ(drop(""), NIMBRA_REMOTEINVREQUEST);
  // Matches PC4711 and PC99 regardless of case: the name has to be followed by digits alone, which
  // "LAB1" is not.
  EXPECT_EQ(drop("pc"), 0);
  for (const char* gone : {"PC4711/Kunden.dat", "PC4711/Kunden.idx", "PC99/Lager.dat"}) {
    EXPECT_FALSE(engine.FileExists(gone, true, false)) << gone;
  }
  for (const char* kept : {"PCLAB1/Lager.dat", "OTHER12/Lager.dat"}) {
    EXPECT_TRUE(engine.FileExists(kept, true, false)) << kept;
  }
  // Nothing is left to remove, and that still counts as success.
  EXPECT_EQ(drop("PC"), 0);
}

TEST_F(ServerThreadTest, EveryCodeIsRefusedBeforeLoginAndOnTheAdministrationPort) {
  // Four stages of a connection: no session yet, connected without login, logged in, and the other
  // port. None of the requests in the loop may close them, as they are reused for each code.
  WireClient fresh(Server->MainPort());
  WireClient connected(Server->MainPort());
  ASSERT_EQ(connected.Connect().Code, 0);
  auto logged_in = LoggedIn();
  WireClient admin(Server->AdminPort());
  for (const TRequestInfo& info : RequestTable()) {
    const uint16_t code = info.Code;
    // Has no reply to compare; the pings are sent after the loop.
    if (code == REQUEST_PING) continue;
    // These would open, replace or end a session and so spoil the clients for the codes that
    // follow.
    if (code == REQUEST_CONNECTPARAMS || code == REQUEST_RECONNECT || code == REQUEST_LOGOUT) continue;
    EXPECT_EQ(fresh.Request(code).Code, NIMBRA_REMOTEINVREQUEST) << code;
    // Login is the one code left in the loop that a connected client may send before it is logged
    // in.
    if (code != REQUEST_LOGIN) {
      EXPECT_EQ(connected.Request(code).Code, NIMBRA_REMOTEINVREQUEST) << code;
    }
    const bool session_code = code == REQUEST_LOGIN || code == REQUEST_SESSIONPARAMS ||
                              code == REQUEST_DELALLMEMTABLES || code == REQUEST_CHANGEOWNPASSWORD;
    // A handler's request without its values: 15002, or success when it
    // takes none; a code without a handler: 11308.
    const testkit::WireRequestLayout* layout = testkit::FindLayout(code);
    const uint16_t handled = layout == nullptr ? NIMBRA_REMOTEINVREQUEST
                             : layout->Kinds.empty() ? 0
                                                     : NIMBRA_UNCOMPRESS;
    // For the session codes the layout plays no part: a second login is refused outright, while
    // the other three fail on their missing values.
    const uint16_t expected =
        session_code ? (code == REQUEST_LOGIN ? NIMBRA_REMOTEINVREQUEST : NIMBRA_UNCOMPRESS) : handled;
    EXPECT_EQ(logged_in->Request(code).Code, expected) << code;
    EXPECT_EQ(admin.Request(code).Code, NIMBRA_REMOTEINVREQUEST) << code;
  }
  for (uint16_t unknown : {65535, 770, 1171, 1181, 780}) {
    EXPECT_EQ(logged_in->Request(unknown).Code, NIMBRA_REMOTEINVREQUEST) << unknown;
  }
  for (WireClient* client : {&fresh, &admin, logged_in.get()}) {
    client->Send(REQUEST_PING);
    EXPECT_FALSE(client->Read(100).Received);
  }
}

TEST_F(ServerThreadTest, APingAsFirstMessageLeavesTheNextExchangePlain) {
  // The ping precedes the connect and carries a value. Neither may disturb the connect and login
  // of an encrypted client after it.
  WireClient client(Server->MainPort(), {.Encrypted = true});
  ASSERT_TRUE(client.Send(REQUEST_PING, [](TWireWriter& W) { W.PackString("ignored"); }));
  EXPECT_FALSE(client.Read(200).Received);
  EXPECT_EQ(client.Connect().Code, 0);
  EXPECT_EQ(client.Login("Admin", kAdminPassword).Code, 0);
}

TEST_F(ServerThreadTest, LogoutIsNotAnsweredAndTheConnectionEnds) {
  auto client = LoggedIn();
  client->Logout();
  EXPECT_FALSE(client->Read(300).Received);
  // The result of the send is ignored: a write to a connection the peer has closed can still
  // succeed locally. Only the missing reply counts.
  client->Send(REQUEST_SESSIONPARAMS);
  EXPECT_FALSE(client->Read(300).Received);
}

TEST_F(ServerThreadTest, ADroppedSessionResumesOnlyWithItsFullIdentity) {
  auto owner = LoggedIn({.Process = "PC4711", .Thread = 7});
  // The lock wait of 250 serves as a mark, by which the resumed session is recognised further
  // down.
  ASSERT_EQ(owner->Request(REQUEST_SESSIONPARAMS, [](TWireWriter& W) {
    W.PackBool(false), W.PackBool(false), W.PackInt<uint8_t>(3), W.PackInt<uint16_t>(250), W.PackInt<uint8_t>(0),
        W.PackInt<uint16_t>(10);
  }).Code, 0);
  const int32_t handle = owner->SessionHandle;
  const std::string id = owner->UniqueID;
  owner->Close();
  // The session outlives its connection: the connected count falls to 0 while the session count
  // stays at 1.
  ASSERT_TRUE(testkit::WaitUntil([&] { return Server->Server().GetConnectedServerSessionCount() == 0; }));
  EXPECT_EQ(Server->Server().GetServerSessionCount(), 1);
  EXPECT_FALSE(Session(handle)->DataSession().AskForPassword()) << "no connection: the default answer";

  struct Refused {
    const char* Name;
    WireClientOptions Options;
    std::string UniqueID;
  };
  // Each case is wrong in one point only. The last has the right ID and process, but its version
  // lies below 43800, where clients get no unique ID.
  for (const Refused& r : {Refused{"wrong unique ID", {.Process = "PC4711"}, "{00000000-0000-0000-0000-000000000000}"},
                           Refused{"empty unique ID", {.Process = "PC4711"}, ""},
                           Refused{"other process", {.Process = "PC4712"}, id},
                           Refused{"a 4.37 client", {.Version = 43700, .Process = "PC4711"}, id}}) {
    WireClient thief(Server->MainPort(), r.Options);
    EXPECT_EQ(thief.Reconnect(handle, r.UniqueID).Code, NIMBRA_REMOTECONNECT) << r.Name;
    EXPECT_TRUE(thief.PeerClosed()) << r.Name;
    // A refused attempt must not leave the session marked as connected, or the rightful client
    // could be shut out.
    EXPECT_FALSE(Session(handle)->Connected()) << r.Name;
  }
  EXPECT_TRUE(Server->Logged("Re-connection rejected, session not found"));

  auto logins = [&] {
    const std::vector<std::string> texts = Server->LogTexts();
    return std::count(texts.begin(), texts.end(), "Login");
  };
  const auto logins_before = logins();
  // The process differs in case and the thread is 99 instead of 7, so neither is part of the
  // identity that must match exactly.
  WireClient again(Server->MainPort(), {.Process = "pc4711", .Thread = 99});
  ASSERT_EQ(again.Reconnect(handle, id).Code, 0);
  TServerSession* session = Session(handle);
  EXPECT_EQ(session->UserName(), "Admin");
  EXPECT_EQ(session->DataSession().LockWait(), 250);
  EXPECT_EQ(logins(), logins_before) << "no new login";
  std::string path;
  // The path for in-memory tables still follows the process text, so the resumed client finds its
  // own tables.
  session->DataSession().DoGetPath("memory", path);
  EXPECT_TRUE(SameTextIgnoreCase(path, "PC4711")) << path;
  EXPECT_TRUE(Server->Logged("Re-connection accepted"));

  // A thief with the wrong identity leaves the owner's connection alone.
  WireClient thief(Server->MainPort(), {.Process = "PC4711"});
  EXPECT_EQ(thief.Reconnect(handle, "{bad}").Code, NIMBRA_REMOTECONNECT);
  EXPECT_EQ(again.Request(REQUEST_SESSIONPARAMS, [](TWireWriter& W) {
    W.PackBool(false), W.PackBool(false), W.PackInt<uint8_t>(3), W.PackInt<uint16_t>(250), W.PackInt<uint8_t>(0),
        W.PackInt<uint16_t>(10);
  }).Code, 0);

  // The handle, unique ID and process all match here, but the session never logged in and can't be
  // taken over.
  WireClient never(Server->MainPort(), {.Process = "PC5"});
  ASSERT_EQ(never.Connect().Code, 0);
  WireClient takeover(Server->MainPort(), {.Process = "PC5"});
  EXPECT_EQ(takeover.Reconnect(never.SessionHandle, never.UniqueID).Code, NIMBRA_REMOTECONNECT);
}

// Login, drop, reconnect and logout must together leave Eva's count where it began. With a limit
// of 1, a single count too many would lock her out.
TEST_F(ServerThreadTest, PerUserConnectionCountsEndAtZero) {
  ASSERT_TRUE(Server->Config().AddUser("Eva", {.Password = "pw", .MaxConnections = 1}));
  {
    WireClient first(Server->MainPort(), {.Process = "PC1"});
    ASSERT_EQ(first.Connect().Code, 0);
    ASSERT_EQ(first.Login("Eva", "pw").Code, 0);
    const int32_t handle = first.SessionHandle;
    const std::string id = first.UniqueID;
    first.Close();
    ASSERT_TRUE(testkit::WaitUntil([&] { return Server->Server().GetConnectedServerSessionCount() == 0; }));
    WireClient back(Server->MainPort(), {.Process = "PC1"});
    ASSERT_EQ(back.Reconnect(handle, id).Code, 0);
    back.Logout();
    EXPECT_TRUE(back.PeerClosed());
  }
  ASSERT_TRUE(testkit::WaitUntil([&] { return Server->Server().GetServerSessionCount() == 0; }));
  // One connection allowed: a fresh login works, so the count went back to 0.
  WireClient fresh(Server->MainPort());
  ASSERT_EQ(fresh.Connect().Code, 0);
  EXPECT_EQ(fresh.Login("Eva", "pw").Code, 0);
}

TEST_F(ServerThreadTest, ReconnectsRacingTheSweepStayConsistent) {
  // With no dead sessions allowed, a dropped session may be swept away at once, so each reconnect
  // below races the sweeper.
  Server->SetSettings([](TConfigSettings& S) { S.MaxDeadSessions = 0; });
  std::atomic<bool> stop{false};
  // Nothing between here and the join may return early, so no ASSERT_ belongs in the loop:
  // destroying a thread that hasn't been joined ends the program.
  std::thread sweeper([&] {
    while (!stop.load()) Server->Server().RemoveDeadSessions();
  });
  int resumed = 0;
  for (int round = 0; round < 15; ++round) {
    auto client = LoggedIn({.Process = "PC" + std::to_string(round)});
    const int32_t handle = client->SessionHandle;
    const std::string id = client->UniqueID;
    client->Close();
    WireClient again(Server->MainPort(), {.Process = "PC" + std::to_string(round)});
    const uint16_t code = again.Reconnect(handle, id).Code;
    // Either outcome is right, depending on whether the reconnect or the sweep reached the session
    // first; another code would mean a half-removed session.
    EXPECT_TRUE(code == 0 || code == NIMBRA_REMOTECONNECT) << code;
    resumed += code == 0;
  }
  stop.store(true);
  sweeper.join();
  // An upper bound of one per round, because the server may not yet have noticed that the last
  // clients closed.
  EXPECT_LE(Server->Server().GetConnectedServerSessionCount(), 15);
}

}  // namespace
}  // namespace nimbra::server_thread_test
