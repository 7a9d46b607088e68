// Whole messages over loopback: framing from pieces, broken and stalled
// messages, and memory that follows the bytes received, not the size stated.
#include "engine/wire/wire_transport.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/get_engine.h"
#include "engine/core/data_engine.h"
#include "engine/wire/wire_format.h"
#include "engine/storage/le_bytes.h"
#include "testkit/allocation_watch.h"
#include "testkit/deadline.h"

namespace nimbra::wire_transport_test {
namespace {

// What must come waits the tests' deadline; a stall is silence, waited briefly.
constexpr int kWaitMs = testkit::kDeadlineMs;
constexpr int kStallMs = 100;

// Packs one string of ValueBytes characters into a complete message, so a test picks the message's
// length through that argument.
std::vector<uint8_t> Request(uint16_t Code, size_t ValueBytes) {
  TWireWriter writer;
  writer.BeginPack();
  writer.PackString(std::string(ValueBytes, 'v'));
  return writer.EndPack({.Hooks = &GetEngine(), .Code = Code});
}

// Gives each test a connected loopback pair: Client plays the peer, Server is the receiving end,
// and Frame keeps the last message received.
class WireTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, which Port() then reports to the connecting side.
    ASSERT_TRUE(Listener.Listen("127.0.0.1", 0));
    Client = TTcpSocket::Connect("127.0.0.1", Listener.Port(), kWaitMs);
    std::optional<TTcpSocket> accepted = Listener.Accept(kWaitMs);
    ASSERT_TRUE(accepted.has_value());
    Server = std::move(*accepted);
  }
  // ReceiveFrame empties Frame first, so each call starts on a new message, while bytes not yet
  // read stay in the socket for the next call.
  TReceiveResult Receive(int TimeoutMs = kWaitMs) {
    return ReceiveFrame(Server, {.TimeoutMs = TimeoutMs, .OwnSignature = DefaultSignatureDigest()}, Frame);
  }
  // Returns void because ASSERT_TRUE can only be used in a function without a result.
  void Send(const std::vector<uint8_t>& Bytes) { ASSERT_TRUE(Client.SendAll(Bytes.data(), Bytes.size())); }

  TTcpListener Listener;
  TTcpSocket Client;
  TTcpSocket Server;
  std::vector<uint8_t> Frame;
};

TEST_F(WireTransportTest, FramesArriveWholeHoweverTheyAreCut) {
  const std::vector<uint8_t> small = Request(40, 3), large = Request(50, 200000);
  std::vector<uint8_t> two = small;
  two.insert(two.end(), large.begin(), large.end());
  // Both messages go out back to back, so the first receive must stop at the end of the small one
  // although more bytes may be waiting. The large one needs several growth steps.
  Send(two);
  ASSERT_EQ(Receive(), kReceiveComplete);
  EXPECT_EQ(Frame, small);
  ASSERT_EQ(Receive(), kReceiveComplete);
  EXPECT_EQ(Frame, large);

  // One byte per millisecond splits the signature and the size field as well as the body. A second
  // thread sends, so that Receive runs meanwhile; it borrows small and must be joined before the
  // test ends.
  std::thread dribble([&] {
    for (uint8_t byte : small) {
      Client.SendAll(&byte, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(Receive(), kReceiveComplete);
  dribble.join();
  EXPECT_EQ(Frame, small);
  ASSERT_TRUE(SendFrame(Server, large));
  TTcpSocket& peer = Client;
  std::vector<uint8_t> back;
  EXPECT_EQ(ReceiveFrame(peer, {.TimeoutMs = kWaitMs, .OwnSignature = DefaultSignatureDigest()}, back),
            kReceiveComplete);
  EXPECT_EQ(back, large);
}

TEST_F(WireTransportTest, BadStartsAndClosedPeersBreakTheMessage) {
  struct Case {
    const char* Name;
    void (*Edit)(std::vector<uint8_t>&);
  } cases[] = {
      {"foreign signature", [](std::vector<uint8_t>& f) { f[3] ^= 0xFF; }},
      {"total 26", [](std::vector<uint8_t>& f) { PutLEInt32(f.data() + 16, 26); }},
      {"total 33", [](std::vector<uint8_t>& f) { PutLEInt32(f.data() + 16, 33); }},
      {"total negative", [](std::vector<uint8_t>& f) { PutLEInt32(f.data() + 16, -8); }},
      {"total past the limit", [](std::vector<uint8_t>& f) { PutLEInt32(f.data() + 16, kMaxMessageBytes + 8); }},
      {"closed inside the signature", [](std::vector<uint8_t>& f) { f.resize(10); }},
      {"closed inside the body", [](std::vector<uint8_t>& f) { f.resize(25); }},
  };
  // Offset 16 in the edits is the size field, right after the signature. The cut at 10 bytes ends
  // inside the signature, the one at 25 has 5 bytes of the body.
  for (const Case& c : cases) {
    // Each case needs a fresh connection, since the previous one closed its client.
    SetUp();
    std::vector<uint8_t> frame = Request(40, 3);
    c.Edit(frame);
    Send(frame);
    // Closing turns the wait for missing bytes into an end of stream, so the shortened messages
    // count as broken and do not sit out the long deadline.
    Client.Close();
    EXPECT_EQ(Receive(), kReceiveBroken) << c.Name;
  }
}

TEST_F(WireTransportTest, ASilentOrStalledPeerEndsTheWait) {
  EXPECT_EQ(Receive(kStallMs), kReceiveNothing);
  std::vector<uint8_t> frame = Request(40, 100);
  // Exactly the signature: the first stage completes and the wait for the size field is the one
  // that runs out.
  frame.resize(16);
  Send(frame);
  EXPECT_EQ(Receive(kStallMs), kReceiveNothing);  // after the signature
  SetUp();
  frame = Request(40, 100);
  frame.resize(60);
  Send(frame);
  EXPECT_EQ(Receive(kStallMs), kReceiveNothing);  // inside the body
}

TEST_F(WireTransportTest, MemoryFollowsTheBytesReceivedNotTheSizeStated) {
  if (!testkit::AllocationSizesObservable()) GTEST_SKIP() << "needs the address sanitizer";
  std::vector<uint8_t> frame = Request(40, 1000);
  // The message now claims the largest size allowed while only about a thousand bytes follow.
  PutLEInt32(frame.data() + 16, kMaxMessageBytes);
  Send(frame);
  Client.Close();
  TReceiveResult result = kReceiveComplete;
  const size_t largest = testkit::LargestAllocationDuring([&] { result = Receive(); });
  EXPECT_EQ(result, kReceiveBroken);
  // The buffer should go from 20 bytes to one step and stay there; an allocation made by the
  // stated size would be far over this bound.
  EXPECT_LE(largest, frame.size() + kWireBufferStep);
}

}  // namespace
}  // namespace nimbra::wire_transport_test
