// The start sequence and the exclusive check on real data folders: the
// caption, the data folder by the settings-path rule and its fallback, the
// table list, the "in use" message, no lock while idle, and help.
#include "dbtool/control/main_controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dbtool/testkit/kellerwart_fixture.h"
#include "dbtool/testkit/table_holder.h"

namespace kellerwart {
namespace {

using Names = std::vector<std::string>;

class StartTest : public testkit::KellerwartTest {
 protected:
  void WritePfad(const std::string& value) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // controller reads it.
    std::ofstream(ProgramFolder() + "Pfad.ini") << "[Pfad]\r\nIni=" << value << "\r\n";
  }
};

// The form in which the dialog recorder logs a message: kind, title, text and buttons, split by
// "|". The tests compare it whole, so a change to any of the texts shows up here.
const char* const kInUseMessage =
    "Message(Error|Datenbank in Verwendung|Der Datenbank-Manager benötigt exklusiven Zugriff auf die "
    "Datenbank.\r\rEs wurde festgestellt, dass die Datenbank derzeit noch von einem Anwender verwendet "
    "wird. \r\rBitte stellen Sie sicher, alle Anwender sowohl Hammerlook Pro als auch Quendel "
    "vollständig beendet haben.|Ok)";

TEST_F(StartTest, TheCaptionCarriesTheProductVersion) {
  Controller().FormCreate();
  EXPECT_EQ(Controller().Caption(), "Datenbank-Manager für Hammerlook 8.40");
}

TEST_F(StartTest, TheDataFolderFollowsHammerlooksRule) {
  struct Case {
    const char* pfad;  // nullptr: no "Pfad.ini"
    std::string folder;
  };
  // No file means the default folder, "*" the program folder, and a backslash path after "*" a
  // folder below it, given back with "/".
  const Case cases[] = {
      {nullptr, DefaultDataFolder()},
      {"*", ProgramFolder()},
      {"*\\Sub", ProgramFolder() + "Sub/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pfad ? c.pfad : "(no Pfad.ini)");
    // Clears away the file of the case before; remove does not raise when there is none.
    std::filesystem::remove(ProgramFolder() + "Pfad.ini");
    if (c.pfad) WritePfad(c.pfad);
    // A fresh controller for each case, so that no name or folder carries over from the last one.
    TQDKController controller({dialogs_, ui_, shell_}, view_, ProgramFolder());
    controller.FormCreate();
    EXPECT_EQ(controller.DataFolder(), c.folder);
    EXPECT_EQ(controller.IniFileName(), c.folder + "Hammerlook.ini");
    EXPECT_TRUE(std::filesystem::is_directory(c.folder)) << "made with its parents";
  }
}

TEST_F(StartTest, AFolderThatCannotBeMadeFallsBackToTheProgramFolder) {
  // Root may create any folder: a path below a regular file never can be one.
  std::ofstream(dir_.path() + "/plain") << "x";
  // Set before FormCreate, which looks up the folder. Making "plain/data" then fails because
  // "plain" is a file, and LocateSettingsFile falls back.
  testkit::ScopedEnv data("XDG_DATA_HOME", dir_.path() + "/plain/data");
  Controller().FormCreate();
  EXPECT_EQ(Controller().IniFileName(), ProgramFolder() + "Hammerlook.ini");
  EXPECT_EQ(Controller().DataFolder(), ProgramFolder());
  EXPECT_TRUE(Controller().TableList().empty());
}

TEST_F(StartTest, TheTableListLeavesOutOldCopies) {
  Data().LeaveOldTables();
  // The two renames change only the case of letters: an old copy must still be left out and a
  // ".DAT" table still be listed.
  std::filesystem::rename(DefaultDataFolder() + "Watcher_Old_1.dat", DefaultDataFolder() + "WATCHER_Old_1.dat");
  std::filesystem::rename(DefaultDataFolder() + "Templates.dat", DefaultDataFolder() + "Templates.DAT");
  ASSERT_TRUE(std::filesystem::exists(DefaultDataFolder() + "Watcher_Old_2.dat"));
  Controller().FormCreate();
  // The order counts as well, since the maintenance actions walk the list as it stands.
  EXPECT_EQ(Controller().TableList(),
            (Names{"Descr", "DescrArchive", "Templates", "TemplatesCat", "Watcher", "WatcherArchive", "WatcherCat"}));
}

TEST_F(StartTest, AnIdleKellerwartHoldsNoLockAndNoOpenTable) {
  Data();
  EXPECT_TRUE(Start());
  EXPECT_TRUE(dialogs_.Log().empty());
  // FormShow has just had Watcher open exclusively; this shows that it let go again.
  EXPECT_FALSE(testkit::AnyLockHeld(DefaultDataFolder(), "Watcher"));
  // Another process can now hold the table exclusively.
  {
    testkit::TableHolder holder(DefaultDataFolder(), {"Watcher"});
    EXPECT_EQ(holder.Ready(), "open");
  }
  // The holder is gone by now, so verifying can reach Watcher; neither table may stay locked once
  // the action has returned.
  Controller().ActVerifyTableExecute();
  EXPECT_FALSE(testkit::AnyLockHeld(DefaultDataFolder(), "Watcher"));
  EXPECT_FALSE(testkit::AnyLockHeld(DefaultDataFolder(), "Descr"));
}

TEST_F(StartTest, WatcherInUseOrMissingGivesTheInUseMessage) {
  Data();
  {
    testkit::TableHolder holder(DefaultDataFolder(), {"Watcher"});
    ASSERT_EQ(holder.Ready(), "open");
    // The answer is queued before Start, as the message comes up during it.
    dialogs_.QueueMessage(plat::MessageResult::Ok);
    EXPECT_FALSE(Start());
    EXPECT_EQ(dialogs_.Log(), (Names{kInUseMessage}));
  }
  EXPECT_FALSE(testkit::AnyLockHeld(DefaultDataFolder(), "Watcher"));
  // Emptied so that the second comparison sees only the message of the second check.
  dialogs_.ClearLog();
  // With its files gone Watcher cannot be opened at all, and FormShow treats that like a table in
  // use.
  for (const char* extension : {".dat", ".idx"}) std::filesystem::remove(DefaultDataFolder() + "Watcher" + extension);
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  EXPECT_FALSE(Controller().FormShow());
  EXPECT_EQ(dialogs_.Log(), (Names{kInUseMessage}));
}

TEST_F(StartTest, AMissingOrUnusableDataFolderNeverCrashes) {
  // The data folder is a regular file: the fallback, then the check's message.
  std::filesystem::create_directories(DefaultDataFolder().substr(0, DefaultDataFolder().size() - 16));
  // Without its trailing "/" the folder's path serves as a file name, so the folder can no longer
  // be made there.
  std::ofstream(DefaultDataFolder().substr(0, DefaultDataFolder().size() - 1)) << "x";
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  EXPECT_FALSE(Start());
  EXPECT_EQ(Controller().DataFolder(), ProgramFolder());
  // The fallback folder holds no Watcher, so the exclusive open fails and brings up the message.
  EXPECT_EQ(dialogs_.Log(), (Names{kInUseMessage}));
}

TEST_F(StartTest, HelpOpensContext33) {
  Controller().ActHelpExecute();
  EXPECT_EQ(shell_.log, (Names{"OpenHelp(33)"}));
}

}  // namespace
}  // namespace kellerwart
