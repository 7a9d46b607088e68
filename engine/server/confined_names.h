// Names a client sends for tables and files: the server resolves them only
// inside the database folder the request works on.
//
// A plain name is not empty after trimming, holds no "/", "\" or ":" and is
// neither "." nor "..". A confined file name is a plain name that names
// none of the database's own files: no table file (any of the engine's
// twelve table extensions), not the lock file, not the server's
// configuration file. Checks are pure; the handlers raise 11288
// (NIMBRA_REMOTENOTAUTH) with the user and the database name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbra {

class TDataEngine;

bool IsPlainName(std::string_view Name);

struct TConfinementRules {
  std::vector<std::string> RefusedExtensions{};  // with their ".", case ignored
  std::vector<std::string> RefusedNames{};       // file names, case ignored
};
// The engine's table extensions and lock file name, and the file name part
// of ConfigFileName when one is given.
TConfinementRules ConfinementRulesOf(const TDataEngine& Engine, std::string_view ConfigFileName);

// The path Directory + "/" + Name, or "" when Name may not be used there.
std::string ConfinedFilePath(std::string_view Directory, std::string_view Name, const TConfinementRules& Rules);

}  // namespace nimbra
