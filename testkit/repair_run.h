// Verify and repair runs of a table in a folder, each with an engine,
// session and database of its own, for the tests of RepairTable and the
// crash tests around it:
//
//   testkit::RepairRun r = testkit::RunRepair(dir.path(), "Moebel", {.VerifyOnly = true});
//   EXPECT_TRUE(r.Sound);  // r.Lines holds the log lines, r.Changes the writes
//
// The fault file is installed for the run: Changes lists every write,
// truncation, create, rename and delete it made (reads and syncs are left
// out).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "testkit/fault_file.h"

namespace testkit {

struct RepairRun {
  uint16_t Code = 0;  // the engine error that ended the run, 0 when it ran
  bool Sound = false;
  std::vector<std::string> Lines;
  std::vector<IORecord> Changes;
};

RepairRun RunRepair(const std::string& Folder, const std::string& Table, const nimbra::TRepairOptions& Options,
                    const std::string& Password = {});

// The live records of the fixture table "Moebel" in Folder in primary-index
// order, one line each: record ID, name, count and the memo's length and
// the start of its MD5.
std::string FixtureRows(const std::string& Folder, const std::string& Password = {});

// The rows a reader gets from Table in Folder: the table opened as any
// cursor opens it and read in physical order up to its end or the first
// error, each row its non-BLOB fields' values as text ("NULL" for none);
// none when the table cannot be opened. Sorted, for std::includes.
std::vector<std::string> ReadableRows(const std::string& Folder, const std::string& Table,
                                      const std::string& Password = {});

}  // namespace testkit
