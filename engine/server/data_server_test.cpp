// The server object: its start and stop texts, up-time, a port in use, the
// configuration file name rule, log record limits, session counts and
// information, and the dead-session sweep under the fake clock.
#include "engine/server/data_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/server/server_session.h"
#include "engine/wire/tcp_socket.h"
#include "engine/storage/base_file.h"
#include "testkit/deadline.h"
#include "testkit/fake_clock.h"
#include "testkit/in_process_server.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

// Stands in for a client's connection: it reports fixed client facts, ignores the handle it is
// given, and on CloseConnection only counts, so a test can prove that a connection was left alone.
class FakeConnection : public TSessionConnection {
 public:
  void SetSessionHandle(int32_t) override {}
  std::string ClientAddress() const override { return "10.0.0.9"; }
  std::string ClientProcess() const override { return "PC7"; }
  uint32_t ClientThread() const override { return 1; }
  bool ClientEncrypted() const override { return false; }
  void CloseConnection() override { ++Closes; }
  // A plain int is enough although some tests use a second thread, because they read it only after
  // that thread is joined.
  int Closes = 0;
};

// Options for a server that is built but not yet started, which leaves the test time to install
// callbacks, clear the log or set the moment of the start itself.
testkit::InProcessServerOptions Stopped(const std::string& Address = "127.0.0.1") {
  testkit::InProcessServerOptions options;
  options.Address = Address;
  options.Start = false;
  return options;
}

TEST(DataServer, StartAndStopLogTheirTextsOnce) {
  for (const std::string address : {"127.0.0.1", ""}) {
    testkit::InProcessServer server(Stopped(address));
    std::vector<std::string> hooks;
    // The hook list travels as the untyped first argument and is cast back inside the lambda,
    // which captures nothing.
    server.Engine().SetServerStartCallback(&hooks, [](void* H) { static_cast<std::vector<std::string>*>(H)->push_back("start"); });
    server.Engine().SetServerStopCallback(&hooks, [](void* H) { static_cast<std::vector<std::string>*>(H)->push_back("stop"); });
    // The log is compared as a whole at the end, so whatever building the server has logged must
    // go first.
    server.ClearLog();
    EXPECT_EQ(server.Server().GetUpTime(), -1);
    server.Engine().StartAdminServer();
    server.Engine().StartMainServer();
    EXPECT_GE(server.Server().GetUpTime(), 0);
    // The count is taken after the first start, so any record of the repeated start would make the
    // next check fail.
    const size_t logged = server.LogTexts().size();
    server.Engine().StartMainServer();
    EXPECT_EQ(server.LogTexts().size(), logged) << "a second start does nothing";
    const std::string main_port = std::to_string(server.MainPort());
    const std::string admin_port = std::to_string(server.AdminPort());
    server.Engine().StopMainServer();
    // The repeated stop must add neither a log record nor a hook call; both full comparisons below
    // would show it.
    server.Engine().StopMainServer();
    EXPECT_EQ(server.Server().GetUpTime(), -1);
    const std::string where = address.empty() ? "all addresses" : "address " + address;
    // No stop text for the admin port is expected, since only the main server has been stopped at
    // this point.
    EXPECT_EQ(server.LogTexts(),
              (std::vector<std::string>{"Starting admin server on " + where + " and port " + admin_port,
                                        "Starting server on " + where + " and port " + main_port,
                                        "Stopping server on " + where + " and port " + main_port}));
    EXPECT_EQ(hooks, (std::vector<std::string>{"start", "stop"}));
    // hooks is declared after server and so is destroyed before it. Without clearing both
    // callbacks, the server's own shutdown could call them with a dangling pointer.
    server.Engine().SetServerStartCallback(nullptr, nullptr);
    server.Engine().SetServerStopCallback(nullptr, nullptr);
  }
}

TEST(DataServer, UpTimeIsZeroRightAfterAStart) {
  // Declared before the server, so the fake time is in place when the server starts and outlasts
  // it.
  testkit::FakeClock clock;
  testkit::InProcessServer server(Stopped());
  server.Engine().StartMainServer();
  EXPECT_EQ(server.Server().GetUpTime(), 0);
  // 90500 ms are 90.5 seconds; the expected 90 shows that a started second is dropped and not
  // rounded up.
  clock.Advance(90500);
  EXPECT_EQ(server.Server().GetUpTime(), 90);
}

TEST(DataServer, APortInUseLogsRaisesAndStaysStopped) {
  TTcpListener taken;
  // Port 0 lets the system choose a free port, which this listener then holds. taken.Port() is
  // therefore in use for the whole test without a fixed number.
  ASSERT_TRUE(taken.Listen("127.0.0.1", 0));
  testkit::TempDir dir;
  TDataEngine engine;
  engine.SetIsServer(true);
  TServerStartParams params;
  params.ServerMainAddress = "127.0.0.1";
  params.ServerMainPort = taken.Port();
  params.ServerConfigFileName = dir.file("server");
  std::vector<std::string> texts;
  engine.SetServerLogEventCallback(&texts, [](void* T, const TDataLogRecord& R) {
    static_cast<std::vector<std::string>*>(T)->push_back(R.Text);
  });
  {
    // The inner block destroys the server while the log callback and texts still exist; the
    // callback is cleared only afterwards.
    TDataServer server(engine, params);
    EXPECT_THROW(server.StartMainServer(), std::exception);
    EXPECT_TRUE(server.Stopped());
    EXPECT_EQ(server.GetUpTime(), -1);
    // Must be an ASSERT: with fewer than two texts, size() - 2 would wrap round and index far
    // outside the vector.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "Starting server on address 127.0.0.1 and port " + std::to_string(taken.Port()));
    // rfind with position 0 tests for a prefix only, because the rest of the text depends on the
    // error that was raised.
    EXPECT_EQ(texts.back().rfind("Internal error starting server [", 0), 0u) << texts.back();
  }
  engine.SetServerLogEventCallback(nullptr, nullptr);
}

TEST(DataServer, TheConfigurationFileNameGetsItsExtension) {
  testkit::TempDir dir;
  TDataEngine engine;
  engine.SetIsServer(true);
  struct Case {
    std::string Given;
    std::string Expected;
  };
  // The extension is matched without regard to case and comes out in lower case, a different one
  // is kept and added to ("server.cfg" gives "server.cfg.scf"), outer blanks are trimmed, and an
  // empty name falls back to the default.
  for (const Case& c : {Case{"server", "server.scf"}, Case{"server.SCF", "server.scf"},
                        Case{"server.cfg", "server.cfg.scf"}, Case{" server ", "server.scf"},
                        Case{"", "tarvosk.scf"}}) {
    TServerStartParams params;
    params.ServerConfigFileName = c.Given.empty() ? "" : dir.path() + "/" + c.Given;
    // Plain joining would put the leading blank after the slash, in the middle of the path. This
    // case is rebuilt so that the blanks stand at the two outer ends, where trimming applies.
    if (!c.Given.empty() && c.Given.front() == ' ') params.ServerConfigFileName = " " + dir.path() + "/server ";
    TDataServer server(engine, params);
    // No name: relative to the current folder (read, never written unchanged).
    EXPECT_EQ(server.ConfigFileName(), c.Given.empty() ? c.Expected : dir.path() + "/" + c.Expected) << c.Given;
  }
}

TEST(DataServer, LogRecordsAreCutToTheirSlots) {
  testkit::InProcessServer server(Stopped());
  server.ClearLog();
  // Each text is longer than its slot: 300 characters are cut to 255, 70 to 60 and 40 to 30.
  // Request 840 has no name, so its name stays empty, while request 20 in the second record gets
  // one.
  server.Server().LogEvent({.Category = lcWarning,
                            .EventType = leMaxConnect,
                            .Text = std::string(300, 't'),
                            .ClientVersion = 43800,
                            .ClientAddress = std::string(70, 'a'),
                            .ClientUser = std::string(40, 'u'),
                            .ClientRequest = 840,
                            .ClientSession = 3});
  server.Server().LogEvent({.Text = "named", .ClientRequest = 20});
  const std::vector<TDataLogRecord> log = server.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Text.size(), 255u);
  EXPECT_EQ(log[0].ClientAddress.size(), 60u);
  EXPECT_EQ(log[0].ClientUser.size(), 30u);
  EXPECT_EQ(log[0].ClientRequestName, "");
  EXPECT_EQ(log[0].ServerVersion, plat::Currency::FromRaw(44400));
  // The client version went in as the bare integer 43800 and must come back as the raw value of
  // the Currency, without any scaling.
  EXPECT_EQ(log[0].ClientVersion, plat::Currency::FromRaw(43800));
  EXPECT_EQ(log[1].ClientRequestName, "REQUEST_LOGIN");
}

// ---- Sessions by direct calls ---------------------------------------------------------------

class DeadSessionTest : public ::testing::Test {
 protected:
  DeadSessionTest() {
    engine_.SetIsServer(true);
    params_.ServerConfigFileName = dir_.file("server");
    TDataServerSeams seams;
    seams.SweepWaitTime = 1;
    seams.SweepTries = 3;
    server_ = std::make_unique<TDataServer>(engine_, params_, seams);
    // With the timer off, a sweep runs only where a test calls RemoveDeadSessions, so the results
    // don't depend on timing.
    server_->DeadSessionTimer().SetEnabled(false);
  }
  // The server is built on engine_ and its configuration file lies in dir_, so it goes before
  // both.
  ~DeadSessionTest() override {
    server_.reset();
  }
  // A logged-in session whose connection went away now.
  TServerSession* Dead(const std::string& User) {
    // The constructor enters the session in the server's list, which owns it, so callers don't
    // delete it. The second argument false leaves it unlocked; with true it starts locked and the
    // test has to call Unlock.
    auto* session = new TServerSession(*server_, false);
    session->Connect(connection_);
    session->SetUserName(User);
    session->Disconnect();
    return session;
  }
  // Reads the whole server configuration, changes two fields and writes it back, so the other
  // settings keep their values.
  void Settings(uint16_t MaxDead, uint16_t Expires) {
    TConfigServer config = server_->Configuration().GetServer();
    config.Settings.MaxDeadSessions = MaxDead;
    config.Settings.DeadSessionExpires = Expires;
    server_->Configuration().ModifyServer(config);
  }
  // NextObject takes the last handle and moves it on to the next one; starting from 0 gives the
  // whole list in order.
  std::vector<int32_t> Handles() {
    std::vector<int32_t> handles;
    int32_t handle = 0;
    THandleObject* object = nullptr;
    while (server_->Sessions().NextObject(handle, object)) handles.push_back(handle);
    return handles;
  }

  testkit::FakeClock clock_;
  testkit::TempDir dir_;
  TDataEngine engine_;
  TServerStartParams params_;
  FakeConnection connection_;
  std::unique_ptr<TDataServer> server_;
};

TEST_F(DeadSessionTest, TheSweepKeepsTheFirstAndUnexpiredDeadSessions) {
  struct Case {
    uint16_t MaxDead;
    uint16_t Expires;
    int64_t AdvanceMs;
    std::vector<int32_t> Left;
  };
  // With a limit of 2 the third session goes. Expires 0 means no expiry, even after 999999
  // seconds. With 60, a session dead for exactly 60 seconds stays and one dead for 61 goes.
  for (const Case& c : {Case{0, 0, 0, {}}, Case{2, 0, 0, {1, 2}}, Case{2, 0, 999999000, {1, 2}},
                        Case{5, 60, 60000, {1, 2, 3}}, Case{5, 60, 61000, {}}}) {
    for (int i = 0; i < 3; ++i) Dead("U" + std::to_string(i));
    Settings(c.MaxDead, c.Expires);
    // Time moves on only after the sessions have died, so the advance is exactly their dead time.
    clock_.Advance(c.AdvanceMs);
    server_->RemoveDeadSessions();
    EXPECT_EQ(Handles(), c.Left) << c.MaxDead << " " << c.Expires;
    // Empties the list for the next case. The handles must start from 1 again too, as each case
    // expects 1, 2 and 3.
    server_->Sessions().FreeObjects();
  }
}

TEST_F(DeadSessionTest, AdministrationAndLockedSessionsArePassedOver) {
  // A limit of 0 would remove every dead session, so whatever survives does so for its kind or its
  // lock.
  Settings(0, 0);
  auto* admin = new TAdminSession(*server_, false);
  TServerSession* locked = Dead("Locked");
  Dead("Gone");
  // The lock is held by the very thread that runs the sweep and still blocks it, so it is not
  // re-entrant.
  ASSERT_TRUE(locked->TryLock(1, 0));
  server_->RemoveDeadSessions();
  EXPECT_EQ(Handles(), (std::vector<int32_t>{admin->Handle(), locked->Handle()}));
  EXPECT_EQ(server_->GetServerSessionCount(), 1);
  locked->Unlock();
}

TEST_F(DeadSessionTest, WithoutDatabaseSessionsEveryInMemoryFileGoes) {
  TBaseFile* file = nullptr;
  ASSERT_GT(engine_.CreateFile("PC7/Kunden.dat", true, file, false, false), 0);
  engine_.CloseFile(file, true, 1);
  Dead("Eva");
  // One dead session is within the limit of 5 and stays, and as long as it does the in-memory file
  // must stay too.
  Settings(5, 0);
  server_->RemoveDeadSessions();
  EXPECT_TRUE(engine_.FileExists("PC7/Kunden.dat", true, false));
  Settings(0, 0);
  // The first sweep removes the last database session, so the second starts with none; the file is
  // checked only after both.
  server_->RemoveDeadSessions();
  server_->RemoveDeadSessions();
  EXPECT_FALSE(engine_.FileExists("PC7/Kunden.dat", true, false));
}

TEST_F(DeadSessionTest, SessionInformationCountsDatabaseSessionsOnly) {
  new TAdminSession(*server_, false);
  TServerSession* dead = Dead("Eva");
  TServerSessionInfo info;
  // Positions count from 1 and skip the administration session: although that one was created
  // first, position 1 is Eva's session, and 0 and 2 are out of range.
  EXPECT_FALSE(server_->GetServerSessionInfo(0, info));
  EXPECT_FALSE(server_->GetServerSessionInfo(2, info));
  ASSERT_TRUE(server_->GetServerSessionInfo(1, info));
  EXPECT_EQ(info.SessionID, dead->Handle());
  EXPECT_EQ(info.UserName, "Eva");
  // After a disconnect the address survives only as the last one; the current address is empty.
  EXPECT_EQ(info.LastUserAddress, "10.0.0.9");
  EXPECT_EQ(info.UserAddress, "");
  EXPECT_EQ(server_->GetServerSessionCount(), 1);
  EXPECT_EQ(server_->GetConnectedServerSessionCount(), 0);
}

// A connection whose session a reconnect took over may still have had a
// request read (or its own end) to run, and may have been waiting for the
// session's lock while the reconnect held it. None of it may reach the
// session now attached to the new connection: a record lock taken there
// outside the client's transaction, or the new connection closed by the old
// one's end.
TEST_F(DeadSessionTest, AnOldConnectionLeavesTheSessionAReconnectTookOver) {
  FakeConnection old_connection, new_connection;
  // Created locked by this thread, which plays the reconnect and holds the lock until the new
  // connection is attached.
  auto* session = new TServerSession(*server_, true);
  session->Connect(old_connection);
  session->SetUserName("Eva");
  const int32_t handle = session->Handle();
  // Starts as the session and not as null, so the null found after the join must come from the
  // call.
  TServerSession* acquired_by_old = session;
  // The thread may run before, during or after the switch of connections. The result must be null
  // in each order, so the test needs no further timing.
  std::thread old_request([&] { acquired_by_old = server_->AcquireServerSession(handle, true, &old_connection); });
  session->Disconnect();
  session->Connect(new_connection);
  session->Unlock();
  old_request.join();
  EXPECT_EQ(acquired_by_old, nullptr);
  EXPECT_EQ(server_->AcquireServerSession(handle, false, &old_connection), nullptr);
  EXPECT_FALSE(server_->DisconnectServerSession(handle, old_connection));
  EXPECT_FALSE(server_->RemoveServerSession(handle, old_connection));
  EXPECT_EQ(session->Connection(), &new_connection);
  EXPECT_EQ(new_connection.Closes, 0);

  TServerSession* own = server_->AcquireServerSession(handle, true, &new_connection);
  ASSERT_EQ(own, session);
  // AcquireServerSession hands the session back locked, so it is released before the removal.
  own->Unlock();
  EXPECT_TRUE(server_->RemoveServerSession(handle, new_connection));
  EXPECT_EQ(server_->AcquireServerSession(handle, false), nullptr);
}

// The race of a reconnect and the old connection's end, forced: the end
// finds the session's lock held (by the reconnect, this thread) and, right
// then, the reconnect attaches the new connection. The end gives up on the
// session and closes nothing of the new connection (it once closed it, and
// the client lost its connection a second time: 11276).
TEST_F(DeadSessionTest, AnOldConnectionsEndClosesNothingOfTheReconnectThatHoldsTheSession) {
  FakeConnection old_connection, new_connection;
  std::atomic<TServerSession*> session{nullptr};
  TDataServerSeams seams;
  seams.FindSessionWaitTime = 1;
  // Runs on the ending thread when it finds the session locked. The first call does the
  // reconnect's switch; later calls see the new connection and return, so the switch happens once.
  seams.SessionBusy = [&](int32_t) {
    TServerSession* moving = session.load();
    if (moving->Connection() != &old_connection) return;
    moving->Disconnect();
    moving->Connect(new_connection);
  };
  TDataServer server(engine_, params_, seams);
  server.DeadSessionTimer().SetEnabled(false);
  session = new TServerSession(server, true);
  session.load()->Connect(old_connection);
  session.load()->SetUserName("Eva");
  const int32_t handle = session.load()->Handle();
  // Starts as true, so the false expected below proves that the call returned it.
  std::atomic<bool> ended{true};
  std::thread old_end([&] { ended = server.DisconnectServerSession(handle, old_connection); });
  // The lock is kept until the switch is seen; released earlier, it could let the old end take the
  // session before the reconnect. The wait has a deadline, so a missing switch can't hang the
  // test.
  const bool moved = testkit::WaitUntil([&] { return session.load()->Connection() == &new_connection; });
  session.load()->Unlock();
  old_end.join();
  // Asserted only after the join: leaving the test with a joinable thread would end the whole
  // program.
  ASSERT_TRUE(moved) << testkit::DeadlinePassed("the session's move");
  EXPECT_FALSE(ended.load());
  EXPECT_EQ(new_connection.Closes, 0);
  EXPECT_EQ(session.load()->Connection(), &new_connection);
}

TEST_F(DeadSessionTest, ASessionLockedElsewhereGives10243AfterTheWaits) {
  TDataServerSeams seams;
  seams.FindSessionWaitTime = 1;
  seams.FindSessionTries = 5;
  seams.SessionCapacity = 16;
  TDataServer small(engine_, params_, seams);
  small.DeadSessionTimer().SetEnabled(false);
  auto* session = new TServerSession(small, true);
  session->SetUserName("Eva");
  try {
    // The session is locked since its creation, so each of the 5 tries fails and the call raises
    // instead of waiting on.
    small.DisconnectServerSession(session->Handle());
    ADD_FAILURE() << "no error";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), kSessionLockFailed);
  }
  // Counts from 1 because the locked session already takes one of the 16 places; 15 more fill the
  // list and the next one must raise.
  for (int i = 1; i < 16; ++i) new TServerSession(small, false);
  try {
    new TServerSession(small, false);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Handle objects container capacity (16) exceeded");
  }
  session->Unlock();
}

}  // namespace
}  // namespace nimbra
