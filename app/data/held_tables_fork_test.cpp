// Tables another process holds: an exclusive hold stops the start with the
// engine's 11013 and changes nothing; a shared hold lets the upgrade copy
// but refuses its rename, and the original table is restored.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/data/data_test_fixture.h"
#include "testkit/child_process.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

// Checks the program's start while a second process has the Watcher table open. Holder returns
// only once the child reports "holding", so the hold is in place before FailedStart tries to open
// the data module. The tests then compare the error text and the state of the tables, and kill the
// child to release its hold before they open the tables themselves.
class HeldTableTest : public DataModuleTest {
 protected:
  // A process that opens the table (exclusively or shared) and holds it.
  std::unique_ptr<testkit::ChildProcess> Holder(const std::string& table, bool exclusive) {
    auto child = std::make_unique<testkit::ChildProcess>(
        [this, table, exclusive] {
          // Members and not locals, so the table stays open after this function has returned.
          holder_db_ = std::make_unique<nimbra::TNIMBRADatabase>();
          holder_db_->SetDatabaseName("Holder");
          holder_db_->SetDirectory(folder_);
          holder_table_ = std::make_unique<nimbra::TNIMBRATable>();
          holder_table_->SetDatabaseName("Holder");
          holder_table_->SetTableName(table);
          holder_table_->SetExclusive(exclusive);
          holder_table_->Open();
          return std::string("holding");
        },
        [](const std::string&) { return std::string("ok"); });
    EXPECT_EQ(child->Ready(), "holding");
    return child;
  }
  std::map<std::string, std::string> TableFiles() {
    std::map<std::string, std::string> files;
    for (const std::string& name : FolderFiles()) {
      // The lock file is left out, so only the tables' own content is compared.
      if (name != "nimbra.lck") files[name] = testkit::ReadFile(folder_ + name);
    }
    return files;
  }
  std::string FailedStart() {
    try {
      Open();
    } catch (const plat::Exception& e) {
      // Discards the module whose start failed, so that the test can open a new one later.
      db.reset();
      return e.what();
    }
    // Contains no error code, so an unexpected success fails the callers' search for 11013.
    return "opened";
  }

  std::unique_ptr<nimbra::TNIMBRADatabase> holder_db_;
  std::unique_ptr<nimbra::TNIMBRATable> holder_table_;
};

TEST_F(HeldTableTest, AnExclusivelyHeldTableStopsTheStartWith11013) {
  // A first normal start creates the tables, so that there is a Watcher to hold.
  Open();
  Close();
  auto holder = Holder("Watcher", true);
  const auto before = TableFiles();
  const std::string message = FailedStart();
  EXPECT_NE(message.find("11013"), std::string::npos) << message;
  EXPECT_NE(message.find("Watcher"), std::string::npos) << message;
  EXPECT_TRUE(TableFiles() == before);
  holder->Kill();
  Open();
}

TEST_F(HeldTableTest, AnUpgradeWhoseRenameIsRefusedRestoresTheTable) {
  Seed(TestScript("Watcher_v5.sql"));
  SeedWatcherRows(3, true);
  auto holder = Holder("Watcher", false);
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  const std::string message = FailedStart();
  EXPECT_NE(message.find("11013"), std::string::npos) << message;
  // The hourglass shows that the upgrade had begun, and the second entry that the cursor was reset
  // despite the failure.
  EXPECT_EQ(ui_.log, (std::vector<std::string>{"Hourglass", "DefaultCursor"}));
  holder->Kill();
  EXPECT_EQ(TableVersion("Watcher"), 5);
  EXPECT_EQ(TableVersion("Watcher_Upgrade"), 0);
  EXPECT_EQ(TableVersion("Watcher_Old_1"), 0);
  EXPECT_EQ(Rows("Watcher", "Obsolet").size(), 3u);
}

}  // namespace
}  // namespace hammerlook
