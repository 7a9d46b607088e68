// The crash loop: forked writer processes change one database of two tables
// through cursors, in whole-database and restricted transactions, single
// changes, commits without ReleaseLocks and explicit rollbacks, while a
// reader checks a conserved sum; each round ends in a kill, an injected disk
// fault or a backup, and a fresh process then checks what is on disk
// against an oracle the workers keep in memory shared with the parent
// (which survives a SIGKILL).
//
// Tables "Konto" and "Posten": Id (primary, unique), Worker (a secondary
// index), Tx, Betrag and the memo Notiz, whose text carries its own
// checksum. Ids 1..4 of each table are accounts (their Betrag sums to 8,000
// over both tables); worker w owns the ids 1000 (w + 1) + 1 .. + 24 of each
// table, and every row it writes holds its worker and transaction number.
// A writer process runs one worker, or two on two threads (two sessions).
//
// Oracle: per worker row, the value of the last transaction whose commit
// returned (0: absent) and the value of a transaction whose commit was
// called but did not return (in doubt). After a round every row must hold
// its committed value, or its in-doubt value, or be torn (a wrong memo
// checksum or a read that fails) when in doubt; the account sum must be
// 8,000, or off by an in-doubt transfer. Every table also passes
// RepairTable in verify mode (a round not in doubt must leave it sound). A
// table an in-doubt round left failing the table check is repaired (it
// must then verify clean and hold every row whose commit returned), then
// put back from the copy taken after the last clean round (with the
// oracle's snapshot), and the round says so.
//
// Every round prints its seed; RunCrashRound(seed) replays it. Every wait
// is bounded.
#pragma once

#include <cstdint>
#include <string>

namespace testkit {

enum class RoundEnd { KillUniform, KillInCommit, KillAtEvent, Fault, Backup };
inline constexpr int kRoundEnds = 5;
const char* RoundEndName(RoundEnd End);

struct RoundResult {
  bool Ok = false;
  RoundEnd End = RoundEnd::KillUniform;
  bool InDoubt = false;     // a commit was called and did not return
  int TornRows = 0;         // rows found torn (counted, not failures)
  bool Restored = false;    // a table was put back from the last clean copy
  bool Repaired = false;    // ... after its repair was proved
  int Commits = 0;          // commits that returned in the round
  std::string Message;      // the failure, with the seed
};

// The database and the oracle of a series of rounds in one folder.
class CrashLoop {
 public:
  // ThreadsPerProcess 2: every writer process runs two workers, each a
  // session of its own on a thread of its own (the threaded variant).
  explicit CrashLoop(std::string Folder, int ThreadsPerProcess = 1);
  ~CrashLoop();
  CrashLoop(const CrashLoop&) = delete;
  CrashLoop& operator=(const CrashLoop&) = delete;

  // Creates the tables and the accounts; the first clean copy.
  void Create();
  // One round with everything drawn from Seed; its end is the (Seed mod
  // kRoundEnds)-th, so that consecutive seeds take the ends in turn.
  RoundResult RunRound(uint64_t Seed);

 private:
  struct State;
  State* state_;
};

}  // namespace testkit
