// TConfiguration: defaults, address checks, logins and connection counts,
// rights through user-entry patterns, directories, events, and the file:
// reading each outcome, the backup, and saves under injected faults that
// leave the old file or the new one, never a torn one.
#include "engine/server/configuration.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/util/os_services.h"
#include "platform/rtl/clock.h"
#include "testkit/fake_clock.h"
#include "testkit/fault_file.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

// A missing file reads as an empty string. Binary mode keeps the bytes unchanged for the exact
// comparisons in the tests.
std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every test starts from a fresh folder and a configuration holding the defaults, its file being
// absent. Engine is declared before Config because Config is built on a reference to it.
class ConfigurationTest : public ::testing::Test {
 protected:
  ConfigurationTest() {
    Config.SetConfigFileName(Dir.file("server.scf"));
    Config.SetLogCallback([this](const std::string& Text) { Logged.push_back(Text); });
    Config.ReadFromFile();
  }
  // A second configuration on the same file, as after a restart.
  std::unique_ptr<TConfiguration> Reopened(std::string_view Password = kDefaultConfigPassword) {
    auto config = std::make_unique<TConfiguration>(Engine);
    config->SetConfigFileName(Dir.file("server.scf"));
    // The password has to be set before the read, because a wrong one yields the defaults.
    config->SetPassword(Password);
    config->SetLogCallback([this](const std::string& Text) { Logged.push_back(Text); });
    config->ReadFromFile();
    return config;
  }
  std::vector<std::string> Users(const TConfiguration& C) {
    std::vector<std::string> list;
    C.GetUserList(list);
    return list;
  }

  testkit::TempDir Dir;
  TDataEngine Engine;
  TConfiguration Config{Engine};
  std::vector<std::string> Logged;
};

TEST_F(ConfigurationTest, DefaultsAdmitEveryAddressAndOneAdministratorAndWriteNothing) {
  EXPECT_TRUE(Config.CheckIPAddress("10.1.2.3"));
  EXPECT_EQ(Users(Config), std::vector<std::string>{"Admin"});
  // User names compare without regard to case, passwords exactly, as the next check shows.
  EXPECT_TRUE(Config.LoginUser("ADMIN", "QRwelko"));
  EXPECT_FALSE(Config.LoginUser("Admin", "qrwelko"));
  EXPECT_TRUE(Config.CheckForAdministrator("admin"));
  EXPECT_EQ(Config.GetServer().Settings.Timeout, 300);
  EXPECT_FALSE(Config.IsDirty());
  Config.WriteToFile();  // unchanged: nothing to write, as at shutdown
  EXPECT_FALSE(std::filesystem::exists(Dir.file("server.scf")));
  EXPECT_TRUE(Logged.empty());

  // Defaults add to what is there and leave an existing "Admin" alone.
  ASSERT_TRUE(Config.ModifyUser("Admin", {.Password = "new", .Administrator = true}));
  // "Admin" exists with the password "new" and "*" is already listed, so this call may neither
  // reset the password nor list "*" twice.
  Config.SetDefault();
  TConfigUserFields admin;
  ASSERT_TRUE(Config.GetUser("Admin", admin));
  EXPECT_EQ(admin.Password, "new");
  EXPECT_EQ(Config.GetServer().AuthorizedAddresses, std::vector<std::string>{"*"});
}

TEST_F(ConfigurationTest, AddressPatterns) {
  struct Case {
    std::vector<std::string> Authorized, Blocked;
    const char* Address;
    bool Admitted;
  } cases[] = {{{"*"}, {"192.168.*"}, "192.168.0.5", false},
               {{"*"}, {"192.168.*"}, "10.0.0.1", true},
               {{}, {}, "127.0.0.1", false},
               {{"127.0.0.*"}, {}, "127.0.0.9", true},
               {{"127.0.0.*"}, {}, "127.0.1.9", false}};
  for (const Case& c : cases) {
    Config.ModifyServer({.AuthorizedAddresses = c.Authorized, .BlockedAddresses = c.Blocked});
    EXPECT_EQ(Config.CheckIPAddress(c.Address), c.Admitted) << c.Address;
  }
}

// CheckUserMaxConnections counts as well as checks: a true result takes one connection, which
// DisconnectUser gives back. With a limit of 1, "bob" takes it and "Bob", the same user, is
// refused.
TEST_F(ConfigurationTest, ConnectionCountsFollowEachUsersLimit) {
  ASSERT_TRUE(Config.AddUser("Bob", {.Password = "pw", .MaxConnections = 1}));
  EXPECT_TRUE(Config.CheckUserMaxConnections("bob"));
  EXPECT_FALSE(Config.CheckUserMaxConnections("Bob"));
  Config.DisconnectUser("Bob");
  Config.DisconnectUser("Bob");  // never below 0
  EXPECT_TRUE(Config.CheckUserMaxConnections("Bob"));
  // An unknown user is refused, and the limit of 0 below admits no connection instead of meaning
  // unlimited.
  EXPECT_FALSE(Config.CheckUserMaxConnections("Nobody"));
  ASSERT_TRUE(Config.AddUser("Zero", {.MaxConnections = 0}));
  EXPECT_FALSE(Config.CheckUserMaxConnections("Zero"));
  EXPECT_FALSE(Config.AddUser("BOB", {}));
}

TEST_F(ConfigurationTest, RightsComeFromTheFirstMatchingEntry) {
  bool directory_error = true;
  ASSERT_TRUE(Config.AddDatabase("Lager", "", "", directory_error));
  EXPECT_FALSE(directory_error);
  ASSERT_TRUE(Config.AddUser("Bob", {}));
  ASSERT_TRUE(Config.AddUser("Eve", {}));
  ASSERT_TRUE(Config.AddDatabaseUser("Lager", "*", RightBit(drRead)));
  ASSERT_TRUE(Config.AddDatabaseUser("Lager", "Bob", kAllDatabaseRights));
  // Both entries match Bob, but "*" comes first and the search ends there: he gets read alone, and
  // the full rights of his own entry are not added.
  EXPECT_EQ(Config.GetDatabaseRights("Bob", "Lager"), RightBit(drRead));
  // The "*" entry matches Admin as well, yet an administrator gets all rights whatever the entries
  // say.
  EXPECT_EQ(Config.GetDatabaseRights("Admin", "Lager"), kAllDatabaseRights);
  EXPECT_EQ(Config.GetDatabaseRights("Bob", "Missing"), 0u);

  ASSERT_TRUE(Config.AddDatabase("Kasse", "", "", directory_error));
  // Insert without read does not open a database: CheckForDatabase refuses Eve here and her list
  // below leaves "Kasse" out.
  ASSERT_TRUE(Config.AddDatabaseUser("Kasse", "Eve", RightBit(drInsert)));
  std::string path;
  EXPECT_FALSE(Config.CheckForDatabase("Eve", "Kasse", path));
  std::vector<std::string> eve, admin;
  Config.GetDatabaseList("Eve", true, eve);
  // Admin has no entry in "Kasse" but sees both. The names come back sorted, though "Lager" was
  // added first.
  Config.GetDatabaseList("Admin", true, admin);
  EXPECT_EQ(eve, std::vector<std::string>{"Lager"});
  EXPECT_EQ(admin, (std::vector<std::string>{"Kasse", "Lager"}));
  EXPECT_TRUE(Config.CheckForDatabase("Eve", "Lager", path));
  EXPECT_EQ(path, GetCurrentDirectoryName());

  // A deleted user's entries stay and serve the user when it comes back.
  ASSERT_TRUE(Config.DeleteUser("Eve"));
  ASSERT_TRUE(Config.AddUser("Eve", {}));
  TRightsSet rights = 0;
  EXPECT_TRUE(Config.GetDatabaseUser("Kasse", "eve", rights));
  EXPECT_EQ(rights, RightBit(drInsert));
}

TEST_F(ConfigurationTest, ProcedureRightsNeedExecute) {
  ASSERT_TRUE(Config.AddProcedure("Mail", "sends"));
  ASSERT_TRUE(Config.AddUser("Bob", {}));
  EXPECT_FALSE(Config.CheckForProcedure("Bob", "Mail"));
  ASSERT_TRUE(Config.AddProcedureUser("Mail", "B*", RightBit(prExecute)));
  EXPECT_TRUE(Config.CheckForProcedure("Bob", "mail"));
  EXPECT_TRUE(Config.CheckForProcedure("Admin", "Mail"));
  // Entries are told apart by their pattern text, ignoring case, so "b*" is a duplicate of "B*"
  // even with other rights.
  EXPECT_FALSE(Config.AddProcedureUser("Mail", "b*", 0));
}

TEST_F(ConfigurationTest, DatabaseDirectories) {
  bool directory_error = false;
  const std::string nested = Dir.file("a/b/c");
  EXPECT_TRUE(Config.AddDatabase("Nested", "", nested, directory_error));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  const std::string blocked = Dir.file("file");
  std::ofstream(blocked) << "x";
  EXPECT_FALSE(Config.AddDatabase("Bad", "", blocked + "/sub", directory_error));
  EXPECT_TRUE(directory_error);
  // A taken name also returns false, so the flag left true by the failure above must be cleared:
  // it alone tells the two causes apart.
  EXPECT_FALSE(Config.AddDatabase("nested", "", "", directory_error));
  EXPECT_FALSE(directory_error);
  std::string description, path;
  // The backslash is stored as "/". A relative path lies under the working directory, not under
  // Dir, which is why the test removes "rel" itself.
  ASSERT_TRUE(Config.ModifyDatabase("Nested", "d", "rel\\dir", directory_error));
  ASSERT_TRUE(Config.GetDatabase("NESTED", description, path));
  EXPECT_EQ(path, "rel/dir");
  std::filesystem::remove_all("rel");
}

TEST_F(ConfigurationTest, EventsKeepTheirLastRunAcrossChanges) {
  testkit::FakeClock clock;
  plat::ScopedClockOverride scope(clock);
  TConfigSchedule schedule{.Description = "nightly", .RunType = rtDaily, .Interval = 1};
  ASSERT_TRUE(Config.AddEvent("Nightly", schedule));
  EXPECT_FALSE(Config.AddEvent("NIGHTLY", schedule));
  clock.SetNowLocal(46000.25);
  ASSERT_TRUE(Config.ModifyEventInProgress("Nightly", true));
  // The run began at 46000.25, 06:00 of that day, and the clock now stands at noon.
  // ModifyEventLastRun must use the time noted when the flag was set.
  clock.SetNowLocal(46000.5);
  ASSERT_TRUE(Config.ModifyEventLastRun("Nightly"));  // the run's start, not its end
  schedule.Interval = 2;
  ASSERT_TRUE(Config.ModifyEvent("Nightly", schedule));
  TConfigSchedule back;
  plat::TDateTime last_run = 0;
  bool in_progress = false;
  // The interval comes from the later ModifyEvent, the last run survives that change, and the
  // in-progress flag is false because the file does not carry it.
  ASSERT_TRUE(Reopened()->GetEvent("nightly", back, last_run, in_progress));
  EXPECT_EQ(back.Interval, 2);
  EXPECT_EQ(last_run, 46000.25);
  EXPECT_FALSE(in_progress);
  EXPECT_FALSE(Config.ModifyEventLastRun("Missing"));
}

TEST_F(ConfigurationTest, ChangesAreWrittenThroughAndReadBack) {
  ASSERT_TRUE(Config.AddUser("Bob", {.Password = "pw", .Description = "d", .MaxConnections = 3}));
  EXPECT_FALSE(Config.IsDirty());
  auto again = Reopened();
  TConfigUserFields bob;
  ASSERT_TRUE(again->GetUser("bob", bob));
  EXPECT_EQ(bob.MaxConnections, 3);
  EXPECT_EQ(Users(*again), (std::vector<std::string>{"Admin", "Bob"}));
  EXPECT_FALSE(std::filesystem::exists(Dir.file("server.scf.partial")));
}

// The limits are not among the settings the administration moves: a change
// of those keeps them, and they survive a restart.
TEST_F(ConfigurationTest, LimitsOutliveAServerSettingsChangeAndARestart) {
  TConfigLimits limits;
  limits.DeadSessionLockGrace = 2;
  limits.LoginFailureDelay = 0;
  Config.ModifyLimits(limits);
  TConfigServer server = Config.GetServer();
  server.Settings.MaxConnections = 9;
  Config.ModifyServer(server);
  EXPECT_EQ(Config.GetLimits(), limits);
  EXPECT_EQ(Reopened()->GetLimits(), limits);
}

TEST_F(ConfigurationTest, AWrongPasswordGivesTheDefaultsAndLeavesTheFileUntilTheNextChange) {
  ASSERT_TRUE(Config.AddUser("Bob", {}));
  const std::string before = ReadAll(Dir.file("server.scf"));
  Logged.clear();
  auto wrong = Reopened("another");
  EXPECT_EQ(Users(*wrong), std::vector<std::string>{"Admin"});
  EXPECT_EQ(Logged, std::vector<std::string>{
                        "Configuration file corrupted or invalid, server starting using default settings"});
  EXPECT_EQ(ReadAll(Dir.file("server.scf")), before);
  // Ends the second instance before the next save. Had it written its defaults on closing, they
  // would reach the backup, which must match the file with Bob.
  wrong.reset();
  // A password differing only in case keeps the key.
  Config.SetPassword("QUIMBYFROST");
  ASSERT_TRUE(Config.AddUser("Carl", {}));
  EXPECT_EQ(ReadAll(Dir.file("server.scb")), before);
  EXPECT_EQ(Users(*Reopened()), (std::vector<std::string>{"Admin", "Bob", "Carl"}));
}

TEST_F(ConfigurationTest, AFailedSaveLeavesTheOldFileAndKeepsTheChangePending) {
  ASSERT_TRUE(Config.AddUser("Bob", {}));
  const std::string old_file = ReadAll(Dir.file("server.scf"));
  struct Case {
    testkit::FaultOp Op;
    int Nth;
  } cases[] = {{testkit::FaultOp::Create, 1}, {testkit::FaultOp::Write, 1}, {testkit::FaultOp::Flush, 1},
               {testkit::FaultOp::Create, 2}, {testkit::FaultOp::Write, 2}, {testkit::FaultOp::Flush, 2}};
  // A save writes two files in turn, the backup copy and then the new file; the counts 1 and 2 aim
  // a fault at each.
  for (const Case& c : cases) {
    // Each case has its own engine, so the faults stay off the fixture's Engine, which Reopened
    // uses for its reading.
    TDataEngine engine;
    auto plan = testkit::InstallFaultFiles(engine);
    TConfiguration config(engine);
    config.SetConfigFileName(Dir.file("server.scf"));
    std::vector<std::string> logged;
    config.SetLogCallback([&](const std::string& Text) { logged.push_back(Text); });
    config.ReadFromFile();
    plan->FailFromNow(c.Op, c.Nth, ENOSPC);
    // True even though the save fails: the result tells whether the name was accepted, and Carl
    // stays in memory with IsDirty set.
    EXPECT_TRUE(config.AddUser("Carl", {}));
    EXPECT_TRUE(config.IsDirty()) << static_cast<int>(c.Op) << " " << c.Nth;
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("Server could not save configuration file to disk - ", 0), 0u) << logged[0];
    EXPECT_EQ(ReadAll(Dir.file("server.scf")), old_file);
    EXPECT_FALSE(std::filesystem::exists(Dir.file("server.scf.partial")));
    // The next change, without the fault, writes both.
    EXPECT_TRUE(config.AddUser("Dora", {}));
    EXPECT_FALSE(config.IsDirty());
    // Carl is in the file too: a save writes the whole state, so Dora's change carries the pending
    // one.
    EXPECT_EQ(Users(*Reopened()), (std::vector<std::string>{"Admin", "Bob", "Carl", "Dora"}));
    // Brings the file back to Admin and Bob for the next case, which compares it with old_file;
    // this needs equal contents to be saved as equal bytes.
    config.DeleteUser("Carl");
    config.DeleteUser("Dora");
  }
}

TEST_F(ConfigurationTest, ATemporaryDirectoryThatCannotBeMadeFallsBackToTheSystems) {
  const std::string blocked = Dir.file("file");
  std::ofstream(blocked) << "x";
  TConfigServer server = Config.GetServer();
  // The path runs through an ordinary file, so it cannot be created, and the check must replace
  // the setting itself, as GetServer shows.
  server.Settings.TemporaryDirectory = blocked + "/tmp";
  Config.ModifyServer(server);
  Config.CheckTemporaryDirectory();
  EXPECT_EQ(Config.GetServer().Settings.TemporaryDirectory, GetTempDirectory());
  server.Settings.TemporaryDirectory = Dir.file("t/u");
  Config.ModifyServer(server);
  Config.CheckTemporaryDirectory();
  EXPECT_TRUE(std::filesystem::is_directory(Dir.file("t/u")));
}

}  // namespace
}  // namespace nimbra
