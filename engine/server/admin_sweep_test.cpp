// Dropped administration sessions: swept once they have been dead longer
// than DeadSessionExpires, like database sessions, so that administrators
// whose connections drop cannot use up the server's session handles; a
// connected one stays.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/server/data_server.h"
#include "engine/server/server_session.h"
#include "testkit/deadline.h"
#include "testkit/in_process_server.h"
#include "testkit/wire_client.h"

namespace nimbra {
namespace {

using testkit::WireClient;

std::unique_ptr<WireClient> Admin(testkit::InProcessServer& Server) {
  auto client = std::make_unique<WireClient>(Server.AdminPort(), testkit::WireClientOptions{.Encrypted = true});
  EXPECT_EQ(client->Connect().Code, 0);
  EXPECT_EQ(client->Login("Admin", testkit::kDefaultAdminPassword).Code, 0);
  return client;
}

bool Detached(testkit::InProcessServer& Server, int32_t Handle) {
  return testkit::WaitUntil([&] {
    TAdminSession* session = Server.Server().AcquireAdminSession(Handle, false);
    return session != nullptr && !session->Connected();
  });
}

TEST(AdminSweep, ADroppedAdministrationSessionIsSweptWhenItExpires) {
  testkit::InProcessServer server;
  // Kept while it has not expired: an hour, which no slow machine reaches
  // between the drop and the sweep; then a second, waited out.
  server.SetSettings([](TConfigSettings& S) { S.DeadSessionExpires = 3600; });
  auto dropped = Admin(server);
  auto connected = Admin(server);
  const int32_t dropped_handle = dropped->SessionHandle;
  dropped->Close();
  ASSERT_TRUE(Detached(server, dropped_handle));
  // Not yet expired: kept for a reconnect.
  server.Server().RemoveDeadSessions();
  EXPECT_NE(server.Server().AcquireAdminSession(dropped_handle, false), nullptr);

  server.SetSettings([](TConfigSettings& S) { S.DeadSessionExpires = 1; });
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  server.Server().RemoveDeadSessions();
  EXPECT_EQ(server.Server().AcquireAdminSession(dropped_handle, false), nullptr);
  EXPECT_TRUE(server.Logged("Dead session removed"));
  EXPECT_NE(server.Server().AcquireAdminSession(connected->SessionHandle, false), nullptr);
  EXPECT_EQ(connected->Request(1240).Code, 0);
}

}  // namespace
}  // namespace nimbra
