/*
 * Checks the backup rules against fixed dates, so the outcome does not depend on the day the tests
 * run. Dates and times are added as numbers, a day being 1 and a time a fraction of it, which lets
 * a case place the last backup and the present moment at either edge of a day.
 */
#include "app/core/backup_rules.h"

#include <gtest/gtest.h>

namespace hammerlook {
namespace {

using plat::EncodeDate;
using plat::EncodeTime;

// 2026-01-05 is a Monday.
const plat::TDateTime kMonday = EncodeDate(2026, 1, 5);

TEST(BackupRules, DueOnWholeDates) {
  struct Case {
    BackupFrequency frequency;
    plat::TDateTime last, now;
    bool due;
  };
  // One second before and one second after midnight: a comparison that kept the time of day would
  // give other answers in the cases using them.
  const plat::TDateTime late = EncodeTime(23, 59, 59, 0), early = EncodeTime(0, 0, 1, 0);
  const Case cases[] = {
      {BackupFrequency::Weekly, kMonday, kMonday + 6 + late, false},  // the Sunday after
      {BackupFrequency::Weekly, kMonday, kMonday + 7 + early, true},  // the next Monday
      {BackupFrequency::Weekly, kMonday + late, kMonday + 7, true},
      {BackupFrequency::Weekly, 0, kMonday, true},
      {BackupFrequency::Daily, kMonday, kMonday + late, false},
      {BackupFrequency::Daily, kMonday + late, kMonday + 1 + early, true},
      {BackupFrequency::Daily, kMonday + 2, kMonday + 1, false},  // clock set back
      {BackupFrequency::Daily, 0, kMonday, true},
      {BackupFrequency::Always, kMonday, kMonday, true},
      {BackupFrequency::Always, kMonday + 1, kMonday, true},
  };
  // The struct lists last before now, while BackupDue takes now first.
  for (const Case& c : cases) {
    EXPECT_EQ(BackupDue(c.frequency, c.now, c.last), c.due)
        << static_cast<int>(c.frequency) << " last " << c.last << " now " << c.now;
  }
}

TEST(BackupRules, ArchiveNameCarriesDateAndTimeWithHyphens) {
  // The 999 milliseconds must be dropped, not rounded up to second 05.
  const plat::TDateTime now = EncodeDate(2026, 3, 7) + EncodeTime(9, 5, 4, 999);
  EXPECT_EQ(BackupArchiveName("/home/u/Sicherung", now),
            "/home/u/Sicherung/Hammerlook Pro 2026-03-07 09-05-04.zip");
  EXPECT_EQ(BackupArchiveName("/home/u/Sicherung/", now),
            "/home/u/Sicherung/Hammerlook Pro 2026-03-07 09-05-04.zip");
  // The root folder already ends in "/", so no second one is added.
  EXPECT_EQ(BackupArchiveName("/", EncodeDate(2026, 12, 31) + EncodeTime(23, 59, 59, 0)),
            "/Hammerlook Pro 2026-12-31 23-59-59.zip");
}

// Compares the whole list, 1 + 7 * 3 = 22 names, so a change of order fails as well as a missing
// file.
TEST(BackupRules, CandidatesInArchiveOrder) {
  EXPECT_EQ(BackupCandidateFiles("Hammerlook.ini"),
            (std::vector<std::string>{
                "Hammerlook.ini",     "Descr.dat",          "Descr.idx",        "Descr.blb",
                "Templates.dat",      "Templates.idx",      "Templates.blb",    "TemplatesCat.dat",
                "TemplatesCat.idx",   "TemplatesCat.blb",   "Watcher.dat",      "Watcher.idx",
                "Watcher.blb",        "WatcherCat.dat",     "WatcherCat.idx",   "WatcherCat.blb",
                "WatcherArchive.dat", "WatcherArchive.idx", "WatcherArchive.blb",
                "DescrArchive.dat",   "DescrArchive.idx",   "DescrArchive.blb"}));
}

}  // namespace
}  // namespace hammerlook
