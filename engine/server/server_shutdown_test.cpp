// Stopping a server under load: the engine object that hosts the server is
// destroyed while database clients read and append, one client is halfway
// through sending a request, administrators send requests and a scheduled
// event runs. Its destruction ends every thread that may touch it before it
// returns: afterwards the process runs only the threads it ran before and
// the clients' own, which see their connections end or refused and nothing
// else. A thread left behind would touch the freed engine (reported by the
// address sanitizer in the dev preset); touches in no order with the
// destruction are reported by the thread sanitizer in the tsan preset.
// A request that waits for a lock another process holds ends with the
// lock's error when the server stops, instead of holding the stop back.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/server/config_items.h"
#include "engine/server/data_server.h"
#include "engine/wire/request_table.h"
#include "engine/server/server_factory.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "engine/wire/tcp_socket.h"
#include "testkit/child.h"
#include "testkit/deadline.h"
#include "testkit/in_process_server.h"
#include "testkit/rights_fixture.h"
#include "testkit/test_database.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Num;
using testkit::Raw;
using testkit::Request;
using testkit::Text;
using testkit::WireClient;
using testkit::WireReply;

constexpr int kReaders = 4;
constexpr int kWriters = 2;
constexpr int kAdministrators = 2;
constexpr int kRoundsBeforeStop = 3;  // each client's rounds before the stop
constexpr int kBoundMs = testkit::kDeadlineMs;  // every wait of the test, never reached when all is well

std::set<pid_t> LiveThreads() {
  std::set<pid_t> threads;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    threads.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return threads;
}

std::string ThreadName(pid_t Thread) {
  std::ifstream comm("/proc/self/task/" + std::to_string(Thread) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

pid_t OwnThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The clients' threads and how far they got; a client ends at its first
// request without a successful reply, which the stop causes.
class Load {
 public:
  // Joins what a failed assertion left running (the server is gone by then).
  ~Load() { Join(); }
  // Runs Setup, then Round until it returns false (its connection has
  // ended), on a thread of its own.
  void Start(std::function<bool()> Setup, std::function<bool()> Round) {
    threads_.emplace_back([this, Setup = std::move(Setup), Round = std::move(Round)] {
      Register();
      try {
        if (Setup()) {
          for (int done = 0; Round(); ++done) {
            if (done + 1 == kRoundsBeforeStop) Arrived();
          }
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << "a client met " << e.what();
      }
      Arrived();  // a client that ended early must not hold the stop back
    });
  }
  // Waits until every client has done its rounds (or ended); false when the
  // bound ran out.
  bool WaitUntilLoaded() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kBoundMs),
                             [&] { return arrived_.size() == threads_.size(); });
  }
  void Join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  std::set<pid_t> ThreadIds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }
  bool AllStarted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_.size() == threads_.size();
  }

 private:
  void Register() {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_.insert(OwnThreadId());
  }
  void Arrived() {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_.insert(OwnThreadId());
    changed_.notify_all();
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<pid_t> ids_;
  std::set<pid_t> arrived_;
};

bool Ok(const WireReply& Reply) { return Reply.Received && Reply.Code == 0; }

// A reader's round: a cursor on the fixture table, its first record, freed.
bool ReadRound(WireClient& Client, int32_t Database) {
  WireReply created = Request(Client, REQUEST_CREATECURSOR, {Num(Database)});
  if (!Ok(created)) return false;
  const int32_t cursor = created.Reader.UnpackInt<int32_t>();
  if (!Ok(Request(Client, REQUEST_OPENCURSOR, {Num(cursor), Text("Moebel"), Num(0), Num(0)}))) return false;
  if (!Ok(Request(Client, REQUEST_SETTOBEGIN, {Num(cursor)}))) return false;
  return Ok(Request(Client, REQUEST_FREECURSOR, {Num(cursor)}));
}

// A writer's round: one record appended to its open cursor.
bool AppendRound(WireClient& Client, int32_t Cursor, const std::string& Name) {
  WireReply begin = Request(Client, REQUEST_SETTOBEGIN, {Num(Cursor)});
  if (!Ok(begin)) return false;
  return Ok(Request(Client, REQUEST_APPENDRECORD,
                    testkit::AtPosition(Cursor, testkit::ReadCursorInfo(begin.Reader),
                                        {Raw(testkit::MoebelRecord(Name, 1)), Num(1), Num(0)})));
}

int32_t OpenLager(WireClient& Client) {
  WireReply opened = Request(Client, REQUEST_OPENDATADIR, {Text("Lager"), Num(0)});
  return Ok(opened) ? opened.Reader.UnpackInt<int32_t>() : 0;
}

// A scheduled event whose handler runs until the stop begins, so that the
// server's destruction meets its thread (or waits for it).
class HeldEvent {
 public:
  void Install(TDataEngine& Engine) {
    TConfigSchedule schedule;
    schedule.RunType = rtOnce;
    schedule.StartDate = plat::EncodeDate(2000, 1, 1);
    schedule.EndDate = plat::EncodeDate(2999, 12, 31);
    schedule.EndTime = plat::EncodeTime(23, 59, 59, 999);
    schedule.Days.fill(true);
    schedule.Months.fill(true);
    EXPECT_TRUE(DataServerOf(Engine)->Configuration().AddEvent("Sicherung", schedule));
    Engine.SetServerScheduledEventCallback(this, &HeldEvent::OnEvent);
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static void OnEvent(void* Self, std::string_view, bool& Completed) {
    auto* event = static_cast<HeldEvent*>(Self);
    std::unique_lock<std::mutex> lock(event->mutex_);
    event->entered_ = true;
    event->changed_.notify_all();
    event->changed_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return event->released_; });
    Completed = true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

TEST(ServerShutdown, DestroyingTheEngineUnderLoadEndsEveryServerThreadFirst) {
  // The thread sanitizer starts a helper thread of its own along with the
  // process's first thread; it belongs to the threads that ran before.
  std::thread([] {}).join();
  const std::set<pid_t> before = LiveThreads();
  // Declared in this order so that a failed assertion stops the server
  // before the clients are joined and the event's handler goes.
  HeldEvent event;
  Load load;
  auto fixture = std::make_unique<testkit::RightsFixture>();
  event.Install(fixture->Server->Engine());
  fixture->Server->Server().RunScheduledEvents();
  ASSERT_TRUE(event.WaitEntered());

  for (int i = 0; i < kReaders; ++i) {
    auto client = std::make_shared<std::unique_ptr<WireClient>>();
    auto database = std::make_shared<int32_t>(0);
    load.Start([&fixture, client, database, i] {
      *client = fixture->LoggedIn("leser", {.Process = "LESER" + std::to_string(i), .TimeoutMs = kBoundMs});
      *database = OpenLager(**client);
      return *database != 0;
    }, [client, database] { return ReadRound(**client, *database); });
  }
  for (int i = 0; i < kWriters; ++i) {
    auto client = std::make_shared<std::unique_ptr<WireClient>>();
    auto cursor = std::make_shared<int32_t>(0);
    auto appended = std::make_shared<int>(0);
    load.Start([&fixture, client, cursor, i] {
      *client = fixture->LoggedIn("schreiber", {.Process = "SCHREIBER" + std::to_string(i), .TimeoutMs = kBoundMs});
      WireReply created = Request(**client, REQUEST_CREATECURSOR, {Num(OpenLager(**client))});
      if (!Ok(created)) return false;
      *cursor = created.Reader.UnpackInt<int32_t>();
      return Ok(Request(**client, REQUEST_OPENCURSOR, {Num(*cursor), Text("Moebel"), Num(0), Num(0)}));
    }, [client, cursor, appended, i] {
      return AppendRound(**client, *cursor, "W" + std::to_string(i) + "_" + std::to_string(++*appended));
    });
  }
  for (int i = 0; i < kAdministrators; ++i) {
    auto client = std::make_shared<std::unique_ptr<WireClient>>();
    const uint16_t port = fixture->Server->AdminPort();
    load.Start([client, port] {
      *client = std::make_unique<WireClient>(port, testkit::WireClientOptions{.Encrypted = true, .TimeoutMs = kBoundMs});
      return Ok((*client)->Connect()) && Ok((*client)->Login("Admin", testkit::kDefaultAdminPassword));
    }, [client] { return Ok((*client)->Request(850)); });
  }
  // Half a request: the server's thread waits for the rest when the stop
  // comes.
  auto halfway = fixture->LoggedIn("pfleger", {.TimeoutMs = kBoundMs});
  const std::vector<uint8_t> frame = halfway->Frame(REQUEST_OPENDATADIR, [](TWireWriter& W) {
    W.PackString("Lager"), W.PackInt<int32_t>(0);
  });
  ASSERT_TRUE(halfway->SendRaw(std::vector<uint8_t>(frame.begin(), frame.begin() + frame.size() / 2)));

  ASSERT_TRUE(load.WaitUntilLoaded());
  ASSERT_TRUE(load.AllStarted());
  // The event's handler returns while the destruction waits for it or
  // has just begun.
  std::thread release([&event] { event.Release(); });
  fixture.reset();
  release.join();

  std::set<pid_t> allowed = before;
  const std::set<pid_t> clients = load.ThreadIds();
  allowed.insert(clients.begin(), clients.end());
  for (pid_t thread : LiveThreads()) {
    EXPECT_TRUE(allowed.count(thread) == 1) << "thread " << thread << " (" << ThreadName(thread) << ") outlived the engine";
  }
  load.Join();
  EXPECT_TRUE(halfway->PeerClosed(kBoundMs));
}

// The system's clock, counting the sleeps of one length: the waits between
// the tries of a lock, when the engine's lock wait is set to that length
// (nothing else in the server sleeps through the process clock as long).
class LockWaitCountingClock final : public plat::Clock {
 public:
  explicit LockWaitCountingClock(int64_t WaitMs) : wait_ms_(WaitMs) {}
  plat::TDateTime NowLocal() override { return system_.NowLocal(); }
  plat::TDateTime NowUtc() override { return system_.NowUtc(); }
  uint64_t TickMs() override { return system_.TickMs(); }
  void SleepFor(int64_t Ms) override {
    if (Ms == wait_ms_) waits_.fetch_add(1);
    system_.SleepFor(Ms);
  }
  int Waits() const { return waits_.load(); }

 private:
  const int64_t wait_ms_;
  plat::Clock& system_ = plat::ProcessClock();
  std::atomic<int> waits_{0};
  plat::ScopedClockOverride install_{*this};
};

// A request waiting for a lock that another process holds (by default
// 32,768 tries, minutes) does not hold the server's stop back: the stop
// ends the wait at its next try, the request fails with the lock's error
// and the stop completes.
TEST(ServerShutdown, AStopEndsARequestWaitingForALockHeldElsewhere) {
  constexpr int64_t kTransLockWaitMs = 7;
  LockWaitCountingClock clock(kTransLockWaitMs);
  testkit::RightsFixture fixture({.Start = false});
  TDataEngine& engine = fixture.Server->Engine();
  engine.SetTransLockWaitTime(kTransLockWaitMs);
  engine.StartAdminServer();
  engine.StartMainServer();

  // Another process's transaction: an engine of its own holds the
  // database's transaction lock (a session of the server would lose it
  // once the stop ends its connection).
  TDataEngine holder_engine;
  testkit::TestDatabase holder(holder_engine, fixture.LagerPath());
  holder.Directory().StartTransaction(false, nullptr);
  auto asker = fixture.LoggedIn("schreiber", {.TimeoutMs = kBoundMs});
  const testkit::WireValues start =
      testkit::Build(*testkit::FindLayout(REQUEST_STARTTRANS), {Num(OpenLager(*asker)), testkit::Names({})});
  ASSERT_TRUE(asker->Send(REQUEST_STARTTRANS, testkit::Params(start)));
  ASSERT_TRUE(testkit::WaitUntil([&] { return clock.Waits() > 0; })) << "the request never waited for the lock";

  fixture.Server->Server().StopMainServer();
  EXPECT_LT(clock.Waits(), int{engine.TransLockRetries()}) << "the stop waited out every try";
  const std::vector<std::string> log = fixture.Server->LogTexts();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& Text) {
    return Text.rfind("Engine error [", 0) == 0 && Text.find("10229") != std::string::npos;
  })) << "the request did not fail with the lock's error";
  EXPECT_TRUE(asker->PeerClosed(kBoundMs));
}

// A server held by an object of static storage (a fuzz target's fixture)
// stops when the process exits, after main. Its threads reach the process's
// engine until they are joined, as this holder's last socket call does: the
// process's engine must still exist then, however late the process first
// used it.
struct StaticServerHolder {
  testkit::InProcessServer Server;
  uint16_t ClosedPort = 0;
  ~StaticServerHolder() { TTcpSocket::Connect("127.0.0.1", ClosedPort, 1000); }
};

TEST(ServerShutdown, AServerHeldByAStaticObjectStopsBeforeTheProcessEngineGoes) {
  const testkit::ChildResult child = testkit::RunInChild([] {
    static StaticServerHolder holder;
    TTcpListener listener;
    if (!listener.Listen("127.0.0.1", 0)) return std::string("no port");
    holder.ClosedPort = listener.Port();
    listener.Close();
    // The process's engine is first used here, after the holder was made.
    WireClient client(holder.Server.MainPort());
    if (!Ok(client.Connect())) return std::string("no connection");
    std::exit(0);
  });
  EXPECT_TRUE(child.exited) << child.message;
  EXPECT_EQ(child.exit_code, 0) << child.message;
}

}  // namespace
}  // namespace nimbra
