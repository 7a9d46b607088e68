// The lock file: its bytes, its slots, its read-only and damaged forms, and
// the locks it carries between sessions of one process and between
// processes.
#include "engine/core/data_directory_locks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/util/lock_wait.h"
#include "engine/util/os_file.h"
#include "testkit/child.h"
#include "testkit/child_process.h"
#include "testkit/engine_error_code.h"
#include "testkit/fake_clock.h"
#include "testkit/golden.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

using testkit::ChildProcess;
using testkit::EngineErrorCode;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// A database folder as the lock file sees it: its tables are its ".dat"
// files in listing order.
class FolderDatabase : public TLockFileDatabase {
 public:
  FolderDatabase(TDataEngine& engine, std::string folder, bool in_memory = false)
      : engine_(engine), folder_(std::move(folder) + "/"), in_memory_(in_memory) {}
  TDataEngine& DataEngine() const override { return engine_; }
  std::string DataDirectoryName() const override { return folder_; }
  bool InMemory() const override { return in_memory_; }
  std::string ProperDataDirectoryName() const override { return "TestDB"; }
  void ListTableNames(plat::TStrings& List) override {
    if (in_memory_) {
      engine_.GetFileNames(true, folder_ + "*.dat", false, false, List);
    } else {
      GetFileList(List, folder_ + "*.dat", false);
    }
  }

 private:
  TDataEngine& engine_;
  std::string folder_;
  bool in_memory_;
};

// An initialized engine whose lock retries are few, so refusals come quickly.
std::unique_ptr<TDataEngine> NewEngine(bool large_files = false) {
  auto engine = std::make_unique<TDataEngine>();
  engine->SetLargeFileSupport(large_files);
  engine->SetReadLockRetries(2);
  engine->SetWriteLockRetries(2);
  engine->SetTransLockRetries(2);
  engine->Initialize("nimbra.lck");
  return engine;
}

// One session's view of a database: the database and its opened lock file.
struct Session {
  Session(TDataEngine& engine, const std::string& folder) : database(engine, folder), locks(database) {
    locks.Open();
  }
  FolderDatabase database;
  TDataDirectoryLocks locks;
};

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(v));
  return bytes;
}

// A lock file holding Size and the slots given, after UpdateCount.
std::string LockFileBytes(int32_t update_count, const std::vector<std::string>& names) {
  std::string slots;
  for (const std::string& name : names) slots += static_cast<char>(name.size()) + name;
  std::string bytes(8, '\0');
  const uint32_t size = 4 + static_cast<uint32_t>(slots.size());
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(update_count) >> (8 * i));
    bytes[static_cast<size_t>(4 + i)] = static_cast<char>(size >> (8 * i));
  }
  return bytes + slots;
}

std::vector<std::string> SlotNames(const TDataDirectoryLocks& locks) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < locks.Count(); ++i) names.push_back(locks.DataTableLocks(i).TableName());
  return names;
}

TEST(LockFile, NewFilesListTheFolderAndAppendOpenedTables) {
  auto engine = NewEngine();
  {
    TempDir dir;
    Session session(*engine, dir.path());
    EXPECT_FALSE(session.locks.ReadOnly());
    EXPECT_GOLDEN_BYTES(ReadFile(dir.file("nimbra.lck")), "01 00 00 00 04 00 00 00");
  }
  {
    TempDir dir;
    WriteFile(dir.file("Watcher.dat"), "");
    WriteFile(dir.file("folders.dat"), "");
    Session session(*engine, dir.path());
    EXPECT_GOLDEN_BYTES(ReadFile(dir.file("nimbra.lck")),
                        "01 00 00 00 14 00 00 00 07 66 6F 6C 64 65 72 73 07 57 61 74 63 68 65 72");
    EXPECT_EQ(session.locks.AddDataTable("watcher").TableID(), 2);
    // No temporary file is left behind.
    plat::TStringList all;
    GetFileList(all, dir.path() + "/*", true);
    EXPECT_EQ(all.Count(), 2);
  }
  {
    TempDir dir;
    Session session(*engine, dir.path());
    EXPECT_EQ(session.locks.AddDataTable("Watcher").TableID(), 1);
    EXPECT_EQ(session.locks.AddDataTable("folders").TableID(), 2);
    const std::string golden = "03 00 00 00 14 00 00 00 07 57 61 74 63 68 65 72 07 66 6F 6C 64 65 72 73";
    EXPECT_GOLDEN_BYTES(ReadFile(dir.file("nimbra.lck")), golden);
    EXPECT_EQ(session.locks.AddDataTable("WATCHER").TableID(), 1);
    EXPECT_EQ(session.locks.AddDataTable("Watcher").TableName(), "Watcher");
    EXPECT_GOLDEN_BYTES(ReadFile(dir.file("nimbra.lck")), golden);
    // A second session reads the slots the first one wrote.
    Session second(*engine, dir.path());
    EXPECT_EQ(SlotNames(second.locks), (std::vector<std::string>{"Watcher", "folders"}));
    EXPECT_EQ(second.locks.UpdateCount(), 3);
  }
}

// The memory database keeps its lock file among the engine's memory files;
// its sessions share slots and exclude each other like disk sessions.
TEST(LockFile, MemoryDatabase) {
  auto engine = NewEngine();
  FolderDatabase first_db(*engine, "Memory", true);
  FolderDatabase second_db(*engine, "Memory", true);
  TDataDirectoryLocks first(first_db);
  TDataDirectoryLocks second(second_db);
  first.Open();
  second.Open();
  EXPECT_FALSE(first.ReadOnly());
  EXPECT_FALSE(second.ReadOnly());
  EXPECT_TRUE(engine->FileExists("Memory/nimbra.lck", true, true));
  EXPECT_EQ(engine->RegisteredFileCount(true), 1);  // no draft left behind
  EXPECT_EQ(first.AddDataTable("Watcher").TableID(), 1);
  EXPECT_EQ(second.AddDataTable("folders").TableID(), 2);
  EXPECT_EQ(first.AddDataTable("FOLDERS").TableID(), 2);
  EXPECT_TRUE(first.DataTableLocks(0).WriteLock(true));
  EXPECT_EQ(EngineErrorCode([&] { second.DataTableLocks(0).ReadLock(); }), NIMBRA_READLOCK);
  first.DataTableLocks(0).WriteUnlock(true);
  EXPECT_TRUE(second.DataTableLocks(0).ReadLock());
  second.DataTableLocks(0).ReadUnlock();
}

TEST(LockFile, SlotLimitAndUpdateCountWrap) {
  auto engine = NewEngine();
  struct Case {
    int slots;
    int32_t update_count;
    uint16_t error;         // of adding one more name
    int32_t update_after;  // UpdateCount stored afterwards (0: unchanged)
  };
  const Case cases[] = {
      {4095, 7, 0, 8},
      {4096, 7, NIMBRA_DATABASEFULL, 0},
      {2, 2147483647, 0, 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < c.slots; ++i) names.push_back("t" + std::to_string(i));
    const std::string before = LockFileBytes(c.update_count, names);
    WriteFile(dir.file("nimbra.lck"), before);
    Session session(*engine, dir.path());
    ASSERT_EQ(session.locks.Count(), c.slots);
    EXPECT_EQ(EngineErrorCode([&] { session.locks.AddDataTable("fresh"); }), c.error) << c.slots;
    EXPECT_EQ(session.locks.AddDataTable("T1").TableID(), 2);  // known names still work
    const std::string after = ReadFile(dir.file("nimbra.lck"));
    if (c.update_after == 0) {
      EXPECT_EQ(after, before);
    } else {
      names.push_back("fresh");
      EXPECT_EQ(after, LockFileBytes(c.update_after, names));
    }
  }
}

// A damaged file is refused whole: at open the database becomes read-only
// with the cause kept; read under a lock it raises 9217 with nothing added.
TEST(LockFile, DamagedFilesAreRefusedWhole) {
  testkit::FakeClock clock;
  auto engine = NewEngine();
  std::vector<std::string> many;
  for (int i = 0; i < 4097; ++i) many.push_back("x");
  const std::string good = LockFileBytes(5, {"Watcher", "folders"});
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"Size below 4", LockFileBytes(5, {}).replace(4, 1, 1, '\3')},
      {"Size past the end", good.substr(0, good.size() - 1)},
      {"slot past Size", good.substr(0, 8) + Bytes({7, 'W'})},
      {"more than 4,096 slots", LockFileBytes(5, many)},
      {"no Size", Bytes({5, 0, 0, 0, 4})},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir.file("nimbra.lck"), c.bytes);
    Session session(*engine, dir.path());
    EXPECT_TRUE(session.locks.ReadOnly()) << c.what;
    EXPECT_EQ(session.locks.OpenErrorCode(), NIMBRA_READERR) << c.what;
    EXPECT_EQ(session.locks.Count(), 0) << c.what;
    EXPECT_EQ(ReadFile(dir.file("nimbra.lck")), c.bytes) << c.what;
  }
  for (const Case& c : cases) {
    TempDir dir;
    Session session(*engine, dir.path());
    session.locks.AddDataTable("Watcher");
    WriteFile(dir.file("nimbra.lck"), c.bytes);
    std::string name;
    EXPECT_EQ(EngineErrorCode([&] { session.locks.AddDataTable("other"); }, &name), NIMBRA_READERR) << c.what;
    EXPECT_EQ(name, dir.file("nimbra.lck"));
    EXPECT_EQ(SlotNames(session.locks), std::vector<std::string>{"Watcher"}) << c.what;
    // The lock-file write lock was released: a good file is read again.
    WriteFile(dir.file("nimbra.lck"), good);
    EXPECT_EQ(session.locks.AddDataTable("folders").TableID(), 2) << c.what;
  }
}

// A lock file without write permission makes a read-only database: every
// lock succeeds without an OS lock and nothing is written.
TEST(LockFile, ReadOnlyFileGivesAReadOnlyDatabase) {
  auto engine = NewEngine();
  TempDir dir;
  const std::string bytes = LockFileBytes(4, {"Watcher"});
  WriteFile(dir.file("nimbra.lck"), bytes);
  ASSERT_EQ(chmod(dir.file("nimbra.lck").c_str(), 0444), 0);
  Session a(*engine, dir.path());
  Session b(*engine, dir.path());
  for (Session* s : {&a, &b}) {
    EXPECT_TRUE(s->locks.ReadOnly());
    EXPECT_EQ(s->locks.OpenErrorCode(), 0);
    // Nothing is read: IDs follow this session's own order.
    EXPECT_EQ(s->locks.AddDataTable("Watcher").TableID(), 1);
    EXPECT_EQ(s->locks.AddDataTable("folders").TableID(), 2);
    s->locks.WriteLockLockFile();
    s->locks.TransWriteLockDataDirectory();
    s->locks.TransLockDataDirectory();
  }
  TDataTableLocks& table = a.locks.DataTableLocks(0);
  table.RemoveLockState(lsTransLocked);
  table.RemoveLockState(lsWriteLocked);
  EXPECT_TRUE(table.ReadLock());
  b.locks.DataTableLocks(0).RemoveLockState(lsTransLocked);
  b.locks.DataTableLocks(0).RemoveLockState(lsWriteLocked);
  EXPECT_TRUE(b.locks.DataTableLocks(0).WriteLock(true));
  EXPECT_EQ(ReadFile(dir.file("nimbra.lck")), bytes);
  // No OS lock was taken: another handle can lock everything.
  const TOSFileHandle probe = OSFileOpen(dir.file("nimbra.lck"), true, false, false, false);
  ASSERT_GT(probe, 0);
  EXPECT_TRUE(OSFileLock(probe, 0, engine->FileLockByte()));
  OSFileClose(probe);
}

TEST(LockFile, FolderWithoutLockFileThatCannotBeCreatedIsReadOnly) {
  testkit::FakeClock clock;
  auto engine = NewEngine();
  TempDir dir;
  FolderDatabase database(*engine, dir.file("missing-folder"));
  TDataDirectoryLocks locks(database);
  locks.Open();
  EXPECT_TRUE(locks.ReadOnly());
  EXPECT_NE(locks.OpenErrorCode(), 0);
  EXPECT_EQ(locks.AddDataTable("Watcher").TableID(), 1);
}

// ---- Locks between sessions and processes --------------------------------------

// The kinds of lock a session can hold on a database with table 1.
enum Kind { kLockFileRead, kLockFileWrite, kTableRead, kTableWrite, kTableTrans, kDatabaseTrans, kDatabaseTransWrite };
const char* const kKindNames[] = {"lock-file read", "lock-file write", "table read", "table write",
                                  "table transaction", "database transaction", "database transaction-write"};

// The session has opened table 1, "Watcher", before.
void Take(TDataDirectoryLocks& locks, Kind kind) {
  TDataTableLocks& table = locks.DataTableLocks(locks.FindDataTable("Watcher"));
  switch (kind) {
    case kLockFileRead: return locks.ReadLockLockFile();
    case kLockFileWrite: return locks.WriteLockLockFile();
    case kTableRead: table.ReadLock(); return;
    case kTableWrite: table.WriteLock(true); return;
    case kTableTrans: table.TransLock(); return;
    case kDatabaseTrans: return locks.TransLockDataDirectory();
    case kDatabaseTransWrite: return locks.TransWriteLockDataDirectory();
  }
}

void Release(TDataDirectoryLocks& locks, Kind kind) {
  TDataTableLocks& table = locks.DataTableLocks(locks.FindDataTable("Watcher"));
  switch (kind) {
    case kLockFileRead: return locks.ReadUnlockLockFile();
    case kLockFileWrite: return locks.WriteUnlockLockFile();
    case kTableRead: return table.ReadUnlock();
    case kTableWrite: return table.WriteUnlock(true);
    case kTableTrans: return table.TransUnlock();
    case kDatabaseTrans: return locks.TransUnlockDataDirectory();
    case kDatabaseTransWrite: return locks.TransWriteUnlockDataDirectory();
  }
}

// The code a refused request raises.
uint16_t RefusalCode(Kind kind) {
  switch (kind) {
    case kLockFileRead: return NIMBRA_LOCKREADLOCK;
    case kLockFileWrite: return NIMBRA_LOCKWRITELOCK;
    case kTableRead: return NIMBRA_READLOCK;
    case kTableWrite: return NIMBRA_WRITELOCK;
    default: return NIMBRA_TRANSLOCK;
  }
}

// Whether a lock of kind `held` held elsewhere refuses `asked`.
bool Excludes(Kind held, Kind asked) {
  static const std::map<Kind, std::vector<Kind>> refused = {
      {kLockFileRead, {kLockFileWrite}},
      {kLockFileWrite, {kLockFileRead, kLockFileWrite}},
      {kTableRead, {kTableWrite, kDatabaseTransWrite}},
      {kTableWrite, {kTableRead, kTableWrite, kTableTrans, kDatabaseTrans, kDatabaseTransWrite}},
      {kTableTrans, {kTableWrite, kTableTrans, kDatabaseTrans}},
      {kDatabaseTrans, {kTableWrite, kTableTrans, kDatabaseTrans}},
      {kDatabaseTransWrite, {kTableRead, kTableWrite, kDatabaseTransWrite}},
  };
  for (Kind k : refused.at(held)) {
    if (k == asked) return true;
  }
  return false;
}

// A forked process with its own engine and session on `folder`, taking and
// releasing locks on command ("take K", "release K").
std::unique_ptr<ChildProcess> StartHolder(const std::string& folder, bool large_files = false) {
  auto engine = std::make_shared<std::unique_ptr<TDataEngine>>();
  auto session = std::make_shared<std::unique_ptr<Session>>();
  return std::make_unique<ChildProcess>(
      [=] {
        *engine = NewEngine(large_files);
        *session = std::make_unique<Session>(**engine, folder);
        (*session)->locks.AddDataTable("Watcher");
        return std::string("ready");
      },
      [=](const std::string& command) {
        const Kind kind = static_cast<Kind>(std::stoi(command.substr(command.find(' ') + 1)));
        const uint16_t code = EngineErrorCode([&] {
          if (command.rfind("take", 0) == 0) {
            Take((*session)->locks, kind);
          } else {
            Release((*session)->locks, kind);
          }
        });
        return std::to_string(code);
      });
}

TEST(DatabaseLocks, MatrixAgainstASecondSessionAndAnotherProcess) {
  testkit::FakeClock clock;  // refused lock-file locks retry 32,768 times without waiting
  auto engine = NewEngine();
  TempDir dir;
  Session asker(*engine, dir.path());
  asker.locks.AddDataTable("Watcher");
  for (const bool forked : {false, true}) {
    Session holder_session(*engine, dir.path());
    holder_session.locks.AddDataTable("Watcher");
    std::unique_ptr<ChildProcess> holder_process;
    if (forked) {
      holder_process = StartHolder(dir.path());
      ASSERT_EQ(holder_process->Ready(), "ready");
    }
    for (int h = kLockFileRead; h <= kDatabaseTransWrite; ++h) {
      const Kind held = static_cast<Kind>(h);
      if (forked) {
        ASSERT_EQ(holder_process->Call("take " + std::to_string(h)), "0");
      } else {
        Take(holder_session.locks, held);
      }
      for (int a = kLockFileRead; a <= kDatabaseTransWrite; ++a) {
        const Kind asked = static_cast<Kind>(a);
        const std::string where = std::string(forked ? "process" : "session") + ": " + kKindNames[held] +
                                  " held, " + kKindNames[asked] + " asked";
        const uint16_t code = EngineErrorCode([&] { Take(asker.locks, asked); });
        EXPECT_EQ(code, Excludes(held, asked) ? RefusalCode(asked) : 0) << where;
        if (code == 0) Release(asker.locks, asked);
        EXPECT_EQ(asker.locks.DataTableLocks(0).LockStates(), 0) << where;
      }
      if (forked) {
        ASSERT_EQ(holder_process->Call("release " + std::to_string(h)), "0");
      } else {
        Release(holder_session.locks, held);
      }
      // Once released, every request succeeds.
      for (int a = kLockFileRead; a <= kDatabaseTransWrite; ++a) {
        const Kind asked = static_cast<Kind>(a);
        EXPECT_EQ(EngineErrorCode([&] { Take(asker.locks, asked); }), 0) << kKindNames[asked];
        Release(asker.locks, asked);
      }
    }
  }
}

// The table locks of one session meet its own states, not the OS.
TEST(DatabaseLocks, OneSessionsOwnLocks) {
  auto engine = NewEngine();
  TempDir dir;
  Session session(*engine, dir.path());
  TDataTableLocks& table = session.locks.AddDataTable("Watcher");
  EXPECT_TRUE(table.ReadLock());
  EXPECT_FALSE(table.ReadLock());
  testkit::FakeClock clock;
  clock.ClearSleeps();
  // Its own read byte would block the region forever: refused at once.
  EXPECT_EQ(EngineErrorCode([&] { table.WriteLock(true); }), NIMBRA_WRITELOCK);
  EXPECT_TRUE(clock.Sleeps().empty());
  EXPECT_EQ(table.LockStates(), lsReadLocked);
  table.ReadUnlock();
  EXPECT_TRUE(table.WriteLock(true));
  EXPECT_FALSE(table.WriteLock(true));
  EXPECT_FALSE(table.TransLock());
  EXPECT_FALSE(table.ReadLock());
  table.WriteUnlock(false);
  EXPECT_EQ(table.LockStates(), lsTransLocked);
  EXPECT_FALSE(table.WriteLock(true));  // the transaction byte was held already
  table.WriteUnlock(true);
  EXPECT_EQ(table.LockStates(), 0);
  // Under the database locks the table's own locks are no-ops.
  session.locks.TransLockDataDirectory();
  session.locks.TransWriteLockDataDirectory();
  EXPECT_EQ(table.LockStates(), lsTransLocked | lsWriteLocked);
  EXPECT_FALSE(table.ReadLock());
  EXPECT_FALSE(table.WriteLock(true));
  EXPECT_FALSE(table.TransLock());
  // An entry added under the database locks is covered by them too (its
  // table joins the whole-database transaction).
  TDataTableLocks& later = session.locks.AddDataTable("folders");
  EXPECT_EQ(later.LockStates(), lsTransLocked | lsWriteLocked);
  EXPECT_TRUE(later.DatabaseTransLocked());
  session.locks.TransWriteUnlockDataDirectory();
  session.locks.TransUnlockDataDirectory();
  EXPECT_EQ(table.LockStates(), 0);
  EXPECT_EQ(later.LockStates(), 0);
}

// A thread told to stop (a stopping server's connection) gives up a lock
// held elsewhere at its first refusal, with the lock's own error, where it
// would try again and again (here 1,000 and 32,768 times).
TEST(DatabaseLocks, AThreadToldToStopGivesUpARefusedLockAtOnce) {
  testkit::FakeClock clock;
  auto engine = NewEngine();
  engine->SetReadLockRetries(1000);
  engine->SetWriteLockRetries(1000);
  engine->SetTransLockRetries(1000);
  TempDir dir;
  Session asker(*engine, dir.path());
  asker.locks.AddDataTable("Watcher");
  Session holder(*engine, dir.path());
  holder.locks.AddDataTable("Watcher");
  std::atomic<bool> stop{true};
  const TLockWaitStop stopping(stop);
  const struct {
    Kind held, asked;
  } cases[] = {{kLockFileWrite, kLockFileRead}, {kLockFileRead, kLockFileWrite}, {kTableWrite, kTableRead},
               {kTableRead, kTableWrite},       {kDatabaseTrans, kTableTrans},   {kDatabaseTrans, kDatabaseTrans},
               {kTableRead, kDatabaseTransWrite}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kKindNames[c.held]) + " held, " + kKindNames[c.asked] + " asked");
    Take(holder.locks, c.held);
    clock.ClearSleeps();
    EXPECT_EQ(EngineErrorCode([&] { Take(asker.locks, c.asked); }), RefusalCode(c.asked));
    EXPECT_TRUE(clock.Sleeps().empty());
    Release(holder.locks, c.held);
  }
}

// The asker's lock file is open before the fork, so the holder inherits its
// descriptor (a fork shares open files whatever close-on-exec says); the
// holder's own engine locks through a descriptor of its own, which dies with
// it, so no lock outlives the holder: the asker takes every one, and a
// session opening the database afterwards takes the lock file's write lock.
TEST(DatabaseLocks, AKilledHolderLeavesEveryLock) {
  testkit::FakeClock clock;  // refused lock-file locks retry 32,768 times without waiting
  auto engine = NewEngine();
  TempDir dir;
  Session asker(*engine, dir.path());
  asker.locks.AddDataTable("Watcher");
  auto holder = StartHolder(dir.path());
  ASSERT_EQ(holder->Ready(), "ready");
  for (int h : {kLockFileWrite, kTableWrite}) {
    ASSERT_EQ(holder->Call("take " + std::to_string(h)), "0");
  }
  EXPECT_EQ(EngineErrorCode([&] { Take(asker.locks, kTableRead); }), NIMBRA_READLOCK);
  EXPECT_EQ(EngineErrorCode([&] { Take(asker.locks, kLockFileWrite); }), NIMBRA_LOCKWRITELOCK);
  ASSERT_TRUE(holder->Kill());
  for (int a = kLockFileRead; a <= kDatabaseTransWrite; ++a) {
    EXPECT_EQ(EngineErrorCode([&] { Take(asker.locks, static_cast<Kind>(a)); }), 0) << kKindNames[a];
    Release(asker.locks, static_cast<Kind>(a));
  }
  Session opened_after(*engine, dir.path());
  EXPECT_EQ(EngineErrorCode([&] { opened_after.locks.WriteLockLockFile(); }), 0);
  opened_after.locks.WriteUnlockLockFile();
}

// Each lock covers exactly its bytes: a probe handle is refused its first and
// last byte while the lock is held, and granted the bytes around it.
TEST(DatabaseLocks, LockMapInBothModes) {
  for (const bool large : {false, true}) {
    auto engine = NewEngine(large);
    const int64_t tl = engine->TransLockByte();
    const int64_t rw = engine->ReadLockByte();
    struct Case {
      Kind kind;
      int64_t first;
      int64_t length;
    };
    const Case cases[] = {
        {kLockFileWrite, tl, 65535},
        {kTableTrans, tl - 1, 1},
        {kDatabaseTrans, tl - 4096, 4096},
        {kDatabaseTransWrite, rw - 268431360, 268431360},
    };
    if (!large) {
      EXPECT_EQ(tl, 0xFFFF0000);
      EXPECT_EQ(rw - 65535, 0xFFFDF001);
      EXPECT_EQ(rw - 268431360, 0xEFFF0000);
    } else {
      EXPECT_EQ(tl, 0x7FFFFFFFFFFF0000);
      EXPECT_EQ(rw, 0x7FFFFFFFFFFEF000);
    }
    TempDir dir;
    auto holder = StartHolder(dir.path(), large);
    ASSERT_EQ(holder->Ready(), "ready");
    const TOSFileHandle probe = OSFileOpen(dir.file("nimbra.lck"), false, false, false, false);
    ASSERT_GT(probe, 0);
    auto free_byte = [&](int64_t at) {
      if (!OSFileLock(probe, at, 1)) return false;
      OSFileUnlock(probe, at, 1);
      return true;
    };
    // The table write lock: the transaction byte and the region of table 1.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (const Case& c : all) {
      ASSERT_EQ(holder->Call("take " + std::to_string(c.kind)), "0");
      EXPECT_FALSE(free_byte(c.first)) << kKindNames[c.kind] << " large " << large;
      EXPECT_FALSE(free_byte(c.first + c.length - 1)) << kKindNames[c.kind];
      EXPECT_TRUE(free_byte(c.first - 1)) << kKindNames[c.kind];
      EXPECT_TRUE(free_byte(c.first + c.length)) << kKindNames[c.kind];
      ASSERT_EQ(holder->Call("release " + std::to_string(c.kind)), "0");
    }
    ASSERT_EQ(holder->Call("take " + std::to_string(kTableWrite)), "0");
    EXPECT_FALSE(free_byte(tl - 1));
    EXPECT_FALSE(free_byte(rw - 65535));
    EXPECT_FALSE(free_byte(rw - 1));
    EXPECT_TRUE(free_byte(rw - 65536));
    EXPECT_TRUE(free_byte(rw));
    ASSERT_EQ(holder->Call("release " + std::to_string(kTableWrite)), "0");
    OSFileClose(probe);
  }
}

// Lock offsets depend on the mode: a database open in one mode refuses the
// other with 11013 naming the lock file.
TEST(DatabaseLocks, OtherModeIsRefused) {
  for (const bool holder_large : {false, true}) {
    TempDir dir;
    auto holder = StartHolder(dir.path(), holder_large);
    ASSERT_EQ(holder->Ready(), "ready");
    auto engine = NewEngine(!holder_large);
    FolderDatabase database(*engine, dir.path());
    TDataDirectoryLocks locks(database);
    std::string name;
    EXPECT_EQ(EngineErrorCode([&] { locks.Open(); }, &name), NIMBRA_OSEACCES) << holder_large;
    EXPECT_EQ(name, dir.file("nimbra.lck"));
    holder->Stop();
    auto same = NewEngine(!holder_large);
    Session session(*same, dir.path());
    EXPECT_FALSE(session.locks.ReadOnly());
  }
}

// Processes opening a fresh database at one moment agree on one lock file:
// every one sees the same slots and none reads a half-written file.
TEST(DatabaseLocks, CreationRace) {
  constexpr int kProcesses = 6;
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    for (const char* table : {"Watcher", "folders", "Searches"}) WriteFile(dir.file(std::string(table) + ".dat"), "");
    const auto results = testkit::RunTogether(kProcesses, [&](int) {
      auto engine = NewEngine();
      Session session(*engine, dir.path());
      std::string result = session.locks.ReadOnly() ? "read-only " : "";
      for (const std::string& name : SlotNames(session.locks)) result += name + ",";
      return result + std::to_string(session.locks.AddDataTable("Searches").TableID());
    });
    for (const auto& result : results) EXPECT_EQ(result.message, "folders,Searches,Watcher,2") << round;
    // The losers' drafts are gone too (hidden files included).
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 4) << round;
    EXPECT_EQ(ReadFile(dir.file("nimbra.lck")),
              LockFileBytes(1, {"folders", "Searches", "Watcher"}));
  }
}

}  // namespace
}  // namespace nimbra
