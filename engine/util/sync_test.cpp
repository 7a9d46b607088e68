/*
 * Checks the lock word functions, TCriticalSection, TEvent and TReadWriteSection against their
 * contracts. The lock word tests run on one thread: they set a start value, make one call and
 * compare both the result and the word left behind, while a fake clock records the sleeps. The
 * other tests start real threads and join them before reading shared results. Waits that depend on
 * another thread are bounded, so a lost signal shows as a failure.
 */
#include "engine/util/sync.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/fake_clock.h"

namespace nimbra {
namespace {

// The last argument is the comparand: 4 does not match 5, so nothing is stored, while 5 matches
// and 9 goes in. Both calls return the 5 found before.
TEST(LockWord, SwapIfEqualReturnsThePreviousValue) {
  TLockWord word{5};
  EXPECT_EQ(InterlockedSwapIfEqual(word, 9, 4), 5);
  EXPECT_EQ(word.load(), 5);
  EXPECT_EQ(InterlockedSwapIfEqual(word, 9, 5), 5);
  EXPECT_EQ(word.load(), 9);
}

// A read release needs a count above 0 and a write release needs exactly -1, so two readers (2)
// survive a write release untouched.
TEST(LockWord, ReleasesOfAWordNotHeldThatWayChangeNothing) {
  struct Case {
    int32_t before;
    bool read_release;
    bool ok;
    int32_t after;
  } const cases[] = {
      {0, true, false, 0},  {-1, true, false, -1}, {3, true, true, 2}, {1, true, true, 0},
      {2, false, false, 2}, {0, false, false, 0},  {-1, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + (c.read_release ? " read" : " write"));
    TLockWord word{c.before};
    EXPECT_EQ(c.read_release ? ReleaseReadLock(word) : ReleaseWriteLock(word), c.ok);
    EXPECT_EQ(word.load(), c.after);
  }
}

TEST(LockWord, AcquireTakesAFreeOrSharableWordAndFailsOnConflict) {
  struct Case {
    int32_t before;
    bool read;
    bool ok;
    int32_t after;
  } const cases[] = {
      {0, true, true, 1},   {2, true, true, 3},    {-1, true, false, -1},
      {0, false, true, -1}, {1, false, false, 1}, {-1, false, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + (c.read ? " read" : " write"));
    TLockWord word{c.before};
    // One try never sleeps, so WaitTime does not matter here.
    EXPECT_EQ(c.read ? AcquireReadLock(word, 1, 1000) : AcquireWriteLock(word, 1, 1000), c.ok);
    EXPECT_EQ(word.load(), c.after);
  }
  // With no tries allowed, even a free word is not taken.
  TLockWord word{0};
  EXPECT_FALSE(AcquireReadLock(word, 0, 0));
  EXPECT_EQ(word.load(), 0);
}

TEST(LockWord, ConflictingTriesSleepFromTheThirdOn) {
  testkit::FakeClock clock;
  TLockWord word{3};  // three readers
  EXPECT_FALSE(AcquireWriteLock(word, 5, 10));
  EXPECT_EQ(word.load(), 3);
  // Five counted tries, less the two that retry at once, leave three sleeps of 10 ms.
  EXPECT_EQ(clock.Sleeps(), (std::vector<int64_t>{10, 10, 10}));

  // Drops the three sleeps above, so the empty list below speaks for the read attempt alone.
  clock.ClearSleeps();
  word = -1;  // a writer
  EXPECT_FALSE(AcquireReadLock(word, 2, 10));
  EXPECT_EQ(word.load(), -1);
  EXPECT_TRUE(clock.Sleeps().empty());
}

TEST(CriticalSection, OwnerMayReenterOthersWait) {
  TCriticalSection section;
  section.Enter();
  section.Enter();
  // Starts as the wrong answer, so the check passes only if the thread really stored false. The
  // try runs on another thread because the owner itself would succeed.
  bool other_got_it = true;
  std::thread([&] { other_got_it = section.try_lock(); }).join();
  EXPECT_FALSE(other_got_it);
  section.Leave();
  section.Leave();
  {
    std::lock_guard<TCriticalSection> guard(section);
    std::lock_guard<TCriticalSection> again(section);
  }
  // Two Enters needed two Leaves, and both guards are gone, so another thread now gets in. It must
  // unlock itself, since a recursive mutex belongs to the thread that locked it.
  std::thread([&] {
    other_got_it = section.try_lock();
    if (other_got_it) section.unlock();
  }).join();
  EXPECT_TRUE(other_got_it);
}

TEST(CriticalSection, SerialisesThreads) {
  TCriticalSection section;
  // A plain integer on purpose: without mutual exclusion, increments could be lost and the sum
  // would miss 4 * 2000 = 8000.
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::lock_guard<TCriticalSection> guard(section);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

TEST(Event, SignalIsRememberedOnceAndConsumedByOneWait) {
  TEvent event;
  EXPECT_EQ(event.WaitFor(0), TWaitResult::TimedOut);
  EXPECT_TRUE(event.Signal());
  EXPECT_TRUE(event.Signal());  // not a counter: still one pending signal
  EXPECT_EQ(event.WaitFor(0), TWaitResult::Signalled);
  EXPECT_EQ(event.WaitFor(0), TWaitResult::TimedOut);
  EXPECT_EQ(event.WaitFor(5), TWaitResult::TimedOut);
}

TEST(Event, OneWaiterPerSignal) {
  TEvent event;
  TEvent released;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      // Bounded: a lost signal fails the test instead of hanging it.
      if (event.WaitFor(60000) == TWaitResult::Signalled) ++woken;
      // Sent after the increment, so woken is up to date when the main thread wakes.
      released.Signal();
    });
  }
  event.Signal();
  // The second signal must wait until the first is consumed; two pending signals would merge into
  // one and leave a waiter blocked.
  ASSERT_EQ(released.WaitFor(60000), TWaitResult::Signalled);
  EXPECT_EQ(woken.load(), 1);
  event.Signal();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(event.WaitFor(0), TWaitResult::TimedOut);
}

// Readers check that a writer's two-step update is never seen half done and
// that nobody holds the section alongside a writer.
TEST(ReadWriteSection, ReadersAndWritersExcludeEachOther) {
  TReadWriteSection section;
  int64_t first = 0, second = 0;  // guarded by the section, not atomic
  std::atomic<int> readers{0}, writers{0};
  std::atomic<bool> violation{false};

  auto writer = [&] {
    for (int i = 0; i < 500; ++i) {
      section.BeginWrite(1);
      // fetch_add returns the count before the call, so anything but 0 means another writer is
      // inside.
      if (writers.fetch_add(1) != 0 || readers.load() != 0) violation = true;
      ++first;
      ++second;
      // Must come before EndWrite, or the next holder could see this writer still counted.
      writers.fetch_sub(1);
      section.EndWrite();
    }
  };
  auto reader = [&] {
    for (int i = 0; i < 1000; ++i) {
      section.BeginRead(1);
      readers.fetch_add(1);
      // Other readers may be inside at the same time, so only writers count as a violation here.
      if (writers.load() != 0 || first != second) violation = true;
      readers.fetch_sub(1);
      section.EndRead();
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back(writer);
  for (int i = 0; i < 3; ++i) threads.emplace_back(reader);
  for (auto& t : threads) t.join();

  EXPECT_FALSE(violation.load());
  // Two writers of 500 rounds each.
  EXPECT_EQ(first, 1000);
  EXPECT_EQ(second, 1000);
}

}  // namespace
}  // namespace nimbra
