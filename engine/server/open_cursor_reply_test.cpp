// The reply of opening a cursor (150) on the fixture table "Moebel", pinned
// as golden bytes for a 4.44 client (static table information with the
// table password) and a 4.15 client (without it), and the rule that only
// the first cursor of a session on a table gets the static information.
//
// The golden files hold the reply's values, each as its 4-byte length and
// its bytes; NIMBRA_UPDATE_GOLDENS=1 writes them anew.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "engine/server/data_server.h"
#include "engine/storage/le_bytes.h"
#include "testkit/build_path.h"
#include "testkit/golden.h"
#include "testkit/rights_fixture.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Num;
using testkit::Text;
using testkit::WireReply;

constexpr size_t kCursorInfoValues = 10;

// Every value of the reply, each as its length and bytes.
std::string ReplyValues(WireReply& Reply, size_t* Count = nullptr) {
  std::string values;
  size_t count = 0;
  while (!Reply.Reader.AtEnd()) {
    const auto value = Reply.Reader.UnpackBytes();
    uint8_t length[4];
    PutLE32(length, static_cast<uint32_t>(value.size()));
    values.append(reinterpret_cast<const char*>(length), 4);
    values.append(value.begin(), value.end());
    ++count;
  }
  if (Count != nullptr) *Count = count;
  return values;
}

std::string Golden(const std::string& Name, const std::string& Made) {
  const std::string path = testkit::BuildPath("NIMBRA_SERVER_TESTDATA") + "/open_cursor_reply/" + Name;
  if (const char* update = std::getenv("NIMBRA_UPDATE_GOLDENS"); update != nullptr && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary).write(Made.data(), static_cast<std::streamsize>(Made.size()));
  }
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class OpenCursorReplyTest : public ::testing::Test {
 protected:
  // A new cursor of Client's session opened on "Moebel"; the reply.
  WireReply OpenMoebel(testkit::WireClient& Client, int32_t Database) {
    const int32_t cursor = testkit::Request(Client, 140, {Num(Database)}).Reader.UnpackInt<int32_t>();
    return testkit::Request(Client, 150, {Num(cursor), Text("Moebel"), Num(0), Num(0)});
  }
  int32_t OpenLager(testkit::WireClient& Client) {
    WireReply reply = testkit::Request(Client, 60, {Text("Lager"), Num(0)});
    EXPECT_EQ(reply.Code, 0);
    return reply.Reader.UnpackInt<int32_t>();
  }

  testkit::RightsFixture Fixture;
};

TEST_F(OpenCursorReplyTest, TheFirstOpenSendsTheGoldenStaticTableInformation) {
  struct Case {
    int64_t Version;
    const char* File;
    size_t StaticValues;  // ReadOnly, MarkedReadOnly, header, [password], 3 fields, index header,
                          // indexes 0, 1 and 31, BLOB header
  };
  for (const Case& c : {Case{44400, "moebel_4_44.bin", 12}, Case{41500, "moebel_4_15.bin", 11}}) {
    auto client = Fixture.LoggedIn("schreiber", {.Version = c.Version});
    WireReply reply = OpenMoebel(*client, OpenLager(*client));
    ASSERT_EQ(reply.Code, 0) << c.Version;
    size_t count = 0;
    const std::string values = ReplyValues(reply, &count);
    EXPECT_EQ(count, c.StaticValues + kCursorInfoValues + 1) << c.Version;
    EXPECT_GOLDEN_BYTES(values, testkit::BytesToHex(Golden(c.File, values))) << c.Version;
  }
}

TEST_F(OpenCursorReplyTest, ASecondCursorOfTheSessionOnTheTableGetsOnlyTheCursorInformation) {
  auto client = Fixture.LoggedIn("schreiber");
  const int32_t database = OpenLager(*client);
  WireReply first = OpenMoebel(*client, database);
  ASSERT_EQ(first.Code, 0);
  WireReply second = OpenMoebel(*client, database);
  ASSERT_EQ(second.Code, 0);
  const testkit::WireCursorInfo info = testkit::ReadCursorInfo(second.Reader);
  EXPECT_EQ(info.RecordCount, 2);
  second.Reader.UnpackInt<uint8_t>();  // the index position
  EXPECT_TRUE(second.Reader.AtEnd());
  // Another session's first cursor gets it again.
  auto other = Fixture.LoggedIn("schreiber");
  WireReply third = OpenMoebel(*other, OpenLager(*other));
  ASSERT_EQ(third.Code, 0);
  size_t count = 0;
  ReplyValues(third, &count);
  EXPECT_EQ(count, 12 + kCursorInfoValues + 1);
}

}  // namespace
}  // namespace nimbra
