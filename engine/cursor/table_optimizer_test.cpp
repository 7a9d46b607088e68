// Optimisation: records rewritten in an index's order, IDs, counters and
// memos kept, the old files as backups (or gone), nothing left behind by a
// refused run, and a private directory on another file system.
#include "engine/cursor/table_optimizer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/field_types.h"
#include "testkit/engine_error_code.h"
#include "testkit/fault_file.h"
#include "testkit/record_table.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::ReadFile;

// The files of a folder but its database lock file.
std::set<std::string> Listing(const std::string& Folder) {
  // A set, so the order in which the directory is iterated does not matter when two listings are
  // compared.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
    if (entry.path().filename() != "nimbra.lck") names.insert(entry.path().filename());
  }
  return names;
}

// Each helper opens its own cursor on "Artikel" and lets it go before returning, so a test can
// fill, read, optimise and read again without a cursor of its own standing in the way of the
// exclusive open.
class TableOptimizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder apart from the table's, so a test can tell files left by the rewrite from the
    // table's own by listing it.
    db_.Session().SetPrivateDirectory(private_.path());
    // The unique primary index on Nr is read as position 0 and "ByTitel" as position 1. The text
    // index on Notiz makes the rewrite carry full-text words besides keys and memos.
    testkit::TableSpec spec{.Name = "Artikel",
                            .Fields = {{.Name = "Nr", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc},
                                       {.Name = "Titel", .Length = 40},
                                       {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
                            .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Nr"}, .Unique = true},
                            .Secondary = {{.Name = "ByTitel", .Fields = {"Titel"}}},
                            .TextIndexFields = {"Notiz"}};
    testkit::CreateRecordTable(db_.Directory(), spec);
  }

  // Records with titles from the end of the alphabet backwards (every
  // seventh without one); some deleted again.
  void Fill(int32_t Count) {
    // The titles run against the append order: i = 0 gives "Z0", i = 1 "Y1", i = 25 would give
    // "A25" and i = 26 starts over with "Z26". A rewrite by title therefore has to move records.
    // Those with i = 4, 11, 18 and so on stay without a title, and odd ones without a memo.
    auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
    for (int32_t i = 0; i < Count; ++i) {
      testkit::Row row(*cursor);
      if (i % 7 != 4) row.Set("Titel", std::string(1, static_cast<char>('Z' - i % 26)) + std::to_string(i));
      if (i % 2 == 0) row.SetMemo("Notiz", "Eiche " + std::to_string(i));
      cursor->AppendRecord(row.data());
    }
    cursor->SetToBegin();
    testkit::Row row(*cursor);
    // Here i counts the records visited, not their numbers. If the walk visits all 40 records of
    // Fill(40), those at 0, 3, ..., 39 go: 14 deleted, 26 left.
    for (int32_t i = 0; cursor->GetNextRecord(row.data()) == kRecordRead; ++i) {
      if (i % 3 == 0) cursor->DeleteRecord(row.data());
    }
  }

  std::string Path(const std::string& Extension) const { return dir_.file("Artikel" + Extension); }

  std::unique_ptr<TDataCursor> ClosedCursor() {
    auto cursor = std::make_unique<TDataCursor>(db_.Directory(), false);
    cursor->SetTableName("Artikel");
    cursor->SetExclusive(true);
    return cursor;
  }

  int32_t Optimize(const std::string& Index, bool SuppressBackups) {
    // The cursor is a temporary, destroyed at the end of this statement, so it no longer holds the
    // table when the caller reopens it.
    return ClosedCursor()->OptimizeTable(Index, SuppressBackups, false);
  }

  // The live records as (record ID, number, title, which is NULL, memo),
  // in physical order.
  struct Live {
    int32_t ID;
    int32_t Nr;
    std::string Titel;
    bool TitelNull;
    std::string Notiz;
    // Compares all five members, so a changed ID, a lost memo or a NULL title turned into an empty
    // one makes the records differ.
    bool operator==(const Live&) const = default;
    // Orders by record ID alone, which is enough to line up two lists of the same records whatever
    // order they were read in.
    bool operator<(const Live& O) const { return ID < O.ID; }
  };
  // IndexPos decides what the result proves: 0 reads by Nr, 1 by title, and kNoIndexPos in the
  // order the records lie in the file.
  std::vector<Live> Records(uint8_t IndexPos) {
    auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel", {.IndexPos = IndexPos});
    std::vector<Live> out;
    testkit::Row row(*cursor);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(row.data()) == kRecordRead) {
      out.push_back({TDataCursor::GetRecordID(row.data()), row.Int("Nr"), row.Text("Titel"), row.IsNull("Titel"),
                     row.Memo("Notiz")});
    }
    return out;
  }

  // The order of these members matters: db_ is built from engine_ and dir_, and destruction runs
  // backwards, so the database and the engine are gone before the folders are.
  testkit::TempDir dir_;
  testkit::TempDir private_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
};

TEST_F(TableOptimizerTest, AnEmptyTableStaysEmpty) {
  EXPECT_EQ(Optimize("", true), 0);
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  EXPECT_EQ(cursor->RecordCount(), 0);
  EXPECT_EQ(testkit::CaptureState(*cursor).Errors, std::vector<std::string>{});
}

TEST_F(TableOptimizerTest, RecordsFollowTheIndexAndKeepIDsCountersAndMemos) {
  Fill(40);
  std::vector<Live> before = Records(kNoIndexPos);
  // Guards the test data: the deletes must leave a record without a title, or the run would say
  // nothing about NULL keys. Of the untitled i = 4, 11, 18, 25, 32 and 39, the deletes at
  // multiples of 3 take 18 and 39.
  ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](const Live& L) { return L.TitelNull; }));
  // Taken before the run, through the old index; the new table read without an index must give
  // this same sequence.
  const std::vector<Live> by_title = Records(1);
  const std::string data = ReadFile(Path(".dat"));
  const std::string index = ReadFile(Path(".idx"));
  const std::string blob = ReadFile(Path(".blb"));
  int32_t last_id = 0;
  int32_t last_auto = 0;
  {
    // The block closes this cursor before the run, which needs the table to itself.
    auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
    last_id = cursor->DataTable().GetLastRecordID();
    last_auto = cursor->LastAutoIncID();
  }
  // The name is given in lower case on purpose: "bytitel" has to find the index created as
  // "ByTitel".
  EXPECT_EQ(Optimize("bytitel", false), static_cast<int32_t>(before.size()));

  // Read in physical order, the new table is in the index's order.
  EXPECT_EQ(Records(kNoIndexPos), by_title);
  std::vector<Live> after = Records(kNoIndexPos);
  // The list from before is in the old physical order and the new one in title order, so both are
  // sorted by ID before they are compared.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  EXPECT_EQ(cursor->PhysicalRecordsUsed(), static_cast<int32_t>(before.size()));
  // The last record appended (i = 39) is among the deleted ones, so a counter worked out from the
  // surviving records would come out too low. The old values have to be carried over.
  EXPECT_EQ(cursor->DataTable().GetLastRecordID(), last_id);
  EXPECT_EQ(cursor->LastAutoIncID(), last_auto);
  // Hashes, keys and full-text words all check.
  EXPECT_EQ(testkit::CaptureState(*cursor).Errors, std::vector<std::string>{});
  cursor->CloseCursor(false);
  // The backups are the old files.
  EXPECT_EQ(ReadFile(Path(".dbk")), data);
  EXPECT_EQ(ReadFile(Path(".ibk")), index);
  EXPECT_EQ(ReadFile(Path(".bbk")), blob);
  EXPECT_EQ(Listing(private_.path()), std::set<std::string>{});
}

TEST_F(TableOptimizerTest, SuppressBackupsLeavesOnlyTheTable) {
  Fill(10);
  const std::vector<Live> before = Records(0);
  EXPECT_EQ(Optimize("", true), static_cast<int32_t>(before.size()));
  EXPECT_EQ(Records(0), before);
  // The exact set of names also rules out the backups .dbk, .ibk and .bbk.
  EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"Artikel.dat", "Artikel.idx", "Artikel.blb"}));
  EXPECT_EQ(Listing(private_.path()), std::set<std::string>{});
}

TEST_F(TableOptimizerTest, RefusalsCreateNothing) {
  Fill(5);
  const std::set<std::string> files = Listing(dir_.path());
  const std::string data = ReadFile(Path(".dat"));
  // Tried before the cursor below opens the table: with that one open, the exclusive open would be
  // refused, as the last case shows, and the index name would not be what is tested.
  EXPECT_EQ(testkit::EngineErrorCode([&] { Optimize("NoSuchIndex", false); }), NIMBRA_INVALIDINDEXNAME);
  // Serves two cases: it is itself refused for being open, and it stays open as the other user of
  // the table until the last refusal has been checked.
  auto open = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  EXPECT_EQ(testkit::EngineErrorCode([&] { open->OptimizeTable("", false, false); }), NIMBRA_TABLEOPEN);
  auto shared = ClosedCursor();
  // The table is still open elsewhere here, yet the error is the one for the missing exclusive
  // flag, so that flag is checked before any open is tried.
  shared->SetExclusive(false);
  EXPECT_EQ(testkit::EngineErrorCode([&] { shared->OptimizeTable("", false, false); }), NIMBRA_NEEDEXCLACCESS);
  // Open elsewhere: the exclusive open is refused.
  EXPECT_EQ(testkit::EngineErrorCode([&] { Optimize("", false); }), NIMBRA_OSEACCES);
  open->CloseCursor(false);
  EXPECT_EQ(Listing(dir_.path()), files);
  EXPECT_EQ(ReadFile(Path(".dat")), data);
  EXPECT_EQ(Listing(private_.path()), std::set<std::string>{});
}

// A database that keeps its tables open, and the in-memory database.
TEST_F(TableOptimizerTest, KeptOpenAndInMemoryTablesAreReplacedToo) {
  Fill(9);
  const std::vector<Live> before = Records(0);
  db_.Directory().SetKeepTablesOpen(true);
  EXPECT_EQ(Optimize("ByTitel", false), static_cast<int32_t>(before.size()));
  EXPECT_EQ(Records(0), before);
  // Only the count is compared, because the list from before is in Nr order and this read is in
  // title order.
  EXPECT_EQ(Records(1).size(), before.size());
  db_.Directory().SetKeepTablesOpen(false);

  testkit::TestDatabase memory{engine_, "Memory"};
  testkit::CreateRecordTable(memory.Directory(),
                             {.Name = "Artikel", .Fields = {{.Name = "Titel", .Length = 10}},
                              .Secondary = {{.Name = "ByTitel", .Fields = {"Titel"}}}});
  {
    auto cursor = testkit::OpenTableCursor(memory.Directory(), "Artikel");
    // Appended out of order, so that "abc" in a physical read can only come from the rewrite.
    for (const char* title : {"c", "a", "b"}) {
      testkit::Row row(*cursor);
      row.Set("Titel", title);
      cursor->AppendRecord(row.data());
    }
  }
  // Set up by hand because ClosedCursor() is bound to the fixture's database on disk.
  auto cursor = std::make_unique<TDataCursor>(memory.Directory(), false);
  cursor->SetTableName("Artikel");
  cursor->SetExclusive(true);
  EXPECT_EQ(cursor->OptimizeTable("ByTitel", false, false), 3);
  // Read without an index: through "ByTitel" the titles would come out sorted whatever the rewrite
  // had done.
  auto after = testkit::OpenTableCursor(memory.Directory(), "Artikel", {.IndexPos = kNoIndexPos});
  testkit::Row row(*after);
  after->SetToBegin();
  std::string order;
  while (after->GetNextRecord(row.data()) == kRecordRead) order += row.Text("Titel");
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(testkit::CaptureState(*after).Errors, std::vector<std::string>{});
}

// The temporary table on a tmpfs, the table on the test folder's file
// system: staging copies across.
// Temporary tables kept beside the table: the new table's files move to
// their staged names (renames, no copy written) and nothing is left over.
TEST_F(TableOptimizerTest, ANewTableBesideTheTableIsMovedNotCopied) {
  engine_.SetTempTablesInDataDirectory(true);
  Fill(12);
  const std::vector<Live> before = Records(0);
  // Installed after the table is filled and read, so the writes and renames looked at below are
  // not those of the setup.
  auto plan = testkit::InstallFaultFiles(engine_);
  EXPECT_EQ(Optimize("ByTitel", true), static_cast<int32_t>(before.size()));
  for (const testkit::IORecord& write : plan->Records(testkit::FaultOp::Write))
    EXPECT_EQ(write.FileName.find(".partial"), std::string::npos) << "a copy written to " << write.FileName;
  // The loop above also passes when nothing was recorded. This one asks for at least one rename of
  // a file whose name does not start with "Artikel.", that is, of a file of the new table; rfind
  // with position 0 is a test of the prefix.
  bool moved = false;
  for (const testkit::IORecord& rename : plan->Records(testkit::FaultOp::Rename))
    moved = moved || std::filesystem::path(rename.FileName).filename().string().rfind("Artikel.", 0) != 0;
  EXPECT_TRUE(moved);
  EXPECT_EQ(Records(0), before);
  EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"Artikel.dat", "Artikel.idx", "Artikel.blb"}));
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  EXPECT_EQ(testkit::CaptureState(*cursor).Errors, std::vector<std::string>{});
}

TEST_F(TableOptimizerTest, APrivateDirectoryOnAnotherFileSystem) {
  struct stat shm {};
  struct stat here {};
  // Equal device numbers mean one file system, where this case could not arise; a failed stat
  // skips the test as well.
  if (stat("/dev/shm", &shm) != 0 || stat(dir_.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "/dev/shm and the test folder lie on one file system";
  }
  // The process ID keeps test processes running at the same time out of each other's folder.
  const std::string folder = "/dev/shm/nimbra-optimize-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  // Replaces the folder set in SetUp. A rename cannot cross file systems, so the new table's files
  // have to be copied to reach the table's folder.
  db_.Session().SetPrivateDirectory(folder);
  Fill(12);
  const std::vector<Live> before = Records(0);
  EXPECT_EQ(Optimize("ByTitel", true), static_cast<int32_t>(before.size()));
  EXPECT_EQ(Records(0), before);
  EXPECT_EQ(Listing(folder), std::set<std::string>{});
  // Reached even when an expectation above failed, since EXPECT does not end the test.
  std::filesystem::remove_all(folder);
}

// An empty database whose folder is also the session's private directory.
struct PrivateDatabase {
  // Runs once all members are built, so db can be used here. They are built in the order declared,
  // and db needs both dir and engine.
  PrivateDatabase() { db.Session().SetPrivateDirectory(dir.path()); }
  testkit::TempDir dir;
  TDataEngine engine;
  testkit::TestDatabase db{engine, dir.path()};
};

// Each copied memo is written through a BLOB of the new table's record:
// its handle goes with the record (a cursor holds at most 256 open BLOBs,
// 9494 beyond). A table without a full-text index.
TEST(TableOptimizerMemoTest, MoreMemosThanOpenBlobsAreCopied) {
  PrivateDatabase fresh;
  testkit::TestDatabase& db = fresh.db;
  testkit::CreateRecordTable(db.Directory(), {.Name = "Notizen",
                                              .Fields = {{.Name = "Nr", .DataType = kTypeInteger},
                                                         {.Name = "Text", .DataType = kTypeBlob, .SubType = kSubTypeMemo}}});
  {
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Notizen");
    // With one memo for each record, 300 records pass the limit of 256 open BLOBs.
    for (int32_t i = 0; i < 300; ++i) {
      testkit::Row row(*cursor);
      row.Set("Nr", i).SetMemo("Text", "Notiz " + std::to_string(i));
      cursor->AppendRecord(row.data());
      // Without this the test's own cursor would run into the same limit while filling the table.
      cursor->FreeAllBlobs(true);
    }
  }
  TDataCursor closed(db.Directory(), false);
  closed.SetTableName("Notizen");
  closed.SetExclusive(true);
  EXPECT_EQ(closed.OptimizeTable("", true, false), 300);
  auto after = testkit::OpenTableCursor(db.Directory(), "Notizen");
  testkit::Row row(*after);
  after->SetToBegin();
  while (after->GetNextRecord(row.data()) == kRecordRead) {
    // The memo is checked against the number in its own record, so memos swapped between records
    // are noticed too.
    EXPECT_EQ(row.Memo("Text"), "Notiz " + std::to_string(row.Int("Nr")));
  }
}

// Records are read in windows of at most 8 MiB: wide records (15 strings
// of 500 characters, about 7.5 KiB) give a table of several windows. The
// keys of "ByKey" put the records in an order far from the physical one;
// deleted records leave gaps.
TEST(TableOptimizerWindowTest, RecordsOfSeveralWindowsFollowTheIndex) {
  PrivateDatabase fresh;
  testkit::TestDatabase& db = fresh.db;
  testkit::TableSpec spec{.Name = "Breit",
                          .Fields = {{.Name = "Nr", .DataType = kTypeInteger},
                                     {.Name = "Key", .DataType = kTypeInteger},
                                     {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
                          .Secondary = {{.Name = "ByKey", .Fields = {"Key"}}}};
  // Text15 is the last field of the record, so checking it shows that wide records were copied to
  // their end.
  for (int32_t i = 1; i <= 15; ++i) spec.Fields.push_back({.Name = "Text" + std::to_string(i), .Length = 500});
  testkit::CreateRecordTable(db.Directory(), spec);
  // At about 7.5 KiB each, some 1090 records fit in a window. Of the 2600, 237 are deleted below
  // (positions 0, 11, ..., 2596), and the 2363 left fill two windows and part of a third.
  constexpr int32_t kRecords = 2600;
  // Checks every record's text and memo while collecting the order, so the contents are verified
  // both before and after the run.
  auto numbers_in = [&](uint8_t IndexPos) {
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Breit", {.IndexPos = IndexPos});
    std::vector<std::pair<int32_t, int32_t>> out;  // (record ID, Nr)
    testkit::Row row(*cursor);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(row.data()) == kRecordRead) {
      EXPECT_EQ(row.Text("Text15"), "Zeile " + std::to_string(row.Int("Nr")));
      const std::string memo = row.Int("Nr") % 5 == 0 ? "Notiz " + std::to_string(row.Int("Nr")) : "";
      EXPECT_EQ(row.Memo("Notiz"), memo);
      out.emplace_back(TDataCursor::GetRecordID(row.data()), row.Int("Nr"));
    }
    return out;
  };
  {
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Breit");
    for (int32_t i = 0; i < kRecords; ++i) {
      testkit::Row row(*cursor);
      // 7919 and 2600 share no factor, so the keys are the numbers 0 to 2599, each used once, and
      // the order by key is unambiguous. Neighbouring keys lie far apart in the file: key 0
      // belongs to Nr 0, key 1 to Nr 1879, key 2 to Nr 1158.
      row.Set("Nr", i).Set("Key", (i * 7919) % kRecords).Set("Text15", "Zeile " + std::to_string(i));
      if (i % 5 == 0) row.SetMemo("Notiz", "Notiz " + std::to_string(i));
      cursor->AppendRecord(row.data());
      // 520 records get a memo, more than a cursor may hold open.
      cursor->FreeAllBlobs(true);
    }
    cursor->SetToBegin();
    testkit::Row row(*cursor);
    for (int32_t i = 0; cursor->GetNextRecord(row.data()) == kRecordRead; ++i) {
      if (i % 11 == 0) cursor->DeleteRecord(row.data());
    }
  }
  // Position 1 is "ByKey", the table's only secondary index. Its order before the run is what the
  // physical order must be afterwards, across the window borders too.
  const std::vector<std::pair<int32_t, int32_t>> by_key = numbers_in(1);
  TDataCursor closed(db.Directory(), false);
  closed.SetTableName("Breit");
  closed.SetExclusive(true);
  EXPECT_EQ(closed.OptimizeTable("ByKey", true, false), static_cast<int32_t>(by_key.size()));
  EXPECT_EQ(numbers_in(kNoIndexPos), by_key);
  auto after = testkit::OpenTableCursor(db.Directory(), "Breit");
  EXPECT_EQ(testkit::CaptureState(*after).Errors, std::vector<std::string>{});
}

}  // namespace
}  // namespace nimbra
