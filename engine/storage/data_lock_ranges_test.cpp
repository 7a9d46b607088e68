/*
 * Checks the computed lock regions twice per lock mode: against pinned offsets, then by locking
 * them on a newly created file and probing what is held.
 */
#include "engine/storage/data_lock_ranges.h"

#include <gtest/gtest.h>

#include "engine/storage/data_lock_ranges_test_fixture.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/storage_engine.h"
#include "testkit/lock_probe.h"
#include "testkit/temp_dir.h"

namespace nimbra::data_lock_ranges_test {
namespace {

using testkit::FirstHeldLock;
using testkit::HeldRange;

// Each region is locked on a real data file and found held, exactly, by
// the probe; unlocked, it is free again.
TEST(DataLockRanges, RegionsLandOnTheLockMap) {
  // In normal mode the top byte is 0xFFFFFFFF, so record 1 is at 0xFFFFFFFE and the table range
  // starts 200000000 below the top. Semaphore 1 is the byte just before that range.
  const Expected cases[] = {
      {false, {0xFFFFFFFE, 1}, {0xF4143DFF, 200000000}, {0xF4143DFE, 1}},
      {true, {0x7FFFFFFFFFFFFFFE, 1}, {0x7FFFFFFFFFFFFFFF - 1000000000, 1000000000}, {0x7FFFFFFFFFFFFFFF - 1000000000 - 1, 1}},
  };
  for (const Expected& c : cases) {
    testkit::TempDir dir;
    TStorageEngine engine;
    engine.SetLargeFileSupport(c.LargeFiles);
    // The mode is chosen first, because the regions below are read from the map set here.
    engine.SetLimitsAndLockMap();
    const TLockRegion regions[] = {RecordLockRegion(engine, 1), TableLockRegion(engine),
                                   SemaphoreLockRegion(engine, 1)};
    EXPECT_EQ(regions[0], c.Record1);
    EXPECT_EQ(regions[1], c.Table);
    EXPECT_EQ(regions[2], c.Semaphore1);

    TEngineFile file(engine);
    file.SetFileName(dir.file("t.dat"));
    file.CreateFile();
    for (const TLockRegion& r : regions) {
      ASSERT_TRUE(file.LockRegion(r.Offset, r.Length, true));
      EXPECT_EQ(FirstHeldLock(dir.file("t.dat"), r.Offset, r.Length), (HeldRange{r.Offset, r.Length}));
      EXPECT_FALSE(FirstHeldLock(dir.file("t.dat"), r.Offset + r.Length, 1).has_value());
      // Must be released before the next region: the byte after semaphore 1 is the table range's
      // first byte, and the check above expects it free.
      ASSERT_TRUE(file.LockRegion(r.Offset, r.Length, false));
      EXPECT_FALSE(FirstHeldLock(dir.file("t.dat"), r.Offset, r.Length).has_value());
    }
    file.CloseFile();
  }
}

}  // namespace
}  // namespace nimbra::data_lock_ranges_test
