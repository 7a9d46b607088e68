// TDatabaseBackup: the backup, backup information and restore of a local
// database (TDataDirectory::Backup, BackupInfo and Restore forward here).
//
// Backup file (little-endian; a short string is one length byte n <= 255
// and n characters):
//   offset  size   field
//   0       16     signature digest (the engine's SignatureDigest)
//   16      8      format version, int64 44400 (ignored when read)
//   24      8      date and time the backup started (TDateTime double)
//   32      1+n    description (cut to 255 characters)
//   ...     4      table count C, int32
//   ...     C x    table names, short strings, without path or extension
//   then C table sections, in the same order:
//           1+n    data file name (file name with extension)
//           4      BLOB field count B, int32
//           8      data file size S, int64
//           copy   the data file in the copy format (copy_format.h)
//           1+n    index file name
//           8      index file size
//           copy   the index file
//           only when B > 0: the BLOB file name, size and copy, the same way
// Accepted signatures: the engine's SignatureDigest or the MD5 of the
// default "NIMBRA_SIG"; anything else is 12036.
//
// Backup: commits a running transaction, then under the database
// transaction lock (no writer or transaction anywhere in the database,
// readers go on) copies each table's files straight from the OS into a
// temporary file beside BackupName (BackupName + ".partial"), syncs it and
// renames it over BackupName: a failure or a kill leaves an existing backup
// as it was, and the next backup of that name replaces the leftover.
// BackupName open elsewhere refuses the rename (11013); a BackupName that
// is a file of the database (its lock file, or a data, index or BLOB file
// in its folder) is refused with 11013 before anything is written.
//
// Restore: reads the backup once, under the database transaction lock and,
// from the opened backup on, the transaction-write lock. Each requested
// table's files are written under staged names (TTableStager) and each
// section is checked as it goes (names, sizes, every compressed piece
// inflating to its size); only when the whole backup read cleanly do the
// staged sets replace the live tables, table by table, after a check that
// no target table is open anywhere (11013, nothing changed). Any failure
// before the swaps deletes the staged files and leaves every live file as
// it was. File names from the backup are untrusted: an empty name, one with
// "/" or "\", "." or "..", the lock file, a name repeated within its
// section, or an index or BLOB name that is not the data file's table name
// with the index or BLOB extension makes the backup invalid (12036).
//
// Both write their log lines through the database's log callback and report
// each file copy through its stepped-progress callback; every error becomes
// the log line "Error during ... - message" and a False result.
// BackupInfo reads the header through the same bounded reader and answers
// False for any error, without a log line.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/datetime.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TDataDirectory;

class TDatabaseBackup {
 public:
  static constexpr int64_t kBackupVersion = 44400;

  explicit TDatabaseBackup(TDataDirectory& Directory) : FDirectory(Directory) {}

  bool Backup(const std::string& BackupName, const std::string& BackupDescription, uint8_t Compression,
              const plat::TStrings& BackupTables);
  bool BackupInfo(const std::string& BackupName, std::string& BackupDescription, plat::TDateTime& BackupDateTime,
                  plat::TStrings& BackupTables);
  bool Restore(const std::string& BackupName, const plat::TStrings& BackupTables);

 private:
  TDataDirectory& FDirectory;
};

}  // namespace nimbra
