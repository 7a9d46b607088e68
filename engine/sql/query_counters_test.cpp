// What a SELECT costs, counted rather than timed, over a driver table of
// 10,000 rows: the data-file cache lookups of the driver table (one per
// record read), its index-file lookups (one per page a search or a step
// fetches), the rows appended to a result, the files of the private
// directory. A live SELECT by primary key reads nothing until its result is
// read, and then one record; TOP without ORDER BY stops reading after its
// rows; an ORDER BY an index serves makes no file; a table nobody changed
// keeps its cached records from one execution to the next; a result that
// sorts its rows itself reads its table in the file's order, and one whose
// key fixes its row order walks a WHERE range of another index along its
// leaves; a join's first execution decides its driver's records once. An
// INSERT statement that opens its table reads the folder once to look for
// what an interrupted table swap left, and still clears such leftovers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_rows_testing.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/os_file.h"
#include "testkit/fault_file.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

constexpr int32_t kRows = 10000;

// The cache lookups of a table file so far: every record read, from the
// cache or from the disk.
int64_t Lookups(const TBufferedFile& File) { return int64_t{File.CacheHits()} + File.CacheMisses(); }

// Artikel: Id (unique primary), Title (index ByTitle), Qty (no index);
// 10,000 rows, Qty = Id mod 100, titles repeating every 50 rows. Index
// pages of 1,024 bytes give ByTitle three levels.
class QueryCountersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Room for every record of the driver table in its cache.
    engine_.SetMaxDataBufferSize(16 << 20);
    engine_.SetMaxDataBufferCount(2 * kRows);
    db_.Session().SetPrivateDirectory(private_.path());
    testkit::CreateRecordTable(db_.Directory(),
                               {.Name = "Artikel",
                                .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                           {.Name = "Title", .Length = 20},
                                           {.Name = "Qty", .DataType = kTypeInteger}},
                                .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                                .Secondary = {testkit::IndexSpec{.Name = "ByTitle", .Fields = {"Title"}}},
                                .IndexPageSize = 1024});
    driver_ = testkit::OpenTableCursor(db_.Directory(), "Artikel", {.Exclusive = false});
    db_.Directory().StartTransaction(false, nullptr);
    for (int32_t id = 1; id <= kRows; ++id) {
      testkit::Row row(*driver_);
      row.Set("Id", id).Set("Title", "Artikel " + std::to_string(id % 50)).Set("Qty", id % 100);
      driver_->AppendRecord(row.data());
    }
    db_.Directory().CommitTransaction(false, true, false);
  }

  // The driver table's data file, shared by every cursor of the session.
  TBufferedFile& DriverData() const { return driver_->DataTable().DataFile(); }
  // Its index file: every index page a search or a step fetches.
  TBufferedFile& DriverIndex() const { return driver_->DataTable().IndexFile(); }

  TDataCursor& Execute(TQueryStatement& Statement) {
    TDataCursor* result = nullptr;
    std::string plan;
    Statement.ExecuteStatement(result, {}, false, plan);
    return *result;
  }

  static int32_t ReadAll(TDataCursor& Result) {
    std::vector<uint8_t> record(Result.RecordSize());
    int32_t rows = 0;
    Result.SetToBegin();
    while (Result.GetNextRecord(record.data()) == 0) ++rows;
    return rows;
  }

  testkit::TempDir dir_;
  testkit::TempDir private_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<TDataCursor> driver_;
};

// Executed and read with the driver's cache emptied first, a live SELECT
// by primary key reads its one record from the disk and looks up nothing
// but that record (a few times: the filter's key, the positioning and the
// read each fetch it).
TEST_F(QueryCountersTest, ALiveSelectByPrimaryKeyReadsOnlyTheRecordItShows) {
  TQueryStatement statement(db_.Directory());
  statement.SetWantLiveResult(true);
  statement.PrepareStatement("SELECT * FROM Artikel WHERE Id = 5000", 1, 1);
  DriverData().FreeBuffers();
  const int32_t misses = DriverData().CacheMisses();
  const int64_t lookups = Lookups(DriverData());
  TDataCursor& result = Execute(statement);
  ASSERT_TRUE(statement.IsLiveResult());
  EXPECT_EQ(ReadAll(result), 1);
  EXPECT_EQ(DriverData().CacheMisses() - misses, 1) << "records read from the disk";
  EXPECT_LE(Lookups(DriverData()) - lookups, 8) << "records looked up";
}

// One execution of a live SELECT by primary key and the read of its row:
// index pages fetched (the filter's scan of the key range, the placements
// on the one row, the steps before it and past it on the row's leaf) and records
// looked up (the executing and the reading SetToBegin, the read and the
// step past it). The filter's key comes from the index scan, and neither
// dropping the last run's filter nor activating the new one places the
// cursor, which the execution places at its beginning. A step that
// searched the tree from the root again, or a record read once more, fails
// here.
TEST_F(QueryCountersTest, ALookupByPrimaryKeySearchesAndFetchesAFixedNumberOfTimes) {
  TQueryStatement statement(db_.Directory());
  statement.SetWantLiveResult(true);
  statement.PrepareStatement("SELECT * FROM Artikel WHERE Id = 5000", 1, 1);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    const int64_t pages = Lookups(DriverIndex());
    const int64_t records = Lookups(DriverData());
    TDataCursor& result = Execute(statement);
    ASSERT_TRUE(statement.IsLiveResult());
    EXPECT_EQ(ReadAll(result), 1);
    EXPECT_LE(Lookups(DriverIndex()) - pages, 15) << "index pages fetched";
    EXPECT_LE(Lookups(DriverData()) - records, 4) << "records looked up";
  }
}

// A live SELECT whose WHERE ANDs a one-row key condition with one that
// covers the whole of another index serves only the cheap side from its
// index and tests the other on the row it admits: the costs that choose
// the side are counted even though no plan is asked for. Scanning ByTitle
// for its 10,000 keys fetches hundreds of pages.
TEST_F(QueryCountersTest, ALiveSelectsAndIsServedByItsCheaperSideOnly) {
  TQueryStatement statement(db_.Directory());
  statement.SetWantLiveResult(true);
  statement.PrepareStatement("SELECT * FROM Artikel WHERE Id = 5000 AND Title >= 'A'", 1, 1);
  const int64_t pages = Lookups(DriverIndex());
  TDataCursor& result = Execute(statement);
  ASSERT_TRUE(statement.IsLiveResult());
  EXPECT_EQ(ReadAll(result), 1);
  EXPECT_LE(Lookups(DriverIndex()) - pages, 30) << "index pages fetched";
}

// A live result's WHERE is evaluated over the records once, when its filter
// is built: reading the rows takes the filter's verdicts while nobody has
// changed the table, so a TEXTSEARCH over a memo reads no memo again. A
// change made elsewhere after the execution is still seen by the read.
TEST_F(QueryCountersTest, ALiveResultsRowsAreReadWithoutItsWhereEvaluatedAgain) {
  testkit::CreateRecordTable(db_.Directory(), {.Name = "Notizen",
                                               .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                          {.Name = "Note", .DataType = kTypeBlob,
                                                           .SubType = kSubTypeMemo}},
                                               .Primary = testkit::IndexSpec{.Fields = {"Id"}, .Unique = true}});
  auto notes = testkit::OpenTableCursor(db_.Directory(), "Notizen", {.Exclusive = false});
  for (int32_t id = 1; id <= 100; ++id) {
    testkit::Row row(*notes);
    row.Set("Id", id).SetMemo("Note", id % 10 == 0 ? "Eiche massiv" : "Kiefer");
    notes->AppendRecord(row.data());
  }
  TQueryStatement statement(db_.Directory());
  statement.SetWantLiveResult(true);
  statement.PrepareStatement("SELECT Id FROM Notizen WHERE TEXTSEARCH('eiche' IN Note)", 1, 1);
  TDataCursor& result = Execute(statement);
  ASSERT_TRUE(statement.IsLiveResult());
  const TBufferedFile& memos = notes->DataTable().BlobFile();
  const int64_t reading = Lookups(memos);
  EXPECT_EQ(ReadAll(result), 10);
  EXPECT_EQ(Lookups(memos) - reading, 0) << "memo blocks looked up reading the rows";
  testkit::Row row(*notes);
  row.Set("Id", 101).SetMemo("Note", "Eiche furniert");
  notes->AppendRecord(row.data());
  EXPECT_EQ(ReadAll(result), 11);
}

// A canned lookup by primary key finds its one row's record by one search
// of the key and looks it up once per execution, the first execution too:
// no filter reads it for a key list, no walk places the driver before it
// and steps past it.
// A join's first execution builds the driver's WHERE filter, which no
// index serves, once: every record is decided, then the hundred it keeps
// are read and each finds its partner through the primary key. A filter
// built again when the driver is put on the index it is read along reads
// the table twice.
TEST_F(QueryCountersTest, AJoinsFirstExecutionDecidesEachDriverRecordOnce) {
  TQueryStatement statement(db_.Directory());
  statement.PrepareStatement("SELECT a.Id, b.Title FROM Artikel a JOIN Artikel b ON b.Id = a.Id WHERE a.Qty = 7", 1,
                             1);
  const int64_t records = Lookups(DriverData());
  EXPECT_EQ(Execute(statement).RecordCount(), kRows / 100);
  EXPECT_LT(Lookups(DriverData()) - records, kRows + kRows / 2) << "records looked up";
}

TEST_F(QueryCountersTest, ACannedLookupReadsItsRecordOncePerExecution) {
  TQueryStatement statement(db_.Directory());
  statement.SetWantLiveResult(false);
  statement.PrepareStatement("SELECT * FROM Artikel WHERE Id = 5000", 1, 1);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    const int64_t records = Lookups(DriverData());
    EXPECT_EQ(Execute(statement).RecordCount(), 1);
    EXPECT_EQ(Lookups(DriverData()) - records, 1) << "records looked up";
  }
}

// A canned lookup's result table lives in the private directory only while
// its statement does: preparing, executing and freeing the statement
// creates and deletes its files without syncing any directory (four syncs
// of the private directory per statement made 1,000 small queries take
// seconds). Only the first statement publishes the private directory's lock
// file, which stays. A result saved under a name of its own stays durable.
TEST_F(QueryCountersTest, ACannedResultTableSyncsNoDirectory) {
  int64_t syncs = 0;
  for (int run = 1; run <= 3; ++run) {
    if (run == 2) syncs = OSDirectorySyncs();
    TQueryStatement statement(db_.Directory());
    statement.SetWantLiveResult(false);
    statement.PrepareStatement("SELECT * FROM Artikel WHERE Id = 5000", 1, 1);
    EXPECT_EQ(Execute(statement).RecordCount(), 1);
  }
  EXPECT_EQ(OSDirectorySyncs() - syncs, 0) << "directory syncs of two canned lookups";
  EXPECT_EQ(testkit::FilesBesideLockFile(private_.path()), 0u) << "result files left behind";
  {
    TQueryStatement statement(db_.Directory());
    statement.SetWantLiveResult(false);
    statement.PrepareStatement("SELECT * INTO Gemerkt FROM Artikel WHERE Id = 5000", 1, 1);
    EXPECT_EQ(Execute(statement).RecordCount(), 1);
  }
  EXPECT_GT(OSDirectorySyncs() - syncs, 0) << "a named result's files";
}

// The result table of a canned lookup, emptied and filled with its one row,
// is placed at its beginning once: its index page is fetched three times
// per execution (the row's key inserted, the placement). Finding its
// current row again before the placement, which moves it anyway, fetched
// three more.
TEST_F(QueryCountersTest, ACannedLookupPlacesItsResultOnce) {
  TQueryStatement statement(db_.Directory());
  statement.SetWantLiveResult(false);
  statement.PrepareStatement("SELECT * FROM Artikel WHERE Id = 5000", 1, 1);
  TBufferedFile& result_index = Execute(statement).DataTable().IndexFile();
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    const int64_t pages = Lookups(result_index);
    EXPECT_EQ(Execute(statement).RecordCount(), 1);
    EXPECT_EQ(Lookups(result_index) - pages, 3) << "result index pages fetched";
  }
}

// Stepping through a live result whose filter keys lie side by side in the
// result's index stays on the leaf it stands on: one page fetch a step (a
// descent from the root fetches two here, three in a larger table).
TEST_F(QueryCountersTest, SteppingThroughALiveRangeFetchesOneLeafAStep) {
  TQueryStatement statement(db_.Directory());
  statement.SetWantLiveResult(true);
  statement.PrepareStatement("SELECT * FROM Artikel WHERE Id BETWEEN 2001 AND 2100", 1, 1);
  TDataCursor& result = Execute(statement);
  ASSERT_TRUE(statement.IsLiveResult());
  std::vector<uint8_t> record(result.RecordSize());
  result.SetToBegin();
  ASSERT_EQ(result.GetNextRecord(record.data()), 0);
  const int64_t pages = Lookups(DriverIndex());
  int32_t steps = 0;
  while (result.GetNextRecord(record.data()) == 0) ++steps;
  EXPECT_EQ(steps, 99);
  // The step past the last row, and the leaves the 100 keys span.
  EXPECT_LE(Lookups(DriverIndex()) - pages, steps + 4) << "index pages fetched";
  // Backwards as well.
  const int64_t back = Lookups(DriverIndex());
  steps = 0;
  while (result.GetPriorRecord(record.data()) == 0) ++steps;
  EXPECT_EQ(steps, 100);
  EXPECT_LE(Lookups(DriverIndex()) - back, steps + 4) << "index pages fetched";
}

// A live result whose WHERE is on its own index's key fields builds its
// list of keys from the index scan that found them: executing it reads no
// record but the one it is placed on. A condition on another index's
// fields still reads each matching record for its key. Either way the rows
// come in the result's index order.
TEST_F(QueryCountersTest, AKeyListFromTheResultsOwnIndexReadsNoRecords) {
  struct Case {
    const char* Sql;
    int32_t Rows;
    int64_t MostRecordsLookedUp;
  };
  const Case cases[] = {
      {"SELECT * FROM Artikel WHERE Id BETWEEN 2001 AND 2100", 100, 3},
      {"SELECT * FROM Artikel WHERE Id IN (9000, 17, 4711) OR Id >= 9990", 14, 3},
      {"SELECT * FROM Artikel WHERE Title = 'Artikel 7'", 200, 200 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    TQueryStatement statement(db_.Directory());
    statement.SetWantLiveResult(true);
    statement.PrepareStatement(c.Sql, 1, 1);
    const int64_t records = Lookups(DriverData());
    TDataCursor& result = Execute(statement);
    ASSERT_TRUE(statement.IsLiveResult());
    EXPECT_LE(Lookups(DriverData()) - records, c.MostRecordsLookedUp) << "records looked up by the execution";
    testkit::Row row(result);
    int32_t rows = 0;
    int32_t last_id = 0;
    result.SetToBegin();
    while (result.GetNextRecord(row.data()) == 0) {
      ++rows;
      EXPECT_GT(row.Int("Id"), last_id) << "row " << rows;
      last_id = row.Int("Id");
    }
    EXPECT_EQ(rows, c.Rows);
  }
}

// A key list in the result's order built from the records themselves (the
// WHERE is on another index's fields, and the list is allowed its 200 keys)
// keeps each record it read: reading the rows looks none up again, where a
// cache too small to hold them would read each from the disk twice.
TEST_F(QueryCountersTest, AKeyListReadFromTheRecordsKeepsThem) {
  engine_.SetFilterIndexThreshhold(10);
  TQueryStatement statement(db_.Directory());
  statement.SetWantLiveResult(true);
  statement.PrepareStatement("SELECT * FROM Artikel WHERE Title = 'Artikel 7'", 1, 1);
  const int64_t executing = Lookups(DriverData());
  TDataCursor& result = Execute(statement);
  ASSERT_TRUE(statement.IsLiveResult());
  ASSERT_TRUE(result.Filters().HasFilterKeys());
  EXPECT_LE(Lookups(DriverData()) - executing, 200 + 3) << "records looked up by the execution";
  const int64_t reading = Lookups(DriverData());
  EXPECT_EQ(ReadAll(result), 200);
  EXPECT_LE(Lookups(DriverData()) - reading, 3) << "records looked up reading the rows";
}

TEST_F(QueryCountersTest, TopWithoutOrderByStopsReadingAfterItsRows) {
  for (bool live_wish : {true, false}) {
    SCOPED_TRACE(live_wish ? "live wished" : "canned wished");
    TQueryStatement statement(db_.Directory());
    statement.SetWantLiveResult(live_wish);
    statement.PrepareStatement("SELECT Id, Title FROM Artikel TOP 10", 1, 1);
    const int64_t before = Lookups(DriverData());
    TDataCursor& result = Execute(statement);
    EXPECT_EQ(result.RecordCount(), 10) << "rows appended to the result";
    EXPECT_EQ(ReadAll(result), 10);
    // The 10 rows and the first once more by the driver's SetToBegin; not
    // an 11th row.
    EXPECT_EQ(Lookups(DriverData()) - before, 11) << "the records TOP reads (and re-reads), never the table";
  }
}

// TOP with an order no index serves keeps its rows while it reads: the
// result table receives only the rows it shows (each row appended and the
// last dropped again fetched the result's index pages for every row of the
// table). Of the 100 rows tied at the boundary the first read win, in the
// order they were read, for DESC as for ASC, and a TOP larger than the
// table keeps every row.
TEST_F(QueryCountersTest, TopWithAnOrderOfItsOwnWritesOnlyItsRowsToTheResult) {
  struct Case {
    const char* Sql;
    const char* Rows;
  };
  const Case cases[] = {
      {"SELECT Id, Qty FROM Artikel ORDER BY Qty DESC TOP 4", "99|99\n199|99\n299|99\n399|99\n"},
      {"SELECT Id, Qty FROM Artikel WHERE Id > 150 ORDER BY Qty TOP 3", "200|0\n300|0\n400|0\n"},
      {"SELECT Id, Qty FROM Artikel WHERE Qty = 7 OR Id < 3 ORDER BY Qty DESC, Id TOP 2", "7|7\n107|7\n"},
      {"SELECT Id, Qty FROM Artikel WHERE Id > 9997 ORDER BY Qty DESC TOP 5", "9999|99\n9998|98\n10000|0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    TQueryStatement statement(db_.Directory());
    statement.SetWantLiveResult(false);
    statement.PrepareStatement(c.Sql, 1, 1);
    TDataCursor& result = Execute(statement);
    TBufferedFile& result_index = result.DataTable().IndexFile();
    const int64_t pages = Lookups(result_index);
    EXPECT_EQ(Execute(statement).RecordCount(), static_cast<int32_t>(std::count(c.Rows, c.Rows + std::strlen(c.Rows), '\n')));
    EXPECT_LE(Lookups(result_index) - pages, 40) << "result index pages fetched";
    EXPECT_EQ(ResultRowsText(result, THiddenColumns::Left), c.Rows);
  }
}

// An ORDER BY that an index serves reads in that index: no result table,
// no file in the private directory. One no index serves sorts in a
// temporary table there.
TEST_F(QueryCountersTest, AnOrderByAnIndexServesMakesNoFile) {
  struct Case {
    const char* Sql;
    bool MakesFiles;
  };
  const Case cases[] = {
      {"SELECT * FROM Artikel ORDER BY Title", false},
      {"SELECT * FROM Artikel WHERE Qty < 3 ORDER BY Id", false},
      {"SELECT * FROM Artikel ORDER BY Qty", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    {
      TQueryStatement statement(db_.Directory());
      statement.SetWantLiveResult(true);
      statement.PrepareStatement(c.Sql, 1, 1);
      TDataCursor& result = Execute(statement);
      EXPECT_EQ(statement.IsLiveResult(), !c.MakesFiles);
      EXPECT_GT(ReadAll(result), 0);
      EXPECT_EQ(testkit::FilesBesideLockFile(private_.path()) > 0, c.MakesFiles);
    }
    EXPECT_EQ(testkit::FilesBesideLockFile(private_.path()), 0u) << "the statement's files go with it";
  }
}

// Run twice over an unchanged table, a canned SELECT finds every record of
// its second run in the cache.
TEST_F(QueryCountersTest, ATableNobodyChangedKeepsItsCache) {
  TQueryStatement statement(db_.Directory());
  statement.SetWantLiveResult(false);
  statement.PrepareStatement("SELECT Id, Qty FROM Artikel WHERE Qty = 7", 1, 1);
  EXPECT_EQ(Execute(statement).RecordCount(), 100);
  const int32_t misses = DriverData().CacheMisses();
  const int64_t lookups = Lookups(DriverData());
  EXPECT_EQ(Execute(statement).RecordCount(), 100);
  EXPECT_GT(Lookups(DriverData()), lookups);
  EXPECT_EQ(DriverData().CacheMisses(), misses);
}

// The reads of the table files through the operating system: with every
// record and page cached, the header reads of the change detections, one
// per table lock taken.
class QueryLockCountersTest : public QueryCountersTest {
 protected:
  int FileReads() const { return plan_->Count(testkit::FaultOp::Read); }
  std::shared_ptr<testkit::FaultPlan> plan_ = testkit::InstallFaultFiles(engine_);
};

// Progress steps (every 5 % of 100 rows) give the held table lock back only
// around a callback: without one, the loop holds it from its 64th row to
// its end, so the execution locks the table twice (its refresh and the
// hold; a loop stalled past the hold's 10 ms renews it once more). With a
// callback, each of the 8 steps past the 64th row locks it again.
TEST_F(QueryLockCountersTest, ProgressStepsKeepTheHeldLockWithoutACallback) {
  for (const bool callback : {false, true}) {
    SCOPED_TRACE(callback ? "abort callback" : "no callback");
    TQueryStatement statement(db_.Directory());
    statement.SetWantLiveResult(false);
    if (callback) statement.SetAbortProgressCallback(nullptr, [](void*, uint16_t, bool&) { return true; });
    statement.PrepareStatement("SELECT Id, Title FROM Artikel WHERE Id <= 100", 1, 1);
    EXPECT_EQ(Execute(statement).RecordCount(), 100);
    const int before = FileReads();
    EXPECT_EQ(Execute(statement).RecordCount(), 100);
    if (callback)
      EXPECT_GE(FileReads() - before, 2 + 8);
    else
      EXPECT_LE(FileReads() - before, 3);
  }
}

// A canned SELECT whose records miss a small cache: a miss outside a held
// lock takes the table's read lock and reads the data header again, so the
// row loop holds the lock from its second step that missed. An execution
// then reads the header a few times (the refresh, the filter's build, the
// first misses, the hold, and on a slow machine a renewal every 64 rows at
// most), not once per row (54 times before): 200 rows, 50 records apart,
// through a cache of about 20 records.
TEST_F(QueryLockCountersTest, ARowLoopThatMissesTheCacheHoldsTheLockFromItsSecondMiss) {
  driver_.reset();
  engine_.SetMaxDataBufferSize(2048);
  TQueryStatement statement(db_.Directory());
  statement.SetWantLiveResult(false);
  statement.PrepareStatement("SELECT Id, Qty FROM Artikel WHERE Title = 'Artikel 7'", 1, 1);
  EXPECT_EQ(Execute(statement).RecordCount(), 200);  // the table's open counts no more
  plan_->ClearRecords();
  EXPECT_EQ(Execute(statement).RecordCount(), 200);
  const auto reads = plan_->Records(testkit::FaultOp::Read);
  const auto count = [&](bool Header) {
    return std::count_if(reads.begin(), reads.end(), [&](const testkit::IORecord& Read) {
      return (Read.Offset == 0) == Header && Read.FileName.ends_with("Artikel.dat");
    });
  };
  EXPECT_GE(count(false), 100) << "records read from the disk";
  EXPECT_LE(count(true), 10) << "data header reads";
}

// Under strict change detection every read takes the table's read lock and
// reads the data header: the row loop of a canned SELECT holds the lock
// from its start, so an execution of 100 cached rows reads the header a
// few times (the refresh, the filter's build, the hold, and on a slow
// machine its renewal), not once per row (70 times before).
TEST_F(QueryLockCountersTest, UnderStrictChangeDetectionTheRowLoopHoldsTheLockFromItsStart) {
  db_.Session().SetStrictChangeDetection(true);
  TQueryStatement statement(db_.Directory());
  statement.SetWantLiveResult(false);
  statement.PrepareStatement("SELECT Id, Title FROM Artikel WHERE Id <= 100", 1, 1);
  EXPECT_EQ(Execute(statement).RecordCount(), 100);
  const int before = FileReads();
  EXPECT_EQ(Execute(statement).RecordCount(), 100);
  EXPECT_LE(FileReads() - before, 10) << "data header reads";
}

// Gemischt: 2,000 rows whose primary key (Code) is a permutation of the
// record order; Qty (index ByQty) and Preis (no index) repeat.
class FileOrderScanTest : public QueryCountersTest {
 protected:
  static constexpr int32_t kShuffled = 2000;

  std::unique_ptr<TDataCursor> CreateShuffledTable() {
    testkit::CreateRecordTable(db_.Directory(),
                               {.Name = "Gemischt",
                                .Fields = {{.Name = "Code", .DataType = kTypeInteger},
                                           {.Name = "Qty", .DataType = kTypeInteger},
                                           {.Name = "Preis", .DataType = kTypeInteger},
                                           {.Name = "Text", .Length = 400}},
                                .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Code"}, .Unique = true},
                                .Secondary = {testkit::IndexSpec{.Name = "ByQty", .Fields = {"Qty"}}},
                                .IndexPageSize = 4096});
    auto table = testkit::OpenTableCursor(db_.Directory(), "Gemischt", {.Exclusive = false});
    db_.Directory().StartTransaction(false, nullptr);
    for (int32_t i = 0; i < kShuffled; ++i) {
      testkit::Row row(*table);
      row.Set("Code", i * 7919 % kShuffled).Set("Qty", i % 100).Set("Preis", i * 31 % 977);
      row.Set("Text", "Zeile " + std::to_string(i));
      table->AppendRecord(row.data());
    }
    db_.Directory().CommitTransaction(false, true, false);
    return table;
  }

  // Executes a canned SELECT over Gemischt with its record cache emptied.
  TDataCursor& ExecuteColdCanned(TQueryStatement& Statement, const char* Sql, TBufferedFile& Data) {
    Statement.SetWantLiveResult(false);
    Statement.PrepareStatement(Sql, 1, 1);
    Data.FreeBuffers();
    TDataCursor& result = Execute(Statement);
    EXPECT_FALSE(Statement.IsLiveResult());
    return result;
  }
};

// A canned SELECT that sorts its rows in its result reads its one table in
// the file's order: no page of the table's index, and the records from the
// disk in long runs, also where an index would serve its ORDER BY. Its
// primary key would lead the reads across the whole file, as it still does
// for a result that follows that key; TOP still reads in the order its rows
// are kept by (an index serving ORDER BY, else the primary key).
TEST_F(FileOrderScanTest, ASortedResultReadsItsTableInFileOrder) {
  auto table = CreateShuffledTable();
  TBufferedFile& data = table->DataTable().DataFile();
  TBufferedFile& index = table->DataTable().IndexFile();
  struct Case {
    const char* Sql;
    bool FileOrder;
  };
  const Case cases[] = {
      {"SELECT Code, Preis, Text FROM Gemischt WHERE Preis >= 0 ORDER BY Preis", true},
      {"SELECT Qty, Preis, Text FROM Gemischt ORDER BY Preis DESC, Qty", true},
      {"SELECT Qty, Text FROM Gemischt WHERE Preis < 2000", false},
      {"SELECT Qty, Preis, Text FROM Gemischt ORDER BY Preis TOP 5", false},
      {"SELECT Qty, Text FROM Gemischt ORDER BY Qty", true},
      {"SELECT Qty, Text FROM Gemischt ORDER BY Qty TOP 5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    TQueryStatement statement(db_.Directory());
    const int32_t reads = data.Reads();
    const int64_t index_lookups = Lookups(index);
    EXPECT_GT(ExecuteColdCanned(statement, c.Sql, data).RecordCount(), 0);
    if (c.FileOrder) {
      EXPECT_EQ(Lookups(index) - index_lookups, 0) << "index pages of the table read";
      EXPECT_LT(data.Reads() - reads, kShuffled / 50) << "reads of the table's records from the disk";
    } else {
      EXPECT_GT(Lookups(index) - index_lookups, 0) << "index pages of the table read";
    }
  }
}

// Through the default 32 KB record cache (some 60 of these records) the
// scan reads runs of most of the cache (about 40 reads), not a quarter of
// it at a time (about 150).
TEST_F(FileOrderScanTest, AFileOrderScanReadsRunsThroughASmallRecordCache) {
  engine_.SetMaxDataBufferSize(32768);
  auto table = CreateShuffledTable();
  TBufferedFile& data = table->DataTable().DataFile();
  TQueryStatement statement(db_.Directory());
  const int32_t reads = data.Reads();
  EXPECT_EQ(ExecuteColdCanned(statement, "SELECT Qty, Preis FROM Gemischt ORDER BY Preis", data).RecordCount(),
            kShuffled);
  EXPECT_LT(data.Reads() - reads, kShuffled / 25) << "reads of the table's records from the disk";
}

// A sorted result's records lie in the order it is read (its index grew at
// its end); rows of equal keys follow the table's file order.
TEST_F(FileOrderScanTest, ASortedResultsRecordsLieInTheOrderItIsRead) {
  auto table = CreateShuffledTable();
  std::vector<int32_t> file_place(kShuffled);
  for (int32_t i = 0; i < kShuffled; ++i) file_place[static_cast<size_t>(i * 7919 % kShuffled)] = i;
  TQueryStatement statement(db_.Directory());
  TDataCursor& result = ExecuteColdCanned(statement, "SELECT Preis, Code FROM Gemischt ORDER BY Preis",
                                          table->DataTable().DataFile());
  testkit::Row row(result);
  int32_t rows = 0;
  int32_t last_position = 0;
  int32_t last_preis = -1;
  int32_t last_place = -1;
  result.SetToBegin();
  while (result.GetNextRecord(row.data()) == 0) {
    ++rows;
    EXPECT_GT(result.PhysicalRecordNumber(), last_position) << "row " << rows;
    last_position = result.PhysicalRecordNumber();
    const int32_t preis = row.Int("Preis");
    const int32_t place = file_place[static_cast<size_t>(row.Int("Code"))];
    ASSERT_GE(preis, last_preis) << "row " << rows;
    if (preis == last_preis) {
      EXPECT_GT(place, last_place) << "row " << rows << " of equal Preis";
    }
    last_preis = preis;
    last_place = place;
  }
  EXPECT_EQ(rows, kShuffled);
}

// A canned SELECT whose WHERE is one key range of another index, into a
// result whose key fixes the row order, walks that range's leaves from its
// first key to its last: its rows are those a scan in primary-key order
// gives (the same condition with an unindexed one ANDed), in the same
// order, and no record is read for a key list in primary-key order (one
// lookup a row, not two), nor a row found again from the root of the
// primary key.
TEST_F(FileOrderScanTest, AWhereRangeOfAnotherIndexIsReadAlongItsLeaves) {
  // Key lists of any length: a walk in primary-key order finds each row
  // through one.
  engine_.SetFilterIndexThreshhold(100);
  auto table = CreateShuffledTable();
  TBufferedFile& data = table->DataTable().DataFile();
  TBufferedFile& index = table->DataTable().IndexFile();
  struct Case {
    const char* Columns;
    const char* Where;
    int32_t Rows;
  };
  const Case cases[] = {
      {"Code, Text", "Qty BETWEEN 10 AND 12", 60},
      {"Code, Qty", "Qty = 7", 20},
      {"Qty, Text", "Qty >= 97", 60},
      {"Code, Preis", "Qty < 3", 60},
      {"Code, Preis", "Qty > 99", 0},
      {"Code, Preis", "Qty BETWEEN 12 AND 10", 0},
  };
  for (const Case& c : cases) {
    const std::string sql = std::string("SELECT ") + c.Columns + " FROM Gemischt WHERE " + c.Where;
    SCOPED_TRACE(sql);
    TQueryStatement by_key(db_.Directory());
    const std::string expected = ResultRowsText(ExecuteColdCanned(by_key, (sql + " AND Preis >= 0").c_str(), data));
    TQueryStatement along(db_.Directory());
    along.SetWantLiveResult(false);
    along.PrepareStatement(sql, 1, 1);
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      const int64_t pages = Lookups(index);
      const int64_t records = Lookups(data);
      TDataCursor& result = Execute(along);
      EXPECT_EQ(result.RecordCount(), c.Rows);
      // A leaf a step, and a few descents an execution.
      EXPECT_LE(Lookups(index) - pages, c.Rows + 30) << "index pages fetched";
      EXPECT_LE(Lookups(data) - records, c.Rows + 4) << "records looked up";
      EXPECT_EQ(ResultRowsText(result), expected);
    }
  }
}

// A join re-binds its filter on the target for each driver row and reads
// the target's matching rows from there: each of the target's records is
// looked up once for the row it gives, plus a few for the whole execution.
// Its rows go to the result a batch at a time, in the order they came,
// without a cached record each (the result's lookups count on over the
// executions). Lager: 1,000 rows, ten for each of the 100 Artikel with
// Qty 7, indexed on ArtikelId.
TEST_F(QueryCountersTest, AJoinLooksUpEachTargetRowItGivesOnce) {
  testkit::CreateRecordTable(db_.Directory(),
                             {.Name = "Lager",
                              .Fields = {{.Name = "ArtikelId", .DataType = kTypeInteger},
                                         {.Name = "Menge", .DataType = kTypeInteger}},
                              .Secondary = {testkit::IndexSpec{.Name = "ByArtikel", .Fields = {"ArtikelId"}}}});
  auto lager = testkit::OpenTableCursor(db_.Directory(), "Lager", {.Exclusive = false});
  db_.Directory().StartTransaction(false, nullptr);
  for (int32_t i = 0; i < 1000; ++i) {
    testkit::Row row(*lager);
    row.Set("ArtikelId", (i % 100) * 100 + 7).Set("Menge", i);
    lager->AppendRecord(row.data());
  }
  db_.Directory().CommitTransaction(false, true, false);
  TQueryStatement statement(db_.Directory());
  statement.SetWantLiveResult(false);
  statement.PrepareStatement("SELECT a.Id, l.Menge FROM Artikel a JOIN Lager l ON l.ArtikelId = a.Id WHERE a.Qty = 7",
                             1, 1);
  TBufferedFile& data = lager->DataTable().DataFile();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const int64_t lookups = Lookups(data);
    TDataCursor& result = Execute(statement);
    EXPECT_EQ(result.RecordCount(), 1000) << "rows appended to the result";
    EXPECT_LE(Lookups(data) - lookups, 1000 + 10) << "records of the target looked up";
    EXPECT_LE(Lookups(result.DataTable().DataFile()), 2 * run) << "result records looked up so far";
  }
  // In the order they were generated: the drivers' rows by Id, each one's
  // targets in their file's order.
  std::string rows;
  for (int32_t id = 7; id <= kRows; id += 100)
    for (int32_t menge = (id - 7) / 100; menge < 1000; menge += 100)
      rows += std::to_string(id) + "|" + std::to_string(menge) + "\n";
  EXPECT_EQ(ResultRowsText(Execute(statement), THiddenColumns::Left), rows);
}

// An INSERT prepared, executed and freed with its table closed before: the
// table is opened and closed again; the look for swap leftovers reads the
// folder once instead of checking each leftover name on its own (which read
// the folder for every name that was missing).
TEST_F(QueryCountersTest, AnInsertStatementOpeningItsTableReadsTheFolderOnce) {
  driver_.reset();
  const int64_t scans = OSFolderScans();
  {
    TQueryStatement statement(db_.Directory());
    statement.PrepareStatement("INSERT INTO Artikel (Id, Title, Qty) VALUES (20001, 'Neu', 1)", 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, {}, false, plan);
    EXPECT_EQ(statement.RowsAffected(), 1);
  }
  EXPECT_EQ(OSFolderScans() - scans, 1) << "folder reads of one INSERT statement";
}

// Leftovers of an interrupted swap, named in another case, are still found
// and deleted when a statement opens the table; the table's rows stay.
TEST_F(QueryCountersTest, AStatementOpeningItsTableStillClearsSwapLeftovers) {
  driver_.reset();
  const std::string folder = dir_.path() + "/";
  const std::vector<std::string> leftovers = {"ARTIKEL" + engine_.IndexExtension() + ".aside",
                                              "artikel" + engine_.DataExtension() + ".partial"};
  for (const std::string& name : leftovers) std::ofstream(folder + name) << "x";
  TQueryStatement statement(db_.Directory());
  statement.PrepareStatement("SELECT COUNT(*) FROM Artikel", 1, 1);
  TDataCursor& result = Execute(statement);
  EXPECT_EQ(ReadAll(result), 1);
  for (const std::string& name : leftovers) EXPECT_FALSE(std::filesystem::exists(folder + name)) << name;
}

// Each branch of a UNION ALL chain makes a result table of its own in the
// private directory, which by then holds the files of every earlier branch:
// a folder read per branch (for a name not there yet, or for swap
// leftovers no engine-named table can have) made the chain quadratic. The
// folder reads of a statement do not grow with its branches.
TEST_F(QueryCountersTest, AUnionAllChainReadsThePrivateFolderNoMoreForMoreBranches) {
  auto folder_scans_of_chain = [&](int Branches) {
    std::string sql;
    for (int i = 1; i <= Branches; ++i) {
      if (i > 1) sql += " UNION ALL ";
      sql += "SELECT Id FROM Artikel WHERE Id = " + std::to_string(i);
    }
    const int64_t scans = OSFolderScans();
    TQueryStatement statement(db_.Directory());
    statement.SetWantLiveResult(false);
    statement.PrepareStatement(sql, 1, 1);
    EXPECT_EQ(Execute(statement).RecordCount(), Branches);
    return OSFolderScans() - scans;
  };
  folder_scans_of_chain(1);  // the private directory opens
  const int64_t short_chain = folder_scans_of_chain(50);
  const int64_t long_chain = folder_scans_of_chain(200);
  EXPECT_EQ(long_chain, short_chain) << "folder reads of 200 branches against 50";
}

}  // namespace
}  // namespace nimbra
