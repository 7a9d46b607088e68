// Cursors on a table others change: restarts when a page fetch finds
// another process's (or session's) change, in processes, sessions and
// threads; the refresh when another cursor of the same session changes the
// table; the strict change detection's read lock; and no read lock left
// behind by any operation, also one that raises.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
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
#include "engine/storage/btree_counters.h"
#include "engine/storage/data_file.h"
#include "testkit/engine_error_code.h"
#include "testkit/index_table.h"
#include "testkit/lock_probe.h"
#include "testkit/scenario.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"
#include "testkit/tree_check.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
using testkit::IndexTable;
using testkit::Scenario;

constexpr int kKeys = 600;  // I = 1..600 in records 1..600, six leaves and more

std::unique_ptr<TDataEngine> NewEngine() {
  auto engine = std::make_unique<TDataEngine>();
  engine->SetReadLockRetries(3);
  engine->SetWriteLockRetries(3);
  engine->Initialize("nimbra.lck");
  return engine;
}

testkit::IndexTableSpec Spec() {
  return {.Name = "Shared", .Index = testkit::KeyIndex("ByI", {1}, true), .Shared = true};
}

// Creates the table and answers the last key of its first leaf.
int32_t CreateTable(TDataEngine& Engine, const std::string& Folder) {
  testkit::TestDatabase db(Engine, Folder, "Lager");
  IndexTable table(db.Directory(), Spec());
  table.Batch([&] {
    for (int i = 1; i <= kKeys; ++i) table.Insert({.I = i, .S = "", .T = "", .J = 0});
  });
  const TTreeWalk walk = testkit::WalkIndex(table.Cursor(), 1);
  const std::vector<uint8_t>& last = walk.Levels.back()[0].LastKey;
  return static_cast<int32_t>(((uint32_t{last[1]} << 24) | (uint32_t{last[2]} << 16) | (uint32_t{last[3]} << 8) |
                               last[4]) ^ 0x80000000u);
}

// One session's user of the table: a writer ("grow", "empty From To") or a
// reader with a small index cache ("walk", "find I", "next"), answering the
// restarts its operation took and the I of the record it stands on.
class Actor {
 public:
  Actor(TDataEngine& Engine, const std::string& Folder) : db_(Engine, Folder, "Lager") {
    cursor_ = std::make_unique<TDataCursor>(db_.Directory(), false);
    cursor_->SetTableName("Shared");
    cursor_->OpenCursor(false, false);
    cursor_->SetIndexPos(1);
  }

  std::string Run(const std::string& Command) {
    if (Command == "walk") return Walk();
    if (Command.rfind("find ", 0) == 0) return Measured([&] { Find(std::stoi(Command.substr(5))); });
    if (Command == "next") return Measured([&] { Next(); });
    if (Command.rfind("change ", 0) == 0) return Change(Command.substr(7));
    return "unknown " + Command;
  }

 private:
  int32_t CurrentI() {
    int32_t value = 0;
    bool blank = false;
    cursor_->GetPhysicalField(1, cursor_->CurrentRecordBuffer(), reinterpret_cast<uint8_t*>(&value), blank);
    return value;
  }
  std::string Measured(const std::function<void()>& Step) {
    const uint32_t before = cursor_->DataTable().BTreeCounters().Restarts;
    Step();
    return "restarts " + std::to_string(cursor_->DataTable().BTreeCounters().Restarts - before) + " at " +
           std::to_string(CurrentI());
  }
  // Every record from the first, as GetNextRecord reads them.
  std::string Walk() {
    int count = 0;
    cursor_->SetToBegin();
    for (Next(); !cursor_->IsEOF(); Next()) ++count;
    return "walked " + std::to_string(count);
  }
  void Find(int32_t I) {
    std::vector<uint8_t> record(cursor_->DataTable().RecordSize(), 0);
    cursor_->PutPhysicalField(1, record.data(), reinterpret_cast<const uint8_t*>(&I), false);
    cursor_->Find(false, record.data(), 0, false, 0, nullptr);
  }
  // As GetNextRecord moves: from before the first record to the first,
  // else one on, under the read lock or change check.
  void Next() {
    cursor_->ReadLockOrCheckChanges();
    if (cursor_->IsBOF())
      cursor_->GotoFirst();
    else
      cursor_->MoveBy(1);
    cursor_->RefreshCurrentRecord(1);
    cursor_->VerifyCurrentRecord(1);
    cursor_->ReadUnlockTable();
  }
  // "grow": 300 keys after the last, splitting leaves and the root;
  // "From To": the keys From..To deleted (leaves emptied and merged).
  std::string Change(const std::string& What) {
    cursor_->CloseCursor(false);
    {
      IndexTable::OpenExisting existing;
      IndexTable table(db_.Directory(), Spec(), existing);
      if (What == "grow") {
        table.Batch([&] {
          for (int i = kKeys + 1; i <= kKeys + 300; ++i) table.Insert({.I = i, .S = "", .T = "", .J = 0});
        });
      } else {
        const size_t space = What.find(' ');
        const int from = std::stoi(What.substr(0, space));
        const int to = std::stoi(What.substr(space + 1));
        table.Batch([&] {
          for (int record = from; record <= to; ++record) table.Delete(record);
        });
      }
    }
    cursor_->OpenCursor(false, false);
    cursor_->SetIndexPos(1);
    return "changed";
  }

  testkit::TestDatabase db_;
  std::unique_ptr<TDataCursor> cursor_;
};

struct ActorSlot {
  std::shared_ptr<std::unique_ptr<TDataEngine>> engine = std::make_shared<std::unique_ptr<TDataEngine>>();
  std::shared_ptr<std::unique_ptr<Actor>> actor = std::make_shared<std::unique_ptr<Actor>>();

  // A reader keeps three index pages cached at most.
  Scenario::Setup Setup(const std::string& Folder, TDataEngine* Shared, bool SmallCache) const {
    return [engine = engine, actor = actor, Folder, Shared, SmallCache] {
      if (Shared == nullptr) *engine = NewEngine();
      TDataEngine& e = Shared != nullptr ? *Shared : **engine;
      if (SmallCache) e.SetMaxIndexBufferCount(3);
      *actor = std::make_unique<Actor>(e, Folder);
      return std::string("ready");
    };
  }
  Scenario::Handler Handler() const {
    return [actor = actor](const std::string& Command) {
      if (Command == "close") {
        actor->reset();
        return std::string("closed");
      }
      return (*actor)->Run(Command);
    };
  }
};

enum class Where { Processes, Sessions, Threads };

// B walks the table (its small cache keeps only the last pages), A grows
// the table; B's search restarts once and finds its key. B stands on the
// last key of the first leaf; A deletes every key of that leaf; B's next
// move restarts once and ends on the next key that is left.
void RestartsOnceAndEndsOnTheModelsRecords(Where Place) {
  auto engine = NewEngine();
  testkit::TempDir dir;
  const int32_t last_of_first_leaf = CreateTable(*engine, dir.path());
  Scenario scenario;
  ActorSlot a, b;
  TDataEngine* shared = Place == Where::Processes ? nullptr : engine.get();
  auto add = [&](const char* Name, const ActorSlot& Slot, bool SmallCache) {
    const Scenario::Setup setup = Slot.Setup(dir.path(), shared, SmallCache);
    switch (Place) {
      case Where::Processes: return scenario.AddProcess(Name, setup, Slot.Handler());
      case Where::Sessions: return scenario.AddSession(Name, setup, Slot.Handler());
      case Where::Threads: return scenario.AddThread(Name, setup, Slot.Handler());
    }
    return std::string();
  };
  ASSERT_EQ(add("A", a, false), "ready");
  ASSERT_EQ(add("B", b, true), "ready");
  const std::string k = std::to_string(last_of_first_leaf);
  const auto mismatches = scenario.Run({
      {"B", "walk", "walked " + std::to_string(kKeys)},
      {"A", "change grow", "changed"},
      {"B", "find " + k, "restarts 1 at " + k},
      {"A", "change 1 " + k, "changed"},
      {"B", "next", "restarts 1 at " + std::to_string(last_of_first_leaf + 1)},
      {"B", "walk", "walked " + std::to_string(kKeys + 300 - last_of_first_leaf)},
      {"A", "close", "closed"},
      {"B", "close", "closed"},
  });
  EXPECT_TRUE(mismatches.empty()) << ::testing::PrintToString(mismatches);
}

TEST(CursorRestarts, AcrossProcesses) { RestartsOnceAndEndsOnTheModelsRecords(Where::Processes); }
TEST(CursorRestarts, AcrossTwoSessionsOfOneProcess) { RestartsOnceAndEndsOnTheModelsRecords(Where::Sessions); }
TEST(CursorRestarts, AcrossTwoThreads) { RestartsOnceAndEndsOnTheModelsRecords(Where::Threads); }

// ---- A walk's runs of records ------------------------------------------------------------

int32_t FieldOf(TDataCursor& Cursor, const std::vector<uint8_t>& Record, uint16_t Field) {
  int32_t value = 0;
  bool blank = false;
  Cursor.GetPhysicalField(Field, Record.data(), reinterpret_cast<uint8_t*>(&value), blank);
  return value;
}

// A walk reads its records from runs of the data file, many records ahead
// of its position. Another session's change of records the runs already
// hold (one in the run of the walk's position, one further on) shows at the
// walk's next lock: every read under strict detection, else the next
// refresh. A budget of a few records keeps a run or two at a time.
TEST(WalkRuns, AnotherSessionsChangeShowsAtTheNextLock) {
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict change detection" : "lock on miss");
    testkit::TempDir dir;
    const std::unique_ptr<TDataEngine> engine = NewEngine();
    engine->SetMaxDataBufferSize(4 * 4096);
    CreateTable(*engine, dir.path());
    testkit::TestDatabase reading(*engine, dir.path(), "Lager");
    testkit::TestDatabase writing(*engine, dir.path(), "Lager");
    reading.Session().SetStrictChangeDetection(strict);
    IndexTable reader(reading.Directory(), Spec(), IndexTable::OpenExisting{});
    IndexTable writer(writing.Directory(), Spec(), IndexTable::OpenExisting{});
    TDataCursor& walk = reader.Cursor();
    std::vector<uint8_t> record(walk.RecordSize());
    walk.SetToBegin();
    for (int i = 1; i <= 100; ++i) {
      ASSERT_EQ(walk.GetNextRecord(record.data()), kRecordRead);
      ASSERT_EQ(FieldOf(walk, record, 1), i);
    }
    writer.Replace(103, {.I = 103, .S = "", .T = "", .J = 7});
    writer.Replace(400, {.I = 400, .S = "", .T = "", .J = 8});
    if (!strict) walk.Refresh();
    for (int i = 101; i <= kKeys; ++i) {
      ASSERT_EQ(walk.GetNextRecord(record.data()), kRecordRead);
      ASSERT_EQ(FieldOf(walk, record, 1), i);
      const int32_t expected = i == 103 ? 7 : (i == 400 ? 8 : 0);
      EXPECT_EQ(FieldOf(walk, record, 4), expected) << i;
    }
    EXPECT_EQ(walk.GetNextRecord(record.data()), NIMBRA_EOF);
    EXPECT_GT(walk.DataTable().DataFile().BlockRuns().RunCount(), 0);
  }
}

// ---- One session, two cursors ------------------------------------------------------------

class CursorResyncTest : public ::testing::Test {
 protected:
  // Records with I = 2, 4, ..., 60; the writer (the table's own cursor)
  // and the reader share the session's table.
  CursorResyncTest() {
    table_.Batch([&] {
      for (int i = 2; i <= 60; i += 2) table_.Insert({.I = i, .S = "", .T = "", .J = 0});
    });
    reader_.SetTableName("Shared");
    reader_.OpenCursor(false, false);
    reader_.SetIndexPos(1);
  }
  std::vector<uint8_t> Key(int32_t I) { return table_.Key(table_.Record({.I = I, .S = "", .T = "", .J = 0})); }
  int32_t ReaderI() {
    int32_t value = 0;
    bool blank = false;
    reader_.RefreshCurrentRecord(0);
    reader_.GetPhysicalField(1, reader_.CurrentRecordBuffer(), reinterpret_cast<uint8_t*>(&value), blank);
    return value;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  IndexTable table_{db_.Directory(), Spec()};
  TDataCursor reader_{db_.Directory(), false};
};

TEST_F(CursorResyncTest, AnotherCursorsInsertAndDeleteShowAtTheNextRead) {
  const std::vector<uint8_t> begin = Key(20);
  const std::vector<uint8_t> end = Key(38);
  reader_.SetRange(true, begin.data(), 1, end.data(), 1);
  ASSERT_EQ(reader_.RecordCount(), 10);
  ASSERT_TRUE(reader_.Find(true, Key(30).data(), 0, false, 0, nullptr));
  table_.Insert({.I = 25, .S = "", .T = "", .J = 0});
  EXPECT_TRUE(reader_.ReadLockOrCheckChanges());
  reader_.ReadUnlockTable();
  EXPECT_EQ(reader_.RecordCount(), 11);
  EXPECT_EQ(ReaderI(), 30) << "still on its record";
  EXPECT_EQ(reader_.RecordNumber(), 7);
  table_.Delete(15);  // the record holding 30
  EXPECT_TRUE(reader_.ReadLockOrCheckChanges());
  reader_.ReadUnlockTable();
  EXPECT_EQ(ReaderI(), 32) << "the next record, as a nearest search finds it";
  EXPECT_EQ(reader_.RecordCount(), 10);
}

// A move reads the leaf it stands on again once another cursor changed it,
// even without a refresh in between: onto a key inserted after the
// position, past a deleted neighbour, back onto a neighbour's new key.
TEST_F(CursorResyncTest, AMoveSeesAnotherCursorsChangeOfItsLeaf) {
  struct Case {
    const char* Name;
    int32_t StandOn;
    int32_t Step;
    std::function<void()> Change;
    int32_t Expected;
  };
  const std::vector<Case> cases = {
      {"insert after", 20, 1, [&] { table_.Insert({.I = 21, .S = "", .T = "", .J = 0}); }, 21},
      {"key changed before", 40, -1, [&] { table_.Replace(19, {.I = 39, .S = "", .T = "", .J = 0}); }, 39},  // record 19 holds 38
      {"delete after", 50, 1, [&] { table_.Delete(26); }, 54},  // record 26 holds 52
      {"two steps", 10, 2, [&] { table_.Insert({.I = 11, .S = "", .T = "", .J = 0}); }, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(reader_.Find(true, Key(c.StandOn).data(), 0, false, 0, nullptr));
    reader_.MoveBy(1);
    reader_.MoveBy(-1);  // a move that stayed in the leaf took the cursor back
    ASSERT_EQ(ReaderI(), c.StandOn);
    c.Change();
    reader_.MoveBy(c.Step);
    EXPECT_EQ(ReaderI(), c.Expected);
  }
}

// A range walk takes a record as inside the range without reading its key
// only while nothing it knows that from moved: a record stood on is checked
// again once another cursor moved its key or the range's bounds changed.
TEST_F(CursorResyncTest, ARecordIsCheckedAgainstTheRangeOnceItsKeyOrTheRangeMoved) {
  struct Case {
    const char* Name;
    std::function<void()> Change;
    int32_t Low, High;  // the range after the change
  };
  const std::vector<uint8_t> low = Key(32);
  const std::vector<uint8_t> high = Key(36);
  const std::vector<Case> cases = {
      {"key moved out", [&] { table_.Replace(15, {.I = 61, .S = "", .T = "", .J = 0}); }, 20, 38},
      {"range narrowed",
       [&] { reader_.SetRange(true, low.data(), 1, high.data(), 1, TCursorPlacement::CallerPlaces); }, 32, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t> begin = Key(20);
    const std::vector<uint8_t> end = Key(38);
    reader_.SetRange(true, begin.data(), 1, end.data(), 1);
    reader_.SetToBegin();
    std::vector<uint8_t> record(reader_.RecordSize());
    while (reader_.GetNextRecord(record.data()) == kRecordRead && ReaderI() < 30) {
    }
    ASSERT_EQ(reader_.PhysicalRecordNumber(), 15);  // holding 30
    c.Change();
    reader_.RefreshCurrentRecord(0);
    reader_.VerifyCurrentRecord(0);
    ASSERT_FALSE(reader_.IsBOF() && reader_.IsEOF());
    EXPECT_NE(reader_.PhysicalRecordNumber(), 15);
    EXPECT_GE(ReaderI(), c.Low);
    EXPECT_LE(ReaderI(), c.High);
    reader_.ResetRange();
    table_.Replace(15, {.I = 30, .S = "", .T = "", .J = 0});
  }
}

// With strict change detection a read takes the table read lock even when
// every page it needs is cached: another session's write lock refuses it.
TEST_F(CursorResyncTest, StrictDetectionTakesTheReadLockForEveryRead) {
  ASSERT_TRUE(reader_.Find(true, Key(30).data(), 0, false, 0, nullptr));  // a warm cache
  testkit::TestDatabase other(engine_, dir_.path(), "Other");
  TDataCursor writer(other.Directory(), false);
  writer.SetTableName("Shared");
  writer.OpenCursor(false, false);
  engine_.SetReadLockRetries(1);
  writer.DataTable().WriteLockTable();
  EXPECT_TRUE(reader_.Find(true, Key(30).data(), 0, false, 0, nullptr)) << "no lock needed";
  db_.Session().SetStrictChangeDetection(true);
  EXPECT_EQ(EngineErrorCode([&] { reader_.Find(true, Key(30).data(), 0, false, 0, nullptr); }), NIMBRA_READLOCK);
  writer.DataTable().WriteUnlockTable();
  EXPECT_TRUE(reader_.Find(true, Key(30).data(), 0, false, 0, nullptr));
}

// After every operation, also one that raises, no read lock of the reader
// is left: neither in its session's state nor as a byte of the lock file.
TEST_F(CursorResyncTest, NoOperationLeavesAReadLock) {
  TDataTableLocks& entry = *reader_.DataTable().DataTableLocks();
  const std::string lock_file = dir_.file("nimbra.lck");
  auto no_lock_left = [&](const std::string& What) {
    EXPECT_EQ(entry.LockStates(), 0) << What;
    EXPECT_FALSE(testkit::FirstHeldLock(lock_file, entry.RegionOffset(), 65535).has_value()) << What;
  };
  std::array<uint16_t, kMaxKeyFields> fields{1};
  const std::vector<uint8_t> begin = Key(20);
  const std::vector<uint8_t> end = Key(38);
  const std::vector<uint8_t> record = table_.Record({.I = 44, .S = "", .T = "", .J = 0});
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"Find", [&] { reader_.Find(true, Key(30).data(), 0, true, 0, nullptr); }},
      {"Locate", [&] { reader_.Locate(1, fields, record.data(), false, 0, nullptr); }},
      {"SetRange", [&] { reader_.SetRange(true, begin.data(), 1, end.data(), 1); }},
      {"SetToRecordNumber", [&] { reader_.SetToRecordNumber(3); }},
      {"ForceRefresh", [&] { reader_.ForceRefresh(); }},
      {"ResetRange", [&] { reader_.ResetRange(); }},
      {"SetToEnd", [&] { reader_.SetToEnd(); }},
      {"SetToBegin", [&] { reader_.SetToBegin(); }},
      {"SetIndexPos", [&] { reader_.SetIndexPos(0); }},
      {"SetIndexName", [&] { reader_.SetIndexName("ByI"); }},
      {"SetIndexName raising", [&] { reader_.SetIndexName("Nothing"); }},
      {"DumpIndex", [&] { reader_.DumpIndex(1); }},
      {"VerifyIndexPage", [&] { reader_.VerifyIndexPage(reader_.GetRootPageNumber(), nullptr, 30); }},
      {"VerifyIndexKey", [&] { reader_.VerifyIndexKey(Key(30).data(), 15); }},
      {"Refresh", [&] { reader_.Refresh(); }},
      {"ReadTextIndexParams", [&] { reader_.ReadTextIndexParams(); }},
      {"statistics", [&] {
         int32_t a = 0, b = 0, c = 0, d = 0, e = 0;
         reader_.GetIndexSpaceStats(1, a, b, c, d, e);
       }},
  };
  for (const bool strict : {true, false}) {
    db_.Session().SetStrictChangeDetection(strict);
    for (const auto& [name, operation] : operations) {
      // Cold caches: misses take the read lock without strict detection.
      reader_.DataTable().FreeBuffers(false, false, false);
      EngineErrorCode(operation);
      no_lock_left(std::string(name) + (strict ? ", strict" : ""));
    }
  }
  // A damaged index raises in the middle of a search.
  reader_.DataTable().SetRootPageNumber(1, 999);
  db_.Session().SetStrictChangeDetection(true);
  EXPECT_EQ(EngineErrorCode([&] { reader_.Find(true, Key(30).data(), 0, false, 0, nullptr); }), NIMBRA_INDEXCORRUPT);
  no_lock_left("a search that raises");
}

}  // namespace
}  // namespace nimbra
