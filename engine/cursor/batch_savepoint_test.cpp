// One savepoint over a batch of appends: a failure anywhere in a batch
// leaves the table (and the keys a sorted build collected) as it was
// before the batch's first record, the batches before it stay; a cursor
// that may not batch keeps one savepoint per record.
#include "engine/cursor/batch_savepoint.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

class BatchSavepointTest : public ::testing::Test {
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
  void Append(TBatchSavepoint& Batch, int32_t Nr, const TAppendOptions& Options, bool WithTitle = true) {
    Row row(*target_);
    row.Set("Nr", Nr).SetMemo("Notiz", std::string(300, static_cast<char>('a' + Nr % 26)));
    if (WithTitle) row.Set("Titel", "Titel " + std::to_string(Nr));
    Batch.Append(row.data(), Options);
    target_->FreeAllBlobs(true);
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<TDataCursor> target_;
};

// A duplicate key fails inside the record's own savepoint (slot, count,
// memo and the first index changed); a missing title before it.
TEST_F(BatchSavepointTest, AFailedAppendLeavesTheTableAsBeforeItsBatch) {
  struct Case {
    const char* Name;
    int32_t FailingNr;
    bool WithTitle;
  };
  for (const Case& c : {Case{"duplicate key", 2, true}, Case{"required field", 7, false}}) {
    SCOPED_TRACE(c.Name);
    target_->EmptyTable();
    TBatchSavepoint batch(*target_, {.Rows = 4});
    for (int32_t nr = 1; nr <= 4; ++nr) Append(batch, nr, {.RefreshFilter = false});
    const testkit::TableState after_first_batch = testkit::CaptureState(*target_);
    Append(batch, 5, {.RefreshFilter = false});
    Append(batch, 6, {.RefreshFilter = false});
    EXPECT_ANY_THROW(Append(batch, c.FailingNr, {.RefreshFilter = false}, c.WithTitle));
    EXPECT_EQ(testkit::CaptureState(*target_), after_first_batch);
    // The next batch starts from there.
    Append(batch, 9, {.RefreshFilter = false});
    batch.Commit();
    EXPECT_EQ(target_->TotalRecordCount(), 5);
    EXPECT_EQ(testkit::CaptureState(*target_).Errors, std::vector<std::string>{});
  }
}

TEST_F(BatchSavepointTest, ARolledBackBatchDropsTheKeysItCollected) {
  TSortedIndexBuild keys(*target_, TSortedIndexBuild::EveryIndex(*target_), {});
  const TAppendOptions options{.RefreshFilter = false, .SkipKeyChecks = true, .CollectKeys = &keys};
  {
    TBatchSavepoint batch(*target_, {.Rows = 4});
    for (int32_t nr = 1; nr <= 6; ++nr) Append(batch, nr, options);
    EXPECT_ANY_THROW(Append(batch, 7, options, false));
  }
  EXPECT_EQ(keys.CollectedRecords(), 4);
  ASSERT_TRUE(keys.BuildAndFlush());
  const testkit::TableState state = testkit::CaptureState(*target_);
  EXPECT_EQ(state.RecordCount, 4);
  EXPECT_EQ(state.KeyCounts[0], 4);
  EXPECT_EQ(state.Errors, std::vector<std::string>{});
}

// A batch left open when its owner goes (the caller's own error) is
// rolled back too.
TEST_F(BatchSavepointTest, AnOpenBatchIsRolledBackWhenItsOwnerGoes) {
  const testkit::TableState empty = testkit::CaptureState(*target_);
  {
    TBatchSavepoint batch(*target_, {.Rows = 4});
    Append(batch, 1, {.RefreshFilter = false});
    Append(batch, 2, {.RefreshFilter = false});
  }
  EXPECT_EQ(testkit::CaptureState(*target_), empty);
}

// The error callback may retry or go on after a failed append: a cursor
// that runs triggers, and a batch of one record, keep every record stored
// before the failure.
TEST_F(BatchSavepointTest, ACursorThatMayGoOnAfterAFailureKeepsOneSavepointPerRecord) {
  struct Case {
    const char* Name;
    bool SuppressTriggers;
    int32_t Rows;
  };
  for (const Case& c : {Case{"triggers run", false, 4}, Case{"batch of one", true, 1}}) {
    SCOPED_TRACE(c.Name);
    target_->EmptyTable();
    target_->SetSuppressTriggers(c.SuppressTriggers);
    TBatchSavepoint batch(*target_, {.Rows = c.Rows});
    for (int32_t nr = 1; nr <= 6; ++nr) Append(batch, nr, {.RefreshFilter = false});
    EXPECT_ANY_THROW(Append(batch, 3, {.RefreshFilter = false}));
    EXPECT_EQ(target_->TotalRecordCount(), 6);
    EXPECT_EQ(testkit::CaptureState(*target_).Errors, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace nimbra
