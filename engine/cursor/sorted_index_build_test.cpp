// The sorted build of an emptied index against the same keys inserted one by
// one in key order: the same pages, byte for byte, over a table of index
// kinds and sizes; every key read back in order; the tree walker satisfied.
// Keys appended out of order or onto a filled tree against the same keys
// inserted one by one in that order. A small memory budget puts the keys
// in batches; a checking build refuses a duplicate of a unique index and a
// budget it outgrows, writing nothing.
#include "engine/cursor/sorted_index_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/btree_change.h"
#include "engine/storage/data_record.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/page.h"
#include "testkit/index_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"
#include "testkit/tree_check.h"

namespace nimbra {
namespace {

using testkit::IndexTable;
using testkit::KeyRecord;

constexpr uint8_t kPos = 1;

struct LeafEntry {
  std::vector<uint8_t> Key;
  int32_t Record = 0;
  bool operator==(const LeafEntry&) const = default;
};

class SortedIndexBuildTest : public ::testing::Test {
 protected:
  IndexTable& Table(const TIndexDefinition& Index, int32_t PageSize, const std::vector<KeyRecord>& Rows) {
    const testkit::IndexTableSpec spec{
        .Name = "Sorted" + std::to_string(++tables_), .IndexPageSize = PageSize, .Index = Index};
    table_ = std::make_unique<IndexTable>(db_.Directory(), spec);
    table_->Batch([&] {
      for (const KeyRecord& row : Rows) table_->Insert(row);
    });
    return *table_;
  }
  TDataCursor& Cursor() { return table_->Cursor(); }

  // The leaf entries of the index in their order, along the leaf level.
  std::vector<LeafEntry> Leaves() {
    std::vector<LeafEntry> entries;
    const TTreeWalk walk = testkit::WalkIndex(Cursor(), kPos);
    if (walk.Levels.empty()) return entries;
    for (const TTreePageSummary& summary : walk.Levels.back()) {
      WithPage(summary.Number, [&](const TPageEntries& Page) {
        for (uint32_t k = 1; k <= Page.NumberOfKeys(); ++k) {
          const uint8_t* key = Page.GetKey(k);
          entries.push_back({{key, key + Page.Settings().KeySize}, Page.GetRecordNumber(k)});
        }
      });
    }
    return entries;
  }
  // Every page of the index's tree as it is written to the file.
  std::map<int32_t, std::vector<uint8_t>> PageBytes() {
    std::map<int32_t, std::vector<uint8_t>> pages;
    for (int32_t number : testkit::WalkIndex(Cursor(), kPos).Pages) {
      WithPage(number, [&](const TPageEntries& Page) {
        std::vector<uint8_t> block(13 + Page.BufferSize(), 0);
        uint32_t length = 0;
        EXPECT_TRUE(Page.Pack(block.data(), &length));
        block.resize(13 + length);
        pages[number] = block;
      });
    }
    return pages;
  }
  template <typename Use>
  void WithPage(int32_t Number, Use&& Read) {
    TDataTable& table = Cursor().DataTable();
    TPage* page = nullptr;
    ASSERT_TRUE(table.GetPage(&Cursor(), kPos, Number, page));
    Read(page->Entries());
    table.PutPage(page);
  }

  void EmptyIndexes() { Cursor().DataTable().EmptyIndex(); }
  // The emptied index filled with Entries one by one, in their order.
  void InsertOneByOne(const std::vector<LeafEntry>& Entries) {
    EmptyIndexes();
    table_->Batch([&] {
      Cursor().InternalSetIndexPos(kPos);
      for (const LeafEntry& e : Entries) Cursor().InsertKey(e.Key.data(), e.Record);
    });
  }
  // The emptied index filled by AppendKeys with Entries in their order, the
  // first half in one call, the rest in a second one onto the filled tree,
  // each call told whether its keys come in order.
  void AppendInTwoCalls(const std::vector<LeafEntry>& Entries, std::array<bool, 2> InOrder) {
    EmptyIndexes();
    const size_t stride = Entries.empty() ? 0 : Entries[0].Key.size() + sizeof(int32_t);
    std::vector<uint8_t> bytes(Entries.size() * stride);
    for (size_t i = 0; i < Entries.size(); ++i) {
      std::copy(Entries[i].Key.begin(), Entries[i].Key.end(), bytes.begin() + static_cast<ptrdiff_t>(i * stride));
      PutLEInt32(bytes.data() + i * stride + Entries[i].Key.size(), Entries[i].Record);
    }
    std::vector<uint32_t> order(Entries.size());
    std::iota(order.begin(), order.end(), 0u);
    const size_t half = order.size() / 2;
    table_->Batch([&] {
      Cursor().InternalSetIndexPos(kPos);
      TBTreeChange change(Cursor());
      change.AppendKeys(
          {.Entries = bytes.data(), .Stride = stride, .Order = order.data(), .Count = half, .InOrder = InOrder[0]});
      change.AppendKeys({.Entries = bytes.data(),
                         .Stride = stride,
                         .Order = order.data() + half,
                         .Count = order.size() - half,
                         .InOrder = InOrder[1]});
    });
  }
  // The emptied index filled by a sorted build over every live record.
  bool BuildSorted(TSortedIndexBuildOptions Options = {}) {
    EmptyIndexes();
    bool built = false;
    table_->Batch([&] {
      TSortedIndexBuild build(Cursor(), {kPos}, Options);
      for (int32_t n = 1; n <= Cursor().PhysicalRecordsUsed(); ++n) {
        const IndexTable::RecordBytes record = table_->Read(n);
        if (record[0] != kRecordDeleted) build.AddRecord(record.data(), n);
      }
      built = build.Build();
    });
    return built;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<IndexTable> table_;
  int tables_ = 0;
};

// I from Count down to 1 (so physical order is not key order), S and T
// from it, every Nulls-th I NULL.
std::vector<KeyRecord> Rows(int Count, int DistinctT = 0, int Nulls = 0) {
  std::vector<KeyRecord> rows;
  for (int i = Count; i >= 1; --i) {
    const int t = DistinctT > 0 ? i % DistinctT : i;
    rows.push_back({.I = i * 7 % 1000003,
                    .S = "s" + std::to_string(i * 7919 % 100003) + std::string(static_cast<size_t>(i % 40), 'x'),
                    .T = "T" + std::to_string(t),
                    .J = i,
                    .INull = Nulls > 0 && i % Nulls == 0});
  }
  return rows;
}

// Rows whose S values share their first 20 characters, so keys differ
// only well past their first eight bytes.
std::vector<KeyRecord> SharedPrefixRows(int Count) {
  std::vector<KeyRecord> rows = Rows(Count);
  for (KeyRecord& row : rows) row.S = "a shared long prefix " + std::to_string(row.I);
  return rows;
}

TIndexDefinition Compressed(TIndexDefinition Index, uint8_t Compression) {
  Index.KeyCompressionType = Compression;
  return Index;
}

TIndexDefinition WithoutStatistics(TIndexDefinition Index) {
  Index.NoKeyStatistics = true;
  return Index;
}

// Keys of a unique integer index on a 1,024-byte page: 5 bytes and the
// record number in 1,011 bytes.
constexpr int kIntegerLeafKeys = 1011 / 9;

TEST_F(SortedIndexBuildTest, BuildsThePagesOneByOneInsertionInKeyOrderBuilds) {
  struct Case {
    const char* Label;
    TIndexDefinition Index;
    int32_t PageSize;
    std::vector<KeyRecord> Rows;
  };
  const Case cases[] = {
      {"empty table", testkit::KeyIndex("ByI", {1}, true), 1024, {}},
      {"one key", testkit::KeyIndex("ByI", {1}, true), 1024, Rows(1)},
      {"exactly one leaf full", testkit::KeyIndex("ByI", {1}, true), 1024, Rows(kIntegerLeafKeys)},
      {"one key more than a leaf", testkit::KeyIndex("ByI", {1}, true), 1024, Rows(kIntegerLeafKeys + 1)},
      {"three levels", testkit::KeyIndex("ByI", {1}, true), 1024, Rows(20000)},
      {"4,096-byte pages", testkit::KeyIndex("ByI", {1}, true), 4096, Rows(5000)},
      {"duplicates in a non-unique index", testkit::KeyIndex("ByT", {3}, false), 1024, Rows(3000, 7)},
      {"descending first field", testkit::KeyIndex("ByTI", {3, 1}, true, {true, false}), 1024, Rows(3000)},
      {"NULL keys", testkit::KeyIndex("ByI", {1}, false), 1024, Rows(3000, 0, 3)},
      {"CHAR(300), three entries per internal page", testkit::KeyIndex("ByS", {2}, true), 1024, Rows(600)},
      {"CHAR(300), full compression", Compressed(testkit::KeyIndex("ByS", {2}, true), icFull), 1024, Rows(900)},
      {"CHAR(300), duplicate bytes", Compressed(testkit::KeyIndex("ByS", {2}, true), icDuplicateByte), 1024,
       Rows(900)},
      {"CHAR(20) not unique, trailing bytes", Compressed(testkit::KeyIndex("ByT", {3}, false), icTrailingByte),
       1024, Rows(2000, 11)},
      {"keys alike in their first bytes", testkit::KeyIndex("ByS", {2}, true), 1024, SharedPrefixRows(900)},
      {"no key statistics", WithoutStatistics(testkit::KeyIndex("ByI", {1}, true)), 1024, Rows(5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Table(c.Index, c.PageSize, c.Rows);
    const std::vector<LeafEntry> in_order = Leaves();
    ASSERT_EQ(in_order.size(), c.Rows.size());

    InsertOneByOne(in_order);
    const std::map<int32_t, std::vector<uint8_t>> one_by_one = PageBytes();
    ASSERT_TRUE(BuildSorted());
    EXPECT_EQ(testkit::CheckTrees(Cursor()), std::vector<std::string>{});
    EXPECT_EQ(Leaves(), in_order);
    EXPECT_EQ(PageBytes(), one_by_one);
  }
}

// Entries of In (in key order) in the order of Positions.
std::vector<LeafEntry> Reordered(const std::vector<LeafEntry>& In, const std::vector<size_t>& Positions) {
  std::vector<LeafEntry> out;
  for (size_t i : Positions) out.push_back(In[i]);
  return out;
}

// Whether each half of Positions (as AppendInTwoCalls splits them) ascends.
std::array<bool, 2> HalvesInOrder(const std::vector<size_t>& Positions) {
  const auto middle = Positions.begin() + static_cast<ptrdiff_t>(Positions.size() / 2);
  return {std::is_sorted(Positions.begin(), middle), std::is_sorted(middle, Positions.end())};
}

std::vector<size_t> Positions(size_t From, size_t To) {
  std::vector<size_t> positions(To - From);
  std::iota(positions.begin(), positions.end(), From);
  return positions;
}

// Keys appended out of order, or onto a tree whose last key lies above
// them, take the way down from the root that InsertKey takes: the pages
// are the ones one by one insertion in the same order makes. A call whose
// keys come in order says so, and its first key is still compared with
// the tree's last one.
TEST_F(SortedIndexBuildTest, KeysOutOfOrderAppendedAsOneByOneInsertionPutsThem) {
  using Pick = std::vector<size_t> (*)(size_t);
  const Pick in_order = [](size_t N) { return Positions(0, N); };
  const Pick stretch_late = [](size_t N) {
    std::vector<size_t> p = Positions(0, N / 2);
    for (size_t i : Positions(N * 3 / 4, N)) p.push_back(i);
    for (size_t i : Positions(N / 2, N * 3 / 4)) p.push_back(i);
    return p;
  };
  const Pick second_half_first = [](size_t N) {
    std::vector<size_t> p = Positions(N / 2, N);
    for (size_t i : Positions(0, N / 2)) p.push_back(i);
    return p;
  };
  const Pick descending = [](size_t N) {
    std::vector<size_t> p = Positions(0, N);
    std::reverse(p.begin(), p.end());
    return p;
  };
  const Pick evens_then_odds = [](size_t N) {
    std::vector<size_t> p;
    for (size_t i = 0; i < N; i += 2) p.push_back(i);
    for (size_t i = 1; i < N; i += 2) p.push_back(i);
    return p;
  };
  struct Index {
    const char* Label;
    TIndexDefinition Definition;
    std::vector<KeyRecord> Rows;
  };
  const Index indexes[] = {
      {"integer", testkit::KeyIndex("ByI", {1}, true), Rows(3000)},
      {"CHAR(300), full compression", Compressed(testkit::KeyIndex("ByS", {2}, true), icFull), Rows(900)},
      {"no key statistics", WithoutStatistics(testkit::KeyIndex("ByI", {1}, true)), Rows(3000)},
  };
  const std::pair<const char*, Pick> orders[] = {{"in order", in_order},
                                                 {"a stretch arriving late", stretch_late},
                                                 {"the second half first", second_half_first},
                                                 {"descending", descending},
                                                 {"evens, then odds", evens_then_odds}};
  for (const Index& index : indexes) {
    Table(index.Definition, 1024, index.Rows);
    const std::vector<LeafEntry> sorted = Leaves();
    for (const auto& [label, pick] : orders) {
      SCOPED_TRACE(std::string(index.Label) + ", " + label);
      const std::vector<size_t> positions = pick(sorted.size());
      const std::vector<LeafEntry> arriving = Reordered(sorted, positions);
      InsertOneByOne(arriving);
      const std::map<int32_t, std::vector<uint8_t>> one_by_one = PageBytes();
      AppendInTwoCalls(arriving, HalvesInOrder(positions));
      EXPECT_EQ(testkit::CheckTrees(Cursor()), std::vector<std::string>{});
      EXPECT_EQ(Leaves(), sorted);
      EXPECT_EQ(PageBytes(), one_by_one);
    }
  }
}

// In batches when the budget is too small for the keys (about 300 keys of
// 25 bytes a batch), and whatever number of records the caller expected.
TEST_F(SortedIndexBuildTest, ABudgetTooSmallForTheKeysBuildsInBatches) {
  Table(testkit::KeyIndex("ByT", {3}, false), 1024, Rows(4000, 13));
  const std::vector<LeafEntry> in_order = Leaves();
  struct Case {
    const char* Label;
    TSortedIndexBuildOptions Options;
  };
  const Case cases[] = {
      {"batches", {.MemoryBudget = 300 * 25}},
      {"batches, every record expected", {.MemoryBudget = 300 * 25, .ExpectedRecords = 4000}},
      {"one build, fewer records expected", {.ExpectedRecords = 10}},
      {"one build, far more records expected", {.ExpectedRecords = int64_t{1} << 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    ASSERT_TRUE(BuildSorted(c.Options));
    EXPECT_EQ(testkit::CheckTrees(Cursor()), std::vector<std::string>{});
    EXPECT_EQ(Leaves(), in_order);
  }
}

// Records whose T holds one value twice, under a unique index on T added
// as a definition only (as a new index starts).
TEST_F(SortedIndexBuildTest, ACheckingBuildRefusesADuplicateAndAnOutgrownBudgetWritingNothing) {
  std::vector<KeyRecord> rows = Rows(500);
  rows.push_back(rows[200]);
  Table({}, 1024, rows);
  Cursor().DataTable().AddSecondaryIndex(testkit::KeyIndex("UniqueT", {3}, true));
  struct Case {
    const char* Label;
    TSortedIndexBuildOptions Options;
    bool Built;
  };
  const Case cases[] = {
      {"a duplicate", {.CheckUnique = true}, false},
      {"an outgrown budget", {.CheckUnique = true, .MemoryBudget = 100}, false},
      {"not checking", {.CheckUnique = false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    ASSERT_EQ(BuildSorted(c.Options), c.Built);
    EXPECT_EQ(Cursor().DataTable().GetRootPageNumber(kPos) != 0, c.Built);
    EXPECT_EQ(Leaves().size(), c.Built ? rows.size() : 0u);
  }
}

}  // namespace
}  // namespace nimbra
