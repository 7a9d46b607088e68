// TTableUpgrade: a table of version 0 to 5 brought to the current version 6
// (TDataCursor::UpgradeTable), built so that a
// failure or a kill never leaves a half-upgraded table:
//
//   1. the guards (a running transaction committed, then 10031, 10253,
//      11013), and an interrupted swap of the table finished (11013 while
//      one runs elsewhere);
//   2. the old data file opened exclusively (11013 while the table is open
//      elsewhere; a data file missing because another process's swap is
//      moving it goes through the recovery again, 11013 while that swap
//      runs), its version read: version 6 or above is left alone with its
//      log line, and the call answers false;
//   3. the old files read and bounded whole (old_table_reader.h): a bad
//      value raises 12036, 8961, 8963 or 8965 naming the table before
//      anything is written; then the password (asked for while the session
//      does not know it; 10498 when refused) and the definitions converted
//      with the settings of the table's locale (old_table_conversion.h);
//   4. all three new files written into ONE temporary table in the
//      rewrites' temporary database (table_rewrite.h): the data file (header,
//      definitions, every record slot with its new hash), the index file
//      (header, definitions, version 5's parameter pages with their links
//      renumbered to the new pages 1, 2, ...) and the BLOB file (header and
//      every block, links as block numbers), each unit encrypted with the
//      table password's cipher when the table is encrypted;
//   5. RepairTable on the temporary table there (log
//      lines naming the table): it builds the indexes and fixes the
//      signatures, counters and chains;
//   6. the table swap (table_swap.h): the new files staged into the table's
//      folder, the old ones moved under the upgrade extensions (".dup",
//      ".iup", ".bup", replacing older ones; in the in-memory database they
//      are removed), the new ones put in their place.
// Until the swap the old files are only read: a failure removes the
// temporary table and every staged file and leaves the old table byte for
// byte; a kill leaves the old files or, once the swap has begun, the whole
// new table after the next open's recovery.
//
// Log lines (with SendLog), in this order: "Upgrade of table T to
// version 4.00 started at ...", a renamed reserved field's line, "Field
// definitions of T upgraded to latest table version 4.00", "N records of
// T ...", "Index definitions of T ...", "BLOB header of T ...", "N BLOB
// blocks of T ...", the repair's lines, then "Upgrade of table T to version
// 4.00 completed at ...". Progress (with SendProgress) through the stepped
// progress callback with the upgrade's step titles. After a completed upgrade
// the cursor's log and stepped-progress callbacks are cleared.
#pragma once

namespace nimbra {

class TDataCursor;

struct TUpgradeOptions {
  bool SendProgress = true;
  bool SendLog = true;
};

class TTableUpgrade {
 public:
  TTableUpgrade(TDataCursor& Cursor, TUpgradeOptions Options);
  // True when the table was upgraded; false when it was at version 6 or
  // above (nothing changed).
  bool Run();

 private:
  TDataCursor& C;
  TUpgradeOptions FOptions;
};

}  // namespace nimbra
