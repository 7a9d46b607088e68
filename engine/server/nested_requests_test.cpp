// Requests a client sends while the server waits for its answer to a
// callback of a real handler (a callback filter's record test during 750):
// a password request is served, while requests that would end or reopen
// what the waiting request uses (logout, closing the database, closing or
// freeing the busy cursor, freeing a statement) and any request on the busy
// cursor get 11308; the waiting request then finishes normally.
#include <gtest/gtest.h>

#include "engine/storage/error_codes.h"
#include "engine/server/data_server.h"
#include "engine/wire/wire_callbacks.h"
#include "testkit/rights_fixture.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Num;
using testkit::Text;
using testkit::WireReply;

TEST(NestedRequests, DuringACallbackAPasswordIsServedWhileWhatTheRequestUsesStaysAlive) {
  testkit::RightsFixture fixture;
  auto client = fixture.LoggedIn("schreiber");
  const int32_t database = testkit::Request(*client, 60, {Text("Lager"), Num(0)}).Reader.UnpackInt<int32_t>();
  const int32_t cursor = testkit::Request(*client, 140, {Num(database)}).Reader.UnpackInt<int32_t>();
  ASSERT_EQ(testkit::Request(*client, 150, {Num(cursor), Text("Moebel"), Num(0), Num(0)}).Code, 0);
  const int32_t statement = testkit::Request(*client, 790, {Num(database)}).Reader.UnpackInt<int32_t>();
  const int32_t filter = testkit::Request(*client, 730, {Num(cursor), Num(0), Num(0)}).Reader.UnpackInt<int32_t>();
  WireReply begin = testkit::Request(*client, 190, {Num(cursor)});
  const testkit::WireCursorInfo info = testkit::ReadCursorInfo(begin.Reader);

  ASSERT_TRUE(client->Send(750, testkit::Params(testkit::Build(*testkit::FindLayout(750),
                                                               testkit::AtPosition(cursor, info, {Num(filter)})))));
  WireReply callback = client->Read();
  ASSERT_EQ(callback.Code, NIMBRA_REMOTECALLBACK);
  ASSERT_EQ(UnpackCallbackMessage(callback.Reader, kWireEngineVersion).Type, ctFilterRecord);

  EXPECT_EQ(testkit::Request(*client, 80, {Text("Schluessel")}).Code, 0);
  struct Case {
    const char* Name;
    uint16_t Code;
    std::vector<testkit::WireValue> Values;
  };
  const Case refused[] = {{"logout", 30, {}},
                          {"close the database", 70, {Num(database)}},
                          {"close the busy cursor", 160, {Num(cursor)}},
                          {"free the busy cursor", 170, {Num(cursor)}},
                          {"move the busy cursor", 190, {Num(cursor)}},
                          {"free a statement", 820, {Num(statement)}}};
  for (const Case& c : refused) {
    WireReply reply = c.Code == 30 ? client->Request(30) : testkit::Request(*client, c.Code, c.Values);
    EXPECT_EQ(reply.Code, NIMBRA_REMOTEINVREQUEST) << c.Name;
  }

  // Every record asked about is accepted; the activation ends normally.
  WireReply reply;
  do {
    ASSERT_TRUE(client->Answer(ctFilterRecord, {.Flag = true}));
    reply = client->Read();
  } while (reply.Code == NIMBRA_REMOTECALLBACK);
  ASSERT_EQ(reply.Code, 0);
  reply.Reader.UnpackDouble();
  EXPECT_EQ(testkit::ReadCursorInfo(reply.Reader).RecordCount, 2);
  // What the nested requests were refused is still there.
  EXPECT_EQ(testkit::Request(*client, 820, {Num(statement)}).Code, 0);
  // (The active callback filter asks again while the cursor moves.)
  const auto accept = [](const TCallbackMessage&) { return TCallbackAnswer{.Flag = true}; };
  EXPECT_EQ(client->RequestAnsweringCallbacks(190, [&](TWireWriter& W) { W.PackInt<int32_t>(cursor); }, accept).Code, 0);
  EXPECT_EQ(testkit::Request(*client, 70, {Num(database)}).Code, 0);
}

}  // namespace
}  // namespace nimbra
