/*
 * Computes the result of random filters three ways and requires the same physical record numbers
 * in the same order. RunFilterDifferential builds a table per seed and has CompareFilters test it,
 * before and after a batch of changes. CompareFilters draws a case, then lets Filtered walk it
 * through the cursor, first on the index path and then as a scan, and lastly asks DirectEvaluation
 * for the reference. The index path goes first because it may change the table, and the other two
 * must see the changed state. All of them share one cursor, so Filtered removes its filters and
 * range before it returns or rethrows.
 */
#include "engine/filter/testkit/filter_differential.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/compile_filter.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/filter_prepare.h"
#include "engine/filter/expression_filter.h"
#include "engine/storage/data_record.h"
#include "testkit/filter_generator.h"
#include "testkit/random_table.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {

// The walk moves the cursor and does not restore its position. It ends at the first result other
// than 0, and the row contents read into the buffer are not used.
std::vector<int32_t> WalkVisible(TDataCursor& Cursor, bool Forward) {
  std::vector<uint8_t> buffer(Cursor.RecordSize());
  std::vector<int32_t> records;
  if (Forward) {
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(buffer.data()) == 0) records.push_back(Cursor.PhysicalRecordNumber());
  } else {
    Cursor.SetToEnd();
    while (Cursor.GetPriorRecord(buffer.data()) == 0) records.push_back(Cursor.PhysicalRecordNumber());
    std::reverse(records.begin(), records.end());
  }
  return records;
}

// The cursor's filters play no part here, but its current index position does: it supplies the key
// and the sort order, so it must be the position the walks used.
std::vector<int32_t> DirectEvaluation(TDataCursor& Cursor, const std::string& Text, bool CaseInsensitive,
                                      bool NoPartial) {
  ExpTokenArena arena;
  const TFilterCompileContext context{.TableName = "Artikel", .FieldClientData = &Cursor,
                                      .FieldCallback = VerifyFilterField};
  ExpTokenHolder parsed(CompileFilterExpression(Text, arena, context));
  ExpTokenHolder tree(PrepareFilterExpression(parsed.get(), &Cursor, GetFilterFieldValue,
                                              static_cast<LCID>(Cursor.LocaleID()), CaseInsensitive, NoPartial));
  std::vector<std::pair<std::vector<uint8_t>, int32_t>> keyed;
  for (int32_t n = 1; n <= Cursor.PhysicalRecordsUsed(); ++n) {
    std::vector<uint8_t> record = testkit::ReadStoredRecord(Cursor, n);
    // The deleted test comes first, so the evaluator is not run over a deleted slot.
    if (record[0] == kRecordDeleted || !EvaluateFilterRecord(Cursor, tree.get(), record.data())) continue;
    // In physical order the key stays zeroed and unused, as the sort then goes by record number.
    std::vector<uint8_t> key(kMaxKeySize, 0);
    if (!Cursor.IsPhysicalNavigation()) Cursor.GetKeyValues(record.data(), key.data());
    keyed.emplace_back(std::move(key), n);
  }
  const uint16_t size = Cursor.KeySize();
  // Entries arrive by ascending record number and the sort is stable, so equal keys keep that
  // order. Records 5, 7 and 9 with keys 3, 1 and 3 come out as 7, 5, 9.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& A, const auto& B) {
    if (Cursor.IsPhysicalNavigation()) return A.second < B.second;
    return Cursor.CompareKeys(A.first.data(), B.first.data(), size) < 0;
  });
  std::vector<int32_t> records;
  for (const auto& entry : keyed) records.push_back(entry.second);
  return records;
}

// Six consecutive values modulo 4 contain each kind of change at least once. Seed 5 gives modify,
// append, append, delete, modify, append. When the filters show no record, only the appends take
// place.
void ChangeWhileFiltered(testkit::RandomTable& Table, uint32_t Seed) {
  // Static, so that ids keep rising over all calls in the process and no append here reuses one.
  static int32_t next_id = 500000;
  TDataCursor& c = Table.Cursor();
  std::vector<uint8_t> buffer(c.RecordSize());
  for (uint32_t k = 0; k < 6; ++k) {
    const uint32_t change = (Seed + k) % 4;  // 0 delete, 1 modify, else append
    if (change > 1) {
      Table.Append(next_id++);
      continue;
    }
    c.SetToBegin();
    bool on_record = false;
    // Takes one to five steps from the start of the view. An earlier success is kept when a later
    // step runs off the end: four steps in a view of two records still leave on_record true.
    for (uint32_t step = 0, steps = 1 + (Seed * 7 + k) % 5; step < steps; ++step)
      on_record = c.GetNextRecord(buffer.data()) == 0 || on_record;
    // Reads the record again where the cursor now stands, because the last step may have failed;
    // without a current record the change is skipped.
    if (!on_record || c.GetCurrentRecord(buffer.data(), false) != 0) continue;
    if (change == 0)
      c.DeleteRecord(buffer.data());
    else
      Table.ModifyCurrent(buffer.data());
  }
}

namespace {

// Texts and UseExisting are parallel, so both must grow together. CompareFilters initializes the
// first six members by position, so their order must not change.
struct TFilterCase {
  std::vector<std::string> Texts;  // active filters, ANDed
  std::vector<bool> UseExisting;
  std::string Deactivated;         // one more filter, added and deactivated ("" none)
  bool CaseInsensitive;
  bool NoPartial;
  bool Costs;
  int32_t RangeLow = 0, RangeHigh = -1;  // a range on ByCat when Low <= High
  bool Upkeep = false;  // appends, modifies and deletes while the filters are active
  // The condition DirectEvaluation uses in place of the separate filters and the range. Texts "Qty
  // > 5" and "Cat < 3" with range 2..4 give "(Qty > 5) AND (Cat < 3) AND (Cat >= 2 AND Cat <= 4)".
  // The parentheses keep an OR inside its own text. Deactivated is left out, as it must not affect
  // the result.
  std::string Combined() const {
    std::string text;
    for (const std::string& t : Texts) text += (text.empty() ? "(" : " AND (") + t + ")";
    if (RangeLow <= RangeHigh)
      text += " AND (Cat >= " + std::to_string(RangeLow) + " AND Cat <= " + std::to_string(RangeHigh) + ")";
    return text;
  }
};

struct TTableConfig {
  int32_t LocaleID;
  int32_t PageSize;
};

std::string Describe(uint32_t Seed, const TTableConfig& Table, const TFilterCase& F, uint8_t IndexPos,
                     int Threshold, const char* TestName) {
  std::ostringstream out;
  out << "seed " << Seed << ", table Artikel (random_table.h) locale 0x" << std::hex << Table.LocaleID << std::dec
      << " index pages " << Table.PageSize << ", filters";
  for (size_t i = 0; i < F.Texts.size(); ++i)
    out << " [" << F.Texts[i] << "]" << (F.UseExisting[i] ? " UseExisting" : "");
  if (!F.Deactivated.empty()) out << ", deactivated [" << F.Deactivated << "]";
  if (F.Upkeep) out << ", appends, modifies and deletes while active";
  if (F.RangeLow <= F.RangeHigh) out << ", range Cat " << F.RangeLow << ".." << F.RangeHigh;
  // The cast makes the position print as a number; a uint8_t would be written as a character.
  out << ", CaseInsensitive=" << F.CaseInsensitive << " NoPartialMatch=" << F.NoPartial
      << " CalculateCosts=" << F.Costs << ", index position " << int(IndexPos) << ", FilterIndexThreshhold "
      << Threshold << "\n  replay: NIMBRA_FILTER_SEED=" << Seed << " <build>/engine/filter/filter_tests --gtest_filter='"
      << TestName << "'";
  return out.str();
}

// Adds and activates the filters (the range first); the records walked
// both ways. Everything is dropped again.
std::vector<int32_t> Filtered(TDataCursor& C, const TFilterCase& F, bool Scan, std::vector<int32_t>* Backward,
                              testkit::RandomTable* Table = nullptr, uint32_t Seed = 0) {
  if (F.RangeLow <= F.RangeHigh) {
    testkit::Row low(C);
    testkit::Row high(C);
    low.Set("Cat", F.RangeLow);
    high.Set("Cat", F.RangeHigh);
    C.SetRange(false, low.data(), 1, high.data(), 1);
  }
  // Set only while the filters are added and cleared before they are activated, so it governs how
  // they are built.
  C.Filters().SetNoIndexOptimization(Scan);
  std::vector<int32_t> handles;
  auto add = [&](const std::string& Text, bool UseExisting) {
    handles.push_back(AddFilter(C, {.FilterExpr = Text.c_str(),
                                    .UseExisting = UseExisting,
                                    .CalculateCosts = F.Costs,
                                    .CaseInsensitive = F.CaseInsensitive,
                                    .NoPartialMatch = F.NoPartial}));
  };
  try {
    // Added before the others, so its handle is handles.front(), which is deactivated below.
    if (!F.Deactivated.empty()) add(F.Deactivated, false);
    for (size_t i = 0; i < F.Texts.size(); ++i) add(F.Texts[i], F.UseExisting[i]);
  } catch (...) {
    // A refused text throws from add, and CompareFilters then goes on with the same cursor. The
    // flag, the filters already added and the range must be undone here or they would leak into
    // the next case.
    C.Filters().SetNoIndexOptimization(false);
    C.Filters().DropFilter(0);
    if (F.RangeLow <= F.RangeHigh) C.ResetRange();
    throw;
  }
  C.Filters().SetNoIndexOptimization(false);
  C.Filters().ActivateFilter(0);
  if (!F.Deactivated.empty()) C.Filters().DeactivateFilter(handles.front());
  // Only the index path makes changes, and before both walks, so forward and backward see the same
  // table.
  if (F.Upkeep && !Scan && Table != nullptr) ChangeWhileFiltered(*Table, Seed);
  const std::vector<int32_t> forward = WalkVisible(C, true);
  if (Backward != nullptr) *Backward = WalkVisible(C, false);
  // A non-fatal check, so the cleanup below still runs when the count is wrong.
  EXPECT_EQ(C.RecordCount(), static_cast<int32_t>(forward.size())) << F.Combined();
  C.Filters().DropFilter(0);
  if (F.RangeLow <= F.RangeHigh) C.ResetRange();
  return forward;
}

void CompareFilters(TDataEngine& Engine, testkit::RandomTable& Random, uint32_t Seed, const TTableConfig& Table,
                    int Count, const char* TestName) {
  TDataCursor& C = Random.Cursor();
  // Conditions and options come from separate generators, so drawing one more option does not
  // shift the conditions.
  testkit::FilterGenerator generator(Seed * 7919u + 1);
  std::mt19937 options(Seed);
  const uint8_t orders[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, kNoIndexPos};
  const int thresholds[] = {0, 1, 100};
  for (int i = 0; i < Count; ++i) {
    // Braced initialization evaluates its elements from left to right, so the draws from options
    // have a fixed order and a seed gives the same case again.
    TFilterCase f{{generator.Condition(4)}, {false}, "", options() % 4 == 0, options() % 5 == 0,
                  options() % 2 == 0};
    if (options() % 4 == 0) {
      // Several filters at once, some starting from the others' bitmaps,
      // and one more that is deactivated again.
      for (uint32_t k = 0, n = 1 + options() % 2; k < n; ++k) {
        f.Texts.push_back(generator.Condition(2));
        f.UseExisting.push_back(options() % 2 == 0);
      }
      if (options() % 2 == 0) f.Deactivated = generator.Condition(1);
    }
    const uint8_t order = orders[options() % std::size(orders)];
    if (order == 1 && options() % 3 == 0) {
      // The high end lies between low - 1 and low + 4. With low 3, a draw of 0 gives 2, which
      // means no range, and a draw of 5 gives Cat 3..7.
      f.RangeLow = static_cast<int32_t>(options() % 8);
      f.RangeHigh = f.RangeLow + static_cast<int32_t>(options() % 6) - 1;
    }
    f.Upkeep = options() % 3 == 0;
    const int threshold = thresholds[options() % std::size(thresholds)];
    Engine.SetFilterIndexThreshhold(static_cast<uint8_t>(threshold));
    C.SetIndexPos(order);
    const std::string what = Describe(Seed, Table, f, order, threshold, TestName);
    std::vector<int32_t> backward;
    std::vector<int32_t> index_path;
    try {
      index_path = Filtered(C, f, false, &backward, &Random, Seed + static_cast<uint32_t>(i));
    } catch (const ENIMBRAEngineError& e) {
      // A text the verifier refuses (a type error) is refused on every path.
      ASSERT_EQ(e.ErrorCode(), NIMBRA_INVALIDFILTER) << what << "\n  " << e.what();
      continue;
    }
    const std::vector<int32_t> scan_path = Filtered(C, f, true, nullptr);
    // DirectEvaluation takes its order from the cursor, so the position is set again after the
    // walks.
    C.SetIndexPos(order);
    const std::vector<int32_t> direct = DirectEvaluation(C, f.Combined(), f.CaseInsensitive, f.NoPartial);
    ASSERT_EQ(index_path, direct) << what << "\n  index path (left) vs direct evaluation (right)";
    ASSERT_EQ(scan_path, direct) << what << "\n  scan path (left) vs direct evaluation (right)";
    ASSERT_EQ(backward, direct) << what << "\n  backward walk (left) vs direct evaluation (right)";
    if (std::getenv("NIMBRA_FILTER_TRACE") != nullptr)
      std::fprintf(stderr, "%zu %s\n", direct.size(), what.substr(0, what.find('\n')).c_str());
  }
}

}  // namespace

void RunFilterDifferential(TDataEngine& Engine, const TDifferentialRun& Run) {
  const char* seed_text = std::getenv("NIMBRA_FILTER_SEED");
  // A seed from the environment replaces the whole series: that one seed is run, whatever
  // Run.Seeds says.
  const uint32_t first = seed_text != nullptr ? static_cast<uint32_t>(std::strtoul(seed_text, nullptr, 10)) : Run.FirstSeed;
  const uint32_t seeds = seed_text != nullptr ? 1 : Run.Seeds;
  // Picked by seed modulo 4, so four consecutive seeds cover all four; seed 6 takes the third.
  const TTableConfig configs[] = {{0, 1024}, {0x0407, 4096}, {0x10407, 1024}, {0, 4096}};
  Engine.Initialize("nimbra.lck");
  for (uint32_t seed = first; seed < first + seeds; ++seed) {
    const TTableConfig& config = configs[seed % std::size(configs)];
    // Declared before the database and the table, so the folder is destroyed after both.
    testkit::TempDir dir;
    testkit::TestDatabase db(Engine, dir.path());
    // Multiplies before halving: 300 rows become 300, 450 or 600 for seed % 3 of 0, 1 or 2.
    const int rows = Run.Rows + static_cast<int>(seed % 3) * Run.Rows / 2;
    testkit::RandomTable table(db.Directory(), {.Seed = seed, .Rows = rows, .LocaleID = config.LocaleID,
                                                .IndexPageSize = config.PageSize});
    CompareFilters(Engine, table, seed, config, Run.Filters, Run.TestName);
    // A fatal assertion returns only from CompareFilters, so the failure has to be asked for here
    // to stop the run.
    if (testing::Test::HasFatalFailure()) return;
    // Changes through the filtered cursor, then the comparison again.
    for (int i = 0; i < rows / 10; ++i) {
      // Two of the four values append, so appends are about half of the changes.
      const uint32_t change = table.Pick(4);
      if (change == 0)
        table.DeleteId(static_cast<int32_t>(1 + table.Pick(static_cast<uint32_t>(rows))));
      else if (change == 1)
        table.ModifyId(static_cast<int32_t>(1 + table.Pick(static_cast<uint32_t>(rows))));
      else
        table.Append(static_cast<int32_t>(100000 + seed * 1000 + static_cast<uint32_t>(i)));
    }
    // The shifted seed draws other filters than the first round did, half as many.
    CompareFilters(Engine, table, seed + 100000, config, Run.Filters / 2, Run.TestName);
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace nimbra
