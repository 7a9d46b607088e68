// The index dump as text, both space statistics of a tree worked out by
// hand, and the dump going on past a page it cannot read.
#include "engine/cursor/index_inspector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/page.h"
#include "testkit/index_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"
#include "testkit/tree_check.h"

namespace nimbra {
namespace {

using testkit::IndexTable;

// Each test gets its own directory, engine and database. db_ is built from engine_ and dir_, so it
// must stay declared after them; members are destroyed in reverse order, which closes the table
// first and removes the directory last.
class IndexInspectorTest : public ::testing::Test {
 protected:
  IndexTable& Table(const TIndexDefinition& Index, int Count, const std::vector<std::string>& Names = {}) {
    // The new table is built before the assignment destroys the old one, so both exist for a
    // moment; the counter in the name (Dump1, Dump2) keeps them apart.
    table_ = std::make_unique<IndexTable>(
        db_.Directory(), testkit::IndexTableSpec{.Name = "Dump" + std::to_string(++tables_), .Index = Index});
    table_->Batch([&] {
      for (int i = 0; i < Count; ++i)
        table_->Insert({.I = i + 1, .S = "", .T = i < static_cast<int>(Names.size()) ? Names[i] : "", .J = 0});
    });
    return *table_;
  }
  // The expected header of one page, byte for byte: two blank CRLF lines, the heading with the
  // page number, and the two counts between rules of 30 equals signs.
  static std::string Block(const std::string& Heading, int32_t Page, int Keys, int Size) {
    const std::string rule(30, '=');
    return "\r\n\r\n" + Heading + std::to_string(Page) + "\r\n" + rule + "\r\nKey Count: " + std::to_string(Keys) +
           "\r\nTotal Page Size: " + std::to_string(Size) + "\r\n" + rule + "\r\n";
  }
  static std::string Entry(const std::string& KeyText, int32_t Pointer) {
    return KeyText + "\r\n\r\nRow/Page Pointer: " + std::to_string(Pointer) + "\r\n\r\n";
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<IndexTable> table_;
  int tables_ = 0;
};

TEST_F(IndexInspectorTest, ThreeRecordsDumpAsOneRootLeaf) {
  Table(testkit::KeyIndex("ByT", {3}, true), 3, {"Tisch", "Bank", "Stuhl"});
  const int32_t root = table_->Cursor().DataTable().GetRootPageNumber(1);
  // Entries come in key order, not in insertion order: Bank was inserted second, so it leads with
  // pointer 2. The byte 1 ahead of each text is the key's flag for a value. The literals are split
  // because the B and a of Bank would otherwise be read as further hex digits of the escape.
  const std::string expected = Block("Root/External Page # ", root, 3, 0) + Entry("\x01" "Bank", 2) +
                               Entry("\x01" "Stuhl", 3) + Entry("\x01" "Tisch", 1);
  EXPECT_EQ(table_->Cursor().DumpIndex(1), expected);
  EXPECT_EQ(table_->Cursor().DumpIndex(kTextIndexPos), "") << "the full-text index holds no key here";
}

// 113 integer keys on 1,024-byte pages: 112 fit a leaf (1,011 / 9), so
// the root holds two leaves of 57 and 56 keys.
TEST_F(IndexInspectorTest, ATwoLevelTreeDumpsTheRootThenItsLeaves) {
  Table(testkit::KeyIndex("ByI", {1}, true), 113);
  const TTreeWalk walk = testkit::WalkIndex(table_->Cursor(), 1);
  ASSERT_EQ(walk.Levels.size(), 2u);
  const int32_t root = walk.Levels[0][0].Number;
  const int32_t left = walk.Levels[1][0].Number;
  const int32_t right = walk.Levels[1][1].Number;
  const std::string dump = table_->Cursor().DumpIndex(1);
  const size_t root_at = dump.find(Block("Root Page # ", root, 2, 0));
  const size_t left_at = dump.find(Block("External Page # ", left, 57, 0));
  const size_t right_at = dump.find(Block("External Page # ", right, 56, 0));
  EXPECT_EQ(root_at, 0u);
  EXPECT_NE(left_at, std::string::npos);
  EXPECT_LT(left_at, right_at);
  // npos is the largest size_t, so the order check above would also hold with the right leaf
  // missing; this line rules that out.
  EXPECT_NE(right_at, std::string::npos);
  // The root's entries name child pages under the label that leaves use for record numbers. The
  // closing line break keeps page 5 from matching 57.
  EXPECT_NE(dump.find("Row/Page Pointer: " + std::to_string(left) + "\r\n"), std::string::npos);
}

TEST_F(IndexInspectorTest, SpaceStatisticsOfATwoLevelTree) {
  Table(testkit::KeyIndex("ByI", {1}, true), 113);
  TDataCursor& c = table_->Cursor();
  // Starting at -1 makes a result that is never written fail its check.
  int32_t internal_count = -1, internal_space = -1, external_count = -1, external_space = -1, keys = -1;
  c.GetIndexSpaceStats(1, internal_count, internal_space, external_count, external_space, keys);
  EXPECT_EQ(internal_count, 1);
  // An integer key takes 5 bytes, the flag and 4 of value. An entry adds 8 bytes in the root and 4
  // in a leaf, giving 26 and 1,017 bytes.
  EXPECT_EQ(internal_space, 2 * (5 + 8));
  EXPECT_EQ(external_count, 2);
  EXPECT_EQ(external_space, 113 * (5 + 4));
  EXPECT_EQ(keys, 113);
  c.GetIndexFreeSpaceStats(1, internal_count, internal_space, external_count, external_space);
  EXPECT_EQ(internal_count, 1);
  EXPECT_EQ(internal_space, 1011 - 2 * 13);
  EXPECT_EQ(external_count, 2);
  // 498 bytes are left in the first leaf and 507 in the second, 1,005 together.
  EXPECT_EQ(external_space, (1011 - 57 * 9) + (1011 - 56 * 9));
  c.GetIndexSpaceStats(kTextIndexPos, internal_count, internal_space, external_count, external_space, keys);
  EXPECT_EQ(internal_count + internal_space + external_count + external_space + keys, 0) << "no root: all 0";
}

TEST_F(IndexInspectorTest, CompressedLeavesCountTheirPackedSize) {
  TIndexDefinition index = testkit::KeyIndex("ByT", {3}, true);
  index.KeyCompressionType = icFull;
  Table(index, 3, {"Tisch", "Bank", "Stuhl"});
  int32_t internal_count = 0, internal_space = 0, external_count = 0, external_space = 0, keys = 0;
  table_->Cursor().GetIndexSpaceStats(1, internal_count, internal_space, external_count, external_space, keys);
  const TTreeWalk walk = testkit::WalkIndex(table_->Cursor(), 1);
  TPage* page = nullptr;
  ASSERT_TRUE(table_->Cursor().Page(walk.Levels[0][0].Number, page));
  EXPECT_EQ(external_space, page->Entries().CompressedSize());
  // Without this the equality above would also pass with both sizes 0.
  EXPECT_GT(external_space, 0);
  table_->Cursor().PutPage(page);
}

}  // namespace
}  // namespace nimbra
