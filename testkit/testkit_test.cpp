#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testkit/build_path.h"
#include "testkit/child.h"
#include "testkit/child_process.h"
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

// ReadFile reads in blocks of 64 KiB: files of none, exactly one and more
// than two blocks come back byte for byte, zero bytes included.
TEST(TempDir, ReadFileReturnsEveryByteAcrossItsBlocks) {
  TempDir dir;
  for (const size_t size : {size_t{0}, size_t{65536}, size_t{2 * 65536 + 3}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    WriteFile(dir.file("b.bin"), bytes);
    EXPECT_TRUE(ReadFile(dir.file("b.bin")) == bytes) << size;
  }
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

// A path the build hands over comes from the environment; without it the
// test fails with a message that names the variable, not with a crash.
TEST(BuildPath, ReadsTheVariableOrFailsNamingIt) {
  {
    ScopedEnv env("HL_TESTKIT_PATH", "/srv/data");
    EXPECT_EQ(BuildPath("HL_TESTKIT_PATH"), "/srv/data");
  }
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv env("HL_TESTKIT_PATH", value);
    try {
      BuildPath("HL_TESTKIT_PATH");
      ADD_FAILURE() << "no error without the variable";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("HL_TESTKIT_PATH is not set"), std::string::npos) << e.what();
    }
  }
}

// The children of a race run at the same time: each one waits (boundedly)
// until every other one has left its mark, which sequential children never
// could. A child that hangs is killed at the shared deadline.
TEST(RunTogether, ChildrenRunAtOnceAndEveryWaitIsBounded) {
  TempDir dir;
  constexpr int kCount = 5;
  const auto results = RunTogether(kCount, [&](int index) -> std::string {
    WriteFile(dir.file("mark" + std::to_string(index)), "");
    const bool all = WaitUntil([&] {
      int seen = 0;
      for (int i = 0; i < kCount; ++i) seen += access(dir.file("mark" + std::to_string(i)).c_str(), F_OK) == 0;
      return seen == kCount;
    });
    return all ? "all " + std::to_string(index) : "alone";
  });
  ASSERT_EQ(results.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_TRUE(results[static_cast<size_t>(i)].exited);
    EXPECT_EQ(results[static_cast<size_t>(i)].message, "all " + std::to_string(i));
  }
  // A sibling that fails leaves the others' results alone; one that hangs
  // is killed at the deadline (a short one here: nothing else runs then).
  const auto failed = RunTogether(2, [](int index) -> std::string {
    if (index == 1) throw std::runtime_error("kaputt");
    return "done";
  });
  EXPECT_EQ(failed[0].message, "done");
  EXPECT_EQ(failed[1].exit_code, 1);
  const auto hung = RunTogether(1, [](int) -> std::string { for (;;) pause(); }, 300);
  EXPECT_TRUE(hung[0].timed_out);
  EXPECT_EQ(hung[0].signal, 0);  // the deadline's kill, not a signal of its own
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
  EXPECT_EQ(hung.signal, 0);
}

// Set by the test after main began: a child of the fork server, a copy of
// the program made as main began, still sees 0.
int g_set_after_main = 0;

std::string Echo(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "]";
  return text;
}
std::string Throws(const std::vector<std::string>&) { throw std::runtime_error("boom"); }
std::string KillsItself(const std::vector<std::string>&) {
  raise(SIGKILL);
  return "";
}
std::string Hangs(const std::vector<std::string>&) {
  for (;;) pause();
}
std::string LongText(const std::vector<std::string>& args) { return std::string(std::stoul(args[0]), 'x'); }
std::string WhatTheChildSees(const std::vector<std::string>&) {
  const char* variable = getenv("HL_TESTKIT_FORKED");
  return std::to_string(g_set_after_main) + " " + (variable != nullptr ? variable : "-") + " " +
         std::filesystem::current_path().string();
}
std::string ForksAgain(const std::vector<std::string>&) {
  return "inner " + RunForked(Echo, {"again"}).message;
}

TEST(RunForked, ReportsMessageExitCodeSignalAndTimeout) {
  const auto ok = RunForked(Echo, {"a", "", std::string("b\0c", 3)});
  EXPECT_TRUE(ok.exited);
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.message, std::string("[a][][b\0c]", 10));

  const auto thrown = RunForked(Throws, {});
  EXPECT_EQ(thrown.exit_code, 1);
  EXPECT_EQ(thrown.message, "exception: boom");

  const auto killed = RunForked(KillsItself, {});
  EXPECT_FALSE(killed.exited);
  EXPECT_FALSE(killed.timed_out);
  EXPECT_EQ(killed.signal, SIGKILL);

  const auto hung = RunForked(Hangs, {}, 200);
  EXPECT_TRUE(hung.timed_out);
  EXPECT_EQ(hung.signal, 0);  // the deadline's kill, not a signal of its own

  // More than a pipe holds, and the server still answers after a kill.
  EXPECT_EQ(RunForked(LongText, {"300000"}).message.size(), 300000u);
  EXPECT_EQ(RunForked(ForksAgain, {}).message, "inner [again]");
}

// The child is a copy of the program as main began, with this process's
// environment and working folder.
TEST(RunForked, TheChildIsACopyOfTheProgramAsMainBegan) {
  TempDir dir;
  const auto before = std::filesystem::current_path();
  g_set_after_main = 1;
  ScopedEnv variable("HL_TESTKIT_FORKED", "set");
  std::filesystem::current_path(dir.path());
  const auto child = RunForked(WhatTheChildSees, {});
  std::filesystem::current_path(before);
  g_set_after_main = 0;
  EXPECT_EQ(child.message, "0 set " + std::filesystem::canonical(dir.path()).string());
}

TEST(ChildProcess, AnswersCommandsUntilStoppedOrKilled) {
  int counter = 0;
  ChildProcess child([&] { counter = 10; return std::string("ready ") + std::to_string(getpid()); },
                     [&](const std::string& command) {
                       if (command == "throw") throw std::runtime_error("boom");
                       if (command == "hang") for (;;) pause();
                       return command + " " + std::to_string(++counter);
                     });
  EXPECT_EQ(child.Ready(), "ready " + std::to_string(child.pid()));
  EXPECT_EQ(child.Call("a"), "a 11");
  EXPECT_EQ(child.Call("b"), "b 12");
  EXPECT_EQ(child.Call("throw"), "exception: boom");
  EXPECT_EQ(counter, 0);  // the child's memory is its own
  EXPECT_EQ(child.Stop(), 0);
  EXPECT_EQ(child.Call("a"), "exited");

  ChildProcess hung([] { return std::string("ready"); },
                    [](const std::string&) -> std::string { for (;;) pause(); });
  EXPECT_EQ(hung.Ready(), "ready");
  EXPECT_EQ(hung.Call("x", 200), kDeadlineReply);
  EXPECT_EQ(hung.pid(), -1);  // killed and reaped

  ChildProcess killed([] { return std::string("ready"); },
                      [](const std::string& c) { return c; });
  EXPECT_EQ(killed.Ready(), "ready");
  EXPECT_TRUE(killed.Kill());
  EXPECT_EQ(killed.Call("x"), "exited");
}

TEST(ChildProcess, DoesNotKeepTheParentsDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ChildProcess child([] { return std::string("ready"); },
                     [&](const std::string&) {
                       return std::string(fcntl(fds[1], F_GETFD) < 0 ? "closed" : "open");
                     });
  EXPECT_EQ(child.Call("check"), "closed");
  close(fds[1]);
  char byte;
  EXPECT_EQ(read(fds[0], &byte, 1), 0);  // no writer left anywhere
  close(fds[0]);
}

}  // namespace
}  // namespace testkit
