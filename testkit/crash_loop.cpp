/*
 * Runs rounds in which forked processes change two tables together until one is killed, meets a
 * disk fault or a backup is done, then compares what is left with a record of what was committed.
 * RunRound maps shared notes, forks the workers and a reader, ends the round and lets a fresh
 * process do the check. Workers note a value as in doubt before its commit and as committed after
 * it, so the notes stay usable after a kill between the two. The outcome moves the oracle on or
 * brings back the last clean copy, so Create has to come first and rounds run one at a time.
 */
#include "testkit/crash_loop.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "engine/core/table_swap.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_record.h"
#include "engine/storage/le_bytes.h"
#include "platform/rtl/string_list.h"
#include "testkit/child.h"
#include "testkit/fault_file.h"
#include "testkit/lock_probe.h"
#include "testkit/record_table.h"
#include "testkit/cursor_log.h"
#include "testkit/table_state.h"
#include "testkit/test_database.h"

namespace testkit {

namespace {

using namespace nimbra;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTables = 2;
constexpr const char* kTableNames[kTables] = {"Konto", "Posten"};
// Sizes the arrays in Shared and Oracle, so processes times threads must not exceed it. A round
// with threads uses two processes, which leaves room for two threads in each.
constexpr int kMaxWorkers = 4;
constexpr int kRows = 24;
constexpr int kAccounts = 4;
// Two tables with four accounts of 1000 each: 8000. Transfers only move amounts between accounts,
// so a committed state keeps this sum.
constexpr int32_t kTotal = kTables * kAccounts * 1000;
// -1 is free for this: 0 stands for an absent row, and transaction numbers start at 1.
constexpr int32_t kNoDoubt = -1;

// Worker 0 owns 1001 to 1024 and worker 3 owns 4001 to 4024, clear of each other and of the
// accounts 1 to 4. CheckDatabase gets the worker back as id / 1000 - 1, which holds while kRows
// stays below 1000.
int32_t RowId(int Worker, int Slot) { return 1000 * (Worker + 1) + 1 + Slot; }

// The memo of a row: its worker, transaction and id, and a checksum of
// that text.
std::string MemoText(int Worker, int32_t Tx, int32_t Id) {
  // The text follows from worker, transaction and id alone, so the check can rebuild it from the
  // row's other fields and needs no stored copy to compare with.
  const std::string text = "w" + std::to_string(Worker) + " t" + std::to_string(Tx) + " id" + std::to_string(Id);
  uint32_t sum = 2166136261u;
  for (unsigned char c : text) sum = (sum ^ c) * 16777619u;
  return text + " #" + std::to_string(sum);
}

// ---- The oracle in shared memory ---------------------------------------------------------

struct RowNote {
  std::atomic<int32_t> Committed;  // the transaction whose commit returned; 0 absent
  std::atomic<int32_t> Doubt;      // a value whose commit did not return, or kNoDoubt
};

// The parent polls for kCommitCalled to aim its kill, and a worker that ended in that phase left
// its commit in doubt.
enum Phase : int32_t { kIdle, kBegan, kCommitCalled, kCommitReturned, kRolledBack };

struct WorkerNote {
  std::atomic<int32_t> Phase;
  std::atomic<int32_t> Tx;
  // The amount moved by the commit under way, which is the most by which that commit, cut short,
  // may put the account sum off. Back to 0 once the commit has returned.
  std::atomic<int32_t> DoubtTransfer;
  std::atomic<int32_t> Commits;
  // 0 while the worker runs, 1 when Run has ended, 2 when an exception left its thread.
  std::atomic<int32_t> Done;
  RowNote Rows[kTables][kRows];
};

// Lives in a mapping made before the forks, so the last store of a killed process stays readable.
// It holds numbers and no mutex, since a process killed while holding one would block the others.
struct Shared {
  std::atomic<int32_t> Stop;
  std::atomic<int32_t> ReaderStop;
  std::atomic<int32_t> ReaderViolations;
  std::atomic<int32_t> ReaderSum;  // the first sum off
  std::atomic<int32_t> BackupResult;  // 0 not yet, 1 done, 2 failed
  WorkerNote Workers[kMaxWorkers];
};

// The oracle kept between rounds (the parent's copy).
struct Oracle {
  int32_t Committed[kMaxWorkers][kTables][kRows] = {};
  // The last number each worker used; Worker adds one before it uses the next.
  int32_t NextTx[kMaxWorkers] = {};
};

// Each process builds its own engine after its fork. The lock file's name has to agree with the
// one CopyTables leaves out and the one RunRound probes for held locks.
std::unique_ptr<TDataEngine> NewEngine(bool LargeFiles) {
  auto engine = std::make_unique<TDataEngine>();
  engine->SetLargeFileSupport(LargeFiles);
  engine->SetReadLockRetries(200);
  engine->SetReadLockWaitTime(1);
  engine->SetWriteLockRetries(20);
  engine->SetWriteLockWaitTime(1);
  engine->SetTransLockRetries(20);
  engine->SetTransLockWaitTime(1);
  engine->Initialize("nimbra.lck");
  return engine;
}

// The secondary index and the memo give an interrupted commit more than the plain record to leave
// half done. Worker rows carry 0 in Betrag; the sum is taken over the accounts.
TableSpec Spec(const char* Name) {
  return {.Name = Name,
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "Worker", .DataType = kTypeInteger},
                     {.Name = "Tx", .DataType = kTypeInteger},
                     {.Name = "Betrag", .DataType = kTypeInteger},
                     {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
          .Primary = IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
          .Secondary = {IndexSpec{.Name = "ByWorker", .Fields = {"Worker"}}}};
}

// ---- One user of the database ------------------------------------------------------------

struct RoundSettings {
  bool Strict = false;
  bool LargeFiles = false;
};

// A session of Engine with shared cursors on both tables.
class User {
 public:
  User(TDataEngine& Engine, const std::string& Folder, const RoundSettings& Settings) : engine_(&Engine) {
    db_ = std::make_unique<TestDatabase>(Engine, Folder);
    db_->Session().SetLockRetries(3);
    db_->Session().SetLockWait(2);
    db_->Session().SetStrictChangeDetection(Settings.Strict);
    for (int t = 0; t < kTables; ++t) cursors_[t] = OpenTableCursor(db_->Directory(), kTableNames[t], {.Exclusive = false});
  }
  // The cursors were opened on the directory that db_ owns, so they have to go first.
  ~User() {
    for (auto& c : cursors_) c.reset();
    db_.reset();
  }
  TDataDirectory& Db() { return db_->Directory(); }
  TDataCursor& C(int Table) { return *cursors_[Table]; }

  bool Find(int Table, int32_t Id, Row& Into) {
    TDataCursor& c = C(Table);
    Row key(c);
    key.Set("Id", Id);
    return c.Find(false, key.data(), 0, false, 0, Into.data());
  }

  // Writes (Value > 0) or deletes (0) the worker's row.
  void PutRow(int Table, int Worker, int Slot, int32_t Value, bool Exists) {
    TDataCursor& c = C(Table);
    const int32_t id = RowId(Worker, Slot);
    Guarded(c, [&] {
      // Exists comes from the worker's own view of its rows, not from the table. A row that ought
      // to be there and is not found is therefore reported as missing and not quietly appended
      // again. Callers pass the value 0 only together with Exists.
      if (!Exists) {
        Row row(c);
        row.Set("Id", id).Set("Worker", Worker).Set("Tx", Value).Set("Betrag", 0).SetMemo("Notiz",
                                                                                         MemoText(Worker, Value, id));
        c.AppendRecord(row.data());
        return;
      }
      Row row(c);
      if (!Find(Table, id, row)) throw std::runtime_error("own row " + std::to_string(id) + " missing");
      // A refusal comes back as a code here. Raising it sends it the same way as an error thrown
      // by the change itself: through the cleanup in Guarded and on to the worker.
      if (uint16_t code = c.GetCurrentRecord(row.data(), true)) engine_->RaiseError(code, {});
      if (Value == 0) {
        c.DeleteRecord(row.data());
      } else {
        // Tx and memo have to change together: the check takes a row whose memo does not fit its
        // Tx for torn.
        row.Set("Tx", Value).SetMemo("Notiz", MemoText(Worker, Value, id));
        c.ModifyRecord(row.data());
      }
    });
  }

  // Accounts are shared by all workers, unlike the rows each one owns, so the new amount is worked
  // out from the record just read and not from anything the worker remembers: 1000 with a Delta of
  // -30 becomes 970. Transfer makes two calls with opposite Deltas inside one transaction, which
  // is what keeps the sum.
  void MoveAmount(int Table, int32_t Account, int32_t Delta) {
    TDataCursor& c = C(Table);
    Guarded(c, [&] {
      Row row(c);
      if (!Find(Table, Account, row)) throw std::runtime_error("account missing");
      if (uint16_t code = c.GetCurrentRecord(row.data(), true)) engine_->RaiseError(code, {});
      row.Set("Betrag", row.Int("Betrag") + Delta);
      c.ModifyRecord(row.data());
    });
  }

  // The account sum over both tables, read while both tables are held at
  // once against writers: a restricted transaction over both (its reads
  // take no locks of their own, which the cursor's reads would give back
  // after each read), rolled back afterwards.
  int32_t AccountSum() {
    plat::TStringList both;
    for (const char* name : kTableNames) both.Add(name);
    Db().StartTransaction(false, &both);
    int32_t sum = 0;
    try {
      for (int t = 0; t < kTables; ++t) {
        for (int32_t id = 1; id <= kAccounts; ++id) {
          Row row(C(t));
          if (Find(t, id, row)) sum += row.Int("Betrag");
        }
      }
    } catch (...) {
      // The transaction must end on this path too; left open, it would go on holding both tables
      // against the writers.
      Db().RollbackTransaction(false);
      throw;
    }
    Db().RollbackTransaction(false);
    return sum;
  }

 private:
  // A change that fails leaves no lock or open BLOB behind on the cursor.
  template <typename F>
  void Guarded(TDataCursor& C, F Change) {
    try {
      Change();
    } catch (...) {
      // A failure of the cancel itself is dropped, so that the caller gets the first error, the
      // one that decides whether the worker goes on.
      try {
        C.CancelRecord();
      } catch (...) {
      }
      C.FreeAllBlobs(true);
      throw;
    }
    C.FreeAllBlobs(true);
  }

  TDataEngine* engine_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<TDataCursor> cursors_[kTables];
};

// ---- Workers ------------------------------------------------------------------------------

enum class TxKind { Whole, RestrictedOne, RestrictedBoth, Single, KeepThen, Rollback };

// Drawn by the parent before the fork: a kill, a failing operation or neither. The counts KillNth
// and FailNth start at 1.
struct FaultSpec {
  bool KillAtEvent = false;
  int KillNth = 0;
  KillWhen When = KillWhen::Before;
  bool Fail = false;
  FaultOp Op = FaultOp::Write;
  int FailNth = 0;
  int Errno = ENOSPC;
  bool Sticky = false;
};

class Worker {
 public:
  // Starts from the oracle's rows and its last number, so the first transaction of the round gets
  // a number that no committed row of this worker holds.
  Worker(User& U, Shared& S, int W, uint64_t Seed, const Oracle& O)
      : u_(U), s_(S), note_(S.Workers[W]), w_(W), rng_(Seed), tx_(O.NextTx[W]) {
    for (int t = 0; t < kTables; ++t) {
      for (int i = 0; i < kRows; ++i) current_[t][i] = O.Committed[W][t][i];
    }
  }

  // Transactions until told to stop or a commit of this worker fails.
  void Run() {
    while (s_.Stop.load() == 0 && !faulted_) OneTransaction();
    // The parent's wait in a fault round watches this, as a worker may stop by itself long before
    // it is told to.
    note_.Done = 1;
  }

 private:
  int Draw(int N) { return static_cast<int>(rng_() % static_cast<uint64_t>(N)); }

  // The bounds are cumulative. Of 100 draws, on average 30 are Whole, 22 RestrictedOne, 13
  // RestrictedBoth, 17 Single, 11 KeepThen and 7 Rollback; a draw of 60, for example, gives
  // RestrictedBoth. Changing one bound changes the share of the kind after it as well.
  TxKind DrawKind() {
    const int r = Draw(100);
    if (r < 30) return TxKind::Whole;
    if (r < 52) return TxKind::RestrictedOne;
    if (r < 65) return TxKind::RestrictedBoth;
    if (r < 82) return TxKind::Single;
    if (r < 93) return TxKind::KeepThen;
    return TxKind::Rollback;
  }

  // Runs one drawn kind of transaction and keeps the worker's view in step with how it ends.
  // Committed values move into current_, rolled-back ones are forgotten, and those of a commit
  // that failed stay in doubt in the shared notes and end the worker.
  void OneTransaction() {
    const TxKind kind = DrawKind();
    const int only = Draw(kTables);
    std::vector<int> tables = kind == TxKind::RestrictedOne ? std::vector<int>{only} : std::vector<int>{0, 1};
    pending_.clear();
    transfer_ = 0;
    // The number goes up even if the attempt then fails, so the value in a row points to one pass
    // through this method.
    note_.Tx = ++tx_;
    note_.Phase = kBegan;
    bool in_commit = false;
    try {
      if (kind == TxKind::Single) {
        SingleChange(only);
        return;
      }
      // Stays empty for the kinds that take the whole database.
      plat::TStringList list;
      if (kind == TxKind::RestrictedOne || kind == TxKind::RestrictedBoth) {
        for (int t : tables) list.Add(kTableNames[t]);
      }
      u_.Db().StartTransaction(false, &list);
      Changes(tables);
      Transfer(kind, tables);
      // The first commit keeps the transaction open, and more rows change under the same number.
      // Commit has emptied pending_ by then, so the rollback drawn in one case out of three, or an
      // error, gives up only the later changes and the first commit stands.
      if (kind == TxKind::KeepThen) {
        in_commit = true;
        Commit(false, false);
        in_commit = false;
        Changes(tables);
        if (Draw(3) == 0) {
          u_.Db().RollbackTransaction(false);
          Forget();
          note_.Phase = kRolledBack;
          return;
        }
      }
      if (kind == TxKind::Rollback) {
        u_.Db().RollbackTransaction(false);
        Forget();
        note_.Phase = kRolledBack;
        return;
      }
      in_commit = true;
      Commit(Draw(4) == 0, true);
    } catch (const std::exception& e) {
      // in_commit covers the moments before Commit has set the phase. The phase covers
      // SingleChange, whose exceptions of other types arrive here with kCommitCalled still set.
      // Either way the change may have reached the tables or not, so it must not be written off as
      // rolled back.
      const bool commit_failed = note_.Phase.load() == kCommitCalled || in_commit;
      // The rollback may fail in its turn; what happens to the worker was settled above from the
      // first error.
      try {
        u_.Db().RollbackTransaction(false);
      } catch (...) {
      }
      if (commit_failed) {
        // In doubt: the oracle keeps the values; this worker stops.
        faulted_ = true;
        return;
      }
      Forget();
      note_.Phase = kRolledBack;
      const auto* engine_error = dynamic_cast<const ENIMBRAEngineError*>(&e);
      // A disk fault outside a commit ends this worker too: its next
      // writes would fail the same way.
      if (engine_error == nullptr || engine_error->ErrorCode() == 9218 || engine_error->ErrorCode() == 9217) {
        faulted_ = true;
      }
    }
  }

  // Rows of this worker in the given tables, appended, modified or deleted.
  void Changes(const std::vector<int>& Tables) {
    // One to three changes. The same slot can come up twice, so Value looks at the pending changes
    // first: a row appended by the first draw is modified or deleted by the second, and a row
    // deleted by the first is appended again.
    for (int k = 1 + Draw(3); k > 0; --k) {
      const int t = Tables[static_cast<size_t>(Draw(static_cast<int>(Tables.size())))];
      const int slot = Draw(kRows);
      const bool exists = Value(t, slot) != 0;
      // An existing row is deleted in one case out of four; otherwise it gets this transaction's
      // number.
      const int32_t value = exists && Draw(4) == 0 ? 0 : tx_;
      u_.PutRow(t, w_, slot, value, exists);
      // Entered after PutRow has returned, so a change that threw is not among the values a commit
      // publishes.
      pending_[{t, slot}] = value;
    }
  }

  // A transfer inside one table, or across both only in a whole-database
  // transaction (a restricted commit is not atomic across tables).
  void Transfer(TxKind Kind, const std::vector<int>& Tables) {
    const int from_table = Tables[static_cast<size_t>(Draw(static_cast<int>(Tables.size())))];
    // 1 - from_table names the other table only as long as kTables is 2.
    const int to_table = Kind == TxKind::Whole && Draw(2) == 0 ? 1 - from_table : from_table;
    const int32_t from = 1 + Draw(kAccounts);
    int32_t to = 1 + Draw(kAccounts);
    // An account must not pay itself, so the next one is taken, going round at the end: 2 pays 3,
    // and 4 pays 1.
    if (to_table == from_table && to == from) to = from % kAccounts + 1;
    const int32_t amount = 1 + Draw(50);
    u_.MoveAmount(from_table, from, -amount);
    u_.MoveAmount(to_table, to, amount);
    transfer_ += amount;
  }

  // One change outside any transaction: its own commit.
  void SingleChange(int Table) {
    const int slot = Draw(kRows);
    const bool exists = Value(Table, slot) != 0;
    const int32_t value = exists && Draw(4) == 0 ? 0 : tx_;
    // Noted before the phase and before the write. No transaction surrounds this change, so from
    // its first write on a kill may leave the old or the new value, and the note has to be there
    // already.
    note_.Rows[Table][slot].Doubt = value;
    note_.Phase = kCommitCalled;
    try {
      u_.PutRow(Table, w_, slot, value, exists);
    } catch (const ENIMBRAEngineError& e) {
      // Refused before anything was written: not in doubt.
      if (e.ErrorCode() != 9218 && e.ErrorCode() != 9217) {
        note_.Rows[Table][slot].Doubt = kNoDoubt;
        note_.Phase = kRolledBack;
        return;
      }
      // Doubt and phase stay as they are, which leaves the row in doubt for the check.
      faulted_ = true;
      return;
    }
    current_[Table][slot] = value;
    // Committed is set before Doubt is cleared. A kill between the two leaves both naming the new
    // value, which the check accepts; the other way round, the notes would know only the old value
    // while the table already holds the new one.
    note_.Rows[Table][slot].Committed = value;
    note_.Rows[Table][slot].Doubt = kNoDoubt;
    note_.Commits.fetch_add(1);
    note_.Phase = kCommitReturned;
  }

  void Commit(bool Force, bool Release) {
    // The values and the amount go out before the phase, so a parent that sees kCommitCalled can
    // rely on them being there. If the commit throws, nothing below runs, and the notes keep the
    // transaction in doubt.
    for (const auto& [row, value] : pending_) note_.Rows[row.first][row.second].Doubt = value;
    note_.DoubtTransfer = transfer_;
    note_.Phase = kCommitCalled;
    u_.Db().CommitTransaction(Force, Release, false);
    for (const auto& [row, value] : pending_) {
      current_[row.first][row.second] = value;
      note_.Rows[row.first][row.second].Committed = value;
      note_.Rows[row.first][row.second].Doubt = kNoDoubt;
    }
    note_.DoubtTransfer = 0;
    note_.Commits.fetch_add(1);
    note_.Phase = kCommitReturned;
    // Emptied here because a KeepThen transaction goes on: its second commit must publish the
    // later changes and not these once more.
    pending_.clear();
    transfer_ = 0;
  }

  void Forget() {
    pending_.clear();
    transfer_ = 0;
  }

  // The row as the running transaction sees it: its own change if there is one, else the last
  // committed value. 0 means absent in both.
  int32_t Value(int Table, int Slot) const {
    auto it = pending_.find({Table, Slot});
    return it != pending_.end() ? it->second : current_[Table][Slot];
  }

  User& u_;
  Shared& s_;
  WorkerNote& note_;
  int w_;
  std::mt19937_64 rng_;
  int32_t tx_;
  int32_t current_[kTables][kRows] = {};
  std::map<std::pair<int, int>, int32_t> pending_;
  int32_t transfer_ = 0;
  bool faulted_ = false;
};

// ---- The check -----------------------------------------------------------------------------

struct CheckOutcome {
  std::string Failure;  // empty: no deviation
  int Torn = 0;
  bool Damaged = false;  // a table failed the table check, or a sum is off
};

// The record-level part of the table check: every live record's stored
// hash equals CalcRecordHash (a mismatch counts as a torn row), RecordCount
// equals the live records, the free chain reaches only deleted records and
// ends, and LastRecordID is not below an ID in use. Empty when sound.
std::string CheckRecords(TDataCursor& C, int& Torn) {
  TDataTable& table = C.DataTable();
  const int32_t used = table.PhysicalRecordsUsed();
  // Record numbers start at 1, so index 0 stays unused. The first pass stores which records are
  // deleted and where they link to; the chain is then followed in these copies without reading the
  // records again.
  std::vector<bool> deleted(static_cast<size_t>(used) + 1, false);
  std::vector<int32_t> links(static_cast<size_t>(used) + 1, 0);
  int32_t live = 0;
  int32_t max_id = 0;
  for (int32_t n = 1; n <= used; ++n) {
    TRecord* record = nullptr;
    if (!C.GetRecord(n, false, 0, false, record)) return "record " + std::to_string(n) + " cannot be read";
    if (record->Status() == kRecordDeleted) {
      deleted[static_cast<size_t>(n)] = true;
      links[static_cast<size_t>(n)] = record->NextFreeNumber();
    } else {
      ++live;
      if (!(record->Hash() == C.CalcRecordHash(record->Buffer()))) ++Torn;
      max_id = std::max(max_id, GetLEInt32(record->Buffer() + 5));
    }
    C.PutRecord(record);
  }
  if (live != table.RecordCount()) {
    return "RecordCount " + std::to_string(table.RecordCount()) + ", live records " + std::to_string(live);
  }
  int32_t steps = 0;
  // The chain ends at the first number outside 1 to `used`. Without a loop it meets each record at
  // most once, so with 5 records used a sixth step proves a loop.
  for (int32_t n = table.GetNextFreeRecordNumber(); n >= 1 && n <= used; n = links[static_cast<size_t>(n)]) {
    if (!deleted[static_cast<size_t>(n)]) return "the free chain reaches live record " + std::to_string(n);
    if (++steps > used) return "the free chain loops";
  }
  if (table.GetLastRecordID() < max_id) return "LastRecordID is below an ID in use";
  return "";
}

// RepairTable in verify mode on an exclusive cursor: empty when the table
// is sound, else its first finding.
std::string VerifyTable(TDataDirectory& Db, const char* Table) {
  TDataCursor cursor(Db, false);
  cursor.SetTableName(Table);
  cursor.SetExclusive(true);
  CursorLog log(cursor);
  if (cursor.RepairTable({.VerifyOnly = true, .SendProgress = false})) return "";
  const std::vector<std::string>& lines = log.lines();
  // With a log of two lines or fewer there is no finding to quote, and the general text stands in.
  return lines.size() > 2 ? lines[1] : "the table is not sound";
}

// The tables an in-doubt round left damaged, repaired: each then verifies
// clean, and every row whose commit returned (and that no in-doubt
// transaction touched) is there. Empty when so.
std::string RepairDatabase(const std::string& Folder, Shared& S, int Workers) {
  auto engine = NewEngine(false);
  TestDatabase db(*engine, Folder);
  for (int t = 0; t < kTables; ++t) {
    {
      // The block closes this exclusive cursor before VerifyTable opens its own on the same table.
      TDataCursor cursor(db.Directory(), false);
      cursor.SetTableName(kTableNames[t]);
      cursor.SetExclusive(true);
      cursor.RepairTable({.SendProgress = false, .SendLog = false});
    }
    if (const std::string finding = VerifyTable(db.Directory(), kTableNames[t]); !finding.empty())
      return std::string(kTableNames[t]) + " after its repair: " + finding;
    auto c = OpenTableCursor(db.Directory(), kTableNames[t]);
    for (int w = 0; w < Workers; ++w) {
      for (int i = 0; i < kRows; ++i) {
        const RowNote& note = S.Workers[w].Rows[t][i];
        // An absent row or one in doubt proves nothing about the repair. CheckDatabase has already
        // updated these notes, so a row whose doubt it resolved is asked for here like any
        // committed one.
        if (note.Committed.load() == 0 || note.Doubt.load() != kNoDoubt) continue;
        Row key(*c);
        key.Set("Id", RowId(w, i));
        Row row(*c);
        if (!c->Find(false, key.data(), 0, false, 0, row.data()))
          return std::string(kTableNames[t]) + " lost committed row " + std::to_string(RowId(w, i)) + " in its repair";
      }
    }
  }
  return "";
}

// What a fresh process finds: the tables checked, every row against the
// oracle, the sum. In-doubt rows that hold a consistent value resolve the
// oracle (Committed := what is there).
CheckOutcome CheckDatabase(const std::string& Folder, Shared& S, int Workers) {
  CheckOutcome out;
  auto engine = NewEngine(false);
  TestDatabase db(*engine, Folder);
  int32_t sum = 0;
  int32_t doubt_transfer = 0;
  bool any_doubt = false;
  // Taken before the tables are read, because the comparison below clears doubts as it resolves
  // them. any_doubt then decides what a failed table check means: a failure of the round when no
  // commit was cut short, else damage to be repaired.
  for (int w = 0; w < Workers; ++w) {
    doubt_transfer += S.Workers[w].DoubtTransfer.load();
    for (int t = 0; t < kTables; ++t) {
      for (int i = 0; i < kRows; ++i) any_doubt = any_doubt || S.Workers[w].Rows[t][i].Doubt.load() != kNoDoubt;
    }
  }
  any_doubt = any_doubt || doubt_transfer != 0;
  for (int t = 0; t < kTables; ++t) {
    std::unique_ptr<TDataCursor> c;
    try {
      if (const std::string finding = VerifyTable(db.Directory(), kTableNames[t]); !finding.empty())
        throw std::runtime_error("the verify finds: " + finding);
      c = OpenTableCursor(db.Directory(), kTableNames[t], {.Exclusive = false});
      bool data = false, index = false, blob = false;
      c->DataTable().RepairHeaders(c.get(), true, data, index, blob);
      if (!data || !index || !blob) throw std::runtime_error("RepairHeaders in verify mode finds a fault");
      const TableState state = CaptureState(*c);
      if (!state.Errors.empty()) throw std::runtime_error(state.Errors.front());
      int torn_hashes = 0;
      c->ReadLockOrCheckChanges();
      const std::string records = CheckRecords(*c, torn_hashes);
      c->ReadUnlockTable();
      if (!records.empty()) throw std::runtime_error(records);
      if (torn_hashes > 0) {
        if (!any_doubt) throw std::runtime_error(std::to_string(torn_hashes) + " records fail their hash");
        out.Torn += torn_hashes;
        out.Damaged = true;
      }
      // Every live row: accounts summed, worker rows against the oracle.
      std::map<int32_t, int32_t> seen;  // id -> Tx
      c->SetToBegin();
      Row row(*c);
      int32_t live = 0;
      for (uint16_t code; (code = c->GetNextRecord(row.data())) == 0;) {
        ++live;
        const int32_t id = row.Int("Id");
        if (id <= kAccounts) {
          sum += row.Int("Betrag");
          continue;
        }
        // 1024 gives worker 0, and 4001 gives worker 3. Rows of a worker beyond this round's
        // number can remain from a round with more processes. They are marked like torn ones, but
        // the comparison below looks up only the workers of this round.
        const int w = id / 1000 - 1;
        const std::string memo = row.Memo("Notiz");
        c->FreeAllBlobs(true);
        if (w < 0 || w >= Workers || memo != MemoText(w, row.Int("Tx"), id)) {
          // Differs from a transaction number, from 0 for an absent row and from kNoDoubt, so a
          // torn row matches neither of its notes.
          seen[id] = -2;  // torn
          continue;
        }
        seen[id] = row.Int("Tx");
      }
      if (live != c->TotalRecordCount()) throw std::runtime_error("RecordCount is not the live rows");
      for (int w = 0; w < Workers; ++w) {
        for (int i = 0; i < kRows; ++i) {
          RowNote& note = S.Workers[w].Rows[t][i];
          const auto it = seen.find(RowId(w, i));
          // A missing row reads as 0, the same value the notes use for a deleted one.
          const int32_t actual = it == seen.end() ? 0 : it->second;
          const int32_t committed = note.Committed.load();
          const int32_t doubt = note.Doubt.load();
          // While a commit is in doubt, both the old and the new value are right: with 7 committed
          // and 9 in doubt, 7 and 9 pass and 8 fails. A delete in doubt passes with the row there
          // or gone. What is found becomes the committed value in the shared notes, from which the
          // parent takes its next oracle.
          if (actual == committed || (doubt != kNoDoubt && actual == doubt)) {
            if (doubt != kNoDoubt) {
              note.Committed = actual;
              note.Doubt = kNoDoubt;
            }
            continue;
          }
          // Torn content is accepted only in a row that is itself in doubt; doubt about another
          // row does not excuse it.
          if (actual == -2 && doubt != kNoDoubt) {
            ++out.Torn;
            out.Damaged = true;
            continue;
          }
          out.Failure = std::string(kTableNames[t]) + " row " + std::to_string(RowId(w, i)) + " holds " +
                        std::to_string(actual) + ", committed " + std::to_string(committed) + ", in doubt " +
                        std::to_string(doubt);
          return out;
        }
      }
    } catch (const std::exception& e) {
      if (!any_doubt) {
        out.Failure = std::string(kTableNames[t]) + " fails the table check: " + e.what();
        return out;
      }
      // The remaining tables go unchecked, which is enough: the repair that follows a damaged
      // result goes over all of them.
      out.Damaged = true;
      return out;
    }
  }
  if (sum != kTotal) {
    // A transfer of 30 cut short after its first half leaves 7970, off by no more than the 30 in
    // doubt, so the tables count as damaged. 7960 would be off by more than any open commit
    // explains and fails the round.
    if (!any_doubt || std::abs(sum - kTotal) > doubt_transfer) {
      out.Failure = "the account sum is " + std::to_string(sum) + ", in doubt " + std::to_string(doubt_transfer);
      return out;
    }
    out.Damaged = true;
  }
  return out;
}

std::string Folder(const std::string& Base, const char* Name) { return Base + "/" + Name; }

void CopyTables(const std::string& From, const std::string& To) {
  fs::create_directories(To);
  // Emptied first, so that no file of an earlier state is left beside the copied tables. Nobody
  // may have either folder's tables open meanwhile; RunRound copies after its children are
  // collected.
  for (const auto& entry : fs::directory_iterator(To)) fs::remove(entry.path());
  for (const auto& entry : fs::directory_iterator(From)) {
    if (entry.path().filename() != "nimbra.lck") fs::copy_file(entry.path(), To + "/" + entry.path().filename().string());
  }
}

// For children that run beside the parent during a round, where RunInChild would wait for its
// child. The child must not return into the caller's code, so it leaves with _exit on both paths,
// with status 3 after an exception. Returns fork's own result, negative when it failed.
pid_t Fork(const std::function<void()>& Body) {
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      Body();
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  return pid;
}

// Why a child that had to finish did not: the deadline passed, or a
// signal ended it (a crash), with what it wrote before.
std::string Unfinished(const std::string& what, const ChildResult& child) {
  if (child.timed_out) return DeadlinePassed(what + " did not finish");
  return what + " ended by signal " + std::to_string(child.signal) + " (" + strsignal(child.signal) +
         "): " + child.message;
}

// Waits for the children (bounded), then kills what is left.
void Reap(std::vector<pid_t>& Children, std::chrono::milliseconds Limit) {
  // One limit for all children together, not one for each. Children that come up after it has
  // passed get one more look and are then killed.
  const auto until = Clock::now() + Limit;
  for (pid_t& pid : Children) {
    while (pid > 0) {
      int status = 0;
      const pid_t done = waitpid(pid, &status, WNOHANG);
      // ECHILD comes up when Exited has already collected the child during the round; without this
      // case the loop would wait for it until the limit.
      if (done == pid || (done < 0 && errno == ECHILD)) {
        pid = 0;
        break;
      }
      if (Clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// A true result has also collected the child, so its pid cannot be waited for a second time.
bool Exited(pid_t Pid) {
  int status = 0;
  return waitpid(Pid, &status, WNOHANG) == Pid;
}

}  // namespace

const char* RoundEndName(RoundEnd End) {
  switch (End) {
    case RoundEnd::KillUniform:
      return "kill";
    case RoundEnd::KillInCommit:
      return "kill in a commit";
    case RoundEnd::KillAtEvent:
      return "kill at an I/O event";
    case RoundEnd::Fault:
      return "disk fault";
    case RoundEnd::Backup:
      break;
  }
  return "backup";
}

// Two pairs that have to change together: Db with Current, the tables the rounds work on and what
// they should hold, and Clean with CleanOracle, the tables as they last passed the check and the
// oracle that belongs to them.
struct CrashLoop::State {
  int ThreadsPerProcess = 1;
  std::string Base;
  std::string Db;
  std::string Clean;
  Oracle Current;
  Oracle CleanOracle;
};

CrashLoop::CrashLoop(std::string Folder, int ThreadsPerProcess) : state_(new State) {
  state_->ThreadsPerProcess = ThreadsPerProcess;
  state_->Base = std::move(Folder);
  // Qualified because the parameter Folder hides the function of that name.
  state_->Db = testkit::Folder(state_->Base, "db");
  state_->Clean = testkit::Folder(state_->Base, "clean");
  fs::create_directories(state_->Db);
}

CrashLoop::~CrashLoop() { delete state_; }

void CrashLoop::Create() {
  auto engine = NewEngine(false);
  {
    // The block closes the database before its files are copied.
    TestDatabase db(*engine, state_->Db);
    for (int t = 0; t < kTables; ++t) {
      CreateRecordTable(db.Directory(), Spec(kTableNames[t]));
      auto c = OpenTableCursor(db.Directory(), kTableNames[t], {.Exclusive = false});
      for (int32_t id = 1; id <= kAccounts; ++id) {
        Row row(*c);
        // The check knows accounts by their low id and leaves their Worker, Tx and memo out of its
        // comparison, so these values only have to be present.
        row.Set("Id", id).Set("Worker", -1).Set("Tx", 0).Set("Betrag", 1000).SetMemo("Notiz", "Konto");
        c->AppendRecord(row.data());
        c->FreeAllBlobs(true);
      }
    }
  }
  CopyTables(state_->Db, state_->Clean);
  // Current holds no rows for any worker yet, which fits tables that contain nothing but the
  // accounts.
  state_->CleanOracle = state_->Current;
}

RoundResult CrashLoop::RunRound(uint64_t Seed) {
  // The choices of the round come from Seed, so the seed named in a failure message repeats them.
  // The interleaving of the processes is not repeated.
  std::mt19937_64 rng(Seed);
  auto draw = [&](int N) { return static_cast<int>(rng() % static_cast<uint64_t>(N)); };
  RoundResult result;
  // Consecutive seeds go through the ways to end a round in turn.
  result.End = static_cast<RoundEnd>(Seed % kRoundEnds);
  const int threads = state_->ThreadsPerProcess;
  const int processes = threads == 1 ? 2 + draw(2) : 2;
  const int workers = processes * threads;
  const int victim_process = draw(processes);
  // The first worker of the process to be hit; the waits below read its notes on behalf of the
  // whole process.
  const int victim = victim_process * threads;
  const RoundSettings settings{.Strict = draw(3) == 0, .LargeFiles = draw(4) == 0};
  FaultSpec fault;
  if (result.End == RoundEnd::KillAtEvent) {
    fault.KillAtEvent = true;
    fault.KillNth = 1 + draw(800);
    fault.When = draw(2) == 0 ? KillWhen::Before : KillWhen::After;
  }
  if (result.End == RoundEnd::Fault) {
    fault.Fail = true;
    fault.Op = draw(3) == 0 ? FaultOp::Flush : FaultOp::Write;
    fault.FailNth = 1 + draw(fault.Op == FaultOp::Flush ? 40 : 400);
    fault.Errno = draw(2) == 0 ? ENOSPC : EIO;
    fault.Sticky = draw(2) == 0;
  }
  const std::string tag = "seed " + std::to_string(Seed) + " (" + RoundEndName(result.End) + ")";

  // Has to be mapped before the first fork: the workers, the reader and the later check then all
  // work on this one copy, and what they store reaches the parent.
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    result.Message = tag + ": no shared memory";
    return result;
  }
  auto* shared = new (memory) Shared();
  // Filled for all kMaxWorkers, including those that do not run this round, because the whole
  // oracle is copied back from here at the end.
  for (int w = 0; w < kMaxWorkers; ++w) {
    for (int t = 0; t < kTables; ++t) {
      for (int i = 0; i < kRows; ++i) {
        shared->Workers[w].Rows[t][i].Committed = state_->Current.Committed[w][t][i];
        shared->Workers[w].Rows[t][i].Doubt = kNoDoubt;
      }
    }
  }
  const std::string db_folder = state_->Db;
  const Oracle oracle = state_->Current;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const bool faulty = p == victim_process && (fault.KillAtEvent || fault.Fail);
    children.push_back(Fork([&, p, faulty] {
      auto engine = NewEngine(settings.LargeFiles);
      // Installed before any User opens the database on this engine, so the tables are opened
      // through the faulty files. The threads of the process share the engine and with it the
      // plan.
      std::shared_ptr<FaultPlan> plan = faulty ? InstallFaultFiles(*engine) : nullptr;
      // Each worker of the process: a session of its own on a thread of
      // its own (one worker: this thread).
      auto run = [&](int w) {
        User user(*engine, db_folder, settings);
        // Gives the workers of one round, and those of neighbouring rounds, different random
        // streams: seed 2 uses 63 to 66, and seed 3 uses 94 to 97.
        Worker(user, *shared, w, Seed * 31 + static_cast<uint64_t>(w) + 1, oracle).Run();
      };
      if (plan && fault.KillAtEvent) plan->KillAt(FaultEvent::Any, fault.KillNth, fault.When);
      if (plan && fault.Fail) {
        // A sticky fault is armed for 400 counts in a row, with FailNth 7 for 7 to 406; otherwise
        // for the one count.
        for (int k = 0; k < (fault.Sticky ? 400 : 1); ++k) plan->FailFromNow(fault.Op, fault.FailNth + k, fault.Errno);
      }
      if (threads == 1) {
        run(p);
        return;
      }
      std::vector<std::thread> team;
      for (int k = 0; k < threads; ++k) {
        team.emplace_back([&, k] {
          // An exception that leaves a thread would end the whole process through std::terminate.
          // Storing 2 in Done also ends the parent's wait for this worker.
          try {
            run(p * threads + k);
          } catch (...) {
            shared->Workers[p * threads + k].Done = 2;
          }
        });
      }
      for (std::thread& t : team) t.join();
    }));
  }
  const std::string backup_file = state_->Base + "/round.nbk";
  std::error_code ignored;
  fs::remove(backup_file, ignored);
  const int backup_delay = 20 + draw(150);
  // The reader comes after the workers' processes in `children`, so victim_process remains a valid
  // index into the list.
  children.push_back(Fork([&] {
    auto engine = NewEngine(settings.LargeFiles);
    User reader(*engine, db_folder, settings);
    const auto started = Clock::now();
    // Starts as true in the other kinds of round, so no backup is tried there, and a backup round
    // makes one attempt.
    bool backed_up = result.End != RoundEnd::Backup;
    while (shared->ReaderStop.load() == 0) {
      if (!backed_up && Clock::now() - started > std::chrono::milliseconds(backup_delay)) {
        plat::TStringList tables;
        for (const char* name : kTableNames) tables.Add(name);
        // This draw uses the child's copy of the generator and leaves the parent's sequence as it
        // was.
        shared->BackupResult = reader.Db().Backup(backup_file, "Runde", static_cast<uint8_t>(draw(2) * 6), tables,
                                                  false, false)
                                   ? 1
                                   : 2;
        backed_up = true;
      }
      try {
        const int32_t sum = reader.AccountSum();
        if (sum != kTotal && shared->ReaderViolations.fetch_add(1) == 0) shared->ReaderSum = sum;
      } catch (const ENIMBRAEngineError&) {
        // A read lock refused while a commit writes: try again.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }));

  // The end of the round.
  const pid_t victim_pid = children[static_cast<size_t>(victim_process)];
  switch (result.End) {
    case RoundEnd::KillUniform:
      std::this_thread::sleep_for(std::chrono::milliseconds(30 + draw(250)));
      break;
    case RoundEnd::KillInCommit: {
      const auto until = Clock::now() + std::chrono::seconds(3);
      // The phase shows that the commit has begun, and the extra sleep of up to 799 microseconds
      // moves the kill to different points in it, or just past its end. If no commit is seen
      // within three seconds, the round ends anyway.
      while (shared->Workers[victim].Phase.load() != kCommitCalled && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(draw(800)));
      break;
    }
    case RoundEnd::KillAtEvent:
    case RoundEnd::Fault: {
      const auto until = Clock::now() + std::chrono::milliseconds(400 + draw(400));
      // Ends early when the victim stopped by itself or its process is gone. The time limit covers
      // a drawn count that the victim does not reach.
      while (Clock::now() < until && shared->Workers[victim].Done.load() == 0 && !Exited(victim_pid)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      break;
    }
    case RoundEnd::Backup: {
      const auto until = Clock::now() + std::chrono::seconds(10);
      // A backup that reports failure stores 2 and ends the wait as well.
      while (shared->BackupResult.load() == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      break;
    }
  }
  shared->ReaderStop = 1;
  // The kill comes before Stop is set. The other way round, the victim could finish its
  // transaction and leave in order before the signal reached it.
  if (result.End != RoundEnd::Fault && result.End != RoundEnd::Backup) kill(victim_pid, SIGKILL);
  shared->Stop = 1;
  // The notes and tables are read only after this, when no worker can change them any more.
  Reap(children, std::chrono::seconds(20));

  bool in_doubt = false;
  for (int w = 0; w < workers; ++w) {
    result.Commits += shared->Workers[w].Commits.load();
    in_doubt = in_doubt || shared->Workers[w].Phase.load() == kCommitCalled || shared->Workers[w].DoubtTransfer.load() != 0;
  }
  result.InDoubt = in_doubt;

  // What is left: no lock held anywhere, no swap file.
  std::string failure;
  if (FirstHeldLock(db_folder + "/nimbra.lck", 0, 0)) failure = "a lock is still held on the lock file";
  for (const auto& entry : fs::directory_iterator(db_folder)) {
    if (IsSwapFileName(entry.path().filename().string())) failure = "swap file left: " + entry.path().string();
  }
  // In a round with a commit in doubt, the reader may have seen that commit half done, so its sums
  // are held against the engine only when there is none.
  if (!in_doubt && shared->ReaderViolations.load() != 0) {
    failure = "a reader saw the account sum at " + std::to_string(shared->ReaderSum.load());
    for (int w = 0; w < workers; ++w) {
      failure += "; worker " + std::to_string(w) + " phase " + std::to_string(shared->Workers[w].Phase.load()) +
                 " done " + std::to_string(shared->Workers[w].Done.load());
    }
  }

  // The check, in a fresh process (which runs the swap recovery on open).
  std::string outcome;
  if (failure.empty()) {
    // The message begins with "fail", "damaged" or "sound"; the last two carry the number of torn
    // rows, as in "damaged 2". The doubts resolved by the check come back through the shared
    // mapping and not through this text.
    const ChildResult check = RunInChild(
        [&] {
          const CheckOutcome o = CheckDatabase(db_folder, *shared, workers);
          if (!o.Failure.empty()) return "fail " + o.Failure;
          return std::string(o.Damaged ? "damaged " : "sound ") + std::to_string(o.Torn);
        });
    outcome = check.message;
    if (!check.exited) failure = Unfinished("the check", check);
  }
  if (failure.empty() && outcome.rfind("fail ", 0) == 0) failure = outcome.substr(5);
  if (failure.empty() && result.End == RoundEnd::Backup && shared->BackupResult.load() == 1) {
    // The backup restores into a fresh folder as a consistent snapshot.
    const std::string restored = state_->Base + "/restored";
    fs::remove_all(restored, ignored);
    fs::create_directories(restored);
    const ChildResult check = RunInChild(
        [&] {
          auto engine = NewEngine(false);
          {
            // The block closes the restored database before a second engine opens it for the
            // check.
            TestDatabase db(*engine, restored);
            plat::TStringList tables;
            for (const char* name : kTableNames) tables.Add(name);
            if (!db.Directory().Restore(backup_file, tables, false, false)) return std::string("fail restore");
          }
          // A snapshot between commits: the tables sound, the sum exact.
          // (Rows may hold any value committed before the backup's lock.)
          auto engine2 = NewEngine(false);
          TestDatabase db(*engine2, restored);
          int32_t sum = 0;
          for (int t = 0; t < kTables; ++t) {
            auto c = OpenTableCursor(db.Directory(), kTableNames[t], {.Exclusive = false});
            const TableState state = CaptureState(*c);
            if (!state.Errors.empty()) return "fail backup table " + state.Errors.front();
            for (int32_t id = 1; id <= kAccounts; ++id) {
              Row key(*c);
              key.Set("Id", id);
              Row row(*c);
              if (c->Find(false, key.data(), 0, false, 0, row.data())) sum += row.Int("Betrag");
            }
          }
          return sum == kTotal ? std::string("ok") : "fail backup sum " + std::to_string(sum);
        });
    if (!check.exited) failure = "backup round: " + Unfinished("the restore's check", check);
    else if (check.message != "ok") failure = "backup round: " + check.message;
  }

  // Leaves before the oracle and the clean copy are touched; the tables stay as the round left
  // them.
  if (!failure.empty()) {
    result.Message = tag + ": " + failure;
    munmap(memory, sizeof(Shared));
    return result;
  }
  // Takes the number after the blank: "damaged 2" gives 2, and "sound 0" gives 0.
  result.TornRows = std::stoi(outcome.substr(outcome.find(' ') + 1));
  // The oracle moves on: committed values as found (in-doubt rows resolved
  // by the check), the transaction numbers past the ones used.
  for (int w = 0; w < kMaxWorkers; ++w) {
    // A worker that did not run this round has Tx 0, so the larger number is kept.
    state_->Current.NextTx[w] = std::max(state_->Current.NextTx[w], shared->Workers[w].Tx.load());
    for (int t = 0; t < kTables; ++t) {
      for (int i = 0; i < kRows; ++i) state_->Current.Committed[w][t][i] = shared->Workers[w].Rows[t][i].Committed.load();
    }
  }
  if (outcome.rfind("damaged", 0) == 0) {
    // A table an in-doubt round left failing its check (or a transfer torn
    // across the sum) is repaired, proved, and then goes back to the last
    // clean copy with its oracle.
    const ChildResult repair = RunInChild([&] { return RepairDatabase(db_folder, *shared, workers); });
    if (!repair.exited || !repair.message.empty()) {
      result.Message = tag + ": " + (repair.exited ? repair.message : Unfinished("the repair", repair));
      munmap(memory, sizeof(Shared));
      return result;
    }
    result.Repaired = true;
    CopyTables(state_->Clean, state_->Db);
    Oracle next = state_->CleanOracle;
    // The clean oracle brings back the rows but not the numbers: a transaction number used in the
    // discarded round must not be given out again for a different change.
    for (int w = 0; w < kMaxWorkers; ++w) next.NextTx[w] = state_->Current.NextTx[w];
    state_->Current = next;
    result.Restored = true;
  } else {
    // The tables passed the check, so they and the oracle become the new clean pair that a later
    // damaged round goes back to.
    CopyTables(state_->Db, state_->Clean);
    state_->CleanOracle = state_->Current;
  }
  munmap(memory, sizeof(Shared));
  result.Ok = true;
  return result;
}

}  // namespace testkit
