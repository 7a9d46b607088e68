// The administration port over the wire, byte for byte through the raw
// client on an encrypted connection: admission (encryption, version,
// address, administrators only, the user's connection limit), the dispatch
// walk of every code before connect, before login and logged in, every
// request of the handler table with its reply values and errors, the
// configuration file after each change, logout and reconnect, session
// control on sessions that are busy in a callback wait, and malformed values.
#include "engine/server/admin_thread.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/server/configuration.h"
#include "engine/server/data_server.h"
#include "engine/wire/request_table.h"
#include "engine/util/calendar.h"
#include "platform/rtl/clock.h"
#include "testkit/deadline.h"
#include "testkit/admin_requests.h"
#include "testkit/in_process_server.h"
#include "testkit/test_connection.h"
#include "testkit/wire_client.h"

namespace nimbra {
namespace {

using testkit::InProcessServer;
using testkit::WireClient;
using testkit::WireClientOptions;
using testkit::WireReply;

constexpr const char* kAdminPassword = testkit::kDefaultAdminPassword;

// The lambda keeps its own copy of the strings, because it runs later, when the request is built,
// and the caller's list is gone by then.
testkit::WireParams Strings(std::vector<std::string> Values) {
  return [Values](TWireWriter& W) {
    for (const std::string& value : Values) W.PackString(value);
  };
}

// Reads a 4-byte count and then that many strings. The reader is taken by reference and left just
// after the list, so two lists in one reply can be read one after the other.
std::vector<std::string> NameList(TWireReader& Reader) {
  std::vector<std::string> names(Reader.UnpackInt<int32_t>());
  for (std::string& name : names) name = Reader.UnpackString();
  return names;
}
// Lets a test pass the result of a request straight in. Inside, the reply has a name, so its
// reader binds to the overload above.
std::vector<std::string> NameList(WireReply&& Reply) {
  EXPECT_EQ(Reply.Code, 0);
  return NameList(Reply.Reader);
}

// Gives each test its own server with a fresh configuration and log, and helpers that connect to
// either port. Tests therefore may change users and settings without putting them back.
class AdminThreadTest : public ::testing::Test {
 protected:
  // Connects and logs in as the built-in administrator. The checks use EXPECT because the ASSERT
  // macros return without a value and cannot stand in a function that returns a client.
  std::unique_ptr<WireClient> Admin(WireClientOptions Options = {.Encrypted = true}) {
    auto client = std::make_unique<WireClient>(Server->AdminPort(), Options);
    EXPECT_EQ(client->Connect().Code, 0);
    EXPECT_EQ(client->Login("Admin", kAdminPassword).Code, 0);
    return client;
  }
  // Uses the database port with default options, so unencrypted; the process name keeps several
  // clients of one test apart.
  std::unique_ptr<WireClient> DatabaseClient(const std::string& Process) {
    auto client = std::make_unique<WireClient>(Server->MainPort(), WireClientOptions{.Process = Process});
    EXPECT_EQ(client->Connect().Code, 0);
    EXPECT_EQ(client->Login("Admin", kAdminPassword).Code, 0);
    return client;
  }
  // The configuration as the file holds it now.
  TConfigState Stored() {
    // Builds a separate configuration object and reads the file again, so the tests compare what
    // was written to disk and not what the server holds in memory.
    TConfiguration config(Server->Engine());
    config.SetConfigFileName(Server->Server().ConfigFileName());
    config.SetPassword(kDefaultConfigPassword);
    config.ReadFromFile();
    return config.State();
  }
  // Returns the first record with exactly this text. The pointer leads into log_, which the next
  // call replaces, so a record must be used before Logged is called again.
  const TDataLogRecord* Logged(const std::string& Text) {
    log_ = Server->Log();
    for (const TDataLogRecord& record : log_) {
      if (record.Text == Text) return &record;
    }
    return nullptr;
  }

  // Held by pointer so that a test can replace the server with one built with other times before
  // it connects.
  std::unique_ptr<InProcessServer> Server = std::make_unique<InProcessServer>(testkit::TestConnectionServer());

 private:
  std::vector<TDataLogRecord> log_;
};

// ---- Admission ----------------------------------------------------------------------------------------

TEST_F(AdminThreadTest, RefusedConnectionsGetTheirCodeAndLogAndClose) {
  // A log text that matches tells which admission test refused the client, since the order of
  // those tests decides the code.
  struct Case {
    const char* Name;
    WireClientOptions Options;
    bool Reconnect;
    uint16_t Code;
    const char* Log;
  };
  // The plain cases fail on encryption and the two version cases are encrypted, so each has a
  // single reason to be refused. The last one passes admission and fails only in the session
  // lookup.
  const std::vector<Case> cases = {
      {"plain", {}, false, NIMBRA_REMOTEENCRYPTREQ, "Admin connection rejected, encrypted connection required"},
      {"3.99", {.Version = 39999, .Encrypted = true}, false, NIMBRA_REMOTEVERSION,
       "Admin connection rejected, incorrect client version"},
      {"5.00", {.Version = 50000, .Encrypted = true}, false, NIMBRA_REMOTEVERSION,
       "Admin connection rejected, incorrect client version"},
      {"plain reconnect", {}, true, NIMBRA_REMOTEENCRYPTREQ,
       "Admin re-connection rejected, encrypted connection required"},
      {"unknown session", {.Encrypted = true}, true, NIMBRA_REMOTECONNECT,
       "Admin re-connection rejected, session not found"},
  };
  for (const Case& c : cases) {
    WireClient client(Server->AdminPort(), c.Options);
    // Handle 7 belongs to no session. For the plain reconnect it does not matter, because
    // encryption is tested before the handle is looked up.
    const WireReply reply = c.Reconnect ? client.Reconnect(7, "{x}") : client.Connect();
    EXPECT_EQ(reply.Code, c.Code) << c.Name;
    // A refusal carries its code and no values.
    EXPECT_TRUE(reply.Reader.AtEnd()) << c.Name;
    EXPECT_TRUE(client.PeerClosed()) << c.Name;
    const TDataLogRecord* record = Logged(c.Log);
    ASSERT_NE(record, nullptr) << c.Name;
    EXPECT_EQ(record->Category, lcWarning) << c.Name;
  }
  // Both ends of the accepted range: 40000 / 10000 and 49900 / 10000 are 4, while 39999 gives 3
  // and 50000 gives 5 in the cases above.
  for (int64_t version : {40000, 49900}) {
    WireClient client(Server->AdminPort(), {.Version = version, .Encrypted = true});
    EXPECT_EQ(client.Connect().Code, 0) << version;
  }
  TConfigServer server = Server->Config().GetServer();
  // The pattern covers the loopback address that the test clients come from. It takes effect on
  // the running server, for the next connect.
  server.BlockedAddresses = {"127.0.0.*"};
  Server->Config().ModifyServer(server);
  WireClient blocked(Server->AdminPort(), {.Encrypted = true});
  EXPECT_EQ(blocked.Connect().Code, NIMBRA_REMOTEADDRESSBLOCK);
  EXPECT_TRUE(blocked.PeerClosed());
  EXPECT_NE(Logged("Admin connection rejected, address is blocked"), nullptr);
  EXPECT_EQ(Server->Server().GetServerSessionCount(), 0) << "administration sessions are never counted";
}

TEST_F(AdminThreadTest, OnlyAdministratorsLogInAndARefusedLoginKeepsTheConnection) {
  // Eva has a valid password but is no administrator, which separates the two kinds of refused
  // login.
  ASSERT_TRUE(Server->Config().AddUser("Eva", {.Password = "pw"}));
  WireClient client(Server->AdminPort(), {.Encrypted = true});
  ASSERT_EQ(client.Connect().Code, 0);
  EXPECT_EQ(client.Request(850).Code, NIMBRA_REMOTEINVREQUEST) << "not logged in";
  // The password is right, so the answer is about the missing administrator right; a wrong
  // password gives the other code, as the next login shows. The same connection is used
  // throughout, so each further answer proves that the refusal before it did not close it.
  EXPECT_EQ(client.Login("Eva", "pw").Code, NIMBRA_REMOTENOTADMIN);
  const TDataLogRecord* refused = Logged("Invalid admin login");
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->ClientUser, "Eva");
  EXPECT_EQ(refused->EventType, leInvalidLogin);
  EXPECT_EQ(client.Login("Admin", "wrong").Code, NIMBRA_REMOTEINVLOGIN);
  // A block of 7 bytes, and one that states 16 bytes but holds 8. Both count as a failed login,
  // not as a malformed value.
  EXPECT_EQ(client.LoginRaw(7, std::vector<uint8_t>(7, 0)).Code, NIMBRA_REMOTEINVLOGIN);
  EXPECT_EQ(client.LoginRaw(16, std::vector<uint8_t>(8, 0)).Code, NIMBRA_REMOTEINVLOGIN);

  Server->SetSettings([](TConfigSettings& S) { S.DenyLogins = true; });
  // Written in capitals to show that user names are compared without regard to case.
  ASSERT_EQ(client.Login("ADMIN", kAdminPassword).Code, 0) << "denied logins do not apply here";
  EXPECT_EQ(client.Login("Admin", kAdminPassword).Code, NIMBRA_REMOTEINVREQUEST) << "a second login";
  EXPECT_NE(Logged("Admin login"), nullptr);

  // The logged-in client already holds the one connection that is now allowed, so the next login
  // of the same user must be refused.
  ASSERT_TRUE(Server->Config().ModifyUser("Admin", {.Password = kAdminPassword, .Administrator = true,
                                                    .MaxConnections = 1}));
  WireClient second(Server->AdminPort(), {.Encrypted = true});
  ASSERT_EQ(second.Connect().Code, 0);
  EXPECT_EQ(second.Login("Admin", kAdminPassword).Code, NIMBRA_REMOTEMAXCONNECT);
  EXPECT_NE(Logged("Admin connection rejected, max user connections reached"), nullptr);
  client.Close();
  // The server notices the closed connection in its own time, so the login is repeated until it
  // succeeds. This works on one connection because a login refused for the limit leaves it open.
  EXPECT_TRUE(testkit::WaitUntil([&] { return second.Login("Admin", kAdminPassword).Code == 0; }))
      << "the closed connection gave its count back";
}

// ---- Dispatch ---------------------------------------------------------------------------------------------

TEST_F(AdminThreadTest, EveryCodeIsServedOnlyByItsHandlerAfterLogin) {
  // Three clients in three states get the same codes: one without a session, one connected but not
  // logged in, and one logged in.
  WireClient fresh(Server->AdminPort());  // never connected: plain
  WireClient connected(Server->AdminPort(), {.Encrypted = true});
  ASSERT_EQ(connected.Connect().Code, 0);
  auto admin = Admin();
  int served = 0;
  // The counter is wider than the code and is narrowed inside the loop; the range runs past 1250,
  // the last row of the handler table.
  for (uint32_t c = 0; c <= 1400; ++c) {
    const auto code = static_cast<uint16_t>(c);
    // Ping has no reply to wait for, connect, reconnect and logout would change the state of the
    // clients, and 1120 would stop the database listener.
    if (code == REQUEST_PING || code == REQUEST_CONNECTPARAMS || code == REQUEST_RECONNECT ||
        code == REQUEST_LOGOUT || code == 1120) {
      continue;
    }
    EXPECT_EQ(fresh.Request(code).Code, NIMBRA_REMOTEINVREQUEST) << code;
    // Login is the one code that a connected session accepts before it is logged in, so it would
    // not give the invalid-request code there. The logged-in client does get that code for it, as
    // a second login.
    if (code != REQUEST_LOGIN) {
      EXPECT_EQ(connected.Request(code).Code, NIMBRA_REMOTEINVREQUEST) << code;
    }
    // Asks the same two questions as the dispatcher, so a code that is in the table but not served
    // on this port is expected to be refused.
    const bool handled = PortServes(TServerPort::Admin, code) && TAdminThread::FindHandler(code) != nullptr;
    const uint16_t result = admin->Request(code).Code;
    if (handled) {
      // The requests carry no values, so many of them fail as malformed or with an error of their
      // own. What counts is that the code reached a handler.
      EXPECT_NE(result, NIMBRA_REMOTEINVREQUEST) << code;
      ++served;
    } else {
      EXPECT_EQ(result, NIMBRA_REMOTEINVREQUEST) << code;
    }
  }
  // The table has 52 rows and the loop skips one of them, 1120, which leaves 51. A new handler
  // changes this number.
  EXPECT_EQ(served, 51) << "every administration code but 1120 (stops the listener)";
  // The first two lie directly after table rows, where a search that did not compare the code
  // would return the next row. 65535 lies behind the whole table and outside the loop.
  for (uint16_t code : {1171, 1181, 780, 65535}) {
    EXPECT_EQ(admin->Request(code).Code, NIMBRA_REMOTEINVREQUEST) << code;
  }
  for (WireClient* client : {&fresh, &connected, admin.get()}) {
    // A ping brings no reply in any of the three states; reading for 100 ms also shows that no
    // late answer from the walk is left over.
    client->Send(REQUEST_PING);
    EXPECT_FALSE(client->Read(100).Received);
  }
  WireClient again(Server->AdminPort(), {.Encrypted = true});
  ASSERT_EQ(again.Connect().Code, 0);
  // Unlike a refused login, a repeated connect ends the connection, which the next line checks.
  EXPECT_EQ(again.Connect().Code, NIMBRA_REMOTEINVREQUEST) << "a second connect";
  EXPECT_TRUE(again.PeerClosed());
}

// ---- Users, databases, procedures and their rights ----------------------------------------------------------

struct RequestCase {
  // One request with its expected result code; Name appears in the message when a case fails.
  const char* Name;
  uint16_t Code;
  testkit::WireParams Params;
  uint16_t Result;
};

// Runs the cases in order on one connection, so a case may depend on what earlier ones have
// stored. An ASSERT here ends this function, not the test that called it.
void RunCases(WireClient& Client, const std::vector<RequestCase>& Cases) {
  for (const RequestCase& c : Cases) {
    WireReply reply = Client.Request(c.Code, c.Params);
    ASSERT_TRUE(reply.Received) << c.Name;
    EXPECT_EQ(reply.Code, c.Result) << c.Name;
  }
}

// Writes the values in the order that the user requests are read. Without a limit the last two
// bytes are left out, as a client before 4.09 sends them.
testkit::WireParams UserParams(const std::string& Name, const std::string& Password, bool Administrator,
                      std::optional<uint16_t> MaxConnections) {
  return [=](TWireWriter& W) {
    W.PackString(Name);
    W.PackString(Password);
    W.PackString("Beschreibung");
    W.PackBool(Administrator);
    if (MaxConnections) W.PackInt<uint16_t>(*MaxConnections);
  };
}

// Rights go out in four bytes, the size the server reads; the lambda copies its values because it
// runs after this function has returned.
testkit::WireParams NamesAndRights(const std::string& Item, const std::string& User, uint32_t Rights) {
  return [=](TWireWriter& W) {
    W.PackString(Item);
    W.PackString(User);
    W.PackInt<uint32_t>(Rights);
  };
}

TEST_F(AdminThreadTest, UsersAreAddedChangedReadAndDeleted) {
  auto admin = Admin();
  // Adding EVA collides with Eva, so the comparison ignores case. The change to password neu,
  // administrator and limit 4 is what the read below has to return.
  RunCases(*admin, {
                       {"add", 860, UserParams("Eva", "pw", false, 3), 0},
                       {"add blank", 860, UserParams("", "pw", false, 3), NIMBRA_REMOTEINVUSER},
                       {"add twice", 860, UserParams("EVA", "pw", false, 3), NIMBRA_REMOTEDUPUSER},
                       {"modify", 870, UserParams("Eva", "neu", true, 4), 0},
                       {"modify unknown", 870, UserParams("Otto", "x", false, 1), NIMBRA_REMOTENOUSER},
                       {"delete unknown", 880, Strings({"Otto"}), NIMBRA_REMOTENOUSER},
                       {"get unknown", 890, Strings({"Otto"}), NIMBRA_REMOTENOUSER},
                   });
  // Asked for in lower case. The password and the limit prove that the change replaced the values
  // from the add, and the end check that nothing follows the limit.
  WireReply user = admin->Request(890, Strings({"eva"}));
  ASSERT_EQ(user.Code, 0);
  EXPECT_EQ(user.Reader.UnpackString(), "neu");
  EXPECT_EQ(user.Reader.UnpackString(), "Beschreibung");
  EXPECT_TRUE(user.Reader.UnpackBool());
  EXPECT_EQ(user.Reader.UnpackInt<uint16_t>(), 4);
  EXPECT_TRUE(user.Reader.AtEnd());
  WireReply names = admin->Request(850);
  // Otto and the blank name were refused and must not show up in the list.
  EXPECT_EQ(NameList(names.Reader), (std::vector<std::string>{"Admin", "Eva"}));
  EXPECT_TRUE(Stored().Users.at("Eva").Administrator);

  // A 4.08 client sends no connection limit and reads none.
  auto old = Admin({.Version = 40800, .Encrypted = true});
  // 40800 is below the version that introduced the limit, so the request ends after the
  // administrator flag and the server fills in 100.
  ASSERT_EQ(old->Request(860, UserParams("Otto", "pw", false, std::nullopt)).Code, 0);
  EXPECT_EQ(Stored().Users.at("Otto").MaxConnections, 100);
  WireReply otto = old->Request(890, Strings({"Otto"}));
  ASSERT_EQ(otto.Code, 0);
  // The commas only put three reads in order: password, description and administrator flag. The
  // reply must be used up after them.
  otto.Reader.UnpackString(), otto.Reader.UnpackString(), otto.Reader.UnpackBool();
  EXPECT_TRUE(otto.Reader.AtEnd()) << "no MaxConnections for 4.08";

  ASSERT_EQ(admin->Request(880, Strings({"Eva"})).Code, 0);
  EXPECT_EQ(Stored().Users.count("Eva"), 0u);
  // Deleting the same user again fails, and the error reply carries the name that was asked for
  // along with the code.
  WireReply error = admin->Request(880, Strings({"Eva"}));
  EXPECT_EQ(UnpackErrorValues(error.Reader, kWireEngineVersion).UserName, "Eva");
}

TEST_F(AdminThreadTest, DatabasesProceduresAndTheirUserRights) {
  auto admin = Admin();
  const std::string lager = Server->Dir().file("lager");
  // The order matters: the database and the procedure are created first, and later cases need them
  // or collide with them. The names memory and REMOTE_QUERY are refused in either case, like a
  // blank one. Raising the rights of leser from read to 7 is what the later reads check.
  RunCases(*admin, {
                       {"add db", 910, Strings({"Lager", "Waren", lager}), 0},
                       {"add memory", 910, Strings({"memory", "", lager}), NIMBRA_REMOTEINVDB},
                       {"add remote query", 910, Strings({"REMOTE_QUERY", "", lager}), NIMBRA_REMOTEINVDB},
                       {"add blank", 910, Strings({"", "", lager}), NIMBRA_REMOTEINVDB},
                       {"add twice", 910, Strings({"LAGER", "", lager}), NIMBRA_REMOTEDUPDB},
                       {"modify", 920, Strings({"Lager", "Neu", lager}), 0},
                       {"modify unknown", 920, Strings({"Archiv", "", lager}), NIMBRA_REMOTENODB},
                       {"add db user", 960, NamesAndRights("Lager", "leser", RightBit(drRead)), 0},
                       {"add db user blank", 960, NamesAndRights("Lager", "", 1), NIMBRA_REMOTEINVDBUSER},
                       {"add db user no db", 960, NamesAndRights("Archiv", "x", 1), NIMBRA_REMOTENODB},
                       {"add db user twice", 960, NamesAndRights("Lager", "LESER", 1), NIMBRA_REMOTEDUPDBUSER},
                       {"modify db user", 970, NamesAndRights("Lager", "leser", 7), 0},
                       {"modify db user missing", 970, NamesAndRights("Lager", "otto", 7), NIMBRA_REMOTENODBUSER},
                       {"delete db user missing", 980, Strings({"Lager", "otto"}), NIMBRA_REMOTENODBUSER},
                       {"get db user no db", 990, Strings({"Archiv", "leser"}), NIMBRA_REMOTENODB},
                       {"add proc", 911, Strings({"Zaehlen", "zählt"}), 0},
                       {"add proc blank", 911, Strings({"", ""}), 11299},
                       {"add proc twice", 911, Strings({"ZAEHLEN", ""}), 11301},
                       {"modify proc", 921, Strings({"Zaehlen", "neu"}), 0},
                       {"modify proc missing", 921, Strings({"Fehlt", ""}), 11300},
                       {"add proc user", 961, NamesAndRights("Zaehlen", "leser", 1), 0},
                       {"add proc user blank", 961, NamesAndRights("Zaehlen", "", 1), 11302},
                       {"add proc user no proc", 961, NamesAndRights("Fehlt", "x", 1), 11300},
                       {"add proc user twice", 961, NamesAndRights("Zaehlen", "leser", 1), 11304},
                       {"modify proc user missing", 971, NamesAndRights("Zaehlen", "otto", 1), 11303},
                       {"get proc user missing", 991, Strings({"Zaehlen", "otto"}), 11303},
                   });
  // The description comes from the modify case, not from the add; the path was sent unchanged.
  WireReply db = admin->Request(940, Strings({"lager"}));
  ASSERT_EQ(db.Code, 0);
  EXPECT_EQ(db.Reader.UnpackString(), "Neu");
  EXPECT_EQ(db.Reader.UnpackString(), lager);
  WireReply rights = admin->Request(990, Strings({"Lager", "leser"}));
  ASSERT_EQ(rights.Code, 0);
  EXPECT_EQ(rights.Reader.UnpackInt<uint32_t>(), 7u);
  // A single entry in each list shows that the refused adds left nothing behind.
  EXPECT_EQ(NameList(admin->Request(900)), std::vector<std::string>{"Lager"});
  EXPECT_EQ(NameList(admin->Request(950, Strings({"Lager"}))), std::vector<std::string>{"leser"});
  EXPECT_EQ(NameList(admin->Request(901)), std::vector<std::string>{"Zaehlen"});
  EXPECT_EQ(NameList(admin->Request(951, Strings({"Zaehlen"}))), std::vector<std::string>{"leser"});
  WireReply procedure = admin->Request(941, Strings({"Zaehlen"}));
  EXPECT_EQ(procedure.Reader.UnpackString(), "neu");

  // The file must agree with the replies, which come from the running server.
  const TConfigState stored = Stored();
  EXPECT_EQ(stored.Databases.at("Lager").Description, "Neu");
  EXPECT_EQ(stored.Databases.at("Lager").AuthorizedUsers.at("leser").Rights, 7u);
  EXPECT_EQ(stored.Procedures.at("Zaehlen").AuthorizedUsers.count("leser"), 1u);

  // Users go before the items they belong to. Deleting an item a second time reports it as
  // unknown, which proves that the first deletion took effect.
  RunCases(*admin, {
                       {"delete db user", 980, Strings({"Lager", "leser"}), 0},
                       {"delete proc user", 981, Strings({"Zaehlen", "leser"}), 0},
                       {"delete proc", 931, Strings({"Zaehlen"}), 0},
                       {"delete proc again", 931, Strings({"Zaehlen"}), 11300},
                       {"delete db", 930, Strings({"Lager"}), 0},
                       {"delete db again", 930, Strings({"Lager"}), NIMBRA_REMOTENODB},
                   });
  EXPECT_TRUE(Stored().Databases.empty());
  EXPECT_TRUE(Stored().Procedures.empty());
}

// ---- Events ---------------------------------------------------------------------------------------------------

struct EventValues {
  // A valid weekly event by default; tests change one field to get a bad or a different one.
  uint8_t RunType = rtWeekly;
  // Start date, end date, start time and end time. Dates count whole days and times are fractions
  // of a day, so 0.25 is six in the morning and 0.75 six in the evening.
  double Dates[4] = {46000.0, 46400.0, 0.25, 0.75};
  uint16_t Interval = 2;
  uint8_t Days[7] = {0, 1, 0, 0, 1, 0, 0};
  uint8_t DayOfMonth = mdSecondDayOfWeek;
  uint8_t DayOfWeek = wdMonday;
  uint8_t Months[12] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
};

// Writes the layout of the add and modify requests. The event is copied into the lambda, so a
// temporary may be passed.
testkit::WireParams EventParams(const std::string& Name, const EventValues& V) {
  return [=](TWireWriter& W) {
    W.PackString(Name);
    W.PackString("Nachtlauf");
    W.PackInt<uint8_t>(V.RunType);
    for (double value : V.Dates) W.PackDouble(value);
    W.PackInt<uint16_t>(V.Interval);
    W.Pack(V.Days, 7);
    W.PackInt<uint8_t>(V.DayOfMonth);
    W.PackInt<uint8_t>(V.DayOfWeek);
    W.Pack(V.Months, 12);
  };
}

TEST_F(AdminThreadTest, EventsRoundTripAndBadSchedulesAreRefused) {
  auto admin = Admin();
  EventValues bad_run_type;
  bad_run_type.RunType = 9;
  EventValues not_a_date;
  // Puts the NaN in the end date, so the request has the right length and only the value itself is
  // bad.
  not_a_date.Dates[1] = std::numeric_limits<double>::quiet_NaN();
  // The three requests with a bad schedule are refused as bad values before anything is stored.
  // The last one aims at an existing event, which the reads below must find unchanged.
  RunCases(*admin, {
                       {"add", 1010, EventParams("Sicherung", {}), 0},
                       {"add blank", 1010, EventParams("", {}), 11305},
                       {"add twice", 1010, EventParams("SICHERUNG", {}), 11307},
                       {"modify missing", 1020, EventParams("Fehlt", {}), 11306},
                       {"delete missing", 1030, Strings({"Fehlt"}), 11306},
                       {"get missing", 1040, Strings({"Fehlt"}), 11306},
                       {"run type 9", 1010, EventParams("Neun", bad_run_type), NIMBRA_UNCOMPRESS},
                       {"NaN date", 1010, EventParams("Nan", not_a_date), NIMBRA_UNCOMPRESS},
                       {"modify to run type 9", 1020, EventParams("Sicherung", bad_run_type), NIMBRA_UNCOMPRESS},
                   });
  const EventValues v;
  WireReply event = admin->Request(1040, Strings({"sicherung"}));
  ASSERT_EQ(event.Code, 0);
  // The reads follow the layout of the request without the name, which the client already knows.
  // The run type must still be weekly after the refused change.
  TWireReader& r = event.Reader;
  EXPECT_EQ(r.UnpackString(), "Nachtlauf");
  EXPECT_EQ(r.UnpackInt<uint8_t>(), rtWeekly);
  for (double value : v.Dates) EXPECT_EQ(r.UnpackDouble(), value);
  EXPECT_EQ(r.UnpackInt<uint16_t>(), 2);
  uint8_t days[7], months[12];
  r.UnpackFixed(days, 7);
  EXPECT_EQ(std::vector<uint8_t>(days, days + 7), std::vector<uint8_t>(v.Days, v.Days + 7));
  EXPECT_EQ(r.UnpackInt<uint8_t>(), mdSecondDayOfWeek);
  EXPECT_EQ(r.UnpackInt<uint8_t>(), wdMonday);
  r.UnpackFixed(months, 12);
  EXPECT_EQ(std::vector<uint8_t>(months, months + 12), std::vector<uint8_t>(v.Months, v.Months + 12));
  // The time of the last run follows the schedule and is not part of the requests; 0 stands for an
  // event that has not run.
  EXPECT_EQ(r.UnpackDouble(), 0.0) << "never run";
  EXPECT_TRUE(r.AtEnd());

  const TConfigEvent stored = Stored().Events.at("Sicherung");
  EXPECT_EQ(stored.Schedule.RunType, rtWeekly);
  // The reply above gave the wire values back, while the file holds day numbers that count from 1:
  // Monday is stored as 2. The conversion therefore has to work in both directions.
  EXPECT_EQ(stored.Schedule.DayOfMonth, kSecondWeekdayOfMonth) << "stored 1-based: 33";
  EXPECT_EQ(stored.Schedule.DayOfWeek, 2) << "Monday, 1 = Sunday";
  EXPECT_EQ(NameList(admin->Request(1000)), std::vector<std::string>{"Sicherung"});
  EXPECT_EQ(Stored().Events.count("Neun"), 0u);

  EventValues daily;
  // Only the run type differs, so the stored event shows that a change with valid values does go
  // through.
  daily.RunType = rtDaily;
  ASSERT_EQ(admin->Request(1020, EventParams("Sicherung", daily)).Code, 0);
  EXPECT_EQ(Stored().Events.at("Sicherung").Schedule.RunType, rtDaily);
  ASSERT_EQ(admin->Request(1030, Strings({"Sicherung"})).Code, 0);
  EXPECT_TRUE(Stored().Events.empty());
}

// ---- Settings and log -------------------------------------------------------------------------------------------

testkit::WireParams ConfigParams(uint16_t Timeout, uint16_t DeadSessionInterval, std::vector<std::string> Authorized,
                        int32_t BlockedCount = 1) {
  // BlockedCount is written as given, but a pattern follows only when it is 1. Other values
  // therefore state a length that the request does not hold.
  return [=](TWireWriter& W) {
    W.PackBool(true);
    // The braces give all five elements the type uint16_t, which the list needs. In order they are
    // the connection limit 7, the time-out, the sweep interval, the expiry 600 and the limit of 3
    // dead sessions.
    for (uint16_t value : {uint16_t{7}, Timeout, DeadSessionInterval, uint16_t{600}, uint16_t{3}}) {
      W.PackInt<uint16_t>(value);
    }
    W.PackString("/tmp/");
    W.PackInt<int32_t>(static_cast<int32_t>(Authorized.size()));
    for (const std::string& pattern : Authorized) W.PackString(pattern);
    W.PackInt<int32_t>(BlockedCount);
    if (BlockedCount == 1) W.PackString("10.*");
  };
}

TEST_F(AdminThreadTest, SettingsKeepTheTimeoutFloorAndRetimeTheSweep) {
  auto admin = Admin();
  // The time-out of 10 is below the floor and must be stored as 60. The interval of 45 is in
  // seconds and the timer runs in milliseconds, hence 45000.
  ASSERT_EQ(admin->Request(1050, ConfigParams(10, 45, {"127.0.0.*", "*"})).Code, 0);
  EXPECT_EQ(Server->Server().DeadSessionTimerInterval(), 45000);
  const TConfigSettings stored = Stored().Settings;
  EXPECT_EQ(stored.Timeout, 60);
  EXPECT_TRUE(stored.DenyLogins);
  EXPECT_EQ(stored.MaxConnections, 7);
  EXPECT_EQ(stored.MaxDeadSessions, 3);
  EXPECT_EQ(Stored().BlockedAddresses, std::vector<std::string>{"10.*"});

  WireReply config = admin->Request(1060);
  ASSERT_EQ(config.Code, 0);
  TWireReader& r = config.Reader;
  EXPECT_TRUE(r.UnpackBool());
  // The reply shows the raised time-out, not the 10 that was sent.
  for (uint16_t expected : {7, 60, 45, 600, 3}) EXPECT_EQ(r.UnpackInt<uint16_t>(), expected);
  EXPECT_EQ(r.UnpackString(), "/tmp/");
  EXPECT_EQ(NameList(r), (std::vector<std::string>{"127.0.0.*", "*"})) << "kept as sent";
  EXPECT_EQ(NameList(r), std::vector<std::string>{"10.*"});
  EXPECT_TRUE(r.AtEnd());

  // A negative list count, or one the request does not hold, changes nothing.
  for (int32_t count : {-1, 5}) {
    // Were anything applied from these requests, the time-out would read 300 and the timer 1000.
    // The unchanged 60 and 45000 prove that the lists are read before the settings are touched.
    EXPECT_EQ(admin->Request(1050, ConfigParams(300, 1, {}, count)).Code, NIMBRA_UNCOMPRESS) << count;
  }
  EXPECT_EQ(Stored().Settings.Timeout, 60);
  EXPECT_EQ(Server->Server().DeadSessionTimerInterval(), 45000);
}

TEST_F(AdminThreadTest, TheLogIsReadFromTheHostRecordByRecord) {
  auto admin = Admin();
  WireReply count = admin->Request(1070);
  ASSERT_EQ(count.Code, 0);
  const int32_t logged = count.Reader.UnpackInt<int32_t>();
  const std::vector<TDataLogRecord> log = Server->Log();
  // Connecting and logging in have each written a record by now. The copy of the log is taken
  // after the count, so it may hold more records but not fewer.
  ASSERT_GE(static_cast<size_t>(logged), 2u);
  ASSERT_LE(static_cast<size_t>(logged), log.size());
  // Record numbers start at 1, so the first request matches index 0 of the copy.
  WireReply record = admin->Request(1080, [](TWireWriter& W) { W.PackInt<int32_t>(1); });
  ASSERT_EQ(record.Code, 0);
  const std::span<const uint8_t> bytes = record.Reader.UnpackBytes();
  ASSERT_EQ(bytes.size(), kDataLogRecordSize);
  TDataLogRecord first;
  ASSERT_TRUE(DecodeDataLogRecord(bytes.data(), bytes.size(), first));
  EXPECT_EQ(first, log[0]);
  // A number far beyond the log is no error; the client still gets a block of the full size.
  WireReply none = admin->Request(1080, [](TWireWriter& W) { W.PackInt<int32_t>(100000); });
  EXPECT_EQ(none.Reader.UnpackBytes().size(), kDataLogRecordSize) << "a record nobody fills";
}

// ---- Server, listeners and status -------------------------------------------------------------------------------

TEST_F(AdminThreadTest, TheDatabaseListenerStopsAndStartsAndTheStatusIsRead) {
  auto admin = Admin();
  // Sends a request without values, checks for result 0 and returns the reply for reading.
  auto one = [&](uint16_t Code) {
    WireReply reply = admin->Request(Code);
    EXPECT_EQ(reply.Code, 0) << Code;
    return reply;
  };
  EXPECT_EQ(one(1090).Reader.UnpackString(), Server->Server().Description()) << "the description, not the name";
  EXPECT_EQ(one(1100).Reader.UnpackString(), Server->Server().Description());
  EXPECT_GE(one(1130).Reader.UnpackInt<int64_t>(), 0);
  // The memory figure is 0 here; the check also fixes its type on the wire as a double.
  EXPECT_EQ(one(1140).Reader.UnpackDouble(), 0.0);
  EXPECT_EQ(one(1150).Reader.UnpackInt<int32_t>(), Server->MainPort());
  EXPECT_EQ(one(1160).Reader.UnpackInt<int32_t>(), Server->AdminPort());
  EXPECT_EQ(one(1170).Reader.UnpackString(), "127.0.0.1");
  EXPECT_EQ(one(1180).Reader.UnpackString(), "127.0.0.1");
  const double local = one(1240).Reader.UnpackDouble();
  const double utc = one(1250).Reader.UnpackDouble();
  // The times are in days, so 1.0 / 24 / 60 is one minute, the tolerance between the server's
  // clock reading and the test's.
  EXPECT_LT(std::fabs(local - plat::Now()), 1.0 / 24 / 60);
  EXPECT_LT(std::fabs(utc - plat::NowUtc()), 1.0 / 24 / 60);

  // Kept from before the stop because the log text checked at the end names the port that was
  // stopped.
  const uint16_t port = Server->MainPort();
  one(1120);
  EXPECT_TRUE(Server->Server().Stopped());
  // Up time is -1 while the database listener is stopped, and at least 0 while it runs, as checked
  // above.
  EXPECT_EQ(one(1130).Reader.UnpackInt<int64_t>(), -1);
  // The old port no longer accepts connections, while the administration connection goes on
  // working and can start the listener again.
  EXPECT_FALSE(WireClient(port).Connected());
  one(1110);
  EXPECT_FALSE(Server->Server().Stopped());
  // The port is asked for again instead of reusing the saved one.
  WireClient client(Server->MainPort());
  EXPECT_EQ(client.Connect().Code, 0);
  EXPECT_NE(Logged("Stopping server on address 127.0.0.1 and port " + std::to_string(port)), nullptr);
}

// ---- Database sessions -------------------------------------------------------------------------------------------

TEST_F(AdminThreadTest, DatabaseSessionsAreCountedListedDisconnectedAndRemoved) {
  auto admin = Admin();
  auto live = DatabaseClient("PC1");
  auto dropped = DatabaseClient("PC2");
  dropped->Close();
  // Closing the client is seen by the server a little later, so the counts are read only once one
  // connected session is left.
  ASSERT_TRUE(testkit::WaitUntil([&] { return Server->Server().GetConnectedServerSessionCount() == 1; }));
  auto number = [](int32_t N) { return [N](TWireWriter& W) { W.PackInt<int32_t>(N); }; };
  EXPECT_EQ(admin->Request(1190).Reader.UnpackInt<int32_t>(), 2) << "the administration session is not counted";
  EXPECT_EQ(admin->Request(1200).Reader.UnpackInt<int32_t>(), 1);
  // With two sessions the valid numbers are 1 and 2. The values 0, 3 and -1 lie just outside, or
  // below zero, and give a false flag with result 0 rather than an error.
  for (int32_t beyond : {0, 3, -1}) {
    WireReply reply = admin->Request(1210, number(beyond));
    EXPECT_FALSE(reply.Reader.UnpackBool()) << beyond;
    EXPECT_TRUE(reply.Reader.AtEnd()) << "only the flag";
  }
  WireReply info = admin->Request(1210, number(1));
  TWireReader& r = info.Reader;
  ASSERT_TRUE(r.UnpackBool());
  // The first value is the session's handle, which the disconnect and remove requests below take
  // as their argument.
  EXPECT_EQ(r.UnpackInt<int32_t>(), live->SessionHandle);
  EXPECT_GT(r.UnpackDouble(), 0.0);
  EXPECT_GT(r.UnpackDouble(), 0.0);
  EXPECT_EQ(r.UnpackString(), "Admin");
  EXPECT_EQ(r.UnpackString(), "127.0.0.1");
  // The database client connected without encryption. The address follows once more as the last
  // one used.
  EXPECT_FALSE(r.UnpackBool());
  EXPECT_EQ(r.UnpackString(), "127.0.0.1");
  EXPECT_TRUE(r.AtEnd());

  // Disconnecting closes the client's connection but leaves the session in the count of 2;
  // removing the dropped one brings the count to 1, and removing it again answers false.
  EXPECT_TRUE(admin->Request(1220, number(live->SessionHandle)).Reader.UnpackBool());
  EXPECT_TRUE(live->PeerClosed());
  EXPECT_EQ(Server->Server().GetServerSessionCount(), 2) << "a disconnected session stays";
  EXPECT_TRUE(admin->Request(1230, number(dropped->SessionHandle)).Reader.UnpackBool());
  EXPECT_EQ(Server->Server().GetServerSessionCount(), 1);
  EXPECT_FALSE(admin->Request(1230, number(dropped->SessionHandle)).Reader.UnpackBool());
  // An administration session's handle names no database session: refused
  // at once, its connection untouched.
  EXPECT_FALSE(admin->Request(1220, number(admin->SessionHandle)).Reader.UnpackBool());
  EXPECT_FALSE(admin->Request(1230, number(admin->SessionHandle)).Reader.UnpackBool());
  // The administrator is still served, and the one session left is the disconnected one.
  EXPECT_EQ(admin->Request(1190).Reader.UnpackInt<int32_t>(), 1);
}

TEST_F(AdminThreadTest, SessionControlReachesSessionsBusyInACallbackWait) {
  // The callback would wait past the tests' deadline for its answer.
  Server = std::make_unique<InProcessServer>(testkit::TestConnectionServer(2 * testkit::kDeadlineMs / 1000));
  auto admin = Admin();
  for (uint16_t code : {1220, 1230}) {
    // Each of the two codes gets a busy session of its own, since both end the client's
    // connection.
    auto busy = DatabaseClient("PC" + std::to_string(code));
    ASSERT_TRUE(busy->Send(testkit::kTestBusy, [](TWireWriter& W) { W.PackInt<int32_t>(1); }));
    // The first thing the client reads is the callback and not the reply to its request. It is
    // left unanswered, which keeps the session busy.
    ASSERT_EQ(busy->Read().Code, NIMBRA_REMOTECALLBACK) << "the password callback waits for its answer";
    ASSERT_TRUE(admin->Send(code, [&](TWireWriter& W) { W.PackInt<int32_t>(busy->SessionHandle); }));
    WireReply reply = admin->Read();
    ASSERT_TRUE(reply.Received) << code << ": answered while the callback still waits";
    EXPECT_TRUE(reply.Reader.UnpackBool()) << code;
    EXPECT_TRUE(busy->PeerClosed()) << code;
  }
  EXPECT_EQ(Server->Server().GetServerSessionCount(), 1) << "1220 kept its session, 1230 removed its one";
}

// ---- Logout and reconnect ----------------------------------------------------------------------------------------

TEST_F(AdminThreadTest, LogoutIsNotAnsweredAndFreesTheSession) {
  auto admin = Admin();
  // The handle is noted first so that the session can be looked up on the server after the client
  // has gone.
  const int32_t handle = admin->SessionHandle;
  admin->Logout();
  // Silence for 300 ms followed by a closed connection: logout has no reply.
  EXPECT_FALSE(admin->Read(300).Received);
  EXPECT_TRUE(admin->PeerClosed());
  // The session disappears altogether, while a dropped connection would leave it for a reconnect.
  EXPECT_TRUE(testkit::WaitUntil([&] { return Server->Server().AcquireAdminSession(handle, false) == nullptr; }));
  EXPECT_NE(Logged("Admin connection closed"), nullptr);
  const TDataLogRecord* logout = Logged("Admin logout");
  ASSERT_NE(logout, nullptr);
  EXPECT_EQ(logout->EventType, leLogout);
  EXPECT_EQ(logout->ClientUser, "Admin");
}

TEST_F(AdminThreadTest, ADroppedAdministrationSessionResumesWithItsIdentity) {
  auto admin = Admin({.Process = "ADMINPC1", .Encrypted = true});
  const int32_t handle = admin->SessionHandle;
  const std::string id = admin->UniqueID;
  admin->Close();
  // Waits until the session exists but is no longer connected, so that the reconnects below meet a
  // session that has been released by its old connection.
  ASSERT_TRUE(testkit::WaitUntil([&] {
    TAdminSession* session = Server->Server().AcquireAdminSession(handle, false);
    return session != nullptr && !session->Connected();
  }));
  WireClient thief(Server->AdminPort(), {.Process = "ADMINPC1", .Encrypted = true});
  // The right handle with a wrong identity gets the same code as an unknown session, and the
  // session stays available for the next client.
  EXPECT_EQ(thief.Reconnect(handle, "{00000000-0000-0000-0000-000000000000}").Code, NIMBRA_REMOTECONNECT);
  // The process name differs in case and the thread number is another one; neither prevents the
  // reconnect as long as the handle and identity match.
  WireClient again(Server->AdminPort(), {.Process = "adminpc1", .Thread = 12, .Encrypted = true});
  ASSERT_EQ(again.Reconnect(handle, id).Code, 0);
  // Served without a new login, so the session has kept its user.
  EXPECT_EQ(NameList(again.Request(850)), std::vector<std::string>{"Admin"});
  const TDataLogRecord* accepted = Logged("Admin re-connection accepted");
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(accepted->ClientUser, "Admin");
}

// ---- Malformed values ---------------------------------------------------------------------------------------------

TEST_F(AdminThreadTest, MalformedValuesGet15002AndTheConnectionStaysOpen) {
  auto admin = Admin();
  // Each request is too short for its layout, or has a value of the wrong size or a count it
  // cannot fill. All run on one connection, so each case also proves that the one before left it
  // open.
  const std::vector<RequestCase> cases = {
      {"user without values", 860, {}, NIMBRA_UNCOMPRESS},
      {"user cut short", 860, Strings({"Eva", "pw"}), NIMBRA_UNCOMPRESS},
      {"a 1-byte limit", 860, [](TWireWriter& W) {
         // The client's version includes the limit, which is read as two bytes; one byte is not
         // accepted in its place.
         Strings({"Eva", "pw", ""})(W);
         W.PackBool(false);
         W.PackInt<uint8_t>(1);
       }, NIMBRA_UNCOMPRESS},
      {"rights of 2 bytes", 960, [](TWireWriter& W) {
         Strings({"Lager", "leser"})(W);
         // Rights are read as four bytes, so two are too few.
         W.PackInt<uint16_t>(1);
       }, NIMBRA_UNCOMPRESS},
      {"a 4-byte date", 1010, [](TWireWriter& W) {
         Strings({"E", "d"})(W);
         W.PackInt<uint8_t>(0);
         // The start date takes eight bytes and gets four, directly after a run type that is
         // present.
         W.PackInt<int32_t>(0);
       }, NIMBRA_UNCOMPRESS},
      {"session number of 8 bytes", 1210, [](TWireWriter& W) { W.PackInt<int64_t>(1); }, NIMBRA_UNCOMPRESS},
      {"huge list count", 1050, ConfigParams(60, 1, {}, std::numeric_limits<int32_t>::max()), NIMBRA_UNCOMPRESS},
      {"log record of 2 bytes", 1080, [](TWireWriter& W) { W.PackInt<uint16_t>(1); }, NIMBRA_UNCOMPRESS},
  };
  RunCases(*admin, cases);
  EXPECT_EQ(NameList(admin->Request(850)), std::vector<std::string>{"Admin"});
  // The administrator is still the only user: the requests that were cut short stored no half-read
  // one.
  EXPECT_EQ(Stored().Users.size(), 1u);
}

// Every administration request built from its layout: the valid values
// are read in full (no 15002, no 11308), and each malformed variant is
// 15002 with the connection open and nothing stored.
TEST_F(AdminThreadTest, TheRequestLayoutsReadTheirValidValuesAndRefuseMalformedOnes) {
  auto admin = Admin();
  for (const testkit::AdminRequest& request : testkit::AdminRequests()) {
    // The first pass sends valid values. A request may still fail for reasons of its own, such as
    // an unknown name, so only the two codes that mean unreadable or unserved are ruled out.
    const uint16_t code = admin->Request(request.Layout.Code, testkit::Params(testkit::Build(request.Layout, request.Valid))).Code;
    EXPECT_NE(code, NIMBRA_UNCOMPRESS) << request.Layout.Name;
    EXPECT_NE(code, NIMBRA_REMOTEINVREQUEST) << request.Layout.Name;
  }
  // Taken after the valid pass, which may itself have changed the configuration, so that later
  // differences can come only from the malformed requests.
  const TConfigState before = Stored();
  for (const testkit::AdminRequest& request : testkit::AdminRequests()) {
    const testkit::WireKind last = request.Layout.Kinds.back();
    for (testkit::WireMutation mutation : testkit::kAllMutations) {
      // A shorter text is another valid text, not a malformed value.
      const bool cut_text = mutation == testkit::WireMutation::CutShort &&
                            (last == testkit::WireKind::String || last == testkit::WireKind::NameList);
      // Built anew for each mutation, since Mutate changes the values in place. When it returns
      // false the mutation does not apply to this layout and the case is skipped.
      testkit::WireValues values = testkit::Build(request.Layout, request.Valid);
      if (cut_text || !testkit::Mutate(request.Layout, values, mutation)) continue;
      WireReply reply = admin->Request(request.Layout.Code, testkit::Params(values));
      ASSERT_TRUE(reply.Received) << request.Layout.Name << ", " << testkit::MutationName(mutation);
      EXPECT_EQ(reply.Code, NIMBRA_UNCOMPRESS) << request.Layout.Name << ", " << testkit::MutationName(mutation);
    }
  }
  // Compares the running server's list with the file, which also shows that the connection
  // survived all the refusals.
  EXPECT_EQ(NameList(admin->Request(850)).size(), Stored().Users.size()) << "still served";
  const TConfigState after = Stored();
  EXPECT_EQ(after.Users.size(), before.Users.size());
  EXPECT_EQ(after.Databases.size(), before.Databases.size());
  EXPECT_EQ(after.Events.size(), before.Events.size());
  EXPECT_EQ(after.Settings.Timeout, before.Settings.Timeout);
}

// Database clients log in, change their session parameters and drop while
// an administrator lists, disconnects and removes their sessions (tsan).
TEST_F(AdminThreadTest, AnAdministratorControlsSessionsWhileTheyRun) {
  // Six clients with eight rounds each open at most 48 sessions, and a dropped session stays until
  // it is removed; 64 leaves room for all of them.
  Server->SetSettings([](TConfigSettings& S) { S.MaxConnections = 64; });
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < 6; ++c) {
    clients.emplace_back([&, c] {
      for (int round = 0; round < 8 && !stop.load(); ++round) {
        // A short time-out keeps a client from waiting long for a reply that will not come once
        // the administrator has cut its connection.
        WireClient client(Server->MainPort(), {.Process = "PC" + std::to_string(c), .TimeoutMs = 2000});
        // Losing the session between connect and login is expected here, so the client goes on to
        // the next round instead of failing the test.
        if (client.Connect().Code != 0 || client.Login("Admin", kAdminPassword).Code != 0) continue;
        for (int i = 0; i < 5; ++i) {
          const WireReply reply = client.Request(REQUEST_SESSIONPARAMS, [](TWireWriter& W) {
            // The commas keep the values in order; together they form one complete session
            // parameter request.
            W.PackBool(false), W.PackBool(false), W.PackInt<uint8_t>(3), W.PackInt<uint16_t>(250),
                W.PackInt<uint8_t>(0), W.PackInt<uint16_t>(10);
          });
          if (!reply.Received) break;  // disconnected by the administrator
        }
      }
    });
  }
  auto admin = Admin();
  auto number = [](int32_t N) { return [N](TWireWriter& W) { W.PackInt<int32_t>(N); }; };
  for (int round = 0; round < 40; ++round) {
    // The count is only a snapshot: sessions come and go while the loop runs over their numbers.
    const int32_t count = admin->Request(1190).Reader.UnpackInt<int32_t>();
    for (int32_t n = 1; n <= count; ++n) {
      WireReply info = admin->Request(1210, number(n));
      ASSERT_EQ(info.Code, 0);
      // A session may have gone since the count was taken. The reply then holds the flag alone,
      // and there is no handle to read.
      if (!info.Reader.UnpackBool()) continue;
      const int32_t handle = info.Reader.UnpackInt<int32_t>();
      // Even positions are disconnected and odd ones removed, so both requests run against live
      // clients. Only the result code is checked, because the session may have ended after its
      // handle was read.
      ASSERT_EQ(admin->Request(n % 2 == 0 ? 1220 : 1230, number(handle)).Code, 0);
    }
  }
  // The flag ends the clients' rounds early, and joining them here makes sure that none uses the
  // server after the test has ended.
  stop.store(true);
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(admin->Request(1070).Code, 0) << "the administrator's connection served throughout";
}

}  // namespace
}  // namespace nimbra
