// Moves and numbers at their edges, in index order (a unique integer
// index) and in physical order: the ends of the table, record numbers out
// of range, the 32-bit extremes, ranges, deleted records, read-ahead and
// BLOB block counts.
#include "engine/cursor/cursor_navigation.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/storage/buffered_file.h"
#include "testkit/index_table.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::IndexTable;

class CursorNavigationTest : public ::testing::TestWithParam<bool> {
 protected:
  // Records with I = 1..Count (record n holds I n); the cursor on the
  // integer index, or in physical order for the parameter true.
  IndexTable& Table(int Count) {
    table_ = std::make_unique<IndexTable>(
        db_.Directory(), testkit::IndexTableSpec{.Name = "Nav" + std::to_string(++tables_),
                                                 .Index = testkit::KeyIndex("ByI", {1}, true)});
    table_->Batch([&] {
      for (int i = 1; i <= Count; ++i) table_->Insert({.I = i, .S = "", .T = "", .J = 0});
    });
    if (GetParam()) table_->Cursor().SetIndexPos(kNoIndexPos);
    return *table_;
  }
  TDataCursor& Cursor() { return table_->Cursor(); }
  // An active filter that shows the records set in Admitted; its handle.
  int32_t ShowOnly(TDataBitmap& Admitted) {
    TDataCursor& c = Cursor();
    const int32_t handle = c.Filters().InsertFilter(std::make_unique<TCallbackFilter>(
        c, &Admitted,
        [](void* Bits, TDataCursor&, uint16_t, const uint8_t*, int32_t Record) {
          return static_cast<TDataBitmap*>(Bits)->BitSet(Record);
        },
        false));
    c.Filters().ActivateFilter(handle);
    return handle;
  }
  // The record the cursor stands on and its flags, "r2 BOF".
  std::string Where() {
    TDataCursor& c = Cursor();
    std::string text = "r" + std::to_string(c.PhysicalRecordNumber());
    if (c.IsBOF()) text += " BOF";
    if (c.IsEOF()) text += " EOF";
    return text;
  }
  // The records a forward walk shows, as GetNextRecord will walk them:
  // from before the first record to the first, else one on.
  std::vector<int32_t> Visible() {
    TDataCursor& c = Cursor();
    c.SetToBegin();
    std::vector<int32_t> records;
    for (int guard = 0; guard < 1000; ++guard) {
      if (c.IsBOF())
        c.GotoFirst();
      else
        c.MoveBy(1);
      c.RefreshCurrentRecord(1);
      c.VerifyCurrentRecord(1);
      if (c.IsEOF()) break;
      records.push_back(c.PhysicalRecordNumber());
    }
    return records;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<IndexTable> table_;
  int tables_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Orders, CursorNavigationTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Physical" : "Index"; });

TEST_P(CursorNavigationTest, MovesPastEitherEndStopOnTheLastOrFirstRecord) {
  Table(3);
  TDataCursor& c = Cursor();
  c.GotoFirst();
  c.MoveBy(5);
  EXPECT_EQ(Where(), "r3 EOF");
  c.MoveBy(-5);
  EXPECT_EQ(Where(), "r1 BOF");
  c.MoveBy(1);
  EXPECT_EQ(Where(), "r2") << "a move that succeeds clears both flags";
  c.MoveBy(INT_MIN);
  EXPECT_EQ(Where(), "r1 BOF");
  c.MoveBy(INT_MAX);
  EXPECT_EQ(Where(), "r3 EOF");
}

TEST_P(CursorNavigationTest, AnEmptyTableShowsTheEmptyPosition) {
  Table(0);
  TDataCursor& c = Cursor();
  c.SetToBegin();
  EXPECT_TRUE(c.IsBOF() && c.IsEOF());
  EXPECT_EQ(c.RecordNumber(), 0);
  EXPECT_EQ(c.RecordCount(), 0);
  c.SetToEnd();
  EXPECT_TRUE(c.IsBOF() && c.IsEOF());
  c.MoveBy(INT_MAX);
  EXPECT_EQ(Where(), "r0 BOF EOF");
  EXPECT_FALSE(c.SetToRecordNumber(1));
  EXPECT_EQ(Where(), "r0 BOF EOF");
}

TEST_P(CursorNavigationTest, SetToBeginAndEndStandBeforeTheFirstAndAfterTheLast) {
  Table(4);
  TDataCursor& c = Cursor();
  c.SetToBegin();
  EXPECT_EQ(Where(), "r1 BOF");
  c.SetToEnd();
  EXPECT_EQ(Where(), "r4 EOF");
}

// Index order only has record numbers: 0 and RecordCount + 1 stop on the
// ends with the bound set, and every value ends on a record.
TEST_P(CursorNavigationTest, RecordNumbersOutsideTheTableEndOnARecord) {
  if (GetParam()) GTEST_SKIP() << "physical order has no record numbers";
  Table(100);
  TDataCursor& c = Cursor();
  struct Case {
    int32_t Value;
    bool Result;
    const char* Where;
  };
  const Case cases[] = {{0, false, "r1 BOF"},    {1, true, "r1"},        {50, true, "r50"},
                        {100, true, "r100"},     {101, false, "r100 EOF"}, {-7, false, "r1 BOF"},
                        {INT_MIN, false, "r1 BOF"}, {INT_MAX, false, "r100 EOF"}};
  for (const Case& k : cases) {
    EXPECT_EQ(c.SetToRecordNumber(k.Value), k.Result) << k.Value;
    EXPECT_EQ(Where(), k.Where) << k.Value;
  }
}

TEST_P(CursorNavigationTest, PhysicalRecordNumbersAreClampedToTheRecordsInUse) {
  if (!GetParam()) GTEST_SKIP() << "index order ignores physical numbers";
  Table(5);
  TDataCursor& c = Cursor();
  struct Case {
    int32_t Number;
    const char* Where;
  };
  for (const Case& k : {Case{-3, "r1"}, Case{INT_MIN, "r1"}, Case{3, "r3"}, Case{6, "r5"}, Case{INT_MAX, "r5"}}) {
    c.SetToPhysicalRecordNumber(k.Number);
    EXPECT_EQ(Where(), k.Where) << k.Number;
  }
}

TEST_P(CursorNavigationTest, ARangeNumbersItsRecordsFromOne) {
  if (GetParam()) GTEST_SKIP() << "ranges belong to an index";
  IndexTable& table = Table(100);
  TDataCursor& c = Cursor();
  const std::vector<uint8_t> begin = table.Key(table.Record({.I = 20, .S = "", .T = "", .J = 0}));
  const std::vector<uint8_t> end = table.Key(table.Record({.I = 29, .S = "", .T = "", .J = 0}));
  c.SetRange(true, begin.data(), 1, end.data(), 1);
  EXPECT_EQ(c.RecordCount(), 10);
  c.GotoFirst();
  EXPECT_EQ(c.PhysicalRecordNumber(), 20);
  EXPECT_EQ(c.RecordNumber(), 1);
  EXPECT_TRUE(c.SetToRecordNumber(10));
  EXPECT_EQ(c.PhysicalRecordNumber(), 29);
  EXPECT_EQ(Visible(), (std::vector<int32_t>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29}));
  // Reversed: no records.
  c.SetRange(true, end.data(), 1, begin.data(), 1);
  EXPECT_EQ(c.RecordCount(), 0);
  c.SetToBegin();
  EXPECT_TRUE(c.IsBOF() && c.IsEOF());
  c.ResetRange();
  EXPECT_EQ(c.RecordCount(), 100);
}

// Read-ahead in index order: the entries the cursor visits next, while
// their records follow one another; the range's end and a hidden record
// end the run (a lookup of one key reads its record alone).
TEST_P(CursorNavigationTest, IndexReadAheadStopsWhereTheVisitEnds) {
  if (GetParam()) GTEST_SKIP() << "index order";
  IndexTable& table = Table(30);
  TDataCursor& c = Cursor();
  const auto key = [&](int32_t I) { return table.Key(table.Record({.I = I, .S = "", .T = "", .J = 0})); };
  struct Case {
    int32_t RangeEnd;  // 0: no range
    int32_t Hidden;    // 0: no filter
    int32_t Expected;
  };
  const uint8_t forward = TBufferedFile::kDirectionForward;
  for (const Case& k : {Case{0, 0, 16}, Case{9, 0, 5}, Case{5, 0, 1}, Case{0, 8, 3}, Case{9, 6, 1}}) {
    TDataBitmap admitted;
    admitted.SetBitCount(30);
    admitted.SetBits();
    if (k.Hidden != 0) admitted.ClearBit(k.Hidden);
    const int32_t handle = ShowOnly(admitted);
    const std::vector<uint8_t> begin = key(5);
    const std::vector<uint8_t> end = key(k.RangeEnd == 0 ? 30 : k.RangeEnd);
    c.SetRange(true, begin.data(), 1, end.data(), 1);
    c.GotoFirst();
    ASSERT_EQ(c.PhysicalRecordNumber(), 5);
    EXPECT_EQ(c.CalcReadAheadCount(16, forward), k.Expected) << "range end " << k.RangeEnd << ", hidden " << k.Hidden;
    c.ResetRange();
    c.Filters().DropFilter(handle);
  }
}

TEST_P(CursorNavigationTest, DeletedRecordsNeverShow) {
  IndexTable& table = Table(6);
  table.Delete(2);
  table.Delete(5);
  Cursor().ForceRefresh();
  EXPECT_EQ(Visible(), (std::vector<int32_t>{1, 3, 4, 6}));
  EXPECT_EQ(Cursor().RecordCount(), 4);
}

TEST_P(CursorNavigationTest, BlobBlockCounts) {
  table_ = std::make_unique<IndexTable>(db_.Directory(),
                                        testkit::IndexTableSpec{.Name = "Blocks", .BlobBlockSize = 4096 + 18, .Index = {}});
  TDataCursor& c = Cursor();
  ASSERT_EQ(c.BlobBlockBufferSize(), 4096);
  struct Case {
    int32_t Length;
    int32_t Offset;
    int32_t Blocks;
  };
  for (const Case& k : {Case{10000, 0, 3}, Case{0, 0, 1}, Case{100, 100, 1}, Case{8192, 0, 2}, Case{8193, 1, 2},
                        Case{8193, 0, 3}}) {
    EXPECT_EQ(c.CalcBlobBlockCount(k.Length, k.Offset), k.Blocks) << k.Length << "/" << k.Offset;
  }
}

// Read-ahead in physical order: runs of visible records, across gaps of
// at most Count div 4 hidden ones.
TEST_P(CursorNavigationTest, PhysicalReadAheadCrossesShortGaps) {
  if (!GetParam()) GTEST_SKIP() << "physical order";
  Table(30);
  TDataCursor& c = Cursor();
  struct Case {
    std::vector<int32_t> Hidden;
    uint8_t Direction;
    int32_t From;
    int32_t Expected;
  };
  const uint8_t forward = TBufferedFile::kDirectionForward;
  const uint8_t backward = TBufferedFile::kDirectionBackward;
  // Count 16: gaps of 4 are crossed, gaps of 5 end the count.
  const Case cases[] = {
      {{4, 5, 6, 7}, forward, 1, 16},          // 1-3, then 8-20: capped at 16
      {{4, 5, 6, 7, 8}, forward, 1, 3},        // the gap of 5 ends it
      {{4, 5, 6, 7, 12, 13, 14, 15, 16}, forward, 1, 7},  // 1-3, 8-11
      {{26, 27, 28, 29}, backward, 30, 16},
      {{26, 27, 28, 29, 25}, backward, 30, 1},
  };
  for (const Case& k : cases) {
    TDataBitmap admitted;
    admitted.SetBitCount(30);
    admitted.SetBits();
    for (int32_t hidden : k.Hidden) admitted.ClearBit(hidden);
    const int32_t handle = ShowOnly(admitted);
    c.SetToPhysicalRecordNumber(k.From);
    EXPECT_EQ(c.CountPhysicalReadAhead(16, k.Direction), k.Expected) << k.Hidden.size() << " from " << k.From;
    c.Filters().DropFilter(handle);
  }
}

// The same count, record by record: each hidden record of a gap tested.
int32_t ReadAheadByRecord(const TDataBitmap& Bits, int32_t From, int32_t Count, bool Backward) {
  const int32_t step = Backward ? -1 : 1;
  auto inside = [&](int32_t R) { return R >= 1 && R <= Bits.BitCount(); };
  int32_t counted = 1;
  for (int32_t at = From; counted < Count; ++counted) {
    int32_t probe = at + step;
    int32_t gap = 0;
    while (inside(probe) && !Bits.BitSet(probe) && gap <= Count / 4) {
      ++gap;
      probe += step;
    }
    if (!inside(probe) || gap > Count / 4) break;
    at = probe;
  }
  return counted;
}

// Sparse and dense filters, both directions, counts whose gap limits fall
// below, at and above the gaps, long stretches without a hidden record: the
// count found by searching the bitmap equals the one found testing record by
// record.
TEST_P(CursorNavigationTest, PhysicalReadAheadSearchesAsRecordByRecord) {
  if (!GetParam()) GTEST_SKIP() << "physical order";
  constexpr int32_t kRecords = 400;
  Table(kRecords);
  TDataCursor& c = Cursor();
  std::mt19937 random(57);
  for (const int32_t percent : {1, 3, 10, 50, 90, 99, 100}) {
    TDataBitmap admitted;
    admitted.SetBitCount(kRecords);
    for (int32_t r = 1; r <= kRecords; ++r)
      if (static_cast<int32_t>(random() % 100) < percent) admitted.SetBit(r);
    const int32_t handle = ShowOnly(admitted);
    const TDataBitmap& bits = c.Filters().FilterBitmap();
    for (int32_t from = 0; bits.NextBitSet(from);) {
      c.SetToPhysicalRecordNumber(from);
      for (const int32_t count : {1, 8, 16, 40, 400}) {
        for (const bool backward : {false, true}) {
          const uint8_t direction = backward ? TBufferedFile::kDirectionBackward : TBufferedFile::kDirectionForward;
          EXPECT_EQ(c.CountPhysicalReadAhead(count, direction), ReadAheadByRecord(bits, from, count, backward))
              << percent << "% from " << from << " count " << count << (backward ? " backward" : " forward");
        }
      }
    }
    c.Filters().DropFilter(handle);
  }
}

// A move right after the cursor changed its index without being placed
// anew follows the new index: the leaf it stood on belongs to the old one.
TEST(CursorIndexSwitchTest, AMoveAfterAnUnplacedIndexSwitchFollowsTheNewIndex) {
  testkit::TempDir dir;
  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  testkit::TestDatabase db(engine, dir.path());
  testkit::CreateRecordTable(db.Directory(),
                             {.Name = "Lager",
                              .Fields = {{.Name = "Name", .Length = 10}, {.Name = "Menge", .DataType = kTypeInteger}},
                              .Secondary = {{.Name = "ByName", .Fields = {"Name"}},
                                            {.Name = "ByMengeDown", .Fields = {"Menge"}, .Descending = {true}}}});
  auto cursor = testkit::OpenTableCursor(db.Directory(), "Lager", {.Exclusive = false});
  TDataCursor& c = *cursor;
  for (const auto& [name, menge] :
       std::vector<std::pair<std::string, int32_t>>{{"Tisch", 3}, {"Bank", 7}, {"Stuhl", 5}, {"Regal", 1}}) {
    testkit::Row row(c);
    row.Set("Name", name).Set("Menge", menge);
    c.AppendRecord(row.data());
  }
  c.SetIndexName("ByMengeDown");
  const uint8_t by_menge = c.IndexPos();
  c.SetIndexName("ByName");
  c.SetToBegin();
  testkit::Row row(c);
  ASSERT_EQ(c.GetNextRecord(row.data()), kRecordRead);
  ASSERT_EQ(c.GetNextRecord(row.data()), kRecordRead);
  ASSERT_EQ(c.GetPriorRecord(row.data()), kRecordRead);  // steps inside the leaf
  ASSERT_EQ(row.Text("Name"), "Bank");
  c.SetIndexPos(by_menge, TCursorPlacement::CallerPlaces);
  ASSERT_EQ(c.GetNextRecord(row.data()), kRecordRead);
  EXPECT_EQ(row.Text("Name"), "Stuhl") << "Bank (7), then Stuhl (5); by name Regal came next";
}

}  // namespace
}  // namespace nimbra
