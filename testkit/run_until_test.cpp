// RunUntil: runs posts from other threads until the condition holds, and
// fails the test at its bound.
#include "testkit/run_until.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace testkit {
namespace {

TEST(RunUntil, RunsPostsFromAnotherThreadUntilTheConditionHolds) {
  plat::ManualDispatcher dispatcher;
  int seen = 0;
  std::jthread worker([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      dispatcher.post([&] { ++seen; });
    }
  });
  EXPECT_TRUE(RunUntil(dispatcher, [&] { return seen == 5; }));
}

TEST(RunUntil, StopsAsSoonAsTheConditionHolds) {
  plat::ManualDispatcher dispatcher;
  int seen = 0;
  dispatcher.post([&] { ++seen; });
  dispatcher.post([&] { dispatcher.post([&] { ++seen; }); });
  EXPECT_TRUE(RunUntil(dispatcher, [&] { return seen == 1; }));
  EXPECT_EQ(dispatcher.pending(), 1u);  // the nested post waits
}

TEST(RunUntil, FailsTheTestAtTheBound) {
  plat::ManualDispatcher dispatcher;
  EXPECT_NONFATAL_FAILURE(RunUntil(dispatcher, [] { return false; }, std::chrono::milliseconds(20)),
                          "did not hold");
}

}  // namespace
}  // namespace testkit
