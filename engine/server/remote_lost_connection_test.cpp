// Lost connections between a remote session and a server in this process,
// made by testkit::TcpFaultProxy: a request cut while it is being written
// is sent again after the reconnect; a request that changes something and
// whose reply was lost gives 11276, was applied once, and the session goes
// on working, also when the connection was lost while the client waited
// in a server callback; a lost read is sent again without the caller
// noticing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/error_codes.h"
#include "engine/core/packed_params.h"
#include "engine/core/remote_administration.h"
#include "engine/core/remote_connection.h"
#include "engine/server/config_items.h"
#include "engine/server/configuration.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/string_list.h"
#include "testkit/doubling_procedure.h"
#include "testkit/engine_error_code.h"
#include "testkit/field_definition.h"
#include "testkit/in_process_server.h"
#include "testkit/remote_admin_session.h"
#include "testkit/tcp_fault_proxy.h"

namespace nimbra {
namespace {

using testkit::ProxyFault;

constexpr const char* kProcedure = "Verdoppeln";
constexpr uint16_t kCallProcedure = 1251;
constexpr uint16_t kGetDatabaseNames = 900;
constexpr uint16_t kCallbackAnswer = 780;

// A logged-in remote session through a proxy.
struct ProxiedClient : testkit::AdminSession {
  TRemoteAdministration admin{session};
  ProxiedClient(uint16_t Port, bool Encrypted) : testkit::AdminSession(Port, Encrypted) {}
};

// One memo parameter of Size bytes.
TPackedParams Memo(size_t Size) {
  TPackedParams p;
  p.Definitions.push_back(testkit::ParameterDefinition(1, "Notiz", kTypeBlob, kSubTypeMemo));
  p.RecordBuffer.assign(9, 0);
  p.RecordBuffer[0] = 1;
  PutLEInt32(p.RecordBuffer.data() + 1, static_cast<int32_t>(Size));
  PutLEInt32(p.RecordBuffer.data() + 5, 1);
  p.LongValues.emplace_back(Size, 'm');
  return p;
}

class LostConnectionTest : public ::testing::Test {
 protected:
  LostConnectionTest() {
    server.Config().AddProcedure(kProcedure, "doubles its parameters");
    server.Config().AddProcedureUser(kProcedure, "Admin", RightBit(prExecute));
  }

  testkit::InProcessServer server;
  testkit::DoublingProcedure procedure{server.Engine()};
  testkit::TcpFaultProxy proxy{server.MainPort()};
  ProxiedClient client{proxy.Port(), false};
};

TEST_F(LostConnectionTest, ARequestCutWhileBeingWrittenIsSentAgain) {
  // Larger than the client's send buffer (at most 4 MiB here) and the
  // proxy's receive buffer, so the cut meets the client still writing.
  const size_t size = 8 * 1024 * 1024;
  proxy.Arm({.Kind = ProxyFault::kCutRequest, .Code = kCallProcedure, .Bytes = 65536});
  const TPackedParams output = client.admin.CallRemoteProcedure(kProcedure, Memo(size));
  EXPECT_TRUE(proxy.Fired());
  EXPECT_EQ(proxy.Connections(), 2);
  ASSERT_EQ(output.LongValues.size(), 1u);
  EXPECT_EQ(output.LongValues[0].size(), 2 * size);
  EXPECT_EQ(procedure.Names().size(), 1u);
}

// The procedure reports its progress first: the server's first message
// after the call is that callback, the reply follows the client's answer
// (780).
TEST_F(LostConnectionTest, AChangeWhoseReplyOrCallbackWasLostIsReportedAndAppliedOnce) {
  struct Case {
    const char* name;
    ProxyFault fault;
    uint16_t code;
  } cases[] = {
      {"the callback dropped", ProxyFault::kDropReply, kCallProcedure},
      {"the callback cut midway", ProxyFault::kCutReply, kCallProcedure},
      {"the reply dropped", ProxyFault::kDropReply, kCallbackAnswer},
      {"the reply cut midway", ProxyFault::kCutReply, kCallbackAnswer},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t before = procedure.Names().size();
    proxy.Arm({.Kind = k.fault, .Code = k.code, .Bytes = 40});
    EXPECT_EQ(testkit::EngineErrorCode([&] { client.admin.CallRemoteProcedure(kProcedure, Memo(10)); }),
              NIMBRA_REMOTECOMMLOST);
    EXPECT_TRUE(proxy.Fired());
    EXPECT_EQ(procedure.Names().size(), before + 1);
    // The session reconnected and goes on working.
    EXPECT_TRUE(client.session.Connected());
    EXPECT_EQ(client.admin.CallRemoteProcedure(kProcedure, Memo(3)).LongValues.at(0), "mmmmmm");
  }
}

TEST_F(LostConnectionTest, ALostReadIsSentAgainUnnoticed) {
  for (ProxyFault fault : {ProxyFault::kDropReply, ProxyFault::kCutReply}) {
    proxy.Arm({.Kind = fault, .Code = kGetDatabaseNames, .Bytes = 30});
    plat::TStringList names;
    names.Add("alt");
    client.admin.GetRemoteDatabaseNames(names);
    EXPECT_TRUE(proxy.Fired());
    EXPECT_EQ(names.IndexOf("alt"), -1);
  }
  EXPECT_EQ(proxy.Connections(), 3);
}

TEST(LostAdministrationConnection, AnAddedUserWhoseReplyWasLostIsThereOnce) {
  testkit::InProcessServer server;
  testkit::TcpFaultProxy proxy(server.AdminPort());
  ProxiedClient client(proxy.Port(), true);
  // Enciphered: the proxy counts the requests, the next one is the add.
  proxy.Arm({.Kind = ProxyFault::kDropReply});
  EXPECT_EQ(testkit::EngineErrorCode([&] { client.admin.AddRemoteUser("Bert", {"geheim", "", false, 2}); }),
            NIMBRA_REMOTECOMMLOST);
  plat::TStringList names;
  client.admin.GetRemoteUserNames(names);
  int bert = 0;
  for (int i = 0; i < names.Count(); ++i) bert += names.Strings(i) == "Bert";
  EXPECT_EQ(bert, 1);
  client.admin.AddRemoteUser("Carl", {"geheim", "", false, 2});
}

}  // namespace
}  // namespace nimbra
