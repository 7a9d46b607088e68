// The engine's remote session against a real server in this process: the
// handshake and login, callbacks the server sends, the settings' echo, the
// keep-alive pings that keep an idle session alive past the server's
// timeout, and the transparent reconnect and resend of a read after the
// server closed an idle connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/core/remote_connection.h"
#include "engine/wire/request_table.h"
#include "engine/wire/wire_callbacks.h"
#include "testkit/deadline.h"
#include "testkit/engine_error_code.h"
#include "testkit/in_process_server.h"
#include "testkit/remote_admin_session.h"
#include "testkit/test_connection.h"

namespace nimbra::remote_session_test {
namespace {

constexpr uint16_t kGetDatabaseNames = 900;

// Counts what the trace callback sees; the ping thread traces too.
struct TraceCount {
  std::mutex lock;
  std::vector<TDataTraceRecord> records;

  int Count(TTraceEventType Type, uint16_t Code = 0xffff) {
    std::lock_guard guard(lock);
    int n = 0;
    for (const TDataTraceRecord& r : records) n += r.EventType == Type && (Code == 0xffff || r.RemoteRequestID == Code);
    return n;
  }
};

void OnTrace(void* Count, const TDataTraceRecord& Record) {
  auto* c = static_cast<TraceCount*>(Count);
  std::lock_guard guard(c->lock);
  c->records.push_back(Record);
}

struct RemoteClient {
  TraceCount traces;  // outlives the session, which traces its disconnect
  TDataEngine engine;
  TDataSession session{engine};
  TRemoteConnection& remote = session.Remote();

  explicit RemoteClient(uint16_t Port, const std::string& Password = testkit::kDefaultAdminPassword) {
    testkit::ConfigureAdminSession(session, Port);
    remote.Settings().Password = Password;
    remote.Settings().Tracing = true;
    remote.SetTraceCallback(&traces, OnTrace);
  }
  void Start() {
    remote.Connect();
    remote.Login();
  }
  // The configured database names (a repeatable read).
  int32_t DatabaseNameCount() {
    int32_t count = -1;
    remote.Exchange([&] {
      remote.CheckForConnection(true);
      remote.SetRequestCode(kGetDatabaseNames);
      remote.BeginPack();
      remote.EndPack();
      remote.SendReceive();
      remote.CheckForException();
      count = remote.UnpackInt<int32_t>();
    });
    return count;
  }
};

TEST(RemoteSession, ConnectsLogsInAndOut) {
  testkit::InProcessServer server;
  RemoteClient client(server.MainPort());
  client.Start();
  EXPECT_TRUE(client.remote.LoggedIn());
  EXPECT_EQ(client.remote.RemoteEngineVersion(), 44400);
  EXPECT_EQ(client.remote.RemoteEngineBuildNumber(), 3);
  EXPECT_FALSE(client.remote.RemoteUniqueID().empty());
  EXPECT_NE(client.remote.RemoteID(), 0);
  EXPECT_GE(client.DatabaseNameCount(), 0);
  client.remote.RemoveAllRemoteMemoryTables();
  client.remote.Logout();
  EXPECT_FALSE(client.remote.LoggedIn());
  EXPECT_FALSE(client.remote.Connected());
  EXPECT_EQ(client.traces.Count(teDisconnect), 1);
}

TEST(RemoteSession, ARefusedPasswordAsksTheLoginCallback) {
  testkit::InProcessServer server;
  RemoteClient client(server.MainPort(), "falsch");
  int asked = 0;
  client.remote.SetLoginCallback(&asked, [](void* Asked, std::string& User, std::string& Password) {
    ++*static_cast<int*>(Asked);
    User = "Admin";
    Password = testkit::kDefaultAdminPassword;
    return true;
  });
  client.Start();
  EXPECT_TRUE(client.remote.LoggedIn());
  EXPECT_EQ(asked, 1);
}

TEST(RemoteSession, TheServersPasswordCallbackIsAnswered) {
  testkit::InProcessServerOptions options;
  options.Seams.MainConnectionFactory = testkit::TestConnectionFactory();
  testkit::InProcessServer server(options);
  RemoteClient client(server.MainPort());
  client.Start();
  int asked = 0;
  client.session.SetPasswordCallback(&asked, [](void* Asked) {
    ++*static_cast<int*>(Asked);
    return true;
  });
  client.remote.StartRemoteRequest();
  client.remote.SetRequestCode(testkit::kTestCallback);
  client.remote.BeginPack();
  client.remote.PackInt<uint16_t>(ctPassword);
  client.remote.EndPack();
  client.remote.SendReceive();
  client.remote.CheckForException();
  const bool flag = client.remote.UnpackBool();
  client.remote.EndRemoteRequest();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(flag);
}

TEST(RemoteSession, SettingsAreEchoedOncePerChange) {
  testkit::InProcessServer server;
  RemoteClient client(server.MainPort());
  client.session.SetProgress(10);  // not yet logged in: nothing sent
  client.Start();
  client.session.SetProgress(25);
  client.session.SetProgress(25);
  client.session.SetLockWait(200);
  client.session.SetForceBufferFlush(false);  // unchanged
  EXPECT_EQ(client.traces.Count(teRequest, REQUEST_SESSIONPARAMS), 2);
}

TEST(RemoteSession, ChangingThePingIntervalKeepsOnePingThread) {
  testkit::InProcessServer server;
  RemoteClient client(server.MainPort());
  client.remote.SetPing(true);
  EXPECT_FALSE(client.remote.HasPingThread());  // only after login
  client.Start();
  EXPECT_TRUE(client.remote.HasPingThread());
  client.remote.SetPingInterval(1);
  client.remote.SetPingInterval(2);
  client.remote.SetPingInterval(1);
  EXPECT_TRUE(client.remote.HasPingThread());
  EXPECT_TRUE(testkit::WaitUntil([&] { return client.remote.PingsSent() >= 2; }));
  client.remote.SetPing(false);
  EXPECT_FALSE(client.remote.HasPingThread());
  client.remote.Logout();
}

// The server's connection timeout is 5 seconds here. With a ping every
// second the session stays connected while more than that passes (seven
// pings); without pings the server ends the connection, and the next read
// reconnects and is sent again.
TEST(RemoteSession, PingsKeepAnIdleSessionAliveAndWithoutThemAReadIsResent) {
  testkit::InProcessServer server({.TimeoutSeconds = 5});
  for (bool ping : {true, false}) {
    SCOPED_TRACE(ping ? "with pings" : "without pings");
    RemoteClient client(server.MainPort());
    client.remote.SetPingInterval(1);
    client.remote.SetPing(ping);
    client.Start();
    if (ping) {
      EXPECT_TRUE(testkit::WaitUntil([&] { return client.remote.PingsSent() >= 7; }));
    } else {
      EXPECT_TRUE(testkit::WaitUntil([&] { return server.Server().GetConnectedServerSessionCount() == 0; }))
          << testkit::DeadlinePassed("the server kept the idle connection");
    }
    EXPECT_GE(client.DatabaseNameCount(), 0);
    EXPECT_EQ(client.traces.Count(teReconnect), ping ? 0 : 1);
    EXPECT_EQ(client.traces.Count(teRequest, kGetDatabaseNames), ping ? 1 : 2);
    client.remote.Logout();
  }
}

}  // namespace
}  // namespace nimbra::remote_session_test
