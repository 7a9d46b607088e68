// The data file's record, table and semaphore locks on the fixture table,
// opened as a real table in both lock modes, each held exactly where the
// lock map pins it.
#include "engine/storage/data_lock_ranges.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_lock_ranges_test_fixture.h"
#include "testkit/fixture_table.h"
#include "testkit/lock_probe.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::data_lock_ranges_test {
namespace {

using testkit::FirstHeldLock;
using testkit::HeldRange;

// The data file's own record, table and semaphore locks on the fixture
// table land at the pinned offsets in both modes, seen through the probe.
TEST(DataLockRangesTable, TheDataFilesLocksLandAtThePinnedOffsets) {
  testkit::TempDir dir;
  testkit::WriteFixtureTable(dir.path());
  const std::string path = dir.file("Moebel.dat");
  for (const Expected& c : {Expected{false, {0xFFFFFFFE, 1}, {0xF4143DFF, 200000000}, {0xF4143DFE, 1}},
                            Expected{true, {0x7FFFFFFFFFFFFFFE, 1}, {0x7FFFFFFFC46535FF, 1000000000},
                                     {0x7FFFFFFFC46535FE, 1}}}) {
    SCOPED_TRACE(c.LargeFiles ? "large files" : "normal");
    TDataEngine engine;
    engine.SetLargeFileSupport(c.LargeFiles);
    {
      testkit::TestDatabase db(engine, dir.path());
      TDataTable table(db.Directory(), "Moebel");
      table.OpenTable(false, TTableOpenChecks::None);
      TDataFile& file = table.DataFile();
      // Exactly the region is held: its bytes, not the ones beside it.
      const auto held_exactly = [&](const TLockRegion& r) {
        EXPECT_EQ(FirstHeldLock(path, r.Offset, r.Length), (HeldRange{r.Offset, r.Length}));
        EXPECT_FALSE(FirstHeldLock(path, r.Offset - 1, 1).has_value());
        EXPECT_FALSE(FirstHeldLock(path, r.Offset + r.Length, 1).has_value());
      };
      ASSERT_TRUE(file.LockRecord(1));
      held_exactly(c.Record1);
      ASSERT_TRUE(file.UnlockRecord(1));
      ASSERT_TRUE(file.LockTable());
      held_exactly(c.Table);
      ASSERT_TRUE(file.UnlockTable());
      ASSERT_TRUE(file.LockSemaphore(1));
      held_exactly(c.Semaphore1);
      ASSERT_TRUE(file.UnlockSemaphore(1));
      EXPECT_FALSE(FirstHeldLock(path, c.Semaphore1.Offset, c.Record1.Offset + 1 - c.Semaphore1.Offset).has_value());
      table.CloseTable(false, false);
    }
    engine.Reset();
  }
}

}  // namespace
}  // namespace nimbra::data_lock_ranges_test
