// A client that goes away while it holds a transaction or locks: once its
// connection has been gone for the grace period (DeadSessionLockGrace), its
// transaction is rolled back and its record, table and semaphore locks are
// released, so that the others can write again long before the dead
// session expires; the session itself stays for a reconnect. A client that
// comes back is told of the loss (11276) in that database: after a lost
// transaction for everything but closing, freeing and the rollback, after
// lost locks once.
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/storage/error_codes.h"
#include "engine/server/data_server.h"
#include "testkit/child.h"
#include "testkit/deadline.h"
#include "testkit/rights_fixture.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Num;
using testkit::Request;
using testkit::Text;
using testkit::WireReply;

class DeadSessionHoldTest : public ::testing::Test {
 protected:
  DeadSessionHoldTest() {
    TConfigLimits limits = Fixture.Server->Config().GetLimits();
    limits.DeadSessionLockGrace = 1;
    Fixture.Server->Config().ModifyLimits(limits);
  }

  int32_t Handle(testkit::WireClient& Client, uint16_t Code, const std::vector<testkit::WireValue>& Values) {
    WireReply reply = Request(Client, Code, Values);
    EXPECT_EQ(reply.Code, 0) << Code;
    return reply.Code == 0 ? reply.Reader.UnpackInt<int32_t>() : 0;
  }
  int32_t OpenLager(testkit::WireClient& Client) { return Handle(Client, 60, {Text("Lager"), Num(0)}); }
  // Prepares and runs Sql on a new statement: the code of the first step
  // that fails, else 0.
  uint16_t Run(testkit::WireClient& Client, int32_t Database, const std::string& Sql) {
    WireReply made = Request(Client, 790, {Num(Database)});
    if (made.Code != 0) return made.Code;
    const int32_t statement = made.Reader.UnpackInt<int32_t>();
    WireReply prepared = Request(
        Client, 800, {Num(statement), Num(static_cast<int64_t>(Sql.size())), Text(Sql), Num(1), Num(-1), Num(1), Num(1)});
    const uint16_t code =
        prepared.Code != 0 ? prepared.Code : Request(Client, 810, {Num(statement), Num(0), Num(0), Num(0), Num(0), Num(0)}).Code;
    Request(Client, 820, {Num(statement)});
    return code;
  }
  // A cursor on "Moebel" of the database.
  int32_t OpenMoebel(testkit::WireClient& Client, int32_t Database) {
    const int32_t cursor = Handle(Client, 140, {Num(Database)});
    EXPECT_EQ(Request(Client, 150, {Num(cursor), Text("Moebel"), Num(0), Num(0)}).Code, 0);
    return cursor;
  }
  // The server's dead session gave up its hold. The log line follows the
  // release, so a writer can get through before it is written: wait for it.
  bool Released() { return Fixture.Server->Logged("Dead session's transaction rolled back and locks released"); }
  std::unique_ptr<testkit::WireClient> Reconnected(int32_t Handle, const std::string& UniqueID) {
    auto client = std::make_unique<testkit::WireClient>(Fixture.Server->MainPort());
    EXPECT_EQ(client->Reconnect(Handle, UniqueID).Code, 0);
    return client;
  }

  testkit::RightsFixture Fixture;
};

// The child's work: a whole-database transaction with an UPDATE, its
// session's handle and unique ID left in Note, then SIGKILL with the
// connection open. A text back means a step failed.
std::string DieInsideATransaction(testkit::RightsFixture& Fixture, const std::string& Note,
                                  const std::function<uint16_t(testkit::WireClient&, int32_t, const std::string&)>& Run) {
  auto client = Fixture.LoggedIn("schreiber");
  WireReply database = Request(*client, 60, {Text("Lager"), Num(0)});
  if (database.Code != 0) return "open failed";
  const int32_t lager = database.Reader.UnpackInt<int32_t>();
  if (Request(*client, 110, {Num(lager), testkit::Names({})}).Code != 0) return "start failed";
  if (const uint16_t code = Run(*client, lager, "UPDATE Moebel SET \"Count\" = 1"); code != 0) {
    return "update failed: " + std::to_string(code);
  }
  std::ofstream(Note) << client->SessionHandle << " " << client->UniqueID << " " << lager;
  raise(SIGKILL);
  return "not killed";
}

TEST_F(DeadSessionHoldTest, AClientKilledInsideATransactionStopsBlockingWritersAfterTheGrace) {
  const std::string note = Fixture.Server->Dir().file("killed.session");
  const testkit::ChildResult child = testkit::RunInChild([&] {
    return DieInsideATransaction(Fixture, note, [this](auto& C, int32_t D, const std::string& S) { return Run(C, D, S); });
  });
  ASSERT_FALSE(child.timed_out) << child.message;
  ASSERT_EQ(child.signal, SIGKILL) << child.message;

  auto other = Fixture.LoggedIn("pfleger", {.Process = "TESTPC4712"});
  const int32_t lager = OpenLager(*other);
  EXPECT_TRUE(testkit::WaitUntil([&] { return Run(*other, lager, "UPDATE Moebel SET \"Count\" = 2") == 0; }));
  EXPECT_TRUE(testkit::WaitUntil([&] { return Released(); }));
  // The dead session stays for its client's reconnect.
  EXPECT_EQ(Fixture.Server->Server().GetServerSessionCount(), 2);
  EXPECT_EQ(testkit::LocalMoebelNames(Fixture.LagerPath()), (std::vector<std::string>{"Stuhl:2", "Tisch:2"}));

  // The killed client's session, taken over again: what it believed ran in
  // its transaction gets 11276 until it rolls back; then it works again.
  int32_t handle = 0, its_lager = 0;
  std::string unique_id;
  std::ifstream(note) >> handle >> unique_id >> its_lager;
  auto back = Reconnected(handle, unique_id);
  EXPECT_EQ(Run(*back, its_lager, "UPDATE Moebel SET \"Count\" = 3"), NIMBRA_REMOTECOMMLOST);
  EXPECT_EQ(Request(*back, 120, {Num(its_lager), Num(1), Num(0)}).Code, NIMBRA_REMOTECOMMLOST);
  EXPECT_EQ(Request(*back, 120, {Num(its_lager), Num(1), Num(0)}).Code, NIMBRA_REMOTECOMMLOST);
  EXPECT_EQ(Request(*back, 130, {Num(its_lager)}).Code, 0);
  EXPECT_EQ(Run(*back, its_lager, "UPDATE Moebel SET \"Count\" = 3"), 0);
  EXPECT_EQ(testkit::LocalMoebelNames(Fixture.LagerPath()), (std::vector<std::string>{"Stuhl:3", "Tisch:3"}));
}

TEST_F(DeadSessionHoldTest, LostLocksAreReleasedAndToldOnce) {
  auto holder = Fixture.LoggedIn("schreiber");
  const int32_t holder_lager = OpenLager(*holder);
  const int32_t holder_cursor = OpenMoebel(*holder, holder_lager);
  ASSERT_EQ(Request(*holder, 390, {Num(holder_cursor)}).Code, 0);
  ASSERT_TRUE(Request(*holder, 420, {Num(holder_cursor), Num(5)}).Reader.UnpackBool());
  const int32_t handle = holder->SessionHandle;
  const std::string unique_id = holder->UniqueID;
  holder->Close();

  auto other = Fixture.LoggedIn("pfleger", {.Process = "TESTPC4712"});
  const int32_t cursor = OpenMoebel(*other, OpenLager(*other));
  EXPECT_TRUE(testkit::WaitUntil([&] { return Request(*other, 390, {Num(cursor)}).Code == 0; }));
  EXPECT_TRUE(Request(*other, 420, {Num(cursor), Num(5)}).Reader.UnpackBool());
  EXPECT_TRUE(testkit::WaitUntil([&] { return Released(); }));

  auto back = Reconnected(handle, unique_id);
  EXPECT_EQ(Request(*back, 190, {Num(holder_cursor)}).Code, NIMBRA_REMOTECOMMLOST);
  EXPECT_EQ(Request(*back, 190, {Num(holder_cursor)}).Code, 0);
}

// Without a grace, and while the connection lasts, the hold stays: the
// session keeps what the protocol gives it.
TEST_F(DeadSessionHoldTest, NoGraceOrALiveConnectionKeepsTheHold) {
  Fixture.Server->Server().HoldReleaseTimer().SetEnabled(false);
  auto connected = Fixture.LoggedIn("schreiber");
  ASSERT_EQ(Request(*connected, 390, {Num(OpenMoebel(*connected, OpenLager(*connected)))}).Code, 0);
  auto dropped = Fixture.LoggedIn("schreiber", {.Process = "TESTPC4713"});
  const int32_t dropped_lager = OpenLager(*dropped);
  ASSERT_EQ(Request(*dropped, 110, {Num(dropped_lager), testkit::Names({})}).Code, 0);
  dropped->Close();
  ASSERT_TRUE(testkit::WaitUntil([&] { return Fixture.Server->Server().GetConnectedServerSessionCount() == 1; }));

  TConfigLimits limits = Fixture.Server->Config().GetLimits();
  limits.DeadSessionLockGrace = 0;
  Fixture.Server->Config().ModifyLimits(limits);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past a grace of one second
  Fixture.Server->Server().ReleaseDeadSessionHolds();
  EXPECT_FALSE(Released());

  limits.DeadSessionLockGrace = 1;
  Fixture.Server->Config().ModifyLimits(limits);
  Fixture.Server->Server().ReleaseDeadSessionHolds();
  EXPECT_TRUE(testkit::WaitUntil([&] { return Released(); }));
  auto other = Fixture.LoggedIn("pfleger", {.Process = "TESTPC4714"});
  EXPECT_EQ(Request(*other, 390, {Num(OpenMoebel(*other, OpenLager(*other)))}).Code, NIMBRA_LOCKED);
}

}  // namespace
}  // namespace nimbra
