// A prepared SELECT run again after somebody else changed its table: rows
// appended by another session of this process, or by another process,
// between two executions are in the second result, live or canned.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_rows_testing.h"
#include "engine/util/field_type_codes.h"
#include "testkit/child.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

void AppendArtikel(TDataDirectory& Database, int32_t Id, const std::string& Title) {
  auto cursor = testkit::OpenTableCursor(Database, "Artikel", {.Exclusive = false});
  testkit::Row row(*cursor);
  row.Set("Id", Id).Set("Title", Title);
  cursor->AppendRecord(row.data());
}

// Artikel: Id (unique primary), Title; rows 1 Tisch and 2 Stuhl.
class QuerySharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::CreateRecordTable(db_.Directory(),
                               {.Name = "Artikel",
                                .Fields = {{.Name = "Id", .DataType = kTypeInteger}, {.Name = "Title", .Length = 20}},
                                .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}});
    AppendArtikel(db_.Directory(), 1, "Tisch");
    AppendArtikel(db_.Directory(), 2, "Stuhl");
  }

  std::string Run(TQueryStatement& Statement) {
    TDataCursor* result = nullptr;
    std::string plan;
    Statement.ExecuteStatement(result, {}, false, plan);
    return ResultRowsText(*result);
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
};

struct Appender {
  const char* Name;
  // Appends the row (Id, Title) to Artikel from elsewhere.
  void (*Append)(const std::string& Folder, TDataEngine& Engine, int32_t Id, const std::string& Title);
};

void FromAnotherSession(const std::string& Folder, TDataEngine& Engine, int32_t Id, const std::string& Title) {
  testkit::TestDatabase other(Engine, Folder, "Andere");
  AppendArtikel(other.Directory(), Id, Title);
}

void FromAnotherProcess(const std::string& Folder, TDataEngine&, int32_t Id, const std::string& Title) {
  const testkit::ChildResult child = testkit::RunInChild([&] {
    TDataEngine engine;
    testkit::TestDatabase other(engine, Folder);
    AppendArtikel(other.Directory(), Id, Title);
    return std::string("appended");
  });
  ASSERT_TRUE(child.exited) << child.message;
  ASSERT_EQ(child.message, "appended");
}

TEST_F(QuerySharingTest, RowsAppendedElsewhereBetweenTwoExecutionsAreSeen) {
  const Appender appenders[] = {{"another session", FromAnotherSession}, {"another process", FromAnotherProcess}};
  int32_t next_id = 3;
  std::string expected = "1|Tisch\n2|Stuhl\n";
  for (const Appender& appender : appenders) {
    for (bool live : {true, false}) {
      SCOPED_TRACE(std::string(appender.Name) + (live ? ", live" : ", canned"));
      TQueryStatement statement(db_.Directory());
      statement.SetWantLiveResult(live);
      statement.PrepareStatement("SELECT Id, Title FROM Artikel WHERE Id > 0 ORDER BY Id", 1, 1);
      EXPECT_EQ(Run(statement), expected);
      EXPECT_EQ(statement.IsLiveResult(), live);
      const std::string title = "Regal " + std::to_string(next_id);
      appender.Append(dir_.path(), engine_, next_id, title);
      expected += std::to_string(next_id) + "|" + title + "\n";
      ++next_id;
      EXPECT_EQ(Run(statement), expected);
    }
  }
}

// LASTAUTOINC() reads the table it names as that table is at each
// execution, after another process appended to it too: in a SELECT and in
// an INSERT VALUES, which has no source table to refresh.
TEST_F(QuerySharingTest, LastAutoIncReadsItsTableAsItIsAtEachExecution) {
  const auto Execute = [](TDataDirectory& Database, const std::string& Sql) {
    TQueryStatement statement(Database);
    statement.PrepareStatement(Sql, 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, {}, false, plan);
  };
  Execute(db_.Directory(), "CREATE TABLE Zaehler (Id AUTOINC, Wert INTEGER)");
  Execute(db_.Directory(), "INSERT INTO Zaehler (Wert) VALUES (1)");
  TQueryStatement select(db_.Directory());
  select.SetWantLiveResult(false);
  select.PrepareStatement("SELECT LASTAUTOINC('Zaehler') FROM Artikel WHERE Id = 1", 1, 1);
  TQueryStatement insert(db_.Directory());
  insert.PrepareStatement("INSERT INTO Artikel (Id, Title) VALUES (LASTAUTOINC('Zaehler') + 100, 'Neu')", 1, 1);
  EXPECT_EQ(Run(select), "1\n");
  const std::string folder = dir_.path();
  const testkit::ChildResult child = testkit::RunInChild([&] {
    TDataEngine engine;
    testkit::TestDatabase other(engine, folder);
    Execute(other.Directory(), "INSERT INTO Zaehler (Wert) VALUES (2)");
    Execute(other.Directory(), "INSERT INTO Zaehler (Wert) VALUES (3)");
    return std::string("appended");
  });
  ASSERT_TRUE(child.exited) << child.message;
  ASSERT_EQ(child.message, "appended");
  TDataCursor* result = nullptr;
  std::string plan;
  insert.ExecuteStatement(result, {}, false, plan);
  EXPECT_EQ(Run(select), "3\n");
  TQueryStatement check(db_.Directory());
  check.PrepareStatement("SELECT Id FROM Artikel WHERE Id > 100", 1, 1);
  EXPECT_EQ(Run(check), "103\n");
}

// A canned SELECT reads its source under one read lock, which it gives back
// while the caller's progress callback runs: a writer the callback starts
// (another session) gets through at once instead of waiting for the end.
TEST_F(QuerySharingTest, AWriterStartedFromTheProgressCallbackGetsThroughMidQuery) {
  for (int32_t id = 3; id <= 40; ++id) AppendArtikel(db_.Directory(), id, "Stuhl " + std::to_string(id));
  engine_.SetWriteLockRetries(0);
  struct Writer {
    std::string folder;
    TDataEngine* engine;
    int32_t calls = 0;
    int32_t next_id = 100;
  } writer{dir_.path(), &engine_};
  TQueryStatement statement(db_.Directory());
  statement.SetWantLiveResult(false);
  statement.SetAbortProgressCallback(&writer, [](void* Data, uint16_t Percent, bool&) {
    auto& w = *static_cast<Writer*>(Data);
    if (Percent == 100) return true;
    ++w.calls;
    FromAnotherSession(w.folder, *w.engine, w.next_id++, "Neu");
    return true;
  });
  statement.PrepareStatement("SELECT Id, Title FROM Artikel WHERE Id > 0 ORDER BY Title", 1, 1);
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, {}, false, plan);
  EXPECT_GT(writer.calls, 1);
  EXPECT_GE(result->RecordCount(), 40);
}

// A live result is a client-visible user of its table like a cursor opened
// on it (a server sends the table's static information to the first one
// only); a canned one is not, and a freed statement gives its use back.
TEST_F(QuerySharingTest, ALiveResultCountsAsAClientUserOfItsTableUntilFreed) {
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel", {.Exclusive = false});
  const TDataTable& table = cursor->DataTable();
  ASSERT_EQ(table.ClientUseCount(), 1u);
  {
    TQueryStatement live(db_.Directory());
    live.SetWantLiveResult(true);
    live.PrepareStatement("SELECT * FROM Artikel WHERE Id > 0", 1, 1);
    EXPECT_EQ(table.ClientUseCount(), 2u);
    {
      TQueryStatement canned(db_.Directory());
      canned.SetWantLiveResult(false);
      canned.PrepareStatement("SELECT Title FROM Artikel ORDER BY Title", 1, 1);
      EXPECT_EQ(Run(canned), "Stuhl\nTisch\n");
      EXPECT_EQ(table.ClientUseCount(), 2u);
    }
    EXPECT_EQ(Run(live), "1|Tisch\n2|Stuhl\n");
    EXPECT_EQ(Run(live), "1|Tisch\n2|Stuhl\n");
    EXPECT_EQ(table.ClientUseCount(), 2u);
  }
  EXPECT_EQ(table.ClientUseCount(), 1u);
}

}  // namespace
}  // namespace nimbra
