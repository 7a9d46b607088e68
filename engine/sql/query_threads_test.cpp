// Two sessions on two threads run one prepared SELECT again and again over
// a table a third thread's session appends to: every result is a
// consistent state of the table (the rows 1 to k in order, each with its
// own values, k never shrinking), live and canned; the run is clean under
// the thread sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/util/field_type_codes.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

constexpr int32_t kAppends = 150;

// What went wrong in one reader's results, empty when nothing did.
struct ReaderReport {
  std::string Problem;
  int32_t Executions = 0;
  int32_t LastCount = 0;
};

// The rows of a result as (Id, Qty); Problem set when they are not
// 1..k with Qty = 3 x Id.
int32_t CheckRows(TDataCursor& Result, std::string& Problem) {
  testkit::Row row(Result);
  int32_t expected = 1;
  Result.SetToBegin();
  while (Result.GetNextRecord(row.data()) == 0) {
    const int32_t id = row.Int("Id");
    if (id != expected || row.Int("Qty") != 3 * id) {
      Problem = "row " + std::to_string(expected) + " reads Id " + std::to_string(id) + ", Qty " +
                std::to_string(row.Int("Qty"));
      return expected - 1;
    }
    ++expected;
  }
  return expected - 1;
}

void ReadLoop(TDataEngine& Engine, const std::string& Folder, const std::string& Name, bool Live,
              const std::atomic<bool>& AppenderDone, ReaderReport& Report) {
  testkit::TestDatabase db(Engine, Folder, Name);
  TQueryStatement statement(db.Directory());
  statement.SetWantLiveResult(Live);
  statement.PrepareStatement("SELECT Id, Qty FROM Artikel WHERE Qty >= 0 ORDER BY Id", 1, 1);
  bool last_round = false;
  while (!last_round) {
    last_round = AppenderDone.load();
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, {}, false, plan);
    const int32_t count = CheckRows(*result, Report.Problem);
    if (!Report.Problem.empty()) return;
    if (count < Report.LastCount) {
      Report.Problem = "the count fell from " + std::to_string(Report.LastCount) + " to " + std::to_string(count);
      return;
    }
    Report.LastCount = count;
    ++Report.Executions;
  }
}

TEST(QueryThreadsTest, TwoSessionsSelectWhileAThirdAppends) {
  testkit::TempDir dir;
  TDataEngine engine;
  testkit::TestDatabase owner(engine, dir.path());
  testkit::CreateRecordTable(owner.Directory(),
                             {.Name = "Artikel",
                              .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                         {.Name = "Qty", .DataType = kTypeInteger}},
                              .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}});
  std::atomic<bool> appender_done{false};
  ReaderReport live, canned;
  std::thread appender([&] {
    testkit::TestDatabase db(engine, dir.path(), "Schreiber");
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Artikel", {.Exclusive = false});
    for (int32_t id = 1; id <= kAppends; ++id) {
      testkit::Row row(*cursor);
      row.Set("Id", id).Set("Qty", 3 * id);
      cursor->AppendRecord(row.data());
    }
    appender_done = true;
  });
  std::thread live_reader([&] { ReadLoop(engine, dir.path(), "LeserLive", true, appender_done, live); });
  std::thread canned_reader([&] { ReadLoop(engine, dir.path(), "LeserKopie", false, appender_done, canned); });
  appender.join();
  live_reader.join();
  canned_reader.join();
  for (const ReaderReport* report : {&live, &canned}) {
    SCOPED_TRACE(report == &live ? "live" : "canned");
    EXPECT_EQ(report->Problem, "");
    EXPECT_GT(report->Executions, 0);
    EXPECT_EQ(report->LastCount, kAppends) << "the last run after the appends sees them all";
  }
}

}  // namespace
}  // namespace nimbra
