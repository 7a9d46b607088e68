// The client end of a remote session against ScriptedPeer: the request as
// written (size, compression byte, cipher range), replies with server
// callbacks, progress, tracing, malformed replies, time-outs, the login and
// the reconnection handshake, a connect whose cipher cannot be built and the
// keep-alive thread's priority.
#include "engine/core/remote_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "engine/util/os_services.h"
#include "engine/wire/wire_callbacks.h"
#include "platform/rtl/exceptions.h"
#include "testkit/allocation_watch.h"
#include "testkit/engine_error_code.h"
#include "testkit/scripted_peer.h"

namespace nimbra {
namespace {

using testkit::PeerConnection;
using testkit::ScriptedPeer;

// Both codes drive the same lost-reply script in the last test: 900 is sent a second time after
// the reconnect, while 80 surfaces as NIMBRA_REMOTECOMMLOST. The other tests use 80, so a resend
// cannot hide a failure there.
constexpr uint16_t kSomeRequest = 80;        // not repeatable
constexpr uint16_t kRepeatableRequest = 900;

// Member order matters: the session is built on the engine and remote is bound to the session's
// own connection. Destruction runs in reverse, so the engine outlives the session that refers to
// it.
struct Client {
  TDataEngine engine;
  TDataSession session{engine};
  TRemoteConnection& remote = session.Remote();

  // Everything is set before Connect because the encryption and remote switches ignore changes
  // while connected. The five-second limit covers peers that answer promptly; the time-out test
  // lowers it to 1 before connecting.
  explicit Client(uint16_t Port, bool Encrypted = false) {
    session.SetIsRemote(true);
    remote.Settings().Port = Port;
    remote.Settings().TimeOut = 5;
    remote.SetIsEncrypted(Encrypted);
  }
  // One request with the given values, sent and received.
  void Request(uint16_t Code, const std::function<void(TRemoteConnection&)>& Values = {}) {
    // Packing, sending and the error check all run inside Exchange, so a connection lost at any
    // step falls under its reconnect handling. Tests that need to look at the send buffer in
    // between use StartRemoteRequest and EndRemoteRequest instead.
    remote.Exchange([&] {
      remote.SetRequestCode(Code);
      remote.BeginPack();
      if (Values) Values(remote);
      remote.EndPack();
      remote.SendReceive();
      remote.CheckForException();
    });
  }
};

// A reply read by the client of its own accord (no reconnect on failure).
uint16_t ReceiveOnce(Client& C, uint16_t Code) {
  // Calling Send and Receive directly keeps the first failure visible, where Exchange might
  // reconnect and mask it. The result is 0 when nothing is raised.
  return testkit::EngineErrorCode([&] {
    C.remote.SetRequestCode(Code);
    C.remote.BeginPack();
    C.remote.EndPack();
    C.remote.Send();
    uint16_t type = 0;
    C.remote.Receive(type);
    C.remote.CheckForException();
    // Reading one int32 is part of the measured call: a reply whose frame is sound but whose value
    // is damaged or of another width fails only here.
    C.remote.UnpackInt<int32_t>();
  });
}

// Seals an empty request with no connection and no cipher, which gives the plain bytes that an
// encrypted frame of the same code can be compared with.
std::vector<uint8_t> PlainRequest(uint16_t Code) {
  TWireWriter writer;
  writer.BeginPack();
  TWireSealOptions options;
  options.Hooks = &GetEngine();
  options.Code = Code;
  return writer.EndPack(options);
}

// ---- The request as written --------------------------------------------------------

TEST(RemoteExchange, ARequestWithoutValuesIs32Bytes) {
  // No peer is needed, since packing and sealing work without a socket. The frame's first value
  // would start at offset 27 and totals are multiples of 8, so 32 is the smallest total that can
  // hold the header.
  TDataEngine engine;
  TDataSession session(engine);
  TRemoteConnection& remote = session.Remote();
  remote.SetRequestCode(kSomeRequest);
  remote.BeginPack();
  remote.EndPack();
  ASSERT_EQ(remote.SendBuffer().size(), 32u);
  EXPECT_EQ(GetLEInt32(remote.SendBuffer().data() + 16), 32);
  EXPECT_EQ(remote.LastRequestHeader().Code, kSomeRequest);
  EXPECT_EQ(remote.LastRequestHeader().AreaSize, 0);
}

TEST(RemoteExchange, SmallValuesToA444ServerGoPlainAndAskForCompressedReplies) {
  // The script serves the connect handshake first, then exactly one request. The lambda runs on
  // the peer's side, so its expectations are collected and checked through Failures() after
  // Finish().
  ScriptedPeer peer({[](PeerConnection& P) {
    P.AnswerConnect();
    const testkit::PeerRequest r = P.Expect(kSomeRequest);
    P.Reply(0);
  }});
  Client c(peer.Port());
  c.remote.Settings().Compression = 6;
  c.remote.Connect();
  // Only the first 6 of the 10 characters are packed. With the 4-byte length in front, the value
  // area is 4 + 6 = 10 bytes, the number checked at offset 23.
  c.Request(kSomeRequest, [](TRemoteConnection& R) { R.Pack("0123456789", 6); });
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  // The handshake is also recorded, so the request under test is the last frame. Its byte 20 is 60
  // for a compression setting of 6 even though its own values travel uncompressed.
  const std::vector<uint8_t> frame = peer.Frames().back();
  EXPECT_EQ(frame[20], 60);
  EXPECT_EQ(GetLEInt32(frame.data() + 23), 10);  // 4 + 6 bytes, not compressed
}

TEST(RemoteExchange, AnEncryptedRequestLeavesItsLastFourBytesPlain) {
  ScriptedPeer peer({[](PeerConnection& P) {
                       P.AnswerConnect();
                       P.Expect(kSomeRequest);
                       P.Reply(0);
                     }},
                    {.Encrypted = true});
  Client c(peer.Port(), true);
  c.remote.Connect();
  // The request is packed by hand so that the sealed bytes can be copied before they are sent. The
  // same buffer then goes out, which proves that the peer can decrypt what was compared.
  c.remote.SetRequestCode(kSomeRequest);
  c.remote.BeginPack();
  c.remote.EndPack();
  const std::vector<uint8_t> sent = c.remote.SendBuffer();
  const std::vector<uint8_t> plain = PlainRequest(kSomeRequest);
  ASSERT_EQ(sent.size(), 32u);
  // The first 20 bytes stay plain, including the total at offset 16, so a receiver knows how much
  // to read before decrypting. Of 32 bytes, 32 - 20 - 4 = 8 are enciphered: offsets 20 to 27.
  // Offsets 28 to 31 match the plain frame again.
  EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 20, plain.begin()));
  EXPECT_FALSE(std::equal(sent.begin() + 20, sent.begin() + 28, plain.begin() + 20));
  EXPECT_TRUE(std::equal(sent.begin() + 28, sent.end(), plain.begin() + 28));
  c.remote.StartRemoteRequest();
  c.remote.SendReceive();
  c.remote.CheckForException();
  c.remote.EndRemoteRequest();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

// ---- Callbacks in place of the reply -----------------------------------------------------

struct CallbackLog {
  int passwords = 0;
  std::vector<std::string> progress;
};

TEST(RemoteExchange, PasswordAndProcedureCallbacksAreAnsweredThenTheReplyIsRead) {
  std::vector<uint8_t> answers;
  // Each callback takes the place of the reply, and the client must answer it with a request of
  // code 780 holding one byte before the peer goes on. Only the third message is the real reply,
  // carrying 7.
  ScriptedPeer peer({[&](PeerConnection& P) {
    P.AnswerConnect();
    P.Expect(kSomeRequest);
    P.Callback({.Type = ctPassword});
    testkit::PeerRequest a = P.Expect(780);
    answers.push_back(a.Reader.UnpackInt<uint8_t>());
    // Abort is sent as false while the client's handler sets it to true, so the second answer of 1
    // can only come from the handler and not from an echo of the message.
    P.Callback({.Type = ctProcedureProgress, .PercentDone = 50, .Abort = false, .Text = "Halb"});
    testkit::PeerRequest b = P.Expect(780);
    answers.push_back(b.Reader.UnpackInt<uint8_t>());
    P.Reply(0, [](TWireWriter& W) { W.PackInt<int32_t>(7); });
  }});
  Client c(peer.Port());
  CallbackLog log;
  c.session.SetPasswordCallback(&log, [](void* L) {
    ++static_cast<CallbackLog*>(L)->passwords;
    return true;
  });
  c.session.SetProcedureProgressCallback(&log, [](void* L, const std::string& Status, uint16_t Percent, bool& Abort) {
    static_cast<CallbackLog*>(L)->progress.push_back(Status + " " + std::to_string(Percent));
    Abort = true;
  });
  c.remote.Connect();
  c.remote.StartRemoteRequest();
  c.remote.SetRequestCode(kSomeRequest);
  c.remote.BeginPack();
  c.remote.PackString("Kunden");
  c.remote.EndPack();
  // This snapshot is taken before the two callback answers go out. A retry after a lost connection
  // needs the original request, so neither the buffer nor the last request header may be replaced
  // by those answers.
  const std::vector<uint8_t> request = c.remote.SendBuffer();
  c.remote.SendReceive();
  c.remote.CheckForException();
  EXPECT_EQ(c.remote.UnpackInt<int32_t>(), 7);
  EXPECT_EQ(c.remote.SendBuffer(), request);  // the answers did not overwrite it
  EXPECT_EQ(c.remote.LastRequestHeader().Code, kSomeRequest);
  c.remote.EndRemoteRequest();
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  EXPECT_EQ(log.passwords, 1);
  EXPECT_EQ(log.progress, std::vector<std::string>{"Halb 50"});
  EXPECT_EQ(answers, (std::vector<uint8_t>{1, 1}));
}

TEST(RemoteExchange, AnUnknownCallbackTypeEndsTheWaitAsTheRepliesError) {
  ScriptedPeer peer({[](PeerConnection& P) {
    P.AnswerConnect();
    P.Expect(kSomeRequest);
    // The callback type travels as a value of the error reply. Type 42 has no handler, so the wait
    // ends and the reply's own code is raised. The frame itself was well formed, which is why the
    // connection stays up.
    P.Reply(NIMBRA_REMOTECALLBACK, [](TWireWriter& W) { W.PackInt<uint16_t>(42); });
  }});
  Client c(peer.Port());
  c.remote.Connect();
  EXPECT_EQ(testkit::EngineErrorCode([&] { c.Request(kSomeRequest); }), NIMBRA_REMOTECALLBACK);
  EXPECT_EQ(c.remote.LastCallbackType(), 42);
  EXPECT_TRUE(c.remote.Connected());
}

// ---- Progress and trace -----------------------------------------------------------------

struct ProgressLog {
  std::vector<std::pair<int32_t, uint16_t>> sends, receives;
  std::vector<TTraceEventType> traces;
};

TEST(RemoteExchange, ProgressComesInStepsAndTracesFollowTheExchange) {
  // The text is large enough to cross the wire in many pieces, in both directions, so that
  // intermediate progress steps occur as well as the first and last.
  const std::string large(600000, 'x');
  ScriptedPeer peer({[&](PeerConnection& P) {
    P.AnswerConnect();
    P.Expect(kSomeRequest);
    P.Reply(0, [&](TWireWriter& W) { W.PackString(large); });
  }});
  Client c(peer.Port());
  ProgressLog log;
  c.remote.Settings().Tracing = true;
  c.session.SetProgress(10);
  // This callback is set before Connect so that the trace includes the connect and its handshake.
  // It records the event before throwing, so the log is complete and also shows that the exception
  // does not disturb the exchange.
  c.remote.SetTraceCallback(&log, [](void* L, const TDataTraceRecord& R) {
    static_cast<ProgressLog*>(L)->traces.push_back(R.EventType);
    throw std::runtime_error("a trace callback that fails is ignored");
  });
  c.remote.Connect();
  // The progress callbacks are set only after Connect, otherwise the handshake's own 0 and 100
  // would be mixed into the steps of the large exchange.
  c.remote.SetSendCallback(&log, [](void* L, int32_t N, uint16_t P) {
    static_cast<ProgressLog*>(L)->sends.emplace_back(N, P);
  });
  c.remote.SetReceiveCallback(&log, [](void* L, int32_t N, uint16_t P) {
    static_cast<ProgressLog*>(L)->receives.emplace_back(N, P);
  });
  c.remote.StartRemoteRequest();
  c.remote.SetRequestCode(kSomeRequest);
  c.remote.BeginPack();
  c.remote.PackString(large);
  c.remote.EndPack();
  c.remote.SendReceive();
  EXPECT_EQ(c.remote.UnpackString(), large);
  c.remote.EndRemoteRequest();
  c.remote.Disconnect();
  for (const auto* steps : {&log.sends, &log.receives}) {
    const auto& s = *steps;
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s.front().second, 0);
    EXPECT_EQ(s.back().second, 100);
    // With a step of 10, each inner report must be at least 10 above the one before, for example
    // 23 after 12. The first interval and the final jump to 100 are exempt, as they may be
    // shorter.
    for (size_t i = 2; i + 1 < s.size(); ++i) EXPECT_GE(s[i].second, s[i - 1].second + 10) << i;
    EXPECT_LE(s.size(), 14u);
  }
  // The first request and reply pair is the connect handshake, the second is the large exchange.
  EXPECT_EQ(log.traces, (std::vector<TTraceEventType>{teConnect, teRequest, teReply, teRequest, teReply,
                                                       teDisconnect}));
}

// ---- Malformed replies -------------------------------------------------------------------

std::vector<uint8_t> WithTotal(std::vector<uint8_t> Frame, int32_t Total) {
  PutLEInt32(Frame.data() + 16, Total);
  return Frame;
}

TEST(RemoteExchange, MalformedRepliesFailCleanly) {
  // The cases fall into two groups. A bad header or a short frame leaves no reliable start for the
  // next message, so the connection is dropped. A complete frame with bad contents raises
  // NIMBRA_UNCOMPRESS and leaves the connection usable.
  struct Case {
    const char* name;
    std::function<void(PeerConnection&)> answer;
    uint16_t code;
    bool connected_after;
  };
  const std::vector<uint8_t> one_value = PlainRequest(0);
  const Case cases[] = {
      {"ten bytes, then close", [](PeerConnection& P) { P.SendRaw(std::vector<uint8_t>(10, 0)); P.Close(); },
       NIMBRA_REMOTECOMMLOST, false},
      {"foreign signature", [](PeerConnection& P) { P.SendRaw(std::vector<uint8_t>(32, 0x5a)); },
       NIMBRA_REMOTECOMMLOST, false},
      {"total below 27",
       [](PeerConnection& P) { P.SendRaw(WithTotal(P.Sealed(0, {}), 24)); }, NIMBRA_REMOTECOMMLOST, false},
      {"total not a multiple of 8",
       [](PeerConnection& P) { P.SendRaw(WithTotal(P.Sealed(0, {}), 33)); }, NIMBRA_REMOTECOMMLOST, false},
      {"total above the limit",
       [](PeerConnection& P) { P.SendRaw(WithTotal(P.Sealed(0, {}), kMaxMessageBytes + 8)); },
       NIMBRA_REMOTECOMMLOST, false},
      {"value past the end",
       [](PeerConnection& P) {
         std::vector<uint8_t> f = P.Sealed(0, [](TWireWriter& W) { W.PackInt<int32_t>(1); });
         // Offset 27 holds the first value's length. It now claims 400 bytes, although the frame
         // carries only the 4 bytes of one int32, so unpacking must stop at the end of the frame.
         PutLE32(f.data() + 27, 400);
         P.SendRaw(f);
       },
       NIMBRA_UNCOMPRESS, true},
      {"value of another width",
       [](PeerConnection& P) { P.Reply(0, [](TWireWriter& W) { W.PackInt<int16_t>(1); }); }, NIMBRA_UNCOMPRESS,
       true},
      {"corrupt zlib",
       [](PeerConnection& P) {
         // A hundred equal characters at level 6 shrink well, so the value really is compressed.
         // The two bytes inverted next lie past the 27-byte header: the frame still passes the
         // header checks and only decompression fails.
         std::vector<uint8_t> f = P.Sealed(0, [](TWireWriter& W) { W.PackString(std::string(100, 'a')); }, 6);
         f[30] ^= 0xff;
         f[31] ^= 0xff;
         P.SendRaw(f);
       },
       NIMBRA_UNCOMPRESS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({[&](PeerConnection& P) {
                         P.AnswerConnect();
                         P.Expect(kSomeRequest);
                         c.answer(P);
                         P.Stall(50);
                       },
                       [](PeerConnection& P) {  // a new session works
                         P.AnswerConnect();
                         P.Expect(kSomeRequest);
                         P.Reply(0, [](TWireWriter& W) { W.PackInt<int32_t>(1); });
                       }});
    {
      // This client lives in its own block so that its connection is gone before the next client
      // connects and is served by the second script.
      Client client(peer.Port());
      client.remote.Connect();
      size_t largest = 0;
      uint16_t code = 0;
      if (testkit::AllocationSizesObservable()) {
        // A size taken from a malformed message must not be allocated on trust, so no single
        // allocation may reach 1 MiB (1 << 20 bytes). Connect stays outside the measurement.
        largest = testkit::LargestAllocationDuring([&] { code = ReceiveOnce(client, kSomeRequest); });
        EXPECT_LT(largest, 1u << 20);
      } else {
        code = ReceiveOnce(client, kSomeRequest);
      }
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(client.remote.Connected(), c.connected_after);
    }
    Client next(peer.Port());
    next.remote.Connect();
    // After every kind of bad reply a fresh session must connect and read a value normally.
    EXPECT_EQ(ReceiveOnce(next, kSomeRequest), 0);
    peer.Finish();
  }
}

// ---- Time-outs --------------------------------------------------------------------------

struct TimeoutAnswers {
  int asked = 0;
  int stay_for = 0;  // answers StayConnected true this many times
};

TEST(RemoteExchange, ALateReplyAsksTheTimeoutCallback) {
  struct Case {
    const char* name;
    bool with_callback;
    int stay_for;
    uint16_t code;
  } cases[] = {
      {"no callback", false, 0, NIMBRA_REMOTECOMMLOST},
      {"callback says leave", true, 0, NIMBRA_REMOTECOMMLOST},
      {"callback says stay", true, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({[&](PeerConnection& P) {
      P.AnswerConnect();
      P.Expect(kSomeRequest);
      std::vector<uint8_t> reply = P.Sealed(0, [](TWireWriter& W) { W.PackInt<int32_t>(5); });
      // Ten bytes arrive at once and the rest after a pause, so the limit of one second expires in
      // the middle of a frame. A client that stays must keep those ten bytes and join the
      // remainder to them.
      P.SendRaw(std::vector<uint8_t>(reply.begin(), reply.begin() + 10));  // stalls inside the reply
      P.Stall(c.stay_for > 0 ? 2500 : 1500);
      P.SendRaw(std::vector<uint8_t>(reply.begin() + 10, reply.end()));
      P.Stall(100);
    }});
    Client client(peer.Port());
    client.remote.Settings().TimeOut = 1;
    TimeoutAnswers answers{0, c.stay_for};
    if (c.with_callback) {
      client.remote.SetTimeoutCallback(&answers, [](void* A, bool& Stay) {
        auto* a = static_cast<TimeoutAnswers*>(A);
        // The count is compared before it is raised. With stay_for 0 the first call already
        // answers false; with 3 the first three answer true. A pause of 2.5 seconds expires about
        // twice, within the range of 1 to 3 checked below.
        Stay = a->asked++ < a->stay_for;
      });
    }
    bool declined = false;
    // Exchange would otherwise try to reconnect to a peer that has no second script. Declining
    // lets the original NIMBRA_REMOTECOMMLOST reach the test.
    client.remote.SetReconnectCallback(&declined, [](void* D, bool& Continue, bool&) {
      *static_cast<bool*>(D) = true;
      Continue = false;
    });
    client.remote.Connect();
    EXPECT_EQ(testkit::EngineErrorCode([&] { client.Request(kSomeRequest); }), c.code);
    if (c.code == 0) {
      EXPECT_GE(answers.asked, 1);
      EXPECT_LE(answers.asked, 3);
    } else {
      EXPECT_FALSE(client.remote.Connected());
    }
    peer.Finish();
  }
}

// ---- Login -------------------------------------------------------------------------------

struct LoginAnswers {
  int asked = 0;
  bool supply = true;
};

// The credentials are filled in even when supply is false, so a refusal is carried by the return
// value alone.
bool AnswerLogin(void* A, std::string& User, std::string& Password) {
  auto* a = static_cast<LoginAnswers*>(A);
  ++a->asked;
  User = "bert";
  Password = "geheim";
  return a->supply;
}

TEST(RemoteLogin, StoredCredentialsGoFirstAndTheThirdRefusalEndsTheLogin) {
  ScriptedPeer peer({[](PeerConnection& P) {
    P.AnswerConnect();
    // Three refusals match three attempts: the first uses the stored name and password without
    // asking, the next two use the callback's answers. That is why asked ends at 2, and the third
    // refusal closes the connection and is raised.
    for (int i = 0; i < 3; ++i) P.AnswerLogin(NIMBRA_REMOTEINVLOGIN);
  }});
  Client c(peer.Port());
  c.session.SetUserName("anna");
  c.remote.Settings().Password = "pw";
  LoginAnswers answers;
  c.remote.SetLoginCallback(&answers, AnswerLogin);
  c.remote.Connect();
  EXPECT_EQ(testkit::EngineErrorCode([&] { c.remote.Login(); }), NIMBRA_REMOTEINVLOGIN);
  EXPECT_EQ(answers.asked, 2);
  EXPECT_FALSE(c.remote.Connected());
  EXPECT_FALSE(c.remote.LoggedIn());
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

TEST(RemoteLogin, ADecliningCallbackAbortsSilentlyAndAnotherCodeIsRaisedWithTheUser) {
  {
    ScriptedPeer peer({[](PeerConnection& P) { P.AnswerConnect(); }});
    Client c(peer.Port());
    // No credentials are stored here, so the callback is asked straight away. Its refusal ends in
    // EAbort instead of an engine error, and no login request is sent; the script accordingly
    // serves only the connect.
    LoginAnswers answers{0, false};
    c.remote.SetLoginCallback(&answers, AnswerLogin);
    c.remote.Connect();
    EXPECT_THROW(c.remote.Login(), plat::EAbort);
    EXPECT_FALSE(c.remote.Connected());
  }
  ScriptedPeer peer({[](PeerConnection& P) {
    P.AnswerConnect();
    // Unlike an invalid login, this code is not answered with another attempt. It is raised at
    // once, with the user and remote names filled in, and the connection is closed.
    P.AnswerLogin(NIMBRA_REMOTEMAXCONNECT);
  }});
  Client c(peer.Port());
  c.session.SetUserName("anna");
  c.remote.Settings().Password = "pw";
  c.remote.Connect();
  try {
    c.remote.Login();
    ADD_FAILURE() << "no error";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NIMBRA_REMOTEMAXCONNECT);
    EXPECT_EQ(e.ErrorUserName(), "anna");
    EXPECT_EQ(e.ErrorRemoteName(), "127.0.0.1");
  }
  EXPECT_FALSE(c.remote.Connected());
}

TEST(RemoteLogin, ALongPasswordSendsIts255FirstCharactersInABlockOfTheFullSize) {
  std::vector<uint8_t> block;
  int32_t size = 0;
  ScriptedPeer peer({[&](PeerConnection& P) {
    P.AnswerConnect();
    testkit::PeerRequest r = P.Expect(20);
    size = r.Reader.UnpackInt<int32_t>();
    const auto bytes = r.Reader.UnpackBytes();
    // The bytes are copied because the request they were read from ends with the script, while the
    // block is decrypted after Finish().
    block.assign(bytes.begin(), bytes.end());
    P.Reply(0);
  }});
  Client c(peer.Port());
  c.session.SetUserName("anna");
  c.remote.Settings().Password = std::string(300, 'p');
  c.remote.Connect();
  c.remote.Login();
  EXPECT_TRUE(c.remote.LoggedIn());
  peer.Finish();
  EXPECT_EQ(size, 312);  // (4 + 300 + 2) rounded up to 8
  ASSERT_EQ(block.size(), 312u);
  uint8_t key[16];
  // The login block is enciphered even though this connection is not encrypted. Its key is the MD5
  // digest of the default encrypt password, the same text that Settings().EncryptPassword holds in
  // the next test.
  MD5DigestToBytes(MD5String("quimbyfrost"), key);
  TCryptoState cipher = GetEngine().CryptoInit(key, sizeof key);
  GetEngine().Decrypt(cipher, block.data(), block.size());
  // The block is a length byte and the name, then a length byte and the password: 4 at offset 0,
  // "anna" at 1 to 4, 255 at 5 and the password from 6 to 260. One length byte cannot exceed 255,
  // yet the block's size still counts all 300 characters.
  EXPECT_EQ(block[0], 4);
  EXPECT_EQ(block[5], 255);
  EXPECT_EQ(std::string(block.begin() + 6, block.begin() + 261), std::string(255, 'p'));
}

TEST(RemoteLogin, TheConnectionsSettingsAreFrozenWhileConnected) {
  ScriptedPeer peer({[](PeerConnection& P) { P.AnswerConnect(); }});
  Client c(peer.Port());
  c.remote.Connect();
  // While connected, these setters do nothing and raise nothing. The same SetIsEncrypted call
  // takes effect once Disconnect has run.
  c.session.SetIsRemote(false);
  c.remote.SetIsEncrypted(true);
  c.remote.SetEncryptPassword("anders");
  EXPECT_TRUE(c.session.IsRemote());
  EXPECT_FALSE(c.remote.Settings().IsEncrypted);
  EXPECT_EQ(c.remote.Settings().EncryptPassword, "quimbyfrost");
  c.remote.Disconnect();
  c.remote.SetIsEncrypted(true);
  EXPECT_TRUE(c.remote.Settings().IsEncrypted);
}

// ---- Connecting and the keep-alive thread ----------------------------------------------

TEST(RemoteConnect, ACipherThatCannotBeBuiltClosesTheSocketAndRaises11280) {
  bool closed = false;
  // ClientClosed is the whole script, so the peer sees only a socket that opens and closes.
  // Answering a handshake here would contradict the check that no request code arrived.
  ScriptedPeer peer({[&](PeerConnection& P) { closed = P.ClientClosed(); }});
  Client c(peer.Port());
  // The cipher is built during Connect even for an unencrypted session, so this failure is reached
  // without asking for encryption. The foreign exception must come out as NIMBRA_REMOTECONNECT.
  c.engine.SetCryptoInitCallback(nullptr, [](void*, const void*, size_t, std::vector<uint8_t>&) {
    throw std::runtime_error("no cipher");
  });
  try {
    c.remote.Connect();
    ADD_FAILURE() << "connected without a cipher";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NIMBRA_REMOTECONNECT);
    EXPECT_EQ(e.ErrorRemoteName(), "127.0.0.1");
  }
  EXPECT_FALSE(c.remote.Connected());
  peer.Finish();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(peer.Codes().empty());  // no handshake went out
}

// The nice value of a thread of this process (field 19 of its stat line;
// the name in field 2 may hold blanks and parentheses).
int NiceOf(uint32_t ThreadId) {
  std::ifstream file("/proc/self/task/" + std::to_string(ThreadId) + "/stat");
  std::string line;
  std::getline(file, line);
  // Searching for the last parenthesis skips any inside the name. For "7 (a) b) S 1" the text
  // after it and one blank starts at "S", which is field 3, so the loop counts from 3 and leaves
  // field 19 in place.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int number = 3; number <= 19; ++number) fields >> field;
  return std::stoi(field);
}

TEST(RemotePing, ThePingThreadRunsOneNiceStepBelowItsCreator) {
  TDataEngine engine;
  TDataSession session(engine);
  const int own = NiceOf(GetThreadID());
  TPingThread thread(session.Remote());
  // A higher nice value means a lower priority, so one step below is own + 1. The value is read as
  // soon as the constructor returns, so the priority must be set by then. The second check shows
  // that the creating thread keeps its own.
  EXPECT_EQ(NiceOf(thread.ThreadId()), std::min(own + 1, 19));  // 19 is the floor
  EXPECT_EQ(NiceOf(GetThreadID()), own);
}

// ---- Reconnecting --------------------------------------------------------------------------

TEST(RemoteReconnect, TheHandshakeLeavesTheSendBufferAsItWas) {
  std::string unique_id;
  ScriptedPeer peer({[](PeerConnection& P) { P.AnswerConnect(); },
                     [&](PeerConnection& P) {
                       // Code 10 is the reconnection handshake. Its fields have to be read in the
                       // order they were packed to reach the last one, the unique id that the
                       // client received from the first connection.
                       testkit::PeerRequest r = P.Expect(10);
                       r.Reader.UnpackInt<int64_t>();
                       r.Reader.UnpackInt<int32_t>();
                       r.Reader.UnpackBool();
                       r.Reader.UnpackString();
                       r.Reader.UnpackInt<uint32_t>();
                       unique_id = r.Reader.UnpackString();
                       P.Reply(0);
                     }});
  Client c(peer.Port());
  c.remote.Connect();
  c.remote.SetRequestCode(kSomeRequest);
  c.remote.BeginPack();
  c.remote.PackString("wieder");
  c.remote.EndPack();
  // The pending request must survive the disconnect and the handshake byte for byte, since this
  // buffer is what would be sent again afterwards.
  const std::vector<uint8_t> before = c.remote.SendBuffer();
  c.remote.Disconnect();
  c.remote.Reconnect();
  EXPECT_TRUE(c.remote.Connected());
  EXPECT_EQ(c.remote.SendBuffer(), before);
  EXPECT_EQ(c.remote.LastRequestHeader().Code, kSomeRequest);
  peer.Finish();
  EXPECT_EQ(unique_id, "{PEER-UNIQUE-ID}");
  EXPECT_TRUE(peer.Failures().empty());
}

TEST(RemoteReconnect, OnlyAnIncompleteOrRepeatableRequestIsResent) {
  struct Case {
    uint16_t code;
    uint16_t expected;
  } cases[] = {{kRepeatableRequest, 0}, {kSomeRequest, NIMBRA_REMOTECOMMLOST}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    ScriptedPeer peer({[&](PeerConnection& P) {
                         // The peer reads the whole request before it closes, so the client cannot
                         // know whether the server carried it out. Repeating it is acceptable only
                         // for a code where a second run does no harm.
                         P.AnswerConnect();
                         P.Expect(k.code);
                         P.Close();  // the reply is lost
                       },
                       [&](PeerConnection& P) {
                         P.Expect(10);
                         P.Reply(0);
                         // Both cases reconnect with a handshake of code 10. Only for 900 does the
                         // script then wait for the request again and answer it, giving 0; for 80
                         // nothing more is expected and the client raises NIMBRA_REMOTECOMMLOST on
                         // a connection that is up again.
                         if (k.expected == 0) {
                           P.Expect(k.code);
                           P.Reply(0);
                         }
                         P.Stall(50);
                       }});
    Client c(peer.Port());
    c.remote.Connect();
    EXPECT_EQ(testkit::EngineErrorCode([&] { c.Request(k.code); }), k.expected);
    EXPECT_TRUE(c.remote.Connected());  // usable either way
    peer.Finish();
    EXPECT_TRUE(peer.Failures().empty());
  }
}

}  // namespace
}  // namespace nimbra
