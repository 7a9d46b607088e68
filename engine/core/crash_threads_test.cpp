// The crash loop's threaded variant: every writer process runs two workers,
// each a session of its own on a thread of its own, so the threads of one
// engine meet in transactions while processes are killed around them (runs
// under tsan). A few rounds; NIMBRA_CRASH_ROUNDS sets how many.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "testkit/crash_loop.h"
#include "testkit/no_disk_syncs.h"
#include "testkit/temp_dir.h"

namespace testkit {
namespace {

TEST(CrashLoopThreads, TwoSessionsOnTwoThreadsInEachProcess) {
  NoDiskSyncs no_syncs;
  TempDir dir;
  CrashLoop loop(dir.path(), 2);
  loop.Create();
  const char* rounds_text = std::getenv("NIMBRA_CRASH_ROUNDS");
  const uint64_t rounds = rounds_text != nullptr ? std::strtoull(rounds_text, nullptr, 10) : 6;
  const char* seed_text = std::getenv("NIMBRA_CRASH_SEED");
  const uint64_t first = seed_text != nullptr ? std::strtoull(seed_text, nullptr, 10) : 20261212;
  int in_doubt = 0, commits = 0;
  for (uint64_t run = 0; run < rounds; ++run) {
    const RoundResult r = loop.RunRound(first + run);
    ASSERT_TRUE(r.Ok) << r.Message << "\nreplay: NIMBRA_CRASH_SEED=" << first + run;
    in_doubt += r.InDoubt ? 1 : 0;
    commits += r.Commits;
  }
  std::cout << "threaded crash loop: " << rounds << " rounds, in doubt " << in_doubt << ", commits " << commits
            << "\n";
}

}  // namespace
}  // namespace testkit
