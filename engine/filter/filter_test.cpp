// Filters on a cursor: the differential property test (index path, scan
// path and a direct evaluation of the prepared tree agree record for record
// and in order, on every index and in physical order, with and without the
// key list, before and after changes), and the edge cases of adding,
// activating, dropping and resetting filters, as tables of cases.
#include "engine/filter/expression_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/key_ranges.h"
#include "engine/cursor/text_search.h"
#include "engine/expr/compile_filter.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/filter_prepare.h"
#include "engine/filter/filter_optimizer.h"
#include "engine/storage/data_record.h"
#include "testkit/engine_error_code.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::Row;

// Id integer (unique primary), Cat integer ("ByCat"), Qty integer (no
// index), Title string(12) ("ByTitle" case-sensitive, "ByTitleNC" NOCASE),
// Seller string(8) ("BySeller" descending), Descr memo (full-text index).
testkit::TableSpec ArtikelSpec(int32_t LocaleID, int32_t PageSize) {
  return {.Name = "Artikel",
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "Cat", .DataType = kTypeInteger},
                     {.Name = "Qty", .DataType = kTypeInteger},
                     {.Name = "Title", .Length = 12},
                     {.Name = "Seller", .Length = 8},
                     {.Name = "Descr", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
          .Secondary = {{.Name = "ByCat", .Fields = {"Cat"}},
                        {.Name = "ByTitle", .Fields = {"Title"}},
                        {.Name = "ByTitleNC", .Fields = {"Title"}, .CaseInsensitive = true},
                        {.Name = "BySeller", .Fields = {"Seller"}, .Descending = {true}}},
          .TextIndexFields = {"Descr"},
          .IndexPageSize = PageSize,
          .LocaleID = LocaleID};
}

const char* const kTitles[] = {"Lampe", "lampe", "Lamp", "LAMPE 1", "Tisch", "tisch", "Stuhl", "Ähre",
                               "ähre",  "Öl",    "Straße", "ÿacht", "a b",  "a%b",   "a*b",  ""};
const char* const kSellers[] = {"anna", "Bert", "carl", "dora", "Emil", "ä", "zz"};
const char* const kWords[] = {"vintage", "lamp", "lampshade", "the", "theater", "them", "oak", "table", "red"};

class FilterTest : public ::testing::Test {
 public:
  void Build(uint32_t Seed, int Rows, int32_t LocaleID = 0, int32_t PageSize = 1024) {
    engine_.Initialize("nimbra.lck");
    db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
    testkit::CreateRecordTable(db_->Directory(), ArtikelSpec(LocaleID, PageSize));
    cursor_ = testkit::OpenTableCursor(db_->Directory(), "Artikel", {.Exclusive = false});
    rng_.seed(Seed);
    for (int i = 1; i <= Rows; ++i) Append(i);
    // Deleted records, and slots reused by later appends.
    for (int i = 0; i < Rows / 10; ++i) DeleteId(static_cast<int32_t>(1 + rng_() % Rows));
    for (int i = 0; i < Rows / 20; ++i) Append(Rows + 1 + i);
  }
  ~FilterTest() override {
    cursor_.reset();
    db_.reset();
  }
  uint32_t Pick(uint32_t N) { return rng_() % N; }
  void Append(int32_t Id) {
    Row row(*cursor_);
    row.Set("Id", Id);
    if (Pick(8) != 0) row.Set("Cat", static_cast<int32_t>(Pick(12)));
    if (Pick(8) != 0) row.Set("Qty", static_cast<int32_t>(Pick(100)) - 10);
    if (Pick(8) != 0) row.Set("Title", kTitles[Pick(std::size(kTitles))]);
    if (Pick(6) != 0) row.Set("Seller", kSellers[Pick(std::size(kSellers))]);
    if (Pick(4) != 0) {
      std::string text;
      for (uint32_t w = 0, n = 1 + Pick(4); w < n; ++w) text += std::string(kWords[Pick(std::size(kWords))]) + " ";
      row.SetMemo("Descr", text);
    }
    cursor_->AppendRecord(row.data());
    cursor_->FreeAllBlobs(true);
  }
  bool DeleteId(int32_t Id) {
    Row key(*cursor_);
    key.Set("Id", Id);
    Row found(*cursor_);
    cursor_->SetIndexPos(0);
    if (!c().Find(false, key.data(), 0, false, 0, found.data())) return false;
    c().DeleteRecord(found.data());
    return true;
  }
  TDataCursor& c() { return *cursor_; }

  // The visible records walked forward (and backward, reversed back).
  std::vector<int32_t> Walk(bool Forward) {
    std::vector<uint8_t> buffer(c().RecordSize());
    std::vector<int32_t> records;
    if (Forward) {
      c().SetToBegin();
      while (c().GetNextRecord(buffer.data()) == 0) records.push_back(c().PhysicalRecordNumber());
    } else {
      c().SetToEnd();
      while (c().GetPriorRecord(buffer.data()) == 0) records.push_back(c().PhysicalRecordNumber());
      std::reverse(records.begin(), records.end());
    }
    return records;
  }

  // Every live record read by number, the filter's prepared tree evaluated
  // over it with the test's own compile and prepare, ordered by the
  // current index's key (record number in physical order).
  std::vector<int32_t> Direct(const std::string& Text, bool CaseInsensitive, bool NoPartial) {
    ExpTokenArena arena;
    const TFilterCompileContext context{.TableName = "Artikel", .FieldClientData = &c(),
                                        .FieldCallback = VerifyFilterField};
    ExpTokenHolder parsed(CompileFilterExpression(Text, arena, context));
    ExpTokenHolder tree(PrepareFilterExpression(parsed.get(), &c(), GetFilterFieldValue,
                                                static_cast<LCID>(c().LocaleID()), CaseInsensitive, NoPartial));
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> keyed;
    for (int32_t n = 1; n <= c().PhysicalRecordsUsed(); ++n) {
      std::vector<uint8_t> record = testkit::ReadStoredRecord(c(), n);
      if (record[0] == kRecordDeleted) continue;
      if (!EvaluateFilterRecord(c(), tree.get(), record.data())) continue;
      std::vector<uint8_t> key(kMaxKeySize, 0);
      if (!c().IsPhysicalNavigation()) c().GetKeyValues(record.data(), key.data());
      keyed.emplace_back(std::move(key), n);
    }
    const uint16_t size = c().KeySize();
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& A, const auto& B) {
      if (c().IsPhysicalNavigation()) return A.second < B.second;
      return c().CompareKeys(A.first.data(), B.first.data(), size) < 0;
    });
    std::vector<int32_t> records;
    for (const auto& [key, n] : keyed) records.push_back(n);
    return records;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<TDataCursor> cursor_;
  std::mt19937 rng_;
};

// ---- The filter generator ------------------------------------------------------------------

std::string Quote(const std::string& Text) { return "'" + Text + "'"; }

class FilterGenerator {
 public:
  explicit FilterGenerator(uint32_t Seed) : rng_(Seed) {}
  std::string Condition(int Depth) {
    if (Depth > 0 && Pick(3) == 0) {
      const char* op = Pick(2) == 0 ? " AND " : " OR ";
      return "(" + Condition(Depth - 1) + op + Condition(Depth - 1) + ")";
    }
    if (Depth > 0 && Pick(8) == 0) return "NOT (" + Condition(Depth - 1) + ")";
    return Leaf();
  }

 private:
  uint32_t Pick(uint32_t N) { return rng_() % N; }
  std::string Int() {
    const int32_t values[] = {-11, 0, 3, 7, 11, 50, 89, 2147483647, -2147483647 - 1};
    return Pick(6) == 0 ? "NULL" : std::to_string(values[Pick(std::size(values))] % (Pick(2) ? 13 : 1000000000));
  }
  std::string Text() {
    if (Pick(8) == 0) return "NULL";
    const char* texts[] = {"Lampe", "lampe", "LAMPE", "Lam*", "*", "Ähre", "Straße", "a%b", "abcdefghijklmnop",
                           "Tisch", "", "ÿacht", "Öl"};
    return Quote(texts[Pick(std::size(texts))]);
  }
  std::string Compare() {
    const char* ops[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
    return ops[Pick(std::size(ops))];
  }
  std::string Leaf() {
    const char* int_columns[] = {"Cat", "Qty", "Id"};
    const std::string column = int_columns[Pick(3)];
    switch (Pick(16)) {
      case 0: return column + Compare() + Int();
      case 1: return Int() + Compare() + column;
      case 2: return column + (Pick(2) ? " IN (" : " NOT IN (") + Int() + ", " + Int() + ", " + Int() + ")";
      case 3:
        return column + (Pick(2) ? " BETWEEN " : " NOT BETWEEN ") + Int() + " AND " + Int();
      case 4: return column + (Pick(2) ? " IS NULL" : " IS NOT NULL");
      case 5: return "Title" + Compare() + Text();
      case 6: return "Seller" + Compare() + Text();
      case 7: {
        const char* patterns[] = {"'Lam%'", "'%'", "'%%'", "'a\\%%' ESCAPE '\\'", "'_isch'", "'l%e'", "'Lam%%'"};
        return std::string("Title") + (Pick(2) ? " LIKE " : " NOT LIKE ") + patterns[Pick(std::size(patterns))];
      }
      case 8: return std::string(Pick(2) ? "UPPER" : "LOWER") + "(Title) = " + (Pick(2) ? "UPPER" : "LOWER") + "(" +
                     Text() + ")";
      case 9: return "Title IN (" + Text() + ", " + Text() + ")";
      case 10: return "Seller BETWEEN " + Text() + " AND " + Text();
      case 11: {
        const char* searches[] = {"'vintage lamp*'", "'the'", "'the*'", "'*'", "'oak table'", "'lamp'", "'them the'",
                                  "'thea*'", "'red oak*'"};
        const std::string call = std::string("TEXTSEARCH(") + searches[Pick(std::size(searches))] + " IN Descr)";
        return Pick(3) == 0 ? call + " = FALSE" : call;
      }
      case 12: return column + " * 2 > " + std::to_string(Pick(120));
      case 13: return Pick(2) ? "1 = 1" : "1 = 0";
      case 14: return "Qty + Cat < " + std::to_string(Pick(60));
      default: return "Cat = " + std::to_string(Pick(12));
    }
  }
  std::mt19937 rng_;
};

struct FilterCase {
  std::string Text;
  bool CaseInsensitive;
  bool NoPartial;
  bool Costs;
};

std::string Describe(uint32_t Seed, const FilterCase& F, uint8_t IndexPos, int Threshold) {
  std::ostringstream out;
  out << "seed " << Seed << ", filter [" << F.Text << "] ci=" << F.CaseInsensitive << " nopartial=" << F.NoPartial
      << " costs=" << F.Costs << ", index " << int(IndexPos) << ", threshold " << Threshold
      << "\n  replay: NIMBRA_FILTER_SEED=" << Seed << " build/dev/engine/filter/filter_tests"
      << " --gtest_filter='FilterTest.IndexScanAndDirectEvaluationAgree'";
  return out.str();
}

// Adds the filter, activates it, and returns the records walked forward
// (checked against the backward walk and RecordCount).
std::vector<int32_t> Filtered(TDataCursor& C, const FilterCase& F, bool Scan, std::vector<int32_t>* Backward) {
  C.Filters().SetNoIndexOptimization(Scan);
  const int32_t handle = AddFilter(C, {.FilterExpr = F.Text.c_str(),
                                       .CalculateCosts = F.Costs,
                                       .CaseInsensitive = F.CaseInsensitive,
                                       .NoPartialMatch = F.NoPartial});
  C.Filters().SetNoIndexOptimization(false);
  C.Filters().ActivateFilter(handle);
  std::vector<uint8_t> buffer(C.RecordSize());
  std::vector<int32_t> forward;
  C.SetToBegin();
  while (C.GetNextRecord(buffer.data()) == 0) forward.push_back(C.PhysicalRecordNumber());
  if (Backward != nullptr) {
    Backward->clear();
    C.SetToEnd();
    while (C.GetPriorRecord(buffer.data()) == 0) Backward->push_back(C.PhysicalRecordNumber());
    std::reverse(Backward->begin(), Backward->end());
  }
  EXPECT_EQ(C.RecordCount(), static_cast<int32_t>(forward.size())) << F.Text;
  C.Filters().DropFilter(handle);
  return forward;
}

uint32_t BaseSeed() {
  const char* seed = std::getenv("NIMBRA_FILTER_SEED");
  return seed != nullptr ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 0;
}

void RunDifferential(FilterTest& T, uint32_t Seed, int Filters) {
  FilterGenerator generator(Seed * 7919u + 1);
  std::mt19937 options(Seed);
  TDataCursor& c = T.c();
  const uint8_t orders[] = {0, 1, 2, 3, 4, kNoIndexPos};
  const int thresholds[] = {0, 1, 100};
  for (int i = 0; i < Filters; ++i) {
    const FilterCase f{generator.Condition(3), options() % 4 == 0, options() % 5 == 0, options() % 2 == 0};
    const uint8_t order = orders[options() % std::size(orders)];
    const int threshold = thresholds[options() % std::size(thresholds)];
    T.engine_.SetFilterIndexThreshhold(static_cast<uint8_t>(threshold));
    c.SetIndexPos(order);
    const std::string what = Describe(Seed, f, order, threshold);
    std::vector<int32_t> backward;
    std::vector<int32_t> index_path;
    try {
      index_path = Filtered(c, f, false, &backward);
    } catch (const ENIMBRAEngineError& e) {
      // A text the verifier refuses (a type error) is refused on every path.
      EXPECT_EQ(e.ErrorCode(), NIMBRA_INVALIDFILTER) << what << "\n  " << e.what();
      continue;
    }
    const std::vector<int32_t> scan_path = Filtered(c, f, true, nullptr);
    const std::vector<int32_t> direct = T.Direct(f.Text, f.CaseInsensitive, f.NoPartial);
    ASSERT_EQ(index_path, direct) << what << "\n  index path vs direct evaluation";
    ASSERT_EQ(scan_path, direct) << what << "\n  scan path vs direct evaluation";
    ASSERT_EQ(backward, direct) << what << "\n  backward walk";
  }
}

TEST_F(FilterTest, IndexScanAndDirectEvaluationAgree) {
  const uint32_t base = BaseSeed();
  for (uint32_t seed = base; seed < base + 3; ++seed) {
    SCOPED_TRACE(seed);
    Build(seed, 300 + static_cast<int>(seed % 3) * 150);
    RunDifferential(*this, seed, 60);
    // Changes through the filtered cursor and the comparison again.
    for (int i = 0; i < 30; ++i) {
      if (Pick(3) == 0)
        DeleteId(static_cast<int32_t>(1 + Pick(400)));
      else
        Append(static_cast<int32_t>(1000 + seed * 100 + static_cast<uint32_t>(i)));
    }
    RunDifferential(*this, seed + 1000, 30);
    cursor_.reset();
    db_.reset();
  }
}

// ---- Adding, activating, dropping ----------------------------------------------------------------

class FilterOperationsTest : public FilterTest {
 protected:
  FilterOperationsTest() { Build(42, 1000); }
  int32_t Add(const std::string& Text, TAddFilterOptions Options = {}) {
    Options.FilterExpr = Text.c_str();
    return AddFilter(c(), Options);
  }
  int32_t Activated(const std::string& Text) {
    const int32_t handle = Add(Text);
    c().Filters().ActivateFilter(handle);
    return handle;
  }
};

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
  // Cat = 7 AND Qty > 50 fetches exactly the records Cat = 7 admits.
  const int32_t handle = Add("Cat = 7 AND Qty > 50");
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
  const uint16_t qty = testkit::Row(c()).FieldNumber("Qty");
  EXPECT_FALSE(ranges.ChangeToIndexForFields(qty, false, true));
  const uint16_t descr = testkit::Row(c()).FieldNumber("Descr");
  EXPECT_FALSE(ranges.ChangeToIndexForFields(descr, false, true)) << "never the text index";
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

}  // namespace
}  // namespace nimbra
