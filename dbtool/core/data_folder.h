// The files of Hammerlook's data folder that Kellerwart works on, listed
// through the engine's file layer (regular files only, dot files skipped,
// masks compared without regard to case, sorted case-insensitively), so the
// order of every protocol is fixed.
#pragma once

#include <string>
#include <vector>

namespace kellerwart {

// The tables: every "*.dat" file without its extension, minus each name that
// contains "_Old_" (compared with case: what Hammerlook's upgrade leaves).
// folder ends in "/".
std::vector<std::string> TableList(const std::string& folder);

// The obsolete files, by bare name: every "*.xml" file, then every file
// whose name contains "_Old_" (with case), each once.
std::vector<std::string> ObsoleteFiles(const std::string& folder);

// True when the name contains "_Old_" as it stands.
bool IsOldCopy(const std::string& name);

}  // namespace kellerwart
