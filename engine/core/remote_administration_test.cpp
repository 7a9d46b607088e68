// Remote administration without a server: what a local session does (no
// request), and bad replies against ScriptedPeer. The forms of old servers
// are in engine/cursor/remote_version_gates_test.cpp.
#include "engine/core/remote_administration.h"

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "engine/wire/admin_values.h"
#include "platform/rtl/string_list.h"
#include "testkit/engine_error_code.h"
#include "testkit/field_definition.h"
#include "testkit/peer_session.h"
#include "testkit/scripted_peer.h"

namespace nimbra {
namespace {

using testkit::PeerConnection;
using testkit::ScriptedPeer;

// The list starts with a name and the user record with filled fields, which tells two outcomes
// apart: the name list is emptied, while the user record stays as the caller passed it.
TEST(RemoteAdministration, ALocalSessionSendsNothingAndAnswersEmpty) {
  TDataEngine engine;
  TDataSession session(engine);
  TRemoteAdministration admin(session);
  plat::TStringList names;
  names.Add("alt");
  admin.GetRemoteUserNames(names);
  EXPECT_EQ(names.Count(), 0);
  TRemoteUser user{"pw", "Beschreibung", true, 9};
  admin.GetRemoteUser("Admin", user);
  EXPECT_EQ(user.Password, "pw");
  EXPECT_EQ(user.MaxConnections, 9);
  EXPECT_EQ(admin.GetRemoteLogCount(), 0);
  EXPECT_EQ(admin.GetRemoteServerName(), "");
  EXPECT_FALSE(admin.DisconnectRemoteSession(1));
  // The expected value is whatever the decoder makes of a zeroed record, so this check needs no
  // change when the record gains fields.
  EXPECT_EQ(admin.GetRemoteLogRecord(1), DecodeDataLogRecord(TDataLogRecordBytes{}));
  EXPECT_FALSE(session.Connected());
}

// The order of the members matters: the session takes the engine and the administration takes the
// session, so each must be constructed before the next.
struct PeerClient {
  TDataEngine engine;
  TDataSession session{engine};
  TRemoteAdministration admin{session};

  explicit PeerClient(uint16_t Port) {
    testkit::ConnectToPeer(session, Port);
  }
};

// Each reply starts with well-formed values and breaks in the name lists behind them. The call
// must raise, and neither the values already read nor a complete first list may reach the caller's
// objects. In the third case the first list holds two names, then the second announces one name
// and the reply ends.
TEST(RemoteAdministration, BadRepliesLeaveTheOutputsAlone) {
  struct Case {
    const char* name;
    std::function<void(TWireWriter&)> reply;
  } cases[] = {
      {"a name list of 2^31 - 1", [](TWireWriter& W) { W.PackInt<int32_t>(0x7fffffff); }},
      {"a negative count", [](TWireWriter& W) { W.PackInt<int32_t>(-1); }},
      {"a name missing", [](TWireWriter& W) { PackNameList(W, {"a", "b"}), W.PackInt<int32_t>(1); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedPeer peer({[&](PeerConnection& P) {
      P.AnswerConnect();
      P.Expect(1060);
      P.Reply(0, [&](TWireWriter& W) {
        W.PackBool(true);
        for (int i = 0; i < 5; ++i) W.PackInt<uint16_t>(5);
        W.PackString("/tmp");
        k.reply(W);
      });
    }});
    PeerClient c(peer.Port());
    TServerConfig config;
    plat::TStringList authorized, blocked;
    EXPECT_EQ(testkit::EngineErrorCode([&] { c.admin.GetRemoteConfig(config, authorized, blocked); }),
              NIMBRA_UNCOMPRESS);
    EXPECT_FALSE(config.DenyLogins);
    EXPECT_EQ(authorized.Count() + blocked.Count(), 0);
    peer.Finish();
  }
}

// One integer parameter of the given DataSize, as a server would reply.
void PackIntegerSet(TWireWriter& W, uint16_t DataSize, int32_t Value) {
  W.PackInt<uint16_t>(1);
  TFieldDefinition d = testkit::ParameterDefinition(1, "Summe", kTypeInteger);
  d.DataSize = DataSize;
  d.Offset = 99;  // the server's layout means nothing here
  uint8_t bytes[kFieldDefinitionSize] = {};
  EncodeFieldDefinition(d, bytes);
  W.Pack(bytes, sizeof bytes);
  // One leading byte comes before the value: a DataSize of 4 makes a 5-byte slot with the value in
  // bytes 1 to 4, and a DataSize of 6 makes 7 bytes.
  std::vector<uint8_t> slot(size_t{DataSize} + 1, 0);
  slot[0] = 1;
  if (DataSize >= 4) PutLEInt32(slot.data() + 1, Value);
  W.Pack(slot.data(), slot.size());
}

TEST(RemoteAdministration, AProcedureSendsItsNameAndParametersAndReadsTheOutputSet) {
  std::string name;
  // Starts at a value the request does not carry, so the 0 checked at the end can only come from
  // the unpacked count.
  uint16_t count = 0xffff;
  ScriptedPeer peer({[&](PeerConnection& P) {
    P.AnswerConnect();
    testkit::PeerRequest call = P.Expect(1251);
    name = call.Reader.UnpackString();
    count = call.Reader.UnpackInt<uint16_t>();
    P.Reply(0, [](TWireWriter& W) { PackIntegerSet(W, 4, 42); });
    P.Expect(1251);
    // This reply declares an integer of 6 bytes. The slot has the declared length, so only the
    // width is at odds with the type, and the second call must raise for it.
    P.Reply(0, [](TWireWriter& W) { PackIntegerSet(W, 6, 42); });
  }});
  PeerClient c(peer.Port());
  const TPackedParams output = c.admin.CallRemoteProcedure("Summieren", {});
  ASSERT_EQ(output.Definitions.size(), 1u);
  // The reply said 99; 0 shows that the client works out the offset itself.
  EXPECT_EQ(output.Definitions[0].Offset, 0);
  EXPECT_EQ(GetLEInt32(output.RecordBuffer.data() + 1), 42);
  EXPECT_EQ(testkit::EngineErrorCode([&] { c.admin.CallRemoteProcedure("Summieren", {}); }), NIMBRA_UNCOMPRESS);
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  EXPECT_EQ(name, "Summieren");
  EXPECT_EQ(count, 0);
}

TEST(RemoteAdministration, ALocalSessionCallsNoProcedure) {
  TDataEngine engine;
  TDataSession session(engine);
  TRemoteAdministration admin(session);
  EXPECT_TRUE(admin.CallRemoteProcedure("Summieren", {}).Definitions.empty());
  EXPECT_FALSE(session.Connected());
}

}  // namespace
}  // namespace nimbra
