// Random frames against a real listener: golden frames mutated byte by byte
// (flips, cuts, inserted garbage, bad sizes), each sent on a fresh or a
// logged-in connection. Whatever arrives, the server answers with a reply
// or closes the connection, never crashes or hangs, and serves the next
// connection. NIMBRA_SERVER_FUZZ_ROUNDS sets the number of rounds (a short
// run in CI, the long one under the soak label).
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/storage/error_codes.h"
#include "engine/wire/request_table.h"
#include "testkit/deadline.h"
#include "testkit/golden.h"
#include "testkit/in_process_server.h"
#include "testkit/test_connection.h"
#include "testkit/wire_client.h"

namespace nimbra {
namespace {

int Rounds() {
  const char* text = std::getenv("NIMBRA_SERVER_FUZZ_ROUNDS");
  return text != nullptr ? std::atoi(text) : 40;
}

std::vector<std::vector<uint8_t>> Seeds(testkit::WireClient& Client) {
  return {Client.Frame(REQUEST_CONNECTPARAMS,
                       [](TWireWriter& W) {
                         W.PackInt<int64_t>(kWireEngineVersion), W.PackBool(false), W.PackString("PC1"),
                             W.PackInt<uint32_t>(1);
                       }),
          Client.Frame(REQUEST_SESSIONPARAMS,
                       [](TWireWriter& W) {
                         W.PackBool(true), W.PackBool(false), W.PackInt<uint8_t>(1), W.PackInt<uint16_t>(1),
                             W.PackInt<uint8_t>(0), W.PackInt<uint16_t>(1);
                       }),
          Client.Frame(testkit::kTestEcho,
                       [](TWireWriter& W) {
                         W.PackInt<int32_t>(2), W.PackString("abc"), W.PackInt<int64_t>(-1);
                       }),
          Client.Frame(REQUEST_DELALLMEMTABLES, [](TWireWriter& W) { W.PackString("PC"); }),
          Client.Frame(REQUEST_RECONNECT, [](TWireWriter& W) {
            W.PackInt<int64_t>(kWireEngineVersion), W.PackInt<int32_t>(1), W.PackBool(false), W.PackString("PC1"),
                W.PackInt<uint32_t>(1), W.PackString("{x}");
          })};
}

std::vector<uint8_t> Mutate(std::vector<uint8_t> Frame, std::mt19937& Random) {
  const int kind = static_cast<int>(Random() % 5);
  auto at = [&] { return Frame.empty() ? size_t{0} : Random() % Frame.size(); };
  switch (kind) {
    case 0:  // flip bytes after the signature
      for (int i = 0; i < 1 + static_cast<int>(Random() % 4); ++i) {
        const size_t position = 16 + Random() % (Frame.size() - 16);
        Frame[position] ^= static_cast<uint8_t>(1 + Random() % 255);
      }
      break;
    case 1:  // cut
      Frame.resize(16 + Random() % (Frame.size() - 16));
      break;
    case 2:  // garbage inserted inside the area
      Frame.insert(Frame.begin() + static_cast<long>(std::max<size_t>(27, at())), 1 + Random() % 16,
                   static_cast<uint8_t>(Random()));
      break;
    case 3:  // a random parameter size
      for (int i = 23; i < 27; ++i) Frame[static_cast<size_t>(i)] = static_cast<uint8_t>(Random());
      break;
    default:  // a random compression byte
      Frame[20] = static_cast<uint8_t>(Random());
      break;
  }
  return Frame;
}

// Runs between the connect and the login of a setup: where a test holds
// the client back.
using BetweenConnectAndLogin = std::function<void(testkit::WireClient&)>;

// A connection logged in as the administrator; null when the server stayed
// silent, refused, or the deadline passed. The server ends a connection
// whose next request does not come within its wait (100 ms here), and a
// loaded machine can hold this thread back that long between two requests:
// a setup whose connection ended starts again on a new one.
std::unique_ptr<testkit::WireClient> LoggedInClient(uint16_t Port, const BetweenConnectAndLogin& Pause = {}) {
  const testkit::Deadline deadline;
  while (!deadline.Passed()) {
    auto client = std::make_unique<testkit::WireClient>(Port);
    testkit::WireReply reply = client->Connect();
    if (reply.Received && reply.Code == 0) {
      if (Pause) Pause(*client);
      reply = client->Login("Admin", "QRwelko");
    }
    if (reply.Received) return reply.Code == 0 ? std::move(client) : nullptr;
    if (reply.Silent) return nullptr;
  }
  return nullptr;
}

// A frame that states more bytes than it sends is closed after the
// server's wait for the rest: a short one here (100 ms), or the long run
// would spend most of its time waiting it out. The same wait ends a
// connection whose next request is late (LoggedInClient).
testkit::InProcessServerOptions FuzzServerOptions(int ConnectionTimeoutMs = 100) {
  testkit::InProcessServerOptions options;
  options.Seams.MainConnectionFactory = testkit::TestConnectionFactory();
  options.Seams.ConnectionTimeoutMs = ConnectionTimeoutMs;
  return options;
}

// What the setup of a logged-in round tells apart: a connection the server
// ended while the client was held back, and a server that stays silent (on
// a server whose wait outlasts the test, so that it ends no connection).
TEST(ListenerFuzz, AConnectionTheServerEndedIsNoSilentServer) {
  testkit::InProcessServer server(FuzzServerOptions());
  std::unique_ptr<testkit::WireClient> late = LoggedInClient(server.MainPort());
  ASSERT_NE(late, nullptr);
  ASSERT_TRUE(late->PeerClosed());
  const testkit::WireReply ended = late->Request(testkit::kTestEcho, [](TWireWriter& W) { W.PackInt<int32_t>(0); });
  EXPECT_FALSE(ended.Received);
  EXPECT_FALSE(ended.Silent);

  testkit::InProcessServer patient(FuzzServerOptions(testkit::kDeadlineMs));
  std::unique_ptr<testkit::WireClient> waiting = LoggedInClient(patient.MainPort());
  ASSERT_NE(waiting, nullptr);
  waiting->Send(testkit::kTestSleep, [](TWireWriter& W) { W.PackInt<int32_t>(1000); });
  const testkit::WireReply silent = waiting->Read(50);
  EXPECT_FALSE(silent.Received);
  EXPECT_TRUE(silent.Silent);
  EXPECT_TRUE(waiting->Read().Received);
}

// The race of the setup, forced: the client is held back between its
// connect and its login until the server has ended the connection; the
// setup starts again on a new connection and logs in there.
TEST(ListenerFuzz, ASetupWhoseConnectionTheServerEndedStartsAgain) {
  testkit::InProcessServer server(FuzzServerOptions());
  int connections = 0;
  bool ended = false;
  std::unique_ptr<testkit::WireClient> client = LoggedInClient(server.MainPort(), [&](testkit::WireClient& Held) {
    if (++connections == 1) ended = Held.PeerClosed();
  });
  EXPECT_TRUE(ended) << "the server ended the held connection";
  EXPECT_NE(client, nullptr);
  EXPECT_EQ(connections, 2);
}

TEST(ListenerFuzz, RandomFramesGetAReplyOrAClosedConnection) {
  testkit::InProcessServer server(FuzzServerOptions());
  std::mt19937 random(20261212);
  for (int round = 0; round < Rounds(); ++round) {
    const bool logged_in = round % 2 == 0;
    std::unique_ptr<testkit::WireClient> client =
        logged_in ? LoggedInClient(server.MainPort()) : std::make_unique<testkit::WireClient>(server.MainPort());
    ASSERT_TRUE(client != nullptr && client->Connected()) << "round " << round << ": no connection or no login";
    const std::vector<std::vector<uint8_t>> seeds = Seeds(*client);
    const std::vector<uint8_t> frame = Mutate(seeds[random() % seeds.size()], random);
    client->SendRaw(frame);
    // A reply or the server's close ends the wait; silence until the
    // deadline is the fault.
    const testkit::WireReply reply = client->Read();
    if (!reply.Received) {
      EXPECT_TRUE(client->PeerClosed())
          << "round " << round << (logged_in ? ", logged in" : ", fresh connection") << ", frame "
          << testkit::BytesToHex(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
    }
  }
  testkit::WireClient last(server.MainPort());
  EXPECT_EQ(last.Connect().Code, 0);
}

}  // namespace
}  // namespace nimbra
