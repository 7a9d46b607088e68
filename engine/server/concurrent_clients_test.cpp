// Many raw clients at once on one table (runs under the thread sanitizer in
// the tsan preset): 32 clients, each a session of its own, append records
// and change each of them under its record lock; afterwards the table holds
// exactly every record with its last value. The changes of all clients queue
// for the table's write lock, each with its flushes, and a polling waiter
// can miss every gap for all its retries on a loaded machine: a client runs
// a request that a lock refused again, as a real client would, until the
// tests' deadline.
#include <atomic>
#include <exception>
#include <thread>

#include <gtest/gtest.h>

#include "engine/storage/error_codes.h"
#include "engine/server/data_server.h"
#include "engine/storage/le_bytes.h"
#include "testkit/deadline.h"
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

constexpr int kClients = 32;
constexpr int kRecordsEach = 4;

bool LockRefused(const WireReply& Reply) {
  return Reply.Received && (Reply.Code == NIMBRA_READLOCK || Reply.Code == NIMBRA_WRITELOCK ||
                            Reply.Code == NIMBRA_TRANSLOCK || Reply.Code == NIMBRA_RECLOCKFAILED);
}

// A reply that arrived with code 0; otherwise a failure naming the client,
// the request and what came instead.
bool Succeeded(const WireReply& Reply, int Index, uint16_t Code) {
  if (Reply.Received && Reply.Code == 0) return true;
  ADD_FAILURE() << "client " << Index << ": request " << Code
                << (Reply.Received ? " gave " + std::to_string(Reply.Code)
                                   : " got no reply (" + std::to_string(Reply.Frame.size()) + " bytes)");
  return false;
}

// One client's work: append its records, then read each back, read it again
// locked and set its count to 100 + its number. The number of steps that failed.
int AppendAndUpdate(testkit::RightsFixture& Fixture, int Index) {
  auto client = Fixture.LoggedIn("schreiber", {.Process = "PC" + std::to_string(1000 + Index)});
  auto request = [&](uint16_t Code, const std::vector<WireValue>& Values) {
    const testkit::Deadline deadline;
    WireReply reply = Request(*client, Code, Values);
    while (LockRefused(reply) && !deadline.Passed()) reply = Request(*client, Code, Values);
    return std::make_pair(Succeeded(reply, Index, Code), std::move(reply));
  };
  auto [opened_database, database] = request(60, {Text("Lager"), Num(0)});
  if (!opened_database) return 1;
  auto [created_cursor, created] = request(140, {Num(database.Reader.UnpackInt<int32_t>())});
  if (!created_cursor) return 1;
  const int32_t cursor = created.Reader.UnpackInt<int32_t>();
  if (!request(150, {Num(cursor), Text("Moebel"), Num(0), Num(0)}).first) return 1;
  int failures = 0;
  for (int i = 0; i < kRecordsEach; ++i) {
    const std::string name = "K" + std::to_string(Index) + "_" + std::to_string(i);
    auto [began, begin] = request(190, {Num(cursor)});
    if (!began) {
      ++failures;
      continue;
    }
    auto [appended_ok, appended] = request(270, testkit::AtPosition(cursor, testkit::ReadCursorInfo(begin.Reader),
                                                                   {Raw(testkit::MoebelRecord(name, i)), Num(1), Num(0)}));
    if (!appended_ok) {
      ++failures;
      continue;
    }
    // The locked read is given the record as read, as a dataset's edit
    // gives it: a record changed since (another hash) is refused with 8708.
    const testkit::WireCursorInfo at = testkit::ReadCursorInfo(appended.Reader);
    auto [read_ok, read] = request(230, testkit::AtPosition(cursor, at, {Raw(std::vector<uint8_t>(64)), Num(0)}));
    if (!read_ok || read.Reader.UnpackInt<uint16_t>() != 0) {
      ++failures;
      continue;
    }
    const testkit::WireCursorInfo unlocked = testkit::ReadCursorInfo(read.Reader);
    const auto as_read = read.Reader.UnpackBytes();
    auto [locked_ok, current] = request(230, testkit::AtPosition(cursor, unlocked,
                                                                {Raw(std::vector<uint8_t>(as_read.begin(), as_read.end())), Num(1)}));
    if (!locked_ok || current.Reader.UnpackInt<uint16_t>() != 0) {
      ++failures;
      continue;
    }
    const testkit::WireCursorInfo locked = testkit::ReadCursorInfo(current.Reader);
    const auto bytes = current.Reader.UnpackBytes();
    std::vector<uint8_t> record(bytes.begin(), bytes.end());
    PutLEInt32(record.data() + 48, 100 + i);
    if (!request(280, testkit::AtPosition(cursor, locked, {Raw(record), Num(1), Num(1), Num(0)})).first) ++failures;
  }
  return failures;
}

TEST(ConcurrentClients, ThirtyTwoClientsAppendAndUpdateOneTableExactly) {
  testkit::RightsFixture fixture({.MaxConnections = kClients + 8});
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      // An exception leaving a thread would abort the run without saying
      // which client met what.
      try {
        failures += AppendAndUpdate(fixture, i);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "client " << i << ": " << e.what();
        ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  auto reader = fixture.LoggedIn("leser");
  WireReply database = Request(*reader, 60, {Text("Lager"), Num(0)});
  ASSERT_EQ(database.Code, 0);
  WireReply created = Request(*reader, 140, {Num(database.Reader.UnpackInt<int32_t>())});
  ASSERT_EQ(created.Code, 0);
  const int32_t cursor = created.Reader.UnpackInt<int32_t>();
  ASSERT_EQ(Request(*reader, 150, {Num(cursor), Text("Moebel"), Num(0), Num(0)}).Code, 0);
  WireReply begin = Request(*reader, 190, {Num(cursor)});
  WireReply all = Request(*reader, 250, testkit::AtPosition(cursor, testkit::ReadCursorInfo(begin.Reader), {Num(1000)}));
  ASSERT_EQ(all.Code, 0);
  int appended = 0;
  while (!all.Reader.AtEnd()) {
    const auto result = all.Reader.UnpackInt<uint16_t>();
    testkit::ReadCursorInfo(all.Reader);
    const auto record = all.Reader.UnpackBytes();
    if (result != 0) break;
    const std::string name(reinterpret_cast<const char*>(record.data() + 26));
    if (name[0] != 'K') continue;
    ++appended;
    const int i = std::stoi(name.substr(name.find('_') + 1));
    EXPECT_EQ(GetLEInt32(record.data() + 48), 100 + i) << name;
  }
  EXPECT_EQ(appended, kClients * kRecordsEach);
}

}  // namespace
}  // namespace nimbra
