// Damaged trees: every read of a tree damaged in one value ends, either
// normally or with 8965 naming the table, and never crashes or hangs; the
// checks answer false instead of raising, and the dump goes on past the
// damage.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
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

// CHAR(300) keys on 1,024-byte pages: three per page, 40 keys make a tree
// of four levels.
class BTreeDamageTest : public ::testing::Test {
 public:
  // Each call builds a new table under a new name and replaces the old one, so a reference from an
  // earlier call must not be used again. The walk is taken after the inserts, since Damage callers
  // choose their pages by its numbers.
  IndexTable& Table() {
    table_ = std::make_unique<IndexTable>(
        db_.Directory(), testkit::IndexTableSpec{.Name = "Damaged" + std::to_string(++tables_),
                                                 .Index = testkit::KeyIndex("ByS", {2}, true)});
    table_->Batch([&] {
      for (int i = 0; i < 40; ++i) table_->Insert({.I = i, .S = Name(i), .T = "", .J = 0});
    });
    walk_ = testkit::WalkIndex(table_->Cursor(), 1);
    return *table_;
  }
  // Adding 100 keeps the number at three digits, so for rows 0 to 39 the text order, Key100 to
  // Key139, is also the row order.
  static std::string Name(int I) { return "Key" + std::to_string(100 + I); }
  // Changes page Number in the cache.
  void Damage(int32_t Number, const std::function<void(TPageEntries&)>& Edit) {
    // The edit goes through the cursor's own page, so the reads that follow on this cursor meet
    // it. The page must be given back with PutPage once it is marked dirty. A failed ASSERT leaves
    // only this helper, not the test that called it.
    TDataCursor& c = table_->Cursor();
    TPage* page = nullptr;
    ASSERT_TRUE(c.Page(Number, page));
    Edit(page->ChangeEntries());
    page->SetIsDirty(true);
    c.PutPage(page);
  }
  // Taken from the walk, not from the tree, so it stays usable after the root itself has been
  // damaged.
  int32_t Root() const { return walk_.Levels[0][0].Number; }
  const TTreePageSummary& Leaf(size_t Index) const { return walk_.Levels.back()[Index]; }

  // The order of these members matters: db_ is built from engine_ and dir_, and destruction runs
  // backwards, so the table goes before its database, and the directory goes last.
  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<IndexTable> table_;
  TTreeWalk walk_;
  int tables_ = 0;
};

TEST_F(BTreeDamageTest, ReadsOfADamagedTreeEndOrRaise8965) {
  struct Case {
    const char* Label;
    // Takes the fixture because page numbers are known only once Table() has built the tree for
    // that case.
    std::function<void(BTreeDamageTest&)> Damage;
    bool Raises;  // some read meets the damage
    bool PageCheckFails = true;  // VerifyIndexPage looks at entries, not links
  };
  const Case cases[] = {
      {"a leaf without entries",
       [](BTreeDamageTest& T) { T.Damage(T.Leaf(3).Number, [](TPageEntries& P) { P.SetNumberOfKeys(0); }); }, true},
      {"a root of the leaf type",
       [](BTreeDamageTest& T) { T.Damage(T.Root(), [](TPageEntries& P) { P.SetPageType(ptLeaf); }); }, true},
      {"a child outside the pages in use",
       [](BTreeDamageTest& T) { T.Damage(T.Root(), [](TPageEntries& P) { P.SetRecordNumber(1, 999); }); }, true},
      {"a child pointing back to its page",
       [](BTreeDamageTest& T) {
         // The page number is read from the walk before the edit and captured by value, so the
         // entry ends up naming the very page it stands on.
         const int32_t page = T.walk_.Levels[1][0].Number;
         T.Damage(page, [page](TPageEntries& P) { P.SetRecordNumber(1, page); });
       },
       true},
      {"a right link looping back",
       [](BTreeDamageTest& T) {
         // The last leaf gets the first leaf as its right neighbour, so a forward walk that
         // trusted the links alone would never reach an end.
         const int32_t first = T.Leaf(0).Number;
         T.Damage(T.walk_.Levels.back().back().Number, [first](TPageEntries& P) { P.SetRightNumber(first); });
       },
       true, false},
      {"a left link looping back",
       [](BTreeDamageTest& T) {
         const int32_t last = T.walk_.Levels.back().back().Number;
         T.Damage(T.Leaf(0).Number, [last](TPageEntries& P) { P.SetLeftNumber(last); });
       },
       true, false},
      {"a negative lower-key count",
       [](BTreeDamageTest& T) { T.Damage(T.Root(), [](TPageEntries& P) { P.SetLowerKeyCount(1, -5); }); }, false},
      {"a leaf of another index's settings",
       [](BTreeDamageTest& T) { T.Damage(T.Leaf(2).Number, [](TPageEntries& P) { P.SetPageType(ptTextParams); }); },
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Label);
    // Must come before the damage, which works on the current table and its walk. A new table for
    // each case keeps one damage from showing up in the next.
    IndexTable& table = Table();
    TDataCursor& c = table.Cursor();
    k.Damage(*this);
    // Name(20) is Key120, one of the 40 inserted names, so the search and the range aim at a key
    // in the middle of the tree.
    const std::vector<uint8_t> key = table.Key(table.Record({.I = 0, .S = Name(20), .T = "", .J = 0}));
    // The reads run one after another on the same cursor, so each also has to cope with whatever
    // state a failed read before it left behind. The INT_MAX and INT_MIN moves ask for far more
    // than 40 rows, which drives the walks to the ends.
    const std::vector<std::pair<const char*, std::function<void()>>> reads = {
        {"walk forward", [&] { c.GotoFirst(); c.MoveBy(INT_MAX); }},
        {"walk backward", [&] { c.GotoLast(); c.MoveBy(INT_MIN); }},
        {"record number", [&] { c.SetToRecordNumber(20); }},
        {"find", [&] { c.Find(true, key.data(), 0, false, 0, nullptr); }},
        {"range", [&] { c.SetRange(true, key.data(), 1, key.data(), 1); c.ResetRange(); }},
        {"statistics", [&] {
           int32_t a = 0, b = 0, d = 0, e = 0, f = 0;
           c.GetIndexSpaceStats(1, a, b, d, e, f);
         }},
    };
    // Collected over all reads, because a single damage need not lie on the path of each one.
    std::set<uint16_t> codes;
    for (const auto& [name, read] : reads) {
      const uint16_t code = EngineErrorCode(read);
      EXPECT_TRUE(code == 0 || code == NIMBRA_INDEXCORRUPT) << name << ": " << code;
      codes.insert(code);
    }
    // With Raises set, one read that raises is enough; without it, none may raise.
    EXPECT_EQ(codes.count(NIMBRA_INDEXCORRUPT) > 0, k.Raises);
    EXPECT_EQ(c.VerifyIndexPage(Root(), nullptr, 40), !k.PageCheckFails);
    EXPECT_FALSE(c.DumpIndex(1).empty()) << "the dump goes on past the damage";
    EXPECT_FALSE(testkit::CheckTrees(c).empty()) << "the walker reports it";
  }
}

// The pages of an index are freed only when the whole tree can be walked:
// a page reached twice would go onto the free chain twice.
TEST_F(BTreeDamageTest, ALoopedTreeIsNotFreed) {
  IndexTable& table = Table();
  // The second page below the root, so a walk in order has already passed its left neighbour when
  // it meets the loop.
  const int32_t page = walk_.Levels[1][1].Number;
  Damage(page, [page](TPageEntries& P) { P.SetRecordNumber(1, page); });
  // The head of the free chain is noted before the attempt. Finding it unchanged afterwards shows
  // that the failed delete did not leave pages at the front of the chain.
  const int32_t head = table.Cursor().DataTable().GetNextFreePageNumber();
  EXPECT_EQ(EngineErrorCode([&] { table.Cursor().DeleteIndex("ByS"); }), NIMBRA_INDEXCORRUPT);
  EXPECT_EQ(table.Cursor().DataTable().GetNextFreePageNumber(), head);
}

}  // namespace
}  // namespace nimbra
