// The schema maintenance of the data module's start: upgrades of older
// tables (a table of cases: backup names, kept rows and ids, dropped and new
// columns, the fix-ups), the warning and the sibling-tool wait, a creation
// script that fails part-way, an interrupted upgrade finished at the next
// start, and tables that are damaged or held elsewhere.
#include "app/data/database_schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/data/data_test_fixture.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/storage/engine_error.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Rebuilds the line the fake dialogs log for the upgrade warning: kind, title, text and buttons,
// separated by bars. The text comes from DatabaseSchema itself, so only the first test below pins
// its wording.
std::string Warning(const std::string& table, const std::string& backup) {
  return "Message(Warning|Datenbankaktualisierung notwendig|" + DatabaseSchema::UpgradeWarningText(table, backup) +
         "|Ok)";
}

// The log line for the message shown while the sibling tool is running, in the same format as
// Warning.
const std::string kSiblingMessage = std::string("Message(Error|Quendel ist gestartet|") +
                                    DatabaseSchema::kSiblingToolText + "|Ok)";

// Each test seeds old tables into the folder, queues one answer for each dialog it expects, and
// runs a start. The results are read after Close, from the tables on disk.
class UpgradeTest : public DataModuleTest {
 protected:
  void OpenAndClose() {
    Open();
    Close();
  }
};

TEST_F(UpgradeTest, TheWarningNamesBothTablesWithItsBlankLine) {
  EXPECT_EQ(DatabaseSchema::UpgradeWarningText("Watcher", "Watcher_Old_1"),
            "Die Struktur der Datenbanktabelle »Watcher« hat sich geändert. Die alte Tabelle wird nun in "
            "»Watcher_Old_1« umbenannt und der Inhalt in eine neu erstellte Tabelle der neuen Datenbankstruktur "
            "übertragen!\r\rDieser Vorgang kann einige Zeit dauern und darf nicht unterbrochen werden!");
}

// The full path of one upgrade: the warning, the hourglass, the copy into the new structure and
// the old table kept as a backup. Reading both tables afterwards shows that rows were copied, not
// moved.
TEST_F(UpgradeTest, AWatcherOfVersion5KeepsEveryRowAndIdAndLosesItsOldColumn) {
  Seed(TestScript("Watcher_v5.sql"));
  SeedWatcherRows(3, true);
  // Gives just one row a folder, so the check below tells a copied value from a NULL that was
  // there before.
  Seed("UPDATE Watcher SET WatcherCatId='{K}' WHERE Id='{W2}'");
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  OpenAndClose();
  EXPECT_EQ(dialogs_.Log(), Lines{Warning("Watcher", "Watcher_Old_1")});
  EXPECT_EQ(ui_.log, (Lines{"Hourglass", "DefaultCursor"}));
  EXPECT_EQ(TableVersion("Watcher"), 6);
  EXPECT_EQ(TableVersion("Watcher_Old_1"), 5);
  // Version 0 stands for a table that does not exist: the temporary table has to be gone after the
  // swap.
  EXPECT_EQ(TableVersion("Watcher_Upgrade"), 0);
  EXPECT_EQ(Rows("Watcher", "Title"), (Lines{"{W1}|Artikel 1", "{W2}|Artikel 2", "{W3}|Artikel 3"}));
  EXPECT_EQ(Rows("Watcher", "WatcherCatId"), (Lines{"{W1}|NULL", "{W2}|{K}", "{W3}|NULL"}));
  EXPECT_EQ(Rows("Watcher", "eBayPlus"), (Lines{"{W1}|NULL", "{W2}|NULL", "{W3}|NULL"})) << "a new column is NULL";
  EXPECT_EQ(Rows("Watcher_Old_1", "Obsolet"), (Lines{"{W1}|alt", "{W2}|alt", "{W3}|alt"}));
  Open();
  // This query has no persistent fields, so its columns come from the table once it opens. The
  // check is repeated after ItemIdExistsInWatcher, which opens the query and leaves it open.
  EXPECT_EQ(db->QryWatcherFindByItemId.FindField("Obsolet"), nullptr);
  EXPECT_TRUE(db->ItemIdExistsInWatcher("2"));
  EXPECT_EQ(db->QryWatcherFindByItemId.FindField("Obsolet"), nullptr);
}

TEST_F(UpgradeTest, TheBackupNameTakesTheFirstFreeNumber) {
  // Takes the name Watcher_Old_1 before the start by running the same script under that name. The
  // next free number is then 2, and the older backup stays in place.
  Seed(ScriptForTableName(TestScript("Watcher_v5.sql"), "Watcher", "Watcher_Old_1"));
  Seed(TestScript("Watcher_v5.sql"));
  SeedWatcherRows(1, true);
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  OpenAndClose();
  EXPECT_EQ(dialogs_.Log(), Lines{Warning("Watcher", "Watcher_Old_2")});
  EXPECT_EQ(TableVersion("Watcher_Old_2"), 5);
  EXPECT_EQ(Rows("Watcher", "Title"), Lines{"{W1}|Artikel 1"});
}

TEST_F(UpgradeTest, AWatcherOfVersion1GetsTheGermanSiteInEveryRow) {
  for (bool with_site : {false, true}) {
    SCOPED_TRACE(with_site ? "with Plattform" : "without Plattform");
    // Both variants use the same folder, so it is emptied first; otherwise the second round would
    // find the upgraded table and the backup of the first.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::string script = TestScript("Watcher_v1.sql");
    if (with_site) script.replace(script.find("Shop BOOLEAN,"), 0, "Plattform Char(50),\n");
    Seed(script);
    SeedWatcherRows(2);
    // A value that differs from the expected one: EBAY-DE in the result then proves that the
    // fix-up overwrites an existing site and does not just fill empty ones.
    if (with_site) Seed("UPDATE Watcher SET Plattform='EBAY-AT'");
    dialogs_.QueueMessage(plat::MessageResult::Ok);
    OpenAndClose();
    EXPECT_EQ(TableVersion("Watcher"), 6);
    EXPECT_EQ(Rows("Watcher", "Plattform"), (Lines{"{W1}|EBAY-DE", "{W2}|EBAY-DE"}));
  }
}

TEST_F(UpgradeTest, OldTemplatesGetTheSiteOfTheirCountry) {
  // The same four countries go into both versions. From version 2, France and the missing country
  // both become Germany, and each row gets the matching site. From version 3, countries and sites
  // come over unchanged, so T2 keeps its NULL site although its country is Austria.
  const struct {
    const char* script;
    Lines countries, sites;
  } cases[] = {
      {"Templates_v2.sql",
       {"{T1}|Deutschland (DE)", "{T2}|Österreich (AT)", "{T3}|Schweiz (CH)", "{T4}|Deutschland (DE)"},
       {"{T1}|EBAY-DE", "{T2}|EBAY-AT", "{T3}|EBAY-CH", "{T4}|EBAY-DE"}},
      {"Templates_v3.sql",
       {"{T1}|Frankreich (FR)", "{T2}|Österreich (AT)", "{T3}|Schweiz (CH)", "{T4}|NULL"},
       {"{T1}|EBAY-FR", "{T2}|NULL", "{T3}|NULL", "{T4}|NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    Seed(TestScript(c.script));
    Seed("INSERT INTO Templates (Id, Country) VALUES ('{T1}', 'Frankreich (FR)');"
         "INSERT INTO Templates (Id, Country) VALUES ('{T2}', 'Österreich (AT)');"
         "INSERT INTO Templates (Id, Country) VALUES ('{T3}', 'Schweiz (CH)');"
         "INSERT INTO Templates (Id) VALUES ('{T4}')");
    // Only this script's table is given a site, and only in T1; it has to survive the upgrade.
    if (std::string(c.script) == "Templates_v3.sql") Seed("UPDATE Templates SET Plattform='EBAY-FR' WHERE Id='{T1}'");
    dialogs_.QueueMessage(plat::MessageResult::Ok);
    // The counter would otherwise carry over from the case before.
    probe_.asked = 0;
    OpenAndClose();
    EXPECT_EQ(TableVersion("Templates"), 4);
    EXPECT_EQ(Rows("Templates", "Country"), c.countries);
    EXPECT_EQ(Rows("Templates", "Plattform"), c.sites);
    EXPECT_EQ(probe_.asked, 0) << "only the watch list waits for the sibling tool";
  }
}

TEST_F(UpgradeTest, ANewerTableIsLeftAlone) {
  std::string newer = BuiltinScript("Watcher");
  // Both texts are 20 characters long, so exactly the version number changes, from 6 to 7. No
  // answer is queued, because a newer table must not lead to any dialog.
  newer.replace(newer.find("USER MAJOR VERSION 6"), 20, "USER MAJOR VERSION 7");
  Seed(newer);
  SeedWatcherRows(1);
  OpenAndClose();
  EXPECT_TRUE(dialogs_.Log().empty());
  EXPECT_EQ(TableVersion("Watcher"), 7);
  EXPECT_EQ(TableVersion("Watcher_Old_1"), 0);
}

TEST_F(UpgradeTest, TheWatchListWaitsWhileTheSiblingToolRuns) {
  Seed(TestScript("Watcher_v5.sql"));
  // The probe is asked again after each message until it answers false: three questions, but only
  // two messages.
  probe_.answers = {true, true, false};
  // One answer for the upgrade warning and two for the sibling messages.
  for (int i = 0; i < 3; ++i) dialogs_.QueueMessage(plat::MessageResult::Ok);
  OpenAndClose();
  EXPECT_EQ(dialogs_.Log(), (Lines{Warning("Watcher", "Watcher_Old_1"), kSiblingMessage, kSiblingMessage}));
  EXPECT_EQ(probe_.asked, 3);
  EXPECT_EQ(TableVersion("Watcher"), 6);
}

TEST_F(UpgradeTest, AnInterruptedUpgradeIsFinishedOrUndoneAtTheNextStart) {
  // The copy was complete when Watcher was renamed: the temporary table
  // becomes Watcher. A temporary table beside Watcher is left-over work.
  Seed(ScriptForTableName(TestScript("Watcher_v5.sql"), "Watcher", "Watcher_Old_1"));
  // Together with the backup above, this is the folder as an interruption between the two renames
  // leaves it: old and temporary table are there, Watcher is missing.
  Seed(ScriptForTableName(BuiltinScript("Watcher"), "Watcher", "Watcher_Upgrade"));
  Seed("INSERT INTO Watcher_Upgrade (Id) VALUES ('{W1}')");
  OpenAndClose();
  EXPECT_EQ(TableVersion("Watcher_Upgrade"), 0);
  EXPECT_EQ(Rows("Watcher", "Id"), Lines{"{W1}|{W1}"});
  // Now the temporary table is empty and stands beside a complete Watcher. If it were wrongly
  // taken over, row W1 would be lost, which the check below would show.
  Seed(ScriptForTableName(BuiltinScript("Watcher"), "Watcher", "Watcher_Upgrade"));
  OpenAndClose();
  EXPECT_EQ(TableVersion("Watcher_Upgrade"), 0);
  EXPECT_EQ(Rows("Watcher", "Id"), Lines{"{W1}|{W1}"});
  EXPECT_TRUE(dialogs_.Log().empty());
}

using CreateTableTest = DataModuleTest;

// A creation script has several statements. When a later one fails, the table made by an earlier
// one has to go too, or the next start would take it for a finished table.
TEST_F(CreateTableTest, AScriptFailingAfterItsTableLeavesNoTable) {
  CreationScripts scripts = BuiltinCreationScripts();
  std::string& descr = scripts.front().text;
  ASSERT_EQ(scripts.front().table, "Descr");
  // Makes the index refer to a column that does not exist, so CREATE TABLE succeeds and the
  // statement after it fails.
  descr.replace(descr.find("ON Descr (WatcherId)"), 20, "ON Descr (Missing)");
  EXPECT_THROW(Open(scripts), nimbra::ENIMBRAEngineError);
  // The module that failed to open is destroyed before the folder is examined.
  db.reset();
  EXPECT_EQ(TableVersion("Descr"), 0);
  EXPECT_TRUE(FolderFiles().empty() || FolderFiles() == Lines{"nimbra.lck"});
  // The built-in scripts now run in the same folder, which shows that nothing left over blocks a
  // normal creation.
  Open();
  Close();
  EXPECT_EQ(TableVersion("Descr"), 1);
  EXPECT_TRUE(fs::exists(folder_ + "Descr.idx"));
}

}  // namespace
}  // namespace hammerlook

namespace hammerlook {
namespace {

// Starts from a healthy, complete set of tables, made by one ordinary start. Each test then spoils
// one table and checks that the start is refused.
class DamagedTableTest : public DataModuleTest {
 protected:
  DamagedTableTest() {
    Open();
    Close();
  }
  // The table files by name, as size and hash (the lock file changes with
  // every open).
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> files;
    for (const std::string& name : FolderFiles()) {
      if (name == "nimbra.lck") continue;
      const std::string bytes = testkit::ReadFile(folder_ + name);
      files[name] = std::to_string(bytes.size()) + "/" + std::to_string(std::hash<std::string>{}(bytes));
    }
    return files;
  }
  // The start fails with a message naming the table and the engine's code;
  // no file changes.
  void ExpectRefusedStart(const std::string& table, const std::string& code) {
    const auto before = Snapshot();
    // Stays empty if the start succeeds; the search for the table name then fails, so an
    // unexpected success does not go unnoticed.
    std::string message;
    try {
      Open();
    } catch (const plat::Exception& e) {
      message = e.what();
    }
    db.reset();
    EXPECT_NE(message.find(table), std::string::npos) << message;
    EXPECT_NE(message.find(code), std::string::npos) << message;
    EXPECT_EQ(Snapshot(), before);
  }
};

TEST_F(DamagedTableTest, ADamagedOrForeignWatcherStopsTheStartAndChangesNothing) {
  const std::string original = testkit::ReadFile(folder_ + "Watcher.dat");
  std::string foreign = original;
  // Replaces 16 bytes from offset 9 and keeps the file's length, so only the content tells it
  // apart from the original.
  foreign.replace(9, 16, std::string(16, '\x5A'));  // the file signature
  std::string damaged = original;
  damaged.resize(300);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"text", "Das ist keine Tabelle.\n"}, {"foreign signature", foreign}, {"cut header", damaged}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the whole file, so damage does not add up from one case to the next.
    testkit::WriteFile(folder_ + "Watcher.dat", c.bytes);
    ExpectRefusedStart("Watcher", "NIMBRA Engine Error");
  }
}

TEST_F(DamagedTableTest, AMissingIndexIsRebuiltButAnUnreadableOneIsAnError) {
  testkit::WriteFile(folder_ + "Watcher.idx", "kein Index");
  ExpectRefusedStart("Watcher", "NIMBRA Engine Error");
  // With the file gone instead of unreadable, the start succeeds, and the insert and the lookup
  // show that the table can be used again.
  std::filesystem::remove(folder_ + "Watcher.idx");
  Open();
  Exec("INSERT INTO Watcher (Id, ItemId) VALUES ('{A}', '1')");
  EXPECT_TRUE(db->ItemIdExistsInWatcher("1"));
  Close();
  EXPECT_TRUE(std::filesystem::exists(folder_ + "Watcher.idx"));
}

TEST_F(DamagedTableTest, AFolderTableWithoutItsNameColumnStopsTheStart) {
  // Both files have to go first, so that the table can be created anew under the same name, this
  // time without Txt.
  for (const char* ext : {".dat", ".idx"}) std::filesystem::remove(folder_ + "WatcherCat" + ext);
  Seed("CREATE TABLE WatcherCat (Id CHAR(38), ParentId CHAR(38), UNIQUE PRIMARY KEY (Id))");
  // The message has to name the missing column; the folder query of the start sorts by it.
  ExpectRefusedStart("Txt", "");
}

}  // namespace
}  // namespace hammerlook
