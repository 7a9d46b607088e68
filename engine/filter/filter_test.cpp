// Filters on a cursor: the differential property test (index path, scan
// path and a direct evaluation of the prepared tree agree record for record
// and in order, on every index and in physical order, with and without the
// key list, before and after changes), and the edge cases of adding,
// activating, dropping and resetting filters, as tables of cases.
#include "engine/filter/expression_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/key_ranges.h"
#include "engine/storage/index_records.h"
#include "engine/cursor/text_search.h"
#include "engine/expr/compile_filter.h"
#include "engine/expr/exp_dump.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/filter_prepare.h"
#include "engine/filter/filter_optimizer.h"
#include "engine/storage/data_record.h"
#include "engine/filter/testkit/filter_differential.h"
#include "testkit/build_path.h"
#include "testkit/engine_error_code.h"
#include "testkit/random_table.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::Row;

// The differential property test (filter_differential.h): index path, scan
// path and direct evaluation agree; a fixed set of seeds on tables of 150
// to 300 rows (every filter and option of a seed runs whatever the size;
// the soak variant has tables of 4,000).
TEST(FilterDifferentialTest, IndexScanAndDirectEvaluationAgree) {
  TDataEngine engine;
  RunFilterDifferential(engine, {.FirstSeed = 0, .Seeds = 4, .Rows = 150, .Filters = 50,
                                 .TestName = "FilterDifferentialTest.*"});
}

// A random table of 1,000 records (random_table.h), built once and copied
// for each case.
class FilterOperationsTest : public ::testing::Test {
 protected:
  ~FilterOperationsTest() override {
    table_.reset();
    db_.reset();
  }
  FilterOperationsTest() {
    engine_.Initialize("nimbra.lck");
    db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
    table_ = std::make_unique<testkit::RandomTable>(db_->Directory(),
                                                    testkit::RandomTableOptions{.Seed = 42, .Rows = 1000, .Copied = true});
  }
  TDataCursor& c() { return table_->Cursor(); }
  std::vector<int32_t> Walk(bool Forward) { return WalkVisible(c(), Forward); }
  std::vector<int32_t> Direct(const std::string& Text, bool CaseInsensitive, bool NoPartial) {
    return DirectEvaluation(c(), Text, CaseInsensitive, NoPartial);
  }
  int32_t Add(const std::string& Text, TAddFilterOptions Options = {}) {
    Options.FilterExpr = Text.c_str();
    return AddFilter(c(), Options);
  }
  int32_t Activated(const std::string& Text) {
    const int32_t handle = Add(Text);
    c().Filters().ActivateFilter(handle);
    return handle;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<testkit::RandomTable> table_;
};

// ---- Adding, activating, dropping ----------------------------------------------------------------


// A filtered cursor whose table is in a transaction: the appends, modifies
// and deletes made through it inside the transaction are followed by the
// active filters, and after the rollback the view is the one before it.
TEST_F(FilterOperationsTest, ChangesInsideATransactionAndItsRollback) {
  struct Case {
    const char* Text;
    uint8_t IndexPos;
    uint8_t Threshold;  // 100: the key list is used
  } cases[] = {{"Cat = 7", 1, 1},
               {"Cat = 7 OR Cat = 3", 1, 100},
               {"Qty * 2 > 50", kNoIndexPos, 1},
               {"Price BETWEEN 2 AND 10 AND Title <> 'Lampe'", 5, 100},
               {"Born >= '2024-02-29' OR Small > 7", 8, 100},
               {"Serial < 0 AND Amount IS NOT NULL", 12, 1}};
  uint32_t seed = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Text);
    engine_.SetFilterIndexThreshhold(k.Threshold);
    c().SetIndexPos(k.IndexPos);
    const int32_t handle = Activated(k.Text);
    const std::vector<int32_t> before = Walk(true);
    ASSERT_EQ(before, Direct(k.Text, false, false));
    db_->Directory().StartTransaction(false, nullptr);
    for (int round = 0; round < 3; ++round) {
      ChangeWhileFiltered(*table_, seed++);
      const std::vector<int32_t> inside = Direct(k.Text, false, false);
      EXPECT_EQ(Walk(true), inside);
      EXPECT_EQ(Walk(false), inside);
      EXPECT_EQ(c().RecordCount(), static_cast<int32_t>(inside.size()));
    }
    db_->Directory().RollbackTransaction(false);
    EXPECT_EQ(Direct(k.Text, false, false), before);
    EXPECT_EQ(Walk(true), before);
    EXPECT_EQ(Walk(false), before);
    EXPECT_EQ(c().RecordCount(), static_cast<int32_t>(before.size()));
    c().Filters().DropFilter(handle);
  }
}

// A walk takes a filter's bits as its verdicts only while the table is as
// the bitmap was built from it: a record the cursor changed without
// refreshing its filters, and that the filter no longer admits, is not
// shown. Conditions decided record by record, by an index and by both.
TEST_F(FilterOperationsTest, AWalkTestsTheRecordsChangedSinceTheBuild) {
  for (const char* text : {"Qty * 2 > 50", "Cat = 7 OR Cat = 3", "Cat = 3 AND Qty > 10"}) {
    SCOPED_TRACE(text);
    c().SetIndexPos(kNoIndexPos);
    const int32_t handle = Activated(text);
    ASSERT_EQ(Walk(true), Direct(text, false, false));
    std::vector<uint8_t> record(c().RecordSize());
    c().SetToBegin();
    ASSERT_EQ(c().GetNextRecord(record.data()), kRecordRead);
    Row row(c());
    std::copy_n(record.data(), c().RecordSize(), row.data());
    row.Set("Cat", 0).Set("Qty", 0);
    TModifyOptions options;
    options.RefreshFilter = false;
    c().ModifyRecord(row.data(), options);
    const std::vector<int32_t> direct = Direct(text, false, false);
    EXPECT_EQ(Walk(true), direct);
    EXPECT_EQ(Walk(false), direct);
    c().Filters().DropFilter(handle);
  }
}

TEST_F(FilterOperationsTest, SixtyFourFiltersAndNoMore) {
  for (int i = 1; i <= kMaxFilters; ++i) Add("Cat = " + std::to_string(i));
  EXPECT_EQ(testkit::EngineErrorCode([&] { Add("Cat = 1"); }), NIMBRA_INTERNALLIMIT);
  EXPECT_EQ(c().Filters().FilterCount(), kMaxFilters);
  c().Filters().DropFilter(0);
  EXPECT_EQ(c().Filters().FilterCount(), 0);
}

TEST_F(FilterOperationsTest, BadFiltersRaise10051AndLeaveNothingBehind) {
  struct Case {
    const char* Text;
    const char* Message;
  } cases[] = {{"Cat = ", "at line 1"},
               {"Nope = 1", "Nope"},
               {"Qty + Cat", "filter expression must be a boolean expression"},
               {"Cat = 'x' AND (", "line 1"}};
  ExpTokenArena arena;
  for (const Case& k : cases) {
    try {
      Add(k.Text, {.Arena = &arena});
      ADD_FAILURE() << k.Text;
    } catch (const ENIMBRAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), NIMBRA_INVALIDFILTER) << k.Text;
      EXPECT_NE(std::string(e.what()).find(k.Message), std::string::npos) << k.Text << ": " << e.what();
    }
    EXPECT_EQ(arena.LiveCount(), 0u) << k.Text;
  }
  EXPECT_EQ(testkit::EngineErrorCode([&] { AddFilter(c(), {}); }), NIMBRA_INVALIDFILTER);
  EXPECT_EQ(c().Filters().FilterCount(), 0);
  EXPECT_EQ(testkit::EngineErrorCode([&] { c().Filters().ActivateFilter(77); }), NIMBRA_NOSUCHFILTER);
  EXPECT_EQ(testkit::EngineErrorCode([&] { c().Filters().DropFilter(3); }), NIMBRA_NOSUCHFILTER);
  // A tree given to the filter is freed with it.
  const int32_t handle = Add("Cat = 3", {.Arena = &arena});
  EXPECT_GT(arena.LiveCount(), 0u);
  c().Filters().DropFilter(handle);
  EXPECT_EQ(arena.LiveCount(), 0u);
}

TEST_F(FilterOperationsTest, ActivatingAllWithoutFiltersKeepsTheCount) {
  const int32_t total = c().TotalRecordCount();
  c().Filters().ActivateFilter(0);
  EXPECT_EQ(c().RecordCount(), total);
}

// Counts of the data file's cache: the records fetched while building.
int64_t Fetches(TDataCursor& C) {
  return static_cast<int64_t>(C.DataTable().DataCacheHits()) + C.DataTable().DataCacheMisses();
}

TEST_F(FilterOperationsTest, ServedConditionsFetchNoRecord) {
  const char* served[] = {"Cat = 7", "Cat < 3", "Cat <> 4", "Cat BETWEEN 2 AND 5", "Cat IN (1, 9)",
                          "Title = 'Lam*'", "UPPER(Title) = UPPER('lampe')", "TEXTSEARCH('vintage lamp*' IN Descr)",
                          "Cat = 7 AND Title = 'Tisch'", "Title <> NULL", "Cat < NULL"};
  for (const char* text : served) {
    const int32_t handle = Add(text);
    TCursorFilter& filter = c().Filters().FindFilter(handle);
    EXPECT_EQ(filter.OptimizeLevel(), olFull) << text;
    filter.SetActive(true);
    filter.FilterBitmap().SetBitCount(c().PhysicalRecordsUsed());
    filter.FilterBitmap().SetBits();
    const int64_t before = Fetches(c());
    filter.Update(0);
    EXPECT_EQ(Fetches(c()) - before, 0) << text;
    filter.SetActive(false);
    c().Filters().DropFilter(handle);
  }
  // Cat = 7 AND Qty * 2 > 100 fetches exactly the records Cat = 7 admits.
  const int32_t handle = Add("Cat = 7 AND Qty * 2 > 100");
  TCursorFilter& filter = c().Filters().FindFilter(handle);
  filter.FilterBitmap().SetBitCount(c().PhysicalRecordsUsed());
  filter.FilterBitmap().SetBits();
  const int64_t before = Fetches(c());
  filter.Update(0);
  const int64_t fetched = Fetches(c()) - before;
  EXPECT_EQ(filter.OptimizeLevel(), olPartial);
  c().SetIndexPos(kNoIndexPos);
  EXPECT_EQ(fetched, static_cast<int64_t>(Direct("Cat = 7", false, false).size()));
}

TEST_F(FilterOperationsTest, AConditionWithoutAColumnAdmitsEveryLiveRecordOrNone) {
  Activated("1 = 1");
  EXPECT_EQ(c().RecordCount(), c().TotalRecordCount());
  c().Filters().DropFilter(0);
  Activated("1 = 0");
  EXPECT_EQ(c().RecordCount(), 0);
  EXPECT_TRUE(Walk(true).empty());
}

TEST_F(FilterOperationsTest, TheKeyListHoldsSmallSetsOnly) {
  engine_.SetFilterIndexThreshhold(1);
  c().SetIndexPos(1);
  const int32_t used = c().PhysicalRecordsUsed();
  // Ids 1..k admitted where they are live: find k for 1 % and one more.
  std::vector<int32_t> live;
  for (int32_t n = 1; n <= used; ++n)
    if (testkit::ReadStoredRecord(c(), n)[0] != kRecordDeleted) live.push_back(n);
  const int32_t fit = used / 100;
  auto admit = [&](int32_t Count) {
    static std::vector<int32_t> chosen;
    chosen.assign(live.begin(), live.begin() + Count);
    return AddFilter(c(), {.ClientData = &chosen,
                           .FilterCallBack = [](void* Chosen, TDataCursor&, uint16_t, const uint8_t*, int32_t N) {
                             const auto& list = *static_cast<std::vector<int32_t>*>(Chosen);
                             return std::find(list.begin(), list.end(), N) != list.end();
                           }});
  };
  int32_t handle = admit(fit);
  c().Filters().ActivateFilter(handle);
  EXPECT_TRUE(c().Filters().HasFilterKeys());
  EXPECT_EQ(c().Filters().FilterKeyCount(), fit);
  c().Filters().DropFilter(handle);
  handle = admit(fit + 1);
  c().Filters().ActivateFilter(handle);
  EXPECT_FALSE(c().Filters().HasFilterKeys());
}

bool Raises(void* Code, TDataCursor& C, uint16_t, const uint8_t*, int32_t N) {
  if (N == 5) C.DataEngine().RaiseError(static_cast<uint16_t>(reinterpret_cast<intptr_t>(Code)));
  return true;
}

TEST_F(FilterOperationsTest, ACallbackRaising8708LeavesOutItsRecordOthersPropagate) {
  const int32_t total = c().TotalRecordCount();
  const bool five_live = testkit::ReadStoredRecord(c(), 5)[0] != kRecordDeleted;
  int32_t handle = AddFilter(c(), {.ClientData = reinterpret_cast<void*>(intptr_t{NIMBRA_KEYORRECDELETED}),
                                   .FilterCallBack = Raises});
  c().Filters().ActivateFilter(handle);
  EXPECT_EQ(c().RecordCount(), total - (five_live ? 1 : 0));
  c().Filters().DropFilter(handle);
  const int32_t narrow = Activated("Cat = 3");
  const int32_t before = c().RecordCount();
  const std::vector<int32_t> view = Walk(true);
  handle = AddFilter(c(), {.ClientData = reinterpret_cast<void*>(intptr_t{NIMBRA_READERR}), .FilterCallBack = Raises});
  EXPECT_EQ(testkit::EngineErrorCode([&] { c().Filters().ActivateFilter(handle); }), NIMBRA_READERR);
  EXPECT_FALSE(c().Filters().FindFilter(handle).IsActive());
  EXPECT_EQ(c().RecordCount(), before);
  EXPECT_EQ(Walk(true), view);
  (void)narrow;
}

TEST_F(FilterOperationsTest, StandAloneFiltersComeBeforeFiltersReusingBitmaps) {
  const int32_t a = Add("Qty > 5", {.UseExisting = true});
  const int32_t b = Add("Cat = 3");
  const int32_t d = Add("Qty < 60", {.UseExisting = true});
  const int32_t e = Add("Title = 'Tisch'");
  TCursorFilters& f = c().Filters();
  ASSERT_EQ(f.FilterCount(), 4);
  EXPECT_EQ(f.FilterAt(0).Handle(), b);
  EXPECT_EQ(f.FilterAt(1).Handle(), e);
  EXPECT_EQ(f.FilterAt(2).Handle(), a);
  EXPECT_EQ(f.FilterAt(3).Handle(), d);
  f.ActivateFilter(0);
  const std::vector<int32_t> all = Walk(true);
  EXPECT_EQ(all, Direct("Qty > 5 AND Cat = 3 AND Qty < 60 AND Title = 'Tisch'", false, false));
  // Deactivating keeps the bitmap; the view widens.
  f.DeactivateFilter(e);
  EXPECT_EQ(Walk(true), Direct("Qty > 5 AND Cat = 3 AND Qty < 60", false, false));
}

TEST_F(FilterOperationsTest, TheRootComparisonIsTurnedRoundOnlyAtTheRoot) {
  const int32_t handle = Add("5 < Qty");
  auto& filter = dynamic_cast<TExpressionFilter&>(c().Filters().FindFilter(handle));
  EXPECT_EQ(filter.FilterTokens()->TokenOperator, eoGT);
  EXPECT_EQ(filter.FilterTokens()->LeftExpToken->TokenType, etFIELD);
  const int32_t inner = Add("5 < Qty AND Cat = 1");
  auto& nested = dynamic_cast<TExpressionFilter&>(c().Filters().FindFilter(inner));
  const TExpToken* root = nested.FilterTokens();
  const TExpToken* compare = root->LeftExpToken->TokenOperator == eoLT ? root->LeftExpToken : root->RightExpToken;
  EXPECT_EQ(compare->TokenOperator, eoLT);
}

// ---- The optimiser -----------------------------------------------------------------------------

TEST(FilterLevels, AndAndOrOfEveryPair) {
  const TOptimizeLevel n = olNone, p = olPartial, f = olFull;
  struct Case {
    TOptimizeLevel L, R, And, Or;
  } cases[] = {{n, n, n, n}, {n, p, p, n}, {n, f, p, n}, {p, p, p, p}, {p, f, p, p}, {f, f, f, f}};
  for (const Case& k : cases) {
    EXPECT_EQ(TCursorFilters::EvaluateAndOptimizeLevels(k.L, k.R), k.And);
    EXPECT_EQ(TCursorFilters::EvaluateAndOptimizeLevels(k.R, k.L), k.And);
    EXPECT_EQ(TCursorFilters::EvaluateOrOptimizeLevels(k.L, k.R), k.Or);
    EXPECT_EQ(TCursorFilters::EvaluateOrOptimizeLevels(k.R, k.L), k.Or);
  }
}

TEST_F(FilterOperationsTest, ServedCountsEqualTheRecordsTheyAdmit) {
  const char* counted[] = {"Cat = 7", "Cat < 3", "Cat <= 3", "Cat > 9", "Cat >= 9", "Title = 'Lam*'",
                           "Seller > 'carl'", "Seller < 'Emil'"};
  for (const char* text : counted) {
    const int32_t handle = Add(text, {.CalculateCosts = true});
    auto& filter = dynamic_cast<TExpressionFilter&>(c().Filters().FindFilter(handle));
    EXPECT_EQ(filter.OptimizeLevel(), olFull) << text;
    c().SetIndexPos(kNoIndexPos);
    EXPECT_EQ(filter.FilterTokens()->OptimizeCount, static_cast<int32_t>(Direct(text, false, false).size())) << text;
    c().Filters().DropFilter(handle);
  }
  EXPECT_EQ(c().Filters().FilterOptimizeLevel(), olNone);
  Add("Cat = 1");
  Add("Qty * 2 > 3");
  const int32_t inactive = Add("Cat = 2");
  (void)inactive;
  EXPECT_EQ(c().Filters().FilterOptimizeLevel(), olPartial);
}

// A range wider than a filter's condition (Cat 2..8 of the index ByCat)
// beside filters the range does not answer: a narrower span of its column
// and a condition on another column. Each filter's records are its own,
// built from its index, not the range's: the cursor counts and walks the
// records of the range and the filter together.
TEST_F(FilterOperationsTest, AFilterUnderAWiderRangeAdmitsOnlyItsOwnRecords) {
  std::vector<std::vector<int32_t>> expected;
  const char* const served[] = {"Cat BETWEEN 4 AND 5", "Seller > 'carl'"};
  for (const char* text : served) {
    c().SetIndexPos(kNoIndexPos);
    expected.push_back(Direct(std::string("Cat >= 2 AND Cat <= 8 AND ") + text, false, false));
  }
  c().SetIndexName("ByCat");
  const auto key = [&](int32_t Cat) {
    testkit::Row row(c());
    row.Set("Cat", Cat);
    std::vector<uint8_t> bytes(kMaxKeySize, 0);
    c().GetKeyValues(row.data(), bytes.data());
    return bytes;
  };
  const std::vector<uint8_t> low = key(2);
  const std::vector<uint8_t> high = key(8);
  c().SetRange(true, low.data(), 1, high.data(), 1);
  for (size_t i = 0; i < std::size(served); ++i) {
    SCOPED_TRACE(served[i]);
    const int32_t handle = Add(served[i], {.CalculateCosts = true});
    ASSERT_EQ(c().Filters().FindFilter(handle).OptimizeLevel(), olFull);
    c().Filters().ActivateFilter(handle);
    ASSERT_GT(expected[i].size(), 0u);
    EXPECT_EQ(c().RecordCount(), static_cast<int32_t>(expected[i].size()));
    std::vector<int32_t> walked = Walk(true);
    std::sort(walked.begin(), walked.end());
    std::vector<int32_t> wanted = expected[i];
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(walked, wanted);
    c().Filters().DropFilter(handle);
  }
}

TEST_F(FilterOperationsTest, TheCheapestConditionOfAnAndChainComesFirst) {
  const int32_t handle = Add("Qty * 2 > 3 AND Cat = 7", {.CalculateCosts = true});
  auto& filter = dynamic_cast<TExpressionFilter&>(c().Filters().FindFilter(handle));
  EXPECT_TRUE(filter.Rewritten());
  EXPECT_EQ(filter.FilterTokens()->LeftExpToken->TokenOperator, eoEQ);
}

TEST_F(FilterOperationsTest, TwoIndexesOnOneColumnTheNoCaseOneForCaseIgnoringConditions) {
  TKeyRanges& ranges = c().Filters().KeyRanges();
  const uint16_t title = testkit::Row(c()).FieldNumber("Title");
  ASSERT_TRUE(ranges.ChangeToIndexForFields(title, false, false));
  EXPECT_EQ(c().IndexName(), "ByTitle");
  ASSERT_TRUE(ranges.ChangeToIndexForFields(title, true, false));
  EXPECT_EQ(c().IndexName(), "ByTitleNC");
  const uint16_t sold = testkit::Row(c()).FieldNumber("Sold");
  EXPECT_FALSE(ranges.ChangeToIndexForFields(sold, false, true));
  const uint16_t cat = testkit::Row(c()).FieldNumber("Cat");
  ASSERT_TRUE(ranges.ChangeToIndexForFields(cat, true, false)) << "an integer takes either kind";
  EXPECT_EQ(c().IndexName(), "ByCat") << "the smaller key of ByCat and ByCatTitle";
  const uint16_t descr = testkit::Row(c()).FieldNumber("Descr");
  EXPECT_FALSE(ranges.ChangeToIndexForFields(descr, false, true)) << "never the text index";
}

// Levels, counts and costs of rated trees on the fixed table, as the
// dumper prints them: record cost (the record size times the count), index
// cost (the key size times the count, plus 0.4 of it for uncompressed
// keys), a full scan, the AND demotion, OR sums, equal costs, NOT, a
// condition without a column, the AND chain rewritten cheapest first; Qty's
// index keeps no key statistics: its conditions count 0 at no cost, and an
// AND with them demotes the other side.
TEST_F(FilterOperationsTest, RatedTreesAsGoldenText) {
  const char* filters[] = {"Cat = 7",
                           "Cat = 7 AND Qty * 2 > 100",
                           "Cat = 7 AND Qty > 50",
                           "Qty > 50 AND Cat = 7",
                           "Cat < 3 AND Title = 'Tisch'",
                           "Cat = 7 OR Cat = 9",
                           "Cat = 7 OR Qty > 50",
                           "NOT (Cat = 7)",
                           "Cat = 1 AND Cat = 2",
                           "Cat IN (1, 2, 3)",
                           "Cat NOT IN (1, 2)",
                           "Cat BETWEEN 2 AND 5",
                           "Title = 'Lam*'",
                           "UPPER(Title) = UPPER('lampe')",
                           "Seller > 'carl'",
                           "TEXTSEARCH('vintage lamp*' IN Descr)",
                           "1 = 1",
                           "Title <> 'Lam*'"};
  std::string out;
  for (const char* text : filters) {
    const int32_t handle = Add(text, {.CalculateCosts = true});
    auto& filter = dynamic_cast<TExpressionFilter&>(c().Filters().FindFilter(handle));
    out += std::string("filter ") + text + (filter.Rewritten() ? " (rewritten)" : "") + "\n" +
           DumpExpTokenTree(filter.FilterTokens());
    c().Filters().DropFilter(handle);
  }
  const std::string path = testkit::BuildPath("NIMBRA_FILTER_TESTDATA") + "/costs.txt";
  if (std::getenv("NIMBRA_UPDATE_GOLDENS") != nullptr) testkit::WriteFile(path, out);
  EXPECT_EQ(out, testkit::ReadFile(path)) << "NIMBRA_UPDATE_GOLDENS=1 rewrites " << path;
}

// ---- Resetting against other rows ---------------------------------------------------------------

void OuterField(void* ClientData, const void*, TExpToken* Field) {
  const int32_t value = *static_cast<const int32_t*>(ClientData);
  Field->IsNull = false;
  Field->SetDataSize(4);
  std::memcpy(Field->Value(), &value, 4);
}

TEST_F(FilterOperationsTest, AResetFilterFollowsItsParameterForEachOuterRow) {
  ExpTokenArena arena;
  // Cat = <parameter>: the constant carries an expression over an outer row.
  const TFilterCompileContext context{.TableName = "Artikel", .FieldClientData = &c(),
                                      .FieldCallback = VerifyFilterField};
  ExpTokenHolder parsed(CompileFilterExpression("Cat = 0", arena, context));
  ExpTokenHolder tree(PrepareFilterExpression(parsed.get(), &c(), GetFilterFieldValue, 0, false, false));
  TExpToken* param = arena.NewToken();
  param->TokenType = etFIELD;
  param->FieldName = "Outer";
  param->DataType = kTypeInteger;
  param->SetDataSize(4);
  tree->RightExpToken->ParamExpToken = param;
  const int32_t handle = AddFilter(c(), {.NextToken = tree.get()});
  c().Filters().ActivateFilter(handle);
  for (int32_t outer : {3, 7, 11, 40}) {
    ResetFilter(c(), handle, nullptr, &outer, OuterField, 0);
    EXPECT_EQ(Walk(true), Direct("Cat = " + std::to_string(outer), false, false)) << outer;
  }
  c().Filters().DropFilter(handle);
  FreeExpTokenTree(param);
}

// ---- Full text ----------------------------------------------------------------------------------

TEST_F(FilterOperationsTest, TextSearchDecidesAsTheIndex) {
  TTextSearch& search = c().Filters().TextSearch();
  struct Case {
    const char* Words;
    const char* Value;
    bool Found;
    int32_t Occurs;
  } cases[] = {
      {"lamp shade", "lampshade", false, 0},
      {"lamp* shade", "lampshade and shade", true, 2},
      {"the", "the theater", false, 0},
      {"THE*", "the theater them", true, 3},
      {"*", "anything", false, 0},
      {"Vintage LAMP", "a vintage lamp", true, 2},
  };
  const uint16_t descr = testkit::Row(c()).FieldNumber("Descr");
  for (const Case& k : cases) {
    EXPECT_EQ(search.TextSearch(descr, "Descr", k.Words, k.Value), k.Found) << k.Words << " / " << k.Value;
    EXPECT_EQ(search.TextOccurs(descr, "Descr", k.Words, k.Value), k.Occurs) << k.Words << " / " << k.Value;
  }
  const std::string long_word(70, 'x');
  EXPECT_TRUE(search.TextSearch(descr, "Descr", std::string(61, 'x') + "y", long_word));
}

TEST_F(FilterOperationsTest, TextSearchCountsAndEdgeCasesOnBothPaths) {
  TTextSearch& search = c().Filters().TextSearch();
  const uint16_t descr = testkit::Row(c()).FieldNumber("Descr");
  auto count = [&](const char* Words) {
    TIndexPosGuard guard(c());
    c().InternalSetIndexPos(kTextIndexPos);
    return search.GetTextSearchOptimizationCount(descr, "Descr", Words);
  };
  c().SetIndexPos(kNoIndexPos);
  const int32_t vintage = static_cast<int32_t>(Direct("TEXTSEARCH('vintage' IN Descr)", false, false).size());
  const int32_t lamp = static_cast<int32_t>(Direct("TEXTSEARCH('lamp*' IN Descr)", false, false).size());
  ASSERT_GT(vintage, 0);
  EXPECT_EQ(count("vintage"), vintage);
  EXPECT_EQ(count("lamp*"), lamp);
  EXPECT_EQ(count("vintage lamp*"), std::min(vintage, lamp));
  EXPECT_EQ(count("the"), 0) << "stop words only";
  // Stop words only, a lone "*": no record on either path.
  for (const char* text : {"TEXTSEARCH('the' IN Descr)", "TEXTSEARCH('*' IN Descr)"}) {
    Activated(text);
    EXPECT_EQ(c().RecordCount(), 0) << text;
    c().Filters().DropFilter(0);
    EXPECT_TRUE(Direct(text, false, false).empty()) << text;
  }
}

// A text-index filter that strips tags hides the words inside them from the
// index (as the keys are made) and from the record-by-record search alike.
void StripTags(void*, std::string_view, std::string_view, std::string& Text) {
  std::string out;
  bool tag = false;
  for (char ch : Text) {
    if (ch == '<') tag = true;
    if (!tag) out += ch;
    if (ch == '>') tag = false;
  }
  Text = out;
}

TEST_F(FilterOperationsTest, ATagStrippingTextFilterHidesTheWordsInTags) {
  engine_.SetTextIndexFilterCallback(nullptr, StripTags);
  testkit::Row row(c());
  row.Set("Id", 70000).SetMemo("Descr", "<b class=hidden>visible words</b>");
  c().AppendRecord(row.data());
  c().FreeAllBlobs(true);
  for (const char* text : {"TEXTSEARCH('hidden' IN Descr)", "TEXTSEARCH('class' IN Descr)",
                           "TEXTSEARCH('visible' IN Descr)"}) {
    Activated(text);
    const std::vector<int32_t> index_path = Walk(true);
    c().Filters().DropFilter(0);
    EXPECT_EQ(index_path, Direct(text, false, false)) << text;
    EXPECT_EQ(index_path.size(), std::string(text).find("visible") != std::string::npos ? 1u : 0u) << text;
  }
  engine_.SetTextIndexFilterCallback(nullptr, nullptr);
}

}  // namespace
}  // namespace nimbra
