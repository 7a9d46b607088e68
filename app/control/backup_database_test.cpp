// The backup of a real database: taken while the data module holds it open,
// the archive unpacked elsewhere opens as a database with every row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/control/backup_service.h"
#include "app/core/backup_rules.h"
#include "app/data/data_test_fixture.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

using BackupOpenDatabaseTest = DataModuleTest;

// Returns an empty string on success and the failed command otherwise, so a failing comparison
// prints what was run. The quotes are needed because archive names contain spaces. An unzip
// program must be on the path.
std::string Unzip(const std::string& archive, const std::string& folder) {
  const std::string command = "unzip -q '" + archive + "' -d '" + folder + "'";
  return std::system(command.c_str()) == 0 ? std::string() : "failed: " + command;
}

TEST_F(BackupOpenDatabaseTest, AManualBackupOfTheOpenDatabaseHoldsEveryRow) {
  TDMDB& data = Open();
  // Posted the way the program posts: through the live queries, no transaction.
  std::vector<std::string> folders, articles;
  // The ids are read back after Post because the articles below refer to their folder by id.
  for (int i = 0; i < 3; ++i) {
    data.QryWatcherCat.Append();
    data.QryWatcherCat.FieldByName("Txt").SetAsString("Ordner " + std::to_string(i));
    data.QryWatcherCat.Post();
    folders.push_back(data.QryWatcherCat.FieldByName("Id").AsString());
  }
  data.QryWatcher.Open();
  for (int i = 0; i < 300; ++i) {
    data.QryWatcher.Append();
    data.QryWatcher.FieldByName("ItemId").SetAsString(std::to_string(100000 + i));
    data.QryWatcher.FieldByName("Title").SetAsString("Käfer " + std::to_string(i));
    // i % 3 deals the articles out in turn, 100 to each of the three folders.
    data.QryWatcher.FieldByName("WatcherCatId").SetAsString(folders[i % 3]);
    data.QryWatcher.Post();
    articles.push_back(data.QryWatcher.FieldByName("Id").AsString());
  }
  // Long texts give the separate Descr storage real content; the number appended to each one tells
  // the 25 apart.
  const std::string description(20000, 'D');
  for (int i = 0; i < 25; ++i) {
    // The query is bound to one article at a time, so it is closed and opened again for the next
    // id.
    data.QryDescr.ParamByName("WatcherId").SetAsString(articles[i]);
    data.QryDescr.Open();
    data.QryDescr.Append();
    data.QryDescr.FieldByName("WatcherId").SetAsString(articles[i]);
    data.QryDescr.FieldByName("Descr").SetAsString(description + std::to_string(i));
    data.QryDescr.Post();
    data.QryDescr.Close();
  }
  // The service looks for the tables in this file's folder, and the file itself is one of the 17
  // entries. Its content is not read by the backup.
  const std::string settings_file = folder_ + "Hammerlook.ini";
  testkit::WriteFile(settings_file, "[FrmInfo]\nChkBackup=1\n");

  const std::string target = dir_.path() + "/backup";
  std::filesystem::create_directories(target);
  Options options;
  options.EdtBackup = target;
  // With the success message off, anything in the dialog log means a failure.
  options.ChkInfoAfterBackup = false;
  BackupService({options, settings_file, dialogs_, ui_, clock_}).BackUpDataBase();
  ASSERT_TRUE(dialogs_.Log().empty()) << dialogs_.Log()[0];  // complete: 17 entries
  EXPECT_EQ(options.LastBackup, DateOf(clock_.NowLocal()));
  // The original is closed only after the backup, so the archive was taken from open tables.
  Close();

  const std::string restored = dir_.path() + "/restored/";
  std::filesystem::create_directories(restored);
  // Finding the archive by name works only while the clock still shows the second of the backup.
  ASSERT_EQ(Unzip(BackupArchiveName(target, clock_.NowLocal()), restored), "");
  db = MakeModule();
  db->OpenDatabase(restored);
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM WatcherCat", "N"), "3");
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM Watcher", "N"), "300");
  EXPECT_EQ(Select("SELECT COUNT(*) AS N FROM Descr", "N"), "25");
  // The last article posted: i = 299 gives 100000 + 299. Its umlaut must survive as well.
  EXPECT_EQ(Select("SELECT Title FROM Watcher WHERE ItemId='100299'", "Title"), "Käfer 299");
  // Index 24 is the last article that was given a description.
  EXPECT_EQ(Select("SELECT Descr FROM Descr WHERE WatcherId='" + articles[24] + "'", "Descr"),
            description + "24");
  EXPECT_TRUE(dialogs_.Log().empty());
}

}  // namespace
}  // namespace hammerlook
