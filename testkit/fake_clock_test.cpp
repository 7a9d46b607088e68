/*
 * Checks that sleeps made by several threads through the process clock are neither lost nor
 * counted twice.
 */
#include "testkit/fake_clock.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace testkit {
namespace {

TEST(FakeClock, SleepsFromSeveralThreadsAreAllRecorded) {
  FakeClock fake;
  const uint64_t start = plat::TickMs();
  const plat::TDateTime start_utc = plat::NowUtc();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 25; ++i) {
        plat::SleepFor(2);
        (void)plat::TickMs();
        (void)plat::NowUtc();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(fake.Sleeps().size(), 100u);
  // 4 threads with 25 sleeps of 2 ms make 200 ms; the TickMs reads add nothing because the
  // automatic step is still 0.
  EXPECT_EQ(plat::TickMs() - start, 200u);
  EXPECT_EQ(plat::DateTimeToUnixMSecs(plat::NowUtc()) - plat::DateTimeToUnixMSecs(start_utc), 200);
}

}  // namespace
}  // namespace testkit
