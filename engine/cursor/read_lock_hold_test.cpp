// The read locks of a long read loop: taken once for every cursor of the
// loop, kept across the loop's reads, given back at the end (also on an
// error) and on Release, and a change another session made while they were
// given back is seen when they are taken again.
#include "engine/cursor/read_lock_hold.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_file.h"
#include "engine/util/field_type_codes.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

const std::vector<std::string> kReadLocked{"read or write lock"};
const std::vector<std::string> kNothing{};

// Artikel: Id (unique primary); rows 1 to 3.
class ReadLockHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::CreateRecordTable(db_.Directory(),
                               {.Name = "Artikel",
                                .Fields = {{.Name = "Id", .DataType = kTypeInteger}},
                                .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}});
    for (int32_t id = 1; id <= 3; ++id) Append(db_.Directory(), id);
  }

  static void Append(TDataDirectory& Database, int32_t Id) {
    auto cursor = testkit::OpenTableCursor(Database, "Artikel", {.Exclusive = false});
    testkit::Row row(*cursor);
    row.Set("Id", Id);
    cursor->AppendRecord(row.data());
  }

  std::unique_ptr<TDataCursor> Open() { return testkit::OpenTableCursor(db_.Directory(), "Artikel", {.Exclusive = false}); }

  static int32_t ReadAll(TDataCursor& Cursor) {
    std::vector<uint8_t> record(Cursor.RecordSize());
    int32_t rows = 0;
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == 0) ++rows;
    return rows;
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
};

TEST_F(ReadLockHoldTest, TheLockStaysAcrossReadsOfEveryCursorOfTheTableAndGoesAtTheEnd) {
  auto first = Open();
  auto second = Open();  // the same session: one table, held once
  {
    TReadLockHold hold({first.get(), second.get()});
    EXPECT_EQ(testkit::HeldTableLocks(first->DataTable()), kReadLocked);
    EXPECT_EQ(ReadAll(*first), 3);
    EXPECT_EQ(ReadAll(*second), 3);
    for (int step = 0; step < 1000; ++step) hold.Renew();
    EXPECT_EQ(testkit::HeldTableLocks(first->DataTable()), kReadLocked);
    hold.Release();
    EXPECT_EQ(testkit::HeldTableLocks(first->DataTable()), kNothing);
    hold.Acquire();
    EXPECT_EQ(testkit::HeldTableLocks(first->DataTable()), kReadLocked);
  }
  EXPECT_EQ(testkit::HeldTableLocks(first->DataTable()), kNothing);
  // Reads after the hold lock one by one again.
  EXPECT_EQ(ReadAll(*first), 3);
  EXPECT_EQ(testkit::HeldTableLocks(first->DataTable()), kNothing);
}

TEST_F(ReadLockHoldTest, AnErrorInsideTheLoopGivesTheLockBack) {
  auto cursor = Open();
  EXPECT_THROW(
      {
        TReadLockHold hold({cursor.get()});
        throw std::runtime_error("loop failed");
      },
      std::runtime_error);
  EXPECT_EQ(testkit::HeldTableLocks(cursor->DataTable()), kNothing);
}

TEST_F(ReadLockHoldTest, AChangeMadeWhileTheLockWasGivenBackIsSeenAtTheRetake) {
  auto cursor = Open();
  TReadLockHold hold({cursor.get()});
  EXPECT_EQ(ReadAll(*cursor), 3);
  hold.Release();
  {
    testkit::TestDatabase other(engine_, dir_.path(), "Andere");
    Append(other.Directory(), 4);
  }
  hold.Acquire();
  EXPECT_EQ(ReadAll(*cursor), 4);
  EXPECT_EQ(cursor->RecordCount(), 4);
}

TEST_F(ReadLockHoldTest, ADeferredHoldStartsAtTheSixtyFourthStep) {
  auto cursor = Open();
  TReadLockHold hold({cursor.get()}, {.Deferred = true});
  hold.Release();
  hold.Acquire();  // not started: takes nothing
  for (int step = 1; step < 64; ++step) hold.Renew();
  EXPECT_EQ(testkit::HeldTableLocks(cursor->DataTable()), kNothing);
  EXPECT_EQ(hold.Acquisitions(), 0);
  hold.Renew();
  EXPECT_EQ(testkit::HeldTableLocks(cursor->DataTable()), kReadLocked);
  EXPECT_EQ(hold.Acquisitions(), 1);
}

TEST_F(ReadLockHoldTest, ExclusiveCursorsHoldNothing) {
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel", {.Exclusive = true});
  TReadLockHold hold({cursor.get()});
  EXPECT_EQ(testkit::HeldTableLocks(cursor->DataTable()), kNothing);
  EXPECT_EQ(ReadAll(*cursor), 3);
}

// A step whose reads missed the cache took the lock for its miss and read
// the data header again: a deferred hold starts after the second such step.
TEST_F(ReadLockHoldTest, ADeferredHoldStartsAfterTheSecondStepThatMissedTheCache) {
  auto cursor = Open();
  std::vector<uint8_t> record(cursor->RecordSize());
  const auto read_missing = [&] {
    cursor->DataTable().DataFile().FreeBuffers();
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
  };
  TReadLockHold hold({cursor.get()}, {.Deferred = true});
  hold.Renew();  // a step that read nothing
  read_missing();
  hold.Renew();
  hold.Renew();
  EXPECT_EQ(hold.Acquisitions(), 0);
  EXPECT_EQ(testkit::HeldTableLocks(cursor->DataTable()), kNothing);
  read_missing();
  hold.Renew();
  EXPECT_EQ(hold.Acquisitions(), 1);
  EXPECT_EQ(testkit::HeldTableLocks(cursor->DataTable()), kReadLocked);
}

// Under strict change detection every read takes the lock and reads the
// data header: a deferred hold is taken at once.
TEST_F(ReadLockHoldTest, UnderStrictChangeDetectionADeferredHoldStartsAtOnce) {
  db_.Session().SetStrictChangeDetection(true);
  auto cursor = Open();
  TReadLockHold hold({cursor.get()}, {.Deferred = true});
  EXPECT_EQ(hold.Acquisitions(), 1);
  EXPECT_EQ(testkit::HeldTableLocks(cursor->DataTable()), kReadLocked);
  EXPECT_EQ(ReadAll(*cursor), 3);
}

}  // namespace
}  // namespace nimbra
