// The table maintenance commands of nimbra-maint: each runs one cursor
// operation on a table of an open database, prints its progress as
// "progress PERCENT" on standard error and its outcome, and answers the exit status (0 done,
// 2 failed, with the engine's message on standard error).
#pragma once

#include <string>

namespace nimbra {
class TDataDirectory;
}

int RunOptimize(nimbra::TDataDirectory& Database, const std::string& Table, const std::string& IndexName,
                bool NoBackups);
// The upgrade of an old table (versions 0 to 5) to the current version: the
// engine's log lines on standard output, its steps as "progress STEP
// PERCENT" on standard error; 0 when the table was upgraded, 2 when it was
// current already or the upgrade failed.
int RunUpgrade(nimbra::TDataDirectory& Database, const std::string& Table);
