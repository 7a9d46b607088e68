// The block cache through a real table and cursor: a miss that finds the
// table changed by another process, as the session's change detection, the
// cursor's kind and the table's read-only mark decide; and the engine's
// buffer settings, which bound the caches of a real table's files.
#include "engine/storage/buffered_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/buffered_file_test_fixture.h"
#include "testkit/allocation_watch.h"
#include "testkit/bound_cursor.h"
#include "testkit/index_table.h"
#include "testkit/test_database.h"

namespace nimbra::buffered_file_test {
namespace {

// The engine with fault files and a table on a memory database: its lock
// file stays away from the fault records. A cursor bound to the table takes
// the table's exclusive mode.
struct MemoryDatabaseTable {
  explicit MemoryDatabaseTable(std::string_view TableName) : table_(db_.Directory(), std::string(TableName)) {}
  std::unique_ptr<TDataCursor> BindCursor(bool Exclusive) {
    table_.SetExclusive(Exclusive);
    return std::make_unique<testkit::BoundCursor>(table_, testkit::BindOptions{.Unpositioned = true});
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  std::shared_ptr<testkit::FaultPlan> plan_ = testkit::InstallFaultFiles(engine_);
  testkit::TestDatabase db_{engine_, "Memory"};
  TDataTable table_;
};

// A table whose read lock reports another process's change.
class ChangedTable : public TDataTable {
 public:
  using TDataTable::TDataTable;
  bool ReadLockTable() override {
    ++calls;
    return true;
  }
  int calls = 0;
};

using BlockCacheTableTest = BlockCacheFixture<MemoryDatabaseTable>;

TEST_F(BlockCacheTableTest, AMissThatFindsTheTableChangedAsksTheCallerToRetry) {
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict change detection" : "lock on miss");
    Open(5, 8);
    ChangedTable changed(db_.Directory(), "orders");
    db_.Session().SetStrictChangeDetection(strict);
    testkit::TestBlockFile file(changed, kBlock, 8);
    file.SetFileName(path_);
    file.OpenTestFile();
    testkit::BoundCursor cursor(changed, {.Unpositioned = true});
    plan_->ClearRecords();
    TBuffer* b = nullptr;
    EXPECT_EQ(file.GetBuffer(&cursor, 0, 2, false, 0, b), strict);
    EXPECT_EQ(b != nullptr, strict);
    EXPECT_EQ(changed.calls, strict ? 0 : 1);
    EXPECT_EQ(Records(FaultOp::Read).size(), strict ? 1u : 0u);
    file.PutBuffer(b);
    // An exclusive cursor or a read-only table takes no lock.
    changed.SetMarkedReadOnly(true);
    testkit::BoundCursor read_only(changed, {.Unpositioned = true});
    EXPECT_TRUE(file.GetBuffer(&read_only, 0, 3, false, 0, b));
    file.PutBuffer(b);
    EXPECT_EQ(changed.calls, strict ? 0 : 1);
  }
}

// The engine's buffer settings bound the caches; they are no sizes to
// allocate: with the counts and sizes at their 32-bit maximum a table is
// created, opened and written with no allocation of a megabyte.
TEST(BlockCacheSettings, BufferCountsAreNotAllocatedUpFront) {
  if (!testkit::AllocationSizesObservable()) GTEST_SKIP() << "needs the address sanitizer's hooks";
  testkit::TempDir dir;
  TDataEngine engine;
  for (auto set : {&TDataEngine::SetMaxDataBufferCount, &TDataEngine::SetMaxDataBufferSize,
                   &TDataEngine::SetMaxIndexBufferCount, &TDataEngine::SetMaxIndexBufferSize,
                   &TDataEngine::SetMaxBlobBufferCount, &TDataEngine::SetMaxBlobBufferSize})
    (engine.*set)(INT32_MAX);
  {
    testkit::TestDatabase db(engine, dir.path());
    const size_t largest = testkit::LargestAllocationDuring([&] {
      testkit::IndexTable table(db.Directory(), {.Index = testkit::KeyIndex("ByI", {1}, true)});
      for (int32_t i = 1; i <= 20; ++i) table.Insert({.I = i, .S = "", .T = "", .J = 0, .INull = false});
      table.Reopen();
    });
    EXPECT_LT(largest, size_t{1} << 20);
  }
  engine.Reset();
}

}  // namespace
}  // namespace nimbra::buffered_file_test
