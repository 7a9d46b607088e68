// The TCP layer over loopback: connect and accept, bytes both ways, bounded
// waits, the peer's address and the ends of a connection.
#include "engine/wire/tcp_socket.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace nimbra {
namespace {

// Upper limit for events that should happen. Tests that expect silence wait 20 ms instead, to stay
// quick.
constexpr int kWaitMs = 5000;

struct Pair {
  TTcpSocket Client;
  TTcpSocket Server;
};

// One thread can do both ends: the kernel completes the connection into the listen backlog, so
// Connect returns before Accept is called. If accepting fails, Server stays unconnected.
Pair ConnectedPair(TTcpListener& Listener) {
  Pair pair;
  pair.Client = TTcpSocket::Connect("127.0.0.1", Listener.Port(), kWaitMs);
  std::optional<TTcpSocket> accepted = Listener.Accept(kWaitMs);
  if (accepted) pair.Server = std::move(*accepted);
  return pair;
}

class TcpSocketTest : public ::testing::Test {
 protected:
  // Port 0 lets the kernel pick a free port, so test runs do not collide on a fixed one.
  void SetUp() override { ASSERT_TRUE(Listener.Listen("127.0.0.1", 0)); }
  TTcpListener Listener;
};

TEST_F(TcpSocketTest, BytesTravelBothWaysAndThePeerAddressIsNumeric) {
  ASSERT_NE(Listener.Port(), 0);
  Pair pair = ConnectedPair(Listener);
  ASSERT_TRUE(pair.Client.Connected());
  ASSERT_TRUE(pair.Server.Connected());
  EXPECT_EQ(pair.Server.PeerAddress(), "127.0.0.1");

  // Larger than one 65536-byte piece, so both the send and receive loops have to go round several
  // times.
  const std::string big(300000, 'b');
  ASSERT_TRUE(pair.Client.SendAll("hello", 5));
  char hello[5];
  EXPECT_EQ(pair.Server.ReceiveFull(hello, 5, kWaitMs), 5u);
  EXPECT_EQ(std::string(hello, 5), "hello");

  std::vector<char> back(big.size());
  // Sent from a second thread because the data may exceed the socket buffers; SendAll would then
  // block with nobody reading.
  std::thread sender([&] { EXPECT_TRUE(pair.Server.SendAll(big.data(), big.size())); });
  EXPECT_EQ(pair.Client.ReceiveFull(back.data(), back.size(), kWaitMs), big.size());
  sender.join();
  EXPECT_EQ(std::string(back.begin(), back.end()), big);
}

TEST_F(TcpSocketTest, WaitsEndWhenNothingArrives) {
  Pair pair = ConnectedPair(Listener);
  EXPECT_FALSE(pair.Server.WaitForData(20));
  char byte;
  // The wait runs out before any byte is held, so the count is 0 rather than an error value.
  EXPECT_EQ(pair.Server.ReceiveFull(&byte, 1, 20), 0u);
  EXPECT_FALSE(Listener.Accept(20).has_value());
}

TEST_F(TcpSocketTest, APeerThatClosesEndsReadsAndWrites) {
  Pair pair = ConnectedPair(Listener);
  ASSERT_TRUE(pair.Client.SendAll("abc", 3));
  pair.Client.Close();
  char bytes[8];
  // Bytes sent before the close still arrive. After these 3 the socket reads as ended, which stops
  // the loop short of 8.
  EXPECT_EQ(pair.Server.ReceiveFull(bytes, sizeof bytes, kWaitMs), 3u);
  EXPECT_EQ(pair.Server.ReceiveSome(bytes, sizeof bytes), 0);

  // Writes to a closed peer fail (the first ones may still be buffered).
  const std::vector<char> chunk(1 << 16, 'x');
  // The loop sends at most 64 pieces of 65536 bytes, 4 MiB in all, and stops at the first failure.
  // MSG_NOSIGNAL in SendAll keeps that failure from raising SIGPIPE and killing the test process.
  bool failed = false;
  for (int i = 0; i < 64 && !failed; ++i) failed = !pair.Server.SendAll(chunk.data(), chunk.size());
  EXPECT_TRUE(failed);
}

TEST_F(TcpSocketTest, ShutdownFromAnotherThreadEndsAWait) {
  Pair pair = ConnectedPair(Listener);
  // Either order passes: a shutdown before the wait makes the socket readable at once, and one
  // during the wait wakes it.
  std::thread other([&] { pair.Server.Shutdown(); });
  EXPECT_TRUE(pair.Server.WaitForData(kWaitMs));  // readable: the end of the stream
  other.join();
  char byte;
  EXPECT_LE(pair.Server.ReceiveSome(&byte, 1), 0);
}

TEST(TcpSocket, ConnectingToAPortNobodyListensOnFails) {
  uint16_t port;
  {
    TTcpListener listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    // The port is kept while the listener's destructor closes it at the end of this scope, leaving
    // a port that was just free to bind and now has no listener.
    port = listener.Port();
  }
  EXPECT_FALSE(TTcpSocket::Connect("127.0.0.1", port, kWaitMs).Connected());
}

TEST(TcpSocket, ABoundPortCannotBeBoundTwice) {
  TTcpListener first, second;
  ASSERT_TRUE(first.Listen("127.0.0.1", 0));
  // SO_REUSEADDR does not allow a second bind while another socket is listening on the same
  // address and port.
  EXPECT_FALSE(second.Listen("127.0.0.1", first.Port()));
  EXPECT_FALSE(second.Listen("not an address", 0));
}

}  // namespace
}  // namespace nimbra
