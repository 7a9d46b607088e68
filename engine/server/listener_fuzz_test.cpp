// Random frames against a real listener: golden frames mutated byte by byte
// (flips, cuts, inserted garbage, bad sizes), each sent on a fresh or a
// logged-in connection. Whatever arrives, the server answers with a reply
// or closes the connection, never crashes or hangs, and serves the next
// connection. NIMBRA_SERVER_FUZZ_ROUNDS sets the number of rounds (a short
// run in CI, the long one under the soak label).
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "engine/core/error_codes.h"
#include "engine/wire/request_table.h"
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

TEST(ListenerFuzz, RandomFramesGetAReplyOrAClosedConnection) {
  testkit::InProcessServerOptions options;
  options.Seams.MainConnectionFactory = testkit::TestConnectionFactory();
  // A frame that states more bytes than it sends is closed after the
  // server's wait for the rest: a short one here, or the long run would
  // spend most of its time waiting it out.
  options.Seams.ConnectionTimeoutMs = 100;
  testkit::InProcessServer server(options);
  std::mt19937 random(20261212);
  for (int round = 0; round < Rounds(); ++round) {
    testkit::WireClient client(server.MainPort(), {.TimeoutMs = 3000});
    const bool logged_in = round % 2 == 0;
    if (logged_in) {
      ASSERT_EQ(client.Connect().Code, 0) << round;
      ASSERT_EQ(client.Login("Admin", "QRwelko").Code, 0) << round;
    }
    const std::vector<std::vector<uint8_t>> seeds = Seeds(client);
    client.SendRaw(Mutate(seeds[random() % seeds.size()], random));
    const testkit::WireReply reply = client.Read(2500);
    if (!reply.Received) {
      EXPECT_TRUE(client.PeerClosed(2500)) << "round " << round;
    }
  }
  testkit::WireClient last(server.MainPort());
  EXPECT_EQ(last.Connect().Code, 0);
}

}  // namespace
}  // namespace nimbra
