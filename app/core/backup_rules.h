// The rules of the database backup that need no file or window: when an
// automatic backup is due, what the archive is called and which files it
// holds, in order.
#pragma once

#include <string>
#include <vector>

#include "app/core/options.h"
#include "platform/rtl/datetime.h"

namespace hammerlook {

// The settings file, 7 data files, 7 index files and the BLOB files of the
// two description tables.
inline constexpr size_t kCompleteBackupEntryCount = 17;

// The day of a date-time, without its time.
plat::TDateTime DateOf(plat::TDateTime value);

// Whether an automatic backup is due on the day of `now`, on whole dates:
// "Immer" always; daily when today is after the last backup's day; weekly
// when today - 6 is after it (7 days or more). A last backup of 0 (never)
// is due under every frequency.
bool BackupDue(BackupFrequency frequency, plat::TDateTime now, plat::TDateTime last_backup);

// "<folder>/Hammerlook Pro yyyy-mm-dd hh-nn-ss.zip"; the folder gets a
// trailing "/" when it lacks one.
std::string BackupArchiveName(const std::string& folder, plat::TDateTime now);

// The files a backup takes, in archive order, each as its bare name in the
// settings folder: the settings file, then for "Descr", "Templates",
// "TemplatesCat", "Watcher", "WatcherCat", "WatcherArchive" and
// "DescrArchive" the ".dat", ".idx" and ".blb" file. Only those that exist
// go into the archive; a complete backup has kCompleteBackupEntryCount.
std::vector<std::string> BackupCandidateFiles(const std::string& settings_file_name);

}  // namespace hammerlook
