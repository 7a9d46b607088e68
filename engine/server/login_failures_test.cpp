// The back-off of failed logins: the delay of each failure of an address,
// its cap, addresses kept apart, failures forgotten after a quiet time, and
// the table bounded however many addresses fail.
#include "engine/server/login_failures.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nimbra {
namespace {

constexpr TLoginDelays kDelays{.FirstDelayMs = 250, .MaxDelayMs = 8000};

std::vector<int> DelaysOfFailures(TLoginFailures& Failures, const std::string& Address, int Count, uint64_t NowMs) {
  std::vector<int> delays;
  for (int i = 0; i < Count; ++i) delays.push_back(Failures.Fail(Address, kDelays, NowMs).DelayMs);
  return delays;
}

TEST(LoginFailures, EachFailureDoublesTheDelayUpToTheCap) {
  TLoginFailures failures;
  EXPECT_EQ(DelaysOfFailures(failures, "10.0.0.1", 9, 1000),
            (std::vector<int>{250, 500, 1000, 2000, 4000, 8000, 8000, 8000, 8000}));
}

TEST(LoginFailures, DelayTable) {
  struct Case {
    uint32_t Failures;
    TLoginDelays Delays;
    int Expected;
  };
  const Case cases[] = {
      {0, kDelays, 0},
      {1, {.FirstDelayMs = 0, .MaxDelayMs = 8000}, 0},            // no back-off
      {1, {.FirstDelayMs = 300, .MaxDelayMs = 100}, 300},         // a cap below the first delay
      {40, {.FirstDelayMs = 65535, .MaxDelayMs = 65535}, 65535},  // no overflow of the doubling
      {4'000'000'000u, kDelays, 8000},
  };
  for (const Case& c : cases) EXPECT_EQ(LoginFailureDelayMs(c.Failures, c.Delays), c.Expected) << c.Failures;
}

TEST(LoginFailures, AddressesCountApart) {
  TLoginFailures failures;
  DelaysOfFailures(failures, "10.0.0.1", 4, 1000);
  const TLoginBackOff other = failures.Fail("10.0.0.2", kDelays, 1000);
  EXPECT_EQ(other.Failures, 1u);
  EXPECT_EQ(other.DelayMs, 250);
  EXPECT_EQ(failures.Fail("10.0.0.1", kDelays, 1000).Failures, 5u);
}

TEST(LoginFailures, FailuresAreForgottenAfterAQuietTime) {
  TLoginFailures failures;
  DelaysOfFailures(failures, "10.0.0.1", 5, 1000);
  EXPECT_EQ(failures.Fail("10.0.0.1", kDelays, 1000 + kLoginFailureMemoryMs - 1).Failures, 6u);
  const uint64_t later = 1000 + 2 * kLoginFailureMemoryMs;
  const TLoginBackOff fresh = failures.Fail("10.0.0.1", kDelays, later);
  EXPECT_EQ(fresh.Failures, 1u);
  EXPECT_EQ(fresh.DelayMs, 250);
}

TEST(LoginFailures, TheTableStaysBoundedAndDropsTheForgottenFirst) {
  TLoginFailures failures;
  DelaysOfFailures(failures, "busy", 3, 0);
  for (size_t i = 1; i < kMaxLoginFailureAddresses; ++i) failures.Fail("10.1." + std::to_string(i), kDelays, 10);
  EXPECT_EQ(failures.AddressCount(), kMaxLoginFailureAddresses);
  // Full: a new address drops the one whose last failure is oldest.
  failures.Fail("newcomer", kDelays, 20);
  EXPECT_EQ(failures.AddressCount(), kMaxLoginFailureAddresses);
  EXPECT_EQ(failures.Fail("busy", kDelays, 30).Failures, 1u);
  // Once all are forgotten, a new address clears them at once.
  failures.Fail("late", kDelays, 30 + kLoginFailureMemoryMs);
  EXPECT_EQ(failures.AddressCount(), 1u);
}

}  // namespace
}  // namespace nimbra
