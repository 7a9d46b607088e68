// The temporary tables a killed process left in a private directory go when
// a session starts there; a table some process holds, one written to just
// now and every file not named as a temporary table stay.
#include "engine/core/abandoned_temp_tables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/util/field_type_codes.h"
#include "testkit/child_process.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

class AbandonedTempTablesTest : public ::testing::Test {
 protected:
  // A temporary table of Database (named as the engine names them, with a
  // memo, so all three files exist) and a cursor holding it open.
  static std::unique_ptr<TDataCursor> HeldTempTable(TDataDirectory& Database) {
    const std::string name = Database.GetTempDataTableName();
    const std::string table = name.substr(0, name.size() - 4);
    testkit::CreateRecordTable(Database, {.Name = table,
                                          .Fields = {{.Name = "a", .DataType = kTypeInteger},
                                                     {.Name = "m", .DataType = kTypeBlob, .SubType = kSubTypeMemo}}});
    return testkit::OpenTableCursor(Database, table);
  }
  // Every file of the folder but the lock file, each last written Ago
  // (an hour ago by default).
  std::set<std::string> AgedFiles(std::chrono::minutes Ago = std::chrono::hours(1)) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(private_.path())) {
      if (entry.path().filename() == "nimbra.lck") continue;
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - Ago);
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(private_.path()))
      if (entry.path().filename() != "nimbra.lck") names.insert(entry.path().filename().string());
    return names;
  }
  // A session of another engine starting on the private directory.
  void StartSession() {
    TDataEngine engine;
    engine.Initialize("nimbra.lck");
    TDataSession* session = engine.StartDataSession();
    session->SetPrivateDirectory(private_.path());
    engine.CloseDataSession(session);
  }

  testkit::TempDir private_;
};

TEST_F(AbandonedTempTablesTest, AKilledProcesssTablesGoWhenASessionStarts) {
  std::unique_ptr<TDataEngine> engine;
  std::unique_ptr<testkit::TestDatabase> database;
  std::unique_ptr<TDataCursor> held;
  testkit::ChildProcess child(
      [&] {
        engine = std::make_unique<TDataEngine>();
        database = std::make_unique<testkit::TestDatabase>(*engine, private_.path());
        held = HeldTempTable(database->Directory());
        return std::string("holding");
      },
      [](const std::string&) { return std::string(); });
  ASSERT_EQ(child.Ready(), "holding");
  ASSERT_EQ(AgedFiles().size(), 3u);
  StartSession();
  EXPECT_EQ(Files().size(), 3u) << "a live holder keeps them, however old";
  ASSERT_TRUE(child.Kill());
  // Its last write a moment before it died: still inside the grace period.
  AgedFiles(std::chrono::minutes(1));
  StartSession();
  EXPECT_EQ(Files().size(), 3u) << "written just now";
  AgedFiles();
  StartSession();
  EXPECT_TRUE(Files().empty());
}

// Only abandoned tables with a temporary table's name go: not one held by
// this process, not a table or file named otherwise.
TEST_F(AbandonedTempTablesTest, OnlyAbandonedTemporaryTablesGo) {
  TDataEngine engine;
  {
    testkit::TestDatabase database(engine, private_.path());
    const auto held = HeldTempTable(database.Directory());
    const std::string abandoned = database.Directory().GetTempDataTableName();
    testkit::CreateRecordTable(database.Directory(),
                               {.Name = abandoned.substr(0, abandoned.size() - 4),
                                .Fields = {{.Name = "a", .DataType = kTypeInteger}}});
    for (const char* name : {"Kunden", "12a", "7"}) {
      testkit::CreateRecordTable(database.Directory(),
                                 {.Name = name, .Fields = {{.Name = "a", .DataType = kTypeInteger}}});
    }
    testkit::WriteFile(private_.file("4711.txt"), "");
    std::set<std::string> kept = AgedFiles();
    kept.erase(abandoned);
    kept.erase(abandoned.substr(0, abandoned.size() - 4) + ".idx");
    EXPECT_EQ(RemoveAbandonedTempTables(engine, private_.path()), 1);
    EXPECT_EQ(Files(), kept);
  }
  engine.Reset();
}

}  // namespace
}  // namespace nimbra
