// The filtered paths of navigation through a real filter (a callback filter
// admitting a fixed set of records), walked through the bitmap and, with a
// threshold that lets the key list be built, through the key list: the
// visible records in order, both ways, with BOF and EOF; the same with a
// range; and physical order.
#include "engine/cursor/cursor_filters.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/record_blocks.h"
#include "testkit/fault_file.h"
#include "testkit/index_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::IndexTable;

struct Path {
  const char* Label;
  uint8_t IndexPos;  // 1: the index on I, 255: physical order
  bool KeyList;
};

class CursorFiltersTest : public ::testing::TestWithParam<Path> {
 protected:
  // Records 1..20 hold I = 21 - n: index order runs backwards through the
  // records. The filter admits records 3, 4, 9, 15 and 20.
  CursorFiltersTest() {
    table_.Batch([&] {
      for (int n = 1; n <= 20; ++n) table_.Insert({.I = 21 - n, .S = "", .T = "", .J = 0});
    });
    TDataBitmap admitted;
    admitted.SetBitCount(20);
    for (int32_t n : {3, 4, 9, 15, 20}) admitted.SetBit(n);
    admitted_ = admitted;
    engine_.SetFilterIndexThreshhold(GetParam().KeyList ? 100 : 0);
    Cursor().SetIndexPos(GetParam().IndexPos);
    handle_ = Cursor().Filters().InsertFilter(std::make_unique<TCallbackFilter>(Cursor(), &admitted_, &Admits, false));
    Cursor().Filters().ActivateFilter(handle_);
    EXPECT_EQ(Cursor().Filters().HasFilterKeys(), GetParam().KeyList && !Physical());
  }
  static bool Admits(void* ClientData, TDataCursor&, uint16_t, const uint8_t*, int32_t RecordNum) {
    return static_cast<TDataBitmap*>(ClientData)->BitSet(RecordNum);
  }
  TDataCursor& Cursor() { return table_.Cursor(); }
  bool Physical() const { return GetParam().IndexPos == kNoIndexPos; }
  // The admitted records in the cursor's order.
  std::vector<int32_t> Order(std::vector<int32_t> Records) const {
    if (!Physical()) std::reverse(Records.begin(), Records.end());
    return Records;
  }
  // As GetNextRecord and GetPriorRecord walk: from the bound to the first
  // (last) record, else one step.
  std::vector<int32_t> Walk(bool Forward) {
    TDataCursor& c = Cursor();
    if (Forward)
      c.SetToBegin();
    else
      c.SetToEnd();
    std::vector<int32_t> records;
    for (int guard = 0; guard < 50; ++guard) {
      if (Forward && c.IsBOF())
        c.GotoFirst();
      else if (!Forward && c.IsEOF())
        c.GotoLast();
      else
        c.MoveBy(Forward ? 1 : -1);
      c.RefreshCurrentRecord(Forward ? 1 : 2);
      c.VerifyCurrentRecord(Forward ? 1 : 2);
      if (Forward ? c.IsEOF() : c.IsBOF()) break;
      records.push_back(c.PhysicalRecordNumber());
    }
    return records;
  }
  std::vector<uint8_t> Key(int32_t I) { return table_.Key(table_.Record({.I = I, .S = "", .T = "", .J = 0})); }

  TDataBitmap admitted_;
  int32_t handle_ = 0;
  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  IndexTable table_{db_.Directory(), {.Name = "Filtered", .Index = testkit::KeyIndex("ByI", {1}, true)}};
};

INSTANTIATE_TEST_SUITE_P(Paths, CursorFiltersTest,
                         ::testing::Values(Path{"Steps", 1, false}, Path{"KeyList", 1, true},
                                           Path{"Physical", kNoIndexPos, false}),
                         [](const auto& Info) { return Info.param.Label; });

TEST_P(CursorFiltersTest, TheVisibleRecordsShowInOrderBothWays) {
  TDataCursor& c = Cursor();
  EXPECT_EQ(c.RecordCount(), 5);
  const std::vector<int32_t> order = Order({3, 4, 9, 15, 20});
  EXPECT_EQ(Walk(true), order);
  std::vector<int32_t> backward = order;
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(Walk(false), backward);
}

TEST_P(CursorFiltersTest, MovesStopOnTheVisibleEnds) {
  TDataCursor& c = Cursor();
  const std::vector<int32_t> order = Order({3, 4, 9, 15, 20});
  c.GotoFirst();
  EXPECT_EQ(c.PhysicalRecordNumber(), order.front());
  EXPECT_FALSE(c.IsBOF() || c.IsEOF());
  c.MoveBy(-1);
  EXPECT_EQ(c.PhysicalRecordNumber(), order.front());
  EXPECT_TRUE(c.IsBOF());
  c.MoveBy(2);
  EXPECT_EQ(c.PhysicalRecordNumber(), order[2]);
  EXPECT_FALSE(c.IsBOF() || c.IsEOF());
  c.MoveBy(10);
  EXPECT_EQ(c.PhysicalRecordNumber(), order.back());
  EXPECT_TRUE(c.IsEOF());
  c.GotoLast();
  EXPECT_EQ(c.PhysicalRecordNumber(), order.back());
  EXPECT_FALSE(c.IsBOF() || c.IsEOF());
}

// A key whose record is hidden: the nearest search goes on to the next
// visible record in the cursor's order.
TEST_P(CursorFiltersTest, ANearestSearchSkipsHiddenRecords) {
  if (Physical()) GTEST_SKIP() << "physical order has no keys";
  TDataCursor& c = Cursor();
  EXPECT_FALSE(c.GotoKey(Key(10).data(), true, false)) << "I 10 is record 11, hidden";
  EXPECT_EQ(c.PhysicalRecordNumber(), 9) << "I 12";
  EXPECT_TRUE(c.GotoKey(Key(17).data(), true, false));
  EXPECT_EQ(c.PhysicalRecordNumber(), 4);
  EXPECT_FALSE(c.GotoKey(Key(19).data(), true, false)) << "above every visible key";
  EXPECT_EQ(c.PhysicalRecordNumber(), 3);
  EXPECT_TRUE(c.IsEOF());
}

TEST_P(CursorFiltersTest, ARangeAndAFilterShowWhatBothAdmit) {
  if (Physical()) GTEST_SKIP() << "ranges belong to an index";
  TDataCursor& c = Cursor();
  const std::vector<uint8_t> begin = Key(5);
  const std::vector<uint8_t> end = Key(17);
  c.SetRange(true, begin.data(), 1, end.data(), 1);  // records 4..16
  EXPECT_EQ(c.RecordCount(), 3);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{15, 9, 4}));
  EXPECT_EQ(Walk(false), (std::vector<int32_t>{4, 9, 15}));
}

// A filter that the old range answered exactly is evaluated again under a
// new range: record 9, which it stops admitting, is passed.
TEST_P(CursorFiltersTest, ANewRangeEvaluatesTheFilterTheOldRangeAnswered) {
  if (Physical()) GTEST_SKIP() << "ranges belong to an index";
  TDataCursor& c = Cursor();
  const std::vector<uint8_t> begin = Key(5);
  const std::vector<uint8_t> end = Key(17);
  c.SetRange(true, begin.data(), 1, end.data(), 1);
  c.Filters().SetRangeServedFilter(handle_);
  const std::vector<uint8_t> wider_begin = Key(1);
  const std::vector<uint8_t> wider_end = Key(20);
  c.SetRange(true, wider_begin.data(), 1, wider_end.data(), 1);
  admitted_.ClearBit(9);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{20, 15, 4, 3}));
}

TEST_P(CursorFiltersTest, RemovingTheFilterShowsEveryRecordAgain) {
  TDataCursor& c = Cursor();
  c.Filters().DropFilter(handle_);
  EXPECT_EQ(c.RecordCount(), 20);
  EXPECT_EQ(Walk(true).size(), 20u);
}

// The filter stops admitting the next record without any stamp moving (a
// callback's answer): the walk passes that record and no other.
TEST_P(CursorFiltersTest, AWalkPassesOnlyTheRecordTheFilterStopsAdmitting) {
  for (const bool forward : {true, false}) {
    std::vector<int32_t> order = Order({3, 4, 9, 15, 20});
    if (!forward) std::reverse(order.begin(), order.end());
    for (const int32_t n : order) admitted_.SetBit(n);
    Cursor().Filters().ActivateFilter(handle_);
    TDataCursor& c = Cursor();
    if (forward) c.SetToBegin(); else c.SetToEnd();
    std::vector<int32_t> seen;
    while ((forward ? c.GetNextRecord(nullptr) : c.GetPriorRecord(nullptr)) == kRecordRead) {
      seen.push_back(c.PhysicalRecordNumber());
      if (seen.size() == 1) admitted_.ClearBit(order[1]);
    }
    order.erase(order.begin() + 1);
    EXPECT_EQ(seen, order) << (forward ? "forward" : "backward");
  }
}


// Dropping filters after another cursor changed the table: the change check
// that opens the drop refreshes the filters that stay, never the ones being
// dropped, and the view afterwards shows the change.
class FilterDropTest : public ::testing::Test {
 protected:
  // Records 1..20 hold I = n; another cursor on the same table appends
  // record 21 before the drop.
  FilterDropTest() {
    table_.Batch([&] {
      for (int n = 1; n <= 20; ++n) table_.Insert({.I = n, .S = "", .T = "", .J = 0});
    });
  }
  struct Counted {
    int32_t Modulus = 1;  // admits the records whose number it divides
    int Evaluations = 0;
  };
  static bool Admits(void* ClientData, TDataCursor&, uint16_t, const uint8_t*, int32_t RecordNum) {
    auto* counted = static_cast<Counted*>(ClientData);
    ++counted->Evaluations;
    return RecordNum % counted->Modulus == 0;
  }
  int32_t Activated(Counted& Filter) {
    const int32_t handle =
        Cursor().Filters().InsertFilter(std::make_unique<TCallbackFilter>(Cursor(), &Filter, &Admits, false));
    Cursor().Filters().ActivateFilter(handle);
    return handle;
  }
  void AppendElsewhere() {
    IndexTable other(db_.Directory(), Spec(), IndexTable::OpenExisting{});
    other.Insert({.I = 21, .S = "", .T = "", .J = 0});
  }
  static testkit::IndexTableSpec Spec() {
    return {.Name = "Dropped", .Index = testkit::KeyIndex("ByI", {1}, true), .Shared = true};
  }
  TDataCursor& Cursor() { return table_.Cursor(); }

  testkit::TempDir dir_;
  TDataEngine engine_;
  std::shared_ptr<testkit::FaultPlan> plan_ = testkit::InstallFaultFiles(engine_);
  testkit::TestDatabase db_{engine_, dir_.path()};
  IndexTable table_{db_.Directory(), Spec()};
};

TEST_F(FilterDropTest, TheDroppedFilterIsNotEvaluatedAgain) {
  Counted even{.Modulus = 2};
  const int32_t handle = Activated(even);
  EXPECT_EQ(Cursor().RecordCount(), 10);
  AppendElsewhere();
  even.Evaluations = 0;
  Cursor().Filters().DropFilter(handle);
  EXPECT_EQ(even.Evaluations, 0);
  EXPECT_EQ(Cursor().RecordCount(), 21);
}

TEST_F(FilterDropTest, TheFiltersThatStayAreRefreshedAndShowTheChange) {
  Counted even{.Modulus = 2};
  Counted thirds{.Modulus = 3};
  Activated(even);
  const int32_t dropped = Activated(thirds);
  EXPECT_EQ(Cursor().RecordCount(), 3) << "6, 12, 18";
  AppendElsewhere();
  even.Evaluations = thirds.Evaluations = 0;
  Cursor().Filters().DropFilter(dropped);
  EXPECT_EQ(thirds.Evaluations, 0);
  EXPECT_GT(even.Evaluations, 0) << "the table changed: the filter that stays is brought up to date";
  EXPECT_EQ(Cursor().RecordCount(), 10) << "2, 4, ..., 20; record 21 is odd";
  EXPECT_EQ(Cursor().Filters().FilterCount(), 1);
}

// Dropping every filter (handle 0) after a change: none is evaluated.
TEST_F(FilterDropTest, DroppingAllEvaluatesNone) {
  Counted even{.Modulus = 2};
  Counted thirds{.Modulus = 3};
  Activated(even);
  Activated(thirds);
  AppendElsewhere();
  even.Evaluations = thirds.Evaluations = 0;
  Cursor().Filters().DropFilter(0);
  EXPECT_EQ(even.Evaluations + thirds.Evaluations, 0);
  EXPECT_EQ(Cursor().Filters().FilterCount(), 0);
  EXPECT_EQ(Cursor().RecordCount(), 21);
}

// The change check fails (a read refused while the filter that stays is
// brought up to date): the filter being dropped stays, active, and a drop
// once the disk answers again leaves the filter that stays.
TEST_F(FilterDropTest, ADropWhoseChangeCheckFailsKeepsTheFilter) {
  Counted even{.Modulus = 2};
  Counted thirds{.Modulus = 3};
  Activated(even);
  const int32_t dropped = Activated(thirds);
  AppendElsewhere();
  Cursor().FreeBuffers(false, false, false);
  plan_->FailNext(testkit::FaultOp::Read, EIO);
  EXPECT_ANY_THROW(Cursor().Filters().DropFilter(dropped));
  ASSERT_EQ(Cursor().Filters().FilterCount(), 2);
  EXPECT_TRUE(Cursor().Filters().FindFilter(dropped).IsActive());
  Cursor().Filters().DropFilter(dropped);
  EXPECT_EQ(Cursor().Filters().FilterCount(), 1);
}

// A walk through GetNextRecord and GetPriorRecord while another cursor
// changes the table, and the positions asked for on the way: the same
// rows and numbers whether the walk steps through the index or through the
// filter's key list (whose entries carry their record numbers and find
// their place in the tree only when it is asked for).
class FilteredWalkTest : public ::testing::TestWithParam<bool> {
 protected:
  // Records 1..20 hold I = 10 n; the filter admits the even records.
  FilteredWalkTest() {
    table_.Batch([&] {
      for (int n = 1; n <= 20; ++n) table_.Insert({.I = 10 * n, .S = "", .T = "", .J = 0});
    });
    engine_.SetFilterIndexThreshhold(GetParam() ? 100 : 0);
    const int32_t handle =
        Cursor().Filters().InsertFilter(std::make_unique<TCallbackFilter>(Cursor(), nullptr, &Even, false));
    Cursor().Filters().ActivateFilter(handle);
    EXPECT_EQ(Cursor().Filters().HasFilterKeys(), GetParam());
    Cursor().SetToBegin();
  }
  static bool Even(void*, TDataCursor&, uint16_t, const uint8_t*, int32_t RecordNum) { return RecordNum % 2 == 0; }
  static testkit::IndexTableSpec Spec() {
    return {.Name = "Walked", .Index = testkit::KeyIndex("ByI", {1}, true), .Shared = true};
  }
  TDataCursor& Cursor() { return table_.Cursor(); }
  // Count steps (forward when positive); the records shown.
  std::vector<int32_t> Steps(int Count) {
    std::vector<int32_t> seen;
    for (int i = 0; i < std::abs(Count); ++i) {
      if ((Count > 0 ? Cursor().GetNextRecord(nullptr) : Cursor().GetPriorRecord(nullptr)) != kRecordRead) break;
      seen.push_back(Cursor().PhysicalRecordNumber());
    }
    return seen;
  }
  std::vector<int32_t> Rest() { return Steps(100); }
  std::vector<uint8_t> Bookmark() {
    std::vector<uint8_t> bookmark(Cursor().BookmarkSize());
    Cursor().GetBookmark(bookmark.data());
    return bookmark;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  IndexTable table_{db_.Directory(), Spec()};
  IndexTable other_{db_.Directory(), Spec(), IndexTable::OpenExisting{}};
};

INSTANTIATE_TEST_SUITE_P(Paths, FilteredWalkTest, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "KeyList" : "Steps"; });

TEST_P(FilteredWalkTest, RowsDeletedElsewhereAreNotShownAndNoneIsSkipped) {
  EXPECT_EQ(Steps(2), (std::vector<int32_t>{2, 4}));
  other_.Delete(6);
  other_.Delete(10);
  EXPECT_EQ(Rest(), (std::vector<int32_t>{8, 12, 14, 16, 18, 20}));
}

TEST_P(FilteredWalkTest, AKeyChangedElsewhereMovesItsRowInTheWalk) {
  EXPECT_EQ(Steps(2), (std::vector<int32_t>{2, 4}));
  other_.Replace(8, {.I = 25, .S = "", .T = "", .J = 0});
  other_.Replace(12, {.I = 205, .S = "", .T = "", .J = 0});
  EXPECT_EQ(Rest(), (std::vector<int32_t>{6, 10, 14, 16, 18, 20, 12}));
  EXPECT_EQ(Steps(-3), (std::vector<int32_t>{12, 20, 18}));
}

TEST_P(FilteredWalkTest, APositionAskedForAfterWalkingIsTheRowsPlaceInTheIndex) {
  EXPECT_EQ(Steps(3), (std::vector<int32_t>{2, 4, 6}));
  EXPECT_EQ(Cursor().RecordNumber(), 6) << "I = 60 is the index's sixth key";
  const std::vector<uint8_t> at6 = Bookmark();
  std::vector<uint8_t> key60 = table_.Key(table_.Record({.I = 60, .S = "", .T = "", .J = 0}));
  key60.resize(at6.size());
  EXPECT_EQ(at6, key60);
  EXPECT_EQ(Steps(-1), (std::vector<int32_t>{4}));
  EXPECT_EQ(Cursor().RecordNumber(), 4);
  EXPECT_EQ(Steps(3), (std::vector<int32_t>{6, 8, 10}));
  ASSERT_TRUE(Cursor().SetToBookmark(at6.data(), false, false));
  EXPECT_EQ(Cursor().PhysicalRecordNumber(), 6);
  EXPECT_EQ(Cursor().RecordNumber(), 6);
  EXPECT_EQ(Steps(1), (std::vector<int32_t>{8}));
  other_.Delete(2);
  EXPECT_EQ(Steps(1), (std::vector<int32_t>{10}));
  EXPECT_EQ(Cursor().RecordNumber(), 9) << "after the refresh: one key fewer before it";
  Cursor().SetToRecordNumber(7);
  EXPECT_EQ(Cursor().PhysicalRecordNumber(), 8);
}

// A row edited through the walking cursor, its view not refreshed, reads as
// it now stands when the walk comes back to it: the rows the key list kept
// from its build are not the row any more.
TEST_P(FilteredWalkTest, ARowEditedWithoutARefreshReadsAsItNowStands) {
  EXPECT_EQ(Steps(3), (std::vector<int32_t>{2, 4, 6}));
  IndexTable::RecordBytes edited = table_.Record({.I = 60, .S = "", .T = "", .J = 7});
  TModifyOptions options;
  options.RefreshFilter = false;
  Cursor().ModifyRecord(edited.data(), options);
  EXPECT_EQ(Steps(-1), (std::vector<int32_t>{4}));
  EXPECT_EQ(Steps(1), (std::vector<int32_t>{6}));
  std::vector<uint8_t> row(Cursor().RecordSize());
  ASSERT_EQ(Cursor().GetCurrentRecord(row.data(), false), kRecordRead);
  int32_t j = 0;
  bool blank = true;
  Cursor().GetField(4, row.data(), reinterpret_cast<uint8_t*>(&j), blank);
  EXPECT_EQ(j, 7);
}

TEST_P(FilteredWalkTest, EditsThroughTheCursorKeepTheWalkOnTheEditedRow) {
  EXPECT_EQ(Steps(2), (std::vector<int32_t>{2, 4}));
  IndexTable::RecordBytes moved = table_.Record({.I = 155, .S = "", .T = "", .J = 0});
  Cursor().ModifyRecord(moved.data());
  EXPECT_EQ(Cursor().PhysicalRecordNumber(), 4);
  EXPECT_EQ(Rest(), (std::vector<int32_t>{16, 18, 20}));
  EXPECT_EQ(Steps(-3), (std::vector<int32_t>{20, 18, 16}));
  std::vector<uint8_t> row(Cursor().RecordSize());
  ASSERT_EQ(Cursor().GetCurrentRecord(row.data(), false), kRecordRead);
  Cursor().DeleteRecord(row.data());
  EXPECT_EQ(Steps(-2), (std::vector<int32_t>{4, 14}));
  EXPECT_EQ(Steps(1), (std::vector<int32_t>{4}));
  EXPECT_EQ(Steps(1), (std::vector<int32_t>{18}));
}

// The row a walk stands on changes through another cursor: deleted, its key
// moved, or no longer admitted by the filter. The walk goes on from the
// row's old place in the cursor's order, both ways: the row after it (before
// it) is the next one shown, and every row is shown as the order stands
// after the change. Walked with and without an index, with and without a
// filter, through the bitmap and through the filter's key list.
// An index walk without a key list passes the hidden entries of each leaf
// in one loop: over leaves of about a hundred keys, both ways, the visible
// records come in index order, each with its place in the index, and a
// move of several steps lands where single steps do.
TEST(FilteredLeafWalk, HiddenEntriesArePassedWithTheirPlacesCounted) {
  constexpr int32_t kRecords = 500;
  testkit::TempDir dir;
  TDataEngine engine;
  testkit::TestDatabase db{engine, dir.path()};
  IndexTable table{db.Directory(), {.Name = "Leaves", .Index = testkit::KeyIndex("ByI", {1}, true)}};
  table.Batch([&] {  // I = kRecords + 1 - n: the index runs backwards through the records
    for (int32_t n = 1; n <= kRecords; ++n) table.Insert({.I = kRecords + 1 - n, .S = "", .T = "", .J = 0});
  });
  TDataBitmap admitted;
  admitted.SetBitCount(kRecords);
  std::vector<int32_t> order;  // in index order
  for (int32_t n = kRecords; n >= 1; --n) {
    if (n % 37 != 1 && n != 2 && n != kRecords) continue;
    admitted.SetBit(n);
    order.push_back(n);
  }
  engine.SetFilterIndexThreshhold(0);
  TDataCursor& c = table.Cursor();
  const auto admits = [](void* Bits, TDataCursor&, uint16_t, const uint8_t*, int32_t RecordNum) {
    return static_cast<TDataBitmap*>(Bits)->BitSet(RecordNum);
  };
  c.Filters().ActivateFilter(c.Filters().InsertFilter(std::make_unique<TCallbackFilter>(c, &admitted, admits, false)));
  ASSERT_FALSE(c.Filters().HasFilterKeys());
  auto walk = [&](bool Forward) {
    std::vector<int32_t> seen;
    Forward ? c.SetToBegin() : c.SetToEnd();
    while ((Forward ? c.GetNextRecord(nullptr) : c.GetPriorRecord(nullptr)) == kRecordRead) {
      const int32_t n = c.PhysicalRecordNumber();
      EXPECT_EQ(c.RecordNumber(), kRecords + 1 - n) << "record " << n;
      seen.push_back(n);
    }
    return seen;
  };
  EXPECT_EQ(walk(true), order);
  std::vector<int32_t> backward(order.rbegin(), order.rend());
  EXPECT_EQ(walk(false), backward);
  c.GotoFirst();
  c.MoveBy(5);
  EXPECT_EQ(c.PhysicalRecordNumber(), order[5]);
  c.MoveBy(-3);
  EXPECT_EQ(c.PhysicalRecordNumber(), order[2]);
  EXPECT_EQ(c.RecordNumber(), kRecords + 1 - order[2]);
}

// A key list is read from its records in their numbers' order and sorted
// only when their keys come out of that order: keys that ascend with the
// records, that descend, or that ascend but for one record out of place at
// the start, inside or at the end are walked in key order all the same.
TEST(FilterKeyListOrder, TheListWalksTheKeysInOrderWhateverOrderTheRecordsHoldThem) {
  const std::vector<std::vector<int32_t>> keys_of_records = {
      {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}, {2, 1, 3, 4, 5, 6}, {1, 2, 4, 3, 5, 6}, {1, 2, 3, 4, 6, 5}};
  for (const std::vector<int32_t>& keys : keys_of_records) {
    SCOPED_TRACE(::testing::PrintToString(keys));
    testkit::TempDir dir;
    TDataEngine engine;
    testkit::TestDatabase db{engine, dir.path()};
    IndexTable table{db.Directory(), {.Name = "Listed", .Index = testkit::KeyIndex("ByI", {1}, true)}};
    table.Batch([&] {
      for (const int32_t key : keys) table.Insert({.I = key, .S = "", .T = "", .J = 0});
    });
    TDataBitmap admitted;
    admitted.SetBitCount(static_cast<int32_t>(keys.size()));
    admitted.SetBits();
    engine.SetFilterIndexThreshhold(100);
    TDataCursor& c = table.Cursor();
    const auto admits = [](void* Bits, TDataCursor&, uint16_t, const uint8_t*, int32_t RecordNum) {
      return static_cast<TDataBitmap*>(Bits)->BitSet(RecordNum);
    };
    TCursorFilters& filters = c.Filters();
    filters.ActivateFilter(filters.InsertFilter(std::make_unique<TCallbackFilter>(c, &admitted, admits, false)));
    ASSERT_TRUE(filters.HasFilterKeys());
    std::vector<int32_t> walked;
    c.SetToBegin();
    while (c.GetNextRecord(nullptr) == kRecordRead)
      walked.push_back(keys[static_cast<size_t>(c.PhysicalRecordNumber() - 1)]);
    EXPECT_EQ(walked, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  }
}

struct WalkPath {
  const char* Label;
  uint8_t IndexPos;  // 1: the index on I, kNoIndexPos: physical order
  bool Filtered;     // a filter admitting the rows whose J is 0 (all, at first)
  bool KeyList;
};

struct RowChange {
  const char* Label;
  bool Forward;
  int Shown;  // rows shown before the change; the walk stands on the last
  enum { Delete, MoveKey, FilterOut } Kind;
  int32_t NewI = 0;  // MoveKey: the row's new I
};

void PrintTo(const WalkPath& Path, std::ostream* Out) { *Out << Path.Label; }
void PrintTo(const RowChange& Change, std::ostream* Out) { *Out << Change.Label; }

// With Blocks, the change is seen by reading the current record (the row
// standing in the changed row's place), and the walk goes on through record
// blocks of one record, as the server reads them.
class WalkedRowChangedElsewhereTest : public ::testing::TestWithParam<std::tuple<WalkPath, RowChange, bool>> {
 protected:
  // Records 1..8 hold I = 10 n: index order is physical order until a key
  // moves.
  WalkedRowChangedElsewhereTest() {
    table_.Batch([&] {
      for (int n = 1; n <= kRows; ++n) table_.Insert({.I = 10 * n, .S = "", .T = "", .J = 0});
    });
    for (int n = 1; n <= kRows; ++n) rows_.push_back({.Number = n, .I = 10 * n});
    const WalkPath& path = std::get<0>(GetParam());
    engine_.SetFilterIndexThreshhold(path.KeyList ? 100 : 0);
    Cursor().SetIndexPos(path.IndexPos);
    if (path.Filtered) {
      const int32_t handle =
          Cursor().Filters().InsertFilter(std::make_unique<TCallbackFilter>(Cursor(), nullptr, &JIsZero, false));
      Cursor().Filters().ActivateFilter(handle);
    }
    EXPECT_EQ(Cursor().Filters().HasFilterKeys(), path.KeyList);
  }
  static constexpr int kRows = 8;
  struct ModelRow {
    int32_t Number;
    int32_t I;
    bool Admitted = true;
  };
  static bool JIsZero(void*, TDataCursor& Cursor, uint16_t, const uint8_t* Record, int32_t) {
    int32_t j = 0;
    bool blank = true;
    Cursor.GetField(4, Record, reinterpret_cast<uint8_t*>(&j), blank);
    return blank || j == 0;
  }
  static testkit::IndexTableSpec Spec() {
    return {.Name = "Walked", .Index = testkit::KeyIndex("ByI", {1}, true), .Shared = true};
  }
  TDataCursor& Cursor() { return table_.Cursor(); }
  bool Physical() const { return std::get<0>(GetParam()).IndexPos == kNoIndexPos; }
  bool Filtered() const { return std::get<0>(GetParam()).Filtered; }
  bool Blocks() const { return std::get<2>(GetParam()); }

  // Count steps through GetNextRecord (GetPriorRecord) or record blocks;
  // the records shown.
  std::vector<int32_t> Walk(bool Forward, int Count, bool Blocks = false) {
    TRecordBlocks blocks(Cursor());
    std::vector<uint8_t> record(Cursor().RecordSize());
    std::vector<uint8_t> bookmark(Cursor().BookmarkSize());
    auto block = [&] {
      int32_t read = 1;
      if (Forward)
        blocks.ReadNextRecordBlock(read, record.data(), bookmark.data());
      else
        blocks.ReadPriorRecordBlock(read, record.data(), bookmark.data());
      return read == 1;
    };
    std::vector<int32_t> seen;
    for (int i = 0; i < Count; ++i) {
      if (Blocks ? !block()
                 : (Forward ? Cursor().GetNextRecord(nullptr) : Cursor().GetPriorRecord(nullptr)) != kRecordRead)
        break;
      seen.push_back(Cursor().PhysicalRecordNumber());
    }
    return seen;
  }
  // The row's place in the cursor's order.
  int32_t Place(const ModelRow& Row) const { return Physical() ? Row.Number : Row.I; }
  // The change, made through the other cursor and in the model.
  void Change(const RowChange& Change, ModelRow& Row) {
    switch (Change.Kind) {
      case RowChange::Delete: {
        const int32_t number = Row.Number;
        other_.Delete(number);
        std::erase_if(rows_, [&](const ModelRow& Each) { return Each.Number == number; });
        return;
      }
      case RowChange::MoveKey:
        other_.Replace(Row.Number, {.I = Change.NewI, .S = "", .T = "", .J = 0});
        Row.I = Change.NewI;
        return;
      case RowChange::FilterOut:
        other_.Replace(Row.Number, {.I = Row.I, .S = "", .T = "", .J = 1});
        Row.Admitted = !Filtered();
        return;
    }
  }
  // The visible rows past Place that way, in the cursor's order.
  std::vector<int32_t> RowsPast(int32_t Place, bool Forward) const {
    std::vector<ModelRow> rows;
    for (const ModelRow& row : rows_)
      if (row.Admitted && (Forward ? this->Place(row) > Place : this->Place(row) < Place)) rows.push_back(row);
    std::sort(rows.begin(), rows.end(), [&](const ModelRow& A, const ModelRow& B) {
      return Forward ? this->Place(A) < this->Place(B) : this->Place(A) > this->Place(B);
    });
    std::vector<int32_t> numbers;
    for (const ModelRow& row : rows) numbers.push_back(row.Number);
    return numbers;
  }

  std::vector<ModelRow> rows_;
  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  IndexTable table_{db_.Directory(), Spec()};
  IndexTable other_{db_.Directory(), Spec(), IndexTable::OpenExisting{}};
};

const auto kWalkPaths =
    ::testing::Values(WalkPath{"Index", 1, false, false}, WalkPath{"IndexFiltered", 1, true, false},
                      WalkPath{"IndexKeyList", 1, true, true}, WalkPath{"Physical", kNoIndexPos, false, false},
                      WalkPath{"PhysicalFiltered", kNoIndexPos, true, false});
const RowChange kDeleted{"Deleted", true, 2, RowChange::Delete};
const RowChange kLastDeletedWalkingBack{"LastDeletedWalkingBack", false, 1, RowChange::Delete};

std::string WalkName(const ::testing::TestParamInfo<std::tuple<WalkPath, RowChange, bool>>& Info) {
  return std::string(std::get<0>(Info.param).Label) + "_" + std::get<1>(Info.param).Label;
}

INSTANTIATE_TEST_SUITE_P(
    Walks, WalkedRowChangedElsewhereTest,
    ::testing::Combine(kWalkPaths,
                       ::testing::Values(kDeleted, RowChange{"DeletedWalkingBack", false, 3, RowChange::Delete},
                                         kLastDeletedWalkingBack, RowChange{"LastDeleted", true, 8, RowChange::Delete},
                                         RowChange{"FirstDeletedWalkingBack", false, 8, RowChange::Delete},
                                         RowChange{"KeyMovedAhead", true, 2, RowChange::MoveKey, 75},
                                         RowChange{"KeyMovedBehind", true, 2, RowChange::MoveKey, 5},
                                         RowChange{"KeyMovedIntoTheNextGap", true, 2, RowChange::MoveKey, 25},
                                         RowChange{"KeyMovedBehindWalkingBack", false, 2, RowChange::MoveKey, 5},
                                         RowChange{"LastKeyMovedWalkingBack", false, 1, RowChange::MoveKey, 15},
                                         RowChange{"FilteredOut", true, 2, RowChange::FilterOut},
                                         RowChange{"LastFilteredOutWalkingBack", false, 1, RowChange::FilterOut}),
                       ::testing::Values(false)),
    WalkName);

INSTANTIATE_TEST_SUITE_P(Blocks, WalkedRowChangedElsewhereTest,
                         ::testing::Combine(kWalkPaths, ::testing::Values(kDeleted, kLastDeletedWalkingBack),
                                            ::testing::Values(true)),
                         WalkName);

TEST_P(WalkedRowChangedElsewhereTest, TheWalkGoesOnFromTheRowsOldPlace) {
  const RowChange& change = std::get<1>(GetParam());
  if (change.Forward)
    Cursor().SetToBegin();
  else
    Cursor().SetToEnd();
  const std::vector<int32_t> shown = Walk(change.Forward, change.Shown);
  ASSERT_EQ(shown.size(), static_cast<size_t>(change.Shown));
  ModelRow& row = rows_[static_cast<size_t>(shown.back() - 1)];
  const int32_t place = Place(row);
  Change(change, row);
  std::vector<int32_t> after;
  if (Blocks() && Cursor().GetCurrentRecord(nullptr, false) == kRecordRead)
    after.push_back(Cursor().PhysicalRecordNumber());
  for (const int32_t number : Walk(change.Forward, 2 * kRows, Blocks())) after.push_back(number);
  EXPECT_EQ(after, RowsPast(place, change.Forward));
}

}  // namespace
}  // namespace nimbra
