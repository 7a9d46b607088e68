// What a live remote session reports of itself against a server in this
// process: its trace records (connect, a request, its reply, the
// disconnect) byte for byte in their packed layout, with the times and the
// kernel's port masked; and its send and receive progress, which comes in
// the session's progress steps and never for a keep-alive ping.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_trace_record.h"
#include "engine/core/packed_params.h"
#include "engine/core/remote_administration.h"
#include "engine/core/remote_connection.h"
#include "engine/server/config_items.h"
#include "engine/server/configuration.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "testkit/doubling_procedure.h"
#include "testkit/field_definition.h"
#include "testkit/deadline.h"
#include "testkit/golden.h"
#include "testkit/in_process_server.h"
#include "testkit/remote_admin_session.h"
#include "testkit/tcp_fault_proxy.h"

namespace nimbra {
namespace {

struct Recorded {
  std::mutex section;
  std::vector<TDataTraceRecord> traces;
  std::vector<std::pair<int32_t, uint16_t>> sends;
  std::vector<std::pair<int32_t, uint16_t>> receives;

  size_t ProgressCount() {
    std::lock_guard lock(section);
    return sends.size() + receives.size();
  }
};

void OnTrace(void* R, const TDataTraceRecord& Record) {
  auto* recorded = static_cast<Recorded*>(R);
  std::lock_guard lock(recorded->section);
  recorded->traces.push_back(Record);
}

void OnSend(void* R, int32_t NumBytes, uint16_t Percent) {
  auto* recorded = static_cast<Recorded*>(R);
  std::lock_guard lock(recorded->section);
  recorded->sends.emplace_back(NumBytes, Percent);
}

void OnReceive(void* R, int32_t NumBytes, uint16_t Percent) {
  auto* recorded = static_cast<Recorded*>(R);
  std::lock_guard lock(recorded->section);
  recorded->receives.emplace_back(NumBytes, Percent);
}

using Steps = std::vector<std::pair<int32_t, uint16_t>>;

// The reports of each message, which begin with 0 bytes done.
std::vector<Steps> SplitByMessage(const Steps& All) {
  std::vector<Steps> messages;
  for (const auto& step : All) {
    if (step.first == 0 || messages.empty()) messages.emplace_back();
    messages.back().push_back(step);
  }
  return messages;
}

struct LiveClient {
  Recorded recorded;  // outlives the session, which traces its disconnect
  TDataEngine engine;
  TDataSession session{engine};
  TRemoteConnection& remote = session.Remote();
  TRemoteAdministration admin{session};

  explicit LiveClient(uint16_t Port) {
    testkit::ConfigureAdminSession(session, Port);
    remote.Settings().Tracing = true;
    remote.SetTraceCallback(&recorded, OnTrace);
  }
};

// The packed record with the date-time, the elapsed time and the port
// zeroed.
std::string Masked(TDataTraceRecord Record) {
  Record.DateTime = 0;
  Record.ElapsedTime = 0;
  Record.RemotePort = 0;
  const TTraceRecordBytes bytes = PackTraceRecord(Record);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr std::string_view kAddress = "09 31 32 37 2E 30 2E 30 2E 31";  // "127.0.0.1"
constexpr std::string_view kUser = "05 41 64 6D 69 6E";                // "Admin"
constexpr std::string_view kNoError = "0B 4E 49 4D 42 52 41 5F 4E 4F 4E 45";  // "NIMBRA_NONE"

TEST(RemoteTrace, AConnectARequestItsReplyAndTheDisconnectInTheirPackedLayout) {
  testkit::InProcessServer server;
  LiveClient client(server.MainPort());
  client.remote.Connect();
  client.remote.Login();
  client.admin.GetRemoteDateTime();
  client.remote.Disconnect();

  std::vector<TDataTraceRecord> traces = client.recorded.traces;
  // Connect, the handshake (request 0) and its reply, the login and its
  // reply, 1240 and its reply, the disconnect.
  ASSERT_EQ(traces.size(), 8u);
  EXPECT_GOLDEN_BYTES(Masked(traces[0]), testkit::SparseHex(kTraceRecordSize, {{271, kAddress}, {787, kUser}}));
  EXPECT_GOLDEN_BYTES(Masked(traces[5]),
                      testkit::SparseHex(kTraceRecordSize,
                                         {{8, "03"},
                                          {271, kAddress},
                                          {787, kUser},
                                          {1043, "D8 04"},
                                          {1045, "13 52 45 51 55 45 53 54 5F 47 45 54 44 41 54 45 54 49 4D 45"},
                                          {1301, "20 00 00 00"}}));
  EXPECT_GOLDEN_BYTES(Masked(traces[6]), testkit::SparseHex(kTraceRecordSize, {{8, "04"},
                                                                               {271, kAddress},
                                                                               {787, kUser},
                                                                               {1307, kNoError},
                                                                               {1563, "27 00 00 00"}}));
  EXPECT_GOLDEN_BYTES(Masked(traces[7]),
                      testkit::SparseHex(kTraceRecordSize, {{8, "02"}, {271, kAddress}, {787, kUser}}));
  for (const TDataTraceRecord& r : traces) EXPECT_EQ(r.RemotePort, server.MainPort());
}

TEST(RemoteTrace, ProgressComesInStepsAndNeverForAPing) {
  testkit::InProcessServer server;
  server.Config().AddProcedure("Verdoppeln", "");
  server.Config().AddProcedureUser("Verdoppeln", "Admin", RightBit(prExecute));
  testkit::DoublingProcedure procedure(server.Engine());
  LiveClient client(server.MainPort());
  client.session.SetProgress(10);  // every 10 %
  client.remote.SetPing(true);
  client.remote.SetPingInterval(1);
  client.remote.Connect();
  client.remote.Login();
  client.remote.SetSendCallback(&client.recorded, OnSend);
  client.remote.SetReceiveCallback(&client.recorded, OnReceive);

  const size_t size = 700000;
  TPackedParams memo;
  memo.Definitions.push_back(testkit::ParameterDefinition(1, "Notiz", kTypeBlob, kSubTypeMemo));
  memo.RecordBuffer = {1, 0, 0, 0, 0, 1, 0, 0, 0};
  PutLEInt32(memo.RecordBuffer.data() + 1, static_cast<int32_t>(size));
  memo.LongValues.emplace_back(size, 'p');
  client.admin.CallRemoteProcedure("Verdoppeln", memo);
  // Each message reports from 0 to 100 %: the call, the answer to the
  // procedure's progress callback, the callback and the reply.
  for (const auto* steps : {&client.recorded.sends, &client.recorded.receives}) {
    const std::vector<Steps> messages = SplitByMessage(*steps);
    ASSERT_EQ(messages.size(), 2u);
    size_t longest = 0;
    for (const Steps& s : messages) {
      longest = std::max(longest, s.size());
      EXPECT_EQ(s.front().second, 0);
      EXPECT_EQ(s.back().second, 100);
      for (size_t i = 2; i + 1 < s.size(); ++i) EXPECT_GE(s[i].second, s[i - 1].second + 10) << i;
      EXPECT_LE(s.size(), 12u);
    }
    EXPECT_GE(longest, 5u);
  }

  const size_t before = client.recorded.ProgressCount();
  EXPECT_TRUE(testkit::WaitUntil([&] { return client.remote.PingsSent() >= 2; })) << testkit::DeadlinePassed("no pings");
  EXPECT_EQ(client.recorded.ProgressCount(), before);
  client.remote.SetPing(false);
}

// A ping that falls due while a request waits for its reply (held back by
// the proxy) waits for the request; the request's progress still comes in
// full.
TEST(RemoteTrace, ARequestDuringWhichAPingFallsDueReportsItsProgressInFull) {
  testkit::InProcessServer server;
  testkit::TcpFaultProxy proxy(server.MainPort());
  LiveClient client(proxy.Port());
  client.remote.SetPing(true);
  client.remote.SetPingInterval(1);
  client.remote.Connect();
  client.remote.Login();
  client.remote.SetSendCallback(&client.recorded, OnSend);
  client.remote.SetReceiveCallback(&client.recorded, OnReceive);
  proxy.Arm({.Kind = testkit::ProxyFault::kDelayReply, .DelayMs = 2500});
  client.admin.GetRemoteDateTime();
  EXPECT_TRUE(proxy.Fired());
  {
    std::lock_guard lock(client.recorded.section);
    ASSERT_FALSE(client.recorded.sends.empty());
    ASSERT_FALSE(client.recorded.receives.empty());
    EXPECT_EQ(client.recorded.sends.back().second, 100);
    EXPECT_EQ(client.recorded.receives.back().second, 100);
  }
  client.remote.SetPing(false);
  EXPECT_GE(client.remote.PingsSent(), 1);
}

}  // namespace
}  // namespace nimbra
