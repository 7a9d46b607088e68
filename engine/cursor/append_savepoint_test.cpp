// The appends of the bulk paths (a table copy, an optimisation, a
// full-rebuild alteration), each under its own savepoint: a failed append
// leaves the table as it was before that record, every record appended
// before it kept, and a sorted build's collected keys those of exactly the
// records stored.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/sorted_index_build.h"
#include "engine/storage/field_types.h"
#include "testkit/record_table.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::Row;

class AppendSavepointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::CreateRecordTable(db_.Directory(),
                               {.Name = "Ziel",
                                .Fields = {{.Name = "Nr", .DataType = kTypeInteger},
                                           {.Name = "Titel", .Length = 20, .Required = true},
                                           {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
                                .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Nr"}, .Unique = true},
                                .Secondary = {{.Name = "ByTitel", .Fields = {"Titel"}}}});
    target_ = testkit::OpenTableCursor(db_.Directory(), "Ziel");
    target_->SetSuppressTriggers(true);
    target_->SetIndexPos(kNoIndexPos);
  }

  // Record Nr with a title and a memo; a blank title fails the required
  // check before the record's savepoint begins.
  void Append(int32_t Nr, const TAppendOptions& Options, bool WithTitle = true) {
    Row row(*target_);
    row.Set("Nr", Nr).SetMemo("Notiz", std::string(300, static_cast<char>('a' + Nr % 26)));
    if (WithTitle) row.Set("Titel", "Titel " + std::to_string(Nr));
    try {
      target_->AppendRecord(row.data(), Options);
    } catch (...) {
      target_->FreeAllBlobs(true);
      throw;
    }
    target_->FreeAllBlobs(true);
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<TDataCursor> target_;
};

// A duplicate key fails inside the record's own savepoint (slot, count,
// memo and the first index changed); a missing title before it.
TEST_F(AppendSavepointTest, AFailedAppendLeavesTheRecordsBeforeIt) {
  struct Case {
    const char* Name;
    int32_t FailingNr;
    bool WithTitle;
  };
  for (const Case& c : {Case{"duplicate key", 2, true}, Case{"required field", 7, false}}) {
    SCOPED_TRACE(c.Name);
    target_->EmptyTable();
    for (int32_t nr = 1; nr <= 6; ++nr) Append(nr, {.RefreshFilter = false});
    const testkit::TableState before = testkit::CaptureState(*target_);
    EXPECT_ANY_THROW(Append(c.FailingNr, {.RefreshFilter = false}, c.WithTitle));
    EXPECT_EQ(testkit::CaptureState(*target_), before);
    Append(9, {.RefreshFilter = false});
    EXPECT_EQ(target_->TotalRecordCount(), 7);
    EXPECT_EQ(testkit::CaptureState(*target_).Errors, std::vector<std::string>{});
  }
}

TEST_F(AppendSavepointTest, AFailedAppendCollectsNoKeys) {
  TSortedIndexBuild keys(*target_, TSortedIndexBuild::EveryIndex(*target_), {});
  const TAppendOptions options{.RefreshFilter = false, .SkipKeyChecks = true, .CollectKeys = &keys};
  for (int32_t nr = 1; nr <= 6; ++nr) Append(nr, options);
  EXPECT_ANY_THROW(Append(7, options, false));
  EXPECT_EQ(keys.CollectedRecords(), 6);
  ASSERT_TRUE(keys.BuildAndFlush());
  const testkit::TableState state = testkit::CaptureState(*target_);
  EXPECT_EQ(state.RecordCount, 6);
  EXPECT_EQ(state.KeyCounts[0], 6);
  EXPECT_EQ(state.Errors, std::vector<std::string>{});
}

}  // namespace
}  // namespace nimbra
