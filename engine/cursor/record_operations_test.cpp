// The record operations on real tables: reads at both ends, append, modify
// and delete with their keys, counters, flags, triggers, error callback and
// retry, and the locks they leave behind.
#include "engine/cursor/record_operations.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_lock_ranges.h"
#include "engine/storage/data_record.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"
#include "platform/rtl/exceptions.h"
#include "testkit/engine_error_code.h"
#include "testkit/fault_file.h"
#include "testkit/lock_probe.h"
#include "testkit/record_table.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
using testkit::Row;

// Id integer (unique primary key), Kat integer (non-unique "ByKat"), Titel
// string(40) and Notiz memo (both in the full-text index), Nr auto-increment.
testkit::TableSpec ArtikelSpec() {
  return {.Name = "Artikel",
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "Kat", .DataType = kTypeInteger},
                     {.Name = "Titel", .Length = 40},
                     {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                     {.Name = "Nr", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
          .Secondary = {{.Name = "ByKat", .Fields = {"Kat"}}},
          .TextIndexFields = {"Titel", "Notiz"}};
}

class RecordOperationsTest : public ::testing::Test {
 protected:
  RecordOperationsTest() {
    engine_.Initialize("nimbra.lck");
    db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
    testkit::CreateRecordTable(db_->Directory(), ArtikelSpec());
    Open(true);
  }
  ~RecordOperationsTest() override {
    cursor_.reset();
    db_.reset();
  }

  void Open(bool Exclusive) {
    cursor_.reset();
    cursor_ = testkit::OpenTableCursor(db_->Directory(), "Artikel", {.Exclusive = Exclusive});
  }

  int32_t Append(int32_t Id, int32_t Kat, const std::string& Titel, const std::string& Notiz = "") {
    Row row(*cursor_);
    row.Set("Id", Id).Set("Kat", Kat).Set("Titel", Titel);
    if (!Notiz.empty()) row.SetMemo("Notiz", Notiz);
    cursor_->AppendRecord(row.data());
    return TDataCursor::GetRecordNo(row.data());
  }

  Row Current() {
    Row row(*cursor_);
    EXPECT_EQ(cursor_->GetCurrentRecord(row.data(), false), 0);
    return row;
  }

  TDataCursor& c() { return *cursor_; }

  testkit::TempDir dir_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(RecordOperationsTest, AppendModifyAndDeleteKeepEveryIndexInStep) {
  EXPECT_EQ(Append(3, 1, "Tisch aus Eiche", "massiv und schwer"), 1);
  EXPECT_EQ(Append(1, 2, "Stuhl"), 2);
  EXPECT_EQ(Append(2, 1, "Bank"), 3);
  testkit::TableState state = testkit::CaptureState(c());
  EXPECT_EQ(state.Errors, std::vector<std::string>{});
  EXPECT_EQ(state.RecordCount, 3);
  // Primary, ByKat, and the full-text words: tisch aus eiche, massiv und
  // schwer, stuhl, bank.
  EXPECT_EQ(state.KeyCounts, (std::vector<int64_t>{3, 3, 8}));

  c().SetToBegin();
  Row first(*cursor_);
  ASSERT_EQ(c().GetNextRecord(first.data()), 0);
  EXPECT_EQ(first.Int("Id"), 1);
  first.Set("Id", 9).Set("Titel", "Hocker");
  c().ModifyRecord(first.data());
  state = testkit::CaptureState(c());
  EXPECT_EQ(state.Errors, std::vector<std::string>{});
  EXPECT_EQ(state.KeyCounts, (std::vector<int64_t>{3, 3, 8}));
  EXPECT_EQ(Current().Int("Id"), 9);

  c().SetToBegin();
  Row bank(*cursor_);
  ASSERT_EQ(c().GetNextRecord(bank.data()), 0);
  EXPECT_EQ(bank.Text("Titel"), "Bank");
  c().DeleteRecord(bank.data());
  state = testkit::CaptureState(c());
  EXPECT_EQ(state.Errors, std::vector<std::string>{});
  EXPECT_EQ(state.RecordCount, 2);
  EXPECT_EQ(state.KeyCounts, (std::vector<int64_t>{2, 2, 7}));
}

}  // namespace
}  // namespace nimbra
