// A remote session's own requests against ScriptedPeer: the table
// passwords live on the server (80, 90, 100, nothing kept here), also when
// the server's password callback adds one in the middle of another request,
// and the remote name of its errors.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/wire/request_table.h"
#include "testkit/engine_error_code.h"
#include "testkit/golden.h"
#include "testkit/peer_session.h"
#include "testkit/scripted_peer.h"

namespace nimbra::data_session_remote_test {
namespace {

using testkit::PeerConnection;
using testkit::PeerRequest;
using testkit::RequestBytes;
using testkit::ScriptedPeer;

// The session keeps a reference to the engine, so the engine is declared first: members are built
// in this order and destroyed in reverse, and the session ends before its engine.
struct RemoteClient {
  TDataEngine engine;
  TDataSession session{engine};

  explicit RemoteClient(uint16_t Port) {
    testkit::ConnectToPeer(session, Port);
  }
};

TEST(RemoteSessionPasswords, AreRequestsWithoutADatabaseAndKeepNothingHere) {
  std::string add, add_empty, del, del_all;
  // The script names the requests in the exact order the client must send them. The captured
  // strings are filled while it runs, so the test compares them only after Finish.
  ScriptedPeer peer({[&](PeerConnection& P) {
    P.AnswerConnect();
    add = RequestBytes(P.Expect(REQUEST_ADDPASSWORD));
    P.Reply(0);
    add_empty = RequestBytes(P.Expect(REQUEST_ADDPASSWORD));
    P.Reply(0);
    del = RequestBytes(P.Expect(REQUEST_DELPASSWORD));
    P.Reply(0);
    del_all = RequestBytes(P.Expect(REQUEST_DELALLPASSWORDS));
    // The last request is answered with an error, to show that DeleteAllPasswords passes a server
    // error on to its caller.
    P.ReplyError(NIMBRA_REMOTENOTAUTH, {});
  }});
  RemoteClient c(peer.Port());
  c.session.AddPassword("Schluessel");
  c.session.AddPassword("");  // sent too: the server decides
  // The count is 0 after two accepted adds because the remote branch returns before the local list
  // is touched.
  EXPECT_EQ(c.session.PasswordCount(), 0);
  EXPECT_FALSE(c.session.CheckForPassword("Schluessel"));
  c.session.DeletePassword("Schluessel");
  EXPECT_EQ(testkit::EngineErrorCode([&] { c.session.DeleteAllPasswords(); }), NIMBRA_REMOTENOTAUTH);
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  // The text has 10 characters (0A) after a 4-byte length, which makes the 14 (0E) counted before
  // it. The empty text still carries its length, so 4 bytes follow.
  EXPECT_GOLDEN_BYTES(add, "30 00 00 00 00 50 00 0E 00 00 00  0A 00 00 00 53 63 68 6C 75 65 73 73 65 6C");
  EXPECT_GOLDEN_BYTES(add_empty, "20 00 00 00 00 50 00 04 00 00 00  00 00 00 00");
  EXPECT_GOLDEN_BYTES(del, "30 00 00 00 00 5A 00 0E 00 00 00  0A 00 00 00 53 63 68 6C 75 65 73 73 65 6C");
  // The codes 50, 5A and 64 in these expectations are hexadecimal for the requests 80, 90 and 100;
  // deleting all passwords sends no data.
  EXPECT_GOLDEN_BYTES(del_all, "20 00 00 00 00 64 00 00 00 00 00");
}

// The password callback runs while the server waits inside another request
// and adds the password with a request of its own.
TEST(RemoteSessionPasswords, ThePasswordCallbackAddsOneInsideAnotherRequest) {
  std::string nested;
  // The nested add must arrive after the callback and before its response; only then does the
  // script answer the outer request.
  ScriptedPeer peer({[&](PeerConnection& P) {
    P.AnswerConnect();
    P.Expect(REQUEST_GETTABLENAMES);
    P.Callback({.Type = ctPassword});
    nested = RequestBytes(P.Expect(REQUEST_ADDPASSWORD));
    P.Reply(0);
    P.Expect(REQUEST_CALLBACKRESPONSE);
    P.Reply(0, [](TWireWriter& W) { W.PackInt<int32_t>(0); });
  }});
  RemoteClient c(peer.Port());
  // The callback is a plain function pointer, so the lambda can capture nothing and the session
  // reaches it as client data.
  c.session.SetPasswordCallback(&c.session, [](void* Session) {
    static_cast<TDataSession*>(Session)->AddPassword("Schluessel");
    return true;
  });
  // Starting at -1 makes the 0 from the reply distinguishable from a reply that was never
  // unpacked.
  int32_t count = -1;
  c.session.Remote().Request(REQUEST_GETTABLENAMES, [](TRemoteConnection& R) { R.PackInt<int32_t>(1); },
                             [&](TRemoteConnection& R) { count = R.UnpackInt<int32_t>(); });
  EXPECT_EQ(count, 0);
  // The nested add must not leave its own header behind: the outer request is the one reported
  // once it finishes.
  EXPECT_EQ(c.session.Remote().LastRequestHeader().Code, REQUEST_GETTABLENAMES);
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  EXPECT_GOLDEN_BYTES(nested, "30 00 00 00 00 50 00 0E 00 00 00  0A 00 00 00 53 63 68 6C 75 65 73 73 65 6C");
}

// No connection is made, which is also why SetIsRemote takes effect. The address is set while the
// session is still local, showing that the empty result comes from the session's kind and not from
// missing settings.
TEST(RemoteSessionLocation, IsHostElseAddressAndEmptyForALocalSession) {
  TDataEngine engine;
  TDataSession session(engine);
  session.Remote().Settings().Address = "10.0.0.5";
  EXPECT_EQ(session.GetRemoteLocation(), "");
  session.SetIsRemote(true);
  EXPECT_EQ(session.GetRemoteLocation(), "10.0.0.5");
  session.Remote().Settings().Host = "keller.example";
  EXPECT_EQ(session.GetRemoteLocation(), "keller.example");
}

}  // namespace
}  // namespace nimbra::data_session_remote_test
