/*
 * Checks the slot table through its public calls alone, with made-up addresses that are compared
 * but never dereferenced, and uses the run count to see when memory comes and goes.
 */
#include "engine/storage/buffer_slots.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

// Stand-ins for buffers: the slots only keep their addresses.
TBuffer* Fake(uintptr_t Value) { return reinterpret_cast<TBuffer*>(Value * 16); }

TEST(BufferSlotsTest, NumbersFindTheirBuffersAndNothingElse) {
  TBufferSlots slots;
  // The numbers sit on run borders: 63 is the last slot of run 0, 64 the first of run 1; 100000
  // falls in group 1, run 538, slot 32.
  const int32_t numbers[] = {1, 63, 64, 65, 127, 128, 100000, 2147483647};
  for (int32_t n : numbers) slots.Set(n, Fake(static_cast<uintptr_t>(n)));
  for (int32_t n : numbers) EXPECT_EQ(slots.Find(n), Fake(static_cast<uintptr_t>(n))) << n;
  // The positive numbers here share runs with held ones, so an empty slot answers, not a absent
  // run.
  for (int32_t n : {0, -1, -2147483647 - 1, 2, 62, 66, 99999, 100001, 2147483646}) {
    EXPECT_EQ(slots.Find(n), nullptr) << n;
  }
  slots.Set(64, Fake(7));
  EXPECT_EQ(slots.Find(64), Fake(7)) << "a new buffer takes the number's slot";
  slots.Set(0, Fake(1));
  slots.Set(-5, Fake(1));
  EXPECT_EQ(slots.Find(0), nullptr) << "no block 0 or below";
}

// A run of 64 numbers holds slots while one of its buffers is held; the
// table shrinks back with its highest run.
TEST(BufferSlotsTest, RunsComeAndGoWithTheirBuffers) {
  TBufferSlots slots;
  EXPECT_EQ(slots.RunCount(), 0);
  for (int32_t n = 1; n <= 200; ++n) slots.Set(n, Fake(static_cast<uintptr_t>(n)));
  EXPECT_EQ(slots.RunCount(), 4) << "numbers 1..200 lie in runs 0..3";
  // 1048576 >> 16 is group 16, so the groups between stay null.
  slots.Set(1 << 20, Fake(1));
  EXPECT_EQ(slots.RunCount(), 5);
  for (int32_t n = 64; n <= 127; ++n) slots.Clear(n);
  EXPECT_EQ(slots.RunCount(), 4) << "a run whose last buffer went is freed";
  EXPECT_EQ(slots.Find(100), nullptr);
  EXPECT_EQ(slots.Find(128), Fake(128));
  slots.Clear(128);
  // The second call must return before the run's count drops again, or the run would go while 129
  // to 191 are held.
  slots.Clear(128);
  EXPECT_EQ(slots.Find(129), Fake(129)) << "clearing a free slot twice changes nothing";
  slots.Clear(1 << 20);
  EXPECT_EQ(slots.RunCount(), 3);
  EXPECT_EQ(slots.Find(1 << 20), nullptr);
  slots.Set(1 << 20, Fake(1));
  // Group 0 stays allocated without runs; group 16 goes whole.
  slots.ClearAll();
  EXPECT_EQ(slots.RunCount(), 0);
  EXPECT_EQ(slots.Find(1), nullptr);
  EXPECT_EQ(slots.Find(1 << 20), nullptr);
  slots.Set(5, Fake(5));
  slots.Set(1 << 20, Fake(6));
  EXPECT_EQ(slots.Find(5), Fake(5)) << "an emptied table takes buffers again";
  EXPECT_EQ(slots.Find(1 << 20), Fake(6));
  EXPECT_EQ(slots.RunCount(), 2);
}

}  // namespace
}  // namespace nimbra
