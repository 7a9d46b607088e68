#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "testkit/child.h"
#include "testkit/golden.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace testkit {
namespace {

TEST(Golden, HexRoundTripAndMismatchNamesOffset) {
  EXPECT_EQ(HexToBytes("00 7f\n80 FF"), std::string("\x00\x7f\x80\xff", 4));
  EXPECT_EQ(BytesToHex(std::string("\x01\xab", 2)), "01 AB");
  EXPECT_GOLDEN_BYTES(std::string("\x01\x02", 2), "0102");
  auto r = BytesMatchHex(std::string("\x01\x02\x03", 3), "01 02 04");
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find("offset 2"), std::string::npos);
}

TEST(TempDir, FilesLiveInsideAndVanishAfterwards) {
  std::string kept;
  {
    TempDir dir;
    kept = dir.path();
    WriteFile(dir.file("a.bin"), "abc");
    EXPECT_EQ(ReadFile(dir.file("a.bin")), "abc");
  }
  EXPECT_NE(access(kept.c_str(), F_OK), 0);
}

TEST(ScopedEnv, RestoresPreviousValueOrAbsence) {
  unsetenv("HL_TESTKIT_VAR");
  {
    ScopedEnv env("HL_TESTKIT_VAR", "1");
    EXPECT_STREQ(getenv("HL_TESTKIT_VAR"), "1");
    {
      ScopedEnv inner("HL_TESTKIT_VAR", std::nullopt);
      EXPECT_EQ(getenv("HL_TESTKIT_VAR"), nullptr);
    }
    EXPECT_STREQ(getenv("HL_TESTKIT_VAR"), "1");
  }
  EXPECT_EQ(getenv("HL_TESTKIT_VAR"), nullptr);
}

TEST(RunInChild, ReportsMessageExitCodeSignalAndTimeout) {
  auto ok = RunInChild([] { return std::string("hello"); });
  EXPECT_TRUE(ok.exited);
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.message, "hello");

  auto thrown = RunInChild([]() -> std::string { throw std::runtime_error("boom"); });
  EXPECT_EQ(thrown.exit_code, 1);
  EXPECT_EQ(thrown.message, "exception: boom");

  auto killed = RunInChild([]() -> std::string {
    raise(SIGKILL);
    return "";
  });
  EXPECT_FALSE(killed.exited);
  EXPECT_EQ(killed.signal, SIGKILL);

  auto hung = RunInChild(
      []() -> std::string {
        for (;;) pause();
      },
      200);
  EXPECT_TRUE(hung.timed_out);
  EXPECT_EQ(hung.signal, SIGKILL);
}

}  // namespace
}  // namespace testkit
