// The locks of a shared table between sessions, threads and processes: the
// record, table and semaphore rows of the lock matrix, a killed holder,
// change detection through the data header's update stamp, deferred unlocks
// inside a transaction, and bad lock requests.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_lock_ranges.h"
#include "engine/storage/data_record.h"
#include "testkit/bound_cursor.h"
#include "testkit/engine_error_code.h"
#include "testkit/fake_clock.h"
#include "testkit/fault_file.h"
#include "testkit/field_definition.h"
#include "testkit/lock_probe.h"
#include "testkit/scenario.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
using testkit::Scenario;
using testkit::TempDir;

constexpr uint8_t kLockRetries = 2;
constexpr uint16_t kLockWait = 7;

// An initialized engine whose lock-file lock retries are few.
std::unique_ptr<TDataEngine> NewEngine() {
  auto engine = std::make_unique<TDataEngine>();
  engine->SetReadLockRetries(2);
  engine->SetWriteLockRetries(2);
  engine->SetTransLockRetries(2);
  engine->Initialize("nimbra.lck");
  return engine;
}

// Where the records of "Moebel" carry the value the tests write and read
// (the Count field's value bytes).
constexpr size_t kValueOffset = 48;

// The table "Moebel" (Name string(20), Count integer), without records.
void CreateTable(TDataEngine& engine, const std::string& folder) {
  testkit::TestDatabase db(engine, folder, "TestDB");
  TDataTable table(db.Directory(), "Moebel");
  TDataTableDefinition definition;
  definition.FieldDefinitions = {testkit::FieldDefinition(1, "Name", 1, 0, 20, 25),
                                 testkit::FieldDefinition(2, "Count", 6, 0, 0, 47)};
  table.SetExclusive(true);
  table.CreateTable(definition, false, false);
}

// The kinds of lock one session takes on "Moebel": the data-file locks
// (record 1, record 2, the table lock, semaphore 1) and the lock-file locks.
enum Kind {
  kRecord1,
  kRecord2,
  kTableLock,
  kSemaphore,
  kLockFileRead,
  kLockFileWrite,
  kTableRead,
  kTableWrite,
  kTableTrans,
  kDatabaseTrans,
  kDatabaseTransWrite,
  kKindCount
};
const char* const kKindNames[] = {"record 1",       "record 2",          "table lock",   "semaphore 1",
                                  "lock-file read", "lock-file write",   "table read",   "table write",
                                  "table transaction", "database transaction", "database transaction-write"};

bool IsDataFileKind(int kind) { return kind <= kSemaphore; }

// One session's view of "Moebel": its session, database, shared table (its
// files opened shared, its lock-file entry) and a cursor. Answers the
// commands of the scenarios.
class TableUser {
 public:
  TableUser(TDataEngine& engine, const std::string& folder) : db_(engine, folder, "TestDB") {
    db_.Session().SetLockRetries(kLockRetries);
    db_.Session().SetLockWait(kLockWait);
    table_ = std::make_unique<TDataTable>(db_.Directory(), "Moebel");
    table_->OpenTable(false, TTableOpenChecks::None);
    cursor_ = std::make_unique<testkit::BoundCursor>(*table_);
  }
  // Closing the table releases every lock it holds.
  ~TableUser() {
    cursor_.reset();
    table_.reset();
  }

  TDataTable& table() { return *table_; }
  TDataCursor& cursor() { return *cursor_; }
  TDataSession& session() { return db_.Session(); }
  TDataDirectoryLocks& locks() { return *db_.Directory().Locks(); }
  TDataTableLocks& entry() { return *table_->DataTableLocks(); }

  // "granted", "noop" (nothing was taken), "false" (a refused semaphore) or
  // the error code raised.
  std::string Take(int kind) {
    bool granted = true;
    const TLockStates before = entry().LockStates();
    auto took = [&](TLockState state) { return (before & state) == 0 && entry().HasLockState(state); };
    const uint16_t code = EngineErrorCode([&] {
      switch (kind) {
        case kRecord1:
        case kRecord2: {
          // As a cursor does: the read lock the record lock took goes again.
          const int32_t record = kind == kRecord1 ? 1 : 2;
          table_->LockRecord(record);
          if ((before & lsReadLocked) == 0) table_->ReadUnlockTable();
          granted = table_->CheckForRecordLock(record);
          break;
        }
        case kTableLock: table_->LockTable(); break;
        case kSemaphore: granted = table_->LockSemaphore(1); break;
        case kLockFileRead: locks().ReadLockLockFile(); break;
        case kLockFileWrite: locks().WriteLockLockFile(); break;
        case kTableRead:
          table_->ReadLockTable();
          granted = took(lsReadLocked);
          break;
        case kTableWrite:
          table_->WriteLockTable();
          granted = took(lsWriteLocked);
          break;
        case kTableTrans:
          entry().TransLock();
          granted = took(lsTransLocked);
          break;
        case kDatabaseTrans: locks().TransLockDataDirectory(); break;
        case kDatabaseTransWrite: locks().TransWriteLockDataDirectory(); break;
      }
    });
    if (code != 0) return std::to_string(code);
    if (!granted) return kind == kSemaphore ? "false" : "noop";
    return "granted";
  }

  std::string Release(int kind) {
    const uint16_t code = EngineErrorCode([&] {
      switch (kind) {
        case kRecord1: table_->UnlockRecord(1); break;
        case kRecord2: table_->UnlockRecord(2); break;
        case kTableLock: table_->UnlockTable(); break;
        case kSemaphore:
          if (!table_->UnlockSemaphore(1)) throw std::runtime_error("semaphore not released");
          break;
        case kLockFileRead: locks().ReadUnlockLockFile(); break;
        case kLockFileWrite: locks().WriteUnlockLockFile(); break;
        case kTableRead: table_->ReadUnlockTable(); break;
        case kTableWrite: table_->WriteUnlockTable(); break;
        case kTableTrans: entry().TransUnlock(); break;
        case kDatabaseTrans: locks().TransUnlockDataDirectory(); break;
        case kDatabaseTransWrite: locks().TransWriteUnlockDataDirectory(); break;
      }
    });
    return code == 0 ? "released" : std::to_string(code);
  }

  // Through the cursor's record operations: record Record (a new one when
  // 0) gets Value; a record lock the user took stays.
  void Write(int32_t Record, int32_t Value) {
    std::vector<uint8_t> bytes(cursor_->RecordSize(), 0);
    if (Record != 0) {
      cursor_->SetCurrentRecord(Record);
      bytes.assign(cursor_->CurrentRecordBuffer(), cursor_->CurrentRecordBuffer() + cursor_->RecordSize());
    }
    bytes[kValueOffset - 1] = 1;
    for (size_t i = 0; i < 4; ++i) bytes[kValueOffset + i] = static_cast<uint8_t>(static_cast<uint32_t>(Value) >> (8 * i));
    if (Record == 0)
      cursor_->AppendRecord(bytes.data());
    else
      cursor_->ModifyRecord(bytes.data(), {.UnlockIt = false});
  }

  // The value of record Record, fetched through the cache; a fetch that
  // reports another writer's change is repeated, as the cursor does.
  int32_t ReadValue(int32_t Record) {
    TRecord* record = nullptr;
    while (!table_->GetRecord(cursor_.get(), Record, false, 0, record)) ++refetches_;
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(record->Buffer()[kValueOffset + i]) << (8 * i);
    table_->PutRecord(record);
    return static_cast<int32_t>(value);
  }
  int refetches() const { return refetches_; }

  // The scenario commands: "take K", "release K", "append VALUE",
  // "write RECORD VALUE", "read RECORD" (value and RecordCount).
  std::string Run(const std::string& command) {
    const size_t space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : command.substr(space + 1);
    if (verb == "take") return Take(std::stoi(rest));
    if (verb == "release") return Release(std::stoi(rest));
    if (verb == "append") {
      Write(0, std::stoi(rest));
      return "ok";
    }
    if (verb == "write") {
      const size_t second = rest.find(' ');
      Write(std::stoi(rest.substr(0, second)), std::stoi(rest.substr(second + 1)));
      return "ok";
    }
    if (verb == "read") {
      const bool changed = table_->ReadLockTable();
      const int32_t value = ReadValue(std::stoi(rest));
      table_->ReadUnlockTable();
      return std::string(changed ? "changed " : "") + std::to_string(value) + " of " +
             std::to_string(table_->RecordCount());
    }
    return "unknown " + command;
  }

 private:
  testkit::TestDatabase db_;
  std::unique_ptr<TDataTable> table_;
  std::unique_ptr<TDataCursor> cursor_;
  int refetches_ = 0;
};

// A scenario actor around a TableUser: in a forked process with its own
// engine, or in this process on the given engine.
struct UserActor {
  std::shared_ptr<std::unique_ptr<TDataEngine>> engine = std::make_shared<std::unique_ptr<TDataEngine>>();
  std::shared_ptr<std::unique_ptr<TableUser>> user = std::make_shared<std::unique_ptr<TableUser>>();

  Scenario::Setup Setup(const std::string& folder, TDataEngine* shared_engine = nullptr) const {
    return [engine = engine, user = user, folder, shared_engine] {
      if (shared_engine == nullptr) *engine = NewEngine();
      *user = std::make_unique<TableUser>(shared_engine ? *shared_engine : **engine, folder);
      return std::string("ready");
    };
  }
  // "close" ends the user where it lives (a thread actor's objects belong
  // to its thread).
  Scenario::Handler Handler() const {
    return [user = user](const std::string& command) {
      if (command == "close") {
        user->reset();
        return std::string("closed");
      }
      return (*user)->Run(command);
    };
  }
};

// ---- The lock matrix: data-file locks ---------------------------------------------------

enum Holder { kSameSession, kSecondSession, kOtherProcess };
const char* const kHolderNames[] = {"same session", "second session", "other process"};

// What a request of kind `asked` gets while `held` is held by `holder`.
std::string Expected(Holder holder, int held, int asked) {
  const bool records = asked == kRecord1 || asked == kRecord2;
  if (held == kRecord1) {
    if (asked == kRecord1) return std::to_string(NIMBRA_RECLOCKFAILED);
    if (asked == kTableLock) return std::to_string(NIMBRA_LOCKED);
  }
  if (held == kTableLock) {
    if (asked == kTableLock) return std::to_string(NIMBRA_LOCKED);
    // The table's own lock covers its records and replaces its lock-file
    // locks; another session's lock refuses the records only.
    if (holder == kSameSession && (records || asked == kTableRead || asked == kTableWrite)) return "noop";
    if (records) return std::to_string(NIMBRA_RECLOCKFAILED);
  }
  if (held == kSemaphore && asked == kSemaphore) return "false";
  // A record lock needs the table read lock, which another session's write
  // lock or transaction-write lock refuses.
  if (holder != kSameSession && records && (held == kTableWrite || held == kDatabaseTransWrite)) {
    return std::to_string(NIMBRA_READLOCK);
  }
  return "granted";
}

TEST(TableLockMatrix, DataFileLocksAgainstEveryKind) {
  testkit::FakeClock clock;  // refused locks retry without waiting
  auto engine = NewEngine();
  TempDir dir;
  CreateTable(*engine, dir.path());
  TableUser asker(*engine, dir.path());

  for (const Holder holder : {kSameSession, kSecondSession, kOtherProcess}) {
    Scenario scenario;
    UserActor actor;
    if (holder == kSecondSession) {
      ASSERT_EQ(scenario.AddSession("holder", actor.Setup(dir.path(), engine.get()), actor.Handler()), "ready");
    } else if (holder == kOtherProcess) {
      ASSERT_EQ(scenario.AddProcess("holder", actor.Setup(dir.path()), actor.Handler()), "ready");
    }
    auto hold = [&](const std::string& verb, int kind) {
      if (holder == kSameSession) return verb == "take" ? asker.Take(kind) : asker.Release(kind);
      return scenario.Call("holder", verb + " " + std::to_string(kind));
    };
    for (int held = 0; held < kKindCount; ++held) {
      if (held == kRecord2) continue;  // "another record" is asked, never held
      ASSERT_EQ(hold("take", held), "granted") << kHolderNames[holder] << " " << kKindNames[held];
      std::vector<int> refused;
      for (int asked = 0; asked < kKindCount; ++asked) {
        // The lock-file rows and columns have their own matrix.
        if (!IsDataFileKind(held) && !IsDataFileKind(asked)) continue;
        const std::string where =
            std::string(kHolderNames[holder]) + ": " + kKindNames[held] + " held, " + kKindNames[asked] + " asked";
        const std::string got = asker.Take(asked);
        EXPECT_EQ(got, Expected(holder, held, asked)) << where;
        if (got == "granted") {
          EXPECT_EQ(asker.Release(asked), "released") << where;
        } else {
          refused.push_back(asked);
        }
        if (holder != kSameSession) {
          EXPECT_EQ(asker.entry().LockStates(), 0) << where;
          EXPECT_FALSE(asker.table().TableIsLocked()) << where;
          EXPECT_FALSE(asker.table().CheckForRecordLock(1) || asker.table().CheckForRecordLock(2)) << where;
        }
      }
      ASSERT_EQ(hold("release", held), "released") << kHolderNames[holder] << " " << kKindNames[held];
      // Once released, what was refused (or a no-op) is granted.
      for (int asked : refused) {
        EXPECT_EQ(asker.Take(asked), "granted") << kHolderNames[holder] << ": after " << kKindNames[held] << ", "
                                                << kKindNames[asked];
        EXPECT_EQ(asker.Release(asked), "released");
      }
    }
  }
}

TEST(TableLockMatrix, AKilledHolderLeavesAllItsLocks) {
  testkit::FakeClock clock;
  auto engine = NewEngine();
  TempDir dir;
  CreateTable(*engine, dir.path());
  TableUser asker(*engine, dir.path());
  const std::string take = "take ", release = "release ";
  auto k = [](int kind) { return std::to_string(kind); };
  Scenario scenario;
  UserActor first, second;
  ASSERT_EQ(scenario.AddProcess("A", first.Setup(dir.path()), first.Handler()), "ready");
  ASSERT_EQ(scenario.AddProcess("B", second.Setup(dir.path()), second.Handler()), "ready");
  auto asker_takes = [&](int kind) { return asker.Take(kind); };
  EXPECT_TRUE(scenario
                  .Run({{"A", take + k(kRecord1), "granted"},
                        {"A", take + k(kRecord2), "granted"},
                        {"A", take + k(kSemaphore), "granted"},
                        {"A", take + k(kTableWrite), "granted"},
                        {"B", take + k(kRecord1), std::to_string(NIMBRA_READLOCK)},
                        {"B", take + k(kSemaphore), "false"},
                        {"B", take + k(kTableLock), std::to_string(NIMBRA_LOCKED)},
                        {"A", "kill", "killed"},
                        {"B", take + k(kTableLock), "granted"},
                        {"B", release + k(kTableLock), "released"}})
                  .empty());
  for (int kind : {kRecord1, kRecord2, kSemaphore, kTableWrite}) {
    EXPECT_EQ(asker_takes(kind), "granted") << kKindNames[kind];
    EXPECT_EQ(asker.Release(kind), "released");
  }
  // A table lock dies with its holder too.
  EXPECT_TRUE(scenario
                  .Run({{"B", take + k(kTableLock), "granted"},
                        {"B", "kill", "killed"}})
                  .empty());
  EXPECT_EQ(asker.Take(kTableLock), "granted");
  EXPECT_EQ(asker.Release(kTableLock), "released");
}

// "Moebel" and one session on it.
class OneTableTest : public ::testing::Test {
 protected:
  OneTableTest() {
    CreateTable(*engine_, dir_.path());
    user_ = std::make_unique<TableUser>(*engine_, dir_.path());
  }
  bool Held(const TLockRegion& region) {
    return testkit::FirstHeldLock(dir_.file("Moebel.dat"), region.Offset, region.Length).has_value();
  }
  TDataTable& table() { return user_->table(); }

  std::unique_ptr<TDataEngine> engine_ = NewEngine();
  TempDir dir_;
  std::unique_ptr<TableUser> user_;
};

using OwnLocksTest = OneTableTest;
using ChangeDetectionTest = OneTableTest;

// ---- Change detection -------------------------------------------------------------------

// B reads record 1 into its cache; A (another process, or another session)
// changes records and appends one. B's next table lock, or its next cache
// miss, notices, drops B's cache and B reads the new values and count.
TEST(ChangeDetection, AWriterElsewhereIsSeenAtTheNextLockOrMiss) {
  auto engine = NewEngine();
  for (const bool forked : {true, false}) {
    SCOPED_TRACE(forked ? "other process" : "second session");
    TempDir dir;
    CreateTable(*engine, dir.path());
    TableUser b(*engine, dir.path());
    b.Write(0, 10);
    b.Write(0, 20);
    b.table().DataFile().FreeBuffers();  // cold
    Scenario scenario;
    UserActor a;
    ASSERT_EQ(forked ? scenario.AddProcess("A", a.Setup(dir.path()), a.Handler())
                     : scenario.AddSession("A", a.Setup(dir.path(), engine.get()), a.Handler()),
              "ready");
    // Warm: the first read misses, the second hits; record 2 came along
    // with record 1's read.
    EXPECT_EQ(b.Run("read 1"), "10 of 2");
    const int32_t hits = b.table().DataCacheHits(), reads = b.table().DataReads();
    EXPECT_EQ(b.Run("read 1"), "10 of 2");
    EXPECT_EQ(b.table().DataCacheHits(), hits + 1);
    EXPECT_EQ(b.Run("read 2"), "20 of 2");
    EXPECT_EQ(b.table().DataReads(), reads);

    // The next table lock: neither cached record keeps its old value.
    ASSERT_EQ(scenario.Call("A", "write 1 11"), "ok");
    ASSERT_EQ(scenario.Call("A", "write 2 22"), "ok");
    ASSERT_EQ(scenario.Call("A", "append 30"), "ok");
    EXPECT_EQ(b.Run("read 1"), "changed 11 of 3");
    EXPECT_EQ(b.Run("read 2"), "22 of 3");
    EXPECT_EQ(b.Run("read 3"), "30 of 3");

    // The next cache miss: record 2 is known but not cached.
    b.table().DataFile().FreeBuffers();
    ASSERT_EQ(scenario.Call("A", "write 2 21"), "ok");
    ASSERT_EQ(scenario.Call("A", "append 40"), "ok");
    const int refetches = b.refetches();
    EXPECT_EQ(b.ReadValue(2), 21);
    EXPECT_EQ(b.refetches(), refetches + 1);  // the miss reported the change
    EXPECT_EQ(b.table().RecordCount(), 4);
    EXPECT_EQ(b.ReadValue(4), 40);
    b.table().ReadUnlockTable();
  }
}

TEST_F(ChangeDetectionTest, StrictDetectionSeesEveryChangeAtTheNextRead) {
  TableUser& b = *user_;
  b.Write(0, 10);
  b.session().SetStrictChangeDetection(true);
  Scenario scenario;
  UserActor a;
  ASSERT_EQ(scenario.AddProcess("A", a.Setup(dir_.path()), a.Handler()), "ready");
  for (int id : {11, 12, 13}) {
    // Record 1 stays cached between the reads: only the strict read lock
    // can notice the change.
    ASSERT_EQ(scenario.Call("A", "write 1 " + std::to_string(id)), "ok");
    EXPECT_TRUE(b.cursor().ReadLockOrCheckChanges()) << id;
    EXPECT_EQ(b.ReadValue(1), id);
    b.cursor().ReadUnlockTable();
  }
  EXPECT_FALSE(b.cursor().ReadLockOrCheckChanges());
  b.cursor().ReadUnlockTable();
}

TEST_F(ChangeDetectionTest, AnUnchangedTableKeepsItsCache) {
  TableUser& b = *user_;
  b.Write(0, 10);
  b.Write(0, 20);
  EXPECT_EQ(b.Run("read 1"), "10 of 2");
  EXPECT_EQ(b.Run("read 2"), "20 of 2");
  b.cursor().ReadLockOrCheckChanges();  // the cursor takes the stamps
  const int32_t hits = b.table().DataCacheHits(), misses = b.table().DataCacheMisses();
  const int32_t reads = b.table().DataReads(), buffers = b.table().DataFile().BufferCount();
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(b.table().ReadLockTable());
    EXPECT_FALSE(b.cursor().ReadLockOrCheckChanges());
    b.table().ReadUnlockTable();
    EXPECT_FALSE(b.table().WriteLockTable());
    b.table().WriteUnlockTable();
    EXPECT_FALSE(b.table().LockRecord(1));
    b.table().ReadUnlockTable();
    b.table().UnlockRecord(1);
    EXPECT_FALSE(b.table().LockTable());
    b.table().UnlockTable();
  }
  EXPECT_EQ(b.table().DataCacheHits(), hits);
  EXPECT_EQ(b.table().DataCacheMisses(), misses);
  EXPECT_EQ(b.table().DataReads(), reads);
  EXPECT_EQ(b.table().DataFile().BufferCount(), buffers);
  EXPECT_EQ(b.ReadValue(2), 20);
  EXPECT_EQ(b.table().DataCacheHits(), hits + 1);
}

// An exclusive cursor takes no table lock and sees no change; a cursor of
// a table marked read-only takes no read lock.
TEST_F(ChangeDetectionTest, ExclusiveAndReadOnlyCursorsSkipLocksAndStamps) {
  TableUser& b = *user_;
  b.Write(0, 10);
  testkit::BoundCursor exclusive(b.table(), {.Unpositioned = true});
  exclusive.SetExclusive(true);
  EXPECT_FALSE(exclusive.ReadLockTable());
  EXPECT_FALSE(exclusive.PerformChangeDetection());
  EXPECT_FALSE(exclusive.ReadLockOrCheckChanges());
  b.table().SetMarkedReadOnly(true);
  testkit::BoundCursor read_only(b.table(), {.Unpositioned = true});
  EXPECT_FALSE(read_only.ReadLockTable());
  EXPECT_FALSE(read_only.ReadLockOrCheckChanges());
  EXPECT_EQ(b.entry().LockStates(), 0);
  b.table().SetMarkedReadOnly(false);
  // A plain cursor takes the stamps when it opens.
  testkit::BoundCursor plain(b.table(), {.Unpositioned = true});
  EXPECT_FALSE(plain.ReadLockOrCheckChanges());
  b.Write(0, 20);  // through the same shared table
  EXPECT_TRUE(plain.PerformChangeDetection());
  EXPECT_TRUE(plain.ReadLockOrCheckChanges());
}

// Two sessions of one process on one table, in one thread and on two
// threads: record locks exclude each other, each keeps its own cache and
// sees the other's change.
void TwoSessionsOfOneProcess(bool threads) {
  auto engine = NewEngine();
  TempDir dir;
  CreateTable(*engine, dir.path());
  {
    TableUser setup(*engine, dir.path());
    setup.Write(0, 10);
  }
  Scenario scenario;
  UserActor a, b;
  for (auto [name, actor] : {std::pair{"A", &a}, std::pair{"B", &b}}) {
    const std::string ready = threads ? scenario.AddThread(name, actor->Setup(dir.path(), engine.get()),
                                                            actor->Handler())
                                      : scenario.AddSession(name, actor->Setup(dir.path(), engine.get()),
                                                            actor->Handler());
    ASSERT_EQ(ready, "ready");
  }
  const std::string take1 = "take " + std::to_string(kRecord1), release1 = "release " + std::to_string(kRecord1);
  const auto mismatches = scenario.Run({
      {"A", "read 1", "10 of 1"},
      {"B", "read 1", "10 of 1"},
      {"A", take1, "granted"},
      {"B", take1, std::to_string(NIMBRA_RECLOCKFAILED)},
      {"A", "write 1 11", "ok"},
      {"A", release1, "released"},
      {"B", "read 1", "changed 11 of 1"},
      {"B", take1, "granted"},
      {"B", "append 20", "ok"},
      {"A", "read 2", "changed 20 of 2"},
      {"A", take1, std::to_string(NIMBRA_RECLOCKFAILED)},
      {"B", release1, "released"},
      {"A", take1, "granted"},
      {"A", release1, "released"},
      {"A", "read 1", "11 of 2"},
      {"B", "read 2", "20 of 2"},
      {"A", "close", "closed"},
      {"B", "close", "closed"},
  });
  EXPECT_TRUE(mismatches.empty()) << ::testing::PrintToString(mismatches);
}

TEST(ChangeDetection, TwoSessionsOfOneProcess) { TwoSessionsOfOneProcess(false); }
TEST(ChangeDetection, TwoSessionsOnTwoThreads) { TwoSessionsOfOneProcess(true); }

// ---- One table's own requests ------------------------------------------------------------


TEST_F(OwnLocksTest, BadRequests) {
  testkit::FakeClock clock;
  const int32_t beyond = static_cast<int32_t>(engine_->RecordLockRange()) + 1;
  struct Case {
    const char* what;
    std::function<void()> call;
    uint16_t code;
  };
  const std::vector<Case> cases = {
      {"lock record 0", [&] { table().LockRecord(0); }, NIMBRA_RECLOCKFAILED},
      {"lock record -1", [&] { table().LockRecord(-1); }, NIMBRA_RECLOCKFAILED},
      // It would lock semaphore 1's byte.
      {"lock a record past the range", [&] { table().LockRecord(beyond); }, NIMBRA_RECLOCKFAILED},
      {"unlock record 0", [&] { table().UnlockRecord(0); }, NIMBRA_UNLOCKFAILED},
      {"unlock a record not locked", [&] { table().UnlockRecord(3); }, NIMBRA_UNLOCKFAILED},
      {"unlock the table not locked", [&] { table().UnlockTable(); }, NIMBRA_UNLOCKFAILED},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineErrorCode(c.call), c.code) << c.what;
  EXPECT_FALSE(Held(SemaphoreLockRegion(*engine_, 1)));

  table().LockRecord(5);
  EXPECT_EQ(EngineErrorCode([&] { table().LockRecord(5); }), NIMBRA_RECLOCKFAILED);
  EXPECT_EQ(EngineErrorCode([&] { table().LockTable(); }), NIMBRA_LOCKED);
  table().UnlockRecord(5);
  table().ReadUnlockTable();
  EXPECT_FALSE(Held(RecordLockRegion(*engine_, 5)));

  for (int32_t semaphore : {0, -1, 1025}) {
    EXPECT_FALSE(table().LockSemaphore(semaphore)) << semaphore;
    EXPECT_FALSE(table().UnlockSemaphore(semaphore)) << semaphore;
  }
  EXPECT_FALSE(table().UnlockSemaphore(1024));  // not held
  EXPECT_TRUE(table().LockSemaphore(1024));
  clock.ClearSleeps();
  EXPECT_FALSE(table().LockSemaphore(1024));  // held here already: no waiting
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_TRUE(Held(SemaphoreLockRegion(*engine_, 1024)));
  table().UnlockAllSemaphores();
  EXPECT_FALSE(Held(SemaphoreLockRegion(*engine_, 1024)));
}

TEST_F(OwnLocksTest, RefusedLocksRetryTheSessionsCountThroughTheClock) {
  testkit::FakeClock clock;
  TableUser other(*engine_, dir_.path());
  ASSERT_EQ(other.Take(kRecord1), "granted");
  ASSERT_EQ(other.Take(kSemaphore), "granted");
  const std::vector<int64_t> waits(kLockRetries, kLockWait);
  for (int kind : {kRecord1, kTableLock, kSemaphore}) {
    clock.ClearSleeps();
    EXPECT_NE(user_->Take(kind), "granted") << kKindNames[kind];
    EXPECT_EQ(clock.Sleeps(), waits) << kKindNames[kind];
  }
}

TEST_F(OwnLocksTest, TableLockCoversRecordsAndLockFileLocks) {
  EXPECT_FALSE(table().LockTable());
  EXPECT_TRUE(table().TableIsLocked());
  EXPECT_TRUE(Held(TableLockRegion(*engine_)));
  EXPECT_FALSE(table().LockRecord(3));
  EXPECT_FALSE(table().RecordIsLocked(3));
  table().UnlockRecord(3);  // nothing
  EXPECT_FALSE(table().ReadLockTable());
  EXPECT_FALSE(table().WriteLockTable());
  EXPECT_EQ(user_->entry().LockStates(), 0);
  table().UnlockAll(false);
  EXPECT_FALSE(table().TableIsLocked());
  EXPECT_FALSE(Held(TableLockRegion(*engine_)));
}

TEST_F(OwnLocksTest, LargeRecordNumbersGrowTheBitmaps) {
  EXPECT_FALSE(table().CheckForRecordLock(100000));
  EXPECT_FALSE(table().CheckForTransactionRecordLock(100000));
  table().LockRecord(100000);
  table().ReadUnlockTable();
  EXPECT_TRUE(table().RecordIsLocked(100000));
  EXPECT_FALSE(table().RecordIsLocked(0));
  EXPECT_TRUE(Held(RecordLockRegion(*engine_, 100000)));
  table().StartTransaction();
  table().UnlockRecord(100000);
  EXPECT_TRUE(table().CheckForTransactionRecordLock(100000));
  table().CommitTransaction(false, true);  // releases the deferred unlocks
  EXPECT_FALSE(Held(RecordLockRegion(*engine_, 100000)));
}

// Inside a transaction unlocks are deferred: the OS lock stays until the
// transaction ends, and a lock taken again meanwhile costs no OS call.
TEST_F(OwnLocksTest, TransactionsDeferUnlocks) {
  TableUser other(*engine_, dir_.path());
  table().StartTransaction();
  table().LockRecord(5);
  table().ReadUnlockTable();
  table().UnlockRecord(5);
  EXPECT_FALSE(table().RecordIsLocked(5));
  EXPECT_TRUE(table().CheckForTransactionRecordLock(5));
  EXPECT_TRUE(Held(RecordLockRegion(*engine_, 5)));
  EXPECT_EQ(other.Take(kRecord1), "granted");  // record 1 is free
  EXPECT_EQ(other.Release(kRecord1), "released");
  EXPECT_EQ(EngineErrorCode([&] { table().LockTable(); }), NIMBRA_LOCKED);  // deferred locks count
  // Locked again: the byte is still ours, no OS call is made (a second OS
  // lock of the same byte would be refused).
  table().LockRecord(5);
  EXPECT_TRUE(table().RecordIsLocked(5));
  EXPECT_FALSE(table().CheckForTransactionRecordLock(5));
  table().UnlockRecord(5);
  table().CommitTransaction(false, true);  // the end of the transaction
  EXPECT_FALSE(table().CheckForTransactionRecordLock(5));
  EXPECT_FALSE(Held(RecordLockRegion(*engine_, 5)));

  // The table lock: released at the end unless taken again meanwhile.
  table().StartTransaction();
  table().LockTable();
  table().UnlockTable();
  EXPECT_FALSE(table().TableIsLocked());
  EXPECT_TRUE(Held(TableLockRegion(*engine_)));
  EXPECT_FALSE(table().LockRecord(1));  // still covered
  table().CommitTransaction(false, true);
  EXPECT_FALSE(Held(TableLockRegion(*engine_)));

  table().StartTransaction();
  table().LockTable();
  table().UnlockTable();
  table().LockTable();  // the caller's again
  table().CommitTransaction(false, true);
  EXPECT_TRUE(table().TableIsLocked());
  EXPECT_TRUE(Held(TableLockRegion(*engine_)));
  EXPECT_EQ(other.Take(kRecord1), std::to_string(NIMBRA_RECLOCKFAILED));
  table().UnlockTable();
  EXPECT_FALSE(Held(TableLockRegion(*engine_)));
}

// Closing a table releases its record, table and semaphore locks and its
// lock-file locks.
TEST_F(OwnLocksTest, ClosingTheTableReleasesEverything) {
  TableUser other(*engine_, dir_.path());
  for (const std::vector<int>& held : {std::vector<int>{kRecord1, kRecord2, kSemaphore, kTableRead},
                                       std::vector<int>{kTableWrite, kSemaphore, kTableLock}}) {
    auto user = std::make_unique<TableUser>(*engine_, dir_.path());
    for (int kind : held) ASSERT_EQ(user->Take(kind), "granted") << kKindNames[kind];
    user->table().CloseTable(false, false);
    EXPECT_FALSE(user->table().IsOpen());
    for (int kind : held) {
      EXPECT_EQ(other.Take(kind), "granted") << kKindNames[kind];
      EXPECT_EQ(other.Release(kind), "released");
    }
  }
}

// A table freed while it still counts users gives back its locks all the
// same: they live on the process's handles, which another session keeps
// open, and nothing else could release them.
TEST_F(OwnLocksTest, FreeingATableStillInUseReleasesItsLocks) {
  testkit::FakeClock clock;
  TableUser other(*engine_, dir_.path());
  table().OpenTable(false, TTableOpenChecks::None);  // a second user
  for (int kind : {kRecord1, kSemaphore, kTableRead}) ASSERT_EQ(user_->Take(kind), "granted") << kKindNames[kind];
  user_.reset();
  for (int kind : {kRecord1, kSemaphore, kTableWrite}) {
    EXPECT_EQ(other.Take(kind), "granted") << kKindNames[kind];
    EXPECT_EQ(other.Release(kind), "released");
  }
}

// A table lock whose change detection fails is given back: nothing would
// remember to release it.
TEST(OwnLocks, FailedChangeDetectionReleasesTheTableLock) {
  auto engine = NewEngine();
  auto faults = testkit::InstallFaultFiles(*engine);
  TempDir dir;
  CreateTable(*engine, dir.path());
  TableUser user(*engine, dir.path());
  faults->FailNext(testkit::FaultOp::Read, EIO);
  EXPECT_EQ(EngineErrorCode([&] { user.table().LockTable(); }), NIMBRA_READERR);
  EXPECT_FALSE(user.table().TableIsLocked());
  EXPECT_FALSE(testkit::FirstHeldLock(dir.file("Moebel.dat"), TableLockRegion(*engine).Offset,
                                      TableLockRegion(*engine).Length));
  EXPECT_EQ(user.Take(kTableLock), "granted");
}

// A read or write lock whose change detection fails is given back too: the
// caller sees the raise and never releases it, and other sessions would be
// shut out until the table closes.
TEST(OwnLocks, FailedChangeDetectionReleasesTheLockFileLocks) {
  auto engine = NewEngine();
  auto faults = testkit::InstallFaultFiles(*engine);
  TempDir dir;
  CreateTable(*engine, dir.path());
  TableUser user(*engine, dir.path());
  TableUser other(*engine, dir.path());
  for (int kind : {kTableRead, kTableWrite}) {
    faults->FailNext(testkit::FaultOp::Read, EIO);
    EXPECT_EQ(user.Take(kind), std::to_string(NIMBRA_READERR)) << kKindNames[kind];
    EXPECT_EQ(user.entry().LockStates(), 0) << kKindNames[kind];
    EXPECT_EQ(other.Take(kTableWrite), "granted") << kKindNames[kind];
    EXPECT_EQ(other.Release(kTableWrite), "released");
  }
}

// A change detection that fails half-way, after the new data header was
// read, is not taken for done: the next lock detects the change again and
// reads the other session's index header instead of keeping the stale one.
TEST(OwnLocks, HalfDoneChangeDetectionRunsAgain) {
  auto engine = NewEngine();
  auto faults = testkit::InstallFaultFiles(*engine);
  TempDir dir;
  CreateTable(*engine, dir.path());
  TableUser reader(*engine, dir.path());
  TableUser writer(*engine, dir.path());
  writer.table().WriteLockTable();
  writer.table().SetNextFreePageNumber(7);
  writer.table().FlushBuffers(false, false, true, false, false);
  writer.table().WriteUnlockTable();

  // The data header's read succeeds, the index header's fails.
  faults->Fail(testkit::FaultOp::Read, static_cast<int>(faults->Records(testkit::FaultOp::Read).size()) + 2, EIO);
  EXPECT_EQ(EngineErrorCode([&] { reader.table().ReadLockTable(); }), NIMBRA_READERR);
  EXPECT_EQ(reader.entry().LockStates(), 0);
  EXPECT_TRUE(reader.table().ReadLockTable());
  EXPECT_EQ(reader.table().GetNextFreePageNumber(), 7);
  EXPECT_EQ(reader.table().LastDataUpdateStamp(), writer.table().LastDataUpdateStamp());
  reader.table().ReadUnlockTable();
}

// A session releases only the semaphores it holds: through the process's one
// OS handle it would release another session's.
TEST_F(OwnLocksTest, ASemaphoreOfAnotherSessionStaysHeld) {
  testkit::FakeClock clock;
  TableUser other(*engine_, dir_.path());
  ASSERT_EQ(other.Take(kSemaphore), "granted");
  EXPECT_FALSE(table().UnlockSemaphore(1));
  EXPECT_TRUE(Held(SemaphoreLockRegion(*engine_, 1)));
  EXPECT_EQ(user_->Take(kSemaphore), "false");
  EXPECT_EQ(other.Release(kSemaphore), "released");
  EXPECT_EQ(user_->Take(kSemaphore), "granted");
}

// Inside a transaction the write lock leaves the transaction byte alone and
// detects nothing: the transaction holds the byte already.
TEST_F(OwnLocksTest, WriteLockInsideATransaction) {
  TDataTableLocks& entry = user_->entry();
  entry.TransLock();
  table().StartTransaction();
  EXPECT_FALSE(table().WriteLockTable());
  EXPECT_EQ(entry.LockStates(), lsTransLocked | lsWriteLocked);
  table().WriteUnlockTable();
  EXPECT_EQ(entry.LockStates(), lsTransLocked);
  table().CommitTransaction(false, true);
  entry.TransUnlock();
  // A read lock held by this table refuses its write lock at once.
  testkit::FakeClock clock;
  table().ReadLockTable();
  EXPECT_EQ(EngineErrorCode([&] { table().WriteLockTable(); }), NIMBRA_WRITELOCK);
  EXPECT_TRUE(clock.Sleeps().empty());
  table().ReadUnlockTable();
}

}  // namespace
}  // namespace nimbra
