#include "platform/ui/manual_dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plat {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ManualDispatcher, RunsInPostOrderNeverInsidePost) {
  ManualDispatcher d;
  std::vector<int> log;
  for (int i = 1; i <= 3; ++i) d.post([&log, i] { log.push_back(i); });
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(d.pending(), 3u);

  EXPECT_EQ(d.runPending(), 3u);
  EXPECT_THAT(log, ElementsAre(1, 2, 3));
  EXPECT_EQ(d.runPending(), 0u);
}

// A function posted while another runs goes behind everything already queued
// and waits for the next runPending(); drainAll() runs it in the same call.
TEST(ManualDispatcher, PostDuringRunRunsAfterCurrentFunction) {
  ManualDispatcher d;
  std::vector<std::string> log;
  auto queueSample = [&] {
    d.post([&] {
      log.push_back("A begin");
      d.post([&] { log.push_back("B"); });
      log.push_back("A end");
    });
    d.post([&] { log.push_back("C"); });
  };

  queueSample();
  EXPECT_EQ(d.runPending(), 2u);
  EXPECT_THAT(log, ElementsAre("A begin", "A end", "C"));
  EXPECT_EQ(d.pending(), 1u);
  EXPECT_EQ(d.runPending(), 1u);
  EXPECT_THAT(log, ElementsAre("A begin", "A end", "C", "B"));

  log.clear();
  queueSample();
  EXPECT_EQ(d.drainAll(), 3u);
  EXPECT_THAT(log, ElementsAre("A begin", "A end", "C", "B"));
}

// Several threads post while the test thread runs the queue: everything runs
// on the test thread, each poster's functions in its own order.
TEST(ManualDispatcher, PostsFromOtherThreadsRunOnDispatcherThreadInOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  ManualDispatcher d;
  const auto dispatcherThread = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);
  bool allOnDispatcherThread = true;
  std::atomic<int> finished{0};

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        d.post([&, t, i] {
          allOnDispatcherThread &= std::this_thread::get_id() == dispatcherThread;
          seen[t].push_back(i);
        });
      }
      finished.fetch_add(1);
    });
  }
  while (finished.load() < kThreads) d.runPending();
  for (auto& p : posters) p.join();
  d.drainAll();

  EXPECT_TRUE(allOnDispatcherThread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread)) << "thread " << t;
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

struct Owner {
  LivenessToken alive;
  int hits = 0;
};

TEST(ManualDispatcher, PostIfAliveRunsOnlyWhileTheOwnerLives) {
  ManualDispatcher d;
  int ran = 0;

  auto kept = std::make_unique<Owner>();
  d.postIfAlive(kept->alive.weak(), [&] { ++kept->hits; });

  auto destroyedBeforeRun = std::make_unique<Owner>();
  d.postIfAlive(destroyedBeforeRun->alive.weak(), [&] { ++ran; });
  destroyedBeforeRun.reset();

  // An earlier function of the same run destroys the owner of a later one.
  auto destroyedDuringRun = std::make_unique<Owner>();
  d.post([&] { destroyedDuringRun.reset(); });
  d.postIfAlive(destroyedDuringRun->alive.weak(), [&] { ++ran; });

  // A plain weak_ptr to a shared owner works as the token too.
  auto shared = std::make_shared<Owner>();
  d.postIfAlive(shared, [&] { ++ran; });
  shared.reset();

  EXPECT_EQ(d.runPending(), 5u);
  EXPECT_EQ(kept->hits, 1);
  EXPECT_EQ(ran, 0);
}

// The function holds its owner while it runs: dropping the last outside
// reference inside it does not free the object under it (ASan would see it).
TEST(ManualDispatcher, PostIfAliveKeepsOwnerAliveWhileRunning) {
  ManualDispatcher d;
  auto owner = std::make_shared<Owner>();
  Owner* raw = owner.get();
  std::weak_ptr<Owner> watch = owner;
  d.postIfAlive(owner, [&] {
    owner.reset();
    ++raw->hits;
    EXPECT_FALSE(watch.expired());
  });
  d.runPending();
  EXPECT_TRUE(watch.expired());
}

// For both ways of running: the throwing function is consumed, the exception
// leaves the call, the rest of the queue stays in order for the next call.
TEST(ManualDispatcher, ExceptionLeavesCallAndKeepsRestOfQueue) {
  const std::vector<std::pair<const char*, std::function<void(ManualDispatcher&)>>> runners = {
      {"runPending", [](ManualDispatcher& d) { d.runPending(); }},
      {"drainAll", [](ManualDispatcher& d) { d.drainAll(); }},
  };
  for (const auto& [name, run] : runners) {
    SCOPED_TRACE(name);
    ManualDispatcher d;
    std::vector<std::string> log;
    d.post([&] { log.push_back("a"); });
    d.post([] { throw std::runtime_error("boom"); });
    d.post([&] { log.push_back("c"); });
    d.post([&] { log.push_back("d"); });

    EXPECT_THROW(run(d), std::runtime_error);
    EXPECT_THAT(log, ElementsAre("a"));
    EXPECT_EQ(d.pending(), 2u);

    d.post([&] { log.push_back("e"); });
    EXPECT_EQ(d.drainAll(), 3u);
    EXPECT_THAT(log, ElementsAre("a", "c", "d", "e"));
  }
}

TEST(ManualDispatcher, DrainAllFailsPastItsLimitInsteadOfHanging) {
  ManualDispatcher d;
  int runs = 0;
  std::function<void()> forever = [&] {
    ++runs;
    d.post(forever);
  };
  d.post(forever);

  try {
    d.drainAll(100);
    FAIL() << "drainAll returned on an endless queue";
  } catch (const Exception& e) {
    EXPECT_THAT(e.Message, HasSubstr("not empty after 100 functions"));
  }
  EXPECT_EQ(runs, 100);
  EXPECT_EQ(d.pending(), 1u);
}

TEST(ManualDispatcher, DrainAllSucceedsAtExactlyItsLimit) {
  ManualDispatcher d;
  int left = 5;
  std::function<void()> chain = [&] {
    if (--left > 0) d.post(chain);
  };
  d.post(chain);
  EXPECT_EQ(d.drainAll(5), 5u);
  EXPECT_EQ(d.pending(), 0u);
}

// Running the queue from inside a function would run later functions before
// the current one ends; it is refused and the dispatcher stays usable.
TEST(ManualDispatcher, NestedRunIsRefused) {
  ManualDispatcher d;
  std::optional<std::string> nestedError;
  d.post([&] {
    d.post([] {});
    try {
      d.runPending();
    } catch (const Exception& e) {
      nestedError = e.Message;
    }
  });
  d.runPending();
  ASSERT_TRUE(nestedError.has_value());
  EXPECT_THAT(*nestedError, HasSubstr("inside a running function"));
  EXPECT_EQ(d.drainAll(), 1u);
}

TEST(ManualDispatcher, EmptyFunctionIsRefusedAtPost) {
  ManualDispatcher d;
  Owner owner;
  EXPECT_THROW(d.post(nullptr), Exception);
  EXPECT_THROW(d.postIfAlive(owner.alive.weak(), nullptr), Exception);
  EXPECT_EQ(d.pending(), 0u);
}

}  // namespace
}  // namespace plat
