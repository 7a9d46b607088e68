// The scenario runner on plain byte-range locks: scripts over a process and
// sessions, a killed holder, actors released together, bounded waits.
#include "testkit/scenario.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "testkit/temp_dir.h"

namespace testkit {
namespace {

// One open file description answering "lock" / "unlock" for byte 100.
struct Locker {
  explicit Locker(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
  ~Locker() {
    if (fd >= 0) close(fd);
  }
  std::string Run(const std::string& command) const {
    struct flock lock {};
    lock.l_type = command == "lock" ? F_WRLCK : F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 100;
    lock.l_len = 1;
    if (command != "lock" && command != "unlock") throw std::runtime_error("unknown " + command);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? "ok" : "refused";
  }
  int fd;
};

// An actor owning its Locker; the setup opens it where the actor lives.
struct LockerActor {
  std::shared_ptr<std::unique_ptr<Locker>> locker = std::make_shared<std::unique_ptr<Locker>>();
  Scenario::Setup Setup(const std::string& path) const {
    return [locker = locker, path] {
      *locker = std::make_unique<Locker>(path);
      return std::string((*locker)->fd >= 0 ? "ready" : "no file");
    };
  }
  Scenario::Handler Handler() const {
    return [locker = locker](const std::string& command) { return (*locker)->Run(command); };
  }
};

TEST(Scenario, ScriptStepsAProcessAndSessionsThroughTheirLocks) {
  TempDir dir;
  const std::string path = dir.file("locks");
  Scenario scenario;
  LockerActor a, b, c;
  ASSERT_EQ(scenario.AddProcess("A", a.Setup(path), a.Handler()), "ready");
  ASSERT_EQ(scenario.AddSession("B", b.Setup(path), b.Handler()), "ready");
  ASSERT_EQ(scenario.AddThread("C", c.Setup(path), c.Handler()), "ready");
  const auto mismatches = scenario.Run({
      {"A", "lock", "ok"},
      {"B", "lock", "refused"},
      {"C", "lock", "refused"},
      {"A", "unlock", "ok"},
      {"B", "lock", "ok"},
      {"A", "lock", "refused"},
      {"C", "lock", "refused"},
      {"B", "unlock", "ok"},
      {"A", "lock", "ok"},
      {"A", "kill", "killed"},  // a killed holder leaves its lock
      {"C", "lock", "ok"},
      {"A", "lock", "exited"},
      {"B", "bogus", "exception: unknown bogus"},
      {"D", "lock", "no actor D"},
  });
  EXPECT_TRUE(mismatches.empty()) << ::testing::PrintToString(mismatches);
  // A wrong expectation is reported with its step.
  EXPECT_EQ(scenario.Run({{"C", "unlock", "refused"}}),
            std::vector<std::string>{"step 1: C unlock -> ok (expected refused)"});
}

// Each actor leaves its mark and then waits (bounded) for the other's: only
// actors that run at the same time can both succeed.
TEST(Scenario, TogetherRunsProcessesAndThreadsAtOnce) {
  TempDir dir;
  auto meet = [&](const std::string& me, const std::string& other) {
    return [&dir, me, other](const std::string&) {
      WriteFile(dir.file(me), "");
      return std::string(WaitUntil([&] { return access(dir.file(other).c_str(), F_OK) == 0; }) ? "met" : "alone");
    };
  };
  Scenario scenario;
  auto ready = [] { return std::string("ready"); };
  ASSERT_EQ(scenario.AddProcess("P", ready, meet("p", "t")), "ready");
  ASSERT_EQ(scenario.AddThread("T", ready, meet("t", "p")), "ready");
  ASSERT_EQ(scenario.AddSession("S", ready, meet("s", "p")), "ready");
  EXPECT_EQ(scenario.Together({{"P", "go"}, {"T", "go"}}), (std::vector<std::string>{"met", "met"}));
  // A session on the caller's thread cannot wait on the barrier.
  EXPECT_EQ(scenario.Together({{"P", "go"}, {"S", "go"}})[1], "not concurrent: S");
}

// A reply waits the scenario's short bound; an actor's start waits the
// deadline, however slowly a loaded machine forks.
TEST(Scenario, EveryWaitIsBounded) {
  Scenario scenario(300);
  auto ready = [] { return std::string("ready"); };
  auto slow = [](const std::string& command) {
    std::this_thread::sleep_for(std::chrono::milliseconds(command == "hang" ? 100000 : 1500));
    return std::string("late");
  };
  ASSERT_EQ(scenario.AddProcess("P", ready, slow), "ready");
  ASSERT_EQ(scenario.AddThread("T", ready, slow), "ready");
  EXPECT_EQ(scenario.Call("P", "hang"), kDeadlineReply);  // and killed
  EXPECT_EQ(scenario.Call("P", "again"), "exited");
  EXPECT_EQ(scenario.Call("T", "pause"), kDeadlineReply);
}

}  // namespace
}  // namespace testkit
