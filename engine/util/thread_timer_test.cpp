/*
 * Runs real TThreadTimer workers against the steady clock and checks when a handler may and may
 * not be called. A test hands the timer a handler that records into a TickCounter or into atomics,
 * changes the timer from the test thread or from inside the handler, and compares what was
 * recorded. Checks that something happens wait for it; checks that nothing happens sleep first and
 * then compare counts. Timing is asserted only as a lower bound, so a slow machine cannot fail it.
 */
#include "engine/util/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testkit/deadline.h"

namespace nimbra {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using testkit::kDeadline;
using testkit::WaitUntil;

// Counts handler calls and lets the test wait, boundedly, for a number of them.
class TickCounter {
 public:
  // The handler captures a bare this, so the counter must outlive the timer. The tests declare the
  // counter first: the timer is then destroyed before it, and its destructor joins the worker.
  TThreadTimer::TNotifyEvent Handler() {
    return [this](TThreadTimer*) { Tick(); };
  }
  void Tick() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Must run before the increment: ticks_ is 0 only during the first call, so first_ is set once
    // while last_ moves with each call.
    if (ticks_ == 0) first_ = Clock::now();
    last_ = Clock::now();
    ++ticks_;
    changed_.notify_all();
  }
  bool WaitFor(int ticks) {
    std::unique_lock<std::mutex> guard(mutex_);
    // The predicate is checked under mutex_ before sleeping, so ticks that came earlier count too.
    // On timeout the result is the predicate's final value, false if the count was not reached.
    return changed_.wait_for(guard, kDeadline, [&] { return ticks_ >= ticks; });
  }
  int Ticks() {
    std::lock_guard<std::mutex> guard(mutex_);
    return ticks_;
  }
  Clock::time_point First() {
    std::lock_guard<std::mutex> guard(mutex_);
    return first_;
  }
  Clock::time_point Last() {
    std::lock_guard<std::mutex> guard(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ticks_ = 0;
  Clock::time_point first_, last_;
};

TEST(ThreadTimer, StartsDisabledAndTicksNoEarlierThanItsInterval) {
  TickCounter counter;
  TThreadTimer timer;
  EXPECT_EQ(timer.Interval(), 1000);
  EXPECT_FALSE(timer.Enabled());
  timer.SetInterval(30);
  timer.SetOnTimer(counter.Handler());
  // Taken before the worker exists, so the measured span contains the whole 30 ms wait.
  const auto start = Clock::now();
  timer.SetEnabled(true);
  ASSERT_TRUE(counter.WaitFor(1));
  EXPECT_GE(counter.First() - start, milliseconds(30));
}

TEST(ThreadTimer, IntervalZeroStopsAndANewIntervalRestarts) {
  TickCounter counter;
  TThreadTimer timer;
  timer.SetInterval(2);
  timer.SetOnTimer(counter.Handler());
  timer.SetEnabled(true);
  ASSERT_TRUE(counter.WaitFor(2));
  timer.SetInterval(0);
  // Read only after the setter has joined the old worker, so no tick can slip in between this
  // value and the later comparison.
  const int stopped_at = counter.Ticks();
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(counter.Ticks(), stopped_at);
  timer.SetInterval(2);
  // The counter is never reset, so the target is relative: with stopped_at at 5, the restarted
  // timer has to bring it to 7.
  EXPECT_TRUE(counter.WaitFor(stopped_at + 2));
}

TEST(ThreadTimer, AssigningTheSameHandlerAgainRestartsTheInterval) {
  TickCounter counter;
  TThreadTimer timer;
  timer.SetInterval(40);
  const TThreadTimer::TNotifyEvent handler = counter.Handler();
  timer.SetOnTimer(handler);
  timer.SetEnabled(true);
  ASSERT_TRUE(counter.WaitFor(1));
  const auto reassigned = Clock::now();
  timer.SetOnTimer(handler);           // a new worker: the next tick is a full interval away
  const int before = counter.Ticks();  // the old worker ticks no more once the setter returns
  ASSERT_TRUE(counter.WaitFor(before + 1));
  // Ticks of the old worker are already included in before, so the last tick is the new worker's.
  // Should more ticks have followed, Last() is only later and the bound still holds.
  EXPECT_GE(counter.Last() - reassigned, milliseconds(40));
}

// The handler holds inside at 1 for 2 ms, so a setter that returned without joining the worker
// would often be caught with the flag still set.
TEST(ThreadTimer, NoCallStartsOrRunsAfterDisablingReturns) {
  std::atomic<int> inside{0};
  std::atomic<int> calls{0};
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer*) {
    inside.store(1);
    calls.fetch_add(1);
    std::this_thread::sleep_for(milliseconds(2));
    inside.store(0);
  });
  for (int round = 0; round < 20; ++round) {
    timer.SetEnabled(true);
    // Calls accumulate over the rounds, so this does not always wait. If round 0 made 3 calls,
    // rounds 1 and 2 pass at once and disable a worker that may not have ticked yet, which covers
    // that case as well.
    ASSERT_TRUE(WaitUntil([&] { return calls.load() > round; }));
    timer.SetEnabled(false);
    EXPECT_EQ(inside.load(), 0);
    const int after = calls.load();
    std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(calls.load(), after);
  }
}

TEST(ThreadTimer, DestroyedWhileItsHandlerSleeps) {
  std::atomic<bool> entered{false}, finished{false};
  auto* timer = new TThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer([&](TThreadTimer*) {
    entered.store(true);
    // Keeps the call in flight while the main thread deletes the timer; a destructor that did not
    // wait would return with finished still false.
    std::this_thread::sleep_for(milliseconds(30));
    finished.store(true);
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  delete timer;  // waits for the handler
  EXPECT_TRUE(finished.load());
}

TEST(ThreadTimer, DestroyedOrRetimedInsideItsOwnHandler) {
  std::mutex m;
  std::condition_variable cv;
  int destroyed_calls = 0;
  auto* doomed = new TThreadTimer;
  doomed->SetInterval(1);
  doomed->SetOnTimer([&](TThreadTimer* sender) {
    // The destructor runs on the worker itself, so it detaches the thread instead of joining it.
    // The captures stay usable afterwards because the running closure is the worker's own copy,
    // not the timer's FOnTimer.
    delete sender;
    std::lock_guard<std::mutex> guard(m);
    ++destroyed_calls;
    cv.notify_all();
  });
  doomed->SetEnabled(true);
  {
    std::unique_lock<std::mutex> guard(m);
    ASSERT_TRUE(cv.wait_for(guard, kDeadline, [&] { return destroyed_calls > 0; }));
  }
  // Ten intervals of 1 ms, with m released, give a wrongly surviving worker time to call the
  // handler again.
  std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(destroyed_calls, 1);

  TickCounter counter;
  std::atomic<bool> disabled{false};
  TThreadTimer timer;  // destroyed first: it waits for the handlers using the two above
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer* sender) {
    // The new value always differs from the current one (1, 2, 1, ...), so SetInterval never takes
    // its early return. Each call retires the worker it runs on, and the ten ticks awaited below
    // need ten workers in succession.
    sender->SetInterval(sender->Interval() == 1 ? 2 : 1);  // replaces its own worker
    counter.Tick();
  });
  timer.SetEnabled(true);
  EXPECT_TRUE(counter.WaitFor(10));
  timer.SetOnTimer([&](TThreadTimer* sender) {
    sender->SetEnabled(false);
    // Stored after SetEnabled has returned, so once the test sees the flag, Enabled() must already
    // be false.
    disabled.store(true);
  });
  ASSERT_TRUE(WaitUntil([&] { return disabled.load(); }));
  EXPECT_FALSE(timer.Enabled());
}

TEST(ThreadTimer, DestructorWaitsForAHandlerThatStoppedItsOwnTimer) {
  std::atomic<bool> stopped{false}, finished{false};
  auto* timer = new TThreadTimer;
  timer->SetInterval(1);
  timer->SetOnTimer([&](TThreadTimer* sender) {
    // The flag is raised before the timer is disabled, so the delete below may overtake
    // SetEnabled. The destructor waits in both orders: it finds the worker either still active or
    // among the retired ones.
    if (stopped.exchange(true)) return;
    sender->SetEnabled(false);  // cannot wait for this very call
    std::this_thread::sleep_for(milliseconds(30));
    finished.store(true);
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return stopped.load(); }));
  delete timer;  // but the destructor does
  EXPECT_TRUE(finished.load());
}

TEST(ThreadTimer, ChangesWhileTickingAndAThrowingHandler) {
  TickCounter counter;
  std::atomic<int> thrown{0};
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetEnabled(true);
  // Cycles through four changes without waiting, so workers are replaced at arbitrary moments.
  // Case 0 gives intervals 1, 2, 3 for i = 0, 4, 8; case 1 disables at i = 1 and enables at i = 5.
  // No worker starts before i = 2, when the first handler is set.
  for (int i = 0; i < 200; ++i) {
    switch (i % 4) {
      case 0:
        timer.SetInterval(1 + i % 3);
        break;
      case 1:
        timer.SetEnabled(i % 8 != 1);
        break;
      case 2:
        timer.SetOnTimer([&](TThreadTimer*) {
          thrown.fetch_add(1);
          throw std::runtime_error("x");
        });
        break;
      case 3:
        timer.SetOnTimer(counter.Handler());
        break;
    }
  }
  timer.SetEnabled(true);
  timer.SetOnTimer([&](TThreadTimer*) {
    thrown.fetch_add(1);
    throw std::runtime_error("handler failed");
  });
  const int thrown_before = thrown.load();
  // Three more throws from one handler show that the worker's loop goes on after an exception,
  // since nothing replaces the worker meanwhile.
  EXPECT_TRUE(WaitUntil([&] { return thrown.load() >= thrown_before + 3; }));  // keeps ticking
  timer.SetOnTimer(counter.Handler());
  EXPECT_TRUE(counter.WaitFor(counter.Ticks() + 2));
}

TEST(ThreadTimer, NegativeIntervalNeverTicks) {
  TickCounter counter;
  TThreadTimer timer;
  // UpdateTimer starts a worker only for an interval above 0, so enabling with a handler set
  // creates no thread here.
  timer.SetInterval(-5);
  timer.SetOnTimer(counter.Handler());
  timer.SetEnabled(true);
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(counter.Ticks(), 0);
}

}  // namespace
}  // namespace nimbra
