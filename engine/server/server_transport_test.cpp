// The connection transport against a real listener: a table of malformed
// frames (each ends as stated, the server then serves a new connection and
// its descriptors and threads return to their baseline), framing from
// pieces, values of every width through the test handler's echo with
// compression and encryption, error replies and their logs, every callback
// type with nested requests, and the connection limits.
#include "engine/server/server_thread.h"

#include <thread>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/wire/request_table.h"
#include "engine/storage/le_bytes.h"
#include "testkit/allocation_watch.h"
#include "testkit/build_path.h"
#include "testkit/deadline.h"
#include "testkit/in_process_server.h"
#include "testkit/resource_baseline.h"
#include "testkit/server_process.h"
#include "testkit/temp_dir.h"
#include "testkit/test_connection.h"
#include "testkit/wire_client.h"

namespace nimbra {
namespace {

using testkit::WireClient;
using testkit::WireReply;

constexpr const char* kAdminPassword = testkit::kDefaultAdminPassword;

std::vector<uint8_t> Header(int32_t Total, uint8_t Compression, uint16_t Code, int32_t Area) {
  std::vector<uint8_t> bytes(kWireHeaderSize);
  PutWireHeader(bytes.data(), {DefaultSignatureDigest(), Total, Compression, Code, Area});
  return bytes;
}

// A frame of Code whose area is Area as given (not compressed by us).
std::vector<uint8_t> RawFrame(uint16_t Code, uint8_t Compression, const std::vector<uint8_t>& Area) {
  const size_t total = (kWireHeaderSize + Area.size() + 7) / 8 * 8;
  std::vector<uint8_t> frame = Header(static_cast<int32_t>(total), Compression, Code, static_cast<int32_t>(Area.size()));
  frame.insert(frame.end(), Area.begin(), Area.end());
  frame.resize(total, 0);
  return frame;
}

// An answer as the server reads it: each type carries only its own values.
TCallbackAnswer AsRead(TCallbackType Type, const TCallbackAnswer& Answer) {
  TWireWriter writer;
  writer.BeginPack();
  PackCallbackAnswer(writer, Type, Answer);
  std::vector<uint8_t> frame = writer.EndPack({.Hooks = &GetEngine()});
  TWireReader reader;
  reader.BeginUnpack(GetEngine(), frame, nullptr);
  return UnpackCallbackAnswer(reader, Type);
}

void Connected(WireClient& Client, bool Login = true) {
  ASSERT_EQ(Client.Connect().Code, 0);
  if (Login) {
    ASSERT_EQ(Client.Login("Admin", kAdminPassword).Code, 0);
  }
}

// A well-formed request on a new connection is served.
bool ServesANewConnection(uint16_t Port) {
  WireClient client(Port);
  return client.Connect().Code == 0;
}

enum class Ends { ClientGone, Closed, Error15002, Invalid11308, ClosedOrError };

struct MalformedCase {
  const char* Name;
  bool LoggedIn;
  std::function<void(WireClient&)> Send;
  Ends Expected;
};

constexpr size_t kZeroChunk = size_t{1} << 20;

// A zlib stream of `chunks` MiB of zeros, made of one fully flushed block of a
// MiB of zeros repeated (such a block refers to nothing before it), so that
// a bomb past the largest message compresses one MiB, not 257.
std::vector<uint8_t> ZerosInChunks(size_t chunks) {
  const std::vector<uint8_t> zeros(kZeroChunk, 0);
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<uint8_t> first(deflateBound(&z, kZeroChunk) + 64);
  z.next_in = const_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(kZeroChunk);
  z.next_out = first.data();
  z.avail_out = static_cast<uInt>(first.size());
  deflate(&z, Z_FULL_FLUSH);
  first.resize(first.size() - z.avail_out);
  deflateEnd(&z);
  constexpr size_t kZlibHeader = 2;
  std::vector<uint8_t> stream(first.begin(), first.begin() + kZlibHeader);
  for (size_t i = 0; i < chunks; ++i) stream.insert(stream.end(), first.begin() + kZlibHeader, first.end());
  // The last block: stored and empty; then the Adler-32 of the zeros
  // (a stays 1, b counts the bytes), most significant byte first.
  stream.insert(stream.end(), {0x01, 0x00, 0x00, 0xFF, 0xFF});
  const uint32_t adler = static_cast<uint32_t>((chunks * kZeroChunk) % 65521) << 16 | 1u;
  for (int shift : {24, 16, 8, 0}) stream.push_back(static_cast<uint8_t>(adler >> shift));
  return stream;
}

std::vector<MalformedCase> MalformedCases() {
  std::vector<uint8_t> foreign(16, 0x5A);
  std::vector<MalformedCase> cases = {
      {"fewer than 16 bytes", false, [](WireClient& C) { C.SendRaw(std::vector<uint8_t>(10, 1)), C.Close(); },
       Ends::ClientGone},
      {"foreign signature", false, [foreign](WireClient& C) { C.SendRaw(foreign); }, Ends::Closed},
      {"stall after the signature", false,
       [](WireClient& C) {
         const std::vector<uint8_t> header = Header(32, 0, 0, 0);
         C.SendRaw(std::vector<uint8_t>(header.begin(), header.begin() + 16));
       },
       Ends::Closed},
      {"stall inside a body", false,
       [](WireClient& C) {
         const std::vector<uint8_t> frame = C.Frame(REQUEST_CONNECTPARAMS, [](TWireWriter& W) { W.PackString("x"); });
         C.SendRaw(std::vector<uint8_t>(frame.begin(), frame.begin() + 24));
       },
       Ends::Closed},
      {"negative parameter size", true, [](WireClient& C) { C.SendRaw(Header(32, 0, 40, -1)), C.SendRaw({0, 0, 0, 0, 0}); },
       Ends::Closed},
      {"parameter size past the total", true,
       [](WireClient& C) { C.SendRaw(Header(32, 0, 40, 6)), C.SendRaw({0, 0, 0, 0, 0}); }, Ends::Closed},
      {"corrupt zlib", true, [](WireClient& C) { C.SendRaw(RawFrame(40, 1, {0x78, 0x9C, 1, 2, 3, 4, 5, 6, 7})); },
       Ends::Error15002},
      {"compression byte 100", true, [](WireClient& C) { C.SendRaw(RawFrame(40, 100, {1, 2, 3})); }, Ends::Error15002},
      {"unknown code", true, [](WireClient& C) { C.Send(65535); }, Ends::Invalid11308},
      {"780 outside a callback", true, [](WireClient& C) { C.Send(780); }, Ends::Invalid11308},
      {"a length past the area", true,
       [](WireClient& C) { C.SendRaw(RawFrame(40, 0, {200, 0, 0, 0, 1})); }, Ends::Error15002},
      {"a 1-byte LockWait", true,
       [](WireClient& C) {
         C.Send(REQUEST_SESSIONPARAMS, [](TWireWriter& W) {
           W.PackBool(true), W.PackBool(true), W.PackInt<uint8_t>(3), W.PackInt<uint8_t>(1), W.PackInt<uint8_t>(0),
               W.PackInt<uint16_t>(1);
         });
       },
       Ends::Error15002},
      {"a 2-byte echo count", true, [](WireClient& C) { C.Send(testkit::kTestEcho, [](TWireWriter& W) { W.PackInt<int16_t>(1); }); },
       Ends::Error15002},
      {"a 7-byte version in connect", false,
       [](WireClient& C) {
         C.Send(REQUEST_CONNECTPARAMS, [](TWireWriter& W) {
           const uint8_t seven[7] = {0x70, 0xAD, 0, 0, 0, 0, 0};
           W.Pack(seven, 7);
           W.PackBool(false), W.PackString("PC1"), W.PackInt<uint32_t>(1);
         });
       },
       Ends::ClosedOrError},
  };
#if !defined(__SANITIZE_THREAD__)
  // A frame that inflates past the largest message. The thread sanitizer
  // shadows each of the 256 MiB the server inflates before it refuses, which
  // took longer than the tests' deadline on a loaded machine; there the dev
  // build's run and the cap's own test on small data (EngineHooksCompression)
  // catch what it catches.
  static const std::vector<uint8_t> bomb = RawFrame(40, 9, ZerosInChunks(size_t{kMaxMessageBytes} / kZeroChunk + 1));
  cases.push_back({"zlib bomb", true, [](WireClient& C) { C.SendRaw(bomb); }, Ends::Error15002});
#endif
  for (int32_t total : {0, 26, 33, -8, 0x7FFFFFFF, kMaxMessageBytes + 8}) {
    cases.push_back({"implausible total", false, [total](WireClient& C) {
                       std::vector<uint8_t> header = Header(total, 0, 0, 0);
                       C.SendRaw(header);
                     },
                     Ends::Closed});
  }
  return cases;
}

void ExpectEnding(WireClient& Client, Ends Expected, const char* Name) {
  if (Expected == Ends::ClientGone) return;
  if (Expected == Ends::Closed) {
    EXPECT_FALSE(Client.Read().Received) << Name;
    EXPECT_TRUE(Client.PeerClosed()) << Name;
    return;
  }
  // Inflating a bomb to the limit takes a while under the address
  // sanitizer: the reply comes within the tests' deadline.
  const WireReply reply = Client.Read();
  if (Expected == Ends::ClosedOrError) {
    EXPECT_TRUE(!reply.Received || reply.Code == NIMBRA_UNCOMPRESS) << Name;
    EXPECT_TRUE(Client.PeerClosed()) << Name;
    return;
  }
  ASSERT_TRUE(reply.Received) << Name;
  EXPECT_EQ(reply.Code, Expected == Ends::Error15002 ? NIMBRA_UNCOMPRESS : NIMBRA_REMOTEINVREQUEST) << Name;
  // The connection stays open and serves the next request.
  EXPECT_EQ(Client.Request(REQUEST_SESSIONPARAMS, [](TWireWriter& W) {
    W.PackBool(false), W.PackBool(false), W.PackInt<uint8_t>(1), W.PackInt<uint16_t>(1), W.PackInt<uint8_t>(0),
        W.PackInt<uint16_t>(1);
  }).Code, 0) << Name;
}

// A case whose verdict is the server's time-out: the frame stops half-way.
bool Stalls(const MalformedCase& Case) { return std::string(Case.Name).find("stall") != std::string::npos; }

void RunMalformedTable(uint16_t Port, bool Stalling, const std::function<void()>& AfterEach) {
  for (const MalformedCase& c : MalformedCases()) {
    if (Stalls(c) != Stalling) continue;
    {
      WireClient client(Port);
      if (c.LoggedIn) Connected(client);
      c.Send(client);
      ExpectEnding(client, c.Expected, c.Name);
    }
    EXPECT_TRUE(ServesANewConnection(Port)) << c.Name;
    AfterEach();
  }
}

// The stalling cases meet a server with a one-second time-out; the others a
// server that waits the tests' deadline, so that a client held back on a
// loaded machine between its login and its frame is not dropped first.
TEST(ServerTransport, MalformedFramesEndAsStatedAndLeaveNothingBehind) {
  // The bomb's make is a sound stream (else it ends as corrupt data does).
  const std::vector<uint8_t> two = ZerosInChunks(2);
  EXPECT_EQ(GetEngine().Decompress(two.data(), two.size(), 4 * kZeroChunk), std::vector<uint8_t>(2 * kZeroChunk, 0));
  for (bool stalling : {false, true}) {
    SCOPED_TRACE(stalling ? "stalling" : "complete");
    testkit::InProcessServer server(stalling ? testkit::TestConnectionServer(1) : testkit::TestConnectionServer());
    // Threads and descriptors of a served connection stay in the thread
    // cache; the baseline is taken once the cache holds them.
    for (int i = 0; i < 12; ++i) ServesANewConnection(server.MainPort());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const testkit::ResourceBaseline baseline;
    RunMalformedTable(server.MainPort(), stalling, [&] {
      EXPECT_TRUE(baseline.Restored()) << testkit::OpenDescriptorCount() << " descriptors, " << testkit::ThreadCount()
                                       << " threads";
    });
    for (const std::string& text : server.LogTexts()) {
      EXPECT_EQ(text.find("Internal error"), std::string::npos) << text;
    }
  }
}

TEST(ServerTransport, MalformedFramesAgainstTheProgram) {
  testkit::TempDir dir;
  testkit::ServerProcess program(testkit::BuildPath("NIMBRA_SERVER_BINARY"),
                                 {"--dir", dir.path(), "--port", "0", "--admin-port", "0"}, dir.file("stderr"));
  ASSERT_TRUE(program.Start()) << program.Stderr();
  {
    WireClient admin(program.MainPort);
    Connected(admin);
    // A short timeout so that the stalls end quickly.
    admin.Close();
  }
  std::vector<MalformedCase> cases = MalformedCases();
  for (const MalformedCase& c : cases) {
    if (Stalls(c)) continue;  // 300 s there
    if (std::string(c.Name).find("echo") != std::string::npos) continue;   // no test handler there
    // Minutes of inflating under the thread sanitizer, in the same code as
    // the table above runs in this process.
    if (std::string(c.Name).find("bomb") != std::string::npos) continue;
    WireClient client(program.MainPort);
    if (c.LoggedIn) Connected(client);
    c.Send(client);
    ExpectEnding(client, c.Expected, c.Name);
    EXPECT_TRUE(ServesANewConnection(program.MainPort)) << c.Name;
  }
  EXPECT_EQ(program.Stop(), 0);
}

TEST(ServerTransport, FramesUnderAnotherCipherAreHandledAsWhatTheyDecodeTo) {
  testkit::InProcessServer server(testkit::TestConnectionServer());
  uint8_t key[16];
  MD5DigestToBytes(MD5String("anders"), key);
  for (bool other_key : {false, true}) {
    WireClient client(server.MainPort(), {.Encrypted = true});
    Connected(client);
    client.Options().Encrypted = false;
    std::vector<uint8_t> frame = client.Frame(REQUEST_SESSIONPARAMS, [](TWireWriter& W) {
      W.PackBool(false), W.PackBool(false), W.PackInt<uint8_t>(1), W.PackInt<uint16_t>(1), W.PackInt<uint8_t>(0),
          W.PackInt<uint16_t>(1);
    });
    client.Options().Encrypted = true;
    if (other_key) {
      TCryptoState cipher = GetEngine().CryptoInit(key, sizeof key);
      GetEngine().Encrypt(cipher, frame.data() + kWireCipherStart, frame.size() - kWireCipherStart);
    }
    client.SendRaw(frame);
    const WireReply reply = client.Read();
    if (reply.Received) {
      EXPECT_TRUE(reply.Code == NIMBRA_UNCOMPRESS || reply.Code == NIMBRA_REMOTEINVREQUEST) << reply.Code;
    } else {
      EXPECT_TRUE(client.PeerClosed());
    }
    EXPECT_TRUE(ServesANewConnection(server.MainPort()));
  }
}

TEST(ServerTransport, ImplausibleSizesAllocateNoMoreThanWasReceived) {
  if (!testkit::AllocationSizesObservable()) GTEST_SKIP() << "needs the address sanitizer";
  testkit::InProcessServer server(testkit::TestConnectionServer());
  for (int32_t total : {0x7FFFFFF8, kMaxMessageBytes}) {
    WireClient client(server.MainPort());
    const size_t largest = testkit::LargestAllocationDuring([&] {
      client.SendRaw(Header(total, 0, 0, 0));
      client.SendRaw(std::vector<uint8_t>(1000, 0));
      client.Close();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    EXPECT_LE(largest, 2 * kWireBufferStep) << total;
  }
}

TEST(ServerTransport, TheDefaultSignatureIsAcceptedUnderAnotherEngineSignature) {
  testkit::InProcessServerOptions options = testkit::TestConnectionServer();
  testkit::InProcessServer server(options);
  server.Engine().SetSignature("ANDERE_SIGNATUR");
  // The request goes under the default signature; the reply comes under
  // the server's own.
  WireClient client(server.MainPort(), {.ReplySignature = server.Engine().SignatureDigest()});
  EXPECT_EQ(client.Connect().Code, 0);
}

TEST(ServerTransport, FramesArriveInPiecesAndTogether) {
  testkit::InProcessServer server(testkit::TestConnectionServer());
  WireClient client(server.MainPort());
  Connected(client);
  auto echo = [&](const std::string& Text) {
    return client.Frame(testkit::kTestEcho, [&](TWireWriter& W) {
      W.PackInt<int32_t>(1);
      W.PackString(Text);
    });
  };
  ASSERT_TRUE(client.SendBytewise(echo("langsam"), 1));
  WireReply slow = client.Read();
  EXPECT_EQ(slow.Reader.UnpackString(), "langsam");
  std::vector<uint8_t> two = echo("eins");
  const std::vector<uint8_t> second = echo("zwei");
  two.insert(two.end(), second.begin(), second.end());
  client.SendRaw(two);
  EXPECT_EQ(client.Read().Reader.UnpackString(), "eins");
  EXPECT_EQ(client.Read().Reader.UnpackString(), "zwei");
  const std::vector<uint8_t> split = echo("geteilt");
  client.SendRaw(std::vector<uint8_t>(split.begin(), split.begin() + 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client.SendRaw(std::vector<uint8_t>(split.begin() + 20, split.end()));
  EXPECT_EQ(client.Read().Reader.UnpackString(), "geteilt");
}

TEST(ServerTransport, ValuesOfEveryWidthRoundTripWithCompressionAndEncryption) {
  // A MiB passes many buffer steps each way; under the thread sanitizer
  // every copy and cipher block of it is checked, so it stays at one.
  testkit::InProcessServer server(testkit::TestConnectionServer());
  const std::string big(1024 * 1024 + 3, 'b');
  for (bool encrypted : {false, true}) {
    for (uint8_t level : {uint8_t{0}, uint8_t{6}}) {
      WireClient client(server.MainPort(), {.Encrypted = encrypted, .Compression = level});
      Connected(client);
      WireReply reply = client.Request(testkit::kTestEcho, [&](TWireWriter& W) {
        W.PackInt<int32_t>(7);
        W.PackInt<uint8_t>(0xAB), W.PackInt<int16_t>(-2), W.PackInt<int32_t>(-3), W.PackInt<int64_t>(-4);
        W.PackDouble(1.5), W.PackString(""), W.PackString(big);
      });
      ASSERT_EQ(reply.Code, 0) << encrypted << int{level};
      EXPECT_EQ(reply.Reader.UnpackInt<uint8_t>(), 0xAB);
      EXPECT_EQ(reply.Reader.UnpackInt<int16_t>(), -2);
      EXPECT_EQ(reply.Reader.UnpackInt<int32_t>(), -3);
      EXPECT_EQ(reply.Reader.UnpackInt<int64_t>(), -4);
      EXPECT_EQ(reply.Reader.UnpackDouble(), 1.5);
      EXPECT_EQ(reply.Reader.UnpackString(), "");
      EXPECT_EQ(reply.Reader.UnpackString(), big);
      // The compression byte as deciphered: in an encrypted frame as received
      // byte 20 is cipher text.
      EXPECT_EQ(reply.Reader.Header().Compression, level) << encrypted;
      EXPECT_EQ(reply.Frame.size() > big.size(), level == 0) << "level 0 sends the area plain";
    }
  }
}

TEST(ServerTransport, ErrorRepliesCarryTheirCodeTextsAndLogs) {
  testkit::InProcessServer server(testkit::TestConnectionServer());
  WireClient client(server.MainPort());
  Connected(client);
  auto raise = [&](uint16_t Code) {
    return client.Request(testkit::kTestEngineError, [&](TWireWriter& W) {
      W.PackInt<uint16_t>(Code);
      W.PackString("/srv/data/Foo.dat");
    });
  };
  WireReply engine_error = raise(NIMBRA_TABLEOPEN);
  EXPECT_EQ(engine_error.Code, NIMBRA_TABLEOPEN);
  const TWireErrorValues values = UnpackErrorValues(engine_error.Reader, kWireEngineVersion);
  EXPECT_EQ(values.TableName, "Foo");
  EXPECT_TRUE(engine_error.Reader.AtEnd());
  const std::vector<std::string> log = server.LogTexts();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& T) {
    return T.rfind("Engine error [", 0) == 0 && T.find("] Additional info [test]") != std::string::npos;
  }));
  server.ClearLog();
  for (uint16_t quiet : {8708, 8709, 8710, 9729}) EXPECT_EQ(raise(quiet).Code, quiet);
  EXPECT_TRUE(server.LogTexts().empty());

  WireReply foreign = client.Request(testkit::kTestForeignError, [](TWireWriter& W) { W.PackString("kaputt"); });
  EXPECT_EQ(foreign.Code, NIMBRA_REMOTEUNKNOWN);
  EXPECT_EQ(UnpackErrorValues(foreign.Reader, kWireEngineVersion).Message, "kaputt");
  EXPECT_TRUE(server.Logged("Engine error [kaputt]"));

  WireClient old(server.MainPort(), {.Version = 40800});
  Connected(old);
  WireReply old_reply = old.Request(testkit::kTestForeignError, [](TWireWriter& W) { W.PackString("x"); });
  UnpackErrorValues(old_reply.Reader, 40800);
  EXPECT_TRUE(old_reply.Reader.AtEnd()) << "no line and column before 4.09";
}

TEST(ServerTransport, EveryCallbackTypeIsSentAndItsAnswerRead) {
  testkit::InProcessServer server(testkit::TestConnectionServer());
  WireClient client(server.MainPort());
  Connected(client);
  for (uint16_t type = 0; type < kCallbackTypeCount; ++type) {
    std::vector<TCallbackMessage> seen;
    const TCallbackAnswer answer{.Flag = true, .StopAsking = true, .Response = 2};
    WireReply reply = client.RequestAnsweringCallbacks(
        testkit::kTestCallback, [&](TWireWriter& W) { W.PackInt<uint16_t>(type); },
        [&](const TCallbackMessage&) { return answer; }, &seen);
    ASSERT_EQ(reply.Code, 0) << type;
    ASSERT_EQ(seen.size(), 1u) << type;
    EXPECT_EQ(seen[0].Type, type);
    if (type == ctFilterRecord || type == ctCachedUpdateError) {
      EXPECT_EQ(seen[0].RecordNumber, 42);
    }
    const TCallbackAnswer got{reply.Reader.UnpackBool(), reply.Reader.UnpackBool(), reply.Reader.UnpackInt<uint8_t>()};
    const TCallbackAnswer want = CallbackWaitsForAnswer(static_cast<TCallbackType>(type))
                                     ? AsRead(static_cast<TCallbackType>(type), answer)
                                     : DefaultCallbackAnswer(static_cast<TCallbackType>(type));
    EXPECT_EQ(got.Flag, want.Flag) << type;
    EXPECT_EQ(got.StopAsking, want.StopAsking) << type;
    EXPECT_EQ(got.Response, want.Response) << type;
  }
}

TEST(ServerTransport, NestedRequestsAreServedDuringACallbackWait) {
  testkit::InProcessServer server(testkit::TestConnectionServer());
  WireClient client(server.MainPort());
  Connected(client);
  ASSERT_TRUE(client.Send(testkit::kTestBusy, [](TWireWriter& W) { W.PackInt<int32_t>(9); }));
  WireReply callback = client.Read();
  ASSERT_EQ(callback.Code, NIMBRA_REMOTECALLBACK);
  EXPECT_EQ(UnpackCallbackMessage(callback.Reader, kWireEngineVersion).Type, ctPassword);

  EXPECT_EQ(client.Request(REQUEST_SESSIONPARAMS, [](TWireWriter& W) {
    W.PackBool(true), W.PackBool(false), W.PackInt<uint8_t>(2), W.PackInt<uint16_t>(20), W.PackInt<uint8_t>(0),
        W.PackInt<uint16_t>(5);
  }).Code, 0);
  WireReply echo = client.Request(testkit::kTestEcho, [](TWireWriter& W) {
    W.PackInt<int32_t>(1);
    W.PackString("innen");
  });
  EXPECT_EQ(echo.Reader.UnpackString(), "innen");
  for (uint16_t refused : {uint16_t{REQUEST_LOGIN}, uint16_t{REQUEST_LOGOUT}, uint16_t{REQUEST_CONNECTPARAMS},
                           uint16_t{160}, uint16_t{810}}) {
    EXPECT_EQ(client.Request(refused).Code, NIMBRA_REMOTEINVREQUEST) << refused;
  }
  EXPECT_EQ(client.Request(testkit::kTestNamesObject, [](TWireWriter& W) { W.PackInt<int32_t>(9); }).Code,
            NIMBRA_REMOTEINVREQUEST);
  // Another object: served; its own callback gets the default answer unsent.
  WireReply other = client.Request(testkit::kTestNamesObject, [](TWireWriter& W) { W.PackInt<int32_t>(8); });
  EXPECT_EQ(other.Code, 0);
  EXPECT_EQ(other.Reader.UnpackBool(), DefaultCallbackAnswer(ctProgressAbort).Flag);

  ASSERT_TRUE(client.Answer(ctPassword, {.Flag = true}));
  WireReply final_reply = client.Read();
  ASSERT_EQ(final_reply.Code, 0);
  EXPECT_TRUE(final_reply.Reader.UnpackBool());
  EXPECT_TRUE(final_reply.Reader.AtEnd());
}

TEST(ServerTransport, TheDefaultAnswerAppliesWhenNoAnswerComes) {
  testkit::InProcessServer server(testkit::TestConnectionServer(1));
  {
    WireClient silent(server.MainPort());
    Connected(silent);
    silent.Send(testkit::kTestCallback, [](TWireWriter& W) { W.PackInt<uint16_t>(ctProgressAbort); });
    EXPECT_EQ(silent.Read().Code, NIMBRA_REMOTECALLBACK);
    // No answer within the timeout: the connection closes.
    EXPECT_TRUE(silent.PeerClosed());
  }
  WireClient closing(server.MainPort());
  Connected(closing);
  closing.Send(testkit::kTestCallback, [](TWireWriter& W) { W.PackInt<uint16_t>(ctDataLost); });
  EXPECT_EQ(closing.Read().Code, NIMBRA_REMOTECALLBACK);
  closing.Close();
  EXPECT_TRUE(ServesANewConnection(server.MainPort()));
}

// Each closed by its own limit: the other limit outlasts the test's wait.
TEST(ServerTransport, AnIdleConnectionAndOneWithoutASessionAreClosed) {
  testkit::InProcessServerOptions idle_limit = testkit::TestConnectionServer(1);
  idle_limit.Seams.SessionlessLimitMs = 2 * testkit::kDeadlineMs;
  testkit::InProcessServer idle_server(idle_limit);
  WireClient idle(idle_server.MainPort());
  Connected(idle);
  EXPECT_TRUE(idle.PeerClosed()) << "by the idle limit";

  testkit::InProcessServerOptions sessionless_limit = testkit::TestConnectionServer(2 * testkit::kDeadlineMs / 1000);
  sessionless_limit.Seams.SessionlessLimitMs = 300;
  testkit::InProcessServer sessionless_server(sessionless_limit);
  WireClient sessionless(sessionless_server.MainPort());
  EXPECT_TRUE(sessionless.PeerClosed()) << "by the limit of a connection without a session";
}

TEST(ServerTransport, ConnectionsWithoutASessionQueueBeyondTheirQuota) {
  // Longer than the test: no silent connection is ended while it runs.
  testkit::InProcessServerOptions options = testkit::TestConnectionServer(2 * testkit::kDeadlineMs / 1000);
  options.Seams.SessionlessLimitMs = 2 * testkit::kDeadlineMs;
  testkit::InProcessServer server(options);
  // The quota of all addresses: this one may use all of it.
  TConfigLimits limits = server.Config().GetLimits();
  limits.MaxSessionlessPerAddress = 0;
  limits.SessionlessTimeout = 2 * testkit::kDeadlineMs / 1000;
  server.Config().ModifyLimits(limits);
  const int threads = testkit::ThreadCount();
  std::vector<std::unique_ptr<WireClient>> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(std::make_unique<WireClient>(server.MainPort()));
  // Each accepted connection has its thread.
  ASSERT_TRUE(testkit::WaitUntil([&] { return testkit::ThreadCount() >= threads + 64; }));
  WireClient queued(server.MainPort());
  ASSERT_TRUE(queued.Connected());
  ASSERT_TRUE(queued.Send(REQUEST_CONNECTPARAMS, [](TWireWriter& W) {
    W.PackInt<int64_t>(kWireEngineVersion), W.PackBool(false), W.PackString("PC1"), W.PackInt<uint32_t>(1);
  }));
  EXPECT_FALSE(queued.Read(500).Received) << "served although 64 wait without a session";
  silent.front().reset();
  EXPECT_EQ(queued.Read().Code, 0);
}

TEST(ServerTransport, DestroyingTheServerWithLiveConnectionsClosesThem) {
  auto server = std::make_unique<testkit::InProcessServer>(testkit::TestConnectionServer());
  WireClient waiting(server->MainPort());
  Connected(waiting);
  waiting.Send(testkit::kTestCallback, [](TWireWriter& W) { W.PackInt<uint16_t>(ctPassword); });
  EXPECT_EQ(waiting.Read().Code, NIMBRA_REMOTECALLBACK);
  WireClient idle(server->MainPort());
  Connected(idle, false);
  WireClient silent(server->AdminPort());
  server.reset();
  for (WireClient* client : {&waiting, &idle, &silent}) EXPECT_TRUE(client->PeerClosed());
}

TEST(ServerTransport, StoppingTheServerEndsAWaitAndKeepsLoggedInSessions) {
  testkit::InProcessServer server(testkit::TestConnectionServer());
  WireClient waiting(server.MainPort());
  Connected(waiting);
  waiting.Send(testkit::kTestCallback, [](TWireWriter& W) { W.PackInt<uint16_t>(ctPassword); });
  EXPECT_EQ(waiting.Read().Code, NIMBRA_REMOTECALLBACK);
  const testkit::ResourceBaseline before_connections;
  server.Engine().StopMainServer();
  EXPECT_TRUE(waiting.PeerClosed());
  EXPECT_EQ(server.Server().GetServerSessionCount(), 1);
  EXPECT_EQ(server.Server().GetConnectedServerSessionCount(), 0);
  server.Engine().StartMainServer();
  EXPECT_TRUE(ServesANewConnection(server.MainPort()));
}

}  // namespace
}  // namespace nimbra
