// Adding, deleting and rebuilding indexes: duplicates in a new unique index
// (dropped, asked about, refused), the index backup that undoes a stopped
// or failed build byte for byte, key sizes, progress, deleting indexes and
// the pages they free, and a table whose index file went missing.
#include "engine/cursor/index_builder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "engine/util/field_type_codes.h"
#include "testkit/engine_error_code.h"
#include "testkit/fault_file.h"
#include "testkit/field_definition.h"
#include "testkit/index_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"
#include "testkit/tree_check.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
using testkit::IndexTable;
using testkit::KeyRecord;

// Answers the data-lost callback with preset values and keeps every question for the test to
// count. The cursor gets a plain function and a ClientData pointer, so the static Callback casts
// that pointer back to this object, which must outlive the build.
struct DataLost {
  struct Question {
    uint8_t Cause;
    std::string Context;
  };
  std::vector<Question> Questions;
  bool Continue = true;
  bool StopAsking = false;
  static void Callback(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                       bool& StopAsking) {
    auto* self = static_cast<DataLost*>(ClientData);
    self->Questions.push_back({Cause, ContextInfo});
    Continue = self->Continue;
    StopAsking = self->StopAsking;
  }
};

struct Progress {
  std::vector<uint16_t> Reports;
  static void Callback(void* ClientData, uint16_t Percent) { static_cast<Progress*>(ClientData)->Reports.push_back(Percent); }
};

// Every test gets its own directory, engine and database. Table() fills the single current table,
// and Cursor(), Path(), Files() and Walk() all work on it, so they need a Table() call first.
class IndexBuilderTest : public ::testing::Test {
 protected:
  // Records with T = Names[i] and I = i + 1, no index on them yet.
  IndexTable& Table(const std::vector<std::string>& Names) {
    // The new table is built before the assignment destroys the previous one, so for a moment both
    // exist in one directory. The counter gives each its own name: Build1, Build2 and so on.
    table_ = std::make_unique<IndexTable>(
        db_.Directory(), testkit::IndexTableSpec{.Name = "Build" + std::to_string(++tables_), .Index = {}});
    table_->Batch([&] {
      for (size_t i = 0; i < Names.size(); ++i)
        table_->Insert({.I = static_cast<int32_t>(i + 1), .S = "", .T = Names[i], .J = 0});
    });
    return *table_;
  }
  TDataCursor& Cursor() { return table_->Cursor(); }
  std::string Path(const char* Extension) { return dir_.file(table_->Spec().Name + Extension); }
  // The raw bytes of the data file and the index file, so that a comparison also notices changes
  // the cursor would not show, such as a page left over from a build.
  std::vector<std::string> Files() {
    return {testkit::ReadFile(Path(".dat")), testkit::ReadFile(Path(".idx"))};
  }
  // The records a walk of index Pos shows.
  std::vector<int32_t> Walk(uint8_t Pos) {
    // Leaves the cursor on index Pos and past its last record, so a test that needs another index
    // or position must set it again afterwards.
    TDataCursor& c = Cursor();
    c.SetIndexPos(Pos);
    std::vector<int32_t> records;
    for (c.GotoFirst(); !c.IsEOF() && !(c.IsBOF() && c.IsEOF()); c.MoveBy(1)) records.push_back(c.PhysicalRecordNumber());
    return records;
  }
  static TIndexDefinition UniqueT() { return testkit::KeyIndex("UniqueT", {3}, true); }

  // Members are built in this order and destroyed in reverse: the table goes before the database,
  // that before the engine, and the directory with the files goes last. Reordering them would
  // break db_, which is initialized from engine_ and dir_.
  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<IndexTable> table_;
  int tables_ = 0;
};

TEST_F(IndexBuilderTest, AnIndexOnAnEmptyTableCreatesNoPage) {
  Table({});
  Cursor().AddSecondaryIndex(UniqueT(), {});
  EXPECT_EQ(Cursor().PhysicalPagesUsed(), 0);
  EXPECT_EQ(Cursor().IndexCount(), 1);
  // Root page 0 stands for an index without a tree. The first page is needed only when there is a
  // key to store.
  EXPECT_EQ(Cursor().DataTable().GetRootPageNumber(1), 0);
}

// Records 1..5 hold Bank, Tisch, Bank, Stuhl, Bank: records 3 and 5 meet
// a Bank the index holds already.
TEST_F(IndexBuilderTest, DuplicatesAreDroppedAskedAboutOrRefused) {
  const std::vector<std::string> names = {"Bank", "Tisch", "Bank", "Stuhl", "Bank"};
  struct Case {
    const char* Label;
    TIndexBuildOptions Options;
    bool Callback;
    bool Continue;
    bool StopAsking;
    uint16_t Error;
    size_t Questions;
    // In key order Bank, Stuhl, Tisch the records are 1, 4, 2. An empty list marks a case in which
    // the build does not complete, and selects the file comparison below.
    std::vector<int32_t> Kept;  // the records left, in the new index's order
  };
  const std::vector<int32_t> all = {1, 2, 3, 4, 5};
  // Records 3 and 5 are the duplicates, so continuing asks two questions. With StopAsking the
  // answer for record 3 also covers record 5, which leaves one. A stop ends the build at record 3:
  // one question and no error. A callback without SendDataLost is not consulted, and the build is
  // refused with no question.
  const Case cases[] = {
      {"suppressed", {.SuppressKeyViolation = true}, false, true, false, 0, 0, {1, 4, 2}},
      {"asked, continue", {.SendDataLost = true}, true, true, false, 0, 2, {1, 4, 2}},
      {"asked once, then no more", {.SendDataLost = true}, true, true, true, 0, 1, {1, 4, 2}},
      {"asked, stop", {.SendDataLost = true}, true, false, false, 0, 1, {}},
      {"no callback", {.SendDataLost = true}, false, true, false, NIMBRA_KEYVIOL, 0, {}},
      {"callback not asked for", {}, true, true, false, NIMBRA_KEYVIOL, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Table(names);
    DataLost lost{.Questions = {}, .Continue = c.Continue, .StopAsking = c.StopAsking};
    if (c.Callback) Cursor().SetDataLostCallback(&lost, &DataLost::Callback);
    const std::vector<std::string> before = Files();
    std::string index_name;
    // The inner handler only picks up the index name. It throws the error on so that
    // EngineErrorCode still sees it and returns its code; a build that raises nothing gives 0.
    const uint16_t code = EngineErrorCode([&] {
      try {
        Cursor().AddSecondaryIndex(UniqueT(), c.Options);
      } catch (const ENIMBRAEngineError& e) {
        index_name = e.ErrorIndexName();
        throw;
      }
    });
    EXPECT_EQ(code, c.Error);
    ASSERT_EQ(lost.Questions.size(), c.Questions);
    for (const DataLost::Question& q : lost.Questions) {
      EXPECT_EQ(q.Cause, 1);
      EXPECT_NE(q.Context.find("# 9729"), std::string::npos) << q.Context;
    }
    // Covers two outcomes: a refused build raises an error that carries the index name, while a
    // stopped one ends without an error and so has no name to compare.
    if (c.Kept.empty()) {
      // Refused or stopped: the table as it was, the index gone.
      if (code != 0) {
        EXPECT_EQ(index_name, "UniqueT");
      }
      // The cursor is closed before the files are read, so anything written on closing is part of
      // the comparison too.
      Cursor().CloseCursor(false);
      EXPECT_EQ(Files(), before);
      continue;
    }
    EXPECT_EQ(Walk(1), c.Kept);
    // Five records less the two duplicates. The count has to follow the drops, not just the new
    // index.
    EXPECT_EQ(Cursor().TotalRecordCount(), 3);
    EXPECT_EQ(testkit::CheckTrees(Cursor()), std::vector<std::string>{});
  }
}

TEST_F(IndexBuilderTest, APrimaryIndexDropsItsDuplicatesFromEverySecondaryIndex) {
  IndexTable& table = Table({"Bank", "Tisch", "Bank"});
  TDataCursor& c = Cursor();
  // ByI is built first, on the unique numbers 1 to 3, so there is a secondary index holding a key
  // for record 3 when the primary build later drops that record.
  c.AddSecondaryIndex(testkit::KeyIndex("ByI", {1}, true), {});
  ASSERT_EQ(Walk(1), (std::vector<int32_t>{1, 2, 3}));
  std::string primary;
  const uint16_t code = EngineErrorCode([&] {
    try {
      c.AddPrimaryIndex(UniqueT(), {});
    } catch (const ENIMBRAEngineError& e) {
      primary = e.ErrorIndexName();
      throw;
    }
  });
  EXPECT_EQ(code, NIMBRA_KEYVIOL);
  // The definition is called UniqueT, but an error from a primary index build names it "Primary".
  EXPECT_EQ(primary, "Primary");
  // The second attempt runs on the same table, so it also depends on the refused one having left
  // all three records and no half-built primary index behind.
  c.AddPrimaryIndex(UniqueT(), {.SuppressKeyViolation = true});
  EXPECT_EQ(Walk(0), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Walk(1), (std::vector<int32_t>{1, 2})) << "record 3's key went with it";
  EXPECT_EQ(testkit::CheckTrees(c), std::vector<std::string>{});
  for (int32_t record : {1, 2}) {
    // The check searches the index the cursor is on, so position 1 is selected before the key for
    // that index is built and looked up.
    c.SetIndexPos(1);
    const std::vector<uint8_t> key = table.Key(table.Read(record), 1);
    EXPECT_TRUE(c.VerifyIndexKey(key.data(), record));
  }
}

TEST_F(IndexBuilderTest, ABuildThatFailsRestoresTheIndexFile) {
  // Installed before the table is created, so that the table's files are opened through the fault
  // layer. Installed later, the planned failure could miss them.
  auto plan = testkit::InstallFaultFiles(engine_);
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("N" + std::to_string(i));
  IndexTable& table = Table(names);
  table.Reopen();  // a cold cache: the build reads every record
  const std::vector<std::string> before = Files();
  // Just one read fails. Putting the backup back afterwards therefore meets no further planned
  // fault, and the build itself has to report the error as NIMBRA_READERR.
  plan->FailNext(testkit::FaultOp::Read, EIO);
  EXPECT_EQ(EngineErrorCode([&] { Cursor().AddSecondaryIndex(UniqueT(), {}); }), NIMBRA_READERR);
  EXPECT_EQ(Cursor().IndexCount(), 0);
  EXPECT_EQ(Cursor().TotalRecordCount(), 200);
  Cursor().CloseCursor(false);
  EXPECT_EQ(Files(), before);
}

// String fields hold at most 512 characters (514 key bytes): the keys of
// 4,103 and 1,360 bytes take several fields.
TEST_F(IndexBuilderTest, AKeyMustFitWithItsRecordIDSuffix) {
  struct Case {
    int32_t PageSize;
    std::vector<uint16_t> Lengths;  // CHAR(n): n + 2 key bytes each
  };
  // First case: seven fields of 514 bytes and one of 505 make 4,103; the 4-byte suffix lifts that
  // to 4,107, one over the limit of 4,106. Second case: 514 + 514 + 332 = 1,360, and with the
  // suffix 1,364, which is more than a third of the smaller page's data area. So each page size
  // meets a different limit.
  for (const Case& c : {Case{16384, {512, 512, 512, 512, 512, 512, 512, 503}}, Case{4096, {512, 512, 330}}}) {
    SCOPED_TRACE(c.PageSize);
    TDataTableDefinition definition;
    definition.IndexPageSize = c.PageSize;
    TIndexDefinition index;
    index.IndexName = "ByWide";
    uint16_t offset = 25;
    for (size_t i = 0; i < c.Lengths.size(); ++i) {
      const auto number = static_cast<uint16_t>(i + 1);
      const std::string name = "F" + std::to_string(number);
      definition.FieldDefinitions.push_back(
          testkit::FieldDefinition(number, name.c_str(), kTypeString, 0, c.Lengths[i], offset));
      // A field takes its length plus 2 bytes in the record, so after lengths of 512 the offsets
      // run 25, 539, 1053.
      offset = static_cast<uint16_t>(offset + c.Lengths[i] + 2);
      index.KeyFields[i] = number;
    }
    const std::string name = "Wide" + std::to_string(c.PageSize);
    TDataTable* created = db_.Directory().CreateDataTable(name, definition, false, false, false);
    db_.Directory().CloseDataTable(created, false, false, false, false);
    TDataCursor cursor(db_.Directory(), false);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.OpenCursor(false, false);
    std::string named;
    // KeyUnique is not set yet, so the key carries the suffix and must be refused under the
    // index's own name, with no definition left behind.
    EXPECT_EQ(EngineErrorCode([&] {
                try {
                  cursor.AddSecondaryIndex(index, {});
                } catch (const ENIMBRAEngineError& e) {
                  named = e.ErrorIndexName();
                  throw;
                }
              }),
              NIMBRA_INVALIDKEY);
    EXPECT_EQ(named, "ByWide");
    EXPECT_EQ(cursor.IndexCount(), 0);
    // The same fields without the suffix are 4,103 or 1,360 bytes, within both limits. This shows
    // that the suffix alone caused the refusal.
    index.KeyUnique = true;
    cursor.AddSecondaryIndex(index, {});
    EXPECT_EQ(cursor.IndexCount(), 1) << "without the suffix it fits";
  }
}

TEST_F(IndexBuilderTest, IndexChangesNeedAnExclusiveWritableCursor) {
  Table({"Bank"});
  // The fixture's own cursor is closed first, and the shared one before the last open, so that the
  // exclusive open finds no other cursor on the table.
  table_->Cursor().CloseCursor(false);
  TDataCursor shared(db_.Directory(), false);
  shared.SetTableName(table_->Spec().Name);
  shared.OpenCursor(false, false);
  EXPECT_EQ(EngineErrorCode([&] { shared.AddSecondaryIndex(UniqueT(), {}); }), NIMBRA_NEEDEXCLACCESS);
  // The table has no index of this name. Getting NIMBRA_NEEDEXCLACCESS instead of an invalid name
  // shows that access is checked before the name is looked up.
  EXPECT_EQ(EngineErrorCode([&] { shared.DeleteIndex("UniqueT"); }), NIMBRA_NEEDEXCLACCESS);
  shared.CloseCursor(false);
  TDataCursor read_only(db_.Directory(), false);
  read_only.SetTableName(table_->Spec().Name);
  read_only.SetExclusive(true);
  read_only.SetReadOnly(true);
  read_only.OpenCursor(false, false);
  EXPECT_EQ(EngineErrorCode([&] { read_only.AddSecondaryIndex(UniqueT(), {}); }), NIMBRA_OSEACCES);
  EXPECT_EQ(EngineErrorCode([&] { read_only.DeleteAllIndexes(); }), NIMBRA_OSEACCES);
}

TEST_F(IndexBuilderTest, ProgressReportsInStepsAndEndsInOneHundred) {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("N" + std::to_string(i));
  Table(names);
  // A setting of 20 gives twenty reports, 5 percent apart: with 1,000 records, one for every 50.
  // The exact comparison below also fails on a repeated 100 or a skipped step.
  db_.Session().SetProgress(20);
  Progress progress;
  Cursor().SetProgressCallback(&progress, &Progress::Callback);
  Cursor().AddSecondaryIndex(UniqueT(), {.SendProgress = true});
  std::vector<uint16_t> expected;
  for (uint16_t p = 5; p <= 100; p += 5) expected.push_back(p);
  EXPECT_EQ(progress.Reports, expected);
}

TEST_F(IndexBuilderTest, DeletingIndexesFreesTheirPagesForTheNextBuild) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("N" + std::to_string(1000 + i));
  Table(names);
  TDataCursor& c = Cursor();
  c.AddSecondaryIndex(UniqueT(), {});
  c.AddSecondaryIndex(testkit::KeyIndex("ByI", {1}, true), {});
  // The number of pages in use with both indexes built. Freed pages stay inside this number, so it
  // shows later whether a new index reused them or made the file grow.
  const int32_t pages = c.PhysicalPagesUsed();
  EXPECT_EQ(EngineErrorCode([&] { c.DeleteIndex("Nothing"); }), NIMBRA_INVALIDINDEXNAME);
  // Found in spite of the blanks and the different case. ByI then moves up from position 2 to 1,
  // so positions noted before a delete are no longer valid.
  c.DeleteIndex("  uniquet ");
  EXPECT_EQ(c.IndexCount(), 1);
  EXPECT_EQ(c.GetIndexDefinition(1)->IndexName, "ByI");
  // A next free page of pages + 1 would mean that the chain is empty and the next page comes from
  // the end of the file.
  EXPECT_NE(c.DataTable().GetNextFreePageNumber(), pages + 1) << "the freed pages head the chain";
  EXPECT_EQ(testkit::CheckTrees(c, {.Ownership = true}), std::vector<std::string>{});
  c.AddSecondaryIndex(UniqueT(), {});
  EXPECT_EQ(c.PhysicalPagesUsed(), pages) << "the new index took the freed pages";
  c.DeleteAllIndexes();
  EXPECT_EQ(c.IndexCount(), 0);
  EXPECT_TRUE(c.AutoPrimaryIndex());
  EXPECT_EQ(c.GetIndexDefinition(kTextIndexPos)->IndexName, "Sys Text");
}

TEST_F(IndexBuilderTest, DeletingTheUserPrimaryIndexFillsTheAutomaticOne) {
  IndexTable& table = Table({"Bank", "Tisch", "Stuhl"});
  // Record 2 is deleted before any index change, so both the primary build and the later refill of
  // the automatic index have to pass over a dead slot.
  table.Delete(2);
  TDataCursor& c = Cursor();
  c.AddPrimaryIndex(UniqueT(), {});
  EXPECT_EQ(Walk(0), (std::vector<int32_t>{1, 3}));
  c.DeleteIndex("");
  EXPECT_TRUE(c.AutoPrimaryIndex());
  EXPECT_EQ(Walk(0), (std::vector<int32_t>{1, 3})) << "one key per live record, in RecordID order";
  EXPECT_EQ(c.TotalRecordCount(), 2);
}

TEST_F(IndexBuilderTest, VerifyIndexPageFindsWrongKeysCountsAndRecords) {
  IndexTable& table = Table({"Bank", "Tisch", "Stuhl"});
  TDataCursor& c = Cursor();
  c.AddSecondaryIndex(UniqueT(), {});
  c.SetIndexPos(1);
  const int32_t root = c.GetRootPageNumber();
  // Bank sorts before Stuhl and Tisch, so record 1 has the first key of the root and record 3 the
  // second. That makes one right and one wrong first key for the calls below.
  const std::vector<uint8_t> first = table.Key(table.Read(1), 1);
  const std::vector<uint8_t> second = table.Key(table.Read(3), 1);
  EXPECT_TRUE(c.VerifyIndexPage(root, nullptr, 3));
  EXPECT_TRUE(c.VerifyIndexPage(root, first.data(), 3));
  EXPECT_FALSE(c.VerifyIndexPage(root, second.data(), 3)) << "wrong first key";
  EXPECT_FALSE(c.VerifyIndexPage(root, nullptr, 2)) << "wrong count";
  TPage* page = nullptr;
  ASSERT_TRUE(c.Page(root, page));
  // Entry 2 belongs to record 3. With only three records in use, 9 fails the range check of the
  // page walk, while the key search still finds the key but reads 9 where it expects 3.
  page->ChangeEntries().SetRecordNumber(2, 9);
  page->SetIsDirty(true);
  c.PutPage(page);
  EXPECT_FALSE(c.VerifyIndexPage(root, nullptr, 3)) << "a record past the records in use";
  EXPECT_FALSE(c.VerifyIndexKey(second.data(), 3)) << "the entry points elsewhere";
}

// A table whose index file was deleted: the open re-creates it and
// rebuilds the primary index; a rebuild that fails (disk full) deletes the
// file again, so the next open rebuilds it once more.
TEST_F(IndexBuilderTest, AMissingIndexFileIsRebuiltAtOpen) {
  auto plan = testkit::InstallFaultFiles(engine_);
  IndexTable& table = Table({"Bank", "Tisch", "Stuhl", "Truhe"});
  table.Delete(2);
  // Destroying the table object first lets go of its files before the index file is removed from
  // under it.
  table_.reset();
  ASSERT_EQ(std::remove(dir_.file("Build1.idx").c_str()), 0);
  TDataCursor cursor(db_.Directory(), false);
  cursor.SetTableName("Build1");
  cursor.SetExclusive(true);
  // Only the next write fails, so the first open breaks during its rebuild and the second, with no
  // further preparation, can succeed.
  plan->FailNext(testkit::FaultOp::Write, ENOSPC);
  EXPECT_NE(EngineErrorCode([&] { cursor.OpenCursor(false, false); }), 0);
  EXPECT_FALSE(cursor.IsOpen());
  // The failed open must not leave the table registered as open, or the retry below would meet a
  // leftover of the first attempt.
  EXPECT_FALSE(db_.Directory().HasOpenTables());
  cursor.OpenCursor(false, false);
  EXPECT_EQ(cursor.IndexPos(), 0);
  EXPECT_EQ(cursor.RecordCount(), 3);
  std::vector<int32_t> records;
  for (cursor.GotoFirst(); !cursor.IsEOF(); cursor.MoveBy(1)) records.push_back(cursor.PhysicalRecordNumber());
  EXPECT_EQ(records, (std::vector<int32_t>{1, 3, 4}));
}

}  // namespace
}  // namespace nimbra
