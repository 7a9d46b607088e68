// The lock protocol of the record operations between two users of one
// table, each case run with the users in two processes, as two sessions of
// one process, and as two sessions on two threads (the thread variant runs
// under tsan): pessimistic and optimistic edits, a record deleted under an
// edit, unique-key races, appends at once, the table lock, a killed holder,
// semaphores, and a reader that sees the writer's changes at its next read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "testkit/deadline.h"
#include "testkit/engine_error_code.h"
#include "testkit/record_table.h"
#include "testkit/scenario.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::Row;
using testkit::Scenario;

constexpr const char* kTable = "Artikel";

std::unique_ptr<TDataEngine> NewEngine() {
  auto engine = std::make_unique<TDataEngine>();
  engine->Initialize("nimbra.lck");
  return engine;
}

// The table's read and write locks are taken and given back by every
// change: writers at once wait for each other, and a polling waiter can
// miss the short gaps between another writer's appends for all its
// retries (a loaded machine gave 10227 after 2,000 of 3 ms). A racing
// writer that must get its records in therefore runs a refused append
// again, until the tests' deadline.
template <typename Step>
void RetriedWhileTableLocked(Step&& Run) {
  const testkit::Deadline deadline;
  for (;;) {
    try {
      Run();
      return;
    } catch (const ENIMBRAEngineError& e) {
      const uint16_t code = e.ErrorCode();
      const bool table_lock = code == NIMBRA_READLOCK || code == NIMBRA_WRITELOCK || code == NIMBRA_TRANSLOCK;
      if (!table_lock || deadline.Passed()) throw;
    }
  }
}

void CreateTable(TDataEngine& Engine, const std::string& Folder, int32_t Records) {
  testkit::TestDatabase db(Engine, Folder);
  testkit::CreateRecordTable(db.Directory(),
                             {.Name = kTable,
                              .Fields = {{.Name = "Id", .DataType = kTypeInteger}, {.Name = "Titel", .Length = 30}},
                              .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}});
  auto cursor = testkit::OpenTableCursor(db.Directory(), kTable, {.Exclusive = false});
  for (int32_t id = 1; id <= Records; ++id) {
    Row row(*cursor);
    row.Set("Id", id).Set("Titel", "Artikel " + std::to_string(id));
    cursor->AppendRecord(row.data());
  }
}

// One user of the table: a session, a shared cursor on the primary index
// and the record buffer it works on. Its commands answer "ok", a value, or
// the engine error code raised.
class User {
 public:
  User(TDataEngine& Engine, const std::string& Folder) : db_(Engine, Folder) {
    db_.Session().SetLockRetries(3);
    db_.Session().SetLockWait(5);
    cursor_ = testkit::OpenTableCursor(db_.Directory(), kTable, {.Exclusive = false});
    row_ = std::make_unique<Row>(*cursor_);
  }
  ~User() {
    row_.reset();
    cursor_.reset();
  }

  std::string Run(const std::string& Command) {
    const size_t space = Command.find(' ');
    const std::string verb = Command.substr(0, space);
    const std::string arg = space == std::string::npos ? "" : Command.substr(space + 1);
    std::string result = "ok";
    const uint16_t code = testkit::EngineErrorCode([&] { result = Do(verb, arg); });
    return code != 0 ? std::to_string(code) : result;
  }

 private:
  std::string Do(const std::string& Verb, const std::string& Arg) {
    TDataCursor& c = *cursor_;
    if (Verb == "protocol") c.DataSession().SetLockProtocol(Arg == "optimistic" ? lpOptimistic : lpPessimistic);
    if (Verb == "strict") c.DataSession().SetStrictChangeDetection(true);
    if (Verb == "read") return Read(std::stoi(Arg));
    if (Verb == "reread") return Code(c.GetCurrentRecord(row_->data(), false));
    if (Verb == "edit") return Code(c.GetCurrentRecord(row_->data(), true));
    if (Verb == "modify") {
      row_->Set("Titel", Arg);
      c.ModifyRecord(row_->data());
    }
    if (Verb == "cancel") c.CancelRecord();
    if (Verb == "delete") c.DeleteRecord(row_->data());
    if (Verb == "append") Append(std::stoi(Arg), Arg, false);
    if (Verb == "race-append") Append(std::stoi(Arg), Arg, true);
    if (Verb == "locktable") c.LockTable();
    if (Verb == "unlocktable") c.UnlockTable();
    if (Verb == "sem") return c.LockSemaphore(std::stoi(Arg)) ? "true" : "false";
    if (Verb == "unsem") return c.UnlockSemaphore(std::stoi(Arg)) ? "true" : "false";
    if (Verb == "next") return Next();
    if (Verb == "count") return Count();
    if (Verb == "locks") return Locks();
    if (Verb == "probe") return Probe();
    if (Verb == "sound") return Sound();
    return "ok";
  }

  static std::string Code(uint16_t Result) { return Result == 0 ? "ok" : std::to_string(Result); }

  // The cursor on the record with that Id, read into the buffer (after the
  // table read lock's change detection: others' changes are seen).
  std::string Read(int32_t Id) {
    cursor_->Refresh();
    Row key(*cursor_);
    key.Set("Id", Id);
    return cursor_->Find(false, key.data(), 0, false, 0, row_->data()) ? "ok" : "missing";
  }
  // "append N" one record; "append N-M" the records N..M. "race-append"
  // the same as a racing writer, which runs a refused append again.
  void Append(int32_t From, const std::string& Arg, bool Racing) {
    const size_t dash = Arg.find('-');
    const int32_t to = dash == std::string::npos ? From : std::stoi(Arg.substr(dash + 1));
    for (int32_t id = From; id <= to; ++id) {
      Row row(*cursor_);
      row.Set("Id", id).Set("Titel", "neu");
      if (Racing) {
        RetriedWhileTableLocked([&] { cursor_->AppendRecord(row.data()); });
      } else {
        cursor_->AppendRecord(row.data());
      }
    }
  }
  std::string Next() {
    const uint16_t result = cursor_->GetNextRecord(row_->data());
    return result == 0 ? std::to_string(row_->Int("Id")) : std::to_string(result);
  }
  std::string Count() {
    cursor_->Refresh();
    return std::to_string(cursor_->TotalRecordCount());
  }
  // The locks this user's table holds.
  std::string Locks() {
    TDataTable& table = cursor_->DataTable();
    for (int32_t n = 1; n <= table.PhysicalRecordsUsed(); ++n)
      if (table.CheckForRecordLock(n)) return "record " + std::to_string(n);
    if (table.TableIsLocked()) return "table";
    if (table.DataTableLocks() != nullptr && table.DataTableLocks()->LockStates() != 0) return "lock-file";
    return "none";
  }
  // What another process would see held on the table, by anyone.
  std::string Probe() {
    const std::vector<std::string> held = testkit::HeldTableLocks(cursor_->DataTable());
    return held.empty() ? "none" : held.front();
  }
  std::string Sound() {
    cursor_->Refresh();
    const testkit::TableState state = testkit::CaptureState(*cursor_);
    return state.Errors.empty() ? "sound " + std::to_string(state.RecordCount) : state.Errors.front();
  }

  testkit::TestDatabase db_;
  std::unique_ptr<TDataCursor> cursor_;
  std::unique_ptr<Row> row_;
};

enum class Kind { Processes, Sessions, Threads };

// A scenario of users named A, B, ... on one table, of the given kind.
class Users {
 public:
  Users(Kind How, int Count, int32_t Records) {
    engine_ = NewEngine();
    CreateTable(*engine_, dir_.path(), Records);
    for (int i = 0; i < Count; ++i) {
      const std::string name(1, static_cast<char>('A' + i));
      auto user = std::make_shared<std::unique_ptr<User>>();
      auto own_engine = std::make_shared<std::unique_ptr<TDataEngine>>();
      TDataEngine* shared = How == Kind::Processes ? nullptr : engine_.get();
      const std::string folder = dir_.path();
      Scenario::Setup setup = [user, own_engine, shared, folder] {
        if (shared == nullptr) *own_engine = NewEngine();
        *user = std::make_unique<User>(shared != nullptr ? *shared : **own_engine, folder);
        return std::string("ready");
      };
      Scenario::Handler handler = [user](const std::string& Command) {
        if (Command == "close") {
          user->reset();
          return std::string("closed");
        }
        return (*user)->Run(Command);
      };
      std::string ready;
      if (How == Kind::Processes) ready = scenario_.AddProcess(name, setup, handler);
      if (How == Kind::Sessions) ready = scenario_.AddSession(name, setup, handler);
      if (How == Kind::Threads) ready = scenario_.AddThread(name, setup, handler);
      EXPECT_EQ(ready, "ready") << name;
      names_.push_back(name);
    }
  }
  ~Users() {
    for (const std::string& name : names_) scenario_.Call(name, "close");
  }

  Scenario& scenario() { return scenario_; }
  std::vector<std::string> Run(const std::vector<Scenario::Step>& Steps) { return scenario_.Run(Steps); }

 private:
  testkit::TempDir dir_;
  std::unique_ptr<TDataEngine> engine_;
  Scenario scenario_;
  std::vector<std::string> names_;
};

const std::string kLockFailed = std::to_string(NIMBRA_RECLOCKFAILED);
const std::string kChanged = std::to_string(NIMBRA_KEYORRECDELETED);
const std::string kKeyViolation = std::to_string(NIMBRA_KEYVIOL);

class RecordLocksTest : public ::testing::TestWithParam<Kind> {};

TEST_P(RecordLocksTest, PessimisticEdit) {
  Users users(GetParam(), 2, 3);
  EXPECT_EQ(users.Run({{"A", "read 1", "ok"},
                       {"B", "read 1", "ok"},
                       {"A", "edit", "ok"},
                       {"B", "edit", kLockFailed},
                       {"B", "locks", "none"},
                       {"A", "modify Esstisch", "ok"},
                       {"B", "edit", kChanged},
                       {"B", "reread", "ok"},
                       {"B", "edit", "ok"},
                       {"B", "cancel", "ok"},
                       {"A", "locks", "none"},
                       {"A", "probe", "none"}}),
            std::vector<std::string>{});
}

TEST_P(RecordLocksTest, OptimisticModify) {
  Users users(GetParam(), 2, 3);
  EXPECT_EQ(users.Run({{"A", "protocol optimistic", "ok"},
                       {"B", "protocol optimistic", "ok"},
                       {"A", "read 2", "ok"},
                       {"B", "read 2", "ok"},
                       {"A", "edit", "ok"},
                       {"B", "edit", "ok"},
                       {"A", "modify Stuhl", "ok"},
                       {"B", "modify Hocker", kChanged},
                       {"B", "locks", "none"},
                       {"A", "locks", "none"},
                       {"B", "probe", "none"}}),
            std::vector<std::string>{});
}

TEST_P(RecordLocksTest, AnEditOfADeletedRecord) {
  Users users(GetParam(), 2, 3);
  EXPECT_EQ(users.Run({{"A", "read 2", "ok"},
                       {"B", "read 2", "ok"},
                       {"A", "delete", "ok"},
                       {"B", "edit", kChanged},
                       {"B", "locks", "none"},
                       {"B", "count", "2"}}),
            std::vector<std::string>{});
}

TEST_P(RecordLocksTest, TheTableLockHoldsOffAppends) {
  Users users(GetParam(), 2, 3);
  EXPECT_EQ(users.Run({{"A", "locktable", "ok"},
                       {"B", "append 10", kLockFailed},
                       {"B", "count", "3"},
                       {"A", "unlocktable", "ok"},
                       {"B", "append 10", "ok"},
                       {"A", "count", "4"},
                       {"A", "locks", "none"}}),
            std::vector<std::string>{});
}

TEST_P(RecordLocksTest, Semaphores) {
  Users users(GetParam(), 2, 1);
  EXPECT_EQ(users.Run({{"A", "sem 1", "true"},
                       {"B", "sem 1", "false"},
                       {"A", "unsem 1", "true"},
                       {"B", "sem 1", "true"},
                       {"B", "unsem 1", "true"},
                       {"A", "sem 0", "false"}}),
            std::vector<std::string>{});
}

// B stands on record 2; A appends and deletes B's neighbour: B's next read
// (under the strict change detection's read lock) steps over the deleted
// record and counts A's.
TEST_P(RecordLocksTest, AReaderSeesTheWritersChangesAtItsNextRead) {
  Users users(GetParam(), 2, 5);
  EXPECT_EQ(users.Run({{"B", "strict", "ok"},
                       {"B", "read 2", "ok"},
                       {"A", "append 9", "ok"},
                       {"A", "read 3", "ok"},
                       {"A", "delete", "ok"},
                       {"B", "next", "4"},
                       {"B", "count", "5"},
                       {"B", "next", "5"},
                       {"B", "next", "9"}}),
            std::vector<std::string>{});
}

// Races behind the barrier: processes and threads.
class RecordRacesTest : public ::testing::TestWithParam<Kind> {};

TEST_P(RecordRacesTest, AUniqueKeyRaceLetsOneIn) {
  Users users(GetParam(), 2, 3);
  for (int32_t id = 100; id < 105; ++id) {
    SCOPED_TRACE(id);
    const std::vector<std::string> replies =
        users.scenario().Together({{"A", "race-append " + std::to_string(id)}, {"B", "race-append " + std::to_string(id)}});
    std::vector<std::string> sorted = replies;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{kKeyViolation, "ok"}));
    EXPECT_EQ(users.scenario().Call("A", "count"), std::to_string(3 + id - 99));
    EXPECT_EQ(users.scenario().Call("B", "sound"), "sound " + std::to_string(3 + id - 99));
  }
}

TEST_P(RecordRacesTest, ThreeWritersAppendAtOnce) {
  Users users(GetParam(), 3, 0);
  const std::vector<std::string> replies = users.scenario().Together(
      {{"A", "race-append 1-20"}, {"B", "race-append 101-120"}, {"C", "race-append 201-220"}});
  EXPECT_EQ(replies, (std::vector<std::string>{"ok", "ok", "ok"}));
  EXPECT_EQ(users.scenario().Call("C", "sound"), "sound 60");
  for (const char* id : {"1", "20", "101", "120", "201", "220"}) EXPECT_EQ(users.scenario().Call("A", std::string("read ") + id), "ok");
}

TEST(RecordLocks, AKilledHolderLeavesItsRecordLock) {
  Users users(Kind::Processes, 2, 3);
  EXPECT_EQ(users.Run({{"A", "read 1", "ok"},
                       {"A", "edit", "ok"},
                       {"B", "read 1", "ok"},
                       {"B", "edit", kLockFailed},
                       {"A", "kill", "*"},
                       {"B", "edit", "ok"},
                       {"B", "modify nach dem Absturz", "ok"},
                       {"B", "sound", "sound 3"}}),
            std::vector<std::string>{});
}

std::string KindName(const ::testing::TestParamInfo<Kind>& Info) {
  return Info.param == Kind::Processes ? "Processes" : Info.param == Kind::Sessions ? "Sessions" : "Threads";
}

INSTANTIATE_TEST_SUITE_P(Users, RecordLocksTest, ::testing::Values(Kind::Processes, Kind::Sessions, Kind::Threads),
                         KindName);
INSTANTIATE_TEST_SUITE_P(Users, RecordRacesTest, ::testing::Values(Kind::Processes, Kind::Threads), KindName);

}  // namespace
}  // namespace nimbra
