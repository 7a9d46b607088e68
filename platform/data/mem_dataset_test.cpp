/*
 * Checks TMemDataSet end to end: scrolling and the link window, event order, record editing,
 * bookmarks, searching and filtering, sorting, BLOB streams, and handlers that try to close the
 * dataset they run in. A typical test defines fields, opens the dataset, appends numbered rows and
 * compares the outcome with literal strings, event lists or a small model kept beside it. Where a
 * view matters, a RecordingLink is connected through a TDataSource, so the same operation is
 * observed from the dataset side and from the link side. Setup order counts: field definitions and
 * the sorted field come before Open, and rows come after it. Tests that install an application
 * exception handler set it back to null before they end, because the handler refers to their local
 * variables.
 */
#include "platform/data/mem_dataset.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/data/database_error.h"
#include "platform/data/db_texts.h"
#include "platform/data/test_datasets.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/guid.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/text_compare.h"
#include "testkit/fake_clock.h"
#include "testkit/scoped_env.h"

namespace plat {
namespace {

using testing_support::AllNr;
using testing_support::AppendRows;
using testing_support::DefineNrName;
using testing_support::RecordingLink;
using testing_support::WindowOf;

// Checks the window against the model position: contiguous rows in order,
// the active one at `pos`, as many as fit.
void ExpectWindow(TDataSet& ds, TDataLink& link, int n, int pos, const std::string& step) {
  SCOPED_TRACE(step);
  // A failed ASSERT leaves just this helper; the calling test carries on with its next operation,
  // and the trace text tells which step went wrong.
  ASSERT_EQ(link.RecordCount(), std::min(n, link.BufferCount()));
  // With no rows there is no current record whose fields could be compared.
  if (n == 0) return;
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), pos + 1);
  EXPECT_EQ(ds.RecNo(), pos + 1);
  // The link's active record decides which window row the fields read from. The loop below moves
  // it through the window, so the old value is kept and put back; otherwise later reads would come
  // from the wrong row.
  int saved = link.ActiveRecord();
  link.SetActiveRecord(0);
  int first = ds.FieldByName("Nr").AsInteger();
  for (int i = 0; i < link.RecordCount(); ++i) {
    link.SetActiveRecord(i);
    EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), first + i);
  }
  link.SetActiveRecord(saved);
  // Ties the window to the model. With 25 rows, 10 buffers and pos 24, the window starts at 16 and
  // the active index is 9, so 16 + 9 = 24 + 1.
  EXPECT_EQ(first + saved, pos + 1);
}

// Runs one list of moves against a tiny model made of a zero-based position and the two end flags.
// After each move the model's flags and position are compared with the dataset and with the link's
// window, so a disagreement shows up at the operation that caused it.
TEST(MemDataSetNavigation, ModelOfFirstLastNextPriorMoveBy) {
  struct Op {
    const char* name;
    int move;  // 0 First, 99 Last, else MoveBy
  };
  // With 25 rows the list gives the positions 0, 1, 4, 16, 15, 24, 24, 23, 18, 0, 24, 13, 0, 0,
  // 24. The second Next and the last Prior push against an end already reached, while the final
  // MoveBy(24) lands exactly on the last row and must not set Eof.
  const Op ops[] = {{"First", 0},     {"Next", 1},      {"MoveBy(3)", 3}, {"MoveBy(12)", 12}, {"Prior", -1},
                    {"Last", 99},     {"Next", 1},      {"Prior", -1},    {"MoveBy(-5)", -5}, {"MoveBy(-40)", -40},
                    {"MoveBy(40)", 40}, {"MoveBy(-11)", -11}, {"First", 0}, {"Prior", -1},    {"MoveBy(24)", 24}};
  // Covers an empty dataset, a single row, and more rows than either window size can show.
  for (int n : {0, 1, 25}) {
    for (int buffers : {1, 10}) {
      SCOPED_TRACE("rows " + std::to_string(n) + ", buffers " + std::to_string(buffers));
      TMemDataSet ds;
      DefineNrName(ds);
      ds.Open();
      AppendRows(ds, 1, n);
      TDataSource src;
      src.SetDataSet(&ds);
      RecordingLink link;
      link.SetBufferCount(buffers);
      link.SetDataSource(&src);
      int pos = n ? n - 1 : 0;  // Append leaves the dataset on the last row
      ExpectWindow(ds, link, n, pos, "after fill");
      for (const Op& op : ops) {
        bool bof = false, eof = false;
        if (op.move == 0) {
          ds.First();
          pos = 0;
          bof = true;
          // On an empty dataset both end flags are set together, whichever end was asked for.
          eof = n == 0;
        } else if (op.move == 99) {
          ds.Last();
          pos = n ? n - 1 : 0;
          eof = true;
          bof = n == 0;
        } else {
          // The flags have to be read before MoveBy, since the move itself changes them and the
          // model depends on the state before it.
          bool was_bof = ds.Bof(), was_eof = ds.Eof();
          int target = pos + op.move;
          // A move towards an end whose flag is already set does nothing and leaves both flags as
          // they were. Merely standing on the last row is not enough: Next from there sets Eof
          // first, and the one after that is the no-op.
          if ((op.move > 0 && was_eof) || (op.move < 0 && was_bof)) {
            bof = was_bof;
            eof = was_eof;
            target = pos;
          }
          if (n == 0) {
            target = 0;
            bof = eof = true;
          } else if (target < 0) {
            // Overshooting stops at the end row and sets its flag: MoveBy(-40) from position 18
            // gives -22, clamped to 0 with Bof set.
            target = 0;
            bof = true;
          } else if (target > n - 1) {
            target = n - 1;
            eof = true;
          }
          int moved = ds.MoveBy(op.move);
          // MoveBy returns the distance really travelled, not the distance asked for; the clamped
          // MoveBy(-40) from 18 returns -18. Moves without effect and empty datasets are left out
          // of this check.
          if (!((op.move > 0 && was_eof) || (op.move < 0 && was_bof)) && n) {
            EXPECT_EQ(moved, target - pos) << op.name;
          }
          pos = target;
        }
        EXPECT_EQ(ds.Bof(), bof) << op.name;
        EXPECT_EQ(ds.Eof(), eof) << op.name;
        ExpectWindow(ds, link, n, pos, op.name);
      }
    }
  }
}

// Pins which rows a five-row window shows and where the active row, marked with an asterisk, sits
// in it. The window shifts no further than it must to keep the active row visible, and deletions
// refill it from whichever side still has rows.
TEST(MemDataSetNavigation, WindowAfterScrollingAndEditsAtItsEdges) {
  TMemDataSet ds;
  DefineNrName(ds);
  ds.Open();
  AppendRows(ds, 1, 30);
  TDataSource src;
  src.SetDataSet(&ds);
  RecordingLink link;
  link.SetBufferCount(5);
  link.SetDataSource(&src);
  ds.First();
  EXPECT_EQ(WindowOf(ds, link), "1* 2 3 4 5");
  // Row 7 lies beyond the window 1 to 5, so the window slides by two and the row ends up in the
  // last place.
  ds.MoveBy(6);
  EXPECT_EQ(WindowOf(ds, link), "3 4 5 6 7*");
  ds.Last();
  EXPECT_EQ(WindowOf(ds, link), "26 27 28 29 30*");
  // Row 26 is already visible, so just the active mark moves and the window stays.
  ds.MoveBy(-4);
  EXPECT_EQ(WindowOf(ds, link), "26* 27 28 29 30");

  // Insert at the window's first row: the new row takes its place.
  ds.Insert();
  ds.FieldByName("Nr").SetAsInteger(100);
  ds.Post();
  EXPECT_EQ(WindowOf(ds, link), "100* 26 27 28 29");
  // The 25 rows ahead of the new one are untouched, which makes it number 26.
  EXPECT_EQ(ds.RecNo(), 26);
  // Delete at the window's last row.
  ds.MoveBy(4);
  EXPECT_EQ(WindowOf(ds, link), "100 26 27 28 29*");
  // Row 30 moves up into the freed place and becomes the current row.
  ds.Delete();
  EXPECT_EQ(WindowOf(ds, link), "100 26 27 28 30*");
  ds.Last();
  // This deletes the last row of the dataset. Nothing follows it, so 28 becomes current and the
  // window refills from the top with row 25.
  ds.Delete();
  EXPECT_EQ(WindowOf(ds, link), "25 100 26 27 28*");
  // 30 rows plus one insert minus two deletes.
  EXPECT_EQ(ds.RecordCount(), 29);
  // Delete the first row while on it.
  ds.First();
  ds.Delete();
  EXPECT_EQ(WindowOf(ds, link), "2* 3 4 5 6");
  // A delete clears Bof even though the new current row is the first one; a loop that tests Bof
  // after deleting has to expect this.
  EXPECT_TRUE(ds.Bof() == false);
}

// --- Event order ------------------------------------------------------------

struct EventLog {
  std::vector<std::string> log;
  void Attach(TDataSet& ds) {
    auto add = [this](const char* name) { return [this, name](TDataSet&) { log.push_back(name); }; };
    ds.BeforeInsert = add("BeforeInsert");
    ds.AfterInsert = add("AfterInsert");
    ds.BeforeEdit = add("BeforeEdit");
    ds.AfterEdit = add("AfterEdit");
    ds.BeforePost = add("BeforePost");
    ds.AfterPost = add("AfterPost");
    ds.BeforeCancel = add("BeforeCancel");
    ds.AfterCancel = add("AfterCancel");
    ds.BeforeDelete = add("BeforeDelete");
    ds.AfterDelete = add("AfterDelete");
    ds.BeforeScroll = add("BeforeScroll");
    ds.AfterScroll = add("AfterScroll");
    ds.OnNewRecord = add("OnNewRecord");
  }
};

std::vector<std::string> Merge(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Starts a test on row 1 of three rows with both logs empty, so the expected lists hold nothing
// but what the test itself triggers.
class EventOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    DefineNrName(ds);
    ds.Open();
    AppendRows(ds, 1, 3);
    ds.First();
    src.SetDataSet(&ds);
    link.SetDataSource(&src);
    // Attached after the fill and the First above, which would otherwise put their own insert,
    // post and scroll events into the log.
    events.Attach(ds);
    // One shared log: dataset events and link notifications interleaved.
    link.Clear();
  }
  std::vector<std::string> Both() {
    // The link log and the event log are kept apart; tests compare each.
    return Merge(events.log, link.log);
  }
  TMemDataSet ds;
  TDataSource src;
  RecordingLink link;
  EventLog events;
};

// An insert counts as a scroll as well, because the current record changes: the scroll pair
// encloses OnNewRecord and AfterInsert. Post on the other hand fires no scroll events, as the new
// row is already current.
TEST_F(EventOrder, InsertAndPost) {
  ds.Insert();
  EXPECT_EQ(events.log, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                                  "AfterScroll"}));
  EXPECT_EQ(link.log, (std::vector<std::string>{"CheckBrowseMode", "EditingChanged", "DataSetChanged"}));
  events.log.clear();
  link.Clear();
  ds.FieldByName("Nr").SetAsInteger(7);
  ds.Post();
  EXPECT_EQ(events.log, (std::vector<std::string>{"BeforePost", "AfterPost"}));
  // The first entry comes from writing the field. Post then sends UpdateData ahead of the rest,
  // which gives links the chance to hand over pending input before the record is stored.
  EXPECT_EQ(link.log, (std::vector<std::string>{"RecordChanged(Nr)", "UpdateData", "CheckBrowseMode", "EditingChanged",
                                                "DataSetChanged"}));
  // Insert puts the new row in front of the current one, here row 1.
  EXPECT_EQ(AllNr(ds), "7 1 2 3");
}

// Fires the same events as Insert; the difference is the place, since the row goes to the end
// although row 1 was current.
TEST_F(EventOrder, AppendAndPost) {
  ds.Append();
  EXPECT_EQ(events.log, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                                  "AfterScroll"}));
  ds.FieldByName("Nr").SetAsInteger(9);
  ds.Post();
  EXPECT_EQ(AllNr(ds), "1 2 3 9");
}

// Edit stays on the same record, so no scroll events appear and the link gets a RecordChanged
// without a field name instead of DataSetChanged. Cancel drops the written 50 and brings back the
// stored 1.
TEST_F(EventOrder, EditAndCancel) {
  ds.Edit();
  EXPECT_EQ(events.log, (std::vector<std::string>{"BeforeEdit", "AfterEdit"}));
  EXPECT_EQ(link.log, (std::vector<std::string>{"CheckBrowseMode", "EditingChanged", "RecordChanged()"}));
  events.log.clear();
  link.Clear();
  ds.FieldByName("Nr").SetAsInteger(50);
  ds.Cancel();
  EXPECT_EQ(events.log, (std::vector<std::string>{"BeforeCancel", "AfterCancel"}));
  EXPECT_EQ(link.log,
            (std::vector<std::string>{"RecordChanged(Nr)", "CheckBrowseMode", "EditingChanged", "DataSetChanged"}));
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 1);
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(EventOrder, DeleteWhoseBeforeDeleteCascadesIntoAnotherTable) {
  TMemDataSet details;
  details.FieldDefs().Add("Nr", ftInteger);
  details.FieldDefs().Add("Owner", ftInteger);
  details.Open();
  for (int owner : {1, 2, 1, 3}) details.AppendRecord({Variant(owner * 10), Variant(owner)});
  // Replaces the logging handler that the fixture attached, so it has to log the event name itself
  // to keep the expected order complete.
  ds.BeforeDelete = [&](TDataSet& master) {
    events.log.push_back("BeforeDelete");
    int owner = master.FieldByName("Nr").AsInteger();
    details.First();
    // Delete makes the following row current, so Next is called just for rows that are kept;
    // calling it after a delete would skip one. For owner 1 both rows numbered 10 go, and 20 and
    // 30 remain.
    while (!details.Eof()) {
      if (details.FieldByName("Owner").AsInteger() == owner)
        details.Delete();
      else
        details.Next();
    }
  };
  ds.Delete();
  // BeforeDelete runs before BeforeScroll, so the handler can still read the master row that is
  // about to go.
  EXPECT_EQ(events.log, (std::vector<std::string>{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(link.log, (std::vector<std::string>{"CheckBrowseMode", "DataSetChanged"}));
  EXPECT_EQ(AllNr(ds), "2 3");
  EXPECT_EQ(AllNr(details), "20 30");
}

// DisableControls calls nest. Links hear nothing until the outermost EnableControls, and then get
// a single DataSetChanged in place of the notifications for the move, the edit and the post.
TEST_F(EventOrder, NestedDisableControlsEndsInOneDataSetChanged) {
  ds.DisableControls();
  ds.DisableControls();
  ds.Next();
  ds.Edit();
  ds.FieldByName("Name").SetAsString("x");
  ds.Post();
  ds.EnableControls();
  // The inner EnableControls undoes one of two calls, so the link must still be silent here.
  EXPECT_TRUE(link.log.empty());
  EXPECT_EQ(events.log.front(), "BeforeScroll");  // dataset events still fire
  ds.EnableControls();
  EXPECT_EQ(link.log, (std::vector<std::string>{"DataSetChanged"}));
  link.Clear();
  ds.DisableControls();
  ds.EnableControls();
  EXPECT_TRUE(link.log.empty()) << "nothing silenced, nothing sent";
}

// Pins the usual way to read through a dataset without disturbing its views: disable the controls,
// take a bookmark, loop, go back, enable. Not just the record but also the window around it has to
// return.
TEST(MemDataSetControls, ReadingAllRowsLeavesPositionAndEveryLinkViewUnchanged) {
  TMemDataSet ds;
  DefineNrName(ds);
  ds.Open();
  AppendRows(ds, 1, 40);
  TDataSource src;
  src.SetDataSet(&ds);
  RecordingLink grid, single;
  grid.SetBufferCount(10);
  grid.SetDataSource(&src);
  single.SetDataSource(&src);
  ds.First();
  ds.MoveBy(23);
  // Moving to 24 and back to 20 leaves the current row in the middle of the ten-row window. A
  // restore that puts the row at an edge would find the right record but show a different view.
  ds.MoveBy(-4);
  std::string grid_view = WindowOf(ds, grid), single_view = WindowOf(ds, single);
  int recno = ds.RecNo();
  grid.Clear();

  ds.DisableControls();
  TBookmark bm = ds.Bookmark();
  int seen = 0;
  for (ds.First(); !ds.Eof(); ds.Next()) seen += ds.FieldByName("Nr").AsInteger();
  ds.GotoBookmark(bm);
  ds.EnableControls();

  // The sum 820 proves that the loop visited the 40 rows, none left out or read twice.
  EXPECT_EQ(seen, 40 * 41 / 2);
  EXPECT_EQ(ds.RecNo(), recno);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(WindowOf(ds, grid), grid_view);
  EXPECT_EQ(WindowOf(ds, single), single_view);
  EXPECT_EQ(grid.log, (std::vector<std::string>{"DataSetChanged"}));
}

// --- Required fields, new-record defaults, calculated fields -------------------

TEST(MemDataSetEditing, RequiredFieldWithoutValueIsRefusedAutoIncExempt) {
  TMemDataSet ds;
  ds.SetName("QryTest");
  ds.FieldDefs().Add("Counter", ftAutoInc, 0, true);
  ds.FieldDefs().Add("Id", ftString, 38, true);
  ds.Open();
  ds.Append();
  try {
    ds.Post();
    FAIL() << "posted without Id";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "QryTest: Feld 'Id' muss einen Wert haben");
  }
  // A refused Post keeps the record in insert state, so the caller can supply the missing value
  // and post again without losing what was entered.
  EXPECT_EQ(ds.State(), dsInsert);
  ds.FieldByName("Id").SetAsString("x");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
}

// Values written by OnNewRecord are in place when Append returns, and they do not count as a
// change by the user: Modified stays false until the caller writes.
TEST(MemDataSetEditing, OnNewRecordDefaultsAreVisibleBeforeTheCallerWrites) {
  TMemDataSet ds;
  ds.FieldDefs().Add("Id", ftString, 38);
  ds.FieldDefs().Add("WatcherCatId", ftString, 38);
  ds.Open();
  ds.OnNewRecord = [](TDataSet& d) {
    d.FieldByName("Id").SetAsString(GUIDToString(CreateGUID()));
    d.FieldByName("WatcherCatId").SetAsString("-1");
  };
  ds.Append();
  const std::string id = ds.FieldByName("Id").AsString();
  // A GUID in braces takes 32 hex digits, four hyphens and two braces, which fills the 38
  // characters of the field exactly.
  EXPECT_EQ(id.size(), 38u);
  EXPECT_EQ(ds.FieldByName("WatcherCatId").AsString(), "-1");
  EXPECT_FALSE(ds.Modified());
  ds.FieldByName("WatcherCatId").SetAsString("7");
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Id").AsString(), id);
}

// When OnNewRecord throws, the started insert is undone: the exception reaches the caller, and the
// dataset is back in browse state with its two rows.
TEST(MemDataSetEditing, ExceptionInOnNewRecordLeavesBrowseState) {
  TMemDataSet ds;
  DefineNrName(ds);
  ds.Open();
  AppendRows(ds, 1, 2);
  ds.OnNewRecord = [](TDataSet&) { throw EDatabaseError("nein"); };
  EXPECT_THROW(ds.Insert(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(AllNr(ds), "1 2");
}

// Compares complete message texts, so rewording one breaks this test. The operations are kept in
// tables and checked in a loop; ADD_FAILURE does not stop the test, so one missing exception does
// not hide the cases after it.
TEST(MemDataSetEditing, OperationsInTheWrongStateRaiseThePinnedTexts) {
  TMemDataSet ds;
  DefineNrName(ds);
  struct Case {
    const char* what;
    std::function<void()> op;
    const char* text;
  };
  std::vector<Case> closed = {
      {"First", [&] { ds.First(); }, db_texts::kDataSetClosed},
      {"Insert", [&] { ds.Insert(); }, db_texts::kDataSetClosed},
      {"Delete", [&] { ds.Delete(); }, db_texts::kDataSetClosed},
  };
  for (auto& c : closed) {
    try {
      c.op();
      ADD_FAILURE() << c.what;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message, c.text) << c.what;
    }
  }
  ds.Open();
  AppendRows(ds, 1, 1);
  std::vector<Case> open = {
      {"Post in browse", [&] { ds.Post(); }, db_texts::kNotEditing},
      {"write in browse", [&] { ds.FieldByName("Nr").SetAsInteger(3); }, db_texts::kNotEditing},
      {"FieldByName", [&] { ds.FieldByName("Nope"); }, "Das Feld 'Nope' wurde nicht gefunden"},
      {"field list", [&] { ds.GetFieldList("Nr;Nope"); }, "Das Feld 'Nope' wurde nicht gefunden"},
      {"add field while open", [&] { new TIntegerField(&ds); ds.Fields()[0]->SetSize(3); },
       db_texts::kDataSetOpen},
  };
  for (auto& c : open) {
    try {
      c.op();
      ADD_FAILURE() << c.what;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message, c.text) << c.what;
    }
  }
  // The refused write must have left the stored value alone.
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 1);
  ds.Delete();
  try {
    // The delete above removed the last remaining row, so this one meets an open but empty
    // dataset, which has a message of its own.
    ds.Delete();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message, db_texts::kDataSetEmpty);
  }
}

TEST(MemDataSetEditing, ReadOnlyFieldRefusesWrites) {
  TMemDataSet ds;
  DefineNrName(ds);
  ds.Open();
  ds.FieldByName("Nr").SetReadOnly(true);
  // Append puts the dataset into a state where writing is allowed, so the error below comes from
  // the field's own read-only flag.
  ds.Append();
  try {
    ds.FieldByName("Nr").SetAsInteger(1);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message, "Feld 'Nr' kann nicht geändert werden");
  }
}

TEST(MemDataSetEditing, OldValueReadsTheStoredRowWhileEditing) {
  TMemDataSet ds;
  DefineNrName(ds);
  ds.Open();
  AppendRows(ds, 1, 1);
  ds.Edit();
  ds.FieldByName("Nr").SetAsInteger(5);
  EXPECT_EQ(ds.FieldByName("Nr").OldValue(), Variant(int32_t{1}));
  EXPECT_EQ(ds.FieldByName("Nr").NewValue(), Variant(int32_t{5}));
  EXPECT_TRUE(ds.Modified()) << "reading OldValue keeps the modified flag";
  // CheckBrowseMode posts a modified record rather than dropping it, which is why the new 5 is
  // read back afterwards.
  ds.CheckBrowseMode();
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 5);
  ds.Append();
  // A record being appended has no stored row behind it yet, so its old value is null.
  EXPECT_TRUE(ds.FieldByName("Nr").OldValue().IsNull());
  ds.Cancel();
}

// A calculated field follows the clock without any change to the row. The value is worked out when
// a row is fetched, so leaving the row and coming back is enough to refresh it.
TEST(MemDataSetCalcFields, CountdownIsRecomputedOnEveryFetch) {
  // A fixed zone without clock changes makes half a day of elapsed time equal to half a day of
  // local time.
  testkit::ScopedTimeZone tz("UTC");
  testkit::FakeClock clock;
  clock.SetNowLocal(100.0);
  TMemDataSet ds;
  ds.FieldDefs().Add("Nr", ftInteger);
  ds.FieldDefs().Add("EndTime", ftDateTime);
  for (const char* name : {"Nr", "EndTime"}) ds.FieldDefs().Find(name)->CreateField(&ds);
  TDateTimeField* countdown = new TDateTimeField(&ds);
  countdown->SetFieldName("CalcCountDown");
  countdown->SetFieldKind(fkCalculated);
  countdown->SetDataSet(&ds);
  int calls = 0;
  // The handler runs in dsCalcFields, the state in which calculated fields may be written. For a
  // null EndTime it writes nothing, and the test expects null for that row, so the result of the
  // previous row must not linger.
  ds.OnCalcFields = [&](TDataSet& d) {
    ++calls;
    EXPECT_EQ(d.State(), dsCalcFields);
    if (!d.FieldByName("EndTime").IsNull())
      d.FieldByName("CalcCountDown")
          .SetAsDateTime(d.FieldByName("EndTime").AsDateTime() - ProcessClock().NowLocal() + 5000);
  };
  ds.Open();
  // A calculated field has no column in the stored row, so it gets no positive field number.
  EXPECT_LE(countdown->FieldNo(), 0);
  ds.AppendRecord({Variant(int32_t{1}), Variant::FromDate(101.5)});
  ds.AppendRecord({Variant(int32_t{2}), Variant::Null()});
  ds.First();
  // Dates count in days: 101.5 - 100.0 + 5000 = 5001.5.
  EXPECT_DOUBLE_EQ(countdown->AsDateTime(), 5001.5);
  // Advance takes milliseconds, here 43,200,000 or half a day. The clock then reads 100.5, and the
  // next fetch gives 101.5 - 100.5 + 5000 = 5001.0.
  clock.Advance(12 * 3600 * 1000);
  ds.Next();
  EXPECT_TRUE(countdown->IsNull());
  ds.Prior();
  EXPECT_DOUBLE_EQ(countdown->AsDateTime(), 5001.0) << "recomputed at the fetch, half a day later";
  EXPECT_GT(calls, 2);
  EXPECT_THROW(countdown->SetAsDateTime(1), EDatabaseError);  // not in dsCalcFields
}

// --- Bookmarks -----------------------------------------------------------------

TEST(MemDataSetBookmarks, SurviveOtherRowsAndDieWithTheirOwn) {
  TMemDataSet ds;
  ds.SetName("QryResults");
  DefineNrName(ds);
  ds.Open();
  AppendRows(ds, 1, 10);
  ds.First();
  ds.MoveBy(4);
  TBookmark five = ds.Bookmark();
  ds.First();
  ds.Insert();
  ds.FieldByName("Nr").SetAsInteger(0);
  ds.Post();
  ds.Last();
  ds.Delete();
  ds.GotoBookmark(five);
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 5);
  // Row 5 was fifth when marked; the row 0 inserted at the front moves it to sixth place.
  EXPECT_EQ(ds.RecNo(), 6);
  ds.First();
  TBookmark first = ds.Bookmark();
  EXPECT_EQ(ds.CompareBookmarks(first, five), -1);
  EXPECT_EQ(ds.CompareBookmarks(five, first), 1);
  EXPECT_EQ(ds.CompareBookmarks(five, five), 0);
  // Two empty bookmarks are equal, and an empty one compares as greater than a real one.
  EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(ds.CompareBookmarks({}, five), 1);
  EXPECT_EQ(ds.CompareBookmarks(five, {}), -1);

  ds.GotoBookmark(five);
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(five));
  int recno = ds.RecNo();
  try {
    ds.GotoBookmark(five);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message, "QryResults: Datensatz nicht gefunden");
  }
  // A failed GotoBookmark must leave the current record where it was.
  EXPECT_EQ(ds.RecNo(), recno);
  for (const TBookmark& bad : {TBookmark("xyz"), TBookmark(8, '\xff'), TBookmark()}) {
    EXPECT_FALSE(ds.BookmarkValid(bad));
  }
  // Malformed bookmarks are refused with the ordinary database error, not by reading through them.
  // What GotoBookmark does with an empty one is not pinned here.
  EXPECT_THROW(ds.GotoBookmark(TBookmark(8, '\xff')), EDatabaseError);
  EXPECT_THROW(ds.GotoBookmark("xyz"), EDatabaseError);
}

// Both datasets hold the same three rows, and the first gets them again after reopening. A
// bookmark made of just a row position would therefore pass; it is refused because it also has to
// match the dataset and the opening it came from.
TEST(MemDataSetBookmarks, ABookmarkOfAnotherDatasetOrOpeningIsForeign) {
  TMemDataSet a, b;
  for (TMemDataSet* ds : {&a, &b}) {
    DefineNrName(*ds);
    ds->Open();
    AppendRows(*ds, 1, 3);
  }
  a.First();
  b.Last();
  const TBookmark from_a = a.Bookmark();
  EXPECT_FALSE(b.BookmarkValid(from_a));
  EXPECT_THROW(b.GotoBookmark(from_a), EDatabaseError);
  EXPECT_EQ(b.FieldByName("Nr").AsInteger(), 3);
  a.Close();
  a.Open();
  AppendRows(a, 1, 3);
  EXPECT_FALSE(a.BookmarkValid(from_a));
  EXPECT_THROW(a.GotoBookmark(from_a), EDatabaseError);
}

// --- Searching and filtering -----------------------------------------------------

class Search : public ::testing::Test {
 protected:
  // The data is chosen for the searches: names that differ in case or extend one another (Birne,
  // birnen), a name starting with an umlaut, template letters in both cases, and one empty
  // template.
  void SetUp() override {
    ds.FieldDefs().Add("Nr", ftInteger);
    ds.FieldDefs().Add("Name", ftString, 20);
    ds.FieldDefs().Add("TemplateId", ftString, 38);
    ds.Open();
    const char* names[] = {"Äpfel", "Birne", "apfelmus", "Banane", "Zitrone", "birnen"};
    const char* templates[] = {"A", "B", "A", "", "b", "A"};
    for (int i = 0; i < 6; ++i)
      ds.AppendRecord({Variant(int32_t{i + 1}), Variant(names[i]), Variant(templates[i])});
    ds.First();
  }
  TMemDataSet ds;
};

TEST_F(Search, LocateExactCaseInsensitiveAndPartial) {
  struct Case {
    const char* fields;
    Variant key;
    TLocateOptions options;
    int found;  // Nr, 0 = not found
  };
  // Points worth knowing: case folding covers umlauts; a partial key must be a prefix of the
  // value, so a key longer than the value fails; a number column accepts 4.0 and the text "5";
  // several fields separated by semicolons take an array with one value per field.
  const Case cases[] = {
      {"Name", Variant("Birne"), 0, 2},
      {"Name", Variant("birne"), 0, 0},
      {"Name", Variant("BIRNE"), loCaseInsensitive, 2},
      {"Name", Variant("äpfel"), loCaseInsensitive, 1},
      {"Name", Variant("Bir"), loPartialKey, 2},
      {"Name", Variant("bir"), loPartialKey | loCaseInsensitive, 2},
      {"Name", Variant("birnen"), loPartialKey, 6},
      {"Name", Variant("apfelmusx"), loPartialKey, 0},
      {"Nr", Variant(int32_t{4}), 0, 4},
      {"Nr", Variant(4.0), 0, 4},
      {"Nr", Variant("5"), 0, 5},
      {"Nr;TemplateId", Variant(std::vector<Variant>{Variant(int32_t{6}), Variant("A")}), 0, 6},
      {"Nr;TemplateId", Variant(std::vector<Variant>{Variant(int32_t{6}), Variant("B")}), 0, 0},
  };
  for (const Case& c : cases) {
    ds.First();
    // Starts on row 3. Hits on rows 1 and 2 show that Locate searches the whole dataset and not
    // just the rows below, and a miss must leave row 3 current.
    ds.MoveBy(2);
    bool found = ds.Locate(c.fields, c.key, c.options);
    EXPECT_EQ(found, c.found != 0) << c.fields << " " << c.key.AsString();
    EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), c.found ? c.found : 3) << c.key.AsString();
  }
  EXPECT_THROW(ds.Locate("", Variant("x"), 0), EDatabaseError);
}

// Lookup reads from another row while row 4 stays current. No match gives null, one result field
// gives a plain value, and several give an array in the order of the field list.
TEST_F(Search, LookupKeepsThePosition) {
  ds.MoveBy(3);
  EXPECT_EQ(ds.Lookup("Nr", Variant(int32_t{2}), "Name"), Variant("Birne"));
  EXPECT_TRUE(ds.Lookup("Nr", Variant(int32_t{99}), "Name").IsNull());
  Variant both = ds.Lookup("Name", Variant("Zitrone"), "Nr;TemplateId");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.AsArray()[0], Variant(int32_t{5}));
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 4);
}

TEST_F(Search, FilterCountsAcceptedRowsAndFindSearchesThemAlsoUnfiltered) {
  std::string wanted = "A";
  // The handler captures the wanted text by reference, so the same handler serves two filters
  // below. The comparison ignores case, which is why "b" later accepts both B and b.
  ds.SetOnFilterRecord([&](TDataSet& d, bool& accept) {
    accept = CompareTextUtf8(d.FieldByName("TemplateId").AsString(), wanted) == 0;
  });
  // Unfiltered: Find* still search the accepted rows only.
  EXPECT_TRUE(ds.FindFirst());
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 1);
  EXPECT_TRUE(ds.FindNext());
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 3);
  EXPECT_TRUE(ds.FindNext());
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 6);
  // There is no accepted row after 6. The failed search returns false and also clears Found.
  EXPECT_FALSE(ds.FindNext());
  EXPECT_FALSE(ds.Found());
  EXPECT_TRUE(ds.FindLast());
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 6);
  EXPECT_TRUE(ds.FindPrior());
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 3);
  // Find calls do not switch filtering on, so the count still covers the six rows.
  EXPECT_EQ(ds.RecordCount(), 6);

  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(AllNr(ds), "1 3 6");
  ds.Last();
  // With the filter on, record numbers count accepted rows: row 6 is number 3.
  EXPECT_EQ(ds.RecNo(), 3);
  wanted = "b";
  // The dataset cannot notice that the captured text changed. Setting the same handler again makes
  // it evaluate the rows anew.
  ds.SetOnFilterRecord(ds.OnFilterRecord());
  EXPECT_EQ(AllNr(ds), "2 5");

  // A posted row the filter rejects is kept; the dataset moves to the
  // nearest accepted row.
  ds.First();
  ds.Edit();
  ds.FieldByName("TemplateId").SetAsString("C");
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 5);
  EXPECT_EQ(ds.RecordCount(), 1);
  ds.SetFiltered(false);
  // The row changed to "C" was hidden, not removed, and it counts again once the filter is off.
  EXPECT_EQ(ds.RecordCount(), 6);
}

// An exception in the filter does not stop the scan. It is passed to the application handler, and
// the row is accepted or not by the value accept had when the exception was thrown: row 3 stays
// out, row 4 stays in.
TEST_F(Search, ExceptionInFilterGoesToTheApplicationHandlerAndKeepsTheDecision) {
  std::vector<std::string> reported;
  SetApplicationExceptionHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      reported.push_back(x.what());
    }
  });
  ds.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    int nr = d.FieldByName("Nr").AsInteger();
    accept = nr % 2 == 0;
    if (nr == 3) throw EConvertError("kaputt");  // decided "false" before
    if (nr == 4) {
      accept = true;
      throw EConvertError("auch kaputt");  // decided "true" before
    }
  });
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(AllNr(ds), "2 4 6");
  EXPECT_FALSE(reported.empty());
  // Just the first report is compared, because how often the filter runs per row is not fixed. Row
  // 3 is reached before row 4, so its text comes first.
  EXPECT_EQ(reported[0], "kaputt");
  EXPECT_EQ(ds.State(), dsBrowse);
  SetApplicationExceptionHandler(nullptr);
}

// Filtering works through the callback; an expression is refused with an error and is not stored
// either.
TEST_F(Search, FilterTextIsRefused) {
  EXPECT_THROW(ds.SetFilterText("Nr > 3"), EDatabaseError);
  EXPECT_EQ(ds.Filter(), "");
}

// Empties two sorted tables by deleting the current row until none is left, with a link attached
// to one of them so that its window has to shrink to nothing along the way.
TEST(MemDataSetClear, DeletingTheCurrentRowWhileRowsRemainEmptiesBothResultTables) {
  TMemDataSet results, descr;
  results.SetSortedField("ItemId");
  results.FieldDefs().Add("Id", ftString, 38);
  results.FieldDefs().Add("ItemId", ftString, 20);
  descr.SetSortedField("ResultsId");
  descr.FieldDefs().Add("ResultsId", ftString, 38);
  descr.FieldDefs().Add("Descr", ftMemo);
  results.Open();
  descr.Open();
  for (int i = 0; i < 700; ++i) {
    // Taking the remainder by 97 gives each key seven or eight rows, so the deletions run through
    // long groups of equal keys.
    results.AppendRecord({Variant(std::to_string(i)), Variant(std::to_string(i % 97))});
    descr.AppendRecord({Variant(std::to_string(i)), Variant("<p>" + std::to_string(i) + "</p>")});
  }
  TDataSource src;
  src.SetDataSet(&results);
  RecordingLink grid;
  grid.SetBufferCount(20);
  grid.SetDataSource(&src);
  // The loop ends only if each Delete really lowers RecordCount and leaves another row current;
  // otherwise it would not finish.
  for (TMemDataSet* ds : {&descr, &results}) {
    ds->First();
    while (ds->RecordCount() > 0) ds->Delete();
  }
  EXPECT_TRUE(results.IsEmpty());
  EXPECT_TRUE(descr.IsEmpty());
  EXPECT_EQ(grid.RecordCount(), 0);
}

// --- Sorting ---------------------------------------------------------------------

TEST(MemDataSetSorted, DuplicatesKeepArrivalOrderAndKeyEditsMove) {
  TMemDataSet ds;
  ds.SetSortedField("Key");
  ds.FieldDefs().Add("Key", ftString, 10);
  ds.FieldDefs().Add("Nr", ftInteger);
  ds.Open();
  const char* keys[] = {"m", "c", "x", "c", "", "a", "c"};
  for (int i = 0; i < 7; ++i) {
    ds.Append();
    // For the empty string the key is left unwritten, so that row is posted with a null key and
    // sorts first.
    if (keys[i][0]) ds.FieldByName("Key").SetAsString(keys[i]);
    ds.FieldByName("Nr").SetAsInteger(i + 1);
    ds.Post();
    EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), i + 1) << "stays on the posted row";
  }
  EXPECT_EQ(AllNr(ds), "5 6 2 4 7 1 3");  // NULL first, then a, c c c, m, x
  ASSERT_TRUE(ds.Locate("Key", Variant("c"), 0));
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 2) << "exact locate finds the first duplicate";
  ds.Edit();
  ds.FieldByName("Key").SetAsString("z");
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 2);
  // Changing the key from c to z moves row 2 behind x, to the seventh and last place.
  EXPECT_EQ(ds.RecNo(), 7);
  EXPECT_EQ(AllNr(ds), "5 6 4 7 1 3 2");
  EXPECT_FALSE(ds.Locate("Key", Variant("b"), 0));
}

// Mixes random inserts and deletes and compares the result with a sorted vector. Negative values
// and different digit counts would come out in another order if the numbers were compared as text.
// The fixed seed repeats the same sequence in each run.
TEST(MemDataSetSorted, NumbersSortNumericallyAndMatchAModel) {
  TMemDataSet ds;
  ds.SetSortedField("Nr");
  DefineNrName(ds);
  ds.Open();
  std::mt19937 rng(42);
  std::vector<int> model;
  for (int i = 0; i < 3000; ++i) {
    // The cast comes before the subtraction; in unsigned arithmetic, a remainder below 1000 would
    // wrap round instead of going negative.
    int v = static_cast<int>(rng() % 2001) - 1000;
    ds.AppendRecord({Variant(int32_t{v}), Variant("n")});
    model.push_back(v);
    if (i % 7 == 3) {
      ds.First();
      // The distance is at most RecordCount minus one, so the move from the first row cannot
      // overshoot the end.
      ds.MoveBy(static_cast<int>(rng() % static_cast<unsigned>(ds.RecordCount())));
      int gone = ds.FieldByName("Nr").AsInteger();
      // Removes one equal value. Which duplicate goes makes no difference, as the model compares
      // numbers and not rows.
      model.erase(std::find(model.begin(), model.end(), gone));
      ds.Delete();
    }
  }
  std::sort(model.begin(), model.end());
  std::vector<int> seen;
  for (ds.First(); !ds.Eof(); ds.Next()) seen.push_back(ds.FieldByName("Nr").AsInteger());
  EXPECT_EQ(seen, model);
  EXPECT_EQ(ds.RecordCount(), static_cast<int>(model.size()));
  ds.SetRecNo(1000);
  // Record numbers start at 1 and the vector at 0. 3000 inserts minus 429 deletes leave 2571 rows,
  // so number 1000 exists.
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), model[999]);
}

// --- BLOBs -------------------------------------------------------------------------

TEST(MemDataSetBlobs, MemoAndGraphicValuesPerRow) {
  TMemDataSet ds;
  ds.FieldDefs().Add("Nr", ftInteger);
  ds.FieldDefs().Add("Descr", ftMemo);
  ds.FieldDefs().Add("Picture", ftGraphic);
  ds.Open();
  // The length is given explicitly because the data contains a zero byte, at which a plain C
  // string would end.
  std::string picture("\x89PNG\0\x01\x02", 7);
  ds.Append();
  ds.FieldByName("Nr").SetAsInteger(1);
  ds.FieldByName("Descr").SetAsString("Größe");
  ds.FieldByName("Picture").SetValue(Variant::FromBytes(picture));
  ds.Post();
  // Supplies a value for the first field alone; the BLOB fields of this row stay null, which the
  // checks after Next rely on.
  ds.AppendRecord({Variant(int32_t{2})});
  ds.First();
  EXPECT_EQ(ds.FieldByName("Descr").AsString(), "Größe");
  EXPECT_EQ(ds.FieldByName("Descr").Value().Type(), VarType::String);
  EXPECT_EQ(ds.FieldByName("Picture").Value(), Variant::FromBytes(picture));
  ds.Next();
  EXPECT_TRUE(ds.FieldByName("Descr").IsNull());
  EXPECT_TRUE(ds.FieldByName("Picture").Value().IsNull());
  ds.First();
  ds.Edit();
  ds.FieldByName("Descr").SetAsString("neu");
  EXPECT_TRUE(static_cast<TBlobField&>(ds.FieldByName("Descr")).Modified());
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("Descr").AsString(), "Größe");
  // After Cancel the dataset is browsing again, and BLOB fields refuse writes there like other
  // fields.
  EXPECT_THROW(ds.FieldByName("Descr").SetAsString("x"), EDatabaseError);
}

// A stream opened for writing stores its contents into the record when it is destroyed. The inner
// blocks therefore have to end before Post, or the record would be posted without the new data.
TEST(MemDataSetBlobs, StreamsReadWriteAndReadWrite) {
  TMemDataSet ds;
  ds.FieldDefs().Add("Picture", ftGraphic);
  ds.Open();
  ds.Append();
  {
    std::unique_ptr<TStream> w = ds.CreateBlobStream(&ds.FieldByName("Picture"), bmWrite);
    w->WriteBuffer("abcdef", 6);
  }
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Picture").AsString(), "abcdef");
  EXPECT_THROW(ds.CreateBlobStream(&ds.FieldByName("Picture"), bmWrite), EDatabaseError) << "not editing";
  {
    // Reading needs no edit state, unlike the write stream refused just above.
    std::unique_ptr<TStream> r = ds.CreateBlobStream(&ds.FieldByName("Picture"), bmRead);
    char buf[3];
    EXPECT_EQ(r->Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
  }
  ds.Edit();
  {
    std::unique_ptr<TStream> rw = ds.CreateBlobStream(&ds.FieldByName("Picture"), bmReadWrite);
    // A read-write stream starts with the existing contents and at position 0, so the Seek to the
    // end is what makes "gh" an addition instead of overwriting "ab".
    EXPECT_EQ(rw->Position(), 0);
    rw->Seek(0, TSeekOrigin::soEnd);
    rw->WriteBuffer("gh", 2);
  }
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Picture").AsString(), "abcdefgh");
  TMemoryStream out;
  static_cast<TBlobField&>(ds.FieldByName("Picture")).SaveToStream(out);
  EXPECT_EQ(out.View(), "abcdefgh");
  ds.Edit();
  TMemoryStream in;
  in.WriteBuffer("xyz", 3);
  // The source stream stands at its end after the write, yet the whole "xyz" arrives, so
  // LoadFromStream takes the full contents and not just what follows the position.
  static_cast<TBlobField&>(ds.FieldByName("Picture")).LoadFromStream(in);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Picture").AsString(), "xyz");
}

// The stream stores its value in its destructor, from which an exception cannot sensibly leave. A
// failure there goes to the application handler, once, and the dataset stays in browse state.
TEST(MemDataSetBlobs, AStreamThatCannotStoreReportsToTheApplicationHandler) {
  TMemDataSet ds;
  ds.FieldDefs().Add("Descr", ftMemo);
  ds.Open();
  int reported = 0;
  SetApplicationExceptionHandler([&](std::exception_ptr) { ++reported; });
  ds.Append();
  {
    std::unique_ptr<TStream> w = ds.CreateBlobStream(&ds.FieldByName("Descr"), bmWrite);
    w->WriteBuffer("x", 1);
    ds.Cancel();  // the record is gone before the stream stores its value
  }
  SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(ds.State(), dsBrowse);
}

// --- Handlers that close their own dataset ---------------------------------------

TEST(MemDataSetHandlers, HandlerClosingItsDatasetLeavesNoDanglingBuffer) {
  TMemDataSet ds;
  DefineNrName(ds);
  ds.Open();
  AppendRows(ds, 1, 5);
  TDataSource src;
  src.SetDataSet(&ds);
  RecordingLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&src);
  // Closing after the move is allowed: First returns normally and the dataset is simply no longer
  // active.
  ds.AfterScroll = [](TDataSet& d) { d.Close(); };
  ds.First();
  EXPECT_FALSE(ds.Active());
  // Cleared before reopening, because the appends below scroll too and would close the dataset
  // again.
  ds.AfterScroll = nullptr;
  ds.Open();
  AppendRows(ds, 1, 3);
  ds.BeforeScroll = [](TDataSet& d) { d.Close(); };
  // Here the dataset is closed before the move has happened, so Next cannot go on and raises an
  // error instead of using released buffers.
  EXPECT_THROW(ds.Next(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
  ds.BeforeScroll = nullptr;
  ds.Open();
  AppendRows(ds, 1, 3);
  ds.First();
  // The link stayed connected through both closings and shows rows again after the last opening.
  EXPECT_EQ(link.RecordCount(), 3);
}

// A field handler runs while the field's value is being written into the
// active buffer; closing would free both that buffer and the default field.
TEST(MemDataSetHandlers, ClosingFromInsideAFieldHandlerIsRefused) {
  struct Case {
    const char* name;
    TFieldNotifyEvent TField::*handler;
  };
  // The pointer to member lets one body cover both field events, the one before the value is
  // accepted and the one after it changed.
  for (const Case& c : {Case{"OnValidate", &TField::OnValidate}, Case{"OnChange", &TField::OnChange}}) {
    SCOPED_TRACE(c.name);
    TMemDataSet ds;
    DefineNrName(ds);
    ds.Open();
    AppendRows(ds, 1, 3);
    ds.First();
    ds.FieldByName("Name").*c.handler = [](TField& f) { f.DataSet()->Close(); };
    ds.Edit();
    // The error raised by Close passes out of the handler and through the assignment to the
    // caller, while the dataset stays open and in edit state.
    EXPECT_THROW(ds.FieldByName("Name").SetAsString("neu"), EDatabaseError);
    ASSERT_TRUE(ds.Active());
    EXPECT_EQ(ds.State(), dsEdit);
    ds.FieldByName("Name").*c.handler = nullptr;
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 1);
    ds.Close();  // outside the handler closing works
    EXPECT_FALSE(ds.Active());
  }
}

// Calculation and filter handlers run in the middle of a fetch, so Close is refused in both, but
// the error travels differently: from OnCalcFields it reaches the caller, from the filter it goes
// to the application handler.
TEST(MemDataSetHandlers, ClosingFromInsideACalculationOrFilterIsRefused) {
  TMemDataSet ds;
  DefineNrName(ds);
  TIntegerField* calc = new TIntegerField(&ds);
  calc->SetFieldName("Twice");
  calc->SetFieldKind(fkCalculated);
  calc->SetDataSet(&ds);
  ds.FieldDefs().Find("Nr")->CreateField(&ds);
  ds.FieldDefs().Find("Name")->CreateField(&ds);
  ds.Open();
  AppendRows(ds, 1, 3);
  // Set after the rows are in, since appending also computes the field and would already fail.
  ds.OnCalcFields = [](TDataSet& d) { d.Close(); };
  EXPECT_THROW(ds.First(), EDatabaseError);
  EXPECT_TRUE(ds.Active());
  // The temporary calculation state must be undone even when the handler throws.
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.OnCalcFields = nullptr;
  int reported = 0;
  SetApplicationExceptionHandler([&](std::exception_ptr) { ++reported; });
  ds.SetOnFilterRecord([](TDataSet& d, bool&) { d.Close(); });
  ds.SetFiltered(true);
  SetApplicationExceptionHandler(nullptr);
  EXPECT_GT(reported, 0);
  EXPECT_TRUE(ds.Active());
  // The filter throws before deciding anything and the three rows still count, which shows that
  // accept starts out as true.
  EXPECT_EQ(ds.RecordCount(), 3);
}

}  // namespace
}  // namespace plat
