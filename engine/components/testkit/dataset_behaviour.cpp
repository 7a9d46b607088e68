// The dataset behaviour suite (dataset_behaviour.h).
#include "engine/components/testkit/dataset_behaviour.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/components/nimbra_record.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/cursor_blobs.h"
#include "platform/data/data_link.h"
#include "platform/data/database_error.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "testkit/engine_error_code.h"
#include "testkit/fake_clock.h"
#include "testkit/temp_dir.h"

namespace testkit {

using namespace nimbra;
using plat::TDataSet;
using plat::Variant;

// GoogleTest builds test names from this, so each kind's Name must be unique and hold only
// letters, digits and underscores.
std::string DataSetKindName(const ::testing::TestParamInfo<DataSetKind>& Info) { return Info.param.Name; }

// Binaries that link the test kit without running the suite.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DataSetBehaviour);

void DataSetBehaviour::SetUp() { db_.CreateArticles(); }

// Both settings outlive the fixture. An exception handler left in place would still refer to the
// finished test's local variables.
void DataSetBehaviour::TearDown() {
  plat::SetApplicationExceptionHandler(nullptr);
  nimbra::GlobalEngineInstance().SetFilterRecordCounts(true);
}

// Each call makes a separate dataset of the kind under test on the same table, so a test can use a
// second one as another user of the data.
std::unique_ptr<TNIMBRADataSet> DataSetBehaviour::OpenArticles() {
  std::unique_ptr<TNIMBRADataSet> ds = GetParam().Make(db_, "Artikel");
  ds->Open();
  return ds;
}

// Id and Menge both get the row's number and Name gets "Artikel n", which makes filter and locate
// results predictable. Fill(ds, 2, 10) adds the rows 10 and 11.
void DataSetBehaviour::Fill(TNIMBRADataSet& ds, int Count, int FirstId) {
  for (int id = FirstId; id < FirstId + Count; ++id) {
    ds.Append();
    ds.FieldByName("Id").SetAsInteger(id);
    ds.FieldByName("Name").SetAsString("Artikel " + std::to_string(id));
    ds.FieldByName("Menge").SetAsInteger(id);
    ds.Post();
  }
}

// Moves the dataset to its end, so callers must position it again before they rely on a current
// row.
std::vector<int> DataSetBehaviour::Ids(TNIMBRADataSet& ds) {
  std::vector<int> ids;
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("Id").AsInteger());
  return ids;
}

namespace {

// An empty result means that nothing was thrown, or an exception without text.
std::string ErrorText(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Both ends count. With From above To the list is empty, which Range(1, 0) uses for a table
// without rows.
std::vector<int> Range(int From, int To) {
  std::vector<int> ids;
  for (int i = From; i <= To; ++i) ids.push_back(i);
  return ids;
}

class WindowLink : public plat::TDataLink {};

// Persistent fields for every field definition, and an integer calculated
// field "Tage" (the dataset must be closed).
void AddDaysField(TNIMBRADataSet& ds) {
  // The definitions must be loaded first, since the loop creates one field from each.
  ds.FieldDefs().Update();
  for (int i = 0; i < ds.FieldDefs().Count(); ++i) ds.FieldDefs().Items(i)->CreateField(&ds);
  auto* days = new plat::TIntegerField(&ds);
  days->SetFieldName("Tage");
  days->SetFieldKind(plat::fkCalculated);
  days->SetDataSet(&ds);
}

}  // namespace

// --- Navigation ---------------------------------------------------------------------

TEST_P(DataSetBehaviour, NavigatesZeroOneAndManyRowsThroughAnyWindow) {
  // One row fits both windows and 25 rows fit neither, so the walks cover a dataset that never
  // scrolls its buffers and one that must.
  for (int rows : {0, 1, 25}) {
    for (int window : {1, 10}) {
      SCOPED_TRACE("rows " + std::to_string(rows) + ", window " + std::to_string(window));
      // Each combination has a table of its own, such as Nav25_10, so rows from an earlier round
      // do not count.
      db_.CreateArticles("Nav" + std::to_string(rows) + "_" + std::to_string(window));
      std::unique_ptr<TNIMBRADataSet> ds =
          GetParam().Make(db_, "Nav" + std::to_string(rows) + "_" + std::to_string(window));
      plat::TDataSource source;
      WindowLink link;
      link.SetBufferCount(window);
      link.SetDataSource(&source);
      source.SetDataSet(ds.get());
      ds->Open();
      Fill(*ds, rows);
      EXPECT_EQ(Ids(*ds), Range(1, rows));
      std::vector<int> backwards;
      for (ds->Last(); !ds->Bof(); ds->Prior()) backwards.push_back(ds->FieldByName("Id").AsInteger());
      std::vector<int> expected = Range(1, rows);
      std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(backwards, expected);
      ds->First();
      // MoveBy returns the rows actually moved: 7 from the first of 25 rows, but 0 with one row or
      // none, where max(rows - 1, 0) is 0.
      EXPECT_EQ(ds->MoveBy(7), std::min(7, std::max(rows - 1, 0)));
      EXPECT_EQ(ds->IsEmpty(), rows == 0);
      EXPECT_EQ(ds->RecordCount(), rows);
      source.SetDataSet(nullptr);
    }
  }
}

TEST_P(DataSetBehaviour, RecNoAndRecordCountFollowTheFilterCountSetting) {
  auto ds = OpenArticles();
  Fill(*ds, 10);
  ds->SetRecNo(4);
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 4);
  EXPECT_EQ(ds->RecNo(), 4);
  ds->SetFilterText("Menge > 6");
  ds->SetFiltered(true);
  // The filter passes the rows 7 to 10. With the setting on, RecordCount is therefore 4 and the
  // dataset is not sequenced; with it off, RecordCount is all 10 again, while FilterRecordCount
  // still gives 4.
  nimbra::GlobalEngineInstance().SetFilterRecordCounts(true);
  EXPECT_EQ(ds->RecordCount(), 4);
  EXPECT_FALSE(ds->IsSequenced());
  nimbra::GlobalEngineInstance().SetFilterRecordCounts(false);
  EXPECT_EQ(ds->RecordCount(), 10);
  EXPECT_TRUE(ds->IsSequenced());
  EXPECT_EQ(ds->FilterRecordCount(), 4);
}

// --- Editing and events ---------------------------------------------------------------

TEST_P(DataSetBehaviour, EventsRunInTheFrameworkOrder) {
  auto ds = OpenArticles();
  Fill(*ds, 2);
  std::vector<std::string> log;
  // Builds a handler that logs its own event name. The name is captured by value, because the
  // parameter is gone once note returns; the log is shared by reference.
  auto note = [&](const char* what) { return [&log, what](TDataSet&) { log.push_back(what); }; };
  ds->BeforeInsert = note("BeforeInsert");
  ds->OnNewRecord = note("OnNewRecord");
  ds->AfterInsert = note("AfterInsert");
  ds->BeforeEdit = note("BeforeEdit");
  ds->AfterEdit = note("AfterEdit");
  ds->BeforePost = note("BeforePost");
  ds->AfterPost = note("AfterPost");
  ds->BeforeCancel = note("BeforeCancel");
  ds->AfterCancel = note("AfterCancel");
  ds->BeforeDelete = note("BeforeDelete");
  ds->AfterDelete = note("AfterDelete");
  struct Step {
    const char* what;
    std::function<void()> run;
    std::vector<std::string> events;
  };
  // The steps run in order on one dataset and build on each other: row 9 from the first is edited
  // in the second and deleted in the third, which leaves rows 1 and 2.
  const Step steps[] = {
      {"insert and post",
       [&] {
         ds->Insert();
         ds->FieldByName("Id").SetAsInteger(9);
         ds->Post();
       },
       {"BeforeInsert", "OnNewRecord", "AfterInsert", "BeforePost", "AfterPost"}},
      {"edit and cancel",
       [&] {
         ds->Edit();
         ds->FieldByName("Name").SetAsString("x");
         ds->Cancel();
       },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}},
      {"delete", [&] { ds->Delete(); }, {"BeforeDelete", "AfterDelete"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    log.clear();
    step.run();
    EXPECT_EQ(log, step.events);
  }
  EXPECT_EQ(Ids(*ds), (std::vector<int>{1, 2}));
}

TEST_P(DataSetBehaviour, NewRecordSeesTheDefaultsBeforeTheCaller) {
  auto ds = OpenArticles();
  int seen = -1;
  // Read inside the handler, so a 5 shows that the default was there before OnNewRecord ran and
  // was not filled in at Post. The -1 would remain if the handler never ran.
  ds->OnNewRecord = [&](TDataSet& d) { seen = d.FieldByName("Menge").AsInteger(); };
  ds->Append();
  EXPECT_EQ(seen, 5);
  ds->FieldByName("Id").SetAsInteger(1);
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Menge").AsInteger(), 5);
}

TEST_P(DataSetBehaviour, CopyOnAppendStartsFromTheCurrentRow) {
  auto ds = OpenArticles();
  Fill(*ds, 3);
  ds->SetRecNo(2);
  ds->CopyOnAppend = true;
  ds->Insert();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Artikel 2");
  // The copy brings Name and Menge of row 2; Id needs a value not yet in the table, since the
  // primary index is unique.
  ds->FieldByName("Id").SetAsInteger(20);
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Menge").AsInteger(), 2);
}

TEST_P(DataSetBehaviour, BeforeDeleteMayChangeAnotherDataSet) {
  auto ds = OpenArticles();
  auto other = OpenArticles();
  Fill(*ds, 4);
  // The second dataset was opened on the empty table and has to refresh to see the four rows.
  other->Refresh();
  // Deletes row 4 through the other dataset while the deletion of row 1 is under way. Both must
  // take effect, which leaves 2 and 3 in either dataset.
  ds->BeforeDelete = [&](TDataSet&) {
    other->Last();
    other->Delete();
  };
  ds->First();
  ds->Delete();
  EXPECT_EQ(Ids(*ds), (std::vector<int>{2, 3}));
  other->Refresh();
  EXPECT_EQ(Ids(*other), (std::vector<int>{2, 3}));
}

TEST_P(DataSetBehaviour, FailedPostLeavesNoLockAndTheDataSetEditing) {
  auto ds = OpenArticles();
  Fill(*ds, 2);
  ds->Append();
  ds->FieldByName("Id").SetAsInteger(1);
  EXPECT_EQ(EngineErrorCode([&] { ds->Post(); }), 9729);  // duplicate key
  // The refused row is still pending, so a caller can correct it and post again, or cancel as
  // here.
  EXPECT_EQ(ds->State(), plat::dsInsert);
  ds->Cancel();
  // An edit that can be posted now shows that the failed Post kept no lock.
  ds->Edit();
  ds->FieldByName("Name").SetAsString("Neu");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Neu");
}

TEST_P(DataSetBehaviour, CalculatedFieldsCountDownWithTheClock) {
  // Has to exist before Now() is first read, or due would come from the real time.
  FakeClock clock;
  const double due = plat::Now() + 3;
  std::unique_ptr<TNIMBRADataSet> ds = GetParam().Make(db_, "Artikel");
  AddDaysField(*ds);
  ds->OnCalcFields = [](TDataSet& d) {
    const double left = d.FieldByName("Stand").AsDateTime() - plat::Now();
    // Date values count in days, so the difference is the number of days left; adding 0.5 before
    // the cast rounds it to the nearest whole day.
    d.FieldByName("Tage").SetAsInteger(static_cast<int>(left + 0.5));
  };
  ds->Open();
  ds->Append();
  ds->FieldByName("Id").SetAsInteger(1);
  ds->FieldByName("Stand").SetAsDateTime(due);
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Tage").AsInteger(), 3);
  clock.SetNowUtc(clock.NowUtc() + 2);
  // Two days have passed on the fake clock, and Refresh must calculate the field again: 3 - 2 = 1.
  ds->Refresh();
  EXPECT_EQ(ds->FieldByName("Tage").AsInteger(), 1);
  // A lookup must calculate the field too, and arrive at the same value as the current row.
  EXPECT_EQ(ds->Lookup("Id", Variant(1), "Tage").AsInt32(), 1);
}

TEST_P(DataSetBehaviour, HandlerErrorsLeaveTheDataSetBrowsing) {
  auto ds = OpenArticles();
  Fill(*ds, 2);
  ds->OnNewRecord = [](TDataSet&) { throw plat::Exception("kein Neuer"); };
  EXPECT_EQ(ErrorText([&] { ds->Append(); }), "kein Neuer");
  // The failed append must be undone, or the dataset would stay in dsInsert with a row the caller
  // never got to fill.
  EXPECT_EQ(ds->State(), plat::dsBrowse);
  ds->OnNewRecord = nullptr;
  ds->BeforeDelete = [](TDataSet&) { throw plat::Exception("bleibt"); };
  EXPECT_EQ(ErrorText([&] { ds->Delete(); }), "bleibt");
  ds->BeforeDelete = nullptr;
  EXPECT_EQ(Ids(*ds), Range(1, 2));
  // The rows stay editable: no record lock was left behind.
  ds->First();
  ds->Edit();
  ds->FieldByName("Name").SetAsString("frei");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "frei");
}

TEST_P(DataSetBehaviour, GetTextShapesTheDisplayText) {
  auto ds = OpenArticles();
  Fill(*ds, 1);
  // The handler makes the text from the field's value, so DisplayText becomes "1 Stück" while the
  // field itself stays the number 1.
  ds->FieldByName("Menge").OnGetText = [](plat::TField& f, std::string& text, bool) {
    text = std::to_string(f.AsInteger()) + " Stück";
  };
  EXPECT_EQ(ds->FieldByName("Menge").DisplayText(), "1 Stück");
}

// --- Bookmarks -------------------------------------------------------------------------

TEST_P(DataSetBehaviour, BookmarksSurviveOtherRowsChanging) {
  auto ds = OpenArticles();
  Fill(*ds, 5);
  ds->SetRecNo(3);
  const plat::TBookmark third = ds->Bookmark();
  ds->SetRecNo(4);
  const plat::TBookmark fourth = ds->Bookmark();
  // Adding the rows 10 and 11 and deleting row 1 shifts the row numbers: Id 3 is now the second
  // row, and its bookmark must still find it.
  Fill(*ds, 2, 10);
  ds->First();
  ds->Delete();
  ds->GotoBookmark(third);
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 3);
  EXPECT_TRUE(ds->BookmarkValid(fourth));
  ds->GotoBookmark(fourth);
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(fourth));
  EXPECT_FALSE(ds->BookmarkValid(third.substr(0, 2)));  // a cut bookmark is never read past its end
  EXPECT_EQ(ds->CompareBookmarks(third.substr(0, 2), third), 0);
  EXPECT_EQ(ErrorText([&] { ds->GotoBookmark(fourth); }), "Datensatz nicht gefunden");
  struct Case {
    plat::TBookmark a, b;
    int result;
  };
  // The order around empty bookmarks is fixed: an empty one against a filled one gives 1, the
  // reverse -1. The bookmark of the deleted row 4 still compares, after the third.
  const Case cases[] = {{"", "", 0}, {"", third, 1}, {third, "", -1}, {third, third, 0}, {third, fourth, -1},
                        {fourth, third, 1}};
  for (const Case& c : cases) EXPECT_EQ(ds->CompareBookmarks(c.a, c.b), c.result);
}

// --- Filters ---------------------------------------------------------------------------

TEST_P(DataSetBehaviour, FilterTextAndFilterEventSelectRows) {
  auto ds = OpenArticles();
  Fill(*ds, 10);
  ds->SetFilterText("Menge >= 4 AND Menge <= 8");
  EXPECT_EQ(Ids(*ds), Range(1, 10));  // not filtered yet
  ds->SetFiltered(true);
  EXPECT_EQ(Ids(*ds), Range(4, 8));
  // Filter text and handler must both accept a row: 4 to 8 from the text and even Ids from the
  // handler leave 4, 6 and 8. Clearing the text then leaves the handler alone in force.
  ds->SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName("Id").AsInteger() % 2 == 0; });
  EXPECT_EQ(Ids(*ds), (std::vector<int>{4, 6, 8}));
  ds->SetFilterText("");
  EXPECT_EQ(Ids(*ds), (std::vector<int>{2, 4, 6, 8, 10}));
  ds->Last();
  ds->SetFiltered(true);  // unchanged: still back to the first row
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 2);
  ds->SetFiltered(false);
  EXPECT_EQ(Ids(*ds), Range(1, 10));
}

TEST_P(DataSetBehaviour, FilterTextErrorsAreTheEnginesWithTheirPosition) {
  auto ds = OpenArticles();
  Fill(*ds, 2);
  // With the filter already on, the bad text has to be refused by SetFilterText itself.
  ds->SetFiltered(true);
  try {
    ds->SetFilterText("Menge >");
    FAIL() << "no error";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 10051);
    EXPECT_EQ(e.ErrorLine(), 1);
  }
  // The refused text is not kept, and both rows stay visible.
  EXPECT_EQ(ds->Filter(), "");
  EXPECT_EQ(Ids(*ds), Range(1, 2));
}

TEST_P(DataSetBehaviour, FilterHandlerErrorsGoToTheApplicationHandler) {
  auto ds = OpenArticles();
  Fill(*ds, 3);
  std::vector<std::string> reported;
  plat::SetApplicationExceptionHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported.push_back(e.what());
    }
  });
  // Rows 1 and 3 are rejected. For row 2 the handler throws before it sets accept, and the row
  // counts as accepted.
  ds->SetOnFilterRecord([](TDataSet& d, bool& accept) {
    if (d.FieldByName("Id").AsInteger() == 2) throw plat::Exception("kaputt");
    accept = false;
  });
  ds->SetFiltered(true);
  EXPECT_EQ(Ids(*ds), (std::vector<int>{2}));
  // Only the first report is checked, not their number, since a row may be filtered more than
  // once.
  EXPECT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), "kaputt");
}

TEST_P(DataSetBehaviour, PostedRowTheFilterRejectsIsStored) {
  auto ds = OpenArticles();
  Fill(*ds, 3);
  ds->SetFilterText("Menge < 3");
  ds->SetFiltered(true);
  ds->Append();
  ds->FieldByName("Id").SetAsInteger(9);
  ds->FieldByName("Menge").SetAsInteger(50);
  ds->Post();
  // Row 9 has a Menge of 50 and drops out of the filtered view when posted, yet the unfiltered
  // list below shows that it was stored.
  EXPECT_EQ(Ids(*ds), Range(1, 2));
  ds->SetFiltered(false);
  EXPECT_EQ(Ids(*ds), (std::vector<int>{1, 2, 3, 9}));
}

TEST_P(DataSetBehaviour, FindRecordAppliesTheFilterTextForTheSearchOnly) {
  auto ds = OpenArticles();
  Fill(*ds, 6);
  ds->SetFilterText("Menge > 3");
  // Filtered stays off. The Find methods use the filter text for their own search and so see the
  // rows 4 to 6, while the list at the end still has all six.
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 4);
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 5);
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 6);
  EXPECT_FALSE(ds->FindNext());
  EXPECT_EQ(Ids(*ds), Range(1, 6));
}

TEST_P(DataSetBehaviour, FilterOptimizeLevelReportsIndexUse) {
  auto ds = OpenArticles();
  Fill(*ds, 5);
  ds->SetFilterText("Id = 3");
  ds->SetFiltered(true);
  // Id has the primary index, so this filter is fully optimized; Menge has no index, so the next
  // one reports foNone and still finds its single row.
  EXPECT_EQ(ds->FilterOptimizeLevel(), foFull);
  ds->SetFilterText("Menge = 3");
  EXPECT_EQ(ds->FilterOptimizeLevel(), foNone);
  EXPECT_EQ(ds->FilterRecordCount(), 1);
}

// --- Locate and Lookup -------------------------------------------------------------------

TEST_P(DataSetBehaviour, LocateFindsRowsAndRefusesBadRequests) {
  auto ds = OpenArticles();
  Fill(*ds, 12);
  EXPECT_TRUE(ds->Locate("Id", Variant(7), 0));
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Artikel 7");
  // Ignoring case and taking the value as a prefix, "artikel 1" fits the rows 1, 10, 11 and 12;
  // the expected match is row 1.
  EXPECT_TRUE(ds->Locate("Name", Variant(std::string("artikel 1")), plat::loCaseInsensitive | plat::loPartialKey));
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 1);
  // Field names are separated by semicolons, and their values come as an array in the same order.
  EXPECT_TRUE(ds->Locate("Menge;Name", Variant(std::vector<Variant>{Variant(11), Variant(std::string("Artikel 11"))}), 0));
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 11);
  EXPECT_FALSE(ds->Locate("Id", Variant(99), 0));
  // A search without a match leaves the current row where it was.
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 11);
  std::string many = "Id";
  // "Id" and 128 further entries make 129 names, more than a locate accepts.
  for (int i = 0; i < 128; ++i) many += ";Id";
  struct Case {
    std::string fields;
    Variant values;
    std::string error;
  };
  // Each bad request must raise its own text and, like a search without a match, leave the dataset
  // on row 11.
  const Case cases[] = {
      {many, Variant(1), "Too many fields for locate"},
      {"Notiz", Variant(std::string("x")), "Blob field 'Notiz' not allowed in locate or lookup"},
      {"Id;Name", Variant(std::vector<Variant>{Variant(1)}), "Too few values for locate"},
      {"Unbekannt", Variant(1), "Das Feld 'Unbekannt' wurde nicht gefunden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ErrorText([&] { ds->Locate(c.fields, c.values, 0); }), c.error);
    EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 11);
  }
}

TEST_P(DataSetBehaviour, LookupKeepsThePosition) {
  auto ds = OpenArticles();
  Fill(*ds, 5);
  ds->SetRecNo(2);
  EXPECT_EQ(ds->Lookup("Id", Variant(4), "Name").AsString(), "Artikel 4");
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 2);
  EXPECT_TRUE(ds->Lookup("Id", Variant(40), "Name").IsNull());
  Variant both = ds->Lookup("Id", Variant(5), "Name;Menge");
  // With several result fields the values come as an array in the order asked for, so index 1 is
  // Menge.
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.AsArray()[1].AsInt32(), 5);
  // Moving on from 2 to 3 shows that the lookups changed neither the visible row nor the position
  // Next starts from.
  ds->Next();
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 3);
}

// --- Cached updates ------------------------------------------------------------------------

TEST_P(DataSetBehaviour, CachedUpdatesApplyOrCancelAndRestoreTheFilter) {
  auto ds = OpenArticles();
  Fill(*ds, 5);
  ds->SetFilterText("Menge > 2");
  ds->SetFiltered(true);
  ds->BeginCachedUpdates();
  EXPECT_TRUE(ds->CachingUpdates());
  // While caching, Filtered reads false although only the rows the filter passed, 3 to 5, are
  // there. Cancelling brings back both the filter and its text.
  EXPECT_FALSE(ds->Filtered());
  EXPECT_EQ(Ids(*ds), Range(3, 5));
  ds->First();
  ds->Edit();
  ds->FieldByName("Name").SetAsString("Gecacht");
  ds->Post();
  ds->CancelCachedUpdates();
  EXPECT_FALSE(ds->CachingUpdates());
  EXPECT_TRUE(ds->Filtered());
  EXPECT_EQ(ds->Filter(), "Menge > 2");
  EXPECT_EQ(Ids(*ds), Range(3, 5));
  ds->First();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Artikel 3");

  ds->BeginCachedUpdates();
  ds->First();
  ds->Edit();
  ds->FieldByName("Name").SetAsString("Gespeichert");
  ds->Post();
  // Row 30 is added to the cache beside the edit of row 3, so that applying has an insert and a
  // change to carry to the table.
  Fill(*ds, 1, 30);
  ds->ApplyCachedUpdates();
  EXPECT_FALSE(ds->CachingUpdates());
  ds->SetFiltered(false);
  EXPECT_EQ(Ids(*ds), (std::vector<int>{1, 2, 3, 4, 5, 30}));
  ASSERT_TRUE(ds->Locate("Id", Variant(3), 0));
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Gespeichert");
}

namespace {

// The first row renamed "Meins" in ds's cache (caching from here on, then
// CachedRows more appended there from Id 7) and "Deins" in the table
// through other.
void CacheAConflict(TNIMBRADataSet& ds, TNIMBRADataSet& other, int CachedRows = 0) {
  ds.BeginCachedUpdates();
  ds.First();
  ds.Edit();
  ds.FieldByName("Name").SetAsString("Meins");
  ds.Post();
  for (int id = 7; id < 7 + CachedRows; ++id) {
    ds.Append();
    ds.FieldByName("Id").SetAsInteger(id);
    ds.Post();
  }
  // The order makes the conflict: ds already holds its changed copy of the row, and only then does
  // other change the same row in the table, so the cached copy is out of date.
  other.Refresh();
  other.First();
  other.Edit();
  other.FieldByName("Name").SetAsString("Deins");
  other.Post();
}

}  // namespace

TEST_P(DataSetBehaviour, CachedUpdatesApplyErrorEndsCachingAndCloseDiscards) {
  auto ds = OpenArticles();
  auto other = OpenArticles();
  Fill(*ds, 3);
  CacheAConflict(*ds, *other);
  // The first row in the table is no longer the one that was cached. Without an
  // OnCachedUpdateError handler the error reaches the caller, and caching has ended all the same.
  EXPECT_EQ(EngineErrorCode([&] { ds->ApplyCachedUpdates(); }), 8708);
  EXPECT_FALSE(ds->CachingUpdates());
  ds->Refresh();
  ds->First();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Deins");

  // A second round of caching, this time closed without being applied: the change must be gone
  // after reopening.
  ds->BeginCachedUpdates();
  ds->Edit();
  ds->FieldByName("Name").SetAsString("Verworfen");
  ds->Post();
  ds->Close();
  EXPECT_FALSE(ds->CachingUpdates());
  ds->Open();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Deins");
}

TEST_P(DataSetBehaviour, ACachedChangeThatConflictsGoesToTheHandlerAndTheRestApplies) {
  auto ds = OpenArticles();
  auto other = OpenArticles();
  Fill(*ds, 2);
  // The extra argument caches one appended row, Id 7, besides the conflicting one, so the test can
  // see whether the work goes on after the conflict.
  CacheAConflict(*ds, *other, 1);
  std::vector<std::string> conflicts;
  ds->OnCachedUpdateError = [&](TDataSet&, TNIMBRARecord& record, const std::exception& e, TUpdateType type,
                                plat::TUpdateAction& action) {
    // An entry reads "1 Meins: ...": the update type as a number, the name the cache wanted to
    // store, and the error text. The first 8 characters are therefore "1 Meins:".
    conflicts.push_back(std::to_string(type) + " " + record.FieldByName("Name").AsString() + ": " + e.what());
    // Gives up this one change only, so the table keeps "Deins" while the cached row 7 is still
    // added.
    action = plat::uaSkip;
  };
  ds->ApplyCachedUpdates();
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].substr(0, 8), "1 Meins:");
  EXPECT_NE(conflicts[0].find("8708"), std::string::npos) << conflicts[0];
  EXPECT_NE(conflicts[0].find("Artikel"), std::string::npos) << conflicts[0];
  EXPECT_FALSE(ds->CachingUpdates());
  EXPECT_EQ(Ids(*ds), (std::vector<int>{1, 2, 7}));
  ds->First();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Deins");
}

TEST_P(DataSetBehaviour, CachedUpdatesKeepTheColumnsBehindAHiddenField) {
  TDataTableDefinition definition = ArticleDatabase::ArticleDefinition();
  // Shows the last field and hides the third instead, so the hidden column lies between visible
  // ones. A cache that counted visible fields only would be one column off from there on; Preis
  // and Menge behind it and Name before it would show that.
  definition.FieldDefinitions[9].Hidden = false;
  definition.FieldDefinitions[2].Hidden = true;  // "Code", between visible fields
  db_.CreateTable("Versteckt", definition);
  std::unique_ptr<TNIMBRADataSet> ds = GetParam().Make(db_, "Versteckt");
  ds->Open();
  Fill(*ds, 2);
  ds->BeginCachedUpdates();
  ds->First();
  EXPECT_EQ(ds->FieldByName("Menge").AsInteger(), 1);
  ds->Edit();
  ds->FieldByName("Preis").SetAsFloat(9.5);
  ds->Post();
  ds->ApplyCachedUpdates();
  ds->First();
  EXPECT_DOUBLE_EQ(ds->FieldByName("Preis").AsFloat(), 9.5);
  EXPECT_EQ(ds->FieldByName("Menge").AsInteger(), 1);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Artikel 1");
}

// --- BLOB handles -----------------------------------------------------------------------
// A memo written into a record holds one of the cursor's kMaxOpenBlobs BLOB
// handles until the record is posted or cancelled; a live query's cursor
// outlives Close, so a handle kept after that is lost for the session.

namespace {

// Far more saves than the cursor has BLOB handles.
constexpr int kManySaves = 1000;
// Opening and closing costs more: one cycle past the handle table is enough.
constexpr int kManyCycles = kMaxOpenBlobs + 1;

std::string Description(int Id) { return "Beschreibung " + std::to_string(Id); }

// Needs an open dataset, since the count belongs to the cursor behind Handle().
int32_t OpenBlobs(TNIMBRADataSet& ds) { return ds.Handle()->Blobs().OpenCount(); }

// Leaves the row unposted with its memo still pending, so each test can choose to post, cancel or
// close.
void AppendDescribed(TNIMBRADataSet& ds, int Id) {
  ds.Append();
  ds.FieldByName("Id").SetAsInteger(Id);
  ds.FieldByName("Notiz").SetAsString(Description(Id));
}

// Rows 1..Count saved with their descriptions, no BLOB left open.
void ExpectRowsSavedAndNoBlobOpen(TNIMBRADataSet& ds, int Count) {
  EXPECT_EQ(OpenBlobs(ds), 0);
  EXPECT_EQ(ds.RecordCount(), Count);
  // Expects Ids that run from 1 without gaps, so the last row's Id equals the number of rows.
  ds.Last();
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), Count);
  EXPECT_EQ(ds.FieldByName("Notiz").AsString(), Description(Count));
}

}  // namespace

TEST_P(DataSetBehaviour, PostedMemosGiveTheirBlobHandlesBack) {
  auto ds = OpenArticles();
  for (int id = 1; id <= kManySaves; ++id) {
    AppendDescribed(*ds, id);
    ASSERT_EQ(ds->FieldByName("Notiz").AsString(), Description(id));  // the pending value
    ds->Post();
    ASSERT_EQ(ds->FieldByName("Notiz").AsString(), Description(id)) << "the stored value";
  }
  EXPECT_EQ(OpenBlobs(*ds), 0);
  // The second pass writes two BLOBs per edit, a memo and a graphic. The negative number gives
  // each memo a text that differs from the first pass.
  for (int id = 1; id <= kManySaves; ++id) {
    ASSERT_TRUE(ds->Locate("Id", Variant(id), 0));
    ds->Edit();
    ds->FieldByName("Notiz").SetAsString(Description(-id));
    ds->CreateBlobStream(&ds->FieldByName("Bild"), plat::bmWrite)->WriteBuffer("PNG", 3);
    ds->Post();
  }
  EXPECT_EQ(OpenBlobs(*ds), 0);
  EXPECT_EQ(ds->RecordCount(), kManySaves);
  ASSERT_TRUE(ds->Locate("Id", Variant(500), 0));
  EXPECT_EQ(ds->FieldByName("Notiz").AsString(), Description(-500));
  EXPECT_EQ(ds->FieldByName("Bild").AsString(), "PNG");
}

TEST_P(DataSetBehaviour, OpenPostCloseCyclesGiveTheirBlobHandlesBack) {
  std::unique_ptr<TNIMBRADataSet> ds = GetParam().Make(db_, "Artikel");
  for (int id = 1; id <= kManyCycles; ++id) {
    ds->Open();
    AppendDescribed(*ds, id);
    ds->Post();
    // The second row stays pending with a negative Id. The final count of kManyCycles rows shows
    // that Close stored none of these.
    AppendDescribed(*ds, -id);
    ds->Close();  // discards the second row
  }
  ds->Open();
  ExpectRowsSavedAndNoBlobOpen(*ds, kManyCycles);
}

TEST_P(DataSetBehaviour, CancelledMemosGiveTheirBlobHandlesBack) {
  auto ds = OpenArticles();
  AppendDescribed(*ds, 1);
  ds->Post();
  for (int i = 0; i < kManySaves; ++i) {
    // Alternates between a new row and an edit of row 1, because Cancel must free the handle in
    // both states.
    if (i % 2 == 0) {
      AppendDescribed(*ds, 2);
    } else {
      ds->Edit();
      ds->FieldByName("Notiz").SetAsString("verworfen");
    }
    ds->Cancel();
  }
  EXPECT_EQ(OpenBlobs(*ds), 0);
  EXPECT_EQ(Ids(*ds), std::vector<int>{1});
  EXPECT_EQ(ds->FieldByName("Notiz").AsString(), Description(1));
  ds->Edit();
  ds->FieldByName("Notiz").SetAsString("gelöscht");
  // Deletes straight from the edit state: the row must go and the memo just written must give up
  // its handle as well.
  ds->Delete();
  EXPECT_EQ(OpenBlobs(*ds), 0);
  EXPECT_TRUE(ds->IsEmpty());
}

TEST_P(DataSetBehaviour, AFailedPostKeepsItsMemoForTheRetry) {
  auto ds = OpenArticles();
  Fill(*ds, 2);
  // Id 1 is taken, so the first Post fails. The memo must stay with the pending row, since only
  // the Id is corrected before the second Post.
  AppendDescribed(*ds, 1);
  EXPECT_EQ(EngineErrorCode([&] { ds->Post(); }), 9729);  // duplicate key
  EXPECT_EQ(ds->FieldByName("Notiz").AsString(), Description(1));
  ds->FieldByName("Id").SetAsInteger(3);
  ds->Post();
  EXPECT_EQ(OpenBlobs(*ds), 0);
  ASSERT_TRUE(ds->Locate("Id", Variant(3), 0));
  EXPECT_EQ(ds->FieldByName("Notiz").AsString(), Description(1));
}

TEST_P(DataSetBehaviour, CachedMemosGiveTheirBlobHandlesBack) {
  auto ds = OpenArticles();
  ds->BeginCachedUpdates();
  for (int id = 1; id <= kManySaves; ++id) {
    AppendDescribed(*ds, id);
    ds->Post();
  }
  // Checked before applying, because the memos pass through two stages: Post puts them into the
  // cache, ApplyCachedUpdates into the table. Neither may keep a handle.
  EXPECT_EQ(OpenBlobs(*ds), 0);
  ds->ApplyCachedUpdates();
  ExpectRowsSavedAndNoBlobOpen(*ds, kManySaves);
}

// --- Import, export, streams ----------------------------------------------------------------

TEST_P(DataSetBehaviour, ExportAndImportRoundTrip) {
  auto ds = OpenArticles();
  Fill(*ds, 4);
  TempDir dir;
  // Kinds that set PlainFileNames get the bare file name, the others a path in the temporary
  // folder.
  auto file_named = [&](const std::string& Name) { return GetParam().PlainFileNames ? Name : dir.file(Name); };
  for (bool headers : {false, true}) {
    SCOPED_TRACE(headers ? "with headers" : "without headers");
    const std::string file = file_named(headers ? "mit.txt" : "ohne.txt");
    std::vector<uint16_t> progress;
    ds->OnExportProgress = [&](TDataSet&, uint16_t percent) { progress.push_back(percent); };
    ds->ExportTable({.FileName = file, .Headers = headers, .Fields = {"Id", "Name", "Menge"}});
    EXPECT_FALSE(progress.empty());
    db_.CreateArticles(headers ? "Ziel1" : "Ziel2");
    std::unique_ptr<TNIMBRADataSet> target = GetParam().Make(db_, headers ? "Ziel1" : "Ziel2");
    target->Open();
    // Names the same three columns in the same order as the export, as the file without headers
    // has nothing else to tell them apart.
    target->ImportTable({.FileName = file, .Headers = headers, .Fields = {"Id", "Name", "Menge"}});
    EXPECT_EQ(Ids(*target), Range(1, 4));
    target->Last();
    EXPECT_EQ(target->FieldByName("Name").AsString(), "Artikel 4");
  }
  // An unknown field is reported with an engine error code, while too many fields are refused with
  // a plain text, on export and import alike.
  EXPECT_EQ(EngineErrorCode([&] { ds->ExportTable({.FileName = file_named("x.txt"), .Fields = {"Fehlt"}}); }), 9985);
  // Only the number of names matters here, so all 1025 are the same.
  std::vector<std::string> names(1025, "Id");
  EXPECT_EQ(ErrorText([&] { ds->ExportTable({.FileName = file_named("x.txt"), .Fields = names}); }),
            "Too many fields for import or export");
  EXPECT_EQ(ErrorText([&] { ds->ImportTable({.FileName = file_named("mit.txt"), .Fields = names}); }),
            "Too many fields for import or export");
}

TEST_P(DataSetBehaviour, StreamRoundTripCarriesEveryRow) {
  auto ds = OpenArticles();
  Fill(*ds, 6);
  ds->First();
  ds->Edit();
  ds->FieldByName("Notiz").SetAsString("Größe: groß");
  ds->Post();
  plat::TMemoryStream stream;
  // The stream starts with foreign content and is then saved to twice. Each save must replace what
  // was there, or the copy would not hold exactly the six rows.
  stream.WriteBuffer("alter Inhalt, länger als nötig", 31);
  int saved_events = 0;
  ds->SaveToStream(stream);  // no event assigned: nothing reported
  ds->OnSaveToStreamProgress = [&](TDataSet&, uint16_t) { ++saved_events; };
  ds->SaveToStream(stream);
  EXPECT_GT(saved_events, 0);
  db_.CreateArticles("Kopie");
  std::unique_ptr<TNIMBRADataSet> copy = GetParam().Make(db_, "Kopie");
  copy->Open();
  // The test does not rewind the stream between saving and loading, so the pair must work without
  // that.
  copy->LoadFromStream(stream);
  EXPECT_EQ(Ids(*copy), Range(1, 6));
  copy->First();
  EXPECT_EQ(copy->FieldByName("Notiz").AsString(), "Größe: groß");
}

}  // namespace testkit
