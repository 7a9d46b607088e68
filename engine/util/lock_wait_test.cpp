// The waits of a lock's retry loop: a thread whose stop flag is set waits
// no more, before or after a sleep; a thread without one, or another
// thread, sleeps as before.
#include "engine/util/lock_wait.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "testkit/fake_clock.h"

namespace nimbra {
namespace {

TEST(LockWait, AThreadWithoutAStopFlagSetSleepsBeforeTheNextTry) {
  testkit::FakeClock clock;
  EXPECT_TRUE(WaitForNextLockTry(3));
  std::atomic<bool> stop{false};
  const TLockWaitStop scope(stop);
  EXPECT_TRUE(WaitForNextLockTry(5));
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{3, 5}));
}

TEST(LockWait, ASetStopFlagEndsTheWaitWithoutASleep) {
  testkit::FakeClock clock;
  std::atomic<bool> stop{true};
  {
    const TLockWaitStop scope(stop);
    EXPECT_FALSE(WaitForNextLockTry(3));
    // Only the calling thread's waits end.
    std::thread other([] { EXPECT_TRUE(WaitForNextLockTry(7)); });
    other.join();
  }
  // Out of the scope the flag is no longer the thread's.
  EXPECT_TRUE(WaitForNextLockTry(9));
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{7, 9}));
}

// A clock whose sleep is the moment another thread sets the stop flag.
class StoppingClock final : public plat::Clock {
 public:
  explicit StoppingClock(std::atomic<bool>& Stop) : stop_(Stop) {}
  plat::TDateTime NowLocal() override { return 0; }
  plat::TDateTime NowUtc() override { return 0; }
  uint64_t TickMs() override { return 0; }
  void SleepFor(int64_t) override { stop_.store(true); }

 private:
  std::atomic<bool>& stop_;
  plat::ScopedClockOverride install_{*this};
};

TEST(LockWait, AStopThatComesDuringTheSleepEndsTheWaitToo) {
  std::atomic<bool> stop{false};
  StoppingClock clock(stop);
  const TLockWaitStop scope(stop);
  EXPECT_FALSE(WaitForNextLockTry(3));
}

TEST(LockWait, AnInnerStopFlagGivesTheOuterOneBack) {
  testkit::FakeClock clock;
  std::atomic<bool> outer{true};
  std::atomic<bool> inner{false};
  const TLockWaitStop outer_scope(outer);
  {
    const TLockWaitStop inner_scope(inner);
    EXPECT_TRUE(WaitForNextLockTry(3));
  }
  EXPECT_FALSE(WaitForNextLockTry(3));
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{3}));
}

}  // namespace
}  // namespace nimbra
