/*
 * Checks the process clock twice over: the real system clock against itself, and the fake clock
 * that stands in for it. The free functions Now, NowUtc, TickMs and SleepFor go through
 * ProcessClock(), so a FakeClock alive in a test's scope answers them from its construction until
 * it is destroyed.
 */
#include "platform/rtl/clock.h"

#include <cmath>

#include <gtest/gtest.h>

#include "testkit/fake_clock.h"
#include "testkit/scoped_env.h"

namespace plat {
namespace {

TEST(Clock, SystemClockAgreesWithItself) {
  testkit::ScopedTimeZone zone("Europe/Berlin");
  const TDateTime utc = NowUtc();
  EXPECT_GT(utc, EncodeDate(2020, 1, 1));
  const double offset_hours = (Now() - utc) * 24;
  EXPECT_NEAR(offset_hours, std::round(offset_hours), 0.01);  // whole hours, read a moment apart
  // Berlin is one hour ahead of UTC in winter and two in summer, so the test holds all year round.
  EXPECT_GE(offset_hours, 0.99);
  EXPECT_LE(offset_hours, 2.01);
  const uint64_t first = TickMs();
  EXPECT_GE(TickMs(), first);
  SleepFor(0);
  SleepFor(-5);
}

TEST(Clock, FakeClockReplacesTheProcessClockForItsScope) {
  Clock* system = &ProcessClock();
  {
    testkit::FakeClock fake;
    EXPECT_EQ(&ProcessClock(), &fake);
    {
      testkit::FakeClock inner;
      EXPECT_EQ(&ProcessClock(), &inner);
    }
    EXPECT_EQ(&ProcessClock(), &fake);
  }
  EXPECT_EQ(&ProcessClock(), system);
}

TEST(Clock, FakeClockSleepsAdvanceTimeAndAreRecorded) {
  testkit::ScopedTimeZone zone("Europe/Berlin");
  testkit::FakeClock fake;
  // This is 10 ms before summer time starts. Three sleeps of 10 ms take UTC from 00:59:59.990 to
  // 01:00:00.020.
  fake.SetNowLocal(EncodeDate(2026, 3, 29) + EncodeTime(1, 59, 59, 990));
  const uint64_t start = TickMs();
  for (int attempt = 0; attempt < 3; ++attempt) SleepFor(10);
  EXPECT_EQ(fake.Sleeps(), (std::vector<int64_t>{10, 10, 10}));
  EXPECT_EQ(TickMs() - start, 30u);
  // 20 ms after 01:59:59.990 CET the clocks have gone forward.
  EXPECT_EQ(Now(), EncodeDate(2026, 3, 29) + EncodeTime(3, 0, 0, 20));
  EXPECT_EQ(NowUtc(), EncodeDate(2026, 3, 29) + EncodeTime(1, 0, 0, 20));

  fake.ClearSleeps();
  fake.Advance(1000);
  EXPECT_TRUE(fake.Sleeps().empty());
  EXPECT_EQ(TickMs() - start, 1030u);

  // From here each tick reading itself moves the fake time on.
  fake.SetAutoAdvance(5);
  const uint64_t a = TickMs();
  const uint64_t b = TickMs();
  EXPECT_EQ(b - a, 5u);
}

}  // namespace
}  // namespace plat
