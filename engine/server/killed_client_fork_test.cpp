// A client killed in the middle of a transaction: a raw client in a forked
// child starts a transaction on "Lager" and appends a record, then dies by
// SIGKILL. While its dead session lasts another client
// sees none of its rows and cannot lock the table; once the sweep removes
// the session ("Dead session removed"), the rows are gone for good, the lock
// is free, and the table holds exactly the fixture's rows.
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "engine/storage/error_codes.h"
#include "engine/server/data_server.h"
#include "engine/storage/le_bytes.h"
#include "testkit/child.h"
#include "testkit/rights_fixture.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Num;
using testkit::Raw;
using testkit::Request;
using testkit::Text;
using testkit::WireReply;
using testkit::WireValue;


// Opens "Moebel" of "Lager" on a new cursor and goes to its beginning: the
// first failing reply's code (0: Cursor and Info are set).
uint16_t OpenMoebel(testkit::WireClient& Client, int32_t& Cursor, testkit::WireCursorInfo& Info) {
  WireReply database = Request(Client, 60, {Text("Lager"), Num(0)});
  if (database.Code != 0) return database.Code;
  const int32_t handle = database.Reader.UnpackInt<int32_t>();
  WireReply created = Request(Client, 140, {Num(handle)});
  if (created.Code != 0) return created.Code;
  Cursor = created.Reader.UnpackInt<int32_t>();
  WireReply opened = Request(Client, 150, {Num(Cursor), Text("Moebel"), Num(0), Num(0)});
  if (opened.Code != 0) return opened.Code;
  WireReply begin = Request(Client, 190, {Num(Cursor)});
  if (begin.Code != 0) return begin.Code;
  Info = testkit::ReadCursorInfo(begin.Reader);
  return 0;
}

// The child's work: a transaction (which holds its tables) and an append;
// then it dies by SIGKILL, its connection still open. A text back means a
// step failed.
std::string DieInTheMiddleOfATransaction(testkit::RightsFixture& Fixture) {
  auto client = Fixture.LoggedIn("schreiber");
  testkit::WireCursorInfo info;
  int32_t cursor = 0;
  if (OpenMoebel(*client, cursor, info) != 0) return "open failed";
  if (Request(*client, 110, {Num(1), testkit::Names({})}).Code != 0) return "start failed";
  const auto append = testkit::AtPosition(cursor, info, {Raw(testkit::MoebelRecord("Kommode")), Num(1), Num(0)});
  if (Request(*client, 270, append).Code != 0) return "append failed";
  raise(SIGKILL);
  return "not killed";
}

TEST(KilledClientFork, ADeadClientsTransactionAndLocksAreReleasedBySweep) {
  testkit::RightsFixture fixture;
  fixture.Server->SetSettings([](TConfigSettings& S) { S.DeadSessionExpires = 1; });
  // The dead session holds its transaction until the sweep, however long
  // a loaded machine takes to look: no grace releases it before.
  TConfigLimits limits = fixture.Server->Config().GetLimits();
  limits.DeadSessionLockGrace = 0;
  fixture.Server->Config().ModifyLimits(limits);
  const testkit::ChildResult child = testkit::RunInChild([&] { return DieInTheMiddleOfATransaction(fixture); });
  ASSERT_FALSE(child.timed_out) << child.message;
  ASSERT_EQ(child.signal, SIGKILL) << child.message;

  // The dead session's transaction still holds the table: its row is not
  // seen, the table cannot be locked.
  auto other = fixture.LoggedIn("pfleger");
  testkit::WireCursorInfo info;
  int32_t cursor = 0;
  ASSERT_EQ(OpenMoebel(*other, cursor, info), 0);
  EXPECT_EQ(info.RecordCount, 2);
  const uint16_t while_dead = Request(*other, 390, {Num(cursor)}).Code;
  EXPECT_TRUE(while_dead == NIMBRA_LOCKED || while_dead == NIMBRA_TRANSLOCK) << while_dead;
  EXPECT_EQ(fixture.Server->Server().GetServerSessionCount(), 2);

  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  fixture.Server->Server().RemoveDeadSessions();
  EXPECT_TRUE(fixture.Server->Logged("Dead session removed"));
  EXPECT_EQ(fixture.Server->Server().GetServerSessionCount(), 1);
  auto after = fixture.LoggedIn("pfleger", {.Process = "TESTPC4712"});
  ASSERT_EQ(OpenMoebel(*after, cursor, info), 0);
  EXPECT_EQ(info.RecordCount, 2);
  WireReply locked = Request(*after, 390, {Num(cursor)});
  ASSERT_EQ(locked.Code, 0);
  EXPECT_EQ(testkit::ReadCursorInfo(locked.Reader).RecordCount, 2);
  EXPECT_EQ(Request(*after, 400, {Num(cursor)}).Code, 0);
}

}  // namespace
}  // namespace nimbra
