// The searches inside one page, on a leaf and an internal page of integer
// keys 10, 20, 30, 40 (internal entries counting 3, 1, 4, 2 keys below).
#include "engine/cursor/page_search.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {
namespace {

struct PageSearchTest : ::testing::Test {
  PageSearchTest() {
    // One ascending integer field. Its 4 bytes and the flag byte in front make the key size of 5
    // used throughout the fixture.
    order_.Fields.push_back({.DataType = kTypeInteger, .KeySize = 4, .Descending = false, .Wide = false});
    // Both pages hold the same keys, so different answers to one target come from the page type
    // alone. The record numbers skip 10, which gives the test of consecutive runs its gap.
    Fill(leaf_, ptLeaf, {10, 20, 30, 40}, {7, 8, 9, 11}, {});
    Fill(internal_, ptInternal, {10, 20, 30, 40}, {101, 102, 103, 104}, {3, 1, 4, 2});
  }

  static std::vector<uint8_t> Key(int32_t Value) {
    std::vector<uint8_t> key(5, 1);
    IntegerToKey(Value, key.data() + 1);
    return key;
  }

  // Keys are inserted in the order given and not sorted here, so the list must ascend for the
  // binary search to work. An empty Counts leaves the lower-key counts unset, as for the leaf.
  static void Fill(TPageEntries& Page, uint8_t Type, const std::vector<int32_t>& Keys,
                   const std::vector<int32_t>& Numbers, const std::vector<int32_t>& Counts) {
    Page.SetPageType(Type);
    for (size_t i = 0; i < Keys.size(); ++i) {
      uint32_t counter = static_cast<uint32_t>(i);
      Page.InsertKey(Key(Keys[i]).data(), counter);
      Page.SetRecordNumber(counter, Numbers[i]);
      if (!Counts.empty()) Page.SetLowerKeyCount(counter, Counts[i]);
    }
  }

  TKeyOrder order_;
  // The comparer keeps a pointer to order_, so the field that the constructor adds later is seen
  // by it, and order_ must live as long as the comparer is used.
  TKeyComparer compare_{&order_, 5};
  TPageEntries leaf_{{.KeySize = 5, .KeyUnique = true, .KeyCompressionType = icNone, .NoKeyStatistics = false}, 1011};
  TPageEntries internal_{{.KeySize = 5, .KeyUnique = true, .KeyCompressionType = icNone, .NoKeyStatistics = false},
                         1011};
};

TEST_F(PageSearchTest, FindKeyAndFindLastKeyPlaceEqualBelowAndAboveKeys) {
  struct Case {
    int32_t Target;
    uint32_t LeafFirstAbove;  // FindKeyInPage on the leaf
    uint32_t LastBelow;       // FindLastKeyInPage, and FindKeyInPage on the internal page
    bool Found;
  };
  // Target 15 shows the difference: on the leaf FindKeyInPage goes up to entry 2 (20), while the
  // last key below is entry 1 (10). Targets 5 and 99 lie outside the keys and are held to entries
  // 1 and 4.
  const Case cases[] = {{5, 1, 1, false},  {10, 1, 1, true},  {15, 2, 1, false}, {30, 3, 3, true},
                        {35, 4, 3, false}, {40, 4, 4, true},  {99, 4, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    const std::vector<uint8_t> key = Key(c.Target);
    const TPageSearchResult leaf = FindKeyInPage(leaf_, compare_, key.data(), 5);
    EXPECT_EQ(leaf.KeyCounter, c.LeafFirstAbove);
    EXPECT_EQ(leaf.Found, c.Found);
    EXPECT_EQ(FindKeyInPage(internal_, compare_, key.data(), 5).KeyCounter, c.LastBelow);
    EXPECT_EQ(FindLastKeyInPage(leaf_, compare_, key.data(), 5).KeyCounter, c.LastBelow);
    EXPECT_EQ(SearchPage(leaf_, compare_, key.data(), 5).Found, c.Found);
    EXPECT_FALSE(SearchPage(internal_, compare_, key.data(), 5).Found) << "hits count on leaves only";
  }
  // The empty page takes the leaf's settings but none of its entries, and must answer 0, which is
  // no valid entry number.
  TPageEntries empty{leaf_.Settings(), 1011};
  EXPECT_EQ(FindKeyInPage(empty, compare_, Key(10).data(), 5).KeyCounter, 0u);
}

TEST_F(PageSearchTest, SearchInRangeNeverPassesTheEndKey) {
  // End 25: the first key above 22 (30) is past it.
  const std::vector<uint8_t> end = Key(25);
  struct Case {
    int32_t Target;
    bool Nearest;
    uint32_t Expected;
  };
  // Target 5 with Nearest lands on 10, which is below the end, so it stays on entry 1. Target 20
  // is equal to a key and is not moved.
  for (const Case& c : {Case{22, true, 2}, Case{22, false, 2}, Case{20, true, 2}, Case{5, true, 1}}) {
    SCOPED_TRACE(c.Target);
    EXPECT_EQ(SearchPageInRange(leaf_, compare_, Key(c.Target).data(), end.data(), c.Nearest).KeyCounter, c.Expected);
  }
}

TEST_F(PageSearchTest, SequenceSearchStepsByTheLowerKeyCounts) {
  struct Case {
    int32_t Target;
    uint32_t Entry;
    int32_t Running;  // the number of the entry's first key
    bool Exact;
  };
  // Entries start at keys 1, 4, 5, 9 of the subtree (counts 3, 1, 4, 2).
  for (const Case& c : {Case{1, 1, 1, true}, Case{3, 1, 1, false}, Case{4, 2, 4, true}, Case{7, 3, 5, false},
                        Case{9, 4, 9, true}, Case{10, 4, 9, false}}) {
    SCOPED_TRACE(c.Target);
    // The search changes this total, so each case needs a fresh one, starting at 1 as the number
    // of the page's first key.
    int32_t running = 1;
    // For target 3, entry 2 starts at key 4 and is too far, so the walk returns to entry 1 and
    // takes its 3 keys off again, leaving 1.
    const TSequenceSearchResult r = SearchPageBySequence(internal_, c.Target, 1, 10, running);
    EXPECT_EQ(r.KeyCounter, c.Entry);
    EXPECT_EQ(running, c.Running);
    EXPECT_EQ(r.Exact, c.Exact);
  }
  // The first key already has number 12, above the end of 10, so the walk stops at entry 1 before
  // the target is looked at.
  int32_t running = 12;  // past the range's end
  EXPECT_TRUE(SearchPageBySequence(leaf_, 3, 1, 10, running).PastEnd);
}

TEST_F(PageSearchTest, ConsecutiveRecordsCountRunsWithoutAGap) {
  // Records 7, 8, 9, 11.
  struct Case {
    int32_t Count;
    uint32_t Start;
    uint8_t Direction;
    int32_t Expected;
  };
  const uint8_t forward = TBufferedFile::kDirectionForward;
  const uint8_t backward = TBufferedFile::kDirectionBackward;
  // From entry 3, record 9, the run forward ends at once because 11 follows, but backward it takes
  // in 9, 8 and 7. A count of 2 stops a longer run early, and entry 9 is outside the page of 4.
  for (const Case& c : {Case{10, 1, forward, 3}, Case{2, 1, forward, 2}, Case{10, 3, forward, 1},
                        Case{10, 3, backward, 3}, Case{10, 4, backward, 1}, Case{10, 9, forward, 0}}) {
    EXPECT_EQ(CountConsecutiveRecords(leaf_, c.Count, c.Start, c.Direction), c.Expected)
        << c.Count << " from " << c.Start;
  }
}

}  // namespace
}  // namespace nimbra
