/*
 * Checks the backup service against real files in temporary folders, first alone and then inside
 * the full lifecycle. Expected archives are compared with the listing of the external unzip
 * program, so the writer is not judged only by its own reader. A fake clock fixes archive names
 * and due dates, and fake dialogs record each message and supply the queued answers. The first
 * fixture calls the service directly; the second shows how LastBackup travels through the settings
 * file from one run to the next.
 */
#include "app/control/backup_service.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>

#include "app/control/app_lifecycle.h"
#include "app/core/backup_rules.h"
#include "app/core/vlm_ini_file.h"
#include "platform/ui/error_display.h"
#include "platform/zip/zip_archive.h"
#include "testkit/child.h"
#include "testkit/fake_clock.h"
#include "testkit/fake_dialogs.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

using testkit::FolderListing;
using plat::EncodeDate;
using plat::EncodeTime;
using plat::MessageResult;

// The order matters: this is the sequence expected in the archive as well as the set of files the
// fixtures create.
const std::vector<std::string> kSeventeen = {
    "Hammerlook.ini",   "Descr.dat",          "Descr.idx",          "Descr.blb",
    "Templates.dat",    "Templates.idx",      "TemplatesCat.dat",   "TemplatesCat.idx",
    "Watcher.dat",      "Watcher.idx",        "WatcherCat.dat",     "WatcherCat.idx",
    "WatcherArchive.dat", "WatcherArchive.idx", "DescrArchive.dat", "DescrArchive.idx",
    "DescrArchive.blb"};

// 2026-01-05 is a Monday.
const plat::TDateTime kMonday = EncodeDate(2026, 1, 5);

// The entry names as `unzip -l` lists them, in archive order.
std::vector<std::string> UnzipListing(const std::string& archive) {
  // Quoted because the archive names contain spaces.
  const std::string command = "unzip -l '" + archive + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {"popen failed"};
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  // A non-zero exit of unzip fails the test and prints its output; the parsing below still runs.
  EXPECT_EQ(::pclose(pipe), 0) << output;
  // Between the two dashed rules: "  Length  Date  Time  Name".
  std::vector<std::string> names;
  std::istringstream lines(output);
  int rules = 0;
  for (std::string line; std::getline(lines, line);) {
    // The first rule raises the count to 1 and opens the name section, the second makes it 2. The
    // title lines before and the totals after are thus left out.
    if (line.rfind("---", 0) == 0) {
      ++rules;
      continue;
    }
    if (rules != 1) continue;
    std::istringstream fields(line);
    std::string length, date, time, name;
    fields >> length >> date >> time;
    // Takes the rest of the line after the blanks, so a name with spaces stays whole.
    std::getline(fields >> std::ws, name);
    names.push_back(name);
  }
  return names;
}

// A settings folder with the settings file and the table files of a
// complete database, a backup folder, the options and the fakes.
class BackupTest : public testing::Test {
 protected:
  // Settings() and Target() read dir_, which is built earlier because it is declared first.
  BackupTest() : zone_("Europe/Berlin") {
    std::filesystem::create_directories(Settings());
    std::filesystem::create_directories(Target());
    for (const std::string& name : kSeventeen) {
      testkit::WriteFile(Settings() + name, "content of " + name + std::string(3000, 'x'));
    }
    options_.ChkBackup = true;
    options_.EdtBackup = Target();
    // Confirmation is off by default here, so a case that wants the question has to turn it on.
    options_.ChkConfirmBackup = false;
    clock_.SetNowLocal(kMonday + EncodeTime(10, 30, 15, 0));
  }

  std::string Settings() const { return dir_.path() + "/settings/"; }
  std::string Target() const { return dir_.path() + "/backup"; }
  std::string ArchiveAt(plat::TDateTime now) const { return BackupArchiveName(Target(), now); }
  std::string Archive() { return ArchiveAt(clock_.NowLocal()); }
  // Makes a new service for each call, so nothing but the fixture's options, files and clock can
  // connect two backups. The service refers to these members, and a change to them before the call
  // takes effect.
  BackupService Service() {
    return BackupService({options_, settings_file_, dialogs_, ui_, clock_});
  }

  testkit::TempDir dir_;
  testkit::ScopedTimeZone zone_;
  testkit::FakeClock clock_;
  testkit::FakeDialogs dialogs_;
  testkit::FakeUi ui_;
  Options options_;
  // Its initializer calls Settings(), so it too depends on dir_ being declared earlier.
  std::string settings_file_ = Settings() + "Hammerlook.ini";
};

TEST_F(BackupTest, ACompleteBackupHoldsTheSeventeenFilesInOrderAndSaysWhere) {
  dialogs_.QueueMessage(MessageResult::Ok);
  Service().BackUpDataBase();

  // Date and time come from the fake clock, 10:30:15 on the Monday; the time is joined with dashes
  // in the name.
  const std::string archive = Target() + "/Hammerlook Pro 2026-01-05 10-30-15.zip";
  EXPECT_EQ(FolderListing(Target()), std::vector<std::string>{"Hammerlook Pro 2026-01-05 10-30-15.zip"});
  EXPECT_EQ(UnzipListing(archive), kSeventeen);
  EXPECT_EQ(dialogs_.Log(), std::vector<std::string>{
                                "Message(Information|Datensicherung abgeschlossen|Die Datenbank "
                                "wurde nach " + archive + " gesichert.|Ok)"});
  // Only the day is kept: the backup ran at 10:30:15, yet the value equals midnight of that
  // Monday.
  EXPECT_EQ(options_.LastBackup, kMonday);
  // The wait cursor is gone before the message shows.
  EXPECT_EQ(ui_.log, (std::vector<std::string>{"Hourglass", "DefaultCursor"}));
}

TEST_F(BackupTest, WithoutInfoOptionACompleteBackupIsSilent) {
  // This option governs the message alone; LastBackup is still recorded.
  options_.ChkInfoAfterBackup = false;
  Service().BackUpDataBase();
  EXPECT_TRUE(dialogs_.Log().empty());
  EXPECT_EQ(options_.LastBackup, kMonday);
  EXPECT_EQ(plat::zip::CountZipEntries(Archive()), kCompleteBackupEntryCount);
}

TEST_F(BackupTest, AMissingTableFileGivesTheIncompleteMessageAndKeepsTheArchive) {
  // A date other than the default, so that an unwanted change or reset would be noticed.
  options_.LastBackup = kMonday - 10;
  // One file fewer gives 16 entries instead of 17, which is enough for the error message.
  std::filesystem::remove(Settings() + "WatcherCat.idx");
  dialogs_.QueueMessage(MessageResult::Ok);
  Service().BackUpDataBase();
  EXPECT_EQ(dialogs_.Log(), std::vector<std::string>{
                                "Message(Error|Fehler bei der Datensicherung!|Es konnten nicht "
                                "alle Dateien gesichert werden.|Ok)"});
  std::vector<std::string> sixteen = kSeventeen;
  sixteen.erase(std::find(sixteen.begin(), sixteen.end(), "WatcherCat.idx"));
  EXPECT_EQ(UnzipListing(Archive()), sixteen);
  // The attempt does not count as a backup, although its archive stays in the folder.
  EXPECT_EQ(options_.LastBackup, kMonday - 10);
}

TEST_F(BackupTest, AMissingOrInvalidFolderGivesItsMessageAndWritesNothing) {
  testkit::WriteFile(dir_.file("a-file"), "not a folder");
  // Three ways to fail the folder check: no path set, a path that does not exist, and a path that
  // leads to a file.
  for (const std::string& folder : {std::string(), dir_.file("missing"), dir_.file("a-file")}) {
    options_.EdtBackup = folder;
    dialogs_.ClearLog();
    dialogs_.QueueMessage(MessageResult::Ok);
    Service().BackUpDataBase();
    EXPECT_EQ(dialogs_.Log(), std::vector<std::string>{
                                  "Message(Error|Fehlendes oder ungültiges "
                                  "Sicherungsverzeichnis|Bitte stellen Sie unter "
                                  "Einstellungen/Datensicherung ein gültiges Verzeichnis ein.|Ok)"})
        << folder;
  }
  // The service returns before the wait cursor is set.
  EXPECT_TRUE(ui_.log.empty());
  EXPECT_TRUE(FolderListing(Target()).empty());
  EXPECT_EQ(options_.LastBackup, 0);
}

// Archive names are exact to the second and the clock stands still, so both runs use the same name
// and the second archive takes the place of the first.
TEST_F(BackupTest, TwoBackupsInOneSecondLeaveOneCompleteArchive) {
  options_.ChkInfoAfterBackup = false;
  Service().BackUpDataBase();
  testkit::WriteFile(Settings() + "Watcher.dat", "changed within the same second");
  Service().BackUpDataBase();
  EXPECT_EQ(FolderListing(Target()), std::vector<std::string>{"Hammerlook Pro 2026-01-05 10-30-15.zip"});
  EXPECT_EQ(UnzipListing(Archive()), kSeventeen);
  EXPECT_TRUE(dialogs_.Log().empty());
}

// The file size limit makes writes past 64 KB fail with EFBIG, as a full
// disk would. The failure reaches the central error display once.
TEST_F(BackupTest, AFullDiskLeavesNoArchiveAndTheOlderOneUntouched) {
  // A fixed seed makes every run alike. Random bytes hardly compress, so 256 KB of them push the
  // archive well past the 64 KB limit.
  std::mt19937 random(3);
  std::string noise(256 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  testkit::WriteFile(Settings() + "Descr.blb", noise);
  // Named as a backup made a week earlier, so it lies beside the new one and must survive the
  // failure.
  const std::string older = ArchiveAt(kMonday - 7);
  testkit::WriteFile(older, "an older archive");
  options_.LastBackup = kMonday - 7;

  // The size limit and the signal setting apply to a whole process, and a lowered hard limit
  // cannot normally be raised again. A child process keeps both away from the other tests.
  const testkit::ChildResult result = testkit::RunInChild([&]() -> std::string {
    // By default this signal ends the process; ignored, it lets the write return EFBIG as an
    // ordinary error.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
    // The child uses dialogs of its own and hands their log back as text, together with
    // LastBackup.
    testkit::FakeDialogs dialogs;
    dialogs.QueueMessage(MessageResult::Ok);
    BackupService service({options_, settings_file_, dialogs, ui_, clock_});
    plat::RunGuarded(dialogs, [&] { service.BackUpDataBase(); });
    std::string report;
    for (const std::string& line : dialogs.Log()) report += line + "\n";
    return report + "LastBackup " + std::to_string(options_.LastBackup);
  });
  ASSERT_TRUE(result.exited) << result.message;
  EXPECT_EQ(result.message.rfind("Message(Error|Cannot write ZIP archive", 0), 0u) << result.message;
  EXPECT_NE(result.message.find("File too large"), std::string::npos) << result.message;
  // The report has one line break per dialog message, and LastBackup follows without one, so a
  // count of 1 means a single message.
  EXPECT_EQ(std::count(result.message.begin(), result.message.end(), '\n'), 1) << result.message;
  EXPECT_NE(result.message.find("LastBackup " + std::to_string(kMonday - 7)), std::string::npos)
      << result.message;
  // Just the older archive: neither the new one nor a partly written file is left.
  EXPECT_EQ(FolderListing(Target()), std::vector<std::string>{std::filesystem::path(older).filename()});
  EXPECT_EQ(testkit::ReadFile(older), "an older archive");
}

TEST_F(BackupTest, CheckBackUpRunsOnlyWhenOnDueAndConfirmed) {
  const std::optional<MessageResult> none, yes = MessageResult::Yes, no = MessageResult::No;
  struct Case {
    const char* label;
    BackupFrequency frequency;
    plat::TDateTime last, now;
    bool backs_up;
    bool watcher_file;
    bool enabled;
    // Does two jobs: a value turns the question on and is also the answer given to it.
    std::optional<MessageResult> confirmation;  // asked when set
  };
  // Added to the dates so that now has a time of day, as in real use. The rules must still go by
  // days: Monday 10:00 is not due again for a daily backup made that Monday.
  const plat::TDateTime ten = EncodeTime(10, 0, 0, 0);
  const auto weekly = BackupFrequency::Weekly, daily = BackupFrequency::Daily,
             always = BackupFrequency::Always;
  // Weekly turns due between day 6 and day 7 after the last backup, daily between the same date
  // and the next. A last value of 0 means no backup yet and is due under the weekly rule too. The
  // final four cases use Always, so that the file, the switch or the answer alone decides.
  const Case cases[] = {
      {"weekly, the Sunday after", weekly, kMonday, kMonday + 6 + ten, false, true, true, none},
      {"weekly, the next Monday", weekly, kMonday, kMonday + 7 + ten, true, true, true, none},
      {"daily, the same day", daily, kMonday, kMonday + ten, false, true, true, none},
      {"daily, the next day", daily, kMonday, kMonday + 1 + ten, true, true, true, none},
      {"always, the same day", always, kMonday, kMonday + ten, true, true, true, none},
      {"never backed up", weekly, 0, kMonday + ten, true, true, true, none},
      {"no Watcher.dat", always, 0, kMonday + ten, false, false, true, none},
      {"automatic backup off", always, 0, kMonday + ten, false, true, false, none},
      {"confirmed", always, 0, kMonday + ten, true, true, true, yes},
      {"declined", always, 0, kMonday + ten, false, true, true, no},
  };
  options_.ChkInfoAfterBackup = false;
  for (const Case& c : cases) {
    // Emptied for each case, so the count below is 1 or 0 and not a running total.
    std::filesystem::remove_all(Target());
    std::filesystem::create_directories(Target());
    // Written anew each time, since the case without the file has deleted it.
    testkit::WriteFile(Settings() + "Watcher.dat", "Watcher");
    if (!c.watcher_file) std::filesystem::remove(Settings() + "Watcher.dat");
    options_.Frequency = c.frequency;
    options_.LastBackup = c.last;
    options_.ChkBackup = c.enabled;
    options_.ChkConfirmBackup = c.confirmation.has_value();
    if (c.confirmation) dialogs_.QueueMessage(*c.confirmation);
    // Clears the recorded messages but must leave the answer queued just before, which the
    // confirmed case depends on.
    dialogs_.ClearLog();
    clock_.SetNowLocal(c.now);

    Service().CheckBackUp();

    EXPECT_EQ(FolderListing(Target()).size(), c.backs_up ? 1u : 0u) << c.label;
    // After a backup the ten hours are gone from the stored value: Monday + 7 + 10:00 becomes
    // Monday + 7.
    EXPECT_EQ(options_.LastBackup, c.backs_up ? DateOf(c.now) : c.last) << c.label;
    EXPECT_EQ(dialogs_.Log(), c.confirmation ? std::vector<std::string>{"Message(Confirmation|Datensicherung durchführen?||YesNo)"}
                                             : std::vector<std::string>{})
        << c.label;
  }
}

// The program's lifecycle with the real backup and a stand-in database.
class LifecycleBackupTest : public testing::Test {
 protected:
  // The settings file is left out on purpose: Start would discard one without a product version,
  // and Close writes a proper one.
  LifecycleBackupTest() : user_(dir_.path()), zone_("Europe/Berlin") {
    std::filesystem::create_directories(dir_.path() + "/prog");
    std::filesystem::create_directories(Target());
    std::filesystem::create_directories(Folder());
    for (const std::string& name : kSeventeen) {
      if (name != "Hammerlook.ini") testkit::WriteFile(Folder() + name, name);
    }
    clock_.SetNowLocal(kMonday + EncodeTime(18, 0, 0, 0));
  }

  // Takes just the backup from Program(). The skeleton database stands beside it, so the table
  // files made above serve as plain content for the archive.
  std::unique_ptr<AppLifecycle> Make() {
    ModuleFactory modules = ModuleFactory::Skeletons();
    modules.backup = ModuleFactory::Program().backup;
    return std::make_unique<AppLifecycle>(AppPorts{dialogs_, shell_, ui_, clock_}, modules,
                                          dir_.path() + "/prog/");
  }
  std::string Folder() const { return dir_.path() + "/data/Velmora/Hammerlook Pro/"; }
  std::string Target() const { return dir_.path() + "/backup"; }

  testkit::TempDir dir_;
  testkit::ScopedUserDirs user_;
  testkit::ScopedTimeZone zone_;
  testkit::FakeClock clock_;
  testkit::FakeDialogs dialogs_;
  testkit::FakeShell shell_;
  testkit::FakeUi ui_;
};

// The settings are written before the closing backup; the day of that
// backup is stored afterwards, so "once a day" holds at the end too.
TEST_F(LifecycleBackupTest, ADailyBackupAtTheEndRunsOncePerDay) {
  const auto run = [&](int64_t advance_ms) {
    clock_.Advance(advance_ms);
    auto app = Make();
    app->Start();
    // Set after Start, because Start loads the options from the file and would replace earlier
    // values.
    Options& options = app->info().options();
    options.ChkBackup = true;
    options.EdtBackup = Target();
    options.Frequency = BackupFrequency::Daily;
    // Leaves the end of the run as the only moment for a backup, so each count belongs to Close.
    options.RadBackupStart = false;
    options.RadBackupEnd = true;
    options.ChkConfirmBackup = false;
    options.ChkInfoAfterBackup = false;
    app->Close();
    return FolderListing(Target()).size();
  };
  EXPECT_EQ(run(0), 1u);
  // Read from disk: the settings were saved before the backup, so this day got there through the
  // separate write that follows it.
  EXPECT_EQ(TvlmIniFile(Folder() + "Hammerlook.ini").ReadDate("FrmInfo", "LastBackup", 0), kMonday);
  // At 18:01 the stored day is still today, so nothing is due and the count stays at 1.
  EXPECT_EQ(run(60 * 1000), 1u);              // the same evening
  // Exactly 24 hours later the date has changed, and a second archive appears under its own name.
  EXPECT_EQ(run(24 * 3600 * 1000), 2u);       // the next day
  // Includes Hammerlook.ini, which no one but the lifecycle has written here.
  EXPECT_EQ(UnzipListing(BackupArchiveName(Target(), clock_.NowLocal())), kSeventeen);
  EXPECT_TRUE(dialogs_.Log().empty());
}

// The first run only stores options that make a backup due at every start; the second then meets
// the blocked archive name.
TEST_F(LifecycleBackupTest, AFailedBackupAtStartIsShownAndTheProgramStarts) {
  {
    auto app = Make();
    app->Start();
    Options& options = app->info().options();
    options.ChkBackup = true;
    options.EdtBackup = Target();
    options.Frequency = BackupFrequency::Always;
    options.ChkConfirmBackup = false;
    app->Close();
  }
  // The archive's name is taken by a folder: the rename fails.
  std::filesystem::create_directories(BackupArchiveName(Target(), clock_.NowLocal()) + "/x");
  dialogs_.QueueMessage(MessageResult::Ok);
  auto app = Make();
  // The error is caught and shown inside Start, so the start goes on to enable the interface.
  EXPECT_NO_THROW(app->Start());
  ASSERT_EQ(dialogs_.Log().size(), 1u);
  EXPECT_EQ(dialogs_.Log()[0].rfind("Message(Error|Cannot write ZIP archive", 0), 0u)
      << dialogs_.Log()[0];
  EXPECT_TRUE(app->frame().State().FEnabled);
  // A failed write leaves the day untouched, still 0 since no backup has succeeded.
  EXPECT_EQ(app->info().options().LastBackup, 0);
  // Keeps Close from trying the blocked archive again.
  app->info().options().ChkBackup = false;
  app->Close();
}

}  // namespace
}  // namespace hammerlook
