// Tree changes at their edges: the first page, splits by count, first keys
// passed up, emptied leaves and roots, keys that are not there, duplicates,
// and damaged trees a change needs more of. The model test covers the
// random mixes (btree_model_test.cpp).
#include "engine/cursor/btree_change.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "testkit/engine_error_code.h"
#include "testkit/index_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"
#include "testkit/tree_check.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
using testkit::IndexTable;
using testkit::KeyRecord;

// S holds CHAR(300) keys of 302 bytes: 2,048-byte pages take 6 of them, 2,200
// bytes 7, and 1,024 bytes 3 per leaf and 3 per internal page.
class BTreeChangeTest : public ::testing::Test {
 protected:
  IndexTable& Table(int32_t PageSize) {
    table_ = std::make_unique<IndexTable>(
        db_.Directory(), testkit::IndexTableSpec{.Name = "Change" + std::to_string(++tables_),
                                                 .IndexPageSize = PageSize,
                                                 .Index = testkit::KeyIndex("ByS", {2}, true)});
    return *table_;
  }
  static std::string Name(int I) { return "Key" + std::to_string(1000 + I); }
  int32_t Insert(int I) { return table_->Insert({.I = I, .S = Name(I), .T = "", .J = 0}); }
  TTreeWalk Walk() { return testkit::WalkIndex(table_->Cursor(), 1); }
  std::vector<uint16_t> LeafCounts() {
    std::vector<uint16_t> counts;
    const TTreeWalk walk = Walk();
    for (const TTreePageSummary& leaf : walk.Levels.back()) counts.push_back(leaf.NumberOfKeys);
    return counts;
  }
  TBTreeCounters& Counters() { return table_->Cursor().DataTable().BTreeCounters(); }
  std::string FirstKeyText(const TTreePageSummary& Page) {
    return std::string(reinterpret_cast<const char*>(Page.FirstKey.data() + 1));
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<IndexTable> table_;
  int tables_ = 0;
};

TEST_F(BTreeChangeTest, TheFirstKeyMakesARootLeafAndAnOverflowARootOverTwoLeaves) {
  Table(2048);
  Insert(1);
  TTreeWalk walk = Walk();
  ASSERT_EQ(walk.Levels.size(), 1u);
  EXPECT_EQ(walk.Levels[0][0].PageType, ptRootLeaf);
  for (int i = 2; i <= 7; ++i) Insert(i);
  walk = Walk();
  ASSERT_EQ(walk.Levels.size(), 2u);
  EXPECT_EQ(walk.Levels[0][0].PageType, ptRoot);
  EXPECT_EQ(walk.Levels[0][0].NumberOfKeys, 2);
  ASSERT_EQ(walk.Levels[1].size(), 2u);
  EXPECT_EQ(walk.Levels[1][0].PageType, ptLeaf);
  EXPECT_EQ(walk.Levels[1][0].RightNumber, walk.Levels[1][1].Number);
  EXPECT_EQ(walk.Levels[1][1].LeftNumber, walk.Levels[1][0].Number);
  EXPECT_EQ(Counters().RootLeafSplits, 1u);
  EXPECT_TRUE(walk.Errors.empty());
}

TEST_F(BTreeChangeTest, AnOverflowingLeafKeepsNMinusHalfOfItsEntries) {
  struct Case {
    int32_t PageSize;
    int Keys;
    std::vector<uint16_t> Split;
  };
  for (const Case& c : {Case{2048, 7, {4, 3}}, Case{2200, 8, {4, 4}}}) {
    SCOPED_TRACE(c.PageSize);
    Table(c.PageSize);
    for (int i = 1; i <= c.Keys; ++i) Insert(i);
    EXPECT_EQ(LeafCounts(), c.Split);
  }
}

TEST_F(BTreeChangeTest, AKeyBelowEveryKeyBecomesTheFirstKeyOnEveryLevel) {
  Table(1024);
  for (int i = 10; i < 40; ++i) Insert(i);
  ASSERT_GE(Walk().Levels.size(), 3u);
  Insert(1);
  const TTreeWalk walk = Walk();
  for (const std::vector<TTreePageSummary>& level : walk.Levels) EXPECT_EQ(FirstKeyText(level[0]), Name(1));
  EXPECT_TRUE(walk.Errors.empty());
}

TEST_F(BTreeChangeTest, DeletesPassNewFirstKeysUpAndFreeEmptiedPages) {
  IndexTable& table = Table(1024);
  std::vector<int32_t> records;
  for (int i = 10; i < 40; ++i) records.push_back(Insert(i));
  // The first key of the first leaf: every level takes the second one.
  table.Delete(records[0]);
  TTreeWalk walk = Walk();
  for (const std::vector<TTreePageSummary>& level : walk.Levels) EXPECT_EQ(FirstKeyText(level[0]), Name(11));
  const int32_t free_before = table.Cursor().DataTable().GetNextFreePageNumber();
  // The rest of the first leaf: it is freed and leaves its parent.
  const uint16_t left = walk.Levels.back()[0].NumberOfKeys;
  for (uint16_t i = 1; i <= left; ++i) table.Delete(records[i]);
  EXPECT_EQ(Counters().FreedLeaves, 1u);
  EXPECT_NE(table.Cursor().DataTable().GetNextFreePageNumber(), free_before);
  EXPECT_EQ(testkit::CheckTrees(table.Cursor(), {.Ownership = true}), std::vector<std::string>{});
  // Everything: the root goes and the index has none.
  for (size_t i = left + 1; i < records.size(); ++i) table.Delete(records[i]);
  EXPECT_EQ(table.Cursor().GetRootPageNumber(), 0);
  EXPECT_EQ(Counters().RootsEmptied, 2u) << "index 1 and the primary index (on the record ID)";
  EXPECT_GE(Counters().RootCollapsesToLeaf, 1u);
  EXPECT_EQ(testkit::CheckTrees(table.Cursor(), {.Ownership = true}), std::vector<std::string>{});
}

// A missing key is found missing on the one descent a delete makes, before
// any page changed (no savepoint to undo it here): below every key, between
// two keys and above every key of a three-level tree.
TEST_F(BTreeChangeTest, DeletingOrReplacingAKeyThatIsNotThereChangesNothing) {
  IndexTable& table = Table(1024);
  for (int i = 1; i < 2000; i += 2) Insert(i);
  TDataCursor& cursor = table.Cursor();
  const std::vector<uint8_t> present = table.Key(table.Record({.I = 0, .S = Name(5), .T = "", .J = 0}));
  const std::string before = cursor.DumpIndex(1);
  ASSERT_GE(std::count(before.begin(), before.end(), '\n'), 40);
  cursor.WriteLockTable();
  for (int missing : {0, 1000, 3000}) {
    const std::vector<uint8_t> absent = table.Key(table.Record({.I = 0, .S = Name(missing), .T = "", .J = 0}));
    EXPECT_EQ(EngineErrorCode([&] { cursor.DeleteKey(absent.data()); }), NIMBRA_INDEXCORRUPT) << missing;
    EXPECT_EQ(EngineErrorCode([&] { cursor.ReplaceKey(absent.data(), present.data(), 1); }), NIMBRA_INDEXCORRUPT)
        << missing;
    EXPECT_EQ(cursor.DumpIndex(1), before) << missing;
  }
  cursor.WriteUnlockTable();
  EXPECT_EQ(testkit::CheckTrees(table.Cursor(), {.Ownership = true}), std::vector<std::string>{});
}

TEST_F(BTreeChangeTest, ADuplicateNamesItsIndexOrPrimary) {
  IndexTable& table = Table(1024);
  Insert(1);
  try {
    Insert(1);
    ADD_FAILURE() << "no error";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NIMBRA_KEYVIOL);
    EXPECT_EQ(e.ErrorIndexName(), "ByS");
  }
  TDataCursor& cursor = table.Cursor();
  cursor.InternalSetIndexPos(0);
  try {
    cursor.RaiseDuplicateKey();
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorIndexName(), "Primary");
    EXPECT_EQ(e.ErrorTableName(), table.Spec().Name);
  }
}

// A change that needs a page the tree does not have (a root or neighbour
// outside the pages in use) raises 8965, and the change is rolled back.
TEST_F(BTreeChangeTest, AChangeNeedingAMissingPageRaises8965) {
  for (const bool root : {true, false}) {
    SCOPED_TRACE(root ? "root past the pages in use" : "right link of the leaf that splits");
    IndexTable& table = Table(2048);
    for (int i = 1; i <= 7; ++i) Insert(i);  // leaves of 4 and 3 keys
    TDataCursor& cursor = table.Cursor();
    if (root) {
      cursor.DataTable().SetRootPageNumber(1, 99);
    } else {
      const TTreeWalk walk = Walk();
      TPage* leaf = nullptr;
      ASSERT_TRUE(cursor.Page(walk.Levels.back()[0].Number, leaf));
      leaf->ChangeEntries().SetRightNumber(77);
      leaf->SetIsDirty(true);
      cursor.PutPage(leaf);
    }
    // Keys below every key go into the first leaf until it splits.
    EXPECT_EQ(EngineErrorCode([&] {
                for (int i = 0; i < 4; ++i) table.Insert({.I = 0, .S = "A" + std::to_string(i), .T = "", .J = 0});
              }),
              NIMBRA_INDEXCORRUPT);
  }
}

}  // namespace
}  // namespace nimbra
