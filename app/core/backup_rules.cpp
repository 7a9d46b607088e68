/*
 * Decides when a backup is due, names its archive and lists the files to look for. Times are
 * passed in as values, so the results depend on the arguments alone and no clock or disk is read.
 */
#include "app/core/backup_rules.h"

#include <cmath>
#include <cstdio>

#include "app/core/vlm_globals.h"

namespace hammerlook {

plat::TDateTime DateOf(plat::TDateTime value) { return std::trunc(value); }

bool BackupDue(BackupFrequency frequency, plat::TDateTime now, plat::TDateTime last_backup) {
  // Both sides are cut to whole days, so 23:59 and 00:01 the next day count as one day apart.
  const plat::TDateTime today = DateOf(now);
  const plat::TDateTime last = DateOf(last_backup);
  switch (frequency) {
    case BackupFrequency::Always: return true;
    case BackupFrequency::Daily: return today > last;
    // With the last backup on day 100, day 106 gives 100 > 100 and is not due; day 107 gives 101 >
    // 100 and is.
    case BackupFrequency::Weekly: return today - 6 > last;
  }
  return false;
}

std::string BackupArchiveName(const std::string& folder, plat::TDateTime now) {
  const plat::DateTimeParts parts = plat::DecodeDateTime(now);
  char stamp[32];
  // Zero-padded fields from year to second make the names sort by time. The 19 characters fit the
  // buffer.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d-%02d-%02d", parts.Date.Year,
                parts.Date.Month, parts.Date.Day, parts.Time.Hour, parts.Time.Minute,
                parts.Time.Second);
  return AppendBackslash(folder) + "Hammerlook Pro " + stamp + ".zip";
}

std::vector<std::string> BackupCandidateFiles(const std::string& settings_file_name) {
  static const char* const kTables[] = {"Descr",      "Templates",      "TemplatesCat", "Watcher",
                                        "WatcherCat", "WatcherArchive", "DescrArchive"};
  static const char* const kExtensions[] = {".dat", ".idx", ".blb"};
  std::vector<std::string> files{settings_file_name};
  for (const char* table : kTables) {
    for (const char* extension : kExtensions) files.push_back(std::string(table) + extension);
  }
  return files;
}

}  // namespace hammerlook
