// Optimise, verify and repair over every table of a real data folder: the
// protocols line by line, the optimisation backups, a table held open by
// another process, damaged tables, and ".dat" files that are no tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dbtool/testkit/kellerwart_fixture.h"
#include "dbtool/testkit/table_holder.h"

namespace kellerwart {
namespace {

using Lines = std::vector<std::string>;

class TableMaintenanceTest : public testkit::KellerwartTest {
 protected:
  void SetUp() override {
    // Two articles with three descriptions in all; the tests below count on 2 rows in Watcher and
    // 3 in Descr.
    Data().AddArticles({{.end_time = 43000.5, .descriptions = 1}, {.end_time = 43001.5, .descriptions = 2}});
    ASSERT_TRUE(Start());
  }
  bool HasFile(const std::string& name) const { return std::filesystem::exists(DefaultDataFolder() + name); }
  // In the order in which the controller walks them; the expected protocols and the index of the
  // error line depend on it.
  static std::vector<std::string> Tables() {
    return {"Descr", "DescrArchive", "Templates", "TemplatesCat", "Watcher", "WatcherArchive", "WatcherCat"};
  }
  // True when the line starts with the prefix.
  static bool StartsWith(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }
};

TEST_F(TableMaintenanceTest, OptimisingSevenTablesRemovesEveryBackup) {
  Controller().ActOptimizeTablesExecute();
  Lines expected;
  for (const std::string& table : Tables()) expected.push_back("Optimiere Tabelle " + table);
  // One line for each table, then the separator and the count; no error line follows when nothing
  // failed.
  expected.insert(expected.end(), {"-", "7 Tabellen optimiert"});
  EXPECT_EQ(Protocol(), expected);
  for (const std::string& table : Tables()) {
    // With no error the action goes on to DeleteOptimizeBackups, which removes all three kinds.
    for (const char* extension : {".dbk", ".ibk", ".bbk"}) EXPECT_FALSE(HasFile(table + extension)) << table << extension;
  }
  EXPECT_EQ(Data().Ids("Watcher").size(), 2u);
  EXPECT_FALSE(ui_.hourglass);
  // One scope, one pair: disabled at its start, enabled at its end.
  EXPECT_EQ(view_.enabled, (std::vector<bool>{false, true}));
}

// The progress bar counts the tables, failed ones too, for all three actions.
TEST_F(TableMaintenanceTest, TheProgressBarCountsTheTablesOfEachAction) {
  testkit::TableHolder holder(DefaultDataFolder(), {"Watcher"});
  ASSERT_EQ(holder.Ready(), "open");
  // Eight values for seven tables: the reset to 0 and one step after each table, the held Watcher
  // included.
  const std::vector<int> every_table = {0, 1, 2, 3, 4, 5, 6, 7};
  for (auto action : {&TQDKController::ActOptimizeTablesExecute, &TQDKController::ActVerifyTableExecute,
                      &TQDKController::ActRepairTableExecute}) {
    // Cleared so that each action is judged by its own steps.
    view_.progress.clear();
    (Controller().*action)();
    EXPECT_EQ(view_.progress_maximum, 7);
    EXPECT_EQ(view_.progress, every_table);
  }
}

TEST_F(TableMaintenanceTest, ATableHeldByAnotherProcessFailsAloneAndEveryBackupStays) {
  testkit::TableHolder holder(DefaultDataFolder(), {"Watcher"});
  ASSERT_EQ(holder.Ready(), "open");
  Controller().ActOptimizeTablesExecute();
  const Lines protocol = Protocol();
  // Seven table lines, one error, the separator, the optimised count and the error count make 11.
  ASSERT_EQ(protocol.size(), 11u) << ::testing::PrintToString(protocol);
  Lines expected;
  for (const std::string& table : Tables()) {
    expected.push_back("Optimiere Tabelle " + table);
    // Watcher is fifth in the list, so its own line has index 4 and its error index 5. The error
    // is taken from the protocol itself, as its full text comes from the engine; its beginning and
    // the table's name are checked below.
    if (table == "Watcher") expected.push_back(protocol[5]);
  }
  expected.insert(expected.end(), {"-", "6 Tabellen optimiert", "1 Fehler"});
  EXPECT_EQ(protocol, expected);
  EXPECT_TRUE(StartsWith(protocol[5], "Fehler: NIMBRA Engine Error # ")) << protocol[5];
  EXPECT_NE(protocol[5].find("Watcher"), std::string::npos) << protocol[5];
  for (const std::string& table : Tables()) {
    // The error makes the action skip DeleteOptimizeBackups, so tables that went through keep
    // their backups too.
    if (table != "Watcher") {
      EXPECT_TRUE(HasFile(table + ".dbk")) << table;
    }
  }
}

TEST_F(TableMaintenanceTest, ACleanFolderVerifiesWithoutDamageAndWithoutAWrite) {
  const auto before = Data().FileDigests();
  Controller().ActVerifyTableExecute();
  const Lines protocol = Protocol();
  // Guards the end() - 2 below, which needs at least two lines.
  ASSERT_GE(protocol.size(), 2u);
  EXPECT_EQ(Lines(protocol.end() - 2, protocol.end()), (Lines{"-", "0 beschädigte Tabellen gefunden"}));
  // More than the separator and the count shows that the log handler set in the controller's
  // constructor is at work.
  EXPECT_GT(protocol.size(), 2u) << "the engine's log lines";
  EXPECT_EQ(Data().FileDigests(), before);
}

TEST_F(TableMaintenanceTest, ADamagedTableIsFoundWithTheEngineLogAndNothingIsWritten) {
  Data().TruncateIndex("Descr");
  // Taken after the damage was done, so a difference later could only come from verifying.
  const auto before = Data().FileDigests();
  Controller().ActVerifyTableExecute();
  const Lines protocol = Protocol();
  ASSERT_GE(protocol.size(), 2u);
  EXPECT_EQ(protocol.back(), "1 beschädigte Tabelle gefunden") << ::testing::PrintToString(protocol);
  EXPECT_EQ(Data().FileDigests(), before);
}

TEST_F(TableMaintenanceTest, RepairRepairsTheDamagedTableAndReportsTheHeldOne) {
  Data().FlipHeaderByte("Descr");
  {
    // The block ends the holder before the second verify, which has to reach Watcher again.
    testkit::TableHolder holder(DefaultDataFolder(), {"Watcher"});
    ASSERT_EQ(holder.Ready(), "open");
    Controller().ActRepairTableExecute();
  }
  const Lines protocol = Protocol();
  auto has = [&](const std::string& line) { return std::find(protocol.begin(), protocol.end(), line) != protocol.end(); };
  EXPECT_TRUE(has("Tabelle Descr wurde repariert")) << ::testing::PrintToString(protocol);
  for (const std::string& table : Tables()) {
    if (table != "Descr" && table != "Watcher") {
      EXPECT_TRUE(has("Tabelle " + table + " musste nicht repariert werden")) << table;
    }
  }
  // Only the held Watcher throws; the damaged Descr is repaired without an error line.
  EXPECT_EQ(std::count_if(protocol.begin(), protocol.end(), [](const std::string& l) { return StartsWith(l, "Fehler: "); }), 1);
  // Descr is damaged and repaired, Watcher threw and counts as damaged only: 1 of 2.
  EXPECT_EQ(protocol.back(), "1 von 2 beschädigte Tabellen repariert");

  Controller().ActVerifyTableExecute();
  EXPECT_EQ(Protocol().back(), "0 beschädigte Tabellen gefunden");
  // The 1 + 2 descriptions from SetUp are all still there, so the repair lost no row.
  EXPECT_EQ(Data().Descriptions("Descr").size(), 3u);
}

TEST_F(TableMaintenanceTest, BothKindsOfDamageAreFoundAndRepairMakesTheFolderVerifyClean) {
  Data().TruncateIndex("Watcher");
  Data().FlipHeaderByte("Templates");
  Controller().ActVerifyTableExecute();
  // One table with a cut index and one with a changed header: each counts once.
  EXPECT_EQ(Protocol().back(), "2 beschädigte Tabellen gefunden");
  Controller().ActRepairTableExecute();
  const Lines repaired = Protocol();
  // The forced index rebuild makes a lost index page whole again without
  // the engine counting the table as repaired.
  EXPECT_NE(std::find(repaired.begin(), repaired.end(), "Tabelle Templates wurde repariert"), repaired.end());
  Controller().ActVerifyTableExecute();
  EXPECT_EQ(Protocol().back(), "0 beschädigte Tabellen gefunden");
  EXPECT_EQ(Data().Ids("Watcher").size(), 2u);
}

TEST_F(TableMaintenanceTest, DatFilesThatAreNoTablesFailInEveryActionAndTheLoopGoesOn) {
  // Creates a file of zero length, the other kind of file that is no table.
  std::ofstream(DefaultDataFolder() + "Empty.dat").flush();
  std::ofstream(DefaultDataFolder() + "Text.dat") << "Dies ist keine Tabelle\n";
  // The table list is read only in FormCreate, so it runs again to take in the two new files: 7 +
  // 2 = 9.
  Controller().FormCreate();
  ASSERT_EQ(Controller().TableList().size(), 9u);
  Controller().ActOptimizeTablesExecute();
  const Lines optimized = Protocol();
  EXPECT_EQ(Lines(optimized.end() - 2, optimized.end()), (Lines{"7 Tabellen optimiert", "2 Fehler"}));
  Controller().ActVerifyTableExecute();
  // Whether a table throws or is reported as damaged, it adds one to this count.
  EXPECT_EQ(Protocol().back(), "2 beschädigte Tabellen gefunden");
  Controller().ActRepairTableExecute();
  // Both files fail by throwing, which raises the damaged count but not the repaired one; the
  // seven real tables add to neither.
  EXPECT_EQ(Protocol().back(), "0 von 2 beschädigte Tabellen repariert");
  EXPECT_TRUE(HasFile("Watcher.dbk")) << "optimised with errors: the backups stay";
}

}  // namespace
}  // namespace kellerwart
