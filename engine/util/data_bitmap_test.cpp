/*
 * Tests a bitmap whose bits are numbered from 1 to its bit count, first on small hand-worked cases
 * and then against simple models. The searches take a position by reference, start beside it and
 * move it to the bit they find, so repeated calls walk the set. The randomized test applies one
 * operation at a time to the bitmap and to a vector of flags, then compares each bit, the total
 * and the searches before going on. The last test uses a sorted list of numbers as its model,
 * because the set is large and mostly thinly filled. In both, a hint is carried from one lookup to
 * the next and must not change an answer.
 */
#include "engine/util/data_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace nimbra {
namespace {

// The count is set before the bits, because a bit number above the current count is outside the
// range SetBit accepts.
TDataBitmap WithBits(int32_t count, std::initializer_list<int32_t> bits) {
  TDataBitmap b;
  b.SetBitCount(count);
  for (int32_t bit : bits) b.SetBit(bit);
  return b;
}

TEST(DataBitmap, SearchesWalkBothWays) {
  TDataBitmap b = WithBits(40, {3, 35});
  int32_t v = 0;
  ASSERT_TRUE(b.NextBitSet(v));
  EXPECT_EQ(v, 3);
  ASSERT_TRUE(b.NextBitSet(v));
  EXPECT_EQ(v, 35);
  EXPECT_FALSE(b.NextBitSet(v));
  EXPECT_EQ(v, 35);  // unchanged on false
  // 41 is one past the count, so the backward search looks at bit 40 too. Starting at 40 would
  // leave that bit out.
  v = 41;
  ASSERT_TRUE(b.PriorBitSet(v));
  EXPECT_EQ(v, 35);
  ASSERT_TRUE(b.PriorBitSet(v));
  EXPECT_EQ(v, 3);
  EXPECT_FALSE(b.PriorBitSet(v));
  EXPECT_EQ(v, 3);
}

TEST(DataBitmap, WholeWordShortcutsAndTheEdgeOfTheLastWord) {
  TDataBitmap full;
  full.SetBitCount(64);
  full.SetBits();
  int32_t v = 0;
  ASSERT_TRUE(full.NextBitsSet(v, 40));
  EXPECT_EQ(v, 40);
  // Counting back from 65, bit 64 is the first hit, so the 40th is 64 - 39 = 25.
  v = 65;
  ASSERT_TRUE(full.PriorBitsSet(v, 40));
  EXPECT_EQ(v, 25);

  TDataBitmap b;
  b.SetBitCount(40);
  b.NotBits();
  // A total above 40 here would mean that NotBits had also turned on storage beyond the bit count.
  EXPECT_EQ(b.TotalBitsSet(), 40);
  v = 0;
  EXPECT_FALSE(b.NextBitClear(v));
  // An empty 40-bit set has clear bits 1..40 only, never 41..64.
  TDataBitmap empty;
  empty.SetBitCount(40);
  // After 30 come the ten clear bits 31..40, so asking for the eleventh fails and leaves v at 30.
  // The next call relies on that and reaches 40 with its tenth.
  v = 30;
  EXPECT_FALSE(empty.NextBitsClear(v, 11));
  ASSERT_TRUE(empty.NextBitsClear(v, 10));
  EXPECT_EQ(v, 40);
  EXPECT_EQ(TDataBitmap().TotalBitsSet(), 0);
  v = 0;
  EXPECT_FALSE(TDataBitmap().NextBitClear(v));
  EXPECT_FALSE(b.NextBitsSet(v, 0));  // NumBits < 1
}

TEST(DataBitmap, ShrinkingClearsTheBitsAboveTheNewCount) {
  TDataBitmap b = WithBits(40, {3, 10});
  b.SetBitCount(8);
  EXPECT_TRUE(b.BitSet(3));
  // Growing back to 40 must not revive bit 10, which was dropped at count 8. Bit 3 was inside the
  // smaller count and survives both steps.
  b.SetBitCount(40);
  EXPECT_FALSE(b.BitSet(10));
  EXPECT_TRUE(b.BitSet(3));
  EXPECT_EQ(b.TotalBitsSet(), 1);
  b.SetBitCount(0);
  b.SetBitCount(40);
  EXPECT_EQ(b.TotalBitsSet(), 0);
}

TEST(DataBitmap, ShorterSourceReadsAsZeros) {
  TDataBitmap a = WithBits(100, {1, 50, 99});
  TDataBitmap shorter = WithBits(10, {1, 2});
  TDataBitmap b = a;
  // {1, 50, 99} or {1, 2} gives {1, 2, 50, 99}. The AND then clears 50 and 99, which lie past the
  // source's ten bits and so count as zeros there.
  b.OrBits(shorter);
  EXPECT_EQ(b.TotalBitsSet(), 4);
  b.AndBits(shorter);
  EXPECT_EQ(b.TotalBitsSet(), 2);
  a.Assign(shorter);
  // Assign takes over the source's count as well as its bits, unlike the operations above, which
  // keep the target's count.
  EXPECT_EQ(a.BitCount(), 10);
  EXPECT_EQ(a.TotalBitsSet(), 2);
}

// In a debug build each statement must die with a message containing "outside", and it does so in
// a child process, leaving b untouched. In a release build the statements simply run here, so the
// calls must then leave the total at 1 and BitSet(-1) must return false.
TEST(DataBitmapDeathTest, BitNumbersOutsideTheRangeAreACallersError) {
  TDataBitmap b = WithBits(40, {40});
  EXPECT_DEBUG_DEATH(b.SetBit(41), "outside");
  EXPECT_DEBUG_DEATH(b.ClearBit(0), "outside");
  EXPECT_DEBUG_DEATH(EXPECT_FALSE(b.BitSet(-1)), "outside");
  EXPECT_EQ(b.TotalBitsSet(), 1);
}

// Every operation against a plain vector of flags, on counts that are and
// are not multiples of 32, with growing and shrinking, NumBits > 1 and both
// directions. The model holds one byte per bit (not std::vector<bool>, whose
// bit proxies made the model's side most of the test's time in the
// sanitizer build).
TEST(DataBitmap, MatchesAPlainVectorOfBools) {
  // The fixed seed repeats the same sequence on each run with the same standard library, so a
  // failing round can be reproduced.
  std::mt19937 random(20261212);
  auto pick = [&](int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(random);
  };
  using Model = std::vector<char>;  // one flag per bit, index 0 unused
  auto resize = [](Model& m, int32_t count) { m.resize(static_cast<size_t>(count) + 1, false); };
  // Returns the n-th index, counting from `from` itself, whose flag equals want, or -1 when the
  // walk leaves 1..size-1. With flags 3 and 7 set, from 1 in steps of 1 with n = 2 gives 7. The
  // bitmap's searches exclude their start, so callers pass start + 1 or start - 1.
  auto nth = [](const Model& m, int32_t from, int32_t step, int32_t n, bool want) -> int32_t {
    const char* flags = m.data();
    const int32_t size = static_cast<int32_t>(m.size());
    for (int32_t i = from; i >= 1 && i < size; i += step) {
      if ((flags[i] != 0) == want && --n == 0) return i;
    }
    return -1;
  };
  // Built in ascending order (dense or sparse by density), in random order
  // bit by bit, or as one list.
  auto random_set = [&](int32_t count, TDataBitmap& bitmap, Model& model) {
    bitmap.SetBitCount(count);
    bitmap.ClearBits();
    model.assign(static_cast<size_t>(count) + 1, false);
    const int density = pick(0, 3);  // empty, sparse, half, dense
    std::vector<int32_t> bits;
    for (int32_t i = 1; i <= count; ++i) {
      // The chances are none, 1 in 61, 1 in 2 and 9 in 10 for densities 0 to 3.
      const bool on = density == 0   ? false
                      : density == 3 ? pick(0, 9) != 0
                                     : pick(0, density == 1 ? 60 : 1) == 0;
      if (on) bits.push_back(i);
    }
    const int order = pick(0, 2);
    if (order > 0) std::shuffle(bits.begin(), bits.end(), random);
    // The model is marked before the out-of-range entries are appended, since count + 1 would
    // index past its end.
    for (int32_t bit : bits) model[static_cast<size_t>(bit)] = true;
    if (order == 2) {
      bits.push_back(0);  // outside the set: ignored
      bits.push_back(count + 1);
      if (!bits.empty()) bits.push_back(bits.front());  // a repeat
      bitmap.SetBitList(bits);
    } else {
      for (int32_t bit : bits) bitmap.SetBit(bit);
    }
  };

  for (int round = 0; round < 300; ++round) {
    // The counts sit on and beside multiples of 32, where a bitmap stored in words is most likely
    // to go wrong, and 0 covers the empty set.
    const int32_t counts[] = {0, 1, 31, 32, 33, 64, 65, 100, 128, 200, 700};
    TDataBitmap bitmap, other;
    Model model, other_model;
    random_set(counts[pick(0, 10)], bitmap, model);
    random_set(counts[pick(0, 10)], other, other_model);
    for (int step = 0; step < 40; ++step) {
      const int32_t count = bitmap.BitCount();
      // Ops 11 to 13 redraw the other bitmap. Ops 1 and 2 end up there too when the count is 0, as
      // there is no valid bit to pick.
      const int op = pick(0, 13);
      if (op == 0) {
        const int32_t n = pick(0, 800);
        bitmap.SetBitCount(n);
        // Only bits within both counts carry over. Going from 100 to 800 leaves 101..800 clear,
        // and going from 100 to 31 loses 32..100.
        const int32_t keep = std::min(n, count);
        Model next(static_cast<size_t>(n) + 1, false);
        for (int32_t i = 1; i <= keep; ++i)
          next[static_cast<size_t>(i)] = model[static_cast<size_t>(i)];
        model = next;
      } else if (op <= 2 && count > 0) {
        const int32_t bit = pick(1, count);
        (op == 1 ? bitmap.SetBit(bit) : bitmap.ClearBit(bit));
        model[static_cast<size_t>(bit)] = op == 1;
      } else if (op == 3 || op == 4 || op == 5) {
        // The loop covers the target's own bits, so longer sources are cut off and shorter ones
        // read as false past their end. For XOR that leaves the target's upper bits as they were.
        for (int32_t i = 1; i <= count; ++i) {
          const bool src =
              i < static_cast<int32_t>(other_model.size()) && other_model[static_cast<size_t>(i)];
          const bool mine = model[static_cast<size_t>(i)];
          model[static_cast<size_t>(i)] = op == 3   ? (mine && src)
                                          : op == 4 ? (mine || src)
                                                    : (mine != src);
        }
        if (op == 3) bitmap.AndBits(other);
        if (op == 4) bitmap.OrBits(other);
        if (op == 5) bitmap.XorBits(other);
      } else if (op == 6) {
        bitmap.NotBits();
        for (int32_t i = 1; i <= count; ++i)
          model[static_cast<size_t>(i)] = !model[static_cast<size_t>(i)];
      } else if (op == 7) {
        const bool on = pick(0, 1) == 1;
        (on ? bitmap.SetBits() : bitmap.ClearBits());
        for (int32_t i = 1; i <= count; ++i) model[static_cast<size_t>(i)] = on;
      } else if (op == 8) {
        bitmap.Assign(other);
        model = other_model;
      } else if (op == 9) {
        // The edges of a run from bit 1: the highest set bit cleared, the
        // lowest clear bit set.
        int32_t v = count + 1;
        if (bitmap.PriorBitSet(v)) {
          bitmap.ClearBit(v);
          model[static_cast<size_t>(v)] = false;
        }
        // If the set is exactly 1..5, the step above clears 5, and this one finds 5 as the lowest
        // clear bit and sets it again. When it is skipped, the run stays one shorter.
        v = 0;
        if (pick(0, 1) == 1 && bitmap.NextBitClear(v)) {
          bitmap.SetBit(v);
          model[static_cast<size_t>(v)] = true;
        }
      } else if (op == 10) {
        // The round trip through a copy and a move must change nothing, so the model is left
        // alone.
        TDataBitmap copy(bitmap);
        bitmap = std::move(copy);
      } else {
        random_set(counts[pick(0, 10)], other, other_model);
      }
      resize(model, bitmap.BitCount());
      SCOPED_TRACE("op " + std::to_string(op) + " step " + std::to_string(step) + " count " +
                   std::to_string(count) + " -> " + std::to_string(bitmap.BitCount()));

      // Compare everything after each step.
      ASSERT_EQ(bitmap.BitCount() + 1, static_cast<int32_t>(model.size()));
      int32_t total = 0;
      // Zero can stand for "no difference" because bit numbers start at 1.
      int32_t first_wrong = 0;
      for (int32_t i = 1; i <= bitmap.BitCount(); ++i) {
        const bool want = model[static_cast<size_t>(i)] != 0;
        if (first_wrong == 0 && bitmap.BitSet(i) != want) first_wrong = i;
        total += want ? 1 : 0;
      }
      ASSERT_EQ(first_wrong, 0) << "round " << round << ": the first bit that differs";
      ASSERT_EQ(bitmap.TotalBitsSet(), total);
      // BitSetNear from wherever the last search left its hint: walks up,
      // down and at random.
      std::size_t hint = static_cast<std::size_t>(pick(0, 800));
      auto near_wrong = [&](int32_t i) { return bitmap.BitSetNear(i, hint) != (model[static_cast<size_t>(i)] != 0); };
      for (int32_t i = 1; i <= bitmap.BitCount(); ++i) ASSERT_FALSE(near_wrong(i)) << "up " << i;
      for (int32_t i = bitmap.BitCount(); i >= 1; --i) ASSERT_FALSE(near_wrong(i)) << "down " << i;
      // An empty bitmap is skipped, because pick(1, 0) would be an invalid range for the
      // distribution.
      for (int probe = 0; probe < 20 && bitmap.BitCount() > 0; ++probe) {
        const int32_t i = pick(1, bitmap.BitCount());
        ASSERT_FALSE(near_wrong(i)) << "at random " << i;
      }
      // FirstSetNear over a run of numbers (up, down, at random, some
      // outside 1..BitCount), walked either way from wherever the hint is:
      // each run stop is the next number whose bit is set.
      std::vector<int32_t> numbers;
      const int32_t bits = bitmap.BitCount();
      for (int32_t i = 1; i <= bits; ++i) numbers.push_back(i);
      if (pick(0, 1) == 0) std::reverse(numbers.begin(), numbers.end());
      // The extra numbers reach from -2 to three past the count, and they keep the list non-empty
      // even for an empty bitmap.
      for (int extra = 0; extra < 30; ++extra) numbers.push_back(pick(-2, bits + 3));
      // Positions start at 1 so that an unsigned backward walk can end at 0 without wrapping
      // around.
      const auto last = static_cast<uint32_t>(numbers.size()) + 1;  // positions 1..size, 0 and last beyond
      auto number_of = [&](uint32_t at) { return numbers[at - 1]; };
      auto is_set = [&](int32_t v) { return v >= 1 && v <= bits && model[static_cast<size_t>(v)] != 0; };
      for (const bool forward : {true, false}) {
        const uint32_t to = forward ? last : 0;
        uint32_t from = forward ? 1 : last - 1;
        hint = static_cast<std::size_t>(pick(0, 800));
        // With hits at positions 2 and 5, a forward walk asks from 1, 3 and 6 and expects 2, 5 and
        // then `to`, which stands for "no more".
        while (from != to) {
          uint32_t expected = from;
          while (expected != to && !is_set(number_of(expected))) forward ? ++expected : --expected;
          const uint32_t found = bitmap.FirstSetNear(from, to, number_of, hint);
          ASSERT_EQ(found, expected) << (forward ? "forward from " : "backward from ") << from;
          // Stepping on from `to` would pass the loop's end condition and read positions outside
          // the list.
          if (found == to) break;
          from = forward ? found + 1 : found - 1;
        }
      }
      for (int probe = 0; probe < 6; ++probe) {
        // Both ends are included: 0 puts the whole set ahead of the start, and count + 1 puts the
        // whole set behind it.
        const int32_t start = pick(0, bitmap.BitCount() + 1);
        const int32_t n = pick(1, 40);
        int32_t v = start;
        const int32_t next_set = nth(model, start + 1, 1, n, true);
        ASSERT_EQ(bitmap.NextBitsSet(v, n), next_set != -1);
        // A failed search must leave v at its start, even if it passed some matching bits before
        // running out.
        ASSERT_EQ(v, next_set != -1 ? next_set : start);
        v = start;
        const int32_t next_clear = nth(model, start + 1, 1, n, false);
        ASSERT_EQ(bitmap.NextBitsClear(v, n), next_clear != -1);
        ASSERT_EQ(v, next_clear != -1 ? next_clear : start);
        v = start;
        const int32_t prior_set = nth(model, std::min(start - 1, bitmap.BitCount()), -1, n, true);
        ASSERT_EQ(bitmap.PriorBitsSet(v, n), prior_set != -1);
        ASSERT_EQ(v, prior_set != -1 ? prior_set : start);
      }
    }
  }
}

// A short key range over a large table stays sparse; edits in the middle of
// a large sparse set, and sets grown past the sparse limit, turn it dense
// with the same bits.
TEST(DataBitmap, LargeSetsKeepTheirBitsAcrossForms) {
  std::mt19937 random(77);
  constexpr int32_t kCount = 200000;
  for (const int32_t listed : {10, 2000, 6000, 20000}) {
    SCOPED_TRACE(listed);
    TDataBitmap bitmap;
    bitmap.SetBitCount(kCount);
    bitmap.SetBits();
    std::vector<int32_t> bits;
    for (int32_t i = 0; i < listed; ++i) bits.push_back(1 + static_cast<int32_t>(random() % kCount));
    // The expected list is copied first, because SetBitList empties the vector it is given. The
    // draws can repeat, so duplicates are removed from the copy.
    std::vector<int32_t> expected = bits;
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    TDataBitmap list;
    list.SetBitCount(kCount);
    list.SetBitList(bits);
    EXPECT_TRUE(bits.empty());
    // A full set ANDed with the list must come out as exactly the listed bits.
    bitmap.AndBits(list);
    // Edits in the middle, then every bit read back in both directions.
    const int32_t cleared = expected[expected.size() / 2];
    bitmap.ClearBit(cleared);
    expected.erase(std::find(expected.begin(), expected.end(), cleared));
    // Finds the lowest number not in the set. All smaller ones are present, so it is inserted at
    // index added - 1, and the size returns to what it was before the clearing.
    int32_t added = 1;
    while (std::binary_search(expected.begin(), expected.end(), added)) ++added;
    bitmap.SetBit(added);
    expected.insert(std::lower_bound(expected.begin(), expected.end(), added), added);
    ASSERT_EQ(bitmap.TotalBitsSet(), static_cast<int32_t>(expected.size()));
    std::vector<int32_t> forward;
    // The loop has no step of its own, since NextBitSet advances v and its false result ends the
    // walk.
    for (int32_t v = 0; bitmap.NextBitSet(v);) forward.push_back(v);
    EXPECT_EQ(forward, expected);
    std::vector<int32_t> backward;
    for (int32_t v = kCount + 1; bitmap.PriorBitSet(v);) backward.push_back(v);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, expected);
    // Every number asked in order, both ways, and in jumps, each search
    // starting where the last ended.
    std::size_t hint = 0;
    std::vector<int32_t> near;
    for (int32_t v = 1; v <= kCount; ++v)
      if (bitmap.BitSetNear(v, hint)) near.push_back(v);
    EXPECT_EQ(near, expected);
    near.clear();
    for (int32_t v = kCount; v >= 1; --v)
      if (bitmap.BitSetNear(v, hint)) near.push_back(v);
    std::reverse(near.begin(), near.end());
    EXPECT_EQ(near, expected);
    for (int jump = 0; jump < 2000; ++jump) {
      const int32_t v = 1 + static_cast<int32_t>(random() % kCount);
      ASSERT_EQ(bitmap.BitSetNear(v, hint), std::binary_search(expected.begin(), expected.end(), v)) << v;
    }
    TDataBitmap inverted = bitmap;
    inverted.NotBits();
    // Ten distinct bits would leave 199990 here, and ORing the original back must fill exactly the
    // gaps.
    EXPECT_EQ(inverted.TotalBitsSet(), kCount - static_cast<int32_t>(expected.size()));
    inverted.OrBits(bitmap);
    EXPECT_EQ(inverted.TotalBitsSet(), kCount);
  }
}

}  // namespace
}  // namespace nimbra
