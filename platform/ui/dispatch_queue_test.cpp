/*
 * Runs the queue with real posting threads and with the test thread as the only one that drains.
 * The tests cover order per poster, closing during traffic, a throwing task and a task whose owner
 * is gone. Counts that depend on thread timing are checked only as bounds.
 */
#include "platform/ui/dispatch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

TEST(DispatchQueue, PostersKeepTheirOrderWhileTheQueueDrains) {
  std::atomic<int> wakes{0};
  DispatchQueue queue([&] { wakes++; }, nullptr);
  constexpr int kThreads = 4, kPerThread = 500;
  std::map<int, std::vector<int>> seen;  // touched by the draining thread only
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) queue.post([&seen, t, i] { seen[t].push_back(i); });
      done++;
    });
  }
  while (done.load() < kThreads) queue.Drain();
  for (auto& p : posters) p.join();
  // The last posts can arrive after the loop's final Drain has taken its batch, so what is left is
  // run once all posters have joined.
  queue.Drain();
  ASSERT_EQ(seen.size(), size_t{kThreads});
  for (auto& [poster, order] : seen) {
    ASSERT_EQ(order.size(), size_t{kPerThread}) << poster;
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(order[i], i) << poster;
  }
  // A wake comes only when the queue turns non-empty, so the exact number depends on timing.
  EXPECT_GT(wakes.load(), 0);
}

TEST(DispatchQueue, CloseDuringPostingIsSafeAndLaterPostsAreNoOps) {
  DispatchQueue queue(nullptr, nullptr);
  std::atomic<int> ran{0};
  constexpr int kPerThread = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        queue.post([&] { ran++; });
      }
    });
  }
  // Close while the posters are still going.
  while (ran.load() < 100) queue.Drain();
  queue.Close();
  // Tasks run only inside Drain on this thread, so the count is final here although the posters
  // may still be pushing.
  const int at_close = ran.load();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(queue.Drain(), 0u);
  for (auto& p : posters) p.join();
  EXPECT_EQ(queue.Drain(), 0u);
  EXPECT_EQ(ran.load(), at_close);
  EXPECT_TRUE(queue.Closed());
}

TEST(DispatchQueue, AThrowingTaskIsReportedAndTheQueueGoesOn) {
  std::vector<std::string> reports;
  DispatchQueue queue(nullptr, [&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const Exception& ex) {
      reports.push_back(ex.Message);
    }
  });
  std::vector<int> order;
  queue.post([&] { order.push_back(1); });
  queue.post([] { throw Exception("kaputt"); });
  queue.post([&] { order.push_back(3); });
  // The throwing task counts as run, hence 3 although only two tasks recorded a number.
  EXPECT_EQ(queue.Drain(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_EQ(reports, (std::vector<std::string>{"kaputt"}));
}

TEST(DispatchQueue, PostIfAliveSkipsAGoneOwner) {
  DispatchQueue queue(nullptr, nullptr);
  int ran = 0;
  auto owner = std::make_unique<LivenessToken>();
  queue.postIfAlive(owner->weak(), [&] { ran++; });
  // The wrapper is still queued and Drain still runs it, but its weak reference no longer locks,
  // so the inner function is skipped.
  owner.reset();
  queue.Drain();
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace plat
