// Filters and the table read lock between sessions, threads and processes:
// every filter operation leaves the read lock as its caller had it; a long
// record-by-record evaluation lets another process's writer in, and a
// record that writer deleted before the evaluation reached it is left out;
// two sessions filter one table on two threads while a third appends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/filter/expression_filter.h"
#include "engine/filter/testkit/filter_differential.h"
#include "testkit/child.h"
#include "testkit/engine_error_code.h"
#include "testkit/random_table.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

bool ReadLocked(TDataCursor& C) {
  const TDataTableLocks* locks = C.DataTable().DataTableLocks();
  return locks != nullptr && locks->HasLockState(lsReadLocked);
}

bool Fails(void*, TDataCursor&, uint16_t, const uint8_t*, int32_t N) {
  if (N >= 3) throw std::runtime_error("callback failed");
  return true;
}

class FilterLockTest : public ::testing::TestWithParam<bool> {
 protected:
  FilterLockTest() {
    engine_.Initialize("nimbra.lck");
    db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
    db_->Session().SetStrictChangeDetection(GetParam());
    table_ = std::make_unique<testkit::RandomTable>(db_->Directory(), testkit::RandomTableOptions{.Seed = 3, .Rows = 400});
  }
  ~FilterLockTest() override {
    table_.reset();
    db_.reset();
  }
  TDataCursor& c() { return table_->Cursor(); }

  testkit::TempDir dir_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<testkit::RandomTable> table_;
};

INSTANTIATE_TEST_SUITE_P(Detection, FilterLockTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Strict" : "Stamps"; });

// With the caller holding the read lock and without: after each operation,
// also one that raises, the lock is as it was.
TEST_P(FilterLockTest, EveryFilterOperationLeavesTheReadLockAsItWas) {
  engine_.SetMaxReadLockCount(7);
  for (bool held : {false, true}) {
    if (held) c().ReadLockTable();
    ASSERT_EQ(ReadLocked(c()), held);
    const std::function<void()> operations[] = {
        [&] { AddFilter(c(), {.FilterExpr = "Qty * 2 > 40"}); },
        [&] { c().Filters().ActivateFilter(0); },
        [&] { AddFilter(c(), {.FilterExpr = "Cat = 3 AND Title = 'Tisch'"}); },
        [&] { c().Filters().ActivateFilter(0); },
        [&] { c().Filters().DeactivateFilter(0); },
        [&] { EXPECT_NE(testkit::EngineErrorCode([&] { AddFilter(c(), {.FilterExpr = "Nope = 1"}); }), 0); },
        [&] {
          const int32_t h = AddFilter(c(), {.FilterCallBack = Fails});
          EXPECT_THROW(c().Filters().ActivateFilter(h), std::runtime_error);
        },
        [&] { c().Filters().DropFilter(0); },
    };
    int step = 0;
    for (const auto& operation : operations) {
      operation();
      EXPECT_EQ(ReadLocked(c()), held) << "operation " << step << (held ? " (held)" : "");
      ++step;
    }
    if (held) c().ReadUnlockTable();
  }
}

// Process A evaluates a callback filter record by record; at a record
// where A holds no read lock, process B deletes the last record and appends
// one. B finishes while A's evaluation runs, and A leaves the deleted
// record out.
TEST(FilterProcessesTest, ALongEvaluationLetsAnotherProcessWrite) {
  testkit::TempDir dir;
  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  engine.SetMaxReadLockCount(20);
  testkit::TestDatabase db(engine, dir.path());
  testkit::RandomTable table(db.Directory(), {.Seed = 5, .Rows = 600});
  TDataCursor& a = table.Cursor();
  const int32_t last = a.PhysicalRecordsUsed();
  struct State {
    std::string folder;
    int32_t last = 0;
    bool ran = false;
    testkit::ChildResult child;
  } state{dir.path(), last, false, {}};
  auto callback = [](void* Data, TDataCursor& C, uint16_t, const uint8_t*, int32_t N) {
    auto& s = *static_cast<State*>(Data);
    if (!s.ran && N > 20 && !ReadLocked(C)) {
      s.ran = true;
      s.child = testkit::RunInChild([&] {
        TDataEngine other;
        other.SetWriteLockRetries(3);
        other.Initialize("nimbra.lck");
        testkit::TestDatabase db_b(other, s.folder);
        auto b = testkit::OpenTableCursor(db_b.Directory(), "Artikel", {.Exclusive = false, .IndexPos = 255});
        // The append first: a delete first would hand its slot to it.
        testkit::Row fresh(*b);
        fresh.Set("Id", 999999);
        b->AppendRecord(fresh.data());
        b->SetToPhysicalRecordNumber(s.last);
        testkit::Row row(*b);
        if (b->GetCurrentRecord(row.data(), false) != 0) return std::string("no record");
        if (b->PhysicalRecordNumber() != s.last) return std::string("not on the last record");
        b->DeleteRecord(row.data());
        return std::string("written");
      });
    }
    return true;
  };
  const int32_t handle = AddFilter(a, {.ClientData = &state, .FilterCallBack = callback});
  // The evaluation reads the records from the file, a cluster at a time.
  a.FreeBuffers(false, false, false);
  a.Filters().ActivateFilter(handle);
  ASSERT_TRUE(state.ran);
  EXPECT_EQ(state.child.message, "written");
  EXPECT_FALSE(a.Filters().FindFilter(handle).FilterBitmap().BitSet(last));
}

// Two sessions on two threads filter one table while a third appends; at
// the end both agree with a direct evaluation.
TEST(FilterThreadsTest, TwoSessionsFilterWhileAThirdAppends) {
  testkit::TempDir dir;
  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  {
    testkit::TestDatabase db(engine, dir.path());
    testkit::RandomTable table(db.Directory(), {.Seed = 9, .Rows = 200});
  }
  std::atomic<bool> failed{false};
  std::mutex message_lock;
  std::string message;
  auto fail = [&](const std::string& What) {
    std::lock_guard<std::mutex> guard(message_lock);
    message += What + "\n";
    failed = true;
  };
  std::atomic<bool> appending{true};
  auto reader = [&](const char* Text) {
    try {
      testkit::TestDatabase db(engine, dir.path());
      auto cursor = testkit::OpenTableCursor(db.Directory(), "Artikel", {.Exclusive = false, .IndexPos = 1});
      const int32_t handle = AddFilter(*cursor, {.FilterExpr = Text});
      cursor->Filters().ActivateFilter(handle);
      for (int round = 0; round < 20 || appending; ++round) {
        WalkVisible(*cursor, round % 2 == 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (round > 2000) break;
      }
      cursor->Refresh();
      if (WalkVisible(*cursor, true) != DirectEvaluation(*cursor, Text, false, false)) fail("differs");
    } catch (const std::exception& e) {
      fail(e.what());
    }
  };
  std::thread first(reader, "Cat = 3");
  std::thread second(reader, "Qty > 50 OR Title = 'Tisch'");
  std::thread writer([&] {
    try {
      testkit::TestDatabase db(engine, dir.path());
      auto cursor = testkit::OpenTableCursor(db.Directory(), "Artikel", {.Exclusive = false});
      for (int32_t i = 0; i < 60; ++i) {
        testkit::Row row(*cursor);
        row.Set("Id", 5000 + i).Set("Serial", 5000 + i).Set("Cat", i % 5).Set("Qty", i).Set("Title", i % 2 ? "Tisch" : "Lampe");
        cursor->AppendRecord(row.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } catch (const std::exception& e) {
      fail(e.what());
    }
    appending = false;
  });
  writer.join();
  first.join();
  second.join();
  EXPECT_FALSE(failed) << message;
}

}  // namespace
}  // namespace nimbra
