// The record operations on real tables: reads at both ends, append, modify
// and delete with their keys, counters, flags, triggers, error callback and
// retry, and the locks they leave behind.
#include "engine/cursor/record_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/core/engine_hooks.h"
#include "engine/storage/error_codes.h"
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
#include "engine/storage/engine_error.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
using testkit::Row;

// Id integer (unique primary key), Kat integer (non-unique "ByKat"), Titel
// string(40) and Notiz memo (both in the full-text index), Nr
// auto-increment, Preis integer (no index).
testkit::TableSpec ArtikelSpec() {
  return {.Name = "Artikel",
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "Kat", .DataType = kTypeInteger},
                     {.Name = "Titel", .Length = 40},
                     {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                     {.Name = "Nr", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc},
                     {.Name = "Preis", .DataType = kTypeInteger}},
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
  std::string File(const char* Extension) { return testkit::ReadFile(dir_.file(std::string("Artikel") + Extension)); }
  std::vector<std::string> Files() { return {File(".dat"), File(".idx"), File(".blb")}; }
  // The cursor on the record with that Id (the primary index), read.
  Row At(int32_t Id) {
    Row key(*cursor_);
    key.Set("Id", Id);
    Row found(*cursor_);
    EXPECT_TRUE(c().Find(false, key.data(), 0, false, 0, found.data())) << Id;
    return found;
  }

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

// The read results at both ends, on an empty table and with no buffer.
TEST_F(RecordOperationsTest, ReadResultsAtBothEndsAndOnAnEmptyTable) {
  Row row(c());
  EXPECT_EQ(c().GetCurrentRecord(row.data(), false), NIMBRA_NOCURRREC);
  EXPECT_EQ(c().GetNextRecord(row.data()), NIMBRA_EOF);
  EXPECT_EQ(c().GetPriorRecord(row.data()), NIMBRA_BOF);
  EXPECT_EQ(c().CloneCurrentRecord(row.data()), NIMBRA_NOCURRREC);
  Append(1, 1, "Tisch");
  Append(2, 1, "Stuhl");
  c().SetToBegin();
  EXPECT_EQ(c().GetCurrentRecord(row.data(), false), NIMBRA_BOF);
  struct Step {
    bool Next;
    uint16_t Result;
    int32_t Id;  // 0: a cleared buffer
  };
  const Step steps[] = {{true, 0, 1}, {true, 0, 2}, {true, NIMBRA_EOF, 0}, {true, NIMBRA_EOF, 0},
                        {false, 0, 2}, {false, 0, 1}, {false, NIMBRA_BOF, 0}, {true, 0, 1}};
  for (const Step& step : steps) {
    row.Set("Id", 99);
    EXPECT_EQ(step.Next ? c().GetNextRecord(row.data()) : c().GetPriorRecord(row.data()), step.Result);
    EXPECT_EQ(row.IsNull("Id") ? 0 : row.Int("Id"), step.Id);
  }
  EXPECT_EQ(c().GetNextRecord(nullptr), 0) << "moves without a buffer";
  EXPECT_EQ(Current().Int("Id"), 2);
  c().SetToEnd();
  EXPECT_EQ(c().GetCurrentRecord(row.data(), false), NIMBRA_EOF);
  EXPECT_TRUE(row.IsNull("Id"));
}

// Each flag of the three changes: what it changes, and that the rest of
// the stored record is the same as without it.
TEST_F(RecordOperationsTest, EachFlagChangesOnlyWhatItSays) {
  Row base(*cursor_);
  base.Set("Id", 1).Set("Kat", 1).Set("Titel", "Tisch");
  auto stored = [&](int32_t Number) { return testkit::ReadStoredRecord(c(), Number); };
  // Without SetRecordHash the caller's hash bytes are stored.
  Row plain = base;
  c().AppendRecord(plain.data());
  Row no_hash = base;
  no_hash.Set("Id", 2);
  std::memset(no_hash.data() + 9, 0x5A, 16);
  c().AppendRecord(no_hash.data(), {.SetRecordHash = false});
  EXPECT_EQ(stored(2)[9], 0x5A);
  EXPECT_NE(stored(1)[9], 0x5A);
  // SkipAutoInc leaves a NULL auto-increment field NULL.
  Row no_auto = base;
  no_auto.Set("Id", 3);
  c().AppendRecord(no_auto.data(), {.SkipAutoInc = true});
  EXPECT_TRUE(Row(c(), stored(3).data()).IsNull("Nr"));
  EXPECT_EQ(Row(c(), stored(1).data()).Int("Nr"), 1);
  // CopyRecordNo stores the caller's bytes 1..4.
  Row numbered = base;
  numbered.Set("Id", 4);
  TDataCursor::PutRecordNo(numbered.data(), 1234);
  c().AppendRecord(numbered.data(), {.CopyRecordNo = true});
  EXPECT_EQ(GetLEInt32(stored(4).data() + 1), 1234);
  EXPECT_EQ(GetLEInt32(stored(1).data() + 1), 0);
  // SkipKeyChecks lets a duplicate primary key in; without it 9729.
  Row duplicate = base;
  EXPECT_EQ(EngineErrorCode([&] { c().AppendRecord(duplicate.data()); }), NIMBRA_KEYVIOL);
  c().AppendRecord(duplicate.data(), {.SkipKeyChecks = true});
  EXPECT_EQ(c().TotalRecordCount(), 5);
  EXPECT_EQ(Row(c(), stored(5).data()).Int("Id"), 1);
  EXPECT_EQ(testkit::CaptureState(c()).KeyCounts[0], 5) << "the primary index holds the key twice";
  // RefreshFilter: without it the range's numbers stay as they were.
  c().SetToBegin();
  const int32_t before = c().RecordCount();
  Row unrefreshed = base;
  unrefreshed.Set("Id", 6);
  c().AppendRecord(unrefreshed.data(), {.RefreshFilter = false});
  EXPECT_EQ(c().RecordCount(), before);
  c().RefreshRangeAndFilters();
  EXPECT_EQ(c().RecordCount(), before + 1);
  Row refreshed = base;
  refreshed.Set("Id", 7);
  c().AppendRecord(refreshed.data());
  EXPECT_EQ(c().RecordCount(), before + 2);
  EXPECT_EQ(Current().Int("Id"), 7) << "the cursor stands on the new record";
  EXPECT_EQ(c().RecordNumber(), 7);
}

// UnlockIt ends a pessimistic edit's record lock; without it the lock
// stays until CancelRecord. An exclusive cursor takes none.
TEST_F(RecordOperationsTest, UnlockItEndsTheEditsRecordLock) {
  Open(false);
  Append(1, 1, "Tisch");
  for (const bool unlock : {false, true}) {
    SCOPED_TRACE(unlock ? "UnlockIt" : "without UnlockIt");
    Row row = Current();
    ASSERT_EQ(c().GetCurrentRecord(row.data(), true), 0);
    EXPECT_TRUE(c().RecordIsLocked());
    row.Set("Preis", 5);
    c().ModifyRecord(row.data(), {.UnlockIt = unlock});
    EXPECT_EQ(c().RecordIsLocked(), !unlock);
    c().CancelRecord();
    EXPECT_FALSE(c().RecordIsLocked());
    EXPECT_EQ(testkit::HeldTableLocks(c().DataTable()), std::vector<std::string>{});
  }
}

// DeleteRecord locks its record: a lock this table holds already (another
// cursor's edit in the session, or this cursor's own pessimistic edit)
// refuses it with 10258 and nothing changes.
TEST_F(RecordOperationsTest, DeletingARecordThisTableHasLockedRaises10258) {
  Open(false);
  Append(1, 1, "Tisch");
  Append(2, 1, "Stuhl");
  auto other = testkit::OpenTableCursor(db_->Directory(), "Artikel", {.Exclusive = false});
  other->SetToBegin();
  Row edited(*other);
  ASSERT_EQ(other->GetNextRecord(edited.data()), 0);
  ASSERT_EQ(other->GetCurrentRecord(edited.data(), true), 0);
  Row row = At(edited.Int("Id"));
  EXPECT_EQ(EngineErrorCode([&] { c().DeleteRecord(row.data()); }), NIMBRA_RECLOCKFAILED);
  other->CancelRecord();
  Row own = At(2);
  ASSERT_EQ(c().GetCurrentRecord(own.data(), true), 0);
  EXPECT_EQ(EngineErrorCode([&] { c().DeleteRecord(own.data()); }), NIMBRA_RECLOCKFAILED);
  EXPECT_EQ(c().TotalRecordCount(), 2);
  c().CancelRecord();
  c().DeleteRecord(own.data());
  EXPECT_EQ(c().TotalRecordCount(), 1);
  EXPECT_EQ(testkit::HeldTableLocks(c().DataTable()), std::vector<std::string>{});
}

// A duplicate primary key leaves the table as it was, on disk too.
TEST_F(RecordOperationsTest, ADuplicateKeyRaises9729AndChangesNothing) {
  Open(false);
  Append(1, 1, "Tisch", "Eiche");
  Append(2, 2, "Stuhl");
  const std::vector<std::string> before = Files();
  Row row(c());
  row.Set("Id", 2).Set("Kat", 3).Set("Titel", "Bank").SetMemo("Notiz", "Buche");
  std::string index;
  try {
    c().AppendRecord(row.data());
    ADD_FAILURE() << "appended";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NIMBRA_KEYVIOL);
    index = e.ErrorIndexName();
  }
  EXPECT_EQ(index, "Primary");
  EXPECT_EQ(c().TotalRecordCount(), 2);
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(testkit::CaptureState(c()).Errors, std::vector<std::string>{});
}

// An append checks each unique index on the descent that inserts its key:
// a duplicate in the second one, after the primary index took the record's
// key, is undone with the rest of the record (the counters too).
TEST_F(RecordOperationsTest, ADuplicateInALaterUniqueIndexLeavesEveryIndexAsItWas) {
  testkit::TableSpec spec = ArtikelSpec();
  spec.Name = "Zweifach";
  spec.Secondary = {{.Name = "ByTitel", .Fields = {"Titel"}, .Unique = true}};
  testkit::CreateRecordTable(db_->Directory(), spec);
  auto cursor = testkit::OpenTableCursor(db_->Directory(), "Zweifach", {.Exclusive = false});
  const auto append = [&](int32_t Id, const char* Titel) {
    Row row(*cursor);
    row.Set("Id", Id).Set("Kat", 1).Set("Titel", Titel).SetMemo("Notiz", "Buche");
    cursor->AppendRecord(row.data());
    cursor->FreeAllBlobs(true);
  };
  append(1, "Tisch");
  append(2, "Stuhl");
  const auto files = [&] {
    std::vector<std::string> bytes;
    for (const char* ext : {".dat", ".idx", ".blb"})
      bytes.push_back(testkit::ReadFile(dir_.file(std::string("Zweifach") + ext)));
    return bytes;
  };
  const std::vector<std::string> before = files();
  const int32_t auto_inc = cursor->DataTable().GetLastAutoIncID();
  const int32_t record_id = cursor->DataTable().GetLastRecordID();
  std::string index;
  try {
    append(3, "Tisch");
    ADD_FAILURE() << "appended";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NIMBRA_KEYVIOL);
    index = e.ErrorIndexName();
  }
  cursor->FreeAllBlobs(true);
  EXPECT_EQ(index, "ByTitel");
  EXPECT_EQ(cursor->TotalRecordCount(), 2);
  EXPECT_EQ(cursor->DataTable().GetLastAutoIncID(), auto_inc);
  EXPECT_EQ(cursor->DataTable().GetLastRecordID(), record_id);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(testkit::CaptureState(*cursor).Errors, std::vector<std::string>{});
  append(3, "Bank");
  EXPECT_EQ(cursor->TotalRecordCount(), 3);
  EXPECT_EQ(testkit::CaptureState(*cursor).Errors, std::vector<std::string>{});
}

// A duplicate found by the descent that inserts leaves the files (a shared
// cursor writes every change), the records, the counters and every index
// as they were, wherever the key lies in a tree of several levels: in the
// primary index, or in the unique "ByTitel" after the primary index took
// the new record's key (a NULL title equals a NULL title; a case-insensitive
// index finds the other case). The cursor appends afterwards.
struct DuplicateCase {
  const char* Name;
  bool Exclusive;
  bool CaseInsensitive;
  int32_t Id;
  std::optional<std::string> Titel;  // nothing: NULL
  const char* Index;
};

class DuplicateKeyTest : public RecordOperationsTest, public ::testing::WithParamInterface<DuplicateCase> {};

TEST_P(DuplicateKeyTest, LeavesTableAndIndexesAsTheyWere) {
  constexpr int32_t kRows = 400;
  constexpr int32_t kNullTitel = 200;
  const DuplicateCase& p = GetParam();
  testkit::TableSpec spec = ArtikelSpec();
  spec.Name = "Doppelt";
  spec.TextIndexFields = {};
  spec.Secondary = {{.Name = "ByKat", .Fields = {"Kat"}},
                    {.Name = "ByTitel", .Fields = {"Titel"}, .Unique = true, .CaseInsensitive = p.CaseInsensitive}};
  testkit::CreateRecordTable(db_->Directory(), spec);
  const auto titel = [](int32_t Id) {
    char text[8];
    std::snprintf(text, sizeof text, "T%04d", Id);
    return std::string(text);
  };
  auto cursor = testkit::OpenTableCursor(db_->Directory(), "Doppelt", {.Exclusive = true});
  for (int32_t id = 1; id <= kRows; ++id) {
    Row row(*cursor);
    row.Set("Id", id).Set("Kat", id % 7);
    if (id == kNullTitel)
      row.SetNull("Titel");
    else
      row.Set("Titel", titel(id));
    cursor->AppendRecord(row.data());
  }
  cursor.reset();
  cursor = testkit::OpenTableCursor(db_->Directory(), "Doppelt", {.Exclusive = p.Exclusive});
  const auto files = [&] {
    std::vector<std::string> bytes;
    for (const char* ext : {".dat", ".idx"}) bytes.push_back(testkit::ReadFile(dir_.file(std::string("Doppelt") + ext)));
    return bytes;
  };
  const std::vector<std::string> files_before = files();
  const testkit::TableState before = testkit::CaptureState(*cursor);
  ASSERT_EQ(before.Errors, std::vector<std::string>{});
  ASSERT_GT(cursor->PhysicalPagesUsed(), 10);
  const int32_t auto_inc = cursor->DataTable().GetLastAutoIncID();
  const int32_t record_id = cursor->DataTable().GetLastRecordID();

  Row row(*cursor);
  row.Set("Id", p.Id).Set("Kat", 3);
  if (p.Titel)
    row.Set("Titel", *p.Titel);
  else
    row.SetNull("Titel");
  std::string index;
  try {
    cursor->AppendRecord(row.data());
    ADD_FAILURE() << "appended";
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NIMBRA_KEYVIOL);
    index = e.ErrorIndexName();
  }
  EXPECT_EQ(index, p.Index);
  EXPECT_EQ(testkit::CaptureState(*cursor), before);
  EXPECT_EQ(cursor->DataTable().GetLastAutoIncID(), auto_inc);
  EXPECT_EQ(cursor->DataTable().GetLastRecordID(), record_id);
  if (!p.Exclusive) {
    EXPECT_EQ(files(), files_before);
  }

  Row fresh(*cursor);
  fresh.Set("Id", kRows + 100).Set("Kat", 1).Set("Titel", "Neu");
  cursor->AppendRecord(fresh.data());
  const testkit::TableState after = testkit::CaptureState(*cursor);
  EXPECT_EQ(after.Errors, std::vector<std::string>{});
  EXPECT_EQ(after.RecordCount, kRows + 1);
}

std::vector<DuplicateCase> DuplicateCases() {
  std::vector<DuplicateCase> cases;
  for (bool exclusive : {false, true}) {
    const std::vector<DuplicateCase> shapes = {
        {"PrimaryFirst", exclusive, false, 1, "Neu", "Primary"},
        {"PrimaryMiddle", exclusive, false, 200, "Neu", "Primary"},
        {"PrimaryLast", exclusive, false, 400, "Neu", "Primary"},
        {"SecondFirst", exclusive, false, 1000, "T0001", "ByTitel"},
        {"SecondMiddle", exclusive, false, 1000, "T0150", "ByTitel"},
        {"SecondLast", exclusive, false, 1000, "T0400", "ByTitel"},
        {"SecondNull", exclusive, false, 1000, std::nullopt, "ByTitel"},
        {"CaseInsensitiveFirst", exclusive, true, 1000, "t0001", "ByTitel"},
        {"CaseInsensitiveMiddle", exclusive, true, 1000, "t0150", "ByTitel"},
        {"CaseInsensitiveLast", exclusive, true, 1000, "t0400", "ByTitel"},
    };
    cases.insert(cases.end(), shapes.begin(), shapes.end());
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, DuplicateKeyTest, ::testing::ValuesIn(DuplicateCases()),
                         [](const ::testing::TestParamInfo<DuplicateCase>& Info) {
                           return std::string(Info.param.Name) + (Info.param.Exclusive ? "Exclusive" : "Shared");
                         });

// A modify checks each unique index against its new key unless the key
// fields kept their values: a change of case alone in a case-insensitive
// index is the record's own key, another record's key in any case is 9729,
// and a change elsewhere passes both unique indexes.
TEST_F(RecordOperationsTest, AModifyChecksTheUniqueKeysItChanges) {
  testkit::TableSpec spec = ArtikelSpec();
  spec.TextIndexFields = {};
  spec.Secondary = {{.Name = "ByTitel", .Fields = {"Titel"}, .Unique = true, .CaseInsensitive = true}};
  int tables = 0;
  struct Case {
    const char* Name;
    int32_t Id;
    const char* Titel;
    int32_t Preis;
    const char* RefusedBy;  // nullptr: stored
  } cases[] = {
      {"another field", 1, "Tisch", 5, nullptr},
      {"case of its own title", 1, "TISCH", 0, nullptr},
      {"another record's title", 1, "stuhl", 0, "ByTitel"},
      {"another record's id", 2, "Tisch", 0, "Primary"},
  };
  for (bool exclusive : {true, false}) {
    for (const Case& t : cases) {
      SCOPED_TRACE(std::string(t.Name) + (exclusive ? " exclusive" : " shared"));
      spec.Name = "Eindeutig" + std::to_string(++tables);
      testkit::CreateRecordTable(db_->Directory(), spec);
      auto cursor = testkit::OpenTableCursor(db_->Directory(), spec.Name, {.Exclusive = exclusive});
      for (const auto& [id, titel] : {std::pair{1, "Tisch"}, std::pair{2, "Stuhl"}}) {
        Row row(*cursor);
        row.Set("Id", id).Set("Titel", titel);
        cursor->AppendRecord(row.data());
      }
      Row key(*cursor);
      key.Set("Id", 1);
      Row row(*cursor);
      ASSERT_TRUE(cursor->Find(false, key.data(), 0, false, 0, row.data()));
      ASSERT_EQ(cursor->GetCurrentRecord(row.data(), true), 0);
      row.Set("Id", t.Id).Set("Titel", t.Titel).Set("Preis", t.Preis);
      std::string refused_by;
      try {
        cursor->ModifyRecord(row.data());
      } catch (const ENIMBRAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), NIMBRA_KEYVIOL);
        refused_by = e.ErrorIndexName();
      }
      EXPECT_EQ(refused_by, t.RefusedBy == nullptr ? "" : t.RefusedBy);
      const testkit::TableState state = testkit::CaptureState(*cursor);
      EXPECT_EQ(state.Errors, std::vector<std::string>{});
      EXPECT_EQ(state.RecordCount, 2);
    }
  }
}

// After an append or a key change the cursor stands on the record, with its
// place in the order of the index it shows (sequence number and
// neighbours), for every index, on an exclusive and on a shared cursor,
// while pages split and the tree grows; after a delete it stands on the
// record that followed (the last record's delete: on the one before).
struct StandCase {
  const char* Index;  // "" the primary
  bool Exclusive;
};

class StandOnNewRecordTest : public RecordOperationsTest, public ::testing::WithParamInterface<StandCase> {};

TEST_P(StandOnNewRecordTest, TheCursorStandsOnTheRecordInTheIndexOrder) {
  constexpr int32_t kRows = 300;
  const StandCase& p = GetParam();
  testkit::TableSpec spec = ArtikelSpec();
  spec.Name = "Stand";
  spec.TextIndexFields = {};
  spec.Secondary = {{.Name = "ByKat", .Fields = {"Kat"}}, {.Name = "ByTitel", .Fields = {"Titel"}, .Unique = true}};
  testkit::CreateRecordTable(db_->Directory(), spec);
  auto cursor = testkit::OpenTableCursor(db_->Directory(), "Stand", {.Exclusive = p.Exclusive});
  cursor->SetIndexName(p.Index);
  const std::string shown = p.Index;
  // The model: each record's key in the shown order (ByKat: Kat, then the
  // record ID, which follows the append order).
  struct Entry {
    int32_t Id, Kat, Order;
    std::string Titel;
  };
  std::map<int32_t, Entry> rows;
  const auto key = [&](const Entry& E) {
    char text[32];
    if (shown == "ByKat")
      std::snprintf(text, sizeof text, "%08d/%08d", E.Kat, E.Order);
    else if (shown == "ByTitel")
      std::snprintf(text, sizeof text, "%s", E.Titel.c_str());
    else
      std::snprintf(text, sizeof text, "%08d", E.Id);
    return std::string(text);
  };
  const auto ordered = [&] {
    std::vector<std::pair<std::string, int32_t>> keys;
    for (const auto& [id, e] : rows) keys.emplace_back(key(e), id);
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  const auto expect_on = [&](int32_t Id, const char* What) {
    const auto keys = ordered();
    const auto at = std::find_if(keys.begin(), keys.end(), [&](const auto& K) { return K.second == Id; });
    const int32_t rank = static_cast<int32_t>(at - keys.begin()) + 1;
    Row current(*cursor);
    ASSERT_EQ(cursor->GetCurrentRecord(current.data(), false), 0) << What << " " << Id;
    EXPECT_EQ(current.Int("Id"), Id) << What;
    EXPECT_EQ(cursor->RecordNumber(), rank) << What << " " << Id;
    Row next(*cursor);
    if (rank < static_cast<int32_t>(keys.size())) {
      ASSERT_EQ(cursor->GetNextRecord(next.data()), 0) << What << " " << Id;
      EXPECT_EQ(next.Int("Id"), keys[static_cast<size_t>(rank)].second) << What << " " << Id;
    } else {
      EXPECT_EQ(cursor->GetNextRecord(next.data()), NIMBRA_EOF) << What << " " << Id;
    }
  };
  int32_t order = 0;
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t id = (i * 37) % kRows + 1;  // every Id once, out of order
    char titel[8];
    std::snprintf(titel, sizeof titel, "T%04d", (i * 53) % kRows);
    Entry e{id, id % 4, ++order, titel};
    Row row(*cursor);
    row.Set("Id", e.Id).Set("Kat", e.Kat).Set("Titel", e.Titel);
    cursor->AppendRecord(row.data());
    rows[id] = e;
    expect_on(id, "append");
  }
  for (int32_t id = 5; id <= kRows; id += 23) {
    Row row(*cursor);
    row.Set("Id", id);
    cursor->SetIndexPos(0);
    ASSERT_TRUE(cursor->Find(false, row.data(), 0, false, 0, row.data()));
    ASSERT_EQ(cursor->GetCurrentRecord(row.data(), true), 0);
    cursor->SetIndexName(p.Index);
    Entry& e = rows[id];
    e.Kat = (e.Kat + 3) % 5;
    e.Titel = "U" + e.Titel;
    row.Set("Kat", e.Kat).Set("Titel", e.Titel);
    cursor->ModifyRecord(row.data());
    expect_on(id, "modify");
  }
  // Every third record of the order from the end on, with the last one
  // first: ends of leaves and the first record among them.
  const auto doomed = ordered();
  for (size_t k = doomed.size(); k-- > 0;) {
    if (k % 3 != 0 && k + 1 != doomed.size()) continue;
    const int32_t id = doomed[k].second;
    Row row(*cursor);
    row.Set("Id", id);
    cursor->SetIndexPos(0);
    ASSERT_TRUE(cursor->Find(false, row.data(), 0, false, 0, row.data()));
    cursor->SetIndexName(p.Index);
    cursor->DeleteRecord(row.data());
    const auto keys = ordered();
    const auto after = std::upper_bound(keys.begin(), keys.end(), std::make_pair(key(rows[id]), id));
    rows.erase(id);
    if (rows.empty()) continue;
    expect_on(after != keys.end() ? after->second : keys[keys.size() - 2].second, "delete");
  }
  EXPECT_EQ(testkit::CaptureState(*cursor).Errors, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Indexes, StandOnNewRecordTest,
                         ::testing::Values(StandCase{"", true}, StandCase{"", false}, StandCase{"ByKat", true},
                                           StandCase{"ByKat", false}, StandCase{"ByTitel", true},
                                           StandCase{"ByTitel", false}),
                         [](const ::testing::TestParamInfo<StandCase>& Info) {
                           return std::string(*Info.param.Index ? Info.param.Index : "Primary") +
                                  (Info.param.Exclusive ? "Exclusive" : "Shared");
                         });

// A modify that leaves the keys of the index the cursor shows alone leaves
// the cursor where it stood, but only while no key came or went in that
// index since its place was counted: inside a transaction another cursor
// of the session changes the table between the find and the modify, before
// the record, after it, or not at all, and the cursor still stands on the
// record with its place in the order and its neighbours. A cursor that
// does not look for changes (Unseen) keeps its place from before the other
// cursor's change up to the modify: only the index's root tells it that
// its sequence number no longer holds.
TEST_F(RecordOperationsTest, AModifyKeepsItsPlaceOnlyWhileTheIndexKeepsItsKeys) {
  struct Case {
    const char* What;
    int32_t Appended;  // 0: none
    int32_t Deleted;   // 0: none
    bool Unseen = false;
  };
  // The record stands in a later leaf than the changes before it.
  constexpr int32_t kRecord = 7500;
  const Case cases[] = {{"no other change", 0, 0},
                        {"a key appended before", 15, 0},
                        {"a key appended after", 9995, 0},
                        {"a key deleted before", 0, 20},
                        {"a key deleted after", 0, 9990},
                        {"an unseen key appended before", 25, 0, true},
                        {"an unseen key deleted before", 0, 30, true},
                        {"an unseen key appended after", 9985, 0, true},
                        {"no unseen change", 0, 0, true}};
  Open(false);
  std::vector<int32_t> ids;
  for (int32_t id = 10; id <= 10000; id += 10) ids.push_back(id);
  for (int32_t id : ids) Append(id, id % 3, "Artikel");
  auto other = testkit::OpenTableCursor(db_->Directory(), "Artikel", {.Exclusive = false});
  db_->Directory().StartTransaction(false, nullptr);
  int32_t price = 0;
  for (const Case& t : cases) {
    Row row = At(kRecord);
    ASSERT_EQ(c().GetCurrentRecord(row.data(), true), 0) << t.What;
    c().SetNoCursorChangeDetection(t.Unseen);
    if (t.Appended != 0) {
      Row added(*other);
      added.Set("Id", t.Appended).Set("Kat", 1).Set("Titel", "Neu");
      other->AppendRecord(added.data());
      ids.push_back(t.Appended);
    }
    if (t.Deleted != 0) {
      Row key(*other);
      key.Set("Id", t.Deleted);
      Row doomed(*other);
      ASSERT_TRUE(other->Find(false, key.data(), 0, false, 0, doomed.data())) << t.What;
      other->DeleteRecord(doomed.data());
      std::erase(ids, t.Deleted);
    }
    row.Set("Preis", ++price);
    c().ModifyRecord(row.data());
    c().SetNoCursorChangeDetection(false);
    std::sort(ids.begin(), ids.end());
    const auto at = std::find(ids.begin(), ids.end(), kRecord);
    EXPECT_EQ(c().RecordNumber(), static_cast<int32_t>(at - ids.begin()) + 1) << t.What;
    EXPECT_EQ(Current().Int("Preis"), price) << t.What;
    Row next(c());
    ASSERT_EQ(c().GetNextRecord(next.data()), 0) << t.What;
    EXPECT_EQ(next.Int("Id"), *(at + 1)) << t.What;
    Row prior(c());
    ASSERT_EQ(c().GetPriorRecord(prior.data()), 0) << t.What;
    ASSERT_EQ(c().GetPriorRecord(prior.data()), 0) << t.What;
    EXPECT_EQ(prior.Int("Id"), *(at - 1)) << t.What;
  }
  db_->Directory().CommitTransaction(false, true, false);
  EXPECT_EQ(testkit::CaptureState(c()).Errors, std::vector<std::string>{});
}

// BLOB contents never enter the hash; CloneCurrentRecord copies BLOBs as
// new BLOBs and leaves the auto-increment field NULL.
TEST_F(RecordOperationsTest, TheHashIgnoresBlobsAndACloneGetsNewBlobs) {
  Append(1, 1, "Tisch", "Buche furniert");
  const std::vector<uint8_t> before = testkit::ReadStoredRecord(c(), 1);
  Row changed = At(1);
  changed.SetMemo("Notiz", "Eiche massiv");
  c().ModifyRecord(changed.data());
  c().FreeAllBlobs(true);
  const std::vector<uint8_t> one = testkit::ReadStoredRecord(c(), 1);
  EXPECT_EQ(TDataCursor::GetRecordHash(one.data()), TDataCursor::GetRecordHash(before.data()));
  EXPECT_NE(c().GetBlobSignature(4, one.data(), true), c().GetBlobSignature(4, before.data(), true));
  EXPECT_EQ(c().CalcRecordHash(one.data()), TDataCursor::GetRecordHash(one.data()));
  At(1);
  Row clone(c());
  ASSERT_EQ(c().CloneCurrentRecord(clone.data()), 0);
  EXPECT_TRUE(clone.IsNull("Nr"));
  EXPECT_EQ(clone.Memo("Notiz"), "Eiche massiv");
  clone.Set("Id", 3);
  c().AppendRecord(clone.data());
  c().FreeAllBlobs(true);
  const std::vector<uint8_t> three = testkit::ReadStoredRecord(c(), 2);
  const TFieldDefinition& notiz = c().GetFieldDefinitionByName("Notiz");
  EXPECT_NE(GetLEInt32(three.data() + notiz.Offset + 1), GetLEInt32(one.data() + notiz.Offset + 1));
  EXPECT_EQ(Row(c(), three.data()).Memo("Notiz"), "Eiche massiv");
  EXPECT_EQ(Row(c(), three.data()).Int("Nr"), 2);
  EXPECT_EQ(Row(c(), three.data()).Int("Id"), 3);
  EXPECT_EQ(Row(c(), one.data()).Memo("Notiz"), "Eiche massiv");
}

// The engine's record triggers, in order, with the buffers each gets.
struct TriggerLog {
  std::vector<std::string> Calls;
  static void Callback(void* ClientData, int32_t TriggerType, TDataSession*, TDataDirectory*, TDataCursor* Cursor,
                       int32_t RecordNumber, uint8_t* RecordBuffer, const uint8_t* OldRecordBuffer) {
    auto* log = static_cast<TriggerLog*>(ClientData);
    auto title = [&](const uint8_t* Buffer) {
      Row row(*Cursor, Buffer);
      return row.IsNull("Titel") ? std::string("-") : row.Text("Titel");
    };
    log->Calls.push_back(std::to_string(TriggerType) + " #" + std::to_string(RecordNumber) + " " +
                         title(RecordBuffer) + " old " + title(OldRecordBuffer));
  }
};

TEST_F(RecordOperationsTest, TriggersComeInOrderWithTheirBuffers) {
  TriggerLog log;
  engine_.SetTriggerCallback(&log, &TriggerLog::Callback);
  Append(1, 1, "Tisch");
  Row row = Current();
  ASSERT_EQ(c().GetCurrentRecord(row.data(), true), 0);
  row.Set("Titel", "Esstisch");
  c().ModifyRecord(row.data());
  row = Current();
  c().DeleteRecord(row.data());
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"0 #-1 Tisch old -", "1 #1 Tisch old -", "2 #1 Esstisch old Tisch",
                                                 "3 #1 Esstisch old Tisch", "4 #1 Esstisch old Esstisch",
                                                 "5 #1 - old Esstisch"}));
  log.Calls.clear();
  c().SetSuppressTriggers(true);
  Append(2, 1, "Stuhl");
  EXPECT_TRUE(log.Calls.empty());
  engine_.SetTriggerCallback(nullptr, nullptr);
}

// The error callback: 0 re-raises, 1 aborts silently, 2 retries; a retry
// after the callback removed the cause appends exactly one record, and no
// lock is left behind.
struct ErrorAnswers {
  int32_t Response = 0;
  int Calls = 0;
  int32_t NewId = 0;
  std::vector<int32_t> Types;
  static void Callback(void* ClientData, int32_t ErrorType, TDataSession*, TDataDirectory*, TDataCursor* Cursor,
                       int32_t, uint8_t* RecordBuffer, const std::exception&, int32_t& Response) {
    auto* answers = static_cast<ErrorAnswers*>(ClientData);
    ++answers->Calls;
    answers->Types.push_back(ErrorType);
    Response = answers->Response;
    if (answers->NewId != 0) {
      uint8_t id[4];
      PutLEInt32(id, answers->NewId);
      Cursor->PutField(1, RecordBuffer, id, false, false);
    }
  }
};

TEST_F(RecordOperationsTest, TheErrorCallbackFailsAbortsOrRetries) {
  Open(false);
  Append(1, 1, "Tisch");
  ErrorAnswers answers;
  engine_.SetErrorCallback(&answers, &ErrorAnswers::Callback);
  Row row(c());
  row.Set("Id", 1).Set("Titel", "Stuhl");
  answers.Response = kErrorResponseFail;
  EXPECT_EQ(EngineErrorCode([&] { c().AppendRecord(row.data()); }), NIMBRA_KEYVIOL);
  answers.Response = kErrorResponseAbort;
  EXPECT_THROW(c().AppendRecord(row.data()), plat::EAbort);
  answers.Response = kErrorResponseRetry;
  answers.NewId = 2;
  c().AppendRecord(row.data());
  EXPECT_EQ(answers.Calls, 3);
  EXPECT_EQ(answers.Types, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(c().TotalRecordCount(), 2);
  EXPECT_EQ(Current().Int("Id"), 2);
  EXPECT_EQ(testkit::HeldTableLocks(c().DataTable()), std::vector<std::string>{});
  EXPECT_EQ(testkit::CaptureState(c()).Errors, std::vector<std::string>{});
  // Update and delete report their own types.
  answers = {};
  Row stale = At(1);
  stale.Set("Id", 2);
  EXPECT_EQ(EngineErrorCode([&] { c().ModifyRecord(stale.data()); }), NIMBRA_KEYVIOL);
  Row wrong = At(1);
  std::memset(wrong.data() + 9, 0, 16);  // a hash the stored record does not have
  EXPECT_EQ(EngineErrorCode([&] { c().DeleteRecord(wrong.data()); }), NIMBRA_KEYORRECDELETED);
  EXPECT_EQ(answers.Types, (std::vector<int32_t>{1, 3}));
  engine_.SetErrorCallback(nullptr, nullptr);
  EXPECT_EQ(testkit::HeldTableLocks(c().DataTable()), std::vector<std::string>{});
}

// A key change moves the record in every index that keys it; a change of
// a field no index keys writes no index page.
TEST_F(RecordOperationsTest, KeyChangesMoveTheRecordAndOtherChangesLeaveTheIndexesAlone) {
  auto plan = testkit::InstallFaultFiles(engine_);
  Open(false);
  for (int32_t id = 1; id <= 30; ++id) Append(id, id % 3, "Artikel " + std::to_string(id));
  Row row = At(10);
  row.Set("Id", 100).Set("Kat", 7);
  c().ModifyRecord(row.data());
  EXPECT_EQ(testkit::CaptureState(c()).Errors, std::vector<std::string>{});
  Row moved = At(100);
  EXPECT_EQ(moved.Int("Kat"), 7);
  Row key(c());
  key.Set("Id", 10);
  Row found(c());
  EXPECT_FALSE(c().Find(false, key.data(), 0, false, 0, found.data()));
  c().SetIndexName("ByKat");
  key.Set("Kat", 7);
  EXPECT_TRUE(c().Find(false, key.data(), 1, false, 0, found.data()));
  EXPECT_EQ(found.Int("Id"), 100);
  c().SetIndexPos(0);
  plan->ClearRecords();
  Row price = At(20);
  price.Set("Preis", 999);
  c().ModifyRecord(price.data());
  for (const testkit::IORecord& r : plan->Records(testkit::FaultOp::Write))
    EXPECT_EQ(r.FileName.find(".idx"), std::string::npos) << r.FileName << " at " << r.Offset;
  EXPECT_EQ(At(20).Int("Preis"), 999);
}

// A key field that turns NULL, or back, keeps its value bytes (zeros, as
// the value 0 has): the null flag alone moves the record's key.
TEST_F(RecordOperationsTest, AKeyFieldTurningNullWithItsBytesKeptMovesTheKey) {
  Append(1, 0, "Null");
  Append(2, 5, "Fuenf");
  auto kat_zero_found = [&] {
    c().SetIndexName("ByKat");
    Row key(c());
    key.Set("Kat", 0);
    Row found(c());
    const bool hit = c().Find(false, key.data(), 1, false, 0, found.data());
    c().SetIndexPos(0);
    return hit;
  };
  ASSERT_TRUE(kat_zero_found());
  for (const bool null : {true, false}) {
    Row row = At(1);
    if (null)
      row.SetNull("Kat");
    else
      row.Set("Kat", 0);
    c().ModifyRecord(row.data());
    EXPECT_EQ(testkit::CaptureState(c()).Errors, std::vector<std::string>{}) << null;
    EXPECT_EQ(kat_zero_found(), !null);
  }
}

// The I/O of one autocommit change on a warm shared table: the append
// writes each file's dirty blocks, one write per run of consecutive ones,
// then the data, index and BLOB headers in that order; the modify of a
// field no index keys writes the record's block and the data header. The
// only read is the data header, which the write lock reads to see other
// writers' changes.
TEST_F(RecordOperationsTest, AChangeWritesItsRunsAndHeadersAndReadsOnlyTheDataHeader) {
  auto plan = testkit::InstallFaultFiles(engine_);
  Open(false);
  for (int32_t id = 1; id <= 40; ++id) Append(id, id % 3, "Artikel " + std::to_string(id), std::string(300, 'm'));
  c().FreeAllBlobs(true);
  auto kind = [](const testkit::IORecord& r) { return r.FileName.substr(r.FileName.size() - 4); };
  auto expect_only_the_data_header_read = [&] {
    const std::vector<testkit::IORecord> reads = plan->Records(testkit::FaultOp::Read);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(kind(reads[0]), ".dat");
    EXPECT_EQ(reads[0].Offset, 0);
    EXPECT_EQ(reads[0].Length, 512);
  };

  plan->ClearRecords();
  Append(41, 2, "Artikel 41", std::string(2000, 'n'));
  c().FreeAllBlobs(true);
  expect_only_the_data_header_read();
  std::vector<std::string> order;
  std::map<std::string, std::vector<testkit::IORecord>> blocks;
  for (const testkit::IORecord& r : plan->Records(testkit::FaultOp::Write)) {
    if (r.Offset == 0) {
      order.push_back(kind(r) + " header");
    } else {
      EXPECT_TRUE(order.empty() || order.back() != kind(r) + " header") << "blocks after their header";
      blocks[kind(r)].push_back(r);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{".dat header", ".idx header", ".blb header"}));
  for (const char* file : {".dat", ".idx", ".blb"}) EXPECT_FALSE(blocks[file].empty()) << file;
  for (auto& [file, writes] : blocks) {
    std::sort(writes.begin(), writes.end(), [](const auto& a, const auto& b) { return a.Offset < b.Offset; });
    for (size_t i = 1; i < writes.size(); ++i)
      EXPECT_NE(writes[i - 1].Offset + writes[i - 1].Length, writes[i].Offset)
          << file << ": consecutive blocks in two writes at " << writes[i].Offset;
  }
  EXPECT_EQ(blocks[".blb"].size(), 1u) << "the new chain is one run";

  plan->ClearRecords();
  Row price = At(20);
  price.Set("Preis", 999);
  c().ModifyRecord(price.data());
  expect_only_the_data_header_read();
  const std::vector<testkit::IORecord> writes = plan->Records(testkit::FaultOp::Write);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(kind(writes[0]), ".dat");
  EXPECT_NE(writes[0].Offset, 0);
  EXPECT_EQ(kind(writes[1]), ".dat");
  EXPECT_EQ(writes[1].Offset, 0);
}

// A change of a record whose stored hash is no longer the one read, or
// that was deleted, raises 8708 and changes nothing; one without a current
// record 8709.
TEST_F(RecordOperationsTest, StaleRecordsAndNoCurrentRecordAreRefused) {
  Open(false);
  c().DataSession().SetLockProtocol(lpOptimistic);
  Append(1, 1, "Tisch");
  auto other = testkit::OpenTableCursor(db_->Directory(), "Artikel", {.Exclusive = false});
  other->SetToBegin();
  Row theirs(*other);
  ASSERT_EQ(other->GetNextRecord(theirs.data()), 0);
  ASSERT_EQ(other->GetCurrentRecord(theirs.data(), true), 0);
  Row mine = Current();
  ASSERT_EQ(c().GetCurrentRecord(mine.data(), true), 0);
  mine.Set("Titel", "Esstisch");
  c().ModifyRecord(mine.data());
  theirs.Set("Titel", "Couchtisch");
  const std::vector<std::string> before = Files();
  EXPECT_EQ(EngineErrorCode([&] { other->ModifyRecord(theirs.data()); }), NIMBRA_KEYORRECDELETED);
  EXPECT_EQ(EngineErrorCode([&] { other->DeleteRecord(theirs.data()); }), NIMBRA_KEYORRECDELETED);
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(testkit::HeldTableLocks(c().DataTable()), std::vector<std::string>{});
  Row now = Current();
  c().DeleteRecord(now.data());
  c().SetToBegin();
  Row nothing(c());
  EXPECT_EQ(EngineErrorCode([&] { c().DeleteRecord(nothing.data()); }), NIMBRA_NOCURRREC);
  EXPECT_EQ(EngineErrorCode([&] { c().ModifyRecord(nothing.data()); }), NIMBRA_NOCURRREC);
  c().DataSession().SetLockProtocol(lpPessimistic);
}

}  // namespace
}  // namespace nimbra
