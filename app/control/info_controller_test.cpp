/*
 * Drives InfoController on fakes that log its calls, checking the folder choice, the links and
 * help contexts opened, the enabling of the backup details and the order of the two backup
 * callbacks.
 */
#include "app/control/info_controller.h"

#include <gtest/gtest.h>

#include "testkit/fake_dialogs.h"

namespace hammerlook {
namespace {

TEST(InfoController, FolderButtonMailLinkAndHelp) {
  testkit::FakeDialogs dialogs;
  testkit::FakeShell shell;
  InfoController info(dialogs, shell, "8.40");
  info.options().EdtBackup = "/home/u/Sicherung";
  dialogs.QueueFolder("/media/usb");
  EXPECT_TRUE(info.SelectBackupFolder());
  EXPECT_EQ(info.options().EdtBackup, "/media/usb");
  // An empty answer stands for a cancelled dialog: the call returns false and the folder chosen
  // before stays.
  dialogs.QueueFolder(std::nullopt);
  EXPECT_FALSE(info.SelectBackupFolder());
  EXPECT_EQ(info.options().EdtBackup, "/media/usb");
  // The second call offers /media/usb, which proves that the first choice was stored and is the
  // new starting folder.
  EXPECT_EQ(dialogs.Log(), (std::vector<std::string>{
                               "ChooseFolder(Sicherungsverzeichnis wählen|/home/u/Sicherung)",
                               "ChooseFolder(Sicherungsverzeichnis wählen|/media/usb)"}));

  EXPECT_EQ(info.MailLink(), "mailto:support@velmora.example?subject=Hammerlook%208.40");
  info.OpenMail();
  info.Help();
  info.HelpForPage(InfoPage::Options);
  info.HelpForPage(InfoPage::Backup);
  info.HelpForPage(InfoPage::Info);
  // Help and the Info page share context 25; Options gives 26 and Backup 29.
  EXPECT_EQ(shell.log, (std::vector<std::string>{
                           "OpenUrl(mailto:support@velmora.example?subject=Hammerlook%208.40)",
                           "OpenHelp(25)", "OpenHelp(26)", "OpenHelp(29)", "OpenHelp(25)"}));
}

TEST(InfoController, UntickingBackupGreysTheDetailsButKeepsTheirValues) {
  testkit::FakeDialogs dialogs;
  testkit::FakeShell shell;
  InfoController info(dialogs, shell, "8.40");
  info.options().ChkBackup = true;
  info.options().Frequency = BackupFrequency::Daily;
  EXPECT_TRUE(info.BackupDetailsEnabled());
  info.options().ChkBackup = false;
  EXPECT_FALSE(info.BackupDetailsEnabled());
  // Unticking changes what is enabled, not the stored frequency, so ticking again finds Daily.
  EXPECT_EQ(info.options().Frequency, BackupFrequency::Daily);
  std::vector<std::string> calls;
  info.WriteSettings = [&] { calls.push_back("write"); };
  info.BackUpDataBase = [&] { calls.push_back("backup"); };
  info.BackupNow();
  EXPECT_EQ(calls, (std::vector<std::string>{"write", "backup"}));
}

}  // namespace
}  // namespace hammerlook
