// A client whose connection drops in the middle of its work reconnects
// (10) with its session handle and unique ID and finds its session as it
// left it: the open database, the cursor on its record, the transaction with
// the record it appended; the commit then makes that record visible to
// others.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "engine/server/data_server.h"
#include "engine/server/server_session.h"
#include "testkit/deadline.h"
#include "testkit/rights_fixture.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Num;
using testkit::Raw;
using testkit::Text;
using testkit::WireReply;

// The records another client reads from the beginning.
int32_t RecordsRead(testkit::WireClient& Client) {
  const int32_t database = testkit::Request(Client, 60, {Text("Lager"), Num(0)}).Reader.UnpackInt<int32_t>();
  const int32_t cursor = testkit::Request(Client, 140, {Num(database)}).Reader.UnpackInt<int32_t>();
  EXPECT_EQ(testkit::Request(Client, 150, {Num(cursor), Text("Moebel"), Num(0), Num(0)}).Code, 0);
  WireReply begin = testkit::Request(Client, 190, {Num(cursor)});
  WireReply read =
      testkit::Request(Client, 250, testkit::AtPosition(cursor, testkit::ReadCursorInfo(begin.Reader), {Num(10)}));
  int32_t records = 0;
  while (!read.Reader.AtEnd()) {
    if (read.Reader.UnpackInt<uint16_t>() == 0) ++records;
    testkit::ReadCursorInfo(read.Reader);
    read.Reader.UnpackBytes();
  }
  EXPECT_EQ(testkit::Request(Client, 170, {Num(cursor)}).Code, 0);
  EXPECT_EQ(testkit::Request(Client, 70, {Num(database)}).Code, 0);
  return records;
}

TEST(ReconnectResume, ADroppedSessionResumesWithItsDatabaseCursorAndTransaction) {
  testkit::RightsFixture fixture;
  auto client = fixture.LoggedIn("schreiber", {.Process = "PC1"});
  const int32_t database = testkit::Request(*client, 60, {Text("Lager"), Num(0)}).Reader.UnpackInt<int32_t>();
  const int32_t cursor = testkit::Request(*client, 140, {Num(database)}).Reader.UnpackInt<int32_t>();
  ASSERT_EQ(testkit::Request(*client, 150, {Num(cursor), Text("Moebel"), Num(0), Num(0)}).Code, 0);
  ASSERT_EQ(testkit::Request(*client, 110, {Num(database), testkit::Names({})}).Code, 0);
  WireReply end = testkit::Request(*client, 200, {Num(cursor)});
  const testkit::WireCursorInfo at_end = testkit::ReadCursorInfo(end.Reader);
  ASSERT_EQ(testkit::Request(*client, 270, testkit::AtPosition(cursor, at_end,
                                                               {Raw(testkit::MoebelRecord("Regal", 5)), Num(0), Num(0)}))
                .Code,
            0);
  WireReply first = testkit::Request(*client, 190, {Num(cursor)});
  const testkit::WireCursorInfo before = testkit::ReadCursorInfo(first.Reader);
  WireReply next = testkit::Request(*client, 250, testkit::AtPosition(cursor, before, {Num(1)}));
  ASSERT_EQ(next.Reader.UnpackInt<uint16_t>(), 0);
  const testkit::WireCursorInfo on_record = testkit::ReadCursorInfo(next.Reader);

  const int32_t handle = client->SessionHandle;
  const std::string id = client->UniqueID;
  client->Close();
  ASSERT_TRUE(testkit::WaitUntil([&] {
    TServerSession* session = fixture.Server->Server().AcquireServerSession(handle, false);
    return session != nullptr && !session->Connected();
  }));
  // Another client does not see the uncommitted record.
  auto other = fixture.LoggedIn("schreiber", {.Process = "PC2"});
  EXPECT_EQ(RecordsRead(*other), 2);

  testkit::WireClient again(fixture.Server->MainPort(), {.Process = "PC1", .Thread = 12});
  ASSERT_EQ(again.Reconnect(handle, id).Code, 0);
  // The cursor is where the client left it, inside the transaction.
  WireReply current = testkit::Request(
      again, 230, testkit::AtPosition(cursor, on_record, {Raw(std::vector<uint8_t>(64)), Num(0)}));
  ASSERT_EQ(current.Code, 0);
  EXPECT_EQ(current.Reader.UnpackInt<uint16_t>(), 0);
  testkit::ReadCursorInfo(current.Reader);
  const auto record = current.Reader.UnpackBytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 26)), "Regal");
  ASSERT_EQ(testkit::Request(again, 120, {Num(database), Num(1), Num(0)}).Code, 0);
  WireReply committed = testkit::Request(again, 190, {Num(cursor)});
  EXPECT_EQ(testkit::ReadCursorInfo(committed.Reader).RecordCount, 3);
  EXPECT_EQ(RecordsRead(*other), 3);
}

}  // namespace
}  // namespace nimbra
