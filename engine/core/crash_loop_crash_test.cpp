// The crash loop (testkit/crash_loop.h): rounds of forked writers and a
// reader on one database of two tables, each round ended by a kill (at a
// random time, in a commit window, or at a random I/O event of the
// victim), an injected ENOSPC or EIO, or a backup, and checked in a fresh
// process against the oracle. Consecutive rounds take the ends in turn: the
// CI variant runs each end once, from seeds that differ from run to run
// (NIMBRA_CRASH_ROUNDS sets the count); the volume is the soak's: with
// NIMBRA_CRASH_SOAK set (label soak) the rounds run for
// NIMBRA_CRASH_MINUTES (default 30). NIMBRA_CRASH_SEED replays one round.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "testkit/crash_loop.h"
#include "testkit/no_disk_syncs.h"
#include "testkit/temp_dir.h"

namespace testkit {
namespace {

uint64_t EnvNumber(const char* Name, uint64_t Default) {
  const char* text = std::getenv(Name);
  return text != nullptr ? std::strtoull(text, nullptr, 10) : Default;
}

TEST(CrashLoop, CommittedWorkSurvivesAndUncommittedWorkLeavesNothing) {
  NoDiskSyncs no_syncs;
  TempDir dir;
  CrashLoop loop(dir.path());
  loop.Create();
  const bool soak = std::getenv("NIMBRA_CRASH_SOAK") != nullptr;
  const auto budget = std::chrono::minutes(soak ? EnvNumber("NIMBRA_CRASH_MINUTES", 30) : 0);
  const uint64_t rounds = soak ? ~uint64_t{0} : EnvNumber("NIMBRA_CRASH_ROUNDS", kRoundEnds);
  const uint64_t replay = EnvNumber("NIMBRA_CRASH_SEED", 0);
  const uint64_t first_seed = replay != 0 ? replay : static_cast<uint64_t>(
                                                         std::chrono::system_clock::now().time_since_epoch().count());
  const auto start = std::chrono::steady_clock::now();
  std::map<std::string, int> by_end;
  int in_doubt = 0, torn = 0, restored = 0, repaired = 0, commits = 0;
  uint64_t run = 0;
  while (run < rounds) {
    if (soak && std::chrono::steady_clock::now() - start > budget) break;
    const uint64_t seed = replay != 0 ? replay : first_seed + run;
    const RoundResult r = loop.RunRound(seed);
    ++run;
    ASSERT_TRUE(r.Ok) << r.Message << "\nreplay: NIMBRA_CRASH_SEED=" << seed;
    ++by_end[RoundEndName(r.End)];
    in_doubt += r.InDoubt ? 1 : 0;
    torn += r.TornRows;
    restored += r.Restored ? 1 : 0;
    repaired += r.Repaired ? 1 : 0;
    commits += r.Commits;
    if (replay != 0) break;
  }
  std::cout << "crash loop: " << run << " rounds from seed " << first_seed << ";";
  for (const auto& [end, n] : by_end) std::cout << " " << end << " " << n << ";";
  std::cout << " in doubt " << in_doubt << ", torn rows " << torn << ", repaired and proved " << repaired << ", restored from the clean copy " << restored
            << ", commits " << commits << "\n";
  if (replay == 0 && run >= kRoundEnds) {
    EXPECT_EQ(by_end.size(), static_cast<size_t>(kRoundEnds)) << "an end no round met";
  }
  RecordProperty("rounds", static_cast<int>(run));
  RecordProperty("in_doubt", in_doubt);
  RecordProperty("torn_rows", torn);
}

}  // namespace
}  // namespace testkit
