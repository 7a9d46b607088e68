/*
 * Drives AppLifecycle through start, show and close with fake ports and modules that write their
 * calls into one shared log. The order of that log is the main evidence, together with the
 * settings file and folders left on disk. Each case builds its own lifecycle in a temporary user
 * folder, so nothing carries over between cases.
 */
#include "app/control/app_lifecycle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/control/fake_modules.h"
#include "app/core/vlm_globals.h"
#include "testkit/fake_clock.h"
#include "testkit/fake_dialogs.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

// A fresh HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR, and fakes.
class LifecycleTest : public testing::Test {
 protected:
  // user_ is built from dir_, so dir_ must stay declared before it. The program folder is left
  // without html_detail, which sends Start to its fallback detail text.
  LifecycleTest() : user_(dir_.path()) {
    std::filesystem::create_directories(dir_.path() + "/prog");
  }

  // The program folder ends in a slash because Start appends "html_detail/..." to it directly.
  // With fail_open the fake database raises when it is opened.
  std::unique_ptr<AppLifecycle> Make(bool fail_open = false) {
    auto app = std::make_unique<AppLifecycle>(AppPorts{dialogs_, shell_, ui_, clock_},
                                              FakeModules(log_, fail_open), dir_.path() + "/prog/");
    app->CloseDispatcher = [this] { log_.Add("CloseDispatcher"); };
    app->ApplyDisplayOptions = [this] { log_.Add("ApplyDisplayOptions"); };
    return app;
  }
  std::string Folder() const { return dir_.path() + "/data/Velmora/Hammerlook Pro/"; }
  std::string Ini() const { return Folder() + "Hammerlook.ini"; }

  testkit::TempDir dir_;
  testkit::ScopedUserDirs user_;
  testkit::FakeClock clock_;
  testkit::FakeDialogs dialogs_;
  testkit::FakeShell shell_;
  testkit::FakeUi ui_;
  CallLog log_;
};

// The inner block destroys the lifecycle before the log is compared, so the two Destroy entries
// are part of the expected order.
TEST_F(LifecycleTest, StartAndCloseRunInOrderAndAFirstStartCreatesTheSettings) {
  {
    auto app = Make();
    app->Start();
    EXPECT_EQ(app->IniFileName(), Ini());
    EXPECT_TRUE(std::filesystem::is_directory(Folder()));
    EXPECT_EQ(app->Caption(), "Hammerlook - Suche und Beobachtung von eBay-Auktionen");
    EXPECT_TRUE(app->frame().State().FEnabled);
    // The three lines of the fallback text, since no Standard.html exists.
    EXPECT_EQ(app->DetailTemplate().size(), 3u);
    app->Close();
  }
  EXPECT_EQ(log_.calls, (std::vector<std::string>{
                            "CreateMarketplace", "CreateDatabase", "OpenDatabase",
                            "FillTreeWatcherCat", "FillTreeTemplatesCat", "FillCbxCategories",
                            "ApplyDisplayOptions", "CheckBackUp",  // backup time "at start"
                            "CancelRunningWork", "CloseDispatcher", "StopPictureDownload",
                            "PostWatcherEdits", "CloseDatabase", "DestroyDatabase",
                            "DestroyMarketplace"}));
  TvlmIniFile ini(Ini());
  EXPECT_EQ(ini.ReadString("Version", "ProductVersion", ""), GetVersionInfoString("ProductVersion"));
  // The default -1 tells a missing key from a stored 0.
  EXPECT_EQ(ini.ReadInteger("FrmMain", "Ribbon", -1), 0);
}

TEST_F(LifecycleTest, AFileWithoutProductVersionIsDeletedAndNotUsed) {
  std::filesystem::create_directories(Folder());
  // There is no Version section, so Start removes the file before reading any of it. Had it been
  // read, Ribbon and CbxSearchText could show up in the state checked below.
  testkit::WriteFile(Ini(), "[FrmMain]\nRibbon=2\n[CbxSearchText]\n0=alt\n[Keep]\nx=1\n");
  auto app = Make();
  app->Start();
  EXPECT_EQ(app->frame().State().active_tab, 0);
  EXPECT_TRUE(app->settings().search_text.Entries().empty());
  app->Close();
  // Close has written a new file by now; a surviving Keep section would mean the old content was
  // carried over.
  EXPECT_FALSE(TvlmIniFile(Ini()).SectionExists("Keep"));
}

// Only Details.html is created; removing the absent Description.html must not raise.
TEST_F(LifecycleTest, DetailFilesAreGoneAfterCloseEvenWhenNeverWritten) {
  auto app = Make();
  app->Start();
  testkit::WriteFile(Folder() + "Details.html", "x");
  app->Close();
  EXPECT_FALSE(std::filesystem::exists(Folder() + "Details.html"));
  EXPECT_FALSE(std::filesystem::exists(Folder() + "Description.html"));
}

TEST_F(LifecycleTest, AWriteFailureShowsOneErrorAndStillClosesTheDatabase) {
  auto app = Make();
  app->Start();
  app->info().options().RadBackupStart = false;
  app->info().options().RadBackupEnd = true;
  // The settings file's place becomes a folder, so the rename fails.
  std::filesystem::remove(Ini());
  // The child "x" keeps the folder from being empty, so a rename cannot replace it.
  std::filesystem::create_directories(Ini() + "/x");
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  // Drops the calls made by Start, leaving those of Close.
  log_.calls.clear();
  app->Close();
  // Just the failed WriteSettings reports. The day of the last backup does not change here, so
  // Close does not try to write to the blocked path again.
  ASSERT_EQ(dialogs_.Log().size(), 1u);
  EXPECT_EQ(dialogs_.Log()[0].rfind("Message(Error|", 0), 0u);
  EXPECT_NE(std::find(log_.calls.begin(), log_.calls.end(), "CloseDatabase"), log_.calls.end());
  // The closing backup comes after CloseDatabase, and the lifecycle still exists, so no Destroy
  // entry follows.
  EXPECT_EQ(log_.calls.back(), "CheckBackUp");
}

TEST_F(LifecycleTest, AStartExceptionReleasesWhatWasOpenedAndRaises) {
  auto app = Make(/*fail_open=*/true);
  // The marketplace and database modules exist by then, but the database never counts as open.
  // Resetting the lifecycle destroys them, the marketplace last.
  EXPECT_THROW(app->Start(), plat::EDatabaseError);
  app.reset();
  EXPECT_EQ(log_.calls.back(), "DestroyMarketplace");
}

TEST_F(LifecycleTest, AnUncreatableSettingsFolderFailsTheStartAndWritesNothing) {
  // With a plain file in place of the data folder, no folder can be created below it. Start gives
  // up before it asks the factory for the marketplace or database, hence the empty log.
  std::filesystem::remove_all(user_.data());
  testkit::WriteFile(user_.data(), "a file where the folder should be");
  auto app = Make();
  EXPECT_THROW(app->Start(), plat::Exception);
  EXPECT_TRUE(log_.calls.empty());
}

TEST_F(LifecycleTest, WeeklyUpdateCheckRule) {
  auto app = Make();
  app->Start();
  const plat::TDateTime now = clock_.NowLocal();
  // Values are days: 1.0 / 86400 is one second, so the third case is just over the limit of 7.0
  // and runs, while the second sits on it and does not.
  struct Case {
    const char* label;
    bool option;
    plat::TDateTime last;
    bool runs;
  } cases[] = {
      {"no stored date (now)", true, now, false},
      {"exactly 7 days", true, now - 7.0, false},
      {"7 days + 1 s", true, now - 7.0 - 1.0 / 86400, true},
      {"option off", false, now - 30.0, false},
  };
  for (const Case& c : cases) {
    // Set after Start, which would otherwise load its own values over them.
    app->info().options().ChkAutoCheckUpdates = c.option;
    app->settings().FDatLastUpdateCheck = c.last;
    EXPECT_EQ(app->Show(), c.runs) << c.label;
    // The stored date moves to now only when a check is due; otherwise it must stay as it was.
    EXPECT_DOUBLE_EQ(app->settings().FDatLastUpdateCheck, c.runs ? now : c.last) << c.label;
  }
  app->Close();
}

}  // namespace
}  // namespace hammerlook
