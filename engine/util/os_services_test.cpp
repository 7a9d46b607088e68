/*
 * Checks the service functions against a fake clock, scoped environment variables and direct
 * system calls. The clock and environment objects work by scope, so each has to be alive while the
 * functions under test run. The host name varies by machine, so only its length and case are
 * checked.
 */
#include "engine/util/os_services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "testkit/fake_clock.h"
#include "testkit/scoped_env.h"

namespace nimbra {
namespace {

TEST(OSServices, TicksElapsedSurvivesOneWrap) {
  // Unsigned subtraction works modulo 2^32: 4294967290 is 6 ticks short of the wrap, and 5 more
  // make 11.
  EXPECT_EQ(TicksElapsed(4294967290u, 5u), 11u);
  EXPECT_EQ(TicksElapsed(5u, 16u), 11u);
  EXPECT_EQ(TicksElapsed(7u, 7u), 0u);
}

TEST(OSServices, TimeAndTicksComeFromTheProcessClock) {
  testkit::FakeClock clock;
  const uint32_t start = GetTicks();
  const plat::TDateTime now = CurrentUTCDateTime();
  clock.Advance(1500);
  EXPECT_EQ(TicksElapsed(start, GetTicks()), 1500u);
  // The difference is in days, so 86400000 turns it into milliseconds; the tolerance absorbs
  // floating-point rounding.
  EXPECT_NEAR((CurrentUTCDateTime() - now) * 86400000.0, 1500.0, 0.5);
}

TEST(OSServices, DirectoriesNamesAndIds) {
  {
    testkit::ScopedEnv env("TMPDIR", "/var/tmp");
    EXPECT_EQ(GetTempDirectory(), "/var/tmp/");
  }
  {
    testkit::ScopedEnv env("TMPDIR", std::nullopt);
    EXPECT_EQ(GetTempDirectory(), "/tmp/");
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(GetCurrentDirectoryName(), cwd);
  const std::string host = GetComputerNameText();
  EXPECT_LE(host.size(), 15u);
  for (char c : host) EXPECT_FALSE(c >= 'a' && c <= 'z') << host;
  EXPECT_EQ(GetProcessID(), static_cast<uint32_t>(getpid()));
  uint32_t other = 0;
  // Joining first ensures the write to other has finished before it is compared.
  std::thread([&] { other = GetThreadID(); }).join();
  EXPECT_NE(other, GetThreadID());
  EXPECT_EQ(GetWindowsVersion().Raw(), 61000);  // 6.1
  EXPECT_EQ(GetWindowsPlatformID(), 2);
}

TEST(OSServices, NewGuidsAreBracedAndDistinct) {
  const std::string a = NewGUIDString(), b = NewGUIDString();
  ASSERT_EQ(a.size(), 38u);
  EXPECT_EQ(a.front(), '{');
  EXPECT_EQ(a.back(), '}');
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace nimbra
