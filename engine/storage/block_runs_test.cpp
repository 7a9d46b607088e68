// The block runs' bookkeeping: which blocks they hold and where, what a
// change drops, and the budget with its least-recently-used order.
#include "engine/storage/block_runs.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace nimbra {
namespace {

constexpr int32_t kBlock = 4;

// Block n of run k is filled with the byte n.
std::vector<uint8_t> RunBytes(const TBlockRuns& Runs, int32_t Run, int32_t Count) {
  std::vector<uint8_t> bytes;
  for (int32_t i = 0; i < Count; ++i) bytes.insert(bytes.end(), kBlock, static_cast<uint8_t>(Runs.FirstOf(Run) + i));
  return bytes;
}

void Insert(TBlockRuns& Runs, int32_t Run, int32_t Count = 3) {
  Runs.Insert(Run, RunBytes(Runs, Run, Count).data(), Count);
}

TEST(BlockRunsTest, BlocksAreFoundByOffsetInTheirRun) {
  TBlockRuns runs;
  runs.Shape(3, kBlock);
  runs.SetLimit(100);
  EXPECT_EQ(runs.Find(1), nullptr);
  Insert(runs, 0);
  Insert(runs, 5, 2);  // the file's end: blocks 16 and 17 of 16..18
  for (int32_t n : {1, 2, 3, 16, 17}) {
    ASSERT_NE(runs.Find(n), nullptr) << n;
    EXPECT_EQ(runs.Find(n)[kBlock - 1], n);
  }
  for (int32_t n : {0, -1, 4, 15, 18}) EXPECT_EQ(runs.Find(n), nullptr) << n;
  Insert(runs, 5, 3);  // the file grew: the run takes the longer read
  EXPECT_EQ(runs.Find(18)[0], 18);
  EXPECT_EQ(runs.BlockCount(), 6);
  EXPECT_EQ(runs.RunCount(), 2);
}

TEST(BlockRunsTest, AChangeDropsTheRunsOfItsBlocks) {
  TBlockRuns runs;
  runs.Shape(3, kBlock);
  runs.SetLimit(100);
  for (int32_t run = 0; run < 5; ++run) Insert(runs, run);  // blocks 1..15
  runs.Drop(5, 6);  // run 1: blocks 4..6
  EXPECT_EQ(runs.Find(4), nullptr);
  EXPECT_NE(runs.Find(3), nullptr);
  EXPECT_NE(runs.Find(8), nullptr);
  runs.Drop(9, 13);
  EXPECT_EQ(runs.Find(8), nullptr);
  EXPECT_EQ(runs.Find(13), nullptr);
  EXPECT_EQ(runs.RunCount(), 1);
  runs.Clear();
  EXPECT_EQ(runs.RunCount(), 0);
  EXPECT_EQ(runs.BlockCount(), 0);
  // A new shape drops every run.
  Insert(runs, 0);
  runs.Shape(4, kBlock);
  EXPECT_EQ(runs.Find(1), nullptr);
}

// The run found last answers the next look at its blocks; once it is
// removed (dropped, made room for, cleared, or the shape changed) its blocks
// are not found in it, also while its memory waits as a spare.
TEST(BlockRunsTest, TheRunFoundLastIsForgottenWhenItGoes) {
  const std::vector<std::pair<const char*, std::function<void(TBlockRuns&)>>> removals = {
      {"drop", [](TBlockRuns& Runs) { Runs.Drop(2, 2); }},
      {"room", [](TBlockRuns& Runs) { Runs.SetLimit(3); }},
      {"clear", [](TBlockRuns& Runs) { Runs.Clear(); }},
      {"shape", [](TBlockRuns& Runs) { Runs.Shape(4, kBlock); }},
  };
  for (const auto& [name, remove] : removals) {
    TBlockRuns runs;
    runs.Shape(3, kBlock);
    runs.SetLimit(100);
    Insert(runs, 0);
    Insert(runs, 1);
    ASSERT_NE(runs.Find(2), nullptr) << name;
    EXPECT_EQ(runs.Find(3)[0], 3) << name;
    remove(runs);
    EXPECT_EQ(runs.Find(1), nullptr) << name;
    EXPECT_EQ(runs.Find(3), nullptr) << name;
    // The spare's memory serves another run: its blocks are that run's.
    Insert(runs, 2);
    const int32_t first = runs.FirstOf(2);
    EXPECT_EQ(runs.Find(2), nullptr) << name;
    ASSERT_NE(runs.Find(first), nullptr) << name;
    EXPECT_EQ(runs.Find(first)[0], first) << name;
  }
}

// A mark says a block's buffer may differ from its run; an update takes the
// written content and clears the mark; a run read anew starts unmarked.
// Blocks no run holds take neither.
TEST(BlockRunsTest, MarksFollowLentBlocksAndAnUpdateTakesTheWrittenContent) {
  TBlockRuns runs;
  runs.Shape(70, kBlock);  // two words of marks
  runs.SetLimit(1000);
  Insert(runs, 0, 70);
  Insert(runs, 1, 5);  // blocks 71..75
  auto marked = [&](int32_t n) {
    bool buffered = true;
    EXPECT_NE(runs.Find(n, &buffered), nullptr) << n;
    return buffered;
  };
  for (int32_t n : {1, 64, 65, 70, 75}) EXPECT_FALSE(marked(n)) << n;
  for (int32_t n : {64, 65, 72, 76, 200, 0}) runs.MarkBuffered(n);
  for (int32_t n : {64, 65, 72}) EXPECT_TRUE(marked(n)) << n;
  for (int32_t n : {1, 63, 66, 71, 73}) EXPECT_FALSE(marked(n)) << n;
  const std::vector<uint8_t> written(kBlock, 0xEE);
  runs.Update(65, written.data());
  runs.Update(76, written.data());  // past the file's end at the read: nothing
  EXPECT_FALSE(marked(65));
  EXPECT_EQ(runs.Find(65)[0], 0xEE);
  EXPECT_EQ(runs.Find(66)[0], 66);
  EXPECT_EQ(runs.Find(76), nullptr);
  runs.Unmark(64);
  EXPECT_FALSE(marked(64));
  Insert(runs, 1, 5);
  EXPECT_FALSE(marked(72));
}

// The least recently used run makes room; a hit moves a run to the front
// unless it is among the most recent sixteenth of the limit.
TEST(BlockRunsTest, TheLeastRecentlyUsedRunsMakeRoom) {
  TBlockRuns runs;
  runs.Shape(1, kBlock);
  runs.SetLimit(32);  // near the front: the last 2 runs linked
  for (int32_t run = 0; run < 32; ++run) Insert(runs, run, 1);
  runs.Find(1);   // far back: to the front
  runs.Find(32);  // the newest: stays
  Insert(runs, 40, 1);
  Insert(runs, 41, 1);
  EXPECT_NE(runs.Find(1), nullptr) << "the run used again stayed";
  EXPECT_EQ(runs.Find(2), nullptr);
  EXPECT_EQ(runs.Find(3), nullptr);
  EXPECT_NE(runs.Find(4), nullptr);
  EXPECT_EQ(runs.BlockCount(), 32);
  runs.SetLimit(4);
  EXPECT_EQ(runs.BlockCount(), 4);
  // A run larger than the limit is kept alone.
  runs.Shape(8, kBlock);
  runs.SetLimit(4);
  Insert(runs, 0, 8);
  EXPECT_EQ(runs.RunCount(), 1);
}

}  // namespace
}  // namespace nimbra
