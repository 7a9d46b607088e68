// TDMDB's start and end: the tables a first start creates, a second start
// that creates nothing, the standing datasets, the category cache, and the
// new-row defaults and handlers of the queries and in-memory tables.
#include "app/data/dm_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/data/data_test_fixture.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

namespace fs = std::filesystem;

struct ExpectedTable {
  const char* table;
  int version;
  bool blobs;
};

constexpr ExpectedTable kTables[] = {
    {"Descr", 1, true},     {"TemplatesCat", 1, false},  {"Templates", 4, false},       {"WatcherCat", 1, false},
    {"Watcher", 6, false},  {"DescrArchive", 1, true},   {"WatcherArchive", 5, false},
};

using OpenDatabaseTest = DataModuleTest;

TEST_F(OpenDatabaseTest, AFirstStartCreatesTheSevenTablesAtTheirVersions) {
  Open();
  nimbra::TNIMBRATable table;
  table.SetDatabaseName("Hammerlook");
  for (const ExpectedTable& t : kTables) {
    SCOPED_TRACE(t.table);
    table.SetTableName(t.table);
    EXPECT_TRUE(table.Exists());
    EXPECT_EQ(table.UserMajorVersion(), t.version);
    const std::string base = folder_ + t.table;
    EXPECT_TRUE(fs::exists(base + ".dat"));
    EXPECT_TRUE(fs::exists(base + ".idx"));
    EXPECT_EQ(fs::exists(base + ".blb"), t.blobs);
  }
  EXPECT_TRUE(db->QryWatcherCat.Active());
  EXPECT_TRUE(db->QryTemplatesCat.Active());
  EXPECT_TRUE(db->QryResults.Active());
  EXPECT_TRUE(db->QryDescrResults.Active());
  EXPECT_TRUE(db->QryCategories.Active());
  EXPECT_FALSE(db->QryTemplates.Active());
  EXPECT_FALSE(db->QryWatcher.Active());
  EXPECT_TRUE(dialogs_.Log().empty());
}

TEST_F(OpenDatabaseTest, ASecondStartCreatesNothing) {
  Open();
  Close();
  std::map<std::string, std::string> before;
  for (const auto& entry : fs::directory_iterator(folder_)) before[entry.path().filename()] = testkit::ReadFile(entry.path());
  Open();
  Close();
  std::map<std::string, std::string> after;
  for (const auto& entry : fs::directory_iterator(folder_)) after[entry.path().filename()] = testkit::ReadFile(entry.path());
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace hammerlook
