// Connections that have no session yet: the server serves at most
// MaxSessionlessPerAddress of one address at a time; the others of that
// address wait for their turn (and beyond the waiting room are closed at
// once). So a flood of idle sockets from one address leaves a client from
// another address (127.0.0.2 standing for a second machine) served at once,
// a burst of clients behind one address is served in turn, and a
// connection that stays silent is dropped after SessionlessTimeout.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/server/data_server.h"
#include "engine/wire/tcp_socket.h"
#include "testkit/deadline.h"
#include "testkit/in_process_server.h"
#include "testkit/wire_client.h"

namespace nimbra {
namespace {

// Sockets the server has closed: their end of stream is waiting.
int ClosedByTheServer(std::vector<TTcpSocket>& Sockets) {
  int closed = 0;
  for (TTcpSocket& socket : Sockets) closed += socket.WaitForData(0) ? 1 : 0;
  return closed;
}

class SessionlessFloodTest : public ::testing::Test {
 protected:
  void SetLimits(uint16_t PerAddress, uint16_t TimeoutSeconds) {
    TConfigLimits limits = Server.Config().GetLimits();
    limits.MaxSessionlessPerAddress = PerAddress;
    limits.SessionlessTimeout = TimeoutSeconds;
    Server.Config().ModifyLimits(limits);
  }

  // Connections with and without a session last far beyond the test, but
  // for what the limits under test end.
  testkit::InProcessServer Server{{.Seams = {.SessionlessLimitMs = 600000}, .TimeoutSeconds = 600}};
};

TEST_F(SessionlessFloodTest, AFloodFromOneAddressLeavesAnotherAddressServed) {
  // The flood's connections last far beyond the test.
  SetLimits(4, 600);
  const size_t flood_size = 4 + kMaxWaitingConnections + 40;
  std::vector<TTcpSocket> flood;
  for (size_t i = 0; i < flood_size; ++i) flood.push_back(TTcpSocket::Connect("127.0.0.1", Server.MainPort(), 10000));

  testkit::WireClient other(Server.MainPort(), {.SourceAddress = "127.0.0.2"});
  ASSERT_TRUE(other.Connected());
  EXPECT_EQ(other.Connect().Code, 0);
  EXPECT_EQ(other.Login("Admin", testkit::kDefaultAdminPassword).Code, 0);

  // The flood keeps its share and its waiting room, and loses the rest at
  // once: none of it had to time out for the other address to get in.
  EXPECT_TRUE(testkit::WaitUntil([&] { return ClosedByTheServer(flood) >= 40; }));
  EXPECT_EQ(ClosedByTheServer(flood), 40);
}

TEST_F(SessionlessFloodTest, ABurstBehindOneAddressIsServedInTurn) {
  SetLimits(4, 600);
  std::vector<std::unique_ptr<testkit::WireClient>> burst;
  for (int i = 0; i < 12; ++i) burst.push_back(std::make_unique<testkit::WireClient>(Server.MainPort()));
  for (auto& client : burst) {
    EXPECT_EQ(client->Connect().Code, 0);
    EXPECT_EQ(client->Login("Admin", testkit::kDefaultAdminPassword).Code, 0);
  }
}

TEST_F(SessionlessFloodTest, AConnectionThatSendsNothingIsDropped) {
  SetLimits(4, 1);
  TTcpSocket idle = TTcpSocket::Connect("127.0.0.1", Server.MainPort(), 10000);
  ASSERT_TRUE(idle.Connected());
  EXPECT_TRUE(testkit::WaitUntil([&] { return idle.WaitForData(0); }));
  // One that asks for its session in time keeps its connection.
  testkit::WireClient prompt(Server.MainPort());
  EXPECT_EQ(prompt.Connect().Code, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the timeout
  EXPECT_EQ(prompt.Login("Admin", testkit::kDefaultAdminPassword).Code, 0);
}

}  // namespace
}  // namespace nimbra
